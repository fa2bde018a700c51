// Read-only questions about GLSL types: names, predicates, element and member access, and
// the counts of slots, components and leaves.
#include "compiler/ir/glsl_types.h"

namespace {

// Answers questions by reading a type record's kind, shape and layout fields without changing the
// record; an answer that is itself a type comes out of the record or from the lookups and
// constructors in glsl_types.h. Predicates combine the base kind with vector_elements and
// matrix_columns, because scalars, vectors and matrices share a kind. The counts walk a type
// recursively: array levels multiply, members add up and a per-kind rule values the leaf, with
// aggregate_count doing the walk for components, slots and dwords. This table is indexed by
// glsl_base_kind, so its entries must keep the enum's order.
constexpr uint8_t kind_bits[GLSL_TYPE_KIND_COUNT] = {
   32, 32, 32, 16, 16, 8, 8, 64, 8, 8, 16, 16, 64, 64, 32, // numeric kinds 0-14
   0,                                                      // cooperative matrix
   64, 64, 64,                                             // sampler, texture, image
   0, 0, 0, 0, 0,                                          // atomic, struct, interface, array, void
   32,                                                     // subroutine
   0,                                                      // error
};

// Sampler, texture and image kinds answer true along with double, int64 and uint64, because the
// table gives them 64 bits. The range check keeps an unknown kind from reading past the table.
bool is_64bit_kind(unsigned kind)
{
   return kind < GLSL_TYPE_KIND_COUNT && kind_bits[kind] == 64;
}

// Multiplies a leaf count through array levels and sums it over members.
template <typename F>
uint32_t aggregate_count(const glsl_type *type, F leaf)
{
   // An unsized array has length 0 and so counts as nothing, whatever its element holds. The
   // product is 32-bit and wraps if nested lengths grow too large.
   if (glsl_type_is_array(type))
      return type->length * aggregate_count(type->fields.array, leaf);
   if (glsl_type_is_struct_or_interface(type)) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < type->length; i++)
         sum += aggregate_count(type->fields.members[i].type, leaf);
      return sum;
   }
   return leaf(type);
}

} // namespace

unsigned glsl_base_kind_bit_size(unsigned base_kind)
{
   return base_kind < GLSL_TYPE_KIND_COUNT ? kind_bits[base_kind] : 0;
}

const char *glsl_type_name(const glsl_type *type)
{
   // The flag has to be tested first: a built-in's name is a table offset, for which 0 can be a
   // real position, while 0 in any other record means that there is no name.
   if (type->flags & GLSL_TYPE_FLAG_BUILTIN_NAME)
      return glsl_builtin_name_table + type->name;
   return type->name ? (const char *)type->name : "";
}

bool glsl_type_is_scalar(const glsl_type *type)
{
   // The kind limit lets single samplers, textures and images count as scalars and shuts out
   // structs, interfaces, arrays and void.
   return type->vector_elements == 1 && type->base_kind <= GLSL_TYPE_IMAGE;
}

bool glsl_type_is_numeric_vector(const glsl_type *type)
{
   return type->vector_elements > 1 && type->matrix_columns == 1 &&
          glsl_base_kind_is_numeric(type->base_kind);
}

bool glsl_type_is_vector_or_scalar(const glsl_type *type)
{
   return glsl_type_is_scalar(type) || glsl_type_is_numeric_vector(type);
}

bool glsl_type_is_matrix(const glsl_type *type)
{
   return type->matrix_columns >= 2 &&
          (type->base_kind == GLSL_TYPE_FLOAT || type->base_kind == GLSL_TYPE_FLOAT16 ||
           type->base_kind == GLSL_TYPE_DOUBLE);
}

bool glsl_type_is_matrix_or_array_of(const glsl_type *type)
{
   return glsl_type_is_array(type) || glsl_type_is_matrix(type);
}

bool glsl_type_needs_two_slots(const glsl_type *type)
{
   // True for dvec3 and dvec4, whose 24 or 32 bytes exceed a 16-byte slot; a dvec2 fills one
   // exactly. For a matrix the answer concerns a single column.
   return is_64bit_kind(type->base_kind) && type->base_kind <= GLSL_TYPE_SUBROUTINE &&
          type->vector_elements > 2;
}

bool glsl_type_has_64bit_leaf(const glsl_type *type)
{
   // Lengths are dropped here instead of multiplied, so an unsized array of doubles still reports
   // true although the counts give 0 for it.
   type = glsl_type_strip_arrays(type);
   if (glsl_type_is_struct_or_interface(type)) {
      for (uint32_t i = 0; i < type->length; i++)
         if (glsl_type_has_64bit_leaf(type->fields.members[i].type))
            return true;
      return false;
   }
   return is_64bit_kind(type->base_kind);
}

const glsl_type *glsl_type_strip_arrays(const glsl_type *type)
{
   while (glsl_type_is_array(type))
      type = type->fields.array;
   return type;
}

const glsl_type *glsl_type_element_of(const glsl_type *type)
{
   if (glsl_type_is_matrix(type))
      return glsl_type_column_type(type);
   if (glsl_type_is_numeric_vector(type))
      return glsl_builtin_numeric_lookup(type->base_kind, 1, 1);
   if (glsl_type_is_array(type))
      return type->fields.array;
   // Scalars, structs, interfaces and opaque types have no element, so callers must be ready for
   // null.
   return nullptr;
}

const glsl_type *glsl_type_scalar_of(const glsl_type *type)
{
   // A mat4[3] yields float, while an array of structs or samplers yields the struct or sampler
   // itself.
   type = glsl_type_strip_arrays(type);
   if (glsl_base_kind_is_numeric(type->base_kind))
      return glsl_builtin_numeric_lookup(type->base_kind, 1, 1);
   return type;
}

const glsl_type *glsl_type_column_type(const glsl_type *type)
{
   if (!glsl_type_is_matrix(type))
      return glsl_error_type();
   // Neighbouring components of a column lie in different rows of a row-major matrix, so the
   // matrix stride becomes the vector's component stride: with stride 16 they are 16 bytes apart.
   // In a column-major matrix they are adjacent, hence stride 0 below, and the matrix alignment
   // carries over.
   if (glsl_type_is_row_major(type))
      return glsl_numeric_type_with_layout(type->base_kind, type->vector_elements, 1,
                                           type->explicit_stride, false, 0);
   return glsl_numeric_type_with_layout(type->base_kind, type->vector_elements, 1, 0, false,
                                        type->explicit_alignment);
}

uint32_t glsl_type_length(const glsl_type *type)
{
   if (glsl_type_is_matrix(type))
      return type->matrix_columns;
   // A scalar has length 1 by this rule; what falls through reports its array length or member
   // count.
   if (glsl_base_kind_is_numeric(type->base_kind) && type->matrix_columns == 1)
      return type->vector_elements;
   return type->length;
}

uint32_t glsl_type_flat_array_length(const glsl_type *type)
{
   // A result of 0 means either no array or an unsized level somewhere; float[3][2] gives 3 * 2 =
   // 6.
   if (!glsl_type_is_array(type))
      return 0;
   uint32_t n = 1;
   for (; glsl_type_is_array(type); type = type->fields.array)
      n *= type->length;
   return n;
}

const glsl_type *glsl_type_member_type(const glsl_type *type, uint32_t i)
{
   return type->fields.members[i].type;
}

const glsl_member_desc *glsl_type_member_desc(const glsl_type *type, uint32_t i)
{
   return &type->fields.members[i];
}

const glsl_type *glsl_type_copy_array_shape(const glsl_type *type, const glsl_type *shape)
{
   // Recursion rebuilds the shape from the inside out, keeping each level's length and stride. If
   // type is already an array it stays innermost: vec4[5] with the shape of float[3] becomes three
   // elements of vec4[5].
   if (!glsl_type_is_array(shape))
      return type;
   return glsl_array_of(glsl_type_copy_array_shape(type, shape->fields.array), shape->length,
                        shape->explicit_stride);
}

const glsl_type *glsl_type_with_vector_size(const glsl_type *type, unsigned n)
{
   // Array levels keep their length and stride, but the leaf is looked up afresh, so its own
   // explicit layout is lost and a matrix collapses to one vector of n components.
   if (glsl_type_is_array(type))
      return glsl_array_of(glsl_type_with_vector_size(type->fields.array, n), type->length,
                           type->explicit_stride);
   if (!glsl_base_kind_is_numeric(type->base_kind))
      return glsl_error_type();
   return glsl_builtin_numeric_lookup(type->base_kind, n, 1);
}

const glsl_type *glsl_type_to_scalar_keep_arrays(const glsl_type *type)
{
   return glsl_type_with_vector_size(type, 1);
}

const glsl_type *glsl_coop_matrix_element_type(const glsl_type *type)
{
   if (type->cmat.element_kind == GLSL_TYPE_VOID)
      return glsl_void_type();
   return glsl_builtin_numeric_lookup(type->cmat.element_kind, 1, 1);
}

const glsl_coop_matrix_desc *glsl_coop_matrix_desc_of(const glsl_type *type)
{
   return &type->cmat;
}

unsigned glsl_dim_coord_components(unsigned dim)
{
   switch (dim) {
   case GLSL_SAMPLER_DIM_1D:
   case GLSL_SAMPLER_DIM_BUF: return 1;
   case GLSL_SAMPLER_DIM_3D:
   case GLSL_SAMPLER_DIM_CUBE: return 3;
   default: return 2;
   }
}

unsigned glsl_sampler_coord_components(const glsl_type *type)
{
   const unsigned dim = glsl_type_sampler_dim(type);
   const unsigned n = glsl_dim_coord_components(dim);
   if (!glsl_type_is_arrayed(type))
      return n;
   // A cube array image is addressed with layer and face combined in the third coordinate, so it
   // stays at 3, whereas a sampled cube array takes a direction plus a layer, 4 in all.
   if (dim == GLSL_SAMPLER_DIM_CUBE && type->base_kind == GLSL_TYPE_IMAGE)
      return n;
   return n + 1;
}

uint32_t glsl_type_count_of_kind(const glsl_type *type, unsigned kind)
{
   if (glsl_type_is_array(type))
      return type->length * glsl_type_count_of_kind(type->fields.array, kind);
   // Only structs are descended into; an interface is compared as a leaf by its own kind, unlike
   // in aggregate_count.
   if (glsl_type_is_struct(type)) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < type->length; i++)
         sum += glsl_type_count_of_kind(type->fields.members[i].type, kind);
      return sum;
   }
   return type->base_kind == kind ? 1 : 0;
}

uint32_t glsl_type_count_samplers(const glsl_type *type)
{
   return glsl_type_count_of_kind(type, GLSL_TYPE_SAMPLER);
}

uint32_t glsl_type_count_textures(const glsl_type *type)
{
   return glsl_type_count_of_kind(type, GLSL_TYPE_TEXTURE);
}

uint32_t glsl_type_count_images(const glsl_type *type)
{
   return glsl_type_count_of_kind(type, GLSL_TYPE_IMAGE);
}

uint32_t glsl_type_component_slot_count(const glsl_type *type)
{
   return aggregate_count(type, [](const glsl_type *t) -> uint32_t {
      const uint32_t n = (uint32_t)t->vector_elements * t->matrix_columns;
      switch (t->base_kind) {
      case GLSL_TYPE_DOUBLE:
      case GLSL_TYPE_UINT64:
      case GLSL_TYPE_INT64: return 2 * n;
      case GLSL_TYPE_SAMPLER:
      case GLSL_TYPE_TEXTURE:
      case GLSL_TYPE_IMAGE: return 2;
      case GLSL_TYPE_SUBROUTINE: return 1;
      case GLSL_TYPE_COOP_MATRIX:
      case GLSL_TYPE_ATOMIC_UINT:
      case GLSL_TYPE_VOID:
      case GLSL_TYPE_ERROR: return 0;
      // Narrow kinds are not packed: an f16vec3 takes 3 components, just as a vec3 does.
      default: return n;
      }
   });
}

uint32_t glsl_type_varying_leaf_count(const glsl_type *type)
{
   if (glsl_type_is_array(type)) {
      const glsl_type *inner = glsl_type_strip_arrays(type);
      // The innermost array of a basic type counts as one leaf, so its length is ignored, while
      // outer levels and arrays of structs multiply. float[3][2] gives 3 * 1 = 3, and a
      // two-element array of a struct with two floats gives 2 * 2 = 4.
      if (glsl_type_is_struct_or_interface(inner) || glsl_type_is_array(type->fields.array))
         return type->length * glsl_type_varying_leaf_count(type->fields.array);
      return glsl_type_varying_leaf_count(type->fields.array);
   }
   if (glsl_type_is_struct_or_interface(type)) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < type->length; i++)
         sum += glsl_type_varying_leaf_count(type->fields.members[i].type);
      return sum;
   }
   const unsigned k = type->base_kind;
   if (k <= GLSL_TYPE_FLOAT16 || (k >= GLSL_TYPE_DOUBLE && k <= GLSL_TYPE_BOOL))
      return 1;
   return 0;
}

uint32_t glsl_type_slot_count(const glsl_type *type, bool wide_in_one_slot, bool count_opaque)
{
   return aggregate_count(type, [&](const glsl_type *t) -> uint32_t {
      switch (t->base_kind) {
      case GLSL_TYPE_DOUBLE:
      case GLSL_TYPE_UINT64:
      case GLSL_TYPE_INT64:
         // Each matrix column starts a new slot. A dmat4 takes 8 slots, or 4 when wide columns are
         // counted as one.
         return t->vector_elements > 2 && !wide_in_one_slot ? 2u * t->matrix_columns
                                                            : t->matrix_columns;
      case GLSL_TYPE_SAMPLER:
      case GLSL_TYPE_TEXTURE:
      case GLSL_TYPE_IMAGE: return count_opaque ? 1 : 0;
      case GLSL_TYPE_SUBROUTINE: return 1;
      case GLSL_TYPE_COOP_MATRIX:
      case GLSL_TYPE_ATOMIC_UINT:
      case GLSL_TYPE_VOID:
      case GLSL_TYPE_ERROR: return 0;
      default: return t->matrix_columns;
      }
   });
}

uint32_t glsl_type_dword_count(const glsl_type *type, bool count_opaque)
{
   return aggregate_count(type, [&](const glsl_type *t) -> uint32_t {
      const uint32_t v = t->vector_elements, c = t->matrix_columns;
      switch (t->base_kind) {
      case GLSL_TYPE_FLOAT16:
      case GLSL_TYPE_UINT16:
      // Rounds up per column, so a 3x3 float16 matrix takes 3 * 2 = 6 dwords. The 8-bit case below
      // rounds the total once instead: three components give (3 + 3) / 4 = 1.
      case GLSL_TYPE_INT16: return c * ((v + 1) / 2);
      case GLSL_TYPE_UINT8:
      case GLSL_TYPE_INT8: return (v * c + 3) / 4;
      case GLSL_TYPE_DOUBLE:
      case GLSL_TYPE_UINT64:
      case GLSL_TYPE_INT64: return 2 * v * c;
      case GLSL_TYPE_SAMPLER:
      case GLSL_TYPE_TEXTURE:
      case GLSL_TYPE_IMAGE: return count_opaque ? 2 * v * c : 0;
      case GLSL_TYPE_SUBROUTINE: return 1;
      case GLSL_TYPE_UINT:
      case GLSL_TYPE_INT:
      case GLSL_TYPE_FLOAT:
      case GLSL_TYPE_BOOL: return v * c;
      default: return 0;
      }
   });
}
