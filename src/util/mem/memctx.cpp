/*
 * Allocates blocks whose hidden headers link them into trees, and resizes, moves and frees them
 * while keeping those links right. Creation goes through alloc_block, which records the allocator
 * in the header; resizing and freeing use that record, so memory returns to where it came from. A
 * resize may move the header with its block, so the relatives are then repointed and the caller
 * must drop the old pointer. The string functions sit on top and find the final length before they
 * allocate or grow.
 */
#include "util/mem/memctx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/log/printf_format.h"
#include "util/mem/alloc_fail.h"

namespace {

constexpr uint64_t HEADER_SIZE = sizeof(memctx_header);

// The header is found by subtracting a fixed distance, so block must be a pointer that user_of
// produced, not null and not an address inside a block.
memctx_header *header_of(const void *block)
{
   return (memctx_header *)((const char *)block - HEADER_SIZE);
}

void *user_of(memctx_header *h)
{
   return (char *)h + HEADER_SIZE;
}

// Bytes of the heap allocation for size user bytes, or 0 when that does not fit in 32 bits.
uint32_t alloc_size(uint64_t size)
{
   // On a 64-bit build 10 user bytes round to 16 and the 48-byte header makes 64. Adding in 64
   // bits lets a size near 2^32 be detected instead of wrapping to a small total.
   uint64_t total = HEADER_SIZE + ((size + 7) & ~uint64_t(7));
   return total > UINT32_MAX ? 0 : (uint32_t)total;
}

// h must be off any list already: its old sibling links are overwritten without being followed.
void link_first(memctx_header *parent, memctx_header *h)
{
   h->parent = parent;
   h->prev = nullptr;
   h->next = parent->first_child;
   if (parent->first_child)
      parent->first_child->prev = h;
   parent->first_child = h;
}

void unlink(memctx_header *h)
{
   if (h->parent) {
      if (h->parent->first_child == h)
         h->parent->first_child = h->next;
      if (h->prev)
         h->prev->next = h->next;
      if (h->next)
         h->next->prev = h->prev;
   }
   h->parent = nullptr;
   h->prev = nullptr;
   h->next = nullptr;
}

void heap_free(memctx_header *h)
{
   memctx_allocator_free(h->allocator, h);
}

void *alloc_block(void *ctx, uint64_t size, bool zero, const memctx_allocator *root_allocator)
{
   uint32_t total = alloc_size(size);
   const memctx_allocator *a = ctx ? header_of(ctx)->allocator : root_allocator;
   memctx_header *h = total && !util_alloc_injected_failure()
                         ? (memctx_header *)memctx_allocator_realloc(a, nullptr, total)
                         : nullptr;
   if (!h) {
      util_alloc_failed("memory context");
      return nullptr;
   }
   // Only the header is cleared here; the user bytes stay uninitialised unless zero is set. Null
   // links already make the block a valid root, which is all it needs without ctx.
   memset(h, 0, sizeof(*h));
   h->allocator = a;
   if (ctx)
      link_first(header_of(ctx), h);
   void *user = user_of(h);
   if (zero)
      memset(user, 0, (size_t)size);
   return user;
}

// Frees a block that is already off its parent's list, with its subtree, in post-order: every
// descendant before its ancestor, newer siblings before older ones. Iterative, so deep trees do
// not exhaust the stack.
void free_subtree(memctx_header *top)
{
   memctx_header *cur = top;
   // Take a top with children B (newer) and A. The walk descends to B, makes A the first child,
   // frees B and returns to top; then it does the same with A, finds top childless, frees it and
   // stops. The parent is read before cur is freed.
   for (;;) {
      if (cur->first_child) {
         cur = cur->first_child;
         continue;
      }
      memctx_header *parent = cur == top ? nullptr : cur->parent;
      if (parent) {
         // cur is the first child of parent: take it off the list.
         parent->first_child = cur->next;
         if (cur->next)
            cur->next->prev = nullptr;
      }
      // The destructor can still use its own block's contents, but the descendants are already
      // gone.
      if (cur->destructor)
         cur->destructor(user_of(cur));
      heap_free(cur);
      if (!parent)
         return;
      cur = parent;
   }
}

bool checked_mul(uint32_t a, uint32_t b, uint32_t *out)
{
   uint64_t p = (uint64_t)a * b;
   if (p > UINT32_MAX)
      return false;
   *out = (uint32_t)p;
   return true;
}

} // namespace

void *memctx_create(void *ctx)
{
   return alloc_block(ctx, 0, false, nullptr);
}

void *memctx_create_with(const memctx_allocator *allocator)
{
   return alloc_block(nullptr, 0, false, allocator);
}

void *memctx_zalloc_with(const memctx_allocator *allocator, uint32_t size)
{
   return alloc_block(nullptr, size, true, allocator);
}

void *memctx_alloc(void *ctx, uint32_t size)
{
   return alloc_block(ctx, size, false, nullptr);
}

void *memctx_zalloc(void *ctx, uint32_t size)
{
   return alloc_block(ctx, size, true, nullptr);
}

void *memctx_alloc_array(void *ctx, uint32_t elem_size, uint32_t count)
{
   uint32_t size;
   return checked_mul(elem_size, count, &size) ? alloc_block(ctx, size, false, nullptr) : nullptr;
}

void *memctx_zalloc_array(void *ctx, uint32_t elem_size, uint32_t count)
{
   uint32_t size;
   return checked_mul(elem_size, count, &size) ? alloc_block(ctx, size, true, nullptr) : nullptr;
}

void *memctx_realloc(void *ctx, void *block, uint32_t size)
{
   if (!block)
      return memctx_alloc(ctx, size);

   uint32_t total = alloc_size(size);
   if (!total || util_alloc_injected_failure()) {
      util_alloc_failed("memory context");
      return nullptr;
   }
   memctx_header *old = header_of(block);
   // Kept as an integer because the old pointer may not be used once realloc has released its
   // block.
   uintptr_t old_addr = (uintptr_t)old;
   memctx_header *h = (memctx_header *)memctx_allocator_realloc(old->allocator, old, total);
   if (!h) {
      util_alloc_failed("memory context");
      return nullptr;
   }
   if ((uintptr_t)h != old_addr) {
      // The moved header still holds the right links, but its neighbours point to the old address.
      // A null prev marks the first child, the only one its parent points to directly; each
      // child's parent link needs the new address as well.
      if (h->parent && !h->prev)
         h->parent->first_child = h;
      if (h->prev)
         h->prev->next = h;
      if (h->next)
         h->next->prev = h;
      for (memctx_header *c = h->first_child; c; c = c->next)
         c->parent = h;
   }
   return user_of(h);
}

void *memctx_realloc_zeroed(void *ctx, void *block, uint32_t old_size, uint32_t new_size)
{
   if (!block)
      return memctx_zalloc(ctx, new_size);
   char *p = (char *)memctx_realloc(ctx, block, new_size);
   if (p && new_size > old_size)
      memset(p + old_size, 0, new_size - old_size);
   return p;
}

void *memctx_realloc_array(void *ctx, void *block, uint32_t elem_size, uint32_t count)
{
   uint32_t size;
   return checked_mul(elem_size, count, &size) ? memctx_realloc(ctx, block, size) : nullptr;
}

void *memctx_realloc_array_zeroed(void *ctx, void *block, uint32_t elem_size,
                                  uint32_t old_count, uint32_t new_count)
{
   uint32_t new_size;
   if (!checked_mul(elem_size, new_count, &new_size))
      return nullptr;
   // The old size only bounds the zeroing, so a count beyond 32 bits means nothing to keep.
   uint64_t old_size = (uint64_t)elem_size * old_count;
   // With 4-byte elements, going from 10 to 6 caps 40 at 24, so a shrink clears nothing. The cap
   // also makes the cast to 32 bits below lossless.
   if (old_size > new_size)
      old_size = new_size;
   return memctx_realloc_zeroed(ctx, block, (uint32_t)old_size, new_size);
}

void memctx_free(void *block)
{
   if (!block)
      return;
   memctx_header *h = header_of(block);
   // This must come first: free_subtree mends the lists below the block but not the one the block
   // itself is on.
   unlink(h);
   free_subtree(h);
}

void memctx_free_children(void *block)
{
   if (!block)
      return;
   memctx_header *h = header_of(block);
   while (memctx_header *child = h->first_child) {
      unlink(child);
      free_subtree(child);
   }
}

void memctx_reparent(void *new_parent, void *block)
{
   if (!block)
      return;
   memctx_header *h = header_of(block);
   // The block takes its subtree along, and a null new_parent leaves it a root. new_parent must
   // not be the block or lie beneath it, since that would close a loop.
   unlink(h);
   if (new_parent)
      link_first(header_of(new_parent), h);
}

void memctx_adopt_children(void *new_parent, void *old)
{
   if (!old)
      return;
   memctx_header *from = header_of(old);
   memctx_header *first = from->first_child;
   if (!first)
      return;
   memctx_header *to = header_of(new_parent);
   // One walk both sets the parent links and finds the tail to splice at. The adopted blocks keep
   // their order and go in front: X, Y joined to a parent holding Z gives X, Y, Z.
   memctx_header *last = first;
   for (;;) {
      last->parent = to;
      if (!last->next)
         break;
      last = last->next;
   }
   last->next = to->first_child;
   if (to->first_child)
      to->first_child->prev = last;
   to->first_child = first;
   // Without this, freeing old would also free the blocks just handed over.
   from->first_child = nullptr;
}

void *memctx_parent_of(const void *block)
{
   if (!block)
      return nullptr;
   memctx_header *parent = header_of(block)->parent;
   return parent ? user_of(parent) : nullptr;
}

void memctx_set_destructor(void *block, memctx_destructor_fn destructor)
{
   header_of(block)->destructor = destructor;
}

void *memctx_memdup(void *ctx, const void *src, uint32_t size)
{
   void *p = memctx_alloc(ctx, size);
   if (p && size)
      memcpy(p, src, size);
   return p;
}

namespace {

char *strdup_len(void *ctx, const char *str, size_t len)
{
   // The terminator needs one more byte, and UINT32_MAX + 1 would wrap to a request for 0 bytes.
   if (len >= UINT32_MAX)
      return nullptr;
   char *p = (char *)memctx_alloc(ctx, (uint32_t)len + 1);
   if (!p)
      return nullptr;
   memcpy(p, str, len);
   p[len] = '\0';
   return p;
}

// Grows the block string *str by added bytes of text produced by write (called with the old
// end and room for added + 1 bytes).
template <typename Write>
bool append(char **str, size_t added, Write write)
{
   size_t old_len = strlen(*str);
   // Appending 3 bytes to a text of 5 needs 9 with the terminator. The write starts at the old
   // terminator and replaces it, and *str changes only after the resize has succeeded.
   uint64_t total = (uint64_t)old_len + added + 1;
   if (total > UINT32_MAX)
      return false;
   char *p = (char *)memctx_realloc(nullptr, *str, (uint32_t)total);
   if (!p)
      return false;
   write(p + old_len, added + 1);
   *str = p;
   return true;
}

} // namespace

char *memctx_strdup(void *ctx, const char *str)
{
   return str ? strdup_len(ctx, str, strlen(str)) : nullptr;
}

char *memctx_strndup(void *ctx, const char *str, uint32_t max)
{
   return str ? strdup_len(ctx, str, strnlen(str, max)) : nullptr;
}

bool memctx_strcat(char **dest, const char *str)
{
   size_t len = strlen(str);
   return append(dest, len, [&](char *at, size_t room) {
      memcpy(at, str, len);
      at[room - 1] = '\0';
   });
}

char *memctx_asprintf(void *ctx, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   char *p = memctx_vasprintf(ctx, fmt, args);
   va_end(args);
   return p;
}

char *memctx_vasprintf(void *ctx, const char *fmt, va_list args)
{
   va_list measure;
   va_copy(measure, args);
   // Reading a va_list uses it up, so the measuring pass gets a copy and args is still at its
   // first argument for vsnprintf.
   int len = util_vformat_length(fmt, measure);
   va_end(measure);
   if (len < 0)
      return nullptr;
   char *p = (char *)memctx_alloc(ctx, (uint32_t)len + 1);
   if (p)
      vsnprintf(p, (size_t)len + 1, fmt, args);
   return p;
}

bool memctx_asprintf_append(char **str, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   bool ok = memctx_vasprintf_append(str, fmt, args);
   va_end(args);
   return ok;
}

bool memctx_vasprintf_append(char **str, const char *fmt, va_list args)
{
   if (!*str) {
      char *p = memctx_vasprintf(nullptr, fmt, args);
      if (!p)
         return false;
      *str = p;
      return true;
   }
   va_list measure;
   va_copy(measure, args);
   int len = util_vformat_length(fmt, measure);
   va_end(measure);
   if (len < 0)
      return false;
   return append(str, (size_t)len, [&](char *at, size_t room) { vsnprintf(at, room, fmt, args); });
}

void *memctx_allocator_realloc(const memctx_allocator *allocator, void *block, size_t size)
{
   return allocator ? allocator->realloc(allocator, block, size) : realloc(block, size);
}

void *memctx_allocator_alloc_aligned(const memctx_allocator *allocator, size_t size,
                                     size_t alignment)
{
   if (allocator)
      return allocator->alloc_aligned(allocator, size, alignment);
   // aligned_alloc wants a multiple of the alignment.
   if (size > SIZE_MAX - (alignment - 1))
      return nullptr;
   // Size 100 with alignment 64 gives (100 + 63) & ~63 = 128. The mask is right only for a power
   // of two, and the test above keeps the addition from wrapping.
   return aligned_alloc(alignment, (size + alignment - 1) & ~(alignment - 1));
}

void memctx_allocator_free(const memctx_allocator *allocator, void *block)
{
   if (!block)
      return;
   // The caller must pass the allocator the block came from; nothing here can look it up, because
   // the block may have no header.
   if (allocator)
      allocator->free(allocator, block);
   else
      free(block);
}
