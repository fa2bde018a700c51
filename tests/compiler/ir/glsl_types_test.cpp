// Built-in records, lookups, constructors and queries of the GLSL type system.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/shader_enums.h"
#include "glsl_type_test_util.h"

namespace {

TEST(GlslBuiltins, RecordsAndNameTable)
{
   // Asserted rather than expected, so a changed table ends the test here. Adding or removing a
   // built-in type means updating this number.
   ASSERT_EQ(glsl_builtin_type_count, 295u);
   // The table opens with INVALID at position 0, which is why the loop below demands a nonzero
   // name of each record.
   EXPECT_STREQ(glsl_builtin_name_table, "INVALID");
   std::set<std::string> names;
   for (unsigned i = 0; i < glsl_builtin_type_count; i++) {
      const glsl_type *t = &glsl_builtin_types[i];
      EXPECT_TRUE(t->flags & GLSL_TYPE_FLAG_BUILTIN_NAME);
      EXPECT_GT(t->name, 0u);
      // The second half of the insert result is false for a duplicate. Names have to be unique
      // because builtin_named returns the first record that matches.
      EXPECT_TRUE(names.insert(glsl_type_name(t)).second) << glsl_type_name(t);
   }
}

TEST(GlslBuiltins, OpenGlEnumerantsAndShapes)
{
   // An expected gl of 0 belongs to types such as vec5 that have no OpenGL enumerant. The dim,
   // shadow, arrayed and sampled columns are filler in the numeric rows, since they are compared
   // for opaque kinds only.
   struct row {
      const char *name;
      uint32_t gl;
      unsigned kind, dim;
      bool shadow, arrayed;
      unsigned sampled;
   } rows[] = {
      {"float", 0x1406, GLSL_TYPE_FLOAT, 0, false, false, 0},
      {"vec2", 0x8B50, GLSL_TYPE_FLOAT, 0, false, false, 0},
      {"mat2", 0x8B5A, GLSL_TYPE_FLOAT, 0, false, false, 0},
      {"vec5", 0, GLSL_TYPE_FLOAT, 0, false, false, 0},
      {"bfloat16_t", 0, GLSL_TYPE_BFLOAT16, 0, false, false, 0},
      {"e4m3fnvec5", 0, GLSL_TYPE_FLOAT_E4M3FN, 0, false, false, 0},
      {"void", 0x0500, GLSL_TYPE_VOID, 0, false, false, 0},
      {"error", 0x0500, GLSL_TYPE_ERROR, 0, false, false, 0},
      {"sampler", 0x8B5D, GLSL_TYPE_SAMPLER, GLSL_SAMPLER_DIM_1D, false, false, GLSL_TYPE_VOID},
      {"samplerShadow", 0x8B61, GLSL_TYPE_SAMPLER, GLSL_SAMPLER_DIM_1D, true, false,
       GLSL_TYPE_VOID},
      {"sampler2DArrayShadow", 0x8DC4, GLSL_TYPE_SAMPLER, GLSL_SAMPLER_DIM_2D, true, true,
       GLSL_TYPE_FLOAT},
      {"usampler2DMSArray", 0x910D, GLSL_TYPE_SAMPLER, GLSL_SAMPLER_DIM_MS, false, true,
       GLSL_TYPE_UINT},
      {"itexture2DArray", 0x8DCF, GLSL_TYPE_TEXTURE, GLSL_SAMPLER_DIM_2D, false, true,
       GLSL_TYPE_INT},
      {"vtexture2D", 0x8B5E, GLSL_TYPE_TEXTURE, GLSL_SAMPLER_DIM_2D, false, false,
       GLSL_TYPE_VOID},
      {"textureSubpassInputMS", 0, GLSL_TYPE_TEXTURE, GLSL_SAMPLER_DIM_SUBPASS_MS, false, false,
       GLSL_TYPE_FLOAT},
      {"u64imageCubeArray", 0x906A, GLSL_TYPE_IMAGE, GLSL_SAMPLER_DIM_CUBE, false, true,
       GLSL_TYPE_UINT64},
      {"i64image2D", 0x9058, GLSL_TYPE_IMAGE, GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_INT64},
      {"vbuffer", 0x9051, GLSL_TYPE_IMAGE, GLSL_SAMPLER_DIM_BUF, false, false, GLSL_TYPE_VOID},
      {"isubpassInput", 0, GLSL_TYPE_IMAGE, GLSL_SAMPLER_DIM_SUBPASS, false, false,
       GLSL_TYPE_INT},
      {"atomic_uint", 0x92DB, GLSL_TYPE_ATOMIC_UINT, 0, false, false, 0},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      const glsl_type *t = builtin_named(r.name);
      // Must stop the test: the following lines dereference t, and builtin_named gives null for an
      // unknown name. The remaining rows are then not run either.
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->gl_type, r.gl);
      EXPECT_EQ(t->base_kind, r.kind);
      if (glsl_base_kind_is_opaque(r.kind)) {
         EXPECT_EQ(glsl_type_sampler_dim(t), r.dim);
         EXPECT_EQ(glsl_type_is_shadow(t), r.shadow);
         EXPECT_EQ(glsl_type_is_arrayed(t), r.arrayed);
         EXPECT_EQ(t->sampled_kind, r.sampled);
      }
   }
}

// Needs no cache fixture, because each lookup here ends in a built-in record. Accepted float
// vectors include sizes 1, 4, 5, 8 and 16, while 0, 6, 7 and 9 are refused. Matrices with a side
// of 1 or 5 are refused, as are matrices of int or bfloat16.
TEST(GlslLookup, NumericVectorsAndMatrices)
{
   // vec is the number of components in a column and cols the number of columns, but matrix names
   // put the columns first: vec 3 with cols 2 is mat2x3.
   struct row {
      unsigned kind, vec, cols;
      const char *name; // "error" for none
   } rows[] = {
      {GLSL_TYPE_FLOAT, 1, 1, "float"},      {GLSL_TYPE_FLOAT, 4, 1, "vec4"},
      {GLSL_TYPE_FLOAT, 5, 1, "vec5"},       {GLSL_TYPE_FLOAT, 8, 1, "vec8"},
      {GLSL_TYPE_FLOAT, 16, 1, "vec16"},     {GLSL_TYPE_FLOAT, 6, 1, "error"},
      {GLSL_TYPE_FLOAT, 7, 1, "error"},      {GLSL_TYPE_FLOAT, 9, 1, "error"},
      {GLSL_TYPE_FLOAT, 0, 1, "error"},      {GLSL_TYPE_BOOL, 2, 1, "bvec2"},
      {GLSL_TYPE_UINT8, 3, 1, "u8vec3"},     {GLSL_TYPE_FLOAT_E4M3FN, 5, 1, "e4m3fnvec5"},
      {GLSL_TYPE_INT64, 16, 1, "i64vec16"},  {GLSL_TYPE_FLOAT, 3, 2, "mat2x3"},
      {GLSL_TYPE_FLOAT, 4, 4, "mat4"},       {GLSL_TYPE_DOUBLE, 3, 4, "dmat4x3"},
      {GLSL_TYPE_FLOAT16, 2, 2, "f16mat2"},  {GLSL_TYPE_INT, 2, 2, "error"},
      {GLSL_TYPE_FLOAT, 1, 2, "error"},      {GLSL_TYPE_FLOAT, 5, 2, "error"},
      {GLSL_TYPE_FLOAT, 2, 5, "error"},      {GLSL_TYPE_SAMPLER, 1, 1, "error"},
      {GLSL_TYPE_BFLOAT16, 2, 2, "error"},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.vec) + "x" +
                   std::to_string(r.cols));
      // A refused shape yields the error type, not null, and that type is named "error", so one
      // string comparison covers hits and misses.
      EXPECT_STREQ(glsl_type_name(glsl_builtin_numeric_lookup(r.kind, r.vec, r.cols)), r.name);
   }
   // The helpers must return the very record that the search by name finds, not merely an equal
   // one.
   EXPECT_EQ(glsl_float_vector_of_size(3), builtin_named("vec3"));
   EXPECT_EQ(glsl_half_vector_of_size(8), builtin_named("f16vec8"));
   EXPECT_EQ(glsl_double_vector_of_size(1), builtin_named("double"));
   EXPECT_EQ(glsl_int_vector_of_size(16), builtin_named("ivec16"));
   // With stride and alignment both 0 there is no layout to record, and row-major means nothing
   // for a vector, so the flag is dropped and the built-in vec4 comes back.
   EXPECT_EQ(glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 4, 1, 0, true, 0),
             builtin_named("vec4"));
   // For void, the sizes, stride and alignment are all disregarded; even 9 by 9 does not lead to
   // the error type.
   EXPECT_EQ(glsl_numeric_type_with_layout(GLSL_TYPE_VOID, 9, 9, 16, false, 4), glsl_void_type());
}

// For samplers, a void sampled kind overrides the shape: whatever the dimension and arrayed flag,
// the result is sampler or samplerShadow. Otherwise an impossible combination gives the error
// type, for example an arrayed 3D sampler, a shadow sampler of int, or an external sampler of
// uint.
TEST(GlslLookup, OpaqueShapeRules)
{
   enum { S, T, I };
   // Textures and images are uneven about the arrayed flag. With 3D and float it is ignored,
   // giving texture3D and image3D, while the same request with uint or int64 gives the error type.
   // Subpass dimensions ignore it too, yet an arrayed rectangle texture or void buffer image is
   // refused.
   struct row {
      int what;
      unsigned dim;
      bool shadow, arrayed;
      unsigned sampled;
      const char *name;
   } rows[] = {
      {S, GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_FLOAT, "sampler2D"},
      {S, GLSL_SAMPLER_DIM_CUBE, true, true, GLSL_TYPE_FLOAT, "samplerCubeArrayShadow"},
      {S, GLSL_SAMPLER_DIM_3D, false, true, GLSL_TYPE_FLOAT, "error"},
      {S, GLSL_SAMPLER_DIM_3D, true, false, GLSL_TYPE_FLOAT, "error"},
      {S, GLSL_SAMPLER_DIM_RECT, true, false, GLSL_TYPE_FLOAT, "sampler2DRectShadow"},
      {S, GLSL_SAMPLER_DIM_RECT, false, true, GLSL_TYPE_FLOAT, "error"},
      {S, GLSL_SAMPLER_DIM_MS, false, true, GLSL_TYPE_FLOAT, "sampler2DMSArray"},
      {S, GLSL_SAMPLER_DIM_MS, true, false, GLSL_TYPE_FLOAT, "error"},
      {S, GLSL_SAMPLER_DIM_EXTERNAL, false, false, GLSL_TYPE_FLOAT, "samplerExternalOES"},
      {S, GLSL_SAMPLER_DIM_SUBPASS, false, false, GLSL_TYPE_FLOAT, "error"},
      {S, GLSL_SAMPLER_DIM_2D, true, false, GLSL_TYPE_INT, "error"},
      {S, GLSL_SAMPLER_DIM_EXTERNAL, false, false, GLSL_TYPE_UINT, "error"},
      {S, GLSL_SAMPLER_DIM_BUF, false, true, GLSL_TYPE_INT, "error"},
      {S, GLSL_SAMPLER_DIM_CUBE, false, false, GLSL_TYPE_INT, "isamplerCube"},
      {S, GLSL_SAMPLER_DIM_3D, false, true, GLSL_TYPE_VOID, "sampler"},
      {S, GLSL_SAMPLER_DIM_MS, true, true, GLSL_TYPE_VOID, "samplerShadow"},
      {S, GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_INT64, "error"},
      {T, GLSL_SAMPLER_DIM_2D, false, true, GLSL_TYPE_INT, "itexture2DArray"},
      {T, GLSL_SAMPLER_DIM_3D, false, true, GLSL_TYPE_FLOAT, "texture3D"},
      {T, GLSL_SAMPLER_DIM_3D, false, true, GLSL_TYPE_UINT, "error"},
      {T, GLSL_SAMPLER_DIM_BUF, false, false, GLSL_TYPE_UINT, "utextureBuffer"},
      {T, GLSL_SAMPLER_DIM_RECT, false, true, GLSL_TYPE_FLOAT, "error"},
      {T, GLSL_SAMPLER_DIM_EXTERNAL, false, false, GLSL_TYPE_FLOAT, "textureExternalOES"},
      {T, GLSL_SAMPLER_DIM_EXTERNAL, false, false, GLSL_TYPE_INT, "error"},
      {T, GLSL_SAMPLER_DIM_SUBPASS, false, true, GLSL_TYPE_UINT, "utextureSubpassInput"},
      {T, GLSL_SAMPLER_DIM_SUBPASS_MS, false, false, GLSL_TYPE_FLOAT, "textureSubpassInputMS"},
      {T, GLSL_SAMPLER_DIM_MS, false, true, GLSL_TYPE_VOID, "vtexture2DMSArray"},
      {T, GLSL_SAMPLER_DIM_3D, false, true, GLSL_TYPE_VOID, "error"},
      {T, GLSL_SAMPLER_DIM_CUBE, false, false, GLSL_TYPE_VOID, "error"},
      {T, GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_UINT64, "error"},
      {I, GLSL_SAMPLER_DIM_CUBE, false, true, GLSL_TYPE_UINT64, "u64imageCubeArray"},
      {I, GLSL_SAMPLER_DIM_3D, false, true, GLSL_TYPE_FLOAT, "image3D"},
      {I, GLSL_SAMPLER_DIM_3D, false, true, GLSL_TYPE_INT64, "error"},
      {I, GLSL_SAMPLER_DIM_EXTERNAL, false, false, GLSL_TYPE_FLOAT, "error"},
      {I, GLSL_SAMPLER_DIM_SUBPASS_MS, false, true, GLSL_TYPE_INT, "isubpassInputMS"},
      {I, GLSL_SAMPLER_DIM_SUBPASS, false, false, GLSL_TYPE_INT64, "error"},
      {I, GLSL_SAMPLER_DIM_BUF, false, false, GLSL_TYPE_VOID, "vbuffer"},
      {I, GLSL_SAMPLER_DIM_BUF, false, true, GLSL_TYPE_VOID, "error"},
      {I, GLSL_SAMPLER_DIM_1D, false, true, GLSL_TYPE_VOID, "vimage1DArray"},
      {I, GLSL_SAMPLER_DIM_RECT, false, false, GLSL_TYPE_VOID, "error"},
      {I, GLSL_SAMPLER_DIM_2D, false, false, GLSL_TYPE_BOOL, "error"},
      {I, 12, false, false, GLSL_TYPE_FLOAT, "error"},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.name);
      const glsl_type *t =
         r.what == S   ? glsl_builtin_sampler_lookup(r.dim, r.shadow, r.arrayed, r.sampled)
         : r.what == T ? glsl_builtin_texture_lookup(r.dim, r.arrayed, r.sampled)
                       : glsl_builtin_image_lookup(r.dim, r.arrayed, r.sampled);
      EXPECT_STREQ(glsl_type_name(t), r.name);
   }
   EXPECT_STREQ(glsl_type_name(glsl_plain_sampler_type()), "sampler");
}

// These tests create records in the type cache, so the fixture's reference has to be held while
// pointers are compared. The reference is taken anew for each test, so no pointer may be kept from
// one test to the next.
class GlslConstruct : public TypeCacheTest {};

// Equal arguments must give the same pointer, since callers compare types by address. The
// EXPECT_NE lines change an argument or the constructor to show what keeps two records apart.
TEST_F(GlslConstruct, OnePointerPerTypeAndTheNames)
{
   const glsl_type *vec4 = glsl_float_vector_of_size(4), *f = glsl_float_type();
   const glsl_type *e = glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 4, 1, 16, false, 16);
   EXPECT_EQ(e, glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 4, 1, 16, false, 16));
   // The name spells out the layout after the base name: x16 is the stride, a16 the alignment, and
   // RM is appended for row-major. The matrix below has stride 16 and alignment 0, hence x16a0BRM.
   EXPECT_STREQ(glsl_type_name(e), "vec4x16a16B");
   EXPECT_EQ(e->gl_type, vec4->gl_type);
   EXPECT_EQ(e->sampled_kind, GLSL_TYPE_VOID);
   const glsl_type *rm = glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 3, 2, 16, true, 0);
   EXPECT_STREQ(glsl_type_name(rm), "mat2x3x16a0BRM");
   EXPECT_NE(rm, glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 3, 2, 16, false, 0));
   // Giving a stride does not make an unsupported shape acceptable: six components still lead to
   // the error type.
   EXPECT_EQ(glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 6, 1, 16, false, 0),
             glsl_error_type());

   // The stride is part of an array's identity, so stride 0 and an explicit stride of 4 are two
   // types, even though a float is four bytes wide.
   const glsl_type *f3 = glsl_array_of(f, 3, 0);
   EXPECT_EQ(f3, glsl_array_of(f, 3, 0));
   EXPECT_NE(f3, glsl_array_of(f, 3, 4));
   EXPECT_STREQ(glsl_type_name(f3), "float[3]");
   // The outermost length is printed first, as in a GLSL declaration: two elements of float[3]
   // read float[2][3]. A length of 0 prints as empty brackets, so three unsized arrays of vec4
   // read vec4[3][].
   EXPECT_STREQ(glsl_type_name(glsl_array_of(f3, 2, 0)), "float[2][3]");
   EXPECT_STREQ(glsl_type_name(glsl_array_of(glsl_array_of(vec4, 0, 0), 3, 0)), "vec4[3][]");
   // An array takes over the explicit alignment and the OpenGL enumerant of its element; neither
   // is passed to glsl_array_of.
   EXPECT_EQ(glsl_array_of(e, 2, 32)->explicit_alignment, 16u);
   EXPECT_EQ(glsl_array_of(e, 2, 32)->gl_type, vec4->gl_type);

   const glsl_type *s = struct_of({member(f, "a"), member(vec4, "b", 16)}, "S");
   EXPECT_EQ(s, struct_of({member(f, "a"), member(vec4, "b", 16)}, "S"));
   // Struct name, member offset, packed flag and member name each take part in the comparison, so
   // a change to one of them gives another record.
   EXPECT_NE(s, struct_of({member(f, "a"), member(vec4, "b", 16)}, "T"));
   EXPECT_NE(s, struct_of({member(f, "a"), member(vec4, "b", 32)}, "S"));
   EXPECT_NE(s, struct_of({member(f, "a"), member(vec4, "b", 16)}, "S", true));
   EXPECT_NE(s, struct_of({member(f, "a"), member(vec4, "c", 16)}, "S"));
   EXPECT_STREQ(glsl_type_name(s), "S");
   EXPECT_EQ(s->length, 2u);
   EXPECT_EQ(s->sampled_kind, GLSL_TYPE_VOID);
   // Members are copied; flag bits 10, 11 and 18 take part in no comparison.
   glsl_member_desc ms[2] = {member(f, "a"), member(vec4, "b", 16)};
   // This buffer has another address than the literal used for s, so finding s again shows that
   // member names are compared by their characters.
   char name[] = "a";
   ms[0].name = name;
   // 0x400 + 0x800 + 0x40000: exactly the three ignored bits, so the lookup must still return s.
   ms[0].flags = 0x40c00;
   const glsl_type *s2 = glsl_struct_of(ms, 2, "S", false, 0);
   EXPECT_EQ(s2, s);
   name[0] = 'z';
   EXPECT_STREQ(s2->fields.members[0].name, "a");
   // Bit 8 lies outside the ignored set, so the same members now make a separate record.
   ms[0].flags = 0x100;
   EXPECT_NE(glsl_struct_of(ms, 2, "S", false, 0), s);

   glsl_member_desc im[1] = {member(vec4, "v")};
   const glsl_type *b = glsl_interface_of(im, 1, 2, true, "Block");
   EXPECT_EQ(b, glsl_interface_of(im, 1, 2, true, "Block"));
   // Packing and the row-major flag separate blocks that agree in name and members, and a struct
   // with that name and those members is a third case, because its kind differs.
   EXPECT_NE(b, glsl_interface_of(im, 1, 1, true, "Block"));
   EXPECT_NE(b, glsl_interface_of(im, 1, 2, false, "Block"));
   EXPECT_NE(b, glsl_struct_of(im, 1, "Block", false, 0));
   EXPECT_EQ(glsl_type_interface_packing(b), 2u);
   EXPECT_TRUE(glsl_type_is_row_major(b));

   const glsl_type *sub = glsl_subroutine_of("fn");
   // A subroutine type is identified by its name alone.
   EXPECT_EQ(sub, glsl_subroutine_of("fn"));
   EXPECT_NE(sub, glsl_subroutine_of("gn"));
   EXPECT_EQ(sub->base_kind, GLSL_TYPE_SUBROUTINE);
   EXPECT_STREQ(glsl_type_name(sub), "fn");

   glsl_coop_matrix_desc d = {16, 8, GLSL_TYPE_FLOAT16, SCOPE_SUBGROUP, GLSL_CMAT_USE_A};
   const glsl_type *cm = glsl_coop_matrix_of(&d);
   EXPECT_EQ(cm, glsl_coop_matrix_of(&d));
   EXPECT_STREQ(glsl_type_name(cm), "coopmat<float16_t, SCOPE_SUBGROUP, 16, 8, A>");
   // The descriptor is edited and passed again. The record made from it earlier must not change,
   // which the last two checks confirm: cm still has float16 elements and 16 rows after d has
   // moved on to void.
   d.use = 7;
   EXPECT_STREQ(glsl_type_name(glsl_coop_matrix_of(&d)),
                "coopmat<float16_t, SCOPE_SUBGROUP, 16, 8, ACCUMULATOR>");
   d.element_kind = GLSL_TYPE_VOID;
   EXPECT_STREQ(glsl_type_name(glsl_coop_matrix_of(&d)),
                "coopmat<void, SCOPE_SUBGROUP, 16, 8, ACCUMULATOR>");
   EXPECT_EQ(glsl_coop_matrix_element_type(cm), glsl_float16_type());
   EXPECT_EQ(glsl_coop_matrix_desc_of(cm)->rows, 16);
}

TEST_F(GlslConstruct, BareTypesAndMatching)
{
   const glsl_type *vec4 = glsl_float_vector_of_size(4);
   // This vec4 differs from the built-in one only by its explicit alignment of 16, so it serves to
   // show which functions look at layout.
   const glsl_type *e = glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 4, 1, 0, false, 16);
   EXPECT_EQ(glsl_get_bare_type(e), vec4);
   // Stripping works at both levels: the array loses its stride of 16 and the element its
   // alignment.
   EXPECT_EQ(glsl_get_bare_type(glsl_array_of(e, 4, 16)), glsl_array_of(vec4, 4, 0));
   glsl_member_desc im[1] = {member(e, "v", 16)};
   im[0].location = 3;
   const glsl_type *block = glsl_interface_of(im, 1, 1, false, "Block");
   const glsl_type *bare = glsl_get_bare_type(block);
   // A bare interface block turns into a struct of the same name. Its members lose their layout as
   // well: offset 16 and location 3 both become 0.
   EXPECT_EQ(bare->base_kind, GLSL_TYPE_STRUCT);
   EXPECT_STREQ(glsl_type_name(bare), "Block");
   EXPECT_EQ(bare->fields.members[0].type, vec4);
   EXPECT_EQ(bare->fields.members[0].offset, 0);
   EXPECT_EQ(bare->fields.members[0].location, 0);
   EXPECT_EQ(glsl_get_bare_type(glsl_plain_sampler_type()), glsl_plain_sampler_type());

   // Relaxed matching: nested structs of equal shape match through equal-length arrays, and
   // the two-bit qualifier only counts when strict.
   const glsl_type *in_a = struct_of({member(vec4, "x")}, "In");
   glsl_member_desc inner_b = member(vec4, "x");
   inner_b.flags = 0x400; // ignored by the cache: the same record
   const glsl_type *in_b = glsl_struct_of(&inner_b, 1, "In", false, 0);
   EXPECT_EQ(in_a, in_b);
   // Unlike the ignored flag bits, the location belongs to the record, so 5 instead of -1 makes a
   // distinct type.
   glsl_member_desc loc_b = member(vec4, "x");
   loc_b.location = 5;
   const glsl_type *in_c = glsl_struct_of(&loc_b, 1, "In", false, 0);
   EXPECT_NE(in_a, in_c);
   // The three flags ask in turn for equal struct names, equal locations and equal qualifiers.
   // These two structs differ in location alone, so the second flag decides the result.
   EXPECT_FALSE(glsl_struct_members_match(in_a, in_c, true, true, false));
   EXPECT_TRUE(glsl_struct_members_match(in_a, in_c, true, false, false));

   // The outer structs differ only in what their array elements are. Both arrays have length 2, so
   // the lengths give no reason to refuse the match and the comparison moves on to in_a and in_c.
   glsl_member_desc oa = member(glsl_array_of(in_a, 2, 0), "arr");
   glsl_member_desc ob = member(glsl_array_of(in_c, 2, 0), "arr");
   const glsl_type *outer_a = glsl_struct_of(&oa, 1, "Out", false, 0);
   const glsl_type *outer_b = glsl_struct_of(&ob, 1, "Out", false, 0);
   // The nested comparison matches locations, so in_a and in_c still differ there.
   EXPECT_FALSE(glsl_struct_members_match(outer_a, outer_b, true, false, false));
   // Passing the default packed flag and alignment explicitly must find the same record as leaving
   // them out.
   const glsl_type *in_d = struct_of({member(vec4, "x")}, "In", false, 0);
   EXPECT_EQ(in_d, in_a);

   glsl_member_desc qa = member(vec4, "q"), qb = member(vec4, "q");
   // Sets the qualifier in one member only; sa and sb are otherwise alike, so only the third flag
   // can tell them apart.
   qb.flags = 0x100;
   const glsl_type *sa = glsl_struct_of(&qa, 1, "Q", false, 0);
   const glsl_type *sb = glsl_struct_of(&qb, 1, "Q", false, 0);
   EXPECT_TRUE(glsl_struct_members_match(sa, sb, true, true, false));
   EXPECT_FALSE(glsl_struct_members_match(sa, sb, true, true, true));
   // Ignoring precision forgives the qualifier, also inside array elements, but nothing else:
   // lengths 3 and 2 stay different, and so do vec4 and its aligned variant.
   EXPECT_TRUE(glsl_type_equal_ignore_precision(sa, sb));
   EXPECT_TRUE(glsl_type_equal_ignore_precision(glsl_array_of(sa, 3, 0),
                                                glsl_array_of(sb, 3, 0)));
   EXPECT_FALSE(glsl_type_equal_ignore_precision(glsl_array_of(sa, 3, 0),
                                                 glsl_array_of(sb, 2, 0)));
   EXPECT_FALSE(glsl_type_equal_ignore_precision(vec4, e));
   // Here the first flag decides, because the struct names Q and R differ while the members agree.
   EXPECT_FALSE(glsl_struct_members_match(sa, struct_of({member(vec4, "q")}, "R"), true, true,
                                          false));
   EXPECT_TRUE(glsl_struct_members_match(sa, struct_of({member(vec4, "q")}, "R"), false, true,
                                         false));
}

class GlslQueries : public TypeCacheTest {};

TEST_F(GlslQueries, PredicatesAndAccess)
{
   const glsl_type *f = glsl_float_type(), *vec3 = glsl_float_vector_of_size(3);
   const glsl_type *mat = glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 3, 2);
   const glsl_type *dvec3 = glsl_double_vector_of_size(3), *s2d = builtin_named("sampler2D");
   // A sampler counts as a scalar with a 64-bit leaf, and void as neither scalar nor vector. A
   // dvec3 is 192 bits and needs two slots of 128, while a dvec2 fills one exactly. The slot query
   // looks at the type itself and is false for an array of dvec3; the leaf query goes down to the
   // elements.
   struct row {
      const glsl_type *t;
      bool scalar, vector, matrix, two_slots, wide;
   } rows[] = {
      {f, true, false, false, false, false},
      {vec3, false, true, false, false, false},
      {mat, false, false, true, false, false},
      {dvec3, false, true, false, true, true},
      {glsl_double_vector_of_size(2), false, true, false, false, true},
      {s2d, true, false, false, false, true},
      {glsl_void_type(), false, false, false, false, false},
      {glsl_array_of(dvec3, 2, 0), false, false, false, false, true},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(glsl_type_name(r.t));
      EXPECT_EQ(glsl_type_is_scalar(r.t), r.scalar);
      EXPECT_EQ(glsl_type_is_numeric_vector(r.t), r.vector);
      EXPECT_EQ(glsl_type_is_vector_or_scalar(r.t), r.scalar || r.vector);
      EXPECT_EQ(glsl_type_is_matrix(r.t), r.matrix);
      EXPECT_EQ(glsl_type_needs_two_slots(r.t), r.two_slots);
      EXPECT_EQ(glsl_type_has_64bit_leaf(r.t), r.wide);
   }
   // The search for a 64-bit leaf passes through both the struct and the array inside it.
   EXPECT_TRUE(glsl_type_has_64bit_leaf(struct_of({member(f, "a"),
                                                    member(glsl_array_of(dvec3, 2, 0), "b")},
                                                   "W")));
   // An array of plain float satisfies this query; no matrix is required inside.
   EXPECT_TRUE(glsl_type_is_matrix_or_array_of(glsl_array_of(f, 2, 0)));

   // Each call peels off one level: matrix to column, vector to component. A scalar has nothing
   // left and gives null, whereas glsl_type_column_type answers a type without columns with the
   // error type, so callers must test for different results.
   EXPECT_EQ(glsl_type_element_of(mat), vec3);
   EXPECT_EQ(glsl_type_element_of(vec3), f);
   EXPECT_EQ(glsl_type_element_of(f), nullptr);
   // In a row-major matrix the stride separates neighbouring components of one column, so the
   // column type inherits the 16. In the column-major matrix below, a column is contiguous: it
   // gets stride 0 and keeps the matrix's alignment of 8.
   const glsl_type *rm = glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 3, 2, 16, true, 0);
   EXPECT_EQ(glsl_type_column_type(rm),
             glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 3, 1, 16, false, 0));
   const glsl_type *cm = glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 3, 2, 16, false, 8);
   EXPECT_EQ(glsl_type_column_type(cm),
             glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 3, 1, 0, false, 8));
   EXPECT_EQ(glsl_type_column_type(vec3), glsl_error_type());

   // Two elements of vec3[3], with stride 16 inside and 48 outside. The different strides let the
   // checks below notice if the levels were swapped.
   const glsl_type *a = glsl_array_of(glsl_array_of(vec3, 3, 16), 2, 48);
   EXPECT_EQ(glsl_type_strip_arrays(a), vec3);
   EXPECT_EQ(glsl_type_scalar_of(a), f);
   // An opaque type has no smaller component, so the sampler itself is returned once the array is
   // gone.
   EXPECT_EQ(glsl_type_scalar_of(glsl_array_of(s2d, 2, 0)), s2d);
   // The length is that of the outermost level: columns, components or elements. The flat length
   // multiplies the array levels, 2 * 3 = 6, and is 0 for a type that is not an array.
   EXPECT_EQ(glsl_type_length(mat), 2u);
   EXPECT_EQ(glsl_type_length(vec3), 3u);
   EXPECT_EQ(glsl_type_length(a), 2u);
   EXPECT_EQ(glsl_type_flat_array_length(a), 6u);
   EXPECT_EQ(glsl_type_flat_array_length(vec3), 0u);
   // Only the innermost type is exchanged. Lengths and strides stay as they were, so the float
   // version keeps stride 16 although a float is narrower.
   EXPECT_EQ(glsl_type_with_vector_size(a, 4),
             glsl_array_of(glsl_array_of(glsl_float_vector_of_size(4), 3, 16), 2, 48));
   EXPECT_EQ(glsl_type_to_scalar_keep_arrays(a),
             glsl_array_of(glsl_array_of(f, 3, 16), 2, 48));
   // A sampler has no vector size to change, which gives the error type.
   EXPECT_EQ(glsl_type_with_vector_size(s2d, 2), glsl_error_type());
   // Wraps the first type in the array levels of the second, strides included; if the second is
   // not an array, the first comes back unchanged.
   EXPECT_EQ(glsl_type_copy_array_shape(f, a), glsl_array_of(glsl_array_of(f, 3, 16), 2, 48));
   EXPECT_EQ(glsl_type_copy_array_shape(f, vec3), f);
   const glsl_type *s = struct_of({member(f, "a"), member(vec3, "b")}, "M");
   EXPECT_EQ(glsl_type_member_type(s, 1), vec3);
   EXPECT_STREQ(glsl_type_member_desc(s, 0)->name, "a");
}

TEST_F(GlslQueries, CoordinateComponentsAndCounts)
{
   // A sampled cube array takes a three-part direction plus a layer, 4 in all. An image cube array
   // is addressed by two coordinates and a combined layer and face, so it needs only 3.
   EXPECT_EQ(glsl_sampler_coord_components(builtin_named("samplerCubeArray")), 4u);
   EXPECT_EQ(glsl_sampler_coord_components(builtin_named("imageCubeArray")), 3u);
   EXPECT_EQ(glsl_sampler_coord_components(builtin_named("sampler1DArray")), 2u);
   EXPECT_EQ(glsl_sampler_coord_components(builtin_named("usamplerBuffer")), 1u);
   EXPECT_EQ(glsl_sampler_coord_components(builtin_named("subpassInputMS")), 2u);
   EXPECT_EQ(glsl_dim_coord_components(GLSL_SAMPLER_DIM_3D), 3u);

   const glsl_type *f = glsl_float_type(), *vec4 = glsl_float_vector_of_size(4);
   const glsl_type *dvec4 = glsl_double_vector_of_size(4), *s2d = builtin_named("sampler2D");
   const glsl_type *sv = struct_of({member(vec4, "v"), member(f, "f")}, "SV");
   // The innermost array of a plain type is a single leaf and outer levels multiply, so vec4[2][3]
   // has 2 leaves. For the struct array each count is three times that of one struct: 2 leaves, 5
   // components, 2 slots. A dvec4 takes two slots, or one with the second argument true. Dwords
   // are rounded up: f16vec3 has 48 bits and needs 2.
   struct row {
      const glsl_type *t;
      uint32_t leaves, components, slots, slots_wide, dwords;
   } rows[] = {
      {vec4, 1, 4, 1, 1, 4},
      {glsl_array_of(vec4, 4, 0), 1, 16, 4, 4, 16},
      {glsl_array_of(glsl_array_of(vec4, 3, 0), 2, 0), 2, 24, 6, 6, 24},
      {glsl_array_of(sv, 3, 0), 6, 15, 6, 6, 15},
      {dvec4, 1, 8, 2, 1, 8},
      {glsl_builtin_numeric_lookup(GLSL_TYPE_DOUBLE, 4, 3), 1, 24, 6, 3, 24},
      {glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT16, 3, 1), 1, 3, 1, 1, 2},
      {glsl_builtin_numeric_lookup(GLSL_TYPE_UINT8, 5, 1), 1, 5, 1, 1, 2},
      {builtin_named("bf16vec2"), 0, 2, 1, 1, 0},
      {s2d, 0, 2, 0, 0, 0},
      {struct_of({}, "Empty"), 0, 0, 0, 0, 0},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(glsl_type_name(r.t));
      EXPECT_EQ(glsl_type_varying_leaf_count(r.t), r.leaves);
      EXPECT_EQ(glsl_type_component_slot_count(r.t), r.components);
      EXPECT_EQ(glsl_type_slot_count(r.t, false, false), r.slots);
      EXPECT_EQ(glsl_type_slot_count(r.t, true, false), r.slots_wide);
      // The dword count is not called for bfloat16, so the 0 in that row is filler.
      if (r.t->base_kind != GLSL_TYPE_BFLOAT16) {
         EXPECT_EQ(glsl_type_dword_count(r.t, false), r.dwords);
      }
   }
   // With the last argument true a sampler takes up room, one slot or two dwords, where the table
   // above expects 0 for both.
   EXPECT_EQ(glsl_type_slot_count(s2d, false, true), 1u);
   EXPECT_EQ(glsl_type_dword_count(s2d, true), 2u);

   const glsl_type *tex = builtin_named("texture2D"), *img = builtin_named("image2D");
   glsl_member_desc im[1] = {member(s2d, "inner")};
   const glsl_type *block = glsl_interface_of(im, 1, 0, false, "B");
   const glsl_type *mixed = struct_of({member(glsl_array_of(s2d, 3, 0), "s"), member(tex, "t"),
                                       member(glsl_array_of(img, 2, 0), "i"),
                                       member(block, "b")},
                                      "Mixed");
   // The array doubles the three samplers of s. The one inside the block is not counted, otherwise
   // the result would be 2 * 4 = 8; counting stops at an interface, which is itself found as one
   // item below.
   EXPECT_EQ(glsl_type_count_samplers(glsl_array_of(mixed, 2, 0)), 6u);
   EXPECT_EQ(glsl_type_count_textures(mixed), 1u);
   EXPECT_EQ(glsl_type_count_images(mixed), 2u);
   EXPECT_EQ(glsl_type_count_of_kind(mixed, GLSL_TYPE_INTERFACE), 1u);
}

} // namespace
