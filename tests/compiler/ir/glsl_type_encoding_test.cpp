// The binary encoding of GLSL types: golden words, round trips of randomly built types that
// give back the same record, and damaged input that fails cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "compiler/ir/glsl_type_encoding.h"
#include "compiler/ir/shader_enums.h"
#include "glsl_type_fuzz_target.h"
#include "glsl_type_test_util.h"

namespace {

// Encodes into a fresh buffer and copies the result out as 32-bit words, so the golden values
// compare without regard to byte order. Dividing by 4 would drop a trailing partial word, which is
// why byte-level checks go through bytes_of.
std::vector<uint32_t> words_of(const glsl_type *t)
{
   blob_buffer b;
   blob_buffer_init(&b);
   glsl_type_encode(&b, t);
   EXPECT_FALSE(b.out_of_memory);
   std::vector<uint32_t> w(b.size / 4);
   memcpy(w.data(), b.data, w.size() * 4);
   // The encoder's storage is heap memory owned by this helper; it is released after the copy is
   // made.
   free(b.data);
   return w;
}

std::vector<uint8_t> bytes_of(const glsl_type *t)
{
   blob_buffer b;
   blob_buffer_init(&b);
   glsl_type_encode(&b, t);
   std::vector<uint8_t> v(b.data, b.data + b.size);
   free(b.data);
   return v;
}

// Returns the decoded type, or null when the input is refused. The cursor reads straight from v,
// and overrun, if given, receives the cursor's flag, so a caller can tell whether the decoder ran
// past the end.
const glsl_type *decode_bytes(const std::vector<uint8_t> &v, bool *overrun = nullptr)
{
   blob_cursor c;
   blob_cursor_init(&c, v.data(), v.size());
   const glsl_type *t = glsl_type_decode(&c);
   if (overrun)
      *overrun = c.overrun;
   return t;
}

class GlslEncoding : public TypeCacheTest {};

TEST_F(GlslEncoding, GoldenWords)
{
   const glsl_type *f = glsl_float_type();
   // Small values sit in the first word; larger ones fill their field with ones and follow in a
   // word of their own. For vec4, 0x302 holds kind 2 in the low five bits, vector code 4 from bit
   // 6 and one column from bit 9. Alignment 16 is stored as log2 plus one, giving the 5 in
   // 0x500002c2, while 16384 would need 15, the escape value. An array has 13 bits of length and
   // 14 of stride, so 10000 and 0x4000 both spill over.
   struct row {
      const char *what;
      const glsl_type *t;
      std::vector<uint32_t> words;
   } rows[] = {
      {"vec4", glsl_float_vector_of_size(4), {0x302}},
      {"mat4x3", glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 3, 4), {0x8c2}},
      {"vec16", glsl_float_vector_of_size(16), {0x3c2}},
      {"std430 vec3", glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 3, 1, 0, false, 16),
       {0x500002c2}},
      {"stride 0x10000", glsl_numeric_type_with_layout(GLSL_TYPE_FLOAT, 3, 1, 0x10000, false, 0),
       {0x0ffff2c2, 0x10000}},
      {"alignment 16384",
       glsl_numeric_type_with_layout(GLSL_TYPE_UINT, 1, 1, 0, false, 16384),
       {0xf0000240, 16384}},
      {"float[10000] stride 4", glsl_array_of(f, 10000, 4), {0x0013fff6, 10000, 0x242}},
      {"float[3] stride 0x4000", glsl_array_of(f, 3, 0x4000), {0xfffc0076, 0x4000, 0x242}},
      {"sampler2DArrayShadow",
       glsl_builtin_sampler_lookup(GLSL_SAMPLER_DIM_2D, true, true, GLSL_TYPE_FLOAT),
       {0x1630}},
      {"utexture2D", glsl_builtin_texture_lookup(GLSL_SAMPLER_DIM_2D, false, GLSL_TYPE_UINT),
       {0x31}},
      {"vimage1D", glsl_builtin_image_lookup(GLSL_SAMPLER_DIM_1D, false, GLSL_TYPE_VOID),
       {0xb812}},
      {"atomic_uint", glsl_atomic_uint_type(), {19}},
      {"void", glsl_void_type(), {23}},
      {"error", glsl_error_type(), {0}},
      {"null", nullptr, {0}},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.what);
      EXPECT_EQ(words_of(r.t), r.words);
   }

   // A packed struct with alignment 8: word, name, then one member of seven words.
   glsl_member_desc m = member(f, "x", 4);
   m.location = 2;
   m.flags = 0x9;
   const glsl_type *s = glsl_struct_of(&m, 1, "S", true, 8);
   const std::vector<uint8_t> b = bytes_of(s);
   // The bytes are little-endian, and each name is NUL-terminated and padded to four bytes. In the
   // seven member words, location 2 comes first, the 4 passed to member() is third and flags 9 are
   // last, for 44 bytes in total.
   const uint8_t expect[] = {0x34, 0x01, 0x00, 0x40, 'S', 0, 0, 0, 0x42, 0x02, 0, 0, 'x', 0, 0, 0,
                             2, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0};
   EXPECT_EQ(b, std::vector<uint8_t>(expect, expect + sizeof(expect)));
   // Comparing pointers is deliberate: decoding must yield the existing cached record, not an
   // equal copy.
   EXPECT_EQ(decode_bytes(b), s);
}

// Random types over every kind the encoding can express.
class type_builder {
 public:
   explicit type_builder(uint32_t seed) : rng(seed) {}

   const glsl_type *any(unsigned depth = 0)
   {
      // Cases 5 to 8 recurse, so from depth 3 on the draw is limited to the five leaf cases. This
      // bounds a type to three nested containers and guarantees that the recursion ends.
      switch (pick(depth < 3 ? 9 : 5)) {
      case 0: return numeric();
      case 1: return explicit_numeric();
      case 2: return opaque();
      case 3: return coop();
      case 4: return pick(2) ? glsl_atomic_uint_type() : glsl_subroutine_of(name());
      case 5:
      // Lengths of 9000 and up exceed the 13-bit field, and the largest stride, 4 << 12 = 0x4000,
      // exceeds the 14-bit one, so both forms of each field get exercised.
      case 6: return glsl_array_of(any(depth + 1), pick(3) ? pick(9) : 9000 + pick(9),
                                   pick(2) ? 0 : 4u << pick(13));
      default: return aggregate(depth);
      }
   }

 private:
   // A seed fixes the number sequence, but function arguments are evaluated in unspecified order,
   // so different compilers may build different types from it.
   std::mt19937 rng;
   unsigned pick(unsigned n) { return rng() % n; }

   const char *name()
   {
      static const char *names[] = {"a", "b", "Block", "S_1", ""};
      return names[pick(5)];
   }

   const glsl_type *numeric()
   {
      static const unsigned sizes[] = {1, 2, 3, 4, 5, 8, 16};
      if (pick(4) == 0) {
         static const unsigned mk[] = {GLSL_TYPE_FLOAT, GLSL_TYPE_FLOAT16, GLSL_TYPE_DOUBLE};
         return glsl_builtin_numeric_lookup(mk[pick(3)], 2 + pick(3), 2 + pick(3));
      }
      // Draws kinds 0 to 14 by number, so renumbering the base kinds means revisiting this range.
      return glsl_builtin_numeric_lookup(pick(15), sizes[pick(7)], 1);
   }

   const glsl_type *explicit_numeric()
   {
      const glsl_type *bare = numeric();
      // Strides run from 0 to 252 in steps of 4, or start at 0x10000, which no longer fits the
      // 16-bit field.
      const uint32_t stride = pick(3) ? pick(64) * 4 : 0x10000 + pick(100);
      const uint32_t align = pick(2) ? 0 : 1u << pick(20);
      return glsl_numeric_type_with_layout(bare->base_kind, bare->vector_elements,
                                           bare->matrix_columns, stride, pick(2), align);
   }

   const glsl_type *opaque()
   {
      // Redraws until an opaque kind turns up; the loop relies on the built-in table containing at
      // least one.
      for (;;) {
         const glsl_type *t = &glsl_builtin_types[pick(glsl_builtin_type_count)];
         if (glsl_base_kind_is_opaque(t->base_kind))
            return t;
      }
   }

   const glsl_type *coop()
   {
      // The casts are required because list initialization rejects narrowing.
      glsl_coop_matrix_desc d = {(uint16_t)(8 << pick(2)), (uint16_t)(8 << pick(2)),
                                 (uint16_t)(pick(2) ? GLSL_TYPE_FLOAT16 : GLSL_TYPE_INT8),
                                 (uint8_t)pick(7), (uint8_t)pick(4)};
      return glsl_coop_matrix_of(&d);
   }

   const glsl_type *aggregate(unsigned depth)
   {
      // Zero members is a valid draw, so empty structs and interfaces are covered too.
      const unsigned n = pick(4);
      std::vector<glsl_member_desc> ms(n);
      for (glsl_member_desc &m : ms) {
         m = member(any(depth + 1), name(), (int32_t)pick(256));
         m.location = (int32_t)pick(5) - 1;
         m.component = (int32_t)pick(4);
         m.xfb_buffer = (int32_t)pick(3) - 1;
         m.xfb_stride = (int32_t)pick(64);
         m.image_format = pick(50);
         m.flags = rng() & 0xfffff;
      }
      if (pick(2))
         return glsl_struct_of(ms.data(), n, name(), pick(2), pick(2) ? 0 : 1u << pick(16));
      return glsl_interface_of(ms.data(), n, pick(4), pick(2), name());
   }
};

TEST_F(GlslEncoding, RandomTypesComeBackAsTheSameRecord)
{
   type_builder build(1234);
   for (int i = 0; i < 2000; i++) {
      const glsl_type *t = build.any();
      const std::vector<uint8_t> b = bytes_of(t);
      // Starts as true so that the check below fails unless decode_bytes really writes the flag.
      bool overrun = true;
      ASSERT_EQ(decode_bytes(b, &overrun), t) << glsl_type_name(t);
      EXPECT_FALSE(overrun);
   }
}

TEST_F(GlslEncoding, TruncatedDamagedAndRandomInputFailCleanly)
{
   type_builder build(99);
   std::vector<std::vector<uint8_t>> corpus;
   for (int i = 0; i < 60; i++)
      corpus.push_back(bytes_of(build.any()));
   for (const std::vector<uint8_t> &seed : corpus) {
      // Tries every proper prefix, including the empty one and cuts in the middle of a word.
      for (size_t len = 0; len < seed.size(); len++) {
         std::vector<uint8_t> cut(seed.begin(), seed.begin() + (long)len);
         bool overrun = false;
         const glsl_type *t = decode_bytes(cut, &overrun);
         // A cut can end exactly after a shorter prefix type only when nothing was lost.
         if (t) {
            EXPECT_FALSE(overrun);
         }
         glsl_type_fuzz_decode(cut.data(), cut.size());
      }
      for (size_t pos = 0; pos < seed.size(); pos++) {
         // The xor always changes the byte, whereas 0 or 0xff may equal what was there. No result
         // is checked, since a changed byte can still describe a valid type, such as an array of
         // another length.
         for (uint8_t v : {(uint8_t)0, (uint8_t)0xff, (uint8_t)(seed[pos] ^ 0x5a)}) {
            std::vector<uint8_t> m = seed;
            m[pos] = v;
            glsl_type_fuzz_decode(m.data(), m.size());
         }
      }
   }
   std::mt19937 rng(7);
   for (int i = 0; i < 3000; i++) {
      // Sizes from 0 to 95 include ones that are not whole words.
      std::vector<uint8_t> v(rng() % 96);
      for (uint8_t &b : v)
         b = (uint8_t)rng();
      glsl_type_fuzz_decode(v.data(), v.size());
   }
   // Huge counts and deep nesting are refused without allocating or recursing without end.
   const uint32_t huge_struct[] = {GLSL_TYPE_STRUCT | 0xfffff00u, 0, 0xfffffff0u};
   std::vector<uint8_t> hs((const uint8_t *)huge_struct, (const uint8_t *)huge_struct + 12);
   EXPECT_EQ(decode_bytes(hs), nullptr);
   // Each word is a complete array header of length 2, so the input does not run out before the
   // nesting gets deep.
   std::vector<uint32_t> deep(100000, GLSL_TYPE_ARRAY | (2u << 5));
   deep.push_back(0x42);
   std::vector<uint8_t> db((const uint8_t *)deep.data(),
                           (const uint8_t *)deep.data() + deep.size() * 4);
   EXPECT_EQ(decode_bytes(db), nullptr);
   // An alignment that is not a power of two was never encoded.
   const uint32_t odd_align[] = {0xf0000042u, 12};
   std::vector<uint8_t> oa((const uint8_t *)odd_align, (const uint8_t *)odd_align + 8);
   EXPECT_EQ(decode_bytes(oa), nullptr);
   const uint32_t vec_code0[] = {0x002u};
   std::vector<uint8_t> v0((const uint8_t *)vec_code0, (const uint8_t *)vec_code0 + 4);
   EXPECT_EQ(decode_bytes(v0), nullptr);
}

} // namespace
