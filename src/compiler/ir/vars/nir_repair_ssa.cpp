// SSA repair: after control-flow surgery a value may have uses that its definition no longer
// dominates. Each such use is given the definition that reaches it, through the phi assembler.
#include <cstdlib>
#include <vector>

#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_phi_assembler.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

struct nir_ssa_repair_state {
   nir_func_body *impl;
   nir_phi_assembler *assembler; // created on first need
   uint32_t *def_blocks;         // one bit per block, created on first need
   uint32_t words;
   bool progress;
};

namespace {

bool use_is_dominated(const nir_bblock *def_block, const nir_operand *op)
{
   const nir_bblock *block = nir_operand_use_block(op);
   return !nir_block_is_unreachable(block) && nir_dom_tree_contains(def_block, block);
}

// A deref's parent must be a deref: a deref user reads the reaching definition through a cast
// placed right before it.
nir_value *reaching_for_user(nir_value *value, nir_value *reaching, const nir_operand *op)
{
   nir_deref_insn *vd = nir_value_deref(value);
   if (!vd || nir_operand_is_if_condition(op))
      return reaching;
   nir_insn *user = nir_operand_parent_insn(op);
   if (user->kind != nir_insn_deref || nir_insn_as_deref(user)->deref_type == nir_deref_type_cast)
      return reaching;
   nir_build_ctx b = nir_builder_at(nir_cf_node_owner_impl(&user->block->cf),
                                    nir_insert_before_instr, user);
   return &nir_build_deref_cast(&b, reaching, vd->modes, vd->type, nir_deref_array_stride(vd), 0,
                                0)
              ->def;
}

} // namespace

void nir_repair_value_uses(nir_value *value, nir_ssa_repair_state *s)
{
   nir_bblock *def_block = nir_value_producer(value)->block;
   // Nearly every value's uses are all dominated: they are only gathered (the rewrites below
   // change the use ring) for a value that needs repair.
   bool all_dominated = true;
   for (nir_use_ring *u = value->uses.next; u != &value->uses && all_dominated; u = u->next)
      all_dominated = use_is_dominated(def_block, nir_operand_from_use(u));
   if (all_dominated)
      return;
   std::vector<nir_operand *> uses;
   for (nir_use_ring *u = value->uses.next; u != &value->uses; u = u->next)
      uses.push_back(nir_operand_from_use(u));

   if (!s->assembler) {
      s->assembler = nir_phi_assembler_create(s->impl);
      s->words = (s->impl->block_count + 31) / 32;
      s->def_blocks = (uint32_t *)memctx_zalloc(nullptr, (s->words ? s->words : 1) * 4);
      if (!s->def_blocks)
         util_alloc_abort("nir_repair_ssa");
   }
   s->progress = true;
   for (uint32_t w = 0; w < s->words; w++)
      s->def_blocks[w] = 0;
   s->def_blocks[def_block->block_num / 32] |= 1u << (def_block->block_num % 32);
   nir_phi_assembler_value *val = nir_phi_assembler_add_value(
      s->assembler, value->num_components, value->bit_size, s->def_blocks);
   nir_phi_assembler_set_def(val, def_block, value);

   for (nir_operand *op : uses) {
      nir_bblock *block = nir_operand_use_block(op);
      if (block == def_block)
         continue;
      nir_value *reaching = nir_phi_assembler_get_def(val, block);
      if (reaching == value)
         continue;
      reaching = reaching_for_user(value, reaching, op);
      nir_operand_unlink_use(op);
      op->value = reaching;
      nir_operand_link_use(op);
   }
}

bool nir_pass_repair_ssa_form(nir_func_body *impl)
{
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   nir_ssa_repair_state s = {impl, nullptr, nullptr, 0, false};
   nir_impl_walk_insns(impl, [&s](nir_bblock *, nir_insn *i) {
      if (nir_value *v = nir_instr_result(i))
         nir_repair_value_uses(v, &s);
   });
   if (s.progress) {
      nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
      nir_phi_assembler_finish(s.assembler);
      memctx_free(s.def_blocks);
   }
   return s.progress;
}
