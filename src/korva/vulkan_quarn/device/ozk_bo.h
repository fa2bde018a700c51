// Buffer objects: one ozk_kernel_bo per kernel GEM handle, kept in the device's registry (a
// sparse array indexed by handle) so that the same kernel object always has the same record,
// and the BO recycler and the scratch BOs built on it.
#pragma once

#include <cstdint>

#include "util/containers/sparse_array.h"
#include "util/threads/threads.h"
#include "vulkan/vulkan.h"

struct ozk_logical_device;

// Record bits.
inline constexpr uint32_t OZK_BO_EXTERNAL = 0x1;
inline constexpr uint32_t OZK_BO_WRAPPER = 0x2;        // map holds the BO it stands for
inline constexpr uint32_t OZK_BO_FIXED_ADDRESS = 0x4;  // the caller chose the GPU address
inline constexpr uint32_t OZK_BO_HOST_PTR = 0x8;       // the mapping is the application's
inline constexpr uint32_t OZK_BO_CLIENT_ADDRESS = 0x10; // buffer device address capture/replay

// Allocation flags.
inline constexpr uint32_t OZK_BO_ALLOC_32BIT = 0x1;
inline constexpr uint32_t OZK_BO_ALLOC_EXTERNAL = 0x2;
inline constexpr uint32_t OZK_BO_ALLOC_MAPPED = 0x4;
inline constexpr uint32_t OZK_BO_ALLOC_SNOOPED = 0x8;
inline constexpr uint32_t OZK_BO_ALLOC_CAPTURE = 0x10;
inline constexpr uint32_t OZK_BO_ALLOC_FIXED_ADDRESS = 0x20;
inline constexpr uint32_t OZK_BO_ALLOC_IMPLICIT_SYNC = 0x40;
inline constexpr uint32_t OZK_BO_ALLOC_IMPLICIT_WRITE = 0x80;
inline constexpr uint32_t OZK_BO_ALLOC_CLIENT_ADDRESS = 0x100;

struct ozk_kernel_bo {
   const char *name;
   uint32_t handle; // 0: a free registry slot
   uint32_t refcount; // atomic
   uint32_t exec_index;
   uint32_t free_link; // next element on a recycler list
   // GPU address last used or pinned; all-ones when unknown. Read and written atomically
   // (ozk_bo_offset, ozk_bo_set_offset): a submission writes back where the kernel moved an
   // object while other threads record against it; 8-byte aligned for the 32-bit build's
   // 64-bit atomic loads and stores.
   alignas(8) uint64_t offset;
   uint64_t size;
   void *map; // a wrapper's real BO
   uint32_t exec_flags;
   uint32_t bits;
};

static_assert(alignof(ozk_kernel_bo) == 8);

inline uint64_t ozk_bo_offset(const ozk_kernel_bo *bo)
{
   return __atomic_load_n(&bo->offset, __ATOMIC_RELAXED);
}

inline void ozk_bo_set_offset(ozk_kernel_bo *bo, uint64_t offset)
{
   __atomic_store_n(&bo->offset, offset, __ATOMIC_RELAXED);
}

// A GPU address: a BO and an offset into it ({null, 0} for none).
struct ozk_gpu_addr {
   ozk_kernel_bo *bo;
   uint64_t offset;
};

struct ozk_bo_registry {
   util_sparsevec elements; // ozk_kernel_bo by GEM handle
   mtx_t mutex;             // imports and final releases
   const memctx_allocator *allocator; // the device's callbacks, which the nodes live in
};

// The real BO behind a chain of wrappers. A wrapper's map changes while other threads follow
// it (a relocation-mode arena's newest BO, stored with release order): loaded with acquire
// order, so that the BO's record is seen whole.
inline ozk_kernel_bo *ozk_bo_unwrap(ozk_kernel_bo *bo)
{
   while (bo->bits & OZK_BO_WRAPPER)
      bo = (ozk_kernel_bo *)__atomic_load_n(&bo->map, __ATOMIC_ACQUIRE);
   return bo;
}

// The BO's record for a handle. A handle the registry has held before always has one; a new
// handle may need a node, so null is out of host memory (see ozk_bo_record_of_new).
inline ozk_kernel_bo *ozk_bo_from_handle(ozk_bo_registry *registry, uint32_t handle)
{
   return (ozk_kernel_bo *)util_sparsevec_get_with(&registry->elements, handle,
                                                   registry->allocator);
}

// The record of a handle the kernel has just given the device. Without memory for it the handle
// is closed again and the result is out of host memory.
VkResult ozk_bo_record_of_new(ozk_logical_device *device, uint32_t handle, ozk_kernel_bo **out);

// Makes a registry element live with one reference.
void ozk_bo_fill(ozk_kernel_bo *bo, const char *name, uint32_t handle, uint64_t offset,
                 uint64_t size, void *map, uint32_t exec_flags, uint32_t bits);

VkResult ozk_bo_registry_init(ozk_bo_registry *registry, ozk_logical_device *device);
void ozk_bo_registry_finish(ozk_bo_registry *registry);

// The exec flags a BO gets from its allocation flags on this device (the pinned bit included
// when the device pins its BOs).
uint32_t ozk_bo_exec_flags(const ozk_logical_device *device, uint32_t alloc_flags);

VkResult ozk_device_new_bo(ozk_logical_device *device, const char *name, uint64_t size,
                           uint32_t alloc_flags, uint64_t fixed_address, ozk_kernel_bo **out);
VkResult ozk_bo_cpu_map(ozk_logical_device *device, ozk_kernel_bo *bo, uint64_t offset,
                        uint64_t size, uint32_t map_flags, void **out);
void ozk_bo_cpu_unmap(ozk_logical_device *device, ozk_kernel_bo *bo, void *pointer, uint64_t size);
VkResult ozk_bo_import_host_ptr(ozk_logical_device *device, void *pointer, uint64_t size,
                                uint32_t alloc_flags, uint64_t client_address,
                                ozk_kernel_bo **out);
// Whether the kernel takes the descriptor as one of its buffer objects (a dma-buf the device can
// import); nothing is imported and the descriptor stays the caller's.
bool ozk_bo_dmabuf_importable(ozk_logical_device *device, int fd);
VkResult ozk_bo_import_dmabuf(ozk_logical_device *device, int fd, uint32_t alloc_flags,
                              uint64_t client_address, ozk_kernel_bo **out);
VkResult ozk_bo_export_dmabuf(ozk_logical_device *device, ozk_kernel_bo *bo, int *fd);
// Surface tilings as the kernel takes them: X tiling 1, the Y tilings 2, anything else 0.
enum ozk_bo_tiling : uint32_t {
   OZK_BO_TILING_LINEAR = 0,
   OZK_BO_TILING_X = 1,
   OZK_BO_TILING_Y = 2,
};
VkResult ozk_bo_apply_tiling(ozk_logical_device *device, ozk_kernel_bo *bo, uint32_t stride,
                             ozk_bo_tiling tiling);
void ozk_bo_unref(ozk_logical_device *device, ozk_kernel_bo *bo);

// BO recycler: idle mapped BOs in 16 free lists by power-of-two size (4 KiB to 128 MiB).
inline constexpr uint32_t OZK_BO_RECYCLER_LISTS = 16;
// Every size's list is kept in this many shards, each on cache lines of its own: a thread pushes
// and pops its own shard, so that threads recording at once do not fight over one list head,
// and looks in the others only when its own has no BO of the size.
inline constexpr uint32_t OZK_BO_RECYCLER_SHARDS = 8;

// The padding keeps two shards' list heads off a common cache line without asking the device
// record (allocated by the application's allocator at 8-byte alignment) for more alignment.
// In front of the lists, every thread keeps one idle BO per size of its own
// (ozk_bo_thread_cache.h).
struct ozk_bo_recycler_shard {
   util_idx_freelist lists[OZK_BO_RECYCLER_LISTS];
   char padding[64];
};

struct ozk_bo_recycler {
   const char *name;
   uint64_t cache_id; // how the threads' caches know it; never reused
   ozk_logical_device *device;
   ozk_bo_recycler_shard shards[OZK_BO_RECYCLER_SHARDS];
};

void ozk_bo_recycler_init(ozk_bo_recycler *recycler, ozk_logical_device *device, const char *name);
VkResult ozk_bo_recycler_take(ozk_bo_recycler *recycler, uint64_t size, ozk_kernel_bo **out);
void ozk_bo_recycler_give_back(ozk_bo_recycler *recycler, ozk_kernel_bo *bo);
void ozk_bo_recycler_finish(ozk_bo_recycler *recycler);
// Pushes an idle BO of the list (4096 << list bytes) on the calling thread's shard.
void ozk_bo_recycler_push_idle(ozk_bo_recycler *recycler, uint32_t list, ozk_kernel_bo *bo);

// Scratch BOs: one per per-thread size class (rows) and shader stage (vertex, tessellation
// control, tessellation evaluation, geometry, fragment, compute), made on first use.
inline constexpr uint32_t OZK_SCRATCH_ROWS = 16;
inline constexpr uint32_t OZK_SCRATCH_STAGES = 6;

struct ozk_scratch_bos {
   ozk_kernel_bo *bos[OZK_SCRATCH_ROWS][OZK_SCRATCH_STAGES];
};

void ozk_scratch_bos_init(ozk_logical_device *device, ozk_scratch_bos *table);
void ozk_scratch_bos_finish(ozk_logical_device *device, ozk_scratch_bos *table);
// Null for a size of 0, a size too large for the table, or when the BO cannot be made.
ozk_kernel_bo *ozk_scratch_pool_get_bo(ozk_logical_device *device, ozk_scratch_bos *table,
                                       uint32_t stage, uint32_t per_thread_size);
