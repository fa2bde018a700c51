// Scratch arrays of the runtime's translations and batch operations: on the stack for up to N
// elements (8 unless a caller asks for more), through the given allocation callbacks (command
// scope) above.
#pragma once

#include <cstdint>
#include <type_traits>

#include "vulkan/runtime/object/object.h"

inline constexpr uint32_t VK_SCRATCH_STACK_ENTRIES = 8;

template <typename T, uint32_t N = VK_SCRATCH_STACK_ENTRIES>
struct vk_scratch {
   static_assert(std::is_trivially_copyable_v<T>);
   T stack[N];
   T *data = stack;
   const VkAllocationCallbacks *alloc;

   explicit vk_scratch(const VkAllocationCallbacks *callbacks) : alloc(callbacks) {}
   vk_scratch(const vk_scratch &) = delete;
   vk_scratch &operator=(const vk_scratch &) = delete;

   // Room for n elements; false when the heap array cannot be allocated. Called once.
   bool reserve(uint32_t n)
   {
      if (n <= N)
         return true;
      data = (T *)vk_alloc(alloc, sizeof(T) * n, alignof(T) < 8 ? 8 : alignof(T),
                           VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
      if (!data) {
         data = stack;
         return false;
      }
      return true;
   }

   T &operator[](uint32_t i) { return data[i]; }

   ~vk_scratch()
   {
      if (data != stack)
         vk_free(alloc, data);
   }
};
