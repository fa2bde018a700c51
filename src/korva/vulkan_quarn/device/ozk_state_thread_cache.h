// Per-thread caches of free state-heap pieces in front of the heaps' lock-free bucket lists.
//
// A thread keeps up to OZK_STATE_CACHE_DEPTH released pieces of each small bucket (64 bytes to
// 4 KiB) per heap, and takes from them again without an atomic operation. When a bucket's cache
// is full, its older half goes back to the heap's list as one chain; when the thread ends, or
// its cache slot is wanted by another heap, everything it holds goes back. A heap is known to
// the caches by an id that is never reused, so a piece of a heap that has ended is never handed
// out again.
#pragma once

#include <cstdint>

struct ozk_state_heap;

inline constexpr uint32_t OZK_STATE_CACHED_BUCKETS = 7; // 64 bytes to 4 KiB
inline constexpr uint32_t OZK_STATE_CACHE_DEPTH = 8;
// Cache slots per thread: a device's heaps get consecutive ids, so they never share a slot.
inline constexpr uint32_t OZK_STATE_CACHE_WAYS = 8;

struct ozk_state_cache_way {
   uint64_t heap_id; // 0: free
   uint8_t count[OZK_STATE_CACHED_BUCKETS];
   uint32_t pieces[OZK_STATE_CACHED_BUCKETS][OZK_STATE_CACHE_DEPTH];
};

struct ozk_state_thread_cache {
   ozk_state_cache_way ways[OZK_STATE_CACHE_WAYS];
};

// The calling thread's cache, made on its first release: a plain load from the thread pointer
// (constant-initialised, so that no access calls the thread-local initialiser).
extern constinit thread_local ozk_state_thread_cache *ozk_own_state_cache
   __attribute__((tls_model("initial-exec")));

// At heap init and finish: gives the heap its id and enters it in (or takes it out of) the list
// of live heaps that caches give pieces back to.
void ozk_state_cache_register(ozk_state_heap *heap);
void ozk_state_cache_unregister(ozk_state_heap *heap);

// Pushes pieces (any indices) on a bucket's list of the heap as one chain.
void ozk_state_heap_push_pieces(ozk_state_heap *heap, uint32_t bucket, const uint32_t *indices,
                                uint32_t count);

// The release of a piece that the fast path below could not keep: the thread has no cache yet,
// its slot holds another heap, or the bucket's cache is full.
bool ozk_state_cache_give_slow(ozk_state_heap *heap, uint64_t heap_id, uint32_t bucket,
                               uint32_t index);

inline ozk_state_cache_way *ozk_state_cache_way_of(ozk_state_thread_cache *cache, uint64_t heap_id)
{
   return &cache->ways[heap_id % OZK_STATE_CACHE_WAYS];
}

// A piece of the bucket (below OZK_STATE_CACHED_BUCKETS) from the calling thread's cache, or
// false when it holds none.
inline bool ozk_state_cache_take(uint64_t heap_id, uint32_t bucket, uint32_t *index)
{
   ozk_state_thread_cache *cache = ozk_own_state_cache;
   if (!cache)
      return false;
   ozk_state_cache_way *way = ozk_state_cache_way_of(cache, heap_id);
   if (way->heap_id != heap_id || way->count[bucket] == 0)
      return false;
   *index = way->pieces[bucket][--way->count[bucket]];
   return true;
}

// Keeps a released piece of the bucket (below OZK_STATE_CACHED_BUCKETS) in the calling thread's
// cache; false when the thread cannot have one (the caller pushes the piece on the heap's list).
inline bool ozk_state_cache_give(ozk_state_heap *heap, uint64_t heap_id, uint32_t bucket,
                                 uint32_t index)
{
   if (ozk_state_thread_cache *cache = ozk_own_state_cache) {
      ozk_state_cache_way *way = ozk_state_cache_way_of(cache, heap_id);
      if (way->heap_id == heap_id && way->count[bucket] < OZK_STATE_CACHE_DEPTH) {
         way->pieces[bucket][way->count[bucket]++] = index;
         return true;
      }
   }
   return ozk_state_cache_give_slow(heap, heap_id, bucket, index);
}
