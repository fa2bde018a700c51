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
