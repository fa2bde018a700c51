// Block arenas, index tables, state heaps, linear allocators and reserved lists.

#include "korva/vulkan_quarn/device/ozk_state_heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_state_thread_cache.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/os/anon_file.h"
#include "util/containers/cas_backoff.h"
#include "util/threads/futex.h"

namespace {

constexpr uint64_t MiB = 1ull << 20;
// The largest size of a table and of a relocation-mode arena. At 1 GiB, sizes fit in a uint32_t
// and offsets to either side of the centre fit in an int32_t.
constexpr uint64_t ANON_FILE_SIZE = 1ull << 30;
// Arena offset 0 lies at this offset of the relocation-mode file, so that the window can grow
// by this much in each direction.
constexpr uint64_t FILE_CENTRE = 512 * MiB;
// Old mappings a 32-bit process keeps per arena or table before a growth fails instead; a
// 64-bit process has address space to spare.
constexpr uint64_t KEPT_LIMIT = sizeof(void *) == 4 ? 256 * MiB : 8ull << 30;
constexpr uint32_t INITIAL_TABLE_ENTRIES = 64;

// ---------------------------------------------------------------------------------------------
// {next, end} words

uint32_t lo(uint64_t v) { return (uint32_t)v; }
uint32_t hi(uint64_t v) { return (uint32_t)(v >> 32); }
// Both halves share one word so that a single 64-bit fetch-and-add can advance next and read the
// end that belongs to it. pack(0x40, 0x100) gives 0x0000010000000040.
uint64_t pack(uint32_t next, uint32_t end) { return (uint64_t)end << 32 | next; }

// The end half of a {next, end} word, which waiters sleep on.
uint32_t *end_word(uint64_t *state) { return (uint32_t *)state + 1; }

// The futex compares the end with end_seen before it sleeps, so a new end published just before
// the call makes it return at once. Callers loop and add again, which also covers an early
// wake-up.
void wait_for_end(uint64_t *state, uint32_t end_seen)
{
   util_futex_wait(end_word(state), end_seen, nullptr);
}

// Publishes {next, end}; wakes waiters when another thread advanced next meanwhile.
void publish(uint64_t *state, uint32_t next, uint32_t end, uint32_t next_added)
{
   // The exchange discards whatever other threads added to next during the growth. Those threads
   // read a next beyond the end, so they own nothing and add again. When next still equals
   // next_added nobody else came by, and the wake call is saved.
   const uint64_t old = __atomic_exchange_n(state, pack(next, end), __ATOMIC_SEQ_CST);
   if (lo(old) != next_added)
      util_futex_wake(end_word(state), INT32_MAX);
}

// The mask works only when a is a power of two. align_up(5000, 4096) forms 9095 and clears the low
// twelve bits, giving 8192.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// The smallest power of two not below v. Values 0 and 1 are answered apart because __builtin_clz
// is undefined for zero. For 100, clz(99) is 25, so 1 << 7 gives 128.
uint32_t next_pow2(uint32_t v)
{
   return v <= 1 ? 1 : 1u << (32 - __builtin_clz(v - 1));
}

// v must not be zero, for which __builtin_clz has no defined result.
uint32_t log2_u32(uint32_t v) { return 31 - __builtin_clz(v); }

// ---------------------------------------------------------------------------------------------
// Kept mappings

// The rings of kept mappings live in the device's callbacks.
const memctx_allocator *ring_allocator(const ozk_logical_device *device)
{
   return &device->mem_alloc.base;
}

// Records a replaced mapping for later instead of unmapping it, because another thread may have
// loaded its address just before the growth and still be using it. When this returns false nothing
// was recorded and the mapping still belongs to the caller.
bool keep_mapping(ozk_logical_device *device, util_ringvec *ring, uint64_t *kept_bytes,
                  void *pointer, uint64_t size)
{
   auto *slot = (ozk_kept_mapping *)util_ringvec_push_with(ring, ring_allocator(device));
   if (!slot)
      return false;
   slot->pointer = pointer;
   slot->size = (uint32_t)size;
   *kept_bytes += size;
   return true;
}

// Runs at teardown, when no thread may hold a pointer into an old mapping any longer.
void unmap_kept(ozk_logical_device *device, util_ringvec *ring)
{
   while (auto *m = (ozk_kept_mapping *)util_ringvec_pop(ring))
      munmap(m->pointer, m->size);
   util_ringvec_release(ring, ring_allocator(device));
}

// Maps size bytes of fd at offset exactly at address, or fails without touching what is there.
bool map_fixed_noreplace(void *address, uint64_t size, int fd, uint64_t offset)
{
   // A window that grows on one side only asks for zero bytes on the other. mmap refuses a zero
   // length, so this case counts as done.
   if (size == 0)
      return true;
   void *p = mmap(address, (size_t)size, PROT_READ | PROT_WRITE,
                  MAP_SHARED | MAP_POPULATE | MAP_FIXED_NOREPLACE, fd, (off_t)offset);
   if (p == MAP_FAILED)
      return false;
   if (p != address) { // a kernel that takes the flag as a hint
      munmap(p, (size_t)size);
      return false;
   }
   return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Tagged free lists over an index table

static ozk_state_entry *table_entry(ozk_state_index_table *table, uint32_t index)
{
   // The acquire load pairs with the release store in table_grow. Every mapping of the table shows
   // the same file, so an entry pointer fetched before a growth still reads and writes the current
   // data.
   return __atomic_load_n(&table->map, __ATOMIC_ACQUIRE) + index;
}

// Pushes a chain already linked from first to last.
static void free_list_push_chain(ozk_tagged_free_list *head, uint32_t first, ozk_state_entry *last)
{
   // The low half of the head is the first index; the high half is a counter that each push and
   // pop raises by one, so a head that changed and came back to the same index can be told apart.
   uint64_t old = __atomic_load_n(head, __ATOMIC_ACQUIRE);
   util_cas_backoff backoff;
   for (;;) {
      // The old head is linked behind the chain before the exchange makes the chain reachable. A
      // failed exchange reloads old, so the link is written again in each round.
      __atomic_store_n(&last->next, lo(old), __ATOMIC_RELAXED);
      if (__atomic_compare_exchange_n(head, &old, pack(first, hi(old) + 1), false,
                                      __ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE))
         return;
      util_cas_backoff_pause(&backoff);
   }
}

// Links consecutive entries and pushes them in one exchange: first 10 with count 3 gives 10, 11,
// 12 and then the former head. count must be at least 1, since the last entry is looked up at
// first + count - 1.
static void free_list_push(ozk_state_index_table *table, ozk_tagged_free_list *head,
                           uint32_t first, uint32_t count)
{
   for (uint32_t i = 0; i + 1 < count; i++)
      __atomic_store_n(&table_entry(table, first + i)->next, first + i + 1, __ATOMIC_RELAXED);
   free_list_push_chain(head, first, table_entry(table, first + count - 1));
}

// The index of the entry popped, or false when the list is empty.
static bool free_list_pop(ozk_state_index_table *table, ozk_tagged_free_list *head,
                          uint32_t *index)
{
   uint64_t old = __atomic_load_n(head, __ATOMIC_ACQUIRE);
   util_cas_backoff backoff;
   for (;;) {
      // Only the index half is compared, because the counter half keeps changing while the list is
      // empty.
      if (lo(old) == lo(OZK_FREE_LIST_EMPTY))
         return false;
      __atomic_thread_fence(__ATOMIC_SEQ_CST);
      // Another thread may pop this entry first, so next can be stale. The read still lands in
      // mapped memory, because old mappings are kept, and the counter rejects the result: if entry
      // 5 was seen with counter 7, then popped and pushed again, the head now holds 5 with counter
      // 9 and the exchange fails.
      const uint32_t next = __atomic_load_n(&table_entry(table, lo(old))->next, __ATOMIC_RELAXED);
      if (__atomic_compare_exchange_n(head, &old, pack(next, hi(old) + 1), false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_ACQUIRE)) {
         *index = lo(old);
         return true;
      }
      util_cas_backoff_pause(&backoff);
   }
}

// ---------------------------------------------------------------------------------------------
// Index table

static VkResult table_init(ozk_state_index_table *table, ozk_logical_device *device)
{
   // On failure this function closes and unmaps what it opened itself, so ozk_state_heap_init must
   // not call table_finish afterwards. The arena follows the opposite rule.
   memset(table, 0, sizeof(*table));
   table->device = device;
   table->kept_limit = KEPT_LIMIT;
   table->fd = util_anon_file_create(ANON_FILE_SIZE, "state table");
   if (table->fd < 0)
      return ozk_report_allocator(&device->vk, VK_ERROR_INITIALIZATION_FAILED,
                                  "state table file: %m");
   if (!util_ringvec_init_with(&table->old_mappings, 8, sizeof(ozk_kept_mapping),
                               ring_allocator(device))) {
      close(table->fd);
      return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   }
   const uint32_t size =
      (uint32_t)align_up(INITIAL_TABLE_ENTRIES * sizeof(ozk_state_entry), 4096);
   void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, table->fd, 0);
   if (map == MAP_FAILED) {
      util_ringvec_release(&table->old_mappings, ring_allocator(device));
      close(table->fd);
      return ozk_report_allocator(&device->vk, VK_ERROR_INITIALIZATION_FAILED, "mmap failed: %m");
   }
   table->map = (ozk_state_entry *)map;
   table->size = size;
   // Rounding up to whole pages can make room for more than INITIAL_TABLE_ENTRIES, so the end is
   // computed from the mapped size. The first index given out is 0.
   table->state = pack(0, size / sizeof(ozk_state_entry));
   return VK_SUCCESS;
}

static void table_finish(ozk_state_index_table *table)
{
   munmap(table->map, table->size);
   unmap_kept(table->device, &table->old_mappings);
   close(table->fd);
}

// Makes the table hold at least entries entries. Only the thread that crossed the end runs it.
static VkResult table_grow(ozk_state_index_table *table, uint32_t entries)
{
   ozk_logical_device *device = table->device;
   const uint64_t required = align_up((uint64_t)entries * sizeof(ozk_state_entry), 4096);
   const uint64_t old_size = table->size;
   if (old_size >= 2 * required)
      return VK_SUCCESS;
   // Doubling keeps growths rare, and with them the number of old mappings that may have to be
   // kept.
   uint64_t size = old_size;
   while (size < required)
      size *= 2;
   if (size > ANON_FILE_SIZE)
      return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY,
                                  "state table is full");
   // Growing the mapping where it is keeps every pointer valid and keeps nothing old.
   void *old = table->map;
   // With no flags mremap may not move the mapping: it extends it at its address or fails. A
   // failure is an expected case and leads to the second mapping below.
   void *p = mremap(old, (size_t)old_size, (size_t)size, 0);
   if (p == MAP_FAILED) {
      if (table->kept_bytes + old_size > table->kept_limit)
         return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY,
                                     "state table: too much address space in old mappings");
      p = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, table->fd,
               0);
      if (p == MAP_FAILED)
         return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, "mmap failed: %m");
      // The old mapping is recorded before the new pointer is published, so a failure here can
      // drop p and leave the table exactly as it was.
      if (!keep_mapping(device, &table->old_mappings, &table->kept_bytes, old, old_size)) {
         munmap(p, (size_t)size);
         return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
      }
   }
   // The map is stored before table_add publishes the larger end. A thread that gets an index
   // beyond the old end therefore finds a map that covers it.
   __atomic_store_n(&table->map, (ozk_state_entry *)p, __ATOMIC_RELEASE);
   table->size = (uint32_t)size;
   return VK_SUCCESS;
}

// The first of count new consecutive entries, each holding its own index.
static VkResult table_add(ozk_state_index_table *table, uint32_t count, uint32_t *first)
{
   for (;;) {
      // The add sorts callers into three groups. With {126, 128} and a count of 4, next is within
      // the end but 130 is not, so this caller has to grow the table. A later caller reads 130,
      // beyond 128, and sleeps. Those that fit completely take their range without waiting.
      const uint64_t old = __atomic_fetch_add(&table->state, count, __ATOMIC_SEQ_CST);
      const uint32_t next = lo(old), end = hi(old), new_next = next + count;
      if (new_next <= end) {
         *first = next;
         break;
      }
      if (next > end) {
         wait_for_end(&table->state, end);
         continue;
      }
      const VkResult result = table_grow(table, new_next);
      if (result != VK_SUCCESS) {
         // The word goes back to where it stood before the add, so no index is lost and a later
         // caller attempts the growth again.
         publish(&table->state, next, end, new_next);
         return result;
      }
      publish(&table->state, new_next, table->size / sizeof(ozk_state_entry), new_next);
      *first = next;
      break;
   }
   // An entry keeps its own index in its slice, since that is all a later release has to find the
   // entry by.
   for (uint32_t i = 0; i < count; i++)
      table_entry(table, *first + i)->slice.index = *first + i;
   return VK_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Block arena

void *ozk_block_arena_cpu_ptr(ozk_block_arena *arena, int64_t offset)
{
   // map points at arena offset 0 inside the window and not at the window's start, so negative
   // offsets reach the back side.
   if (arena->relocation)
      return __atomic_load_n(&arena->map, __ATOMIC_ACQUIRE) + offset;
   const uint32_t count = __atomic_load_n(&arena->bo_count, __ATOMIC_ACQUIRE);
   uint64_t start = 0;
   // The BOs lie end to end, so the walk subtracts the sizes passed so far. With two BOs of 64
   // KiB, offset 70000 lands in the second one at 70000 - 65536 = 4464. A negative offset turns
   // into a huge unsigned value and ends in null.
   for (uint32_t i = 0; i < count; i++) {
      ozk_kernel_bo *bo = arena->bos[i];
      if ((uint64_t)offset < start + bo->size)
         return (char *)bo->map + (offset - start);
      start += bo->size;
   }
   return nullptr;
}

static VkResult arena_add_bo(ozk_block_arena *arena, ozk_kernel_bo *bo)
{
   // The slot is filled before the count is released, so a reader that sees the new count also
   // sees the BO. Growth runs under the device mutex, which leaves a single writer, and arena_grow
   // has already checked that a slot is left.
   arena->bos[arena->bo_count] = bo;
   __atomic_store_n(&arena->bo_count, arena->bo_count + 1, __ATOMIC_RELEASE);
   return VK_SUCCESS;
}

// Relocation mode: the window of new_size bytes around new_centre, extended in place when the
// address space around the current one is free (nothing old to keep), else mapped anew with the
// current window kept for readers. Sets *window; *in_place says which it was.
static VkResult arena_map_window(ozk_block_arena *arena, uint64_t new_size, uint32_t new_centre,
                                 void **window, bool *in_place)
{
   ozk_logical_device *device = arena->device;
   // Arena offset 0 stays at the same file offset whatever the window, so contents survive a
   // remapping without a copy. A centre of 1 MiB maps the file from 511 MiB on.
   const uint64_t file_offset = FILE_CENTRE - new_centre;
   *in_place = false;
   if (arena->window) {
      // The bytes to add before and after the current window. Going from 64 KiB with centre 0 to
      // 128 KiB with centre 32 KiB, both are 32 KiB. Neither side may shrink, or these unsigned
      // differences would wrap; arena_grow chooses sizes that respect this.
      const uint64_t below = new_centre - arena->centre;
      const uint64_t above = new_size - arena->window_size - below;
      char *old = (char *)arena->window;
      // The address test keeps old - below from wrapping under zero when the window lies very low
      // in the address space.
      if ((uintptr_t)old >= below && map_fixed_noreplace(old - below, below, arena->fd, file_offset)) {
         if (map_fixed_noreplace(old + arena->window_size, above, arena->fd,
                                 file_offset + below + arena->window_size)) {
            *window = old - below;
            *in_place = true;
            return VK_SUCCESS;
         }
         // The lower part was mapped but the upper one was refused, so the lower part is taken
         // away again before a separate window is tried.
         if (below)
            munmap(old - below, (size_t)below);
      }
      if (arena->kept_bytes + arena->window_size > arena->kept_limit)
         return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                     "%s: too much address space in old mappings", arena->name);
   }
   void *p = mmap(nullptr, (size_t)new_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                  arena->fd, (off_t)file_offset);
   if (p == MAP_FAILED)
      return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, "mmap failed: %m");
   *window = p;
   return VK_SUCCESS;
}

// Undoes arena_map_window.
static void arena_unmap_window(ozk_block_arena *arena, void *window, uint64_t new_size,
                               bool in_place)
{
   // Has to run while arena->window is still the old window, because the in-place case derives the
   // added ranges from it. The old range itself stays mapped, as it is still in use.
   if (!in_place) {
      munmap(window, (size_t)new_size);
      return;
   }
   const uint64_t below = (char *)arena->window - (char *)window;
   if (below)
      munmap(window, (size_t)below);
   const uint64_t above = new_size - arena->window_size - below;
   if (above)
      munmap((char *)arena->window + arena->window_size, (size_t)above);
}

static VkResult arena_expand_relocation(ozk_block_arena *arena, uint64_t new_size,
                                        uint32_t new_centre)
{
   ozk_logical_device *device = arena->device;
   // The window lies at file offset 512 MiB - centre: neither side may run past the file.
   if (new_centre > FILE_CENTRE || new_size - new_centre > ANON_FILE_SIZE - FILE_CENTRE)
      return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                  "%s: no room for %llu bytes around a centre of %u", arena->name,
                                  (unsigned long long)new_size, new_centre);
   void *window = nullptr;
   bool in_place = false;
   VkResult result = arena_map_window(arena, new_size, new_centre, &window, &in_place);
   if (result != VK_SUCCESS)
      return result;
   ozk_kernel_bo *bo;
   // The BO wraps the whole new window, old contents included, and not just the added bytes.
   result = ozk_bo_import_host_ptr(device, window, new_size,
                                   OZK_BO_ALLOC_32BIT | OZK_BO_ALLOC_CAPTURE, 0, &bo);
   if (result != VK_SUCCESS) {
      arena_unmap_window(arena, window, new_size, in_place);
      return result;
   }
   // A window mapped elsewhere leaves the former one to be kept. This is the last step that can
   // fail, so the arena's fields are untouched until it has succeeded.
   if (arena->window && !in_place &&
       !keep_mapping(device, &arena->old_mappings, &arena->kept_bytes, arena->window,
                     arena->window_size)) {
      ozk_bo_unref(device, bo);
      munmap(window, (size_t)new_size);
      return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   }
   arena->window = window;
   arena->window_size = new_size;
   __atomic_store_n(&arena->map, (char *)window + new_centre, __ATOMIC_RELEASE);
   arena_add_bo(arena, bo);
   // The wrapper's map field holds a pointer to the newest BO, not a CPU address.
   // arena->current_bo names the wrapper, so it stays the same while each growth brings another
   // BO. Earlier BOs keep their reference in bos until arena_finish.
   __atomic_store_n(&arena->wrapper.map, (void *)bo, __ATOMIC_RELEASE);
   return VK_SUCCESS;
}

// Grows the arena so that the side has room for its next (softpin mode: a piece of size bytes
// that starts at the old front end); the new end of the side. Runs under the device mutex.
static VkResult arena_grow(ozk_block_arena *arena, bool back, uint32_t size, uint32_t *new_end)
{
   ozk_logical_device *device = arena->device;
   // The caller has already added its piece to next, so these counts include it, along with
   // anything that waiting threads have added since.
   const uint64_t back_used = align_up(lo(__atomic_load_n(&arena->back, __ATOMIC_ACQUIRE)), 4096);
   const uint64_t front_used =
      align_up(lo(__atomic_load_n(&arena->front, __ATOMIC_ACQUIRE)), 4096);
   const uint64_t old_size = arena->size;
   const uint64_t old_back = arena->centre, old_front = old_size - arena->centre;
   const uint64_t back_required = back_used > old_back ? back_used : old_back;
   uint64_t front_required = front_used > old_front ? front_used : old_front;
   // A softpin piece starts at the old end, not at next, so the front needs the full size on top
   // of what exists.
   if (!arena->relocation && old_front + size > front_required)
      front_required = old_front + size;

   // Growth happens unless both sides already have twice what they use. If they do, an earlier
   // growth for the other side has made the room, and the caller only needs its side's current
   // end.
   if (old_size == 0 || back_required < 2 * back_used || front_required < 2 * front_used) {
      uint64_t new_size = old_size ? old_size * 2 : 4096;
      while (new_size < back_required + front_required)
         new_size *= 2;
      if (new_size > arena->max_size)
         return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                     "%s: the pool cannot grow beyond %llu bytes", arena->name,
                                     (unsigned long long)arena->max_size);
      uint64_t centre = 0;
      if (back_used) {
         // Shares the new size in proportion to use: 128 KiB with 16 KiB used at the back and 48
         // KiB at the front puts the centre at 128 * 16 / 64 = 32 KiB. The clamps that follow stop
         // either side from losing room it already has; both can be met because new_size covers
         // the two requirements together.
         centre = (new_size * back_used / (back_used + front_used)) & ~4095ull;
         if (centre < back_required)
            centre = back_required;
         if (new_size - centre < front_required)
            centre = new_size - front_required;
      }
      if (arena->bo_count == OZK_ARENA_MAX_BOS)
         return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                     "%s: the pool has too many BOs", arena->name);
      if (arena->relocation) {
         const VkResult result = arena_expand_relocation(arena, new_size, (uint32_t)centre);
         if (result != VK_SUCCESS)
            return result;
         arena->centre = (uint32_t)centre;
      } else {
         if (centre != 0)
            return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                        "%s: softpin pools do not grow backward", arena->name);
         ozk_kernel_bo *bo;
         // Only the added range becomes a new BO, placed right behind the existing ones, so the
         // arena stays contiguous in GPU addresses and pieces handed out earlier keep theirs.
         const VkResult result = ozk_device_new_bo(
            device, arena->name, new_size - old_size,
            OZK_BO_ALLOC_MAPPED | OZK_BO_ALLOC_SNOOPED | OZK_BO_ALLOC_CAPTURE |
               OZK_BO_ALLOC_FIXED_ADDRESS,
            arena->start_address + old_size, &bo);
         if (result != VK_SUCCESS)
            return result;
         arena_add_bo(arena, bo);
         // Set by the first growth, before the device is handed out; later ones leave it as
         // it is, since threads recording against the pool read it without the mutex.
         if (arena->current_bo != arena->bos[0])
            arena->current_bo = arena->bos[0];
      }
      arena->size = new_size;
   }
   *new_end = back ? arena->centre : (uint32_t)(arena->size - arena->centre);
   return VK_SUCCESS;
}

// size bytes from one side: *offset counts from offset 0 in the side's direction. In softpin
// mode a piece never straddles two BOs: what was left before the end comes back as padding.
static VkResult arena_alloc(ozk_block_arena *arena, bool back, uint32_t size, uint32_t *offset,
                            uint32_t *padding_offset, uint32_t *padding)
{
   uint64_t *state = back ? &arena->back : &arena->front;
   *padding = 0;
   for (;;) {
      // Follows the pattern of table_add: a piece that fits is taken at once, the caller that
      // crosses the end grows the arena, and callers starting beyond the end wait for it.
      const uint64_t old = __atomic_fetch_add(state, size, __ATOMIC_SEQ_CST);
      const uint32_t next = lo(old), end = hi(old);
      if (next + size <= end) {
         *offset = next;
         return VK_SUCCESS;
      }
      if (next > end) {
         wait_for_end(state, end);
         continue;
      }
      uint32_t start = next;
      // With next at 192 KiB, the end at 256 KiB and a size of 128 KiB, the 64 KiB left over
      // become padding and the piece starts at 256 KiB, in the new BO. A relocation window is one
      // contiguous range, so a piece may cross the old end there.
      if (!arena->relocation && next < end) {
         *padding_offset = next;
         *padding = end - next;
         start = end;
      }
      const uint32_t new_next = start + size;
      // Both sides can cross their ends at the same moment, and each growth changes the size, the
      // centre and the BO list they share. The caller must not already hold this mutex.
      mtx_lock(&arena->device->mutex);
      // One growth covers the side's next: the sizes it works from include this piece.
      uint32_t new_end = end;
      VkResult result = arena_grow(arena, back, size, &new_end);
      // Publishing a next beyond the end would leave later callers waiting for a growth that
      // nobody is running.
      if (result == VK_SUCCESS && new_end < new_next)
         result = ozk_report_allocator(&arena->device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                       "%s: the pool did not grow", arena->name);
      mtx_unlock(&arena->device->mutex);
      if (result != VK_SUCCESS) {
         *padding = 0;
         // Restoring the word keeps the tail before the old end available, so it must not be
         // reported as padding too.
         publish(state, next, end, next + size);
         return result;
      }
      publish(state, new_next, new_end, next + size);
      *offset = start;
      return VK_SUCCESS;
   }
}

static VkResult arena_init(ozk_block_arena *arena, ozk_logical_device *device, const char *name,
                           uint64_t start_address, uint64_t max_size, uint32_t initial_size)
{
   memset(arena, 0, sizeof(*arena));
   arena->name = name;
   arena->device = device;
   arena->relocation = !device->use_softpin;
   arena->start_address = start_address;
   arena->max_size = max_size;
   arena->kept_limit = KEPT_LIMIT;
   // The memset left 0, which is a valid descriptor; -1 tells arena_finish that there is no file
   // to close.
   arena->fd = -1;
   if (arena->relocation) {
      arena->fd = util_anon_file_create(ANON_FILE_SIZE, "block pool");
      if (arena->fd < 0)
         return ozk_report_allocator(&device->vk, VK_ERROR_INITIALIZATION_FAILED,
                                     "block pool file: %m");
      arena->wrapper.name = name;
      arena->wrapper.refcount = 1;
      ozk_bo_set_offset(&arena->wrapper, ~0ull);
      arena->wrapper.bits = OZK_BO_WRAPPER;
      arena->current_bo = &arena->wrapper;
   }
   if (!util_ringvec_init_with(&arena->old_mappings, 8, sizeof(ozk_kept_mapping),
                               ring_allocator(device)))
      return ozk_report_allocator(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   mtx_lock(&device->mutex);
   // Makes initial_size bytes of the front look used, so that arena_grow picks the first size; the
   // word is reset to next 0 afterwards. For 256 KiB the size doubles from 4096 six times. The
   // back word stays {0, 0}, so the first back allocation has to grow the arena.
   __atomic_store_n(&arena->front, pack(initial_size, 0), __ATOMIC_RELAXED);
   uint32_t end = 0;
   const VkResult result = arena_grow(arena, false, 0, &end);
   mtx_unlock(&device->mutex);
   __atomic_store_n(&arena->front, pack(0, end), __ATOMIC_RELAXED);
   return result;
}

static void arena_finish(ozk_block_arena *arena)
{
   // The BOs are let go before the window is unmapped, since in relocation mode they wrap that
   // memory.
   for (uint32_t i = 0; i < arena->bo_count; i++)
      ozk_bo_unref(arena->device, arena->bos[i]);
   if (arena->window)
      munmap(arena->window, (size_t)arena->window_size);
   unmap_kept(arena->device, &arena->old_mappings);
   if (arena->fd >= 0)
      close(arena->fd);
}

// ---------------------------------------------------------------------------------------------
// State heap

static uint32_t bucket_of(uint32_t alloc_size) { return log2_u32(alloc_size) - 6; }

// Fills count consecutive new entries with pieces of piece_size from arena offset o up and
// pushes them as one chain on the piece size's list.
static VkResult heap_push_pieces(ozk_state_heap *heap, int64_t o, uint32_t piece_size,
                                 uint32_t count)
{
   uint32_t first;
   const VkResult result = table_add(&heap->table, count, &first);
   if (result != VK_SUCCESS)
      return result;
   // The slices are completed before the push, because another thread can pop and hand out a piece
   // as soon as it is on the list. count must be at least 1.
   for (uint32_t i = 0; i < count; i++) {
      const int64_t at = o + (int64_t)i * piece_size;
      ozk_state_slice *s = &table_entry(&heap->table, first + i)->slice;
      s->offset = (int32_t)(heap->start_offset + at);
      s->size = piece_size;
      s->map = ozk_block_arena_cpu_ptr(&heap->arena, at);
   }
   free_list_push(&heap->table, &heap->buckets[bucket_of(piece_size)].free_list, first, count);
   return VK_SUCCESS;
}

// Returns a chunk of n bytes at arena offset o as free pieces: whole blocks from the end of the
// chunk, then the rest in halving sizes from small_size (half a block when 0) down.
static VkResult heap_return_chunk(ozk_state_heap *heap, int64_t o, uint32_t n, uint32_t small_size)
{
   const uint32_t block = heap->block_size;
   VkResult result = VK_SUCCESS;
   // Large pieces are cut from the end, so they are block-aligned when the chunk ends on a block
   // boundary. With 16 KiB blocks, a 44 KiB chunk gives two blocks at o + 12 KiB, then 8 KiB at o
   // + 4 KiB and 4 KiB at o.
   if (n / block)
      result = heap_push_pieces(heap, o + n % block, block, n / block);
   uint32_t r = n % block;
   // A small_size below half a block limits the pieces to that size, so the rest of a split serves
   // further requests of the same size directly.
   uint32_t d = small_size && small_size < block / 2 ? small_size : block / 2;
   while (result == VK_SUCCESS && r > 0 && d >= 64) {
      if (r / d)
         result = heap_push_pieces(heap, o + r % d, d, r / d);
      r %= d;
      d /= 2;
   }
   return result;
}

// The arena offset of a new piece of alloc_size bytes cut from its bucket's current block.
static VkResult heap_cut_from_block(ozk_state_heap *heap, uint32_t alloc_size, uint32_t *out,
                                    uint32_t *padding_offset, uint32_t *padding)
{
   uint64_t *state = &heap->buckets[bucket_of(alloc_size)].block;
   *padding = 0;
   for (;;) {
      const uint64_t old = __atomic_fetch_add(state, alloc_size, __ATOMIC_SEQ_CST);
      const uint32_t next = lo(old), end = hi(old);
      // Testing next alone is enough: alloc_size and the block size are powers of two with
      // alloc_size the smaller, so cuts end exactly at the block's end. A 16 KiB block yields four
      // 4 KiB pieces, and the fifth caller finds next equal to end and fetches a new block.
      if (next < end) {
         *out = next;
         return VK_SUCCESS;
      }
      if (next > end) {
         wait_for_end(state, end);
         continue;
      }
      uint32_t block;
      const VkResult result =
         arena_alloc(&heap->arena, false, heap->block_size, &block, padding_offset, padding);
      if (result != VK_SUCCESS) {
         publish(state, next, end, next + alloc_size);
         return result;
      }
      // The new block replaces the old one outright, with its first piece already taken for this
      // caller.
      publish(state, block + alloc_size, block + heap->block_size, next + alloc_size);
      *out = block;
      return VK_SUCCESS;
   }
}

VkResult ozk_state_heap_take_from_lists(ozk_state_heap *heap, uint32_t size, uint32_t alignment,
                                        ozk_state_slice *out)
{
   *out = {};
   if (size == 0)
      return VK_SUCCESS;
   // Folding the alignment into the size means that one power of two covers both: 100 bytes
   // aligned to 16 take a 128-byte piece, while 100 bytes aligned to 4096 take 4096.
   uint32_t alloc_size = next_pow2(size > alignment ? size : alignment);
   if (alloc_size < 64)
      alloc_size = 64;
   if (size > OZK_STATE_MAX_PIECE || alloc_size > OZK_STATE_MAX_PIECE)
      return ozk_report_allocator(&heap->arena.device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                  "%s: a state piece of %u bytes is beyond 2 MiB", heap->arena.name,
                                  size);
   // Bucket 0 holds 64-byte pieces, so 4096 bytes give 12 - 6 = 6 and the largest piece of 2 MiB
   // gives 21 - 6 = 15.
   const uint32_t bucket = bucket_of(alloc_size);
   ozk_state_index_table *table = &heap->table;
   uint32_t index;
   if (free_list_pop(table, &heap->buckets[bucket].free_list, &index)) {
      *out = table_entry(table, index)->slice;
      return VK_SUCCESS;
   }
   // Splits a larger free piece before the arena is asked for more. With 16 KiB blocks, a 4 KiB
   // request that pops a 16 KiB piece keeps the first 4 KiB under the popped index and returns the
   // other 12 KiB as three 4 KiB pieces.
   for (uint32_t b = bucket + 1; b < OZK_STATE_BUCKETS; b++) {
      if (!free_list_pop(table, &heap->buckets[b].free_list, &index))
         continue;
      ozk_state_slice *chunk = &table_entry(table, index)->slice;
      const uint32_t chunk_size = chunk->size;
      const int64_t o = (int64_t)chunk->offset - heap->start_offset;
      // A failure (reported) only leaves part of the rest unused; the piece is still good.
      heap_return_chunk(heap, o + alloc_size, chunk_size - alloc_size, alloc_size);
      // Returning the rest adds table entries and may have replaced the table's map, so the entry
      // is looked up again before it is shrunk.
      chunk = &table_entry(table, index)->slice;
      chunk->size = alloc_size;
      *out = *chunk;
      return VK_SUCCESS;
   }

   uint32_t offset, padding_offset = 0, padding = 0;
   // Requests below the block size share a block through their bucket; from the block size up they
   // go straight to the arena.
   VkResult result =
      alloc_size < heap->block_size
         ? heap_cut_from_block(heap, alloc_size, &offset, &padding_offset, &padding)
         : arena_alloc(&heap->arena, false, alloc_size, &offset, &padding_offset, &padding);
   if (result != VK_SUCCESS)
      return result;
   result = table_add(table, 1, &index);
   if (result != VK_SUCCESS)
      return result; // the piece stays unused in the arena
   ozk_state_slice *s = &table_entry(table, index)->slice;
   s->offset = heap->start_offset + (int32_t)offset;
   s->size = alloc_size;
   s->map = ozk_block_arena_cpu_ptr(&heap->arena, offset);
   *out = *s;
   // Padding is returned last, when the caller's piece is already complete, so trouble with it
   // can't fail the request.
   if (padding)
      heap_return_chunk(heap, padding_offset, padding, 0); // a failure only loses the padding
   return VK_SUCCESS;
}

// Hands out one whole block from the back side, where offsets lie below start_offset. There is no
// size to choose, so a single free list without buckets is enough.
VkResult ozk_state_heap_take_back(ozk_state_heap *heap, ozk_state_slice *out)
{
   *out = {};
   ozk_state_index_table *table = &heap->table;
   uint32_t index;
   if (free_list_pop(table, &heap->back_free_list, &index)) {
      *out = table_entry(table, index)->slice;
      return VK_SUCCESS;
   }
   if (!heap->arena.relocation)
      return ozk_report_allocator(&heap->arena.device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                                  "%s: softpin pools have no back side", heap->arena.name);
   uint32_t b, padding_offset, padding;
   VkResult result =
      arena_alloc(&heap->arena, true, heap->block_size, &b, &padding_offset, &padding);
   if (result != VK_SUCCESS)
      return result;
   result = table_add(table, 1, &index);
   if (result != VK_SUCCESS)
      return result;
   // b counts away from the centre, and a block's address is its lowest byte, so the block size is
   // subtracted too. With 16 KiB blocks, b = 0 gives -16384 and b = 16384 gives -32768.
   const int64_t at = -((int64_t)b + heap->block_size);
   ozk_state_slice *s = &table_entry(table, index)->slice;
   s->offset = (int32_t)(heap->start_offset + at);
   s->size = heap->block_size;
   s->map = ozk_block_arena_cpu_ptr(&heap->arena, at);
   *out = *s;
   return VK_SUCCESS;
}

// The offset alone tells which side a piece came from, and the size picks its bucket. The slice
// must therefore be passed back as the heap returned it, with the rounded size and its index. An
// empty slice, as a request for zero bytes yields, is ignored.
void ozk_state_pool_release_to_lists(ozk_state_heap *heap, ozk_state_slice slice)
{
   if (slice.size == 0)
      return;
   ozk_tagged_free_list *list = slice.offset < heap->start_offset
                                   ? &heap->back_free_list
                                   : &heap->buckets[bucket_of(slice.size)].free_list;
   free_list_push(&heap->table, list, slice.index, 1);
}

// Returns a batch of pieces with one exchange on the list head. Unlike free_list_push the indices
// need not be consecutive, but there must be at least one and all must have the bucket's piece
// size.
void ozk_state_heap_push_pieces(ozk_state_heap *heap, uint32_t bucket, const uint32_t *indices,
                                uint32_t count)
{
   ozk_state_index_table *table = &heap->table;
   for (uint32_t i = 0; i + 1 < count; i++)
      __atomic_store_n(&table_entry(table, indices[i])->next, indices[i + 1], __ATOMIC_RELAXED);
   free_list_push_chain(&heap->buckets[bucket].free_list, indices[0],
                        table_entry(table, indices[count - 1]));
}

VkResult ozk_state_heap_init(ozk_state_heap *heap, ozk_logical_device *device, const char *name,
                             uint64_t base_address, int32_t start_offset, uint32_t block_size)
{
   memset(heap, 0, sizeof(*heap));
   // The arena may not run into the address range above it: 1 GiB from the base, or from the
   // start when that lies above the base.
   const uint64_t max_size = ANON_FILE_SIZE - (start_offset > 0 ? (uint64_t)start_offset : 0);
   VkResult result = arena_init(&heap->arena, device, name, base_address + (int64_t)start_offset,
                                max_size, 16 * block_size);
   if (result != VK_SUCCESS) {
      // arena_init leaves a partly built arena behind when it fails, so it is finished here. That
      // works because the descriptor, window and BO count show what had been set up.
      arena_finish(&heap->arena);
      return result;
   }
   result = table_init(&heap->table, device);
   if (result != VK_SUCCESS) {
      arena_finish(&heap->arena);
      return result;
   }
   heap->start_offset = start_offset;
   heap->block_size = block_size;
   // Index 0 is a real entry, so an empty list needs its own marker and can't rely on the memset.
   heap->back_free_list = OZK_FREE_LIST_EMPTY;
   for (ozk_state_bucket &b : heap->buckets) {
      b.free_list = OZK_FREE_LIST_EMPTY;
      // With next and end both 0, the first cut from a bucket sees next equal to end and fetches a
      // block.
      b.block = 0;
   }
   // Registration comes last, so the thread caches only get to know a complete heap.
   ozk_state_cache_register(heap);
   return VK_SUCCESS;
}

void ozk_state_heap_finish(ozk_state_heap *heap)
{
   // The caches have to let go of the heap first, because its table and arena disappear right
   // after.
   ozk_state_cache_unregister(heap);
   table_finish(&heap->table);
   arena_finish(&heap->arena);
}

// ---------------------------------------------------------------------------------------------
// Linear allocator

void ozk_state_linear_init(ozk_state_linear_alloc *alloc, ozk_state_heap *heap,
                           uint32_t block_size, void *mem_ctx)
{
   alloc->heap = heap;
   alloc->block_size = block_size;
   alloc->block = {};
   // The current block has size 0, so the first nonempty take always fetches a real block.
   alloc->next = block_size;
   util_growarray_init(&alloc->blocks, mem_ctx);
}

VkResult ozk_state_linear_take(ozk_state_linear_alloc *alloc, uint32_t size, uint32_t alignment,
                               ozk_state_slice *out)
{
   *out = {};
   if (size == 0)
      return VK_SUCCESS;
   // The offset is aligned within the block, and blocks are requested with an alignment of 4096,
   // so larger alignments are not guaranteed. The alignment has to be a power of two. With next at
   // 100, 40 bytes aligned to 64 land at 128 and next becomes 168. Nothing here is atomic, so one
   // allocator serves one thread at a time.
   uint64_t offset = align_up(alloc->next, alignment ? alignment : 1);
   if (offset + size > alloc->block.size) {
      // An oversized request gets a block of its own rounded size, which then becomes the current
      // one. What was left of the former block stays unused until ozk_state_linear_finish.
      const uint32_t block_size = size > alloc->block_size ? next_pow2(size) : alloc->block_size;
      ozk_state_slice block;
      VkResult result = ozk_state_heap_take(alloc->heap, block_size, 4096, &block);
      if (result != VK_SUCCESS)
         return result;
      if (!util_growarray_append(&alloc->blocks, block)) {
         // Without an entry in blocks nothing would ever return this block, so it goes back to the
         // heap right away.
         ozk_state_pool_release(alloc->heap, block);
         return ozk_report_allocator(&alloc->heap->arena.device->vk, VK_ERROR_OUT_OF_HOST_MEMORY,
                                     nullptr);
      }
      alloc->block = block;
      offset = 0;
   }
   alloc->next = (uint32_t)(offset + size);
   out->offset = alloc->block.offset + (int32_t)offset;
   out->size = size;
   out->map = (char *)alloc->block.map + offset;
   // The index is that of the whole block and the size is the unrounded request, so such a slice
   // must not be released to the heap on its own.
   out->index = alloc->block.index;
   return VK_SUCCESS;
}

// Returns the blocks to the heap, which ends the life of all slices cut from them at once.
void ozk_state_linear_finish(ozk_state_linear_alloc *alloc)
{
   const auto *blocks = (const ozk_state_slice *)alloc->blocks.data;
   for (uint32_t i = 0; i < util_growarray_count<ozk_state_slice>(&alloc->blocks); i++)
      ozk_state_pool_release(alloc->heap, blocks[i]);
   util_growarray_fini(&alloc->blocks);
   alloc->block = {};
   alloc->next = alloc->block_size;
}

// ---------------------------------------------------------------------------------------------
// Reserved pieces

VkResult ozk_reserved_state_list_init(ozk_reserved_state_list *list, ozk_state_heap *heap,
                                      uint32_t count, uint32_t size, uint32_t alignment)
{
   list->heap = heap;
   // The list has its own head but links its pieces through the heap's table. An entry has a
   // single next field, so a piece can be on this list or on one of the heap's, never on both.
   list->free_list = OZK_FREE_LIST_EMPTY;
   list->count = 0;
   for (uint32_t i = 0; i < count; i++) {
      ozk_state_slice s;
      const VkResult result = ozk_state_heap_take(heap, size, alignment, &s);
      if (result != VK_SUCCESS) {
         // Gives back the pieces reserved so far; count matches what was pushed, so a failed init
         // leaves nothing to finish.
         ozk_reserved_state_list_finish(list);
         return result;
      }
      free_list_push(&heap->table, &list->free_list, s.index, 1);
      list->count++;
   }
   return VK_SUCCESS;
}

ozk_state_slice ozk_reserved_state_take(ozk_reserved_state_list *list)
{
   uint32_t index;
   // An exhausted list yields an empty slice with size 0 and does not fall back to the heap, so
   // callers need to check for it.
   if (!free_list_pop(&list->heap->table, &list->free_list, &index))
      return {};
   return table_entry(&list->heap->table, index)->slice;
}

void ozk_reserved_state_give_back(ozk_reserved_state_list *list, ozk_state_slice slice)
{
   // No size test precedes this push, unlike a release to the heap, so the empty slice from an
   // exhausted list must not be passed in.
   free_list_push(&list->heap->table, &list->free_list, slice.index, 1);
}

void ozk_reserved_state_list_finish(ozk_reserved_state_list *list)
{
   uint32_t index;
   // Taking and giving back leave count alone, so it still says how many pieces were reserved. The
   // loop also stops at an empty list, which means pieces still in use are not returned; they
   // should be given back first.
   while (list->count && free_list_pop(&list->heap->table, &list->free_list, &index)) {
      ozk_state_pool_release(list->heap, table_entry(&list->heap->table, index)->slice);
      list->count--;
   }
}
