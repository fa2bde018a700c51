// The scalar-IR interpreter on hand-computed programs: regions and sub-registers, every type and
// modifier, predicates and groups, structured flow under partial masks, the virtual opcodes, the
// dump-assemble round trip, the differential mode, and what it refuses to execute.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scalar_interp_fixture.h"

namespace {

// Unsigned arithmetic wraps modulo 2^32, so a step passed as uint32_t(-1) counts down:
// iota_dwords(8, 7, uint32_t(-1)) is 7, 6, ... 0. The data-move test builds its descending indices
// and byte offsets this way.
std::vector<uint32_t> iota_dwords(unsigned n, uint32_t base = 0, uint32_t step = 1) {
  std::vector<uint32_t> v(n);
  for (unsigned i = 0; i < n; i++)
    v[i] = base + i * step;
  return v;
}

// Each move reads one region form, and each source is filled so that its values name their own
// position. A wrong stride or offset therefore gives a wrong number, not an accidental match.
// vgrf1 is declared two registers long because eight dwords at stride 2 span 16 dwords, or 64
// bytes.
TEST(ScalarInterp, RegionsStridesSubRegistersAndSubscripts) {
  interp_fixture f;
  f.assemble(R"(
.vgrf 1 2
mov(8) vgrf2:UD, vgrf1<2>:UD
mov(8) vgrf3:UD, vgrf1+0.4<2>:UD
mov(8) vgrf4:UD, g2.4<0;1,0>:UD
mov(8) vgrf5:UD, g3<2;4,0>:UD
mov(8) vgrf6:UW, vgrf1+0.2<2>:UW
mov(8) vgrf7:UD, u1<0>:UD
mov(8) vgrf8<2>:UD, vgrf1:UD
mov(8) vgrf9:UD, attr0+0.8<0>:UD
mov(8) vgrf10:UD, g4<1>:UD
)");
  scalar_interp_config c = f.config();
  std::vector<uint32_t> v1(16);
  // The two halves of a dword differ: dword 3 is 0x00030103. The word read at byte offset 2 with
  // stride 2 must then give plain k, while a read of the low halves would give 0x100 + k.
  for (unsigned k = 0; k < 16; k++)
    v1[k] = k << 16 | (0x100 + k);
  c.vgrf_init[1] = bytes_of(v1);
  // Dword n of the register file holds 0x1000 + n. With eight dwords to a register, gR.S is
  // expected to be 0x1000 + 8 * R + S.
  c.grf_init = bytes_of(iota_dwords(64, 0x1000));
  c.uniforms = bytes_of(iota_dwords(4, 0xab00));
  c.attrs = bytes_of(iota_dwords(4, 0xcd00));
  const scalar_interp_result r = f.run(c);
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned ch = 0; ch < 8; ch++) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(dword(r, 2, ch), v1[2 * ch]);
    EXPECT_EQ(dword(r, 3, ch), v1[2 * ch + 1]);
    EXPECT_EQ(dword(r, 4, ch), 0x1000u + 2 * 8 + 1); // g2.4 is dword 17
    // The region <2;4,0> repeats one element over each row of four channels and moves on by two
    // dwords for the next row: channels 0-3 see dword 24, channels 4-7 see dword 26.
    EXPECT_EQ(dword(r, 5, ch), 0x1000u + 3 * 8 + (ch / 4) * 2);
    EXPECT_EQ(scalar_interp_vgrf_element(r.state, 6, 2, ch), ch); // high halves
    // Stride 0 gives every channel the same element, here dword 1 of the uniforms. The attribute
    // read below works alike: its byte offset 8 selects dword 2, hence 0xcd02.
    EXPECT_EQ(dword(r, 7, ch), 0xab01u);
    EXPECT_EQ(dword(r, 8, 2 * ch), v1[ch]);
    EXPECT_FALSE(written(r, 8, 8 * ch + 4)); // the gaps of a strided write stay untouched
    EXPECT_EQ(dword(r, 9, ch), 0xcd02u);
    EXPECT_EQ(dword(r, 10, ch), 0x1000u + 4 * 8 + ch);
  }
}

// One instruction on channel values of vgrf0 (8-byte slots, so that any type fits), checked on
// channels 0 and 1 of vgrf1.
struct type_case {
  const char *text;
  // Raw bit patterns, not numbers: in0 goes to the even channels and in1 to the odd ones.
  // Floating-point inputs must go through fbits or dbits, or be written as half-float bits.
  uint64_t in0, in1;
  // Element sizes in bytes. They must match the types in text, because inputs are packed at
  // in_bytes and results are read at out_bytes: for a 2-byte source, channel 1 starts at byte 2.
  unsigned in_bytes, out_bytes;
  // Results are compared as raw bits of out_bytes width without sign extension, so a W holding -1
  // is written 0xffff and a B holding -128 is 0x80.
  uint64_t out0, out1;
};

// The rows pin down rules that are easy to mix up. Float to integer clamps (40000.0 to W is
// 0x7fff) and NaN gives 0, but integer to a narrower integer keeps the low bits (70000 is 0x11170,
// so W gets 0x1170) unless .sat is given. Shift counts wrap at the operand width: 33 shifts a UD
// by 1 but a UQ by the full 33. Negating a logic operand inverts its bits, so -0x0f and 255 give
// 0xf0.
TEST(ScalarInterp, EveryTypeConversionImmediateModifierAndSaturate) {
  // Further worked rows: avg rounds up, (3 + 2 + 1) >> 1 = 3. lrp weights its second operand by
  // the first, 0.25 * 10 + 0.75 * 2 = 4. bfe takes width, offset, value, so 4, 4, 0xf0 extracts
  // 0xf, which the D form sign-extends to 0xffffffff. A comparison that holds writes all ones to
  // its destination, and sel.l with one NaN operand returns the other.
  const type_case cases[] = {
    {"mov(8) vgrf1:D, vgrf0:F", fbits(-2.7f), fbits(3.9f), 4, 4, 0xfffffffe, 3},
    {"mov(8) vgrf1:UD, vgrf0:F", fbits(-2.7f), fbits(5e9f), 4, 4, 0, 0xffffffff},
    {"mov(8) vgrf1:W, vgrf0:F", fbits(40000.0f), fbits(NAN), 4, 2, 0x7fff, 0},
    {"mov(8) vgrf1:F, vgrf0:D", 0xfffffffd, 7, 4, 4, fbits(-3.0f), fbits(7.0f)},
    {"mov(8) vgrf1:W, vgrf0:D", 70000, 0xffffffff, 4, 2, 0x1170, 0xffff},
    {"mov(8) vgrf1:HF, vgrf0:F", fbits(1.5f), fbits(-0.25f), 4, 2, 0x3e00, 0xb400},
    {"mov(8) vgrf1:F, vgrf0:HF", 0x3e00, 0xc000, 2, 4, fbits(1.5f), fbits(-2.0f)},
    {"mov(8) vgrf1:DF, vgrf0:F", fbits(0.5f), fbits(-8.0f), 4, 8, dbits(0.5), dbits(-8.0)},
    {"mov(8) vgrf1:F, vgrf0:DF", dbits(0.1), dbits(3.0), 8, 4, fbits(0.1f), fbits(3.0f)},
    {"mov(8) vgrf1:Q, vgrf0:D", 0xfffffffb, 5, 4, 8, 0xfffffffffffffffbull, 5},
    {"mov(8) vgrf1:UQ, vgrf0:UD", 0xffffffff, 1, 4, 8, 0xffffffff, 1},
    {"mov(8) vgrf1:D, vgrf0:Q", 0x123456789ull, 0xffffffff00000001ull, 8, 4, 0x23456789, 1},
    {"mov(8) vgrf1:B, vgrf0:D", 300, 0xffffff80, 4, 1, 0x2c, 0x80},
    {"mov(8) vgrf1:D, vgrf0:B", 0x80, 0x7f, 1, 4, 0xffffff80, 0x7f},
    {"mov(8) vgrf1:D, vgrf0:UB", 0x80, 0xff, 1, 4, 0x80, 0xff},
    {"mov(8) vgrf1:UD, vgrf0:UW", 0xffff, 2, 2, 4, 0xffff, 2},
    {"mov(8) vgrf1:D, 0000fff1V", 0, 0, 4, 4, 1, 0xffffffff},
    {"mov(8) vgrf1:UD, 76543210UV", 0, 0, 4, 4, 0, 1},
    {"mov(8) vgrf1:F, [1F, 2F, 0.5F, -1F]", 0, 0, 4, 4, fbits(1.0f), fbits(2.0f)},
    {"mov(8) vgrf1:DF, 2.500000df", 0, 0, 4, 8, dbits(2.5), dbits(2.5)},
    {"mov(8) vgrf1:Q, -5q", 0, 0, 4, 8, 0xfffffffffffffffbull, 0xfffffffffffffffbull},
    {"mov(8) vgrf1:F, -|vgrf0|:F", fbits(-3.0f), fbits(2.0f), 4, 4, fbits(-3.0f), fbits(-2.0f)},
    {"mov(8) vgrf1:D, -vgrf0:D", 5, 0x80000000, 4, 4, 0xfffffffb, 0x80000000},
    {"mov(8) vgrf1:D, |vgrf0|:D", 0xfffffffb, 4, 4, 4, 5, 4},
    {"mov.sat(8) vgrf1:F, vgrf0:F", fbits(1.5f), fbits(-0.5f), 4, 4, fbits(1.0f), 0},
    {"mov.sat(8) vgrf1:F, vgrf0:F", fbits(NAN), fbits(0.25f), 4, 4, 0, fbits(0.25f)},
    {"mov.sat(8) vgrf1:UB, vgrf0:D", 0xfffffffc, 300, 4, 1, 0, 0xff},
    {"mov.sat(8) vgrf1:B, vgrf0:D", 200, 0xffffff00, 4, 1, 0x7f, 0x80},
    {"add(8) vgrf1:F, vgrf0:F, 0.5f", fbits(1.0f), fbits(-0.5f), 4, 4, fbits(1.5f), 0},
    {"add.sat(8) vgrf1:UW, vgrf0:UW, 65535u", 1, 0, 2, 2, 0xffff, 0xffff},
    {"add(8) vgrf1:UW, vgrf0:UW, 65535u", 1, 0, 2, 2, 0, 0xffff},
    {"add(8) vgrf1:DF, vgrf0:DF, vgrf0:DF", dbits(0.1), dbits(1e300), 8, 8, dbits(0.2),
     dbits(2e300)},
    {"add(8) vgrf1:HF, vgrf0:HF, vgrf0:HF", 0x3c00, 0x7bff, 2, 2, 0x4000, 0x7c00},
    {"add(8) vgrf1:Q, vgrf0:Q, vgrf0:Q", 0x4000000000000000ull, 3, 8, 8, 0x8000000000000000ull, 6},
    {"mul(8) vgrf1:D, vgrf0:D, -3d", 7, 0xfffffffe, 4, 4, 0xffffffeb, 6},
    {"mul(8) vgrf1:UQ, vgrf0:UD, vgrf0:UD", 0xffffffff, 2, 4, 8, 0xfffffffe00000001ull, 4},
    {"shr(8) vgrf1:D, vgrf0:D, 28d", 0xffffffff, 0x10, 4, 4, 0xf, 0},
    {"asr(8) vgrf1:D, vgrf0:D, 28d", 0xffffffff, 0x70000000, 4, 4, 0xffffffff, 7},
    {"shl(8) vgrf1:UD, vgrf0:UD, 33u", 1, 3, 4, 4, 2, 6},
    {"shl(8) vgrf1:UQ, vgrf0:UQ, 33u", 1, 3, 8, 8, 1ull << 33, 3ull << 33},
    {"and(8) vgrf1:UD, -vgrf0:UD, 255u", 0x0f, 0xff, 4, 4, 0xf0, 0},
    {"not(8) vgrf1:UD, vgrf0:UD", 0, 0xffff0000, 4, 4, 0xffffffff, 0xffff},
    {"avg(8) vgrf1:D, vgrf0:D, 2d", 3, 0xfffffffe, 4, 4, 3, 0},
    {"frc(8) vgrf1:F, vgrf0:F", fbits(-1.25f), fbits(2.5f), 4, 4, fbits(0.75f), fbits(0.5f)},
    {"rndd(8) vgrf1:F, vgrf0:F", fbits(-1.25f), fbits(2.5f), 4, 4, fbits(-2.0f), fbits(2.0f)},
    {"rndu(8) vgrf1:F, vgrf0:F", fbits(-1.25f), fbits(2.5f), 4, 4, fbits(-1.0f), fbits(3.0f)},
    {"rnde(8) vgrf1:F, vgrf0:F", fbits(-1.5f), fbits(2.5f), 4, 4, fbits(-2.0f), fbits(2.0f)},
    {"rndz(8) vgrf1:F, vgrf0:F", fbits(-1.75f), fbits(2.5f), 4, 4, fbits(-1.0f), fbits(2.0f)},
    {"mad(8) vgrf1:F, 1f, vgrf0:F, vgrf0:F", fbits(3.0f), fbits(-2.0f), 4, 4, fbits(10.0f),
     fbits(5.0f)},
    {"lrp(8) vgrf1:F, vgrf0:F, 10f, 2f", fbits(0.25f), fbits(1.0f), 4, 4, fbits(4.0f),
     fbits(10.0f)},
    {"bfrev(8) vgrf1:UD, vgrf0:UD", 1, 0x80000000, 4, 4, 0x80000000, 1},
    {"bfe(8) vgrf1:D, 4d, 4d, vgrf0:D", 0xf0, 0x70, 4, 4, 0xffffffff, 7},
    {"bfe(8) vgrf1:UD, 4u, 4u, vgrf0:UD", 0xf0, 0x70, 4, 4, 0xf, 7},
    {"bfi1(8) vgrf1:UD, vgrf0:UD, 8u", 4, 0, 4, 4, 0xf00, 0},
    {"bfi2(8) vgrf1:UD, 65280u, vgrf0:UD, 255u", 0x1234, 0xffff, 4, 4, 0x34ff, 0xffff},
    {"lzd(8) vgrf1:UD, vgrf0:UD", 1, 0, 4, 4, 31, 32},
    {"fbh(8) vgrf1:UD, vgrf0:UD", 1, 0, 4, 4, 31, 0xffffffff},
    {"fbh(8) vgrf1:D, vgrf0:D", 0xfffffffe, 0xffffffff, 4, 4, 31, 0xffffffff},
    {"fbl(8) vgrf1:UD, vgrf0:UD", 8, 0, 4, 4, 3, 0xffffffff},
    {"cbit(8) vgrf1:UD, vgrf0:UD", 0xf0f0, 0xffffffff, 4, 4, 8, 32},
    {"f32to16(8) vgrf1:UD, vgrf0:F", fbits(1.5f), fbits(-2.0f), 4, 4, 0x3e00, 0xc000},
    {"f16to32(8) vgrf1:F, vgrf0:UD", 0x3e00, 0xc000, 4, 4, fbits(1.5f), fbits(-2.0f)},
    {"csel.l(8) vgrf1:F, 1f, 2f, vgrf0:F", fbits(-1.0f), fbits(1.0f), 4, 4, fbits(1.0f),
     fbits(2.0f)},
    {"sel.l(8) vgrf1:F, vgrf0:F, 1f", fbits(NAN), fbits(3.0f), 4, 4, fbits(1.0f), fbits(1.0f)},
    {"sel.ge(8) vgrf1:D, vgrf0:D, 1d", 0xffffffff, 3, 4, 4, 1, 3},
    {"sel.l(8) vgrf1:UD, vgrf0:UD, 1u", 0xffffffff, 0, 4, 4, 1, 0},
    {"cmp.l.f0.0(8) vgrf1:F, vgrf0:F, 0f", fbits(-1.0f), fbits(NAN), 4, 4, 0xffffffff, 0},
    {"cmp.nz.f0.0(8) vgrf1:D, vgrf0:F, 0f", fbits(0.0f), fbits(NAN), 4, 4, 0, 0xffffffff},
    {"cmp.l.f0.0(8) vgrf1:D, vgrf0:D, 0d", 0xffffffff, 1, 4, 4, 0xffffffff, 0},
    {"cmp.l.f0.0(8) vgrf1:UD, vgrf0:UD, 0u", 0xffffffff, 1, 4, 4, 0, 0},
    {"rcp(8) vgrf1:F, vgrf0:F", fbits(4.0f), fbits(-0.5f), 4, 4, fbits(0.25f), fbits(-2.0f)},
    {"rsq(8) vgrf1:F, vgrf0:F", fbits(4.0f), fbits(16.0f), 4, 4, fbits(0.5f), fbits(0.25f)},
    {"sqrt(8) vgrf1:F, vgrf0:F", fbits(9.0f), fbits(0.25f), 4, 4, fbits(3.0f), fbits(0.5f)},
    {"exp2(8) vgrf1:F, vgrf0:F", fbits(3.0f), fbits(-1.0f), 4, 4, fbits(8.0f), fbits(0.5f)},
    {"log2(8) vgrf1:F, vgrf0:F", fbits(8.0f), fbits(0.5f), 4, 4, fbits(3.0f), fbits(-1.0f)},
    {"sin(8) vgrf1:F, vgrf0:F", fbits(0.0f), fbits(float(M_PI / 2)), 4, 4, 0, fbits(1.0f)},
    {"cos(8) vgrf1:F, vgrf0:F", fbits(0.0f), fbits(0.0f), 4, 4, fbits(1.0f), fbits(1.0f)},
    {"pow(8) vgrf1:F, vgrf0:F, 10f", fbits(2.0f), fbits(0.5f), 4, 4, fbits(1024.0f),
     fbits(float(std::pow(0.5, 10)))},
    {"int_quot(8) vgrf1:D, vgrf0:D, -2d", 7, 0xfffffff9, 4, 4, 0xfffffffd, 3},
    {"int_rem(8) vgrf1:D, vgrf0:D, -2d", 7, 0xfffffff9, 4, 4, 1, 0xffffffff},
    {"int_quot(8) vgrf1:UD, vgrf0:UD, 2u", 0xffffffff, 7, 4, 4, 0x7fffffff, 3},
    {"mulh(8) vgrf1:D, vgrf0:D, 8d", 0x40000000, 0xc0000000, 4, 4, 2, 0xfffffffe},
    {"mulh(8) vgrf1:UD, vgrf0:UD, 4294967295u", 0xffffffff, 2, 4, 4, 0xfffffffe, 1},
    {"isub_sat(8) vgrf1:D, vgrf0:D, 1d", 0x80000000, 5, 4, 4, 0x80000000, 4},
    {"isub_sat(8) vgrf1:W, vgrf0:W, -2d", 0x7fff, 0, 2, 2, 0x7fff, 2},
    {"usub_sat(8) vgrf1:UD, vgrf0:UD, 5u", 3, 9, 4, 4, 0, 4},
  };
  for (const type_case &t : cases) {
    SCOPED_TRACE(t.text);
    interp_fixture f;
    // Two registers for both source and destination, since eight channels of an 8-byte type take
    // 64 bytes.
    f.assemble((std::string(".vgrf 0 2\n.vgrf 1 2\n") + t.text).c_str());
    scalar_interp_config c = f.config();
    std::vector<uint8_t> in(64);
    for (unsigned ch = 0; ch < 8; ch++) {
      const uint64_t v = ch % 2 ? t.in1 : t.in0;
      // Copies the low in_bytes of the 64-bit pattern, which relies on a little-endian host. For a
      // 4-byte type, channel 3 lands at bytes 12-15.
      memcpy(in.data() + ch * t.in_bytes, &v, t.in_bytes);
    }
    c.vgrf_init[0] = in;
    const scalar_interp_result r = f.run(c);
    // ASSERT returns from the whole test, so a row that stops the interpreter also ends the rows
    // after it. The EXPECT checks below let the loop go on.
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(scalar_interp_vgrf_element(r.state, 1, t.out_bytes, 0), t.out0);
    EXPECT_EQ(scalar_interp_vgrf_element(r.state, 1, t.out_bytes, 1), t.out1);
  }
}

// dim exists on generation 7.5 only: a DF immediate into a DF register.
TEST(ScalarInterp, DimWritesItsDoubleImmediate) {
  interp_fixture f("gen75");
  f.assemble("dim(8) vgrf0:DF, -0.750000df\n");
  const scalar_interp_result r = f.run(f.config());
  ASSERT_TRUE(r.ok) << r.message;
  // Channel 7 occupies bytes 56-63, the end of the second register, so this checks that the
  // immediate reaches the last channel and not just the first register.
  EXPECT_EQ(scalar_interp_vgrf_element(r.state, 0, 8, 7), dbits(-0.75));
}

// Conditional modifiers test the result as written: after saturation and conversion.
TEST(ScalarInterp, ConditionalModifiersWriteFlagSubRegistersForEnabledChannels) {
  struct cmod_case {
    const char *text;
    float in;
    // The bit expected in each of the enabled channels 0-3, which all receive the same input.
    bool flag;
  };
  const cmod_case cases[] = {
    {"add.sat.l.f0.0(8) null:F, vgrf0:F, 0.5f", -0.7f, false}, // -0.2 saturates to 0
    {"add.l.f0.0(8) null:F, vgrf0:F, 0.5f", -0.7f, true},
    {"add.sat.z.f0.0(8) null:F, vgrf0:F, 0.5f", -0.7f, true},
    {"add.sat.ge.f0.0(8) vgrf1:F, vgrf0:F, 0.5f", 0.7f, true},
    {"mov.g.f0.0(8) vgrf1:D, vgrf0:F", 0.5f, false}, // converted to 0 first
    {"mov.nz.f0.0(8) vgrf1:F, vgrf0:F", NAN, true},
    {"mov.z.f0.0(8) vgrf1:F, vgrf0:F", NAN, false},
    {"mov.u.f0.0(8) vgrf1:F, vgrf0:F", NAN, true},
    {"mov.le.f0.0(8) vgrf1:F, vgrf0:F", -0.0f, true},
  };
  for (const cmod_case &t : cases) {
    SCOPED_TRACE(t.text);
    interp_fixture f;
    f.assemble(t.text);
    scalar_interp_config c = f.config(0x0f);
    c.vgrf_init[0] = bytes_of(std::vector<float>(8, t.in));
    c.flags[0] = 0xa0; // channels 4-7 are disabled and keep their bits
    const scalar_interp_result r = f.run(c);
    ASSERT_TRUE(r.ok) << r.message;
    // A condition that holds gives 0x0f | 0xa0 = 0xaf, one that fails gives 0xa0. In both cases
    // the upper four bits must be the ones set before the run.
    EXPECT_EQ(r.state.flags[0], (t.flag ? 0x0f : 0x00) | 0xa0);
  }
  // The flag sub-register the modifier names.
  interp_fixture f;
  f.assemble("mov.nz.f1.1(8) null:UD, vgrf0:UD");
  scalar_interp_config c = f.config();
  c.vgrf_init[0] = bytes_of(std::vector<uint32_t>{1, 0, 1, 0, 1, 0, 1, 0});
  const scalar_interp_result r = f.run(c);
  ASSERT_TRUE(r.ok) << r.message;
  // The flag space is indexed by byte with two bytes to each sub-register: f0.0 at 0, f0.1 at 2,
  // f1.0 at 4 and f1.1 at 6. Channels 0, 2, 4 and 6 hold a nonzero value, which makes 0x55.
  EXPECT_EQ(r.state.flags[6], 0x55);
  EXPECT_EQ(r.state.flags[0] | r.state.flags[2] | r.state.flags[4], 0);
}

// Horizontal forms combine neighbouring flag bits and give the whole group one answer. For any2h,
// 0x12 has bits 1 and 4 set, so pairs 0-1 and 4-5 pass: 0x33. For all2h, 0x1b fills only pair 0-1:
// 0x03. The vertical forms combine f0.0 with f1.0 channel by channel, so 0x03 and 0x30 give 0x33
// under anyv.
TEST(ScalarInterp, EveryPredicateFormAndInversion) {
  struct pred_case {
    const char *pred;
    // Initial flag bytes from f0.0 upwards. Byte 2 starts f0.1 and byte 4 starts f1.0, which is
    // why the rows for those sub-registers begin with zeros.
    std::vector<uint8_t> flags;
    // The channels that pass the predicate before the execution mask is applied. The 16- and
    // 32-wide groups also look at flag bits beyond the eight channels: with bit 8 alone set,
    // any16h passes all eight.
    uint32_t mask;
  };
  const pred_case cases[] = {
    {"(+f0.0)", {0xb2}, 0xb2},
    {"(-f0.0)", {0xb2}, 0x4d},
    {"(+f0.1)", {0, 0, 0xf0}, 0xf0},
    {"(+f1.0)", {0, 0, 0, 0, 0x0f}, 0x0f},
    {"(+f0.0.anyv)", {0x03, 0, 0, 0, 0x30}, 0x33},
    {"(+f0.0.allv)", {0x33, 0, 0, 0, 0x30}, 0x30},
    {"(+f0.0.any2h)", {0x12}, 0x33},
    {"(+f0.0.all2h)", {0x1b}, 0x03},
    {"(+f0.0.any4h)", {0x10}, 0xf0},
    {"(+f0.0.all4h)", {0x0f}, 0x0f},
    {"(-f0.0.all4h)", {0x0f}, 0xf0},
    {"(+f0.0.any8h)", {0x04}, 0xff},
    {"(+f0.0.all8h)", {0xfe}, 0x00},
    {"(+f0.0.any16h)", {0x00, 0x01}, 0xff},
    {"(+f0.0.all16h)", {0xff, 0xfe}, 0x00},
    {"(+f0.0.all16h)", {0xff, 0xff}, 0xff},
    {"(+f0.0.any32h)", {0, 0, 0, 0x80}, 0xff},
    {"(+f0.0.all32h)", {0xff, 0xff, 0xff, 0x7f}, 0x00},
  };
  for (const pred_case &t : cases) {
    // The second mask turns off channels 0 and 7. Flag bits of disabled channels still count in a
    // group: all4h on 0x0f passes channels 0-3, and the mask then leaves 0x0e. Dropping channel
    // 0's bit first would leave none.
    for (uint32_t exec : {0xffu, 0x7eu}) {
      SCOPED_TRACE(std::string(t.pred) + " mask " + std::to_string(exec));
      interp_fixture f;
      // The NoMask move gives all channels a written 0 first, so that the result shows exactly
      // where the predicated move stored its 1.
      f.assemble((std::string("mov(8) vgrf0:UD, 0u NoMask\n") + t.pred +
                  " mov(8) vgrf0:UD, 1u\n")
                     .c_str());
      scalar_interp_config c = f.config(exec);
      memcpy(c.flags, t.flags.data(), t.flags.size());
      const scalar_interp_result r = f.run(c);
      ASSERT_TRUE(r.ok) << r.message;
      uint32_t got = 0;
      for (unsigned ch = 0; ch < 8; ch++)
        got |= dword(r, 0, ch) << ch;
      EXPECT_EQ(got, t.mask & exec);
    }
  }
}

// An 8-wide instruction in group8 stands for channels 8-15 of the 16-wide program: its channel 0
// uses enable bit 8 and flag bit 8. The group shifts enables and flags only, not register
// operands, which is why the code addresses vgrf1+1.0 itself.
TEST(ScalarInterp, GroupsReadTheirChannelEnablesAndFlagBitsAndNoMaskRunsAll) {
  interp_fixture f("gen80", 16);
  f.assemble(R"(
.vgrf 1 2
.vgrf 2 2
mov(16) vgrf1:UD, 0u NoMask
mov(8) vgrf1+1.0:UD, 7u group8
mov(8) vgrf2:UD, 9u NoMask group8
(+f0.0) mov(8) vgrf3:UD, 5u NoMask group8
cmp.z.f0.1(8) null:UD, vgrf1+1.0:UD, 7u group8
)");
  // Enables channels 0-3 and 8-11. Both halves have the same pattern, so the group8 instructions
  // have four live and four dead channels.
  scalar_interp_config c = f.config(0x0f0f);
  c.flags[1] = 0x81; // channels 8 and 15
  const scalar_interp_result r = f.run(c);
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned ch = 0; ch < 8; ch++) {
    SCOPED_TRACE(ch);
    // Channels 12-15 are disabled and keep the 0 of the earlier NoMask move.
    EXPECT_EQ(dword(r, 1, 8 + ch), ch < 4 ? 7u : 0u);
    EXPECT_EQ(dword(r, 2, ch), 9u);
    // NoMask lifts the channel enables but not the predicate, so only the channels whose flag bits
    // 8 and 15 are set get written.
    EXPECT_EQ(written(r, 3, 4 * ch), ch == 0 || ch == 7);
  }
  // The comparison of group 8 writes f0.1 bits 8-11 (bits 24-27 of the flag space).
  EXPECT_EQ(r.state.flags[3], 0x0f);
  // Byte 2 holds the f0.1 bits of channels 0-7, which a group8 comparison must leave alone.
  EXPECT_EQ(r.state.flags[2], 0x00);
}

// A loop summing the odd numbers up to each channel's index, breaking and continuing under
// partial masks, then an if/else in which one channel halts.
TEST(ScalarInterp, NestedFlowWithBreaksContinuesAndHaltsUnderPartialMasks) {
  // In each pass a channel breaks once its counter vgrf2 has reached its index in vgrf0, otherwise
  // it increments the counter, skips even values through cont, and adds odd ones to vgrf1. The
  // cont sits inside an if, so it has to take channels out of both the if and the rest of the
  // body. Later, channel 6 alone halts in the else branch and must rejoin at halt_target.
  const char *text = R"(
mov(8) vgrf1:UD, 0u
mov(8) vgrf2:UD, 0u
do(8)
  cmp.ge.f0.0(8) null:UD, vgrf2:UD, vgrf0:UD
  (+f0.0) break(8)
  add(8) vgrf2:UD, vgrf2:UD, 1u
  and.z.f0.0(8) null:UD, vgrf2:UD, 1u
  (+f0.0) if(8)
    cont(8)
  endif(8)
  add(8) vgrf1:UD, vgrf1:UD, vgrf2:UD
while(8)
cmp.l.f0.0(8) null:UD, vgrf0:UD, 4u
(+f0.0) if(8)
  mov(8) vgrf3:UD, 100u
else(8)
  cmp.z.f0.1(8) null:UD, vgrf0:UD, 6u
  (+f0.1) halt(8)
  mov(8) vgrf3:UD, 200u
endif(8)
add(8) vgrf4:UD, vgrf3:UD, 1u
halt_target(8)
mov(8) vgrf5:UD, 5u
)";
  // 0xff runs all channels, 0xfe drops the one that breaks in the first pass, and 0x41 pairs that
  // channel with the halting one. With 0x40 only channel 6 runs, so its halt leaves no live
  // channel before the target.
  for (uint32_t mask : {0xffu, 0xfeu, 0x41u, 0x40u}) {
    SCOPED_TRACE(mask);
    interp_fixture f;
    f.assemble(text);
    scalar_interp_config c = f.config(mask);
    c.vgrf_init[0] = bytes_of(iota_dwords(8));
    const scalar_interp_result r = f.run(c);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 8; ch++) {
      SCOPED_TRACE(ch);
      const bool on = (mask >> ch) & 1;
      EXPECT_EQ(written(r, 1, 4 * ch), on);
      if (!on)
        continue;
      // The count of odd numbers up to ch; the sum of the first k odd numbers is k * k. For
      // channel 5 the loop adds 1 + 3 + 5 = 9, and (5 + 1) / 2 = 3 gives 3 * 3.
      const unsigned odd = (ch + 1) / 2;
      EXPECT_EQ(dword(r, 1, ch), odd * odd);
      EXPECT_EQ(dword(r, 2, ch), ch);
      // Channel 6 halts before the add that writes vgrf4, so it must have no value there. The
      // write to vgrf5 follows halt_target, where the channel is live again.
      EXPECT_EQ(written(r, 4, 4 * ch), ch != 6);
      if (ch != 6) {
        EXPECT_EQ(dword(r, 4, ch), ch < 4 ? 101u : 201u);
      }
      EXPECT_EQ(dword(r, 5, ch), 5u);
    }
  }
}

// NoMask code ignores the channel enables, so clearing the enables is not enough to skip it: flow
// instructions must really jump when no channel is left. The NoMask move to vgrf1 shows whether
// the jump happened.
TEST(ScalarInterp, FlowWithNoChannelLeftSkipsNoMaskCode) {
  struct flow_case {
    const char *text;
    bool skipped_written;
  };
  const flow_case cases[] = {
    // Every channel halts: the halt jumps to its target.
    {"halt(8)\nmov(8) vgrf1:UD, 1u NoMask\nhalt_target(8)\nmov(8) vgrf2:UD, 2u\n", false},
    // An if whose condition holds nowhere jumps to its endif.
    {"(+f0.0) if(8)\nmov(8) vgrf1:UD, 1u NoMask\nendif(8)\nmov(8) vgrf2:UD, 2u\n", false},
    // An else with no channel jumps to its endif.
    {"(-f0.0) if(8)\nmov(8) vgrf2:UD, 2u\nelse(8)\nmov(8) vgrf1:UD, 1u NoMask\nendif(8)\n", false},
    // Every channel breaks: the rest of the body is skipped.
    {"do(8)\nbreak(8)\nmov(8) vgrf1:UD, 1u NoMask\nwhile(8)\nmov(8) vgrf2:UD, 2u\n", false},
    // Some channels stay: NoMask code runs every channel.
    {"do(8)\n(+f0.0) break(8)\nmov(8) vgrf1:UD, 1u NoMask\nbreak(8)\nwhile(8)\nmov(8) vgrf2:UD, "
     "2u\n",
     true},
  };
  for (const flow_case &t : cases) {
    SCOPED_TRACE(t.text);
    interp_fixture f;
    f.assemble(t.text);
    scalar_interp_config c = f.config();
    // Only the partial break needs set bits: channels 0-3 leave the loop and 4-7 stay. With all
    // bits clear, (+f0.0) if holds for no channel and (-f0.0) if holds for all, which leaves its
    // else empty.
    c.flags[0] = strstr(t.text, "(+f0.0) break") ? 0x0f : 0x00;
    const scalar_interp_result r = f.run(c);
    ASSERT_TRUE(r.ok) << r.message;
    // Byte 28 is the dword of channel 7. Checking vgrf2 in the same channel shows that the program
    // also reached the code that had to run.
    EXPECT_EQ(written(r, 1, 28), t.skipped_written);
    EXPECT_EQ(dword(r, 2, 7), 2u);
  }
}

// The body runs before the test, so a channel loops until its counter reaches its index: channel 3
// counts 1, 2, 3 and stops. Channel 0 would end with 1, not 0, and is therefore disabled and left
// out of the check.
TEST(ScalarInterp, PredicatedWhileLoopsTheChannelsWhosePredicateHolds) {
  interp_fixture f;
  f.assemble(R"(
mov(8) vgrf1:UD, 0u
do(8)
  add(8) vgrf1:UD, vgrf1:UD, 1u
  cmp.l.f0.0(8) null:UD, vgrf1:UD, vgrf0:UD
(+f0.0) while(8)
)");
  scalar_interp_config c = f.config(0xfe);
  c.vgrf_init[0] = bytes_of(iota_dwords(8));
  const scalar_interp_result r = f.run(c);
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned ch = 1; ch < 8; ch++)
    EXPECT_EQ(dword(r, 1, ch), ch) << ch;
}

// Selected rows by hand: quad_swizzle 177 is 0xb1, whose 2-bit fields from the low end are 1, 0,
// 3, 2, so each group of four swaps neighbours. cluster_broadcast with index 1 and size 4 copies
// channel 1 to 0-3 and channel 5 to 4-7. With mask 0xf6 the first live channel is 1; with 0x76 the
// last is 6. sel_exec runs NoMask and gives 99 to the disabled channels 0 and 3.
TEST(ScalarInterp, VirtualDataMovesAndChannelQueries) {
  struct move_case {
    const char *text;
    uint32_t mask;
    std::vector<uint32_t> expect; // vgrf2 by channel; ~0u: not written
  };
  // Marks a channel that must stay unwritten, so no row may expect this value as data.
  const uint32_t N = ~0u;
  // vgrf0[c] = 10 + c; vgrf1[c] = 7 - c (as an index) or (7 - c) x 4 (as a byte offset).
  const move_case cases[] = {
    {"broadcast(8) vgrf2:UD, vgrf0:UD, 5u", 0xf6, {N, 15, 15, N, 15, 15, 15, 15}},
    {"shuffle(8) vgrf2:UD, vgrf0:UD, vgrf1:UD", 0xff, {17, 16, 15, 14, 13, 12, 11, 10}},
    {"sel_exec(8) vgrf2:UD, vgrf0:UD, 99u NoMask", 0xf6, {99, 11, 12, 99, 14, 15, 16, 17}},
    {"cluster_broadcast(8) vgrf2:UD, vgrf0:UD, 1u, 4u", 0xff, {11, 11, 11, 11, 15, 15, 15, 15}},
    {"quad_swizzle(8) vgrf2:UD, vgrf0:UD, 177u", 0xff, {11, 10, 13, 12, 15, 14, 17, 16}},
    {"quad_swizzle(8) vgrf2:UD, vgrf0:UD, 0u", 0x0f, {10, 10, 10, 10, N, N, N, N}},
    {"mov_indirect(8) vgrf2:UD, vgrf0:UD, vgrf3:UD, 32u", 0xff,
     {17, 16, 15, 14, 13, 12, 11, 10}},
    {"mov_indirect(8) vgrf2:UD, u0<0>:UD, vgrf3:UD, 32u", 0x81,
     {0xab07, N, N, N, N, N, N, 0xab00}},
    {"find_live_channel(8) vgrf2:UD NoMask", 0xf6, {1, N, N, N, N, N, N, N}},
    {"find_last_live_channel(8) vgrf2:UD NoMask", 0x76, {6, N, N, N, N, N, N, N}},
    {"pack(8) vgrf2:UD, vgrf4:UW, vgrf4+0.16:UW", 0xff,
     {0x00080000, 0x00090001, 0x000a0002, 0x000b0003, 0x000c0004, 0x000d0005, 0x000e0006,
      0x000f0007}},
  };
  for (const move_case &t : cases) {
    SCOPED_TRACE(t.text);
    interp_fixture f;
    f.assemble((std::string(".vgrf 4 1\n") + t.text).c_str());
    scalar_interp_config c = f.config(t.mask);
    c.vgrf_init[0] = bytes_of(iota_dwords(8, 10));
    c.vgrf_init[1] = bytes_of(iota_dwords(8, 7, uint32_t(-1)));
    // Byte offsets 28, 24, ... 0, for mov_indirect. Channel 0 thus reads dword 7, which is 17 from
    // vgrf0 or 0xab07 from the uniforms.
    c.vgrf_init[3] = bytes_of(iota_dwords(8, 28, uint32_t(-4)));
    c.vgrf_init[4] = bytes_of(std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                                     14, 15});
    c.uniforms = bytes_of(iota_dwords(8, 0xab00));
    const scalar_interp_result r = f.run(c);
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < 8; ch++) {
      SCOPED_TRACE(ch);
      EXPECT_EQ(written(r, 2, 4 * ch), t.expect[ch] != N);
      if (t.expect[ch] != N) {
        EXPECT_EQ(dword(r, 2, ch), t.expect[ch]);
      }
    }
  }
}

// The destination is four registers, one for each source in order: header, a, the absent source,
// b. Each source keeps its place even when an earlier one is skipped.
TEST(ScalarInterp, LoadPayloadCopiesHeadersWholeAndSourcesByChannel) {
  interp_fixture f;
  const pav_scalar_reg dst = f.vgrf(4, PAV_TYPE_UD);
  const pav_scalar_reg a = f.vgrf(1, PAV_TYPE_UD), b = f.vgrf(1, PAV_TYPE_F);
  // b is typed F while the destination is UD. The expected 0x300 + ch is its bit pattern, so the
  // payload copy must not convert.
  const pav_scalar_reg srcs[4] = {grf(1, PAV_TYPE_UD), a, pav_bad_reg, b};
  pav_scalar_insn *lp = f.emit(PAV_OPCODE_LOAD_PAYLOAD, dst, {srcs[0], srcs[1], srcs[2], srcs[3]});
  // The first source counts as a header: a whole register copied regardless of the channel
  // enables. The sources after it follow the mask, which is why only their channels 0-3 are
  // written.
  lp->header_size = 1;
  scalar_interp_config c = f.config(0x0f);
  // g1 starts at dword 8 of this data, hence the header values from 0x108.
  c.grf_init = bytes_of(iota_dwords(16, 0x100));
  c.vgrf_init[a.hw.nr] = bytes_of(iota_dwords(8, 0x200));
  c.vgrf_init[b.hw.nr] = bytes_of(iota_dwords(8, 0x300));
  const scalar_interp_result r = f.run(c);
  ASSERT_TRUE(r.ok) << r.message;
  const uint32_t d = dst.hw.nr;
  for (unsigned ch = 0; ch < 8; ch++) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(dword(r, d, ch), 0x108u + ch); // the header: g1 whole, whatever the mask
    EXPECT_EQ(written(r, d, 32 + 4 * ch), ch < 4);
    if (ch < 4) {
      EXPECT_EQ(dword(r, d, 8 + ch), 0x200u + ch);
    }
    // The BAD source's register is skipped, not written.
    EXPECT_FALSE(written(r, d, 64 + 4 * ch));
    // b lands in the fourth register, at byte 96 and dword 24, because the skipped source still
    // takes up 32 bytes.
    EXPECT_EQ(written(r, d, 96 + 4 * ch), ch < 4);
    if (ch < 4) {
      EXPECT_EQ(dword(r, d, 24 + ch), 0x300u + ch);
    }
  }
}

TEST(ScalarInterp, UndefCountsAsWrittenAndKeepsTheBytes) {
  interp_fixture f;
  f.assemble("mov(8) vgrf1:UD, vgrf0:UD\n");
  // Nothing initialises vgrf0 here, so its first read has to stop the run. The second program
  // differs only in marking the register with undef before that read.
  scalar_interp_result r = f.run(f.config());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("reads vgrf0 byte 0, which nothing wrote"), std::string::npos)
      << r.message;

  interp_fixture g;
  g.assemble(".vgrf 0 1\nundef(8) vgrf0:UD\nmov(8) vgrf1:UD, vgrf0:UD\n");
  r = g.run(g.config());
  ASSERT_TRUE(r.ok) << r.message;
  // undef changes only the written state; the bytes stay at their initial zero and the move copies
  // them.
  EXPECT_EQ(dword(r, 1, 3), 0u);
}

// A NoMask read of disabled channels may see bytes nothing wrote; live channels may not.
TEST(ScalarInterp, NoMaskReadsOfDisabledChannelsAreNotChecked) {
  interp_fixture f;
  f.assemble("mov(8) vgrf1:UD, 3u\nadd(8) vgrf2:UD, vgrf1:UD, 1u NoMask\n");
  // Channels 4-7 of vgrf1 are never written, yet the NoMask add reads them. The live channels give
  // 3 + 1 = 4, the disabled ones 0 + 1 = 1.
  const scalar_interp_result r = f.run(f.config(0x0f));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(dword(r, 2, 0), 4u);
  EXPECT_EQ(dword(r, 2, 7), 1u); // the bytes as they are (zero)
}

TEST(ScalarInterp, StopsWithAMessageNamingWhatItCannotExecute) {
  struct stop_case {
    const char *text;
    // The device decides some refusals: the negated logic operand is refused on gen70, while the
    // conversion table runs the same form on the fixture's default device.
    const char *verx10_device;
    // A part of the expected message. The byte named for an out-of-range read is the last one of
    // the element: u4 covers bytes 16-19, and shuffle index 9 covers bytes 36-39 of a 32-byte
    // register.
    const char *message;
  };
  const stop_case cases[] = {
    {"mac(8) vgrf1:F, vgrf0:F, vgrf0:F", "gen80", "instruction 0 (mac): opcode mac is not modelled"},
    {"tex_logical(8) vgrf1:F, vgrf0:F", "gen80", "opcode tex_logical is not modelled"},
    {"mov(8) vgrf1:UD, vgrf9:UD", "gen80", "channel 0 reads vgrf9 byte 0, which nothing wrote"},
    {"int_quot(8) vgrf1:D, vgrf0:D, 0d", "gen80", "channel 0 divides by zero"},
    {"mov(8) vgrf1:UD, acc0:UD", "gen80", "accumulator"},
    {"mov(8) vgrf1:UD, a0.0:UD", "gen80", "(address or control) is not modelled"},
    {"else(8)", "gen80", "else without an open if"},
    {"do(8)\nwhile(8)", "gen80", "step limit"},
    {"do(8)", "gen80", "unbalanced flow"},
    {"break(8)", "gen80", "break outside a loop"},
    {"halt(8)", "gen80", "no halt_target follows"},
    {"mov(8) vgrf1:UD, u4<0>:UD", "gen80", "u4 byte 19 is beyond the 0 bytes of uniforms"},
    {"mov(8) vgrf1:UD, vgrf0+1.0:UD", "gen80", "reads vgrf0 byte 32, which nothing wrote"},
    {"and(8) vgrf1:UD, -vgrf0:UD, 1u", "gen70", "negated operand of a logic instruction"},
    {"mov_indirect(8) vgrf1:UD, vgrf0:UD, 32u, 32u", "gen80", "beyond the 32 it may read"},
    {"shuffle(8) vgrf1:UD, vgrf0:UD, 9u", "gen80", "vgrf0 byte 39 is beyond its 1 registers"},
    {"add.r.f0.0(8) vgrf1:F, vgrf0:F, 1f", "gen80", "conditional modifier .r is not modelled"},
    {"rnd_mode(8) null:UD, 1u", "gen80", "rounding toward an infinity is not modelled"},
    {"sel(8) vgrf1:UD, vgrf0:UD, 1u", "gen80", "sel without a predicate"},
    {"mov(8) m2:UD, vgrf0:UD\nmov(8) vgrf1:UD, g0:UD\nmov(8) u0:UD, 1u", "gen80", "writes a uniform"},
  };
  for (const stop_case &t : cases) {
    SCOPED_TRACE(t.text);
    interp_fixture f(t.verx10_device);
    // A single register for vgrf0 makes the out-of-range rows fail, since byte 32 and up then lie
    // past its end.
    f.assemble((std::string(".vgrf 0 1\n") + t.text).c_str());
    scalar_interp_config c = f.config();
    c.vgrf_init[0] = bytes_of(iota_dwords(8, 1));
    // The empty do/while never ends by itself, so a small step limit makes that row stop quickly.
    c.max_steps = 1000;
    const scalar_interp_result r = f.run(c);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find(t.message), std::string::npos) << r.message;
  }
}

// The assembler reads what the dump prints: dump, assemble, dump gives the same text.
TEST(ScalarInterp, DumpAssembleDumpGivesTheSameText) {
  // The text must match the dump byte for byte, including the space that ends each line and the
  // (null):UD operands of flow instructions. Removing trailing spaces here would make the last
  // comparison fail.
  const char *text = R"(mov(8) vgrf0:F, 1.5f 
(+f0.1) sel.sat(8) vgrf1:D, -vgrf0:D, |vgrf2|:D 
cmp.l.f0.1(8) null:F, vgrf0:F, -2f 
add(8) vgrf3+0.0:UW, vgrf4+0.2<2>:UW, 65535u 
mov(1) vgrf5+0.4:UD, u3+1.2<0>:UD NoMask group0 
mov(8) g10:UD, g2<0>:UD 
mov(8) m3:F, attr1+0.8:F 
(-f1.0) mov(8) vgrf6:UD, f0.0<0>:UW 
mov(8) vgrf7:F, [1F, 2F, 0.5F, -1F] 
mov(8) vgrf8:D, 0000fff1V 
mov(8) vgrf9:DF, 2.500000df 
mov(8) vgrf10:Q, -5q 
mov(8) vgrf10:UQ, 7uq 
mov(8) vgrf11:HF, 1.5hf 
load_payload(8) vgrf12:UD, vgrf0:UD(null):UD, vgrf2:UD 
halt(8) (null):UD,  
do(8) (null):UD,  
while(8) (null):UD,  
halt_target(8) (null):UD,  
mov(4) vgrf13+0.0:UD, vgrf14+0.0:UD NoMask group4 
mov.sat(8) vgrf15<2>:F, -|vgrf0|:F 
)";
  interp_fixture f;
  f.assemble((std::string(".vgrf 4 2\n") + text).c_str());
  const std::string first = dump_all(f.v);
  interp_fixture g;
  // The dump is fed back with its listing numbers still in place, so the assembler has to accept
  // them. A separate fixture keeps the second program from being appended to the first.
  g.assemble(first.c_str());
  EXPECT_EQ(dump_all(g.v), first);
  // Without the listing's line numbers the dump is the text itself.
  std::string lines;
  // Drops the six-character number column from each line and keeps the newline: the length eol -
  // at - 6 + 1 runs from after the column through eol. This depends on the column keeping that
  // width and on each dumped line ending in a newline, as eol is used without a check.
  for (size_t at = 0; at < first.size();) {
    const size_t eol = first.find('\n', at);
    lines += first.substr(at + 6, eol - at - 6 + 1);
    at = eol + 1;
  }
  EXPECT_EQ(lines, text);
}

TEST(ScalarInterp, AssemblerNamesTheLineItCannotRead) {
  interp_fixture f;
  std::string error;
  // The first line is valid and the second is not, so the error must count lines from 1 and name
  // the failing one.
  EXPECT_FALSE(scalar_asm(f.v, 8, "mov(8) vgrf1:F, vgrf0:F\nfrobnicate(8) vgrf1:F, vgrf0:F\n",
                          &error));
  EXPECT_NE(error.find("line 2: unknown opcode \"frobnicate\""), std::string::npos) << error;
  EXPECT_FALSE(scalar_asm(f.v, 8, "mov(8) vgrf1:XX, vgrf0:F\n", &error));
  EXPECT_NE(error.find("unknown register type \"XX\""), std::string::npos) << error;
}

// For an input x the original leaves 8x in vgrf1 and 9x in vgrf2. A shift by 3 equals the
// multiplication by 8 even when it wraps, so the right version agrees everywhere. The wrong one
// also has 8x in vgrf1 but 8x + 8x = 16x in vgrf2, so the mismatch must be reported for vgrf2.
TEST(ScalarInterp, DifferentialModeCatchesAWrongTransformation) {
  const char *original = "mul(8) vgrf1:D, vgrf0:D, 8d\nadd(8) vgrf2:D, vgrf1:D, vgrf0:D\n";
  const char *right = "shl(8) vgrf1:D, vgrf0:D, 3d\nadd(8) vgrf2:D, vgrf1:D, vgrf0:D\n";
  const char *wrong = "shl(8) vgrf1:D, vgrf0:D, 3d\nadd(8) vgrf2:D, vgrf1:D, vgrf1:D\n";
  interp_fixture a, b, c;
  a.assemble(original);
  b.assemble(right);
  c.assemble(wrong);
  scalar_diff_spec spec;
  spec.input_vgrfs = {0};
  spec.output_vgrfs = {1, 2};
  spec.random_exec_mask = true;
  const scalar_diff_result same = scalar_interp_diff(a.program(), b.program(), spec);
  EXPECT_TRUE(same.same) << same.message;
  const scalar_diff_result differs = scalar_interp_diff(a.program(), c.program(), spec);
  EXPECT_FALSE(differs.same);
  EXPECT_NE(differs.message.find("vgrf2 register 0 channel "), std::string::npos)
      << differs.message;
  // The difference has to show in the very first run. 9x and 16x are equal modulo 2^32 only for x
  // = 0, so one live channel with a nonzero input is enough.
  EXPECT_NE(differs.message.find("run 0 "), std::string::npos) << differs.message;
  // A transformation that stops is reported as such.
  interp_fixture d;
  // vgrf3 is neither written nor listed as an input, so the second instruction stops on an
  // unwritten read. The comparison must report that stop and not treat it as differing output.
  d.assemble("mul(8) vgrf1:D, vgrf0:D, 8d\nmov(8) vgrf2:D, vgrf3:D\n");
  const scalar_diff_result stops = scalar_interp_diff(a.program(), d.program(), spec);
  EXPECT_FALSE(stops.same);
  EXPECT_NE(stops.message.find("the transformed program stops"), std::string::npos)
      << stops.message;
}

} // namespace
