// Layout rules as golden sizes, alignments, strides and offsets: std140- and std430-style
// callbacks through the explicit-layout rebuild, the scalar (natural) rule, packed structs,
// explicit sizes and the kernel rule.
#include <gtest/gtest.h>

#include "compiler/ir/glsl_types.h"
#include "glsl_type_test_util.h"

namespace {

// Rounds by integer division, so a need not be a power of two, but it must not be zero. For x = 8
// and a = 16 this gives 23 / 16 * 16 = 16.
uint32_t round_up(uint32_t x, uint32_t a)
{
   return (x + a - 1) / a * a;
}

// std430: vectors of three take the alignment of four; scalars and vectors otherwise natural.
void std430_cb(const glsl_type *t, uint32_t *size, uint32_t *align)
{
   uint32_t c = glsl_base_kind_bit_size(t->base_kind) / 8;
   // A boolean counts as four bytes whatever bit size its kind reports, so bvec3 gets 12 bytes at
   // alignment 16.
   if (t->base_kind == GLSL_TYPE_BOOL)
      c = 4;
   // A vec3 is 12 bytes at alignment 16, so the four bytes behind it stay free for a following
   // float: {vec3; float} ends at 16.
   const uint32_t n = t->vector_elements;
   *size = c * n;
   *align = c * (n == 3 ? 4 : n);
}

// std140 as far as this callback can say it: vectors as in std430, but nothing below 16 when
// the caller asks for a matrix column (stride 16 at least).
void std140_column_cb(const glsl_type *t, uint32_t *size, uint32_t *align)
{
   // Scalars pass through unchanged; a vec2 keeps its 8 bytes while its alignment rises from 8 to
   // 16, which doubles the stride of mat2.
   std430_cb(t, size, align);
   if (t->vector_elements > 1)
      *align = round_up(*align, 16);
}

void scalar_cb(const glsl_type *t, uint32_t *size, uint32_t *align)
{
   // The size is the natural one; the alignment is overwritten with the size of one component, so
   // vec3 arrays pack at stride 12.
   glsl_type_natural_size_align(t, size, align);
   *align = glsl_base_kind_bit_size(t->base_kind) / 8;
}

// The rule under test, with the type it rebuilds.
struct laid_out {
   const glsl_type *type;
   uint32_t size, align;
};

laid_out lay_out(const glsl_type *t, glsl_size_align_cb cb)
{
   laid_out r = {nullptr, 0, 0};
   r.type = glsl_type_with_explicit_layout(t, cb, &r.size, &r.align);
   return r;
}

class GlslLayout : public TypeCacheTest {};

TEST_F(GlslLayout, ExplicitLayoutFromCallbacks)
{
   const glsl_type *f = glsl_float_type(), *vec3 = glsl_float_vector_of_size(3);
   const glsl_type *vec2 = glsl_float_vector_of_size(2);
   const glsl_type *s = struct_of({member(f, "a"), member(vec3, "b")}, "S");

   // The worked case: {float; vec3} with vec3 taking 12 bytes at alignment 16.
   laid_out l = lay_out(s, std430_cb);
   // Member a ends at 4, b moves up to 16 and ends at 28, and the end is rounded to the struct's
   // alignment of 16, giving 32.
   EXPECT_EQ(l.size, 32u);
   EXPECT_EQ(l.align, 16u);
   EXPECT_EQ(l.type->explicit_alignment, 16u);
   EXPECT_EQ(l.type->fields.members[0].offset, 0);
   EXPECT_EQ(l.type->fields.members[1].offset, 16);
   EXPECT_EQ(l.type->fields.members[0].type, f);
   EXPECT_EQ(l.type->fields.members[1].type,
             glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 3, 1, 0, false, 16));
   EXPECT_EQ(l.type, lay_out(s, std430_cb).type);

   // An array's last element counts with its own size only: std430 vec3[2] is 16 + 12 = 28. A
   // matrix counts the full stride for each column, so mat3 is 3 * 16 = 48. The packed struct puts
   // b at 4 and drops to alignment 1.
   struct row {
      const char *what;
      const glsl_type *t;
      glsl_size_align_cb cb;
      uint32_t size, align, stride; // stride of the outer array or matrix, 0 for none
   } rows[] = {
      {"std430 float[4]", glsl_array_of(f, 4, 0), std430_cb, 16, 4, 4},
      {"std430 vec3[2]", glsl_array_of(vec3, 2, 0), std430_cb, 28, 16, 16},
      {"std430 vec2[3]", glsl_array_of(vec2, 3, 0), std430_cb, 24, 8, 8},
      {"std430 mat3", glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 3, 3), std430_cb, 48, 16, 16},
      {"std430 mat2", glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 2, 2), std430_cb, 16, 8, 8},
      {"std140 mat2", glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 2, 2), std140_column_cb, 32,
       16, 16},
      {"std430 dvec3", glsl_double_vector_of_size(3), std430_cb, 24, 32, 0},
      {"scalar vec3[2]", glsl_array_of(vec3, 2, 0), scalar_cb, 24, 4, 12},
      {"scalar {float; vec3}", s, scalar_cb, 16, 4, 0},
      {"packed {float; vec3}", struct_of({member(f, "a"), member(vec3, "b")}, "P", true),
       std430_cb, 16, 1, 0},
      {"std430 {vec3; float}", struct_of({member(vec3, "a"), member(f, "b")}, "Q"), std430_cb,
       16, 16, 0},
      {"std430 empty", struct_of({}, "E"), std430_cb, 0, 1, 0},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      laid_out o = lay_out(r.t, r.cb);
      EXPECT_EQ(o.size, r.size);
      EXPECT_EQ(o.align, r.align);
      EXPECT_EQ(o.type->explicit_stride, r.stride);
      EXPECT_EQ(o.type->base_kind, r.t->base_kind);
   }

   const glsl_type *packed = lay_out(struct_of({member(f, "a"), member(vec3, "b")}, "P", true),
                                     std430_cb).type;
   EXPECT_EQ(packed->fields.members[1].offset, 4);
   EXPECT_TRUE(glsl_type_is_packed(packed));

   glsl_member_desc im[2] = {member(f, "a"), member(vec3, "b")};
   // An interface block follows the same offset rule as the struct above, and its packing value
   // has to survive the rebuild.
   const glsl_type *block = glsl_interface_of(im, 2, 1, false, "Blk");
   laid_out b = lay_out(block, std430_cb);
   EXPECT_EQ(b.type->base_kind, GLSL_TYPE_INTERFACE);
   EXPECT_EQ(b.type->fields.members[1].offset, 16);
   EXPECT_EQ(glsl_type_interface_packing(b.type), 1u);
   EXPECT_EQ(b.size, 32u);

   // A cooperative matrix is handed back as the same record, with zero for size and alignment.
   glsl_coop_matrix_desc d = {8, 8, GLSL_TYPE_FLOAT, 2, 1};
   const glsl_type *cm = glsl_coop_matrix_of(&d);
   laid_out c = lay_out(cm, std430_cb);
   EXPECT_EQ(c.type, cm);
   EXPECT_EQ(c.size, 0u);
   EXPECT_EQ(c.align, 0u);
}

// The size comes from the strides and offsets stored in the type, without a callback. With the
// flag false the last element counts with its own size; with true it takes the full stride, so
// vec3[4] is 48 + 12 = 60 or 64.
TEST_F(GlslLayout, ExplicitSizes)
{
   const glsl_type *vec4 = glsl_float_vector_of_size(4);
   // Shape and stride are the same, but the row-major matrix has two rows of three floats, 16 + 12
   // = 28, and the column-major one three columns of two, 32 + 8 = 40.
   const glsl_type *rm = glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 2, 3, 16, true, 0);
   const glsl_type *cm = glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 2, 3, 16, false, 0);
   const glsl_type *unsized = glsl_array_of(vec4, 0, 16);
   const glsl_type *arr = glsl_array_of(glsl_float_vector_of_size(3), 4, 16);
   // The struct ends at 16 + 60 = 76 with either flag: rounding to the stride does not reach the
   // array inside.
   const glsl_type *s = struct_of({member(vec4, "a", 0), member(arr, "b", 16)}, "X");
   struct row {
      const char *what;
      const glsl_type *t;
      uint32_t size, aligned;
   } rows[] = {
      {"row-major mat3x2, stride 16", rm, 28, 32},
      {"column-major mat3x2, stride 16", cm, 40, 48},
      {"unsized vec4[]", unsized, 16, 16},
      {"vec3[4] stride 16", arr, 60, 64},
      {"struct", s, 76, 76},
      {"bvec3", glsl_bool_vector_of_size(3), 12, 12},
      {"sampler2D", glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT),
       8, 8},
      {"u16vec3", glsl_builtin_numeric_lookup(GLSL_TYPE_UINT16, 3, 1), 6, 6},
      {"empty struct", struct_of({}, "None"), 0, 0},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      EXPECT_EQ(glsl_type_explicit_size(r.t, false), r.size);
      EXPECT_EQ(glsl_type_explicit_size(r.t, true), r.aligned);
   }
}

TEST_F(GlslLayout, NaturalAndKernelRules)
{
   const glsl_type *f = glsl_float_type(), *vec3 = glsl_float_vector_of_size(3);
   const glsl_type *i8 = glsl_int8_type();
   // The natural rule aligns a vector to one component, ignores packing and adds no tail padding:
   // {vec3; int8_t} is 13 bytes. The kernel rule rounds the component count up to a power of two,
   // so i8vec5 takes 8 bytes, and {int8_t; vec3} has its vec3 at 16 and ends at 32. Packed, that
   // struct is 1 + 16 = 17 bytes.
   struct row {
      const char *what;
      const glsl_type *t;
      uint32_t natural_size, natural_align, kernel_size, kernel_align;
   } rows[] = {
      {"vec3", vec3, 12, 4, 16, 16},
      {"dvec2", glsl_double_vector_of_size(2), 16, 8, 16, 16},
      {"f16vec3", glsl_half_vector_of_size(3), 6, 2, 8, 8},
      {"i8vec5", glsl_builtin_numeric_lookup(GLSL_TYPE_INT8, 5, 1), 5, 1, 8, 8},
      {"bvec2", glsl_bool_vector_of_size(2), 8, 4, 8, 8},
      {"mat3", glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 3, 3), 36, 4, 1, 1},
      {"vec3[3]", glsl_array_of(vec3, 3, 0), 36, 4, 48, 16},
      {"{int8_t; vec3}", struct_of({member(i8, "a"), member(vec3, "b")}, "K"), 16, 4, 32, 16},
      {"packed {int8_t; vec3}", struct_of({member(i8, "a"), member(vec3, "b")}, "K", true), 16,
       4, 17, 1},
      {"{vec3; int8_t}", struct_of({member(vec3, "a"), member(i8, "b")}, "L"), 13, 4, 32, 16},
      {"image2D", glsl_builtin_image_lookup(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_FLOAT), 8, 8, 8,
       8},
      {"float", f, 4, 4, 4, 4},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      // 99 occurs in no row, so a call that leaves an output untouched fails here.
      uint32_t size = 99, align = 99;
      glsl_type_natural_size_align(r.t, &size, &align);
      EXPECT_EQ(size, r.natural_size);
      EXPECT_EQ(align, r.natural_align);
      EXPECT_EQ(glsl_type_kernel_size(r.t), r.kernel_size);
      EXPECT_EQ(glsl_type_kernel_alignment(r.t), r.kernel_align);
   }
   // Kinds the natural rule does not take leave the outputs alone.
   uint32_t size = 7, align = 9;
   glsl_type_natural_size_align(glsl_void_type(), &size, &align);
   EXPECT_EQ(size, 7u);
   EXPECT_EQ(align, 9u);
   // The natural rule serves as a layout callback.
   laid_out n = lay_out(struct_of({member(i8, "a"), member(vec3, "b")}, "K"),
                        glsl_type_natural_size_align);
   EXPECT_EQ(n.type->fields.members[1].offset, 4);
   EXPECT_EQ(n.size, 16u);
}

} // namespace
