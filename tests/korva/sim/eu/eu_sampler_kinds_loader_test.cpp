// Compute shaders sampling 3D textures, 2D arrays, cube maps and cube map arrays at given LODs,
// a mipmapped 2D texture through given gradients, with and without anisotropic filters (through
// gradients and through a quad's derivatives), depth
// textures through shadow samplers with every compare operation, gathers of every channel with
// and without offsets, texel fetches and gathers of views with a minimum LOD, the size
// queries, and depth textures of every depth format against a float texture of the same depths,
// through the real loader on korva-sim's sampler; each value compared with the host's
// evaluation of Vulkan's formulas within the filtering's precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fetch_min_lod_comp.spv.h"
#include "gather_comp.spv.h"
#include "sample_3d_comp.spv.h"
#include "sample_array_comp.spv.h"
#include "sample_cube_array_comp.spv.h"
#include "sample_cube_comp.spv.h"
#include "sample_grad_comp.spv.h"
#include "sample_lod_comp.spv.h"
#include "sample_shadow_comp.spv.h"
#include "sample_slant_comp.spv.h"
#include "sampler_probe_device.h"
#include "texture_size_comp.spv.h"

namespace {

constexpr uint32_t SIZE = 8, LEVELS = 4;

// The pattern byte of channel k of texel (x, y, z) at a level (z a depth slice, layer or face):
// neighbours differ by far more than the filtering's precision, and so do levels and layers.
uint8_t pattern(uint32_t level, uint32_t x, uint32_t y, uint32_t z, uint32_t k)
{
   return (uint8_t)((x * 37 + y * 59 + z * 71 + level * 83 + k * 101) % 200 + 28);
}

// The depth of texel (x, y) of the shadow texture: sixteen steps, so that references between
// them compare one way.
float depth_of(uint32_t x, uint32_t y)
{
   return (float)((x * 3 + y * 5) % 16) / 16.0f;
}

struct host_sampler {
   VkFilter filter;
   VkSamplerMipmapMode mip;
   VkSamplerAddressMode mode;
};

// The host's model of an image of SIZE x SIZE texels at level 0 (depth `depth` for a 3D one)
// and `layers` layers or faces, and of Vulkan's filtering.
struct host_image {
   host_sampler s;
   uint32_t depth = 1;    // of a 3D image at level 0
   uint32_t layers = 1;   // of the others
   bool cube = false;
   std::function<double(uint32_t level, uint32_t x, uint32_t y, uint32_t z, uint32_t k)> value;
   uint32_t levels = LEVELS;

   static int64_t wrap(VkSamplerAddressMode m, int64_t i, int64_t n)
   {
      if (m == VK_SAMPLER_ADDRESS_MODE_REPEAT)
         return ((i % n) + n) % n;
      return i < 0 ? 0 : i >= n ? n - 1 : i;
   }
   uint32_t extent(uint32_t level, uint32_t n) const { return n >> level ? n >> level : 1; }

   // A cube map's face and coordinates in [0, 1] for a direction, by Vulkan's table.
   static uint32_t face_of(const double d[3], double *s, double *t)
   {
      const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
      double sc, tc, ma;
      uint32_t f;
      if (ax >= ay && ax >= az)
         f = d[0] >= 0 ? 0 : 1, sc = d[0] >= 0 ? -d[2] : d[2], tc = -d[1], ma = ax;
      else if (ay >= az)
         f = d[1] >= 0 ? 2 : 3, sc = d[0], tc = d[1] >= 0 ? d[2] : -d[2], ma = ay;
      else
         f = d[2] >= 0 ? 4 : 5, sc = d[2] >= 0 ? d[0] : -d[0], tc = -d[1], ma = az;
      *s = 0.5 * sc / ma + 0.5;
      *t = 0.5 * tc / ma + 0.5;
      return f;
   }
   // The direction through texel (i, j) of a face of n texels (the inverse of face_of).
   static void direction(uint32_t f, double i, double j, double n, double d[3])
   {
      const double sc = 2 * (i + 0.5) / n - 1, tc = 2 * (j + 0.5) / n - 1;
      const double dirs[6][3] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc}, {sc, -1, -tc}, {sc, -tc, 1}, {-sc, -tc, -1}};
      memcpy(d, dirs[f], sizeof(dirs[f]));
   }

   // Texel (i, j, z) of a level: through the address modes, or across a cube face's edge to the
   // texel of the face beside it.
   double texel(uint32_t level, int64_t i, int64_t j, int64_t z, uint32_t face, uint32_t k) const
   {
      const int64_t n = extent(level, SIZE);
      if (cube) {
         if (i < 0 || j < 0 || i >= n || j >= n) {
            double d[3], s, t;
            direction(face, (double)i, (double)j, (double)n, d);
            face = face_of(d, &s, &t);
            i = wrap(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, (int64_t)std::floor(s * n), n);
            j = wrap(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, (int64_t)std::floor(t * n), n);
         }
         return value(level, (uint32_t)i, (uint32_t)j, (uint32_t)z + face, k);
      }
      const int64_t x = wrap(s.mode, i, n), y = wrap(s.mode, j, n);
      const int64_t w = depth > 1 ? wrap(s.mode, z, extent(level, depth)) : z;
      return value(level, (uint32_t)x, (uint32_t)y, (uint32_t)w, k);
   }

   // The filtered value at a level: coordinates in [0, 1] (a face's for a cube map), `z` the
   // layer (a cube map's first face layer) or, for a 3D image, the normalised r.
   double filter(uint32_t level, const double c[3], uint32_t face, uint32_t layer, uint32_t k) const
   {
      const bool three_d = depth > 1;
      const double n[3] = {(double)extent(level, SIZE), (double)extent(level, SIZE), (double)extent(level, depth)};
      const uint32_t axes = three_d ? 3 : 2;
      double u[3];
      for (uint32_t a = 0; a < axes; a++)
         u[a] = c[a] * n[a];
      if (s.filter == VK_FILTER_NEAREST)
         return texel(level, (int64_t)std::floor(u[0]), (int64_t)std::floor(u[1]),
                      three_d ? (int64_t)std::floor(u[2]) : layer, face, k);
      int64_t first[3] = {0, 0, layer};
      double frac[3] = {0, 0, 0};
      for (uint32_t a = 0; a < axes; a++) {
         first[a] = (int64_t)std::floor(u[a] - 0.5);
         frac[a] = u[a] - 0.5 - (double)first[a];
      }
      double sum = 0;
      for (uint32_t q = 0; q < (1u << axes); q++) {
         double weight = 1;
         for (uint32_t a = 0; a < axes; a++)
            weight *= q >> a & 1 ? frac[a] : 1 - frac[a];
         sum += weight * texel(level, first[0] + (q & 1), first[1] + (q >> 1 & 1), first[2] + (q >> 2 & 1), face, k);
      }
      return sum;
   }

   // textureLod: the LOD held within the levels picks one level or blends two.
   double sample(const double c[3], uint32_t face, uint32_t layer, double lod, uint32_t k) const
   {
      const double q = levels - 1, d = lod < 0 ? 0 : lod > q ? q : lod;
      if (s.mip == VK_SAMPLER_MIPMAP_MODE_NEAREST)
         return filter((uint32_t)std::floor(d + 0.5), c, face, layer, k);
      const uint32_t lo = (uint32_t)std::floor(d), hi = lo + 1 < levels ? lo + 1 : lo;
      return (1 - (d - lo)) * filter(lo, c, face, layer, k) + (d - lo) * filter(hi, c, face, layer, k);
   }
};

double unorm(uint32_t level, uint32_t x, uint32_t y, uint32_t z, uint32_t k)
{
   return pattern(level, x, y, z, k) / 255.0;
}

class SamplerKindsOnTheEus : public sampler_probe_device {
 protected:
   // Views' minimum LODs, with what a fetch out of bounds returns made defined (zeros).
   // Quads of compute invocations, whose implicit derivatives anisotropic filters take.
   VkPhysicalDeviceComputeShaderDerivativesFeaturesNV derivatives = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV};
   VkPhysicalDeviceRobustness2FeaturesEXT robustness = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT,
                                                        &derivatives};
   VkPhysicalDeviceImageViewMinLodFeaturesEXT min_lod = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_VIEW_MIN_LOD_FEATURES_EXT,
                                                         &robustness};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &min_lod};

   std::vector<const char *> device_extensions() override
   {
      return {"VK_EXT_image_view_min_lod", "VK_EXT_robustness2", "VK_NV_compute_shader_derivatives"};
   }
   const void *device_features() override
   {
      features.features.imageCubeArray = VK_TRUE;
      features.features.shaderImageGatherExtended = VK_TRUE;
      features.features.samplerAnisotropy = VK_TRUE;
      min_lod.minLod = VK_TRUE;
      robustness.robustImageAccess2 = VK_TRUE;
      derivatives.computeDerivativeGroupQuads = VK_TRUE;
      return &features;
   }

   using sampler_probe_device::sampler;
   VkSampler sampler(const host_sampler &h, bool compare = false, VkCompareOp op = VK_COMPARE_OP_NEVER)
   {
      VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      si.magFilter = si.minFilter = h.filter;
      si.mipmapMode = h.mip;
      si.addressModeU = si.addressModeV = si.addressModeW = h.mode;
      si.maxAnisotropy = 1;
      si.maxLod = 1000;
      si.compareEnable = compare;
      si.compareOp = op;
      return sampler(si);
   }

   // An RGBA8 image of the pattern, SIZE texels a side at level 0, `levels` levels, viewed from
   // `base_level` on with a minimum LOD.
   VkImageView pattern_texture(VkImageType type, VkImageViewType view_type, uint32_t depth, uint32_t layers,
                               uint32_t base_level = 0, float min_lod = 0, uint32_t levels = LEVELS)
   {
      return texture(
         type, view_type, VK_FORMAT_R8G8B8A8_UNORM, SIZE, depth, levels, layers, 4,
         [](uint32_t l, uint32_t x, uint32_t y, uint32_t z, uint8_t *out) {
            for (uint32_t k = 0; k < 4; k++)
               out[k] = pattern(l, x, y, z, k);
         },
         VK_IMAGE_ASPECT_COLOR_BIT, {}, base_level, min_lod);
   }
};

// Each probe's four channels at vec4 `at` of its record against `want`, within `tolerance`;
// names the first probes that differ.
::testing::AssertionResult matches(const std::vector<float> &in, const std::vector<float> &out, uint32_t stride,
                                   uint32_t at, const std::function<void(const float *probe, double want[4])> &want,
                                   double tolerance)
{
   uint32_t bad = 0;
   std::string first;
   for (size_t p = 0; p < in.size(); p += 4 * stride) {
      double w[4];
      want(&in[p], w);
      bool same = true;
      for (uint32_t k = 0; k < 4; k++)
         same &= std::fabs(out[p + 4 * at + k] - w[k]) <= tolerance;
      if (same || bad++ >= 4)
         continue;
      char b[240];
      snprintf(b, sizeof(b), "\n  (%g, %g, %g, %g): got %g %g %g %g, want %g %g %g %g", in[p], in[p + 1], in[p + 2],
               in[p + 3], out[p + 4 * at], out[p + 4 * at + 1], out[p + 4 * at + 2], out[p + 4 * at + 3], w[0], w[1],
               w[2], w[3]);
      first += b;
   }
   if (!bad)
      return ::testing::AssertionSuccess();
   return ::testing::AssertionFailure() << bad << " of " << in.size() / (4 * stride) << " probes differ:" << first;
}

// Probe records of `stride` vec4: the first vec4 as given, the rest -1.
void add_probe(std::vector<float> &in, uint32_t stride, std::initializer_list<float> first,
               std::initializer_list<float> second = {})
{
   std::vector<float> rec(4 * stride, -1.0f);
   std::copy(first.begin(), first.end(), rec.begin());
   std::copy(second.begin(), second.end(), rec.begin() + 4);
   in.insert(in.end(), rec.begin(), rec.end());
}

const host_sampler kSamplers[] = {
   {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE},
   {VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_REPEAT},
   {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_REPEAT},
};

// LODs away from the half-way points, where nearest mip filters may round either way.
const float kLods[] = {-0.5f, 0.0f, 0.3f, 1.2f, 1.7f, 2.8f, 6.0f};

// Filtering tolerance of 8-bit texels: the texels' own precision and the weights' rounding.
constexpr double kTolerance = 2.0 / 255;

TEST_F(SamplerKindsOnTheEus, VolumeTextureFiltersInThreeAxesAndBetweenLevels)
{
   const VkImageView view = pattern_texture(VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, SIZE, 1);
   ASSERT_NE(view, VK_NULL_HANDLE);
   const VkPipeline p = pipeline(sample_3d_comp, sizeof(sample_3d_comp));
   std::vector<float> in;
   for (float lod : kLods)
      for (uint32_t k = 0; k < 13; k++)
         add_probe(in, 2, {-0.2f + 0.11f * k + 0.013f, 1.1f - 0.09f * k, 0.07f * k + 0.031f, lod});
   for (const host_sampler &hs : kSamplers) {
      SCOPED_TRACE(hs.filter * 10 + hs.mip);
      const std::vector<float> out = run_probes(p, {bound(view, sampler(hs))}, in, 2);
      host_image h{hs, SIZE, 1, false, unorm};
      EXPECT_TRUE(matches(in, out, 2, 1,
                          [&](const float *q, double w[4]) {
                             const double c[3] = {q[0], q[1], q[2]};
                             for (uint32_t k = 0; k < 4; k++)
                                w[k] = h.sample(c, 0, 0, q[3], k);
                          },
                          kTolerance));
   }
}

TEST_F(SamplerKindsOnTheEus, ArrayTextureReadsTheRoundedLayer)
{
   const uint32_t layers = 3;
   const VkImageView view = pattern_texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 1, layers);
   ASSERT_NE(view, VK_NULL_HANDLE);
   const VkPipeline p = pipeline(sample_array_comp, sizeof(sample_array_comp));
   std::vector<float> in;
   const float layer_of[] = {-0.7f, 0.4f, 0.6f, 1.45f, 2.2f, 7.0f};
   for (float lod : kLods)
      for (uint32_t k = 0; k < 12; k++)
         add_probe(in, 2, {-0.3f + 0.13f * k + 0.017f, 0.9f - 0.08f * k, layer_of[k % 6], lod});
   for (const host_sampler &hs : kSamplers) {
      SCOPED_TRACE(hs.filter * 10 + hs.mip);
      const std::vector<float> out = run_probes(p, {bound(view, sampler(hs))}, in, 2);
      host_image h{hs, 1, layers, false, unorm};
      EXPECT_TRUE(matches(in, out, 2, 1,
                          [&](const float *q, double w[4]) {
                             const double c[3] = {q[0], q[1], 0};
                             const double r = std::nearbyint(q[2]);
                             const uint32_t layer = r < 0 ? 0 : r > layers - 1 ? layers - 1 : (uint32_t)r;
                             for (uint32_t k = 0; k < 4; k++)
                                w[k] = h.sample(c, 0, layer, q[3], k);
                          },
                          kTolerance));
   }
}

// Directions inside the faces and across their edges (where linear filters read the face
// beside), never at a corner.
std::vector<float> cube_probes(uint32_t stride, const std::vector<float> &cubes)
{
   std::vector<float> in;
   const float dirs[][3] = {{1, 0.2f, -0.3f},    {-1, -0.41f, 0.13f},  {0.27f, 1, 0.6f},   {-0.33f, -1, 0.51f},
                            {0.12f, -0.73f, 1},  {0.6f, 0.35f, -1},    {1, 0.05f, 0.99f},  {0.98f, -0.99f, 0.1f},
                            {-0.2f, 0.97f, -1},  {-1, 0.3f, -0.995f},  {0.4f, -1, -0.98f}, {0.995f, 1, 0.3f}};
   for (float lod : {0.0f, 0.4f, 1.3f, 2.6f})
      for (const auto &d : dirs)
         for (float cube : cubes)
            if (stride == 2)
               add_probe(in, stride, {d[0], d[1], d[2], lod});
            else
               add_probe(in, stride, {d[0], d[1], d[2], cube}, {lod});
   return in;
}

TEST_F(SamplerKindsOnTheEus, CubeMapPicksTheFaceAndFiltersAcrossItsEdges)
{
   const VkImageView view = pattern_texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, 1, 6);
   ASSERT_NE(view, VK_NULL_HANDLE);
   const VkPipeline p = pipeline(sample_cube_comp, sizeof(sample_cube_comp));
   const std::vector<float> in = cube_probes(2, {0});
   for (const host_sampler &hs : kSamplers) {
      SCOPED_TRACE(hs.filter * 10 + hs.mip);
      const std::vector<float> out = run_probes(p, {bound(view, sampler(hs))}, in, 2);
      host_image h{hs, 1, 6, true, unorm};
      EXPECT_TRUE(matches(in, out, 2, 1,
                          [&](const float *q, double w[4]) {
                             const double d[3] = {q[0], q[1], q[2]};
                             double c[3] = {0, 0, 0};
                             const uint32_t face = host_image::face_of(d, &c[0], &c[1]);
                             for (uint32_t k = 0; k < 4; k++)
                                w[k] = h.sample(c, face, 0, q[3], k);
                          },
                          kTolerance));
   }
}

TEST_F(SamplerKindsOnTheEus, CubeMapArrayReadsTheRoundedCube)
{
   const VkImageView view = pattern_texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 1, 12);
   ASSERT_NE(view, VK_NULL_HANDLE);
   const VkPipeline p = pipeline(sample_cube_array_comp, sizeof(sample_cube_array_comp));
   const std::vector<float> in = cube_probes(3, {-1.0f, 0.4f, 0.7f, 1.2f, 3.0f});
   const host_sampler hs = kSamplers[0];
   const std::vector<float> out = run_probes(p, {bound(view, sampler(hs))}, in, 3);
   host_image h{hs, 1, 12, true, unorm};
   EXPECT_TRUE(matches(in, out, 3, 2,
                       [&](const float *q, double w[4]) {
                          const double d[3] = {q[0], q[1], q[2]};
                          double c[3] = {0, 0, 0};
                          const uint32_t face = host_image::face_of(d, &c[0], &c[1]);
                          const double r = std::nearbyint(q[3]);
                          const uint32_t cube = r < 0 ? 0 : r > 1 ? 1 : (uint32_t)r;
                          for (uint32_t k = 0; k < 4; k++)
                             w[k] = h.sample(c, face, 6 * cube, q[4], k);
                       },
                       kTolerance));
}

// The LOD of textureGrad: log2 of the longer gradient in texels of level 0.
TEST_F(SamplerKindsOnTheEus, GradientsGiveTheLod)
{
   const VkImageView view = pattern_texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 1, 1);
   ASSERT_NE(view, VK_NULL_HANDLE);
   const VkPipeline p = pipeline(sample_grad_comp, sizeof(sample_grad_comp));
   std::vector<float> in;
   const float grads[][4] = {{0.05f, 0, 0, 0.05f},        {0.2f, 0.1f, -0.05f, 0.3f}, {0, 0.9f, 0.4f, 0},
                             {-0.02f, 0.01f, 0.03f, 0.02f}, {0.6f, -0.7f, 0.1f, 0.1f}, {0, 0, 0, 0}};
   for (const auto &g : grads)
      for (uint32_t k = 0; k < 9; k++)
         add_probe(in, 3, {0.05f + 0.11f * k, 0.93f - 0.1f * k}, {g[0], g[1], g[2], g[3]});
   const host_sampler hs = kSamplers[0];
   const std::vector<float> out = run_probes(p, {bound(view, sampler(hs))}, in, 3);
   host_image h{hs, 1, 1, false, unorm};
   EXPECT_TRUE(matches(in, out, 3, 2,
                       [&](const float *q, double w[4]) {
                          const double x = std::hypot(q[4] * SIZE, q[5] * SIZE), y = std::hypot(q[6] * SIZE, q[7] * SIZE);
                          const double lod = std::log2(x > y ? x : y);
                          const double c[3] = {q[0], q[1], 0};
                          for (uint32_t k = 0; k < 4; k++)
                             w[k] = h.sample(c, 0, 0, lod, k);
                       },
                       kTolerance));
}

// Anisotropic filters of 2:1 to 16:1 on a texture sampled at a slant, of one level and
// mipmapped, through textureGrad and through the implicit derivatives of a quad of invocations
// (whose steps between neighbours are the gradients), as Vulkan describes the filter: the
// footprint's longer axis over its shorter, held to the ratio, is the number of probes along the
// longer axis (each filtered as a linear lookup is), their mean the value, and the LOD is that of
// the longer axis over the probes. Many of the probes differ from what the linear filter alone
// gives.
TEST_F(SamplerKindsOnTheEus, AnisotropicFiltersAverageProbesAlongTheLongerAxis)
{
   // Each form's kernel, its probes' records (vec4) and groups, and the lookups it returns: one,
   // or the quad's four, invocation (x, y) at (s, t) moved x steps along x and y along y.
   const struct {
      const char *name;
      VkPipeline p;
      uint32_t stride, per_group, lookups;
   } forms[] = {{"textureGrad", pipeline(sample_grad_comp, sizeof(sample_grad_comp)), 3, 8, 1},
                {"implicit", pipeline(sample_slant_comp, sizeof(sample_slant_comp)), 6, 1, 4}};
   // Gradients along x and y in texels of level 0, the axes' ratios between whole numbers (3.6,
   // 13.5, 3.2, 8.4, 1.1 and 23).
   const float grads[][4] = {{3.6f, 0, 0, 1},       {0.4f, 0.3f, -2.9f, 6.1f},   {1.3f, -0.9f, 0.2f, 0.45f},
                             {9.5f, 2.2f, -0.35f, 1.1f}, {0.7f, 0.25f, 0.1f, -0.65f}, {12.7f, 0, 0, 0.55f}};
   for (uint32_t levels : {1u, LEVELS}) {
      const VkImageView view = pattern_texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 1, 1, 0, 0, levels);
      ASSERT_NE(view, VK_NULL_HANDLE);
      const host_sampler hs = {VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT};
      host_image h{hs, 1, 1, false, unorm, levels};
      for (uint32_t ratio : {2u, 4u, 8u, 16u}) {
         VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
         si.magFilter = si.minFilter = hs.filter;
         si.mipmapMode = hs.mip;
         si.addressModeU = si.addressModeV = si.addressModeW = hs.mode;
         si.anisotropyEnable = VK_TRUE;
         si.maxAnisotropy = (float)ratio;
         si.maxLod = 1000;
         const VkSampler smp = sampler(si);
         // The probes' mean (n of them along `axis` at the LOD) at (s, t), and what one linear
         // lookup at the LOD of the longer axis gives.
         auto probes = [&](double s, double t, uint32_t n, const double axis[2], double lod, double w[4]) {
            for (uint32_t k = 0; k < 4; k++) {
               w[k] = 0;
               for (uint32_t i = 1; i <= n; i++) {
                  const double along = (double)i / (n + 1) - 0.5;
                  const double c[3] = {s + along * axis[0], t + along * axis[1], 0};
                  w[k] += h.sample(c, 0, 0, lod, k) / n;
               }
            }
         };
         auto footprint = [&](const float *q, uint32_t *n, double axis[2]) {
            const double x = std::hypot(q[4] * SIZE, q[5] * SIZE), y = std::hypot(q[6] * SIZE, q[7] * SIZE);
            const double major = x > y ? x : y, minor = x > y ? y : x;
            const double ceiled = std::ceil(major / minor);
            *n = ceiled < ratio ? (uint32_t)ceiled : ratio;
            axis[0] = x > y ? q[4] : q[6];
            axis[1] = x > y ? q[5] : q[7];
            return major;
         };
         for (const auto &f : forms) {
            SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(levels) + " levels, " + std::to_string(ratio) +
                         ":1");
            std::vector<float> in;
            for (const auto &g : grads)
               for (uint32_t k = 0; k < 9; k++) {
                  std::vector<float> rec(4 * f.stride, -1.0f);
                  const float probe[8] = {0.05f + 0.11f * k, 0.93f - 0.1f * k, 0, 0,
                                          g[0] / SIZE,        g[1] / SIZE,       g[2] / SIZE, g[3] / SIZE};
                  std::copy(probe, probe + 8, rec.begin());
                  in.insert(in.end(), rec.begin(), rec.end());
               }
            const std::vector<float> out = run_probes(f.p, {bound(view, smp)}, in, f.stride, f.per_group);
            for (uint32_t l = 0; l < f.lookups; l++)
               EXPECT_TRUE(matches(in, out, f.stride, 2 + l,
                                   [&](const float *q, double w[4]) {
                                      uint32_t n;
                                      double axis[2];
                                      const double major = footprint(q, &n, axis);
                                      const double x = l & 1, y = l >> 1;
                                      probes(q[0] + x * q[4] + y * q[6], q[1] + x * q[5] + y * q[7], n, axis,
                                             std::log2(major / n), w);
                                   },
                                   kTolerance))
                  << "lookup " << l;
            uint32_t unlike_linear = 0;
            for (size_t at = 0; at < in.size(); at += 4 * f.stride) {
               uint32_t n;
               double axis[2], linear[4], aniso[4];
               const double major = footprint(&in[at], &n, axis);
               probes(in[at], in[at + 1], 1, axis, std::log2(major), linear);
               probes(in[at], in[at + 1], n, axis, std::log2(major / n), aniso);
               bool differs = false;
               for (uint32_t k = 0; k < 4; k++)
                  differs |= std::fabs(linear[k] - aniso[k]) > 4 * kTolerance;
               unlike_linear += differs;
            }
            EXPECT_GT(unlike_linear, in.size() / (4 * f.stride) / 2) << "too few probes tell the filters apart";
         }
      }
   }
}

// Shadow lookups compare the reference with each texel's depth (Vulkan: passes when
// reference OP texel) before filtering; gathers return the four comparisons.
TEST_F(SamplerKindsOnTheEus, ShadowSamplersCompareWithEveryOperation)
{
   const VkImageView view =
      texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_D32_SFLOAT, SIZE, 1, 1, 1, 4,
              [](uint32_t, uint32_t x, uint32_t y, uint32_t, uint8_t *out) {
                 const float d = depth_of(x, y);
                 memcpy(out, &d, 4);
              },
              VK_IMAGE_ASPECT_DEPTH_BIT);
   ASSERT_NE(view, VK_NULL_HANDLE);
   const VkPipeline p = pipeline(sample_shadow_comp, sizeof(sample_shadow_comp));
   std::vector<float> in;
   for (uint32_t k = 0; k < 40; k++)
      add_probe(in, 4, {0.03f + 0.023f * k, 0.97f - 0.021f * k, (float)(k % 17) / 16.0f + (k % 2 ? 1.0f / 32 : 0), 0});
   const VkCompareOp ops[] = {VK_COMPARE_OP_NEVER,         VK_COMPARE_OP_LESS,   VK_COMPARE_OP_EQUAL,
                              VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NOT_EQUAL,
                              VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS};
   for (VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR})
      for (VkCompareOp op : ops) {
         SCOPED_TRACE(std::to_string(filter) + " " + std::to_string(op));
         const host_sampler hs = {filter, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE};
         const std::vector<float> out = run_probes(p, {bound(view, sampler(hs, true, op))}, in, 4);
         auto passes = [op](double ref, double d) {
            switch (op) {
            case VK_COMPARE_OP_NEVER: return false;
            case VK_COMPARE_OP_LESS: return ref < d;
            case VK_COMPARE_OP_EQUAL: return ref == d;
            case VK_COMPARE_OP_LESS_OR_EQUAL: return ref <= d;
            case VK_COMPARE_OP_GREATER: return ref > d;
            case VK_COMPARE_OP_NOT_EQUAL: return ref != d;
            case VK_COMPARE_OP_GREATER_OR_EQUAL: return ref >= d;
            default: return true;
            }
         };
         double ref = 0;
         host_image h{hs, 1, 1, false, [&](uint32_t, uint32_t x, uint32_t y, uint32_t, uint32_t) {
                         return passes(ref, depth_of(x, y)) ? 1.0 : 0.0;
                      }};
         EXPECT_TRUE(matches(in, out, 4, 1,
                             [&](const float *q, double w[4]) {
                                ref = q[2];
                                const double c[3] = {q[0], q[1], 0};
                                w[0] = w[1] = w[2] = w[3] = h.filter(0, c, 0, 0, 0);
                             },
                             1e-5));
         // The gathers: (i0, j1), (i1, j1), (i1, j0), (i0, j0) of the footprint, clamped.
         for (uint32_t g = 0; g < 2; g++) {
            const int32_t off[2] = {g ? -20 : 0, g ? 13 : 0};
            EXPECT_TRUE(matches(in, out, 4, 2 + g,
                                [&](const float *q, double w[4]) {
                                   const int64_t i = (int64_t)std::floor(q[0] * SIZE - 0.5) + off[0];
                                   const int64_t j = (int64_t)std::floor(q[1] * SIZE - 0.5) + off[1];
                                   const int64_t at[4][2] = {{i, j + 1}, {i + 1, j + 1}, {i + 1, j}, {i, j}};
                                   for (uint32_t k = 0; k < 4; k++) {
                                      const int64_t x = host_image::wrap(hs.mode, at[k][0], SIZE);
                                      const int64_t y = host_image::wrap(hs.mode, at[k][1], SIZE);
                                      w[k] = passes(q[2], depth_of((uint32_t)x, (uint32_t)y)) ? 1 : 0;
                                   }
                                },
                                0))
               << (g ? "offset gather" : "gather");
         }
      }
}

// Gathers of each channel, with an offset the header holds and one it does not (the message's
// own offsets), on the base level, wrapping.
TEST_F(SamplerKindsOnTheEus, GathersReturnTheFootprintsChannel)
{
   const VkImageView view = pattern_texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 1, 1);
   ASSERT_NE(view, VK_NULL_HANDLE);
   const VkPipeline p = pipeline(gather_comp, sizeof(gather_comp));
   std::vector<float> in;
   for (uint32_t k = 0; k < 37; k++)
      add_probe(in, 7, {-0.4f + 0.047f * k, 1.3f - 0.043f * k});
   const host_sampler hs = kSamplers[1];
   const std::vector<float> out = run_probes(p, {bound(view, sampler(hs))}, in, 7);
   struct gather_case {
      uint32_t channel;
      int32_t off[2];
   } cases[] = {{0, {0, 0}}, {1, {0, 0}}, {2, {0, 0}}, {3, {0, 0}}, {1, {1, -2}}, {3, {-20, 13}}};
   for (uint32_t g = 0; g < 6; g++) {
      const gather_case &c = cases[g];
      EXPECT_TRUE(matches(in, out, 7, 1 + g,
                          [&](const float *q, double w[4]) {
                             const int64_t i = (int64_t)std::floor(q[0] * SIZE - 0.5) + c.off[0];
                             const int64_t j = (int64_t)std::floor(q[1] * SIZE - 0.5) + c.off[1];
                             const int64_t at[4][2] = {{i, j + 1}, {i + 1, j + 1}, {i + 1, j}, {i, j}};
                             for (uint32_t k = 0; k < 4; k++) {
                                const int64_t x = host_image::wrap(hs.mode, at[k][0], SIZE);
                                const int64_t y = host_image::wrap(hs.mode, at[k][1], SIZE);
                                w[k] = unorm(0, (uint32_t)x, (uint32_t)y, 0, c.channel);
                             }
                          },
                          1e-6))
         << "gather " << g;
   }
}

// Views with a minimum LOD (VK_EXT_image_view_min_lod), from the image's first level and from
// later ones: a texel fetch of a 2D or 3D level below the minimum LOD's whole level is out of
// the view (zeros, as robust image access makes it), one at or above it reads its level; a
// gather reads no level below the minimum LOD: the first at or above it, or the view's first
// where that is later.
TEST_F(SamplerKindsOnTheEus, ViewMinimumLodHoldsFetchesAndGathers)
{
   const VkPipeline p = pipeline(fetch_min_lod_comp, sizeof(fetch_min_lod_comp));
   const host_sampler hs = kSamplers[1];
   const struct {
      uint32_t base;
      float min_lod;
   } cases[] = {{0, 0}, {0, 1}, {0, 2.5f}, {0, 0.6f}, {0, 0.25f}, {1, 1.7f}, {1, 1.5f}, {1, 3}, {2, 1}, {2, 2.5f}};
   for (const auto &c : cases) {
      SCOPED_TRACE("base level " + std::to_string(c.base) + ", minimum LOD " + std::to_string(c.min_lod));
      const VkImageView flat = pattern_texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 1, 1, c.base, c.min_lod);
      const VkImageView volume = pattern_texture(VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, SIZE, 1, c.base, c.min_lod);
      ASSERT_TRUE(flat && volume);
      // Fetches of every level of the view and one past it, at texels inside the level.
      std::vector<float> in;
      for (uint32_t lod = 0; lod <= LEVELS - c.base; lod++) {
         const uint32_t n = SIZE >> (c.base + lod) ? SIZE >> (c.base + lod) : 1;
         for (uint32_t k = 0; k < 4; k++)
            add_probe(in, 6, {(float)((k * 3 + lod) % n), (float)((k * 5 + 1) % n), (float)((k * 7 + 2) % n), (float)lod},
                      {0.07f + 0.23f * k + 0.05f * lod, 0.91f - 0.19f * k});
      }
      const VkSampler smp = sampler(hs);
      const std::vector<float> out = run_probes(p, {bound(flat, smp), bound(volume, smp)}, in, 6);
      const uint32_t whole = (uint32_t)c.min_lod;
      for (uint32_t dims = 2; dims <= 3; dims++)
         EXPECT_TRUE(matches(in, out, 6, dims,
                             [&](const float *q, double w[4]) {
                                const uint32_t lod = (uint32_t)q[3], level = c.base + lod;
                                const bool inside = level < LEVELS && level >= whole;
                                for (uint32_t k = 0; k < 4; k++)
                                   w[k] = inside ? unorm(level, (uint32_t)q[0], (uint32_t)q[1],
                                                         dims == 3 ? (uint32_t)q[2] : 0, k)
                                                 : 0.0;
                             },
                             1e-6))
            << dims << "D fetches";
      const double past_base = c.min_lod > c.base ? c.min_lod - c.base : 0;
      const uint32_t first = c.base + (uint32_t)std::ceil(past_base);
      const uint32_t level = first < LEVELS ? first : LEVELS - 1;
      const uint32_t n = SIZE >> level;
      const struct {
         uint32_t channel;
         int32_t off[2];
      } gathers[] = {{1, {0, 0}}, {3, {1, -1}}};
      for (uint32_t g = 0; g < 2; g++)
         EXPECT_TRUE(matches(in, out, 6, 4 + g,
                             [&](const float *q, double w[4]) {
                                const int64_t i = (int64_t)std::floor(q[4] * n - 0.5) + gathers[g].off[0];
                                const int64_t j = (int64_t)std::floor(q[5] * n - 0.5) + gathers[g].off[1];
                                const int64_t at[4][2] = {{i, j + 1}, {i + 1, j + 1}, {i + 1, j}, {i, j}};
                                for (uint32_t k = 0; k < 4; k++) {
                                   const int64_t x = host_image::wrap(hs.mode, at[k][0], n);
                                   const int64_t y = host_image::wrap(hs.mode, at[k][1], n);
                                   w[k] = unorm(level, (uint32_t)x, (uint32_t)y, 0, gathers[g].channel);
                                }
                             },
                             1e-6))
            << "gather " << g;
   }
}

// A depth format as the tests fill it: a texel's bytes of a depth in [0, 1].
struct depth_format {
   const char *name;
   VkFormat format;
   uint32_t bytes;
   void (*encode)(double d, uint8_t *out);
};

void unorm_bytes(double d, uint32_t bits, uint32_t bytes, uint8_t *out)
{
   const uint32_t v = (uint32_t)std::lround(d * (double)((1u << bits) - 1));
   memcpy(out, &v, bytes);
}

const depth_format kDepthFormats[] = {
   {"d16", VK_FORMAT_D16_UNORM, 2, [](double d, uint8_t *out) { unorm_bytes(d, 16, 2, out); }},
   {"x8_d24", VK_FORMAT_X8_D24_UNORM_PACK32, 4, [](double d, uint8_t *out) { unorm_bytes(d, 24, 4, out); }},
   {"d24_s8", VK_FORMAT_D24_UNORM_S8_UINT, 4, [](double d, uint8_t *out) { unorm_bytes(d, 24, 4, out); }},
   {"d32", VK_FORMAT_D32_SFLOAT, 4,
    [](double d, uint8_t *out) {
       const float f = (float)d;
       memcpy(out, &f, 4);
    }},
   {"d32_s8", VK_FORMAT_D32_SFLOAT_S8_UINT, 4,
    [](double d, uint8_t *out) {
       const float f = (float)d;
       memcpy(out, &f, 4);
    }},
};

// The depth of texel (x, y, z) at a level: distinct across levels, layers and slices.
double depth_at(uint32_t level, uint32_t x, uint32_t y, uint32_t z)
{
   return (double)((x * 3 + y * 5 + z * 7 + level * 11) % 32) / 32.0;
}

// Depth textures read as a single-channel float texture of the same depths reads (red the
// depth, green and blue 0, alpha 1, before the swizzle): through 2D, 2D-array and 3D views
// (where the device offers 3D images of the format), through every sampler state, border
// colour and swizzle of the table, and by gathers.
TEST_F(SamplerKindsOnTheEus, DepthTexturesReadAsTheirDepths)
{
   struct view_kind {
      const char *name;
      VkImageType type;
      VkImageViewType view;
      uint32_t depth, layers;
      const uint32_t *kernel;
      size_t kernel_bytes;
   } views[] = {
      {"2d", VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 1, 1, sample_lod_comp, sizeof(sample_lod_comp)},
      {"2d_array", VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 1, 3, sample_array_comp, sizeof(sample_array_comp)},
      {"3d", VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, 4, 1, sample_3d_comp, sizeof(sample_3d_comp)},
   };
   struct sampler_kind {
      const char *name;
      VkFilter filter;
      VkSamplerMipmapMode mip;
      VkSamplerAddressMode mode;
      VkBorderColor border;
   } samplers[] = {
      {"nearest_edge", VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
       VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
      {"linear_repeat", VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT,
       VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
      {"linear_mirror", VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
       VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
      {"border_white", VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
       VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE},
      {"border_black", VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
       VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK},
      {"border_clear", VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
       VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
   };
   const VkComponentMapping swizzles[] = {
      {},
      {VK_COMPONENT_SWIZZLE_A, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_R},
      {VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_B},
   };
   const VkPipeline gather = pipeline(gather_comp, sizeof(gather_comp));
   for (const view_kind &v : views) {
      const VkPipeline p = pipeline(v.kernel, v.kernel_bytes);
      std::vector<float> in;
      for (uint32_t k = 0; k < 24; k++) {
         const float s = -0.3f + 0.067f * (float)k, t = 1.25f - 0.061f * (float)k;
         const float lod = (float)(k % 5) * 0.45f;
         if (v.view == VK_IMAGE_VIEW_TYPE_2D)
            add_probe(in, 2, {s, t, lod});
         else
            add_probe(in, 2, {s, t, v.depth > 1 ? 0.9f - 0.033f * (float)k : (float)(k % 3), lod});
      }
      std::vector<float> gathers;
      for (uint32_t k = 0; k < 24; k++)
         add_probe(gathers, 7, {-0.2f + 0.063f * (float)k, 1.1f - 0.047f * (float)k});
      for (const VkComponentMapping &sw : swizzles) {
         // The reference: the same depths in a single-channel float texture.
         const VkImageView reference =
            texture(v.type, v.view, VK_FORMAT_R32_SFLOAT, SIZE, v.depth, LEVELS, v.layers, 4,
                    [](uint32_t l, uint32_t x, uint32_t y, uint32_t z, uint8_t *out) {
                       const float f = (float)depth_at(l, x, y, z);
                       memcpy(out, &f, 4);
                    },
                    VK_IMAGE_ASPECT_COLOR_BIT, sw);
         ASSERT_NE(reference, VK_NULL_HANDLE);
         std::vector<std::pair<const depth_format *, VkImageView>> depths;
         for (const depth_format &f : kDepthFormats) {
            VkImageFormatProperties ifp;
            if (ifn<PFN_vkGetPhysicalDeviceImageFormatProperties>("vkGetPhysicalDeviceImageFormatProperties")(
                   pdev, f.format, v.type, VK_IMAGE_TILING_OPTIMAL,
                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 0, &ifp) != VK_SUCCESS ||
                ifp.maxMipLevels < LEVELS || ifp.maxExtent.depth < v.depth || ifp.maxArrayLayers < v.layers)
               continue;
            depths.push_back({&f, texture(v.type, v.view, f.format, SIZE, v.depth, LEVELS, v.layers, f.bytes,
                                          [&](uint32_t l, uint32_t x, uint32_t y, uint32_t z, uint8_t *out) {
                                             f.encode(depth_at(l, x, y, z), out);
                                          },
                                          VK_IMAGE_ASPECT_DEPTH_BIT, sw)});
            ASSERT_NE(depths.back().second, VK_NULL_HANDLE);
         }
         for (const sampler_kind &sk : samplers) {
            VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
            si.magFilter = si.minFilter = sk.filter;
            si.mipmapMode = sk.mip;
            si.addressModeU = si.addressModeV = si.addressModeW = sk.mode;
            si.borderColor = sk.border;
            si.maxAnisotropy = 1;
            si.maxLod = 1000;
            const VkSampler smp = sampler(si);
            const bool gathers_too = v.view == VK_IMAGE_VIEW_TYPE_2D;
            const std::vector<float> want = run_probes(p, {bound(reference, smp)}, in, 2);
            const std::vector<float> want_g =
               gathers_too ? run_probes(gather, {bound(reference, smp)}, gathers, 7) : std::vector<float>();
            for (const auto &[f, view] : depths) {
               SCOPED_TRACE(std::string(f->name) + " " + v.name + " " + sk.name + " swizzle " +
                            std::to_string(&sw - swizzles));
               const std::vector<float> got = run_probes(p, {bound(view, smp)}, in, 2);
               EXPECT_TRUE(matches(in, got, 2, 1,
                                   [&](const float *q, double w[4]) {
                                      const size_t at = (size_t)(q - in.data()) + 4;
                                      for (uint32_t k = 0; k < 4; k++)
                                         w[k] = want[at + k];
                                   },
                                   2e-4));
               if (!gathers_too)
                  continue;
               const std::vector<float> got_g = run_probes(gather, {bound(view, smp)}, gathers, 7);
               for (uint32_t g = 1; g < 7; g++)
                  EXPECT_TRUE(matches(gathers, got_g, 7, g,
                                      [&](const float *q, double w[4]) {
                                         const size_t at = (size_t)(q - gathers.data()) + 4 * g;
                                         for (uint32_t k = 0; k < 4; k++)
                                            w[k] = want_g[at + k];
                                      },
                                      2e-4))
                     << "gather " << g;
            }
         }
      }
   }
}

// textureSize and textureQueryLevels of a 2D array, a cube map and a 3D texture at each level.
TEST_F(SamplerKindsOnTheEus, SizeQueriesGiveEachLevelsExtent)
{
   const VkImageView array = pattern_texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 1, 3);
   const VkImageView cube = pattern_texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, 1, 6);
   const VkImageView volume = pattern_texture(VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, SIZE / 2, 1);
   ASSERT_TRUE(array && cube && volume);
   const VkPipeline p = pipeline(texture_size_comp, sizeof(texture_size_comp));
   std::vector<float> in;
   for (int32_t lod = 0; lod < (int32_t)LEVELS; lod++) {
      float bits;
      memcpy(&bits, &lod, 4);
      add_probe(in, 4, {bits});
   }
   const VkSampler s = sampler(kSamplers[1]);
   const std::vector<float> out = run_probes(p, {bound(array, s), bound(cube, s), bound(volume, s)}, in, 4);
   for (uint32_t lod = 0; lod < LEVELS; lod++) {
      int32_t got[12];
      memcpy(got, &out[16 * lod + 4], sizeof(got));
      const int32_t n = (int32_t)(SIZE >> lod), d = (int32_t)((SIZE / 2 >> lod) ? SIZE / 2 >> lod : 1);
      const int32_t want[12] = {n, n, 3, (int32_t)LEVELS, n, n, (int32_t)LEVELS, 0, n, n, d, (int32_t)LEVELS};
      for (uint32_t k = 0; k < 12; k++)
         EXPECT_EQ(got[k], want[k]) << "level " << lod << ", value " << k;
   }
}

} // namespace
