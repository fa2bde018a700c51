// Removal of derefs that nothing uses (walking up the chain) and rematerialisation of a deref,
// with the part of its chain that lies elsewhere, in the block of each use.
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"

namespace {

// Removes the deref while it has no uses, then its parent, up to a var deref or a parent that
// is not a deref.
bool drop_unused_chain(nir_deref_insn *d)
{
   bool progress = false;
   while (d && !nir_value_has_uses(&d->def)) {
      nir_deref_insn *p = nir_deref_parent(d);
      const bool was_var = d->deref_type == nir_deref_type_var;
      nir_instr_detach(&d->insn);
      nir_instr_free_storage(&d->insn);
      progress = true;
      if (was_var)
         break;
      d = p;
   }
   return progress;
}

// The deref rebuilt in a block: itself when it lies there, else a clone (whose parent is
// rematerialised first) emitted at the builder's cursor.
nir_deref_insn *rematerialize(nir_build_ctx *b, nir_deref_insn *d, nir_bblock *block)
{
   if (d->insn.block == block)
      return d;
   nir_deref_insn *c = nir_insn_as_deref(nir_clone_instr_into(b->shader, &d->insn));
   if (d->deref_type != nir_deref_type_var) {
      if (nir_deref_insn *p = nir_deref_parent(d))
         c->parent.value = &rematerialize(b, p, block)->def;
   }
   nir_builder_emit_instr(b, &c->insn);
   return c;
}

} // namespace

bool nir_deref_drop_if_unused(nir_deref_insn *deref)
{
   return deref && drop_unused_chain(deref);
}

bool nir_impl_remove_dead_derefs(nir_func_body *impl)
{
   bool progress = false;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
      nir_insn *next;
      for (nir_insn *i = nir_block_first_insn(b); i; i = next) {
         next = nir_insn_next(i);
         if (i->kind == nir_insn_deref)
            progress |= drop_unused_chain(nir_insn_as_deref(i));
      }
   }
   return nir_impl_settle_metadata(progress, impl,
                                   nir_metadata_block_index | nir_metadata_dominance |
                                      nir_metadata_block_order);
}

bool nir_shader_remove_dead_derefs(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_record *f = nir_link_owner<nir_func_record>(l); f->impl)
         progress |= nir_impl_remove_dead_derefs(f->impl);
   return progress;
}

bool nir_deref_rematerialize_in_use_blocks(nir_deref_insn *d)
{
   // The builder is made for the first use in another block: most derefs have none.
   nir_build_ctx b = {};
   bool progress = false;
   nir_use_ring *next;
   for (nir_use_ring *u = d->def.uses.next; u != &d->def.uses; u = next) {
      next = u->next;
      nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         continue;
      nir_insn *user = nir_operand_parent_insn(op);
      if (user->block == d->insn.block || user->kind == nir_insn_phi)
         continue;
      if (!progress)
         b = nir_builder_at(nir_cf_node_owner_impl(&d->insn.block->cf), nir_insert_before_instr,
                            user);
      else
         nir_builder_set_cursor(&b, nir_insert_before_instr, user);
      nir_deref_insn *r = rematerialize(&b, d, user->block);
      nir_operand_unlink_use(op);
      op->value = &r->def;
      nir_operand_link_use(op);
      progress = true;
      if (!nir_value_has_uses(&d->def)) {
         drop_unused_chain(d);
         break;
      }
   }
   return progress;
}

bool nir_deref_remove_dead_uses(nir_deref_insn *d)
{
   if (drop_unused_chain(d))
      return true;
   return nir_deref_rematerialize_in_use_blocks(d);
}

bool nir_impl_cleanup_derefs(nir_func_body *impl)
{
   bool progress = false;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_next_in_tree(b)) {
      nir_insn *next;
      for (nir_insn *i = nir_block_first_insn(b); i; i = next) {
         next = nir_insn_next(i);
         if (i->kind == nir_insn_deref)
            progress |= nir_deref_remove_dead_uses(nir_insn_as_deref(i));
      }
   }
   return progress;
}
