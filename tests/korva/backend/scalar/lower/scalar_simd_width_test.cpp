// SIMD-width lowering: the lowered width as rows per opcode and generation, and the splitting
// itself (groups in order, sources taken apart and results put together, the end of thread, the
// residency masks, the destinations that need a temporary), each split program run in the
// interpreter against the original where it models the opcode; after the pass no instruction is
// wider than its row.
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "scalar_pass_fixture.h"

namespace {

// A logical sampler line: destination, coordinate and its component count, the other sources
// BAD but the residency immediate.
std::string tex_line(const char *op, unsigned width, const char *dst, const char *coord,
                     unsigned coords, bool residency = false, const char *pred = "") {
  std::string s = std::string(pred) + op + "(" + std::to_string(width) + ") " + dst + ", " + coord;
  for (unsigned k = 1; k < 12; k++)
    s += k == 7 || k == 8 ? ", 0u" : ", (null):UD";
  s += ", " + std::to_string(coords) + "u, 0u, " + (residency ? "1u" : "0u") + "\n";
  return s;
}

struct width_row {
  const char *what;
  const char *device;
  unsigned dispatch;
  std::string line;
  unsigned width;
};

unsigned lowered_width_of(const width_row &row) {
  interp_fixture f(row.device, row.dispatch);
  f.assemble(row.line.c_str());
  unsigned w = 0;
  pav_fs_for_each_insn(f.v, [&](pav_scalar_insn *insn) { w = pav_fs_lowered_simd_width(f.v, insn); });
  return w;
}

// Every instruction fits its row after the pass.
void expect_all_fit(pav_fs_visitor *v) {
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    EXPECT_EQ(pav_fs_lowered_simd_width(v, insn), insn->exec_size) << dump_line(v, insn);
  });
}

} // namespace

TEST(ScalarPass, LowerSimdWidthRows) {
  const width_row rows[] = {
    {"cmp with a destination on 7.0", "gen70", 16, "cmp.l.f0.0(16) vgrf2:F, vgrf0:F, vgrf1:F\n", 8},
    {"cmp with a destination on 7.5", "gen75", 16, "cmp.l.f0.0(16) vgrf2:F, vgrf0:F, vgrf1:F\n", 16},
    {"cmp into null on 7.0", "gen70", 16, "cmp.l.f0.0(16) null:F, vgrf0:F, vgrf1:F\n", 16},
    {"bfi1 on the 7.5 platform", "gen75", 16, "bfi1(16) vgrf2:UD, vgrf0:UD, vgrf1:UD\n", 8},
    {"bfi1 on 7.0", "gen70", 16, "bfi1(16) vgrf2:UD, vgrf0:UD, vgrf1:UD\n", 16},
    {"rcp on 6", "gen60", 16, "rcp(16) vgrf1:F, vgrf0:F\n", 8},
    {"rcp on 4", "gen40", 16, "rcp(16) vgrf1:F, vgrf0:F\n", 8},
    {"rcp on 4.5", "gen45", 16, "rcp(16) vgrf1:F, vgrf0:F\n", 16},
    {"rcp on 7", "gen70", 16, "rcp(16) vgrf1:F, vgrf0:F\n", 16},
    {"rcp of HF on 8", "gen80", 16, "rcp(16) vgrf1:HF, vgrf0:HF\n", 8},
    {"pow on 6", "gen60", 16, "pow(16) vgrf2:F, vgrf0:F, vgrf1:F\n", 8},
    {"pow on 5", "gen50", 16, "pow(16) vgrf2:F, vgrf0:F, vgrf1:F\n", 8},
    {"pow on 7", "gen70", 16, "pow(16) vgrf2:F, vgrf0:F, vgrf1:F\n", 16},
    {"int_quot", "gen80", 16, "int_quot(16) vgrf2:D, vgrf0:D, vgrf1:D\n", 8},
    {"a64 atomics at 8", "gen80", 16,
     "a64_untyped_atomic_logical(16) vgrf2:UD, vgrf0:UQ, vgrf1:UD, 1u\n", 8},
    {"a64 reads at 8 before generation 9", "gen80", 16,
     "a64_untyped_read_logical(16) vgrf2:UD, vgrf0:UQ, (null):UD, 1u\n", 8},
    {"quad_swizzle of dwords", "gen80", 16, "quad_swizzle(16) vgrf1:F, vgrf0:F, 68u\n", 8},
    {"quad_swizzle XYXY of qwords", "gen80", 16, "quad_swizzle(16) vgrf1:DF, vgrf0:DF, 68u\n", 4},
    {"quad_swizzle ZWZW of qwords", "gen80", 16, "quad_swizzle(16) vgrf1:DF, vgrf0:DF, 238u\n", 4},
    {"quad_swizzle of a uniform", "gen80", 16, "quad_swizzle(16) vgrf1:F, vgrf0<0>:F, 68u\n", 16},
    {"mov_indirect of qwords on 7", "gen70", 16,
     "mov_indirect(16) vgrf2:DF, vgrf0:DF, vgrf1:UD, 256u\n", 4},
    {"mov_indirect of qwords on 8", "gen80", 16,
     "mov_indirect(16) vgrf2:DF, vgrf0:DF, vgrf1:UD, 256u\n", 8},
    {"mov_indirect of dwords on 7", "gen70", 16,
     "mov_indirect(16) vgrf2:F, vgrf0:F, vgrf1:UD, 128u\n", 8},
    {"load_payload of two registers", "gen80", 16, "load_payload(16) vgrf2:F, vgrf0:F, vgrf1:F\n", 16},
    {"load_payload of four registers per component", "gen80", 16,
     "load_payload(16) vgrf2:DF, vgrf0:DF, vgrf1:DF\n", 8},
    {"load_payload at SIMD32", "gen80", 32, "load_payload(32) vgrf2:F, vgrf0:F\n", 16},
    {"mulh on 7", "gen70", 16, "mulh(16) vgrf2:D, vgrf0:D, vgrf1:D\n", 8},
    {"ddx on 7.0", "gen70", 16, "ddx_fine(16) vgrf1:F, vgrf0:F\n", 8},
    {"ddx on 7.5", "gen75", 16, "ddx_fine(16) vgrf1:F, vgrf0:F\n", 16},
    {"urb writes", "gen80", 16, "urb_write_logical(16) null:UD, vgrf0:UD, (null):UD, (null):UD, vgrf1:F, 1u\n", 8},
    {"a dual-source framebuffer write", "gen80", 16,
     "fb_write_logical(16) null:UD, vgrf0:F, vgrf1:F, (null):UD, (null):UD, (null):UD, (null):UD, 4u\n", 8},
    {"a single-source framebuffer write", "gen80", 16,
     "fb_write_logical(16) null:UD, vgrf0:F, (null):F, (null):UD, (null):UD, (null):UD, (null):UD, 4u\n", 16},
    {"txd", "gen80", 16, tex_line("txd_logical", 16, "vgrf2:F", "vgrf0:F", 2), 8},
    {"a short tex", "gen80", 16, tex_line("tex_logical", 16, "vgrf2:F", "vgrf0:F", 2), 16},
    {"generation 4 widens txf", "gen40", 8, tex_line("txf_logical", 8, "vgrf2:F", "vgrf0:D", 2), 16},
    {"generation 4 widens the varying pull", "gen40", 8,
     "varying_pull_const_logical(8) vgrf2:F, 0u, (null):UD, vgrf0:UD, 4u\n", 16},
    {"an add stays", "gen80", 16, "add(16) vgrf2:F, vgrf0:F, vgrf1:F\n", 16},
    {"an add at SIMD32 before generation 8", "gen70", 32, "add(32) vgrf2:F, vgrf0:F, vgrf1:F\n", 16},
    {"a find_live_channel stays", "gen80", 16, "find_live_channel(16) vgrf2:UD\n", 16},
  };
  for (const width_row &row : rows)
    EXPECT_EQ(lowered_width_of(row), row.width) << row.what;
}

TEST(ScalarPass, LowerSimdWidthSplitsIntoGroupsInOrder) {
  struct split_case {
    const char *name;
    const char *device;
    unsigned width;
    const char *program;
    const char *expected;
    std::vector<uint32_t> inputs;
    std::vector<uint32_t> outputs;
    bool runs = true;
    bool flags = false;
  };
  const split_case cases[] = {
    {"int_quot in two halves, group 0 first", "gen70", 16,
     "int_quot(16) vgrf2:D, vgrf0:D, vgrf1:D\n",
     "int_quot(8) vgrf2+0.0:D, vgrf0+0.0:D, vgrf1+0.0:D group0\n"
     "int_quot(8) vgrf2+1.0:D, vgrf0+1.0:D, vgrf1+1.0:D group8\n",
     {0, 1}, {2}, false},
    {"a uniform source is read unchanged by both halves, the other in its half", "gen70", 16,
     "cmp.l.f0.0(16) vgrf2:F, vgrf0:F, vgrf1<0>:F\n",
     "cmp.l.f0.0(8) vgrf2+0.0:F, vgrf0+0.0:F, vgrf1<0>:F group0\n"
     "cmp.l.f0.0(8) vgrf2+1.0:F, vgrf0+1.0:F, vgrf1<0>:F group8\n",
     {0, 1}, {2}, true, true},
    {"an add writing its own first source needs no temporary", "gen70", 32,
     "add(32) vgrf0:F, vgrf0:F, vgrf1:F\n",
     "add(16) vgrf0+0.0:F, vgrf0+0.0:F, vgrf1+0.0:F group0\n"
     "add(16) vgrf0+2.0:F, vgrf0+2.0:F, vgrf1+2.0:F group16\n",
     {0, 1}, {0}},
    {"an add writing over its first source at another offset goes through a temporary", "gen70",
     32, ".vgrf 0 5\nadd(32) vgrf0+1.0:F, vgrf0+0.0:F, vgrf1:F\n",
     "add(16) vgrf3:F, vgrf0+0.0:F, vgrf1+0.0:F group0\n"
     "add(16) vgrf2:F, vgrf0+2.0:F, vgrf1+2.0:F group16\n"
     "mov(16) vgrf0+3.0:F, vgrf2:F group16\n"
     "mov(16) vgrf0+1.0:F, vgrf3:F group0\n",
     {0, 1}, {0}},
  };
  for (const split_case &c : cases) {
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program, c.device, c.width);
    EXPECT_TRUE(f.run(pav_fs_lower_simd_width));
    f.expect_program(c.expected);
    expect_all_fit(f.v());
    if (!c.runs)
      continue;
    scalar_diff_spec spec;
    spec.input_vgrfs = c.inputs;
    spec.output_vgrfs = c.outputs;
    spec.compare_flags = c.flags;
    spec.random_exec_mask = true;
    const scalar_diff_result r = f.diff(spec);
    EXPECT_TRUE(r.same) << r.message << "\n" << joined(insn_lines(f.v()));
  }
}

// A predicated texture of four components: the destination's channels go into the temporaries
// before the messages, so that channels the predicate disables keep their value, and come back
// after both.
TEST(ScalarPass, LowerSimdWidthPredicatedTextureCopiesIntoTemporariesFirst) {
  const std::string text =
    ".vgrf 2 8\n" + tex_line("txd_logical", 16, "vgrf2:F", "vgrf0:F", 2, false, "(+f0.0) ");
  pass_fixture f(text.c_str(), "gen80", 16);
  for (pav_fs_visitor *v : {f.before.v, f.after.v})
    pav_fs_for_each_insn(v, [](pav_scalar_insn *insn) { insn->size_written = 4 * 64; });
  EXPECT_TRUE(f.run(pav_fs_lower_simd_width));
  std::vector<std::string> lines = insn_lines(f.v());
  std::vector<std::string> shape;
  for (const std::string &l : lines)
    shape.push_back(l.substr(0, l.find(' ')) + (l.find("group8") != std::string::npos ? " 8" : " 0"));
  // Group 8, then group 0 (the copies are made from the last down): the coordinate's two
  // components apart and the destination's four components into the temporary; the two
  // messages, group 0 first; the four components back, group 8 first.
  const std::vector<std::string> want = {
    "mov(8) 8", "mov(8) 8", "mov(8) 8", "mov(8) 8", "mov(8) 8", "mov(8) 8", "mov(8) 0",
    "mov(8) 0", "mov(8) 0", "mov(8) 0", "mov(8) 0", "mov(8) 0", "(+f0.0) 0", "(+f0.0) 8",
    "mov(8) 8", "mov(8) 8", "mov(8) 8", "mov(8) 8", "mov(8) 0", "mov(8) 0", "mov(8) 0",
    "mov(8) 0"};
  EXPECT_EQ(shape, want) << joined(lines);
  unsigned k = 0;
  pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *insn) {
    if (insn->opcode == PAV_OPCODE_TXD_LOGICAL) {
      EXPECT_EQ(insn->size_written, 4u * 32u);
      EXPECT_EQ(insn->src[0].hw.file, unsigned(PAV_VGRF));
      EXPECT_NE(insn->src[0].hw.nr, 0u); // the coordinate moved apart
      EXPECT_NE(insn->dst.hw.nr, 2u);
    }
    if (k == 2 || k == 8) { // the first destination component into a temporary
      EXPECT_EQ(insn->src[0].hw.nr, 2u);
    }
    k++;
  });
  expect_all_fit(f.v());
}

// Only the last copy ends the thread; the URB entries the copies write are those the original
// writes.
TEST(ScalarPass, LowerSimdWidthEndsTheThreadOnlyOnTheLastCopy) {
  const char *text = ".vgrf 1 4\nmov(16) vgrf2:UD, 0u\n"
                     "urb_write_logical(16) (EOT) null:UD, vgrf0:UD, (null):UD, (null):UD, "
                     "vgrf1:F, 2u\n";
  pass_fixture f(text, "gen80", 16);
  for (pav_fs_visitor *v : {f.before.v, f.after.v})
    pav_fs_for_each_insn(v, [](pav_scalar_insn *insn) {
      if (insn->opcode == PAV_OPCODE_URB_WRITE_LOGICAL)
        insn->mlen = 0;
    });
  EXPECT_TRUE(f.run(pav_fs_lower_simd_width));
  std::vector<const pav_scalar_insn *> writes;
  pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *insn) {
    if (insn->opcode == PAV_OPCODE_URB_WRITE_LOGICAL)
      writes.push_back(insn);
  });
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]->group, 0u);
  EXPECT_FALSE(writes[0]->eot);
  EXPECT_EQ(writes[1]->group, 8u);
  EXPECT_TRUE(writes[1]->eot);
  EXPECT_EQ(f.v()->cfg->blocks[f.v()->cfg->num_blocks - 1]->end_ip,
            f.v()->cfg->blocks[0]->start_ip + int(insn_lines(f.v()).size()) - 1);
  // Distinct handles per channel: each channel's entry gets its two components.
  scalar_interp_config cfg = f.before.config();
  std::vector<uint32_t> handles(16), data(32);
  for (unsigned c = 0; c < 16; c++) {
    handles[c] = c;
    data[c] = 100 + c;
    data[16 + c] = 200 + c;
  }
  cfg.vgrf_init[0] = bytes_of(handles);
  cfg.vgrf_init[1] = bytes_of(data);
  const scalar_interp_result a = f.before.run(cfg), b = f.after.run(cfg);
  ASSERT_TRUE(a.ok) << a.message;
  ASSERT_TRUE(b.ok) << b.message;
  EXPECT_EQ(a.state.urb, b.state.urb);
  EXPECT_EQ(scalar_interp_urb_dword(b.state, 9, 1), 209u);
}

// A SIMD32 texture with residency split into two SIMD16 messages: each copy's 16-bit residency
// mask goes to its own half of the destination's residency dword.
TEST(ScalarPass, LowerSimdWidthPutsTheResidencyMasksSideBySide) {
  const std::string text = ".vgrf 2 17\n" + tex_line("tex_logical", 32, "vgrf2:F", "vgrf0:F", 2, true);
  pass_fixture f(text.c_str(), "gen80", 32);
  for (pav_fs_visitor *v : {f.before.v, f.after.v})
    pav_fs_for_each_insn(v, [](pav_scalar_insn *insn) { insn->size_written = 4 * 128 + 32; });
  EXPECT_TRUE(f.run(pav_fs_lower_simd_width));
  std::vector<const pav_scalar_insn *> residency;
  unsigned copies = 0;
  pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *insn) {
    if (insn->opcode == PAV_OPCODE_TEX_LOGICAL) {
      copies++;
      EXPECT_EQ(insn->exec_size, 16u);
      EXPECT_EQ(insn->size_written, 4u * 64u + 32u);
    }
    if (insn->opcode == PAV_OPCODE_MOV && insn->exec_size == 1)
      residency.push_back(insn);
  });
  EXPECT_EQ(copies, 2u);
  ASSERT_EQ(residency.size(), 2u);
  // The group-16 copy's zip comes first (each copy's zip goes before the saved position).
  EXPECT_EQ(residency[0]->dst.offset, 4u * 128u + 2u);
  EXPECT_EQ(residency[1]->dst.offset, 4u * 128u + 0u);
  for (const pav_scalar_insn *m : residency) {
    EXPECT_TRUE(m->no_mask);
    EXPECT_EQ(m->dst.hw.type, unsigned(PAV_TYPE_UW));
    EXPECT_EQ(m->dst.hw.nr, 2u);
  }
  expect_all_fit(f.v());
}

TEST(ScalarPass, LowerSimdWidthWithoutWorkKeepsTheAnalyses) {
  pass_fixture f("add(8) vgrf2:F, vgrf0:F, vgrf1:F\n");
  pav_fs_liveness(f.v());
  EXPECT_FALSE(pav_fs_lower_simd_width(f.v()));
  EXPECT_NE(f.v()->liveness_analysis.object, nullptr);
}

// Generation 4 runs txf 16 channels wide in a SIMD8 program: the coordinate is copied into the
// low half of a 16-channel temporary, the message writes a temporary, and its low halves are
// moved back into the destination.
TEST(ScalarPass, LowerSimdWidthWidensGeneration4Fetches) {
  const std::string text = ".vgrf 0 2\n.vgrf 2 2\n" + tex_line("txf_logical", 8, "vgrf2:F", "vgrf0:D", 2);
  pass_fixture f(text.c_str(), "gen40", 8);
  for (pav_fs_visitor *v : {f.before.v, f.after.v})
    pav_fs_for_each_insn(v, [](pav_scalar_insn *insn) { insn->size_written = 2 * 32; });
  EXPECT_TRUE(f.run(pav_fs_lower_simd_width));
  std::vector<pav_scalar_insn *> i;
  pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *x) { i.push_back(x); });
  ASSERT_EQ(i.size(), 5u) << joined(insn_lines(f.v()));
  for (unsigned k : {0u, 1u, 3u, 4u}) {
    EXPECT_EQ(i[k]->opcode, unsigned(PAV_OPCODE_MOV));
    EXPECT_EQ(i[k]->exec_size, 8u);
  }
  EXPECT_EQ(i[2]->opcode, unsigned(PAV_OPCODE_TXF_LOGICAL));
  EXPECT_EQ(i[2]->exec_size, 16u);
  EXPECT_EQ(i[2]->size_written, 2u * 64u);
  EXPECT_EQ(i[2]->src[0].hw.nr, i[0]->dst.hw.nr);
  EXPECT_EQ(i[1]->dst.offset, 64u); // the coordinate's second component at 16 channels
  EXPECT_EQ(i[3]->dst.hw.nr, 2u);
  EXPECT_EQ(i[4]->dst.offset, 32u);
  EXPECT_EQ(i[4]->src[0].offset, 64u);
  expect_all_fit(f.v());
}
