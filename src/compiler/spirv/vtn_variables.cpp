// Pointers as derefs, function-local variables, and the loads, stores and copies that go
// through them: what function bodies need of variables (phi and return temporaries, by-value
// parameters, OpVariable in the Function and Private storage classes, access chains into them).
#include "compiler/ir/nir_deref_build.h"
#include "compiler/spirv/vtn_private.h"

namespace {

const glsl_type *pointee_ir_type(vtn_translator *b, const vtn_type *ptr_type)
{
  vtn_fail_if(b, ptr_type->base_type != vtn_base_type_pointer || !ptr_type->pointed,
              "Expected a typed pointer type");
  return ptr_type->pointed->type;
}

uint32_t pointer_mode(vtn_translator *b, const vtn_type *ptr_type, uint32_t *nir_mode)
{
  return vtn_storage_class_mode(b, ptr_type->storage_class, ptr_type->pointed, nir_mode);
}

// Only the variable modes whose storage lives in the shader or the function are translated
// here; the others need their interfaces (blocks, bindings, built-ins).
bool is_local_mode(uint32_t mode)
{
  return mode == vtn_variable_mode_function || mode == vtn_variable_mode_private;
}

vtn_pointer *pointer_of(vtn_translator *b, uint32_t id)
{
  return vtn_value_of_kind(b, id, vtn_value_type_pointer)->pointer;
}

void handle_variable(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_type *ptr_type = vtn_get_type(b, w[1]);
  const uint32_t storage_class = w[3];
  vtn_fail_if(b, ptr_type->base_type != vtn_base_type_pointer ||
                   ptr_type->storage_class != storage_class,
              "The storage class of an OpVariable must match its result type");
  uint32_t nir_mode = 0;
  const uint32_t mode = pointer_mode(b, ptr_type, &nir_mode);
  vtn_fail_if(b, !is_local_mode(mode), "Variables of storage class %s are not translated yet",
              spirv_storage_class_name(storage_class));
  const glsl_type *type = vtn_variable_ir_type(b, ptr_type->pointed, mode);
  vtn_value *val = vtn_value_at(b, w[2]);
  nir_variable *var = mode == vtn_variable_mode_function
                        ? nir_impl_make_local_var(b->nb.impl, type, val->name)
                        : nir_shader_make_variable(b->shader, nir_mode, type, val->name);
  vtn_fail_if(b, !var, "Out of memory");
  nir_deref_insn *deref = nir_build_deref_var(&b->nb, var);
  vtn_set_pointer_result(b, w[2], vtn_pointer_create(b, ptr_type, deref));
  if (count > 4) {
    // The initializer is stored where the variable is declared.
    vtn_store_to_deref(b, vtn_get_ssa_value(b, w[4]), deref, 0);
  }
}

// One step of an access chain: a struct member (a constant index) or an element.
nir_deref_insn *chain_step(vtn_translator *b, nir_deref_insn *parent, uint32_t index_id)
{
  const glsl_type *t = parent->type;
  if (glsl_type_is_struct_or_interface(t)) {
    const uint64_t member = vtn_constant_as_uint(b, index_id);
    vtn_fail_if(b, member >= glsl_type_length(t), "Struct member index %llu is out of range",
                (unsigned long long)member);
    return nir_build_deref_struct(&b->nb, parent, (uint32_t)member);
  }
  vtn_fail_if(b, glsl_type_is_scalar(t), "An access chain cannot index a scalar");
  return nir_build_deref_array(&b->nb, parent, vtn_get_scalar_or_vector_def(b, index_id));
}

void handle_access_chain(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_type *ptr_type = vtn_get_type(b, w[1]);
  vtn_pointer *base = pointer_of(b, w[3]);
  nir_deref_insn *deref = base->deref;
  for (uint32_t i = 4; i < count; i++)
    deref = chain_step(b, deref, w[i]);
  vtn_fail_if(b, !ptr_type->pointed ||
                   deref->type != vtn_variable_ir_type(b, ptr_type->pointed, base->mode),
              "The result type of an access chain must point to the type it reaches");
  vtn_set_pointer_result(b, w[2], vtn_pointer_create(b, ptr_type, deref));
}

} // namespace

vtn_pointer *vtn_pointer_create(vtn_translator *b, vtn_type *ptr_type, nir_deref_insn *deref)
{
  auto *ptr = (vtn_pointer *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_pointer));
  vtn_fail_if(b, !ptr, "Out of memory");
  ptr->type = ptr_type;
  ptr->mode = pointer_mode(b, ptr_type, nullptr);
  ptr->deref = deref;
  return ptr;
}

vtn_value *vtn_set_pointer_result(vtn_translator *b, uint32_t id, vtn_pointer *ptr)
{
  vtn_value *val = vtn_push_value(b, id, vtn_value_type_pointer);
  val->pointer = ptr;
  return val;
}

vtn_pointer *vtn_pointer_from_value(vtn_translator *b, vtn_type *ptr_type, nir_value *value)
{
  uint32_t nir_mode = 0;
  pointer_mode(b, ptr_type, &nir_mode);
  const glsl_type *pointee = pointee_ir_type(b, ptr_type);
  nir_deref_insn *deref =
    nir_build_deref_cast(&b->nb, value, nir_mode, pointee, ptr_type->stride, 0, 0);
  return vtn_pointer_create(b, ptr_type, deref);
}

nir_deref_insn *vtn_build_variable_deref(vtn_translator *b, nir_variable *var)
{
  return nir_build_deref_var(&b->nb, var);
}

vtn_ssa_tree *vtn_load_from_deref(vtn_translator *b, nir_deref_insn *deref, uint32_t access)
{
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, deref->type);
  const glsl_type *t = deref->type;
  if (glsl_type_is_vector_or_scalar(t)) {
    tree->def = nir_build_load_deref(&b->nb, deref, access);
    return tree;
  }
  const uint32_t n = glsl_type_length(t);
  const bool members = glsl_type_is_struct_or_interface(t);
  for (uint32_t i = 0; i < n; i++) {
    nir_deref_insn *child = members ? nir_build_deref_struct(&b->nb, deref, i)
                                    : nir_build_deref_array_imm(&b->nb, deref, i);
    tree->elems[i] = vtn_load_from_deref(b, child, access);
  }
  return tree;
}

void vtn_store_to_deref(vtn_translator *b, vtn_ssa_tree *src, nir_deref_insn *deref,
                        uint32_t access)
{
  const glsl_type *t = deref->type;
  vtn_fail_if(b, src->type != vtn_type_ir_without_layout(t),
              "The stored value's type must match the pointer's type");
  if (glsl_type_is_vector_or_scalar(t)) {
    nir_build_store_deref(&b->nb, deref, src->def, nir_full_write_mask(src->def->num_components),
                          access);
    return;
  }
  const uint32_t n = glsl_type_length(t);
  const bool members = glsl_type_is_struct_or_interface(t);
  for (uint32_t i = 0; i < n; i++) {
    nir_deref_insn *child = members ? nir_build_deref_struct(&b->nb, deref, i)
                                    : nir_build_deref_array_imm(&b->nb, deref, i);
    vtn_store_to_deref(b, src->elems[i], child, access);
  }
}

bool vtn_handle_variable_insn(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                              uint32_t count)
{
  switch (opcode) {
  case SpvOpVariable:
    handle_variable(b, w, count);
    return true;
  case SpvOpAccessChain:
  case SpvOpInBoundsAccessChain:
    handle_access_chain(b, w, count);
    return true;
  case SpvOpLoad: {
    vtn_pointer *ptr = pointer_of(b, w[3]);
    vtn_set_ssa_result(b, w[2], vtn_load_from_deref(b, ptr->deref, 0));
    return true;
  }
  case SpvOpStore: {
    vtn_pointer *ptr = pointer_of(b, w[1]);
    vtn_store_to_deref(b, vtn_get_ssa_value(b, w[2]), ptr->deref, 0);
    return true;
  }
  case SpvOpCopyMemory: {
    vtn_pointer *dst = pointer_of(b, w[1]), *src = pointer_of(b, w[2]);
    vtn_fail_if(b, dst->deref->type != src->deref->type,
                "Source and destination types of OpCopyMemory must match");
    nir_build_copy_deref(&b->nb, dst->deref, src->deref, 0, 0);
    return true;
  }
  default:
    vtn_fail_unhandled_opcode(b, opcode);
  }
}
