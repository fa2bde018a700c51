// The value table: one record per SPIR-V id, read and written only through these accessors,
// and the SSA value trees that carry values of any type.
#include <algorithm>

#include "compiler/spirv/vtn_private.h"

namespace {

// The IR type of a type value, refused when it has none.
const glsl_type *value_ir_type(vtn_translator *b, uint32_t id, const vtn_value *val)
{
  vtn_fail_if(b, !val->type, "Value %u does not have a type", id);
  vtn_assert(b, val->type->type);
  return val->type->type;
}

// The three result setters below end here, so the type check and the rule that an id is written
// once hold for them alike. The id's type must already be in the table; for an instruction with a
// result type, vtn_set_instruction_result_type puts it there.
vtn_value *record_ssa(vtn_translator *b, uint32_t id, vtn_ssa_tree *tree)
{
  vtn_value *val = vtn_value_at(b, id);
  const glsl_type *type = value_ir_type(b, id, val);
  // Trees carry types without layout, so the id's type is stripped the same way before the two are
  // compared.
  vtn_fail_if(b, tree->type != vtn_type_ir_without_layout(type),
              "Type mismatch for SPIR-V value %%%u", id);
  vtn_fail_if(b, val->value_type != vtn_value_type_invalid,
              "SPIR-V id %u has already been written by another instruction", id);
  // A pointer-typed value (a parameter, a loaded or returned pointer) becomes a pointer value.
  if (val->type->base_type == vtn_base_type_pointer && val->type->pointed) {
    // A pointer is built from a single def, so an aggregate tree, or one whose def has not been
    // filled in yet, cannot become one.
    vtn_fail_if(b, !glsl_type_is_vector_or_scalar(tree->type) || !tree->def,
                "Type mismatch for SPIR-V value %%%u", id);
    val->value_type = vtn_value_type_pointer;
    val->pointer = vtn_pointer_from_value(b, tree->def, val->type);
    return val;
  }
  val->value_type = vtn_value_type_ssa;
  val->ssa = tree;
  return val;
}

} // namespace

// Gives the bits of one component as NIR counts them, which is why a boolean is 1. Kinds not
// listed fall to 32, so a new kind of another width needs a case here, or vtn_set_def_result will
// reject its values.
unsigned vtn_base_kind_value_bits(unsigned base_kind)
{
  switch (base_kind) {
  case GLSL_TYPE_BOOL: return 1;
  case GLSL_TYPE_UINT8: case GLSL_TYPE_INT8: case GLSL_TYPE_FLOAT_E4M3FN:
  case GLSL_TYPE_FLOAT_E5M2:
    return 8;
  case GLSL_TYPE_UINT16: case GLSL_TYPE_INT16: case GLSL_TYPE_FLOAT16: case GLSL_TYPE_BFLOAT16:
    return 16;
  case GLSL_TYPE_UINT64: case GLSL_TYPE_INT64: case GLSL_TYPE_DOUBLE:
    return 64;
  default:
    return 32;
  }
}

vtn_value *vtn_value_of_kind(vtn_translator *b, uint32_t id, uint32_t kind)
{
  vtn_value *val = vtn_value_at(b, id);
  if (val->value_type != kind)
    vtn_abort_wrong_value_kind(b, id, kind);
  return val;
}

// Claims an unwritten id for a kind and leaves the payload to the caller. An id claimed here
// cannot go through record_ssa afterwards, because that also demands an unwritten id.
vtn_value *vtn_push_value(vtn_translator *b, uint32_t id, uint32_t kind)
{
  vtn_value *val = vtn_value_at(b, id);
  vtn_fail_if(b, val->value_type != vtn_value_type_invalid,
              "SPIR-V id %u has already been written by another instruction", id);
  val->value_type = kind;
  return val;
}

vtn_type *vtn_get_value_type(vtn_translator *b, uint32_t id)
{
  vtn_value *val = vtn_value_at(b, id);
  vtn_fail_if(b, !val->type, "Value %u does not have a type", id);
  return val->type;
}

// Takes an id that is itself a type, whereas vtn_get_value_type takes the id of a value and gives
// the type of that value.
vtn_type *vtn_get_type(vtn_translator *b, uint32_t id)
{
  return vtn_value_of_kind(b, id, vtn_value_type_type)->type;
}

namespace {

// The vectors and scalars of a value of the type, counted up to just past the limit.
uint64_t aggregate_leaves(const glsl_type *type)
{
  // A vector counts once whatever its width, so a 4x4 matrix counts 4, one for each column, and a
  // struct of that matrix and a float[3] counts 4 + 3 = 7.
  if (glsl_type_is_vector_or_scalar(type))
    return 1;
  const uint32_t n = glsl_type_length(type);
  // Capping at each level keeps the product within 64 bits. Without it, four nested arrays of
  // 65536 elements would multiply to 2^64, wrap to 0 and pass the limit.
  if (glsl_type_is_matrix_or_array_of(type) || glsl_get_base_kind(type) == GLSL_TYPE_COOP_MATRIX)
    return n ? std::min(n * aggregate_leaves(glsl_type_element_of(type)), VTN_MAX_AGGREGATE_LEAVES + 1)
             : 0;
  uint64_t total = 0;
  for (uint32_t i = 0; i < n && total <= VTN_MAX_AGGREGATE_LEAVES; i++)
    total += aggregate_leaves(glsl_type_member_type(type, i));
  return std::min(total, VTN_MAX_AGGREGATE_LEAVES + 1);
}

vtn_ssa_tree *alloc_tree(vtn_translator *b, const glsl_type *type);

} // namespace

vtn_ssa_tree *vtn_alloc_ssa_value_tree(vtn_translator *b, const glsl_type *type)
{
  // The count comes before the first allocation, so an oversized type is refused without building
  // part of its tree. It is done once at the root; alloc_tree recurses into itself and does not
  // count again.
  vtn_fail_if(b, aggregate_leaves(type) > VTN_MAX_AGGREGATE_LEAVES,
              "An aggregate value of more than %u vectors and scalars is too large",
              (unsigned)VTN_MAX_AGGREGATE_LEAVES);
  return alloc_tree(b, type);
}

namespace {

vtn_ssa_tree *alloc_tree(vtn_translator *b, const glsl_type *type)
{
  // The zeroed memory matters: a null transposed means no cached transpose, and a false
  // is_variable means the tree holds no variable, until someone sets them.
  auto *tree = (vtn_ssa_tree *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_ssa_tree));
  vtn_fail_if(b, !tree, "Out of memory");
  tree->type = vtn_type_ir_without_layout(type);
  if (glsl_type_is_vector_or_scalar(type))
    return tree;

  const uint32_t n = glsl_type_length(tree->type);
  tree->elems = (vtn_ssa_tree **)linalloc_zalloc_array(b->lin_ctx, sizeof(vtn_ssa_tree *), n);
  // A type without elements needs no child array, so a null result is an error only when n is not
  // zero.
  vtn_fail_if(b, n && !tree->elems, "Out of memory");
  if (glsl_type_is_matrix_or_array_of(type) || glsl_get_base_kind(type) == GLSL_TYPE_COOP_MATRIX) {
    const glsl_type *elem = glsl_type_element_of(type);
    for (uint32_t i = 0; i < n; i++)
      tree->elems[i] = alloc_tree(b, elem);
  } else {
    vtn_assert(b, glsl_type_is_struct_or_interface(type));
    for (uint32_t i = 0; i < n; i++)
      tree->elems[i] = alloc_tree(b, glsl_type_member_type(type, i));
  }
  return tree;
}

} // namespace

vtn_value *vtn_set_ssa_result(vtn_translator *b, uint32_t id, vtn_ssa_tree *tree)
{
  return record_ssa(b, id, tree);
}

vtn_value *vtn_set_def_result(vtn_translator *b, uint32_t id, nir_value *def)
{
  vtn_value *val = vtn_value_at(b, id);
  const glsl_type *type = value_ir_type(b, id, val);
  // Both the width and the component size must agree: a vector of three 16-bit floats needs a def
  // of 3 components of 16 bits. The check runs before a tree is allocated for the def.
  vtn_fail_if(b, type->vector_elements != def->num_components ||
                   vtn_base_kind_value_bits(glsl_get_base_kind(type)) != def->bit_size,
              "Mismatch between NIR and SPIR-V type.");
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, type);
  tree->def = def;
  return record_ssa(b, id, tree);
}

void vtn_ssa_tree_bind_variable(vtn_translator *b, vtn_ssa_tree *tree, nir_variable *var)
{
  // A cooperative matrix is carried by a variable instead of a def. Setting is_variable is what
  // makes vtn_get_scalar_or_vector_def refuse the tree, whose def stays null.
  vtn_assert(b, glsl_get_base_kind(var->type) == GLSL_TYPE_COOP_MATRIX);
  vtn_assert(b, var->type == tree->type);
  tree->is_variable = true;
  tree->var = var;
}

vtn_value *vtn_set_variable_result(vtn_translator *b, uint32_t id, nir_variable *var)
{
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, var->type);
  vtn_ssa_tree_bind_variable(b, tree, var);
  return record_ssa(b, id, tree);
}

nir_value *vtn_get_scalar_or_vector_def(vtn_translator *b, uint32_t id)
{
  // A pointer stands as a scalar only where it has an address (physical and variable pointers);
  // a logical one is a variable's place, and taken as a value it would leave the shader reading
  // a variable that is not there once its uses are rewritten.
  const vtn_value *val = vtn_value_at(b, id);
  if (val->value_type == vtn_value_type_pointer) {
    const uint32_t mode = vtn_storage_class_mode(b, val->type->storage_class, nullptr, nullptr);
    vtn_fail_if(b, vtn_mode_addr_format(b, mode) == nir_addr_format_logical,
                "SPIR-V id %u is a pointer without an address where a value is expected", id);
  }
  vtn_ssa_tree *tree = vtn_get_ssa_value(b, id);
  // A cooperative matrix counts as a scalar type but holds a variable, not a value.
  vtn_fail_if(b, tree->is_variable || !glsl_type_is_vector_or_scalar(tree->type),
              "Expected a vector or scalar type");
  return tree->def;
}

void vtn_fail_if_pointer_operand(vtn_translator *b, uint32_t opcode, uint32_t id)
{
  vtn_fail_if(b, vtn_value_at(b, id)->value_type == vtn_value_type_pointer,
              "%s operand %%%u is a pointer, not a value", spirv_opcode_name(opcode), id);
}

// Samplers, textures and images count as integers here because vtn_constant_as_uint reads their
// constants as 64-bit words.
bool vtn_base_kind_is_integer(unsigned kind)
{
  switch (kind) {
  case GLSL_TYPE_UINT: case GLSL_TYPE_INT: case GLSL_TYPE_UINT8: case GLSL_TYPE_INT8:
  case GLSL_TYPE_UINT16: case GLSL_TYPE_INT16: case GLSL_TYPE_UINT64: case GLSL_TYPE_INT64:
  case GLSL_TYPE_BOOL: case GLSL_TYPE_SAMPLER: case GLSL_TYPE_TEXTURE: case GLSL_TYPE_IMAGE:
    return true;
  default:
    return false;
  }
}

// Reads the first component and widens it with zeros, never with the sign: a 16-bit constant of -1
// comes back as 65535. A caller that wants a signed value must extend it itself.
uint64_t vtn_constant_as_uint(vtn_translator *b, uint32_t id)
{
  vtn_value *val = vtn_value_of_kind(b, id, vtn_value_type_constant);
  const vtn_type *type = val->type;
  bool integer = type && type->base_type == vtn_base_type_scalar && type->type;
  // The kind stays GLSL_TYPE_ERROR unless the type is a scalar with an IR type, so null types are
  // not dereferenced and the check below rejects them.
  unsigned kind = integer ? glsl_get_base_kind(type->type) : GLSL_TYPE_ERROR;
  integer = integer && vtn_base_kind_is_integer(kind);
  vtn_fail_if(b, !integer || !val->constant, "Expected id %u to be an integer constant", id);
  const nir_const_slot slot = val->constant->values[0];
  switch (kind) {
  case GLSL_TYPE_UINT64: case GLSL_TYPE_INT64: case GLSL_TYPE_SAMPLER: case GLSL_TYPE_TEXTURE:
  case GLSL_TYPE_IMAGE:
    return slot.u64;
  case GLSL_TYPE_UINT16: case GLSL_TYPE_INT16:
    return slot.u16;
  case GLSL_TYPE_UINT8: case GLSL_TYPE_INT8:
    return slot.u8;
  default:
    return slot.u32;
  }
}

// Builds each result column from one row of the source. With 2 columns of 3 rows, the result has 3
// columns of 2 rows, and its column 0 is made of component 0 of source columns 0 and 1.
vtn_ssa_tree *vtn_transpose_ssa_matrix(vtn_translator *b, vtn_ssa_tree *src)
{
  if (src->transposed)
    return src->transposed;

  const glsl_type *st = src->type;
  const unsigned rows = st->vector_elements, cols = st->matrix_columns;
  const glsl_type *rt =
    glsl_numeric_type_with_layout(glsl_get_base_kind(st), cols, rows, 0, false, 0);
  vtn_fail_if(b, glsl_type_is_error(rt), "Matrix type cannot be transposed");
  vtn_ssa_tree *dst = vtn_alloc_ssa_value_tree(b, rt);

  for (unsigned i = 0; i < rows; i++) {
    if (cols > 1) {
      nir_scalar_pick picks[4];
      for (unsigned j = 0; j < cols && j < 4; j++)
        picks[j] = {src->elems[j]->def, i};
      dst->elems[i]->def = nir_builder_vec_from_scalars(&b->nb, picks, cols);
    } else {
      nir_value *def = nir_builder_channel_of(&b->nb, src->def, i);
      if (rows == 1)
        dst->def = def;
      else
        dst->elems[i]->def = def;
    }
  }
  // The result points back to its source, so transposing it again returns the original tree and
  // emits no instructions. The source gets no link to the result.
  dst->transposed = src;
  return dst;
}

// Copies the type named by word 1 into the record of the result id in word 2. The result setters
// need it there, since record_ssa fails on an id without a type. Instructions lacking either word
// are passed over.
bool vtn_set_instruction_result_type(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                     uint32_t count)
{
  if (!spirv_opcode_has_result_and_type(opcode))
    return true;
  // The walk has checked the grammar's minimum, so words 1 and 2 are present.
  vtn_assert(b, count >= 3);
  vtn_value *val = vtn_value_at(b, w[2]);
  vtn_value_at(b, w[1]);
  val->type = vtn_value_of_kind(b, w[1], vtn_value_type_type)->type;
  return true;
}
