#include "late_opt_test_util.h"

void LateOptTest::SetUp()
{
   VarPassTest::SetUp();
   // A test that starts over (TearDown, SetUp) gets buffer variables of the new shader.
   for (nir_variable *&v : buffers)
      v = nullptr;
   for (uint32_t k = 0; k < 8; k++) {
      interp_buffer buffer;
      buffer.binding = k;
      buffer.bytes.assign(4, 0);
      config_template.ssbos.push_back(buffer);
   }
}

nir_variable *LateOptTest::buffer(int k)
{
   if (!buffers[k]) {
      buffers[k] = variable(nir_var_mem_ssbo, glsl_uint_type(), "buf");
      buffers[k]->data.descriptor_set = 0;
      buffers[k]->data.binding = (uint32_t)k;
   }
   return buffers[k];
}

nir_variable *LateOptTest::variable(uint32_t mode, const glsl_type *type, const char *name)
{
   if (mode == nir_var_function_temp)
      return local(type, name);
   return nir_shader_make_variable(shader, mode, type, name);
}

nir_value *LateOptTest::atomic_add(nir_deref_insn *d, nir_value *v)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_deref_atomic);
   in->num_components = 1;
   in->src[0].value = &d->def;
   in->src[1].value = v;
   nir_intrinsic_set_atomic_op(in, 0); // iadd
   nir_value_setup(&in->insn, &in->def, 1, 32);
   nir_builder_emit_instr(&b, &in->insn);
   return &in->def;
}

void LateOptTest::barrier(uint32_t semantics, uint32_t modes, uint32_t mem_scope,
                          uint32_t exec_scope)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, nir_intrinsic_barrier);
   nir_intrinsic_set_memory_semantics(in, semantics);
   nir_intrinsic_set_memory_modes(in, modes);
   nir_intrinsic_set_memory_scope(in, mem_scope);
   nir_intrinsic_set_execution_scope(in, exec_scope);
   nir_builder_emit_instr(&b, &in->insn);
}

void LateOptTest::intrinsic0(uint32_t id)
{
   nir_builder_emit_instr(&b, &nir_intrinsic_alloc(shader, id)->insn);
}

void LateOptTest::intrinsic1(uint32_t id, nir_value *src)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(shader, id);
   in->src[0].value = src;
   nir_builder_emit_instr(&b, &in->insn);
}

void LateOptTest::copy(nir_deref_insn *dst, nir_deref_insn *src)
{
   nir_build_copy_deref(&b, dst, src, 0, 0);
}

nir_intrinsic_insn *LateOptTest::last_intrinsic()
{
   nir_insn *found = nullptr;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_intrinsic)
         found = i;
   });
   return found ? nir_insn_as_intrinsic(found) : nullptr;
}
