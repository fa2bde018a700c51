// Constant folding of one ALU instruction for the builder: when every operand is produced by a
// constant instruction, the opcode's constant evaluator computes the result, which is emitted
// as a new constant at the cursor.
//
// The evaluators are found through nir_const_eval_lookup; until the opcode dispatch of the
// constant evaluator covers every opcode, an opcode without an evaluator is simply not folded.
#include <cstring>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_const_eval.h"
#include "compiler/ir/nir_info.h"

namespace {

struct fold_entry {
   uint32_t op;
   nir_const_evaluator eval;
};

#define NIR_FOLD_ENTRY(op) {nir_op_##op, nir_const_eval_##op},
const fold_entry fold_table[] = {NIR_CONST_EVAL_INTEGER_OPS(NIR_FOLD_ENTRY)};
#undef NIR_FOLD_ENTRY

// Evaluators by opcode, filled once from the table above.
struct fold_index {
   nir_const_evaluator by_op[NIR_ALU_OP_COUNT] = {};
   fold_index()
   {
      for (const fold_entry &e : fold_table)
         by_op[e.op] = e.eval;
   }
};

} // namespace

nir_const_evaluator nir_const_eval_lookup(uint32_t op)
{
   static const fold_index index;
   return op < NIR_ALU_OP_COUNT ? index.by_op[op] : nullptr;
}

nir_value *nir_fold_alu_constant(nir_build_ctx *b, nir_alu_insn *alu)
{
   const nir_alu_op_info *info = &nir_alu_op_table[alu->op];
   const nir_const_evaluator eval = nir_const_eval_lookup(alu->op);
   if (!eval)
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
   if (!nir_alu_type_bit_size(info->output_type) || !eval_bits)
      eval_bits = alu->def.bit_size;
   nir_const_slot result[16] = {};
   eval(result, alu->def.num_components, eval_bits, srcs,
        b->shader->info.float_controls_execution_mode);
   return nir_builder_const(b, alu->def.num_components, alu->def.bit_size, result);
}
