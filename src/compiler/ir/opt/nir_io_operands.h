// Operand roles of memory and IO intrinsics: which operand holds the offset or address, which
// the written value, which the per-vertex or per-primitive index, and which intrinsics load
// shader inputs. Also moves an access by a constant number of bytes while keeping its
// offset_shift exact.
#pragma once

#include "compiler/ir/nir_builder.h"

int nir_io_offset_operand_index(const nir_intrinsic_insn *in);
nir_operand *nir_mem_offset_operand(nir_intrinsic_insn *in);
int nir_mem_write_data_operand_index(const nir_intrinsic_insn *in);
nir_operand *nir_mem_write_data_operand(nir_intrinsic_insn *in);
nir_operand *nir_io_arrayed_index_operand(nir_intrinsic_insn *in);
bool nir_intrinsic_is_input_load(const nir_intrinsic_insn *in);

// An address or offset value for an access and the shift its value is pre-divided by: with a
// shift k other than 0 the value counts units of 2^k bytes (the intrinsic's offset_shift).
struct nir_access_address_result {
   nir_value *value;
   uint32_t shift;
};

// The intrinsic must have an offset operand.
void nir_mem_set_offset(nir_intrinsic_insn *in, nir_value *offset, uint32_t shift);
nir_access_address_result nir_mem_offset_plus_const(nir_build_ctx *b, nir_intrinsic_insn *in,
                                                    int64_t bytes);
void nir_mem_add_const_offset(nir_build_ctx *b, nir_intrinsic_insn *in, int64_t bytes);
