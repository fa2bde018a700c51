// Extension-table lookups and listing.

#include "vulkan/runtime/device/extensions.h"

#include <cstring>

// Binary search over the rows ordered by name.
static int32_t vk_extension_find(const VkExtensionProperties *table, const uint16_t *by_name,
                                 uint32_t rows, const char *name)
{
   // A null name counts as not found, because strcmp needs a real string.
   if (!name)
      return -1;
   uint32_t lo = 0;
   uint32_t hi = rows;
   // The match, if there is one, lies in [lo, hi). With 5 rows mid starts at 2: a smaller name
   // gives hi = 2, a larger one lo = 3, so the range shrinks on each pass.
   while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      // by_name holds row numbers, so the result indexes the table and the flag arrays, not the
      // sorted order.
      const uint16_t row = by_name[mid];
      const int cmp = strcmp(name, table[row].extensionName);
      if (cmp == 0)
         return row;
      if (cmp < 0)
         hi = mid;
      else
         lo = mid + 1;
   }
   return -1;
}

int32_t vk_instance_extension_row(const char *name)
{
   return vk_extension_find(vk_instance_extension_table, vk_instance_extension_by_name,
                            VK_INSTANCE_EXTENSION_COUNT, name);
}

int32_t vk_device_extension_row(const char *name)
{
   return vk_extension_find(vk_device_extension_table, vk_device_extension_by_name,
                            VK_DEVICE_EXTENSION_COUNT, name);
}

VkResult vk_extension_list(const VkExtensionProperties *table, const uint8_t *supported,
                           uint32_t rows, uint32_t *count, VkExtensionProperties *props)
{
   const uint32_t capacity = *count;
   uint32_t written = 0;
   bool incomplete = false;
   for (uint32_t i = 0; i < rows; i++) {
      if (!supported || !supported[i])
         continue;
      if (!props) {
         written++;
      } else if (written < capacity) {
         props[written++] = table[i];
      } else {
         // A full array leaves written at capacity: 3 supported rows with room for 2 give count 2
         // and VK_INCOMPLETE.
         incomplete = true;
      }
   }
   *count = written;
   return incomplete ? VK_INCOMPLETE : VK_SUCCESS;
}
