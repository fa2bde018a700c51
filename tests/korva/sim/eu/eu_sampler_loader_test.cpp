// Compute shaders sampling a mipmapped 2D texture through the real loader on korva-sim's
// sampler, each sampled value compared with the host's evaluation of Vulkan's filtering: the
// LOD given, the sampler's bias and LOD clamps, the minification, magnification and mipmap
// filters, every address mode and the border colours (standard and custom, float and integer).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sample_lod_comp.spv.h"
#include "sample_lod_sint_comp.spv.h"
#include "sample_lod_uint_comp.spv.h"
#include "sampler_probe_device.h"

namespace {

constexpr uint32_t SIZE = 8, LEVELS = 4;

// The pattern byte of channel k of texel (x, y) at a level: neighbours differ by far more than
// the filtering's precision, and so do the levels.
uint8_t pattern(uint32_t level, uint32_t x, uint32_t y, uint32_t k)
{
   return (uint8_t)((x * 37 + y * 59 + level * 83 + k * 101) % 200 + 28);
}

// A sampler of the table: its filters, address modes, border colour and LOD parameters.
struct sampler_case {
   const char *name;
   VkFilter mag, min;
   VkSamplerMipmapMode mip;
   VkSamplerAddressMode u, v;
   VkBorderColor border;
   float bias, min_lod, max_lod;
};

// The texel index an address mode makes of i at a level of `size` texels; -1 for the border.
int64_t address(VkSamplerAddressMode mode, int64_t i, int64_t size)
{
   switch (mode) {
   case VK_SAMPLER_ADDRESS_MODE_REPEAT: return ((i % size) + size) % size;
   case VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT: {
      const int64_t t = ((i % (2 * size)) + 2 * size) % (2 * size);
      return t < size ? t : 2 * size - 1 - t;
   }
   case VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE: {
      const int64_t t = i < 0 ? -1 - i : i;
      return t < size ? t : size - 1;
   }
   case VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER: return i < 0 || i >= size ? -1 : i;
   default: return i < 0 ? 0 : i >= size ? size - 1 : i;
   }
}

// The host's model of the texture and of Vulkan's filtering formulas.
struct host_texture {
   float border[4];
   double scale; // of the pattern bytes: 1/255 for normalised formats, 1 for integer ones
   const sampler_case &c;
   bool signed_bytes = false; // the pattern bytes read as signed (8-bit signed integer formats)

   // Texel (i, j) of a level through the address modes, channels normalised.
   void texel(uint32_t level, int64_t i, int64_t j, double out[4]) const
   {
      const int64_t size = SIZE >> level;
      const int64_t x = address(c.u, i, size), y = address(c.v, j, size);
      for (uint32_t k = 0; k < 4; k++) {
         const uint8_t b = pattern(level, (uint32_t)x, (uint32_t)y, k);
         out[k] = x < 0 || y < 0 ? border[k] : (signed_bytes ? (int8_t)b : b) * scale;
      }
   }

   void filter(uint32_t level, VkFilter f, float s, float t, double out[4]) const
   {
      const double size = SIZE >> level;
      const double u = s * size, v = t * size;
      if (f == VK_FILTER_NEAREST)
         return texel(level, (int64_t)std::floor(u), (int64_t)std::floor(v), out);
      const double i = std::floor(u - 0.5), j = std::floor(v - 0.5);
      const double a = u - 0.5 - i, b = v - 0.5 - j;
      double t00[4], t10[4], t01[4], t11[4];
      texel(level, (int64_t)i, (int64_t)j, t00);
      texel(level, (int64_t)i + 1, (int64_t)j, t10);
      texel(level, (int64_t)i, (int64_t)j + 1, t01);
      texel(level, (int64_t)i + 1, (int64_t)j + 1, t11);
      for (uint32_t k = 0; k < 4; k++)
         out[k] = (1 - a) * (1 - b) * t00[k] + a * (1 - b) * t10[k] + (1 - a) * b * t01[k] + a * b * t11[k];
   }

   // textureLod at (s, t) and `lod`.
   void sample(float s, float t, float lod, double out[4]) const
   {
      float l = lod + c.bias;
      l = l < c.min_lod ? c.min_lod : l > c.max_lod ? c.max_lod : l;
      const VkFilter f = l > 0 ? c.min : c.mag;
      const float q = LEVELS - 1;
      const float d = l < 0 ? 0 : l > q ? q : l;
      if (c.mip == VK_SAMPLER_MIPMAP_MODE_NEAREST)
         return filter((uint32_t)std::floor(d + 0.5f), f, s, t, out);
      const uint32_t hi = (uint32_t)std::floor(d), lo = hi + 1 < LEVELS ? hi + 1 : hi;
      const double delta = d - hi;
      double a[4], b[4];
      filter(hi, f, s, t, a);
      filter(lo, f, s, t, b);
      for (uint32_t k = 0; k < 4; k++)
         out[k] = (1 - delta) * a[k] + delta * b[k];
   }
};

// The border colour's float channels.
void border_value(VkBorderColor b, const float custom[4], float out[4])
{
   const float opaque = b == VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK || b == VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE ? 1 : 0;
   const float white = b == VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE ? 1 : 0;
   const float standard[4] = {white, white, white, opaque};
   memcpy(out, b == VK_BORDER_COLOR_FLOAT_CUSTOM_EXT ? custom : standard, 16);
}

// Probe coordinates from -1 to 2 and LODs from below 0 to past the last level, none on a texel
// edge of any level or half-way between levels, where nearest filters may round either way.
std::vector<float> probes()
{
   static const float lods[] = {-1.0f, 0.0f, 0.3f, 0.7f, 1.2f, 1.7f, 2.2f, 2.8f, 3.4f, 9.0f};
   std::vector<float> out;
   for (float lod : lods)
      for (uint32_t k = 0; k < 31; k++) {
         const float s = -1.0f + 0.1f * (float)k + 0.031f;
         const float t = 2.0f - 0.09f * (float)k - 0.017f;
         const float in[4] = {s, t, lod, 0}, result[4] = {-1, -1, -1, -1};
         out.insert(out.end(), in, in + 4);
         out.insert(out.end(), result, result + 4);
      }
   return out;
}

class SamplerOnTheEus : public sampler_probe_device {
 protected:
   VkPhysicalDeviceCustomBorderColorFeaturesEXT custom = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
   VkPhysicalDeviceVulkan12Features v12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};

   std::vector<const char *> device_extensions() override { return {"VK_EXT_custom_border_color"}; }
   const void *device_features() override
   {
      custom.customBorderColors = VK_TRUE;
      v12.pNext = &custom;
      v12.samplerMirrorClampToEdge = VK_TRUE;
      return &v12;
   }

   using sampler_probe_device::sampler;
   VkSampler sampler(const sampler_case &c, const float custom_color[4], VkFormat custom_format)
   {
      VkSamplerCustomBorderColorCreateInfoEXT cb = {VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
      memcpy(cb.customBorderColor.float32, custom_color, 16);
      cb.format = custom_format;
      VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      const bool is_custom = c.border == VK_BORDER_COLOR_FLOAT_CUSTOM_EXT || c.border == VK_BORDER_COLOR_INT_CUSTOM_EXT;
      si.pNext = is_custom ? &cb : nullptr;
      si.magFilter = c.mag;
      si.minFilter = c.min;
      si.mipmapMode = c.mip;
      si.addressModeU = c.u;
      si.addressModeV = c.v;
      si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
      si.mipLodBias = c.bias;
      si.maxAnisotropy = 1;
      si.minLod = c.min_lod;
      si.maxLod = c.max_lod;
      si.borderColor = c.border;
      return sampler(si);
   }

   // An 8x8 texture of four levels holding the pattern (or, for an integer format, the pattern
   // bytes as integers of `channel_bytes` each), and its view of every level.
   VkImageView texture(VkFormat format, uint32_t channel_bytes = 1)
   {
      return sampler_probe_device::texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, format, SIZE, 1, LEVELS, 1,
                                           4 * channel_bytes,
                                           [&](uint32_t l, uint32_t x, uint32_t y, uint32_t, uint8_t *out) {
                                              memset(out, 0, 4 * channel_bytes);
                                              for (uint32_t k = 0; k < 4; k++)
                                                 out[k * channel_bytes] = pattern(l, x, y, k);
                                           });
   }

   // Runs the kernel over the probes (two vec4 each: coordinates and LOD in, the value out)
   // with the view and sampler at binding 0; the probes' words as the shader left them.
   std::vector<uint32_t> run_probes(VkPipeline p, VkImageView view, VkSampler s, const std::vector<float> &in)
   {
      std::vector<uint32_t> words(in.size());
      memcpy(words.data(), in.data(), in.size() * 4);
      return sampler_probe_device::run_probes(p, {bound(view, s)}, words, 2);
   }

   // Every probe's value against the host's evaluation (channels read as floats, or as
   // signed integers), each channel within `tolerance`; names the first probes that differ.
   static ::testing::AssertionResult matches(const host_texture &want, const std::vector<float> &in,
                                             const std::vector<uint32_t> &out, bool integer, double tolerance)
   {
      uint32_t bad = 0;
      std::string first;
      for (size_t p = 0; p < in.size(); p += 8) {
         double w[4], got[4];
         want.sample(in[p], in[p + 1], in[p + 2], w);
         bool same = true;
         for (uint32_t k = 0; k < 4; k++) {
            float f;
            memcpy(&f, &out[p + 4 + k], 4);
            got[k] = integer ? (double)(int32_t)out[p + 4 + k] : (double)f;
            same &= std::fabs(got[k] - w[k]) <= tolerance;
         }
         if (same || bad++ >= 4)
            continue;
         char b[200];
         snprintf(b, sizeof(b), "\n  (%g, %g) LOD %g: got %g %g %g %g, want %g %g %g %g", in[p], in[p + 1], in[p + 2],
                  got[0], got[1], got[2], got[3], w[0], w[1], w[2], w[3]);
         first += b;
      }
      if (!bad)
         return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << bad << " of " << in.size() / 8 << " probes differ:" << first;
   }
};

constexpr VkFilter N = VK_FILTER_NEAREST, L = VK_FILTER_LINEAR;
constexpr VkSamplerMipmapMode MN = VK_SAMPLER_MIPMAP_MODE_NEAREST, ML = VK_SAMPLER_MIPMAP_MODE_LINEAR;
constexpr VkSamplerAddressMode REPEAT = VK_SAMPLER_ADDRESS_MODE_REPEAT,
                               MIRROR = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
                               EDGE = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                               BORDER = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
                               MIRROR_ONCE = VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
constexpr VkBorderColor BLACK0 = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, BLACK = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK,
                        WHITE = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE, CUSTOM = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;

// The LODs of the probes run from -1 to 9; biases and clamps are multiples of 1/256, which the
// sampler state holds exactly, and keep the final LODs off the half-way points.
const sampler_case cases[] = {
   {"nearest everywhere", N, N, MN, REPEAT, REPEAT, BLACK0, 0, 0, 1000},
   {"linear everywhere", L, L, ML, REPEAT, REPEAT, BLACK0, 0, 0, 1000},
   {"linear in a level, nearest level", L, L, MN, MIRROR, MIRROR, BLACK0, 0, 0, 1000},
   {"nearest in a level, levels blended", N, N, ML, MIRROR, EDGE, BLACK0, 0, 0, 1000},
   {"magnified nearest, minified linear", N, L, ML, EDGE, EDGE, BLACK0, 0, 0, 1000},
   {"magnified linear, minified nearest", L, N, MN, EDGE, REPEAT, BLACK0, 0, 0, 1000},
   {"bias added", L, L, ML, REPEAT, MIRROR, BLACK0, 0.625f, 0, 1000},
   {"negative bias", N, L, MN, REPEAT, EDGE, BLACK0, -0.375f, 0, 1000},
   {"LOD clamps", L, N, ML, EDGE, MIRROR, BLACK0, 0, 0.25f, 2.25f},
   {"bias then clamps", N, L, ML, MIRROR, REPEAT, BLACK0, 0.625f, 0.25f, 1.75f},
   {"transparent black border", L, L, ML, BORDER, BORDER, BLACK0, 0, 0, 1000},
   {"opaque black border", N, L, MN, BORDER, EDGE, BLACK, 0, 0, 1000},
   {"opaque white border", L, N, ML, REPEAT, BORDER, WHITE, 0, 0, 1000},
   {"custom border", L, L, ML, BORDER, BORDER, CUSTOM, 0, 0, 1000},
   {"mirror once", L, L, ML, MIRROR_ONCE, MIRROR_ONCE, BLACK0, 0, 0, 1000},
   {"mirror once, nearest", N, N, MN, MIRROR_ONCE, BORDER, WHITE, 0, 0, 1000},
};

TEST_F(SamplerOnTheEus, MipmappedTextureSampledAtGivenLodsMatchesVulkansFormulas)
{
   const VkImageView view = texture(VK_FORMAT_R8G8B8A8_UNORM);
   ASSERT_NE(view, VK_NULL_HANDLE);
   const VkPipeline p = pipeline(sample_lod_comp, sizeof(sample_lod_comp));
   const float custom_color[4] = {0.25f, 0.5f, 0.75f, 0.125f};
   const std::vector<float> in = probes();
   for (const sampler_case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<uint32_t> out = run_probes(p, view, sampler(c, custom_color, VK_FORMAT_UNDEFINED), in);
      host_texture want{{}, 1.0 / 255, c};
      border_value(c.border, custom_color, want.border);
      // Filtering of 8-bit texels: the texels' own precision and the weights' rounding.
      EXPECT_TRUE(matches(want, in, out, false, 2.0 / 255));
   }
}

// An integer texture takes the integer border colours and its nearest texel at the nearest
// level, for formats of 8-, 16- and 32-bit channels, unsigned and signed: generation 7.5 reads
// each of these widths from its own packing of the border colour.
TEST_F(SamplerOnTheEus, IntegerTexturesTakeTheIntegerBorderColours)
{
   const struct {
      VkFormat format;
      uint32_t channel_bytes;
      bool is_signed;
   } formats[] = {{VK_FORMAT_R8G8B8A8_UINT, 1, false},
                  {VK_FORMAT_R8G8B8A8_SINT, 1, true},
                  {VK_FORMAT_R16G16B16A16_UINT, 2, false},
                  {VK_FORMAT_R16G16B16A16_SINT, 2, true},
                  {VK_FORMAT_R32G32B32A32_UINT, 4, false},
                  {VK_FORMAT_R32G32B32A32_SINT, 4, true}};
   const VkPipeline unsigned_kernel = pipeline(sample_lod_uint_comp, sizeof(sample_lod_uint_comp));
   const VkPipeline signed_kernel = pipeline(sample_lod_sint_comp, sizeof(sample_lod_sint_comp));
   const std::vector<float> in = probes();
   for (const auto &f : formats) {
      SCOPED_TRACE(f.format);
      const VkImageView view = texture(f.format, f.channel_bytes);
      ASSERT_NE(view, VK_NULL_HANDLE);
      // Within every width's range: signed custom colours take negative channels.
      const int32_t custom_color[4] = {7, f.is_signed ? -100 : 200, 3, f.is_signed ? -1 : 90};
      const struct {
         VkBorderColor border;
         const int32_t want[4];
      } borders[] = {{VK_BORDER_COLOR_INT_TRANSPARENT_BLACK, {0, 0, 0, 0}},
                     {VK_BORDER_COLOR_INT_OPAQUE_BLACK, {0, 0, 0, 1}},
                     {VK_BORDER_COLOR_INT_OPAQUE_WHITE, {1, 1, 1, 1}},
                     {VK_BORDER_COLOR_INT_CUSTOM_EXT,
                      {custom_color[0], custom_color[1], custom_color[2], custom_color[3]}}};
      for (const auto &b : borders) {
         SCOPED_TRACE(b.border);
         const sampler_case c = {"integer", N, N, MN, BORDER, MIRROR, b.border, 0, 0, 1000};
         float custom_bits[4];
         memcpy(custom_bits, custom_color, 16);
         const std::vector<uint32_t> out =
            run_probes(f.is_signed ? signed_kernel : unsigned_kernel, view, sampler(c, custom_bits, f.format), in);
         host_texture want{{}, 1.0, c, f.is_signed && f.channel_bytes == 1};
         for (uint32_t k = 0; k < 4; k++)
            want.border[k] = (float)b.want[k];
         EXPECT_TRUE(matches(want, in, out, true, 0));
      }
   }
}

// Shared-exponent texels: three nine-bit mantissas scaled by one five-bit exponent, every
// exponent from the smallest (whose values are 2^-24 apart) to the largest (65408 at most),
// read at the texels' centres and filtered between them as the host decodes and weighs them.
TEST_F(SamplerOnTheEus, SharedExponentTexelsDecodeAndFilter)
{
   if (!optimal_features(VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
      GTEST_SKIP() << "the device does not sample E5B9G9R9";
   const auto word = [](uint32_t x, uint32_t y) {
      const uint32_t m[3] = {(x * 67 + y * 13) % 512, (x * 5 + y * 131 + 200) % 512, x == y ? 511u : (x ^ y) * 41 % 512};
      return m[0] | m[1] << 9 | m[2] << 18 | ((x + 8 * y) % 32) << 27;
   };
   const auto decoded = [&](int64_t i, int64_t j, uint32_t k) {
      const int64_t x = i < 0 ? 0 : i > 7 ? 7 : i, y = j < 0 ? 0 : j > 7 ? 7 : j;
      const uint32_t w = word((uint32_t)x, (uint32_t)y);
      return k == 3 ? 1.0 : std::ldexp((double)(w >> (9 * k) & 511), (int)(w >> 27) - 24);
   };
   const VkImageView view = sampler_probe_device::texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D,
                                                          VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, SIZE, 1, 1, 1, 4,
                                                          [&](uint32_t, uint32_t x, uint32_t y, uint32_t, uint8_t *out) {
                                                             const uint32_t w = word(x, y);
                                                             memcpy(out, &w, 4);
                                                          });
   ASSERT_NE(view, VK_NULL_HANDLE);
   const VkPipeline p = pipeline(sample_lod_comp, sizeof(sample_lod_comp));
   const bool linear = optimal_features(VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
   for (const VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
      if (filter == VK_FILTER_LINEAR && !linear)
         continue;
      SCOPED_TRACE(filter == VK_FILTER_NEAREST ? "nearest" : "linear");
      // Nearest at the centres; linear a quarter texel past them: weights 3/4 and 1/4 each way.
      const float off = filter == VK_FILTER_NEAREST ? 0.5f : 0.75f;
      std::vector<float> in;
      for (uint32_t y = 0; y < SIZE; y++)
         for (uint32_t x = 0; x < SIZE; x++) {
            const float rec[8] = {(x + off) / SIZE, (y + off) / SIZE, 0, 0, -1, -1, -1, -1};
            in.insert(in.end(), rec, rec + 8);
         }
      const std::vector<float> out =
         sampler_probe_device::run_probes(p, {bound(view, filtering(filter))}, in, 2);
      uint32_t bad = 0;
      for (uint32_t y = 0; y < SIZE; y++)
         for (uint32_t x = 0; x < SIZE; x++)
            for (uint32_t k = 0; k < 4; k++) {
               double want = decoded(x, y, k), scale = want;
               if (filter == VK_FILTER_LINEAR) {
                  const double w[4] = {0.5625, 0.1875, 0.1875, 0.0625};
                  want = scale = 0;
                  for (uint32_t q = 0; q < 4; q++) {
                     const double v = w[q] * decoded(x + (q & 1), y + (q >> 1), k);
                     want += v;
                     scale = std::fmax(scale, v);
                  }
               }
               const float got = out[8 * (SIZE * y + x) + 4 + k];
               // Exact when nearest; filtered within a float's precision of the largest term.
               if (std::fabs(got - want) > (filter == VK_FILTER_NEAREST ? 0 : 1e-6 * scale) && bad++ < 4)
                  ADD_FAILURE() << "texel (" << x << ", " << y << ") channel " << k << ": got " << got << ", want "
                                << want;
            }
      EXPECT_EQ(bad, 0u);
   }
}

} // namespace

// Border texels of formats of fewer than four channels, packed and integer formats, swizzled
// views and depth: the border colour replaces the format's components only (the rest read 0,
// alpha 1), and the view's component mapping applies to the result as to any texel.
TEST_F(SamplerOnTheEus, BorderTexelsTakeTheFormatsComponentsThroughTheViewsMapping)
{
   constexpr VkComponentSwizzle I = VK_COMPONENT_SWIZZLE_IDENTITY, R = VK_COMPONENT_SWIZZLE_R,
                                G = VK_COMPONENT_SWIZZLE_G, B = VK_COMPONENT_SWIZZLE_B, A = VK_COMPONENT_SWIZZLE_A,
                                ZERO = VK_COMPONENT_SWIZZLE_ZERO, ONE = VK_COMPONENT_SWIZZLE_ONE;
   constexpr VkBorderColor ICUSTOM = VK_BORDER_COLOR_INT_CUSTOM_EXT,
                           IWHITE = VK_BORDER_COLOR_INT_OPAQUE_WHITE, IBLACK = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
   // 0: float results, 1: unsigned, 2: signed.
   const struct {
      VkFormat format;
      uint32_t texel_bytes;
      VkImageAspectFlags aspect;
      VkComponentMapping mapping;
      VkBorderColor border;
      uint32_t kind;
      float want[4];
   } cases[] = {
      {VK_FORMAT_R8_UNORM, 1, VK_IMAGE_ASPECT_COLOR_BIT, {}, WHITE, 0, {1, 0, 0, 1}},
      {VK_FORMAT_R8_UNORM, 1, VK_IMAGE_ASPECT_COLOR_BIT, {}, BLACK0, 0, {0, 0, 0, 1}},
      {VK_FORMAT_R8G8_UNORM, 2, VK_IMAGE_ASPECT_COLOR_BIT, {}, CUSTOM, 0, {0.2f, 0.4f, 0, 1}},
      {VK_FORMAT_R8G8_UNORM, 2, VK_IMAGE_ASPECT_COLOR_BIT, {G, R, ONE, ZERO}, CUSTOM, 0, {0.4f, 0.2f, 1, 0}},
      {VK_FORMAT_R5G6B5_UNORM_PACK16, 2, VK_IMAGE_ASPECT_COLOR_BIT, {}, BLACK0, 0, {0, 0, 0, 1}},
      {VK_FORMAT_R5G6B5_UNORM_PACK16, 2, VK_IMAGE_ASPECT_COLOR_BIT, {}, CUSTOM, 0, {0.2f, 0.4f, 0.6f, 1}},
      {VK_FORMAT_B4G4R4A4_UNORM_PACK16, 2, VK_IMAGE_ASPECT_COLOR_BIT, {}, BLACK, 0, {0, 0, 0, 1}},
      {VK_FORMAT_B4G4R4A4_UNORM_PACK16, 2, VK_IMAGE_ASPECT_COLOR_BIT, {}, CUSTOM, 0, {0.2f, 0.4f, 0.6f, 0.8f}},
      {VK_FORMAT_R8G8B8A8_UNORM, 4, VK_IMAGE_ASPECT_COLOR_BIT, {B, A, R, G}, CUSTOM, 0, {0.6f, 0.8f, 0.2f, 0.4f}},
      {VK_FORMAT_R8G8B8A8_UNORM, 4, VK_IMAGE_ASPECT_COLOR_BIT, {A, ZERO, ONE, R}, BLACK, 0, {1, 0, 1, 0}},
      {VK_FORMAT_R32_UINT, 4, VK_IMAGE_ASPECT_COLOR_BIT, {}, IWHITE, 1, {1, 0, 0, 1}},
      {VK_FORMAT_R16G16_SINT, 4, VK_IMAGE_ASPECT_COLOR_BIT, {}, ICUSTOM, 2, {-3, 5, 0, 1}},
      {VK_FORMAT_R8G8_UINT, 2, VK_IMAGE_ASPECT_COLOR_BIT, {R, R, R, G}, IBLACK, 1, {0, 0, 0, 0}},
      {VK_FORMAT_D16_UNORM, 2, VK_IMAGE_ASPECT_DEPTH_BIT, {}, WHITE, 0, {1, 0, 0, 1}},
      {VK_FORMAT_D32_SFLOAT, 4, VK_IMAGE_ASPECT_DEPTH_BIT, {}, CUSTOM, 0, {0.2f, 0, 0, 1}},
      {VK_FORMAT_R8G8B8A8_UNORM, 4, VK_IMAGE_ASPECT_COLOR_BIT, {I, I, I, I}, CUSTOM, 0, {0.2f, 0.4f, 0.6f, 0.8f}},
   };
   const float custom_float[4] = {0.2f, 0.4f, 0.6f, 0.8f};
   const int32_t custom_int[4] = {-3, 5, 7, 9};
   const VkPipeline kernels[3] = {pipeline(sample_lod_comp, sizeof(sample_lod_comp)),
                                  pipeline(sample_lod_uint_comp, sizeof(sample_lod_uint_comp)),
                                  pipeline(sample_lod_sint_comp, sizeof(sample_lod_sint_comp))};
   // Outside the texture on both axes, nearest and linear, at level 0.
   const std::vector<float> in = {-0.5f, -0.5f, 0, 0, -1, -1, -1, -1, 1.7f, 0.5f, 0, 0, -1, -1, -1, -1};
   for (const auto &c : cases) {
      SCOPED_TRACE(::testing::Message() << "format " << c.format << ", border " << c.border << ", mapping "
                                        << c.mapping.r << c.mapping.g << c.mapping.b << c.mapping.a);
      const VkImageView view = sampler_probe_device::texture(
         VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, c.format, SIZE, 1, 1, 1, c.texel_bytes,
         [&](uint32_t, uint32_t, uint32_t, uint32_t, uint8_t *out) { memset(out, 0x55, c.texel_bytes); }, c.aspect,
         c.mapping);
      ASSERT_NE(view, VK_NULL_HANDLE);
      float custom_bits[4];
      memcpy(custom_bits, c.kind ? (const void *)custom_int : (const void *)custom_float, 16);
      const sampler_case sc = {"border", c.kind ? N : L, c.kind ? N : L, MN, BORDER, BORDER, c.border, 0, 0, 0};
      const std::vector<uint32_t> out = run_probes(kernels[c.kind], view, sampler(sc, custom_bits, c.format), in);
      for (uint32_t p = 0; p < 2; p++)
         for (uint32_t k = 0; k < 4; k++) {
            float f;
            memcpy(&f, &out[8 * p + 4 + k], 4);
            const double got = c.kind ? (double)(int32_t)out[8 * p + 4 + k] : (double)f;
            // A custom colour may round to the format's precision (4-bit channels the coarsest).
            EXPECT_NEAR(got, c.want[k], c.kind ? 0 : 1.0 / 30) << "probe " << p << ", channel " << k;
         }
   }
}
