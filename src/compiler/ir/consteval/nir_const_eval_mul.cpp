// Integer multiplication, division and address arithmetic: upper halves of products,
// multiply-adds, division with remainder and modulo (a zero divisor, and the most negative value
// divided by -1, give 0), division of a multiple of four, an address sum and a bounds select.
#include "compiler/ir/consteval/nir_const_eval_frame.h"

// The upper 64 bits of the 128-bit unsigned product, from 32-bit partial products (there is
// no 128-bit integer type on every target).
static uint64_t ce_umul_high64(uint64_t a, uint64_t b)
{
   const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
   const uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
   const uint64_t t = a0 * b1 + ((a0 * b0) >> 32);
   const uint64_t u = (t & 0xffffffffu) + a1 * b0;
   return a1 * b1 + (t >> 32) + (u >> 32);
}

// The signed upper half: the unsigned one less each operand wherever the other is negative.
static uint64_t ce_imul_high64(uint64_t a, uint64_t b)
{
   uint64_t hi = ce_umul_high64(a, b);
   if ((int64_t)a < 0)
      hi -= b;
   if ((int64_t)b < 0)
      hi -= a;
   return hi;
}

NIR_CONST_EVAL(umul_high)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) {
      const uint64_t a = ce_read_u(src[0][i], w), b = ce_read_u(src[1][i], w);
      return w == 64 ? ce_umul_high64(a, b) : (a * b) >> w;
   });
}

NIR_CONST_EVAL(imul_high)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) -> uint64_t {
      const int64_t a = ce_read_i(src[0][i], w), b = ce_read_i(src[1][i], w);
      if (w == 64)
         return ce_imul_high64((uint64_t)a, (uint64_t)b);
      return (uint64_t)((a * b) >> w);
   });
}

NIR_CONST_EVAL(imad)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) {
      return ce_read_u(src[0][i], w) * ce_read_u(src[1][i], w) + ce_read_u(src[2][i], w);
   });
}

// c shifted left by d. Counts are not masked; a count outside 0 to 31 (0 to 63 at bit size 64),
// negative ones included, contributes 0.
static uint64_t ce_shifted_term(const nir_const_slot *const *src, unsigned i, unsigned w)
{
   const int64_t c = ce_read_i(src[2][i], w), d = ce_read_i(src[3][i], w);
   const int64_t limit = w == 64 ? 64 : 32;
   return d >= 0 && d < limit ? (uint64_t)c << d : 0;
}

NIR_CONST_EVAL(imadshl_tosk)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) {
      return ce_read_u(src[0][i], w) * ce_read_u(src[1][i], w) + ce_shifted_term(src, i, w);
   });
}

NIR_CONST_EVAL(imsubshl_tosk)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) {
      return ce_read_u(src[0][i], w) * ce_read_u(src[1][i], w) - ce_shifted_term(src, i, w);
   });
}

NIR_CONST_EVAL(lea_zult)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) {
      return ce_read_u(src[0][i], w) + (ce_read_u(src[1][i], w) << (src[2][i].u32 & (w - 1)));
   });
}

NIR_CONST_EVAL(udiv)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) -> uint64_t {
      const uint64_t a = ce_read_u(src[0][i], w), b = ce_read_u(src[1][i], w);
      return b == 0 ? 0 : a / b;
   });
}

NIR_CONST_EVAL(umod)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) -> uint64_t {
      const uint64_t a = ce_read_u(src[0][i], w), b = ce_read_u(src[1][i], w);
      return b == 0 ? 0 : a % b;
   });
}

// Whether a signed division has no defined quotient: a zero divisor, or the most negative value
// divided by -1.
static inline bool ce_idiv_undefined(int64_t a, int64_t b, unsigned w)
{
   return b == 0 || (b == -1 && a == ce_sext(1ull << (w - 1), w));
}

static inline int64_t ce_irem(int64_t a, int64_t b, unsigned w)
{
   return ce_idiv_undefined(a, b, w) ? 0 : a % b;
}

NIR_CONST_EVAL(idiv)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) -> uint64_t {
      const int64_t a = ce_read_i(src[0][i], w), b = ce_read_i(src[1][i], w);
      return ce_idiv_undefined(a, b, w) ? 0 : (uint64_t)(a / b);
   });
}

NIR_CONST_EVAL(irem)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) {
      return (uint64_t)ce_irem(ce_read_i(src[0][i], w), ce_read_i(src[1][i], w), w);
   });
}

// Floored modulo: the remainder moved to the divisor's sign.
NIR_CONST_EVAL(imod)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) -> uint64_t {
      const int64_t a = ce_read_i(src[0][i], w), b = ce_read_i(src[1][i], w);
      const int64_t r = ce_irem(a, b, w);
      return r != 0 && (a ^ b) < 0 ? (uint64_t)r + (uint64_t)b : (uint64_t)r;
   });
}

NIR_CONST_EVAL(udiv_aligned_4)
{
   const unsigned w = bit_size;
   return ce_each_masked(dst, num_components, w, [&](unsigned i, bool &undef) {
      const uint64_t a = ce_read_u(src[0][i], w);
      undef = (a & 3u) != 0;
      return a >> 2;
   });
}

NIR_CONST_EVAL(bounds_tosk)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) -> uint64_t {
      return ce_read_i(src[2][i], w) < ce_read_i(src[1][i], w) ? 0 : ce_read_u(src[0][i], w);
   });
}
