// A shader with one function body for the IR tests, helpers that build instructions, and the
// dominance information the phi assembler needs (computed here from the predecessors).
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "compiler/ir/nir.h"

class NirTest : public ::testing::Test {
 protected:
   void SetUp() override;
   // Every test ends with the IR valid and frees the whole shader.
   void TearDown() override;

   // The validator's findings for the whole shader ("" when valid).
   std::string validate();

   nir_bblock *entry() { return nir_impl_entry_block(impl); }

   // A 32-bit (or given width) constant placed at the end of a block.
   nir_value *imm(nir_bblock *where, uint64_t value, unsigned bit_size = 32,
                  unsigned components = 1);
   // A per-component ALU instruction of the operands' width placed at the end of a block.
   nir_alu_insn *alu(nir_bblock *where, uint32_t op, std::initializer_list<nir_value *> srcs);
   // The same, not placed.
   nir_alu_insn *alu_detached(uint32_t op, std::initializer_list<nir_value *> srcs);
   nir_jump_insn *jump(nir_bblock *where, uint32_t type);
   // An if with the given condition placed after a block; returns it.
   nir_if_node *add_if(nir_bblock *after, nir_value *condition);
   nir_loop_node *add_loop(nir_bblock *after);

   void *mem_ctx = nullptr;
   nir_shader_ir *shader = nullptr;
   nir_func_record *func = nullptr;
   nir_func_body *impl = nullptr;
   nir_compiler_options options = {};
};

// The validator's findings for a shader ("" when valid).
std::string nir_test_validate(nir_shader_ir *shader);

nir_bblock *nir_first_block_of(nir_seq_list *list);
nir_bblock *nir_last_block_of(nir_seq_list *list);
nir_bblock *nir_block_after_node(nir_cf_item *node);

// Block indices, immediate dominators and dominance frontiers of the body, with their
// metadata bits set.
void nir_test_compute_dominance(nir_func_body *impl);

// An intrinsic with the operands in order and, when its row has a result, a result of the
// given shape; not yet placed.
nir_intrinsic_insn *nir_test_intrinsic(nir_shader_ir *shader, uint32_t id,
                                       std::initializer_list<nir_value *> srcs,
                                       unsigned components = 1, unsigned bit_size = 32);
