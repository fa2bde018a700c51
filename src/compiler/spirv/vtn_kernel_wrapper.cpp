// The entry wrapper of an OpenCL kernel whose entry function has parameters: a new entry
// function that turns each kernel argument into a variable (at the argument's driver location)
// and calls the kernel with what it reads from them.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

nir_variable *argument_var(vtn_translator *b, uint32_t mode, const glsl_type *type, uint32_t i)
{
  nir_variable *var = nir_shader_make_variable(b->shader, mode, type, nullptr);
  vtn_fail_if(b, !var, "Out of memory");
  // The location is the index of the kernel argument, not of the flattened call parameter. A
  // struct of three scalars takes one location but three parameters.
  var->data.driver_location = i;
  return var;
}

// The deref's value in the shape of the parameter it is passed as.
nir_value *as_param(nir_deref_insn *deref, const nir_func_param *param)
{
  // The deref itself is passed, not a load from it, so its definition takes the component count
  // and bit size the callee declares for that parameter.
  deref->def.num_components = param->num_components;
  deref->def.bit_size = param->bit_size;
  return &deref->def;
}

void push_arg(vtn_translator *b, nir_call_insn *call, nir_value *value)
{
  // func_param_idx is the shared position in the call's parameters. It moves only here during
  // wrapping, so the order of pushes is the order of parameters.
  vtn_assert(b, b->func_param_idx < call->num_params);
  call->params[b->func_param_idx++].value = value;
}

// A load of every scalar or vector leaf of a by-value struct argument, depth first.
void vtn_wrapper_load_by_value_arg(vtn_translator *b, nir_call_insn *call, nir_deref_insn *deref)
{
  const glsl_type *t = deref->type;
  // The recursion ends here with one load and one parameter. For struct { float a; int b[2]; } the
  // pushes are a, b[0], b[1], an order that must match the callee's flattened parameters.
  if (glsl_type_is_vector_or_scalar(t)) {
    push_arg(b, call, nir_build_load_deref(&b->nb, deref, 0));
    return;
  }
  const bool members = glsl_type_is_struct_or_interface(t);
  vtn_assert(b, members || glsl_type_is_array(t) || glsl_type_is_matrix(t));
  for (uint32_t i = 0; i < glsl_type_length(t); i++) {
    // Struct members are reached by field index; arrays and matrices by a constant element index.
    nir_deref_insn *child = members ? nir_build_deref_struct(&b->nb, deref, i)
                                    : nir_build_deref_array_imm(&b->nb, deref, i);
    vtn_wrapper_load_by_value_arg(b, call, child);
  }
}

void wrap_argument(vtn_translator *b, nir_call_insn *call, const vtn_type *param, uint32_t i)
{
  // Taken before anything is pushed, so it describes the first parameter this argument fills.
  const nir_func_param *ir_param = &call->callee->params[b->func_param_idx];
  if (param->base_type == vtn_base_type_pointer) {
    // This just records that the kernel has such an argument; the pointer's value is still passed
    // by the default case below.
    if (param->storage_class == SpvStorageClassWorkgroup)
      b->shader->info.kernel_workgroup_pointer_args = 1;
    // A pointer to Function storage stands for an argument passed by value. The callee expects
    // memory of its own that it may write, so the uniform is copied into a local variable and that
    // variable's deref is passed.
    if (param->storage_class == SpvStorageClassFunction && param->pointed) {
      const glsl_type *type = param->pointed->type;
      nir_variable *in = argument_var(b, nir_var_uniform, type, i);
      nir_variable *copy = nir_impl_make_local_var(b->nb.impl, type, "copy_in");
      vtn_fail_if(b, !copy, "Out of memory");
      nir_build_copy_deref(&b->nb, nir_build_deref_var(&b->nb, copy),
                           nir_build_deref_var(&b->nb, in), 0, 0);
      push_arg(b, call, as_param(nir_build_deref_var(&b->nb, copy), ir_param));
      return;
    }
  }
  // Pointers of other storage classes also come here and take the default case, which loads the
  // pointer value like a scalar or vector.
  switch (param->base_type) {
  case vtn_base_type_image: {
    nir_variable *var = argument_var(b, nir_var_image, param->glsl_image, i);
    switch (param->access_qualifier) {
    case SpvAccessQualifierReadOnly: var->data.access = ACCESS_NON_WRITEABLE; break;
    case SpvAccessQualifierWriteOnly: var->data.access = ACCESS_NON_WRITEABLE_ONLY; break;
    case SpvAccessQualifierReadWrite: break;
    default: vtn_fail(b, "Invalid image access qualifier");
    }
    // Images, like samplers below, are passed as a deref of the variable; no load is emitted for
    // them.
    push_arg(b, call, as_param(nir_build_deref_var(&b->nb, var), ir_param));
    return;
  }
  case vtn_base_type_sampler: {
    nir_variable *var = argument_var(b, nir_var_uniform, glsl_plain_sampler_type(), i);
    push_arg(b, call, as_param(nir_build_deref_var(&b->nb, var), ir_param));
    return;
  }
  case vtn_base_type_struct: {
    nir_variable *var = argument_var(b, nir_var_uniform, param->type, i);
    vtn_wrapper_load_by_value_arg(b, call, nir_build_deref_var(&b->nb, var));
    return;
  }
  default: {
    nir_variable *var = argument_var(b, nir_var_uniform, param->type, i);
    vtn_wrapper_load_by_value_arg(b, call, nir_build_deref_var(&b->nb, var));
    return;
  }
  }
}

} // namespace

// Builds the wrapper's body in the translator's own builder, which is left pointing at the wrapper
// on return.
nir_func_record *vtn_emit_kernel_entry_wrapper(vtn_translator *b, nir_func_record *entry)
{
  vtn_value *ep = b->entry_point;
  vtn_assert(b, ep->value_type == vtn_value_type_function && ep->func->nir_func == entry);
  vtn_fail_if(b, !entry->name, "entry points are required to have a name");
  // Allocated on the shader, so the name lives as long as the shader does. An entry named foo
  // gives __wrapped_foo.
  char *name = memctx_asprintf(b->shader, "__wrapped_%s", entry->name);
  vtn_fail_if(b, !name, "Out of memory");
  nir_func_record *wrapper = nir_shader_add_function(b->shader, name);
  vtn_fail_if(b, !wrapper, "Out of memory");
  nir_func_body *impl = nir_function_make_impl(wrapper);
  vtn_fail_if(b, !impl, "Out of memory");
  b->nb.impl = impl;
  nir_builder_set_cursor(&b->nb, nir_insert_after_block, nir_impl_entry_block(impl));
  // The index is shared translator state, so it must restart at zero before the first argument is
  // pushed.
  b->func_param_idx = 0;
  // The call is created early so that its parameters can be filled, but inserted only after the
  // loop, behind the loads and copies that produce them.
  nir_call_insn *call = vtn_make_call(b, entry);

  const vtn_type *fn_type = ep->func->fn_type;
  for (uint32_t i = 0; i < fn_type->length; i++)
    wrap_argument(b, call, fn_type->params[i], i);
  // Catches a mismatch between the flattening done here and the callee's signature, which would
  // leave parameters without a value.
  vtn_assert(b, b->func_param_idx == call->num_params);
  nir_builder_emit_instr(&b->nb, &call->insn);
  return wrapper;
}
