// The pixel-format builders run in the IR interpreter against references written apart: plain
// bit arithmetic for the integer fields, the surface library's colour packing and util's
// half-float conversions for the encodings, and the sRGB formulas in double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_op_info.h"
#include "compiler/ir/nir_validate.h"
#include "interp.h"
#include "korva/blit/nir_format_builders.h"
#include "korva/qsf/qsf_color_pack.h"
#include "util/half_float.h"
#include "util/memctx.h"

namespace {

// One lane's value, with a 64-bit slot per component whatever its bit size; a 32-bit component
// uses the low half.
typedef std::vector<uint64_t> components;

// Gives the exact bit pattern, so float expectations compare as integers with no tolerance, and
// 0.0 stays distinct from -0.0; fbits(1.0f) is 0x3f800000. memcpy avoids breaking the aliasing
// rule, which a pointer cast would do.
uint32_t fbits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

float bits_f(uint64_t u)
{
   const uint32_t w = static_cast<uint32_t>(u);
   float f;
   memcpy(&f, &w, 4);
   return f;
}

// A compute shader over one lane per input: it reads the lane's input (base 0), applies a
// builder and writes the result as output 0.
class format_shader {
 public:
   format_shader(unsigned components, unsigned bit_size, bool fold = false)
   {
      mem_ = memctx_create(nullptr);
      b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &options_, "format");
      // The shader is moved under mem_, the one context the destructor frees, so nothing built in
      // b may be used after the format_shader is gone.
      memctx_reparent(mem_, b.shader);
      b.fold_constants = fold;
      input = nir_builder_intrinsic_with_index(&b, nir_intrinsic_unit_test_divergent_input, 0,
                                               components, bit_size);
   }
   ~format_shader() { memctx_free(mem_); }
   format_shader(const format_shader &) = delete;
   format_shader &operator=(const format_shader &) = delete;

   // The instructions of the body so far.
   unsigned insn_count() const
   {
      // Walks the entry block alone. Tests take the count before and after a builder call to show
      // that it emitted nothing there.
      unsigned n = 0;
      for (nir_insn *i = nir_block_first_insn(nir_impl_entry_block(b.impl)); i; i = nir_insn_next(i))
         n++;
      return n;
   }

   // Writes the value, validates the shader and runs it with one lane per input.
   std::vector<components> run(nir_value *result, const std::vector<components> &lanes)
   {
      // The output is appended after whatever the builders have emitted, so a second run() would
      // add a second output to the same shader. The tests here give each run() a fresh
      // format_shader.
      nir_intrinsic_insn *out = nir_intrinsic_alloc(b.shader, nir_intrinsic_unit_test_output);
      out->src[0].value = result;
      out->num_components = result->num_components;
      nir_builder_emit_instr(&b, &out->insn);
      char *messages = nullptr;
      nir_validate_shader(b.shader, &messages);
      EXPECT_EQ(messages, nullptr) << (messages ? messages : "");
      std::vector<components> got;
      // Inputs beyond INTERP_MAX_LANES go through further runs of the same shader, and the results
      // are appended in input order. The last group may be smaller; no inputs means no run and an
      // empty result.
      for (size_t start = 0; start < lanes.size(); start += INTERP_MAX_LANES) {
         const size_t n = std::min<size_t>(INTERP_MAX_LANES, lanes.size() - start);
         interp_config c;
         c.workgroup_size[0] = static_cast<uint32_t>(n);
         b.shader->info.workgroup_size[0] = static_cast<uint32_t>(n);
         for (size_t i = 0; i < n; i++)
            c.divergent_inputs[0].push_back(lanes[start + i]);
         const interp_result r = interp_run(b.shader, c);
         EXPECT_EQ(r.status, interp_ok) << r.message;
         // Stops with only the groups finished so far, so callers check the size of the result
         // before indexing it.
         if (r.status != interp_ok)
            return got;
         for (size_t i = 0; i < n; i++)
            got.push_back(r.unit_outputs.at(0)[i]);
      }
      return got;
   }

   nir_build_ctx b;
   nir_value *input;

 private:
   void *mem_;
   nir_compiler_options options_ = {};
};

// Runs one builder over the lanes and checks every lane's result against the expectation.
void expect_lanes(format_shader &s, nir_value *result, const std::vector<components> &in,
                  const std::vector<components> &want, uint64_t mask = 0xffffffffull)
{
   // With the default mask only the low 32 bits of a component count, which is why negative
   // expectations are written as uint32_t: -128 is 0xffffff80.
   const std::vector<components> got = s.run(result, in);
   // The size checks are ASSERTs because the loops index got by the shape of want.
   ASSERT_EQ(got.size(), want.size());
   for (size_t l = 0; l < want.size(); l++) {
      ASSERT_EQ(got[l].size(), want[l].size()) << "lane " << l;
      for (size_t c = 0; c < want[l].size(); c++)
         EXPECT_EQ(got[l][c] & mask, want[l][c] & mask) << "lane " << l << " component " << c;
   }
}

// ---- Integer fields ------------------------------------------------------------------------

TEST(FormatInts, ExtractPackedInts)
{
   const unsigned w10_10_10_2[4] = {10, 10, 10, 2};
   std::vector<components> in, unsigned_want, signed_want;
   for (uint32_t a = 0; a < 4; a++) {
      // The channels probe the ends of their ranges: r counts down from all ones, g up from the
      // sign bit alone, and a takes all four of its codes. bl stays below 512, so it is positive
      // in the signed reading too. Lane a = 1 has r 0x3fe, g 0x201 and bl 77.
      const uint32_t r = 0x3ff - a, g = 0x200 + a, bl = a * 77;
      in.push_back({r | g << 10 | bl << 20 | a << 30});
      unsigned_want.push_back({r, g, bl, a});
      // Moves the field's top bit to bit 31 and shifts back arithmetically: 0x3fe in 10 bits
      // becomes 0xfffffffe, which is -2, while 77 has bit 9 clear and stays 77.
      const auto sx = [](uint32_t v, unsigned w) {
         return static_cast<uint64_t>(static_cast<uint32_t>(
            static_cast<int32_t>(v << (32 - w)) >> (32 - w)));
      };
      signed_want.push_back({sx(r, 10), sx(g, 10), sx(bl, 10), sx(a, 2)});
   }
   {
      format_shader s(1, 32);
      expect_lanes(s, nir_format_extract_packed_ints(&s.b, s.input, w10_10_10_2, 4, false), in,
                   unsigned_want);
   }
   {
      format_shader s(1, 32);
      expect_lanes(s, nir_format_extract_packed_ints(&s.b, s.input, w10_10_10_2, 4, true), in,
                   signed_want);
      // The 2-bit channel spans -2 to 1.
      EXPECT_EQ(static_cast<int32_t>(signed_want[2][3]), -2);
      EXPECT_EQ(static_cast<int32_t>(signed_want[1][3]), 1);
   }
   {
      // A zero-width channel is 0 and does not move the offset.
      const unsigned w[3] = {8, 0, 8};
      // With widths 8, 0 and 8 the third channel still starts at bit 8 and reads 0x12; the 0xffff
      // above it belongs to no channel and must not leak in.
      format_shader s(1, 32);
      expect_lanes(s, nir_format_extract_packed_ints(&s.b, s.input, w, 3, false),
                   {{0xffff12abu}}, {{0xab, 0, 0x12}});
   }
   {
      // Four 16-bit channels over two words.
      const unsigned w[4] = {16, 16, 16, 16};
      // The offset runs on across components: the third channel starts at bit 32, which is the low
      // half of the second word.
      format_shader s(2, 32);
      expect_lanes(s, nir_format_extract_packed_ints(&s.b, s.input, w, 4, false),
                   {{0x22221111u, 0x44443333u}}, {{0x1111, 0x2222, 0x3333, 0x4444}});
   }
   {
      // A channel that fills the word is the word: nothing is emitted.
      const unsigned w[1] = {32};
      format_shader s(1, 32);
      const unsigned before = s.insn_count();
      EXPECT_EQ(nir_format_extract_packed_ints(&s.b, s.input, w, 1, false), s.input);
      EXPECT_EQ(s.insn_count(), before);
   }
}

TEST(FormatInts, InsertClampAndRegroup)
{
   {
      const unsigned w[3] = {5, 6, 5};
      // The fields start at the running sums 0, 5 and 11. Three lanes fill one field each to show
      // its place; the last gives 3 + 160 + 14336 = 0x38a3.
      format_shader s(3, 32);
      expect_lanes(s, nir_format_insert_packed_uints(&s.b, s.input, w, 3),
                   {{0x1f, 0, 0}, {0, 0x3f, 0}, {0, 0, 0x1f}, {3, 5, 7}},
                   {{0x1f}, {0x3f << 5}, {0x1fu << 11}, {3 | 5 << 5 | 7 << 11}});
   }
   {
      // The masked form keeps a wide input inside its field.
      const unsigned w[3] = {5, 6, 5};
      // Unmasked, bit 5 of the last input would land on bit 16 and give 0x1ffff instead of 0xffff.
      format_shader s(3, 32);
      expect_lanes(s, nir_format_insert_packed_uints_masked(&s.b, s.input, w, 3),
                   {{0x3f, 0x7f, 0x3f}}, {{0x1f | 0x3f << 5 | 0x1fu << 11}});
   }
   {
      const unsigned w[4] = {8, 8, 8, 8};
      // All ones counts as a huge unsigned value, so it clamps to 255 and not to 0 as a signed -1
      // would.
      format_shader s(4, 32);
      expect_lanes(s, nir_format_clamp_unsigned_bits(&s.b, s.input, w),
                   {{300, 255, 0, 0xffffffffu}}, {{255, 255, 0, 255}});
   }
   {
      const unsigned w[2] = {8, 8};
      format_shader s(2, 32);
      expect_lanes(s, nir_format_clamp_signed_bits(&s.b, s.input, w),
                   {{static_cast<uint32_t>(-200), 200}, {static_cast<uint32_t>(-128), 127}},
                   {{static_cast<uint32_t>(-128), 127}, {static_cast<uint32_t>(-128), 127}});
   }
   {
      // A first width of 32 returns the value, even with narrower widths after it.
      const unsigned w[2] = {32, 8};
      format_shader s(2, 32);
      const unsigned before = s.insn_count();
      EXPECT_EQ(nir_format_clamp_unsigned_bits(&s.b, s.input, w), s.input);
      EXPECT_EQ(nir_format_clamp_signed_bits(&s.b, s.input, w), s.input);
      EXPECT_EQ(s.insn_count(), before);
   }
   {
      // The first component lands in the lowest bits, so 0x11 is the bottom byte of the joined
      // word.
      format_shader s(4, 32);
      expect_lanes(s, nir_format_regroup_uint_bits(&s.b, s.input, 8, 32),
                   {{0x11, 0x22, 0x33, 0x44}}, {{0x44332211u}});
   }
   {
      format_shader s(2, 32);
      expect_lanes(s, nir_format_regroup_uint_bits(&s.b, s.input, 32, 16),
                   {{0xbbbbaaaau, 0xddddccccu}}, {{0xaaaa, 0xbbbb, 0xcccc, 0xdddd}});
   }
   {
      const unsigned w[4] = {10, 10, 10, 2};
      // Bit 9 decides the 10-bit channels: 0x3ff becomes -1 and 0x200 becomes -512, while 0x1ff
      // has it clear and stays. In the 2-bit channel, 2 becomes -2.
      format_shader s(4, 32);
      expect_lanes(s, nir_format_sign_extend_bits(&s.b, s.input, w), {{0x3ff, 0x1ff, 0x200, 2}},
                   {{0xffffffffu, 0x1ff, 0xfffffe00u, 0xfffffffeu}});
      // Keeping the low bits cuts and does not clamp: 0x12345 & 0x3ff is 0x345, where a clamp
      // would give 0x3ff.
      format_shader t(4, 32);
      expect_lanes(t, nir_format_keep_low_bits(&t.b, t.input, w),
                   {{0xffffffffu, 0xffffffffu, 0x12345u, 0xffffffffu}},
                   {{0x3ff, 0x3ff, 0x345, 3}});
   }
}

// ---- Normalised integers ------------------------------------------------------------------

TEST(FormatFloats, NormalisedCodesBothWays)
{
   for (unsigned bits : {8u, 10u}) {
      SCOPED_TRACE(bits);
      const unsigned w[1] = {bits};
      const uint32_t max = (1u << bits) - 1, smax = (1u << (bits - 1)) - 1;
      std::vector<components> codes, floats, scodes, sfloats;
      // Covers the whole code range, 1024 lanes at 10 bits, so each code is shown to survive the
      // trip to float and back.
      for (uint32_t c = 0; c <= max; c++) {
         codes.push_back({c});
         floats.push_back({fbits(static_cast<float>(c) / static_cast<float>(max))});
      }
      // Starts one below -smax: for 8 bits -128 / 127 is about -1.008 and is clamped, so the codes
      // -128 and -127 share the float -1.0.
      for (int32_t c = -static_cast<int32_t>(smax) - 1; c <= static_cast<int32_t>(smax); c++) {
         scodes.push_back({static_cast<uint32_t>(c)});
         sfloats.push_back(
            {fbits(std::fmax(static_cast<float>(c) / static_cast<float>(smax), -1.0f))});
      }
      format_shader to_float(1, 32);
      expect_lanes(to_float, nir_format_unorm_bits_to_float(&to_float.b, to_float.input, w),
                   codes, floats);
      // Feeding the floats back needs rounding to nearest: a product that falls just under c would
      // lose a code if it were truncated.
      format_shader to_code(1, 32);
      expect_lanes(to_code, nir_format_float_to_unorm_bits(&to_code.b, to_code.input, w), floats,
                   codes);
      format_shader s_to_float(1, 32);
      expect_lanes(s_to_float,
                   nir_format_snorm_bits_to_float(&s_to_float.b, s_to_float.input, w), scodes,
                   sfloats);
      // Back from the floats: the lowest code reads as -1.0, which encodes as -max.
      std::vector<components> s_back = scodes;
      s_back[0] = {static_cast<uint32_t>(-static_cast<int32_t>(smax))};
      format_shader s_to_code(1, 32);
      expect_lanes(s_to_code, nir_format_float_to_snorm_bits(&s_to_code.b, s_to_code.input, w),
                   sfloats, s_back);
   }
   const unsigned w8[1] = {8};
   // 0.5 * 255 = 127.5 goes up to 128, and values outside 0 to 1 clamp to the end codes.
   format_shader u(1, 32);
   expect_lanes(u, nir_format_float_to_unorm_bits(&u.b, u.input, w8),
                {{fbits(0.5f)}, {fbits(2.0f)}, {fbits(-1.0f)}}, {{128}, {255}, {0}});
   format_shader s(1, 32);
   expect_lanes(s, nir_format_float_to_snorm_bits(&s.b, s.input, w8),
                {{fbits(0.5f)}, {fbits(-1.0f)}, {fbits(-3.0f)}},
                {{64}, {static_cast<uint32_t>(-127)}, {static_cast<uint32_t>(-127)}});
   format_shader sf(1, 32);
   expect_lanes(sf, nir_format_snorm_bits_to_float(&sf.b, sf.input, w8),
                {{static_cast<uint32_t>(-128)}}, {{fbits(-1.0f)}});
}

TEST(FormatFloats, ThirtyTwoBitUnormDividesInDouble)
{
   const unsigned w[1] = {32};
   format_shader s(1, 32);
   // A float's 24-bit mantissa cannot hold 0x7fffffff or 0xffffffff, while a double holds any
   // 32-bit integer exactly. The reference therefore divides in double and narrows only the
   // quotient.
   const std::vector<components> in = {{0}, {1}, {0x7fffffffu}, {0xffffffffu}};
   std::vector<components> want;
   for (const components &c : in)
      want.push_back({fbits(static_cast<float>(static_cast<double>(c[0]) / 4294967295.0))});
   expect_lanes(s, nir_format_unorm_bits_to_float_via_double(&s.b, s.input, w), in, want);
}

// ---- Half and packed floats ----------------------------------------------------------------

TEST(FormatFloats, HalfWords)
{
   // Each half stays in the low 16 bits of a word of its own. 65504 is the largest finite half, so
   // it tests the top of the range without overflowing.
   format_shader s(2, 32);
   expect_lanes(s, nir_format_float_to_half_words(&s.b, s.input),
                {{fbits(1.0f), fbits(-2.0f)}, {fbits(0.333f), fbits(65504.0f)}},
                {{0x3c00, 0xc000}, {util_f32_to_f16(0.333f), util_f32_to_f16(65504.0f)}});
}

// The R11G11B10 word of three floats, by the surface library's packer but truncating the
// mantissas as the shader does (the library rounds).
uint32_t r11g11b10_truncated(float r, float g, float b)
{
   // A half has 5 exponent and 10 mantissa bits. Dropping 4 bits leaves the 11-bit field of red
   // and green, dropping 5 the 10-bit field of blue. Negatives become 0 first, and the 0x7fff mask
   // removes the sign that a negative zero could still carry. 1.0 is 0x3c00, which gives 0x3c0 and
   // 0x1e0.
   const auto field = [](float x, unsigned drop) {
      return static_cast<uint32_t>(util_f32_to_f16_rtz(std::fmax(x, 0.0f)) & 0x7fff) >> drop;
   };
   return field(r, 4) | field(g, 4) << 11 | field(b, 5) << 22;
}

TEST(FormatFloats, R11G11B10)
{
   // In the last row blue 1000 lies halfway between 992 and 1008, its neighbours with 5 mantissa
   // bits; truncation takes 992.
   const float values[][3] = {
      {1.0f, 1.0f, 1.0f}, {-1.0f, -0.5f, -100.0f}, {0.5f, 2.0f, 64.0f}, {3.0f, 0.25f, 1000.0f},
   };
   std::vector<components> in, want;
   for (const auto &v : values) {
      in.push_back({fbits(v[0]), fbits(v[1]), fbits(v[2])});
      want.push_back({r11g11b10_truncated(v[0], v[1], v[2])});
   }
   EXPECT_EQ(want[0][0], 0x781e03c0u);
   EXPECT_EQ(want[1][0], 0u);
   // On these exactly representable values the library's rounding packer agrees.
   EXPECT_EQ(qsf_pack_ufloat(0.5f, 6) | qsf_pack_ufloat(2.0f, 6) << 11 |
                qsf_pack_ufloat(64.0f, 5) << 22,
             want[2][0]);
   format_shader pack(3, 32);
   expect_lanes(pack, nir_format_pack_r11g11b10_float(&pack.b, pack.input), in, want);

   format_shader unpack(1, 32);
   expect_lanes(unpack, nir_format_unpack_r11g11b10_float(&unpack.b, unpack.input),
                {{0x781e03c0u}, {want[2][0]}},
                {{fbits(1.0f), fbits(1.0f), fbits(1.0f)}, {fbits(0.5f), fbits(2.0f), fbits(64.0f)}});
}

TEST(FormatFloats, Rgb9e5SharedExponent)
{
   const float nan = std::nanf("");
   // A channel's value is mantissa * 2^(exponent - 24). 0x80000100 holds exponent 16 and mantissa
   // 256, which is 1.0; exponent 31 with mantissa 511 is 511 * 128 = 65408. word is read only
   // where from_library is false.
   const struct {
      float r, g, b;
      bool from_library; // the surface library's packer gives the word (no ties to round)
      uint32_t word;
   } cases[] = {
      {0.0f, 0.0f, 0.0f, false, 0},
      {1.0f, 0.0f, 0.0f, false, 0x80000100u},
      // Saturated at 65408: mantissa 511, exponent 31.
      {1e9f, 0.0f, 0.0f, false, 31u << 27 | 511},
      {nan, 0.0f, 0.0f, false, 0},
      {0.5f, 0.25f, 2.0f, true, 0},
      {65408.0f, 1.0f, 3.0f, true, 0},
      {0.1f, 0.7f, 12.0f, true, 0},
   };
   std::vector<components> in, want;
   for (const auto &c : cases) {
      in.push_back({fbits(c.r), fbits(c.g), fbits(c.b)});
      want.push_back({c.from_library ? qsf_pack_rgb9e5(c.r, c.g, c.b) : c.word});
   }
   format_shader s(3, 32);
   // Read before the builder runs. b lives on after the call, so changed controls would apply to
   // whatever is built next.
   const uint32_t controls = s.b.fp_math_ctrl;
   nir_value *word = nir_format_pack_rgb9e5_shared_exponent(&s.b, s.input);
   EXPECT_EQ(s.b.fp_math_ctrl, controls) << "the float controls are restored";
   expect_lanes(s, word, in, want);
}

// ---- sRGB ----------------------------------------------------------------------------------

TEST(FormatFloats, SrgbCurves)
{
   const auto encode = [](double x) {
      const double v = x < 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
      return std::fmin(std::fmax(v, 0.0), 1.0);
   };
   const auto decode = [](double x) {
      const double v = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
      return std::fmin(std::fmax(v, 0.0), 1.0);
   };
   const float nan = std::nanf("");
   // The checks after the loop pick results by position (1, 3, 7 and 8), so a value inserted
   // before those would shift them.
   const float in_values[] = {0.0f, 0.003f, 0.0031308f, 0.04045f, 0.2f, 0.5f, 0.9f, 1.0f, 2.0f,
                              -1.0f, nan};
   std::vector<components> in;
   for (float v : in_values)
      in.push_back({fbits(v)});
   format_shader e(1, 32);
   const std::vector<components> enc = e.run(nir_format_srgb_encode(&e.b, e.input), in);
   format_shader d(1, 32);
   const std::vector<components> dec = d.run(nir_format_srgb_decode(&d.b, d.input), in);
   ASSERT_EQ(enc.size(), in.size());
   ASSERT_EQ(dec.size(), in.size());
   for (size_t i = 0; i < in.size(); i++) {
      const float x = in_values[i];
      SCOPED_TRACE(x);
      // A NaN has to come out of both curves as exactly 0, so it is held to equality and not to
      // the tolerance.
      if (std::isnan(x)) {
         EXPECT_EQ(bits_f(enc[i][0]), 0.0f);
         EXPECT_EQ(bits_f(dec[i][0]), 0.0f);
         continue;
      }
      // fpow is not exact: a few units in the last place.
      EXPECT_NEAR(bits_f(enc[i][0]), encode(x), 2e-6);
      EXPECT_NEAR(bits_f(dec[i][0]), decode(x), 2e-6);
   }
   EXPECT_NEAR(bits_f(enc[1][0]), 0.03876, 1e-6);    // 0.003: the linear branch
   EXPECT_EQ(bits_f(enc[7][0]), 0.99999994f);         // 1.055 - 0.055 in single precision
   EXPECT_EQ(bits_f(enc[8][0]), 1.0f);                // 2.0 saturates
   EXPECT_NEAR(bits_f(dec[3][0]), 0.04045 / 12.92, 1e-9); // 0.04045: still linear
}

} // namespace
