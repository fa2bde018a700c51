// Narrow multiplies, shifts and bit-field operations on 32-bit operands: the 24-bit and
// split-width multiplies, 64-bit products and sums built from 32-bit words, the address
// computations, funnel shifts and byte alignment, byte permutes, bit-field mask, insert and
// extract, and the bit scans. Sums and products wrap; positions and counts are reduced as each
// opcode says, never rejected.
#include "compiler/ir/consteval/nir_const_eval_frame.h"

static inline uint32_t ce_sext24(uint32_t x)
{
   return (uint32_t)ce_sext(x, 24);
}
static inline uint32_t ce_sext16(uint32_t x)
{
   return (uint32_t)ce_sext(x, 16);
}

// Per component f(a, b, c, d) of the 32-bit operands, stored at result width rw.
template <unsigned rw, typename F>
static nir_const_undef_mask ce_each_u32(nir_const_slot *dst, unsigned n, unsigned inputs,
                                        const nir_const_slot *const *src, F f)
{
   return ce_each(dst, n, rw, [&](unsigned i) -> uint64_t {
      uint32_t x[4] = {0, 0, 0, 0};
      for (unsigned j = 0; j < inputs; j++)
         x[j] = src[j][i].u32;
      return f(x[0], x[1], x[2], x[3]);
   });
}

#define CE_U32_OP(op, inputs, rw, expr)                                                        \
   NIR_CONST_EVAL(op)                                                                          \
   {                                                                                           \
      return ce_each_u32<rw>(dst, num_components, inputs, src,                                 \
                             [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) -> uint64_t { \
                                (void)a, (void)b, (void)c, (void)d;                            \
                                return (expr);                                                 \
                             });                                                               \
   }

CE_U32_OP(imul24, 2, 32, (uint64_t)ce_sext24(a) * ce_sext24(b))
CE_U32_OP(umul24, 2, 32, (uint64_t)(a & 0xffffff) * (b & 0xffffff))
CE_U32_OP(imad24_kw5, 3, 32, (uint64_t)ce_sext24(a) * ce_sext24(b) + c)
CE_U32_OP(umad24, 3, 32, (uint64_t)(a & 0xffffff) * (b & 0xffffff) + c)
CE_U32_OP(imul_32x16, 2, 32, (uint64_t)a * ce_sext16(b))
CE_U32_OP(umul_32x16, 2, 32, (uint64_t)a * (b & 0xffff))
CE_U32_OP(umul_16x16, 2, 32, (uint64_t)(a & 0xffff) * (b & 0xffff))
CE_U32_OP(imul_2x32_64, 2, 64, (uint64_t)((int64_t)(int32_t)a * (int64_t)(int32_t)b))
CE_U32_OP(umul_2x32_64, 2, 64, (uint64_t)a * b)
// Nothing in constant evaluation settles what this opcode computes: the third operand passes.
CE_U32_OP(imadsh_mix16, 3, 32, c)
CE_U32_OP(shfr, 3, 32, ((uint64_t)a << 32 | b) >> (c & 31))
CE_U32_OP(alignbyte_amd, 3, 32, ((uint64_t)a << 32 | b) >> (8 * (c & 3)))
CE_U32_OP(bfm, 2, 32, ce_mask(a & 31) << (b & 31))

// The relaxed multiplies report operands outside the 24-bit range they are defined for.
template <bool is_signed, bool add>
static nir_const_undef_mask ce_mul24_relaxed(nir_const_slot *dst, unsigned n,
                                             const nir_const_slot *const *src)
{
   return ce_each_masked(dst, n, 32, [&](unsigned i, bool &undef) -> uint64_t {
      const uint32_t a = src[0][i].u32, b = src[1][i].u32;
      undef = is_signed ? ce_sext24(a) != a || ce_sext24(b) != b : ((a | b) >> 24) != 0;
      return (uint64_t)a * b + (add ? src[2][i].u32 : 0);
   });
}

NIR_CONST_EVAL(imul24_relaxed) { return ce_mul24_relaxed<true, false>(dst, num_components, src); }
NIR_CONST_EVAL(umul24_relaxed) { return ce_mul24_relaxed<false, false>(dst, num_components, src); }
NIR_CONST_EVAL(umad24_relaxed) { return ce_mul24_relaxed<false, true>(dst, num_components, src); }

// A 64-bit result of component 0's operands, low word into component 0, high into 1.
static inline nir_const_undef_mask ce_write_words(nir_const_slot *dst, uint64_t v)
{
   dst[0].u32 = (uint32_t)v;
   dst[1].u32 = (uint32_t)(v >> 32);
   return 0;
}

NIR_CONST_EVAL(umad64_32)
{
   const uint64_t hi_lo = (uint64_t)src[3][0].u32 << 32 | src[2][0].u32;
   return ce_write_words(dst, (uint64_t)src[0][0].u32 * src[1][0].u32 + hi_lo);
}
NIR_CONST_EVAL(uadd64_32)
{
   return ce_write_words(dst, ((uint64_t)src[1][0].u32 << 32 | src[0][0].u32) + src[2][0].u32);
}

template <bool is_signed>
static nir_const_undef_mask ce_lea(nir_const_slot *dst, unsigned n, const nir_const_slot *const *src)
{
   for (unsigned i = 0; i < n; i++) {
      const uint64_t index = is_signed ? (uint64_t)(int64_t)src[1][i].i32 : src[1][i].u32;
      dst[i].u64 = src[0][i].u64 + (index << (src[2][i].u32 & 63));
   }
   return 0;
}

NIR_CONST_EVAL(ilea_agx) { return ce_lea<true>(dst, num_components, src); }
NIR_CONST_EVAL(ulea_agx) { return ce_lea<false>(dst, num_components, src); }

// The first operand is the low word here; bit 6 of the shift clears the result.
CE_U32_OP(extr_agx, 4, 32,
          (c & 64) ? 0 : (((uint64_t)b << 32 | a) >> (c & 63)) & (d == 0 ? 0xffffffffull : ce_mask(d & 31)))

static inline uint32_t ce_byte_perm(uint32_t a, uint32_t b, uint32_t selector)
{
   const uint64_t bytes = (uint64_t)a << 32 | b;
   uint32_t r = 0;
   for (unsigned k = 0; k < 4; k++) {
      const unsigned s = (selector >> (8 * k)) & 0xff;
      uint32_t v;
      if (s < 8)
         v = (bytes >> (8 * s)) & 0xff;
      else if (s < 12)
         v = (bytes >> (16 * (s - 8) + 15)) & 1 ? 0xff : 0;
      else
         v = s == 12 ? 0 : 0xff;
      r |= v << (8 * k);
   }
   return r;
}

static inline uint32_t ce_prmt(uint32_t selector, uint32_t a, uint32_t b)
{
   const uint64_t bytes = (uint64_t)b << 32 | a;
   uint32_t r = 0;
   for (unsigned k = 0; k < 4; k++) {
      const unsigned nibble = (selector >> (4 * k)) & 0xf;
      uint32_t v = (bytes >> (8 * (nibble & 7))) & 0xff;
      if (nibble & 8)
         v = v & 0x80 ? 0xff : 0;
      r |= v << (8 * k);
   }
   return r;
}

CE_U32_OP(byte_perm_amd, 3, 32, ce_byte_perm(a, b, c))
CE_U32_OP(prmt_nv, 3, 32, ce_prmt(a, b, c))

// insert shifted to the mask's lowest set bit, placed under the mask.
CE_U32_OP(bfi, 3, 32, a == 0 ? c : (c & ~a) | ((b << __builtin_ctz(a)) & a))

// A field of bits mod 32 at offset mod 32, zero- or sign-extended; a field running past bit 31
// is the value shifted right by the offset.
template <bool is_signed>
static inline uint32_t ce_bfe(uint32_t value, uint32_t offset, uint32_t bits)
{
   const unsigned n = bits & 31, o = offset & 31;
   if (n == 0)
      return 0;
   if (o + n >= 32)
      return is_signed ? (uint32_t)((int32_t)value >> o) : value >> o;
   const uint32_t field = (value >> o) & (uint32_t)ce_mask(n);
   return is_signed ? (uint32_t)ce_sext(field, n) : field;
}

CE_U32_OP(ubfe, 3, 32, ce_bfe<false>(a, b, c))
CE_U32_OP(ibfe, 3, 32, ce_bfe<true>(a, b, c))

// The first bit from bit (bit size − 1) down that differs from the sign (a set bit for a
// non-negative value, a clear one for a negative one); -1 for 0 and -1.
NIR_CONST_EVAL(ifind_msb)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, 32, [&](unsigned i) -> uint64_t {
      const uint64_t a = ce_read_u(src[0][i], w);
      const uint64_t x = (a >> (w - 1) & 1) ? ~a & ce_mask(w) : a;
      return x == 0 ? ~0ull : (uint64_t)(63 - __builtin_clzll(x));
   });
}

CE_U32_OP(ifind_msb_rev, 1, 32, [](uint32_t x) -> uint64_t {
   const uint32_t y = (int32_t)x < 0 ? ~x : x;
   return y == 0 ? ~0ull : (uint64_t)__builtin_clz(y);
}(a))

NIR_CONST_EVAL(uclz)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, 32, [&](unsigned i) -> uint64_t {
      const uint64_t a = ce_read_u(src[0][i], w);
      return a == 0 ? w : (uint64_t)(w - 1) - (uint64_t)(63 - __builtin_clzll(a));
   });
}
