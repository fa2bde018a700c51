// Auxiliary-usage properties, the CCS tests and the shared code maps.
#include "korva/qsf/qsf_aux.h"

#include "korva/devinfo/korva_debug.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_view.h"

namespace {

// Decides from generation, format, usage and layout whether a surface may carry a CCS, and answers
// small lookups on auxiliary usages, format codes and fetch size. The CCS decision has two halves
// joined by qsf_surf_supports_ccs: the format and usage test can run before any layout exists,
// while the shape test reads tiling, pitch and samples and so needs a computed surface. Two device
// capabilities are constant false here, which settles the branches that ask for them. The
// remaining functions are independent lookups that keep no state.
struct aux_usage_props {
  bool compressed;
  bool fast_clear;
};

// Indexed directly by qsf_aux_usage, so the rows must stay in enum order. A usage added without a
// row would read as false for both properties.
constexpr aux_usage_props kAuxUsageProps[QSF_AUX_USAGE_COUNT] = {
    {false, false}, // none
    {true, true},   // HiZ
    {true, true},   // MCS
    {false, true},  // CCS_D
    {true, true},   // CCS_E
    {true, true},   // fast-clear CCS_E
    {true, false},  // media compression
    {true, true},   // HiZ + CCS write-through
    {true, true},   // HiZ + CCS
    {true, true},   // MCS + CCS
    {true, false},  // stencil CCS
};

// Runs the debug initialisation before each test, so callers need not care whether the flags have
// been read yet.
bool debug_flag(uint32_t bit) {
  korva_debug_init_once();
  return korva_debug_flag_test(bit);
}

// True for a surface that is one single image: one level, one slice, one layer.
bool bounded(const qsf_surf *surf) {
  return surf->levels == 1 && surf->extent_px.d == 1 && surf->extent_px.a == 1;
}

// Divides instead of masking, so the alignment need not be a power of two. 100 aligned to 64 gives
// 163 / 64 * 64 = 128; an alignment of 0 returns the value unchanged.
uint64_t align_up(uint64_t v, uint64_t a) {
  return a ? (v + a - 1) / a * a : v;
}

} // namespace

// Constant for every device, so the sparse test in qsf_format_usage_allows_ccs refuses each sparse
// surface that reaches it.
bool qsf_info_has_sparse_ccs(const korva_device_info *) {
  return false;
}

// Constant for every device, so translated_shared in the shape test stays false.
bool qsf_info_has_aux_translation(const korva_device_info *) {
  return false;
}

// The range check comes first because it guards the table index; an out-of-range usage counts as
// uncompressed.
bool qsf_aux_usage_is_compressed(qsf_aux_usage usage) {
  return usage < QSF_AUX_USAGE_COUNT && kAuxUsageProps[usage].compressed;
}

bool qsf_aux_usage_supports_fast_clear(qsf_aux_usage usage) {
  return usage < QSF_AUX_USAGE_COUNT && kAuxUsageProps[usage].fast_clear;
}

bool qsf_format_usage_allows_ccs(const qsf_device *dev, qsf_format format, uint64_t usage) {
  const korva_device_info *info = dev->info;
  int32_t ver = info->ver;
  // Only the low 32 usage bits take part in the tests below.
  usage &= 0xffffffffu;
  // The steps of the test: 1 to 3 classify the format, 4 to 6 look at the usage.
  int step;
  // YUV, depth and stencil surfaces never consult the CCS format tables; generation and usage
  // alone decide for them.
  if (qsf_format_get_layout(format)->colorspace == QSF_COLORSPACE_YUV ||
      (usage & (QSF_USAGE_DEPTH | QSF_USAGE_STENC))) {
    if (ver <= 11)
      return false;
    if (ver == 12) {
      // On generation 12, switching HiZ off also takes CCS away from depth surfaces.
      if ((usage & QSF_USAGE_DEPTH) && debug_flag(KORVA_DEBUG_NOHIZ))
        return false;
      if (usage & QSF_USAGE_STAGE)
        return false;
      step = 5;
    } else {
      step = 4;
    }
  } else if (qsf_format_supports_ccs_e(info, format)) {
    // Formats with CCS_E support skip the table test, which is the fallback for the others.
    step = 4;
  } else if (!qsf_format_supports_ccs_by_table(info, format)) {
    return false;
  } else if (ver == 12) {
    if (usage & QSF_USAGE_STAGE)
      return false;
    step = 5;
  } else {
    step = 4;
  }
  if (step == 4) {
    if (usage & QSF_USAGE_STAGE)
      return false;
    // Step 5 is the sparse test, which generations 20 and up skip. For example, a sparse colour
    // surface on generation 9 whose format passes goes 4, 5 and is refused; on generation 20 it
    // goes 4, 6 and continues.
    step = ver <= 19 ? 5 : 6;
  }
  if (step == 5 && (usage & QSF_USAGE_SPARSE)) {
    if (!(qsf_info_has_sparse_ccs(info) && (usage & QSF_USAGE_STENC)))
      return false;
  }
  // Every path not yet refused ends here, so the opt-out bit and the debug switch apply to all
  // generations and formats.
  if (usage & QSF_USAGE_NOAUX)
    return false;
  return !debug_flag(KORVA_DEBUG_NOCCS);
}

// The tests run from tiling to generation, and each block relies on the earlier returns: past the
// generation 12 block, only 11 and below remain.
bool qsf_surf_shape_allows_ccs(const korva_device_info *info, const qsf_surf *surf) {
  int32_t ver = info->ver;
  bool translated_shared = qsf_info_has_aux_translation(info) && (surf->usage & QSF_USAGE_SHARED_B);
  if (surf->tiling == QSF_TILING_LINEAR) {
    // Linear surfaces need generation 13 or later and must not be display surfaces.
    if (ver <= 12 || (surf->usage & QSF_USAGE_DISP))
      return false;
    return !translated_shared || bounded(surf);
  }
  // X tiling is refused from generation 9 on, but can still pass on older ones.
  if (ver >= 9 && surf->tiling == QSF_TILING_X)
    return false;
  if (translated_shared && !bounded(surf) && surf->tiling != QSF_TILING_64)
    return false;
  if (ver >= 13)
    return true;
  if (ver == 12) {
    if ((surf->usage & QSF_USAGE_STENC) && surf->samples > 1)
      return false;
    // A generation 12 display surface needs a row pitch in whole 512-byte steps: 7680 passes (15 *
    // 512), 7808 does not.
    if ((surf->usage & QSF_USAGE_DISP) && surf->row_pitch_bytes % 512 != 0)
      return false;
    // For 3D surfaces in this tiling the element size decides: 32 bits per block passes, 64 and
    // 128 do not.
    if (surf->dim == QSF_SURF_DIM_3D && surf->tiling == QSF_TILING_YS2)
      return qsf_format_get_layout(surf->format)->bpb < 64;
    return surf->tiling != QSF_TILING_YF2;
  }
  if (ver >= 9)
    return surf->samples == 1;
  if (surf->samples != 1 || surf->dim != QSF_SURF_DIM_2D)
    return false;
  // Generation 8 accepts mip chains and arrays; older generations accept one level and one layer
  // only.
  return ver == 8 || (surf->levels == 1 && surf->extent_px.a == 1);
}

bool qsf_surf_supports_ccs(const qsf_device *dev, const qsf_surf *surf) {
  // The format test runs first and short-circuits, so the shape is examined only for a format and
  // usage that qualify.
  return qsf_format_usage_allows_ccs(dev, surf->format, surf->usage) && qsf_surf_shape_allows_ccs(dev->info, surf);
}

uint32_t qsf_surf_depth_format_code(const qsf_device *, const qsf_surf *surf) {
  return qsf_depth_buffer_format_code(surf->format, (surf->usage & QSF_USAGE_STENC) != 0);
}

// Among the listed RGB formats, channel order and sRGB encoding do not change the code, and
// formats of one channel type and width mostly share it. A format missing from the switch silently
// gets the default, so a new format needs its own case.
uint8_t qsf_format_compression_code(qsf_format format) {
  switch (format) {
  case QSF_FORMAT_YCRCB_NORMAL:
    return 3;
  case QSF_FORMAT_PLANAR_420_10:
    return 7;
  case QSF_FORMAT_B8G8R8A8_UNORM:
  case QSF_FORMAT_B8G8R8A8_UNORM_SRGB:
  case QSF_FORMAT_R8G8B8A8_UNORM:
  case QSF_FORMAT_R8G8B8A8_UNORM_SRGB:
  case QSF_FORMAT_B8G8R8X8_UNORM:
  case QSF_FORMAT_B8G8R8X8_UNORM_SRGB:
  case QSF_FORMAT_B5G6R5_UNORM:
  case QSF_FORMAT_B5G6R5_UNORM_SRGB:
  case QSF_FORMAT_B5G5R5A1_UNORM:
  case QSF_FORMAT_B5G5R5A1_UNORM_SRGB:
  case QSF_FORMAT_B4G4R4A4_UNORM:
  case QSF_FORMAT_B4G4R4A4_UNORM_SRGB:
  case QSF_FORMAT_R8G8_UNORM:
  case QSF_FORMAT_B5G5R5X1_UNORM:
  case QSF_FORMAT_B5G5R5X1_UNORM_SRGB:
  case QSF_FORMAT_A1B5G5R5_UNORM:
  case QSF_FORMAT_A4B4G4R4_UNORM:
  case QSF_FORMAT_R8_UNORM:
  case QSF_FORMAT_A8_UNORM:
    return 10;
  case QSF_FORMAT_YCRCB_SWAPY:
    return 11;
  case QSF_FORMAT_PLANAR_420_8:
    return 15;
  case QSF_FORMAT_R16G16B16A16_FLOAT:
  case QSF_FORMAT_R16G16B16X16_FLOAT:
  case QSF_FORMAT_R16G16_FLOAT:
  case QSF_FORMAT_R16_FLOAT:
    return 16;
  case QSF_FORMAT_R32G32B32A32_FLOAT:
  case QSF_FORMAT_R32G32B32X32_FLOAT:
  case QSF_FORMAT_R32G32_FLOAT:
  case QSF_FORMAT_R32_FLOAT:
    return 17;
  case QSF_FORMAT_R32G32B32A32_SINT:
  case QSF_FORMAT_R32G32_SINT:
  case QSF_FORMAT_R32_SINT:
    return 18;
  case QSF_FORMAT_R32G32B32A32_UINT:
  case QSF_FORMAT_R32G32_UINT:
  case QSF_FORMAT_R32_UINT:
  case QSF_FORMAT_R24_UNORM_X8_TYPELESS:
    return 19;
  case QSF_FORMAT_R16G16B16A16_UNORM:
  case QSF_FORMAT_R16G16_UNORM:
  case QSF_FORMAT_R16_UNORM:
    return 20;
  case QSF_FORMAT_R16G16B16A16_SNORM:
  case QSF_FORMAT_R16G16_SNORM:
  case QSF_FORMAT_R16_SNORM:
    return 21;
  case QSF_FORMAT_R16G16B16A16_SINT:
  case QSF_FORMAT_R16G16_SINT:
  case QSF_FORMAT_R16_SINT:
    return 22;
  case QSF_FORMAT_R16G16B16A16_UINT:
  case QSF_FORMAT_R16G16_UINT:
  case QSF_FORMAT_R16_UINT:
    return 23;
  case QSF_FORMAT_R10G10B10A2_UNORM:
  case QSF_FORMAT_R10G10B10A2_UNORM_SRGB:
  case QSF_FORMAT_B10G10R10A2_UNORM:
  case QSF_FORMAT_B10G10R10A2_UNORM_SRGB:
    return 24;
  case QSF_FORMAT_R10G10B10_FLOAT_A2_UNORM:
    return 25;
  case QSF_FORMAT_R10G10B10A2_UINT:
    return 26;
  case QSF_FORMAT_R8G8B8A8_SNORM:
  case QSF_FORMAT_R8G8_SNORM:
  case QSF_FORMAT_R8_SNORM:
    return 27;
  case QSF_FORMAT_R8G8B8A8_SINT:
  case QSF_FORMAT_R8G8_SINT:
  case QSF_FORMAT_R8_SINT:
    return 28;
  case QSF_FORMAT_R8G8B8A8_UINT:
  case QSF_FORMAT_R8G8_UINT:
  case QSF_FORMAT_R8_UINT:
    return 29;
  case QSF_FORMAT_R11G11B10_FLOAT:
    return 30;
  default:
    return 8;
  }
}

uint64_t qsf_surf_view_fetch_bytes(const qsf_device *, const qsf_surf *surf, const qsf_view *view) {
  uint64_t pitch = surf->row_pitch_bytes;
  // Counts the last row as a full pitch even if the surface size ends inside it.
  uint64_t rows = align_up(surf->size_bytes, pitch);
  uint64_t product = uint64_t(qsf_format_get_layout(view->format)->bpb) * surf->image_align.w;
  // Equals the larger of 64 and product / 16, since 1040 is the first product whose sixteenth
  // exceeds 64. With 128 bits per block and an image alignment of 16, 2048 / 16 gives 128.
  uint64_t granule = product <= 1039 ? 64 : product / 16;
  // Only the last row's overrun is added, as earlier rows overrun into bytes already counted. With
  // size 250, pitch 100 and granule 64: 300 + 128 - 100 = 328.
  return rows + align_up(pitch, granule) - pitch;
}
