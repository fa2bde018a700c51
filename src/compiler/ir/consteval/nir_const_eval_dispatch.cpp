// The entry point of constant evaluation: one indexed call into the generated table of
// evaluators, then the undefined-result mask stored where the caller asked for it.
#include <cstdlib>

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_op_info.h"
#include "util/log/log.h"

// The table entry of an opcode whose evaluator is not written yet. It never returns a value
// that could be taken for a result: the entry point stops with the opcode's name.
nir_const_undef_mask nir_const_eval_unimplemented(nir_const_slot *, unsigned, unsigned,
                                                  const nir_const_slot *const *, uint32_t)
{
   abort();
}

void nir_const_eval_alu_opcode(uint32_t opcode, nir_const_slot *dst, nir_const_undef_mask *undef,
                               unsigned num_components, unsigned bit_size,
                               const nir_const_slot *const *src,
                               uint32_t float_controls_execution_mode)
{
   const nir_const_evaluator fn = nir_const_eval_table[opcode];
   if (fn == nir_const_eval_unimplemented) {
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "constant evaluation of '%s' is not implemented",
                    nir_alu_op_table[opcode].name);
      abort();
   }
   const nir_const_undef_mask mask =
      fn(dst, num_components, bit_size, src, float_controls_execution_mode);
   if (undef)
      *undef = mask;
}
