// Storage-image value conversion: after a typed or raw read through an access format other
// than the declared one, the shader rebuilds the declared channels and their values; before a
// write, it encodes them into the access format's bits. Every value here has 32-bit
// components.
#include <algorithm>

#include "korva/backend/prep/pav_nir_storage_images.h"
#include "korva/blit/format/nir_format_builders.h"
#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_format_caps.h"

namespace {

// What the conversions read of a format: the red, green, blue and alpha widths and the red
// channel's kind.
struct format_info {
   unsigned bits[4];
   unsigned channels;
   uint8_t type;
   bool is_signed;
   bool is_integer;
};

format_info info_of(uint32_t format)
{
   const qsf_format_layout *l = qsf_format_get_layout(format);
   format_info f = {};
   for (unsigned c = 0; c < 4; c++)
      f.bits[c] = l->channels[c].bits;
   f.channels = qsf_format_channel_count(format);
   f.type = l->channels[QSF_CHANNEL_R].type;
   f.is_signed = qsf_format_any_snorm_channel(format) || qsf_format_any_sint_channel(format);
   f.is_integer = qsf_format_any_uint_channel(format) || qsf_format_any_sint_channel(format);
   return f;
}

bool is_float(uint8_t type)
{
   return type == QSF_CHAN_SFLOAT || type == QSF_CHAN_UFLOAT;
}

// The most components a vector value has: a value asked for with more is cut to this many.
constexpr unsigned kMaxComponents = 16;

nir_value *first_channels(nir_build_ctx *b, nir_value *v, unsigned n)
{
   if (v->num_components == n)
      return v;
   n = std::min({n, kMaxComponents, (unsigned)v->num_components});
   nir_scalar_pick picks[kMaxComponents];
   for (unsigned i = 0; i < n; i++)
      picks[i] = {v, i};
   return nir_builder_vec_from_scalars(b, picks, n);
}

// Each component's low 16 bits read as a half float.
nir_value *half_to_float(nir_build_ctx *b, nir_value *v)
{
   if (v->bit_size != 16)
      v = nir_builder_alu_1src(b, nir_op_u2u16, v);
   return nir_builder_alu_1src(b, nir_op_f2f32, v);
}

// The value with dest components: missing ones 0, alpha 1 (integer or float as the format).
nir_value *expand(nir_build_ctx *b, nir_value *v, const format_info &f, unsigned dest)
{
   if (v->num_components == dest)
      return v;
   dest = std::min(dest, kMaxComponents);
   nir_scalar_pick picks[kMaxComponents];
   for (unsigned i = 0; i < dest; i++) {
      if (i < v->num_components)
         picks[i] = {v, i};
      else if (i != 3)
         picks[i] = {nir_builder_imm_int(b, 0, 32), 0};
      else
         picks[i] = {f.is_integer ? nir_builder_imm_int(b, 1, 32) : nir_builder_imm_float(b, 1.0, 32), 0};
   }
   return nir_builder_vec_from_scalars(b, picks, dest);
}

} // namespace

nir_value *pav_image_load_value_from_access_format(nir_build_ctx *b, const korva_device_info *devinfo,
                                                   nir_value *value, uint32_t declared,
                                                   uint32_t access, unsigned dest)
{
   const format_info f = info_of(declared), l = info_of(access);
   if (declared == access)
      return expand(b, value, f, dest);
   if (declared == QSF_FORMAT_R11G11B10_FLOAT)
      return expand(b, nir_format_unpack_r11g11b10_float(b, value), f, dest);

   if (f.bits[0] != l.bits[0] && access == QSF_FORMAT_R32_UINT) {
      value = nir_format_extract_packed_ints(b, value, f.bits, f.channels, f.is_signed);
   } else {
      // Generation 7.0's typed reads of these formats leave the bits above the channel
      // undefined.
      if (devinfo->verx10 == 70 && (access == QSF_FORMAT_R16_UINT || access == QSF_FORMAT_R8_UINT))
         value = nir_format_keep_low_bits(b, value, l.bits);
      if (f.bits[0] != l.bits[0])
         value = nir_format_regroup_uint_bits(b, value, l.bits[0], f.bits[0]);
      if (f.is_signed)
         value = nir_format_sign_extend_bits(b, value, f.bits);
   }

   if (f.type == QSF_CHAN_UNORM)
      value = nir_format_unorm_bits_to_float(b, value, f.bits);
   else if (f.type == QSF_CHAN_SNORM)
      value = nir_format_snorm_bits_to_float(b, value, f.bits);
   else if (is_float(f.type) && f.bits[0] == 16)
      value = half_to_float(b, value);
   return expand(b, value, f, dest);
}

nir_value *pav_image_store_value_to_access_format(nir_build_ctx *b, nir_value *value,
                                                  uint32_t declared, uint32_t access)
{
   const format_info f = info_of(declared), l = info_of(access);
   value = first_channels(b, value, f.channels);
   if (declared == access)
      return value;
   if (declared == QSF_FORMAT_R11G11B10_FLOAT)
      return nir_format_pack_r11g11b10_float(b, value);

   switch (f.type) {
   case QSF_CHAN_UNORM: value = nir_format_float_to_unorm_bits(b, value, f.bits); break;
   case QSF_CHAN_SNORM: value = nir_format_float_to_snorm_bits(b, value, f.bits); break;
   case QSF_CHAN_UINT: value = nir_format_clamp_unsigned_bits(b, value, f.bits); break;
   case QSF_CHAN_SINT: value = nir_format_clamp_signed_bits(b, value, f.bits); break;
   default:
      if (f.bits[0] == 16)
         value = nir_format_float_to_half_words(b, value);
      break;
   }
   // The sign bits above each channel would spill into the next one.
   if (f.bits[0] < 32 && f.is_signed)
      value = nir_format_keep_low_bits(b, value, f.bits);

   if (f.bits[0] == l.bits[0])
      return value;
   if (access == QSF_FORMAT_R32_UINT)
      return nir_format_insert_packed_uints_masked(b, value, f.bits, f.channels);
   return nir_format_regroup_uint_bits(b, value, f.bits[0], l.bits[0]);
}
