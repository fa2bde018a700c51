// Conversions to floating point and between float widths: integers and booleans to float,
// booleans to 1-bit values, and float to float of another width with the rounding each opcode
// fixes (the mode's for the plain conversions, its own for the directed ones).
#include "compiler/ir/consteval/nir_const_eval_float.h"
#include "util/numeric/softfloat.h"

// An integer operand rounded once to binary32 or binary64 (the conversion of the language
// rounds an integer type to a float type once, to nearest even in the default environment).
static inline float ce_int_to_f32(const nir_const_slot &s, unsigned w, bool is_signed)
{
   return is_signed ? (float)ce_read_i(s, w) : (float)ce_read_u(s, w);
}
static inline double ce_int_to_f64(const nir_const_slot &s, unsigned w, bool is_signed)
{
   return is_signed ? (double)ce_read_i(s, w) : (double)ce_read_u(s, w);
}

template <unsigned rw, bool is_signed>
static nir_const_undef_mask ce_int_to_float(nir_const_slot *dst, unsigned n, unsigned w,
                                            const nir_const_slot *const *src, uint32_t mode)
{
   ce_float_env env;
   for (unsigned i = 0; i < n; i++) {
      if (rw == 64)
         ce_write_f64(dst[i], ce_int_to_f64(src[0][i], w, is_signed), mode);
      else
         ce_write_f32(dst[i], rw, ce_int_to_f32(src[0][i], w, is_signed), mode);
   }
   return 0;
}

NIR_CONST_EVAL(i2f16) { return ce_int_to_float<16, true>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(i2f32) { return ce_int_to_float<32, true>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(i2f64) { return ce_int_to_float<64, true>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(u2f16) { return ce_int_to_float<16, false>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(u2f32) { return ce_int_to_float<32, false>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(u2f64) { return ce_int_to_float<64, false>(dst, num_components, bit_size, src, float_controls_execution_mode); }

// A boolean operand: the byte at bit size 1, any set bit at 8, 16 and 32.
static inline bool ce_read_bool(const nir_const_slot &s, unsigned w)
{
   return w == 1 ? (s.u8 & 1u) != 0 : ce_read_u(s, w) != 0;
}

template <unsigned rw>
static nir_const_undef_mask ce_bool_to_float(nir_const_slot *dst, unsigned n, unsigned w,
                                             const nir_const_slot *const *src, uint32_t mode)
{
   for (unsigned i = 0; i < n; i++) {
      const bool b = ce_read_bool(src[0][i], w);
      if (rw == 64)
         ce_write_f64(dst[i], b ? 1.0 : 0.0, mode);
      else
         ce_write_f32(dst[i], rw, b ? 1.0f : 0.0f, mode);
   }
   return 0;
}

NIR_CONST_EVAL(b2f16) { return ce_bool_to_float<16>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(b2f32) { return ce_bool_to_float<32>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(b2f64) { return ce_bool_to_float<64>(dst, num_components, bit_size, src, float_controls_execution_mode); }

// Serves b2b1 and b2i1: the byte copied at bit size 1, any set bit gives 1 at wider sizes.
NIR_CONST_EVAL(b2b1)
{
   for (unsigned i = 0; i < num_components; i++)
      dst[i].u8 = bit_size == 1 ? src[0][i].u8 : (uint8_t)(ce_read_u(src[0][i], bit_size) != 0);
   return 0;
}

// The first converters from binary32 to binary16.
enum ce_half_rounding { CE_HALF_MODE, CE_HALF_RTNE, CE_HALF_RTZ, CE_HALF_RU, CE_HALF_RD };

static inline uint16_t ce_to_half(float f, ce_half_rounding r, uint32_t mode)
{
   switch (r) {
   case CE_HALF_MODE: return ce_f32_to_f16(f, mode);
   case CE_HALF_RTNE: return util_f32_to_f16(f);
   case CE_HALF_RTZ: return util_f32_to_f16_rtz(f);
   case CE_HALF_RU: return util_f32_to_f16_round_up(f);
   case CE_HALF_RD: return util_f32_to_f16_round_down(f);
   }
   return 0;
}

// A double narrowed to binary32 so that a following rounding to half precision in the same
// direction gives the double rounded once: the low 32 bits are folded into a sticky bit 32,
// which leaves 21 significant bits (more than half precision needs plus two).
static inline float ce_fold_f64_to_f32(double d)
{
   uint64_t u = ce_f64_bits(d);
   if (u & 0xffffffffull)
      u |= 1ull << 32;
   u &= ~0xffffffffull;
   return (float)ce_bits_f64(u);
}

template <ce_half_rounding r>
static nir_const_undef_mask ce_to_f16(nir_const_slot *dst, unsigned n, unsigned w,
                                      const nir_const_slot *const *src, uint32_t mode)
{
   ce_float_env env;
   for (unsigned i = 0; i < n; i++) {
      uint16_t h;
      if (w == 16) {
         h = ce_f32_to_f16(ce_read_f32(src[0][i], 16, mode), mode);
      } else if (w == 32) {
         h = ce_to_half(ce_read_f32(src[0][i], 32, mode), r, mode);
      } else {
         const double d = ce_read_f64(src[0][i], mode);
         const bool fold = r != CE_HALF_RU && r != CE_HALF_RD;
         h = ce_to_half(fold ? ce_fold_f64_to_f32(d) : (float)d, r, mode);
      }
      ce_store_f16(dst[i], h, mode);
   }
   return 0;
}

NIR_CONST_EVAL(f2f16) { return ce_to_f16<CE_HALF_MODE>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(f2f16_rtne) { return ce_to_f16<CE_HALF_RTNE>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(f2f16_rtz) { return ce_to_f16<CE_HALF_RTZ>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(f2f16_ru) { return ce_to_f16<CE_HALF_RU>(dst, num_components, bit_size, src, float_controls_execution_mode); }
NIR_CONST_EVAL(f2f16_rd) { return ce_to_f16<CE_HALF_RD>(dst, num_components, bit_size, src, float_controls_execution_mode); }
// The operand is always a binary32, whatever bit size is passed.
NIR_CONST_EVAL(f2fmp) { return ce_to_f16<CE_HALF_MODE>(dst, num_components, 32, src, float_controls_execution_mode); }

NIR_CONST_EVAL(f2f32)
{
   const uint32_t mode = float_controls_execution_mode;
   ce_float_env env;
   for (unsigned i = 0; i < num_components; i++) {
      float f;
      if (bit_size != 64) {
         f = ce_read_f32(src[0][i], bit_size, mode);
      } else {
         const double d = ce_read_f64(src[0][i], mode);
         if (!(mode & fp_rtz32))
            f = (float)d;
         else if (d != d)
            // The round-toward-zero path gives the quiet NaN with only the lowest payload bit.
            f = ce_bits_f32((uint32_t)(ce_f64_bits(d) >> 32 & 0x80000000u) | 0x7fc00001u);
         else
            f = util_soft_f64_to_f32_rtz(d);
      }
      ce_write_f32(dst[i], 32, f, mode);
   }
   return 0;
}

NIR_CONST_EVAL(f2f64)
{
   const uint32_t mode = float_controls_execution_mode;
   ce_float_env env;
   for (unsigned i = 0; i < num_components; i++)
      ce_write_f64(dst[i], nir_const_eval_read_float(src[0][i], bit_size, mode), mode);
   return 0;
}
