// Memory access splitting: loads and stores whose shape or alignment the back end cannot
// execute become sequences of accesses it can, chosen through the back end's size query; and
// the builder helpers that move bit ranges between values of different component sizes.
#pragma once

#include "compiler/ir/nir_builder.h"

// ---- Bit-range builder helpers -------------------------------------------------------------

// One vector of the one-component values (the value itself for one).
nir_value *nir_builder_vec_of_scalars(nir_build_ctx *b, nir_value *const *comps, unsigned n);
// The scalar as a vector of element_bits-bit elements, lowest bits first.
nir_value *nir_builder_scalar_split_bits(nir_build_ctx *b, nir_value *scalar, unsigned element_bits);
// One scalar of target_bits holding the vector's components, component 0 lowest.
nir_value *nir_builder_vector_join_bits(nir_build_ctx *b, nir_value *vector, unsigned target_bits);
// Eight 8-bit components as one 64-bit scalar.
nir_value *nir_builder_pack_8x8_to_64(nir_build_ctx *b, nir_value *bytes);
// x × 8 in x's bit size (a shift, or a multiplication when the options prefer it).
nir_value *nir_builder_bytes_to_bits(nir_build_ctx *b, nir_value *x);
// count components of bit_size bits taken from the concatenated sources from first_bit on. The
// common piece size is the smallest of bit_size, the sources' bit sizes (the first source's
// only with first_source_only) and the lowest set bit of first_bit.
nir_value *nir_builder_bit_range_extract(nir_build_ctx *b, nir_value *const *sources,
                                         unsigned num_sources, unsigned first_bit, unsigned count,
                                         unsigned bit_size, bool first_source_only = false);

// The same as count separate scalars (any count; bit_size / common size at most 16).
void nir_builder_bit_range_scalars(nir_build_ctx *b, nir_value *const *sources, unsigned num_sources,
                                   unsigned first_bit, unsigned count, unsigned bit_size, bool first_source_only,
                                   nir_value **out);

// ---- Memory access splitting ---------------------------------------------------------------

enum nir_mem_shift_kind : uint32_t {
   nir_mem_shift_plain = 0,
   nir_mem_shift_pair64 = 1,
   nir_mem_shift_alignbyte = 2,
};

// The shape the back end wants an access (or a piece of one) emitted in.
struct nir_mem_access_shape {
   uint8_t num_components;
   uint8_t bit_size;
   uint16_t align;
   uint32_t shift_kind; // nir_mem_shift_kind
};

// The back end's size query: intrinsic, bytes to cover, component bit size, align_mul, the
// piece's alignment offset, whether the offset is a constant, the access index, the data.
typedef nir_mem_access_shape (*nir_mem_access_query_fn)(uint32_t intrinsic, uint8_t bytes,
                                                        uint8_t bit_size, uint32_t align_mul,
                                                        uint32_t align_offset, bool offset_is_const,
                                                        uint32_t access, void *data);

struct nir_mem_access_split_options {
   nir_mem_access_query_fn query;
   uint32_t modes; // nir_var_mode_bits: the memory kinds whose accesses are handled
   uint8_t caller_flag;
   void *query_data;
};

// A copy of a memory intrinsic at a new offset with a new shape, emitted at the builder.
nir_intrinsic_insn *nir_mem_access_clone(nir_build_ctx *b, nir_intrinsic_insn *access,
                                         nir_value *offset, uint32_t offset_shift,
                                         uint32_t align_mul, uint32_t align_offset,
                                         unsigned num_components, unsigned bit_size);
// The load split into pieces of the shapes the query answers; true when it was rewritten.
bool nir_mem_load_split(nir_build_ctx *b, nir_intrinsic_insn *load, nir_mem_access_query_fn query,
                        void *data);
// The store split into stores of the shapes the query answers, and single-word writes (atomic
// AND/OR pairs, or a read-modify-write of scratch) where a piece cannot be stored whole; true
// when it was replaced.
bool nir_mem_store_split(nir_build_ctx *b, nir_intrinsic_insn *store, nir_mem_access_query_fn query,
                         void *data);
// Accesses of the enabled memory kinds whose shape or alignment the query refuses are split.
// Accesses flagged atomic are never torn, and a store to the task payload that would need a
// single-word write stays as it is.
bool nir_pass_mem_access_split(nir_shader_ir *shader, const nir_mem_access_split_options *options);
