// The surface, buffer, null and depth/stencil/HiZ packers of the generations the driver does not
// run (4, 5, 6, 9, 11, 12, 12.5, 20, 30 and 35) and the coarse-pixel control buffer command of
// 12.5 and later. The hardware description covers generations 7 to 8 only, so these place
// their fields by bit position; they share the derived values of the generation 7 to 8
// packers and differ where the generation's layout does.
//
// Values only those generations' documentation fixes are this library's choice, since the
// driver never packs for such a device: tile 4 packs Tile Mode 3 and the 64 KiB tilings 1; on
// 12.5 and later the horizontal alignment of tile 4 and tile 64 is coded from its bytes (16 to
// 128 give 0 to 3); generation 20's four-bit compression code is the low four bits of 12.5's
// (three-channel formats widened first); the sampler's route to the load/store cache is taken
// for single-sampled 2-D texture-only views (on generation 20 only without an LOD clamp).
#include <cstring>

#include "korva/devinfo/korva_device_info.h"
#include "korva/genxml/korva_pack.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/qsf/qsf_state.h"
#include "korva/qsf/qsf_tiling.h"

namespace {

// Packs surface, buffer and null records and the depth, stencil, HiZ and coarse-pixel commands for
// generations 4 to 6 and 9 onward. Public entry points at the end forward to shared bodies: those
// for 4 to 6 receive the version as an argument, while the later ones read it from the device and
// branch on it. A body zeroes its dwords first and then places fields, so whatever it skips stays
// 0. No state is kept between calls; the caller owns the record or batch memory and must provide
// room for the full length.
constexpr uint32_t kSurftype2d = 1, kSurftypeBuffer = 4, kSurftypeScratch = 6, kSurftypeNull = 7;

// Places v at bits lo..hi of dword `d` of an n-dword record.
void put(uint32_t *dw, uint32_t n, unsigned d, unsigned lo, unsigned hi, uint64_t v) {
  korva_pack_put(dw, n, d * 32 + lo, d * 32 + hi, v);
}

// The memory must hold at least n dwords; old contents are lost, so this has to come before any
// field is placed.
uint32_t *zeroed(void *state, uint32_t n) {
  uint32_t *dw = static_cast<uint32_t *>(state);
  std::memset(dw, 0, n * 4);
  return dw;
}

bool is_yf(qsf_tiling t) {
  return t == QSF_TILING_YF1 || t == QSF_TILING_YF2;
}
bool is_ys(qsf_tiling t) {
  return t == QSF_TILING_YS1 || t == QSF_TILING_YS2;
}
bool is_64k(qsf_tiling t) {
  return t == QSF_TILING_64 || t == QSF_TILING_64B;
}

// Tiled Resource Mode of generations 9 to 12: 1 for the standard 4 KiB tilings, 2 for 64 KiB.
uint32_t tiled_resource_mode(qsf_tiling t) {
  return is_yf(t) ? 1 : is_ys(t) ? 2 : 0;
}

// ---- generations 4 to 6 -----------------------------------------------------------------------

void surf_gfx456(int ver, const qsf_device *dev, void *state, const qsf_surf_fill_state_info *info) {
  // Generation 4 has no dword 5, so the later blocks that write it are all guarded by version.
  const uint32_t n = ver == 4 ? 5 : 6;
  uint32_t *dw = zeroed(state, n);
  qsf_surf_state_values v;
  qsf_surf_state_derive(dev, info, &v);
  const qsf_surf *surf = info->surf;
  uint32_t height = v.height;
  // For these multisampled render targets the field takes the pixel height itself. A height of 5
  // leaves 1 when divided by 4 and is stored as 5, where the depth command below would store 4.
  if (ver == 6 && (info->view->usage & QSF_USAGE_RT) && surf->samples >= 2 && surf->extent_px.h % 4 == 1)
    height = surf->extent_px.h;
  put(dw, n, 0, 0, 5, v.cube_face_enables);
  if (ver < 6) {
    put(dw, n, 0, 13, 13, info->blend_enable);
    put(dw, n, 0, 14, 17, info->write_disables);
  }
  put(dw, n, 0, 18, 26, info->view->format);
  put(dw, n, 0, 29, 31, v.surface_type);
  // The record has a single address dword, so only the low 32 bits are kept.
  dw[1] = static_cast<uint32_t>(info->address);
  put(dw, n, 2, 2, 5, v.mip_count_lod);
  put(dw, n, 2, 6, 18, v.width);
  put(dw, n, 2, 19, 31, height);
  // Bit 1 says the surface is tiled and bit 0 says which way: Y0 sets both, linear neither, and
  // other tilings bit 1 alone.
  put(dw, n, 3, 0, 0, surf->tiling == QSF_TILING_Y0);
  put(dw, n, 3, 1, 1, surf->tiling != QSF_TILING_LINEAR);
  put(dw, n, 3, 3, 19, v.surface_pitch);
  put(dw, n, 3, 21, 31, v.depth);
  if (ver == 6)
    put(dw, n, 4, 4, 6, v.num_multisamples);
  put(dw, n, 4, 8, 16, v.rt_view_extent);
  put(dw, n, 4, 17, 27, v.min_array_element);
  put(dw, n, 4, 28, 31, v.surface_min_lod);
  if (ver >= 5) {
    // The vertical offset is stored in units of 2 and the horizontal one in units of 4. Remainders
    // are dropped, so 6 and 8 become 3 and 2, but a horizontal 6 would become 1.
    put(dw, n, 5, 20, 23, info->y_offset_sa / 2);
    put(dw, n, 5, 25, 31, info->x_offset_sa / 4);
  }
  if (ver == 6) {
    put(dw, n, 5, 16, 19, info->mocs);
    put(dw, n, 5, 24, 24, v.valign_sa == 2 ? 0 : 1);
  }
}

bool buffer_gfx456(int ver, const qsf_device *dev, void *state, const qsf_buffer_fill_state_info *info,
                   const char *name) {
  uint64_t elements;
  // On refusal the record keeps its old contents, since zeroing comes later.
  if (!qsf_buffer_state_element_count(dev, info, name, &elements))
    return false;
  if (elements == 0) {
    qsf_buffer_state_no_element(dev, state);
    return true;
  }
  // The count less one is spread over the width, height and depth fields as 7, 13 and 7 bits, 27
  // in all, which matches the typed-element limit. For 2,000,000 elements, 1,999,999 splits into
  // 127, 7432 and 1.
  const uint64_t e = elements - 1;
  const uint32_t n = ver == 4 ? 5 : 6;
  uint32_t *dw = zeroed(state, n);
  put(dw, n, 0, 18, 26, info->format);
  put(dw, n, 0, 29, 31, kSurftypeBuffer);
  dw[1] = static_cast<uint32_t>(info->address);
  put(dw, n, 2, 6, 12, e & 0x7f);
  put(dw, n, 2, 19, 31, (e >> 7) & 0x1fff);
  put(dw, n, 3, 3, 19, info->stride_B - 1);
  put(dw, n, 3, 21, 27, (e >> 20) & 0x7f);
  if (ver == 6) {
    put(dw, n, 5, 16, 19, info->mocs);
    put(dw, n, 5, 24, 24, 1);
  }
  return true;
}

void null_gfx456(int ver, const qsf_device *dev, void *state, const qsf_null_fill_state_info *info) {
  const uint32_t n = ver == 4 ? 5 : 6;
  uint32_t *dw = zeroed(state, n);
  // Both constants hold the null surface type in bits 29 to 31 and the same format code. The one
  // for generations 4 and 5 also sets bits 14 to 17, the write-disable bits that surf_gfx456
  // fills.
  dw[0] = ver < 6 ? 0xe35fc000u : 0xe35c0000u;
  // Width, height and depth must be at least 1, because 0 less one would wrap. The shifts are not
  // masked either: a width above 8192 would run into the height bits.
  dw[2] = (info->width - 1) << 6 | (info->height - 1) << 19 | info->levels << 2;
  // The 3 sets the same two tiling bits that surf_gfx456 sets for Y0.
  dw[3] = (info->depth - 1) << 21 | 3;
  dw[4] = (info->depth - 1) << 8;
  if (ver < 6)
    dw[4] |= info->minimum_array_element << 17;
  else
    dw[5] = qsf_null_state_mocs(dev) << 16;
}

// 3DSTATE_DEPTH_BUFFER of generations 4 to 6 (5, 6 and 7 dwords) at dw; returns its length.
uint32_t depth_gfx456(int ver, const qsf_device *dev, uint32_t *dw, const qsf_depth_stencil_hiz_emit_info *info) {
  const uint32_t n = ver == 4 ? 5 : ver == 5 ? 6 : 7;
  std::memset(dw, 0, n * 4);
  // The length in a command header leaves out two dwords, so 5, 6 and 7 dwords are written as 3, 4
  // and 5.
  dw[0] = 0x79050000u | (n - 2);
  const qsf_surf *depth = info->depth_surf, *stencil = info->stencil_surf;
  // Size and dimension come from the depth surface when there is one, and from the stencil surface
  // otherwise.
  const qsf_surf *s = depth ? depth : stencil;
  uint32_t format = 1;
  if (depth)
    format = qsf_surf_depth_format_code(dev, depth);
  // With neither surface the command is still written, as a null surface with format code 1.
  // Returning here also means the view is not read, so it may be absent.
  if (!s) {
    put(dw, n, 1, 18, 20, format);
    put(dw, n, 1, 29, 31, kSurftypeNull);
    return n;
  }
  // Before generation 7 a stencil surface shares the depth command: its pitch and address win.
  const qsf_surf *placed = stencil ? stencil : depth;
  const uint64_t address = stencil ? info->stencil_address : info->depth_address;
  put(dw, n, 1, 0, 16, placed->row_pitch_bytes - 1);
  put(dw, n, 1, 18, 20, format);
  if (depth) {
    put(dw, n, 1, 26, 26, 1);
    put(dw, n, 1, 27, 27, 1);
  }
  // Bits 21 and 22 are set as a pair, whether an R8_UINT stencil surface or HiZ asks for them. Bit
  // 27 is repeated because a stencil-only setup did not pass through the depth branch above.
  if (ver >= 5 && ((stencil && stencil->format == QSF_FORMAT_R8_UINT) || info->hiz_usage == QSF_AUX_USAGE_HIZ)) {
    put(dw, n, 1, 21, 21, 1);
    put(dw, n, 1, 22, 22, 1);
    put(dw, n, 1, 27, 27, 1);
  }
  // The dimension enum is written unchanged as the surface type, so its numeric values have to
  // match the hardware codes.
  put(dw, n, 1, 29, 31, s->dim);
  dw[2] = static_cast<uint32_t>(address);
  put(dw, n, 3, 2, 5, info->view->base_level);
  put(dw, n, 3, 6, 18, s->extent_px.w - 1);
  put(dw, n, 3, 19, 31, s->extent_px.h - 1);
  // A 3D surface reports its full depth, while others report the layers of the view.
  const uint32_t d = s->dim == QSF_SURF_DIM_3D ? s->extent_px.d - 1 : info->view->array_len - 1;
  put(dw, n, 4, 1, 9, info->view->array_len - 1);
  put(dw, n, 4, 10, 20, info->view->base_array_layer);
  put(dw, n, 4, 21, 31, d);
  return n;
}

// The whole run is the depth command here, 5 or 6 dwords, so the returned length is not needed.
void emit_ds_gfx45(int ver, const qsf_device *dev, void *batch, const qsf_depth_stencil_hiz_emit_info *info) {
  depth_gfx456(ver, dev, static_cast<uint32_t *>(batch), info);
}

// Writes 15 dwords: the 7 of the depth command, then 3 for stencil, 3 for HiZ and 2 for the clear
// value. The last three commands are always present, with pitch and address left at 0 when their
// surface is not in use.
void emit_ds_gfx6(const qsf_device *dev, void *batch, const qsf_depth_stencil_hiz_emit_info *info) {
  uint32_t *dw = static_cast<uint32_t *>(batch);
  dw += depth_gfx456(6, dev, dw, info);
  // When the usage turns HiZ on, both hiz_surf and depth_surf must be set: the first is
  // dereferenced and the second selects how the clear value is encoded.
  const bool hiz = qsf_hiz_usage_enables_hiz(info->hiz_usage);
  std::memset(dw, 0, 8 * 4);
  dw[0] = 0x790e0001u;
  // The cache-control value sits in the top 7 bits, above the pitch that is ORed in below.
  dw[1] = info->mocs << 25;
  if (info->stencil_surf) {
    dw[1] |= info->stencil_surf->row_pitch_bytes - 1;
    dw[2] = static_cast<uint32_t>(info->stencil_address);
  }
  dw[3] = 0x790f0001u;
  dw[4] = info->mocs << 25;
  if (hiz) {
    dw[4] |= info->hiz_surf->row_pitch_bytes - 1;
    dw[5] = static_cast<uint32_t>(info->hiz_address);
  }
  // Bit 15 marks the clear value as valid, so the 0 written without HiZ is not taken as a real
  // clear depth.
  dw[6] = 0x79100000u | (hiz ? 0x8000u : 0);
  dw[7] = hiz ? qsf_depth_clear_value_bits(info->depth_surf, info->depth_clear_value) : 0;
}

// ---- generations 9 to 35 ------------------------------------------------------------------------

bool gen_at_least(const qsf_device *dev, int verx10) {
  return dev->info->verx10 >= verx10;
}

// The alignment codes of generation 9 and later (horizontal, vertical).
void align_codes_9plus(const qsf_device *dev, const qsf_surf *surf, uint32_t *h, uint32_t *v) {
  *h = *v = 1;
  // A surface with one level, one slice and one layer keeps code 1 in both directions whatever its
  // alignment, and so does a one-row 1D layout. Tilings that neither branch below names keep it
  // too.
  const bool single_image = surf->levels == 1 && surf->extent_px.d == 1 && surf->extent_px.a == 1;
  if (single_image || surf->dim_layout == QSF_DIM_LAYOUT_1D_ROW)
    return;
  // For these tilings the code comes from the alignment in elements, so an 8 x 4 alignment gives 2
  // and 1.
  const qsf_tiling t = surf->tiling;
  if (t == QSF_TILING_LINEAR || t == QSF_TILING_W || t == QSF_TILING_X || t == QSF_TILING_Y0) {
    *h = qsf_state_align_code(surf->image_align.w);
    *v = qsf_state_align_code(surf->image_align.h);
  } else if (gen_at_least(dev, 125) && (t == QSF_TILING_4 || is_64k(t))) {
    // Horizontal alignment in bytes: 16, 32, 64 or 128 give 0 to 3.
    const uint32_t bytes = surf->image_align.w * qsf_format_get_layout(surf->format)->bpb / 8;
    *h = bytes >= 128 ? 3 : bytes >= 64 ? 2 : bytes >= 32 ? 1 : 0;
    *v = qsf_state_align_code(surf->image_align.h);
  }
}

// QPitch is stored in units of 4 rows, so 512 rows become 128. W-tiled 3D surfaces use units of 8.
uint32_t qpitch_9plus(const qsf_surf *surf) {
  switch (surf->dim_layout) {
  case QSF_DIM_LAYOUT_2D_SLICES:
    if (surf->dim == QSF_SURF_DIM_3D && surf->tiling == QSF_TILING_W)
      return surf->array_pitch_rows / 8;
    return surf->array_pitch_rows / 4;
  case QSF_DIM_LAYOUT_1D_ROW:
    // A one-row layout has its distance between layers along the row, so the byte pitch is first
    // turned into elements: 1024 bytes of a 4-byte format and one row give 256, stored as 64. The
    // format must have at least 8 bits per block, or the divisor is 0.
    return surf->row_pitch_bytes / (qsf_format_get_layout(surf->format)->bpb / 8) * surf->array_pitch_rows / 4;
  default:
    return 0;
  }
}

} // namespace

// The four-bit compression-format code of generation 20 and later: that of generation 12.5's
// table for the format, three-channel formats widened to their four-channel form first.
uint32_t qsf_format_compression_code_gfx20(qsf_format format) {
  const qsf_format_layout *fl = qsf_format_get_layout(format);
  if (fl->bpb % 3 == 0)
    format = qsf_format_widen_rgb_to_rgba(format);
  return qsf_format_compression_code(format) & 0xf;
}

namespace {

bool sampler_route_to_lsc(const qsf_device *dev, const qsf_surf_fill_state_info *info) {
  if (!dev->sampler_route_to_lsc || !qsf_format_in_gfx20_state_set(info->view->format))
    return false;
  const qsf_view *view = info->view;
  const uint64_t other = QSF_USAGE_RT | QSF_USAGE_STORAGE | QSF_USAGE_CUBE;
  if (!(view->usage & QSF_USAGE_TEX) || (view->usage & other) || info->surf->samples > 1 ||
      info->surf->dim != QSF_SURF_DIM_2D)
    return false;
  return dev->info->verx10 != 200 || view->min_lod_clamp == 0.0f;
}

// Fills one 16-dword record for generations 9 and later. The values common to all generations come
// from qsf_surf_state_derive; alignment codes, QPitch and the auxiliary and clear-colour fields
// are worked out here, since their encoding depends on the version.
void surf_9plus(const qsf_device *dev, void *state, const qsf_surf_fill_state_info *info) {
  const int verx10 = dev->info->verx10;
  const uint32_t n = 16;
  uint32_t *dw = zeroed(state, n);
  qsf_surf_state_values v;
  qsf_surf_state_derive(dev, info, &v);
  const qsf_surf *surf = info->surf;
  const qsf_view *view = info->view;
  const bool has_aux = info->aux_usage != QSF_AUX_USAGE_NONE;
  const bool fast_clear = qsf_aux_usage_supports_fast_clear(info->aux_usage);

  bool surface_array = v.surface_array;
  // On generation 12 a view of one layer is described as a plain surface even if the surface is an
  // array, unless the caller forces the array form.
  if (verx10 == 120)
    surface_array = surface_array && (info->force_surface_array || view->array_len > 1);
  uint32_t halign, valign;
  align_codes_9plus(dev, surf, &halign, &valign);

  put(dw, n, 0, 0, 5, v.cube_face_enables);
  // Bit 9 changes its meaning at generation 20: from there on it carries the sampler's route to
  // the load/store cache, before that the L2 bypass choice.
  const bool l2_bypass = qsf_format_bypasses_sampler_l2(view->format) || info->aux_usage == QSF_AUX_USAGE_HIZ;
  put(dw, n, 0, 9, 9, verx10 >= 200 ? sampler_route_to_lsc(dev, info) : l2_bypass);
  put(dw, n, 0, 12, 13, qsf_state_tile_mode(verx10, surf->tiling));
  put(dw, n, 0, 14, 15, halign);
  put(dw, n, 0, 16, 17, valign);
  put(dw, n, 0, 18, 27, view->format);
  put(dw, n, 0, 28, 28, surface_array);
  put(dw, n, 0, 29, 31, v.surface_type);
  put(dw, n, 1, 0, 14, qpitch_9plus(surf));
  put(dw, n, 1, 24, 30, info->mocs);
  if (verx10 >= 110)
    put(dw, n, 1, 31, 31, 1);
  put(dw, n, 2, 0, 13, v.width);
  put(dw, n, 2, 16, 29, v.height);
  put(dw, n, 3, 0, 17, v.surface_pitch);
  put(dw, n, 3, 21, 31, v.depth);
  if (verx10 >= 110 && (is_yf(surf->tiling) || is_ys(surf->tiling)) && surf->msaa_layout == QSF_MSAA_LAYOUT_ARRAY)
    put(dw, n, 3, 20, 20, 1);
  put(dw, n, 4, 3, 5, v.num_multisamples);
  put(dw, n, 4, 6, 6, v.msfmt);
  put(dw, n, 4, 7, 17, v.rt_view_extent);
  put(dw, n, 4, 18, 28, v.min_array_element);
  // Flags a view whose channel bits differ from those of the format the data was compressed with,
  // so it matters only when an auxiliary usage is present.
  if (verx10 >= 120 && has_aux && !qsf_format_same_channel_bits(view->format, info->compression_format))
    put(dw, n, 4, 31, 31, 1);
  put(dw, n, 5, 0, 3, v.mip_count_lod);
  put(dw, n, 5, 4, 7, v.surface_min_lod);
  put(dw, n, 5, 8, 11, surf->miptail_first_level);
  // The two fields overlap at bit 18, so a generation gets either the L1 cache policy or Tiled
  // Resource Mode, not both. The policy is 3 for storage views on devices that write through, and
  // 2 otherwise.
  if (verx10 >= 125)
    put(dw, n, 5, 16, 18,
        dev->l1_storage_write_through && (view->usage & QSF_USAGE_STORAGE) ? 3 : 2);
  else
    put(dw, n, 5, 18, 19, tiled_resource_mode(surf->tiling));
  put(dw, n, 5, 21, 23, info->y_offset_sa / 4);
  put(dw, n, 5, 25, 31, info->x_offset_sa / 4);
  if (has_aux) {
    put(dw, n, 6, 0, 2, qsf_state_aux_surface_mode(verx10, info->aux_usage));
    // From generation 12 only the two MCS usages describe an auxiliary surface by pitch; other
    // usages write just the mode and the address.
    const bool aux_pitch = verx10 < 120 || info->aux_usage == QSF_AUX_USAGE_MCS ||
                           info->aux_usage == QSF_AUX_USAGE_MCS_CCS;
    if (aux_pitch && info->aux_surf) {
      put(dw, n, 6, 3, 11, v.aux_pitch_tiles_m1);
      // The auxiliary array pitch is counted in rows of blocks, so it is multiplied by the block
      // height before going into units of 4. With 4-row blocks, 32 block rows give 32.
      put(dw, n, 6, 16, 30,
          qsf_format_get_layout(info->aux_surf->format)->block_h * info->aux_surf->array_pitch_rows / 4);
    }
    // The low 12 bits are dropped, so the auxiliary surface must start on a 4 KiB boundary. This
    // leaves bit 10 free for the clear-address flag set further down.
    put(dw, n, 10, 0, 31, info->aux_address & ~uint64_t(0xfff));
    put(dw, n, 11, 0, 31, info->aux_address >> 32);
  }
  put(dw, n, 7, 0, 11, v.resource_min_lod);
  // Channels are stored in reverse: select 3, the last channel, has the lowest bits and select 0
  // the highest.
  put(dw, n, 7, 16, 18, qsf_swizzle_select(v.channel_selects, 3));
  put(dw, n, 7, 19, 21, qsf_swizzle_select(v.channel_selects, 2));
  put(dw, n, 7, 22, 24, qsf_swizzle_select(v.channel_selects, 1));
  put(dw, n, 7, 25, 27, qsf_swizzle_select(v.channel_selects, 0));
  if (verx10 >= 120 && info->aux_usage == QSF_AUX_USAGE_MEDIA_COMPRESSION)
    put(dw, n, 7, 30, 30, 1);
  dw[8] = static_cast<uint32_t>(info->address);
  dw[9] = static_cast<uint32_t>(info->address >> 32);

  // The fast-clear colour: inline words up to generation 11, the colour's address after.
  const bool clear_address = fast_clear && info->use_clear_address && verx10 >= 110;
  if (verx10 >= 125) {
    if (has_aux)
      dw[12] = verx10 >= 200 ? qsf_format_compression_code_gfx20(info->compression_format)
                             : qsf_format_compression_code(info->compression_format) & 0x1f;
    // Dword 12 is shared from 12.5 on. The address must be 64-byte aligned, as its low 6 bits are
    // cleared to make room for the compression code: address 0x10040 with code 0x0b gives 0x1004b.
    // The code is assigned first and the address ORed in, so swapping the steps would lose the
    // address.
    if (clear_address) {
      dw[12] |= static_cast<uint32_t>(info->clear_address & ~uint64_t(63));
      dw[13] = static_cast<uint32_t>(info->clear_address >> 32) & 0xffff;
    }
  } else if (clear_address) {
    // Generations 11 and 12 need this bit to say that dwords 12 and 13 hold an address and not
    // colour words. Only 48 address bits are kept.
    put(dw, n, 10, 10, 10, 1);
    dw[12] = static_cast<uint32_t>(info->clear_address);
    dw[13] = static_cast<uint32_t>(info->clear_address >> 32) & 0xffff;
  } else if (fast_clear && verx10 < 120) {
    // The colour is copied as raw 32-bit words, so float and integer clear values keep their exact
    // bits.
    for (int c = 0; c < 4; c++)
      dw[12 + c] = info->clear_color.u32[c];
  }
}

bool buffer_9plus(const qsf_device *dev, void *state, const qsf_buffer_fill_state_info *info, const char *name) {
  uint64_t elements;
  if (!qsf_buffer_state_element_count(dev, info, name, &elements))
    return false;
  // Must come before the subtraction below, which would wrap for a count of 0. An empty range
  // counts as success.
  if (elements == 0) {
    qsf_buffer_state_no_element(dev, state);
    return true;
  }
  const int verx10 = dev->info->verx10;
  // Here the height part has 14 bits, one more than on generations 4 to 6, so depth starts at bit
  // 21. For 5,000,000 elements, 4,999,999 splits into 63, 6294 and 2.
  const uint64_t e = elements - 1;
  const uint32_t n = 16;
  uint32_t *dw = zeroed(state, n);
  put(dw, n, 0, 14, 15, 1);
  put(dw, n, 0, 16, 17, 1);
  put(dw, n, 0, 18, 27, info->format);
  // The scratch surface type is used from 12.5 on; earlier generations describe a scratch buffer
  // as an ordinary one.
  put(dw, n, 0, 29, 31, verx10 >= 125 && info->is_scratch ? kSurftypeScratch : kSurftypeBuffer);
  if (verx10 >= 200 && dev->sampler_route_to_lsc && qsf_format_in_gfx20_state_set(info->format))
    put(dw, n, 0, 9, 9, 1);
  put(dw, n, 1, 24, 30, info->mocs);
  put(dw, n, 2, 0, 6, e & 0x7f);
  put(dw, n, 2, 16, 29, (e >> 7) & 0x3fff);
  put(dw, n, 3, 0, 17, info->stride_B - 1);
  put(dw, n, 3, 21, 31, e >> 21);
  if (verx10 >= 125)
    put(dw, n, 5, 16, 18, dev->l1_storage_write_through && (info->usage & QSF_USAGE_STORAGE) ? 3 : 2);
  // Raw buffers have no channels to reorder, so their select fields stay 0.
  if (info->format != QSF_FORMAT_RAW) {
    const qsf_swizzle s = qsf_state_channel_selects(info->format, info->swizzle);
    put(dw, n, 7, 16, 18, qsf_swizzle_select(s, 3));
    put(dw, n, 7, 19, 21, qsf_swizzle_select(s, 2));
    put(dw, n, 7, 22, 24, qsf_swizzle_select(s, 1));
    put(dw, n, 7, 25, 27, qsf_swizzle_select(s, 0));
  }
  dw[8] = static_cast<uint32_t>(info->address);
  dw[9] = static_cast<uint32_t>(info->address >> 32);
  // Dwords 10 and 11, the auxiliary address of a surface, are reused: they hold either the byte
  // size given by the caller, cut to 32 bits, or the device's dummy address.
  if (dev->buffer_length_in_aux_addr) {
    dw[11] = static_cast<uint32_t>(info->size_B);
  } else {
    dw[10] = static_cast<uint32_t>(dev->dummy_aux_address);
    dw[11] = static_cast<uint32_t>(dev->dummy_aux_address >> 32);
  }
  return true;
}

void null_9plus(const qsf_device *dev, void *state, const qsf_null_fill_state_info *info) {
  uint32_t *dw = zeroed(state, 16);
  // The constant combines the null surface type, a format code and Tile Mode 3. Bit 28, the array
  // flag, is added only for more than one layer.
  dw[0] = 0xe35c3000u | (info->depth > 1 ? 1u << 28 : 0);
  dw[1] = qsf_null_state_mocs(dev) << 24;
  // The extents must be at least 1, and width and height at most 16384, to stay within their
  // 14-bit fields.
  dw[2] = (info->width - 1) | (info->height - 1) << 16;
  dw[3] = (info->depth - 1) << 21;
  dw[4] = (info->depth - 1) << 7;
  dw[5] = info->levels;
}

// The surface fields 3DSTATE_DEPTH_BUFFER and 3DSTATE_STENCIL_BUFFER share from generation 12:
// Width and Height (dword 4), MOCS, Minimum Array Element and Depth (5), the mip tail and
// Tiled Resource Mode (6), QPitch, LOD and Render Target View Extent (7).
void ds_extent_gfx12(uint32_t *dw, uint32_t n, const qsf_surf *s, const qsf_view *view, uint32_t mocs) {
  // Written before the null test, so a command without a surface still carries its cache-control
  // value. The view is not touched in that case.
  put(dw, n, 5, 0, 6, mocs);
  if (!s)
    return;
  put(dw, n, 4, 1, 14, s->extent_px.w - 1);
  put(dw, n, 4, 17, 30, s->extent_px.h - 1);
  put(dw, n, 5, 8, 18, view->base_array_layer);
  put(dw, n, 5, 20, 30, s->dim == QSF_SURF_DIM_3D ? s->extent_px.d - 1 : view->array_len - 1);
  put(dw, n, 6, 26, 29, s->miptail_first_level);
  put(dw, n, 6, 30, 31, tiled_resource_mode(s->tiling));
  put(dw, n, 7, 0, 14, s->array_pitch_rows / 4);
  put(dw, n, 7, 16, 19, view->base_level);
  put(dw, n, 7, 21, 31, view->array_len - 1);
}

// A range test on the enum: it relies on the CCS usages lying next to each other, so a value
// inserted between these two would count as CCS as well.
bool ccs_kind(qsf_aux_usage u) {
  return u >= QSF_AUX_USAGE_CCS_D && u <= QSF_AUX_USAGE_STENCIL_CCS;
}

// Writes four commands back to back, each advancing dw by its own length. The batch needs 24
// dwords on generation 12, 26 on 12.5 and 21 from generation 20, where the clear-value command is
// left out.
void emit_ds_gfx12plus(const qsf_device *dev, void *batch, const qsf_depth_stencil_hiz_emit_info *info) {
  const int verx10 = dev->info->verx10;
  uint32_t *dw = static_cast<uint32_t *>(batch);
  const qsf_surf *depth = info->depth_surf, *stencil = info->stencil_surf;
  const bool hiz = qsf_hiz_usage_enables_hiz(info->hiz_usage);
  // From generation 20 the depth and stencil compression enable bits are no longer written; the
  // compression codes in dword 6 are.
  const bool compression_bits = verx10 < 200;

  // The 12.5 depth command is two dwords longer. The header length and the step to the next
  // command both follow dn, so they cannot drift apart.
  const uint32_t dn = verx10 == 125 ? 10 : 8;
  std::memset(dw, 0, dn * 4);
  dw[0] = 0x78050000u | (dn - 2);
  if (depth) {
    put(dw, dn, 1, 0, 17, depth->row_pitch_bytes - 1);
    put(dw, dn, 1, 22, 22, hiz);
    if (compression_bits && ccs_kind(info->hiz_usage)) {
      put(dw, dn, 1, 19, 19, 1);
      put(dw, dn, 1, 21, 21, 1);
    }
    put(dw, dn, 1, 24, 26, qsf_surf_depth_format_code(dev, depth));
    put(dw, dn, 1, 27, 27, (depth->usage & QSF_USAGE_SPARSE) != 0);
    put(dw, dn, 1, 28, 28, 1);
    put(dw, dn, 1, 29, 31, depth->dim);
    dw[2] = static_cast<uint32_t>(info->depth_address);
    dw[3] = static_cast<uint32_t>(info->depth_address >> 32);
    if (verx10 >= 125)
      put(dw, dn, 6, 0, 4,
          verx10 >= 200 ? qsf_format_compression_code_gfx20(depth->format) : qsf_format_compression_code(depth->format));
  } else {
    // A missing depth surface still gets format code 1 next to the null type, as on the older
    // generations.
    put(dw, dn, 1, 24, 26, 1);
    put(dw, dn, 1, 29, 31, kSurftypeNull);
  }
  ds_extent_gfx12(dw, dn, depth, info->view, info->mocs);
  dw += dn;

  std::memset(dw, 0, 8 * 4);
  // The stencil command is written even without a stencil surface, as a null one.
  dw[0] = 0x78060006u;
  if (stencil) {
    put(dw, 8, 1, 0, 16, stencil->row_pitch_bytes - 1);
    if (compression_bits && info->stencil_aux_usage == QSF_AUX_USAGE_STENCIL_CCS) {
      put(dw, 8, 1, 24, 24, 1);
      put(dw, 8, 1, 25, 25, 1);
    }
    put(dw, 8, 1, 28, 28, 1);
    put(dw, 8, 1, 29, 31, kSurftype2d);
    dw[2] = static_cast<uint32_t>(info->stencil_address);
    dw[3] = static_cast<uint32_t>(info->stencil_address >> 32);
    if (verx10 >= 125) {
      put(dw, 8, 6, 0, 4,
          verx10 >= 200 ? qsf_format_compression_code_gfx20(stencil->format)
                        : qsf_format_compression_code(stencil->format));
      put(dw, 8, 6, 5, 5, ccs_kind(info->stencil_aux_usage));
    }
  } else {
    put(dw, 8, 1, 29, 31, kSurftypeNull);
  }
  ds_extent_gfx12(dw, 8, stencil, info->view, info->mocs);
  dw += 8;

  std::memset(dw, 0, 5 * 4);
  dw[0] = 0x78070003u;
  put(dw, 5, 1, 25, 31, info->mocs);
  if (hiz) {
    put(dw, 5, 1, 0, 16, info->hiz_surf->row_pitch_bytes - 1);
    // Write-through is a property of this one usage, so other HiZ usages leave the bit at 0.
    put(dw, 5, 1, 20, 20, info->hiz_usage == QSF_AUX_USAGE_HIZ_CCS_WRITE_THROUGH);
    if (verx10 >= 125)
      put(dw, 5, 1, 22, 23, 3);
    dw[2] = static_cast<uint32_t>(info->hiz_address);
    dw[3] = static_cast<uint32_t>(info->hiz_address >> 32);
    // QPitch of the HiZ surface, with its block rows converted to rows before the division by 4.
    put(dw, 5, 4, 0, 14,
        qsf_format_get_layout(info->hiz_surf->format)->block_h * info->hiz_surf->array_pitch_rows / 4);
  }
  dw += 5;

  if (verx10 >= 200)
    return;
  dw[0] = 0x78040001u;
  // No depth surface is passed here, unlike on generation 6, so the encoding does not depend on
  // the depth format. Dword 2 marks the value as valid.
  dw[1] = hiz ? qsf_depth_clear_value_bits(nullptr, info->depth_clear_value) : 0;
  dw[2] = hiz ? 1 : 0;
}

// Generations 9 and 11: generation 8's run with the mip tail and Tiled Resource Mode of the
// depth surface in the depth command's dword 6.
void emit_ds_gfx9_11(const qsf_device *dev, void *batch, const qsf_depth_stencil_hiz_emit_info *info) {
  // This must run first, because dword 6 is then replaced as a whole. A 4 KiB standard tiling with
  // mip tail level 5 gives 5 << 26 | 1 << 30, or 0x54000000. The level is not masked, so above 15
  // it would spill into the mode bits.
  qsf_gfx8_emit_depth_stencil_hiz_s(dev, batch, info);
  uint32_t *dw = static_cast<uint32_t *>(batch);
  if (info->depth_surf)
    dw[6] = info->depth_surf->miptail_first_level << 26 | tiled_resource_mode(info->depth_surf->tiling) << 30;
}

// Writes 8 dwords in all cases. With no surface it binds a null one and returns before the view is
// read, so the view may then be null.
void emit_cpb(const qsf_device *dev, void *batch, const qsf_cpb_emit_info *info) {
  const int verx10 = dev->info->verx10;
  uint32_t *dw = zeroed(batch, 8);
  dw[0] = 0x78830006u;
  const qsf_surf *s = info->surf;
  if (!s) {
    put(dw, 8, 1, 29, 31, kSurftypeNull);
    put(dw, 8, 6, 30, 31, 1);
    return;
  }
  put(dw, 8, 1, 0, 16, s->row_pitch_bytes - 1);
  if (verx10 == 125)
    put(dw, 8, 1, 25, 25, qsf_aux_usage_is_compressed(info->aux_usage));
  put(dw, 8, 1, 29, 31, kSurftype2d);
  dw[2] = static_cast<uint32_t>(info->address);
  dw[3] = static_cast<uint32_t>(info->address >> 32);
  // One element of the control surface stands for 8 x 8 pixels, and the extent fields count
  // pixels. A 240 x 135 surface covers 1920 x 1080 and is stored as 1919 and 1079.
  put(dw, 8, 4, 1, 14, s->extent_px.w * 8 - 1);
  put(dw, 8, 4, 17, 30, s->extent_px.h * 8 - 1);
  put(dw, 8, 5, 0, 6, info->mocs);
  put(dw, 8, 5, 8, 18, info->view->base_array_layer);
  put(dw, 8, 5, 20, 30, info->view->array_len - 1);
  // The compression code exists in this command from generation 20; 12.5 uses the single enable
  // bit above instead.
  if (verx10 >= 200)
    put(dw, 8, 6, 0, 3, qsf_format_compression_code_gfx20(s->format));
  put(dw, 8, 6, 26, 29, s->miptail_first_level);
  put(dw, 8, 6, 30, 31, s->tiling == QSF_TILING_4 ? 3 : is_64k(s->tiling) ? 1 : 0);
  put(dw, 8, 7, 0, 14, qsf_format_get_layout(s->format)->block_h * s->array_pitch_rows / 4);
  put(dw, 8, 7, 16, 19, info->view->base_level);
  put(dw, 8, 7, 21, 31, info->view->array_len - 1);
}

} // namespace

// Builds the entry point's own name as a string, so that a message about a refused buffer names
// the packer that refused it.
#define QSF_BUFFER_NAME(gen) "qsf_" #gen "_buffer_fill_state_s"

// The generation 4 to 6 entry points pass their version as a constant, so the record length and
// fields do not depend on the device's version number.
void qsf_gfx4_surf_fill_state_s(const qsf_device *dev, void *state, const qsf_surf_fill_state_info *info) {
  surf_gfx456(4, dev, state, info);
}
bool qsf_gfx4_buffer_fill_state_s(const qsf_device *dev, void *state, const qsf_buffer_fill_state_info *info) {
  return buffer_gfx456(4, dev, state, info, QSF_BUFFER_NAME(gfx4));
}
void qsf_gfx4_emit_depth_stencil_hiz_s(const qsf_device *dev, void *batch, const qsf_depth_stencil_hiz_emit_info *info) {
  emit_ds_gfx45(4, dev, batch, info);
}
void qsf_gfx4_null_fill_state_s(const qsf_device *dev, void *state, const qsf_null_fill_state_info *info) {
  null_gfx456(4, dev, state, info);
}

void qsf_gfx5_surf_fill_state_s(const qsf_device *dev, void *state, const qsf_surf_fill_state_info *info) {
  surf_gfx456(5, dev, state, info);
}
bool qsf_gfx5_buffer_fill_state_s(const qsf_device *dev, void *state, const qsf_buffer_fill_state_info *info) {
  return buffer_gfx456(5, dev, state, info, QSF_BUFFER_NAME(gfx5));
}
void qsf_gfx5_emit_depth_stencil_hiz_s(const qsf_device *dev, void *batch, const qsf_depth_stencil_hiz_emit_info *info) {
  emit_ds_gfx45(5, dev, batch, info);
}
void qsf_gfx5_null_fill_state_s(const qsf_device *dev, void *state, const qsf_null_fill_state_info *info) {
  null_gfx456(5, dev, state, info);
}

void qsf_gfx6_surf_fill_state_s(const qsf_device *dev, void *state, const qsf_surf_fill_state_info *info) {
  surf_gfx456(6, dev, state, info);
}
bool qsf_gfx6_buffer_fill_state_s(const qsf_device *dev, void *state, const qsf_buffer_fill_state_info *info) {
  return buffer_gfx456(6, dev, state, info, QSF_BUFFER_NAME(gfx6));
}
void qsf_gfx6_emit_depth_stencil_hiz_s(const qsf_device *dev, void *batch, const qsf_depth_stencil_hiz_emit_info *info) {
  emit_ds_gfx6(dev, batch, info);
}
void qsf_gfx6_null_fill_state_s(const qsf_device *dev, void *state, const qsf_null_fill_state_info *info) {
  null_gfx456(6, dev, state, info);
}

// Defines the four entry points of a later generation; only the depth/stencil/HiZ body differs and
// is passed in as ds. The version is not passed on: the bodies read dev->info->verx10, so the
// device must be of the generation whose packer is called, or the layout of another one is
// written.
#define QSF_LATER_GEN(gen, ds)                                                                                  \
  void qsf_##gen##_surf_fill_state_s(const qsf_device *dev, void *state, const qsf_surf_fill_state_info *info) { \
    surf_9plus(dev, state, info);                                                                               \
  }                                                                                                             \
  bool qsf_##gen##_buffer_fill_state_s(const qsf_device *dev, void *state,                                      \
                                       const qsf_buffer_fill_state_info *info) {                                \
    return buffer_9plus(dev, state, info, QSF_BUFFER_NAME(gen));                                                \
  }                                                                                                             \
  void qsf_##gen##_emit_depth_stencil_hiz_s(const qsf_device *dev, void *batch,                                 \
                                            const qsf_depth_stencil_hiz_emit_info *info) {                      \
    ds(dev, batch, info);                                                                                       \
  }                                                                                                             \
  void qsf_##gen##_null_fill_state_s(const qsf_device *dev, void *state, const qsf_null_fill_state_info *info) { \
    null_9plus(dev, state, info);                                                                               \
  }

// Generations 9 and 11 build on generation 8's command run, while 12 and later share one body of
// their own.
QSF_LATER_GEN(gfx9, emit_ds_gfx9_11)
QSF_LATER_GEN(gfx11, emit_ds_gfx9_11)
QSF_LATER_GEN(gfx12, emit_ds_gfx12plus)
QSF_LATER_GEN(gfx125, emit_ds_gfx12plus)
QSF_LATER_GEN(gfx20, emit_ds_gfx12plus)
QSF_LATER_GEN(gfx30, emit_ds_gfx12plus)
QSF_LATER_GEN(gfx35, emit_ds_gfx12plus)

void qsf_gfx125_emit_cpb_control_s(const qsf_device *dev, void *batch, const qsf_cpb_emit_info *info) {
  // All four coarse-pixel entry points share this body, which tells 12.5 from the later
  // generations by the device's version.
  emit_cpb(dev, batch, info);
}
void qsf_gfx20_emit_cpb_control_s(const qsf_device *dev, void *batch, const qsf_cpb_emit_info *info) {
  emit_cpb(dev, batch, info);
}
void qsf_gfx30_emit_cpb_control_s(const qsf_device *dev, void *batch, const qsf_cpb_emit_info *info) {
  emit_cpb(dev, batch, info);
}
void qsf_gfx35_emit_cpb_control_s(const qsf_device *dev, void *batch, const qsf_cpb_emit_info *info) {
  emit_cpb(dev, batch, info);
}
