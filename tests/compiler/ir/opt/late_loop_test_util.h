// What the tests of the division, code-motion, if and loop passes share: random programs with
// ifs and loops run before and after a pass in the interpreter, and a fixture with a few
// helpers for the shapes those passes look at.
#pragma once

#include <functional>
#include <string>

#include "compiler/ir/opt/nir_late_loop.h"
#include "interp_test_build.h"

// Runs the pass on `programs` random programs (with loops of zero, one and many iterations)
// and compares each with its original in the interpreter. "" when every program agreed, was
// valid afterwards and the pass reported progress exactly when the printed shader changed;
// otherwise the first finding. *changed counts the programs the pass changed.
// The programs are built with the given compiler options (the defaults when none).
std::string late_loop_random_check(const std::function<bool(nir_shader_ir *)> &pass,
                                   unsigned programs, uint64_t seed, unsigned *changed,
                                   const nir_compiler_options *options = nullptr);

// The printed form of a shader.
std::string late_loop_print(nir_shader_ir *shader);

class LateLoopTest : public InterpTest {
 protected:
   nir_value *load(nir_bblock *where, uint32_t id, std::initializer_list<nir_value *> srcs,
                   unsigned components = 1, unsigned bit_size = 32)
   {
      return val(where, id, srcs, components, bit_size);
   }
   // The block an instruction's result stands in.
   static nir_bblock *block_of(nir_value *v) { return nir_value_producer(v)->block; }
   // The instructions of a block as a list of values' producer kinds and opcodes, for order
   // checks: the position of the value's instruction in its block (0 first).
   static int position(nir_value *v);
};
