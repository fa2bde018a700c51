// Loads, stores and copies between memory and value trees. Values of explicitly laid-out
// memory (buffers, push constants, shared and global memory, payloads) are moved with one deref
// access per scalar or vector; everything else is split per member, element and column, and
// vector components are read and written as whole vectors. Memory operands (alignment,
// volatile, non-temporal, make-available and make-visible) are honoured here.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/shader_enums.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// Decides how vtn_pointer_load_store reaches a vector or scalar. True means one deref access to
// exactly the addressed component; false means going through the enclosing vector. Outputs count
// only in the mesh stage and task payloads only in the task stage, so a write to one component of
// an output vec4 stays a single-component store in a mesh shader but becomes load, insert and
// store of the vec4 in a vertex shader.
bool is_explicit_memory_mode(vtn_translator *b, uint32_t mode)
{
  const unsigned stage = b->shader->info.stage;
  switch (mode) {
  case vtn_variable_mode_ubo: case vtn_variable_mode_ssbo: case vtn_variable_mode_phys_ssbo:
  case vtn_variable_mode_push_constant: case vtn_variable_mode_workgroup:
  case vtn_variable_mode_cross_workgroup: case vtn_variable_mode_node_payload:
    return true;
  case vtn_variable_mode_output: return stage == ZORN_SHADER_MESH;
  case vtn_variable_mode_task_payload: return stage == ZORN_SHADER_TASK;
  default: return false;
  }
}

// Null means the chain ends here: either d is a variable deref, which has no parent, or its parent
// value was not produced by a deref instruction, as with a cast from a plain address. Callers must
// test for it.
nir_deref_insn *deref_parent(nir_deref_insn *d)
{
  if (d->deref_type == nir_deref_type_var)
    return nullptr;
  nir_insn *p = nir_value_producer(d->parent.value);
  return p && p->kind == nir_insn_deref ? nir_insn_as_deref(p) : nullptr;
}

// Accepts null, so the result of deref_parent can be passed straight in. A cast counts as a
// cooperative matrix when the deref directly below it is one; only that one level of cast is
// looked through.
bool is_cmat_deref(nir_deref_insn *d)
{
  if (!d)
    return false;
  if (glsl_get_base_kind(d->type) == GLSL_TYPE_COOP_MATRIX)
    return true;
  nir_deref_insn *p = d->deref_type == nir_deref_type_cast ? deref_parent(d) : nullptr;
  return p && glsl_get_base_kind(p->type) == GLSL_TYPE_COOP_MATRIX;
}

// The parent of an array deref into a vector or a cooperative matrix, else none.
nir_deref_insn *component_parent(nir_deref_insn *d)
{
  if (d->deref_type != nir_deref_type_array)
    return nullptr;
  nir_deref_insn *p = deref_parent(d);
  if (!p)
    return nullptr;
  if (glsl_type_is_numeric_vector(p->type) || is_cmat_deref(p))
    return p;
  return nullptr;
}

// The constant index of an array deref: false when it is not a constant.
bool constant_index(nir_deref_insn *d, uint64_t *index)
{
  return nir_value_const_u64(d->arr.index.value, index);
}

// The variable is local to the function the builder is working in, so it must not be used from
// another function. An allocation failure fails the translation, hence callers use the result
// without a null check.
nir_variable *make_temp(vtn_translator *b, const glsl_type *type, const char *name)
{
  nir_variable *var = nir_impl_make_local_var(b->nb.impl, type, name);
  vtn_fail_if(b, !var, "Out of memory");
  return var;
}

// Operand 0 is the destination: cooperative matrix operations write their result through a deref
// instead of returning a value. A null s2 leaves the third source unset, which suits the
// two-operand copy.
void emit_cmat(vtn_translator *b, uint32_t intrinsic, nir_value *s0, nir_value *s1,
               nir_value *s2)
{
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
  in->src[0].value = s0;
  in->src[1].value = s1;
  if (s2)
    in->src[2].value = s2;
  nir_builder_emit_instr(&b->nb, &in->insn);
}

// Walks the deref and the value tree in step until it reaches vectors, scalars or cooperative
// matrices, so the two must have the same shape. A matrix of 4 columns of vec3 becomes 4 accesses
// of 3 components each. For a store the tree is only read; for a load its leaves are filled in.
// The same access flags go to each vector or scalar leaf.
void deref_load_store_tree(vtn_translator *b, bool load, nir_deref_insn *deref,
                           vtn_ssa_tree *tree, uint32_t access)
{
  const glsl_type *t = deref->type;
  if (glsl_get_base_kind(t) == GLSL_TYPE_COOP_MATRIX) {
    if (load) {
      // A loaded cooperative matrix is held in a variable, not in an SSA def. Copying into a fresh
      // temporary keeps the loaded value unchanged when the source memory is written later.
      nir_variable *var = make_temp(b, t, "cmat_ssa");
      emit_cmat(b, nir_intrinsic_cmat_copy, &nir_build_deref_var(&b->nb, var)->def,
                &deref->def, nullptr);
      vtn_ssa_tree_bind_variable(b, tree, var);
    } else {
      emit_cmat(b, nir_intrinsic_cmat_copy, &deref->def,
                &nir_build_deref_var(&b->nb, tree->var)->def, nullptr);
    }
    return;
  }
  if (glsl_type_is_vector_or_scalar(t)) {
    if (load)
      tree->def = nir_build_load_deref(&b->nb, deref, access);
    else
      nir_build_store_deref(&b->nb, deref, tree->def,
                            nir_full_write_mask(tree->def->num_components), access);
    return;
  }
  // For an array this is the element count, for a matrix the column count and for a struct the
  // member count, which matches how elems is indexed below. A length of 0 emits nothing.
  const uint32_t n = glsl_type_length(t);
  const bool by_element = glsl_type_is_array(t) || glsl_type_is_matrix(t);
  vtn_assert(b, by_element || glsl_type_is_struct_or_interface(deref->type));
  for (uint32_t i = 0; i < n; i++) {
    nir_deref_insn *child = by_element ? nir_build_deref_array_imm(&b->nb, deref, i)
                                       : nir_build_deref_struct(&b->nb, deref, i);
    deref_load_store_tree(b, load, child, tree->elems[i], access);
  }
}

// The component `index` of a vector of n components, by a bcsel tree for a dynamic index.
nir_value *vector_component(vtn_translator *b, nir_value *vec, nir_deref_insn *d)
{
  const unsigned n = vec->num_components;
  uint64_t index = 0;
  if (constant_index(d, &index)) {
    // An out-of-range constant index yields an undefined scalar instead of reading a channel that
    // does not exist: with n = 4, index 2 picks channel 2 and index 5 gives undef.
    if (index >= n)
      return nir_builder_undef(&b->nb, 1, vec->bit_size);
    return nir_builder_channel_of(&b->nb, vec, (unsigned)index);
  }
  // The fixed size relies on vectors having at most 16 components; the same bound applies to the
  // arrays in vector_insert.
  nir_value *comps[16];
  for (unsigned c = 0; c < n; c++)
    comps[c] = nir_builder_channel_of(&b->nb, vec, c);
  return nir_select_from_value_array(&b->nb, comps, n, d->arr.index.value);
}

// The vector with component `index` replaced by a scalar.
nir_value *vector_insert(vtn_translator *b, nir_value *vec, nir_value *scalar, nir_deref_insn *d)
{
  const unsigned n = vec->num_components;
  uint64_t index = 0;
  if (constant_index(d, &index)) {
    // No component matches an out-of-range index, so the vector comes back unchanged and the store
    // that follows writes back what was loaded.
    if (index >= n)
      return vec;
    nir_scalar_pick picks[16] = {};
    for (unsigned c = 0; c < n; c++)
      picks[c] = c == index ? nir_scalar_pick{scalar, 0} : nir_scalar_pick{vec, c};
    return nir_builder_vec_from_scalars(&b->nb, picks, n);
  }
  // For a dynamic index each lane compares its own number with the index. With n = 4 the lanes are
  // {0, 1, 2, 3}; index 2 gives {false, false, true, false}, so bcsel takes the scalar in lane 2
  // and the old component elsewhere. An index past the end matches no lane and leaves the vector
  // as it was, as in the constant case.
  nir_value *idx = d->arr.index.value;
  nir_const_slot slots[16] = {};
  // The lane constants take the bit size of the index because both sides of the integer compare
  // must have the same width.
  for (unsigned c = 0; c < n; c++)
    slots[c] = nir_const_slot_of_uint(c, idx->bit_size);
  nir_value *lanes = nir_builder_const(&b->nb, n, idx->bit_size, slots);
  nir_value *cond = nir_builder_alu_2src(&b->nb, nir_op_ieq,
                                         nir_builder_resize_vector(&b->nb, idx, n), lanes);
  nir_value *splat = nir_builder_resize_vector(&b->nb, scalar, n);
  return nir_builder_alu_3src(&b->nb, nir_op_bcsel, cond, splat, vec);
}

// A scope is encoded as the id of a constant, unlike the alignment, which is a literal word. It
// therefore has to be looked up, and idx moves on by one word.
uint32_t scope_operand(vtn_translator *b, const uint32_t *w, uint32_t count, uint32_t *idx)
{
  vtn_fail_if(b, *idx >= count, "%s", "*idx < count");
  return (uint32_t)vtn_constant_as_uint(b, w[(*idx)++]);
}

// An untyped pointer has no pointee, so it takes the type of the value being moved. A typed
// pointer is returned as it is, which leaves a mismatch for vtn_check_types_equal to find.
vtn_pointer *untyped_retype(vtn_translator *b, vtn_pointer *ptr, vtn_type *type)
{
  if (ptr->type->pointed)
    return ptr;
  return vtn_pointer_cast_pointee(b, ptr, type);
}

void handle_load(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_type *res_type = vtn_get_type(b, w[1]);
  vtn_pointer *src = untyped_retype(b, vtn_pointer_operand(b, w[3]), res_type);
  vtn_check_types_equal(b, SpvOpLoad, res_type, src->type->pointed);
  // Words 1 to 3 are the result type, the result id and the pointer, so optional memory operands
  // start at word 4. The null passed for the availability scope makes a make-available bit on a
  // load fail.
  uint32_t idx = 4, mask = 0, align = 0, vis = 0;
  vtn_parse_memory_operands(b, w, count, &idx, &mask, &align, nullptr, &vis);
  src = vtn_pointer_with_alignment(b, src, align);
  // The barrier has to come before the load: it makes writes of other invocations visible, which
  // would be of no use once the value has been read.
  vtn_make_visible_barrier(b, mask, vis, src->mode);
  vtn_set_ssa_result(b, w[2], vtn_pointer_load_value(b, src, vtn_memory_mask_access(mask)));
}

void handle_store(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_pointer *dest = untyped_retype(b, vtn_pointer_operand(b, w[1]), vtn_get_value_type(b, w[2]));
  const vtn_type *pointee = dest->type->pointed;
  vtn_fail_if(b, !pointee || !pointee->type, "Invalid destination type for OpStore");
  const vtn_type *obj_type = vtn_get_value_type(b, w[2]);
  // Only a scalar uint value takes this path, and it is turned into a boolean by comparing with
  // zero: 5 stores true, 0 stores false. It must come before the type check, which would reject
  // the pair.
  if (glsl_get_base_kind(pointee->type) == GLSL_TYPE_BOOL &&
      obj_type->type == glsl_uint_type()) {
    vtn_warn(b, "OpStore of value of type OpTypeInt to a pointer to type OpTypeBool.  Doing an "
                "implicit conversion to work around the problem.");
    vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, glsl_bool_type());
    nir_value *v = vtn_get_scalar_or_vector_def(b, w[2]);
    tree->def = nir_builder_alu_2src(&b->nb, nir_op_ine, v, nir_builder_imm_int(&b->nb, 0, v->bit_size));
    vtn_pointer_store_value(b, tree, dest, 0);
    return;
  }
  vtn_check_types_equal(b, SpvOpStore, pointee, obj_type);
  uint32_t idx = 3, mask = 0, align = 0, avail = 0;
  vtn_parse_memory_operands(b, w, count, &idx, &mask, &align, &avail, nullptr);
  dest = vtn_pointer_with_alignment(b, dest, align);
  vtn_pointer_store_value(b, vtn_get_ssa_value(b, w[2]), dest, vtn_memory_mask_access(mask));
  // Availability applies to a write that has already happened, so this barrier follows the store,
  // the mirror image of the load. Swapping the two would leave the new value out of the barrier.
  vtn_make_available_barrier(b, mask, avail, dest->mode);
}

// The two pointers of a copy, each retyped to the other's pointee when it has none.
void copy_operands(vtn_translator *b, const uint32_t *w, vtn_pointer **dest, vtn_pointer **src)
{
  *dest = vtn_pointer_operand(b, w[1]);
  *src = vtn_pointer_operand(b, w[2]);
  // At least one side has to supply a type. Given that, at most one of the two casts below is
  // made, and both pointers have a pointee afterwards.
  vtn_assert(b, (*dest)->type->pointed || (*src)->type->pointed);
  if (!(*dest)->type->pointed)
    *dest = vtn_pointer_cast_pointee(b, *dest, (*src)->type->pointed);
  if (!(*src)->type->pointed)
    *src = vtn_pointer_cast_pointee(b, *src, (*dest)->type->pointed);
}

// Memory operands of a copy, separated by side. Availability concerns the write to the destination
// and visibility the read from the source, so one scope of each kind is enough.
struct copy_operand_groups {
  uint32_t dest_mask, dest_align, src_mask, src_align, avail, vis;
};

// A copy may carry no group, one for both sides, or one for the destination followed by one for
// the source. The index runs on from the first group to the second, and first is 3 for
// OpCopyMemory and 4 for the sized form, whose word 3 is the size.
copy_operand_groups parse_copy_groups(vtn_translator *b, const uint32_t *w, uint32_t count,
                                      uint32_t first)
{
  copy_operand_groups g = {};
  uint32_t idx = first;
  vtn_parse_memory_operands(b, w, count, &idx, &g.dest_mask, &g.dest_align, &g.avail, &g.vis);
  // With a single group, say Aligned and 16, the second parse finds no words and returns false;
  // the source then inherits the mask and the alignment 16. The scope g.vis was already set by the
  // first group if that had the visible bit. A make-available bit in the source group fails, as
  // that parse is given no place for the scope.
  if (!vtn_parse_memory_operands(b, w, count, &idx, &g.src_mask, &g.src_align, nullptr, &g.vis)) {
    g.src_mask = g.dest_mask;
    g.src_align = g.dest_align;
  }
  return g;
}

void handle_copy_memory(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_pointer *dest, *src;
  copy_operands(b, w, &dest, &src);
  vtn_check_types_equal(b, SpvOpCopyMemory, src->type->pointed, dest->type->pointed);
  const copy_operand_groups g = parse_copy_groups(b, w, count, 3);
  src = vtn_pointer_with_alignment(b, src, g.src_align);
  dest = vtn_pointer_with_alignment(b, dest, g.dest_align);
  // The order is visible barrier, copy, available barrier: the read must see earlier writes, and
  // the write must be done before it is made available. The sized copy follows the same order.
  vtn_make_visible_barrier(b, g.src_mask, g.vis, src->mode);
  vtn_pointer_copy(b, dest, src, vtn_memory_mask_access(g.dest_mask),
                   vtn_memory_mask_access(g.src_mask));
  vtn_make_available_barrier(b, g.dest_mask, g.avail, dest->mode);
}

void handle_copy_memory_sized(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_pointer *dest = vtn_pointer_operand(b, w[1]);
  vtn_pointer *src = vtn_pointer_operand(b, w[2]);
  nir_value *size = vtn_get_scalar_or_vector_def(b, w[3]);
  const copy_operand_groups g = parse_copy_groups(b, w, count, 4);
  src = vtn_pointer_with_alignment(b, src, g.src_align);
  dest = vtn_pointer_with_alignment(b, dest, g.dest_align);
  vtn_make_visible_barrier(b, g.src_mask, g.vis, src->mode);
  // The size is an SSA value and need not be constant, so the copy cannot be split into typed
  // loads and stores here. One memcpy on the two derefs is emitted, with separate access flags for
  // the written and the read side. No pointee types are compared on this path.
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_memcpy_deref);
  in->src[0].value = &vtn_pointer_resolve_deref(b, dest)->def;
  in->src[1].value = &vtn_pointer_resolve_deref(b, src)->def;
  in->src[2].value = size;
  nir_intrinsic_set_dst_access(in, vtn_memory_mask_access(g.dest_mask));
  nir_intrinsic_set_src_access(in, vtn_memory_mask_access(g.src_mask));
  nir_builder_emit_instr(&b->nb, &in->insn);
  vtn_make_available_barrier(b, g.dest_mask, g.avail, dest->mode);
}

} // namespace

void vtn_handle_load_store(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  switch (opcode) {
  case SpvOpLoad: handle_load(b, w, count); return;
  case SpvOpStore: handle_store(b, w, count); return;
  case SpvOpCopyMemory: handle_copy_memory(b, w, count); return;
  case SpvOpCopyMemorySized: handle_copy_memory_sized(b, w, count); return;
  default: vtn_fail_unhandled_opcode(b, opcode);
  }
}

// Only the volatile and non-temporal bits become access flags. Alignment is attached to the
// pointer and the two availability bits turn into barriers, so a mask of Volatile and Aligned
// yields just ACCESS_VOLATILE.
uint32_t vtn_memory_mask_access(uint32_t mask)
{
  uint32_t access = 0;
  if (mask & SpvMemoryAccessVolatile)
    access |= ACCESS_VOLATILE;
  if (mask & SpvMemoryAccessNontemporal)
    access |= ACCESS_NON_TEMPORAL;
  return access;
}

// Component 0 is the image deref and component 1 the sampler deref; a consumer must pick them
// apart in that order.
nir_value *vtn_pack_sampled_image(vtn_translator *b, nir_deref_insn *image,
                                  nir_deref_insn *sampler)
{
  nir_scalar_pick picks[2] = {{&image->def, 0}, {&sampler->def, 0}};
  return nir_builder_vec_from_scalars(&b->nb, picks, 2);
}

// A deref to one component loads the whole parent first and then extracts from it: reading v[2] of
// a vec4 loads four components and keeps channel 2. Any other deref gets a new tree filled leaf by
// leaf.
vtn_ssa_tree *vtn_load_from_deref(vtn_translator *b, nir_deref_insn *deref, uint32_t access)
{
  if (nir_deref_insn *parent = component_parent(deref)) {
    vtn_ssa_tree *whole = vtn_load_from_deref(b, parent, access);
    // The parent's tree is reused for the result, so its type must be narrowed from the vector or
    // matrix to the component before it is returned.
    whole->type = vtn_type_ir_without_layout(deref->type);
    if (is_cmat_deref(parent)) {
      nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_cmat_extract);
      in->src[0].value = &nir_build_deref_var(&b->nb, whole->var)->def;
      in->src[1].value = deref->arr.index.value;
      nir_value_setup(&in->insn, &in->def, 1, nir_var_value_bit_size(deref->type));
      nir_builder_emit_instr(&b->nb, &in->insn);
      // The tree was bound to the temporary holding the whole matrix. The flag has to be cleared
      // so that users read the extracted scalar in def and not the variable.
      whole->is_variable = false;
      whole->def = &in->def;
      return whole;
    }
    whole->def = vector_component(b, whole->def, deref);
    return whole;
  }
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, deref->type);
  deref_load_store_tree(b, true, deref, tree, access);
  return tree;
}

// A store to one component is load, replace, store: writing x to v[2] of (a, b, c, d) stores (a,
// b, x, d). The neighbours are written back with the values just read, which is why
// vtn_pointer_load_store does not send explicitly laid-out memory through here.
void vtn_store_to_deref(vtn_translator *b, vtn_ssa_tree *src, nir_deref_insn *deref,
                        uint32_t access)
{
  if (nir_deref_insn *parent = component_parent(deref)) {
    vtn_ssa_tree *whole = vtn_load_from_deref(b, parent, access);
    if (is_cmat_deref(parent)) {
      // The insert writes the complete updated matrix to its first operand and takes the old
      // matrix from its third. The result goes to a new temporary, and the tree is bound to it
      // before being stored to the parent.
      nir_variable *var = make_temp(b, parent->type, "cmat_insert");
      nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_cmat_insert);
      in->src[0].value = &nir_build_deref_var(&b->nb, var)->def;
      in->src[1].value = src->def;
      in->src[2].value = &nir_build_deref_var(&b->nb, whole->var)->def;
      in->src[3].value = deref->arr.index.value;
      nir_builder_emit_instr(&b->nb, &in->insn);
      vtn_ssa_tree_bind_variable(b, whole, var);
    } else {
      whole->def = vector_insert(b, whole->def, src->def, deref);
    }
    vtn_store_to_deref(b, whole, parent, access);
    return;
  }
  // Layout is stripped from the target because value trees carry types without offsets and
  // strides. The types are compared by pointer. The check also guards the recursive walk below,
  // which indexes the tree by the shape of the deref.
  vtn_fail_if(b, src->type != vtn_type_ir_without_layout(deref->type),
              "The stored value's type must match the pointer's type");
  deref_load_store_tree(b, false, deref, src, access);
}

// Shared recursion for loads and stores. The tree is passed by double pointer because a load
// outside explicit memory replaces the node with the one vtn_load_from_deref returns, while the
// other loads fill the existing node. For a child this updates the parent's elems slot in place.
void vtn_pointer_load_store(vtn_translator *b, bool load, vtn_pointer *ptr, uint32_t access,
                            vtn_ssa_tree **tree)
{
  const vtn_type *pointee = ptr->type->pointed;
  vtn_assert(b, pointee);
  const uint32_t base = pointee->base_type;
  const bool opaque_mode = ptr->mode == vtn_variable_mode_uniform || ptr->mode == vtn_variable_mode_image;
  if (opaque_mode && (base == vtn_base_type_image || base == vtn_base_type_sampler)) {
    // An image or sampler is not read from memory: its value is the pointer itself. Such variables
    // cannot be stored to, hence the assert.
    vtn_assert(b, load);
    (*tree)->def = vtn_pointer_as_value(b, ptr);
    return;
  }
  if (opaque_mode && base == vtn_base_type_sampled_image) {
    vtn_assert(b, load);
    nir_deref_insn *image = vtn_pointer_resolve_deref(b, ptr);
    nir_deref_insn *sampler = ptr->deref ? image : vtn_pointer_resolve_deref(b, ptr);
    (*tree)->def = vtn_pack_sampled_image(b, image, sampler);
    return;
  }
  if (ptr->mode == vtn_variable_mode_accel_struct) {
    vtn_assert(b, load);
    // A pointer with neither a descriptor index nor a deref has not been resolved yet. Walking it
    // with an empty path is what supplies the descriptor index required by the assert that
    // follows.
    if (!ptr->desc_index && !ptr->deref) {
      vtn_access_path chain = {};
      ptr = vtn_pointer_walk(b, ptr, &chain);
    }
    vtn_assert(b, ptr->deref == NULL && ptr->desc_index != NULL);
    (*tree)->def = vtn_build_descriptor_load(b, ptr->mode, ptr->desc_index);
    return;
  }

  const glsl_type *g = pointee->type;
  vtn_fail_if(b, !g, "Invalid access chain type");
  const unsigned kind = glsl_get_base_kind(g);
  if (kind < GLSL_TYPE_SAMPLER && glsl_type_is_vector_or_scalar(g)) {
    nir_deref_insn *deref = vtn_pointer_resolve_deref(b, ptr);
    access |= pointee->access;
    // Memory that other invocations may write must not go through the whole vector, since writing
    // back unchanged neighbours could undo their updates. The deref is accessed directly, so only
    // the addressed components are touched.
    if (is_explicit_memory_mode(b, ptr->mode)) {
      if (load)
        (*tree)->def = nir_build_load_deref(&b->nb, deref, access);
      else
        nir_build_store_deref(&b->nb, deref, (*tree)->def,
                              nir_full_write_mask((*tree)->def->num_components), access);
    } else if (load) {
      *tree = vtn_load_from_deref(b, deref, access);
    } else {
      vtn_store_to_deref(b, *tree, deref, access);
    }
    return;
  }
  const bool aggregate = (kind < GLSL_TYPE_SAMPLER && glsl_type_is_matrix(g)) ||
                         glsl_type_is_struct_or_interface(g) || glsl_type_is_array(g);
  vtn_fail_if(b, !aggregate, "Invalid access chain type");
  const uint32_t n = glsl_type_length(g);
  // Each child is reached by a path of one literal step, and access qualifiers gathered on the way
  // down are passed along, so those on a struct reach its leaves. In explicit memory, a struct of
  // a vec4 and a float[2] gives 1 + 2 = 3 separate accesses.
  for (uint32_t i = 0; i < n; i++) {
    vtn_access_step step = {vtn_access_mode_literal, (int64_t)i};
    vtn_access_path chain = {1, false, 0, false, &step};
    vtn_pointer *child = vtn_pointer_walk(b, ptr, &chain);
    vtn_pointer_load_store(b, load, child, access | pointee->access, &(*tree)->elems[i]);
  }
}

// Needs a typed pointer. The pointer's own access flags are combined with those of the
// instruction, so a volatile pointer stays volatile even when the memory operands do not say so.
vtn_ssa_tree *vtn_pointer_load_value(vtn_translator *b, vtn_pointer *ptr, uint32_t access)
{
  vtn_assert(b, ptr->type->pointed && ptr->type->pointed->type);
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, ptr->type->pointed->type);
  vtn_pointer_load_store(b, true, ptr, access | ptr->access, &tree);
  return tree;
}

void vtn_pointer_store_value(vtn_translator *b, vtn_ssa_tree *tree, vtn_pointer *ptr,
                             uint32_t access)
{
  vtn_pointer_load_store(b, false, ptr, access | ptr->access, &tree);
}

void vtn_pointer_copy(vtn_translator *b, vtn_pointer *dest, vtn_pointer *src,
                      uint32_t dest_access, uint32_t src_access)
{
  const vtn_type *pointee = src->type->pointed;
  // Bare types are compared so that the two sides may differ in offsets and strides, as when
  // copying from a buffer to a local variable.
  vtn_assert(b, glsl_get_bare_type(pointee->type) == glsl_get_bare_type(dest->type->pointed->type));
  const glsl_type *g = pointee->type;
  const unsigned kind = glsl_get_base_kind(g);
  // Scalars, vectors and matrices are loaded completely before anything is stored. Structs and
  // arrays are split instead, so the members before i have already been written when member i is
  // read.
  if (kind < GLSL_TYPE_SAMPLER) {
    vtn_ssa_tree *tree = vtn_pointer_load_value(b, src, src_access);
    vtn_pointer_store_value(b, tree, dest, dest_access);
    return;
  }
  vtn_fail_if(b, !glsl_type_is_struct_or_interface(g) && !glsl_type_is_array(g),
              "Invalid access chain type");
  for (uint32_t i = 0; i < glsl_type_length(g); i++) {
    vtn_access_step step = {vtn_access_mode_literal, (int64_t)i};
    vtn_access_path chain = {1, false, 0, false, &step};
    vtn_pointer_copy(b, vtn_pointer_walk(b, dest, &chain), vtn_pointer_walk(b, src, &chain),
                     dest_access, src_access);
  }
}

// Equal ids pass at once. Different ids with compatible types pass with a warning, and
// incompatible ones fail with both names. If either type has no id, as with types the translator
// made itself, the final assert checks compatibility alone.
void vtn_check_types_equal(vtn_translator *b, uint32_t opcode, const vtn_type *dst_type,
                           const vtn_type *src_type)
{
  vtn_assert(b, dst_type && src_type);
  if (dst_type->id && src_type->id) {
    if (dst_type->id == src_type->id)
      return;
    if (vtn_types_compatible(b, dst_type, src_type)) {
      vtn_warn(b, "Source and destination types of %s do not have the same ID (but are "
                  "compatible): %u vs %u",
               spirv_opcode_name(opcode), dst_type->id, src_type->id);
      return;
    }
    // Types without a data representation (functions, void) have no name to print.
    vtn_fail(b, "Source and destination types of %s do not match: %s (%%%u) vs. %s (%%%u)",
             spirv_opcode_name(opcode), dst_type->type ? glsl_type_name(dst_type->type) : "?",
             dst_type->id, src_type->type ? glsl_type_name(src_type->type) : "?", src_type->id);
  }
  vtn_assert(b, vtn_types_compatible(b, dst_type, src_type));
}

// Reads one group and leaves idx behind it; false means no mask word was left, with mask and
// alignment set to 0. The order of the extra words is fixed: alignment, available scope, visible
// scope. For a load with Aligned and MakePointerVisible, w[4] is the mask, w[5] the alignment and
// w[6] the scope id, and idx ends at 7. Scopes are written only when their bit is set, so callers
// must initialise them.
bool vtn_parse_memory_operands(vtn_translator *b, const uint32_t *w, uint32_t count,
                               uint32_t *idx, uint32_t *mask, uint32_t *alignment,
                               uint32_t *avail_scope, uint32_t *vis_scope)
{
  *mask = 0;
  *alignment = 0;
  if (*idx >= count)
    return false;
  *mask = w[(*idx)++];
  if (*mask & SpvMemoryAccessAligned) {
    vtn_fail_if(b, *idx >= count, "%s", "*idx < count");
    *alignment = w[(*idx)++];
  }
  if (*mask & SpvMemoryAccessMakePointerAvailable) {
    // A null scope pointer is how a caller says that this bit is not allowed for its instruction,
    // for example availability on a load.
    vtn_fail_if(b, !avail_scope, "%s", "dest_scope");
    *avail_scope = scope_operand(b, w, count, idx);
  }
  if (*mask & SpvMemoryAccessMakePointerVisible) {
    vtn_fail_if(b, !vis_scope, "%s", "src_scope");
    *vis_scope = scope_operand(b, w, count, idx);
  }
  return true;
}

// Names the kind of memory a barrier has to cover. Modes without an entry, such as uniform
// buffers, give 0, so the barrier then carries only its make-available or make-visible bit.
uint32_t vtn_mode_memory_semantics(uint32_t mode)
{
  switch (mode) {
  case vtn_variable_mode_atomic_counter: return SpvMemorySemanticsAtomicCounterMemory;
  case vtn_variable_mode_ssbo: case vtn_variable_mode_phys_ssbo:
    return SpvMemorySemanticsUniformMemory;
  case vtn_variable_mode_workgroup: return SpvMemorySemanticsWorkgroupMemory;
  case vtn_variable_mode_cross_workgroup: return SpvMemorySemanticsCrossWorkgroupMemory;
  case vtn_variable_mode_output: return SpvMemorySemanticsOutputMemory;
  case vtn_variable_mode_image: return SpvMemorySemanticsImageMemory;
  default: return 0;
  }
}

void vtn_make_visible_barrier(vtn_translator *b, uint32_t mask, uint32_t scope, uint32_t mode)
{
  if (!(mask & SpvMemoryAccessMakePointerVisible))
    return;
  vtn_emit_scoped_memory_barrier(
    b, scope, SpvMemorySemanticsMakeVisible | vtn_mode_memory_semantics(mode));
}

void vtn_make_available_barrier(vtn_translator *b, uint32_t mask, uint32_t scope, uint32_t mode)
{
  if (!(mask & SpvMemoryAccessMakePointerAvailable))
    return;
  vtn_emit_scoped_memory_barrier(
    b, scope, SpvMemorySemanticsMakeAvailable | vtn_mode_memory_semantics(mode));
}

// The result id must still be unwritten and must have exactly the same type record as the source.
// What is duplicated depends on the kind of value: variable contents are copied by an instruction,
// pointers may get a changed record, and the rest share their payload.
void vtn_copy_ssa_value(vtn_translator *b, uint32_t src_id, uint32_t dst_id)
{
  vtn_value *dst = vtn_value_at(b, dst_id);
  vtn_fail_if(b, dst->value_type != vtn_value_type_invalid,
              "SPIR-V id %u has already been written by another instruction", dst_id);
  vtn_value *src = vtn_value_at(b, src_id);
  vtn_fail_if(b, !dst->type || dst->type != src->type, "Result Type must equal Operand type");
  if (src->value_type == vtn_value_type_ssa && src->ssa->is_variable) {
    // Sharing the variable would let a later write to it change both ids. A copy into a new
    // variable keeps the two values independent.
    nir_variable *copy = make_temp(b, src->ssa->var->type, "var_copy");
    nir_build_copy_deref(&b->nb, nir_build_deref_var(&b->nb, copy),
                         nir_build_deref_var(&b->nb, src->ssa->var), 0, 0);
    vtn_set_variable_result(b, dst_id, copy);
    return;
  }
  if (src->value_type == vtn_value_type_pointer) {
    vtn_ptr_decorations d = {};
    vtn_for_each_decoration(b, dst, vtn_ptr_value_decoration_cb, &d);
    vtn_pointer *ptr = vtn_pointer_with_alignment(b, src->pointer, d.alignment);
    dst->value_type = vtn_value_type_pointer;
    dst->flags = src->flags;
    dst->pointer = ptr;
    // The pointer record may still be the one the source id uses, so extra access flags go on a
    // private copy. If the decorations add only flags the pointer already has, the masked value is
    // 0 and no copy is made.
    if (d.access & ~ptr->access) {
      auto *copy = (vtn_pointer *)linalloc_alloc(b->lin_ctx, sizeof(vtn_pointer));
      vtn_fail_if(b, !copy, "Out of memory");
      *copy = *ptr;
      copy->access |= d.access;
      dst->pointer = copy;
    }
    return;
  }
  // Every other value is shared: kind, flags and payload; the name, decorations and type stay.
  vtn_fail_if(b, src->value_type == vtn_value_type_invalid, "Value %u is not defined yet", src_id);
  dst->value_type = src->value_type;
  dst->flags = src->flags;
  dst->constant = src->constant;
  // The assignment above moves whichever payload the value holds through the constant member. This
  // works only while that member is as wide as one pointer.
  static_assert(sizeof(dst->constant) == sizeof(void *), "the payload is one pointer");
}
