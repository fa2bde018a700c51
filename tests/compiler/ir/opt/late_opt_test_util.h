// The fixture of the late clean-up pass tests: the variable-pass fixture with storage buffers
// (bound in every run) whose final contents the differential check compares, and helpers for the intrinsics these passes look at.
#pragma once

#include "compiler/ir/opt/nir_late_opt.h"
#include "var_pass_test_util.h"

class LateOptTest : public VarPassTest {
 protected:
   void SetUp() override;

   // Storage buffer k (0 to 7): a block variable holding one uint, bound at set 0, binding k.
   // Different buffers may alias; one buffer's derefs are the same location.
   nir_deref_insn *buf(int k) { return var(buffer(k)); }
   nir_variable *buffer(int k);
   // A variable of the mode (shared, function_temp...) and type.
   nir_variable *variable(uint32_t mode, const glsl_type *type, const char *name = "v");

   nir_value *atomic_add(nir_deref_insn *d, nir_value *v);
   void barrier(uint32_t semantics, uint32_t modes, uint32_t mem_scope = 2,
                uint32_t exec_scope = 2);
   void intrinsic0(uint32_t id);
   void intrinsic1(uint32_t id, nir_value *src);
   void copy(nir_deref_insn *dst, nir_deref_insn *src);
   nir_intrinsic_insn *last_intrinsic();

   nir_variable *buffers[8] = {};
};
