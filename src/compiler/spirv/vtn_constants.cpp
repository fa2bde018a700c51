// Constants of the types, constants and variables section, and reading constants and undefined
// values as SSA value trees.
//
// Scalar constants, booleans, null constants and constant composites are translated here;
// specialization constants and the other constant instructions are refused as unhandled.
#include <cstring>

#include "compiler/spirv/vtn_private.h"

namespace {

nir_const_init *new_const(vtn_translator *b)
{
  auto *c = (nir_const_init *)linalloc_zalloc(b->lin_ctx, sizeof(nir_const_init));
  vtn_fail_if(b, !c, "Out of memory");
  return c;
}

// The null constant of a type: zero slots, and a zero child per element or member.
nir_const_init *null_constant(vtn_translator *b, const vtn_type *type)
{
  nir_const_init *c = new_const(b);
  c->is_null = 1;
  switch (type->base_type) {
  case vtn_base_type_scalar: case vtn_base_type_vector: case vtn_base_type_pointer:
  case vtn_base_type_event: case vtn_base_type_sampler: case vtn_base_type_image:
  case vtn_base_type_sampled_image: case vtn_base_type_accel_struct:
    return c;
  case vtn_base_type_matrix: case vtn_base_type_array: case vtn_base_type_struct: {
    const uint32_t n = type->length;
    vtn_fail_if(b, type->base_type == vtn_base_type_array && n == 0,
                "OpConstantNull of a runtime array");
    c->num_elements = n;
    c->elements = (nir_const_init **)linalloc_zalloc_array(b->lin_ctx, sizeof(void *), n);
    vtn_fail_if(b, n && !c->elements, "Out of memory");
    // Every element of an array or matrix shares one null child: nothing writes constants.
    if (type->base_type == vtn_base_type_struct) {
      for (uint32_t i = 0; i < n; i++)
        c->elements[i] = null_constant(b, type->members[i]);
    } else if (n) {
      nir_const_init *elem = null_constant(b, type->array_element);
      for (uint32_t i = 0; i < n; i++)
        c->elements[i] = elem;
    }
    return c;
  }
  default:
    vtn_fail(b, "No null constant of a %s type", vtn_base_type_name(type->base_type));
  }
}

nir_const_init *scalar_constant(vtn_translator *b, const vtn_type *type, const uint32_t *w,
                                uint32_t count)
{
  vtn_fail_if(b, type->base_type != vtn_base_type_scalar,
              "Result type of OpConstant must be a scalar");
  const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(type->type));
  vtn_fail_if(b, bits == 1, "OpConstant cannot have a boolean type");
  nir_const_init *c = new_const(b);
  if (bits == 64) {
    vtn_fail_if(b, count < 5, "A 64-bit OpConstant needs two value words");
    c->values[0].u64 = (uint64_t)w[3] | ((uint64_t)w[4] << 32);
  } else {
    const uint32_t v = w[3];
    c->values[0].u32 = bits == 32 ? v : bits == 16 ? (v & 0xffff) : (v & 0xff);
  }
  return c;
}

nir_const_init *composite_constant(vtn_translator *b, const vtn_type *type, const uint32_t *w,
                                   uint32_t count)
{
  const uint32_t n = count - 3;
  nir_const_init *c = new_const(b);
  switch (type->base_type) {
  case vtn_base_type_vector:
    vtn_fail_if(b, n != type->length, "OpConstantComposite has %u constituents, want %u", n,
                type->length);
    for (uint32_t i = 0; i < n; i++) {
      vtn_value *elem = vtn_value_of_kind(b, w[3 + i], vtn_value_type_constant);
      vtn_fail_if(b, elem->type != type->array_element,
                  "Constituent %u of OpConstantComposite has the wrong type", i);
      c->values[i] = elem->constant->values[0];
    }
    return c;
  case vtn_base_type_matrix: case vtn_base_type_array: case vtn_base_type_struct:
    vtn_fail_if(b, n != type->length, "OpConstantComposite has %u constituents, want %u", n,
                type->length);
    c->num_elements = n;
    c->elements = (nir_const_init **)linalloc_zalloc_array(b->lin_ctx, sizeof(void *), n);
    vtn_fail_if(b, n && !c->elements, "Out of memory");
    for (uint32_t i = 0; i < n; i++) {
      vtn_value *elem = vtn_value_of_kind(b, w[3 + i], vtn_value_type_constant);
      const vtn_type *want =
        type->base_type == vtn_base_type_struct ? type->members[i] : type->array_element;
      vtn_fail_if(b, !vtn_types_compatible(b, elem->type, want),
                  "Constituent %u of OpConstantComposite has the wrong type", i);
      c->elements[i] = elem->constant;
    }
    return c;
  default:
    vtn_fail(b, "Result type of OpConstantComposite must be a composite type");
  }
}

// A tree of IR constants for a constant of an IR type, emitted at the builder.
vtn_ssa_tree *const_tree_to_ssa(vtn_translator *b, const nir_const_init *c, const glsl_type *type)
{
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, type);
  if (glsl_type_is_vector_or_scalar(type)) {
    const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(type));
    tree->def = nir_builder_const(&b->nb, type->vector_elements, bits, c->values);
    return tree;
  }
  const uint32_t n = glsl_type_length(tree->type);
  vtn_assert(b, c->num_elements == n);
  const bool by_member = glsl_type_is_struct_or_interface(type);
  for (uint32_t i = 0; i < n; i++) {
    const glsl_type *et = by_member ? glsl_type_member_type(type, i) : glsl_type_element_of(type);
    tree->elems[i] = const_tree_to_ssa(b, c->elements[i], et);
  }
  return tree;
}

// A tree of undefined values for an IR type, each placed at the top of the function body.
vtn_ssa_tree *undef_tree(vtn_translator *b, const glsl_type *type)
{
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, type);
  if (glsl_type_is_vector_or_scalar(type)) {
    nir_undef_insn *u = nir_undef_alloc(b->shader, type->vector_elements,
                                        vtn_base_kind_value_bits(glsl_get_base_kind(type)));
    vtn_fail_if(b, !u, "Out of memory");
    nir_builder_emit_at_impl_top(&b->nb, &u->insn);
    tree->def = &u->def;
    return tree;
  }
  const uint32_t n = glsl_type_length(tree->type);
  const bool by_member = glsl_type_is_struct_or_interface(type);
  for (uint32_t i = 0; i < n; i++)
    tree->elems[i] =
      undef_tree(b, by_member ? glsl_type_member_type(type, i) : glsl_type_element_of(type));
  return tree;
}

} // namespace

bool vtn_constant_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                               uint32_t count)
{
  vtn_value *val = vtn_push_value(b, w[2], vtn_value_type_constant);
  const vtn_type *type = vtn_get_value_type(b, w[2]);
  switch (opcode) {
  case SpvOpConstantTrue: case SpvOpConstantFalse: {
    vtn_fail_if(b, type->type != glsl_bool_type(),
                "Result type of %s must be OpTypeBool", spirv_opcode_name(opcode));
    val->constant = new_const(b);
    val->constant->values[0].b = opcode == SpvOpConstantTrue;
    return true;
  }
  case SpvOpConstant:
    val->constant = scalar_constant(b, type, w, count);
    return true;
  case SpvOpConstantNull:
    val->constant = null_constant(b, type);
    val->flags |= VTN_VALUE_IS_NULL_CONSTANT;
    return true;
  case SpvOpConstantComposite:
    val->constant = composite_constant(b, type, w, count);
    return true;
  default:
    vtn_fail_unhandled_opcode(b, opcode);
  }
}

vtn_ssa_tree *vtn_get_ssa_value(vtn_translator *b, uint32_t id)
{
  vtn_value *val = vtn_value_at(b, id);
  switch (val->value_type) {
  case vtn_value_type_undef:
    vtn_fail_if(b, !val->type || !val->type->type, "Value %u does not have a type", id);
    return undef_tree(b, val->type->type);
  case vtn_value_type_constant:
    vtn_fail_if(b, !val->type || !val->type->type, "Value %u does not have a type", id);
    return const_tree_to_ssa(b, val->constant, val->type->type);
  case vtn_value_type_ssa:
    return val->ssa;
  case vtn_value_type_pointer:
    vtn_fail(b, "Pointer values are not translated yet (SPIR-V value %%%u)", id);
  default:
    vtn_fail(b, "Invalid type for an SSA value");
  }
}
