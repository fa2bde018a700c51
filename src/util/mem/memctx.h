// Hierarchical memory contexts.
//
// Every block may be the parent of further blocks, and freeing a block frees its whole subtree
// (running per-block destructors, descendants first). A "context" is just a block used as a
// parent; memctx_create makes an empty one. Callers only see user-data pointers. Each block is
// one heap allocation with a hidden memctx_header directly in front of the user data.
//
// Sizes and counts are unsigned 32-bit values. A tree is used by one thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

typedef void (*memctx_destructor_fn)(void *block);

// Where a tree's blocks come from instead of the platform heap, for an owner whose memory must
// go through allocation callbacks of its own: realloc with a null block allocates; alignment is
// MEMCTX_ALIGNMENT. alloc_aligned gives a block of a larger power-of-two alignment (never
// resized; free takes it back), and may be null for an owner that never asks for one. The
// allocator outlives every block it gave.
struct memctx_allocator {
   void *(*realloc)(const memctx_allocator *allocator, void *block, size_t size);
   void (*free)(const memctx_allocator *allocator, void *block);
   void *(*alloc_aligned)(const memctx_allocator *allocator, size_t size,
                         size_t alignment) = nullptr;
};

// User data is 8-byte aligned on 32-bit builds and 16-byte aligned on 64-bit builds (so that
// any scalar type, long double included, can live in a block).
inline constexpr unsigned MEMCTX_ALIGNMENT = sizeof(void *) == 8 ? 16 : 8;

struct alignas(MEMCTX_ALIGNMENT) memctx_header {
   memctx_header *parent;      // null for a root block
   memctx_header *first_child; // newest child first
   memctx_header *prev;        // previous sibling, null for the first
   memctx_header *next;        // next sibling, null for the last
   memctx_destructor_fn destructor;
   // Null for the platform heap. A block is freed and resized where it was allocated, wherever
   // it is reparented; a new block takes its parent's. (The field sits in the padding the
   // alignment leaves after the five links, so the header keeps its size.)
   const memctx_allocator *allocator;
};
static_assert(sizeof(memctx_header) == (sizeof(void *) == 8 ? 48 : 24));

// A block from the allocator, or from the platform heap without one (realloc's rules: a null
// block allocates); and its free, where a null block is nothing. For an owner's arrays that
// live outside any tree.
void *memctx_allocator_realloc(const memctx_allocator *allocator, void *block, size_t size);
void memctx_allocator_free(const memctx_allocator *allocator, void *block);
// A block of the alignment (a power of two) from the allocator or the platform heap, which
// memctx_allocator_free takes back; null when out of memory.
void *memctx_allocator_alloc_aligned(const memctx_allocator *allocator, size_t size,
                                     size_t alignment);

void *memctx_create(void *ctx);
// A root context whose whole tree takes its blocks from the allocator; null on failure.
void *memctx_create_with(const memctx_allocator *allocator);
// memctx_zalloc(nullptr, size) whose tree takes its blocks from the allocator.
void *memctx_zalloc_with(const memctx_allocator *allocator, uint32_t size);
void *memctx_alloc(void *ctx, uint32_t size);
void *memctx_zalloc(void *ctx, uint32_t size);
void *memctx_alloc_array(void *ctx, uint32_t elem_size, uint32_t count);
void *memctx_zalloc_array(void *ctx, uint32_t elem_size, uint32_t count);

// With a null block: memctx_alloc(ctx, size). Otherwise the block resized (possibly moved) with
// its contents and its place in the tree kept; ctx is then ignored. Null on failure, with the
// old block untouched.
void *memctx_realloc(void *ctx, void *block, uint32_t size);
void *memctx_realloc_zeroed(void *ctx, void *block, uint32_t old_size, uint32_t new_size);
void *memctx_realloc_array(void *ctx, void *block, uint32_t elem_size, uint32_t count);
void *memctx_realloc_array_zeroed(void *ctx, void *block, uint32_t elem_size,
                                  uint32_t old_count, uint32_t new_count);

void memctx_free(void *block);
// Frees every child of the block (with their subtrees) and keeps the block itself.
void memctx_free_children(void *block);
void memctx_reparent(void *new_parent, void *block);
void memctx_adopt_children(void *new_parent, void *old);
void *memctx_parent_of(const void *block);
void memctx_set_destructor(void *block, memctx_destructor_fn destructor);

void *memctx_memdup(void *ctx, const void *src, uint32_t size);
char *memctx_strdup(void *ctx, const char *str);
char *memctx_strndup(void *ctx, const char *str, uint32_t max);

// *dest must be a block string. On failure *dest and its text are unchanged.
bool memctx_strcat(char **dest, const char *str);

char *memctx_asprintf(void *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
char *memctx_vasprintf(void *ctx, const char *fmt, va_list args)
   __attribute__((format(printf, 2, 0)));

// Append formatted text to the block string *str; with *str null a new root block holding only
// the formatted text is stored in *str. On failure *str and its text are unchanged.
bool memctx_asprintf_append(char **str, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));
bool memctx_vasprintf_append(char **str, const char *fmt, va_list args)
   __attribute__((format(printf, 2, 0)));
