// If and loop control-flow simplification: redundant continue and break jumps go, a jump that
// ends both branches of an if is hoisted after it, code that follows a breaking or continuing
// if moves into its other branch (and the reverse for a loop's exit test), two consecutive ifs
// that only break become one on the combined condition, and a loop whose header only tests the
// exit condition is rotated so that the test ends the loop, behind a guarded copy of it.
//
// Phis of blocks whose predecessors change, and values that a move takes away from their
// uses, are turned into registers first; a body in which anything changed is put back into
// SSA form.
#include <vector>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/analysis/nir_loop_analysis.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/vars/nir_var_passes.h"

namespace {

// Null for an empty block and for one that runs on into the next, so callers can test for a jump
// and fetch it in one step.
nir_jump_insn *final_jump(nir_bblock *block)
{
   nir_insn *last = nir_block_last_insn(block);
   return last && last->kind == nir_insn_jump ? nir_insn_as_jump(last) : nullptr;
}

bool ends_with(nir_bblock *block, uint32_t type)
{
   const nir_jump_insn *j = final_jump(block);
   return j && j->type == type;
}

void remove_instr(nir_insn *i)
{
   nir_instr_detach(i);
   nir_instr_free_storage(i);
}

// The phis of the blocks a block flows to become registers: its edges are about to change.
void successor_phis_to_registers(nir_bblock *block)
{
   // Must run while the old jump is still in place, because the successors are read from the block
   // as it stands. Both successor slots are looked at, and one may be null.
   for (nir_bblock *s : block->successors)
      if (s)
         nir_block_phis_to_registers(s, true);
}

bool is_last_node(nir_cf_item *node)
{
   return nir_seq_link_next(&node->link) == nullptr;
}

// Null at the start of the list, which ends the backward scans.
nir_cf_item *node_before(nir_cf_item *node)
{
   nir_seq_link *p = nir_seq_link_prev(&node->link);
   return p ? nir_cf_from_link(p) : nullptr;
}

// The values of the blocks from the one after the node up to the block (the moved code)
// become registers where they are read outside their block: the move may take them away from
// their uses.
void moved_values_to_registers(nir_cf_item *after, nir_bblock *end)
{
   for (nir_bblock *b = nir_cf_node_walk_next(after); b; b = nir_block_walk_next(b)) {
      // Derefs are rebuilt where they are used rather than held in registers.
      for (nir_insn *i = nir_block_first_insn(b), *n; i; i = n) {
         n = nir_insn_next(i);
         if (i->kind == nir_insn_deref)
            nir_deref_rematerialize_in_use_blocks(nir_insn_as_deref(i));
      }
      // Comes after the derefs of this block have been rebuilt at their uses, so what is left to
      // put in registers is ordinary values.
      nir_block_values_to_registers(b);
      if (b == end)
         break;
   }
}

// Is there code between the if and the block's final jump (or its end)?
bool code_follows(nir_if_node *p, nir_bblock *block)
{
   // Anything other than the block itself right after the if means that whole nodes lie in
   // between. A lone jump does not count as code; without that rule the scan would move nothing
   // and still report progress.
   nir_bblock *after = nir_cf_node_walk_next(&p->cf);
   if (after != block)
      return true;
   nir_insn *first = nir_block_first_insn(block);
   return first && first->kind != nir_insn_jump;
}

// Moves the code from just after the if up to the end of the block (before its final jump,
// which then stands right after the if) to the end of one branch of the if.
void move_code_into_branch(nir_if_node *p, nir_bblock *block, nir_seq_list *branch)
{
   // The branch opposite the chosen one ends in a jump, so the block after the if is entered from
   // one side at most and its phis have a single source. They are folded because a phi cannot
   // travel into the middle of a branch.
   nir_block_fold_trivial_phis(nir_cf_node_walk_next(&p->cf));
   // The block's outgoing edges and the values about to move go into registers before the code is
   // taken out, while every definition still reaches its readers.
   successor_phis_to_registers(block);
   moved_values_to_registers(&p->cf, block);
   nir_jump_insn *j = final_jump(block);
   nir_cf_fragment frag;
   // The range stops short of a final jump, which stays behind the if. There it serves both
   // branches, and the caller can then look for the same jump inside them.
   if (j)
      nir_cf_fragment_extract(&frag, nir_insert_before_block, nir_cf_node_walk_next(&p->cf),
                              nir_insert_before_instr, &j->insn);
   else
      nir_cf_fragment_extract(&frag, nir_insert_before_block, nir_cf_node_walk_next(&p->cf),
                              nir_insert_after_block, block);
   nir_cf_fragment_insert(&frag, nir_insert_after_block, nir_list_last_block(branch));
}

// Whether a block's successors begin with phis.
bool successors_have_phis(nir_bblock *block)
{
   for (nir_bblock *s : block->successors) {
      nir_insn *first = s ? nir_block_first_insn(s) : nullptr;
      if (first && first->kind == nir_insn_phi)
         return true;
   }
   return false;
}

// Tells whether a block can be reached by an edge; the recursion and the walk leave unreachable
// tails alone.
bool has_predecessor(nir_bblock *block)
{
   return nir_block_pred_count(block) > 0;
}

// Does a branch ending with a jump of the kind qualify P for the scan?
nir_seq_list *qualifying_other_branch(nir_if_node *p, bool continue_scan, bool drop_break)
{
   // Returns the branch opposite the jumping one. Code after the if runs only when control comes
   // through that branch, so moving it there does not change when it runs. With continue_scan
   // false, a branch that ends in continue does not qualify.
   auto qualifies = [&](nir_bblock *b) {
      if (continue_scan)
         return ends_with(b, nir_jump_continue) || (drop_break && ends_with(b, nir_jump_break));
      return ends_with(b, nir_jump_break);
   };
   if (qualifies(nir_list_last_block(&p->else_list)))
      return &p->then_list;
   if (qualifies(nir_list_last_block(&p->then_list)))
      return &p->else_list;
   return nullptr;
}

} // namespace

// The flags say what happens when control runs off the end of the block: at_loop_end means the
// next iteration starts, drop_break means the loop is left. For "if (c) { A; continue; } B;" at
// the end of a loop, B moves into the else branch, then the recursion finds the continue redundant
// and removes it, leaving "if (c) { A } else { B }".
bool nir_ifopt_merge_following_code(nir_bblock *block, bool at_loop_end, bool drop_break)
{
   bool continue_scan;
   if (nir_jump_insn *j = final_jump(block)) {
      if ((j->type == nir_jump_continue && at_loop_end) || (j->type == nir_jump_break && drop_break)) {
         // Without its jump a branch's last block runs on into the jump after the if, whose
         // block writes its own values for the successor's phis after the branch's: the jump
         // stays where the successor has phis.
         if (block->cf.parent && block->cf.parent->kind == nir_cf_if && successors_have_phis(block))
            return false;
         // The phis go first, since removing the jump changes the edge they depend on.
         successor_phis_to_registers(block);
         remove_instr(&j->insn);
         return true;
      }
      // The block ends in a jump other than the one that would follow anyway, so that jump has to
      // stay and there is nothing to merge.
      if (at_loop_end || drop_break)
         return false;
      // From here on the block's own jump plays the part of what follows: with a break at its end,
      // branches of earlier ifs may drop their breaks, and with a continue, their continues.
      if (j->type == nir_jump_break) {
         continue_scan = false;
         drop_break = true;
      } else if (j->type == nir_jump_continue) {
         continue_scan = true;
      } else {
         return false;
      }
   } else {
      // Without a jump or a flag nothing is known about where control goes next, so no jump can be
      // called redundant.
      if (!at_loop_end && !drop_break)
         return false;
      continue_scan = at_loop_end;
   }

   bool progress = false;
   nir_bblock *current = block;
   // Goes backwards through the siblings. After a move, current is the block right behind p, so
   // the next qualifying if further up takes p along with the code between them.
   for (nir_cf_item *n = node_before(&current->cf); n; n = node_before(n)) {
      if (n->kind != nir_cf_if)
         continue;
      nir_if_node *p = nir_cf_as_if(n);
      nir_seq_list *other = qualifying_other_branch(p, continue_scan, drop_break);
      if (!other || !code_follows(p, current))
         continue;
      move_code_into_branch(p, current, other);
      current = nir_cf_node_walk_next(&p->cf);
      progress = true;
   }
   // The recursion gets the kind of jump found here, whether it came from the arguments or from
   // the block's own jump.
   at_loop_end = continue_scan;

   nir_cf_item *before = node_before(&current->cf);
   nir_insn *first = nir_block_first_insn(current);
   const bool only_jump = !first || (first->kind == nir_insn_jump && !nir_insn_next(first));
   // The branch ends may be treated as running straight into the jump or the end of the list only
   // if nothing stands between: the block is last, holds at most a jump, and follows the if
   // directly.
   if (is_last_node(&current->cf) && only_jump && before && before->kind == nir_cf_if) {
      nir_if_node *p = nir_cf_as_if(before);
      nir_bblock *t = nir_list_last_block(&p->then_list), *e = nir_list_last_block(&p->else_list);
      if (has_predecessor(t))
         progress |= nir_ifopt_merge_following_code(t, at_loop_end, drop_break);
      // Fetched again because the recursion into the then branch may have moved code and joined
      // blocks.
      e = nir_list_last_block(&p->else_list);
      if (has_predecessor(e))
         progress |= nir_ifopt_merge_following_code(e, at_loop_end, drop_break);
   }
   return progress;
}

// Replaces equal jumps at the end of both branches by one after the if. The new jump lets
// visit_list, which comes to the block after the if next, merge code around it as for any other
// block ending in a jump.
bool nir_ifopt_hoist_common_jump(nir_if_node *x)
{
   nir_bblock *n = nir_cf_node_walk_next(&x->cf);
   // With a jump in each branch the block after the if has no predecessor. It must also be empty
   // and last in its list, otherwise the new jump would stand in front of dead code.
   if (has_predecessor(n) || !is_last_node(&n->cf) || nir_block_first_insn(n))
      return false;
   nir_jump_insn *tj = final_jump(nir_list_last_block(&x->then_list));
   nir_jump_insn *ej = final_jump(nir_list_last_block(&x->else_list));
   if (!tj || !ej || tj->type != ej->type ||
       (tj->type != nir_jump_break && tj->type != nir_jump_continue))
      return false;
   // Both jumps are of one kind and leave from the same loop, so they share their target; handling
   // the successors of one covers the other.
   successor_phis_to_registers(tj->insn.block);
   // The kind and the shader are taken before the old jumps are freed.
   const uint32_t type = tj->type;
   nir_shader_ir *shader = nir_cf_node_owner_impl(&x->cf)->function->shader;
   remove_instr(&tj->insn);
   remove_instr(&ej->insn);
   nir_instr_place_at_cursor(nir_insert_after_block, n, &nir_jump_alloc(shader, type)->insn);
   return true;
}

// Lifts the code opposite a break out of its branch: "if (c) { break; } else { X }" becomes "if
// (c) { break; } else { } X". X still runs exactly when the break is not taken, and the if is left
// as a bare exit test.
bool nir_ifopt_simplify_loop_terminator(nir_if_node *x)
{
   nir_seq_list *other;
   if (ends_with(nir_list_last_block(&x->then_list), nir_jump_break))
      other = &x->else_list;
   else if (ends_with(nir_list_last_block(&x->else_list), nir_jump_break))
      other = &x->then_list;
   else
      return false;
   // An opposite branch that is one empty block has nothing to move. Without this test each run
   // would report progress.
   if (nir_seq_list_length(other) == 1 && !nir_block_first_insn(nir_list_first_block(other)))
      return false;
   nir_bblock *after = nir_cf_node_walk_next(&x->cf);
   nir_bblock *other_last = nir_list_last_block(other);
   // If the moved code ends in a jump, it would cut off whatever follows the if, so the block
   // after must be empty and the last of its list.
   if (nir_jump_insn *j = final_jump(other_last)) {
      if (!is_last_node(&after->cf) || nir_block_first_insn(after))
         return false;
      successor_phis_to_registers(j->insn.block);
   }
   // The breaking branch never reaches this block, so its phis have one source at most. They are
   // folded before code is put in front of them. Moved values need no registers, since they still
   // come before their readers.
   nir_block_fold_trivial_phis(after);
   nir_cf_fragment frag;
   nir_cf_fragment_extract(&frag, nir_insert_before_block, nir_list_first_block(other),
                           nir_insert_after_block, other_last);
   nir_cf_fragment_insert(&frag, nir_insert_before_block, nir_cf_node_walk_next(&x->cf));
   return true;
}

bool nir_ifopt_is_lone_break_if(nir_if_node *x)
{
   if (nir_seq_list_length(&x->then_list) != 1 || nir_seq_list_length(&x->else_list) != 1)
      return false;
   nir_bblock *t = nir_list_first_block(&x->then_list), *e = nir_list_first_block(&x->else_list);
   // The block's first instruction is also its last, and it is a break. The opposite branch has to
   // be empty, so the if does nothing but leave the loop.
   auto lone_break = [](nir_bblock *b) {
      nir_insn *i = nir_block_first_insn(b);
      return i && !nir_insn_next(i) && ends_with(b, nir_jump_break);
   };
   return (lone_break(t) && !nir_block_first_insn(e)) || (lone_break(e) && !nir_block_first_insn(t));
}

// Repairs the uses of a value that has been moved into a branch: outside the branch they read a
// phi of the value and an undefined one. The phi is built at the first such use, so a value read
// just inside the branch gets none. The opposite branch must already run on to the block after the
// if, as the phi lists its last block as a predecessor.
void nir_ifopt_rewrite_uses_through_phi(nir_value *v, nir_if_node *x, nir_seq_list *branch)
{
   nir_seq_list *other = branch == &x->then_list ? &x->else_list : &x->then_list;
   nir_bblock *in = nir_list_last_block(branch), *out = nir_list_last_block(other);
   nir_phi_insn *phi = nullptr;
   // Collected before the phi exists. Its own source also becomes a use of the value, and
   // rewriting that one would make the phi read itself.
   std::vector<nir_operand *> uses;
   for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next)
      uses.push_back(nir_operand_from_use(u));
   for (nir_operand *use : uses) {
      if (nir_operand_use_block(use) == in)
         continue; // inside the branch (a single block)
      if (!phi) {
         nir_shader_ir *shader = nir_cf_node_owner_impl(&x->cf)->function->shader;
         nir_undef_insn *u = nir_undef_alloc(shader, v->num_components, v->bit_size);
         nir_instr_place_at_cursor(nir_insert_after_block, out, &u->insn);
         phi = nir_phi_alloc(shader);
         nir_value_setup(&phi->insn, &phi->def, v->num_components, v->bit_size);
         nir_phi_push_src(phi, in, v);
         nir_phi_push_src(phi, out, &u->def);
         nir_instr_place_at_cursor(nir_insert_before_block, nir_cf_node_walk_next(&x->cf), &phi->insn);
      }
      // A use ring belongs to one value, so the operand leaves the old ring before its value
      // changes and joins the new one after.
      nir_operand_unlink_use(use);
      use->value = &phi->def;
      nir_operand_link_use(use);
   }
}

namespace {

bool breaks_in_then(nir_if_node *x)
{
   return ends_with(nir_list_first_block(&x->then_list), nir_jump_break);
}

bool first_insn_is_phi(nir_bblock *b)
{
   nir_insn *i = nir_block_first_insn(b);
   return i && i->kind == nir_insn_phi;
}

// Says whether the code between two breaking ifs consists of ALU work, derefs, constants and
// variable loads alone. A phi is refused as well, so every instruction accepted here can be moved
// into a branch.
bool mergeable_code(nir_bblock *b)
{
   for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
      if (i->kind == nir_insn_alu || i->kind == nir_insn_deref || i->kind == nir_insn_load_const)
         continue;
      if (i->kind == nir_insn_intrinsic && nir_insn_as_intrinsic(i)->intrinsic == nir_intrinsic_load_deref)
         continue;
      return false;
   }
   return true;
}

// Jumps and calls are sorted out by kind and intrinsics by their table entry; just the remaining
// kinds are asked for a result.
bool has_value(nir_insn *i)
{
   switch (i->kind) {
   case nir_insn_call:
   case nir_insn_cmat_call:
   case nir_insn_jump: return false;
   case nir_insn_intrinsic: return nir_intrinsic_table[nir_insn_as_intrinsic(i)->intrinsic].has_dest;
   default: return nir_instr_result(i) != nullptr;
   }
}

} // namespace

// Turns "if (a) break; S; if (b) break;" into one break on a || b. S moves into the empty branch
// of the first if, so it still runs just when a is false, and the first if loses its break.
bool nir_ifopt_merge_breaking_ifs(nir_if_node *x, nir_loop_node *loop)
{
   // The merge removes one of the edges that leave the loop, and a phi behind the loop would still
   // list a value for it.
   if (first_insn_is_phi(nir_cf_node_walk_next(&loop->cf)) || !nir_ifopt_is_lone_break_if(x))
      return false;
   nir_bblock *b = nir_cf_node_walk_next(&x->cf);
   // Both ifs have to break on the same side. Otherwise one condition would need inverting before
   // the two could be joined.
   nir_if_node *y = nir_block_next_if(b);
   if (!y || !nir_ifopt_is_lone_break_if(y) || breaks_in_then(x) != breaks_in_then(y) ||
       !mergeable_code(b) || first_insn_is_phi(nir_cf_node_walk_next(&y->cf)))
      return false;
   const bool in_then = breaks_in_then(x);
   nir_seq_list *empty = in_then ? &x->else_list : &x->then_list;
   nir_seq_list *breaking = in_then ? &x->then_list : &x->else_list;
   // Listed before anything moves, because moving an instruction changes what follows it.
   // Appending them in this order keeps definitions ahead of their uses.
   std::vector<nir_insn *> moved;
   for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
      moved.push_back(i);
   nir_bblock *target = nir_list_first_block(empty);
   for (nir_insn *i : moved)
      nir_instr_move_to_cursor(nir_insert_after_block, target, i);
   // The break has to go before the phis are built: until then the breaking branch does not reach
   // the block after the if and could not be one of their predecessors.
   remove_instr(&final_jump(nir_list_first_block(breaking))->insn);
   // Taken from last to first, so a deref built on another is handled before the one it depends
   // on.
   for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      nir_insn *i = *it;
      if (i->kind == nir_insn_deref)
         nir_deref_remove_dead_uses(nir_insn_as_deref(i));
      else if (has_value(i))
         nir_ifopt_rewrite_uses_through_phi(nir_instr_result(i), x, empty);
   }
   nir_func_body *impl = nir_cf_node_owner_impl(&x->cf);
   // The joined condition goes at the end of the block in front of the second if, behind the phis
   // that may now supply that if's condition.
   nir_build_ctx bld = nir_builder_at(impl, nir_insert_after_block, nir_cf_node_walk_prev(&y->cf));
   // Breaking on true needs an or, breaking on false an and. Where the first if used to break, the
   // second condition may be undefined, but true | undefined is true and false & undefined is
   // false, so the loop is still left.
   nir_value *c = nir_builder_alu_2src(&bld, in_then ? nir_op_ior : nir_op_iand, y->condition.value,
                                       x->condition.value);
   nir_operand_unlink_use(&y->condition);
   y->condition.value = c;
   nir_operand_link_use(&y->condition);
   return true;
}

bool nir_ifopt_has_other_jump(nir_if_node *x, const nir_jump_insn *jump)
{
   return nir_cf_node_has_other_jump(&x->cf, jump);
}

// Can this component be worked out as a constant on entry to the loop? With i = phi(0, i + 1) in
// the header, i >= 4 becomes 0 >= 4 there. The recursion ends because it does not go through phis:
// a header phi is judged by its entry source alone.
bool nir_ifopt_entry_constant(nir_value *v, unsigned component, nir_bblock *header)
{
   nir_insn *p = nir_value_producer(v);
   switch (p->kind) {
   case nir_insn_load_const: return true;
   case nir_insn_alu: {
      nir_alu_insn *a = nir_insn_as_alu(p);
      const nir_alu_op_info &info = nir_alu_op_table[a->op];
      for (unsigned i = 0; i < info.num_inputs; i++) {
         // One component is followed per input, so an input that reads a wider vector cannot be
         // decided here.
         if (info.input_sizes[i] > 1)
            return false;
         // An input of fixed size 1 reads its first swizzle entry whatever component is asked for,
         // while a per-component input reads the matching entry.
         const unsigned c = a->src[i].swizzle[info.input_sizes[i] == 1 ? 0 : component];
         if (!nir_ifopt_entry_constant(a->src[i].src.value, c, header))
            return false;
      }
      return true;
   }
   case nir_insn_phi: {
      if (p->block != header)
         return false;
      // The block walked just before the header lies in front of the loop, so its phi source is
      // the value of the first iteration.
      nir_bblock *pre = nir_block_walk_prev(header);
      for (nir_seq_link *l = nir_seq_list_first(&nir_insn_as_phi(p)->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
         if (s->pred == pre)
            return nir_value_producer(s->src.value)->kind == nir_insn_load_const;
      }
      return false;
   }
   default: return false;
   }
}

namespace {

// Looks for a header phi that receives a constant from the end of the body. Once rotated, the copy
// of the test at the loop's end works on that constant.
bool some_phi_takes_back_edge_constant(nir_bblock *h, nir_bblock *latch)
{
   for (nir_insn *i = nir_block_first_insn(h); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
      for (nir_seq_link *l = nir_seq_list_first(&nir_insn_as_phi(i)->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
         if (s->pred == latch && nir_value_producer(s->src.value)->kind == nir_insn_load_const)
            return true;
      }
   return false;
}

} // namespace

// Turns "loop { H; if (c) { B; break; } R }" into "H; if (c) { B } else { loop { R; H; if (c) { B;
// break; } } }". A loop counting from 0 that leaves at i >= 4 first tests 0 >= 4 outside, then
// tests the raised i after each round.
bool nir_ifopt_rotate_loop(nir_loop_node *m)
{
   nir_bblock *h = nir_list_first_block(&m->body);
   nir_seq_link *next = nir_seq_link_next(&h->cf.link);
   // Two predecessors mean the entry and one back edge, so no other path jumps to the header and
   // skips the copy placed at the end of the body.
   if (nir_block_pred_count(h) != 2 || !next || nir_cf_from_link(next)->kind != nir_cf_if)
      return false;
   nir_if_node *x = nir_cf_as_if(nir_cf_from_link(next));
   nir_jump_insn *brk = final_jump(nir_list_last_block(&x->then_list));
   nir_bblock *latch = nir_list_last_block(&m->body);
   // The exit must be in the then branch, with an empty else branch to receive the loop, no second
   // jump in the if, and a last block that runs off its end, since the copy is appended there.
   if (!brk || brk->type != nir_jump_break || nir_seq_list_length(&x->else_list) != 1 ||
       nir_block_first_insn(nir_list_first_block(&x->else_list)) ||
       nir_ifopt_has_other_jump(x, brk) || final_jump(latch))
      return false;
   // A loop marked for unrolling rotates when its test is constant on entry. For other loops the
   // rotated flag keeps later runs from peeling off yet another copy of the header.
   const bool marked = m->control & nir_loop_control_unroll;
   const bool entry_constant = nir_ifopt_entry_constant(x->condition.value, 0, h);
   bool rotate;
   if (marked)
      rotate = entry_constant;
   else
      rotate = !m->rotated && (some_phi_takes_back_edge_constant(h, latch) ||
                               (nir_block_not_trivial_list_end(nir_cf_node_walk_next(&x->cf)) &&
                                entry_constant));
   if (!rotate)
      return false;

   nir_block_fold_trivial_phis(nir_cf_node_walk_next(&x->cf));
   // After this, values read behind the loop pass through phis in the exit block. Those phis
   // become registers below, because the exit block's incoming edges are about to change.
   nir_loop_to_closed_ssa(m);
   for (nir_insn *i = nir_block_first_insn(h), *n; i; i = n) {
      n = nir_insn_next(i);
      if (i->kind == nir_insn_deref)
         nir_deref_remove_dead_uses(nir_insn_as_deref(i));
   }
   // The header will exist twice, so its phis and values go into registers. Both copies write the
   // same registers, and the body reads what the copy that ran last has left there.
   nir_block_phis_to_registers(h, true);
   nir_block_values_to_registers(h);
   nir_block_phis_to_registers(nir_cf_node_walk_next(&m->cf), true);

   nir_cf_fragment head;
   nir_cf_fragment_extract(&head, nir_insert_before_block, h, nir_insert_before_block,
                           nir_cf_node_walk_next(&x->cf));
   // The map is needed for references inside the cloned piece and can go right afterwards, as
   // values crossing its border are held in registers.
   util_hashmap *remap = util_hashmap_create_pointer_keyed(nullptr);
   nir_cf_fragment copy;
   nir_cf_fragment_clone(&copy, &head, &m->cf, remap);
   util_hashmap_destroy(remap, nullptr);
   // The clone goes to the end of the body and keeps its break as the loop's exit. The original
   // goes in front of the loop and guards the first iteration.
   nir_cf_fragment_insert(&copy, nir_insert_after_block, nir_list_last_block(&m->body));
   nir_cf_fragment_insert(&head, nir_insert_after_block, nir_cf_node_walk_prev(&m->cf));
   // The original if now stands outside this loop, where its break would be invalid or would leave
   // an enclosing loop instead.
   remove_instr(&brk->insn);
   nir_cf_fragment loop_frag;
   // Takes out the loop alone, after the block that now separates it from the guard, and puts it
   // into the guard's empty else branch.
   nir_cf_fragment_extract(&loop_frag, nir_insert_after_block, nir_cf_node_walk_prev(&m->cf),
                           nir_insert_before_block, nir_cf_node_walk_next(&m->cf));
   nir_cf_fragment_insert(&loop_frag, nir_insert_after_block, nir_list_first_block(&x->else_list));
   m->rotated = 1;
   return true;
}

namespace {

// The walk continues after each node from where the node stands once handled: moves stitch
// blocks together, so no link fetched before is kept.
bool visit_list(nir_seq_list *list, nir_loop_node *loop)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(list); l;) {
      nir_cf_item *node = nir_cf_from_link(l);
      switch (node->kind) {
      case nir_cf_block: {
         nir_bblock *b = nir_cf_as_block(node);
         if (!final_jump(b)) {
            l = nir_seq_link_next(l);
            break;
         }
         // Nothing after a jump is reached: the list ends here.
         if (has_predecessor(b))
            progress |= nir_ifopt_merge_following_code(b, false, false);
         return progress;
      }
      case nir_cf_if: {
         nir_if_node *x = nir_cf_as_if(node);
         // Branches come first, so the steps below see them already simplified. Hoisting runs
         // before the terminator step because it needs the jumps of both branches still in place.
         progress |= visit_list(&x->then_list, loop);
         progress |= visit_list(&x->else_list, loop);
         progress |= nir_ifopt_hoist_common_jump(x);
         progress |= nir_ifopt_simplify_loop_terminator(x);
         // loop is the innermost loop around this list, handed down unchanged through nested ifs.
         // It is null outside loops, where there is no exit to merge.
         if (loop)
            progress |= nir_ifopt_merge_breaking_ifs(x, loop);
         l = nir_seq_link_next(&x->cf.link);
         break;
      }
      case nir_cf_loop: {
         nir_loop_node *m = nir_cf_as_loop(node);
         progress |= visit_list(&m->body, m);
         // Fetched after the body has been visited, since those changes may have replaced its last
         // block.
         nir_bblock *last = nir_list_last_block(&m->body);
         if (has_predecessor(last))
            progress |= nir_ifopt_merge_following_code(last, true, false);
         // A rotated loop stands in the else branch of the if that took its place.
         if (nir_ifopt_rotate_loop(m)) {
            progress = true;
            // The loop's parent is now the guarding if, which stands in this list where the loop
            // was. Going on from there skips the rotated loop in this walk.
            l = nir_seq_link_next(&m->cf.parent->link);
         } else {
            l = nir_seq_link_next(&m->cf.link);
         }
         break;
      }
      default: l = nir_seq_link_next(l); break;
      }
   }
   return progress;
}

} // namespace

bool nir_ifopt_visit_cf_list(nir_seq_list *list, nir_loop_node *loop)
{
   return visit_list(list, loop);
}

// Runs over each function that has a body. A changed body keeps none of its metadata, since blocks
// and edges have moved, and its registers are turned back into SSA values; an unchanged one skips
// that conversion.
bool nir_pass_simplify_if_branches(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // A function body lies outside any loop, hence the null loop.
      const bool changed = nir_ifopt_visit_cf_list(&impl->body, nullptr);
      nir_impl_settle_metadata(changed, impl, nir_md_none);
      if (changed)
         nir_pass_registers_to_ssa(impl);
      progress |= changed;
   }
   return progress;
}
