// System-value reads to intrinsics: loads of system-value variables become the load intrinsic
// of the value (or a short computation from others), interpolations of the barycentric
// coordinates become barycentric-coordinate loads, a few system values are derived as the
// stage options ask, and the compute built-in loads become exactly 32 bits wide.
#include <algorithm>

#include "compiler/ir/nir_builder_tex.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"

namespace {

const nir_compiler_options &opts(const nir_build_ctx *b)
{
   // The options pointer is dereferenced unchecked, so the shader must have its options set before
   // any lowering here runs.
   return *b->shader->options;
}

// Takes the component count and bit size before the index, unlike the builder call it wraps.
// index0 matters only to general_load, which uses it to pick a column or element.
nir_value *load(nir_build_ctx *b, uint32_t id, unsigned n, unsigned bits, int32_t index0 = 0)
{
   return nir_builder_intrinsic_with_index(b, id, index0, n, bits);
}

nir_intrinsic_insn *load_insn(nir_build_ctx *b, uint32_t id, unsigned n, unsigned bits)
{
   // Gets back from the value to its instruction, so that indices can still be set after the load
   // has been emitted.
   return nir_insn_as_intrinsic(nir_value_producer(load(b, id, n, bits)));
}

// The callers pass mode 1 for perspective values, 3 for linear ones and 0 for the pull model.
nir_value *barycentric(nir_build_ctx *b, uint32_t id, unsigned n, uint32_t mode)
{
   nir_intrinsic_insn *in = load_insn(b, id, n, 32);
   nir_intrinsic_set_interp_mode(in, mode);
   return &in->def;
}

nir_value *iadd(nir_build_ctx *b, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, nir_op_iadd, x, y);
}

bool is_sysval_deref(nir_value *v)
{
   nir_deref_insn *d = nir_value_deref(v);
   // The comparison is for equality, not a bit test: a dereference that might also point to
   // another kind of memory is refused.
   return d && d->modes == nir_var_system_value;
}

// The bit size of a type's scalars (1 for booleans).
unsigned scalar_bits(const glsl_type *t)
{
   return glsl_get_base_kind(t) == GLSL_TYPE_BOOL ? 1 : glsl_base_kind_bit_size(glsl_get_base_kind(t));
}

nir_value *interp_sysval(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   nir_deref_insn *d = nir_value_deref(in->src[0].value);
   if (!d || d->modes != nir_var_system_value)
      return NIR_INSTR_UNCHANGED;
   nir_deref_insn *root = d;
   // Climbs through array and other steps to the variable, whose location picks the mode. The
   // chain has to start at a variable dereference, since the loop has no other end.
   while (root->deref_type != nir_deref_type_var)
      root = nir_deref_parent(root);
   const uint32_t mode = root->var->data.location == (int32_t)nir_sysval_barycentric_coord_persp ? 1 : 3;
   uint32_t id;
   switch (in->intrinsic) {
   case nir_intrinsic_interp_deref_at_centroid: id = nir_intrinsic_load_barycentric_coord_centroid; break;
   case nir_intrinsic_interp_deref_at_offset: id = nir_intrinsic_load_barycentric_coord_at_offset; break;
   default: id = nir_intrinsic_load_barycentric_coord_at_sample; break;
   }
   nir_intrinsic_insn *l = nir_intrinsic_alloc(b->shader, id);
   l->num_components = 3;
   // The offset and sample forms carry their operand in the second source, which is handed on
   // unchanged; the centroid form has none.
   if (id != nir_intrinsic_load_barycentric_coord_centroid)
      l->src[0].value = in->src[1].value;
   nir_value_setup(&l->insn, &l->def, 3, 32);
   nir_intrinsic_set_interp_mode(l, mode);
   nir_builder_emit_instr(b, &l->insn);
   return &l->def;
}

// Component i of a tessellation level, or a selection over all of them.
nir_value *tess_level(nir_build_ctx *b, bool inner, nir_value *index)
{
   const unsigned n = inner ? 2 : 4;
   nir_value *t = load(b, inner ? nir_intrinsic_load_tess_level_inner : nir_intrinsic_load_tess_level_outer, n, 32);
   uint64_t k;
   // A constant index needs just one channel, or no level at all when it is out of range.
   if (nir_value_const_u64(index, &k)) {
      const unsigned bits = index->bit_size;
      // Bits above the index's own width are dropped before the range test. An 8-bit index of -1
      // becomes 255 at most, which is out of range for 2 or 4 levels and gives an undefined value.
      if (bits < 64)
         k &= bits <= 8 ? 0xffull : bits == 16 ? 0xffffull : 0xffffffffull;
      if (k >= n) {
         nir_undef_insn *u = nir_undef_alloc(b->shader, 1, 32);
         // At the top of the body the undefined value comes before any use.
         nir_builder_emit_at_impl_top(b, &u->insn);
         return &u->def;
      }
      return nir_build_channel(b, t, (unsigned)k);
   }
   nir_value *comps[4];
   for (unsigned c = 0; c < n; c++)
      comps[c] = nir_build_channel(b, t, c);
   return nir_build_select_by_index(b, comps, index, 0, n);
}

// The general rule: the system value's own load, per column or element when the variable is
// a matrix or an array.
nir_value *general_load(nir_build_ctx *b, nir_variable *v, nir_value *index, unsigned k, unsigned bits)
{
   // The cast turns a negative location into a large number, so it fails the range test and no
   // operation is looked up for it.
   const uint32_t op = (uint32_t)v->data.location < SYSTEM_VALUE_COUNT
                          ? nir_system_value_load_op((uint32_t)v->data.location)
                          : NIR_INTRINSIC_NONE;
   // A system value without a load of its own is left as it is read.
   if (op == NIR_INTRINSIC_NONE)
      return NIR_INSTR_UNCHANGED;
   const glsl_type *t = v->type;
   unsigned parts = 0;
   if (glsl_type_is_matrix(t))
      parts = t->matrix_columns;
   else if (glsl_type_is_array(t))
      parts = t->length;
   // Without an index the whole value is read at once, even if the variable is a matrix or an
   // array.
   if (!parts || !index)
      return load(b, op, k, bits);
   // The cap keeps the loop inside each[5]. With 3 columns, three loads are emitted with index 0,
   // 1 and 2, and the selection becomes i < 1 ? c0 : (i < 2 ? c1 : c2).
   parts = std::min(parts, 5u);
   nir_value *each[5];
   for (unsigned p = 0; p < parts; p++)
      each[p] = load(b, op, k, bits, (int32_t)p);
   return nir_build_select_by_index(b, each, index, 0, parts);
}

// Requires a source that is a system value dereference, which nir_sysvals_lower_instr checks
// before the call. At most one array step is peeled off; a deeper access is left unchanged. Cases
// that break out of the switch end in general_load.
nir_value *load_sysval_var(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   nir_deref_insn *d = nir_value_deref(in->src[0].value);
   nir_value *index = nullptr;
   if (d->deref_type == nir_deref_type_array) {
      index = d->arr.index.value;
      d = nir_deref_parent(d);
   }
   if (!d || d->deref_type != nir_deref_type_var)
      return NIR_INSTR_UNCHANGED;
   nir_variable *v = d->var;
   const unsigned sv = (unsigned)v->data.location;
   const unsigned bits = in->def.bit_size, k = in->def.num_components;
   // Only indexed reads go this way; reading a whole level array falls through to general_load.
   if (index && (sv == SYSTEM_VALUE_TESS_LEVEL_INNER || sv == SYSTEM_VALUE_TESS_LEVEL_OUTER))
      return tess_level(b, sv == SYSTEM_VALUE_TESS_LEVEL_INNER, index);
   switch (sv) {
   case SYSTEM_VALUE_SUBGROUP_EQ_MASK:
   case SYSTEM_VALUE_SUBGROUP_GE_MASK:
   case SYSTEM_VALUE_SUBGROUP_GT_MASK:
   case SYSTEM_VALUE_SUBGROUP_LE_MASK:
   case SYSTEM_VALUE_SUBGROUP_LT_MASK: {
      const glsl_type *t = v->type;
      // The shape is taken from the variable's type. The maximum keeps a column count of 0 from
      // making the product 0: a 4-component vector of 32-bit integers gives 4 components of 32
      // bits.
      const unsigned n = t->vector_elements * std::max<unsigned>(t->matrix_columns, 1);
      return load(b, nir_system_value_load_op(sv), n, scalar_bits(t));
   }
   case SYSTEM_VALUE_INSTANCE_INDEX:
      if (opts(b).instance_index_is_instance_id)
         return load(b, nir_intrinsic_load_instance_id, 1, 32);
      {
         // The base is emitted in a statement of its own, which fixes the order of the two loads;
         // C++ leaves the evaluation order of function arguments open.
         nir_value *base = load(b, nir_intrinsic_load_base_instance, 1, 32);
         return iadd(b, load(b, nir_intrinsic_load_instance_id, 1, 32), base);
      }
   case SYSTEM_VALUE_FRAG_COORD: return nir_builder_load_frag_coord(b, 4);
   case SYSTEM_VALUE_HELPER_INVOCATION:
      // A volatile read must see the state at this point, since a fragment can be demoted to a
      // helper while it runs. Other reads use the ordinary load.
      if (nir_intrinsic_access(in) & ACCESS_VOLATILE)
         return load(b, nir_intrinsic_is_helper_invocation, 1, 1);
      break;
   case SYSTEM_VALUE_GLOBAL_INVOCATION_ID: {
      nir_value *base = load(b, nir_intrinsic_load_base_global_invocation_id, 3, bits);
      return iadd(b, load(b, nir_intrinsic_load_global_invocation_id, 3, bits), base);
   }
   case SYSTEM_VALUE_WORKGROUP_ID: {
      nir_value *base = load(b, nir_intrinsic_load_base_workgroup_id, 3, bits);
      // The workgroup ID is one of the built-ins kept at 32 bits, so it is loaded that way and
      // converted to the width of the read before the base is added. The global ID above is not
      // among them and is loaded at full width directly.
      nir_value *id = load(b, nir_intrinsic_load_workgroup_id, 3, 32);
      return iadd(b, nir_builder_type_conversion(b, id, nir_type_uint, nir_type_uint | bits, 0), base);
   }
   case SYSTEM_VALUE_DEVICE_INDEX:
      if (opts(b).device_index_is_zero)
         return nir_build_imm32(b, 0);
      break;
   case SYSTEM_VALUE_BARYCENTRIC_PERSP_PIXEL: return barycentric(b, nir_intrinsic_load_barycentric_pixel, 2, 1);
   case SYSTEM_VALUE_BARYCENTRIC_PERSP_SAMPLE: return barycentric(b, nir_intrinsic_load_barycentric_sample, 2, 1);
   case SYSTEM_VALUE_BARYCENTRIC_PERSP_CENTROID: return barycentric(b, nir_intrinsic_load_barycentric_centroid, 2, 1);
   case SYSTEM_VALUE_BARYCENTRIC_LINEAR_PIXEL: return barycentric(b, nir_intrinsic_load_barycentric_pixel, 2, 3);
   case SYSTEM_VALUE_BARYCENTRIC_LINEAR_CENTROID: return barycentric(b, nir_intrinsic_load_barycentric_centroid, 2, 3);
   case SYSTEM_VALUE_BARYCENTRIC_LINEAR_SAMPLE: return barycentric(b, nir_intrinsic_load_barycentric_sample, 2, 3);
   case SYSTEM_VALUE_BARYCENTRIC_PULL_MODEL: return barycentric(b, nir_intrinsic_load_barycentric_model, 3, 0);
   case nir_sysval_barycentric_coord_persp:
   case nir_sysval_barycentric_coord_linear: {
      // Sample is tested before centroid, so a variable with both flags uses the sample location.
      const uint32_t id = (v->data.mode_word & NIR_VAR_SAMPLE)     ? nir_intrinsic_load_barycentric_coord_sample
                          : (v->data.mode_word & NIR_VAR_CENTROID) ? nir_intrinsic_load_barycentric_coord_centroid
                                                                   : nir_intrinsic_load_barycentric_coord_pixel;
      return barycentric(b, id, 3, sv == nir_sysval_barycentric_coord_persp ? 1 : 3);
   }
   case SYSTEM_VALUE_MESH_VIEW_INDICES: {
      nir_intrinsic_insn *l = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_mesh_view_indices);
      l->num_components = (uint8_t)k;
      // A read without an index starts at element 0.
      l->src[0].value = index ? index : nir_build_imm32(b, 0);
      nir_value_setup(&l->insn, &l->def, k, bits);
      nir_intrinsic_set_base(l, 0);
      // The range is in bytes: one 32-bit component gives 4, four give 16.
      nir_intrinsic_set_range(l, k * bits / 8);
      nir_builder_emit_instr(b, &l->insn);
      return &l->def;
   }
   default: break;
   }
   return general_load(b, v, index, k, bits);
}

// Lists the loads that nir_sysvals_lower_instr brings to 32 bits. A load added here must keep its
// full value in 32 bits.
bool is_compute_builtin(uint32_t id)
{
   return id == nir_intrinsic_load_local_invocation_id || id == nir_intrinsic_load_local_invocation_index ||
          id == nir_intrinsic_load_num_workgroups || id == nir_intrinsic_load_workgroup_id ||
          id == nir_intrinsic_load_workgroup_size;
}

} // namespace

// A helper invocation covers no sample, so an empty mask means true. Under sample shading only the
// invocation's own sample counts: with mask 0b0011 and sample 2, 0b0011 & 0b0100 is 0, and the
// result is true.
nir_value *nir_build_helper_from_sample_mask(nir_build_ctx *b)
{
   nir_value *m = load(b, nir_intrinsic_load_sample_mask_in, 1, 32);
   if (b->shader->info.fs.uses_sample_shading) {
      nir_value *bit = nir_builder_alu_2src(b, nir_op_ishl, nir_build_imm32(b, 1),
                                            load(b, nir_intrinsic_load_sample_id, 1, 32));
      m = nir_builder_alu_2src(b, nir_op_iand, m, bit);
   }
   return nir_builder_alu_2src(b, nir_op_ieq, m, nir_builder_imm_int(b, 0, m->bit_size));
}

// Builds a binary tree of selections over values[first] to values[end - 1]. Four values give i < 2
// ? (i < 1 ? v0 : v1) : (i < 3 ? v2 : v3). The range must hold at least one value, or the
// recursion has no end. The comparison is signed, so a negative index yields the first value and
// one past the end the last.
nir_value *nir_build_select_by_index(nir_build_ctx *b, nir_value *const *values, nir_value *index,
                                     unsigned first, unsigned end)
{
   if (first == end - 1)
      return values[first];
   const unsigned m = first + (end - first) / 2;
   nir_value *mid = nir_builder_imm_int(b, index->bit_size == 1 ? (m != 0) : m, index->bit_size);
   nir_value *low = nir_build_select_by_index(b, values, index, first, m);
   nir_value *high = nir_build_select_by_index(b, values, index, m, end);
   return nir_builder_alu_3src(b, nir_op_bcsel, nir_builder_alu_2src(b, nir_op_ilt, index, mid), low, high);
}

bool nir_sysvals_filter(const nir_insn *insn, const void *)
{
   // The callback casts its instruction to an intrinsic without a check and relies on this test.
   return insn->kind == nir_insn_intrinsic;
}

nir_value *nir_sysvals_lower_instr(nir_build_ctx *b, nir_insn *insn, void *)
{
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   // Everything below works on a result, so intrinsics that have none are left alone.
   if (!nir_intrinsic_table[in->intrinsic].has_dest)
      return NIR_INSTR_UNCHANGED;
   const nir_compiler_options &o = opts(b);
   switch (in->intrinsic) {
   case nir_intrinsic_load_helper_invocation:
      return o.keep_sample_mask_in ? nir_build_helper_from_sample_mask(b) : NIR_INSTR_UNCHANGED;
   case nir_intrinsic_interp_deref_at_centroid:
   case nir_intrinsic_interp_deref_at_offset:
   case nir_intrinsic_interp_deref_at_sample: return interp_sysval(b, in);
   case nir_intrinsic_load_base_vertex:
      if (!o.base_vertex_from_first_vertex)
         return NIR_INSTR_UNCHANGED;
      {
         nir_value *first = load(b, nir_intrinsic_load_first_vertex, 1, 32);
         nir_value *indexed = load(b, nir_intrinsic_load_is_indexed_draw, 1, 32);
         // The AND acts as a selection and needs is_indexed_draw to be all ones or zero: with
         // first vertex 7, an indexed draw gives 7 and any other gives 0.
         return nir_builder_alu_2src(b, nir_op_iand, indexed, first);
      }
   case nir_intrinsic_load_vertex_id:
      if (!o.vertex_id_from_zero_base)
         return NIR_INSTR_UNCHANGED;
      {
         nir_value *first = load(b, nir_intrinsic_load_first_vertex, 1, 32);
         // With first vertex 100, the zero-based ID 3 becomes 103.
         return iadd(b, load(b, nir_intrinsic_load_vertex_id_zero_base, 1, 32), first);
      }
   case nir_intrinsic_load_input:
   case nir_intrinsic_load_per_primitive_input:
      // The low seven bits of the semantics are compared with the slot. Other stages keep their
      // layer input as it is.
      if (o.layer_input_from_layer_id && b->shader->info.stage == ZORN_SHADER_FRAGMENT &&
          (nir_intrinsic_io_semantics(in) & 0x7f) == VARYING_SLOT_LAYER)
         return load(b, nir_intrinsic_load_layer_id, 1, 32);
      return NIR_INSTR_UNCHANGED;
   case nir_intrinsic_load_deref:
      return is_sysval_deref(in->src[0].value) ? load_sysval_var(b, in) : NIR_INSTR_UNCHANGED;
   default:
      if (is_compute_builtin(in->intrinsic) && in->def.bit_size != 32) {
         // The old width is saved before it is overwritten. A 64-bit load becomes a 32-bit one
         // followed by a conversion to 64 bits, so its readers still get the width they expect. A
         // load already at 32 bits is left alone.
         const unsigned bits = in->def.bit_size;
         in->def.bit_size = 32;
         return nir_builder_type_conversion(b, &in->def, nir_type_uint, nir_type_uint | bits, 0);
      }
      return NIR_INSTR_UNCHANGED;
   }
}

bool nir_pass_sysvals_to_intrinsics(nir_shader_ir *shader)
{
   // Reads are rewritten first, then the dereferences left without a use are removed, and last the
   // variables they pointed to are unlinked. The returned flag tells of instruction changes alone.
   const bool progress = nir_shader_run_instr_callback(shader, nir_sysvals_filter, nir_sysvals_lower_instr, nullptr);
   if (progress)
      nir_shader_remove_dead_derefs(shader);
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables), *n; l; l = n) {
      // The successor is fetched before the current link can be taken out of the list.
      n = nir_seq_link_next(l);
      if (nir_var_mode(&nir_link_owner<nir_variable>(l)->data) & nir_var_system_value)
         nir_seq_link_remove(l);
   }
   return progress;
}
