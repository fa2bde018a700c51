// Constant combining: the programs of the rules' cases with what the pass makes of each, run in
// the interpreter against the original; the negations a value has; register packing on
// generations 7 and 8; load points checked against dominators computed as sets; the
// nested-loop load with its rebuilt graph; and 64-bit constants loaded whole.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_combine_constants.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// The pointers still belong to the visitor. The vector is a snapshot in program order, so
// instructions a pass inserts later are not in it.
std::vector<pav_scalar_insn *> insns_of(pav_fs_visitor *v) {
  std::vector<pav_scalar_insn *> out;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) { out.push_back(insn); });
  return out;
}

// The constant loads: write-mask-all moves of an immediate into a stride-0 register.
std::vector<pav_scalar_insn *> loads_of(pav_fs_visitor *v) {
  // The tests below index this list by position, so it must keep program order: loads[k] is load
  // number k of the listing, counted from 0.
  std::vector<pav_scalar_insn *> out;
  for (pav_scalar_insn *insn : insns_of(v))
    if (insn->opcode == PAV_OPCODE_MOV && insn->no_mask && insn->dst.stride == 0 &&
        insn->src[0].hw.file == PAV_IMMEDIATE_VALUE)
      out.push_back(insn);
  return out;
}

// vgrfs is the number of registers the program had before the pass, so those allocated for
// constants lie beyond that count.
void expect_same_results(pass_fixture &f, uint32_t vgrfs, unsigned inputs, uint64_t seed = 1) {
  expect_same_registers(f, vgrfs, inputs, inputs, seed);
}

// inputs counts registers from vgrf0 up to the highest one a program reads before writing it: the
// shr program reads just vgrf1 of these and still has 2.
struct combine_case {
  const char *name;
  const char *device;
  const char *program;
  const char *expected; // null: unchanged, and the pass reports no progress
  unsigned inputs;
};

// The loads show a constant's raw bits as a decimal dword: 1065353216 is 0x3f800000, the float
// 1.0; 1056964608 is 0.5, 1073741824 is 2.0 and 1077936128 is 3.0. The NaN row has 0x7fc00000 as
// 2143289344 and 0xffc00000 as -4194304. One load can serve float and integer readers since the
// reader's type, not the load's, gives the bits their meaning.
const combine_case combine_cases[] = {
  {"a mad with 1.0 and -1.0 loads 1.0 once, read negated", "gen80",
   "mad(8) vgrf2:F, vgrf0:F, 1f, -1f\n",
   "mov(1) vgrf3+0.0<0>:D, 1065353216d NoMask group0\n"
   "mad(8) vgrf2:F, vgrf0:F, vgrf3+0.0<0>:F, -vgrf3+0.0<0>:F\n",
   1},
  {"five generation-7 float adds of 0.5 are promoted for co-issue", "gen70",
   "add(8) vgrf1:F, vgrf0:F, 0.5f\nadd(8) vgrf2:F, vgrf0:F, 0.5f\nadd(8) vgrf3:F, vgrf0:F, 0.5f\n"
   "add(8) vgrf4:F, vgrf0:F, 0.5f\nadd(8) vgrf5:F, vgrf0:F, 0.5f\n",
   "mov(1) vgrf6+0.0<0>:D, 1056964608d NoMask group0\nadd(8) vgrf1:F, vgrf0:F, vgrf6+0.0<0>:F\n"
   "add(8) vgrf2:F, vgrf0:F, vgrf6+0.0<0>:F\nadd(8) vgrf3:F, vgrf0:F, vgrf6+0.0<0>:F\n"
   "add(8) vgrf4:F, vgrf0:F, vgrf6+0.0<0>:F\nadd(8) vgrf5:F, vgrf0:F, vgrf6+0.0<0>:F\n",
   1},
  {"three are not", "gen70",
   "add(8) vgrf1:F, vgrf0:F, 0.5f\nadd(8) vgrf2:F, vgrf0:F, 0.5f\nadd(8) vgrf3:F, vgrf0:F, 0.5f\n",
   nullptr, 1},
  {"nor five on generation 8, which co-issues anyway", "gen80",
   "add(8) vgrf1:F, vgrf0:F, 0.5f\nadd(8) vgrf2:F, vgrf0:F, 0.5f\nadd(8) vgrf3:F, vgrf0:F, 0.5f\n"
   "add(8) vgrf4:F, vgrf0:F, 0.5f\nadd(8) vgrf5:F, vgrf0:F, 0.5f\n",
   nullptr, 1},
  {"a sel with two immediates loads one into source 0", "gen80",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\n(+f0.0) sel(8) vgrf2:F, 1f, 2f\n",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\nmov(1) vgrf3+0.0<0>:D, 1065353216d NoMask group0\n"
   "(+f0.0) sel(8) vgrf2:F, vgrf3+0.0<0>:F, 2f\n",
   2},
  {"one already loaded for its second source swaps them and inverts the predicate", "gen80",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\nmad(8) vgrf2:F, vgrf0:F, vgrf1:F, 2f\n"
   "(+f0.0) sel(8) vgrf3:F, 1f, 2f\n",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\nmov(1) vgrf4+0.0<0>:D, 1073741824d NoMask group0\n"
   "mad(8) vgrf2:F, vgrf0:F, vgrf1:F, vgrf4+0.0<0>:F\n(-f0.0) sel(8) vgrf3:F, vgrf4+0.0<0>:F, 1f\n",
   2},
  {"a minimum swaps without inverting anything", "gen80",
   "mad(8) vgrf2:F, vgrf0:F, vgrf1:F, 2f\nsel.l(8) vgrf3:F, 1f, 2f\n",
   "mov(1) vgrf4+0.0<0>:D, 1073741824d NoMask group0\n"
   "mad(8) vgrf2:F, vgrf0:F, vgrf1:F, vgrf4+0.0<0>:F\nsel.l(8) vgrf3:F, vgrf4+0.0<0>:F, 1f\n",
   2},
  {"a select reads a negated value as an integer when its bits say so", "gen80",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\nshl(8) vgrf2:D, 5d, vgrf1:D\n"
   "(+f0.0) sel(8) vgrf3:UD, 4294967291u, 7u\n",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\nmov(1) vgrf4+0.0<0>:D, 5d NoMask group0\n"
   "shl(8) vgrf2:D, vgrf4+0.0<0>:D, vgrf1:D\n(+f0.0) sel(8) vgrf3:D, -vgrf4+0.0<0>:D, 7d\n",
   2},
  {"a shr never reads a value negated: its own value is loaded", "gen80",
   "shl(8) vgrf2:D, 2d, vgrf1:D\nshr(8) vgrf3:UD, 4294967294u, vgrf1:UD\n",
   "mov(1) vgrf4+0.0<0>:D, -2d NoMask group0\nshl(8) vgrf2:D, -vgrf4+0.0<0>:D, vgrf1:D\n"
   "shr(8) vgrf3:UD, vgrf4+0.0<0>:UD, vgrf1:UD\n",
   2},
  {"a NaN has no float negation: two loads", "gen80",
   "mad(8) vgrf2:F, vgrf0:F, nanf, -nanf\n",
   "mov(1) vgrf3+0.0<0>:D, 2143289344d NoMask group0\nmov(1) vgrf3+0.4<0>:D, -4194304d NoMask group0\n"
   "mad(8) vgrf2:F, vgrf0:F, vgrf3+0.0<0>:F, vgrf3+0.4<0>:F\n",
   1},
  {"sibling uses load at the end of their common dominator, before its if", "gen80",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\n(+f0.0) if(8)\nmad(8) vgrf2:F, vgrf0:F, vgrf0:F, 3f\n"
   "else(8)\nmad(8) vgrf3:F, vgrf1:F, vgrf1:F, 3f\nendif(8)\n",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\nmov(1) vgrf4+0.0<0>:D, 1077936128d NoMask group0\n"
   "(+f0.0) if(8)\nmad(8) vgrf2:F, vgrf0:F, vgrf0:F, vgrf4+0.0<0>:F\nelse(8)\n"
   "mad(8) vgrf3:F, vgrf1:F, vgrf1:F, vgrf4+0.0<0>:F\nendif(8)\n",
   2},
  {"nothing to promote", "gen80", "add(8) vgrf2:F, vgrf0:F, 3f\nmad(8) vgrf3:F, vgrf0:F, vgrf1:F, vgrf2:F\n",
   nullptr, 2},
};

// A mad's immediates are loaded even for a single use, while a float add keeps its immediate
// unless enough of them make co-issue on generation 7 worthwhile; five do, three do not. A select
// can follow a value already loaded: with 5 in a register, 4294967291 is 2^32 - 5, so the sel
// changes to D and reads -5, and its other source 7u becomes 7d to match.
TEST(CombineConstants, TableOfPrograms) {
  uint64_t seed = 1;
  for (const combine_case &c : combine_cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + c.device);
    pass_fixture f(c.program, c.device);
    const uint32_t vgrfs = f.v()->alloc.count;
    // Progress has to be true exactly for the rows with an expected program; the others are
    // compared with their own input text.
    EXPECT_EQ(f.run(pav_fs_opt_combine_constants), c.expected != nullptr);
    f.expect_program(c.expected ? c.expected : c.program);
    expect_same_results(f, vgrfs, c.inputs, seed++);
  }
}

TEST(CombineConstants, NegationsOfAValue) {
  struct row {
    // The value sits in the low part of the 64 bits, bits is the width it is read at, and interp
    // says whether a float reading, an integer one or either is allowed.
    uint64_t value;
    unsigned bits;
    unsigned interp;
    uint8_t mask;
  };
  const uint8_t F = PAV_COMBINE_FLOAT_NEG, I = PAV_COMBINE_INT_NEG;
  // A negation counts when it gives a usable, different value. At 16 bits 0x8000 negated as an
  // integer is 0x10000 - 0x8000, itself again, but as a float it turns into 0, so F alone remains.
  // At 8 bits there is no float rule, so 0x80 has no negation and 5 just the integer one. A NaN
  // has no float negation, though 0xffc00001 can still be negated as an integer.
  const row rows[] = {
    {0, 32, PAV_COMBINE_INT_ONLY, 0},
    {0x80000000u, 32, PAV_COMBINE_INT_ONLY, 0},
    {0x8000, 16, PAV_COMBINE_EITHER, F},
    {0x8000000000000000ull, 64, PAV_COMBINE_INT_ONLY, 0},
    {0x80, 8, PAV_COMBINE_EITHER, 0},
    {5, 8, PAV_COMBINE_EITHER, I},
    {0x7fc00000u, 32, PAV_COMBINE_FLOAT_ONLY, 0},
    {0xffc00001u, 32, PAV_COMBINE_EITHER, I},
    {0x7f800000u, 32, PAV_COMBINE_FLOAT_ONLY, F}, // infinity is negated
    {0x7c00, 16, PAV_COMBINE_FLOAT_ONLY, F},
    {0x7c01, 16, PAV_COMBINE_FLOAT_ONLY, 0},
    {0x7ff8000000000000ull, 64, PAV_COMBINE_FLOAT_ONLY, 0},
    {0x3ff0000000000000ull, 64, PAV_COMBINE_EITHER, uint8_t(F | I)},
    {0, 32, PAV_COMBINE_FLOAT_ONLY, F}, // -0.0 stands for 0.0
  };
  for (const row &r : rows)
    EXPECT_EQ(pav_combine_negations(r.value, r.bits, r.interp), r.mask)
      << std::hex << r.value << " at " << std::dec << r.bits;

  uint64_t out[3];
  // The entries after the first are the negated values, float before integer: 1.0 is 0x3f800000,
  // with its sign flipped 0xbf800000, and as an integer 2^32 - 0x3f800000 = 0xc0800000. The count
  // is asserted before the entries are read, since those past it may be unset.
  ASSERT_EQ(pav_combine_reachable_values(0x3f800000u, 32, F | I, out), 3u);
  EXPECT_EQ(out[1], 0xbf800000u);
  EXPECT_EQ(out[2], 0xc0800000u);
  // The result is cut to the width: -2 at 16 bits is 0xfffe, with no sign bits above.
  ASSERT_EQ(pav_combine_reachable_values(2, 16, I, out), 2u);
  EXPECT_EQ(out[1], 0xfffeu);
}

// Nine mads with their own constants, and a word between two floats.
TEST(CombineConstants, Generation7PacksDwordsAndOpensARegisterForTheNinth) {
  std::string text;
  // The values 1 to 9 differ and none is the negation of another, so no two mads can share a load.
  for (unsigned k = 1; k <= 9; k++) {
    char line[64];
    snprintf(line, sizeof(line), "mad(8) vgrf%u:F, vgrf0:F, vgrf0:F, %uf\n", k, k);
    text += line;
  }
  pass_fixture f(text.c_str(), "gen70");
  ASSERT_TRUE(f.run(pav_fs_opt_combine_constants));
  const std::vector<pav_scalar_insn *> loads = loads_of(f.v());
  ASSERT_EQ(loads.size(), 9u);
  // Eight dwords fill a 32-byte register at offsets 0 to 28, so the ninth constant begins a new
  // one at offset 0.
  for (unsigned k = 0; k < 8; k++) {
    EXPECT_EQ(loads[k]->dst.hw.nr, loads[0]->dst.hw.nr);
    EXPECT_EQ(loads[k]->dst.offset, 4 * k);
  }
  EXPECT_NE(loads[8]->dst.hw.nr, loads[0]->dst.hw.nr);
  EXPECT_EQ(loads[8]->dst.offset, 0);
  EXPECT_EQ(f.v()->stats.promoted_constants, 9u);
  expect_same_results(f, 10, 1);

  // A word (a shift's first source) after a float sits at 4, the next float at 8.
  pass_fixture g("mad(8) vgrf2:F, vgrf0:F, vgrf0:F, 1f\nshl(8) vgrf3:W, 3d, vgrf1:W\n"
                 "mad(8) vgrf4:F, vgrf0:F, vgrf0:F, 2f\n",
                 "gen70");
  // The text gives 3 as a dword, and the source is replaced by a word immediate before the pass
  // sees it. The pointer is used again after the run, where it must show the rewritten source, as
  // the pass edits the instruction in place.
  pav_scalar_insn *shl = insns_of(g.v())[1];
  shl->src[0] = reg_of(pav_imm_w(3));
  ASSERT_TRUE(g.run(pav_fs_opt_combine_constants));
  const std::vector<pav_scalar_insn *> three = loads_of(g.v());
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0]->dst.offset, 0);
  EXPECT_EQ(three[1]->dst.offset, 4);
  EXPECT_EQ(three[1]->dst.hw.type, unsigned(PAV_TYPE_W));
  // A word immediate carries its value in both halves of the dword, so 3 appears as 0x00030003.
  EXPECT_EQ(three[1]->src[0].hw.ud, 0x00030003u);
  // The word uses bytes 4 and 5; the next float skips 6 and 7 to stay dword-aligned.
  EXPECT_EQ(three[2]->dst.offset, 8);
  EXPECT_EQ(shl->src[0].offset, 4);
}

// The half float 1.0 is 0x3c00, and its load writes two channels, so the immediate 0x3c003c00
// fills the whole dword. Each of the three constants therefore takes 4 bytes whatever its type,
// which puts them at 0, 4 and 8 of one register.
TEST(CombineConstants, Generation8HalfFloatsTakeADwordLoadedTwoWide) {
  pass_fixture f("mad(8) vgrf2:HF, vgrf0:HF, vgrf0:HF, 1hf\nmad(8) vgrf3:F, vgrf1:F, vgrf1:F, 2f\n"
                 "mad(8) vgrf4:HF, vgrf0:HF, vgrf0:HF, 3hf\n",
                 "gen80");
  ASSERT_TRUE(f.run(pav_fs_opt_combine_constants));
  const std::vector<pav_scalar_insn *> loads = loads_of(f.v());
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0]->exec_size, 2);
  EXPECT_EQ(loads[0]->dst.offset, 0);
  EXPECT_EQ(loads[0]->src[0].hw.ud, 0x3c003c00u);
  EXPECT_EQ(loads[1]->exec_size, 1);
  EXPECT_EQ(loads[1]->dst.offset, 4);
  EXPECT_EQ(loads[2]->exec_size, 2);
  EXPECT_EQ(loads[2]->dst.offset, 8);
  for (const pav_scalar_insn *l : loads)
    EXPECT_EQ(l->dst.hw.nr, loads[0]->dst.hw.nr);
  expect_same_results(f, 5, 2);
}

// Dominator sets over the edges data flows along (the logical ones), computed as the textbook
// fixed point: Dom(entry) = {entry}, Dom(b) = {b} and the intersection over b's parents. A load
// at the top of a loop's body serves the code after the loop through the loop's exits; the
// do-block's physical edge past the loop carries no channel.
std::vector<std::set<int>> logical_dominators(const pav_cfg *cfg) {
  // Blocks are reached both by index and by num, so this needs blocks[b]->num to equal b, with the
  // entry as block 0.
  const int n = cfg->num_blocks;
  std::set<int> all;
  for (int b = 0; b < n; b++)
    all.insert(b);
  // Starting from full sets gives the largest solution: the rounds can just remove members, so the
  // loop ends, whereas small starting sets would lose dominators around a loop's back edge.
  std::vector<std::set<int>> dom(size_t(n), all);
  dom[0] = {0};
  for (bool changed = true; changed;) {
    changed = false;
    for (int b = 1; b < n; b++) {
      // The full set is the neutral start of an intersection; the first logical parent reduces it
      // to that parent's own set.
      std::set<int> meet = all;
      bool any = false;
      for (pav_bblock_link *l = pav_bblock_first_link(&cfg->blocks[b]->parents); l; l = pav_bblock_next_link(l)) {
        if (l->kind != PAV_LINK_LOGICAL)
          continue;
        any = true;
        std::set<int> both;
        for (int d : dom[size_t(l->block->num)])
          if (meet.count(d))
            both.insert(d);
        meet = both;
      }
      // With no logical parent the intersection would stay full and the block would seem dominated
      // by everything. Clearing it leaves the block dominated by itself alone.
      if (!any)
        meet.clear();
      meet.insert(b);
      if (meet != dom[size_t(b)]) {
        dom[size_t(b)] = meet;
        changed = true;
      }
    }
  }
  return dom;
}

// Every user's block lies under the load's block, and the load comes before every user in its
// block.
void expect_loads_dominate_their_users(pav_fs_visitor *v) {
  const pav_cfg *cfg = v->cfg;
  const std::vector<std::set<int>> dom = logical_dominators(cfg);
  auto dominates = [&](int a, int b) { return dom[size_t(b)].count(a) != 0; };
  struct place {
    int block;
    int index;
  };
  // The program is flattened with block and index so that each load can be checked against every
  // source that reads it. The index restarts at 0 in each block and so has meaning just between
  // instructions of the same block.
  std::vector<std::pair<pav_scalar_insn *, place>> where;
  for (int b = 0; b < cfg->num_blocks; b++) {
    int k = 0;
    for (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l))
      where.push_back({static_cast<pav_scalar_insn *>(l), {b, k++}});
  }
  for (const auto &[load, at] : where) {
    if (!(load->opcode == PAV_OPCODE_MOV && load->no_mask && load->dst.stride == 0 &&
          load->dst.hw.file == PAV_VGRF))
      continue;
    for (const auto &[user, there] : where)
      for (unsigned i = 0; i < user->sources; i++) {
        const pav_scalar_reg &s = user->src[i];
        // Several constants can share a register at different offsets, so the number alone would
        // tie a reader to its neighbours' loads; the offset has to match as well.
        if (s.hw.file != PAV_VGRF || s.hw.nr != load->dst.hw.nr || s.offset != load->dst.offset)
          continue;
        EXPECT_TRUE(dominates(at.block, there.block))
          << "block " << at.block << " does not dominate block " << there.block;
        // A block dominates itself, so dominance says nothing here and the order of the
        // instructions decides.
        if (at.block == there.block) {
          EXPECT_LT(at.index, there.index);
        }
      }
  }
}

TEST(CombineConstants, LoadsDominateTheirUsers) {
  // The first program has 5f in the else branch and -5f after the endif, and the third has 7f and
  // -7f in opposite branches, so a load shared through negation must sit above the if. In the
  // second, 3f is needed inside the loop and after it.
  const char *const programs[] = {
    // Siblings under an if, and a use after it.
    "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\n(+f0.0) if(8)\nmad(8) vgrf2:F, vgrf0:F, vgrf0:F, 3f\n"
    "else(8)\nmad(8) vgrf3:F, vgrf1:F, vgrf1:F, 5f\nendif(8)\nmad(8) vgrf4:F, vgrf1:F, vgrf1:F, -5f\n",
    // A use inside a loop and one after it.
    "mov(8) vgrf5:UD, 0u\ndo(8)\nadd(8) vgrf5:UD, vgrf5:UD, 1u\nmad(8) vgrf2:F, vgrf0:F, vgrf0:F, 3f\n"
    "cmp.ge.f0.0(8) null:UD, vgrf5:UD, 3u\n(+f0.0) break(8)\nwhile(8)\n"
    "mad(8) vgrf3:F, vgrf1:F, vgrf1:F, 3f\n",
    // Nested ifs with uses at different depths.
    "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\n(+f0.0) if(8)\ncmp.g.f0.1(8) null:F, vgrf0:F, vgrf1:F\n"
    "(+f0.1) if(8)\nmad(8) vgrf2:F, vgrf0:F, vgrf0:F, 7f\nendif(8)\nelse(8)\n"
    "mad(8) vgrf3:F, vgrf1:F, vgrf1:F, -7f\nendif(8)\n",
  };
  uint64_t seed = 1;
  for (const char *p : programs) {
    SCOPED_TRACE(p);
    pass_fixture f(p);
    const uint32_t vgrfs = f.v()->alloc.count;
    // Without progress there would be no loads, and the dominance check would pass with nothing to
    // look at.
    ASSERT_TRUE(f.run(pav_fs_opt_combine_constants));
    expect_loads_dominate_their_users(f.v());
    expect_same_results(f, vgrfs, 2, seed++);
  }
}

// The constant is read in the inner loop and again after both loops. The load goes between the two
// do instructions, where it dominates both readers and is not repeated with the inner loop; it
// does run again on each round of the outer loop, writing the same value.
TEST(CombineConstants, NestedLoopsLoadAtTheEndOfTheOuterBlockAndRebuildTheGraph) {
  const char *program =
    "mov(8) vgrf5:UD, 0u\ndo(8)\ndo(8)\nadd(8) vgrf5:UD, vgrf5:UD, 1u\n"
    "mad(8) vgrf2:F, vgrf0:F, vgrf0:F, 3f\ncmp.ge.f0.0(8) null:UD, vgrf5:UD, 2u\n(+f0.0) break(8)\n"
    "while(8)\ncmp.ge.f0.0(8) null:UD, vgrf5:UD, 4u\n(+f0.0) break(8)\nwhile(8)\n"
    "mad(8) vgrf3:F, vgrf1:F, vgrf1:F, 3f\n";
  pass_fixture f(program);
  const uint32_t vgrfs = f.v()->alloc.count;
  // Both analyses are computed up front so that cached objects exist; a null object after the pass
  // then proves that it was dropped and not just never built.
  pav_fs_liveness(f.v());
  pav_backend_shader_idom(f.v());
  EXPECT_TRUE(pav_fs_opt_combine_constants(f.v()));
  EXPECT_EQ(cfg_check(f.v()->cfg), "");
  EXPECT_EQ(f.v()->liveness_analysis.object, nullptr);
  EXPECT_EQ(f.v()->idom_analysis.object, nullptr); // mask 0x1f: the blocks changed
  f.expect_program(
    "mov(8) vgrf5:UD, 0u\ndo(8)\nmov(1) vgrf6+0.0<0>:D, 1077936128d NoMask group0\ndo(8)\n"
    "add(8) vgrf5:UD, vgrf5:UD, 1u\nmad(8) vgrf2:F, vgrf0:F, vgrf0:F, vgrf6+0.0<0>:F\n"
    "cmp.ge.f0.0(8) null:UD, vgrf5:UD, 2u\n(+f0.0) break(8)\nwhile(8)\n"
    "cmp.ge.f0.0(8) null:UD, vgrf5:UD, 4u\n(+f0.0) break(8)\nwhile(8)\n"
    "mad(8) vgrf3:F, vgrf1:F, vgrf1:F, vgrf6+0.0<0>:F\n");
  // The load now starts the outer loop's body, which holds the inner do no more.
  const pav_ir_insn *load = pav_bblock_first_insn(f.v()->cfg->blocks[2]);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->opcode, unsigned(PAV_OPCODE_MOV));
  EXPECT_EQ(pav_bblock_first_insn(f.v()->cfg->blocks[3])->opcode, unsigned(PAV_OPCODE_DO));
  // The dominator sets are computed afresh from the rebuilt graph, so this also tests its edges.
  expect_loads_dominate_their_users(f.v());
  expect_same_results(f, vgrfs, 2);
}

// A load placed in an existing block adds an instruction but leaves the edges alone. Liveness must
// be dropped, while the dominator tree has to remain the very same object, which is why the
// pointers are compared.
TEST(CombineConstants, WithoutARebuildTheDominatorTreeStays) {
  pass_fixture f("mad(8) vgrf2:F, vgrf0:F, vgrf0:F, 3f\n");
  pav_fs_liveness(f.v());
  const pav_idom_tree *idom = pav_backend_shader_idom(f.v());
  EXPECT_TRUE(pav_fs_opt_combine_constants(f.v()));
  EXPECT_EQ(f.v()->liveness_analysis.object, nullptr);
  EXPECT_EQ(f.v()->idom_analysis.object, idom);
}

// An 8-byte constant is loaded whole: one 64-bit move where the generation has 64-bit
// immediates, its two dwords before.
TEST(CombineConstants, SixtyFourBitConstantsKeepTheirHighHalf) {
  for (const char *device : {"gen70", "gen75", "gen80"}) {
    SCOPED_TRACE(device);
    // Eight doubles take 64 bytes, so both registers are declared with a size of two.
    pass_fixture f(".vgrf 0 2\n.vgrf 1 2\nmad(8) vgrf1:DF, vgrf0:DF, vgrf0:DF, 1.1df\n", device);
    ASSERT_TRUE(f.run(pav_fs_opt_combine_constants));
    const std::vector<pav_scalar_insn *> loads = loads_of(f.v());
    // 1.1 as a double is 0x3ff199999999999a. Split for the older devices, the low dword 0x9999999a
    // comes first and the high dword 0x3ff19999 lands 4 bytes further on, so that a 64-bit read at
    // the first offset sees the whole value.
    if (f.v()->devinfo->ver >= 8) {
      ASSERT_EQ(loads.size(), 1u);
      EXPECT_EQ(pav_reg_type_byte_size(loads[0]->dst.hw.type), 8);
      EXPECT_EQ(pav_hw_reg_imm64(loads[0]->src[0].hw), 0x3ff199999999999aull);
    } else {
      ASSERT_EQ(loads.size(), 2u);
      EXPECT_EQ(loads[0]->src[0].hw.ud, 0x9999999au);
      EXPECT_EQ(loads[1]->src[0].hw.ud, 0x3ff19999u);
      EXPECT_EQ(loads[1]->dst.offset, loads[0]->dst.offset + 4);
    }
    expect_same_results(f, 2, 1);
    // 2 + 1.1 x 1.1 in every channel of inputs holding 2.0.
    scalar_interp_config config = f.after.config();
    config.vgrf_init[0] = bytes_of(std::vector<double>(8, 2.0));
    const scalar_interp_result r = f.after.run(config);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 8; ch++) {
      // The element comes back as raw bits; memcpy reinterprets them as a double, where a cast
      // would convert the integer's value.
      const uint64_t bits = scalar_interp_vgrf_element(r.state, 1, 8, ch);
      double d;
      memcpy(&d, &bits, 8);
      // A mad adds source 0 to the product of the other two, here 2.0 + 2.0 * 1.1 = 4.2. With the
      // low dword alone the constant would be a tiny number and the sum would stay at 2.0.
      EXPECT_DOUBLE_EQ(d, 2.0 + 1.1 * 2.0) << "channel " << ch;
    }
  }
}

} // namespace
