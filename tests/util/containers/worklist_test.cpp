#include "util/containers/worklist.h"

#include <vector>

#include <gtest/gtest.h>

#include "util/mem/memctx.h"

namespace {

struct Block {
   uint32_t index;
   char name;
};

std::vector<char> drain(util_worklist *wl)
{
   std::vector<char> out;
   while (!util_worklist_is_empty(wl))
      out.push_back(((Block *)util_worklist_pop_head(wl))->name);
   return out;
}

TEST(Worklist, HeadAndTail)
{
   void *ctx = memctx_create(nullptr);
   util_worklist wl;
   util_worklist_init(&wl, 4, ctx);
   Block a = {0, 'a'}, b = {1, 'b'}, c = {2, 'c'}, d = {3, 'd'};
   util_worklist_push_tail(&wl, &a);
   util_worklist_push_tail(&wl, &b);
   util_worklist_push_head(&wl, &c);
   EXPECT_EQ(drain(&wl), (std::vector<char>{'c', 'a', 'b'}));
   EXPECT_EQ(util_worklist_pop_head(&wl), nullptr);

   // Around the ring, full.
   util_worklist_push_tail(&wl, &a);
   util_worklist_push_tail(&wl, &b);
   util_worklist_push_head(&wl, &d);
   util_worklist_push_head(&wl, &c);
   EXPECT_EQ(wl.count, 4u);
   EXPECT_EQ(drain(&wl), (std::vector<char>{'c', 'd', 'a', 'b'}));
   util_worklist_fini(&wl);
   memctx_free(ctx);
}

TEST(Worklist, AnIndexIsQueuedOnce)
{
   util_worklist wl;
   util_worklist_init(&wl, 40, nullptr);
   Block a = {33, 'a'}, b = {5, 'b'};
   util_worklist_push_tail(&wl, &a);
   util_worklist_push_tail(&wl, &a);
   util_worklist_push_head(&wl, &a);
   util_worklist_push_head(&wl, &b);
   util_worklist_push_tail(&wl, &b);
   EXPECT_EQ(wl.count, 2u);
   EXPECT_EQ(drain(&wl), (std::vector<char>{'b', 'a'}));
   util_worklist_push_tail(&wl, &a);
   EXPECT_EQ(drain(&wl), (std::vector<char>{'a'}));
   util_worklist_fini(&wl);
}

} // namespace
