// The integer-field builders run in the IR interpreter, one table of cases: each builds on a
// lane input of a given shape and is checked on every lane against values worked out by hand.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../ir_lane_shader.h"
#include "korva/blit/format/nir_format_builders.h"

namespace {

typedef std::function<nir_value *(nir_build_ctx *, nir_value *)> build_fn;

struct int_case {
   const char *name;
   unsigned components, bit_size; // of the lane input
   build_fn build;
   std::vector<lane_values> in, want; // empty want: the builder returns its input and emits nothing
};

const unsigned w10_10_10_2[4] = {10, 10, 10, 2};
const unsigned w8_0_8[3] = {8, 0, 8};
const unsigned w16x4[4] = {16, 16, 16, 16};
const unsigned w32[2] = {32, 8};
const unsigned w5_6_5[3] = {5, 6, 5};
const unsigned w8x4[4] = {8, 8, 8, 8};

build_fn extract(const unsigned *widths, unsigned n, bool sign_extend)
{
   return [=](nir_build_ctx *b, nir_value *v) {
      return nir_format_extract_packed_ints(b, v, widths, n, sign_extend);
   };
}

constexpr uint64_t neg(int64_t v)
{
   return static_cast<uint32_t>(v);
}

// Words of (10, 10, 10, 2) channels: r | g << 10 | b << 20 | a << 30.
constexpr uint32_t pack1010102(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
   return r | g << 10 | b << 20 | a << 30;
}

const std::vector<lane_values> words1010102 = {
   {pack1010102(0x3ff, 0x200, 0x001, 0)},
   {pack1010102(0x001, 0x1ff, 0x2aa, 1)},
   {pack1010102(0x000, 0x3fe, 0x155, 2)},
   {pack1010102(0x100, 0x000, 0x3ff, 3)},
};

const int_case int_cases[] = {
   {"extract_10_10_10_2_unsigned", 1, 32, extract(w10_10_10_2, 4, false), words1010102,
    {{0x3ff, 0x200, 0x001, 0}, {0x001, 0x1ff, 0x2aa, 1}, {0, 0x3fe, 0x155, 2},
     {0x100, 0, 0x3ff, 3}}},
   // Signed: the 2-bit channel runs from -2 to 1.
   {"extract_10_10_10_2_signed", 1, 32, extract(w10_10_10_2, 4, true), words1010102,
    {{neg(-1), neg(-512), 1, 0}, {1, 511, neg(-342), 1}, {0, neg(-2), 0x155, neg(-2)},
     {0x100, 0, neg(-1), neg(-1)}}},
   // A zero-width channel is 0 and does not move the offset.
   {"extract_8_0_8", 1, 32, extract(w8_0_8, 3, false), {{0xffff12abu}}, {{0xab, 0, 0x12}}},
   {"extract_16x4_two_words", 2, 32, extract(w16x4, 4, false), {{0x22221111u, 0x44443333u}},
    {{0x1111, 0x2222, 0x3333, 0x4444}}},
   {"extract_32_is_the_word", 1, 32, extract(w32, 1, false), {}, {}},
   // The first channel is or-ed unshifted, the next ones at bits 5 and 11; not masked.
   {"insert_5_6_5", 3, 32,
    [](nir_build_ctx *b, nir_value *v) { return nir_format_insert_packed_uints(b, v, w5_6_5, 3); },
    {{0x1f, 0, 0}, {0, 0x3f, 0}, {0, 0, 0x1f}, {3, 5, 7}, {0x20, 0, 0}},
    {{0x1f}, {0x3f << 5}, {0x1fu << 11}, {3 | 5 << 5 | 7 << 11}, {0x20}}},
   {"insert_5_6_5_masked", 3, 32,
    [](nir_build_ctx *b, nir_value *v) {
       return nir_format_insert_packed_uints_masked(b, v, w5_6_5, 3);
    },
    {{0x3f, 0x7f, 0x3f}}, {{0x1f | 0x3f << 5 | 0x1fu << 11}}},
   {"clamp_unsigned_8x4", 4, 32,
    [](nir_build_ctx *b, nir_value *v) { return nir_format_clamp_unsigned_bits(b, v, w8x4); },
    {{300, 255, 0, 0xffffffffu}}, {{255, 255, 0, 255}}},
   {"clamp_signed_8", 2, 32,
    [](nir_build_ctx *b, nir_value *v) { return nir_format_clamp_signed_bits(b, v, w8x4); },
    {{neg(-200), 200}, {neg(-128), 127}, {neg(-1), 5}},
    {{neg(-128), 127}, {neg(-128), 127}, {neg(-1), 5}}},
   // A first width of 32 returns the value, even with a narrower width after it.
   {"clamp_unsigned_32_first", 2, 32,
    [](nir_build_ctx *b, nir_value *v) { return nir_format_clamp_unsigned_bits(b, v, w32); },
    {}, {}},
   {"clamp_signed_32_first", 2, 32,
    [](nir_build_ctx *b, nir_value *v) { return nir_format_clamp_signed_bits(b, v, w32); }, {},
    {}},
   {"regroup_8x4_to_32", 4, 32,
    [](nir_build_ctx *b, nir_value *v) { return nir_format_regroup_uint_bits(b, v, 8, 32); },
    {{0x11, 0x22, 0x33, 0x44}}, {{0x44332211u}}},
   {"regroup_32_to_16", 2, 32,
    [](nir_build_ctx *b, nir_value *v) { return nir_format_regroup_uint_bits(b, v, 32, 16); },
    {{0xbbbbaaaau, 0xddddccccu}}, {{0xaaaa, 0xbbbb, 0xcccc, 0xdddd}}},
   {"regroup_equal_widths", 3, 32,
    [](nir_build_ctx *b, nir_value *v) { return nir_format_regroup_uint_bits(b, v, 16, 16); },
    {}, {}},
   {"sign_extend_10_10_10_2", 4, 32,
    [](nir_build_ctx *b, nir_value *v) { return nir_format_sign_extend_bits(b, v, w10_10_10_2); },
    {{0x3ff, 0x1ff, 0x200, 2}}, {{neg(-1), 0x1ff, neg(-512), neg(-2)}}},
   {"keep_low_bits_10_10_10_2", 4, 32,
    [](nir_build_ctx *b, nir_value *v) { return nir_format_keep_low_bits(b, v, w10_10_10_2); },
    {{0xffffffffu, 0x400, 0x12345u, 0xffffffffu}}, {{0x3ff, 0, 0x345, 3}}},
};

class FormatInts : public testing::TestWithParam<int_case> {};

TEST_P(FormatInts, RunsInTheInterpreter)
{
   const int_case &c = GetParam();
   lane_shader s(c.components, c.bit_size);
   const unsigned before = s.insn_count();
   nir_value *result = c.build(&s.b, s.input);
   if (c.want.empty()) {
      EXPECT_EQ(result, s.input);
      EXPECT_EQ(s.insn_count(), before) << "nothing is emitted";
      return;
   }
   expect_lanes(s, result, c.in, c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatInts, testing::ValuesIn(int_cases),
                         [](const testing::TestParamInfo<int_case> &i) {
                            return std::string(i.param.name);
                         });

} // namespace
