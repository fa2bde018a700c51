/*
 * Builds each row of the table from the one below and answers a range with two windows; resizing,
 * filling row 0 and building must come before queries.
 */
#include "util/containers/rmq.h"

#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

uint32_t bit_length(uint32_t v)
{
   return v ? 32 - (uint32_t)__builtin_clz(v) : 0;
}

uint32_t min_u32(uint32_t a, uint32_t b)
{
   return a < b ? a : b;
}

} // namespace

void util_rmq_resize(util_rmq *rmq, void *mem_ctx, uint32_t width)
{
   uint32_t levels = bit_length(width);
   if (levels == 0)
      levels = 1;
   uint64_t count = (uint64_t)levels * width;
   uint32_t *table = count > UINT32_MAX ? nullptr
                                        : (uint32_t *)memctx_realloc_array(
                                             mem_ctx, rmq->table, sizeof(uint32_t), (uint32_t)count);
   if (!table)
      util_alloc_abort("util_rmq_resize");
   rmq->table = table;
   rmq->width = width;
   rmq->levels = levels;
}

void util_rmq_build(util_rmq *rmq)
{
   const uint32_t w = rmq->width;
   for (uint32_t k = 1; k < rmq->levels; k++) {
      const uint32_t *below = rmq->table + (k - 1) * w;
      uint32_t *row = rmq->table + k * w;
      uint32_t half = 1u << (k - 1);
      // Two adjacent half windows make one of 2^k values; entries whose window would pass the
      // width are not written.
      for (uint32_t j = 0; j + (1u << k) <= w; j++)
         row[j] = min_u32(below[j], below[j + half]);
   }
}

uint32_t util_rmq_query(const util_rmq *rmq, uint32_t start, uint32_t end)
{
   // Takes the largest power of two within the length: for 2 to 7 the length is 5, k is 2, and
   // windows 2-5 and 3-6 may overlap because a repeated value cannot change a minimum.
   uint32_t k = bit_length(end - start) - 1;
   const uint32_t *row = rmq->table + k * rmq->width;
   return min_u32(row[start], row[end - (1u << k)]);
}
