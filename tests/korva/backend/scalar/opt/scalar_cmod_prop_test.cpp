// Conditional-modifier propagation: one table of programs with what the pass makes of each, run
// in the interpreter against the original with the flags compared; and seeded random blocks of
// producers and flag tests.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/scalar/opt/pav_fs_cmod_propagation.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// vgrf0 and vgrf1 are inputs; every register written and the flags are compared.
const pass_table_row cmod_cases[] = {
  {"an add tested against zero takes the modifier",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.l.f0.0(8) null:F, vgrf2:F, 0f\n",
   "add.l.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\n"},
  {"a negated read swaps the modifier",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.l.f0.0(8) null:F, -vgrf2:F, 0f\n",
   "add.g.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\n"},
  {"a mov of the value into the null register",
   "add(8) vgrf2:D, vgrf0:D, vgrf1:D\nmov.nz.f0.1(8) null:D, vgrf2:D\n",
   "add.nz.f0.1(8) vgrf2:D, vgrf0:D, vgrf1:D\n"},
  {"a compare with the difference computed before",
   "add(8) vgrf2:F, vgrf0:F, -2f\ncmp.ge.f0.0(8) null:F, vgrf0:F, 2f\n",
   "add.ge.f0.0(8) vgrf2:F, vgrf0:F, -2f\n"},
  {"the negated difference swaps GE into LE",
   "add(8) vgrf2:F, -vgrf0:F, 2f\ncmp.ge.f0.0(8) null:F, vgrf0:F, 2f\n",
   "add.le.f0.0(8) vgrf2:F, -vgrf0:F, 2f\n"},
  {"GE of two registers stays: infinity less infinity is NaN",
   "add(8) vgrf2:F, vgrf0:F, -vgrf1:F\ncmp.ge.f0.0(8) null:F, vgrf0:F, vgrf1:F\n", nullptr},
  {"G of two registers folds",
   "add(8) vgrf2:F, vgrf0:F, -vgrf1:F\ncmp.g.f0.0(8) null:F, vgrf0:F, vgrf1:F\n",
   "add.g.f0.0(8) vgrf2:F, vgrf0:F, -vgrf1:F\n"},
  {"Z against +infinity stays",
   "add(8) vgrf2:F, vgrf0:F, -inff\ncmp.z.f0.0(8) null:F, vgrf0:F, inff\n", nullptr},
  {"G against +infinity folds",
   "add(8) vgrf2:F, vgrf0:F, -inff\ncmp.g.f0.0(8) null:F, vgrf0:F, inff\n",
   "add.g.f0.0(8) vgrf2:F, vgrf0:F, -inff\n"},
  {"a difference written as an integer stays (it rounds toward zero)",
   "add(8) vgrf2:D, vgrf0:F, -2f\ncmp.g.f0.0(8) null:F, vgrf0:F, 2f\n", nullptr},
  {"a flag read in between keeps the producer without a modifier",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\n(+f0.0) mov(8) vgrf3:F, 1f\n"
   "cmp.l.f0.0(8) null:F, vgrf2:F, 0f\n",
   nullptr},
  {"a flag read in between is fine when the producer has the modifier already",
   "add.l.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\n(+f0.0) mov(8) vgrf3:F, 1f\n"
   "cmp.l.f0.0(8) null:F, vgrf2:F, 0f\n",
   "add.l.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\n(+f0.0) mov(8) vgrf3:F, 1f\n"},
  {"a write of the same flag in between stops",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.g.f0.0(8) null:F, vgrf0:F, vgrf1:F\n"
   "cmp.l.f0.0(8) null:F, vgrf2:F, 0f\n",
   nullptr},
  {"a write of another flag in between does not",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.g.f1.0(8) null:F, vgrf0:F, vgrf1:F\n"
   "cmp.l.f0.0(8) null:F, vgrf2:F, 0f\n",
   "add.l.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.g.f1.0(8) null:F, vgrf0:F, vgrf1:F\n"},
  {"NZ of a compare result read as D into a float null register",
   "cmp.l.f0.0(8) vgrf2:D, vgrf0:F, vgrf1:F\nmov.nz.f0.0(8) null:F, vgrf2:D\n",
   "cmp.l.f0.0(8) vgrf2:D, vgrf0:F, vgrf1:F\n"},
  {"NZ of a compare result against zero",
   "cmp.l.f0.0(8) vgrf2:D, vgrf0:F, vgrf1:F\ncmp.nz.f0.0(8) null:D, vgrf2:D, 0d\n",
   "cmp.l.f0.0(8) vgrf2:D, vgrf0:F, vgrf1:F\n"},
  {"G of a compare result read as UD",
   "cmp.l.f0.0(8) vgrf2:UD, vgrf0:F, vgrf1:F\nmov.g.f0.0(8) null:UD, vgrf2:UD\n",
   "cmp.l.f0.0(8) vgrf2:UD, vgrf0:F, vgrf1:F\n"},
  {"L of a compare result read as D",
   "cmp.l.f0.0(8) vgrf2:D, vgrf0:F, vgrf1:F\nmov.l.f0.0(8) null:D, vgrf2:D\n",
   "cmp.l.f0.0(8) vgrf2:D, vgrf0:F, vgrf1:F\n"},
  {"G of a compare result read as D stays",
   "cmp.l.f0.0(8) vgrf2:D, vgrf0:F, vgrf1:F\nmov.g.f0.0(8) null:D, vgrf2:D\n", nullptr},
  {"and with 1 of a compare result goes",
   "cmp.l.f0.0(8) vgrf2:D, vgrf0:F, vgrf1:F\nand.nz.f0.0(8) null:UD, vgrf2:UD, 1u\n",
   "cmp.l.f0.0(8) vgrf2:D, vgrf0:F, vgrf1:F\n"},
  {"and with 1 of anything else stays",
   "add(8) vgrf2:D, vgrf0:D, vgrf1:D\nand.nz.f0.0(8) null:UD, vgrf2:UD, 1u\n", nullptr},
  {"not over or stays: ~t and t disagree unless t is 0 or all ones",
   "or(8) vgrf2:UD, vgrf0:UD, vgrf1:UD\nnot.nz.f0.0(8) null:UD, vgrf2:UD\n", nullptr},
  {"a producer run without the channel mask stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F NoMask\ncmp.l.f0.0(8) null:F, vgrf2:F, 0f\n", nullptr},
  {"a compare run without the channel mask stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.l.f0.0(8) null:F, vgrf2:F, 0f NoMask\n", nullptr},
  {"a difference run without the channel mask stays",
   "add(8) vgrf2:F, vgrf0:F, -2f NoMask\ncmp.g.f0.0(8) null:F, vgrf0:F, 2f\n", nullptr},
  {"an integer product stays",
   "mul(8) vgrf2:D, vgrf0:D, vgrf1:D\ncmp.l.f0.0(8) null:D, vgrf2:D, 0d\n", nullptr},
  {"a saturated float keeps G",
   "add.sat(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.g.f0.0(8) null:F, vgrf2:F, 0f\n",
   "add.sat.g.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\n"},
  {"a saturated float refuses L",
   "add.sat(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.l.f0.0(8) null:F, vgrf2:F, 0f\n", nullptr},
  {"a saturated float refuses LE (NaN saturates to 0)",
   "add.sat(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.le.f0.0(8) null:F, vgrf2:F, 0f\n", nullptr},
  {"a saturated float refuses Z",
   "add.sat(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.z.f0.0(8) null:F, vgrf2:F\n", nullptr},
  {"a saturated signed integer keeps every modifier",
   "add.sat(8) vgrf2:D, vgrf0:D, vgrf1:D\ncmp.l.f0.0(8) null:D, vgrf2:D, 0d\n",
   "add.sat.l.f0.0(8) vgrf2:D, vgrf0:D, vgrf1:D\n"},
  {"a saturated unsigned integer keeps LE",
   "add.sat(8) vgrf2:UD, vgrf0:UD, vgrf1:UD\ncmp.le.f0.0(8) null:UD, vgrf2:UD, 0u\n",
   "add.sat.le.f0.0(8) vgrf2:UD, vgrf0:UD, vgrf1:UD\n"},
  {"a saturated unsigned integer refuses Z",
   "add.sat(8) vgrf2:UD, vgrf0:UD, vgrf1:UD\ncmp.z.f0.0(8) null:UD, vgrf2:UD, 0u\n", nullptr},
  {"a saturated difference keeps G",
   "add.sat(8) vgrf2:F, vgrf0:F, -2f\ncmp.g.f0.0(8) null:F, vgrf0:F, 2f\n",
   "add.sat.g.f0.0(8) vgrf2:F, vgrf0:F, -2f\n"},
  {"a saturated difference refuses LE",
   "add.sat(8) vgrf2:F, vgrf0:F, -2f\ncmp.le.f0.0(8) null:F, vgrf0:F, 2f\n", nullptr},
  {"a saturated flag test stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat.z.f0.0(8) null:F, vgrf2:F\n", nullptr},
  {"an ordered test of a D value read as UD stays",
   "add(8) vgrf2:D, vgrf0:D, vgrf1:D\nmov.g.f0.0(8) null:F, vgrf2:UD\n", nullptr},
  {"Z of an integer read as a float stays (-0.0 is zero, 0x80000000 is not)",
   "add(8) vgrf2:D, vgrf0:D, vgrf1:D\ncmp.z.f0.0(8) null:D, vgrf2:F, 0f\n", nullptr},
  {"Z of the low half of a dword stays",
   "add(8) vgrf2:D, vgrf0:D, vgrf1:D\nmov.z.f0.0(8) null:W, vgrf2:W\n", nullptr, false},
  {"an ordered test of a negated integer stays (-0x80000000 is itself)",
   "add(8) vgrf2:D, vgrf0:D, vgrf1:D\nmov.g.f0.0(8) null:D, -vgrf2:D\n", nullptr},
  {"Z of a negated integer folds",
   "add(8) vgrf2:D, vgrf0:D, vgrf1:D\nmov.z.f0.0(8) null:D, -vgrf2:D\n",
   "add.z.f0.0(8) vgrf2:D, vgrf0:D, vgrf1:D\n"},
  {"a float widened by the test folds",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.l.f0.0(8) null:DF, vgrf2:F\n",
   "add.l.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\n"},
  {"a float narrowed by the test stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.nz.f0.0(8) null:HF, vgrf2:F\n", nullptr},
  {"a float converted to an integer stays (its flag would test 0.25, whose integer is zero)",
   "mov(8) vgrf2:UD, vgrf0:F\ncmp.z.f0.0(8) null:D, vgrf2:D, 0d\n", nullptr},
  {"a float converted to an integer and moved for a test stays",
   "mov(8) vgrf2:D, vgrf0:F\nmov.nz.f0.0(8) null:D, vgrf2:D\n", nullptr},
  {"a double narrowed to a float stays (a small double becomes 0)",
   "mov(8) vgrf2:F, vgrf0:DF\ncmp.z.f0.0(8) null:F, vgrf2:F, 0f\n", nullptr},
  {"an integer converted to a float folds",
   "mov(8) vgrf2:F, vgrf0:D\ncmp.z.f0.0(8) null:F, vgrf2:F, 0f\n",
   "mov.z.f0.0(8) vgrf2:F, vgrf0:D\n"},
  {"a partial producer stays",
   "mov(8) vgrf2:F, vgrf1:F\n(+f1.0) add(8) vgrf2:F, vgrf0:F, vgrf1:F\n"
   "cmp.l.f0.0(8) null:F, vgrf2:F, 0f\n",
   nullptr},
  {"a predicated test stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\n(+f1.0) cmp.l.f0.0(8) null:F, vgrf2:F, 0f\n", nullptr},
  {"a test writing a register stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.l.f0.0(8) vgrf3:F, vgrf2:F, 0f\n", nullptr},
  {"the producer's sel keeps its modifier and the test",
   "sel.l.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.l.f0.0(8) null:F, vgrf2:F, 0f\n", nullptr},
  {"a producer in an earlier block is not seen",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\n(+f1.0) if(8)\ncmp.l.f0.0(8) null:F, vgrf2:F, 0f\n"
   "(+f0.0) mov(8) vgrf3:F, 1f\nendif(8)\n",
   nullptr},
};

// Adding a row is enough to extend this test, as the table's length is taken with std::size. The
// rows come in pairs where they can: a fold beside the nearest program that must stay, so a change
// that loosens or tightens a condition in the pass tends to fail one row of a pair by name.
TEST(CmodProp, TableOfPrograms) {
  run_pass_table(cmod_cases, std::size(cmod_cases), pav_fs_opt_cmod_propagation, 2, 2);
}

// The pass only ever removes instructions: a removed one goes and the modifiers move; the
// analyses go with them, and a pass without work keeps them.
TEST(CmodProp, ProgressDropsTheInstructionAnalyses) {
  // A lone add has no flag test after it, so the pass has nothing to fold and must report no
  // progress.
  pass_fixture none("add(8) vgrf2:F, vgrf0:F, vgrf1:F\n");
  // The analysis is computed before the pass runs so that its pointer is set. Without this call
  // the null check of the second half would hold even if the pass dropped nothing.
  pav_fs_liveness(none.v());
  EXPECT_FALSE(pav_fs_opt_cmod_propagation(none.v()));
  EXPECT_NE(none.v()->liveness_analysis.object, nullptr);
  // This is the program of the table's first row, known to fold: the compare goes and the add
  // takes its L modifier.
  pass_fixture some("add(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.l.f0.0(8) null:F, vgrf2:F, 0f\n");
  pav_fs_liveness(some.v());
  EXPECT_TRUE(pav_fs_opt_cmod_propagation(some.v()));
  EXPECT_EQ(some.v()->liveness_analysis.object, nullptr);
}

// Straight-line blocks of float and integer producers (some saturated, some negated, some with
// immediates) and flag tests of them, under an if so that several blocks are walked; the flags
// and every register must come out the same. The walk takes the last candidate first, so a
// removal can open a fold to a later candidate that a next run finds: these run to a fixed
// point.
std::string random_cmod_program(uint64_t seed) {
  // The output sequence of std::mt19937_64 is fixed by the standard, so a seed names the same
  // program with any standard library. To keep that true, each statement below draws at most once:
  // the operands of a string concatenation are evaluated in an unspecified order, and two draws in
  // one of them could swap.
  std::mt19937_64 rng(seed);
  // Gives a number from 0 to n - 1 and moves the generator on by one step; n must not be 0.
  auto pick = [&](unsigned n) { return unsigned(rng() % n); };
  static const char *const conds[] = {"z", "nz", "g", "ge", "l", "le"};
  static const char *const flags[] = {"f0.0", "f0.1"};
  std::string out;
  // vgrf0 to vgrf3 are the inputs, so written registers start at vgrf4. The counter is shared by
  // all three calls of block and never goes back: no input is overwritten and no register is the
  // destination of two instructions, so a value lost by a wrong fold is not hidden by a later
  // write.
  unsigned next = 4;
  // Appends n groups to the program. A group is a producer, at times a move that reads a flag, and
  // then a flag test that the pass may or may not fold into the producer.
  auto block = [&](unsigned n) {
    for (unsigned k = 0; k < n; k++) {
      // Half of the groups are float; the other half splits evenly between D and UD.
      const bool fl = pick(2);
      const std::string t = fl ? "F" : (pick(2) ? "D" : "UD");
      const std::string imm = fl ? "2f" : (t == "D" ? "2d" : "2u");
      const std::string nimm = fl ? "-2f" : (t == "D" ? "-2d" : "4294967294u");
      const std::string d = "vgrf" + std::to_string(next++);
      const std::string sat = pick(3) == 0 ? ".sat" : "";
      // This is the condition of the group's test. A producer that is itself a compare draws its
      // own, so the two agree only by chance.
      const std::string cond = conds[pick(6)];
      // One flag serves the whole group: a compare used as producer writes the same flag that the
      // test writes. The predicated move in between draws its flag separately and may read this
      // one or the other.
      const std::string flag = flags[pick(2)];
      // The two operands come from separate pairs of inputs, so a producer never combines a
      // register with itself.
      const std::string in0 = pick(2) ? "vgrf0" : "vgrf1";
      const std::string in1 = pick(2) ? "vgrf2" : "vgrf3";
      // This compare does not read the sum: it tests the input that the add took, and the pass has
      // to see that the add holds the difference. With an input of 5 the add gives 5 + -2 = 3, and
      // 5 > 2 agrees with 3 > 0.
      if (fl && pick(2)) { // a difference and its compare
        out += "add" + sat + "(8) " + d + ":F, " + in0 + ":F, " + nimm + "\n";
        // In one group of three a predicated move stands between the two. If it reads the flag
        // that the compare writes, putting the modifier on the add would change which channels it
        // moves, so the fold must not happen; if it reads the other flag, it is no obstacle.
        if (pick(3) == 0)
          out += "(+" + std::string(flags[pick(2)]) + ") mov(8) vgrf" + std::to_string(next++) +
                 ":F, " + in1 + ":F\n";
        out += "cmp." + cond + "." + flag + "(8) null:F, " + in0 + ":F, " + imm + "\n";
        // The difference has its own test already, so the general producer and test below are
        // skipped.
        continue;
      }
      const std::string a = in0 + ":" + t;
      const std::string b = in1 + ":" + t;
      // 0 makes a compare, 1 a mul, and 2 and 3 an add, so adds are twice as frequent as either of
      // the others.
      const unsigned op = pick(4);
      // The compare writes its result to a register as well as to the flag, which gives the tests
      // below a compare result to read. It takes no saturation, unlike the mul and the add.
      if (op == 0)
        out += "cmp." + std::string(conds[pick(6)]) + "." + flag + "(8) " + d + ":" + t + ", " +
               a + ", " + b + "\n";
      else
        out += std::string(op == 1 ? "mul" : "add") + sat + "(8) " + d + ":" + t + ", " + a +
               ", " + b + "\n";
      // The same obstacle as for the difference, here between a general producer and its test.
      if (pick(3) == 0)
        out += "(+" + std::string(flags[pick(2)]) + ") mov(8) vgrf" + std::to_string(next++) +
               ":" + t + ", " + b + "\n";
      // A third of the float and D tests read the value negated, which makes the pass swap an
      // ordered modifier or, for D, leave the test. UD values are never negated.
      const std::string neg = pick(3) == 0 && t != "UD" ? "-" : "";
      // Three forms of test, equally likely: a compare with a zero of the value's own type, a move
      // into the null register, and a test of the lowest bit.
      switch (pick(3)) {
      case 0:
        out += "cmp." + cond + "." + flag + "(8) null:" + t + ", " + neg + d + ":" + t + ", " +
               (fl ? "0f" : t == "D" ? "0d" : "0u") + "\n";
        break;
      case 1:
        out += "mov." + cond + "." + flag + "(8) null:" + t + ", " + neg + d + ":" + t + "\n";
        break;
      default:
        // This form ignores the drawn condition and the negation and reads the destination as UD,
        // whatever its type. It may be folded only into a compare, whose result is 0 or all ones.
        // For a sum of 2 the lowest bit is 0 although the value is not, so NZ on the add would
        // give another flag.
        out += "and.nz." + flag + "(8) null:UD, " + d + ":UD, 1u\n";
        break;
      }
    }
  };
  block(1 + pick(6));
  // The if is predicated on f1.0, which no group writes, so the groups' flag tests cannot change
  // which channels enter it. Ending the first block here also gives the pass values produced in
  // one block and tests standing in another.
  out += "cmp.nz.f1.0(8) null:D, vgrf0:D, vgrf1:D\n(+f1.0) if(8)\n";
  block(1 + pick(6));
  out += "endif(8)\n";
  // The block after the endif is drawn shorter, from 1 to 4 groups where the others have 1 to 6.
  block(1 + pick(4));
  return out;
}

// There is no expected text for these programs; what they compute is the only check. The table
// above pins down which folds happen, and this test looks for combinations of them that go wrong.
TEST(CmodProp, RandomBlocksComputeTheSameFlags) {
  unsigned progressed = 0;
  for (uint64_t seed = 1; seed <= 120; seed++) {
    const std::string text = random_cmod_program(seed);
    // A failure prints the seed and the whole program as it was before the pass, enough to turn it
    // into a row of the table.
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    pass_fixture f(text.c_str());
    // The count is read before the pass runs, so the comparison covers the registers of the
    // original program.
    const uint32_t vgrfs = f.v()->alloc.count;
    progressed += f.run_to_fixed_point(pav_fs_opt_cmod_propagation);
    expect_same_registers(f, vgrfs, 4, 4, seed);
    // The comparison's failures may be non-fatal, so the loop asks for them and stops at the first
    // bad seed instead of printing many long programs.
    if (HasFailure())
      break;
  }
  // A pass that did nothing would compute the same flags on every seed. This bound makes sure that
  // the comparison had folds to judge; it may need another look when the generator changes.
  EXPECT_GT(progressed, 40u);
}

} // namespace
