// The output merger beyond depth, stencil and plain blending, on every generation: the sixteen
// logic operations (on integer and UNORM targets, not on float ones), blending into sRGB and
// packed UNORM targets, alpha-to-coverage, alpha-to-one and the sample mask on a 4-sample
// target, and the count of passing samples that PIPE_CONTROL's depth-count write stores. The
// host works out each texel by Vulkan's rules from the byte pattern the target starts as.
#include "raster_fixture.h"

#include <math.h>

#include <algorithm>
#include <array>

#include "korva/sim/gfx/logic_op.h"

using namespace raster_test;

namespace {

// Vulkan's logic operations and the hardware's code of each.
struct logic_row {
   const char *name;
   uint8_t code;
   uint32_t (*op)(uint32_t s, uint32_t d);
};
const logic_row kLogicOps[] = {
   {"clear", 0, [](uint32_t, uint32_t) { return 0u; }},
   {"nor", 1, [](uint32_t s, uint32_t d) { return ~(s | d); }},
   {"and inverted", 2, [](uint32_t s, uint32_t d) { return ~s & d; }},
   {"copy inverted", 3, [](uint32_t s, uint32_t) { return ~s; }},
   {"and reverse", 4, [](uint32_t s, uint32_t d) { return s & ~d; }},
   {"invert", 5, [](uint32_t, uint32_t d) { return ~d; }},
   {"xor", 6, [](uint32_t s, uint32_t d) { return s ^ d; }},
   {"nand", 7, [](uint32_t s, uint32_t d) { return ~(s & d); }},
   {"and", 8, [](uint32_t s, uint32_t d) { return s & d; }},
   {"equivalent", 9, [](uint32_t s, uint32_t d) { return ~(s ^ d); }},
   {"no op", 10, [](uint32_t, uint32_t d) { return d; }},
   {"or inverted", 11, [](uint32_t s, uint32_t d) { return ~s | d; }},
   {"copy", 12, [](uint32_t s, uint32_t) { return s; }},
   {"or reverse", 13, [](uint32_t s, uint32_t d) { return s | ~d; }},
   {"or", 14, [](uint32_t s, uint32_t d) { return s | d; }},
   {"set", 15, [](uint32_t, uint32_t) { return ~0u; }},
};

TEST(KorvaSimLogicOp, EveryOperationAsVulkanDefinesIt)
{
   const uint32_t words[][2] = {{0, 0}, {~0u, 0}, {0xf0f0a5a5u, 0x0ff05a3cu}, {0x12345678u, 0x9abcdef0u}};
   for (const logic_row &row : kLogicOps)
      for (const auto &w : words)
         EXPECT_EQ(ksim_logic_op(row.code, w[0], w[1]), row.op(w[0], w[1])) << row.name << " of " << w[0] << ", " << w[1];
}

// The output-merger state a draw sets beyond the fixture's: its blend entry (written over the
// fixture's), generation 8's BLEND_STATE dword, the rasterisation's samples and the sample mask.
struct om_setup {
   bool logic_op = false;
   uint8_t logic_function = 12;
   bool blend = false;
   uint8_t src = 1, dst = 17, function = 0;
   bool alpha_to_coverage = false, alpha_to_one = false;
   uint32_t samples_log2 = 0, sample_mask = 0xffff;
};

template <int V, typename MS, typename SM>
void emit_om(gpu &mem, std::vector<uint32_t> &b, const om_setup &o, void (*ms_pack)(const korva_pack_ctx *, uint32_t *, const MS *),
             uint32_t ms_n, void (*sm_pack)(const korva_pack_ctx *, uint32_t *, const SM *), uint32_t sm_n)
{
   using G = gen<V>;
   typename G::BLEND_ENTRY be;
   be.color_buffer_blend_enable = o.blend;
   be.source_blend_factor = be.source_alpha_blend_factor = o.src;
   be.destination_blend_factor = be.destination_alpha_blend_factor = o.dst;
   be.color_blend_function = be.alpha_blend_function = o.function;
   be.logic_op_enable = o.logic_op;
   be.logic_op_function = o.logic_function;
   if constexpr (V >= 80) {
      gfx8_BLEND_STATE bs;
      bs.alpha_to_coverage_enable = o.alpha_to_coverage;
      bs.alpha_to_one_enable = o.alpha_to_one;
      gfx8_BLEND_STATE_pack(nullptr, (uint32_t *)mem.bytes(DYNAMIC + BLEND), &bs);
   } else {
      be.alpha_to_coverage_enable = o.alpha_to_coverage;
      be.alpha_to_one_enable = o.alpha_to_one;
   }
   G::BLEND_ENTRY_pack(nullptr, (uint32_t *)mem.bytes(DYNAMIC + BLEND + (V >= 80 ? 4 : 0)), &be);
   MS ms;
   ms.number_of_multisamples = o.samples_log2;
   emit(b, ms, ms_pack, ms_n);
   SM sm;
   sm.sample_mask = o.sample_mask & ((1u << (1u << o.samples_log2)) - 1);
   emit(b, sm, sm_pack, sm_n);
}

void om_extra(int v, const om_setup &o, draw_setup *s)
{
   s->extra = [v, o](gpu &mem, std::vector<uint32_t> &b) {
      if (v == 80)
         emit_om<80>(mem, b, o, gfx8_3DSTATE_MULTISAMPLE_pack, gfx8_3DSTATE_MULTISAMPLE_length, gfx8_3DSTATE_SAMPLE_MASK_pack,
                     gfx8_3DSTATE_SAMPLE_MASK_length);
      else if (v == 75)
         emit_om<75>(mem, b, o, gfx75_3DSTATE_MULTISAMPLE_pack, gfx75_3DSTATE_MULTISAMPLE_length,
                     gfx75_3DSTATE_SAMPLE_MASK_pack, gfx75_3DSTATE_SAMPLE_MASK_length);
      else
         emit_om<70>(mem, b, o, gfx7_3DSTATE_MULTISAMPLE_pack, gfx7_3DSTATE_MULTISAMPLE_length, gfx7_3DSTATE_SAMPLE_MASK_pack,
                     gfx7_3DSTATE_SAMPLE_MASK_length);
   };
}

// A pixel shader writing one colour (as dwords) to every pixel.
shader_fn colour_shader(const uint32_t c[4])
{
   const std::array<uint32_t, 4> v = {c[0], c[1], c[2], c[3]};
   return [v](eu_bench &b, uint32_t simd) {
      for (unsigned k = 0; k < 4; k++)
         pav_eu_emit_mov(&b.p, ud_reg(20 + k * simd / 8, simd), pav_imm_ud(v[k]));
      rt_write(b, simd, 20);
   };
}

uint32_t bits_of(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

bool covered(uint32_t x, uint32_t y)
{
   return x >= 3 && x < 60 && y >= 1 && y < 38; // the fixture's rectangle
}

constexpr uint64_t PIXELS = 57 * 37;

// The run on a generation, into a target of the format.
void prepare(raster_run &r, int verx10, uint32_t format, uint32_t bytes)
{
   r.verx10 = verx10;
   r.t.format = format;
   r.t.bytes_per_texel = bytes;
}

class KorvaSimOutputMerger : public testing::TestWithParam<int> {};

// Each logic operation on a UNORM and a UINT target combines the shader's encoded colour with
// the pattern bit by bit; on a float target the colour is written as it comes. Blending, enabled
// beside the logic operation, plays no part.
TEST_P(KorvaSimOutputMerger, LogicOpsCombineIntegerAndUnormTexels)
{
   const struct {
      uint32_t format, bytes;
      uint32_t colour[4];  // what the shader writes
      uint32_t encoded[4]; // the texel's words the colour encodes to
   } targets[] = {
      {QSF_FORMAT_R8G8B8A8_UNORM, 4, {bits_of(0.2f), bits_of(0.6f), bits_of(1.0f), 0}, {0x00ff9933u}},
      {QSF_FORMAT_R32G32B32A32_UINT, 16, {0x12345678u, 0xffff0000u, 7, 0x80000001u}, {0x12345678u, 0xffff0000u, 7, 0x80000001u}},
      {QSF_FORMAT_R32G32B32A32_FLOAT, 16, {bits_of(0.5f), bits_of(-2.0f), bits_of(3.0f), bits_of(1.0f)}, {}},
   };
   for (const auto &tg : targets) {
      for (const logic_row &row : kLogicOps) {
         raster_run r;
         prepare(r, GetParam(), tg.format, tg.bytes);
         draw_setup s;
         om_setup o;
         o.logic_op = true;
         o.logic_function = row.code;
         o.blend = true;
         o.dst = 1; // add one times the destination, were it blending
         om_extra(r.verx10, o, &s);
         run_draw(r, s, colour_shader(tg.colour));
         ASSERT_TRUE(r.ok) << row.name << ": " << r.w.error;
         const bool is_float = tg.format == QSF_FORMAT_R32G32B32A32_FLOAT;
         for (uint32_t y = 0; y < r.t.height; y++) {
            for (uint32_t x = 0; x < r.t.width; x++) {
               const uint64_t at = r.t.offset(x, y);
               for (uint32_t w = 0; w < tg.bytes / 4; w++) {
                  uint32_t d = 0, got;
                  for (uint32_t i = 0; i < 4; i++)
                     d |= (uint32_t)raster_run::pattern(at + 4 * w + i) << (8 * i);
                  memcpy(&got, r.rt() + at + 4 * w, 4);
                  const uint32_t want = !covered(x, y) ? d : is_float ? tg.colour[w] : row.op(tg.encoded[w], d);
                  ASSERT_EQ(got, want) << row.name << " on format " << tg.format << ", pixel " << x << ", " << y
                                       << ", word " << w;
               }
            }
         }
      }
   }
}

float srgb_to_linear(float c)
{
   return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float l)
{
   return l <= 0.0031308f ? l * 12.92f : 1.055f * powf(l, 1 / 2.4f) - 0.055f;
}

// Source alpha, one minus source alpha, add: the shader's colour over each pixel's.
om_setup over()
{
   om_setup o;
   o.blend = true;
   o.src = 3;
   o.dst = 19;
   return o;
}

const float kOver[4] = {0.5f, 0.25f, 1.0f, 0.75f};
const uint32_t kOverBits[4] = {0x3f000000u, 0x3e800000u, 0x3f800000u, 0x3f400000u}; // the same as dwords

// An sRGB target blends in linear: its colour channels are decoded, blended and encoded again
// (within one step of the 8-bit encoding); alpha is linear throughout.
TEST_P(KorvaSimOutputMerger, SrgbTargetsBlendInLinear)
{
   raster_run r;
   prepare(r, GetParam(), QSF_FORMAT_R8G8B8A8_UNORM_SRGB, 4);
   draw_setup s;
   om_extra(r.verx10, over(), &s);
   run_draw(r, s, colour_shader(kOverBits));
   ASSERT_TRUE(r.ok) << r.w.error;
   for (uint32_t y = 0; y < r.t.height; y++) {
      for (uint32_t x = 0; x < r.t.width; x++) {
         const uint64_t at = r.t.offset(x, y);
         for (uint32_t k = 0; k < 4; k++) {
            const float d = raster_run::pattern(at + k) / 255.0f;
            float want = d;
            if (covered(x, y))
               want = k == 3 ? kOver[k] * kOver[3] + d * (1 - kOver[3])
                             : linear_to_srgb(kOver[k] * kOver[3] + srgb_to_linear(d) * (1 - kOver[3]));
            ASSERT_NEAR(r.rt()[at + k], want * 255.0f, 1.0) << "pixel " << x << ", " << y << ", channel " << k;
         }
      }
   }
}

// Packed UNORM targets blend channel by channel at their own precision: the host reads each
// channel's bits from the pattern, blends and compares within one unit of the channel.
TEST_P(KorvaSimOutputMerger, PackedTargetsBlendEachChannel)
{
   struct channel {
      uint32_t start, bits;
   };
   const struct {
      const char *name;
      uint32_t format, bytes;
      channel rgba[4]; // bits 0: the channel is missing (alpha reads 1)
   } formats[] = {
      {"B5G6R5", QSF_FORMAT_B5G6R5_UNORM, 2, {{11, 5}, {5, 6}, {0, 5}, {0, 0}}},
      {"B5G5R5A1", QSF_FORMAT_B5G5R5A1_UNORM, 2, {{10, 5}, {5, 5}, {0, 5}, {15, 1}}},
      {"B4G4R4A4", QSF_FORMAT_B4G4R4A4_UNORM, 2, {{8, 4}, {4, 4}, {0, 4}, {12, 4}}},
      {"R10G10B10A2", QSF_FORMAT_R10G10B10A2_UNORM, 4, {{0, 10}, {10, 10}, {20, 10}, {30, 2}}},
   };
   for (const auto &f : formats) {
      raster_run r;
      prepare(r, GetParam(), f.format, f.bytes);
      draw_setup s;
      om_extra(r.verx10, over(), &s);
      run_draw(r, s, colour_shader(kOverBits));
      ASSERT_TRUE(r.ok) << f.name << ": " << r.w.error;
      for (uint32_t y = 0; y < r.t.height; y++) {
         for (uint32_t x = 0; x < r.t.width; x++) {
            const uint64_t at = r.t.offset(x, y);
            uint32_t old = 0, got = 0;
            for (uint32_t i = 0; i < f.bytes; i++)
               old |= (uint32_t)raster_run::pattern(at + i) << (8 * i);
            memcpy(&got, r.rt() + at, f.bytes);
            for (uint32_t k = 0; k < 4; k++) {
               const channel c = f.rgba[k];
               if (!c.bits)
                  continue;
               const uint32_t max = (1u << c.bits) - 1;
               const float d = (float)(old >> c.start & max) / (float)max;
               const float want = covered(x, y) ? kOver[k] * kOver[3] + d * (1 - kOver[3]) : d;
               ASSERT_NEAR((float)(got >> c.start & max), want * (float)max, 1.0f)
                  << f.name << ", pixel " << x << ", " << y << ", channel " << k;
            }
         }
      }
   }
}

// On a 4-sample target a pixel's samples are those of the sample mask that alpha-to-coverage
// keeps (the first round(4 alpha) samples); alpha-to-one stores alpha 1.0 in them. The samples
// kept are what the draw counts as passing.
TEST_P(KorvaSimOutputMerger, AlphaToCoverageAndSampleMaskOnFourSamples)
{
   const struct {
      float alpha;
      uint32_t sample_mask;
      bool coverage, one;
      uint32_t samples; // the samples each covered pixel takes
   } cases[] = {
      {0.4f, 0xf, false, false, 0xf}, {0.0f, 0xf, true, false, 0x0}, {0.2f, 0xf, true, false, 0x1},
      {0.5f, 0xf, true, true, 0x3},   {0.8f, 0xd, true, false, 0x5}, {1.0f, 0xf, true, true, 0xf},
      {0.6f, 0xa, false, true, 0xa},
   };
   for (const auto &c : cases) {
      raster_run r;
      prepare(r, GetParam(), QSF_FORMAT_R8G8B8A8_UNORM, 4);
      r.t.samples_log2 = 2;
      r.t.height = 44; // the samples' layers a whole number of alignment rows apart
      draw_setup s;
      om_setup o;
      o.samples_log2 = 2;
      o.sample_mask = c.sample_mask;
      o.alpha_to_coverage = c.coverage;
      o.alpha_to_one = c.one;
      om_extra(r.verx10, o, &s);
      const uint32_t colour[4] = {bits_of(1.0f), 0, bits_of(0.2f), bits_of(c.alpha)};
      run_draw(r, s, colour_shader(colour));
      const std::string what = "alpha " + std::to_string(c.alpha) + ", mask " + std::to_string(c.sample_mask) +
                               (c.coverage ? ", alpha-to-coverage" : "") + (c.one ? ", alpha-to-one" : "");
      ASSERT_TRUE(r.ok) << what << ": " << r.w.error;
      const uint8_t alpha = (uint8_t)lrintf((c.one ? 1.0f : c.alpha) * 255.0f);
      const uint8_t written[4] = {255, 0, 51, alpha};
      for (uint32_t n = 0; n < 4; n++)
         for (uint32_t y = 0; y < r.t.height; y++)
            for (uint32_t x = 0; x < r.t.width; x++) {
               const uint64_t at = r.t.offset(x, y, n);
               const bool takes = covered(x, y) && (c.samples >> n & 1);
               for (uint32_t k = 0; k < 4; k++)
                  ASSERT_EQ(r.rt()[at + k], takes ? written[k] : raster_run::pattern(at + k))
                     << what << ", sample " << n << ", pixel " << x << ", " << y << ", channel " << k;
            }
      ASSERT_EQ(r.m.draws.size(), 1u);
      EXPECT_EQ(r.m.draws[0].samples_passed, PIXELS * (uint64_t)__builtin_popcount(c.samples)) << what;
   }
}

// The shader's oMask (here each pixel's X, so that neighbouring pixels keep other samples)
// meets the sample mask: a pixel takes the samples both keep, and counts them.
TEST_P(KorvaSimOutputMerger, OmaskSelectsEachPixelsSamples)
{
   raster_run r;
   prepare(r, GetParam(), QSF_FORMAT_R32G32B32A32_UINT, 16);
   r.t.samples_log2 = 2;
   r.t.height = 44;
   draw_setup s;
   s.omask = true;
   om_setup o;
   o.samples_log2 = 2;
   o.sample_mask = 0xb;
   om_extra(r.verx10, o, &s);
   run_draw(r, s, [](eu_bench &b, uint32_t simd) {
      pixel_xy(b, simd, 20, 21); // X as words into register 20, which the write sends as its oMask
      for (unsigned k = 0; k < 4; k++)
         pav_eu_emit_mov(&b.p, ud_reg(22 + k * simd / 8, simd), pav_imm_ud(k + 1));
      pav_eu_emit_mov(&b.p, uw_reg(21, simd), uw_reg(20, simd));
      pav_eu_emit_fb_write(&b.p, pav_retype(pav_vec8_grf(21, 0), PAV_TYPE_UD), pav_null_reg(), simd == 16 ? 0 : 4, 0,
                           1 + 4 * simd / 8, 0, true, true, false);
   });
   ASSERT_TRUE(r.ok) << r.w.error;
   uint64_t samples = 0;
   for (uint32_t n = 0; n < 4; n++)
      for (uint32_t y = 0; y < r.t.height; y++)
         for (uint32_t x = 0; x < r.t.width; x++) {
            const uint64_t at = r.t.offset(x, y, n);
            const bool takes = covered(x, y) && (x & 0xb) >> n & 1;
            samples += takes;
            for (uint32_t i = 0; i < 16; i++)
               ASSERT_EQ(r.rt()[at + i], takes ? (i % 4 ? 0 : i / 4 + 1) : raster_run::pattern(at + i))
                  << "sample " << n << ", pixel " << x << ", " << y << ", byte " << i;
         }
   EXPECT_EQ(r.m.draws[0].samples_passed, samples);
}

// Dual-source blending through the SIMD8 dual-source write: the second colour is the factor
// (source colour times the second colour, plus the destination times one minus the second
// alpha), clamped to the UNORM range.
TEST_P(KorvaSimOutputMerger, DualSourceWritesBlendWithTheSecondColour)
{
   raster_run r;
   prepare(r, GetParam(), QSF_FORMAT_R8G8B8A8_UNORM, 4);
   draw_setup s;
   s.simd = 8;
   om_setup o;
   o.blend = true;
   o.src = 9;  // second source colour
   o.dst = 26; // one minus second source alpha
   om_extra(r.verx10, o, &s);
   const float src[4] = {0.5f, 1.0f, 0.25f, 1.0f}, src1[4] = {0.5f, 0.75f, 1.0f, 0.25f};
   run_draw(r, s, [&](eu_bench &b, uint32_t simd) {
      for (unsigned k = 0; k < 4; k++) {
         pav_eu_emit_mov(&b.p, ud_reg(20 + k, simd), pav_imm_ud(bits_of(src[k])));
         pav_eu_emit_mov(&b.p, ud_reg(24 + k, simd), pav_imm_ud(bits_of(src1[k])));
      }
      pav_eu_emit_fb_write(&b.p, pav_retype(pav_vec8_grf(20, 0), PAV_TYPE_UD), pav_null_reg(), 2, 0, 8, 0, true, true,
                           false);
   });
   ASSERT_TRUE(r.ok) << r.w.error;
   for (uint32_t y = 0; y < r.t.height; y++)
      for (uint32_t x = 0; x < r.t.width; x++) {
         const uint64_t at = r.t.offset(x, y);
         for (uint32_t k = 0; k < 4; k++) {
            const float d = raster_run::pattern(at + k) / 255.0f;
            const float want = covered(x, y) ? std::min(1.0f, src[k] * src1[k] + d * (1 - src1[3])) : d;
            ASSERT_NEAR(r.rt()[at + k], want * 255.0f, 1.0) << "pixel " << x << ", " << y << ", channel " << k;
         }
      }
}

// A batch of one PIPE_CONTROL storing the depth count at `slot`.
template <typename PC, typename END>
void depth_count_batch(std::vector<uint32_t> &b, uint64_t slot, void (*pc_pack)(const korva_pack_ctx *, uint32_t *, const PC *),
                       uint32_t pc_n, void (*end_pack)(const korva_pack_ctx *, uint32_t *, const END *))
{
   PC pc;
   pc.depth_stall_enable = true;
   pc.post_sync_operation = 2; // Write PS Depth Count
   pc.address = {nullptr, slot};
   emit(b, pc, pc_pack, pc_n);
   emit(b, END{}, end_pack, 1);
}

// PS_DEPTH_COUNT advances by the draw's passing samples only with 3DSTATE_WM's Statistics
// Enable, and PIPE_CONTROL's Write PS Depth Count stores it as a quadword.
TEST_P(KorvaSimOutputMerger, DepthCountWrittenByPipeControl)
{
   constexpr uint32_t PS_DEPTH_COUNT = 0x2350;
   constexpr uint64_t SLOT = DYNAMIC + 0xa00;
   for (const bool statistics : {true, false}) {
      raster_run r;
      r.verx10 = GetParam();
      draw_setup s;
      s.statistics = statistics;
      const uint32_t colour[4] = {1, 2, 3, 4};
      run_draw(r, s, colour_shader(colour));
      ASSERT_TRUE(r.ok) << r.w.error;
      const uint64_t want = statistics ? PIXELS : 0;
      EXPECT_EQ((uint64_t)r.m.regs[PS_DEPTH_COUNT] | (uint64_t)r.m.regs[PS_DEPTH_COUNT + 4] << 32, want);

      // A second batch on the same machine stores the count.
      std::vector<uint32_t> b;
      if (r.verx10 == 80)
         depth_count_batch<gfx8_PIPE_CONTROL, gfx8_MI_BATCH_BUFFER_END>(b, SLOT, gfx8_PIPE_CONTROL_pack,
                                                                       gfx8_PIPE_CONTROL_length, gfx8_MI_BATCH_BUFFER_END_pack);
      else
         depth_count_batch<gfx7_PIPE_CONTROL, gfx7_MI_BATCH_BUFFER_END>(b, SLOT, gfx7_PIPE_CONTROL_pack,
                                                                       gfx7_PIPE_CONTROL_length, gfx7_MI_BATCH_BUFFER_END_pack);
      memset(r.mem.bytes(SLOT), 0xee, 8);
      r.mem.buffers[BATCH] = b;
      ASSERT_TRUE(korva_sim_cs_run_batch(r.verx10, 0, gpu::read, gpu::write, &r.mem, &r.m, BATCH, &r.w)) << r.w.error;
      uint64_t stored;
      memcpy(&stored, r.mem.bytes(SLOT), 8);
      EXPECT_EQ(stored, want) << (statistics ? "with" : "without") << " statistics";
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, KorvaSimOutputMerger, testing::ValuesIn(eu_generations),
                         [](const testing::TestParamInfo<int> &i) { return "gfx" + std::to_string(i.param); });

} // namespace
