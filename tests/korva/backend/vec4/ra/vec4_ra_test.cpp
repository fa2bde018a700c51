// Vec4 register allocation and spilling: the register sets, the payload-only program, the
// no-spill rules and unspill reuse, loop-weighted costs, the escalation of spills per attempt,
// the failures, the payload check, and random programs allocated with and without spilling
// everything, each assignment checked by the overlap checker and each allocated program run
// on the interpreter against the original.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korva/backend/vec4/ra/pav_vec4_payload.h"
#include "util/regalloc/register_allocate.h"
#include "vec4_ra_kit.h"

namespace {

pav_vec4_insn *op2(vec4_fixture &f, unsigned opcode, const pav_vec4_dst &d, const pav_vec4_src &a,
                   const pav_vec4_src &b = bad_vsrc()) {
  return pav_vec4_visitor_emit_op2(f.v, opcode, d, a, b);
}

unsigned count_opcode(const pav::vec4_visitor *v, unsigned opcode) {
  unsigned n = 0;
  for (int b = 0; b < v->cfg->num_blocks; b++)
    for (const pav_vec4_insn *i : vec4_block_insns(v->cfg->blocks[b]))
      n += i->opcode == opcode;
  return n;
}

struct costs {
  std::vector<float> cost;
  std::vector<char> no_spill;
};

costs costs_of(vec4_fixture &f) {
  pav_backend_shader_ensure_cfg(f.v);
  const uint32_t n = f.v->alloc.count;
  std::vector<float> c(n);
  bool *ns = new bool[n ? n : 1];
  pav_vec4_spill_costs(f.v, c.data(), ns);
  costs out{c, std::vector<char>(ns, ns + n)};
  delete[] ns;
  return out;
}

// count single-register values live together to the end: more than the set holds spills.
void pressure_program(vec4_fixture &f, unsigned count, unsigned size = 1) {
  f.v->first_free_grf = 2;
  std::vector<pav_vec4_dst> vals;
  for (unsigned i = 0; i < count; i++) {
    vals.push_back(f.vgrf(size));
    for (unsigned r = 0; r < size; r++) {
      pav_vec4_dst d = vals.back();
      d.offset = uint16_t(32 * r);
      op2(f, PAV_OPCODE_ADD, d, grf_src(1, pav_swizzle4(i % 4, 1, 2, 3)), imm_src(pav_imm_f(float(i))));
    }
  }
  const pav_vec4_dst sum = f.vgrf();
  op2(f, PAV_OPCODE_MOV, sum, imm_src(pav_imm_f(0)));
  for (const pav_vec4_dst &d : vals)
    for (unsigned r = 0; r < size; r++) {
      pav_vec4_src s = vsrc(d);
      s.offset = uint16_t(32 * r);
      op2(f, PAV_OPCODE_ADD, sum, vsrc(sum), s);
    }
  op2(f, PAV_OPCODE_MOV, mrf_dst(1), vsrc(sum));
  pav_backend_shader_ensure_cfg(f.v);
}

} // namespace

TEST(Vec4Ra, RegisterSetsByGeneration) {
  const struct {
    const char *device;
    unsigned regs;
    bool round_robin;
  } cases[] = {{"gen50", 128, false}, {"gen60", 128, true}, {"gen70", 112, true}, {"gen75", 112, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.device);
    vec4_fixture f(c.device);
    const auto *set = static_cast<const regalloc_set *>(f.compiler->vec4_reg_set);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count, c.regs);
    EXPECT_EQ(bool(set->round_robin), c.round_robin);
    ASSERT_EQ(set->class_count, PAV_VEC4_REG_CLASS_COUNT);
    auto **classes = static_cast<regalloc_class **>(f.compiler->vec4_reg_class_table);
    for (unsigned s = 1; s <= PAV_VEC4_REG_CLASS_COUNT; s++) {
      EXPECT_EQ(classes[s - 1]->contig_len, s);
      EXPECT_EQ(classes[s - 1]->p, c.regs + 1 - s) << "class of " << s;
    }
    // Building again replaces the set.
    pav_vec4_ra_build_reg_set(f.compiler);
    EXPECT_EQ(static_cast<const regalloc_set *>(f.compiler->vec4_reg_set)->count, c.regs);
  }
  vec4_fixture g("gen80");
  EXPECT_EQ(g.compiler->vec4_reg_set, nullptr); // generation 8 takes the scalar path
}

TEST(Vec4Ra, PayloadOnlyProgramCountsThePayload) {
  for (int payload : {1, 5, 111}) {
    vec4_fixture f;
    f.v->first_free_grf = payload;
    op2(f, PAV_OPCODE_MOV, mrf_dst(1), grf_src(0));
    pav_backend_shader_ensure_cfg(f.v);
    ASSERT_TRUE(pav_vec4_assign_registers(f.v)) << payload;
    EXPECT_EQ(f.v->grf_count, uint32_t(payload));
  }
}

// The fault of the payload layout: a payload reaching the set's size left no register to
// allocate and pinned payload nodes to registers the set lacks. The compile fails instead.
TEST(Vec4Ra, APayloadLeavingNoRegisterFailsTheCompile) {
  const struct {
    const char *device;
    int payload;
    bool fits;
  } cases[] = {{"gen70", 111, true}, {"gen70", 112, false}, {"gen75", 130, false}, {"gen60", 127, true},
               {"gen60", 128, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " payload " << c.payload);
    vec4_fixture f(c.device);
    f.v->first_free_grf = c.payload;
    op2(f, PAV_OPCODE_MOV, f.vgrf(), grf_src(0));
    pav_backend_shader_ensure_cfg(f.v);
    EXPECT_EQ(pav_vec4_check_payload_fits(f.v), c.fits);
    EXPECT_EQ(pav_vec4_assign_registers(f.v), c.fits);
    EXPECT_EQ(f.v->failed, !c.fits);
    if (!c.fits) {
      ASSERT_NE(f.v->fail_message, nullptr);
      EXPECT_NE(std::string(f.v->fail_message).find("the thread payload takes " + std::to_string(c.payload)),
                std::string::npos)
          << f.v->fail_message;
      EXPECT_EQ(f.v->spill_count, 0);
    }
  }
}

TEST(Vec4Ra, NoSpillRules) {
  enum kind { SIZE3, REL_WRITE, HIGH_WRITE, MIXED, SCRATCH, NARROW_DF, REL_READ, HIGH_READ, REUSED_REL_READ,
              SIZE2_DF };
  const struct {
    kind k;
    bool no_spill;
  } cases[] = {{SIZE3, true},   {REL_WRITE, true}, {HIGH_WRITE, true}, {MIXED, true},           {SCRATCH, true},
               {NARROW_DF, true}, {REL_READ, true}, {HIGH_READ, true}, {REUSED_REL_READ, false}, {SIZE2_DF, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.k));
    vec4_fixture f;
    const pav_vec4_dst t = f.vgrf(), index = f.vgrf(1, PAV_TYPE_D);
    op2(f, PAV_OPCODE_MOV, index, imm_src(pav_imm_d(0)));
    pav_vec4_dst r = f.vgrf(c.k == SIZE3 ? 3 : 2, c.k == NARROW_DF || c.k == SIZE2_DF ? PAV_TYPE_DF : PAV_TYPE_F);
    pav_vec4_src *rel = new (memctx_alloc(f.v->mem_ctx, sizeof(pav_vec4_src))) pav_vec4_src(vsrc(index));
    pav_vec4_insn *w = op2(f, PAV_OPCODE_MOV, r, c.k == NARROW_DF || c.k == SIZE2_DF ? imm_src(pav_imm_df(1))
                                                                                      : grf_src(1));
    if (c.k == REL_WRITE)
      w->dst.rel_addr = rel;
    if (c.k == HIGH_WRITE)
      w->dst.offset = 32;
    if (c.k == NARROW_DF)
      w->exec_size = 4;
    pav_vec4_src s = vsrc(r);
    if (c.k == MIXED)
      s.type = PAV_TYPE_DF;
    if (c.k == SCRATCH) {
      pav_vec4_insn *m = op2(f, PAV_OPCODE_GFX4_SCRATCH_READ, r, imm_src(pav_imm_d(0)));
      m->mlen = 2;
      m->base_mrf = 14;
    }
    if (c.k == REUSED_REL_READ)
      op2(f, PAV_OPCODE_MOV, t, vsrc(r));
    if (c.k == REL_READ || c.k == HIGH_READ)
      op2(f, PAV_OPCODE_MOV, t, grf_src(2)); // no read of r just before
    if (c.k == REL_READ || c.k == REUSED_REL_READ)
      s.rel_addr = rel;
    if (c.k == HIGH_READ)
      s.offset = 32;
    if (c.k == SIZE2_DF)
      s.type = PAV_TYPE_DF;
    op2(f, PAV_OPCODE_MOV, c.k == SIZE2_DF || c.k == MIXED ? f.vgrf(2, PAV_TYPE_DF) : t, s);
    const costs k = costs_of(f);
    EXPECT_EQ(bool(k.no_spill[r.nr]), c.no_spill);
    EXPECT_FALSE(k.no_spill[t.nr]);
  }
}

// A reuse reads the register of the value the earlier access loaded: a read of the second
// register of a two-register value after a read of its first one needs its own unspill, which
// the offset rule forbids, so the value is never spilled. (Reusing would read the temporary's
// second register, which no unspill filled.)
TEST(Vec4Ra, NoReuseAcrossTheRegistersOfAValue) {
  vec4_fixture f;
  const pav_vec4_dst r = f.vgrf(2), a = f.vgrf(), b = f.vgrf();
  pav_vec4_dst r1 = r;
  r1.offset = 32;
  op2(f, PAV_OPCODE_MOV, r, grf_src(1));
  op2(f, PAV_OPCODE_MOV, r1, grf_src(2));
  op2(f, PAV_OPCODE_MOV, a, vsrc(r));
  pav_vec4_src high = vsrc(r);
  high.offset = 32;
  pav_vec4_insn *second = op2(f, PAV_OPCODE_MOV, b, high);
  pav_vec4_src low2 = vsrc(r);
  pav_vec4_insn *third = op2(f, PAV_OPCODE_ADD, a, vsrc(a), low2);
  pav_backend_shader_ensure_cfg(f.v);
  EXPECT_FALSE(pav_vec4_can_reuse_unspilled(second, 0, r.nr)); // the first register was read
  EXPECT_FALSE(pav_vec4_can_reuse_unspilled(third, 1, r.nr));   // the second one was
  EXPECT_TRUE(costs_of(f).no_spill[r.nr]);
}

TEST(Vec4Ra, LoopCostsAndTheirScale) {
  vec4_fixture f;
  const pav_vec4_dst a = f.vgrf(), d = f.vgrf(2, PAV_TYPE_DF), c = f.vgrf(), t = f.vgrf(), td = f.vgrf(2, PAV_TYPE_DF);
  op2(f, PAV_OPCODE_MOV, a, grf_src(1));               // 1
  op2(f, PAV_OPCODE_MOV, d, imm_src(pav_imm_df(2)));   // 2.25
  for (int k = 0; k < 2; k++)
    pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_DO);
  op2(f, PAV_OPCODE_MOV, t, vsrc(a));                  // 100
  op2(f, PAV_OPCODE_MOV, td, vsrc(d));                 // 225
  op2(f, PAV_OPCODE_MOV, t, grf_src(1));
  pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_BREAK);
  pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_WHILE);
  op2(f, PAV_OPCODE_MOV, t, vsrc(a));                  // 10: one loop left
  pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_BREAK);
  pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_WHILE);
  op2(f, PAV_OPCODE_MOV, c, grf_src(1));               // 1
  op2(f, PAV_OPCODE_MOV, t, grf_src(2));
  op2(f, PAV_OPCODE_MOV, t, vsrc(c));                  // 1
  const costs k = costs_of(f);
  EXPECT_FLOAT_EQ(k.cost[a.nr], 111.0f);
  EXPECT_FLOAT_EQ(k.cost[d.nr], 227.25f);
  EXPECT_FLOAT_EQ(k.cost[c.nr], 2.0f);
}

// Unspills: one for reads in consecutive instructions, none right after an unpredicated write
// covering the read channels, one after a predicated write.
TEST(Vec4Ra, UnspillsAndTheirReuse) {
  const struct {
    const char *name;
    int between; // 0 reads only; 1 unpredicated covering write; 2 predicated; 3 write of x only
    unsigned reads;
  } cases[] = {{"back-to-back reads", 0, 1}, {"covering write", 1, 1}, {"predicated write", 2, 2},
               {"partial write", 3, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vec4_fixture f;
    const pav_vec4_dst r = f.vgrf(), t = f.vgrf(), u = f.vgrf();
    op2(f, PAV_OPCODE_MOV, r, grf_src(1));
    op2(f, PAV_OPCODE_MOV, t, grf_src(2));
    op2(f, PAV_OPCODE_ADD, t, vsrc(r), vsrc(t)); // the first read: one unspill
    if (c.between == 0) {
      op2(f, PAV_OPCODE_ADD, u, vsrc(r), vsrc(r));
    } else {
      pav_vec4_dst w = r;
      if (c.between == 3)
        w.writemask = PAV_WRITEMASK_X;
      pav_vec4_insn *i = op2(f, PAV_OPCODE_MOV, w, grf_src(2));
      if (c.between == 2)
        i->predicate = 1;
      op2(f, PAV_OPCODE_ADD, u, vsrc(r, pav_swizzle4(0, 1, 0, 1)), vsrc(t));
    }
    op2(f, PAV_OPCODE_MOV, mrf_dst(1), vsrc(u));
    op2(f, PAV_OPCODE_MOV, mrf_dst(2), vsrc(t));
    pav_backend_shader_ensure_cfg(f.v);
    vec4_random_program p;
    p.payload.assign(3 * 32, 0);
    for (unsigned i = 0; i < 24; i++) {
      const float x = float(i) * 0.25f;
      memcpy(&p.payload[4 * i], &x, 4);
    }
    p.outputs = 2;
    vec4_interp_result before = vec4_run_program(f.v, p, false);
    ASSERT_TRUE(before.ok) << before.message;
    pav_vec4_spill_reg(f.v, r.nr);
    EXPECT_EQ(count_opcode(f.v, PAV_OPCODE_GFX4_SCRATCH_READ), c.reads);
    EXPECT_EQ(f.v->scratch_regs_used, 1u);
    EXPECT_EQ(f.v->liveness.object, nullptr); // dropped
    vec4_interp_result after = vec4_run_program(f.v, p, false);
    ASSERT_TRUE(after.ok) << after.message;
    EXPECT_EQ(vec4_outputs(after.state(), 2, false), vec4_outputs(before.state(), 2, false));
  }
}

// From the 65th failed attempt on, an attempt spills more than one register: 2, then 4 from
// the 80th, ... 64 from the 144th, fewer when the candidates run out.
TEST(Vec4Ra, SpillEscalation) {
  const struct {
    int earlier_attempts;
    unsigned values, spilled;
  } cases[] = {{0, 120, 1}, {63, 120, 1}, {64, 120, 2}, {78, 120, 2}, {79, 120, 4}, {95, 120, 8},
               {127, 140, 32}, {143, 200, 64}, {200, 200, 64}, {143, 100, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "attempt " << c.earlier_attempts + 1 << ", " << c.values << " values");
    vec4_fixture f;
    pressure_program(f, c.values);
    f.v->spill_count = c.earlier_attempts;
    const bool done = pav_vec4_assign_registers(f.v);
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    if (c.spilled == 0) {
      EXPECT_TRUE(done);
      continue;
    }
    EXPECT_FALSE(done);
    EXPECT_EQ(f.v->spill_count, c.earlier_attempts + 1);
    if (c.spilled >= 32) // the graph may run out of candidates that relieve pressure
      EXPECT_GE(f.v->scratch_regs_used, 16u);
    else
      EXPECT_EQ(f.v->scratch_regs_used, c.spilled);
    EXPECT_LE(f.v->scratch_regs_used, c.spilled);
  }
}

TEST(Vec4Ra, FailuresNameTheirCause) {
  {
    vec4_fixture f;
    pressure_program(f, 120);
    f.v->spills_forbidden = true;
    EXPECT_FALSE(pav_vec4_assign_registers(f.v));
    ASSERT_TRUE(f.v->failed);
    EXPECT_EQ(std::string(f.v->fail_message),
              "VS compile failed: Failure to register allocate.  Reduce number of live values to avoid this.\n");
    EXPECT_EQ(f.v->scratch_regs_used, 0u);
  }
  {
    vec4_fixture f;
    pressure_program(f, 40, 3); // 120 registers of values that may not be spilled
    EXPECT_FALSE(pav_vec4_assign_registers(f.v));
    ASSERT_TRUE(f.v->failed);
    EXPECT_EQ(std::string(f.v->fail_message), "VS compile failed: no register to spill\n\n");
  }
}

TEST(Vec4Ra, ClassTwentyStartsWhereTheSetAllows) {
  vec4_fixture f;
  vec4_overlap_watch watch;
  f.v->first_free_grf = 1;
  const pav_vec4_dst big = f.vgrf(20);
  for (unsigned r = 0; r < 20; r++) {
    pav_vec4_dst d = big;
    d.offset = uint16_t(32 * r);
    op2(f, PAV_OPCODE_MOV, d, imm_src(pav_imm_f(float(r))));
  }
  std::vector<pav_vec4_dst> small;
  for (unsigned i = 0; i < 90; i++) {
    small.push_back(f.vgrf());
    op2(f, PAV_OPCODE_MOV, small.back(), imm_src(pav_imm_f(1)));
  }
  const pav_vec4_dst sum = f.vgrf();
  op2(f, PAV_OPCODE_MOV, sum, imm_src(pav_imm_f(0)));
  for (unsigned r = 0; r < 20; r++) {
    pav_vec4_src s = vsrc(big);
    s.offset = uint16_t(32 * r);
    op2(f, PAV_OPCODE_ADD, sum, vsrc(sum), s);
  }
  for (const pav_vec4_dst &d : small)
    op2(f, PAV_OPCODE_ADD, sum, vsrc(sum), vsrc(d));
  pav_backend_shader_ensure_cfg(f.v);
  ASSERT_TRUE(vec4_allocate(f.v, false)) << f.v->fail_message;
  EXPECT_EQ(watch.problems, "");
  EXPECT_LE(f.v->grf_count, 112u);
}

// Random programs on 7.0 and 7.5, 64-bit values among them, allocated as they are and with
// every register spilled first (the spill_vec4 debug mode); some carry more live values than
// the set holds, so they spill on their own. Every assignment passes the overlap checker and
// every allocated program computes what the original did.
TEST(Vec4Ra, RandomProgramsComputeTheSameAllocated) {
  unsigned spilled_programs = 0, wide_spills = 0, compared = 0;
  for (uint64_t seed = 1; seed <= 48; seed++)
    for (bool spill_all : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (spill_all ? " spilling everything" : ""));
      vec4_fixture f(seed % 2 ? "gen70" : "gen75");
      vec4_random_options o;
      o.payload = 2 + unsigned(seed % 4);
      o.values = seed % 6 == 0 ? 118 + unsigned(seed % 20) : 6 + unsigned(seed % 11);
      o.ops = 20 + unsigned(seed % 25);
      o.wide = seed % 3 != 1;
      const vec4_random_program p = vec4_build_random(f, seed, o);
      vec4_interp_result before = vec4_run_program(f.v, p, false);
      ASSERT_TRUE(before.ok) << before.message;
      vec4_overlap_watch watch;
      ASSERT_TRUE(vec4_allocate(f.v, spill_all)) << f.v->fail_message;
      EXPECT_EQ(watch.assignments, 1u);
      EXPECT_EQ(watch.problems, "");
      spilled_programs += f.v->scratch_regs_used > 0;
      wide_spills += count_opcode(f.v, PAV_OPCODE_MOV_FOR_SCRATCH) > 0;
      compared++;
      vec4_interp_result after = vec4_run_program(f.v, p, true);
      ASSERT_TRUE(after.ok) << after.message;
      const std::vector<uint8_t> got = vec4_outputs(after.state(), p.outputs, true),
                                 want = vec4_outputs(before.state(), p.outputs, false);
      for (size_t k = 0; k < want.size(); k++)
        if (got[k] != want[k]) {
          ADD_FAILURE() << "output m" << 1 + k / 32 << " byte " << k % 32 << " differs";
          break;
        }
    }
  EXPECT_GE(spilled_programs, 48u);
  EXPECT_GE(wide_spills, 16u);
  EXPECT_EQ(compared, 96u);
}

namespace {

// Every pair of registers whose live ranges interfere, by the liveness the allocator read, got
// registers apart: the interference graph holds an edge for each such pair.
struct interference_watch {
  std::string problems;
  unsigned pairs = 0;
  interference_watch() {
    pav_vec4_ra_set_observer(
        [](void *data, const pav::vec4_visitor *cv, const pav_vec4_ra_assignment &a) {
          auto *w = static_cast<interference_watch *>(data);
          auto *v = const_cast<pav::vec4_visitor *>(cv);
          const pav_vec4_liveness *live = pav_vec4_visitor_liveness(v);
          for (uint32_t i = 0; i < a.vgrf_count; i++)
            for (uint32_t j = 0; j < i; j++) {
              if (!pav_vec4_liveness_regs_interfere(live, i, j))
                continue;
              w->pairs++;
              if (a.hw_reg[i] < a.hw_reg[j] + v->alloc.sizes[j] && a.hw_reg[j] < a.hw_reg[i] + v->alloc.sizes[i])
                w->problems += "vgrf" + std::to_string(i) + " and vgrf" + std::to_string(j) + " share a register\n";
            }
        },
        this);
  }
  ~interference_watch() { pav_vec4_ra_set_observer(nullptr, nullptr); }
  interference_watch(const interference_watch &) = delete;
  interference_watch &operator=(const interference_watch &) = delete;
};

} // namespace

TEST(Vec4Ra, InterferingRangesGetRegistersApart) {
  // A value written and never read inside another's range, and values that start together.
  {
    vec4_fixture f;
    f.v->first_free_grf = 2;
    const pav_vec4_dst a = f.vgrf(), dead = f.vgrf(), b = f.vgrf(), c = f.vgrf();
    op2(f, PAV_OPCODE_MOV, a, grf_src(1));
    op2(f, PAV_OPCODE_MOV, dead, imm_src(pav_imm_f(2.0f)));
    op2(f, PAV_OPCODE_ADD, b, vsrc(a), imm_src(pav_imm_f(1.0f)));
    op2(f, PAV_OPCODE_ADD, c, vsrc(a), imm_src(pav_imm_f(3.0f)));
    op2(f, PAV_OPCODE_ADD, mrf_dst(1), vsrc(b), vsrc(c));
    pav_backend_shader_ensure_cfg(f.v);
    interference_watch watch;
    ASSERT_TRUE(vec4_allocate(f.v, false)) << f.v->fail_message;
    EXPECT_EQ(watch.problems, "");
    EXPECT_GE(watch.pairs, 2u);
  }
  for (uint64_t seed = 1; seed <= 24; seed++) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    vec4_fixture f(seed % 2 ? "gen70" : "gen75");
    vec4_random_options o;
    o.values = seed % 4 == 0 ? 120 : 8 + unsigned(seed % 9);
    o.ops = 30 + unsigned(seed % 20);
    o.wide = seed % 3 == 0;
    vec4_build_random(f, seed, o);
    interference_watch watch;
    ASSERT_TRUE(vec4_allocate(f.v, false)) << f.v->fail_message;
    EXPECT_EQ(watch.problems, "");
    EXPECT_GT(watch.pairs, 0u);
  }
}
