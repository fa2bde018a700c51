// The legacy array queries of physical devices and devices (the commands without the '2', which
// return plain records), answered through their '2' commands.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "vulkan/vulkan.h"

// A temporary array of '2' records of the caller's capacity (on the stack for up to
// VK_LEGACY_STACK_ENTRIES), filled by the '2' command and copied out: `member` is the plain
// record inside the '2' record, `query(count, records)` calls the '2' command.
inline constexpr uint32_t VK_LEGACY_STACK_ENTRIES = 8;

template <typename T2, typename T, typename Query>
void vk_legacy_array_query(uint32_t *count, T *out, VkStructureType type, T T2::*member,
                           Query query)
{
   if (!out) {
      query(count, (T2 *)nullptr);
      return;
   }
   T2 stack[VK_LEGACY_STACK_ENTRIES];
   T2 *records = stack;
   uint32_t n = *count;
   if (n > VK_LEGACY_STACK_ENTRIES) {
      records = (T2 *)malloc(sizeof(T2) * n);
      if (!records) {
         // Without the heap array, answer the first entries that fit on the stack: the count
         // tells the caller how many were written.
         records = stack;
         n = VK_LEGACY_STACK_ENTRIES;
      }
   }
   for (uint32_t i = 0; i < n; i++) {
      records[i] = {};
      records[i].sType = type;
   }
   query(&n, records);
   for (uint32_t i = 0; i < n; i++)
      out[i] = records[i].*member;
   *count = n;
   if (records != stack)
      free(records);
}
