// Packed integer dot products with accumulate over byte or halfword lanes of 32-bit values,
// plain (wrapping) and saturating, and the masked sums of absolute byte differences.
#include "compiler/ir/consteval/nir_const_eval_frame.h"

// Lane k of a 32-bit value, `lanes` lanes wide, read signed or unsigned.
template <unsigned lanes>
static inline int64_t ce_lane(uint32_t v, unsigned k, bool is_signed)
{
   constexpr unsigned lw = 32 / lanes;
   const uint64_t field = (v >> (k * lw)) & ((1u << lw) - 1);
   return is_signed ? ce_sext(field, lw) : (int64_t)field;
}

enum ce_dot_kind { CE_DOT_WRAP, CE_DOT_SAT_SIGNED, CE_DOT_SAT_UNSIGNED };

template <unsigned lanes, bool a_signed, bool b_signed, ce_dot_kind kind>
static nir_const_undef_mask ce_idot(nir_const_slot *dst, unsigned n,
                                    const nir_const_slot *const *src)
{
   for (unsigned i = 0; i < n; i++) {
      const uint32_t a = src[0][i].u32, b = src[1][i].u32;
      int64_t sum = 0;
      for (unsigned k = 0; k < lanes; k++)
         sum += ce_lane<lanes>(a, k, a_signed) * ce_lane<lanes>(b, k, b_signed);
      if (kind == CE_DOT_SAT_SIGNED) {
         sum += src[2][i].i32;
         sum = sum < INT32_MIN ? INT32_MIN : sum > INT32_MAX ? INT32_MAX : sum;
      } else if (kind == CE_DOT_SAT_UNSIGNED) {
         sum += src[2][i].u32;
         sum = sum > (int64_t)UINT32_MAX ? (int64_t)UINT32_MAX : sum;
      } else {
         sum += src[2][i].u32;
      }
      dst[i].u32 = (uint32_t)sum;
   }
   return 0;
}

#define CE_IDOT(op, lanes, as, bs, kind)                                                       \
   NIR_CONST_EVAL(op) { return ce_idot<lanes, as, bs, kind>(dst, num_components, src); }
CE_IDOT(sdot_4x8_iadd, 4, true, true, CE_DOT_WRAP)
CE_IDOT(sdot_4x8_iadd_sat, 4, true, true, CE_DOT_SAT_SIGNED)
CE_IDOT(udot_4x8_uadd, 4, false, false, CE_DOT_WRAP)
CE_IDOT(udot_4x8_uadd_sat, 4, false, false, CE_DOT_SAT_UNSIGNED)
CE_IDOT(sudot_4x8_iadd, 4, true, false, CE_DOT_WRAP)
CE_IDOT(sudot_4x8_iadd_sat, 4, true, false, CE_DOT_SAT_SIGNED)
CE_IDOT(sdot_2x16_iadd, 2, true, true, CE_DOT_WRAP)
CE_IDOT(sdot_2x16_iadd_sat, 2, true, true, CE_DOT_SAT_SIGNED)
CE_IDOT(udot_2x16_uadd, 2, false, false, CE_DOT_WRAP)

// The two halfword products are added in 32 bits; a carry out of them makes the component
// undefined. The accumulator is then added and the sum saturated.
NIR_CONST_EVAL(udot_2x16_uadd_sat)
{
   return ce_each_masked(dst, num_components, 32, [&](unsigned i, bool &undef) -> uint64_t {
      const uint32_t a = src[0][i].u32, b = src[1][i].u32;
      const uint64_t products = (uint64_t)(a & 0xffffu) * (b & 0xffffu) + (uint64_t)(a >> 16) * (b >> 16);
      undef = products > UINT32_MAX;
      const uint64_t sum = (products & UINT32_MAX) + src[2][i].u32;
      return sum > UINT32_MAX ? UINT32_MAX : sum;
   });
}

// The accumulator plus |ref_k - src_k| over the byte lanes whose reference byte is not zero.
static inline uint32_t ce_msad(uint32_t ref, uint32_t source, uint32_t acc)
{
   for (unsigned k = 0; k < 4; k++) {
      const int r = (int)((ref >> (8 * k)) & 0xff), s = (int)((source >> (8 * k)) & 0xff);
      if (r != 0)
         acc += (uint32_t)(r > s ? r - s : s - r);
   }
   return acc;
}

NIR_CONST_EVAL(msad_4x8)
{
   for (unsigned i = 0; i < num_components; i++)
      dst[i].u32 = ce_msad(src[0][i].u32, src[1][i].u32, src[2][i].u32);
   return 0;
}

// Four windows of the 64-bit source, starting at bytes 0 to 3, against one reference.
NIR_CONST_EVAL(mqsad_4x8)
{
   const uint32_t ref = src[0][0].u32;
   const uint64_t source = src[1][0].u32 | (uint64_t)src[1][1].u32 << 32;
   uint32_t r[4];
   for (unsigned j = 0; j < 4; j++)
      r[j] = ce_msad(ref, (uint32_t)(source >> (8 * j)), src[2][j].u32);
   for (unsigned j = 0; j < 4; j++)
      dst[j].u32 = r[j];
   return 0;
}
