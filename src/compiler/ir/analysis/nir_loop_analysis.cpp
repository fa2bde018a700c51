// Loop analysis: exits, basic induction variables, trip counts, iteration cost and forced
// unrolling, per loop, inner loops first.
#include "compiler/ir/analysis/nir_loop_analysis.h"

#include "compiler/ir/consteval/nir_const_eval.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_lower_64bit_options.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/analysis/nir_range.h"
#include "compiler/ir/analysis/nir_range_engine.h"
#include "util/mem/memctx.h"

namespace {

// Bound on the recursion of eval_tree. A deeper expression counts as not evaluable, which costs
// the exit its trip count.
constexpr unsigned EVAL_MAX_DEPTH = 32;

// Carried through the recursion over one body. loop and facts are replaced for each loop analysed,
// while ubound_cache keeps upper-bound answers across all loops of the body.
struct loop_state {
   nir_shader_ir *shader;
   nir_func_body *impl;
   nir_loop_node *loop;
   nir_loop_facts *facts;
   util_hashmap *ubound_cache;
   uint32_t modes;
   bool force;
};

// Relies on a control-flow list starting with a block, as last_block relies on it ending with one;
// neither checks for an empty list.
nir_bblock *first_block(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(list)));
}

nir_bblock *last_block(nir_seq_list *list)
{
   return nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(list)));
}

// A jump ends its block, so looking at the last instruction is enough.
bool ends_in_break(nir_bblock *block)
{
   nir_insn *last = nir_block_last_insn(block);
   return last && last->kind == nir_insn_jump &&
          nir_insn_as_jump(last)->type == nir_jump_break;
}

nir_insn *producer(const nir_value *v)
{
   return nir_value_producer(v);
}

bool produced_by(const nir_value *v, nir_insn_kind kind)
{
   return producer(v)->kind == kind;
}

bool is_load_ubo(const nir_value *v)
{
   nir_insn *p = producer(v);
   return p->kind == nir_insn_intrinsic &&
          nir_insn_as_intrinsic(p)->intrinsic == nir_intrinsic_load_ubo;
}

// Finds the record from either the header phi or its update, since both are keys of the table.
// Null means the value is not a basic induction variable of this loop.
nir_induction_var *induction_of(const nir_loop_facts *facts, const nir_value *v)
{
   util_hashmap_entry *e = util_hashmap_search(facts->induction_table, v);
   return e ? static_cast<nir_induction_var *>(e->data) : nullptr;
}

// The blocks of the loop in structured order, nested ones included, until `end` (the block
// after the loop).
template <typename F>
void foreach_loop_block(nir_loop_node *loop, F f)
{
   nir_bblock *end = nir_cf_node_walk_next(&loop->cf);
   for (nir_bblock *b = first_block(&loop->body); b && b != end; b = nir_block_walk_next(b))
      f(b);
}

void free_exits(nir_loop_facts *facts)
{
   // Frees an exit through the address of its link, so the link has to stay the first member of
   // nir_loop_exit. The head is read again each time because the removed node is gone.
   while (nir_seq_link *l = nir_seq_list_first(&facts->exits)) {
      nir_seq_link_remove(l);
      memctx_free(l);
   }
}

// ---- Exit discovery ------------------------------------------------------------------------------

bool list_has_other_jump(nir_seq_list *list, const nir_jump_insn *jump)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
      if (nir_cf_node_has_other_jump(nir_cf_from_link(l), jump))
         return true;
   return false;
}

// Fills the exits; false when the loop's exits are too complex to describe.
bool find_exits(loop_state *st)
{
   // Looks at the ifs that sit directly in the loop body. A jump buried in a nested if makes the
   // whole loop complex, because the exit could no longer be tied to one condition.
   for (nir_seq_link *l = nir_seq_list_first(&st->loop->body); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind != nir_cf_if)
         continue;
      nir_if_node *nif = nir_cf_as_if(node);
      nir_bblock *t = last_block(&nif->then_list), *e = last_block(&nif->else_list);
      nir_bblock *brk = nullptr, *cont = nullptr;
      // Set when the break is in the else branch, so the loop goes on while the condition is true.
      // Trip counting starts with this value as its invert flag.
      bool from_then = false;
      if (ends_in_break(t)) {
         brk = t;
         cont = e;
      } else if (ends_in_break(e)) {
         brk = e;
         cont = t;
         from_then = true;
      }
      // Null when neither branch ends in a break, and then any jump found in the if counts as
      // another one. Two breaking branches are refused as well, since the else break differs from
      // the then break.
      const nir_jump_insn *jump = brk ? nir_insn_as_jump(nir_block_last_insn(brk)) : nullptr;
      if (nir_cf_node_has_other_jump(node, jump))
         return false;
      if (!brk)
         continue;
      // A phi merges values from several paths, so no single comparison describes this exit.
      if (produced_by(nif->condition.value, nir_insn_phi))
         return false;
      // Running out of memory is reported in the same way as a complex loop, and the caller then
      // drops the exits gathered so far.
      auto *x = static_cast<nir_loop_exit *>(memctx_zalloc(st->facts, sizeof(nir_loop_exit)));
      if (!x)
         return false;
      x->if_node = nif;
      x->cond_instr = producer(nif->condition.value);
      x->break_block = brk;
      x->continue_block = cont;
      x->continue_from_then = from_then;
      nir_seq_list_push_tail(&st->facts->exits, &x->link);
   }
   return true;
}

// ---- Induction variables ---------------------------------------------------------------------------

bool is_update_op(uint32_t op)
{
   switch (op) {
   case nir_op_fadd: case nir_op_fmul: case nir_op_iadd: case nir_op_imul: case nir_op_ishl:
   case nir_op_ishr: case nir_op_ushr:
      return true;
   default: return false;
   }
}

// A phi of equal ALU results (an induction variable stepped the same way in both branches of
// an if) stands for its first source.
nir_value *through_equal_phi(nir_value *v)
{
   nir_insn *p = producer(v);
   if (p->kind != nir_insn_phi)
      return v;
   nir_phi_insn *phi = nir_insn_as_phi(p);
   nir_alu_insn *first = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
      // One source that is not an ALU result, or that differs from the first, leaves the phi as it
      // is, because then the branches step the variable differently.
      nir_alu_insn *alu = nir_range_alu_producer(nir_link_owner<nir_phi_source>(l)->src.value);
      if (!alu)
         return v;
      if (!first)
         first = alu;
      else if (!nir_range_alu_insns_equal(first, alu))
         return v;
   }
   return first ? &first->def : v;
}

// Accepts a constant, a UBO load, or arithmetic whose leaves are constants and UBO loads. That is
// enough to record an induction variable, but a trip count further needs the step to be constant.
bool step_is_invariant(nir_value *step)
{
   if (produced_by(step, nir_insn_load_const) || is_load_ubo(step))
      return true;
   nir_alu_insn *alu = nir_range_alu_producer(step);
   if (!alu)
      return false;
   for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++)
      if (!nir_value_is_uniform_expr(alu->src[i].src.value))
         return false;
   return true;
}

// The update of a header phi and its step operand, or false.
bool find_update(loop_state *st, nir_phi_insn *phi, nir_bblock *preheader,
                 nir_operand **init, nir_alu_insn **update, nir_alu_operand **step)
{
   *init = nullptr;
   *update = nullptr;
   // A source is either the value from before the loop or one carried around it. Exactly one
   // update is allowed, so a second back edge fails at the test of *update below.
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
      nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
      if (src->pred == preheader) {
         *init = &src->src;
         continue;
      }
      nir_value *v = src->src.value;
      // The carried value must come from a block directly in this loop's body. One computed inside
      // a nested if or loop may run a varying number of times per iteration.
      if (producer(v)->block->cf.parent != &st->loop->cf)
         return false;
      v = through_equal_phi(v);
      nir_alu_insn *alu = nir_range_alu_producer(v);
      if (*update || !alu || !is_update_op(alu->op))
         return false;
      int phi_src = -1;
      // The second operand is tried first. The swizzle must be the identity so that a component of
      // the phi steps from that same component; i.yx + 1 would mix the two and is refused.
      for (int i = 1; i >= 0; i--) {
         if (alu->src[i].src.value == &phi->def &&
             nir_alu_operand_is_identity_of_width(&alu->src[i], alu->def.num_components)) {
            phi_src = i;
            break;
         }
      }
      if (phi_src < 0)
         return false;
      nir_alu_operand *s = &alu->src[1 - phi_src];
      if (!step_is_invariant(s->src.value))
         return false;
      *update = alu;
      *step = s;
   }
   // Fails for a phi that lacks a source from the preheader or one from a back edge.
   return *init && *update;
}

// Fills induction_table from the header phis that step by an invariant amount. A record is entered
// under both the phi and its update because an exit may compare either one; count_iterations later
// tells them apart through iv->update.
bool find_induction_vars(loop_state *st)
{
   nir_bblock *header = first_block(&st->loop->body);
   nir_bblock *preheader = nir_block_walk_prev(header);
   bool found = false;
   for (nir_insn *i = nir_block_first_insn(header); i && i->kind == nir_insn_phi;
        i = nir_insn_next(i)) {
      nir_phi_insn *phi = nir_insn_as_phi(i);
      nir_operand *init = nullptr;
      nir_alu_insn *update = nullptr;
      nir_alu_operand *step = nullptr;
      if (!find_update(st, phi, preheader, &init, &update, &step))
         continue;
      // Allocated under the table, which itself hangs off the facts, so freeing the loop's info
      // releases the records too.
      auto *iv = static_cast<nir_induction_var *>(
         memctx_zalloc(st->facts->induction_table, sizeof(nir_induction_var)));
      if (!iv)
         return false;
      iv->basis = &phi->def;
      iv->update = &update->def;
      iv->init_operand = init;
      iv->step_operand = step;
      util_hashmap_insert(st->facts->induction_table, iv->update, iv);
      util_hashmap_insert(st->facts->induction_table, iv->basis, iv);
      found = true;
   }
   return found;
}

// ---- Constant evaluation -----------------------------------------------------------------------------

nir_loop_scalar operand_scalar(const nir_alu_insn *alu, unsigned src, uint32_t component)
{
   return {alu->src[src].src.value, nir_range_operand_component(alu, src, component)};
}

bool same_scalar(nir_loop_scalar a, nir_loop_scalar b)
{
   return a.value == b.value && a.component == b.component;
}

// Picks the width to hand to the constant evaluator. A comparison has a result of fixed size, so
// its width must come from an input of open size: ilt on 16-bit values gives 16 although the
// result is a boolean. With no open input, 32 is left.
unsigned eval_bit_size(const nir_alu_insn *alu)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   if (nir_alu_type_bit_size(info.output_type) == 0)
      return alu->def.bit_size;
   unsigned bits = 32;
   for (unsigned i = 0; i < info.num_inputs; i++)
      if (nir_alu_type_bit_size(info.input_types[i]) == 0)
         bits = alu->src[i].src.value->bit_size;
   return bits;
}

// Evaluates one component of an ALU expression, replacing two given scalars by constants wherever
// they occur. The leaves must be constants or replaced scalars, and anything else makes it fail.
// Replacement is tried before the producer is looked at, which is what ends the walk at a header
// phi and lets a limit that is not constant take a chosen value.
bool eval_tree(nir_const_slot *result, nir_alu_insn *alu, uint32_t component,
               const nir_loop_scalar *subs, const nir_const_slot *vals, uint32_t mode,
               unsigned depth)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   // A fixed output size marks an operation that does not work component by component, such as a
   // dot product, while this walk follows a single component.
   if (info.output_size != 0 || depth > EVAL_MAX_DEPTH)
      return false;
   nir_const_slot srcs[NIR_MAX_ALU_INPUTS][16] = {};
   const nir_const_slot *src_ptrs[NIR_MAX_ALU_INPUTS];
   for (unsigned i = 0; i < info.num_inputs; i++) {
      const nir_loop_scalar s = operand_scalar(alu, i, component);
      src_ptrs[i] = srcs[i];
      if (same_scalar(s, subs[0])) {
         srcs[i][0] = vals[0];
      } else if (same_scalar(s, subs[1])) {
         srcs[i][0] = vals[1];
      } else if (produced_by(s.value, nir_insn_load_const)) {
         srcs[i][0] = nir_insn_as_load_const(producer(s.value))->value[s.component];
      } else if (nir_alu_insn *p = nir_range_alu_producer(s.value)) {
         if (!eval_tree(&srcs[i][0], p, s.component, subs, vals, mode, depth + 1))
            return false;
      } else {
         return false;
      }
   }
   nir_const_slot out[16] = {};
   nir_const_eval_alu_opcode(alu->op, out, nullptr, 1, eval_bit_size(alu), src_ptrs, mode);
   *result = out[0];
   return true;
}

nir_const_slot eval_op(uint32_t op, unsigned bits, nir_const_slot a, nir_const_slot b,
                       uint32_t mode)
{
   nir_const_slot sa[16] = {a}, sb[16] = {b}, out[16] = {};
   const nir_const_slot *srcs[2] = {sa, sb};
   nir_const_eval_alu_opcode(op, out, nullptr, 1, bits, srcs, mode);
   return out[0];
}

// Reads the low bit, which is set for true both in a 1-bit boolean and in an all-ones mask.
bool slot_true(nir_const_slot s)
{
   return s.u64 & 1;
}

// ---- Trip counts -------------------------------------------------------------------------------------

uint32_t inverse_compare(uint32_t op)
{
   // An operation without a listed inverse comes back unchanged. The float pairs are not exact
   // opposites when a NaN is involved, as flt and fge are then both false. The result chooses how
   // to count, while compare_leaves keeps the original operation together with the invert flag.
   switch (op) {
   case nir_op_ieq: return nir_op_ine;
   case nir_op_ine: return nir_op_ieq;
   case nir_op_ige: return nir_op_ilt;
   case nir_op_ilt: return nir_op_ige;
   case nir_op_uge: return nir_op_ult;
   case nir_op_ult: return nir_op_uge;
   case nir_op_feq: return nir_op_fneu;
   case nir_op_fneu: return nir_op_feq;
   case nir_op_fge: return nir_op_flt;
   case nir_op_flt: return nir_op_fge;
   default: return op;
   }
}

bool is_two_input_compare(const nir_alu_insn *alu)
{
   return alu && nir_alu_is_compare_op(alu) && nir_alu_op_table[alu->op].num_inputs == 2;
}

// One exit comparison split into its induction side and its limit side. limit_on_right records the
// operand order, which has to be restored when the comparison is evaluated, since i < n and n < i
// hold at different times.
struct exit_match {
   nir_alu_insn *cmp;
   uint32_t component;
   nir_loop_scalar induction;
   nir_loop_scalar limit;
   bool limit_on_right;
};

bool find_induction_and_limit(const loop_state *st, nir_alu_insn *cmp, uint32_t component,
                              exit_match *m)
{
   const nir_loop_scalar a = operand_scalar(cmp, 0, component);
   const nir_loop_scalar b = operand_scalar(cmp, 1, component);
   m->cmp = cmp;
   m->component = component;
   // The left operand wins when both sides are induction variables; the right one is then treated
   // as the limit.
   if (induction_of(st->facts, a.value)) {
      m->induction = a;
      m->limit = b;
      m->limit_on_right = true;
      return true;
   }
   if (induction_of(st->facts, b.value)) {
      m->induction = b;
      m->limit = a;
      m->limit_on_right = false;
      return true;
   }
   return false;
}

// The comparison picked from a logical and/or of two comparisons; *flip tells whether the
// form inverts the condition.
bool match_logical(const loop_state *st, nir_alu_insn *c, exit_match *m, bool *flip)
{
   nir_alu_insn *logic = nullptr;
   uint32_t lcomp = 0;
   *flip = false;
   // As a break condition, not(a and b) holds as soon as one part is false, so the picked
   // comparison counts with its sense inverted: !(i < 8 && x) leaves once i < 8 fails, however x
   // turns out.
   if (c->op == nir_op_inot) {
      nir_alu_insn *a = nir_range_alu_producer(c->src[0].src.value);
      if (a && a->op == nir_op_iand) {
         logic = a;
         lcomp = c->src[0].swizzle[0];
         *flip = true;
      }
   } else if (c->op == nir_op_ieq) {
      // The same form written as (a and b) == false, with the constant on either side.
      for (unsigned i = 0; i < 2 && !logic; i++) {
         const nir_const_slot *k = nir_range_operand_const(c, 1 - i, 0);
         nir_alu_insn *a = nir_range_alu_producer(c->src[i].src.value);
         if (k && !(k->u64 & 1) && a && a->op == nir_op_iand) {
            logic = a;
            lcomp = c->src[i].swizzle[0];
            *flip = true;
         }
      }
   } else if (c->op == nir_op_ior) {
      logic = c;
   }
   if (!logic)
      return false;
   exit_match mp, mq;
   bool have_p = false, have_q = false;
   for (unsigned i = 0; i < 2; i++) {
      const nir_loop_scalar s = operand_scalar(logic, i, lcomp);
      nir_alu_insn *cand = nir_range_alu_producer(s.value);
      if (!is_two_input_compare(cand))
         continue;
      if (i == 0)
         have_p = find_induction_and_limit(st, cand, s.component, &mp);
      else
         have_q = find_induction_and_limit(st, cand, s.component, &mq);
   }
   // A constant limit is worth more than one that has to be bounded. The left comparison is
   // therefore preferred when its limit is constant, then the right one, then the left one with
   // whatever limit it has.
   if (have_p && produced_by(mp.limit.value, nir_insn_load_const))
      *m = mp;
   else if (have_q)
      *m = mq;
   else if (have_p)
      *m = mp;
   else
      return false;
   return true;
}

bool is_min(uint32_t op)
{
   return op == nir_op_fmin || op == nir_op_imin || op == nir_op_umin;
}
bool is_max(uint32_t op)
{
   return op == nir_op_fmax || op == nir_op_imax || op == nir_op_umax;
}
bool is_lt(uint32_t op)
{
   return op == nir_op_ilt || op == nir_op_flt || op == nir_op_ult;
}
bool is_ge(uint32_t op)
{
   return op == nir_op_ige || op == nir_op_fge || op == nir_op_uge;
}

// A constant K of a limit min(x, K) or max(x, K) that bounds the count, per the side of the
// comparison the limit is on.
bool minmax_limit(const exit_match &m, uint32_t cmp_op, nir_const_slot *k)
{
   // K may replace min(x, K) when that can only move the exit later. For an exit at i >= min(n,
   // 8), counting from 0 by 1, the loop has left at i = 8 whatever n is, so 8 gives an upper
   // bound. max works the mirrored way, for counters that run downwards.
   nir_alu_insn *mm = nir_range_alu_producer(m.limit.value);
   if (!mm || !(is_min(mm->op) || is_max(mm->op)))
      return false;
   // The types must agree because signed, unsigned and float values are ordered differently, and
   // the constant would then not bound the comparison.
   if (nir_alu_op_table[mm->op].input_types[0] != nir_alu_op_table[m.cmp->op].input_types[0])
      return false;
   const nir_const_slot *c = nir_range_operand_const(mm, 0, m.limit.component);
   if (!c)
      c = nir_range_operand_const(mm, 1, m.limit.component);
   if (!c)
      return false;
   const bool allowed = is_min(mm->op) ? (is_lt(cmp_op) && !m.limit_on_right) ||
                                            (is_ge(cmp_op) && m.limit_on_right)
                                       : (is_lt(cmp_op) && m.limit_on_right) ||
                                            (is_ge(cmp_op) && !m.limit_on_right);
   if (!allowed)
      return false;
   *k = *c;
   return true;
}

// The smallest length of an array indexed by an induction variable, or of the samples of a
// multisample fetch whose sample index is one; 0 when nothing contributes.
uint32_t guess_limit(const loop_state *st)
{
   // Zero doubles as nothing found, so a contribution of 0 is ignored. With arrays of 16 and 4
   // elements indexed by the counter the result is 4. It stays a guess, since nothing here proves
   // that the indices remain in bounds.
   uint32_t best = 0;
   auto contribute = [&](uint32_t n) {
      if (n && (best == 0 || n < best))
         best = n;
   };
   foreach_loop_block(st->loop, [&](nir_bblock *b) {
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
         if (i->kind == nir_insn_intrinsic) {
            nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
            if (in->intrinsic == nir_intrinsic_load_deref ||
                in->intrinsic == nir_intrinsic_store_deref ||
                in->intrinsic == nir_intrinsic_copy_deref)
               contribute(nir_loop_array_length_via_induction(st->facts, in->src[0].value, nullptr));
            if (in->intrinsic == nir_intrinsic_copy_deref)
               contribute(nir_loop_array_length_via_induction(st->facts, in->src[1].value, nullptr));
         } else if (i->kind == nir_insn_tex) {
            nir_tex_insn *tex = nir_insn_as_tex(i);
            for (unsigned s = 0; s < tex->num_srcs; s++)
               if (tex->src[s].src_type == nir_tex_src_ms_index &&
                   induction_of(st->facts, tex->src[s].src.value) && st->shader->options)
                  contribute(st->shader->options->sample_count_limit);
         }
      }
   });
   return best;
}

nir_const_slot int_slot(uint64_t v)
{
   nir_const_slot s;
   s.u64 = v;
   return s;
}

bool float_update(uint32_t op)
{
   return op == nir_op_fadd || op == nir_op_fmul;
}

// The value at iteration m: initial + m x step.
nir_const_slot value_after(uint32_t update_op, unsigned bits, nir_const_slot init,
                           nir_const_slot step, int64_t m, uint32_t mode)
{
   if (float_update(update_op)) {
      const nir_const_slot fm = nir_const_value_make_float((double)m, bits);
      return eval_op(nir_op_fadd, bits, init, eval_op(nir_op_fmul, bits, fm, step, mode), mode);
   }
   return eval_op(nir_op_iadd, bits, init,
                  eval_op(nir_op_imul, bits, int_slot((uint64_t)m), step, mode), mode);
}

// Tells whether the exit is taken when the induction side holds v. The width is read from an
// operand because the comparison's own result is a boolean.
bool compare_leaves(const exit_match &m, bool invert, nir_const_slot v, nir_const_slot limit,
                    uint32_t mode)
{
   const unsigned bits = m.cmp->src[0].src.value->bit_size;
   const nir_const_slot r = m.limit_on_right ? eval_op(m.cmp->op, bits, v, limit, mode)
                                             : eval_op(m.cmp->op, bits, limit, v, mode);
   return slot_true(r) != invert;
}

// The analytic count of an added step, before verification; false when there is none.
bool analytic_count(uint32_t eff, unsigned bits, nir_const_slot init, nir_const_slot step,
                    nir_const_slot limit, uint32_t mode, int64_t *n)
{
   // Estimates (limit - init) / step, rounded towards zero. The division cases may be off by one,
   // which count_iterations corrects by trying the neighbours; the two inequality cases give the
   // final count.
   nir_const_slot q;
   unsigned qbits = bits;
   switch (eff) {
   case nir_op_ilt: case nir_op_ige: case nir_op_ieq:
      q = eval_op(nir_op_idiv, bits, eval_op(nir_op_isub, bits, limit, init, mode), step, mode);
      break;
   case nir_op_ult: case nir_op_uge:
      q = eval_op(nir_op_udiv, bits, eval_op(nir_op_isub, bits, limit, init, mode), step, mode);
      break;
   case nir_op_flt: case nir_op_fge: case nir_op_feq: {
      const nir_const_slot d =
         eval_op(nir_op_fdiv, bits, eval_op(nir_op_fsub, bits, limit, init, mode), step, mode);
      // The float quotient becomes a 64-bit integer, so the sign test below has to look at bit 63
      // rather than at the top bit of the operand width.
      nir_const_slot sd[16] = {d}, out[16] = {};
      const nir_const_slot *srcs[1] = {sd};
      nir_const_eval_alu_opcode(nir_op_f2i64, out, nullptr, 1, bits, srcs, mode);
      q = out[0];
      qbits = 64;
      break;
   }
   case nir_op_ine:
      // The exit was not taken at iteration 0, so both sides were equal then. A step that is
      // nonzero in the operand width breaks the equality at once, and a zero step keeps it for
      // ever.
      if ((step.u64 & (bits >= 64 ? UINT64_MAX : (UINT64_C(1) << bits) - 1)) == 0)
         return false;
      *n = 1;
      return true;
   case nir_op_fneu:
      // Adds and compares rather than testing the step for zero, because a small step can vanish
      // in rounding: in 32 bits, 2^24 + 1.0 is still 2^24, and such a counter never moves.
      if (slot_true(eval_op(nir_op_feq, bits, init, eval_op(nir_op_fadd, bits, init, step, mode),
                            mode)))
         return false;
      *n = 1;
      return true;
   default: return false;
   }
   // For signed and float counters a negative quotient means that the step leads away from the
   // limit; for unsigned ones a set top bit means a quotient too large to use.
   if ((q.u64 >> (qbits - 1)) & 1)
      return false;
   const int32_t low = (int32_t)(uint32_t)q.u64;
   if (low < 0)
      return false;
   *n = low;
   return true;
}

// Counts the iterations until the exit leaves; false when there is no count.
bool count_iterations(const loop_state *st, const exit_match &m, bool invert, uint32_t eff,
                      const nir_induction_var *iv, nir_const_slot init, nir_const_slot step,
                      nir_const_slot limit, int64_t *n)
{
   const uint32_t mode = st->shader->info.float_controls_execution_mode;
   nir_alu_insn *update = nir_range_alu_producer(iv->update);
   const unsigned bits = update->src[0].src.value->bit_size;
   const nir_loop_scalar basis = {iv->basis, m.induction.component};
   nir_const_slot r;
   // Iteration 0 is tested on the real comparison with init put in for the phi. If the comparison
   // reads the update instead, eval_tree applies one step on the way, so the same call serves both
   // cases.
   if (!nir_loop_eval_with_substitution(&r, m.cmp, m.component, basis, init, m.limit, limit,
                                        mode))
      return false;
   // With invert set, a false comparison leaves the loop; without it, a true one does. The same
   // test recurs below.
   if (slot_true(r) != invert) {
      *n = 0;
      return true;
   }
   const uint32_t op = update->op;
   if (op == nir_op_fmul)
      return false;
   // No formula is used for these updates; the loop is run on constants for up to
   // max_unroll_iterations steps. From 1 with ishl by 1 and an exit at i >= 16, the values are 1,
   // 2, 4, 8, 16 and the count is 4. A longer loop gets no count.
   if (op == nir_op_imul || op == nir_op_ishl || op == nir_op_ishr || op == nir_op_ushr) {
      const uint32_t limit_steps = st->shader->options ? st->shader->options->max_unroll_iterations : 0;
      nir_const_slot v = init;
      for (uint32_t k = 0; k <= limit_steps; k++) {
         if (!nir_loop_eval_with_substitution(&r, m.cmp, m.component, basis, v, m.limit, limit,
                                              mode))
            return false;
         if (slot_true(r) != invert) {
            *n = k;
            return true;
         }
         nir_const_slot next;
         // Both replacements name the phi because it is the one unknown of the update; the caller
         // has already checked that the step is constant.
         if (!nir_loop_eval_with_substitution(&next, update, m.induction.component, basis, v,
                                              basis, v, mode))
            return false;
         v = next;
      }
      return false;
   }
   int64_t q;
   if (!analytic_count(eff, bits, init, step, limit, mode, &q))
      return false;
   if (eff == nir_op_fneu || eff == nir_op_ine) {
      *n = q;
      return true;
   }
   // At iteration k the phi holds init + k * step, but the update already holds one step more, so
   // an exit that compares the update leaves one iteration earlier.
   const int trip_offset = m.induction.value == iv->update ? 1 : 0;
   // The division rounds, and whether reaching the limit itself leaves depends on the comparison,
   // so the neighbours are tried from low to high. From 0 by 3 with an exit at i >= 10, q is 3: 6
   // and 9 stay, 12 leaves, giving 4, or 3 when the update is compared.
   for (int64_t cand = q - 1; cand <= q + 1; cand++) {
      // Candidate 0 would repeat the test made at iteration 0, or give -1 for a compared update.
      if (cand < 1)
         continue;
      const nir_const_slot v = value_after(op, bits, init, step, cand, mode);
      if (compare_leaves(m, invert, v, limit, mode)) {
         *n = cand - trip_offset;
         return true;
      }
   }
   return false;
}

// Works through the exits and keeps the smallest count as trip_bound, since the first exit taken
// ends the loop. An exit that cannot be counted leaves the bound alone but clears exact, because
// it may be taken earlier. Without any count trip_bound stays 0 and limiting_exit is null, and the
// null pointer is what tells this from a real count of 0.
void compute_trip_counts(loop_state *st)
{
   nir_loop_facts *f = st->facts;
   bool exact = true;
   int64_t best = -1;
   nir_loop_exit *limiting = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&f->exits); l; l = nir_seq_link_next(l)) {
      nir_loop_exit *x = nir_link_owner<nir_loop_exit>(l);
      auto inexact = [&]() {
         x->count_inexact = true;
         exact = false;
      };
      nir_alu_insn *c = nir_range_alu_producer(x->if_node->condition.value);
      bool invert = x->continue_from_then;
      if (!c) {
         inexact();
         continue;
      }
      exit_match m;
      bool flip = false;
      if (match_logical(st, c, &m, &flip)) {
         // The other half of the logical operation also has a say in when the loop leaves, so this
         // exit is inexact even if the picked comparison can be counted.
         inexact();
         x->cond_instr = &m.cmp->insn;
         invert ^= flip;
      } else {
         nir_alu_insn *cmp = c;
         uint32_t comp = 0;
         // For the negation of a comparison, the comparison itself is counted with the opposite
         // sense.
         if (c->op == nir_op_inot) {
            comp = c->src[0].swizzle[0];
            cmp = nir_range_alu_producer(c->src[0].src.value);
            invert = !invert;
         }
         if (!is_two_input_compare(cmp) || !find_induction_and_limit(st, cmp, comp, &m)) {
            inexact();
            continue;
         }
      }
      x->induction_on_rhs = !m.limit_on_right;
      const uint32_t eff = invert ? inverse_compare(m.cmp->op) : m.cmp->op;

      nir_const_slot limit;
      bool from_guess = false;
      if (produced_by(m.limit.value, nir_insn_load_const)) {
         limit = nir_insn_as_load_const(producer(m.limit.value))->value[m.limit.component];
      } else {
         // A limit that is not constant gets replaced by a bound or a guess, so the loop's count
         // cannot be exact any more, even if this exit yields a number.
         exact = false;
         const unsigned lbits = m.limit.value->bit_size;
         if (minmax_limit(m, eff, &limit)) {
            x->count_inexact = true;
         } else if (!nir_range_alu_producer(m.limit.value) &&
                    (eff == nir_op_ilt || eff == nir_op_ult) && lbits <= 32) {
            bool failed = false;
            const uint32_t bound = nir_ssa_unsigned_bound_query(
               st->shader, st->ubound_cache, m.limit.value, m.limit.component, &failed);
            // The query answers with an unsigned number. All ones says nothing about the limit,
            // and in a signed comparison a bound with its sign bit set would read as negative:
            // 0x80000000 in 32 bits is the smallest int, not a large limit.
            const bool negative = lbits > 0 && ((uint64_t)bound >> (lbits - 1)) & 1;
            if (bound == 0xffffffffu || (eff == nir_op_ilt && negative)) {
               inexact();
               continue;
            }
            limit = int_slot(bound);
            x->count_inexact = true;
         } else {
            const uint32_t g = guess_limit(st);
            if (!g) {
               inexact();
               continue;
            }
            limit = int_slot(g);
            from_guess = true;
         }
      }

      const nir_induction_var *iv = induction_of(f, m.induction.value);
      x->init_operand = iv->init_operand;
      nir_alu_insn *update = nir_range_alu_producer(iv->update);
      const nir_alu_operand *step_op = iv->step_operand;
      // step_operand points into the update's own source array, so the pointer difference is the
      // index of that source.
      const unsigned step_src = (unsigned)(step_op - update->src);
      const nir_const_slot *step = nir_range_operand_const(update, step_src,
                                                           m.induction.component);
      const nir_value *init_value = iv->init_operand->value;
      nir_const_slot init;
      if (produced_by(init_value, nir_insn_load_const)) {
         init = nir_insn_as_load_const(producer(init_value))->value[m.induction.component];
      } else {
         const unsigned sbits = step_op->src.value->bit_size;
         const uint64_t smax = sbits >= 64 ? UINT64_MAX : (UINT64_C(1) << sbits) - 1;
         const uint64_t lim = limit.u64 & smax;
         // Two forms leave at the high end of the unsigned range: i >= limit, and limit < i, which
         // has one leaving value fewer.
         const bool uge_form = !invert && m.cmp->op == nir_op_uge && m.limit_on_right;
         const bool ult_form = !invert && m.cmp->op == nir_op_ult && !m.limit_on_right;
         if (update->op == nir_op_iadd && step && (uge_form || ult_form)) {
            // The start is unknown, but starting at 0 gives the longest run if the counter cannot
            // jump over the leaving values, and room is how many of those there are. In 8 bits
            // with an exit at i >= 250, room is 6: step 4 takes 249 to 253, which leaves, while
            // step 8 takes it to 257, which wraps to 1 and goes on.
            const uint64_t room = smax - lim + (uge_form ? 1 : 0);
            if (room >= (step->u64 & smax)) {
               init = int_slot(0);
               inexact();
            } else {
               inexact();
               continue;
            }
         } else {
            inexact();
            continue;
         }
      }
      if (!step) {
         inexact();
         continue;
      }

      int64_t n;
      if (!count_iterations(st, m, invert, eff, iv, init, *step, limit, &n)) {
         inexact();
         continue;
      }
      // A count from a guessed limit is kept apart from best, so it affects neither trip_bound nor
      // limiting_exit. The smallest guess is kept, with 0 meaning none so far.
      if (from_guess) {
         x->count_inexact = true;
         if (f->guessed_trip_bound == 0 || f->guessed_trip_bound > n)
            f->guessed_trip_bound = (uint32_t)n;
         continue;
      }
      if (best == -1 || n < best) {
         best = n;
         limiting = x;
      }
   }
   f->trip_count_exact = exact;
   if (best >= 0)
      f->trip_bound = (uint32_t)best;
   f->limiting_exit = limiting;
}

// ---- Cost, marks and forced unrolling -------------------------------------------------------------

bool marked_in_loop(const nir_value *v, uint32_t header_index)
{
   // A flag of 1 means the value becomes constant once the loop is unrolled. Instructions ahead of
   // the loop may still hold flags from other work, so the block number must also be at or after
   // the header's, which needs current block numbers.
   nir_insn *p = producer(v);
   return p->pass_flags == 1 && p->block->block_num >= header_index;
}

bool is_64bit_float_use(const nir_alu_insn *alu)
{
   // Inputs are checked as well as the result, so a comparison of doubles or a conversion from
   // double counts although its result is narrower.
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   if (alu->def.bit_size == 64 && nir_alu_type_base(info.output_type) == nir_type_float)
      return true;
   for (unsigned i = 0; i < info.num_inputs; i++)
      if (alu->src[i].src.value->bit_size == 64 &&
          nir_alu_type_base(info.input_types[i]) == nir_type_float)
         return true;
   return false;
}

// Weights an instruction by how far its lowering expands it. The factors multiply: a
// double-precision add lowered in full software costs 1 * 20 * 100 = 2000 and also sets
// uses_soft_fp64. A lowered 64-bit integer division costs 100, and other lowered 64-bit integer
// operations cost 5.
uint32_t alu_cost(loop_state *st, nir_alu_insn *alu)
{
   const nir_compiler_options *o = st->shader->options;
   uint32_t cost = 1;
   if (alu->op == nir_op_flrp && o) {
      const unsigned bits = alu->def.bit_size;
      if ((bits == 16 && o->lower_flrp16) || (bits == 32 && o->lower_flrp32) ||
          (bits == 64 && o->lower_flrp64))
         cost = 3;
   }
   if (alu->def.bit_size != 64 && alu->src[0].src.value->bit_size != 64)
      return cost;
   if (!o)
      return cost;
   if (is_64bit_float_use(alu)) {
      if (o->lower_doubles_options & nir_fp64_option_of_op(alu->op)) {
         cost *= 20;
         if (o->lower_doubles_options & nir_fp64_full_software) {
            cost *= 100;
            st->facts->uses_soft_fp64 = true;
         }
      }
   } else if (o->lower_int64_options & nir_int64_option_of_op(alu->op)) {
      switch (alu->op) {
      case nir_op_idiv: case nir_op_udiv: case nir_op_imod: case nir_op_umod: case nir_op_irem:
         cost *= 100;
         break;
      default: cost *= 5; break;
      }
   }
   return cost;
}

// Gives what an instruction adds to one unrolled copy of the body. Values that turn constant in
// the copy are marked in pass_flags and cost nothing. A use depends on its producer having been
// marked earlier, so instructions must be passed in walk order.
uint32_t insn_cost(loop_state *st, nir_insn *i, nir_bblock *header)
{
   const uint32_t h = header->block_num;
   switch (i->kind) {
   case nir_insn_phi: {
      if (i->block != header)
         return 0;
      const nir_induction_var *iv = induction_of(st->facts, &nir_insn_as_phi(i)->def);
      // With a constant start and a constant step the phi is a known number in an unrolled copy.
      if (iv && iv->basis == &nir_insn_as_phi(i)->def &&
          produced_by(iv->init_operand->value, nir_insn_load_const) &&
          produced_by(iv->step_operand->src.value, nir_insn_load_const))
         i->pass_flags = 1;
      return 0;
   }
   case nir_insn_tex: case nir_insn_intrinsic: return 1;
   case nir_insn_alu: break;
   default: return 0;
   }
   nir_alu_insn *alu = nir_insn_as_alu(i);
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   bool all_known = true;
   // Known inputs give a known result, so the marks spread forward: with i marked, both the
   // multiply and the add of i * 4 + 1 are free and marked.
   for (unsigned s = 0; s < info.num_inputs && all_known; s++) {
      const nir_value *v = alu->src[s].src.value;
      all_known = produced_by(v, nir_insn_load_const) || marked_in_loop(v, h);
   }
   if (all_known) {
      i->pass_flags = 1;
      return 0;
   }
   // With a known condition the select reduces to one of its inputs. It is not marked itself,
   // because that input may still be unknown.
   if ((info.algebraic_properties & NIR_OP_IS_SELECTION) &&
       marked_in_loop(alu->src[0].src.value, h))
      return 0;
   if (alu->op == nir_op_mov || nir_op_is_vector_ctor(alu->op))
      return 0;
   // Such a multiply can be fused into the add that follows, and the add carries the cost.
   if ((alu->op == nir_op_fmul || alu->op == nir_op_fmulz) && nir_value_feeds_only_fadd(&alu->def))
      return 0;
   return alu_cost(st, alu);
}

bool within(uint32_t modes, uint32_t allowed)
{
   // True when modes has no bit outside allowed, so an empty set passes.
   return (modes & ~allowed) == 0;
}

bool deref_forces(loop_state *st, nir_value *deref, bool use_force_flag)
{
   // Zero means that no induction variable indexes an array here, which rules out all the reasons
   // to force unrolling tested below, the force flag included.
   const uint32_t n = nir_loop_array_length_via_induction(st->facts, deref, nullptr);
   if (!n || producer(deref)->kind != nir_insn_deref)
      return false;
   const uint32_t modes = nir_insn_as_deref(producer(deref))->modes;
   constexpr uint32_t io_and_temps =
      nir_var_shader_in | nir_var_shader_out | nir_var_shader_temp | nir_var_function_temp;
   // A loop whose trip count is unknown cannot be unrolled into constant indices: only a known
   // count at most the array's length forces it.
   const bool small_loop = st->facts->trip_bound != 0 && n >= st->facts->trip_bound;
   return (small_loop && within(modes, io_and_temps)) || within(modes, st->modes) ||
          (use_force_flag && st->force);
}

bool insn_forces_unroll(loop_state *st, nir_insn *i)
{
   if (i->kind == nir_insn_tex) {
      nir_tex_insn *tex = nir_insn_as_tex(i);
      // The first sampler deref settles the answer. Texture instructions are the one case that
      // lets the force flag count; plain loads, stores and copies pass false.
      for (unsigned s = 0; s < tex->num_srcs; s++)
         if (tex->src[s].src_type == nir_tex_src_sampler_deref)
            return deref_forces(st, tex->src[s].src.value, true);
      return false;
   }
   if (i->kind != nir_insn_intrinsic)
      return false;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
   switch (in->intrinsic) {
   case nir_intrinsic_load_deref: case nir_intrinsic_store_deref:
      return deref_forces(st, in->src[0].value, false);
   case nir_intrinsic_copy_deref:
      return deref_forces(st, in->src[0].value, false) || deref_forces(st, in->src[1].value, false);
   default: return false;
   }
}

// Clears an instruction's flag just before costing it, so marks left by the earlier analysis of an
// inner loop do not leak in. branches_fold starts from the exactness of the trip count and
// survives if no if in the loop has an unmarked condition.
void estimate_cost(loop_state *st)
{
   nir_loop_facts *f = st->facts;
   nir_bblock *header = first_block(&st->loop->body);
   f->branches_fold = f->trip_count_exact;
   foreach_loop_block(st->loop, [&](nir_bblock *b) {
      for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i)) {
         i->pass_flags = 0;
         f->estimated_cost += insn_cost(st, i, header);
      }
      // The block's instructions have been costed by now, so a condition computed in this block
      // already carries its mark.
      if (nir_if_node *nif = nir_block_next_if(b))
         if (!marked_in_loop(nif->condition.value, header->block_num))
            f->branches_fold = false;
      if (!f->unroll_forced)
         for (nir_insn *i = nir_block_first_insn(b); i; i = nir_insn_next(i))
            if (insn_forces_unroll(st, i)) {
               f->unroll_forced = true;
               break;
            }
   });
}

// ---- One loop ----------------------------------------------------------------------------------------

void analyze_loop(loop_state *st)
{
   // Replaces the loop's facts. They are attached before any check is made, so an early return
   // leaves facts that are partly filled: trip_bound and estimated_cost are then still 0. Exits
   // and induction variables must both be found before trip counts, which combine the two.
   nir_loop_node *loop = st->loop;
   memctx_free(loop->info);
   loop->info = nullptr;
   auto *f = static_cast<nir_loop_facts *>(memctx_zalloc(loop, sizeof(nir_loop_facts)));
   if (!f)
      return;
   nir_seq_list_init(&f->exits);
   f->induction_table = util_hashmap_create_pointer_keyed(f);
   loop->info = f;
   st->facts = f;
   if (!f->induction_table)
      return;
   if (!find_exits(st)) {
      // The exits found before the search gave up describe only part of the loop, so they are
      // dropped rather than kept beside is_complex.
      f->is_complex = true;
      free_exits(f);
      return;
   }
   if (nir_seq_list_is_empty(&f->exits))
      return;
   if (!find_induction_vars(st))
      return;
   compute_trip_counts(st);
   estimate_cost(st);
}

void analyze_list(loop_state *st, nir_seq_list *list);

void analyze_node(loop_state *st, nir_cf_item *node)
{
   if (node->kind == nir_cf_if) {
      analyze_list(st, &nir_cf_as_if(node)->then_list);
      analyze_list(st, &nir_cf_as_if(node)->else_list);
   } else if (node->kind == nir_cf_loop) {
      nir_loop_node *loop = nir_cf_as_loop(node);
      // The recursion overwrites st->loop and st->facts for inner loops, so st->loop is set after
      // it; analyze_loop then sets facts.
      analyze_list(st, &loop->body);
      st->loop = loop;
      analyze_loop(st);
   }
}

void analyze_list(loop_state *st, nir_seq_list *list)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l))
      analyze_node(st, nir_cf_from_link(l));
}

} // namespace

// ---- Interfaces --------------------------------------------------------------------------------------

bool nir_cf_node_has_other_jump(nir_cf_item *node, const nir_jump_insn *jump)
{
   // Looks for a jump other than the given one, and with null any jump counts. A nested loop
   // answers false because the breaks and continues in it act on that loop, not on the one being
   // examined.
   switch (node->kind) {
   case nir_cf_block: {
      nir_insn *last = nir_block_last_insn(nir_cf_as_block(node));
      return last && last->kind == nir_insn_jump && nir_insn_as_jump(last) != jump;
   }
   case nir_cf_if:
      return list_has_other_jump(&nir_cf_as_if(node)->then_list, jump) ||
             list_has_other_jump(&nir_cf_as_if(node)->else_list, jump);
   default: return false;
   }
}

bool nir_loop_eval_with_substitution(nir_const_slot *result, nir_alu_insn *alu,
                                     uint32_t component, nir_loop_scalar sub0,
                                     nir_const_slot val0, nir_loop_scalar sub1,
                                     nir_const_slot val1, uint32_t float_mode)
{
   // sub0 is matched before sub1, so its value wins when both name the same scalar. On failure the
   // result is not written.
   const nir_loop_scalar subs[2] = {sub0, sub1};
   const nir_const_slot vals[2] = {val0, val1};
   return eval_tree(result, alu, component, subs, vals, float_mode, 0);
}

// True when the uses end in fadd, possibly through fneg or fabs. Uses as an if condition are
// skipped, and a value without uses also gives true.
bool nir_value_feeds_only_fadd(nir_value *value)
{
   // Follows fneg and fabs with an explicit stack of values still to check.
   nir_value *pending[16];
   unsigned count = 0;
   pending[count++] = value;
   while (count) {
      nir_value *v = pending[--count];
      for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next) {
         nir_operand *op = nir_operand_from_use(u);
         if (nir_operand_is_if_condition(op))
            continue;
         nir_insn *user = nir_operand_parent_insn(op);
         if (user->kind != nir_insn_alu)
            return false;
         nir_alu_insn *alu = nir_insn_as_alu(user);
         if (alu->op == nir_op_fadd)
            continue;
         if (alu->op != nir_op_fneg && alu->op != nir_op_fabs)
            return false;
         // A full stack answers false, which makes insn_cost charge for the multiply instead of
         // treating it as free.
         if (count == 16)
            return false;
         pending[count++] = &alu->def;
      }
   }
   return true;
}

bool nir_value_is_uniform_expr(nir_value *value)
{
   // Depth-limited: an expression too deep to check is not taken as uniform.
   nir_value *pending[32];
   unsigned count = 0;
   pending[count++] = value;
   while (count) {
      nir_value *v = pending[--count];
      if (produced_by(v, nir_insn_load_const) || is_load_ubo(v))
         continue;
      nir_alu_insn *alu = nir_range_alu_producer(v);
      if (!alu)
         return false;
      // A subexpression read twice is pushed twice, so sharing fills the stack as quickly as
      // separate operands would.
      for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++) {
         if (count == 32)
            return false;
         pending[count++] = alu->src[i].src.value;
      }
   }
   return true;
}

// Climbs from the deref towards its variable and stops at the first array step indexed by an
// induction variable. The length is that of the parent's type: for a[j][i] with i the counter, it
// is the length of a[j], and j is not looked at. Zero means no such step was found before the
// chain ended.
uint32_t nir_loop_array_length_via_induction(const nir_loop_facts *facts, nir_value *deref,
                                             nir_induction_var **out)
{
   nir_value *v = deref;
   while (producer(v)->kind == nir_insn_deref) {
      nir_deref_insn *d = nir_insn_as_deref(producer(v));
      if (d->deref_type == nir_deref_type_var)
         return 0;
      if (d->deref_type == nir_deref_type_array) {
         if (nir_induction_var *iv = induction_of(facts, d->arr.index.value)) {
            if (out)
               *out = iv;
            nir_insn *parent = producer(d->parent.value);
            if (parent->kind != nir_insn_deref)
               return 0;
            return glsl_type_length(nir_insn_as_deref(parent)->type);
         }
      }
      v = d->parent.value;
   }
   return 0;
}

void nir_impl_analyze_loops(nir_func_body *impl, uint32_t modes, bool force)
{
   // Block numbers must be current because marked_in_loop compares them with the header's.
   nir_impl_ensure_metadata(impl, nir_md_block_numbers);
   loop_state st = {};
   st.shader = impl->function->shader;
   st.impl = impl;
   st.modes = modes;
   st.force = force;
   // Created without an owning context, so it has to be destroyed by hand once the loops are done.
   st.ubound_cache = util_hashmap_create_pointer_keyed(nullptr);
   if (st.ubound_cache)
      analyze_list(&st, &impl->body);
   impl->loop_md_modes = modes;
   impl->loop_md_force = force;
   util_hashmap_destroy(st.ubound_cache, nullptr);
}
