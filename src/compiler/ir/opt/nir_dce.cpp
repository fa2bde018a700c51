// Dead-code elimination: a backward walk over each body that marks the values live
// instructions read. Loops that repeat are walked again until no phi of their header gains a
// live source over the back edge; their instructions are marked during those walks and the
// dead ones are removed once the outermost repeating loop is settled. A structured body
// without loops needs no marks: the walk meets every reader of a value before the value, so a
// value is live exactly while a reader is left on its uses.
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_opt.h"
#include "util/mem/memctx.h"
#include "util/mem/alloc_fail.h"

namespace {

constexpr uint8_t LIVE_MARK = 1;

struct dce_walk {
   uint32_t *live;
   nir_dce_loop_state *state;
   nir_seq_list *removed;
   bool grew; // the block being walked: a phi gained a live source over a back edge
};

bool is_live(const uint32_t *live, const nir_value *v)
{
   return live[v->index / 32] & (1u << (v->index % 32));
}

// Marks a value live; true when it was not live before.
bool mark_live(uint32_t *live, const nir_value *v)
{
   const uint32_t bit = 1u << (v->index % 32);
   const bool was = live[v->index / 32] & bit;
   live[v->index / 32] |= bit;
   return !was;
}

// Live by its mark, or (without marks) while it has a reader.
bool value_live(const uint32_t *live, const nir_value *v)
{
   return live ? is_live(live, v) : nir_value_has_uses(v);
}

inline bool instr_is_live(const uint32_t *live, nir_insn *insn)
{
   switch (insn->kind) {
   case nir_insn_intrinsic: {
      const nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      const nir_intrinsic_info *info = &nir_intrinsic_table[in->intrinsic];
      if (!(info->flags & NIR_INTRINSIC_CAN_ELIMINATE))
         return true;
      return info->has_dest && value_live(live, &in->def);
   }
   case nir_insn_jump:
   case nir_insn_call:
   case nir_insn_cmat_call: return true;
   default: {
      const nir_value *v = nir_instr_result(insn);
      return v && value_live(live, v);
   }
   }
}

void mark_operands(dce_walk &w, nir_insn *insn)
{
   if (insn->kind == nir_insn_phi) {
      nir_phi_insn *phi = nir_insn_as_phi(insn);
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
         if (s->src.value && mark_live(w.live, s->src.value) && s->pred != w.state->preheader)
            w.grew = true;
      }
      return;
   }
   nir_foreach_operand(insn, [&w](nir_operand *op) {
      if (op->value)
         mark_live(w.live, op->value);
   });
}

// A block of a body without loops, walked by readers: no marks and no loop state.
bool walk_block_by_readers(nir_bblock *block, nir_seq_list *removed)
{
   bool any = false;
   nir_insn *prev;
   for (nir_insn *insn = nir_block_last_insn(block); insn; insn = prev) {
      prev = nir_insn_prev(insn);
      if (instr_is_live(nullptr, insn))
         continue;
      nir_instr_detach(insn);
      nir_seq_list_push_tail(removed, &insn->link);
      any = true;
   }
   return any;
}

bool walk_block(dce_walk &w, nir_bblock *block)
{
   bool removed = false;
   w.grew = false;
   nir_insn *prev;
   for (nir_insn *insn = nir_block_last_insn(block); insn; insn = prev) {
      prev = nir_insn_prev(insn);
      const bool live = instr_is_live(w.live, insn);
      if (live)
         mark_operands(w, insn);
      if (w.state->preheader) {
         insn->pass_flags = live ? LIVE_MARK : 0;
      } else if (!live) {
         nir_instr_detach(insn);
         nir_seq_list_push_tail(w.removed, &insn->link);
         removed = true;
      }
   }
   w.state->backedge_grew = w.grew;
   return removed;
}

bool remove_unmarked(nir_loop_node *loop, nir_seq_list *removed)
{
   bool any = false;
   nir_bblock *stop = nir_cf_node_walk_next(&loop->cf);
   for (nir_bblock *block = nir_cf_node_leading_block(&loop->cf); block != stop;
        block = nir_block_walk_next(block)) {
      nir_insn *next;
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
         next = nir_insn_next(insn);
         if (insn->pass_flags != LIVE_MARK) {
            nir_instr_detach(insn);
            nir_seq_list_push_tail(removed, &insn->link);
            any = true;
         }
      }
   }
   return any;
}

// The continue construct (when the loop has one) runs after the body, so it is walked first.
bool walk_loop_lists(nir_loop_node *loop, uint32_t *live, nir_dce_loop_state *state,
                     nir_seq_list *removed)
{
   bool progress = false;
   if (!nir_seq_list_is_empty(&loop->continue_list))
      progress |= nir_dce_walk_cf_list(nir_cf_from_link(nir_seq_list_last(&loop->continue_list)),
                                       live, state, removed);
   return progress | nir_dce_walk_cf_list(nir_cf_from_link(nir_seq_list_last(&loop->body)),
                                          live, state, removed);
}

bool walk_loop(nir_loop_node *loop, uint32_t *live, nir_dce_loop_state *outer,
               nir_seq_list *removed)
{
   if (!nir_loop_header_has_back_edge(loop))
      return walk_loop_lists(loop, live, outer, removed);
   nir_dce_loop_state inner = {
      false, nir_cf_as_block(nir_cf_from_link(nir_seq_link_prev(&loop->cf.link)))};
   do {
      walk_loop_lists(loop, live, &inner, removed);
   } while (inner.backedge_grew);
   if (outer->preheader)
      return false;
   return remove_unmarked(loop, removed);
}

bool is_loop_header(nir_bblock *block)
{
   nir_cf_item *parent = block->cf.parent;
   return parent && parent->kind == nir_cf_loop &&
          nir_seq_list_first(&nir_cf_as_loop(parent)->body) == &block->cf.link;
}

// A removable instruction of the block without a reader, or a loop header's phi.
bool may_hold_dead_instr(nir_bblock *block)
{
   for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
      switch (insn->kind) {
      case nir_insn_jump:
      case nir_insn_call:
      case nir_insn_cmat_call: continue;
      case nir_insn_intrinsic: {
         const nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
         const nir_intrinsic_info *info = &nir_intrinsic_table[in->intrinsic];
         if (!(info->flags & NIR_INTRINSIC_CAN_ELIMINATE))
            continue;
         if (!info->has_dest || !nir_value_has_uses(&in->def))
            return true;
         continue;
      }
      case nir_insn_phi:
         if (is_loop_header(block))
            return true;
         break;
      default: break;
      }
      const nir_value *v = nir_instr_result(insn);
      if (!v || !nir_value_has_uses(v))
         return true;
   }
   return false;
}

// What a body needs: nothing (no dead instruction), the walk by readers, or the walk with
// marks.
enum dce_plan { dce_nothing, dce_by_readers, dce_marking };

bool in_loop_header_position(const nir_bblock *block)
{
   const nir_cf_item *parent = block->cf.parent;
   return parent && parent->kind == nir_cf_loop;
}

// Whether the walk may find a dead instruction, and which walk. Every instruction it may remove
// is read by another instruction or an if condition, unless it has no reader at all; a reader
// other than a loop header's phi stands after the value in the walk's order, so a removable
// instruction whose readers are all removable as well leads to one without a reader, or through
// a loop header's phi (a cycle of values that read only each other). A body with neither keeps
// every instruction, and a scan for them costs less than the walk with its live set. A loop
// (every loop's first block has the loop as its parent) needs the walk with marks.
dce_plan plan_for(nir_func_body *impl)
{
   if (!impl->structured)
      return dce_marking;
   bool has_loop = false;
   nir_bblock *block = nir_impl_entry_block(impl);
   for (; block; block = nir_block_walk_next(block)) {
      has_loop |= in_loop_header_position(block);
      if (may_hold_dead_instr(block))
         break;
   }
   if (!block)
      return dce_nothing;
   if (has_loop)
      return dce_marking;
   for (; block; block = nir_block_walk_next(block))
      if (in_loop_header_position(block))
         return dce_marking;
   return dce_by_readers;
}

} // namespace

bool nir_dce_walk_cf_list(nir_cf_item *last, uint32_t *live, nir_dce_loop_state *state,
                          nir_seq_list *removed)
{
   bool progress = false;
   for (nir_seq_link *l = &last->link; l; l = nir_seq_link_prev(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      switch (node->kind) {
      case nir_cf_block: {
         if (!live) {
            progress |= walk_block_by_readers(nir_cf_as_block(node), removed);
            break;
         }
         dce_walk w = {live, state, removed, false};
         progress |= walk_block(w, nir_cf_as_block(node));
         break;
      }
      case nir_cf_if: {
         nir_if_node *nif = nir_cf_as_if(node);
         progress |= nir_dce_walk_cf_list(nir_cf_from_link(nir_seq_list_last(&nif->else_list)),
                                          live, state, removed);
         progress |= nir_dce_walk_cf_list(nir_cf_from_link(nir_seq_list_last(&nif->then_list)),
                                          live, state, removed);
         if (live)
            mark_live(live, nif->condition.value);
         break;
      }
      case nir_cf_loop:
         progress |= walk_loop(nir_cf_as_loop(node), live, state, removed);
         break;
      default: break;
      }
   }
   return progress;
}

bool nir_pass_remove_dead_code(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl || nir_seq_list_is_empty(&impl->body))
         continue;
      const dce_plan plan = plan_for(impl);
      if (plan == dce_nothing) {
         nir_impl_settle_metadata(false, impl, nir_md_cfg_kept);
         continue;
      }
      uint32_t *live = nullptr;
      if (plan == dce_marking) {
         const uint32_t words = (impl->ssa_alloc + 31) / 32 + 1;
         live = (uint32_t *)memctx_zalloc(nullptr, words * sizeof(uint32_t));
         if (!live)
            util_alloc_abort("nir_dce");
      }
      nir_seq_list removed;
      nir_seq_list_init(&removed);
      nir_dce_loop_state top = {false, nullptr};
      const bool changed = nir_dce_walk_cf_list(nir_cf_from_link(nir_seq_list_last(&impl->body)),
                                                live, &top, &removed);
      memctx_free(live);
      nir_instr_list_free_all(&removed);
      progress |= nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
   }
   return progress;
}
