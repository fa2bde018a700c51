// Surface states, buffer and null surface states, the depth/stencil/HiZ command run and the
// coarse-pixel control buffer command: their input records and the per-generation packers
// that the device context's slots hold. Callers go through the slots (qsf_device.h).
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_swizzle.h"
#include "korva/qsf/qsf_view.h"

struct qsf_surf_fill_state_info {
  const qsf_surf *surf;
  const qsf_view *view;
  uint64_t address; // level 0, layer 0 of the main surface
  uint32_t mocs;
  const qsf_surf *aux_surf; // may be null
  qsf_aux_usage aux_usage;
  uint64_t aux_address;
  qsf_format compression_format; // generation 12 and later
  qsf_color_value clear_color;
  bool use_clear_address; // generation 11 and later
  uint64_t clear_address;
  uint8_t write_disables; // generations 4 and 5
  bool blend_enable;      // generations 4 and 5
  uint16_t x_offset_sa;
  uint16_t y_offset_sa;
  bool force_surface_array; // generation 12
};

struct qsf_buffer_fill_state_info {
  uint64_t address;
  uint64_t size_B;
  uint32_t mocs;
  qsf_format format; // QSF_FORMAT_RAW for untyped byte buffers
  qsf_swizzle swizzle;
  uint32_t stride_B; // at least 1
  bool is_scratch;
  uint64_t usage;
};

struct qsf_null_fill_state_info {
  uint32_t width, height, depth; // depth counts array layers
  uint32_t levels;
  uint32_t minimum_array_element; // generations 4 and 5
};

struct qsf_depth_stencil_hiz_emit_info {
  const qsf_surf *depth_surf;   // may be null
  const qsf_surf *stencil_surf; // may be null
  const qsf_view *view;         // read when either surface is given
  uint64_t depth_address;
  uint64_t stencil_address;
  uint32_t mocs;
  const qsf_surf *hiz_surf; // read when hiz_usage turns HiZ on
  qsf_aux_usage hiz_usage;
  uint64_t hiz_address;
  float depth_clear_value;
  qsf_aux_usage stencil_aux_usage; // generation 12 and later
};

struct qsf_cpb_emit_info {
  const qsf_surf *surf; // null binds nothing
  const qsf_view *view;
  uint64_t address;
  uint32_t mocs;
  qsf_aux_usage aux_usage; // generation 12.5
};

// The largest typed buffer a buffer state can describe, in elements.
constexpr uint64_t QSF_BUFFER_MAX_TYPED_ELEMENTS = 1ull << 27;

// The element count a buffer state gets: the size padded for raw and narrow-stride buffers and
// divided by the stride. Returns false, with a message, for a stride of 0 and for a typed
// buffer of more than QSF_BUFFER_MAX_TYPED_ELEMENTS elements, which the state cannot hold.
// A count of 0 (a range smaller than one element) has no buffer state: its fields hold the
// count less one, so the packers write the null state of qsf_buffer_state_no_element instead,
// which reads 0 and drops writes, rather than one of the largest buffer the fields describe.
bool qsf_buffer_state_element_count(const qsf_device *dev, const qsf_buffer_fill_state_info *info,
                                    const char *packer_name, uint64_t *num_elements);

// The null state a buffer packer writes for a range of no element.
void qsf_buffer_state_no_element(const qsf_device *dev, void *state);

// The values surface states of generations 7 to 8 derive from the layout and the view, shared
// by the per-generation packers (and the other generations' packers where they agree).
struct qsf_surf_state_values {
  uint32_t surface_type;
  uint32_t depth;
  uint32_t rt_view_extent;
  uint32_t min_array_element;
  uint32_t width, height;
  bool surface_array;
  uint32_t mip_count_lod;
  uint32_t surface_min_lod;
  uint32_t cube_face_enables;
  uint32_t halign_sa, valign_sa; // as 8-bit values; 4 x 4 for single-image surfaces
  uint32_t surface_pitch;
  uint32_t num_multisamples; // log2
  uint32_t msfmt;
  uint32_t aux_pitch_tiles_m1; // 0 without an auxiliary usage
  uint32_t clear_rgba[4];      // 0 or 1 each
  uint32_t resource_min_lod;   // U4.8 within its 12 bits
  qsf_swizzle channel_selects;
  bool integer_format;
  uint32_t qpitch; // generation 8's Surface QPitch
};

void qsf_surf_state_derive(const qsf_device *dev, const qsf_surf_fill_state_info *info, qsf_surf_state_values *v);
// The view format's presence swizzle composed over a swizzle (the shader channel selects).
qsf_swizzle qsf_state_channel_selects(qsf_format format, qsf_swizzle swizzle);
// The block-compressed formats whose sampling must not bypass the sampler's L2 cache.
bool qsf_format_bypasses_sampler_l2(qsf_format format);
// Tile Mode of generation 8 and later (W is 0 from generation 12; tile 4 is 3, tile 64 is 1).
uint32_t qsf_state_tile_mode(int32_t verx10, qsf_tiling tiling);
// The alignment code of generation 8 and later: 8 gives 2, 16 gives 3, anything else 1.
uint32_t qsf_state_align_code(uint32_t align);
// Auxiliary Surface Mode of generation 8 and later.
uint32_t qsf_state_aux_surface_mode(int32_t verx10, qsf_aux_usage usage);
// The cache-control value of null states (empty usage, not external).
uint32_t qsf_null_state_mocs(const qsf_device *dev);
// Whether a HiZ usage turns the hierarchical depth buffer on.
bool qsf_hiz_usage_enables_hiz(qsf_aux_usage usage);
// The depth clear value as generations 6 to 7.5 store it for the depth surface's format.
uint32_t qsf_depth_clear_value_bits(const qsf_surf *depth_surf, float value);

// Stops the program: the coarse-pixel slot of generations without coarse-pixel shading.
[[noreturn]] void qsf_no_cpb_control_s(const qsf_device *dev, void *batch, const qsf_cpb_emit_info *info);

#define QSF_DECLARE_PACKERS(gen)                                                                         \
  void qsf_##gen##_surf_fill_state_s(const qsf_device *dev, void *state, const qsf_surf_fill_state_info *info);    \
  bool qsf_##gen##_buffer_fill_state_s(const qsf_device *dev, void *state,                               \
                                       const qsf_buffer_fill_state_info *info);                          \
  void qsf_##gen##_emit_depth_stencil_hiz_s(const qsf_device *dev, void *batch,                          \
                                            const qsf_depth_stencil_hiz_emit_info *info);                \
  void qsf_##gen##_null_fill_state_s(const qsf_device *dev, void *state, const qsf_null_fill_state_info *info);

QSF_DECLARE_PACKERS(gfx4)
QSF_DECLARE_PACKERS(gfx5)
QSF_DECLARE_PACKERS(gfx6)
QSF_DECLARE_PACKERS(gfx7)
QSF_DECLARE_PACKERS(gfx75)
QSF_DECLARE_PACKERS(gfx8)
QSF_DECLARE_PACKERS(gfx9)
QSF_DECLARE_PACKERS(gfx11)
QSF_DECLARE_PACKERS(gfx12)
QSF_DECLARE_PACKERS(gfx125)
QSF_DECLARE_PACKERS(gfx20)
QSF_DECLARE_PACKERS(gfx30)
QSF_DECLARE_PACKERS(gfx35)

// 3DSTATE_CPSIZE_CONTROL_BUFFER, 8 dwords, of the generations with coarse-pixel shading.
void qsf_gfx125_emit_cpb_control_s(const qsf_device *dev, void *batch, const qsf_cpb_emit_info *info);
void qsf_gfx20_emit_cpb_control_s(const qsf_device *dev, void *batch, const qsf_cpb_emit_info *info);
void qsf_gfx30_emit_cpb_control_s(const qsf_device *dev, void *batch, const qsf_cpb_emit_info *info);
void qsf_gfx35_emit_cpb_control_s(const qsf_device *dev, void *batch, const qsf_cpb_emit_info *info);

// The four-bit compression-format code of generation 20 and later.
uint32_t qsf_format_compression_code_gfx20(qsf_format format);
