// Vector-component deref lowering: an access to one component of a vector through an array
// deref (v[i]) becomes an access of the whole vector: a load followed by a selection of the
// component, or a store of the whole vector with a one-component write mask. A dynamic index
// becomes a balanced tree of selections (loads) or of ifs around masked stores (stores).
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"

namespace {

// These operations share a deref in src[0], the one source lower_load rewrites; the extra operand
// of an interpolation, such as its offset or sample, stays as it is.
bool is_load_access(uint32_t id)
{
   return id == nir_intrinsic_load_deref || id == nir_intrinsic_interp_deref_at_centroid ||
          id == nir_intrinsic_interp_deref_at_offset || id == nir_intrinsic_interp_deref_at_sample ||
          id == nir_intrinsic_interp_deref_at_vertex;
}

// Gives null when the chain does not reach a variable. The pass hands that result straight to its
// filter, so a filter has to cope with null.
nir_variable *root_variable(nir_deref_insn *d)
{
   while (d && d->deref_type != nir_deref_type_var)
      d = nir_value_deref(d->parent.value);
   return d ? d->var : nullptr;
}

// A constant index as an unsigned integer of its bit size.
bool const_index(nir_value *index, uint64_t *k)
{
   if (!nir_value_const_u64(index, k))
      return false;
   if (index->bit_size == 1)
      *k &= 0xff;
   return true;
}

// At the top of the body the undef dominates any place that may use it, including stores inside
// the ifs built here.
nir_value *undef_at_top(nir_build_ctx *b, unsigned n, unsigned bit_size)
{
   nir_undef_insn *u = nir_undef_alloc(b->shader, n, bit_size);
   nir_builder_emit_at_impl_top(b, &u->insn);
   return &u->def;
}

// Stores v into component c of a vector of w components. For c = 2 and w = 4 the stored value is
// (undef, undef, v, undef) with mask 0b0100, so the undefined components do not reach memory.
void masked_store(nir_build_ctx *b, nir_deref_insn *vec, nir_value *v, unsigned c, unsigned w)
{
   nir_value *u = undef_at_top(b, w, v->bit_size);
   nir_scalar_pick picks[16];
   for (unsigned d = 0; d < w; d++)
      picks[d] = d == c ? nir_scalar_pick{v, 0} : nir_scalar_pick{u, d};
   nir_value *whole = nir_builder_vec_from_scalars(b, picks, w);
   uint32_t mask = (1u << c) & nir_full_write_mask(w);
   nir_build_store_deref(b, vec, whole, mask ? mask : nir_full_write_mask(w), 0);
}

nir_value *index_constant(nir_build_ctx *b, nir_value *index, unsigned m)
{
   return nir_builder_imm_int(b, index->bit_size == 1 ? m != 0 : m, index->bit_size);
}

// Halves the range [start, end) until one component is left and stores there; the range must not
// be empty. For w = 4 and index 2, the test 2 < 2 fails, then 2 < 3 holds, which leaves component
// 2. The comparison is signed, so an index of 7 ends at component 3 and -1 at component 0.
void masked_store_tree(nir_build_ctx *b, nir_deref_insn *vec, nir_value *v, nir_value *index,
                       unsigned start, unsigned end, unsigned w)
{
   if (end == start + 1) {
      masked_store(b, vec, v, start, w);
      return;
   }
   const unsigned mid = start + (end - start) / 2;
   nir_if_node *nif =
      nir_builder_open_if(b, nir_builder_alu_2src(b, nir_op_ilt, index, index_constant(b, index, mid)));
   masked_store_tree(b, vec, v, index, start, mid, w);
   nir_builder_open_else(b, nif);
   masked_store_tree(b, vec, v, index, mid, end, w);
   nir_builder_close_if(b, nif);
}

// A one-component mov of component c (a mov even for a one-component value, so that the uses
// after it can be told from the uses before).
nir_value *component_mov(nir_build_ctx *b, nir_value *v, unsigned c)
{
   nir_alu_insn *mov = nir_alu_alloc(b->shader, nir_op_mov);
   mov->src[0].src.value = v;
   for (unsigned s = 0; s < 16; s++)
      mov->src[0].swizzle[s] = (uint8_t)c;
   nir_value_setup(&mov->insn, &mov->def, 1, v->bit_size);
   nir_builder_emit_instr(b, &mov->insn);
   return &mov->def;
}

// Widens the load in place to the whole vector and then picks the component from its result.
// Option bit 1 enables this for constant indices and bit 2 for dynamic ones.
bool lower_load(nir_build_ctx *b, nir_intrinsic_insn *in, nir_deref_insn *vec, nir_value *index,
                unsigned w, uint32_t options)
{
   uint64_t k;
   const bool constant = const_index(index, &k);
   if (!(options & (constant ? 1u : 2u)))
      return false;
   nir_operand *op = &in->src[0];
   // The operand leaves the use list of the component deref and joins that of the vector deref,
   // which keeps both lists correct.
   nir_operand_unlink_use(op);
   op->value = &vec->def;
   nir_operand_link_use(op);
   in->num_components = (uint8_t)w;
   in->def.num_components = (uint8_t)w;
   nir_builder_set_cursor(b, nir_insert_after_instr, &in->insn);
   nir_value *comp;
   if (constant) {
      // A constant index past the end, such as 5 in a vec4, reads as undef.
      comp = k >= w ? undef_at_top(b, 1, in->def.bit_size) : component_mov(b, &in->def, (unsigned)k);
   } else {
      nir_value *comps[16];
      for (unsigned c = 0; c < w; c++)
         comps[c] = component_mov(b, &in->def, c);
      comp = nir_build_select_tree(b, comps, index, 0, w);
   }
   // The undef sits at the top of the body, ahead of the load, so moving the uses that follow it
   // would not tell old uses from new ones; here the load has no use left and goes away.
   nir_insn *producer = nir_value_producer(comp);
   if (producer->kind == nir_insn_undef) {
      nir_value_move_all_uses(&in->def, comp);
      nir_instr_remove_and_free(&in->insn);
   } else {
      // The movs read the widened load themselves and must keep doing so; moving just the uses
      // after the producer of comp leaves them alone.
      nir_value_move_uses_following(&in->def, comp, producer);
   }
   return true;
}

// Option bit 4 enables constant indices and bit 8 dynamic ones. The replacement goes after the old
// store, which is freed last because v is read from it.
bool lower_store(nir_build_ctx *b, nir_intrinsic_insn *in, nir_deref_insn *vec, nir_value *index,
                 unsigned w, uint32_t options, bool *made_ifs)
{
   uint64_t k;
   const bool constant = const_index(index, &k);
   if (!(options & (constant ? 4u : 8u)))
      return false;
   nir_value *v = in->src[1].value;
   nir_builder_set_cursor(b, nir_insert_after_instr, &in->insn);
   if (constant) {
      // A constant index past the end emits no store, so the old one simply disappears.
      if (k < w)
         masked_store(b, vec, v, (unsigned)k, w);
   } else {
      masked_store_tree(b, vec, v, index, 0, w, w);
      *made_ifs = true;
   }
   nir_instr_remove_and_free(&in->insn);
   return true;
}

} // namespace

bool nir_pass_indirect_derefs_to_branches(nir_shader_ir *shader, uint32_t modes,
                                          bool (*filter)(const nir_variable *var),
                                          uint32_t options)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      bool body_progress = false, made_ifs = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (i->kind != nir_insn_intrinsic)
            return;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
         const bool load = is_load_access(in->intrinsic);
         if (!load && in->intrinsic != nir_intrinsic_store_deref)
            return;
         nir_deref_insn *d = nir_value_deref(in->src[0].value);
         // The modes a deref may have must all be among the requested ones: with modes 0b0100, a
         // deref with 0b0110 is skipped.
         if (!d || (d->modes & ~modes) || d->deref_type != nir_deref_type_array)
            return;
         nir_deref_insn *vec = nir_value_deref(d->parent.value);
         if (!vec || !glsl_type_is_numeric_vector(vec->type))
            return;
         // Without a filter, each variable qualifies.
         if (filter && !filter(root_variable(d)))
            return;
         const unsigned w = vec->type->vector_elements * (vec->type->matrix_columns ? vec->type->matrix_columns : 1);
         body_progress |= load ? lower_load(&b, in, vec, d->arr.index.value, w, options)
                               : lower_store(&b, in, vec, d->arr.index.value, w, options, &made_ifs);
      });
      // Dynamic stores add ifs and so new blocks, after which no metadata can be kept; the other
      // rewrites leave the control flow as it was.
      progress |= nir_impl_settle_metadata(body_progress, impl,
                                           made_ifs ? nir_md_none : nir_md_cfg_kept);
   }
   return progress;
}
