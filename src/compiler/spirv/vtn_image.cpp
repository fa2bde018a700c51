// Storage-image instructions: reads, sparse reads and writes with their image operands,
// format, order, size, level and sample queries, image texel pointers, and every atomic whose
// pointer is a texel pointer. Each becomes an image intrinsic of the deref form, or of the heap
// form when the image lives in a resource or sampler heap, with the barriers its memory
// semantics ask for around it.
#include <algorithm>

#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// The default scope in image_access, kept when neither a texel availability or visibility operand
// nor an atomic supplies another.
constexpr uint32_t SCOPE_INVOCATION_SPV = 4; // SPIR-V Invocation scope
constexpr uint32_t SEMANTICS_MAKE_AVAILABLE = 0x2000;
constexpr uint32_t SEMANTICS_MAKE_VISIBLE = 0x4000;
constexpr uint32_t SEMANTICS_VOLATILE = 0x8000;
// ORed into the semantics of each access before they are split, so that the barriers around it
// cover image memory.
constexpr uint32_t SEMANTICS_IMAGE_MEMORY = 0x800;

// One intrinsic of each family: the deref form and the heap form.
struct image_intrinsic_pair {
  // Both forms take their sources in the same order, so fill_sources need not know which one was
  // picked.
  uint32_t deref, heap;
};

// What every image instruction gathers before its intrinsic is chosen.
struct image_access {
  nir_deref_insn *image = nullptr;
  uint32_t format = 0;
  // Stays null for the queries, as sample does; their branches of fill_sources read neither.
  nir_value *coord = nullptr;
  nir_value *sample = nullptr;
  nir_value *lod = nullptr;
  // Built up with OR as operands and decorations are seen, and copied to the intrinsic once the
  // non-uniform bit is known.
  uint32_t access = 0;
  uint32_t scope = SCOPE_INVOCATION_SPV;
  uint32_t semantics = 0;
  // Atomics leave this 0, so their texel type code is derived without operand bits.
  uint32_t mask = 0; // the image-operand mask (0: none)
};

// A one-component undefined value of a bit size, at the top of the function body.
nir_value *undef_at_top(vtn_translator *b, unsigned bit_size)
{
  nir_undef_insn *u = nir_undef_alloc(b->shader, 1, bit_size);
  vtn_fail_if(b, !u, "Out of memory");
  // Placing it at the top of the body makes the value dominate its uses wherever the builder's
  // cursor stands.
  nir_builder_emit_at_impl_top(&b->nb, &u->insn);
  return &u->def;
}

// A value of four components: its own first ones, then one undefined value of its bit size in
// every missing position.
nir_value *pad_to_vec4(vtn_translator *b, nir_value *v)
{
  // Returning the value itself makes padding idempotent: a coordinate padded by
  // vtn_image_coord_vec4 passes through fill_sources again without new instructions.
  if (v->num_components == 4)
    return v;
  if (v->num_components > 4)
    return nir_builder_resize_vector(&b->nb, v, 4);
  nir_value *undef = undef_at_top(b, v->bit_size);
  nir_scalar_pick picks[4];
  // A coordinate (x, y) becomes (x, y, undef, undef); both missing positions pick component 0 of
  // the same undefined value.
  for (unsigned c = 0; c < 4; c++)
    picks[c] = c < v->num_components ? nir_scalar_pick{v, c} : nir_scalar_pick{undef, 0};
  return nir_builder_vec_from_scalars(&b->nb, picks, 4);
}

uint32_t constant_u32(vtn_translator *b, uint32_t id)
{
  return (uint32_t)vtn_constant_as_uint(b, id);
}

// The image operands of a read (texel_bit MakeTexelVisible) or a write (MakeTexelAvailable) with
// the mask at w[mask_word]: sample, lod, the texel's availability or visibility and the
// volatile and non-temporal bits.
void read_image_operands(vtn_translator *b, const uint32_t *w, uint32_t count, uint32_t mask_word,
                         bool write, image_access *a)
{
  a->sample = nullptr;
  a->lod = nullptr;
  // The mask is optional. A plain OpImageRead has count 5 and mask_word 5, so this block is
  // skipped and the defaults at the end apply.
  if (mask_word < count) {
    const uint32_t mask = w[mask_word];
    a->mask = mask;
    // An operand's position depends on which other bits are set, so its word is looked up instead
    // of assumed. With Lod and Sample both present, Lod's word comes first because its bit is
    // lower.
    if (mask & SpvImageOperandsSample)
      a->sample = vtn_get_scalar_or_vector_def(
        b, w[vtn_image_operand_word(b, w, count, mask_word, SpvImageOperandsSample)]);
    const uint32_t texel_bit =
      write ? SpvImageOperandsMakeTexelAvailable : SpvImageOperandsMakeTexelVisible;
    // Only one of the two texel bits is looked at, chosen by direction: a read can make the texel
    // visible, a write can make it available.
    if (mask & texel_bit) {
      vtn_fail_if(b, !(mask & SpvImageOperandsNonPrivateTexel),
                  write ? "MakeTexelAvailable requires NonPrivateTexel to also be set."
                        : "MakeTexelVisible requires NonPrivateTexel to also be set.");
      a->scope = constant_u32(b, w[vtn_image_operand_word(b, w, count, mask_word, texel_bit)]);
      // These semantics are synthesised from the operand, as an image read or write has no
      // semantics word of its own. The caller turns them into barriers.
      a->semantics = write ? SEMANTICS_MAKE_AVAILABLE : SEMANTICS_MAKE_VISIBLE;
    }
    if (mask & SpvImageOperandsLod)
      a->lod = vtn_get_scalar_or_vector_def(
        b, w[vtn_image_operand_word(b, w, count, mask_word, SpvImageOperandsLod)]);
    if (mask & SpvImageOperandsVolatileTexel)
      a->access |= ACCESS_VOLATILE;
    if (mask & SpvImageOperandsNontemporal)
      a->access |= ACCESS_NON_TEMPORAL;
  }
  // The sample source must hold a value even when the instruction names none, so an undefined one
  // stands in.
  if (!a->sample)
    a->sample = undef_at_top(b, 32);
  // Unlike the sample, a missing level has a meaning, the base level, so it must be a real zero
  // and not an undefined value.
  if (!a->lod)
    a->lod = nir_builder_imm_int(&b->nb, 0, 32);
}

void gather_image(vtn_translator *b, uint32_t id, image_access *a)
{
  // Must run before read_image_operands, which ORs its bits into the access found here.
  a->image = vtn_image_deref_from_id(b, id, &a->access, &a->format);
}

// The operands of an atomic on a texel pointer; scope and semantics from the instruction.
void gather_atomic(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count,
                   image_access *a)
{
  // Stores have no result type or result id, so their operands start two words earlier: the
  // pointer is w[1] and the scope w[2], against w[3] and w[4] for OpAtomicIAdd.
  const bool store = opcode == SpvOpAtomicStore || opcode == SpvOpAtomicFlagClear;
  const vtn_image_ptr_record *ptr =
    vtn_value_of_kind(b, store ? w[1] : w[3], vtn_value_type_image_pointer)->image_pointer;
  vtn_assert(b, ptr != nullptr);
  // The coordinate, sample and level were computed where the texel pointer was made; the atomic
  // reuses those values and evaluates nothing again.
  a->image = ptr->image;
  a->format = ptr->format;
  a->coord = ptr->coord;
  a->sample = ptr->sample;
  a->lod = ptr->lod;
  const uint32_t scope_word = store ? 2 : 4;
  // An instruction too short to hold both words keeps the defaults, Invocation scope and no
  // semantics.
  if (scope_word + 1 < count) {
    a->scope = constant_u32(b, w[scope_word]);
    a->semantics = constant_u32(b, w[scope_word + 1]);
  }
  a->access = ACCESS_COHERENT;
  // Atomic loads and stores share their intrinsics with plain reads and writes, so this bit is
  // what tells them apart afterwards. The other atomics have intrinsics of their own.
  if (opcode == SpvOpAtomicLoad || opcode == SpvOpAtomicStore)
    a->access |= ACCESS_ATOMIC;
  // Volatility arrives as a semantics bit here, but the intrinsic carries it as an access bit, as
  // it does for the VolatileTexel operand.
  if (a->semantics & SEMANTICS_VOLATILE)
    a->access |= ACCESS_VOLATILE;
}

// Being noreturn lets intrinsics_of end in its default case without a value, and keeps the atomic
// flag case of vtn_emit_image_instruction from running on into the default one.
[[noreturn]] void fail_invalid_image_opcode(vtn_translator *b, uint32_t opcode)
{
  vtn_fail(b, "%s: %s (%u)\n", "Invalid image opcode", spirv_opcode_name(opcode), opcode);
}

// The intrinsic pair of an opcode.
image_intrinsic_pair intrinsics_of(vtn_translator *b, uint32_t opcode)
{
  // Doubles as the list of accepted opcodes: one that is not named here ends in a failure.
  switch (opcode) {
  case SpvOpImageRead:
  case SpvOpAtomicLoad:
    return {nir_intrinsic_image_deref_load, nir_intrinsic_image_heap_load};
  case SpvOpImageSparseRead:
    return {nir_intrinsic_image_deref_sparse_load, nir_intrinsic_image_heap_sparse_load};
  case SpvOpImageWrite:
  case SpvOpAtomicStore:
    return {nir_intrinsic_image_deref_store, nir_intrinsic_image_heap_store};
  case SpvOpImageQueryFormat:
    return {nir_intrinsic_image_deref_format, nir_intrinsic_image_heap_format};
  case SpvOpImageQueryOrder:
    return {nir_intrinsic_image_deref_order, nir_intrinsic_image_heap_order};
  case SpvOpImageQuerySizeLod:
  case SpvOpImageQuerySize:
    return {nir_intrinsic_image_deref_size, nir_intrinsic_image_heap_size};
  case SpvOpImageQueryLevels:
    return {nir_intrinsic_image_deref_levels, nir_intrinsic_image_heap_levels};
  case SpvOpImageQuerySamples:
    return {nir_intrinsic_image_deref_samples, nir_intrinsic_image_heap_samples};
  case SpvOpAtomicCompareExchange:
  case SpvOpAtomicCompareExchangeWeak:
    return {nir_intrinsic_image_deref_atomic_swap, nir_intrinsic_image_heap_atomic_swap};
  // The read-modify-write opcodes share one pair; fill_sources sets the operation that
  // distinguishes them.
  case SpvOpAtomicExchange:
  case SpvOpAtomicIIncrement:
  case SpvOpAtomicIDecrement:
  case SpvOpAtomicIAdd:
  case SpvOpAtomicISub:
  case SpvOpAtomicSMin:
  case SpvOpAtomicUMin:
  case SpvOpAtomicSMax:
  case SpvOpAtomicUMax:
  case SpvOpAtomicAnd:
  case SpvOpAtomicOr:
  case SpvOpAtomicXor:
  case SpvOpAtomicFMinEXT:
  case SpvOpAtomicFMaxEXT:
  case SpvOpAtomicFAddEXT:
    return {nir_intrinsic_image_deref_atomic, nir_intrinsic_image_heap_atomic};
  default: fail_invalid_image_opcode(b, opcode);
  }
}

// Whether the image is reached from a resource or sampler heap: the root of its deref chain
// is a variable of one of those modes.
bool image_in_heap(const nir_deref_insn *image)
{
  const nir_deref_insn *d = image;
  // Climbs through array, struct and cast derefs to the variable. A chain that ends without one,
  // such as a cast of a plain pointer value, counts as outside the heaps and gets the deref form.
  while (d->deref_type != nir_deref_type_var) {
    const nir_deref_insn *parent = nir_deref_parent(d);
    if (!parent)
      return false;
    d = parent;
  }
  return (nir_var_mode(&d->var->data) & (nir_var_resource_heap | nir_var_sampler_heap)) != 0;
}

// Emits no memory access. It stores the image, coordinate, sample, level and format under the
// result id, and gather_atomic picks them up when an atomic uses that pointer.
void make_texel_pointer(vtn_translator *b, uint32_t opcode, const uint32_t *w)
{
  vtn_value *val = vtn_push_value(b, w[2], vtn_value_type_image_pointer);
  vtn_image_ptr_record *ptr =
    static_cast<vtn_image_ptr_record *>(linalloc_zalloc(b->lin_ctx, sizeof(*ptr)));
  vtn_fail_if(b, !ptr, "Out of memory");
  const vtn_type *image_type;
  // The typed form gets the image type from its pointer operand, w[3]. The untyped form names the
  // type in w[3] itself, which moves the pointer, coordinate and sample to w[4], w[5] and w[6].
  if (opcode == SpvOpImageTexelPointer) {
    const vtn_type *ptr_type = vtn_get_value_type(b, w[3]);
    vtn_fail_if(b, ptr_type->base_type != vtn_base_type_pointer || !ptr_type->pointed,
                "The Image operand of OpImageTexelPointer must be a pointer to an image");
    image_type = ptr_type->pointed;
    vtn_fail_if(b, image_type->base_type != vtn_base_type_image || !image_type->glsl_image,
                "The Image operand of OpImageTexelPointer must point to an image");
    ptr->image = vtn_id_to_deref(b, w[3]);
    ptr->coord = vtn_image_coord_vec4(b, w[4]);
    ptr->sample = vtn_get_scalar_or_vector_def(b, w[5]);
  } else {
    image_type = vtn_get_type(b, w[3]);
    vtn_fail_if(b, image_type->base_type != vtn_base_type_image || !image_type->glsl_image,
                "The Image Type operand of OpUntypedImageTexelPointerEXT must be an image type");
    // An untyped pointer says nothing of what it points to. The cast attaches the image type,
    // which later supplies the intrinsic's dimension and arrayness.
    ptr->image = nir_build_deref_cast(&b->nb, vtn_get_scalar_or_vector_def(b, w[4]),
                                      nir_var_image, image_type->glsl_image, 0, 0, 0);
    ptr->coord = vtn_image_coord_vec4(b, w[5]);
    ptr->sample = vtn_get_scalar_or_vector_def(b, w[6]);
  }
  ptr->format = image_type->image_format;
  // Neither texel pointer instruction has a level operand, so the base level is used.
  ptr->lod = nir_builder_imm_int(&b->nb, 0, 32);
  val->image_pointer = ptr;
}

// The texel type of an instruction's result and its component count.
struct result_shape {
  const vtn_type *type;  // w[1]
  const glsl_type *texel;
  // A sparse read of a vec4 has 5, a plain read of it 4.
  unsigned components;   // the texel's, plus the residency code of a sparse read
};

result_shape shape_of_result(vtn_translator *b, uint32_t opcode, const uint32_t *w)
{
  result_shape s;
  s.type = vtn_get_type(b, w[1]);
  s.texel = s.type->type;
  vtn_fail_if(b, !s.texel, "The result of %s must have a type of values", spirv_opcode_name(opcode));
  // A sparse read returns a struct of the residency code and the texel, so the texel type is that
  // of member 1. The length is checked first because that member is then accessed.
  if (opcode == SpvOpImageSparseRead) {
    vtn_fail_if(b, !glsl_type_is_struct_or_interface(s.texel), "%s",
                "glsl_type_is_struct_or_interface(type->type)");
    vtn_fail_if(b, glsl_type_length(s.texel) < 2, "The result of a sparse read has two members");
    s.texel = glsl_type_member_type(s.texel, 1);
  }
  vtn_fail_if(b, !glsl_type_is_vector_or_scalar(s.texel), "Expected a vector or scalar type");
  // A vector_elements of 0 counts as one component.
  const unsigned n = s.texel->vector_elements ? s.texel->vector_elements : 1;
  s.components = n + (opcode == SpvOpImageSparseRead ? 1 : 0);
  return s;
}

bool is_size_query(uint32_t opcode)
{
  return opcode == SpvOpImageQuerySize || opcode == SpvOpImageQuerySizeLod;
}

// The sources of the intrinsic after the image.
void fill_sources(vtn_translator *b, uint32_t opcode, const uint32_t *w, nir_intrinsic_insn *in,
                  const image_access &a)
{
  // The caller has already set src[0] to the image. The level's slot differs by family: src[3] for
  // loads, src[4] for stores, src[1] for size queries.
  switch (opcode) {
  case SpvOpImageRead:
  case SpvOpImageSparseRead:
  case SpvOpAtomicLoad:
    in->src[1].value = pad_to_vec4(b, a.coord);
    in->src[2].value = a.sample;
    in->src[3].value = a.lod;
    return;
  case SpvOpImageWrite:
  case SpvOpAtomicStore: {
    in->src[1].value = pad_to_vec4(b, a.coord);
    in->src[2].value = a.sample;
    // An atomic store has its scope and semantics between pointer and value, which puts the value
    // at w[4].
    const uint32_t texel_id = opcode == SpvOpImageWrite ? w[3] : w[4];
    vtn_ssa_tree *texel = vtn_get_ssa_value(b, texel_id);
    vtn_fail_if(b, !vtn_tree_is_value(texel), "Expected a vector or scalar type");
    // Stores take four components whatever the texel's own width: a scalar x is stored as (x,
    // undef, undef, undef).
    in->src[3].value = pad_to_vec4(b, texel->def);
    in->src[4].value = a.lod;
    in->num_components = 4;
    // The type comes from the texel before padding, so it describes the value the shader supplied.
    nir_intrinsic_set_src_type(in, vtn_texel_type_code(b, texel->type, a.mask));
    return;
  }
  case SpvOpImageQuerySize:
  case SpvOpImageQuerySizeLod:
    in->src[1].value = a.lod;
    return;
  case SpvOpImageQueryFormat:
  case SpvOpImageQueryOrder:
  case SpvOpImageQueryLevels:
  case SpvOpImageQuerySamples:
    return;
  // Read-modify-write and compare-exchange atomics. They have no level source; their data starts
  // at src[3], where vtn_atomic_data_sources fills it in.
  default:
    in->src[1].value = pad_to_vec4(b, a.coord);
    in->src[2].value = a.sample;
    nir_intrinsic_set_atomic_op(in, vtn_atomic_op_for_opcode(b, opcode));
    vtn_atomic_data_sources(b, opcode, w, &in->src[3]);
    return;
  }
}

// Inserts the intrinsic with its result and records the result id.
void emit_with_result(vtn_translator *b, uint32_t opcode, const uint32_t *w, nir_intrinsic_insn *in,
                      const image_access &a)
{
  const result_shape s = shape_of_result(b, opcode, w);
  const unsigned kind = glsl_get_base_kind(s.texel);
  const unsigned texel_bits = vtn_base_kind_value_bits(kind);
  if (opcode == SpvOpImageRead || opcode == SpvOpImageSparseRead || opcode == SpvOpAtomicLoad)
    nir_intrinsic_set_dest_type(in, vtn_texel_type_code(b, s.texel, a.mask));
  // A zero in the table means the result width varies, so it must be set before
  // nir_intrinsic_result_components is asked for it below.
  if (nir_intrinsic_table[in->intrinsic].dest_components == 0)
    in->num_components = (uint8_t)s.components;
  // Size queries run at 32 bits at most and are converted afterwards. A 64-bit result type gives a
  // 32-bit query followed by a widening; a 32-bit one needs no change of width.
  const unsigned bits = is_size_query(opcode) ? std::min(texel_bits, 32u) : texel_bits;
  nir_value_setup(&in->insn, &in->def, nir_intrinsic_result_components(in), bits);
  nir_builder_emit_instr(&b->nb, &in->insn);
  nir_value *result = &in->def;
  // An intrinsic with a fixed width can return more than the result type holds; the surplus
  // components are dropped.
  if (result->num_components > s.components)
    result = nir_builder_resize_vector(&b->nb, result, s.components);

  if (is_size_query(opcode)) {
    // The conversion is unsigned, so a size is zero-extended when widened.
    result = nir_builder_type_conversion(&b->nb, result, nir_type_uint,
                                         (nir_alu_type_code)(nir_type_uint | texel_bits), 0);
    vtn_set_def_result(b, w[2], result);
    return;
  }
  if (opcode == SpvOpImageSparseRead) {
    // The intrinsic puts the residency code after the texel, while the struct has it first. For a
    // vec4 texel there are 5 components and n is 4: channel 4 is the code and channels 0 to 3 the
    // texel.
    const unsigned n = s.components - 1;
    vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, s.type->type);
    nir_value *code = vtn_build_channel(b, result, n);
    // The code shares the texel's bit size because both come from one vector. With 64-bit texels
    // it arrives as 64 bits and is narrowed here.
    if (code->bit_size != 32)
      code = nir_builder_alu_1src(&b->nb, nir_op_u2u32, code);
    tree->elems[0]->def = code;
    tree->elems[1]->def = nir_builder_resize_vector(&b->nb, result, n);
    vtn_set_ssa_result(b, w[2], tree);
    return;
  }
  vtn_set_def_result(b, w[2], result);
}

} // namespace

nir_value *vtn_image_coord_vec4(vtn_translator *b, uint32_t id)
{
  vtn_ssa_tree *tree = vtn_get_ssa_value(b, id);
  vtn_fail_if(b, !vtn_tree_is_value(tree), "Expected a vector or scalar type");
  return pad_to_vec4(b, tree->def);
}

// Texel pointers are finished at once. For other opcodes the operands are gathered into an
// image_access, the intrinsic is chosen and its sources filled, and it is emitted between the
// barriers its semantics call for.
void vtn_emit_image_instruction(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                uint32_t count)
{
  if (opcode == SpvOpImageTexelPointer || opcode == SpvOpUntypedImageTexelPointerEXT) {
    make_texel_pointer(b, opcode, w);
    return;
  }

  image_access a;
  uint32_t operand_id; // whose decorations make the access non-uniform
  switch (opcode) {
  case SpvOpImageRead:
  case SpvOpImageSparseRead:
    gather_image(b, w[3], &a);
    a.coord = vtn_image_coord_vec4(b, w[4]);
    // The mask follows the last fixed operand: word 5 after a read's coordinate, word 4 after the
    // texel of a write.
    read_image_operands(b, w, count, 5, false, &a);
    operand_id = w[3];
    break;
  case SpvOpImageWrite:
    gather_image(b, w[1], &a);
    a.coord = vtn_image_coord_vec4(b, w[2]);
    read_image_operands(b, w, count, 4, true, &a);
    operand_id = w[1];
    break;
  case SpvOpImageQueryFormat:
  case SpvOpImageQueryOrder:
  case SpvOpImageQuerySize:
  case SpvOpImageQueryLevels:
  case SpvOpImageQuerySamples:
  case SpvOpImageQuerySizeLod:
    gather_image(b, w[3], &a);
    // OpImageQuerySizeLod is the one query with a level operand; the others get zero, which
    // fill_sources uses for the size query and ignores for the rest.
    a.lod = opcode == SpvOpImageQuerySizeLod ? vtn_get_scalar_or_vector_def(b, w[4])
                                             : nir_builder_imm_int(&b->nb, 0, 32);
    operand_id = w[3];
    break;
  case SpvOpAtomicFlagTestAndSet:
  case SpvOpAtomicFlagClear:
    fail_invalid_image_opcode(b, opcode);
  default:
    // Every other opcode reaching here is an atomic on a texel pointer (the table below
    // refuses the rest).
    (void)intrinsics_of(b, opcode);
    gather_atomic(b, opcode, w, count, &a);
    operand_id = opcode == SpvOpAtomicStore ? w[1] : w[3];
    break;
  }

  const image_intrinsic_pair pair = intrinsics_of(b, opcode);
  // The form depends on where the image's deref chain starts, not on the opcode.
  nir_intrinsic_insn *in =
    nir_intrinsic_alloc(b->shader, image_in_heap(a.image) ? pair.heap : pair.deref);
  vtn_fail_if(b, !in, "Out of memory");
  in->src[0].value = &a.image->def;
  nir_intrinsic_set_image_dim(in, glsl_type_sampler_dim(a.image->type));
  nir_intrinsic_set_image_array(in, glsl_type_is_arrayed(a.image->type));
  nir_intrinsic_set_format(in, a.format);
  if (vtn_id_is_non_uniform(b, operand_id))
    a.access |= ACCESS_NON_UNIFORM;
  nir_intrinsic_set_access(in, a.access);
  // Filling the sources can emit padding instructions at the cursor, so it has to come before the
  // barrier and the intrinsic that uses them.
  fill_sources(b, opcode, w, in, a);

  uint32_t before = 0, after = 0;
  // Either half can come out as zero, in which case no barrier is emitted on that side.
  vtn_split_memory_semantics(b, a.semantics | SEMANTICS_IMAGE_MEMORY, &before, &after);
  if (before)
    vtn_emit_scoped_memory_barrier(b, a.scope, before);
  // Stores have no result type or id, and emit_with_result would misread their w[1], an image or
  // pointer id, as a type.
  if (opcode == SpvOpImageWrite || opcode == SpvOpAtomicStore)
    nir_builder_emit_instr(&b->nb, &in->insn);
  else
    emit_with_result(b, opcode, w, in, a);
  if (after)
    vtn_emit_scoped_memory_barrier(b, a.scope, after);
}
