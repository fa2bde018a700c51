// ozk_logical_device: the driver's device, the runtime device first. It holds the device's own
// render-node descriptor, its GPU address space (softpin mode), its buffer objects and their
// recyclers, its memory objects and its queues.
#pragma once

#include <cstdint>

#include "korva/devinfo/korva_device_info.h"
#include "korva/devinfo/korva_tracepoints.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/device/ozk_state_heap.h"
#include "korva/blit/blorp.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format_caps.h"
#include "util/containers/addr_heap.h"
#include "util/threads/syncobj_provider.h"
#include "util/threads/threads.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/queue/queue.h"
#include "vulkan/vulkan.h"

struct korva_decode_ctx;
struct ozk_backend_ops;
struct ozk_cmdbuf;
struct ozk_decoders;
struct ozk_logical_device;
struct ozk_physdev;
struct ozk_queue_family;
struct util_hashset;

struct ozk_hw_queue {
   vk_queue_obj vk; // first: handles point here
   ozk_logical_device *device;
   const ozk_queue_family *family;
   uint32_t exec_flags; // the engine selector of execbuffer
   vk_sync_obj *sync;   // KORVA_DEBUG "sync": signalled by every execbuffer and waited for
   korva_ds_queue ds_queue; // the queue's GPU trace data source
   korva_decode_ctx *decoder; // its family's batch decoder (KORVA_DEBUG "bat"), or null
};

struct ozk_logical_device {
   vk_device_obj vk; // first: handles point here
   ozk_physdev *physical;
   const korva_device_info *info;
   qsf_device qsf_dev;
   uint32_t context_id;
   int fd; // the device's own render-node descriptor
   bool can_chain_batches;
   bool use_softpin;
   // The device's callbacks, for the trees and rings of the device's own state that live as
   // long as it does.
   vk_memctx_allocator mem_alloc;
   // The GPU address heaps (softpin mode only), guarded by vma_mutex; their hole records live in
   // vma_ctx, a tree on mem_alloc.
   mtx_t vma_mutex;
   void *vma_ctx;
   util_addr_heap vma_lo;
   util_addr_heap vma_cva;
   util_addr_heap vma_hi;
   vk_list_link memory_objects; // ozk_device_memory_obj, under the device mutex
   ozk_bo_recycler batch_bo_pool;
   ozk_bo_registry bo_cache;
   ozk_scratch_bos scratch_pool;
   ozk_state_heap general_state_pool;
   ozk_state_heap dynamic_state_pool;
   ozk_reserved_state_list custom_border_colors; // from the dynamic pool
   ozk_state_slice border_colors; // the standard border-colour table, in the dynamic pool
   ozk_state_heap instruction_state_pool;
   ozk_state_heap surface_state_pool;
   ozk_state_slice null_surface_state; // a 1x1x1 null surface, in the surface state pool
   ozk_state_heap binding_table_pool; // softpin mode only
   bool robust_buffer_access;
   // The debug identifier block, with the address the emitters' post-sync writes go to after it.
   ozk_kernel_bo *workaround_bo;
   ozk_gpu_addr workaround_address;
   void *debug_frame_desc; // the block's frame record, or null
   alignas(8) uint64_t frame_number; // presents so far; the frame record holds a copy
   ozk_kernel_bo *trivial_batch_bo; // MI_BATCH_BUFFER_END: what an empty submission runs
   vk_pipeline_cache_obj *internal_cache; // the blit shaders'; the default one is vk's
   util_syncobj_provider syncobj_provider; // the runtime's, in the device's own record
   blorp_context blorp; // the blit engine's context
   void *blorp_mem_ctx; // the tree its hooks block lives in, on mem_alloc
   blorp_pav_backend blorp_backend; // the back-end functions the engine's compile hooks call
   const ozk_backend_ops *backend;       // the shader compiler's entries; null: the built-in ones
   ozk_cmdbuf *cmd_buffer_being_decoded;
   ozk_decoders *decoders; // KORVA_DEBUG "bat" or "bat-stats" only
   // The GPU trace collector and data source, and the "utrace" recycler of timestamp buffers.
   korva_ds_device ds_device;
   ozk_bo_recycler utrace_pool;
   bool has_context, has_service_bos, has_trace; // what destruction must undo
   util_hashset *doom64_images; // the application workaround layer's images, or null
   int perf_fd; // the open performance stream, or -1
   mtx_t mutex; // the device mutex
   uint32_t queue_count;
   ozk_hw_queue *queues;
};

inline ozk_logical_device *ozk_logical_device_from_handle(VkDevice device)
{
   return (ozk_logical_device *)device;
}

// The GPU address layout of softpin mode.
inline constexpr uint64_t OZK_GIB = 1ull << 30;
inline constexpr uint64_t OZK_VMA_LO_START = 1 * OZK_GIB;
inline constexpr uint64_t OZK_VMA_LO_END = 2 * OZK_GIB;
inline constexpr uint64_t OZK_DYNAMIC_STATE_BASE = 3 * OZK_GIB;
inline constexpr uint64_t OZK_SURFACE_STATE_BASE = 5 * OZK_GIB;
inline constexpr uint64_t OZK_INSTRUCTION_BASE = 6 * OZK_GIB;
inline constexpr uint64_t OZK_VMA_CVA_START = 7 * OZK_GIB;
inline constexpr uint64_t OZK_VMA_CVA_END = 11 * OZK_GIB;
inline constexpr uint64_t OZK_VMA_HI_START = 11 * OZK_GIB;
// The top of the address space that the layout leaves unused.
inline constexpr uint64_t OZK_VMA_HI_TOP_GAP = 4 * OZK_GIB;

// Bit 47 copied into bits 48 to 63.
inline uint64_t ozk_canonical_address(uint64_t address)
{
   return (uint64_t)(((int64_t)(address << 16)) >> 16);
}

inline uint64_t ozk_address_48(uint64_t address)
{
   return address & ((1ull << 48) - 1);
}

// Sets up the address heaps for a GTT of gtt_size bytes (softpin mode). A GTT too small for the
// fixed layout (below 11 GiB) is refused with VK_ERROR_INITIALIZATION_FAILED; up to 15 GiB the
// high heap is empty and every BO takes its address from the low heap.
VkResult ozk_device_init_address_space(ozk_logical_device *device, uint64_t gtt_size);
void ozk_device_finish_address_space(ozk_logical_device *device);
// A canonical address of a range of size bytes, or 0 when none is free.
uint64_t ozk_device_reserve_gpu_range(ozk_logical_device *device, uint64_t size,
                                      uint64_t alignment, uint32_t alloc_flags,
                                      uint64_t client_address);
void ozk_device_release_gpu_range(ozk_logical_device *device, uint64_t address, uint64_t size);
// VK_SUCCESS when the BO is idle, VK_TIMEOUT when it is not within the time, else device loss.
VkResult ozk_device_wait(ozk_logical_device *device, ozk_kernel_bo *bo, int64_t timeout_ns);

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateDevice(VkPhysicalDevice physicalDevice,
                                                const VkDeviceCreateInfo *pCreateInfo,
                                                const VkAllocationCallbacks *pAllocator,
                                                VkDevice *pDevice);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyDevice(VkDevice device,
                                             const VkAllocationCallbacks *pAllocator);
