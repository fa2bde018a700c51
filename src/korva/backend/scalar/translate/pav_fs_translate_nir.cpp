// The translation entry: the per-shader state, the float-controls mode, output registers,
// uniform slots, the system values computed at the start of the program, and the walk of the
// entry function's control-flow tree (structured ifs and loops, blocks of instructions routed to
// the ALU, texture and per-stage intrinsic translators, constants and jumps).
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/scalar/translate/pav_fs_translate_nir.h"
#include "korva/backend/pav_compile_phases.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_intrinsic_indices.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/translate/pav_fs_alu.h"
#include "korva/backend/scalar/translate/pav_fs_fragment.h"
#include "korva/backend/scalar/translate/pav_fs_intrinsics.h"
#include "korva/backend/scalar/translate/pav_fs_intrinsics_internal.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_texture.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "korva/devinfo/korva_device_info.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

// The run-time multisampling flag of per-sample dispatch.
constexpr uint32_t MSAA_FLAG_PERSAMPLE_DISPATCH = 1u << 4;

[[noreturn]] void internal_error(const char *what) {
  pav_internal_error("%s reached the scalar translation", what);
}

// Wraps an encoded register or immediate so that it can be passed wherever the builder takes a
// scalar IR operand.
pav_scalar_reg hw(const pav_hw_reg &h) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, h);
  return r;
}

using pav_fs_intrinsic_helpers::retyped;

// The all-channels copy of b at width n, channel group 0.
pav_scalar_builder all_of(const pav_scalar_builder *b, unsigned n) {
  // The builder stops following the channel-enable mask, so what it emits runs in each of the n
  // channels, including those disabled at thread start.
  const pav_scalar_builder all = pav_scalar_builder_exec_all(b);
  return pav_scalar_builder_group(&all, n, 0);
}

// ---- Start of the program ------------------------------------------------------------------

void emit_float_controls(pav_fs_translation_state *s) {
  // Without any execution mode, or when the modes translate to an empty mask, nothing is emitted
  // and the thread keeps the mode it started with.
  const uint32_t modes = s->nir->info.float_controls_execution_mode;
  if (!modes)
    return;
  uint32_t mask = 0;
  const uint32_t bits = pav_float_controls_mode_bits(modes, &mask);
  if (!mask)
    return;
  // One channel is enough, since the mode belongs to the thread, and it must execute even if
  // channel 0 is disabled.
  const pav_scalar_builder one = all_of(&s->bld, 1);
  const pav_scalar_builder abld = pav_scalar_builder_annotate(&one, "shader floats control execution mode");
  const pav_scalar_reg srcs[2] = {hw(pav_imm_d(int32_t(bits))), hw(pav_imm_d(int32_t(mask)))};
  pav_scalar_builder_emit_n(&abld, PAV_OPCODE_FLOAT_CONTROL_MODE, pav_scalar_reg_null_ud(), srcs, 2);
}

void setup_uniforms(pav_fs_translation_state *s) {
  pav_fs_visitor *v = s->visitor;
  if (v->push_slot_map)
    return; // a later width of the same shader: the first compile laid the slots out
  // The division by four turns the shader's uniform size into slots: a num_uniforms of 64 gives
  // 16.
  v->uniform_count = s->nir->num_uniforms / 4;
  const unsigned stage = s->nir->info.stage;
  if (stage != ZORN_SHADER_COMPUTE && stage != ZORN_SHADER_KERNEL)
    return;
  // The thread's subgroup id is pushed after the shader's own uniforms.
  pav_program_info *pd = v->prog_data;
  // The parameter array is replaced by one an entry longer, allocated under the same parent
  // context so that its lifetime does not change. With no earlier array, the visitor's context
  // owns the new one and the copy below moves nothing.
  uint32_t *old = pd->params.get();
  void *ctx = old ? memctx_parent_of(old) : v->mem_ctx;
  auto *params = static_cast<uint32_t *>(memctx_alloc_array(ctx, 4, pd->nr_params + 1));
  if (!params)
    util_alloc_abort("push parameters");
  std::copy(old, old + (old ? pd->nr_params : 0), params);
  // The id takes the index just past the existing parameters. With nr_params at 16 it lands in
  // entry 16 and the count becomes 17. The old array may be freed only now, after its entries were
  // copied.
  params[pd->nr_params] = PAV_PARAM_SUBGROUP_ID;
  if (old)
    memctx_free(old);
  pd->params.set(params);
  pd->nr_params++;
  // Keeps the visitor's count in step with the appended parameter. The early return at the top
  // keeps a second width from appending the id again.
  v->uniform_count++;
}

// Builds the channel numbers 0, 1, 2 and so on in one UW register, by doubling: eight numbers come
// from an immediate, and each further step adds a constant to the part already filled. All writes
// ignore the channel mask, because a later step reads channels of an earlier one, whether they are
// enabled or not.
void emit_subgroup_invocation(pav_fs_translation_state *s) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder abld = pav_scalar_builder_annotate(&s->bld, "gl_SubgroupInvocation");
  const pav_scalar_reg reg = pav_scalar_builder_vgrf_typed(v, v->dispatch_width, PAV_TYPE_UW, 1);
  // The register is filled by several partial writes, so it is first declared undefined as a
  // whole.
  pav_scalar_builder_undef(&abld, reg);
  const pav_scalar_builder all8 = all_of(&abld, 8);
  // The vector immediate holds one number per four bits, lowest first, so channel 0 gets 0 and
  // channel 7 gets 7.
  pav_scalar_builder_mov(&all8, reg, hw(pav_imm_v(0x76543210)));
  // Channels 8 to 15 are channels 0 to 7 plus 8: channel 11 is 3 + 8.
  if (v->dispatch_width > 8)
    pav_scalar_builder_emit_2src(&all8, PAV_OPCODE_ADD, pav_scalar_reg_horiz_offset(reg, 8), reg,
                                 hw(pav_imm_uw(8)));
  if (v->dispatch_width > 16) {
    // At width 32 the upper half is the lower half plus 16, so channel 27 is 11 + 16. This needs
    // all sixteen lower numbers and has to follow the step above.
    const pav_scalar_builder all16 = all_of(&abld, 16);
    pav_scalar_builder_emit_2src(&all16, PAV_OPCODE_ADD, pav_scalar_reg_horiz_offset(reg, 16), reg,
                                 hw(pav_imm_uw(16)));
  }
  s->system_value_regs[SYSTEM_VALUE_SUBGROUP_INVOCATION] = reg;
}

// Valid for a fragment visitor only: the cast reinterprets the common program info without
// checking the stage.
const pav_fragment_program_info *fs_prog_data(const pav_fs_visitor *v) {
  return reinterpret_cast<const pav_fragment_program_info *>(v->prog_data);
}

// 0 for lit channels, -1 for helpers: the dispatch mask (the low bytes of dword 7 of each
// half's payload register 1 + i) shifted by each channel's number within its byte, inverted.
pav_scalar_reg emit_helper_invocation(pav_fs_translation_state *s) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder abld = pav_scalar_builder_annotate(&s->bld, "gl_HelperInvocation");
  const pav_scalar_reg shifted = pav_scalar_builder_vgrf(&abld, PAV_TYPE_UW);
  // Width 8 is one group of 8, width 16 one group of 16, and width 32 two groups of 16, each with
  // its own payload register.
  const unsigned group_width = std::min(16u, v->dispatch_width);
  for (unsigned i = 0; i < (v->dispatch_width + 15) / 16; i++) {
    const pav_scalar_builder hbld = pav_scalar_builder_group(&abld, group_width, i);
    // The region repeats one byte for eight channels and then moves on to the next byte. Together
    // with the shift by 0 to 7, channel 10 reads byte 1 shifted right by 2, which puts its own
    // mask bit into bit 0.
    const pav_hw_reg mask_bytes = pav_stride(pav_retype(pav_vec1_grf(1 + i, 7 * 4), PAV_TYPE_UB),
                                             PAV_VSTRIDE_1, PAV_WIDTH_8, PAV_HSTRIDE_0);
    pav_scalar_builder_emit_2src(&hbld, PAV_OPCODE_SHR,
                                 pav_scalar_reg_horiz_offset(shifted, i * group_width),
                                 hw(mask_bytes), hw(pav_imm_v(0x76543210)));
  }
  pav_scalar_reg inverted;
  if (v->devinfo->ver < 8) {
    inverted = pav_scalar_builder_vgrf(&abld, PAV_TYPE_UW);
    pav_scalar_builder_emit_1src(&abld, PAV_OPCODE_NOT, inverted, shifted);
  } else {
    // Negation of a logic operand is its ones' complement from generation 8 on.
    inverted = shifted;
    inverted.hw.negate = !inverted.hw.negate;
  }
  // The shift leaves the bits of other channels above bit 0, so the AND is what reduces the value
  // to 0 or 1. A lit channel has mask bit 1, inverted 0; a helper has 0, inverted 1.
  const pav_scalar_reg bit = pav_scalar_builder_vgrf(&abld, PAV_TYPE_UD);
  pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_AND, bit, inverted, hw(pav_imm_uw(1)));
  const pav_scalar_reg result = pav_scalar_builder_vgrf(&abld, PAV_TYPE_D);
  // Negating as a signed dword turns the 1 into -1, the form of true that booleans have in this
  // IR.
  pav_scalar_reg neg = retyped(bit, PAV_TYPE_D);
  neg.hw.negate = 1;
  pav_scalar_builder_mov(&abld, result, neg);
  return result;
}

// Reads the sample id through the system-value table and fills the entry if it is still empty. The
// id is thus computed once, whether the sample mask or a sample id read in the shader asks for it
// first.
pav_scalar_reg sample_id_of(pav_fs_translation_state *s) {
  pav_scalar_reg &id = s->system_value_regs[SYSTEM_VALUE_SAMPLE_ID];
  if (id.hw.file == PAV_BAD_FILE)
    id = pav_fs_sample_id_setup(s);
  return id;
}

// Without per-sample dispatch the result is the payload's coverage mask as it is. With it, the
// mask is narrowed to the bit of the sample being shaded: for sample 2 and coverage 0b1111, 1 << 2
// is 4 and the AND gives 0b0100.
pav_scalar_reg emit_sample_mask_in(pav_fs_translation_state *s) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder abld = pav_scalar_builder_annotate(&s->bld, "compute gl_SampleMaskIn");
  const auto *payload = static_cast<const pav_fs_thread_payload *>(v->payload);
  const pav_scalar_reg coverage =
      pav_fs_fetch_payload_reg(&abld, payload->sample_mask_in_reg, PAV_TYPE_UD, 1);
  // Three cases: 0 means no per-sample dispatch, 1 means that it is known only at run time, and
  // any other value means that it is certain.
  const uint32_t persample = fs_prog_data(v)->persample_dispatch;
  if (persample == 0)
    return coverage;
  const pav_scalar_reg id = sample_id_of(s);
  const pav_scalar_reg one_bit = pav_scalar_builder_vgrf(&abld, PAV_TYPE_UD);
  pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_SHL, one_bit, pav_fs_imm_ud(1), id);
  const pav_scalar_reg mask = pav_scalar_builder_vgrf(&abld, PAV_TYPE_UD);
  pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_AND, mask, one_bit, coverage);
  // In the run-time case both results exist, and the flag picks the narrowed mask if it is set and
  // the full coverage if not. The SEL directly follows the test that writes the flag it is
  // predicated on.
  if (persample == 1) {
    pav_fs_test_msaa_flag(&abld, fs_prog_data(v), MSAA_FLAG_PERSAMPLE_DISPATCH);
    pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_SEL, mask, mask, coverage)->predicate =
        PAV_PREDICATE_NORMAL;
  }
  return mask;
}

// Returns a two-component float register, x first and then y. The meaning of persample is as in
// emit_sample_mask_in: without per-sample dispatch both components are the pixel centre, 0.5.
pav_scalar_reg emit_sample_pos(pav_fs_translation_state *s) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder abld = pav_scalar_builder_annotate(&s->bld, "compute sample position");
  const unsigned w = v->dispatch_width;
  const pav_scalar_reg pos = pav_scalar_builder_vgrf_typed(v, w, PAV_TYPE_F, 2);
  const uint32_t persample = fs_prog_data(v)->persample_dispatch;
  const auto *payload = static_cast<const pav_fs_thread_payload *>(v->payload);
  for (unsigned c = 0; c < 2; c++) {
    const pav_scalar_reg d = pav_scalar_reg_offset(pos, w, c);
    if (persample == 0) {
      pav_scalar_builder_mov(&abld, d, hw(pav_imm_f(0.5f)));
      continue;
    }
    // Each half's payload register holds an x and a y byte per channel, in sixteenths.
    const unsigned group_width = std::min(16u, w);
    for (unsigned i = 0; i < (w + 15) / 16; i++) {
      const pav_scalar_builder hbld = pav_scalar_builder_group(&abld, group_width, i);
      // Starting at byte c and stepping by two picks the x bytes for c = 0 and the y bytes for c =
      // 1: channel 3 finds its y in byte 7.
      const pav_hw_reg bytes = pav_stride(pav_retype(pav_vec1_grf(payload->sample_pos_reg[i], c),
                                                     PAV_TYPE_UB),
                                          PAV_VSTRIDE_16, PAV_WIDTH_8, PAV_HSTRIDE_2);
      // The MOV from a byte to a float register also converts the value, so the multiplication
      // below works on a float: byte 12 becomes 12.0 and then 0.75.
      pav_scalar_builder_mov(&hbld, pav_scalar_reg_horiz_offset(d, i * group_width), hw(bytes));
    }
    pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_MUL, d, d, hw(pav_imm_f(0.0625f)));
    // When the dispatch mode is known only at run time, the payload position counts only if the
    // flag is set; otherwise the centre replaces it.
    if (persample == 1) {
      pav_fs_test_msaa_flag(&abld, fs_prog_data(v), MSAA_FLAG_PERSAMPLE_DISPATCH);
      pav_scalar_builder_emit_2src(&abld, PAV_OPCODE_SEL, d, d, hw(pav_imm_f(0.5f)))->predicate =
          PAV_PREDICATE_NORMAL;
    }
  }
  return pos;
}

// Copies the three components out of thread payload register 0, where they lie in dwords 1, 6 and
// 7. Each is a single value for the whole thread, spread here over the channels.
pav_scalar_reg emit_workgroup_id(pav_fs_translation_state *s) {
  const unsigned w = s->bld.dispatch_width;
  const pav_scalar_reg id = pav_scalar_builder_vgrf_typed(s->visitor, w, PAV_TYPE_UD, 3);
  static constexpr unsigned dwords[3] = {1, 6, 7};
  for (unsigned c = 0; c < 3; c++)
    pav_scalar_builder_mov(&s->bld, pav_scalar_reg_offset(id, w, c),
                           hw(pav_retype(pav_vec1_grf(0, dwords[c] * 4), PAV_TYPE_UD)));
  return id;
}

pav_scalar_reg invocation_id_register(const pav_fs_visitor *v) {
  if (v->stage == ZORN_SHADER_GEOMETRY)
    return static_cast<const pav_gs_thread_payload *>(v->payload)->instance_id;
  // The table entry then stays unset, just as if the value had never been asked for.
  return pav_bad_reg; // only geometry threads carry one besides tessellation control
}

// The system values that need code, in the order of their first reads in the entry body.
void emit_system_values(pav_fs_translation_state *s, nir_func_body *body) {
  // Runs before the walk emits any control flow. The registers are therefore written ahead of both
  // branches of every if and ahead of every loop, and one copy serves all reads. Computing a value
  // at its first read instead could leave it unwritten on another path.
  pav_fs_visitor *v = s->visitor;
  auto visit_block = [&](nir_bblock *block) {
    for (nir_seq_link *l = nir_seq_list_first(&block->instrs); l; l = nir_seq_link_next(l)) {
      nir_insn *insn = nir_insn_from_link(l);
      if (insn->kind != nir_insn_intrinsic)
        continue;
      const nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      const uint32_t op = in->intrinsic;
      uint32_t slot = nir_intrinsic_system_value_slot(op);
      if (op == nir_intrinsic_load_sample_pos_or_center)
        slot = SYSTEM_VALUE_SAMPLE_POS; // read through the sample position
      // Intrinsics that name no system value within the table are passed over.
      if (slot >= PAV_FS_SYSTEM_VALUE_COUNT)
        continue;
      pav_scalar_reg &reg = s->system_value_regs[slot];
      // The first read has filled the entry already, or another value needed it, as the sample
      // mask needs the sample id.
      if (reg.hw.file != PAV_BAD_FILE)
        continue;
      switch (op) {
      case nir_intrinsic_load_helper_invocation: reg = emit_helper_invocation(s); break;
      case nir_intrinsic_load_invocation_id:
        // Tessellation control shaders get nothing here, and their entry stays unset.
        if (v->stage != ZORN_SHADER_TESS_CTRL)
          reg = invocation_id_register(v);
        break;
      case nir_intrinsic_load_sample_id: reg = pav_fs_sample_id_setup(s); break;
      case nir_intrinsic_load_sample_mask_in: reg = emit_sample_mask_in(s); break;
      case nir_intrinsic_load_sample_pos:
      case nir_intrinsic_load_sample_pos_or_center: reg = emit_sample_pos(s); break;
      case nir_intrinsic_load_workgroup_id: reg = emit_workgroup_id(s); break;
      // The remaining system values need no code at the start, so their entries stay as they are.
      default: break;
      }
    }
  };
  // Every block of the body in order, through the nesting of ifs and loops.
  struct walker {
    // A local struct cannot capture the lambda, so it holds a reference to it; being a struct, it
    // can call itself for nested lists.
    decltype(visit_block) &visit;
    void list(nir_seq_list *l) {
      for (nir_seq_link *n = nir_seq_list_first(l); n; n = nir_seq_link_next(n)) {
        nir_cf_item *item = nir_cf_from_link(n);
        switch (item->kind) {
        case nir_cf_block: visit(nir_cf_as_block(item)); break;
        case nir_cf_if:
          list(&nir_cf_as_if(item)->then_list);
          list(&nir_cf_as_if(item)->else_list);
          break;
        case nir_cf_loop: list(&nir_cf_as_loop(item)->body); break;
        default: break;
        }
      }
    }
  } walk{visit_block};
  walk.list(&body->body);
}

// ---- Control flow --------------------------------------------------------------------------

// An else list of at most one block without instructions.
bool is_empty_list(nir_seq_list *list) {
  nir_seq_link *first = nir_seq_list_first(list);
  if (!first)
    return true;
  // Two or more nodes count as content without a look inside, which at worst emits an ELSE with
  // nothing after it.
  if (nir_seq_link_next(first))
    return false;
  nir_cf_item *node = nir_cf_from_link(first);
  return node->kind == nir_cf_block && !nir_seq_list_first(&nir_cf_as_block(node)->instrs);
}

// Moves the condition to the null register only to set the flag, then emits an IF predicated on
// that flag, the translated lists and the ENDIF. The ELSE is left out when its list is empty.
void emit_if(pav_fs_translation_state *s, nir_if_node *node) {
  const pav_scalar_builder *bld = &s->bld;
  bool inverted = false;
  pav_scalar_reg cond;
  nir_insn *producer = nir_value_producer(node->condition.value);
  const nir_alu_insn *inot = producer->kind == nir_insn_alu ? nir_insn_as_alu(producer) : nullptr;
  if (inot && inot->op == nir_op_inot) {
    // if (!c): the condition is c with the predicate inverted, and no not is emitted.
    inverted = true;
    const nir_alu_operand &operand = inot->src[0];
    cond = pav_scalar_reg_offset(pav_fs_nir_src_reg(s, &operand.src), bld->dispatch_width,
                                 operand.swizzle[0]);
    const nir_insn *cp = nir_value_producer(operand.src.value);
    // On generations up to 5 a boolean marked this way is reliable only in its lowest bit, and the
    // nonzero test below looks at all 32. The AND and the negation rebuild a full boolean: 3
    // becomes 1 and then -1, while 2 becomes 0. As the test bypasses the not, it has to be done
    // here for the not's operand.
    if (s->devinfo->ver <= 5 && (cp->pass_flags & PAV_BOOL_RESOLVE_MASK) == PAV_BOOL_NEEDS_RESOLVE) {
      const pav_scalar_reg tmp = pav_scalar_builder_vgrf(bld, PAV_TYPE_D);
      pav_scalar_builder_emit_2src(bld, PAV_OPCODE_AND, tmp, cond, hw(pav_imm_d(1)));
      const pav_scalar_reg resolved = pav_scalar_builder_vgrf(bld, PAV_TYPE_D);
      pav_scalar_reg neg = tmp;
      neg.hw.negate = 1;
      pav_scalar_builder_mov(bld, resolved, neg);
      cond = resolved;
    }
  } else {
    cond = pav_fs_nir_src_reg(s, &node->condition);
  }
  // The test must be an integer one, since the bits of -1 read as a float are a NaN. This MOV has
  // to stay right before the IF, which reads the flag it sets.
  pav_scalar_builder_mov(bld, pav_scalar_reg_null_d(), retyped(cond, PAV_TYPE_D))->cond_mod =
      PAV_CONDITIONAL_NZ;
  pav_scalar_insn *iff = pav_scalar_builder_emit_op(bld, PAV_OPCODE_IF);
  iff->predicate = PAV_PREDICATE_NORMAL;
  iff->predicate_inverse = inverted;
  pav_fs_nir_emit_cf_list(s, &node->then_list);
  if (!is_empty_list(&node->else_list)) {
    pav_scalar_builder_emit_op(bld, PAV_OPCODE_ELSE);
    pav_fs_nir_emit_cf_list(s, &node->else_list);
  }
  pav_scalar_builder_emit_op(bld, PAV_OPCODE_ENDIF);
}

// Moves each component of the constant into a fresh register of its bit size. Readers that go
// through pav_fs_nir_src_reg_or_imm take the value as an immediate and do not read this register.
void emit_load_const(pav_fs_translation_state *s, const nir_load_const_insn *k) {
  pav_fs_visitor *v = s->visitor;
  const pav_scalar_builder *bld = &s->bld;
  const unsigned w = bld->dispatch_width;
  const unsigned bits = k->def.bit_size;
  unsigned type;
  switch (bits) {
  case 1:
  case 32: type = PAV_TYPE_D; break; // booleans are 32-bit 0 or -1 in the scalar IR
  case 64: type = PAV_TYPE_Q; break;
  case 8: type = PAV_TYPE_B; break;
  default: type = PAV_TYPE_W; break;
  }
  const unsigned n = k->def.num_components ? k->def.num_components : 1;
  const pav_scalar_reg reg = pav_scalar_builder_vgrf_typed(v, w, type, n);
  // Each component fills one value per channel, so component c starts c full dispatch widths into
  // the register.
  for (unsigned c = 0; c < n; c++) {
    const nir_const_slot &value = k->value[c];
    const pav_scalar_reg dst = pav_scalar_reg_offset(reg, w, c);
    switch (bits) {
    case 1: pav_scalar_builder_mov(bld, dst, hw(pav_imm_d((value.u8 & 1) ? -1 : 0))); break;
    case 32: pav_scalar_builder_mov(bld, dst, hw(pav_imm_d(value.i32))); break;
    case 64:
      // Without 64-bit integer support the same 64 bits travel as a double: value.u64 is passed as
      // a bit pattern, not converted to a number.
      if (s->devinfo->has_64bit_int)
        pav_scalar_builder_mov(bld, dst, hw(pav_imm_q(value.i64)));
      else
        pav_scalar_builder_mov(bld, retyped(dst, PAV_TYPE_DF), pav_fs_setup_imm_df(bld, value.u64));
      break;
    case 8: {
      // Bytes go through a word immediate (the byte sign-extended, in both halves) into a
      // byte register first.
      const pav_scalar_reg b = pav_scalar_builder_vgrf(bld, PAV_TYPE_B);
      pav_scalar_builder_mov(bld, b, hw(pav_imm_w(int16_t(value.i8))));
      pav_scalar_builder_mov(bld, dst, b);
      break;
    }
    default: pav_scalar_builder_mov(bld, dst, hw(pav_imm_w(value.i16))); break;
    }
  }
  // Records the register under the value's index, where pav_fs_nir_src_reg looks it up.
  s->value_regs[k->def.index] = reg;
}

// Break and continue refer to the DO and WHILE that pav_fs_nir_emit_cf_list puts around a loop
// body. Any other jump ends the channel with a HALT, which is resolved by the HALT_TARGET at the
// very end of the program.
void emit_jump(pav_fs_translation_state *s, const nir_jump_insn *jump) {
  switch (jump->type) {
  case nir_jump_break: pav_scalar_builder_emit_op(&s->bld, PAV_OPCODE_BREAK); break;
  case nir_jump_continue: pav_scalar_builder_emit_op(&s->bld, PAV_OPCODE_CONTINUE); break;
  default: pav_scalar_builder_emit_op(&s->bld, PAV_OPCODE_HALT); break;
  }
}

void emit_intrinsic(pav_fs_translation_state *s, nir_intrinsic_insn *in) {
  switch (s->visitor->stage) {
  case ZORN_SHADER_VERTEX:
  case ZORN_SHADER_TESS_EVAL:
  case ZORN_SHADER_GEOMETRY: pav_fs_emit_vue_intrinsic(s, in); return;
  case ZORN_SHADER_TESS_CTRL: pav_fs_emit_tcs_intrinsic(s, in); return;
  case ZORN_SHADER_FRAGMENT: pav_fs_emit_fs_intrinsic(s, in); return;
  // Compute and kernel shaders arrive here, as does any stage without a case above.
  default: pav_fs_emit_cs_intrinsic(s, in); return;
  }
}

void emit_block(pav_fs_translation_state *s, nir_bblock *block) {
  // The loop changes the annotations for each instruction. Restoring the whole builder at the end
  // keeps the last one from marking the control flow emitted after the block.
  const pav_scalar_builder saved = s->bld;
  for (nir_seq_link *l = nir_seq_list_first(&block->instrs); l; l = nir_seq_link_next(l)) {
    nir_insn *insn = nir_insn_from_link(l);
    s->bld.annotation_ir = insn;
    s->bld.annotation = nullptr;
    switch (insn->kind) {
    case nir_insn_alu: pav_fs_nir_emit_alu(s, nir_insn_as_alu(insn), true); break;
    case nir_insn_tex: pav_fs_nir_emit_texture(s, nir_insn_as_tex(insn)); break;
    case nir_insn_intrinsic:
      // The preparation leaves nops behind where it removed code; they have none.
      if (nir_insn_as_intrinsic(insn)->intrinsic != nir_intrinsic_nop)
        emit_intrinsic(s, nir_insn_as_intrinsic(insn));
      break;
    case nir_insn_load_const: emit_load_const(s, nir_insn_as_load_const(insn)); break;
    case nir_insn_jump: emit_jump(s, nir_insn_as_jump(insn)); break;
    // An undefined value's register is made where it is read.
    case nir_insn_deref:
    case nir_insn_call:
    case nir_insn_undef: break;
    // The preparation leaves SSA form: a phi (or any other kind) here would be dropped, and
    // the program would read values nothing wrote.
    case nir_insn_phi: internal_error("a phi");
    default: internal_error("an instruction of a kind the translation has no case for");
    }
  }
  s->bld = saved;
}

} // namespace

// ---- Output registers ----------------------------------------------------------------------

void pav_fs_output_slot_table(const nir_shader_ir *shader, uint32_t table[PAV_FS_OUTPUT_LOCATIONS]) {
  std::fill(table, table + PAV_FS_OUTPUT_LOCATIONS, 0u);
  for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = nir_seq_link_next(l)) {
    // Only shader outputs whose location lies inside the table are counted; others leave it
    // unchanged.
    const nir_variable *var = nir_link_owner<nir_variable>(l);
    if (nir_var_mode(&var->data) != nir_var_shader_out)
      continue;
    const uint32_t location = var->data.driver_location;
    if (location >= PAV_FS_OUTPUT_LOCATIONS)
      continue;
    uint32_t slots;
    // A compact array packs scalars four to a slot, beginning at its first component: length 5
    // from component 2 gives (5 + 2 + 3) / 4 = 2 slots.
    if (var->data.layout_flags & NIR_VAR_COMPACT)
      slots = (glsl_type_length(var->type) + var->data.location_frac() + 3) / 4;
    else
      slots = glsl_type_slot_count(var->type, false, false);
    table[location] = std::max(table[location], slots);
  }
}

void pav_fs_alloc_output_regs(pav_fs_visitor *v, const uint32_t table[PAV_FS_OUTPUT_LOCATIONS]) {
  const unsigned w = v->dispatch_width;
  constexpr unsigned registers = sizeof(v->output_regs) / sizeof(v->output_regs[0]);
  for (unsigned location = 0; location < PAV_FS_OUTPUT_LOCATIONS;) {
    if (table[location] == 0) {
      location++;
      continue;
    }
    // Overlapping outputs share the register of the whole run; the run stays inside the table.
    uint64_t n = table[location];
    // The bound n grows while the loop runs, so chains of overlaps are followed to their end. With
    // 2 slots at location 0 and 3 at location 1, n starts at 2 and becomes 1 + 3 = 4. In 64 bits
    // the sum cannot wrap.
    for (uint64_t i = 1; i < n && location + i < PAV_FS_OUTPUT_LOCATIONS; i++)
      n = std::max(n, i + table[location + i]);
    n = std::min<uint64_t>(n, PAV_FS_OUTPUT_LOCATIONS - location);
    // Locations past the visitor's array get no register, but the walk still has to step over
    // them.
    if (location < registers) {
      const pav_scalar_reg reg =
          pav_scalar_builder_vgrf_typed(v, w, PAV_TYPE_F, unsigned(4 * n));
      // Location i of the run begins 4 * i components into the shared register. A run that crosses
      // the end of the visitor's array stores only the entries that fit.
      for (unsigned i = 0; i < n && location + i < registers; i++)
        v->output_regs[location + i] = pav_scalar_reg_offset(reg, w, 4 * i);
    }
    // Going on behind the run keeps a location inside it from being given a second register.
    location += unsigned(n);
  }
}

// ---- The entry and the walk ----------------------------------------------------------------

void pav_fs_translate_nir(pav_fs_visitor *v) {
  // Everything is emitted through one builder at the end of the instruction list, so the order of
  // the calls below is the order of the program: float mode, system values, body, halt target.
  const pav_compile_phase_scope phase(PAV_PHASE_CODEGEN);
  pav_fs_translation_state state;
  pav_fs_translation_state *s = &state;
  pav_fs_translation_state_init(s, v);
  // An internal error leaves the walk by an exception: the state's tables go with it.
  struct finish_on_leaving {
    // Declared right after the state is set up, so the tables are released on the normal return as
    // well.
    pav_fs_translation_state *s;
    ~finish_on_leaving() { pav_fs_translation_state_finish(s); }
  } finish{s};
  nir_func_body *body = pav_fs_entry_body(v->nir);
  if (!body)
    internal_error("a shader without an entry point");

  // Comes first so that the mode is in force for every instruction that follows.
  emit_float_controls(s);
  // Fragment and tessellation control shaders do not get their output registers from this table.
  if (v->stage != ZORN_SHADER_FRAGMENT && v->stage != ZORN_SHADER_TESS_CTRL) {
    uint32_t table[PAV_FS_OUTPUT_LOCATIONS];
    pav_fs_output_slot_table(v->nir, table);
    pav_fs_alloc_output_regs(v, table);
  }
  setup_uniforms(s);
  // Done for every shader, whether it reads the value or not. It also fills the table entry, which
  // emit_system_values then leaves alone.
  emit_subgroup_invocation(s);
  emit_system_values(s, body);
  // Every channel has its own copy of the private memory; a size past 32 bits saturates, and
  // the scratch check after allocation refuses it.
  const uint64_t scratch = ((uint64_t(v->nir->scratch_size) + 3) & ~uint64_t(3)) * v->dispatch_width;
  // A scratch_size of 10 is rounded up to 12, which at width 16 makes 192 bytes.
  v->scratch_size = uint32_t(std::min<uint64_t>(scratch, UINT32_MAX));

  pav_fs_nir_emit_cf_list(s, &body->body);
  // Must be the last instruction of the translation, since channels that executed a HALT meet
  // again here.
  pav_scalar_builder_emit_op(&s->bld, PAV_OPCODE_HALT_TARGET);
}

void pav_fs_nir_emit_cf_list(pav_fs_translation_state *s, nir_seq_list *list) {
  for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
    nir_cf_item *node = nir_cf_from_link(l);
    switch (node->kind) {
    case nir_cf_if: emit_if(s, nir_cf_as_if(node)); break;
    case nir_cf_loop:
      pav_scalar_builder_emit_op(&s->bld, PAV_OPCODE_DO);
      pav_fs_nir_emit_cf_list(s, &nir_cf_as_loop(node)->body);
      pav_scalar_builder_emit_op(&s->bld, PAV_OPCODE_WHILE);
      break;
    // The continue skips the width limit below, which concerns only ifs and loops.
    case nir_cf_block: emit_block(s, nir_cf_as_block(node)); continue;
    default: internal_error("a function node in a body");
    }
    // Reached after an if or a loop, nested ones included, because their lists come through this
    // function too.
    if (s->devinfo->ver <= 6)
      pav_fs_limit_dispatch_width(s->visitor, 16,
                                  "Non-uniform control flow unsupported in SIMD32 mode.");
  }
}
