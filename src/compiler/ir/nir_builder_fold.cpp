// Constant folding of one ALU instruction for the builder: when every operand is produced by a
// constant instruction, the opcode's constant evaluator computes the result, which is emitted
// as a new constant at the cursor.
//
// Opcodes whose evaluator is not written yet are not folded.
#include <cstring>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_const_eval.h"
#include "compiler/ir/nir_info.h"

nir_const_evaluator nir_const_eval_lookup(uint32_t op)
{
   if (op >= NIR_ALU_OP_COUNT || nir_const_eval_table[op] == nir_const_eval_unimplemented)
      return nullptr;
   return nir_const_eval_table[op];
}

nir_value *nir_fold_alu_constant(nir_build_ctx *b, nir_alu_insn *alu)
{
   const nir_alu_op_info *info = &nir_alu_op_table[alu->op];
   if (!nir_const_eval_lookup(alu->op))
      return nullptr;
   nir_const_slot operands[NIR_MAX_ALU_INPUTS][16];
   const nir_const_slot *srcs[NIR_MAX_ALU_INPUTS];
   unsigned eval_bits = 0;
   for (unsigned i = 0; i < info->num_inputs; i++) {
      const nir_const_slot *slots = nir_value_constant_slots(alu->src[i].src.value);
      if (!slots)
         return nullptr;
      const unsigned n = nir_alu_src_component_count(alu, i);
      memset(operands[i], 0, sizeof(operands[i]));
      for (unsigned k = 0; k < n; k++)
         operands[i][k] = slots[alu->src[i].swizzle[k]];
      srcs[i] = operands[i];
      if (!eval_bits && !nir_alu_type_bit_size(info->input_types[i]))
         eval_bits = alu->src[i].src.value->bit_size;
   }
   if (!eval_bits)
      eval_bits = nir_alu_type_bit_size(info->output_type) ? 32 : alu->def.bit_size;
   nir_const_slot result[16] = {};
   nir_const_eval_alu_opcode(alu->op, result, nullptr, alu->def.num_components, eval_bits, srcs,
                             b->shader->info.float_controls_execution_mode);
   return nir_builder_const(b, alu->def.num_components, alu->def.bit_size, result);
}
