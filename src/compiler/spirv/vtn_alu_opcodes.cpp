// The map from SPIR-V arithmetic, logical, comparison and bit opcodes to IR ALU opcodes, shared
// by the ALU instructions and the specialization-constant evaluation.
#include "compiler/spirv/vtn_private.h"

namespace {

// One row per SPIR-V opcode. The two flags carry what the IR opcode alone cannot express about the
// instruction.
struct alu_map_entry {
  uint32_t spirv;
  uint32_t ir;
  // True when the IR has just the mirrored comparison, so the two operands must trade places.
  bool swap;
  // Set on float comparisons and on the finite and normal tests, whose answers turn on NaN or
  // infinity. If those values were assumed away, a finite test could be folded to true.
  bool preserve_inf_nan;
};

// Greater-than and less-or-equal are built from less-than and greater-or-equal by swapping: 5 > 3
// becomes ult(3, 5), and 3 <= 5 becomes uge(5, 3). Ordered and unordered forms of a float
// comparison share one IR opcode, so their difference on NaN is not carried by this table; code
// that needs it must look at the SPIR-V opcode. Logical operations use the integer opcodes, as
// booleans are one-component-wise integers to the IR.
const alu_map_entry alu_map[] = {
  {SpvOpQuantizeToF16, nir_op_fquantize2f16, false, false},
  {SpvOpPtrCastToGeneric, nir_op_mov, false, false},
  {SpvOpGenericCastToPtr, nir_op_mov, false, false},
  {SpvOpSNegate, nir_op_ineg, false, false},
  {SpvOpFNegate, nir_op_fneg, false, false},
  {SpvOpIAdd, nir_op_iadd, false, false},
  {SpvOpFAdd, nir_op_fadd, false, false},
  {SpvOpISub, nir_op_isub, false, false},
  {SpvOpFSub, nir_op_fsub, false, false},
  {SpvOpIMul, nir_op_imul, false, false},
  {SpvOpFMul, nir_op_fmul, false, false},
  {SpvOpUDiv, nir_op_udiv, false, false},
  {SpvOpSDiv, nir_op_idiv, false, false},
  {SpvOpFDiv, nir_op_fdiv, false, false},
  {SpvOpUMod, nir_op_umod, false, false},
  {SpvOpSRem, nir_op_irem, false, false},
  {SpvOpSMod, nir_op_imod, false, false},
  {SpvOpFRem, nir_op_frem, false, false},
  {SpvOpFMod, nir_op_fmod, false, false},
  {SpvOpIsFinite, nir_op_fisfinite, false, true},
  {SpvOpIsNormal, nir_op_fisnormal, false, true},
  {SpvOpLessOrGreater, nir_op_fneu, false, true},
  {SpvOpLogicalEqual, nir_op_ieq, false, false},
  {SpvOpLogicalNotEqual, nir_op_ine, false, false},
  {SpvOpLogicalOr, nir_op_ior, false, false},
  {SpvOpLogicalAnd, nir_op_iand, false, false},
  {SpvOpLogicalNot, nir_op_inot, false, false},
  {SpvOpSelect, nir_op_bcsel, false, false},
  {SpvOpIEqual, nir_op_ieq, false, false},
  {SpvOpINotEqual, nir_op_ine, false, false},
  {SpvOpUGreaterThan, nir_op_ult, true, false},
  {SpvOpSGreaterThan, nir_op_ilt, true, false},
  {SpvOpUGreaterThanEqual, nir_op_uge, false, false},
  {SpvOpSGreaterThanEqual, nir_op_ige, false, false},
  {SpvOpULessThan, nir_op_ult, false, false},
  {SpvOpSLessThan, nir_op_ilt, false, false},
  {SpvOpULessThanEqual, nir_op_uge, true, false},
  {SpvOpSLessThanEqual, nir_op_ige, true, false},
  {SpvOpFOrdEqual, nir_op_feq, false, true},
  {SpvOpFUnordEqual, nir_op_feq, false, true},
  {SpvOpFOrdNotEqual, nir_op_fneu, false, true},
  {SpvOpFUnordNotEqual, nir_op_fneu, false, true},
  {SpvOpFOrdLessThan, nir_op_flt, false, true},
  {SpvOpFUnordLessThan, nir_op_flt, false, true},
  {SpvOpFOrdGreaterThan, nir_op_flt, true, true},
  {SpvOpFUnordGreaterThan, nir_op_flt, true, true},
  {SpvOpFOrdLessThanEqual, nir_op_fge, true, true},
  {SpvOpFUnordLessThanEqual, nir_op_fge, true, true},
  {SpvOpFOrdGreaterThanEqual, nir_op_fge, false, true},
  {SpvOpFUnordGreaterThanEqual, nir_op_fge, false, true},
  {SpvOpShiftRightLogical, nir_op_ushr, false, false},
  {SpvOpShiftRightArithmetic, nir_op_ishr, false, false},
  {SpvOpShiftLeftLogical, nir_op_ishl, false, false},
  {SpvOpBitwiseOr, nir_op_ior, false, false},
  {SpvOpBitwiseXor, nir_op_ixor, false, false},
  {SpvOpBitwiseAnd, nir_op_iand, false, false},
  {SpvOpNot, nir_op_inot, false, false},
  {SpvOpBitFieldInsert, nir_op_bitfield_insert, false, false},
  {SpvOpBitFieldSExtract, nir_op_ibitfield_extract, false, false},
  {SpvOpBitFieldUExtract, nir_op_ubitfield_extract, false, false},
  {SpvOpBitReverse, nir_op_bitfield_reverse, false, false},
  {SpvOpFmaKHR, nir_op_ffma, false, false},
  {SpvOpUCountLeadingZerosKORVA, nir_op_uclz, false, false},
  {SpvOpAbsISubKORVA, nir_op_uabs_isub, false, false},
  {SpvOpAbsUSubKORVA, nir_op_uabs_usub, false, false},
  {SpvOpIAddSatKORVA, nir_op_iadd_sat, false, false},
  {SpvOpUAddSatKORVA, nir_op_uadd_sat, false, false},
  {SpvOpIMul32x16KORVA, nir_op_imul_32x16, false, false},
  {SpvOpUMul32x16KORVA, nir_op_umul_32x16, false, false},
  {SpvOpIAverageKORVA, nir_op_ihadd, false, false},
  {SpvOpUAverageKORVA, nir_op_uhadd, false, false},
  {SpvOpIAverageRoundedKORVA, nir_op_irhadd, false, false},
  {SpvOpUAverageRoundedKORVA, nir_op_urhadd, false, false},
  {SpvOpISubSatKORVA, nir_op_isub_sat, false, false},
  {SpvOpUSubSatKORVA, nir_op_usub_sat, false, false},
};

} // namespace

// Nothing is reordered or applied here: the caller must exchange its operands when *swap is true
// and merge *extra_fp_math into the controls it builds with. Both outputs are written on every
// successful return, so they need no initial value.
uint32_t vtn_spirv_alu_to_ir_opcode(vtn_translator *b, uint32_t opcode, bool *swap,
                                    uint32_t *extra_fp_math)
{
  *swap = false;
  *extra_fp_math = 0;
  // A linear search in which the first match wins. The rows may stand in any order, but a second
  // row for the same opcode would never be reached.
  for (const alu_map_entry &e : alu_map) {
    if (e.spirv == opcode) {
      *swap = e.swap;
      *extra_fp_math = e.preserve_inf_nan ? 0x6 : 0;
      // For SpvOpFOrdGreaterThan this returns nir_op_flt with *swap true and the extra word 0x6;
      // for SpvOpIAdd it returns nir_op_iadd with false and 0.
      return e.ir;
    }
  }
  // Opcodes that need more than a single ALU operation have no row and must be handled before this
  // lookup, since a miss ends the translation with an error.
  vtn_fail(b, "No NIR equivalent: %s (%u)", spirv_opcode_name(opcode), opcode);
}
