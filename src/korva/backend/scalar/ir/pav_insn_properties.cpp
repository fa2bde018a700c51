// Opcode names and the opcode predicates both back-end IRs share.
#include "korva/backend/scalar/ir/pav_backend_shader.h"

#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/isa/pav_opcodes.h"

// Classifies an instruction by its opcode, with some answers also drawing on flags in the
// instruction or on the device. The predicates keep no state, so passes may ask them in any order.
// Several test ranges and so depend on the order of the opcode enumeration, and an opcode added to
// it gets the default answer of each switch until it is listed there. Names come from the virtual
// table for opcodes from PAV_NUM_NATIVE_OPCODES up, from fixed strings for three version-dependent
// cases, and otherwise from the device's opcode row, with null where there is no row.
const char *pav_opcode_name(const pav_isa_info *isa, unsigned opcode) {
  if (opcode >= PAV_NUM_NATIVE_OPCODES)
    return pav_virtual_opcode_name(opcode);
  const int ver = isa->devinfo->ver;
  if (opcode == PAV_OPCODE_DO && ver >= 6)
    return "do";
  if (ver == 8 && opcode == PAV_OPCODE_F32TO16)
    return "f32to16";
  if (ver == 8 && opcode == PAV_OPCODE_F16TO32)
    return "f16to32";
  const pav_opcode_row *row = pav_opcode_desc(isa, int(opcode));
  return row ? row->name : nullptr;
}

namespace {

bool in(unsigned op, unsigned lo, unsigned hi) { return op >= lo && op <= hi; }

} // namespace

bool pav_insn_operands_commute(const pav_ir_insn *insn) {
  switch (insn->opcode) {
  case PAV_OPCODE_AND:
  case PAV_OPCODE_OR:
  case PAV_OPCODE_XOR:
  case PAV_OPCODE_ADD:
  case PAV_OPCODE_MUL:
  case PAV_OPCODE_MULH:
    return true;
  case PAV_OPCODE_SEL:
    // With GE or L the sel is a maximum or minimum, where the order of the operands doesn't
    // matter. Any other sel picks source 0 or source 1 by position, so a swap would change its
    // result.
    return insn->cond_mod == PAV_CONDITIONAL_GE || insn->cond_mod == PAV_CONDITIONAL_L;
  default:
    return false;
  }
}

bool pav_insn_is_three_source(const pav_ir_insn *insn, const pav_compiler *compiler) {
  // Virtual opcodes are turned away before the lookup, which is for native ones. A virtual
  // instruction with three sources therefore gives false, as does an opcode that the device has no
  // row for.
  if (insn->opcode >= PAV_NUM_NATIVE_OPCODES)
    return false;
  const pav_opcode_row *row = pav_opcode_desc(&compiler->isa, int(insn->opcode));
  return row && row->nsrc == 3;
}

// The range also takes in the two-source pow, int_quot and int_rem, which lie between rcp and cos;
// is_math_1src in the emitters cuts them out.
bool pav_insn_is_math(const pav_ir_insn *insn) { return in(insn->opcode, PAV_OPCODE_RCP, PAV_OPCODE_COS); }

bool pav_insn_begins_nesting(const pav_ir_insn *insn) {
  // ELSE both begins and ends a nesting level. A depth counter should apply the end before the
  // beginning: IF takes it from 0 to 1, ELSE to 0 and back to 1, ENDIF to 0.
  return insn->opcode == PAV_OPCODE_IF || insn->opcode == PAV_OPCODE_ELSE || insn->opcode == PAV_OPCODE_DO;
}

bool pav_insn_ends_nesting(const pav_ir_insn *insn) {
  return insn->opcode == PAV_OPCODE_ELSE || insn->opcode == PAV_OPCODE_ENDIF ||
         insn->opcode == PAV_OPCODE_WHILE;
}

bool pav_insn_is_flow_control(const pav_ir_insn *insn) {
  switch (insn->opcode) {
  case PAV_OPCODE_IF:
  case PAV_OPCODE_ELSE:
  case PAV_OPCODE_ENDIF:
  case PAV_OPCODE_DO:
  case PAV_OPCODE_WHILE:
  case PAV_OPCODE_BREAK:
  case PAV_OPCODE_CONTINUE:
    return true;
  default:
    return false;
  }
}

bool pav_insn_reads_indexed_channel(const pav_ir_insn *insn) {
  return insn->opcode == PAV_OPCODE_BROADCAST || insn->opcode == PAV_OPCODE_CLUSTER_BROADCAST ||
         insn->opcode == PAV_OPCODE_MOV_INDIRECT;
}

bool pav_insn_accepts_src_modifiers(const pav_ir_insn *insn) {
  const unsigned op = insn->opcode;
  // These bounds are bare opcode numbers, both ends included, so renumbering the enumeration
  // changes which instructions pass. The gaps 18 to 21 and 59 to 63 are not accepted by this test.
  if (in(op, 0, 17) || in(op, 22, 58) || in(op, 64, 76))
    return true;
  // An opcode in one of the two named ranges is decided right there, so the exceptions inside a
  // range never reach a later test.
  if (in(op, PAV_OPCODE_FB_WRITE, PAV_OPCODE_LOAD_LIVE_CHANNELS))
    return op != PAV_OPCODE_INT_QUOT && op != PAV_OPCODE_INT_REM;
  if (in(op, PAV_OPCODE_SEL_EXEC, PAV_OPCODE_READ_SR_REG))
    return op != PAV_OPCODE_CLUSTER_BROADCAST && op != PAV_OPCODE_MOV_INDIRECT;
  return false; // broadcast, shuffle and the native bit operations
}

bool pav_insn_can_saturate(const pav_ir_insn *insn) {
  switch (insn->opcode) {
  case PAV_OPCODE_MOV: case PAV_OPCODE_SEL: case PAV_OPCODE_SHR: case PAV_OPCODE_SHL:
  case PAV_OPCODE_ASR: case PAV_OPCODE_CSEL: case PAV_OPCODE_F32TO16: case PAV_OPCODE_F16TO32:
  case PAV_OPCODE_MATH: case PAV_OPCODE_ADD: case PAV_OPCODE_MUL: case PAV_OPCODE_AVG:
  case PAV_OPCODE_RNDU: case PAV_OPCODE_RNDD: case PAV_OPCODE_RNDE: case PAV_OPCODE_RNDZ:
  case PAV_OPCODE_MAC: case PAV_OPCODE_DP4: case PAV_OPCODE_DPH: case PAV_OPCODE_DP3:
  case PAV_OPCODE_DP2: case PAV_OPCODE_LINE: case PAV_OPCODE_PLN: case PAV_OPCODE_MAD:
  case PAV_OPCODE_LRP: case PAV_OPCODE_RCP: case PAV_OPCODE_RSQ: case PAV_OPCODE_SQRT:
  case PAV_OPCODE_EXP2: case PAV_OPCODE_LOG2: case PAV_OPCODE_POW: case PAV_OPCODE_SIN:
  case PAV_OPCODE_COS: case PAV_OPCODE_LINTERP: case PAV_OPCODE_MULH:
    return true;
  default:
    return false;
  }
}

// SEL is absent although pav_scalar_builder_minmax sets its cond_mod: there the modifier chooses
// between minimum and maximum. The math opcodes that can saturate are absent too, so the two lists
// can't stand in for each other.
bool pav_insn_can_do_cmod(const pav_ir_insn *insn) {
  switch (insn->opcode) {
  case PAV_OPCODE_MOV: case PAV_OPCODE_NOT: case PAV_OPCODE_AND: case PAV_OPCODE_OR:
  case PAV_OPCODE_XOR: case PAV_OPCODE_SHR: case PAV_OPCODE_SHL: case PAV_OPCODE_ASR:
  case PAV_OPCODE_CMP: case PAV_OPCODE_CMPN: case PAV_OPCODE_F32TO16: case PAV_OPCODE_F16TO32:
  case PAV_OPCODE_ADD: case PAV_OPCODE_MUL: case PAV_OPCODE_AVG: case PAV_OPCODE_FRC:
  case PAV_OPCODE_RNDU: case PAV_OPCODE_RNDD: case PAV_OPCODE_RNDE: case PAV_OPCODE_RNDZ:
  case PAV_OPCODE_MAC: case PAV_OPCODE_LZD: case PAV_OPCODE_ADDC: case PAV_OPCODE_SUBB:
  case PAV_OPCODE_SAD2: case PAV_OPCODE_SADA2: case PAV_OPCODE_DP4: case PAV_OPCODE_DPH:
  case PAV_OPCODE_DP3: case PAV_OPCODE_DP2: case PAV_OPCODE_LINE: case PAV_OPCODE_PLN:
  case PAV_OPCODE_MAD: case PAV_OPCODE_LRP: case PAV_OPCODE_LINTERP:
    return true;
  default:
    return false;
  }
}

bool pav_insn_reads_acc_implicitly(const pav_ir_insn *insn) {
  // Such a read appears in no source operand, so a pass that looks for accumulator uses in the
  // sources alone would miss it and could move or drop the write that feeds it.
  return insn->opcode == PAV_OPCODE_MAC || insn->opcode == PAV_OPCODE_MACH ||
         insn->opcode == PAV_OPCODE_SADA2;
}

bool pav_insn_writes_acc(const pav_ir_insn *insn, const korva_device_info *devinfo) {
  if (insn->writes_accumulator)
    return true;
  const unsigned op = insn->opcode;
  // Up to version 5 whole opcode ranges count as writers even with the instruction's flag clear,
  // so a value kept in the accumulator can't be assumed to outlive an ordinary ADD.
  if (devinfo->ver <= 5 &&
      (in(op, PAV_OPCODE_ADD, PAV_OPCODE_MADM) || in(op, PAV_OPCODE_DDX_COARSE, PAV_OPCODE_LINTERP)))
    return true;
  // An interpolation counts on version 6 in any case, and on later versions only where the device
  // has no pln.
  if (devinfo->ver >= 6 && op == PAV_OPCODE_LINTERP &&
      (!pav_devinfo_has_pln(devinfo) || devinfo->ver == 6))
    return true;
  return insn->eot && pav_devinfo_writes_acc_before_eot(devinfo);
}

bool pav_insn_has_visible_effects(const pav_ir_insn *insn) {
  switch (insn->opcode) {
  case PAV_OPCODE_FB_WRITE: case PAV_OPCODE_FB_WRITE_LOGICAL: case PAV_OPCODE_REP_FB_WRITE:
  case PAV_OPCODE_UNTYPED_ATOMIC: case PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE: case PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL:
  case PAV_OPCODE_OWORD_BLOCK_WRITE_LOGICAL: case PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL:
  case PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL: case PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL:
  case PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL: case PAV_OPCODE_TYPED_ATOMIC_LOGICAL:
  case PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL: case PAV_OPCODE_RND_MODE:
  case PAV_OPCODE_FLOAT_CONTROL_MODE: case PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL:
  case PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL: case PAV_OPCODE_MEMORY_FENCE:
  case PAV_OPCODE_SCHEDULING_FENCE: case PAV_OPCODE_GFX4_SCRATCH_WRITE:
  case PAV_OPCODE_URB_WRITE_LOGICAL: case PAV_OPCODE_INTERLOCK: case PAV_OPCODE_ZERO_OOB_PUSH_REGS:
  case PAV_OPCODE_BARRIER: case PAV_OPCODE_TCS_URB_WRITE: case PAV_OPCODE_TCS_RELEASE_INPUT:
    return true;
  case PAV_OPCODE_VIRTUAL_SEND:
    // This one opcode stands for many kinds of message, so the answer comes from flags that must
    // be set on the instruction. The same holds for is_volatile below.
    return insn->has_side_effects || insn->eot;
  default:
    // The instruction that ends the thread counts as an effect whatever its opcode, which keeps
    // dead-code removal from dropping the end of the program.
    return insn->eot;
  }
}

bool pav_insn_is_volatile(const pav_ir_insn *insn) {
  switch (insn->opcode) {
  case PAV_OPCODE_VIRTUAL_SEND:
    return insn->is_volatile;
  case PAV_OPCODE_UNTYPED_SURFACE_READ: case PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL:
  case PAV_OPCODE_A64_UNTYPED_READ_LOGICAL: case PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL:
  case PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL: case PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL:
  case PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL: case PAV_OPCODE_URB_READ:
    return true;
  default:
    return false;
  }
}
