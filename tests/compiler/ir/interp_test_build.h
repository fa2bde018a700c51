// Small helpers that build the instructions the interpreter's tests need, on the IR tests'
// fixture (until the IR builder exists).
#pragma once

#include <initializer_list>
#include <functional>
#include <string>
#include <utility>

#include "interp.h"
#include "nir_test_util.h"

class InterpTest : public NirTest {
 protected:
   // An intrinsic placed at the end of a block; the result (when the row has one) takes the
   // given shape.
   nir_intrinsic_insn *intr(nir_bblock *where, uint32_t id, std::initializer_list<nir_value *> srcs,
                            unsigned components = 1, unsigned bit_size = 32);
   nir_value *val(nir_bblock *where, uint32_t id, std::initializer_list<nir_value *> srcs,
                  unsigned components = 1, unsigned bit_size = 32)
   {
      return &intr(where, id, srcs, components, bit_size)->def;
   }
   // A system value of the row's component count (or 1) and 32 bits.
   nir_value *sysval(nir_bblock *where, uint32_t id, unsigned components = 0);
   // Component c of a value.
   nir_value *comp(nir_bblock *where, nir_value *v, unsigned c);
   nir_value *lane_index(nir_bblock *where)
   {
      return sysval(where, nir_intrinsic_load_local_invocation_index);
   }
   nir_value *divergent_input(nir_bblock *where, uint32_t base, unsigned components = 1,
                              unsigned bit_size = 32);
   nir_value *uniform_input(nir_bblock *where, uint32_t base, unsigned components = 1,
                            unsigned bit_size = 32);
   void output(nir_bblock *where, uint32_t base, nir_value *v);
   nir_value *op(nir_bblock *where, uint32_t opcode, std::initializer_list<nir_value *> srcs)
   {
      return &alu(where, opcode, srcs)->def;
   }
   // A phi not yet placed (its sources are added before place_phi puts it at the top of a
   // block).
   nir_phi_insn *phi(unsigned components = 1, unsigned bit_size = 32);
   void phi_src(nir_phi_insn *phi, nir_bblock *pred, nir_value *v)
   {
      nir_phi_push_src(phi, pred, v);
   }
   void place_phi(nir_bblock *where, nir_phi_insn *phi)
   {
      nir_instr_place_at_cursor(nir_insert_before_block, where, &phi->insn);
   }
   // Builds a second shader with the same builder (a stand-in for cloning): the builder runs
   // with the fixture's shader, function and body swapped for new ones.
   nir_shader_ir *rebuild(const std::function<void()> &build);
   // Derefs.
   nir_value *deref_var(nir_bblock *where, nir_variable *var);
   nir_value *deref_array(nir_bblock *where, nir_value *parent, nir_value *index);
   nir_value *deref_struct(nir_bblock *where, nir_value *parent, uint32_t member);
   nir_value *load_deref(nir_bblock *where, nir_value *deref);
   void store_deref(nir_bblock *where, nir_value *deref, nir_value *v, uint32_t write_mask = 0xf);
   // A break placed at the end of a block.
   void brk(nir_bblock *where) { jump(where, nir_jump_break); }
   // The ALU opcodes of a shader that have no constant evaluator yet, by name ("" when none):
   // tests that need them skip until the evaluators exist.
   static std::string missing_evaluators(nir_shader_ir *s);
   // The lanes' unit-test output of a base as one value per lane (component 0 of each write).
   static std::vector<uint64_t> first_outputs(const interp_result &r, uint32_t base);

   nir_bblock *block_after(nir_cf_item *node) { return nir_block_after_node(node); }
   nir_bblock *then_block(nir_if_node *nif) { return nir_first_block_of(&nif->then_list); }
   nir_bblock *else_block(nir_if_node *nif) { return nir_first_block_of(&nif->else_list); }
   nir_bblock *body_block(nir_loop_node *loop) { return nir_first_block_of(&loop->body); }
};
