// Vulkan's rules for the depth and stencil tests, worked out by the tests themselves: its
// compare and stencil operations in its own order, and the codes the hardware state gives each.
#pragma once

#include <stdint.h>

namespace vk_rules {

// Vulkan's compare operations, in its own order, and the code the hardware state gives each.
enum vk_compare { NEVER, LESS, EQUAL, LESS_OR_EQUAL, GREATER, NOT_EQUAL, GREATER_OR_EQUAL, ALWAYS };
inline const uint8_t hw_compare[8] = {1, 2, 3, 4, 5, 6, 7, 0};

template <typename T> inline bool vk_passes(vk_compare op, T reference, T test)
{
   switch (op) {
   case NEVER: return false;
   case LESS: return reference < test;
   case EQUAL: return reference == test;
   case LESS_OR_EQUAL: return reference <= test;
   case GREATER: return reference > test;
   case NOT_EQUAL: return reference != test;
   case GREATER_OR_EQUAL: return reference >= test;
   default: return true;
   }
}

// Vulkan's stencil operations, in its order, and the hardware's code for each.
enum vk_stencil_op { KEEP, ZERO, REPLACE, INCREMENT_AND_CLAMP, DECREMENT_AND_CLAMP, INVERT, INCREMENT_AND_WRAP,
                     DECREMENT_AND_WRAP };
inline const uint8_t hw_stencil_op[8] = {0, 1, 2, 3, 4, 7, 5, 6};

inline uint8_t vk_stencil(vk_stencil_op op, uint8_t s, uint8_t ref)
{
   switch (op) {
   case KEEP: return s;
   case ZERO: return 0;
   case REPLACE: return ref;
   case INCREMENT_AND_CLAMP: return s < 255 ? s + 1 : 255;
   case DECREMENT_AND_CLAMP: return s > 0 ? s - 1 : 0;
   case INVERT: return (uint8_t)~s;
   case INCREMENT_AND_WRAP: return (uint8_t)((s + 1) % 256);
   default: return (uint8_t)((s + 255) % 256);
   }
}

} // namespace vk_rules
