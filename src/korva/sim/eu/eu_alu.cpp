// The ALU opcodes of generations 7, 7.5 and 8 as the instruction descriptions define them.
// Each channel reads its sources in the instruction's execution domain (integer, single or
// double precision), computes, saturates, sets its flag bit when a condition modifier asks
// for it (not for sel and csel, whose modifier chooses instead) and writes the destination
// converted to its type; the accumulator takes the result when accumulator writes are on.
//
// sad2 and sada2 sum the absolute differences of byte pairs; generation 8's madm is the IEEE
// macros' fused multiply-add, without the extra intermediate bits the macros keep in the
// accumulators.
//
// The extended-math functions (the math instruction) are computed correctly rounded to single
// precision (in double precision, then rounded once): the instruction descriptions give no
// precision of their own. Integer division by zero gives a quotient of all ones and the
// dividend as remainder.
#include <fenv.h>
#include <float.h>
#include <math.h>
#include <string.h>

#include "korva/sim/eu/eu_internal.h"

namespace ksim::eu {

bool is_float_math(unsigned fn)
{
   return fn >= PAV_MATH_INV && fn <= PAV_MATH_POW && fn != PAV_MATH_SINCOS;
}

double float_math(unsigned fn, double x, double y)
{
   switch (fn) {
   case PAV_MATH_INV: return 1.0 / x;
   case PAV_MATH_LOG: return x < 0 ? NAN : log2(x);
   case PAV_MATH_EXP: return exp2(x);
   case PAV_MATH_SQRT: return sqrt(x);
   case PAV_MATH_RSQ: return x < 0 ? NAN : 1.0 / sqrt(x);
   case PAV_MATH_SIN: return sin(x);
   case PAV_MATH_COS: return cos(x);
   case PAV_MATH_FDIV: return x / y;
   default: // PAV_MATH_POW: exp2(y log2 x): a negative base has no logarithm.
      return x < 0 ? NAN : pow(x, y);
   }
}

namespace {

// x rounded to the domain's precision in the mode (a double result is x itself).
double round_to(domain dom, unsigned mode, double x)
{
   return dom == domain::f32 ? round_f32(x, mode) : x;
}

// The double nearest to the exact value s + err (s the sum or product rounded to nearest, err
// what that rounding lost) in the mode.
double directed(double s, double err, unsigned mode)
{
   if (mode == 0 || err == 0 || !isfinite(s))
      return s;
   const bool above = err > 0; // the exact value lies above s
   if (mode == 3)
      return (s > 0) == above || s == 0 ? s : nextafter(s, 0.0);
   if (mode == 1)
      return above ? nextafter(s, INFINITY) : s;
   return above ? s : nextafter(s, -INFINITY);
}

// A double result that overflowed from finite operands, in the mode: infinity to nearest and
// away from zero in the direction of the mode, the largest finite double of its sign otherwise.
double overflowed(double s, unsigned mode)
{
   const bool keep = mode == 0 || (mode == 1 && s > 0) || (mode == 2 && s < 0);
   return keep ? s : copysign(DBL_MAX, s);
}

// a + b and a * b in the domain and mode; doubles take the error term of the rounding to nearest.
// A single-precision sum of operands far apart is inexact in double precision too: its error
// term moves the double sum one step the way a directed mode goes before the rounding to single
// precision, which otherwise would take a double sum that is itself a float for exact.
double add_in(domain dom, unsigned mode, double a, double b)
{
   const double s = a + b;
   const double bv = s - a, err = (a - (s - bv)) + (b - bv);
   if (dom != domain::f64)
      return round_to(dom, mode, directed(s, err, mode));
   if (isinf(s) && isfinite(a) && isfinite(b))
      return overflowed(s, mode);
   return directed(s, err, mode);
}

// A double multiply-add, fused, rounded once in the mode (0 to nearest, 1 up, 2 down, 3 toward
// zero): the host's fma in that rounding mode, the caller's mode put back.
double fma_in(unsigned mode, double b, double c, double a)
{
   if (mode == 0)
      return fma(b, c, a);
   static const int host_modes[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
   const int before = fegetround();
   fesetround(host_modes[mode & 3]);
   const volatile double r = fma(b, c, a);
   fesetround(before);
   return r;
}

double mul_in(domain dom, unsigned mode, double a, double b)
{
   const double p = a * b;
   if (dom != domain::f64)
      return round_to(dom, mode, p);
   if (isinf(p) && isfinite(a) && isfinite(b))
      return overflowed(p, mode);
   return directed(p, fma(a, b, -p), mode);
}

uint32_t bit_reverse(uint32_t v)
{
   uint32_t r = 0;
   for (unsigned b = 0; b < 32; b++)
      r |= (v >> b & 1) << (31 - b);
   return r;
}

unsigned popcount(uint64_t v)
{
   unsigned n = 0;
   for (; v; v &= v - 1)
      n++;
   return n;
}

int leading_zeros(uint32_t v)
{
   int n = 0;
   for (int b = 31; b >= 0 && !(v >> b & 1); b--)
      n++;
   return n;
}

// Round half to even without the floating-point environment's rounding mode.
double round_even(double x)
{
   if (!isfinite(x))
      return x;
   // A zero result keeps the operand's sign, as every rounding does (-0.5 gives -0).
   const double lo = floor(x), frac = x - lo;
   const double r = frac > 0.5 ? lo + 1 : frac < 0.5 ? lo : fmod(lo, 2.0) == 0 ? lo : lo + 1;
   return copysign(r, x);
}

bool is_unsigned_src(const ksim_eu_insn &insn, unsigned n)
{
   return !is_signed_type(insn.src[n].type) && !is_float_type(insn.src[n].type);
}

// Whether both sources of a comparison are unsigned integers.
bool unsigned_operands(const ksim_eu_insn &insn)
{
   return is_unsigned_src(insn, 0) && is_unsigned_src(insn, 1);
}

// An integer as an ordered key: two unsigned sources compare as unsigned 64-bit values (for
// narrower types, held zero-extended, both orders agree).
int64_t order_key(num v, bool unsigned_ints)
{
   return unsigned_ints ? (int64_t)((uint64_t)v.i ^ (1ull << 63)) : v.i;
}

// The smaller (l, le) or larger (g, ge) of two values; a NaN gives the other. Floats order -0
// below +0, so that either order of the sources gives the same zero (the minimum -0, the
// maximum +0) and the min and max forms commute.
num min_max(unsigned cond, num a, num b, domain dom, bool unsigned_ints)
{
   const bool min = cond == PAV_CONDITIONAL_L || cond == PAV_CONDITIONAL_LE;
   if (dom == domain::integer) {
      const int64_t x = order_key(a, unsigned_ints), y = order_key(b, unsigned_ints);
      return (min ? x < y : x >= y) ? a : b;
   }
   if (isnan(a.f))
      return b;
   if (isnan(b.f))
      return a;
   if (a.f == 0 && b.f == 0)
      return (signbit(a.f) != 0) == min ? a : b;
   return (min ? a.f < b.f : a.f >= b.f) ? a : b;
}

bool compare(unsigned cond, num a, num b, domain dom, bool nan_aware, bool unsigned_ints)
{
   if (dom == domain::integer) {
      const int64_t x = order_key(a, unsigned_ints), y = order_key(b, unsigned_ints);
      switch (cond) {
      case PAV_CONDITIONAL_Z: return x == y;
      case PAV_CONDITIONAL_NZ: return x != y;
      case PAV_CONDITIONAL_G: return x > y;
      case PAV_CONDITIONAL_GE: return x >= y;
      case PAV_CONDITIONAL_L: return x < y;
      case PAV_CONDITIONAL_LE: return x <= y;
      default: return false;
      }
   }
   // cmpn: a NaN in source 1 makes the ordered comparisons true, one in source 0 false.
   if (nan_aware && cond >= PAV_CONDITIONAL_G && cond <= PAV_CONDITIONAL_LE) {
      if (isnan(b.f))
         return true;
      if (isnan(a.f))
         return false;
   }
   switch (cond) {
   case PAV_CONDITIONAL_Z: return a.f == b.f;
   case PAV_CONDITIONAL_NZ: return !(a.f == b.f);
   case PAV_CONDITIONAL_G: return a.f > b.f;
   case PAV_CONDITIONAL_GE: return a.f >= b.f;
   case PAV_CONDITIONAL_L: return a.f < b.f;
   case PAV_CONDITIONAL_LE: return a.f <= b.f;
   case PAV_CONDITIONAL_U: return isnan(a.f) || isnan(b.f);
   default: return false;
   }
}


unsigned int_bits(const ksim_eu_insn &insn)
{
   return type_size(insn.src[0].type) == 8 ? 64 : 32;
}

uint64_t low_bits(int64_t v, unsigned type)
{
   const unsigned size = type_size(type);
   return size == 8 ? (uint64_t)v : (uint64_t)v & ((1ull << (8 * size)) - 1);
}

// The extended-math function of a math instruction on floats.
bool math_float(unsigned fn, domain dom, num a, num b, num *r, std::string *error)
{
   if (dom == domain::f64) {
      *error = "math of double-precision operands, which the generation does not have";
      return false;
   }
   if (!is_float_math(fn)) {
      *error = "math function " + std::to_string(fn) + ", which korva-sim does not execute";
      return false;
   }
   r->f = round_f32(float_math(fn, a.f, b.f), 0);
   return true;
}

bool math_int(unsigned fn, const ksim_eu_insn &insn, num a, num b, num *r, std::string *error)
{
   const bool is_signed = is_signed_type(insn.src[0].type);
   int64_t q, m;
   if (b.i == 0) {
      q = is_signed ? -1 : (int64_t)UINT32_MAX;
      m = a.i;
   } else if (is_signed && b.i == -1) {
      q = (int64_t)(0 - (uint64_t)a.i); // INT32_MIN / -1 stays INT32_MIN in 32 bits
      m = 0;
   } else if (is_signed) {
      q = a.i / b.i;
      m = a.i % b.i;
   } else {
      q = (int64_t)((uint64_t)a.i / (uint64_t)b.i);
      m = (int64_t)((uint64_t)a.i % (uint64_t)b.i);
   }
   switch (fn) {
   case PAV_MATH_INT_DIV_QUOTIENT: r->i = q; return true;
   case PAV_MATH_INT_DIV_REMAINDER: r->i = m; return true;
   default:
      *error = "math function " + std::to_string(fn) + ", which the generation does not have";
      return false;
   }
}

struct channel {
   const ksim_eu_device &d;
   ksim_eu_thread *t;
   const ksim_eu_insn &insn;
   domain dom;
   std::string *error;
   unsigned c;
   num s[3];
};

// The sum of absolute differences of sad2 and sada2 for channel c: the byte at the channel's
// element of each source (its region as for any byte source) and the byte after it, each signed
// or not as its type says, the differences of the two pairs made positive and added.
bool byte_pair_sad(const channel &ch, int64_t *out)
{
   int64_t sum = 0;
   for (unsigned k = 0; k < 2; k++) {
      int64_t v[2];
      for (unsigned n = 0; n < 2; n++) {
         ksim_eu_operand o = ch.insn.src[n];
         if (o.file == PAV_IMMEDIATE_VALUE || type_size(o.type) != 1) {
            *ch.error = std::string(ch.insn.name) + " of sources other than byte registers";
            return false;
         }
         o.subnr = (uint8_t)(o.subnr + k);
         uint64_t bits;
         if (!read_source_bits(*ch.t, ch.insn, o, ch.c, &bits, ch.error))
            return false;
         v[n] = o.type == PAV_TYPE_B ? (int64_t)(int8_t)bits : (int64_t)(uint8_t)bits;
      }
      sum += v[0] > v[1] ? v[0] - v[1] : v[1] - v[0];
   }
   *out = sum;
   return true;
}

// Reads source n of a channel at element e (e is the channel but for the dot products).
bool src(channel &ch, unsigned n, unsigned e, num *out)
{
   return read_source(ch.d, *ch.t, ch.insn, n, e, ch.dom, out, ch.error);
}

// The result of one channel in the domain `*rdom` (which the opcode may change, for
// conversions). False with error.
bool compute(channel &ch, num *r, domain *rdom)
{
   const ksim_eu_insn &insn = ch.insn;
   const domain dom = ch.dom;
   const num a = ch.s[0], b = ch.s[1], c2 = ch.s[2];
   *rdom = dom;
   const unsigned mode = rounding_mode(*ch.t);
   switch (insn.opcode) {
   case PAV_OPCODE_MOV:
   case PAV_OPCODE_DIM:
      *r = a;
      return true;
   case PAV_OPCODE_SEL:
      if (insn.pred_control)
         *r = predicate(*ch.t, insn, ch.c) ? a : b;
      else
         *r = min_max(insn.cond_mod, a, b, dom, unsigned_operands(insn));
      return true;
   case PAV_OPCODE_CSEL: {
      num zero;
      *r = compare(insn.cond_mod, c2, zero, dom, false, false) ? a : b;
      return true;
   }
   case PAV_OPCODE_NOT: r->i = ~a.i; return true;
   case PAV_OPCODE_AND: r->i = a.i & b.i; return true;
   case PAV_OPCODE_OR: r->i = a.i | b.i; return true;
   case PAV_OPCODE_XOR: r->i = a.i ^ b.i; return true;
   case PAV_OPCODE_SHL: {
      const unsigned bits = int_bits(insn);
      r->i = (int64_t)((uint64_t)a.i << ((uint64_t)b.i & (bits - 1)));
      return true;
   }
   case PAV_OPCODE_SHR: {
      const unsigned bits = int_bits(insn);
      r->i = (int64_t)(low_bits(a.i, insn.src[0].type) >> ((uint64_t)b.i & (bits - 1)));
      return true;
   }
   case PAV_OPCODE_ASR: {
      const unsigned bits = int_bits(insn);
      const int64_t v = is_signed_type(insn.src[0].type) ? a.i : wrap_int(a.i, bits == 64 ? PAV_TYPE_Q : PAV_TYPE_D);
      r->i = v >> ((uint64_t)b.i & (bits - 1));
      return true;
   }
   case PAV_OPCODE_ADD:
      if (dom == domain::integer)
         r->i = (int64_t)((uint64_t)a.i + (uint64_t)b.i);
      else
         r->f = add_in(dom, mode, a.f, b.f);
      return true;
   case PAV_OPCODE_MUL:
      if (dom == domain::integer)
         r->i = (int64_t)((uint64_t)a.i * (uint64_t)b.i);
      else
         r->f = mul_in(dom, mode, a.f, b.f);
      return true;
   case PAV_OPCODE_AVG:
      r->i = (int64_t)((uint64_t)a.i + (uint64_t)b.i + 1) >> 1;
      return true;
   case PAV_OPCODE_MAC: {
      const ksim_eu_acc &acc = ch.t->acc[(insn.group + ch.c) & 63];
      if (dom == domain::integer)
         r->i = (int64_t)((uint64_t)acc.i + (uint64_t)a.i * (uint64_t)b.i);
      else
         r->f = round_to(dom, mode, acc.f + round_to(dom, mode, a.f * b.f));
      return true;
   }
   case PAV_OPCODE_MACH: {
      // The high 32 bits of the full 64-bit product; the accumulator keeps the product.
      int64_t product;
      uint64_t high;
      if (is_unsigned_src(insn, 0) && is_unsigned_src(insn, 1)) {
         const uint64_t p = (uint64_t)(uint32_t)a.i * (uint64_t)(uint32_t)b.i;
         product = (int64_t)p;
         high = p >> 32;
      } else {
         product = (int64_t)((uint64_t)a.i * (uint64_t)b.i);
         high = (uint64_t)(product >> 32);
      }
      ch.t->acc[(insn.group + ch.c) & 63].i = product;
      r->i = (int64_t)high;
      return true;
   }
   case PAV_OPCODE_ADDC:
   case PAV_OPCODE_SUBB: {
      const uint64_t x = (uint32_t)a.i, y = (uint32_t)b.i;
      const bool add = insn.opcode == PAV_OPCODE_ADDC;
      ch.t->acc[(insn.group + ch.c) & 63].i = add ? (int64_t)((x + y) >> 32) : (int64_t)(x < y);
      r->i = (int64_t)(uint32_t)(add ? x + y : x - y);
      return true;
   }
   case PAV_OPCODE_FRC: r->f = round_to(dom, mode, a.f - floor(a.f)); return true;
   case PAV_OPCODE_RNDU: r->f = ceil(a.f); return true;
   case PAV_OPCODE_RNDD: r->f = floor(a.f); return true;
   case PAV_OPCODE_RNDE: r->f = round_even(a.f); return true;
   case PAV_OPCODE_RNDZ: r->f = trunc(a.f); return true;
   case PAV_OPCODE_LZD: r->i = leading_zeros((uint32_t)a.i); return true;
   case PAV_OPCODE_FBH: {
      uint32_t v = (uint32_t)a.i;
      if (is_signed_type(insn.src[0].type) && (int32_t)v < 0)
         v = ~v; // the first bit that differs from the sign
      r->i = v == 0 ? (int64_t)UINT32_MAX : leading_zeros(v);
      return true;
   }
   case PAV_OPCODE_FBL: {
      const uint32_t v = (uint32_t)a.i;
      int n = 0;
      while (v && !(v >> n & 1))
         n++;
      r->i = v == 0 ? (int64_t)UINT32_MAX : n;
      return true;
   }
   case PAV_OPCODE_CBIT: r->i = popcount(low_bits(a.i, insn.src[0].type)); return true;
   case PAV_OPCODE_BFREV: r->i = bit_reverse((uint32_t)a.i); return true;
   case PAV_OPCODE_BFE: {
      // Width in source 0, offset in source 1, the value in source 2.
      const unsigned w = (unsigned)a.i & 31, o = (unsigned)b.i & 31;
      const uint32_t v = (uint32_t)c2.i;
      if (w == 0) {
         r->i = 0;
      } else if (is_signed_type(insn.src[2].type)) {
         r->i = w + o < 32 ? (int32_t)(v << (32 - w - o)) >> (32 - w) : (int32_t)v >> o;
      } else {
         r->i = w + o < 32 ? (v << (32 - w - o)) >> (32 - w) : v >> o;
      }
      return true;
   }
   case PAV_OPCODE_BFI1: {
      const unsigned w = (unsigned)a.i & 31, o = (unsigned)b.i & 31;
      r->i = (uint32_t)(((1ull << w) - 1) << o);
      return true;
   }
   case PAV_OPCODE_BFI2: {
      // The insert (source 1) moves to the mask's lowest set bit, then replaces base bits.
      const uint32_t mask = (uint32_t)a.i, base = (uint32_t)c2.i;
      uint32_t insert = (uint32_t)b.i;
      if (mask) {
         for (uint32_t m = mask; !(m & 1); m >>= 1)
            insert <<= 1;
      }
      r->i = (base & ~mask) | (insert & mask);
      return true;
   }
   case PAV_OPCODE_SAD2:
   case PAV_OPCODE_SADA2: {
      int64_t sad;
      if (!byte_pair_sad(ch, &sad))
         return false;
      // sada2 adds the accumulator's word of the channel.
      if (insn.opcode == PAV_OPCODE_SADA2)
         sad += (int64_t)(uint16_t)ch.t->acc[(insn.group + ch.c) & 63].i;
      r->i = sad;
      *rdom = domain::integer;
      return true;
   }
   case PAV_OPCODE_MADM:
      // The IEEE macros' multiply-add: fused, in the precision of its type. The extra mantissa
      // and exponent bits the macros keep in the accumulators (the operands' selectors) are not
      // kept: every madm rounds its fused result, which is what a macro sequence computes when
      // no intermediate needs them.
      if (dom == domain::integer) {
         *ch.error = "madm of integer operands";
         return false;
      }
      [[fallthrough]];
   case PAV_OPCODE_MAD:
      if (dom == domain::f64)
         r->f = fma_in(mode, b.f, c2.f, a.f);
      else if (dom == domain::f32)
         // The directed modes round the fused result, exact in double precision but for ties
         // of its rounding there (the product of two singles is exact).
         r->f = mode == 0 ? fmaf((float)b.f, (float)c2.f, (float)a.f) : round_f32(fma(b.f, c2.f, a.f), mode);
      else
         r->i = (int64_t)((uint64_t)a.i + (uint64_t)b.i * (uint64_t)c2.i);
      return true;
   case PAV_OPCODE_LRP:
      r->f = round_to(dom, mode, round_to(dom, mode, a.f * b.f) + round_to(dom, mode, round_to(dom, mode, 1.0 - a.f) * c2.f));
      return true;
   case PAV_OPCODE_F32TO16:
      r->i = (int64_t)float_bits(a.f, PAV_TYPE_HF, mode);
      *rdom = domain::integer;
      return true;
   case PAV_OPCODE_F16TO32:
      r->f = f16_to_f32((uint16_t)a.i);
      *rdom = domain::f32;
      return true;
   case PAV_OPCODE_MATH:
      if (insn.cond_mod >= PAV_MATH_INT_DIV_QUOTIENT_AND_REMAINDER && insn.cond_mod <= PAV_MATH_INT_DIV_REMAINDER) {
         if (dom != domain::integer) {
            *ch.error = "integer division of float operands";
            return false;
         }
         return math_int(insn.cond_mod, insn, a, b, r, ch.error);
      }
      return math_float(insn.cond_mod, dom, a, b, r, ch.error);
   case PAV_OPCODE_DP4: case PAV_OPCODE_DPH: case PAV_OPCODE_DP3: case PAV_OPCODE_DP2: {
      const unsigned n = insn.opcode == PAV_OPCODE_DP2 ? 2 : insn.opcode == PAV_OPCODE_DP3 ? 3 : 4;
      const unsigned first = ch.c & ~3u;
      // The first product starts the sum (a sum from +0 would lose the sign of a -0 product).
      double sum = 0;
      for (unsigned k = 0; k < n; k++) {
         num x, y;
         if (!src(ch, 0, first + k, &x) || !src(ch, 1, first + k, &y))
            return false;
         if (insn.opcode == PAV_OPCODE_DPH && k == 3)
            x.f = 1.0;
         const double product = round_to(dom, mode, x.f * y.f);
         sum = k == 0 ? product : round_to(dom, mode, sum + product);
      }
      r->f = sum;
      return true;
   }
   case PAV_OPCODE_LINE: case PAV_OPCODE_PLN: {
      // Source 0 holds the plane's coefficients in the dwords 0, 1 and 3 from its start, whatever
      // its region (the encoder gives it a scalar one); source 1 the coordinates, for pln x and
      // then y in the register after it.
      num p0, p1, p3, y;
      auto coefficient = [&](unsigned k, num *out) {
         ksim_eu_insn at = insn;
         at.src[0].subnr = (uint8_t)(insn.src[0].subnr + 4 * k);
         at.src[0].vstride = 0, at.src[0].width = 1, at.src[0].hstride = 0;
         return read_source(ch.d, *ch.t, at, 0, ch.c, dom, out, ch.error);
      };
      if (!coefficient(0, &p0) || !coefficient(1, &p1) || !coefficient(3, &p3))
         return false;
      if (insn.opcode == PAV_OPCODE_LINE) {
         r->f = round_to(dom, mode, round_to(dom, mode, p0.f * b.f) + p3.f);
         return true;
      }
      // Beyond eight channels the coordinates come in pairs of registers per eight channels:
      // x of channels 8k to 8k + 7 in register 2k from source 1, y in the one after it.
      num x = b;
      const bool pairs = insn.exec_size > 8;
      ksim_eu_insn next = insn;
      if (pairs) {
         next.src[1].vstride = 8, next.src[1].width = 8, next.src[1].hstride = 1;
         next.src[1].nr = (uint8_t)(insn.src[1].nr + 2 * (ch.c / 8));
         if (!read_source(ch.d, *ch.t, next, 1, ch.c % 8, dom, &x, ch.error))
            return false;
      }
      next.src[1].nr = (uint8_t)(next.src[1].nr + 1);
      if (!read_source(ch.d, *ch.t, next, 1, pairs ? ch.c % 8 : ch.c, dom, &y, ch.error))
         return false;
      r->f = round_to(dom, mode, round_to(dom, mode, round_to(dom, mode, p0.f * x.f) + round_to(dom, mode, p1.f * y.f)) + p3.f);
      return true;
   }
   default:
      *ch.error = std::string("opcode ") + insn.name + ", which korva-sim does not execute";
      return false;
   }
}

bool writes_flags(const ksim_eu_insn &insn)
{
   return insn.cond_mod != 0 && insn.opcode != PAV_OPCODE_SEL && insn.opcode != PAV_OPCODE_CSEL &&
          insn.opcode != PAV_OPCODE_MATH;
}

// A move of the same type without modifiers copies the bits (NaN payloads included), and so
// does dim, whose 64-bit immediate is the double it writes whatever its source type says.
bool raw_move(const ksim_eu_insn &insn)
{
   const ksim_eu_operand &s = insn.src[0];
   if (insn.opcode == PAV_OPCODE_DIM)
      return true;
   return insn.opcode == PAV_OPCODE_MOV && !insn.saturate && !s.negate && !s.abs && insn.cond_mod == 0 &&
          s.type == insn.dst.type && s.type != PAV_TYPE_V && s.type != PAV_TYPE_UV && s.type != PAV_TYPE_VF;
}

// A predicated sel without a condition modifier, saturation or source modifiers, its sources of
// the destination's type, copies the bits of the source the predicate picks, as a move does
// (a float sel of integer bits keeps them; only a minimum or maximum computes).
bool raw_select(const ksim_eu_insn &insn)
{
   if (insn.opcode != PAV_OPCODE_SEL || !insn.pred_control || insn.cond_mod != 0 || insn.saturate)
      return false;
   for (unsigned n = 0; n < 2; n++) {
      const ksim_eu_operand &s = insn.src[n];
      if (s.negate || s.abs || s.type != insn.dst.type || s.type == PAV_TYPE_V || s.type == PAV_TYPE_UV ||
          s.type == PAV_TYPE_VF)
         return false;
   }
   return true;
}

bool dest_is_acc(const ksim_eu_insn &insn)
{
   return insn.dst.file == PAV_ARCHITECTURE_REGISTER_FILE && (insn.dst.nr & 0xf0) == 0x20;
}

} // namespace

bool execute_alu(const ksim_eu_device &d, ksim_eu_thread *t, const ksim_eu_insn &insn, uint32_t at_ip,
                 std::string *error)
{
   if (insn.opcode == PAV_OPCODE_NOP)
      return true;
   const bool selects = insn.opcode == PAV_OPCODE_SEL || insn.opcode == PAV_OPCODE_CSEL;
   const uint32_t mask = alu_channels(*t, insn, at_ip);
   if (insn.fast && execute_fast_alu(t, insn, mask))
      return true;
   const domain dom = exec_domain(insn);
   const bool raw = raw_move(insn), raw_sel = raw_select(insn);
   const bool is_cmp = insn.opcode == PAV_OPCODE_CMP || insn.opcode == PAV_OPCODE_CMPN;
   const unsigned nsrc = insn.num_srcs > 3 ? 3 : insn.num_srcs;
   // Sources are read for every channel before any is written, as the hardware reads them.
   num results[32];
   domain rdoms[32];
   bool enabled[32], flags[32] = {};
   uint64_t bits[32];
   for (unsigned c = 0; c < insn.exec_size; c++) {
      const unsigned ch = insn.group + c;
      enabled[c] = selects ? (insn.no_mask || (ch < 32 && (at_ip >> ch & 1))) : (mask >> c & 1) != 0;
      if (!enabled[c])
         continue;
      if (raw || raw_sel) {
         const ksim_eu_operand &from = raw_sel && !predicate(*t, insn, c) ? insn.src[1] : insn.src[0];
         if (!read_source_bits(*t, insn, from, c, &bits[c], error))
            return false;
         if (writes_flags(insn)) { // dim with a conditional modifier: the double it writes
            num v{};
            memcpy(&v.f, &bits[c], sizeof(v.f));
            flags[c] = condition(insn.cond_mod, v, domain::f64);
         }
         continue;
      }
      channel chn{d, t, insn, dom, error, c, {}};
      for (unsigned n = 0; n < nsrc; n++) {
         if (!read_source(d, *t, insn, n, c, dom, &chn.s[n], error))
            return false;
      }
      if (is_cmp) {
         const bool r = compare(insn.cond_mod, chn.s[0], chn.s[1], dom, insn.opcode == PAV_OPCODE_CMPN,
                                unsigned_operands(insn));
         flags[c] = r;
         const unsigned size = type_size(insn.dst.type);
         bits[c] = r ? (size == 8 ? UINT64_MAX : (1ull << (8 * size)) - 1) : 0;
         continue;
      }
      num r;
      domain rdom;
      if (!compute(chn, &r, &rdom))
         return false;
      if (insn.saturate && rdom == domain::integer && type_size(insn.dst.type) == 8 && !is_float_type(insn.dst.type)) {
         // The sum is kept in 64 bits only, so its overflow is not known (a double destination
         // saturates the value converted, as write_dest does).
         *error = "a saturating 64-bit integer result, which korva-sim does not compute";
         return false;
      }
      if (insn.saturate)
         r = saturate(r, rdom, insn.dst.type);
      if (writes_flags(insn)) {
         num cv = r;
         if (rdom == domain::integer)
            cv.i = wrap_int(r.i, is_float_type(insn.dst.type) ? (unsigned)PAV_TYPE_Q : (unsigned)insn.dst.type);
         flags[c] = condition(insn.cond_mod, cv, rdom);
      }
      if (rdom != domain::integer)
         r.f = flush_denormal(*t, r.f, rdom == domain::f64 ? (unsigned)PAV_TYPE_DF : (unsigned)PAV_TYPE_F);
      results[c] = r;
      rdoms[c] = rdom;
   }
   for (unsigned c = 0; c < insn.exec_size; c++) {
      if (!enabled[c])
         continue;
      if (raw || raw_sel || is_cmp) {
         if (!write_dest_bits(t, insn, c, bits[c], error))
            return false;
      } else {
         if (!write_dest(t, insn, c, results[c], rdoms[c], error))
            return false;
         if (insn.acc_write && !dest_is_acc(insn) && insn.opcode != PAV_OPCODE_MACH &&
             insn.opcode != PAV_OPCODE_ADDC && insn.opcode != PAV_OPCODE_SUBB) {
            ksim_eu_acc &a = t->acc[(insn.group + c) & 63];
            a.i = rdoms[c] == domain::integer ? results[c].i : 0;
            a.f = rdoms[c] == domain::integer ? (double)results[c].i : results[c].f;
         }
      }
      if (writes_flags(insn) || is_cmp)
         set_flag(t, insn, c, flags[c]);
   }
   return true;
}

} // namespace ksim::eu
