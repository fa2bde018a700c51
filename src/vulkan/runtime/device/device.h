// vk_device_obj: the runtime part of the driver's device, which embeds it first; a VkDevice
// handle points at it.
//
// Device setup records the enabled extensions and features, completes the driver-built
// dispatch table, chooses how timelines and queue submission work from the sync kinds of the
// physical device, and reads the calibrated-timestamp, memory-report and robustness settings.
// The device also handles device loss and implements the device's generic commands.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "util/threads/futex.h"
#include "util/log/growarray.h"
#include "util/containers/hash_table.h"
#include "util/threads/threads.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/runtime/device/vk_entrypoints.h"
#include "vulkan/runtime/device/vk_features.h"
#include "vulkan/vulkan.h"

struct util_syncobj_provider;
struct vk_command_buffer_ops;
struct vk_physical_device_obj;
struct vk_pipeline_cache_obj;
struct vk_device_shader_ops;
struct vk_sync_wait_item;

// How timeline semaphores are made.
enum vk_device_timeline_mode : uint32_t {
   VK_DEVICE_TIMELINE_MODE_NONE = 0,
   VK_DEVICE_TIMELINE_MODE_EMULATED = 1,
   VK_DEVICE_TIMELINE_MODE_ASSISTED = 2,
   VK_DEVICE_TIMELINE_MODE_NATIVE = 3,
};

// How queues submit.
enum vk_device_submit_mode : uint32_t {
   VK_DEVICE_SUBMIT_MODE_IMMEDIATE = 0,
   VK_DEVICE_SUBMIT_MODE_DEFERRED = 1,
   VK_DEVICE_SUBMIT_MODE_THREADED = 2,
   VK_DEVICE_SUBMIT_MODE_THREADED_ON_DEMAND = 3,
};

// A token of the device's memory trace: its kind in word 0. Tokens of kind 0 own the heap
// block in word 3; tokens of kind 8 whose word 5 is 14 own the heap block in word 8. In the
// 32-bit build every field is one 32-bit word; block pointers are pointer-sized.
struct vk_memory_trace_token {
   uint32_t kind;
   uint32_t word1;
   uint32_t word2;
   void *block3;
   uint32_t word4;
   uint32_t word5;
   uint32_t word6;
   uint32_t word7;
   void *block8;
   uint32_t word9;
};

inline constexpr uint32_t VK_MEMORY_TRACE_TOKEN_RESOURCE_NAME = 0;
inline constexpr uint32_t VK_MEMORY_TRACE_TOKEN_RESOURCE_DESC = 8;
inline constexpr uint32_t VK_MEMORY_TRACE_RESOURCE_OWNS_BLOCK = 14;

struct vk_device_memory_trace {
   util_growarray tokens; // vk_memory_trace_token records
   uint8_t active;
   util_hashmap *handles; // keyed by 64-bit values
};

struct vk_device_memory_report {
   PFN_vkDeviceMemoryReportCallbackEXT callback;
   void *user_data;
};

struct vk_device_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_DEVICE, its device pointer at the device itself
   VkAllocationCallbacks alloc; // the application's, else a copy of the instance's
   vk_physical_device_obj *physical;
   uint8_t enabled_extensions[VK_DEVICE_EXTENSION_COUNT];
   vk_feature_table enabled_features;
   // Reached by the device trampolines, for queues and command buffers through their header.
   vk_device_dispatch_table dispatch;
   // Used to replay recorded secondary command buffers; this driver replays in its own code.
   const vk_device_dispatch_table *replay_dispatch;
   const vk_command_buffer_ops *command_buffer_ops; // set by the driver
   // The device's shader operations, which the generic shader objects and pipelines call;
   // this system's driver installs none.
   const vk_device_shader_ops *shader_ops;

   // The last private-data slot index handed out; the first slot gets 1.
   std::atomic<uint32_t> private_data_next_index;

   vk_list_link queues; // vk_queue_obj, through the link after their header

   std::atomic<int32_t> lost; // only grows: once lost, a device stays lost
   std::atomic<uint8_t> lost_reported; // taken by the one thread that reports the loss

   // Driver hooks, set after setup.
   VkResult (*check_status)(vk_device_obj *device);
   VkResult (*get_timestamp)(vk_device_obj *device, uint64_t *timestamp);
   VkResult (*copy_sync_payloads)(vk_device_obj *device, uint32_t wait_count,
                                  const vk_sync_wait_item *waits, uint32_t signal_count,
                                  const vk_sync_wait_item *signals);
   // Created by the driver, destroyed at teardown.
   util_syncobj_provider *syncobj_provider;

   // Frame capture: the frame counter advances at every present; the trace lock guards the
   // capture triggers (the hot-key flag is set by a window-system thread); the capture hook,
   // when the driver installs one, captures the frame presented on a queue.
   std::atomic<uint32_t> frame_counter;
   util_futex_mutex trace_lock;
   uint8_t trace_hotkey_trigger;
   VkResult (*capture_trace)(VkQueue queue);

   // The domain calibrated timestamps are taken in, and the device timestamp period rounded
   // up to whole nanoseconds.
   VkTimeDomainKHR calibration_domain;
   uint64_t device_period_ns;

   vk_pipeline_cache_obj *default_pipeline_cache;

   vk_device_timeline_mode timeline_mode;
   vk_device_submit_mode submit_mode;

   vk_device_memory_trace memory_trace;

   // Private data of swapchains and surfaces, keyed by the whole 64-bit handle; created on
   // first use and guarded by its mutex.
   mtx_t swapchain_private_mutex;
   util_hashmap *swapchain_private;
   // Debug names of surfaces, keyed by the whole 64-bit handle; created on first use.
   mtx_t surface_name_mutex;
   util_hashmap *surface_names;

   uint8_t pipeline_binary_internal_cache_disabled;
   // Compiles the pre-rasterization and fragment stages of generic graphics pipelines as
   // separate groups; cleared at setup and never set by this system's driver.
   uint8_t gfx_always_split;

   vk_device_memory_report *memory_reports;
   uint32_t memory_report_count;

   // Default pipeline robustness.
   VkPipelineRobustnessBufferBehavior robust_storage_buffers;
   VkPipelineRobustnessBufferBehavior robust_uniform_buffers;
   VkPipelineRobustnessBufferBehavior robust_vertex_inputs;
   VkPipelineRobustnessImageBehavior robust_images;
   uint8_t null_uniform_buffer_descriptor;
   uint8_t null_storage_buffer_descriptor;
};

inline vk_device_obj *vk_device_from_handle(VkDevice device)
{
   return (vk_device_obj *)device;
}

inline VkDevice vk_device_to_handle(vk_device_obj *device)
{
   device->base.client_visible = 1;
   return (VkDevice)device;
}

// The file the device's reports name: the reporting source file itself.
#define VK_DEVICE_REPORT_FILE __FILE__

// Sets up the record from vkCreateDevice's arguments. dispatch is the driver-built table (its
// empty slots are filled from the runtime's generic device entries), or null for an empty
// table; alloc null means the instance's callbacks. On failure everything setup made is
// released; the driver frees the record.
VkResult vk_device_setup(vk_device_obj *device, vk_physical_device_obj *pdev,
                         const vk_device_dispatch_table *dispatch,
                         const VkDeviceCreateInfo *create_info,
                         const VkAllocationCallbacks *alloc);
void vk_device_teardown(vk_device_obj *device);

// Marks the device lost: the first loss is reported with the message, later calls only report
// the queues' recorded losses once. Always VK_ERROR_DEVICE_LOST.
VkResult vk_device_declare_lost(vk_device_obj *device, const char *file, int line,
                                const char *format, ...) __attribute__((format(printf, 4, 5)));
// Reports the queues' recorded losses and the timeline mode, unless another call has reported
// the loss already.
void vk_device_log_loss(vk_device_obj *device);

inline bool vk_device_is_lost(const vk_device_obj *device)
{
   // Acquire: the queues' loss records written before the count was raised are visible.
   return device->lost.load(std::memory_order_acquire) > 0;
}

// VK_ERROR_DEVICE_LOST when the device is lost, reporting the queues' losses the first time;
// else VK_SUCCESS.
inline VkResult vk_device_check_lost(vk_device_obj *device)
{
   if (!vk_device_is_lost(device))
      return VK_SUCCESS;
   if (!device->lost_reported.load(std::memory_order_acquire))
      vk_device_log_loss(device);
   return VK_ERROR_DEVICE_LOST;
}

// After a wait: device loss meanwhile wins, then the driver's status check, then the result.
inline VkResult vk_device_wait_result(vk_device_obj *device, VkResult result)
{
   if (vk_device_is_lost(device))
      return VK_ERROR_DEVICE_LOST;
   if (device->check_status) {
      VkResult status = device->check_status(device);
      if (status != VK_SUCCESS)
         return status;
   }
   return result;
}

const char *vk_device_timeline_mode_name(uint32_t mode);

// In deferred submit mode, flushes the queues' ready deferred submissions until no queue makes
// progress; the first failure is returned. Success at once in any other mode.
VkResult vk_device_flush_deferred_submits(vk_device_obj *device);

// A timestamp of a time domain: the device's (through the get-timestamp hook), or a host clock
// in nanoseconds (device may then be null). VK_ERROR_FEATURE_NOT_PRESENT for any other domain
// or a clock that cannot be read.
VkResult vk_device_get_domain_timestamp(vk_device_obj *device, VkTimeDomainKHR domain,
                                        uint64_t *timestamp);

// Signals the semaphores and fences once the waited semaphores' payloads are pending, without
// a GPU submission (the window system's present path).
VkResult vk_device_copy_sync_payloads(vk_device_obj *device, uint32_t wait_count,
                                      const VkSemaphoreSubmitInfo *waits, uint32_t signal_count,
                                      const VkSemaphoreSubmitInfo *signals, uint32_t fence_count,
                                      const VkFence *fences);

void vk_device_memory_trace_finish(vk_device_obj *device);

// Generic device commands.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_generic_GetDeviceProcAddr(VkDevice device,
                                                                      const char *pName);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetDeviceQueue(VkDevice device, uint32_t queueFamilyIndex,
                                                     uint32_t queueIndex, VkQueue *pQueue);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetDeviceQueue2(VkDevice device,
                                                      const VkDeviceQueueInfo2 *pQueueInfo,
                                                      VkQueue *pQueue);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_MapMemory(VkDevice device, VkDeviceMemory memory,
                                                    VkDeviceSize offset, VkDeviceSize size,
                                                    VkMemoryMapFlags flags, void **ppData);
VKAPI_ATTR void VKAPI_CALL vk_generic_UnmapMemory(VkDevice device, VkDeviceMemory memory);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetDeviceGroupPeerMemoryFeatures(
   VkDevice device, uint32_t heapIndex, uint32_t localDeviceIndex, uint32_t remoteDeviceIndex,
   VkPeerMemoryFeatureFlags *pPeerMemoryFeatures);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetImageMemoryRequirements(
   VkDevice device, VkImage image, VkMemoryRequirements *pMemoryRequirements);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_BindImageMemory(VkDevice device, VkImage image,
                                                          VkDeviceMemory memory,
                                                          VkDeviceSize memoryOffset);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetImageSparseMemoryRequirements(
   VkDevice device, VkImage image, uint32_t *pSparseMemoryRequirementCount,
   VkSparseImageMemoryRequirements *pSparseMemoryRequirements);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_DeviceWaitIdle(VkDevice device);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_RegisterCustomBorderColorEXT(
   VkDevice device, const VkSamplerCustomBorderColorCreateInfoEXT *pBorderColor,
   VkBool32 requestIndex, uint32_t *pIndex);
VKAPI_ATTR void VKAPI_CALL vk_generic_UnregisterCustomBorderColorEXT(VkDevice device,
                                                                     uint32_t index);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetCalibratedTimestampsKHR(
   VkDevice device, uint32_t timestampCount, const VkCalibratedTimestampInfoKHR *pTimestampInfos,
   uint64_t *pTimestamps, uint64_t *pMaxDeviation);
