// Enumerant names of VkObjectType, VkResult and VkStructureType.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vulkan/runtime/object/enum_names.h"

namespace {

// Checks the three value-to-name functions through tables of function pointers, so one loop body
// serves them all. The first test compares chosen values with exact strings, including each
// function's fallback text for an unlisted value. The second sweeps whole number ranges and counts
// the values that get something other than that fallback, so an entry gained or lost changes the
// total even when no sampled value is affected.
TEST(EnumNames, NamedValuesAndUnknownOnes)
{
   struct name_case {
      const char *(*fn)(int32_t);
      // Held in 64 bits and narrowed to int32_t at the call; every value in the table fits, so the
      // cast changes nothing.
      int64_t value;
      const char *name;
   };
   const name_case cases[] = {
      {vk_result_name, -1, "VK_ERROR_OUT_OF_HOST_MEMORY"},
      {vk_result_name, 0, "VK_SUCCESS"},
      {vk_result_name, 1000001003, "VK_SUBOPTIMAL_KHR"},
      {vk_result_name, -1000257000, "VK_ERROR_INVALID_DEVICE_ADDRESS_EXT"},
      {vk_result_name, 0x7FFFFFFF, "VK_RESULT_MAX_ENUM"},
      {vk_result_name, 99, "Unknown VkResult value."},
      {vk_object_type_name, 25, "VK_OBJECT_TYPE_COMMAND_POOL"},
      {vk_object_type_name, 0, "VK_OBJECT_TYPE_UNKNOWN"},
      {vk_object_type_name, 1000482000, "VK_OBJECT_TYPE_SHADER_EXT"},
      {vk_object_type_name, 1000210000, "VK_OBJECT_TYPE_PERFORMANCE_CONFIGURATION_KORVA"},
      {vk_object_type_name, 0x7FFFFFFF, "VK_OBJECT_TYPE_MAX_ENUM"},
      {vk_object_type_name, 777, "Unknown VkObjectType value."},
      {vk_structure_type_name, 0, "VK_STRUCTURE_TYPE_APPLICATION_INFO"},
      {vk_structure_type_name, 0x7FFFFFFF, "VK_STRUCTURE_TYPE_MAX_ENUM"},
      {vk_structure_type_name, 12345, "Unknown VkStructureType value."},
      // Aliased values give their shortest name.
      {vk_structure_type_name, 1000063000,
       "VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DRAW_PARAMETER_FEATURES"},
      {vk_structure_type_name, 1000082000,
       "VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT16_INT8_FEATURES_KHR"},
      {vk_structure_type_name, 1000120000,
       "VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VARIABLE_POINTER_FEATURES"},
      {vk_structure_type_name, 1000053001, "VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES"},
      // The native-buffer structures belong to the driver's world.
      {vk_structure_type_name, 1000010000, "VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID"},
   };
   for (const name_case &c : cases)
      EXPECT_STREQ(c.fn((int32_t)c.value), c.name) << c.value;
}

// Every value the three functions name, counted over the core range and every extension
// block in both directions.
TEST(EnumNames, CountOfNamedValues)
{
   struct count_case {
      const char *(*fn)(int32_t);
      const char *unknown;
      int expect;
   };
   const count_case cases[] = {
      {vk_object_type_name, "Unknown VkObjectType value.", 61},
      {vk_result_name, "Unknown VkResult value.", 51},
      {vk_structure_type_name, "Unknown VkStructureType value.", 1239},
   };
   for (const count_case &c : cases) {
      int named = 0, core = 0;
      // A value counts as named when its text differs from the fallback, so the count says nothing
      // about whether the name is the right one.
      auto probe = [&](int64_t v) {
         if (strcmp(c.fn((int32_t)v), c.unknown) != 0)
            named++;
      };
      // Covers -1000 to 999. Negative values go into the total only; core counts just 0 to 999.
      for (int64_t v = -1000; v < 1000; v++) {
         probe(v);
         if (v >= 0 && strcmp(c.fn((int32_t)v), c.unknown) != 0)
            core++;
      }
      for (int64_t ext = 0; ext < 1000; ext++) {
         for (int64_t off = 0; off < 1000; off++) {
            // With ext 257 and off 0 this gives 1000257000, and the negated probe reaches
            // -1000257000. The largest value, 1000999999, still fits int32_t, and no value is
            // probed twice.
            const int64_t v = 1000000000 + ext * 1000 + off;
            probe(v);
            probe(-v);
         }
      }
      // 2147483647 lies beyond both sweeps, so it needs a probe of its own to enter the total.
      probe(0x7FFFFFFF);
      EXPECT_EQ(named, c.expect) << c.unknown;
      // Splits the structure-type total: 57 of the 1239 names must lie in 0 to 999, leaving 1182
      // for all other probed values.
      if (c.fn == vk_structure_type_name) {
         EXPECT_EQ(core, 57);
      }
   }
}

} // namespace
