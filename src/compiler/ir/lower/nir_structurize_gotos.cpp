// Goto structurisation: a function body made of blocks joined by goto jumps becomes ifs and
// loops with break and continue. Each block's instructions are kept; the control flow around
// them is rebuilt from the dominator tree and the dominance frontiers. Where paths that
// structured control flow cannot express directly meet, boolean selectors (function-local
// variables "path_select", "path_conditional", "path_break" and "path_continue", or plain
// values where the decision is used right away) are set before a jump and tested where the
// paths meet, as balanced trees over the blocks they choose between.
#include <algorithm>
#include <vector>

#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_registers.h"
#include "compiler/ir/lower/nir_structurize.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "util/log/log.h"
#include "util/mem/memctx.h"

namespace {

struct nir_structurize_selector;

// A set of target blocks and the selector that picks one of them (none for one block).
struct nir_structurize_route {
   util_hashset *targets = nullptr;
   nir_structurize_selector *sel = nullptr;
};

// A two-way decision: side 1 when the selector is true.
struct nir_structurize_selector {
   bool held_in_variable;
   // The boolean local variable that holds the decision, or the decision last recorded for a
   // selector held in a value.
   union {
      nir_variable *var;
      nir_value *value;
   } var_or_value;
   nir_structurize_route sides[2];
};

struct nir_structurize_routes {
   nir_structurize_route fallthrough;
   nir_structurize_route loop_break;
   nir_structurize_route loop_continue;
   nir_structurize_routes *enclosing;
   nir_loop_node *loop; // the innermost open loop
};

struct nir_structurize_level {
   util_hashset *blocks;
   nir_structurize_route after;
   util_hashset *exits;
   bool open_skip, close_skip, irreducible;
};

struct structurizer {
   nir_build_ctx b;
   void *mem;
   nir_structurize_routes r;
   bool failed;
};

// ---- Sets ----------------------------------------------------------------------------------------

util_hashset *new_set(structurizer *s)
{
   return util_hashset_create_pointer_keyed(s->mem);
}
bool has(const util_hashset *set, const nir_bblock *block)
{
   return set && util_hashset_search(set, block);
}
void add(util_hashset *set, const nir_bblock *block)
{
   util_hashset_add(set, block);
}
void remove(util_hashset *set, const nir_bblock *block)
{
   util_hashset_remove_key(set, block);
}
util_hashset *copy(structurizer *s, const util_hashset *set)
{
   return util_hashset_clone(set, s->mem);
}
void add_all(util_hashset *to, const util_hashset *from)
{
   util_hashset_foreach(from, e) add(to, (const nir_bblock *)e->key);
}
nir_bblock *block_of(const util_hashset_entry *e)
{
   return (nir_bblock *)e->key;
}
nir_bblock *any_block(const util_hashset *set)
{
   const util_hashset_entry *e = util_hashset_next_entry(set, nullptr);
   return e ? block_of(e) : nullptr;
}
// Orders blocks by ascending block index.
bool nir_structurize_cmp_block_index(const nir_bblock *a, const nir_bblock *b)
{
   return a->block_num < b->block_num;
}
// The blocks of a set in ascending block-index order.
std::vector<nir_bblock *> sorted(const util_hashset *set)
{
   std::vector<nir_bblock *> v;
   util_hashset_foreach(set, e) v.push_back(block_of(e));
   std::sort(v.begin(), v.end(), nir_structurize_cmp_block_index);
   return v;
}
bool frontier_meets(const nir_bblock *block, const util_hashset *set)
{
   util_hashset_foreach(&block->frontier_set, e) if (has(set, block_of(e))) return true;
   return false;
}

// ---- Selectors -------------------------------------------------------------------------------------

void internal_error(structurizer *s, const char *what)
{
   util_log_emit(UTIL_LOG_ERROR, "nir", "goto structurisation: %s", what);
   s->b.shader->internal_error = 1;
   s->failed = true;
}

nir_value *bool_const(nir_build_ctx *b, bool v)
{
   return nir_builder_imm_int(b, v, 1);
}

void record(structurizer *s, nir_structurize_selector *sel, nir_value *decision)
{
   if (sel->held_in_variable) {
      nir_deref_insn *var = nir_build_deref_var(&s->b, sel->var_or_value.var);
      nir_build_store_deref(&s->b, var, decision, 0x1, 0);
   } else {
      sel->var_or_value.value = decision;
   }
}

int side_of(const nir_structurize_selector *sel, const nir_bblock *target)
{
   if (has(sel->sides[0].targets, target))
      return 0;
   if (has(sel->sides[1].targets, target))
      return 1;
   return -1;
}

void nir_structurize_select_target(structurizer *s, nir_structurize_selector *sel,
                                   const nir_bblock *target)
{
   while (sel) {
      const int side = side_of(sel, target);
      if (side < 0) {
         internal_error(s, "a selector is asked for a block on neither side");
         return;
      }
      record(s, sel, bool_const(&s->b, side));
      sel = sel->sides[side].sel;
   }
}

void nir_structurize_select_two(structurizer *s, nir_structurize_selector *sel, nir_value *cond,
                                const nir_bblock *then_target, const nir_bblock *else_target)
{
   while (sel) {
      const int side = side_of(sel, then_target);
      if (side < 0) {
         internal_error(s, "a selector is asked for a block on neither side");
         return;
      }
      if (has(sel->sides[side].targets, else_target)) {
         record(s, sel, bool_const(&s->b, side));
         sel = sel->sides[side].sel;
         continue;
      }
      // True exactly when side 1 is wanted.
      record(s, sel, side ? cond : nir_builder_alu_1src(&s->b, nir_op_inot, cond));
      nir_structurize_select_target(s, sel->sides[side].sel, then_target);
      nir_structurize_select_target(s, sel->sides[!side].sel, else_target);
      return;
   }
}

nir_value *nir_structurize_selector_value(structurizer *s, nir_structurize_selector *sel)
{
   if (sel->held_in_variable)
      return nir_build_load_deref(&s->b, nir_build_deref_var(&s->b, sel->var_or_value.var), 0);
   if (!sel->var_or_value.value) {
      internal_error(s, "a decision is tested before any path made it");
      return bool_const(&s->b, false);
   }
   return sel->var_or_value.value;
}

nir_structurize_selector *new_selector(structurizer *s, bool held_in_variable, const char *name)
{
   nir_structurize_selector *sel =
      (nir_structurize_selector *)memctx_zalloc(s->mem, sizeof(nir_structurize_selector));
   sel->held_in_variable = held_in_variable;
   if (held_in_variable)
      sel->var_or_value.var = nir_impl_make_local_var(s->b.impl, glsl_bool_type(), name);
   return sel;
}

// A balanced decision tree over blocks[first, end): lower indices on the false side.
nir_structurize_selector *nir_structurize_build_selector(structurizer *s,
                                                         const std::vector<nir_bblock *> &blocks,
                                                         size_t first, size_t end,
                                                         bool held_in_variable)
{
   if (end - first <= 1)
      return nullptr;
   nir_structurize_selector *sel = new_selector(s, held_in_variable, "path_select");
   const size_t middle = first + (end - first) / 2;
   const size_t bounds[3] = {first, middle, end};
   for (unsigned side = 0; side < 2; side++) {
      sel->sides[side].targets = new_set(s);
      for (size_t i = bounds[side]; i < bounds[side + 1]; i++)
         add(sel->sides[side].targets, blocks[i]);
      sel->sides[side].sel = nir_structurize_build_selector(s, blocks, bounds[side],
                                                            bounds[side + 1], held_in_variable);
   }
   return sel;
}

// ---- Jumps ------------------------------------------------------------------------------------

void emit_jump(structurizer *s, uint32_t type)
{
   nir_builder_emit_instr(&s->b, &nir_jump_alloc(s->b.shader, type)->insn);
}

void nir_structurize_jump_to(structurizer *s, const nir_bblock *target)
{
   if (has(s->r.fallthrough.targets, target)) {
      nir_structurize_select_target(s, s->r.fallthrough.sel, target);
   } else if (has(s->r.loop_break.targets, target)) {
      nir_structurize_select_target(s, s->r.loop_break.sel, target);
      emit_jump(s, nir_jump_break);
   } else if (has(s->r.loop_continue.targets, target)) {
      nir_structurize_select_target(s, s->r.loop_continue.sel, target);
      emit_jump(s, nir_jump_continue);
   } else if (target == s->b.impl->end_block) {
      // Leaving the body from inside constructs that do not lead to its end.
      emit_jump(s, nir_jump_return);
   } else {
      // Nothing leads there: returning instead would silently drop the code at the target.
      internal_error(s, "a jump target lies outside every route");
   }
}

// ---- Loops --------------------------------------------------------------------------------------

nir_structurize_route union_route(structurizer *s, const nir_structurize_route &side0,
                                  const nir_structurize_route &side1, const char *name)
{
   nir_structurize_selector *sel = new_selector(s, true, name);
   sel->sides[0] = side0;
   sel->sides[1] = side1;
   nir_structurize_route r;
   r.targets = copy(s, side0.targets);
   add_all(r.targets, side1.targets);
   r.sel = sel;
   return r;
}

void nir_structurize_open_loop(structurizer *s, const util_hashset *heads,
                               nir_structurize_selector *head_sel, const util_hashset *exits)
{
   nir_structurize_routes *saved =
      (nir_structurize_routes *)memctx_alloc(s->mem, sizeof(nir_structurize_routes));
   *saved = s->r;
   bool need_break = false, need_continue = false;
   util_hashset_foreach(exits, e)
   {
      const nir_bblock *x = block_of(e);
      if (has(heads, x) || has(saved->fallthrough.targets, x))
         continue;
      if (has(saved->loop_break.targets, x))
         need_break = true;
      else
         need_continue = true;
   }
   s->r.loop_break = saved->fallthrough;
   s->r.fallthrough.targets = copy(s, heads);
   s->r.fallthrough.sel = head_sel;
   s->r.loop_continue = s->r.fallthrough;
   if (need_break)
      s->r.loop_break = union_route(s, s->r.loop_break, saved->loop_break, "path_break");
   if (need_continue)
      s->r.loop_break = union_route(s, s->r.loop_break, saved->loop_continue, "path_continue");
   s->r.enclosing = saved;
   s->r.loop = nir_builder_open_loop(&s->b);
   // An empty continue construct, folded back into the loop once every body is done.
   nir_loop_add_continue_block(s->r.loop);
}

void nir_structurize_close_loop(structurizer *s)
{
   nir_structurize_routes *saved = s->r.enclosing;
   nir_builder_close_loop(&s->b, s->r.loop);
   nir_structurize_route brk = s->r.loop_break;
   // Leaving towards the enclosing loop's continue or break needs an enclosing loop: without
   // one the flow graph is one the routes do not cover.
   if (brk.sel && !saved->loop &&
       (brk.sel->sides[1].targets == saved->loop_continue.targets ||
        brk.sel->sides[1].targets == saved->loop_break.targets)) {
      internal_error(s, "a loop exit leads to a loop that is not there");
      s->r = *saved;
      return;
   }
   if (brk.sel && brk.sel->sides[1].targets == saved->loop_continue.targets) {
      nir_if_node *nif = nir_builder_open_if(&s->b, nir_structurize_selector_value(s, brk.sel));
      emit_jump(s, nir_jump_continue);
      nir_builder_close_if(&s->b, nif);
      brk = brk.sel->sides[0];
   }
   if (brk.sel && brk.sel->sides[1].targets == saved->loop_break.targets) {
      nir_if_node *nif = nir_builder_open_if(&s->b, nir_structurize_selector_value(s, brk.sel));
      emit_jump(s, nir_jump_break);
      nir_builder_close_if(&s->b, nif);
   }
   s->r = *saved;
}

void nir_structurize_split_loop_blocks(structurizer *s, nir_bblock *block, util_hashset *inside,
                                       util_hashset *outside, util_hashset *exits,
                                       const util_hashset *breaks)
{
   util_hashset *cand = new_set(s);
   for (uint32_t i = 0; i < block->dom_kid_count; i++)
      if (!has(breaks, block->dom_kids[i]))
         add(cand, block->dom_kids[i]);
   bool moved = true;
   while (cand->entries && moved) {
      moved = false;
      for (nir_bblock *w : sorted(cand)) {
         bool reaches_back = false;
         util_hashset_foreach(&w->frontier_set, e)
         {
            const nir_bblock *f = block_of(e);
            if (f != w && (has(cand, f) || has(inside, f)))
               reaches_back = true;
         }
         if (!reaches_back) {
            remove(cand, w);
            add(outside, w);
            moved = true;
         }
      }
   }
   const std::vector<nir_bblock *> in = sorted(cand);
   for (nir_bblock *w : in)
      add(inside, w);
   for (nir_bblock *w : in)
      nir_structurize_split_loop_blocks(s, w, inside, outside, exits, breaks);
   for (nir_bblock *succ : block->successors)
      if (succ && succ != s->b.impl->end_block && !has(inside, succ))
         add(exits, succ);
}

// ---- Levels -----------------------------------------------------------------------------------------

void nir_structurize_emit_block(structurizer *s, nir_bblock *block);

void nir_structurize_emit_choice(structurizer *s, const nir_structurize_route &choice)
{
   if (!choice.sel) {
      nir_structurize_emit_block(s, any_block(choice.targets));
      return;
   }
   nir_if_node *nif = nir_builder_open_if(&s->b, nir_structurize_selector_value(s, choice.sel));
   nir_structurize_emit_choice(s, choice.sel->sides[1]);
   nir_builder_open_else(&s->b, nif);
   nir_structurize_emit_choice(s, choice.sel->sides[0]);
   nir_builder_close_if(&s->b, nif);
}

std::vector<nir_structurize_level> nir_structurize_group_levels(structurizer *s,
                                                                util_hashset *remaining,
                                                                const util_hashset *first_reach,
                                                                bool by_value)
{
   std::vector<nir_structurize_level> levels;
   util_hashset *pending = new_set(s);
   while (remaining->entries) {
      util_hashset *frontier = new_set(s);
      util_hashset_foreach(remaining, e)
      {
         const nir_bblock *r = block_of(e);
         util_hashset_foreach(&r->frontier_set, f) if (block_of(f) != r) add(frontier, block_of(f));
      }
      nir_structurize_level l = {new_set(s), {}, nullptr, false, false, false};
      for (nir_bblock *r : sorted(remaining))
         if (!has(frontier, r)) {
            add(l.blocks, r);
            remove(remaining, r);
         }
      if (!l.blocks->entries) {
         // Blocks that jump into each other in a cycle: the smallest such set becomes one level.
         l.irreducible = true;
         util_hashset *visited = new_set(s);
         nir_bblock *m = sorted(remaining).front();
         for (bool restart = true; restart;) {
            restart = false;
            add(visited, m);
            util_hashset_clear(l.blocks, nullptr);
            add(l.blocks, m);
            for (nir_bblock *t : sorted(remaining)) {
               if (has(l.blocks, t) || !frontier_meets(t, l.blocks))
                  continue;
               if (!has(visited, t)) {
                  m = t;
                  restart = true;
                  break;
               }
               add(l.blocks, t);
            }
         }
         util_hashset *inside = copy(s, l.blocks);
         l.exits = new_set(s);
         for (nir_bblock *v : sorted(l.blocks)) {
            remove(remaining, v);
            nir_structurize_split_loop_blocks(s, v, inside, remaining, l.exits,
                                              s->r.loop_break.targets);
         }
      }
      nir_structurize_level *prev = levels.empty() ? nullptr : &levels.back();
      for (nir_bblock *p : sorted(pending))
         if (has(l.blocks, p)) {
            remove(pending, p);
            if (prev)
               prev->close_skip = true;
         }
      l.open_skip = pending->entries != 0;
      util_hashset *reach = !prev                 ? copy(s, first_reach)
                            : prev->irreducible ? copy(s, prev->exits)
                                                : new_set(s);
      util_hashset_foreach(l.blocks, e) add_all(reach, &block_of(e)->frontier_set);
      for (nir_bblock *t : sorted(reach)) {
         const bool routed_here = has(s->r.fallthrough.targets, t) &&
                                  !has(s->r.loop_break.targets, t) &&
                                  !has(s->r.loop_continue.targets, t);
         if (!has(remaining, t) && !routed_here)
            continue;
         const bool was_pending = pending->entries != 0;
         add(pending, t);
         l.open_skip = true;
         if (was_pending && prev)
            prev->close_skip = true;
      }
      l.close_skip = false;
      levels.push_back(l);
   }
   if (pending->entries && !levels.empty())
      levels.back().close_skip = true;

   // Routes, from the last level back to the first.
   nir_structurize_route skip_to;
   for (size_t i = levels.size(); i-- > 0;) {
      nir_structurize_level &l = levels[i];
      l.after = s->r.fallthrough;
      if (l.close_skip)
         skip_to = s->r.fallthrough;
      const bool use_var = !(by_value && i == 0);
      nir_structurize_route here;
      here.targets = l.blocks;
      if (l.blocks->entries > 1) {
         // The blocks of an irreducible level set their selector again inside the loop for its
         // next iteration to read: a plain value would keep dispatching on the first decision.
         const std::vector<nir_bblock *> blocks = sorted(l.blocks);
         here.sel =
            nir_structurize_build_selector(s, blocks, 0, blocks.size(), use_var || l.irreducible);
      }
      s->r.fallthrough = here;
      if (l.open_skip) {
         nir_structurize_selector *k = new_selector(s, use_var, "path_conditional");
         k->sides[0] = skip_to;
         k->sides[1] = here;
         nir_structurize_route wrapped;
         wrapped.targets = skip_to.targets ? copy(s, skip_to.targets) : new_set(s);
         add_all(wrapped.targets, l.blocks);
         wrapped.sel = k;
         s->r.fallthrough = wrapped;
      }
   }
   return levels;
}

void nir_structurize_emit_levels(structurizer *s, const std::vector<nir_structurize_level> &levels)
{
   // A skip opened before one level may close after a later one: the open ifs nest.
   std::vector<nir_if_node *> skips;
   for (const nir_structurize_level &l : levels) {
      if (l.open_skip) {
         nir_structurize_selector *k = s->r.fallthrough.sel;
         skips.push_back(nir_builder_open_if(&s->b, nir_structurize_selector_value(s, k)));
         s->r.fallthrough = k->sides[1];
      }
      const nir_structurize_route here = s->r.fallthrough;
      s->r.fallthrough = l.after;
      if (l.irreducible)
         nir_structurize_open_loop(s, here.targets, here.sel, l.exits);
      nir_structurize_emit_choice(s, here);
      if (l.irreducible)
         nir_structurize_close_loop(s);
      if (l.close_skip && !skips.empty()) {
         nir_builder_close_if(&s->b, skips.back());
         skips.pop_back();
      }
   }
   while (!skips.empty()) {
      internal_error(s, "a skipped level is never closed");
      nir_builder_close_if(&s->b, skips.back());
      skips.pop_back();
   }
}

// ---- Blocks -------------------------------------------------------------------------------------------

void nir_structurize_emit_block(structurizer *s, nir_bblock *block)
{
   nir_bblock *end = s->b.impl->end_block;
   if (!block || block == end || s->failed)
      return;
   util_hashset *children = new_set(s);
   for (uint32_t i = 0; i < block->dom_kid_count; i++)
      if (!has(s->r.loop_break.targets, block->dom_kids[i]))
         add(children, block->dom_kids[i]);

   const bool loop_header = has(&block->frontier_set, block);
   std::vector<nir_structurize_level> after_loop;
   if (loop_header) {
      util_hashset *inside = new_set(s), *outside = new_set(s), *exits = new_set(s);
      add(inside, block);
      nir_structurize_split_loop_blocks(s, block, inside, outside, exits, s->r.loop_break.targets);
      util_hashset_foreach(outside, e) remove(children, block_of(e));
      after_loop = nir_structurize_group_levels(s, outside, exits, false);
      util_hashset *heads = new_set(s);
      add(heads, block);
      nir_structurize_open_loop(s, heads, nullptr, exits);
   }

   util_hashset *reach = new_set(s);
   for (nir_bblock *succ : block->successors)
      if (succ && succ != end)
         add(reach, succ);
   const std::vector<nir_structurize_level> dominated =
      nir_structurize_group_levels(s, children, reach, true);

   // The block's instructions, then its final jump translated.
   nir_insn *last = nir_block_last_insn(block);
   nir_jump_insn *jump = last && last->kind == nir_insn_jump ? nir_insn_as_jump(last) : nullptr;
   for (nir_insn *i = nir_block_first_insn(block), *next; i && i != last; i = next) {
      next = nir_insn_next(i);
      nir_instr_detach(i);
      nir_builder_emit_instr(&s->b, i);
   }
   if (!jump) {
      if (last) {
         nir_instr_detach(last);
         nir_builder_emit_instr(&s->b, last);
      }
      if (block->successors[0] && block->successors[0] != end)
         internal_error(s, "a block ends without a jump");
   } else if (jump->type == nir_jump_goto_if) {
      nir_value *c = jump->condition.value;
      nir_bblock *t = jump->target, *e = jump->else_target;
      const nir_structurize_route *both = nullptr;
      uint32_t jump_kind = 0;
      if (has(s->r.fallthrough.targets, t) && has(s->r.fallthrough.targets, e)) {
         nir_structurize_select_two(s, s->r.fallthrough.sel, c, t, e);
      } else if (has(s->r.loop_break.targets, t) && has(s->r.loop_break.targets, e)) {
         both = &s->r.loop_break;
         jump_kind = nir_jump_break;
      } else if (has(s->r.loop_continue.targets, t) && has(s->r.loop_continue.targets, e)) {
         both = &s->r.loop_continue;
         jump_kind = nir_jump_continue;
      } else {
         nir_if_node *nif = nir_builder_open_if(&s->b, c);
         nir_structurize_jump_to(s, t);
         nir_builder_open_else(&s->b, nif);
         nir_structurize_jump_to(s, e);
         nir_builder_close_if(&s->b, nif);
      }
      if (both) {
         nir_structurize_select_two(s, both->sel, c, t, e);
         emit_jump(s, jump_kind);
      }
   } else if (block->successors[0]) {
      nir_structurize_jump_to(s, block->successors[0]);
   }

   nir_structurize_emit_levels(s, dominated);
   if (loop_header) {
      nir_structurize_close_loop(s);
      nir_structurize_emit_levels(s, after_loop);
   }
}

bool structurize_impl(nir_func_body *impl)
{
   nir_shader_ir *shader = impl->function->shader;
   if (impl->structured) {
      nir_impl_settle_metadata(false, impl, nir_md_all);
      return false;
   }
   nir_impl_ensure_metadata(impl, nir_md_block_numbers | nir_md_dominators);
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
      nir_block_phis_to_registers(block, false);

   nir_cf_fragment fragment;
   nir_bblock *first = nir_impl_entry_block(impl);
   nir_bblock *last = nir_cf_as_block(nir_cf_from_link(nir_seq_list_last(&impl->body)));
   nir_cf_fragment_extract(&fragment, nir_insert_before_block, first, nir_insert_after_block, last);
   impl->structured = 1;

   structurizer s = {};
   s.b = nir_builder_at(impl, nir_insert_after_block, nir_impl_entry_block(impl));
   s.mem = memctx_create(shader);
   s.r.fallthrough.targets = new_set(&s);
   add(s.r.fallthrough.targets, impl->end_block);
   s.r.loop_break.targets = new_set(&s);
   s.r.loop_continue.targets = s.r.loop_break.targets;
   nir_structurize_emit_block(
      &s, nir_cf_as_block(nir_cf_from_link(nir_seq_list_first(&fragment.nodes))));
   memctx_free(s.mem);
   nir_cf_fragment_delete(&fragment);
   nir_impl_settle_metadata(true, impl, nir_md_none);
   nir_pass_repair_ssa_form(impl);
   nir_pass_registers_to_ssa(impl);
   return true;
}

} // namespace

bool nir_pass_structurize_gotos(nir_shader_ir *shader)
{
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
      if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
         structurize_impl(impl);
   nir_pass_inline_continue_constructs(shader);
   return true;
}
