// Swizzle composition and inversion, rendering through a swizzle, clear-colour swizzles and
// the two fast-clear colour tests.
#include "korva/qsf/qsf_swizzle.h"

#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_format_caps.h"

namespace {

bool is_colour_select(uint32_t s) {
  return s >= QSF_CHANNEL_SELECT_RED && s <= QSF_CHANNEL_SELECT_ALPHA;
}

// Red, green, blue and alpha are present when their channel has bits that carry data: the
// padding of formats such as B8G8R8X8 takes a channel slot but is no channel.
bool channel_present(const qsf_format_layout *l, uint32_t c) {
  return l->channels[c].bits != 0 && l->channels[c].type != QSF_CHAN_VOID;
}

// For each colour k, the lowest channel whose select reads k, or -1 when none does.
void first_selectors(qsf_swizzle swizzle, int src[4]) {
  for (uint32_t k = 0; k < 4; k++)
    src[k] = -1;
  for (int c = 3; c >= 0; c--) {
    uint32_t s = qsf_swizzle_select(swizzle, uint32_t(c));
    if (is_colour_select(s))
      src[s - QSF_CHANNEL_SELECT_RED] = c;
  }
}

} // namespace

qsf_swizzle qsf_swizzle_compose(qsf_swizzle first, qsf_swizzle second) {
  uint32_t out[4];
  for (uint32_t c = 0; c < 4; c++) {
    uint32_t s = qsf_swizzle_select(first, c);
    // Anything but a colour select passes through unchanged; callers pass valid selects only.
    out[c] = is_colour_select(s) ? qsf_swizzle_select(second, s - QSF_CHANNEL_SELECT_RED) : s;
  }
  return qsf_swizzle_make(out[0], out[1], out[2], out[3]);
}

qsf_swizzle qsf_swizzle_inverse(qsf_swizzle swizzle) {
  int src[4];
  first_selectors(swizzle, src);
  uint32_t out[4];
  for (uint32_t k = 0; k < 4; k++)
    out[k] = src[k] < 0 ? QSF_CHANNEL_SELECT_ZERO : QSF_CHANNEL_SELECT_RED + uint32_t(src[k]);
  return qsf_swizzle_make(out[0], out[1], out[2], out[3]);
}

bool qsf_swizzle_supports_rendering(const korva_device_info *info, qsf_swizzle swizzle) {
  if (info->platform == KORVA_PLATFORM_TFL)
    return true;
  if (info->ver <= 7)
    return swizzle == QSF_SWIZZLE_IDENTITY;
  uint32_t r = qsf_swizzle_select(swizzle, 0), g = qsf_swizzle_select(swizzle, 1),
           b = qsf_swizzle_select(swizzle, 2), a = qsf_swizzle_select(swizzle, 3);
  auto rgb = [](uint32_t s) { return s >= QSF_CHANNEL_SELECT_RED && s <= QSF_CHANNEL_SELECT_BLUE; };
  return rgb(r) && rgb(g) && rgb(b) && r != g && g != b && r != b && a == QSF_CHANNEL_SELECT_ALPHA;
}

qsf_color_value qsf_color_value_apply_swizzle(qsf_color_value value, qsf_swizzle swizzle, bool is_float) {
  qsf_color_value out;
  for (uint32_t c = 0; c < 4; c++) {
    uint32_t s = qsf_swizzle_select(swizzle, c);
    if (is_colour_select(s))
      out.u32[c] = value.u32[s - QSF_CHANNEL_SELECT_RED];
    else if (s == QSF_CHANNEL_SELECT_ONE && is_float)
      out.f32[c] = 1.0f;
    else
      out.u32[c] = s == QSF_CHANNEL_SELECT_ONE ? 1 : 0;
  }
  return out;
}

qsf_color_value qsf_color_value_unswizzle(qsf_color_value value, qsf_swizzle swizzle) {
  int src[4];
  first_selectors(swizzle, src);
  qsf_color_value out = {};
  for (uint32_t k = 0; k < 4; k++)
    if (src[k] >= 0)
      out.u32[k] = value.u32[src[k]];
  return out;
}

bool qsf_color_value_all_zero(qsf_color_value value, qsf_format format) {
  const qsf_format_layout *l = qsf_format_get_layout(format);
  for (uint32_t c = 0; c < 4; c++)
    if (channel_present(l, c) && value.u32[c] != 0)
      return false;
  return true;
}

bool qsf_color_value_only_zero_one(qsf_color_value value, qsf_format format) {
  const qsf_format_layout *l = qsf_format_get_layout(format);
  bool integer = qsf_format_any_uint_channel(format) || qsf_format_any_sint_channel(format);
  for (uint32_t c = 0; c < 4; c++) {
    if (!channel_present(l, c))
      continue;
    bool ok = integer ? value.u32[c] <= 1 : (value.f32[c] == 0.0f || value.f32[c] == 1.0f);
    if (!ok)
      return false;
  }
  return true;
}
