// How Vulkan calls find their way in: the loader-interface entry points, name lookup through
// the generated per-level name maps (filtered by the API version and the enabled extensions),
// and dispatch tables built by layering entry tables.
//
// Levels follow a command's first parameter: device (VkDevice, VkQueue, VkCommandBuffer),
// physical device (VkPhysicalDevice) or instance (anything else, the global commands
// included). The tables, entry and slot numbers are in the generated vk_entrypoints.h.
#pragma once

#include <cstdint>

#include "vulkan/runtime/device/vk_entrypoints.h"
#include "vulkan/vulkan.h"

struct vk_instance_obj;

// The highest loader-interface version this system offers.
inline constexpr uint32_t VK_MAX_ICD_INTERFACE_VERSION = 7;

// The negotiated loader-interface version; starts at 7 and only ever decreases.
extern uint32_t vk_negotiated_icd_version;

extern "C" {
// Lowers *pSupportedVersion and the stored version to the smaller of the two.
__attribute__((visibility("default"))) VKAPI_ATTR VkResult VKAPI_CALL
vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t *pSupportedVersion);
// Physical-device commands only, always answered with trampolines.
__attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vk_icdGetPhysicalDeviceProcAddr(VkInstance instance, const char *pName);
}

// The resolver behind vkGetInstanceProcAddr: the global commands come from global_entries
// (the driver's instance entry table) whatever the instance, instance commands from the
// instance's dispatch table, physical-device and device commands as trampolines.
PFN_vkVoidFunction vk_instance_lookup_proc(const vk_instance_obj *instance,
                                           const vk_instance_entry_table *global_entries,
                                           const char *name);
// Any name of any level for an instance, without availability checks.
PFN_vkVoidFunction vk_instance_lookup_proc_unchecked(const vk_instance_obj *instance,
                                                     const char *name);

// The entry index of a name in a level's map, or -1.
int32_t vk_entry_name_map_find(const vk_entry_name_map *map, const char *name);
uint32_t vk_entry_name_hash(const char *name);

// Checked lookups on a dispatch-shaped table (a dispatch table or a trampoline table).
// instance_extensions and device_extensions are enabled-extension flag arrays, one byte per
// extension-table row. Without a device array every device-extension provider counts as
// satisfied.
PFN_vkVoidFunction vk_instance_entry_lookup(const vk_instance_dispatch_table *table,
                                            const char *name, uint32_t api_version,
                                            const uint8_t *instance_extensions);
PFN_vkVoidFunction vk_physdev_entry_lookup(const vk_physdev_dispatch_table *table,
                                           const char *name, uint32_t api_version,
                                           const uint8_t *instance_extensions);
PFN_vkVoidFunction vk_device_entry_lookup(const vk_device_dispatch_table *table,
                                          const char *name, uint32_t api_version,
                                          const uint8_t *instance_extensions,
                                          const uint8_t *device_extensions);

PFN_vkVoidFunction vk_instance_entry_lookup_unchecked(const vk_instance_dispatch_table *table,
                                                      const char *name);
PFN_vkVoidFunction vk_physdev_entry_lookup_unchecked(const vk_physdev_dispatch_table *table,
                                                     const char *name);
PFN_vkVoidFunction vk_device_entry_lookup_unchecked(const vk_device_dispatch_table *table,
                                                    const char *name);

// Fills a dispatch table from an entry table. With overwrite, the table is cleared first and
// every non-null entry stored in its slot (of alias names sharing a slot, the last non-null in
// entry order wins); without, only empty slots are filled. Layering is one overwrite build from
// the highest-priority table, then fill-only builds in decreasing priority.
void vk_instance_dispatch_build(vk_instance_dispatch_table *dispatch,
                                const vk_instance_entry_table *entries, bool overwrite);
void vk_physdev_dispatch_build(vk_physdev_dispatch_table *dispatch,
                               const vk_physdev_entry_table *entries, bool overwrite);
void vk_device_dispatch_build(vk_device_dispatch_table *dispatch,
                              const vk_device_entry_table *entries, bool overwrite);
