// Loop unrolling: loops whose iteration count the loop analysis settled become straight-line
// copies of their bodies. Innermost loops go first and one loop per list per run; a loop that
// runs at most once loses its loop construct, a loop with an exact count is unrolled completely,
// one with one or two exit tests and a bounded count keeps the tests in every copy, and one
// whose single exit test's count was guessed from the arrays it indexes is unrolled that many
// times and followed by a loop, marked as partially unrolled, for the remaining iterations.
//
// The loop is first put into loop-closed form and its phis into registers, so that copies
// communicate through registers; the body goes back to SSA form afterwards.
//
// A loop marked for unrolling skips the cost estimate but not an upper bound: unrolling a
// million iterations would only exhaust memory.
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/analysis/nir_loop_analysis.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/vars/nir_var_passes.h"

namespace {

// Limits of a loop marked for unrolling.
constexpr uint32_t NIR_UNROLL_FORCED_MAX_ITERATIONS = 256;
constexpr uint64_t NIR_UNROLL_FORCED_MAX_INSTRUCTIONS = 1u << 16;
// The cost budget per allowed iteration.
constexpr uint32_t NIR_UNROLL_COST_PER_ITERATION = 26;


nir_seq_list *continue_branch(nir_loop_exit *x)
{
   return x->continue_from_then ? &x->if_node->then_list : &x->if_node->else_list;
}
nir_seq_list *break_branch(nir_loop_exit *x)
{
   return x->continue_from_then ? &x->if_node->else_list : &x->if_node->then_list;
}

// The contents of a list, out of it.
void extract_list(nir_cf_fragment *f, nir_seq_list *list)
{
   nir_cf_fragment_extract(f, nir_insert_before_block, nir_list_first_block(list), nir_insert_after_block,
                           nir_list_last_block(list));
}

// The nodes from just after the node to the end of its list, out of it.
void extract_following(nir_cf_fragment *f, nir_cf_item *node, nir_seq_list *list)
{
   nir_cf_fragment_extract(f, nir_insert_before_block, nir_cf_node_walk_next(node), nir_insert_after_block,
                           nir_list_last_block(list));
}

void remove_trailing_jump(nir_bblock *block)
{
   nir_insn *last = nir_block_last_insn(block);
   if (last && last->kind == nir_insn_jump) {
      nir_instr_detach(last);
      nir_instr_free_storage(last);
   }
}

void delete_node(nir_cf_item *node)
{
   nir_cf_fragment f;
   nir_cf_fragment_extract(&f, nir_insert_after_block, nir_cf_node_walk_prev(node), nir_insert_before_block,
                           nir_cf_node_walk_next(node));
   nir_cf_fragment_delete(&f);
}

// Inserts a copy of the fragment at the point and returns the point after it.
nir_insert_point insert_copy(nir_cf_fragment *src, nir_insert_point at, nir_cf_item *parent,
                             util_hashmap *remap)
{
   nir_cf_fragment copy;
   nir_cf_fragment_clone(&copy, src, parent, remap);
   return nir_cf_fragment_insert(&copy, at.kind, at.target);
}

} // namespace

namespace {

bool operand_is_constant(const nir_operand *op)
{
   return nir_value_producer(op->value)->kind == nir_insn_load_const;
}

// A deref chain through buffer or global memory indexed by a value that is not a constant.
bool indirect_buffer_deref(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_deref)
      return false;
   nir_deref_insn *d = nir_insn_as_deref(p);
   if (!(d->modes & (nir_var_mem_ubo | nir_var_mem_ssbo | nir_var_mem_global)))
      return false;
   for (; d; ) {
      if ((d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_ptr_as_array) &&
          !operand_is_constant(&d->arr.index))
         return true;
      if (d->deref_type == nir_deref_type_var)
         return false;
      nir_insn *parent = nir_value_producer(d->parent.value);
      d = parent->kind == nir_insn_deref ? nir_insn_as_deref(parent) : nullptr;
   }
   return false;
}

bool is_indirect_access(nir_insn *i)
{
   if (i->kind == nir_insn_tex) {
      nir_tex_insn *tex = nir_insn_as_tex(i);
      for (uint32_t s = 0; s < tex->num_srcs; s++)
         if (!operand_is_constant(&tex->src[s].src))
            return true;
      return false;
   }
   if (i->kind != nir_insn_intrinsic)
      return false;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
   switch (in->intrinsic) {
   case nir_intrinsic_load_ubo:
   case nir_intrinsic_load_ssbo: return !operand_is_constant(&in->src[1]);
   case nir_intrinsic_load_global: return true;
   case nir_intrinsic_load_deref:
   case nir_intrinsic_store_deref: return indirect_buffer_deref(in->src[0].value);
   default: return false;
   }
}

// Does the list (the given if excluded) hold an indirect memory access?
bool has_indirect_access(nir_seq_list *list, const nir_if_node *skip)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_block) {
         for (nir_insn *i = nir_block_first_insn(nir_cf_as_block(node)); i; i = nir_insn_next(i))
            if (is_indirect_access(i))
               return true;
      } else if (node->kind == nir_cf_if) {
         nir_if_node *nif = nir_cf_as_if(node);
         if (nif != skip &&
             (has_indirect_access(&nif->then_list, skip) || has_indirect_access(&nif->else_list, skip)))
            return true;
      } else if (node->kind == nir_cf_loop) {
         if (has_indirect_access(&nir_cf_as_loop(node)->body, skip))
            return true;
      }
   }
   return false;
}

// The iteration limit that applies to the loop: the general one, the one for indirect memory
// access or the one for soft-fp64 arithmetic.
uint32_t unroll_limit(const nir_compiler_options *options, nir_loop_node *loop)
{
   if (!options)
      return 0;
   const nir_loop_facts *f = nir_loop_facts_of(loop);
   uint32_t limit = options->max_unroll_iterations;
   if (const uint32_t aggressive = options->max_unroll_iterations_aggressive) {
      const nir_if_node *skip = f->limiting_exit ? f->limiting_exit->if_node : nullptr;
      if (f->trip_count_exact && has_indirect_access(&loop->body, skip))
         limit = aggressive;
      if (f->second_limit)
         return aggressive;
   }
   if (options->max_unroll_iterations_fp64 && f->uses_soft_fp64)
      limit = options->max_unroll_iterations_fp64;
   return limit;
}

} // namespace

bool nir_unroll_use_limits_trip(nir_loop_exit *t, nir_deref_insn *d, uint32_t bound,
                                const uint64_t *start)
{
   if (t->cond_instr->kind != nir_insn_alu)
      return false;
   nir_alu_insn *cmp = nir_insn_as_alu(t->cond_instr);
   const nir_operand *induction = &cmp->src[t->induction_on_rhs ? 1 : 0].src;
   while (d->deref_type != nir_deref_type_var) {
      nir_insn *p = nir_value_producer(d->parent.value);
      if (p->kind != nir_insn_deref)
         return false;
      nir_deref_insn *parent = nir_insn_as_deref(p);
      if (d->deref_type == nir_deref_type_array && nir_srcs_refer_same_def(&d->arr.index, induction)) {
         const uint64_t length = glsl_type_is_numeric_vector(parent->type)
                                    ? parent->type->vector_elements
                                    : glsl_type_length(parent->type);
         return (uint64_t)bound + (start ? *start : 0) >= length;
      }
      d = parent;
   }
   return false;
}

bool nir_unroll_is_cheap_enough(const nir_compiler_options *options, nir_loop_node *loop)
{
   const nir_loop_facts *f = nir_loop_facts_of(loop);
   const uint32_t n = f->trip_bound ? f->trip_bound : f->guessed_trip_bound;
   if (loop->control == nir_loop_control_unroll)
      return n <= NIR_UNROLL_FORCED_MAX_ITERATIONS &&
             (uint64_t)n * f->estimated_cost <= NIR_UNROLL_FORCED_MAX_INSTRUCTIONS;
   const uint32_t limit = unroll_limit(options, loop);
   if (f->unroll_forced && f->guessed_trip_bound == 0 && limit >= n)
      return true;
   return limit >= n && limit * NIR_UNROLL_COST_PER_ITERATION >= n * f->estimated_cost;
}

namespace {

// ---- Preparing and the forms -------------------------------------------------------------------

void nir_unroll_prepare_loop(nir_loop_node *loop)
{
   nir_func_body *impl = nir_cf_node_owner_impl(&loop->cf);
   nir_impl_cleanup_derefs(impl);
   nir_loop_to_closed_ssa(loop);
   for (nir_seq_link *l = nir_seq_list_first(&loop->body); l; l = nir_seq_link_next(l))
      if (nir_cf_from_link(l)->kind == nir_cf_block)
         nir_block_phis_to_registers(nir_cf_as_block(nir_cf_from_link(l)), true);
   nir_block_phis_to_registers(nir_cf_node_walk_next(&loop->cf), true);
   remove_trailing_jump(nir_list_last_block(&loop->body));
}

// Deletes the if of a terminator that never fires, keeping its continuing branch after it.
void drop_terminator_if(nir_loop_exit *x)
{
   nir_cf_fragment cont;
   extract_list(&cont, continue_branch(x));
   nir_cf_fragment_insert(&cont, nir_insert_before_block, nir_cf_node_walk_next(&x->if_node->cf));
   delete_node(&x->if_node->cf);
}

void nir_unroll_complete(nir_loop_node *loop, uint32_t trips)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   nir_loop_exit *t = f->limiting_exit;
   nir_unroll_prepare_loop(loop);
   for (nir_seq_link *l = nir_seq_list_first(&f->exits); l; l = nir_seq_link_next(l)) {
      nir_loop_exit *x = nir_link_owner<nir_loop_exit>(l);
      if (x != t)
         drop_terminator_if(x);
   }
   nir_if_node *tif = t->if_node;
   nir_cf_fragment before, rest, exit;
   nir_cf_fragment_extract(&before, nir_insert_before_block, nir_list_first_block(&loop->body),
                           nir_insert_after_block, nir_cf_node_walk_prev(&tif->cf));
   nir_cf_fragment cont;
   extract_list(&cont, continue_branch(t));
   nir_cf_fragment_insert(&cont, nir_insert_before_block, nir_cf_node_walk_next(&tif->cf));
   extract_following(&rest, &tif->cf, &loop->body);
   remove_trailing_jump(nir_list_last_block(break_branch(t)));
   extract_list(&exit, break_branch(t));

   util_hashmap *remap = util_hashmap_create_pointer_keyed(nullptr);
   nir_cf_item *parent = loop->cf.parent;
   nir_insert_point at = {nir_insert_after_block, nir_cf_node_walk_prev(&loop->cf)};
   at = insert_copy(&before, at, parent, remap);
   for (uint32_t i = 0; i < trips; i++) {
      at = insert_copy(&rest, at, parent, remap);
      at = insert_copy(&before, at, parent, remap);
   }
   insert_copy(&exit, at, parent, remap);
   util_hashmap_destroy(remap, nullptr);
   nir_cf_fragment_delete(&before);
   nir_cf_fragment_delete(&rest);
   nir_cf_fragment_delete(&exit);
   delete_node(&loop->cf);
}

// The latest copy of an if, found through the copy of its first then block.
nir_if_node *copy_of_if(util_hashmap *remap, nir_if_node *nif)
{
   util_hashmap_entry *e = util_hashmap_search(remap, nir_list_first_block(&nif->then_list));
   return nir_cf_as_if(static_cast<nir_bblock *>(e->data)->cf.parent);
}

// k nested copies of A followed by the rest of the body B (holding X's test, with the code
// after it moved into its continuing branch); returns the last copy of X's if (null for k 0).
nir_if_node *nir_unroll_partial_copies(nir_loop_node *loop, nir_loop_exit *x, nir_cf_fragment *a,
                                       nir_cf_fragment *b, util_hashmap *remap, uint32_t k)
{
   nir_if_node *xif = x->if_node;
   nir_cf_fragment following;
   extract_following(&following, &xif->cf, &loop->body);
   nir_cf_fragment_insert(&following, nir_insert_after_block, nir_list_last_block(continue_branch(x)));
   remove_trailing_jump(nir_list_last_block(break_branch(x)));
   extract_list(b, &loop->body);
   nir_if_node *last = nullptr;
   nir_insert_point at = {nir_insert_after_block, nir_cf_node_walk_prev(&loop->cf)};
   for (uint32_t i = 0; i < k; i++) {
      at = insert_copy(a, at, loop->cf.parent, remap);
      insert_copy(b, at, loop->cf.parent, remap);
      last = copy_of_if(remap, xif);
      nir_seq_list *cont = x->continue_from_then ? &last->then_list : &last->else_list;
      at = {nir_insert_after_block, nir_list_last_block(cont)};
   }
   return last;
}

// One exit test and a bounded count: trip count + 1 nested copies, the last running the exit
// code on both paths.
void unroll_single_terminator(nir_loop_node *loop, uint32_t trips)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   nir_loop_exit *t = f->limiting_exit;
   nir_unroll_prepare_loop(loop);
   nir_cf_fragment a, b;
   nir_cf_fragment_extract(&a, nir_insert_before_block, nir_list_first_block(&loop->body),
                           nir_insert_after_block, nir_cf_node_walk_prev(&t->if_node->cf));
   util_hashmap *remap = util_hashmap_create_pointer_keyed(nullptr);
   nir_if_node *last = nir_unroll_partial_copies(loop, t, &a, &b, remap, trips + 1);
   nir_seq_list *brk = t->continue_from_then ? &last->else_list : &last->then_list;
   nir_seq_list *cont = t->continue_from_then ? &last->then_list : &last->else_list;
   nir_cf_fragment exit;
   extract_list(&exit, brk);
   nir_cf_fragment copy;
   nir_cf_fragment_clone(&copy, &exit, &last->cf, nullptr);
   nir_cf_fragment_insert(&copy, nir_insert_after_block, nir_list_last_block(cont));
   nir_cf_fragment_insert(&exit, nir_insert_before_block, nir_list_first_block(brk));
   util_hashmap_destroy(remap, nullptr);
   nir_cf_fragment_delete(&a);
   nir_cf_fragment_delete(&b);
   delete_node(&loop->cf);
}

// Two exit tests, the limiting one T exact: the other one O is kept in every copy. T fires only
// in the last copy, so its exit code, without its break, ends the construct there.
void unroll_two_terminators(nir_loop_node *loop, uint32_t trips)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   nir_loop_exit *t = f->limiting_exit;
   nir_loop_exit *first = nir_link_owner<nir_loop_exit>(nir_seq_list_first(&f->exits));
   nir_loop_exit *o = first != t ? first : nir_link_owner<nir_loop_exit>(nir_seq_list_last(&f->exits));
   if (first == t && trips == 0) {
      nir_unroll_complete(loop, 0);
      return;
   }
   nir_unroll_prepare_loop(loop);
   nir_if_node *tif = t->if_node;
   util_hashmap *remap = util_hashmap_create_pointer_keyed(nullptr);
   nir_cf_fragment a, b, exit;
   nir_seq_list_init(&exit.nodes);
   exit.impl = nullptr;
   if (first == o) {
      nir_cf_fragment_extract(&a, nir_insert_before_block, nir_list_first_block(&loop->body),
                              nir_insert_after_block, nir_cf_node_walk_prev(&o->if_node->cf));
      nir_cf_fragment following;
      extract_following(&following, &tif->cf, &loop->body);
      nir_cf_fragment_insert(&following, nir_insert_after_block, nir_list_last_block(continue_branch(t)));
      remove_trailing_jump(nir_list_last_block(break_branch(t)));
      nir_unroll_partial_copies(loop, o, &a, &b, remap, trips + 1);
   } else {
      nir_cf_fragment_extract(&a, nir_insert_before_block, nir_list_first_block(&loop->body),
                              nir_insert_after_block, nir_cf_node_walk_prev(&tif->cf));
      remove_trailing_jump(nir_list_last_block(break_branch(t)));
      extract_list(&exit, break_branch(t));
      drop_terminator_if(t);
      nir_if_node *last = nir_unroll_partial_copies(loop, o, &a, &b, remap, trips);
      nir_seq_list *cont = o->continue_from_then ? &last->then_list : &last->else_list;
      nir_insert_point at = insert_copy(&a, {nir_insert_after_block, nir_list_last_block(cont)}, &last->cf, remap);
      insert_copy(&exit, at, &last->cf, remap);
   }
   util_hashmap_destroy(remap, nullptr);
   nir_cf_fragment_delete(&a);
   nir_cf_fragment_delete(&b);
   nir_cf_fragment_delete(&exit);
   delete_node(&loop->cf);
}

// ---- Guided partial unrolling -----------------------------------------------------------------

nir_deref_insn *deref_of(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_deref ? nir_insn_as_deref(p) : nullptr;
}

// A constant read at its bit size (the low byte for 1 and 8 bits, 16 bits for 16, the low 32
// bits otherwise).
bool read_start_constant(const nir_operand *op, uint64_t *out)
{
   const nir_const_slot *slots = nir_value_constant_slots(op->value);
   if (!slots)
      return false;
   const unsigned bits = op->value->bit_size;
   *out = bits <= 8 ? slots[0].u8 : bits == 16 ? slots[0].u16 : slots[0].u32;
   return true;
}

void remove_instr(nir_insn *i)
{
   nir_instr_detach(i);
   nir_instr_free_storage(i);
}

struct out_of_range {
   nir_loop_exit *exit;
   uint32_t bound;
   bool start_known;
   uint64_t start;
};

bool limits_trip(const out_of_range &r, nir_value *deref)
{
   nir_deref_insn *d = deref_of(deref);
   return d && nir_unroll_use_limits_trip(r.exit, d, r.bound, r.start_known ? &r.start : nullptr);
}

// In the loop that remains after a guided partial unrolling every iteration indexes past the
// arrays' ends: such stores and copies go, such loads read undefined values (or, when a load
// feeds a comparison of the exit test, that comparison reads true and the loop exits).
void clear_out_of_range_access(nir_build_ctx *b, nir_seq_list *list, const out_of_range &r)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_if) {
         clear_out_of_range_access(b, &nir_cf_as_if(node)->then_list, r);
         clear_out_of_range_access(b, &nir_cf_as_if(node)->else_list, r);
         continue;
      }
      if (node->kind == nir_cf_loop) {
         clear_out_of_range_access(b, &nir_cf_as_loop(node)->body, r);
         continue;
      }
      nir_insn *next;
      for (nir_insn *i = nir_block_first_insn(nir_cf_as_block(node)); i; i = next) {
         next = nir_insn_next(i);
         if (i->kind != nir_insn_intrinsic)
            continue;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
         if (in->intrinsic == nir_intrinsic_store_deref && limits_trip(r, in->src[0].value)) {
            remove_instr(i);
         } else if (in->intrinsic == nir_intrinsic_copy_deref &&
                    (limits_trip(r, in->src[0].value) || limits_trip(r, in->src[1].value))) {
            remove_instr(i);
         } else if (in->intrinsic == nir_intrinsic_load_deref && limits_trip(r, in->src[0].value)) {
            nir_value *cond = r.exit->if_node->condition.value;
            nir_insn *cp = nir_value_producer(cond);
            nir_alu_insn *cmp = nullptr;
            if (cp->kind == nir_insn_alu && nir_insn_as_alu(cp)->op == nir_op_ior &&
                !r.exit->continue_from_then) {
               nir_alu_insn *ior = nir_insn_as_alu(cp);
               for (unsigned s = 0; s < 2 && !cmp; s++) {
                  nir_insn *p = nir_value_producer(ior->src[s].src.value);
                  if (p->kind != nir_insn_alu)
                     continue;
                  nir_alu_insn *c = nir_insn_as_alu(p);
                  if (nir_alu_is_compare_op(c) && nir_alu_op_table[c->op].num_inputs == 2 &&
                      (c->src[0].src.value == &in->def || c->src[1].src.value == &in->def))
                     cmp = c;
               }
               if (cmp) {
                  nir_builder_set_cursor(b, nir_insert_before_instr, cp);
                  nir_value_move_all_uses(&cmp->def, nir_builder_imm_int(b, 1, 1));
               }
            }
            if (!cmp) {
               nir_undef_insn *u = nir_undef_alloc(b->shader, in->def.num_components, in->def.bit_size);
               nir_builder_emit_at_impl_top(b, &u->insn);
               nir_value_move_all_uses(&in->def, &u->def);
            }
         }
      }
   }
}

// One exit test whose count was only guessed from the arrays the loop indexes: m copies keep
// the test, and a loop marked as partially unrolled takes the remaining iterations.
void unroll_guided_partial(nir_shader_ir *shader, nir_loop_node *loop, uint32_t m)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   nir_loop_exit *o = nir_link_owner<nir_loop_exit>(nir_seq_list_first(&f->exits));
   out_of_range r = {o, m, false, 0};
   if (o->init_operand)
      r.start_known = read_start_constant(o->init_operand, &r.start);
   nir_unroll_prepare_loop(loop);
   util_hashmap *remap = util_hashmap_create_pointer_keyed(nullptr);
   nir_cf_fragment a, b;
   nir_cf_fragment_extract(&a, nir_insert_before_block, nir_list_first_block(&loop->body),
                           nir_insert_after_block, nir_cf_node_walk_prev(&o->if_node->cf));
   nir_if_node *last = nir_unroll_partial_copies(loop, o, &a, &b, remap, m);
   nir_insert_point at = nir_cf_fragment_insert(&a, nir_insert_after_block, nir_list_first_block(&loop->body));
   nir_cf_fragment_insert(&b, at.kind, at.target);

   nir_func_body *impl = nir_cf_node_owner_impl(&loop->cf);
   nir_build_ctx bld = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
   clear_out_of_range_access(&bld, &loop->body, r);

   nir_bblock *breaking = nir_list_last_block(break_branch(o));
   nir_cf_fragment body;
   extract_list(&body, &loop->body);
   nir_loop_node *rest = nir_loop_node_create(shader);
   rest->control = loop->control;
   rest->partially_unrolled = 1;
   nir_seq_list *cont = o->continue_from_then ? &last->then_list : &last->else_list;
   nir_cf_node_insert_at(nir_insert_after_block, nir_list_last_block(cont), &rest->cf);
   insert_copy(&body, {nir_insert_after_block, nir_list_first_block(&rest->body)}, &rest->cf, remap);
   nir_bblock *copy = static_cast<nir_bblock *>(util_hashmap_search(remap, breaking)->data);
   nir_instr_place_at_cursor(nir_insert_after_block, copy, &nir_jump_alloc(shader, nir_jump_break)->insn);
   util_hashmap_destroy(remap, nullptr);
   nir_cf_fragment_delete(&body);
   delete_node(&loop->cf);
}

// Each terminator's continuing branch takes the rest of the region after its if.
void nest_terminators(nir_loop_node *loop)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   nir_seq_list *region = &loop->body;
   for (nir_seq_link *l = nir_seq_list_first(&f->exits); l; l = nir_seq_link_next(l)) {
      nir_loop_exit *x = nir_link_owner<nir_loop_exit>(l);
      remove_trailing_jump(nir_list_last_block(break_branch(x)));
      nir_cf_fragment rest;
      extract_following(&rest, &x->if_node->cf, region);
      nir_cf_fragment_insert(&rest, nir_insert_after_block, nir_list_last_block(continue_branch(x)));
      region = continue_branch(x);
   }
}

void unroll_single_iteration(nir_loop_node *loop)
{
   nir_cf_fragment body;
   extract_list(&body, &loop->body);
   nir_cf_fragment_insert(&body, nir_insert_before_block, nir_cf_node_walk_next(&loop->cf));
   delete_node(&loop->cf);
}

// Terminators other than the limiting one that can never fire first and continue with nothing.
bool remove_superfluous_terminators(nir_loop_node *loop)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   bool progress = false;
   nir_seq_link *next;
   for (nir_seq_link *l = nir_seq_list_first(&f->exits); l; l = next) {
      next = nir_seq_link_next(l);
      nir_loop_exit *x = nir_link_owner<nir_loop_exit>(l);
      if (x == f->limiting_exit || x->count_inexact)
         continue;
      nir_seq_list *cont = continue_branch(x);
      if (nir_seq_list_length(cont) != 1 || nir_block_first_insn(nir_list_first_block(cont)))
         continue;
      delete_node(&x->if_node->cf);
      nir_seq_link_remove(l);
      progress = true;
   }
   return progress;
}

bool ends_in_break(nir_bblock *block)
{
   const nir_insn *last = nir_block_last_insn(block);
   return last && last->kind == nir_insn_jump && nir_insn_as_jump(last)->type == nir_jump_break;
}

// Decides for one loop; true when it changed.
bool decide(nir_shader_ir *shader, nir_loop_node *loop, bool contains_loop)
{
   nir_loop_facts *f = nir_loop_facts_of(loop);
   if (!f)
      return false;
   const uint32_t exits = nir_seq_list_length(&f->exits);
   if (!f->limiting_exit) {
      if (f->is_complex)
         return false;
      if (ends_in_break(nir_list_last_block(&loop->body))) {
         if (exits > 3)
            return false;
         nir_unroll_prepare_loop(loop);
         nest_terminators(loop);
         unroll_single_iteration(loop);
         return true;
      }
      if (exits != 1 || contains_loop || loop->partially_unrolled || !f->guessed_trip_bound ||
          !nir_unroll_is_cheap_enough(shader->options, loop))
         return false;
      unroll_guided_partial(shader, loop, f->guessed_trip_bound);
      return true;
   }
   if (remove_superfluous_terminators(loop))
      return true;
   const uint32_t trips = f->trip_bound;
   const bool trivial = trips == 1 || (f->trip_count_exact && trips == 0);
   if (!trivial && contains_loop)
      return false;
   if (!nir_unroll_is_cheap_enough(shader->options, loop))
      return false;
   if (f->trip_count_exact) {
      nir_unroll_complete(loop, trips);
      return true;
   }
   if (exits == 1) {
      unroll_single_terminator(loop, trips);
      return true;
   }
   if (exits == 2 && !f->limiting_exit->count_inexact) {
      unroll_two_terminators(loop, trips);
      return true;
   }
   return false;
}

bool nir_unroll_visit_cf_list(nir_shader_ir *shader, nir_seq_list *list, bool *contains_loop)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(list), *next; l; l = next) {
      next = nir_seq_link_next(l);
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_if) {
         progress |= nir_unroll_visit_cf_list(shader, &nir_cf_as_if(node)->then_list, contains_loop);
         progress |= nir_unroll_visit_cf_list(shader, &nir_cf_as_if(node)->else_list, contains_loop);
         continue;
      }
      if (node->kind != nir_cf_loop)
         continue;
      nir_loop_node *loop = nir_cf_as_loop(node);
      bool inner = false;
      *contains_loop = true;
      if (nir_unroll_visit_cf_list(shader, &loop->body, &inner)) {
         progress = true;
         continue;
      }
      if (loop->control == nir_loop_control_dont_unroll)
         continue;
      if (decide(shader, loop, inner))
         return true;
   }
   return progress;
}

} // namespace

bool nir_pass_unroll_loops(nir_shader_ir *shader)
{
   bool progress = false;
   const nir_compiler_options *options = shader->options;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_impl_ensure_metadata(impl, nir_md_loop_facts | nir_md_block_numbers,
                               options ? options->force_indirect_unrolling : 0, false);
      bool contains_loop = false;
      const bool impl_progress = nir_unroll_visit_cf_list(shader, &impl->body, &contains_loop);
      nir_impl_settle_metadata(impl_progress, impl, nir_md_none);
      if (impl_progress)
         nir_pass_registers_to_ssa(impl);
      progress |= impl_progress;
   }
   return progress;
}
