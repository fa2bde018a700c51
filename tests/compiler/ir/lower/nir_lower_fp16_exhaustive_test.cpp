// Binary32 inputs through the lowered conversion to half in each rounding mode, against the
// processor's F16C conversions: every 65th pattern (66 million per mode, every exponent and
// sign with spread significands) under the "long" label, on all processors. Every pattern would
// take the interpreter about 25 minutes per mode under the sanitizers; the default label
// runs a sparser sample (nir_lower_fp16_casts_test.cpp).
#include <gtest/gtest.h>

#include "nir_fp16_exhaustive.h"

namespace {

class Fp16Exhaustive : public Fp16ConversionTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(Fp16Exhaustive, EveryFloatMatchesTheHost)
{
   if (!float_oracle::host_has_f16c())
      GTEST_SKIP() << "processor without F16C";
   build_conversion(GetParam());
   batch_evaluator eval;
   ASSERT_EQ(eval.prepare(shader), "");
   EXPECT_EQ(check_fp16_range(eval, GetParam(), 0, 1ull << 32, 65), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, Fp16Exhaustive,
                         ::testing::Values(nir_rounding_rtne, nir_rounding_rtz, nir_rounding_ru,
                                           nir_rounding_rd));

} // namespace
