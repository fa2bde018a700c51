// Phi scalarisation: vector phis become narrower phis, one per piece of the width a callback
// chooses, gathered into one vector after the block's phis, so that the scalar passes see
// each component of a value flowing around a loop or through an if.
#include <algorithm>
#include <vector>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"

namespace {

// Splits a vector phi by cutting each source into pieces in its predecessor block, joining
// matching pieces with narrower phis, and rebuilding the vector behind the block's phis. The pass
// visits the blocks of each function body; nir_block_split_phis lists a block's phis and split_phi
// asks the callback for a width for each. Without a callback, nir_phi_should_scalarize decides
// from what produces the sources. The nir_phi_split_state carries the builder, whose cursor moves
// between predecessors and the phi's own block.
nir_variable *root_variable(nir_deref_insn *d)
{
   while (d && d->deref_type != nir_deref_type_var)
      d = nir_deref_parent(d);
   return d ? d->var : nullptr;
}

// Loads taken as a sign that splitting the phi pays off. A load through a deref counts only if its
// chain leads to a variable that is not a shader or function temporary; a chain without a variable
// does not count.
bool is_scalarisable_load(const nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_interp_deref_at_centroid:
   case nir_intrinsic_interp_deref_at_offset:
   case nir_intrinsic_interp_deref_at_sample:
   case nir_intrinsic_interp_deref_at_vertex:
   case nir_intrinsic_load_per_primitive_input:
   case nir_intrinsic_load_ubo:
   case nir_intrinsic_load_global_constant:
   case nir_intrinsic_load_input:
   case nir_intrinsic_load_global:
   case nir_intrinsic_load_ssbo:
   case nir_intrinsic_load_uniform: return true;
   case nir_intrinsic_load_deref: {
      nir_variable *var = root_variable(nir_value_deref(in->src[0].value));
      return var && !(nir_var_mode(&var->data) & (nir_var_shader_temp | nir_var_function_temp));
   }
   default: return false;
   }
}

// Null for an empty block as well as for one whose last instruction is not a jump.
nir_jump_insn *ending_jump(nir_bblock *block)
{
   nir_insn *last = nir_block_last_insn(block);
   return last && last->kind == nir_insn_jump ? nir_insn_as_jump(last) : nullptr;
}

// A source arriving over a loop's back edge: its block ends in a continue, or is the last
// block of a loop body without ending in a jump.
bool over_back_edge(nir_bblock *pred)
{
   // A jump settles the question: only a continue goes back to the loop's start, while a break or
   // return leaves the body.
   if (nir_jump_insn *j = ending_jump(pred))
      return j->type == nir_jump_continue;
   nir_cf_item *parent = pred->cf.parent;
   return parent && parent->kind == nir_cf_loop &&
          nir_seq_link_next(&pred->cf.link) == nullptr &&
          nir_seq_list_last(&nir_cf_as_loop(parent)->body) == &pred->cf.link;
}

// The builder placed at the end of a predecessor (before the jump that ends it).
void place_at_end(nir_build_ctx *b, nir_bblock *pred)
{
   // Nothing may follow the jump that ends a block, so the piece goes in front of it.
   if (nir_jump_insn *j = ending_jump(pred))
      nir_builder_set_cursor(b, nir_insert_before_instr, &j->insn);
   else
      nir_builder_set_cursor(b, nir_insert_after_block, pred);
}

// Components offset .. offset + k - 1 of a phi source, built at the end of its predecessor.
nir_value *source_piece(nir_build_ctx *b, nir_bblock *pred, nir_value *v, unsigned offset,
                        unsigned k)
{
   // An undefined source needs no extraction: a new undefined value of the piece's width goes to
   // the top of the function, where it is available to every predecessor.
   if (nir_value_producer(v)->kind == nir_insn_undef) {
      nir_undef_insn *u = nir_undef_alloc(b->shader, k, v->bit_size);
      nir_builder_emit_at_impl_top(b, &u->insn);
      return &u->def;
   }
   if (offset == 0 && v->num_components == k)
      return v;
   place_at_end(b, pred);
   nir_alu_operand src = {};
   src.src.value = v;
   for (unsigned c = 0; c < 16; c++)
      src.swizzle[c] = (uint8_t)(offset + (c < k ? c : 0));
   return nir_builder_operand_value(b, &src, k);
}

// With a vec3 and width 2, offsets 0 and 2 give one phi of two components and one of a single
// component. Each new phi gets a source for every predecessor of the old one.
bool split_phi(nir_phi_insn *phi, nir_phi_split_state *state)
{
   const unsigned n = phi->def.num_components;
   if (n == 1)
      return false;
   const unsigned w = state->callback(phi, state->data);
   // A width of 0 means keep the phi; a width of n or more would only copy it.
   if (w == 0 || w >= n)
      return false;
   nir_build_ctx *b = &state->b;
   nir_scalar_pick picks[16];
   unsigned count = 0;
   for (unsigned offset = 0; offset < n; offset += w) {
      const unsigned k = std::min(w, n - offset);
      nir_phi_insn *piece = nir_phi_alloc(b->shader);
      nir_value_setup(&piece->insn, &piece->def, k, phi->def.bit_size);
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
         nir_phi_push_src(piece, s->pred, source_piece(b, s->pred, s->src.value, offset, k));
      }
      // Placing the piece right before the old phi keeps the phis together at the start of the
      // block.
      nir_instr_place_at_cursor(nir_insert_before_instr, &phi->insn, &piece->insn);
      for (unsigned c = 0; c < k; c++)
         picks[count++] = {&piece->def, c};
   }
   nir_insn *first_other = nullptr;
   // The vec is an ordinary instruction and must come after all phis of the block, not just after
   // this one. A block that holds only phis gets it at its end.
   for (nir_insn *i = nir_block_first_insn(phi->insn.block); i; i = nir_insn_next(i))
      if (i->kind != nir_insn_phi) {
         first_other = i;
         break;
      }
   if (first_other)
      nir_builder_set_cursor(b, nir_insert_before_instr, first_other);
   else
      nir_builder_set_cursor(b, nir_insert_after_block, phi->insn.block);
   // Done after the sources are cut: if the phi feeds itself around a loop, the extraction in the
   // predecessor read the old phi, and this turns it to the rebuilt vector.
   nir_value_move_all_uses(&phi->def, nir_builder_vec_from_scalars(b, picks, n));
   nir_instr_detach(&phi->insn);
   return true;
}

} // namespace

// The default callback returns 1 (single components) as soon as one source comes from something
// that splits well, and 0 (keep the phi) otherwise. One constant source is enough, whatever the
// others are.
uint8_t nir_phi_should_scalarize(const nir_phi_insn *phi, const void *)
{
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
      const nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
      nir_insn *p = nir_value_producer(s->src.value);
      switch (p->kind) {
      case nir_insn_alu: {
         const uint32_t op = nir_insn_as_alu(p)->op;
         // An output size of 0 marks an opcode that works component by component, which can be
         // split alongside the phi.
         if (nir_alu_op_table[op].output_size == 0 || op == nir_op_mov || nir_op_is_vector_ctor(op))
            return 1;
         break;
      }
      case nir_insn_load_const: return 1;
      case nir_insn_intrinsic:
         if (is_scalarisable_load(nir_insn_as_intrinsic(p)))
            return 1;
         break;
      case nir_insn_phi:
         // A phi as a source counts only when its value arrives over a loop's back edge.
         if (over_back_edge(s->pred))
            return 1;
         break;
      default: break;
      }
   }
   return 0;
}

bool nir_block_split_phis(nir_bblock *block, nir_phi_split_state *state)
{
   // The phis are listed before any is touched, because split_phi inserts new phis and detaches
   // old ones; the new pieces are therefore not offered to the callback again.
   std::vector<nir_phi_insn *> phis;
   for (nir_insn *i = nir_block_first_insn(block); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
      phis.push_back(nir_insn_as_phi(i));
   bool progress = false;
   for (nir_phi_insn *phi : phis)
      progress |= split_phi(phi, state);
   return progress;
}

bool nir_pass_scalarize_phis(nir_shader_ir *shader, nir_phi_split_fn callback, const void *data)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_phi_split_state state;
      state.callback = callback ? callback : nir_phi_should_scalarize;
      // The data belongs to the caller's callback, so the default one gets null.
      state.data = callback ? data : nullptr;
      state.b = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
      // Splitting adds instructions, also to other blocks, but no blocks, so the walk is
      // undisturbed.
      for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
         progress |= nir_block_split_phis(b, &state);
      // Settled as changed either way: only the control-flow analyses are kept.
      nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   }
   return progress;
}
