// Colour blending against Vulkan's equations worked out here: every blend factor of the source
// and of the destination under every blend operation, separate alpha, and the codes the
// hardware leaves undefined; the blend of a message's lanes at once against ksim_blend, lane by
// lane, bit for bit.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "korva/sim/gfx/blend.h"

namespace {

// Vulkan's blend factors in its own order, and the hardware code of each.
enum vk_factor { ZERO, ONE, SRC_COLOR, ONE_MINUS_SRC_COLOR, DST_COLOR, ONE_MINUS_DST_COLOR, SRC_ALPHA,
                 ONE_MINUS_SRC_ALPHA, DST_ALPHA, ONE_MINUS_DST_ALPHA, CONSTANT_COLOR, ONE_MINUS_CONSTANT_COLOR,
                 CONSTANT_ALPHA, ONE_MINUS_CONSTANT_ALPHA, SRC_ALPHA_SATURATE, SRC1_COLOR, ONE_MINUS_SRC1_COLOR,
                 SRC1_ALPHA, ONE_MINUS_SRC1_ALPHA, FACTOR_COUNT };
const uint8_t hw_factor[FACTOR_COUNT] = {17, 1, 2, 18, 5, 21, 3, 19, 4, 20, 7, 23, 8, 24, 6, 9, 25, 10, 26};
enum vk_op { ADD, SUBTRACT, REVERSE_SUBTRACT, MIN, MAX, OP_COUNT };

// Vulkan's factor for channel k (3 alpha).
float vk_factor_value(vk_factor f, int k, const ksim_blend_inputs &in)
{
   const float *s = in.src, *d = in.dst, *c = in.constant, *s1 = in.src1;
   switch (f) {
   case ZERO: return 0;
   case ONE: return 1;
   case SRC_COLOR: return s[k];
   case ONE_MINUS_SRC_COLOR: return 1 - s[k];
   case DST_COLOR: return d[k];
   case ONE_MINUS_DST_COLOR: return 1 - d[k];
   case SRC_ALPHA: return s[3];
   case ONE_MINUS_SRC_ALPHA: return 1 - s[3];
   case DST_ALPHA: return d[3];
   case ONE_MINUS_DST_ALPHA: return 1 - d[3];
   case CONSTANT_COLOR: return c[k];
   case ONE_MINUS_CONSTANT_COLOR: return 1 - c[k];
   case CONSTANT_ALPHA: return c[3];
   case ONE_MINUS_CONSTANT_ALPHA: return 1 - c[3];
   case SRC_ALPHA_SATURATE: return k == 3 ? 1 : std::min(s[3], 1 - d[3]);
   case SRC1_COLOR: return s1[k];
   case ONE_MINUS_SRC1_COLOR: return 1 - s1[k];
   case SRC1_ALPHA: return s1[3];
   default: return 1 - s1[3];
   }
}

float vk_blend(vk_op op, vk_factor sf, vk_factor df, int k, const ksim_blend_inputs &in)
{
   const float s = in.src[k], d = in.dst[k];
   switch (op) {
   case ADD: return s * vk_factor_value(sf, k, in) + d * vk_factor_value(df, k, in);
   case SUBTRACT: return s * vk_factor_value(sf, k, in) - d * vk_factor_value(df, k, in);
   case REVERSE_SUBTRACT: return d * vk_factor_value(df, k, in) - s * vk_factor_value(sf, k, in);
   case MIN: return std::min(s, d);
   default: return std::max(s, d);
   }
}

const ksim_blend_inputs kInputs = {{0.9f, 0.2f, 0.5f, 0.6f}, {0.1f, 0.7f, 0.3f, 0.25f}, {0.3f, 0.8f, 0.4f, 0.2f},
                                   {0.05f, 0.15f, 0.35f, 0.45f}};

TEST(KorvaSimBlend, EveryFactorPairUnderEveryOperation)
{
   for (int op = ADD; op < OP_COUNT; op++) {
      for (int sf = 0; sf < FACTOR_COUNT; sf++) {
         for (int df = 0; df < FACTOR_COUNT; df++) {
            // The colour channels take (sf, df); alpha the pair turned round, separately.
            const ksim_blend_equation colour{hw_factor[sf], hw_factor[df], (uint8_t)op};
            const ksim_blend_equation alpha{hw_factor[df], hw_factor[sf], (uint8_t)(OP_COUNT - 1 - op)};
            float out[4];
            ASSERT_TRUE(ksim_blend(colour, alpha, kInputs, out)) << op << " " << sf << " " << df;
            for (int k = 0; k < 4; k++) {
               const float want = k < 3 ? vk_blend((vk_op)op, (vk_factor)sf, (vk_factor)df, k, kInputs)
                                        : vk_blend((vk_op)(OP_COUNT - 1 - op), (vk_factor)df, (vk_factor)sf, 3, kInputs);
               EXPECT_FLOAT_EQ(out[k], want) << "operation " << op << ", factors " << sf << ", " << df << ", channel " << k;
            }
         }
      }
   }
}

TEST(KorvaSimBlend, UndefinedCodesAreRefused)
{
   const ksim_blend_equation ok{1, 17, 0};
   const ksim_blend_equation bad[] = {{0, 17, 0}, {1, 11, 0}, {22, 17, 0}, {1, 27, 0}, {1, 17, 5}, {1, 17, 7}};
   float out[4];
   for (const ksim_blend_equation &e : bad) {
      EXPECT_FALSE(ksim_blend(e, ok, kInputs, out)) << (int)e.src << " " << (int)e.dst << " " << (int)e.function;
      EXPECT_FALSE(ksim_blend(ok, e, kInputs, out)) << (int)e.src << " " << (int)e.dst << " " << (int)e.function;
   }
}

// Every code pair under every function code (defined or not) for colour and alpha, over lanes
// whose inputs include NaN, signed zeros, infinities and values past [0, 1]: the lanes' plan is
// refused exactly where ksim_blend refuses, and otherwise gives each lane ksim_blend's bits.
TEST(KorvaSimBlend, LanesAtOnceGiveEachLaneItsBits)
{
   const float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, 0.25f, 2.0f, -0.75f, NAN, INFINITY, -INFINITY, 1e-30f, 0.999f};
   const uint32_t n_specials = sizeof(specials) / sizeof(specials[0]);
   ksim_blend_lanes lanes;
   lanes.lanes = 16;
   ksim_blend_inputs each[16];
   for (uint32_t l = 0; l < 16; l++)
      for (uint32_t k = 0; k < 4; k++) {
         const uint32_t i = l * 4 + k;
         each[l].src[k] = lanes.src[k][l] = specials[i % n_specials];
         each[l].dst[k] = lanes.dst[k][l] = specials[(i * 5 + 3) % n_specials];
         each[l].src1[k] = lanes.src1[k][l] = specials[(i * 7 + 1) % n_specials];
         each[l].constant[k] = lanes.constant[k][l] = specials[(i * 3 + 2) % n_specials];
      }
   const auto bits = [](float f) {
      uint32_t u;
      memcpy(&u, &f, 4);
      return u;
   };
   for (uint32_t function = 0; function < 6; function++)
      for (uint32_t src = 0; src < 28; src++)
         for (uint32_t dst = 0; dst < 28; dst++) {
            const ksim_blend_equation colour{(uint8_t)src, (uint8_t)dst, (uint8_t)function};
            const ksim_blend_equation alpha{(uint8_t)(27 - dst), (uint8_t)src, (uint8_t)(function ^ 1)};
            ksim_blend_plan plan;
            float out[4][16], one[4];
            const bool planned = ksim_blend_plan_of(colour, alpha, &plan);
            ASSERT_EQ(planned, ksim_blend(colour, alpha, each[0], one)) << src << " " << dst << " " << function;
            if (!planned)
               continue;
            ksim_blend_run(plan, lanes, out);
            for (uint32_t l = 0; l < 16; l++) {
               ASSERT_TRUE(ksim_blend(colour, alpha, each[l], one));
               for (uint32_t k = 0; k < 4; k++)
                  ASSERT_EQ(bits(out[k][l]), bits(one[k]))
                     << "factors " << src << ", " << dst << ", function " << function << ", lane " << l << ", channel " << k;
            }
         }
}

} // namespace
