// Single instructions on korva-sim's execution units, per generation, against values worked out
// by hand from the instruction descriptions: regions, types and conversions, predicates,
// condition modifiers and flags, saturation, the accumulator forms and extended math at the
// edges of its domain.
#include <float.h>
#include <math.h>

#include <gtest/gtest.h>

#include "eu_fixture.h"

namespace {

// Each generation is one bit, so a case can name any set of them; ALL is the three bits or'ed
// together, 1 | 2 | 4 = 7, and must grow with a new generation bit.
constexpr unsigned G7 = 1, G75 = 2, G8 = 4, ALL = 7;

// One expected dword. The element counts dwords whatever type the instruction wrote, and the value
// is raw bits, so -0 differs from +0 and two packed words are checked together, the lower-numbered
// one in the low half.
struct expect_dw {
   unsigned reg, element;
   uint32_t value;
};

// One row of the table. The body only prepares registers and emits; the table test runs the
// program and compares. Registers and channels that matter have to be listed in expect, since
// nothing else is looked at.
struct alu_case {
   const char *name;
   unsigned gens;
   std::function<void(eu_bench &)> body; // sets registers and emits the instruction(s)
   std::vector<expect_dw> expect;
   // 0xdead marks "do not compare", so a case can't ask for that very value. The comparison covers
   // the whole flag dword, f0.0 in the low 16 bits and f0.1 in the high 16.
   uint32_t flag0 = 0xdead; // f0's expected value when not 0xdead
};

// Any version other than 70 and 75 counts as generation 8, so a further generation would run the
// G8 cases unless it gets its own branch here.
unsigned gen_bit(int verx10)
{
   return verx10 == 70 ? G7 : verx10 == 75 ? G75 : G8;
}

pav_hw_reg ud(unsigned nr) { return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_UD); }
pav_hw_reg d(unsigned nr) { return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_D); }
pav_hw_reg f(unsigned nr) { return pav_vec8_grf(nr, 0); }
// Four qwords fill a 32-byte register, hence the <4;4,1> region in place of the <8;8,1> the dword
// helpers use.
pav_hw_reg uq4(unsigned nr)
{
   return pav_retype(pav_stride(pav_vec8_grf(nr, 0), PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1), PAV_TYPE_UQ);
}
// The subregister is a byte offset, not an element: 12 on a dword register means element 3. It
// replaces whatever offset the register had.
pav_hw_reg scalar(pav_hw_reg r, unsigned sub) {
   r = pav_scalar(r);
   r.subnr = sub;
   return r;
}

// Execution sizes are given as the base-2 logarithm of the channel count: 3 is eight channels, 4
// is sixteen, 0 is one. The default applies to each instruction emitted afterwards.
void exec8(eu_bench &b) { pav_eu_default_exec_size(&b.p, 3); }

// Unsigned bytes in pairs: the <16;8,2> region of a register's bytes.
pav_hw_reg ub_pairs(unsigned nr)
{
   // With this region channel n starts at byte 2n, which is the first byte of its pair; the second
   // byte is reached by the instruction itself and not by the region.
   return pav_retype(pav_stride(pav_vec8_grf(nr, 0), PAV_VSTRIDE_16, PAV_WIDTH_8, PAV_HSTRIDE_2), PAV_TYPE_UB);
}

const std::vector<alu_case> &cases()
{
   // Built once and shared by the parameterized runs. The bodies capture nothing and work on the
   // bench passed in, so no state passes from one run to the next through the table.
   static const std::vector<alu_case> all = {
      // Regions.
      {"add of two 8;8,1 D registers", ALL,
       [](eu_bench &b) {
          b.fill<int32_t>(2, {1, 2, 3, 4, 5, 6, 7, -8});
          b.fill<int32_t>(3, {10, 20, 30, 40, 50, 60, 70, 80});
          exec8(b);
          pav_eu_emit_add(&b.p, d(4), d(2), d(3));
       },
       {{4, 0, 11}, {4, 3, 44}, {4, 7, 72}}},
      {"scalar 0;1,0 source at a subregister", ALL,
       [](eu_bench &b) {
          b.fill<uint32_t>(2, {0, 0, 0, 77});
          exec8(b);
          // Byte 12 is element 3, the 77. A zero in any channel would mean the region advanced or
          // the offset was dropped.
          pav_eu_emit_mov(&b.p, ud(4), scalar(ud(2), 12));
       },
       {{4, 0, 77}, {4, 7, 77}}},
      {"4;2,2 region of words read as rows of two", ALL,
       [](eu_bench &b) {
          // Each word holds 100 plus its own index, so a result tells which word was read. Channel
          // 7 is row 3, element 1: 3 * 4 + 1 * 2 = 14, giving 114.
          for (unsigned i = 0; i < 16; i++)
             b.put<uint16_t>(2, i, (uint16_t)(100 + i));
          exec8(b);
          // Rows of two elements two apart, each row four on: 0 2 | 4 6 | 8 10 | 12 14.
          pav_eu_emit_mov(&b.p, ud(4), pav_stride(pav_retype(pav_vec8_grf(2, 0), PAV_TYPE_UW), PAV_VSTRIDE_4,
                                                  PAV_WIDTH_2, PAV_HSTRIDE_2));
       },
       {{4, 0, 100}, {4, 1, 102}, {4, 2, 104}, {4, 3, 106}, {4, 7, 114}}},
      {"destination stride 2 of words leaves the odd words", ALL,
       [](eu_bench &b) {
          // The pattern makes skipped words visible. Eight channels at stride 2 write words 0, 2
          // up to 14, so each dword keeps 0xeeee above the new 5.
          for (unsigned i = 0; i < 16; i++)
             b.put<uint16_t>(4, i, 0xeeee);
          exec8(b);
          pav_hw_reg dst = pav_retype(pav_vec8_grf(4, 0), PAV_TYPE_UW);
          dst.hstride = PAV_HSTRIDE_2;
          pav_eu_emit_mov(&b.p, dst, pav_imm_uw(5));
       },
       {{4, 0, 0xeeee0005}, {4, 7, 0xeeee0005}}},
      {"SIMD16 8;8,1 source crosses into the next register", ALL,
       [](eu_bench &b) {
          // The sixteen values run through g2 and g3. Channel 8 has to come from g3.0, which holds
          // 8 * 3 = 24, and has to land in g7.0.
          for (unsigned i = 0; i < 16; i++)
             b.put<uint32_t>(2 + i / 8, i % 8, i * 3);
          pav_eu_default_exec_size(&b.p, 4);
          pav_eu_emit_mov(&b.p, ud(6), ud(2));
       },
       {{6, 0, 0}, {6, 7, 21}, {7, 0, 24}, {7, 7, 45}}},
      {"indirect source through a0.0", ALL,
       [](eu_bench &b) {
          b.fill<uint32_t>(9, {0, 0, 0, 0, 0, 1234});
          exec8(b);
          // The address and the offset add up to 288 + 4 + 16 = 308, which is byte 20 of g9, or
          // element 5, where the 1234 sits.
          pav_eu_emit_mov(&b.p, ud(4), dword_through_a0(&b.p, 9 * 32 + 4, 16));
       },
       {{4, 0, 1234}, {4, 7, 1234}}},
      // Types and conversions.
      {"float to integer rounds toward zero and clamps, NaN is 0", ALL,
       [](eu_bench &b) {
          // The inputs cover both signs of truncation, both overflows, NaN and 2147483520, the
          // largest float below 2^31, which must convert exactly and not clamp. The unsigned move
          // clamps -1.5 and -3e10 to 0.
          b.fill<float>(2, {-1.5f, 2.99f, 3e10f, -3e10f, NAN, -0.0f, 2147483520.0f, 0.5f});
          exec8(b);
          pav_eu_emit_mov(&b.p, d(4), f(2));
          pav_eu_emit_mov(&b.p, ud(5), f(2));
       },
       {{4, 0, (uint32_t)-1}, {4, 1, 2}, {4, 2, 0x7fffffff}, {4, 3, 0x80000000}, {4, 4, 0}, {4, 6, 2147483520u},
        {5, 0, 0}, {5, 2, 0xffffffff}, {5, 3, 0}}},
      {"integer to float rounds to nearest even", ALL,
       [](eu_bench &b) {
          // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218, and goes to
          // the even one below. 16777219 is halfway too, but its even neighbour is above,
          // 16777220. Using both tells ties-to-even from truncation.
          b.fill<int32_t>(2, {16777217, 16777219, -3, 0x7fffffff});
          exec8(b);
          pav_eu_emit_mov(&b.p, f(4), d(2));
       },
       {{4, 0, f2u(16777216.0f)}, {4, 1, f2u(16777220.0f)}, {4, 2, f2u(-3.0f)}, {4, 3, f2u(2147483648.0f)}}},
      {"narrowing integers wrap, saturating ones clamp, words sign-extend", ALL,
       [](eu_bench &b) {
          // 70000 is 0x11170, so the plain move keeps 0x1170 while the saturating one gives
          // 0xffff. The word destinations are packed, which is why each expected dword joins two
          // channels.
          b.fill<uint32_t>(2, {70000, 0xffffffff, 5, 0x12345678});
          b.fill<int16_t>(3, {-1, -32768, 7});
          exec8(b);
          pav_eu_emit_mov(&b.p, pav_retype(pav_vec8_grf(4, 0), PAV_TYPE_UW), ud(2));
          // Saturation is a default that stays on for later instructions, so it is set for this
          // one move and cleared again.
          pav_eu_default_saturate(&b.p, true);
          pav_eu_emit_mov(&b.p, pav_retype(pav_vec8_grf(5, 0), PAV_TYPE_UW), ud(2));
          pav_eu_default_saturate(&b.p, false);
          pav_eu_emit_mov(&b.p, d(6), pav_retype(pav_vec8_grf(3, 0), PAV_TYPE_W));
       },
       {{4, 0, (70000 & 0xffff) | 0xffff0000u}, {4, 1, 5 | 0x5678u << 16}, {5, 0, 0xffffffff}, {5, 1, 5 | 0xffffu << 16},
        {6, 0, 0xffffffff}, {6, 1, 0xffff8000u}, {6, 2, 7}}},
      {"packed V and VF immediates give each channel its element", ALL,
       [](eu_bench &b) {
          exec8(b);
          // V elements are signed 4-bit values taken from the low end: 0, 1, 2, 5, 6, 7, then 8 as
          // -8 and f as -1. The last two make the dword 0xfffffff8.
          pav_eu_emit_mov(&b.p, pav_retype(pav_vec8_grf(4, 0), PAV_TYPE_W), pav_imm_v(0xf8765210));
          // A VF immediate has four bytes, also read from the low end: 0, 0.5, 1.0, 2.0. With
          // eight channels the sequence starts over, so channel 4 is 0 again.
          pav_eu_emit_mov(&b.p, f(5), pav_imm_vf(0x40302000)); // 0.5 1.0 2.0 ... as VF 0x20 0x30 0x40 0x00
       },
       {{4, 0, 0x00010000}, {4, 1, 0x00050002}, {4, 2, 0x00070006}, {4, 3, 0xfffffff8u},
        {5, 0, 0}, {5, 1, f2u(0.5f)}, {5, 2, f2u(1.0f)}, {5, 3, f2u(2.0f)}, {5, 4, 0}}},
      // Saturation.
      {"saturated float add clamps to 0 and 1", ALL,
       [](eu_bench &b) {
          // 0.75 + 0.5 = 1.25 clamps to 1, while 0.25 + 0.5 = 0.75 lies in range and must pass
          // unchanged. A NaN sum saturates to 0 and does not stay NaN.
          b.fill<float>(2, {0.75f, -0.5f, 0.25f, NAN});
          exec8(b);
          pav_eu_default_saturate(&b.p, true);
          pav_eu_emit_add(&b.p, f(4), f(2), pav_imm_f(0.5f));
       },
       {{4, 0, f2u(1.0f)}, {4, 1, 0}, {4, 2, f2u(0.75f)}, {4, 3, 0}}},
      {"saturated integer add clamps at the destination range instead of wrapping", ALL,
       [](eu_bench &b) {
          // The same bits serve two types. As UD, 0xffffffff + 1 clamps at the top; as D it is -1,
          // and -1 - 1 = -2 is in range, whereas 0x80000000 - 1 clamps at the most negative value.
          b.fill<uint32_t>(2, {0xffffffff, 1, 0x80000000});
          exec8(b);
          pav_eu_default_saturate(&b.p, true);
          pav_eu_emit_add(&b.p, ud(4), ud(2), pav_imm_ud(1));
          pav_eu_emit_add(&b.p, d(5), d(2), pav_imm_d(-1));
       },
       {{4, 0, 0xffffffff}, {4, 1, 2}, {5, 0, (uint32_t)-2}, {5, 2, 0x80000000}}},
      // Predication and flags.
      {"predicated move writes the channels of set flag bits, inverse the others", ALL,
       [](eu_bench &b) {
          // 0x55 has bits 0, 2, 4 and 6 set. The zeros expected in the other channels are the
          // registers' starting contents, so the case relies on the bench starting them at zero.
          b.t.flag[0] = 0x55;
          exec8(b);
          pav_eu_default_predicate(&b.p, 1);
          pav_eu_emit_mov(&b.p, ud(4), pav_imm_ud(1));
          // The predicate set above stays in force and only its sense is turned round: channel 1,
          // whose bit is clear, now gets the 2 and channel 0 is skipped.
          pav_eu_default_predicate_inverse(&b.p, true);
          pav_eu_emit_mov(&b.p, ud(5), pav_imm_ud(2));
       },
       {{4, 0, 1}, {4, 1, 0}, {4, 2, 1}, {5, 0, 0}, {5, 1, 2}}},
      {"cmp sets flags and all-ones destinations", ALL,
       [](eu_bench &b) {
          // Less than 3 holds for channels 0 and 2 and for the four zeros in channels 4 to 7,
          // which makes 0b11110101 = 0xf5. A true channel writes all ones, not 1.
          b.fill<int32_t>(2, {1, 5, -3, 7, 0, 0, 0, 0});
          exec8(b);
          pav_eu_emit_cmp(&b.p, d(4), PAV_CONDITIONAL_L, d(2), pav_imm_d(3));
       },
       {{4, 0, 0xffffffff}, {4, 1, 0}, {4, 2, 0xffffffff}, {4, 3, 0}, {4, 4, 0xffffffff}},
       0xf5},
      {"cmp of NaN: nz holds, ordered comparisons fail", ALL,
       [](eu_bench &b) {
          // Channels 2 to 7 are not given and count as 0.0, which is unequal to 1.0 and also >=
          // 0.0, so they set their bits in both comparisons.
          b.fill<float>(2, {NAN, 1.0f});
          exec8(b);
          pav_eu_emit_cmp(&b.p, pav_retype(pav_null_reg(), PAV_TYPE_F), PAV_CONDITIONAL_NZ, f(2), pav_imm_f(1.0f));
          // The second result goes to f0.1, the upper half of the flag dword, so that it does not
          // overwrite the first: 0xfe << 16 | 0xfd.
          pav_eu_default_flag_reg(&b.p, 0, 1);
          pav_eu_emit_cmp(&b.p, pav_retype(pav_null_reg(), PAV_TYPE_F), PAV_CONDITIONAL_GE, f(2), pav_imm_f(0.0f));
       },
       {},
       0x00fe00fd}, // nz: every channel but the 1.0; ge: every channel but the NaN
      {"cmp of unsigned 64-bit values compares them unsigned", G8,
       [](eu_bench &b) {
          // Only channel 1 is less when read as unsigned, giving 0x2. A signed comparison would
          // take 0x8000000000000000 and ~0 as negative and give 0x5 instead.
          b.fill<uint64_t>(2, {0x8000000000000000ull, 1, ~0ull, 5});
          b.fill<uint64_t>(3, {1, 0x8000000000000000ull, 0, 5});
          pav_eu_default_exec_size(&b.p, 2);
          pav_eu_emit_cmp(&b.p, pav_retype(pav_null_reg(), PAV_TYPE_UQ), PAV_CONDITIONAL_L, uq4(2), uq4(3));
       },
       {},
       0x2},
      {"condition modifier on an add sees the wrapped integer result", ALL,
       [](eu_bench &b) {
          b.fill<uint32_t>(2, {0xffffffff, 0, 1});
          exec8(b);
          // The modifier is set on the instruction after it has been emitted. Channel 0 wraps to 0
          // and sets its bit; seen with the carry, the sum would be 2^32 and no bit would be set.
          pav_native_insn *i = pav_eu_emit_add(&b.p, ud(4), ud(2), pav_imm_ud(1));
          b.set(i, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_Z);
       },
       {{4, 0, 0}},
       0x01},
      {"sel.ge is a maximum that skips NaN and writes no flag", ALL,
       [](eu_bench &b) {
          // The flag starts with a recognizable value and is expected back unchanged, because a
          // condition modifier on sel picks the operand and does not update flags as it does on
          // add or cmp.
          b.t.flag[0] = 0xabcd;
          b.fill<float>(2, {1.0f, NAN, -2.0f, 3.0f});
          b.fill<float>(3, {2.0f, 5.0f, NAN, 1.0f});
          exec8(b);
          pav_native_insn *i = pav_eu_emit_sel(&b.p, f(4), f(2), f(3));
          b.set(i, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_GE);
       },
       {{4, 0, f2u(2.0f)}, {4, 1, f2u(5.0f)}, {4, 2, f2u(-2.0f)}, {4, 3, f2u(3.0f)}},
       0xabcd},
      {"sel.l and sel.ge order -0 below +0 in either source order", ALL,
       [](eu_bench &b) {
          // The four channels are the four sign combinations. IEEE comparison treats the zeros as
          // equal, so a plain a < b ? a : b would return whichever source comes second; the raw
          // bits expected here require the sign to decide.
          b.fill<float>(2, {-0.0f, 0.0f, -0.0f, 0.0f});
          b.fill<float>(3, {0.0f, -0.0f, -0.0f, 0.0f});
          exec8(b);
          b.set(pav_eu_emit_sel(&b.p, f(4), f(2), f(3)), PAV_F_COND_MODIFIER, PAV_CONDITIONAL_L);
          b.set(pav_eu_emit_sel(&b.p, f(5), f(2), f(3)), PAV_F_COND_MODIFIER, PAV_CONDITIONAL_GE);
       },
       {{4, 0, 0x80000000u}, {4, 1, 0x80000000u}, {4, 2, 0x80000000u}, {4, 3, 0},
        {5, 0, 0}, {5, 1, 0}, {5, 2, 0x80000000u}, {5, 3, 0}}},
      {"predicated sel chooses per channel", ALL,
       [](eu_bench &b) {
          // Bits 0 and 1 are set, so channels 0 and 1 take source 0 and the remaining ones take
          // the immediate 2. Unlike a predicated move, sel writes the channels whose bit is clear
          // as well.
          b.t.flag[0] = 0x3;
          b.fill<uint32_t>(2, {1, 1, 1, 1, 1, 1, 1, 1});
          exec8(b);
          pav_eu_default_predicate(&b.p, 1);
          pav_eu_emit_sel(&b.p, ud(4), ud(2), pav_imm_ud(2));
       },
       {{4, 0, 1}, {4, 1, 1}, {4, 2, 2}, {4, 7, 2}}},
      {"predicated float sel copies the bits it picks, denormals and NaN payloads kept; sel.l flushes them",
       ALL,
       [](eu_bench &b) {
          // Bits 0 and 2 are set, so channels 0 and 2 copy g2 and channels 1 and 3 copy g3. The
          // sources are denormals of both signs and one NaN with a payload, which any arithmetic
          // on the way could change.
          b.t.flag[0] = 0x5;
          b.fill<uint32_t>(2, {0x00000001, 0x00000001, 0x7fc00001, 0x00000002});
          b.fill<uint32_t>(3, {0x00000003, 0x80000004, 0x00000005, 0x00000006});
          exec8(b);
          // Emitted before the predicate default is set, since a predicate would otherwise be
          // attached to this sel too. A flushed denormal keeps its sign: the minimum in channel 1
          // is -0, not +0.
          b.set(pav_eu_emit_sel(&b.p, f(5), f(2), f(3)), PAV_F_COND_MODIFIER, PAV_CONDITIONAL_L);
          pav_eu_default_predicate(&b.p, 1);
          pav_eu_emit_sel(&b.p, f(4), f(2), f(3));
       },
       {{4, 0, 0x00000001}, {4, 1, 0x80000004}, {4, 2, 0x7fc00001}, {4, 3, 0x00000006}, {5, 0, 0},
        {5, 1, 0x80000000u}, {5, 3, 0}}},
      {"any4h predicate: a group of four with one set flag", ALL,
       [](eu_bench &b) {
          // 0x20 is bit 5, inside the group of channels 4 to 7. All four of these are written,
          // even the three whose own bits are clear, and the group 0 to 3 is left alone.
          b.t.flag[0] = 0x20;
          exec8(b);
          pav_eu_default_predicate(&b.p, 6);
          pav_eu_emit_mov(&b.p, ud(4), pav_imm_ud(9));
       },
       {{4, 0, 0}, {4, 3, 0}, {4, 4, 9}, {4, 7, 9}}},
      // Accumulator forms.
      {"mul into acc0 then mach gives the high half of a 32x32 product", ALL,
       [](eu_bench &b) {
          // Channel 0 is the largest product: 0xffffffff squared is 0xfffffffe00000001, split into
          // 0xfffffffe and 1. Channel 1 is exactly 2^32, high half 1 and low half 0.
          b.fill<uint32_t>(2, {0xffffffff, 0x10000, 123456789, 3});
          b.fill<uint32_t>(3, {0xffffffff, 0x10000, 987654321, 5});
          exec8(b);
          pav_hw_reg acc = pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0), PAV_TYPE_UD);
          pav_eu_emit_mul(&b.p, acc, ud(2), pav_retype(ud(3), PAV_TYPE_UW));
          // Accumulator write is on for mach so that the low half of the product stays in the
          // accumulator. The move into g5 reads it from there after mach has put the high half in
          // g4.
          pav_eu_default_acc_write(&b.p, true);
          pav_eu_emit_mach(&b.p, ud(4), ud(2), ud(3));
          pav_eu_default_acc_write(&b.p, false);
          pav_eu_emit_mov(&b.p, ud(5), acc);
       },
       {{4, 0, 0xfffffffe}, {4, 1, 1}, {4, 2, (uint32_t)((123456789ull * 987654321ull) >> 32)}, {4, 3, 0},
        {5, 0, 1}, {5, 1, 0}, {5, 2, (uint32_t)(123456789ull * 987654321ull)}, {5, 3, 15}}},
      {"addc leaves the carry in the accumulator", ALL,
       [](eu_bench &b) {
          // 0xffffffff + 2 wraps to 1 with a carry of 1, and 5 + 2 = 7 carries 0. The carry
          // reaches g5 only through the accumulator, so accumulator write must be on for addc.
          b.fill<uint32_t>(2, {0xffffffff, 5});
          exec8(b);
          pav_eu_default_acc_write(&b.p, true);
          pav_eu_emit_addc(&b.p, ud(4), ud(2), pav_imm_ud(2));
          pav_eu_default_acc_write(&b.p, false);
          pav_eu_emit_mov(&b.p, ud(5), pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0),
                                                  PAV_TYPE_UD));
       },
       {{4, 0, 1}, {4, 1, 7}, {5, 0, 1}, {5, 1, 0}}},
      // Integer bit operations.
      {"shifts take their count modulo 32, asr keeps the sign", ALL,
       [](eu_bench &b) {
          // A count of 33 acts as 1: 0xfffffff0 >> 1 = 0x7ffffff8. With asr the sign bit is copied
          // in, so -16 >> 2 = -4.
          b.fill<int32_t>(2, {-16, 1, 0x40000000});
          exec8(b);
          pav_eu_emit_shr(&b.p, ud(4), ud(2), pav_imm_ud(33));
          pav_eu_emit_asr(&b.p, d(5), d(2), pav_imm_ud(2));
          pav_eu_emit_shl(&b.p, ud(6), ud(2), pav_imm_ud(1));
       },
       {{4, 0, 0x7ffffff8}, {5, 0, (uint32_t)-4}, {5, 2, 0x10000000}, {6, 1, 2}, {6, 2, 0x80000000}}},
      {"bit searches and counts", ALL,
       [](eu_bench &b) {
          // fbh on a signed source looks from the top for the first bit that differs from the
          // sign, hence 31 for both 1 and -2, and 0xffffffff for 0 and -1, which have none. fbl
          // reports a failed search the same way, but lzd of 0 is 32.
          b.fill<int32_t>(2, {0, 1, -1, 0x00f00000, -2});
          exec8(b);
          pav_eu_emit_fbh(&b.p, ud(4), d(2));
          pav_eu_emit_fbl(&b.p, ud(5), ud(2));
          pav_eu_emit_cbit(&b.p, ud(6), ud(2));
          pav_eu_emit_lzd(&b.p, ud(7), ud(2));
          pav_eu_emit_bfrev(&b.p, ud(8), ud(2));
       },
       {{4, 0, 0xffffffff}, {4, 1, 31}, {4, 2, 0xffffffff}, {4, 3, 8}, {4, 4, 31},
        {5, 0, 0xffffffff}, {5, 1, 0}, {5, 3, 20}, {5, 4, 1},
        {6, 0, 0}, {6, 2, 32}, {6, 3, 4},
        {7, 0, 32}, {7, 1, 31}, {7, 2, 0},
        {8, 1, 0x80000000}, {8, 3, 0x00000f00}}},
      // Three-source instructions (align16).
      {"mad is fused: one rounding", ALL,
       [](eu_bench &b) {
          // (1 + e)(1 - e) is 1 - 2^-46, which rounds to 1 in single precision. A product rounded
          // on its own would make the sum 0; a single rounding leaves -2^-46.
          const float e = ldexpf(1.0f, -23);
          b.fill<float>(2, {-1.0f, 1.0f, 0, 0, -1.0f, 1.0f, 0, 0});
          b.fill<float>(3, {1 + e, 2.0f, 0, 0, 1 + e, 2.0f, 0, 0});
          b.fill<float>(4, {1 - e, 3.0f, 0, 0, 1 - e, 3.0f, 0, 0});
          exec8(b);
          // Access mode 1 is align16, used here with vec4 sources. Source 0 is the addend: channel
          // 1 computes 1 + 2 * 3 = 7.
          pav_eu_default_access_mode(&b.p, 1);
          pav_eu_emit_mad(&b.p, f(5), pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 2, 0), pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 3, 0),
                          pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 4, 0));
       },
       {{5, 0, f2u(-ldexpf(1.0f, -46))}, {5, 1, f2u(7.0f)}, {5, 4, f2u(-ldexpf(1.0f, -46))}}},
      {"bfe and bfi2 extract and insert bit fields", ALL,
       [](eu_bench &b) {
          // Channel 0 takes 8 bits from bit 4 of 0xabcdef12, which is 0xf1. In channel 1 the field
          // ends at bit 31: 4 bits from bit 28 of 0x80000000, which is 8.
          b.fill<uint32_t>(2, {8, 4, 0, 0}); // widths
          b.fill<uint32_t>(3, {4, 28, 0, 0}); // offsets
          b.fill<uint32_t>(4, {0xabcdef12, 0x80000000, 0, 0});
          b.fill<uint32_t>(5, {0x0ff0, 0xf0000000, 0, 0}); // masks
          b.fill<uint32_t>(6, {0x7, 0xa, 0, 0});            // inserts
          exec8(b);
          pav_eu_default_access_mode(&b.p, 1);
          auto v4 = [](unsigned nr, unsigned type) { return pav_retype(pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, nr, 0), type); };
          pav_eu_emit_bfe(&b.p, v4(7, PAV_TYPE_UD), v4(2, PAV_TYPE_UD), v4(3, PAV_TYPE_UD), v4(4, PAV_TYPE_UD));
          // With a signed type the top bit of the field is extended, so the same two fields come
          // out as 0xfffffff1 and 0xfffffff8.
          pav_eu_emit_bfe(&b.p, v4(8, PAV_TYPE_D), v4(2, PAV_TYPE_D), v4(3, PAV_TYPE_D), v4(4, PAV_TYPE_D));
          // bfi2 moves the insert value up to the lowest set bit of the mask and keeps source 2
          // outside the mask: 7 << 4 = 0x70 joins 0xabcdef12 & ~0xff0 = 0xabcde002 to give
          // 0xabcde072.
          pav_eu_emit_bfi2(&b.p, v4(9, PAV_TYPE_UD), v4(5, PAV_TYPE_UD), v4(6, PAV_TYPE_UD), v4(4, PAV_TYPE_UD));
       },
       {{7, 0, 0xf1}, {7, 1, 0x8}, {8, 0, 0xfffffff1}, {8, 1, 0xfffffff8}, {9, 0, 0xabcde072}, {9, 1, 0xa0000000}}},
      // Extended math at the edges.
      {"inv, sqrt, rsq and log at zero, negative zero and below", ALL,
       [](eu_bench &b) {
          // The two zeros show that the sign survives: the inverse of -0 is -infinity and its
          // square root is -0. Log and exp are to base 2, so 4 gives 2 and 16, and -1 gives 0.5
          // for exp.
          b.fill<float>(2, {0.0f, -0.0f, -1.0f, 4.0f, INFINITY, 2.0f});
          exec8(b);
          pav_eu_emit_math(&b.p, f(4), PAV_MATH_INV, f(2), pav_retype(pav_null_reg(), PAV_TYPE_F));
          pav_eu_emit_math(&b.p, f(5), PAV_MATH_SQRT, f(2), pav_retype(pav_null_reg(), PAV_TYPE_F));
          pav_eu_emit_math(&b.p, f(6), PAV_MATH_RSQ, f(2), pav_retype(pav_null_reg(), PAV_TYPE_F));
          pav_eu_emit_math(&b.p, f(7), PAV_MATH_LOG, f(2), pav_retype(pav_null_reg(), PAV_TYPE_F));
          pav_eu_emit_math(&b.p, f(8), PAV_MATH_EXP, f(2), pav_retype(pav_null_reg(), PAV_TYPE_F));
       },
       {{4, 0, f2u(INFINITY)}, {4, 1, f2u(-INFINITY)}, {4, 2, f2u(-1.0f)}, {4, 3, f2u(0.25f)}, {4, 4, 0},
        {5, 1, 0x80000000}, {5, 3, f2u(2.0f)}, {5, 5, 0x3fb504f3},
        {6, 0, f2u(INFINITY)}, {6, 3, f2u(0.5f)}, {6, 4, 0},
        {7, 0, f2u(-INFINITY)}, {7, 3, f2u(2.0f)}, {7, 4, f2u(INFINITY)},
        {8, 0, f2u(1.0f)}, {8, 2, f2u(0.5f)}, {8, 3, f2u(16.0f)}}},
      {"math NaN results and correctly rounded division and power", ALL,
       [](eu_bench &b) {
          // 1/3 must come out as the nearest float, 0x3eaaaaab, and 2^10 as exactly 1024; a result
          // one unit off in the last place fails because bits are compared.
          b.fill<float>(2, {-1.0f, 1.0f, 2.0f, -2.0f});
          b.fill<float>(3, {2.0f, 3.0f, 10.0f, 2.0f});
          exec8(b);
          pav_eu_emit_math(&b.p, f(4), PAV_MATH_SQRT, f(2), pav_retype(pav_null_reg(), PAV_TYPE_F));
          pav_eu_emit_math(&b.p, f(5), PAV_MATH_FDIV, f(2), f(3));
          pav_eu_emit_math(&b.p, f(6), PAV_MATH_POW, f(2), f(3));
       },
       {{5, 1, 0x3eaaaaab}, {6, 2, f2u(1024.0f)}, {6, 1, f2u(1.0f)}}},
      {"integer division: quotient, remainder, division by zero", ALL,
       [](eu_bench &b) {
          // Quotients truncate toward zero and the remainder takes the dividend's sign: 7 / -2 is
          // -3 remainder 1, -7 / 2 is -3 remainder -1. The last two channels are divisions that
          // C++ leaves undefined, so the simulator needs a defined answer of its own: all ones
          // with the dividend as remainder, and a wrapped quotient with remainder 0.
          b.fill<int32_t>(2, {7, -7, 5, INT32_MIN});
          b.fill<int32_t>(3, {-2, 2, 0, -1});
          exec8(b);
          pav_eu_emit_math(&b.p, d(4), PAV_MATH_INT_DIV_QUOTIENT, d(2), d(3));
          pav_eu_emit_math(&b.p, d(5), PAV_MATH_INT_DIV_REMAINDER, d(2), d(3));
       },
       {{4, 0, (uint32_t)-3}, {4, 1, (uint32_t)-3}, {4, 2, 0xffffffff}, {4, 3, 0x80000000},
        {5, 0, 1}, {5, 1, (uint32_t)-1}, {5, 2, 5}, {5, 3, 0}}},
      {"rounding instructions and frc", ALL,
       [](eu_bench &b) {
          // 2.5 and 3.5 are both ties and go to the even 2 and 4. Rounding -0.75 toward zero keeps
          // the sign and gives -0. frc subtracts the floor, so -0.75 - (-1) = 0.25 and the result
          // isn't negative.
          b.fill<float>(2, {2.5f, -2.5f, 3.5f, -0.75f});
          exec8(b);
          pav_eu_emit_rnde(&b.p, f(4), f(2));
          pav_eu_emit_rndd(&b.p, f(5), f(2));
          pav_eu_emit_rndz(&b.p, f(6), f(2));
          pav_eu_emit_frc(&b.p, f(7), f(2));
       },
       {{4, 0, f2u(2.0f)}, {4, 1, f2u(-2.0f)}, {4, 2, f2u(4.0f)}, {5, 1, f2u(-3.0f)}, {5, 3, f2u(-1.0f)},
        {6, 1, f2u(-2.0f)}, {6, 3, 0x80000000}, {7, 0, f2u(0.5f)}, {7, 3, f2u(0.25f)}}},
      // Generation-specific forms.
      {"f32to16 and f16to32 convert through half precision", G7 | G75,
       [](eu_bench &b) {
          // 65520 lies halfway between 65504, the largest finite half, and 65536, so rounding to
          // nearest even overflows to infinity, 0x7c00. One third loses bits, and converting back
          // gives 0.333251953125.
          b.fill<float>(2, {1.0f, 65520.0f, 1.0f / 3.0f});
          exec8(b);
          pav_eu_emit_f32to16(&b.p, ud(4), f(2));
          // Each half sits in the low word of its dword, so the source region steps two words per
          // channel.
          pav_eu_emit_f16to32(&b.p, f(5), pav_retype(pav_stride(pav_vec8_grf(4, 0), PAV_VSTRIDE_16, PAV_WIDTH_8, PAV_HSTRIDE_2), PAV_TYPE_UW));
       },
       {{4, 0, 0x3c00}, {4, 1, 0x7c00}, {4, 2, 0x3555}, {5, 0, f2u(1.0f)}, {5, 1, f2u(INFINITY)}, {5, 2, f2u(0.333251953125f)}}},
      {"generation 8 reads negate on a logic operation as not", G8,
       [](eu_bench &b) {
          // The bitwise not of 0xf0f0f0f0 is 0x0f0f0f0f, masked to 0x0f0f. An arithmetic negation
          // would be one higher and give 0x0f10.
          b.fill<uint32_t>(2, {0xf0f0f0f0});
          exec8(b);
          pav_eu_emit_and(&b.p, ud(4), pav_negate(ud(2)), pav_imm_ud(0xffff));
       },
       {{4, 0, 0x0f0f}}},
      {"csel compares source 2 with zero", G8,
       [](eu_bench &b) {
          // Source 0 is taken where source 2 >= 0. Zero itself passes, giving 2, while -1 and NaN
          // fail and give 10 and 40.
          b.fill<float>(2, {1, 2, 3, 4});
          b.fill<float>(3, {10, 20, 30, 40});
          b.fill<float>(4, {-1, 0, 5, NAN});
          exec8(b);
          pav_eu_default_access_mode(&b.p, 1);
          pav_native_insn *i = pav_eu_emit_csel(&b.p, f(5), pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 2, 0),
                                                pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 3, 0),
                                                pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 4, 0));
          b.set(i, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_GE);
       },
       {{5, 0, f2u(10)}, {5, 1, f2u(2)}, {5, 2, f2u(3)}, {5, 3, f2u(40)}}},
      {"64-bit integer add carries across the dwords", G8,
       [](eu_bench &b) {
          // 0xffffffff + 1 must put the 1 in the upper dword, and the second channel carries into
          // bit 63. Two separate 32-bit adds would leave the upper dwords unchanged.
          b.fill<uint64_t>(2, {0xffffffffull, 0x7fffffffffffffffull});
          pav_eu_default_exec_size(&b.p, 1);
          pav_eu_emit_add(&b.p, pav_retype(pav_stride(pav_vec8_grf(4, 0), PAV_VSTRIDE_2, PAV_WIDTH_2, PAV_HSTRIDE_1), PAV_TYPE_UQ),
                          pav_retype(pav_stride(pav_vec8_grf(2, 0), PAV_VSTRIDE_2, PAV_WIDTH_2, PAV_HSTRIDE_1), PAV_TYPE_UQ),
                          pav_imm_uq(1));
       },
       {{4, 0, 0}, {4, 1, 1}, {4, 2, 0}, {4, 3, 0x80000000}}},
      {"pln reads the plane's dwords 0, 1 and 3 behind its scalar source 0", G7 | G75 | G8,
       [](eu_bench &b) {
          // The plane is 2x + 3y + 0.5, with x in g4 and y in g5, though only g4 is named as a
          // source. Channel 2 gives 2 * 0 + 3 * 2 + 0.5 = 6.5. The 99 in dword 2 must not show up
          // in any result.
          b.fill<float>(2, {2.0f, 3.0f, 99.0f, 0.5f});
          b.fill<float>(4, {1, 0, 0, 0, 0, 0, 0, 0});
          b.fill<float>(5, {0, 1, 2, 0, 0, 0, 0, 0});
          pav_eu_default_exec_size(&b.p, 3);
          pav_eu_emit_pln(&b.p, pav_vec8_grf(6, 0), pav_vec1_grf(2, 0), pav_vec8_grf(4, 0));
       },
       {{6, 0, f2u(2.5f)}, {6, 1, f2u(3.5f)}, {6, 2, f2u(6.5f)}, {6, 3, f2u(0.5f)}}},
      {"double-precision add", G7 | G75 | G8,
       [](eu_bench &b) {
          // 0.1 + 0.2 is not exactly 0.3 in double precision; the low dword 0x33333334 holds its
          // last bits, which a sum taken through single precision would lose.
          b.fill<double>(2, {0.1, 1.0});
          b.fill<double>(3, {0.2, 2.0});
          // Generation 7.0 counts the execution size and the regions of doubles in dwords: four
          // lanes for two channels.
          const bool lanes = b.dev.info.verx10 == 70;
          pav_eu_default_exec_size(&b.p, lanes ? 2 : 1);
          auto df = [lanes](unsigned nr) {
             const pav_hw_reg r = lanes ? pav_stride(pav_vec8_grf(nr, 0), PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1)
                                        : pav_stride(pav_vec8_grf(nr, 0), PAV_VSTRIDE_2, PAV_WIDTH_2, PAV_HSTRIDE_1);
             return pav_retype(r, PAV_TYPE_DF);
          };
          pav_eu_emit_add(&b.p, df(4), df(2), df(3));
       },
       {{4, 0, 0x33333334}, {4, 1, 0x3fd33333}, {4, 2, 0}, {4, 3, 0x40080000}}},
      // Sums of absolute differences: each word channel takes the byte at its element and the
      // byte after it (a <16;8,2> byte region steps by pairs), unsigned or signed as typed.
      {"sad2 of unsigned byte pairs", ALL,
       [](eu_bench &b) {
          // Channel 1 is |200 - 100| + |0 - 255| = 355, more than a byte holds, so the sums go to
          // words. Bytes 4 to 7 put the larger operand on either side, which a wrapping
          // subtraction would get wrong.
          b.fill<uint8_t>(2, {10, 3, 200, 0, 255, 255, 0, 7});
          b.fill<uint8_t>(3, {4, 9, 100, 255, 0, 255, 7, 0});
          pav_eu_default_exec_size(&b.p, 2);
          pav_eu_alu2(&b.p, PAV_OPCODE_SAD2, pav_retype(pav_vec8_grf(4, 0), PAV_TYPE_UW), ub_pairs(2), ub_pairs(3));
       },
       {{4, 0, 12 | 355u << 16}, {4, 1, 255 | 14u << 16}}},
      {"sad2 of signed byte pairs", ALL,
       [](eu_bench &b) {
          // |-1 - 1| + |-128 - 127| = 2 + 255 = 257. Read as unsigned, the first byte alone would
          // differ by 254.
          b.fill<int8_t>(2, {-1, -128, 5, 0});
          b.fill<int8_t>(3, {1, 127, -5, 0});
          pav_eu_default_exec_size(&b.p, 1);
          pav_eu_alu2(&b.p, PAV_OPCODE_SAD2, pav_retype(pav_vec8_grf(4, 0), PAV_TYPE_UW),
                      pav_retype(ub_pairs(2), PAV_TYPE_B), pav_retype(ub_pairs(3), PAV_TYPE_B));
       },
       {{4, 0, 257 | 10u << 16}}},
      {"sada2 adds the accumulator's word", ALL,
       [](eu_bench &b) {
          b.fill<uint8_t>(2, {10, 3, 200, 0});
          b.fill<uint8_t>(3, {4, 9, 100, 255});
          pav_eu_default_exec_size(&b.p, 1);
          pav_hw_reg acc = pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0), PAV_TYPE_UW);
          // The accumulator is loaded through the same word type that the sums use, so each
          // channel starts from 1000: 1000 + 12 and 1000 + 355.
          pav_eu_emit_mov(&b.p, acc, pav_imm_uw(1000));
          pav_eu_alu2(&b.p, PAV_OPCODE_SADA2, pav_retype(pav_vec8_grf(4, 0), PAV_TYPE_UW), ub_pairs(2), ub_pairs(3));
       },
       {{4, 0, 1012 | 1355u << 16}}},
      // madm (the IEEE macros' multiply-add) is fused: 1 + (1 + e)(1 - e) - 1 keeps -e^2, which
      // the product rounded to single precision loses.
      {"madm is fused", G8,
       [](eu_bench &b) {
          // Channel 0 is the one that tells fused from unfused. Channel 1 is (1 + e)^2 - 1 = 2^-22
          // + 2^-46, a tie that rounds to the even 2^-22, and channel 2 is plainly 2 + 3 * 4 = 14.
          const float e = ldexpf(1.0f, -23);
          b.fill<float>(2, {-1, -1, 2, 0});
          b.fill<float>(3, {1 + e, 1 + e, 3, 0});
          b.fill<float>(4, {1 - e, 1 + e, 4, 0});
          pav_eu_default_exec_size(&b.p, 2);
          pav_eu_default_access_mode(&b.p, 1);
          pav_eu_alu3(&b.p, PAV_OPCODE_MADM, f(5), pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 2, 0),
                      pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 3, 0), pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 4, 0));
       },
       {{5, 0, f2u(-ldexpf(1.0f, -46))}, {5, 1, f2u(ldexpf(1.0f, -22))}, {5, 2, f2u(14.0f)}}},
   };
   return all;
}

// The parameter is the generation times ten, such as 70 or 75. The instruction table and the cr0
// rounding test both run on this fixture.
class eu_alu : public ::testing::TestWithParam<int> {};

TEST_P(eu_alu, single_instruction_table)
{
   const int verx10 = GetParam();
   for (const alu_case &c : cases()) {
      // Cases for other generations are passed over silently and do not appear as skipped tests.
      if (!(c.gens & gen_bit(verx10)))
         continue;
      SCOPED_TRACE(c.name);
      // A fresh bench per case keeps flags, registers and the encoder's sticky defaults, such as
      // saturate or predicate, from reaching the next case.
      eu_bench b(verx10);
      c.body(b);
      // run returns an empty string on success and the reason otherwise. A failure here leaves the
      // function, so the later cases of this generation do not run, whereas a wrong value below is
      // only recorded.
      ASSERT_EQ(b.run(), "");
      for (const expect_dw &e : c.expect)
         EXPECT_EQ(b.get<uint32_t>(e.reg, e.element), e.value) << "g" << e.reg << "." << e.element;
      if (c.flag0 != 0xdead) {
         EXPECT_EQ(b.t.flag[0], c.flag0);
      }
   }
}

// Align16 sources of doubles on generations 7 and 7.5, as the vec4 back end describes them: the
// swizzle picks dwords within a row of two doubles, the vertical stride counts dwords, and the
// second half of the instruction (the second vertex) reads the next register whatever the
// vertical stride. Every dword of g2 and g3 is distinct and any two of them make a normal double,
// so each destination dword names the source dword it came from.
class eu_alu_align16_doubles : public ::testing::TestWithParam<int> {};

TEST_P(eu_alu_align16_doubles, swizzles_pick_dwords_and_the_second_half_reads_the_next_register)
{
   const int verx10 = GetParam();
   // Each row describes one source region and its outcome. For "zzzz" byte offset 16 starts at
   // dword 4, swizzle 0, 1 repeats that double, stride 0 rereads the row, and the second half adds
   // a whole register: 4 + 8 = 12.
   const struct {
      const char *name;
      unsigned subnr, vstride; // vertical stride code
      uint8_t swizzle;
      uint8_t from[16]; // the source dword (0-15 over g2 and g3) of each destination dword
   } regions[] = {
      {"xyzw", 0, PAV_VSTRIDE_4, pav_swizzle4(0, 1, 2, 3), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"xxzz", 0, PAV_VSTRIDE_4, pav_swizzle4(0, 1, 0, 1), {0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13}},
      {"yxwz", 0, PAV_VSTRIDE_4, pav_swizzle4(2, 3, 0, 1), {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13}},
      {"xxxx", 0, PAV_VSTRIDE_0, pav_swizzle4(0, 1, 0, 1), {0, 1, 0, 1, 0, 1, 0, 1, 8, 9, 8, 9, 8, 9, 8, 9}},
      {"zzzz", 16, PAV_VSTRIDE_0, pav_swizzle4(0, 1, 0, 1), {4, 5, 4, 5, 4, 5, 4, 5, 12, 13, 12, 13, 12, 13, 12, 13}},
      {"xyxy", 0, PAV_VSTRIDE_0, pav_swizzle4(0, 1, 2, 3), {0, 1, 2, 3, 0, 1, 2, 3, 8, 9, 10, 11, 8, 9, 10, 11}},
      {"zwzw", 16, PAV_VSTRIDE_0, pav_swizzle4(0, 1, 2, 3), {4, 5, 6, 7, 4, 5, 6, 7, 12, 13, 14, 15, 12, 13, 14, 15}},
      {"halves exchanged", 0, PAV_VSTRIDE_4, pav_swizzle4(1, 0, 3, 2),
       {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14}},
   };
   for (const auto &r : regions) {
      SCOPED_TRACE(r.name);
      eu_bench b(verx10);
      // Dword i holds 0x40000000 + 16i + 1, so dword 5 is 0x40000051. The check at the end applies
      // the same formula to the expected source index.
      for (unsigned i = 0; i < 16; i++)
         b.put<uint32_t>(2 + i / 8, i % 8, 0x40000000u + 16 * i + 1);
      // Eight channels of doubles: generation 7.0 counts them in dwords.
      pav_eu_default_exec_size(&b.p, verx10 == 70 ? 4 : 3);
      pav_eu_default_access_mode(&b.p, 1);
      pav_hw_reg src = pav_retype(pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 2, r.subnr), PAV_TYPE_DF);
      // The swizzle and region are written into the register by hand, so that each row controls
      // them exactly. Width stays at two doubles, and only the vertical stride and swizzle vary.
      src.swizzle = r.swizzle;
      src.vstride = r.vstride;
      src.width = PAV_WIDTH_2;
      pav_eu_emit_mov(&b.p, pav_retype(pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 4, 0), PAV_TYPE_DF), src);
      ASSERT_EQ(b.run(), "");
      // Eight doubles fill g4 and g5, so all sixteen destination dwords are compared, eight to a
      // register.
      for (unsigned i = 0; i < 16; i++)
         EXPECT_EQ(b.get<uint32_t>(4 + i / 8, i % 8), 0x40000000u + 16 * r.from[i] + 1) << "dword " << i;
   }
}

INSTANTIATE_TEST_SUITE_P(gens, eu_alu_align16_doubles, ::testing::Values(70, 75));

// A saturating 64-bit integer add stops the run with the reason rather than guessing at an
// overflow the 64-bit sum no longer shows.
TEST(eu_alu_stops, saturating_64bit_integer_add)
{
   // Channel 0 adds ~0 to itself, which wraps to ~0 - 1 in 64 bits with the carry gone. The test
   // looks only at the message that run returns, not at the destination.
   eu_bench b(80);
   b.fill<uint64_t>(2, {~0ull, 1, 2, 3});
   pav_eu_default_exec_size(&b.p, 2);
   pav_eu_default_saturate(&b.p, 1);
   pav_eu_emit_add(&b.p, uq4(4), uq4(2), uq4(2));
   pav_eu_default_saturate(&b.p, 0);
   EXPECT_NE(b.run().find("a saturating 64-bit integer result, which korva-sim does not compute"), std::string::npos);
}

// Covers every TEST_P of eu_alu, including the one defined further down, because googletest
// expands them at run time. The generator yields names like gen70; test names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(gens, eu_alu, ::testing::ValuesIn(eu_generations),
                         [](const ::testing::TestParamInfo<int> &i) { return "gen" + std::to_string(i.param); });

// The rounding mode a program sets in cr0.0 bits 5:4 (through the encoder's control-register
// update: an and and an or on cr0) rounds every float result that follows: sums, products,
// fused multiply-adds and conversions to single precision, both signs; nearest even before the
// update. Sums of operands too far apart for a double to hold exactly round from the exact sum.
TEST_P(eu_alu, the_rounding_mode_of_cr0_rounds_float_results)
{
   const int verx10 = GetParam();
   // 2^-30 is far below half a unit in the last place of 1, so 1 + 2^-30 is 1 to nearest and
   // one_up only when rounding up. The negated sum mirrors this for rounding down.
   const float one_up = nextafterf(1.0f, 2.0f), tiny = ldexpf(1.0f, -30);
   const float e = ldexpf(1.0f, -23), sq = (1 + e) * (1 + e); // 1 + 2^-22, the nearest
   const float tenth_down = nextafterf(0.1f, 0.0f);            // 0.1f lies above the double 0.1
   // Doubles near 1e30 are about 1.4e14 apart, so a sum formed in double drops the 1e10 altogether
   // and would look exact. The directed modes then return 1e30 where big_down is due.
   const float big = 1e30f, big_down = nextafterf(big, 0.0f);  // 1e30 - 1e10 lies just below 1e30
   // The mode value is also the encoding put into cr0. 16777217 shows the direction for integers:
   // 16777218 when rounding up, 16777216 in the other three modes.
   const struct {
      const char *name;
      uint32_t mode;
      float sum, neg_sum, product, fused, from_double, from_int, far, neg_far;
   } modes[] = {
      {"nearest even", 0, 1.0f, -1.0f, sq, 1 + sq, 0.1f, 16777216.0f, big, -big},
      {"up", 1, one_up, -1.0f, nextafterf(sq, 2.0f), nextafterf(1 + sq, 4.0f), 0.1f, 16777218.0f, big, -big_down},
      {"down", 2, 1.0f, -one_up, sq, 1 + sq, tenth_down, 16777216.0f, big_down, -big},
      {"toward zero", 3, 1.0f, -1.0f, sq, 1 + sq, tenth_down, 16777216.0f, big_down, -big_down},
   };
   for (const auto &m : modes) {
      SCOPED_TRACE(m.name);
      eu_bench b(verx10);
      exec8(b);
      b.fill<float>(2, {1.0f, -1.0f, 1 + e});
      b.fill<float>(3, {tiny, -tiny, 1 + e});
      b.fill<double>(5, {0.1});
      b.fill<int32_t>(6, {16777217});
      b.fill<float>(7, {1.0f, 1.0f, 1.0f, 1.0f});
      b.fill<float>(8, {1 + e, 1 + e, 1 + e, 1 + e});
      b.fill<float>(15, {big, -big});
      b.fill<float>(16, {-1e10f, 1e10f});
      // The mode moves to bits 5:4 and the mask 0x30 limits the update to them. It has to come
      // before the arithmetic, since it affects only the instructions that follow; mode 0 writes
      // nearest even explicitly.
      pav_eu_update_control_bits(&b.p, m.mode << 4, 0x30);
      pav_eu_default_exec_size(&b.p, 1);
      pav_eu_emit_add(&b.p, f(10), f(2), f(3));
      pav_eu_emit_add(&b.p, f(17), f(15), f(16));
      // One channel from here, as the multiply and the later conversions work on scalars.
      pav_eu_default_exec_size(&b.p, 0);
      pav_eu_emit_mul(&b.p, scalar(f(11), 0), scalar(f(2), 8), scalar(f(3), 8)); // element 2 of each
      // 1 + (1 + e)(1 + e): the fused sum rounds once, from 2 + 2^-22 + 2^-46 (three-source
      // instructions are align16 before generation 8).
      pav_eu_default_exec_size(&b.p, 2);
      pav_eu_default_access_mode(&b.p, 1);
      pav_eu_emit_mad(&b.p, f(12), pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 7, 0),
                      pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 8, 0), pav_vec4_reg(PAV_GENERAL_REGISTER_FILE, 8, 0));
      // Back to align1, because the moves below use scalar regions with byte subregisters.
      pav_eu_default_access_mode(&b.p, 0);
      pav_eu_default_exec_size(&b.p, 0);
      // The source is a double and the destination a float, so the narrowing is the step that
      // rounds. 0.1 becomes 0.1f to nearest or up, and the float below it otherwise.
      pav_eu_emit_mov(&b.p, scalar(f(13), 0), pav_scalar(pav_retype(pav_vec1_grf(5, 0), PAV_TYPE_DF)));
      pav_eu_emit_mov(&b.p, scalar(f(14), 0), scalar(d(6), 0));
      ASSERT_EQ(b.run(), "");
      // Exact comparison is intended: neighbouring modes differ by one unit in the last place, and
      // the usual tolerance of EXPECT_FLOAT_EQ, four such units, would accept the wrong one.
      EXPECT_EQ(b.get<float>(10, 0), m.sum);
      EXPECT_EQ(b.get<float>(10, 1), m.neg_sum);
      EXPECT_EQ(b.get<float>(11, 0), m.product);
      EXPECT_EQ(b.get<float>(12, 0), m.fused);
      EXPECT_EQ(b.get<float>(13, 0), m.from_double);
      EXPECT_EQ(b.get<float>(14, 0), m.from_int);
      EXPECT_EQ(b.get<float>(17, 0), m.far);
      EXPECT_EQ(b.get<float>(17, 1), m.neg_far);
   }
}

// Double-precision sums and products that overflow round as cr0.0 bits 5:4 say: infinity to
// nearest and away from zero in the mode's direction, the largest finite double of the sign
// otherwise.
TEST(eu_alu_rounding, overflowing_doubles_round_by_the_mode)
{
   // max + max and max * 2 are the same exact value, twice the largest finite double, so one
   // expected pair per mode serves both the sum and the product.
   const double max = DBL_MAX, inf = INFINITY;
   // Rounding up turns the positive overflow into infinity but stops the negative one at -max,
   // since -infinity would be further down; rounding down is the mirror image.
   const struct {
      const char *name;
      uint32_t mode;
      double positive, negative;
   } modes[] = {
      {"nearest even", 0, inf, -inf}, {"up", 1, inf, -max}, {"down", 2, max, -inf}, {"toward zero", 3, max, -max}};
   auto df = [](unsigned nr) {
      return pav_retype(pav_stride(pav_vec8_grf(nr, 0), PAV_VSTRIDE_2, PAV_WIDTH_2, PAV_HSTRIDE_1), PAV_TYPE_DF);
   };
   for (const auto &m : modes) {
      SCOPED_TRACE(m.name);
      eu_bench b(80);
      exec8(b);
      b.fill<double>(2, {max, -max});
      b.fill<double>(3, {max, -max});
      b.fill<double>(5, {2.0, 2.0});
      pav_eu_update_control_bits(&b.p, m.mode << 4, 0x30);
      pav_eu_default_exec_size(&b.p, 1);
      pav_eu_emit_add(&b.p, df(4), df(2), df(3));
      pav_eu_emit_mul(&b.p, df(6), df(2), df(5));
      ASSERT_EQ(b.run(), "");
      // EXPECT_EQ works for the infinite results too, because an infinity compares equal to
      // itself.
      EXPECT_EQ(b.get<double>(4, 0), m.positive) << "max + max";
      EXPECT_EQ(b.get<double>(4, 1), m.negative) << "-max + -max";
      EXPECT_EQ(b.get<double>(6, 0), m.positive) << "max * 2";
      EXPECT_EQ(b.get<double>(6, 1), m.negative) << "-max * 2";
   }
}

TEST(eu_alu_errors, an_opcode_korva_sim_does_not_execute_stops_the_thread)
{
   eu_bench b(80);
   exec8(b);
   pav_eu_emit_dp4(&b.p, f(4), f(2), f(3));
   // dp4 serves only as a well-formed instruction to alter; replacing its opcode leaves the other
   // fields as encoded.
   pav_native_insn *i = b.last();
   b.set(i, PAV_F_OPCODE, 10); // smov
   // The message has to name both the opcode and where it stands. The altered instruction is the
   // first of the program, hence byte 0.
   const std::string error = b.run();
   EXPECT_NE(error.find("smov"), std::string::npos) << error;
   EXPECT_NE(error.find("byte 0"), std::string::npos) << error;
}

// Here the opcode does not belong to the generation at all, so the message gives its number, 18,
// where the case above expects a name.
TEST(eu_alu_errors, an_opcode_the_generation_lacks_is_refused_by_the_decoder)
{
   eu_bench b(70);
   exec8(b);
   pav_eu_emit_mov(&b.p, ud(4), ud(2));
   b.set(b.last(), PAV_F_OPCODE, 18); // csel exists from generation 8
   EXPECT_NE(b.run().find("opcode 18"), std::string::npos);
}

} // namespace
