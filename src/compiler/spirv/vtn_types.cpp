// Types: one vtn_type per OpType* instruction, with the IR type its values get, type
// compatibility, the block-nesting queries and the IR type of a variable in a mode.
#include <cstring>

#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// Returns a zeroed type from the translator's linear context, so nothing frees it by itself.
// Callers lean on the zeroes: length 0 marks an unsized array, stride 0 means no stride, a null
// pointed means no pointee yet, and a null IR type means values of the type have no data form.
vtn_type *new_type(vtn_translator *b, uint32_t id, uint32_t base_type)
{
  auto *t = (vtn_type *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_type));
  vtn_fail_if(b, !t, "Out of memory");
  t->id = id;
  t->base_type = base_type;
  return t;
}

// Builds the integer vector that holds one address of the format. A format with two 32-bit
// components gives a uvec2, and a width other than 32 bits is represented with 64-bit components.
const glsl_type *address_type_of_format(uint32_t format)
{
  const unsigned n = nir_addr_format_component_count((nir_addr_format)format);
  return glsl_builtin_numeric_lookup(
    nir_addr_format_width_bits((nir_addr_format)format) == 32 ? GLSL_TYPE_UINT : GLSL_TYPE_UINT64, n, 1);
}

// Width 32 lands in the default case. The OpTypeInt case has already refused widths other than 8,
// 16, 32 and 64, so a new caller must do the same or an odd width silently becomes 32 bits.
const glsl_type *int_type(unsigned width, bool is_signed)
{
  switch (width) {
  case 8: return is_signed ? glsl_int8_type() : glsl_uint8_type();
  case 16: return is_signed ? glsl_int16_type() : glsl_uint16_type();
  case 64: return is_signed ? glsl_int64_type() : glsl_uint64_type();
  default: return is_signed ? glsl_int_type() : glsl_uint_type();
  }
}

const glsl_type *float_type(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  const uint32_t width = w[2];
  // The encoding operand is optional, and the word count tells whether it is there. With it, the
  // width must match the encoding; without it, only the widths of the second switch pass, so an
  // 8-bit float needs an encoding.
  if (count > 3) {
    switch (w[3]) {
    case SpvFPEncodingBFloat16KHR:
      vtn_fail_if(b, width != 16, "Invalid Bfloat16 bit size: %u", width);
      return glsl_builtin_numeric_lookup(GLSL_TYPE_BFLOAT16, 1, 1);
    case SpvFPEncodingFloat8E4M3EXT:
      vtn_fail_if(b, width != 8, "Invalid E4M3 bit size: %u", width);
      return glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT_E4M3FN, 1, 1);
    case SpvFPEncodingFloat8E5M2EXT:
      vtn_fail_if(b, width != 8, "Invalid E5M2 bit size: %u", width);
      return glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT_E5M2, 1, 1);
    default:
      vtn_fail(b, "Unsupported OpTypeFloat encoding: %d", (int)w[3]);
    }
  }
  switch (width) {
  case 16: return glsl_float16_type();
  case 32: return glsl_float_type();
  case 64: return glsl_double_type();
  default: vtn_fail(b, "Invalid float bit size: %u", width);
  }
}

// The newest OpMemberName of member i, or null.
const char *member_name(const vtn_value *val, uint32_t i)
{
  // Member names share the decoration list with real decorations and are told apart by scope:
  // member 0 has VTN_DEC_STRUCT_MEMBER_NAME0, member 3 has that value minus 3. The walk stops at
  // the first match, so the order of the list decides which of several names wins.
  for (const vtn_decoration *dec = val->decoration; dec; dec = dec->next) {
    if (dec->scope == VTN_DEC_STRUCT_MEMBER_NAME0 - (int32_t)i)
      return dec->member_name;
  }
  return nullptr;
}

// Completes the type the caller has already hung on val. The IR type is built last, because
// members, names, offsets and flags are passed to it as one finished description and the
// decoration walks in between still edit them.
void struct_type(vtn_translator *b, vtn_value *val, const uint32_t *w, uint32_t count)
{
  vtn_type *t = val->type;
  // The first two words are the opcode word and the result id, and each further word is a member
  // type id. An empty struct has n == 0, which is why the allocation check below ignores null
  // arrays in that case.
  const uint32_t n = count - 2;
  t->length = n;
  t->members = (vtn_type **)linalloc_zalloc_array(b->lin_ctx, sizeof(vtn_type *), n);
  t->offsets = (uint32_t *)linalloc_zalloc_array(b->lin_ctx, sizeof(uint32_t), n);
  auto *fields = (glsl_member_desc *)linalloc_zalloc_array(b->lin_ctx, sizeof(glsl_member_desc), n);
  vtn_fail_if(b, n && (!t->members || !t->offsets || !fields), "Out of memory");

  for (uint32_t i = 0; i < n; i++) {
    t->members[i] = vtn_get_type(b, w[2 + i]);
    fields[i].type = t->members[i]->type;
    // Function types never get an IR type and are refused here. A pointer known only from its
    // forward declaration passes, since its address type is set at once; that is what lets a
    // struct hold a pointer to itself.
    vtn_fail_if(b, !fields[i].type, "Struct member %u has a type without an IR type", i);
    const char *name = member_name(val, i);
    fields[i].name = name ? name : linalloc_asprintf(b->lin_ctx, "field%u", i);
    // -1 stands for no location and no explicit offset. aggregate_without_layout tests for the
    // same value, so a 0 here would count as a real offset.
    fields[i].location = -1;
    fields[i].offset = -1;
  }

  vtn_struct_build ctx = {n, fields, t};
  vtn_for_each_decoration(b, val, vtn_struct_packed_cb, nullptr);
  vtn_for_each_decoration(b, val, vtn_struct_member_decoration_cb, &ctx);
  // A struct has an access flag only if all its members have it: start with the four flags set and
  // clear what a member lacks. With members that are {coherent, volatile} and {coherent}, coherent
  // remains. An empty struct keeps all four. This comes after the member decoration walk so that
  // it sees the members' access as that walk left it.
  uint32_t access = ACCESS_COHERENT | ACCESS_VOLATILE | ACCESS_NON_WRITEABLE_ONLY |
                    ACCESS_NON_WRITEABLE;
  for (uint32_t i = 0; i < n; i++)
    access &= t->members[i]->access;
  t->access = access;
  vtn_for_each_decoration(b, val, vtn_struct_member_matrix_stride_cb, &ctx);
  vtn_for_each_decoration(b, val, vtn_struct_block_flags_cb, nullptr);

  // The descriptions copied their member types before the decoration walks. They are read again
  // here so that a member type replaced or given a layout during a walk reaches the IR type.
  for (uint32_t i = 0; i < n; i++)
    fields[i].type = t->members[i]->type;
  // The block flags must be final by now, since they choose between an interface type and a plain
  // struct type. vtn_variable_ir_type later makes the same choice again from the IR type itself.
  if (t->block || t->buffer_block)
    t->type = glsl_interface_of(fields, n, 0, false, val->name ? val->name : "block");
  else
    t->type = glsl_struct_of(fields, n, val->name ? val->name : "struct", t->packed, 0);
}

// An image gets two IR types: type is the function-mode address that its values carry, and
// glsl_image describes the image itself. Variables are declared with the second one, through
// vtn_variable_ir_type.
void image_type(vtn_translator *b, vtn_value *val, const uint32_t *w, uint32_t count)
{
  vtn_type *t = val->type;
  const bool kernel = b->stage == ZORN_SHADER_KERNEL;
  t->type = vtn_mode_address_type(b, vtn_variable_mode_function);

  const vtn_type *sampled = vtn_get_type(b, w[2]);
  unsigned kind;
  if (kernel) {
    vtn_fail_if(b, sampled->base_type != vtn_base_type_void,
                "Sampled type of OpTypeImage must be void for kernels");
    kind = GLSL_TYPE_VOID;
  } else {
    vtn_fail_if(b, sampled->base_type != vtn_base_type_scalar,
                "Sampled type of OpTypeImage must be a scalar");
    // The value width of the sampled kind must be 32 bits, or 64 when SpvCapabilityInt64ImageEXT
    // is supported. A 16-bit scalar is refused in both cases.
    kind = glsl_get_base_kind(sampled->type);
    const unsigned bits = vtn_base_kind_value_bits(kind);
    if (spirv_capabilities_get(&b->supported_caps, SpvCapabilityInt64ImageEXT))
      vtn_fail_if(b, bits != 32 && bits != 64,
                  "Sampled type of OpTypeImage must be a 32 or 64-bit scalar");
    else
      vtn_fail_if(b, bits != 32, "Sampled type of OpTypeImage must be a 32-bit scalar");
  }

  const uint32_t dim = w[3];
  // This range check guards the table lookup below. The table has one entry per SPIR-V
  // dimensionality in numeric order, from 1D at 0 to SubpassData at 6.
  vtn_fail_if(b, dim > SpvDimSubpassData, "Invalid SPIR-V image dimensionality: %s (%u)",
              spirv_dim_name(dim), dim);
  static const uint8_t dims[] = {GLSL_SAMPLER_DIM_1D,   GLSL_SAMPLER_DIM_2D,
                                 GLSL_SAMPLER_DIM_3D,   GLSL_SAMPLER_DIM_CUBE,
                                 GLSL_SAMPLER_DIM_RECT, GLSL_SAMPLER_DIM_BUF,
                                 GLSL_SAMPLER_DIM_SUBPASS};
  unsigned sdim = dims[dim];
  const bool arrayed = w[5] != 0;
  // Multisampling is expressed as a different dimensionality rather than a flag, and only 2D and
  // subpass images have such a counterpart. Arrayed images keep their separate flag, so a
  // multisampled 2D array becomes MS with arrayed set.
  if (w[6]) {
    if (sdim == GLSL_SAMPLER_DIM_2D)
      sdim = GLSL_SAMPLER_DIM_MS;
    else if (sdim == GLSL_SAMPLER_DIM_SUBPASS)
      sdim = GLSL_SAMPLER_DIM_SUBPASS_MS;
    else
      vtn_fail(b, "Unsupported multisampled image type");
  }
  // The access qualifier is an optional tenth word. When absent, kernels get 0 (ReadOnly in
  // SPIR-V) and other stages get 2 (ReadWrite).
  t->access_qualifier = count > 9 ? w[9] : (kernel ? 0 : 2);

  const uint32_t format = w[8];
  vtn_fail_if(b, format >= SPIRV_IMAGEFORMAT_NAME_COUNT, "Invalid image format: %s (%u)",
              spirv_image_format_name(format), format);
  t->image_format = spirv_image_format_to_pipe_format(format);

  // Sampled operand 1 means the image is used with a sampler and gives a texture type; 2 means a
  // storage image and gives an image type. Other values leave the use open, which only kernels may
  // do, and these get an image type of void kind.
  switch (w[7]) {
  case 1: t->glsl_image = glsl_builtin_texture_lookup(sdim, arrayed, kind); break;
  case 2: t->glsl_image = glsl_builtin_image_lookup(sdim, arrayed, kind); break;
  default:
    vtn_fail_if(b, !kernel, "We need to know if the image will be sampled");
    t->glsl_image = glsl_builtin_image_lookup(sdim, arrayed, GLSL_TYPE_VOID);
  }
  vtn_fail_if(b, !t->glsl_image, "Unsupported image type");
}

// Handles all three pointer opcodes, because an id may be seen twice: OpTypeForwardPointer creates
// the type without a pointee, and the later OpTypePointer finds it and fills in the pointee.
// Without a forward declaration, OpTypePointer does both steps in one call.
void pointer_type(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  const uint32_t id = w[1], storage_class = w[2];
  vtn_value *val = vtn_value_at(b, id);

  if (opcode == SpvOpTypeUntypedPointerKHR) {
    vtn_push_value(b, id, vtn_value_type_type);
    vtn_type *t = new_type(b, id, vtn_base_type_pointer);
    t->storage_class = storage_class;
    t->type = vtn_mode_address_type(b, vtn_storage_class_mode(b, storage_class, nullptr, nullptr));
    val->type = t;
    vtn_for_each_decoration(b, val, vtn_array_stride_cb, nullptr);
    return;
  }

  const bool forward = opcode == SpvOpTypeForwardPointer;
  vtn_fail_if(b, forward && b->stage != ZORN_SHADER_KERNEL &&
                   storage_class != SpvStorageClassPhysicalStorageBuffer,
              "OpTypeForwardPointer is only allowed in Vulkan with the PhysicalStorageBuffer "
              "storage class");
  vtn_type *pointed = nullptr;
  if (!forward) {
    vtn_fail_if(b, count < 4, "OpTypePointer needs a pointee type");
    pointed = vtn_get_type(b, w[3]);
  }

  vtn_type *t;
  // The id is already a type, so it must be a pointer in the same storage class. A repeated
  // forward declaration then has nothing to add and returns. A real declaration goes on to set the
  // pointee, leaving the IR type chosen at the forward declaration in place.
  if (val->value_type == vtn_value_type_type) {
    t = val->type;
    vtn_fail_if(b, t->base_type != vtn_base_type_pointer || t->storage_class != storage_class,
                "The storage classes of an OpTypePointer and any OpTypeForwardPointers that "
                "provide forward declarations of it must match.");
    if (forward)
      return;
    // A null pointed is the mark of a pointer that is only forward declared, so a set one means
    // that OpTypePointer has already run for this id.
    vtn_fail_if(b, t->pointed,
                "While OpTypeForwardPointer can be used to provide a forward declaration of a "
                "pointer, OpTypePointer can only be used once for a given id.");
    vtn_fail_if(b, pointed->base_type != vtn_base_type_struct,
                "An OpTypePointer instruction must declare Pointer Type to be a pointer to an "
                "OpTypeStruct.");
  } else {
    vtn_push_value(b, id, vtn_value_type_type);
    vtn_fail_if(b, val->type, "Only pointers can have forward declarations");
    t = new_type(b, id, vtn_base_type_pointer);
    t->storage_class = storage_class;
    // The mode can depend on the pointee as well as on the storage class, so arrays are stripped
    // to show the element type: a pointer to an array of blocks is classed like a pointer to the
    // block. A forward declaration has no pointee and passes null.
    const uint32_t mode =
      vtn_storage_class_mode(b, storage_class, pointed ? vtn_type_strip_arrays(pointed) : nullptr,
                             nullptr);
    t->type = vtn_mode_address_type(b, mode);
    val->type = t;
  }
  if (forward)
    return;

  t->pointed = pointed;
  // A stride on a pointer matters only where memory has an explicit layout. In other storage
  // classes the decoration is not read and the stride stays 0; Workgroup joins the list only when
  // its explicit layout capability is supported.
  const bool explicit_layout =
    storage_class == SpvStorageClassUniform || storage_class == SpvStorageClassPushConstant ||
    storage_class == SpvStorageClassStorageBuffer ||
    storage_class == SpvStorageClassPhysicalStorageBuffer ||
    (storage_class == SpvStorageClassWorkgroup &&
     spirv_capabilities_get(&b->supported_caps, SpvCapabilityWorkgroupMemoryExplicitLayoutKHR));
  if (explicit_layout)
    vtn_for_each_decoration(b, val, vtn_array_stride_cb, nullptr);
}

void array_type(vtn_translator *b, vtn_value *val, uint32_t opcode, const uint32_t *w)
{
  vtn_type *t = val->type;
  t->array_element = vtn_get_type(b, w[2]);
  vtn_fail_if(b, !t->array_element->type, "Array element type has no IR type");
  if (opcode == SpvOpTypeArray) {
    const uint64_t length = vtn_constant_as_uint(b, w[3]);
    // Length 0 would become an unsized array, and lengths past 32 bits would be cut.
    vtn_fail_if(b, length == 0, "OpTypeArray length must be at least 1");
    vtn_fail_if(b, length > UINT32_MAX, "OpTypeArray length %llu does not fit 32 bits",
                (unsigned long long)length);
    t->length = (uint32_t)length;
  }
  // The stride has to be read before the IR array is made, because it becomes part of that type. A
  // runtime array arrives here with length still 0, which makes it unsized.
  vtn_for_each_decoration(b, val, vtn_array_stride_cb, nullptr);
  t->type = glsl_array_of(t->array_element->type, t->length, t->stride);
}

// Refuses a Block or BufferBlock struct nested in another.
void check_nested_blocks(vtn_translator *b, const vtn_type *t)
{
  if (t->base_type != vtn_base_type_struct || !(t->block || t->buffer_block))
    return;
  // The outer struct may be a block itself, so only its members are searched. The search goes
  // through arrays and inner structs: a Block holding an array of plain structs that contain
  // another Block still fails.
  for (uint32_t i = 0; i < t->length; i++) {
    vtn_fail_if(b, vtn_type_has_block_struct(b, t->members[i]),
                "Block and BufferBlock decorations cannot decorate a structure type that is "
                "nested at any level inside another structure type decorated with Block or "
                "BufferBlock.");
  }
}

// The pair of types being compared on the current path of vtn_types_compatible.
struct compat_visit {
  const vtn_type *a, *b;
  // The nodes live in the stack frames of the recursion and link back to the callers' nodes, so
  // the chain needs no allocation but must not be kept after the call returns.
  const compat_visit *prev;
};

// Compares by structure, so two declarations with different ids can match. Struct names, offsets
// and strides play no part; lengths, members and element types do.
bool types_compatible(vtn_translator *b, const vtn_type *t1, const vtn_type *t2,
                      const compat_visit *path)
{
  if (t1->id == t2->id)
    return true;
  if (t1->base_type != t2->base_type)
    return false;
  vtn_fail_if(b, t1->base_type >= VTN_BASE_TYPE_COUNT, "Invalid base type");
  // Cyclic types (self-referential structs behind physical pointers) meet the same pair again:
  // the pair is compatible when nothing else on the path differs.
  for (const compat_visit *v = path; v; v = v->prev) {
    // Take struct A holding a pointer to A and struct B holding a pointer to B. (A, B) leads to
    // the two pointers, then to (A, B) again, and the match here ends the recursion with true. The
    // recursion keeps the left and right types on their sides, so the swapped pair need not be
    // tested.
    if (v->a == t1 && v->b == t2)
      return true;
  }
  const compat_visit here = {t1, t2, path};

  switch (t1->base_type) {
  case vtn_base_type_array:
    return t1->length == t2->length &&
           types_compatible(b, t1->array_element, t2->array_element, &here);
  case vtn_base_type_struct:
    if (t1->length != t2->length)
      return false;
    for (uint32_t i = 0; i < t1->length; i++) {
      if (!types_compatible(b, t1->members[i], t2->members[i], &here))
        return false;
    }
    return true;
  case vtn_base_type_pointer:
    // Untyped pointers have no pointee. Two of them match on storage class alone, and one never
    // matches a typed pointer.
    if (!t1->pointed || !t2->pointed)
      return !t1->pointed && !t2->pointed && t1->storage_class == t2->storage_class;
    return types_compatible(b, t1->pointed, t2->pointed, &here);
  case vtn_base_type_accel_struct: case vtn_base_type_ray_query:
    return true;
  case vtn_base_type_function:
    // Function types match only through the id test at the top, never by structure.
    return false;
  case vtn_base_type_buffer:
    return t1->storage_class == t2->storage_class;
  default:
    // Comparing addresses is enough because equal IR types come from the shared type cache as the
    // same object.
    return t1->type == t2->type;
  }
}

} // namespace

const vtn_type *vtn_type_strip_arrays(const vtn_type *type)
{
  // Only array types are unwrapped; vectors and matrices also set array_element but are left
  // whole. Null is accepted and returned as null.
  while (type && type->base_type == vtn_base_type_array)
    type = type->array_element;
  return type;
}

const glsl_type *vtn_mode_address_type(vtn_translator *b, uint32_t mode)
{
  return address_type_of_format(vtn_mode_addr_format(b, mode));
}

namespace {

// A struct or interface type without its layout, out of line: its copy of the member list is
// a large frame that the common cases (numeric types, arrays of them) need not set up.
__attribute__((noinline)) const glsl_type *aggregate_without_layout(const glsl_type *type,
                                                                    unsigned kind)
{
  // First look for anything to strip, and stop at the first find. Returning the same pointer when
  // there is nothing is part of the contract: callers compare pointers to learn whether a type
  // changed.
  bool changed = type->explicit_alignment != 0 || glsl_type_is_row_major(type);
  const uint32_t n = type->length;
  for (uint32_t i = 0; i < n && !changed; i++) {
    const glsl_member_desc &m = type->fields.members[i];
    changed = m.offset != -1 || vtn_type_ir_without_layout(m.type) != m.type ||
              (m.flags & GLSL_MEMBER_MATRIX_LAYOUT_MASK);
  }
  if (!changed)
    return type;
  // A copy of the member list; the type cache keeps its own copy of the descriptions.
  glsl_member_desc local[8];
  // Up to 8 members fit in the local array, and a struct of 9 or more takes the heap path. The
  // delete below must stay tied to the same condition.
  glsl_member_desc *fields = n <= 8 ? local : new glsl_member_desc[n];
  for (uint32_t i = 0; i < n; i++) {
    fields[i] = type->fields.members[i];
    fields[i].type = vtn_type_ir_without_layout(fields[i].type);
    fields[i].offset = -1;
    fields[i].flags &= ~GLSL_MEMBER_MATRIX_LAYOUT_MASK;
  }
  const glsl_type *result =
    kind == GLSL_TYPE_STRUCT
      ? glsl_struct_of(fields, n, glsl_type_name(type), glsl_type_is_packed(type), 0)
      : glsl_interface_of(fields, n, glsl_type_interface_packing(type), false,
                          glsl_type_name(type));
  if (fields != local)
    delete[] fields;
  return result;
}

} // namespace

// Returns the type without strides, offsets, alignment and matrix layout, recursing through arrays
// and members. A float array of length 4 with stride 16 becomes the same array with stride 0. A
// type with no layout comes back as the same pointer, and kinds other than numeric, bool, array,
// struct and interface pass through unchanged.
const glsl_type *vtn_type_ir_without_layout(const glsl_type *type)
{
  const unsigned kind = glsl_get_base_kind(type);
  if (glsl_base_kind_is_numeric(kind) || kind == GLSL_TYPE_BOOL) {
    if (!type->explicit_stride && !type->explicit_alignment && !glsl_type_is_row_major(type))
      return type;
    return glsl_numeric_type_with_layout(kind, type->vector_elements, type->matrix_columns, 0,
                                         false, 0);
  }
  if (kind == GLSL_TYPE_ARRAY) {
    const glsl_type *elem = vtn_type_ir_without_layout(type->fields.array);
    if (elem == type->fields.array && !type->explicit_stride)
      return type;
    return glsl_array_of(elem, type->length, 0);
  }
  if (kind == GLSL_TYPE_STRUCT || kind == GLSL_TYPE_INTERFACE)
    return aggregate_without_layout(type, kind);
  return type;
}

bool vtn_types_compatible(vtn_translator *b, const vtn_type *t1, const vtn_type *t2)
{
  return types_compatible(b, t1, t2, nullptr);
}

// Looks through arrays and struct members but not through pointers. A type can contain itself only
// by way of a pointer, so the recursion ends even for self-referential structs, and a block behind
// a pointer does not count as nested.
bool vtn_type_has_block_struct(vtn_translator *b, const vtn_type *type)
{
  type = vtn_type_strip_arrays(type);
  if (!type || type->base_type != vtn_base_type_struct)
    return false;
  if (type->block || type->buffer_block)
    return true;
  for (uint32_t i = 0; i < type->length; i++) {
    if (vtn_type_has_block_struct(b, type->members[i]))
      return true;
  }
  return false;
}

// A lone block gives false and an array of it true. The array need not hold the block directly: an
// array of plain structs with a block inside also counts.
bool vtn_type_is_array_of_block(vtn_translator *b, const vtn_type *type)
{
  return type->base_type == vtn_base_type_array && vtn_type_has_block_struct(b, type);
}

// The layout-free IR type of a variable's (part's) type; a type with no data representation
// (a function or void type reached from a malformed module) cannot be a variable's.
static const glsl_type *plain_variable_type(vtn_translator *b, const vtn_type *type)
{
  vtn_fail_if(b, !type->type, "Type %u of a variable has no data representation", type->id);
  return vtn_type_ir_without_layout(type->type);
}

// The mode decides two things: whether opaque types are replaced by their image or sampler types,
// and whether the explicit layout survives. A variable without a type, such as one reached through
// an untyped declaration, gets void.
const glsl_type *vtn_variable_ir_type(vtn_translator *b, const vtn_type *type, uint32_t mode)
{
  if (!type)
    return glsl_void_type();
  switch (mode) {
  case vtn_variable_mode_atomic_counter:
    vtn_fail_if(b, glsl_type_strip_arrays(type->type) != glsl_uint_type(),
                "Variables in the AtomicCounter storage class should be (possibly arrays of "
                "arrays of) uint.");
    // The array shape is kept while the element is swapped: uint[3] becomes atomic_uint[3].
    return glsl_type_copy_array_shape(glsl_atomic_uint_type(), type->type);
  case vtn_variable_mode_uniform:
    // The ordinary IR type of an image or sampler is only an address, so uniforms are rebuilt from
    // the inside out with the real opaque types in their place. Array strides are carried over
    // from the existing IR type.
    switch (type->base_type) {
    case vtn_base_type_array:
      return glsl_array_of(vtn_variable_ir_type(b, type->array_element, mode), type->length,
                           type->type->explicit_stride);
    case vtn_base_type_struct: {
      const uint32_t n = type->length;
      bool changed = false;
      auto *fields =
        (glsl_member_desc *)linalloc_alloc_array(b->lin_ctx, sizeof(glsl_member_desc), n);
      vtn_fail_if(b, n && !fields, "Out of memory");
      for (uint32_t i = 0; i < n; i++) {
        // Starting from the existing description keeps the member's name, offset and flags; only
        // its type may change. If no member changed, the original struct is returned, so ordinary
        // data structs keep their identity.
        fields[i] = *glsl_type_member_desc(type->type, i);
        const glsl_type *mt = vtn_variable_ir_type(b, type->members[i], mode);
        changed |= mt != fields[i].type;
        fields[i].type = mt;
      }
      if (!changed)
        return type->type;
      if (glsl_type_is_interface(type->type))
        return glsl_interface_of(fields, n, 0, false, glsl_type_name(type->type));
      return glsl_struct_of(fields, n, glsl_type_name(type->type),
                            glsl_type_is_packed(type->type), 0);
    }
    case vtn_base_type_image:
      vtn_assert(b, glsl_get_base_kind(type->glsl_image) == GLSL_TYPE_TEXTURE);
      return type->glsl_image;
    case vtn_base_type_sampler:
      return glsl_plain_sampler_type();
    case vtn_base_type_sampled_image: {
      // The sampled image's own IR type is a two-component integer vector, so the variable's
      // sampler type is derived from the image instead: its dimensionality, arrayness and sampled
      // kind.
      const glsl_type *img = type->image->glsl_image;
      return glsl_builtin_sampler_lookup(glsl_type_sampler_dim(img), false,
                                         glsl_type_is_arrayed(img), img->sampled_kind);
    }
    default:
      return type->type;
    }
  case vtn_variable_mode_image: {
    const vtn_type *inner = vtn_type_strip_arrays(type);
    vtn_assert(b, inner->base_type == vtn_base_type_image);
    return glsl_type_copy_array_shape(inner->glsl_image, type->type);
  }
  default:
    break;
  }
  // Tested after the uniform, image and atomic counter modes, which behave alike in every
  // environment. For the remaining modes OpenCL keeps the layout.
  if (b->options->environment == NIR_SPIRV_OPENCL)
    return type->type;
  // Modes backed by buffers or physical memory need their offsets and strides to address data.
  // Elsewhere the layout is dropped, so variables whose types differ only in layout end up with
  // the same IR type.
  switch (mode) {
  case vtn_variable_mode_ubo: case vtn_variable_mode_ssbo: case vtn_variable_mode_phys_ssbo:
  case vtn_variable_mode_push_constant: case vtn_variable_mode_shader_record:
    return type->type;
  case vtn_variable_mode_workgroup:
    if (spirv_capabilities_get(&b->supported_caps, SpvCapabilityWorkgroupMemoryExplicitLayoutKHR))
      return type->type;
    return plain_variable_type(b, type);
  case vtn_variable_mode_input: case vtn_variable_mode_output:
    // A shader that streams its outputs out (execution mode Xfb) keeps the members' offsets,
    // which the capture of an array of blocks reads from the block's type.
    if (b->shader && b->shader->info.has_transform_feedback_varyings)
      return type->type;
    return plain_variable_type(b, type);
  default:
    return plain_variable_type(b, type);
  }
}

bool vtn_type_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                           uint32_t count)
{
  // Pointers are handled first because the check below refuses an id that already has a type,
  // which is the normal state of a pointer declared forward.
  if (opcode == SpvOpTypePointer || opcode == SpvOpTypeForwardPointer ||
      opcode == SpvOpTypeUntypedPointerKHR) {
    pointer_type(b, opcode, w, count);
    return true;
  }

  vtn_value *val = vtn_push_value(b, w[1], vtn_value_type_type);
  vtn_fail_if(b, val->type, "Only pointers can have forward declarations");
  // The type is attached to the value before the switch because the helpers for structs, arrays
  // and images fetch it from there. Void is a placeholder that the other cases overwrite.
  vtn_type *t = new_type(b, w[1], vtn_base_type_void);
  val->type = t;

  switch (opcode) {
  case SpvOpTypeVoid:
    t->type = glsl_void_type();
    break;
  case SpvOpTypeBool:
    t->base_type = vtn_base_type_scalar;
    t->length = 1;
    t->type = glsl_bool_type();
    break;
  case SpvOpTypeInt:
    vtn_fail_if(b, w[2] != 8 && w[2] != 16 && w[2] != 32 && w[2] != 64,
                "Invalid int bit size: %u", w[2]);
    t->base_type = vtn_base_type_scalar;
    t->length = 1;
    t->type = int_type(w[2], w[3] != 0);
    break;
  case SpvOpTypeFloat:
    t->base_type = vtn_base_type_scalar;
    t->length = 1;
    t->type = float_type(b, w, count);
    break;
  case SpvOpTypeVector: {
    vtn_type *comp = vtn_get_type(b, w[2]);
    const uint32_t n = w[3];
    vtn_fail_if(b, comp->base_type != vtn_base_type_scalar,
                "Base type for OpTypeVector must be a scalar");
    vtn_fail_if(b, n != 2 && n != 3 && n != 4 && n != 8 && n != 16,
                "Invalid component count for OpTypeVector");
    t->base_type = vtn_base_type_vector;
    t->length = n;
    t->array_element = comp;
    const unsigned kind = glsl_get_base_kind(comp->type);
    // The stride is the tightly packed component size in bytes: 8 for a double vector, 2 for a
    // 16-bit one. Bool takes 4 bytes here instead of a size computed from its value width.
    t->stride = kind == GLSL_TYPE_BOOL ? 4 : vtn_base_kind_value_bits(kind) / 8;
    t->type = glsl_numeric_type_with_layout(kind, n, 1, 0, false, 0);
    vtn_fail_if(b, glsl_type_is_error(t->type), "Invalid component count for OpTypeVector");
    break;
  }
  case SpvOpTypeMatrix: {
    vtn_type *col = vtn_get_type(b, w[2]);
    const uint32_t n = w[3];
    vtn_fail_if(b, col->base_type != vtn_base_type_vector,
                "Base type for OpTypeMatrix must be a vector");
    vtn_fail_if(b, n < 2 || n > 4, "Invalid column count for OpTypeMatrix");
    t->base_type = vtn_base_type_matrix;
    t->length = n;
    t->array_element = col;
    t->type = glsl_numeric_type_with_layout(glsl_get_base_kind(col->type),
                                            col->type->vector_elements, n, 0, false, 0);
    vtn_fail_if(b, glsl_type_is_error(t->type), "Unsupported base type for OpTypeMatrix");
    break;
  }
  case SpvOpTypeArray: case SpvOpTypeRuntimeArray:
    // The length word must be known to exist before array_type reads it. A runtime array has none.
    vtn_fail_if(b, opcode == SpvOpTypeArray && count < 4, "OpTypeArray needs a length");
    t->base_type = vtn_base_type_array;
    array_type(b, val, opcode, w);
    break;
  case SpvOpTypeStruct:
    t->base_type = vtn_base_type_struct;
    struct_type(b, val, w, count);
    break;
  // An opaque type is treated as a struct with no members, and gets the same four access flags
  // that struct_type leaves on an empty struct.
  case SpvOpTypeOpaque: {
    const char *name = vtn_string_operand(b, w, count, 2);
    t->base_type = vtn_base_type_struct;
    t->access = ACCESS_COHERENT | ACCESS_VOLATILE | ACCESS_NON_WRITEABLE_ONLY |
                ACCESS_NON_WRITEABLE;
    t->type = glsl_struct_of(nullptr, 0, name, false, 0);
    break;
  }
  case SpvOpTypeImage:
    t->base_type = vtn_base_type_image;
    image_type(b, val, w, count);
    break;
  case SpvOpTypeSampler:
    t->base_type = vtn_base_type_sampler;
    t->type = vtn_mode_address_type(b, vtn_variable_mode_function);
    break;
  case SpvOpTypeSampledImage: {
    vtn_type *image = vtn_get_type(b, w[2]);
    vtn_fail_if(b, image->base_type != vtn_base_type_image,
                "Image Type operand of OpTypeSampledImage must be an image type");
    const unsigned dim = glsl_type_sampler_dim(image->glsl_image);
    vtn_fail_if(b, dim == GLSL_SAMPLER_DIM_SUBPASS || dim == GLSL_SAMPLER_DIM_SUBPASS_MS,
                "%s must not have a Dim of SubpassData.",
                "Image Type operand of OpTypeSampledImage");
    // The version word keeps the major number in bits 16 to 23 and the minor in bits 8 to 15, so
    // 0x10600 is 1.6. Buffer images only cause a warning, and the type is still created.
    if (dim == GLSL_SAMPLER_DIM_BUF && b->version >= 0x10600)
      vtn_warn(b, "Starting with SPIR-V 1.6, %s must not have a Dim of Buffer.",
               "Image Type operand of OpTypeSampledImage");
    t->base_type = vtn_base_type_sampled_image;
    t->image = image;
    const bool wide =
      nir_addr_format_width_bits((nir_addr_format)vtn_mode_addr_format(b, vtn_variable_mode_function)) == 64;
    // The value is a pair of integers as wide as a function-mode address: uvec2 for 32-bit
    // addresses, u64vec2 for 64-bit ones.
    t->type = glsl_builtin_numeric_lookup(wide ? GLSL_TYPE_UINT64 : GLSL_TYPE_UINT, 2, 1);
    break;
  }
  case SpvOpTypeFunction: {
    t->base_type = vtn_base_type_function;
    t->return_type = vtn_get_type(b, w[2]);
    // Words 0 to 2 hold the opcode, the id and the return type, so the rest are parameters; a
    // count of 5 gives two. The IR type stays null on purpose of the checks elsewhere, which
    // refuse functions as struct members, array elements or variables.
    t->length = count - 3;
    t->params = (vtn_type **)linalloc_zalloc_array(b->lin_ctx, sizeof(vtn_type *), t->length);
    vtn_fail_if(b, t->length && !t->params, "Out of memory");
    for (uint32_t i = 0; i < t->length; i++)
      t->params[i] = vtn_get_type(b, w[3 + i]);
    break;
  }
  case SpvOpTypeEvent:
    t->base_type = vtn_base_type_event;
    t->type = b->shader->info.cs.ptr_size == 64 ? glsl_int64_type() : glsl_int_type();
    break;
  case SpvOpTypeRayQueryKHR:
    t->base_type = vtn_base_type_ray_query;
    t->type = glsl_uint64_type();
    if (b->stage == ZORN_SHADER_FRAGMENT)
      t->access = ACCESS_INCLUDE_HELPERS;
    break;
  case SpvOpTypeBufferEXT: {
    const uint32_t sc = w[2];
    vtn_fail_if(b, sc != SpvStorageClassUniform && sc != SpvStorageClassStorageBuffer,
                "Storage Class must be Uniform or StorageBuffer.");
    t->base_type = vtn_base_type_buffer;
    // The storage class is recorded because types_compatible tells buffer types apart by it alone.
    t->storage_class = sc;
    t->type = vtn_mode_address_type(b, vtn_storage_class_mode(b, sc, nullptr, nullptr));
    break;
  }
  case SpvOpTypeAccelerationStructureKHR:
    t->base_type = vtn_base_type_accel_struct;
    t->type = glsl_uint64_type();
    break;
  case SpvOpTypeCooperativeMatrixKHR:
    vtn_handle_cmat_type(b, val, opcode, w, count);
    break;
  default:
    // The OpenCL pipe, queue and reserve-id types among them.
    vtn_fail_unhandled_opcode(b, opcode);
  }

  // General decorations are walked last, once the type is complete. Structs and arrays have
  // already done the walks that feed their IR type. The nesting check relies on the block flags
  // set in struct_type, and on member types having been declared, with their own flags, before
  // this one.
  vtn_for_each_decoration(b, val, vtn_type_decoration_cb, nullptr);
  check_nested_blocks(b, t);
  return true;
}
