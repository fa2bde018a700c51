// Helpers of the IO and memory pass tests: layout callbacks and small type builders.
#pragma once

#include <initializer_list>

#include "compiler/ir/lower/nir_io_memory.h"
#include "var_pass_test_util.h"

// std430: scalars and two-component vectors align to their size, wider vectors to four
// components.
void io_test_std430_size_align(const glsl_type *type, uint32_t *size, uint32_t *alignment);
// Scalar layout: everything aligns to its component size.
void io_test_scalar_size_align(const glsl_type *type, uint32_t *size, uint32_t *alignment);
// A struct of the member types, without explicit offsets.
const glsl_type *io_test_struct(std::initializer_list<const glsl_type *> members,
                                const char *name = "S");
