// Scalar IR registers: constructors, comparisons and contiguity as tables; region spans and
// registers read against a byte walker over random regions of every file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "region_walker.h"
#include "scalar_fixture.h"

namespace {

// The stride comes from pav_scalar_reg_init, which gives uniforms 0 and the other files 1, so a
// test that needs another stride sets it on the result.
pav_scalar_reg make(unsigned file, uint32_t nr, unsigned type) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, file, nr, type);
  return r;
}

TEST(ScalarReg, Constructors) {
  pav_scalar_reg r;
  // Filling with 0xa5 first makes a field that the constructor leaves unwritten show up, as it
  // would keep that pattern and fail a check below.
  memset(&r, 0xa5, sizeof(r));
  pav_scalar_reg_init_zeroed(&r);
  EXPECT_EQ(r.hw.file, PAV_ARCHITECTURE_REGISTER_FILE);
  EXPECT_EQ(r.hw.nr, 0u);
  EXPECT_EQ(r.hw.type, PAV_TYPE_UD);
  EXPECT_EQ(r.stride, 1);
  EXPECT_EQ(r.offset, 0);
  EXPECT_TRUE(pav_reg_is_null_arf(r.hw));

  // r still holds the zeroed register here, whose file is not PAV_BAD_FILE, so equality with
  // pav_bad_reg proves that the call overwrote it.
  pav_scalar_reg_init_bad(&r);
  EXPECT_TRUE(pav_scalar_reg_equal(r, pav_bad_reg));
  EXPECT_EQ(pav_bad_reg.hw.file, PAV_BAD_FILE);
  EXPECT_EQ(pav_bad_reg.hw.type, PAV_TYPE_UD);
  EXPECT_EQ(pav_bad_reg.stride, 1);
  EXPECT_EQ(pav_bad_reg.hw.nr, 0u);

  // Only uniforms start with stride 0.
  for (unsigned file = 0; file < 8; file++) {
    // Number 7 and type W differ from the 0 and UD of the zeroed state, so the checks show that
    // the arguments arrived.
    pav_scalar_reg v = make(file, 7, PAV_TYPE_W);
    EXPECT_EQ(v.hw.file, file);
    EXPECT_EQ(v.hw.nr, 7u);
    EXPECT_EQ(v.hw.type, PAV_TYPE_W);
    EXPECT_EQ(v.stride, file == PAV_UNIFORM ? 0 : 1) << file;
  }
  pav_scalar_reg_init_float(&r, PAV_VGRF, 3);
  EXPECT_EQ(r.hw.type, PAV_TYPE_F);
  EXPECT_EQ(r.stride, 1);
}

// One plain immediate serves every channel, hence stride 0, while the packed vector immediates VF,
// V and UV hold an element per channel and step through them with stride 1. Hardware registers
// also get stride 1; their own region codes describe the layout.
TEST(ScalarReg, FromHwImmediatesAreScalarButVectors) {
  struct {
    pav_hw_reg hw;
    unsigned stride;
  } cases[] = {
    {pav_imm_ud(1), 0},         {pav_imm_d(-1), 0},     {pav_imm_uw(3), 0},
    {pav_imm_w(-3), 0},         {pav_imm_f(1.0f), 0},   {pav_imm_df(2.0), 0},
    {pav_imm_uq(5), 0},         {pav_imm_q(-5), 0},     {pav_imm_vf(0x30303030), 1},
    {pav_imm_v(0x76543210), 1}, {pav_imm_uv(0x1111), 1}, {pav_vec8_grf(4, 0), 1},
    {pav_null_reg(), 1},
  };
  for (const auto &c : cases) {
    pav_scalar_reg r = reg_of(c.hw);
    EXPECT_EQ(r.stride, c.stride) << pav_reg_type_letters(c.hw.type);
    EXPECT_EQ(r.offset, 0);
    // Comparing the bytes of the whole hardware register also covers the region codes and the
    // immediate's value, which the stride and offset checks leave out.
    EXPECT_EQ(memcmp(&r.hw, &c.hw, sizeof(c.hw)), 0);
  }
}

// same_hw leaves out the stride but still sees offset, negate and number. From the negate check
// on, b = a resets the pair so that one field alone decides the answer; otherwise the earlier
// offset of 4 would hide whether the new difference matters.
TEST(ScalarReg, SameHwIgnoresStrideEqualDoesNot) {
  pav_scalar_reg a = vgrf(2, PAV_TYPE_F, 1), b = vgrf(2, PAV_TYPE_F, 2);
  EXPECT_TRUE(pav_scalar_reg_same_hw(a, b));
  EXPECT_FALSE(pav_scalar_reg_equal(a, b));
  b.stride = 1;
  EXPECT_TRUE(pav_scalar_reg_equal(a, b));
  b.offset = 4;
  EXPECT_FALSE(pav_scalar_reg_same_hw(a, b));
  b = a;
  b.hw.negate = 1;
  EXPECT_FALSE(pav_scalar_reg_same_hw(a, b));
  b = a;
  b.hw.nr = 3;
  EXPECT_FALSE(pav_scalar_reg_same_hw(a, b));
  // Immediates compare their whole 64-bit value.
  EXPECT_FALSE(pav_scalar_reg_same_hw(reg_of(pav_imm_uq(1)), reg_of(pav_imm_uq(1ull << 32 | 1))));
  EXPECT_TRUE(pav_scalar_reg_same_hw(reg_of(pav_imm_df(0.5)), reg_of(pav_imm_df(0.5))));
}

// The comparison works in two ways. Two immediates of one type go by that type's rule: F and DF
// negate the float, VF the sign of each byte, and the 32-bit and 64-bit integers the two's
// complement. Other registers must match apart from the negate bit, stride and offset included.
TEST(ScalarReg, NegatedEqualByType) {
  struct {
    const char *what;
    pav_scalar_reg a, b;
    bool expected;
  } cases[] = {
    {"F", imm_f(1.5f), imm_f(-1.5f), true},
    {"F zero", imm_f(0.0f), imm_f(-0.0f), true},
    {"F same", imm_f(1.5f), imm_f(1.5f), false},
    {"DF", reg_of(pav_imm_df(2.25)), reg_of(pav_imm_df(-2.25)), true},
    {"DF not", reg_of(pav_imm_df(2.25)), reg_of(pav_imm_df(2.5)), false},
    {"VF by byte", reg_of(pav_imm_vf(0x30a0b040)), reg_of(pav_imm_vf(0xb02030c0)), true},
    {"VF one byte", reg_of(pav_imm_vf(0x30a0b040)), reg_of(pav_imm_vf(0x30a0b0c0)), false},
    {"Q", reg_of(pav_imm_q(1ll << 40)), reg_of(pav_imm_q(-(1ll << 40))), true},
    {"UQ", reg_of(pav_imm_uq(3)), reg_of(pav_imm_uq(~0ull - 2)), true},
    {"D", reg_of(pav_imm_d(7)), reg_of(pav_imm_d(-7)), true},
    {"UD", imm_ud(1), imm_ud(0xffffffffu), true},
    {"W has no rule", reg_of(pav_imm_w(2)), reg_of(pav_imm_w(-2)), false},
    {"HF has no rule", reg_of(pav_imm_uw(0x3c00)), reg_of(pav_imm_uw(0xbc00)), false},
    {"types differ", imm_f(1.0f), reg_of(pav_imm_d(-1)), false},
  };
  // Two worked rows: 0x30a0b040 becomes 0xb02030c0 when the top bit of each byte flips (30 to b0,
  // a0 to 20), and ~0 - 2 is 2^64 - 3, the unsigned form of -3. Each pair runs in both orders
  // because the relation has to be symmetric.
  for (const auto &c : cases) {
    EXPECT_EQ(pav_scalar_reg_negated_equal(c.a, c.b), c.expected) << c.what;
    EXPECT_EQ(pav_scalar_reg_negated_equal(c.b, c.a), c.expected) << c.what;
  }

  pav_scalar_reg a = vgrf(5), b = vgrf(5);
  b.hw.negate = 1;
  EXPECT_TRUE(pav_scalar_reg_negated_equal(a, b));
  EXPECT_FALSE(pav_scalar_reg_negated_equal(a, a));
  b.hw.abs = 1; // differs in more than negate
  EXPECT_FALSE(pav_scalar_reg_negated_equal(a, b));
  // Copying a first clears the abs bit left from the last check, so that the stride is the single
  // difference besides negate.
  b = a;
  b.hw.negate = 1;
  b.stride = 2;
  EXPECT_FALSE(pav_scalar_reg_negated_equal(a, b));
  EXPECT_TRUE(pav_reg_negative_equals(a, b)); // the stride-free form
  b.stride = 1;
  b.offset = 32;
  EXPECT_FALSE(pav_scalar_reg_negated_equal(a, b));
}

// In the fixed files the region codes decide, in the virtual file the stride. The codes 5, 3, 2 of
// the third row mean a vertical stride of 16, a width of 8 and a horizontal stride of 2: its rows
// join up, yet every second element is skipped. The rows of <4;4,1> join with no gap, so it is
// contiguous. A uniform passes in spite of its stride 0, which fails for a virtual register.
TEST(ScalarReg, ContiguityPerFile) {
  struct {
    const char *what;
    pav_scalar_reg r;
    bool expected;
  } cases[] = {
    {"grf <8;8,1>", reg_of(pav_vec8_grf(2, 0)), true},
    {"grf <0;1,0>", reg_of(pav_vec1_grf(2, 0)), false},
    {"grf <16;8,2>", reg_of(pav_reg(PAV_GENERAL_REGISTER_FILE, 2, 0, PAV_TYPE_F, 5, 3, 2, 0, 0xf)), false},
    {"grf <4;4,1>", reg_of(pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 2, 0)), true},
    {"arf null <8;8,1>", reg_of(pav_null_reg()), true},
    {"vgrf stride 1", vgrf(1, PAV_TYPE_F, 1), true},
    {"vgrf stride 2", vgrf(1, PAV_TYPE_F, 2), false},
    {"vgrf stride 0", vgrf(1, PAV_TYPE_F, 0), false},
    {"uniform", make(PAV_UNIFORM, 1, PAV_TYPE_F), true},
    {"imm", imm_f(1.0f), true},
    {"bad", pav_bad_reg, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pav_scalar_reg_is_contiguous(c.r), c.expected) << c.what;
  for (unsigned file : {PAV_MESSAGE_REGISTER_FILE, PAV_ATTR}) {
    pav_scalar_reg r = make(file, 1, PAV_TYPE_UW);
    EXPECT_TRUE(pav_scalar_reg_is_contiguous(r));
    r.stride = 4;
    EXPECT_FALSE(pav_scalar_reg_is_contiguous(r));
  }
}

// A random region of file: any type, register number, offset and (fixed files) sub-register
// and region codes, (other files) stride.
pav_scalar_reg random_region(std::mt19937 &rng, unsigned file) {
  // Both bounds are included, so pick(0, 11) below covers the twelve entries of types; a type
  // added there needs the upper bound raised with it.
  auto pick = [&](unsigned lo, unsigned hi) {
    return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
  };
  static const unsigned types[] = {PAV_TYPE_DF, PAV_TYPE_F,  PAV_TYPE_HF, PAV_TYPE_Q,
                                   PAV_TYPE_UQ, PAV_TYPE_D,  PAV_TYPE_UD, PAV_TYPE_W,
                                   PAV_TYPE_UW, PAV_TYPE_B,  PAV_TYPE_UB, PAV_TYPE_NF};
  pav_scalar_reg r = make(file, pick(0, 100), types[pick(0, 11)]);
  if (file == PAV_ARCHITECTURE_REGISTER_FILE || file == PAV_GENERAL_REGISTER_FILE) {
    // The codes are drawn independently, so overlapping rows, repeated elements and rows with gaps
    // can all turn up. The offset stays a multiple of 8 and comes on top of the sub-register byte.
    r.hw.subnr = pick(0, 31);
    r.hw.width = pick(0, 4);
    r.hw.vstride = pick(0, 7);
    r.hw.hstride = pick(0, 3);
    r.offset = uint16_t(pick(0, 3) * 8);
  } else {
    // Strides 0 and 3 are included, and offsets up to 160 bytes need not be aligned to the type or
    // to a 32-byte register.
    r.stride = uint8_t(pick(0, 4));
    r.offset = uint16_t(pick(0, 160));
  }
  return r;
}

// Both random tests index this with k % 6, so each width gets 500 of the 3000 rounds per file; a
// new entry needs the 6 changed too.
const unsigned widths[] = {1, 2, 4, 8, 16, 32};

// The span counts n channels' elements; outside the fixed files it also counts the gap behind
// the last element that a stride leaves.
TEST(ScalarReg, RegionSpanAgreesWithTheWalker) {
  std::mt19937 rng(101);
  for (unsigned file : {PAV_ARCHITECTURE_REGISTER_FILE, PAV_GENERAL_REGISTER_FILE, PAV_VGRF,
                        PAV_ATTR, PAV_MESSAGE_REGISTER_FILE, PAV_UNIFORM}) {
    for (int k = 0; k < 3000; k++) {
      const pav_scalar_reg r = random_region(rng, file);
      const unsigned n = widths[k % 6];
      const walked_region w = walk_region(r, n);
      // last is the final byte read, not one past it, hence the + 1.
      const uint32_t extent = w.last - w.first + 1;
      const uint32_t size = walker_type_size(r.hw.type);
      // This relies on the enum placing the architecture and general files below the others.
      const bool fixed = file <= PAV_GENERAL_REGISTER_FILE;
      // Eight floats at stride 2 reach from byte 0 to byte 59, an extent of 60; the gap of (2 - 1)
      // * 4 makes the span 64. Stride 0 must stay out of the formula, as 0 - 1u would wrap to a
      // huge value.
      const uint32_t gap = !fixed && r.stride > 1 ? (r.stride - 1u) * size : 0;
      ASSERT_EQ(pav_reg_region_span_bytes(r, n), extent + gap)
        << "file " << file << " n " << n << " type " << pav_reg_type_letters(r.hw.type)
        << " <" << r.hw.vstride << ";" << r.hw.width << "," << r.hw.hstride << "> stride "
        << unsigned(r.stride);
    }
  }
}

// A mov reads its source's n channels: the registers from the first byte to the last.
TEST(ScalarReg, RegistersReadAgreeWithTheWalker) {
  std::mt19937 rng(202);
  for (unsigned file : {PAV_ARCHITECTURE_REGISTER_FILE, PAV_GENERAL_REGISTER_FILE, PAV_VGRF,
                        PAV_ATTR, PAV_UNIFORM}) {
    for (int k = 0; k < 3000; k++) {
      pav_scalar_reg r = random_region(rng, file);
      if (file == PAV_UNIFORM)
        r.stride = 0; // a uniform's every channel reads the one element
      const unsigned n = widths[k % 6];
      pav_scalar_insn mov;
      pav_scalar_insn_init_1src(&mov, PAV_OPCODE_MOV, n, vgrf(0, r.hw.type), r);
      const walked_region w = walk_region(r, n);
      // Uniform reads are counted in 4-byte slots, reads of the other files in 32-byte registers.
      const uint32_t unit = file == PAV_UNIFORM ? 4 : 32;
      const uint32_t expected = walked_units(w, unit);
      const unsigned got = pav_scalar_insn_src_regs_read(&mov, 0);
      // The sources are freed before the assertion because a failing ASSERT_EQ leaves the test at
      // once and would skip the release; got already holds the count.
      pav_scalar_insn_free_srcs(&mov);
      ASSERT_EQ(got, expected)
        << "file " << file << " n " << n << " type " << pav_reg_type_letters(r.hw.type)
        << " subnr " << r.hw.subnr << " offset " << r.offset << " <" << r.hw.vstride << ";"
        << r.hw.width << "," << r.hw.hstride << "> stride " << unsigned(r.stride);
    }
  }
}

// Immediates read one register; what reads no bytes reads no register.
TEST(ScalarReg, RegistersReadOfImmediatesAndEmptyReads) {
  // The nonzero offsets matter: rounding offset plus size up to whole registers would give 1 for 8
  // + 0 bytes, so a size of zero has to be treated on its own. Source 0 is the opposite case:
  // sixteen separate floats would fill two registers, but the immediate counts as one.
  pav_scalar_reg mrf = make(PAV_MESSAGE_REGISTER_FILE, 3, PAV_TYPE_F);
  mrf.offset = 8;
  pav_scalar_reg bad = pav_bad_reg;
  bad.offset = 12;
  const pav_scalar_reg srcs[3] = {imm_f(2.0f), mrf, bad};
  pav_scalar_insn i;
  pav_scalar_insn_init_with_srcs(&i, PAV_OPCODE_MAD, 16, vgrf(0), srcs, 3);
  EXPECT_EQ(pav_scalar_insn_src_regs_read(&i, 0), 1u);
  EXPECT_EQ(pav_scalar_insn_src_bytes_read(&i, 1), 0u);
  EXPECT_EQ(pav_scalar_insn_src_regs_read(&i, 1), 0u);
  EXPECT_EQ(pav_scalar_insn_src_regs_read(&i, 2), 0u);
  pav_scalar_insn_free_srcs(&i);
}

} // namespace
