// Virtual-register splitting and compaction: the pieces of each access pattern, the numbers
// compaction leaves (the barycentric registers with them), undefs split per piece, and the
// allocator's sizes, offsets and total; the split programs run in the interpreter against the
// original through a register neither pass renumbers.
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

std::vector<uint32_t> sizes_of(const pav_fs_visitor *v) {
  return std::vector<uint32_t>(v->alloc.sizes, v->alloc.sizes + v->alloc.count);
}

void expect_running_sums(const pav_fs_visitor *v) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < v->alloc.count; i++) {
    EXPECT_EQ(v->alloc.offsets[i], sum) << "register " << i;
    sum += v->alloc.sizes[i];
  }
  EXPECT_EQ(v->alloc.total_size, sum);
}

struct split_case {
  const char *name;
  unsigned width;
  const char *program;
  const char *expected;
  std::vector<uint32_t> sizes; // after the pass
  std::vector<uint32_t> outputs;
};

const split_case split_cases[] = {
  {"four single-register accesses split four ways, the last keeping the number", 8,
   ".vgrf 1 4\n"
   "mov(8) vgrf1+0.0:UD, vgrf0:UD\nmov(8) vgrf1+1.0:UD, 1u\nmov(8) vgrf1+2.0:UD, 2u\n"
   "mov(8) vgrf1+3.0:UD, 3u\n"
   "add(8) vgrf2:UD, vgrf1+0.0:UD, vgrf1+1.0:UD\nadd(8) vgrf2:UD, vgrf2:UD, vgrf1+2.0:UD\n"
   "add(8) vgrf2:UD, vgrf2:UD, vgrf1+3.0:UD\n",
   "mov(8) vgrf3:UD, vgrf0:UD\nmov(8) vgrf4:UD, 1u\nmov(8) vgrf5:UD, 2u\nmov(8) vgrf1:UD, 3u\n"
   "add(8) vgrf2:UD, vgrf3:UD, vgrf4:UD\nadd(8) vgrf2:UD, vgrf2:UD, vgrf5:UD\n"
   "add(8) vgrf2:UD, vgrf2:UD, vgrf1:UD\n",
   {1, 1, 1, 1, 1, 1}, {2}},
  {"a SIMD16 pair read at offset 0 gives pieces of 2, 1 and 1", 8,
   ".vgrf 1 4\n"
   "mov(8) vgrf1+0.0:UD, vgrf0:UD\nmov(8) vgrf1+1.0:UD, 1u\nmov(8) vgrf1+2.0:UD, 2u\n"
   "mov(8) vgrf1+3.0:UD, 3u\n"
   "mov(16) vgrf2:UD, vgrf1+0.0:UD NoMask group0\nadd(8) vgrf2+0.0:UD, vgrf1+2.0:UD, vgrf1+3.0:UD\n",
   "mov(8) vgrf3+0.0:UD, vgrf0:UD\nmov(8) vgrf3+1.0:UD, 1u\nmov(8) vgrf4:UD, 2u\nmov(8) vgrf1:UD, 3u\n"
   "mov(16) vgrf2:UD, vgrf3:UD NoMask group0\nadd(8) vgrf2+0.0:UD, vgrf4:UD, vgrf1:UD\n",
   {1, 1, 2, 2, 1}, {2}},
  {"an undef over a 2 + 2 split becomes two undefs of 64 bytes", 16,
   ".vgrf 1 4\nundef(16) vgrf1:UD\n"
   "mov(16) vgrf1+0.0:UD, vgrf0:UD\nmov(16) vgrf1+2.0:UD, 7u\n"
   "add(16) vgrf2:UD, vgrf1+0.0:UD, vgrf1+2.0:UD\n",
   "undef(16) vgrf3+0.0:UD\nundef(16) vgrf1+0.0:UD\nmov(16) vgrf3:UD, vgrf0:UD\n"
   "mov(16) vgrf1:UD, 7u\nadd(16) vgrf2:UD, vgrf3:UD, vgrf1:UD\n",
   {2, 2, 2, 2}, {2}},
};

// Compaction keeps the live variables it renumbers: they must be those a build over the
// compacted program makes, set for set and range for range; so must the build after the next
// change, made in the renumbered record's memory.
void expect_liveness_as_built(pav_fs_visitor *v) {
  const pav_scalar_liveness *kept = v->liveness_analysis.object;
  ASSERT_NE(kept, nullptr);
  pav_scalar_liveness fresh;
  pav_scalar_liveness_init(&fresh, v);
  expect_same_liveness(kept, &fresh, v->cfg->num_blocks);
  v->drop_analyses(PAV_ANALYSIS_INSN_DATA_FLOW);
  const pav_scalar_liveness *rebuilt = pav_fs_liveness(v);
  EXPECT_EQ(rebuilt, kept) << "the dropped record serves the next build";
  expect_same_liveness(rebuilt, &fresh, v->cfg->num_blocks);
  pav_scalar_liveness_destroy(&fresh);
}

} // namespace

TEST(ScalarPass, SplitVirtualGrfs) {
  for (const split_case &c : split_cases) {
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program, "gen80", c.width);
    EXPECT_TRUE(f.run(pav_fs_split_virtual_grfs));
    f.expect_program(c.expected);
    EXPECT_EQ(sizes_of(f.v()), c.sizes);
    expect_running_sums(f.v());
    unsigned undefs = 0;
    pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *insn) {
      if (insn->opcode == PAV_OPCODE_UNDEF) {
        EXPECT_EQ(insn->size_written, 64u);
        undefs++;
      }
    });
    EXPECT_EQ(undefs, std::string(c.program).find("undef") != std::string::npos ? 2u : 0u);
    scalar_diff_spec spec;
    spec.input_vgrfs = {0};
    spec.output_vgrfs = c.outputs;
    const scalar_diff_result r = f.diff(spec);
    EXPECT_TRUE(r.same) << r.message << "\n" << joined(insn_lines(f.v()));
  }
}

TEST(ScalarPass, SplitVirtualGrfsLeavesRegistersAccessedWhole) {
  pass_fixture f(".vgrf 1 2\nmov(16) vgrf1:UD, vgrf0:UD\nmov(16) vgrf2:UD, vgrf1:UD\n", "gen80", 16);
  EXPECT_FALSE(f.run(pav_fs_split_virtual_grfs));
  EXPECT_EQ(sizes_of(f.v()), (std::vector<uint32_t>{2, 2, 2}));
}

// Compaction: the unused register goes, the numbers above it move down, the allocator's sums
// follow, and a barycentric register nothing reads turns BAD.
TEST(ScalarPass, CompactVirtualGrfs) {
  pass_fixture f(".vgrf 1 3\n.vgrf 3 2\nmov(8) vgrf2:UD, vgrf0:UD\nmov(16) vgrf3:UD, vgrf2:UD NoMask group0\n");
  pav_fs_visitor *v = f.v();
  pav_scalar_reg_init(&v->barycentric_regs[0], PAV_VGRF, 1, PAV_TYPE_F);
  pav_scalar_reg_init(&v->barycentric_regs[1], PAV_VGRF, 3, PAV_TYPE_F);
  pav_scalar_reg_init(&v->barycentric_regs[2], PAV_UNIFORM, 1, PAV_TYPE_F);
  pav_fs_liveness(v);
  EXPECT_TRUE(f.run(pav_fs_compact_virtual_grfs));
  expect_liveness_as_built(v);
  f.expect_program("mov(8) vgrf1:UD, vgrf0:UD\nmov(16) vgrf2:UD, vgrf1:UD NoMask group0\n");
  EXPECT_EQ(sizes_of(v), (std::vector<uint32_t>{1, 2, 2}));
  expect_running_sums(v);
  EXPECT_EQ(v->barycentric_regs[0].hw.file, unsigned(PAV_BAD_FILE));
  EXPECT_EQ(v->barycentric_regs[1].hw.file, unsigned(PAV_VGRF));
  EXPECT_EQ(v->barycentric_regs[1].hw.nr, 2u);
  EXPECT_EQ(v->barycentric_regs[2].hw.file, unsigned(PAV_UNIFORM));
  EXPECT_EQ(v->barycentric_regs[2].hw.nr, 1u);
}

// Registers left out before, between and after those in use, with values live across an if
// and around a loop: the live variables compaction carries over are those of a new build, and
// a compaction that leaves nothing out keeps them as they were.
TEST(ScalarPass, CompactVirtualGrfsKeepsTheLiveVariables) {
  pass_fixture f(".vgrf 2 2\n.vgrf 5 3\n"
                 "mov(8) vgrf3:UD, 1u\nmov(16) vgrf5+1.0:UD, vgrf3:UD NoMask group0\n"
                 "(+f0.1) if(8)\nmov(8) vgrf6:UD, vgrf5+2.0:UD\nendif(8)\n"
                 "do(8)\nadd(8) vgrf3:UD, vgrf3:UD, 1u\ncmp.ge.f0.0(8) null:UD, vgrf3:UD, vgrf6:UD\n"
                 "(+f0.0) break(8)\nwhile(8)\nadd(8) vgrf8:UD, vgrf3:UD, vgrf5+1.0:UD\n");
  pav_fs_visitor *v = f.v();
  pav_fs_liveness(v);
  EXPECT_TRUE(f.run(pav_fs_compact_virtual_grfs));
  expect_liveness_as_built(v);
  const pav_scalar_liveness *kept = v->liveness_analysis.object;
  EXPECT_FALSE(f.run(pav_fs_compact_virtual_grfs));
  EXPECT_EQ(v->liveness_analysis.object, kept);
  expect_liveness_as_built(v);
}

// Enough registers of one to three variables, each written before an if and read after it, that
// the kept variables move down by amounts other than whole words and across word boundaries:
// every seventh left out (no word of variables stays together), or only the first (the words
// after it move whole, each across two words, the last one part full). The carried-over sets
// are still those of a new build.
TEST(ScalarPass, CompactVirtualGrfsKeepsManyLiveVariables) {
  struct layout {
    const char *name;
    int registers;
    int (*size)(int r);
    bool (*left_out)(int r);
  };
  static const layout layouts[] = {
      {"every seventh left out", 90, [](int r) { return 1 + r % 3; },
       [](int r) { return r % 7 == 3; }},
      {"the first left out", 100, [](int r) { return r == 0 ? 3 : 1; },
       [](int r) { return r == 0; }},
  };
  for (const layout &c : layouts) {
    SCOPED_TRACE(c.name);
    std::string text, reads;
    const std::string sum = "vgrf" + std::to_string(c.registers);
    for (int r = 0; r < c.registers; r++) {
      const int size = c.size(r);
      text += ".vgrf " + std::to_string(r) + " " + std::to_string(size) + "\n";
      if (c.left_out(r))
        continue;
      for (int k = 0; k < size; k++) {
        const std::string reg = "vgrf" + std::to_string(r) + "+" + std::to_string(k) + ".0:UD";
        text += "mov(8) " + reg + ", " + std::to_string(r) + "u\n";
        reads += "add(8) " + sum + ":UD, " + reg + ", 1u\n";
      }
    }
    pass_fixture f((text + "(+f0.1) if(8)\nmov(8) vgrf" + std::to_string(c.registers + 1) +
                    ":UD, 2u\nendif(8)\n" + reads)
                       .c_str());
    pav_fs_visitor *v = f.v();
    pav_fs_liveness(v);
    EXPECT_TRUE(f.run(pav_fs_compact_virtual_grfs));
    expect_liveness_as_built(v);
  }
}

// The random programs' two-register values are accessed by halves: splitting renumbers them, so
// the single-register working values are compared.
TEST(ScalarPass, SplitVirtualGrfsOnRandomPrograms) {
  for (uint64_t seed = 1; seed <= 40; seed++) {
    random_program gen(seed, {});
    const std::string text = gen.text();
    SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + text);
    pass_fixture f(text.c_str());
    EXPECT_TRUE(f.run(pav_fs_split_virtual_grfs));
    expect_running_sums(f.v());
    scalar_diff_spec spec;
    spec.input_vgrfs = random_program::inputs();
    for (uint32_t r = RANDOM_INPUTS; r < RANDOM_WIDE; r++)
      spec.output_vgrfs.push_back(r);
    spec.random_exec_mask = true;
    spec.runs = 6;
    spec.seed = seed;
    const scalar_diff_result r = f.diff(spec);
    ASSERT_TRUE(r.same) << r.message << "\nafter:\n" << joined(insn_lines(f.v()));
  }
}
