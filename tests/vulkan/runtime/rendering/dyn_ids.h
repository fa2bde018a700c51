// The identifiers of a dynamic-state set as a list, for comparisons in tests.
#pragma once

#include <cstdint>
#include <vector>

#include "vulkan/runtime/rendering/graphics_state.h"

inline std::vector<uint32_t> ids_of(const vk_dyn_gfx_bitset &s)
{
   std::vector<uint32_t> out;
   for (uint32_t id = 0; id < 96; id++)
      if (vk_dyn_test(s, id))
         out.push_back(id);
   return out;
}
