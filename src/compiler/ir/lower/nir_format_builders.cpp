// Packed-integer extraction and sRGB decoding as IR.
#include "compiler/ir/nir_format_builders.h"

// Emits IR for two independent conversions: integer channels are isolated with a pair of shifts
// each, and sRGB is decoded with arithmetic and a select. The unpacker tracks its place with a
// word index and a bit offset, and returns one vector of at most 16 channels.
nir_value *nir_format_extract_packed_ints(nir_build_ctx *b, nir_value *packed,
                                          const unsigned *widths, unsigned num_channels,
                                          bool sign_extend)
{
   const unsigned word_bits = packed->bit_size;
   if (widths[0] >= word_bits)
      return packed;
   nir_scalar_pick picks[16];
   unsigned word = 0, offset = 0;
   for (unsigned i = 0; i < num_channels && i < 16; i++) {
      const unsigned w = widths[i];
      if (w == 0) {
         picks[i] = {nir_builder_imm_int(b, 0, 32), 0};
         continue;
      }
      nir_value *c = nir_builder_component(b, packed, word);
      // The left shift drops the bits above the field and the right shift drops those below,
      // filling with zeros or the sign. With widths 5, 6, 5 in a 16-bit word, channel 1 goes left
      // by 16 - 5 - 6 = 5, then right by 16 - 6 = 10.
      if (word_bits - offset != w)
         c = nir_builder_alu_2src(b, nir_op_ishl, c,
                                  nir_builder_imm_int(b, word_bits - offset - w, 32));
      if (w != word_bits)
         c = nir_builder_alu_2src(b, sign_extend ? nir_op_ishr : nir_op_ushr, c,
                                  nir_builder_imm_int(b, word_bits - w, 32));
      picks[i] = {c, 0};
      offset += w;
      if (offset >= word_bits) {
         word++;
         offset -= word_bits;
      }
   }
   return nir_builder_vec_from_scalars(b, picks, num_channels < 16 ? num_channels : 16);
}

nir_value *nir_format_srgb_decode(nir_build_ctx *b, nir_value *x)
{
   const unsigned bits = x->bit_size;
   auto imm = [&](double v) { return nir_builder_imm_float(b, v, bits); };
   nir_value *linear = nir_builder_alu_2src(b, nir_op_fdiv, x, imm(12.920000076293945));
   nir_value *curved = nir_builder_alu_2src(
      b, nir_op_fpow,
      nir_builder_alu_2src(b, nir_op_fmul,
                           nir_builder_alu_2src(b, nir_op_fadd, x, imm(0.054999999701976776)),
                           imm(0.9478673457039061)),
      imm(2.4000000953674316));
   // Both curves are computed for each component and the select keeps one, so no control flow is
   // added.
   nir_value *low = nir_builder_alu_2src(b, nir_op_fge, imm(0.040449999272823334), x);
   return nir_builder_alu_1src(b, nir_op_fsat,
                               nir_builder_alu_3src(b, nir_op_bcsel, low, linear, curved));
}
