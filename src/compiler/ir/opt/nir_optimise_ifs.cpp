// If optimisations: inside a branch of an if its condition is known, and so is what the
// condition implies (the operands of a conjunction, the sides of an equality), so uses there are
// rewritten to constants or to the other side of the equality.
#include <vector>

#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"

namespace {

// Which branches a rewrite may touch.
constexpr unsigned IF_BOTH = 0, IF_THEN_ONLY = 1, IF_ELSE_ONLY = 2;
// Bounds the recursion through nested conjunctions. propagate_if starts the operands of the outer
// iand at depth 1, so an iand met at depths 1 to 9 is still split and one at depth 10 is left
// alone.
constexpr unsigned MAX_EQUALITY_DEPTH = 10;


// The producer is dereferenced without a null test, so the value must have one.
nir_alu_insn *alu_producer(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
}

// A snapshot of the use ring. Callers redirect uses while they iterate, which unlinks entries from
// the ring, so walking the ring itself would lose its place.
std::vector<nir_operand *> uses_of(nir_value *v)
{
   std::vector<nir_operand *> out;
   for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next)
      out.push_back(nir_operand_from_use(u));
   return out;
}

// The use is unlinked while the operand still names the old value and linked after it names the
// new one, which keeps both use rings in step with the operand.
void redirect(nir_operand *op, nir_value *to)
{
   nir_operand_unlink_use(op);
   op->value = to;
   nir_operand_link_use(op);
}

// The block of a use, with the builder where something it reads may be built.
nir_bblock *place_at_use(nir_build_ctx *b, nir_operand *op)
{
   // An if reads its condition at the end of the block in front of it, so that block counts as the
   // place of the use, not a block inside the if.
   if (nir_operand_is_if_condition(op)) {
      nir_bblock *block = nir_cf_node_walk_prev(&nir_operand_parent_if(op)->cf);
      nir_builder_set_cursor(b, nir_insert_after_block, block);
      return block;
   }
   nir_insn *user = nir_operand_parent_insn(op);
   // A phi reads each source on the edge from its predecessor. Anything built for it goes at the
   // end of that predecessor, but before a closing jump, which must stay last.
   if (user->kind == nir_insn_phi) {
      nir_bblock *pred = nir_operand_use_block(op);
      nir_insn *last = nir_block_last_insn(pred);
      if (last && last->kind == nir_insn_jump)
         nir_builder_set_cursor(b, nir_insert_before_instr, last);
      else
         nir_builder_set_cursor(b, nir_insert_after_block, pred);
      return pred;
   }
   nir_builder_set_cursor(b, nir_insert_before_instr, user);
   return user->block;
}

// Built at the builder's current cursor, so place_at_use has to run first for the constant to
// dominate its reader.
nir_value *branch_constant(nir_build_ctx *b, bool value)
{
   return nir_builder_imm_int(b, value, 1);
}

// The branch whose value a block sees, if any: 1 then, 2 else, 0 neither (as allowed).
unsigned branch_of(nir_if_node *f, nir_bblock *block, unsigned which)
{
   // A block belongs to a branch when the branch's first block dominates it. Blocks after the if
   // are normally dominated by neither branch, but they are by one branch if the other always
   // jumps away, and then the condition is known there too.
   if (which != IF_ELSE_ONLY && nir_dom_tree_contains(nir_list_first_block(&f->then_list), block))
      return 1;
   if (which != IF_THEN_ONLY && nir_dom_tree_contains(nir_list_first_block(&f->else_list), block))
      return 2;
   return 0;
}

bool is_propagating_user(const nir_alu_insn *a, const nir_operand *op, unsigned which)
{
   switch (a->op) {
   // A bcsel qualifies only through its selector, and only when both branches may be rewritten; a
   // condition that is one of the selected values does not count.
   case nir_op_bcsel: return which == IF_BOTH && op == &a->src[0].src;
   case nir_op_b2i32:
   case nir_op_inot:
   case nir_op_ior:
   case nir_op_iand: return true;
   default: return false;
   }
}

} // namespace

// Builds a copy of the operation at the cursor with other source values but the same swizzles, so
// each new source must have the components those swizzles read. The original stays for its
// remaining users.
nir_value *nir_alu_clone_with_srcs(nir_build_ctx *b, const nir_alu_insn *alu, nir_value *const *srcs)
{
   nir_alu_insn *copy = nir_alu_alloc(b->shader, alu->op);
   copy->flags = alu->flags & ~3u;
   for (unsigned i = 0; i < nir_alu_op_table[alu->op].num_inputs; i++) {
      copy->src[i].src.value = srcs[i];
      for (unsigned c = 0; c < 16; c++)
         copy->src[i].swizzle[c] = alu->src[i].swizzle[c];
   }
   nir_value_setup(&copy->insn, &copy->def, alu->def.num_components, alu->def.bit_size);
   nir_builder_emit_instr(b, &copy->insn);
   return &copy->def;
}

// Handles one use in two steps. A use inside a branch becomes a constant directly. If the reader
// is a simple ALU operation, uses of its result inside a branch also get a clone of it with the
// constant put in, which helps when the operation itself sits before the if.
bool nir_if_rewrite_condition_use(nir_build_ctx *b, nir_if_node *f, nir_operand *use, bool invert,
                                  unsigned which)
{
   bool progress = false;
   nir_bblock *block = place_at_use(b, use);
   if (unsigned br = branch_of(f, block, which)) {
      // With invert false the value is true in the then branch and false in the else branch; with
      // invert true, as for x in "if (!x)", it is the other way round.
      redirect(use, branch_constant(b, br == 1 ? !invert : invert));
      progress = true;
   }
   if (nir_operand_is_if_condition(use))
      return progress;
   nir_insn *user = nir_operand_parent_insn(use);
   if (user->kind != nir_insn_alu || !is_propagating_user(nir_insn_as_alu(user), use, which))
      return progress;
   nir_alu_insn *a = nir_insn_as_alu(user);
   // Read after the possible redirect above: if the use already became a constant, that constant
   // is the source to look for in the clones.
   nir_value *current = use->value;
   for (nir_operand *w : uses_of(&a->def)) {
      // Moves the cursor to this reader, so the constant and the clone are built right where they
      // are needed and dominate it.
      nir_bblock *wb = place_at_use(b, w);
      const unsigned br = branch_of(f, wb, which);
      if (!br)
         continue;
      nir_value *srcs[NIR_MAX_ALU_INPUTS];
      // Each source that reads the value is replaced, so iand(c, c) gets constants on both sides.
      // For iand(c, d) used in the then branch, the clone is iand(true, d), left for later
      // folding.
      for (unsigned i = 0; i < nir_alu_op_table[a->op].num_inputs; i++)
         srcs[i] = a->src[i].src.value == current ? branch_constant(b, br == 1 ? !invert : invert)
                                                  : a->src[i].src.value;
      redirect(w, nir_alu_clone_with_srcs(b, a, srcs));
      progress = true;
   }
   return progress;
}

namespace {

// The excepted operand is the one through which the condition was reached, such as the if's own
// condition or the source of its inot.
bool rewrite_all_uses(nir_build_ctx *b, nir_if_node *f, nir_value *v, const nir_operand *except,
                      bool invert, unsigned which)
{
   bool progress = false;
   for (nir_operand *u : uses_of(v))
      if (u != except)
         progress |= nir_if_rewrite_condition_use(b, f, u, invert, which);
   return progress;
}

// Emitted at the top of the function, so the undefined value dominates whatever place it is later
// used in.
nir_value *undef_at_top(nir_build_ctx *b, unsigned n, unsigned bits)
{
   nir_undef_insn *u = nir_undef_alloc(b->shader, n, bits);
   nir_builder_emit_at_impl_top(b, &u->insn);
   return &u->def;
}

} // namespace

// Inside one branch, uses of component c of v read component rc of r instead. r must be available
// before the if, because the replacement is built there, once, for all the uses.
bool nir_if_replace_scalar_uses(nir_build_ctx *b, nir_if_node *f, bool in_else, nir_value *v,
                                unsigned c, nir_value *r, unsigned rc)
{
   nir_seq_list *branch = in_else ? &f->else_list : &f->then_list;
   // Membership is tested by block number, so the numbering must be current and blocks of a branch
   // must be numbered contiguously.
   const uint32_t lo = nir_list_first_block(branch)->block_num, hi = nir_list_last_block(branch)->block_num;
   nir_value *replacement = nullptr;
   bool progress = false;
   for (nir_operand *u : uses_of(v)) {
      if (nir_operand_is_if_condition(u) || c >= 32)
         continue;
      const nir_insn *user = nir_operand_parent_insn(u);
      // Only readers of exactly component c qualify, since the other components of the replacement
      // are undefined. For c = 2 the read mask must be 4; a reader of components 0 and 2 has mask
      // 5 and is skipped.
      if (user->block->block_num < lo || user->block->block_num > hi || nir_operand_read_mask(u) != 1u << c)
         continue;
      // Built on the first matching use, so an if without one gains no instructions.
      if (!replacement) {
         nir_builder_set_cursor(b, nir_insert_after_block, nir_cf_node_walk_prev(&f->cf));
         replacement = nir_builder_channel_of(b, r, rc);
         if (v->num_components > 1) {
            nir_value *undef = undef_at_top(b, v->num_components, v->bit_size);
            nir_scalar_pick picks[16];
            // Keeps the width of v, so the readers' swizzles stay valid: for a vec4 and c = 1 this
            // gives (undef, r, undef, undef).
            for (unsigned i = 0; i < v->num_components; i++)
               picks[i] = i == c ? nir_scalar_pick{replacement, 0} : nir_scalar_pick{undef, i};
            replacement = nir_builder_vec_from_scalars(b, picks, v->num_components);
         }
      }
      redirect(u, replacement);
      progress = true;
   }
   return progress;
}

namespace {

bool is_subgroup_read(const nir_insn *p)
{
   if (p->kind != nir_insn_intrinsic)
      return false;
   const nir_intrinsic_insn *in = nir_insn_as_intrinsic(p);
   // A reduce counts only with cluster size 0, that is, over the whole subgroup; a clustered one
   // may differ between clusters.
   return in->intrinsic == nir_intrinsic_read_first_invocation ||
          in->intrinsic == nir_intrinsic_read_invocation ||
          (in->intrinsic == nir_intrinsic_reduce && nir_intrinsic_cluster_size(in) == 0);
}

// An equality of the condition: inside the branch where it holds, uses of one side read the
// other (a constant, or a subgroup-uniform read of the same value).
bool equality_step(nir_build_ctx *b, nir_if_node *f, nir_alu_insn *q, unsigned c)
{
   // For ieq the sides are equal in the then branch; for ine they are equal where the comparison
   // failed, in the else branch.
   const bool in_else = q->op == nir_op_ine;
   // Each side is tried in turn as the replacement k for the other side t. A constant t is never
   // replaced, so comparing two constants changes nothing.
   for (unsigned s = 0; s < 2; s++) {
      nir_value *k = q->src[s].src.value, *t = q->src[1 - s].src.value;
      const unsigned kc = q->src[s].swizzle[c], tc = q->src[1 - s].swizzle[c];
      if (nir_value_producer(t)->kind == nir_insn_load_const)
         continue;
      nir_insn *kp = nir_value_producer(k);
      if (kp->kind == nir_insn_load_const)
         return nir_if_replace_scalar_uses(b, f, in_else, t, tc, k, kc);
      if (!is_subgroup_read(kp))
         continue;
      nir_intrinsic_insn *read = nir_insn_as_intrinsic(kp);
      // The read must be of the very scalar it is compared with, looking through copies: x ==
      // read_first_invocation(x) lets uses of x in the branch take the subgroup-uniform result.
      const nir_scalar_ref from = nir_scalar_follow_copies(read->src[0].value, kc);
      if (from.value != t || from.component != tc)
         continue;
      bool progress = nir_if_replace_scalar_uses(b, f, in_else, t, tc, k, kc);
      // When the read reached t through a copy, the copied value is a separate definition with its
      // own uses, which are replaced as well.
      if (read->src[0].value != t || kc != tc)
         progress |= nir_if_replace_scalar_uses(b, f, in_else, read->src[0].value, kc, k, kc);
      return progress;
   }
   return false;
}

} // namespace

bool nir_if_propagate_equality(nir_build_ctx *b, nir_if_node *f, nir_value *v, unsigned c,
                               unsigned depth)
{
   nir_alu_insn *a = alu_producer(v);
   if (!a)
      return false;
   // If a conjunction holds, both operands hold, so each is searched for equalities.
   if (a->op == nir_op_iand && depth < MAX_EQUALITY_DEPTH) {
      bool progress = nir_if_propagate_equality(b, f, a->src[0].src.value, a->src[0].swizzle[c], depth + 1);
      progress |= nir_if_propagate_equality(b, f, a->src[1].src.value, a->src[1].swizzle[c], depth + 1);
      return progress;
   }
   // An ine is accepted only at depth 0, as the whole condition. Below an iand, a false
   // conjunction does not tell which operand failed, so nothing is known in the else branch.
   if (a->op == nir_op_ieq || (a->op == nir_op_ine && depth == 0))
      return equality_step(b, f, a, c);
   return false;
}

namespace {

bool any_source_undef(nir_phi_insn *phi)
{
   // A phi that already has an undefined source is passed over by the caller, so running the pass
   // again does not replace the same source and report progress without end.
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l))
      if (nir_value_producer(nir_link_owner<nir_phi_source>(l)->src.value)->kind == nir_insn_undef)
         return true;
   return false;
}

bool uses_dominated_by(nir_value *v, nir_bblock *dom)
{
   for (nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next)
      if (!nir_dom_tree_contains(dom, nir_operand_use_block(nir_operand_from_use(u))))
         return false;
   return true;
}

// if (c) {...} phis; if (c) {...}: a phi used only in one branch of the second if never needs
// its value from the first if's other branch.
bool undefine_unneeded_phi_sources(nir_build_ctx *b, nir_if_node *f)
{
   // An if is followed by a block in its control-flow list, and that block holds the phis merging
   // the two branches.
   nir_bblock *between = nir_cf_as_block(nir_cf_from_link(f->cf.link.next));
   nir_if_node *g = nir_block_next_if(between);
   if (!g || !nir_srcs_refer_same_def(&g->condition, &f->condition))
      return false;
   bool progress = false;
   for (nir_insn *i = nir_block_first_insn(between); i && i->kind == nir_insn_phi; i = nir_insn_next(i)) {
      nir_phi_insn *phi = nir_insn_as_phi(i);
      if (any_source_undef(phi))
         continue;
      // Example: a phi read only in the second then branch matters only when c is true, so the
      // value arriving from the first else branch can be undefined. The opposite branch is handled
      // alike.
      nir_bblock *other = nullptr;
      if (uses_dominated_by(&phi->def, nir_list_first_block(&g->then_list)))
         other = nir_list_last_block(&f->else_list);
      else if (uses_dominated_by(&phi->def, nir_list_first_block(&g->else_list)))
         other = nir_list_last_block(&f->then_list);
      if (!other)
         continue;
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
         nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
         if (s->pred == other) {
            redirect(&s->src, undef_at_top(b, phi->def.num_components, phi->def.bit_size));
            progress = true;
         }
      }
   }
   return progress;
}

bool propagate_if(nir_build_ctx *b, nir_if_node *f)
{
   nir_value *cond = f->condition.value;
   // The condition itself is known in both branches, so both may be rewritten.
   bool progress = rewrite_all_uses(b, f, cond, &f->condition, false, IF_BOTH);

   nir_alu_insn *p = alu_producer(cond);
   bool invert = false;
   // For "if (!x)" the facts about x are propagated too, and the search for iand or ior continues
   // from x with the sense flipped.
   if (p && p->op == nir_op_inot && p->src[0].src.value->num_components == 1) {
      nir_value *x = p->src[0].src.value;
      progress |= rewrite_all_uses(b, f, x, &p->src[0].src, true, IF_BOTH);
      p = alu_producer(x);
      invert = true;
   }
   if (p && (p->op == nir_op_iand || p->op == nir_op_ior)) {
      // A true iand fixes both operands and a false ior does too; the opposite outcomes leave them
      // open. So iand informs only the then branch and ior only the else branch, and a negation
      // swaps the two: for !(a && b), both are true in the else branch.
      unsigned which = p->op == nir_op_iand ? IF_THEN_ONLY : IF_ELSE_ONLY;
      if (invert)
         which = which == IF_THEN_ONLY ? IF_ELSE_ONLY : IF_THEN_ONLY;
      for (unsigned s = 0; s < 2; s++) {
         nir_value *y = p->src[s].src.value;
         if (y->num_components != 1)
            continue;
         progress |= rewrite_all_uses(b, f, y, nullptr, invert, which);
         nir_alu_insn *yn = alu_producer(y);
         // An operand that is itself a negation gives one more fact: from "a && !z" the then
         // branch also learns that z is false.
         if (yn && yn->op == nir_op_inot && yn->src[0].src.value->num_components == 1)
            progress |= rewrite_all_uses(b, f, yn->src[0].src.value, &yn->src[0].src, !invert, which);
      }
   }

   // Equalities are looked up from the condition with copies removed, and the component is carried
   // along, as the comparison may be one lane of a vector.
   const nir_scalar_ref s = nir_scalar_follow_copies(f->condition.value, 0);
   if (nir_alu_insn *sa = alu_producer(s.value)) {
      if (sa->op == nir_op_iand) {
         // Depth 1 marks these as operands of a conjunction, which rules out ine.
         progress |= nir_if_propagate_equality(b, f, sa->src[0].src.value, sa->src[0].swizzle[s.component], 1);
         progress |= nir_if_propagate_equality(b, f, sa->src[1].src.value, sa->src[1].swizzle[s.component], 1);
      } else if (sa->op == nir_op_ieq || sa->op == nir_op_ine) {
         progress |= equality_step(b, f, sa, s.component);
      }
   }
   progress |= undefine_unneeded_phi_sources(b, f);
   return progress;
}

} // namespace

bool nir_if_propagate_conditions(nir_build_ctx *b, nir_seq_list *list, uint32_t options)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_loop) {
         // Nested lists are handled before the node that holds them, so inner ifs are rewritten
         // first.
         progress |= nir_if_propagate_conditions(b, &nir_cf_as_loop(node)->body, options);
         progress |= nir_if_split_header_phi_ops(b, nir_cf_as_loop(node), options);
      } else if (node->kind == nir_cf_if) {
         nir_if_node *f = nir_cf_as_if(node);
         progress |= nir_if_propagate_conditions(b, &f->then_list, options);
         progress |= nir_if_propagate_conditions(b, &f->else_list, options);
         progress |= propagate_if(b, f);
      }
   }
   return progress;
}

namespace {

// A source read at component 0 through copies as a boolean constant: 1 true, 0 false, -1 other.
int boolean_constant(nir_value *v)
{
   const nir_scalar_ref s = nir_scalar_follow_copies(v, 0);
   const nir_const_slot *slots = nir_value_constant_slots(s.value);
   if (!slots)
      return -1;
   const unsigned bits = s.value->bit_size;
   const uint64_t x = nir_const_slot_zext(slots[s.component], bits);
   if (bits == 1)
      return x != 0;
   // Wider booleans are true only with all bits set: at 32 bits 0xffffffff gives 1, 0 gives 0, and
   // the integer 1 gives -1. The 64-bit case is separate because shifting by 64 is undefined.
   const uint64_t ones = bits == 64 ? ~0ull : (1ull << bits) - 1;
   return x == ones ? 1 : x == 0 ? 0 : -1;
}

// A boolean phi after the if that re-creates its condition (or its negation) becomes it.
bool fold_boolean_phis(nir_build_ctx *b, nir_if_node *f)
{
   nir_value *cond = f->condition.value;
   nir_bblock *after = nir_cf_as_block(nir_cf_from_link(f->cf.link.next));
   nir_bblock *then_last = nir_list_last_block(&f->then_list);
   bool progress = false;
   nir_insn *next;
   for (nir_insn *i = nir_block_first_insn(after); i && i->kind == nir_insn_phi; i = next) {
      next = nir_insn_next(i);
      nir_phi_insn *phi = nir_insn_as_phi(i);
      // The condition takes the phi's place directly, so both must be scalars of the same size.
      if (phi->def.num_components != 1 || phi->def.bit_size != cond->bit_size)
         continue;
      int then_value = -1, else_value = -1;
      bool known = true;
      for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l && known; l = nir_seq_link_next(l)) {
         nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
         const int v = boolean_constant(src->src.value);
         known = v >= 0;
         (src->pred == then_last ? then_value : else_value) = v;
      }
      // Both sides need a known constant and the two must differ. A side with no phi source, as
      // when that branch jumps away, keeps -1 and the phi stays.
      if (!known || then_value < 0 || else_value < 0 || then_value == else_value)
         continue;
      nir_value *replacement = cond;
      // True from then and false from else is the condition itself; the reverse needs an inot,
      // built before the if so that it dominates the block after it.
      if (!then_value) {
         nir_builder_set_cursor(b, nir_insert_after_block, nir_cf_node_walk_prev(&f->cf));
         replacement = nir_builder_alu_1src(b, nir_op_inot, cond);
      }
      // The uses are moved first, so the phi has no readers left when it is detached and freed.
      nir_value_move_all_uses(&phi->def, replacement);
      nir_instr_detach(i);
      nir_instr_free_storage(i);
      progress = true;
   }
   return progress;
}

} // namespace

bool nir_if_restructure_blocks(nir_build_ctx *b, nir_seq_list *list, uint32_t options)
{
   bool progress = false;
   // The next link is read only after the node has been processed, so the walk follows the list as
   // the restructuring left it.
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_loop) {
         progress |= nir_if_restructure_blocks(b, &nir_cf_as_loop(node)->body, options);
         progress |= nir_if_fold_header_selects(b, nir_cf_as_loop(node));
      } else if (node->kind == nir_cf_if) {
         nir_if_node *f = nir_cf_as_if(node);
         progress |= nir_if_restructure_blocks(b, &f->then_list, options);
         progress |= nir_if_restructure_blocks(b, &f->else_list, options);
         progress |= nir_if_merge_with_next(f);
         progress |= nir_if_turn_around_empty_then(b, f);
         if (options & NIR_OPT_IFS_FOLD_BOOLEAN_PHIS)
            progress |= fold_boolean_phis(b, f);
      }
   }
   return progress;
}

bool nir_pass_optimise_ifs(nir_shader_ir *shader, uint32_t options)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // Propagation relies on both: branch_of asks for dominance and nir_if_replace_scalar_uses
      // compares block numbers.
      nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
      nir_build_ctx b = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
      const bool r1 = nir_if_propagate_conditions(&b, &impl->body, options);
      // Propagation rewrites values but leaves the blocks in place, so control-flow metadata
      // survives it. The restructuring and peeling below change the blocks themselves and keep
      // none.
      progress |= nir_impl_settle_metadata(r1, impl, nir_md_cfg_kept);
      const bool r2 = nir_if_restructure_blocks(&b, &impl->body, options);
      const bool r3 = nir_loop_peel_first_iteration_if(&impl->body);
      progress |= nir_impl_settle_metadata(r2 || r3, impl, nir_md_none);
      // The peeling leaves the values it moved in registers.
      if (r3)
         nir_pass_registers_to_ssa(impl);
   }
   return progress;
}
