// gcslab_context: a slab allocator for many small objects of mixed sizes, with mark-and-sweep
// collection. The allocator is itself a memory-context block; its slabs (32 KiB) and its large
// blocks are child blocks of it, so freeing the allocator or any ancestor releases everything.
//
// Sixteen size classes serve cells of 32, 64, ... 512 bytes. Each allocation starts with a
// 4-byte block header; the user pointer follows it, aligned as requested (a power of two up to
// 128), with a marker byte just before the user pointer giving the padding when there is any.
// An allocator is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr uint32_t GCSLAB_CLASSES = 16;
inline constexpr uint32_t GCSLAB_CLASS_BYTES = 32;
inline constexpr uint32_t GCSLAB_LARGE_CLASS = 16;
inline constexpr uint32_t GCSLAB_MAX_ALIGNMENT = 128;

// Block header flags.
inline constexpr uint8_t GCSLAB_ALLOCATED = 1;
inline constexpr uint8_t GCSLAB_MARK = 2;

struct gcslab_block_header {
   uint16_t slab_offset; // from the slab record to this header (slab blocks only)
   uint8_t size_class;   // 0 to 15, or GCSLAB_LARGE_CLASS
   uint8_t flags;        // GCSLAB_ALLOCATED, GCSLAB_MARK; bit 7 always clear
};

struct gcslab_link {
   gcslab_link *next;
   gcslab_link *prev;
};

struct gcslab_context;

struct gcslab_slab {
   gcslab_context *owner;
   uint8_t *bump;      // first never-used cell
   uint8_t *free_head; // header of the last freed cell
   gcslab_link all;    // all slabs of the class, newest first
   gcslab_link space;  // slabs with room, most free first; both null while full
   uint32_t allocated;
   uint32_t free;
};

struct gcslab_class {
   gcslab_link all;   // list heads (circular)
   gcslab_link space;
};

struct gcslab_context {
   gcslab_class classes[GCSLAB_CLASSES];
   uint8_t mark;  // 0 or GCSLAB_MARK, flipped by each collection
   void *parking; // holds the blocks of the last collection while it runs; null otherwise
};

// Cells of one slab of class k (both builds keep a slab allocation within 32768 bytes).
uint32_t gcslab_slab_capacity(uint32_t size_class);

gcslab_context *gcslab_create(void *parent);
// Null when out of memory, and for an alignment that is not a power of two or exceeds 128.
void *gcslab_alloc(gcslab_context *slab, uint32_t size, uint32_t alignment);
void *gcslab_zalloc(gcslab_context *slab, uint32_t size, uint32_t alignment);
// gcslab_zalloc(slab, size, 8), the IR's every allocation: a cell from a slab of the class with
// room is taken here inline; a block too large for a cell, or a class without room, goes to
// gcslab_zalloc. The cell chosen and the bytes written are those gcslab_zalloc gives.
inline void *gcslab_zalloc8(gcslab_context *slab, uint32_t size);
void gcslab_free(void *block);
// The allocator of a slab block; for a large block, the context block that holds it now (the
// allocator, or the parking context during a collection).
void *gcslab_context_of(const void *block);

// Collection: begin, mark every block allocated before the collection began that is still
// reachable (once), end. Unmarked blocks from before are freed; blocks allocated during the
// collection survive unmarked. When the collection cannot start (out of memory) it is skipped
// and marking and ending do nothing.
void gcslab_sweep_begin(gcslab_context *slab);
void gcslab_mark_live(gcslab_context *slab, void *block);
void gcslab_sweep_end(gcslab_context *slab);

// ---- The inline path of gcslab_zalloc8 --------------------------------------------------------

// Slabs, their cell areas and cells all start 8-byte aligned (a context block is aligned to at
// least 8, the cell area starts at a multiple of 8 and cells are multiples of 32 bytes), so an
// 8-aligned block's user pointer is always 8 bytes past its header: 4 bytes of padding, which
// the marker byte just before the user pointer records.
inline void *gcslab_zalloc8(gcslab_context *ctx, uint32_t size)
{
   // A cell holds the header's 8 bytes and the size rounded up to 8; cells of class k have
   // 32 * (k + 1) bytes, so k = (8 + round8(size) - 1) / 32 = (size + 7) / 32.
   if (size > GCSLAB_CLASSES * GCSLAB_CLASS_BYTES - 8)
      return gcslab_zalloc(ctx, size, 8);
   const uint32_t k = (size + 7) / GCSLAB_CLASS_BYTES;
   gcslab_class *cls = &ctx->classes[k];
   gcslab_link *last = cls->space.prev; // the slab with the least room
   if (last == &cls->space)
      return gcslab_zalloc(ctx, size, 8);
   auto *slab = (gcslab_slab *)((char *)last - offsetof(gcslab_slab, space));
   uint8_t *hdr = slab->free_head;
   if (hdr) {
      memcpy(&slab->free_head, hdr + 4, sizeof(slab->free_head));
   } else {
      hdr = slab->bump;
      ((gcslab_block_header *)hdr)->slab_offset = (uint16_t)(hdr - (uint8_t *)slab);
      ((gcslab_block_header *)hdr)->size_class = (uint8_t)k;
      slab->bump = hdr + GCSLAB_CLASS_BYTES * (k + 1);
   }
   if (--slab->free == 0) {
      last->prev->next = last->next;
      last->next->prev = last->prev;
      last->next = last->prev = nullptr;
   }
   slab->allocated++;
   ((gcslab_block_header *)hdr)->flags = (uint8_t)(ctx->mark | GCSLAB_ALLOCATED);
   uint8_t *user = hdr + 8;
   user[-1] = 0x80 | 4;
   memset(user, 0, size);
   return user;
}
