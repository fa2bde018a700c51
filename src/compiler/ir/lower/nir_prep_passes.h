// Preparation passes of the back end: vector constants split into scalars, and the geometry
// shader's explicit vertex and primitive counters.
#pragma once

#include "compiler/ir/nir_builder.h"

// Every constant of several components becomes one-component constants and a vec of them.
bool nir_pass_split_vector_constants(nir_shader_ir *shader);

// ---- Geometry-shader counters -----------------------------------------------------------------

// Bits of nir_gs_counter_options.
inline constexpr uint32_t nir_gs_per_stream = 0x1;
inline constexpr uint32_t nir_gs_count_primitives = 0x2;
inline constexpr uint32_t nir_gs_count_vertices_per_primitive = 0x4;
inline constexpr uint32_t nir_gs_overwrite_incomplete = 0x8;

struct nir_variable;

// The counters of one run of the pass.
struct nir_gs_counter_state {
   nir_build_ctx b;
   nir_variable *vertex_count[4];
   nir_variable *vertices_per_primitive[4];
   nir_variable *primitive_count[4];
   bool per_stream, count_primitives, count_vertices_per_primitive, overwrite_incomplete, points;
};

// Counts the entry body's vertices and primitives in variables: emit_vertex and end_primitive
// become their counter forms (vertices past vertices_out are dropped) and every exit reports
// the counts. False when every exit reports them already.
bool nir_pass_gs_emit_counters(nir_shader_ir *shader, uint32_t options);
// Takes an unfinished primitive's vertices (and the primitive) back out of the stream's counts.
void nir_gs_discard_incomplete_primitive(nir_gs_counter_state *st, unsigned stream);

// ---- Image operations -------------------------------------------------------------------------

struct nir_image_ops_lower_options {
   // Size queries of cube images are answered as 2D arrays (the layer count divided by 6).
   uint8_t cube_size_as_2d_array;
   // Loads and samples-identical queries of multisample images go through the fragment mask.
   uint8_t use_fragment_mask;
   // Every sample-count query returns 1.
   uint8_t samples_as_one;
};

// The access bit of a multisample load that already reads through the fragment mask.
inline constexpr uint32_t NIR_ACCESS_FMASK_LOWERED = 0x800;

// Rewrites image size, sample-count, samples-identical and multisample load intrinsics as the
// options say, in each of the four ways of naming the image; true when anything changed.
bool nir_pass_image_ops_lower(nir_shader_ir *shader, const nir_image_ops_lower_options *options);
// Replaces one size query of a cube image by a 2D-array query with its layers divided by 6.
void nir_image_cube_size_lower(nir_build_ctx *b, nir_intrinsic_insn *size);
