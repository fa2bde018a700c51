// Integer dot products (packed 4x8 and 2x16 forms and the generic widening sum, with and
// without saturating accumulation), the mixed-precision float dot products with an
// accumulator, and derivatives.
#include "compiler/spirv/vtn_private.h"

namespace {

// Signedness of the two vectors: both signed, both unsigned, or the first signed and the second
// unsigned. The order matches the last index of the table in packed_opcode.
enum class dot_sign { s, u, su };

dot_sign sign_of(uint32_t opcode)
{
  switch (opcode) {
  case SpvOpSDot: case SpvOpSDotAccSat: return dot_sign::s;
  case SpvOpUDot: case SpvOpUDotAccSat: return dot_sign::u;
  default: return dot_sign::su;
  }
}

bool is_acc_sat(uint32_t opcode)
{
  return opcode == SpvOpSDotAccSat || opcode == SpvOpUDotAccSat || opcode == SpvOpSUDotAccSat;
}

// The packed dot-product opcode: [4x8 or 2x16][saturating][sign].
uint32_t packed_opcode(bool is_4x8, bool sat, dot_sign s)
{
  // The first index is false for 2x16, so those rows come first. The zeros mark the mixed-sign
  // 2x16 form, which has no packed opcode; vtn_alu_integer_dot sends it to generic_dot, so they
  // are not looked up.
  static const uint32_t ops[2][2][3] = {
    {{nir_op_sdot_2x16_iadd, nir_op_udot_2x16_uadd, 0},
     {nir_op_sdot_2x16_iadd_sat, nir_op_udot_2x16_uadd_sat, 0}},
    {{nir_op_sdot_4x8_iadd, nir_op_udot_4x8_uadd, nir_op_sudot_4x8_iadd},
     {nir_op_sdot_4x8_iadd_sat, nir_op_udot_4x8_uadd_sat, nir_op_sudot_4x8_iadd_sat}},
  };
  return ops[is_4x8][sat][(int)s];
}

nir_value *add_sat(vtn_translator *b, dot_sign s, nir_value *x, nir_value *acc)
{
  // The accumulator is unsigned only when both vectors are; the mixed form can give negative sums
  // and saturates as signed.
  return nir_builder_alu_2src(&b->nb, s == dot_sign::u ? nir_op_uadd_sat : nir_op_iadd_sat, x,
                              acc);
}

nir_value *packed_dot(vtn_translator *b, uint32_t opcode, bool is_4x8, nir_value *x,
                      nir_value *y, nir_value *acc, unsigned dest_bits)
{
  nir_build_ctx *nb = &b->nb;
  const dot_sign s = sign_of(opcode);
  const bool sat = is_acc_sat(opcode);
  // The saturating opcodes clamp at 32 bits, so they fit a 32-bit accumulator alone. For other
  // widths the dot product is built with a zero accumulator, converted, and added with saturation
  // at the result width.
  if (dest_bits == 32 && sat)
    return nir_builder_alu_3src(nb, packed_opcode(is_4x8, true, s), x, y, acc);
  nir_value *r = nir_builder_alu_3src(nb, packed_opcode(is_4x8, false, s), x, y,
                                      nir_builder_imm_int(nb, 0, 32));
  if (dest_bits != 32) {
    // Widening must follow the sign of the sum: a mixed-sign sum of -1 has to stay -1 in 64 bits,
    // which takes a sign extension.
    const nir_alu_type_code base = s == dot_sign::u ? nir_type_uint : nir_type_int;
    r = nir_builder_type_conversion(nb, r, base, (nir_alu_type_code)(base | dest_bits), 0);
  }
  return sat ? add_sat(b, s, r, acc) : r;
}

// Multiplies and adds component by component for shapes without a packed opcode. acc is null
// unless the opcode accumulates, and is read in that case alone.
nir_value *generic_dot(vtn_translator *b, uint32_t opcode, nir_value *x, nir_value *y,
                       nir_value *acc, unsigned dest_bits)
{
  nir_build_ctx *nb = &b->nb;
  const dot_sign s = sign_of(opcode);
  const bool x_signed = s != dot_sign::u, y_signed = s == dot_sign::s;
  nir_value *sum = nullptr;
  for (unsigned i = 0; i < x->num_components; i++) {
    // Components are widened before the multiply, because the product may not fit their own width:
    // 100 * 100 = 10000 needs more than 8 bits. Each side is extended by its own sign, so an 8-bit
    // 0xff is -1 as signed and 255 as unsigned.
    nir_value *xi = nir_builder_channel_of(nb, x, i), *yi = nir_builder_channel_of(nb, y, i);
    xi = x_signed ? vtn_alu_widen_signed_cb(nb, xi, dest_bits)
                  : vtn_alu_widen_unsigned_cb(nb, xi, dest_bits);
    yi = y_signed ? vtn_alu_widen_signed_cb(nb, yi, dest_bits)
                  : vtn_alu_widen_unsigned_cb(nb, yi, dest_bits);
    nir_value *p = nir_builder_alu_2src(nb, nir_op_imul, xi, yi);
    sum = sum ? nir_builder_alu_2src(nb, nir_op_iadd, sum, p) : p;
  }
  // The products are summed with plain adds, and saturation applies once, when the accumulator is
  // added.
  return is_acc_sat(opcode) ? add_sat(b, s, sum, acc) : sum;
}

unsigned kind_of_id(vtn_translator *b, uint32_t id)
{
  const vtn_type *t = vtn_get_value_type(b, id);
  // Types without a GLSL type give GLSL_TYPE_ERROR, which matches none of the kinds the callers
  // accept.
  return t->type ? glsl_get_base_kind(t->type) : GLSL_TYPE_ERROR;
}

} // namespace

nir_value *vtn_alu_widen_unsigned_cb(nir_build_ctx *nb, nir_value *v, unsigned bit_size)
{
  return nir_builder_type_conversion(nb, v, nir_type_uint,
                                     (nir_alu_type_code)(nir_type_uint | bit_size), 0);
}

nir_value *vtn_alu_widen_signed_cb(nir_build_ctx *nb, nir_value *v, unsigned bit_size)
{
  return nir_builder_type_conversion(nb, v, nir_type_int,
                                     (nir_alu_type_code)(nir_type_int | bit_size), 0);
}

bool vtn_alu_integer_dot(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  const uint32_t num_inputs = is_acc_sat(opcode) ? 3 : 2;
  // Three words (header, result type, result id) precede the inputs, so w[5] exists whenever an
  // accumulator is expected.
  vtn_assert(b, count >= num_inputs + 3);
  const vtn_type *res_type = vtn_get_type(b, w[1]);
  vtn_fail_if(b, !res_type->type || !glsl_type_is_scalar(res_type->type),
              "The result of %s must be an integer scalar", spirv_opcode_name(opcode));
  const unsigned dest_bits = vtn_base_kind_value_bits(glsl_get_base_kind(res_type->type));
  nir_value *x = vtn_get_scalar_or_vector_def(b, w[3]);
  nir_value *y = vtn_get_scalar_or_vector_def(b, w[4]);
  vtn_fail_if(b, x->num_components != y->num_components || x->bit_size != y->bit_size,
              "Vector 1 and vector 2 source of opcode %s must have the same type",
              spirv_opcode_name(opcode));
  nir_value *acc = nullptr;
  if (num_inputs == 3) {
    // Compares the type objects themselves. The final add needs both sides in the result width.
    vtn_fail_if(b, vtn_get_value_type(b, w[5]) != res_type,
                "Accumulator type must be the same as Result Type for opcode %s",
                spirv_opcode_name(opcode));
    acc = vtn_get_scalar_or_vector_def(b, w[5]);
  }

  nir_value *r;
  // A scalar operand is a 32-bit word holding four 8-bit components. This form has one more word
  // after the inputs, the packing format, hence the exact count of num_inputs + 4 before it is
  // read.
  if (x->num_components == 1) {
    const unsigned kind = kind_of_id(b, w[3]);
    vtn_fail_if(b, (kind != GLSL_TYPE_UINT && kind != GLSL_TYPE_INT && kind != GLSL_TYPE_FLOAT) ||
                     x->bit_size != 32,
                "%s: %s (%u)\n", "Invalid source types.", spirv_opcode_name(opcode), opcode);
    vtn_assert(b, count == num_inputs + 4);
    const uint32_t format = w[3 + num_inputs];
    vtn_fail_if(b, format != 0, "Unsupported vector packing format %d for opcode %s",
                (int)format, spirv_opcode_name(opcode));
    r = packed_dot(b, opcode, true, x, y, acc, dest_bits);
  } else if (x->num_components == 4 && x->bit_size == 8) {
    r = packed_dot(b, opcode, true, nir_builder_alu_1src(&b->nb, nir_op_pack_32_4x8, x),
                   nir_builder_alu_1src(&b->nb, nir_op_pack_32_4x8, y), acc, dest_bits);
  } else if (x->num_components == 2 && x->bit_size == 16 && sign_of(opcode) != dot_sign::su) {
    r = packed_dot(b, opcode, false, nir_builder_alu_1src(&b->nb, nir_op_pack_32_2x16, x),
                   nir_builder_alu_1src(&b->nb, nir_op_pack_32_2x16, y), acc, dest_bits);
  } else {
    r = generic_dot(b, opcode, x, y, acc, dest_bits);
  }
  vtn_set_def_result(b, w[2], r);
  return true;
}

nir_value *vtn_alu_dot_mix(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                           nir_value *const *src)
{
  nir_build_ctx *nb = &b->nb;
  // Kinds come from the SPIR-V types because the values carry just a bit size, which is the same
  // for float16 and bfloat16. The caller has checked that there are three operands, so w[5] can be
  // read.
  const unsigned ka = kind_of_id(b, w[3]), kb = kind_of_id(b, w[4]), kc = kind_of_id(b, w[5]);
  switch (opcode) {
  case SpvOpFDot2MixAcc32VALVE:
    vtn_assert(b, kc == GLSL_TYPE_FLOAT);
    if (ka == GLSL_TYPE_FLOAT16 && kb == GLSL_TYPE_FLOAT16)
      return nir_builder_alu_3src(nb, nir_op_f16dot2_fadd, src[0], src[1], src[2]);
    vtn_assert(b, ka == GLSL_TYPE_BFLOAT16 && kb == GLSL_TYPE_BFLOAT16);
    return nir_builder_alu_3src(nb, nir_op_bfdot2_fadd, src[0], src[1], src[2]);
  case SpvOpFDot2MixAcc16VALVE:
    if (ka == GLSL_TYPE_FLOAT16 && kb == GLSL_TYPE_FLOAT16 && kc == GLSL_TYPE_FLOAT16)
      return nir_builder_alu_3src(nb, nir_op_f16dot2_fadd, src[0], src[1], src[2]);
    vtn_assert(b, ka == GLSL_TYPE_BFLOAT16 && kb == GLSL_TYPE_BFLOAT16 &&
                    kc == GLSL_TYPE_BFLOAT16);
    return nir_builder_alu_3src(nb, nir_op_bfdot2_bfadd, src[0], src[1], src[2]);
  default: {
    vtn_assert(b, kc == GLSL_TYPE_FLOAT);
    const bool a8 = ka == GLSL_TYPE_FLOAT_E4M3FN, b8 = kb == GLSL_TYPE_FLOAT_E4M3FN;
    vtn_assert(b, (a8 || ka == GLSL_TYPE_FLOAT_E5M2) && (b8 || kb == GLSL_TYPE_FLOAT_E5M2));
    // The 8-bit float opcodes take each vector as one 32-bit word.
    nir_value *pa = nir_builder_alu_1src(nb, nir_op_pack_32_4x8, src[0]);
    nir_value *pb = nir_builder_alu_1src(nb, nir_op_pack_32_4x8, src[1]);
    if (a8 && b8)
      return nir_builder_alu_3src(nb, nir_op_e4m3fn_dot4_fadd, pa, pb, src[2]);
    if (!a8 && !b8)
      return nir_builder_alu_3src(nb, nir_op_e5m2_dot4_fadd, pa, pb, src[2]);
    // The mixed opcode expects the e4m3fn vector first. A dot product does not depend on operand
    // order, so the two are exchanged when the first one is e5m2.
    return nir_builder_alu_3src(nb, nir_op_e4m3fn_e5m2_dot4_fadd, a8 ? pa : pb, a8 ? pb : pa,
                                src[2]);
  }
  }
}

nir_value *vtn_alu_emit_derivative(vtn_translator *b, nir_value *v, uint32_t intrinsic)
{
  nir_build_ctx *nb = &b->nb;
  // A compute shader without a derivative group has no neighbouring invocations to take
  // differences from, so a constant of the same shape is returned and no intrinsic is emitted.
  if (b->shader->info.stage == ZORN_SHADER_COMPUTE &&
      nir_shader_info_derivative_group(&b->shader->info) == 0)
    return nir_builder_const(nb, v->num_components, v->bit_size, nullptr);
  auto one = [&](nir_value *src) {
    nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, intrinsic);
    in->src[0].value = src;
    in->num_components = (uint8_t)src->num_components;
    nir_value_setup(&in->insn, &in->def, src->num_components, src->bit_size);
    // The intrinsic records the builder's current float controls, so this must run before the
    // instruction handler resets them.
    nir_intrinsic_set_fp_math_ctrl(in, nb->fp_math_ctrl);
    nir_builder_emit_instr(nb, &in->insn);
    return &in->def;
  };
  const nir_compiler_options *o = b->shader->options;
  // One intrinsic covers the whole value unless the options ask for scalar derivatives. Missing
  // options count as not asking.
  if (!o || !o->scalar_derivatives || v->num_components == 1)
    return one(v);
  // Each channel gets its own intrinsic, and channel 0 of each result is gathered back in order:
  // three components give three intrinsics and one rebuilt vector. The loop bound keeps the writes
  // inside the 16 entries.
  nir_scalar_pick picks[16];
  for (unsigned c = 0; c < v->num_components && c < 16; c++)
    picks[c] = {one(nir_builder_channel_of(nb, v, c)), 0};
  return nir_builder_vec_from_scalars(nb, picks, v->num_components);
}
