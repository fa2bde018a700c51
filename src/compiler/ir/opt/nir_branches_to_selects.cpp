// Flattening small ifs into selects: an if whose branches are single blocks of cheap,
// side-effect-free instructions runs both branches unconditionally before it, and the phis after
// it become bcsel on its condition. An if that is all of an outer if's then branch (both with
// empty else branches) becomes one if on both conditions. Discards, demotes and ballots moved out
// of a branch are made conditional on its condition.
#include <vector>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/analysis/nir_loop_analysis.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

// A limit of exactly this value switches nir_select_block_is_simple to permissive_insn, with no
// cost counted.
constexpr uint32_t SELECT_PERMISSIVE = 0xffffffffu;

// Applies the if's own flatten hint on top of the pass options, on a copy, so one if's hint does
// not reach the next.
nir_select_options effective_options(const nir_if_node *nif, const nir_select_options *opts)
{
   nir_select_options o = *opts;
   if (nif->control == nir_selection_control_flatten) {
      // One below the permissive value: practically any cost passes, yet instructions still go
      // through the ordinary checks by kind. discard_ok keeps the caller's setting.
      o.limit = SELECT_PERMISSIVE - 1;
      o.indirect_load_ok = true;
      o.expensive_alu_ok = true;
   } else if (nif->control == nir_selection_control_dont_flatten) {
      // A limit of 0 does not rule out flattening: empty branches, constants and moves that feed
      // only the following phis still pass.
      o.limit = 0;
      o.indirect_load_ok = false;
   }
   return o;
}

bool is_discard(uint32_t id)
{
   return id == nir_intrinsic_demote || id == nir_intrinsic_demote_if ||
          id == nir_intrinsic_terminate || id == nir_intrinsic_terminate_if;
}

// Every use is a phi of the block's successor.
bool uses_only_successor_phis(const nir_alu_insn *alu)
{
   // Assumes the block falls through to a single successor. A result without uses passes as well.
   const nir_bblock *succ = alu->insn.block->successors[0];
   for (const nir_use_ring *u = alu->def.uses.next; u != &alu->def.uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         return false;
      const nir_insn *user = nir_operand_parent_insn(op);
      if (user->kind != nir_insn_phi || user->block != succ)
         return false;
   }
   return true;
}

// Judges one ALU instruction and adds its price to *cost; the caller compares the sum with the
// limit. A limit of 0 rejects everything but moves, sign operations and vector constructors read
// only by phis of the successor.
bool alu_is_simple(const nir_alu_insn *alu, uint32_t *cost, const nir_select_options &o)
{
   switch (alu->op) {
   case nir_op_fabs: case nir_op_fneg: case nir_op_iabs: case nir_op_ineg: case nir_op_mov:
   case nir_op_vec2: case nir_op_vec3: case nir_op_vec4: case nir_op_vec5: case nir_op_vec8:
   case nir_op_vec16:
      // These are free. At limit 0 they pass only when their sole readers are the phis that will
      // become selects.
      return o.limit != 0 || uses_only_successor_phis(alu);
   case nir_op_fsat: return o.limit != 0;
   case nir_op_fcos: case nir_op_fdiv: case nir_op_fexp2: case nir_op_flog2: case nir_op_fmod:
   case nir_op_fpow: case nir_op_frcp: case nir_op_frem: case nir_op_frsq: case nir_op_fsin:
   case nir_op_idiv: case nir_op_irem: case nir_op_udiv:
      // Costly operations need explicit permission besides room in the limit, though each adds
      // just 1 like an ordinary one.
      if (o.limit == 0 || !o.expensive_alu_ok)
         return false;
      *cost += 1;
      return true;
   case nir_op_fmul:
   case nir_op_fmulz:
      if (o.limit == 0)
         return false;
      *cost += nir_select_uses_feed_fadd(alu) ? 0 : 1;
      return true;
   default:
      if (o.limit == 0)
         return false;
      *cost += 1;
      return true;
   }
}

// The operand holding a load's offset, or -1 for the loads the check does not know.
int load_offset_operand(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_load_constant:
   case nir_intrinsic_load_global_constant:
   case nir_intrinsic_load_input: return 0;
   case nir_intrinsic_load_input_vertex:
   case nir_intrinsic_load_interpolated_input:
   case nir_intrinsic_load_per_vertex_input:
   case nir_intrinsic_load_ssbo:
   case nir_intrinsic_load_ubo:
   case nir_intrinsic_load_ubo_vec4: return 1;
   default: return -1;
   }
}

// Intrinsics that read only invocation state or uniform data: free where any cost is allowed.
bool is_cheap_intrinsic(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_ballot: case nir_intrinsic_ballot_relaxed: case nir_intrinsic_ddx:
   case nir_intrinsic_ddx_coarse: case nir_intrinsic_ddx_fine: case nir_intrinsic_ddy:
   case nir_intrinsic_ddy_coarse: case nir_intrinsic_ddy_fine:
   case nir_intrinsic_is_helper_invocation: case nir_intrinsic_is_sparse_texels_resident:
   case nir_intrinsic_load_base_instance: case nir_intrinsic_load_draw_id:
   case nir_intrinsic_load_first_vertex: case nir_intrinsic_load_frag_coord:
   case nir_intrinsic_load_frag_coord_w: case nir_intrinsic_load_frag_coord_w_rcp:
   case nir_intrinsic_load_frag_coord_xy: case nir_intrinsic_load_frag_coord_z:
   case nir_intrinsic_load_frag_shading_rate: case nir_intrinsic_load_front_face:
   case nir_intrinsic_load_helper_invocation: case nir_intrinsic_load_instance_id:
   case nir_intrinsic_load_layer_id: case nir_intrinsic_load_local_invocation_id:
   case nir_intrinsic_load_local_invocation_index: case nir_intrinsic_load_num_subgroups:
   case nir_intrinsic_load_num_workgroups: case nir_intrinsic_load_pixel_coord:
   case nir_intrinsic_load_preamble: case nir_intrinsic_load_push_data_korva:
   case nir_intrinsic_load_sample_id: case nir_intrinsic_load_sample_mask_in:
   case nir_intrinsic_load_sample_pos: case nir_intrinsic_load_sample_pos_or_center:
   case nir_intrinsic_load_subgroup_id: case nir_intrinsic_load_subgroup_invocation:
   case nir_intrinsic_load_uniform: case nir_intrinsic_load_vertex_id_zero_base:
   case nir_intrinsic_load_view_index: case nir_intrinsic_load_workgroup_id:
   case nir_intrinsic_quad_broadcast: case nir_intrinsic_quad_swap_diagonal:
   case nir_intrinsic_quad_swap_horizontal: case nir_intrinsic_quad_swap_vertical:
   case nir_intrinsic_read_invocation: case nir_intrinsic_sparse_residency_code_and: return true;
   default: return false;
   }
}

// Decides by kind of intrinsic and adds no cost. Discards depend on discard_ok alone, and loads
// can pass even at limit 0.
bool intrinsic_is_simple(nir_intrinsic_insn *in, const nir_select_options &o)
{
   if (is_discard(in->intrinsic))
      return o.discard_ok;
   if (in->intrinsic == nir_intrinsic_load_deref) {
      nir_deref_insn *d = nir_insn_as_deref(nir_value_producer(in->src[0].value));
      // The modes must equal one of these exactly; a deref that may point into several of them is
      // refused.
      if (d->modes != nir_var_uniform && d->modes != nir_var_shader_in && d->modes != nir_var_image)
         return false;
      return o.indirect_load_ok || !nir_deref_has_indirect(d);
   }
   const int offset = load_offset_operand(in->intrinsic);
   if (offset >= 0) {
      const bool constant_offset = nir_value_producer(in->src[offset].value)->kind == nir_insn_load_const;
      // The load will also run when its branch would not have been taken, so a constant offset is
      // not enough: it must be safe to execute speculatively.
      return (o.indirect_load_ok || constant_offset) && nir_instr_speculation_safe(&in->insn);
   }
   return o.limit != 0 && is_cheap_intrinsic(in->intrinsic);
}

// The test for the permissive limit: price is ignored, but calls, jumps and intrinsics that may
// not be reordered still block the change. Discards are let through here regardless of discard_ok.
bool permissive_insn(nir_insn *insn)
{
   switch (insn->kind) {
   case nir_insn_call:
   case nir_insn_jump: return false;
   case nir_insn_intrinsic: {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      return is_discard(in->intrinsic) || nir_intrinsic_may_reorder(in);
   }
   default: return true;
   }
}

bool block_ends_in_return(const nir_bblock *block)
{
   const nir_insn *last = nir_block_last_insn(block);
   if (!last || last->kind != nir_insn_jump)
      return false;
   const uint32_t t = nir_insn_as_jump(last)->type;
   return t == nir_jump_return || t == nir_jump_halt;
}

// Returns the block when it is the list's single node, and null for an empty list or one that
// holds an if or a loop.
nir_bblock *only_block(nir_seq_list *list)
{
   nir_seq_link *first = nir_seq_list_first(list);
   if (!first || first != nir_seq_list_last(list) || nir_cf_from_link(first)->kind != nir_cf_block)
      return nullptr;
   return nir_cf_as_block(nir_cf_from_link(first));
}

// Whether a list holds exactly n nodes, without counting a longer list to its end.
bool holds_nodes(const nir_seq_list *list, unsigned n)
{
   // For n = 3, a list of two ends with n at 1 and a list of four stops with l on the fourth node;
   // both fail the final test.
   const nir_seq_link *l = nir_seq_list_first(list);
   for (; l && n; l = nir_seq_link_next(l))
      n--;
   return !l && !n;
}

// Relies on an if or loop always having a block as its neighbour on either side.
nir_bblock *block_before(nir_cf_item *node)
{
   return nir_cf_as_block(nir_cf_from_link(node->link.prev));
}
nir_bblock *block_after(nir_cf_item *node)
{
   return nir_cf_as_block(nir_cf_from_link(node->link.next));
}

// The source of a phi that comes from the block.
nir_phi_source *phi_source_from(nir_phi_insn *phi, const nir_bblock *pred)
{
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_phi_source>(l)->pred == pred)
         return nir_link_owner<nir_phi_source>(l);
   return nullptr;
}

void predicate_block(nir_bblock *block, nir_value *condition)
{
   nir_insn *next;
   for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
      // Read ahead, because predication may free the instruction and put a conditional one in its
      // place.
      next = nir_insn_next(insn);
      nir_select_predicate_intrinsic(insn, condition, false);
   }
}

// if (a) { pre; if (b) { ... } } with empty else branches: pre; if (a && b) { ... }.
bool collapse_into_parent(nir_if_node *inner, const nir_select_options *opts)
{
   nir_cf_item *parent = inner->cf.parent;
   if (!parent || parent->kind != nir_cf_if)
      return false;
   nir_if_node *outer = nir_cf_as_if(parent);
   nir_bblock *inner_else = only_block(&inner->else_list);
   nir_bblock *inner_then = only_block(&inner->then_list);
   nir_bblock *outer_else = only_block(&outer->else_list);
   // The outer then branch must be exactly a block, the inner if and a block, and both else blocks
   // must be empty. An inner then branch that is one empty block is turned down; one with several
   // nodes is accepted.
   if (!inner_else || nir_block_first_insn(inner_else) ||
       (inner_then && !nir_block_first_insn(inner_then)) || !outer_else ||
       nir_block_first_insn(outer_else) || !holds_nodes(&outer->then_list, 3))
      return false;
   nir_bblock *pre = block_before(&inner->cf);
   nir_bblock *after = block_after(&inner->cf);
   if (&pre->cf != nir_cf_from_link(nir_seq_list_first(&outer->then_list)))
      return false;
   // Only phis may follow the inner if, since other code there ran under the outer condition
   // alone.
   for (nir_insn *i = nir_block_first_insn(after); i; i = nir_insn_next(i))
      if (i->kind != nir_insn_phi)
         return false;
   // Every phi after the outer if that reads a phi of A must take, from the empty outer else,
   // what that phi takes from the empty inner else; those sources then read the phi of A.
   struct redirect {
      nir_phi_source *src;
      nir_value *value;
   };
   std::vector<redirect> redirects;
   nir_bblock *outer_after = block_after(&outer->cf);
   for (nir_insn *i = nir_block_first_insn(after); i; i = nir_insn_next(i)) {
      nir_phi_insn *p = nir_insn_as_phi(i);
      nir_phi_source *from_inner_else = phi_source_from(p, inner_else);
      for (nir_use_ring *u = p->def.uses.next; u != &p->def.uses; u = u->next) {
         nir_operand *op = nir_operand_from_use(u);
         if (nir_operand_is_if_condition(op))
            return false;
         nir_insn *user = nir_operand_parent_insn(op);
         if (user->kind != nir_insn_phi || user->block != outer_after)
            return false;
         nir_phi_source *q_else = phi_source_from(nir_insn_as_phi(user), outer_else);
         // When the outer condition is false, the joined if takes the inner else path, so both
         // else sources must agree. With p = phi(x, y), q = phi(p, y) is accepted and q = phi(p,
         // z) is not.
         if (!q_else || !from_inner_else || q_else->src.value != from_inner_else->src.value)
            return false;
         redirects.push_back({q_else, &p->def});
      }
   }
   const nir_select_options o = effective_options(outer, opts);
   uint32_t cost = 0;
   // This block will run whatever the outer condition is, so it must pass the same test as a
   // flattened branch. It is the last check; nothing has been changed up to here.
   if (!nir_select_block_is_simple(pre, &cost, &o) || cost > o.limit)
      return false;
   // p will stand before the outer if and already holds the right value on both paths, so q =
   // phi(p, y) becomes phi(p, p).
   for (const redirect &r : redirects) {
      nir_operand_unlink_use(&r.src->src);
      r.src->src.value = r.value;
      nir_operand_link_use(&r.src->src);
   }
   // Discards and ballots in this block were guarded by the outer if and need its condition once
   // they leave it.
   predicate_block(pre, outer->condition.value);
   nir_build_ctx b = nir_builder_at(nir_cf_node_owner_impl(&inner->cf), nir_insert_after_block, pre);
   // Built at the end of pre, where both conditions are available and which still precedes the
   // inner if.
   nir_value *both = nir_builder_alu_2src(&b, nir_op_iand, inner->condition.value,
                                          outer->condition.value);
   nir_operand_unlink_use(&inner->condition);
   inner->condition.value = both;
   nir_operand_link_use(&inner->condition);
   nir_cf_fragment frag;
   // Lifts the whole then branch, inner if included, to just before the outer if. The outer if
   // stays behind with nothing left in its then branch.
   nir_cf_fragment_extract(&frag, nir_insert_before_block, pre, nir_insert_after_block, after);
   nir_cf_fragment_insert(&frag, nir_insert_after_block, block_before(&outer->cf));
   return true;
}

// Replaces an if by straight code: checks both branches, moves their instructions up, turns the
// phis into selects and deletes the empty if. Returns false with nothing changed when a check
// fails.
bool flatten(nir_if_node *nif, const nir_select_options *opts)
{
   nir_bblock *then_block = only_block(&nif->then_list);
   nir_bblock *else_block = only_block(&nif->else_list);
   if (!then_block || !else_block)
      return false;
   const nir_select_options o = effective_options(nif, opts);
   uint32_t cost = 0;
   // Both branches add to one cost, since both will run: 3 in one and 2 in the other need a limit
   // of at least 5. Jumps fail this test, so both blocks are known to reach `after`.
   if (!nir_select_block_is_simple(then_block, &cost, &o) ||
       !nir_select_block_is_simple(else_block, &cost, &o) || cost > o.limit)
      return false;
   nir_bblock *before = block_before(&nif->cf);
   nir_bblock *after = block_after(&nif->cf);
   nir_value *condition = nif->condition.value;
   for (nir_bblock *branch : {then_block, else_block}) {
      nir_insn *next;
      for (nir_insn *insn = nir_block_first_insn(branch); insn; insn = next) {
         next = nir_insn_next(insn);
         // Moved before being predicated, because the added condition code is inserted next to the
         // instruction and belongs in its final block. Else instructions get the inverted
         // condition.
         nir_instr_move_to_cursor(nir_insert_after_block, before, insn);
         nir_select_predicate_intrinsic(insn, condition, branch == else_block);
      }
   }
   nir_func_body *impl = nir_cf_node_owner_impl(&nif->cf);
   nir_insn *next;
   // The phis must be replaced while the branch blocks still exist, as their sources are found by
   // predecessor. The walk ends at the first instruction that is not a phi.
   for (nir_insn *insn = nir_block_first_insn(after); insn && insn->kind == nir_insn_phi; insn = next) {
      next = nir_insn_next(insn);
      nir_phi_insn *phi = nir_insn_as_phi(insn);
      nir_alu_insn *sel = nir_alu_alloc(impl->function->shader, nir_op_bcsel);
      // Select order is condition, then value, else value. Each phi must have a source from either
      // branch, because the lookup result is used unchecked.
      nir_value *srcs[3] = {condition, phi_source_from(phi, then_block)->src.value,
                            phi_source_from(phi, else_block)->src.value};
      for (unsigned i = 0; i < 3; i++) {
         sel->src[i].src.value = srcs[i];
         for (unsigned c = 0; c < 16; c++)
            sel->src[i].swizzle[c] = i == 0 ? 0 : (uint8_t)c;
      }
      nir_value_setup(&sel->insn, &sel->def, phi->def.num_components, phi->def.bit_size);
      // Selects stand in front of the remaining phis only while this loop runs; by its end no phi
      // is left in the block.
      nir_instr_place_at_cursor(nir_insert_before_instr, insn, &sel->insn);
      // Readers move to the select before the phi is detached and freed, so none is left pointing
      // at freed storage.
      nir_value_move_all_uses(&phi->def, &sel->def);
      nir_instr_detach(insn);
      nir_instr_free_storage(insn);
   }
   nir_cf_fragment frag;
   // The range between the two neighbouring blocks is the if itself, by now without instructions
   // in its branches.
   nir_cf_fragment_extract(&frag, nir_insert_after_block, before, nir_insert_before_block, after);
   nir_cf_fragment_delete(&frag);
   return true;
}

} // namespace

bool nir_select_uses_feed_fadd(const nir_alu_insn *alu)
{
   return nir_value_feeds_only_fadd(const_cast<nir_value *>(&alu->def));
}

// Adds to *cost without resetting it or comparing it with the limit, so callers can sum several
// blocks and must test the total themselves. On false the cost may be only partly added.
bool nir_select_block_is_simple(nir_bblock *block, uint32_t *cost, const nir_select_options *o)
{
   for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
      if (o->limit == SELECT_PERMISSIVE) {
         if (!permissive_insn(insn))
            return false;
         continue;
      }
      switch (insn->kind) {
      case nir_insn_deref:
      case nir_insn_load_const:
      case nir_insn_undef: break;
      case nir_insn_alu:
         if (!alu_is_simple(nir_insn_as_alu(insn), cost, *o))
            return false;
         break;
      case nir_insn_intrinsic:
         if (!intrinsic_is_simple(nir_insn_as_intrinsic(insn), *o))
            return false;
         break;
      default: return false;
      }
   }
   return true;
}

// Makes an intrinsic act only where the condition holds, or where it does not when invert is set.
// Kinds not handled below are left alone. A plain discard is freed, so the caller must not use
// insn afterwards.
void nir_select_predicate_intrinsic(nir_insn *insn, nir_value *condition, bool invert)
{
   if (insn->kind != nir_insn_intrinsic)
      return;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   nir_func_body *impl = nir_cf_node_owner_impl(&insn->block->cf);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
   switch (in->intrinsic) {
   case nir_intrinsic_terminate_if:
   case nir_intrinsic_demote_if:
   case nir_intrinsic_ballot: {
      nir_value *src = in->src[0].value;
      // The condition is brought to the operand's bit size first, because iand needs operands of
      // equal width.
      nir_value *c = nir_builder_type_conversion(&b, condition, nir_type_bool,
                                                 (nir_alu_type_code)(nir_type_bool | src->bit_size), 0);
      if (invert)
         c = nir_builder_alu_1src(&b, nir_op_inot, c);
      // A ballot source, for instance, becomes false for invocations that would not have entered
      // the branch.
      nir_value *both = nir_builder_alu_2src(&b, nir_op_iand, src, c);
      // The operand has to leave the old value's ring before its value changes, and then join the
      // new one's.
      nir_operand_unlink_use(&in->src[0]);
      in->src[0].value = both;
      nir_operand_link_use(&in->src[0]);
      break;
   }
   case nir_intrinsic_terminate:
   case nir_intrinsic_demote: {
      nir_value *c = invert ? nir_builder_alu_1src(&b, nir_op_inot, condition) : condition;
      // The unconditional form has no operand to combine with, so a conditional one is placed
      // before it and the original removed.
      nir_intrinsic_insn *cond = nir_intrinsic_alloc(
         b.shader, in->intrinsic == nir_intrinsic_terminate ? nir_intrinsic_terminate_if
                                                            : nir_intrinsic_demote_if);
      cond->src[0].value = c;
      nir_builder_emit_instr(&b, &cond->insn);
      nir_instr_detach(insn);
      nir_instr_free_storage(insn);
      break;
   }
   default: break;
   }
}

bool nir_pass_branches_to_selects(nir_shader_ir *shader, const nir_select_options *options)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool impl_progress = false;
      nir_bblock *next;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = next) {
         // The next block is fetched before the edits below, which can delete the if and rearrange
         // the blocks around it.
         next = nir_block_walk_next(block);
         nir_seq_link *prev = nir_seq_link_prev(&block->cf.link);
         // Each if is found from the block after it. That block comes later in source order than
         // everything inside the if, so inner ifs are tried first and may leave the outer branches
         // simple enough.
         if (!prev || nir_cf_from_link(prev)->kind != nir_cf_if)
            continue;
         nir_if_node *nif = nir_cf_as_if(nir_cf_from_link(prev));
         // Both changes put code behind the end of the block before the if, which must not happen
         // when that block ends in a return or halt.
         if (block_ends_in_return(block_before(&nif->cf)))
            continue;
         // Joining with the parent is tried first; when it succeeds, flatten is not called for
         // this if in the same step.
         if (collapse_into_parent(nif, options) || flatten(nif, options))
            impl_progress = true;
      }
      // Both changes alter the control flow, so after progress no metadata is declared kept.
      progress |= nir_impl_settle_metadata(impl_progress, impl, nir_md_none);
   }
   return progress;
}
