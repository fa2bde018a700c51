// The output merger's per-sample depth and stencil tests against Vulkan's rules worked out here:
// every compare function on UNORM and float depths and on masked stencil values, every stencil
// operation at the ends of its range, which operation each outcome picks, write masks, front
// and back state, and which values a sample writes; the samples of multisampled buffers, each
// in its own place of the buffer's grid of samples, tested and written one by one, each with a
// sloped plane's depth at its own position.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <utility>
#include <vector>

#include "korva/qsf/qsf_format_codes.h"
#include "korva/sim/eu/eu_surface.h"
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

// Every sample of every pixel of an interleaved surface has a place of its own inside the grid
// of samples (the pixels' extent rounded up to pairs, times a pixel's samples).
TEST(KorvaSimDepthStencilSample, InterleavedSamplesEachTakeTheirOwnPlace)
{
   for (const uint32_t samples : {2u, 4u, 8u, 16u}) {
      uint32_t w, h;
      ksim::eu::interleaved_extent(samples, &w, &h);
      EXPECT_EQ(w * h, samples);
      std::set<std::pair<uint32_t, uint32_t>> seen;
      for (uint32_t y = 0; y < 5; y++)
         for (uint32_t x = 0; x < 7; x++)
            for (uint32_t n = 0; n < samples; n++) {
               uint32_t sx, sy;
               ksim::eu::interleaved_position(samples, x, y, n, &sx, &sy);
               EXPECT_LT(sx, 8 * w) << samples << " samples, pixel " << x << ", " << y << ", sample " << n;
               EXPECT_LT(sy, 6 * h) << samples << " samples, pixel " << x << ", " << y << ", sample " << n;
               EXPECT_TRUE(seen.insert({sx, sy}).second) << samples << " samples, pixel " << x << ", " << y << ", sample " << n;
            }
   }
}

// Memory of `size` bytes from `base`, and the dispatch whose reads and writes reach it.
struct test_memory {
   uint64_t base;
   std::vector<uint8_t> bytes;
   ksim_eu_dispatch d;

   test_memory(uint64_t base, size_t size) : base(base), bytes(size, 0)
   {
      d.user = this;
      d.addr_mask = ~0ull;
      d.read = [](void *user, uint64_t a, uint32_t *out, uint32_t n) {
         auto *m = (test_memory *)user;
         if (a < m->base || a - m->base + 4ull * n > m->bytes.size())
            return false;
         memcpy(out, m->bytes.data() + (a - m->base), 4ull * n);
         return true;
      };
      d.write = [](void *user, uint64_t a, const uint32_t *in, uint32_t n) {
         auto *m = (test_memory *)user;
         if (a < m->base || a - m->base + 4ull * n > m->bytes.size())
            return false;
         memcpy(m->bytes.data() + (a - m->base), in, 4ull * n);
         return true;
      };
   }
   test_memory(const test_memory &) = delete;
};

// A 4-sample interleaved float depth buffer of width x width pixels in linear memory, tested LESS
// and written, with the dispatch whose reads and writes reach that memory.
struct ms_float_depth {
   static constexpr uint64_t base = 0x1000;
   test_memory memory{base, 0x1000};
   std::vector<uint8_t> &mem = memory.bytes;
   ksim_eu_dispatch &d = memory.d;
   ksim_depth_stencil_buffers b;

   explicit ms_float_depth(uint32_t width)
   {
      b.enabled = b.depth = true;
      b.state.depth_test = b.state.depth_write = b.state.depth_float = true;
      b.state.depth_function = (uint8_t)hw_compare[LESS];
      b.depth_format = 1;
      b.d.type = 1;
      b.d.format = QSF_FORMAT_R32_FLOAT;
      b.d.base = base;
      b.d.width = b.d.height = width;
      b.d.pitch = 8 * 4 - 1;
      b.d.tiling = 0;
      b.d.array = true;
      b.d.samples = b.samples = 4;
      b.d.interleaved = true;
   }
   // The bytes of sample n of pixel (x, y).
   uint8_t *at(uint32_t x, uint32_t y, uint32_t n)
   {
      uint64_t offset = 0;
      EXPECT_TRUE(ksim::eu::texel_offset(b.d, 0, x, y, n, &offset));
      EXPECT_LT(offset + 4, mem.size());
      return mem.data() + offset;
   }
   float depth(uint32_t x, uint32_t y, uint32_t n)
   {
      float f;
      memcpy(&f, at(x, y, n), 4);
      return f;
   }
};

// A 4-sample float depth buffer (linear, 4x4 pixels): the named samples of a pixel are tested
// and written each against its own depth; samples not named, and the other pixels, keep theirs.
// A buffer of one sample a pixel tests the pixel once for every named sample.
TEST(KorvaSimDepthStencilSample, EachNamedSampleOfAMultisampledBufferIsTestedAlone)
{
   ms_float_depth buf(3);
   ksim_eu_dispatch &d = buf.d;
   ksim_depth_stencil_buffers &b = buf.b;
   for (uint32_t y = 0; y < 4; y++)
      for (uint32_t x = 0; x < 4; x++)
         for (uint32_t n = 0; n < 4; n++) {
            const float f = 0.1f * (float)(n + 1);
            memcpy(buf.at(x, y, n), &f, 4);
         }
   std::string error;
   uint32_t passed = 0;
   // Samples 0, 1 and 3 of pixel (1, 2) at 0.25: only sample 3 (0.4) passes; sample 2 is not named.
   ASSERT_TRUE(ksim_depth_stencil_pixel(d, b, 1, 2, 0.25f, 0xb, &passed, &error)) << error;
   EXPECT_EQ(passed, 0x8u);
   const float want[4] = {0.1f, 0.2f, 0.3f, 0.25f};
   for (uint32_t n = 0; n < 4; n++) {
      EXPECT_EQ(buf.depth(1, 2, n), want[n]) << "sample " << n;
      EXPECT_EQ(buf.depth(0, 2, n), 0.1f * (float)(n + 1)) << "the pixel beside, sample " << n;
      EXPECT_EQ(buf.depth(1, 1, n), 0.1f * (float)(n + 1)) << "the pixel above, sample " << n;
   }
   ASSERT_TRUE(ksim_depth_stencil_pixel(d, b, 1, 2, 0.25f, 0, &passed, &error)) << error;
   EXPECT_EQ(passed, 0u) << "no sample named";
   // One sample a pixel: the pixel's one depth (sample 0's place) decides for every named sample.
   b.samples = 1;
   b.d.samples = 1;
   b.d.interleaved = false;
   memset(buf.mem.data(), 0, buf.mem.size());
   ASSERT_TRUE(ksim_depth_stencil_pixel(d, b, 2, 1, -1.0f, 0x6, &passed, &error)) << error;
   EXPECT_EQ(passed, 0x6u);
   ASSERT_TRUE(ksim_depth_stencil_pixel(d, b, 2, 1, 0.5f, 0x6, &passed, &error)) << error;
   EXPECT_EQ(passed, 0u);
}

// A sloped plane over a 4-sample float depth buffer (the standard 4-sample positions): each
// sample is tested and written with the plane's depth at its own position, so that a stored
// depth the plane crosses inside a pixel passes some of its samples and not others; without
// depth at the samples every sample takes the depth at the pixel's centre.
TEST(KorvaSimDepthStencilSample, SampleDepthsFollowTheSlopedPlaneAtEachSample)
{
   ms_float_depth buf(4);
   ksim_eu_dispatch &d = buf.d;
   ksim_depth_stencil_buffers &b = buf.b;
   // z = 0.1 + 0.125 x - 0.0625 y over the pixels.
   b.z0 = 0.1f;
   b.dzdx = 0.125f;
   b.dzdy = -0.0625f;
   const uint8_t sx[4] = {6, 14, 2, 10}, sy[4] = {2, 6, 10, 14};
   memcpy(b.sample_x, sx, 4);
   memcpy(b.sample_y, sy, 4);
   auto plane = [&](double x, double y) { return 0.1 + 0.125 * x - 0.0625 * y; };
   auto store = [&](float f) {
      for (uint32_t y = 0; y < 4; y++)
         for (uint32_t x = 0; x < 4; x++)
            for (uint32_t n = 0; n < 4; n++)
               memcpy(buf.at(x, y, n), &f, 4);
   };
   std::string error;
   uint32_t passed = 0;
   const struct {
      bool at_samples;
      float stored;
      uint32_t passing; // of pixel (2, 1)'s samples
   } cases[] = {
      // Samples at x 2.375, 2.875, 2.125, 2.625 (y 1.125 .. 1.875): 0.3266, 0.3734, 0.2641, 0.3109.
      {true, 1.0f, 0xf},
      {true, 0.33f, 0xd},
      {true, 0.30f, 0x4},
      // The centre's 0.3188 for every sample.
      {false, 0.33f, 0xf},
      {false, 0.30f, 0x0},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << (c.at_samples ? "at the samples" : "at the centre") << ", stored " << c.stored);
      b.depth_at_samples = c.at_samples;
      store(c.stored);
      ASSERT_TRUE(ksim_depth_stencil_pixel_plane(d, b, 2, 1, 0xf, &passed, &error)) << error;
      EXPECT_EQ(passed, c.passing);
      for (uint32_t n = 0; n < 4; n++) {
         const double want = c.at_samples ? plane(2 + sx[n] / 16.0, 1 + sy[n] / 16.0) : plane(2.5, 1.5);
         EXPECT_NEAR(ksim_depth_at_sample(b, 2, 1, n), want, 1e-6) << "sample " << n;
         if (c.passing >> n & 1)
            EXPECT_NEAR(buf.depth(2, 1, n), want, 1e-6) << "sample " << n << " written";
         else
            EXPECT_EQ(buf.depth(2, 1, n), c.stored) << "sample " << n << " kept";
         EXPECT_EQ(buf.depth(1, 1, n), c.stored) << "the pixel beside, sample " << n;
      }
   }
   // A sample not named keeps its depth; buffers of one sample a pixel take the centre's depth.
   store(1.0f);
   b.depth_at_samples = true;
   ASSERT_TRUE(ksim_depth_stencil_pixel_plane(d, b, 2, 1, 0x2, &passed, &error)) << error;
   EXPECT_EQ(passed, 0x2u);
   EXPECT_EQ(buf.depth(2, 1, 0), 1.0f);
   EXPECT_NEAR(buf.depth(2, 1, 1), plane(2 + 14 / 16.0, 1 + 6 / 16.0), 1e-6);
   b.samples = b.d.samples = 1;
   b.d.interleaved = false;
   store(1.0f);
   ASSERT_TRUE(ksim_depth_stencil_pixel_plane(d, b, 2, 1, 0x1, &passed, &error)) << error;
   EXPECT_EQ(passed, 0x1u);
   EXPECT_NEAR(buf.depth(2, 1, 0), plane(2.5, 1.5), 1e-6);
}

// 256 KiB of memory from 0x10000 holding scrambled bytes.
struct scrambled_memory : test_memory {
   static constexpr uint64_t base = 0x10000;
   scrambled_memory() : test_memory(base, 0x40000)
   {
      for (size_t i = 0; i < bytes.size(); i++)
         bytes[i] = (uint8_t)(i * 2654435761u >> 13);
   }
};

// Buffers whose pixels' places are resolved once (ksim_depth_stencil_place) test and write what
// buffers found pixel by pixel do: Y-tiled depth and W-tiled stencil, float and 24-bit depths,
// the second layer of an array, pixels past the level, and a tiling korva-sim does not address
// (the same error).
TEST(KorvaSimDepthStencilSample, PlacedBuffersTestAsUnplacedOnes)
{
   const struct {
      uint32_t depth_format, surface_format, depth_tiling, slice;
   } cases[] = {{1, QSF_FORMAT_R32_FLOAT, 3, 0}, {3, QSF_FORMAT_R24_UNORM_X8_TYPELESS, 3, 1}, {1, QSF_FORMAT_R32_FLOAT, 0, 1},
                {1, QSF_FORMAT_R32_FLOAT, 5, 0}};
   for (const auto &c : cases) {
      ksim_depth_stencil_buffers b;
      b.enabled = b.depth = b.stencil = true;
      b.state.depth_test = b.state.depth_write = true;
      b.state.depth_float = c.depth_format == 1;
      b.state.depth_mask = c.depth_format == 1 ? ~0u : 0xffffffu;
      b.state.depth_function = (uint8_t)hw_compare[LESS];
      b.state.stencil_test = b.state.stencil_write = true;
      b.state.front.function = (uint8_t)hw_compare[GREATER];
      b.state.front.reference = 0x80;
      b.state.front.pass = 5;
      b.state.front.fail = 7;
      b.state.front.depth_fail = 2;
      b.depth_format = c.depth_format;
      b.d.type = b.st.type = 1;
      b.d.format = c.surface_format;
      b.d.base = scrambled_memory::base;
      b.d.width = b.d.height = 47;
      b.d.pitch = 256 - 1;
      b.d.tiling = c.depth_tiling;
      b.d.array = b.st.array = true;
      b.d.depth = b.st.depth = 1;
      b.d.array_pitch_rows = b.st.array_pitch_rows = 64;
      b.st.format = QSF_FORMAT_R8_UINT;
      b.st.base = scrambled_memory::base + 0x20000;
      b.st.width = b.st.height = 47;
      b.st.pitch = 128 - 1;
      b.st.tiling = 1;
      b.depth_slice = b.stencil_slice = c.slice;
      b.z0 = 0.2f;
      b.dzdx = 0.013f;
      b.dzdy = -0.004f;
      ksim_depth_stencil_buffers placed = b;
      ksim_depth_stencil_place(&placed);
      ASSERT_TRUE(placed.placed);
      scrambled_memory ours, theirs;
      for (int32_t y = -1; y < 50; y++)
         for (int32_t x = -1; x < 50; x++) {
            uint32_t p_ours = 0, p_theirs = 0;
            std::string e_ours, e_theirs;
            const bool ok_ours = ksim_depth_stencil_pixel_plane(ours.d, placed, x, y, 1, &p_ours, &e_ours);
            const bool ok_theirs = ksim_depth_stencil_pixel_plane(theirs.d, b, x, y, 1, &p_theirs, &e_theirs);
            ASSERT_EQ(ok_ours, ok_theirs) << x << ", " << y;
            ASSERT_EQ(e_ours, e_theirs);
            ASSERT_EQ(p_ours, p_theirs) << x << ", " << y;
         }
      EXPECT_TRUE(ours.bytes == theirs.bytes) << "depth format " << c.depth_format << ", tiling " << c.depth_tiling;
   }
}

} // namespace
