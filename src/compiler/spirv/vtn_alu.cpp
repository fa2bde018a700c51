// ALU instructions on scalars and vectors: the opcodes that are one IR operation through the
// opcode map, the comparisons that must see NaN whatever the float controls, the boolean
// reductions, products, conversions between the standard kinds and bit counts.
#include "compiler/ir/nir_info.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// Preserve infinities and NaN: comparisons keep their meaning in fast-math shaders.
constexpr uint32_t FP_PRESERVE_INF_NAN = 0x6;

// The opcodes translated through the opcode map as they stand.
bool is_mapped_alu(uint32_t opcode)
{
  switch (opcode) {
  case SpvOpSNegate: case SpvOpFNegate: case SpvOpIAdd: case SpvOpFAdd: case SpvOpISub:
  case SpvOpFSub: case SpvOpIMul: case SpvOpFMul: case SpvOpUDiv: case SpvOpSDiv:
  case SpvOpFDiv: case SpvOpUMod: case SpvOpSRem: case SpvOpSMod: case SpvOpFRem:
  case SpvOpFMod: case SpvOpQuantizeToF16: case SpvOpIsFinite: case SpvOpIsNormal:
  case SpvOpLogicalEqual: case SpvOpLogicalNotEqual: case SpvOpLogicalOr:
  case SpvOpLogicalAnd: case SpvOpLogicalNot: case SpvOpIEqual: case SpvOpINotEqual:
  case SpvOpUGreaterThan: case SpvOpSGreaterThan: case SpvOpUGreaterThanEqual:
  case SpvOpSGreaterThanEqual: case SpvOpULessThan: case SpvOpSLessThan:
  case SpvOpULessThanEqual: case SpvOpSLessThanEqual: case SpvOpFOrdEqual:
  case SpvOpFOrdLessThan: case SpvOpFOrdGreaterThan: case SpvOpFOrdLessThanEqual:
  case SpvOpFOrdGreaterThanEqual: case SpvOpShiftRightLogical:
  case SpvOpShiftRightArithmetic: case SpvOpShiftLeftLogical: case SpvOpBitwiseOr:
  case SpvOpBitwiseXor: case SpvOpBitwiseAnd: case SpvOpNot: case SpvOpBitFieldInsert:
  case SpvOpBitFieldSExtract: case SpvOpBitFieldUExtract: case SpvOpBitReverse:
  case SpvOpFmaKHR:
    return true;
  default:
    return false;
  }
}

struct alu_ctx {
  vtn_translator *b;
  nir_value *src[4];
  uint32_t num_src;
};

nir_value *alu2(alu_ctx *a, uint32_t op, nir_value *x, nir_value *y)
{
  return nir_builder_alu_2src(&a->b->nb, op, x, y);
}

nir_value *alu1(alu_ctx *a, uint32_t op, nir_value *x)
{
  return nir_builder_alu_1src(&a->b->nb, op, x);
}

// Operands of a fixed 32-bit size in the IR (shift counts, bit-field offsets and counts).
nir_value *to_u32(alu_ctx *a, nir_value *v)
{
  return v->bit_size == 32
           ? v
           : nir_builder_type_conversion(&a->b->nb, v, nir_type_uint, nir_type_uint32, 0);
}

nir_value *mapped(alu_ctx *a, uint32_t opcode)
{
  vtn_translator *b = a->b;
  bool swap = false;
  uint32_t extra = 0;
  const uint32_t op = vtn_spirv_alu_to_ir_opcode(b, opcode, &swap, &extra);
  vtn_fail_if(b, a->num_src != nir_alu_op_table[op].num_inputs, "%s takes %u operands",
              spirv_opcode_name(opcode), nir_alu_op_table[op].num_inputs);
  nir_value *src[4] = {a->src[0], a->src[1], a->src[2], a->src[3]};
  if (swap) {
    nir_value *t = src[0];
    src[0] = src[1];
    src[1] = t;
  }
  if (op == nir_op_ishl || op == nir_op_ishr || op == nir_op_ushr)
    src[1] = to_u32(a, src[1]);
  if (op == nir_op_bitfield_insert) {
    src[2] = to_u32(a, src[2]);
    src[3] = to_u32(a, src[3]);
  }
  if (op == nir_op_ibitfield_extract || op == nir_op_ubitfield_extract) {
    src[1] = to_u32(a, src[1]);
    src[2] = to_u32(a, src[2]);
  }
  const uint32_t saved = b->nb.fp_math_ctrl;
  b->nb.fp_math_ctrl = saved | extra;
  nir_value *def = nir_builder_alu_src_array(&b->nb, op, src);
  b->nb.fp_math_ctrl = saved;
  return def;
}

// feq(a, a): a is not NaN.
nir_value *not_nan(alu_ctx *a, nir_value *v)
{
  return alu2(a, nir_op_feq, v, v);
}

nir_value *is_nan(alu_ctx *a, nir_value *v)
{
  return alu2(a, nir_op_fneu, v, v);
}

nir_value *comparison(alu_ctx *a, uint32_t opcode)
{
  nir_value *x = a->src[0], *y = a->src[1];
  switch (opcode) {
  case SpvOpIsNan:
    return is_nan(a, x);
  case SpvOpOrdered:
    return alu2(a, nir_op_iand, not_nan(a, x), not_nan(a, y));
  case SpvOpUnordered:
    return alu2(a, nir_op_ior, is_nan(a, x), is_nan(a, y));
  case SpvOpLessOrGreater:
  case SpvOpFOrdNotEqual:
    return alu2(a, nir_op_iand, alu2(a, nir_op_fneu, x, y),
                alu2(a, nir_op_iand, not_nan(a, x), not_nan(a, y)));
  case SpvOpFUnordEqual:
    return alu2(a, nir_op_ior, alu2(a, nir_op_feq, x, y),
                alu2(a, nir_op_ior, is_nan(a, x), is_nan(a, y)));
  case SpvOpFUnordNotEqual:
    return alu2(a, nir_op_fneu, x, y);
  case SpvOpFUnordLessThan:
    return alu1(a, nir_op_inot, alu2(a, nir_op_fge, x, y));
  case SpvOpFUnordGreaterThan:
    return alu1(a, nir_op_inot, alu2(a, nir_op_fge, y, x));
  case SpvOpFUnordLessThanEqual:
    return alu1(a, nir_op_inot, alu2(a, nir_op_flt, y, x));
  case SpvOpFUnordGreaterThanEqual:
    return alu1(a, nir_op_inot, alu2(a, nir_op_flt, x, y));
  default:
    return nullptr;
  }
}

uint32_t width_opcode(vtn_translator *b, unsigned n, const uint32_t (&ops)[7])
{
  static const unsigned widths[7] = {1, 2, 3, 4, 5, 8, 16};
  for (unsigned i = 0; i < 7; i++) {
    if (widths[i] == n)
      return ops[i];
  }
  vtn_fail(b, "Invalid vector width %u", n);
}

nir_value *dot(alu_ctx *a)
{
  static const uint32_t ops[7] = {nir_op_fmul,  nir_op_fdot2, nir_op_fdot3, nir_op_fdot4,
                                  nir_op_fdot5, nir_op_fdot8, nir_op_fdot16};
  return alu2(a, width_opcode(a->b, a->src[0]->num_components, ops), a->src[0], a->src[1]);
}

nir_value *any_all(alu_ctx *a, bool all)
{
  nir_value *v = a->src[0];
  nir_value *k = nir_builder_imm_int(&a->b->nb, all ? 1 : 0, 1);
  if (v->num_components == 1)
    return alu2(a, all ? nir_op_ieq : nir_op_ine, v, k);
  static const uint32_t any_ops[7] = {0, nir_op_bany_inequal2, nir_op_bany_inequal3,
                                      nir_op_bany_inequal4, nir_op_bany_inequal5,
                                      nir_op_bany_inequal8, nir_op_bany_inequal16};
  static const uint32_t all_ops[7] = {0, nir_op_ball_iequal2, nir_op_ball_iequal3,
                                      nir_op_ball_iequal4, nir_op_ball_iequal5,
                                      nir_op_ball_iequal8, nir_op_ball_iequal16};
  return alu2(a, width_opcode(a->b, v->num_components, all ? all_ops : any_ops), v,
              nir_builder_resize_vector(&a->b->nb, k, v->num_components));
}

nir_value *is_inf(alu_ctx *a)
{
  vtn_translator *b = a->b;
  nir_value *v = a->src[0];
  const uint32_t saved = b->nb.fp_math_ctrl;
  b->nb.fp_math_ctrl = FP_PRESERVE_INF_NAN;
  nir_value *inf = nir_builder_resize_vector(
    &b->nb, nir_builder_imm_float(&b->nb, __builtin_inf(), v->bit_size), v->num_components);
  nir_value *r = alu2(a, nir_op_feq, alu1(a, nir_op_fabs, v), inf);
  b->nb.fp_math_ctrl = saved;
  return r;
}

nir_value *sign_bit_set(alu_ctx *a)
{
  nir_value *v = a->src[0];
  nir_value *shifted =
    alu2(a, nir_op_ushr, v, nir_builder_imm_int(&a->b->nb, v->bit_size - 1u, 32));
  return alu2(a, nir_op_ine, shifted,
              nir_builder_resize_vector(&a->b->nb, nir_builder_imm_int(&a->b->nb, 0, v->bit_size),
                                        v->num_components));
}

nir_value *bit_count(alu_ctx *a, const glsl_type *dest)
{
  nir_value *count = alu1(a, nir_op_bit_count, a->src[0]);
  const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(dest));
  return nir_builder_type_conversion(&a->b->nb, count, nir_type_uint,
                                     (nir_alu_type_code)(nir_type_uint | bits), 0);
}

nir_value *conversion(alu_ctx *a, uint32_t opcode, const glsl_type *dest)
{
  vtn_translator *b = a->b;
  nir_value *v = a->src[0];
  const unsigned dest_kind = glsl_get_base_kind(dest);
  vtn_fail_if(b, dest_kind == GLSL_TYPE_BFLOAT16 || dest_kind == GLSL_TYPE_FLOAT_E4M3FN ||
                   dest_kind == GLSL_TYPE_FLOAT_E5M2,
              "Conversions to %s are not translated yet", glsl_type_name(dest));
  const uint32_t src_base = vtn_conversion_src_base(opcode);
  const uint32_t dst_base = vtn_conversion_dst_base(opcode);
  const nir_alu_type_code src = (nir_alu_type_code)(src_base | v->bit_size);
  const nir_alu_type_code dst =
    (nir_alu_type_code)(dst_base | vtn_base_kind_value_bits(dest_kind));
  vtn_fail_if(b, opcode == SpvOpSatConvertSToU || opcode == SpvOpSatConvertUToS,
              "Saturated conversions are not translated yet");
  return nir_builder_type_conversion(&b->nb, v, src, dst, 0);
}

nir_value *special(alu_ctx *a, uint32_t opcode, const glsl_type *dest)
{
  vtn_translator *b = a->b;
  const uint32_t saved = b->nb.fp_math_ctrl;
  b->nb.fp_math_ctrl = saved | FP_PRESERVE_INF_NAN;
  nir_value *cmp = comparison(a, opcode);
  b->nb.fp_math_ctrl = saved;
  if (cmp)
    return cmp;
  switch (opcode) {
  case SpvOpVectorTimesScalar:
    return alu2(a, nir_op_fmul, a->src[0],
                nir_builder_resize_vector(&a->b->nb, a->src[1], a->src[0]->num_components));
  case SpvOpDot:
    return dot(a);
  case SpvOpAny:
    return any_all(a, false);
  case SpvOpAll:
    return any_all(a, true);
  case SpvOpIsInf:
    return is_inf(a);
  case SpvOpSignBitSet:
    return sign_bit_set(a);
  case SpvOpBitCount:
    return bit_count(a, dest);
  case SpvOpConvertFToU: case SpvOpConvertFToS: case SpvOpConvertSToF: case SpvOpConvertUToF:
  case SpvOpUConvert: case SpvOpSConvert: case SpvOpFConvert: case SpvOpSatConvertSToU:
  case SpvOpSatConvertUToS:
    return conversion(a, opcode, dest);
  default:
    return nullptr;
  }
}

} // namespace

uint32_t vtn_conversion_src_base(uint32_t opcode)
{
  switch (opcode) {
  case SpvOpConvertFToU: case SpvOpConvertFToS: case SpvOpFConvert:
    return nir_type_float;
  case SpvOpConvertSToF: case SpvOpSConvert: case SpvOpSatConvertSToU:
    return nir_type_int;
  default:
    return nir_type_uint;
  }
}

uint32_t vtn_conversion_dst_base(uint32_t opcode)
{
  switch (opcode) {
  case SpvOpConvertSToF: case SpvOpConvertUToF: case SpvOpFConvert:
    return nir_type_float;
  case SpvOpConvertFToS: case SpvOpSConvert: case SpvOpSatConvertUToS:
    return nir_type_int;
  default:
    return nir_type_uint;
  }
}

bool vtn_alu_handle_bitcast(vtn_translator *b, uint32_t, const uint32_t *w, uint32_t count)
{
  vtn_assert(b, count == 4);
  const vtn_type *res = vtn_get_type(b, w[1]);
  vtn_fail_if(b, res->base_type == vtn_base_type_cooperative_matrix,
              "OpBitcast of cooperative matrices is not translated yet");
  vtn_fail_if(b, !res->type || !glsl_type_is_vector_or_scalar(res->type),
              "The result of OpBitcast must be a scalar or a vector");
  nir_value *src = vtn_get_scalar_or_vector_def(b, w[3]);
  const unsigned n = res->type->vector_elements ? res->type->vector_elements : 1;
  const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(res->type));
  vtn_fail_if(b, src->num_components * src->bit_size != n * bits,
              "Source (%%%u) and destination (%%%u) of OpBitcast must have the same total number "
              "of bits",
              w[3], w[2]);
  vtn_set_def_result(b, w[2], nir_builder_repack_bits(&b->nb, &src, 1, n, bits));
  return true;
}

// OpIAddCarry, OpISubBorrow, OpUMulExtended and OpSMulExtended: a struct of the low result
// and the carry, borrow or high half.
void extended_arithmetic(vtn_translator *b, uint32_t opcode, const uint32_t *w, uint32_t count)
{
  const glsl_type *dest = vtn_get_type(b, w[1])->type;
  vtn_assert(b, dest && glsl_type_is_struct_or_interface(dest));
  vtn_fail_if(b, count != 5 || glsl_type_length(dest) != 2, "%s takes two operands into a "
                                                            "struct of two members",
              spirv_opcode_name(opcode));
  nir_value *x = vtn_get_scalar_or_vector_def(b, w[3]);
  nir_value *y = vtn_get_scalar_or_vector_def(b, w[4]);
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, dest);
  nir_build_ctx *nb = &b->nb;
  nir_value *lo, *hi;
  switch (opcode) {
  case SpvOpIAddCarry:
    lo = nir_builder_alu_2src(nb, nir_op_iadd, x, y);
    hi = nir_builder_alu_2src(nb, nir_op_uadd_carry, x, y);
    break;
  case SpvOpISubBorrow:
    lo = nir_builder_alu_2src(nb, nir_op_isub, x, y);
    hi = nir_builder_alu_2src(nb, nir_op_usub_borrow, x, y);
    break;
  default: {
    const bool is_signed = opcode == SpvOpSMulExtended;
    if (x->bit_size == 32) {
      nir_value *wide = nir_builder_alu_2src(nb, is_signed ? nir_op_imul_2x32_64 : nir_op_umul_2x32_64, x, y);
      lo = nir_builder_alu_1src(nb, nir_op_unpack_64_2x32_split_x, wide);
      hi = nir_builder_alu_1src(nb, nir_op_unpack_64_2x32_split_y, wide);
    } else {
      lo = nir_builder_alu_2src(nb, nir_op_imul, x, y);
      hi = nir_builder_alu_2src(nb, is_signed ? nir_op_imul_high : nir_op_umul_high, x, y);
    }
    break;
  }
  }
  tree->elems[0]->def = lo;
  tree->elems[1]->def = hi;
  vtn_set_ssa_result(b, w[2], tree);
}

bool vtn_alu_handle_instruction(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                uint32_t count)
{
  if (opcode == SpvOpIAddCarry || opcode == SpvOpISubBorrow || opcode == SpvOpUMulExtended ||
      opcode == SpvOpSMulExtended) {
    extended_arithmetic(b, opcode, w, count);
    return true;
  }
  const glsl_type *dest = vtn_get_type(b, w[1])->type;
  vtn_fail_if(b, !dest || !glsl_type_is_vector_or_scalar(dest),
              "%s with a result other than a scalar or vector is not translated yet",
              spirv_opcode_name(opcode));
  alu_ctx a = {};
  a.b = b;
  vtn_fail_if(b, count < 4 || count > 7, "%s has %u operands", spirv_opcode_name(opcode),
              count < 3 ? 0 : count - 3);
  a.num_src = count - 3;
  for (uint32_t i = 0; i < a.num_src; i++)
    a.src[i] = vtn_get_scalar_or_vector_def(b, w[3 + i]);

  nir_value *def = special(&a, opcode, dest);
  if (!def) {
    if (!is_mapped_alu(opcode))
      vtn_fail_unhandled_opcode(b, opcode);
    def = mapped(&a, opcode);
  }
  vtn_set_def_result(b, w[2], def);
  return true;
}
