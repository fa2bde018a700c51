// Algebraic simplification: every rule with its near misses as one table of programs, each
// compared with the expected text and, where the interpreter runs it, against the original; the
// immediates the assembler cannot write (UW) set by hand.
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// One row of the rule table: a program, the text it should have after the pass, and the settings
// for running both versions. Rows are filled by position, so a row that needs a late field has to
// spell out the earlier ones, as in "gen80", true, {}. Inserting or reordering fields changes the
// meaning of existing rows.
struct algebraic_case {
  const char *name;
  const char *program;
  // Null also means the pass must return false, so a near miss is checked both for its text and
  // for reporting no progress.
  const char *expected; // null: unchanged
  // Picks the device the program is built for. The 64-bit rows depend on it: the same DF move is
  // split on gen60 and left alone on gen70, while a UQ move is split on gen70.
  const char *device = "gen80";
  // False skips only the interpreter comparison; the return value and the resulting text are still
  // checked.
  bool runs = true;
  // Numbers of the registers given to the comparison as inputs. Rows whose operands are immediates
  // alone pass an empty list.
  std::vector<uint32_t> inputs = {0};
  // Numbers of the registers compared after the run. It has to follow the program's destination:
  // the select rows that write vgrf2 list 2, and the mad rows list 3.
  std::vector<uint32_t> outputs = {1};
  // Set on rows whose destination is null, where the flag is the only result left to compare.
  bool flags = false;
};

// Rows are grouped by opcode, with rewrites next to the close variants that must stay. Worked
// values: 8589934597 is 2 * 2^32 + 5, hence the halves 2u and 5u; a dword shift by 33 counts as 33
// mod 32 = 1, so 3 becomes 6; broadcast index 9 at SIMD8 wraps to channel 1, which is byte offset
// 4 for UD, and shuffle index 3 is offset 12.
const algebraic_case algebraic_cases[] = {
  // mov
  {"a DF move without 64-bit floats: undef and two F moves, high half first",
   "mov(8) vgrf1:DF, vgrf0:DF\n",
   "undef(8) vgrf1:UD\nmov(8) vgrf1+0.4<2>:F, vgrf0+0.4<2>:F\nmov(8) vgrf1+0.0<2>:F, vgrf0<2>:F\n",
   "gen60"},
  {"a DF move with 64-bit floats stays", "mov(8) vgrf1:DF, vgrf0:DF\n", nullptr, "gen70"},
  {"a UQ move without 64-bit integers: UD halves, high half first",
   "mov(8) vgrf1:UQ, vgrf0:UQ\n",
   "undef(8) vgrf1:UD\nmov(8) vgrf1+0.4<2>:UD, vgrf0+0.4<2>:UD\nmov(8) vgrf1+0.0<2>:UD, vgrf0<2>:UD\n",
   "gen70"},
  {"a predicated Q move keeps its predicate and needs no undef",
   "(+f0.0) mov(8) vgrf1:Q, vgrf0:Q\n",
   "(+f0.0) mov(8) vgrf1+0.4<2>:UD, vgrf0+0.4<2>:UD\n(+f0.0) mov(8) vgrf1+0.0<2>:UD, vgrf0<2>:UD\n",
   "gen70", true, {0, 1}},
  {"a Q immediate move splits its immediate", "mov(8) vgrf1:Q, 8589934597q\n",
   "undef(8) vgrf1:UD\nmov(8) vgrf1+0.4<2>:UD, 2u\nmov(8) vgrf1+0.0<2>:UD, 5u\n", "gen70", true,
   {}},
  {"a flag-only move against zero drops its modifiers", "mov.nz.f0.0(8) null:F, -|vgrf0|:F\n",
   "mov.nz.f0.0(8) null:F, vgrf0:F\n", "gen80", true, {0}, {}, true},
  {"a move against zero into a register keeps them", "mov.nz.f0.0(8) vgrf1:F, -|vgrf0|:F\n",
   nullptr},
  {"a saturated immediate move is folded", "mov.sat(8) vgrf1:F, 1.5f\n", "mov(8) vgrf1:F, 1.0f\n",
   "gen80", true, {}},
  {"a saturated immediate already in range stays", "mov.sat(8) vgrf1:F, 0.5f\n", nullptr, "gen80",
   true, {}},
  {"a saturated conversion to an integer stays", "mov.sat(8) vgrf1:D, 2.5f\n", nullptr, "gen80",
   true, {}},
  // sel
  {"a DF select without 64-bit support: two predicated UD selects, low half first",
   "(+f0.0) sel(8) vgrf2:DF, vgrf0:DF, vgrf1:DF\n",
   "undef(8) vgrf2:UD\n(+f0.0) sel(8) vgrf2+0.0<2>:UD, vgrf0<2>:UD, vgrf1<2>:UD\n"
   "(+f0.0) sel(8) vgrf2+0.4<2>:UD, vgrf0+0.4<2>:UD, vgrf1+0.4<2>:UD\n",
   "gen60", true, {0, 1}, {2}},
  {"a Q select with 64-bit floats stays", "(+f0.0) sel(8) vgrf2:Q, vgrf0:Q, vgrf1:Q\n", nullptr,
   "gen70", true, {0, 1}, {2}},
  {"an integer maximum of one register is a move", "sel.ge(8) vgrf1:D, vgrf0:D, vgrf0:D\n",
   "mov(8) vgrf1:D, vgrf0:D\n"},
  {"a float maximum of one register is kept (NaN)", "sel.ge(8) vgrf1:F, vgrf0:F, vgrf0:F\n",
   nullptr},
  {"a predicated float select of one register is a move", "(+f0.1) sel(8) vgrf1:F, vgrf0:F, vgrf0:F\n",
   "mov(8) vgrf1:F, vgrf0:F\n"},
  {"a select of one register at different strides stays",
   ".vgrf 0 2\n(+f0.1) sel(8) vgrf1:UD, vgrf0<2>:UD, vgrf0:UD\n", nullptr},
  // and, or
  {"and of immediates", "and(8) vgrf1:UD, 12u, 10u\n", "mov(8) vgrf1:UD, 8u\n", "gen80", true, {}},
  {"or of immediates", "or(8) vgrf1:D, 12d, 3d\n", "mov(8) vgrf1:D, 15d\n", "gen80", true, {}},
  {"or of one register is a move", "or(8) vgrf1:UD, vgrf0:UD, vgrf0:UD\n", "mov(8) vgrf1:UD, vgrf0:UD\n"},
  {"or with zero is a move", "or(8) vgrf1:UD, vgrf0:UD, 0u\n", "mov(8) vgrf1:UD, vgrf0:UD\n"},
  {"or of an inverted register with zero is a not", "or(8) vgrf1:UD, -vgrf0:UD, 0u\n",
   "not(8) vgrf1:UD, vgrf0:UD\n"},
  {"or of one register at different strides stays",
   ".vgrf 0 2\nor(8) vgrf1:UD, vgrf0<2>:UD, vgrf0:UD\n", nullptr},
  {"or with one stays", "or(8) vgrf1:UD, vgrf0:UD, 1u\n", nullptr},
  // shl
  {"shl of dword immediates takes the count modulo 32", "shl(8) vgrf1:UD, 3u, 33u\n",
   "mov(8) vgrf1:UD, 6u\n", "gen80", true, {}},
  {"shl of qword immediates", "shl(8) vgrf1:UQ, 3uq, 40u\n", "mov(8) vgrf1:UQ, 3298534883328uq\n",
   "gen80", true, {}},
  // cmp
  {"a compare with zero drops its modifiers", "cmp.z.f0.0(8) null:F, -|vgrf0|:F, 0.0f\n",
   "cmp.z.f0.0(8) null:F, vgrf0:F, 0.0f\n", "gen80", true, {0}, {}, true},
  {"an ordering compare with zero keeps them", "cmp.l.f0.0(8) null:F, -vgrf0:F, 0.0f\n", nullptr,
   "gen80", true, {0}, {}, true},
  {"an equality compare with one keeps them", "cmp.z.f0.0(8) null:F, |vgrf0|:F, 1.0f\n", nullptr,
   "gen80", true, {0}, {}, true},
  // add
  {"add of an integer zero is a move", "add(8) vgrf1:UD, vgrf0:UD, 0u\n", "mov(8) vgrf1:UD, vgrf0:UD\n"},
  {"add of a float zero stays (signed zeros)", "add(8) vgrf1:F, vgrf0:F, 0.0f\n", nullptr},
  {"add of F immediates is folded", "add(8) vgrf1:F, 1.5f, 2.25f\n", "mov(8) vgrf1:F, 3.75f\n",
   "gen80", true, {}},
  {"add of D immediates stays", "add(8) vgrf1:D, 1d, 2d\n", nullptr, "gen80", true, {}},
  // mul
  {"mul by D -1 is a negated move", "mul(8) vgrf1:D, vgrf0:D, -1d\n", "mov(8) vgrf1:D, -vgrf0:D\n"},
  {"mul of a negated register by -1 is a plain move", "mul(8) vgrf1:D, -vgrf0:D, -1d\n",
   "mov(8) vgrf1:D, vgrf0:D\n"},
  {"mul by D 1 is a move", "mul(8) vgrf1:D, vgrf0:D, 1d\n", "mov(8) vgrf1:D, vgrf0:D\n"},
  {"mul by F 1.0 is not touched", "mul(8) vgrf1:F, vgrf0:F, 1.0f\n", nullptr},
  {"mul of dwords into the accumulator is not touched", "mul(8) acc0:D, vgrf0:D, 1d\n", nullptr,
   "gen80", false},
  {"mul by 2 stays", "mul(8) vgrf1:D, vgrf0:D, 2d\n", nullptr},
  // mad
  {"mad by a factor of one in source 1 is an add of sources 0 and 2",
   "mad(8) vgrf3:F, vgrf0:F, 1.0f, vgrf2:F\n", "add(8) vgrf3:F, vgrf0:F, vgrf2:F\n", "gen80", true,
   {0, 2}, {3}},
  {"mad by a factor of one in source 2 is an add of sources 0 and 1",
   "mad(8) vgrf3:F, vgrf0:F, vgrf2:F, 1.0f\n", "add(8) vgrf3:F, vgrf0:F, vgrf2:F\n", "gen80", true,
   {0, 2}, {3}},
  {"mad of other types stays", "mad(8) vgrf3:D, vgrf0:D, 1d, vgrf2:D\n", nullptr, "gen80", false},
  // broadcast, shuffle
  {"broadcast of a uniform register is a NoMask move", "broadcast(8) vgrf1:UD, vgrf0<0>:UD, vgrf2:UD\n",
   "mov(8) vgrf1:UD, vgrf0<0>:UD NoMask\n", "gen80", true, {0, 2}},
  {"broadcast index 9 at SIMD8 reads channel 1", "broadcast(8) vgrf1:UD, vgrf0:UD, 9u\n",
   "mov(8) vgrf1:UD, vgrf0+0.4<0>:UD NoMask\n"},
  {"broadcast with a register index stays", "broadcast(8) vgrf1:UD, vgrf0:UD, vgrf2:UD\n", nullptr,
   "gen80", false},
  {"shuffle with an immediate index is a move of that channel", "shuffle(8) vgrf1:UD, vgrf0:UD, 3u\n",
   "mov(8) vgrf1:UD, vgrf0+0.12<0>:UD\n"},
  // the final exchange
  {"after a change, commuting immediates go second; an add whose second source is a register keeps its order",
   "and(8) vgrf1:UD, 12u, 10u\nadd(8) vgrf2:UD, 3u, vgrf0:UD\nand(8) vgrf3:UD, 5u, vgrf0:UD\n",
   "mov(8) vgrf1:UD, 8u\nadd(8) vgrf2:UD, 3u, vgrf0:UD\nand(8) vgrf3:UD, vgrf0:UD, 5u\n", "gen80",
   true, {0}, {1, 2, 3}},
  {"without a change nothing is exchanged", "and(8) vgrf3:UD, 5u, vgrf0:UD\n", nullptr, "gen80",
   true, {0}, {3}},
};

} // namespace

// Each row goes through three checks in turn: what the pass returns, the program text it leaves,
// and, if the row runs, whether the program still computes the same results.
TEST(ScalarPass, OptAlgebraicRules) {
  for (const algebraic_case &c : algebraic_cases) {
    // Puts the row's name into any failure message below, since all rows share the same
    // assertions.
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program, c.device);
    // The returned progress must match the row exactly: a rewrite reported as no change fails, and
    // so does a change reported where none is expected.
    EXPECT_EQ(f.run(pav_fs_opt_algebraic), c.expected != nullptr);
    // With a null expectation the input program is the reference, so an edit made while returning
    // false is caught here.
    f.expect_program(c.expected ? c.expected : c.program);
    if (!c.runs)
      continue;
    scalar_diff_spec spec;
    spec.input_vgrfs = c.inputs;
    spec.output_vgrfs = c.outputs;
    spec.compare_flags = c.flags;
    // undef marks every channel written and the moves of a broadcast run NoMask: those compare
    // with all channels enabled.
    const std::string want = c.expected ? c.expected : "";
    // The search looks at the expected text only. A split DF move contains undef and runs with all
    // channels on, whereas the predicated Q move has no undef and keeps the random mask; an
    // unchanged row searches an empty string and keeps it too.
    spec.random_exec_mask =
      want.find("undef") == std::string::npos && want.find("NoMask") == std::string::npos;
    const scalar_diff_result r = f.diff(spec);
    EXPECT_TRUE(r.same) << r.message << "\n" << joined(insn_lines(f.v()));
  }
}

// Word immediates: the assembler writes none, so they are put in by hand.
TEST(ScalarPass, OptAlgebraicShiftsWordImmediatesIntoBothHalves) {
  // The 1u operands only give the instruction its shape; both are replaced below before the pass
  // runs.
  pass_fixture f("shl(8) vgrf1:UW, 1u, 1u\n");
  // Both copies get the same immediates. Patching only the one the pass rewrites would make the
  // later comparison run two different programs.
  for (pav_fs_visitor *v : {f.before.v, f.after.v})
    pav_fs_for_each_insn(v, [](pav_scalar_insn *insn) {
      // The top bit is set so that the shift pushes a bit out of the 16-bit word, which shows
      // whether the result is cut to word size.
      pav_scalar_reg_from_hw(&insn->src[0], pav_imm_uw(0x8001));
      pav_scalar_reg_from_hw(&insn->src[1], pav_imm_uw(1));
    });
  EXPECT_TRUE(f.run(pav_fs_opt_algebraic));
  std::vector<pav_scalar_insn *> insns;
  pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *insn) { insns.push_back(insn); });
  // Fatal on purpose, because the checks below index the first element.
  ASSERT_EQ(insns.size(), 1u);
  EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_MOV));
  EXPECT_EQ(insns[0]->src[0].hw.file, unsigned(PAV_IMMEDIATE_VALUE));
  EXPECT_EQ(insns[0]->src[0].hw.type, unsigned(PAV_TYPE_UW));
  // 0x8001 << 1 is 0x10002; cut to 16 bits it is 0x0002, and the word is then repeated in the
  // upper half of the dword, giving 0x00020002. A fold done at dword width would leave 0x00010002
  // instead.
  EXPECT_EQ(insns[0]->src[0].hw.ud, 0x00020002u);
  scalar_diff_spec spec;
  // No inputs are named because both sources are immediates.
  spec.output_vgrfs = {1};
  const scalar_diff_result r = f.diff(spec);
  EXPECT_TRUE(r.same) << r.message;
}

// A mul that writes the accumulator through its flag (not its destination) is not simplified.
TEST(ScalarPass, OptAlgebraicLeavesAccumulatorWritersAlone) {
  // This is the same text as the table row that turns into a move, so the accumulator bit set next
  // is the only thing that can hold the rule back.
  pass_fixture f("mul(8) vgrf1:D, vgrf0:D, 1d\n");
  pav_fs_for_each_insn(f.v(), [](pav_scalar_insn *insn) { insn->writes_accumulator = 1; });
  EXPECT_FALSE(f.run(pav_fs_opt_algebraic));
  pav_fs_liveness(f.v());
  // The counterpart without the accumulator bit, where the multiplication by one must be
  // simplified.
  pass_fixture g("mul(8) vgrf1:D, vgrf0:D, 1d\n");
  // Liveness is requested before the pass so that the null check at the end shows the pass dropped
  // it, not that it was never computed.
  pav_fs_liveness(g.v());
  // Called directly on the visitor whose liveness was just requested, instead of through the
  // fixture's run.
  EXPECT_TRUE(pav_fs_opt_algebraic(g.v()));
  EXPECT_EQ(g.v()->liveness_analysis.object, nullptr); // a rewritten operand leaves no liveness
}
