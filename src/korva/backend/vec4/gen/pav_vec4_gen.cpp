// The vec4 code generator: the walk over an allocated vec4 program, the default state each IR
// instruction sets (align16 throughout, the execution size from the execution type), the opcode
// table, and what follows the walk (jump targets, validation, compaction, digest, dump and
// override, listings and statistics).
#include "korva/backend/vec4/gen/pav_vec4_gen.h"
#include "korva/backend/pav_compile_phases.h"

#include <cstdio>

#include "compiler/ir/nir.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_disasm_info.h"
#include "korva/backend/isa/pav_eu_emit.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/backend/isa/pav_validate.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"
#include "util/mem/alloc_fail.h"
#include "util/os/blake3_digest.h"
#include "util/mem/memctx.h"

namespace {

unsigned type_size(unsigned t) { return unsigned(pav_reg_type_byte_size(t)); }

bool is_float_type(unsigned t) {
  return t == PAV_TYPE_NF || t == PAV_TYPE_DF || t == PAV_TYPE_F || t == PAV_TYPE_HF;
}

// Vector immediates execute as their element type, bytes as words.
unsigned exec_type_of(unsigned t) {
  switch (t) {
  case PAV_TYPE_VF: return PAV_TYPE_F;
  case PAV_TYPE_B:
  case PAV_TYPE_V: return PAV_TYPE_W;
  case PAV_TYPE_UB:
  case PAV_TYPE_UV: return PAV_TYPE_UW;
  default: return t;
  }
}

struct emission {
  pav_eu_codegen *p;
  const pav_compiler *compiler;
  const korva_device_info *d;
  unsigned stage;
  const pav_program_info *prog_data;
  pav_vec4_gen_counts counts = {};
};

const char *opcode_name(const emission &e, unsigned op) { return pav_gen_opcode_name(&e.compiler->isa, op); }

// The hardware form of an operand; anything but a hardware register or an immediate should have
// been replaced by the register allocation. A missing operand is the null register.
pav_hw_reg hw_operand(const emission &e, const pav_vec4_insn *insn, const pav_vec4_operand &r) {
  switch (r.file) {
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE:
  case PAV_MESSAGE_REGISTER_FILE:
  case PAV_IMMEDIATE_VALUE:
    return r;
  case PAV_BAD_FILE:
    return pav_null_reg();
  case PAV_VGRF:
    pav_gen_internal_error(e.d, "a VGRF operand of \"%s\"", opcode_name(e, insn->opcode));
  case PAV_ATTR:
    pav_gen_internal_error(e.d, "an ATTR operand of \"%s\"", opcode_name(e, insn->opcode));
  case PAV_UNIFORM:
    pav_gen_internal_error(e.d, "a UNIFORM operand of \"%s\"", opcode_name(e, insn->opcode));
  default:
    pav_gen_internal_error(e.d, "an operand of register file %u in \"%s\"", unsigned(r.file),
                           opcode_name(e, insn->opcode));
  }
}

bool is_half_selection(unsigned op) {
  return op == PAV_OPCODE_PICK_LOW_32BIT || op == PAV_OPCODE_PICK_HIGH_32BIT || op == PAV_OPCODE_SET_LOW_32BIT ||
         op == PAV_OPCODE_SET_HIGH_32BIT;
}

void set_default_state(emission &e, const pav_vec4_insn *insn) {
  pav_eu_codegen *p = e.p;
  pav_eu_default_predicate(p, insn->predicate);
  pav_eu_default_predicate_inverse(p, insn->predicate_inverse);
  pav_eu_default_flag_reg(p, insn->flag_subreg / 2u, insn->flag_subreg % 2u);
  pav_eu_default_saturate(p, insn->saturate);
  pav_eu_default_mask_control(p, insn->no_mask);
  pav_eu_default_acc_write(p, insn->writes_accumulator);
  unsigned size = insn->exec_size;
  // Generation 7.0 counts 64-bit data in dword pairs: twice the channels, except for the
  // instructions that pick or set one half of each element.
  if (e.d->verx10 == 70 && !is_half_selection(insn->opcode) &&
      (type_size(pav_vec4_exec_type(insn)) == 8 || insn->dst.type == PAV_TYPE_DF))
    size *= 2;
  if (size < 1 || size > 32 || (size & (size - 1)))
    pav_gen_internal_error(e.d, "an execution size of %u in \"%s\"", size, opcode_name(e, insn->opcode));
  pav_eu_default_exec_size(p, unsigned(__builtin_ctz(size)));
  if (!insn->no_mask)
    pav_eu_default_channel_group(p, insn->group);
}

void emit_in_align1_begin(pav_eu_codegen *p) { pav_eu_default_access_mode(p, PAV_ALIGN_1); }
void emit_in_align1_end(pav_eu_codegen *p) { pav_eu_default_access_mode(p, PAV_ALIGN_16); }

// The two byte moves of "pack_bytes": the low bytes of each half's four dwords into the dword of
// the destination's first written channel. Each move covers four channels and carries its own
// dependency bits, so that the pair reads as one write.
void emit_pack_bytes(emission &e, const pav_vec4_insn *insn, pav_hw_reg dst, pav_hw_reg src0) {
  pav_eu_codegen *p = e.p;
  const korva_device_info *d = e.d;
  const unsigned c = dst.writemask ? unsigned(__builtin_ctz(dst.writemask)) : 0u;
  emit_in_align1_begin(p);
  for (unsigned half = 0; half < 2; half++) {
    pav_hw_reg to = pav_retype(dst, PAV_TYPE_UB);
    const unsigned to_byte = to.subnr + 16 * half + 4 * c;
    to.nr += to_byte / 32;
    to.subnr = to_byte % 32;
    pav_hw_reg from = pav_stride(pav_retype(src0, PAV_TYPE_UB), PAV_VSTRIDE_4, PAV_WIDTH_1, PAV_HSTRIDE_0);
    const unsigned from_byte = from.subnr + 16 * half;
    from.nr += from_byte / 32;
    from.subnr = from_byte % 32;
    pav_native_insn *mov = pav_eu_emit_mov(p, to, from);
    pav_insn_set(d, mov, PAV_F_EXEC_SIZE, 2);
    pav_insn_set(d, mov, PAV_F_DEP_NO_CLEAR, half == 0 ? 1u : insn->no_dep_clear);
    pav_insn_set(d, mov, PAV_F_DEP_NO_CHECK, half == 0 ? insn->no_dep_check : 1u);
  }
  emit_in_align1_end(p);
}

void emit_mov_indirect(emission &e, const pav_vec4_insn *insn, pav_hw_reg dst, pav_hw_reg src0, pav_hw_reg src1) {
  pav_eu_codegen *p = e.p;
  if (src1.file == PAV_IMMEDIATE_VALUE) {
    // A constant byte offset: the source register advanced by it.
    const unsigned byte = src0.subnr + src1.ud;
    src0.nr += byte / 32;
    src0.subnr = byte % 32;
    pav_eu_emit_mov(p, dst, src0);
    return;
  }
  // The per-channel offsets within a half are a UV immediate, which generations 4 and 5 lack.
  if (e.d->ver < 6)
    pav_gen_internal_error(e.d, "\"%s\" with a register offset", opcode_name(e, insn->opcode));
  if (src0.file != PAV_GENERAL_REGISTER_FILE)
    pav_gen_internal_error(e.d, "\"%s\" reading register file %u indirectly", opcode_name(e, insn->opcode),
                           unsigned(src0.file));
  // The address computation covers both halves (eight channels); the move keeps the
  // instruction's own execution size, so that NoMask writes no channel beyond it.
  const unsigned exec_size = pav_eu_get_default_exec_size(p);
  pav_eu_push_state(p);
  pav_eu_default_access_mode(p, PAV_ALIGN_1);
  pav_eu_default_mask_control(p, 1);
  pav_eu_default_exec_size(p, 3);
  pav_hw_reg a0 = pav_retype(pav_address_reg(0), PAV_TYPE_UW);
  a0 = pav_stride(a0, PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1);
  // One byte offset per half: the low words of dwords 0 and 4 of the offset register.
  pav_hw_reg offsets = pav_stride(pav_retype(src1, PAV_TYPE_UW), PAV_VSTRIDE_8, PAV_WIDTH_4, PAV_HSTRIDE_0);
  const unsigned base = src0.nr * 32u + src0.subnr;
  pav_eu_emit_add(p, a0, offsets, pav_imm_uw(uint16_t(base)));
  pav_eu_emit_add(p, a0, a0, pav_imm_uv(0xc840c840u));
  pav_hw_reg from = pav_retype(pav_vec8_grf(0, 0), src0.type);
  from.address_mode = 1;
  from.subnr = 0;
  from.indirect_offset = 0;
  from = pav_stride(from, 0xf, PAV_WIDTH_1, PAV_HSTRIDE_0);
  pav_eu_default_exec_size(p, exec_size);
  pav_eu_emit_mov(p, dst, from);
  pav_eu_pop_state(p);
}

void emit_math(emission &e, const pav_vec4_insn *insn, pav_hw_reg dst, const pav_hw_reg *src) {
  pav_eu_codegen *p = e.p;
  const unsigned op = insn->opcode;
  const unsigned fn = pav_math_function_for_opcode(op);
  const bool two = op == PAV_OPCODE_POW || op == PAV_OPCODE_INT_QUOT || op == PAV_OPCODE_INT_REM;
  if (e.d->ver >= 6) {
    // Generation 6 runs math in align1 only.
    if (e.d->ver == 6)
      emit_in_align1_begin(p);
    pav_eu_emit_math(p, dst, fn, src[0], two ? src[1] : pav_null_reg());
    if (e.d->ver == 6)
      emit_in_align1_end(p);
    return;
  }
  if (insn->base_mrf < 0)
    pav_gen_internal_error(e.d, "\"%s\" without a message register", opcode_name(e, op));
  const unsigned mrf = unsigned(insn->base_mrf);
  pav_hw_reg operand = src[0];
  if (two) {
    // The second operand travels in the next message register; integer division sends the
    // divisor and moves the dividend.
    const bool division = op != PAV_OPCODE_POW;
    pav_hw_reg moved = division ? src[0] : src[1];
    operand = division ? src[1] : src[0];
    pav_eu_push_state(p);
    pav_eu_default_saturate(p, false);
    pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
    pav_eu_default_flag_reg(p, 0, 0);
    pav_eu_emit_mov(p, pav_retype(pav_message_reg(mrf + 1), moved.type), moved);
    pav_eu_pop_state(p);
  }
  pav_eu_emit_math_message(p, dst, fn, mrf, operand, 0);
  e.counts.sends++;
}

// Emits one IR instruction; false when the post step must be skipped.
bool emit_insn(emission &e, const pav_vec4_insn *insn, pav_hw_reg dst, const pav_hw_reg *src) {
  pav_eu_codegen *p = e.p;
  const korva_device_info *d = e.d;
  const unsigned op = insn->opcode;
  // A native opcode the generation lacks would be encoded as "illegal". (DO has no row from
  // generation 6 on, where it emits nothing.)
  if (op < PAV_NUM_NATIVE_OPCODES && op != PAV_OPCODE_DO && !pav_opcode_desc(p->isa, int(op)))
    pav_gen_internal_error(d, "the opcode \"%s\" (%u), which the generation lacks", opcode_name(e, op), op);
  if (pav_gen_emit_common_alu(p, op, dst, src))
    return true;
  switch (op) {
#define ALU1(OP, FN) \
  case PAV_OPCODE_##OP: FN(p, dst, src[0]); break;
#define ALU2(OP, FN) \
  case PAV_OPCODE_##OP: FN(p, dst, src[0], src[1]); break;
  case PAV_OPCODE_DIM:
    // dim takes its double as a 64-bit immediate typed F: generation 7.5 has no immediate
    // double type to encode.
    pav_eu_emit_dim(p, dst, pav_retype(src[0], PAV_TYPE_F));
    break;
    ALU2(DP4, pav_eu_emit_dp4)
    ALU2(DPH, pav_eu_emit_dph)
    ALU2(DP3, pav_eu_emit_dp3)
    ALU2(DP2, pav_eu_emit_dp2)
#undef ALU1
#undef ALU2
  case PAV_OPCODE_MAD:
  case PAV_OPCODE_LRP:
  case PAV_OPCODE_BFE:
  case PAV_OPCODE_BFI2:
    pav_eu_alu3(p, int(op), dst, src[0], src[1], src[2]);
    break;
  case PAV_OPCODE_CMP:
    pav_eu_emit_cmp(p, dst, insn->cond_mod, src[0], src[1]);
    break;
  case PAV_OPCODE_CMPN:
    pav_eu_emit_cmpn(p, dst, insn->cond_mod, src[0], src[1]);
    break;
  case PAV_OPCODE_UNPACK_UNIFORM:
  case PAV_OPCODE_MOV_FOR_SCRATCH:
    pav_eu_emit_mov(p, dst, src[0]);
    break;

  case PAV_OPCODE_IF:
    if (insn->src[0].file == PAV_BAD_FILE || (insn->src[0].file == PAV_ARCHITECTURE_REGISTER_FILE &&
                                              insn->src[0].nr == 0)) {
      // The IF takes the instruction's predicate whatever mode it is (single channel, any4h,
      // all4h), not the normal one the emitter writes.
      pav_native_insn *iff = pav_eu_emit_if(p, 3);
      pav_insn_set(d, iff, PAV_F_PRED_CONTROL, insn->predicate);
    } else {
      pav_eu_emit_if_compare(p, insn->cond_mod, src[0], src[1]);
    }
    break;
  case PAV_OPCODE_ELSE: pav_eu_emit_else(p); break;
  case PAV_OPCODE_ENDIF: pav_eu_emit_endif(p); break;
  case PAV_OPCODE_DO: pav_eu_emit_do(p, 3); break;
  case PAV_OPCODE_WHILE:
    pav_eu_emit_while(p);
    e.counts.loops++;
    break;
  case PAV_OPCODE_BREAK:
    pav_eu_emit_break(p);
    pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
    break;
  case PAV_OPCODE_CONTINUE:
    pav_eu_emit_continue(p);
    pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
    break;

  case PAV_OPCODE_RCP:
  case PAV_OPCODE_RSQ:
  case PAV_OPCODE_SQRT:
  case PAV_OPCODE_EXP2:
  case PAV_OPCODE_LOG2:
  case PAV_OPCODE_SIN:
  case PAV_OPCODE_COS:
  case PAV_OPCODE_POW:
  case PAV_OPCODE_INT_QUOT:
  case PAV_OPCODE_INT_REM:
    emit_math(e, insn, dst, src);
    break;

  case PAV_OPCODE_DOUBLE_TO_F32:
  case PAV_OPCODE_DOUBLE_TO_D32:
  case PAV_OPCODE_DOUBLE_TO_U32: {
    const unsigned type = op == PAV_OPCODE_DOUBLE_TO_F32   ? PAV_TYPE_F
                          : op == PAV_OPCODE_DOUBLE_TO_D32 ? PAV_TYPE_D
                                                           : PAV_TYPE_UD;
    emit_in_align1_begin(p);
    pav_hw_reg to = pav_stride(pav_retype(dst, type), PAV_VSTRIDE_8, PAV_WIDTH_4,
                               d->verx10 == 70 ? PAV_HSTRIDE_1 : PAV_HSTRIDE_2);
    pav_eu_emit_mov(p, to, src[0]);
    emit_in_align1_end(p);
    break;
  }
  case PAV_OPCODE_SINGLE_TO_DOUBLE:
    emit_in_align1_begin(p);
    pav_eu_emit_mov(p, dst, src[0]);
    emit_in_align1_end(p);
    break;
  case PAV_OPCODE_PICK_LOW_32BIT:
  case PAV_OPCODE_PICK_HIGH_32BIT: {
    emit_in_align1_begin(p);
    // Every other dword, four to a row so that no row crosses a register: the low (or high)
    // halves of the 64-bit elements.
    pav_hw_reg from = pav_stride(pav_retype(src[0], PAV_TYPE_UD), PAV_VSTRIDE_8, PAV_WIDTH_4, PAV_HSTRIDE_2);
    if (op == PAV_OPCODE_PICK_HIGH_32BIT)
      from = pav_suboffset(from, 1);
    pav_eu_emit_mov(p, pav_retype(dst, PAV_TYPE_UD), from);
    emit_in_align1_end(p);
    break;
  }
  case PAV_OPCODE_SET_LOW_32BIT:
  case PAV_OPCODE_SET_HIGH_32BIT: {
    emit_in_align1_begin(p);
    pav_hw_reg to = pav_stride(pav_retype(dst, PAV_TYPE_UD), PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_2);
    if (op == PAV_OPCODE_SET_HIGH_32BIT)
      to = pav_suboffset(to, 1);
    pav_eu_emit_mov(p, to, pav_retype(src[0], PAV_TYPE_UD));
    emit_in_align1_end(p);
    break;
  }
  case PAV_OPCODE_MOV_BYTES:
    emit_in_align1_begin(p);
    pav_eu_emit_mov(p, dst, pav_stride(src[0], PAV_VSTRIDE_4, PAV_WIDTH_1, PAV_HSTRIDE_0));
    emit_in_align1_end(p);
    break;
  case PAV_OPCODE_PACK_BYTES:
    emit_pack_bytes(e, insn, dst, src[0]);
    return false;
  case PAV_OPCODE_MOV_INDIRECT:
    emit_mov_indirect(e, insn, dst, src[0], src[1]);
    break;

  case PAV_OPCODE_RND_MODE:
    if (src[0].file != PAV_IMMEDIATE_VALUE)
      pav_gen_internal_error(d, "\"rnd_mode\" without an immediate mode");
    pav_eu_update_control_bits(p, (src[0].ud & 0xfu) << 4, 0x30);
    break;
  case PAV_OPCODE_FLOAT_CONTROL_MODE:
    if (src[0].file != PAV_IMMEDIATE_VALUE || src[1].file != PAV_IMMEDIATE_VALUE)
      pav_gen_internal_error(d, "\"float_control_mode\" without immediate bits and mask");
    pav_eu_update_control_bits(p, src[0].ud, src[1].ud);
    break;
  case PAV_OPCODE_FIND_LIVE_CHANNEL:
    pav_eu_emit_find_live_channel(p, dst, false);
    break;
  case PAV_OPCODE_BROADCAST:
    pav_eu_emit_broadcast(p, dst, src[0], src[1]);
    break;
  case PAV_OPCODE_TCS_SRC0_0_1_0_IS_ZERO:
    pav_eu_emit_mov(p, pav_null_reg(), pav_stride(src[0], PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0));
    break;

  default:
    if (pav_vec4_gen_emit_message(p, e.stage, insn, dst, src, &e.counts) ||
        pav_vec4_gen_emit_urb(p, e.prog_data, insn, dst, src, &e.counts))
      break;
    pav_gen_internal_error(d, "the opcode \"%s\" (%u)", opcode_name(e, op), op);
  }
  return true;
}

void log_stats(const emission &e, pav_compile_request *request, const char *stage, unsigned insns, unsigned cycles,
               unsigned before, unsigned after) {
  // One message identifier for this call site, as the log callback expects.
  static unsigned msg_id = 0;
  if (!e.compiler->shader_debug_log)
    return;
  e.compiler->shader_debug_log(request->log_data, &msg_id,
                               "%s vec4 shader: %d inst, %d loops, %u cycles, %d:%d spills:fills, %u sends, "
                               "compacted %d to %d bytes.\n",
                               stage, int(insns), int(e.counts.loops), cycles, int(e.counts.spills),
                               int(e.counts.fills), e.counts.sends, int(before), int(after));
}

} // namespace

unsigned pav_vec4_exec_type(const pav_vec4_insn *insn) {
  unsigned type = PAV_TYPE_B;
  bool any = false;
  for (const pav_vec4_src &s : insn->src) {
    if (s.file == PAV_BAD_FILE)
      continue;
    any = true;
    const unsigned t = exec_type_of(s.type);
    if (type_size(t) > type_size(type) || (type_size(t) == type_size(type) && is_float_type(t)))
      type = t;
  }
  return any ? type : unsigned(insn->dst.type);
}

void pav_vec4_gen_emit_code(pav_eu_codegen *p, const pav_compiler *compiler, pav_compile_request *request,
                            const nir_shader_ir *shader, pav_program_info *prog_data, const pav_cfg *cfg,
                            const pav_perf_estimate *perf, pav_compile_stats *stats_out, bool debug) {
  const pav_compile_phase_scope phase(PAV_PHASE_CODEGEN);
  emission e;
  e.p = p;
  e.compiler = compiler;
  e.d = compiler->devinfo;
  e.stage = unsigned(shader->info.stage);
  e.prog_data = prog_data;
  const korva_device_info *d = e.d;
  const char *stage = glsl_stage_short_name(shader->info.stage);
  // The annotated-disassembly record serves the listing only: without debug output the emission
  // allocates nothing for it.
  pav_disasm_info *disasm = debug ? pav_disasm_info_create(&compiler->isa, cfg) : nullptr;

  for (int32_t b = 0; cfg && b < cfg->num_blocks; b++) {
    for (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l)) {
      const pav_vec4_insn *insn = static_cast<const pav_vec4_insn *>(static_cast<pav_ir_insn *>(l));
      pav_eu_keep_jumps_in_reach(p);
      if (disasm)
        pav_disasm_info_annotate(disasm, insn, p->next_insn_offset);
      const uint32_t first_insn = p->nr_insn;

      pav_hw_reg src[3];
      for (unsigned i = 0; i < 3; i++)
        src[i] = hw_operand(e, insn, insn->src[i]);
      const pav_hw_reg dst = hw_operand(e, insn, insn->dst);
      set_default_state(e, insn);

      const bool post = emit_insn(e, insn, dst, src);

      if (post && p->nr_insn > first_insn && (insn->cond_mod || insn->no_dep_clear || insn->no_dep_check)) {
        pav_native_insn *first = &p->store[first_insn];
        if (insn->cond_mod)
          pav_insn_set(d, first, PAV_F_COND_MODIFIER, insn->cond_mod);
        pav_insn_set(d, first, PAV_F_DEP_NO_CLEAR, insn->no_dep_clear);
        pav_insn_set(d, first, PAV_F_DEP_NO_CHECK, insn->no_dep_check);
      }
      if (disasm && p->nr_insn == first_insn)
        disasm->use_tail = true;
    }
  }

  pav_eu_patch_jump_targets(p, 0);
  // An operand whose type has no encoding left a wrong type field behind: the hardware would
  // read another program, so the compile fails here whatever the validator is told.
  pav_eu_check_encoding(p);
  if (disasm)
    pav_disasm_info_new_group(disasm, p->next_insn_offset);
  // Every build checks the program: one that breaks a rule of the ISA never reaches the GPU.
  char invalid[256];
  const bool valid = pav_validate_program_reason(p->isa, p->store, 0, p->next_insn_offset, disasm, invalid,
                                                 sizeof(invalid));

  const uint32_t before_size = p->next_insn_offset;
  pav_eu_compact_program(p, 0, disasm);
  const uint32_t after_size = p->next_insn_offset;
  const unsigned cycles = perf ? perf->latency : 0;

  const bool dump = pav_eu_shader_dump_dir();
  if (debug || dump) {
    uint8_t digest[UTIL_HASH32_SIZE];
    char hex[UTIL_HASH32_HEX_SIZE];
    util_blake3_digest((const uint8_t *)p->store, after_size, digest);
    util_hash32_to_hex(hex, digest);
    if (dump)
      pav_eu_dump_shader_binary(p->store, 0, after_size, hex);
    if (debug) {
      const float ratio = before_size ? float(before_size - after_size) * 100.0f / float(before_size) : 0.0f;
      fprintf(stderr, "Native code for %s %s shader %s (src_hash 0x%08x) (blake3 %s):\n",
              shader->info.label ? shader->info.label : "unnamed", glsl_stage_long_name(shader->info.stage),
              shader->info.name ? shader->info.name : "", request->source_hash, hex);
      fprintf(stderr,
              "%s vec4 shader: %d instructions. %d loops. %u cycles. %d:%d spills:fills, %u sends. "
              "Compacted %d to %d bytes (%.0f%%)\n",
              stage, int(before_size / 16), int(e.counts.loops), cycles, int(e.counts.spills), int(e.counts.fills),
              e.counts.sends, int(before_size), int(after_size), double(ratio));
      if (pav_eu_try_binary_override(p, 0, hex))
        fprintf(stderr, "Successfully overrode shader with blake3 %s\n\n", hex);
      else
        pav_disasm_dump_annotated(p->store, 0, p->next_insn_offset, disasm, perf ? perf->block_latency : nullptr,
                                  stderr);
    }
  }
  memctx_free(disasm);
  if (!valid && !compiler->keep_invalid_programs)
    pav_gen_internal_error(d, "a %s vec4 program the ISA validator rejects (%s)", stage, invalid);

  log_stats(e, request, stage, before_size / 16, cycles, before_size, after_size);

  if (stats_out) {
    stats_out->dispatch_width = 0;
    stats_out->max_dispatch_width = 0;
    stats_out->instructions = before_size / 16;
    stats_out->sends = e.counts.sends;
    stats_out->loops = e.counts.loops;
    stats_out->cycles = cycles;
    stats_out->spills = e.counts.spills;
    stats_out->fills = e.counts.fills;
  }
}

const void *pav_vec4_gen_run(const pav_compiler *compiler, pav_compile_request *request,
                             const nir_shader_ir *shader, pav_program_info *prog_data, const pav_cfg *cfg,
                             const pav_perf_estimate *perf, bool debug_enabled) {
  pav_eu_codegen *p = (pav_eu_codegen *)memctx_zalloc(request->mem_ctx, sizeof(pav_eu_codegen));
  if (!p)
    util_alloc_abort("the vec4 generator");
  pav_eu_codegen_init(&compiler->isa, p, request->mem_ctx);
  pav_eu_default_access_mode(p, PAV_ALIGN_16);
  pav_vec4_gen_emit_code(p, compiler, request, shader, prog_data, cfg, perf, request->stats, debug_enabled);
  if (shader->constant_data_size) {
    prog_data->const_data_size = shader->constant_data_size;
    prog_data->const_data_offset =
      pav_eu_append_const_data(p, shader->constant_data, shader->constant_data_size, 32);
  }
  uint32_t size;
  const pav_native_insn *store = pav_eu_take_program(p, &size);
  prog_data->program_size = size;
  return store;
}
