// The blit shader's source reads: integer texel fetches from single-sampled and multisampled
// sources, the split fetch whose trailing rows come from a buffer view, filtered sampling, the
// reduction of all samples of a pixel (average, minimum, maximum) and a software bilinear blend
// across the samples of a multisampled source.
//
// Every texture instruction reads texture 1 with sampler 0 (the buffer view is texture 2) at the
// coordinate (x, y, "blit.src_z"), and returns four 32-bit components of the data type.
#pragma once

#include "compiler/ir/nir_builder.h"
#include "korva/blit/blorp_key.h"

struct korva_device_info;

// The input variables of one blit shader, which the shader builder creates.
struct blorp_blit_vars {
   nir_variable *bounds_rect;          // float vec4
   nir_variable *rect_grid;            // float vec4
   nir_variable *coord_transform;      // float vec4
   nir_variable *src_z;                // float
   nir_variable *src_offset;           // uint vec2
   nir_variable *dst_offset;           // uint vec2
   nir_variable *src_inv_size;         // float vec2
   nir_variable *src_buffer_first_row; // uint
   nir_variable *src_buffer_row_pitch; // uint
};

// The texture instruction of an operation with the coordinate as source 0 and room for
// num_srcs sources, not yet inserted: texture 1, sampler 0, the data type at 32 bits.
nir_tex_insn *blorp_nir_tex_instr(nir_build_ctx *b, const blorp_blit_vars *v, uint32_t op,
                                  nir_value *pos, unsigned num_srcs, unsigned data_type,
                                  const korva_device_info *devinfo);
// The single-sampled integer fetch at the position, level 0.
nir_value *blorp_nir_txf(nir_build_ctx *b, const blorp_blit_vars *v, nir_value *pos,
                         unsigned data_type);
// Rows above "blit.src_buffer_first_row" fetched from the image, the first row and every later
// one from the buffer view at (row - first row) x "blit.src_buffer_row_pitch" + x.
nir_value *blorp_nir_txf_buffer_rows(nir_build_ctx *b, const blorp_blit_vars *v, nir_value *pos,
                                     unsigned data_type);
// The multisampled fetch of sample pos.z (sample 0 for a 2-component position).
nir_value *blorp_nir_txf_ms(nir_build_ctx *b, const blorp_blit_vars *v, nir_value *pos,
                            unsigned data_type, const korva_device_info *devinfo);
// The filtered sample at the float position (offset and normalised as the key asks), level 0.
nir_value *blorp_nir_tex(nir_build_ctx *b, const blorp_blit_vars *v, const blorp_blit_key *key,
                         nir_value *pos, const korva_device_info *devinfo);
// One colour from the samples of the pixel at the integer position: their average (a balanced
// tree of additions), minimum or maximum by the filter. A source with an MCS takes sample 0
// alone when the MCS value says the pixel is uncompressed or cleared.
nir_value *blorp_nir_combine_samples(nir_build_ctx *b, const blorp_blit_vars *v, nir_value *pos,
                                     unsigned samples, uint32_t aux_usage, unsigned data_type,
                                     uint32_t filter, const korva_device_info *devinfo);
// The bilinear blend of the four samples nearest to the float position, the samples of a pixel
// laid out as a grid of the key's x_scale by y_scale cells.
nir_value *blorp_nir_manual_blend_bilinear(nir_build_ctx *b, nir_value *pos, unsigned samples,
                                           const blorp_blit_key *key, const blorp_blit_vars *v,
                                           const korva_device_info *devinfo);
