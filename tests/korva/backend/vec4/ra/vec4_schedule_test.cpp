// The vec4 scheduler: a texture instruction stays after a fixed-register write, sel with a
// conditional modifier writes the flag on 5 and not on 7, predicated instructions stay between
// their flag writes, ties go by ready time and then list position; random programs keep every
// hazard and compute the same after scheduling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korva/backend/vec4/ra/pav_vec4_payload.h"
#include "korva/backend/vec4/ra/pav_vec4_schedule.h"
#include "vec4_ra_kit.h"

namespace {

pav_vec4_insn *op2(vec4_fixture &f, unsigned opcode, const pav_vec4_dst &d, const pav_vec4_src &a,
                   const pav_vec4_src &b = bad_vsrc()) {
  return pav_vec4_visitor_emit_op2(f.v, opcode, d, a, b);
}

// Allocated-looking operands: virtual-register numbers are hardware numbers after allocation.
pav_vec4_dst hw(unsigned nr, unsigned mask = PAV_WRITEMASK_XYZW) {
  return pav_vec4_dst_from_reg_type(PAV_VGRF, nr, PAV_TYPE_F, mask);
}

// The position of each instruction after scheduling.
std::vector<size_t> order_after(vec4_fixture &f, const std::vector<pav_vec4_insn *> &insns) {
  pav_vec4_schedule(f.v);
  const std::vector<pav_vec4_insn *> now = vec4_block_insns(f.v->cfg->blocks[0]);
  std::vector<size_t> pos;
  for (const pav_vec4_insn *i : insns)
    for (size_t k = 0; k < now.size(); k++)
      if (now[k] == i)
        pos.push_back(k);
  return pos;
}

void prepare(vec4_fixture &f) {
  for (unsigned r = 0; r < 32; r++)
    pav_vgrf_alloc_new(&f.v->alloc, 1);
  f.v->grf_count = 32;
  pav_backend_shader_ensure_cfg(f.v);
}

} // namespace

// The sampler reads g0 without naming it: a write of a fixed register keeps it behind, however
// long the write waits.
TEST(Vec4Schedule, TextureAfterAFixedRegisterWrite) {
  for (bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed register" : "virtual register");
    vec4_fixture f;
    pav_vec4_insn *rcp = op2(f, PAV_OPCODE_RCP, hw(4), grf_src(1));
    pav_vec4_dst target = fixed ? pav_vec4_dst_from_reg_type(PAV_GENERAL_REGISTER_FILE, 5, PAV_TYPE_F, 1) : hw(6, 1);
    pav_vec4_insn *w = op2(f, PAV_OPCODE_MOV, target, vsrc(hw(4)));
    pav_vec4_insn *tex = op2(f, PAV_OPCODE_TEX, hw(8), bad_vsrc());
    tex->mlen = 1;
    tex->base_mrf = 2;
    prepare(f);
    const std::vector<size_t> pos = order_after(f, {rcp, w, tex});
    if (fixed)
      EXPECT_LT(pos[1], pos[2]);
    else
      EXPECT_LT(pos[2], pos[1]); // nothing holds it back
  }
}

TEST(Vec4Schedule, SelWritesTheFlagOnlyBeforeGeneration6) {
  for (const char *device : {"gen50", "gen70", "gen75"}) {
    SCOPED_TRACE(device);
    vec4_fixture f(device);
    pav_vec4_insn *rcp = op2(f, PAV_OPCODE_RCP, hw(4), grf_src(1));
    pav_vec4_insn *a = op2(f, PAV_OPCODE_SEL, hw(5), vsrc(hw(4)), grf_src(2));
    a->cond_mod = PAV_CONDITIONAL_GE;
    pav_vec4_insn *b = op2(f, PAV_OPCODE_SEL, hw(6), grf_src(2), grf_src(3));
    b->cond_mod = PAV_CONDITIONAL_GE;
    prepare(f);
    const std::vector<size_t> pos = order_after(f, {rcp, a, b});
    if (f.devinfo.ver < 6)
      EXPECT_LT(pos[1], pos[2]);
    else
      EXPECT_LT(pos[2], pos[1]);
  }
}

TEST(Vec4Schedule, PredicatedInstructionsStayBetweenTheirFlagWrites) {
  vec4_fixture f;
  pav_vec4_insn *rcp = op2(f, PAV_OPCODE_RCP, hw(4), grf_src(1));
  pav_vec4_insn *c1 = op2(f, PAV_OPCODE_CMP, null_dst(), vsrc(hw(4)), grf_src(2));
  c1->cond_mod = PAV_CONDITIONAL_L;
  pav_vec4_insn *p = op2(f, PAV_OPCODE_MOV, hw(5), grf_src(3));
  p->predicate = 1;
  pav_vec4_insn *c2 = op2(f, PAV_OPCODE_CMP, null_dst(), grf_src(2), grf_src(3));
  c2->cond_mod = PAV_CONDITIONAL_GE;
  pav_vec4_insn *q = op2(f, PAV_OPCODE_MOV, hw(6), grf_src(3));
  q->predicate = 3; // replicate y
  prepare(f);
  const std::vector<size_t> pos = order_after(f, {rcp, c1, p, c2, q});
  EXPECT_LT(pos[1], pos[2]);
  EXPECT_LT(pos[2], pos[3]);
  EXPECT_LT(pos[3], pos[4]);
}

// Every instruction issues in 2 cycles: the earliest ready goes first, and among equals the
// one nearest the front of the list.
TEST(Vec4Schedule, TiesGoByReadyTimeThenListPosition) {
  vec4_fixture f;
  pav_vec4_insn *a = op2(f, PAV_OPCODE_MUL, hw(4), grf_src(1), grf_src(2));
  pav_vec4_insn *b = op2(f, PAV_OPCODE_ADD, hw(5), vsrc(hw(4)), grf_src(2)); // waits for a
  pav_vec4_insn *c = op2(f, PAV_OPCODE_ADD, hw(6), grf_src(1), grf_src(2));
  pav_vec4_insn *d = op2(f, PAV_OPCODE_ADD, hw(7), grf_src(1), grf_src(3));
  pav_vec4_insn *e = op2(f, PAV_OPCODE_ADD, hw(8), vsrc(hw(6)), vsrc(hw(7))); // ready 6 + 14
  pav_vec4_insn *g = op2(f, PAV_OPCODE_ADD, hw(9), vsrc(hw(4)), grf_src(3));   // ready 14, after b
  prepare(f);
  const std::vector<size_t> pos = order_after(f, {a, b, c, d, e, g});
  // a, then c and d (ready at once, in list order), then b and g (ready at 14, in list order),
  // then e (ready at 20).
  EXPECT_EQ(pos, (std::vector<size_t>{0, 3, 1, 2, 5, 4}));
  EXPECT_EQ(f.v->liveness.object, nullptr);
}

// Random programs, allocated (half of them with every register spilled first), scheduled: the
// hazard checker finds every ordering kept, and the interpreter the same results, also after
// the conversion to hardware registers.
TEST(Vec4Schedule, RandomProgramsKeepTheirHazardsAndResults) {
  unsigned moved = 0;
  for (uint64_t seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE(seed);
    vec4_fixture f(seed % 2 ? "gen70" : "gen75");
    vec4_random_options o;
    o.values = 4 + unsigned(seed % 9);
    o.ops = 15 + unsigned(seed % 30);
    const vec4_random_program p = vec4_build_random(f, seed, o);
    vec4_interp_result before = vec4_run_program(f.v, p, false);
    ASSERT_TRUE(before.ok) << before.message;
    ASSERT_TRUE(vec4_allocate(f.v, seed % 2 == 0)) << f.v->fail_message;
    const vec4_block_orders orders = vec4_block_orders_of(f.v);
    pav_vec4_schedule(f.v);
    EXPECT_EQ(vec4_hazard_check(f.v, orders), "");
    moved += vec4_block_orders_of(f.v) != orders;
    vec4_interp_result after = vec4_run_program(f.v, p, true);
    ASSERT_TRUE(after.ok) << after.message;
    EXPECT_EQ(vec4_outputs(after.state(), p.outputs, true), vec4_outputs(before.state(), p.outputs, false));
    // And once more on hardware registers, the payload loaded.
    pav_vec4_mark_dependency_controls(f.v);
    pav_vec4_lower_to_hw_registers(f.v);
    vec4_interp_result lowered = vec4_run_program(f.v, p, true);
    ASSERT_TRUE(lowered.ok) << lowered.message;
    EXPECT_EQ(vec4_outputs(lowered.state(), p.outputs, true), vec4_outputs(before.state(), p.outputs, false));
  }
  EXPECT_GE(moved, 30u); // the schedules do reorder
}
