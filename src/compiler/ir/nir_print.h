// The IR printer: a whole shader to a stream or into a string, or one instruction to a stream.
// The text is for developers and tools that compare dumps line by line.
#pragma once

#include <cstdio>

#include "compiler/ir/nir.h"

// Renumbers the values of every body, prints the shader and flushes the stream.
void nir_shader_print_to_file(nir_shader_ir *shader, FILE *stream);
// The shader's text (without renumbering) in a string under the memory context.
char *nir_shader_print_to_string(nir_shader_ir *shader, void *mem_ctx);
// One instruction, preceded by its debug line when it has one, without a final newline.
void nir_print_one_instr(nir_insn *insn, FILE *stream);
void nir_print_shader_to_stream(nir_shader_ir *shader, FILE *stream);
// The name of a variable mode word; local (shader and function temporary) modes give an empty
// name unless asked for.
const char *nir_var_mode_name(uint32_t mode, bool local_names);

// Sets, for every value of the body, bit [value index] in float_bits when an operation uses or
// makes it as a floating-point value and in int_bits when as an integer. Both sets are zeroed by
// the caller and have a bit per value index.
void nir_impl_gather_value_types(nir_func_body *impl, uint32_t *float_bits, uint32_t *int_bits);
// Marks one value in the set its type code names; sets *changed when a bit was new.
void nir_type_mark_value(uint32_t index, nir_alu_type_code type, uint32_t *float_bits,
                         uint32_t *int_bits, bool *changed);
// Moves a mark of one set between a result and one of its operands.
void nir_type_flow_pair(uint32_t src_index, uint32_t def_index, bool src_is_const_or_undef,
                        uint32_t *bits, bool *changed);
