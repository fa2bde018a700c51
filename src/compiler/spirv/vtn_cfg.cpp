// Emission of one function body: the choice between the structured and the unstructured
// strategy, the unstructured emission (one IR block per SPIR-V block, joined by gotos), the
// switch-case collection both strategies use, the return-value store, and what runs on the
// body afterwards (phi stores and clean-ups).
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"
#include "util/mem/memctx.h"

namespace {

// A new IR block at the end of the body.
nir_bblock *append_block(vtn_translator *b)
{
  nir_func_body *impl = b->nb.impl;
  nir_bblock *blk = nir_bblock_create(impl);
  vtn_fail_if(b, !blk, "Out of memory");
  // The block is linked by hand: the body becomes its parent and it goes to the end of the body's
  // list. Blocks therefore lie in order of creation, and the gotos, not the positions, carry the
  // control flow.
  blk->cf.parent = &impl->cf;
  nir_seq_list_push_tail(&impl->body, &blk->cf.link);
  return blk;
}

} // namespace

vtn_block *vtn_label_block(vtn_translator *b, uint32_t id)
{
  vtn_block *block = vtn_value_of_kind(b, id, vtn_value_type_block)->block;
  // The ownership test applies while a function is current. It stops a branch from reaching a
  // block whose IR would belong to another function's body.
  vtn_fail_if(b, b->func && block->func != b->func,
              "Block %u is not a block of the function that names it", id);
  return block;
}

namespace {

// The IR block of a jump target, created (and queued for emission) on first use.
nir_bblock *target_block(vtn_translator *b, uint32_t label_id, nir_seq_list *work_list)
{
  vtn_block *target = vtn_label_block(b, label_id);
  // A set target->block also marks the block as queued, so several branches to one label queue it
  // once. A loop's back edge finds it set, which is what lets the work list run dry.
  if (!target->block) {
    target->block = append_block(b);
    nir_seq_list_push_tail(work_list, &target->work_link);
  }
  return target->block;
}

void emit_goto(vtn_translator *b, nir_bblock *target)
{
  nir_jump_insn *j = nir_jump_alloc(b->shader, nir_jump_goto);
  j->target = target;
  nir_builder_emit_instr(&b->nb, &j->insn);
}

void emit_goto_if(vtn_translator *b, nir_value *cond, nir_bblock *target, nir_bblock *else_target)
{
  nir_jump_insn *j = nir_jump_alloc(b->shader, nir_jump_goto_if);
  j->condition.value = cond;
  j->target = target;
  j->else_target = else_target;
  nir_builder_emit_instr(&b->nb, &j->insn);
}

// The switch's compare chain: one goto_if per case, the default case last.
void emit_switch_chain(vtn_translator *b, const uint32_t *w, nir_seq_list *work_list)
{
  nir_seq_list cases;
  nir_seq_list_init(&cases);
  vtn_collect_switch_cases(b, w, &cases);
  nir_value *sel = vtn_get_scalar_or_vector_def(b, w[1]);
  vtn_switch_case *default_case = nullptr;
  for (nir_seq_link *l = nir_seq_list_first(&cases); l; l = nir_seq_link_next(l)) {
    vtn_switch_case *cse = nir_link_owner<vtn_switch_case>(l);
    // The default is held back until the other cases have been compared, and literals that share
    // its label are not compared at all. With 1 to A, 2 to B and a default of B, the chain tests 1
    // and then goes to B.
    if (cse->is_default) {
      default_case = cse;
      continue;
    }
    nir_value *cond = vtn_case_literals_condition(b, sel, cse);
    // The place to go when the compare fails. The cursor then moves into it, so it holds the next
    // compare or, after the last one, the goto to the default.
    nir_bblock *next = append_block(b);
    nir_bblock *target = target_block(b, cse->block->label_insn[1], work_list);
    emit_goto_if(b, cond, target, next);
    nir_builder_set_cursor(&b->nb, nir_insert_after_block, next);
  }
  vtn_assert(b, default_case != nullptr);
  emit_goto(b, target_block(b, default_case->block->label_insn[1], work_list));
}

void emit_terminator(vtn_translator *b, vtn_block *block, nir_seq_list *work_list)
{
  const uint32_t *w = block->branch;
  const uint32_t opcode = w[0] & 0xffff;
  nir_func_body *impl = b->nb.impl;
  switch (opcode) {
  case SpvOpBranch:
    emit_goto(b, target_block(b, w[1], work_list));
    break;
  case SpvOpBranchConditional: {
    nir_value *cond = vtn_get_scalar_or_vector_def(b, w[1]);
    nir_bblock *then_block = target_block(b, w[2], work_list);
    // When both edges lead to one block the condition does not matter, and a plain goto is enough.
    if (w[2] == w[3] ||
        vtn_label_block(b, w[3])->block == then_block) {
      emit_goto(b, then_block);
    } else {
      nir_bblock *else_block = target_block(b, w[3], work_list);
      emit_goto_if(b, cond, then_block, else_block);
    }
    break;
  }
  case SpvOpSwitch:
    emit_switch_chain(b, w, work_list);
    break;
  case SpvOpKill:
    // Either intrinsic is followed by a jump to the end block, so control does not run on into the
    // block laid out next.
    vtn_emit_plain_intrinsic(b, vtn_discard_is_demote(b) ? nir_intrinsic_demote : nir_intrinsic_terminate);
    emit_goto(b, impl->end_block);
    break;
  case SpvOpReturn:
  case SpvOpReturnValue:
  case SpvOpUnreachable:
    // The value has to be stored before the jump closes the block. For OpReturn and OpUnreachable
    // this call emits nothing.
    vtn_emit_return_value(b, block);
    emit_goto(b, impl->end_block);
    break;
  default:
    vtn_fail(b, "Unhandled opcode %s", spirv_opcode_name(opcode));
  }
}

void emit_unstructured(vtn_translator *b, vtn_function *func, vtn_instruction_handler handler)
{
  nir_func_body *impl = b->nb.impl;
  impl->structured = 0;
  nir_seq_list work_list;
  nir_seq_list_init(&work_list);
  // The body already has an entry block, so the first SPIR-V block takes that one and the rest get
  // theirs from target_block. A block that no emitted branch leads to is not translated.
  func->first_block->block = nir_impl_entry_block(impl);
  nir_seq_list_push_tail(&work_list, &func->first_block->work_link);

  while (nir_seq_link *l = nir_seq_list_first(&work_list)) {
    nir_seq_link_remove(l);
    vtn_block *block = nir_link_owner<vtn_block>(l);
    vtn_assert(b, block->block != nullptr);
    nir_builder_set_cursor(&b->nb, nir_insert_after_block, block->block);
    // The first walk takes the phis at the head of the block and returns where it stopped; the
    // ordinary handler goes on from there.
    const uint32_t *start = vtn_walk_instructions(b, block->label_insn, block->branch,
                                                  vtn_phi_declare_cb);
    vtn_walk_instructions(b, start, block->branch, handler);
    // Keeps a known place after the block's own instructions and before its jump. It must come
    // before the terminator, because a switch moves the cursor on into other blocks.
    block->end_marker = vtn_emit_end_marker(b);
    emit_terminator(b, block, &work_list);
  }
}

// Gives every use a definition that dominates it. In a body of one block every use is in the
// block of its definition, which the repair leaves alone: only the dominance it would work
// out is worked out.
void repair_ssa_form(nir_func_body *impl)
{
  nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
  if (impl->block_count > 1)
    nir_pass_repair_ssa_form(impl);
}

} // namespace

bool vtn_discard_is_demote(vtn_translator *b)
{
  // Missing options count as no demotion, so a kill then becomes a terminate.
  return b->shader->options && (b->shader->options->flags & 1);
}

nir_intrinsic_insn *vtn_emit_plain_intrinsic(vtn_translator *b, uint32_t intrinsic)
{
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
  nir_builder_emit_instr(&b->nb, &in->insn);
  return in;
}

nir_intrinsic_insn *vtn_emit_end_marker(vtn_translator *b)
{
  return vtn_emit_plain_intrinsic(b, nir_intrinsic_nop);
}

// The literal is cut to the selector's width, because SPIR-V sign-extends narrow signed literals
// to a full word: a 16-bit -1 arrives as 0xffffffff and becomes 0xffff, which can equal the
// selector. Width 1 turns a non-zero literal into true, and the default branch keeps 8 bits.
nir_value *vtn_literal_constant(vtn_translator *b, uint64_t literal, unsigned bit_size)
{
  switch (bit_size) {
  case 1: return nir_builder_imm_int(&b->nb, literal != 0, 1);
  case 16: return nir_builder_imm_int(&b->nb, literal & 0xffff, 16);
  case 32: return nir_builder_imm_int(&b->nb, literal & 0xffffffffu, 32);
  case 64: return nir_builder_imm_int(&b->nb, literal, 64);
  default: return nir_builder_imm_int(&b->nb, literal & 0xff, 8);
  }
}

nir_value *vtn_case_literals_condition(vtn_translator *b, nir_value *sel,
                                       const vtn_switch_case *cse)
{
  // Starting from false suits zero or more literals: 3 and 7 give false or sel == 3 or sel == 7,
  // and an empty list gives plain false.
  nir_value *cond = nir_builder_imm_int(&b->nb, 0, 1);
  const uint32_t n = util_growarray_count<uint64_t>(&cse->literals);
  for (uint32_t i = 0; i < n; i++) {
    const uint64_t literal = *util_growarray_element<uint64_t>(&cse->literals, i);
    nir_value *k = vtn_literal_constant(b, literal, sel->bit_size);
    cond = nir_builder_alu_2src(&b->nb, nir_op_ior, cond,
                                nir_builder_alu_2src(&b->nb, nir_op_ieq, sel, k));
  }
  return cond;
}

void vtn_collect_switch_cases(vtn_translator *b, const uint32_t *w, nir_seq_list *cases)
{
  const uint32_t count = w[0] >> 16;
  const vtn_type *sel_type = vtn_get_value_type(b, w[1]);
  bool integer = false;
  if (sel_type->base_type == vtn_base_type_scalar) {
    const uint32_t code = nir_base_kind_type_code(glsl_get_base_kind(sel_type->type));
    const uint32_t base = nir_alu_type_base((nir_alu_type_code)code);
    integer = base == nir_type_int || base == nir_type_uint;
  }
  vtn_fail_if(b, !integer, "Selector of OpSwitch must have a type of OpTypeInt");
  const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(sel_type->type));
  const uint32_t literal_words = bits > 32 ? 2 : 1;
  // The three words left out are the opcode word, the selector and the default label. Two cases on
  // a 32-bit selector make a count of 7, leaving 4, a multiple of 2; on a 64-bit selector they
  // make 9, leaving 6, a multiple of 3.
  vtn_fail_if(b, (count - 3) % (literal_words + 1) != 0,
              "OpSwitch operands after the default must be (literal, label) pairs");

  // Keyed by block, so repeated labels share one vtn_switch_case that gathers their literals. The
  // default is visited first and heads the list, which emit_switch_chain relies on to find one.
  // The cases come from b->lin_ctx and outlive this map.
  util_hashmap *map = util_hashmap_create_pointer_keyed(b);
  vtn_fail_if(b, !map, "Out of memory");
  for (uint32_t i = 2; i < count; i += (i == 2 ? 1 : literal_words + 1)) {
    const bool is_default = i == 2;
    const uint32_t label = is_default ? w[2] : w[i + literal_words];
    vtn_block *block = vtn_label_block(b, label);
    util_hashmap_entry *e = util_hashmap_search(map, block);
    vtn_switch_case *cse;
    if (e) {
      cse = static_cast<vtn_switch_case *>(e->data);
    } else {
      cse = (vtn_switch_case *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_switch_case));
      vtn_fail_if(b, !cse || !util_hashmap_insert(map, block, cse), "Out of memory");
      cse->block = block;
      util_growarray_init(&cse->literals, b);
      block->switch_case = cse;
      nir_seq_list_push_tail(cases, &cse->case_link);
    }
    if (is_default) {
      cse->is_default = true;
    } else {
      uint64_t literal = w[i];
      if (literal_words == 2)
        literal |= (uint64_t)w[i + 1] << 32;
      vtn_fail_if(b, !util_growarray_append(&cse->literals, literal), "Out of memory");
    }
  }
  util_hashmap_destroy(map, nullptr);
}

void vtn_emit_return_value(vtn_translator *b, vtn_block *block)
{
  const uint32_t *w = block->branch;
  if ((w[0] & 0xffff) != SpvOpReturnValue)
    return;
  const vtn_type *ret_type = b->func->fn_type->return_type;
  vtn_fail_if(b, ret_type->base_type == vtn_base_type_void,
              "Return with a value from a function returning void");
  vtn_ssa_tree *value = vtn_get_ssa_value(b, w[1]);
  // The value leaves through memory: parameter 0 is loaded, cast to a pointer to the return type
  // and stored through. A function that returns a value must therefore have that pointer first in
  // its signature.
  const nir_func_param *p = &b->func->nir_func->params[0];
  nir_value *ptr = nir_builder_intrinsic_with_index(&b->nb, nir_intrinsic_load_param, 0,
                                                    p->num_components, p->bit_size);
  nir_deref_insn *deref = nir_build_deref_cast(
    &b->nb, ptr, nir_var_function_temp, vtn_type_ir_without_layout(ret_type->type), 0, 0, 0);
  vtn_store_to_deref(b, value, deref, 0);
}

void vtn_emit_function_body(vtn_translator *b, vtn_function *func,
                            vtn_instruction_handler handler)
{
  vtn_debug_flags_init_once();
  nir_func_body *impl = func->nir_func->impl;
  b->nb.impl = impl;
  nir_builder_set_cursor(&b->nb, nir_insert_after_block,
                         nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(&impl->body))));
  b->func = func;
  // The phi variables belong to one function, so the previous map is dropped and each body starts
  // with an empty one.
  if (b->phi_vars)
    util_hashmap_destroy(b->phi_vars, nullptr);
  b->phi_vars = util_hashmap_create_pointer_keyed(b);
  vtn_fail_if(b, !b->phi_vars, "Out of memory");

  if (b->stage == ZORN_SHADER_KERNEL || vtn_force_unstructured)
    emit_unstructured(b, func, handler);
  else
    vtn_emit_structured_body(b, func, handler);

  // The phi sources wait until the blocks are emitted, since a loop header can take a value from a
  // block translated after it.
  vtn_walk_instructions(b, func->first_block->label_insn, func->end_words, vtn_phi_fill_cb);
  if (impl->structured)
    nir_impl_propagate_copies(impl);
  nir_impl_cleanup_derefs(impl);
  // emit_unstructured cleared the structured flag, so its bodies skip both this repair and the
  // copy propagation and get just the deref clean-up.
  if (impl->structured)
    repair_ssa_form(impl);
  func->is_emitted = true;
}
