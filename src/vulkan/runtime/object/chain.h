// Lookup of an extension structure in a pNext chain.
#pragma once

#include "vulkan/vulkan.h"

// The first structure of the given type in the chain that starts at `chain` (a pNext value),
// or null.
template <typename T>
inline const T *vk_chain_find(const void *chain, VkStructureType type)
{
   for (auto *s = (const VkBaseInStructure *)chain; s; s = s->pNext)
      if (s->sType == type)
         return (const T *)s;
   return nullptr;
}
