// Byte sizes and alignments of GLSL types under four layout rules: explicit strides and
// offsets, natural, kernel-style (vec3 takes the room of vec4), and a callback-driven rule
// that rebuilds a type with an explicit layout.
#include <vector>

#include "compiler/ir/glsl_types.h"

namespace {

// Alignments are powers of two; 0 means none and leaves the value as it is.
uint32_t align_up(uint32_t x, uint32_t a)
{
   // Adding a - 1 and clearing the low bits rounds up: for x = 20 and a = 16, 35 loses its low
   // four bits and gives 32.
   return a ? (x + a - 1) & (0u - a) : x;
}

uint32_t component_bytes(unsigned kind)
{
   switch (kind) {
   case GLSL_TYPE_FLOAT16:
   case GLSL_TYPE_BFLOAT16:
   case GLSL_TYPE_UINT16:
   case GLSL_TYPE_INT16: return 2;
   case GLSL_TYPE_FLOAT_E4M3FN:
   case GLSL_TYPE_FLOAT_E5M2:
   case GLSL_TYPE_UINT8:
   case GLSL_TYPE_INT8: return 1;
   case GLSL_TYPE_DOUBLE:
   case GLSL_TYPE_UINT64:
   case GLSL_TYPE_INT64:
   case GLSL_TYPE_SAMPLER:
   case GLSL_TYPE_TEXTURE:
   case GLSL_TYPE_IMAGE: return 8;
   default: return 4;
   }
}

} // namespace

// Measures a type whose strides and offsets are already set. By default the last array element or
// matrix vector counts its own size, not a full stride: three 12-byte elements at stride 16 take
// 12 + 2 * 16 = 44 bytes, or 48 with align_to_stride.
uint32_t glsl_type_explicit_size(const glsl_type *type, bool align_to_stride)
{
   if (glsl_type_is_array(type)) {
      // Returning one stride here also keeps length - 1 below from wrapping around.
      if (type->length == 0)
         return type->explicit_stride;
      if (align_to_stride)
         return type->explicit_stride * type->length;
      return glsl_type_explicit_size(type->fields.array, false) +
             type->explicit_stride * (type->length - 1);
   }
   if (glsl_type_is_matrix(type)) {
      // The stride separates rows in a row-major matrix and columns otherwise. With 3 columns of 4
      // floats at stride 16, row-major gives four 3-float rows, 12 + 3 * 16 = 60 bytes;
      // column-major gives 16 + 2 * 16 = 48.
      const bool rm = glsl_type_is_row_major(type);
      const glsl_type *vec = glsl_builtin_numeric_lookup(
         type->base_kind, rm ? type->matrix_columns : type->vector_elements, 1);
      const uint32_t m = rm ? type->vector_elements : type->matrix_columns;
      if (align_to_stride)
         return m * type->explicit_stride;
      return glsl_type_explicit_size(vec, false) + type->explicit_stride * (m - 1);
   }
   if (glsl_type_is_struct_or_interface(type)) {
      uint32_t size = 0;
      for (uint32_t i = 0; i < type->length; i++) {
         const glsl_member_desc &m = type->fields.members[i];
         // Takes the furthest member end, not the last member's, because explicit offsets need not
         // ascend. No tail padding is added.
         const uint32_t end = (uint32_t)m.offset + glsl_type_explicit_size(m.type, false);
         if (end > size)
            size = end;
      }
      return size;
   }
   if (type->base_kind == GLSL_TYPE_BOOL)
      return 4u * type->vector_elements;
   return glsl_base_kind_bit_size(type->base_kind) / 8 * type->vector_elements;
}

// Works bottom up: the callback sizes the leaves, and arrays, structs and matrices derive stride,
// offsets and alignment from those results. Callback alignments must be zero or powers of two, as
// align_up requires.
const glsl_type *glsl_type_with_explicit_layout(const glsl_type *type, glsl_size_align_cb cb,
                                                uint32_t *size, uint32_t *alignment)
{
   const unsigned kind = type->base_kind;
   if (kind == GLSL_TYPE_COOP_MATRIX) {
      *size = 0;
      *alignment = 0;
      return type;
   }
   if (kind == GLSL_TYPE_SAMPLER || kind == GLSL_TYPE_IMAGE || glsl_type_is_scalar(type)) {
      cb(type, size, alignment);
      return type;
   }
   if (glsl_type_is_numeric_vector(type)) {
      cb(type, size, alignment);
      return glsl_numeric_type_with_layout(kind, type->vector_elements, 1, 0, false,
                                           *alignment);
   }
   if (glsl_type_is_array(type)) {
      uint32_t s = 0, a = 0;
      const glsl_type *element = glsl_type_with_explicit_layout(type->fields.array, cb, &s, &a);
      // The stride is padded but the last element is not: size 12 and alignment 16 give stride 16,
      // and a length of 3 gives 44 bytes.
      const uint32_t stride = align_up(s, a);
      *size = type->length ? stride * (type->length - 1) + s : 0;
      *alignment = a;
      return glsl_array_of(element, type->length, stride);
   }
   if (glsl_type_is_struct_or_interface(type)) {
      // Edits go to a copy of the members, leaving the source type's own records unchanged.
      std::vector<glsl_member_desc> members(type->fields.members,
                                            type->fields.members + type->length);
      uint32_t offset = 0, max_align = 1;
      for (glsl_member_desc &m : members) {
         uint32_t s = 0, a = 0;
         m.type = glsl_type_with_explicit_layout(m.type, cb, &s, &a);
         if (glsl_type_is_packed(type))
            a = 1;
         // Members of 4 bytes aligned to 4 and 12 aligned to 16 land at 0 and 16, end at 28 and
         // pad to 32. Packed forces alignment 1, so they land at 0 and 4 and end at 16.
         m.offset = (int32_t)align_up(offset, a);
         offset = (uint32_t)m.offset + s;
         if (a > max_align)
            max_align = a;
      }
      *size = members.empty() ? 0 : align_up(offset, max_align);
      *alignment = max_align;
      if (glsl_type_is_struct(type))
         return glsl_struct_of(members.data(), type->length, glsl_type_name(type),
                               glsl_type_is_packed(type), max_align);
      return glsl_interface_of(members.data(), type->length, glsl_type_interface_packing(type),
                               glsl_type_is_row_major(type), glsl_type_name(type));
   }
   if (glsl_type_is_matrix(type)) {
      const bool rm = glsl_type_is_row_major(type);
      const glsl_type *column = glsl_numeric_type_with_layout(
         kind, type->vector_elements, 1, rm ? type->explicit_stride : 0, false,
         rm ? 0 : type->explicit_alignment);
      uint32_t cs = 0, ca = 0;
      cb(column, &cs, &ca);
      // Unlike an array, the last column keeps its padding: three columns of size 12 and alignment
      // 16 take 48 bytes. The rebuilt matrix is column-major whatever the source was.
      const uint32_t stride = align_up(cs, ca);
      *size = stride * type->matrix_columns;
      *alignment = ca;
      return glsl_numeric_type_with_layout(kind, type->vector_elements, type->matrix_columns,
                                           stride, false, ca);
   }
   cb(type, size, alignment);
   return type;
}

void glsl_type_natural_size_align(const glsl_type *type, uint32_t *size, uint32_t *alignment)
{
   const unsigned kind = type->base_kind;
   // Relies on the order of the kind enum: what sorts up to GLSL_TYPE_INT64 is sized by
   // component_bytes. Vectors align to one component, so a 3-float vector is 12 bytes aligned to
   // 4.
   if (kind <= GLSL_TYPE_INT64) {
      const uint32_t c = component_bytes(kind);
      *size = (uint32_t)type->vector_elements * type->matrix_columns * c;
      *alignment = c;
   } else if (kind == GLSL_TYPE_BOOL) {
      *size = 4u * type->vector_elements * type->matrix_columns;
      *alignment = 4;
   } else if (glsl_base_kind_is_opaque(kind)) {
      *size = 8;
      *alignment = 8;
   } else if (glsl_type_is_struct_or_interface(type)) {
      uint32_t s = 0, a = 0;
      for (uint32_t i = 0; i < type->length; i++) {
         // The zeros matter: kinds that leave the outputs untouched then add neither size nor
         // padding.
         uint32_t ms = 0, ma = 0;
         glsl_type_natural_size_align(type->fields.members[i].type, &ms, &ma);
         if (ma > a)
            a = ma;
         // The struct's tail stays unpadded, so a double followed by a float measures 12 with
         // alignment 8; the array case rounds that to 16 per element.
         s = align_up(s, ma) + ms;
      }
      *size = s;
      *alignment = a;
   } else if (glsl_type_is_array(type)) {
      uint32_t es = 0, ea = 0;
      glsl_type_natural_size_align(type->fields.array, &es, &ea);
      *alignment = ea;
      *size = align_up(es, ea) * type->length;
   }
   // Cooperative matrices, atomic counters, void, subroutines and error: left as they are.
}

namespace {

// Writes both outputs on every path, which is why callers can pass uninitialized locals. A
// vector's count rounds up to a power of two and its size equals its alignment: 3 floats take 16
// bytes.
void kernel_size_align(const glsl_type *type, uint32_t *size, uint32_t *alignment)
{
   const unsigned kind = type->base_kind;
   if (glsl_type_is_vector_or_scalar(type)) {
      uint32_t n = 1;
      while (n < type->vector_elements)
         n *= 2;
      uint32_t bytes = component_bytes(kind);
      if (kind == GLSL_TYPE_COOP_MATRIX || kind == GLSL_TYPE_BOOL)
         bytes = 4;
      *size = *alignment = n * bytes;
      return;
   }
   if (glsl_type_is_array(type)) {
      uint32_t es, ea;
      // No stride rounding is needed, since an element's size here is already a multiple of its
      // alignment.
      kernel_size_align(type->fields.array, &es, &ea);
      *size = es * type->length;
      *alignment = ea;
      return;
   }
   if (glsl_type_is_struct(type)) {
      uint32_t offset = 0, max_align = 1;
      const bool packed = glsl_type_is_packed(type);
      for (uint32_t i = 0; i < type->length; i++) {
         uint32_t ms, ma;
         kernel_size_align(type->fields.members[i].type, &ms, &ma);
         // An 8-bit integer, a 3-int vector and a 16-bit integer land at 0, 16 and 32, end at 34
         // and pad to 48. Packed, they take 1 + 16 + 2 = 19 bytes, as the vector keeps its widened
         // size.
         if (!packed)
            offset = align_up(offset, ma);
         offset += ms;
         if (ma > max_align)
            max_align = ma;
      }
      *size = packed ? offset : align_up(offset, max_align);
      *alignment = packed ? 1 : max_align;
      return;
   }
   *size = 1;
   *alignment = 1;
}

} // namespace

uint32_t glsl_type_kernel_size(const glsl_type *type)
{
   uint32_t s, a;
   kernel_size_align(type, &s, &a);
   return s;
}

uint32_t glsl_type_kernel_alignment(const glsl_type *type)
{
   uint32_t s, a;
   kernel_size_align(type, &s, &a);
   return a;
}
