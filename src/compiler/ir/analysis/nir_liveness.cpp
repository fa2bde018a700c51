/*
 * Solves liveness as a backward data flow over the body's blocks. nir_impl_compute_live_values
 * queues all blocks, rebuilds a visited block's live-in set from its live-out set and merges the
 * result into the live-out sets of its predecessors, queueing a predecessor again when its set
 * grew. A phi source counts as read at the end of the predecessor it comes from, not in the phi's
 * block. nir_values_interfere then answers from the finished sets and the instruction numbers, so
 * both must be current when it is called.
 */
#include "compiler/ir/analysis/nir_liveness.h"

#include <cstdlib>

#include "compiler/ir/analysis/nir_metadata.h"
#include "util/mem/memctx.h"
#include "util/containers/worklist.h"
#include "util/mem/alloc_fail.h"

namespace {

// An undef result may hold anything, so it is kept out of the live sets and interferes with
// nothing but itself.
bool is_undef(const nir_value *v)
{
   return nir_value_producer(v)->kind == nir_insn_undef;
}

util_sparse_bitset *new_set(nir_func_body *impl)
{
   auto *s = (util_sparse_bitset *)memctx_zalloc(impl, sizeof(util_sparse_bitset));
   if (!s)
      util_alloc_abort("nir_liveness");
   util_sparse_bitset_init(s, impl);
   return s;
}

// Accepts null, so blocks that have no sets yet can be passed. The set's contents have to go
// before the struct that points to them.
void free_set(void *p)
{
   if (auto *s = (util_sparse_bitset *)p) {
      util_sparse_bitset_clear(s);
      memctx_free(s);
   }
}

// Worklist items: the worklist wants the index first.
struct block_item {
   uint32_t index;
   nir_bblock *block;
};

// Values a block's instructions read before they are defined in it, walking backwards from
// its end to its phis.
void transfer(nir_bblock *b, util_sparse_bitset *live)
{
   // The condition is read after the block's last instruction, so a backward walk meets it first.
   if (nir_if_node *nif = nir_block_next_if(b))
      nir_live_set_add_operand(&nif->condition, live);
   // Stopping at the phis leaves their results in the live-in set when they are read; the caller
   // removes them before the set goes to a predecessor.
   for (nir_insn *i = nir_block_last_insn(b); i && i->kind != nir_insn_phi; i = nir_insn_prev(i)) {
      if (i->kind != nir_insn_call && i->kind != nir_insn_cmat_call && i->kind != nir_insn_jump)
         if (nir_value *v = nir_instr_result(i))
            util_sparse_bitset_remove(live, v->index);
      nir_foreach_operand(i, [&](nir_operand *op) { nir_live_set_add_operand(op, live); });
   }
}

} // namespace

void nir_live_set_add_operand(const nir_operand *op, util_sparse_bitset *set)
{
   if (op->value && !is_undef(op->value))
      util_sparse_bitset_add(set, op->value->index);
}

void nir_impl_release_live_values(nir_func_body *impl)
{
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
      free_set(b->live_in);
      free_set(b->live_out);
      // Null marks the sets as gone, so a later release or computation does not free them again.
      b->live_in = b->live_out = nullptr;
   }
}

void nir_impl_compute_live_values(nir_func_body *impl)
{
   // The worklist is indexed by block number.
   nir_impl_ensure_metadata(impl, nir_md_block_numbers);
   void *tmp = memctx_create(nullptr);
   if (!tmp)
      util_alloc_abort("nir_liveness");
   const uint32_t n = impl->block_count;
   util_worklist wl;
   util_worklist_init(&wl, n, tmp);
   auto *items = (block_item *)memctx_alloc_array(tmp, sizeof(block_item), n ? n : 1);
   if (!items)
      util_alloc_abort("nir_liveness");
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
      free_set(b->live_in);
      free_set(b->live_out);
      b->live_in = new_set(impl);
      b->live_out = new_set(impl);
      items[b->block_num] = {b->block_num, b};
      // Pushed at the head and popped from the head, the last block in walk order is visited
      // first, which suits a flow that runs backwards.
      util_worklist_push_head(&wl, &items[b->block_num]);
   }
   // Predecessors outside the walk (the end block has no sets) are not followed.
   auto flow_to = [&](nir_bblock *pred, const util_sparse_bitset *live) {
      if (pred->live_out && util_sparse_bitset_union(nir_block_live_out(pred), live))
         util_worklist_push_tail(&wl, &items[pred->block_num]);
   };
   // The live-in set less the block's phi results, made once per visit of a block with phis:
   // each predecessor gets it and the phi sources that come from that predecessor.
   util_sparse_bitset t;
   util_sparse_bitset_init(&t, impl);
   while (auto *item = (block_item *)util_worklist_pop_head(&wl)) {
      nir_bblock *b = item->block;
      util_sparse_bitset_copy(nir_block_live_in(b), nir_block_live_out(b));
      transfer(b, nir_block_live_in(b));
      const nir_insn *first = nir_block_first_insn(b);
      const bool has_phis = first && first->kind == nir_insn_phi;
      if (has_phis) {
         util_sparse_bitset_copy(&t, nir_block_live_in(b));
         for (nir_insn *i = nir_block_first_insn(b); i && i->kind == nir_insn_phi;
              i = nir_insn_next(i))
            util_sparse_bitset_remove(&t, nir_insn_as_phi(i)->def.index);
      }
      for (uint32_t p = 0; p < nir_block_pred_count(b); p++) {
         nir_bblock *pred = nir_block_pred(b, p);
         // Without phis every predecessor sees the block's live-in set as it is.
         if (!has_phis) {
            flow_to(pred, nir_block_live_in(b));
            continue;
         }
         if (!pred->live_out)
            continue;
         util_sparse_bitset *out = nir_block_live_out(pred);
         bool grew = util_sparse_bitset_union(out, &t);
         for (nir_insn *i = nir_block_first_insn(b); i && i->kind == nir_insn_phi;
              i = nir_insn_next(i)) {
            nir_phi_insn *phi = nir_insn_as_phi(i);
            for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
               const nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
               if (src->pred == pred) {
                  const nir_value *v = src->src.value;
                  // Tested before the add, which does not report whether the set changed.
                  grew |= v && !is_undef(v) && !util_sparse_bitset_test(out, v->index);
                  nir_live_set_add_operand(&src->src, out);
                  break;
               }
            }
         }
         if (grew)
            util_worklist_push_tail(&wl, &items[pred->block_num]);
      }
   }
   util_sparse_bitset_clear(&t);
   util_worklist_fini(&wl);
   memctx_free(tmp);
}

// The instruction's own operands do not count: a value last read by it is dead afterwards.
bool nir_value_used_after_instr(nir_insn *insn, const nir_value *value)
{
   for (nir_insn *i = nir_insn_next(insn); i; i = nir_insn_next(i)) {
      bool used = false;
      nir_foreach_operand(i, [&](nir_operand *op) { used |= op->value == value; });
      if (used)
         return true;
   }
   nir_if_node *nif = nir_block_next_if(insn->block);
   return nif && nif->condition.value == value;
}

// In SSA form two ranges overlap when the earlier value is still live after the later one is
// defined. With a defined at 3 and b at 7 in one block, a last read by 7 gives false and a read at
// 9 gives true.
bool nir_values_interfere(nir_value *a, nir_value *b)
{
   if (a == b)
      return true;
   if (is_undef(a) || is_undef(b))
      return false;
   nir_insn *ia = nir_value_producer(a), *ib = nir_value_producer(b);
   nir_value *early = ia->instr_num < ib->instr_num ? a : b;
   nir_insn *late_insn = ia->instr_num < ib->instr_num ? ib : ia;
   nir_insn *early_insn = ia->instr_num < ib->instr_num ? ia : ib;
   nir_bblock *lb = late_insn->block;
   if (util_sparse_bitset_test(nir_block_live_out(lb), early->index))
      return true;
   // Not live out, so the range ends inside this block or never reaches it; a scan behind the
   // later definition decides.
   if (util_sparse_bitset_test(nir_block_live_in(lb), early->index) || early_insn->block == lb)
      return nir_value_used_after_instr(late_insn, early);
   return false;
}
