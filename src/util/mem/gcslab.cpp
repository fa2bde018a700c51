#include "util/mem/gcslab.h"

#include <cstddef>
#include <cstring>

#include "util/mem/memctx.h"

namespace {

constexpr uint32_t SLAB_BYTES = 32768;
constexpr uint32_t AREA_OFFSET = (sizeof(gcslab_slab) + 7) & ~7u;
constexpr uint32_t AREA_BYTES = SLAB_BYTES - sizeof(memctx_header) - AREA_OFFSET;
constexpr uint32_t LARGEST_CELL = GCSLAB_CLASSES * GCSLAB_CLASS_BYTES;

// gcslab_zalloc8 places every 8-aligned block 8 bytes past its header.
static_assert(MEMCTX_ALIGNMENT % 8 == 0 && AREA_OFFSET % 8 == 0 && GCSLAB_CLASS_BYTES % 8 == 0,
              "cells start 8-byte aligned");

uint32_t class_bytes(uint32_t k)
{
   return GCSLAB_CLASS_BYTES * (k + 1);
}

// List helpers: circular lists with the class record's links as heads.

gcslab_slab *slab_of_all(gcslab_link *l)
{
   return (gcslab_slab *)((char *)l - offsetof(gcslab_slab, all));
}

gcslab_slab *slab_of_space(gcslab_link *l)
{
   return (gcslab_slab *)((char *)l - offsetof(gcslab_slab, space));
}

void list_init(gcslab_link *head)
{
   head->next = head;
   head->prev = head;
}

void insert_after(gcslab_link *at, gcslab_link *l)
{
   l->prev = at;
   l->next = at->next;
   at->next->prev = l;
   at->next = l;
}

void list_remove(gcslab_link *l)
{
   l->prev->next = l->next;
   l->next->prev = l->prev;
   l->next = nullptr;
   l->prev = nullptr;
}

bool on_list(const gcslab_link *l)
{
   return l->next != nullptr;
}

// The word after a free cell's header links to the next free cell of the slab.
uint8_t *next_free(const uint8_t *hdr)
{
   uint8_t *next;
   memcpy(&next, hdr + 4, sizeof(next));
   return next;
}

void set_next_free(uint8_t *hdr, uint8_t *next)
{
   memcpy(hdr + 4, &next, sizeof(next));
}

gcslab_block_header *header_of(const void *block)
{
   const uint8_t *user = (const uint8_t *)block;
   uint8_t marker = user[-1];
   uint32_t back = 4 + ((marker & 0x80) ? (marker & 0x7F) : 0);
   return (gcslab_block_header *)(user - back);
}

gcslab_slab *slab_of(gcslab_block_header *hdr)
{
   return (gcslab_slab *)((uint8_t *)hdr - hdr->slab_offset);
}

// Places the user pointer after a header at hdr: the first address at least 4 bytes on that is
// aligned, with the padding recorded in the byte just before it.
void *finish_block(uint8_t *hdr, uint32_t alignment, uint8_t flags)
{
   ((gcslab_block_header *)hdr)->flags = flags;
   uintptr_t at = ((uintptr_t)hdr + 4 + alignment - 1) & ~(uintptr_t)(alignment - 1);
   uint8_t *user = (uint8_t *)at;
   uint32_t pad = (uint32_t)(user - hdr) - 4;
   if (pad)
      user[-1] = (uint8_t)(0x80 | pad);
   return user;
}

gcslab_slab *new_slab(gcslab_context *ctx, uint32_t k)
{
   uint32_t count = gcslab_slab_capacity(k);
   auto *slab = (gcslab_slab *)memctx_alloc(ctx, AREA_OFFSET + count * class_bytes(k));
   if (!slab)
      return nullptr;
   slab->owner = ctx;
   slab->bump = (uint8_t *)slab + AREA_OFFSET;
   slab->free_head = nullptr;
   slab->allocated = 0;
   slab->free = count;
   insert_after(&ctx->classes[k].all, &slab->all);
   insert_after(&ctx->classes[k].space, &slab->space);
   return slab;
}

void destroy_slab(gcslab_slab *slab)
{
   list_remove(&slab->all);
   if (on_list(&slab->space))
      list_remove(&slab->space);
   memctx_free(slab);
}

// Gives a cell back to its slab. Returns false when the slab itself was freed.
bool release(gcslab_slab *slab, gcslab_block_header *hdr, bool sweeping)
{
   gcslab_class *cls = &slab->owner->classes[hdr->size_class];
   hdr->flags &= (uint8_t)~GCSLAB_ALLOCATED;
   if (slab->allocated == 1) {
      bool only_one = cls->space.next == &slab->space && slab->space.next == &cls->space;
      if (sweeping || !only_one) {
         destroy_slab(slab);
         return false;
      }
   }
   if (slab->free == 0) {
      insert_after(cls->space.prev, &slab->space);
   } else {
      // Keep the list ordered by free cells, most first.
      uint32_t old_free = slab->free;
      while (slab->space.prev != &cls->space && slab_of_space(slab->space.prev)->free < old_free) {
         gcslab_link *before = slab->space.prev;
         list_remove(&slab->space);
         insert_after(before->prev, &slab->space);
      }
   }
   set_next_free((uint8_t *)hdr, slab->free_head);
   slab->free_head = (uint8_t *)hdr;
   slab->allocated--;
   slab->free++;
   return true;
}

} // namespace

uint32_t gcslab_slab_capacity(uint32_t size_class)
{
   return AREA_BYTES / class_bytes(size_class);
}

gcslab_context *gcslab_create(void *parent)
{
   auto *ctx = (gcslab_context *)memctx_zalloc(parent, sizeof(gcslab_context));
   if (!ctx)
      return nullptr;
   for (gcslab_class &cls : ctx->classes) {
      list_init(&cls.all);
      list_init(&cls.space);
   }
   return ctx;
}

namespace {

// A block too large for a cell: a context block of its own.
__attribute__((noinline)) void *alloc_large(gcslab_context *ctx, uint64_t total, uint32_t a,
                                            uint8_t flags)
{
   if (total > UINT32_MAX)
      return nullptr;
   auto *hdr = (uint8_t *)memctx_alloc(ctx, (uint32_t)total);
   if (!hdr)
      return nullptr;
   ((gcslab_block_header *)hdr)->slab_offset = 0;
   ((gcslab_block_header *)hdr)->size_class = GCSLAB_LARGE_CLASS;
   return finish_block(hdr, a, flags);
}

// A cell of class k from the slab with the least room (the last on the class's space list).
// Kept inline: it is every instruction's allocation, and the slow paths stay out of the way.
inline void *take_cell(gcslab_slab *slab, uint32_t k, uint32_t a, uint8_t flags)
{
   uint8_t *hdr = slab->free_head;
   if (hdr) {
      slab->free_head = next_free(hdr);
   } else {
      hdr = slab->bump;
      ((gcslab_block_header *)hdr)->slab_offset = (uint16_t)(hdr - (uint8_t *)slab);
      ((gcslab_block_header *)hdr)->size_class = (uint8_t)k;
      slab->bump += class_bytes(k);
   }
   slab->allocated++;
   if (--slab->free == 0)
      list_remove(&slab->space);
   return finish_block(hdr, a, flags);
}

// The first cell of class k once no slab of the class has room.
__attribute__((noinline)) void *alloc_in_new_slab(gcslab_context *ctx, uint32_t k, uint32_t a,
                                                  uint8_t flags)
{
   gcslab_slab *slab = new_slab(ctx, k);
   return slab ? take_cell(slab, k, a, flags) : nullptr;
}

// A = 0: any alignment, checked here; otherwise the alignment is A.
template <uint32_t A>
inline void *alloc_aligned(gcslab_context *ctx, uint32_t size, uint32_t alignment)
{
   if (!A && (alignment > GCSLAB_MAX_ALIGNMENT || (alignment & (alignment - 1))))
      return nullptr;
   const uint32_t a = A ? A : alignment < 2 ? 2 : alignment;
   const uint64_t header_space = (4 + a - 1) & ~(uint64_t)(a - 1);
   const uint64_t total = header_space + (((uint64_t)size + a - 1) & ~(uint64_t)(a - 1));
   const uint8_t flags = ctx->mark | GCSLAB_ALLOCATED;
   if (total > LARGEST_CELL)
      return alloc_large(ctx, total, a, flags);
   const uint32_t k = (uint32_t)(total - 1) / GCSLAB_CLASS_BYTES;
   gcslab_class *cls = &ctx->classes[k];
   if (cls->space.next == &cls->space)
      return alloc_in_new_slab(ctx, k, a, flags);
   return take_cell(slab_of_space(cls->space.prev), k, a, flags);
}

// The IR asks for 8-byte alignment throughout: that alignment gets a path of its own with the
// size arithmetic worked out at compile time.
inline void *alloc_block(gcslab_context *ctx, uint32_t size, uint32_t alignment)
{
   if (alignment == 8)
      return alloc_aligned<8>(ctx, size, 8);
   return alloc_aligned<0>(ctx, size, alignment);
}

} // namespace

void *gcslab_alloc(gcslab_context *ctx, uint32_t size, uint32_t alignment)
{
   return alloc_block(ctx, size, alignment);
}

void *gcslab_zalloc(gcslab_context *ctx, uint32_t size, uint32_t alignment)
{
   void *p = alloc_block(ctx, size, alignment);
   if (p)
      memset(p, 0, size);
   return p;
}

void gcslab_free(void *block)
{
   if (!block)
      return;
   gcslab_block_header *hdr = header_of(block);
   if (hdr->size_class == GCSLAB_LARGE_CLASS) {
      memctx_free(hdr);
      return;
   }
   release(slab_of(hdr), hdr, false);
}

void *gcslab_context_of(const void *block)
{
   gcslab_block_header *hdr = header_of(block);
   if (hdr->size_class == GCSLAB_LARGE_CLASS)
      return memctx_parent_of(hdr);
   return slab_of(hdr)->owner;
}

void gcslab_sweep_begin(gcslab_context *ctx)
{
   if (ctx->parking)
      return;
   ctx->parking = memctx_create(nullptr);
   if (!ctx->parking)
      return;
   ctx->mark ^= GCSLAB_MARK;
   memctx_adopt_children(ctx->parking, ctx);
}

void gcslab_mark_live(gcslab_context *ctx, void *block)
{
   if (!ctx->parking)
      return;
   gcslab_block_header *hdr = header_of(block);
   if (hdr->size_class == GCSLAB_LARGE_CLASS)
      memctx_reparent(ctx, hdr);
   else
      hdr->flags ^= GCSLAB_MARK;
}

void gcslab_sweep_end(gcslab_context *ctx)
{
   if (!ctx->parking)
      return;
   // An allocated block from before the collection that was not marked still carries the
   // other mark. Neither the mark nor a slab's bump changes while the cells are looked at.
   const uint8_t unmarked = (uint8_t)(GCSLAB_ALLOCATED | (ctx->mark ^ GCSLAB_MARK));
   for (uint32_t k = 0; k < GCSLAB_CLASSES; k++) {
      gcslab_class *cls = &ctx->classes[k];
      uint32_t step = class_bytes(k);
      for (gcslab_link *l = cls->all.next, *next; l != &cls->all; l = next) {
         next = l->next;
         gcslab_slab *slab = slab_of_all(l);
         if (slab->allocated == 0) {
            destroy_slab(slab);
            continue;
         }
         bool alive = true;
         uint8_t *const end = slab->bump;
         for (uint8_t *cell = (uint8_t *)slab + AREA_OFFSET; cell < end; cell += step) {
            auto *hdr = (gcslab_block_header *)cell;
            if ((hdr->flags & (GCSLAB_ALLOCATED | GCSLAB_MARK)) == unmarked) {
               if (!release(slab, hdr, true)) {
                  alive = false;
                  break;
               }
            }
         }
         if (alive)
            memctx_reparent(ctx, slab);
      }
   }
   memctx_free(ctx->parking);
   ctx->parking = nullptr;
}
