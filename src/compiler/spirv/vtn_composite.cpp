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

} // namespace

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
    vtn_fail_if(b, vtn_get_value_type(b, w[3]) != vtn_get_value_type(b, w[2]),
                "Result type of OpCopyObject must match its operand's type");
    vtn_set_ssa_result(b, w[2], vtn_get_ssa_value(b, w[3]));
    return true;
  default:
    vtn_fail_unhandled_opcode(b, opcode);
  }
}
