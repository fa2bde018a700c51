// The emission context: store growth, the default-state stack and its stamping, and the small
// condition-modifier and vector-float helpers.
#include <gtest/gtest.h>

#include "eu_fixture.h"

namespace {

TEST(EuCodegen, InitialState) {
  eu_program prog(70);
  EXPECT_EQ(prog.p.store_size, 1024u);
  EXPECT_EQ(prog.p.nr_insn, 0u);
  EXPECT_TRUE(prog.p.automatic_exec_sizes);
  EXPECT_FALSE(prog.p.single_program_flow);
  EXPECT_EQ(prog.p.if_stack_array_size, 16);
  EXPECT_EQ(prog.p.loop_stack_array_size, 16);
  EXPECT_EQ(pav_eu_get_default_exec_size(&prog.p), 3u);
  EXPECT_EQ(pav_eu_get_default_group(&prog.p), 0u);
  EXPECT_EQ(pav_eu_get_default_access_mode(&prog.p), 0u);
  uint32_t size = 1;
  pav_eu_take_program(&prog.p, &size);
  EXPECT_EQ(size, 0u);
}

TEST(EuCodegen, StoreGrowsAndKeepsInstructions) {
  eu_program prog(80);
  for (unsigned i = 0; i < 1024; i++) {
    pav_native_insn *insn = pav_eu_next_insn(&prog.p, PAV_OPCODE_ADD);
    insn->dw[3] = i;
  }
  EXPECT_EQ(prog.p.store_size, 1024u);
  pav_eu_next_insn(&prog.p, PAV_OPCODE_MOV);
  EXPECT_EQ(prog.p.store_size, 2048u);
  EXPECT_EQ(prog.p.nr_insn, 1025u);
  EXPECT_EQ(prog.p.next_insn_offset, 1025u * 16);
  for (unsigned i = 0; i < 1024; i++)
    ASSERT_EQ(prog.at(i).dw[3], i);
  EXPECT_EQ(prog.get(1024, PAV_F_OPCODE), 1u);
}

TEST(EuCodegen, DefaultStateIsStampedAndStacked) {
  eu_program prog(80);
  pav_eu_push_state(&prog.p);
  pav_eu_default_exec_size(&prog.p, 4);
  pav_eu_default_channel_group(&prog.p, 20);
  pav_eu_default_mask_control(&prog.p, 1);
  pav_eu_default_saturate(&prog.p, true);
  pav_eu_default_predicate(&prog.p, 1);
  pav_eu_default_predicate_inverse(&prog.p, true);
  pav_eu_default_flag_reg(&prog.p, 1, 1);
  pav_eu_default_acc_write(&prog.p, 5);
  pav_eu_next_insn(&prog.p, PAV_OPCODE_ADD);
  pav_eu_pop_state(&prog.p);
  pav_eu_next_insn(&prog.p, PAV_OPCODE_ADD);

  EXPECT_EQ(prog.get(0, PAV_F_EXEC_SIZE), 4u);
  EXPECT_EQ(prog.get(0, PAV_F_QTR_CONTROL), 2u);
  EXPECT_EQ(prog.get(0, PAV_F_NIB_CONTROL), 1u);
  EXPECT_EQ(prog.bits(0, 34, 34), 1u); // mask control on generation 8
  EXPECT_EQ(prog.get(0, PAV_F_SATURATE), 1u);
  EXPECT_EQ(prog.get(0, PAV_F_PRED_CONTROL), 1u);
  EXPECT_EQ(prog.get(0, PAV_F_PRED_INV), 1u);
  EXPECT_EQ(prog.bits(0, 33, 32), 3u); // f1.1
  EXPECT_EQ(prog.get(0, PAV_F_ACC_WR_CONTROL), 1u);

  const uint32_t plain[4] = {0x00600040, 0, 0, 0};
  EXPECT_EQ(memcmp(prog.at(1).dw, plain, 16), 0);

  // Nested pushes copy the current entry; pops return to the one before.
  pav_eu_push_state(&prog.p);
  pav_eu_default_exec_size(&prog.p, 1);
  pav_eu_push_state(&prog.p);
  EXPECT_EQ(pav_eu_get_default_exec_size(&prog.p), 1u);
  pav_eu_default_exec_size(&prog.p, 5);
  pav_eu_pop_state(&prog.p);
  EXPECT_EQ(pav_eu_get_default_exec_size(&prog.p), 1u);
  pav_eu_pop_state(&prog.p);
  EXPECT_EQ(pav_eu_get_default_exec_size(&prog.p), 3u);
  EXPECT_EQ(prog.p.current, &prog.p.stack[0]);
}

TEST(EuCodegen, CompressionAndChannelGroups) {
  {
    eu_program prog(60);
    pav_eu_default_compressed(&prog.p, true);
    pav_eu_default_compression_mode(&prog.p, PAV_COMPRESSION_2NDHALF);
    EXPECT_EQ(pav_eu_get_default_group(&prog.p), 8u);
    EXPECT_EQ(prog.p.current->compressed, 0u);
    pav_eu_default_compression_mode(&prog.p, PAV_COMPRESSION_COMPRESSED);
    EXPECT_EQ(prog.p.current->compressed, 1u);
    EXPECT_EQ(pav_eu_get_default_group(&prog.p), 0u);
  }
  {
    eu_program prog(70);
    pav_eu_default_compressed(&prog.p, true);
    pav_eu_default_compression_mode(&prog.p, PAV_COMPRESSION_2NDHALF);
    EXPECT_EQ(pav_eu_get_default_group(&prog.p), 8u);
    EXPECT_EQ(prog.p.current->compressed, 1u);
  }
  {
    // Generation 5: a compressed state with group 8 still encodes as compressed.
    eu_program prog(50);
    pav_eu_default_channel_group(&prog.p, 8);
    pav_eu_default_compressed(&prog.p, true);
    pav_eu_next_insn(&prog.p, PAV_OPCODE_ADD);
    EXPECT_EQ(prog.get(0, PAV_F_QTR_CONTROL), 2u);
    pav_eu_default_compressed(&prog.p, false);
    pav_eu_next_insn(&prog.p, PAV_OPCODE_ADD);
    EXPECT_EQ(prog.get(1, PAV_F_QTR_CONTROL), 1u);
  }
  // Generations 4-5: setting group 0 clears only a second-half quarter control, and turning
  // compression off clears only the compressed value.
  korva_device_info g4 = backend_devinfo(40);
  pav_native_insn insn = {};
  pav_insn_set_bits(&insn, 13, 12, 2);
  pav_insn_set_group(&g4, &insn, 0);
  EXPECT_EQ(pav_insn_bits(&insn, 13, 12), 2u);
  pav_insn_set_compression(&g4, &insn, false);
  EXPECT_EQ(pav_insn_bits(&insn, 13, 12), 0u);
  pav_insn_set_group(&g4, &insn, 8);
  pav_insn_set_compression(&g4, &insn, false);
  EXPECT_EQ(pav_insn_bits(&insn, 13, 12), 1u);
  pav_insn_set_group(&g4, &insn, 0);
  EXPECT_EQ(pav_insn_bits(&insn, 13, 12), 0u);
  // From generation 6 compression is not encoded.
  korva_device_info g6 = backend_devinfo(60);
  pav_insn_set_compression(&g6, &insn, true);
  EXPECT_EQ(pav_insn_bits(&insn, 13, 12), 0u);
  // Generation 7: group 12 is quarter 1, nibble 1 (bit 47).
  korva_device_info g7 = backend_devinfo(70);
  pav_insn_set_group(&g7, &insn, 12);
  EXPECT_EQ(pav_insn_bits(&insn, 13, 12), 1u);
  EXPECT_EQ(pav_insn_bits(&insn, 47, 47), 1u);
}

TEST(EuCodegen, FlagPlacementFollowsTheForm) {
  struct { int verx10; int opcode; unsigned access; unsigned sub_bit; int reg_bit; } cases[] = {
    {70, PAV_OPCODE_MAD, PAV_ALIGN_16, 33, 34},
    {70, PAV_OPCODE_ADD, PAV_ALIGN_16, 89, 90},
    {70, PAV_OPCODE_MAD, PAV_ALIGN_1, 89, 90},
    {80, PAV_OPCODE_MAD, PAV_ALIGN_16, 32, 33},
    {80, PAV_OPCODE_ADD, PAV_ALIGN_16, 32, 33},
    {60, PAV_OPCODE_MAD, PAV_ALIGN_16, 33, -1},
    {60, PAV_OPCODE_ADD, PAV_ALIGN_1, 89, -1},
    {50, PAV_OPCODE_ADD, PAV_ALIGN_1, 89, -1},
  };
  for (auto c : cases) {
    eu_program prog(c.verx10);
    pav_eu_default_access_mode(&prog.p, c.access);
    pav_eu_default_flag_reg(&prog.p, 1, 1);
    pav_native_insn *insn = pav_eu_next_insn(&prog.p, c.opcode);
    EXPECT_EQ(pav_insn_bits(insn, c.sub_bit, c.sub_bit), 1u) << c.verx10 << " " << c.opcode;
    if (c.reg_bit >= 0) {
      EXPECT_EQ(pav_insn_bits(insn, c.reg_bit, c.reg_bit), 1u) << c.verx10 << " " << c.opcode;
    }
    // Exactly the flag bits and the controls of the state are set in words 1 to 3.
    int others = __builtin_popcount(insn->dw[1]) + __builtin_popcount(insn->dw[2]) + __builtin_popcount(insn->dw[3]);
    EXPECT_EQ(others, c.reg_bit >= 0 ? 2 : 1) << c.verx10 << " " << c.opcode;
  }
}

TEST(EuCodegen, ConditionModifiers) {
  const unsigned inverse[][2] = {{1, 2}, {2, 1}, {3, 6}, {6, 3}, {4, 5}, {5, 4}};
  for (auto c : inverse)
    EXPECT_EQ(pav_cmod_inverse(c[0]), c[1]);
  const unsigned swapped[][2] = {{1, 1}, {2, 2}, {3, 5}, {5, 3}, {4, 6}, {6, 4}, {7, 0}, {0, 0}, {9, 0}};
  for (auto c : swapped)
    EXPECT_EQ(pav_cmod_swapped(c[0]), c[1]) << c[0];
}

TEST(EuCodegen, VectorFloatSwizzle) {
  EXPECT_EQ(pav_swizzle_vf_immediate(PAV_TYPE_VF, 0x44332211, 0x1B), 0x11223344u);
  EXPECT_EQ(pav_swizzle_vf_immediate(PAV_TYPE_VF, 0x44332211, 0xE4), 0x44332211u);
  EXPECT_EQ(pav_swizzle_vf_immediate(PAV_TYPE_VF, 0x44332211, 0x00), 0x11111111u);
  EXPECT_EQ(pav_swizzle_vf_immediate(PAV_TYPE_F, 0x44332211, 0x1B), 0x44332211u);
}

TEST(EuCodegen, Relocations) {
  eu_program prog(80);
  pav_eu_next_insn(&prog.p, PAV_OPCODE_NOP);
  for (unsigned i = 0; i < 20; i++)
    pav_eu_emit_mov_reloc_imm(&prog.p, pav_retype(pav_vec1_grf(10, 0), PAV_TYPE_UD), PAV_TYPE_UD, 100 + i);
  uint32_t count = 0;
  const pav_shader_reloc *relocs = pav_eu_take_relocs(&prog.p, &count);
  ASSERT_EQ(count, 20u);
  EXPECT_EQ(prog.p.reloc_array_size, 32u);
  for (unsigned i = 0; i < 20; i++) {
    EXPECT_EQ(relocs[i].id, 100 + i);
    EXPECT_EQ(relocs[i].kind, uint32_t(PAV_RELOC_MOV_IMM));
    EXPECT_EQ(relocs[i].offset, 16 * (i + 1));
    EXPECT_EQ(relocs[i].delta, 0u);
    EXPECT_EQ(prog.at(i + 1).dw[3], PAV_RELOC_PLACEHOLDER);
  }
  // Patching the taken program writes the value into the move's immediate.
  uint32_t size;
  pav_native_insn *code = (pav_native_insn *)pav_eu_take_program(&prog.p, &size);
  pav_reloc_value v = {105, 0xcafe};
  pav_program_info_common info = {size, count, relocs};
  pav_apply_relocs(&prog.isa, code, &info, &v, 1);
  EXPECT_EQ(code[6].dw[3], 0xcafeu);
  EXPECT_EQ(code[5].dw[3], PAV_RELOC_PLACEHOLDER);
}

} // namespace
