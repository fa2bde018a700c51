// Register coalescing: a table of programs with what the pass makes of each, and random
// programs. Coalescing renames registers, so the programs are compared by what they leave in
// message registers: each program starts by copying its inputs from fixed registers and ends by
// copying its results into message registers (the same lines are added to the expected text).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// One row of the table. The program and the expected text hold only the lines between the common
// head and tail, and the expected text must use the register numbers that the pass leaves, as the
// comparison is by text.
struct coalesce_case {
  const char *name;
  const char *program;
  const char *expected; // null: unchanged
  // Each entry is pasted into a move as its source operand, so it has to carry its own type. The
  // rows use UD to copy the bits as they are, without a float conversion.
  std::vector<const char *> results; // read into m1, m2, ... at the end
  // False limits the row to the check of the text and of the reported progress; the program is
  // then not run for comparison.
  bool runs = true;
};

// The inputs vgrf0 and vgrf1 come from the fixed registers g2 and g3.
constexpr const char *HEAD = "mov(8) vgrf0:UD, g2<8;8,1>:UD\nmov(8) vgrf1:UD, g3<8;8,1>:UD\n";

// The lines every program ends with: its results into message registers, then a read of the
// inputs.
std::string tail(const std::vector<const char *> &results) {
  // The first result goes to m1, not m0: {"vgrf3+0.0:UD", "vgrf3+1.0:UD"} gives a move into m1 and
  // one into m2. These reads also keep the results live to the end of the program.
  std::string t;
  for (size_t k = 0; k < results.size(); k++)
    t += "mov(8) m" + std::to_string(k + 1) + ":UD, " + results[k] + "\n";
  // The closing read keeps vgrf0 and vgrf1 live through the whole program. Without it an input
  // could die at a copy such as the mov of vgrf0 into vgrf3 that opens some rows, and that copy
  // could be coalesced too, changing what the row is about.
  return t + "scheduling_fence(8) null:UD, vgrf0:UD, vgrf1:UD\n";
}

// When a copy is coalesced the source takes the destination's number: in the first row the add
// that wrote vgrf2 writes vgrf3 and the mov is gone. The .vgrf lines give a register its size and
// stay in the expected text, also for a register that is no longer used. Rows of larger registers
// test that all parts are copied, once each and in matching places; later rows test writes and
// reads where both live ranges overlap.
const coalesce_case coalesce_cases[] = {
  {"a copy of a value read no more is coalesced",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, vgrf2:F\nmul(8) vgrf4:F, vgrf3:F, vgrf1:F\n",
   "add(8) vgrf3:F, vgrf0:F, vgrf1:F\nmul(8) vgrf4:F, vgrf3:F, vgrf1:F\n",
   {"vgrf4:UD"}},
  {"a move onto itself goes",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf2:F, vgrf2:F\n",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\n", {"vgrf2:UD"}},
  {"a flag-setting move onto itself stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.nz.f0.0(8) vgrf2:F, vgrf2:F\n"
   "(+f0.0) mov(8) vgrf5:F, vgrf0:F\n",
   nullptr, {"vgrf2:UD"}, false},
  {"a saturating copy stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.sat(8) vgrf3:F, vgrf2:F\n", nullptr, {"vgrf3:UD"}},
  {"a negated copy stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, -vgrf2:F\n", nullptr, {"vgrf3:UD"}},
  {"a copy of an absolute value stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, |vgrf2|:F\n", nullptr, {"vgrf3:UD"}},
  {"a predicated copy stays",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, vgrf1:F\n"
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\n(+f0.0) mov(8) vgrf3:F, vgrf2:F\n",
   nullptr, {"vgrf3:UD"}},
  {"a copy between types stays",
   "add(8) vgrf2:D, vgrf0:D, vgrf1:D\nmov(8) vgrf3:F, vgrf2:D\n", nullptr, {"vgrf3:UD"}},
  {"a larger register into a smaller one stays",
   ".vgrf 2 2\nadd(8) vgrf2+0.0:F, vgrf0:F, vgrf1:F\nadd(8) vgrf2+1.0:F, vgrf0:F, vgrf0:F\n"
   "mov(8) vgrf3:F, vgrf2+0.0:F\n",
   nullptr, {"vgrf3:UD", "vgrf2+1.0:UD"}},
  {"two registers copied one by one are coalesced",
   ".vgrf 2 2\n.vgrf 3 2\nadd(8) vgrf2+0.0:F, vgrf0:F, vgrf1:F\nadd(8) vgrf2+1.0:F, vgrf0:F, vgrf0:F\n"
   "mov(8) vgrf3+0.0:F, vgrf2+0.0:F\nmov(8) vgrf3+1.0:F, vgrf2+1.0:F\n",
   ".vgrf 2 2\n.vgrf 3 2\nadd(8) vgrf3+0.0:F, vgrf0:F, vgrf1:F\nadd(8) vgrf3+1.0:F, vgrf0:F, vgrf0:F\n",
   {"vgrf3+0.0:UD", "vgrf3+1.0:UD"}},
  {"in the other order too",
   ".vgrf 2 2\n.vgrf 3 2\nadd(8) vgrf2+0.0:F, vgrf0:F, vgrf1:F\nadd(8) vgrf2+1.0:F, vgrf0:F, vgrf0:F\n"
   "mov(8) vgrf3+1.0:F, vgrf2+1.0:F\nmov(8) vgrf3+0.0:F, vgrf2+0.0:F\n",
   ".vgrf 2 2\n.vgrf 3 2\nadd(8) vgrf3+0.0:F, vgrf0:F, vgrf1:F\nadd(8) vgrf3+1.0:F, vgrf0:F, vgrf0:F\n",
   {"vgrf3+0.0:UD", "vgrf3+1.0:UD"}},
  {"crosswise they stay",
   ".vgrf 2 2\n.vgrf 3 2\nadd(8) vgrf2+0.0:F, vgrf0:F, vgrf1:F\nadd(8) vgrf2+1.0:F, vgrf0:F, vgrf0:F\n"
   "mov(8) vgrf3+1.0:F, vgrf2+0.0:F\nmov(8) vgrf3+0.0:F, vgrf2+1.0:F\n",
   nullptr, {"vgrf3+0.0:UD", "vgrf3+1.0:UD"}},
  {"into registers that are not consecutive they stay",
   ".vgrf 2 2\n.vgrf 3 3\nadd(8) vgrf2+0.0:F, vgrf0:F, vgrf1:F\nadd(8) vgrf2+1.0:F, vgrf0:F, vgrf0:F\n"
   "mov(8) vgrf3+0.0:F, vgrf2+0.0:F\nmov(8) vgrf3+2.0:F, vgrf2+1.0:F\nmov(8) vgrf3+1.0:F, 1f\n",
   nullptr, {"vgrf3+0.0:UD", "vgrf3+1.0:UD", "vgrf3+2.0:UD"}},
  {"a part copied twice leaves the collection incomplete",
   ".vgrf 2 2\n.vgrf 3 2\nadd(8) vgrf2+0.0:F, vgrf0:F, vgrf1:F\nadd(8) vgrf2+1.0:F, vgrf0:F, vgrf0:F\n"
   "mov(8) vgrf3+0.0:F, vgrf2+0.0:F\nmov(8) vgrf3+0.0:F, vgrf2+0.0:F\n"
   "mov(8) vgrf3+1.0:F, vgrf2+1.0:F\n",
   nullptr, {"vgrf3+0.0:UD", "vgrf3+1.0:UD"}},
  {"a payload gathering a whole register is coalesced",
   ".vgrf 2 2\n.vgrf 3 2\nadd(8) vgrf2+0.0:F, vgrf0:F, vgrf1:F\nadd(8) vgrf2+1.0:F, vgrf0:F, vgrf0:F\n"
   "load_payload(8) vgrf3:F, vgrf2+0.0:F, vgrf2+1.0:F\n",
   ".vgrf 2 2\n.vgrf 3 2\nadd(8) vgrf3+0.0:F, vgrf0:F, vgrf1:F\nadd(8) vgrf3+1.0:F, vgrf0:F, vgrf0:F\n",
   {"vgrf3+0.0:UD", "vgrf3+1.0:UD"}},
  {"a flag-setting copy leaves its flag test",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov.nz.f0.0(8) vgrf3:F, vgrf2:F\n"
   "(+f0.0) mov(8) vgrf4:F, vgrf0:F\n",
   "add(8) vgrf3:F, vgrf0:F, vgrf1:F\nmov.nz.f0.0(8) null:F, vgrf3:F\n"
   "(+f0.0) mov(8) vgrf4:F, vgrf0:F\n",
   {"vgrf3:UD"}, false},
  {"a source written after the copy while both live stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, vgrf2:F\nadd(8) vgrf2:F, vgrf2:F, vgrf1:F\n",
   nullptr, {"vgrf3:UD", "vgrf2:UD"}},
  {"a source written before the copy, the destination unread between, is coalesced",
   "mov(8) vgrf3:F, vgrf0:F\nadd(8) vgrf2:F, vgrf3:F, vgrf1:F\nmov(8) vgrf3:F, vgrf2:F\n",
   "mov(8) vgrf3:F, vgrf0:F\nadd(8) vgrf3:F, vgrf3:F, vgrf1:F\n", {"vgrf3:UD"}},
  {"the destination read between the source's write and the copy stays",
   "mov(8) vgrf3:F, vgrf0:F\nadd(8) vgrf2:F, vgrf0:F, vgrf1:F\nmul(8) vgrf4:F, vgrf3:F, vgrf1:F\n"
   "mov(8) vgrf3:F, vgrf2:F\n",
   nullptr, {"vgrf3:UD", "vgrf4:UD"}},
  {"a write of the source without the channel mask before a copy with it stays",
   "mov(8) vgrf3:F, vgrf0:F\nadd(8) vgrf2:F, vgrf3:F, vgrf1:F NoMask\nmov(8) vgrf3:F, vgrf2:F\n",
   nullptr, {"vgrf3:UD"}, false},
  {"a source written in another block stays",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, vgrf0:F\n(+f0.0) if(8)\n"
   "add(8) vgrf2:F, vgrf3:F, vgrf1:F\nendif(8)\nmov(8) vgrf3:F, vgrf2:F\n",
   nullptr, {"vgrf3:UD"}, false},
  {"another write of the destination within the overlap stays",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, vgrf0:F\nmul(8) vgrf4:F, vgrf3:F, vgrf2:F\n"
   "mov(8) vgrf3:F, vgrf2:F\n",
   nullptr, {"vgrf3:UD", "vgrf4:UD"}},
  {"a register too large for a collection starts none",
   ".vgrf 2 21\n.vgrf 3 21\nadd(8) vgrf2+0.0:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3+0.0:F, vgrf2+0.0:F\n",
   nullptr, {"vgrf3+0.0:UD"}},
  {"a nop stays when nothing is coalesced",
   "nop(8)\nadd(8) vgrf2:F, vgrf0:F, vgrf1:F\n", nullptr, {"vgrf2:UD"}},
  {"every nop goes when something is",
   "nop(8)\nadd(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, vgrf2:F\nnop(8)\n",
   "add(8) vgrf3:F, vgrf0:F, vgrf1:F\n", {"vgrf3:UD"}},
};

TEST(RegCoalesce, TableOfPrograms) {
  // The seed moves on only for rows that are run, so each of them gets different inputs. A row
  // added in the middle shifts the seeds of those after it.
  uint64_t seed = 1;
  for (const coalesce_case &c : coalesce_cases) {
    SCOPED_TRACE(c.name);
    // The conversion to std::string is needed: HEAD and the program are both plain pointers, which
    // cannot be added.
    const std::string program = HEAD + std::string(c.program) + tail(c.results);
    pass_fixture f(program.c_str());
    // The reported progress is checked apart from the text, so a pass that changes the program but
    // returns false fails here.
    EXPECT_EQ(f.run(pav_fs_register_coalesce), c.expected != nullptr);
    // A row without expected text is compared with its own program, which demands that the pass
    // leaves every line as it was, the head and tail included.
    const std::string expected =
        HEAD + (c.expected ? std::string(c.expected) : std::string(c.program)) + tail(c.results);
    f.expect_program(expected.c_str());
    if (!c.runs)
      continue;
    // The results are read from the message registers, where the tail has put them, so it does not
    // matter which register held a value before. The random execution mask turns some channels
    // off, which lets a value lost in a disabled channel show up.
    scalar_diff_spec spec;
    spec.grf_input_regs = 4;
    spec.compare_mrf = true;
    spec.compare_flags = true;
    spec.random_exec_mask = true;
    spec.seed = seed++;
    const scalar_diff_result r = f.diff(spec);
    // The check does not end the test, so one bad row does not hide the others.
    EXPECT_TRUE(r.same) << r.message << "\nafter:\n" << joined(insn_lines(f.v()));
  }
}

// Without progress nothing is removed and the analyses stay; with it they go.
TEST(RegCoalesce, AnalysesGoOnlyWithProgress) {
  // The nop makes this half stricter: the pass removes nops once it has coalesced something, so
  // here it must survive along with the analysis.
  pass_fixture none("nop(8)\nadd(8) vgrf2:F, vgrf0:F, vgrf1:F\n");
  // The pointer is kept to check that the same object is still there afterwards, not just that
  // some analysis is present.
  const pav_scalar_liveness *l = pav_fs_liveness(none.v());
  EXPECT_FALSE(pav_fs_register_coalesce(none.v()));
  EXPECT_EQ(none.v()->liveness_analysis.object, l);
  // A move of a register onto itself is the smallest program with progress: it goes without any
  // renaming.
  pass_fixture some("add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf2:F, vgrf2:F\n");
  // Computed first so that the null pointer expected below can only come from the pass dropping
  // it.
  pav_fs_liveness(some.v());
  EXPECT_TRUE(pav_fs_register_coalesce(some.v()));
  EXPECT_EQ(some.v()->liveness_analysis.object, nullptr);
}

// The shared random programs, their inputs taken from fixed registers and their working
// registers copied into message registers for the comparison.
TEST(RegCoalesce, RandomProgramsComputeTheSame) {
  unsigned progressed = 0;
  for (uint64_t seed = 1; seed <= 80; seed++) {
    random_program gen(seed, {});
    std::string text;
    // Input register r is filled from g(2 + r), so vgrf0 comes from g2 and vgrf1 from g3, as in
    // the table's head. These moves must come before the generated text, which reads the
    // registers.
    for (uint32_t r : random_program::inputs())
      text += "mov(8) vgrf" + std::to_string(r) + ":UD, g" + std::to_string(2 + r) + "<8;8,1>:UD\n";
    text += gen.text();
    // The number runs on over all outputs and starts at m1. It cannot be worked out from the
    // register's number, as a wide register takes two message registers.
    unsigned m = 1;
    for (uint32_t r : random_program::outputs()) {
      // Registers numbered from RANDOM_WIDE up are two registers long, and each half is copied by
      // a move of its own. If such a register comes when m is 3, its halves go to m3 and m4 and
      // the next output to m5.
      if (r >= RANDOM_WIDE) {
        for (unsigned half = 0; half < 2; half++)
          text += "mov(8) m" + std::to_string(m++) + ":UD, vgrf" + std::to_string(r) + "+" +
                  std::to_string(half) + ".0:UD\n";
      } else {
        text += "mov(8) m" + std::to_string(m++) + ":UD, vgrf" + std::to_string(r) + ":UD\n";
      }
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    pass_fixture f(text.c_str());
    // The pass runs once per program here, and the seeds on which it reports progress are counted.
    progressed += f.run(pav_fs_register_coalesce);
    scalar_diff_spec spec;
    spec.grf_input_regs = 6;
    spec.compare_mrf = true;
    spec.compare_flags = true;
    spec.random_exec_mask = true;
    spec.runs = 6;
    // The same seed drives the generator and the inputs of the comparison, so the number in the
    // trace is enough to repeat a failure.
    spec.seed = seed;
    const scalar_diff_result r = f.diff(spec);
    // Unlike the table's check this one ends the test at the first difference. The message shows
    // the program after the pass, and the trace shows it before.
    ASSERT_TRUE(r.same) << r.message << "\nafter:\n" << joined(insn_lines(f.v()));
  }
  // Programs that the pass leaves alone pass the comparison trivially, so more than 10 of the 80
  // must have had something coalesced.
  EXPECT_GT(progressed, 10u);
}

} // namespace
