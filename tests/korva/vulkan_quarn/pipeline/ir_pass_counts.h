// What the driver's IR-pass tests count in a body: instructions of one intrinsic or ALU opcode,
// and the ifs at its top level.
#pragma once

#include "compiler/ir/nir.h"

template <typename P>
unsigned count_insns(nir_func_body *impl, P pred)
{
   unsigned n = 0;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         n += pred(i) ? 1 : 0;
   return n;
}

inline unsigned count_intrinsics(nir_func_body *impl, uint32_t intrinsic)
{
   return count_insns(impl, [&](nir_insn *i) {
      return i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == intrinsic;
   });
}

inline unsigned count_alus(nir_func_body *impl, uint32_t op)
{
   return count_insns(impl, [&](nir_insn *i) {
      return i->kind == nir_insn_alu && nir_insn_as_alu(i)->op == op;
   });
}
