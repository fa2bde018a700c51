// The modifier table and the ranking.
#include "korva/qsf/qsf_drm_modifier.h"

#include <cstdlib>

#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_info.h"
#include "util/os/env.h"

namespace {

// The row with QSF_DRM_FORMAT_MOD_INVALID ends the table and must stay last, since the search has
// no other bound. The three flags are render compression, media compression and clear colour, in
// that order.
constexpr qsf_drm_modifier_info kModifiers[] = {
    {QSF_DRM_FORMAT_MOD_LINEAR, "DRM_FORMAT_MOD_NONE", QSF_TILING_LINEAR, false, false, false},
    {qsf_drm_vendor_modifier(1), "VEXA_FORMAT_MOD_X_TILED", QSF_TILING_X, false, false, false},
    {qsf_drm_vendor_modifier(2), "VEXA_FORMAT_MOD_Y_TILED", QSF_TILING_Y0, false, false, false},
    {qsf_drm_vendor_modifier(4), "VEXA_FORMAT_MOD_Y_TILED_CCS", QSF_TILING_Y0, true, false, false},
    {qsf_drm_vendor_modifier(6), "VEXA_FORMAT_MOD_Y_TILED_GEN12_RC_CCS", QSF_TILING_Y0, true, false, false},
    {qsf_drm_vendor_modifier(7), "VEXA_FORMAT_MOD_Y_TILED_GEN12_MC_CCS", QSF_TILING_Y0, false, true, false},
    {qsf_drm_vendor_modifier(8), "VEXA_FORMAT_MOD_Y_TILED_GEN12_RC_CCS_CC", QSF_TILING_Y0, true, false, true},
    {qsf_drm_vendor_modifier(9), "VEXA_FORMAT_MOD_4_TILED", QSF_TILING_4, false, false, false},
    {qsf_drm_vendor_modifier(10), "VEXA_FORMAT_MOD_4_TILED_P23_RC_CCS", QSF_TILING_4, true, false, false},
    {qsf_drm_vendor_modifier(11), "VEXA_FORMAT_MOD_4_TILED_P23_MC_CCS", QSF_TILING_4, false, true, false},
    {qsf_drm_vendor_modifier(12), "VEXA_FORMAT_MOD_4_TILED_P23_RC_CCS_CC", QSF_TILING_4, true, false, true},
    {qsf_drm_vendor_modifier(13), "VEXA_FORMAT_MOD_4_TILED_P28_RC_CCS", QSF_TILING_4, true, false, false},
    {qsf_drm_vendor_modifier(15), "VEXA_FORMAT_MOD_4_TILED_P28_RC_CCS_CC", QSF_TILING_4, true, false, true},
    {qsf_drm_vendor_modifier(14), "VEXA_FORMAT_MOD_4_TILED_P28_MC_CCS", QSF_TILING_4, false, true, false},
    {qsf_drm_vendor_modifier(16), "VEXA_FORMAT_MOD_4_TILED_G20A_CCS", QSF_TILING_4, true, false, false},
    {qsf_drm_vendor_modifier(17), "VEXA_FORMAT_MOD_4_TILED_G20B_CCS", QSF_TILING_4, true, false, false},
    {QSF_DRM_FORMAT_MOD_INVALID, nullptr, QSF_TILING_LINEAR, false, false, false},
};

// Initialises the flags on each call, so the ranking works even when it is the first code in the
// process to ask for one.
bool debug_flag(uint32_t bit) {
  korva_debug_init_once();
  return korva_debug_flag_test(bit);
}

bool platform_in(int32_t platform, int32_t first, int32_t last) {
  return platform >= first && platform <= last;
}

// The score of one of the maker's modifiers by its code.
uint32_t rank_vendor_code(const korva_device_info *info, uint64_t code) {
  // The scores build a ladder within a generation. On 12.0 X tiling gets 2, Y tiling 3, Y with
  // render compression 4 and the same with clear colour 5, all above the 1 of linear.
  int32_t ver = info->ver, verx10 = info->verx10, platform = info->platform;
  switch (code) {
  case 1:
    return 2;
  case 2:
    // Codes 2 and 9 divide the generations at 12.5, so a device accepts one of the two tilings and
    // never both.
    return verx10 <= 124 ? 3 : 0;
  case 4:
    return ver >= 9 && ver <= 11 ? 4 : 0;
  case 6:
    return verx10 == 120 ? 4 : 0;
  case 8:
    return verx10 == 120 ? 5 : 0;
  case 9:
    return verx10 >= 125 ? 3 : 0;
  case 10:
    return platform_in(platform, 23, 27) ? 4 : 0;
  case 12:
    return platform_in(platform, 23, 27) ? 5 : 0;
  case 13:
    return platform_in(platform, 28, 31) ? 4 : 0;
  case 15:
    return platform_in(platform, 28, 31) ? 5 : 0;
  case 16:
    // Codes 16 and 17 differ only in the local-memory test, so a device from generation 20 on
    // accepts exactly one of them.
    return ver >= 20 && !info->has_local_mem ? 4 : 0;
  case 17:
    return ver >= 20 && info->has_local_mem ? 4 : 0;
  default: // the media-compressed modifiers and codes without a modifier
    return 0;
  }
}

} // namespace

const qsf_drm_modifier_info *qsf_drm_modifier_table() {
  return kModifiers;
}

// Asking for QSF_DRM_FORMAT_MOD_INVALID gives null, because the loop ends before it compares that
// row.
const qsf_drm_modifier_info *qsf_find_drm_modifier_info(uint64_t modifier) {
  for (const qsf_drm_modifier_info *row = kModifiers; row->modifier != QSF_DRM_FORMAT_MOD_INVALID; row++)
    if (row->modifier == modifier)
      return row;
  return nullptr;
}

uint32_t qsf_rank_drm_modifier(const korva_device_info *info, uint64_t modifier) {
  // The override replaces the whole ranking: the named modifier scores 1 and others 0, with no
  // check against the device. Base 0 accepts decimal, 0x and octal text; text that is not a number
  // parses as 0, which is the linear modifier.
  if (const char *text = util_env_get("KORVA_MODIFIER_OVERRIDE"))
    return std::strtoull(text, nullptr, 0) == modifier ? 1 : 0;

  if (const qsf_drm_modifier_info *row = qsf_find_drm_modifier_info(modifier)) {
    // Either debug flag rules out the render-compressed rows, while plain tiled modifiers keep
    // their score.
    if (row->supports_render_compression &&
        (debug_flag(KORVA_DEBUG_NOCCS) || debug_flag(KORVA_DEBUG_NOCCS_MODIFIER)))
      return 0;
    if (row->supports_clear_color && debug_flag(KORVA_DEBUG_NOFC))
      return 0;
  }
  // Linear has to be answered here, because its top byte is 0 and the vendor test below would
  // refuse it.
  if (modifier == QSF_DRM_FORMAT_MOD_LINEAR)
    return 1;
  // The low 56 bits are the code and the top byte is the vendor: 0x0100000000000004 splits into
  // vendor 1 and code 4.
  uint64_t code = modifier & 0x00ffffffffffffffull;
  if (modifier >> 56 != QSF_DRM_MOD_VENDOR || code < 1 || code > 17)
    return 0;
  return rank_vendor_code(info, code);
}
