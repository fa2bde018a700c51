// Colour bit-casts between formats and the packing of destination formats the shader encodes.
#include "korva/blit/blorp_nir_color.h"

#include "compiler/ir/nir_op_info.h"
#include "korva/blit/blorp_nir_coords.h"
#include "korva/blit/format/nir_format_builders.h"
#include "korva/qsf/qsf_format_caps.h"

namespace {

// The value widened to four components with one undefined value at the top of the body.
nir_value *widen_to_vec4(nir_build_ctx *b, nir_value *v)
{
   // A value of four or more components is returned as it is. A two-component value becomes x, y
   // and twice the same undefined scalar.
   if (v->num_components >= 4)
      return v;
   nir_value *undef = nir_builder_undef_at_top(b, 1, 32);
   nir_scalar_pick picks[4];
   for (unsigned c = 0; c < 4; c++)
      picks[c] = c < v->num_components ? nir_scalar_pick{v, c} : nir_scalar_pick{undef, 0};
   return nir_builder_vec_from_scalars(b, picks, 4);
}

// Alpha is stored linearly in sRGB formats, so only the other channels go through the transfer
// function, both when packing and when unpacking.
bool is_color_channel_of_srgb(const qsf_format_layout *l, unsigned c)
{
   return l->colorspace == QSF_COLORSPACE_SRGB && c != QSF_CHANNEL_A;
}

// Every channel of the source encoded and placed at its start bit in one 32-bit word.
nir_value *pack_channels(nir_build_ctx *b, nir_value *color, const qsf_format_layout *l)
{
   // The word starts at zero and each channel is ORed in. This relies on every channel being cut
   // to its width before it is shifted.
   nir_value *packed = blorp_nir_imm_int(b, 0);
   for (unsigned c = QSF_CHANNEL_R; c <= QSF_CHANNEL_A; c++) {
      const qsf_channel_layout &ch = l->channels[c];
      if (ch.bits == 0)
         continue;
      nir_value *v = blorp_nir_channel(b, color, c);
      if (ch.type == QSF_CHAN_UNORM) {
         // Encoding acts on the float value and so has to come before it is rounded to the
         // channel's bits.
         if (is_color_channel_of_srgb(l, c))
            v = nir_format_srgb_encode(b, v);
         const unsigned bits[1] = {ch.bits};
         v = nir_format_float_to_unorm_bits(b, v, bits);
      } else {
         // Raw bits are cut to the channel: a fetched signed channel comes sign-extended, and
         // its high bits would otherwise land in the channels above it.
         v = blorp_nir_iand_imm(b, v, ch.bits >= 32 ? 0xffffffffu : (1u << ch.bits) - 1);
      }
      if (ch.start_bit != 0)
         v = nir_builder_alu_2src(b, nir_op_ishl, v, blorp_nir_imm_int(b, ch.start_bit));
      packed = nir_builder_alu_2src(b, nir_op_ior, packed, v);
   }
   return packed;
}

// The destination's channels cut out of the word and decoded.
nir_value *unpack_channels(nir_build_ctx *b, nir_value *packed, const qsf_format_layout *l,
                           qsf_format format)
{
   nir_scalar_pick picks[4];
   for (unsigned c = QSF_CHANNEL_R; c <= QSF_CHANNEL_A; c++) {
      const qsf_channel_layout &ch = l->channels[c];
      // A channel the destination lacks reads as integer 0, alpha included; it does not become 1.
      if (ch.bits == 0) {
         picks[c] = {blorp_nir_imm_int(b, 0), 0};
         continue;
      }
      nir_value *v = packed;
      if (ch.start_bit != 0)
         v = nir_builder_alu_2src(b, nir_op_ushr, v, blorp_nir_imm_int(b, ch.start_bit));
      // Shifting down first lets one mask serve any position: 8 bits at start bit 16 are (word >>
      // 16) & 0xff. Shifting 1u by 32 would be undefined, so a full-width channel gets its mask
      // directly.
      v = blorp_nir_iand_imm(b, v, ch.bits >= 32 ? 0xffffffffu : (1u << ch.bits) - 1);
      if (ch.type == QSF_CHAN_UNORM) {
         const unsigned bits[1] = {ch.bits};
         v = format == QSF_FORMAT_R24_UNORM_X8_TYPELESS
                ? nir_format_unorm24_bits_to_float(b, v)
                : nir_format_unorm_bits_to_float(b, v, bits);
         // The reverse order of packing: first to a float from 0 to 1, then sRGB decoding.
         // Channels of other types stay raw bits.
         if (is_color_channel_of_srgb(l, c))
            v = nir_format_srgb_decode(b, v);
      }
      picks[c] = {v, 0};
   }
   return nir_builder_vec_from_scalars(b, picks, 4);
}

} // namespace

nir_value *blorp_nir_bit_cast_color(nir_build_ctx *b, nir_value *color, qsf_format src_format,
                                    qsf_format dst_format)
{
   // With equal formats the colour is returned untouched, so here it is not widened to four
   // components.
   if (src_format == dst_format)
      return color;
   const qsf_format_layout *src = qsf_format_get_layout(src_format);
   const qsf_format_layout *dst = qsf_format_get_layout(dst_format);
   if (src->bpb > 32) {
      // Wider than a word: the channels' bit fields regrouped into the destination's width.
      const unsigned n = qsf_format_channel_count(src_format);
      // Surplus components are dropped first, or their bits would be regrouped as if they were
      // data.
      if (color->num_components != n)
         color = nir_builder_resize_vector(b, color, n);
      // The red channel's width stands for all channels, so both formats need channels of equal
      // width. Two channels of 32 bits, for example, become four of 16.
      color = nir_format_regroup_uint_bits(b, color, src->channels[QSF_CHANNEL_R].bits,
                                           dst->channels[QSF_CHANNEL_R].bits);
   } else {
      color = unpack_channels(b, pack_channels(b, color, src), dst, dst_format);
   }
   return widen_to_vec4(b, color);
}

nir_value *blorp_nir_pack_dst_format(nir_build_ctx *b, nir_value *color, qsf_format dst_format)
{
   nir_value *v;
   switch (dst_format) {
   // The value is clamped to 0 to 1, scaled by 2^24 - 1 and truncated, not rounded: 0.5 gives
   // 8388607.5 and is written as 8388607.
   case QSF_FORMAT_R24_UNORM_X8_TYPELESS: {
      nir_value *sat = nir_builder_alu_1src(b, nir_op_fsat, blorp_nir_channel(b, color, 0));
      v = nir_builder_alu_1src(
         b, nir_op_f2i32,
         nir_builder_alu_2src(b, nir_op_fmul, sat, nir_builder_imm_float(b, 16777215.0, sat->bit_size)));
      break;
   }
   case QSF_FORMAT_L8_UNORM_SRGB: v = nir_format_srgb_encode(b, blorp_nir_channel(b, color, 0)); break;
   case QSF_FORMAT_R8G8B8_UNORM_SRGB: v = nir_format_srgb_encode(b, color); break;
   // Every format without a case above is packed as a shared-exponent word, with no check, so a
   // new shader-encoded format needs its own case.
   default: v = nir_format_pack_rgb9e5_shared_exponent(b, color); break;
   }
   return widen_to_vec4(b, v);
}

// At most one conversion is applied. The bit-cast is tested first because it also uses dst_format,
// which would otherwise select the packing below.
nir_value *blorp_nir_convert_color(nir_build_ctx *b, nir_value *color, const blorp_blit_key *key)
{
   if (key->format_bit_cast)
      return blorp_nir_bit_cast_color(b, color, static_cast<qsf_format>(key->src_format),
                                      static_cast<qsf_format>(key->dst_format));
   if (key->dst_format)
      return blorp_nir_pack_dst_format(b, color, static_cast<qsf_format>(key->dst_format));
   // The comparison is unsigned, so 0xffffffff becomes 0x7fffffff, the largest signed value,
   // instead of reading as -1.
   if (key->uint32_to_sint)
      return nir_builder_alu_2src(b, nir_op_umin, color, blorp_nir_imm_int(b, 0x7fffffff));
   // The comparison is signed: -5 becomes 0, and values from 0 up pass unchanged.
   if (key->sint32_to_uint)
      return nir_builder_alu_2src(b, nir_op_imax, color, blorp_nir_imm_int(b, 0));
   return color;
}
