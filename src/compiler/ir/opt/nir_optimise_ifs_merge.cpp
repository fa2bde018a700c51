// If optimisations that restructure ifs: two ifs in a row on the same (or the negated)
// condition become one, and an if whose then branch does nothing is turned around so that its
// work stands in the then branch.
#include <utility>
#include <vector>

#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/opt/nir_opt.h"

namespace {

// The inot instruction that computes v, or null when v comes from anything else. merge_inverted
// looks through it to the operand to recognise a negated condition.
nir_alu_insn *inot_producer(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_alu || nir_insn_as_alu(p)->op != nir_op_inot)
      return nullptr;
   return nir_insn_as_alu(p);
}

// Moves one operand to another value. The unlink has to come first, while op->value still names
// the value whose use ring holds the operand; linking afterwards enters it in the ring of the new
// value.
void redirect(nir_operand *op, nir_value *to)
{
   nir_operand_unlink_use(op);
   op->value = to;
   nir_operand_link_use(op);
}

// Is G's condition F's (false), its negation (true)? False through *ok when neither.
bool merge_inverted(nir_if_node *f, nir_if_node *g, bool *ok)
{
   *ok = true;
   if (nir_srcs_refer_same_def(&g->condition, &f->condition))
      return false;
   // A negation can stand on either side: F tests inot(c) and G tests c, or, below, F tests c and
   // G tests inot(c).
   if (nir_alu_insn *n = inot_producer(f->condition.value)) {
      *ok = nir_srcs_refer_same_def(&n->src[0].src, &g->condition);
      return true;
   }
   if (nir_alu_insn *n = inot_producer(g->condition.value)) {
      *ok = nir_srcs_refer_same_def(&n->src[0].src, &f->condition);
      return true;
   }
   *ok = false;
   return false;
}

// Looks at the last instruction alone, which is enough because phis stand at the front of a block.
// An empty block counts too.
bool holds_only_phis(nir_bblock *block)
{
   const nir_insn *last = nir_block_last_insn(block);
   return !last || last->kind == nir_insn_phi;
}

// Compares direct members of the list and does not descend, so the caller must first climb to the
// node whose parent owns the list.
bool list_contains(nir_seq_list *list, const nir_cf_item *node)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
      if (nir_cf_from_link(l) == node)
         return true;
   return false;
}

// Which branch of g a block lies in: 1 then, 2 else, 0 outside g (walking up to g, or to
// the parent that ends the search).
unsigned branch_of_g(nir_bblock *block, nir_if_node *g, const nir_cf_item *stop)
{
   const nir_cf_item *node = &block->cf;
   while (node->parent && node->parent != stop) {
      if (node->parent == &g->cf)
         return list_contains(&g->then_list, node) ? 1 : 2;
      node = node->parent;
   }
   return 0;
}

// Null when the phi has no source from pred; resolve_phis_inside then leaves the use as it is.
nir_value *phi_value_from(nir_phi_insn *phi, nir_bblock *pred)
{
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
      if (nir_link_owner<nir_phi_source>(l)->pred == pred)
         return nir_link_owner<nir_phi_source>(l)->src.value;
   return nullptr;
}

// Inside g, a phi of the block between the ifs is known: the first if's value of the branch
// g's branch is merged with.
void resolve_phis_inside(nir_if_node *f, nir_if_node *g, nir_bblock *between, bool inverted)
{
   nir_bblock *then_last = nir_list_last_block(&f->then_list), *else_last = nir_list_last_block(&f->else_list);
   for (nir_insn *i = nir_block_first_insn(between); i && i->kind == nir_insn_phi; i = nir_insn_next(i)) {
      nir_phi_insn *phi = nir_insn_as_phi(i);
      nir_value *t = phi_value_from(phi, then_last), *e = phi_value_from(phi, else_last);
      // With negated conditions g's then branch runs after f's else branch, so after the swap t is
      // the value seen in g's then branch and e the one in its else branch.
      if (inverted)
         std::swap(t, e);
      // The uses are collected first because redirect takes operands out of the very ring being
      // walked.
      std::vector<nir_operand *> uses;
      for (nir_use_ring *u = phi->def.uses.next; u != &phi->def.uses; u = u->next)
         uses.push_back(nir_operand_from_use(u));
      for (nir_operand *use : uses) {
         const unsigned br = branch_of_g(nir_operand_use_block(use), g, f->cf.parent);
         if (br && (br == 1 ? t : e))
            redirect(use, br == 1 ? t : e);
      }
   }
}

} // namespace

// Descends into nested ifs and loops, so a jump that ends a block at any depth counts, even one
// inside an inner loop.
bool nir_cf_list_has_jump(nir_seq_list *list)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_block && nir_block_ends_in_jump(nir_cf_as_block(node)))
         return true;
      if (node->kind == nir_cf_if && (nir_cf_list_has_jump(&nir_cf_as_if(node)->then_list) ||
                                      nir_cf_list_has_jump(&nir_cf_as_if(node)->else_list)))
         return true;
      if (node->kind == nir_cf_loop && nir_cf_list_has_jump(&nir_cf_as_loop(node)->body))
         return true;
   }
   return false;
}

// Moves the whole content of one branch of g behind the last block of one branch of f. Phis after
// g still name their old predecessors, which the caller has to repoint.
void nir_if_append_branch(nir_if_node *f, nir_if_node *g, bool into_then, bool take_then)
{
   nir_seq_list *from = take_then ? &g->then_list : &g->else_list;
   nir_seq_list *to = into_then ? &f->then_list : &f->else_list;
   nir_cf_fragment frag;
   nir_cf_fragment_extract(&frag, nir_insert_before_block, nir_list_first_block(from), nir_insert_after_block,
                           nir_list_last_block(from));
   nir_cf_fragment_insert(&frag, nir_insert_after_block, nir_list_last_block(to));
}

// Renames a to a2 and b to b2 in the phis of the block after node. A source is renamed at most
// once, so the two may be exchanged: with (x, y, y, x) a source from x becomes y and is not turned
// back.
void nir_block_phis_repoint_preds(nir_cf_item *node, nir_bblock *a, nir_bblock *b, nir_bblock *a2,
                                  nir_bblock *b2)
{
   nir_bblock *after = nir_cf_node_walk_next(node);
   for (nir_insn *i = nir_block_first_insn(after); i && i->kind == nir_insn_phi; i = nir_insn_next(i)) {
      nir_phi_insn *phi = nir_insn_as_phi(i);
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
         if (s->pred == a)
            s->pred = a2;
         else if (s->pred == b)
            s->pred = b2;
      }
   }
}

// Folds the if after f into f; on success g has been deleted and the phis that followed it stand
// in the block after f.
bool nir_if_merge_with_next(nir_if_node *f)
{
   nir_seq_link *next = nir_seq_link_next(&f->cf.link);
   if (!next || nir_cf_from_link(next)->kind != nir_cf_block)
      return false;
   nir_bblock *between = nir_cf_as_block(nir_cf_from_link(next));
   nir_if_node *g = nir_block_next_if(between);
   if (!g)
      return false;
   bool ok;
   const bool inverted = merge_inverted(f, g, &ok);
   if (!ok)
      return false;
   // Code appended behind a jump would not be reached, and g's branches must both run on into the
   // block after g for its phis to keep two sources.
   for (nir_seq_list *l : {&f->then_list, &f->else_list, &g->then_list, &g->else_list})
      if (nir_block_ends_in_jump(nir_list_last_block(l)))
         return false;
   // Merging makes g's code run ahead of the block between. Ordinary instructions there would thus
   // run too late, whereas phis can be resolved for uses inside g. A jump inside g could leave
   // before those phis, hence the extra test.
   if (nir_block_first_insn(between) &&
       (!holds_only_phis(between) || nir_cf_list_has_jump(&g->then_list) ||
        nir_cf_list_has_jump(&g->else_list)))
      return false;

   // Must run before the branches move, as it finds a use's branch by walking up to g and needs
   // f's original last blocks to pick phi sources.
   resolve_phis_inside(f, g, between, inverted);
   // With equal conditions then joins then and else joins else; with inverted ones f's then takes
   // g's else and f's else takes g's then.
   nir_if_append_branch(f, g, true, !inverted);
   nir_if_append_branch(f, g, false, inverted);
   // Read after the appends, since these can change which block ends a branch. The swap makes ft
   // the end of the branch that received g's then code.
   nir_bblock *ft = nir_list_last_block(&f->then_list), *fe = nir_list_last_block(&f->else_list);
   if (inverted)
      std::swap(ft, fe);
   nir_block_phis_repoint_preds(&g->cf, nir_list_last_block(&g->then_list), nir_list_last_block(&g->else_list), ft, fe);
   nir_bblock *after_g = nir_cf_node_walk_next(&g->cf);
   nir_insn *n;
   // The phis leave the block after g before g is cut out. Appending keeps their order, and
   // between holds at most phis by now, so they still form the front of the block.
   for (nir_insn *i = nir_block_first_insn(after_g); i && i->kind == nir_insn_phi; i = n) {
      n = nir_insn_next(i);
      nir_instr_move_to_cursor(nir_insert_after_block, between, i);
   }
   nir_cf_fragment frag;
   nir_cf_fragment_extract(&frag, nir_insert_after_block, between, nir_insert_before_block, after_g);
   nir_cf_fragment_delete(&frag);
   return true;
}

namespace {

// True for an empty block as well. These instructions read no operands and have no effects, so
// they can be moved in front of the if.
bool only_constants_or_undefs(nir_bblock *block)
{
   for (nir_insn *i = nir_block_first_insn(block); i; i = nir_insn_next(i))
      if (i->kind != nir_insn_load_const && i->kind != nir_insn_undef)
         return false;
   return true;
}

} // namespace

// Negates the condition, hoists the then block's constants and moves the else code into the then
// branch. False means nothing was changed.
bool nir_if_turn_around_empty_then(nir_build_ctx *b, nir_if_node *f)
{
   if (nir_seq_list_length(&f->then_list) != 1 || !only_constants_or_undefs(nir_list_first_block(&f->then_list)))
      return false;
   // With no work in either branch a turn gains nothing, and the result would qualify again on the
   // next call, so a pass repeated until nothing changes would not end.
   if (nir_seq_list_length(&f->else_list) == 1 && only_constants_or_undefs(nir_list_first_block(&f->else_list)))
      return false;
   nir_bblock *before = nir_cf_node_walk_prev(&f->cf);
   nir_builder_set_cursor(b, nir_insert_after_block, before);
   redirect(&f->condition, nir_builder_alu_1src(b, nir_op_inot, f->condition.value));

   nir_bblock *then_block = nir_list_first_block(&f->then_list), *else_last = nir_list_last_block(&f->else_list);
   // An else branch that ends in a jump never reaches the block after the if, so the then branch
   // is the one way in and the phis there have no choice to make.
   if (nir_block_ends_in_jump(else_last))
      nir_block_fold_trivial_phis(nir_cf_node_walk_next(&f->cf));
   // Exchanges the two predecessors: the else code goes in front of then_block, which thereby
   // closes the new then branch and carries the former else values.
   nir_block_phis_repoint_preds(&f->cf, then_block, else_last, else_last, then_block);
   nir_insn *n;
   // The constants may be used after the if, and this block is about to belong to the opposite
   // condition; in the block before the if they are available on both paths. The successor is
   // fetched before the move relinks i.
   for (nir_insn *i = nir_block_first_insn(then_block); i; i = n) {
      n = nir_insn_next(i);
      nir_instr_move_to_cursor(nir_insert_after_block, before, i);
   }
   nir_cf_fragment frag;
   nir_cf_fragment_extract(&frag, nir_insert_before_block, nir_list_first_block(&f->else_list),
                           nir_insert_after_block, else_last);
   nir_cf_fragment_insert(&frag, nir_insert_before_block, then_block);
   return true;
}
