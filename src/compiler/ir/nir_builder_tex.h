// Builders of one texture instruction from an option record, and of the fragment coordinate.
#pragma once

#include "compiler/ir/nir_builder.h"

// What a texture instruction is built from; values may be none.
struct nir_tex_build_record {
   uint32_t op;
   nir_value *coord;
   nir_value *ms_index;
   nir_value *lod;
   nir_value *bias;
   nir_value *comparator;
   nir_value *backend1;
   nir_value *backend2;
   uint32_t texture_index;
   uint32_t sampler_index;
   nir_value *texture_offset;
   nir_value *sampler_offset;
   nir_value *texture_heap_offset;
   nir_value *sampler_heap_offset;
   nir_value *texture_handle;
   nir_value *sampler_handle;
   nir_deref_insn *texture_deref;
   nir_deref_insn *sampler_deref;
   uint32_t dim;
   nir_alu_type_code dest_type;
   uint8_t is_array;
   uint8_t is_sparse;
   uint8_t speculation_safe;
   uint32_t backend_flags;
};

// Builds the texture instruction; returns its result.
nir_value *nir_builder_tex_from_record(nir_build_ctx *b, nir_tex_build_record rec);
// The fragment coordinate's first n components (1 to 4), 32-bit float, loaded as the shader's
// compiler options say.
nir_value *nir_builder_load_frag_coord(nir_build_ctx *b, unsigned n);
