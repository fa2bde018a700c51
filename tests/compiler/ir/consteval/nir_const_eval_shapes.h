// What the opcode table says about calling an evaluator: the bit sizes an opcode's unsized types
// allow, its result width and count, its operand sizes, and whether it may report undefined
// components. Shared by the constant evaluation tests and the fuzz entry point.
#pragma once

#include <cstdint>
#include <vector>

namespace ce_shapes {

// The bit sizes the opcode may be evaluated at (just 32 when all its types are sized).
std::vector<unsigned> allowed_bit_sizes(uint32_t op);
unsigned result_width(uint32_t op, unsigned bit_size);
unsigned result_count(uint32_t op, unsigned num_components);
// Components of input j: its fixed size, or num_components.
unsigned input_count(uint32_t op, unsigned j, unsigned num_components);
// Whether the opcode is one of those that report undefined components.
bool reports_undef(uint32_t op);
// Whether the opcode reads or produces floats (and so could depend on the mode word).
bool uses_floats(uint32_t op);

} // namespace ce_shapes
