// Per-thread caches of idle BOs in front of the BO recyclers' lock-free lists.
//
// A thread keeps at most one idle BO per size list and recycler, and takes it again with plain
// loads and stores: no atomic read-modify-write, no shared cache line. A BO given back while the
// thread's slot is full goes on the recycler's list. When the thread ends its BOs go back on
// their recyclers' lists; when a recycler ends it takes its BOs out of every thread's cache and
// releases them, so that no BO outlives its device in a cache. A recycler is known to the caches
// by an id that is never reused.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/device/ozk_bo.h"

// Cache slots per thread: a device's recyclers get consecutive ids, so they never share a slot.
inline constexpr uint32_t OZK_BO_CACHE_WAYS = 8;

struct ozk_bo_cache_way {
   uint64_t recycler_id; // atomic; 0: free
   ozk_bo_recycler *recycler;
   ozk_kernel_bo *bos[OZK_BO_RECYCLER_LISTS]; // atomic (relaxed); null when empty
};

struct ozk_bo_thread_cache {
   ozk_bo_cache_way ways[OZK_BO_CACHE_WAYS];
   ozk_bo_thread_cache *next, *prev; // in the list of every thread's cache
};

// The calling thread's cache, made on its first give-back: a plain load from the thread pointer.
extern constinit thread_local ozk_bo_thread_cache *ozk_own_bo_cache
   __attribute__((tls_model("initial-exec")));

// At recycler init: a new id.
uint64_t ozk_bo_cache_new_id();
// At recycler finish: every BO that a thread's cache holds for the recycler is released, and the
// slots are freed. Must not overlap other calls on the recycler.
void ozk_bo_cache_drop_recycler(ozk_bo_recycler *recycler);

// The give-back that the fast path below could not keep: the thread has no cache yet or its slot
// is free. False when the BO was not kept (the caller pushes it on the recycler's list).
bool ozk_bo_cache_give_slow(ozk_bo_recycler *recycler, uint32_t list, ozk_kernel_bo *bo);

inline ozk_bo_cache_way *ozk_bo_cache_way_of(ozk_bo_thread_cache *cache, uint64_t id)
{
   return &cache->ways[id % OZK_BO_CACHE_WAYS];
}

// The calling thread's idle BO of the list, taken out of its cache; null when it holds none.
inline ozk_kernel_bo *ozk_bo_cache_take(const ozk_bo_recycler *recycler, uint32_t list)
{
   ozk_bo_thread_cache *cache = ozk_own_bo_cache;
   if (!cache)
      return nullptr;
   ozk_bo_cache_way *way = ozk_bo_cache_way_of(cache, recycler->cache_id);
   if (__atomic_load_n(&way->recycler_id, __ATOMIC_ACQUIRE) != recycler->cache_id)
      return nullptr;
   ozk_kernel_bo *bo = __atomic_load_n(&way->bos[list], __ATOMIC_RELAXED);
   if (bo)
      __atomic_store_n(&way->bos[list], nullptr, __ATOMIC_RELAXED);
   return bo;
}

// Keeps an idle BO of the list in the calling thread's cache; false when its slot is taken (the
// caller pushes the BO on the recycler's list).
inline bool ozk_bo_cache_give(ozk_bo_recycler *recycler, uint32_t list, ozk_kernel_bo *bo)
{
   if (ozk_bo_thread_cache *cache = ozk_own_bo_cache) {
      ozk_bo_cache_way *way = ozk_bo_cache_way_of(cache, recycler->cache_id);
      if (__atomic_load_n(&way->recycler_id, __ATOMIC_ACQUIRE) == recycler->cache_id) {
         if (__atomic_load_n(&way->bos[list], __ATOMIC_RELAXED))
            return false;
         __atomic_store_n(&way->bos[list], bo, __ATOMIC_RELAXED);
         return true;
      }
   }
   return ozk_bo_cache_give_slow(recycler, list, bo);
}
