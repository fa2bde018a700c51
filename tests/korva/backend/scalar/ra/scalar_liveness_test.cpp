// The live variables of the scalar IR: the per-block sets and the ranges on small programs whose
// answers are worked out by hand, and agreement with a naive analysis (written apart, one
// variable at a time, by walking the paths of the graph) on random programs; a build into a
// record used before is a fresh build.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// A program assembled into a visitor with its graph built and its live variables computed.
struct live_fixture {
  interp_fixture f;
  const pav_scalar_liveness *l = nullptr;

  explicit live_fixture(const char *text) {
    f.assemble(text);
    pav_backend_shader_ensure_cfg(f.v);
    l = pav_fs_liveness(f.v);
  }
  int var(uint32_t vgrf, unsigned reg = 0) const { return l->var_base[vgrf] + int(reg); }
  static bool in(const uint32_t *set, int v) { return (set[v / 32] >> (v % 32)) & 1; }
  const pav_scalar_liveness_block &block(int b) const { return l->blocks[b]; }
  bool reaches(int b, int v, bool at_end) const {
    return pav_scalar_liveness_write_reaches(l, b, v, at_end);
  }
  std::pair<int, int> range(int v) const { return {l->var_first_ip[v], l->var_last_ip[v]}; }
};

const std::pair<int, int> EMPTY = {PAV_LIVENESS_NO_IP, -1};

TEST(ScalarLiveness, SetsAndRangesOfHandWorkedPrograms) {
  // 0 mov v0; 1 mov v1 <- v0; 2 add v2 <- v1, v1: nothing crosses a block.
  {
    live_fixture t("mov(8) vgrf0:UD, 1u\nmov(8) vgrf1:UD, vgrf0:UD\nadd(8) vgrf2:UD, vgrf1:UD, vgrf1:UD\n");
    EXPECT_EQ(t.f.v->cfg->num_blocks, 1);
    EXPECT_EQ(t.range(t.var(0)), std::make_pair(0, 1));
    EXPECT_EQ(t.range(t.var(1)), std::make_pair(1, 2));
    EXPECT_EQ(t.range(t.var(2)), std::make_pair(2, 2));
    for (uint32_t r = 0; r < 3; r++) {
      EXPECT_TRUE(t.in(t.block(0).def, t.var(r)));
      EXPECT_FALSE(t.in(t.block(0).use, t.var(r)));
      EXPECT_FALSE(t.in(t.block(0).live_in, t.var(r)));
      EXPECT_FALSE(t.in(t.block(0).live_out, t.var(r)));
      EXPECT_TRUE(t.reaches(0, t.var(r), true));
    }
  }
  // A read of a register nothing writes: in use, never live in; its range is its own read.
  {
    live_fixture t("mov(8) vgrf0:UD, 1u\nadd(8) vgrf1:UD, vgrf2:UD, vgrf0:UD\n");
    EXPECT_TRUE(t.in(t.block(0).use, t.var(2)));
    EXPECT_FALSE(t.in(t.block(0).live_in, t.var(2)));
    EXPECT_FALSE(t.reaches(0, t.var(2), false));
    EXPECT_EQ(t.range(t.var(2)), std::make_pair(1, 1));
    EXPECT_EQ(t.l->vgrf_first_ip[2], 1);
    EXPECT_EQ(t.l->vgrf_last_ip[2], 1);
  }
  // Read first, then written whole: use, not def.
  {
    live_fixture t("add(8) vgrf0:UD, vgrf0:UD, 1u\n");
    EXPECT_TRUE(t.in(t.block(0).use, t.var(0)));
    EXPECT_FALSE(t.in(t.block(0).def, t.var(0)));
    EXPECT_TRUE(t.reaches(0, t.var(0), true));
  }
  // A register never touched keeps an empty range.
  {
    live_fixture t(".vgrf 1 1\nmov(8) vgrf0:UD, 1u\n");
    EXPECT_EQ(t.range(t.var(1)), EMPTY);
    EXPECT_EQ(t.l->vgrf_first_ip[1], PAV_LIVENESS_NO_IP);
    EXPECT_EQ(t.l->vgrf_last_ip[1], -1);
  }
}

// Writes that do not cover the variable leave the earlier value live through them; each form
// of partial write is one row.
TEST(ScalarLiveness, PartialWritesDoNotScreen) {
  const char *const partial_writes[] = {
    "(+f0.0) mov(8) vgrf0:UD, 2u",     // predicated
    "mov(8) vgrf0+0.4<2>:UD, 2u",      // a sub-register offset and a stride
    "mov(4) vgrf0:UD, 2u",             // fewer than 32 bytes
    "mov(8) vgrf0<2>:UW, 2u",          // not contiguous
  };
  for (const char *w : partial_writes) {
    SCOPED_TRACE(w);
    // B0: v0 = 1; if.  B1: partial write of v0.  B2: endif; read v0.
    const std::string text = std::string("mov(8) vgrf0:UD, 1u\n(+f0.1) if(8)\n") + w +
                             "\nendif(8)\nadd(8) vgrf1:UD, vgrf0:UD, 1u\n";
    live_fixture t(text.c_str());
    ASSERT_EQ(t.f.v->cfg->num_blocks, 3);
    const int v0 = t.var(0);
    EXPECT_FALSE(t.in(t.block(1).def, v0));
    EXPECT_TRUE(t.reaches(1, v0, true));
    EXPECT_TRUE(t.in(t.block(1).live_in, v0));
    EXPECT_TRUE(t.in(t.block(1).live_out, v0));
    EXPECT_EQ(t.range(v0), std::make_pair(0, 4));
  }
  // The same with a complete write: the value from block 0 is dead in block 1.
  live_fixture t("mov(8) vgrf0:UD, 1u\n(+f0.1) if(8)\nmov(8) vgrf0:UD, 2u\nendif(8)\n"
                 "add(8) vgrf1:UD, vgrf0:UD, 1u\n");
  EXPECT_TRUE(t.in(t.block(1).def, t.var(0)));
  EXPECT_FALSE(t.in(t.block(1).live_in, t.var(0)));
  EXPECT_TRUE(t.in(t.block(1).live_out, t.var(0)));
}

// Flag writes of predicated or 4-wide instructions leave the earlier flag value live; each row
// is one flag writer before a predicated read of f0.0 (bytes 0 and 1 of the flag mask).
TEST(ScalarLiveness, FlagWritesThatDoNotScreen) {
  struct row {
    const char *writer;
    bool screens;
  } rows[] = {
    {"cmp.l.f0.0(8) null:UD, vgrf0:UD, 1u", true},
    {"(+f0.1) cmp.l.f0.0(8) null:UD, vgrf0:UD, 1u", false},
    {"cmp.l.f0.0(4) null:UD, vgrf0:UD, 1u", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.writer);
    const std::string text = std::string("mov(8) vgrf0:UD, 1u\n") + r.writer +
                             "\n(+f0.0) mov(8) vgrf1:UD, 2u\n";
    live_fixture t(text.c_str());
    const pav_scalar_liveness_block &b = t.block(0);
    EXPECT_EQ((b.flag_def & 1) != 0, r.screens);
    EXPECT_EQ((b.flag_use & 1) != 0, !r.screens);
    EXPECT_EQ((b.flag_live_in & 1) != 0, !r.screens);
  }
  // A flag read across blocks: live out of the writer's block, live in at the reader's.
  live_fixture t("cmp.l.f0.0(8) null:UD, vgrf0:UD, 1u\n(+f0.1) if(8)\n(+f0.0) mov(8) vgrf1:UD, 2u\n"
                 "endif(8)\n");
  EXPECT_EQ(t.block(0).flag_def & 3, 1u); // eight channels: one flag byte
  EXPECT_EQ(t.block(0).flag_live_out & 1, 1u);
  EXPECT_EQ(t.block(1).flag_live_in & 1, 1u);
  EXPECT_EQ(t.block(1).flag_use & 1, 1u);
}

TEST(ScalarLiveness, VariablesInterfereOnlyWhenRangesOverlapPastOneInstruction) {
  // Ranges [3, 7], [7, 9] and [3, 8] set by hand on a built analysis of ten variables.
  live_fixture t(".vgrf 2 1\nmov(8) vgrf0:UD, 1u\n");
  auto *l = const_cast<pav_scalar_liveness *>(t.l);
  ASSERT_GE(l->var_count, 3);
  const int ranges[3][2] = {{3, 7}, {7, 9}, {3, 8}};
  for (int v = 0; v < 3; v++) {
    l->var_first_ip[v] = ranges[v][0];
    l->var_last_ip[v] = ranges[v][1];
  }
  EXPECT_FALSE(pav_scalar_liveness_vars_interfere(l, 0, 1));
  EXPECT_FALSE(pav_scalar_liveness_vars_interfere(l, 1, 0));
  EXPECT_TRUE(pav_scalar_liveness_vars_interfere(l, 2, 1));
  EXPECT_TRUE(pav_scalar_liveness_vars_interfere(l, 1, 2));
  EXPECT_TRUE(pav_scalar_liveness_vars_interfere(l, 0, 2));
}

TEST(ScalarLiveness, ValuesLiveAroundALoopCoverTheWholeLoop) {
  const char *text = R"(
mov(8) vgrf0:UD, 0u
mov(8) vgrf1:UD, 5u
do(8)
add(8) vgrf0:UD, vgrf0:UD, 1u
cmp.ge.f0.0(8) null:UD, vgrf0:UD, vgrf1:UD
(+f0.0) break(8)
mov(8) vgrf2:UD, vgrf0:UD
while(8)
add(8) vgrf3:UD, vgrf0:UD, 1u
)";
  live_fixture t(text);
  // vgrf1 is read at 4 only, but live around the back edge: [1, 7] (the while is 7).
  EXPECT_EQ(t.range(t.var(1)), std::make_pair(1, 7));
  EXPECT_EQ(t.range(t.var(0)), std::make_pair(0, 8));
  // vgrf2 is written and never read: its range is its write.
  EXPECT_EQ(t.range(t.var(2)), std::make_pair(6, 6));
}

TEST(ScalarLiveness, MultiRegisterVariablesAndZeroRegisters) {
  // A write of the second register of a two-register value touches only its variable.
  live_fixture t(".vgrf 0 2\nmov(8) vgrf0+1.0:UD, 1u\nadd(8) vgrf1:UD, vgrf0+1.0:UD, 1u\n");
  EXPECT_EQ(t.l->var_count, 3);
  EXPECT_EQ(t.l->var_base[1], 2);
  EXPECT_EQ(t.l->var_vgrf[1], 0);
  EXPECT_EQ(t.range(t.var(0, 0)), EMPTY);
  EXPECT_EQ(t.range(t.var(0, 1)), std::make_pair(0, 1));
  EXPECT_EQ(t.l->vgrf_first_ip[0], 0);

  // No virtual registers: no words per set, and the sweeps end at once.
  live_fixture none("(+f0.1) if(8)\ncmp.l.f0.0(8) null:F, g2<8;8,1>:F, 1f\nendif(8)\n");
  EXPECT_EQ(none.l->var_count, 0);
  EXPECT_EQ(none.l->words_per_set, 0);
  EXPECT_EQ(none.l->vgrf_count, 0);
  EXPECT_EQ(none.f.v->cfg->num_blocks, 3);
  EXPECT_EQ(none.block(1).flag_def & 1, 1u);
}

// ---- The naive analysis --------------------------------------------------------------------

// What one instruction does to one variable (or flag byte): read, written, and whether the
// write covers it.
struct access {
  bool read = false, written = false, complete = false;
};

struct naive {
  const pav_fs_visitor *v;
  const pav_cfg *cfg;
  int vars = 0;
  std::vector<int> base;
  // Per block, per instruction, per variable.
  std::vector<std::vector<std::vector<access>>> acc, flags;

  explicit naive(pav_fs_visitor *vis) : v(vis), cfg(vis->cfg) {
    for (uint32_t r = 0; r < v->alloc.count; r++) {
      base.push_back(vars);
      vars += int(v->alloc.sizes[r]);
    }
    acc.resize(cfg->num_blocks);
    flags.resize(cfg->num_blocks);
    child_lists.resize(cfg->num_blocks);
    for (int b = 0; b < cfg->num_blocks; b++)
      for (auto [to, kind] : link_ends(&cfg->blocks[b]->children))
        child_lists[b].push_back(to);
    for (int b = 0; b < cfg->num_blocks; b++)
      for (pav_ir_insn *i : block_insns(cfg->blocks[b])) {
        const auto *insn = static_cast<const pav_scalar_insn *>(i);
        std::vector<access> a(vars), fl(32);
        auto mark = [&](const pav_scalar_reg &r, unsigned regs, bool write, bool complete) {
          if (r.hw.file != PAV_VGRF)
            return;
          for (unsigned k = 0; k < regs && r.offset / 32 + k < v->alloc.sizes[r.hw.nr]; k++) {
            access &x = a[base[r.hw.nr] + r.offset / 32 + k];
            (write ? x.written : x.read) = true;
            x.complete |= write && complete;
          }
        };
        for (unsigned s = 0; s < insn->sources; s++)
          mark(insn->src[s], pav_scalar_insn_src_regs_read(insn, s), false, false);
        mark(insn->dst, pav_scalar_insn_dst_regs_written(insn), true,
             !pav_scalar_insn_writes_partially(insn));
        const uint32_t fr = pav_scalar_insn_flags_read_mask(insn, v->devinfo);
        const uint32_t fw = pav_scalar_insn_flags_written_mask(insn, v->devinfo);
        for (int k = 0; k < 32; k++) {
          fl[k].read = (fr >> k) & 1;
          fl[k].written = (fw >> k) & 1;
          fl[k].complete = fl[k].written && !insn->predicate && insn->exec_size >= 8;
        }
        acc[b].push_back(a);
        flags[b].push_back(fl);
      }
  }

  std::vector<std::vector<int>> child_lists;
  const std::vector<int> &children(int b) const { return child_lists[b]; }

  // The first event of block b for x: 1 a read, 2 a complete write, 0 neither.
  static int first_event(const std::vector<std::vector<access>> &block, int x) {
    for (const auto &insn : block) {
      if (insn[x].read)
        return 1;
      if (insn[x].complete)
        return 2;
    }
    return 0;
  }
  static bool any_write(const std::vector<std::vector<access>> &block, int x) {
    for (const auto &insn : block)
      if (insn[x].written)
        return true;
    return false;
  }

  // Whether some path from b's entry reads x before a complete write of it.
  bool path_live(const std::vector<std::vector<std::vector<access>>> &a, int b, int x) const {
    std::vector<bool> seen(cfg->num_blocks, false);
    seen[b] = true;
    std::vector<int> work{b};
    while (!work.empty()) {
      const int n = work.back();
      work.pop_back();
      const int e = first_event(a[n], x);
      if (e == 1)
        return true;
      if (e == 2)
        continue;
      for (int c : child_lists[n])
        if (!seen[c]) {
          seen[c] = true;
          work.push_back(c);
        }
    }
    return false;
  }

  // Per block, whether a write of variable x in some block reaches its entry along at least one
  // edge: every block reached from the children of a writing block.
  std::vector<bool> reached(int x) const {
    std::vector<bool> out(cfg->num_blocks, false);
    std::vector<int> work;
    for (int w = 0; w < cfg->num_blocks; w++)
      if (any_write(acc[w], x))
        for (int c : children(w))
          work.push_back(c);
    while (!work.empty()) {
      const int n = work.back();
      work.pop_back();
      if (out[n])
        continue;
      out[n] = true;
      for (int c : children(n))
        work.push_back(c);
    }
    return out;
  }
};

std::string set_diff(const char *what, int block, int var, bool naive_says) {
  return std::string(what) + " of B" + std::to_string(block) + ", variable " +
         std::to_string(var) + ": the naive analysis says " + (naive_says ? "yes" : "no");
}

// The passes build the analysis again into the record of the build before: programs growing and
// shrinking in turn, each built into one record that holds the last one's sets, must get the
// analysis a build into a new record gets.
TEST(ScalarLiveness, ABuildIntoAUsedRecordIsAFreshBuild) {
  pav_scalar_liveness reused{};
  for (uint64_t seed = 1; seed <= 24; seed++) {
    random_program_options o;
    o.executable = seed % 2 == 0;
    o.statements = seed % 3 == 0 ? 6 : 20 + unsigned(seed * 7 % 40);
    const std::string text = random_program(seed, o).text();
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    interp_fixture f;
    f.assemble(text.c_str());
    pav_backend_shader_ensure_cfg(f.v);
    if (seed == 1)
      pav_scalar_liveness_init(&reused, f.v);
    else
      pav_scalar_liveness_rebuild(&reused, f.v);
    expect_same_liveness_as_a_fresh_build(&reused, f.v);
  }
  pav_scalar_liveness_destroy(&reused);
}

// A build keeps the rows of the blocks each block leads to while the graph keeps its shape: built
// again into its record over the same graph, then after an edge from the last block back to the
// first (as many blocks, new paths), a build must still be a fresh build.
TEST(ScalarLiveness, ABuildAfterAnEdgeChangeFindsTheNewPaths) {
  for (uint64_t seed = 3; seed <= 9; seed += 3) {
    random_program_options o;
    o.statements = 24;
    const std::string text = random_program(seed, o).text();
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    interp_fixture f;
    f.assemble(text.c_str());
    pav_backend_shader_ensure_cfg(f.v);
    pav_scalar_liveness reused;
    pav_scalar_liveness_init(&reused, f.v);
    for (int change = 0; change < 2; change++) {
      if (change)
        pav_bblock_add_successor(f.v->cfg->blocks[f.v->cfg->num_blocks - 1], f.v->cfg->blocks[0],
                                 PAV_LINK_LOGICAL);
      pav_scalar_liveness_rebuild(&reused, f.v);
      expect_same_liveness_as_a_fresh_build(&reused, f.v);
    }
    pav_scalar_liveness_destroy(&reused);
  }
}

TEST(ScalarLiveness, AgreesWithANaiveAnalysisOnRandomPrograms) {
  for (uint64_t seed = 1; seed <= 60; seed++) {
    random_program_options o;
    o.executable = seed % 2 == 0; // odd seeds read undefined registers too
    o.statements = 30 + unsigned(seed % 20);
    random_program gen(seed, o);
    const std::string text = gen.text();
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    live_fixture t(text.c_str());
    const naive n(t.f.v);
    const pav_cfg *cfg = t.f.v->cfg;
    ASSERT_EQ(t.l->var_count, n.vars);
    std::vector<int> first(n.vars, PAV_LIVENESS_NO_IP), last(n.vars, -1);
    auto note = [&](int x, int ip) {
      first[x] = std::min(first[x], ip);
      last[x] = std::max(last[x], ip);
    };
    std::vector<std::vector<bool>> reached(n.vars), path_live(n.vars);
    for (int x = 0; x < n.vars; x++) {
      reached[x] = n.reached(x);
      for (int b = 0; b < cfg->num_blocks; b++)
        path_live[x].push_back(n.path_live(n.acc, b, x));
    }
    std::vector<std::vector<bool>> flag_live(32);
    for (int k = 0; k < 32; k++)
      for (int b = 0; b < cfg->num_blocks; b++)
        flag_live[k].push_back(n.path_live(n.flags, b, k));
    for (int b = 0; b < cfg->num_blocks; b++) {
      const pav_scalar_liveness_block &lb = t.block(b);
      for (int x = 0; x < n.vars; x++) {
        const int e = naive::first_event(n.acc[b], x);
        const bool def_in = reached[x][b];
        const bool def_out = def_in || naive::any_write(n.acc[b], x);
        const bool live_in = def_in && path_live[x][b];
        bool live_out = false;
        for (int c : n.children(b))
          live_out |= reached[x][c] && path_live[x][c];
        live_out &= def_out;
        ASSERT_EQ(live_fixture::in(lb.use, x), e == 1) << set_diff("use", b, x, e == 1);
        ASSERT_EQ(live_fixture::in(lb.def, x), e == 2) << set_diff("def", b, x, e == 2);
        ASSERT_EQ(t.reaches(b, x, false), def_in) << set_diff("def_in", b, x, def_in);
        ASSERT_EQ(t.reaches(b, x, true), def_out) << set_diff("def_out", b, x, def_out);
        ASSERT_EQ(live_fixture::in(lb.live_in, x), live_in) << set_diff("live_in", b, x, live_in);
        ASSERT_EQ(live_fixture::in(lb.live_out, x), live_out)
            << set_diff("live_out", b, x, live_out);
        int ip = cfg->blocks[b]->start_ip;
        for (const auto &insn : n.acc[b]) {
          if (insn[x].read || insn[x].written)
            note(x, ip);
          ip++;
        }
        if (live_in)
          note(x, cfg->blocks[b]->start_ip);
        if (live_out)
          note(x, cfg->blocks[b]->end_ip);
      }
      for (int k = 0; k < 32; k++) {
        const int e = naive::first_event(n.flags[b], k);
        const bool in = flag_live[k][b];
        bool out = false;
        for (int c : n.children(b))
          out |= flag_live[k][c];
        ASSERT_EQ((lb.flag_use >> k) & 1, uint32_t(e == 1)) << "flag_use B" << b << " byte " << k;
        ASSERT_EQ((lb.flag_def >> k) & 1, uint32_t(e == 2)) << "flag_def B" << b << " byte " << k;
        ASSERT_EQ((lb.flag_live_in >> k) & 1, uint32_t(in)) << "flag_live_in B" << b << " byte " << k;
        ASSERT_EQ((lb.flag_live_out >> k) & 1, uint32_t(out))
            << "flag_live_out B" << b << " byte " << k;
      }
    }
    for (int x = 0; x < n.vars; x++) {
      ASSERT_EQ(t.range(x), std::make_pair(first[x], last[x])) << "variable " << x;
    }
    for (uint32_t r = 0; r < t.f.v->alloc.count; r++) {
      int lo = PAV_LIVENESS_NO_IP, hi = -1;
      for (unsigned k = 0; k < t.f.v->alloc.sizes[r]; k++) {
        lo = std::min(lo, first[n.base[r] + int(k)]);
        hi = std::max(hi, last[n.base[r] + int(k)]);
      }
      EXPECT_EQ(t.l->vgrf_first_ip[r], lo) << "vgrf" << r;
      EXPECT_EQ(t.l->vgrf_last_ip[r], hi) << "vgrf" << r;
    }
  }
}

} // namespace
