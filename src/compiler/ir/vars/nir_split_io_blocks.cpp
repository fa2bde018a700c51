// IO block splitting: an input, output or system-value variable that carries per-member data
// (an interface block) becomes one variable per member, and every member access is pointed at
// the new variable.
#include <string>
#include <vector>

#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

namespace {

// Replaces each input, output or system-value block variable with one variable per member, then
// moves the code's accesses over to them. The pass first walks the shader's variable list,
// building the new variables and unlinking the old ones, and only then visits the function bodies
// with a map from old variable to its members. In a body, a struct deref that selects a block
// member is rebuilt on the matching new variable, with the array steps that stood before the
// member replayed after it.
const uint32_t split_modes = nir_var_shader_in | nir_var_shader_out | nir_var_system_value;

// Array levels of the block show up as "[*]" and a member with no name falls back to its index. An
// array of blocks called blk with a member color gives "blk[*].color", and its unnamed member 2
// gives "blk[*].@2".
std::string member_name(const nir_variable *var, uint32_t member)
{
   std::string name = var->name;
   const glsl_type *t = var->type;
   for (; glsl_type_is_array(t); t = glsl_type_element_of(t))
      name += "[*]";
   const glsl_member_desc *desc =
      glsl_type_is_struct_or_interface(t) ? glsl_type_member_desc(t, member) : nullptr;
   if (desc && desc->name && desc->name[0])
      return name + "." + desc->name;
   return name + ".@" + std::to_string(member);
}

// The struct deref's chain up to its variable holds no other struct step.
nir_variable *split_root(nir_deref_insn *d)
{
   for (nir_deref_insn *p = nir_value_deref(d->parent.value); p; p = nir_value_deref(p->parent.value)) {
      if (p->deref_type == nir_deref_type_var)
         return p->var;
      // In blk.a.b only the step to a picks a block member, so the step to b is turned down here.
      // Once a has been rebuilt, b hangs off the new variable, which the map does not hold as a
      // key.
      if (p->deref_type == nir_deref_type_struct)
         return nullptr;
   }
   return nullptr;
}

bool rewrite_body(nir_func_body *impl, util_hashmap *split)
{
   bool progress = false;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
      if (i->kind != nir_insn_deref)
         return;
      nir_deref_insn *d = nir_insn_as_deref(i);
      if (d->deref_type != nir_deref_type_struct)
         return;
      nir_variable *root = split_root(d);
      util_hashmap_entry *e = root ? util_hashmap_search(split, root) : nullptr;
      if (!e)
         return;
      auto *members = (std::vector<nir_variable *> *)e->data;
      if (d->strct_index >= members->size())
         return;
      // The replacement goes right before the old deref, so it dominates all the uses that are
      // moved to it.
      nir_builder_set_cursor(&b, nir_insert_before_instr, i);
      nir_deref_insn *rebuilt = nir_deref_rebuild_on_var(
         &b, nir_value_deref(d->parent.value), (*members)[d->strct_index]);
      // Uses have to move first, because the old deref is dropped only when nothing uses it.
      nir_value_move_all_uses(&d->def, &rebuilt->def);
      nir_deref_drop_if_unused(d);
      progress = true;
   });
   return nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
}

} // namespace

// Swaps the block at the bottom of the array levels for one member's type and keeps the levels.
// Member 1 of a block { vec4; float; } in an array of 3 becomes float[3].
const glsl_type *glsl_type_array_of_member(const glsl_type *type, uint32_t member)
{
   if (glsl_type_is_array(type))
      return glsl_array_of(glsl_type_array_of_member(glsl_type_element_of(type), member),
                           glsl_type_length(type), 0);
   return glsl_type_member_type(type, member);
}

// Recurses up to the variable, swaps it for var, and replays each step on the way back down. For
// blk[i].color the caller passes blk[i], so the result is element i of the new color variable.
nir_deref_insn *nir_deref_rebuild_on_var(nir_build_ctx *b, nir_deref_insn *deref,
                                         nir_variable *var)
{
   if (deref->deref_type == nir_deref_type_var)
      return nir_build_deref_var(b, var);
   nir_deref_insn *parent = nir_value_deref(deref->parent.value);
   if (!parent)
      return deref;
   nir_deref_insn *rebuilt = nir_deref_rebuild_on_var(b, parent, var);
   // An unchanged parent means that the chain has no variable at its root, so the deref is handed
   // back as it is.
   if (rebuilt == parent)
      return deref;
   return nir_build_deref_follow(b, rebuilt, deref);
}

bool nir_pass_split_io_blocks(nir_shader_ir *shader)
{
   std::vector<std::vector<nir_variable *>> all;
   std::vector<nir_variable *> olds;
   nir_seq_link *next;
   for (nir_seq_link *l = nir_seq_list_first(&shader->variables); l; l = next) {
      // Read before the body unlinks l from the list.
      next = nir_seq_link_next(l);
      nir_variable *var = nir_link_owner<nir_variable>(l);
      if (!(nir_var_mode(&var->data) & split_modes) || !var->num_members || !var->members)
         continue;
      const glsl_type *block = glsl_type_strip_arrays(var->type);
      if (!glsl_type_is_struct_or_interface(block))
         continue;
      // Both the per-member data and the block type are indexed by member, so the shorter of the
      // two sets the limit.
      const uint32_t count = var->num_members < block->length ? var->num_members : block->length;
      std::vector<nir_variable *> members;
      for (uint32_t i = 0; i < count; i++) {
         const std::string name = var->name ? member_name(var, i) : std::string();
         nir_variable *m =
            nir_shader_make_variable(shader, nir_var_mode(&var->members[i]),
                                     glsl_type_array_of_member(var->type, i),
                                     var->name ? name.c_str() : nullptr);
         if (var->interface_type && glsl_type_is_struct_or_interface(var->interface_type) &&
             i < var->interface_type->length)
            m->interface_type = glsl_type_member_type(var->interface_type, i);
         // Overwrites the data set at creation with the member's own, which the block variable
         // kept in its members array.
         m->data = var->members[i];
         members.push_back(m);
      }
      nir_seq_link_remove(l);
      olds.push_back(var);
      all.push_back(std::move(members));
   }
   if (olds.empty())
      return false;

   util_hashmap *split = util_hashmap_create_pointer_keyed(nullptr);
   if (!split)
      util_alloc_abort("nir_split_io_blocks");
   // The map stores addresses of elements of all, so it is filled only after the last push_back,
   // which could have moved them.
   for (size_t i = 0; i < olds.size(); i++)
      util_hashmap_insert(split, olds[i], &all[i]);
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         rewrite_body(impl, split);
   util_hashmap_destroy(split, nullptr);
   return true;
}
