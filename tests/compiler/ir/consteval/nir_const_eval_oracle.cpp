/*
 * Computes the expected result of each integer opcode by slow, direct means: shifts one bit per
 * step, products by shift and add, quotients by long division. Each reference function takes the
 * bit size, the operands and a flag to raise when the result is undefined. Operands must arrive as
 * zero-extended patterns with nothing above their width; sval reads them as signed, and bits or
 * truth turns an answer back into a pattern. The table at the end ties each function to an opcode
 * name and its operand and result widths. The caller clears the undefined flag first, since most
 * functions leave it alone.
 */
#include "nir_const_eval_oracle.h"

#include <cstring>

namespace ce_oracle {
namespace {

// Built bit by bit, so 64 needs no special case: a single shift by 64 would be undefined.
uint64_t all_ones(unsigned w)
{
   uint64_t m = 0;
   for (unsigned i = 0; i < w; i++)
      m = (m << 1) | 1u;
   return m;
}

// Two's-complement value of the w-bit pattern v.
int64_t sval(uint64_t v, unsigned w)
{
   // At 64 bits the subtraction below could not be formed, since twice the half range does not fit
   // in int64_t.
   if (w == 64)
      return (int64_t)v;
   // Patterns in the upper half lose 2^w. At 8 bits 0xff is 255, not below 128, so it becomes 255
   // - 256 = -1. At 1 bit the pattern 1 reads as -1.
   const int64_t half = (int64_t)1 << (w - 1);
   const int64_t n = (int64_t)v;
   return n >= half ? n - 2 * half : n;
}

// At 1 bit the signed range is -1 to 0.
int64_t smin(unsigned w) { return w == 64 ? INT64_MIN : -((int64_t)1 << (w - 1)); }
int64_t smax(unsigned w) { return w == 64 ? INT64_MAX : ((int64_t)1 << (w - 1)) - 1; }

// Keeps the low w bits, so -1 at 8 bits becomes 0xff.
uint64_t bits(int64_t v, unsigned w) { return (uint64_t)v & all_ones(w); }
// True is all ones at the result width: 1 for a 1-bit result, 0xff for an 8-bit one.
uint64_t truth(bool b, unsigned w) { return b ? all_ones(w) : 0; }

// --- 128-bit helpers, bit by bit -------------------------------------------------------------
struct u128 {
   uint64_t hi, lo;
};

void add128(u128 &r, u128 v)
{
   // The low sum wrapped exactly when it is smaller than the old low word, which is why r.lo is
   // overwritten only after the comparison.
   const uint64_t lo = r.lo + v.lo;
   r.hi += v.hi + (lo < r.lo ? 1 : 0);
   r.lo = lo;
}

u128 mul128(uint64_t a, uint64_t b)
{
   // The addend is a * 2^i in round i and is added where b has bit i set. Two 64-bit factors
   // always fit in 128 bits, so nothing is lost.
   u128 r{0, 0}, addend{0, a};
   for (unsigned i = 0; i < 64; i++) {
      if ((b >> i) & 1)
         add128(r, addend);
      addend.hi = (addend.hi << 1) | (addend.lo >> 63);
      addend.lo <<= 1;
   }
   return r;
}

u128 neg128(u128 v)
{
   // Two's complement: invert, then add one. Zero stays zero, because the carry runs out of the
   // top word.
   u128 r{~v.hi, ~v.lo};
   add128(r, u128{0, 1});
   return r;
}

// Negates in unsigned arithmetic, so INT64_MIN gives 2^63 instead of overflowing.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }

// Restoring long division of unsigned 64-bit values (d != 0).
void long_divide(uint64_t n, uint64_t d, uint64_t &q, uint64_t &r)
{
   q = 0;
   r = 0;
   // Brings down one dividend bit per round, highest first, and keeps r below d after each round.
   // For 7 / 2 the last three rounds leave r at 1, 1, 1 and set quotient bits 1 and 0, giving 3
   // remainder 1.
   for (int i = 63; i >= 0; i--) {
      const bool carry = r >> 63;
      r = (r << 1) | ((n >> i) & 1);
      if (carry || r >= d) {
         r -= d;
         q |= 1ull << i;
      }
   }
}

// Signed quotient truncated toward zero and remainder with the dividend's sign.
void signed_divide(int64_t a, int64_t b, int64_t &q, int64_t &r)
{
   // Divides the magnitudes and puts the signs back: -7 / 2 gives 3 and 1, then -3 and -1. The
   // divisor must not be 0; callers rule that out with no_quotient.
   uint64_t uq, ur;
   long_divide(magnitude(a), magnitude(b), uq, ur);
   q = (a < 0) != (b < 0) ? (int64_t)(0 - uq) : (int64_t)uq;
   r = a < 0 ? (int64_t)(0 - ur) : (int64_t)ur;
}

// --- shifts ----------------------------------------------------------------------------------
unsigned shift_width(unsigned w) { return w == 1 ? 8 : w; }

// The count wraps at the width, so 9 at 8 bits moves one place. A 1-bit value is shifted as a
// byte: count 3 clears it, while count 8 leaves it as it was.
uint64_t r_ushr(unsigned w, const uint64_t *x, bool *)
{
   const unsigned sw = shift_width(w);
   uint64_t v = x[0];
   for (unsigned k = 0; k < (x[1] % sw); k++)
      v /= 2;
   return v & all_ones(w);
}

uint64_t r_ishl(unsigned w, const uint64_t *x, bool *)
{
   const unsigned sw = shift_width(w);
   uint64_t v = x[0];
   // Masking to the shift width, not to w, keeps a 1-bit value in its byte until the final mask.
   // There 1 shifted by 1 becomes 2, which ends as 0.
   for (unsigned k = 0; k < (x[1] % sw); k++)
      v = (v * 2) & all_ones(sw);
   return v & all_ones(w);
}

// Each step moves the lowest bit to the top of the shift width. A 1-bit value turns within a byte,
// so 1 rotated by one place becomes 0x80 and reads as 0.
uint64_t rotate(unsigned w, uint64_t v, unsigned steps_right)
{
   const unsigned sw = shift_width(w);
   for (unsigned k = 0; k < steps_right % sw; k++)
      v = (v >> 1) | ((v & 1) << (sw - 1));
   return v & all_ones(w);
}

uint64_t r_uror(unsigned w, const uint64_t *x, bool *) { return rotate(w, x[0], x[1] % shift_width(w)); }
uint64_t r_urol(unsigned w, const uint64_t *x, bool *)
{
   const unsigned sw = shift_width(w);
   // A left rotation by k is a right rotation by sw - k: 3 left at 8 bits is 5 right. The outer
   // modulo turns the sw that k = 0 produces back into 0.
   return rotate(w, x[0], (sw - x[1] % sw) % sw);
}
// The third operand is combined after the shift, so it is not shifted itself.
uint64_t r_shrm(unsigned w, const uint64_t *x, bool *u) { return r_ushr(w, x, u) & x[2]; }
uint64_t r_shrg(unsigned w, const uint64_t *x, bool *u) { return r_ushr(w, x, u) | x[2]; }
uint64_t r_shlm(unsigned w, const uint64_t *x, bool *u) { return r_ishl(w, x, u) & x[2]; }
uint64_t r_shlg(unsigned w, const uint64_t *x, bool *u) { return r_ishl(w, x, u) | x[2]; }
uint64_t r_andg(unsigned, const uint64_t *x, bool *) { return (x[0] & x[1]) | x[2]; }

// --- addition --------------------------------------------------------------------------------
int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

uint64_t r_iadd_sat(unsigned w, const uint64_t *x, bool *)
{
   // One-bit values wrap instead of saturating: 1 + 1 is 0.
   if (w == 1)
      return x[0] ^ x[1];
   const int64_t a = sval(x[0], w), b = sval(x[1], w);
   int64_t s;
   // Only a 64-bit sum can overflow int64_t. Both operands then have the same sign, so the sign of
   // a tells which limit was passed.
   if (w == 64 && __builtin_add_overflow(a, b, &s))
      return bits(a < 0 ? INT64_MIN : INT64_MAX, w);
   // s is set only at 64 bits, hence the choice. Narrower sums are exact and just need clamping:
   // 100 + 100 at 8 bits is 200 and becomes 127.
   return bits(clamp(w == 64 ? s : a + b, smin(w), smax(w)), w);
}

uint64_t r_isub_sat(unsigned w, const uint64_t *x, bool *)
{
   if (w == 1)
      return x[0] ^ x[1];
   const int64_t a = sval(x[0], w), b = sval(x[1], w);
   int64_t s;
   // A difference overflows only when the signs differ, so the sign of a again gives the
   // direction: INT64_MIN - 1 stays at INT64_MIN.
   if (w == 64 && __builtin_sub_overflow(a, b, &s))
      return bits(a < 0 ? INT64_MIN : INT64_MAX, w);
   return bits(clamp(w == 64 ? s : a - b, smin(w), smax(w)), w);
}

uint64_t r_uadd_sat(unsigned w, const uint64_t *x, bool *)
{
   if (w == 1)
      return x[0] ^ x[1];
   uint64_t s;
   // The carry check catches 64-bit overflow and the comparison catches narrower widths: 200 + 100
   // at 8 bits is 300, above 255, so 255.
   if (__builtin_add_overflow(x[0], x[1], &s) || s > all_ones(w))
      return all_ones(w);
   return s;
}

// One-bit values are not special here: 0 - 1 gives 0, where the signed saturating subtraction
// gives 1.
uint64_t r_usub_sat(unsigned w, const uint64_t *x, bool *)
{
   return x[0] < x[1] ? 0 : (x[0] - x[1]) & all_ones(w);
}

// Floor and ceiling of the exact half sum, from the 65-bit sum.
uint64_t half_sum_u(uint64_t a, uint64_t b, bool up)
{
   uint64_t s;
   const bool carry = __builtin_add_overflow(a, b, &s);
   // The carry is bit 64 of the sum, so it lands in bit 63 of the half. For 5 and 6 the sum 11
   // halves to 5, and rounding up adds the dropped bit to give 6.
   uint64_t h = (s >> 1) | ((uint64_t)carry << 63);
   if (up && (s & 1))
      h++;
   return h;
}

int64_t half_sum_s(int64_t a, int64_t b, bool up)
{
   // Offset both to unsigned (adding 2^63), halve, and take the offset back off.
   const uint64_t h = half_sum_u((uint64_t)a ^ (1ull << 63), (uint64_t)b ^ (1ull << 63), up);
   return (int64_t)(h ^ (1ull << 63));
}

// No mask is needed, since the average of two w-bit values fits in w bits even when rounded up.
uint64_t r_uhadd(unsigned, const uint64_t *x, bool *) { return half_sum_u(x[0], x[1], false); }
uint64_t r_urhadd(unsigned, const uint64_t *x, bool *) { return half_sum_u(x[0], x[1], true); }
uint64_t r_ihadd(unsigned w, const uint64_t *x, bool *)
{
   return bits(half_sum_s(sval(x[0], w), sval(x[1], w), false), w);
}
uint64_t r_irhadd(unsigned w, const uint64_t *x, bool *)
{
   return bits(half_sum_s(sval(x[0], w), sval(x[1], w), true), w);
}
uint64_t r_uabs_usub(unsigned, const uint64_t *x, bool *)
{
   return x[0] >= x[1] ? x[0] - x[1] : x[1] - x[0];
}
uint64_t r_uabs_isub(unsigned w, const uint64_t *x, bool *)
{
   // At 8 bits the distance from -128 to 127 is 255, which fits the result only when read as
   // unsigned.
   const int64_t a = sval(x[0], w), b = sval(x[1], w);
   // The distance as an unsigned value: exact because both are read in 64 bits.
   const uint64_t d = a >= b ? (uint64_t)a - (uint64_t)b : (uint64_t)b - (uint64_t)a;
   return d & all_ones(w);
}
uint64_t r_iadd3(unsigned w, const uint64_t *x, bool *) { return (x[0] + x[1] + x[2]) & all_ones(w); }
uint64_t r_ineg(unsigned w, const uint64_t *x, bool *)
{
   // The smallest value is its own negation in w bits, and negating INT64_MIN in int64_t would
   // overflow.
   if (sval(x[0], w) == smin(w))
      return x[0];
   return bits(-sval(x[0], w), w);
}
uint64_t r_isign(unsigned w, const uint64_t *x, bool *)
{
   // A 1-bit 1 reads as -1 and its sign goes back to the pattern 1, so at that width the operand
   // is returned unchanged.
   const int64_t a = sval(x[0], w);
   return bits(a > 0 ? 1 : a < 0 ? -1 : 0, w);
}

// --- multiplication and division -------------------------------------------------------------
uint64_t r_umul_high(unsigned w, const uint64_t *x, bool *)
{
   const u128 p = mul128(x[0], x[1]);
   // At 64 bits the upper half is a word of its own, and shifting the low word by 64 would be
   // undefined. Below that the whole product lies in the low word: 200 * 200 at 8 bits is 0x9c40,
   // giving 0x9c.
   if (w == 64)
      return p.hi;
   return (p.lo >> w) & all_ones(w);
}

uint64_t r_imul_high(unsigned w, const uint64_t *x, bool *)
{
   const int64_t a = sval(x[0], w), b = sval(x[1], w);
   u128 p = mul128(magnitude(a), magnitude(b));
   // The sign must go onto the full product before the upper half is taken. At 8 bits -2 * 3 is
   // -6, whose upper byte is 0xff; negating the upper half of 6 would give 0.
   if ((a < 0) != (b < 0))
      p = neg128(p);
   if (w == 64)
      return p.hi;
   // The product fits 2w bits; its upper w bits.
   return (p.lo >> w) & all_ones(w);
}

uint64_t r_imad(unsigned w, const uint64_t *x, bool *)
{
   // The low word is enough, because higher product bits cannot reach a result of at most 64 bits.
   return (mul128(x[0], x[1]).lo + x[2]) & all_ones(w);
}

// The shifted term c * 2^d, for counts the evaluator defines (0 <= d < 32, < 64 at 64 bits); the
// model agrees with the evaluator's choice of 0 for the others.
uint64_t shifted_term(unsigned w, uint64_t c, uint64_t d_bits)
{
   // The count is signed at the opcode's width, so 0x80 to 0xff are negative at 8 bits and yield
   // 0. At 1 bit a count of 1 reads as -1, which leaves 0 as the only count that adds a term.
   const int64_t d = sval(d_bits, w);
   if (d < 0 || d >= (w == 64 ? 64 : 32))
      return 0;
   uint64_t t = (uint64_t)sval(c, w);
   for (int64_t k = 0; k < d; k++)
      t *= 2;
   return t;
}

// Wraps modulo 2^w; 3 * 4 plus 1 shifted by 2 is 16.
uint64_t r_imadshl(unsigned w, const uint64_t *x, bool *)
{
   return (mul128(x[0], x[1]).lo + shifted_term(w, x[2], x[3])) & all_ones(w);
}
uint64_t r_imsubshl(unsigned w, const uint64_t *x, bool *)
{
   return (mul128(x[0], x[1]).lo - shifted_term(w, x[2], x[3])) & all_ones(w);
}
uint64_t r_lea(unsigned w, const uint64_t *x, bool *)
{
   uint64_t t = x[1];
   // The count wraps at w itself, with no byte rule for 1-bit values, so there the term is added
   // unshifted.
   for (unsigned k = 0; k < x[2] % w; k++)
      t *= 2;
   return (x[0] + t) & all_ones(w);
}

uint64_t r_udiv(unsigned, const uint64_t *x, bool *)
{
   if (x[1] == 0)
      return 0;
   uint64_t q, r;
   long_divide(x[0], x[1], q, r);
   return q;
}
uint64_t r_umod(unsigned, const uint64_t *x, bool *)
{
   // A zero divisor gives 0 here as in r_udiv, not the dividend.
   if (x[1] == 0)
      return 0;
   uint64_t q, r;
   long_divide(x[0], x[1], q, r);
   return r;
}

// The smallest value divided by -1 is 2^(w-1), one more than w signed bits can hold: -128 / -1
// would be 128. The signed quotient and both remainders give 0 for it and for a zero divisor.
bool no_quotient(int64_t a, int64_t b, unsigned w) { return b == 0 || (a == smin(w) && b == -1); }

uint64_t r_idiv(unsigned w, const uint64_t *x, bool *)
{
   const int64_t a = sval(x[0], w), b = sval(x[1], w);
   if (no_quotient(a, b, w))
      return 0;
   int64_t q, r;
   signed_divide(a, b, q, r);
   return bits(q, w);
}
// The remainder follows the dividend: -7 and 2 give -1.
uint64_t r_irem(unsigned w, const uint64_t *x, bool *)
{
   const int64_t a = sval(x[0], w), b = sval(x[1], w);
   if (no_quotient(a, b, w))
      return 0;
   int64_t q, r;
   signed_divide(a, b, q, r);
   return bits(r, w);
}
// The result follows the divisor: -7 and 2 leave -1, which moves to 1, while 7 and -2 leave 1,
// which moves to -1.
uint64_t r_imod(unsigned w, const uint64_t *x, bool *)
{
   const int64_t a = sval(x[0], w), b = sval(x[1], w);
   if (no_quotient(a, b, w))
      return 0;
   int64_t q, r;
   signed_divide(a, b, q, r);
   // Floored: a non-zero remainder of the other sign than the divisor moves by one divisor.
   if (r != 0 && (r < 0) != (b < 0))
      r = (int64_t)((uint64_t)r + (uint64_t)b);
   return bits(r, w);
}
// An operand that is not a multiple of 4 is flagged but still returns the truncated quotient: 7
// gives 1 and undefined.
uint64_t r_udiv_aligned_4(unsigned, const uint64_t *x, bool *undef)
{
   *undef = x[0] % 4 != 0;
   return x[0] / 4;
}
uint64_t r_bounds(unsigned w, const uint64_t *x, bool *)
{
   // The comparison is signed and includes the limit, so an x[1] of -1 passes any limit from -1
   // up.
   return sval(x[1], w) <= sval(x[2], w) ? x[0] : 0;
}

// --- bit fields ------------------------------------------------------------------------------
uint64_t minus_one32() { return 0xffffffffu; }

// Zero has no set bit and gives 0xffffffff, which is -1 in the 32-bit result.
uint64_t r_find_lsb(unsigned w, const uint64_t *x, bool *)
{
   for (unsigned i = 0; i < w; i++)
      if ((x[0] >> i) & 1)
         return i;
   return minus_one32();
}
uint64_t r_ufind_msb(unsigned w, const uint64_t *x, bool *)
{
   // The index is signed so that the loop can end below 0.
   for (int i = (int)w - 1; i >= 0; i--)
      if ((x[0] >> i) & 1)
         return (uint64_t)i;
   return minus_one32();
}
uint64_t r_ufind_msb_rev(unsigned w, const uint64_t *x, bool *)
{
   for (unsigned k = 0; k < w; k++) {
      // Positions count down from bit 31 whatever the width. At 32 bits the value 1 gives 31; at
      // 64 bits only the low half is searched; at 16 bits and below no position visited lies
      // inside the value, so the answer is -1.
      const int pos = 31 - (int)k;
      if (pos >= 0 && pos < (int)w && ((x[0] >> pos) & 1))
         return k;
   }
   return minus_one32();
}
uint64_t r_bit_count(unsigned w, const uint64_t *x, bool *)
{
   uint64_t n = 0;
   for (unsigned i = 0; i < w; i++)
      n += (x[0] >> i) & 1;
   return n;
}
uint64_t r_reverse(unsigned w, const uint64_t *x, bool *)
{
   uint64_t r = 0;
   for (unsigned i = 0; i < w; i++)
      if ((x[0] >> i) & 1)
         r |= 1ull << (w - 1 - i);
   // Bit i goes to w - 1 - i, so 0x01 at 8 bits becomes 0x80.
   return r;
}
// Each bit of x[0] picks the source of that same bit: 0xf0 with 0xab and 0xcd gives 0xad.
uint64_t r_select(unsigned w, const uint64_t *x, bool *)
{
   uint64_t r = 0;
   for (unsigned i = 0; i < w; i++) {
      const uint64_t from = ((x[0] >> i) & 1) ? x[1] : x[2];
      r |= from & (1ull << i);
   }
   return r;
}

// Offset and width as the signed 32-bit values they are.
int64_t s32(uint64_t v) { return sval(v, 32); }

uint64_t r_ubfe(unsigned w, const uint64_t *x, bool *undef)
{
   const int64_t off = s32(x[1]), width = s32(x[2]);
   // Tested before the range, so an empty field is 0 and defined even at a negative offset.
   if (width == 0)
      return 0;
   // The sum is taken in 64 bits, so large 32-bit offsets and widths cannot wrap into range. At 8
   // bits offset 4 with width 5 reaches 9 and is undefined.
   if (off < 0 || width < 0 || off + width > (int64_t)w) {
      *undef = true;
      return 0;
   }
   // Bit by bit from the base's low 32 bits; positions 32 and above read as 0.
   uint64_t r = 0;
   // Bits 2 to 4 of 0xb4 are 101, so offset 2 and width 3 give 5.
   for (int64_t k = 0; k < width; k++) {
      const int64_t pos = off + k;
      if (pos < 32 && ((x[0] >> pos) & 1))
         r |= 1ull << k;
   }
   return r;
}

uint64_t r_ibfe(unsigned w, const uint64_t *x, bool *undef)
{
   const int64_t off = s32(x[1]), width = s32(x[2]);
   if (width == 0)
      return 0;
   if (off < 0 || width < 0 || off + width > (int64_t)w) {
      *undef = true;
      return 0;
   }
   // The base sign-extended to 64 bits (the low 32 at 64 bits only matter for fields inside
   // them, which are the only ones the model is asked about there).
   const uint64_t base = (uint64_t)sval(x[0], w);
   uint64_t r = 0;
   for (int64_t k = 0; k < w; k++) {
      // Past the field's end its top bit is read again, which extends the sign: offset 2 and width
      // 3 of 0xb4 give 101, then ones, so 0xfd or -3 at 8 bits.
      const int64_t pos = off + (k < width ? k : width - 1);
      if ((base >> pos) & 1)
         r |= 1ull << k;
   }
   return r & all_ones(w);
}

uint64_t r_bfi(unsigned w, const uint64_t *x, bool *undef)
{
   const int64_t off = s32(x[2]), width = s32(x[3]);
   const uint64_t base = x[0] & 0xffffffffu;
   if (width == 0)
      return base & all_ones(w);
   // The limit is 32 at every bit size, not w. At 8 bits a field at offset 10 is defined but falls
   // above the result, so the base comes back unchanged.
   if (off < 0 || width < 0 || off + width > 32) {
      *undef = true;
      return 0;
   }
   uint64_t r = base;
   for (int64_t k = 0; k < width; k++) {
      const uint64_t bit = 1ull << (off + k);
      // The field is taken from the low bits of x[1]: inserting 3 at offset 4, width 2, into 0x0f
      // gives 0x3f.
      r = ((x[1] >> k) & 1) ? (r | bit) : (r & ~bit);
   }
   return r & all_ones(w) & 0xffffffffu;
}

// Byte and word extraction and insertion: p = unit * index must satisfy 0 <= p <= w - 1.
template <unsigned unit, bool is_signed, bool insert>
uint64_t r_unit(unsigned w, const uint64_t *x, bool *undef)
{
   const int64_t index = is_signed ? sval(x[1], w) : 0;
   // Comparing the index with a quotient avoids multiplying first, where a huge 64-bit index could
   // wrap into range. Bytes of a 32-bit value allow 0 to 31 / 8 = 3.
   const bool ok = is_signed ? index >= 0 && index <= ((int64_t)w - 1) / (int64_t)unit
                             : x[1] <= (uint64_t)(w - 1) / unit;
   if (!ok) {
      *undef = true;
      return 0;
   }
   const unsigned p = unit * (unsigned)x[1];
   // The rest of the result is zero: byte 0xab at index 1 gives 0xab00.
   if (insert)
      return ((x[0] & all_ones(unit)) << p) & all_ones(w);
   const uint64_t field = (x[0] >> p) & all_ones(unit);
   // At 16 bits the byte 0x80 reads as -128 and becomes 0xff80.
   if (is_signed)
      return bits(sval(field, unit), w);
   return field & all_ones(w);
}

// The position wraps at the operand's width, not the result's: position 10 in an 8-bit value tests
// bit 2, so 0x04 gives 0xff for bitnz8 and 0 for bitz8.
template <bool set, unsigned rw>
uint64_t r_bit_test(unsigned w, const uint64_t *x, bool *)
{
   const unsigned pos = w == 1 ? 0 : (unsigned)(x[1] % w);
   return truth(((x[0] >> pos) & 1) == (set ? 1u : 0u), rw);
}

// --- comparisons and selection ---------------------------------------------------------------
template <unsigned rw>
uint64_t r_ult(unsigned, const uint64_t *x, bool *) { return truth(x[0] < x[1], rw); }
template <unsigned rw>
uint64_t r_uge(unsigned, const uint64_t *x, bool *) { return truth(!(x[0] < x[1]), rw); }
// Operands are read at w and the answer is written at rw. At 8 bits 0xff is below 1 here, as -1,
// but not in r_ult.
template <unsigned rw>
uint64_t r_ilt(unsigned w, const uint64_t *x, bool *) { return truth(sval(x[0], w) < sval(x[1], w), rw); }
template <unsigned rw>
uint64_t r_ige(unsigned w, const uint64_t *x, bool *) { return truth(!(sval(x[0], w) < sval(x[1], w)), rw); }
template <unsigned rw>
uint64_t r_ine(unsigned, const uint64_t *x, bool *) { return truth(x[0] != x[1], rw); }
uint64_t r_ieq8(unsigned, const uint64_t *x, bool *) { return truth(x[0] == x[1], 8); }

// Any non-zero condition counts as true; its width comes from the table, so one function serves
// all four boolean sizes.
uint64_t r_csel(unsigned, const uint64_t *x, bool *) { return x[0] != 0 ? x[1] : x[2]; }
uint64_t r_icsel_eqz(unsigned, const uint64_t *x, bool *) { return x[0] == 0 ? x[1] : x[2]; }

} // namespace

// Columns are the name, operand count, operand widths, result width, whether the function can
// raise the undefined flag, and the function. Width 0 means the opcode's bit size. Names must
// match the evaluators' exactly, since the test looks them up by string. A width of 32 also makes
// the test draw that operand from its position values.
const op_model models[] = {
   {"ushr", 2, {0, 32}, 0, false, r_ushr},
   {"ishl", 2, {0, 32}, 0, false, r_ishl},
   {"uror", 2, {0, 32}, 0, false, r_uror},
   {"urol", 2, {0, 32}, 0, false, r_urol},
   {"shrm_brel", 3, {0, 32, 0}, 0, false, r_shrm},
   {"shrg_brel", 3, {0, 32, 0}, 0, false, r_shrg},
   {"shlm_brel", 3, {0, 32, 0}, 0, false, r_shlm},
   {"shlg_brel", 3, {0, 32, 0}, 0, false, r_shlg},
   {"andg_brel", 3, {0, 0, 0}, 0, false, r_andg},
   {"iadd_sat", 2, {0, 0}, 0, false, r_iadd_sat},
   {"isub_sat", 2, {0, 0}, 0, false, r_isub_sat},
   {"uadd_sat", 2, {0, 0}, 0, false, r_uadd_sat},
   {"usub_sat", 2, {0, 0}, 0, false, r_usub_sat},
   {"uhadd", 2, {0, 0}, 0, false, r_uhadd},
   {"urhadd", 2, {0, 0}, 0, false, r_urhadd},
   {"ihadd", 2, {0, 0}, 0, false, r_ihadd},
   {"irhadd", 2, {0, 0}, 0, false, r_irhadd},
   {"uabs_usub", 2, {0, 0}, 0, false, r_uabs_usub},
   {"uabs_isub", 2, {0, 0}, 0, false, r_uabs_isub},
   {"iadd3", 3, {0, 0, 0}, 0, false, r_iadd3},
   {"ineg", 1, {0}, 0, false, r_ineg},
   {"isign", 1, {0}, 0, false, r_isign},
   {"umul_high", 2, {0, 0}, 0, false, r_umul_high},
   {"imul_high", 2, {0, 0}, 0, false, r_imul_high},
   {"imad", 3, {0, 0, 0}, 0, false, r_imad},
   {"imadshl_tosk", 4, {0, 0, 0, 0}, 0, false, r_imadshl},
   {"imsubshl_tosk", 4, {0, 0, 0, 0}, 0, false, r_imsubshl},
   {"lea_zult", 3, {0, 0, 32}, 0, false, r_lea},
   {"udiv", 2, {0, 0}, 0, false, r_udiv},
   {"umod", 2, {0, 0}, 0, false, r_umod},
   {"idiv", 2, {0, 0}, 0, false, r_idiv},
   {"irem", 2, {0, 0}, 0, false, r_irem},
   {"imod", 2, {0, 0}, 0, false, r_imod},
   {"udiv_aligned_4", 1, {0}, 0, true, r_udiv_aligned_4},
   {"bounds_tosk", 3, {0, 0, 0}, 0, false, r_bounds},
   {"find_lsb", 1, {0}, 32, false, r_find_lsb},
   {"ufind_msb", 1, {0}, 32, false, r_ufind_msb},
   {"ufind_msb_rev", 1, {0}, 32, false, r_ufind_msb_rev},
   {"bit_count", 1, {0}, 32, false, r_bit_count},
   {"bitfield_reverse", 1, {0}, 0, false, r_reverse},
   {"bitfield_select", 3, {0, 0, 0}, 0, false, r_select},
   {"ubitfield_extract", 3, {0, 32, 32}, 0, true, r_ubfe},
   {"ibitfield_extract", 3, {0, 32, 32}, 0, true, r_ibfe},
   {"bitfield_insert", 4, {0, 0, 32, 32}, 0, true, r_bfi},
   {"extract_u8", 2, {0, 0}, 0, true, r_unit<8, false, false>},
   {"extract_u16", 2, {0, 0}, 0, true, r_unit<16, false, false>},
   {"extract_i8", 2, {0, 0}, 0, true, r_unit<8, true, false>},
   {"extract_i16", 2, {0, 0}, 0, true, r_unit<16, true, false>},
   {"insert_u8", 2, {0, 0}, 0, true, r_unit<8, false, true>},
   {"insert_u16", 2, {0, 0}, 0, true, r_unit<16, false, true>},
   {"bitz", 2, {0, 32}, 1, false, r_bit_test<false, 1>},
   {"bitz8", 2, {0, 32}, 8, false, r_bit_test<false, 8>},
   {"bitz16", 2, {0, 32}, 16, false, r_bit_test<false, 16>},
   {"bitz32", 2, {0, 32}, 32, false, r_bit_test<false, 32>},
   {"bitnz8", 2, {0, 32}, 8, false, r_bit_test<true, 8>},
   {"bitnz16", 2, {0, 32}, 16, false, r_bit_test<true, 16>},
   {"bitnz32", 2, {0, 32}, 32, false, r_bit_test<true, 32>},
   {"ult8", 2, {0, 0}, 8, false, r_ult<8>},
   {"ult16", 2, {0, 0}, 16, false, r_ult<16>},
   {"ult32", 2, {0, 0}, 32, false, r_ult<32>},
   {"uge8", 2, {0, 0}, 8, false, r_uge<8>},
   {"uge16", 2, {0, 0}, 16, false, r_uge<16>},
   {"uge32", 2, {0, 0}, 32, false, r_uge<32>},
   {"ilt8", 2, {0, 0}, 8, false, r_ilt<8>},
   {"ilt16", 2, {0, 0}, 16, false, r_ilt<16>},
   {"ilt32", 2, {0, 0}, 32, false, r_ilt<32>},
   {"ige8", 2, {0, 0}, 8, false, r_ige<8>},
   {"ige16", 2, {0, 0}, 16, false, r_ige<16>},
   {"ige32", 2, {0, 0}, 32, false, r_ige<32>},
   {"ine8", 2, {0, 0}, 8, false, r_ine<8>},
   {"ine16", 2, {0, 0}, 16, false, r_ine<16>},
   {"ine32", 2, {0, 0}, 32, false, r_ine<32>},
   {"ieq8", 2, {0, 0}, 8, false, r_ieq8},
   {"bcsel", 3, {1, 0, 0}, 0, false, r_csel},
   {"b8csel", 3, {8, 0, 0}, 0, false, r_csel},
   {"b16csel", 3, {16, 0, 0}, 0, false, r_csel},
   {"b32csel", 3, {32, 0, 0}, 0, false, r_csel},
   {"icsel_eqz", 3, {0, 0, 0}, 0, false, r_icsel_eqz},
};
// Derived from the table, so a new row joins the test range without another edit.
const unsigned num_models = sizeof(models) / sizeof(models[0]);

} // namespace ce_oracle
