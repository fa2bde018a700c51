// Builder helpers that move bits between values of different component sizes: splitting a
// scalar into narrower elements, joining a vector into one wider scalar, cutting an arbitrary
// bit range out of a list of values, and byte counts as bit counts.
#include <algorithm>

#include "compiler/ir/lower/nir_mem_access_split.h"

namespace {

// Shift counts are built through this at 32 bits, whatever the size of the value being shifted.
nir_value *imm32(nir_build_ctx *b, uint64_t v)
{
   return nir_builder_imm_int(b, v, 32);
}

// Any width other than 8, 16 or 32 falls to the 64-bit conversion, so a request for 1 bit would
// also widen to 64.
uint32_t unsigned_conversion(unsigned bits)
{
   switch (bits) {
   case 8: return nir_op_u2u8;
   case 16: return nir_op_u2u16;
   case 32: return nir_op_u2u32;
   default: return nir_op_u2u64;
   }
}

// Widening fills with zeros and narrowing keeps the low bits. A value already at the width comes
// back as it is, with no instruction built.
nir_value *to_unsigned(nir_build_ctx *b, nir_value *v, unsigned bits)
{
   return v->bit_size == bits ? v : nir_builder_alu_1src(b, unsigned_conversion(bits), v);
}

// Components [first, first + n) of a vector as a vector of their own.
nir_value *sub_vector(nir_build_ctx *b, nir_value *v, unsigned first, unsigned n)
{
   nir_alu_operand src = {};
   src.src.value = v;
   for (unsigned i = 0; i < n; i++)
      src.swizzle[i] = (uint8_t)(first + i);
   return nir_builder_operand_value(b, &src, n);
}

} // namespace

// Reads component 0 of each entry. A single entry is returned itself rather than wrapped in a
// vector.
nir_value *nir_builder_vec_of_scalars(nir_build_ctx *b, nir_value *const *comps, unsigned n)
{
   nir_scalar_pick picks[16];
   for (unsigned i = 0; i < n && i < 16; i++)
      picks[i] = {comps[i], 0};
   return n == 1 ? comps[0] : nir_builder_vec_from_scalars(b, picks, n);
}

// Element 0 holds the lowest bits. Size pairs with an unpack opcode use it; the rest are cut out
// by shifts.
nir_value *nir_builder_scalar_split_bits(nir_build_ctx *b, nir_value *scalar, unsigned element_bits)
{
   const unsigned bits = scalar->bit_size;
   if (bits == element_bits)
      return scalar;
   if (bits == 32 && element_bits == 16)
      return nir_builder_alu_1src(b, nir_op_unpack_32_2x16, scalar);
   if (bits == 32 && element_bits == 8)
      return nir_builder_alu_1src(b, nir_op_unpack_32_4x8, scalar);
   if (bits == 64 && element_bits == 16)
      return nir_builder_alu_1src(b, nir_op_unpack_64_4x16, scalar);
   if (bits == 64 && element_bits == 32)
      return nir_builder_alu_1src(b, nir_op_unpack_64_2x32, scalar);
   // Done in two steps through 32-bit halves: byte 5, for example, is component 1 of the high
   // half's unpack.
   if (bits == 64 && element_bits == 8) {
      nir_value *halves = nir_builder_alu_1src(b, nir_op_unpack_64_2x32, scalar);
      nir_value *lo =
         nir_builder_alu_1src(b, nir_op_unpack_32_4x8, nir_builder_channel_of(b, halves, 0));
      nir_value *hi =
         nir_builder_alu_1src(b, nir_op_unpack_32_4x8, nir_builder_channel_of(b, halves, 1));
      nir_scalar_pick picks[8];
      for (unsigned i = 0; i < 8; i++)
         picks[i] = {i < 4 ? lo : hi, i % 4};
      return nir_builder_vec_from_scalars(b, picks, 8);
   }
   // Remaining pairs, such as 16 to 8: element 1 is the scalar shifted right by 8, and the
   // narrowing conversion drops the bits above the element, so no mask is needed.
   const unsigned n = bits / element_bits;
   nir_value *elems[16];
   for (unsigned i = 0; i < n && i < 16; i++) {
      nir_value *shifted = i ? nir_builder_alu_2src(b, nir_op_ushr, scalar, imm32(b, i * element_bits)) : scalar;
      elems[i] = to_unsigned(b, shifted, element_bits);
   }
   return nir_builder_vec_of_scalars(b, elems, std::min(n, 16u));
}

nir_value *nir_builder_pack_8x8_to_64(nir_build_ctx *b, nir_value *bytes)
{
   nir_value *lo = nir_builder_alu_1src(b, nir_op_pack_32_4x8, sub_vector(b, bytes, 0, 4));
   nir_value *hi = nir_builder_alu_1src(b, nir_op_pack_32_4x8, sub_vector(b, bytes, 4, 4));
   nir_scalar_pick picks[2] = {{lo, 0}, {hi, 0}};
   return nir_builder_alu_1src(b, nir_op_pack_64_2x32, nir_builder_vec_from_scalars(b, picks, 2));
}

// The inverse of nir_builder_scalar_split_bits: component 0 lands in the lowest bits. The pack
// opcodes expect the components to fill the target exactly, for example four 8-bit ones for 32
// bits.
nir_value *nir_builder_vector_join_bits(nir_build_ctx *b, nir_value *vector, unsigned target_bits)
{
   const unsigned comp = vector->bit_size;
   if (target_bits == 32 && comp == 16)
      return nir_builder_alu_1src(b, nir_op_pack_32_2x16, vector);
   if (target_bits == 32 && comp == 32)
      return vector;
   if (target_bits == 32 && comp == 8)
      return nir_builder_alu_1src(b, nir_op_pack_32_4x8, vector);
   if (target_bits == 64 && comp == 16)
      return nir_builder_alu_1src(b, nir_op_pack_64_4x16, vector);
   if (target_bits == 64 && comp == 32)
      return nir_builder_alu_1src(b, nir_op_pack_64_2x32, vector);
   if (target_bits == 64 && comp == 8)
      return nir_builder_pack_8x8_to_64(b, vector);
   nir_value *acc = nir_builder_imm_int(b, 0, target_bits);
   for (unsigned i = 0; i < vector->num_components; i++) {
      // Widened before the shift, or the bits would be shifted out of the narrow type. Bytes 0x34
      // and 0x12 joined to 16 bits give 0x34 | 0x1200 = 0x1234.
      nir_value *c = to_unsigned(b, nir_builder_channel_of(b, vector, i), target_bits);
      c = nir_builder_alu_2src(b, nir_op_ishl, c, imm32(b, i * comp));
      acc = nir_builder_alu_2src(b, nir_op_ior, acc, c);
   }
   return acc;
}

nir_value *nir_builder_bytes_to_bits(nir_build_ctx *b, nir_value *x)
{
   // Eight times any value has a zero low bit, which is all a one-bit result can hold.
   if (x->bit_size == 1)
      return nir_builder_imm_int(b, 0, 1);
   const nir_compiler_options *o = b->shader->options;
   // The product wraps at x's own size on either path: a 32-bit count of 0x20000000 gives 0.
   // Without options the shift is used.
   if (o && o->no_shift_multiply)
      return nir_builder_alu_2src(b, nir_op_imul, x, nir_builder_imm_int(b, 8, x->bit_size));
   return nir_builder_alu_2src(b, nir_op_ishl, x, imm32(b, 3));
}

// Writes count scalars of bit_size bits to out, treating the sources as one run of bits laid end
// to end. Each result is assembled from pieces of g bits, a size chosen so that no piece straddles
// two components. With first_source_only the later sources do not narrow g, so their components
// must be at least g bits wide.
void nir_builder_bit_range_scalars(nir_build_ctx *b, nir_value *const *sources, unsigned num_sources,
                                   unsigned first_bit, unsigned count, unsigned bit_size, bool first_source_only,
                                   nir_value **out)
{
   unsigned g = bit_size;
   for (unsigned s = 0; s < (first_source_only ? 1u : num_sources); s++)
      g = std::min(g, (unsigned)sources[s]->bit_size);
   // The start must be a multiple of g: 32-bit sources read from bit 16 give g = 16, and each
   // 32-bit result joins the high half of one component with the low half of the next. Zero is
   // skipped because it suits every g and __builtin_ctz is undefined for it.
   if (first_bit)
      g = std::min(g, 1u << __builtin_ctz(first_bit));
   const unsigned per = bit_size / g;
   nir_value *common[16];
   // src_start is the bit at which sources[src] begins. Both only move forward, which works
   // because bit grows steadily across the two loops.
   unsigned src = 0, src_start = 0;
   for (unsigned j = 0; j < count; j++) {
      for (unsigned p = 0; p < per && p < 16; p++) {
         const unsigned bit = first_bit + (j * per + p) * g;
         // The walk stops at the last source, so the caller must keep the requested range within
         // the sources' total bits.
         while (src + 1 < num_sources && bit >= src_start + sources[src]->num_components * sources[src]->bit_size) {
            src_start += sources[src]->num_components * sources[src]->bit_size;
            src++;
         }
         nir_value *s = sources[src];
         const unsigned rel = bit - src_start, sb = s->bit_size;
         nir_value *c = nir_builder_channel_of(b, s, rel / sb);
         // With 32-bit components and g = 16, rel 48 picks component 1 and then its element 1, the
         // upper half.
         if (sb > g)
            c = nir_builder_channel_of(b, nir_builder_scalar_split_bits(b, c, g), (rel % sb) / g);
         common[p] = c;
      }
      out[j] = per == 1 ? common[0] : nir_builder_vector_join_bits(b, nir_builder_vec_of_scalars(b, common, per), bit_size);
   }
}

nir_value *nir_builder_bit_range_extract(nir_build_ctx *b, nir_value *const *sources,
                                         unsigned num_sources, unsigned first_bit, unsigned count,
                                         unsigned bit_size, bool first_source_only)
{
   // At most 16 components are produced; a larger count is cut to that.
   nir_value *out[16];
   nir_builder_bit_range_scalars(b, sources, num_sources, first_bit, std::min(count, 16u), bit_size,
                                 first_source_only, out);
   return nir_builder_vec_of_scalars(b, out, std::min(count, 16u));
}
