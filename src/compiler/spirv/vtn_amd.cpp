// The vendor extended instruction sets: cube-map face selection and the shader clock
// (SPV_AMD_gcn_shader), lane swizzles, lane writes and lane counts (SPV_AMD_shader_ballot),
// three-operand minimum, maximum and median (SPV_AMD_shader_trinary_minmax) and interpolation
// at a vertex (SPV_AMD_shader_explicit_vertex_parameter). Words: w[1] result type, w[2]
// result, w[4] the instruction number, w[5] on the operands.
#include <initializer_list>

#include "compiler/ir/nir_info.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// The operand at word i, refused when the instruction is too short to hold it.
nir_value *operand(vtn_translator *b, const uint32_t *w, uint32_t count, uint32_t i,
                   const char *what)
{
  // The check precedes the read of w[i], so a truncated instruction is reported by name.
  vtn_fail_if(b, i >= count, "%s needs an operand at word %u", what, i);
  return vtn_get_scalar_or_vector_def(b, w[i]);
}

// Picks components of a vector in the given order, so {1, 0} swaps the first two. At most four may
// be listed, the size of the array below.
nir_value *channels(vtn_translator *b, nir_value *v, std::initializer_list<unsigned> comps)
{
  nir_scalar_pick picks[4];
  unsigned n = 0;
  for (unsigned c : comps) {
    vtn_fail_if(b, c >= v->num_components, "Expected a vector of at least %u components", c + 1);
    picks[n++] = {v, c};
  }
  // A single component is returned as a plain channel, with no vector built around it.
  if (n == 1)
    return vtn_build_channel(b, v, picks[0].component);
  return nir_builder_vec_from_scalars(&b->nb, picks, n);
}

// The 32-bit components of the constant an id holds.
void constant_components(vtn_translator *b, uint32_t id, uint32_t *out, unsigned n)
{
  const vtn_value *val = vtn_value_of_kind(b, id, vtn_value_type_constant);
  const nir_const_init *c = val->constant;
  const glsl_type *t = val->type ? val->type->type : nullptr;
  // The constant may have more than n components, and the surplus is ignored. A scalar whose
  // vector_elements is 0 counts as one component.
  vtn_fail_if(b, !c || !t || !glsl_type_is_vector_or_scalar(t) ||
                   vtn_base_kind_value_bits(glsl_get_base_kind(t)) != 32 ||
                   (t->vector_elements ? t->vector_elements : 1u) < n,
              "The swizzle operand must be a constant vector of %u 32-bit components", n);
  // A null constant is read as zeros without looking at its values.
  for (unsigned i = 0; i < n; i++)
    out[i] = c->is_null ? 0 : c->values[i].u32;
}

struct ballot_row {
  uint32_t intrinsic;
  // How many SPIR-V operands become sources of the intrinsic. Constant swizzle operands are not
  // counted, as they end up in an index instead.
  unsigned operands;
};

} // namespace

bool vtn_amd_gcn_shader_handler(vtn_translator *b, uint32_t number, const uint32_t *w,
                                uint32_t count)
{
  nir_value *result;
  if (number == 3) { // TimeAMD
    nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_shader_clock);
    vtn_fail_if(b, !in, "Out of memory");
    nir_intrinsic_set_memory_scope(in, SCOPE_SUBGROUP);
    // The clock is read as two 32-bit halves, which the pack below joins into the single 64-bit
    // result.
    nir_value_setup(&in->insn, &in->def, 2, 32);
    nir_builder_emit_instr(&b->nb, &in->insn);
    result = nir_builder_alu_1src(&b->nb, nir_op_pack_64_2x32, &in->def);
  } else {
    nir_value *p = operand(b, w, count, 5, "A cube-map face instruction");
    vtn_fail_if(b, p->num_components != 3 || p->bit_size != 32,
                "The coordinate of a cube-map face instruction is a vector of three floats");
    nir_value *cube = nir_builder_alu_1src(&b->nb, nir_op_cube_kiro, p);
    // Components 1 and 0, in that order, are divided by component 2 and moved by 0.5. If the first
    // three components are (-1, 1, 4), the result is (1/4 + 0.5, -1/4 + 0.5) = (0.75, 0.25).
    if (number == 2) { // CubeFaceCoordAMD
      nir_value *rcp = nir_builder_alu_1src(&b->nb, nir_op_frcp, channels(b, cube, {2}));
      result = nir_builder_alu_3src(&b->nb, nir_op_ffma_weak, channels(b, cube, {1, 0}), rcp,
                                    nir_builder_imm_float(&b->nb, 0.5, cube->bit_size));
    } else { // CubeFaceIndexAMD, and every other number
      result = channels(b, cube, {3});
    }
  }
  vtn_set_def_result(b, w[2], result);
  return true;
}

bool vtn_amd_shader_ballot_handler(vtn_translator *b, uint32_t number, const uint32_t *w,
                                   uint32_t count)
{
  static const ballot_row rows[] = {
    {nir_intrinsic_quad_swizzle_amd, 1},
    {nir_intrinsic_masked_swizzle_amd, 1},
    {nir_intrinsic_write_invocation_amd, 3},
    {nir_intrinsic_mbcnt_amd, 1},
  };
  // The table covers instructions 1 to 4; any other number names none.
  vtn_fail_if(b, number < 1 || number > 4, "Unknown SPV_AMD_shader_ballot instruction %u", number);
  const ballot_row &row = rows[number - 1];
  const vtn_type *type = vtn_get_type(b, w[1]);
  vtn_fail_if(b, !type->type || !glsl_type_is_vector_or_scalar(type->type),
              "Expected a vector or scalar type");
  nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, row.intrinsic);
  vtn_fail_if(b, !in, "Out of memory");
  // Operands start at word 5 and fill the sources in order; the lane write takes three, up to word
  // 7, and each is checked against the instruction's length.
  for (unsigned i = 0; i < row.operands; i++)
    in->src[i].value = operand(b, w, count, 5 + i, "An SPV_AMD_shader_ballot instruction");
  uint32_t c[4];
  switch (number) {
  case 1:
    vtn_fail_if(b, count < 7, "SwizzleInvocationsAMD needs its offset");
    constant_components(b, w[6], c, 4);
    // Two bits per lane of the quad, lane 0 lowest. The constant (1, 0, 3, 2) packs to 1 | 0 | 48
    // | 128 = 0xb1. The value goes into the instruction itself, which is why the operand must be a
    // constant.
    nir_intrinsic_set_swizzle_mask(in, c[0] | c[1] << 2 | c[2] << 4 | c[3] << 6);
    break;
  case 2:
    vtn_fail_if(b, count < 7, "SwizzleInvocationsMaskedAMD needs its mask");
    constant_components(b, w[6], c, 3);
    // Three fields of five bits each: the constant (31, 0, 1) packs to 31 | 0 | 1 << 10 = 0x41f.
    nir_intrinsic_set_swizzle_mask(in, c[0] | c[1] << 5 | c[2] << 10);
    break;
  // The intrinsic has a second source that the SPIR-V instruction does not supply, so it is filled
  // with zero.
  case 4: in->src[1].value = nir_builder_imm_int(&b->nb, 0, 32); break;
  default: break;
  }
  const unsigned n = (type->type->vector_elements ? type->type->vector_elements : 1u) *
                     (type->type->matrix_columns ? type->type->matrix_columns : 1u);
  // A table entry of 0 means that the source's size follows num_components, which then has to be
  // set. Intrinsics with a fixed source size keep the field as allocated.
  if (nir_intrinsic_table[row.intrinsic].src_components[0] == 0)
    in->num_components = (uint8_t)n;
  nir_value_setup(&in->insn, &in->def, n, vtn_base_kind_value_bits(glsl_get_base_kind(type->type)));
  nir_builder_emit_instr(&b->nb, &in->insn);
  vtn_set_def_result(b, w[2], &in->def);
  return true;
}

bool vtn_amd_trinary_minmax_handler(vtn_translator *b, uint32_t number, const uint32_t *w,
                                    uint32_t count)
{
  // Each instruction takes exactly three operands; a shorter one would build on nothing.
  vtn_fail_if(b, number < 1 || number > 9, "Unknown SPV_AMD_shader_trinary_minmax instruction %u",
              number);
  vtn_fail_if(b, count < 8, "SPV_AMD_shader_trinary_minmax instruction %u needs three operands",
              number);
  nir_value *src[3];
  for (unsigned i = 0; i < 3; i++)
    src[i] = vtn_get_scalar_or_vector_def(b, w[5 + i]);
  // A constant first operand trades places with a later one.
  for (unsigned i = 1; i < 3; i++)
    if (nir_value_constant_slots(src[0])) {
      nir_value *t = src[0];
      src[0] = src[i];
      src[i] = t;
    }
  static const uint32_t mins[3] = {nir_op_fmin, nir_op_umin, nir_op_imin};
  static const uint32_t maxs[3] = {nir_op_fmax, nir_op_umax, nir_op_imax};
  // The numbers run in groups of three: the remainder picks float, unsigned or signed, and the
  // quotient picks minimum, maximum or median. Number 8 gives remainder 1 and quotient 2, an
  // unsigned median.
  const unsigned kind = (number - 1) % 3;
  const uint32_t mn = mins[kind], mx = maxs[kind];
  nir_value *x = src[0], *y = src[1], *z = src[2];
  auto op = [&](uint32_t o, nir_value *a, nir_value *c) { return nir_builder_alu_2src(&b->nb, o, a, c); };
  nir_value *result;
  switch ((number - 1) / 3) {
  case 0: result = op(mn, x, op(mn, y, z)); break;
  case 1: result = op(mx, x, op(mx, y, z)); break;
  // The median clamps x between the smaller and the larger of y and z. For (5, 1, 9) that is
  // min(max(5, 1), 9) = 5; for (0, 2, 7) it is min(max(0, 2), 7) = 2.
  default: result = op(mn, op(mx, x, op(mn, y, z)), op(mx, y, z)); break;
  }
  vtn_set_def_result(b, w[2], result);
  return true;
}

bool vtn_amd_explicit_vertex_handler(vtn_translator *b, uint32_t, const uint32_t *w,
                                     uint32_t count)
{
  vtn_fail_if(b, count < 7, "InterpolateAtVertexAMD needs an interpolant and a vertex index");
  nir_value *vertex = vtn_get_scalar_or_vector_def(b, w[6]);
  // The interpolant is passed on as an id, because interpolation needs the input itself rather
  // than a loaded value; the vertex index is read as an ordinary value.
  vtn_set_def_result(
    b, w[2], vtn_emit_interpolation(b, nir_intrinsic_interp_deref_at_vertex, w[5], vertex, true));
  return true;
}
