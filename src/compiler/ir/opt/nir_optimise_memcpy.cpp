// Memcpy optimisation: untyped byte copies become typed ones the deref passes understand (a
// copy between derefs of one type, a load and store for vectors and scalars, or nothing for
// empty copies and copies onto themselves), after byte-pointer casts around them are peeled.
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"
#include "util/containers/hash_set.h"

// Tells whether a type's bytes are all data, with no padding, by recursing into elements and
// members and adding up their sizes. `size` is written only when the result is true.
bool nir_memcpy_type_is_packed(const glsl_type *type, uint32_t *size)
{
   if (glsl_type_is_vector_or_scalar(type)) {
      if (type->explicit_stride || glsl_get_base_kind(type) == GLSL_TYPE_BOOL)
         return false;
      *size = glsl_type_explicit_size(type, false);
      return true;
   }
   if (glsl_type_is_array(type) || glsl_type_is_matrix(type)) {
      const glsl_type *elem = glsl_type_element_of(type);
      uint32_t elem_size;
      // The stride must equal the element size: four vec4 at stride 16 give 64 bytes, while vec3
      // at stride 16 leaves a 4-byte gap per element and fails. A missing stride or a length of
      // zero fails too.
      if (!type->explicit_stride || !elem || !nir_memcpy_type_is_packed(elem, &elem_size) ||
          elem_size != type->explicit_stride || glsl_type_length(type) == 0)
         return false;
      *size = glsl_type_length(type) * type->explicit_stride;
      return true;
   }
   if (glsl_type_is_struct_or_interface(type)) {
      uint32_t end = 0;
      for (uint32_t i = 0; i < glsl_type_length(type); i++) {
         const glsl_member_desc *m = glsl_type_member_desc(type, i);
         uint32_t member_size;
         // Each member must start where the previous one ended: a vec3 at 0 and a float at 12 give
         // 16, but a vec3 followed by a vec4 at 16 fails, since `end` is 12.
         if (m->offset < 0 || (uint32_t)m->offset != end || !nir_memcpy_type_is_packed(m->type, &member_size))
            return false;
         end = (uint32_t)m->offset + member_size;
      }
      *size = end;
      return true;
   }
   return false;
}

namespace {

// Bits of one component of the deref type's base kind.
unsigned base_bits(const glsl_type *type)
{
   const unsigned kind = glsl_get_base_kind(type);
   // A kind whose reported size is zero counts as 64 bits, which also keeps the division in
   // handle_memcpy away from zero.
   return kind == GLSL_TYPE_BOOL ? 1 : glsl_base_kind_bit_size(kind) ? glsl_base_kind_bit_size(kind) : 64;
}

bool is_byte_scalar(const glsl_type *t)
{
   return glsl_type_is_scalar(t) && (glsl_get_base_kind(t) == GLSL_TYPE_UINT8 || glsl_get_base_kind(t) == GLSL_TYPE_INT8);
}

// Makes the operand read through byte-pointer casts (or casts the copy covers); true when it
// changed.
bool peel_casts(nir_operand *op, bool constant_count, uint64_t count)
{
   bool progress = false;
   for (;;) {
      nir_deref_insn *d = nir_value_deref(op->value);
      nir_deref_insn *parent = d && d->deref_type == nir_deref_type_cast ? nir_value_deref(d->parent.value) : nullptr;
      if (!parent || d->cast.ptr_stride)
         return progress;
      // A cast to a single byte says nothing about the data's type, so it goes for any count.
      // Another cast goes only if the copy spans the whole parent: with a 16-byte parent, a
      // constant count of 16 passes and 8 stops.
      if (!is_byte_scalar(d->type) &&
          !(constant_count && count >= glsl_type_explicit_size(parent->type, false)))
         return progress;
      nir_operand_set_value(op, &parent->def);
      progress = true;
   }
}

struct memcpy_state {
   nir_build_ctx b;
   util_hashset *complex; // variables whose derefs are used other than by loads, stores and copies
};

nir_deref_insn *cast_to(nir_build_ctx *b, nir_deref_insn *d, const glsl_type *type)
{
   return nir_build_deref_cast(b, &d->def, d->modes, type, 0, 0, 0);
}

// Returns true when anything changed, even if only a cast was peeled. Once the memcpy is replaced
// or dropped, `m` has been freed and must not be used again.
bool handle_memcpy(memcpy_state *s, nir_intrinsic_insn *m)
{
   uint64_t n = 0;
   const bool constant = nir_value_const_u64(m->src[2].value, &n);
   bool progress = peel_casts(&m->src[0], constant, n);
   progress |= peel_casts(&m->src[1], constant, n);
   nir_deref_insn *dst = nir_value_deref(m->src[0].value), *src = nir_value_deref(m->src[1].value);
   if (!dst || !src)
      return progress;
   const uint32_t dst_access = nir_intrinsic_dst_access(m), src_access = nir_intrinsic_src_access(m);
   // Identity is by instruction, so two casts of one deref meet here once both are peeled.
   if (dst == src || (constant && n == 0)) {
      nir_instr_remove_and_free(&m->insn);
      return true;
   }
   if (!constant)
      return progress;
   nir_builder_set_cursor(&s->b, nir_insert_before_instr, &m->insn);
   uint32_t packed = 0;
   if (glsl_type_is_vector_or_scalar(src->type) && glsl_type_is_vector_or_scalar(dst->type) &&
       n == glsl_type_explicit_size(dst->type, false) && n == glsl_type_explicit_size(src->type, false)) {
      nir_value *v = nir_build_load_deref(&s->b, src, src_access);
      const unsigned bits = base_bits(dst->type);
      // The bytes stay the same while the component width may change: four 16-bit components
      // stored to a 32-bit destination, with n = 8, give 4 * 16 / 32 = 2 components.
      nir_value *repacked = nir_builder_repack_bits(&s->b, &v, 1, v->num_components * v->bit_size / bits, bits);
      nir_build_store_deref(&s->b, dst, repacked, nir_full_write_mask(repacked->num_components), dst_access);
   } else if (dst->type == src->type && nir_memcpy_type_is_packed(dst->type, &packed) && packed == n) {
      nir_build_copy_deref(&s->b, dst, src, dst_access, src_access);
   } else if (dst->modes == nir_var_function_temp &&
              ((nir_memcpy_type_is_packed(dst->type, &packed) && packed == n) ||
               (dst->deref_type == nir_deref_type_var && !util_hashset_search(s->complex, dst->var) &&
                n >= glsl_type_explicit_size(dst->type, false)))) {
      // The cast goes on the source, so the temporary keeps its own type. A padded type is
      // accepted only for a whole variable without complex uses that n covers entirely; elsewhere
      // its padding bytes could matter.
      nir_build_copy_deref(&s->b, dst, cast_to(&s->b, src, dst->type), dst_access, src_access);
   } else if (src->modes == nir_var_function_temp && nir_memcpy_type_is_packed(src->type, &packed) && packed == n) {
      // Here the destination takes the cast, and only a packed source type of exactly n bytes
      // qualifies.
      nir_build_copy_deref(&s->b, cast_to(&s->b, dst, src->type), src, dst_access, src_access);
   } else {
      return progress;
   }
   nir_instr_remove_and_free(&m->insn);
   return true;
}

util_hashset *complex_variables(nir_func_body *impl)
{
   util_hashset *set = util_hashset_create_pointer_keyed(nullptr);
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      nir_deref_insn *d = i->kind == nir_insn_deref ? nir_insn_as_deref(i) : nullptr;
      // Memcpy destinations are tolerated, or the very copy being optimised would rule out its own
      // variable.
      if (d && d->deref_type == nir_deref_type_var && nir_deref_has_complex_use(d, NIR_DEREF_ALLOW_MEMCPY_DST))
         util_hashset_add(set, d->var);
   });
   return set;
}

} // namespace

bool nir_pass_optimise_memcpy(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      memcpy_state s = {nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl)), complex_variables(impl)};
      s.b.fold_constants = false;
      bool impl_progress = false;
      // The callback may free the instruction it is handed.
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (nir_intrinsic_insn *m = nir_insn_as_intrinsic_of(i, nir_intrinsic_memcpy_deref))
            impl_progress |= handle_memcpy(&s, m);
      });
      util_hashset_destroy(s.complex, nullptr);
      // Instructions change but blocks do not, so control-flow metadata can be kept.
      progress |= nir_impl_settle_metadata(impl_progress, impl, nir_md_cfg_kept);
   }
   return progress;
}
