// The constant evaluator of an opcode for the builder's folding (the folding itself lives with
// the constant-folding pass).
#include <cstring>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_info.h"

nir_const_evaluator nir_const_eval_lookup(uint32_t op)
{
   if (op >= NIR_ALU_OP_COUNT || nir_const_eval_table[op] == nir_const_eval_unimplemented)
      return nullptr;
   return nir_const_eval_table[op];
}
