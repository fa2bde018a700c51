// The driver's entry tables, generated from the ozk_ entry points its headers declare.
#pragma once

#include "vulkan/runtime/device/vk_entrypoints.h"

extern const vk_instance_entry_table ozk_instance_entries;
extern const vk_physdev_entry_table ozk_physdev_entries;
extern const vk_device_entry_table ozk_device_entries;
