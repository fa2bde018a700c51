// Prints what the runtime answers for the VkDynamicState and VkImageLayout values given on the
// command line, for graphics_state_registry_check.py to compare with the registry:
//   dynamic V...  one line per value: "V: id id ..." (the identifiers it makes dynamic)
//   layout V...   one line per value: "V: ro(colour, depth, stencil) usage(colour, depth,
//                 stencil) depth-only stencil-only"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vulkan/runtime/rendering/graphics_state.h"
#include "vulkan/runtime/resources/image.h"

int main(int argc, char **argv)
{
   if (argc < 2)
      return 2;
   const bool dynamic = strcmp(argv[1], "dynamic") == 0;
   for (int i = 2; i < argc; i++) {
      const unsigned long v = strtoul(argv[i], nullptr, 10);
      printf("%lu:", v);
      if (dynamic) {
         vk_dyn_gfx_bitset bits = {};
         vk_dyn_gfx_bits_from_state(&bits, (VkDynamicState)v);
         for (uint32_t id = 0; id < DYN_GFX_ID_COUNT; id++)
            if (vk_dyn_test(bits, id))
               printf(" %u", id);
      } else {
         const auto l = (VkImageLayout)v;
         const VkImageAspectFlagBits aspects[3] = {
            VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_ASPECT_STENCIL_BIT};
         for (VkImageAspectFlagBits a : aspects)
            printf(" %d", vk_image_layout_read_only_for_aspect(l, a) ? 1 : 0);
         for (VkImageAspectFlagBits a : aspects)
            printf(" %u", (unsigned)vk_image_layout_usage_bits(l, a));
         printf(" %u %u", (unsigned)vk_image_layout_depth_only(l),
                (unsigned)vk_image_layout_stencil_only(l));
      }
      printf("\n");
   }
   return 0;
}
