// Saturate propagation and the select peephole: a table of programs each, with what the pass
// makes of them, run in the interpreter against the original; random if/else programs for the
// peephole.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// vgrf0 and vgrf1 are inputs; vgrf2 is the value the move saturates.
const pass_table_row sat_cases[] = {
  {"the producer of a value last read by the move takes the saturate",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf3:F, vgrf2:F\n",
   "add.sat(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, vgrf2:F\n"},
  {"a negated read moves the negation into the product",
   "mul(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf3:F, -vgrf2:F\n",
   "mul.sat(8) vgrf2:F, -vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, vgrf2:F\n"},
  {"a negated read of a sum stays (a zero sum is +0 either way round)",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf3:F, -vgrf2:F\n", nullptr},
  {"a negated read of a mad stays",
   "mad(8) vgrf2:F, vgrf0:F, vgrf1:F, vgrf0:F\nmov.sat(8) vgrf3:F, -vgrf2:F\n", nullptr},
  {"a reader in between stops",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmul(8) vgrf4:F, vgrf2:F, vgrf0:F\n"
   "mov.sat(8) vgrf3:F, vgrf2:F\n",
   nullptr},
  {"a saturating copy in between does not, and then loses its own saturate",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf4:F, vgrf2:F\nmov.sat(8) vgrf3:F, vgrf2:F\n",
   "add.sat(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf4:F, vgrf2:F\nmov(8) vgrf3:F, vgrf2:F\n"},
  {"a negated saturating copy in between stops",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf4:F, -vgrf2:F\nmov.sat(8) vgrf3:F, vgrf2:F\n",
   nullptr},
  {"a value read after the move stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf3:F, vgrf2:F\nmul(8) vgrf4:F, vgrf2:F, vgrf0:F\n",
   nullptr},
  {"a move onto its own source needs no last read",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf2:F, vgrf2:F\nmul(8) vgrf4:F, vgrf2:F, vgrf0:F\n",
   "add.sat(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf2:F, vgrf2:F\nmul(8) vgrf4:F, vgrf2:F, vgrf0:F\n"},
  {"an already saturated producer makes the move plain",
   "add.sat(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf3:F, vgrf2:F\nmul(8) vgrf4:F, vgrf2:F, vgrf0:F\n",
   "add.sat(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, vgrf2:F\nmul(8) vgrf4:F, vgrf2:F, vgrf0:F\n"},
  {"an already saturated producer read negated stays",
   "add.sat(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf3:F, -vgrf2:F\n", nullptr},
  {"a plain copy of another type is retyped",
   "mov(8) vgrf2:D, vgrf0:D\nmov.sat(8) vgrf3:F, vgrf2:F\n",
   "mov.sat(8) vgrf2:F, vgrf0:F\nmov(8) vgrf3:F, vgrf2:F\n"},
  {"another producer of another type stays",
   "add(8) vgrf2:D, vgrf0:D, vgrf1:D\nmov.sat(8) vgrf3:F, vgrf2:F\n", nullptr},
  {"a flag-writing producer stays",
   "add.l.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf3:F, vgrf2:F\n", nullptr},
  {"a partial producer stays",
   "mov(8) vgrf2:F, vgrf1:F\n(+f0.0) add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf3:F, vgrf2:F\n",
   nullptr},
  {"a producer that cannot saturate stays",
   "frc(8) vgrf2:F, vgrf0:F\nmov.sat(8) vgrf3:F, vgrf2:F\n", nullptr},
  {"integers stay (a saturating producer clamps what the copy saw wrapped)",
   "mul(8) vgrf2:D, vgrf0:D, vgrf1:D\nmov.sat(8) vgrf3:D, vgrf2:D\n", nullptr},
  {"a writer of half the channels in between stops",
   "add(16) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf2:F, vgrf1:F\nmov.sat(16) vgrf3:F, vgrf2:F\n",
   nullptr, true, 16},
  {"a writer of another width elsewhere is passed over",
   "add(16) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf4:F, vgrf1:F\nmov.sat(16) vgrf3:F, vgrf2:F\n",
   "add.sat(16) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf4:F, vgrf1:F\nmov(16) vgrf3:F, vgrf2:F\n",
   true, 16},
  {"the second register read later stays",
   "add(16) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(16) vgrf3:F, vgrf2:F\n"
   "mov(8) vgrf4:F, vgrf2+1.0:F group8\n",
   nullptr, true, 16},
  {"a producer in an earlier block is not seen",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\n(+f0.0) if(8)\nmov.sat(8) vgrf3:F, vgrf2:F\nendif(8)\n",
   nullptr},
};

// A row whose expected text is nullptr is one the pass must leave as it is.
TEST(SatProp, TableOfPrograms) {
  // The select table ends its call with 2 where this one has 3, because vgrf2 itself may change
  // here: once its producer saturates, a sum of 1.5 is stored as 1.0. The results from vgrf3 on
  // must not change, since the move gave 1.0 before and copies 1.0 now.
  run_pass_table(sat_cases, std::size(sat_cases), pav_fs_opt_saturate_propagation, 2, 3);
}

// The pass moves the saturate from the mov to the add. No register is read or written at a
// different ip, so the live ranges computed beforehand still hold and need not be built again.
TEST(SatProp, KeepsTheLiveRanges) {
  pass_fixture f("add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf3:F, vgrf2:F\n");
  // Has to be asked for before the pass runs, so that there is a cached analysis whose survival
  // can be checked.
  const pav_scalar_liveness *l = pav_fs_liveness(f.v());
  EXPECT_TRUE(pav_fs_opt_saturate_propagation(f.v()));
  // Compares the pointer, not the contents: the same object must still be attached after a run
  // that made progress.
  EXPECT_EQ(f.v()->liveness_analysis.object, l);
}

// vgrf0 and vgrf1 are inputs; f0.0 and f0.1 come from compares of them.
#define SEL_FLAGS "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\ncmp.g.f0.1(8) null:F, vgrf0:F, 1f\n"

// The select takes the then branch's source first and the else branch's second, under the
// predicate of the if, inversion included. With (+f0.0) a channel whose flag is set gets vgrf0 and
// one whose flag is clear gets vgrf1, just what the two masked moves gave it. Values that need a
// register of their own go into the next free one, such as vgrf3 in the row with immediates on
// both sides, and that mov has to stand before the select reading it.
const pass_table_row sel_cases[] = {
  {"matching moves become a select before the if",
   SEL_FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nadd(8) vgrf3:F, vgrf0:F, vgrf1:F\n"
   "else(8)\nmov(8) vgrf2:F, vgrf1:F\nmul(8) vgrf3:F, vgrf0:F, vgrf1:F\nendif(8)\n",
   SEL_FLAGS "(+f0.0) sel(8) vgrf2:F, vgrf0:F, vgrf1:F\n(+f0.0) if(8)\n"
   "add(8) vgrf3:F, vgrf0:F, vgrf1:F\nelse(8)\nmul(8) vgrf3:F, vgrf0:F, vgrf1:F\nendif(8)\n"},
  {"the if's flag register and inversion go with the select",
   SEL_FLAGS "(-f0.1) if(8)\nmov(8) vgrf2:F, vgrf0:F\nelse(8)\nmov(8) vgrf2:F, vgrf1:F\nendif(8)\n",
   SEL_FLAGS "(-f0.1) sel(8) vgrf2:F, vgrf0:F, vgrf1:F\n(-f0.1) if(8)\nelse(8)\nendif(8)\n"},
  {"equal sources become a move",
   SEL_FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nelse(8)\nmov(8) vgrf2:F, vgrf0:F\nendif(8)\n",
   SEL_FLAGS "mov(8) vgrf2:F, vgrf0:F\n(+f0.0) if(8)\nelse(8)\nendif(8)\n"},
  {"an immediate then-value goes into a register; a narrow else-immediate stays",
   SEL_FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, 1f\nelse(8)\nmov(8) vgrf2:F, 2f\nendif(8)\n",
   SEL_FLAGS "mov(8) vgrf3:F, 1f\n(+f0.0) sel(8) vgrf2:F, vgrf3:F, 2f\n(+f0.0) if(8)\n"
   "else(8)\nendif(8)\n"},
  {"an 8-byte else-immediate goes into a register too",
   ".vgrf 2 2\n" SEL_FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:DF, vgrf3:DF\nelse(8)\n"
   "mov(8) vgrf2:DF, 2df\nendif(8)\n",
   ".vgrf 2 2\n.vgrf 3 2\n.vgrf 4 2\n" SEL_FLAGS "mov(8) vgrf4:DF, 2df\n"
   "(+f0.0) sel(8) vgrf2:DF, vgrf3:DF, vgrf4:DF\n(+f0.0) if(8)\nelse(8)\nendif(8)\n",
   false},
  {"different destinations stay",
   SEL_FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nelse(8)\nmov(8) vgrf3:F, vgrf1:F\nendif(8)\n",
   nullptr},
  {"different source types stay",
   SEL_FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nelse(8)\nmov(8) vgrf2:F, vgrf1:D\nendif(8)\n",
   nullptr},
  {"a flag-writing move ends the moves",
   SEL_FLAGS "(+f0.0) if(8)\nmov.nz.f1.0(8) vgrf2:F, vgrf0:F\nelse(8)\nmov(8) vgrf2:F, vgrf1:F\n"
   "endif(8)\n",
   nullptr},
  {"a predicated move stays",
   SEL_FLAGS "mov(8) vgrf2:F, vgrf1:F\n(+f0.0) if(8)\n(+f0.1) mov(8) vgrf2:F, vgrf0:F\nelse(8)\n"
   "mov(8) vgrf2:F, vgrf1:F\nendif(8)\n",
   nullptr},
  {"moves run without the channel mask stay",
   SEL_FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F NoMask\nelse(8)\nmov(8) vgrf2:F, vgrf1:F NoMask\n"
   "endif(8)\n",
   nullptr},
  {"an if without an else stays",
   SEL_FLAGS "mov(8) vgrf2:F, vgrf1:F\n(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nendif(8)\n", nullptr},
  {"an if without a predicate stays",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\nif.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\n"
   "mov(8) vgrf2:F, vgrf0:F\nelse(8)\nmov(8) vgrf2:F, vgrf1:F\nendif(8)\n",
   nullptr, false},
  {"pairs are taken while they match",
   SEL_FLAGS "(+f0.0) if(8)\nmov(8) vgrf2:F, vgrf0:F\nmov(8) vgrf3:F, vgrf0:F\nelse(8)\n"
   "mov(8) vgrf2:F, vgrf1:F\nmov(8) vgrf4:F, vgrf1:F\nendif(8)\n",
   SEL_FLAGS "(+f0.0) sel(8) vgrf2:F, vgrf0:F, vgrf1:F\n(+f0.0) if(8)\nmov(8) vgrf3:F, vgrf0:F\n"
   "else(8)\nmov(8) vgrf4:F, vgrf1:F\nendif(8)\n"},
};

TEST(PeepholeSel, TableOfPrograms) {
  // The comparison may start at vgrf2 here: unlike the saturate pass, this one leaves every
  // register of the original program with its old value.
  run_pass_table(sel_cases, std::size(sel_cases), pav_fs_opt_peephole_sel, 2, 2);
}

// Nine matching pairs: the first eight become selects, the ninth stays in its branches (now
// leading them, so that the next run takes it).
TEST(PeepholeSel, EightPairsAtMost) {
  std::string then_part, else_part, sels, rest;
  // Destinations run from vgrf2 (k = 0) to vgrf10 (k = 8), with vgrf0 in the then branch and vgrf1
  // in the else branch, so every pair matches and only the limit can stop the pass.
  for (unsigned k = 0; k < 9; k++) {
    const std::string d = "vgrf" + std::to_string(2 + k) + ":F";
    then_part += "mov(8) " + d + ", vgrf0:F\n";
    else_part += "mov(8) " + d + ", vgrf1:F\n";
    // Mirrors the pass's limit of eight pairs a run; a change to that limit has to be made here
    // and in the leftover pair of the expected text, vgrf10.
    if (k < 8)
      sels += "(+f0.0) sel(8) " + d + ", vgrf0:F, vgrf1:F\n";
  }
  const std::string program =
      SEL_FLAGS "(+f0.0) if(8)\n" + then_part + "else(8)\n" + else_part + "endif(8)\n";
  pass_fixture f(program.c_str());
  // Counted before the pass, which may allocate registers for immediates; the comparisons below
  // cover just those the program started with.
  const uint32_t vgrfs = f.v()->alloc.count;
  EXPECT_TRUE(pav_fs_opt_peephole_sel(f.v()));
  EXPECT_EQ(cfg_check(f.v()->cfg), "");
  const std::string expected = SEL_FLAGS + sels +
                               "(+f0.0) if(8)\nmov(8) vgrf10:F, vgrf0:F\nelse(8)\n"
                               "mov(8) vgrf10:F, vgrf1:F\nendif(8)\n";
  f.expect_program(expected.c_str());
  expect_same_registers(f, vgrfs, 2, 2, 7);
  // The limit holds for one run, not for one if: the pair for vgrf10 now leads both branches, so a
  // second run must report progress. The registers are compared again after it.
  EXPECT_TRUE(f.run(pav_fs_opt_peephole_sel));
  expect_same_registers(f, vgrfs, 2, 2, 8);
}

// Random if/else programs whose branches start with moves into a few registers, in either order
// and of registers or immediates, followed by other work; nested in an outer if.
TEST(PeepholeSel, RandomIfElseComputeTheSame) {
  // Counts the seeds on which the pass changed something; the check after the loop needs it.
  unsigned progressed = 0;
  for (uint64_t seed = 1; seed <= 60; seed++) {
    std::mt19937_64 rng(seed);
    // Gives a number from 0 to n - 1; n must not be 0.
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    // Builds the start of one branch: zero to four moves into vgrf2 to vgrf5, each from vgrf0 to
    // vgrf5 or, one time in three, from an immediate 0f to 3f. A source may be a register that an
    // earlier move of the same branch wrote, as in vgrf2 from vgrf0 and then vgrf3 from vgrf2, so
    // selects placed out of order would read a stale value.
    auto moves = [&]() {
      std::string s;
      const unsigned n = pick(5);
      for (unsigned k = 0; k < n; k++)
        s += "mov(8) vgrf" + std::to_string(2 + pick(4)) + ":F, " +
             (pick(3) ? "vgrf" + std::to_string(pick(6)) + ":F" : std::to_string(pick(4)) + "f") +
             "\n";
      // Half the time an add follows the moves, giving the branch something that has to stay
      // inside it.
      if (pick(2))
        s += "add(8) vgrf" + std::to_string(2 + pick(4)) + ":F, vgrf0:F, vgrf1:F\n";
      return s;
    };
    std::string text = SEL_FLAGS;
    // Gives vgrf2 to vgrf5 known contents, the even ones from vgrf0 and the odd ones from vgrf1,
    // because a branch may read them or leave them unwritten.
    for (unsigned r = 2; r < 6; r++)
      text += "mov(8) vgrf" + std::to_string(r) + ":F, vgrf" + std::to_string(r % 2) + ":F\n";
    // Under an outer if the selects land in its then branch, where they must not touch the
    // channels that did not enter it.
    const bool nest = pick(2);
    if (nest)
      text += "(+f0.1) if(8)\n";
    // Varies both the flag register and the inversion. A select that took the wrong one of either
    // would pick the wrong branch's value in some channels.
    text += std::string(pick(2) ? "(+f0.0)" : "(-f0.1)") + " if(8)\n" + moves() + "else(8)\n" +
            moves() + "endif(8)\n";
    if (nest)
      text += "endif(8)\n";
    text += "scheduling_fence(8) null:UD, vgrf2:UD, vgrf3:UD, vgrf4:UD, vgrf5:UD\n";
    // Puts the seed and the program as generated into any failure message; the text after the pass
    // is printed by the assertion below.
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    pass_fixture f(text.c_str());
    // The bool adds 0 or 1.
    progressed += f.run(pav_fs_opt_peephole_sel);
    scalar_diff_spec spec;
    spec.input_vgrfs = {0, 1};
    spec.output_vgrfs = {2, 3, 4, 5};
    spec.random_exec_mask = true;
    // Neither the moves nor the selects write a flag, so f0.0 and f0.1 must come out as the two
    // compares left them.
    spec.compare_flags = true;
    spec.runs = 6;
    spec.seed = seed;
    const scalar_diff_result r = f.diff(spec);
    // Stops at the first seed that differs.
    ASSERT_TRUE(r.same) << r.message << "\nafter:\n" << joined(insn_lines(f.v()));
  }
  // Guards against an empty success: if the generator stopped producing matching pairs, the pass
  // would change nothing and every comparison would hold trivially. At least six of the sixty
  // seeds must make progress.
  EXPECT_GT(progressed, 5u);
}

} // namespace
