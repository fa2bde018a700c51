// The vec4-IR interpreter on hand-computed programs: SIMD4x2 operands with swizzles, write
// masks, modifiers and types; flags under every predicate; the accumulator; math; structured
// flow per half; the register files before and after allocation; each memory model; the stops;
// and the differential helper catching a wrong transformation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/vec4/translate/pav_vec4_translate.h"
#include "vec4_fixture.h"
#include "vec4_interp.h"

namespace {

// Packs dwords into the byte vectors that the configuration takes for registers and memory; value
// i lands at byte 4 * i.
std::vector<uint8_t> words(std::initializer_list<uint32_t> w) {
  std::vector<uint8_t> out(w.size() * 4);
  size_t i = 0;
  for (uint32_t v : w) {
    memcpy(out.data() + 4 * i, &v, 4);
    i++;
  }
  return out;
}

// The same packing for floats, keeping their exact bit patterns.
std::vector<uint8_t> floats(std::initializer_list<float> f) {
  std::vector<uint8_t> out(f.size() * 4);
  size_t i = 0;
  for (float v : f) {
    memcpy(out.data() + 4 * i, &v, 4);
    i++;
  }
  return out;
}

// Gives the bits of a float, so that an expected value can be compared with a raw register
// element.
uint32_t f2u(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Joins a visitor to build a program with the configuration to run it under. The configuration
// takes its hardware generation from the fixture's device, so the two cannot disagree. A test
// emits instructions, fills cfg, then calls run.
struct interp_fixture : vec4_fixture {
  vec4_interp_config cfg;
  explicit interp_fixture(const char *device = "gen70") : vec4_fixture(device) {
    cfg.verx10 = devinfo.verx10;
  }
  // The program is taken from the visitor at the time of the call, so everything must be emitted
  // before it. With allocated set, register numbers mean hardware registers.
  vec4_interp_result run(bool allocated = false) {
    return vec4_interp_run(vec4_program_of(v, allocated), cfg);
  }
  // Sources left out are bad operands. The emitted instruction is returned so that a test can
  // still set its predicate, conditional modifier, message length and the like before the run.
  pav_vec4_insn *op(unsigned opcode, const pav_vec4_dst &d, const pav_vec4_src &a = bad_vsrc(),
                    const pav_vec4_src &b = bad_vsrc(), const pav_vec4_src &c = bad_vsrc()) {
    return pav_vec4_visitor_emit_op3(v, opcode, d, a, b, c);
  }
};

// Element e counts 32-bit values from the start of the vgrf: 0 to 3 are x to w of half 0, and 4 to
// 7 those of half 1.
float elem_f(const vec4_interp_state &s, uint32_t nr, unsigned e) {
  const uint32_t u = uint32_t(vec4_interp_vgrf_element(s, nr, 4, e));
  float f;
  memcpy(&f, &u, 4);
  return f;
}
uint32_t elem_u(const vec4_interp_state &s, uint32_t nr, unsigned e) {
  return uint32_t(vec4_interp_vgrf_element(s, nr, 4, e));
}

// ---- Operands ------------------------------------------------------------------------------

TEST(Vec4Interp, SwizzlesWriteMasksAndModifiers) {
  interp_fixture f;
  const pav_vec4_dst in = f.vgrf(), out = f.vgrf(), out2 = f.vgrf();
  f.cfg.vgrf_init[in.nr] = floats({1, -2, 3, -4, 5, -6, 7, -8});
  pav_vec4_dst yw = out;
  yw.writemask = PAV_WRITEMASK_Y | PAV_WRITEMASK_W;
  // The swizzle is indexed by the destination channel: y takes the source's z and w takes its x,
  // so half 0 receives 3 and 1, and half 1 receives 7 and 5.
  f.op(PAV_OPCODE_MOV, yw, vsrc(in, pav_swizzle4(3, 2, 1, 0))); // .wzyx
  // Mask 5 is x and z, the channels the first move left alone; now each channel of out has a
  // defined value to compare.
  f.op(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_VGRF, out.nr, PAV_TYPE_F, 5), imm_src(pav_imm_f(0)));
  pav_vec4_src neg_abs = vsrc(in, pav_swizzle4(0, 0, 1, 1));
  // With both modifiers set the absolute value is taken first and then negated, so the operand is
  // -|x| for either sign of x.
  neg_abs.negate = 1;
  neg_abs.abs = 1;
  pav_vec4_insn *add = f.op(PAV_OPCODE_ADD, out2, neg_abs, imm_src(pav_imm_f(4.5f)));
  add->saturate = 1;
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  const float expect_out[8] = {0, 3, 0, 1, 0, 7, 0, 5};
  for (unsigned e = 0; e < 8; e++)
    EXPECT_EQ(elem_f(r.state(), out.nr, e), expect_out[e]) << "element " << e;
  // 4.5 - |x| saturated: |1| 3.5 -> 1, |-2| 2.5 -> 1; |5| -0.5 -> 0, |-6| -> 0.
  const float expect_sat[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  for (unsigned e = 0; e < 8; e++)
    EXPECT_EQ(elem_f(r.state(), out2.nr, e), expect_sat[e]) << "element " << e;
}

TEST(Vec4Interp, TypesAndConversions) {
  // Each row is one move of an immediate. The expected value is the raw bit pattern of the
  // destination element, zero-extended to 64 bits, which is why -7 is written as a uint32_t.
  const struct {
    const char *what;
    unsigned dst_type;
    pav_vec4_src src;
    bool saturate;
    uint64_t expected; // element 0 and 5 alike (immediates reach every channel)
  } cases[] = {
    {"F to UB saturates", PAV_TYPE_UB, imm_src(pav_imm_f(300.7f)), true, 255},
    {"F to D rounds toward zero", PAV_TYPE_D, imm_src(pav_imm_f(-7.9f)), false, uint32_t(-7)},
    {"D to W wraps", PAV_TYPE_W, imm_src(pav_imm_d(70000)), false, 70000 & 0xffff},
    {"D to W saturates", PAV_TYPE_W, imm_src(pav_imm_d(70000)), true, 0x7fff},
    {"UW to B saturates", PAV_TYPE_B, imm_src(pav_imm_uw(200)), true, 127},
    {"D to UD saturates negatives", PAV_TYPE_UD, imm_src(pav_imm_d(-3)), true, 0},
    {"F to DF", PAV_TYPE_DF, imm_src(pav_imm_f(0.5f)), false, 0x3fe0000000000000ull},
    {"DF to F", PAV_TYPE_F, imm_src(pav_imm_df(2.25)), false, f2u(2.25f)},
    {"NaN saturates to 0", PAV_TYPE_F, imm_src(pav_imm_f(NAN)), true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    interp_fixture f;
    // Two registers, because eight 64-bit elements need 64 bytes; element 5 of the DF row starts
    // at byte 40, in the second register.
    const pav_vec4_dst d = f.vgrf(2, c.dst_type);
    f.op(PAV_OPCODE_MOV, d, c.src)->saturate = c.saturate;
    vec4_interp_result r = f.run();
    ASSERT_TRUE(r.ok) << r.message;
    // Elements are packed at the width of the destination type, so the index has to be scaled by
    // that width and not by 4.
    const unsigned bytes = unsigned(pav_reg_type_byte_size(c.dst_type));
    for (unsigned e : {0u, 5u})
      EXPECT_EQ(vec4_interp_vgrf_element(r.state(), d.nr, bytes, e), c.expected) << e;
  }
  // A VF immediate gives each component its byte; W and UB registers hold packed elements.
  interp_fixture f;
  const pav_vec4_dst d = f.vgrf();
  // The lowest byte belongs to x, which is 0 here.
  f.op(PAV_OPCODE_MOV, d, imm_src(pav_imm_vf(0x40302000))); // 0.5, 1, 2 in y, z, w
  const pav_vec4_dst w = f.vgrf(1, PAV_TYPE_W), ub = f.vgrf(1, PAV_TYPE_UB);
  // Converts the vector to words; z holds 1.0 and must come out as the integer 1 in both halves.
  f.op(PAV_OPCODE_MOV, w, vsrc(pav_vec4_dst_from_reg_type(PAV_VGRF, d.nr, PAV_TYPE_F, 15)));
  // 250 + 9 = 259 does not fit a byte, and without saturate it wraps to 3.
  f.op(PAV_OPCODE_ADD, ub, imm_src(pav_imm_uw(250)), imm_src(pav_imm_uw(9)));
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned h = 0; h < 2; h++) {
    EXPECT_EQ(elem_f(r.state(), d.nr, 4 * h + 1), 0.5f);
    EXPECT_EQ(elem_f(r.state(), d.nr, 4 * h + 3), 2.0f);
    EXPECT_EQ(vec4_interp_vgrf_element(r.state(), w.nr, 2, 4 * h + 2), 1u);
    EXPECT_EQ(vec4_interp_vgrf_element(r.state(), ub.nr, 1, 4 * h), (250u + 9u) & 0xff);
  }
}

// ---- Flags and predicates ------------------------------------------------------------------

TEST(Vec4Interp, EveryPredicateReadsTheFlag) {
  // Flag bits (cmp.l of the input against 0): half 0 x, z; half 1 x, y, z, w.
  const std::vector<uint8_t> input = floats({-1, 1, -1, 1, -1, -1, -1, -1});
  // The flag is 0xf5. Predicate 1 gives each channel its own bit, so taken is 0xf5, or 0x0a when
  // inverted. The other rows give one answer to a whole half, so their nibbles are 0 or f:
  // predicate 7 fails in half 0, where y and w are clear, and holds in half 1, giving 0xf0.
  const struct {
    unsigned predicate;
    bool inverse;
    uint8_t taken; // channels that take the first source
  } cases[] = {
    {1, false, 0xf5}, {1, true, 0x0a}, {2, false, 0xff}, {3, false, 0xf0},
    {4, false, 0xff}, {5, false, 0xf0}, {6, false, 0xff}, {7, false, 0xf0},
    {7, true, 0x0f},  {3, true, 0x0f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "predicate " << c.predicate << " inverse " << c.inverse);
    interp_fixture f;
    const pav_vec4_dst in = f.vgrf(), out = f.vgrf();
    f.cfg.vgrf_init[in.nr] = input;
    // The compare writes to the null register; its only effect is the flag.
    pav_vec4_insn *cmp = f.op(PAV_OPCODE_CMP, pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), PAV_TYPE_F)),
                              vsrc(in), imm_src(pav_imm_f(0)));
    cmp->cond_mod = PAV_CONDITIONAL_L;
    // The write mask also limits which flag bits are updated, so all four components must be
    // enabled even though no register is written.
    cmp->dst.writemask = 15;
    // A predicated sel writes every channel: 1 where the predicate holds and 2 where it does not,
    // so out shows the predicate's value channel by channel.
    pav_vec4_insn *sel = f.op(PAV_OPCODE_SEL, out, imm_src(pav_imm_f(1)), imm_src(pav_imm_f(2)));
    sel->predicate = uint8_t(c.predicate);
    sel->predicate_inverse = c.inverse;
    vec4_interp_result r = f.run();
    ASSERT_TRUE(r.ok) << r.message;
    // Checks the flag itself first, so that a mismatch below points at the predicate and not at
    // the compare.
    EXPECT_EQ(r.state().flags[0], 0xf5);
    for (unsigned ch = 0; ch < 8; ch++)
      EXPECT_EQ(elem_f(r.state(), out.nr, ch), (c.taken >> ch & 1) ? 1.0f : 2.0f) << "channel " << ch;
  }
}

TEST(Vec4Interp, FlagsFollowTheWrittenValueAndTheWriteMask) {
  interp_fixture f;
  const pav_vec4_dst in = f.vgrf(), out = f.vgrf();
  f.cfg.vgrf_init[in.nr] = floats({-3, 0.25f, 2, -1, 0, 0, 0, 0});
  // The flag tests the saturated result: -3 + 1 saturates to 0, so .z holds.
  pav_vec4_dst xyz = out;
  // Leaving w out means that neither w's value nor its flag bit may change.
  xyz.writemask = 7;
  pav_vec4_insn *add = f.op(PAV_OPCODE_ADD, xyz, vsrc(in), imm_src(pav_imm_f(1)));
  add->saturate = 1;
  add->cond_mod = PAV_CONDITIONAL_Z;
  add->flag_subreg = 1; // f0.1
  f.cfg.flags[1] = 0x80; // channel 7 (a w, not written) keeps its bit
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  // Channels 0 (0 after saturation), 4, 5, 6 (1: not zero) ... half 1 adds 1 to 0: 1, no flag.
  EXPECT_EQ(r.state().flags[1], 0x81);
  // The result went to f0.1, so f0.0 has to stay clear.
  EXPECT_EQ(r.state().flags[0], 0);
}

// ---- Accumulator and math ------------------------------------------------------------------

TEST(Vec4Interp, AccumulatorOfMulMachAddcSubb) {
  interp_fixture f;
  const pav_vec4_dst a = f.vgrf(1, PAV_TYPE_D), b = f.vgrf(1, PAV_TYPE_D);
  const pav_vec4_dst hi = f.vgrf(1, PAV_TYPE_D), sum = f.vgrf(1, PAV_TYPE_UD), carry = f.vgrf(1, PAV_TYPE_UD);
  const pav_vec4_dst diff = f.vgrf(1, PAV_TYPE_UD), borrow = f.vgrf(1, PAV_TYPE_UD);
  // Each channel is a separate case: a product above 32 bits, two negative factors, mixed signs,
  // and a product that just fits in 32 bits. The same pairs then serve the unsigned sum and
  // difference.
  f.cfg.vgrf_init[a.nr] = words({0x40000000, 0xffffffff, 3, 0x7fffffff, 5, 6, 7, 8});
  f.cfg.vgrf_init[b.nr] = words({8, 0xffffffff, 0xfffffffe, 2, 1, 1, 1, 1});
  pav_vec4_dst acc = pav_vec4_dst_from_hw_reg(pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0), PAV_TYPE_D));
  acc.writemask = 15;
  // The mul leaves its product in the accumulator for the mach that follows, which delivers the
  // high 32 bits. An instruction that wrote the accumulator between them would break the pair.
  pav_vec4_visitor_emit(f.v, pav_vec4_make_mul(f.v, acc, vsrc(a), vsrc(b)))->writes_accumulator = 1;
  pav_vec4_visitor_emit(f.v, pav_vec4_make_mach(f.v, hi, vsrc(a), vsrc(b)));
  pav_vec4_src ua = vsrc(a), ub = vsrc(b);
  // Carry and borrow are defined on unsigned values, so the same registers are read again as UD.
  ua.type = ub.type = PAV_TYPE_UD;
  pav_vec4_visitor_emit(f.v, pav_vec4_make_addc(f.v, sum, ua, ub));
  // The carry is left in the accumulator and must be copied out before the subb replaces it with
  // the borrow.
  f.op(PAV_OPCODE_MOV, carry, pav_vec4_src_from_hw_reg(pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0), PAV_TYPE_UD)));
  pav_vec4_visitor_emit(f.v, pav_vec4_make_subb(f.v, diff, ua, ub));
  f.op(PAV_OPCODE_MOV, borrow, pav_vec4_src_from_hw_reg(pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0), PAV_TYPE_UD)));
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  const vec4_interp_state &s = r.state();
  EXPECT_EQ(elem_u(s, hi.nr, 0), 2u);                   // 2^30 x 8 = 2^33
  EXPECT_EQ(elem_u(s, hi.nr, 1), 0u);                   // -1 x -1 = 1
  EXPECT_EQ(elem_u(s, hi.nr, 2), 0xffffffffu);          // 3 x -2 = -6
  // 0x7fffffff x 2 = 0xfffffffe still fits in the low 32 bits, so the high part is 0.
  EXPECT_EQ(elem_u(s, hi.nr, 3), 0u);
  // 0xffffffff + 0xffffffff = 0x1fffffffe: the low part stays in sum and the 1 becomes the carry.
  EXPECT_EQ(elem_u(s, sum.nr, 1), 0xfffffffeu);
  EXPECT_EQ(elem_u(s, carry.nr, 1), 1u);
  // 5 + 1 stays within 32 bits, so there is no carry.
  EXPECT_EQ(elem_u(s, carry.nr, 4), 0u);
  EXPECT_EQ(elem_u(s, diff.nr, 2), 5u);                 // 3 - 0xfffffffe wraps
  EXPECT_EQ(elem_u(s, borrow.nr, 2), 1u);
  // 0x40000000 is larger than 8, so nothing is borrowed.
  EXPECT_EQ(elem_u(s, borrow.nr, 0), 0u);
}

TEST(Vec4Interp, MathAndDotProducts) {
  interp_fixture f;
  const pav_vec4_dst in = f.vgrf(), m = f.vgrf(), p = f.vgrf(), dp = f.vgrf();
  const pav_vec4_dst q = f.vgrf(1, PAV_TYPE_D), rem = f.vgrf(1, PAV_TYPE_D);
  f.cfg.vgrf_init[in.nr] = floats({4, 0.25f, 9, 2, 1, 2, 3, 4});
  f.op(PAV_OPCODE_RSQ, m, vsrc(in));
  f.op(PAV_OPCODE_POW, p, vsrc(in), imm_src(pav_imm_f(0.5f)));
  // The dot product of each half goes to all its channels. That is why half 0 can be checked in x
  // (101.0625) and half 1 in w (30).
  f.op(PAV_OPCODE_DP4, dp, vsrc(in), vsrc(in));
  // Integer division truncates toward zero and the remainder takes the sign of the dividend: -7 =
  // 2 x -3 - 1.
  f.op(PAV_OPCODE_INT_QUOT, q, imm_src(pav_imm_d(-7)), imm_src(pav_imm_d(2)));
  f.op(PAV_OPCODE_INT_REM, rem, imm_src(pav_imm_d(-7)), imm_src(pav_imm_d(2)));
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  const vec4_interp_state &s = r.state();
  EXPECT_EQ(elem_f(s, m.nr, 0), 0.5f);
  EXPECT_EQ(elem_f(s, m.nr, 1), 2.0f);
  EXPECT_EQ(elem_f(s, p.nr, 2), 3.0f);
  EXPECT_EQ(elem_f(s, dp.nr, 0), 16 + 0.0625f + 81 + 4);
  EXPECT_EQ(elem_f(s, dp.nr, 7), 1 + 4 + 9 + 16.0f);
  EXPECT_EQ(int32_t(elem_u(s, q.nr, 0)), -3);
  EXPECT_EQ(int32_t(elem_u(s, rem.nr, 5)), -1);

  // A division by zero ends the run with a message instead of yielding some value.
  interp_fixture z;
  z.op(PAV_OPCODE_INT_QUOT, z.vgrf(1, PAV_TYPE_D), imm_src(pav_imm_d(1)), imm_src(pav_imm_d(0)));
  vec4_interp_result zr = z.run();
  EXPECT_FALSE(zr.ok);
  EXPECT_NE(zr.message.find("divides by zero"), std::string::npos) << zr.message;
}

// ---- Flow ----------------------------------------------------------------------------------

TEST(Vec4Interp, StructuredFlowPerHalf) {
  interp_fixture f;
  const pav_vec4_dst in = f.vgrf(), out = f.vgrf(), count = f.vgrf(1, PAV_TYPE_D);
  // Only x of half 0 is negative, so the two halves take different branches of the if below.
  f.cfg.vgrf_init[in.nr] = floats({-1, 1, 1, 1, 1, 1, 1, 1});
  const pav_vec4_dst null_f = pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), PAV_TYPE_F));
  f.op(PAV_OPCODE_CMP, null_f, vsrc(in), imm_src(pav_imm_f(0)))->cond_mod = PAV_CONDITIONAL_L;
  // if (any of the half's components is negative) out = 10 else out = 20.
  pav_vec4_visitor_emit(f.v, pav_vec4_make_if(f.v, 6));
  f.op(PAV_OPCODE_MOV, out, imm_src(pav_imm_f(10)));
  // Both branches are executed, each for the half that chose it; the final values show that
  // neither half wrote in the other's branch.
  f.op(PAV_OPCODE_ELSE, bad_vdst());
  f.op(PAV_OPCODE_MOV, out, imm_src(pav_imm_f(20)));
  f.op(PAV_OPCODE_ENDIF, bad_vdst());
  // A loop counting to 3 in half 0 and to 5 in half 1.
  f.op(PAV_OPCODE_MOV, count, imm_src(pav_imm_d(0)));
  const pav_vec4_dst limit = f.vgrf(1, PAV_TYPE_D);
  // The limits differ between the halves, so half 0 leaves the loop two passes before half 1.
  f.cfg.vgrf_init[limit.nr] = words({3, 3, 3, 3, 5, 5, 5, 5});
  f.op(PAV_OPCODE_DO, bad_vdst());
  f.op(PAV_OPCODE_ADD, count, vsrc(count), imm_src(pav_imm_d(1)));
  pav_vec4_insn *test = f.op(PAV_OPCODE_CMP, pav_vec4_dst_from_hw_reg(pav_retype(pav_null_reg(), PAV_TYPE_D)),
                             vsrc(count), vsrc(limit));
  test->cond_mod = PAV_CONDITIONAL_GE;
  // Predicate 1 makes each channel leave on its own flag bit. After the third pass half 0 is out,
  // and its count must stay at 3 while half 1 goes on to 5.
  f.op(PAV_OPCODE_BREAK, bad_vdst())->predicate = 1;
  f.op(PAV_OPCODE_WHILE, bad_vdst());
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  for (unsigned ch = 0; ch < 8; ch++) {
    EXPECT_EQ(elem_f(r.state(), out.nr, ch), ch < 4 ? 10.0f : 20.0f) << ch;
    EXPECT_EQ(elem_u(r.state(), count.nr, ch), ch < 4 ? 3u : 5u) << ch;
  }

  // A half the thread does not run stays untouched, and an if taken by no channel is skipped.
  interp_fixture g;
  // Only half 0 runs in this program.
  g.cfg.exec_mask = 0x0f;
  const pav_vec4_dst o = g.vgrf();
  g.op(PAV_OPCODE_MOV, o, imm_src(pav_imm_f(1)));
  pav_vec4_insn *iff = pav_vec4_visitor_emit(g.v, pav_vec4_make_if(g.v, 1));
  // The flag is all ones and the predicate is inverted, so no channel enters the if and the move
  // of 2 has no effect.
  iff->predicate_inverse = 1;
  g.cfg.flags[0] = 0xff;
  g.op(PAV_OPCODE_MOV, o, imm_src(pav_imm_f(2)));
  g.op(PAV_OPCODE_ENDIF, bad_vdst());
  vec4_interp_result gr = g.run();
  ASSERT_TRUE(gr.ok) << gr.message;
  EXPECT_EQ(elem_f(gr.state(), o.nr, 0), 1.0f);
  // The written marks are kept per byte; byte 16 is where half 1 begins.
  EXPECT_EQ(gr.state().vgrf_written[o.nr][16], 0);
}

// ---- Register files ------------------------------------------------------------------------

TEST(Vec4Interp, FilesBeforeAndAfterAllocation) {
  interp_fixture f;
  const pav_vec4_dst out = f.vgrf();
  // A uniform is one vec4 of 16 bytes shared by both halves, so u1 is {10, 20, 30, 40}. An
  // attribute has a vec4 for each half, 32 bytes in all, so attr1 starts at the ninth float.
  f.cfg.uniforms = floats({1, 2, 3, 4, 10, 20, 30, 40});
  f.cfg.attrs = floats({0, 0, 0, 0, 0, 0, 0, 0, 100, 200, 300, 400, 500, 600, 700, 800});
  // out = u1.wzyx + attr1.xyzw, then through m3 back into out.
  f.op(PAV_OPCODE_ADD, out, typed_src(PAV_UNIFORM, 1, PAV_TYPE_F, pav_swizzle4(3, 2, 1, 0)),
       typed_src(PAV_ATTR, 1, PAV_TYPE_F));
  const pav_vec4_dst m3 = pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 3, PAV_TYPE_F, 15);
  f.op(PAV_OPCODE_MOV, m3, vsrc(out));
  // Doubling the value read back from m3 tells the final contents of out apart from those of the
  // add.
  f.op(PAV_OPCODE_MUL, out, typed_src(PAV_MESSAGE_REGISTER_FILE, 3, PAV_TYPE_F), imm_src(pav_imm_f(2)));
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  const float expected[8] = {140, 230, 320, 410, 540, 630, 720, 810};
  for (unsigned e = 0; e < 8; e++)
    EXPECT_EQ(elem_f(r.state(), out.nr, e), 2 * expected[e]) << e;

  // After allocation: numbers are hardware registers, the payload is preloaded, a <0;4,1>
  // region gives both halves the same vec4 and message registers are g112 on.
  interp_fixture a;
  // g1 holds 1 to 4 followed by nines. The nines would show up in the result if half 1 read its
  // own part of g1 instead of the repeated vec4.
  a.cfg.grf_init = floats({0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 9, 9, 9, 9});
  pav_vec4_src g1 = pav_vec4_src_from_hw_reg(pav_reg(PAV_GENERAL_REGISTER_FILE, 1, 0, PAV_TYPE_F, PAV_VSTRIDE_0,
                                                     PAV_WIDTH_4, PAV_HSTRIDE_1, PAV_SWIZZLE_XYZW, 15));
  // In an allocated program the number 5 in the VGRF file is hardware register g5.
  const pav_vec4_dst g5 = pav_vec4_dst_from_reg_type(PAV_VGRF, 5, PAV_TYPE_F, 15);
  a.op(PAV_OPCODE_ADD, g5, g1, imm_src(pav_imm_f(1)));
  a.op(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 1, PAV_TYPE_F, 15), vsrc(g5));
  // Passing true selects the allocated reading of the register numbers.
  vec4_interp_result ar = a.run(true);
  ASSERT_TRUE(ar.ok) << ar.message;
  for (unsigned e = 0; e < 8; e++) {
    float g5v, m1v;
    memcpy(&g5v, ar.state().grf.data() + 5 * 32 + 4 * e, 4);
    // Message register 1 is read from general register 112 + 1 = 113.
    memcpy(&m1v, ar.state().grf.data() + 113 * 32 + 4 * e, 4);
    EXPECT_EQ(g5v, float(e % 4 + 2)) << e;
    EXPECT_EQ(m1v, g5v) << e;
  }
}

// An instruction of execution size 4 addresses its region from the named register's first
// element whatever its group: the second half (group 4) writes and reads the register it names,
// not the one after. The 7.0 double-immediate set-up and the 64-bit data shuffle rely on it.
TEST(Vec4Interp, ExecutionSizeFourAddressesFromTheFirstElement) {
  // Reads a 64-bit element and reinterprets its bits as a double.
  auto df = [](const vec4_interp_state &s, uint32_t nr, unsigned e) {
    const uint64_t bits = vec4_interp_vgrf_element(s, nr, 8, e);
    double d;
    memcpy(&d, &bits, 8);
    return d;
  };
  {
    interp_fixture f("gen70");
    const pav_vec4_dst out = f.vgrf(2, PAV_TYPE_DF);
    f.op(PAV_OPCODE_MOV, out, pav_vec4_visitor_setup_imm_df(f.v, 2.5));
    vec4_interp_result r = f.run();
    ASSERT_TRUE(r.ok) << r.message;
    // All eight elements are checked, so both registers and both halves of the immediate are
    // covered.
    for (unsigned e = 0; e < 8; e++)
      EXPECT_EQ(df(r.state(), out.nr, e), 2.5) << "the immediate, element " << e;
  }
  // The shuffle into the 32-bit layout (x and y of both halves in the first register, z and w
  // in the second) and back restores the value in both halves.
  interp_fixture f("gen70");
  const pav_vec4_dst in = f.vgrf(2, PAV_TYPE_DF), packed = f.vgrf(2, PAV_TYPE_DF),
                     back = f.vgrf(2, PAV_TYPE_DF);
  // Eight doubles fill two registers: 1 to 4 belong to half 0 and 5 to 8 to half 1.
  std::vector<uint8_t> init(64);
  for (unsigned e = 0; e < 8; e++) {
    const double d = 1.0 + e;
    memcpy(init.data() + 8 * e, &d, 8);
  }
  f.cfg.vgrf_init[in.nr] = init;
  // The first boolean gives the direction: true goes to the 32-bit layout, and false brings the
  // data back.
  pav_vec4_shuffle_64bit_data(f.v, packed, vsrc(in), true, false);
  pav_vec4_shuffle_64bit_data(f.v, back, vsrc(packed), false, false);
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  // The first register holds x and y of each half (1, 2 and 5, 6), the second z and w (3, 4 and 7,
  // 8).
  const double layout[8] = {1, 2, 5, 6, 3, 4, 7, 8};
  for (unsigned e = 0; e < 8; e++) {
    EXPECT_EQ(df(r.state(), packed.nr, e), layout[e]) << "the 32-bit layout, element " << e;
    EXPECT_EQ(df(r.state(), back.nr, e), 1.0 + e) << "restored, element " << e;
  }
}

TEST(Vec4Interp, StopsRatherThanGuesses) {
  // Each row builds a program that must stop and gives a piece of the message that names the
  // reason. The builders capture nothing, which is what lets them be stored as plain function
  // pointers.
  const struct {
    const char *what;
    void (*build)(interp_fixture &f);
    const char *message;
  } cases[] = {
    {"unwritten read", [](interp_fixture &f) { f.op(PAV_OPCODE_MOV, f.vgrf(), vsrc(f.vgrf())); },
     "which nothing wrote"},
    {"unmodelled opcode", [](interp_fixture &f) { f.op(PAV_OPCODE_SHUFFLE, f.vgrf(), imm_src(pav_imm_f(0))); },
     "shuffle"},
    {"unbalanced flow", [](interp_fixture &f) { pav_vec4_visitor_emit(f.v, pav_vec4_make_if(f.v, 0)); },
     "unbalanced"},
    {"endless loop", [](interp_fixture &f) {
       // The loop has no break, so only the step limit can end it; a small one keeps the test
       // short.
       f.cfg.max_steps = 50;
       f.op(PAV_OPCODE_DO, bad_vdst());
       f.op(PAV_OPCODE_WHILE, bad_vdst());
     }, "step limit"},
    {"uniform beyond the data", [](interp_fixture &f) {
       // cfg.uniforms is left empty, so uniform 4 lies beyond the data.
       f.op(PAV_OPCODE_MOV, f.vgrf(), typed_src(PAV_UNIFORM, 4, PAV_TYPE_F));
     }, "push-constant"},
    {"relative address", [](interp_fixture &f) {
       // The address operand is static because s.rel_addr keeps a pointer to it, and the program
       // runs only after this lambda has returned.
       static pav_vec4_src addr = typed_src(PAV_IMMEDIATE_VALUE, 0, PAV_TYPE_D);
       pav_vec4_src s = vsrc(f.vgrf());
       s.rel_addr = &addr;
       f.op(PAV_OPCODE_MOV, f.vgrf(), s);
     }, "relative"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    interp_fixture f;
    c.build(f);
    vec4_interp_result r = f.run();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
  }
}

// ---- Models --------------------------------------------------------------------------------

TEST(Vec4Interp, UrbWritesAndReads) {
  interp_fixture f;
  // Handles 7 and 9 in the payload's first dwords; per-slot offsets 1 and 2.
  f.cfg.grf_init = words({7, 9, 0, 1, 2, 0, 0, 0});
  // The two data registers hold different constants, so the checks can tell which register reached
  // which slot.
  for (unsigned k = 1; k <= 2; k++)
    f.op(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, k, PAV_TYPE_F, 15),
         imm_src(pav_imm_f(float(k))));
  pav_vec4_insn *w = f.op(PAV_OPCODE_VS_URB_WRITE, bad_vdst());
  w->base_mrf = 0;
  // Three registers: the header and the two data registers. No instruction writes m0; the handles
  // and offsets come from the payload set up above.
  w->mlen = 3;
  w->offset = 4;
  w->urb_write_flags = PAV_URB_WRITE_PER_SLOT_OFFSET | PAV_URB_WRITE_EOT;
  f.op(PAV_OPCODE_MOV, f.vgrf(), imm_src(pav_imm_f(0))); // after the thread's end: never runs
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.state().ended);
  EXPECT_FALSE(r.state().vgrf_written[0][0]);
  const auto &urb = r.state().urb;
  ASSERT_EQ(urb.size(), 2u);
  // The offsets count pairs of slots.
  ASSERT_EQ(urb.at(7).size(), 12u * 16);
  ASSERT_EQ(urb.at(9).size(), 14u * 16);
  float v;
  // The extra 8 bytes pick z of slot 10.
  memcpy(&v, urb.at(7).data() + 10 * 16 + 8, 4);
  EXPECT_EQ(v, 1.0f); // slot 2 x (4 + 1) of vertex 0: the first data register
  memcpy(&v, urb.at(9).data() + 13 * 16, 4);
  EXPECT_EQ(v, 2.0f); // slot 2 x (4 + 2) + 1 of vertex 1: the second

  // tcs_urb_write with channel masks, then urb_read of what it wrote.
  interp_fixture t;
  const pav_vec4_dst msg = t.vgrf(2, PAV_TYPE_UD), back = t.vgrf(1, PAV_TYPE_UD);
  // Both halves name entry 3, with per-slot offsets 0 and 1. Dword 5 is 0xc300: mask 0x3 enables x
  // and y for half 0, and 0xc enables z and w for half 1.
  t.cfg.vgrf_init[msg.nr] = words({3, 3, 0, 1, 0, (0x3u << 8) | (0xcu << 12), 0, 0, 10, 11, 12, 13, 20, 21, 22, 23});
  pav_vec4_insn *tw = t.op(PAV_OPCODE_TCS_URB_WRITE, bad_vdst(), vsrc(msg));
  tw->mlen = 2;
  // Here the offsets count single slots: with the per-slot offsets the halves write slots 2 and 3.
  tw->offset = 2;
  const pav_vec4_dst hdr = t.vgrf(1, PAV_TYPE_UD);
  // The read needs a header of its own with the same handles and offsets, so that each half reads
  // back the slot it wrote. The channels masked out of the write come back as 0.
  t.cfg.vgrf_init[hdr.nr] = words({3, 3, 0, 1, 0, 0, 0, 0});
  pav_vec4_insn *rd = t.op(PAV_OPCODE_URB_READ, back, vsrc(hdr));
  rd->offset = 2;
  rd->mlen = 1;
  vec4_interp_result tr = t.run();
  ASSERT_TRUE(tr.ok) << tr.message;
  // Half 0 wrote x, y of slot 2, half 1 z, w of slot 3 into the same entry.
  const uint32_t expected[8] = {10, 11, 0, 0, 0, 0, 22, 23};
  for (unsigned e = 0; e < 8; e++)
    EXPECT_EQ(elem_u(tr.state(), back.nr, e), expected[e]) << e;

  // Allocation through gs_urb_write_allocate and ff_sync hands out new handles.
  interp_fixture g("gen60");
  const pav_vec4_dst h1 = g.vgrf(1, PAV_TYPE_UD), h2 = g.vgrf(1, PAV_TYPE_UD);
  g.op(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 0, PAV_TYPE_UD, 15), imm_src(pav_imm_ud(5)));
  g.op(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 1, PAV_TYPE_UD, 15), imm_src(pav_imm_ud(77)));
  // The message is two registers long: m0 names entry 5 and m1 carries the data, 77. The entry is
  // written and h1 receives the handle of a new one.
  pav_vec4_insn *alloc = g.op(PAV_OPCODE_GS_URB_WRITE_ALLOCATE, h1, vsrc(h1));
  alloc->mlen = 2;
  g.op(PAV_OPCODE_FF_SYNC, h2)->mlen = 1;
  vec4_interp_result gr = g.run();
  ASSERT_TRUE(gr.ok) << gr.message;
  // New handles count up from 0x100 in the order the program asks for them, and both opcodes draw
  // from the same counter.
  EXPECT_EQ(elem_u(gr.state(), h1.nr, 0), 0x100u);
  EXPECT_EQ(elem_u(gr.state(), h2.nr, 0), 0x101u);
  EXPECT_EQ(gr.state().urb.at(5)[0], 77);
}

TEST(Vec4Interp, StreamOutput) {
  interp_fixture f("gen60");
  const pav_vec4_dst header = f.vgrf(1, PAV_TYPE_UD), data = f.vgrf(1, PAV_TYPE_UD), indices = f.vgrf(1, PAV_TYPE_UD);
  f.cfg.vgrf_init[header.nr] = words({0, 0, 0, 0, 0, 0, 0, 0});
  f.cfg.vgrf_init[data.nr] = words({1, 2, 3, 4, 5, 6, 7, 8});
  f.cfg.vgrf_init[indices.nr] = words({10, 11, 12, 0, 0, 0, 0, 0});
  // The index is stored in the header that the following write uses, so the two must stay in this
  // order. Vertex 2 selects the third index, 12.
  pav_vec4_insn *set = f.op(PAV_OPCODE_GS_SVB_SET_DST_INDEX, header, vsrc(indices));
  set->sol_vertex = 2;
  pav_vec4_insn *w = f.op(PAV_OPCODE_GS_SVB_WRITE, header, vsrc(data));
  w->sol_binding = 3;
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  // The write lands in binding 3 at index 12 and takes the four dwords of half 0 only.
  EXPECT_EQ(r.state().stream_out.at(3).at(12), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(Vec4Interp, ScratchPullConstantsAndSurfaces) {
  for (const char *device : {"gen50", "gen70"}) {
    SCOPED_TRACE(device);
    interp_fixture f(device);
    // Offsets are in units of 16 bytes from generation 6 and in bytes before it, so 4 and 64 both
    // name byte 64.
    const bool owords = f.devinfo.ver >= 6;
    f.cfg.scratch_bytes = 1024;
    const pav_vec4_dst data = f.vgrf(), back = f.vgrf();
    f.cfg.vgrf_init[data.nr] = floats({1, 2, 3, 4, 5, 6, 7, 8});
    // A predicated write: half 1's w is left out.
    f.cfg.flags[0] = 0x7f;
    pav_vec4_insn *w = f.op(PAV_OPCODE_GFX4_SCRATCH_WRITE, bad_vdst(), vsrc(data), imm_src(pav_imm_ud(owords ? 4 : 64)));
    w->predicate = 1;
    f.op(PAV_OPCODE_GFX4_SCRATCH_READ, back, imm_src(pav_imm_ud(owords ? 4 : 64)));
    vec4_interp_result r = f.run();
    ASSERT_TRUE(r.ok) << r.message;
    // The skipped channel reads back as 0, the initial content of scratch.
    for (unsigned e = 0; e < 8; e++)
      EXPECT_EQ(elem_f(r.state(), back.nr, e), e == 7 ? 0.0f : float(e + 1)) << e;
    float v;
    memcpy(&v, r.state().scratch.data() + 64 + 16 + 4, 4); // half 1 one unit on
    EXPECT_EQ(v, 6.0f);
  }

  // Pull constants: bytes on generation 6 and before (OWord-aligned from 6), a byte offset per
  // half of a raw buffer through the gfx7 load the visitor builds.
  for (const char *device : {"gen50", "gen70"}) {
    SCOPED_TRACE(device);
    interp_fixture f(device);
    std::vector<uint8_t> buffer = floats({0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
    // Surface 6 holds three vec4s. The byte offset 32 passed below selects the last one, 20 to 23,
    // and being an immediate it gives both halves the same data.
    f.cfg.pull_constants[6] = buffer;
    const pav_vec4_dst dst = f.vgrf();
    pav_vec4_visitor_emit_pull_load(f.v, dst, imm_src(pav_imm_ud(6)),
                                    imm_src(pav_imm_d(32)));
    vec4_interp_result r = f.run();
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned e = 0; e < 8; e++)
      EXPECT_EQ(elem_f(r.state(), dst.nr, e), 20.0f + float(e % 4)) << e;
  }

  // Untyped surface: write, read back, and an atomic add returning the old value, in the SIMD4x2
  // layout of generation 7.5 (generation 7 takes writes and atomics in SIMD8 layout).
  interp_fixture s("gen75");
  s.cfg.surfaces[1] = std::vector<uint8_t>(64, 0);
  const pav_vec4_dst payload = s.vgrf(2, PAV_TYPE_UD), got = s.vgrf(1, PAV_TYPE_UD), old = s.vgrf(1, PAV_TYPE_UD);
  // The first register holds each half's byte address, 0 in dword 0 and 16 in dword 4; the second
  // holds the data.
  s.cfg.vgrf_init[payload.nr] = words({0, 0, 0, 0, 16, 0, 0, 0, 5, 6, 7, 8, 50, 60, 70, 80});
  // The last source is the number of components: three are written, so w of each vec4 keeps its 0,
  // which the four-component read then shows.
  pav_vec4_insn *sw = s.op(PAV_OPCODE_UNTYPED_SURFACE_WRITE, bad_vdst(), vsrc(payload), imm_src(pav_imm_ud(1)), imm_src(pav_imm_ud(3)));
  sw->mlen = 2;
  // The read sends the address register alone, hence a length of 1.
  pav_vec4_insn *sr = s.op(PAV_OPCODE_UNTYPED_SURFACE_READ, got, vsrc(payload), imm_src(pav_imm_ud(1)), imm_src(pav_imm_ud(4)));
  sr->mlen = 1;
  // The atomic uses the x data of the same payload as its operand, so 5 + 5 = 10 and 50 + 50 =
  // 100. It comes after the read, so got still has the values from before the addition.
  pav_vec4_insn *at = s.op(PAV_OPCODE_UNTYPED_ATOMIC, old, vsrc(payload), imm_src(pav_imm_ud(1)), imm_src(pav_imm_ud(PAV_HW_ATOMIC_ADD)));
  at->mlen = 2;
  vec4_interp_result sr_r = s.run();
  ASSERT_TRUE(sr_r.ok) << sr_r.message;
  const uint32_t expected[8] = {5, 6, 7, 0, 50, 60, 70, 0};
  for (unsigned e = 0; e < 8; e++)
    EXPECT_EQ(elem_u(sr_r.state(), got.nr, e), expected[e]) << e;
  EXPECT_EQ(elem_u(sr_r.state(), old.nr, 0), 5u);
  EXPECT_EQ(elem_u(sr_r.state(), old.nr, 4), 50u);
  uint32_t mem0, mem16;
  memcpy(&mem0, sr_r.state().surfaces.at(1).data(), 4);
  memcpy(&mem16, sr_r.state().surfaces.at(1).data() + 16, 4);
  EXPECT_EQ(mem0, 10u);
  EXPECT_EQ(mem16, 100u);
}

TEST(Vec4Interp, FakeTextureUnitDecodesByMessageType) {
  // The same message is sent with each opcode, and the rows say where its fourth parameter, 4,
  // must arrive: in lod for TXL and TXB, and in the fourth coordinate for TEX and TG4.
  const struct {
    unsigned opcode;
    bool shadow;
    float lod;         // what the request's lod field should hold
    float coord3;      // and its fourth coordinate
  } cases[] = {
    {PAV_OPCODE_TEX, false, 0, 4},
    {PAV_OPCODE_TXL, false, 4, 0},
    {PAV_OPCODE_TXB, false, 4, 0},
    {PAV_OPCODE_TEX, true, 0, 4},
    {PAV_OPCODE_TG4, false, 0, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << c.opcode << " shadow " << c.shadow);
    interp_fixture f;
    f.op(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 2, PAV_TYPE_F, 15),
         imm_src(pav_imm_vf(0x40302000))); // 0, 0.5, 1, 2 ... as u, v, r and the fourth parameter
    // Mask 8 replaces only w, so the fourth parameter becomes 4 and cannot be confused with the
    // coordinates.
    f.op(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 2, PAV_TYPE_F, 8), imm_src(pav_imm_f(4)));
    f.op(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 3, PAV_TYPE_F, 15), imm_src(pav_imm_f(0.75f)));
    const pav_vec4_dst dst = f.vgrf();
    pav_vec4_insn *t = f.op(c.opcode, dst, bad_vsrc(), imm_src(pav_imm_ud(2)), imm_src(pav_imm_ud(1)));
    // The message starts with one header register, m1, so the parameters begin in m2.
    t->base_mrf = 1;
    t->header_size = 1;
    // The length counts the header. Only the shadow case sends m3 as well, whose 0.75 must then
    // appear as the reference value.
    t->mlen = c.shadow ? 3 : 2;
    t->shadow_compare = c.shadow;
    vec4_interp_result r = f.run();
    ASSERT_TRUE(r.ok) << r.message;
    // Each half makes its own request; the second one is examined, against elements 4 to 7 of the
    // destination.
    ASSERT_EQ(r.state().tex_requests.size(), 2u);
    const vec4_tex_request &q = r.state().tex_requests[1];
    EXPECT_EQ(q.half, 1u);
    EXPECT_EQ(q.surface, 2u);
    EXPECT_EQ(q.sampler, 1u);
    EXPECT_EQ(q.coord[0], 0.0f);
    EXPECT_EQ(q.coord[1], 0.5f);
    EXPECT_EQ(q.coord[2], 1.0f);
    EXPECT_EQ(q.coord[3], c.coord3);
    EXPECT_EQ(q.lod, c.lod);
    EXPECT_EQ(q.shadow_ref, c.shadow ? 0.75f : 0.0f);
    for (unsigned comp = 0; comp < 4; comp++)
      EXPECT_EQ(elem_f(r.state(), dst.nr, 4 + comp), vec4_fake_texel(q, comp)) << comp;
  }

  // txf takes integer coordinates and lod; txs answers the size at the lod.
  interp_fixture f;
  // There is no header this time, so m1 itself holds the parameters: 2 in every component, for the
  // coordinates and the lod alike.
  f.op(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 1, PAV_TYPE_D, 15), imm_src(pav_imm_d(2)));
  const pav_vec4_dst texel = f.vgrf(1, PAV_TYPE_UD), size = f.vgrf(1, PAV_TYPE_UD);
  pav_vec4_insn *txf = f.op(PAV_OPCODE_TXF, texel, bad_vsrc(), imm_src(pav_imm_ud(0)), imm_src(pav_imm_ud(0)));
  txf->base_mrf = 1;
  txf->mlen = 1;
  pav_vec4_insn *txs = f.op(PAV_OPCODE_TXS, size, bad_vsrc(), imm_src(pav_imm_ud(0)), imm_src(pav_imm_ud(0)));
  txs->base_mrf = 1;
  txs->mlen = 1;
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.state().tex_requests[0].coord[0], 2.0f);
  EXPECT_EQ(r.state().tex_requests[0].lod, 2.0f);
  // The destination is an integer register, so the fake texel is converted before it is compared.
  EXPECT_EQ(elem_u(r.state(), texel.nr, 1), uint32_t(vec4_fake_texel(r.state().tex_requests[0], 1)));
  EXPECT_EQ(elem_u(r.state(), size.nr, 0), 4u); // 16 >> 2
  EXPECT_EQ(elem_u(r.state(), size.nr, 1), 2u); // 8 >> 2
  EXPECT_EQ(elem_u(r.state(), size.nr, 3), 5u); // levels
}

TEST(Vec4Interp, TimestampAndBroadcast) {
  interp_fixture f;
  f.cfg.timestamp = 0x1122334455667788ull;
  // Only half 1 runs, which is why the timestamp is looked up in elements 4 to 6.
  f.cfg.exec_mask = 0xf0;
  const pav_vec4_src ts = pav_vec4_read_timestamp(f.v);
  const pav_vec4_dst value = f.vgrf(1, PAV_TYPE_D);
  f.cfg.vgrf_init[value.nr] = words({1, 2, 3, 4, 50, 60, 70, 80});
  const pav_vec4_src first = pav_vec4_visitor_broadcast_live_channel(f.v, vsrc(value, pav_swizzle4(1, 1, 1, 1)));
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  // The 64-bit timestamp is delivered with its low dword in x and its high dword in y.
  EXPECT_EQ(elem_u(r.state(), ts.nr, 4), 0x55667788u);
  EXPECT_EQ(elem_u(r.state(), ts.nr, 5), 0x11223344u);
  EXPECT_EQ(elem_u(r.state(), ts.nr, 6), 0u);
  // The first live channel is 4; its component reads .y of half 1.
  EXPECT_EQ(elem_u(r.state(), first.nr, 0), 60u);
  EXPECT_EQ(elem_u(r.state(), first.nr, 4), 60u);
}

TEST(Vec4Interp, TessellationControlInstancesInLockstep) {
  // Each instance writes its number plus 100 into URB slot (its number) of entry 1, waits at the
  // barrier, then reads the other instance's slot: only after the barrier is it written.
  interp_fixture f;
  f.cfg.tcs_instances = 2;
  // The instance number arrives in attribute 0, the register that the program reads below.
  f.cfg.tcs_instance_attr = 0;
  f.cfg.exec_mask = 0x0f; // one patch a thread
  const pav_vec4_dst msg = f.vgrf(2, PAV_TYPE_UD), hdr = f.vgrf(1, PAV_TYPE_UD), other = f.vgrf(1, PAV_TYPE_UD);
  // Builds a header for entry 1: the register is cleared first, then x takes the handle and w
  // (dword 3) the slot offset. These moves ignore the channel enables, so both halves of the
  // register are defined.
  auto header = [&](const pav_vec4_dst &h, const pav_vec4_src &slot) {
    f.op(PAV_OPCODE_MOV, h, imm_src(pav_imm_ud(0)))->no_mask = 1;
    f.op(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_VGRF, h.nr, PAV_TYPE_UD, 1), imm_src(pav_imm_ud(1)))->no_mask = 1;
    f.op(PAV_OPCODE_MOV, pav_vec4_dst_from_reg_type(PAV_VGRF, h.nr, PAV_TYPE_D, 8), slot)->no_mask = 1;
    pav_vec4_dst mask = pav_vec4_dst_from_reg_type(PAV_VGRF, h.nr, PAV_TYPE_UD, 2);
    // Byte 16 plus component y is byte 20, dword 5. This move obeys the execution mask, so half 1,
    // whose y would fall 16 bytes further on in the next register, writes nothing.
    mask.offset = 16; // dword 5: the channel masks
    f.op(PAV_OPCODE_MOV, mask, imm_src(pav_imm_ud(0xff00)));
  };
  header(msg, typed_src(PAV_ATTR, 0, PAV_TYPE_D));
  pav_vec4_dst data = pav_vec4_dst_from_reg_type(PAV_VGRF, msg.nr, PAV_TYPE_UD, 15);
  // Byte 32 is the second register of msg, where the data of the message goes.
  data.offset = 32;
  f.op(PAV_OPCODE_ADD, data, typed_src(PAV_ATTR, 0, PAV_TYPE_UD), imm_src(pav_imm_ud(100)));
  f.op(PAV_OPCODE_TCS_URB_WRITE, bad_vdst(), vsrc(msg))->mlen = 2;
  f.op(PAV_OPCODE_BARRIER, bad_vdst(), vsrc(hdr))->mlen = 1;
  pav_vec4_src other_slot = typed_src(PAV_ATTR, 0, PAV_TYPE_D);
  other_slot.negate = 1;
  const pav_vec4_dst slot = f.vgrf(1, PAV_TYPE_D);
  // 1 - n turns each instance's number into the other's: 0 becomes 1 and 1 becomes 0.
  f.op(PAV_OPCODE_ADD, slot, other_slot, imm_src(pav_imm_d(1)));
  header(hdr, vsrc(slot));
  f.op(PAV_OPCODE_URB_READ, other, vsrc(hdr))->mlen = 1;
  vec4_interp_result r = f.run();
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.instances.size(), 2u);
  for (unsigned c = 0; c < 4; c++) {
    // Instance 0 sees the 1 + 100 of instance 1, and instance 1 sees the 0 + 100 of instance 0.
    EXPECT_EQ(elem_u(r.instances[0], other.nr, c), 101u) << c;
    EXPECT_EQ(elem_u(r.instances[1], other.nr, c), 100u) << c;
  }

  // A read of a URB slot that no instance wrote stops the run.
  interp_fixture g;
  g.cfg.tcs_instances = 2;
  const pav_vec4_dst h2 = g.vgrf(1, PAV_TYPE_UD), out = g.vgrf(1, PAV_TYPE_UD);
  g.op(PAV_OPCODE_MOV, h2, imm_src(pav_imm_ud(1)))->no_mask = 1;
  g.op(PAV_OPCODE_URB_READ, out, vsrc(h2))->mlen = 1;
  vec4_interp_result gr = g.run();
  EXPECT_FALSE(gr.ok);
  EXPECT_NE(gr.message.find("nothing wrote"), std::string::npos) << gr.message;
}

TEST(Vec4Interp, FloatControlModeRoundsTowardZero) {
  for (bool rtz : {false, true}) {
    // The rounding mode has to be given when the fixture is constructed, which interp_fixture's
    // constructor offers no way to do.
    vec4_fixture base("gen70", ZORN_SHADER_VERTEX, false, rtz ? uint32_t(PAV_FLOAT_CONTROLS_ROUND_RTZ_ANY) : 0u);
    // The mode is set by instructions of the program itself, so this must be emitted before the
    // add it is to affect.
    pav_vec4_visitor_emit_float_mode(base.v);
    const pav_vec4_dst d = base.vgrf();
    // 1 + 2^-24 x 1.5 lies between two floats: nearest rounds up, toward zero down to 1.
    pav_vec4_visitor_emit_op2(base.v, PAV_OPCODE_ADD, d, imm_src(pav_imm_f(1.0f)),
                              imm_src(pav_imm_f(std::ldexp(1.5f, -24))));
    vec4_interp_config cfg;
    vec4_interp_result r = vec4_interp_run(vec4_program_of(base.v), cfg);
    ASSERT_TRUE(r.ok) << r.message;
    // Floats just above 1 are 2^-23 apart, so the addend is 0.75 of a step and the nearest result
    // is the next float up.
    EXPECT_EQ(elem_f(r.state(), d.nr, 0), rtz ? 1.0f : std::nextafter(1.0f, 2.0f)) << rtz;
  }
}

// ---- The differential helper ---------------------------------------------------------------

TEST(Vec4Interp, DifferentialHelperFindsTheFirstDifferingChannel) {
  // out = in + in against out = in x 2 (the same), and against a transformation that swapped
  // the swizzle of half the components (wrong).
  auto build = [](vec4_fixture &f, int variant) {
    // The order of creation fixes the numbers: in is vgrf 0 and out is vgrf 1, as the
    // specification below expects.
    const pav_vec4_dst in = f.vgrf(), out = f.vgrf();
    if (variant == 0)
      pav_vec4_visitor_emit_op2(f.v, PAV_OPCODE_ADD, out, vsrc(in), vsrc(in));
    else if (variant == 1)
      pav_vec4_visitor_emit_op2(f.v, PAV_OPCODE_MUL, out, vsrc(in), imm_src(pav_imm_f(2)));
    else
      pav_vec4_visitor_emit_op2(f.v, PAV_OPCODE_MUL, out, vsrc(in, pav_swizzle4(0, 1, 3, 2)), imm_src(pav_imm_f(2)));
  };
  vec4_fixture a, b, c;
  build(a, 0);
  build(b, 1);
  build(c, 2);
  vec4_diff_spec spec;
  spec.input_vgrfs = {0};
  spec.output_vgrfs = {1};
  spec.random_exec_mask = true;
  // Random bytes make NaNs, whose bits a sum and a product may keep differently: use integers.
  vec4_diff_result same = vec4_interp_diff(vec4_program_of(a.v), vec4_program_of(a.v), spec);
  // A program compared with itself passes even on NaN inputs, since both runs produce the same
  // bits.
  EXPECT_TRUE(same.same) << same.message;
  vec4_fixture ai, bi;
  for (vec4_fixture *f : {&ai, &bi}) {
    // On integers, in + in and in shifted left by one agree in every bit for every input, overflow
    // included.
    const pav_vec4_dst in = f->vgrf(1, PAV_TYPE_D), out = f->vgrf(1, PAV_TYPE_D);
    if (f == &ai)
      pav_vec4_visitor_emit_op2(f->v, PAV_OPCODE_ADD, out, vsrc(in), vsrc(in));
    else
      pav_vec4_visitor_emit_op2(f->v, PAV_OPCODE_SHL, out, vsrc(in), imm_src(pav_imm_d(1)));
  }
  vec4_diff_result equal = vec4_interp_diff(vec4_program_of(ai.v), vec4_program_of(bi.v), spec);
  EXPECT_TRUE(equal.same) << equal.message;
  vec4_diff_result wrong = vec4_interp_diff(vec4_program_of(b.v), vec4_program_of(c.v), spec);
  EXPECT_FALSE(wrong.same);
  // Only z and w are exchanged, so x and y agree and z is the first component to differ. The half
  // is left unchecked, because with mask 0xf0 the difference first shows in half 1.
  EXPECT_NE(wrong.message.find("vgrf1 register 0"), std::string::npos) << wrong.message;
  EXPECT_NE(wrong.message.find("component z"), std::string::npos) << wrong.message;
  // A stopped run is reported as such.
  vec4_diff_spec missing = spec;
  // With no input initialised, the first instruction reads a vgrf that nothing wrote, and the
  // interpreter stops.
  missing.input_vgrfs = {};
  vec4_diff_result stopped = vec4_interp_diff(vec4_program_of(a.v), vec4_program_of(b.v), missing);
  EXPECT_FALSE(stopped.same);
  EXPECT_NE(stopped.message.find("stopped"), std::string::npos) << stopped.message;
}

} // namespace

// Every channel reads its sources before any channel writes: a sel that reads the y it
// rewrites takes the old y in w, as the hardware does.
TEST(Vec4Interp, SourcesAreReadBeforeTheDestinationIsWritten) {
  interp_fixture f;
  const pav_vec4_dst r = f.vgrf(), other = f.vgrf();
  f.cfg.vgrf_init[r.nr] = floats({1, 3, 5, 7, 1, 3, 5, 7});
  f.cfg.vgrf_init[other.nr] = floats({10, 10, 10, -2, 10, 10, 10, -2});
  pav_vec4_dst yzw = r;
  yzw.writemask = PAV_WRITEMASK_Y | PAV_WRITEMASK_Z | PAV_WRITEMASK_W;
  // y = max(10, r.y) = 10; w = max(-2, r.y) reads the old y, 3.
  f.op(PAV_OPCODE_SEL, yzw, vsrc(other), vsrc(r, pav_swizzle4(0, 1, 0, 1)))->cond_mod = PAV_CONDITIONAL_GE;
  // The add below exchanges x and w in place: x takes 3 and w takes the old x, 1. Writing x before
  // reading for w would leave 3 in both.
  pav_vec4_dst x = r;
  x.writemask = PAV_WRITEMASK_X | PAV_WRITEMASK_W;
  f.op(PAV_OPCODE_ADD, x, vsrc(r, pav_swizzle4(3, 1, 2, 0)), imm_src(pav_imm_f(0))); // x = w, w = x
  vec4_interp_result res = f.run();
  ASSERT_TRUE(res.ok) << res.message;
  const float expected[4] = {3, 10, 10, 1};
  for (unsigned ch = 0; ch < 8; ch++)
    EXPECT_EQ(elem_f(res.state(), r.nr, ch), expected[ch % 4]) << ch;
}
