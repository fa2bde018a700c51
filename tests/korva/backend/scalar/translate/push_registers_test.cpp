// Pushed-constant registers: the layout of parameters and buffer ranges after the payload, the
// rewrite of uniform operands into fixed registers, the run-time zeroing of range-checked
// registers run in the scalar-IR interpreter, a shader with more parameters than a thread can
// hold, and the compute built-ins.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/translate/pav_fs_push_registers.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "scalar_interp_fixture.h"

namespace {

constexpr unsigned PAYLOAD_REGS = 2;

struct push_fixture : interp_fixture {
  std::vector<int> slot_map;

  // nr parameters (all declared uniforms, pushed in order) and the four range lengths.
  explicit push_fixture(uint32_t params, std::vector<uint8_t> ranges = {}) {
    v->payload = new pav_pav_thread_payload();
    v->payload->num_regs = PAYLOAD_REGS;
    v->prog_data->nr_params = params;
    v->uniform_count = params;
    slot_map.resize(params ? params : 1);
    for (uint32_t i = 0; i < params; i++)
      slot_map[i] = int(i);
    v->push_slot_map = slot_map.data();
    for (size_t k = 0; k < ranges.size(); k++)
      v->prog_data->ubo_ranges[k].length = ranges[k];
  }

  static pav_scalar_reg uniform(uint32_t slot, uint32_t byte_offset, unsigned type = PAV_TYPE_UD) {
    pav_scalar_reg r;
    pav_scalar_reg_init(&r, PAV_UNIFORM, slot, type);
    r.offset = uint16_t(byte_offset);
    return r;
  }
  // mov of a uniform into a new one-register D value; the instruction.
  pav_scalar_insn *read(const pav_scalar_reg &u) {
    return emit(PAV_OPCODE_MOV, vgrf(v->dispatch_width / 8, PAV_TYPE_D), {u});
  }
};

void expect_fixed(const pav_scalar_reg &r, unsigned nr, unsigned subnr) {
  EXPECT_EQ(r.hw.file, unsigned(PAV_GENERAL_REGISTER_FILE));
  EXPECT_EQ(r.hw.nr, nr);
  EXPECT_EQ(r.hw.subnr, subnr);
  EXPECT_EQ(r.hw.vstride, unsigned(PAV_VSTRIDE_0));
  EXPECT_EQ(r.hw.width, unsigned(PAV_WIDTH_1));
  EXPECT_EQ(r.hw.hstride, unsigned(PAV_HSTRIDE_0));
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(r.stride, 1u);
}

TEST(PushRegisters, ParametersThenRangesAfterThePayload) {
  // 3 parameters take register 0 (8 slots reserved); range 0 of 2 registers starts at unit 8.
  push_fixture f(3, {2});
  pav_scalar_insn *a = f.read(push_fixture::uniform(2, 0));
  pav_scalar_insn *b = f.read(push_fixture::uniform(0xFFFC, 4 + 32));      // range 0 byte 36: unit 8 + 9
  pav_scalar_insn *c = f.read(push_fixture::uniform(1, 6, PAV_TYPE_UW));   // slot 2, byte 2
  pav_scalar_reg neg = push_fixture::uniform(0, 0, PAV_TYPE_F);
  neg.hw.negate = 1;
  neg.hw.abs = 1;
  pav_scalar_insn *d = f.read(neg);
  pav_fs_assign_push_registers(f.v);
  EXPECT_EQ(f.v->prog_data->push_read_length, 3u);
  EXPECT_EQ(f.v->first_free_grf, PAYLOAD_REGS + 3);
  expect_fixed(a->src[0], PAYLOAD_REGS, 8);
  expect_fixed(b->src[0], PAYLOAD_REGS + 2, 4);
  expect_fixed(c->src[0], PAYLOAD_REGS, 10);
  EXPECT_EQ(c->src[0].hw.type, unsigned(PAV_TYPE_UW));
  expect_fixed(d->src[0], PAYLOAD_REGS, 0);
  EXPECT_EQ(d->src[0].hw.type, unsigned(PAV_TYPE_F));
  EXPECT_TRUE(d->src[0].hw.negate && d->src[0].hw.abs);
}

TEST(PushRegisters, AUniformBeyondTheDeclaredOnesReadsTheFirstPushedValue) {
  push_fixture f(3);
  pav_scalar_insn *beyond = f.read(push_fixture::uniform(3, 0));
  pav_scalar_insn *by_offset = f.read(push_fixture::uniform(1, 8)); // slot 1 + 2 = 3
  pav_fs_assign_push_registers(f.v);
  expect_fixed(beyond->src[0], PAYLOAD_REGS, 0);
  expect_fixed(by_offset->src[0], PAYLOAD_REGS, 0);
}

TEST(PushRegisters, NoCheckedRegisterAddsNothingAndKeepsTheAnalyses) {
  push_fixture f(8, {1});
  f.read(push_fixture::uniform(0, 0));
  f.v->prog_data->range_check_push_regs = 0x2; // register 1 (range 0) is never read
  pav_backend_shader_ensure_cfg(f.v);
  ASSERT_NE(pav_fs_pressure_record(f.v), nullptr);
  pav_fs_assign_push_registers(f.v);
  EXPECT_EQ(f.program().insns.size(), 1u);
  EXPECT_NE(f.v->pressure_analysis.object, nullptr);

  // Reading it adds the checks and drops the analyses.
  push_fixture g(8, {1});
  g.read(push_fixture::uniform(0xFFFC, 0));
  g.v->prog_data->range_check_push_regs = 0x2;
  pav_backend_shader_ensure_cfg(g.v);
  ASSERT_NE(pav_fs_pressure_record(g.v), nullptr);
  pav_fs_assign_push_registers(g.v);
  EXPECT_GT(g.program().insns.size(), 1u);
  EXPECT_EQ(g.v->pressure_analysis.object, nullptr);
}

// 16 parameters (registers 0 and 1, the range mask in two of them) and four ranges of
// 10 registers: registers 2 to 41. Every pushed register is read; random checked sets among the
// ranges' registers and random mask words; a checked register whose mask bit is clear reads 0,
// every other register its pushed value.
TEST(PushRegisters, RangeChecksZeroExactlyTheRegistersWhoseMaskBitIsClear) {
  std::mt19937_64 rng(7);
  for (unsigned width : {8u, 16u})
    for (unsigned run = 0; run < 8; run++) {
      SCOPED_TRACE(testing::Message() << "SIMD" << width << " run " << run);
      push_fixture f(16, {10, 10, 10, 10});
      if (width != 8) {
        // A SIMD16 visitor of its own.
        pav_fs_visitor_delete(f.v);
        f.make(width);
        f.v->payload = new pav_pav_thread_payload();
        f.v->payload->num_regs = PAYLOAD_REGS;
        f.v->uniform_count = 16;
        f.v->push_slot_map = f.slot_map.data();
      }
      // The mask in parameters 8 and 9, or 7 and 8 across the register boundary.
      const uint32_t mask_param = run % 2 ? 7 : 8;
      f.v->prog_data->push_range_mask_param = mask_param;
      const uint64_t checked = rng() & (((1ull << 40) - 1) << 2);
      f.v->prog_data->range_check_push_regs = checked;
      std::vector<pav_scalar_insn *> reads;
      std::vector<uint32_t> dst;
      for (unsigned r = 0; r < 42; r++) {
        const unsigned e = r % 8;
        pav_scalar_insn *i = r < 2 ? f.read(push_fixture::uniform(r * 8 + e, 0))
                                   : f.read(push_fixture::uniform(0xFFFC, (r - 2) * 32 + e * 4));
        reads.push_back(i);
        dst.push_back(i->dst.hw.nr);
      }
      pav_fs_assign_push_registers(f.v);
      ASSERT_EQ(f.v->prog_data->push_read_length, 42u);

      std::vector<uint8_t> grf((PAYLOAD_REGS + 42) * 32);
      for (uint8_t &byte : grf)
        byte = uint8_t(rng());
      uint8_t mask[8];
      memcpy(mask, &grf[PAYLOAD_REGS * 32 + mask_param * 4], 8);
      const uint64_t mask_bits = [&] {
        uint64_t m;
        memcpy(&m, mask, 8);
        return m;
      }();
      scalar_interp_config c = f.config();
      c.grf_init = grf;
      const scalar_interp_result res = f.run(c);
      ASSERT_TRUE(res.ok) << res.message;
      for (unsigned r = 0; r < 42; r++) {
        const unsigned e = r % 8;
        uint32_t pushed;
        memcpy(&pushed, &grf[(PAYLOAD_REGS + r) * 32 + e * 4], 4);
        const bool zeroed = (checked >> r & 1) && !(mask_bits >> r & 1);
        for (unsigned ch = 0; ch < width; ch++)
          ASSERT_EQ(dword(res, dst[r], ch), zeroed ? 0u : pushed) << "register " << r;
      }
    }
}

TEST(PushRegisters, MoreParametersThanAThreadHoldsStayWithinThePushRegisters) {
  // 1000 parameters would need 125 registers; a thread holds 64. The block is cut at 64, and a
  // parameter beyond it reads the first pushed value instead of a register the allocator gives
  // out (recording it in the 64-bit set shifted past its width).
  push_fixture f(1000, {4});
  f.v->prog_data->range_check_push_regs = ~0ull;
  f.v->prog_data->push_range_mask_param = 0;
  pav_scalar_insn *last = f.read(push_fixture::uniform(999, 0));
  pav_scalar_insn *inside = f.read(push_fixture::uniform(8 * 63 + 5, 0));
  pav_scalar_insn *range = f.read(push_fixture::uniform(0xFFFC, 0));
  pav_fs_assign_push_registers(f.v);
  EXPECT_EQ(f.v->prog_data->push_read_length, 64u);
  EXPECT_EQ(f.v->first_free_grf, PAYLOAD_REGS + 64);
  expect_fixed(last->src[0], PAYLOAD_REGS, 0);
  expect_fixed(inside->src[0], PAYLOAD_REGS + 63, 20);
  expect_fixed(range->src[0], PAYLOAD_REGS, 0); // range 0 lies beyond the 64 registers
  EXPECT_EQ(pav_push_register_limit(&f.devinfo), 64u);
}

TEST(PushRegisters, SubgroupIdAndLocalInvocations) {
  visitor_fixture f("gen80", ZORN_SHADER_COMPUTE);
  f.make(16);
  auto *cs = f.data<pav_compute_program_info>();
  cs->local_size[0] = 4;
  cs->local_size[1] = 3;
  cs->local_size[2] = 2;
  EXPECT_EQ(pav_cs_local_invocations(f.v), 24u);

  static uint32_t params[] = {1, 2, PAV_PARAM_SUBGROUP_ID};
  cs->base.params.set(params);
  cs->base.nr_params = 3;
  pav_scalar_builder b = f.builder();
  const pav_scalar_reg dst = f.vgrf(2, PAV_TYPE_F);
  pav_fs_emit_subgroup_id(&b, dst);
  const pav_scalar_insn *mov =
      static_cast<const pav_scalar_insn *>(nir_seq_list_last(&f.v->instructions));
  ASSERT_NE(mov, nullptr);
  EXPECT_EQ(mov->opcode, unsigned(PAV_OPCODE_MOV));
  EXPECT_EQ(mov->exec_size, 16u);
  EXPECT_EQ(mov->dst.hw.type, unsigned(PAV_TYPE_UD));
  EXPECT_EQ(mov->dst.hw.nr, dst.hw.nr);
  EXPECT_EQ(mov->src[0].hw.file, unsigned(PAV_UNIFORM));
  EXPECT_EQ(mov->src[0].hw.nr, 2u);
  EXPECT_EQ(mov->src[0].hw.type, unsigned(PAV_TYPE_UD));
}

} // namespace
