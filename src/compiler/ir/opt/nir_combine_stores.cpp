// Store combination: partial store_deref writes of one vector location inside a block merge
// into one store of a vector built from the stored components, placed where the last of them
// stood; earlier stores whose components are all overwritten go.
//
// A combination is written out (retired) before anything that may read the location or make
// it visible: aliasing loads, copies and atomics, releasing barriers, calls, vertex emission,
// and terminate or demote, after which the invocation's writes no longer happen.
#include <vector>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

struct nir_store_combination {
   uint32_t mask; // one bit per vector component
   nir_deref_insn *dst;
   nir_intrinsic_insn *latest;
   nir_intrinsic_insn *stores[16];
};

struct combine_state {
   uint32_t modes;
   std::vector<nir_store_combination *> pending; // newest last
   std::vector<nir_store_combination *> free_list;
   std::vector<nir_store_combination *> all;
   nir_build_ctx b;
   bool progress;
};


// A store of one element of the vector (through an array deref), not of the vector itself.
bool is_element_store(const nir_intrinsic_insn *store)
{
   return !glsl_type_is_numeric_vector(nir_value_deref(store->src[0].value)->type);
}

void drop_supplier(nir_intrinsic_insn *store)
{
   nir_instr_remove_and_free(&store->insn);
}

} // namespace

void nir_combined_store_emit(combine_state *s, nir_store_combination *c)
{
   nir_intrinsic_insn *latest = c->latest;
   if ((nir_intrinsic_write_mask(latest) & c->mask) == c->mask)
      return;
   nir_build_ctx *b = &s->b;
   nir_builder_set_cursor(b, nir_insert_before_instr, &latest->insn);
   const unsigned n = c->dst->type->vector_elements;
   const unsigned bits = latest->src[1].value->bit_size;
   nir_scalar_pick picks[16];
   for (unsigned i = 0; i < n; i++) {
      if (!(c->mask >> i & 1)) {
         nir_undef_insn *u = nir_undef_alloc(b->shader, 1, bits);
         nir_builder_emit_at_impl_top(b, &u->insn);
         picks[i] = {&u->def, 0};
         continue;
      }
      nir_intrinsic_insn *st = c->stores[i];
      picks[i] = {st->src[1].value, is_element_store(st) ? 0u : i};
      if (--st->insn.pass_flags == 0 && st != latest)
         drop_supplier(st);
   }
   nir_value *vec = nir_builder_vec_from_scalars(b, picks, n);
   if (is_element_store(latest)) {
      nir_operand_unlink_use(&latest->src[0]);
      latest->src[0].value = &c->dst->def;
      nir_operand_link_use(&latest->src[0]);
   }
   latest->num_components = (uint8_t)n;
   nir_intrinsic_set_write_mask(latest, c->mask);
   nir_operand_unlink_use(&latest->src[1]);
   latest->src[1].value = vec;
   nir_operand_link_use(&latest->src[1]);
   s->progress = true;
}

namespace {

void retire_at(combine_state *s, size_t k)
{
   nir_store_combination *c = s->pending[k];
   nir_combined_store_emit(s, c);
   c->mask = 0;
   s->free_list.push_back(c);
   s->pending.erase(s->pending.begin() + (long)k);
}

template <typename P>
void retire_if(combine_state *s, P pred)
{
   for (size_t k = s->pending.size(); k-- > 0;)
      if (pred(s->pending[k]))
         retire_at(s, k);
}

void retire_modes(combine_state *s, uint32_t modes)
{
   if (!(s->modes & modes))
      return;
   retire_if(s, [modes](nir_store_combination *c) { return (c->dst->modes & modes) != 0; });
}

void retire_aliases(combine_state *s, nir_deref_insn *d)
{
   if (!d) {
      retire_if(s, [](nir_store_combination *) { return true; });
      return;
   }
   if (!(d->modes & s->modes))
      return;
   retire_if(s, [d](nir_store_combination *c) {
      return (nir_deref_compare_chains(c->dst, d) & nir_derefs_may_alias_bit) != 0;
   });
}

nir_store_combination *combination_for(combine_state *s, nir_deref_insn *target)
{
   for (size_t k = s->pending.size(); k-- > 0;)
      if (nir_deref_compare_chains(s->pending[k]->dst, target) & nir_derefs_equal_bit)
         return s->pending[k];
   nir_store_combination *c;
   if (!s->free_list.empty()) {
      c = s->free_list.back();
      s->free_list.pop_back();
   } else {
      c = new nir_store_combination;
      s->all.push_back(c);
   }
   *c = {};
   c->dst = target;
   s->pending.push_back(c);
   return c;
}

unsigned popcount(uint32_t m)
{
   return (unsigned)__builtin_popcount(m);
}

void visit_store(combine_state *s, nir_intrinsic_insn *store)
{
   nir_deref_insn *d = nir_value_deref(store->src[0].value);
   if (!d) {
      retire_aliases(s, nullptr);
      return;
   }
   if (nir_intrinsic_access(store) & ACCESS_VOLATILE) {
      retire_aliases(s, d);
      return;
   }
   if (!(d->modes & s->modes))
      return;
   nir_deref_insn *target = nullptr;
   uint32_t new_bits = 0;
   if (glsl_type_is_numeric_vector(d->type)) {
      target = d;
      new_bits = nir_intrinsic_write_mask(store);
   } else if (d->deref_type == nir_deref_type_array) {
      nir_deref_insn *parent = nir_deref_parent(d);
      uint64_t index;
      if (parent && glsl_type_is_numeric_vector(parent->type) &&
          nir_value_const_u64(d->arr.index.value, &index)) {
         if (index >= parent->type->vector_elements) {
            nir_instr_remove_and_free(&store->insn);
            s->progress = true;
            return;
         }
         target = parent;
         new_bits = 1u << index;
      }
   }
   if (!target) {
      retire_aliases(s, d);
      return;
   }
   nir_store_combination *c = combination_for(s, target);
   store->insn.pass_flags = (uint8_t)popcount(new_bits);
   c->latest = store;
   c->mask |= new_bits;
   for (unsigned i = 0; i < 16; i++) {
      if (!(new_bits >> i & 1))
         continue;
      if (nir_intrinsic_insn *old = c->stores[i]) {
         if (--old->insn.pass_flags == 0)
            drop_supplier(old);
         else
            nir_intrinsic_set_write_mask(old, nir_intrinsic_write_mask(old) & ~(1u << i));
         s->progress = true;
      }
      c->stores[i] = store;
   }
}

void visit_intrinsic(combine_state *s, nir_intrinsic_insn *in)
{
   switch (in->intrinsic) {
   case nir_intrinsic_barrier:
      if (nir_intrinsic_memory_semantics(in) & (NIR_MEMORY_RELEASE | NIR_MEMORY_MAKE_AVAILABLE))
         retire_modes(s, nir_intrinsic_memory_modes(in));
      return;
   case nir_intrinsic_copy_deref:
   case nir_intrinsic_memcpy_deref:
      retire_aliases(s, nir_value_deref(in->src[0].value));
      retire_aliases(s, nir_value_deref(in->src[1].value));
      return;
   case nir_intrinsic_deref_atomic:
   case nir_intrinsic_deref_atomic_swap:
   case nir_intrinsic_load_deref: retire_aliases(s, nir_value_deref(in->src[0].value)); return;
   case nir_intrinsic_load_deref_block_korva:
   case nir_intrinsic_store_deref_block_korva: {
      nir_deref_insn *d = nir_value_deref(in->src[0].value);
      retire_aliases(s, d ? nir_deref_chain_root(d) : nullptr);
      return;
   }
   case nir_intrinsic_emit_vertex:
   case nir_intrinsic_emit_vertex_with_counter: retire_modes(s, nir_var_shader_out); return;
   case nir_intrinsic_execute_callable:
   case nir_intrinsic_rt_execute_callable:
   case nir_intrinsic_rt_trace_ray:
   case nir_intrinsic_trace_ray: {
      const unsigned last = nir_intrinsic_table[in->intrinsic].num_srcs - 1;
      retire_aliases(s, nir_value_deref(in->src[last].value));
      return;
   }
   case nir_intrinsic_ignore_ray_intersection:
   case nir_intrinsic_terminate_ray:
      retire_modes(s, nir_var_mem_global | nir_var_mem_ssbo | nir_var_shader_call_data);
      return;
   case nir_intrinsic_report_ray_intersection:
      retire_modes(s, nir_var_mem_global | nir_var_mem_ssbo | nir_var_shader_call_data |
                         nir_var_ray_hit_attrib);
      return;
   case nir_intrinsic_store_deref: visit_store(s, in); return;
   default:
      if (nir_intrinsic_ends_invocation_writes(in->intrinsic))
         retire_modes(s, ~nir_var_invocation_private);
      return;
   }
}

} // namespace

bool nir_pass_combine_stores(nir_shader_ir *shader, uint32_t modes)
{
   combine_state s;
   s.modes = modes;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      s.b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      s.progress = false;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
         nir_insn *next;
         for (nir_insn *i = nir_block_first_insn(block); i; i = next) {
            next = nir_insn_next(i);
            if (i->kind == nir_insn_call || i->kind == nir_insn_cmat_call)
               retire_modes(&s, nir_var_call_clobbered);
            else if (i->kind == nir_insn_intrinsic)
               visit_intrinsic(&s, nir_insn_as_intrinsic(i));
         }
         retire_modes(&s, s.modes);
      }
      progress |= nir_impl_settle_metadata(s.progress, impl, nir_md_cfg_kept);
   }
   for (nir_store_combination *c : s.all)
      delete c;
   return progress;
}
