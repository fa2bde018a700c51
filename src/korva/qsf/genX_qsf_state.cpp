// The surface, buffer and null surface states and the depth/stencil/HiZ command run of
// generations 7, 7.5 and 8, packed with the packers generated from the hardware description.
// Compiled once per generation (KORVA_VERX10 70, 75 or 80).
#include "korva/devinfo/korva_device_info.h"
#include "korva/genxml/genX_pack.h"
#include "korva/qsf/qsf_state.h"

#if KORVA_VERX10 == 70
#define QSF_GENX(name) qsf_gfx7_##name
#define QSF_GENX_NAME "qsf_gfx7_"
#elif KORVA_VERX10 == 75
#define QSF_GENX(name) qsf_gfx75_##name
#define QSF_GENX_NAME "qsf_gfx75_"
#else
#define QSF_GENX(name) qsf_gfx8_##name
#define QSF_GENX_NAME "qsf_gfx8_"
#endif

namespace {

constexpr uint32_t kSurftypeBuffer = 4, kSurftypeNull = 7;
constexpr uint32_t kDepthFormatD32Float = 1;

// Addresses go into the states as they are: the caller has placed every buffer already.
constexpr korva_pack_ctx kPinned = {nullptr, nullptr};

korva_pack_addr addr(uint64_t a) {
#if KORVA_VERX10 < 80
  return korva_pack_addr{nullptr, a & 0xffffffffu};
#else
  return korva_pack_addr{nullptr, a};
#endif
}

void set_channel_selects(KORVA_GENX(RENDER_SURFACE_STATE) *s, qsf_swizzle sw) {
#if KORVA_VERX10 >= 75
  s->shader_channel_select_red = qsf_swizzle_select(sw, 0);
  s->shader_channel_select_green = qsf_swizzle_select(sw, 1);
  s->shader_channel_select_blue = qsf_swizzle_select(sw, 2);
  s->shader_channel_select_alpha = qsf_swizzle_select(sw, 3);
#else
  (void)s;
  (void)sw;
#endif
}


} // namespace

void QSF_GENX(surf_fill_state_s)(const qsf_device *dev, void *state, const qsf_surf_fill_state_info *info) {
  qsf_surf_state_values v;
  qsf_surf_state_derive(dev, info, &v);
  const qsf_surf *surf = info->surf;
  const bool has_aux = info->aux_usage != QSF_AUX_USAGE_NONE;

  KORVA_GENX(RENDER_SURFACE_STATE) s;
  s.cube_face_enables = v.cube_face_enables;
  s.surface_format = info->view->format;
  s.surface_array = v.surface_array;
  s.surface_type = v.surface_type;
  s.width = v.width;
  s.height = v.height;
  s.surface_pitch = v.surface_pitch;
  s.depth = v.depth;
  s.number_of_multisamples = v.num_multisamples;
  s.multisampled_surface_storage_format = v.msfmt;
  s.render_target_view_extent = v.rt_view_extent;
  s.minimum_array_element = v.min_array_element;
  s.mip_count_lod = v.mip_count_lod;
  s.surface_min_lod = v.surface_min_lod;
  s.mocs = info->mocs;
  s.x_offset = info->x_offset_sa / 4;
  s.resource_min_lod = static_cast<float>(v.resource_min_lod) / 256.0f;
  s.red_clear_color = v.clear_rgba[0];
  s.green_clear_color = v.clear_rgba[1];
  s.blue_clear_color = v.clear_rgba[2];
  s.alpha_clear_color = v.clear_rgba[3];
  s.surface_base_address = addr(info->address);
  set_channel_selects(&s, v.channel_selects);
#if KORVA_VERX10 < 80
  s.surface_array_spacing = surf->array_spacing == QSF_ARRAY_SPACING_TIGHT ? 1 : 0;
  s.tile_walk = surf->tiling == QSF_TILING_Y0 ? 1 : 0;
  s.tiled_surface = surf->tiling != QSF_TILING_LINEAR;
  s.surface_horizontal_alignment = v.halign_sa == 4 ? 0 : 1;
  s.surface_vertical_alignment = v.valign_sa == 2 ? 0 : 1;
  s.y_offset = info->y_offset_sa / 2;
  if (has_aux) {
    s.mcs_enable = true;
    s.auxiliary_surface_pitch = v.aux_pitch_tiles_m1;
    s.auxiliary_surface_base_address = addr(info->aux_address);
  }
#if KORVA_VERX10 == 75
  s.integer_surface_format = v.integer_format ? 1 : 0;
#endif
#else
  s.sampler_l2_bypass_mode_disable =
      dev->info->platform == KORVA_PLATFORM_SMR && qsf_format_bypasses_sampler_l2(info->view->format);
  s.tile_mode = qsf_state_tile_mode(KORVA_VERX10, surf->tiling);
  s.surface_horizontal_alignment = qsf_state_align_code(v.halign_sa);
  s.surface_vertical_alignment = qsf_state_align_code(v.valign_sa);
  s.surface_qpitch = v.qpitch;
  s.y_offset = info->y_offset_sa / 4;
  if (has_aux) {
    s.auxiliary_surface_mode = qsf_state_aux_surface_mode(KORVA_VERX10, info->aux_usage);
    s.auxiliary_surface_pitch = v.aux_pitch_tiles_m1;
    if (info->aux_surf)
      s.auxiliary_surface_qpitch =
          qsf_format_get_layout(info->aux_surf->format)->block_h * info->aux_surf->array_pitch_rows / 4;
    s.auxiliary_surface_base_address = addr(info->aux_address);
  }
#endif
  KORVA_GENX(RENDER_SURFACE_STATE_pack)(&kPinned, static_cast<uint32_t *>(state), &s);
}

bool QSF_GENX(buffer_fill_state_s)(const qsf_device *dev, void *state, const qsf_buffer_fill_state_info *info) {
  uint64_t num_elements;
  if (!qsf_buffer_state_element_count(dev, info, QSF_GENX_NAME "buffer_fill_state_s", &num_elements))
    return false;
  if (num_elements == 0) {
    qsf_buffer_state_no_element(dev, state);
    return true;
  }
  const uint64_t n = num_elements - 1;
  KORVA_GENX(RENDER_SURFACE_STATE) s;
  s.surface_type = kSurftypeBuffer;
  s.surface_format = info->format;
  s.surface_vertical_alignment = 1; // VALIGN_4
  s.width = n & 0x7f;
  s.height = (n >> 7) & 0x3fff;
  s.depth = (n >> 21) & 0x3ff;
  s.surface_pitch = info->stride_B - 1;
  s.mocs = info->mocs;
  s.surface_base_address = addr(info->address);
  if (info->format != QSF_FORMAT_RAW)
    set_channel_selects(&s, qsf_state_channel_selects(info->format, info->swizzle));
#if KORVA_VERX10 == 80
  s.surface_horizontal_alignment = 1; // HALIGN_4
#endif
  KORVA_GENX(RENDER_SURFACE_STATE_pack)(&kPinned, static_cast<uint32_t *>(state), &s);
  return true;
}

void QSF_GENX(null_fill_state_s)(const qsf_device *dev, void *state, const qsf_null_fill_state_info *info) {
  KORVA_GENX(RENDER_SURFACE_STATE) s;
  s.surface_type = kSurftypeNull;
  s.surface_format = QSF_FORMAT_R32_UINT;
  s.surface_array = info->depth > 1;
  s.width = info->width - 1;
  s.height = info->height - 1;
  s.depth = info->depth - 1;
  s.render_target_view_extent = info->depth - 1;
  s.mip_count_lod = info->levels;
  s.mocs = qsf_null_state_mocs(dev);
#if KORVA_VERX10 < 80
  s.surface_vertical_alignment = 1; // VALIGN_4
  s.tiled_surface = true;
  s.tile_walk = 1; // Y major
#else
  s.tile_mode = 3; // Y major
#endif
  KORVA_GENX(RENDER_SURFACE_STATE_pack)(&kPinned, static_cast<uint32_t *>(state), &s);
}

namespace {

// What 3DSTATE_DEPTH_BUFFER takes from the surfaces and the view.
struct depth_values {
  uint32_t type, format, width, height, lod, min_array_element, depth, extent;
};

depth_values depth_buffer_values(const qsf_device *dev, const qsf_depth_stencil_hiz_emit_info *info) {
  depth_values d = {kSurftypeNull, kDepthFormatD32Float, 0, 0, 0, 0, 0, 0};
  if (info->depth_surf)
    d.format = qsf_surf_depth_format_code(dev, info->depth_surf);
  const qsf_surf *s = info->depth_surf ? info->depth_surf : info->stencil_surf;
  if (!s)
    return d;
  d.type = s->dim; // 1-D, 2-D and 3-D are 0, 1 and 2, as the surface types
  d.width = s->extent_px.w - 1;
  d.height = s->extent_px.h - 1;
  d.lod = info->view->base_level;
  d.min_array_element = info->view->base_array_layer;
  d.extent = info->view->array_len - 1;
  d.depth = s->dim == QSF_SURF_DIM_3D ? s->extent_px.d - 1 : info->view->array_len - 1;
  return d;
}

} // namespace

void QSF_GENX(emit_depth_stencil_hiz_s)(const qsf_device *dev, void *batch,
                                        const qsf_depth_stencil_hiz_emit_info *info) {
  uint32_t *dw = static_cast<uint32_t *>(batch);
  const depth_values d = depth_buffer_values(dev, info);
  const bool hiz = qsf_hiz_usage_enables_hiz(info->hiz_usage);

  KORVA_GENX(3DSTATE_DEPTH_BUFFER) db;
  db.surface_type = d.type;
  db.surface_format = d.format;
  db.hierarchical_depth_buffer_enable = hiz;
  db.depth_write_enable = info->depth_surf != nullptr;
  db.stencil_write_enable = info->stencil_surf != nullptr;
  db.lod = d.lod;
  db.width = d.width;
  db.height = d.height;
  db.minimum_array_element = d.min_array_element;
  db.depth = d.depth;
  db.render_target_view_extent = d.extent;
  db.depth_buffer_mocs = info->mocs;
  if (info->depth_surf) {
    db.surface_pitch = info->depth_surf->row_pitch_bytes - 1;
    db.surface_base_address = addr(info->depth_address);
#if KORVA_VERX10 == 80
    db.surface_qpitch = info->depth_surf->array_pitch_rows / 4;
#endif
  }
  KORVA_GENX(3DSTATE_DEPTH_BUFFER_pack)(&kPinned, dw, &db);
  dw += KORVA_GENX(3DSTATE_DEPTH_BUFFER_length);

  KORVA_GENX(3DSTATE_STENCIL_BUFFER) sb;
  sb.stencil_buffer_mocs = info->mocs;
  if (info->stencil_surf) {
    sb.surface_pitch = info->stencil_surf->row_pitch_bytes - 1;
    sb.surface_base_address = addr(info->stencil_address);
#if KORVA_VERX10 >= 75
    sb.stencil_buffer_enable = true;
#endif
#if KORVA_VERX10 == 80
    sb.surface_qpitch = info->stencil_surf->array_pitch_rows / 4;
#endif
  }
  KORVA_GENX(3DSTATE_STENCIL_BUFFER_pack)(&kPinned, dw, &sb);
  dw += KORVA_GENX(3DSTATE_STENCIL_BUFFER_length);

  KORVA_GENX(3DSTATE_HIER_DEPTH_BUFFER) hb;
  hb.hierarchical_depth_buffer_mocs = info->mocs;
  if (hiz) {
    hb.surface_pitch = info->hiz_surf->row_pitch_bytes - 1;
    hb.surface_base_address = addr(info->hiz_address);
#if KORVA_VERX10 == 80
    hb.surface_qpitch = qsf_format_get_layout(info->hiz_surf->format)->block_h * info->hiz_surf->array_pitch_rows / 4;
#endif
  }
  KORVA_GENX(3DSTATE_HIER_DEPTH_BUFFER_pack)(&kPinned, dw, &hb);
  dw += KORVA_GENX(3DSTATE_HIER_DEPTH_BUFFER_length);

  KORVA_GENX(3DSTATE_CLEAR_PARAMS) cp;
  if (hiz) {
#if KORVA_VERX10 < 80
    cp.depth_clear_value = qsf_depth_clear_value_bits(info->depth_surf, info->depth_clear_value);
#else
    cp.depth_clear_value = qsf_depth_clear_value_bits(nullptr, info->depth_clear_value);
#endif
    cp.depth_clear_value_valid = true;
  }
  KORVA_GENX(3DSTATE_CLEAR_PARAMS_pack)(&kPinned, dw, &cp);
}
