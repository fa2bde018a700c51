// Composite instructions: construction of vectors from scalars and vectors and of matrices,
// arrays and structs from their parts, extraction through any composite, and copies of any
// value.
#include "compiler/spirv/vtn_private.h"

namespace {

void construct_vector(vtn_translator *b, const uint32_t *w, uint32_t count,
                      const glsl_type *dest)
{
  nir_scalar_pick picks[16];
  unsigned n = 0;
  for (uint32_t i = 3; i < count; i++) {
    nir_value *v = vtn_get_scalar_or_vector_def(b, w[i]);
    for (unsigned c = 0; c < v->num_components; c++) {
      vtn_fail_if(b, n >= dest->vector_elements,
                  "OpCompositeConstruct has more components than its result");
      picks[n++] = {v, c};
    }
  }
  vtn_fail_if(b, n != dest->vector_elements,
              "OpCompositeConstruct has fewer components than its result");
  vtn_set_def_result(b, w[2], nir_builder_vec_from_scalars(&b->nb, picks, n));
}

// A matrix, array or struct from one value per column, element or member.
void construct_aggregate(vtn_translator *b, const uint32_t *w, uint32_t count,
                         const glsl_type *dest)
{
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, dest);
  const uint32_t n = glsl_type_length(tree->type);
  vtn_fail_if(b, count - 3 != n, "OpCompositeConstruct needs %u constituents, not %u", n,
              count - 3);
  for (uint32_t i = 0; i < n; i++) {
    vtn_ssa_tree *part = vtn_get_ssa_value(b, w[3 + i]);
    vtn_fail_if(b, part->type != tree->elems[i]->type,
                "Constituent %u of OpCompositeConstruct has the wrong type", i);
    tree->elems[i] = part;
  }
  vtn_set_ssa_result(b, w[2], tree);
}

// The part of a composite that literal indices name; a vector's component is the last step.
void composite_extract(vtn_translator *b, const uint32_t *w, uint32_t count)
{
  vtn_ssa_tree *tree = vtn_get_ssa_value(b, w[3]);
  for (uint32_t i = 4; i < count; i++) {
    const glsl_type *t = tree->type;
    if (glsl_type_is_vector_or_scalar(t)) {
      vtn_fail_if(b, i != count - 1 || tree->is_variable,
                  "OpCompositeExtract indexes past a vector component");
      vtn_fail_if(b, w[i] >= tree->def->num_components, "Vector component %u is out of range",
                  w[i]);
      vtn_set_def_result(b, w[2], nir_builder_component(&b->nb, tree->def, w[i]));
      return;
    }
    vtn_fail_if(b, tree->is_variable, "OpCompositeExtract of a cooperative matrix");
    vtn_fail_if(b, w[i] >= glsl_type_length(t), "Composite index %u is out of range", w[i]);
    tree = tree->elems[w[i]];
  }
  vtn_set_ssa_result(b, w[2], tree);
}

nir_value *select_range(nir_build_ctx *b, nir_value *const *values, unsigned start, unsigned end,
                        nir_value *index)
{
  if (start == end - 1)
    return values[start];
  const unsigned mid = start + (end - start) / 2;
  nir_value *below = nir_builder_alu_2src(b, nir_op_ilt, index,
                                          nir_builder_imm_int(b, mid, index->bit_size));
  return nir_builder_alu_3src(b, nir_op_bcsel, below, select_range(b, values, start, mid, index),
                              select_range(b, values, mid, end, index));
}

} // namespace

nir_value *nir_select_from_value_array(nir_build_ctx *b, nir_value *const *values, unsigned n,
                                       nir_value *index)
{
  return select_range(b, values, 0, n, index);
}

bool vtn_composite_insn_handler(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                uint32_t count)
{
  switch (opcode) {
  case SpvOpCompositeConstruct: {
    const glsl_type *dest = vtn_get_type(b, w[1])->type;
    vtn_fail_if(b, !dest || glsl_get_base_kind(dest) == GLSL_TYPE_COOP_MATRIX ||
                     glsl_type_is_scalar(dest),
                "OpCompositeConstruct of a scalar or a cooperative matrix is not translated");
    if (glsl_type_is_vector_or_scalar(dest))
      construct_vector(b, w, count, dest);
    else
      construct_aggregate(b, w, count, dest);
    return true;
  }
  case SpvOpCompositeExtract:
    composite_extract(b, w, count);
    return true;
  case SpvOpCopyObject:
  case SpvOpExpectKHR:
    vtn_copy_ssa_value(b, w[3], w[2]);
    return true;
  default:
    vtn_fail_unhandled_opcode(b, opcode);
  }
}
