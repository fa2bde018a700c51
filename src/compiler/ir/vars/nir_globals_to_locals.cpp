// Globals to locals: a shader_temp variable that only one function body names becomes a
// function_temp local of that body, where variables to SSA can take it.
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/containers/hash_table.h"
#include "util/mem/alloc_fail.h"

namespace {

// Kept when a variable moves: block numbers, dominance, live values and the dominance table.
constexpr uint32_t kept_by_move = 0x87;

// Map data of a variable that several bodies name.
void *const several_bodies = nullptr;

void note_users(util_hashmap *users, nir_func_body *impl)
{
   nir_impl_walk_insns(impl, [users, impl](nir_bblock *, nir_insn *i) {
      if (i->kind != nir_insn_deref)
         return;
      nir_deref_insn *d = nir_insn_as_deref(i);
      if (d->deref_type != nir_deref_type_var ||
          nir_var_mode(&d->var->data) != nir_var_shader_temp)
         return;
      util_hashmap_entry *e = util_hashmap_search(users, d->var);
      if (!e)
         util_hashmap_insert(users, d->var, impl);
      else if (e->data != impl)
         e->data = several_bodies;
   });
}

} // namespace

bool nir_pass_globals_to_locals(nir_shader_ir *shader)
{
   util_hashmap *users = util_hashmap_create_pointer_keyed(nullptr);
   if (!users)
      util_alloc_abort("nir_globals_to_locals");
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         note_users(users, impl);

   bool progress = false;
   nir_seq_link *next;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = next) {
      next = nir_seq_link_next(l);
      nir_variable *var = nir_link_owner<nir_variable>(l);
      if (!(nir_var_mode(&var->data) & nir_var_shader_temp))
         continue;
      util_hashmap_entry *e = util_hashmap_search(users, var);
      if (!e || e->data == several_bodies)
         continue;
      nir_func_body *impl = (nir_func_body *)e->data;
      nir_seq_link_remove(l);
      var->data.mode_word = (var->data.mode_word & ~NIR_VAR_MODE_MASK) | nir_var_function_temp;
      nir_seq_list_push_tail(&impl->locals, l);
      nir_impl_settle_metadata(true, impl, kept_by_move);
      progress = true;
   }
   util_hashmap_destroy(users, nullptr);
   if (progress)
      nir_shader_fix_deref_modes(shader);
   nir_shader_settle_without_progress(shader);
   return progress;
}
