// The test-only ICD: the runtime records with the driver's part stubbed. What it declares about
// its physical devices is here, so that the program that drives it through the Vulkan loader
// can check the answers; so are the test hooks it exports beside the loader interface.
#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

// The API version the stub driver offers, for the instance and its physical devices.
inline constexpr uint32_t TICD_API_VERSION = VK_API_VERSION_1_3;
inline constexpr uint32_t TICD_VENDOR_ID_FALLBACK = 0x4b56;

inline constexpr const char *TICD_INSTANCE_EXTENSIONS[] = {
   "VK_EXT_debug_report",
   "VK_EXT_debug_utils",
   "VK_KHR_get_physical_device_properties2",
};

inline constexpr const char *TICD_DEVICE_EXTENSIONS[] = {
   "VK_EXT_calibrated_timestamps",
   "VK_EXT_private_data",
   "VK_KHR_calibrated_timestamps",
   "VK_KHR_deferred_host_operations",
   "VK_KHR_external_fence_fd",
   "VK_KHR_external_semaphore_fd",
   "VK_KHR_shader_draw_parameters",
   "VK_KHR_timeline_semaphore",
};

// The driver name every physical device reports (VkPhysicalDeviceVulkan12Properties).
inline constexpr const char TICD_DRIVER_NAME[] = "korva test ICD";
inline constexpr uint32_t TICD_SUBGROUP_SIZE = 16;
inline constexpr uint32_t TICD_MAX_IMAGE_DIMENSION_2D = 16384;

// Test hooks, found with dlsym in the ICD the loader opened.
extern "C" {
// The device's timeline and submit modes (vk_device_timeline_mode, vk_device_submit_mode).
typedef void (*PFN_ticd_test_device_modes)(VkDevice device, uint32_t *timeline,
                                           uint32_t *submit);
// The loader-interface version the loader and the ICD agreed on.
typedef uint32_t (*PFN_ticd_test_negotiated_version)(void);
// Declares the device lost with the message; the runtime's result.
typedef VkResult (*PFN_ticd_test_declare_lost)(VkDevice device, const char *message);
// Stand-ins of a queue submission that signals a fence or a semaphore (at a value for a
// timeline): the payload is unwrapped and signalled as the driver's submission would.
typedef VkResult (*PFN_ticd_test_submit_signal_fence)(VkDevice device, VkFence fence);
typedef VkResult (*PFN_ticd_test_submit_signal_semaphore)(VkDevice device, VkSemaphore semaphore,
                                                          uint64_t value);
}
