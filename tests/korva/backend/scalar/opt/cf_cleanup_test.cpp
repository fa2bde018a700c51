// The control-flow cleanups: one table per pass of programs with what the pass makes of each,
// run by the interpreter against the original; loops nested past the depths with a bit of their
// own; both passes on the shader base alone; and random programs.
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_fixture.h"
#include "scalar_pass_fixture.h"

namespace {

bool predicated_break(pav_fs_visitor *v) { return pav_opt_predicated_break(v); }
bool dead_control_flow(pav_fs_visitor *v) { return pav_dead_control_flow_eliminate(v); }

struct cf_case {
  const char *name;
  const char *program;
  const char *expected; // null: unchanged
  int blocks_removed = -1; // when not -1, how many blocks fewer the graph has
  bool runs = true;
};

// vgrf0 is the input; vgrf1 to vgrf5 are compared.
const char *const LOOP_SETUP = "and(8) vgrf2:UD, vgrf0:UD, 3u\nmov(8) vgrf1:UD, 0u\n"
                               "mov(8) vgrf3:UD, 0u\nmov(8) vgrf4:UD, 0u\nmov(8) vgrf5:UD, 0u\n";

const cf_case predicated_break_cases[] = {
  {"a body starting with if, break, endif",
   "cmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\ndo(8)\n(+f0.0) if(8)\nbreak(8)\nendif(8)\n"
   "add(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\nwhile(8)\n",
   "cmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\ndo(8)\n(+f0.0) break(8)\n"
   "add(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\nwhile(8)\n"},
  {"a continue under an inverted predicate",
   "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n"
   "(+f0.0) break(8)\nand.z.f0.1(8) null:UD, vgrf1:UD, 1u\n(-f0.1) if(8)\ncont(8)\nendif(8)\n"
   "add(8) vgrf3:UD, vgrf3:UD, vgrf1:UD\nwhile(8)\n",
   "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n"
   "(+f0.0) break(8)\nand.z.f0.1(8) null:UD, vgrf1:UD, 1u\n(-f0.1) cont(8)\n"
   "add(8) vgrf3:UD, vgrf3:UD, vgrf1:UD\nwhile(8)\n"},
  {"a last break folds into the while",
   "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n"
   "(+f0.0) if(8)\nbreak(8)\nendif(8)\nwhile(8)\n",
   "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n"
   "(-f0.0) while(8)\n"},
  {"not when the loop continues",
   "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.l.f0.1(8) null:UD, vgrf1:UD, 2u\n"
   "(+f0.1) if(8)\ncont(8)\nendif(8)\nadd(8) vgrf3:UD, vgrf3:UD, 1u\n"
   "cmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n(+f0.0) if(8)\nbreak(8)\nendif(8)\nwhile(8)\n",
   "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.l.f0.1(8) null:UD, vgrf1:UD, 2u\n(+f0.1) cont(8)\n"
   "add(8) vgrf3:UD, vgrf3:UD, 1u\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n"
   "(+f0.0) break(8)\nwhile(8)\n"},
  {"a continue of an inner loop does not stop the outer fold",
   "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\nmov(8) vgrf3:UD, 0u\ndo(8)\n"
   "add(8) vgrf3:UD, vgrf3:UD, 1u\ncmp.ge.f1.0(8) null:UD, vgrf3:UD, 2u\n(+f1.0) break(8)\n"
   "cmp.z.f0.1(8) null:UD, vgrf3:UD, 1u\n(+f0.1) if(8)\ncont(8)\nendif(8)\n"
   "add(8) vgrf4:UD, vgrf4:UD, 1u\nwhile(8)\n"
   "cmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n(+f0.0) if(8)\nbreak(8)\nendif(8)\nwhile(8)\n",
   "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\nmov(8) vgrf3:UD, 0u\ndo(8)\n"
   "add(8) vgrf3:UD, vgrf3:UD, 1u\ncmp.ge.f1.0(8) null:UD, vgrf3:UD, 2u\n(+f1.0) break(8)\n"
   "cmp.z.f0.1(8) null:UD, vgrf3:UD, 1u\n(+f0.1) cont(8)\nadd(8) vgrf4:UD, vgrf4:UD, 1u\n"
   "while(8)\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n(-f0.0) while(8)\n"},
  // After an inner loop's fold the walk is back at the outer depth, whose "cont" must keep its
  // break: folded, a channel continuing in the first iteration would meet the while with the
  // flag still true from before the loop and leave.
  {"an outer continue still counts after an inner fold",
   "cmp.z.f0.0(8) null:UD, vgrf0:UD, vgrf0:UD\nand(8) vgrf5:UD, vgrf0:UD, 4u\ndo(8)\n"
   "add(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.l.f0.1(8) null:UD, vgrf1:UD, vgrf5:UD\n(+f0.1) if(8)\n"
   "cont(8)\nendif(8)\nmov(8) vgrf3:UD, 0u\ndo(8)\nadd(8) vgrf3:UD, vgrf3:UD, 1u\n"
   "cmp.ge.f1.0(8) null:UD, vgrf3:UD, 2u\n(+f1.0) if(8)\nbreak(8)\nendif(8)\nwhile(8)\n"
   "add(8) vgrf4:UD, vgrf4:UD, vgrf3:UD\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n"
   "(+f0.0) if(8)\nbreak(8)\nendif(8)\nwhile(8)\n",
   "cmp.z.f0.0(8) null:UD, vgrf0:UD, vgrf0:UD\nand(8) vgrf5:UD, vgrf0:UD, 4u\ndo(8)\n"
   "add(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.l.f0.1(8) null:UD, vgrf1:UD, vgrf5:UD\n(+f0.1) cont(8)\n"
   "mov(8) vgrf3:UD, 0u\ndo(8)\nadd(8) vgrf3:UD, vgrf3:UD, 1u\n"
   "cmp.ge.f1.0(8) null:UD, vgrf3:UD, 2u\n(-f1.0) while(8)\n"
   "add(8) vgrf4:UD, vgrf4:UD, vgrf3:UD\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n"
   "(+f0.0) break(8)\nwhile(8)\n"},
  {"an if testing its own sources has no predicate to give",
   "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\nif.ge(8) null:UD, vgrf1:UD, vgrf2:UD\nbreak(8)\n"
   "endif(8)\nwhile(8)\n",
   nullptr, -1, false},
};

const cf_case dead_control_flow_cases[] = {
  {"an empty if merges the blocks around it",
   "mov(8) vgrf1:UD, 1u\n(+f0.0) if(8)\nendif(8)\nmov(8) vgrf3:UD, 2u\n",
   "mov(8) vgrf1:UD, 1u\nmov(8) vgrf3:UD, 2u\n", 1},
  {"an empty if after a loop leaves the while's block alone",
   "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n"
   "(+f0.0) break(8)\nwhile(8)\n(+f0.0) if(8)\nendif(8)\nmov(8) vgrf3:UD, 2u\n",
   "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\ncmp.ge.f0.0(8) null:UD, vgrf1:UD, vgrf2:UD\n"
   "(+f0.0) break(8)\nwhile(8)\nmov(8) vgrf3:UD, 2u\n", 1},
  {"empty ifs nested go in one run",
   "mov(8) vgrf1:UD, 1u\n(+f0.0) if(8)\n(+f0.1) if(8)\nendif(8)\nendif(8)\nmov(8) vgrf3:UD, 2u\n",
   "mov(8) vgrf1:UD, 1u\nmov(8) vgrf3:UD, 2u\n", 3},
  {"an empty else branch",
   "(+f0.0) if(8)\nmov(8) vgrf1:UD, 1u\nelse(8)\nendif(8)\nmov(8) vgrf3:UD, 2u\n",
   "(+f0.0) if(8)\nmov(8) vgrf1:UD, 1u\nendif(8)\nmov(8) vgrf3:UD, 2u\n"},
  {"an empty then branch inverts the if",
   "(+f0.0) if(8)\nelse(8)\nmov(8) vgrf1:UD, 1u\nendif(8)\nmov(8) vgrf3:UD, 2u\n",
   "(-f0.0) if(8)\nmov(8) vgrf1:UD, 1u\nendif(8)\nmov(8) vgrf3:UD, 2u\n", 1},
  {"both branches empty",
   "mov(8) vgrf1:UD, 1u\n(+f0.0) if(8)\nelse(8)\nendif(8)\n",
   "mov(8) vgrf1:UD, 1u\n"},
  {"an if without a predicate keeps its else",
   "if(8)\nelse(8)\nmov(8) vgrf1:UD, 1u\nendif(8)\nmov(8) vgrf3:UD, 2u\n", nullptr, -1, false},
  {"an if at the program's end",
   "mov(8) vgrf1:UD, 1u\n(+f0.0) if(8)\nendif(8)\n", "mov(8) vgrf1:UD, 1u\n"},
};

void run_table(const cf_case *cases, size_t n, bool (*pass)(pav_fs_visitor *)) {
  for (size_t k = 0; k < n; k++) {
    const cf_case &c = cases[k];
    SCOPED_TRACE(c.name);
    const std::string text = std::string(LOOP_SETUP) + c.program;
    pass_fixture f(text.c_str());
    const int blocks = f.v()->cfg->num_blocks;
    EXPECT_EQ(f.run(pass), c.expected != nullptr);
    f.expect_program((std::string(LOOP_SETUP) + (c.expected ? c.expected : c.program)).c_str());
    if (c.blocks_removed >= 0) {
      EXPECT_EQ(blocks - f.v()->cfg->num_blocks, c.blocks_removed);
    }
    if (c.runs) {
      scalar_diff_spec spec;
      spec.input_vgrfs = {0};
      spec.output_vgrfs = {1, 2, 3, 4, 5};
      spec.random_exec_mask = true;
      spec.runs = 12;
      const scalar_diff_result r = f.diff(spec);
      EXPECT_TRUE(r.same) << r.message;
    }
  }
}

TEST(CfCleanup, PredicatedBreakTable) {
  run_table(predicated_break_cases, std::size(predicated_break_cases), predicated_break);
}

TEST(CfCleanup, DeadControlFlowTable) {
  run_table(dead_control_flow_cases, std::size(dead_control_flow_cases), dead_control_flow);
}

// Loops nested n deep, the innermost with a "cont", each closing with an add and if / break /
// endif before its while; f0.0 is true and f0.1 false everywhere, so every loop runs once.
std::string nested_loops(unsigned n) {
  std::string s = "cmp.z.f0.0(8) null:UD, vgrf0:UD, vgrf0:UD\ncmp.nz.f0.1(8) null:UD, vgrf0:UD, vgrf0:UD\n";
  for (unsigned d = 0; d < n; d++)
    s += "do(8)\nadd(8) vgrf1:UD, vgrf1:UD, 1u\n";
  s += "(+f0.1) if(8)\ncont(8)\nendif(8)\n";
  for (unsigned d = 0; d < n; d++)
    s += "add(8) vgrf2:UD, vgrf2:UD, 1u\n(+f0.0) if(8)\nbreak(8)\nendif(8)\nwhile(8)\n";
  return "mov(8) vgrf1:UD, 0u\nmov(8) vgrf2:UD, 0u\n" + s;
}

// The continue bit of the innermost loop is its own below depth 128; from depth 127 on the
// loops share one, so a "cont" at depth 130 keeps the breaks of depths 127 to 130.
TEST(CfCleanup, DepthsFrom127ShareOneContinueBit) {
  struct row {
    unsigned depth;
    unsigned whiles_left_unpredicated;
  } rows[] = {{3, 1}, {127, 1}, {128, 2}, {130, 4}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.depth);
    const std::string text = nested_loops(r.depth);
    pass_fixture f(text.c_str());
    EXPECT_TRUE(f.run(predicated_break));
    unsigned plain = 0, predicated = 0, breaks = 0;
    pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *insn) {
      if (insn->opcode == PAV_OPCODE_WHILE)
        (insn->predicate ? predicated : plain)++;
      breaks += insn->opcode == PAV_OPCODE_BREAK;
    });
    EXPECT_EQ(plain, r.whiles_left_unpredicated);
    EXPECT_EQ(predicated, r.depth - r.whiles_left_unpredicated);
    EXPECT_EQ(breaks, r.whiles_left_unpredicated);
    scalar_diff_spec spec;
    spec.input_vgrfs = {0};
    spec.output_vgrfs = {1, 2};
    spec.runs = 2;
    const scalar_diff_result d = f.diff(spec);
    EXPECT_TRUE(d.same) << d.message;
  }
}

// Both passes need only the shader base: here a shader of no IR of its own, whose instructions
// are the flow opcodes alone.
TEST(CfCleanup, BothPassesRunOnTheShaderBase) {
  scalar_fixture f;
  f.append(PAV_OPCODE_DO);
  f.append(PAV_OPCODE_IF, true);
  f.append(PAV_OPCODE_BREAK);
  f.append(PAV_OPCODE_ENDIF);
  f.append(PAV_OPCODE_IF, true);
  f.append(PAV_OPCODE_ENDIF);
  f.append(PAV_OPCODE_WHILE);
  pav_backend_shader_ensure_cfg(&f.shader);
  EXPECT_TRUE(pav_opt_predicated_break(&f.shader));
  EXPECT_EQ(cfg_check(f.shader.cfg), "");
  EXPECT_TRUE(pav_dead_control_flow_eliminate(&f.shader));
  EXPECT_EQ(cfg_check(f.shader.cfg), "");
  EXPECT_FALSE(pav_dead_control_flow_eliminate(&f.shader));
  std::vector<unsigned> ops;
  for (int b = 0; b < f.shader.cfg->num_blocks; b++)
    for (pav_ir_insn *i : block_insns(f.shader.cfg->blocks[b]))
      ops.push_back(i->opcode);
  EXPECT_EQ(ops, (std::vector<unsigned>{PAV_OPCODE_DO, PAV_OPCODE_BREAK, PAV_OPCODE_WHILE}));
}

TEST(CfCleanup, RandomProgramsComputeTheSame) {
  check_on_random_programs(predicated_break, 80);
  check_on_random_programs(dead_control_flow, 80);
}

} // namespace
