// Decorations, member names and execution modes recorded on values, the walk that resolves
// decoration groups and member indices, and the callbacks that apply decorations to types.
#include <cstring>

#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// A member index limit that keeps member-name scopes (-3 - m) inside 32 bits and apart from
// the whole-value and execution-mode scopes.
constexpr uint32_t MAX_MEMBER_INDEX = 0x7ffffff0u;

// Pushes a zeroed record onto the front of the target's list, so a walk meets the newest record
// first. Where a callback overwrites a field, the record that came earliest in the module is
// therefore the one that sticks. Zeroing leaves group null, which marks a record as carrying its
// own decoration.
vtn_decoration *new_decoration(vtn_translator *b, vtn_value *target, int32_t scope)
{
  auto *dec = (vtn_decoration *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_decoration));
  vtn_fail_if(b, !dec, "Out of memory");
  dec->scope = scope;
  dec->next = target->decoration;
  target->decoration = dec;
  return dec;
}

// Member records are checked against the decorated struct before use.
uint32_t checked_member(vtn_translator *b, const vtn_value *owner, const vtn_value *value,
                        int32_t scope)
{
  // The struct and its length can only be tested at this point: annotations come before type
  // definitions in a SPIR-V module, so neither is known when the record is made.
  vtn_fail_if(b, owner->value_type != vtn_value_type_type ||
                   owner->type->base_type != vtn_base_type_struct,
              "OpMemberDecorate and OpGroupMemberDecorate are only allowed on OpTypeStruct");
  vtn_fail_if(b, value->value_type != vtn_value_type_type ||
                   value->type->base_type != vtn_base_type_struct,
              "OpMemberDecorate and OpGroupMemberDecorate are only allowed on OpTypeStruct");
  vtn_fail_if(b, (uint32_t)scope >= value->type->length,
              "OpMemberDecorate specifies member %d but the OpTypeStruct has only %u members",
              scope, value->type->length);
  return (uint32_t)scope;
}

// Copies member m's type of a struct under construction before a decoration changes it.
vtn_type *own_member_type(vtn_translator *b, vtn_type *str, int member)
{
  // The member type may be shared with other structs or other members, so flags and strides must
  // go on a private copy. Each call copies again, but it starts from the current entry, so changes
  // made for earlier decorations of the same member are carried along.
  str->members[member] = vtn_type_clone_shallow(b, str->members[member]);
  return str->members[member];
}

// Walks down array levels of a member type, copying each, and returns the innermost type.
vtn_type *own_innermost_type(vtn_translator *b, vtn_type *type)
{
  // The first level is written to directly, so the caller must already own type. For a 2-element
  // array of 3-element arrays of matrices, the loop copies the inner array, then the matrix, and
  // returns the matrix copy.
  while (glsl_get_base_kind(type->type) == GLSL_TYPE_ARRAY) {
    type->array_element = vtn_type_clone_shallow(b, type->array_element);
    type = type->array_element;
  }
  return type;
}

bool is_float_matrix(const glsl_type *t)
{
  const unsigned k = glsl_get_base_kind(t);
  return t->matrix_columns > 1 &&
         (k == GLSL_TYPE_FLOAT || k == GLSL_TYPE_FLOAT16 || k == GLSL_TYPE_DOUBLE);
}

// Without a shader the answer is false, so a caller then warns about kernel-only decorations
// instead of dereferencing null.
bool kernel_stage(const vtn_translator *b)
{
  return b->shader && b->shader->info.stage == ZORN_SHADER_KERNEL;
}

// Reached from the default case of the member and type callbacks. A decoration number missing from
// their switches stops the translation, so a newly supported decoration needs a case in both.
[[noreturn]] void unhandled_decoration(vtn_translator *b, uint32_t d)
{
  vtn_fail(b, "%s: %s (%u)\n", "Unhandled decoration", spirv_decoration_name(d), d);
}

} // namespace

// Returns a pointer into the instruction words rather than a copy, so the text lives only as long
// as they do. The search for the terminator is bounded by word_count, which keeps a malformed
// literal from being read past its end.
const char *vtn_read_string_literal(vtn_translator *b, const uint32_t *words,
                                    uint32_t word_count, uint32_t *out_word_count)
{
  const char *text = (const char *)words;
  const void *nul = memchr(text, 0, (size_t)word_count * 4);
  vtn_fail_if(b, !nul, "String is not null-terminated");
  // Counts the words used, terminator included: "abc" gives (3 + 4) / 4 = 1 word, while "main"
  // gives (4 + 4) / 4 = 2 because its terminator needs a second word.
  if (out_word_count)
    *out_word_count = (uint32_t)(((const char *)nul - text + 4) / 4);
  return text;
}

// Bounds-checked access to a record's operands; callbacks use it because the operand count comes
// from the module. The scope decides which name table the error message uses, since decorations
// and execution modes number their values separately.
uint32_t vtn_dec_operand(vtn_translator *b, const vtn_decoration *dec, uint32_t i)
{
  vtn_fail_if(b, i >= dec->num_operands, "%s is missing operand %u",
              dec->scope == VTN_DEC_EXECUTION_MODE ? spirv_execution_mode_name(dec->decoration)
                                                   : spirv_decoration_name(dec->decoration),
              i);
  return dec->operands[i];
}

bool vtn_decoration_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                 uint32_t count)
{
  switch (opcode) {
  case SpvOpDecorationGroup:
    vtn_push_value(b, w[1], vtn_value_type_decoration_group);
    return true;

  case SpvOpDecorate: case SpvOpDecorateId: case SpvOpDecorateString:
  case SpvOpMemberDecorate: case SpvOpMemberDecorateIdEXT: case SpvOpMemberDecorateString:
  case SpvOpExecutionMode: case SpvOpExecutionModeId: {
    // The target's kind is not checked here, because the id is normally defined later in the
    // module than its decorations. Checks that depend on the kind wait for the walk.
    vtn_value *target = vtn_value_at(b, w[1]);
    int32_t scope = VTN_DEC_DECORATION;
    uint32_t first = 2;
    if (opcode == SpvOpMemberDecorate || opcode == SpvOpMemberDecorateIdEXT ||
        opcode == SpvOpMemberDecorateString) {
      // An index with the top bit set would turn into a negative scope and be mistaken for a
      // whole-value, execution-mode or member-name record.
      vtn_fail_if(b, (int32_t)w[2] < 0, "Member argument of OpMemberDecorate too large");
      scope = (int32_t)w[2];
      first = 3;
    } else if (opcode == SpvOpExecutionMode || opcode == SpvOpExecutionModeId) {
      scope = VTN_DEC_EXECUTION_MODE;
    }
    vtn_decoration *dec = new_decoration(b, target, scope);
    dec->decoration = w[first];
    // count includes the opcode word. OpMemberDecorate with member 1 and Offset 16 has count 5 and
    // first 3, which leaves 5 - 3 - 1 = 1 operand, at w[4]. The operands stay in the module's
    // words, which must outlive the record.
    dec->num_operands = count - first - 1;
    dec->operands = w + first + 1;
    return true;
  }

  case SpvOpMemberName: {
    vtn_value *target = vtn_value_at(b, w[1]);
    // Large members would collide with the whole-value scopes or overflow -3 - m.
    vtn_fail_if(b, w[2] > MAX_MEMBER_INDEX, "Member argument of OpMemberName too large");
    // Member m is stored as scope -3 - m, so member 0 becomes -3 and member 2 becomes -5. The walk
    // skips these scopes, and a name never reaches a decoration callback.
    vtn_decoration *dec =
      new_decoration(b, target, VTN_DEC_STRUCT_MEMBER_NAME0 - (int32_t)w[2]);
    dec->member_name = vtn_string_operand(b, w, count, 3);
    return true;
  }

  case SpvOpGroupDecorate: {
    vtn_value *group = vtn_value_of_kind(b, w[1], vtn_value_type_decoration_group);
    for (uint32_t i = 2; i < count; i++) {
      vtn_value *target = vtn_value_at(b, w[i]);
      // A group applied to a group would make the walk recurse without end.
      vtn_fail_if(b, target->value_type == vtn_value_type_decoration_group,
                  "OpGroupDecorate cannot target a decoration group (%%%u)", w[i]);
      // Only a link to the group is stored, and the group's own list is read during the walk. The
      // record's decoration number stays 0, which is itself a valid decoration, so readers must
      // test group before looking at that number.
      new_decoration(b, target, VTN_DEC_DECORATION)->group = group;
    }
    return true;
  }

  case SpvOpGroupMemberDecorate: {
    vtn_value *group = vtn_value_of_kind(b, w[1], vtn_value_type_decoration_group);
    // After the opcode and group words come pairs of target and member index: a count of 6 means
    // two pairs, in w[2] to w[5].
    vtn_fail_if(b, (count - 2) % 2 != 0,
                "OpGroupMemberDecorate has a target without its member index");
    for (uint32_t i = 2; i + 1 < count; i += 2) {
      vtn_value *target = vtn_value_at(b, w[i]);
      vtn_fail_if(b, target->value_type == vtn_value_type_decoration_group,
                  "OpGroupMemberDecorate cannot target a decoration group (%%%u)", w[i]);
      vtn_fail_if(b, (int32_t)w[i + 1] < 0, "Member argument of OpGroupMemberDecorate too large");
      new_decoration(b, target, (int32_t)w[i + 1])->group = group;
    }
    return true;
  }

  default:
    vtn_fail_unhandled_opcode(b, opcode);
  }
}

void vtn_walk_decorations(vtn_translator *b, vtn_value *value, int parent_member,
                          vtn_value *owner, vtn_decoration_cb cb, void *data)
{
  for (vtn_decoration *dec = owner->decoration; dec; dec = dec->next) {
    int member;
    if (dec->scope == VTN_DEC_DECORATION) {
      // A plain record inherits the member the caller is working on: -1 for the value itself, or
      // the index a group was applied to. If a group holding Offset 16 is applied to member 2, its
      // record reaches the callback with member 2.
      member = parent_member;
    } else if (dec->scope < VTN_DEC_DECORATION) {
      // Execution modes and member names share the list but are not decorations, and their numbers
      // must not be read as such.
      continue;
    } else {
      // owner is the value whose list is being read, value the one being decorated. Inside a group
      // they differ, so a member record stored on the group itself is refused here.
      vtn_fail_if(b, owner->value_type != vtn_value_type_type ||
                       owner->type->base_type != vtn_base_type_struct,
                  "OpMemberDecorate and OpGroupMemberDecorate are only allowed on OpTypeStruct");
      member = (int)checked_member(b, value, value, dec->scope);
    }
    if (dec->group) {
      // Groups never hold group records (refused when recorded), so this recursion is one
      // level deep.
      vtn_assert(b, dec->group->value_type == vtn_value_type_decoration_group);
      // value stays the decorated target while the group becomes the owner, so callbacks need not
      // know that a group was involved.
      vtn_walk_decorations(b, value, member, dec->group, cb, data);
    } else {
      cb(b, value, member, dec, data);
    }
  }
}

void vtn_for_each_decoration(vtn_translator *b, vtn_value *value, vtn_decoration_cb cb,
                             void *data)
{
  vtn_walk_decorations(b, value, -1, value, cb, data);
}

// True when the decoration sits on the value itself, on one of its members or in a group applied
// to either. The loop does not stop at a match, so the member indices of later records are still
// checked.
bool vtn_has_decoration(vtn_translator *b, vtn_value *value, uint32_t decoration)
{
  vtn_find_decoration_data find = {decoration, false};
  for (vtn_decoration *dec = value->decoration; dec; dec = dec->next) {
    if (dec->scope < VTN_DEC_DECORATION)
      continue;
    int member = -1;
    if (dec->scope >= 0)
      member = (int)checked_member(b, value, value, dec->scope);
    if (dec->group)
      vtn_walk_decorations(b, value, member, dec->group, vtn_find_decoration_cb, &find);
    else if (dec->decoration == decoration)
      find.found = true;
  }
  return find.found;
}

// Copies one level only. Element, pointed-to and member types remain shared with the source, so a
// caller that wants to change one of those must clone it as well.
vtn_type *vtn_type_clone_shallow(vtn_translator *b, const vtn_type *src)
{
  auto *dst = (vtn_type *)linalloc_alloc(b->lin_ctx, sizeof(vtn_type));
  vtn_fail_if(b, !dst, "Out of memory");
  *dst = *src;
  // The struct's arrays are duplicated because the member callbacks write into members and
  // offsets; sharing them would alter the source type too. With length 0 nothing is allocated and
  // the pointers are kept as they are.
  if (src->base_type == vtn_base_type_struct && src->length) {
    dst->members = (vtn_type **)linalloc_alloc_array(b->lin_ctx, sizeof(vtn_type *), src->length);
    dst->offsets = (uint32_t *)linalloc_alloc_array(b->lin_ctx, sizeof(uint32_t), src->length);
    vtn_fail_if(b, !dst->members || !dst->offsets, "Out of memory");
    memcpy(dst->members, src->members, src->length * sizeof(vtn_type *));
    memcpy(dst->offsets, src->offsets, src->length * sizeof(uint32_t));
  } else if (src->base_type == vtn_base_type_function && src->length) {
    dst->params = (vtn_type **)linalloc_alloc_array(b->lin_ctx, sizeof(vtn_type *), src->length);
    vtn_fail_if(b, !dst->params, "Out of memory");
    memcpy(dst->params, src->params, src->length * sizeof(vtn_type *));
  }
  return dst;
}

// Rebuilds the GLSL array types from the inside out after the innermost type changed, since each
// array type is made from its element's type. It writes to every array level, so those levels must
// already be private copies, as own_innermost_type leaves them.
void vtn_array_type_rederive(vtn_type *array_type)
{
  if (glsl_get_base_kind(array_type->type) != GLSL_TYPE_ARRAY)
    return;
  vtn_array_type_rederive(array_type->array_element);
  array_type->type =
    glsl_array_of(array_type->array_element->type, array_type->length, array_type->stride);
}

void vtn_struct_packed_cb(vtn_translator *b, vtn_value *val, int, const vtn_decoration *dec,
                          void *)
{
  vtn_assert(b, val->type->base_type == vtn_base_type_struct);
  if (dec->decoration != SpvDecorationCPacked)
    return;
  // Outside kernels this only warns; the struct is still marked as packed.
  if (!kernel_stage(b))
    vtn_warn(b, "Decoration only allowed for CL-style kernels: %s",
             spirv_decoration_name(dec->decoration));
  val->type->packed = true;
}

// Must run before vtn_type_decoration_cb, which asserts these flags, and before
// vtn_array_stride_cb looks at a type that leads to this struct.
void vtn_struct_block_flags_cb(vtn_translator *, vtn_value *val, int member,
                               const vtn_decoration *dec, void *)
{
  if (member != -1)
    return;
  if (dec->decoration == SpvDecorationBlock)
    val->type->block = true;
  else if (dec->decoration == SpvDecorationBufferBlock)
    val->type->buffer_block = true;
}

void vtn_struct_member_decoration_cb(vtn_translator *b, vtn_value *, int member,
                                     const vtn_decoration *dec, void *data)
{
  // Decorations on the struct as a whole arrive with member -1 and belong to the other callbacks.
  if (member < 0)
    return;
  auto *ctx = (vtn_struct_build *)data;
  vtn_assert(b, (uint32_t)member < ctx->num_fields);
  glsl_member_desc *field = &ctx->fields[member];
  vtn_type *str = ctx->type;
  const uint32_t d = dec->decoration;

  switch (d) {
  // MatrixStride is left to vtn_struct_member_matrix_stride_cb, which needs to know whether the
  // matrix is row-major. Since the list may present the two decorations in either order, a
  // separate later pass is required.
  case SpvDecorationRelaxedPrecision: case SpvDecorationColMajor: case SpvDecorationMatrixStride:
    break;
  case SpvDecorationRowMajor: {
    vtn_type *inner = own_innermost_type(b, own_member_type(b, str, member));
    vtn_assert(b, is_float_matrix(inner->type));
    inner->row_major = true;
    break;
  }
  case SpvDecorationBuiltIn: {
    vtn_type *t = own_member_type(b, str, member);
    t->is_builtin = true;
    t->builtin = vtn_dec_operand(b, dec, 0);
    str->builtin_block = true;
    break;
  }
  case SpvDecorationNoPerspective:
    // The interpolation modes are values of one shared field, not independent bits, so the old
    // value is cleared first. Otherwise Flat (2) on top of ExplicitInterpAMD (4) would read as 6.
    field->flags = (field->flags & ~GLSL_MEMBER_INTERP_MASK) | 3;
    break;
  case SpvDecorationFlat:
    field->flags = (field->flags & ~GLSL_MEMBER_INTERP_MASK) | 2;
    break;
  case SpvDecorationExplicitInterpAMD:
    field->flags = (field->flags & ~GLSL_MEMBER_INTERP_MASK) | 4;
    break;
  case SpvDecorationCentroid: field->flags |= GLSL_MEMBER_CENTROID; break;
  case SpvDecorationSample: field->flags |= GLSL_MEMBER_SAMPLE; break;
  // Access flags add up: every decoration copies the member type, including bits set earlier, and
  // adds its own.
  case SpvDecorationCoherent: own_member_type(b, str, member)->access |= ACCESS_COHERENT; break;
  case SpvDecorationVolatile: own_member_type(b, str, member)->access |= ACCESS_VOLATILE; break;
  case SpvDecorationNonReadable:
    own_member_type(b, str, member)->access |= ACCESS_NON_WRITEABLE_ONLY;
    break;
  case SpvDecorationNonWritable:
    own_member_type(b, str, member)->access |= ACCESS_NON_WRITEABLE;
    break;
  case SpvDecorationLocation:
    field->location = (int32_t)vtn_dec_operand(b, dec, 0);
    break;
  case SpvDecorationOffset:
    // The offset is kept both in the type and in the field description, and the two must agree.
    str->offsets[member] = vtn_dec_operand(b, dec, 0);
    field->offset = (int32_t)str->offsets[member];
    break;
  case SpvDecorationOffsetIdEXT:
    // Here the operand is the id of a constant, which has to be defined before the struct is
    // built.
    str->offsets[member] = (uint32_t)vtn_constant_as_uint(b, vtn_dec_operand(b, dec, 0));
    field->offset = (int32_t)str->offsets[member];
    break;
  case SpvDecorationPatch: case SpvDecorationInvariant: case SpvDecorationRestrict:
  case SpvDecorationUniform: case SpvDecorationUniformId: case SpvDecorationStream:
  case SpvDecorationComponent: case SpvDecorationXfbBuffer: case SpvDecorationXfbStride:
  case SpvDecorationFPFastMathMode: case SpvDecorationPerPrimitiveEXT:
  case SpvDecorationPerViewNV: case SpvDecorationPerTaskNV: case SpvDecorationUserSemantic:
  case SpvDecorationUserTypeGOOGLE:
    break;
  case SpvDecorationSpecId: case SpvDecorationBlock: case SpvDecorationBufferBlock:
  case SpvDecorationArrayStride: case SpvDecorationGLSLShared: case SpvDecorationGLSLPacked:
  case SpvDecorationCPacked: case SpvDecorationAliased: case SpvDecorationConstant:
  case SpvDecorationIndex: case SpvDecorationBinding: case SpvDecorationDescriptorSet:
  case SpvDecorationLinkageAttributes: case SpvDecorationNoContraction:
  case SpvDecorationInputAttachmentIndex:
    vtn_warn(b, "Decoration not allowed on struct members: %s", spirv_decoration_name(d));
    break;
  case SpvDecorationSaturatedConversion: case SpvDecorationFuncParamAttr:
  case SpvDecorationFPRoundingMode: case SpvDecorationAlignment:
    if (!kernel_stage(b))
      vtn_warn(b, "Decoration only allowed for CL-style kernels: %s", spirv_decoration_name(d));
    break;
  default:
    unhandled_decoration(b, d);
  }
}

// Second pass over a struct's members, to be run after vtn_struct_member_decoration_cb has set
// row_major. It applies the stride to the matrix and then carries the new type outwards to the
// field.
void vtn_struct_member_matrix_stride_cb(vtn_translator *b, vtn_value *, int member,
                                        const vtn_decoration *dec, void *data)
{
  if (dec->decoration != SpvDecorationMatrixStride)
    return;
  vtn_fail_if(b, member < 0,
              "The MatrixStride decoration is only allowed on members of OpTypeStruct");
  const uint32_t stride = vtn_dec_operand(b, dec, 0);
  vtn_fail_if(b, stride == 0, "MatrixStride must be non-zero");

  auto *ctx = (vtn_struct_build *)data;
  vtn_type *member_type = own_member_type(b, ctx->type, member);
  vtn_type *mat = own_innermost_type(b, member_type);
  vtn_assert(b, is_float_matrix(mat->type));
  const unsigned kind = glsl_get_base_kind(mat->type);
  const unsigned rows = mat->type->vector_elements, cols = mat->type->matrix_columns;

  // For a row-major matrix the stride separates rows, so the two strides trade places. With
  // MatrixStride 16 and a component stride of 4, columns end up 4 bytes apart and the components
  // of a column 16 bytes apart.
  if (mat->row_major) {
    // The column type may still be shared, because own_innermost_type stops at the matrix. Its old
    // stride has to be read before it is overwritten.
    mat->array_element = vtn_type_clone_shallow(b, mat->array_element);
    mat->stride = mat->array_element->stride;
    mat->array_element->stride = stride;
    mat->type = glsl_numeric_type_with_layout(kind, rows, cols, stride, true, 0);
    mat->array_element->type = glsl_type_column_type(mat->type);
  } else {
    vtn_assert(b, mat->array_element->stride > 0);
    mat->stride = stride;
    mat->type = glsl_numeric_type_with_layout(kind, rows, cols, stride, false, 0);
  }

  // Enclosing array types still refer to the matrix type without the stride. When the member is a
  // bare matrix, member_type and mat are the same object and nothing needs rebuilding.
  if (member_type->base_type == vtn_base_type_array)
    vtn_array_type_rederive(member_type);
  ctx->fields[member].type = member_type->type;
}

void vtn_array_stride_cb(vtn_translator *b, vtn_value *val, int, const vtn_decoration *dec,
                         void *)
{
  vtn_type *type = val->type;
  if (dec->decoration == SpvDecorationArrayStride) {
    // Types that lead to a Block or BufferBlock struct keep their stride and the operand is
    // ignored. A pointer whose pointed type is not set counts as not leading to a block.
    if (type->base_type == vtn_base_type_pointer) {
      const vtn_type *p = type->pointed;
      if (p && p->base_type == vtn_base_type_struct && (p->block || p->buffer_block))
        return;
    } else if (vtn_type_has_block_struct(b, type)) {
      return;
    }
    const uint32_t stride = vtn_dec_operand(b, dec, 0);
    vtn_fail_if(b, stride == 0, "ArrayStride must be non-zero");
    type->stride = stride;
  } else if (dec->decoration == SpvDecorationArrayStrideIdEXT) {
    type->stride = (uint32_t)vtn_constant_as_uint(b, vtn_dec_operand(b, dec, 0));
  }
}

// Checks decorations on whole types without changing the type; the effects come from the other
// callbacks. Misplaced decorations only give a warning, while unknown ones stop the translation.
void vtn_type_decoration_cb(vtn_translator *b, vtn_value *val, int member,
                            const vtn_decoration *dec, void *)
{
  if (member != -1)
    return;
  vtn_type *type = val->type;
  const uint32_t d = dec->decoration;
  switch (d) {
  case SpvDecorationGLSLShared: case SpvDecorationGLSLPacked: case SpvDecorationCPacked:
  case SpvDecorationFPFastMathMode: case SpvDecorationUTFEncodedKHR:
  case SpvDecorationUserTypeGOOGLE:
    break;
  case SpvDecorationRelaxedPrecision: case SpvDecorationSpecId: case SpvDecorationInvariant:
  case SpvDecorationRestrict: case SpvDecorationAliased: case SpvDecorationConstant:
  case SpvDecorationIndex: case SpvDecorationBinding: case SpvDecorationDescriptorSet:
  case SpvDecorationLinkageAttributes: case SpvDecorationNoContraction:
  case SpvDecorationInputAttachmentIndex:
    vtn_warn(b, "Decoration not allowed on types: %s", spirv_decoration_name(d));
    break;
  case SpvDecorationRowMajor: case SpvDecorationColMajor: case SpvDecorationMatrixStride:
  case SpvDecorationBuiltIn: case SpvDecorationNoPerspective: case SpvDecorationFlat:
  case SpvDecorationPatch: case SpvDecorationCentroid: case SpvDecorationSample:
  case SpvDecorationVolatile: case SpvDecorationCoherent: case SpvDecorationNonWritable:
  case SpvDecorationNonReadable: case SpvDecorationUniform: case SpvDecorationUniformId:
  case SpvDecorationLocation: case SpvDecorationComponent: case SpvDecorationOffset:
  case SpvDecorationXfbBuffer: case SpvDecorationXfbStride: case SpvDecorationExplicitInterpAMD:
  case SpvDecorationOffsetIdEXT: case SpvDecorationUserSemantic:
    vtn_warn(b, "Decoration only allowed for struct members: %s", spirv_decoration_name(d));
    break;
  case SpvDecorationSaturatedConversion: case SpvDecorationFuncParamAttr:
  case SpvDecorationFPRoundingMode: case SpvDecorationAlignment:
    vtn_warn(b, "Decoration only allowed for CL-style kernels: %s", spirv_decoration_name(d));
    break;
  case SpvDecorationBlock:
    vtn_assert(b, type->base_type == vtn_base_type_struct);
    // These assertions depend on vtn_struct_block_flags_cb having already handled the same record.
    vtn_assert(b, type->block);
    break;
  case SpvDecorationBufferBlock:
    vtn_assert(b, type->base_type == vtn_base_type_struct);
    vtn_assert(b, type->buffer_block);
    break;
  case SpvDecorationArrayStride: case SpvDecorationArrayStrideIdEXT:
    vtn_assert(b, type->base_type == vtn_base_type_array ||
                    type->base_type == vtn_base_type_pointer);
    break;
  case SpvDecorationStream:
    vtn_assert(b, type->base_type == vtn_base_type_struct);
    break;
  default:
    unhandled_decoration(b, d);
  }
}
