// The steps of the driver's preparation of a stage's IR that need neither the device nor the
// pipeline: what follows the front end, and the memory and built-ins of compute shaders after the
// buffers are laid out. Pipeline creation runs them (ozk_pipeline_ir.cpp), and the back end's
// corpus tests call the same functions, so that the back end is tested on what the driver hands
// it.
#pragma once

#include <cstdint>

#include "compiler/spirv/nir_spirv.h"

struct glsl_type;
struct nir_shader_ir;
struct pav_compiler;

// The address formats of a stage's uniform and storage buffers (nir_addr_format): 64-bit
// addresses, bounded when the stage is robust for the kind, on devices with 64-bit buffer
// access; binding-table index and offset otherwise.
struct ozk_stage_buffer_formats {
   uint32_t ubo;
   uint32_t ssbo;
};
ozk_stage_buffer_formats ozk_stage_buffer_formats_with(bool has_64bit_buffer_access, uint32_t robust);
// The front end's options for a stage with those buffer formats: 64-bit physical storage
// buffers, logical push constants, 32-bit offsets in shared memory and the blocks' alignments.
spirv_to_nir_options ozk_stage_spirv_options_with(const ozk_stage_buffer_formats &formats);

// What every stage gets after the front end: outputs written through temporaries, point
// coordinates (and in fragment shaders primitive ids) read as inputs, access qualifiers
// inferred, the separate-shader flag set and the back end's early lowering.
void ozk_stage_ir_after_front_end(const pav_compiler *compiler, nir_shader_ir *ir);

// A compute shader's shared memory with explicit types and offsets (zero-filled first when the
// shader asks), then the compute built-ins as the back end reads them. Other stages are left
// alone.
void ozk_stage_ir_lower_compute_memory(nir_shader_ir *ir);

// Sizes and alignments of shared-memory variables: components of 1, 2, 4 or 8 bytes, vectors
// aligned to their size, three-component vectors as four.
void ozk_shared_type_size_align(const glsl_type *type, uint32_t *size, uint32_t *align);
