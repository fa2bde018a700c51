// Common-subexpression elimination of the scalar IR: one table of programs with what the pass
// makes of each, the temporary and its copies run by the interpreter against the original; the
// register-overlap rule of the kill step; the kill by a passed last use; the copy of a result of
// several components; no live variables built; and random programs.
#include <string>

#include <gtest/gtest.h>

#include "korva/backend/scalar/opt/pav_fs_cse.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "scalar_pass_fixture.h"

namespace {

struct cse_case {
  const char *name;
  const char *program;
  const char *expected; // null: unchanged
  bool runs = true;     // compare the results of both programs in the interpreter
};

// vgrf0 and vgrf1 are inputs; every register the program writes before the fence is compared.
const cse_case cse_cases[] = {
  {"a repeat with an unrelated instruction between",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmul(8) vgrf3:F, vgrf0:F, vgrf0:F\n"
   "add(8) vgrf4:F, vgrf0:F, vgrf1:F\n",
   "add(8) vgrf5:F, vgrf0:F, vgrf1:F\nmov(8) vgrf2:F, vgrf5:F\nmul(8) vgrf3:F, vgrf0:F, vgrf0:F\n"
   "mov(8) vgrf4:F, vgrf5:F\n"},
  {"three of a kind share one temporary",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nadd(8) vgrf3:F, vgrf0:F, vgrf1:F\n"
   "add(8) vgrf4:F, vgrf0:F, vgrf1:F\n",
   "add(8) vgrf5:F, vgrf0:F, vgrf1:F\nmov(8) vgrf2:F, vgrf5:F\nmov(8) vgrf3:F, vgrf5:F\n"
   "mov(8) vgrf4:F, vgrf5:F\n"},
  {"add commutes",
   "add(8) vgrf2:D, vgrf0:D, vgrf1:D\nadd(8) vgrf3:D, vgrf1:D, vgrf0:D\n",
   "add(8) vgrf4:D, vgrf0:D, vgrf1:D\nmov(8) vgrf2:D, vgrf4:D\nmov(8) vgrf3:D, vgrf4:D\n"},
  {"shl does not commute",
   "shl(8) vgrf2:D, vgrf0:D, vgrf1:D\nshl(8) vgrf3:D, vgrf1:D, vgrf0:D\n", nullptr},
  {"mad commutes its factors only",
   "mad(8) vgrf2:F, vgrf0:F, vgrf1:F, vgrf0:F\nmad(8) vgrf3:F, vgrf0:F, vgrf0:F, vgrf1:F\n"
   "mad(8) vgrf4:F, vgrf1:F, vgrf0:F, vgrf0:F\n",
   "mad(8) vgrf5:F, vgrf0:F, vgrf1:F, vgrf0:F\nmov(8) vgrf2:F, vgrf5:F\nmov(8) vgrf3:F, vgrf5:F\n"
   "mad(8) vgrf4:F, vgrf1:F, vgrf0:F, vgrf0:F\n"},
  {"a float product matches its negation",
   "mul(8) vgrf2:F, vgrf0:F, vgrf1:F\nmul(8) vgrf3:F, vgrf0:F, -vgrf1:F\n",
   "mul(8) vgrf4:F, vgrf0:F, vgrf1:F\nmov(8) vgrf2:F, vgrf4:F\nmov(8) vgrf3:F, -vgrf4:F\n"},
  {"and through a negative immediate",
   "mul(8) vgrf2:F, vgrf0:F, 2f\nmul(8) vgrf3:F, -vgrf0:F, -2f\nmul(8) vgrf4:F, vgrf0:F, -2f\n",
   "mul(8) vgrf5:F, vgrf0:F, 2f\nmov(8) vgrf2:F, vgrf5:F\nmov(8) vgrf3:F, vgrf5:F\n"
   "mov(8) vgrf4:F, -vgrf5:F\n"},
  {"a saturated product never matches its negation",
   "mul.sat(8) vgrf2:F, vgrf0:F, vgrf1:F\nmul.sat(8) vgrf3:F, vgrf0:F, -vgrf1:F\n", nullptr},
  {"a saturated product matches the same sign",
   "mul.sat(8) vgrf2:F, vgrf0:F, -vgrf1:F\nmul.sat(8) vgrf3:F, -vgrf0:F, vgrf1:F\n",
   "mul.sat(8) vgrf4:F, vgrf0:F, -vgrf1:F\nmov(8) vgrf2:F, vgrf4:F\nmov(8) vgrf3:F, vgrf4:F\n"},
  {"an integer product does not fold signs",
   "mul(8) vgrf2:D, vgrf0:D, vgrf1:D\nmul(8) vgrf3:D, vgrf0:D, -vgrf1:D\n", nullptr},
  {"a repeat with a null destination goes",
   "cmp.l.f0.0(8) vgrf2:UD, vgrf0:F, vgrf1:F\ncmp.l.f0.0(8) null:UD, vgrf0:F, vgrf1:F\n"
   "(+f0.0) mov(8) vgrf3:F, 1f\n",
   "cmp.l.f0.0(8) vgrf4:UD, vgrf0:F, vgrf1:F\nmov(8) vgrf2:UD, vgrf4:UD\n"
   "(+f0.0) mov(8) vgrf3:F, 1f\n"},
  {"a null-destination generator serves only null repeats",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\ncmp.l.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\n"
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\n",
   "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\ncmp.l.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\n"},
  {"an overwritten source kills",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf1:F, 3f\nadd(8) vgrf3:F, vgrf0:F, vgrf1:F\n",
   nullptr},
  {"a flag write kills a generator reading flags",
   "(+f0.0) sel(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\n"
   "(+f0.0) sel(8) vgrf3:F, vgrf0:F, vgrf1:F\n",
   nullptr},
  {"without it the predicated sel is reused",
   "(+f0.0) sel(8) vgrf2:F, vgrf0:F, vgrf1:F\n(+f0.0) sel(8) vgrf3:F, vgrf0:F, vgrf1:F\n",
   "(+f0.0) sel(8) vgrf4:F, vgrf0:F, vgrf1:F\nmov(8) vgrf2:F, vgrf4:F\nmov(8) vgrf3:F, vgrf4:F\n"},
  {"another flag write kills a flag writer",
   "cmp.l.f0.0(8) vgrf2:F, vgrf0:F, vgrf1:F\ncmp.g.f0.0(8) null:F, vgrf0:F, vgrf1:F\n"
   "cmp.l.f0.0(8) vgrf3:F, vgrf0:F, vgrf1:F\n",
   nullptr},
  {"a halt ends reuse",
   "find_live_channel(8) vgrf2:UD\nhalt(8)\nfind_live_channel(8) vgrf3:UD\nhalt_target(8)\n",
   nullptr},
  {"blocks share nothing",
   "add(8) vgrf2:F, vgrf0:F, vgrf1:F\n(+f0.1) if(8)\nadd(8) vgrf3:F, vgrf0:F, vgrf1:F\nendif(8)\n",
   nullptr},
  {"a plain mov is never recorded",
   "mov(8) vgrf2:F, vgrf0:F\nmov(8) vgrf3:F, vgrf0:F\n", nullptr},
  {"a vector-float mov is",
   "mov(8) vgrf2:F, [1F, 2F, 0.5F, -1F]\nmov(8) vgrf3:F, [1F, 2F, 0.5F, -1F]\n",
   "mov(8) vgrf4:F, [1F, 2F, 0.5F, -1F]\nmov(8) vgrf2:F, vgrf4:F\nmov(8) vgrf3:F, vgrf4:F\n"},
  {"a coalescing payload is never an expression",
   ".vgrf 2 2\n.vgrf 3 2\n.vgrf 4 2\nmov(8) vgrf2+0.0:F, vgrf0:F\nmov(8) vgrf2+1.0:F, vgrf1:F\n"
   "load_payload(8) vgrf3:F, vgrf2+0.0:F, vgrf2+1.0:F\n"
   "load_payload(8) vgrf4:F, vgrf2+0.0:F, vgrf2+1.0:F\n",
   nullptr},
  {"a payload of different registers is",
   ".vgrf 3 2\n.vgrf 4 2\nload_payload(8) vgrf3:F, vgrf0:F, vgrf1:F\n"
   "load_payload(8) vgrf4:F, vgrf0:F, vgrf1:F\n",
   ".vgrf 3 2\n.vgrf 4 2\n.vgrf 5 2\nload_payload(8) vgrf5:F, vgrf0:F, vgrf1:F\n"
   "load_payload(8) vgrf3:F, vgrf5+0.0:F, vgrf5+1.0:F\n"
   "load_payload(8) vgrf4:F, vgrf5+0.0:F, vgrf5+1.0:F\n"},
  {"math in message form stays",
   "rcp(8) (mlen: 2) vgrf2:F, vgrf0:F\nrcp(8) (mlen: 2) vgrf3:F, vgrf0:F\n", nullptr, false},
  {"math without a message is reused",
   "rcp(8) vgrf2:F, vgrf0:F\nrcp(8) vgrf3:F, vgrf0:F\n",
   "rcp(8) vgrf4:F, vgrf0:F\nmov(8) vgrf2:F, vgrf4:F\nmov(8) vgrf3:F, vgrf4:F\n"},
  {"a store is not an expression",
   "untyped_surface_write_logical(8) null:UD, vgrf0:UD, 1u, 1u, 1u, 1u, 1u\n"
   "untyped_surface_write_logical(8) null:UD, vgrf0:UD, 1u, 1u, 1u, 1u, 1u\n",
   nullptr, false},
};

TEST(ScalarCse, TableOfPrograms) {
  for (const cse_case &c : cse_cases) {
    SCOPED_TRACE(c.name);
    pass_fixture f(c.program);
    const uint32_t vgrfs = f.v()->alloc.count;
    EXPECT_EQ(f.run(pav_fs_opt_cse), c.expected != nullptr);
    f.expect_program(c.expected ? c.expected : c.program);
    if (c.runs) {
      scalar_diff_spec spec;
      spec.input_vgrfs = {0, 1};
      for (uint32_t r = 2; r < vgrfs; r++)
        spec.output_vgrfs.push_back(r);
      spec.random_exec_mask = true;
      spec.compare_flags = true;
      spec.runs = 8;
      const scalar_diff_result r = f.diff(spec);
      EXPECT_TRUE(r.same) << r.message;
    }
  }
}

// The overlap rule the kill step uses, as one table: regions of both files and the paired halves
// of message registers.
TEST(ScalarCse, RegionOverlapCases) {
  auto reg = [](unsigned file, unsigned nr, unsigned offset) {
    pav_scalar_reg r;
    pav_scalar_reg_init(&r, file, nr, PAV_TYPE_F);
    r.offset = uint16_t(offset);
    return r;
  };
  struct row {
    const char *what;
    pav_scalar_reg r;
    unsigned dr;
    pav_scalar_reg s;
    unsigned ds;
    bool overlap;
  } rows[] = {
    {"other files", reg(PAV_VGRF, 1, 0), 32, reg(PAV_MESSAGE_REGISTER_FILE, 1, 0), 32, false},
    {"other virtual registers", reg(PAV_VGRF, 1, 0), 32, reg(PAV_VGRF, 2, 0), 32, false},
    {"touching ranges", reg(PAV_VGRF, 1, 0), 32, reg(PAV_VGRF, 1, 32), 32, false},
    {"one byte in common", reg(PAV_VGRF, 1, 0), 33, reg(PAV_VGRF, 1, 32), 32, true},
    {"uniform slots", reg(PAV_UNIFORM, 2, 0), 4, reg(PAV_UNIFORM, 3, 0), 4, false},
    {"uniform bytes", reg(PAV_UNIFORM, 2, 0), 8, reg(PAV_UNIFORM, 3, 0), 4, true},
    {"message registers", reg(PAV_MESSAGE_REGISTER_FILE, 2, 0), 64,
     reg(PAV_MESSAGE_REGISTER_FILE, 3, 0), 32, true},
    {"a pair's second half", reg(PAV_MESSAGE_REGISTER_FILE, 0x80 | 2, 0), 64,
     reg(PAV_MESSAGE_REGISTER_FILE, 6, 0), 32, true},
    {"between a pair's halves", reg(PAV_MESSAGE_REGISTER_FILE, 0x80 | 2, 0), 64,
     reg(PAV_MESSAGE_REGISTER_FILE, 4, 0), 32, false},
    {"the pair as the other operand", reg(PAV_MESSAGE_REGISTER_FILE, 6, 0), 32,
     reg(PAV_MESSAGE_REGISTER_FILE, 0x80 | 2, 0), 64, true},
    {"fixed registers by sub-register", hw_reg(pav_vec8_grf(2, 16)), 16, grf(3), 32, false},
    {"fixed registers across", hw_reg(pav_vec8_grf(2, 16)), 20, grf(3), 32, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(pav_scalar_regions_overlap(r.r, r.dr, r.s, r.ds), r.overlap);
    EXPECT_EQ(pav_scalar_regions_overlap(r.s, r.ds, r.r, r.dr), r.overlap);
  }
}

// An entry dies once a source is past its last use; a later equal computation then stays (here
// the last use is moved back by hand: a real repeat would read the source itself).
TEST(ScalarCse, PassedLastUseKills) {
  pass_fixture f("add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmov(8) vgrf3:F, 1f\n"
                 "add(8) vgrf4:F, vgrf0:F, vgrf1:F\n");
  auto *l = const_cast<pav_scalar_liveness *>(pav_fs_liveness(f.v()));
  l->vgrf_last_ip[0] = 0;
  int32_t ip = 0;
  EXPECT_FALSE(pav_fs_opt_cse_block(f.v(), l, f.v()->cfg->blocks[0], &ip));
  EXPECT_EQ(ip, 3);
  l->vgrf_last_ip[0] = 2;
  ip = 0;
  EXPECT_TRUE(pav_fs_opt_cse_block(f.v(), l, f.v()->cfg->blocks[0], &ip));
  EXPECT_EQ(ip, 3); // the removed repeat counts once, the copies not at all
  pav_cfg_apply_ip_deltas(f.v()->cfg);
  f.v()->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
  EXPECT_EQ(cfg_check(f.v()->cfg), "");
}

// The pass finds where each source is last read in its block itself: a program it leaves as it
// was has no live variables built for it (a pass after a change would find them stale).
TEST(ScalarCse, BuildsNoLiveVariables) {
  pass_fixture f("add(8) vgrf2:F, vgrf0:F, vgrf1:F\nmul(8) vgrf3:F, vgrf0:F, vgrf2:F\n");
  f.v()->drop_analyses(PAV_ANALYSIS_INSNS | PAV_ANALYSIS_VARIABLES);
  ASSERT_EQ(f.v()->liveness_analysis.object, nullptr);
  EXPECT_FALSE(pav_fs_opt_cse(f.v()));
  EXPECT_EQ(f.v()->liveness_analysis.object, nullptr);
}

// A result of several components at the copy's width is copied by one load_payload of a
// component each; a payload keeps its header registers whole and its unused sources unused.
TEST(ScalarCse, CopiesOfResultsWithSeveralComponents) {
  interp_fixture f;
  f.assemble(".vgrf 1 4\n.vgrf 3 3\nmov(8) vgrf0:F, 1f\n");
  const pav_scalar_builder b = f.builder();
  pav_scalar_reg t;
  pav_scalar_reg_init(&t, PAV_VGRF, 2, PAV_TYPE_F);

  pav_scalar_insn tex;
  pav_scalar_insn_init_no_src(&tex, PAV_OPCODE_TEX_LOGICAL, 8, vgrf(1));
  tex.size_written = 128;
  pav_fs_cse_copy_result(&b, &tex, t, false);
  pav_scalar_insn_free_srcs(&tex);

  pav_scalar_insn payload;
  const pav_scalar_reg srcs[3] = {hw_reg(pav_vec8_grf(1, 0)), vgrf(0), pav_bad_reg};
  pav_scalar_insn_init_with_srcs(&payload, PAV_OPCODE_LOAD_PAYLOAD, 8, vgrf(3), srcs, 3);
  payload.header_size = 1;
  pav_fs_cse_copy_result(&b, &payload, t, false);
  pav_scalar_insn_free_srcs(&payload);

  const scalar_program p = f.program();
  ASSERT_EQ(p.insns.size(), 3u);
  const pav_scalar_insn *parts = p.insns[1];
  EXPECT_EQ(parts->opcode, unsigned(PAV_OPCODE_LOAD_PAYLOAD));
  ASSERT_EQ(parts->sources, 4);
  for (unsigned k = 0; k < 4; k++) {
    EXPECT_EQ(parts->src[k].hw.nr, 2u);
    EXPECT_EQ(parts->src[k].offset, 32 * k);
  }
  EXPECT_EQ(parts->header_size, 0);
  EXPECT_EQ(parts->size_written, 128u);
  const pav_scalar_insn *copy = p.insns[2];
  EXPECT_EQ(copy->header_size, 1);
  EXPECT_EQ(copy->sources, 3);
  EXPECT_EQ(copy->src[0].offset, 0);
  EXPECT_EQ(copy->src[1].offset, 32);
  EXPECT_EQ(copy->src[2].hw.file, unsigned(PAV_BAD_FILE));
  EXPECT_EQ(copy->size_written, 96u);
}

TEST(ScalarCse, RandomProgramsComputeTheSame) { check_on_random_programs(pav_fs_opt_cse, 80); }

} // namespace
