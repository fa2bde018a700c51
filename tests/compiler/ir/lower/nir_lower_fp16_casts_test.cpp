// Conversions to half floats as integer code, in each rounding mode: against the processor's
// F16C conversions for 32-bit sources and an exact reference for 64-bit ones (itself checked
// against F16C on the values both can convert); and the split of 64-bit conversions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "../../util/numeric/float_oracles.h"
#include "alu_lowering_test_util.h"
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "interp_test_build.h"
#include "nir_fp16_exhaustive.h"
#include "nir_fp16_reference.h"

namespace {

float_oracle::rounding host_rounding(unsigned mode)
{
   switch (mode) {
   case nir_rounding_ru: return float_oracle::rounding::up;
   case nir_rounding_rd: return float_oracle::rounding::down;
   case nir_rounding_rtz: return float_oracle::rounding::toward_zero;
   default: return float_oracle::rounding::nearest;
   }
}

const unsigned kModes[] = {nir_rounding_rtne, nir_rounding_rtz, nir_rounding_ru, nir_rounding_rd};

class Fp16CastTest : public InterpTest {
 protected:
   // output 0 = the half conversion of input 0 (bit size bits) in the mode: f2f16_rtne and
   // f2f16_rtz as ALU opcodes, the directed modes as convert_alu_types.
   void build(unsigned bits, unsigned mode, bool as_intrinsic = false)
   {
      nir_value *x = divergent_input(entry(), 0, 1, bits);
      output(entry(), 0, convert(entry(), x, mode, as_intrinsic));
   }
   nir_value *convert(nir_bblock *where, nir_value *x, unsigned mode, bool as_intrinsic)
   {
      if (!as_intrinsic && (mode == nir_rounding_rtne || mode == nir_rounding_rtz))
         return op(where, mode == nir_rounding_rtne ? nir_op_f2f16_rtne : nir_op_f2f16_rtz, {x});
      nir_intrinsic_insn *in = intr(where, nir_intrinsic_convert_alu_types, {x}, x->num_components, 16);
      nir_intrinsic_set_src_type(in, nir_type_float);
      nir_intrinsic_set_dest_type(in, nir_type_float16);
      nir_intrinsic_set_rounding_mode(in, mode);
      return &in->def;
   }
   // The lowered shader's halves for the values.
   std::vector<uint16_t> halves(unsigned bits, const std::vector<uint64_t> &values)
   {
      std::vector<uint16_t> out;
      for (const std::vector<uint64_t> &r : run_on_values(shader, bits, values))
         out.push_back(r.empty() ? 0xdead : (uint16_t)r[0]);
      return out;
   }
};

// Values that stress every branch: the ends of each range and their neighbours, halfway points
// and random bits.
std::vector<uint64_t> sampled_f32(unsigned count, uint64_t seed)
{
   std::vector<uint64_t> v = float_specials(32);
   const uint32_t edges[] = {0x477fe000, 0x477fefff, 0x477ff000, 0x477ff001, 0x47800000,
                             0x38800000, 0x387fffff, 0x387ff000, 0x33000000, 0x32ffffff,
                             0x33000001, 0x33800000, 0x337fffff, 0x3f801000, 0x3f803000,
                             0x3f801001, 0x3f802fff, 0x00000001, 0x7f7fffff};
   for (uint32_t e : edges)
      for (uint32_t s : {0u, 0x80000000u})
         for (int d = -2; d <= 2; d++)
            v.push_back((e + d) | s);
   std::mt19937_64 rng(seed);
   for (unsigned i = 0; i < count; i++) {
      const uint32_t r = (uint32_t)rng();
      // Half the values in or near the half's range, where the rounding happens.
      v.push_back(i % 2 ? r : (r & 0x87ffffff) | 0x30000000);
   }
   return v;
}

uint16_t expected_from_host(uint32_t bits, unsigned mode)
{
   if (float_oracle::f32_bits_are_nan(bits))
      return (uint16_t)(bits >> 16 & 0x8000) | 0x7e00;
   return float_oracle::host_f32_to_f16(std::bit_cast<float>(bits), host_rounding(mode));
}

TEST_F(Fp16CastTest, ThirtyTwoBitSourcesMatchTheHostInEveryMode)
{
   if (!float_oracle::host_has_f16c())
      GTEST_SKIP() << "processor without F16C";
   const std::vector<uint64_t> values = sampled_f32(4096, 3);
   for (unsigned mode : kModes) {
      SCOPED_TRACE(mode);
      TearDown();
      SetUp();
      build(32, mode);
      ASSERT_TRUE(nir_pass_lower_fp16_casts(shader, 0xf));
      ASSERT_EQ(validate(), "");
      const std::vector<uint16_t> got = halves(32, values);
      unsigned failures = 0;
      for (size_t i = 0; i < values.size() && failures < 8; i++) {
         const uint16_t want = expected_from_host((uint32_t)values[i], mode);
         if (got[i] != want) {
            ADD_FAILURE() << std::hex << "x = 0x" << values[i] << ": 0x" << got[i] << " against 0x"
                          << want;
            failures++;
         }
      }
   }
}

TEST(Fp16Reference, AgreesWithTheHostOnFloats)
{
   if (!float_oracle::host_has_f16c())
      GTEST_SKIP() << "processor without F16C";
   for (uint64_t x : sampled_f32(20000, 9)) {
      const float f = std::bit_cast<float>((uint32_t)x);
      for (unsigned mode : kModes)
         ASSERT_EQ(fp16_reference(f, mode), expected_from_host((uint32_t)x, mode))
            << std::hex << x << " mode " << mode;
   }
}

// Doubles whose float rounding lands on a half's rounding boundary or beside it: the cases in
// which rounding twice goes wrong.
std::vector<uint64_t> sampled_f64(unsigned count, uint64_t seed)
{
   std::vector<uint64_t> v = float_specials(64);
   std::mt19937_64 rng(seed);
   for (unsigned i = 0; i < count; i++) {
      const float f = std::bit_cast<float>(((uint32_t)rng() & 0x87ffffff) | 0x30000000);
      const uint64_t d = std::bit_cast<uint64_t>((double)f);
      // Just below, at and just above the float, and one of its midpoints with the float's
      // neighbour (bit 28 of the double).
      const uint64_t tweak[] = {d, d + 1, d - 1, d + (1ull << 28), d + (1ull << 28) - 1,
                                d + (1ull << 28) + 1, d ^ (1ull << 41)};
      for (uint64_t t : tweak)
         v.push_back(t);
      v.push_back(rng());
   }
   return v;
}

TEST_F(Fp16CastTest, SixtyFourBitSourcesRoundOnceInEveryMode)
{
   const std::vector<uint64_t> values = sampled_f64(600, 4);
   struct row {
      uint32_t options;
      bool as_intrinsic;
   };
   // Lowered completely, and split only with the 32-bit conversion left to the hardware.
   const row rows[] = {{0x1f, true}, {0x10, false}};
   for (const row &r : rows) {
      for (unsigned mode : kModes) {
         if (!r.as_intrinsic && (mode == nir_rounding_ru || mode == nir_rounding_rd))
            continue;
         SCOPED_TRACE(::testing::Message() << "options 0x" << std::hex << r.options << " mode " << mode);
         TearDown();
         SetUp();
         build(64, mode, r.as_intrinsic);
         ASSERT_TRUE(nir_pass_lower_fp16_casts(shader, r.options));
         ASSERT_EQ(validate(), "");
         const std::vector<uint16_t> got = halves(64, values);
         unsigned failures = 0;
         for (size_t i = 0; i < values.size() && failures < 8; i++) {
            const double d = std::bit_cast<double>(values[i]);
            const uint16_t want = fp16_reference(d, mode);
            if (got[i] != want) {
               ADD_FAILURE() << std::hex << "x = 0x" << values[i] << " (" << d << "): 0x" << got[i]
                             << " against 0x" << want;
               failures++;
            }
         }
      }
   }
}

TEST_F(Fp16CastTest, TheSplitAloneLeaves32BitConversionsAndReroutes64BitOnes)
{
   nir_value *f = divergent_input(entry(), 0);
   nir_value *d = divergent_input(entry(), 1, 2, 64);
   nir_value *h = divergent_input(entry(), 2, 1, 16);
   nir_alu_insn *c32 = alu(entry(), nir_op_f2f16, {f});
   nir_alu_insn *c64 = alu(entry(), nir_op_f2f16, {d});
   nir_alu_insn *rtne64 = alu(entry(), nir_op_f2f16_rtne, {d});
   nir_alu_insn *widen = alu(entry(), nir_op_f2f64, {h});
   for (nir_alu_insn *a : {c32, c64, rtne64, widen})
      output(entry(), a->op, &a->def);
   ASSERT_TRUE(nir_pass_lower_fp16_casts(shader, 0x10));
   EXPECT_EQ(c32->src[0].src.value, f);
   // Unspecified mode: the float truncated with a sticky bit (an ior), right for any mode the
   // hardware rounds in; to nearest even: the sticky form, kept for infinities (a bcsel).
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(c64->src[0].src.value))->op, nir_op_ior);
   EXPECT_EQ(nir_insn_as_alu(nir_value_producer(rtne64->src[0].src.value))->op, nir_op_bcsel);
   EXPECT_EQ(c64->src[0].src.value->bit_size, 32u);
   nir_alu_insn *through = nir_insn_as_alu(nir_value_producer(widen->src[0].src.value));
   EXPECT_EQ(through->op, nir_op_f2f32);
   EXPECT_EQ(through->src[0].src.value, h);
}

TEST_F(Fp16CastTest, AnUnspecifiedModeIsLoweredOnlyWithEveryModeBit)
{
   output(entry(), 0, op(entry(), nir_op_f2f16, {divergent_input(entry(), 0)}));
   impl->valid_md = nir_md_all;
   EXPECT_FALSE(nir_pass_lower_fp16_casts(shader, 0x7));
   EXPECT_EQ(impl->valid_md, nir_md_all);
   EXPECT_TRUE(nir_pass_lower_fp16_casts(shader, 0xf));
   EXPECT_EQ(impl->valid_md, nir_md_none);
   // The float controls give f2f16 a mode: toward zero wins over to nearest even.
   TearDown();
   SetUp();
   shader->info.float_controls_execution_mode = 0x240;
   build(32, nir_rounding_undef);
   output(entry(), 1, op(entry(), nir_op_f2f16, {divergent_input(entry(), 0)}));
   EXPECT_FALSE(nir_pass_lower_fp16_casts(shader, nir_fp16_lower_rtne));
   EXPECT_TRUE(nir_pass_lower_fp16_casts(shader, nir_fp16_lower_rtz));
}

TEST_F(Fp16CastTest, VectorsAndTheDocumentedValues)
{
   struct row {
      uint32_t x;
      unsigned mode;
      uint16_t half;
   };
   const row rows[] = {
      {0x477fe000, nir_rounding_rtne, 0x7bff}, // 65504
      {0x477ff000, nir_rounding_rtne, 0x7c00}, // 65520
      {0x47800000, nir_rounding_rtz, 0x7bff},  // 65536
      {0x7f7fffff, nir_rounding_rtz, 0x7bff},
      {0x7f800000, nir_rounding_rtne, 0x7c00},
      {0xff800000, nir_rounding_rtz, 0xfc00},
      {0x7fc00001, nir_rounding_rtne, 0x7e00},
      {0xffa00000, nir_rounding_ru, 0xfe00},
      {0x00000001, nir_rounding_ru, 0x0001},
      {0x80000001, nir_rounding_ru, 0x8000},
      {0x00000001, nir_rounding_rd, 0x0000},
      {0x80000001, nir_rounding_rd, 0x8001},
   };
   // Two components per conversion, through a swizzle.
   nir_value *x = divergent_input(entry(), 0, 2);
   nir_value *swapped = op(entry(), nir_op_vec2, {comp(entry(), x, 1), comp(entry(), x, 0)});
   for (unsigned mode : kModes)
      output(entry(), mode, convert(entry(), swapped, mode, true));
   ASSERT_TRUE(nir_pass_lower_fp16_casts(shader, 0xf));
   for (const row &r : rows) {
      interp_config cfg;
      cfg.divergent_inputs[0] = {{0x3f800000, r.x}};
      const interp_result res = interp_run(shader, cfg);
      ASSERT_EQ(res.status, interp_ok) << res.message;
      const auto &vals = res.unit_outputs.at(r.mode)[0];
      EXPECT_EQ(vals[0], r.half) << std::hex << r.x;
      EXPECT_EQ(vals[1], 0x3c00u);
   }
}

class Fp16SampledTest : public Fp16ConversionTest, public ::testing::WithParamInterface<unsigned> {};

// The batch evaluator that the exhaustive run uses agrees with the interpreter, and every
// 4099th binary32 pattern (a stride prime to every power of two, so all exponents and low
// mantissa bits are reached) matches the host.
TEST_P(Fp16SampledTest, EveryFloatOfAStrideMatchesTheHost)
{
   if (!float_oracle::host_has_f16c())
      GTEST_SKIP() << "processor without F16C";
   build_conversion(GetParam());
   batch_evaluator eval;
   ASSERT_EQ(eval.prepare(shader), "");
   const std::vector<uint64_t> values = sampled_f32(256, 17);
   const auto interp = run_on_values(shader, 32, values);
   for (size_t i = 0; i + batch_evaluator::kWidth <= values.size(); i += batch_evaluator::kWidth) {
      uint64_t out[batch_evaluator::kWidth];
      eval.run(&values[i], out);
      for (unsigned k = 0; k < batch_evaluator::kWidth; k++)
         ASSERT_EQ(out[k], interp[i + k][0]) << std::hex << values[i + k];
   }
   EXPECT_EQ(check_fp16_range(eval, GetParam(), 0, 1ull << 32, 4099), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, Fp16SampledTest,
                         ::testing::Values(nir_rounding_rtne, nir_rounding_rtz, nir_rounding_ru,
                                           nir_rounding_rd));

} // namespace
