// Texture-operation lowering: the options record the back end fills, the pass entry with its
// per-block driver, the small builders every lowering shares, and the coordinate, LOD and
// result lowerings the driver calls in a fixed order for each texture instruction.
#pragma once

#include <cstdint>

#include "compiler/ir/nir_builder.h"

// Masks "per texture" hold one bit per texture index (or binding, see the driver) 0 to 31,
// masks "per sampler" one bit per sampler index 0 to 31. Every zero field disables its
// lowering; a null callback is never called and answers false (packing_query: 0).
struct nir_tex_lowering_options {
   uint32_t project_dims_mask;
   uint8_t project_arrays;
   uint8_t offset_for_txf;
   uint8_t offset_for_rect;
   uint8_t (*offset_filter)(const nir_tex_insn *tex, const void *data);
   uint8_t rect_to_normalized;
   uint8_t one_d_to_two_d;
   uint8_t one_d_shadow_to_two_d;
   // YUV layouts, in the order of the layout table (nir_tex_yuv_layouts).
   uint32_t yuv_p0x_p1x_p1y_mask;
   uint32_t yuv_p0x_p1y_p1x_mask;
   uint32_t yuv_p0x_p1x_p2x_mask;
   uint32_t yuv_p0x_p1y_p1w_mask;
   uint32_t yuv_p0x_p1w_p1y_mask;
   uint32_t yuv_p0y_p1x_p1z_mask;
   uint32_t yuv_p0y_p1z_p1x_mask;
   uint32_t yuv_z_y_x_w_mask;
   uint32_t yuv_z_y_x_mask;
   uint32_t yuv_x_y_z_mask;
   uint32_t yuv_y_z_x_mask;
   uint32_t yuv_z_y_x_alt_mask;
   uint32_t yuv_y_x_z_w_mask;
   uint32_t yuv_10bit_mask;
   uint32_t yuv_12bit_mask;
   uint32_t yuv_bt709_mask;
   uint32_t yuv_bt2020_mask;
   uint32_t yuv_full_range_mask;
   uint32_t clamp_s_mask;
   uint32_t clamp_t_mask;
   uint32_t clamp_r_mask;
   uint32_t swizzle_mask;
   // Per result channel: 0 to 3 take that channel, 4 zero, 5 one.
   uint8_t swizzles[32][4];
   // Factor applied to every plane sample of a YUV conversion; 0 means none.
   float plane_scale[32];
   uint32_t srgb_mask;
   uint8_t grad_cube;
   uint8_t grad_3d;
   uint8_t grad_array;
   uint8_t grad_shadow;
   uint8_t grad_all;
   uint8_t grad_min_lod;
   uint8_t txb_shadow_min_lod;
   uint8_t (*grad_filter)(const nir_tex_insn *tex, const void *data);
   const void *grad_filter_data;
   uint8_t size_query_lod;
   uint8_t size_query_cube_array;
   uint8_t gather_swizzle_2310;
   uint8_t gather_offsets_split;
   uint8_t ms_fetch_via_fmask;
   // 0: the result as is, 1: in 16-bit halves, 2: as 8-bit unorm.
   uint8_t (*packing_query)(const nir_tex_insn *tex, const void *data);
   const void *packing_query_data;
   uint8_t lod_query_zero_width;
   uint8_t apply_sampler_lod_bias;
   uint8_t zero_lod_without_derivatives;
   uint8_t index_to_offset;
   uint8_t grad_to_implicit;
   uint8_t shadow_gather_half;
   const void *offset_filter_data;
   // Per texture: 10-bit or 12-bit YUV data sits in the low bits of its 16-bit channels; clear,
   // it sits in the high bits (the data of the common 16-bit-container formats).
   uint32_t yuv_low_bits_mask;
};

// Rewrites the shader's texture instructions as the options ask; true when any changed.
bool nir_pass_texture_ops_lower(nir_shader_ir *shader, const nir_tex_lowering_options *options);
// Lowers the texture instructions of one block (first may be null for an empty block); the
// last-stop index carries across the blocks of a body.
bool nir_tex_lower_block(nir_insn *first, nir_build_ctx *b, const nir_tex_lowering_options *options,
                         const nir_compiler_options *stage_options, uint32_t *last_stop);

// ---- Shared builders (insert at the builder's point and return the new value) ---------------

nir_value *nir_build_imm_values(nir_build_ctx *b, unsigned n, unsigned bit_size,
                                const nir_const_slot *slots);
nir_value *nir_build_imm_one_f32(nir_build_ctx *b);
// Four 32-bit components: all 0 for swizzle value 4; otherwise 1.0 for a 32-bit float result
// type and integer 1 for any other.
nir_value *nir_build_zero_or_one(nir_build_ctx *b, nir_alu_type_code dest_type, unsigned swizzle);
nir_value *nir_build_swizzle4(nir_build_ctx *b, nir_value *v, const uint8_t swz[4]);
// The components of the mask in ascending order (the value itself when that is all of it).
nir_value *nir_build_channels(nir_build_ctx *b, nir_value *v, uint32_t mask);
nir_value *nir_build_pad_vec2(nir_build_ctx *b, nir_value *v);
nir_value *nir_build_dot(nir_build_ctx *b, nir_value *x, nir_value *y);
// Removes the first source of the kind and returns its value (null when there is none).
nir_value *nir_tex_take_src(nir_tex_insn *tex, uint32_t kind);
// The index of the first source of the kind, or -1.
int nir_tex_find_src(const nir_tex_insn *tex, uint32_t kind);
// Makes source i read the value (same slot and kind).
void nir_tex_rewrite_src(nir_tex_insn *tex, unsigned i, nir_value *value);
// A new texture instruction of num_srcs sources with the attributes a replacement takes over:
// sampler_dim, result type, coordinate count, the array, shadow and sparse flags, the indices,
// the first auxiliary flag and speculation.
nir_tex_insn *nir_tex_alloc_like(nir_shader_ir *shader, const nir_tex_insn *tex, unsigned num_srcs);

// ---- Coordinates, dimensions and sizes ------------------------------------------------------

bool nir_tex_divide_projector(nir_build_ctx *b, nir_tex_insn *tex);
bool nir_tex_apply_offset(nir_build_ctx *b, nir_tex_insn *tex);
void nir_tex_rect_to_normalized(nir_build_ctx *b, nir_tex_insn *tex);
void nir_tex_1d_to_2d(nir_build_ctx *b, nir_tex_insn *tex);
// Returns the instruction to go on with: the same one or its replacement.
nir_tex_insn *nir_tex_clamp_coords(nir_build_ctx *b, nir_tex_insn *tex, unsigned clamp_mask);
bool nir_tex_size_query_lod_fix(nir_build_ctx *b, nir_tex_insn *tex);
void nir_tex_size_cube_array_fix(nir_build_ctx *b, nir_tex_insn *tex);

// ---- LOD and gradients ----------------------------------------------------------------------

// The derivative of a value through one of the ddx/ddy intrinsics, per component when the
// stage asks for scalar derivatives.
nir_value *nir_build_derivative(nir_build_ctx *b, nir_value *v, uint32_t intrinsic);
void nir_tex_grad_to_lod(nir_build_ctx *b, nir_value *lod, nir_tex_insn *tex);
void nir_tex_grad_generic_to_lod(nir_build_ctx *b, nir_tex_insn *tex, uint32_t size_mask);
void nir_tex_grad_cube_to_lod(nir_build_ctx *b, nir_tex_insn *tex);
void nir_tex_to_explicit_lod(nir_build_ctx *b, nir_tex_insn *tex, nir_value *lod);
void nir_tex_biased_shadow_min_lod(nir_build_ctx *b, nir_tex_insn *tex);
void nir_tex_zero_lod(nir_build_ctx *b, nir_tex_insn *tex);
void nir_tex_apply_sampler_lod_bias(nir_build_ctx *b, nir_tex_insn *tex);
unsigned nir_tex_grad_match_coarse_derivs(nir_shader_ir *shader, nir_tex_insn *tex,
                                          nir_intrinsic_insn **derivs);
bool nir_tex_grad_to_implicit(nir_shader_ir *shader, nir_tex_insn *tex, uint32_t last_stop);
bool nir_cf_node_has_block_jump(nir_cf_item *node);
void nir_tex_lod_query_zero_width(nir_build_ctx *b, nir_tex_insn *tex);

// ---- Results, formats and gathers -----------------------------------------------------------

// One YUV layout: the planes sampled and, for Y, U, V and alpha, the plane and component read
// (alpha plane -1: the constant 1.0).
struct nir_tex_yuv_layout {
   uint8_t planes;
   int8_t plane[4];
   uint8_t component[4];
};
extern const nir_tex_yuv_layout nir_tex_yuv_layouts[13];
// The layout masks of the options record, in the table's order.
uint32_t nir_tex_yuv_layout_mask(const nir_tex_lowering_options *o, unsigned layout);

nir_value *nir_tex_sample_plane(nir_build_ctx *b, nir_tex_insn *tex, unsigned plane,
                                const nir_tex_lowering_options *o, uint32_t texture_index);
void nir_tex_yuv_convert(nir_build_ctx *b, nir_tex_insn *tex, unsigned layout,
                         const nir_tex_lowering_options *o, uint32_t texture_index);
void nir_tex_yuv_to_rgb(nir_build_ctx *b, nir_tex_insn *tex, nir_value *y, nir_value *u,
                        nir_value *v, nir_value *a, const nir_tex_lowering_options *o,
                        uint32_t texture_index);
void nir_tex_yuv_zyx_convert(nir_build_ctx *b, nir_tex_insn *tex,
                             const nir_tex_lowering_options *o, uint32_t texture_index);
bool nir_tex_swizzle_result(nir_build_ctx *b, nir_tex_insn *tex, const uint8_t swizzle[4]);
void nir_tex_gather_reorder(nir_build_ctx *b, nir_tex_insn *tex);
void nir_tex_srgb_to_linear(nir_build_ctx *b, nir_tex_insn *tex);
bool nir_tex_unpack_result(nir_build_ctx *b, nir_tex_insn *tex, const nir_tex_lowering_options *o);
nir_value *nir_build_bits_to_16bit(nir_build_ctx *b, nir_value *const *values, unsigned n);
bool nir_tex_shadow_gather_half(nir_build_ctx *b, nir_tex_insn *tex);
void nir_tex_split_gather_offsets(nir_build_ctx *b, nir_tex_insn *tex);
void nir_tex_ms_fetch_via_fmask(nir_build_ctx *b, nir_tex_insn *tex);
void nir_tex_samples_identical_via_fmask(nir_build_ctx *b, nir_tex_insn *tex);
