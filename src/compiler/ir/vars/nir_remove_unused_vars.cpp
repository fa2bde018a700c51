// Removal of the variables that nothing reads, with the derefs and writes that only served
// them. A removed variable gets mode 0, which is how the clean-up finds the derefs of removed
// variables.
#include <vector>

#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/containers/hash_set.h"

namespace {

// Works in two phases, joined by a set of used variables and by the variable mode. The derefs in
// all function bodies first decide which variables are needed, and the rest are unlinked and lose
// their mode bits. Each body is then walked again: the zero mode passes from a variable down its
// deref chain, writes into such derefs are freed, and the derefs follow. The second phase runs
// only when the first removed something.
bool is_store_or_copy_destination(const nir_operand *op)
{
   if (nir_operand_is_if_condition(op))
      return false;
   nir_insn *user = nir_operand_parent_insn(op);
   if (user->kind != nir_insn_intrinsic)
      return false;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(user);
   return (in->intrinsic == nir_intrinsic_store_deref ||
           in->intrinsic == nir_intrinsic_copy_deref) &&
          op == &in->src[0];
}

// Memory of these variables that is only written is dead.
bool only_reads_count(const nir_variable *var)
{
   const uint32_t mode = nir_var_mode(&var->data);
   // For these modes a write alone does not keep the variable. For modes not accepted here, such
   // as outputs, any deref of the variable keeps it.
   if (mode == nir_var_shader_temp || mode == nir_var_function_temp)
      return true;
   return mode == nir_var_mem_shared && !glsl_type_is_interface(var->type);
}

// Stopping at a variable already in the set is enough, because its chain was followed when it was
// added; it also ends the loop if initialisers form a cycle.
void mark_used(util_hashset *used, nir_variable *var)
{
   // A kept variable keeps the one whose address initialises it, along the chain.
   for (; var && !util_hashset_search(used, var); var = var->pointer_initializer)
      util_hashset_add(used, var);
}

void mark_used_in_body(util_hashset *used, nir_func_body *impl)
{
   nir_impl_walk_insns(impl, [used](nir_bblock *, nir_insn *i) {
      if (i->kind != nir_insn_deref)
         return;
      nir_deref_insn *d = nir_insn_as_deref(i);
      if (d->deref_type != nir_deref_type_var)
         return;
      // A variable that is only stored to stays out of the set unless another deref reads it or a
      // kept variable points to it.
      if (only_reads_count(d->var) && !nir_deref_has_non_store_use(d))
         return;
      mark_used(used, d->var);
   });
}

bool remove_from_list(nir_seq_list *list, uint32_t modes, const util_hashset *used,
                      const nir_remove_vars_options *options)
{
   bool progress = false;
   nir_seq_link *next;
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = next) {
      // Read before the link is removed from the list.
      next = nir_seq_link_next(l);
      nir_variable *var = nir_link_owner<nir_variable>(l);
      if (!(nir_var_mode(&var->data) & modes) || util_hashset_search(used, var))
         continue;
      // The callback can only veto: it is asked about variables that are already unused and in the
      // requested modes.
      if (options && options->can_remove && !options->can_remove(var, options->data))
         continue;
      nir_seq_link_remove(l);
      // Only the mode bits are cleared, and the variable itself is not freed, since derefs in the
      // bodies still point to it and the clean-up reads its mode through them.
      var->data.mode_word &= ~NIR_VAR_MODE_MASK;
      progress = true;
   }
   return progress;
}

uint32_t parent_modes(nir_deref_insn *d, bool *known)
{
   *known = true;
   if (d->deref_type == nir_deref_type_var)
      return nir_var_mode(&d->var->data);
   // A deref without a parent deref, such as a cast of a plain pointer, says nothing about its
   // variable. The zero returned then must not be taken for a removed one, hence the separate
   // flag.
   nir_deref_insn *p = nir_deref_parent(d);
   if (!p) {
      *known = false;
      return 0;
   }
   return p->modes;
}

bool clean_body(nir_func_body *impl)
{
   bool progress = false;
   std::vector<nir_deref_insn *> dead;
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_deref) {
         nir_deref_insn *d = nir_insn_as_deref(i);
         bool known;
         // Parents are walked before children, so zeroing the modes here reaches the whole chain
         // in one pass: the variable deref first, then an array element of it, then a field of
         // that element.
         if (parent_modes(d, &known) == 0 && known) {
            d->modes = 0;
            // Only collected for now, because child derefs and writes further on still use it.
            dead.push_back(d);
         }
         return;
      }
      nir_intrinsic_insn *in = nir_insn_as_intrinsic_of(i, nir_intrinsic_store_deref);
      if (!in)
         in = nir_insn_as_intrinsic_of(i, nir_intrinsic_copy_deref);
      // The destination deref was walked earlier, so its modes are already zero if its variable
      // was removed.
      nir_deref_insn *dst = in ? nir_value_deref(in->src[0].value) : nullptr;
      if (dst && dst->modes == 0) {
         nir_instr_remove_and_free(i);
         progress = true;
      }
   });
   // Children come after their parents: release them last to first, once their users are gone.
   for (auto it = dead.rbegin(); it != dead.rend(); ++it) {
      // A deref that something still uses is kept, even though its modes are now zero.
      if (nir_value_has_uses(&(*it)->def))
         continue;
      nir_instr_remove_and_free(&(*it)->insn);
      progress = true;
   }
   return progress;
}

} // namespace

bool nir_deref_has_non_store_use(nir_deref_insn *deref)
{
   for (nir_use_ring *u = deref->def.uses.next; u != &deref->def.uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      // The operand's position decides: a deref used as the source of a copy is a read, as the
      // destination it is not.
      if (is_store_or_copy_destination(op))
         continue;
      if (!nir_operand_is_if_condition(op)) {
         nir_insn *user = nir_operand_parent_insn(op);
         // A child deref is judged by its own uses, so a store to one element through a chain does
         // not count as a read. An operand other than the parent, such as an array index, falls
         // through and counts.
         if (user->kind == nir_insn_deref && op == &nir_insn_as_deref(user)->parent) {
            if (nir_deref_has_non_store_use(nir_insn_as_deref(user)))
               return true;
            continue;
         }
      }
      return true;
   }
   return false;
}

bool nir_pass_remove_unused_variables(nir_shader_ir *shader, uint32_t modes,
                                      const nir_remove_vars_options *options)
{
   // All bodies are scanned before anything is removed, because a shader-level variable may be
   // used in any of them.
   util_hashset *used = util_hashset_create_pointer_keyed(nullptr);
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         mark_used_in_body(used, impl);

   bool removed = false;
   if (modes & ~(uint32_t)nir_var_function_temp)
      removed |= remove_from_list(&shader->variables, modes, used, options);
   // Function temporaries live in the locals of each body, so they need a separate walk, limited
   // to that one mode.
   if (modes & nir_var_function_temp) {
      for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
         if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
            removed |= remove_from_list(&impl->locals, nir_var_function_temp, used, options);
   }
   util_hashset_destroy(used, nullptr);

   if (!removed) {
      nir_shader_settle_without_progress(shader);
      return false;
   }
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         nir_impl_settle_metadata(clean_body(impl), impl, nir_md_cfg_kept);
   return true;
}
