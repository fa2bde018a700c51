// Operation records and the surfaces in them: the address record, the driver's description of
// a surface, one surface as an operation uses it, and the operation record every entry point
// fills and hands to the driver's `exec`; with the record reset and the preparation of a
// surface from a driver surface, a level, a layer and a format.
#pragma once

#include <cstdint>

#include "korva/qsf/qsf_surf.h"
#include "korva/qsf/qsf_swizzle.h"
#include "korva/qsf/qsf_view.h"

struct blorp_batch;

struct blorp_address {
   void *buffer;         // the driver's memory object; null: no memory
   uint64_t offset;      // bytes into `buffer`; image offsets are added to it
   uint32_t reloc_flags; // the driver's, passed through
   uint32_t mocs;        // cache-control value for the surface state
   uint8_t local_hint;   // the driver's, passed through
};

// The driver's description of one surface aspect; the driver zero-fills it first.
struct blorp_surf {
   const qsf_surf *surf;
   blorp_address addr;
   const qsf_surf *aux_surf; // only read when aux_addr is set
   blorp_address aux_addr;   // set: a buffer or a non-zero offset
   uint32_t aux_usage;       // qsf_aux_usage
   qsf_color_value clear_color; // what fast-cleared blocks hold (depth: the first word)
   blorp_address clear_color_addr;
   uint32_t tile_offset_x, tile_offset_y; // samples into the first tile
};

// One surface as an operation uses it.
struct blorp_surface_info {
   uint8_t enabled;          // zero: no surface in this role
   uint8_t rows_from_buffer; // the last buffer_rows rows of this source come through a buffer
   uint32_t buffer_rows;
   qsf_surf surf;            // the layout, possibly rewritten for the operation
   blorp_address addr;
   uint64_t range_start, range_end; // GPU byte range of a tracked source; zero otherwise
   qsf_surf aux_surf;
   blorp_address aux_addr;
   uint32_t aux_usage; // qsf_aux_usage
   qsf_color_value clear_color;
   blorp_address clear_color_addr;
   qsf_view view;  // the view the operation binds
   float z_offset; // the slice of a 3D or sample-array source that the shader selects itself
   uint32_t tile_offset_x, tile_offset_y; // samples
};

inline constexpr uint32_t BLORP_INPUTS_SIZE = 92;
inline constexpr uint32_t BLORP_VS_INPUTS_SIZE = 16;

// A format value that stands for the surface's own format.
inline constexpr uint32_t BLORP_FORMAT_OF_SURFACE = 0xffff;

// One operation. Large (four surfaces): entry points keep it on their stack, and multi-pass
// operations copy it whole for each pass.
struct blorp_params {
   uint32_t op; // blorp_op
   uint32_t x0, y0, x1, y1; // destination pixels; x1 and y1 exclusive
   float z;                 // the depth that depth clears write
   blorp_surface_info src, dst, depth, stencil;
   uint32_t depth_format; // hardware depth-buffer format code of the depth target
   uint8_t stencil_mask;  // zero: no stencil writes
   uint8_t stencil_ref;
   uint8_t full_surface_hiz_op;
   uint8_t color_write_disable; // bit 0 red to bit 3 alpha
   uint32_t fast_clear_op;      // qsf_aux_op on the colour destination
   uint32_t hiz_op;             // qsf_aux_op on the depth target
   // Shader inputs: blorp_blit_inputs for blits and copies; for clears the clear colour and
   // then the bounds rectangle (x0, x1, y0, y1) that compute clears test against. The
   // per-vertex inputs follow directly: the first layer of a layered clear, then zeros.
   uint8_t inputs[BLORP_INPUTS_SIZE];
   uint8_t vs_inputs[BLORP_VS_INPUTS_SIZE];
   uint32_t num_samples;
   uint32_t num_draw_buffers;
   uint32_t num_layers; // layers one `exec` draws
   uint8_t dst_clear_color_as_input;
   uint8_t has_binding_table;
   uint32_t binding_table;
   uint32_t vs_prog_kernel, sf_prog_kernel, wm_prog_kernel, cs_prog_kernel;
   const void *vs_prog_data, *sf_prog_data, *wm_prog_data, *cs_prog_data; // the driver's
   uint32_t shader_pipeline; // blorp_shader_pipeline
};
static_assert(__builtin_offsetof(blorp_params, vs_inputs) ==
                 __builtin_offsetof(blorp_params, inputs) + BLORP_INPUTS_SIZE,
              "the vertex inputs follow the shader inputs directly");

// Zeroes the record and sets the sample, draw-buffer and layer counts to 1.
void blorp_params_reset(blorp_params *params);

// Fills `info` from a driver surface at one level and layer, viewed in `format`
// (BLORP_FORMAT_OF_SURFACE: the surface's own). A destination is bound at the layer, with the
// layers from there to the end of the surface (none past the end); a 3D or sample-array source
// keeps layer 0 and lets the shader pick the slice.
void blorp_surf_info_prepare(blorp_batch *batch, blorp_surface_info *info, const blorp_surf *surf,
                             uint32_t level, float layer, uint32_t format, bool is_dest);
