// Shifts and rotates. Counts are the low 32 bits of their slot, taken modulo the width; at bit
// size 1 the operation runs on the operand's byte (count modulo 8) and keeps the lowest bit.
#include "compiler/ir/consteval/nir_const_eval_frame.h"

// The width the shift works in.
static inline unsigned ce_shift_width(unsigned w)
{
   return w == 1 ? 8 : w;
}

static inline uint64_t ce_shr(unsigned w, uint64_t x, uint32_t c)
{
   // The mask equals a modulo because the working widths are powers of two: a 32-bit shift by 33
   // shifts by 1. The count thus stays below the 64 bits of x, where the C++ shift is defined.
   return x >> (c & (ce_shift_width(w) - 1));
}

static inline uint64_t ce_shl(unsigned w, uint64_t x, uint32_t c)
{
   const unsigned sw = ce_shift_width(w);
   // A left shift carries bits past the width, so they are cut off: 0x81 shifted by 1 at 8 bits is
   // 0x102, kept as 0x02.
   return (x << (c & (sw - 1))) & ce_mask(sw);
}

static inline uint64_t ce_ror(unsigned w, uint64_t x, uint32_t c)
{
   const unsigned sw = ce_shift_width(w);
   const unsigned k = c & (sw - 1);
   // A zero count returns early, since at width 64 the other half would shift by 64, which is
   // undefined. At 8 bits, 0x01 rotated by 1 gives 0x00 | 0x80.
   return k == 0 ? x : ((x >> k) | (x << (sw - k))) & ce_mask(sw);
}

static inline uint64_t ce_rol(unsigned w, uint64_t x, uint32_t c)
{
   const unsigned sw = ce_shift_width(w);
   const unsigned k = c & (sw - 1);
   return k == 0 ? x : ((x << k) | (x >> (sw - k))) & ce_mask(sw);
}

// The expression is expanded inside the lambda, so it may use w, x, c and the component index i;
// the brel forms need i to read operand 2.
#define CE_SHIFT(op, expr)                                                                     \
   NIR_CONST_EVAL(op)                                                                          \
   {                                                                                           \
      const unsigned w = bit_size;                                                             \
      return ce_each(dst, num_components, w, [&](unsigned i) {                                 \
         const uint64_t x = ce_read_u(src[0][i], w);                                           \
         const uint32_t c = src[1][i].u32;                                                     \
         return (expr);                                                                        \
      });                                                                                      \
   }

CE_SHIFT(ushr, ce_shr(w, x, c))
CE_SHIFT(ishl, ce_shl(w, x, c))
CE_SHIFT(uror, ce_ror(w, x, c))
CE_SHIFT(urol, ce_rol(w, x, c))
CE_SHIFT(shrm_brel, ce_shr(w, x, c) & ce_read_u(src[2][i], w))
CE_SHIFT(shrg_brel, ce_shr(w, x, c) | ce_read_u(src[2][i], w))
CE_SHIFT(shlm_brel, ce_shl(w, x, c) & ce_read_u(src[2][i], w))
CE_SHIFT(shlg_brel, ce_shl(w, x, c) | ce_read_u(src[2][i], w))

NIR_CONST_EVAL(andg_brel)
{
   const unsigned w = bit_size;
   return ce_each(dst, num_components, w, [&](unsigned i) {
      return (ce_read_u(src[0][i], w) & ce_read_u(src[1][i], w)) | ce_read_u(src[2][i], w);
   });
}
