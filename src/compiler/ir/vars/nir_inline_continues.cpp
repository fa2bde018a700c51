// Continue constructs folded into loop bodies: the continue list of every loop moves to the end
// of the body, and every path that took a `continue` reaches the end of the body instead. When
// several paths reach the construct, a one-bit flag register records that a `continue` was
// taken this iteration, and the code a `continue` used to skip moves into the other branch or
// runs only while the flag is clear. The values that cross the edited edges go through
// registers, and SSA form is rebuilt from them at the end.
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/vars/nir_var_passes.h"

namespace {

struct nir_continue_fold_state {
   nir_build_ctx b;
   nir_value *flag;    // the continue flag's register
   nir_seq_list *list; // the list the current step works on
};

nir_bblock *block_after_node(nir_cf_item *node)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_link_next(&node->link)));
}

bool ends_in_jump_of(nir_bblock *block, uint32_t type)
{
   nir_insn *last = nir_block_last_insn(block);
   return last && last->kind == nir_insn_jump && nir_insn_as_jump(last)->type == type;
}

void store_flag(nir_continue_fold_state *s, bool value)
{
   nir_value *c = nir_builder_imm_int(&s->b, value, 1);
   nir_build_store_reg_masked(&s->b, c, s->flag, 1);
}

} // namespace

bool nir_continue_to_flag_store(nir_bblock *block, nir_continue_fold_state *s)
{
   if (!ends_in_jump_of(block, nir_jump_continue))
      return false;
   nir_insn *jump = nir_block_last_insn(block);
   nir_insn *prev = nir_insn_prev(jump);
   nir_instr_detach(jump);
   nir_instr_free_storage(jump);
   if (prev)
      nir_builder_set_cursor(&s->b, nir_insert_after_instr, prev);
   else
      nir_builder_set_cursor(&s->b, nir_insert_before_block, block);
   store_flag(s, true);
   return true;
}

bool nir_if_fold_continues(nir_if_node *nif, nir_continue_fold_state *s);

namespace {

// Folds the ifs of a list, last first, with the list as the current one.
bool process_list(nir_continue_fold_state *s, nir_seq_list *list)
{
   nir_seq_list *saved = s->list;
   s->list = list;
   bool progress = false;
   nir_seq_link *prev;
   for (nir_seq_link *l = nir_seq_list_last(list); l; l = prev) {
      prev = nir_seq_link_prev(l);
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_if)
         progress |= nir_if_fold_continues(nir_cf_as_if(node), s);
   }
   s->list = saved;
   return progress;
}

nir_insn *last_phi(nir_bblock *block)
{
   nir_insn *last = nullptr;
   for (nir_insn *i = nir_block_first_insn(block); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
      last = i;
   return last;
}

// Detaches everything from the point to the end of the current list.
void extract_to_end(nir_continue_fold_state *s, nir_cf_fragment *frag, nir_insert_kind kind,
                    void *target)
{
   nir_cf_fragment_extract(frag, kind, target, nir_insert_after_block,
                           nir_list_last_block(s->list));
}

// The values defined from the block to the end of the current list that are read elsewhere go
// through registers: once that code moves into a branch or under a guard, its definitions no
// longer dominate the code after the list that reads them. The phis that the list's end feeds
// (those of an enclosing if's merge) become registers first, so that their stores travel with
// the code that computes them.
void escaping_values_to_registers(nir_continue_fold_state *s, nir_bblock *from)
{
   nir_bblock *last = nir_list_last_block(s->list);
   for (nir_bblock *succ : last->successors)
      if (succ)
         nir_block_phis_to_registers(succ, true);
   for (nir_bblock *b = from;; b = nir_block_walk_next(b)) {
      nir_block_values_to_registers(b);
      if (b == last)
         break;
   }
}

// The code after the if moves to the end of one of its branches (or goes, when none gets it).
void move_code_after(nir_continue_fold_state *s, nir_if_node *nif, nir_seq_list *to)
{
   nir_bblock *after = block_after_node(&nif->cf);
   nir_block_phis_to_registers(after, true);
   if (to)
      escaping_values_to_registers(s, after);
   nir_cf_fragment frag;
   extract_to_end(s, &frag, nir_insert_before_block, after);
   if (!to)
      nir_cf_fragment_delete(&frag);
   else
      nir_cf_fragment_insert(&frag, nir_insert_after_block, nir_list_last_block(to));
}

// The code after the if runs only while the flag is clear.
void guard_code_after(nir_continue_fold_state *s, nir_if_node *nif)
{
   nir_bblock *after = block_after_node(&nif->cf);
   escaping_values_to_registers(s, after);
   nir_cf_fragment frag;
   if (nir_insn *phi = last_phi(after))
      extract_to_end(s, &frag, nir_insert_after_instr, phi);
   else
      extract_to_end(s, &frag, nir_insert_before_block, after);
   after = block_after_node(&nif->cf);
   if (nir_insn *phi = last_phi(after))
      nir_builder_set_cursor(&s->b, nir_insert_after_instr, phi);
   else
      nir_builder_set_cursor(&s->b, nir_insert_after_block, after);
   nir_if_node *guard = nir_builder_open_if(&s->b, nir_build_load_reg(&s->b, s->flag));
   nir_cf_fragment_insert(&frag, nir_insert_before_block, nir_list_first_block(&guard->else_list));
   nir_builder_close_if(&s->b, guard);
}

bool has_following_code(nir_continue_fold_state *s, nir_bblock *after)
{
   return &after->cf.link != nir_seq_list_last(s->list) || nir_block_first_insn(after);
}

} // namespace

bool nir_if_fold_continues(nir_if_node *nif, nir_continue_fold_state *s)
{
   nir_seq_list *then_list = &nif->then_list, *else_list = &nif->else_list;
   const bool tj = nir_block_ends_in_jump(nir_list_last_block(then_list));
   const bool ej = nir_block_ends_in_jump(nir_list_last_block(else_list));
   const bool following = has_following_code(s, block_after_node(&nif->cf));
   bool progress = nir_continue_to_flag_store(nir_list_last_block(then_list), s);
   progress |= nir_continue_to_flag_store(nir_list_last_block(else_list), s);

   if (following && (tj || ej)) {
      if (tj)
         progress |= process_list(s, then_list);
      if (ej)
         progress |= process_list(s, else_list);
      if (progress) {
         if (tj && ej) {
            move_code_after(s, nif, nullptr);
         } else if (tj) {
            move_code_after(s, nif, else_list);
            process_list(s, else_list);
         } else {
            move_code_after(s, nif, then_list);
            process_list(s, then_list);
         }
         return true;
      }
      if (!(tj && ej) && process_list(s, tj ? else_list : then_list)) {
         guard_code_after(s, nif);
         return true;
      }
      return progress;
   }
   if (following) {
      progress |= process_list(s, then_list);
      progress |= process_list(s, else_list);
      if (!progress)
         return false;
      guard_code_after(s, nif);
      return true;
   }
   if (ej && !tj) {
      progress |= process_list(s, else_list);
      progress |= process_list(s, then_list);
   } else {
      progress |= process_list(s, then_list);
      progress |= process_list(s, else_list);
   }
   return progress;
}

namespace {

bool fold_loop(nir_func_body *impl, nir_loop_node *loop)
{
   nir_bblock *header = nir_list_first_block(&loop->body);
   nir_bblock *cont = nir_list_first_block(&loop->continue_list);
   nir_block_phis_to_registers(header, true);
   nir_block_phis_to_registers(cont, true);

   nir_bblock *tail = nir_list_last_block(&loop->body);
   if (ends_in_jump_of(tail, nir_jump_continue)) {
      nir_insn *jump = nir_block_last_insn(tail);
      nir_instr_detach(jump);
      nir_instr_free_storage(jump);
   }
   tail = nir_list_last_block(&loop->body);
   if (nir_block_ends_in_jump(tail) || nir_block_pred_count(cont) != 1) {
      nir_continue_fold_state s;
      s.b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      s.flag = nir_build_decl_reg(&s.b, 1, 1, 0, true);
      s.list = &loop->body;
      nir_builder_set_cursor(&s.b, nir_insert_before_block, header);
      store_flag(&s, false);
      process_list(&s, &loop->body);
   }

   cont = nir_list_first_block(&loop->continue_list);
   const bool reachable = nir_block_pred_count(cont) != 0;
   nir_cf_fragment frag;
   nir_cf_fragment_extract(&frag, nir_insert_before_block, cont, nir_insert_after_block,
                           nir_list_last_block(&loop->continue_list));
   if (reachable)
      nir_cf_fragment_insert(&frag, nir_insert_after_block, nir_list_last_block(&loop->body));
   else
      nir_cf_fragment_delete(&frag);
   nir_loop_remove_continue_block(loop);
   return true;
}

bool fold_list(nir_func_body *impl, nir_seq_list *list)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_if) {
         progress |= fold_list(impl, &nir_cf_as_if(node)->then_list);
         progress |= fold_list(impl, &nir_cf_as_if(node)->else_list);
      } else if (node->kind == nir_cf_loop) {
         nir_loop_node *loop = nir_cf_as_loop(node);
         progress |= fold_list(impl, &loop->body);
         progress |= fold_list(impl, &loop->continue_list);
         if (!nir_seq_list_is_empty(&loop->continue_list))
            progress |= fold_loop(impl, loop);
      }
   }
   return progress;
}

} // namespace

bool nir_cf_list_inline_continue_constructs(nir_seq_list *list)
{
   nir_seq_link *first = nir_seq_list_first(list);
   if (!first)
      return false;
   nir_func_body *impl = nir_cf_node_owner_impl(nir_cf_from_link(first));
   return fold_list(impl, list);
}

bool nir_pass_inline_continue_constructs(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      if (nir_cf_list_inline_continue_constructs(&impl->body)) {
         nir_impl_settle_metadata(true, impl, nir_md_none);
         nir_pass_registers_to_ssa(impl);
         progress = true;
      } else {
         nir_impl_settle_metadata(false, impl, nir_md_none);
      }
   }
   return progress;
}
