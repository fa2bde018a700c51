// Prints what the generated feature, property and SPIR-V capability code does, for the
// independent registry checker (core_tables_check.py):
//   caps               "<number> <name>" for each member of the capability set, in order
//   handled            reads structure-type values from standard input, prints
//                      "<value> <feature fill handles it> <property fill handles it>"
//   feature-entries    reads structure-type values; for each table entry k alone set, prints
//                      "<k> <value> <member index>" for every member of a handled structure
//                      it sets
//   counts             "<feature entries> <feature structs> <property structs> <capabilities>"

#include <cstdio>
#include <cstring>
#include <vector>

#include "vulkan/runtime/device/features.h"
#include "vulkan/runtime/device/properties.h"

namespace {

std::vector<int64_t> read_types()
{
   std::vector<int64_t> types;
   long long v;
   while (scanf("%lld", &v) == 1)
      types.push_back(v);
   return types;
}

// Large enough for any feature or property structure.
struct scratch {
   alignas(16) unsigned char bytes[8192];
   VkBaseOutStructure *reset(int64_t type)
   {
      memset(bytes, 0, sizeof(bytes));
      auto *s = (VkBaseOutStructure *)bytes;
      s->sType = (VkStructureType)type;
      return s;
   }
};

} // namespace

int main(int argc, char **argv)
{
   if (argc != 2)
      return 2;
   const char *mode = argv[1];
   if (!strcmp(mode, "counts")) {
      printf("%u %u %u %u\n", VK_FEATURE_TABLE_ENTRIES, VK_FEATURE_STRUCT_COUNT,
             VK_PROPERTY_STRUCT_COUNT, SPIRV_CAPABILITY_COUNT);
      return 0;
   }
   if (!strcmp(mode, "caps")) {
      for (uint32_t i = 0; i < SPIRV_CAPABILITY_COUNT; i++)
         printf("%u %s\n", spirv_capability_numbers[i], spirv_capability_names[i]);
      return 0;
   }
   static scratch buf;
   if (!strcmp(mode, "handled")) {
      const vk_feature_table features = {};
      const vk_property_table props = {};
      for (int64_t t : read_types()) {
         const bool f = vk_feature_table_fill(&features, buf.reset(t));
         const bool p = vk_property_table_fill(&props, buf.reset(t));
         printf("%lld %d %d\n", (long long)t, f, p);
      }
      return 0;
   }
   if (!strcmp(mode, "feature-entries")) {
      const std::vector<int64_t> types = read_types();
      for (uint32_t k = 0; k < VK_FEATURE_TABLE_ENTRIES; k++) {
         vk_feature_table table = {};
         ((uint8_t *)&table)[k] = 1;
         for (int64_t t : types) {
            if (!vk_feature_table_fill(&table, buf.reset(t)))
               continue;
            const VkBool32 *members = (const VkBool32 *)(buf.bytes + sizeof(VkBaseOutStructure));
            const uint32_t words = (sizeof(buf.bytes) - sizeof(VkBaseOutStructure)) / 4;
            for (uint32_t i = 0; i < words; i++) {
               if (members[i])
                  printf("%u %lld %u\n", k, (long long)t, i);
            }
         }
      }
      return 0;
   }
   return 2;
}
