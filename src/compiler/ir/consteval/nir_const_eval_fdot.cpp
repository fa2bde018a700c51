// Sums and dot products. The float-vector forms multiply and add in the working precision, one
// rounding per operation (never fused), in each opcode's own order; the half, 8-bit-float and
// bfloat16 forms accumulate with fused multiply-adds or round every step to bfloat16.
#include "compiler/ir/consteval/nir_const_eval_float.h"
#include "util/numeric/float8.h"

// The order in which an opcode adds its terms.
enum ce_sum_order {
   CE_UPWARD,   // ((t0 + t1) + t2) + ...
   CE_DOWNWARD, // ((t(n-1) + t(n-2)) + ...) + t0
   CE_HOMOGENEOUS, // ((p0 + p1) + p2) + b3
};

// The value of a sum (dot = false: the components of operand 0) or of a dot product, computed
// once in T.
template <typename T, unsigned N, bool dot, ce_sum_order order>
static inline T ce_sum(const nir_const_slot *const *src, unsigned bit_size, uint32_t mode)
{
   auto read = [&](unsigned j, unsigned i) -> T {
      if constexpr (sizeof(T) == 8)
         return ce_read_f64(src[j][i], mode);
      else
         return ce_read_f32(src[j][i], bit_size, mode);
   };
   const unsigned terms = order == CE_HOMOGENEOUS ? 3 : N;
   T t[N];
   for (unsigned i = 0; i < terms; i++)
      t[i] = dot ? read(0, i) * read(1, i) : read(0, i);
   T acc;
   if (order == CE_DOWNWARD) {
      acc = t[N - 1];
      for (unsigned i = N - 1; i-- > 0;)
         acc = acc + t[i];
   } else {
      acc = t[0];
      for (unsigned i = 1; i < terms; i++)
         acc = acc + t[i];
      if (order == CE_HOMOGENEOUS)
         acc = acc + read(1, 3);
   }
   return acc;
}

// Writes the value into `count` components.
template <unsigned N, bool dot, ce_sum_order order>
static nir_const_undef_mask ce_sum_op(nir_const_slot *dst, unsigned count, unsigned bit_size,
                                      const nir_const_slot *const *src, uint32_t mode)
{
   ce_float_env env;
   if (bit_size == 64) {
      const double v = ce_sum<double, N, dot, order>(src, bit_size, mode);
      for (unsigned i = 0; i < count; i++)
         ce_write_f64(dst[i], v, mode);
   } else {
      const float v = ce_sum<float, N, dot, order>(src, bit_size, mode);
      for (unsigned i = 0; i < count; i++)
         ce_write_f32(dst[i], bit_size, v, mode);
   }
   return 0;
}

#define CE_SUM(op, N, dot, order)                                                              \
   NIR_CONST_EVAL(op) { return ce_sum_op<N, dot, order>(dst, 1, bit_size, src, float_controls_execution_mode); }
#define CE_DOT(op, N, order)                                                                   \
   CE_SUM(op, N, true, order)                                                                  \
   NIR_CONST_EVAL(op##_replicated)                                                             \
   {                                                                                           \
      return ce_sum_op<N, true, order>(dst, num_components, bit_size, src,                     \
                                       float_controls_execution_mode);                         \
   }

CE_SUM(fsum2, 2, false, CE_UPWARD)
CE_SUM(fsum3, 3, false, CE_UPWARD)
CE_SUM(fsum4, 4, false, CE_UPWARD)
CE_DOT(fdot2, 2, CE_UPWARD)
CE_DOT(fdot3, 3, CE_DOWNWARD)
CE_DOT(fdot4, 4, CE_DOWNWARD)
CE_DOT(fdot5, 5, CE_DOWNWARD)
CE_DOT(fdot8, 8, CE_DOWNWARD)
CE_DOT(fdot16, 16, CE_DOWNWARD)
CE_DOT(fdph, 4, CE_HOMOGENEOUS)

// fma(a1, b1, fma(a0, b0, c)) in binary32 whatever the bit size: the halves of operands 0 and 1
// are flushed under fp_ftz16, the addend under the flush bit of the bit size (and narrowed to
// binary32 at 64 bits).
NIR_CONST_EVAL(f16dot2_fadd)
{
   const uint32_t mode = float_controls_execution_mode;
   ce_float_env env;
   float a[2], b[2];
   for (unsigned i = 0; i < 2; i++) {
      a[i] = ce_read_f32(src[0][i], 16, mode);
      b[i] = ce_read_f32(src[1][i], 16, mode);
   }
   const float c = bit_size == 64 ? (float)ce_read_f64(src[2][0], mode)
                                  : ce_read_f32(src[2][0], bit_size, mode);
   const float r = std::fma(a[1], b[1], std::fma(a[0], b[0], c));
   if (bit_size == 64)
      ce_write_f64(dst[0], r, mode);
   else
      ce_write_f32(dst[0], bit_size, r, mode);
   return 0;
}

// Four products of 8-bit float elements (byte k of operands 0 and 1) added in turn to the
// binary32 addend with fused multiply-adds.
template <bool a_e4m3fn, bool b_e4m3fn>
static nir_const_undef_mask ce_fp8_dot4(nir_const_slot *dst, const nir_const_slot *const *src,
                                        uint32_t mode)
{
   ce_float_env env;
   float acc = ce_read_f32(src[2][0], 32, mode);
   const uint32_t a = src[0][0].u32, b = src[1][0].u32;
   for (unsigned k = 0; k < 4; k++)
   {
      const uint8_t ak = (uint8_t)(a >> (8 * k)), bk = (uint8_t)(b >> (8 * k));
      acc = std::fma(a_e4m3fn ? util_e4m3fn_to_f32(ak) : util_e5m2_to_f32(ak),
                     b_e4m3fn ? util_e4m3fn_to_f32(bk) : util_e5m2_to_f32(bk), acc);
   }
   ce_write_f32(dst[0], 32, acc, mode);
   return 0;
}

NIR_CONST_EVAL(e5m2_dot4_fadd) { return ce_fp8_dot4<false, false>(dst, src, float_controls_execution_mode); }
NIR_CONST_EVAL(e4m3fn_e5m2_dot4_fadd) { return ce_fp8_dot4<true, false>(dst, src, float_controls_execution_mode); }
NIR_CONST_EVAL(e4m3fn_dot4_fadd) { return ce_fp8_dot4<true, true>(dst, src, float_controls_execution_mode); }

// The bfloat16 dot products: every product and every node of a pairwise tree rounded to
// bfloat16. Nothing is flushed and no mode bit applies.
static nir_const_undef_mask ce_bfdot_tree(nir_const_slot *dst, const nir_const_slot *const *src,
                                          unsigned n)
{
   ce_float_env env;
   uint16_t p[16];
   for (unsigned i = 0; i < n; i++)
      p[i] = ce_f32_to_bf16(ce_bf16_to_f32(src[0][i].u16) * ce_bf16_to_f32(src[1][i].u16));
   auto add = [](uint16_t x, uint16_t y) {
      return ce_f32_to_bf16(ce_bf16_to_f32(x) + ce_bf16_to_f32(y));
   };
   // Pairs, then quads, then eights; a fifth product is added to the sum of the first four.
   unsigned width = n == 5 ? 4 : n;
   for (unsigned span = 1; span < width; span *= 2)
      for (unsigned k = 0; k + span < width; k += 2 * span)
         p[k] = add(p[k], p[k + span]);
   dst[0].u16 = n == 5 ? add(p[0], p[4]) : p[0];
   return 0;
}

NIR_CONST_EVAL(bfdot5) { return ce_bfdot_tree(dst, src, 5); }
NIR_CONST_EVAL(bfdot8) { return ce_bfdot_tree(dst, src, 8); }
NIR_CONST_EVAL(bfdot16) { return ce_bfdot_tree(dst, src, 16); }
