// The VUE map and the patch URB map: the slot layouts over generations 5 to 8, the printed maps
// (goldens), the invariants of random varying sets against a small model of the layout rules,
// and maps built into reused storage.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend_devices.h"
#include "golden_text.h"
#include "stream_text.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/pav_vue_map.h"

#ifndef VEC4_TEST_DATA_DIR
#error "VEC4_TEST_DATA_DIR names the folder of the goldens"
#endif

namespace {

// Builds VUE and patch maps from varying sets and compares both of their tables with expected slot
// lists. The case lists hold layouts written out by hand; the two build overloads turn a case into
// a map over storage filled with junk, and expect_only checks slot_varying and varying_slot entry
// by entry. The same lists feed printed_maps, so their order and names are part of the golden
// text, and one test picks cases by position. Random sets are compared with model_slots, a second
// layout worked out apart from the builder. The remaining tests reuse storage, overrun the tables
// and pin the program data sizes.
constexpr uint64_t V(unsigned v)
{
   return 1ull << v;
}

// Kept as int so that slot lists can mix them with sums such as VAR0 + 3 and compare them with
// signed table entries, where -1 means no slot.
constexpr int PAD = PAV_VARYING_SLOT_PAD, NDC = PAV_VARYING_SLOT_NDC;
constexpr int POS = VARYING_SLOT_POS, PSIZ = VARYING_SLOT_PSIZ, COL0 = VARYING_SLOT_COL0,
              COL1 = VARYING_SLOT_COL1, BFC0 = VARYING_SLOT_BFC0, BFC1 = VARYING_SLOT_BFC1,
              CLIP0 = VARYING_SLOT_CLIP_DIST0, CLIP1 = VARYING_SLOT_CLIP_DIST1,
              LAYER = VARYING_SLOT_LAYER, VIEWPORT = VARYING_SLOT_VIEWPORT,
              RATE = VARYING_SLOT_PRIMITIVE_SHADING_RATE, VAR0 = VARYING_SLOT_VAR0,
              INNER = VARYING_SLOT_TESS_LEVEL_INNER, OUTER = VARYING_SLOT_TESS_LEVEL_OUTER;

// One build and its outcome: verx10 (the generation times ten, so 75 is 7.5), set, separate and
// positions go in, slots and mask must come back. The mask can be larger than the set, because a
// separate layout from generation 6 on adds both clip distances. PSIZ and POS have slots even when
// the set lacks them, and then stay out of the mask.
struct vue_case {
   const char *name;
   int verx10;
   uint64_t set;
   bool separate;
   uint32_t positions;
   std::vector<int> slots; // slot_varying of every slot, in order
   uint64_t mask;          // varying_mask after the build
};

// PrintedFormsOfOneMapOfEachKind takes entry 2 and the last entry by position, so a case added
// before entry 2 or at the end changes what that test prints. A case added anywhere also changes
// the golden.
const std::vector<vue_case> &vue_cases()
{
   const uint64_t pos = V(POS);
   // In the second case PSIZ, POS and CLIP0 fill slots 0 to 2; three is odd, so slot 3 is padding
   // and colour 0 lands in slot 4. In the third, the added CLIP1 makes the count four, and VAR3
   // goes to slot 4 + 3 = 7 with padding in 4 to 6.
   static const std::vector<vue_case> cases = {
      {"gen7 position, point size and VAR0", 70, pos | V(PSIZ) | V(VAR0), false, 1,
       {PSIZ, POS, VAR0}, pos | V(PSIZ) | V(VAR0)},
      {"gen7 the round-up pads before colour 0", 70, pos | V(CLIP0) | V(COL0), false, 1,
       {PSIZ, POS, CLIP0, PAD, COL0}, pos | V(CLIP0) | V(COL0)},
      {"gen7 separate: clip distance 1 added, VAR3 by its number", 70, pos | V(CLIP0) | V(VAR0 + 3),
       true, 1, {PSIZ, POS, CLIP0, CLIP1, PAD, PAD, PAD, VAR0 + 3},
       pos | V(CLIP0) | V(CLIP1) | V(VAR0 + 3)},
      {"gen7 contiguous VAR3", 70, pos | V(CLIP0) | V(VAR0 + 3), false, 1,
       {PSIZ, POS, CLIP0, PAD, VAR0 + 3}, pos | V(CLIP0) | V(VAR0 + 3)},
      {"gen8 separate without clip distances still gets both", 80, pos | V(VAR0) | V(VAR0 + 2), true,
       1, {PSIZ, POS, CLIP0, CLIP1, VAR0, PAD, VAR0 + 2},
       pos | V(CLIP0) | V(CLIP1) | V(VAR0) | V(VAR0 + 2)},
      {"gen7 separate VAR0 and VAR31", 70, V(VAR0) | V(VAR0 + 31), true, 1,
       [] {
          // VAR0 sits in slot 4, so VAR31 belongs in slot 4 + 31 = 35: growing the list to 35
          // entries pads slots 5 to 34, and the push then lands on index 35.
          std::vector<int> s = {PSIZ, POS, CLIP0, CLIP1, VAR0};
          s.resize(35, PAD);
          s.push_back(VAR0 + 31);
          return s;
       }(),
       V(CLIP0) | V(CLIP1) | V(VAR0) | V(VAR0 + 31)},
      {"gen7 position slot count 0 behaves as 1", 70, pos | V(VAR0), false, 0, {PSIZ, POS, VAR0},
       pos | V(VAR0)},
      {"gen7 position slot count 2", 70, pos | V(VAR0), false, 2, {PSIZ, POS, POS, PAD, VAR0},
       pos | V(VAR0)},
      {"gen8 position slot count 3 is already even", 80, pos | V(VAR0), false, 3,
       {PSIZ, POS, POS, POS, VAR0}, pos | V(VAR0)},
      {"gen6 both clip distances need no padding", 60, pos | V(CLIP0) | V(CLIP1) | V(COL0), false, 1,
       {PSIZ, POS, CLIP0, CLIP1, COL0}, pos | V(CLIP0) | V(CLIP1) | V(COL0)},
      {"gen6 colour pairs stay adjacent", 60, pos | V(COL0) | V(COL1) | V(BFC0) | V(BFC1), false, 1,
       {PSIZ, POS, COL0, BFC0, COL1, BFC1}, pos | V(COL0) | V(COL1) | V(BFC0) | V(BFC1)},
      {"gen8 second colour pair alone", 80, pos | V(COL1) | V(BFC1) | V(VAR0), false, 1,
       {PSIZ, POS, COL1, BFC1, VAR0}, pos | V(COL1) | V(BFC1) | V(VAR0)},
      {"gen7 built-ins in ascending order after the colours", 75,
       V(VARYING_SLOT_PRIMITIVE_ID) | V(VARYING_SLOT_TEX0) | V(VARYING_SLOT_FOGC) | V(COL0), false, 1,
       {PSIZ, POS, COL0, VARYING_SLOT_FOGC, VARYING_SLOT_TEX0, VARYING_SLOT_PRIMITIVE_ID},
       V(VARYING_SLOT_PRIMITIVE_ID) | V(VARYING_SLOT_TEX0) | V(VARYING_SLOT_FOGC) | V(COL0)},
      {"gen8 layer, viewport and shading rate take no slot", 80,
       pos | V(LAYER) | V(VIEWPORT) | V(RATE), false, 1, {PSIZ, POS},
       pos | V(LAYER) | V(VIEWPORT) | V(RATE)},
      {"gen7 an empty set keeps the header", 70, 0, false, 1, {PSIZ, POS}, 0},
      {"gen5 header with NDC, separate forced off", 50, pos | V(COL0) | V(PSIZ) | V(VAR0), true, 1,
       {PSIZ, NDC, POS, COL0, VAR0}, pos | V(COL0) | V(PSIZ) | V(VAR0)},
      {"gen5 colours in bit order, no round-up", 50,
       pos | V(CLIP0) | V(BFC0) | V(COL0) | V(COL1), false, 1, {PSIZ, NDC, POS, COL0, COL1, BFC0, CLIP0},
       pos | V(CLIP0) | V(BFC0) | V(COL0) | V(COL1)},
   };
   return cases;
}

// Bit n of patch_set stands for varying 64 + n, so 0x5 gives 64 and 66, and the top bit gives 95.
// patch_slots includes the two tessellation level slots at the front, which exist even for an
// empty shader; vertex_slots leaves out tessellation level bits found in vertex_set.
struct patch_case {
   const char *name;
   uint64_t vertex_set;
   uint32_t patch_set;
   std::vector<int> slots;
   int patch_slots, vertex_slots;
};

// Entry 1 is also printed by position in PrintedFormsOfOneMapOfEachKind, so it has to stay second.
const std::vector<patch_case> &patch_cases()
{
   static const std::vector<patch_case> cases = {
      {"empty shader", 0, 0, {INNER, OUTER}, 2, 0},
      {"per-vertex right after per-patch", V(POS) | V(VAR0 + 3) | V(INNER), 0x5,
       {INNER, OUTER, 64, 66, POS, VAR0 + 3}, 4, 2},
      {"tess levels as per-vertex bits add nothing", V(INNER) | V(OUTER) | V(VAR0), 0x80000000u,
       {INNER, OUTER, 95, VAR0}, 3, 1},
   };
   return cases;
}

pav_vue_map build(const vue_case &c)
{
   const korva_device_info devinfo = backend_devinfo(c.verx10);
   pav_vue_map map;
   // The junk makes a field or table entry that the builder leaves unset show up as 0x5a in the
   // comparisons, where zeroed storage could hide it.
   memset(&map, 0x5a, sizeof(map));
   pav_vue_map_build(&devinfo, &map, c.set, c.separate, c.positions);
   return map;
}

// The patch map takes no device: one layout serves all generations, unlike the VUE map.
pav_vue_map build(const patch_case &c)
{
   pav_vue_map map;
   memset(&map, 0x5a, sizeof(map));
   pav_vue_map_build_patch(&map, c.vertex_set, c.patch_set);
   return map;
}

// Every table entry outside the listed slots is empty: no varying slot, a padding slot. In a VUE
// map the special slots have no varying slot; in a patch map 64 to 95 are per-patch varyings.
void expect_only(const pav_vue_map &map, const std::vector<int> &slots, const char *name,
                 bool patch = false)
{
   // A fatal failure returns from this helper, not from the calling test, which goes on with its
   // own checks. Stopping here keeps a wrong count from causing a mismatch for every later slot.
   ASSERT_EQ(map.slot_count, (int)slots.size()) << name;
   // Starts with no varying placed; the loop below fills in the inverse of the slot list, which
   // the last loop compares with the map's own inverse table.
   std::vector<int> want_slot(PAV_VUE_MAP_ENTRIES, -1);
   for (size_t s = 0; s < slots.size(); s++) {
      EXPECT_EQ(map.slot_varying[s], slots[s]) << name << " slot " << s;
      // Extra position slots leave the position's own slot at 1.
      if ((patch || (slots[s] != PAD && slots[s] != NDC)) && want_slot[slots[s]] < 0)
         want_slot[slots[s]] = (int)s;
   }
   for (unsigned s = (unsigned)slots.size(); s < PAV_VUE_MAP_ENTRIES; s++)
      EXPECT_EQ(map.slot_varying[s], PAD) << name << " slot " << s;
   // Walks the whole table and not just the listed varyings, so a varying that wrongly points at a
   // slot fails as well as one that lost its slot.
   for (unsigned v = 0; v < PAV_VUE_MAP_ENTRIES; v++)
      EXPECT_EQ(map.varying_slot[v], want_slot[v]) << name << " varying " << v;
}

TEST(VueMap, SlotLayoutsOverGenerations)
{
   for (const vue_case &c : vue_cases()) {
      const pav_vue_map map = build(c);
      expect_only(map, c.slots, c.name);
      EXPECT_EQ(map.varying_mask, c.mask) << c.name;
      // Generation 5 has no separate layout, so a request for one must be dropped and reported as
      // 0.
      EXPECT_EQ(map.separate_layout, c.separate && c.verx10 >= 60 ? 1 : 0) << c.name;
      // The count is kept as it was passed: the case with 0 positions is laid out as if it were 1
      // but still reports 0.
      EXPECT_EQ(map.position_slot_count, (int)c.positions) << c.name;
      EXPECT_EQ(map.patch_slot_count, 0) << c.name;
      EXPECT_EQ(map.vertex_slot_count, 0) << c.name;
   }
}

TEST(VueMap, PatchMaps)
{
   for (const patch_case &c : patch_cases()) {
      const pav_vue_map map = build(c);
      expect_only(map, c.slots, c.name, true);
      EXPECT_EQ(map.patch_slot_count, c.patch_slots) << c.name;
      EXPECT_EQ(map.vertex_slot_count, c.vertex_slots) << c.name;
      EXPECT_EQ(map.position_slot_count, 0) << c.name;
      EXPECT_EQ(map.separate_layout, 0) << c.name;
      // The mask is the per-vertex set unchanged, tessellation level bits included, although these
      // add no per-vertex slot. The per-patch bits don't appear in it.
      EXPECT_EQ(map.varying_mask, c.vertex_set) << c.name;
   }
}

// Puts each case's name above its map, so a difference from the golden can be traced to its case.
// Renaming or moving a case changes this text even when the layouts stay the same.
std::string printed_maps()
{
   std::ostringstream out;
   for (const vue_case &c : vue_cases()) {
      const pav_vue_map map = build(c);
      out << "# " << c.name << "\n"
          << stream_text([&](FILE *f) { pav_vue_map_print(f, &map, ZORN_SHADER_VERTEX); });
   }
   for (const patch_case &c : patch_cases()) {
      const pav_vue_map map = build(c);
      out << "# patch: " << c.name << "\n"
          << stream_text([&](FILE *f) { pav_vue_map_print(f, &map, ZORN_SHADER_TESS_CTRL); });
   }
   return out.str();
}

TEST(VueMap, PrintedMapsMatchTheGolden)
{
   expect_golden_text(std::string(VEC4_TEST_DATA_DIR) + "/vue_maps.txt", printed_maps());
}

TEST(VueMap, PrintedFormsOfOneMapOfEachKind)
{
   // The separate generation 7 case, chosen because its map has padding in the middle and the SSO
   // mark in the title.
   const vue_case &sso = vue_cases()[2];
   const pav_vue_map map = build(sso);
   EXPECT_EQ(stream_text([&](FILE *f) { pav_vue_map_print(f, &map, ZORN_SHADER_VERTEX); }),
             "VUE map (8 slots, SSO)\n"
             "  [0] VARYING_SLOT_PSIZ\n"
             "  [1] VARYING_SLOT_POS\n"
             "  [2] VARYING_SLOT_CLIP_DIST0\n"
             "  [3] VARYING_SLOT_CLIP_DIST1\n"
             "  [4] PAV_VARYING_SLOT_PAD\n"
             "  [5] PAV_VARYING_SLOT_PAD\n"
             "  [6] PAV_VARYING_SLOT_PAD\n"
             "  [7] VARYING_SLOT_VAR3\n"
             "\n");
   const pav_vue_map patch = build(patch_cases()[1]);
   EXPECT_EQ(stream_text([&](FILE *f) { pav_vue_map_print(f, &patch, ZORN_SHADER_TESS_CTRL); }),
             "PUE map (6 slots, 4/patch, 2/vertex, non-SSO)\n"
             "  [0] VARYING_SLOT_TESS_LEVEL_INNER\n"
             "  [1] VARYING_SLOT_TESS_LEVEL_OUTER\n"
             "  [2] VARYING_SLOT_PATCH0\n"
             "  [3] VARYING_SLOT_PATCH2\n"
             "  [4] VARYING_SLOT_POS\n"
             "  [5] VARYING_SLOT_VAR3\n"
             "\n");
   // The stage picks the name of varying 24; the NDC slot has its own.
   pav_vue_map face = build(vue_cases().back());
   // The layout gives the shading rate no slot, so the entry is written by hand. Slot 6 is the
   // last one of this generation 5 map (it held CLIP0), so it lies within the printed range.
   face.slot_varying[6] = (int8_t)RATE;
   // Both prints read the same map, so the differing name of slot 6 can come from the stage alone.
   const std::string fs = stream_text([&](FILE *f) { pav_vue_map_print(f, &face, ZORN_SHADER_FRAGMENT); });
   const std::string vs = stream_text([&](FILE *f) { pav_vue_map_print(f, &face, ZORN_SHADER_VERTEX); });
   EXPECT_NE(fs.find("  [1] PAV_VARYING_SLOT_NDC\n"), std::string::npos) << fs;
   EXPECT_NE(fs.find("  [6] VARYING_SLOT_FACE\n"), std::string::npos) << fs;
   EXPECT_NE(vs.find("  [6] VARYING_SLOT_PRIMITIVE_SHADING_RATE\n"), std::string::npos) << vs;
}

// A model of the layout written from the rules, slot list first: the header, then the varyings in
// the order they are placed, generic varyings at their own offset in the separate layout.
std::vector<int> model_slots(int ver, uint64_t set, bool separate, uint32_t positions)
{
   // Has to come before the clip distances are added, or a generation 5 set would gain two
   // varyings it must not have.
   if (ver < 6)
      separate = false;
   if (separate)
      set |= V(CLIP0) | V(CLIP1);
   std::vector<int> s;
   // Marks what the header and the colour step have already placed, so the ascending pass over the
   // built-ins doesn't place it twice.
   std::vector<bool> placed(64, false);
   auto place = [&](int v) {
      s.push_back(v);
      placed[v] = true;
   };
   if (ver < 6) {
      // The position count plays no part before generation 6: there is one POS, in slot 2 behind
      // the NDC slot.
      s = {PSIZ, NDC, POS};
      placed[PSIZ] = placed[POS] = true;
   } else {
      s = {PSIZ};
      placed[PSIZ] = placed[POS] = true;
      // A count of 0 still gives one position slot, as the position has a fixed place in the
      // header.
      s.insert(s.end(), positions > 1 ? positions : 1, POS);
      for (int v : {CLIP0, CLIP1})
         if (set & V(v))
            place(v);
      // Rounds the header up to an even number of slots. Two positions make PSIZ, POS, POS, so one
      // pad follows; three positions make four slots and need none.
      if (s.size() % 2)
         s.push_back(PAD);
      // The back colour follows its front colour here, unlike generation 5, where the pass below
      // places COL0, COL1, BFC0, BFC1 in bit order.
      for (int v : {COL0, BFC0, COL1, BFC1})
         if (set & V(v))
            place(v);
   }
   // Layer, viewport and shading rate stay in the mask but get no slot of their own.
   for (int v = 0; v < 32; v++)
      if ((set & V(v)) && !placed[v] && v != LAYER && v != VIEWPORT && v != RATE)
         place(v);
   // Taken after the built-ins, since the offsets of the separate layout count from the first slot
   // behind them.
   const size_t first_generic = s.size();
   for (int v = 32; v < 64; v++) {
      if (!(set & V(v)))
         continue;
      // Pads up to the varying's own offset. With four slots in front, VAR0 takes slot 4, and VAR2
      // grows the list to 4 + 2 = 6 entries, leaving slot 5 as padding. The varyings come in
      // ascending order, so the resize can't cut off one already placed.
      if (separate)
         s.resize(first_generic + (v - 32), PAD);
      place(v);
   }
   return s;
}

TEST(VueMap, RandomSetsKeepTheInvariants)
{
   // A fixed seed repeats the same 400 sets on every run, so a round number in a failure message
   // is enough to reproduce it.
   std::mt19937_64 rng(0x5eed);
   const int gens[] = {50, 60, 70, 75, 80};
   pav_vue_map map;
   // Filled once and then reused by all rounds, so entries left over from an earlier, longer map
   // would fail the checks below.
   memset(&map, 0x33, sizeof(map));
   for (int round = 0; round < 400; round++) {
      // The generation repeats every 5 rounds and the sparse sets every 3, so over 15 rounds each
      // generation gets both kinds.
      const int verx10 = gens[round % 5];
      const korva_device_info devinfo = backend_devinfo(verx10);
      // Sparse sets reach the header cases, dense ones the long maps.
      uint64_t set = rng();
      // Two more random words leave a bit set with a chance of one in eight, about 8 varyings out
      // of 64 instead of 32.
      if (round % 3 == 0)
         set &= rng() & rng();
      const bool separate = rng() & 1;
      // 0 to 4 positions, which covers the count treated as 1 and both odd and even headers.
      const uint32_t positions = (uint32_t)(rng() % 5);
      pav_vue_map_build(&devinfo, &map, set, separate, positions);
      const std::vector<int> want = model_slots(verx10 / 10, set, separate, positions);
      const std::string what = "round " + std::to_string(round);
      ASSERT_EQ(map.slot_count, (int)want.size()) << what;
      for (size_t s = 0; s < want.size(); s++)
         ASSERT_EQ(map.slot_varying[s], want[s]) << what << " slot " << s;
      // Each varying with a slot is what its slot holds; the position's own slot comes first.
      for (unsigned v = 0; v < PAV_VUE_MAP_ENTRIES; v++) {
         const int slot = map.varying_slot[v];
         if (slot < 0)
            continue;
         ASSERT_LT(slot, map.slot_count) << what;
         ASSERT_EQ(map.slot_varying[slot], (int)v) << what << " varying " << v;
      }
      // Holds whether or not the random set contains POS: slot 1 follows PSIZ, slot 2 follows PSIZ
      // and NDC.
      ASSERT_EQ(map.varying_slot[POS], verx10 >= 60 ? 1 : 2) << what;
      // The position fills slots 1 to positions, so a count of 3 adds slots 2 and 3. Counts 0 and
      // 1 and generation 5 skip the loop.
      for (int s = 2; verx10 >= 60 && s <= (int)positions; s++)
         ASSERT_EQ(map.slot_varying[s], POS) << what;
      for (unsigned s = (unsigned)map.slot_count; s < PAV_VUE_MAP_ENTRIES; s++)
         ASSERT_EQ(map.slot_varying[s], PAD) << what;
   }
}

// A map built into storage that held a larger one keeps none of its entries: every entry of
// both tables is set on every build.
TEST(VueMap, ReusedStorageKeepsNoStaleEntries)
{
   const korva_device_info gen7 = backend_devinfo(70);
   pav_vue_map map;
   pav_vue_map_build(&gen7, &map, ~0ull, true, 40);
   // Makes sure that the first map was long, as the next build would otherwise have few old
   // entries to clear. By the model it has 101 slots: PSIZ, 40 positions, 2 clip distances, 1 pad,
   // 4 colours, 21 other built-ins and 32 generics.
   ASSERT_GT(map.slot_count, 67);
   pav_vue_map_build(&gen7, &map, V(POS), false, 1);
   expect_only(map, {PSIZ, POS}, "after a long map");

   pav_vue_map_build_patch(&map, ~0ull, ~0u);
   // Two tessellation levels, 32 per-patch varyings, and the 64 per-vertex bits less the two that
   // name the tessellation levels.
   ASSERT_EQ(map.slot_count, 2 + 32 + 62);
   // Even the fullest patch map ends at entry 95, so the last 16 of the 112 entries are dirtied by
   // hand to show that the next build resets them too.
   memset(map.varying_slot + 96, 7, 16);
   memset(map.slot_varying + 96, 7, 16);
   pav_vue_map_build_patch(&map, 0, 0);
   expect_only(map, {INNER, OUTER}, "patch after a long patch map", true);

   // One position per view, as many as the tables hold.
   pav_vue_map_build(&gen7, &map, V(POS), false, PAV_VUE_MAP_ENTRIES - 1);
   // PSIZ and 111 positions fill the 112 entries exactly; the count is even, so no pad is needed.
   EXPECT_EQ(map.slot_count, (int)PAV_VUE_MAP_ENTRIES);
   EXPECT_EQ(map.slot_varying[PAV_VUE_MAP_ENTRIES - 1], POS);
}

TEST(VueMapDeathTest, SlotsPastTheTablesAreAnInternalError)
{
   const korva_device_info gen8 = backend_devinfo(80);
   pav_vue_map map;
   // One position more than fits: slots 1 to 112 would be needed and the tables end at 111. Each
   // EXPECT_DEATH runs its build in a child process, so the abort doesn't end the test.
   EXPECT_DEATH(pav_vue_map_build(&gen8, &map, V(POS), false, PAV_VUE_MAP_ENTRIES),
                "internal compiler error: slot 112 of the VUE map");
   // The largest count must be reported by its real last slot. PSIZ plus this many positions would
   // wrap to 0 in 32 bits and look like a map that fits.
   EXPECT_DEATH(pav_vue_map_build(&gen8, &map, V(POS), false, 0xffffffffu),
                "internal compiler error: slot 4294967295 of the VUE map");
   // The positions fit, the generic varying behind them does not.
   EXPECT_DEATH(pav_vue_map_build(&gen8, &map, V(POS) | V(VAR0), false, 111),
                "internal compiler error: slot 112 of the VUE map");
   // PSIZ, 80 positions and the two added clip distances make 83 slots, rounded up to 84. VAR31
   // would then go to slot 84 + 31 = 115, so it is the padding in front of it that runs out of
   // room.
   EXPECT_DEATH(pav_vue_map_build(&gen8, &map, V(POS) | V(VAR0 + 31), true, 80),
                "passes its 112 entries");
}

// The program data of every vertex-pipeline stage fits the size the compiler gives for it.
TEST(VueMap, ProgramDataFitsTheCompilersSizes)
{
   // Exact sizes in bytes, so a field added to or removed from a stage's program data fails here
   // until the number is changed with it.
   EXPECT_EQ(pav_program_info_size(ZORN_SHADER_VERTEX), 400u);
   EXPECT_EQ(pav_program_info_size(ZORN_SHADER_TESS_CTRL), 384u);
   EXPECT_EQ(pav_program_info_size(ZORN_SHADER_TESS_EVAL), 388u);
   EXPECT_EQ(pav_program_info_size(ZORN_SHADER_GEOMETRY), 536u);
}

} // namespace
