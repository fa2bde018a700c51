// Composite instructions: construction of vectors from scalars and vectors and of matrices,
// arrays and structs from their parts, extraction and insertion through any composite,
// shuffles, dynamic vector components, copies of any value, and selects of whole trees.
// Aggregates are rearranged as trees without IR instructions; only vector components cost
// instructions.
#include "compiler/spirv/vtn_private.h"

namespace {

unsigned components_of(const glsl_type *t)
{
  // A type that reports 0 vector elements still counts as one component, so callers can use the
  // result as a loop bound.
  return t->vector_elements ? t->vector_elements : 1;
}

// A one-component undefined value of a bit size, at the top of the function body.
nir_value *undef_at_top(vtn_translator *b, unsigned bit_size)
{
  nir_undef_insn *u = nir_undef_alloc(b->shader, 1, bit_size);
  // At the top of the body the value dominates every later use, wherever the builder's cursor
  // stands.
  nir_builder_emit_at_impl_top(&b->nb, &u->insn);
  return &u->def;
}

// The value of an index that a constant instruction produces, read at its bit size.
bool constant_index(const nir_value *v, uint64_t *out)
{
  const nir_insn *p = nir_value_producer(v);
  if (p->kind != nir_insn_load_const)
    return false;
  // The cast removes const only to satisfy the downcast; the instruction is just read. An index is
  // a scalar, so slot 0 is enough.
  const nir_const_slot &s = nir_insn_as_load_const(const_cast<nir_insn *>(p))->value[0];
  // Values are widened without sign: a 32-bit -1 becomes 4294967295, which fails the k < n tests
  // of the callers like any other index that is too large.
  switch (v->bit_size) {
  case 64: *out = s.u64; break;
  case 32: *out = s.u32; break;
  case 16: *out = s.u16; break;
  default: *out = s.u8; break;
  }
  return true;
}

// A vecN of the vector's components with the new value at component i.
nir_value *vector_with_component(vtn_translator *b, nir_value *vec, nir_value *comp, unsigned i)
{
  nir_scalar_pick picks[16];
  const unsigned n = vec->num_components;
  // For n = 3 and i = 1 the picks are vec.x, comp, vec.z. An i outside the vector would leave it
  // unchanged, so callers test the range first.
  for (unsigned c = 0; c < n && c < 16; c++)
    picks[c] = c == i ? nir_scalar_pick{comp, 0} : nir_scalar_pick{vec, c};
  return nir_builder_vec_from_scalars(&b->nb, picks, n);
}

// Concatenates the components of all constituents in order: a vec2 followed by two floats gives a
// vec4 of v.x, v.y, f, g.
void construct_vector(vtn_translator *b, const uint32_t *w, uint32_t count,
                      const glsl_type *dest)
{
  const unsigned want = components_of(dest);
  const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(dest));
  vtn_assert(b, count - 3 >= 2);
  nir_scalar_pick picks[16];
  unsigned n = 0;
  for (uint32_t i = 3; i < count; i++) {
    nir_value *v = vtn_get_scalar_or_vector_def(b, w[i]);
    // Components are picked as they are, without conversion, so each constituent must already have
    // the result's bit size.
    vtn_assert(b, v->bit_size == bits);
    for (unsigned c = 0; c < v->num_components; c++) {
      // Tested before each write, which also keeps n from running past the picks array.
      vtn_fail_if(b, n >= want, "OpCompositeConstruct has more components than its result");
      picks[n++] = {v, c};
    }
  }
  vtn_fail_if(b, n != want, "OpCompositeConstruct has fewer components than its result");
  vtn_set_def_result(b, w[2], nir_builder_vec_from_scalars(&b->nb, picks, n));
}

// OpCompositeConstructReplicateEXT of a vector: the one constituent in every component.
void replicate_vector(vtn_translator *b, const uint32_t *w, const glsl_type *dest)
{
  nir_value *v = vtn_get_scalar_or_vector_def(b, w[3]);
  vtn_assert(b, v->bit_size == vtn_base_kind_value_bits(glsl_get_base_kind(dest)));
  const unsigned n = components_of(dest);
  // A constituent as wide as the result is the result, and no instruction is needed. Otherwise
  // component 0 is repeated: a float x for a vec3 gives x, x, x.
  if (v->num_components == n) {
    vtn_set_def_result(b, w[2], v);
    return;
  }
  nir_scalar_pick picks[16];
  for (unsigned c = 0; c < n && c < 16; c++)
    picks[c] = {v, 0};
  vtn_set_def_result(b, w[2], nir_builder_vec_from_scalars(&b->nb, picks, n));
}

// A matrix, array or struct from one value per column, element or member.
void construct_aggregate(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count,
                         const glsl_type *dest)
{
  // The freshly allocated tree supplies the expected type of each part through its elems, which
  // the loop then replaces with the constituents' own trees.
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, dest);
  const uint32_t n = glsl_type_length(tree->type);
  const bool replicate = opcode == SpvOpCompositeConstructReplicateEXT;
  vtn_fail_if(b, !replicate && count - 3 != n, "%s has %u constituents, expected %u",
              spirv_opcode_name(SpvOpCompositeConstruct), count - 3, n);
  for (uint32_t i = 0; i < n; i++) {
    // When replicating, w[3] is read for every element, so all of them point to one shared
    // subtree. That works because composite_insert copies the nodes on its path before it changes
    // them.
    vtn_ssa_tree *part = vtn_get_ssa_value(b, w[replicate ? 3 : 3 + i]);
    vtn_fail_if(b, part->type != tree->elems[i]->type,
                "Constituent %u of OpCompositeConstruct has the wrong type", i);
    tree->elems[i] = part;
  }
  vtn_set_ssa_result(b, w[2], tree);
}

// The part of a composite that literal indices name; a vector's component is the last step.
void composite_extract(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  // Walks down one level per index. Indices 1, 2 on a matrix of vec4 columns step to elems[1] and
  // then build channel 2 of that column. With no indices the composite itself is the result.
  vtn_ssa_tree *tree = vtn_get_ssa_value(b, w[3]);
  for (uint32_t i = 4; i < count; i++) {
    const glsl_type *t = tree->type;
    // Tested first, because a cooperative matrix keeps its contents in a variable and not in elems
    // or def. All remaining indices are handed over, and vtn_cmat_extract insists on exactly one.
    if (tree->is_variable) {
      vtn_set_ssa_result(b, w[2], vtn_cmat_extract(b, tree, w + i, count - i));
      return;
    }
    if (glsl_type_is_vector_or_scalar(t)) {
      // A component has no parts, so its index must be the last.
      vtn_assert(b, i == count - 1 && !tree->is_variable);
      vtn_fail_if(b, w[i] >= tree->def->num_components,
                  "All indices in an OpCompositeExtract must be in-bounds");
      vtn_set_def_result(b, w[2], vtn_build_channel(b, tree->def, w[i]));
      return;
    }
    // The bound is checked before elems is indexed, as the literal comes straight from the module.
    vtn_fail_if(b, w[i] >= glsl_type_length(t),
                "All indices in an OpCompositeExtract must be in-bounds");
    tree = tree->elems[w[i]];
  }
  vtn_set_ssa_result(b, w[2], tree);
}

// A copy of a tree's aggregate nodes with the leaves shared, so that one path can change.
vtn_ssa_tree *copy_nodes(vtn_translator *b, const vtn_ssa_tree *tree)
{
  auto *r = (vtn_ssa_tree *)linalloc_zalloc(b->lin_ctx, sizeof(vtn_ssa_tree));
  vtn_fail_if(b, !r, "Out of memory");
  *r = *tree;
  // The copy is about to differ from its source, so it must not keep a pointer that goes with the
  // old contents.
  r->transposed = nullptr;
  // For a leaf the struct copy is enough: def or var is shared, and there is no elems array to
  // duplicate.
  if (tree->is_variable || glsl_type_is_vector_or_scalar(tree->type))
    return r;
  const uint32_t n = glsl_type_length(tree->type);
  // The copy gets its own pointer array, so replacing one of its entries leaves the source tree
  // intact. Only this level is copied; the children stay shared.
  r->elems = (vtn_ssa_tree **)linalloc_zalloc_array(b->lin_ctx, sizeof(vtn_ssa_tree *), n);
  // An aggregate without members may get a null array, which is no failure.
  vtn_fail_if(b, n && !r->elems, "Out of memory");
  for (uint32_t i = 0; i < n; i++)
    r->elems[i] = tree->elems[i];
  return r;
}

// The object at the position the literal indices name, in a copy of the composite whose
// untouched subtrees are shared.
void composite_insert(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  // Without an index there is no position: the instruction would read past its end.
  vtn_fail_if(b, count < 6, "OpCompositeInsert needs at least one index");
  // The object is w[3], the composite w[4], and the indices start at w[5].
  vtn_ssa_tree *object = vtn_get_ssa_value(b, w[3]);
  vtn_get_value_type(b, w[4]);
  vtn_ssa_tree *composite = vtn_get_ssa_value(b, w[4]);
  // A whole matrix as the composite has no nodes to copy; the insertion goes through a new
  // variable instead.
  if (composite->is_variable) {
    vtn_set_ssa_result(b, w[2], vtn_cmat_insert(b, composite, object, w + 5, count - 5));
    return;
  }
  vtn_ssa_tree *result = copy_nodes(b, composite);
  vtn_ssa_tree *node = result;
  // Handles every index but the last, copying each child before stepping into it. With 8 words the
  // indices are w[5] to w[7]: the loop copies two nodes below the root, and w[7] names the
  // position to change.
  for (uint32_t i = 5; i < count - 1; i++) {
    vtn_fail_if(b, glsl_type_is_vector_or_scalar(node->type),
                "OpCompositeInsert has too many indices.");
    vtn_fail_if(b, w[i] >= glsl_type_length(node->type),
                "All indices in an OpCompositeInsert must be in-bounds");
    node->elems[w[i]] = copy_nodes(b, node->elems[w[i]]);
    node = node->elems[w[i]];
  }
  const uint32_t last = w[count - 1];
  // node is already a private copy, so overwriting it in place changes the result and not the
  // original composite.
  if (node->is_variable) {
    // An element of a matrix that is a member of the composite.
    *node = *vtn_cmat_insert(b, node, object, &last, 1);
  } else if (glsl_type_is_vector_or_scalar(node->type)) {
    vtn_fail_if(b, last >= node->def->num_components,
                "All indices in an OpCompositeInsert must be in-bounds");
    vtn_fail_if(b, object->is_variable || !glsl_type_is_vector_or_scalar(object->type),
                "OpCompositeInsert of a component needs a scalar object");
    // A new vector replaces the def of the copied node, while the original node keeps the old one.
    node->def = vector_with_component(b, node->def, object->def, last);
  } else {
    vtn_fail_if(b, last >= glsl_type_length(node->type),
                "All indices in an OpCompositeInsert must be in-bounds");
    // A pointer comparison, so the object must carry the very same type object as the position it
    // fills.
    vtn_fail_if(b, node->elems[last]->type != object->type,
                "The object of OpCompositeInsert does not have the type of its position");
    node->elems[last] = object;
  }
  vtn_set_ssa_result(b, w[2], result);
}

// The literals count through both vectors as if they were joined, and the two may differ in size.
// With a vec2 and a vec3, literals 0 and 1 pick from the first and 2 to 4 from the second, so 3 is
// component 1 of the second.
void vector_shuffle(vtn_translator *b, const uint32_t *w, uint32_t count, const glsl_type *dest)
{
  nir_value *v0 = vtn_get_scalar_or_vector_def(b, w[3]);
  nir_value *v1 = vtn_get_scalar_or_vector_def(b, w[4]);
  const unsigned n = components_of(dest);
  // One literal per result component: fewer would be read past the instruction's end.
  vtn_fail_if(b, count - 5 < n, "OpVectorShuffle has %u component literals for %u components",
              count - 5, n);
  nir_scalar_pick picks[16];
  for (unsigned i = 0; i < n && i < 16; i++) {
    const uint32_t lit = w[5 + i];
    // This value marks a component that may be anything. It has to be tested first, since the
    // range checks below would reject it.
    if (lit == 0xffffffffu)
      picks[i] = {undef_at_top(b, v0->bit_size), 0};
    else if (lit < v0->num_components)
      picks[i] = {v0, lit};
    else if (lit - v0->num_components < v1->num_components)
      picks[i] = {v1, lit - v0->num_components};
    else
      vtn_fail(b, "OpVectorShuffle: All Component literals must either be FFFFFFFF or in [0, N "
                  "- 1] (inclusive)");
  }
  // Emitted as built: one vecN, nothing folded.
  vtn_set_def_result(b, w[2], nir_builder_vec_from_scalars(&b->nb, picks, n));
}

// A constant index becomes a plain channel or, beyond the vector, an undefined value. Any other
// index goes through a chain of selects over all components.
void extract_dynamic(vtn_translator *b, const uint32_t *w)
{
  nir_value *index = vtn_get_scalar_or_vector_def(b, w[4]);
  nir_value *vec = vtn_get_scalar_or_vector_def(b, w[3]);
  const unsigned n = vec->num_components;
  uint64_t k;
  if (constant_index(index, &k)) {
    vtn_set_def_result(b, w[2], k < n ? vtn_build_channel(b, vec, (unsigned)k)
                                      : undef_at_top(b, vec->bit_size));
    return;
  }
  nir_value *comps[16];
  // A one-component value is its own channel, so no pick is built for it.
  for (unsigned c = 0; c < n && c < 16; c++)
    comps[c] = n == 1 ? vec : vtn_build_channel(b, vec, c);
  vtn_set_def_result(b, w[2], nir_select_from_value_array(&b->nb, comps, n, index));
}

// Replaces one component at an index that may be known only at run time. An index beyond the
// vector leaves it unchanged in both paths.
void insert_dynamic(vtn_translator *b, const uint32_t *w)
{
  nir_value *vec = vtn_get_scalar_or_vector_def(b, w[3]);
  nir_value *comp = vtn_get_scalar_or_vector_def(b, w[4]);
  nir_value *index = vtn_get_scalar_or_vector_def(b, w[5]);
  const unsigned n = vec->num_components;
  uint64_t k;
  if (constant_index(index, &k)) {
    vtn_set_def_result(b, w[2], k < n ? vector_with_component(b, vec, comp, (unsigned)k) : vec);
    return;
  }
  nir_const_slot slots[16] = {};
  for (unsigned c = 0; c < n && c < 16; c++) {
    if (index->bit_size == 1)
      slots[c].u8 = c != 0;
    else
      slots[c].u64 = c;
  }
  // Builds the sequence 0, 1, 2, ... to compare with the index in every component at once. For n =
  // 4 and index 2, is_here is false, false, true, false, and the select takes comp only in the
  // third component.
  nir_value *seq = nir_builder_const(&b->nb, n, index->bit_size, slots);
  nir_value *is_here = nir_builder_alu_2src(&b->nb, nir_op_ieq, seq,
                                            nir_builder_resize_vector(&b->nb, index, n));
  vtn_set_def_result(b, w[2],
                     nir_builder_alu_3src(&b->nb, nir_op_bcsel, is_here,
                                          nir_builder_resize_vector(&b->nb, comp, n), vec));
}

// Picks values[index] by binary search over the half-open range from start to end, which must not
// be empty. Three values become index < 1 ? v0 : (index < 2 ? v1 : v2), so n values cost n - 1
// selects.
nir_value *select_range(nir_build_ctx *b, nir_value *const *values, unsigned start, unsigned end,
                        nir_value *index)
{
  if (start == end - 1)
    return values[start];
  // Rounds down, so with two or more values both halves are non-empty and the recursion ends.
  const unsigned mid = start + (end - start) / 2;
  nir_value *k = nir_builder_imm_int(b, index->bit_size == 1 ? mid != 0 : mid, index->bit_size);
  // The comparison is signed: a negative index ends at the first value, and one that is too large
  // ends at the last.
  nir_value *below = nir_builder_alu_2src(b, nir_op_ilt, index, k);
  // The lower half is built first.
  nir_value *lo = select_range(b, values, start, mid, index);
  nir_value *hi = select_range(b, values, mid, end, index);
  return nir_builder_alu_3src(b, nir_op_bcsel, below, lo, hi);
}

} // namespace

nir_value *vtn_build_channel(vtn_translator *b, nir_value *value, unsigned c)
{
  return nir_builder_channel_of(&b->nb, value, c);
}

// n must be at least 1: an empty range never meets the recursion's end condition.
nir_value *nir_select_from_value_array(nir_build_ctx *b, nir_value *const *values, unsigned n,
                                       nir_value *index)
{
  return select_range(b, values, 0, n, index);
}

// Both trees must have the same shape, since y is walked by the type and length of x. The same
// condition is used at every leaf, at the cost of one select each.
vtn_ssa_tree *vtn_select_ssa_tree(vtn_translator *b, nir_value *cond, vtn_ssa_tree *x,
                                  vtn_ssa_tree *y)
{
  // Checked again at each level of the recursion, so a matrix nested in a struct is refused as
  // well.
  vtn_fail_if(b, x->is_variable || y->is_variable,
              "OpSelect of cooperative matrices is not translated yet");
  vtn_ssa_tree *r = vtn_alloc_ssa_value_tree(b, x->type);
  if (glsl_type_is_vector_or_scalar(x->type)) {
    r->def = nir_builder_alu_3src(&b->nb, nir_op_bcsel, cond, x->def, y->def);
    return r;
  }
  const uint32_t n = glsl_type_length(x->type);
  for (uint32_t i = 0; i < n; i++)
    r->elems[i] = vtn_select_ssa_tree(b, cond, x->elems[i], y->elems[i]);
  return r;
}

// Rebuilds the tree with the types of t while sharing the leaf values, so no IR instruction is
// emitted. OpCopyLogical needs it because other code here compares types by pointer, and the copy
// must carry those of its result type.
vtn_ssa_tree *vtn_ssa_tree_retype(vtn_translator *b, const vtn_ssa_tree *tree, const vtn_type *t)
{
  vtn_ssa_tree *r = vtn_alloc_ssa_value_tree(b, t->type);
  // A matrix is its variable: it keeps it, and only a matrix of that type takes it.
  const bool matrix = glsl_get_base_kind(r->type) == GLSL_TYPE_COOP_MATRIX;
  vtn_fail_if(b, matrix != tree->is_variable || (matrix && r->type != tree->type),
              "A cooperative matrix can only be copied to its own type");
  if (matrix) {
    vtn_ssa_tree_bind_variable(b, r, tree->var);
    return r;
  }
  if (glsl_type_is_vector_or_scalar(r->type)) {
    vtn_assert(b, glsl_type_is_vector_or_scalar(tree->type));
    r->def = tree->def;
    return r;
  }
  const uint32_t n = glsl_type_length(r->type);
  // The source must be an aggregate of the same length, otherwise the loop would read past its
  // elems.
  vtn_assert(b, !glsl_type_is_vector_or_scalar(tree->type) && glsl_type_length(tree->type) == n);
  for (uint32_t i = 0; i < n; i++) {
    // Struct members each have their own type, while array elements and matrix columns share one.
    const vtn_type *elem = t->base_type == vtn_base_type_struct ? t->members[i] : t->array_element;
    r->elems[i] = vtn_ssa_tree_retype(b, tree->elems[i], elem);
  }
  return r;
}

// Returns true for each opcode it handles; an unknown one fails the translation instead of
// returning false.
bool vtn_composite_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                uint32_t count)
{
  const vtn_type *res_type = vtn_get_type(b, w[1]);
  const glsl_type *dest = res_type->type;
  switch (opcode) {
  case SpvOpCompositeConstruct:
  case SpvOpCompositeConstructReplicateEXT:
    // dest can be null for a type without an IR counterpart, so it is tested before its kind is
    // read.
    vtn_fail_if(b, !dest || glsl_get_base_kind(dest) == GLSL_TYPE_COOP_MATRIX,
                "%s of a cooperative matrix is not translated yet", spirv_opcode_name(opcode));
    // Guarantees that w[3] exists and that count - 3 in the helpers cannot wrap around.
    vtn_fail_if(b, count < 4, "%s needs a constituent", spirv_opcode_name(opcode));
    if (!glsl_type_is_vector_or_scalar(dest))
      construct_aggregate(b, opcode, w, count, dest);
    else if (opcode == SpvOpCompositeConstructReplicateEXT)
      replicate_vector(b, w, dest);
    else
      construct_vector(b, w, count, dest);
    return true;
  case SpvOpCompositeExtract:
    composite_extract(b, w, count);
    return true;
  case SpvOpCompositeInsert:
    composite_insert(b, w, count);
    return true;
  case SpvOpVectorShuffle:
    vtn_fail_if(b, !dest || !glsl_type_is_vector_or_scalar(dest),
                "The result of OpVectorShuffle must be a vector");
    vector_shuffle(b, w, count, dest);
    return true;
  case SpvOpVectorExtractDynamic:
    extract_dynamic(b, w);
    return true;
  case SpvOpVectorInsertDynamic:
    insert_dynamic(b, w);
    return true;
  // The expected value of OpExpectKHR is only a hint and is dropped; the result is a plain copy of
  // w[3].
  case SpvOpCopyObject:
  case SpvOpExpectKHR:
    vtn_copy_ssa_value(b, w[3], w[2]);
    return true;
  case SpvOpCopyLogical: {
    const vtn_type *src_type = vtn_get_value_type(b, w[3]);
    // Compatibility is checked first, because the retyping below relies on source and result
    // having matching structure.
    vtn_assert(b, vtn_types_compatible(b, src_type, res_type));
    vtn_set_ssa_result(b, w[2], vtn_ssa_tree_retype(b, vtn_get_ssa_value(b, w[3]), res_type));
    return true;
  }
  default:
    vtn_fail(b, "%s: %s (%u)\n", "unknown composite operation", spirv_opcode_name(opcode),
             opcode);
  }
}
