// Per-thread caches of free state-heap pieces, and the list of live heaps they give back to.

#include "korva/vulkan_quarn/device/ozk_state_thread_cache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "korva/vulkan_quarn/device/ozk_state_heap.h"

constinit thread_local ozk_state_thread_cache *ozk_own_state_cache
   __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

std::atomic<uint64_t> next_heap_id{1};

// Live heaps, linked through the heaps, and the lock that orders a cache's give-back against a
// heap's finish. Both are trivially destructible, so a thread that ends during the process's
// exit still finds them.
std::mutex live_lock;
ozk_state_heap *live_heaps = nullptr;

ozk_state_heap *live_heap(uint64_t id)
{
   for (ozk_state_heap *h = live_heaps; h; h = h->cache_next)
      if (h->cache_id == id)
         return h;
   return nullptr;
}

// Gives every piece of the way back to its heap, if that heap still lives, and empties it.
void flush_way(ozk_state_cache_way *way)
{
   bool holds = false;
   for (uint8_t c : way->count)
      holds |= c != 0;
   if (holds) {
      std::lock_guard<std::mutex> guard(live_lock);
      if (ozk_state_heap *heap = live_heap(way->heap_id))
         for (uint32_t b = 0; b < OZK_STATE_CACHED_BUCKETS; b++)
            if (way->count[b])
               ozk_state_heap_push_pieces(heap, b, way->pieces[b], way->count[b]);
   }
   memset(way, 0, sizeof(*way));
}

// Gives the thread's pieces back when the thread ends.
struct cache_reaper {
   ~cache_reaper()
   {
      if (!ozk_own_state_cache)
         return;
      for (ozk_state_cache_way &way : ozk_own_state_cache->ways)
         flush_way(&way);
      free(ozk_own_state_cache);
      ozk_own_state_cache = nullptr;
   }
};
thread_local cache_reaper reaper;

ozk_state_thread_cache *make_cache()
{
   (void)&reaper; // registers the reaper's destructor for this thread
   ozk_own_state_cache = (ozk_state_thread_cache *)calloc(1, sizeof(ozk_state_thread_cache));
   return ozk_own_state_cache;
}

} // namespace

void ozk_state_cache_register(ozk_state_heap *heap)
{
   heap->cache_id = next_heap_id.fetch_add(1, std::memory_order_relaxed);
   std::lock_guard<std::mutex> guard(live_lock);
   heap->cache_prev = nullptr;
   heap->cache_next = live_heaps;
   if (live_heaps)
      live_heaps->cache_prev = heap;
   live_heaps = heap;
}

void ozk_state_cache_unregister(ozk_state_heap *heap)
{
   std::lock_guard<std::mutex> guard(live_lock);
   if (heap->cache_prev)
      heap->cache_prev->cache_next = heap->cache_next;
   else if (live_heaps == heap)
      live_heaps = heap->cache_next;
   if (heap->cache_next)
      heap->cache_next->cache_prev = heap->cache_prev;
   heap->cache_next = heap->cache_prev = nullptr;
}

bool ozk_state_cache_give_slow(ozk_state_heap *heap, uint64_t heap_id, uint32_t bucket,
                               uint32_t index)
{
   ozk_state_thread_cache *cache = ozk_own_state_cache ? ozk_own_state_cache : make_cache();
   if (!cache)
      return false;
   ozk_state_cache_way *way = ozk_state_cache_way_of(cache, heap_id);
   if (way->heap_id != heap_id) {
      flush_way(way);
      way->heap_id = heap_id;
   }
   uint32_t *pieces = way->pieces[bucket];
   if (way->count[bucket] == OZK_STATE_CACHE_DEPTH) {
      // Full: the older half goes back to the heap, so that a thread that only releases still
      // hands its pieces to the others.
      constexpr uint32_t half = OZK_STATE_CACHE_DEPTH / 2;
      ozk_state_heap_push_pieces(heap, bucket, pieces, half);
      memmove(pieces, pieces + half, sizeof(*pieces) * half);
      way->count[bucket] = half;
   }
   pieces[way->count[bucket]++] = index;
   return true;
}
