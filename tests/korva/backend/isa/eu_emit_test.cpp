// Operand encoding and the ALU emitters: whole-instruction goldens worked out by hand from the
// instruction format, and the encoder's special cases.
#include <gtest/gtest.h>

#include <cstring>

#include "eu_fixture.h"

namespace {

void expect_words(const pav_native_insn &insn, const uint32_t (&want)[4], const char *what) {
  for (int w = 0; w < 4; w++)
    EXPECT_EQ(insn.dw[w], want[w]) << what << " word " << w << std::hex << " got 0x" << insn.dw[w]
                                   << " want 0x" << want[w];
}

TEST(EuEmit, GoldenAdd) {
  // add(8) g2<1>:F g3<8;8,1>:F g4<8;8,1>:F
  struct { int verx10; uint32_t words[4]; } cases[] = {
    {70, {0x00600040, 0x204077BD, 0x008D0060, 0x008D0080}},
    {75, {0x00600040, 0x204077BD, 0x008D0060, 0x008D0080}},
    {60, {0x00600040, 0x204077BD, 0x008D0060, 0x008D0080}},
    {80, {0x00600040, 0x20403AE8, 0x3A8D0060, 0x008D0080}},
  };
  for (auto &c : cases) {
    eu_program prog(c.verx10);
    pav_eu_emit_add(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0));
    expect_words(prog.at(0), c.words, "add");
  }
}

TEST(EuEmit, GoldenMovImmediate) {
  // mov(8) g5<1>:UD 0x12345678:UD on generations 7 and 8.
  {
    eu_program prog(70);
    pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(5, 0), PAV_TYPE_UD), pav_imm_ud(0x12345678));
    // dst file 1, type UD 0, src0 file 3 (bits 38:37), type 0; src1 file 0, type 0; dst nr 5, hstride 1.
    const uint32_t want[4] = {0x00600001, 0x20A00061, 0x00000000, 0x12345678};
    expect_words(prog.at(0), want, "mov gen7");
  }
  {
    eu_program prog(80);
    pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(5, 0), PAV_TYPE_F), pav_imm_f(1.0f));
    // dst file 1 (36:35), type F 7 (40:37); src0 file 3 (42:41), type F 7 (46:43); src1 type F at 94:91.
    const uint32_t want[4] = {0x00600001, 0x20A03EE8, 0x38000000, 0x3F800000};
    expect_words(prog.at(0), want, "mov gen8");
  }
}

TEST(EuEmit, MessageRegistersBecomeGeneralRegistersFromGeneration7) {
  for (int verx10 : {60, 70, 80}) {
    eu_program prog(verx10);
    pav_eu_emit_mov(&prog.p, pav_message_reg(3), pav_message_reg(4));
    unsigned file = prog.get(0, PAV_F_DST_REG_FILE);
    EXPECT_EQ(file, verx10 >= 70 ? 1u : 2u) << verx10;
    EXPECT_EQ(prog.get(0, PAV_F_DST_REG_NR), verx10 >= 70 ? 115u : 3u);
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_REG_NR), verx10 >= 70 ? 116u : 4u);
  }
  // The three-source destination too, and generation 6 marks a message register in bit 32.
  for (int verx10 : {60, 70}) {
    eu_program prog(verx10);
    pav_eu_default_access_mode(&prog.p, PAV_ALIGN_16);
    pav_eu_emit_mad(&prog.p, pav_message_reg(2), pav_vec8_grf(1, 0), pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_DST_REG_NR), verx10 == 70 ? 114u : 2u);
    EXPECT_EQ(prog.bits(0, 32, 32), verx10 == 60 ? 1u : 0u);
  }
}

TEST(EuEmit, NullDestinationStride) {
  eu_program prog(70);
  pav_eu_emit_mov(&prog.p, pav_retype(pav_null_reg(), PAV_TYPE_UB), pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_UB));
  pav_eu_emit_mov(&prog.p, pav_retype(pav_null_reg(), PAV_TYPE_UW), pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_UW));
  pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(3, 0), PAV_TYPE_UB), pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_UB));
  EXPECT_EQ(prog.get(0, PAV_F_DST_HSTRIDE), 2u);
  EXPECT_EQ(prog.get(1, PAV_F_DST_HSTRIDE), 1u);
  EXPECT_EQ(prog.get(2, PAV_F_DST_HSTRIDE), 1u);
}

TEST(EuEmit, Align1ScalarRegionInOneChannelInstructions) {
  eu_program prog(70);
  pav_hw_reg src = pav_stride(pav_vec8_grf(4, 8), PAV_VSTRIDE_4, PAV_WIDTH_1, PAV_HSTRIDE_2);
  pav_eu_push_state(&prog.p);
  pav_eu_default_exec_size(&prog.p, 0);
  pav_eu_emit_mov(&prog.p, pav_vec1_grf(2, 0), src);
  pav_eu_pop_state(&prog.p);
  pav_eu_emit_mov(&prog.p, pav_vec8_grf(2, 0), src);
  EXPECT_EQ(prog.get(0, PAV_F_SRC0_VSTRIDE), 0u);
  EXPECT_EQ(prog.get(0, PAV_F_SRC0_WIDTH), 0u);
  EXPECT_EQ(prog.get(0, PAV_F_SRC0_HSTRIDE), 0u);
  EXPECT_EQ(prog.get(0, PAV_F_SRC0_DA1_SUBREG), 8u);
  EXPECT_EQ(prog.get(1, PAV_F_SRC0_VSTRIDE), 3u);
  EXPECT_EQ(prog.get(1, PAV_F_SRC0_WIDTH), 0u);
  EXPECT_EQ(prog.get(1, PAV_F_SRC0_HSTRIDE), 2u);
}

TEST(EuEmit, Align16Regions) {
  struct { int verx10; unsigned type; unsigned vstride; unsigned want; } cases[] = {
    {70, PAV_TYPE_F, PAV_VSTRIDE_8, 3}, {70, PAV_TYPE_DF, PAV_VSTRIDE_2, 3}, {75, PAV_TYPE_DF, PAV_VSTRIDE_2, 2},
    {70, PAV_TYPE_F, PAV_VSTRIDE_2, 2}, {80, PAV_TYPE_F, PAV_VSTRIDE_0, 0}, {60, PAV_TYPE_F, PAV_VSTRIDE_4, 3},
  };
  for (auto c : cases) {
    eu_program prog(c.verx10);
    pav_eu_default_access_mode(&prog.p, PAV_ALIGN_16);
    pav_hw_reg src = pav_set_swizzle(pav_retype(pav_stride(pav_vec8_grf(6, 16), c.vstride, PAV_WIDTH_4, PAV_HSTRIDE_1), c.type),
                                     pav_swizzle4(1, 2, 3, 0));
    pav_hw_reg dst = pav_writemask(pav_retype(pav_vec8_grf(7, 16), c.type), PAV_WRITEMASK_X | PAV_WRITEMASK_W);
    pav_eu_emit_mov(&prog.p, dst, src);
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_VSTRIDE), c.want) << c.verx10;
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_SWZ_X), 1u);
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_SWZ_Y), 2u);
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_HSTRIDE), 3u); // swizzle z
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_SWZ_W), 0u);
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_DA16_SUBREG), 1u);
    EXPECT_EQ(prog.get(0, PAV_F_DST_DA16_WRITEMASK), 9u);
    EXPECT_EQ(prog.get(0, PAV_F_DST_DA16_SUBREG), 1u);
    EXPECT_EQ(prog.get(0, PAV_F_DST_HSTRIDE), 1u);
  }
}

TEST(EuEmit, Immediates) {
  {
    eu_program prog(80);
    pav_hw_reg src1_marker = pav_vec8_grf(9, 0);
    pav_native_insn *insn = pav_eu_next_insn(&prog.p, PAV_OPCODE_MOV);
    pav_eu_set_src1(&prog.p, insn, src1_marker); // leaves file 1 / type F at 94:89
    pav_eu_set_src0(&prog.p, insn, pav_imm_d(-2));
    EXPECT_EQ(pav_insn_bits(insn, 90, 89), 0u);
    EXPECT_EQ(pav_insn_bits(insn, 94, 91), 1u); // D
    EXPECT_EQ(insn->dw[3], 0xfffffffeu);
  }
  {
    eu_program prog(80);
    pav_native_insn *insn = pav_eu_next_insn(&prog.p, PAV_OPCODE_MOV);
    pav_eu_set_src0(&prog.p, insn, pav_imm_df(1.5));
    uint64_t bits;
    double v = 1.5;
    memcpy(&bits, &v, 8);
    EXPECT_EQ(pav_insn_bits64_hi(insn), bits);
    EXPECT_EQ(pav_insn_get(&prog.devinfo, insn, PAV_F_SRC0_HW_TYPE), 10u);
    EXPECT_EQ(pav_insn_get(&prog.devinfo, insn, PAV_F_SRC0_REG_FILE), 3u);
  }
  {
    // dim carries its immediate in 64 bits even for F.
    eu_program prog(75);
    pav_eu_emit_dim(&prog.p, pav_retype(pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 3, 0), PAV_TYPE_DF),
                    pav_imm_f(2.0f));
    EXPECT_EQ(prog.at(0).dw[2], 0x40000000u);
    EXPECT_EQ(prog.at(0).dw[3], 0u);
  }
  {
    // A source-1 immediate overwrites the absolute and negate bits written before it.
    eu_program prog(70);
    pav_eu_emit_add(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_negate(pav_imm_uw(31)));
    EXPECT_EQ(prog.at(0).dw[3], 0x001F001Fu);
    EXPECT_EQ(prog.get(0, PAV_F_SRC1_REG_FILE), 3u);
    EXPECT_EQ(prog.get(0, PAV_F_SRC1_HW_TYPE), 2u);
  }
  {
    eu_program prog(70);
    pav_native_insn *insn = pav_eu_next_insn(&prog.p, PAV_OPCODE_SEND);
    insn->dw[3] = 0xe0000000;
    pav_eu_set_desc_imm(&prog.p, insn, 0xffffffff);
    EXPECT_EQ(insn->dw[3], 0xffffffffu);
    insn->dw[3] = 0;
    pav_eu_set_desc_imm(&prog.p, insn, 0x02345678);
    EXPECT_EQ(insn->dw[3], 0x02345678u);
    EXPECT_EQ(prog.get(0, PAV_F_SRC1_REG_FILE), 3u);
    EXPECT_EQ(prog.get(0, PAV_F_SRC1_HW_TYPE), 0u);
    korva_device_info g4 = backend_devinfo(40);
    pav_native_insn i4 = {};
    i4.dw[3] = 0xab000000;
    pav_insn_set_desc_imm(&g4, &i4, 0xffffffff);
    EXPECT_EQ(i4.dw[3], 0xabffffffu);
  }
}

TEST(EuEmit, IndirectOperands) {
  eu_program prog(70);
  pav_hw_reg dst = pav_vec8_grf(0, 0);
  dst.address_mode = 1;
  dst.subnr = 2;
  dst.indirect_offset = -16;
  pav_hw_reg src = pav_vec8_grf(0, 0);
  src.address_mode = 1;
  src.subnr = 3;
  src.indirect_offset = 100;
  pav_eu_emit_mov(&prog.p, dst, src);
  EXPECT_EQ(prog.get(0, PAV_F_DST_ADDR_MODE), 1u);
  EXPECT_EQ(prog.get(0, PAV_F_DST_IA_SUBREG), 2u);
  EXPECT_EQ(prog.bits(0, 57, 48), 0x3f0u);
  EXPECT_EQ(prog.get(0, PAV_F_SRC0_ADDR_MODE), 1u);
  EXPECT_EQ(prog.get(0, PAV_F_SRC0_IA_SUBREG), 3u);
  EXPECT_EQ(prog.bits(0, 73, 64), 100u);
}

TEST(EuEmit, AutomaticExecutionSizes) {
  struct { int verx10; unsigned width; unsigned want; } cases[] = {
    {70, PAV_WIDTH_2, 1}, {70, PAV_WIDTH_4, 3}, {50, PAV_WIDTH_4, 2}, {40, PAV_WIDTH_2, 1}, {80, PAV_WIDTH_8, 3},
  };
  for (auto c : cases) {
    eu_program prog(c.verx10);
    pav_hw_reg dst = pav_stride(pav_vec8_grf(2, 0), PAV_VSTRIDE_0, c.width, PAV_HSTRIDE_1);
    pav_eu_emit_mov(&prog.p, dst, pav_vec8_grf(3, 0));
    EXPECT_EQ(prog.get(0, PAV_F_EXEC_SIZE), c.want) << c.verx10;
  }
  eu_program prog(70);
  prog.p.automatic_exec_sizes = false;
  pav_eu_emit_mov(&prog.p, pav_stride(pav_vec8_grf(2, 0), 0, PAV_WIDTH_2, 1), pav_vec8_grf(3, 0));
  EXPECT_EQ(prog.get(0, PAV_F_EXEC_SIZE), 3u);
}

TEST(EuEmit, Gen70MovToDoubleReadsEachElementTwice) {
  for (int verx10 : {70, 75}) {
    eu_program prog(verx10);
    pav_hw_reg src = pav_stride(pav_vec8_grf(4, 0), PAV_VSTRIDE_8, PAV_WIDTH_4, PAV_HSTRIDE_2);
    pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(6, 0), PAV_TYPE_DF), src);
    pav_eu_emit_mov(&prog.p, pav_retype(pav_vec8_grf(6, 0), PAV_TYPE_DF), pav_scalar(src));
    if (verx10 == 70) {
      EXPECT_EQ(prog.get(0, PAV_F_SRC0_VSTRIDE), 2u);
      EXPECT_EQ(prog.get(0, PAV_F_SRC0_WIDTH), 1u);
      EXPECT_EQ(prog.get(0, PAV_F_SRC0_HSTRIDE), 0u);
    } else {
      EXPECT_EQ(prog.get(0, PAV_F_SRC0_VSTRIDE), 4u);
      EXPECT_EQ(prog.get(0, PAV_F_SRC0_WIDTH), 2u);
      EXPECT_EQ(prog.get(0, PAV_F_SRC0_HSTRIDE), 2u);
    }
    EXPECT_EQ(prog.get(1, PAV_F_SRC0_VSTRIDE), 0u);
    EXPECT_EQ(prog.get(1, PAV_F_SRC0_WIDTH), 0u);
  }
}

TEST(EuEmit, CompareThreadControl) {
  struct { int verx10; bool null_dst; unsigned want; } cases[] = {
    {75, true, 2}, {70, true, 2}, {75, false, 0}, {80, true, 0}, {60, true, 0},
  };
  for (auto c : cases) {
    eu_program prog(c.verx10);
    pav_hw_reg dst = c.null_dst ? pav_null_reg() : pav_vec8_grf(2, 0);
    pav_eu_emit_cmp(&prog.p, dst, PAV_CONDITIONAL_GE, pav_vec8_grf(3, 0), pav_imm_f(0.0f));
    pav_eu_emit_cmpn(&prog.p, dst, PAV_CONDITIONAL_L, pav_vec8_grf(3, 0), pav_vec8_grf(4, 0));
    EXPECT_EQ(prog.get(0, PAV_F_THREAD_CONTROL), c.want) << c.verx10;
    EXPECT_EQ(prog.get(0, PAV_F_COND_MODIFIER), 4u);
    EXPECT_EQ(prog.get(0, PAV_F_OPCODE), 16u);
    EXPECT_EQ(prog.get(1, PAV_F_OPCODE), 17u);
    EXPECT_EQ(prog.get(1, PAV_F_COND_MODIFIER), 5u);
  }
}

TEST(EuEmit, ThreeSourceForm) {
  for (int verx10 : {60, 70, 80}) {
    eu_program prog(verx10);
    pav_eu_default_access_mode(&prog.p, PAV_ALIGN_16);
    pav_hw_reg s0 = pav_set_swizzle(pav_vec8_grf(10, 4), pav_swizzle4(1, 1, 2, 3));
    s0.negate = 1;
    pav_hw_reg s1 = pav_set_swizzle(pav_stride(pav_vec8_grf(11, 8), 0, 0, 0), pav_swizzle4(3, 2, 1, 0));
    s1.abs = 1;
    pav_hw_reg s2 = pav_retype(pav_vec8_grf(12, 0), verx10 == 80 ? PAV_TYPE_HF : PAV_TYPE_F);
    pav_hw_reg dst = pav_writemask(pav_vec8_grf(20, 16), PAV_WRITEMASK_X | PAV_WRITEMASK_Z);
    pav_eu_emit_mad(&prog.p, dst, s0, s1, s2);
    EXPECT_EQ(prog.get(0, PAV_F_OPCODE), 91u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_DST_REG_NR), 20u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_DST_SUBREG), 4u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_DST_WRITEMASK), 5u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC0_SWIZZLE), pav_swizzle4(1, 1, 2, 3));
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC0_SUBREG), 1u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC0_REG_NR), 10u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC0_NEGATE), 1u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC0_REP), 0u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC1_SWIZZLE), 0u); // scalar in align16: xxxx
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC1_REP), 1u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC1_ABS), 1u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC1_SUBREG), 2u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC2_REG_NR), 12u);
    EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC2_SWIZZLE), PAV_SWIZZLE_XYZW);
    if (verx10 >= 70) {
      EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC_TYPE), 0u);
      EXPECT_EQ(prog.get(0, PAV_F_3SRC_DST_TYPE), 0u);
    }
    if (verx10 == 80) {
      EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC2_HF), 1u);
      EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC1_HF), 0u);
    }
  }
  // The destination's type names every operand's type; D on generation 7 is code 1.
  eu_program prog(70);
  pav_eu_default_access_mode(&prog.p, PAV_ALIGN_16);
  pav_hw_reg d = pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_D);
  pav_eu_emit_bfe(&prog.p, d, d, d, d);
  pav_eu_emit_bfi2(&prog.p, d, d, d, d);
  pav_eu_emit_lrp(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0), pav_vec8_grf(5, 0));
  EXPECT_EQ(prog.get(0, PAV_F_3SRC_DST_TYPE), 1u);
  EXPECT_EQ(prog.get(0, PAV_F_3SRC_SRC_TYPE), 1u);
  EXPECT_EQ(prog.get(0, PAV_F_OPCODE), 24u);
  EXPECT_EQ(prog.get(1, PAV_F_OPCODE), 26u);
  EXPECT_EQ(prog.get(2, PAV_F_OPCODE), 92u);
  eu_program g8(80);
  pav_eu_default_access_mode(&g8.p, PAV_ALIGN_16);
  pav_eu_emit_csel(&g8.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0), pav_vec8_grf(5, 0));
  EXPECT_EQ(g8.get(0, PAV_F_OPCODE), 18u);
}

TEST(EuEmit, OpcodesOfEveryEmitter) {
  using emit2 = pav_native_insn *(*)(pav_eu_codegen *, pav_hw_reg, pav_hw_reg, pav_hw_reg);
  using emit1 = pav_native_insn *(*)(pav_eu_codegen *, pav_hw_reg, pav_hw_reg);
  struct { int verx10; emit1 fn; unsigned hw; } one[] = {
    {80, pav_eu_emit_mov, 1}, {80, pav_eu_emit_not, 4}, {70, pav_eu_emit_f32to16, 19}, {75, pav_eu_emit_f16to32, 20},
    {80, pav_eu_emit_bfrev, 23}, {80, pav_eu_emit_frc, 67}, {80, pav_eu_emit_rndd, 69}, {80, pav_eu_emit_rnde, 70},
    {80, pav_eu_emit_rndz, 71}, {80, pav_eu_emit_lzd, 74}, {80, pav_eu_emit_fbh, 75}, {80, pav_eu_emit_fbl, 76},
    {80, pav_eu_emit_cbit, 77}, {75, pav_eu_emit_dim, 10},
  };
  for (auto c : one) {
    eu_program prog(c.verx10);
    c.fn(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
    EXPECT_EQ(prog.get(0, PAV_F_OPCODE), c.hw);
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_REG_NR), 3u);
  }
  struct { int verx10; emit2 fn; unsigned hw; } two[] = {
    {80, pav_eu_emit_sel, 2}, {80, pav_eu_emit_and, 5}, {80, pav_eu_emit_or, 6}, {80, pav_eu_emit_xor, 7},
    {80, pav_eu_emit_shr, 8}, {80, pav_eu_emit_shl, 9}, {80, pav_eu_emit_asr, 12}, {80, pav_eu_emit_bfi1, 25},
    {80, pav_eu_emit_add, 64}, {80, pav_eu_emit_mul, 65}, {80, pav_eu_emit_avg, 66}, {80, pav_eu_emit_mac, 72},
    {80, pav_eu_emit_mach, 73}, {80, pav_eu_emit_addc, 78}, {80, pav_eu_emit_subb, 79}, {80, pav_eu_emit_dp4, 84},
    {80, pav_eu_emit_dph, 85}, {80, pav_eu_emit_dp3, 86}, {80, pav_eu_emit_dp2, 87}, {80, pav_eu_emit_line, 89},
    {80, pav_eu_emit_pln, 90},
  };
  for (auto c : two) {
    eu_program prog(c.verx10);
    c.fn(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0));
    EXPECT_EQ(prog.get(0, PAV_F_OPCODE), c.hw);
    EXPECT_EQ(prog.get(0, PAV_F_SRC1_REG_NR), 4u);
  }
}

TEST(EuEmit, LineAndPlnRegions) {
  eu_program prog(60);
  pav_hw_reg s1 = pav_stride(pav_vec8_grf(4, 0), PAV_VSTRIDE_16, PAV_WIDTH_16, PAV_HSTRIDE_1);
  pav_eu_emit_line(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), s1);
  pav_eu_emit_pln(&prog.p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), s1);
  EXPECT_EQ(prog.get(0, PAV_F_SRC0_VSTRIDE), 0u);
  EXPECT_EQ(prog.get(0, PAV_F_SRC0_WIDTH), 0u);
  EXPECT_EQ(prog.get(0, PAV_F_SRC1_VSTRIDE), 5u);
  EXPECT_EQ(prog.get(1, PAV_F_SRC0_VSTRIDE), 0u);
  EXPECT_EQ(prog.get(1, PAV_F_SRC1_VSTRIDE), 4u);
  EXPECT_EQ(prog.get(1, PAV_F_SRC1_WIDTH), 3u);
  EXPECT_EQ(prog.get(1, PAV_F_SRC1_HSTRIDE), 1u);
}

TEST(EuEmit, JmpiAndNop) {
  for (int verx10 : {40, 70, 80}) {
    eu_program prog(verx10);
    pav_eu_default_predicate_inverse(&prog.p, true);
    pav_eu_default_saturate(&prog.p, true);
    pav_eu_emit_jmpi(&prog.p, pav_imm_d(6), PAV_PREDICATE_NORMAL);
    EXPECT_EQ(prog.get(0, PAV_F_OPCODE), 32u);
    EXPECT_EQ(prog.get(0, PAV_F_EXEC_SIZE), 0u);
    EXPECT_EQ(prog.get(0, PAV_F_QTR_CONTROL), 0u);
    EXPECT_EQ(prog.bits(0, verx10 >= 80 ? 34 : 9, verx10 >= 80 ? 34 : 9), 1u);
    EXPECT_EQ(prog.get(0, PAV_F_PRED_CONTROL), 1u);
    EXPECT_EQ(prog.get(0, PAV_F_PRED_INV), 1u);
    EXPECT_EQ(prog.get(0, PAV_F_DST_REG_NR), 160u);
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_REG_NR), 160u);
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_VSTRIDE), 0u); // the one-channel ip destination made it scalar
    EXPECT_EQ(prog.at(0).dw[3], 6u);
    pav_eu_emit_nop(&prog.p);
    const uint32_t nop[4] = {126, 0, 0, 0};
    expect_words(prog.at(1), nop, "nop");
  }
}

TEST(EuEmit, LandForwardJump) {
  for (int verx10 : {40, 50}) {
    eu_program prog(verx10);
    for (int i = 0; i < 4; i++)
      pav_eu_next_insn(&prog.p, PAV_OPCODE_NOP);
    pav_eu_emit_jmpi(&prog.p, pav_imm_d(0), PAV_PREDICATE_NONE);
    for (int i = 0; i < 5; i++)
      pav_eu_next_insn(&prog.p, PAV_OPCODE_NOP);
    pav_eu_land_fwd_jump(&prog.p, 4);
    EXPECT_EQ(prog.bits(4, 111, 96), verx10 == 40 ? 5u : 10u);
  }
}

TEST(EuEmit, ResolvePayloadMove) {
  {
    eu_program prog(50);
    pav_hw_reg r = pav_vec8_grf(4, 0);
    pav_eu_resolve_payload_move(&prog.p, &r, 2);
    EXPECT_EQ(prog.p.nr_insn, 0u);
    EXPECT_EQ(r.file, unsigned(PAV_GENERAL_REGISTER_FILE));
  }
  {
    eu_program prog(70);
    pav_eu_default_exec_size(&prog.p, 4);
    pav_eu_default_compression_mode(&prog.p, PAV_COMPRESSION_2NDHALF);
    pav_hw_reg r = pav_retype(pav_vec8_grf(4, 0), PAV_TYPE_F);
    pav_eu_resolve_payload_move(&prog.p, &r, 2);
    ASSERT_EQ(prog.p.nr_insn, 1u);
    EXPECT_EQ(prog.get(0, PAV_F_EXEC_SIZE), 3u);
    EXPECT_EQ(prog.get(0, PAV_F_MASK_CONTROL), 1u);
    EXPECT_EQ(prog.get(0, PAV_F_QTR_CONTROL), 0u);
    EXPECT_EQ(prog.get(0, PAV_F_DST_REG_NR), 114u);
    EXPECT_EQ(prog.get(0, PAV_F_DST_HW_TYPE), 0u); // UD
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_HW_TYPE), 0u);
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_REG_NR), 4u);
    EXPECT_EQ(r.file, unsigned(PAV_MESSAGE_REGISTER_FILE));
    EXPECT_EQ(r.nr, 2u);
    EXPECT_EQ(r.type, unsigned(PAV_TYPE_F));
    EXPECT_EQ(pav_eu_get_default_exec_size(&prog.p), 4u); // state popped
    // An operand that already is a message register, or the null register, emits nothing.
    pav_eu_resolve_payload_move(&prog.p, &r, 5);
    EXPECT_EQ(r.nr, 2u);
    pav_hw_reg n = pav_null_reg();
    pav_eu_resolve_payload_move(&prog.p, &n, 6);
    EXPECT_EQ(prog.p.nr_insn, 1u);
    EXPECT_EQ(n.file, unsigned(PAV_MESSAGE_REGISTER_FILE));
    EXPECT_EQ(n.nr, 6u);
  }
}

TEST(EuEmit, RealignAndConstantData) {
  eu_program prog(80);
  for (int i = 0; i < 5; i++)
    pav_eu_emit_nop(&prog.p);
  uint8_t data[40];
  for (int i = 0; i < 40; i++)
    data[i] = uint8_t(i + 1);
  memset(&prog.p.store[5], 0xee, 4 * 16); // stale bytes where the padding and data go
  uint32_t off = pav_eu_append_const_data(&prog.p, data, 40, 32);
  EXPECT_EQ(off, 96u);
  EXPECT_EQ(prog.p.nr_insn, 9u);
  EXPECT_EQ(prog.p.next_insn_offset, 144u);
  const uint8_t *bytes = (const uint8_t *)prog.p.store;
  for (int i = 80; i < 96; i++)
    EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(memcmp(bytes + 96, data, 40), 0);
  for (int i = 136; i < 144; i++)
    EXPECT_EQ(bytes[i], 0) << i;

  pav_eu_realign(&prog.p, 64);
  EXPECT_EQ(prog.p.nr_insn, 12u);
  pav_eu_realign(&prog.p, 16);
  EXPECT_EQ(prog.p.nr_insn, 12u);
  EXPECT_EQ(pav_eu_append_const_data(&prog.p, data, 1, 8), 192u);
  EXPECT_EQ(prog.p.nr_insn, 13u);
}

} // namespace
