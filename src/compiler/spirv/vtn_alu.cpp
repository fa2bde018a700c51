// ALU instructions: the opcodes that are one IR operation through the opcode map, the
// comparisons that must see NaN whatever the float controls, the boolean reductions, products,
// conversions, bit counts, derivatives and the matrix operations, under the instruction's float
// controls and, for RelaxedPrecision results, in 16 bits.
#include "compiler/ir/nir_info.h"
#include "compiler/spirv/vtn_private.h"

namespace {

// Preserve infinities and NaN: comparisons keep their meaning in fast-math shaders.
constexpr uint32_t PRESERVE_INF_NAN = FP_MATH_PRESERVE_INF | FP_MATH_PRESERVE_NAN;

// The opcodes translated through the opcode map as they stand.
bool is_mapped_alu(uint32_t opcode)
{
  // This list is the gate for vector_result: an opcode that special() did not build and that is
  // missing here fails as unhandled. A new single-operation opcode therefore needs an entry here
  // as well as in the opcode map.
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
  case SpvOpFmaKHR: case SpvOpUCountLeadingZerosKORVA: case SpvOpAbsISubKORVA:
  case SpvOpAbsUSubKORVA: case SpvOpIAddSatKORVA: case SpvOpUAddSatKORVA:
  case SpvOpIMul32x16KORVA: case SpvOpUMul32x16KORVA: case SpvOpIAverageKORVA:
  case SpvOpUAverageKORVA: case SpvOpIAverageRoundedKORVA: case SpvOpUAverageRoundedKORVA:
  case SpvOpISubSatKORVA: case SpvOpUSubSatKORVA:
    return true;
  default:
    return false;
  }
}

// State of one instruction during its translation. The handler starts it zeroed, so the tree and
// src entries past num_src stay null, and it checks the word count against 7 first, which keeps
// num_src within the four slots.
struct alu_ctx {
  vtn_translator *b;
  const uint32_t *w;
  vtn_value *result;
  vtn_ssa_tree *tree[4];
  // Filled by vector_result once each operand is known to be a scalar or a vector. The matrix path
  // works on the trees and leaves these null.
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
  // The conversion is unsigned, so a narrower count is zero-extended: a 16-bit 0x0005 becomes
  // 0x00000005.
  return v->bit_size == 32
           ? v
           : nir_builder_type_conversion(&a->b->nb, v, nir_type_uint, nir_type_uint32, 0);
}

// NoSignedWrap and NoUnsignedWrap on the result mark the instruction that computes it.
void mark_wrap_flags(alu_ctx *a, nir_value *def, uint32_t op)
{
  // The builder may hand back a value whose producer is not the requested operation, for example
  // after simplifying it. The flags describe the wrapping of op itself, so they are set only if
  // the producer is an ALU instruction with exactly that opcode.
  nir_insn *producer = nir_value_producer(def);
  if (producer->kind != nir_insn_alu || nir_insn_as_alu(producer)->op != op)
    return;
  nir_alu_insn *alu = nir_insn_as_alu(producer);
  if (vtn_has_decoration(a->b, a->result, SpvDecorationNoSignedWrap))
    alu->flags |= NIR_ALU_NO_SIGNED_WRAP;
  if (vtn_has_decoration(a->b, a->result, SpvDecorationNoUnsignedWrap))
    alu->flags |= NIR_ALU_NO_UNSIGNED_WRAP;
}

// Builds one IR instruction for an opcode from is_mapped_alu. The map also reports whether the
// operands change places and which float controls the instruction needs on top of the current
// ones.
nir_value *mapped(alu_ctx *a, uint32_t opcode)
{
  vtn_translator *b = a->b;
  bool swap = false;
  uint32_t extra = 0;
  const uint32_t op = vtn_spirv_alu_to_ir_opcode(b, opcode, &swap, &extra);
  // The builder takes its inputs from a fixed array, so a count that differs from the opcode's
  // would leave a null input or silently drop an operand.
  vtn_fail_if(b, a->num_src != nir_alu_op_table[op].num_inputs, "%s takes %u operands",
              spirv_opcode_name(opcode), nir_alu_op_table[op].num_inputs);
  nir_value *src[4] = {a->src[0], a->src[1], a->src[2], a->src[3]};
  // The IR has less-than and greater-or-equal but no mirrored forms, so x > y is built as y < x.
  if (swap) {
    nir_value *t = src[0];
    src[0] = src[1];
    src[1] = t;
  }
  // SPIR-V lets the shift count have another width than the shifted value, while the IR shifts
  // take a 32-bit count. The value in src[0] keeps its own width.
  if (op == nir_op_ishl || op == nir_op_ishr || op == nir_op_ushr)
    src[1] = to_u32(a, src[1]);
  // Inputs are base, insert, offset and count, so the last two are the 32-bit ones. The extracts
  // below have no insert operand, which moves offset and count one place down.
  if (op == nir_op_bitfield_insert) {
    src[2] = to_u32(a, src[2]);
    src[3] = to_u32(a, src[3]);
  }
  if (op == nir_op_ibitfield_extract || op == nir_op_ubitfield_extract) {
    src[1] = to_u32(a, src[1]);
    src[2] = to_u32(a, src[2]);
  }
  // The extra controls belong to this instruction alone. Without the restore they would also apply
  // to whatever is built next for the same SPIR-V instruction.
  const uint32_t saved = b->nb.fp_math_ctrl;
  b->nb.fp_math_ctrl = saved | extra;
  nir_value *def = nir_builder_alu_src_array(&b->nb, op, src);
  b->nb.fp_math_ctrl = saved;
  // The integer operations that can carry the wrap decorations. The flags need the finished
  // instruction, so this comes after the build.
  if (opcode == SpvOpSNegate || opcode == SpvOpIAdd || opcode == SpvOpISub ||
      opcode == SpvOpIMul || opcode == SpvOpShiftLeftLogical)
    mark_wrap_flags(a, def, op);
  return def;
}

// feq(a, a): a is not NaN.
nir_value *not_nan(alu_ctx *a, nir_value *v)
{
  return alu2(a, nir_op_feq, v, v);
}

nir_value *is_nan(alu_ctx *a, nir_value *v)
{
  // fneu is true when its operands differ or are unordered, so a value compared with itself gives
  // true for NaN alone.
  return alu2(a, nir_op_fneu, v, v);
}

// Builds the comparisons that have no direct IR opcode, or returns null without emitting anything
// for other opcodes. special() relies on that null to go on to its own cases. The caller must have
// the inf and NaN controls in force, as the self-comparisons could otherwise be folded away.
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
    // fneu alone is also true for NaN operands, so both NaN tests are needed to make the result
    // ordered: for x = NaN and y = 1 fneu gives true, not_nan(x) gives false, and the result is
    // false.
    return alu2(a, nir_op_iand, alu2(a, nir_op_fneu, x, y),
                alu2(a, nir_op_iand, not_nan(a, x), not_nan(a, y)));
  case SpvOpFUnordEqual:
    return alu2(a, nir_op_ior, alu2(a, nir_op_feq, x, y),
                alu2(a, nir_op_ior, is_nan(a, x), is_nan(a, y)));
  case SpvOpFUnordNotEqual:
    return alu2(a, nir_op_fneu, x, y);
  case SpvOpFUnordLessThan:
    // The unordered forms negate the opposite ordered comparison, which is false when an operand
    // is NaN. For x = NaN, x >= y is false and its negation true, as unordered less-than requires;
    // for 1 and 2, 1 >= 2 is false and the result is true as well.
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

// Picks the entry of ops that stands at the position of n in widths, so each table passed in must
// follow the order 1, 2, 3, 4, 5, 8, 16. Other widths, such as 6, fail the translation.
uint32_t width_opcode(vtn_translator *b, unsigned n, const uint32_t (&ops)[7])
{
  static const unsigned widths[7] = {1, 2, 3, 4, 5, 8, 16};
  for (unsigned i = 0; i < 7; i++) {
    if (widths[i] == n)
      return ops[i];
  }
  vtn_fail(b, "Invalid vector width %u", n);
}

nir_value *dot(alu_ctx *a, const glsl_type *dest)
{
  static const uint32_t ops[7] = {nir_op_fmul,  nir_op_fdot2, nir_op_fdot3, nir_op_fdot4,
                                  nir_op_fdot5, nir_op_fdot8, nir_op_fdot16};
  static const uint32_t bf_ops[7] = {nir_op_bfmul,  nir_op_bfdot2, nir_op_bfdot3, nir_op_bfdot4,
                                     nir_op_bfdot5, nir_op_bfdot8, nir_op_bfdot16};
  // The bit size cannot tell bfloat16 from float16, so the choice comes from the result type. A
  // one-component dot product is a plain multiply, the first entry of each table.
  const bool bf = glsl_get_base_kind(dest) == GLSL_TYPE_BFLOAT16;
  return alu2(a, width_opcode(a->b, a->src[0]->num_components, bf ? bf_ops : ops), a->src[0],
              a->src[1]);
}

// The derivative intrinsic of each derivative opcode; Fwidth is the sum of the magnitudes of
// its x and y pair, y first.
nir_value *derivative(alu_ctx *a, uint32_t opcode)
{
  vtn_translator *b = a->b;
  nir_value *v = a->src[0];
  switch (opcode) {
  case SpvOpDPdx: return vtn_alu_emit_derivative(b, v, nir_intrinsic_ddx);
  case SpvOpDPdy: return vtn_alu_emit_derivative(b, v, nir_intrinsic_ddy);
  case SpvOpDPdxFine: return vtn_alu_emit_derivative(b, v, nir_intrinsic_ddx_fine);
  case SpvOpDPdyFine: return vtn_alu_emit_derivative(b, v, nir_intrinsic_ddy_fine);
  case SpvOpDPdxCoarse: return vtn_alu_emit_derivative(b, v, nir_intrinsic_ddx_coarse);
  case SpvOpDPdyCoarse: return vtn_alu_emit_derivative(b, v, nir_intrinsic_ddy_coarse);
  default: break;
  }
  // These defaults serve OpFwidth; the fine and coarse opcodes replace both, so that x and y
  // always use the same kind of derivative.
  uint32_t dx = nir_intrinsic_ddx, dy = nir_intrinsic_ddy;
  if (opcode == SpvOpFwidthFine) {
    dx = nir_intrinsic_ddx_fine;
    dy = nir_intrinsic_ddy_fine;
  } else if (opcode == SpvOpFwidthCoarse) {
    dx = nir_intrinsic_ddx_coarse;
    dy = nir_intrinsic_ddy_coarse;
  }
  nir_value *y = vtn_alu_emit_derivative(b, v, dy);
  nir_value *x = vtn_alu_emit_derivative(b, v, dx);
  return alu2(a, nir_op_fadd, alu1(a, nir_op_fabs, x), alu1(a, nir_op_fabs, y));
}

// Reduces a boolean vector by comparing it with a constant: any is "some component differs from
// false", all is "every component equals true". For (true, false) any gives true and all gives
// false.
nir_value *any_all(alu_ctx *a, bool all)
{
  nir_value *v = a->src[0];
  nir_value *k = nir_builder_imm_int(&a->b->nb, all ? 1 : 0, 1);
  // The reduction opcodes start at two components, so a scalar is compared directly. This is also
  // why the first entry of both tables below is an unused 0.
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
  // Without these controls the optimizer may assume that no infinity occurs and fold the
  // comparison to false. Taking fabs first lets one comparison cover both signs.
  b->nb.fp_math_ctrl = PRESERVE_INF_NAN;
  nir_value *inf = nir_builder_resize_vector(
    &b->nb, nir_builder_imm_float(&b->nb, __builtin_inf(), v->bit_size), v->num_components);
  nir_value *r = alu2(a, nir_op_feq, alu1(a, nir_op_fabs, v), inf);
  b->nb.fp_math_ctrl = saved;
  return r;
}

// Tests the sign bit as an integer, so it also reports -0.0 and NaNs with the bit set, which a
// comparison with zero would miss. For 32 bits the shift is by 31: 0x80000000 becomes 1, and
// 0x7fffffff becomes 0.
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
  // The IR counts into 32 bits whatever the operand width, while the SPIR-V result type may be
  // wider or narrower, so the count is converted to the width of dest.
  nir_value *count = alu1(a, nir_op_bit_count, a->src[0]);
  const unsigned bits = vtn_base_kind_value_bits(glsl_get_base_kind(dest));
  return nir_builder_type_conversion(&a->b->nb, count, nir_type_uint,
                                     (nir_alu_type_code)(nir_type_uint | bits), 0);
}

// Builds the opcodes that need more than the opcode map gives, and returns null for the rest so
// that vector_result can try mapped().
nir_value *special(alu_ctx *a, uint32_t opcode, const glsl_type *dest)
{
  vtn_translator *b = a->b;
  const uint32_t saved = b->nb.fp_math_ctrl;
  // Covers just what comparison() emits. The controls are put back before the switch, so the
  // arithmetic below is built under the instruction's own ones.
  b->nb.fp_math_ctrl = saved | PRESERVE_INF_NAN;
  nir_value *cmp = comparison(a, opcode);
  b->nb.fp_math_ctrl = saved;
  if (cmp)
    return cmp;
  switch (opcode) {
  case SpvOpVectorTimesScalar:
    // fmul works per component, so the scalar is first repeated to the width of the vector.
    return alu2(a, nir_op_fmul, a->src[0],
                nir_builder_resize_vector(&a->b->nb, a->src[1], a->src[0]->num_components));
  case SpvOpDot:
    return dot(a, dest);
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
  case SpvOpUCountTrailingZerosKORVA:
    // find_lsb gives -1 when no bit is set. Read as unsigned that is the largest value, so the
    // minimum turns it into 32; an operand of 8 gives 3 and is left alone.
    return alu2(a, nir_op_umin, alu1(a, nir_op_find_lsb, a->src[0]),
                nir_builder_imm_int(&b->nb, 32, a->src[0]->bit_size));
  case SpvOpConvertFToU: case SpvOpConvertFToS: case SpvOpConvertSToF: case SpvOpConvertUToF:
  case SpvOpUConvert: case SpvOpSConvert: case SpvOpFConvert: case SpvOpSatConvertSToU:
  case SpvOpSatConvertUToS:
    return vtn_alu_emit_conversion(b, opcode, a->result, dest, a->tree[0]->type, a->src[0]);
  case SpvOpDPdx: case SpvOpDPdy: case SpvOpDPdxFine: case SpvOpDPdyFine: case SpvOpDPdxCoarse:
  case SpvOpDPdyCoarse: case SpvOpFwidth: case SpvOpFwidthFine: case SpvOpFwidthCoarse:
    return derivative(a, opcode);
  case SpvOpFDot2MixAcc32VALVE: case SpvOpFDot2MixAcc16VALVE: case SpvOpFDot4MixAcc32VALVE:
    // vtn_alu_dot_mix reads three sources and the type of w[5] without checking the count itself.
    vtn_fail_if(b, a->num_src != 3, "%s takes three operands", spirv_opcode_name(opcode));
    return vtn_alu_dot_mix(b, opcode, a->w, a->src);
  default:
    return nullptr;
  }
}

bool is_derivative(uint32_t opcode)
{
  // Relies on the derivative opcodes being numbered without a gap from OpDPdx to OpFwidthCoarse.
  return opcode >= SpvOpDPdx && opcode <= SpvOpFwidthCoarse;
}

// Selects the operands that send an instruction to vtn_alu_matrix_op: matrices of 16-, 32- or
// 64-bit floats.
bool is_float_matrix(const vtn_ssa_tree *t)
{
  if (!glsl_type_is_matrix(t->type))
    return false;
  const unsigned k = glsl_get_base_kind(t->type);
  return k == GLSL_TYPE_FLOAT || k == GLSL_TYPE_FLOAT16 || k == GLSL_TYPE_DOUBLE;
}

// Whether the instruction computes in 16 bits (RelaxedPrecision under the options).
bool reduced_precision(vtn_translator *b, uint32_t opcode, uint32_t result_id)
{
  // Offset and count refer to bit positions of the full-width value: a field at offset 20 would
  // lie outside a 16-bit one. These opcodes therefore keep their width even when decorated.
  if (opcode == SpvOpBitFieldInsert || opcode == SpvOpBitFieldSExtract ||
      opcode == SpvOpBitFieldUExtract)
    return false;
  if (is_derivative(opcode) && !b->options->relaxed_precision_16bit_derivatives)
    return false;
  return vtn_value_is_relaxed_precision(b, result_id);
}

// The result tree of an instruction on scalars and vectors.
vtn_ssa_tree *vector_result(alu_ctx *a, uint32_t opcode, const glsl_type *dest)
{
  vtn_translator *b = a->b;
  // The def of a tree is read only after this check, because a matrix or struct keeps its values
  // in child trees.
  for (uint32_t i = 0; i < a->num_src; i++) {
    vtn_fail_if(b, a->tree[i]->is_variable || !glsl_type_is_vector_or_scalar(a->tree[i]->type),
                "%s operands must be scalars or vectors", spirv_opcode_name(opcode));
    a->src[i] = a->tree[i]->def;
  }
  // Handled before the check on the result type, as it turns two vectors into a matrix.
  if (opcode == SpvOpOuterProduct) {
    vtn_fail_if(b, a->num_src != 2, "OpOuterProduct takes two operands");
    return vtn_alu_outer_product(b, a->src[0], a->src[1], dest);
  }
  vtn_fail_if(b, !glsl_type_is_vector_or_scalar(dest), "The result of %s must be a scalar or "
                                                       "vector",
              spirv_opcode_name(opcode));
  nir_value *def = special(a, opcode, dest);
  // special() goes first, and its null means that the opcode is not one of its own. Only then does
  // the list decide between mapped() and failure.
  if (!def) {
    if (!is_mapped_alu(opcode))
      vtn_fail_unhandled_opcode(b, opcode);
    def = mapped(a, opcode);
  }
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, dest);
  tree->def = def;
  return tree;
}

} // namespace

// Reinterprets the bits of a scalar or vector as another type, changing component count and width
// but not the total: two 32-bit components can become one of 64 bits or four of 16. Cooperative
// matrices have their own handler.
bool vtn_alu_handle_bitcast(vtn_translator *b, uint32_t, const uint32_t *w, uint32_t count)
{
  vtn_assert(b, count == 4);
  const vtn_type *res = vtn_get_type(b, w[1]);
  if (res->base_type == vtn_base_type_cooperative_matrix)
    return vtn_cmat_handle_instruction(b, SpvOpBitcast, w, count);
  vtn_fail_if(b, !res->type || !glsl_type_is_vector_or_scalar(res->type),
              "The result of OpBitcast must be a scalar or a vector");
  nir_value *src = vtn_get_scalar_or_vector_def(b, w[3]);
  // A vector_elements of zero is counted as one component.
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
  // Both operands are checked for pointers before they are fetched as numeric values.
  vtn_fail_if_pointer_operand(b, opcode, w[3]);
  vtn_fail_if_pointer_operand(b, opcode, w[4]);
  nir_value *x = vtn_get_scalar_or_vector_def(b, w[3]);
  nir_value *y = vtn_get_scalar_or_vector_def(b, w[4]);
  vtn_ssa_tree *tree = vtn_alloc_ssa_value_tree(b, dest);
  nir_build_ctx *nb = &b->nb;
  nir_value *lo, *hi;
  switch (opcode) {
  case SpvOpIAddCarry:
    lo = nir_builder_alu_2src(nb, nir_op_iadd, x, y);
    // The second member is 1 when the unsigned operation wraps and 0 otherwise: 0xffffffff + 1
    // gives low 0 and carry 1. In the subtraction below, 0 - 1 gives 0xffffffff and borrow 1.
    hi = nir_builder_alu_2src(nb, nir_op_uadd_carry, x, y);
    break;
  case SpvOpISubBorrow:
    lo = nir_builder_alu_2src(nb, nir_op_isub, x, y);
    hi = nir_builder_alu_2src(nb, nir_op_usub_borrow, x, y);
    break;
  // The two extended multiplications. The signs change just the high half: 0xffffffff * 2 has the
  // low half 0xfffffffe either way, but the high half is 1 unsigned and 0xffffffff signed, where
  // the product is -2.
  default: {
    const bool is_signed = opcode == SpvOpSMulExtended;
    // At 32 bits one widening multiply yields both halves; split_x is the low word and split_y the
    // high one. Other widths use separate low and high multiplies, and a plain imul is right for
    // the low half of both signs.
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
  // These four return a struct, which the scalar, vector and matrix paths below cannot build, so
  // they leave before the float controls are touched.
  if (opcode == SpvOpIAddCarry || opcode == SpvOpISubBorrow || opcode == SpvOpUMulExtended ||
      opcode == SpvOpSMulExtended) {
    extended_arithmetic(b, opcode, w, count);
    return true;
  }
  // Every instruction routed here has between one and four operands.
  vtn_fail_if(b, count < 4 || count > 7, "%s has %u operands", spirv_opcode_name(opcode),
              count < 3 ? 0 : count - 3);
  const vtn_type *res_type = vtn_get_type(b, w[1]);
  const glsl_type *dest = res_type->type;
  vtn_fail_if(b, !dest, "%s needs a result type of values", spirv_opcode_name(opcode));
  alu_ctx a = {};
  a.b = b;
  a.w = w;
  a.result = vtn_value_at(b, w[2]);
  // Sets the controls on the shared builder for everything built from here on. Both successful
  // exits below put back nir_fp_fast_math, and a new early return must do the same or the next
  // instruction inherits them.
  vtn_set_fp_math_ctrl_for_alu(b, a.result, vtn_value_at(b, w[3]));
  if (res_type->base_type == vtn_base_type_cooperative_matrix) {
    vtn_cmat_handle_alu(b, a.result, res_type, opcode, w, count);
    b->nb.fp_math_ctrl = nir_fp_fast_math;
    return true;
  }
  // Decided once for the whole instruction, so that operands are narrowed and the result widened
  // together. A mismatch would leave a result whose width disagrees with its SPIR-V type.
  const bool mediump = reduced_precision(b, opcode, w[2]);
  a.num_src = count - 3;
  for (uint32_t i = 0; i < a.num_src; i++) {
    vtn_fail_if_pointer_operand(b, opcode, w[3 + i]);
    a.tree[i] = vtn_get_ssa_value(b, w[3 + i]);
    // Matrices enter arithmetic only with a matrix result.
    vtn_fail_if(b, a.tree[i]->is_variable, "%s of a cooperative matrix needs a cooperative-matrix "
                                           "result", spirv_opcode_name(opcode));
    if (mediump)
      a.tree[i] = vtn_mediump_downconvert_tree(b, a.tree[i]);
  }
  vtn_ssa_tree *tree;
  // Either of the first two operands may be the matrix, as in vector times matrix. An outer
  // product has vector operands and goes through vector_result although its result is a matrix.
  if (is_float_matrix(a.tree[0]) || (a.num_src > 1 && is_float_matrix(a.tree[1])))
    tree = vtn_alu_matrix_op(b, opcode, a.tree, a.num_src, dest);
  else
    tree = vector_result(&a, opcode, dest);
  // Widening comes before the result is stored, so later users of the id see the declared width.
  // It also comes before the reset below, so its conversions are built under this instruction's
  // controls.
  if (mediump)
    tree = vtn_mediump_upconvert_tree(b, tree);
  b->nb.fp_math_ctrl = nir_fp_fast_math;
  // A scalar or vector is stored by its single value. Matrix results have no such value and are
  // stored as a tree.
  if (glsl_type_is_vector_or_scalar(tree->type) && !tree->is_variable)
    vtn_set_def_result(b, w[2], tree->def);
  else
    vtn_set_ssa_result(b, w[2], tree);
  return true;
}
