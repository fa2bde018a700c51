// State heaps: power-of-two pieces of a GPU address range that the hardware reaches through a
// base address plus a 32-bit offset, handed out from many threads without a lock in the common
// case. A heap stands on a block arena, which owns the memory and grows it, and on an index
// table, which gives every piece a small index so that free pieces can be chained in lock-free
// lists. A linear allocator bump-allocates from blocks of a heap for one command buffer; a
// reserved list hands out a fixed set of pieces taken up front.
//
// In relocation mode the arena is one window onto an anonymous file that grows in both
// directions around a centre; each growth wraps the window as a new BO and a wrapper record
// always points to the newest one. In softpin mode the arena is a list of BOs placed back to back
// at fixed GPU addresses and grows only forward.
//
// Every take reports failure (a growth that cannot be made) as a VkResult; the slice is then
// empty and nothing is held.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/device/ozk_state_thread_cache.h"
#include "util/log/growarray.h"
#include "util/containers/ring_vector.h"
#include "vulkan/vulkan.h"

struct ozk_logical_device;

// One allocation: offset from the heap's base address (negative for back pieces), its size (0 for
// an empty slice), its CPU address and its entry in the heap's index table.
struct ozk_state_slice {
   int32_t offset;
   uint32_t size;
   void *map;
   uint32_t index;
};

// A mapping kept alive because readers may still hold pointers through it.
struct ozk_kept_mapping {
   void *pointer;
   uint32_t size;
};

// A word changed only by a 64-bit compare-and-swap: the low half is the index of the first free
// entry (all-ones when empty), the high half a change count bumped by every push and pop.
//
// Every 64-bit word the heap changes atomically is declared 8-byte aligned: the 32-bit ABI
// aligns uint64_t members to 4 bytes only, and a word that straddles two cache lines makes its
// 64-bit loads tear and its compare-and-swaps lock the bus (microseconds each, where the
// kernel's split-lock detection also throttles the thread).
using ozk_tagged_free_list = uint64_t;
inline constexpr uint64_t OZK_FREE_LIST_EMPTY = 0xffffffffull;

struct ozk_state_entry {
   uint32_t next; // the free-list link
   ozk_state_slice slice;
};

struct ozk_state_index_table {
   ozk_logical_device *device;
   int fd;              // "state table", 1 GiB
   ozk_state_entry *map; // the current mapping, read atomically
   uint32_t size;        // bytes of the current mapping
   alignas(8) uint64_t state; // low half next free entry, high half entries the mapping holds
   util_ringvec old_mappings; // ozk_kept_mapping, unmapped at finish
   uint64_t kept_bytes;
   uint64_t kept_limit; // old mappings beyond this fail the growth instead
};

inline constexpr uint32_t OZK_ARENA_MAX_BOS = 20;

struct ozk_block_arena {
   const char *name;
   ozk_logical_device *device;
   bool relocation;
   ozk_kernel_bo wrapper; // relocation mode: its map is the newest BO
   ozk_kernel_bo *bos[OZK_ARENA_MAX_BOS];
   uint32_t bo_count; // read atomically
   ozk_kernel_bo *current_bo; // the BO addresses into the heap are recorded against
   uint64_t size;             // bytes of the arena in total
   uint64_t max_size;         // what the heap's address range and the file allow
   uint64_t start_address;    // GPU address of arena offset 0
   uint32_t centre;           // bytes below offset 0 (relocation mode)
   char *map;                 // CPU address of arena offset 0 (relocation mode), read atomically
   int fd;                    // "block pool" (relocation mode)
   void *window;              // the current window (relocation mode)
   uint64_t window_size;
   util_ringvec old_mappings; // ozk_kept_mapping, unmapped at finish
   uint64_t kept_bytes;
   uint64_t kept_limit; // old windows beyond this fail the growth instead
   alignas(8) uint64_t front; // low half next, high half end, counted up from offset 0
   alignas(8) uint64_t back;  // the same, counted down from offset 0
};

inline constexpr uint32_t OZK_STATE_BUCKETS = 16; // 64 bytes to 2 MiB
inline constexpr uint32_t OZK_STATE_MAX_PIECE = 64u << (OZK_STATE_BUCKETS - 1);

struct ozk_state_bucket {
   alignas(8) ozk_tagged_free_list free_list;
   alignas(8) uint64_t block; // low half next, high half end of the block being cut into pieces
};
static_assert(alignof(ozk_state_bucket) == 8 && sizeof(ozk_state_bucket) == 16);

struct ozk_state_heap {
   ozk_block_arena arena;
   int32_t start_offset; // of the arena's offset 0 from the base address
   ozk_state_index_table table;
   uint32_t block_size;
   alignas(8) ozk_tagged_free_list back_free_list;
   ozk_state_bucket buckets[OZK_STATE_BUCKETS];
   // What threads' caches of free pieces know the heap by (ozk_state_thread_cache.h): an id
   // never reused, and the links of the list of live heaps.
   uint64_t cache_id;
   ozk_state_heap *cache_next, *cache_prev;
};
static_assert(alignof(ozk_state_heap) == 8);

struct ozk_state_linear_alloc {
   ozk_state_heap *heap;
   uint32_t block_size;
   ozk_state_slice block;
   uint32_t next; // inside the current block
   util_growarray blocks; // ozk_state_slice of every block taken
};

struct ozk_reserved_state_list {
   ozk_state_heap *heap;
   ozk_tagged_free_list free_list;
   uint32_t count;
};

// The GPU address of a heap offset, recorded against the heap's buffer object.
inline ozk_gpu_addr ozk_state_heap_address(const ozk_state_heap &heap, int32_t offset)
{
   return {heap.arena.current_bo, (uint64_t)(int64_t)(offset - heap.start_offset)};
}

VkResult ozk_state_heap_init(ozk_state_heap *heap, ozk_logical_device *device, const char *name,
                             uint64_t base_address, int32_t start_offset, uint32_t block_size);
void ozk_state_heap_finish(ozk_state_heap *heap);
// The take and release below without the calling thread's cache of free pieces.
VkResult ozk_state_heap_take_from_lists(ozk_state_heap *heap, uint32_t size, uint32_t alignment,
                                        ozk_state_slice *out);
void ozk_state_pool_release_to_lists(ozk_state_heap *heap, ozk_state_slice slice);

// The bucket a take of size bytes at alignment is served from when it is a small one (64 bytes
// to 4 KiB), else OZK_STATE_CACHED_BUCKETS.
inline uint32_t ozk_state_small_bucket(uint32_t size, uint32_t alignment)
{
   uint32_t need = size > alignment ? size : alignment;
   need = need > 64 ? need : 64;
   if (need > 64u << (OZK_STATE_CACHED_BUCKETS - 1))
      return OZK_STATE_CACHED_BUCKETS;
   return 32 - (uint32_t)__builtin_clz(need - 1) - 6; // log2 of the next power of two, less 6
}

// A piece of at least size bytes aligned to alignment (at most the block size; pieces below the
// block size are aligned to their own size, larger ones to the block size); an empty slice for
// size 0. Sizes above 2 MiB are refused (no list could take them back). A small piece comes from
// the calling thread's cache when it holds one.
inline VkResult ozk_state_heap_take(ozk_state_heap *heap, uint32_t size, uint32_t alignment,
                                    ozk_state_slice *out)
{
   const uint32_t bucket = ozk_state_small_bucket(size, alignment);
   uint32_t index;
   if (size != 0 && bucket < OZK_STATE_CACHED_BUCKETS &&
       ozk_state_cache_take(heap->cache_id, bucket, &index)) {
      *out = (__atomic_load_n(&heap->table.map, __ATOMIC_ACQUIRE) + index)->slice;
      return VK_SUCCESS;
   }
   return ozk_state_heap_take_from_lists(heap, size, alignment, out);
}

// One block below offset 0 (relocation mode).
VkResult ozk_state_heap_take_back(ozk_state_heap *heap, ozk_state_slice *out);

// Gives a piece back: a small one to the calling thread's cache, any other to its list.
inline void ozk_state_pool_release(ozk_state_heap *heap, ozk_state_slice slice)
{
   if (slice.size != 0 && slice.offset >= heap->start_offset) {
      const uint32_t bucket = 31 - (uint32_t)__builtin_clz(slice.size) - 6; // sizes are powers of 2
      if (bucket < OZK_STATE_CACHED_BUCKETS &&
          ozk_state_cache_give(heap, heap->cache_id, bucket, slice.index))
         return;
   }
   ozk_state_pool_release_to_lists(heap, slice);
}
void *ozk_block_arena_cpu_ptr(ozk_block_arena *arena, int64_t offset);

// The list of blocks taken lives under mem_ctx (null: the process heap), the owner's tree.
void ozk_state_linear_init(ozk_state_linear_alloc *alloc, ozk_state_heap *heap,
                           uint32_t block_size, void *mem_ctx = nullptr);
VkResult ozk_state_linear_take(ozk_state_linear_alloc *alloc, uint32_t size, uint32_t alignment,
                               ozk_state_slice *out);
void ozk_state_linear_finish(ozk_state_linear_alloc *alloc);

VkResult ozk_reserved_state_list_init(ozk_reserved_state_list *list, ozk_state_heap *heap,
                                      uint32_t count, uint32_t size, uint32_t alignment);
// The caller never takes more pieces than were reserved.
ozk_state_slice ozk_reserved_state_take(ozk_reserved_state_list *list);
void ozk_reserved_state_give_back(ozk_reserved_state_list *list, ozk_state_slice slice);
void ozk_reserved_state_list_finish(ozk_reserved_state_list *list);
