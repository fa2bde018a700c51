// Vector construction, moves, packing and unpacking: bit concatenation and splitting, bit
// interleaving, the clamping integer packs, the half-precision packs and unpacks, and the
// normalized-integer unpacks.
#include "compiler/ir/consteval/nir_const_eval_float.h"

NIR_CONST_EVAL(vec2) { return ce_vec<2>(dst, bit_size, src); }
NIR_CONST_EVAL(vec3) { return ce_vec<3>(dst, bit_size, src); }
NIR_CONST_EVAL(vec4) { return ce_vec<4>(dst, bit_size, src); }
NIR_CONST_EVAL(vec5) { return ce_vec<5>(dst, bit_size, src); }

NIR_CONST_EVAL(mov)
{
   for (unsigned i = 0; i < num_components; i++)
      ce_copy(dst[i], src[0][i], bit_size);
   return 0;
}

// Operand 0's components of width iw, component k at bit k × iw of one result of width rw.
template <unsigned parts, unsigned iw, unsigned rw>
static nir_const_undef_mask ce_pack(nir_const_slot *dst, const nir_const_slot *const *src)
{
   uint64_t r = 0;
   for (unsigned k = 0; k < parts; k++)
      r |= ce_read_u(src[0][k], iw) << (k * iw);
   ce_write(dst[0], rw, r);
   return 0;
}

// The same per component, from one operand per part.
template <unsigned parts, unsigned iw, unsigned rw>
static nir_const_undef_mask ce_pack_split(nir_const_slot *dst, unsigned n,
                                          const nir_const_slot *const *src)
{
   for (unsigned i = 0; i < n; i++) {
      uint64_t r = 0;
      for (unsigned k = 0; k < parts; k++)
         r |= ce_read_u(src[k][i], iw) << (k * iw);
      ce_write(dst[i], rw, r);
   }
   return 0;
}

// One value of width iw split into parts of width ow, the lowest first.
template <unsigned parts, unsigned iw, unsigned ow>
static nir_const_undef_mask ce_unpack(nir_const_slot *dst, const nir_const_slot *const *src)
{
   const uint64_t v = ce_read_u(src[0][0], iw);
   for (unsigned k = 0; k < parts; k++)
      ce_write(dst[k], ow, v >> (k * ow));
   return 0;
}

// Per component: the part of width ow at bit shift.
template <unsigned iw, unsigned ow, unsigned shift>
static nir_const_undef_mask ce_unpack_split(nir_const_slot *dst, unsigned n,
                                            const nir_const_slot *const *src)
{
   for (unsigned i = 0; i < n; i++)
      ce_write(dst[i], ow, ce_read_u(src[0][i], iw) >> shift);
   return 0;
}

NIR_CONST_EVAL(pack_32_2x16) { return ce_pack<2, 16, 32>(dst, src); }
NIR_CONST_EVAL(pack_32_4x8) { return ce_pack<4, 8, 32>(dst, src); }
// Serves pack_64_2x32 and pack_double_2x32_dxil.
NIR_CONST_EVAL(pack_64_2x32) { return ce_pack<2, 32, 64>(dst, src); }
NIR_CONST_EVAL(pack_64_4x16) { return ce_pack<4, 16, 64>(dst, src); }
NIR_CONST_EVAL(pack_32_2x16_split) { return ce_pack_split<2, 16, 32>(dst, num_components, src); }
NIR_CONST_EVAL(pack_32_4x8_split) { return ce_pack_split<4, 8, 32>(dst, num_components, src); }
NIR_CONST_EVAL(pack_64_2x32_split) { return ce_pack_split<2, 32, 64>(dst, num_components, src); }
NIR_CONST_EVAL(unpack_32_2x16) { return ce_unpack<2, 32, 16>(dst, src); }
NIR_CONST_EVAL(unpack_32_4x8) { return ce_unpack<4, 32, 8>(dst, src); }
// Serves unpack_64_2x32 and unpack_double_2x32_dxil.
NIR_CONST_EVAL(unpack_64_2x32) { return ce_unpack<2, 64, 32>(dst, src); }
NIR_CONST_EVAL(unpack_64_4x16) { return ce_unpack<4, 64, 16>(dst, src); }
NIR_CONST_EVAL(unpack_32_2x16_split_x) { return ce_unpack_split<32, 16, 0>(dst, num_components, src); }
NIR_CONST_EVAL(unpack_32_2x16_split_y) { return ce_unpack_split<32, 16, 16>(dst, num_components, src); }
NIR_CONST_EVAL(unpack_64_2x32_split_x) { return ce_unpack_split<64, 32, 0>(dst, num_components, src); }
NIR_CONST_EVAL(unpack_64_2x32_split_y) { return ce_unpack_split<64, 32, 32>(dst, num_components, src); }

NIR_CONST_EVAL(pack_uvec2_to_uint)
{
   dst[0].u32 = (src[0][0].u32 & 0xffffu) | src[0][1].u32 << 16;
   return 0;
}

// No masking: bits of one operand above bit 7 land in the fields of the next ones.
NIR_CONST_EVAL(pack_uvec4_to_uint)
{
   dst[0].u32 = src[0][0].u32 | src[0][1].u32 << 8 | src[0][2].u32 << 16 | src[0][3].u32 << 24;
   return 0;
}

NIR_CONST_EVAL(pack_uint_2x16)
{
   const uint32_t x = src[0][0].u32 < 0xffffu ? src[0][0].u32 : 0xffffu;
   const uint32_t y = src[0][1].u32 < 0xffffu ? src[0][1].u32 : 0xffffu;
   dst[0].u32 = x | y << 16;
   return 0;
}

NIR_CONST_EVAL(pack_sint_2x16)
{
   auto clamp = [](int32_t v) -> uint32_t {
      return (uint32_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v) & 0xffffu;
   };
   dst[0].u32 = clamp(src[0][0].i32) | clamp(src[0][1].i32) << 16;
   return 0;
}

// Operand a supplies the even bits, b the odd bits.
NIR_CONST_EVAL(interleave)
{
   for (unsigned i = 0; i < num_components; i++) {
      const uint32_t a = src[0][i].u16, b = src[1][i].u16;
      uint32_t r = 0;
      for (unsigned k = 0; k < 16; k++)
         r |= ((a >> k) & 1u) << (2 * k) | ((b >> k) & 1u) << (2 * k + 1);
      dst[i].u32 = r;
   }
   return 0;
}

// Two singles, flushed under fp_ftz32, packed as halves: x in the low half.
static nir_const_undef_mask ce_pack_half(nir_const_slot *dst, const nir_const_slot &x,
                                         const nir_const_slot &y, uint32_t mode, bool rtz)
{
   const float fx = (float)nir_const_read_f32_flushed(x, mode);
   const float fy = (float)nir_const_read_f32_flushed(y, mode);
   const uint32_t hx = rtz ? util_f32_to_f16_rtz(fx) : util_f32_to_f16(fx);
   const uint32_t hy = rtz ? util_f32_to_f16_rtz(fy) : util_f32_to_f16(fy);
   dst[0].u32 = hx | hy << 16;
   return 0;
}

NIR_CONST_EVAL(pack_half_2x16) { return ce_pack_half(dst, src[0][0], src[0][1], float_controls_execution_mode, false); }
NIR_CONST_EVAL(pack_half_2x16_split) { return ce_pack_half(dst, src[0][0], src[1][0], float_controls_execution_mode, false); }
NIR_CONST_EVAL(pack_half_2x16_rtz_split) { return ce_pack_half(dst, src[0][0], src[1][0], float_controls_execution_mode, true); }

// A half flushed under fp_ftz16, widened exactly, written as a single (flushed under fp_ftz32,
// which never changes a widened half).
static inline void ce_unpack_half(nir_const_slot &d, uint16_t h, uint32_t mode)
{
   if (mode & fp_ftz16)
      h = ce_flush16(h);
   d.u32 = ce_f32_bits(util_f16_to_f32(h));
}

NIR_CONST_EVAL(unpack_half_2x16)
{
   const uint32_t v = src[0][0].u32;
   ce_unpack_half(dst[0], (uint16_t)v, float_controls_execution_mode);
   ce_unpack_half(dst[1], (uint16_t)(v >> 16), float_controls_execution_mode);
   return 0;
}

NIR_CONST_EVAL(unpack_half_x_dxil)
{
   for (unsigned i = 0; i < num_components; i++)
      ce_unpack_half(dst[i], src[0][i].u16, float_controls_execution_mode);
   return 0;
}

// Each of the `parts` fields of x read as an integer, divided in binary32 by the scale; the
// signed forms clamp the quotient to [-1, 1].
template <unsigned parts, bool is_signed>
static nir_const_undef_mask ce_unpack_norm(nir_const_slot *dst, const nir_const_slot *const *src,
                                           uint32_t mode)
{
   constexpr unsigned fw = 32 / parts;
   const float scale = (float)((1u << (fw - (is_signed ? 1 : 0))) - 1);
   ce_float_env env;
   const uint32_t x = src[0][0].u32;
   for (unsigned k = 0; k < parts; k++) {
      const uint32_t field = (x >> (k * fw)) & ((1u << fw) - 1);
      float q = (is_signed ? (float)ce_sext(field, fw) : (float)field) / scale;
      if (is_signed)
         q = q <= -1.0f ? -1.0f : q > 1.0f ? 1.0f : q;
      ce_write_f32(dst[k], 32, q, mode);
   }
   return 0;
}

NIR_CONST_EVAL(unpack_snorm_2x16) { return ce_unpack_norm<2, true>(dst, src, float_controls_execution_mode); }
NIR_CONST_EVAL(unpack_snorm_4x8) { return ce_unpack_norm<4, true>(dst, src, float_controls_execution_mode); }
NIR_CONST_EVAL(unpack_unorm_2x16) { return ce_unpack_norm<2, false>(dst, src, float_controls_execution_mode); }
NIR_CONST_EVAL(unpack_unorm_4x8) { return ce_unpack_norm<4, false>(dst, src, float_controls_execution_mode); }
