// The math builders run in the interpreter: the special values each one handles, the shape of
// the 16-bit arcsine, and the approximations against the host's functions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "compiler/ir/lower/nir_math_builders.h"
#include "interp_test_build.h"

namespace {

// Emits one math builder at a time into a small shader, runs it in the interpreter and compares
// the resulting bit patterns or floats. run() feeds one row of inputs to each lane and collects
// output 0; run1() wraps it for scalars. Since each run adds its inputs and output to the
// fixture's shader, a test that runs several builders calls TearDown() and SetUp() in between.
// Switches in options are set before the builder is called, because they decide which instructions
// it emits.
class MathBuilderTest : public InterpTest {
 protected:
   // Runs a builder over one lane per row of inputs (components at base 0 and 1) and returns
   // each lane's output components (32-bit patterns).
   std::vector<std::vector<uint32_t>> run(
      unsigned components, const std::vector<std::vector<float>> &x,
      const std::vector<std::vector<float>> &y,
      const std::function<nir_value *(nir_build_ctx *, nir_value *, nir_value *)> &build)
   {
      nir_value *a = divergent_input(entry(), 0, components);
      nir_value *c = divergent_input(entry(), 1, components);
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      output(entry(), 0, build(&b, a, c));
      interp_config cfg;
      cfg.workgroup_size[0] = (uint32_t)x.size();
      // Passes floats on as raw bits widened to 64, so that -0.0 and NaN patterns reach the shader
      // unchanged.
      auto bits = [](const std::vector<std::vector<float>> &rows) {
         std::vector<std::vector<uint64_t>> out;
         for (const auto &r : rows) {
            std::vector<uint64_t> v;
            for (float f : r)
               v.push_back(std::bit_cast<uint32_t>(f));
            out.push_back(v);
         }
         return out;
      };
      cfg.divergent_inputs[0] = bits(x);
      // The second input is declared even for builders of one operand, so it gets the data of x
      // when y is empty.
      cfg.divergent_inputs[1] = bits(y.empty() ? x : y);
      const interp_result r = interp_run(shader, cfg);
      EXPECT_EQ(r.status, interp_ok) << r.message;
      std::vector<std::vector<uint32_t>> out;
      // A failed run returns no lanes, and the size assertions in the callers then stop the test
      // before it indexes the result.
      if (r.status != interp_ok)
         return out;
      for (const auto &lane : r.unit_outputs.at(0)) {
         std::vector<uint32_t> v;
         for (uint64_t c : lane)
            v.push_back((uint32_t)c);
         out.push_back(v);
      }
      return out;
   }

   // Turns each float into a row of one component, so element i of the result belongs to x[i].
   std::vector<uint32_t> run1(const std::vector<float> &x, const std::vector<float> &y,
                              const std::function<nir_value *(nir_build_ctx *, nir_value *,
                                                              nir_value *)> &build)
   {
      std::vector<std::vector<float>> xs, ys;
      for (float f : x)
         xs.push_back({f});
      for (float f : y)
         ys.push_back({f});
      std::vector<uint32_t> flat;
      // A lane without output still takes a slot, filled with a marker, so the later results keep
      // their positions.
      for (const auto &lane : run(1, xs, ys, build))
         flat.push_back(lane.empty() ? 0xdeadbeef : lane[0]);
      return flat;
   }
};

float as_float(uint32_t bits)
{
   return std::bit_cast<float>(bits);
}

// How many ALU instructions of an opcode a block holds.
unsigned count_ops(nir_bblock *block, uint32_t op)
{
   // Looks at this one block only; instructions in other blocks are not counted.
   unsigned n = 0;
   for (nir_seq_link *l = nir_seq_list_first(&block->instrs); l; l = nir_seq_link_next(l)) {
      nir_insn *insn = nir_link_owner<nir_insn>(l);
      n += insn->kind == nir_insn_alu && nir_insn_as_alu(insn)->op == op;
   }
   return n;
}

TEST_F(MathBuilderTest, ArcsineAndArccosineSpecialValues)
{
   // The ends of the range must hit pi/2 to the last bit, hence the comparison of patterns instead
   // of a tolerance.
   const auto asin = run1({1.0f, -1.0f, 0.0f, -0.0f, 0.2f}, {},
                          [](nir_build_ctx *b, nir_value *x, nir_value *) {
                             return nir_emit_asin(b, x);
                          });
   ASSERT_EQ(asin.size(), 5u);
   EXPECT_EQ(asin[0], 0x3FC90FDBu);
   EXPECT_EQ(asin[1], 0xBFC90FDBu);
   EXPECT_EQ(asin[2], 0x00000000u);
   EXPECT_EQ(asin[3], 0x80000000u); // the small-argument branch keeps the sign of zero
   // The expected value is the series x + x^3/6, about 0.201333 for 0.2, and not the true arcsine,
   // about 0.201358.
   EXPECT_FLOAT_EQ(as_float(asin[4]), 0.2f * (1.0f + 0.04f / 6.0f));
   // The next run declares input 0 and output 0 again, so it needs a new shader.
   TearDown();
   SetUp();
   const auto acos = run1({1.0f, 0.0f, -1.0f}, {}, [](nir_build_ctx *b, nir_value *x, nir_value *) {
      return nir_emit_acos(b, x);
   });
   ASSERT_EQ(acos.size(), 3u);
   // acos(1) must be exactly zero, acos(0) has the same pattern as asin(1), and acos(-1) is
   // exactly twice that.
   EXPECT_EQ(acos[0], 0u);
   EXPECT_EQ(acos[1], 0x3FC90FDBu);
   EXPECT_EQ(as_float(acos[2]), 2.0f * as_float(0x3FC90FDBu));
}

TEST_F(MathBuilderTest, ArctangentsFollowTheirQuadrants)
{
   const float inf = INFINITY;
   const auto atan = run1({1.0f, inf, -inf, -0.0f, 0.5f, 3.0f}, {},
                          [](nir_build_ctx *b, nir_value *x, nir_value *) {
                             return nir_emit_atan(b, x);
                          });
   ASSERT_EQ(atan.size(), 6u);
   EXPECT_NEAR(as_float(atan[0]), std::atan(1.0f), 1e-5);
   EXPECT_NEAR(as_float(atan[1]), M_PI / 2, 1e-6);
   EXPECT_NEAR(as_float(atan[2]), -M_PI / 2, 1e-6);
   EXPECT_EQ(atan[3], 0x80000000u); // the integer sign transfer keeps -0.0
   EXPECT_NEAR(as_float(atan[4]), std::atan(0.5f), 1e-5);
   EXPECT_NEAR(as_float(atan[5]), std::atan(3.0f), 1e-5);
   TearDown();
   SetUp();
   // (y, x) pairs.
   const std::vector<float> ys = {1.0f, 1.0f, 0.0f, -0.0f, -0.0f, -2.0f, 3.0f, 1e19f};
   // The last pair has the plain ratio 0.5, although 2e19 squared is beyond the range of a 32-bit
   // float.
   const std::vector<float> xs = {-1.0f, 0.0f, 0.0f, 0.0f, 1.0f, -5.0f, 4.0f, 2e19f};
   // Input 0 carries y and input 1 carries x, the order of the builder's operands.
   const auto atan2 = run1(ys, xs, [](nir_build_ctx *b, nir_value *y, nir_value *x) {
      return nir_emit_atan2(b, y, x);
   });
   ASSERT_EQ(atan2.size(), ys.size());
   EXPECT_NEAR(as_float(atan2[0]), 3 * M_PI / 4, 1e-5);
   EXPECT_NEAR(as_float(atan2[1]), M_PI / 2, 1e-5);
   // The host's atan2 gives 0 for this pair, so the value is written out here.
   EXPECT_NEAR(as_float(atan2[2]), 3 * M_PI / 4, 1e-5); // x = 0 counts as x <= 0
   // Only the sign bit of y differs from the pair before, and it alone flips the result.
   EXPECT_NEAR(as_float(atan2[3]), -3 * M_PI / 4, 1e-5);
   EXPECT_EQ(atan2[4], 0u); // +0.0
   // The first five pairs have their own expectations above, some of which differ from the host;
   // from index 5 on the host's function is the reference.
   for (size_t i = 5; i < ys.size(); i++) {
      EXPECT_NEAR(as_float(atan2[i]), std::atan2(ys[i], xs[i]), 2e-5) << i;
   }
}

TEST_F(MathBuilderTest, ApproximationsStayCloseToTheHost)
{
   std::vector<float> xs;
   // Gives 61 samples from -1 to 1 in steps of 1/30, with both ends and zero included.
   for (int i = -30; i <= 30; i++)
      xs.push_back(i / 30.0f);
   const auto asin = run1(xs, {}, [](nir_build_ctx *b, nir_value *x, nir_value *) {
      return nir_emit_asin(b, x);
   });
   ASSERT_EQ(asin.size(), xs.size());
   for (size_t i = 0; i < xs.size(); i++)
      EXPECT_NEAR(as_float(asin[i]), std::asin(xs[i]), 1e-4) << xs[i];
   TearDown();
   SetUp();
   std::vector<float> wide;
   // Runs from -10 to 10 in steps of 1/3, which covers arguments on both sides of magnitude 1.
   for (int i = -30; i <= 30; i++)
      wide.push_back(i / 3.0f);
   const auto atan = run1(wide, {}, [](nir_build_ctx *b, nir_value *x, nir_value *) {
      return nir_emit_atan(b, x);
   });
   ASSERT_EQ(atan.size(), wide.size());
   for (size_t i = 0; i < wide.size(); i++)
      EXPECT_NEAR(as_float(atan[i]), std::atan(wide[i]), 1e-5) << wide[i];
}

TEST_F(MathBuilderTest, VectorBuilders)
{
   const float inf = INFINITY;
   const auto norm = run(2, {{3, 4}, {0, 0}, {-0.0f, 0}, {inf, 1}, {-inf, 1}}, {},
                         [](nir_build_ctx *b, nir_value *x, nir_value *) {
                            return nir_emit_normalize_scaled(b, x);
                         });
   ASSERT_EQ(norm.size(), 5u);
   // The length of (3, 4) is 5, which gives 3/5 and 4/5.
   EXPECT_FLOAT_EQ(as_float(norm[0][0]), 0.6f);
   EXPECT_FLOAT_EQ(as_float(norm[0][1]), 0.8f);
   // A zero vector comes back as it was instead of as 0/0, and the next row shows that even the
   // sign of a zero survives.
   EXPECT_EQ(norm[1], (std::vector<uint32_t>{0, 0}));
   EXPECT_EQ(norm[2], (std::vector<uint32_t>{0x80000000u, 0}));
   // An infinite component becomes 1 with its sign and the finite one becomes 0, where a plain
   // division would give infinity over infinity.
   EXPECT_EQ(norm[3], (std::vector<uint32_t>{0x3f800000u, 0}));
   EXPECT_EQ(norm[4], (std::vector<uint32_t>{0xbf800000u, 0}));
   TearDown();
   SetUp();
   const auto cross = run(4, {{1, 0, 0, 7}}, {{0, 1, 0, 9}},
                          [](nir_build_ctx *b, nir_value *x, nir_value *y) {
                             return nir_emit_cross_vec4(b, x, y);
                          });
   ASSERT_EQ(cross.size(), 1u);
   // x cross y is z. The w inputs 7 and 9 have no influence, and w of the result is 0.
   EXPECT_EQ(cross[0], (std::vector<uint32_t>{0, 0, 0x3f800000u, 0}));
   TearDown();
   SetUp();
   const auto len = run(3, {{2, 3, 6}}, {}, [](nir_build_ctx *b, nir_value *x, nir_value *) {
      return nir_emit_length(b, x);
   });
   ASSERT_EQ(len.size(), 1u);
   // 4 + 9 + 36 = 49, so the root is exact and can be compared without a tolerance.
   EXPECT_EQ(as_float(len[0][0]), 7.0f);
}

TEST_F(MathBuilderTest, SmoothStepAndUpsample)
{
   const auto s = run1({-1.0f, 0.0f, 0.5f, 1.0f, 2.0f}, {},
                       [](nir_build_ctx *b, nir_value *x, nir_value *) {
                          return nir_emit_smoothstep(b, nir_builder_imm_float(b, 0.0, 32),
                                                     nir_builder_imm_float(b, 1.0, 32), x);
                       });
   // Inputs outside the edges are clamped to them; at 0.5 the polynomial t*t*(3 - 2t) gives 0.25 *
   // 2 = 0.5.
   EXPECT_EQ(s, (std::vector<uint32_t>{0, 0, 0x3f000000u, 0x3f800000u, 0x3f800000u}));
   TearDown();
   SetUp();
   nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
   b.fold_constants = true;
   // The first operand becomes the upper half: 0x12 and 0x34 give 0x1234.
   nir_value *r8 = nir_emit_upsample(&b, nir_builder_imm_int(&b, 0x12, 8),
                                     nir_builder_imm_int(&b, 0x34, 8));
   nir_value *r16 = nir_emit_upsample(&b, nir_builder_imm_int(&b, 0x1234, 16),
                                      nir_builder_imm_int(&b, 0x5678, 16));
   output(entry(), 0, r8);
   output(entry(), 1, r16);
   // Both operands are immediates, so the default configuration without input data is enough.
   const interp_result res = interp_run(shader, interp_config{});
   ASSERT_EQ(res.status, interp_ok) << res.message;
   EXPECT_EQ(res.unit_outputs.at(0)[0][0], 0x1234u);
   EXPECT_EQ(res.unit_outputs.at(1)[0][0], 0x12345678u);
}

TEST_F(MathBuilderTest, SplitMultiplyAddsOnlyInTheArcsinesConstantSteps)
{
   // The arcsine has five multiply-adds: a*c0 + c1 and x^2/6 + 1 have two constant operands.
   for (const bool split : {false, true}) {
      // Has to be set before the builder runs, since the choice is made while emitting.
      options.split_two_constant_ffma = split;
      nir_value *x = divergent_input(entry(), 0);
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      output(entry(), 0, nir_emit_asin(&b, x));
      // Splitting turns two of the five multiply-adds into a multiply and an add each: 5 - 2 = 3
      // remain, with 2 adds and 3 + 2 = 5 multiplies.
      EXPECT_EQ(count_ops(entry(), nir_op_ffma_weak), split ? 3u : 5u) << split;
      EXPECT_EQ(count_ops(entry(), nir_op_fadd), split ? 2u : 0u) << split;
      // fsign * r, x * x, x * f, and the two split multiplies.
      EXPECT_EQ(count_ops(entry(), nir_op_fmul), split ? 5u : 3u) << split;
      // Branch-free: everything in the one block.
      EXPECT_EQ(count_ops(entry(), nir_op_bcsel), 1u);
      // The other builders keep their multiply-adds whatever the switch says.
      const unsigned before = count_ops(entry(), nir_op_ffma_weak);
      // The result is not used, so these extra instructions change the count but not output 0.
      nir_emit_smoothstep(&b, x, x, x);
      EXPECT_EQ(count_ops(entry(), nir_op_ffma_weak), before + 1);
      // Runs the same shader whose instructions were counted, so both forms are also checked for
      // their values.
      const auto r = [&] {
         interp_config cfg;
         cfg.workgroup_size[0] = 3;
         cfg.divergent_inputs[0] = {{std::bit_cast<uint32_t>(0.1f)},
                                    {std::bit_cast<uint32_t>(0.5f)},
                                    {std::bit_cast<uint32_t>(-0.9f)}};
         return interp_run(shader, cfg);
      }();
      ASSERT_EQ(r.status, interp_ok) << r.message;
      const float xs[3] = {0.1f, 0.5f, -0.9f};
      for (unsigned l = 0; l < 3; l++)
         EXPECT_NEAR(as_float((uint32_t)r.unit_outputs.at(0)[l][0]), std::asin(xs[l]), 1e-4);
      TearDown();
      SetUp();
   }
   // The last pass through the loop turned the option on.
   options.split_two_constant_ffma = false;
}

TEST_F(MathBuilderTest, FloatOnlyCopySignDropsTheSignOfNegativeZero)
{
   // (operand, integer form, float form): -0.0 and a negative NaN count as positive for the
   // float form.
   const float qnan = std::bit_cast<float>(0xffc00000u);
   for (const bool float_only : {false, true}) {
      options.float_only_copysign = float_only;
      const auto atan = run1({-0.0f, -1.0f, 2.0f}, {},
                             [](nir_build_ctx *b, nir_value *x, nir_value *) {
                                return nir_emit_atan(b, x);
                             });
      ASSERT_EQ(atan.size(), 3u);
      // -0.0 < 0 is false, so the float form treats the argument as positive and returns +0.0.
      EXPECT_EQ(atan[0], float_only ? 0u : 0x80000000u) << float_only;
      EXPECT_NEAR(as_float(atan[1]), -M_PI / 4, 1e-5);
      EXPECT_NEAR(as_float(atan[2]), std::atan(2.0f), 1e-5);
      TearDown();
      SetUp();
      // Input 0 holds the magnitudes and input 1 the signs.
      const auto sign = run1({3.0f, 3.0f, -3.0f}, {-0.0f, qnan, 1.0f},
                             [](nir_build_ctx *b, nir_value *m, nir_value *s) {
                                return nir_emit_copysign(b, m, s);
                             });
      // 0x40400000 is 3.0 and 0xc0400000 is -3.0. In the last row the magnitude's own minus sign
      // is dropped in both forms.
      EXPECT_EQ(sign, (std::vector<uint32_t>{float_only ? 0x40400000u : 0xc0400000u,
                                             float_only ? 0x40400000u : 0xc0400000u,
                                             0x40400000u}))
         << float_only;
      TearDown();
      SetUp();
   }
   options.float_only_copysign = false;
}

} // namespace
