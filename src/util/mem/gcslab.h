// gcslab_context: a slab allocator for many small objects of mixed sizes, with mark-and-sweep
// collection. The allocator is itself a memory-context block; its slabs (32 KiB) and its large
// blocks are child blocks of it, so freeing the allocator or any ancestor releases everything.
//
// Sixteen size classes serve cells of 32, 64, ... 512 bytes. Each allocation starts with a
// 4-byte block header; the user pointer follows it, aligned as requested (a power of two up to
// 128), with a marker byte just before the user pointer giving the padding when there is any.
// An allocator is used by one thread at a time.
#pragma once

#include <cstdint>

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
