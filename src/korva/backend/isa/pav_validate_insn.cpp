// Restrictions of particular opcodes (compares, selects, multiplies, math, logic operations,
// bfi2 and csel) and of messages sent to the URB shared function.
#include <cstdint>

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/backend/isa/pav_validate_internal.h"

using namespace pav_validate_detail;

namespace {

// Checks one decoded instruction against the restrictions of its opcode, and a URB message against
// the rules for its descriptor. instruction_rules picks a checker by IR opcode, while
// message_descriptors first filters for URB sends with an immediate descriptor. The checkers read
// fields through the view and append lines to the caller's pav_error_text. They do not stop at the
// first broken rule, so one instruction can collect several lines, and a text that stays zeroed
// means that no rule was broken.
void check_cmp(const view &v, pav_error_text *t) {
  if (v.d->ver <= 7 && is_arf_not_null(v.get(PAV_F_DST_REG_FILE), v.get(PAV_F_DST_REG_NR)))
    error(t, "Accumulator cannot be destination, implicit or explicit.");
  if (v.d->ver == 7 && v.dst_is_null() && v.get(PAV_F_THREAD_CONTROL) != PAV_THREAD_SWITCH)
    error(t, "If the destination is the null register, the {Switch} instruction option must be used.");
  if (v.get(PAV_F_COND_MODIFIER) == PAV_CONDITIONAL_NONE)
    error(t, "CMP (or CMPN) must have a condition.");
}

void check_sel(const view &v, pav_error_text *t) {
  bool cond = v.get(PAV_F_COND_MODIFIER) != PAV_CONDITIONAL_NONE;
  bool pred = v.get(PAV_F_PRED_CONTROL) != PAV_PREDICATE_NONE;
  // Up to generation 5 the two tests are independent, so an unpredicated SEL with a condition gets
  // both lines.
  if (v.d->ver <= 5) {
    if (cond)
      error(t, "SEL must not have a condition modifier");
    if (!pred)
      error(t, "SEL must be predicated");
  } else if (cond == pred) {
    // Equal flags mean that predicate and condition are both present or both absent; from
    // generation 6 exactly one is required.
    error(t, "SEL must either be predicated or have a condition modifiers");
  }
}

void check_mul(const view &v, pav_error_text *t) {
  int s0 = v.src_type(0), s1 = v.src_type(1), dst = v.dst_type();
  unsigned ver = unsigned(v.d->ver);
  bool acc0 = v.src_is_accumulator(0), acc1 = v.src_is_accumulator(1);
  bool dword0 = is_dword_int(s0), dword1 = is_dword_int(s1);
  // The side required of the dword flips between generations: src1 on 6, src0 on 7 and 8. With
  // src0 D and src1 W, generation 6 reports the instruction, while 7 and 8 accept the order.
  // type_size gives 0 for a type that does not decode, which also counts as below 4.
  if (ver == 6 && is_integer_type(s0) && type_size(s0) == 4 && type_size(s1) < 4)
    error(t, "When multiplying a DW and any lower precision integer, the DW operand must be src1.");
  if (ver >= 7 && ver <= 8 && is_integer_type(s1) && type_size(s1) == 4 && type_size(s0) < 4)
    error(t, "When multiplying a DW and any lower precision integer, the DW operand must be src0.");
  if (ver <= 7 && (acc0 || acc1))
    error(t, "Source operands cannot be an accumulator register.");
  // Generation 8 looks at the type as well: an accumulator source read as float passes, where
  // generations up to 7 reject it whatever its type.
  if (ver == 8 && ((acc0 && is_integer_type(s0)) || (acc1 && is_integer_type(s1))))
    error(t, "Integer source operands cannot be accumulators.");
  if (ver <= 6 && execution_type(v) == PAV_TYPE_F && (dword0 || dword1))
    error(t, "Dword integer source is not allowed for this instruction infloat execution mode.");
  if (ver <= 7 && dst == PAV_TYPE_F && (dword0 || dword1))
    error(t, "Float destination type not allowed with DWord source type.");
  if (ver == 8 && dword0 && dword1 && is_arf_not_null(v.get(PAV_F_DST_REG_FILE), v.get(PAV_F_DST_REG_NR)))
    error(t, "When multiplying DW x DW, the dst cannot be accumulator.");
  // This last rule applies on every generation, but only when the destination is a word or dword
  // integer.
  bool int_dst = is_dword_int(dst) || dst == PAV_TYPE_W || dst == PAV_TYPE_UW;
  if ((dword0 || dword1) && int_dst &&
      (v.get(PAV_F_SATURATE) || v.get(PAV_F_COND_MODIFIER) != PAV_CONDITIONAL_NONE))
    error(t, "Neither Saturate nor conditional modifier allowed with DW integer multiply.");
}

void check_math(const view &v, pav_error_text *t) {
  // MATH carries its function code in the condition modifier field, so the value read here is no
  // condition. The range test below needs the integer division functions to have adjacent codes.
  unsigned fn = v.get(PAV_F_COND_MODIFIER);
  bool int_div = fn >= PAV_MATH_INT_DIV_QUOTIENT_AND_REMAINDER && fn <= PAV_MATH_INT_DIV_REMAINDER;
  if (int_div && (v.src_abs(0) || v.src_negate(0) || v.src_abs(1) || v.src_negate(1)))
    error(t, "INT DIV function does not support source modifiers.");
}

void check_logic(const view &v, pav_error_text *t) {
  if (v.d->ver == 8) {
    // NOT has no second source and an immediate src1 has no abs modifier, so src1 is tested only
    // in the other cases.
    if (v.src_abs(0) || (v.ir() != PAV_OPCODE_NOT && !v.src_is_imm(1) && v.src_abs(1)))
      error(t, "Behavior of abs source modifier in logic ops is undefined.");
    // An abs modifier on an accumulator breaks this rule as well as the one above, and both lines
    // are reported.
    bool acc_mod0 = (v.src_abs(0) || v.src_negate(0)) && v.src_is_accumulator(0);
    bool acc_mod1 = v.n >= 2 && (v.src_abs(1) || v.src_negate(1)) && v.src_is_accumulator(1);
    if (acc_mod0 || acc_mod1)
      error(t, "Source modifier is not allowed if source is an accumulator.");
  }
  unsigned cond = v.get(PAV_F_COND_MODIFIER);
  if (cond == PAV_CONDITIONAL_R || cond == PAV_CONDITIONAL_O || cond == PAV_CONDITIONAL_U)
    error(t, "O, R, and U conditional modifiers should not be used.");
}

void check_bfi2(const view &v, pav_error_text *t) {
  // The view's decoded types come from the one- and two-source layout, so a three-source
  // instruction has to decode its own type fields here. One field gives the type for the sources
  // together.
  int dst = pav_3src_hw_type_to_reg_type(v.d, v.get(PAV_F_3SRC_DST_TYPE));
  int src = pav_3src_hw_type_to_reg_type(v.d, v.get(PAV_F_3SRC_SRC_TYPE));
  if (v.get(PAV_F_COND_MODIFIER) != PAV_CONDITIONAL_NONE)
    error(t, "BFI2 cannot have conditional modifier");
  if (v.get(PAV_F_SATURATE))
    error(t, "BFI2 cannot have saturate modifier");
  if (!is_dword_int(dst))
    error(t, "BFI2 destination type must be D or UD");
  if (src != dst)
    error(t, "BFI2 source type must match destination type");
}

void check_csel(const view &v, pav_error_text *t) {
  int dst = pav_3src_hw_type_to_reg_type(v.d, v.get(PAV_F_3SRC_DST_TYPE));
  int src = pav_3src_hw_type_to_reg_type(v.d, v.get(PAV_F_3SRC_SRC_TYPE));
  if (v.get(PAV_F_PRED_CONTROL) != PAV_PREDICATE_NONE)
    error(t, "CSEL cannot be predicated");
  if (v.get(PAV_F_COND_MODIFIER) == PAV_CONDITIONAL_NONE)
    error(t, "CSEL must have a condition.");
  // The two type tests are independent: a UD destination with F sources gets both lines.
  if (dst != PAV_TYPE_F && dst != PAV_TYPE_HF && dst != PAV_TYPE_D && dst != PAV_TYPE_W)
    error(t, "CSEL destination type must be F, HF, D, or W");
  if (src != dst)
    error(t, "CSEL source type must match destination type");
}

// URB message opcodes of the descriptor.
enum : unsigned {
  URB_WRITE_HWORD = 0,
  URB_WRITE_OWORD = 1, // FF_SYNC on generations 5 and 6
  URB_READ_HWORD = 2,
  URB_READ_OWORD = 3,
  URB_ATOMIC_MOV = 4,
  URB_ATOMIC_INC = 5,
  URB_ATOMIC_ADD = 6,
  URB_SIMD8_WRITE = 7,
  URB_SIMD8_READ = 8,
};

void check_urb_message(const view &v, uint32_t desc, pav_error_text *t) {
  unsigned ver = unsigned(v.d->ver);
  // Extracts bits hi..lo, both inclusive: field(24, 20) shifts by 20 and masks with 0x1f. The
  // width must stay below 32 for the shift to be defined.
  auto field = [desc](unsigned hi, unsigned lo) { return (desc >> lo) & ((1u << (hi - lo + 1)) - 1); };
  // Generation 7 has a 3-bit opcode, so values above 7 cannot occur there, and bit 3 must not be
  // read as part of it.
  unsigned opcode = ver == 7 ? field(2, 0) : field(3, 0);
  // Up to generation 4 the response length includes bit 19, which later generations use as the
  // header flag; hence the version test on the header check. On generation 8, 0x00280008 gives
  // opcode 8, header present and length 2, and passes.
  unsigned rlen = ver <= 4 ? field(19, 16) : field(24, 20);
  if (ver >= 5 && !field(19, 19))
    error(t, "Header must be present for all URB messages.");
  switch (opcode) {
  case URB_WRITE_HWORD:
    break;
  case URB_WRITE_OWORD:
    // Opcode 1 has three readings: rejected up to generation 4, FF_SYNC with its own field rules
    // on 5 and 6, and an OWORD write from 7.
    if (ver <= 4) {
      error(t, "URB OWORD write messages only valid on gfx >= 7");
    } else if (ver <= 6) {
      if (field(9, 4))
        error(t, "FF_SYNC global offset must be zero.");
      if (field(11, 10))
        error(t, "FF_SYNC swizzle control must be zero.");
      if (field(14, 14))
        error(t, "FF_SYNC used must be zero.");
      if (field(15, 15))
        error(t, "FF_SYNC complete must be zero.");
      if (rlen > 1)
        error(t, "FF_SYNC read length must be 0 or 1.");
    }
    break;
  case URB_READ_HWORD:
  case URB_READ_OWORD:
    if (ver <= 6)
      error(t, "URB read messages only valid on gfx >= 7");
    break;
  case URB_ATOMIC_MOV:
  case URB_ATOMIC_INC:
    if (ver <= 6)
      error(t, "URB atomic move and increment messages only valid on gfx >= 7");
    break;
  case URB_ATOMIC_ADD:
    // verx10 is needed here because ver is 7 for both 7.0 and 7.5, and only the latter accepts the
    // message.
    if (v.d->verx10 < 75)
      error(t, "URB atomic add message only valid on gfx >= 7.5");
    break;
  case URB_SIMD8_WRITE:
    if (ver <= 7)
      error(t, "URB SIMD8 messages only valid on gfx >= 8");
    break;
  case URB_SIMD8_READ:
    if (ver != 7 && rlen == 0)
      error(t, "URB SIMD8 read message must read some data.");
    if (ver <= 6)
      error(t, "URB SIMD8 messages only valid on gfx >= 8");
    break;
  default:
    // Reached by opcodes 9 to 15 of the 4-bit field.
    if (ver != 7)
      error(t, "Invalid URB message");
    break;
  }
}

} // namespace

pav_error_text pav_validate_detail::instruction_rules(const view &v) {
  pav_error_text t = {};
  switch (v.ir()) {
  case PAV_OPCODE_CMP:
  case PAV_OPCODE_CMPN: check_cmp(v, &t); break;
  case PAV_OPCODE_SEL: check_sel(v, &t); break;
  case PAV_OPCODE_MUL: check_mul(v, &t); break;
  case PAV_OPCODE_MATH: check_math(v, &t); break;
  case PAV_OPCODE_AND:
  case PAV_OPCODE_OR:
  case PAV_OPCODE_XOR:
  case PAV_OPCODE_NOT: check_logic(v, &t); break;
  case PAV_OPCODE_BFI2: check_bfi2(v, &t); break;
  case PAV_OPCODE_CSEL: check_csel(v, &t); break;
  // Opcodes without rules here, and those without a table row (ir() is -1), leave the text empty.
  default: break;
  }
  return t;
}

pav_error_text pav_validate_detail::message_descriptors(const view &v) {
  pav_error_text t = {};
  // A descriptor held in a register has no value known at validation time, so only immediate ones
  // are checked. The field tests also hold only for the URB layout, so other shared functions must
  // be turned away first.
  if (!v.is_send() || !v.src_is_imm(1) || v.get(PAV_F_SFID) != PAV_SFID_URB)
    return t;
  check_urb_message(v, v.get(PAV_F_IMM_UD), &t);
  return t;
}

pav_error_text pav_check_instruction_rules(const pav_isa_info *isa, const pav_native_insn *insn) {
  return instruction_rules(make_view(isa, insn));
}

pav_error_text pav_check_message_descriptors(const pav_isa_info *isa, const pav_native_insn *insn) {
  return message_descriptors(make_view(isa, insn));
}
