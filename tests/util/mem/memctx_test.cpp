/*
 * Exercises a tree of memory blocks in which any block can be the parent of others and freeing one
 * frees its subtree. The helpers step between a block and the header in front of it to check the
 * sibling and parent links, and named blocks record their destruction in a shared list. The tests
 * build small trees, change them by freeing, growing, reparenting or adopting, then compare child
 * order and destruction order. The last one runs a tree on a counting allocator to show where its
 * blocks come from and return to.
 */
#include "util/mem/memctx.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_memctx_allocator.h"

namespace {

// The header sits directly in front of the user data, so stepping back by its size finds it. The
// block must come from a memctx call and must not be null.
const memctx_header *hdr(const void *block)
{
   return (const memctx_header *)((const char *)block - sizeof(memctx_header));
}

// Inverse of hdr. The cast also drops const, since callers compare the result with plain block
// pointers.
void *user(const memctx_header *h)
{
   return (char *)h + sizeof(memctx_header);
}

// The children of block, newest first, after checking every link of the subtree.
std::vector<void *> children(const void *block)
{
   std::vector<void *> out;
   const memctx_header *h = hdr(block);
   // Starts as null, so the first child is required to have no previous sibling.
   const memctx_header *prev = nullptr;
   for (const memctx_header *c = h->first_child; c; c = c->next) {
      EXPECT_EQ(c->parent, h);
      EXPECT_EQ(c->prev, prev);
      // Called only for its link checks; the returned list is dropped. The recursion goes as deep
      // as the tree, so this helper suits small trees only.
      children(user(c));
      out.push_back(user(c));
      prev = c;
   }
   return out;
}

// Blocks whose first bytes hold a name; their destructor records it.
std::vector<std::string> destroyed;

void record_destruction(void *block)
{
   // Copies the name into a string, because the block's memory is gone once the free completes.
   destroyed.push_back((const char *)block);
}

// The name has to stay at the start of the block until it is freed, because the destructor reads
// it from there. Reallocation keeps it as long as the block does not shrink below the name.
void *named(void *ctx, const char *name, uint32_t extra = 0)
{
   char *p = (char *)memctx_alloc(ctx, (uint32_t)strlen(name) + 1 + extra);
   strcpy(p, name);
   memctx_set_destructor(p, record_destruction);
   return p;
}

class MemctxTest : public ::testing::Test {
protected:
   // The list is global and outlives each test, so names left by an earlier test would break the
   // comparisons.
   void SetUp() override { destroyed.clear(); }
};

TEST_F(MemctxTest, ZeroSizeBlocksAreDistinctContexts)
{
   void *a = memctx_create(nullptr);
   void *b = memctx_alloc(nullptr, 0);
   ASSERT_NE(a, nullptr);
   ASSERT_NE(b, nullptr);
   EXPECT_NE(a, b);
   // Even a block without user bytes has a header, and that is all a parent needs. Freeing b below
   // takes this child too.
   void *child = memctx_alloc(b, 16);
   EXPECT_EQ(memctx_parent_of(child), b);
   memctx_free(a);
   memctx_free(b);
}

TEST_F(MemctxTest, UserDataIsAligned)
{
   void *ctx = memctx_create(nullptr);
   // Covers sizes below, at and between multiples of the alignment, including zero, so an
   // odd-sized block must not upset the address of the next.
   for (uint32_t size = 0; size < 40; size++) {
      void *p = memctx_alloc(ctx, size);
      EXPECT_EQ((uintptr_t)p % MEMCTX_ALIGNMENT, 0u) << size;
   }
   memctx_free(ctx);
}

TEST_F(MemctxTest, ZallocClearsRequestedBytes)
{
   void *ctx = memctx_create(nullptr);
   auto *p = (unsigned char *)memctx_zalloc(ctx, 100);
   for (int i = 0; i < 100; i++)
      EXPECT_EQ(p[i], 0);
   auto *q = (uint32_t *)memctx_zalloc_array(ctx, 4, 25);
   for (int i = 0; i < 25; i++)
      EXPECT_EQ(q[i], 0u);
   memctx_free(ctx);
}

TEST_F(MemctxTest, SizesBeyond32BitsFail)
{
   void *ctx = memctx_create(nullptr);
   EXPECT_EQ(memctx_alloc_array(ctx, 0x10000, 0x10000), nullptr);
   // 3 * 0x60000000 wraps to 0x20000000, a size that could be granted, so the product must be
   // checked before it is cut to 32 bits.
   EXPECT_EQ(memctx_zalloc_array(ctx, 3, 0x60000000), nullptr);
   // The header and the rounding push these past 32 bits.
   EXPECT_EQ(memctx_alloc(ctx, UINT32_MAX), nullptr);
   EXPECT_EQ(memctx_alloc(ctx, UINT32_MAX - 8), nullptr);
   void *p = memctx_alloc(ctx, 8);
   EXPECT_EQ(memctx_realloc_array(ctx, p, 0x10000, 0x10000), nullptr);
   EXPECT_EQ(memctx_realloc_array_zeroed(ctx, p, 0x10000, 1, 0x10000), nullptr);
   // The failed reallocations must leave p allocated and linked, and the failed allocations must
   // add no child.
   EXPECT_EQ(children(ctx), std::vector<void *>{p});
   memctx_free(ctx);
}

TEST_F(MemctxTest, ChildListIsNewestFirst)
{
   void *ctx = memctx_create(nullptr);
   void *a = memctx_alloc(ctx, 1);
   void *b = memctx_alloc(ctx, 1);
   void *c = memctx_alloc(ctx, 1);
   EXPECT_EQ(children(ctx), (std::vector<void *>{c, b, a}));
   // Removes from the middle of the list first and then from its head, which are different link
   // updates: the head also changes the parent's first_child.
   memctx_free(b);
   EXPECT_EQ(children(ctx), (std::vector<void *>{c, a}));
   memctx_free(c);
   EXPECT_EQ(children(ctx), (std::vector<void *>{a}));
   memctx_free(ctx);
}

TEST_F(MemctxTest, DestructorsRunInPostOrderNewestSiblingFirst)
{
   void *ctx = named(nullptr, "ctx");
   void *a = named(ctx, "A");
   named(a, "A1");
   named(a, "A2");
   void *b = named(ctx, "B");
   void *b1 = named(b, "B1");
   named(b1, "B1x");
   // B is newer than A, so its subtree goes first, and within it the deepest block B1x. A parent
   // goes only after its last child, so a destructor may still rely on its own block and its
   // ancestors.
   memctx_free(ctx);
   EXPECT_EQ(destroyed, (std::vector<std::string>{"B1x", "B1", "B", "A2", "A1", "A", "ctx"}));
}

TEST_F(MemctxTest, FreeingTheChildrenKeepsTheBlock)
{
   void *ctx = named(nullptr, "ctx");
   void *a = named(ctx, "A");
   named(a, "A1");
   named(ctx, "B");
   // Runs the same order as a full free but stops short of ctx, whose name is therefore absent.
   // The list must be left empty and usable, as the allocation below shows.
   memctx_free_children(ctx);
   EXPECT_EQ(destroyed, (std::vector<std::string>{"B", "A1", "A"}));
   EXPECT_TRUE(children(ctx).empty());
   void *c = memctx_alloc(ctx, 1);
   EXPECT_EQ(children(ctx), std::vector<void *>{c});
   memctx_free_children(nullptr);
   memctx_free(ctx);
}

TEST_F(MemctxTest, DestructorCanBeRemoved)
{
   void *ctx = memctx_create(nullptr);
   void *a = named(ctx, "A");
   memctx_set_destructor(a, nullptr);
   memctx_free(ctx);
   EXPECT_TRUE(destroyed.empty());
}

TEST_F(MemctxTest, DeepChainFreesWithoutRecursion)
{
   void *root = memctx_create(nullptr);
   void *cur = root;
   // Each block is the child of the one before, 200,000 levels deep. A free that called itself per
   // level could exhaust the stack; the children helper is not used here for the same reason.
   for (int i = 0; i < 200000; i++)
      cur = memctx_alloc(cur, 8);
   memctx_free(root);
}

TEST_F(MemctxTest, ReallocKeepsBlockUnderItsOwnParent)
{
   void *ctx = memctx_create(nullptr);
   void *other = memctx_create(nullptr);
   void *p = memctx_alloc(ctx, 8);
   // The context argument is ignored for an existing block, so p stays under ctx although other is
   // passed.
   void *q = memctx_realloc(other, p, 64);
   ASSERT_NE(q, nullptr);
   EXPECT_EQ(memctx_parent_of(q), ctx);
   EXPECT_TRUE(children(other).empty());
   // Only a null block makes the context matter.
   void *r = memctx_realloc(other, nullptr, 8);
   EXPECT_EQ(memctx_parent_of(r), other);
   memctx_free(other);
   memctx_free(ctx);
}

TEST_F(MemctxTest, MovedBlockKeepsItsLinks)
{
   void *ctx = named(nullptr, "ctx");
   named(ctx, "older");
   char *mid = (char *)named(ctx, "mid");
   named(ctx, "newer");
   void *kid1 = named(mid, "kid1");
   void *kid2 = named(mid, "kid2");

   // Kept as an integer because the old pointer may not be used once the block has been
   // reallocated.
   uintptr_t old_addr = (uintptr_t)mid;
   // Far too big to grow in place among small neighbours.
   char *moved = (char *)memctx_realloc(nullptr, mid, 1 << 20);
   ASSERT_NE(moved, nullptr);
   EXPECT_NE((uintptr_t)moved, old_addr);
   EXPECT_STREQ(moved, "mid");
   EXPECT_EQ(memctx_parent_of(kid1), moved);
   EXPECT_EQ(memctx_parent_of(kid2), moved);
   std::vector<void *> kids = children(ctx);
   ASSERT_EQ(kids.size(), 3u);
   // The children are newer, mid and older, so index 1 shows that the moved block kept its place
   // between its siblings.
   EXPECT_EQ(kids[1], moved);

   // Moving the first child updates the parent's link too.
   void *first = kids[0];
   // This block has no previous sibling to fix up; the parent's first_child must be pointed at the
   // new address instead.
   void *first_moved = memctx_realloc(nullptr, first, 1 << 20);
   EXPECT_EQ(children(ctx)[0], first_moved);

   memctx_free(ctx);
   // The moved blocks still report their names in the usual order, so their destructors and
   // contents moved with them.
   EXPECT_EQ(destroyed,
             (std::vector<std::string>{"newer", "kid2", "kid1", "mid", "older", "ctx"}));
}

TEST_F(MemctxTest, ReallocZeroedClearsTheGrowth)
{
   void *ctx = memctx_create(nullptr);
   auto *p = (unsigned char *)memctx_alloc(ctx, 4);
   memset(p, 0xAB, 4);
   // The caller passes the old size, 4, and clearing starts there. The 0xAB fill shows that the
   // old bytes survive.
   p = (unsigned char *)memctx_realloc_zeroed(ctx, p, 4, 4096);
   ASSERT_NE(p, nullptr);
   for (int i = 0; i < 4; i++)
      EXPECT_EQ(p[i], 0xAB);
   for (int i = 4; i < 4096; i++)
      ASSERT_EQ(p[i], 0) << i;

   // A null block with an old count of 0 acts as a fresh allocation, cleared in full.
   auto *q = (uint16_t *)memctx_realloc_array_zeroed(ctx, nullptr, 2, 0, 10);
   for (int i = 0; i < 10; i++)
      EXPECT_EQ(q[i], 0);
   // Marks the last old element, so clearing that starts one element too early is caught.
   q[9] = 7;
   q = (uint16_t *)memctx_realloc_array_zeroed(ctx, q, 2, 10, 20);
   EXPECT_EQ(q[9], 7);
   for (int i = 10; i < 20; i++)
      EXPECT_EQ(q[i], 0);
   memctx_free(ctx);
}

TEST_F(MemctxTest, ReparentToNullMakesARoot)
{
   void *ctx = memctx_create(nullptr);
   void *a = named(ctx, "A");
   named(a, "A1");
   EXPECT_EQ(memctx_parent_of(ctx), nullptr);
   EXPECT_EQ(memctx_parent_of(nullptr), nullptr);
   memctx_reparent(nullptr, a);
   EXPECT_EQ(memctx_parent_of(a), nullptr);
   // a is no longer in this tree, so freeing ctx must not reach it or A1. As a root it has to be
   // freed by itself below.
   memctx_free(ctx);
   EXPECT_TRUE(destroyed.empty());
   memctx_reparent(nullptr, nullptr);
   memctx_free(a);
   EXPECT_EQ(destroyed, (std::vector<std::string>{"A1", "A"}));
}

TEST_F(MemctxTest, ReparentInsertsAtTheHead)
{
   void *from = memctx_create(nullptr);
   void *to = memctx_create(nullptr);
   void *x = memctx_alloc(to, 1);
   void *a = memctx_alloc(from, 1);
   void *b = memctx_alloc(from, 1);
   // b was the newest child of from and becomes the newest of to, ahead of x, whatever the ages of
   // the two.
   memctx_reparent(to, b);
   EXPECT_EQ(children(to), (std::vector<void *>{b, x}));
   EXPECT_EQ(children(from), std::vector<void *>{a});
   memctx_free(from);
   memctx_free(to);
}

TEST_F(MemctxTest, AdoptChildrenKeepsOrderAheadOfExisting)
{
   void *old = memctx_create(nullptr);
   void *dst = memctx_create(nullptr);
   void *e1 = memctx_alloc(dst, 1);
   void *a = memctx_alloc(old, 1);
   void *b = memctx_alloc(old, 1);
   void *c = memctx_alloc(old, 1);
   // The whole list moves in front of what dst already has: c, b, a keep their order and e1 comes
   // last.
   memctx_adopt_children(dst, old);
   EXPECT_EQ(children(dst), (std::vector<void *>{c, b, a, e1}));
   EXPECT_TRUE(children(old).empty());
   // Nothing to adopt, or no old block: nothing happens.
   memctx_adopt_children(dst, old);
   memctx_adopt_children(dst, nullptr);
   EXPECT_EQ(children(dst).size(), 4u);
   // Into a parent without children.
   void *empty = memctx_create(nullptr);
   // All four blocks now hang under empty, so the frees of old and dst below don't touch them.
   memctx_adopt_children(empty, dst);
   EXPECT_EQ(children(empty), (std::vector<void *>{c, b, a, e1}));
   memctx_free(old);
   memctx_free(dst);
   memctx_free(empty);
}

TEST_F(MemctxTest, StringDuplicates)
{
   // max counts characters without the terminator, which is added on top: 3 gives "abc" and 0
   // gives an empty string, not null. A max beyond the source stops at its end.
   struct Case {
      const char *src;
      uint32_t max;
      const char *want;
   } cases[] = {
      {"abcdef", 3, "abc"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 100, "abcdef"},
      {"abcdef", 0, ""},
      {"", 5, ""},
   };
   void *ctx = memctx_create(nullptr);
   for (const Case &c : cases) {
      char *s = memctx_strndup(ctx, c.src, c.max);
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, c.want) << c.src << " max " << c.max;
      EXPECT_EQ(memctx_parent_of(s), ctx);
   }
   EXPECT_STREQ(memctx_strdup(ctx, "hello"), "hello");
   EXPECT_EQ(memctx_strdup(ctx, nullptr), nullptr);
   EXPECT_EQ(memctx_strndup(ctx, nullptr, 4), nullptr);
   // The zero in the middle shows that the copy goes by length and does not stop as a string copy
   // would.
   const unsigned char bytes[] = {1, 2, 0, 3};
   auto *d = (unsigned char *)memctx_memdup(ctx, bytes, 4);
   EXPECT_EQ(memcmp(d, bytes, 4), 0);
   memctx_free(ctx);
}

TEST_F(MemctxTest, StrcatAndFormatting)
{
   void *ctx = memctx_create(nullptr);
   char *s = memctx_strdup(ctx, "a");
   // Takes the address of the variable because appending may move the block.
   ASSERT_TRUE(memctx_strcat(&s, "b"));
   EXPECT_STREQ(s, "ab");
   EXPECT_EQ(memctx_parent_of(s), ctx);
   ASSERT_TRUE(memctx_strcat(&s, ""));
   EXPECT_STREQ(s, "ab");

   char *f = memctx_asprintf(ctx, "%d-%s", 42, "ab");
   EXPECT_STREQ(f, "42-ab");
   // 2.25 is exact in binary, so the tie rounds to the even digit, 2.2, and is padded with zeros
   // to five characters. The whole string is then 11 long, which the length check below relies on.
   ASSERT_TRUE(memctx_asprintf_append(&f, "/%05.1f", 2.25));
   EXPECT_STREQ(f, "42-ab/002.2");
   EXPECT_EQ(memctx_parent_of(f), ctx);

   // A long result moves the block; the variable follows it.
   std::string big(5000, 'x');
   ASSERT_TRUE(memctx_asprintf_append(&f, "%s", big.c_str()));
   EXPECT_EQ(strlen(f), 11 + big.size());
   EXPECT_EQ(memctx_parent_of(f), ctx);

   // Appending to a null variable creates the string as a root, because there is no block to take
   // a parent from. It needs its own free.
   char *fresh = nullptr;
   ASSERT_TRUE(memctx_asprintf_append(&fresh, "n=%u", 7u));
   EXPECT_STREQ(fresh, "n=7");
   EXPECT_EQ(memctx_parent_of(fresh), nullptr);
   memctx_free(fresh);
   memctx_free(ctx);
}

// A tree made with an allocator takes every block from it: new blocks and their children,
// growth (the links follow a moved block), strings; a block reparented into a heap tree is
// still freed where it came from; a refusal is a null result that changes nothing.
TEST_F(MemctxTest, ATreeOfAnAllocatorTakesEveryBlockFromIt)
{
   // Declared before the tree and alive until the end, since the frees below still go through it.
   counting_memctx_allocator a;
   void *root = memctx_create_with(&a.base);
   ASSERT_NE(root, nullptr);
   void *child = named(root, "child");
   void *grandchild = named(child, "grandchild");
   ASSERT_NE(memctx_strdup(grandchild, "text"), nullptr);
   // Root, child, grandchild and the string make four. Growing child later replaces a block and
   // leaves the count at four.
   EXPECT_EQ(a.live, 4);
   child = memctx_realloc(root, child, 4096);
   ASSERT_NE(child, nullptr);
   EXPECT_EQ(children(root), std::vector<void *>{child});
   EXPECT_EQ(children(child), std::vector<void *>{grandchild});
   EXPECT_EQ(a.live, 4);

   void *heap_tree = memctx_create(nullptr);
   // Only the links change: grandchild and its string still belong to the allocator, although
   // their new root is on the heap.
   memctx_reparent(heap_tree, grandchild);
   a.refuse = true;
   EXPECT_EQ(memctx_alloc(root, 8), nullptr);
   // A refused growth leaves the old block valid and linked, so child can still be used and freed.
   EXPECT_EQ(memctx_realloc(root, child, 1 << 16), nullptr);
   EXPECT_EQ(children(root), std::vector<void *>{child});
   a.refuse = false;
   memctx_free(heap_tree); // grandchild and its string go back to the allocator
   EXPECT_EQ(a.live, 2);
   memctx_free(root);
   EXPECT_EQ(a.live, 0);
   // grandchild comes first because the heap tree was freed before root. The string and root have
   // no destructor, so they don't appear.
   EXPECT_EQ(destroyed, (std::vector<std::string>{"grandchild", "child"}));
}

} // namespace
