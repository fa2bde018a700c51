// The fixture of the variable and function pass tests: a builder on the test shader's body,
// unit-test inputs and outputs, and the differential check that runs the shader before and
// after a pass on the same random inputs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "compiler/ir/vars/nir_var_passes.h"
#include "interp.h"
#include "nir_test_util.h"

class VarPassTest : public NirTest {
 protected:
   void SetUp() override;
   void TearDown() override;

   // A divergent unit-test input of the base (one random value per lane in the check).
   nir_value *input(uint32_t base, unsigned components = 1, unsigned bit_size = 32);
   void output(uint32_t base, nir_value *v);
   nir_value *imm(uint64_t v, unsigned bit_size = 32) { return nir_builder_imm_int(&b, v, bit_size); }
   nir_value *alu2(uint32_t op, nir_value *a, nir_value *c) { return nir_builder_alu_2src(&b, op, a, c); }
   nir_variable *local(const glsl_type *type, const char *name = "v")
   {
      return nir_impl_make_local_var(impl, type, name);
   }
   nir_deref_insn *var(nir_variable *v) { return nir_build_deref_var(&b, v); }
   nir_deref_insn *elem(nir_deref_insn *d, nir_value *i) { return nir_build_deref_array(&b, d, i); }
   nir_deref_insn *elem(nir_deref_insn *d, int i) { return nir_build_deref_array_imm(&b, d, (uint64_t)i); }
   nir_deref_insn *member(nir_deref_insn *d, uint32_t m) { return nir_build_deref_struct(&b, d, m); }
   nir_value *load(nir_deref_insn *d) { return nir_build_load_deref(&b, d, 0); }
   void store(nir_deref_insn *d, nir_value *v, uint32_t mask = 0)
   {
      nir_build_store_deref(&b, d, v, mask ? mask : nir_full_write_mask(v->num_components), 0);
   }

   // Runs the shader before and after the transformation on random inputs of the bases used
   // (over `lanes` lanes); expects agreement, a valid result and some compared runs.
   void expect_same_results(const std::function<void(nir_shader_ir *)> &transform,
                            unsigned lanes = 4, unsigned runs = 24);

   // The number of instructions of a kind (and intrinsic id or ALU opcode, when given) in every
   // body of a shader.
   static unsigned count(nir_shader_ir *s, unsigned kind, int what = -1);
   unsigned count(unsigned kind, int what = -1) { return count(shader, kind, what); }
   // The intrinsics of an id in the body, in order.
   std::vector<nir_intrinsic_insn *> intrinsics(uint32_t id);
   // The first instruction of a kind and id in the body, or none.
   nir_insn *find(unsigned kind, int what = -1);

   nir_build_ctx b;
   std::vector<std::pair<uint32_t, unsigned>> inputs; // base, components
   // What every run binds besides the inputs (buffers, shared memory...).
   interp_config config_template;
};

nir_func_body *first_impl(nir_shader_ir *s);
