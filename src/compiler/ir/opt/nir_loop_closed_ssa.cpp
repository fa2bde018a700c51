// Loop-closed SSA: every value defined inside a loop and used after it reaches those uses
// through a phi at the top of the block that follows the loop, one source per predecessor of
// that block. Derefs get no phis: they are rebuilt in the blocks that use them.
//
// The pass-flags byte caches loop invariance per instruction: 0 not known, 1 invariant,
// 2 variant.
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/mem/memctx.h"

namespace {

constexpr uint8_t LCSSA_UNKNOWN = 0;
constexpr uint8_t LCSSA_INVARIANT = 1;
constexpr uint8_t LCSSA_VARIANT = 2;

struct nir_lcssa_state {
   nir_shader_ir *shader;
   nir_loop_node *loop;
   nir_bblock *block_after_loop;
   uint32_t before_index; // index of the block right before the loop
   // Predecessors of the block after the loop, in the order in which a new exit phi gets its
   // sources. make_current replaces the list for each loop.
   nir_bblock **exit_preds;
   uint32_t num_exit_preds;
   bool skip_invariants;
   bool skip_bool_invariants;
   bool progress;
   void *mem_ctx;
};

nir_bblock *block_before(nir_cf_item *node)
{
   return nir_cf_as_block(nir_cf_from_link(node->link.prev));
}

bool inside_loop(const nir_lcssa_state *st, const nir_bblock *block)
{
   // Both bounds are exclusive: the block before the loop and the block after it are outside,
   // while blocks of nested ifs and loops fall inside. The test rests on block numbers, so they
   // must be current when a walk starts; this code adds instructions but no blocks, which keeps
   // them usable.
   return block->block_num > st->before_index && block->block_num < st->block_after_loop->block_num;
}

// Points the state at one loop. Visiting a nested loop overwrites these fields, so this has to run
// after the nested loops are done and before the loop's own blocks are walked.
void make_current(nir_lcssa_state *st, nir_loop_node *loop)
{
   st->loop = loop;
   st->block_after_loop = nir_cf_as_block(nir_cf_from_link(loop->cf.link.next));
   st->before_index = block_before(&loop->cf)->block_num;
   memctx_free(st->exit_preds);
   st->exit_preds = nir_block_preds_sorted(st->block_after_loop, st->mem_ctx);
   st->num_exit_preds = nir_block_pred_count(st->block_after_loop);
}

uint8_t nir_instr_loop_invariance(nir_lcssa_state *st, nir_insn *insn);

bool operand_invariant(nir_lcssa_state *st, const nir_operand *op)
{
   nir_insn *p = nir_value_producer(op->value);
   // Whatever is produced at or before the block in front of the loop is computed once, so it is
   // invariant without a look at its flag, which may hold anything there.
   if (p->block->block_num <= st->before_index)
      return true;
   // The answer is cached on the producer. The provisional mark goes in before the recursion, so a
   // chain of operands that leads back to p finds a settled flag instead of recursing without end.
   if (p->pass_flags == LCSSA_UNKNOWN) {
      // A cycle through phis of an inner loop counts as variant.
      p->pass_flags = LCSSA_VARIANT;
      p->pass_flags = nir_instr_loop_invariance(st, p);
   }
   return p->pass_flags == LCSSA_INVARIANT;
}

uint8_t all_operands_invariant(nir_lcssa_state *st, nir_insn *insn)
{
   // Once one operand varies, the rest are not examined and may keep an unknown flag; they are
   // worked out when something else asks for them or when the loop-wide sweep reaches them.
   bool invariant = true;
   nir_foreach_operand(insn, [&](nir_operand *op) {
      if (invariant && !operand_invariant(st, op))
         invariant = false;
   });
   return invariant ? LCSSA_INVARIANT : LCSSA_VARIANT;
}

uint8_t nir_instr_loop_invariance(nir_lcssa_state *st, nir_insn *insn)
{
   switch (insn->kind) {
   case nir_insn_load_const:
   case nir_insn_undef: return LCSSA_INVARIANT;
   case nir_insn_call:
   case nir_insn_cmat_call: return LCSSA_VARIANT;
   case nir_insn_intrinsic:
      // An intrinsic that may not be reordered can give a different result in each iteration even
      // with fixed operands, so its operands are not consulted.
      if (!nir_intrinsic_may_reorder(nir_insn_as_intrinsic(insn)))
         return LCSSA_VARIANT;
      return all_operands_invariant(st, insn);
   case nir_insn_jump:
      if (nir_insn_as_jump(insn)->type != nir_jump_goto_if)
         return LCSSA_INVARIANT;
      return operand_invariant(st, &nir_insn_as_jump(insn)->condition) ? LCSSA_INVARIANT
                                                                        : LCSSA_VARIANT;
   case nir_insn_phi: {
      // A phi in the header of the current loop merges the entry value with the one from the back
      // edge, so it is taken as varying whatever its sources are.
      nir_bblock *header = nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(&st->loop->body)));
      if (insn->block == header)
         return LCSSA_VARIANT;
      if (all_operands_invariant(st, insn) != LCSSA_INVARIANT)
         return LCSSA_VARIANT;
      // Fixed sources are not enough for a phi that follows an if, because the condition picks
      // between them. With x varying, phi(2, 5) after "if (x)" has two constant sources and still
      // changes from one iteration to the next.
      nir_seq_link *prev = nir_seq_link_prev(&insn->block->cf.link);
      if (prev && nir_cf_from_link(prev)->kind == nir_cf_if &&
          !operand_invariant(st, &nir_cf_as_if(nir_cf_from_link(prev))->condition))
         return LCSSA_VARIANT;
      return LCSSA_INVARIANT;
   }
   default: return all_operands_invariant(st, insn); // ALU, deref, texture
   }
}

bool use_inside(const nir_lcssa_state *st, const nir_operand *op)
{
   // An if is not an instruction and has no block of its own; its condition is read at the end of
   // the block before it, so that block decides.
   if (nir_operand_is_if_condition(op))
      return inside_loop(st, block_before(&nir_operand_parent_if(op)->cf));
   const nir_insn *user = nir_operand_parent_insn(op);
   // Phis in the block after the loop already are closing phis, so their uses count as inside.
   // This also keeps the rewiring in nir_lcssa_close_value from redirecting a new phi's own
   // sources to itself.
   return (user->kind == nir_insn_phi && user->block == st->block_after_loop) ||
          inside_loop(st, user->block);
}

// Closes one value; true when its block must be walked again (a deref chain changed).
bool nir_lcssa_close_value(nir_lcssa_state *st, nir_insn *insn, nir_value *def)
{
   // Invariant values may stay unclosed when the caller asks for that, but 1-bit values are still
   // closed unless skip_bool_invariants is set as well.
   if (st->skip_invariants && (def->bit_size != 1 || st->skip_bool_invariants) &&
       insn->pass_flags == LCSSA_INVARIANT)
      return false;
   bool escapes = false;
   for (nir_use_ring *u = def->uses.next; u != &def->uses && !escapes; u = u->next)
      escapes = !use_inside(st, nir_operand_from_use(u));
   if (!escapes)
      return false;
   st->progress = true;
   // Derefs get no phi. Returning true makes the caller restart its walk, since its saved
   // neighbour may no longer exist.
   if (insn->kind == nir_insn_deref) {
      nir_deref_remove_dead_uses(nir_insn_as_deref(insn));
      return true;
   }
   nir_phi_insn *phi = nir_phi_alloc(st->shader);
   // Every exit edge carries the same value: a loop left by two breaks gives a phi with two
   // sources, both def.
   for (uint32_t i = 0; i < st->num_exit_preds; i++)
      nir_phi_push_src(phi, st->exit_preds[i], def);
   nir_value_setup(&phi->insn, &phi->def, def->num_components, def->bit_size);
   // Inserted at the top of the block, so the phis stay ahead of the other instructions there.
   nir_instr_place_at_cursor(nir_insert_before_block, st->block_after_loop, &phi->insn);
   nir_use_ring *next;
   for (nir_use_ring *u = def->uses.next; u != &def->uses; u = next) {
      // Relinking moves this use into the phi's ring, so the successor has to be read first.
      next = u->next;
      nir_operand *op = nir_operand_from_use(u);
      if (use_inside(st, op))
         continue;
      nir_operand_unlink_use(op);
      op->value = &phi->def;
      nir_operand_link_use(op);
   }
   return false;
}

void nir_lcssa_visit_block(nir_lcssa_state *st, nir_bblock *block)
{
   nir_insn *prev;
   for (nir_insn *insn = nir_block_last_insn(block); insn; insn = prev) {
      // Read before the value is closed, because closing a deref can remove instructions.
      prev = nir_insn_prev(insn);
      nir_value *def = nullptr;
      if (insn->kind == nir_insn_intrinsic) {
         if (nir_intrinsic_table[nir_insn_as_intrinsic(insn)->intrinsic].has_dest)
            def = &nir_insn_as_intrinsic(insn)->def;
      } else if (insn->kind != nir_insn_call && insn->kind != nir_insn_jump &&
                 insn->kind != nir_insn_cmat_call) {
         def = nir_instr_result(insn);
      }
      // A rebuilt deref chain may have taken instructions before this one with it: start over
      // from the end (values already closed have no outside use left).
      if (def && nir_lcssa_close_value(st, insn, def)) {
         prev = nir_block_last_insn(block);
         continue;
      }
      // Invariance holds for one loop only: a value computed from an outer loop's counter is fixed
      // in the inner loop but varies in the outer one. Clearing the mark makes the enclosing loop
      // decide again, while a variant mark is kept.
      if (st->skip_invariants && insn->pass_flags == LCSSA_INVARIANT)
         insn->pass_flags = LCSSA_UNKNOWN;
   }
}

// The loop's blocks from its last back to its first.
void visit_loop_blocks(nir_lcssa_state *st, nir_loop_node *loop)
{
   nir_bblock *first = nir_cf_node_leading_block(&loop->cf);
   for (nir_bblock *b = nir_cf_node_trailing_block(&loop->cf); b; b = nir_block_walk_prev(b)) {
      nir_lcssa_visit_block(st, b);
      if (b == first)
         break;
   }
}

void for_each_loop_insn(nir_loop_node *loop, void (*f)(nir_lcssa_state *, nir_insn *),
                        nir_lcssa_state *st)
{
   nir_bblock *after = nir_cf_as_block(nir_cf_from_link(loop->cf.link.next));
   for (nir_bblock *b = nir_cf_node_leading_block(&loop->cf); b && b != after; b = nir_block_walk_next(b))
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
         f(st, i);
}

void nir_lcssa_visit_cf_list(nir_lcssa_state *st, nir_seq_list *list);

void nir_lcssa_visit_cf_node(nir_lcssa_state *st, nir_cf_item *node)
{
   if (node->kind == nir_cf_if) {
      nir_lcssa_visit_cf_list(st, &nir_cf_as_if(node)->then_list);
      nir_lcssa_visit_cf_list(st, &nir_cf_as_if(node)->else_list);
      return;
   }
   if (node->kind != nir_cf_loop)
      return;
   nir_loop_node *loop = nir_cf_as_loop(node);
   // Clears whatever the flag bytes held, since a nonzero flag is taken as an answer. It must come
   // before the recursion: later it would wipe the variant marks that nested loops leave on their
   // exit phis.
   if (st->skip_invariants)
      for_each_loop_insn(loop, [](nir_lcssa_state *, nir_insn *i) { i->pass_flags = LCSSA_UNKNOWN; }, st);
   // Nested loops go first. Their exit phis then lie in blocks of this loop and are closed like
   // other values if they are used after it.
   nir_lcssa_visit_cf_list(st, &loop->body);
   nir_lcssa_visit_cf_list(st, &loop->continue_list);
   make_current(st, loop);
   if (st->skip_invariants) {
      // A loop without a back edge runs once: nothing in it needs closing.
      if (!nir_loop_header_has_back_edge(loop)) {
         // Same marking as at the end of this function, needed here because of the early return.
         // The phi rule looks only at a preceding if, so phi(1, 2) after a loop would pass for
         // invariant although the exit taken may vary.
         for (nir_insn *i = nir_block_first_insn(st->block_after_loop); i && i->kind == nir_insn_phi;
              i = nir_insn_next(i))
            i->pass_flags = LCSSA_VARIANT;
         return;
      }
      // Settles the flags before any value is closed, as closing reads them but does not compute
      // them. Marks left by nested loops are kept.
      for_each_loop_insn(loop, [](nir_lcssa_state *s, nir_insn *i) {
         if (i->pass_flags == LCSSA_UNKNOWN)
            i->pass_flags = nir_instr_loop_invariance(s, i);
      }, st);
   }
   visit_loop_blocks(st, loop);
   if (st->skip_invariants) {
      // An enclosing loop takes the exit phis as variant.
      for (nir_insn *i = nir_block_first_insn(st->block_after_loop); i && i->kind == nir_insn_phi;
           i = nir_insn_next(i))
         i->pass_flags = LCSSA_VARIANT;
   }
}

void nir_lcssa_visit_cf_list(nir_lcssa_state *st, nir_seq_list *list)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
      nir_lcssa_visit_cf_node(st, nir_cf_from_link(l));
}

} // namespace

bool nir_pass_loop_closed_ssa(nir_shader_ir *shader, bool skip_invariants, bool skip_bool_invariants)
{
   void *ctx = memctx_create(nullptr);
   auto *st = static_cast<nir_lcssa_state *>(memctx_zalloc(ctx, sizeof(nir_lcssa_state)));
   st->mem_ctx = ctx;
   st->shader = shader;
   st->skip_invariants = skip_invariants;
   st->skip_bool_invariants = skip_bool_invariants;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // Progress is tracked per function, so metadata is settled by what happened in that body
      // alone.
      st->progress = false;
      nir_impl_ensure_metadata(impl, nir_md_block_numbers);
      nir_lcssa_visit_cf_list(st, &impl->body);
      progress |= nir_impl_settle_metadata(st->progress, impl, nir_md_cfg_kept);
   }
   memctx_free(ctx);
   return progress;
}

// Closes the values of a single loop for a caller that is about to restructure it. Blocks of
// nested loops are walked too, but only against this loop's exit; the nested loops are not closed
// themselves. No progress is reported.
void nir_loop_to_closed_ssa(nir_loop_node *loop)
{
   nir_func_body *impl = nir_cf_node_owner_impl(&loop->cf);
   nir_impl_ensure_metadata(impl, nir_md_block_numbers);
   void *ctx = memctx_create(nullptr);
   // The zeroed state leaves both skip options off, so invariant values get exit phis too and no
   // invariance flags are needed.
   auto *st = static_cast<nir_lcssa_state *>(memctx_zalloc(ctx, sizeof(nir_lcssa_state)));
   st->mem_ctx = ctx;
   st->shader = impl->function->shader;
   make_current(st, loop);
   visit_loop_blocks(st, loop);
   memctx_free(ctx);
}
