// The standard border-colour table the device keeps for its samplers: its layout per generation
// and its contents, and that samplers point into it. Sampler packing itself is tested through
// the loader (loader/sampler_loader_test.cpp).
#include <cstring>

#include "driver_fixture.h"
#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"

namespace {

class BorderColors : public device_fixture {};

TEST_F(BorderColors, TableHoldsTheSixColoursAtTheGenerationsStride)
{
   // Generations 7 and 7.5 keep each colour once more with red and green, blue and alpha
   // swapped (`swapped_at` in the record; 0 for none).
   const struct {
      const char *scenario;
      uint32_t stride, swapped_at;
   } cases[] = {
      {"[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n", 64, 32},
      {"[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n", 512, 384},
      {"[device]\ndescription = vmr_gt2\n", 64, 0},
   };
   const float f[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
   const uint32_t u[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
   for (const auto &c : cases) {
      ASSERT_EQ(VK_SUCCESS, make_device(c.scenario)) << c.scenario;
      const ozk_state_slice table = device->border_colors;
      ASSERT_NE(nullptr, table.map);
      EXPECT_GE(table.size, 6 * c.stride);
      EXPECT_EQ(0, table.offset % (int32_t)c.stride);
      const auto *bytes = static_cast<const uint8_t *>(table.map);
      for (uint32_t i = 0; i < 6; i++) {
         const uint8_t *record = bytes + i * c.stride;
         const void *want = (i & 1) ? (const void *)u[i / 2] : (const void *)f[i / 2];
         if (c.swapped_at) {
            uint32_t words[4], swapped[4];
            memcpy(words, want, 16);
            const uint32_t order[4] = {1, 0, 3, 2};
            for (uint32_t k = 0; k < 4; k++)
               swapped[k] = words[order[k]];
            EXPECT_EQ(0, memcmp(record + c.swapped_at, swapped, 16)) << "colour " << i << ", swapped";
         }
         if (c.stride == 64) {
            EXPECT_EQ(0, memcmp(record, want, 16)) << "colour " << i;
            for (uint32_t b = 16; b < c.stride; b++) {
               if (c.swapped_at && b >= c.swapped_at && b < c.swapped_at + 16)
                  continue;
               ASSERT_EQ(0, record[b]) << "colour " << i << " byte " << b;
            }
            continue;
         }
         // Generation 7.5: one state per integer packing, the floats first in each.
         for (uint32_t k = 0; k < 3; k++) {
            uint32_t state[20];
            memcpy(state, record + 128 * k, sizeof(state));
            EXPECT_EQ(0, memcmp(state, want, 16)) << "colour " << i << " state " << k;
            if (!(i & 1))
               continue;
            const uint32_t *v = u[i / 2];
            const uint32_t packed[3][4] = {{v[0], v[1], v[2], v[3]},
                                           {v[0] | v[1] << 16, v[2] | v[3] << 16, 0, 0},
                                           {v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24, 0, 0, 0}};
            EXPECT_EQ(0, memcmp(state + 16, packed[k], 16)) << "colour " << i << " state " << k;
         }
      }
      VkSamplerCreateInfo ci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
      VkSampler s;
      ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateSampler>("vkCreateSampler")(vk_device, &ci, nullptr, &s));
      EXPECT_EQ((uint32_t)table.offset + 4 * c.stride, ozk_sampler_from_handle(s)->plane_state[0][2]);
      dfn<PFN_vkDestroySampler>("vkDestroySampler")(vk_device, s, nullptr);
      dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
      vk_device = VK_NULL_HANDLE;
   }
}

} // namespace
