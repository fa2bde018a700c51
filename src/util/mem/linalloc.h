// linalloc_context: a bump allocator for data that lives exactly as long as the allocator.
// Individual allocations are never freed. The context is a memory-context block holding its
// first buffer inline; further buffers are child blocks of it. Results are 8-byte aligned.
// A context is used by one thread at a time.
#pragma once

#include <cstdint>

struct linalloc_options {
   uint32_t min_buffer_size;
};

struct linalloc_context {
   uint32_t min_buffer_size;
   uint32_t offset; // next free byte of the current buffer
   uint32_t size;   // bytes of the current buffer
   uint8_t *buffer; // current buffer; the first one follows this record
};

inline constexpr uint32_t LINALLOC_DEFAULT_BUFFER_SIZE = 2048;

linalloc_context *linalloc_create(void *parent);
// The minimum buffer size is rounded up to a multiple of 2048; 0, or a size whose rounding
// would pass 32 bits, gives 2048.
linalloc_context *linalloc_create_with_options(void *parent, const linalloc_options *options);
// The allocation that does not fit the current buffer: a new buffer (see linalloc.cpp).
void *linalloc_alloc_slow(linalloc_context *ctx, uint32_t size);
// Inline: most allocations only move the offset, and the callers are hot paths (recorded
// commands, compiler passes). The offset is read once and the test is done in 32 bits: the
// buffer size and the offset are multiples of 8, so a size that fits the room left still fits
// it once rounded up, and the rounding cannot pass 32 bits.
inline void *linalloc_alloc(linalloc_context *ctx, uint32_t size)
{
   const uint32_t offset = ctx->offset;
   if (size <= ctx->size - offset) {
      ctx->offset = offset + ((size + 7) & ~7u);
      return ctx->buffer + offset;
   }
   return linalloc_alloc_slow(ctx, size);
}
inline void *linalloc_zalloc(linalloc_context *ctx, uint32_t size)
{
   void *p = linalloc_alloc(ctx, size);
   if (p)
      __builtin_memset(p, 0, size);
   return p;
}
void *linalloc_alloc_array(linalloc_context *ctx, uint32_t elem_size, uint32_t count);
void *linalloc_zalloc_array(linalloc_context *ctx, uint32_t elem_size, uint32_t count);
char *linalloc_strdup(linalloc_context *ctx, const char *str);
char *linalloc_asprintf(linalloc_context *ctx, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));
// Forgets every allocation: the buffers after the first are freed and the next allocation
// starts again at the beginning of the first. Data that fits the first buffer is allocated
// again without a heap allocation; past it, the further buffers are allocated afresh.
void linalloc_reset(linalloc_context *ctx);
void linalloc_destroy(linalloc_context *ctx);
