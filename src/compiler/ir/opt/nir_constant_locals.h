// Constant local arrays to constant data or arithmetic: function-local variables of the entry
// point that are filled with constants in one block and only read after that either become a
// byte range of the shader's constant data (read with load_constant) or, for arrays of 4 to 64
// elements whose values fit a 64-bit table per component, arithmetic on the element index.
#pragma once

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir.h"

// How one component of the array's elements is computed from the element index.
struct nir_const_table_desc {
   // Kinds 0 and 1: entry i at bit i x entry_bits; kind 2: bit i set for the elements worth base.
   uint64_t table;
   uint32_t entry_bits;
   uint32_t table_bits; // 32 or 64: the bit size of the constant that holds the table
   uint32_t kind;       // nir_const_table_*
   // Kinds 0 and 1: added back to every entry; kind 2: the value where the mask bit is set.
   int64_t base;
   // Kind 1: the divisor (1, 2, 4, 8 or 16) in the low 32 bits; kind 2: the value where the mask
   // bit is clear.
   uint64_t other;
};

inline constexpr uint32_t nir_const_table_packed_int = 0;
inline constexpr uint32_t nir_const_table_scaled_float = 1;
inline constexpr uint32_t nir_const_table_two_values = 2;

struct nir_const_var_info {
   nir_variable *var;
   uint8_t is_candidate;
   uint8_t is_compressible;
   uint8_t is_read;
   uint8_t shares_previous;
   nir_bblock *store_block;
   uint32_t size;
   uint8_t *data;
   uint32_t component_count;
   nir_const_table_desc components[16];
   // Not in the record's published order: every load reads a whole element of the array, which
   // the arithmetic form needs; and the variable holds bytes of the constant data.
   uint8_t loads_whole_elements;
   uint8_t has_storage;
};

// Replaces the constant local arrays of the entry point; layout null takes the natural layout.
bool nir_pass_constant_locals_to_data(nir_shader_ir *shader, glsl_size_align_cb layout,
                                      uint32_t threshold);
// Fills the component tables of a record from its data image and sets is_compressible when
// every component got one.
void nir_const_array_compress(const nir_compiler_options *options, nir_const_var_info *info,
                              glsl_size_align_cb layout);
// Sort order of the records: candidates last, then by size, then by data bytes.
int nir_const_var_info_compare(const nir_const_var_info *a, const nir_const_var_info *b);
