// What every constant evaluator shares: reading operands and writing results at a width, the
// boolean encodings, and the per-component loop. Private to the evaluator sources.
#pragma once

#include <cstdint>

#include "compiler/ir/consteval/nir_const_eval.h"

// Defines an evaluator with the common argument list; an opcode uses those it needs.
#define NIR_CONST_EVAL(op)                                                                     \
   nir_const_undef_mask nir_const_eval_##op(                                                   \
      [[maybe_unused]] nir_const_slot *dst, [[maybe_unused]] unsigned num_components,          \
      [[maybe_unused]] unsigned bit_size, [[maybe_unused]] const nir_const_slot *const *src,   \
      [[maybe_unused]] uint32_t float_controls_execution_mode)

// All ones in the low w bits (1 at w = 1).
static inline uint64_t ce_mask(unsigned w)
{
   return w >= 64 ? ~0ull : (1ull << w) - 1;
}

// The value of width w, unsigned (a 1-bit value is byte 0's lowest bit).
static inline uint64_t ce_read_u(const nir_const_slot &s, unsigned w)
{
   switch (w) {
   case 1: return s.u8 & 1u;
   case 8: return s.u8;
   case 16: return s.u16;
   case 32: return s.u32;
   default: return s.u64;
   }
}

// The value of width w, signed (a set 1-bit value is -1).
static inline int64_t ce_read_i(const nir_const_slot &s, unsigned w)
{
   switch (w) {
   case 1: return -(int64_t)(s.u8 & 1u);
   case 8: return s.i8;
   case 16: return s.i16;
   case 32: return s.i32;
   default: return s.i64;
   }
}

// Stores the low w bits of v in the bytes of width w only (a 1-bit result is 0 or 1).
static inline void ce_write(nir_const_slot &d, unsigned w, uint64_t v)
{
   switch (w) {
   case 1: d.u8 = (uint8_t)(v & 1u); break;
   case 8: d.u8 = (uint8_t)v; break;
   case 16: d.u16 = (uint16_t)v; break;
   case 32: d.u32 = (uint32_t)v; break;
   default: d.u64 = v; break;
   }
}

// Copies the bytes of width w unchanged (byte 0 at widths 1 and 8).
static inline void ce_copy(nir_const_slot &d, const nir_const_slot &s, unsigned w)
{
   ce_write(d, w == 1 ? 8 : w, ce_read_u(s, w == 1 ? 8 : w));
}

// A boolean of width w: 0, or 1 at width 1 and all ones at 8, 16 and 32.
static inline uint64_t ce_bool(unsigned w, bool b)
{
   return b ? ce_mask(w) : 0;
}

// Sign-extends the low w bits of v.
static inline int64_t ce_sext(uint64_t v, unsigned w)
{
   if (w >= 64)
      return (int64_t)v;
   const uint64_t sign = 1ull << (w - 1);
   v &= ce_mask(w);
   return (int64_t)((v ^ sign) - sign);
}

// Runs f(i) for each component and stores its value at result width rw.
template <typename F>
static inline nir_const_undef_mask ce_each(nir_const_slot *dst, unsigned n, unsigned rw, F f)
{
   for (unsigned i = 0; i < n; i++)
      ce_write(dst[i], rw, f(i));
   return 0;
}

// The same for an opcode that reports undefined components: f(i, undef) sets undef.
template <typename F>
static inline nir_const_undef_mask ce_each_masked(nir_const_slot *dst, unsigned n, unsigned rw,
                                                  F f)
{
   nir_const_undef_mask mask = 0;
   for (unsigned i = 0; i < n; i++) {
      bool undef = false;
      ce_write(dst[i], rw, f(i, undef));
      if (undef)
         mask |= (nir_const_undef_mask)(1u << i);
   }
   return mask;
}

// Vector construction: result component j is component 0 of operand j, its bits copied at the
// bit size.
template <unsigned N>
static inline nir_const_undef_mask ce_vec(nir_const_slot *dst, unsigned bit_size,
                                          const nir_const_slot *const *src)
{
   for (unsigned j = 0; j < N; j++)
      ce_copy(dst[j], src[j][0], bit_size);
   return 0;
}

// A per-component evaluator of two integer operands read with `read` at the bit size; expr
// computes the result from a and b, stored at the bit size.
#define CE_INT2(op, read, expr)                                                                \
   NIR_CONST_EVAL(op)                                                                          \
   {                                                                                           \
      const unsigned w = bit_size;                                                             \
      return ce_each(dst, num_components, w, [&](unsigned i) -> uint64_t {                     \
         const auto a = read(src[0][i], w);                                                    \
         const auto b = read(src[1][i], w);                                                    \
         return (expr);                                                                        \
      });                                                                                      \
   }
