// Struct variable splitting: a variable of struct type (or an array of structs, at any depth)
// becomes one variable per leaf member, each keeping the array shape of every enclosing level,
// so that later passes see only variables of scalar, vector, matrix or array type.
#include <vector>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/opt/nir_late_opt.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/containers/hash_set.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

struct nir_struct_split_record {
   nir_struct_split_record *parent;
   const glsl_type *type; // this level's type as the struct writes it, arrays included
   uint32_t num_members;  // of the array-stripped struct; 0 at a leaf
   nir_struct_split_record *members;
   uint32_t current_index; // the member being built
   nir_variable *new_var;  // at a leaf: the variable that replaces the member
};

namespace {

struct split_context {
   void *mem_ctx;
   nir_shader_ir *shader;
   nir_func_body *impl; // for function_temp variables
   nir_variable *var;   // the variable being split
};

// A deref of the variable that is not a vector or scalar and is read, written or copied as a
// whole: the members of such an access would no longer exist.
bool has_aggregate_access(nir_deref_insn *d)
{
   if (glsl_type_is_vector_or_scalar(d->type))
      return false;
   for (nir_use_ring *u = d->def.uses.next; u != &d->def.uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op) || nir_operand_parent_insn(op)->kind != nir_insn_deref)
         return true;
   }
   return false;
}

} // namespace

util_hashset *nir_collect_complex_use_vars(nir_shader_ir *shader, void *mem_ctx)
{
   util_hashset *set = util_hashset_create_pointer_keyed(mem_ctx);
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (i->kind != nir_insn_deref)
            return;
         nir_deref_insn *d = nir_insn_as_deref(i);
         nir_deref_insn *root = nir_deref_chain_root(d);
         if (root->deref_type != nir_deref_type_var)
            return;
         // Copies of whole structs (or of a member that is itself an aggregate) are not split
         // here: such a variable stays whole.
         if ((d->deref_type == nir_deref_type_var && nir_deref_has_complex_use(d, NIR_DEREF_ALLOW_ATOMICS)) ||
             has_aggregate_access(d))
            util_hashset_add(set, root->var);
      });
   }
   return set;
}

namespace {

// The leaf type: the record's type wrapped in the array shape of every ancestor, the nearest
// ancestor first, so that the variable's own arrays end up outermost.
const glsl_type *leaf_type(const nir_struct_split_record *rec)
{
   const glsl_type *t = rec->type;
   for (const nir_struct_split_record *p = rec->parent; p; p = p->parent)
      t = glsl_type_copy_array_shape(t, p->type);
   return t;
}

} // namespace

nir_const_init *nir_const_tree_member_slice(const nir_const_init *init, const glsl_type *type,
                                            const nir_struct_split_record *rec, void *mem_ctx)
{
   if (!init)
      return nullptr;
   if (glsl_type_is_array(type)) {
      nir_const_init *slice = static_cast<nir_const_init *>(memctx_zalloc(mem_ctx, sizeof(nir_const_init)));
      slice->num_elements = init->num_elements;
      slice->elements = static_cast<nir_const_init **>(
         memctx_zalloc_array(slice, sizeof(nir_const_init *), init->num_elements));
      for (uint32_t e = 0; e < init->num_elements; e++)
         slice->elements[e] = nir_const_tree_member_slice(init->elements[e], glsl_type_element_of(type), rec, slice);
      return slice;
   }
   if (glsl_type_is_struct_or_interface(type)) {
      const uint32_t m = rec->current_index;
      return nir_const_tree_member_slice(m < init->num_elements ? init->elements[m] : nullptr,
                                         glsl_type_member_type(type, m), &rec->members[m], mem_ctx);
   }
   return nir_constant_clone(init, mem_ctx);
}

void nir_struct_split_build_record(nir_struct_split_record *rec, nir_struct_split_record *parent,
                                   const glsl_type *type, const char *name, split_context *ctx,
                                   const nir_struct_split_record *root)
{
   rec->parent = parent;
   rec->type = type;
   rec->num_members = 0;
   const glsl_type *s = glsl_type_strip_arrays(type);
   if (!glsl_type_is_struct_or_interface(s)) {
      const glsl_type *t = leaf_type(rec);
      nir_variable *var = nir_var_mode(&ctx->var->data) == nir_var_function_temp
                             ? nir_impl_make_local_var(ctx->impl, t, name)
                             : nir_shader_make_variable(ctx->shader, nir_var_mode(&ctx->var->data), t, name);
      var->data.qualifiers = (uint16_t)((var->data.qualifiers & ~1u) | (ctx->var->data.qualifiers & 1u)); // ray query
      var->constant_initializer =
         nir_const_tree_member_slice(ctx->var->constant_initializer, ctx->var->type, root, ctx->shader);
      rec->new_var = var;
      return;
   }
   rec->num_members = glsl_type_length(s);
   rec->members = static_cast<nir_struct_split_record *>(
      memctx_zalloc_array(ctx->mem_ctx, sizeof(nir_struct_split_record), rec->num_members));
   for (uint32_t i = 0; i < rec->num_members; i++) {
      const char *member = s->fields.members[i].name;
      const char *child = name ? memctx_asprintf(ctx->mem_ctx, "%s_%s", name, member)
                               : memctx_asprintf(ctx->mem_ctx, "{unnamed %s}_%s", glsl_type_name(s), member);
      rec->current_index = i;
      nir_struct_split_build_record(&rec->members[i], rec, glsl_type_member_type(s, i), child, ctx, root);
   }
}

namespace {

bool qualifies(const nir_variable *var, uint32_t mode)
{
   return nir_var_mode(&var->data) == mode &&
          glsl_type_is_struct_or_interface(glsl_type_strip_arrays(var->type));
}

} // namespace

bool nir_struct_split_collect(nir_shader_ir *shader, nir_func_body *impl, nir_seq_list *vars, uint32_t mode,
                              util_hashmap *table, util_hashset **complex, void *mem_ctx)
{
   std::vector<nir_variable *> taken;
   nir_seq_link *next;
   for (nir_seq_link *l = nir_seq_list_first(vars); l; l = next) {
      next = nir_seq_link_next(l);
      nir_variable *var = nir_link_owner<nir_variable>(l);
      if (!qualifies(var, mode))
         continue;
      if (!*complex)
         *complex = nir_collect_complex_use_vars(shader, mem_ctx);
      if (util_hashset_search(*complex, var))
         continue;
      nir_seq_link_remove(l);
      taken.push_back(var);
   }
   for (nir_variable *var : taken) {
      nir_struct_split_record *root =
         static_cast<nir_struct_split_record *>(memctx_zalloc(mem_ctx, sizeof(nir_struct_split_record)));
      split_context ctx = {mem_ctx, shader, impl, var};
      nir_struct_split_build_record(root, nullptr, var->type, var->name, &ctx, root);
      util_hashmap_insert(table, var, root);
   }
   return !taken.empty();
}

namespace {

// The leaf record a member chain from the variable selects.
nir_struct_split_record *leaf_of(nir_struct_split_record *rec, const nir_deref_chain &chain)
{
   for (unsigned k = 1; chain.path[k]; k++)
      if (chain.path[k]->deref_type == nir_deref_type_struct)
         rec = &rec->members[chain.path[k]->strct_index];
   return rec->num_members == 0 ? rec : nullptr;
}

void rewrite_deref(nir_build_ctx *b, nir_deref_insn *d, util_hashmap *table)
{
   if (!glsl_type_is_vector_or_scalar(d->type))
      return;
   nir_deref_insn *root = d;
   while (root->deref_type != nir_deref_type_var) {
      nir_deref_insn *p = nir_deref_parent(root);
      if (!p)
         return; // a cast of something that is no deref
      root = p;
   }
   util_hashmap_entry *e = util_hashmap_search(table, root->var);
   if (!e)
      return;
   nir_deref_chain chain;
   nir_deref_chain_build(&chain, d, nullptr);
   nir_struct_split_record *leaf = leaf_of(static_cast<nir_struct_split_record *>(e->data), chain);
   if (!leaf) {
      nir_deref_chain_free(&chain);
      return;
   }
   nir_deref_insn *cur = nullptr;
   for (unsigned k = 0; chain.path[k]; k++) {
      nir_deref_insn *link = chain.path[k];
      nir_builder_set_cursor(b, nir_insert_after_instr, &link->insn);
      switch (link->deref_type) {
      case nir_deref_type_var: cur = nir_build_deref_var(b, leaf->new_var); break;
      case nir_deref_type_array: {
         nir_value *index = nir_builder_type_conversion(b, link->arr.index.value, nir_type_int,
                                                        (nir_alu_type_code)(nir_type_int | cur->def.bit_size), 0);
         cur = nir_build_deref_array(b, cur, index);
         break;
      }
      case nir_deref_type_array_wildcard: cur = nir_build_deref_wildcard(b, cur); break;
      default: break; // struct members (and casts) are dropped
      }
   }
   nir_deref_chain_free(&chain);
   nir_value_move_all_uses(&d->def, &cur->def);
   nir_deref_drop_if_unused(d);
}

} // namespace

bool nir_pass_struct_vars_to_members(nir_shader_ir *shader, uint32_t modes)
{
   void *mem_ctx = memctx_create(nullptr);
   util_hashmap *table = util_hashmap_create_pointer_keyed(mem_ctx);
   util_hashset *complex = nullptr;
   bool shader_progress = false;
   if (modes & ~(uint32_t)nir_var_function_temp)
      shader_progress = nir_struct_split_collect(shader, nullptr, &shader->variables,
                                                 modes & ~(uint32_t)nir_var_function_temp, table, &complex, mem_ctx);
   bool any = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool progress = shader_progress;
      if (modes & nir_var_function_temp)
         progress |= nir_struct_split_collect(shader, impl, &impl->locals, nir_var_function_temp, table, &complex,
                                              mem_ctx);
      if (progress) {
         nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
         b.fold_constants = false;
         nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
            if (i->kind != nir_insn_deref || !(nir_insn_as_deref(i)->modes & modes))
               return;
            nir_deref_insn *d = nir_insn_as_deref(i);
            if (!nir_deref_drop_if_unused(d))
               rewrite_deref(&b, d, table);
         });
      }
      any |= nir_impl_settle_metadata(progress, impl, nir_md_cfg_kept);
   }
   memctx_free(mem_ctx);
   return any;
}
