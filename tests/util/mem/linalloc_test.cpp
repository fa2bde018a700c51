/*
 * Checks a bump allocator whose buffers are themselves memory context blocks. Small requests
 * advance an offset in the current buffer, large ones get a block of their own, and a reset goes
 * back to the first buffer. The tests watch the buffer, offset and size fields after each kind of
 * request, so they depend on the default buffer size of 2048 bytes.
 */
#include "util/mem/linalloc.h"

#include <cstring>

#include <gtest/gtest.h>

#include "util/mem/memctx.h"

namespace {

TEST(Linalloc, BufferSizeOptions)
{
   // Requests round up to a multiple of 2048, with 2048 as the least. 2049 becomes 4096, while
   // 0xFFFFF801 would round to 2^32, which is 0 in 32 bits, and so falls back to 2048.
   struct Case {
      uint32_t requested, want;
   } cases[] = {{3000, 4096}, {0, 2048}, {1, 2048}, {2048, 2048}, {2049, 4096},
                {0xFFFFF801u, 2048}, {0xFFFFF800u, 0xFFFFF800u}};
   for (const Case &c : cases) {
      if (c.want > (1u << 20))
         continue; // not worth allocating
      linalloc_options options = {c.requested};
      linalloc_context *ctx = linalloc_create_with_options(nullptr, &options);
      ASSERT_NE(ctx, nullptr) << c.requested;
      EXPECT_EQ(ctx->min_buffer_size, c.want) << c.requested;
      EXPECT_EQ(ctx->size, c.want);
      linalloc_destroy(ctx);
   }
   linalloc_context *ctx = linalloc_create(nullptr);
   EXPECT_EQ(ctx->min_buffer_size, 2048u);
   linalloc_destroy(ctx);
   linalloc_destroy(nullptr);
}

TEST(Linalloc, BumpsInEightByteSteps)
{
   linalloc_context *ctx = linalloc_create(nullptr);
   auto *a = (uint8_t *)linalloc_alloc(ctx, 1);
   auto *b = (uint8_t *)linalloc_alloc(ctx, 9);
   // A zero size returns the current position without moving it, so the next allocation gets the
   // same address. The steps are 8, 16, 0 and 8, which makes the final offset 32.
   auto *c = (uint8_t *)linalloc_alloc(ctx, 0);
   auto *d = (uint8_t *)linalloc_alloc(ctx, 8);
   EXPECT_EQ((uintptr_t)a % 8, 0u);
   EXPECT_EQ(b - a, 8);
   EXPECT_EQ(c - b, 16);
   EXPECT_EQ(d, c);
   EXPECT_EQ(ctx->offset, 32u);
   linalloc_destroy(ctx);
}

TEST(Linalloc, LargeRequestsGetTheirOwnBuffer)
{
   linalloc_context *ctx = linalloc_create(nullptr);
   // Fill the inline buffer.
   ASSERT_NE(linalloc_alloc(ctx, 2040), nullptr);
   uint8_t *current = ctx->buffer;
   uint32_t offset = ctx->offset;
   ASSERT_EQ(offset, 2040u);

   // Only 8 bytes are left in the current buffer, yet a request this large must not replace it, or
   // those bytes would be lost to later small requests.
   void *own = linalloc_alloc(ctx, 2048);
   ASSERT_NE(own, nullptr);
   EXPECT_EQ(memctx_parent_of(own), ctx);
   EXPECT_EQ(ctx->buffer, current);
   EXPECT_EQ(ctx->offset, offset);
   // Small allocations continue in the old current buffer.
   EXPECT_EQ(linalloc_alloc(ctx, 8), current + 2040);

   // A small one that does not fit starts a new current buffer; the rest is abandoned.
   auto *fresh = (uint8_t *)linalloc_alloc(ctx, 16);
   EXPECT_NE(ctx->buffer, current);
   EXPECT_EQ(fresh, ctx->buffer);
   EXPECT_EQ(ctx->offset, 16u);
   EXPECT_EQ(ctx->size, 2048u);
   EXPECT_EQ(memctx_parent_of(ctx->buffer), ctx);
   linalloc_destroy(ctx);
}

// A reset context starts again in its first buffer, whatever it had grown to: the buffers
// after the first (small ones that overflowed and large ones of their own) are freed.
TEST(Linalloc, ResetStartsAgainInTheFirstBuffer)
{
   linalloc_context *ctx = linalloc_create(nullptr);
   uint8_t *const first = ctx->buffer;
   struct Case {
      const char *name;
      uint32_t sizes[3];
   } cases[] = {{"within the first buffer", {8, 100, 0}},
                {"into a second buffer", {2040, 64, 0}},
                {"one of its own", {4096, 8, 0}},
                {"both kinds", {2000, 9000, 600}}};
   // The rows share one context, so each also starts from the state the previous reset left. In
   // the last row 9000 gets its own buffer, and 600 no longer fits after 2000 and opens a second
   // one.
   for (const Case &c : cases) {
      for (uint32_t size : c.sizes)
         ASSERT_NE(linalloc_alloc(ctx, size), nullptr) << c.name;
      linalloc_reset(ctx);
      EXPECT_EQ(ctx->buffer, first) << c.name;
      EXPECT_EQ(ctx->offset, 0u) << c.name;
      EXPECT_EQ(ctx->size, 2048u) << c.name;
      EXPECT_EQ(linalloc_alloc(ctx, 16), first) << c.name;
   }
   linalloc_destroy(ctx);
}

TEST(Linalloc, ZeroedArraysStringsAndFormatting)
{
   void *parent = memctx_create(nullptr);
   linalloc_context *ctx = linalloc_create(parent);
   EXPECT_EQ(memctx_parent_of(ctx), parent);
   auto *z = (uint8_t *)linalloc_zalloc(ctx, 100);
   for (int i = 0; i < 100; i++)
      EXPECT_EQ(z[i], 0);
   // These 4000 bytes exceed the default buffer, so clearing is also checked for a block of its
   // own.
   auto *arr = (uint32_t *)linalloc_zalloc_array(ctx, 4, 1000);
   for (int i = 0; i < 1000; i++)
      ASSERT_EQ(arr[i], 0u);
   EXPECT_NE(linalloc_alloc_array(ctx, 4, 3), nullptr);
   EXPECT_EQ(linalloc_alloc_array(ctx, 0x10000, 0x10000), nullptr);
   // The product wraps to 0x10000, a believable size, so a missing overflow check would hand out a
   // block far too small.
   EXPECT_EQ(linalloc_zalloc_array(ctx, 0x10000, 0x10001), nullptr);
   EXPECT_STREQ(linalloc_strdup(ctx, "copy me"), "copy me");
   EXPECT_EQ(linalloc_strdup(ctx, nullptr), nullptr);
   EXPECT_STREQ(linalloc_asprintf(ctx, "%d-%s", 42, "ab"), "42-ab");
   std::string big(5000, 'q');
   EXPECT_EQ(strlen(linalloc_asprintf(ctx, "<%s>", big.c_str())), 5002u);
   // The linear context is a child of parent and goes with it, so no separate destroy is needed.
   memctx_free(parent);
}

} // namespace
