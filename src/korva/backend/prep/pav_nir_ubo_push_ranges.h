// The uniform-buffer ranges a stage can push instead of loading: chosen from the shader's
// load_ubo instructions whose block and offset are both known.
#pragma once

#include "compiler/ir/nir.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/pav_program_info.h"

// Fills the four uniform-buffer ranges {block, start, length} (in 32-byte chunks; the driver
// passes its program data's ubo_ranges). Every load_ubo with a constant offset below 2048 bytes
// and a constant block (or a resource marked pushable) marks the chunks it reads and counts one
// use for its first chunk. Each maximal run of marked chunks of a block is a candidate scored
// 2 x uses - length; the best ones fill the ranges, as many as the push slots left over by the
// regular uniforms (always used by compute shaders and by image accesses, whose parameters are
// pushed) and by the slot the compiler may reserve. Unused ranges are all zero.
void pav_nir_collect_ubo_push_ranges(const pav_compiler *compiler, nir_shader_ir *shader,
                                     pav_ubo_range ranges[4]);

// A candidate run of one block's chunks.
struct pav_ubo_range_candidate {
   uint16_t block;
   uint8_t start;
   uint8_t length;
   uint32_t benefit; // the loads counted for the run's chunks
};

// The qsort order of candidates: higher score first, then higher block, then lower start.
int pav_ubo_range_compare(const void *a, const void *b);
