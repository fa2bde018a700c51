// Leaving SSA form: every phi goes, and the values that flow through phis, with those that can
// share storage with them, become registers (decl_reg, store_reg, load_reg). Each phi is first
// isolated with parallel copies; values are grouped into merge sets that can share a register
// (congruence classes, grown by coalescing copies whose sets do not interfere); the values of
// each set are rewritten to its register; and the copies become ordered register moves.
#include <cstdlib>
#include <vector>

#include "compiler/ir/nir_checked.h"
#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/analysis/nir_liveness.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"

namespace {

struct nir_merge_set;

struct nir_merge_node {
   nir_seq_link link;
   nir_merge_set *set;
   nir_value *value;
};

struct nir_merge_set {
   nir_seq_list nodes; // in definition order
   uint32_t size;
   uint8_t divergent;
   nir_value *reg; // the set's decl_reg result, made on first request
};

struct nir_block_copy_lists {
   std::vector<nir_intrinsic_insn *> start_copies;
   std::vector<nir_intrinsic_insn *> end_copies;
};

// Liveness of the values the merge sets can hold (the phis' results and the parallel copies'
// sources and results), the only ones whose interference is asked: per block, the values live
// on entry and on exit, as bit sets over the values' slots. Liveness is worked out value by
// value, so these bits are those the liveness of every value would have.
struct nir_copy_liveness {
   std::vector<int32_t> slot_of;   // value index -> slot, -1 for other values
   std::vector<nir_value *> values; // slot -> value
   uint32_t words = 0;              // per set
   // Per block number: live_in, live_out, gen (read before any definition in the block), kill
   // (defined in the block), phi (results of the block's phis), words apiece.
   std::vector<uint64_t> bits;
   std::vector<uint8_t> walked; // the block has sets (the walk reaches it)
};

struct nir_leave_ssa_state {
   nir_build_ctx b;
   void *mem;
   util_hashmap *nodes; // nir_value -> nir_merge_node
   std::vector<nir_block_copy_lists> copies;
   nir_copy_liveness live;
   bool consider_divergence;
   bool progress;
};

bool is_undef(const nir_value *v)
{
   return nir_value_producer(v)->kind == nir_insn_undef;
}

// Definition order: undefined values first, then by instruction number within a block, then by
// the blocks' dominance-tree entry numbers.
bool defined_before(const nir_value *a, const nir_value *b)
{
   const bool ua = is_undef(a), ub = is_undef(b);
   if (ua != ub)
      return ua;
   const nir_insn *ia = nir_value_producer(a), *ib = nir_value_producer(b);
   if (ua)
      return a->index < b->index;
   if (ia->block == ib->block)
      return ia->instr_num < ib->instr_num;
   return ia->block->dom_enter_num < ib->block->dom_enter_num;
}

nir_merge_node *node_of(nir_leave_ssa_state *s, nir_value *v)
{
   util_hashmap_entry *e = util_hashmap_search(s->nodes, v);
   return e ? (nir_merge_node *)e->data : nullptr;
}

nir_merge_node *get_node(nir_leave_ssa_state *s, nir_value *v)
{
   if (nir_merge_node *n = node_of(s, v))
      return n;
   auto *set = nir_checked((nir_merge_set *)memctx_zalloc(s->mem, sizeof(nir_merge_set)));
   auto *n = nir_checked((nir_merge_node *)memctx_zalloc(s->mem, sizeof(nir_merge_node)));
   nir_seq_list_init(&set->nodes);
   set->size = 1;
   set->divergent = s->consider_divergence && v->divergent;
   n->set = set;
   n->value = v;
   nir_seq_list_push_tail(&set->nodes, &n->link);
   nir_checked(util_hashmap_insert(s->nodes, v, n));
   return n;
}

nir_merge_node *node_at(nir_seq_link *l)
{
   return l ? nir_link_owner<nir_merge_node>(l) : nullptr;
}

nir_intrinsic_insn *new_parallel_copy(nir_leave_ssa_state *s, nir_value *src, unsigned n,
                                      unsigned bit_size)
{
   nir_intrinsic_insn *pc = nir_intrinsic_alloc(s->b.shader, nir_intrinsic_parallel_copy);
   pc->num_components = (uint8_t)n;
   pc->src[0].value = src;
   pc->src[1].value = src;
   nir_intrinsic_set_src_is_reg(pc, 0);
   nir_intrinsic_set_dst_is_reg(pc, 0);
   nir_value_setup(&pc->insn, &pc->def, n, bit_size);
   return pc;
}


void isolate_phis(nir_leave_ssa_state *s, nir_bblock *block)
{
   nir_insn *last_phi = nullptr;
   for (nir_insn *i = nir_block_first_insn(block); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
      last_phi = i;
   if (!last_phi)
      return;
   // The copies of the phis go right after the last phi, so the phis end at the first
   // instruction of another kind.
   for (nir_insn *i = nir_block_first_insn(block); i && i->kind == nir_insn_phi;
        i = nir_insn_next(i)) {
      nir_phi_insn *phi = nir_insn_as_phi(i);
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
         if (is_undef(src->src.value))
            continue;
         nir_bblock *pred = src->pred;
         nir_intrinsic_insn *pc =
            new_parallel_copy(s, src->src.value, phi->def.num_components, phi->def.bit_size);
         nir_insn *last = nir_block_last_insn(pred);
         if (last && last->kind == nir_insn_jump)
            nir_instr_place_at_cursor(nir_insert_before_instr, last, &pc->insn);
         else
            nir_instr_place_at_cursor(nir_insert_after_block, pred, &pc->insn);
         pc->def.divergent = s->consider_divergence &&
                             nir_def_divergent_at_block(src->src.value,
                                                        nir_operand_use_block(&src->src));
         s->copies[pred->block_num].end_copies.push_back(pc);
         nir_operand_set_value(&src->src, &pc->def);
      }
      nir_intrinsic_insn *pc = new_parallel_copy(s, nullptr, phi->def.num_components,
                                                 phi->def.bit_size);
      pc->def.divergent = s->consider_divergence && phi->def.divergent;
      nir_value_move_all_uses(&phi->def, &pc->def);
      pc->src[0].value = pc->src[1].value = &phi->def;
      nir_instr_place_at_cursor(nir_insert_after_instr, last_phi, &pc->insn);
      s->copies[block->block_num].start_copies.push_back(pc);
   }
}

enum copy_live_set : uint32_t { live_in_set, live_out_set, gen_set, kill_set, phi_set, set_kinds };

uint64_t *copy_live_bits(nir_copy_liveness &l, const nir_bblock *b, copy_live_set k)
{
   return &l.bits[((size_t)b->block_num * set_kinds + k) * l.words];
}

bool bit_test(const uint64_t *set, int32_t slot)
{
   return slot >= 0 && ((set[slot >> 6] >> (slot & 63)) & 1);
}

void bit_set(uint64_t *set, int32_t slot)
{
   set[slot >> 6] |= 1ull << (slot & 63);
}

int32_t live_slot(const nir_copy_liveness &l, const nir_value *v)
{
   return v && v->index < l.slot_of.size() ? l.slot_of[v->index] : -1;
}

void add_live_value(nir_copy_liveness &l, nir_value *v)
{
   if (!v || is_undef(v))
      return;
   if (l.slot_of[v->index] >= 0)
      return;
   l.slot_of[v->index] = (int32_t)l.values.size();
   l.values.push_back(v);
}

// out |= in (less the mask's bits when given); true when out grew.
bool bits_union(uint64_t *out, const uint64_t *in, const uint64_t *less, uint32_t words)
{
   bool grew = false;
   for (uint32_t w = 0; w < words; w++) {
      const uint64_t add = less ? in[w] & ~less[w] : in[w];
      grew |= (add & ~out[w]) != 0;
      out[w] |= add;
   }
   return grew;
}

// The liveness of the merge-set candidates, as the whole body's liveness would give it: a value
// is read in a block before any definition there when an instruction of the block other than a
// phi reads it ahead of its definition in the block, or the if after the block tests it; it is
// defined in the block when its producer, neither a phi nor a call nor a jump, is there. A
// phi's source is live on exit from its predecessor; the phi's result is not live on entry to
// its predecessors through the phi.
void compute_copy_liveness(nir_leave_ssa_state *s, nir_func_body *impl)
{
   nir_copy_liveness &l = s->live;
   l.slot_of.assign(impl->ssa_alloc, -1);
   for (const nir_block_copy_lists &c : s->copies) {
      for (nir_intrinsic_insn *pc : c.start_copies) {
         add_live_value(l, pc->src[0].value);
         add_live_value(l, &pc->def);
      }
      for (nir_intrinsic_insn *pc : c.end_copies) {
         add_live_value(l, pc->src[0].value);
         add_live_value(l, &pc->def);
      }
   }
   l.words = ((uint32_t)l.values.size() + 63) / 64;
   const uint32_t blocks = impl->block_count + 1;
   l.bits.assign((size_t)blocks * set_kinds * l.words, 0);
   l.walked.assign(blocks, 0);
   std::vector<nir_bblock *> order;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
      l.walked[b->block_num] = 1;
      order.push_back(b);
   }

   for (size_t k = 0; k < l.values.size(); k++) {
      nir_value *v = l.values[k];
      const int32_t slot = (int32_t)k;
      const nir_insn *def = nir_value_producer(v);
      const bool kills = def->kind != nir_insn_phi && def->kind != nir_insn_call &&
                         def->kind != nir_insn_cmat_call && def->kind != nir_insn_jump;
      if (def->kind == nir_insn_phi)
         bit_set(copy_live_bits(l, def->block, phi_set), slot);
      else if (kills)
         bit_set(copy_live_bits(l, def->block, kill_set), slot);
      for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next) {
         const nir_operand *op = nir_operand_from_use(u);
         nir_bblock *at = nir_operand_use_block(op);
         if (!nir_operand_is_if_condition(op)) {
            const nir_insn *user = nir_operand_parent_insn(op);
            if (user->kind == nir_insn_phi)
               continue; // live on exit from the predecessor, below
            if (kills && at == def->block && user->instr_num > def->instr_num)
               continue;
         } else if (kills && at == def->block) {
            continue; // the if after the block reads it after its definition
         }
         bit_set(copy_live_bits(l, at, gen_set), slot);
      }
   }

   // The phi sources each predecessor passes on: live on its exit from the start.
   for (nir_bblock *b : order)
      for (nir_insn *i = nir_block_first_insn(b); i && i->kind == nir_insn_phi; i = nir_insn_next(i))
         for (nir_seq_link *sl = nir_seq_list_first(&nir_insn_as_phi(i)->srcs); sl;
              sl = nir_seq_link_next(sl)) {
            const nir_phi_source *src = nir_link_owner<nir_phi_source>(sl);
            const int32_t slot = live_slot(l, src->src.value);
            if (slot >= 0 && l.walked[src->pred->block_num])
               bit_set(copy_live_bits(l, src->pred, live_out_set), slot);
         }

   // Backwards from the last block: a block is mostly met after its successors.
   std::vector<nir_bblock *> work(order);
   std::vector<uint8_t> queued(blocks, 0);
   for (nir_bblock *b : order)
      queued[b->block_num] = 1;
   while (!work.empty()) {
      nir_bblock *b = work.back();
      work.pop_back();
      queued[b->block_num] = 0;
      uint64_t *in = copy_live_bits(l, b, live_in_set);
      const uint64_t *out = copy_live_bits(l, b, live_out_set);
      const uint64_t *gen = copy_live_bits(l, b, gen_set);
      const uint64_t *kill = copy_live_bits(l, b, kill_set);
      for (uint32_t w = 0; w < l.words; w++)
         in[w] = gen[w] | (out[w] & ~kill[w]);
      const uint64_t *phis = copy_live_bits(l, b, phi_set);
      for (uint32_t p = 0; p < nir_block_pred_count(b); p++) {
         nir_bblock *pred = nir_block_pred(b, p);
         if (!l.walked[pred->block_num])
            continue;
         if (bits_union(copy_live_bits(l, pred, live_out_set), in, phis, l.words) &&
             !queued[pred->block_num]) {
            queued[pred->block_num] = 1;
            work.push_back(pred);
         }
      }
   }
}

// The live ranges of the two candidates overlap.
bool copies_interfere(nir_leave_ssa_state *s, nir_value *a, nir_value *b)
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
   const int32_t slot = live_slot(s->live, early);
   if (bit_test(copy_live_bits(s->live, lb, live_out_set), slot))
      return true;
   if (bit_test(copy_live_bits(s->live, lb, live_in_set), slot) || early_insn->block == lb)
      return nir_value_used_after_instr(late_insn, early);
   return false;
}

// t dominates n, in the sense of the interference walk.
bool node_dominates(const nir_merge_node *t, const nir_merge_node *n)
{
   if (is_undef(t->value))
      return true;
   if (is_undef(n->value))
      return false;
   const nir_insn *it = nir_value_producer(t->value), *in = nir_value_producer(n->value);
   if (it->block == in->block)
      return it->instr_num < in->instr_num;
   return in->block->dom_enter_num >= it->block->dom_enter_num &&
          nir_dom_tree_contains(it->block, in->block);
}

} // namespace

// Moves every node of b into a, keeping definition order.
void nir_merge_set_union(nir_merge_set *a, nir_merge_set *b)
{
   nir_seq_link *an = nir_seq_list_first(&a->nodes);
   while (nir_seq_link *bl = nir_seq_list_first(&b->nodes)) {
      nir_merge_node *bn = node_at(bl);
      while (an && is_undef(node_at(an)->value))
         an = nir_seq_link_next(an);
      if (!an) {
         nir_seq_link_remove(bl);
         nir_seq_list_push_tail(&a->nodes, bl);
      } else if (is_undef(bn->value) || defined_before(bn->value, node_at(an)->value)) {
         nir_seq_link_remove(bl);
         nir_seq_link_insert_before(an, bl);
      } else {
         an = nir_seq_link_next(an);
         continue;
      }
      bn->set = a;
   }
   a->size += b->size;
   b->size = 0;
   a->divergent |= b->divergent;
}

bool nir_merge_sets_interfere(nir_leave_ssa_state *s, nir_merge_set *a, nir_merge_set *b)
{
   std::vector<nir_merge_node *> stack;
   stack.reserve(a->size + b->size);
   nir_seq_link *la = nir_seq_list_first(&a->nodes), *lb = nir_seq_list_first(&b->nodes);
   while (la || lb) {
      nir_merge_node *n;
      if (!lb || (la && defined_before(node_at(la)->value, node_at(lb)->value))) {
         n = node_at(la);
         la = nir_seq_link_next(la);
      } else {
         n = node_at(lb);
         lb = nir_seq_link_next(lb);
      }
      while (!stack.empty() && !node_dominates(stack.back(), n))
         stack.pop_back();
      if (!stack.empty() && stack.back()->set != n->set &&
          copies_interfere(s, n->value, stack.back()->value))
         return true;
      stack.push_back(n);
   }
   return false;
}

namespace {

void coalesce_parallel_copies(const std::vector<nir_intrinsic_insn *> &list,
                              nir_leave_ssa_state *s)
{
   for (nir_intrinsic_insn *pc : list) {
      nir_value *src = pc->src[0].value;
      if (nir_value_producer(src)->kind == nir_insn_load_const)
         continue; // constants are never coalesced
      nir_merge_set *ss = get_node(s, src)->set;
      nir_merge_set *ds = get_node(s, &pc->def)->set;
      if (ss != ds && ss->divergent == ds->divergent && !nir_merge_sets_interfere(s, ss, ds))
         nir_merge_set_union(ss, ds);
   }
}

nir_value *declare_register(nir_leave_ssa_state *s, unsigned n, unsigned bit_size,
                            bool divergent)
{
   return nir_build_decl_reg(&s->b, n, bit_size, 0, divergent);
}

nir_value *register_of(nir_value *value, nir_leave_ssa_state *s)
{
   nir_merge_node *n = node_of(s, value);
   if (!n)
      return nullptr;
   if (!n->set->reg)
      n->set->reg = declare_register(s, value->num_components, value->bit_size, n->set->divergent);
   return n->set->reg;
}

} // namespace

bool nir_operand_load_from_register(nir_operand *op, nir_leave_ssa_state *s)
{
   if (!op->value || !node_of(s, op->value))
      return true;
   nir_value *reg = register_of(op->value, s);
   nir_operand_set_value(op, nir_build_load_reg(&s->b, reg));
   s->progress = true;
   return true;
}

namespace {

void detach_phis(nir_bblock *block, std::vector<nir_insn *> &dead)
{
   nir_insn *next;
   for (nir_insn *i = nir_block_first_insn(block); i && i->kind == nir_insn_phi; i = next) {
      next = nir_insn_next(i);
      nir_instr_detach(i);
      dead.push_back(i);
   }
}

void rewrite_insn(nir_leave_ssa_state *s, nir_insn *i, std::vector<nir_insn *> &dead)
{
   if (i->kind == nir_insn_phi) {
      nir_instr_detach(i);
      dead.push_back(i);
      return;
   }
   if (nir_intrinsic_insn *pc = nir_insn_as_intrinsic_of(i, nir_intrinsic_parallel_copy)) {
      nir_intrinsic_set_dst_is_reg(pc, 1);
      nir_operand_set_value(&pc->src[1], register_of(&pc->def, s));
      if (nir_value *reg = register_of(pc->src[0].value, s)) {
         nir_intrinsic_set_src_is_reg(pc, 1);
         nir_operand_set_value(&pc->src[0], reg);
      }
      return;
   }
   nir_value *result = nir_instr_result(i);
   if (result && node_of(s, result)) {
      nir_builder_set_cursor(&s->b, nir_insert_after_instr, i);
      nir_build_store_reg(&s->b, result, register_of(result, s));
      s->progress = true;
   }
   nir_builder_set_cursor(&s->b, nir_insert_before_instr, i);
   nir_foreach_operand(i, [s](nir_operand *op) { nir_operand_load_from_register(op, s); });
}

void rewrite_block(nir_leave_ssa_state *s, nir_bblock *block, std::vector<nir_insn *> &dead)
{
   for (nir_bblock *succ : block->successors)
      if (succ)
         detach_phis(succ, dead);
   if (nir_if_node *nif = nir_block_next_if(block)) {
      nir_builder_set_cursor(&s->b, nir_insert_after_block, block);
      nir_operand_load_from_register(&nif->condition, s);
   }
   nir_insn *prev;
   for (nir_insn *i = nir_block_last_insn(block); i; i = prev) {
      prev = nir_insn_prev(i);
      rewrite_insn(s, i, dead);
   }
}

// One side of a move: a register (is_reg) or an SSA value.
struct copy_slot {
   bool is_reg;
   nir_value *value;
};

bool slot_divergent(const copy_slot &c)
{
   return c.is_reg ? nir_intrinsic_divergent(nir_reg_decl(c.value)) != 0 : c.value->divergent;
}

void emit_move(nir_leave_ssa_state *s, const copy_slot &dst, const copy_slot &src)
{
   nir_value *v = src.is_reg ? nir_build_load_reg(&s->b, src.value) : src.value;
   nir_build_store_reg(&s->b, v, dst.value);
}

} // namespace

void nir_sequentialise_parallel_copies(std::vector<nir_intrinsic_insn *> &list,
                                       nir_leave_ssa_state *s)
{
   std::vector<nir_intrinsic_insn *> copies;
   for (nir_intrinsic_insn *pc : list)
      if (!(nir_intrinsic_src_is_reg(pc) && pc->src[0].value == pc->src[1].value))
         copies.push_back(pc);
   if (copies.empty())
      return;
   const size_t n = copies.size();
   std::vector<copy_slot> values;
   values.reserve(2 * n + 2);
   std::vector<int> loc(2 * n + 2, -1), pred(2 * n + 2, -1), to_do, ready;
   nir_builder_set_cursor(&s->b, nir_insert_before_instr, &copies[0]->insn);

   auto find = [&values](bool is_reg, nir_value *v) {
      for (int k = (int)values.size() - 1; k >= 0; k--)
         if (values[k].is_reg == is_reg && values[k].value == v)
            return k;
      values.push_back({is_reg, v});
      return (int)values.size() - 1;
   };
   for (nir_intrinsic_insn *pc : copies) {
      const int src = find(nir_intrinsic_src_is_reg(pc) != 0, pc->src[0].value);
      const int dst = find(true, pc->src[1].value);
      loc[src] = src;
      pred[dst] = src;
      to_do.push_back(dst);
   }
   for (int k = 0; k < (int)values.size(); k++)
      if (pred[k] != -1 && loc[k] == -1)
         ready.push_back(k);

   for (;;) {
      while (!ready.empty()) {
         const int b = ready.back();
         ready.pop_back();
         const int a = pred[b];
         emit_move(s, values[b], values[loc[a]]);
         pred[b] = -1;
         if (s->consider_divergence && slot_divergent(values[a]) != slot_divergent(values[b]))
            continue;
         if (pred[a] != -1) {
            loc[a] = b;
            ready.push_back(a);
         }
      }
      int b = -1;
      while (!to_do.empty() && b < 0) {
         const int t = to_do.back();
         to_do.pop_back();
         if (pred[t] != -1)
            b = t;
      }
      if (b < 0)
         break;
      // A cycle: the value of b goes to a temporary first.
      const copy_slot &cb = values[b];
      const unsigned comps = cb.is_reg ? nir_intrinsic_num_components(nir_reg_decl(cb.value))
                                       : cb.value->num_components;
      const unsigned bits = cb.is_reg ? nir_intrinsic_bit_size(nir_reg_decl(cb.value)) : cb.value->bit_size;
      nir_value *temp = declare_register(s, comps, bits,
                                         s->consider_divergence ? slot_divergent(cb) : true);
      values.push_back({true, temp});
      if (loc.size() < values.size()) {
         loc.resize(values.size(), -1);
         pred.resize(values.size(), -1);
      }
      emit_move(s, values.back(), values[b]);
      loc[b] = (int)values.size() - 1;
      ready.push_back(b);
   }
}

bool nir_impl_leave_ssa(nir_func_body *impl, bool consider_divergence)
{
   nir_impl_ensure_metadata(impl, nir_md_block_numbers);
   nir_leave_ssa_state s;
   s.b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   s.mem = nir_checked(memctx_create(nullptr));
   s.nodes = nir_checked(util_hashmap_create_pointer_keyed(s.mem));
   s.copies.resize(impl->block_count + 1);
   s.consider_divergence = consider_divergence;
   s.progress = false;

   bool has_phis = false;
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
      nir_insn *first = nir_block_first_insn(b);
      has_phis |= first && first->kind == nir_insn_phi;
      isolate_phis(&s, b);
   }
   if (!has_phis) {
      memctx_free(s.mem);
      return nir_impl_settle_metadata(false, impl, nir_md_none);
   }
   nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   nir_impl_ensure_metadata(impl, nir_md_dominators | nir_md_instr_numbers);
   compute_copy_liveness(&s, impl);

   // Phi webs: a phi and its (copied) sources share a set.
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b))
      for (nir_insn *i = nir_block_first_insn(b); i && i->kind == nir_insn_phi; i = nir_insn_next(i)) {
         nir_phi_insn *phi = nir_insn_as_phi(i);
         nir_merge_node *pn = get_node(&s, &phi->def);
         for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
            nir_value *v = nir_link_owner<nir_phi_source>(l)->src.value;
            if (is_undef(v))
               continue;
            nir_merge_node *sn = get_node(&s, v);
            if (sn->set != pn->set)
               nir_merge_set_union(pn->set, sn->set);
         }
      }
   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
      coalesce_parallel_copies(s.copies[b->block_num].start_copies, &s);
      coalesce_parallel_copies(s.copies[b->block_num].end_copies, &s);
   }

   std::vector<nir_insn *> dead;
   for (nir_bblock *b = nir_list_last_block(&impl->body); b; b = nir_block_walk_prev(b))
      rewrite_block(&s, b, dead);

   for (nir_bblock *b = nir_impl_entry_block(impl); b; b = nir_block_walk_next(b)) {
      nir_sequentialise_parallel_copies(s.copies[b->block_num].start_copies, &s);
      nir_sequentialise_parallel_copies(s.copies[b->block_num].end_copies, &s);
      nir_insn *next;
      for (nir_insn *i = nir_block_first_insn(b); i; i = next) {
         next = nir_insn_next(i);
         if (nir_insn_as_intrinsic_of(i, nir_intrinsic_parallel_copy)) {
            nir_instr_detach(i);
            dead.push_back(i);
         }
      }
   }
   nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   for (nir_insn *i : dead)
      nir_instr_free_storage(i);
   memctx_free(s.mem);
   return s.progress;
}

bool nir_pass_leave_ssa(nir_shader_ir *shader, bool phi_webs_only, bool consider_divergence)
{
   (void)phi_webs_only; // recorded by callers, consulted by no step
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         progress |= nir_impl_leave_ssa(impl, consider_divergence);
   return progress;
}
