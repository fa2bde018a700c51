// Composite instructions on vectors: construction from scalars and vectors, extraction of a
// component, and copies of any value.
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
    vtn_fail_if(b, !dest || !glsl_type_is_vector_or_scalar(dest) || dest->vector_elements < 2,
                "OpCompositeConstruct of other than vectors is not translated yet");
    construct_vector(b, w, count, dest);
    return true;
  }
  case SpvOpCompositeExtract: {
    nir_value *v = vtn_get_scalar_or_vector_def(b, w[3]);
    vtn_fail_if(b, count != 5 || v->num_components < 2,
                "OpCompositeExtract of other than a vector component is not translated yet");
    vtn_fail_if(b, w[4] >= v->num_components, "Vector component %u is out of range", w[4]);
    vtn_set_def_result(b, w[2], nir_builder_component(&b->nb, v, w[4]));
    return true;
  }
  case SpvOpCopyObject:
  case SpvOpExpectKHR:
    vtn_copy_ssa_value(b, w[3], w[2]);
    return true;
  default:
    vtn_fail_unhandled_opcode(b, opcode);
  }
}
