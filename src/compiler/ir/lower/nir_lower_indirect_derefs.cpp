// Indirect-deref lowering: a load, store or interpolation through a deref path that indexes an
// array with a run-time index becomes a balanced tree of ifs over the index, each leaf doing
// the same access with a constant index; loaded values are merged by phis. An index beyond
// either end of the array selects the nearest element.
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/lower/nir_io_passes.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

struct indirect_access {
   nir_intrinsic_insn *insn;
   nir_value *stored; // store_deref: the value written
};

bool is_lowered_access(uint32_t id)
{
   switch (id) {
   case nir_intrinsic_load_deref:
   case nir_intrinsic_store_deref:
   case nir_intrinsic_interp_deref_at_centroid:
   case nir_intrinsic_interp_deref_at_offset:
   case nir_intrinsic_interp_deref_at_sample:
   case nir_intrinsic_interp_deref_at_vertex: return true;
   default: return false;
   }
}

bool is_constant(const nir_value *v)
{
   return nir_value_producer(v)->kind == nir_insn_load_const;
}

nir_value *rebuild_path(nir_build_ctx *b, const indirect_access &a, nir_deref_insn *parent,
                        nir_deref_insn **rest);

nir_deref_insn *emit_array_deref(nir_build_ctx *b, nir_deref_insn *parent, nir_deref_insn *like,
                                 nir_value *index)
{
   nir_deref_insn *d = nir_deref_alloc(b->shader, like->deref_type);
   d->modes = parent->modes;
   d->type = like->type;
   d->parent.value = &parent->def;
   d->arr.index.value = index;
   d->arr.in_bounds = like->arr.in_bounds;
   nir_value_setup(&d->insn, &d->def, parent->def.num_components, parent->def.bit_size);
   nir_builder_emit_instr(b, &d->insn);
   return d;
}

// A copy of a deref of the chain under a new parent.
nir_deref_insn *copy_deref(nir_build_ctx *b, nir_deref_insn *parent, nir_deref_insn *d)
{
   switch (d->deref_type) {
   case nir_deref_type_array:
   case nir_deref_type_ptr_as_array: {
      nir_value *index = nir_builder_type_conversion(
         b, d->arr.index.value, nir_type_int, (nir_alu_type_code)(nir_type_int | parent->def.bit_size),
         0);
      return emit_array_deref(b, parent, d, index);
   }
   default: {
      nir_deref_insn *c = nir_deref_alloc(b->shader, d->deref_type);
      c->modes = d->modes;
      c->type = d->type;
      c->parent.value = &parent->def;
      if (d->deref_type == nir_deref_type_struct)
         c->strct_index = d->strct_index;
      else if (d->deref_type == nir_deref_type_cast)
         c->cast = d->cast;
      nir_value_setup(&c->insn, &c->def, parent->def.num_components, parent->def.bit_size);
      nir_builder_emit_instr(b, &c->insn);
      return c;
   }
   }
}

nir_value *binary_search(nir_build_ctx *b, const indirect_access &a, nir_deref_insn *parent,
                         nir_deref_insn **at, uint32_t start, uint32_t end)
{
   nir_deref_insn *indirect = *at;
   if (end - start <= 1) {
      nir_value *index = nir_builder_imm_int(b, start, parent->def.bit_size);
      return rebuild_path(b, a, emit_array_deref(b, parent, indirect, index), at + 1);
   }
   const uint32_t mid = start + (end - start) / 2;
   nir_value *index = indirect->arr.index.value;
   nir_if_node *nif = nir_builder_open_if(
      b, nir_builder_alu_2src(b, nir_op_ilt, index, nir_builder_imm_int(b, mid, index->bit_size)));
   nir_value *then_v = binary_search(b, a, parent, at, start, mid);
   nir_builder_open_else(b, nif);
   nir_value *else_v = binary_search(b, a, parent, at, mid, end);
   nir_builder_close_if(b, nif);
   return then_v ? nir_builder_if_merge_phi(b, then_v, else_v) : nullptr;
}

nir_value *emit_access(nir_build_ctx *b, const indirect_access &a, nir_deref_insn *deref)
{
   nir_intrinsic_insn *old = a.insn;
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, old->intrinsic);
   in->num_components = old->num_components;
   in->src[0].value = &deref->def;
   if (old->intrinsic == nir_intrinsic_store_deref) {
      in->src[1].value = a.stored;
      const uint32_t all = (1u << a.stored->num_components) - 1;
      const uint32_t mask = nir_intrinsic_write_mask(old) & all;
      nir_intrinsic_set_write_mask(in, mask ? mask : all);
      nir_builder_emit_instr(b, &in->insn);
      return nullptr;
   }
   for (unsigned i = 1; i < nir_intrinsic_table[old->intrinsic].num_srcs; i++)
      in->src[i].value = old->src[i].value;
   nir_value_setup(&in->insn, &in->def, old->def.num_components, old->def.bit_size);
   nir_builder_emit_instr(b, &in->insn);
   return &in->def;
}

nir_value *rebuild_path(nir_build_ctx *b, const indirect_access &a, nir_deref_insn *parent,
                        nir_deref_insn **rest)
{
   for (; *rest; rest++) {
      nir_deref_insn *d = *rest;
      if (d->deref_type == nir_deref_type_array && !is_constant(d->arr.index.value))
         return binary_search(b, a, parent, rest, 0, glsl_type_length(parent->type));
      if (nir_deref_parent(d) == parent)
         parent = d;
      else
         parent = copy_deref(b, parent, d);
   }
   return emit_access(b, a, parent);
}

// The variable an access reaches and the product of the lengths of its indirectly indexed
// arrays (0 when no index is indirect); false when the path does not end at a variable.
bool examine_path(nir_deref_insn *deref, nir_variable **var, uint64_t *count)
{
   uint64_t n = 1;
   bool indirect = false;
   nir_deref_insn *d = deref;
   for (; d->deref_type != nir_deref_type_var; d = nir_deref_parent(d)) {
      if (!nir_deref_parent(d))
         return false;
      if (d->deref_type == nir_deref_type_array && !is_constant(d->arr.index.value)) {
         n *= glsl_type_length(nir_deref_parent(d)->type);
         indirect = true;
      }
   }
   *var = d->var;
   *count = indirect ? n : 0;
   return d->var != nullptr;
}

bool compact_mode_supported(const nir_shader_ir *shader, uint32_t mode)
{
   const uint32_t bit = 1u << shader->info.stage;
   const nir_compiler_options *o = shader->options;
   const bool in = o && (o->indirect_input_stages & bit);
   const bool out = o && (o->indirect_output_stages & bit);
   uint32_t supported = 0;
   if (in)
      supported = nir_var_shader_in | (out ? (uint32_t)nir_var_shader_out : 0u);
   else if (out)
      supported = nir_var_shader_out;
   return supported & mode;
}

// Whether the access indexes a compact variable's own floats at run time. The outermost index
// of a per-vertex array (the vertex of a patch or primitive, gl_in[i] of the control, evaluation
// and geometry stages) chooses the vertex, not a float: the back end indexes vertices at run
// time as it does for any other per-vertex variable, and a tree over every vertex the array
// could hold would read vertices the thread was not given.
bool indexes_compact_floats(nir_shader_ir *shader, nir_deref_insn *deref, const nir_variable *var)
{
   const bool per_vertex = nir_io_var_is_per_vertex_array(var, shader->info.stage);
   for (nir_deref_insn *d = deref; d->deref_type != nir_deref_type_var; d = nir_deref_parent(d)) {
      if (d->deref_type != nir_deref_type_array || is_constant(d->arr.index.value))
         continue;
      if (!(per_vertex && nir_deref_parent(d)->deref_type == nir_deref_type_var))
         return true;
   }
   return false;
}

bool should_lower(nir_shader_ir *shader, nir_intrinsic_insn *in, uint32_t modes,
                  const util_hashset *vars, uint32_t max_length)
{
   nir_deref_insn *deref = nir_value_deref(in->src[0].value);
   nir_variable *var;
   uint64_t count;
   if (!deref || !examine_path(deref, &var, &count) || !count || count > max_length)
      return false;
   if (glsl_get_base_kind(glsl_type_strip_arrays(var->type)) == GLSL_TYPE_COOP_MATRIX)
      return false;
   const uint32_t mode = nir_var_mode(&var->data);
   if (var->data.layout_flags & NIR_VAR_COMPACT) {
      if (compact_mode_supported(shader, mode))
         return false;
      if (!indexes_compact_floats(shader, deref, var) && !(mode & modes))
         return false;
   } else if (!(mode & modes)) {
      return false;
   }
   return !vars || util_hashset_search(vars, var);
}

void lower_access(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   nir_insn *prev = nir_insn_prev(&in->insn);
   if (prev)
      nir_builder_set_cursor(b, nir_insert_after_instr, prev);
   else
      nir_builder_set_cursor(b, nir_insert_before_block, in->insn.block);
   indirect_access a = {in, in->intrinsic == nir_intrinsic_store_deref ? in->src[1].value : nullptr};
   nir_instr_detach(&in->insn);
   nir_deref_chain chain;
   nir_deref_chain_build(&chain, nir_value_deref(in->src[0].value), b->shader);
   nir_value *v = rebuild_path(b, a, chain.path[0], chain.path + 1);
   if (v)
      nir_value_move_all_uses(&in->def, v);
   nir_deref_chain_free(&chain);
}

} // namespace

bool nir_indirect_derefs_block(nir_bblock *block, nir_build_ctx *b, uint32_t modes,
                               const util_hashset *vars, uint32_t max_length)
{
   bool progress = false;
   nir_insn *next;
   for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
      next = nir_insn_next(insn);
      if (insn->kind != nir_insn_intrinsic)
         continue;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      if (!is_lowered_access(in->intrinsic) ||
          !should_lower(b->shader, in, modes, vars, max_length))
         continue;
      lower_access(b, in);
      // The ifs split the block: the caller looks at this block again, which may now hold the
      // instructions after them.
      return true;
   }
   return progress;
}

bool nir_pass_lower_indirect_derefs(nir_shader_ir *shader, uint32_t modes, uint32_t max_length)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      bool changed = false;
      // A block is looked at until it holds no access to lower: each lowering ends the walk of
      // its block, and the rest of the block may stay in the same block after the new ifs.
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
         while (nir_indirect_derefs_block(block, &b, modes, nullptr, max_length))
            changed = true;
      progress |= nir_impl_settle_metadata(changed, impl, nir_md_none);
   }
   return progress;
}
