// Block-compressed textures of several levels and layers through the real loader on korva-sim's
// sampler: a cube map whose faces hold their own blocks and a 2D array of a size that is no
// power of two (its levels' extents minified, then rounded up to whole blocks), every texel of
// every face, layer and level read at its centre with a nearest filter at its own level, each
// compared with the host's decoding of the block the texel lies in.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sample_array_comp.spv.h"
#include "sample_cube_comp.spv.h"
#include "sampler_probe_device.h"

// The host's decoding of texel (x, y) (each 0 to 3) of a block, channels as doubles.
using block_decoder = std::function<void(const uint8_t *block, uint32_t x, uint32_t y, double out[4])>;

// An image shape of the probes: a cube map, or a 2D array.
struct block_image_shape {
   const char *name;
   VkImageViewType view;
   uint32_t width, height, levels, layers;
};

// The cube's faces lie an array pitch apart, which a compressed format counts in rows of
// blocks; the array's levels are minified from 20x12 (10x6, 5x3, 2x1, 1x1: partial blocks).
inline const block_image_shape kBlockImageShapes[] = {
   {"cube map of 12x12 faces, 4 levels", VK_IMAGE_VIEW_TYPE_CUBE, 12, 12, 4, 6},
   {"2D array of 20x12, 2 layers, 5 levels", VK_IMAGE_VIEW_TYPE_2D_ARRAY, 20, 12, 5, 2},
};

class block_texture_device : public sampler_probe_device {
 protected:
   // Every texel of every layer and level of the shape, its blocks of random bytes from `seed`,
   // read at its centre against the host's decoding, within `tolerance` a channel.
   ::testing::AssertionResult texels_match(const block_image_shape &shape, VkFormat format, uint32_t block_bytes,
                                           const block_decoder &decode, uint32_t seed, double tolerance)
   {
      std::vector<uint8_t> blocks(block_bytes * block_count(shape.width, shape.height, shape.levels, shape.layers));
      for (uint8_t &b : blocks) {
         seed = seed * 1103515245u + 12345u;
         b = (uint8_t)(seed >> 16);
      }
      const bool cube = shape.view == VK_IMAGE_VIEW_TYPE_CUBE;
      const VkImageView view = compressed(shape.view, format, shape.width, shape.height, shape.levels, shape.layers,
                                          blocks);
      if (!view)
         return ::testing::AssertionFailure() << "no image";
      const VkPipeline p = cube ? pipeline(sample_cube_comp, sizeof(sample_cube_comp))
                                : pipeline(sample_array_comp, sizeof(sample_array_comp));
      struct texel {
         uint32_t level, layer, x, y;
      };
      std::vector<texel> where;
      std::vector<float> in;
      for (uint32_t l = 0; l < shape.levels; l++)
         for (uint32_t z = 0; z < shape.layers; z++)
            for (uint32_t y = 0; y < extent(shape.height, l); y++)
               for (uint32_t x = 0; x < extent(shape.width, l); x++) {
                  const float s = (x + 0.5f) / (float)extent(shape.width, l);
                  const float t = (y + 0.5f) / (float)extent(shape.height, l);
                  // A cube map's direction through the texel's centre on face z.
                  const float sc = 2 * s - 1, tc = 2 * t - 1;
                  const float dirs[6][3] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc},
                                            {sc, -1, -tc}, {sc, -tc, 1},  {-sc, -tc, -1}};
                  const float rec[8] = {cube ? dirs[z][0] : s, cube ? dirs[z][1] : t, cube ? dirs[z][2] : (float)z,
                                        (float)l, -1, -1, -1, -1};
                  in.insert(in.end(), rec, rec + 8);
                  where.push_back({l, z, x, y});
               }
      const std::vector<float> out = run_probes(p, {bound(view, filtering(VK_FILTER_NEAREST, 1000))}, in, 2);
      // Where each level's blocks start.
      std::vector<size_t> level_start(shape.levels, 0);
      for (uint32_t l = 1; l < shape.levels; l++)
         level_start[l] = block_count(shape.width, shape.height, l, shape.layers);
      uint32_t bad = 0;
      std::string first;
      for (size_t k = 0; k < where.size(); k++) {
         const texel &w = where[k];
         const uint32_t across = (extent(shape.width, w.level) + 3) / 4, down = (extent(shape.height, w.level) + 3) / 4;
         const size_t block = level_start[w.level] + ((size_t)w.layer * down + w.y / 4) * across + w.x / 4;
         double want[4];
         decode(blocks.data() + block * block_bytes, w.x % 4, w.y % 4, want);
         bool same = true;
         for (uint32_t c = 0; c < 4; c++)
            same &= std::fabs(out[8 * k + 4 + c] - want[c]) <= tolerance + 1e-3 * std::fabs(want[c]);
         if (same || bad++ >= 4)
            continue;
         char b[240];
         snprintf(b, sizeof(b), "\n  level %u layer %u texel (%u, %u): got %g %g %g %g, want %g %g %g %g", w.level,
                  w.layer, w.x, w.y, out[8 * k + 4], out[8 * k + 5], out[8 * k + 6], out[8 * k + 7], want[0], want[1],
                  want[2], want[3]);
         first += b;
      }
      if (!bad)
         return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << bad << " of " << where.size() << " texels differ:" << first;
   }
};
