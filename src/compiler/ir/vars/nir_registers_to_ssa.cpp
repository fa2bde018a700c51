// Registers to SSA: the loads and stores of every register that is not an array become the SSA
// values that reach them, with phis where definitions meet; array registers and the indirect
// accesses stay in register form.
#include <cstdlib>

#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_phi_assembler.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

namespace {

// Replaces register traffic by values in one walk over the body. Each plain declaration still in
// use gets a phi assembler handle along with the blocks that store to it; after that a store sets
// the definition for its block and a load is replaced by the one that reaches it. This needs the
// declaration to be met before its accesses, and the accesses of a block in program order. An
// access without a handle stays as it is, which is how array registers pass through.
bool has_plain_register(nir_func_body *impl)
{
   for (nir_insn *i = nir_block_first_insn(nir_impl_entry_block(impl)); i; i = nir_insn_next(i))
      if (nir_intrinsic_insn *d = nir_insn_as_intrinsic_of(i, nir_intrinsic_decl_reg))
         if (nir_intrinsic_num_array_elems(d) == 0)
            return true;
   return false;
}

struct regs_to_ssa_ctx {
   nir_func_body *impl;
   nir_phi_assembler *assembler;
   // Scratch bit set with one bit per block, shared by all registers and refilled for each
   // declaration.
   uint32_t *defining_blocks;
   uint32_t words;
   nir_phi_assembler_value **reg_value; // by the declaration value's index
   uint32_t num_values;
};

nir_phi_assembler_value *handle_of(regs_to_ssa_ctx *c, nir_value *decl)
{
   // Values created during the walk may have indices past the table, which was sized before it
   // began. An array register lies inside the table but has a null entry.
   return decl->index < c->num_values ? c->reg_value[decl->index] : nullptr;
}

void drop_decl_if_unused(nir_value *decl)
{
   if (!nir_value_has_uses(decl))
      nir_instr_remove_and_free(nir_value_producer(decl));
}

void register_decl(regs_to_ssa_ctx *c, nir_intrinsic_insn *decl)
{
   // Clears the blocks of the previous register, which would otherwise count as definitions of
   // this one. A store in block 37 then sets bit 5 of word 1.
   for (uint32_t w = 0; w < c->words; w++)
      c->defining_blocks[w] = 0;
   for (nir_use_ring *u = decl->def.uses.next; u != &decl->def.uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         continue;
      nir_insn *user = nir_operand_parent_insn(op);
      if (nir_insn_as_intrinsic_of(user, nir_intrinsic_store_reg) ||
          nir_insn_as_intrinsic_of(user, nir_intrinsic_store_reg_indirect))
         c->defining_blocks[user->block->block_num / 32] |= 1u << (user->block->block_num % 32);
   }
   c->reg_value[decl->def.index] = nir_phi_assembler_add_value(
      c->assembler, nir_intrinsic_num_components(decl), nir_intrinsic_bit_size(decl),
      c->defining_blocks);
}

// The value a store leaves in its register: the stored value for a complete write, else the
// written components merged into the value that reached the store.
nir_value *stored_definition(regs_to_ssa_ctx *c, nir_intrinsic_insn *store,
                             nir_phi_assembler_value *handle, nir_intrinsic_insn *decl)
{
   const unsigned n = nir_intrinsic_num_components(decl);
   const uint32_t mask = nir_intrinsic_write_mask(store);
   nir_value *value = store->src[0].value;
   // A complete write does not depend on the earlier contents, so the reaching definition is not
   // even requested.
   if (mask == nir_full_write_mask(n))
      return value;
   // Has to be read before the caller records the new definition, or the merge would see its own
   // result.
   nir_value *old = nir_phi_assembler_get_def(handle, store->insn.block);
   nir_build_ctx b = nir_builder_at(c->impl, nir_insert_before_instr, &store->insn);
   nir_scalar_pick picks[16];
   // With four components and mask 0b0101, components 0 and 2 come from the stored value and 1 and
   // 3 from the old one.
   for (unsigned k = 0; k < n && k < 16; k++)
      picks[k] = {nir_builder_channel_of(&b, (mask >> k) & 1 ? value : old, k), 0};
   // A single component gets here only when the mask does not select exactly that component, and
   // it needs no vector around it.
   if (n == 1)
      return picks[0].value;
   return nir_builder_vec_from_scalars(&b, picks, n);
}

void rewrite(regs_to_ssa_ctx *c, nir_bblock *block, nir_insn *i)
{
   if (nir_intrinsic_insn *decl = nir_insn_as_intrinsic_of(i, nir_intrinsic_decl_reg)) {
      if (!nir_value_has_uses(&decl->def))
         nir_instr_remove_and_free(i);
      else if (nir_intrinsic_num_array_elems(decl) == 0)
         register_decl(c, decl);
      return;
   }
   if (nir_intrinsic_insn *load = nir_insn_as_intrinsic_of(i, nir_intrinsic_load_reg)) {
      nir_value *decl = load->src[0].value;
      nir_phi_assembler_value *h = handle_of(c, decl);
      if (!h)
         return;
      // The readers are moved first, as the load and its result are freed on the next line.
      nir_value_move_all_uses(&load->def, nir_phi_assembler_get_def(h, block));
      nir_instr_remove_and_free(i);
      // The load was itself a use of the declaration, so this check works only after its removal.
      // Whichever access goes last takes the declaration with it.
      drop_decl_if_unused(decl);
      return;
   }
   if (nir_intrinsic_insn *store = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_reg)) {
      nir_value *decl = store->src[1].value;
      nir_phi_assembler_value *h = handle_of(c, decl);
      if (!h)
         return;
      nir_value *def =
         stored_definition(c, store, h, nir_insn_as_intrinsic(nir_value_producer(decl)));
      nir_phi_assembler_set_def(h, block, def);
      nir_instr_remove_and_free(i);
      drop_decl_if_unused(decl);
   }
}

} // namespace

bool nir_pass_registers_to_ssa(nir_func_body *impl)
{
   if (!impl)
      return false;
   if (!has_plain_register(impl))
      return nir_impl_settle_metadata(false, impl, nir_md_none);
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   // Renumbering has to come before the table is sized, because declarations are looked up by
   // value index.
   nir_impl_reindex_values(impl);

   void *scratch = memctx_create(nullptr);
   regs_to_ssa_ctx c = {};
   c.impl = impl;
   // Rounds up and adds one spare word: 33 blocks give 2 + 1 = 3 words.
   c.words = (impl->block_count + 31) / 32 + 1;
   c.num_values = impl->ssa_alloc;
   c.defining_blocks = (uint32_t *)memctx_zalloc_array(scratch, sizeof(uint32_t), c.words);
   // Zeroed entries mean no handle, the state in which array registers remain.
   c.reg_value = (nir_phi_assembler_value **)memctx_zalloc_array(
      scratch, sizeof(void *), c.num_values ? c.num_values : 1);
   if (!scratch || !c.defining_blocks || !c.reg_value)
      util_alloc_abort("nir_registers_to_ssa");
   c.assembler = nir_phi_assembler_create(impl);
   nir_impl_walk_insns(impl, [&c](nir_bblock *b, nir_insn *i) { rewrite(&c, b, i); });
   // Phis can be completed only now, since the value arriving over a loop's back edge is known
   // only after the loop body was walked.
   nir_phi_assembler_finish(c.assembler);
   memctx_free(scratch);
   nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   return true;
}
