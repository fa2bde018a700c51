// Building derefs and the deref load, store and copy intrinsics.
#include "compiler/ir/nir_deref_build.h"

#include "compiler/ir/shader_enums.h"

// Creates deref instructions one step at a time from a root, along with the intrinsics that load,
// store and copy through them. Array and member steps inherit modes, component count and pointer
// width from their parent, so the width set at the root runs through the chain. Operands are
// filled in before an instruction is emitted at the builder. A loaded value takes its width from
// the base kind of its type, with 1 bit for bool and 64 for samplers, textures and images.
unsigned nir_var_value_bit_size(const glsl_type *type)
{
   switch (glsl_get_base_kind(type)) {
   case GLSL_TYPE_FLOAT16:
   case GLSL_TYPE_BFLOAT16:
   case GLSL_TYPE_UINT16:
   case GLSL_TYPE_INT16: return 16;
   case GLSL_TYPE_FLOAT_E4M3FN:
   case GLSL_TYPE_FLOAT_E5M2:
   case GLSL_TYPE_UINT8:
   case GLSL_TYPE_INT8: return 8;
   case GLSL_TYPE_DOUBLE:
   case GLSL_TYPE_UINT64:
   case GLSL_TYPE_INT64:
   case GLSL_TYPE_SAMPLER:
   case GLSL_TYPE_TEXTURE:
   case GLSL_TYPE_IMAGE: return 64;
   case GLSL_TYPE_BOOL: return 1;
   default: return 32;
   }
}

// Only a kernel with a nonzero ptr_size departs from 32-bit derefs.
unsigned nir_shader_deref_bit_size(const nir_shader_ir *shader)
{
   if (shader->info.stage == ZORN_SHADER_KERNEL && shader->info.cs.ptr_size)
      return shader->info.cs.ptr_size;
   return 32;
}

namespace {

nir_deref_insn *emit(nir_build_ctx *b, nir_deref_insn *d, unsigned n, unsigned bit_size)
{
   nir_value_setup(&d->insn, &d->def, n, bit_size);
   nir_builder_emit_instr(b, &d->insn);
   return d;
}

// Returns the instruction before it is emitted, so that the caller can still set the index or
// member number; each caller then passes it to emit.
nir_deref_insn *child(nir_build_ctx *b, uint32_t kind, nir_deref_insn *parent,
                      const glsl_type *type)
{
   nir_deref_insn *d = nir_deref_alloc(b->shader, kind);
   d->modes = parent->modes;
   d->type = type;
   d->parent.value = &parent->def;
   return d;
}

// The conversion is from signed to signed, so a negative index keeps its value when widened: a
// 16-bit -1 becomes a 64-bit -1, not 65535.
nir_value *index_at_parent_size(nir_build_ctx *b, nir_deref_insn *parent, nir_value *index)
{
   const unsigned bits = parent->def.bit_size;
   if (index->bit_size == bits)
      return index;
   return nir_builder_type_conversion(b, index, nir_type_int, (nir_alu_type_code)(nir_type_int | bits),
                                      0);
}

nir_deref_insn *array_step(nir_build_ctx *b, uint32_t kind, nir_deref_insn *parent,
                           nir_value *index)
{
   index = index_at_parent_size(b, parent, index);
   // A pointer step moves between neighbours of the same type, so it keeps the parent's type,
   // whereas an array step goes down to the element type.
   const glsl_type *type =
      kind == nir_deref_type_ptr_as_array ? parent->type : glsl_type_element_of(parent->type);
   nir_deref_insn *d = child(b, kind, parent, type);
   d->arr.index.value = index;
   return emit(b, d, parent->def.num_components, parent->def.bit_size);
}

} // namespace

nir_deref_insn *nir_build_deref_var(nir_build_ctx *b, nir_variable *var)
{
   nir_deref_insn *d = nir_deref_alloc(b->shader, nir_deref_type_var);
   d->var = var;
   d->modes = nir_var_mode(&var->data);
   d->type = var->type;
   return emit(b, d, 1, nir_shader_deref_bit_size(b->shader));
}

nir_deref_insn *nir_build_deref_array(nir_build_ctx *b, nir_deref_insn *parent, nir_value *index)
{
   return array_step(b, nir_deref_type_array, parent, index);
}

nir_deref_insn *nir_build_deref_ptr_as_array(nir_build_ctx *b, nir_deref_insn *parent,
                                             nir_value *index)
{
   return array_step(b, nir_deref_type_ptr_as_array, parent, index);
}

nir_deref_insn *nir_build_deref_array_imm(nir_build_ctx *b, nir_deref_insn *parent,
                                          uint64_t index)
{
   const unsigned bits = parent->def.bit_size;
   // The constant is made at the parent's width, so array_step has nothing to convert. At one bit,
   // any nonzero index becomes 1.
   nir_value *c = nir_builder_imm_int(b, bits == 1 ? index != 0 : index, bits);
   return array_step(b, nir_deref_type_array, parent, c);
}

nir_deref_insn *nir_build_deref_wildcard(nir_build_ctx *b, nir_deref_insn *parent)
{
   nir_deref_insn *d =
      child(b, nir_deref_type_array_wildcard, parent, glsl_type_element_of(parent->type));
   return emit(b, d, parent->def.num_components, parent->def.bit_size);
}

nir_deref_insn *nir_build_deref_struct(nir_build_ctx *b, nir_deref_insn *parent, uint32_t member)
{
   nir_deref_insn *d =
      child(b, nir_deref_type_struct, parent, glsl_type_member_type(parent->type, member));
   d->strct_index = member;
   return emit(b, d, parent->def.num_components, parent->def.bit_size);
}

// The parent may be any value, not just a deref, and the new deref takes its component count and
// width from it. Modes and type come from the caller instead of being inherited. An align_mul of 0
// states no alignment.
nir_deref_insn *nir_build_deref_cast(nir_build_ctx *b, nir_value *parent, uint32_t modes,
                                     const glsl_type *type, uint32_t ptr_stride,
                                     uint32_t align_mul, uint32_t align_offset)
{
   nir_deref_insn *d = nir_deref_alloc(b->shader, nir_deref_type_cast);
   d->modes = modes;
   d->type = type;
   d->parent.value = parent;
   d->cast.ptr_stride = ptr_stride;
   d->cast.align_mul = align_mul;
   d->cast.align_offset = align_offset;
   return emit(b, d, parent->num_components, parent->bit_size);
}

// Repeats one step of an existing chain on another parent, which lets a caller rebuild a path
// elsewhere. Index values are reused, so they must be available at the insertion point. A var step
// ignores the given parent and starts again from its variable.
nir_deref_insn *nir_build_deref_follow(nir_build_ctx *b, nir_deref_insn *parent,
                                       nir_deref_insn *step)
{
   switch (step->deref_type) {
   case nir_deref_type_array: return nir_build_deref_array(b, parent, step->arr.index.value);
   case nir_deref_type_ptr_as_array:
      return nir_build_deref_ptr_as_array(b, parent, step->arr.index.value);
   case nir_deref_type_array_wildcard: return nir_build_deref_wildcard(b, parent);
   case nir_deref_type_struct: return nir_build_deref_struct(b, parent, step->strct_index);
   case nir_deref_type_cast:
      return nir_build_deref_cast(b, &parent->def, step->modes, step->type, step->cast.ptr_stride,
                                  step->cast.align_mul, step->cast.align_offset);
   default: return nir_build_deref_var(b, step->var);
   }
}

nir_value *nir_build_load_deref(nir_build_ctx *b, nir_deref_insn *deref, uint32_t access)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_load_deref);
   // A type without vector elements is loaded as a single component.
   const unsigned n = deref->type->vector_elements ? deref->type->vector_elements : 1;
   in->num_components = (uint8_t)n;
   in->src[0].value = &deref->def;
   nir_intrinsic_set_access(in, access);
   nir_value_setup(&in->insn, &in->def, n, nir_var_value_bit_size(deref->type));
   nir_builder_emit_instr(b, &in->insn);
   return &in->def;
}

// The component count comes from the value, not from the deref's type. The address must stay in
// source 0 and the value in source 1, because intrinsic_use_is_complex accepts a deref only as
// source 0 of a store.
void nir_build_store_deref(nir_build_ctx *b, nir_deref_insn *deref, nir_value *value,
                           uint32_t write_mask, uint32_t access)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_store_deref);
   in->num_components = value->num_components;
   in->src[0].value = &deref->def;
   in->src[1].value = value;
   nir_intrinsic_set_write_mask(in, write_mask);
   nir_intrinsic_set_access(in, access);
   nir_builder_emit_instr(b, &in->insn);
}

// Destination first, then source, each with access flags of its own. No value is produced, so no
// result is set up.
void nir_build_copy_deref(nir_build_ctx *b, nir_deref_insn *dst, nir_deref_insn *src,
                          uint32_t dst_access, uint32_t src_access)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_copy_deref);
   in->src[0].value = &dst->def;
   in->src[1].value = &src->def;
   nir_intrinsic_set_dst_access(in, dst_access);
   nir_intrinsic_set_src_access(in, src_access);
   nir_builder_emit_instr(b, &in->insn);
}

// Detaching comes first, since it needs the instruction's storage to be intact. The pointer is
// dead afterwards, so a caller walking a list must fetch the next instruction beforehand.
void nir_instr_remove_and_free(nir_insn *insn)
{
   nir_instr_detach(insn);
   nir_instr_free_storage(insn);
}
