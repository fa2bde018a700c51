// GLSL.std.450 and the ALU's extended arithmetic: glslang compute shaders that call the set's
// functions (and the carry, borrow and extended multiplies) run in the interpreter with the
// results of the host's functions; instructions without an IR equivalent are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/ir/shader_enums.h"
#include "interp.h"
#include "spirv_cfg_harness.h"
#include "spirv_test_util.h"
#include "util/mem/memctx.h"

namespace {

// The body stores lane l's results from l * per_lane on, and the tests read them back at the same
// index, so the factor in the GLSL text, per_lane and the size checked afterwards must change
// together.
std::vector<float> run(const std::string &body, unsigned per_lane, const std::vector<float> &in)
{
  return spv_run_glsl_lanes(body, per_lane, in);
}

// One value per lane: the tests loop over eight lanes and check sizes such as 8 * 12 = 96, so
// adding a value means changing those numbers too. -1.0, 0.5 and 1.0 lie on the limits given to
// clamp, min, max and step.
const std::vector<float> inputs = {-2.5f, -1.0f, -0.25f, 0.0f, 0.5f, 1.0f, 2.75f, 10.0f};

TEST(SpirvGlsl450, ExactFunctionsMatchTheHost)
{
  // For these inputs all twelve results are exact in a float, fma included, so equality holds
  // whether or not the multiply and the add are fused.
  const std::vector<float> v = run(R"(
  o.v[l * 12u + 0u] = abs(x);
  o.v[l * 12u + 1u] = sign(x);
  o.v[l * 12u + 2u] = floor(x);
  o.v[l * 12u + 3u] = ceil(x);
  o.v[l * 12u + 4u] = fract(x);
  o.v[l * 12u + 5u] = min(x, 0.5);
  o.v[l * 12u + 6u] = max(x, 0.5);
  o.v[l * 12u + 7u] = clamp(x, -1.0, 1.0);
  o.v[l * 12u + 8u] = step(0.5, x);
  o.v[l * 12u + 9u] = fma(x, 2.0, 1.0);
  o.v[l * 12u + 10u] = trunc(x);
  o.v[l * 12u + 11u] = roundEven(x);
)",
                                   12, inputs);
  ASSERT_EQ(v.size(), 96u);
  for (unsigned l = 0; l < 8; l++) {
    const float x = inputs[l];
    // Same order as k in the shader. fract(-0.25) is -0.25 - (-1) = 0.75. nearbyint rounds ties to
    // even in the default rounding mode, so -2.5 gives -2 and 0.5 gives 0, as roundEven does.
    const float want[12] = {std::fabs(x), (float)((x > 0) - (x < 0)), std::floor(x),
                            std::ceil(x), x - std::floor(x), std::fmin(x, 0.5f),
                            std::fmax(x, 0.5f), std::fmin(std::fmax(x, -1.0f), 1.0f),
                            x < 0.5f ? 0.0f : 1.0f, x * 2.0f + 1.0f, std::trunc(x),
                            std::nearbyint(x)};
    for (unsigned k = 0; k < 12; k++)
      EXPECT_EQ(v[l * 12 + k], want[k]) << "lane " << l << " function " << k;
  }
}

TEST(SpirvGlsl450, TranscendentalAndGeometricFunctions)
{
  // Dividing by 16 keeps y between -0.15625 and 0.625, inside the domain of asin.
  const std::vector<float> v = run(R"(
  float y = x / 16.0;
  o.v[l * 10u + 0u] = sqrt(abs(x));
  o.v[l * 10u + 1u] = exp(y);
  o.v[l * 10u + 2u] = log(abs(x) + 1.0);
  o.v[l * 10u + 3u] = asin(y);
  o.v[l * 10u + 4u] = atan(x);
  o.v[l * 10u + 5u] = atan(x, 2.0);
  o.v[l * 10u + 6u] = length(vec3(x, 2.0, 1.0));
  o.v[l * 10u + 7u] = normalize(vec2(x, 1.0)).x;
  o.v[l * 10u + 8u] = cross(vec3(x, 1.0, 0.0), vec3(0.0, 1.0, x)).z;
  o.v[l * 10u + 9u] = smoothstep(-1.0, 1.0, y);
)",
                                   10, inputs);
  ASSERT_EQ(v.size(), 80u);
  for (unsigned l = 0; l < 8; l++) {
    const float x = inputs[l], y = x / 16.0f;
    // smoothstep from its definition with edges -1 and 1: for x = 10, y is 0.625, t is 0.8125 and
    // the result is about 0.9077.
    const float t = std::fmin(std::fmax((y + 1.0f) / 2.0f, 0.0f), 1.0f);
    // length(vec3(x, 2, 1)) is sqrt(x * x + 4 + 1), and the z of the cross product is x * 1 - 1 *
    // 0, which is x.
    const float want[10] = {std::sqrt(std::fabs(x)), std::exp(y), std::log(std::fabs(x) + 1.0f),
                            std::asin(y), std::atan(x), std::atan2(x, 2.0f),
                            std::sqrt(x * x + 5.0f), x / std::sqrt(x * x + 1.0f), x,
                            t * t * (3.0f - 2.0f * t)};
    // The tolerance is absolute up to a magnitude of 1 and relative above it, so large results are
    // not held to more digits than a float offers.
    for (unsigned k = 0; k < 10; k++)
      EXPECT_NEAR(v[l * 10 + k], want[k], 1e-4 * std::fmax(1.0f, std::fabs(want[k])))
        << "lane " << l << " function " << k;
  }
}

TEST(SpirvGlsl450, MatricesModfFrexpAndPacking)
{
  const std::vector<float> v = run(R"(
  mat2 m = mat2(x, 1.0, 2.0, 3.0);
  o.v[l * 9u + 0u] = determinant(m);
  mat2 inv = inverse(m);
  o.v[l * 9u + 1u] = inv[0][0];
  o.v[l * 9u + 2u] = inv[1][0];
  float whole;
  o.v[l * 9u + 3u] = modf(x, whole);
  o.v[l * 9u + 4u] = whole;
  int e;
  o.v[l * 9u + 5u] = frexp(x, e);
  o.v[l * 9u + 6u] = float(e);
  o.v[l * 9u + 7u] = ldexp(x, 3);
  o.v[l * 9u + 8u] = unpackHalf2x16(packHalf2x16(vec2(x, 1.0))).x;
)",
                                   9, inputs);
  ASSERT_EQ(v.size(), 72u);
  for (unsigned l = 0; l < 8; l++) {
    const float x = inputs[l];
    // mat2 takes its values column by column, so the columns are (x, 1) and (2, 3) and the
    // determinant is 3x - 2. It is zero just at x = 2/3, which is not among the inputs, so the
    // inverse exists in every lane.
    const float det = x * 3.0f - 2.0f;
    int e = 0;
    const float sig = std::frexp(x, &e);
    float whole = 0;
    const float fr = std::modf(x, &whole);
    // inv[1][0] is column 1, row 0, hence -2 / det. For x = -2.5, modf gives -0.5 and -2, frexp
    // gives -0.625 and 2. The last value is x itself because the inputs are all exact in half
    // precision.
    const float want[9] = {det, 3.0f / det, -2.0f / det, fr, whole, sig, (float)e,
                           std::ldexp(x, 3), x};
    for (unsigned k = 0; k < 9; k++)
      EXPECT_NEAR(v[l * 9 + k], want[k], 1e-5 * std::fmax(1.0f, std::fabs(want[k])))
        << "lane " << l << " value " << k;
  }
}

TEST(SpirvGlsl450, InstructionsWithoutEquivalentAreRefused)
{
  const std::string text = R"(
OpCapability Shader
%glsl = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main"
OpExecutionMode %main LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%int = OpTypeInt 32 1
%i1 = OpConstant %int 1
%main = OpFunction %void None %fn
%l = OpLabel
%r = OpExtInst %int %glsl IMix %i1 %i1 %i1
OpReturn
OpFunctionEnd
)";
  const std::vector<uint32_t> words = spv_assemble(text);
  ASSERT_FALSE(words.empty());
  spv_run run;
  run.translate(words);
  EXPECT_FALSE(run.accepted);
  // The message check tells this refusal from one caused by some other fault in the module.
  EXPECT_TRUE(run.mentions("No NIR equivalent")) << run.all_text();
}

} // namespace

namespace {

TEST(SpirvAluExtended, CarriesBorrowsAndHighHalves)
{
  // uaddCarry, usubBorrow, umulExtended and imulExtended against the host, in buffers of
  // unsigned words (the float buffer of the helper holds their bit patterns).
  const std::vector<float> in = {-2.5f, -1.0f, -0.25f, 0.0f, 0.5f, 1.0f, 2.75f, 10.0f};
  // As unsigned words the three negative inputs exceed c and the others do not, so both carry and
  // borrow take both values. For -1.0, 0xbf800000 + c wraps to 0x5a3cdef0 with carry 1; for 0.0, 0
  // - c wraps to 0x65432110 with borrow 1.
  const std::vector<float> v = run(R"(
  uint a = floatBitsToUint(x), c = 0x9abcdef0u;
  uint carry, borrow, hi, lo;
  uint s = uaddCarry(a, c, carry);
  uint d = usubBorrow(a, c, borrow);
  umulExtended(a, c, hi, lo);
  int ihi, ilo;
  imulExtended(int(a), int(c), ihi, ilo);
  o.v[l * 8u + 0u] = uintBitsToFloat(s);
  o.v[l * 8u + 1u] = uintBitsToFloat(carry);
  o.v[l * 8u + 2u] = uintBitsToFloat(d);
  o.v[l * 8u + 3u] = uintBitsToFloat(borrow);
  o.v[l * 8u + 4u] = uintBitsToFloat(hi);
  o.v[l * 8u + 5u] = uintBitsToFloat(lo);
  o.v[l * 8u + 6u] = intBitsToFloat(ihi);
  o.v[l * 8u + 7u] = intBitsToFloat(ilo);
)",
                                   8, in);
  ASSERT_EQ(v.size(), 64u);
  for (unsigned l = 0; l < 8; l++) {
    uint32_t a;
    memcpy(&a, &in[l], 4);
    const uint32_t c = 0x9abcdef0u;
    // One factor is widened before the multiplication; a 32-bit product would lose the high half
    // that umulExtended and imulExtended return.
    const uint64_t um = (uint64_t)a * c;
    const int64_t sm = (int64_t)(int32_t)a * (int32_t)c;
    const uint32_t want[8] = {a + c, (uint32_t)((uint64_t)a + c > 0xffffffffu), a - c, a < c,
                              (uint32_t)(um >> 32), (uint32_t)um, (uint32_t)((uint64_t)sm >> 32),
                              (uint32_t)sm};
    for (unsigned k = 0; k < 8; k++) {
      // Compared as words, since some bit patterns are NaNs or denormals when read as floats, and
      // a NaN is unequal even to itself.
      uint32_t got;
      memcpy(&got, &v[l * 8 + k], 4);
      EXPECT_EQ(got, want[k]) << "lane " << l << " value " << k;
    }
  }
}

} // namespace
