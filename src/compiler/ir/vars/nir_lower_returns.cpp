// Return lowering: every return jump leaves its body, so that each body has a single exit at
// its end. The code a return skips moves into the branch that did not return, or is guarded by
// a test of a boolean local named "return" that records that a return happened; inside loops a
// return becomes a break after setting it, and the code after the loop tests it again.
//
// Lists are walked from their last node to their first: handling a node may move everything
// that follows it into a branch, so what follows has to be lowered already.
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/vars/nir_var_passes.h"

namespace {

struct nir_return_lowering_ctx {
   nir_build_ctx b;
   nir_seq_list *cur_list;
   nir_loop_node *cur_loop;
   nir_variable *return_var;
   bool nested_return;
   bool removed_unreachable;
   bool moved_code; // a return before the body's end was lowered: code moved or got guarded
};

nir_bblock *block_after(nir_cf_item *node)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_link_next(&node->link)));
}

void store_flag(nir_return_lowering_ctx *s, bool value)
{
   nir_deref_insn *d = nir_build_deref_var(&s->b, s->return_var);
   nir_value *c = nir_builder_imm_int(&s->b, value, 1);
   nir_build_store_deref(&s->b, d, c, 1, 0);
}

// A break at the cursor; the phis after the loop get a source for the new edge.
void emit_break(nir_return_lowering_ctx *s)
{
   nir_jump_insn *j = nir_jump_alloc(s->b.shader, nir_jump_break);
   nir_builder_emit_instr(&s->b, &j->insn);
   nir_phis_add_undef_pred(block_after(&s->cur_loop->cf), j->insn.block);
}

// Everything from the insertion point to the end of the current list, detached.
void extract_rest(nir_return_lowering_ctx *s, nir_cf_fragment *frag, nir_insert_kind kind,
                  void *target)
{
   nir_cf_fragment_extract(frag, kind, target, nir_insert_after_block, nir_list_last_block(s->cur_list));
}

void predicate_after_node(nir_cf_item *node, nir_return_lowering_ctx *s)
{
   nir_bblock *after = block_after(node);
   nir_insn *first = nir_block_first_insn(after);
   while (first && first->kind == nir_insn_phi)
      first = nir_insn_next(first);
   if (first)
      nir_builder_set_cursor(&s->b, nir_insert_before_instr, first);
   else
      nir_builder_set_cursor(&s->b, nir_insert_after_block, after);
   if (!s->cur_loop && nir_insert_point_equal(s->b.cursor.kind, s->b.cursor.target,
                                              nir_insert_after_block, nir_list_last_block(s->cur_list)))
      return;

   nir_deref_insn *d = nir_build_deref_var(&s->b, s->return_var);
   nir_value *flag = nir_build_load_deref(&s->b, d, 0);
   nir_if_node *nif = nir_builder_open_if(&s->b, flag);
   if (s->cur_loop) {
      emit_break(s);
   } else {
      nir_cf_fragment frag;
      extract_rest(s, &frag, nir_insert_before_block, block_after(&nif->cf));
      nir_cf_fragment_insert(&frag, nir_insert_before_block, nir_list_first_block(&nif->else_list));
   }
   nir_builder_close_if(&s->b, nif);
}

bool lower_list(nir_seq_list *list, nir_return_lowering_ctx *s);

bool lower_if(nir_if_node *nif, nir_return_lowering_ctx *s)
{
   const bool saved_nested = s->nested_return;
   s->nested_return = false;
   const bool then_progress = lower_list(&nif->then_list, s);
   const bool else_progress = lower_list(&nif->else_list, s);
   if (!then_progress && !else_progress) {
      s->nested_return = saved_nested;
      return false;
   }
   if (!s->cur_loop) {
      if (s->nested_return) {
         predicate_after_node(&nif->cf, s);
      } else {
         nir_cf_fragment frag;
         extract_rest(s, &frag, nir_insert_before_block, block_after(&nif->cf));
         if (!then_progress)
            nir_cf_fragment_insert(&frag, nir_insert_after_block, nir_list_last_block(&nif->then_list));
         else if (else_progress)
            nir_cf_fragment_delete(&frag);
         else
            nir_cf_fragment_insert(&frag, nir_insert_after_block, nir_list_last_block(&nif->else_list));
      }
   }
   s->nested_return = true;
   return true;
}

// Does a block of the list, or of anything nested in it, end in a return?
bool list_has_return(nir_seq_list *list)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_block) {
         nir_insn *last = nir_block_last_insn(nir_cf_as_block(node));
         if (last && last->kind == nir_insn_jump && nir_insn_as_jump(last)->type == nir_jump_return)
            return true;
      } else if (node->kind == nir_cf_if) {
         nir_if_node *nif = nir_cf_as_if(node);
         if (list_has_return(&nif->then_list) || list_has_return(&nif->else_list))
            return true;
      } else if (node->kind == nir_cf_loop) {
         nir_loop_node *loop = nir_cf_as_loop(node);
         if (list_has_return(&loop->body) || list_has_return(&loop->continue_list))
            return true;
      }
   }
   return false;
}

bool lower_loop(nir_loop_node *loop, nir_return_lowering_ctx *s)
{
   nir_loop_node *saved = s->cur_loop;
   s->cur_loop = loop;
   // A return in the continue construct leaves the loop like one in the body: it sets the flag
   // and breaks. Continue constructs without one are left as they are.
   bool progress = false;
   if (list_has_return(&loop->continue_list))
      progress |= lower_list(&loop->continue_list, s);
   progress |= lower_list(&loop->body, s);
   s->cur_loop = saved;
   if (progress) {
      predicate_after_node(&loop->cf, s);
      s->nested_return = true;
   }
   return progress;
}

bool lower_block(nir_bblock *block, nir_return_lowering_ctx *s)
{
   nir_func_body *impl = s->b.impl;
   if (nir_block_pred_count(block) == 0 && block != nir_impl_entry_block(impl)) {
      // Unreachable: it and everything after it in its list go.
      nir_cf_fragment frag;
      extract_rest(s, &frag, nir_insert_before_block, block);
      if (!nir_seq_list_is_empty(&frag.nodes)) {
         s->removed_unreachable = true;
         nir_cf_fragment_delete(&frag);
      }
      return false;
   }
   nir_insn *last = nir_block_last_insn(block);
   if (!last || last->kind != nir_insn_jump ||
       nir_insn_as_jump(last)->type != nir_jump_return)
      return false;
   nir_instr_remove_and_free(last);
   if (block == nir_list_last_block(&impl->body))
      return true;
   s->moved_code = true;

   if (!s->return_var) {
      s->return_var = nir_impl_make_local_var(impl, glsl_bool_type(), "return");
      nir_builder_set_cursor(&s->b, nir_insert_before_block, nir_impl_entry_block(impl));
      store_flag(s, false);
   }
   nir_builder_set_cursor(&s->b, nir_insert_after_block, block);
   store_flag(s, true);
   if (s->cur_loop)
      emit_break(s);
   return true;
}

bool lower_list(nir_seq_list *list, nir_return_lowering_ctx *s)
{
   nir_seq_list *saved = s->cur_list;
   s->cur_list = list;
   bool progress = false;
   nir_seq_link *prev;
   for (nir_seq_link *l = nir_seq_list_last(list); l; l = prev) {
      prev = nir_seq_link_prev(l);
      nir_cf_item *node = nir_cf_from_link(l);
      switch (node->kind) {
      case nir_cf_if: progress |= lower_if(nir_cf_as_if(node), s); break;
      case nir_cf_loop: progress |= lower_loop(nir_cf_as_loop(node), s); break;
      case nir_cf_block: progress |= lower_block(nir_cf_as_block(node), s); break;
      default: break;
      }
   }
   s->cur_list = saved;
   return progress;
}

} // namespace

bool nir_impl_lower_returns(nir_func_body *impl)
{
   nir_return_lowering_ctx s = {};
   s.b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   const bool progress = lower_list(&impl->body, &s);
   if (!progress && !s.removed_unreachable)
      return nir_impl_settle_metadata(false, impl, nir_md_none);
   nir_impl_settle_metadata(true, impl, nir_md_none);
   nir_impl_cleanup_derefs(impl);
   // Only a body whose code moved into branches or lost blocks can have a use its definition
   // no longer dominates; the return ending the body (every body has one) moves nothing.
   if (s.moved_code || s.removed_unreachable)
      nir_pass_repair_ssa_form(impl);
   return true;
}

bool nir_pass_lower_returns(nir_shader_ir *shader)
{
   // A block after an if whose branch returns has a single predecessor: its phis go away first,
   // before the code after the if moves into a branch.
   bool progress = nir_pass_remove_redundant_phis(shader);
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         progress |= nir_impl_lower_returns(impl);
   return progress;
}
