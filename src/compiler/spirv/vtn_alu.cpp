// ALU instructions whose IR equivalent is one ALU operation on the operands as they stand:
// integer, float, logical and bit arithmetic and the ordered comparisons.
#include "compiler/spirv/vtn_private.h"

namespace {

// The opcodes translated here; the others of the ALU family (conversions, unordered
// comparisons, derivatives, matrix and vector products, extended arithmetic) are refused.
bool is_direct_alu(uint32_t opcode)
{
  switch (opcode) {
  case SpvOpSNegate: case SpvOpFNegate: case SpvOpIAdd: case SpvOpFAdd: case SpvOpISub:
  case SpvOpFSub: case SpvOpIMul: case SpvOpFMul: case SpvOpUDiv: case SpvOpSDiv:
  case SpvOpFDiv: case SpvOpUMod: case SpvOpSRem: case SpvOpSMod:
  case SpvOpLogicalEqual: case SpvOpLogicalNotEqual: case SpvOpLogicalOr:
  case SpvOpLogicalAnd: case SpvOpLogicalNot: case SpvOpIEqual: case SpvOpINotEqual:
  case SpvOpUGreaterThan: case SpvOpSGreaterThan: case SpvOpUGreaterThanEqual:
  case SpvOpSGreaterThanEqual: case SpvOpULessThan: case SpvOpSLessThan:
  case SpvOpULessThanEqual: case SpvOpSLessThanEqual: case SpvOpFOrdEqual:
  case SpvOpFOrdNotEqual: case SpvOpFOrdLessThan: case SpvOpFOrdGreaterThan:
  case SpvOpFOrdLessThanEqual: case SpvOpFOrdGreaterThanEqual: case SpvOpShiftRightLogical:
  case SpvOpShiftRightArithmetic: case SpvOpShiftLeftLogical: case SpvOpBitwiseOr:
  case SpvOpBitwiseXor: case SpvOpBitwiseAnd: case SpvOpNot:
    return true;
  default:
    return false;
  }
}

} // namespace

bool vtn_alu_handle_instruction(vtn_translator *b, uint32_t opcode, const uint32_t *w,
                                uint32_t count)
{
  if (!is_direct_alu(opcode))
    vtn_fail_unhandled_opcode(b, opcode);
  bool swap = false;
  uint32_t extra_fp_math = 0;
  const uint32_t op = vtn_spirv_alu_to_ir_opcode(b, opcode, &swap, &extra_fp_math);
  const uint32_t num_inputs = nir_alu_op_table[op].num_inputs;
  vtn_fail_if(b, count != 3 + num_inputs, "%s takes %u operands", spirv_opcode_name(opcode),
              num_inputs);
  nir_value *src[4] = {};
  for (uint32_t i = 0; i < num_inputs; i++)
    src[i] = vtn_get_scalar_or_vector_def(b, w[3 + i]);
  if (swap) {
    nir_value *t = src[0];
    src[0] = src[1];
    src[1] = t;
  }
  const uint32_t shift_amount = 1;
  if ((op == nir_op_ishl || op == nir_op_ishr || op == nir_op_ushr) &&
      src[shift_amount]->bit_size != 32)
    src[shift_amount] = nir_builder_type_conversion(&b->nb, src[shift_amount], nir_type_uint,
                                                    nir_type_uint32, 0);
  for (uint32_t i = 1; i < num_inputs; i++) {
    vtn_fail_if(b, src[i]->num_components != src[0]->num_components,
                "Operands of %s must have the same number of components",
                spirv_opcode_name(opcode));
  }
  b->nb.fp_math_ctrl = extra_fp_math;
  nir_value *def = nir_builder_alu_src_array(&b->nb, op, src);
  b->nb.fp_math_ctrl = 0;
  vtn_set_def_result(b, w[2], def);
  return true;
}
