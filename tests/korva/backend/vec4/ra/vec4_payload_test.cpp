// The vec4 thread payload and hardware registers: uniform splitting, the push-constant and
// vertex-attribute layout, dependency-control runs, 64-bit regions and hardware swizzles on 7.0
// and 7.5, three-source uniform sub-registers, and programs run before allocation and after
// conversion to hardware registers with the stage's payload loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "korva/backend/vec4/ra/pav_vec4_payload.h"
#include "korva/backend/vec4/ra/pav_vec4_schedule.h"
#include "vec4_ra_kit.h"

namespace {

pav_vec4_insn *op2(pav::vec4_visitor *v, unsigned opcode, const pav_vec4_dst &d, const pav_vec4_src &a,
                   const pav_vec4_src &b = bad_vsrc()) {
  return pav_vec4_visitor_emit_op2(v, opcode, d, a, b);
}

// The vertex visitor with a parameter array of its own.
struct vs_fixture : vec4_vs_fixture {
  uint32_t params[16] = {};
  explicit vs_fixture(const char *device = "gen70") : vec4_vs_fixture(device) { prog.base.base.params.set(params); }
  pav_vec4_dst vgrf(unsigned size = 1, unsigned type = PAV_TYPE_F) {
    return pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, size), type, PAV_WRITEMASK_XYZW);
  }
};

pav_vec4_src uniform(uint32_t nr, uint16_t offset = 0, unsigned swizzle = PAV_SWIZZLE_XYZW) {
  pav_vec4_src s = typed_src(PAV_UNIFORM, nr, PAV_TYPE_F, swizzle);
  s.offset = offset;
  return s;
}

} // namespace

TEST(Vec4Payload, UniformsSplitIntoVec4s) {
  vec4_fixture f;
  op2(f.v, PAV_OPCODE_ADD, f.vgrf(), uniform(3, 20), uniform(PAV_PUSH_RANGE_UNIFORM_BASE + 1, 40));
  op2(f.v, PAV_OPCODE_MOV, f.vgrf(), uniform(0, 36));
  pav_vec4_split_uniform_slots(f.v);
  const std::vector<pav_vec4_insn *> insns = f.insns();
  EXPECT_EQ(insns[0]->src[0].nr, 4u);
  EXPECT_EQ(insns[0]->src[0].offset, 4u);
  EXPECT_EQ(insns[0]->src[1].nr, PAV_PUSH_RANGE_UNIFORM_BASE + 1);
  EXPECT_EQ(insns[0]->src[1].offset, 40u);
  EXPECT_EQ(insns[1]->src[0].nr, 2u);
  EXPECT_EQ(insns[1]->src[0].offset, 4u);
}

// 10 parameters and ranges of 2, 0, 1 and 0 registers: the ranges start 2, 4, 4 and 5 registers
// in; the vertex shader's constants take g1 to g5 and its first attribute g6.
TEST(Vec4Payload, PushConstantsThenAttributes) {
  vs_fixture f;
  f.prog.base.base.nr_params = 10;
  const uint8_t lengths[4] = {2, 0, 1, 0};
  for (unsigned k = 0; k < 4; k++)
    f.prog.base.base.ubo_ranges[k].length = lengths[k];
  f.prog.nr_attribute_slots = 3;
  const pav_vec4_dst out = f.vgrf();
  pav_vec4_src attr = typed_src(PAV_ATTR, 0, PAV_TYPE_F, pav_swizzle4(1, 1, 2, 3));
  attr.negate = 1;
  pav_vec4_src attr2 = typed_src(PAV_ATTR, 1, PAV_TYPE_F);
  attr2.offset = 32; // the register after attribute 1
  op2(f.v, PAV_OPCODE_ADD, out, attr, attr2);
  op2(f.v, PAV_OPCODE_ADD, out, vsrc(out), uniform(PAV_PUSH_RANGE_UNIFORM_BASE + 2, 40));
  f.v->lay_out_payload(); // slot 21
  const uint32_t starts[4] = {2, 4, 4, 5};
  for (unsigned k = 0; k < 4; k++)
    EXPECT_EQ(f.v->push_range_start[k], starts[k]) << k;
  EXPECT_EQ(f.v->push_reg_count, 5u);
  EXPECT_EQ(f.prog.base.base.dispatch_grf_start_reg, 1u);
  EXPECT_EQ(f.prog.base.base.push_read_length, 5u);
  EXPECT_EQ(f.v->first_free_grf, 9); // g6 to g8 hold the three attribute slots
  pav_backend_shader_ensure_cfg(f.v);
  const std::vector<pav_vec4_insn *> insns = vec4_block_insns(f.v->cfg->blocks[0]);
  const pav_vec4_src &a = insns[0]->src[0], &b = insns[0]->src[1];
  EXPECT_EQ(a.file, PAV_GENERAL_REGISTER_FILE);
  EXPECT_EQ(a.nr, 6u);
  EXPECT_EQ(a.swizzle, pav_swizzle4(1, 1, 2, 3));
  EXPECT_TRUE(a.negate);
  EXPECT_EQ(a.vstride, PAV_VSTRIDE_8);
  EXPECT_EQ(a.width, PAV_WIDTH_8);
  EXPECT_EQ(b.nr, 8u);
  EXPECT_EQ(b.offset, 0u);
  // After conversion: the push range of range 2 at offset 40 is g1 + 4 + 1, byte 8.
  pav_vec4_lower_to_hw_registers(f.v);
  const pav_vec4_src &u = insns[1]->src[1];
  EXPECT_EQ(u.file, PAV_GENERAL_REGISTER_FILE);
  EXPECT_EQ(u.nr, 6u);
  EXPECT_EQ(u.subnr, 8u);
  EXPECT_EQ(u.vstride, PAV_VSTRIDE_0);
  EXPECT_EQ(u.width, PAV_WIDTH_4);
}

TEST(Vec4Payload, OrdinaryUniformsAndOperandsBecomeRegions) {
  vec4_fixture f;
  f.v->prog_data->dispatch_grf_start_reg = 1;
  const pav_vec4_dst d = f.vgrf(2);
  pav_vec4_dst hi = d;
  hi.offset = 48;
  hi.writemask = PAV_WRITEMASK_Y;
  pav_vec4_src u = uniform(3, 4, pav_swizzle4(1, 1, 1, 1));
  u.abs = 1;
  op2(f.v, PAV_OPCODE_MOV, hi, u);
  op2(f.v, PAV_OPCODE_MOV, mrf_dst(2), vsrc(d));
  pav_vec4_insn *n = op2(f.v, PAV_OPCODE_CMP, bad_vdst(), vsrc(d), bad_vsrc());
  pav_backend_shader_ensure_cfg(f.v);
  pav_vec4_lower_to_hw_registers(f.v);
  const std::vector<pav_vec4_insn *> insns = vec4_block_insns(f.v->cfg->blocks[0]);
  // The uniform: byte 32 + 3 x 16 + 4 = g2.20, <0;4,1>.
  EXPECT_EQ(insns[0]->src[0].nr, 2u);
  EXPECT_EQ(insns[0]->src[0].subnr, 20u);
  EXPECT_TRUE(insns[0]->src[0].abs);
  EXPECT_EQ(insns[0]->src[0].swizzle, pav_swizzle4(1, 1, 1, 1));
  // The destination: register d + 1, sub-register 16, <8;8,1>, the write mask kept.
  const pav_vec4_dst &dd = insns[0]->dst;
  EXPECT_EQ(dd.file, PAV_GENERAL_REGISTER_FILE);
  EXPECT_EQ(dd.nr, d.nr + 1);
  EXPECT_EQ(dd.subnr, 16u);
  EXPECT_EQ(dd.writemask, PAV_WRITEMASK_Y);
  EXPECT_EQ(dd.vstride, PAV_VSTRIDE_8);
  EXPECT_EQ(dd.offset, 0u);
  EXPECT_EQ(insns[1]->dst.file, PAV_MESSAGE_REGISTER_FILE);
  EXPECT_EQ(insns[1]->dst.nr, 2u);
  EXPECT_EQ(insns[1]->src[0].vstride, PAV_VSTRIDE_4);
  EXPECT_EQ(insns[1]->src[0].width, PAV_WIDTH_4);
  // Missing operands become the null register of their type.
  EXPECT_TRUE(pav_reg_is_null_arf(n->dst));
  EXPECT_EQ(n->dst.writemask, PAV_WRITEMASK_XYZW);
  EXPECT_TRUE(pav_reg_is_null_arf(n->src[1]));
}

// Runs of partial writes of one register: the earlier writes skip the dependency clear, the
// later ones the check; anything that reads the register in between ends the run.
TEST(Vec4Payload, DependencyControlRuns) {
  const struct {
    const char *name, *device;
    int read_after; // -1: none
    unsigned predicated_at;
    std::vector<bool> no_clear, no_check;
  } cases[] = {
    {"four DP4 writes", "gen70", -1, 9, {true, true, true, false}, {false, true, true, true}},
    {"four DP4 writes on 7.5", "gen75", -1, 9, {true, true, true, false}, {false, true, true, true}},
    {"a read after the second", "gen70", 1, 9, {true, false, true, false}, {false, true, false, true}},
    {"a predicated third", "gen70", -1, 2, {true, false, false, false}, {false, true, false, false}},
    // A predicated write ends the run on every generation, not only from 7 on.
    {"a predicated third on 6", "gen60", -1, 2, {true, false, false, false}, {false, true, false, false}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    vec4_fixture f(c.device);
    const pav_vec4_dst r = f.vgrf(), a = f.vgrf(), b = f.vgrf(), t = f.vgrf();
    op2(f.v, PAV_OPCODE_MOV, a, grf_src(1));
    op2(f.v, PAV_OPCODE_MOV, b, grf_src(2));
    std::vector<pav_vec4_insn *> dp4;
    for (unsigned k = 0; k < 4; k++) {
      pav_vec4_dst d = r;
      d.writemask = 1u << k;
      dp4.push_back(op2(f.v, PAV_OPCODE_DP4, d, vsrc(a), vsrc(b)));
      if (int(k) == c.read_after)
        op2(f.v, PAV_OPCODE_MOV, t, vsrc(r, PAV_SWIZZLE_XXXX));
      if (k == c.predicated_at)
        dp4.back()->predicate = 1;
    }
    pav_backend_shader_ensure_cfg(f.v);
    pav_vec4_mark_dependency_controls(f.v);
    for (unsigned k = 0; k < 4; k++) {
      EXPECT_EQ(bool(dp4[k]->no_dep_clear), c.no_clear[k]) << k;
      EXPECT_EQ(bool(dp4[k]->no_dep_check), c.no_check[k]) << k;
    }
  }
}

TEST(Vec4PayloadDeathTest, RegisterNumbersPastTheTablesAreAnInternalError) {
  vec4_fixture f;
  op2(f.v, PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_VGRF, 127, PAV_TYPE_F, 1), grf_src(1));
  pav_vec4_dst d = pav_vec4_dst_from_reg_type(PAV_VGRF, 127, PAV_TYPE_F, 2);
  d.offset = 32;
  op2(f.v, PAV_OPCODE_MOV, d, grf_src(1));
  pav_backend_shader_ensure_cfg(f.v);
  EXPECT_DEATH(pav_vec4_mark_dependency_controls(f.v), "register 128 passes the vec4 dependency-control tables");
}

// 64-bit sources: which swizzles are native, and the region and hardware swizzle each gets.
TEST(Vec4Payload, SixtyFourBitRegionsAndSwizzles) {
  const uint8_t XYZW = pav_swizzle4(0, 1, 2, 3), XXZZ = pav_swizzle4(0, 0, 2, 2), ZZZZ = pav_swizzle4(2, 2, 2, 2),
                XYXY = pav_swizzle4(0, 1, 0, 1), ZWZW = pav_swizzle4(2, 3, 2, 3), YYWW = pav_swizzle4(1, 1, 3, 3),
                XXXX = 0, YXYX = pav_swizzle4(1, 0, 1, 0);
  const struct {
    const char *device;
    unsigned file;
    uint8_t swizzle;
    bool native;
    unsigned reg_delta, subnr, vstride;
    uint8_t hw_swizzle;
  } cases[] = {
    {"gen70", PAV_VGRF, XYZW, true, 0, 0, PAV_VSTRIDE_4, pav_swizzle4(0, 1, 2, 3)},
    {"gen70", PAV_VGRF, XXZZ, true, 0, 0, PAV_VSTRIDE_4, pav_swizzle4(0, 1, 0, 1)},
    {"gen70", PAV_VGRF, YYWW, true, 0, 0, PAV_VSTRIDE_4, pav_swizzle4(2, 3, 2, 3)},
    {"gen70", PAV_VGRF, ZZZZ, true, 0, 16, PAV_VSTRIDE_0, XYXY},  // 16 bytes on, XYXY, vstride 0
    {"gen75", PAV_VGRF, ZZZZ, true, 0, 16, PAV_VSTRIDE_0, XYXY},
    {"gen70", PAV_VGRF, XXXX, true, 0, 0, PAV_VSTRIDE_0, XYXY},
    {"gen75", PAV_VGRF, XXXX, true, 0, 0, PAV_VSTRIDE_0, XYXY},
    {"gen70", PAV_VGRF, ZWZW, true, 0, 16, PAV_VSTRIDE_0, pav_swizzle4(0, 1, 2, 3)},
    {"gen70", PAV_VGRF, YXYX, true, 0, 0, PAV_VSTRIDE_0, pav_swizzle4(2, 3, 0, 1)},
    {"gen70", PAV_UNIFORM, XXZZ, false, 1, 0, PAV_VSTRIDE_0, pav_swizzle4(0, 1, 0, 1)}, // reads z
    {"gen70", PAV_UNIFORM, XYXY, true, 1, 0, PAV_VSTRIDE_0, pav_swizzle4(0, 1, 2, 3)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " file " << c.file << " swizzle " << int(c.swizzle));
    vec4_fixture f(c.device);
    f.v->prog_data->dispatch_grf_start_reg = 1;
    const pav_vec4_dst d = f.vgrf(2, PAV_TYPE_DF), s = f.vgrf(2, PAV_TYPE_DF);
    pav_vec4_src src = c.file == PAV_VGRF ? vsrc(s, c.swizzle) : typed_src(PAV_UNIFORM, 0, PAV_TYPE_DF, c.swizzle);
    pav_vec4_insn *i = op2(f.v, PAV_OPCODE_MOV, d, src);
    pav_backend_shader_ensure_cfg(f.v);
    EXPECT_EQ(pav_vec4_df_region_is_native(f.v, i, 0), c.native);
    pav_vec4_lower_to_hw_registers(f.v);
    const pav_vec4_src &h = i->src[0];
    EXPECT_EQ(h.file, PAV_GENERAL_REGISTER_FILE);
    EXPECT_EQ(h.nr, (c.file == PAV_VGRF ? s.nr : 0) + c.reg_delta);
    EXPECT_EQ(h.subnr, c.subnr);
    EXPECT_EQ(h.width, PAV_WIDTH_2);
    EXPECT_EQ(h.vstride, c.vstride);
    EXPECT_EQ(h.swizzle, c.hw_swizzle);
  }
  // The align1 64-bit opcodes keep the source's swizzle; at execution size 4 (width 2 is not
  // log2 4) the vertical stride stays, at execution size 2 it becomes width + stride.
  for (unsigned exec : {4u, 2u}) {
    vec4_fixture f;
    const pav_vec4_dst d = f.vgrf(1, PAV_TYPE_F), s = f.vgrf(2, PAV_TYPE_DF);
    pav_vec4_insn *i = op2(f.v, PAV_OPCODE_DOUBLE_TO_F32, d, vsrc(s, YYWW));
    i->exec_size = uint8_t(exec);
    pav_backend_shader_ensure_cfg(f.v);
    pav_vec4_lower_to_hw_registers(f.v);
    EXPECT_EQ(i->src[0].swizzle, YYWW);
    EXPECT_EQ(i->src[0].width, PAV_WIDTH_4);
    EXPECT_EQ(i->src[0].vstride, exec == 4 ? unsigned(PAV_WIDTH_4 + PAV_HSTRIDE_1) : unsigned(PAV_VSTRIDE_4));
  }
}

TEST(Vec4Payload, ThreeSourceUniformSubRegisters) {
  vec4_fixture f;
  f.v->prog_data->dispatch_grf_start_reg = 1;
  const pav_vec4_dst d = f.vgrf(), a = f.vgrf();
  pav_vec4_insn *mad = pav_vec4_visitor_emit_op3(f.v, PAV_OPCODE_MAD, d, uniform(0, 0, pav_swizzle4(1, 1, 1, 1)),
                                                 vsrc(a), uniform(1, 0, pav_swizzle4(3, 3, 3, 3)));
  pav_vec4_insn *add = op2(f.v, PAV_OPCODE_ADD, d, uniform(0, 0, pav_swizzle4(1, 1, 1, 1)), vsrc(a));
  pav_backend_shader_ensure_cfg(f.v);
  pav_vec4_lower_to_hw_registers(f.v);
  EXPECT_EQ(mad->src[0].subnr, 4u);      // y of g1.0
  EXPECT_EQ(mad->src[2].subnr, 16u + 12u); // w of the vec4 at g1.16
  EXPECT_EQ(mad->src[1].subnr, 0u);      // a register source keeps its region
  EXPECT_EQ(add->src[0].subnr, 0u);      // two-source instructions read through the swizzle
}

// Programs with uniforms and attributes through the vertex payload: the same results on the
// interpreter before allocation and after allocation, scheduling, dependency control and the
// conversion to hardware registers, the payload loaded into g1 on.
TEST(Vec4Payload, ProgramsComputeTheSameOnHardwareRegisters) {
  for (uint64_t seed = 1; seed <= 24; seed++) {
    SCOPED_TRACE(seed);
    vs_fixture f(seed % 2 ? "gen70" : "gen75");
    std::mt19937_64 rng(seed);
    f.prog.base.base.nr_params = 8;
    f.prog.nr_attribute_slots = 2;
    std::vector<float> uniforms(8), attrs(16);
    for (float &x : uniforms)
      x = float(int(rng() % 9) - 4);
    for (float &x : attrs)
      x = float(int(rng() % 9) - 4) * 0.5f;
    std::vector<pav_vec4_dst> vals;
    for (unsigned i = 0; i < 6; i++) {
      vals.push_back(f.vgrf());
      pav_vec4_src a = typed_src(PAV_ATTR, unsigned(rng() % 2), PAV_TYPE_F, unsigned(rng() & 0xff));
      op2(f.v, PAV_OPCODE_ADD, vals.back(), a, uniform(unsigned(rng() % 2), 0, unsigned(rng() & 0xff)));
    }
    for (unsigned i = 0; i < 12; i++) {
      pav_vec4_dst d = vals[rng() % vals.size()];
      d.writemask = unsigned(1 + rng() % 15);
      const unsigned op = rng() % 3 == 0 ? PAV_OPCODE_MAD : rng() % 2 ? PAV_OPCODE_MUL : PAV_OPCODE_ADD;
      pav_vec4_src x = vsrc(vals[rng() % vals.size()], unsigned(rng() & 0xff));
      pav_vec4_src y = uniform(unsigned(rng() % 2), 0, rng() % 2 ? unsigned(rng() % 4) * 0x55 : unsigned(rng() & 0xff));
      if (op == PAV_OPCODE_MAD) // three-source instructions read uniforms replicating one channel
        pav_vec4_visitor_emit_op3(f.v, op, d, uniform(unsigned(rng() % 2), 0, unsigned(rng() % 4) * 0x55), x,
                                  vsrc(vals[rng() % vals.size()]));
      else
        op2(f.v, op, d, x, y);
    }
    for (unsigned k = 0; k < vals.size(); k++)
      op2(f.v, PAV_OPCODE_MOV, mrf_dst(1 + k), vsrc(vals[k]));
    pav_backend_shader_ensure_cfg(f.v);
    // Before: uniforms and attributes from their own files.
    vec4_interp_config before_cfg;
    before_cfg.verx10 = f.devinfo.verx10;
    before_cfg.uniforms.resize(uniforms.size() * 4);
    memcpy(before_cfg.uniforms.data(), uniforms.data(), before_cfg.uniforms.size());
    before_cfg.attrs.resize(attrs.size() * 4);
    memcpy(before_cfg.attrs.data(), attrs.data(), before_cfg.attrs.size());
    vec4_interp_result before = vec4_interp_run(vec4_program_of(f.v, false), before_cfg);
    ASSERT_TRUE(before.ok) << before.message;
    f.v->lay_out_payload();
    ASSERT_EQ(f.v->first_free_grf, 4); // g1 the constants, g2 and g3 the attributes
    vec4_interp_config mid_cfg = before_cfg;
    mid_cfg.grf_init.assign(4 * 32, 0);
    memcpy(mid_cfg.grf_init.data() + 32, uniforms.data(), 32);
    memcpy(mid_cfg.grf_init.data() + 64, attrs.data(), 64);
    auto stage = [&](const char *what, bool allocated) {
      mid_cfg.scratch_bytes = (f.v->scratch_regs_used + 2) * 32;
      vec4_interp_result r = vec4_interp_run(vec4_program_of(f.v, allocated), mid_cfg);
      EXPECT_TRUE(r.ok) << what << r.message;
      if (r.ok) {
        EXPECT_EQ(vec4_outputs(r.state(), unsigned(vals.size()), allocated),
                  vec4_outputs(before.state(), unsigned(vals.size()), false)) << what;
      }
    };
    stage("laid out", false);
    ASSERT_TRUE(vec4_allocate(f.v, seed % 3 == 0)) << f.v->fail_message;
    stage("allocated", true);
    pav_vec4_schedule(f.v);
    stage("scheduled", true);
    pav_vec4_mark_dependency_controls(f.v);
    pav_vec4_lower_to_hw_registers(f.v);
    vec4_interp_config after_cfg;
    after_cfg.verx10 = f.devinfo.verx10;
    after_cfg.grf_init.assign(4 * 32, 0);
    memcpy(after_cfg.grf_init.data() + 32, uniforms.data(), 32);
    memcpy(after_cfg.grf_init.data() + 64, attrs.data(), 64);
    after_cfg.scratch_bytes = (f.v->scratch_regs_used + 2) * 32;
    vec4_interp_result after = vec4_interp_run(vec4_program_of(f.v, true), after_cfg);
    ASSERT_TRUE(after.ok) << after.message;
    EXPECT_EQ(vec4_outputs(after.state(), unsigned(vals.size()), true),
              vec4_outputs(before.state(), unsigned(vals.size()), false));
  }
}
