// What the late lowerings share: the walk over every instruction of every body with its settle,
// and the test for a usable fused multiply-add.
#include "compiler/ir/lower/nir_alu_lowering.h"

bool nir_shader_lower_each_instr(nir_shader_ir *shader,
                                 bool (*lower)(nir_func_body *impl, nir_insn *insn, void *data),
                                 void *data, uint32_t keep)
{
   bool any = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool progress = false;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
         nir_insn *next;
         for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
            next = nir_insn_next(insn);
            progress |= lower(impl, insn, data);
         }
      }
      any |= nir_impl_settle_metadata(progress, impl, keep);
   }
   return any;
}

bool nir_shader_has_usable_fma(const nir_shader_ir *shader, unsigned bit_size)
{
   if (!shader->options)
      return false;
   const nir_algebraic_options &o = shader->options->algebraic;
   const uint32_t caps = bit_size == 16 ? o.fma_caps16 : bit_size == 32 ? o.fma_caps32 : o.fma_caps64;
   // ffma available at that size, and fmad not preferred over it.
   return (caps & 0x1) && !(caps & 0x4);
}
