// The bank-conflict query and pass on allocated programs (virtual-register numbers standing for
// hardware registers): the query's banks, the pass's moves against expected programs (fixed
// registers, thread ends and register 127 staying, atoms of several registers, the loop weights
// and their cap), and on random programs a conflict count written apart from the pass that never
// rises, with every operand moved by one register permutation. The SSE2 lane sums are checked
// against a plain scalar loop.
#include <cstring>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/scalar/ra/pav_fs_bank_conflicts.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// The bank of a register as the hardware groups them: even and odd registers alternate below 64
// and again from 64 up.
unsigned bank_of(unsigned r) { return r % 2 + (r >= 64 ? 2 : 0); }

unsigned reg_of(const pav_scalar_reg &r) {
  if (r.hw.file == PAV_VGRF)
    return r.hw.nr + r.offset / 32;
  return (r.hw.nr * 32 + r.offset + r.hw.subnr) / 32;
}

bool in_register(const pav_scalar_reg &r) {
  return r.hw.file == PAV_VGRF || r.hw.file == PAV_GENERAL_REGISTER_FILE;
}

// The conflicts of a program weighted by loop depth (10 per loop) and destination registers,
// counted from the instructions alone.
long weighted_conflicts(pav_fs_visitor *v) {
  long total = 0, scale = 1;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    if (insn->opcode == PAV_OPCODE_DO)
      scale *= 10;
    else if (insn->opcode == PAV_OPCODE_WHILE)
      scale /= 10;
    else if (insn->opcode == PAV_OPCODE_MAD && in_register(insn->src[1]) &&
             in_register(insn->src[2]) && bank_of(reg_of(insn->src[1])) == bank_of(reg_of(insn->src[2])))
      total += scale * long((insn->exec_size * 4 + 31) / 32);
  });
  return total;
}

struct bank_case {
  const char *name;
  const char *device;
  unsigned width;
  const char *program;
  const char *expected; // null: unchanged
};

const bank_case bank_cases[] = {
    {"a conflict moves the later register to the other parity", "gen80", 8,
     "mad(8) vgrf8:F, vgrf20:F, vgrf2:F, vgrf4:F\n",
     "mad(8) vgrf8:F, vgrf20:F, vgrf3:F, vgrf4:F\n"},
    // r2 could go to r3, but r5 scores twice: it leaves its own conflict with r1 as well.
    {"registers 0 and 1 stay; the best swap takes both conflicts away", "gen80", 8,
     "mad(8) vgrf8:F, vgrf20:F, vgrf0:F, vgrf2:F\nmad(8) vgrf9:F, vgrf21:F, vgrf1:F, vgrf5:F\n",
     "mad(8) vgrf8:F, vgrf20:F, vgrf0:F, vgrf5:F\nmad(8) vgrf9:F, vgrf21:F, vgrf1:F, vgrf2:F\n"},
    // Swapping r2 and r3 clears both conflicts; r5's conflict went with r3's move, so r5 must
    // stay where it is rather than be scored by the banks before the swap.
    {"an earlier swap changes the scores of the registers after it", "gen80", 8,
     "mad(8) vgrf8:F, vgrf20:F, vgrf2:F, vgrf4:F\nmad(8) vgrf9:F, vgrf21:F, vgrf3:F, vgrf5:F\n",
     "mad(8) vgrf8:F, vgrf20:F, vgrf3:F, vgrf4:F\nmad(8) vgrf9:F, vgrf21:F, vgrf2:F, vgrf5:F\n"},
    {"r2 and r3 do not conflict", "gen80", 8, "mad(8) vgrf8:F, vgrf20:F, vgrf2:F, vgrf3:F\n",
     nullptr},
    {"r2 and r66 do not conflict", "gen80", 8, "mad(8) vgrf8:F, vgrf20:F, vgrf2:F, vgrf66:F\n",
     nullptr},
    {"fixed registers stay", "gen80", 8, "mad(8) vgrf8:F, vgrf20:F, g2:F, g4:F\n", nullptr},
    {"register 127 stays on generation 8", "gen80", 8,
     "mad(8) vgrf8:F, vgrf20:F, vgrf127:F, g125:F\n", nullptr},
    {"register 127 moves on generation 7", "gen70", 8,
     "mad(8) vgrf8:F, vgrf20:F, vgrf127:F, g125:F\n",
     "mad(8) vgrf8:F, vgrf20:F, vgrf2:F, g125:F\n"},
    {"the end-of-thread payload stays", "gen70", 8,
     "mad(8) vgrf8:F, vgrf20:F, vgrf0:F, vgrf124:F\n"
     "send(8) (mlen: 1) (EOT) null:UD, 0u, 0u, vgrf124:UD\n",
     nullptr},
    {"a four-register atom swaps with another of four registers", "gen80", 32,
     ".vgrf 10 4\n.vgrf 14 4\n.vgrf 20 4\n.vgrf 30 4\n.vgrf 41 4\n"
     "mov(32) vgrf41:F, 1f\nmad(32) vgrf20:F, vgrf30:F, vgrf10:F, vgrf14:F\n",
     ".vgrf 10 4\n.vgrf 14 4\n.vgrf 20 4\n.vgrf 30 4\n.vgrf 41 4\n"
     "mov(32) vgrf10:F, 1f\nmad(32) vgrf20:F, vgrf30:F, vgrf41:F, vgrf14:F\n"},
    {"a four-register atom never swaps with a three-register one", "gen80", 32,
     ".vgrf 10 4\n.vgrf 14 4\n.vgrf 20 4\n.vgrf 30 4\n.vgrf 41 3\n"
     "mov(8) vgrf41:F, 1f\nmad(32) vgrf20:F, vgrf30:F, vgrf10:F, vgrf14:F\n",
     nullptr},
    {"a program without three-source instructions keeps its registers", "gen80", 8,
     "add(8) vgrf8:F, vgrf2:F, vgrf4:F\n", nullptr},
};

TEST(BankConflicts, MovesAgainstExpectedPrograms) {
  for (const bank_case &c : bank_cases) {
    SCOPED_TRACE(c.name);
    interp_fixture f(c.device, c.width);
    f.assemble(c.program);
    EXPECT_TRUE(pav_fs_avoid_bank_conflicts(f.v));
    interp_fixture want(c.device, c.width);
    want.assemble(c.expected ? c.expected : c.program);
    EXPECT_EQ(joined(insn_lines(f.v)), joined(insn_lines(want.v)));
  }
}

TEST(BankConflicts, BanksOfTheSecondAndThirdSources) {
  interp_fixture f("gen80", 8);
  f.assemble("mad(8) vgrf8:F, vgrf20:F, vgrf2:F, vgrf4:F\n"
             "mad(8) vgrf8:F, vgrf20:F, vgrf2:F, vgrf3:F\n"
             "mad(8) vgrf8:F, vgrf20:F, vgrf2:F, vgrf66:F\n"
             "mad(8) vgrf8:F, vgrf20:F, vgrf66:F, vgrf68:F\n"
             "mad(8) vgrf8:F, vgrf2:F, vgrf4:F, 2f\n"
             "mad(8) vgrf8:F, vgrf20:F, g2:F, vgrf4:F\n"
             "mad(8) vgrf8:F, vgrf20:F, g2.4<0;1,0>:F, vgrf4+0.4<0>:F\n"
             "add(8) vgrf8:F, vgrf2:F, vgrf4:F\n");
  const bool expected[] = {true, false, false, true, false, true, true, false};
  unsigned k = 0;
  pav_fs_for_each_insn(f.v, [&](pav_scalar_insn *insn) {
    EXPECT_EQ(pav_insn_has_bank_conflict(&f.v->compiler->isa, insn), expected[k])
        << "instruction " << k;
    k++;
  });
}

TEST(BankConflicts, NothingChangesBeforeGeneration6) {
  // These generations have no three-source instructions: only the result tells.
  for (const char *device : {"gen40", "gen45", "gen50"}) {
    interp_fixture f(device, 8);
    f.assemble("add(8) vgrf8:F, vgrf2:F, vgrf4:F\n");
    EXPECT_FALSE(pav_fs_avoid_bank_conflicts(f.v)) << device;
    EXPECT_EQ(joined(insn_lines(f.v)), "add(8) vgrf8:F, vgrf2:F, vgrf4:F\n") << device;
  }
  interp_fixture g("gen60", 8);
  g.assemble("mad(8) vgrf8:F, vgrf20:F, vgrf2:F, vgrf4:F\n");
  EXPECT_TRUE(pav_fs_avoid_bank_conflicts(g.v));
  EXPECT_EQ(weighted_conflicts(g.v), 0);
}

// Inside two loops each conflict weighs 100 times its destination's registers. 200 of them at
// SIMD16 sum to 40000, which the cap holds at 32767; a weight that wrapped to a negative number
// would make the swap look like a loss.
TEST(BankConflicts, NestedLoopWeightsAreCapped) {
  // vgrf41 is the one other two-register atom, in the odd bank.
  std::string text = "mov(16) vgrf41:F, 1f\ndo(16)\ndo(16)\n";
  for (unsigned k = 0; k < 200; k++)
    text += "mad(16) vgrf8:F, vgrf20:F, vgrf2:F, vgrf4:F\n";
  text += "(+f0.0) while(16)\n(+f0.0) while(16)\n";
  interp_fixture f("gen80", 16);
  f.assemble((".vgrf 2 2\n.vgrf 4 2\n.vgrf 8 2\n.vgrf 20 2\n.vgrf 41 2\n" + text).c_str());
  EXPECT_EQ(weighted_conflicts(f.v), 200 * 100 * 2);
  EXPECT_TRUE(pav_fs_avoid_bank_conflicts(f.v));
  EXPECT_EQ(weighted_conflicts(f.v), 0);
}

// Random allocated programs on generations 6 to 8: the weighted conflict count never rises, and
// every operand's registers move by one permutation of whole registers.
TEST(BankConflicts, RandomProgramsNeverGainConflicts) {
  std::mt19937 rng(132);
  long improved = 0;
  for (const char *device : {"gen60", "gen70", "gen75", "gen80"}) {
    for (unsigned trial = 0; trial < 40; trial++) {
      std::string text;
      unsigned depth = 0;
      for (unsigned k = 0; k < 30; k++) {
        const unsigned roll = rng() % 10;
        if (roll == 0 && depth < 2) {
          text += "do(8)\n";
          depth++;
        } else if (roll == 1 && depth > 0) {
          text += "(+f0.0) while(8)\n";
          depth--;
        } else {
          auto r = [&] { return "vgrf" + std::to_string(2 + rng() % 60) + ":F"; };
          text += "mad(8) " + r() + ", " + r() + ", " + r() + ", " + r() + "\n";
        }
      }
      while (depth--)
        text += "(+f0.0) while(8)\n";
      interp_fixture f(device, 8);
      f.assemble(text.c_str());
      std::vector<unsigned> before;
      pav_fs_for_each_insn(f.v, [&](pav_scalar_insn *insn) {
        for (unsigned i = 0; i < insn->sources; i++)
          if (insn->src[i].hw.file == PAV_VGRF)
            before.push_back(reg_of(insn->src[i]));
        if (insn->dst.hw.file == PAV_VGRF)
          before.push_back(reg_of(insn->dst));
      });
      const long cost_before = weighted_conflicts(f.v);
      ASSERT_TRUE(pav_fs_avoid_bank_conflicts(f.v));
      const long cost_after = weighted_conflicts(f.v);
      EXPECT_LE(cost_after, cost_before) << device << "\n" << text;
      improved += cost_before - cost_after;
      std::map<unsigned, unsigned> forward, backward;
      unsigned k = 0;
      pav_fs_for_each_insn(f.v, [&](pav_scalar_insn *insn) {
        auto check = [&](const pav_scalar_reg &r) {
          const unsigned old_reg = before[k++], new_reg = reg_of(r);
          EXPECT_TRUE(forward.emplace(old_reg, new_reg).first->second == new_reg);
          EXPECT_TRUE(backward.emplace(new_reg, old_reg).first->second == old_reg);
        };
        for (unsigned i = 0; i < insn->sources; i++)
          if (insn->src[i].hw.file == PAV_VGRF)
            check(insn->src[i]);
        if (insn->dst.hw.file == PAV_VGRF)
          check(insn->dst);
      });
    }
  }
  EXPECT_GT(improved, 0);
}

// The plain saturating loop the SSE2 sums must agree with.
int16_t scalar_masked_sum(const int16_t *w, const int16_t *m, unsigned n) {
  int32_t s = 0;
  for (unsigned i = 0; i < n; i++)
    s = std::min(32767, std::max(-32768, s + (w[i] & m[i])));
  return int16_t(s);
}

TEST(BankConflicts, SaturatingSumsMatchThePlainLoop) {
  std::mt19937 rng(7);
  alignas(16) int16_t w[256], m[256];
  for (unsigned trial = 0; trial < 200; trial++) {
    const unsigned n = 8 * (1 + rng() % 32);
    const int top = trial % 2 ? 32767 : 300;
    for (unsigned i = 0; i < n; i++) {
      w[i] = int16_t(rng() % (top + 1));
      m[i] = rng() % 2 ? int16_t(-1) : int16_t(0);
    }
    EXPECT_EQ(pav_bank_masked_sum(w, m, n), scalar_masked_sum(w, m, n));
    alignas(16) int16_t ones[256];
    std::fill(ones, ones + n, int16_t(-1));
    EXPECT_EQ(pav_bank_lane_sum(w, n), scalar_masked_sum(w, ones, n));
  }
}

} // namespace
