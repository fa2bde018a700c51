// Prints the generated name maps, slot maps and providers as JSON, for the registry checker
// (entry_registry_check.py), which compares them with its own reading of the registry.

#include <cstdio>
#include <cstring>

#include "vulkan/runtime/device/entry.h"

// Writes a single JSON object to standard output: first the two extension row counts, then one
// member for each of the instance, physical device and device levels. The template accepts slot
// maps of different integer types, and the caller counts the trampolines because their tables
// differ by level. Commas are placed by hand, before each element but the first, and the last flag
// drops the one after the final level.
template <typename SlotT>
static void dump_level(const char *name, const vk_entry_name_map *map, const SlotT *slot_map,
                       const vk_entry_providers *providers, uint32_t trampolines, bool last)
{
   printf("  \"%s\": {\n    \"records\": [", name);
   for (uint32_t i = 0; i < map->entry_count; i++) {
      const vk_entry_name_record *r = &map->entries[i];
      printf("%s\n      [\"%s\", %u, %u, %d]", i ? "," : "", map->names + r->name_offset,
             r->name_offset, r->hash, r->entry_index);
   }
   printf("\n    ],\n    \"buckets\": [");
   for (uint32_t b = 0; b < map->bucket_count; b++)
      printf("%s%u", b ? ", " : "", map->buckets[b]);
   printf("],\n    \"slot_map\": [");
   // Indexed by entry number, while the records above are printed in table order and carry their
   // entry number as the last field.
   for (uint32_t i = 0; i < map->entry_count; i++)
      printf("%s%u", i ? ", " : "", (unsigned)slot_map[i]);
   printf("],\n    \"providers\": [");
   for (uint32_t i = 0; i < map->entry_count; i++) {
      printf("%s[", i ? ", " : "");
      // Element i owns the codes from first[i] up to first[i + 1], so first needs entry_count + 1
      // elements. With first = {0, 1, 3}, element 1 prints codes[1] and codes[2]; equal bounds
      // print [].
      for (uint32_t p = providers->first[i]; p < providers->first[i + 1]; p++)
         printf("%s%u", p > providers->first[i] ? ", " : "", providers->codes[p]);
      printf("]");
   }
   printf("],\n    \"trampolines\": %u\n  }%s\n", trampolines, last ? "" : ",");
}

int main()
{
   printf("{\n  \"extension_rows\": [%u, %u],\n", VK_INSTANCE_EXTENSION_COUNT,
          VK_DEVICE_EXTENSION_COUNT);
   dump_level("instance", &vk_instance_name_map, vk_instance_slot_map,
              &vk_instance_entry_providers, 0, false);
   uint32_t pd = 0, dev = 0;
   // Each comparison adds 0 or 1, so the sums count the slots that have a trampoline.
   for (uint32_t s = 0; s < VK_PHYSDEV_SLOT_COUNT; s++)
      pd += vk_physdev_trampolines.slots[s] != nullptr;
   for (uint32_t s = 0; s < VK_DEVICE_SLOT_COUNT; s++)
      dev += vk_device_trampolines.slots[s] != nullptr;
   dump_level("physical_device", &vk_physdev_name_map, vk_physdev_slot_map,
              &vk_physdev_entry_providers, pd, false);
   dump_level("device", &vk_device_name_map, vk_device_slot_map, &vk_device_entry_providers, dev,
              true);
   printf("}\n");
   return 0;
}
