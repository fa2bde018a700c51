// STAND-IN for the records of the window-system integration that the runtime device reads,
// with the fields that code gives them. Remove when the window-system code lands.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object.h"
#include "vulkan/vulkan.h"

// Per-physical-device state of the window system.
struct wsi_device_state {
   float timestamp_period; // nanoseconds per device timestamp tick
   // Width of the presentation timestamps; 64 means full-width device timestamps, which
   // convert to nanoseconds by multiplying with the period.
   uint32_t present_timestamp_bits;
   uint8_t supports_modifiers; // DRM format modifiers can be used
   int render_fd;              // the physical device's render node
};

struct wsi_swapchain_obj {
   vk_obj_header base;
   wsi_device_state *wsi;
   VkTimeDomainKHR present_time_domain;
};
