/*
 * Turns a physical device's features into SPIR-V capabilities and hands them over either as one
 * callback per capability number or as a single block copy; both functions compute the set afresh
 * on each call.
 */
#include "vulkan/runtime/pipeline/spirv_translate_caps.h"

#include "vulkan/runtime/device/vk_spirv_caps.h"

#include <cstring>

void vk_spirv_caps_for_each(const vk_physical_device_obj *pdev,
                            void (*fn)(void *data, uint32_t capability, bool enabled), void *data)
{
   const spirv_capability_set caps = vk_spirv_caps_from_features(pdev);
   for (uint32_t i = 0; i < SPIRV_CAPABILITY_COUNT; i++) {
      const uint32_t capability = spirv_capability_numbers[i];
      fn(data, capability, spirv_capability_set_has(&caps, capability));
   }
}

bool vk_spirv_caps_bytes(const vk_physical_device_obj *pdev, bool *out, uint32_t count)
{
   // With another length the bytes would line up with the wrong capabilities, so nothing is
   // copied.
   if (count != SPIRV_CAPABILITY_COUNT)
      return false;
   const spirv_capability_set caps = vk_spirv_caps_from_features(pdev);
   memcpy(out, &caps, sizeof(caps));
   return true;
}
