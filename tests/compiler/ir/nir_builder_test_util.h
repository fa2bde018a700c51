// Helpers of the builder, deref and clone tests: names of the instructions of a block, a
// structural dump of a body that compares two shaders without the printer, and a small
// evaluator of the move, vector and bit-packing opcodes over constants.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/ir/nir.h"

// "fadd", "@load_frag_coord", "const", "undef", "phi", "tex", "deref_var", "jump" ... in order.
std::vector<std::string> nir_test_insn_names(nir_bblock *block);
// Every instruction of every block of the body, in order.
std::vector<std::string> nir_test_body_names(nir_func_body *impl);
// A structural description of a whole shader: variables, functions, control flow and every
// instruction with its operands by value index and its phi predecessors by block index.
// Renumbers values and blocks of every body first.
std::string nir_test_structure(nir_shader_ir *shader);
// The components of a value computed from constants through mov, vecN, the pack and unpack
// opcodes, ushr, ishl, ior and u2uN; each component as the low bits of a u64.
std::vector<uint64_t> nir_test_eval_bits(nir_value *value);
