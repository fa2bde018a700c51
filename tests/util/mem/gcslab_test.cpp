/*
 * Checks the slab allocator from two sides: the tests call the allocation, free and sweep
 * functions, then read block headers, slab lists and memory-context children straight from memory
 * to confirm the result. The helpers at the top depend on the exact layout in front of a block, so
 * a change to the header or slab structure must be followed there. Blocks that fit in 512 bytes
 * with their header and padding sit in slabs; larger ones hang directly under the context. A
 * collection runs as gcslab_sweep_begin, one gcslab_mark_live for each surviving older block, then
 * gcslab_sweep_end.
 */
#include "util/mem/gcslab.h"

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "util/mem/memctx.h"

namespace {

// Relies on the memory context placing its header directly before the block it returns, so
// stepping back by the header's size reaches it.
const memctx_header *mhdr(const void *block)
{
   return (const memctx_header *)((const char *)block - sizeof(memctx_header));
}

// Follows the sibling chain from first_child, so grandchildren are not counted. A gcslab context's
// children are its slabs and its large blocks, which lets tests compare this number with
// slab_count.
uint32_t child_count(const void *block)
{
   uint32_t n = 0;
   for (const memctx_header *c = mhdr(block)->first_child; c; c = c->next)
      n++;
   return n;
}

// Each class keeps a circular list whose own link, cls.all, is the end marker and not a slab, so a
// class without slabs adds nothing. Large blocks do not show up here.
uint32_t slab_count(const gcslab_context *ctx)
{
   uint32_t n = 0;
   for (const gcslab_class &cls : ctx->classes)
      for (const gcslab_link *l = cls.all.next; l != &cls.all; l = l->next)
         n++;
   return n;
}

uint32_t slab_live(const gcslab_context *ctx)
{
   uint32_t n = 0;
   for (const gcslab_class &cls : ctx->classes) {
      for (const gcslab_link *l = cls.all.next; l != &cls.all; l = l->next) {
         // The link is embedded in the slab, so subtracting the member's offset turns the link's
         // address back into the slab's.
         auto *slab = (const gcslab_slab *)((const char *)l - offsetof(gcslab_slab, all));
         n += slab->allocated;
      }
   }
   return n;
}

// The block header in front of a user pointer, found through the padding marker.
const gcslab_block_header *bhdr(const void *user)
{
   const uint8_t *p = (const uint8_t *)user;
   // Without padding, p[-1] is the last byte of the four-byte header itself, so that byte must
   // keep its top bit clear. With a marker of 0x8C the low seven bits give 12, and the header
   // starts 4 + 12 = 16 bytes before p.
   uint8_t marker = p[-1];
   return (const gcslab_block_header *)(p - 4 - ((marker & 0x80) ? (marker & 0x7F) : 0));
}

class GcslabTest : public ::testing::Test {
protected:
   void SetUp() override { ctx = gcslab_create(nullptr); }
   // Freeing the context releases its slabs and large blocks too, so tests may end with blocks
   // still allocated.
   void TearDown() override { memctx_free(ctx); }
   gcslab_context *ctx;
};

TEST_F(GcslabTest, SlabsFitIn32KiB)
{
   for (uint32_t k = 0; k < GCSLAB_CLASSES; k++) {
      uint32_t cap = gcslab_slab_capacity(k);
      // A slab holds the context header, the slab header rounded up to 8 bytes, and the cells. The
      // second check below adds one more cell and must pass 32768, which proves that the capacity
      // is the largest that fits.
      uint32_t bytes = sizeof(memctx_header) + ((sizeof(gcslab_slab) + 7) & ~7u) + cap * 32 * (k + 1);
      EXPECT_LE(bytes, 32768u) << k;
      EXPECT_GT(bytes + 32 * (k + 1), 32768u) << k;
      if (sizeof(void *) == 4) {
         EXPECT_EQ(cap, 32728u / (32 * (k + 1))) << k;
      }
   }
   if (sizeof(void *) == 4) {
      // With 4-byte pointers the headers take 40 bytes and leave 32728: 32728 / 32 gives 1022
      // cells, and 32728 / 512 gives 63.
      EXPECT_EQ(gcslab_slab_capacity(0), 1022u);
      EXPECT_EQ(gcslab_slab_capacity(15), 63u);
   }
}

TEST_F(GcslabTest, SizeClasses)
{
   // The cases sit on both sides of class limits. At alignment 4 the header costs 4 bytes: 28 + 4
   // fills a 32-byte cell, 29 needs class 1. At alignment 8 it costs 8 with padding: 504 + 8 = 512
   // is the last size of class 15, and 505 becomes a large block. Size 0 still gets a cell.
   struct Case {
      uint32_t size, alignment;
      uint32_t want_class;
   } cases[] = {
      {1, 4, 0},   {28, 4, 0},   {29, 4, 1},   {28, 1, 0},  {29, 1, 1},   {27, 1, 0},
      {56, 8, 1},  {57, 8, 2},   {508, 4, 15}, {509, 4, 16}, {504, 8, 15}, {505, 8, 16},
      {0, 4, 0},   {4000, 4, 16},
   };
   for (const Case &c : cases) {
      void *p = gcslab_alloc(ctx, c.size, c.alignment);
      ASSERT_NE(p, nullptr);
      const gcslab_block_header *h = bhdr(p);
      EXPECT_EQ(h->size_class, c.want_class) << c.size << "/" << c.alignment;
      EXPECT_EQ(h->flags, GCSLAB_ALLOCATED);
      // An alignment of 1 is checked as 2: even a byte-aligned request must return an even
      // address.
      EXPECT_EQ((uintptr_t)p % (c.alignment < 2 ? 2 : c.alignment), 0u);
      EXPECT_EQ(gcslab_context_of(p), ctx);
      if (c.want_class == GCSLAB_LARGE_CLASS) {
         // A large block's header begins its own memory-context block, so the parent can be read
         // from the header's address. A small block's header lies inside a slab, where this lookup
         // would read unrelated bytes.
         EXPECT_EQ(memctx_parent_of(h), ctx);
      }
      gcslab_free(p);
   }
}

TEST_F(GcslabTest, AlignedBlocksCarryAPaddingMarker)
{
   void *probe = gcslab_alloc(ctx, 8, 4);
   // Freeing the probe makes its cell the next candidate in class 0, so this address predicts
   // where the 16-aligned block will land.
   const uint8_t *cell = (const uint8_t *)probe - 4;
   gcslab_free(probe);
   for (uint32_t a : {16u, 32u, 64u, 128u}) {
      uint8_t *p = (uint8_t *)gcslab_alloc(ctx, 8, a);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((uintptr_t)p % a, 0u) << a;
      uint8_t marker = p[-1];
      ASSERT_TRUE(marker & 0x80) << a;
      const uint8_t *hdr = p - 4 - (marker & 0x7F);
      EXPECT_EQ(((const gcslab_block_header *)hdr)->flags, GCSLAB_ALLOCATED);
      if (a == 16 && hdr == cell && (uintptr_t)cell % 16 == 0) {
         // A 16-aligned cell puts the user pointer 16 bytes on, with 12 bytes of padding.
         EXPECT_EQ(p - cell, 16);
         EXPECT_EQ(marker, 0x8C);
      }
      memset(p, 0xEE, 8);
      gcslab_free(p);
   }
   // Large blocks too.
   uint8_t *big = (uint8_t *)gcslab_alloc(ctx, 3000, 64);
   EXPECT_EQ((uintptr_t)big % 64, 0u);
   memset(big, 1, 3000);
   gcslab_free(big);
   // One kept slab for each class used (16, 32, 64 and 128 bytes of header space).
   EXPECT_EQ(slab_count(ctx), 4u);
   // With 8 bytes of payload the cells need 24, 40, 72 and 136 bytes, which are classes 0, 1, 2
   // and 4. Equal counts also show that the freed 3000-byte block left no child behind.
   EXPECT_EQ(child_count(ctx), 4u);
}

TEST_F(GcslabTest, BadAlignmentsAreRefused)
{
   // 3 is not a power of two, and 256 could need 252 bytes of padding, more than the marker's
   // seven bits can hold. Alignment 0 is accepted.
   EXPECT_EQ(gcslab_alloc(ctx, 8, 3), nullptr);
   EXPECT_EQ(gcslab_alloc(ctx, 8, 256), nullptr);
   EXPECT_NE(gcslab_alloc(ctx, 8, 0), nullptr);
}

TEST_F(GcslabTest, LastSlabWithRoomIsKept)
{
   void *p = gcslab_alloc(ctx, 20, 4);
   EXPECT_EQ(slab_count(ctx), 1u);
   gcslab_free(p);
   EXPECT_EQ(slab_count(ctx), 1u);
   void *q = gcslab_alloc(ctx, 20, 4);
   EXPECT_EQ(q, p);
   EXPECT_EQ(slab_count(ctx), 1u);
   EXPECT_EQ(child_count(ctx), 1u);
   gcslab_free(q);
   gcslab_free(nullptr);
}

TEST_F(GcslabTest, EmptySlabGoesWhenAnotherHasRoom)
{
   uint32_t cap = gcslab_slab_capacity(0);
   std::vector<void *> first;
   for (uint32_t i = 0; i < cap; i++)
      first.push_back(gcslab_alloc(ctx, 8, 4));
   EXPECT_EQ(slab_count(ctx), 1u);
   void *second = gcslab_alloc(ctx, 8, 4);
   EXPECT_EQ(slab_count(ctx), 2u);
   // The order of these two frees matters: with the first slab still full, the second would be the
   // only one with room and would be kept.
   gcslab_free(first[5]);         // the full slab gets room again
   gcslab_free(second);           // not the only slab with room: freed
   EXPECT_EQ(slab_count(ctx), 1u);
   EXPECT_EQ(child_count(ctx), 1u);
   // The freed cell is reused first.
   EXPECT_EQ(gcslab_alloc(ctx, 8, 4), first[5]);
}

TEST_F(GcslabTest, FullestSlabWithRoomServesFirst)
{
   uint32_t cap = gcslab_slab_capacity(1);
   std::vector<void *> a, b;
   for (uint32_t i = 0; i < cap; i++)
      a.push_back(gcslab_alloc(ctx, 40, 4));
   for (uint32_t i = 0; i < cap; i++)
      b.push_back(gcslab_alloc(ctx, 40, 4));
   // Three free cells in a's slab, one in b's: b's slab is the fuller one.
   gcslab_free(a[0]);
   gcslab_free(a[1]);
   gcslab_free(a[2]);
   gcslab_free(b[7]);
   EXPECT_EQ(gcslab_alloc(ctx, 40, 4), b[7]);
   // Taking b[7] filled b's slab again, so a's slab serves next, and it hands back its most
   // recently freed cell first.
   EXPECT_EQ(gcslab_alloc(ctx, 40, 4), a[2]);
}

TEST_F(GcslabTest, ZallocClears)
{
   void *p = gcslab_alloc(ctx, 100, 8);
   // Dirties the cell before freeing it, since the next request of this class can get the same
   // cell back.
   memset(p, 0xFF, 100);
   gcslab_free(p);
   auto *q = (uint8_t *)gcslab_zalloc(ctx, 100, 8);
   for (int i = 0; i < 100; i++)
      ASSERT_EQ(q[i], 0);
}

TEST_F(GcslabTest, SweepFreesExactlyTheUnmarked)
{
   std::vector<uint32_t *> kept, dropped;
   for (uint32_t i = 0; i < 3000; i++) {
      // Sizes run from 4 to 703, and those above 508 become large blocks. Every third block is
      // kept, so kept[i] must later hold 3 * i.
      uint32_t size = 4 + (i * 37) % 700; // small and large
      auto *p = (uint32_t *)gcslab_alloc(ctx, size, 4);
      *p = i;
      (i % 3 ? dropped : kept).push_back(p);
   }
   gcslab_sweep_begin(ctx);
   ASSERT_NE(ctx->parking, nullptr);
   EXPECT_EQ(child_count(ctx), 0u);
   for (uint32_t *p : kept)
      gcslab_mark_live(ctx, p);
   // Blocks allocated now survive without a mark.
   std::vector<uint32_t *> fresh;
   // Sizes grow from 8 to 899; from i = 56 on (512 bytes plus the header) the blocks are large, so
   // both kinds are allocated in mid-collection.
   for (uint32_t i = 0; i < 100; i++) {
      auto *p = (uint32_t *)gcslab_alloc(ctx, 8 + i * 9, 4);
      *p = 100000 + i;
      fresh.push_back(p);
   }
   auto *fresh_large = (uint32_t *)gcslab_alloc(ctx, 2000, 4);
   *fresh_large = 424242;
   EXPECT_EQ(gcslab_context_of(fresh_large), ctx);
   gcslab_sweep_end(ctx);
   EXPECT_EQ(ctx->parking, nullptr);

   uint32_t large_kept = 0;
   for (uint32_t *p : kept) {
      EXPECT_EQ(gcslab_context_of(p), ctx);
      large_kept += bhdr(p)->size_class == GCSLAB_LARGE_CLASS;
   }
   uint32_t large_fresh = 1;
   for (uint32_t *p : fresh)
      large_fresh += bhdr(p)->size_class == GCSLAB_LARGE_CLASS;
   // The extra 1 is fresh_large, which is not in the fresh vector; large_fresh starts at 1 for the
   // same reason.
   EXPECT_EQ(slab_live(ctx) + large_kept + large_fresh, kept.size() + fresh.size() + 1);
   EXPECT_EQ(child_count(ctx), slab_count(ctx) + large_kept + large_fresh);
   for (size_t i = 0; i < kept.size(); i++)
      EXPECT_EQ(*kept[i], 3 * i);
   for (size_t i = 0; i < fresh.size(); i++)
      EXPECT_EQ(*fresh[i], 100000 + i);
   EXPECT_EQ(*fresh_large, 424242u);

   // The next collection frees the unmarked survivors of this one.
   gcslab_sweep_begin(ctx);
   // Blocks from the fresh vector are left unmarked here: surviving without a mark lasts for one
   // collection.
   for (uint32_t *p : kept)
      gcslab_mark_live(ctx, p);
   gcslab_sweep_end(ctx);
   EXPECT_EQ(slab_live(ctx) + large_kept, kept.size());
   for (uint32_t *p : kept)
      gcslab_free(p);
   // At most one empty slab per class stays.
   EXPECT_EQ(slab_live(ctx), 0u);
   EXPECT_LE(slab_count(ctx), GCSLAB_CLASSES);
   EXPECT_EQ(child_count(ctx), slab_count(ctx));
   // The next collection frees the empty ones.
   gcslab_sweep_begin(ctx);
   gcslab_sweep_end(ctx);
   EXPECT_EQ(slab_count(ctx), 0u);
   EXPECT_EQ(child_count(ctx), 0u);
}

TEST_F(GcslabTest, MarkingTwiceOrMarkingNewBlocksFreesThem)
{
   // A second mark cancels the first, and a mark on a block allocated after gcslab_sweep_begin
   // cancels its survival. Callers must therefore mark each older block exactly once and leave new
   // ones alone; here just keep remains.
   void *old_block = gcslab_alloc(ctx, 16, 4);
   void *keep = gcslab_alloc(ctx, 16, 4);
   gcslab_sweep_begin(ctx);
   gcslab_mark_live(ctx, keep);
   gcslab_mark_live(ctx, old_block);
   gcslab_mark_live(ctx, old_block);
   void *young = gcslab_alloc(ctx, 16, 4);
   gcslab_mark_live(ctx, young);
   gcslab_sweep_end(ctx);
   EXPECT_EQ(slab_live(ctx), 1u);
   EXPECT_TRUE(bhdr(keep)->flags & GCSLAB_ALLOCATED);
}

TEST_F(GcslabTest, LargeBlockBelongsToTheParkingContextUntilMarked)
{
   void *big = gcslab_alloc(ctx, 1000, 8);
   gcslab_sweep_begin(ctx);
   // Ownership of a large block follows its memory-context parent: beginning a sweep moves it
   // under the parking context, and marking moves it back.
   EXPECT_EQ(gcslab_context_of(big), ctx->parking);
   gcslab_mark_live(ctx, big);
   EXPECT_EQ(gcslab_context_of(big), ctx);
   gcslab_sweep_end(ctx);
   EXPECT_EQ(child_count(ctx), 1u);
   gcslab_free(big);
   EXPECT_EQ(child_count(ctx), 0u);
}

TEST_F(GcslabTest, MarkAndEndWithoutBeginDoNothing)
{
   void *p = gcslab_alloc(ctx, 16, 4);
   gcslab_mark_live(ctx, p);
   gcslab_sweep_end(ctx);
   EXPECT_EQ(bhdr(p)->flags, GCSLAB_ALLOCATED);
   EXPECT_EQ(slab_live(ctx), 1u);
}

// Random allocations, frees and collections against a model of the live blocks: contents never
// overlap or change, and the allocator's counts follow the model.
TEST_F(GcslabTest, RandomUseAgreesWithAModel)
{
   std::mt19937 rng(5);
   struct Live {
      uint32_t size;
      uint8_t fill;
   };
   std::map<uint8_t *, Live> live;
   auto check = [&](uint8_t *p, const Live &l) {
      for (uint32_t i = 0; i < l.size; i++)
         if (p[i] != l.fill)
            return false;
      return true;
   };
   for (int step = 0; step < 30000; step++) {
      // Out of 100 draws, 60 allocate, 38 free and 2 run a collection. The fixed seed keeps the
      // sequence of draws the same from run to run.
      uint32_t op = rng() % 100;
      if (op < 60 || live.empty()) {
         uint32_t size = rng() % 2 ? rng() % 64 : rng() % 900;
         uint32_t align = 1u << (rng() % 8);
         auto *p = (uint8_t *)gcslab_alloc(ctx, size, align);
         ASSERT_NE(p, nullptr);
         ASSERT_EQ((uintptr_t)p % align, 0u);
         uint8_t fill = (uint8_t)rng();
         memset(p, fill, size);
         // The insertion fails if an address is handed out while still live, which also covers
         // blocks of size 0.
         ASSERT_TRUE(live.emplace(p, Live{size, fill}).second);
      } else if (op < 98) {
         auto it = live.begin();
         std::advance(it, rng() % live.size());
         ASSERT_TRUE(check(it->first, it->second));
         gcslab_free(it->first);
         live.erase(it);
      } else {
         gcslab_sweep_begin(ctx);
         for (auto it = live.begin(); it != live.end();) {
            if (rng() % 4) {
               gcslab_mark_live(ctx, it->first);
               ++it;
            } else {
               // The model forgets the block now, because ending the sweep frees it and its bytes
               // may not be read afterwards.
               it = live.erase(it);
            }
         }
         gcslab_sweep_end(ctx);
      }
   }
   for (auto &[p, l] : live)
      ASSERT_TRUE(check(p, l));
   uint32_t large = 0;
   for (auto &[p, l] : live)
      large += bhdr(p)->size_class == GCSLAB_LARGE_CLASS;
   EXPECT_EQ(slab_live(ctx) + large, live.size());
}

// Where a block sits: its header's fields, its padding marker, and which slab of its class (by
// place on the class's list of all slabs) holds it; large blocks only by their class.
struct Placement {
   // Two contexts live at different addresses, so pointers cannot be compared between them; the
   // offset within the slab and the slab's rank on its list can.
   uint32_t size_class, flags, marker, slab_offset, slab_rank;
   bool operator==(const Placement &) const = default;
};

Placement placement_of(const gcslab_context *ctx, const void *user)
{
   const gcslab_block_header *h = bhdr(user);
   Placement p = {h->size_class, h->flags, ((const uint8_t *)user)[-1], 0, 0};
   if (h->size_class == GCSLAB_LARGE_CLASS)
      return p;
   p.slab_offset = h->slab_offset;
   // The header stores its distance from the start of its slab, so subtracting it finds the slab
   // without a search; the loop then counts the slabs ahead of it.
   const uint8_t *slab = (const uint8_t *)h - h->slab_offset;
   const gcslab_class &cls = ctx->classes[h->size_class];
   for (const gcslab_link *l = cls.all.next; l != &cls.all; l = l->next, p.slab_rank++)
      if ((const uint8_t *)l - offsetof(gcslab_slab, all) == slab)
         return p;
   ADD_FAILURE() << "block outside the slabs of its class";
   return p;
}

// The inline 8-aligned path takes the same cell, in the same slab, with the same header and
// marker as gcslab_zalloc(..., 8), through fresh slabs, reused cells, full slabs leaving the
// list with room, large blocks and collections; and it clears what it hands out.
TEST(Gcslab, InlineEightAlignedPathAgreesWithTheGeneralOne)
{
   gcslab_context *general = gcslab_create(nullptr);
   gcslab_context *inlined = gcslab_create(nullptr);
   std::mt19937 rng(11);
   std::vector<std::pair<uint8_t *, uint8_t *>> live; // general, inline
   for (int step = 0; step < 40000; step++) {
      // Phases that mostly allocate, filling slabs, alternate with phases that mostly free.
      const bool filling = (step / 10000) % 2 == 0;
      // Steps 0 to 9999 and 20000 to 29999 fill, with 90% allocations and no collections. The
      // other phases allocate 40%, free 58% and collect 2%.
      const uint32_t op = rng() % 100;
      if (op < (filling ? 90u : 40u) || live.empty()) {
         const uint32_t pick = rng() % 8;
         // Half the sizes are below 25. The last group spans 480 to 543, across the 504-byte limit
         // where 8-aligned blocks turn large.
         const uint32_t size = pick < 4   ? rng() % 25
                               : pick < 6 ? rng() % 80
                               : pick < 7 ? rng() % 520
                                          : 480 + rng() % 64;
         auto *a = (uint8_t *)gcslab_zalloc(general, size, 8);
         auto *b = (uint8_t *)gcslab_zalloc8(inlined, size);
         ASSERT_NE(a, nullptr);
         ASSERT_NE(b, nullptr);
         ASSERT_EQ((uintptr_t)b % 8, 0u);
         ASSERT_EQ(placement_of(general, a), placement_of(inlined, b)) << "size " << size;
         for (uint32_t i = 0; i < size; i++)
            ASSERT_EQ(b[i], 0) << "size " << size << " byte " << i;
         // Dirty the blocks so that a cell handed out again must be cleared again.
         memset(a, 0xa5, size);
         memset(b, 0xa5, size);
         live.push_back({a, b});
      } else if (filling || op < 98) {
         const size_t i = rng() % live.size();
         gcslab_free(live[i].first);
         gcslab_free(live[i].second);
         live.erase(live.begin() + (ptrdiff_t)i);
      } else {
         gcslab_sweep_begin(general);
         gcslab_sweep_begin(inlined);
         for (size_t i = 0; i < live.size();) {
            // One draw decides for both contexts, and both mark in the same order, so their lists
            // stay comparable.
            if (rng() % 4) {
               gcslab_mark_live(general, live[i].first);
               gcslab_mark_live(inlined, live[i].second);
               i++;
            } else {
               live.erase(live.begin() + (ptrdiff_t)i);
            }
         }
         gcslab_sweep_end(general);
         gcslab_sweep_end(inlined);
      }
   }
   EXPECT_EQ(slab_count(general), slab_count(inlined));
   EXPECT_EQ(slab_live(general), slab_live(inlined));
   for (size_t i = 0; i < live.size(); i++)
      EXPECT_EQ(placement_of(general, live[i].first), placement_of(inlined, live[i].second));
   memctx_free(general);
   memctx_free(inlined);
}

TEST(Gcslab, FreedWithItsParent)
{
   void *parent = memctx_create(nullptr);
   gcslab_context *ctx = gcslab_create(parent);
   // Nothing is freed one by one: sizes 0 to 999 leave both slabs and large blocks for the
   // parent's release to clean up.
   for (int i = 0; i < 5000; i++)
      gcslab_alloc(ctx, (uint32_t)(i % 1000), 8);
   EXPECT_EQ(memctx_parent_of(ctx), parent);
   memctx_free(parent);
}

} // namespace
