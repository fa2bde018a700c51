// Message sends: descriptors per generation for every send family, and the find-live-channel
// and broadcast sequences.
#include <gtest/gtest.h>

#include "eu_fixture.h"
#include "korva/backend/isa/pav_eu_send.h"

namespace {

// Returns the raw descriptor. The tests shift the fields out themselves because the layout differs
// by generation and message family.
uint32_t desc_of(eu_program &prog, int i) { return prog.get(i, PAV_F_SEND_DESC); }
// Used from generation 6 on. Earlier tests read the unit id straight from the instruction, at bits
// 95:92 on generation 5 and 123:120 on generation 4.
uint32_t sfid_of(eu_program &prog, int i) { return prog.get(i, PAV_F_SFID); }
// Index of the newest instruction, for emitters whose number of setup moves is not the point of
// the test. It is -1 for an empty program.
int last(eu_program &prog) { return int(prog.p.nr_insn) - 1; }

// POW takes two operands and gives one result, so the message length is 2 and the reply length 1.
// SINCOS is the reverse, with one register in and two back.
TEST(EuSend, MathMessageGen5) {
  eu_program prog(50);
  pav_eu_default_saturate(&prog.p, true);
  pav_eu_emit_math_message(&prog.p, pav_vec8_grf(4, 0), PAV_MATH_POW, 2, pav_vec1_grf(3, 0), 0);
  EXPECT_EQ(prog.get(0, PAV_F_OPCODE), 49u);
  EXPECT_EQ(prog.bits(0, 95, 92), 1u); // math
  // Saturation is on by default here, yet the SEND's own saturate bit must stay clear.
  EXPECT_EQ(prog.get(0, PAV_F_SATURATE), 0u);
  EXPECT_EQ(prog.get(0, PAV_F_BASE_MRF), 2u);
  uint32_t d = desc_of(prog, 0);
  EXPECT_EQ((d >> 25) & 0xf, 2u);
  EXPECT_EQ((d >> 20) & 0x1f, 1u);
  EXPECT_EQ(d & 0xff, 0xCAu);
  // Generation 4 keeps the lengths at 23:20 and 19:16 and the id in bits 123:120.
  eu_program g4(40);
  pav_eu_emit_math_message(&g4.p, pav_vec8_grf(4, 0), PAV_MATH_SINCOS, 2, pav_retype(pav_vec8_grf(3, 0), PAV_TYPE_D), 1);
  uint32_t d4 = desc_of(g4, 0);
  EXPECT_EQ((d4 >> 20) & 0xf, 1u);
  EXPECT_EQ((d4 >> 16) & 0xf, 2u);
  EXPECT_EQ(d4 & 0xff, 8u | 0x10 | 0x20);
  EXPECT_EQ(g4.bits(0, 123, 120), 1u);
}

// A native MATH instruction has no descriptor, so the function number sits in the conditional
// modifier field.
TEST(EuSend, NativeMath) {
  eu_program prog(70);
  pav_eu_emit_math(&prog.p, pav_vec8_grf(2, 0), PAV_MATH_FDIV, pav_vec8_grf(3, 0), pav_vec8_grf(4, 0));
  EXPECT_EQ(prog.get(0, PAV_F_OPCODE), 56u);
  EXPECT_EQ(prog.get(0, PAV_F_COND_MODIFIER), 9u);
  EXPECT_EQ(prog.get(0, PAV_F_SRC1_REG_NR), 4u);
}

// The sequence is a copy of g0 into the header, a move of the offset into the header, then the
// SEND.
TEST(EuSend, ScratchWrite) {
  for (int verx10 : {70, 80}) {
    eu_program prog(verx10);
    pav_eu_emit_scratch_write(&prog.p, pav_message_reg(13), 2, 64);
    ASSERT_EQ(prog.p.nr_insn, 3u);
    EXPECT_EQ(prog.get(1, PAV_F_DST_DA1_SUBREG), 8u); // element 2 of the header
    // The offset is counted in 16-byte units from generation 6: 64 / 16 = 4.
    EXPECT_EQ(prog.at(1).dw[3], 4u);
    EXPECT_EQ(prog.get(0, PAV_F_SRC0_REG_NR), 0u);
    EXPECT_EQ(prog.get(0, PAV_F_DST_REG_NR), 125u); // m13 from generation 7
    uint32_t d = desc_of(prog, 2);
    // One header register plus the two data registers.
    EXPECT_EQ((d >> 25) & 0xf, 3u);
    EXPECT_EQ((d >> 20) & 0x1f, 0u);
    EXPECT_EQ((d >> 19) & 1, 1u);
    // Size code, not a count: one register is 2, two are 3 and four are 4.
    EXPECT_EQ((d >> 8) & 0x3f, 3u);
    EXPECT_EQ((d >> 14) & 0xf, 8u);
    // The surface index in the low byte differs between the two generations.
    EXPECT_EQ(d & 0xff, verx10 == 80 ? 253u : 255u);
    EXPECT_EQ(sfid_of(prog, 2), 10u);
    EXPECT_EQ(prog.get(2, PAV_F_DST_REG_FILE), 0u);
    EXPECT_EQ(prog.get(2, PAV_F_DST_HW_TYPE), 2u); // UW
    // The SEND must read from the same register in which the header was built.
    EXPECT_EQ(prog.get(2, PAV_F_SRC0_REG_NR), 125u);
  }
  eu_program g6(60);
  pav_eu_emit_scratch_write(&g6.p, pav_message_reg(13), 1, 32);
  uint32_t d6 = desc_of(g6, 2);
  // Generation 6 has the message type one bit lower than generation 7, at 16:13.
  EXPECT_EQ((d6 >> 13) & 0xf, 8u);
  EXPECT_EQ((d6 >> 17) & 1, 0u);
  EXPECT_EQ(sfid_of(g6, 2), 5u);
  EXPECT_EQ(g6.at(1).dw[3], 2u);
  eu_program g5(50);
  pav_eu_emit_scratch_write(&g5.p, pav_message_reg(1), 4, 32);
  uint32_t d5 = desc_of(g5, 2);
  EXPECT_EQ(g5.at(1).dw[3], 32u); // bytes before generation 6
  // A write normally gives no reply. Asking for the commit, bit 15 here, makes it return one
  // register.
  EXPECT_EQ((d5 >> 20) & 0x1f, 1u); // send commit answers
  EXPECT_EQ((d5 >> 15) & 1, 1u);
  EXPECT_EQ((d5 >> 8) & 0x7, 4u);
  EXPECT_EQ(g5.bits(2, 95, 92), 5u);
  EXPECT_EQ(g5.get(2, PAV_F_BASE_MRF), 1u);
}

// A read sends only the header, so the message length is 1 and the reply length is the number of
// registers asked for.
TEST(EuSend, ScratchReads) {
  eu_program g7(70);
  pav_eu_emit_scratch_read(&g7.p, pav_vec8_grf(20, 0), pav_message_reg(1), 1, 48);
  EXPECT_EQ(g7.get(0, PAV_F_DST_REG_NR), 20u); // header built in the destination
  uint32_t d = desc_of(g7, 2);
  EXPECT_EQ((d >> 25) & 0xf, 1u);
  EXPECT_EQ((d >> 20) & 0x1f, 1u);
  EXPECT_EQ((d >> 8) & 0x3f, 2u);
  EXPECT_EQ((d >> 14) & 0xf, 0u);
  // The destination is both header and reply register, so no message register is touched on
  // generation 7.
  EXPECT_EQ(g7.get(2, PAV_F_SRC0_REG_NR), 20u);
  eu_program g5(50);
  pav_eu_emit_scratch_read(&g5.p, pav_vec8_grf(20, 0), pav_message_reg(1), 2, 48);
  EXPECT_EQ((desc_of(g5, 2) >> 14) & 3, 1u);
  // Reads and writes go to different units before generation 6: 4 here, 5 in the scratch write.
  EXPECT_EQ(g5.bits(2, 95, 92), 4u);

  eu_program g8(80);
  pav_eu_emit_scratch_block_read(&g8.p, pav_vec8_grf(30, 0), 4, 256);
  uint32_t b8 = desc_of(g8, 0);
  // The offset travels inside the descriptor in units of whole registers, 256 / 32 = 8, so no
  // header has to be built.
  EXPECT_EQ(b8 & 0xfff, 8u);
  // Generation 8 encodes the four registers as a power of two, 2, while generation 7 below stores
  // the count less one, 3.
  EXPECT_EQ((b8 >> 12) & 3, 2u);
  EXPECT_EQ((b8 >> 18) & 1, 1u);
  EXPECT_EQ((b8 >> 20) & 0x1f, 4u);
  eu_program b7(70);
  pav_eu_emit_scratch_block_read(&b7.p, pav_vec8_grf(30, 0), 4, 256);
  EXPECT_EQ((desc_of(b7, 0) >> 12) & 3, 3u);
}

// The amount read follows the default execution size: 16 channels fetch 16 dwords, which fill two
// reply registers.
TEST(EuSend, ConstBlockRead) {
  eu_program prog(70);
  pav_eu_default_exec_size(&prog.p, 4);
  pav_eu_emit_const_block_read(&prog.p, pav_vec8_grf(40, 0), pav_message_reg(2), 64, 7);
  ASSERT_EQ(prog.p.nr_insn, 3u);
  uint32_t d = desc_of(prog, 2);
  EXPECT_EQ(d & 0xff, 7u);
  EXPECT_EQ((d >> 8) & 0x3f, 3u); // 16 dwords
  EXPECT_EQ((d >> 20) & 0x1f, 2u);
  EXPECT_EQ(sfid_of(prog, 2), 9u);
  EXPECT_EQ(prog.get(2, PAV_F_EXEC_SIZE), 4u);
  EXPECT_EQ(prog.at(1).dw[3], 4u);
  // The header moves need other settings than the SEND, and the caller's default must be back in
  // place afterwards.
  EXPECT_EQ(pav_eu_get_default_exec_size(&prog.p), 4u);
}

TEST(EuSend, RenderTargetWrite) {
  eu_program g7(70);
  pav_eu_emit_fb_write(&g7.p, pav_message_reg(2), pav_null_reg(), 4, 0, 6, 0, true, true, false);
  uint32_t d = desc_of(g7, 0);
  EXPECT_EQ(g7.get(0, PAV_F_OPCODE), 50u); // sendc
  EXPECT_EQ((d >> 8) & 0xf, 4u);
  // The flag passed as true lies at bit 12 here but at bit 11 on generation 5, where bits 14:12
  // hold the message type.
  EXPECT_EQ((d >> 12) & 1, 1u);
  EXPECT_EQ((d >> 14) & 0xf, 12u);
  EXPECT_EQ(g7.get(0, PAV_F_EOT), 1u);
  EXPECT_EQ(sfid_of(g7, 0), 5u);
  eu_program g5(50);
  pav_eu_emit_fb_write(&g5.p, pav_message_reg(2), pav_vec8_grf(0, 0), 4, 1, 6, 0, false, true, true);
  uint32_t d5 = desc_of(g5, 0);
  // Generation 5 uses a plain SEND where generation 7 uses SENDC.
  EXPECT_EQ(g5.get(0, PAV_F_OPCODE), 49u);
  EXPECT_EQ((d5 >> 12) & 7, 4u);
  EXPECT_EQ((d5 >> 11) & 1, 1u);
  // Before generation 6 the payload is named by its message register number instead of by a source
  // register.
  EXPECT_EQ(g5.get(0, PAV_F_BASE_MRF), 2u);
  eu_program g8(80);
  pav_eu_default_exec_size(&g8.p, 4);
  pav_eu_emit_fb_write(&g8.p, pav_message_reg(2), pav_null_reg(), 0, 0, 10, 0, true, false, false);
  // A null destination still needs a horizontal stride of 1 in its encoding.
  EXPECT_EQ(g8.get(0, PAV_F_DST_HSTRIDE), 1u);
  EXPECT_EQ(g8.get(0, PAV_F_EXEC_SIZE), 4u);
}

TEST(EuSend, SamplerMessages) {
  eu_program g8(80);
  pav_eu_emit_sampler_message(&g8.p, pav_vec8_grf(10, 0), 2, pav_vec8_grf(4, 0), 3, 5, 7, 4, 3, false, 4, 0);
  ASSERT_EQ(g8.p.nr_insn, 2u); // the payload move, then the send
  uint32_t d = desc_of(g8, 1);
  EXPECT_EQ((d >> 17) & 3, 0u);
  // SIMD mode 4 needs three bits but only two fit at 18:17, where it leaves 0. The third goes to
  // descriptor bit 29, which is instruction bit 96 + 29 = 125.
  EXPECT_EQ(g8.bits(1, 125, 125), 1u); // descriptor bit 29
  EXPECT_EQ((d >> 12) & 0x1f, 7u);
  EXPECT_EQ((d >> 8) & 0xf, 5u);
  EXPECT_EQ(d & 0xff, 3u);
  EXPECT_EQ(sfid_of(g8, 1), 2u);
  // The type field grows from two bits to four and then five, which moves the SIMD mode up. A
  // simd_shift of -1 marks generations with no such field to check.
  struct { int verx10; uint32_t type_mask; unsigned type_shift; int simd_shift; } cases[] = {
    {40, 3, 14, -1}, {45, 0xf, 12, -1}, {50, 0xf, 12, 16}, {60, 0xf, 12, 16}, {70, 0x1f, 12, 17}, {75, 0x1f, 12, 17},
  };
  for (auto c : cases) {
    eu_program prog(c.verx10);
    // From generation 6 the payload register is given directly and the message register number is
    // passed as -1.
    pav_eu_emit_sampler_message(&prog.p, pav_vec8_grf(10, 0), c.verx10 >= 60 ? -1 : 2, pav_message_reg(2), 1, 2, 3, 4,
                                5, true, 2, 1);
    uint32_t dd = desc_of(prog, last(prog));
    EXPECT_EQ((dd >> c.type_shift) & c.type_mask, 3u) << c.verx10;
    if (c.simd_shift >= 0) {
      EXPECT_EQ((dd >> c.simd_shift) & 3, 2u) << c.verx10;
    }
    if (c.verx10 == 40) {
      // On generation 4.0 bits 13:12 hold the return format, which later generations give to the
      // message type.
      EXPECT_EQ((dd >> 12) & 3, 1u);
    }
  }
}

// The descriptor has only four bits for the sampler, so higher numbers move the state pointer in
// the header by whole groups of 16. Sampler 37 is in group 2, and 2 * 16 states of 16 bytes make
// 512.
TEST(EuSend, SamplerStatePointer) {
  eu_program prog(75);
  pav_eu_adjust_sampler_state_pointer(&prog.p, pav_vec8_grf(5, 0), pav_imm_ud(37));
  ASSERT_EQ(prog.p.nr_insn, 1u);
  EXPECT_EQ(prog.get(0, PAV_F_OPCODE), 64u);
  EXPECT_EQ(prog.at(0).dw[3], 512u);
  // Byte 12 is element 3 of the header, where the state pointer is kept.
  EXPECT_EQ(prog.get(0, PAV_F_DST_DA1_SUBREG), 12u);
  pav_eu_adjust_sampler_state_pointer(&prog.p, pav_vec8_grf(5, 0), pav_imm_ud(15));
  // Samplers 0 to 15 fit the descriptor, so no instruction is added.
  EXPECT_EQ(prog.p.nr_insn, 1u);
  pav_eu_adjust_sampler_state_pointer(&prog.p, pav_vec8_grf(5, 0), pav_vec8_grf(6, 0));
  ASSERT_EQ(prog.p.nr_insn, 4u);
  EXPECT_EQ(prog.get(1, PAV_F_OPCODE), 5u);
  // The register form does the same sum at run time: 37 & 0xf0 = 32, which shifted left by 4 gives
  // 512.
  EXPECT_EQ(prog.at(1).dw[3], 0xf0u);
  EXPECT_EQ(prog.get(2, PAV_F_OPCODE), 9u);
  eu_program g7(70);
  pav_eu_adjust_sampler_state_pointer(&g7.p, pav_vec8_grf(5, 0), pav_vec8_grf(6, 0));
  // Generation 7.0 gets no adjustment at all, not even for a sampler held in a register.
  EXPECT_EQ(g7.p.nr_insn, 0u);
}

TEST(EuSend, UrbWrites) {
  {
    eu_program g7(70);
    pav_eu_emit_urb_write(&g7.p, pav_null_reg(), 1, pav_vec8_grf(0, 0), PAV_URB_WRITE_EOT | PAV_URB_WRITE_COMPLETE, 5, 0,
                          6, 1);
    ASSERT_EQ(g7.p.nr_insn, 3u); // payload move, or of 0xff00, send
    EXPECT_EQ(g7.get(1, PAV_F_OPCODE), 6u);
    // Without USE_CHANNEL_MASKS nobody has filled in the mask bits of the header, so this OR turns
    // all of them on. Otherwise the write could drop components.
    EXPECT_EQ(g7.at(1).dw[3], 0xff00u);
    EXPECT_EQ(g7.get(1, PAV_F_DST_DA1_SUBREG), 20u);
    // Message registers are mapped to the top of the register file here: m1 is 112 + 1.
    EXPECT_EQ(g7.get(1, PAV_F_DST_REG_NR), 113u);
    uint32_t d = desc_of(g7, 2);
    EXPECT_EQ((d >> 3) & 0x7ff, 6u);
    EXPECT_EQ((d >> 14) & 1, 1u);
    EXPECT_EQ((d >> 15) & 1, 1u);
    EXPECT_EQ(g7.get(2, PAV_F_EOT), 1u);
    EXPECT_EQ(sfid_of(g7, 2), 6u);
  }
  {
    eu_program g7(70);
    pav_eu_emit_urb_write(&g7.p, pav_null_reg(), 1, pav_message_reg(1), PAV_URB_WRITE_USE_CHANNEL_MASKS, 2, 0, 0, 0);
    // The caller supplies the masks and the payload is already a message register, so only the
    // SEND remains.
    EXPECT_EQ(g7.p.nr_insn, 1u);
  }
  {
    eu_program g5(50);
    pav_eu_emit_urb_write(&g5.p, pav_null_reg(), 0, pav_vec8_grf(0, 0), PAV_URB_WRITE_ALLOCATE | PAV_URB_WRITE_COMPLETE,
                          4, 1, 8, 2);
    // The SEND itself moves g0 into the message register on generation 5, so there is no separate
    // move.
    ASSERT_EQ(g5.p.nr_insn, 1u);
    uint32_t d = desc_of(g5, 0);
    EXPECT_EQ((d >> 4) & 0x3f, 8u);
    EXPECT_EQ((d >> 10) & 3, 2u);
    EXPECT_EQ((d >> 13) & 7, 7u); // allocate, used, complete
    EXPECT_EQ(g5.bits(0, 95, 92), 6u);
  }
  {
    eu_program g8(80);
    pav_eu_emit_urb_write(&g8.p, pav_null_reg(), 1, pav_message_reg(1),
                          PAV_URB_WRITE_USE_CHANNEL_MASKS | PAV_URB_WRITE_PER_SLOT_OFFSET, 2, 0, 3, 1);
    uint32_t d = desc_of(g8, 0);
    // The offset starts at bit 4 on generation 8, one bit higher than on generation 7, and this
    // pushes the swizzle up to bit 15.
    EXPECT_EQ((d >> 4) & 0x7ff, 3u);
    EXPECT_EQ((d >> 15) & 1, 1u);
    EXPECT_EQ((d >> 17) & 1, 1u);
  }
  {
    eu_program g6(60);
    pav_eu_emit_ff_sync(&g6.p, pav_vec8_grf(3, 0), 1, pav_vec8_grf(0, 0), true, 1, false);
    uint32_t d = desc_of(g6, last(g6));
    EXPECT_EQ(d & 0xf, 1u);
    EXPECT_EQ((d >> 13) & 1, 1u);
    EXPECT_EQ((d >> 20) & 0x1f, 1u);
    pav_eu_emit_svb_write(&g6.p, pav_null_reg(), 2, pav_vec8_grf(3, 0), 9, true);
    uint32_t s = desc_of(g6, last(g6));
    EXPECT_EQ((s >> 13) & 0xf, 13u);
    // The commit request is bit 17 on generation 6, where scratch writes leave it clear.
    EXPECT_EQ((s >> 17) & 1, 1u);
    EXPECT_EQ(s & 0xff, 9u);
  }
}

TEST(EuSend, IndirectSends) {
  eu_program g8(80);
  pav_eu_emit_send_indirect(&g8.p, PAV_SFID_SAMPLER, pav_vec8_grf(4, 0), pav_vec8_grf(2, 0), pav_imm_ud(0x100), 0x02000000,
                            true);
  // An immediate descriptor is merged with the fixed bits while emitting, so no address register
  // is needed.
  EXPECT_EQ(desc_of(g8, 0), 0x02000100u);
  EXPECT_EQ(g8.get(0, PAV_F_EOT), 1u);
  pav_eu_emit_send_indirect(&g8.p, PAV_SFID_SAMPLER, pav_vec8_grf(4, 0), pav_vec8_grf(2, 0), pav_vec8_grf(9, 0), 0x02000000,
                            false);
  ASSERT_EQ(g8.p.nr_insn, 3u);
  // A descriptor known only at run time is ORed with the fixed bits into a0, and the SEND then
  // reads it from there.
  EXPECT_EQ(g8.get(1, PAV_F_OPCODE), 6u);
  EXPECT_EQ(g8.get(1, PAV_F_DST_REG_NR), 16u); // a0
  EXPECT_EQ(g8.get(2, PAV_F_SRC1_REG_FILE), 0u);
  EXPECT_EQ(g8.get(2, PAV_F_SRC1_REG_NR), 16u);
  pav_eu_emit_send_indirect_surface(&g8.p, PAV_SFID_DATAPORT1, pav_vec8_grf(4, 0), pav_vec8_grf(2, 0),
                                    pav_set_swizzle(pav_vec8_grf(7, 0), 2), 0);
  // The mask keeps a surface number above 255 from spilling into the other descriptor fields.
  EXPECT_EQ(g8.get(3, PAV_F_OPCODE), 5u); // and a0.0 = surface & 0xff
  // Swizzle 2 selects the third dword of the register, at byte 8.
  EXPECT_EQ(g8.get(3, PAV_F_SRC0_DA1_SUBREG), 8u);
  EXPECT_EQ(g8.at(3).dw[3], 0xffu);
}

TEST(EuSend, UntypedSurfaceMessages) {
  {
    eu_program g75(75);
    pav_eu_default_access_mode(&g75.p, PAV_ALIGN_16);
    pav_eu_emit_untyped_atomic(&g75.p, pav_vec8_grf(4, 0), pav_vec8_grf(2, 0), pav_imm_ud(3), 7, 2, false, false);
    uint32_t d = desc_of(g75, 0);
    EXPECT_EQ((d >> 14) & 0xf, 3u);
    EXPECT_EQ((d >> 12) & 1, 0u);
    // The 4x2 form has a reply length of one register even though no answer was asked for.
    EXPECT_EQ((d >> 20) & 0x1f, 1u);
    EXPECT_EQ((d >> 8) & 0xf, 7u);
    EXPECT_EQ(sfid_of(g75, 0), 12u);
    EXPECT_EQ(g75.get(0, PAV_F_EXEC_SIZE), 0u);
  }
  {
    eu_program g70(70);
    pav_eu_default_access_mode(&g70.p, PAV_ALIGN_16);
    pav_eu_emit_untyped_atomic(&g70.p, pav_vec8_grf(4, 0), pav_vec8_grf(2, 0), pav_imm_ud(3), 7, 2, true, false);
    uint32_t d = desc_of(g70, 0);
    EXPECT_EQ((d >> 14) & 0xf, 6u);
    // Generation 7.0 has no 4x2 form of this message, so an Align16 program sends the 8-wide one,
    // and the write mask keeps only x.
    EXPECT_EQ((d >> 12) & 1, 1u);
    EXPECT_EQ((d >> 13) & 1, 1u);
    EXPECT_EQ(g70.get(0, PAV_F_DST_DA16_WRITEMASK), 1u);
    EXPECT_EQ(sfid_of(g70, 0), 10u);
    EXPECT_EQ(g70.get(0, PAV_F_EXEC_SIZE), 3u);
  }
  {
    eu_program g8(80);
    pav_eu_default_exec_size(&g8.p, 4);
    pav_eu_emit_untyped_atomic(&g8.p, pav_vec8_grf(4, 0), pav_vec8_grf(2, 0), pav_imm_ud(3), 1, 2, true, false);
    uint32_t d = desc_of(g8, 0);
    // Sixteen channels of 4 bytes fill two registers.
    EXPECT_EQ((d >> 20) & 0x1f, 2u);
    EXPECT_EQ((d >> 14) & 0xf, 2u);
    pav_eu_emit_untyped_surface_read(&g8.p, pav_vec8_grf(4, 0), pav_vec8_grf(2, 0), pav_imm_ud(3), 2, 3);
    uint32_t r = desc_of(g8, 1);
    // The mask names the components to leave out: three wanted ones leave only bit 3 set, so 0x8.
    // The reply is then 3 components * 2 registers = 6.
    EXPECT_EQ((r >> 8) & 0xf, 0x8u);
    EXPECT_EQ((r >> 12) & 3, 1u);
    EXPECT_EQ((r >> 14) & 0xf, 1u);
    EXPECT_EQ((r >> 20) & 0x1f, 6u);
    pav_eu_emit_untyped_surface_write(&g8.p, pav_vec8_grf(2, 0), pav_imm_ud(3), 5, 4, false);
    uint32_t w = desc_of(g8, 2);
    EXPECT_EQ((w >> 14) & 0xf, 9u);
    // All four components are written, so none is masked out.
    EXPECT_EQ((w >> 8) & 0xf, 0u);
    EXPECT_EQ((w >> 20) & 0x1f, 0u);
  }
  {
    eu_program g70(70);
    pav_eu_default_access_mode(&g70.p, PAV_ALIGN_16);
    pav_eu_emit_untyped_surface_write(&g70.p, pav_vec8_grf(2, 0), pav_imm_ud(3), 5, 1, false);
    uint32_t w = desc_of(g70, 0);
    EXPECT_EQ((w >> 14) & 0xf, 13u);
    EXPECT_EQ((w >> 12) & 3, 2u);
    EXPECT_EQ(g70.get(0, PAV_F_DST_DA16_WRITEMASK), 1u);
  }
}

TEST(EuSend, FenceBarrierWaitControl) {
  struct { int verx10; unsigned type_shift; } cases[] = {{60, 13}, {70, 14}, {80, 14}};
  for (auto c : cases) {
    eu_program prog(c.verx10);
    pav_eu_emit_memory_fence(&prog.p, pav_vec8_grf(3, 0), pav_vec8_grf(0, 0), PAV_OPCODE_SEND, 10, true, 5);
    uint32_t d = desc_of(prog, 0);
    EXPECT_EQ((d >> c.type_shift) & 0xf, 7u);
    EXPECT_EQ((d >> 20) & 0x1f, 1u);
    // The control field is five bits wide on generation 6 and six from generation 7, where 0x20 is
    // the commit request at descriptor bit 13.
    EXPECT_EQ((d >> 8) & (c.verx10 >= 70 ? 0x3fu : 0x1fu), c.verx10 >= 70 ? 0x20u : 0u);
    EXPECT_EQ(d & 0xff, 5u);
    EXPECT_EQ(prog.get(0, PAV_F_EXEC_SIZE), 0u);
    // A fence acts for the whole thread, so it runs for one channel and ignores the channel mask.
    EXPECT_EQ(prog.get(0, PAV_F_MASK_CONTROL), 1u);
  }
  eu_program g8(80);
  pav_eu_emit_gateway_barrier(&g8.p, pav_vec8_grf(1, 0));
  // A message length of 1 in bits 28:25 together with the barrier's own code, 4.
  EXPECT_EQ(desc_of(g8, 0), (1u << 25) | 4u);
  EXPECT_EQ(sfid_of(g8, 0), 3u);
  EXPECT_EQ(g8.bits(0, 34, 34), 1u);
  pav_eu_emit_wait_notification(&g8.p);
  EXPECT_EQ(g8.get(1, PAV_F_OPCODE), 48u);
  EXPECT_EQ(g8.get(1, PAV_F_DST_REG_NR), 144u);
  pav_eu_update_control_bits(&g8.p, 0x10, 0x30);
  ASSERT_EQ(g8.p.nr_insn, 4u);
  // The bits under the mask are cleared first and the new value is ORed in after, so bits outside
  // 0x30 keep their state.
  EXPECT_EQ(g8.at(2).dw[3], ~0x30u);
  EXPECT_EQ(g8.get(2, PAV_F_THREAD_CONTROL), 2u);
  EXPECT_EQ(g8.get(3, PAV_F_OPCODE), 6u);
  pav_eu_update_control_bits(&g8.p, 0, 1);
  // With a value of 0 the AND alone is enough and the OR is left out.
  EXPECT_EQ(g8.p.nr_insn, 5u);
}

TEST(EuSend, FindLiveChannel) {
  {
    eu_program g8(80);
    pav_eu_default_exec_size(&g8.p, 5);
    pav_eu_emit_find_live_channel(&g8.p, pav_vec8_grf(10, 0), false);
    ASSERT_EQ(g8.p.nr_insn, 4u);
    // Switched-off channels do not write their flag bits, so old bits would pass for live channels
    // without this clear.
    EXPECT_EQ(g8.get(0, PAV_F_DST_REG_NR), 48u); // f0 cleared
    // The 32 channels are covered by two 16-wide compares, at quarter 0 and quarter 2. They must
    // respect the channel mask, as that is what makes only live channels set their bit.
    for (int i : {1, 2}) {
      EXPECT_EQ(g8.get(i, PAV_F_EXEC_SIZE), 4u);
      EXPECT_EQ(g8.get(i, PAV_F_COND_MODIFIER), 1u);
      EXPECT_EQ(g8.get(i, PAV_F_MASK_CONTROL), 0u);
    }
    EXPECT_EQ(g8.get(1, PAV_F_QTR_CONTROL), 0u);
    EXPECT_EQ(g8.get(2, PAV_F_QTR_CONTROL), 2u);
    EXPECT_EQ(g8.get(3, PAV_F_OPCODE), 76u); // fbl
    EXPECT_EQ(g8.get(3, PAV_F_SRC0_HW_TYPE), 0u); // UD
    EXPECT_EQ(g8.get(3, PAV_F_SRC0_REG_NR), 48u);
  }
  {
    eu_program g7(70);
    pav_eu_default_flag_reg(&g7.p, 1, 0);
    pav_eu_emit_find_live_channel(&g7.p, pav_vec8_grf(10, 0), true);
    ASSERT_EQ(g7.p.nr_insn, 4u);
    EXPECT_EQ(g7.get(1, PAV_F_FLAG_REG), 1u);
    EXPECT_EQ(g7.get(2, PAV_F_OPCODE), 74u); // lzd
    EXPECT_EQ(g7.get(2, PAV_F_SRC0_HW_TYPE), 4u); // UB for 8 channels
    EXPECT_EQ(g7.get(3, PAV_F_OPCODE), 64u);
    EXPECT_EQ(g7.get(3, PAV_F_SRC0_NEGATE), 1u);
    // The last live channel is 31 minus the leading zeros, with 31 repeated in both words of the
    // immediate. If channel 5 is the highest, the flag has 0x20 on top, 26 leading zeros, and 31 -
    // 26 = 5.
    EXPECT_EQ(g7.at(3).dw[3], 0x001f001fu);
  }
  {
    eu_program g7(70);
    pav_eu_default_access_mode(&g7.p, PAV_ALIGN_16);
    pav_eu_emit_find_live_channel(&g7.p, pav_vec8_grf(10, 0), false);
    ASSERT_EQ(g7.p.nr_insn, 2u);
    // The first move writes regardless of the channel mask and the second only where a channel is
    // live, so what is left in the destination tells which half is active.
    EXPECT_EQ(g7.get(0, PAV_F_MASK_CONTROL), 1u);
    EXPECT_EQ(g7.get(1, PAV_F_MASK_CONTROL), 0u);
    EXPECT_EQ(g7.get(1, PAV_F_DST_DA16_WRITEMASK), 1u);
    EXPECT_EQ(g7.get(0, PAV_F_EXEC_SIZE), 2u);
  }
}

TEST(EuSend, Broadcast) {
  {
    eu_program g8(80);
    pav_eu_emit_broadcast(&g8.p, pav_vec1_grf(2, 0), pav_retype(pav_vec8_grf(20, 0), PAV_TYPE_UD), pav_vec1_grf(3, 0));
    ASSERT_EQ(g8.p.nr_insn, 3u);
    EXPECT_EQ(g8.get(0, PAV_F_OPCODE), 9u);
    // The index becomes a byte offset: a shift by 2 for 4-byte values.
    EXPECT_EQ(g8.at(0).dw[3], 2u);
    EXPECT_EQ(g8.get(1, PAV_F_OPCODE), 64u);
    // g20 starts at byte 640, too far for the offset in the instruction, so 512 is added to the
    // address and 128 is left as the immediate.
    EXPECT_EQ(g8.at(1).dw[3], 512u);
    EXPECT_EQ(g8.get(2, PAV_F_SRC0_ADDR_MODE), 1u);
    EXPECT_EQ(pav_insn_src0_ia1_imm(&g8.devinfo, &g8.at(2)), 128);
  }
  {
    eu_program g8(80);
    pav_eu_emit_broadcast(&g8.p, pav_vec1_grf(2, 0), pav_retype(pav_vec8_grf(4, 0), PAV_TYPE_UD), pav_imm_ud(3));
    ASSERT_EQ(g8.p.nr_insn, 1u);
    // A constant index needs no address register: element 3 is read directly at byte 12, with a
    // stride of 0 to repeat it.
    EXPECT_EQ(g8.get(0, PAV_F_SRC0_DA1_SUBREG), 12u);
    EXPECT_EQ(g8.get(0, PAV_F_SRC0_VSTRIDE), 0u);
  }
  {
    // 8-byte values on a device without 64-bit integers move as two dwords.
    eu_program g7(70);
    pav_eu_emit_broadcast(&g7.p, pav_retype(pav_vec1_grf(2, 0), PAV_TYPE_DF), pav_retype(pav_vec8_grf(4, 0), PAV_TYPE_DF),
                          pav_imm_ud(1));
    ASSERT_EQ(g7.p.nr_insn, 2u);
    // Element 1 begins at byte 8, and its upper half at byte 12 goes to byte 4 of the destination.
    EXPECT_EQ(g7.get(0, PAV_F_SRC0_DA1_SUBREG), 8u);
    EXPECT_EQ(g7.get(1, PAV_F_SRC0_DA1_SUBREG), 12u);
    EXPECT_EQ(g7.get(1, PAV_F_DST_DA1_SUBREG), 4u);
    EXPECT_EQ(g7.get(0, PAV_F_DST_HW_TYPE), 1u);
  }
  {
    eu_program lp(backend_device_named("gen80lp"));
    pav_eu_emit_broadcast(&lp.p, pav_retype(pav_vec1_grf(2, 0), PAV_TYPE_Q), pav_retype(pav_vec8_grf(4, 0), PAV_TYPE_Q),
                          pav_vec1_grf(3, 0));
    // g4 starts at byte 128, which fits the immediate, so the extra ADD of the first case is not
    // needed.
    EXPECT_EQ(lp.p.nr_insn, 3u); // shl, then two indirect dword moves
    EXPECT_EQ(pav_insn_src0_ia1_imm(&lp.devinfo, &lp.at(2)) - pav_insn_src0_ia1_imm(&lp.devinfo, &lp.at(1)), 4);
  }
  {
    eu_program g7(70);
    pav_eu_default_access_mode(&g7.p, PAV_ALIGN_16);
    pav_eu_emit_broadcast(&g7.p, pav_vec8_grf(2, 0), pav_vec8_grf(4, 0), pav_vec8_grf(3, 0));
    ASSERT_EQ(g7.p.nr_insn, 2u);
    // In Align16 the index only chooses between the two halves of the register. Comparing it with
    // zero sets the flag, and the predicated SEL takes the second half when it is not zero.
    EXPECT_EQ(g7.get(0, PAV_F_COND_MODIFIER), 2u);
    // Uses f1 so that a condition the program holds in f0 survives.
    EXPECT_EQ(g7.get(0, PAV_F_FLAG_REG), 1u);
    EXPECT_EQ(g7.get(1, PAV_F_OPCODE), 2u);
    EXPECT_EQ(g7.get(1, PAV_F_PRED_CONTROL), 1u);
    EXPECT_EQ(g7.get(1, PAV_F_SRC0_DA16_SUBREG), 1u);
  }
}

} // namespace
