// Boolean and integer width conversions: booleans to sized booleans and integers, and signed
// and unsigned integers to another width (extension, copy or truncation).
#include "compiler/ir/consteval/nir_const_eval_frame.h"

// A boolean source: byte 0 at bit size 1, any set bit at 8, 16 and 32; true gives `one`.
template <unsigned rw, uint64_t one>
static nir_const_undef_mask ce_bool_to(nir_const_slot *dst, unsigned n, unsigned w,
                                       const nir_const_slot *const *src)
{
   return ce_each(dst, n, rw, [&](unsigned i) -> uint64_t {
      return ce_read_u(src[0][i], w) != 0 ? one : 0;
   });
}

NIR_CONST_EVAL(b2b8) { return ce_bool_to<8, ~0ull>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(b2b16) { return ce_bool_to<16, ~0ull>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(b2b32) { return ce_bool_to<32, ~0ull>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(b2i8) { return ce_bool_to<8, 1>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(b2i16) { return ce_bool_to<16, 1>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(b2i32) { return ce_bool_to<32, 1>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(b2i64) { return ce_bool_to<64, 1>(dst, num_components, bit_size, src); }

// The source sign- or zero-extended (a 1-bit signed source reads as 0 or -1) and stored at the
// result width, which keeps its low bits.
template <unsigned rw, bool is_signed>
static nir_const_undef_mask ce_int_to(nir_const_slot *dst, unsigned n, unsigned w,
                                      const nir_const_slot *const *src)
{
   return ce_each(dst, n, rw, [&](unsigned i) -> uint64_t {
      return is_signed ? (uint64_t)ce_read_i(src[0][i], w) : ce_read_u(src[0][i], w);
   });
}

NIR_CONST_EVAL(i2i1) { return ce_int_to<1, true>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(i2i8) { return ce_int_to<8, true>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(i2i16) { return ce_int_to<16, true>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(i2i32) { return ce_int_to<32, true>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(i2i64) { return ce_int_to<64, true>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(u2u1) { return ce_int_to<1, false>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(u2u8) { return ce_int_to<8, false>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(u2u16) { return ce_int_to<16, false>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(u2u32) { return ce_int_to<32, false>(dst, num_components, bit_size, src); }
NIR_CONST_EVAL(u2u64) { return ce_int_to<64, false>(dst, num_components, bit_size, src); }
// The source is always 32 bits wide.
NIR_CONST_EVAL(i2imp) { return ce_int_to<16, true>(dst, num_components, 32, src); }
