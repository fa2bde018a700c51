// Control-flow editing: keeps the control-flow graph (block successors, predecessor arrays and
// phi sources) consistent with the structured tree while jumps, blocks, ifs, loops and
// fragments are added, split, joined and removed.
#include <cstdlib>
#include <initializer_list>

#include "compiler/ir/nir.h"
#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

namespace {

// Null stays null, which lets the helpers below pass on the end of a list. They rely on the layout
// of the tree: a node list begins and ends with a block, and an if or loop has a block on either
// side.
nir_bblock *as_block(nir_seq_link *l)
{
   return l ? nir_cf_as_block(nir_cf_from_link(l)) : nullptr;
}

nir_bblock *first_block(const nir_seq_list *list)
{
   return as_block(nir_seq_list_first(list));
}

nir_bblock *last_block(const nir_seq_list *list)
{
   return as_block(nir_seq_list_last(list));
}

nir_bblock *block_after(nir_cf_item *node)
{
   return as_block(nir_seq_link_next(&node->link));
}

nir_bblock *block_before(nir_cf_item *node)
{
   return as_block(nir_seq_link_prev(&node->link));
}

nir_func_body *impl_of(nir_bblock *block)
{
   return nir_cf_node_owner_impl(&block->cf);
}

// Reports that an edit preserved none of the body's metadata. A block with no owning body, such as
// one in an extracted fragment, has nothing to report to.
void settle(nir_bblock *block)
{
   if (nir_func_body *impl = impl_of(block))
      nir_impl_settle_metadata(true, impl, nir_metadata_none);
}

// Fills the gap with the last entry, so the order of predecessors is not stable. One call removes
// one entry, which suits a predecessor listed twice because both its slots lead here; a
// predecessor that is not listed changes nothing.
void remove_pred(nir_bblock *block, nir_bblock *pred)
{
   const uint32_t n = nir_block_pred_count(block);
   for (uint32_t i = 0; i < n; i++) {
      nir_bblock **slot = util_growarray_element<nir_bblock *>(&block->predecessors, i);
      if (*slot == pred) {
         *slot = nir_block_pred(block, n - 1);
         block->predecessors.size -= sizeof(nir_bblock *);
         return;
      }
   }
}

void clear_preds(nir_bblock *block)
{
   block->predecessors.size = 0;
}

// Gives null outside any loop. The jump code uses the result unchecked, so break and continue must
// sit inside a loop.
nir_loop_node *innermost_loop(nir_bblock *block)
{
   for (nir_cf_item *p = block->cf.parent; p; p = p->parent)
      if (p->kind == nir_cf_loop)
         return nir_cf_as_loop(p);
   return nullptr;
}

nir_bblock *loop_first_block(nir_loop_node *loop)
{
   return first_block(&loop->body);
}

// Without a continue list, a continue goes straight back to the loop's first block.
nir_bblock *loop_continue_target(nir_loop_node *loop)
{
   return nir_seq_list_is_empty(&loop->continue_list) ? loop_first_block(loop)
                                                       : first_block(&loop->continue_list);
}

// Places the block in the tree only; its edges are left to the caller.
void new_block_after(nir_bblock *b, nir_bblock *n)
{
   n->cf.parent = b->cf.parent;
   nir_seq_link_insert_after(&b->cf.link, &n->cf.link);
}

// Moves an instruction between blocks without touching its uses or its value.
void move_insn_raw(nir_insn *insn, nir_bblock *to)
{
   nir_seq_link_remove(&insn->link);
   nir_seq_list_push_tail(&to->instrs, &insn->link);
   insn->block = to;
}

// Placing the undef at the start of the entry block makes it dominate every place that may use it.
// Only the width and bit size are taken from the given value.
nir_value *undef_at_top(nir_func_body *impl, const nir_value *like)
{
   nir_undef_insn *u =
      nir_undef_alloc(impl->function ? impl->function->shader
                                     : (nir_shader_ir *)memctx_parent_of(impl),
                      like->num_components, like->bit_size);
   nir_instr_place_at_cursor(nir_insert_before_block, nir_impl_entry_block(impl), &u->insn);
   return &u->def;
}

template <typename F>
void foreach_phi(nir_insn *first, F f)
{
   // Phis sit together at the start of a block, so the walk ends at the first other instruction.
   // The next one is read before the callback runs, which allows the callback to remove the phi it
   // is given.
   for (nir_insn *i = first; i && i->kind == nir_insn_phi;) {
      nir_insn *next = nir_insn_next(i);
      f(nir_insn_as_phi(i));
      i = next;
   }
}

} // namespace

// ---- Edges -------------------------------------------------------------------------------------

void nir_block_link(nir_bblock *pred, nir_bblock *succ, unsigned slot)
{
   // Writes both directions of the edge, which have to stay in step. The slot must be free: a
   // successor already in it would keep this block in its predecessor array.
   pred->successors[slot] = succ;
   if (!util_growarray_append(&pred->successors[slot]->predecessors, pred))
      util_alloc_abort("nir_cf");
}

// Phi sources are not touched. Callers that must drop or rename them do so first, while the
// successors can still be read from the block.
void nir_block_unlink_successors(nir_bblock *block)
{
   for (unsigned s = 0; s < 2; s++) {
      if (block->successors[s])
         remove_pred(block->successors[s], block);
      block->successors[s] = nullptr;
   }
}

void nir_phis_drop_pred(nir_insn *first, nir_bblock *pred)
{
   foreach_phi(first, [pred](nir_phi_insn *phi) {
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l;) {
         nir_seq_link *next = nir_seq_link_next(l);
         nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
         if (src->pred == pred) {
            // The operand has to leave its value's use list before the source is freed, or that
            // list would point into freed memory.
            if (src->src.value)
               nir_operand_unlink_use(&src->src);
            nir_seq_link_remove(l);
            gcslab_free(src);
         }
         l = next;
      }
   });
}

// Each phi is expected to hold one source per predecessor, so the search stops at the first match.
// The value and its uses stay as they are.
void nir_phis_rename_pred(nir_insn *first, nir_bblock *old_pred, nir_bblock *new_pred)
{
   foreach_phi(first, [old_pred, new_pred](nir_phi_insn *phi) {
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
         if (src->pred == old_pred) {
            src->pred = new_pred;
            break;
         }
      }
   });
}

// A phi needs a source for each incoming edge. A newly made edge has no known value, so it gets an
// undef of the phi's own shape; a block without phis is left alone.
void nir_phis_add_undef_pred(nir_bblock *block, nir_bblock *pred)
{
   nir_insn *first = nir_block_first_insn(block);
   if (!first || first->kind != nir_insn_phi)
      return;
   nir_func_body *impl = impl_of(block);
   foreach_phi(first, [impl, pred](nir_phi_insn *phi) {
      nir_value *undef = undef_at_top(impl, &phi->def);
      nir_phi_source *src = nir_phi_push_src(phi, pred, undef);
      nir_operand_link_use(&src->src);
   });
}

void nir_block_move_successors(nir_bblock *from, nir_bblock *to)
{
   // The successors are copied first because unlinking clears them, and they keep their slots,
   // since slot 0 and slot 1 mean different branches. Edges that the receiving block had before
   // are discarded without touching the phis at their ends.
   nir_bblock *succ[2] = {from->successors[0], from->successors[1]};
   for (unsigned s = 0; s < 2; s++)
      if (succ[s])
         nir_phis_rename_pred(nir_block_first_insn(succ[s]), from, to);
   nir_block_unlink_successors(from);
   nir_block_unlink_successors(to);
   for (unsigned s = 0; s < 2; s++)
      if (succ[s])
         nir_block_link(to, succ[s], s);
}

// Links a block to where control goes when it falls off its end. The block must have no successors
// yet, since linking does not clear a slot.
void nir_block_set_natural_successors(nir_bblock *block)
{
   // A following if takes two edges, then in slot 0 and else in slot 1; a following loop takes
   // one, to its first block.
   if (nir_seq_link *n = nir_seq_link_next(&block->cf.link)) {
      nir_cf_item *next = nir_cf_from_link(n);
      if (next->kind == nir_cf_if) {
         nir_if_node *nif = nir_cf_as_if(next);
         nir_block_link(block, first_block(&nif->then_list), 0);
         nir_block_link(block, first_block(&nif->else_list), 1);
         nir_phis_add_undef_pred(first_block(&nif->then_list), block);
         nir_phis_add_undef_pred(first_block(&nif->else_list), block);
      } else if (next->kind == nir_cf_loop) {
         nir_bblock *head = loop_first_block(nir_cf_as_loop(next));
         nir_block_link(block, head, 0);
         nir_phis_add_undef_pred(head, block);
      }
      return;
   }
   // The last block of a list leaves through its parent: a branch of an if goes on to the block
   // behind the if.
   nir_cf_item *p = block->cf.parent;
   nir_bblock *target;
   if (p->kind == nir_cf_if) {
      target = block_after(p);
   } else if (p->kind == nir_cf_loop) {
      nir_loop_node *loop = nir_cf_as_loop(p);
      // The end of the loop body enters the continue list if there is one. The end of the continue
      // list, or of a body without one, goes back to the loop's first block.
      if (block == last_block(&loop->body) && !nir_seq_list_is_empty(&loop->continue_list))
         target = first_block(&loop->continue_list);
      else
         target = loop_first_block(loop);
   } else {
      // The body's end block is linked without the undef step that the other targets get.
      nir_block_link(block, nir_cf_as_body(p)->end_block, 0);
      return;
   }
   nir_block_link(block, target, 0);
   nir_phis_add_undef_pred(target, block);
}

// Expects the jump to be the block's last instruction already. Phis in the old successors lose
// their source for this block before the edges go. Unlike the fall-through case, phis at the new
// target get no source here, so the caller has to supply it.
void nir_block_jump_successors_fixup(nir_bblock *block)
{
   nir_jump_insn *jump = nir_insn_as_jump(nir_block_last_insn(block));
   for (unsigned s = 0; s < 2; s++)
      if (block->successors[s])
         nir_phis_drop_pred(nir_block_first_insn(block->successors[s]), block);
   nir_block_unlink_successors(block);
   settle(block);
   switch (jump->type) {
   case nir_jump_return:
   case nir_jump_halt: nir_block_link(block, impl_of(block)->end_block, 0); break;
   // A break leads to the block directly behind the innermost loop.
   case nir_jump_break: nir_block_link(block, block_after(&innermost_loop(block)->cf), 0); break;
   case nir_jump_continue:
      nir_block_link(block, loop_continue_target(innermost_loop(block)), 0);
      break;
   case nir_jump_goto: nir_block_link(block, jump->target, 0); break;
   // The fall-back target is in slot 0 and the taken target in slot 1, the reverse of an if node,
   // where slot 0 is the then branch.
   case nir_jump_goto_if:
      nir_block_link(block, jump->else_target, 0);
      nir_block_link(block, jump->target, 1);
      break;
   }
}

// Called once the jump has left the block. The old targets' phis are trimmed first, then the
// fall-through edges are made, with undef sources for phis at the new targets.
void nir_block_jump_removed_fixup(nir_bblock *block)
{
   for (unsigned s = 0; s < 2; s++)
      if (block->successors[s])
         nir_phis_drop_pred(nir_block_first_insn(block->successors[s]), block);
   nir_block_unlink_successors(block);
   nir_block_set_natural_successors(block);
   settle(block);
}

// ---- Splitting and joining ---------------------------------------------------------------------

nir_bblock *nir_block_split_front(nir_bblock *block)
{
   // The new block in front takes over the incoming edges and the phis; the old one keeps its
   // other instructions and its successors. No edge joins the two afterwards, so the caller has to
   // link or stitch them.
   nir_bblock *n = nir_bblock_create(memctx_parent_of(block));
   n->cf.parent = block->cf.parent;
   nir_seq_link_insert_before(&block->cf.link, &n->cf.link);
   for (uint32_t i = 0; i < nir_block_pred_count(block); i++) {
      nir_bblock *p = nir_block_pred(block, i);
      // One slot is redirected per predecessor entry. A block that reaches this one through both
      // slots is listed twice, and its second entry redirects the second slot.
      for (unsigned s = 0; s < 2; s++) {
         if (p->successors[s] == block) {
            p->successors[s] = n;
            break;
         }
      }
      if (!util_growarray_append(&n->predecessors, p))
         util_alloc_abort("nir_cf");
   }
   clear_preds(block);
   // The phis move along with the edges, so their sources still name the right predecessors and
   // need no renaming.
   for (nir_insn *i = nir_block_first_insn(block); i && i->kind == nir_insn_phi;) {
      nir_insn *next = nir_insn_next(i);
      move_insn_raw(i, n);
      i = next;
   }
   settle(n);
   return n;
}

// The instruction stays in its old block as the first one, and all before it move to the new
// block: splitting A, B, C before B returns a block with A and leaves B, C. The instruction must
// not be a phi, because phis move to the front part anyway.
nir_bblock *nir_block_split_before_instr(nir_insn *insn)
{
   nir_bblock *block = insn->block;
   nir_bblock *n = nir_block_split_front(block);
   for (nir_insn *i = nir_block_first_insn(block); i && i != insn;) {
      nir_insn *next = nir_insn_next(i);
      move_insn_raw(i, n);
      i = next;
   }
   return n;
}

void nir_block_split_at_point(nir_insert_kind kind, void *target, nir_bblock **before,
                              nir_bblock **after)
{
   nir_bblock *b = nullptr;
   // Which half is the original block depends on the kind. Splits before something keep it as the
   // later half, and splits at the end of a block keep it as the earlier half.
   switch (kind) {
   case nir_insert_before_instr: {
      nir_insn *i = (nir_insn *)target;
      *after = i->block;
      *before = nir_block_split_before_instr(i);
      return;
   }
   case nir_insert_after_instr: {
      nir_insn *i = (nir_insn *)target;
      // Splitting after an instruction that has a successor is the same as splitting before that
      // successor; only the last instruction needs a new block behind it.
      if (nir_insn *next = nir_insn_next(i)) {
         *after = i->block;
         *before = nir_block_split_before_instr(next);
         return;
      }
      b = i->block;
      break;
   }
   case nir_insert_after_block: b = (nir_bblock *)target; break;
   case nir_insert_before_block:
      *after = (nir_bblock *)target;
      *before = nir_block_split_front(*after);
      return;
   }
   nir_bblock *n = nir_bblock_create(memctx_parent_of(b));
   new_block_after(b, n);
   // A jump's edges belong to the jump and stay with it, so the new block gets fall-through edges
   // of its own. Otherwise it inherits the old block's edges, and the earlier half is left without
   // successors.
   if (nir_block_ends_in_jump(b))
      nir_block_set_natural_successors(n);
   else
      nir_block_move_successors(b, n);
   settle(b);
   *before = b;
   *after = n;
}

// Merges the second block into the first and returns a cursor at the seam, which callers use to go
// on inserting.
nir_insert_point nir_block_stitch(nir_bblock *before, nir_bblock *after)
{
   settle(before);
   // Control never runs past the jump, so the later block is not merged: its edges, the phi
   // sources for them and its place in the tree are removed.
   if (nir_block_ends_in_jump(before)) {
      for (unsigned s = 0; s < 2; s++)
         if (after->successors[s])
            nir_phis_drop_pred(nir_block_first_insn(after->successors[s]), after);
      nir_block_unlink_successors(after);
      nir_seq_link_remove(&after->cf.link);
      return {nir_insert_after_block, before};
   }
   // Remembered before the merge, because it marks the seam: joining A with B gives A, B and a
   // cursor after A. If the first block was empty, the cursor is at its start.
   nir_insn *last = nir_block_last_insn(before);
   nir_block_move_successors(after, before);
   while (nir_insn *i = nir_block_first_insn(after))
      move_insn_raw(i, before);
   nir_seq_link_remove(&after->cf.link);
   if (last)
      return {nir_insert_after_instr, last};
   return {nir_insert_before_block, before};
}

// ---- Loops -------------------------------------------------------------------------------------

void nir_loop_add_continue_block(nir_loop_node *loop)
{
   // The edges into the loop's first block are divided: the one from the block in front of the
   // loop stays, and all others are back edges that now go to the new block, which alone leads
   // back to the start.
   nir_bblock *q = nir_bblock_create(memctx_parent_of(loop));
   q->cf.parent = &loop->cf;
   nir_seq_list_push_tail(&loop->continue_list, &q->cf.link);
   nir_bblock *h = loop_first_block(loop);
   nir_bblock *p = block_before(&loop->cf);
   // The block in front may end in a jump and so not lead into the loop; its edge is restored
   // below only if it was there.
   bool p_is_pred = false;
   for (uint32_t i = 0; i < nir_block_pred_count(h); i++) {
      nir_bblock *x = nir_block_pred(h, i);
      if (x == p) {
         p_is_pred = true;
         continue;
      }
      for (unsigned s = 0; s < 2; s++)
         if (x->successors[s] == h)
            x->successors[s] = q;
      if (!util_growarray_append(&q->predecessors, x))
         util_alloc_abort("nir_cf");
   }
   clear_preds(h);
   if (p_is_pred && !util_growarray_append(&h->predecessors, p))
      util_alloc_abort("nir_cf");
   nir_block_link(q, h, 0);
   settle(h);
}

// The reverse step: the back edges return to the loop's first block and the continue block is
// taken out. Only the first block of the list is removed, so the list is expected to hold just
// that one.
void nir_loop_remove_continue_block(nir_loop_node *loop)
{
   nir_bblock *q = first_block(&loop->continue_list);
   nir_bblock *h = loop_first_block(loop);
   for (uint32_t i = 0; i < nir_block_pred_count(q); i++) {
      nir_bblock *x = nir_block_pred(q, i);
      for (unsigned s = 0; s < 2; s++)
         if (x->successors[s] == q)
            x->successors[s] = h;
      if (!util_growarray_append(&h->predecessors, x))
         util_alloc_abort("nir_cf");
   }
   clear_preds(q);
   remove_pred(h, q);
   // Cleared by hand, since the matching predecessor entry has just been removed.
   q->successors[0] = q->successors[1] = nullptr;
   nir_seq_link_remove(&q->cf.link);
   settle(h);
}

// ---- Inserting and removing control flow -------------------------------------------------------

void nir_cf_node_insert_at(nir_insert_kind kind, void *target, nir_cf_item *node)
{
   nir_bblock *before, *after;
   nir_block_split_at_point(kind, target, &before, &after);
   node->parent = before->cf.parent;
   nir_seq_link_insert_after(&before->cf.link, &node->link);
   // The node's parent is already set, which the jump fixup needs to find the enclosing loop. The
   // later half then merges into the new block, and the new block into the earlier half, so the
   // earlier half survives and ends up with the outgoing edges.
   if (node->kind == nir_cf_block) {
      nir_bblock *b = nir_cf_as_block(node);
      if (nir_block_ends_in_jump(b))
         nir_block_jump_successors_fixup(b);
      nir_block_stitch(b, after);
      nir_block_stitch(before, b);
      return;
   }
   if (node->kind == nir_cf_if) {
      nir_if_node *nif = nir_cf_as_if(node);
      // The low bit of the parent pointer marks the user as an if node and not an instruction.
      nif->condition.parent = (uintptr_t)nif | 1;
      if (nif->condition.value)
         nir_operand_link_use(&nif->condition);
      // If the earlier half ends in a jump, its edges belong to that jump and the new node is not
      // entered from it.
      if (!nir_block_ends_in_jump(before)) {
         nir_block_unlink_successors(before);
         nir_block_link(before, first_block(&nif->then_list), 0);
         nir_block_link(before, first_block(&nif->else_list), 1);
      }
      // Both branches continue at the later half, except one that ends in a jump and keeps the
      // jump's edges.
      for (nir_bblock *end : {last_block(&nif->then_list), last_block(&nif->else_list)}) {
         if (!nir_block_ends_in_jump(end)) {
            nir_block_unlink_successors(end);
            nir_block_link(end, after, 0);
         }
      }
   } else if (node->kind == nir_cf_loop) {
      // Only the entry edge is made. The later half gets no edge from the loop itself, because a
      // loop is left by jumps, and a break links to the block behind the loop when its own edges
      // are set.
      if (!nir_block_ends_in_jump(before)) {
         nir_block_unlink_successors(before);
         nir_block_link(before, loop_first_block(nir_cf_as_loop(node)), 0);
      }
   }
   settle(before);
}

namespace {

void cleanup_list(nir_seq_list *list, nir_func_body *impl)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
      nir_cf_node_cleanup(nir_cf_from_link(l), impl);
}

} // namespace

// Empties a subtree so that nothing outside still refers to its values or edges. The body is
// passed in because extracted nodes have no parent through which it could be found.
void nir_cf_node_cleanup(nir_cf_item *node, nir_func_body *impl)
{
   switch (node->kind) {
   case nir_cf_if: {
      nir_if_node *nif = nir_cf_as_if(node);
      cleanup_list(&nif->then_list, impl);
      cleanup_list(&nif->else_list, impl);
      nir_operand_clear(nullptr, &nif->condition);
      return;
   }
   case nir_cf_loop:
      cleanup_list(&nir_cf_as_loop(node)->body, impl);
      cleanup_list(&nir_cf_as_loop(node)->continue_list, impl);
      return;
   case nir_cf_function: cleanup_list(&nir_cf_as_body(node)->body, impl); return;
   default: break;
   }
   nir_bblock *block = nir_cf_as_block(node);
   while (nir_insn *i = nir_block_first_insn(block)) {
      if (i->kind == nir_insn_jump) {
         // The edges leave together with the jump, and phis in the targets lose their source for
         // this block.
         for (unsigned s = 0; s < 2; s++)
            if (block->successors[s])
               nir_phis_drop_pred(nir_block_first_insn(block->successors[s]), block);
         nir_block_unlink_successors(block);
         nir_jump_insn *j = nir_insn_as_jump(i);
         if (j->type == nir_jump_goto_if)
            nir_operand_clear(i, &j->condition);
         // Taken off the list directly: the block leaves the graph with it.
         nir_seq_link_remove(&i->link);
         continue;
      }
      // A result that is still used, perhaps by code that remains in the body, is replaced by an
      // undef of the same shape before its instruction is detached.
      if (nir_value *v = nir_instr_result(i)) {
         if (nir_value_has_uses(v))
            nir_value_move_all_uses(v, undef_at_top(impl, v));
      }
      nir_instr_detach(i);
   }
}

// A halt leads to the end block of its body, so code moved to another body needs these edges
// redirected. The walk goes through nested ifs and loops, continue lists included.
void nir_cf_relink_halts(nir_cf_item *node, nir_bblock *end_block)
{
   switch (node->kind) {
   case nir_cf_block: {
      nir_bblock *b = nir_cf_as_block(node);
      nir_insn *last = nir_block_last_insn(b);
      if (last && last->kind == nir_insn_jump && nir_insn_as_jump(last)->type == nir_jump_halt) {
         nir_block_unlink_successors(b);
         nir_block_link(b, end_block, 0);
      }
      return;
   }
   case nir_cf_if:
      for (nir_seq_list *list : {&nir_cf_as_if(node)->then_list, &nir_cf_as_if(node)->else_list})
         for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
            nir_cf_relink_halts(nir_cf_from_link(l), end_block);
      return;
   case nir_cf_loop:
      for (nir_seq_list *list : {&nir_cf_as_loop(node)->body, &nir_cf_as_loop(node)->continue_list})
         for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
            nir_cf_relink_halts(nir_cf_from_link(l), end_block);
      return;
   default: return;
   }
}

nir_insert_point nir_cf_fragment_extract(nir_cf_fragment *out, nir_insert_kind begin_kind,
                                         void *begin, nir_insert_kind end_kind, void *end)
{
   nir_seq_list_init(&out->nodes);
   out->impl = nullptr;
   // An empty range gives an empty fragment with no body, and the cursor comes back unchanged.
   if (nir_insert_point_equal(begin_kind, begin, end_kind, end))
      return {begin_kind, begin};
   nir_bblock *b1, *a1, *b2, *a2;
   nir_block_split_at_point(begin_kind, begin, &b1, &a1);
   // If the range ends after the very block it begins in, the first split has moved the end of
   // that block into the later half, so the end point has to move with it.
   if (end_kind == nir_insert_after_block && end == b1)
      end = a1;
   nir_block_split_at_point(end_kind, end, &b2, &a2);
   // The second split may have cut the first piece of the range again. Taking B out of A, B, C
   // first leaves A and B, C; splitting before C then keeps the old block for C and puts B in a
   // new one, which becomes the start of the range.
   if (a1 == a2)
      a1 = b2;
   // The owner is found through the parent links, so it is recorded before the loop below clears
   // them.
   out->impl = impl_of(a1);
   nir_impl_settle_metadata(true, out->impl, nir_metadata_none);
   nir_seq_link *stop = nir_seq_link_next(&b2->cf.link);
   for (nir_seq_link *l = &a1->cf.link; l != stop;) {
      nir_seq_link *next = nir_seq_link_next(l);
      nir_seq_link_remove(l);
      nir_cf_from_link(l)->parent = nullptr;
      nir_seq_list_push_tail(&out->nodes, l);
      l = next;
   }
   // Closes the gap between what lay before and behind the range.
   return nir_block_stitch(b1, a2);
}

nir_insert_point nir_cf_fragment_insert(nir_cf_fragment *fragment, nir_insert_kind kind,
                                        void *target)
{
   if (nir_seq_list_is_empty(&fragment->nodes))
      return {kind, target};
   // The target's block gives the receiving body, which decides whether halts must be sent to
   // another end block.
   nir_bblock *at = kind == nir_insert_before_block || kind == nir_insert_after_block
                       ? (nir_bblock *)target
                       : ((nir_insn *)target)->block;
   nir_func_body *impl = impl_of(at);
   if (impl != fragment->impl)
      for (nir_seq_link *l = nir_seq_list_first(&fragment->nodes); l; l = nir_seq_link_next(l))
         nir_cf_relink_halts(nir_cf_from_link(l), impl->end_block);
   nir_bblock *before, *after;
   nir_block_split_at_point(kind, target, &before, &after);
   // A fragment starts and ends with a block, and these two are what gets merged with the halves
   // around it.
   nir_bblock *first = as_block(nir_seq_list_first(&fragment->nodes));
   nir_bblock *last = as_block(nir_seq_list_last(&fragment->nodes));
   nir_seq_link *pos = &before->cf.link;
   while (nir_seq_link *l = nir_seq_list_first(&fragment->nodes)) {
      nir_seq_link_remove(l);
      nir_cf_from_link(l)->parent = before->cf.parent;
      nir_seq_link_insert_after(pos, l);
      pos = l;
   }
   fragment->impl = nullptr;
   // This merges the first block into the earlier half. If the fragment was a single block, its
   // code now lives there, so that half and not the removed block is joined with the rest. The
   // returned cursor lies at the end of the inserted code.
   nir_block_stitch(before, first);
   return nir_block_stitch(first == last ? before : last, after);
}

// Cleans up each node's contents; the nodes themselves stay on the fragment's list and are not
// freed here.
void nir_cf_fragment_delete(nir_cf_fragment *fragment)
{
   for (nir_seq_link *l = nir_seq_list_first(&fragment->nodes); l; l = nir_seq_link_next(l))
      nir_cf_node_cleanup(nir_cf_from_link(l), fragment->impl);
}

void nir_cf_remove_following_nodes(nir_cf_item *node)
{
   // Walks to the end of the list that holds the node, whose last entry is a block.
   nir_seq_link *l = &node->link;
   while (nir_seq_link *n = nir_seq_link_next(l))
      l = n;
   nir_bblock *last = as_block(l);
   nir_cf_fragment frag;
   if (node->kind == nir_cf_block) {
      // A block that is already the last one has nothing behind it.
      if (&node->link == l)
         return;
      nir_cf_fragment_extract(&frag, nir_insert_after_block, node, nir_insert_after_block, last);
   } else {
      nir_bblock *following = block_after(node);
      nir_func_body *impl = impl_of(following);
      // The phis behind an if or loop have to go first. Extraction begins with a split that moves
      // them into the front part, which stays in the body, so they would survive the removal.
      // Remaining uses get undefs.
      for (nir_insn *i = nir_block_first_insn(following); i && i->kind == nir_insn_phi;) {
         nir_insn *next = nir_insn_next(i);
         nir_value *v = nir_instr_result(i);
         nir_value_move_all_uses(v, undef_at_top(impl, v));
         nir_instr_detach(i);
         i = next;
      }
      nir_cf_fragment_extract(&frag, nir_insert_before_block, following, nir_insert_after_block,
                              last);
   }
   nir_cf_fragment_delete(&frag);
}
