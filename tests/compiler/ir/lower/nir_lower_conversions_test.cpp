// Conversions with rounding and saturation, expanded into ALU code, against the host: each
// row converts random values and special ones and compares with a host computation of the
// same conversion (exact integer arithmetic, the C library's rounding and nextafter, and the
// processor's F16C conversions).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "../../util/numeric/float_oracles.h"
#include "alu_lowering_test_util.h"
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_math_builders.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "interp_test_build.h"
#include "nir_fp16_reference.h"
#include "util/numeric/half_float.h"

namespace {

using conv_fn = std::function<uint64_t(uint64_t)>;

// One row of the table. expected takes the source's raw bits in the low end of a 64-bit word and
// returns the destination's raw bits the same way. Bits above the destination's width don't
// matter, since the test masks them off.
struct conversion_row {
   const char *name;
   nir_alu_type_code src; // with its bit size
   nir_alu_type_code dst;
   unsigned mode;
   bool saturate;
   conv_fn expected;
};

unsigned bits_of(nir_alu_type_code t)
{
   return nir_alu_type_bit_size(t);
}

// The low bits set, so mask(8) is 0xff. The width of 64 is a case of its own because shifting a
// 64-bit value by 64 is undefined in C++.
uint64_t mask(unsigned bits)
{
   return bits >= 64 ? ~0ull : (1ull << bits) - 1;
}

// Moves the value's sign bit up to bit 63 and shifts back arithmetically, which copies it down
// through the upper bits: sext(0xff, 8) is -1 and sext(0x7f, 8) is 127. Bits above the given width
// are shifted out, so they need not be clear.
int64_t sext(uint64_t v, unsigned bits)
{
   return bits >= 64 ? (int64_t)v : (int64_t)(v << (64 - bits)) >> (64 - bits);
}

// Reads the low 32 bits as a float and ignores the upper half of the word.
float f32(uint64_t v)
{
   return std::bit_cast<float>((uint32_t)v);
}
double f64(uint64_t v)
{
   return std::bit_cast<double>(v);
}
uint64_t bits32(float f)
{
   return std::bit_cast<uint32_t>(f);
}

// A float of an exactly known value (a long double holds every 64-bit integer) rounded in a
// directed mode: the nearest float, moved one step when it lies on the wrong side.
uint64_t round_to_f32(long double v, unsigned mode)
{
   // Stored through memory: the 32-bit build may otherwise keep the long double's precision.
   volatile float rounded = (float)v;
   float f = rounded;
   // The comparison is made in long double, where both sides are exact. Both flags are false when
   // the conversion was exact, and then no mode moves the result. An infinite v equals its own
   // float, so it stays infinite too.
   const bool above = (long double)f > v, below = (long double)f < v;
   // For 16777217 the nearest float is 16777216, which is below. Rounding up steps it to 16777218,
   // while rounding down or toward zero keeps it.
   if ((mode == nir_rounding_ru && below) || (mode == nir_rounding_rtz && above && v > 0) ||
       (mode == nir_rounding_rtz && below && v < 0) || (mode == nir_rounding_rd && above)) {
      // Toward zero means up for a negative value. -16777219 is a tie that goes to -16777220,
      // below v, and one step up gives -16777218. The same step handles overflow: 1e300 becomes
      // infinity first, and rounding down or toward zero brings it back to FLT_MAX.
      const bool step_up = mode == nir_rounding_ru || (mode == nir_rounding_rtz && v < 0);
      f = std::nextafter(f, step_up ? INFINITY : -INFINITY);
   }
   return bits32(f);
}

// The saturated integer of a float already rounded to an integral value. A NaN fails both
// limit tests and gives what the plain conversion gives: the processor's "integer indefinite"
// (the most negative 32- or 64-bit value) cut to the destination's width.
uint64_t saturate_to_int(double t, bool is_signed, unsigned bits)
{
   // With the mask this gives 0x80000000 for 32 bits but 0 for 8 and 16 bits, because the only set
   // bits of the 32-bit pattern lie above those widths.
   if (std::isnan(t))
      return (bits == 64 ? 0x8000000000000000ull : 0xffffffff80000000ull) & mask(bits);
   // Both limits are exact doubles for widths up to 32 bits, which are the widths the rows use:
   // -128 and 127 for a signed byte, 0 and 4294967295 for an unsigned 32-bit integer.
   const double lo = is_signed ? -std::ldexp(1.0, bits - 1) : 0;
   const double hi = is_signed ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
   // Catches minus infinity, and for unsigned destinations -0.0 as well, which is what std::ceil
   // makes of -0.5. The limit goes through int64_t because converting a negative double straight
   // to an unsigned type is undefined.
   if (t <= lo)
      return (uint64_t)(int64_t)lo & mask(bits);
   // Catches plus infinity as well. The limit is built from integers here, so no double has to be
   // converted back.
   if (t >= hi)
      return is_signed ? (uint64_t)((1ull << (bits - 1)) - 1) : mask(bits);
   // Only values strictly between the limits arrive here, so the conversion to int64_t is in
   // range, and the mask cuts a negative one to its two's complement pattern.
   return (uint64_t)(int64_t)t & mask(bits);
}

// In the float to integer rows the host rounds first and clamps afterwards: 255.5 rounded up is
// 256, which then saturates to 255 for u8. The order matters at the ends of the range. An
// undefined rounding mode stands for truncation in the float to integer row. The unsigned source
// of the u32 to i16 row needs an upper limit only.
const conversion_row kRows[] = {
   {"f32 to i32, saturated", nir_type_float32, nir_type_int32, nir_rounding_undef, true,
    [](uint64_t x) { return saturate_to_int(std::trunc(f32(x)), true, 32); }},
   {"f32 to u8, saturated, up", nir_type_float32, nir_type_uint8, nir_rounding_ru, true,
    [](uint64_t x) { return saturate_to_int(std::ceil(f32(x)), false, 8); }},
   {"f64 to i16, saturated, nearest even", nir_type_float64, nir_type_int16, nir_rounding_rtne, true,
    [](uint64_t x) { return saturate_to_int(std::nearbyint(f64(x)), true, 16); }},
   {"f32 to u32, saturated, down", nir_type_float32, nir_type_uint32, nir_rounding_rd, true,
    [](uint64_t x) { return saturate_to_int(std::floor(f32(x)), false, 32); }},
   {"i32 to u8, saturated", nir_type_int32, nir_type_uint8, nir_rounding_undef, true,
    [](uint64_t x) { return (uint64_t)std::clamp<int64_t>(sext(x, 32), 0, 255); }},
   {"i32 to i8, saturated", nir_type_int32, nir_type_int8, nir_rounding_undef, true,
    [](uint64_t x) { return (uint64_t)std::clamp<int64_t>(sext(x, 32), -128, 127) & 0xff; }},
   {"u32 to i16, saturated", nir_type_uint32, nir_type_int16, nir_rounding_undef, true,
    [](uint64_t x) { return std::min<uint64_t>(x, 32767); }},
   {"u32 to f32, up", nir_type_uint32, nir_type_float32, nir_rounding_ru, false,
    [](uint64_t x) { return round_to_f32((long double)x, nir_rounding_ru); }},
   {"u32 to f32, down", nir_type_uint32, nir_type_float32, nir_rounding_rd, false,
    [](uint64_t x) { return round_to_f32((long double)x, nir_rounding_rd); }},
   {"i32 to f32, toward zero", nir_type_int32, nir_type_float32, nir_rounding_rtz, false,
    [](uint64_t x) { return round_to_f32((long double)sext(x, 32), nir_rounding_rtz); }},
   {"i64 to f32, up", nir_type_int64, nir_type_float32, nir_rounding_ru, false,
    [](uint64_t x) { return round_to_f32((long double)(int64_t)x, nir_rounding_ru); }},
   {"i64 to f32, down", nir_type_int64, nir_type_float32, nir_rounding_rd, false,
    [](uint64_t x) { return round_to_f32((long double)(int64_t)x, nir_rounding_rd); }},
   {"u64 to f32, toward zero", nir_type_uint64, nir_type_float32, nir_rounding_rtz, false,
    [](uint64_t x) { return round_to_f32((long double)x, nir_rounding_rtz); }},
   {"f64 to f32, up", nir_type_float64, nir_type_float32, nir_rounding_ru, false,
    [](uint64_t x) {
       // NaNs take the host's own double to float conversion, and the test then compares the
       // result bit for bit, payload included. This also holds for the rows rounding down and
       // toward zero.
       return std::isnan(f64(x)) ? bits32((float)f64(x)) : round_to_f32(f64(x), nir_rounding_ru);
    }},
   {"f64 to f32, down", nir_type_float64, nir_type_float32, nir_rounding_rd, false,
    [](uint64_t x) {
       return std::isnan(f64(x)) ? bits32((float)f64(x)) : round_to_f32(f64(x), nir_rounding_rd);
    }},
   {"f64 to f32, toward zero", nir_type_float64, nir_type_float32, nir_rounding_rtz, false,
    [](uint64_t x) {
       return std::isnan(f64(x)) ? bits32((float)f64(x)) : round_to_f32(f64(x), nir_rounding_rtz);
    }},
   {"f64 to f32, saturated, toward zero", nir_type_float64, nir_type_float32, nir_rounding_rtz, true,
    [](uint64_t x) {
       const double d = f64(x);
       if (std::isnan(d))
          return bits32((float)d);
       // Clamping in double precision before rounding turns infinities into FLT_MAX or -FLT_MAX,
       // so this row never expects an infinity. 3.4028236e38 lies above FLT_MAX and also comes out
       // as FLT_MAX.
       return round_to_f32(std::clamp(d, -(double)FLT_MAX, (double)FLT_MAX), nir_rounding_rtz);
    }},
   {"f32 to f16, up", nir_type_float32, nir_type_float16, nir_rounding_ru, false,
    [](uint64_t x) { return std::isnan(f32(x)) ? 0 : (uint64_t)fp16_reference(f32(x), nir_rounding_ru); }},
   {"f32 to f16, down", nir_type_float32, nir_type_float16, nir_rounding_rd, false,
    [](uint64_t x) { return std::isnan(f32(x)) ? 0 : (uint64_t)fp16_reference(f32(x), nir_rounding_rd); }},
   {"i32 to f16, saturated", nir_type_int32, nir_type_float16, nir_rounding_undef, true,
    [](uint64_t x) {
       // 65504 is the largest finite half, so 65505 and everything above it give 65504 and not
       // infinity. An int32 is exact in a double, which leaves the rounding to half as the only
       // one: 2049 is a tie and goes to the even 2048.
       return (uint64_t)fp16_reference((double)std::clamp<int64_t>(sext(x, 32), -65504, 65504),
                                       nir_rounding_rtne);
    }},
};

// Runs once per row of kRows. The fixture only builds the conversion, and the test body lowers it
// and runs it.
class ConversionTest : public InterpTest, public ::testing::WithParamInterface<conversion_row> {
 protected:
   nir_intrinsic_insn *convert(nir_value *x, nir_alu_type_code dst, unsigned mode, bool saturate)
   {
      nir_intrinsic_insn *in = intr(entry(), nir_intrinsic_convert_alu_types, {x}, 1, bits_of(dst));
      // Only the base type of the source is recorded, because its width is that of the operand x.
      // The destination type below keeps its bit size, which must agree with the width given to
      // the instruction's result.
      nir_intrinsic_set_src_type(in, nir_alu_type_base(GetParam().src));
      nir_intrinsic_set_dest_type(in, dst);
      nir_intrinsic_set_rounding_mode(in, mode);
      nir_intrinsic_set_saturate(in, saturate);
      return in;
   }
};

// Values worth converting: the specials of a float source, the ends of an integer source's
// range and of the destination's, and random bits.
std::vector<uint64_t> inputs_for(const conversion_row &r)
{
   // Every value returned fits in the source's width, which the caller relies on when it feeds the
   // list to an input of that size.
   const unsigned sb = bits_of(r.src);
   std::vector<uint64_t> v;
   if (nir_alu_type_base(r.src) == nir_type_float) {
      v = float_specials(sb);
      // Several of these sit on either side of a limit. 65519 rounds to the half 65504 while 65520
      // is the tie that goes to infinity, and 3.4028235e38 rounds to FLT_MAX while 3.4028236e38
      // rounds to infinity as a float.
      const double extra[] = {3.0e9, -1.0e10, 0.1, -0.1, 2.5, -2.5, 3.5, 255.5, 256.0, -0.5,
                              65519.0, 65520.0, 4294967295.0, 4294967296.0, 2147483647.0,
                              -2147483649.0, 32767.5, -32768.5, 1e300, -1e300, 3.4028235e38,
                              3.4028236e38};
      // A 32-bit source gets the nearest float to each entry, so 4294967295.0 turns into
      // 4294967296 and 1e300 into infinity. Only the 64-bit rows see the entries at full
      // precision.
      for (double d : extra)
         v.push_back(sb == 32 ? bits32((float)d) : std::bit_cast<uint64_t>(d));
   } else {
      // 16777217 is 2^24 + 1, the first integer a float can't hold, and 0x0020000000000001 is 2^53
      // + 1, the first a double can't hold. They and their neighbours force a rounding decision.
      const uint64_t extra[] = {0, 1, 2, 5, (uint64_t)-5, 255, 256, 300, 32767, 32768, 65504,
                                65505, 65535, 0x7fffffff, 0x80000000, 0xffffffff, 16777217,
                                16777219, 0x7fffffffffffffffull, 0x8000000000000000ull,
                                0x0020000000000001ull, (uint64_t)-16777217};
      // Wide entries are cut to narrow sources: at 32 bits, -5 is 0xfffffffb and
      // 0x8000000000000000 becomes another 0. The duplicates do no harm.
      for (uint64_t e : extra)
         v.push_back(e & mask(sb));
   }
   // The seed depends on the row alone, so a failing value turns up again in the next run.
   std::mt19937_64 rng(bits_of(r.dst) * 131 + r.mode);
   for (unsigned i = 0; i < 300; i++) {
      // Each third value keeps its low 16 bits, and its lowest bit decides whether the rest is all
      // ones or all zeros. With a 32-bit source, 0x1234 stays 4660 and 0x1235 becomes 0xffff1235,
      // which is -60875 as a signed integer. Full-width random integers would nearly all saturate
      // in an 8-bit destination and leave the middle of its range untested.
      uint64_t x = rng() & mask(sb);
      // Many values near the small ranges of narrow destinations.
      if (i % 3 == 0)
         x = (x & 0xffff) | ((x & 1) ? mask(sb) & ~0xffffull : 0);
      v.push_back(x);
   }
   return v;
}

TEST_P(ConversionTest, MatchesTheHost)
{
   const conversion_row &r = GetParam();
   const unsigned sb = bits_of(r.src), db = bits_of(r.dst);
   // The operand is a shader input and not a constant, so one built shader serves the whole list
   // of values.
   nir_intrinsic_insn *in = convert(divergent_input(entry(), 0, 1, sb), r.dst, r.mode, r.saturate);
   output(entry(), 0, &in->def);
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &in->insn);
   // The lowering is called directly on the instruction. nir_pass_lower_constant_conversions would
   // leave this one alone, as its operand isn't constant.
   EXPECT_TRUE(nir_lower_convert_alu_types_instr(&b, in));
   ASSERT_EQ(validate(), "");
   const std::vector<uint64_t> values = inputs_for(r);
   const auto out = run_on_values(shader, sb, values);
   unsigned failures = 0;
   // Stops after eight mismatches, since a broken expansion would otherwise report hundreds of
   // values for each row.
   for (size_t i = 0; i < values.size() && failures < 8; i++) {
      const uint64_t want = r.expected(values[i]) & mask(db);
      const uint64_t got = out[i].empty() ? ~0ull : out[i][0] & mask(db);
      // A NaN converted from float to half is checked only for being a NaN, because the rows
      // return a plain 0 for it and the payload is not pinned.
      const bool nan_half = nir_alu_type_base(r.dst) == nir_type_float && db == 16 &&
                            nir_alu_type_base(r.src) == nir_type_float &&
                            std::isnan(sb == 32 ? f32(values[i]) : f64(values[i]));
      // 0x7c00 is the half infinity. With the sign bit cleared, any pattern above it is a NaN, so
      // a value at or below it is a failure here.
      if (nan_half ? (got & 0x7fff) <= 0x7c00 : got != want) {
         ADD_FAILURE() << std::hex << "x = 0x" << values[i] << ": 0x" << got << " against 0x" << want;
         failures++;
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConversionTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<conversion_row> &info) {
                            // Test names may hold only letters, digits and underscores, so "f32 to
                            // i32, saturated" becomes f32_to_i32__saturated. Two rows must not
                            // turn into the same name, because gtest requires names to be unique
                            // within a suite.
                            std::string s;
                            for (const char *c = info.param.name; *c; c++)
                               s += isalnum((unsigned char)*c) ? *c : '_';
                            return s;
                         });

// Tests that look at the code built, or at the helpers of the lowering, and so need the source
// type, block and component count free instead of taken from a row.
class ConversionShapeTest : public InterpTest {
 protected:
   nir_intrinsic_insn *convert(nir_bblock *where, nir_value *x, nir_alu_type_code src,
                               nir_alu_type_code dst, unsigned mode, bool saturate)
   {
      // The result gets as many components as the operand, unlike the scalar conversions of
      // ConversionTest.
      nir_intrinsic_insn *in = intr(where, nir_intrinsic_convert_alu_types, {x}, x->num_components,
                                    bits_of(dst));
      nir_intrinsic_set_src_type(in, nir_alu_type_base(src));
      nir_intrinsic_set_dest_type(in, dst);
      nir_intrinsic_set_rounding_mode(in, mode);
      nir_intrinsic_set_saturate(in, saturate);
      return in;
   }
};

TEST_F(ConversionShapeTest, ConversionsThatNeedNoClampOrRoundingArePlain)
{
   struct row {
      nir_alu_type_code src, dst;
      unsigned mode;
      bool saturate;
      uint32_t op;
   };
   // Each row has a reason to need nothing extra. 65535 fits in an int32, 128 in a half and 2^31
   // in a float, so saturation has nothing to clamp. Widening f16 to f64 is exact in any mode.
   // f2i32 truncates by itself, rounding toward zero has its own f2f16 opcode, and an integer to
   // integer conversion has nothing to round.
   const row rows[] = {
      {nir_type_uint16, nir_type_int32, nir_rounding_undef, true, nir_op_u2u32},
      {nir_type_int8, nir_type_float16, nir_rounding_undef, true, nir_op_i2f16},
      {nir_type_int32, nir_type_float32, nir_rounding_rtne, true, nir_op_i2f32},
      {nir_type_float32, nir_type_float16, nir_rounding_rtz, false, nir_op_f2f16_rtz},
      {nir_type_float64, nir_type_float32, nir_rounding_rtne, false, nir_op_f2f32},
      {nir_type_float16, nir_type_float64, nir_rounding_ru, true, nir_op_f2f64},
      {nir_type_float32, nir_type_int32, nir_rounding_rtz, false, nir_op_f2i32},
      {nir_type_int64, nir_type_int16, nir_rounding_ru, false, nir_op_i2i16},
   };
   for (const row &r : rows) {
      // All rows append to the same block, and the shader is never run, so reusing input slot 0
      // with different widths has no effect on the checks.
      nir_value *x = divergent_input(entry(), 0, 1, bits_of(r.src));
      nir_intrinsic_insn *in = convert(entry(), x, r.src, r.dst, r.mode, r.saturate);
      output(entry(), 0, &in->def);
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &in->insn);
      nir_lower_convert_alu_types_instr(&b, in);
      // The last instruction of the block is the store made by output(). After the lowering its
      // source is whatever replaced the conversion.
      nir_value *v = nir_insn_as_intrinsic(nir_block_last_insn(entry()))->src[0].value;
      ASSERT_EQ(nir_value_producer(v)->kind, nir_insn_alu);
      nir_alu_insn *a = nir_insn_as_alu(nir_value_producer(v));
      EXPECT_EQ(a->op, r.op) << nir_alu_op_table[r.op].name;
      // The opcode must read x itself: a clamp or a rounding step in between would show up as a
      // different operand.
      EXPECT_EQ(a->src[0].src.value, x);
   }
}

TEST_F(ConversionShapeTest, OnlyConstantOperandsAreExpandedByThePass)
{
   // 3.0e9 is above the int32 maximum of 2147483647, so this constant conversion really needs its
   // clamp.
   nir_value *k = imm(entry(), std::bit_cast<uint32_t>(3.0e9f));
   nir_intrinsic_insn *c = convert(entry(), k, nir_type_float32, nir_type_int32, 0, true);
   output(entry(), 0, &c->def);
   nir_intrinsic_insn *v = convert(entry(), divergent_input(entry(), 0), nir_type_float32,
                                   nir_type_int32, 0, true);
   output(entry(), 1, &v->def);
   EXPECT_TRUE(nir_conversion_has_constant_operand(c));
   EXPECT_FALSE(nir_conversion_has_constant_operand(v));
   ASSERT_TRUE(nir_pass_lower_constant_conversions(shader));
   unsigned left = 0;
   for (nir_insn *i = nir_block_first_insn(entry()); i; i = nir_insn_next(i))
      left += i->kind == nir_insn_intrinsic &&
              nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_convert_alu_types;
   // The conversion left over is the one that reads the divergent input.
   EXPECT_EQ(left, 1u);
   // No metadata bit outside nir_md_cfg_kept may still be marked valid after the pass made
   // progress.
   EXPECT_EQ(impl->valid_md & nir_md_cfg_kept, impl->valid_md);
   // A second run finds only the divergent conversion and must report no progress.
   EXPECT_FALSE(nir_pass_lower_constant_conversions(shader));
}

TEST_F(ConversionShapeTest, TheClampLimitsPerSourceAndDestination)
{
   // low and high say whether a limit is expected at all. nir_conversion_clamp_limits reports a
   // limit that isn't needed as a null pointer.
   struct row {
      nir_alu_type_code src, dst;
      bool low, high;
      double lo, hi; // integer limits read as signed values of the source, floats as floats
   };
   // A limit is present only where the source can pass it. An int8 can be below 0 but never above
   // the uint32 maximum, so that row has a lower limit alone. A uint64 stays below 2^64, far under
   // FLT_MAX, and needs neither.
   const row rows[] = {
      {nir_type_float32, nir_type_float16, true, true, -65504, 65504},
      {nir_type_uint32, nir_type_float16, false, true, 0, 65504},
      {nir_type_uint8, nir_type_float16, false, false, 0, 0},
      {nir_type_int64, nir_type_float16, true, true, -65504, 65504},
      {nir_type_int16, nir_type_float16, false, false, 0, 0},
      {nir_type_uint64, nir_type_float32, false, false, 0, 0},
      {nir_type_float32, nir_type_uint8, true, true, 0, 255},
      {nir_type_int32, nir_type_uint8, true, true, 0, 255},
      {nir_type_int8, nir_type_uint32, true, false, 0, 0},
      {nir_type_uint32, nir_type_uint8, false, true, 0, 255},
      {nir_type_float64, nir_type_int32, true, true, -2147483648.0, 2147483647.0},
      {nir_type_uint32, nir_type_int32, false, true, 0, 2147483647.0},
      {nir_type_int32, nir_type_int16, true, true, -32768, 32767},
   };
   for (const row &r : rows) {
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      nir_value *lo, *hi;
      nir_conversion_clamp_limits(&b, r.src, r.dst, &lo, &hi);
      SCOPED_TRACE(::testing::Message() << std::hex << (int)r.src << " to " << (int)r.dst);
      EXPECT_EQ(lo != nullptr, r.low);
      EXPECT_EQ(hi != nullptr, r.high);
      const unsigned sb = bits_of(r.src);
      // Brings a limit of any source type to a double for one comparison. Integer limits must have
      // the source's width, since they are compared with the source value before it is converted.
      // No upper limit in the table has the source's sign bit set, so reading unsigned ones as
      // signed changes nothing.
      auto read = [&](nir_value *v) {
         const nir_const_slot s = nir_value_constant_slots(v)[0];
         if (nir_alu_type_base(r.src) == nir_type_float)
            return sb == 32 ? (double)s.f32 : sb == 64 ? s.f64 : (double)util_f16_to_f32(s.u16);
         EXPECT_EQ(v->bit_size, sb);
         return (double)sext(s.u64, sb);
      };
      // The value is read only when the limit exists and was expected. A mismatch in presence is
      // already reported above, and a null limit is never dereferenced.
      if (lo && r.low) {
         EXPECT_EQ(read(lo), r.lo);
      }
      if (hi && r.high) {
         // The float limit of int32 is 2^31 - 1 rounded to the nearest double-held float.
         EXPECT_EQ(read(hi), r.hi);
      }
   }
}

TEST_F(ConversionShapeTest, NextAfterStepsEveryWay)
{
   // x, direction, expected (32-bit), without and with denormals flushed.
   struct row {
      uint32_t x, y, keep, flush;
   };
   // Away from zero the bit pattern grows by one and toward zero it shrinks by one, for either
   // sign: -1.0 moving up goes from 0xbf800000 to 0xbf7fffff. Infinity steps back to the largest
   // finite float, equal operands give x, and a NaN operand comes back with its payload. Flushing
   // changes only the steps from zero, which land on the smallest normal 0x00800000 instead of the
   // denormal 0x00000001.
   const row rows[] = {
      {0x00000000, 0x3f800000, 0x00000001, 0x00800000},
      {0x80000000, 0xbf800000, 0x80000001, 0x80800000},
      {0x3f800000, 0x7f800000, 0x3f800001, 0x3f800001},
      {0x3f800000, 0x00000000, 0x3f7fffff, 0x3f7fffff},
      {0xbf800000, 0x7f800000, 0xbf7fffff, 0xbf7fffff},
      {0x7f800000, 0x00000000, 0x7f7fffff, 0x7f7fffff},
      {0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000},
      {0x7fc00001, 0x3f800000, 0x7fc00001, 0x7fc00001},
      {0x3f800000, 0x7fc00002, 0x7fc00002, 0x7fc00002},
   };
   for (bool flush : {false, true}) {
      // Starts over with an empty shader for each setting, so the code built for the first one
      // does not stay in the second.
      TearDown();
      SetUp();
      // Set before the code is built, so the setting is in place whether it is consulted while
      // emitting or while running.
      shader->info.float_controls_execution_mode = flush ? 0x10 : 0;
      nir_value *x = divergent_input(entry(), 0);
      nir_value *y = divergent_input(entry(), 1);
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, entry());
      output(entry(), 0, nir_emit_next_after(&b, x, y));
      // One shader is run again for each row with new inputs, which exercises the same
      // instructions on every case.
      for (const row &r : rows) {
         interp_config cfg;
         cfg.divergent_inputs[0] = {{r.x}};
         cfg.divergent_inputs[1] = {{r.y}};
         const interp_result res = interp_run(shader, cfg);
         ASSERT_EQ(res.status, interp_ok) << res.message;
         EXPECT_EQ(res.unit_outputs.at(0)[0][0], flush ? r.flush : r.keep)
            << std::hex << r.x << " towards " << r.y;
      }
   }
}

} // namespace
