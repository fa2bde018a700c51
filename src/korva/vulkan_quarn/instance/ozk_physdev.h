// ozk_physdev: one accepted GPU render node. The probe (the runtime's try-create hook) checks
// the GPU and the kernel, and fills the memory heaps and types, the queue families, the
// compiler, the UUIDs, the disk cache and the capability tables; the physical-device queries for
// queue families, memory and multisample properties answer from what it stored.
#pragma once

#include <cstdint>

#include "korva/devinfo/korva_device_info.h"
#include "korva/devinfo/korva_measure.h"
#include "korva/metrics/korva_perf.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format_caps.h"
#include "vulkan/runtime/sync/drm_syncobj.h"
#include "vulkan/runtime/sync/sync.h"
#include "korva/vulkan_quarn/instance/ozk_wsi.h"
#include "vulkan/wsi/wsi_common.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/vulkan.h"

struct _drmDevice;
struct korva_engine_info;
struct ozk_cmdbuf;
struct ozk_driver_instance;
struct ozk_gpu_addr;
struct ozk_gpu_memcpy_state;
struct ozk_batch_cursor;
struct ozk_kernel_bo;
struct ozk_logical_device;

inline constexpr uint32_t OZK_MAX_QUEUE_FAMILIES = 4;
inline constexpr uint32_t OZK_MAX_MEMORY_TYPES = 32;
inline constexpr uint32_t OZK_MAX_MEMORY_HEAPS = 16;
// The width of the command streamer's TIMESTAMP counter, which wraps there: every queue's
// timestampValidBits, and the bits of the register that a device-domain timestamp keeps.
inline constexpr uint32_t OZK_TIMESTAMP_VALID_BITS = 36;

struct ozk_queue_family {
   VkQueueFlags queueFlags;
   uint32_t queueCount;
   uint32_t engine_class; // 0 render, 2 video
};

struct ozk_memory_type {
   VkMemoryPropertyFlags propertyFlags;
   uint32_t heapIndex;
};

struct ozk_memory_heap {
   uint64_t size;
   VkMemoryHeapFlags flags;
   // What the process has allocated from the heap, updated atomically by allocations: a
   // counter shared by the physical devices of the same render node in every instance.
   uint64_t *used;
};

// The process's use of the heaps of one render node (ozk_physdev_memory.cpp).
struct ozk_heap_usage;

// The render-node path is kept whole: device creation opens it again.
inline constexpr uint32_t OZK_PATH_SIZE = 256;

struct ozk_physdev {
   vk_physical_device_obj vk; // first: handles point here
   ozk_driver_instance *instance;
   char path[OZK_PATH_SIZE];
   korva_device_info info;
   bool supports_48bit_addresses;
   // The instance's callbacks, which the physical device's trees live in.
   vk_memctx_allocator mem_alloc;
   // The compiler, in a tree of its own (its register sets and options with it).
   void *compiler_ctx;
   pav_compiler *compiler;
   qsf_device qsf_dev;
   korva_perf_config *perf;
   void *perf_ctx; // the tree the metrics live in (null before the first probe)
   uint32_t n_perf_query_commands;
   bool support_incomplete;
   int32_t cmd_parser_version;
   int32_t max_context_priority;
   uint64_t gtt_size;
   bool use_relocations;
   bool use_softpin;
   bool always_bindless;
   bool use_call_secondary;
   bool has_64bit_buffer_access;
   bool supports_bindless_samplers;
   bool has_reg_timestamp;
   bool always_flush_cache;
   struct {
      uint32_t family_count;
      ozk_queue_family families[OZK_MAX_QUEUE_FAMILIES];
   } queue;
   struct {
      uint32_t type_count;
      ozk_memory_type types[OZK_MAX_MEMORY_TYPES];
      uint32_t heap_count;
      ozk_memory_heap heaps[OZK_MAX_MEMORY_HEAPS];
      bool need_flush;
      ozk_heap_usage *usage; // holds the heaps' `used` counters
   } memory;
   struct {
      uint64_t size;
      uint64_t available;
   } sys;
   uint8_t driver_build_sha[32];
   uint8_t pipeline_cache_uuid[VK_UUID_SIZE];
   uint8_t driver_uuid[VK_UUID_SIZE];
   uint8_t device_uuid[VK_UUID_SIZE];
   vk_sync_kind sync_syncobj_kind;
   const vk_sync_kind *sync_types[2];
   const vk_cache_entry_ops *pipeline_cache_imports[2];
   wsi_device_state wsi_device;
   // The trace hooks of the generation, stored by its set-up: a timestamp written into a batch
   // (mode: 0 top of pipe, 1 end of pipe, 2 end of pipe after a command-streamer stall), a
   // copy of GPU memory on the command streamer, and the series of stream-output copies that
   // the trace flush writes into a batch of its own (begin, copies, end).
   void (*cmd_emit_timestamp)(ozk_batch_cursor *batch, ozk_logical_device *device,
                              ozk_kernel_bo *bo, uint64_t offset, uint32_t mode);
   void (*cmd_copy_gpu_data)(ozk_batch_cursor *batch, ozk_logical_device *device,
                             ozk_kernel_bo *dst_bo, uint64_t dst_offset, ozk_kernel_bo *src_bo,
                             uint64_t src_offset, uint32_t size);
   void (*gpu_memcpy_begin)(ozk_gpu_memcpy_state *state, ozk_logical_device *device,
                            ozk_batch_cursor *batch);
   void (*gpu_memcpy_copy)(ozk_gpu_memcpy_state *state, ozk_kernel_bo *dst_bo,
                           uint64_t dst_offset, ozk_kernel_bo *src_bo, uint64_t src_offset,
                           uint32_t size);
   void (*gpu_memcpy_end)(ozk_gpu_memcpy_state *state);
   int local_fd;
   bool has_local;
   int64_t local_major;
   int64_t local_minor;
   int master_fd;
   bool has_master;
   int64_t master_major;
   int64_t master_minor;
   korva_engine_info *engine_info;
   // KORVA_MEASURE: the core's state (its configuration is null when measuring is off) and
   // the frame counter that acquires advance.
   korva_measure_state measure;
   uint32_t measure_frame;
};

// The most one object can take of the GTT: on devices whose objects share a GTT of 32-bit
// addresses, what the kernel hands out (it keeps the low 64 KiB) less the page of the batch that
// every submission binds beside it; an object larger than that can never be submitted, so
// creation refuses it. With 48-bit addresses, the whole GTT.
inline uint64_t ozk_gtt_object_room(const ozk_physdev *pdev)
{
   constexpr uint64_t kernel_low = 64 * 1024, batch_page = 4096;
   if (pdev->supports_48bit_addresses || pdev->gtt_size < kernel_low + batch_page)
      return pdev->gtt_size;
   return pdev->gtt_size - kernel_low - batch_page;
}

inline ozk_physdev *ozk_physdev_from_handle(VkPhysicalDevice pdev)
{
   return (ozk_physdev *)pdev;
}

// The runtime's hooks.
VkResult ozk_physdev_try_create(vk_instance_obj *instance, _drmDevice *drm_device,
                                vk_physical_device_obj **out);
void ozk_physdev_destroy(vk_physical_device_obj *pdev);

// Queue families from the kernel's engine counts and QUARN_QUEUE_OVERRIDE (null: not set).
// Families that do not fit the table are refused with a warning.
void ozk_physdev_build_queue_families(ozk_physdev *pdev, bool have_engine_list, int gc_count,
                                      int v_count, const char *override);

// The heap size for the total system memory (0 when it could not be read).
uint64_t ozk_heap_size_for_system_memory(uint64_t total);
// Memory heaps and types from the system memory and the device description.
void ozk_physdev_init_memory(ozk_physdev *pdev);
// Points the heaps' `used` counters at the process's counters of the render node, made on the
// first use of the node; VK_ERROR_OUT_OF_HOST_MEMORY when they could not be made.
VkResult ozk_physdev_share_heap_usage(ozk_physdev *pdev);
// Drops the physical device's hold on the node's counters; the last one frees them.
void ozk_physdev_release_heap_usage(ozk_physdev *pdev);

// The capability tables of the runtime physical-device part.
void ozk_physdev_fill_capabilities(ozk_physdev *pdev);

// The pipeline-cache UUID, driver and device UUIDs from the library's build-id.
VkResult ozk_physdev_compute_uuids(ozk_physdev *pdev);

// Later-stage glue of the probe.
void ozk_measure_physdev_init(ozk_physdev *pdev);
void ozk_measure_physdev_destroy(ozk_physdev *pdev);

VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceQueueFamilyProperties2(
   VkPhysicalDevice physicalDevice, uint32_t *pQueueFamilyPropertyCount,
   VkQueueFamilyProperties2 *pQueueFamilyProperties);
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceMemoryProperties(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceMemoryProperties *pMemoryProperties);
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceMemoryProperties2(
   VkPhysicalDevice physicalDevice, VkPhysicalDeviceMemoryProperties2 *pMemoryProperties);
VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceMultisamplePropertiesEXT(
   VkPhysicalDevice physicalDevice, VkSampleCountFlagBits samples,
   VkMultisamplePropertiesEXT *pMultisampleProperties);
