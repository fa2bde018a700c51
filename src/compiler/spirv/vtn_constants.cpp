// Constants and specialization constants of the types, constants and variables section, and
// reading constants and undefined values as SSA value trees.
#include <cstring>

#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"
#include "compiler/ir/nir_info.h"
#include "util/numeric/float8.h"

namespace {

// A null array keeps one element pointer per element; longer arrays than this would make the
// front end allocate gigabytes for a single instruction.
constexpr uint32_t MAX_NULL_ARRAY_ELEMENTS = 1u << 22;
// The payload of a scalar constant: one slot.
constexpr uint32_t SLOT_BYTES = sizeof(nir_const_slot);

// Nodes come zeroed from the translator's linear context, and several callers depend on that: a
// leaf has no elements, and a 32-bit write leaves the upper half of its slot zero. Nothing here
// frees a node on its own, so trees may share children freely.
nir_const_init *new_const(vtn_translator *b)
{
  auto *c = (nir_const_init *)linalloc_zalloc(b->lin_ctx, sizeof(nir_const_init));
  vtn_fail_if(b, !c, "Out of memory");
  return c;
}

nir_const_init **new_elements(vtn_translator *b, uint32_t n)
{
  auto *e = (nir_const_init **)linalloc_zalloc_array(b->lin_ctx, sizeof(nir_const_init *), n);
  // An empty struct asks for zero elements, so a null result counts as an allocation failure only
  // when n is non-zero.
  vtn_fail_if(b, n && !e, "Out of memory");
  return e;
}

unsigned kind_of(const vtn_type *type)
{
  // A vtn type without an IR type is reported as void, so callers can test the kind without
  // checking the pointer first.
  return type->type ? glsl_get_base_kind(type->type) : GLSL_TYPE_VOID;
}

unsigned value_bits(const vtn_type *type)
{
  return vtn_base_kind_value_bits(kind_of(type));
}

// The specialization entry a value's SpecId selects: the first of that id whose size is the
// constant's (`size` bytes). Entries of another size (size 0 among them) are invalid usage and
// passed over, so that the constant keeps its default rather than taking a part of an entry or
// bytes past it.
const spirv_spec_entry *spec_entry(vtn_translator *b, vtn_value *val, uint64_t size)
{
  struct find_spec {
    bool has_id;
    uint32_t id;
  } find = {false, 0};
  vtn_for_each_decoration(b, val, [](vtn_translator *b, vtn_value *, int member,
                                     const vtn_decoration *dec, void *data) {
    if (dec->decoration != SpvDecorationSpecId)
      return;
    // SpecId belongs to a whole constant; one placed on a struct member is rejected rather than
    // silently matched.
    vtn_assert(b, member == -1);
    auto *f = (find_spec *)data;
    f->has_id = true;
    f->id = vtn_dec_operand(b, dec, 0);
  }, &find);
  // Without a SpecId, or with no list from the application, the caller keeps the default it has
  // already stored.
  if (!find.has_id || !b->spec_list)
    return nullptr;
  for (uint32_t i = 0; i < b->spec_list->count; i++) {
    const spirv_spec_entry *e = &b->spec_list->entries[i];
    if (e->id == find.id && e->size != 0 && e->size == size)
      return e;
  }
  return nullptr;
}

// The application's value of a scalar specialization constant of `size` bytes (at most a
// slot's), over the default in slot.
void specialize_slot(vtn_translator *b, vtn_value *val, nir_const_slot *slot, uint32_t size)
{
  // Only `size` bytes are overwritten and the rest of the slot stays as the caller left it. A
  // 16-bit constant thus replaces two bytes and keeps the zeros above them.
  static_assert(SLOT_BYTES >= 8, "a slot holds the widest scalar");
  if (const spirv_spec_entry *e = spec_entry(b, val, size))
    memcpy(slot, e->data, e->size);
}

nir_const_init *scalar_constant(vtn_translator *b, uint32_t opcode, const vtn_type *type,
                                const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, type->base_type != vtn_base_type_scalar, "Result type of %s must be a scalar",
              spirv_opcode_name(opcode));
  const unsigned bits = value_bits(type);
  // Booleans have one bit and no literal word; their values come from the True and False opcodes
  // handled in vtn_constant_insn_handler.
  vtn_fail_if(b, bits == 1, "Unsupported SpvOpConstant bit size: %u", bits);
  nir_const_init *c = new_const(b);
  if (bits == 64) {
    vtn_fail_if(b, count < 5, "A 64-bit %s needs two value words", spirv_opcode_name(opcode));
    // The low-order word comes first: w[3] = 1 and w[4] = 2 give 0x0000000200000001.
    c->values[0].u64 = (uint64_t)w[3] | ((uint64_t)w[4] << 32);
  } else {
    // Narrow literals fill a whole word and may be sign-extended, so the excess bits are masked
    // off. A 16-bit -1 stored as 0xffffffff becomes 0x0000ffff in the slot.
    c->values[0].u32 = bits == 32 ? w[3] : bits == 16 ? (w[3] & 0xffff) : (w[3] & 0xff);
  }
  return c;
}

// Composites and the replicate forms; sets the undef flag of the value.
nir_const_init *composite_constant(vtn_translator *b, vtn_value *val, uint32_t opcode,
                                   const uint32_t *w, uint32_t count)
{
  const vtn_type *type = val->type;
  const bool replicate = opcode == SpvOpConstantCompositeReplicateEXT ||
                         opcode == SpvOpSpecConstantCompositeReplicateEXT;
  // A cooperative matrix constant is one value repeated over the matrix, so it takes a single
  // constituent whatever its dimensions.
  const uint32_t n = type->base_type == vtn_base_type_cooperative_matrix ? 1 : type->length;
  if (replicate)
    vtn_fail_if(b, count != 4, "%s has %u constituents, expected 1", spirv_opcode_name(opcode),
                count - 3);
  else
    vtn_fail_if(b, count - 3 != n, "%s has %u constituents, expected %u",
                spirv_opcode_name(opcode), count - 3, n);

  nir_const_init **elems = new_elements(b, n);
  // The plain form starts as undef and loses that at the first constituent that is a constant not
  // itself flagged undef, so one defined member is enough. The replicate form starts as defined
  // and changes only when its constituent is an undef value.
  bool undef = !replicate;
  for (uint32_t i = 0; i < (replicate ? 1u : n); i++) {
    vtn_value *elem = vtn_value_at(b, w[3 + i]);
    nir_const_init *tree;
    if (elem->value_type == vtn_value_type_constant) {
      tree = elem->constant;
      if (!replicate && !(elem->flags & VTN_VALUE_IS_UNDEF_CONSTANT))
        undef = false;
    } else if (elem->value_type == vtn_value_type_undef) {
      // An undef constituent is given a null tree of its own type, so the finished composite has
      // no gaps and later walks need no special case.
      vtn_fail_if(b, !elem->type, "Value %u does not have a type", w[3 + i]);
      tree = vtn_null_constant(b, elem->type);
      if (replicate)
        undef = true;
    } else {
      vtn_fail(b, "only constants or undefs allowed for %s", spirv_opcode_name(opcode));
    }
    elems[i] = tree;
  }
  if (replicate) {
    // All n entries point at the same child. A node reachable from a finished constant must
    // therefore not be written in place, as the change would show up in every element;
    // composite_insert copies nodes for this reason.
    for (uint32_t i = 1; i < n; i++)
      elems[i] = elems[0];
  }
  if (undef)
    val->flags |= VTN_VALUE_IS_UNDEF_CONSTANT;

  nir_const_init *c = new_const(b);
  switch (type->base_type) {
  case vtn_base_type_vector:
    // Vectors are leaves: their components are gathered into the node's own slots and the elems
    // array is dropped. The limit keeps the copy inside those slots.
    vtn_fail_if(b, n > 16, "Vector constants hold at most 16 components");
    for (uint32_t i = 0; i < n; i++)
      c->values[i] = elems[i]->values[0];
    break;
  case vtn_base_type_matrix: case vtn_base_type_array: case vtn_base_type_struct:
    // For these types the array built above becomes the node's child list, and the constituents'
    // trees are linked in, not copied.
    c->num_elements = n;
    c->elements = elems;
    break;
  case vtn_base_type_cooperative_matrix:
    c->values[0] = elems[0]->values[0];
    break;
  default:
    vtn_fail(b, "Result type of %s must be a composite type", spirv_opcode_name(opcode));
  }
  return c;
}

uint32_t descriptor_size(vtn_translator *b, const vtn_type *type)
{
  const spirv_to_nir_options *o = b->options;
  uint32_t size, align;
  switch (type->base_type) {
  case vtn_base_type_sampler:
    size = o->sampler_descriptor_size, align = o->sampler_descriptor_alignment;
    break;
  case vtn_base_type_image:
    size = o->image_descriptor_size, align = o->image_descriptor_alignment;
    break;
  case vtn_base_type_accel_struct: case vtn_base_type_buffer:
    size = o->buffer_descriptor_size, align = o->buffer_descriptor_alignment;
    break;
  default:
    vtn_fail(b, "Type must be an OpTypeBufferKHR, OpTypeImage, OpTypeAccelerationStructureKHR, "
                "OpTypeTensorARM, or OpTypeSampler instruction.");
  }
  // An alignment of zero means the size is used as it is, and it would also break the mask below.
  if (align == 0)
    return size;
  // Rounds up to a multiple of the alignment, which must be a power of two: size 20 with alignment
  // 16 gives 35 & ~15 = 32. The sum is made in 64 bits so that it cannot wrap before masking.
  return (uint32_t)(((uint64_t)size + align - 1) & ~(uint64_t)(align - 1));
}

// Element i of a data array from bytes at data (bounded by the caller).
void read_element(nir_const_slot *slot, unsigned elem_bytes, const uint8_t *data)
{
  memcpy(slot, data, elem_bytes);
}

nir_const_init *data_constant(vtn_translator *b, vtn_value *val, uint32_t opcode,
                              const uint32_t *w, uint32_t count)
{
  const vtn_type *type = val->type;
  vtn_fail_if(b, type->base_type != vtn_base_type_array, "Result type must be an array");
  const unsigned kind = kind_of(type->array_element);
  vtn_fail_if(b, !vtn_base_kind_is_integer(kind), "Element type must be a scalar integer");
  const unsigned bits = vtn_base_kind_value_bits(kind);
  const unsigned elem_bytes = bits == 1 ? 0 : bits / 8;
  const uint32_t n = type->length;

  // The product is taken in 64 bits because n comes from the module. Three 16-bit elements need 6
  // bytes, which fit in two data words; the padding at the end of the last word is allowed and
  // ignored.
  const uint64_t need = (uint64_t)n * elem_bytes;
  vtn_fail_if(b, need > (uint64_t)(count - 3) * 4,
              "%s needs %llu data bytes but the instruction holds %u", spirv_opcode_name(opcode),
              (unsigned long long)need, (count - 3) * 4);
  const uint8_t *bytes = (const uint8_t *)(w + 3);
  // An override replaces the whole array or nothing, and its size must equal the unpadded byte
  // count: 6 for three 16-bit elements, not 8. That equality is what keeps the element reads below
  // within the entry's data.
  const spirv_spec_entry *e = opcode == SpvOpSpecConstantDataKHR ? spec_entry(b, val, need) : nullptr;
  if (e)
    bytes = (const uint8_t *)e->data;

  nir_const_init *c = new_const(b);
  c->num_elements = n;
  c->elements = new_elements(b, n);
  for (uint32_t i = 0; i < n; i++) {
    c->elements[i] = new_const(b);
    // Elements lie back to back, so 16-bit element 3 starts at byte 6. The node was zeroed, so the
    // bytes of the slot above a narrow element stay zero.
    read_element(&c->elements[i]->values[0], elem_bytes, bytes + (size_t)i * elem_bytes);
  }
  val->flags &= ~VTN_VALUE_IS_UNDEF_CONSTANT;
  return c;
}

// ---- OpSpecConstantOp --------------------------------------------------------------------

// The constant or undef operand's tree (undefs read as null).
const nir_const_init *operand_tree(vtn_translator *b, uint32_t id, bool *is_undef = nullptr)
{
  vtn_value *v = vtn_value_at(b, id);
  if (is_undef)
    *is_undef = v->value_type == vtn_value_type_undef;
  if (v->value_type == vtn_value_type_undef) {
    vtn_fail_if(b, !v->type, "Value %u does not have a type", id);
    return vtn_null_constant(b, v->type);
  }
  return vtn_value_of_kind(b, id, vtn_value_type_constant)->constant;
}

unsigned component_count(const vtn_type *t)
{
  // A type without an IR type counts as a single component.
  return t->type ? t->type->vector_elements : 1;
}

nir_const_init *vector_shuffle(vtn_translator *b, const vtn_type *type, const uint32_t *w,
                               uint32_t count)
{
  vtn_fail_if(b, count < 6, "OpVectorShuffle needs two vectors");
  const vtn_type *t0 = vtn_get_value_type(b, w[4]), *t1 = vtn_get_value_type(b, w[5]);
  const uint32_t n0 = component_count(t0), n1 = component_count(t1);
  vtn_assert(b, n0 + n1 < 16);
  vtn_assert(b, value_bits(t0) == value_bits(type) && value_bits(t1) == value_bits(type));
  const nir_const_init *c0 = operand_tree(b, w[4]), *c1 = operand_tree(b, w[5]);
  // Shuffle literals number the components of both vectors as one sequence. With a two- and a
  // three-component source, literal 3 reads candidates[2 + 1], which is component 1 of the second
  // vector.
  nir_const_slot candidates[32];
  for (uint32_t i = 0; i < n0; i++)
    candidates[i] = c0->values[i];
  for (uint32_t i = 0; i < n1; i++)
    candidates[n0 + i] = c1->values[i];

  nir_const_init *c = new_const(b);
  const uint32_t lits = count - 6;
  // The number of literals sets how many result slots are written, so it is bounded before the
  // loop.
  vtn_fail_if(b, lits > 16, "OpVectorShuffle yields at most 16 components");
  for (uint32_t i = 0; i < lits; i++) {
    const uint32_t lit = w[6 + i];
    // This literal means that the component has no source and may hold anything. It has to be
    // tested first, since the range check below would refuse it.
    if (lit == 0xffffffffu) {
      c->values[i].u64 = 0xdeadbeefdeadbeefull;
    } else {
      vtn_fail_if(b, lit >= n0 + n1,
                  "All Component literals must either be FFFFFFFF or in [0, N - 1] (inclusive).");
      c->values[i] = candidates[lit];
    }
  }
  return c;
}

// One index step of an extract or insert through a type: the type reached, and whether the
// step selects a vector component (no further step may follow one).
const vtn_type *index_step(vtn_translator *b, uint32_t opcode, const vtn_type *t, uint32_t pos,
                           uint32_t index, bool *component)
{
  *component = false;
  switch (t->base_type) {
  case vtn_base_type_struct: case vtn_base_type_matrix: case vtn_base_type_array:
  case vtn_base_type_vector:
    // Every index is checked against the type, so a caller may use it on a tree built from that
    // type once this function returns.
    vtn_fail_if(b, index >= t->length, "%uth index of %s is %u but the type has only %u elements",
                pos, spirv_opcode_name(opcode), index, t->length);
    break;
  case vtn_base_type_cooperative_matrix:
    // The index is not looked at: a cooperative matrix constant holds one value that stands for
    // all of its elements.
    return t->array_element;
  default:
    vtn_fail(b, "%s must only index into composite types", spirv_opcode_name(opcode));
  }
  // Struct members each have their own type, while the other composites have one element type for
  // every index.
  if (t->base_type == vtn_base_type_struct)
    return t->members[index];
  *component = t->base_type == vtn_base_type_vector;
  return t->array_element;
}

// The child of a composite tree at an element index (a struct, matrix or array level).
nir_const_init *tree_child(vtn_translator *b, const nir_const_init *tree, uint32_t index)
{
  // The type has already bounded the index; this checks the tree itself, whose child list can be
  // empty, as it is for leaves.
  vtn_assert(b, index < tree->num_elements);
  return tree->elements[index];
}

// A copy of one tree node whose children are shared with the source.
nir_const_init *shallow_copy(vtn_translator *b, const nir_const_init *src)
{
  nir_const_init *c = new_const(b);
  *c = *src;
  // The node gets its own child array, because the struct copy alone would leave both nodes
  // pointing at one array and a later element write would alter the source.
  if (src->num_elements) {
    c->elements = new_elements(b, src->num_elements);
    memcpy(c->elements, src->elements, src->num_elements * sizeof(nir_const_init *));
  }
  return c;
}

// Walks type and tree together, one index at a time. For an array of vec4 and the indices 2, 1,
// the first step moves to elements[2] and the second copies values[1] of that node into slot 0 of
// a new scalar.
nir_const_init *composite_extract(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, count < 5, "OpCompositeExtract needs a composite");
  vtn_value *src = vtn_value_of_kind(b, w[4], vtn_value_type_constant);
  const vtn_type *t = src->type;
  nir_const_init *tree = src->constant;
  for (uint32_t i = 5; i < count; i++) {
    bool component;
    const uint32_t index = w[i];
    const vtn_type *parent = t;
    t = index_step(b, SpvOpCompositeExtract, t, i - 5, index, &component);
    if (component) {
      vtn_fail_if(b, i + 1 < count, "%s must only index into composite types",
                  spirv_opcode_name(SpvOpCompositeExtract));
      // A vector component has no node of its own to return, so a new one is made for it.
      nir_const_init *c = new_const(b);
      c->values[0] = tree->values[index];
      return c;
    }
    // A cooperative matrix has no child nodes; its element value already sits in slot 0 of the
    // current node, so only the type advances.
    if (parent->base_type != vtn_base_type_cooperative_matrix)
      tree = tree_child(b, tree, index);
  }
  // The result is a node of the source tree itself, shared and not copied. With no indices it is
  // the entire composite.
  return tree;
}

nir_const_init *composite_insert(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, count < 6, "OpCompositeInsert needs an object and a composite");
  vtn_value *obj = vtn_value_of_kind(b, w[4], vtn_value_type_constant);
  vtn_value *comp = vtn_value_of_kind(b, w[5], vtn_value_type_constant);
  // With no indices the object takes the place of the whole composite.
  if (count == 6)
    return obj->constant;
  // Only the nodes on the index path are copied; the rest stays shared.
  nir_const_init *result = shallow_copy(b, comp->constant);
  nir_const_init *node = result;
  const vtn_type *t = comp->type;
  for (uint32_t i = 6; i < count; i++) {
    bool component;
    const uint32_t index = w[i];
    const vtn_type *parent = t;
    t = index_step(b, SpvOpCompositeInsert, t, i - 6, index, &component);
    const bool last = i + 1 == count;
    if (component) {
      vtn_fail_if(b, !last, "%s must only index into composite types",
                  spirv_opcode_name(SpvOpCompositeInsert));
      vtn_assert(b, obj->type == t);
      // The node is a private copy by now, made either before the loop or by the previous step, so
      // writing the component leaves the source composite unchanged.
      node->values[index] = obj->constant->values[0];
      return result;
    }
    if (parent->base_type == vtn_base_type_cooperative_matrix) {
      if (last) {
        vtn_assert(b, obj->type == t);
        node->values[0] = obj->constant->values[0];
      }
      continue;
    }
    if (last) {
      vtn_assert(b, obj->type == t);
      // Called only for its bounds assertion; the child it returns is about to be replaced.
      tree_child(b, node, index);
      node->elements[index] = obj->constant;
    } else {
      // The child is copied before it is entered, so the next write lands in the copy. Indices 2,
      // 1 into an array of vec4 copy the root and element 2, then set component 1; the other
      // elements stay shared with the source.
      node->elements[index] = shallow_copy(b, tree_child(b, node, index));
      node = node->elements[index];
    }
  }
  return result;
}

nir_const_init *bitcast(vtn_translator *b, const vtn_type *type, const uint32_t *w, uint32_t count)
{
  vtn_fail_if(b, count < 5, "OpBitcast needs an operand");
  bool undef;
  const vtn_type *st = vtn_get_value_type(b, w[4]);
  const nir_const_init *src = operand_tree(b, w[4], &undef);
  const unsigned sn = component_count(st), sb = value_bits(st);
  const unsigned dn = component_count(type), db = value_bits(type);
  // A bitcast regroups bits without changing how many there are: two 32-bit components may become
  // one 64-bit component, but not one of 32 bits.
  vtn_assert(b, sn * sb == dn * db);
  nir_const_init *c = new_const(b);
  // An undef source may give any bits, and the zeroed node serves as the result.
  if (undef)
    return c;
  // With equal widths the component counts are equal too, so whole slots can be copied.
  if (sb == db) {
    memcpy(c->values, src->values, sizeof(nir_const_slot) * sn);
    return c;
  }
  // Components are packed into a byte string and cut again at the new width. Sixteen components of
  // 8 bytes are the most that fit in the 128 bytes, and widths below 8 would give a stride of
  // zero. On a little-endian host, {0x11111111, 0x22222222} becomes the 64-bit value
  // 0x2222222211111111.
  vtn_assert(b, sb >= 8 && db >= 8 && sn <= 16 && dn <= 16);
  uint8_t bytes[128] = {};
  for (unsigned i = 0; i < sn; i++)
    memcpy(bytes + i * (sb / 8), &src->values[i], sb / 8);
  for (unsigned i = 0; i < dn; i++)
    memcpy(&c->values[i], bytes + i * (db / 8), db / 8);
  return c;
}

bool saturates_float8(vtn_translator *b, vtn_value *val)
{
  vtn_find_decoration_data find = {SpvDecorationSaturatedToLargestFloat8NormalConversionEXT, false};
  vtn_for_each_decoration(b, val, vtn_find_decoration_cb, &find);
  return find.found;
}

// evaluate_operation computes these formats in binary32 and converts at both ends. Ordinary half
// floats are not among them and are evaluated at their own 16 bits.
bool is_narrow_float(unsigned kind)
{
  return kind == GLSL_TYPE_BFLOAT16 || kind == GLSL_TYPE_FLOAT_E4M3FN ||
         kind == GLSL_TYPE_FLOAT_E5M2;
}

// A bfloat16, e4m3 or e5m2 component widened to a binary32 slot.
nir_const_slot widen_float(unsigned kind, nir_const_slot v)
{
  // A bfloat16 is the upper half of a binary32, so the shift is exact: 0x3f80 becomes 0x3f800000,
  // which is 1.0. The two 8-bit formats need a real conversion.
  nir_const_slot r = {};
  if (kind == GLSL_TYPE_BFLOAT16)
    r.u32 = (uint32_t)v.u16 << 16;
  else if (kind == GLSL_TYPE_FLOAT_E4M3FN)
    r.f32 = util_e4m3fn_to_f32(v.u8);
  else
    r.f32 = util_e5m2_to_f32(v.u8);
  return r;
}

// A binary32 result narrowed to bfloat16 (nearest, ties to even; NaN stays quiet) or float8.
nir_const_slot narrow_float(unsigned kind, nir_const_slot v, bool saturate)
{
  nir_const_slot r = {};
  if (kind == GLSL_TYPE_BFLOAT16) {
    // Adding 0x7fff plus the lowest kept bit rounds ties to even. The tie 0x3f808000 becomes
    // 0x3f80ffff and yields 0x3f80, while 0x3f818000 becomes 0x3f820000 and yields 0x3f82. The
    // saturate flag has no effect on this format.
    const uint32_t x = v.u32;
    // NaN is handled apart because its payload may lie wholly in the dropped half: 0x7f800001
    // would shift to 0x7f80, which is infinity. Setting bit 0x40 gives 0x7fc0, still a NaN.
    if ((x & 0x7fffffffu) > 0x7f800000u)
      r.u16 = (uint16_t)((x >> 16) | 0x40);
    else
      r.u16 = (uint16_t)((x + 0x7fffu + ((x >> 16) & 1)) >> 16);
  } else if (kind == GLSL_TYPE_FLOAT_E4M3FN) {
    r.u8 = saturate ? util_f32_to_e4m3fn_sat(v.f32) : util_f32_to_e4m3fn(v.f32);
  } else {
    r.u8 = saturate ? util_f32_to_e5m2_sat(v.f32) : util_f32_to_e5m2(v.f32);
  }
  return r;
}

// Gives only the base type of one side of a conversion; the caller ORs in the bit width.
nir_alu_type_code conversion_base(uint32_t opcode, bool dst)
{
  switch (opcode) {
  case SpvOpConvertFToU: return dst ? nir_type_uint : nir_type_float;
  case SpvOpConvertFToS: return dst ? nir_type_int : nir_type_float;
  case SpvOpConvertSToF: return dst ? nir_type_float : nir_type_int;
  case SpvOpConvertUToF: return dst ? nir_type_float : nir_type_uint;
  case SpvOpUConvert: return nir_type_uint;
  case SpvOpSConvert: return nir_type_int;
  default: return nir_type_float; // OpFConvert
  }
}

// Keep this list in step with conversion_base, where an opcode without a case of its own is
// treated as float to float.
bool is_conversion(uint32_t opcode)
{
  switch (opcode) {
  case SpvOpConvertFToU: case SpvOpConvertFToS: case SpvOpConvertSToF: case SpvOpConvertUToF:
  case SpvOpUConvert: case SpvOpSConvert: case SpvOpFConvert:
    return true;
  default:
    return false;
  }
}

nir_const_init *evaluate_operation(vtn_translator *b, vtn_value *val, uint32_t operation,
                                   const uint32_t *w, uint32_t count)
{
  const vtn_type *type = val->type;
  const bool saturate = saturates_float8(b, val);
  // w[3] holds the operation and the operands start at w[4], so seven words mean three operands,
  // as many as the arrays below can hold.
  vtn_assert(b, count <= 7);
  const uint32_t num_operands = count - 4;
  const vtn_type *op_types[3];
  const nir_const_init *ops[3];
  for (uint32_t j = 0; j < num_operands; j++) {
    // Operands are fetched directly as constants, without the undef-to-null step that operand_tree
    // performs for shuffles and bitcasts.
    vtn_value *v = vtn_value_of_kind(b, w[4 + j], vtn_value_type_constant);
    op_types[j] = v->type;
    ops[j] = v->constant;
  }

  const unsigned result_kind = kind_of(type);
  // Narrow floats are evaluated at 32 bits, and the result is narrowed again after the evaluation.
  const unsigned result_bits =
    is_narrow_float(result_kind) ? 32 : vtn_base_kind_value_bits(result_kind);
  const unsigned n = component_count(type);

  uint32_t op;
  bool swap = false;
  if (is_conversion(operation)) {
    vtn_fail_if(b, num_operands < 1, "%s needs an operand", spirv_opcode_name(operation));
    const unsigned k0 = kind_of(op_types[0]);
    const unsigned src_bits = is_narrow_float(k0) ? 32 : vtn_base_kind_value_bits(k0);
    op = vtn_conversion_opcode(
      b, operation, (nir_alu_type_code)(conversion_base(operation, false) | src_bits),
      (nir_alu_type_code)(conversion_base(operation, true) | result_bits), 0);
  } else {
    uint32_t extra;
    // The IR opcode may take the first two operands in the opposite order, and swap records that
    // for the loop that fills the sources.
    op = vtn_spirv_alu_to_ir_opcode(b, operation, &swap, &extra);
  }
  const nir_alu_op_info &info = nir_alu_op_table[op];
  // Has to come before the sources are filled, because the operand index is used to read the
  // opcode's per-input tables.
  vtn_fail_if(b, info.num_inputs != num_operands, "%s takes %u operands, not %u",
              spirv_opcode_name(operation), info.num_inputs, num_operands);

  nir_const_slot src[3][16] = {};
  // Starts as the result's width, but an input whose type names no width replaces it with its
  // operand's. Comparing two 64-bit integers gives a 1-bit result and still has to be evaluated at
  // 64 bits.
  unsigned bit_size = result_bits;
  for (uint32_t j = 0; j < num_operands; j++) {
    // Exchanges positions 0 and 1 when swap is set; a third operand keeps its place.
    const uint32_t slot = swap && j < 2 ? 1 - j : j;
    const unsigned kind = kind_of(op_types[j]);
    // An input size of zero means the input is per component and follows the result. A fixed size
    // stands on its own, as in a three-component dot product with a scalar result.
    const unsigned comps = info.input_sizes[slot] ? info.input_sizes[slot] : n;
    vtn_fail_if(b, comps > 16, "Too many components");
    for (unsigned i = 0; i < comps; i++)
      src[slot][i] = is_narrow_float(kind) ? widen_float(kind, ops[j]->values[i]) : ops[j]->values[i];
    if (!(info.input_types[slot] & 0x79))
      bit_size = is_narrow_float(kind) ? 32 : vtn_base_kind_value_bits(kind);
  }
  // SPIR-V lets the shift count differ in width from the shifted value, while the IR shifts read a
  // 32-bit count. The count is zero-extended from its own width, or cut to its low word if it has
  // 64 bits. The assertion ensures that source 1 really is the count.
  if (op == nir_op_ishl || op == nir_op_ishr || op == nir_op_ushr) {
    vtn_assert(b, !swap);
    const unsigned kb = value_bits(op_types[1]);
    for (unsigned i = 0; i < n; i++) {
      const nir_const_slot s = src[1][i];
      src[1][i] = {};
      src[1][i].u32 = kb == 8 ? s.u8 : kb == 16 ? s.u16 : kb == 1 ? (uint32_t)s.b : s.u32;
    }
  }

  const nir_const_slot *srcs[3] = {src[0], src[1], src[2]};
  nir_const_init *c = new_const(b);
  // Folding depends on the float controls mode held in the shader info at this moment, so the mode
  // has to be in place before such a constant is translated.
  nir_const_eval_alu_opcode(op, c->values, nullptr, n, bit_size, srcs,
                            b->shader->info.float_controls_execution_mode);
  if (is_narrow_float(result_kind)) {
    for (unsigned i = 0; i < n; i++)
      c->values[i] = narrow_float(result_kind, c->values[i], saturate);
  }
  return c;
}

nir_const_init *spec_constant_op(vtn_translator *b, vtn_value *val, const uint32_t *w,
                                 uint32_t count)
{
  nir_const_slot operation = {};
  operation.u32 = w[3];
  specialize_slot(b, val, &operation, 4);
  // The four named operations rearrange existing values and work on constant trees; everything
  // else is computed by the ALU evaluator. Each helper checks its own operand count, as the caller
  // only ensures that the operation word is present.
  switch (operation.u32) {
  case SpvOpVectorShuffle: return vector_shuffle(b, val->type, w, count);
  case SpvOpCompositeExtract: return composite_extract(b, w, count);
  case SpvOpCompositeInsert: return composite_insert(b, w, count);
  case SpvOpBitcast: return bitcast(b, val->type, w, count);
  default: return evaluate_operation(b, val, operation.u32, w, count);
  }
}

void workgroup_size_cb(vtn_translator *b, vtn_value *val, int member, const vtn_decoration *dec,
                       void *)
{
  if (member != -1 || dec->decoration != SpvDecorationBuiltIn ||
      vtn_dec_operand(b, dec, 0) != SpvBuiltInWorkgroupSize)
    return;
  // The workgroup size must be a vector of three 32-bit unsigned integers, so whoever reads the
  // recorded value can take three components from it.
  vtn_assert(b, val->type->type == glsl_builtin_numeric_lookup(GLSL_TYPE_UINT, 3, 1));
  b->workgroup_size_builtin = val;
}

// A tree of undefined values for an IR type, each placed at the top of the function body.
vtn_ssa_tree *undef_tree(vtn_translator *b, const glsl_type *type)
{
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, type);
  if (glsl_type_is_vector_or_scalar(type)) {
    nir_undef_insn *u = nir_undef_alloc(b->shader, type->vector_elements,
                                        vtn_base_kind_value_bits(glsl_get_base_kind(type)));
    vtn_fail_if(b, !u, "Out of memory");
    // Placing the instruction at the top of the function lets its value dominate every use,
    // whichever block the builder is in when it is first requested.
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

// A tree of IR constants for a constant of an IR type, emitted at the builder.
vtn_ssa_tree *vtn_const_tree_to_ssa(vtn_translator *b, const nir_const_init *c, const glsl_type *type)
{
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, type);
  if (glsl_type_is_vector_or_scalar(type)) {
    const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(type));
    // One instruction covers a whole vector or scalar, since its components sit in the node's own
    // slots.
    tree->def = nir_builder_const(&b->nb, type->vector_elements, bits, c->values);
    return tree;
  }
  const uint32_t n = glsl_type_length(tree->type);
  // Null arrays and structs pass this check as well, because vtn_null_constant gives them a full
  // child list instead of only a flag.
  vtn_assert(b, c->num_elements == n);
  const bool by_member = glsl_type_is_struct_or_interface(type);
  for (uint32_t i = 0; i < n; i++) {
    const glsl_type *et = by_member ? glsl_type_member_type(type, i) : glsl_type_element_of(type);
    // Sharing within the constant tree does not carry over: a null array of four vectors has one
    // child node but emits four constants.
    tree->elems[i] = vtn_const_tree_to_ssa(b, c->elements[i], et);
  }
  return tree;
}

nir_const_init *vtn_null_constant(vtn_translator *b, const vtn_type *type)
{
  nir_const_init *c = new_const(b);
  switch (type->base_type) {
  case vtn_base_type_scalar: case vtn_base_type_vector: case vtn_base_type_cooperative_matrix:
    // The zeroed slots already are the value; is_null only marks it.
    c->is_null = 1;
    return c;
  // These types have no value to fill in, so they get an empty node with is_null left at 0.
  case vtn_base_type_void: case vtn_base_type_image: case vtn_base_type_sampler:
  case vtn_base_type_sampled_image: case vtn_base_type_function: case vtn_base_type_event:
    return c;
  case vtn_base_type_matrix: case vtn_base_type_array: {
    const uint32_t n = type->length;
    vtn_assert(b, n != 0);
    // Even with a shared element the pointer list grows with n: at the limit it takes 32 MiB with
    // 8-byte pointers.
    vtn_fail_if(b, n > MAX_NULL_ARRAY_ELEMENTS,
                "The null constant of an array of %u elements is too large", n);
    c->is_null = 1;
    c->num_elements = n;
    c->elements = new_elements(b, n);
    // One element tree is built and all n entries point at it, so nested arrays cost the sum of
    // their lengths and not the product.
    nir_const_init *elem = vtn_null_constant(b, type->array_element);
    for (uint32_t i = 0; i < n; i++)
      c->elements[i] = elem;
    return c;
  }
  case vtn_base_type_struct:
    c->is_null = 1;
    c->num_elements = type->length;
    c->elements = new_elements(b, type->length);
    // Members can differ in type, so each gets a tree of its own.
    for (uint32_t i = 0; i < type->length; i++)
      c->elements[i] = vtn_null_constant(b, type->members[i]);
    return c;
  // A null pointer need not be all zero bits. Its value depends on the address format of the
  // storage class, so the components are copied from that format's null value and is_null stays 0.
  case vtn_base_type_pointer: {
    const uint32_t mode = vtn_storage_class_mode(
      b, type->storage_class, type->pointed ? vtn_type_strip_arrays(type->pointed) : nullptr,
      nullptr);
    const auto format = (nir_addr_format)vtn_mode_addr_format(b, mode);
    const nir_const_slot *null = nir_addr_format_null_value(format);
    for (unsigned i = 0; i < nir_addr_format_component_count(format); i++)
      c->values[i] = null[i];
    return c;
  }
  default:
    vtn_fail(b, "Invalid type for null constant");
  }
}

void vtn_abort_not_pointer_or_null(vtn_translator *b, uint32_t id)
{
  vtn_value *val = vtn_value_at(b, id);
  // The message goes by the flag that OpConstantNull sets; a composite built from null
  // constituents does not receive it and is reported as not null.
  vtn_fail(b, "SPIR-V id %u is the wrong kind of value: expected 'pointer' OR null constant but "
              "got '%s' (%s)",
           id, vtn_value_kind_name(val->value_type),
           (val->flags & VTN_VALUE_IS_NULL_CONSTANT) ? "null constant" : "not null constant");
}

// Turns one constant instruction into the value named by w[2], whose type must already be attached
// to it. Operands and literals start at w[3], and count includes the leading opcode word, which is
// why the helpers subtract 3.
bool vtn_constant_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                               uint32_t count)
{
  // The value becomes a constant only once its tree exists, so that an operand naming the
  // result itself is refused as the wrong kind of value instead of read before it is made.
  vtn_value *val = vtn_value_at(b, w[2]);
  vtn_fail_if(b, val->value_type != vtn_value_type_invalid,
              "SPIR-V id %u has already been written by another instruction", w[2]);
  const vtn_type *type = vtn_get_value_type(b, w[2]);
  switch (opcode) {
  case SpvOpConstantTrue: case SpvOpConstantFalse: case SpvOpSpecConstantTrue:
  case SpvOpSpecConstantFalse: {
    vtn_fail_if(b, type->type != glsl_bool_type(), "Result type of %s must be OpTypeBool",
                spirv_opcode_name(opcode));
    // The choice is kept as a 32-bit word while it can be overridden, since that is the size a
    // boolean's entry must have, and is reduced to a bool afterwards. An override of 2 therefore
    // reads as true.
    nir_const_slot decides = {};
    decides.u32 = opcode == SpvOpConstantTrue || opcode == SpvOpSpecConstantTrue;
    if (opcode == SpvOpSpecConstantTrue || opcode == SpvOpSpecConstantFalse)
      specialize_slot(b, val, &decides, 4); // a VkBool32
    val->constant = new_const(b);
    val->constant->values[0].b = decides.u32 != 0;
    break;
  }
  case SpvOpConstant: case SpvOpSpecConstant:
    // The default is stored first and then overwritten, so a missing or mismatched entry leaves it
    // standing. A 16-bit constant accepts only a 2-byte entry.
    val->constant = scalar_constant(b, opcode, type, w, count);
    if (opcode == SpvOpSpecConstant)
      specialize_slot(b, val, &val->constant->values[0], value_bits(type) / 8);
    break;
  case SpvOpConstantComposite: case SpvOpSpecConstantComposite:
  case SpvOpConstantCompositeReplicateEXT: case SpvOpSpecConstantCompositeReplicateEXT:
    val->constant = composite_constant(b, val, opcode, w, count);
    break;
  case SpvOpConstantNull:
    val->constant = vtn_null_constant(b, type);
    val->flags |= VTN_VALUE_IS_NULL_CONSTANT;
    break;
  case SpvOpSpecConstantOp:
    vtn_fail_if(b, count < 4, "OpSpecConstantOp needs an operation");
    val->constant = spec_constant_op(b, val, w, count);
    break;
  case SpvOpConstantSizeOfEXT: {
    const unsigned kind = kind_of(type);
    vtn_fail_if(b, type->base_type != vtn_base_type_scalar ||
                     (kind != GLSL_TYPE_UINT && kind != GLSL_TYPE_INT &&
                      kind != GLSL_TYPE_UINT64 && kind != GLSL_TYPE_INT64),
                "Result Type must be a 32-bit or 64-bit integer type scalar.");
    vtn_fail_if(b, count < 4, "OpConstantSizeOfEXT needs a type");
    val->constant = new_const(b);
    // Writing 32 bits is enough for the 64-bit result types too, because the upper half of the new
    // slot is already zero.
    val->constant->values[0].u32 = descriptor_size(b, vtn_get_type(b, w[3]));
    break;
  }
  case SpvOpConstantDataKHR: case SpvOpSpecConstantDataKHR:
    val->constant = data_constant(b, val, opcode, w, count);
    break;
  default:
    vtn_fail_unhandled_opcode(b, opcode);
  }
  val->value_type = vtn_value_type_constant;

  const unsigned stage = b->shader->info.stage;
  // Only these stages look for a WorkgroupSize constant. The walk comes last, so the recorded
  // value is already a complete constant.
  if (stage == ZORN_SHADER_COMPUTE || stage == ZORN_SHADER_TASK || stage == ZORN_SHADER_MESH ||
      stage == ZORN_SHADER_KERNEL)
    vtn_for_each_decoration(b, val, workgroup_size_cb, nullptr);
  return true;
}

vtn_ssa_tree *vtn_get_ssa_value(vtn_translator *b, uint32_t id)
{
  vtn_value *val = vtn_value_at(b, id);
  switch (val->value_type) {
  // Undefs and constants are built anew on every call and not cached. A constant is emitted where
  // the builder stands, and a copy kept from one block might not dominate a use in another.
  case vtn_value_type_undef:
    vtn_fail_if(b, !val->type || !val->type->type, "Value %u does not have a type", id);
    return undef_tree(b, val->type->type);
  case vtn_value_type_constant:
    vtn_fail_if(b, !val->type || !val->type->type, "Value %u does not have a type", id);
    return vtn_const_tree_to_ssa(b, val->constant, val->type->type);
  case vtn_value_type_ssa:
    // The stored tree itself is returned, so every caller asking for this id shares it.
    return val->ssa;
  case vtn_value_type_pointer: {
    vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, val->type->type);
    // A pointer is converted to its IR value on request and wrapped in a new tree; the vtn_value
    // keeps its pointer form.
    tree->def = vtn_pointer_as_value(b, val->pointer);
    return tree;
  }
  default:
    vtn_fail(b, "Invalid type for an SSA value");
  }
}
