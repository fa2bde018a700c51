// ozk_driver_instance: what vkCreateInstance returns. It wraps the runtime instance, holds the
// driver's options resolved from the driver-configuration files (driver name "quarn") and the
// environment, and installs the hooks through which the runtime makes physical devices.
#pragma once

#include <cstdint>

#include "util/config/driconf.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct ozk_driver_instance {
   vk_instance_obj vk; // first: handles point here
   driconf_option_cache dri_options;
   driconf_option_info available_dri_options;
   vk_memctx_allocator options_alloc; // the instance's callbacks, which the options live in
   uint8_t assume_full_subgroups; // "ozk_assume_full_subgroups", 0 to 32
   bool limit_trig_input_range;
   bool sample_mask_out_opengl_behaviour;
   float lower_depth_range_rate;
   bool report_vk_1_3;
   bool no_16bit;
};

inline ozk_driver_instance *ozk_driver_instance_from_handle(VkInstance instance)
{
   return (ozk_driver_instance *)instance;
}

// The Vulkan version the driver offers: 1.3.352.
inline constexpr uint32_t OZK_API_VERSION = VK_MAKE_API_VERSION(0, 1, 3, 352);

// QUARN_DEBUG flags (video code).
inline constexpr uint32_t OZK_DEBUG_VIDEO_DECODE = 0x1;
inline constexpr uint32_t OZK_DEBUG_VIDEO_DEBUG = 0x2;
inline constexpr uint32_t OZK_DEBUG_VIDEO_ENCODE = 0x4;

// Parsed from QUARN_DEBUG at every instance creation; the last writer wins.
extern uint32_t ozk_debug_flags;

// The driver's option list, in its order (three rows are section headings).
inline constexpr uint32_t OZK_DRI_OPTION_COUNT = 17;
extern const driconf_option_desc ozk_dri_option_list[OZK_DRI_OPTION_COUNT];

// The supported instance extensions, one flag per instance-extension row.
const uint8_t *ozk_supported_instance_extensions(void);

VKAPI_ATTR VkResult VKAPI_CALL ozk_EnumerateInstanceVersion(uint32_t *pApiVersion);
VKAPI_ATTR VkResult VKAPI_CALL ozk_EnumerateInstanceExtensionProperties(
   const char *pLayerName, uint32_t *pPropertyCount, VkExtensionProperties *pProperties);
VKAPI_ATTR VkResult VKAPI_CALL ozk_EnumerateInstanceLayerProperties(
   uint32_t *pPropertyCount, VkLayerProperties *pProperties);
VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateInstance(const VkInstanceCreateInfo *pCreateInfo,
                                                  const VkAllocationCallbacks *pAllocator,
                                                  VkInstance *pInstance);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyInstance(VkInstance instance,
                                               const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL ozk_GetInstanceProcAddr(VkInstance instance,
                                                                 const char *pName);
