/*
 * Hands out memory by moving an offset through a buffer, and takes a further buffer from the
 * memory context when a request does not fit. The array, string and slow-path entry points all go
 * through bump, which keeps the offset a multiple of 8. The further buffers are children of the
 * context block, so reset and destroy release them through the tree.
 */
#include "util/mem/linalloc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "util/mem/memctx.h"
#include "util/log/printf_format.h"

static_assert(sizeof(linalloc_context) % 8 == 0, "the inline buffer must start 8-byte aligned");

namespace {

void *bump(linalloc_context *ctx, uint64_t size)
{
   // Rounding in 64 bits keeps a size near 2^32 from wrapping. A request for 20 becomes 24; with
   // offset 2040 of 2048 it does not fit, so a new buffer starts with offset 24.
   uint64_t s = (size + 7) & ~uint64_t(7);
   if ((uint64_t)ctx->offset + s <= ctx->size) {
      void *p = ctx->buffer + ctx->offset;
      ctx->offset += (uint32_t)s;
      return p;
   }
   if (s > UINT32_MAX)
      return nullptr;
   uint32_t bytes = s > ctx->min_buffer_size ? (uint32_t)s : ctx->min_buffer_size;
   auto *buf = (uint8_t *)memctx_alloc(ctx, bytes);
   if (!buf)
      return nullptr;
   // A request of min_buffer_size or more gets a block of its own, and the current buffer stays in
   // use with its remaining room.
   if (s < ctx->min_buffer_size) {
      // The new buffer becomes the current one; the rest of the old one is abandoned.
      ctx->buffer = buf;
      ctx->offset = (uint32_t)s;
      ctx->size = ctx->min_buffer_size;
   }
   return buf;
}

void *bump_zeroed(linalloc_context *ctx, uint64_t size)
{
   void *p = bump(ctx, size);
   if (p)
      memset(p, 0, (size_t)size);
   return p;
}

} // namespace

linalloc_context *linalloc_create(void *parent)
{
   linalloc_options options = {LINALLOC_DEFAULT_BUFFER_SIZE};
   return linalloc_create_with_options(parent, &options);
}

linalloc_context *linalloc_create_with_options(void *parent, const linalloc_options *options)
{
   uint64_t min = ((uint64_t)options->min_buffer_size + LINALLOC_DEFAULT_BUFFER_SIZE - 1) /
                  LINALLOC_DEFAULT_BUFFER_SIZE * LINALLOC_DEFAULT_BUFFER_SIZE;
   // 2049 has become 4096 by now; 0 is still 0 after the rounding and takes the default here.
   if (min == 0 || min > UINT32_MAX)
      min = LINALLOC_DEFAULT_BUFFER_SIZE;
   uint64_t total = sizeof(linalloc_context) + min;
   if (total > UINT32_MAX)
      return nullptr;
   auto *ctx = (linalloc_context *)memctx_alloc(parent, (uint32_t)total);
   if (!ctx)
      return nullptr;
   ctx->min_buffer_size = (uint32_t)min;
   ctx->offset = 0;
   ctx->size = (uint32_t)min;
   ctx->buffer = (uint8_t *)(ctx + 1);
   return ctx;
}

void *linalloc_alloc_slow(linalloc_context *ctx, uint32_t size)
{
   return bump(ctx, size);
}

void *linalloc_alloc_array(linalloc_context *ctx, uint32_t elem_size, uint32_t count)
{
   // In 32 bits 65536 * 65536 would wrap to 0 and pass as an empty request.
   uint64_t size = (uint64_t)elem_size * count;
   return size > UINT32_MAX ? nullptr : bump(ctx, size);
}

void *linalloc_zalloc_array(linalloc_context *ctx, uint32_t elem_size, uint32_t count)
{
   uint64_t size = (uint64_t)elem_size * count;
   return size > UINT32_MAX ? nullptr : bump_zeroed(ctx, size);
}

char *linalloc_strdup(linalloc_context *ctx, const char *str)
{
   if (!str)
      return nullptr;
   size_t len = strlen(str);
   char *p = (char *)bump(ctx, (uint64_t)len + 1);
   if (p)
      memcpy(p, str, len + 1);
   return p;
}

char *linalloc_asprintf(linalloc_context *ctx, const char *fmt, ...)
{
   va_list args, measure;
   va_start(args, fmt);
   va_copy(measure, args);
   int len = util_vformat_length(fmt, measure);
   va_end(measure);
   char *p = len < 0 ? nullptr : (char *)bump(ctx, (uint64_t)len + 1);
   if (p)
      vsnprintf(p, (size_t)len + 1, fmt, args);
   va_end(args);
   return p;
}

void linalloc_reset(linalloc_context *ctx)
{
   memctx_free_children(ctx);
   // The current buffer may just have been freed, so the fields return to the inline one, which
   // was created with min_buffer_size bytes.
   ctx->buffer = (uint8_t *)(ctx + 1);
   ctx->offset = 0;
   ctx->size = ctx->min_buffer_size;
}

void linalloc_destroy(linalloc_context *ctx)
{
   memctx_free(ctx);
}
