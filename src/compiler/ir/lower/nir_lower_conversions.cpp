// Conversions with rounding and saturation: a convert_alu_types intrinsic (source and
// destination types, rounding mode, saturation, float controls as indices) expanded into ALU
// operations that give exactly the requested result; and the pass that does so for constant
// operands, so that constant folding can evaluate them.
#include <cmath>

#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/lower/nir_math_builders.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

// Expands convert_alu_types intrinsics into ALU operations. nir_lower_convert_alu_types_instr
// describes the conversion in a conv_types and emits a plain conversion when neither saturation
// nor rounding needs more. Otherwise it clamps the operand, rounds it in the source type and then
// converts, with two departures: float to integer applies its limits after converting, and a
// directed narrowing between floats converts first and corrects the result. The pass at the end
// applies this only to intrinsics whose operand is a constant and leaves the others in place.
struct conv_types {
   unsigned src_kind, dst_kind; // nir_type_int, _uint, _float or _bool
   unsigned src_bits, dst_bits;
};

bool is_integer(unsigned kind)
{
   return kind == nir_type_int || kind == nir_type_uint || kind == nir_type_bool;
}

nir_alu_type_code code(unsigned kind, unsigned bits)
{
   return (nir_alu_type_code)(kind | bits);
}

double largest_finite(unsigned bits)
{
   return bits == 16 ? 65504.0 : bits == 32 ? 3.4028234663852886e38 : 1.7976931348623157e308;
}

// Whether the destination's range may not hold every source value.
bool needs_saturation(const conv_types &t)
{
   // A signed source going to an unsigned type never passes these early exits, whatever the
   // widths, because negative values have no counterpart there.
   if (t.src_kind == t.dst_kind && t.dst_bits >= t.src_bits)
      return false;
   if (t.src_kind == nir_type_uint && t.dst_kind == nir_type_int && t.dst_bits > t.src_bits)
      return false;
   // The largest 64-bit integer, about 1.8e19, is far below the 32-bit float maximum, and 255 is
   // below the half maximum of 65504. A 16-bit unsigned source can reach 65535, so it goes on to
   // the clamp.
   if (is_integer(t.src_kind) && t.dst_kind == nir_type_float &&
       (t.dst_bits >= 32 || t.src_bits == 8))
      return false;
   return true;
}

// Whether, without saturation, the plain conversion already gives the mode's result.
bool plain_conversion_suffices(const conv_types &t, unsigned mode)
{
   const bool sf = t.src_kind == nir_type_float, df = t.dst_kind == nir_type_float;
   const bool directed = mode == nir_rounding_ru || mode == nir_rounding_rd || mode == nir_rounding_rtz;
   if (!sf && !df)
      return true;
   if (sf && df) {
      // Widening a float is exact, so the mode is irrelevant. When narrowing, only 32 to 16 bits
      // toward zero is left to the conversion builder, which receives the mode through plain_mode.
      if (t.dst_bits >= t.src_bits || !directed)
         return true;
      return t.src_bits == 32 && t.dst_bits == 16 && mode == nir_rounding_rtz;
   }
   // Float to integer conversion truncates by itself, so only toward-zero or an unspecified mode
   // needs no rounding step.
   if (sf)
      return mode == nir_rounding_rtz || mode == nir_rounding_undef;
   return !directed;
}

// The mode the plain conversion keeps: only narrowing float conversions care.
unsigned plain_mode(const conv_types &t, unsigned mode)
{
   return t.src_kind == nir_type_float && t.dst_kind == nir_type_float && t.dst_bits < t.src_bits
             ? mode
             : nir_rounding_undef;
}

nir_value *int_const(nir_build_ctx *b, int64_t v, unsigned bits)
{
   return nir_builder_imm_int(b, (uint64_t)v, bits);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}
nir_value *select(nir_build_ctx *b, nir_value *c, nir_value *x, nir_value *y)
{
   return nir_builder_alu_3src(b, nir_op_bcsel, c, x, y);
}

// Integer limits of a destination integer type, as (low, high) constants of its size.
void integer_limits(nir_build_ctx *b, unsigned kind, unsigned bits, nir_value **low,
                    nir_value **high)
{
   // 64 bits are handled apart because shifting 1ull by 64 is undefined. For 8 bits the limits are
   // 0 and 255, or -128 and 127.
   if (kind == nir_type_uint) {
      *low = int_const(b, 0, bits);
      *high = int_const(b, bits == 64 ? -1 : (int64_t)((1ull << bits) - 1), bits);
   } else {
      *low = int_const(b, bits == 64 ? INT64_MIN : -(int64_t)(1ull << (bits - 1)), bits);
      *high = int_const(b, bits == 64 ? INT64_MAX : (int64_t)((1ull << (bits - 1)) - 1), bits);
   }
}

// Rounding of an unsigned magnitude to m + 1 significant bits in a mode.
nir_value *round_unsigned(nir_build_ctx *b, nir_value *x, unsigned m, unsigned dst_bits,
                          unsigned mode)
{
   const unsigned bits = x->bit_size;
   // 0xffe0 is 65504, the largest finite half. Rounding down or toward zero must stop there: 70000
   // gives 65504, not infinity.
   if (dst_bits == 16 && bits >= 32 && (mode == nir_rounding_rd || mode == nir_rounding_rtz))
      x = alu2(b, nir_op_umin, x, int_const(b, 0xffe0, bits));
   nir_value *wide = bits < 32 ? nir_builder_alu_1src(b, nir_op_u2u32, x) : x;
   nir_value *msb = nir_builder_alu_1src(b, nir_op_ufind_msb, wide);
   // s is the number of low bits that do not fit. The signed maximum makes it 0 for small values
   // and also for zero, where ufind_msb gives -1.
   nir_value *s = alu2(b, nir_op_isub, alu2(b, nir_op_imax, msb, int_const(b, m, 32)),
                       int_const(b, m, 32));
   nir_value *unit = alu2(b, nir_op_ishl, int_const(b, 1, bits), s);
   // Clears the bits below the unit. With m = 23, 16777219 has its top bit at 24, so s is 1, the
   // unit is 2 and t is 16777218; rounding up then gives 16777220.
   nir_value *t = alu2(b, nir_op_iand, x,
                       nir_builder_alu_1src(b, nir_op_inot,
                                            alu2(b, nir_op_isub, unit, int_const(b, 1, bits))));
   if (mode != nir_rounding_ru)
      return t;
   // Exact values must not move up a unit. The saturating add keeps 0xffffffff from wrapping to 0:
   // it stays all ones, which a nearest conversion to 32-bit float turns into 2^32.
   return select(b, alu2(b, nir_op_ieq, x, t), x, alu2(b, nir_op_uadd_sat, t, unit));
}

// A narrowing float conversion rounded in a directed mode through the next representable
// value after the nearest one.
nir_value *narrow_directed(nir_build_ctx *b, nir_value *x, const conv_types &t, unsigned mode)
{
   auto one_way = [&](bool up) {
      // Rounds to nearest, then widens back, which is exact, to see on which side of x the result
      // fell. From 32 to 16 bits, 1.0007 becomes about 1.00098: rounding up keeps it, while
      // rounding down steps to 1.0. A NaN fails the comparison and keeps the converted value.
      nir_value *y = nir_builder_type_conversion(b, x, nir_type_float, code(nir_type_float, t.dst_bits), 0);
      nir_value *back = nir_builder_type_conversion(b, y, nir_type_float, code(nir_type_float, t.src_bits), 0);
      nir_value *inf = nir_builder_imm_float(b, up ? INFINITY : -INFINITY, t.dst_bits);
      nir_value *missed = up ? alu2(b, nir_op_flt, back, x) : alu2(b, nir_op_flt, x, back);
      return select(b, missed, nir_emit_next_after(b, y, inf), y);
   };
   if (mode == nir_rounding_ru)
      return one_way(true);
   if (mode == nir_rounding_rd)
      return one_way(false);
   // Toward zero means up for negative x and down otherwise. The sign is known only at run time,
   // so both results are built and one is selected.
   nir_value *up = one_way(true);
   nir_value *down = one_way(false);
   return select(b, alu2(b, nir_op_flt, x, nir_builder_imm_float(b, 0.0, t.src_bits)), up, down);
}

} // namespace

void nir_conversion_clamp_limits(nir_build_ctx *b, nir_alu_type_code src, nir_alu_type_code dst,
                                 nir_value **low, nir_value **high)
{
   *low = *high = nullptr;
   // The limits are constants of the source type, so the clamp can compare before converting. A
   // limit left null means that side needs no clamp.
   const unsigned sk = nir_alu_type_base(src), dk = nir_alu_type_base(dst);
   const unsigned sb = nir_alu_type_bit_size(src), db = nir_alu_type_bit_size(dst);
   if (dk == nir_type_float) {
      const double m = largest_finite(db);
      if (sk == nir_type_float) {
         *low = nir_builder_imm_float(b, -m, sb);
         *high = nir_builder_imm_float(b, m, sb);
      } else if (db == 16 && sk == nir_type_uint && sb >= 16) {
         *high = int_const(b, 65504, sb);
      } else if (db == 16 && sk == nir_type_int && sb >= 32) {
         *low = int_const(b, -65504, sb);
         *high = int_const(b, 65504, sb);
      }
      return;
   }
   if (dk == nir_type_uint) {
      // For 64 bits this double rounds to 2^64, just past the integer range, so the float limit
      // must not be converted to produce the saturated result.
      const double max = std::ldexp(1.0, (int)db) - 1;
      if (sk == nir_type_float) {
         *low = nir_builder_imm_float(b, 0.0, sb);
         *high = nir_builder_imm_float(b, max, sb);
      } else if (sk == nir_type_int) {
         *low = int_const(b, 0, sb);
         if (db < sb)
            *high = int_const(b, (int64_t)((1ull << db) - 1), sb);
      } else if (db < sb) {
         *high = int_const(b, (int64_t)((1ull << db) - 1), sb);
      }
      return;
   }
   // A signed destination of db bits.
   const int64_t lo = db == 64 ? INT64_MIN : -(int64_t)(1ull << (db - 1));
   const int64_t hi = db == 64 ? INT64_MAX : (int64_t)((1ull << (db - 1)) - 1);
   if (sk == nir_type_float) {
      *low = nir_builder_imm_float(b, (double)lo, sb);
      *high = nir_builder_imm_float(b, (double)hi, sb);
   } else if (sk == nir_type_uint) {
      // Equal widths need the upper limit too: 3000000000 as a 32-bit unsigned value has to become
      // 2147483647.
      if (db <= sb)
         *high = int_const(b, hi, sb);
   } else if (db < sb) {
      *low = int_const(b, lo, sb);
      *high = int_const(b, hi, sb);
   }
}

nir_value *nir_round_int_to_float_precision(nir_build_ctx *b, nir_value *x, nir_alu_type_code src,
                                            unsigned dst_bits, unsigned mode)
{
   const unsigned m = dst_bits == 32 ? 23 : dst_bits == 64 ? 52 : 10;
   const unsigned n = x->bit_size;
   // An integer with fewer bits than the mantissa is represented exactly, for example 16 bits in a
   // 32-bit float.
   if (n < m)
      return x;
   if (nir_alu_type_base(src) == nir_type_uint)
      return round_unsigned(b, x, m, dst_bits, mode);
   nir_value *neg = alu2(b, nir_op_ine, alu2(b, nir_op_ishr, x, int_const(b, n - 1, 32)),
                         int_const(b, 0, n));
   // The most negative value wraps to itself here, but read as unsigned it is the right magnitude,
   // 2^(n-1).
   nir_value *a = nir_builder_alu_1src(b, nir_op_iabs, x);
   // Rounding a magnitude up can reach the sign bit: 0x7fffffff would become 0x80000000. Capping
   // it at the signed maximum keeps the sign, and conversion to nearest still yields 2^31.
   nir_value *max = int_const(b, n == 64 ? INT64_MAX : (int64_t)((1ull << (n - 1)) - 1), n);
   nir_value *p, *q;
   // p is the result for non-negative x and q the magnitude for negative x. Rounding down enlarges
   // a negative magnitude: -16777217 with m = 23 becomes -16777218.
   if (mode == nir_rounding_rd) {
      p = round_unsigned(b, a, m, dst_bits, nir_rounding_rd);
      q = alu2(b, nir_op_umin, max, round_unsigned(b, a, m, dst_bits, nir_rounding_ru));
   } else if (mode == nir_rounding_rtz) {
      p = q = round_unsigned(b, a, m, dst_bits, nir_rounding_rtz);
   } else {
      p = alu2(b, nir_op_umin, round_unsigned(b, a, m, dst_bits, mode), max);
      q = round_unsigned(b, a, m, dst_bits, nir_rounding_rd);
   }
   return select(b, neg, nir_builder_alu_1src(b, nir_op_ineg, q), p);
}

bool nir_conversion_has_constant_operand(const nir_intrinsic_insn *in)
{
   // Looks only at the direct producer, so a constant that arrives through another instruction
   // does not count.
   return nir_value_producer(in->src[0].value)->kind == nir_insn_load_const;
}

bool nir_lower_convert_alu_types_instr(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   nir_builder_set_cursor(b, nir_insert_before_instr, &in->insn);
   // The float controls belong to the builder, not to this instruction, so they are saved here and
   // restored before returning.
   const uint32_t saved_fp = b->fp_math_ctrl;
   b->fp_math_ctrl = nir_intrinsic_fp_math_ctrl(in);
   nir_value *x = in->src[0].value;
   const nir_alu_type_code dst = (nir_alu_type_code)nir_intrinsic_dest_type(in);
   const conv_types t = {nir_alu_type_base((nir_alu_type_code)nir_intrinsic_src_type(in)),
                         nir_alu_type_base(dst), x->bit_size, nir_alu_type_bit_size(dst)};
   const nir_alu_type_code src = code(t.src_kind, t.src_bits);
   const unsigned mode = nir_intrinsic_rounding_mode(in);
   // Dropping a saturation that cannot take effect lets the plain conversion be chosen below.
   const bool saturate = nir_intrinsic_saturate(in) && needs_saturation(t);
   const bool sf = t.src_kind == nir_type_float, df = t.dst_kind == nir_type_float;

   nir_value *result;
   if (!saturate && plain_conversion_suffices(t, mode)) {
      result = nir_builder_type_conversion(b, x, nir_alu_type_base(src), dst, plain_mode(t, mode));
   } else {
      b->fp_math_ctrl = FP_MATH_ALL;
      nir_value *v = x;
      if (saturate && !(sf && !df)) {
         nir_value *low, *high;
         nir_conversion_clamp_limits(b, src, dst, &low, &high);
         // Despite its name, lt holds fge for floats, and the operands are swapped to match. A NaN
         // fails both comparisons and passes through unclamped, while an infinity becomes the
         // finite limit.
         const uint32_t lt = sf ? nir_op_fge : t.src_kind == nir_type_int ? nir_op_ilt : nir_op_ult;
         if (low)
            v = select(b, sf ? alu2(b, lt, low, v) : alu2(b, lt, v, low), low, v);
         if (high)
            v = select(b, sf ? alu2(b, lt, v, high) : alu2(b, lt, high, v), high, v);
      }
      // Set when v already has the destination type, so that it is not converted a second time.
      bool converted = false;
      if (sf && !df) {
         // The conversion below truncates, so the value is made integral first: 2.5 gives 3
         // rounding up, and 2 rounding down or to even. Toward zero needs no step.
         if (mode == nir_rounding_ru)
            v = nir_builder_alu_1src(b, nir_op_fceil, v);
         else if (mode == nir_rounding_rd)
            v = nir_builder_alu_1src(b, nir_op_ffloor, v);
         else if (mode == nir_rounding_rtne)
            v = nir_builder_alu_1src(b, nir_op_fround_even, v);
      } else if (!sf && df) {
         if (mode == nir_rounding_ru || mode == nir_rounding_rd || mode == nir_rounding_rtz)
            v = nir_round_int_to_float_precision(b, v, src, t.dst_bits, mode);
      } else if (sf && df && t.dst_bits < t.src_bits &&
                 (mode == nir_rounding_ru || mode == nir_rounding_rd || mode == nir_rounding_rtz)) {
         v = narrow_directed(b, v, t, mode);
         converted = true;
      }
      result = converted ? v : nir_builder_type_conversion(b, v, nir_alu_type_base(src), dst, 0);
      if (saturate && sf && !df) {
         // The comparisons are made in float; the results are the destination's own limits
         // (a float limit rounded to nearest may lie outside the destination's range).
         nir_value *flow, *fhigh, *ilow, *ihigh;
         nir_conversion_clamp_limits(b, src, dst, &flow, &fhigh);
         integer_limits(b, t.dst_kind, t.dst_bits, &ilow, &ihigh);
         // The original x is compared, not the rounded v. For 32-bit float to signed 32-bit, the
         // upper limit 2147483647 is held as 2147483648.0; 3e9 reaches it and selects the integer
         // 2147483647. A NaN selects neither limit.
         result = select(b, alu2(b, nir_op_fge, flow, x), ilow, result);
         result = select(b, alu2(b, nir_op_fge, x, fhigh), ihigh, result);
      }
   }
   // Uses are moved to the new value before the intrinsic is detached, so none is left pointing at
   // a removed instruction.
   nir_value_move_all_uses(&in->def, result);
   nir_instr_detach(&in->insn);
   b->fp_math_ctrl = saved_fp;
   return true;
}

namespace {

bool lower_constant_conversion(nir_func_body *impl, nir_insn *insn, void *)
{
   if (insn->kind != nir_insn_intrinsic)
      return false;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   if (in->intrinsic != nir_intrinsic_convert_alu_types || !nir_conversion_has_constant_operand(in))
      return false;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
   return nir_lower_convert_alu_types_instr(&b, in);
}

} // namespace

bool nir_pass_lower_constant_conversions(nir_shader_ir *shader)
{
   return nir_shader_lower_each_instr(shader, lower_constant_conversion, nullptr, nir_md_cfg_kept);
}
