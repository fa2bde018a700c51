// Function inlining: calls are replaced by copies of their callees' bodies, innermost callees
// first, so that bodies end up self-contained. A shader whose calls form a cycle (recursion,
// which SPIR-V forbids but applications send) is refused instead of being inlined forever.
// The last call of a function that nothing else can reach takes the body itself rather than a
// copy (for a function called once, its only call): the function is left with an empty body,
// which the shader drops with its other non-entry functions.
#include <cstdlib>
#include <vector>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/shader_enums.h"
#include "util/containers/hash_set.h"
#include "util/log/log.h"
#include "util/mem/alloc_fail.h"

namespace {

bool body_has_barrier(nir_func_body *impl)
{
   bool found = false;
   nir_impl_walk_insns(impl, [&found](nir_bblock *, nir_insn *i) {
      found |= nir_insn_as_intrinsic_of(i, nir_intrinsic_barrier) != nullptr;
   });
   return found;
}

uint32_t body_block_count(nir_func_body *impl)
{
   uint32_t n = 0;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      n++;
   return n;
}

bool call_is_inlined(const nir_shader_ir *shader, nir_call_insn *call)
{
   if (!call->callee->impl)
      return false;
   const bool kernel_rule = shader->info.stage == ZORN_SHADER_KERNEL && shader->options &&
                            shader->options->kernel_function_calls;
   return !kernel_rule || nir_function_should_inline(call->callee) ||
          nir_insn_next(&call->insn) == nullptr;
}

// One run of the shader-level pass: the bodies whose calls are all inlined, and how many calls
// of each body are not inlined yet (counted before anything is inlined).
struct inline_run {
   util_hashset *finished;
   util_hashmap *call_counts;
};

bool impl_inline_calls(nir_func_body *impl, inline_run *run);
nir_value *inline_prepared_body(nir_build_ctx *b, nir_func_body *body, uint32_t num_args,
                                nir_value *const *args, util_hashmap *var_map);

// Counts a call of the callee as inlined and tells whether its own body can be spliced in
// instead of a copy: no other call of it is left (a call that stays a call is never counted
// off), and the function is not an entry point, a preamble or exported (those keep their
// bodies).
bool take_call(inline_run *run, const nir_func_record *callee)
{
   util_hashmap_entry *e = util_hashmap_search(run->call_counts, callee->impl);
   if (!e)
      return false;
   const uintptr_t left = (uintptr_t)e->data - 1;
   e->data = (void *)left;
   return left == 0 && !callee->is_entrypoint && !callee->is_preamble && !callee->is_exported;
}

// Inlines one call (its callee finished first); false for anything else.
bool inline_call_recursive(nir_build_ctx *b, nir_insn *insn, inline_run *run)
{
   if (insn->kind != nir_insn_call)
      return false;
   nir_call_insn *call = nir_insn_as_call(insn);
   if (!call_is_inlined(b->shader, call))
      return false;
   nir_func_body *callee = call->callee->impl;
   if (!util_hashset_search(run->finished, callee)) {
      if (impl_inline_calls(callee, run))
         nir_impl_reindex_values(callee);
      util_hashset_add(run->finished, callee);
   }
   const bool move = take_call(run, call->callee);

   nir_value *inline_args[8];
   nir_value **args = inline_args;
   if (call->num_params > 8) {
      args = (nir_value **)malloc(call->num_params * sizeof(nir_value *));
      if (!args)
         util_alloc_abort("nir_inline_functions");
   }
   for (uint32_t i = 0; i < call->num_params; i++)
      args[i] = call->params[i].value;
   if (nir_insn *prev = nir_insn_prev(insn))
      nir_builder_set_cursor(b, nir_insert_after_instr, prev);
   else
      nir_builder_set_cursor(b, nir_insert_before_block, insn->block);
   const uint32_t num_args = call->callee->num_params;
   nir_value *const *given = call->num_params ? args : nullptr;
   nir_instr_remove_and_free(insn);
   if (move)
      inline_prepared_body(b, callee, num_args, given, nullptr);
   else
      nir_inline_body_at(b, callee, given, nullptr);
   if (args != inline_args)
      free(args);
   return true;
}

bool impl_inline_calls(nir_func_body *impl, inline_run *run)
{
   // The calls are taken first: inlining splits blocks around each call.
   std::vector<nir_insn *> calls;
   nir_impl_walk_insns(impl, [&calls](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_call)
         calls.push_back(i);
   });
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   bool progress = false;
   for (nir_insn *i : calls)
      progress |= inline_call_recursive(&b, i, run);
   return nir_impl_settle_metadata(progress, impl, nir_md_none);
}

void carry_over_variable(nir_deref_insn *d, nir_shader_ir *shader, util_hashmap *var_map)
{
   nir_variable *var = d->var;
   if (nir_var_mode(&var->data) == nir_var_function_temp)
      return;
   nir_variable *mapped;
   if (util_hashmap_entry *e = util_hashmap_search(var_map, var)) {
      mapped = (nir_variable *)e->data;
   } else {
      mapped = nir_var_clone(var, shader);
      nir_shader_append_var(shader, mapped);
      util_hashmap_insert(var_map, var, mapped);
   }
   d->var = mapped;
}

} // namespace

bool nir_function_should_inline(const nir_func_record *function)
{
   if (function->should_inline || !function->impl)
      return true;
   nir_func_body *impl = function->impl;
   if (body_has_barrier(impl))
      return true;
   return impl->ssa_alloc <= 45 && body_block_count(impl) <= 2;
}

void nir_deref_retarget_cast_modes(nir_deref_insn *cast)
{
   if (cast->deref_type != nir_deref_type_cast || !(cast->modes & nir_var_function_temp))
      return;
   nir_deref_insn *parent = nir_value_deref(cast->parent.value);
   if (!parent)
      return;
   static const uint32_t order[] = {nir_var_uniform, nir_var_image, nir_var_mem_ubo,
                                    nir_var_mem_ssbo};
   uint32_t mode = 0;
   for (uint32_t m : order)
      if (parent->modes & m) {
         mode = m;
         break;
      }
   if (!mode)
      return;
   cast->modes = (cast->modes & ~(uint32_t)nir_var_function_temp) | mode;
   for (nir_use_ring *u = cast->def.uses.next; u != &cast->def.uses; u = u->next) {
      nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         continue;
      nir_insn *user = nir_operand_parent_insn(op);
      if (user->kind == nir_insn_deref)
         nir_deref_retarget_cast_modes(nir_insn_as_deref(user));
   }
}

nir_value *nir_inline_body_at(nir_build_ctx *b, nir_func_body *callee, nir_value *const *args,
                              util_hashmap *var_map)
{
   const uint32_t num_args = callee->function ? callee->function->num_params : 0;
   return inline_prepared_body(b, nir_func_body_clone(b->shader, callee), num_args, args, var_map);
}

namespace {

// Splices a body (a fresh copy, or a callee's own body that nothing else needs) in at the
// builder's cursor: its locals join the builder's body, parameters read the arguments, and its
// control flow moves out, leaving it an empty body.
nir_value *inline_prepared_body(nir_build_ctx *b, nir_func_body *body, uint32_t num_args,
                                nir_value *const *args, util_hashmap *var_map)
{
   while (nir_seq_link *l = nir_seq_list_first(&body->locals)) {
      nir_seq_link_remove(l);
      nir_seq_list_push_tail(&b->impl->locals, l);
   }

   nir_value *result = nullptr;
   nir_impl_walk_insns(body, [&](nir_bblock *, nir_insn *i) {
      if (i->kind == nir_insn_deref) {
         nir_deref_insn *d = nir_insn_as_deref(i);
         if (d->deref_type == nir_deref_type_cast)
            nir_deref_retarget_cast_modes(d);
         else if (d->deref_type == nir_deref_type_var && var_map)
            carry_over_variable(d, b->shader, var_map);
         return;
      }
      if (i->kind != nir_insn_intrinsic)
         return;
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
      if (in->intrinsic == nir_intrinsic_bindgen_return) {
         result = in->src[0].value;
         nir_instr_remove_and_free(i);
      } else if (in->intrinsic == nir_intrinsic_load_param) {
         const uint32_t idx = nir_intrinsic_param_idx(in);
         nir_value *arg = args && idx < num_args ? args[idx] : nullptr;
         if (!arg || arg->num_components != in->def.num_components ||
             arg->bit_size != in->def.bit_size) {
            // A parameter the call does not supply reads as undefined.
            nir_build_ctx ub = nir_builder_at(body, nir_insert_before_instr, i);
            arg = nir_builder_undef(&ub, in->def.num_components, in->def.bit_size);
         }
         nir_value_move_all_uses(&in->def, arg);
         nir_instr_remove_and_free(i);
      }
   });

   nir_cf_fragment frag;
   nir_cf_fragment_extract(&frag, nir_insert_before_block, nir_list_first_block(&body->body),
                           nir_insert_after_block, nir_list_last_block(&body->body));
   if (nir_seq_list_is_empty(&frag.nodes))
      return result;
   if (nir_block_ends_in_jump(nir_list_last_block(&frag.nodes))) {
      nir_if_node *nif = nir_builder_open_if(b, nir_builder_imm_int(b, 1, 1));
      nir_cf_fragment_insert(&frag, nir_insert_before_block, nir_list_first_block(&nif->then_list));
      nir_builder_close_if(b, nif);
   } else {
      nir_intrinsic_insn *nop = nir_intrinsic_alloc(b->shader, nir_intrinsic_nop);
      nir_builder_emit_instr(b, &nop->insn);
      nir_cf_fragment_insert(&frag, nir_insert_before_instr, &nop->insn);
      if (nir_insn *prev = nir_insn_prev(&nop->insn))
         nir_builder_set_cursor(b, nir_insert_after_instr, prev);
      else
         nir_builder_set_cursor(b, nir_insert_before_block, nop->insn.block);
      nir_instr_remove_and_free(&nop->insn);
   }
   return result;
}

// Whether the calls between bodies form a cycle; with a table, also how many calls name each
// body (every body is walked once, so every call is counted once).
bool call_graph_has_cycle(nir_shader_ir *shader, util_hashmap *call_counts)
{
   // Depth-first over the calls to bodies, with an explicit stack: 1 on the stack, 2 done.
   util_hashmap *state = util_hashmap_create_pointer_keyed(nullptr);
   if (!state)
      util_alloc_abort("nir_inline_functions");
   auto callees = [call_counts](nir_func_body *impl) {
      std::vector<nir_func_body *> out;
      nir_impl_walk_insns(impl, [&out](nir_bblock *, nir_insn *i) {
         if (i->kind == nir_insn_call && nir_insn_as_call(i)->callee->impl)
            out.push_back(nir_insn_as_call(i)->callee->impl);
      });
      if (call_counts)
         for (nir_func_body *c : out) {
            util_hashmap_entry *e = util_hashmap_search(call_counts, c);
            const uintptr_t n = e ? (uintptr_t)e->data : 0;
            util_hashmap_insert(call_counts, c, (void *)(n + 1));
         }
      return out;
   };
   auto mark = [state](nir_func_body *impl) -> uintptr_t {
      util_hashmap_entry *e = util_hashmap_search(state, impl);
      return e ? (uintptr_t)e->data : 0;
   };
   struct frame {
      std::vector<nir_func_body *> next;
      size_t pos;
      nir_func_body *impl;
   };
   bool cycle = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l && !cycle;
        l = nir_seq_link_next(l)) {
      nir_func_body *root = nir_link_owner<nir_func_record>(l)->impl;
      if (!root || mark(root))
         continue;
      std::vector<frame> stack;
      util_hashmap_insert(state, root, (void *)1);
      stack.push_back({callees(root), 0, root});
      while (!stack.empty() && !cycle) {
         frame &f = stack.back();
         if (f.pos == f.next.size()) {
            util_hashmap_insert(state, f.impl, (void *)2);
            stack.pop_back();
            continue;
         }
         nir_func_body *c = f.next[f.pos++];
         const uintptr_t m = mark(c);
         if (m == 1)
            cycle = true;
         else if (m == 0) {
            util_hashmap_insert(state, c, (void *)1);
            stack.push_back({callees(c), 0, c});
         }
      }
   }
   util_hashmap_destroy(state, nullptr);
   return cycle;
}

} // namespace

bool nir_shader_has_call_cycle(nir_shader_ir *shader)
{
   return call_graph_has_cycle(shader, nullptr);
}

bool nir_pass_inline_functions(nir_shader_ir *shader)
{
   util_hashmap *call_counts = util_hashmap_create_pointer_keyed(nullptr);
   if (!call_counts)
      util_alloc_abort("nir_inline_functions");
   if (call_graph_has_cycle(shader, call_counts)) {
      util_hashmap_destroy(call_counts, nullptr);
      util_log_emit(UTIL_LOG_ERROR, "ZORN",
                    "recursive function calls cannot be inlined; the shader is refused");
      nir_shader_settle_without_progress(shader);
      return false;
   }
   inline_run run = {util_hashset_create_pointer_keyed(nullptr), call_counts};
   if (!run.finished)
      util_alloc_abort("nir_inline_functions");
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl || util_hashset_search(run.finished, impl))
         continue;
      if (impl_inline_calls(impl, &run)) {
         nir_impl_reindex_values(impl);
         progress = true;
      }
      util_hashset_add(run.finished, impl);
   }
   util_hashset_destroy(run.finished, nullptr);
   util_hashmap_destroy(call_counts, nullptr);
   return progress;
}
