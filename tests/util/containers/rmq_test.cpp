#include "util/containers/rmq.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "util/mem/memctx.h"

namespace {

TEST(Rmq, Levels)
{
   struct Case {
      uint32_t width, levels;
   } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {8, 4}, {1000, 10}};
   void *ctx = memctx_create(nullptr);
   util_rmq rmq = {};
   for (const Case &c : cases) {
      util_rmq_resize(&rmq, ctx, c.width);
      EXPECT_EQ(rmq.levels, c.levels) << c.width;
      EXPECT_EQ(rmq.width, c.width);
   }
   EXPECT_EQ(memctx_parent_of(rmq.table), ctx);
   memctx_free(ctx);
}

TEST(Rmq, WidthOneAndFive)
{
   void *ctx = memctx_create(nullptr);
   util_rmq rmq = {};
   util_rmq_resize(&rmq, ctx, 1);
   rmq.table[0] = 77;
   util_rmq_build(&rmq);
   EXPECT_EQ(util_rmq_query(&rmq, 0, 1), 77u);

   util_rmq_resize(&rmq, ctx, 5);
   const uint32_t values[5] = {5, 3, 0xFFFFFFFF, 1, 4};
   std::copy(values, values + 5, rmq.table);
   util_rmq_build(&rmq);
   // Row 2 has two entries: the minima of values 0..3 and 1..4.
   EXPECT_EQ(rmq.table[2 * 5 + 0], 1u);
   EXPECT_EQ(rmq.table[2 * 5 + 1], 1u);
   EXPECT_EQ(util_rmq_query(&rmq, 0, 2), 3u);
   EXPECT_EQ(util_rmq_query(&rmq, 2, 3), 0xFFFFFFFFu);
   EXPECT_EQ(util_rmq_query(&rmq, 4, 5), 4u);
   EXPECT_EQ(util_rmq_query(&rmq, 0, 5), 1u);
   memctx_free(ctx);
}

TEST(Rmq, EveryRangeAgainstBruteForce)
{
   std::mt19937 rng(17);
   void *ctx = memctx_create(nullptr);
   util_rmq rmq = {};
   for (uint32_t width : {2u, 7u, 16u, 33u, 100u}) {
      util_rmq_resize(&rmq, ctx, width);
      for (uint32_t i = 0; i < width; i++)
         rmq.table[i] = rng();
      std::vector<uint32_t> values(rmq.table, rmq.table + width);
      util_rmq_build(&rmq);
      for (uint32_t s = 0; s < width; s++) {
         for (uint32_t e = s + 1; e <= width; e++) {
            ASSERT_EQ(util_rmq_query(&rmq, s, e),
                      *std::min_element(values.begin() + s, values.begin() + e))
               << width << ": " << s << ".." << e;
         }
      }
   }
   memctx_free(ctx);
}

} // namespace
