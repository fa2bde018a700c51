// Pixel-format IR builders for integer fields: masks, clamps, sign extension, extraction and
// insertion of packed channels, and regrouping of bit fields.
#include <cstdint>

#include "compiler/ir/nir_op_info.h"
#include "korva/blit/format/nir_format_builders.h"
#include "korva/blit/format/nir_format_emit.h"

using namespace nir_format_emit;

nir_value *nir_format_emit::and_imm(nir_build_ctx *b, nir_value *v, uint64_t mask)
{
   const unsigned bits = v->bit_size;
   // A shift by 64 is undefined in C++, so 64-bit values take the all-ones mask directly.
   const uint64_t all = bits >= 64 ? ~0ull : (1ull << bits) - 1;
   // The mask is cut before both tests: 0xffffffff on a 16-bit value becomes 0xffff, equals all,
   // and the value comes back without an instruction.
   mask &= all;
   if (mask == 0)
      return nir_builder_imm_int(b, 0, bits);
   if (mask == all)
      return v;
   return alu2(b, nir_op_iand, v, nir_builder_imm_int(b, mask, bits));
}

namespace {

unsigned count(unsigned n)
{
   return clamp_count(n);
}

// 2^w - 1 in 64 bits (all ones for 64).
uint64_t low_mask(unsigned w)
{
   // Width 0 has its own case because it would shift by 64, which is undefined. For w = 5 the
   // shift is 59 and leaves 31.
   return w == 0 ? 0 : ~0ull >> (64 - w);
}

// A 32-bit constant vector, one slot per component from the function of the width.
template <typename F>
nir_value *const_per_width(nir_build_ctx *b, const unsigned *widths, unsigned n, F value)
{
   nir_const_slot slots[max_channels] = {};
   for (unsigned i = 0; i < count(n); i++)
      slots[i].u32 = static_cast<uint32_t>(value(widths[i]));
   return nir_builder_const(b, count(n), 32, slots);
}

nir_value *masks32(nir_build_ctx *b, const unsigned *widths, unsigned n)
{
   return const_per_width(b, widths, n, low_mask);
}

nir_alu_type_code sized(nir_alu_type_code base, unsigned bits)
{
   // An alu type code is its base type or-ed with the bit size, so nir_type_uint with 32 gives
   // nir_type_uint32.
   return static_cast<nir_alu_type_code>(base | bits);
}

nir_value *clamp_unsigned_always(nir_build_ctx *b, nir_value *v, const unsigned *widths)
{
   nir_value *max = const_per_width(b, widths, v->num_components, low_mask);
   // The limits are built as 32-bit constants, while umin needs both operands of one size, so they
   // are brought to the value's size first.
   max = nir_builder_type_conversion(b, max, nir_type_uint, sized(nir_type_uint, v->bit_size), 0);
   return alu2(b, nir_op_umin, v, max);
}

nir_value *clamp_signed_always(nir_build_ctx *b, nir_value *v, const unsigned *widths)
{
   // Shifting the 64-bit extremes right by 64 - w leaves the w-bit ones: for w = 8 the shift is 56
   // and gives 127 here and -128 in bottom, where the sign bit is copied down. Width 0 is kept
   // apart, as it would shift by 64.
   const auto top = [](unsigned w) {
      return w == 0 ? 0 : static_cast<uint64_t>(INT64_MAX >> (64 - w));
   };
   const auto bottom = [](unsigned w) {
      return w == 0 ? 0 : static_cast<uint64_t>(INT64_MIN >> (64 - w));
   };
   const nir_alu_type_code to = sized(nir_type_int, v->bit_size);
   // The source type is signed so that a negative lower limit stays negative when it is widened to
   // a 64-bit value; an unsigned conversion would turn -128 into a large positive number.
   nir_value *max = nir_builder_type_conversion(
      b, const_per_width(b, widths, v->num_components, top), nir_type_int, to, 0);
   nir_value *min = nir_builder_type_conversion(
      b, const_per_width(b, widths, v->num_components, bottom), nir_type_int, to, 0);
   return alu2(b, nir_op_imax, alu2(b, nir_op_imin, v, max), min);
}

} // namespace

nir_value *nir_format_keep_low_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths)
{
   return alu2(b, nir_op_iand, v, masks32(b, widths, v->num_components));
}

nir_value *nir_format_clamp_unsigned_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths)
{
   // A 32-bit maximum is all ones, and a umin with it changes no 32-bit value. Only widths[0] is
   // tested, so its answer holds for the whole vector.
   return widths[0] == 32 ? v : clamp_unsigned_always(b, v, widths);
}

nir_value *nir_format_clamp_signed_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths)
{
   return widths[0] == 32 ? v : clamp_signed_always(b, v, widths);
}

nir_value *nir_format_sign_extend_bits(nir_build_ctx *b, nir_value *v, const unsigned *widths)
{
   nir_scalar_pick picks[max_channels];
   const unsigned n = count(v->num_components);
   for (unsigned i = 0; i < n; i++) {
      nir_value *c = nir_builder_channel_of(b, v, i);
      // The field's sign bit is moved up to the component's top bit and the arithmetic shift
      // copies it back down. For width 8 in 32 bits d is 24: 0xff becomes 0xff000000, then
      // 0xffffffff, which is -1. A full-width field needs neither shift.
      const unsigned d = v->bit_size - widths[i];
      if (d != 0)
         c = alu2(b, nir_op_ishr, alu2(b, nir_op_ishl, c, imm32(b, d)), imm32(b, d));
      picks[i] = {c, 0};
   }
   return nir_builder_vec_from_scalars(b, picks, n);
}

nir_value *nir_format_extract_packed_ints(nir_build_ctx *b, nir_value *packed,
                                          const unsigned *widths, unsigned num_channels,
                                          bool sign_extend)
{
   const unsigned word_bits = packed->bit_size;
   if (widths[0] >= word_bits)
      return packed;
   nir_scalar_pick picks[max_channels];
   unsigned word = 0, offset = 0;
   const unsigned n = count(num_channels);
   for (unsigned i = 0; i < n; i++) {
      const unsigned w = widths[i];
      if (w == 0) {
         picks[i] = {imm32(b, 0), 0};
         // Neither word nor offset moves, so the next channel is read from the place where this
         // one would have been.
         continue;
      }
      nir_value *c = nir_builder_channel_of(b, packed, word);
      // The field's top bit to the word's top bit, then back down to bit 0.
      if (word_bits - offset != w)
         c = alu2(b, nir_op_ishl, c, imm32(b, word_bits - offset - w));
      // The right shift also clears the neighbouring fields, or fills with the sign, so no mask is
      // needed. For widths 5, 6, 5 in a 32-bit word, the second field has offset 5: left by 21,
      // then right by 26.
      if (w != word_bits)
         c = alu2(b, sign_extend ? nir_op_ishr : nir_op_ushr, c, imm32(b, word_bits - w));
      picks[i] = {c, 0};
      offset += w;
      // A field that ends exactly at the word's top moves on to the next component: with four
      // 16-bit channels in 32-bit words, the third is read from component 1 at offset 0.
      if (offset >= word_bits) {
         word++;
         offset -= word_bits;
      }
   }
   return nir_builder_vec_from_scalars(b, picks, n);
}

nir_value *nir_format_insert_packed_uints(nir_build_ctx *b, nir_value *v, const unsigned *widths,
                                          unsigned num_channels)
{
   nir_value *word = imm32(b, 0);
   if (v->bit_size != 32)
      v = nir_builder_type_conversion(b, v, nir_type_uint, nir_type_uint32, 0);
   unsigned shift = 0;
   for (unsigned i = 0; i < count(num_channels); i++) {
      // The component is passed over rather than or-ed in, so stray bits in a 0-bit channel cannot
      // reach the word. The index still advances, which keeps components and widths paired.
      if (widths[i] == 0)
         continue;
      nir_value *c = nir_builder_channel_of(b, v, i);
      if (shift != 0)
         c = alu2(b, nir_op_ishl, c, imm32(b, shift));
      word = alu2(b, nir_op_ior, word, c);
      // Widths 5, 6, 5 give the shifts 0, 5 and 11.
      shift += widths[i];
   }
   return word;
}

nir_value *nir_format_insert_packed_uints_masked(nir_build_ctx *b, nir_value *v,
                                                 const unsigned *widths, unsigned num_channels)
{
   // The masks are 32-bit constants, so v must already be 32-bit here; the conversion in
   // nir_format_insert_packed_uints comes too late for this iand.
   nir_value *masked = alu2(b, nir_op_iand, v, masks32(b, widths, v->num_components));
   return nir_format_insert_packed_uints(b, masked, widths, num_channels);
}

nir_value *nir_format_regroup_uint_bits(nir_build_ctx *b, nir_value *v, unsigned src_bits,
                                        unsigned dst_bits)
{
   if (src_bits == dst_bits)
      return v;
   const unsigned n = v->num_components;
   // The component count is rounded up, so a partly filled last field is kept: three 8-bit fields
   // into 16 bits give (24 + 15) / 16 = 2. The cap keeps picks within its 16 entries.
   const unsigned m = count((src_bits * n + dst_bits - 1) / dst_bits);
   nir_scalar_pick picks[max_channels];
   if (src_bits < dst_bits) {
      // Joining: each source field or-ed into the current destination component above the
      // fields before it.
      unsigned d = 0, offset = 0;
      // Source fields are not masked, so bits above src_bits must be zero or they land in the next
      // field. The offset restarts at 0 after each full component, which relies on src_bits
      // dividing dst_bits.
      for (unsigned s = 0; s < n && d < m; s++) {
         nir_value *c = nir_builder_channel_of(b, v, s);
         if (offset == 0) {
            picks[d] = {c, 0};
         } else {
            c = alu2(b, nir_op_ishl, c, imm32(b, offset));
            picks[d] = {alu2(b, nir_op_ior, picks[d].value, c), 0};
         }
         offset += src_bits;
         if (offset >= dst_bits) {
            d++;
            offset = 0;
         }
      }
   } else {
      // Splitting: each destination field cut out of the current source component.
      unsigned s = 0, offset = 0;
      // For 32 into 8 bits the offsets run 0, 8, 16, 24 before s moves to the next source
      // component. The mask removes the fields still lying above the one wanted.
      for (unsigned d = 0; d < m; d++) {
         nir_value *c = nir_builder_channel_of(b, v, s);
         if (offset != 0)
            c = alu2(b, nir_op_ushr, c, imm32(b, offset));
         picks[d] = {and_imm(b, c, low_mask(dst_bits)), 0};
         offset += dst_bits;
         if (offset >= src_bits) {
            s++;
            offset = 0;
         }
      }
   }
   return nir_builder_vec_from_scalars(b, picks, m);
}
