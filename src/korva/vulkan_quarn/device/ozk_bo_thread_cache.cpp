// Per-thread caches of idle BOs, and the list of every thread's cache that a recycler's end
// empties.

#include "korva/vulkan_quarn/device/ozk_bo_thread_cache.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

constinit thread_local ozk_bo_thread_cache *ozk_own_bo_cache
   __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

std::atomic<uint64_t> next_recycler_id{1};

// Every thread's cache, and the lock that orders a thread's end against a recycler's end. Both
// are trivially destructible, so a thread that ends during the process's exit still finds them.
std::mutex caches_lock;
ozk_bo_thread_cache *caches = nullptr;

void free_way_locked(ozk_bo_cache_way *way)
{
   way->recycler = nullptr;
   __atomic_store_n(&way->recycler_id, 0, __ATOMIC_RELEASE);
}

// Gives the thread's BOs back to their recyclers' lists when the thread ends. A recycler that
// ended has freed its slots already.
struct cache_reaper {
   ~cache_reaper()
   {
      ozk_bo_thread_cache *cache = ozk_own_bo_cache;
      if (!cache)
         return;
      std::lock_guard<std::mutex> guard(caches_lock);
      for (ozk_bo_cache_way &way : cache->ways) {
         if (!__atomic_load_n(&way.recycler_id, __ATOMIC_ACQUIRE))
            continue;
         for (uint32_t list = 0; list < OZK_BO_RECYCLER_LISTS; list++)
            if (ozk_kernel_bo *bo = __atomic_exchange_n(&way.bos[list], nullptr, __ATOMIC_RELAXED))
               ozk_bo_recycler_push_idle(way.recycler, list, bo);
         free_way_locked(&way);
      }
      if (cache->prev)
         cache->prev->next = cache->next;
      else
         caches = cache->next;
      if (cache->next)
         cache->next->prev = cache->prev;
      free(cache);
      ozk_own_bo_cache = nullptr;
   }
};
thread_local cache_reaper reaper;

ozk_bo_thread_cache *make_cache()
{
   (void)&reaper; // registers the reaper's destructor for this thread
   auto *cache = (ozk_bo_thread_cache *)calloc(1, sizeof(ozk_bo_thread_cache));
   if (!cache)
      return nullptr;
   std::lock_guard<std::mutex> guard(caches_lock);
   cache->next = caches;
   if (caches)
      caches->prev = cache;
   caches = cache;
   ozk_own_bo_cache = cache;
   return cache;
}

} // namespace

uint64_t ozk_bo_cache_new_id()
{
   return next_recycler_id.fetch_add(1, std::memory_order_relaxed);
}

void ozk_bo_cache_drop_recycler(ozk_bo_recycler *recycler)
{
   std::lock_guard<std::mutex> guard(caches_lock);
   for (ozk_bo_thread_cache *cache = caches; cache; cache = cache->next) {
      ozk_bo_cache_way *way = ozk_bo_cache_way_of(cache, recycler->cache_id);
      if (__atomic_load_n(&way->recycler_id, __ATOMIC_ACQUIRE) != recycler->cache_id)
         continue;
      for (ozk_kernel_bo *&slot : way->bos)
         if (ozk_kernel_bo *bo = __atomic_exchange_n(&slot, nullptr, __ATOMIC_RELAXED))
            ozk_bo_unref(recycler->device, bo);
      free_way_locked(way);
   }
}

bool ozk_bo_cache_give_slow(ozk_bo_recycler *recycler, uint32_t list, ozk_kernel_bo *bo)
{
   ozk_bo_thread_cache *cache = ozk_own_bo_cache ? ozk_own_bo_cache : make_cache();
   if (!cache)
      return false;
   ozk_bo_cache_way *way = ozk_bo_cache_way_of(cache, recycler->cache_id);
   const uint64_t holder = __atomic_load_n(&way->recycler_id, __ATOMIC_ACQUIRE);
   // A slot of another live recycler stays its own until that recycler or this thread ends.
   if (holder != 0 && holder != recycler->cache_id)
      return false;
   if (holder == 0) {
      way->recycler = recycler;
      __atomic_store_n(&way->recycler_id, recycler->cache_id, __ATOMIC_RELEASE);
   }
   if (__atomic_load_n(&way->bos[list], __ATOMIC_RELAXED))
      return false;
   __atomic_store_n(&way->bos[list], bo, __ATOMIC_RELAXED);
   return true;
}
