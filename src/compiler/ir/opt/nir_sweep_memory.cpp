// The IR memory sweep: keeps exactly what the shader still reaches and frees the rest.
//
// Every memory-context block under the shader is first moved under a temporary context; what
// the shader reaches is moved back (re-parented with its own children) and every slab object it
// reaches is marked live in a collection of the shader's slab allocator. Ending the collection
// frees the unmarked slab objects, and freeing the temporary context everything not moved back.
#include <cstdlib>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/containers/hash_set.h"
#include "util/mem/memctx.h"
#include "util/log/printf_registry.h"

namespace {

struct sweep_state {
   nir_shader_ir *shader;
   // Variables already marked: a slab mark toggles, so each object is marked exactly once (a
   // variable can be another one's pointer initialiser as well as stand on a list).
   util_hashset marked_vars;
};

void keep(sweep_state *st, void *block)
{
   if (block)
      memctx_reparent(st->shader, block);
}

void mark(sweep_state *st, void *object)
{
   gcslab_mark_live(st->shader->heap, object);
}

void sweep_list(sweep_state *st, nir_seq_list *list);

} // namespace

void nir_sweep_const_tree(nir_shader_ir *shader, nir_const_init *tree)
{
   if (!tree)
      return;
   memctx_reparent(shader, tree);
   if (!tree->elements)
      return;
   memctx_reparent(shader, tree->elements);
   for (uint32_t i = 0; i < tree->num_elements; i++)
      nir_sweep_const_tree(shader, tree->elements[i]);
}

namespace {

void sweep_variable(sweep_state *st, nir_variable *var)
{
   bool found = false;
   if (!util_hashset_search_or_add(&st->marked_vars, var, &found))
      st->shader->out_of_memory = 1; // a variable reached twice could then be marked twice
   if (found)
      return;
   mark(st, var);
   nir_var_take_name(st->shader, var, var);
   keep(st, var->max_array_access);
   keep(st, var->state_slots);
   nir_sweep_const_tree(st->shader, var->constant_initializer);
   if (var->pointer_initializer)
      sweep_variable(st, var->pointer_initializer);
   keep(st, var->members);
}

void sweep_variables(sweep_state *st, nir_seq_list *list)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
      sweep_variable(st, nir_link_owner<nir_variable>(l));
}

void sweep_instr(sweep_state *st, nir_insn *insn)
{
   if (nir_debug_prefix *d = nir_insn_debug(insn)) {
      mark(st, d);
      keep(st, const_cast<char *>(d->filename));
      keep(st, const_cast<char *>(d->variable_name));
   } else {
      mark(st, insn);
   }
   switch (insn->kind) {
   case nir_insn_intrinsic: keep(st, const_cast<char *>(nir_insn_as_intrinsic(insn)->name)); break;
   case nir_insn_phi: {
      nir_phi_insn *phi = nir_insn_as_phi(insn);
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
         mark(st, l);
      break;
   }
   case nir_insn_tex: mark(st, nir_insn_as_tex(insn)->src); break;
   default: break;
   }
}

void sweep_block_step(sweep_state *st, nir_bblock *block)
{
   keep(st, block);
   // The dominator-children array of a block with many children lives beside the body; keep it
   // so that the next dominance computation can release it.
   if (block->dom_kids && block->dom_kids != block->inline_dom_kids)
      keep(st, block->dom_kids);
   for (nir_seq_link *l = nir_seq_list_first(&block->instrs); l; l = nir_seq_link_next(l))
      sweep_instr(st, nir_insn_from_link(l));
}

void sweep_cf(sweep_state *st, nir_cf_item *node)
{
   switch (node->kind) {
   case nir_cf_block: sweep_block_step(st, nir_cf_as_block(node)); break;
   case nir_cf_if: {
      nir_if_node *nif = nir_cf_as_if(node);
      keep(st, nif);
      sweep_list(st, &nif->then_list);
      sweep_list(st, &nif->else_list);
      break;
   }
   case nir_cf_loop: {
      nir_loop_node *loop = nir_cf_as_loop(node);
      keep(st, loop);
      sweep_list(st, &loop->body);
      sweep_list(st, &loop->continue_list);
      break;
   }
   default: break;
   }
}

void sweep_list(sweep_state *st, nir_seq_list *list)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
      sweep_cf(st, nir_cf_from_link(l));
}

void sweep_function(sweep_state *st, nir_func_record *f)
{
   keep(st, f);
   keep(st, f->params);
   for (uint32_t i = 0; i < f->num_params; i++)
      keep(st, const_cast<char *>(f->params[i].name));
   nir_func_body *impl = f->impl;
   if (!impl)
      return;
   keep(st, impl);
   sweep_variables(st, &impl->locals);
   sweep_list(st, &impl->body);
   sweep_block_step(st, impl->end_block);
   nir_impl_settle_metadata(true, impl, nir_metadata_none);
   // The nearest-common-dominator table lived beside the body and is gone with the rest; the
   // next analysis that needs it builds a new one.
   impl->dom_lca_table = nullptr;
}

} // namespace

void nir_sweep_variable(nir_shader_ir *shader, nir_variable *var)
{
   sweep_state st = {shader, {}};
   util_hashset_init_pointer_keyed(&st.marked_vars, nullptr);
   sweep_variable(&st, var);
   util_hashset_fini(&st.marked_vars, nullptr);
}

void nir_sweep_block(nir_shader_ir *shader, nir_bblock *block)
{
   sweep_state st = {shader, {}};
   sweep_block_step(&st, block);
}

void nir_sweep_cf_node(nir_shader_ir *shader, nir_cf_item *node)
{
   sweep_state st = {shader, {}};
   sweep_cf(&st, node);
}

void nir_shader_sweep_memory(nir_shader_ir *shader)
{
   void *parked = memctx_create(nullptr);
   if (!parked)
      return; // nothing is moved and nothing freed: the shader stays as it was
   sweep_state st = {shader, {}};
   util_hashset_init_pointer_keyed(&st.marked_vars, parked);

   memctx_adopt_children(parked, shader);
   gcslab_sweep_begin(shader->heap);
   memctx_reparent(shader, shader->heap);

   keep(&st, const_cast<char *>(shader->info.name));
   keep(&st, const_cast<char *>(shader->info.label));
   sweep_variables(&st, &shader->variables);
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      sweep_function(&st, nir_link_owner<nir_func_record>(l));
   keep(&st, shader->constant_data);
   keep(&st, shader->xfb_info);
   keep(&st, shader->printf_info);
   keep(&st, shader->cse_set);
   for (uint32_t i = 0; shader->printf_info && i < shader->printf_info_count; i++) {
      keep(&st, shader->printf_info[i].arg_sizes);
      keep(&st, shader->printf_info[i].strings);
   }

   gcslab_sweep_end(shader->heap);
   memctx_free(parked);
}
