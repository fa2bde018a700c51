// The output merger's per-sample depth and stencil tests against Vulkan's rules worked out here:
// every compare function on UNORM and float depths and on masked stencil values, every stencil
// operation at the ends of its range, which operation each outcome picks, write masks, front
// and back state, and which values a sample writes.
#include <gtest/gtest.h>

#include <string.h>

#include "korva/sim/gfx/depth_stencil_sample.h"
#include "vk_depth_stencil_rules.h"

using namespace vk_rules;

namespace {

uint32_t bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

TEST(KorvaSimDepthStencilSample, EveryCompareFunctionOnIntegersAndFloats)
{
   const uint32_t ints[][2] = {{1, 2}, {2, 2}, {3, 2}, {0, 0xffffff}, {0xffffff, 0}};
   const float floats[][2] = {{0.25f, 0.5f}, {0.5f, 0.5f}, {0.75f, 0.5f}, {-1.0f, 0.0f}, {0.0f, -0.0f}};
   for (int op = NEVER; op <= ALWAYS; op++) {
      for (const auto &v : ints)
         EXPECT_EQ(ksim_compare_u32(hw_compare[op], v[0], v[1]), vk_passes((vk_compare)op, v[0], v[1]))
            << "op " << op << " on " << v[0] << ", " << v[1];
      for (const auto &v : floats)
         EXPECT_EQ(ksim_compare_f32(hw_compare[op], v[0], v[1]), vk_passes((vk_compare)op, v[0], v[1]))
            << "op " << op << " on " << v[0] << ", " << v[1];
   }
}

TEST(KorvaSimDepthStencilSample, EveryStencilOperationAtTheEndsOfItsRange)
{
   const uint8_t values[] = {0, 1, 0x7f, 0x80, 0xfe, 0xff};
   for (int op = KEEP; op <= DECREMENT_AND_WRAP; op++)
      for (const uint8_t s : values)
         EXPECT_EQ(ksim_stencil_op(hw_stencil_op[op], s, 0x3c), vk_stencil((vk_stencil_op)op, s, 0x3c))
            << "op " << op << " on " << (int)s;
}

// One sample through both tests: the outcome picks the operation (fail, depth fail, pass), the
// result goes through the write mask, and only a passing sample writes its depth.
struct sample_case {
   const char *what;
   vk_compare stencil_compare, depth_compare;
   uint8_t reference, stored_stencil, test_mask, write_mask;
   uint32_t incoming, stored_depth;
   bool depth_write, stencil_write;
};

TEST(KorvaSimDepthStencilSample, OutcomesPickTheirOperationsThroughTheMasks)
{
   const sample_case cases[] = {
      {"both pass", EQUAL, LESS, 5, 5, 0xff, 0xff, 10, 20, true, true},
      {"depth fails", EQUAL, LESS, 5, 5, 0xff, 0xff, 30, 20, true, true},
      {"stencil fails", EQUAL, LESS, 5, 6, 0xff, 0xff, 10, 20, true, true},
      {"the test mask hides the difference", EQUAL, ALWAYS, 0x15, 0x05, 0x0f, 0xff, 1, 2, true, true},
      {"the write mask keeps high bits", ALWAYS, ALWAYS, 0xff, 0xf0, 0xff, 0x0f, 1, 2, true, true},
      {"depth writes off", ALWAYS, GREATER_OR_EQUAL, 0, 0, 0xff, 0xff, 7, 7, false, true},
      {"stencil writes off", NEVER, ALWAYS, 0, 9, 0xff, 0xff, 7, 7, true, false},
      {"masked less than", LESS, NOT_EQUAL, 0x81, 0x02, 0x7f, 0xff, 7, 8, true, true},
   };
   for (const sample_case &c : cases) {
      for (int fail = KEEP; fail <= DECREMENT_AND_WRAP; fail++) {
         ksim_depth_stencil_state s;
         s.depth_test = true;
         s.depth_write = c.depth_write;
         s.depth_function = (uint8_t)hw_compare[c.depth_compare];
         s.depth_mask = 0xffffff;
         s.stencil_test = true;
         s.stencil_write = c.stencil_write;
         const vk_stencil_op ops[3] = {(vk_stencil_op)fail, (vk_stencil_op)((fail + 3) % 8), (vk_stencil_op)((fail + 5) % 8)};
         s.front = {(uint8_t)hw_compare[c.stencil_compare], hw_stencil_op[ops[0]], hw_stencil_op[ops[1]],
                    hw_stencil_op[ops[2]], c.test_mask, c.write_mask, c.reference};
         const bool stencil_pass = vk_passes(c.stencil_compare, (uint8_t)(c.reference & c.test_mask),
                                             (uint8_t)(c.stored_stencil & c.test_mask));
         const bool depth_pass = vk_passes(c.depth_compare, c.incoming, c.stored_depth);
         const vk_stencil_op op = !stencil_pass ? ops[0] : !depth_pass ? ops[1] : ops[2];
         const uint8_t v = vk_stencil(op, c.stored_stencil, c.reference);
         const uint8_t want_stencil =
            c.stencil_write ? (uint8_t)((c.stored_stencil & ~c.write_mask) | (v & c.write_mask)) : c.stored_stencil;
         const bool pass = stencil_pass && depth_pass;
         const uint32_t want_depth = pass && c.depth_write ? c.incoming : c.stored_depth;
         uint32_t depth = c.stored_depth | 0xab000000; // the X8 bits stay
         uint8_t stencil = c.stored_stencil;
         EXPECT_EQ(ksim_depth_stencil_sample(s, false, c.incoming, &depth, &stencil), pass) << c.what;
         EXPECT_EQ(depth, want_depth | 0xab000000) << c.what << ", fail op " << fail;
         EXPECT_EQ(stencil, want_stencil) << c.what << ", fail op " << fail;
      }
   }
}

// A back-facing sample takes the back state only with double-sided stencil; tests that are off
// pass and write no stencil.
TEST(KorvaSimDepthStencilSample, BackStateAndTestsOff)
{
   ksim_depth_stencil_state s;
   s.stencil_test = true;
   s.stencil_write = true;
   s.front = {hw_compare[ALWAYS], 0, 0, hw_stencil_op[REPLACE], 0xff, 0xff, 0x11};
   s.back = {hw_compare[ALWAYS], 0, 0, hw_stencil_op[INVERT], 0xff, 0xff, 0x22};
   struct row {
      bool double_sided, back, stencil_test;
      uint8_t want;
   } rows[] = {{false, true, true, 0x11}, {true, false, true, 0x11}, {true, true, true, 0xc3}, {true, true, false, 0x3c}};
   for (const row &r : rows) {
      s.double_sided = r.double_sided;
      s.stencil_test = r.stencil_test;
      uint32_t depth = 5;
      uint8_t stencil = 0x3c;
      EXPECT_TRUE(ksim_depth_stencil_sample(s, r.back, 1, &depth, &stencil));
      EXPECT_EQ(stencil, r.want) << r.double_sided << r.back << r.stencil_test;
      EXPECT_EQ(depth, 5u) << "depth writes are off";
   }
}

TEST(KorvaSimDepthStencilSample, FloatDepthsCompareAsFloats)
{
   ksim_depth_stencil_state s;
   s.depth_test = true;
   s.depth_write = true;
   s.depth_float = true;
   s.depth_function = (uint8_t)hw_compare[LESS];
   // -0.5 has the larger bit pattern but is the smaller depth.
   uint32_t depth = bits(0.5f);
   uint8_t stencil = 0;
   EXPECT_TRUE(ksim_depth_stencil_sample(s, false, bits(-0.5f), &depth, &stencil));
   EXPECT_EQ(depth, bits(-0.5f));
   EXPECT_FALSE(ksim_depth_stencil_sample(s, false, bits(0.0f), &depth, &stencil));
   EXPECT_EQ(depth, bits(-0.5f));
}

TEST(KorvaSimDepthStencilSample, DepthsInTheBuffersFormats)
{
   struct row {
      float f;
      uint32_t format, want;
   } rows[] = {{0.5f, 5, 32768}, {1.5f, 5, 65535}, {-1.0f, 3, 0}, {0.25f, 3, 0x400000}, {0.25f, 1, 0x3e800000},
               {-2.0f, 0, 0xc0000000}};
   for (const row &r : rows)
      EXPECT_EQ(ksim_depth_in_format(r.f, r.format), r.want) << r.f << " in format " << r.format;
}

} // namespace
