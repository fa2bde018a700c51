// Global code motion: every movable instruction of a body leaves its block, equal ones may be
// merged, each gets the earliest block where its operands are available and the latest that
// still dominates its uses, and goes back into the block between the two that is least deeply
// nested in loops (within limits); instructions with no use are deleted.
//
// Leaving a loop is speculation: an instruction hoisted before the loop runs even when the loop
// leaves before reaching it. Loads whose access does not allow speculation therefore never move
// to a block outside their loop.
#include <vector>

#include "compiler/ir/opt/nir_cse.h"
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/analysis/nir_loop_analysis.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

// Pass flags.
constexpr uint8_t GCM_PINNED = 0x01;
constexpr uint8_t GCM_NOT_BELOW_START = 0x02; // implicit derivatives
constexpr uint8_t GCM_EARLY_DONE = 0x04;
constexpr uint8_t GCM_LATE_DONE = 0x08;
constexpr uint8_t GCM_PLACED = 0x10;

// Loops of at most this many instructions let invariant work out.
constexpr uint32_t GCM_MAX_HOIST_LOOP_SIZE = 99;
constexpr uint32_t GCM_NO_LOOP = 0xffffffffu;

struct nir_code_motion_block_info {
   uint32_t loop_nesting;
   uint32_t if_nesting;
   uint32_t loop_size;
   nir_loop_node *loop;
   nir_insn *last_placed;
};

// The walks over operands (earliest blocks) and over uses (latest blocks) follow chains of
// instructions as deep as the body is long: they keep their own stacks, one of each per pass,
// rather than the thread's.
struct nir_code_motion_early_frame {
   nir_insn *insn;
   unsigned next_operand; // the operands before it are accounted for
};

struct nir_code_motion_late_frame {
   nir_value *def;
   nir_use_ring *next_use; // the uses before it are accounted for
   nir_bblock *lca;
};

struct nir_code_motion_state {
   nir_func_body *impl;
   bool progress;
   nir_seq_list instrs;
   bool has_if; // the body has an if (code motion merges only within one)
   std::vector<nir_code_motion_block_info> blocks;
   std::vector<nir_bblock *> early;
   std::vector<nir_code_motion_early_frame> early_stack;
   std::vector<nir_code_motion_late_frame> late_stack;
};

uint32_t nir_code_motion_count_loop_instrs(nir_seq_list *list)
{
   uint32_t n = 0;
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_block) {
         n += nir_seq_list_length(&nir_cf_as_block(node)->instrs);
      } else if (node->kind == nir_cf_if) {
         n += nir_code_motion_count_loop_instrs(&nir_cf_as_if(node)->then_list) +
              nir_code_motion_count_loop_instrs(&nir_cf_as_if(node)->else_list);
      } else {
         nir_loop_node *loop = nir_cf_as_loop(node);
         n += nir_code_motion_count_loop_instrs(&loop->body) +
              nir_code_motion_count_loop_instrs(&loop->continue_list);
      }
   }
   return n;
}

void nir_code_motion_fill_block_info(nir_code_motion_state *st, nir_seq_list *list,
                                     uint32_t loop_depth, uint32_t if_depth, uint32_t loop_size,
                                     nir_loop_node *loop);

void nir_code_motion_fill_loop_info(nir_code_motion_state *st, nir_loop_node *loop,
                                    uint32_t loop_depth, uint32_t if_depth)
{
   const uint32_t size = nir_code_motion_count_loop_instrs(&loop->body) +
                         nir_code_motion_count_loop_instrs(&loop->continue_list);
   nir_code_motion_fill_block_info(st, &loop->body, loop_depth + 1, if_depth, size, loop);
   nir_code_motion_fill_block_info(st, &loop->continue_list, loop_depth + 1, if_depth, size, loop);
}

void nir_code_motion_fill_block_info(nir_code_motion_state *st, nir_seq_list *list,
                                     uint32_t loop_depth, uint32_t if_depth, uint32_t loop_size,
                                     nir_loop_node *loop)
{
   for (nir_seq_link *l = nir_seq_list_first(list); l; l = nir_seq_link_next(l)) {
      nir_cf_item *node = nir_cf_from_link(l);
      if (node->kind == nir_cf_block) {
         st->blocks[nir_cf_as_block(node)->block_num] = {loop_depth, if_depth, loop_size, loop, nullptr};
      } else if (node->kind == nir_cf_if) {
         nir_if_node *nif = nir_cf_as_if(node);
         st->has_if = true;
         nir_code_motion_fill_block_info(st, &nif->then_list, loop_depth, if_depth + 1, GCM_NO_LOOP, loop);
         nir_code_motion_fill_block_info(st, &nif->else_list, loop_depth, if_depth + 1, GCM_NO_LOOP, loop);
      } else {
         nir_code_motion_fill_loop_info(st, nir_cf_as_loop(node), loop_depth, if_depth);
      }
   }
}

// ---- Classification ---------------------------------------------------------------------------

bool binding_from_constants(nir_value *v)
{
   const nir_resource_trace t = nir_trace_resource_binding(v);
   if (!t.found)
      return false;
   for (unsigned i = 0; i < t.word4 && i < 4; i++)
      if (t.operands[i].value && !nir_value_derives_from_constants(t.operands[i].value))
         return false;
   return true;
}

// Every array index on the chain up to the variable is built only from constants.
bool deref_indices_from_constants(nir_value *v)
{
   for (;;) {
      nir_insn *p = nir_value_producer(v);
      if (p->kind != nir_insn_deref)
         return false;
      nir_deref_insn *d = nir_insn_as_deref(p);
      if (d->deref_type == nir_deref_type_var)
         return true;
      if ((d->deref_type == nir_deref_type_array || d->deref_type == nir_deref_type_ptr_as_array) &&
          !nir_value_derives_from_constants(d->arr.index.value))
         return false;
      v = d->parent.value;
   }
}

uint32_t deref_modes_of(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_deref ? nir_insn_as_deref(p)->modes : 0;
}

bool mov_source_rematerialisable(const nir_alu_insn *mov)
{
   nir_insn *p = nir_value_producer(mov->src[0].src.value);
   switch (p->kind) {
   case nir_insn_load_const:
   case nir_insn_undef: return true;
   case nir_insn_alu: {
      const uint32_t op = nir_insn_as_alu(p)->op;
      return op == nir_op_vec2 || op == nir_op_vec3 || op == nir_op_vec4 ||
             nir_alu_op_table[op].output_size == 0;
   }
   case nir_insn_intrinsic: {
      const nir_intrinsic_insn *in = nir_insn_as_intrinsic(p);
      switch (in->intrinsic) {
      case nir_intrinsic_load_deref:
         return !(deref_modes_of(in->src[0].value) & (nir_var_shader_temp | nir_var_function_temp));
      case nir_intrinsic_interp_deref_at_centroid:
      case nir_intrinsic_interp_deref_at_offset:
      case nir_intrinsic_interp_deref_at_sample:
      case nir_intrinsic_load_global:
      case nir_intrinsic_load_global_constant:
      case nir_intrinsic_load_input:
      case nir_intrinsic_load_per_primitive_input:
      case nir_intrinsic_load_ssbo:
      case nir_intrinsic_load_ssbo_korva:
      case nir_intrinsic_load_ubo:
      case nir_intrinsic_load_uniform: return true;
      default: return false;
      }
   }
   default: return false;
   }
}

bool tex_source_uniform_enough(const nir_tex_insn *tex, const nir_tex_source &s)
{
   switch (s.src_type) {
   case nir_tex_src_texture_deref:
   case nir_tex_src_texture_2_deref:
      return tex->texture_non_uniform || binding_from_constants(s.src.value);
   case nir_tex_src_sampler_deref:
   case nir_tex_src_sampler_2_deref:
      return tex->sampler_non_uniform || binding_from_constants(s.src.value);
   case nir_tex_src_texture_offset:
   case nir_tex_src_texture_handle:
      return tex->texture_non_uniform || nir_value_derives_from_constants(s.src.value);
   case nir_tex_src_sampler_offset:
   case nir_tex_src_sampler_handle:
      return tex->sampler_non_uniform || nir_value_derives_from_constants(s.src.value);
   default: return true;
   }
}

// The classification of most instructions is a test of their kind: the few that need more
// are worked out out of line, so that the test stays small where every instruction takes it.
__attribute__((noinline)) uint8_t classify_tex(const nir_tex_insn *tex)
{
   uint8_t flags = nir_tex_uses_implicit_derivatives(tex) ? GCM_NOT_BELOW_START : 0;
   for (unsigned i = 0; i < tex->num_srcs; i++)
      if (!tex_source_uniform_enough(tex, tex->src[i]))
         return flags | GCM_PINNED;
   return flags;
}

bool push_load_pinned(const nir_intrinsic_insn *in)
{
   return !nir_value_derives_from_constants(in->src[0].value);
}

// A load_deref of push constants needs constant indices; other modes move freely.
bool deref_load_pinned(const nir_intrinsic_insn *in)
{
   if (deref_modes_of(in->src[0].value) != nir_var_mem_push_const)
      return false;
   return !deref_indices_from_constants(in->src[0].value);
}

__attribute__((noinline)) uint8_t classify_intrinsic(const nir_intrinsic_insn *in)
{
   if (!nir_intrinsic_may_reorder(in))
      return GCM_PINNED;
   const bool push = in->intrinsic == nir_intrinsic_load_push_constant ||
                     in->intrinsic == nir_intrinsic_load_push_data_korva;
   if (nir_intrinsic_has_access(in) && (nir_intrinsic_access(in) & ACCESS_NON_UNIFORM)) {
      if (push)
         return push_load_pinned(in) ? GCM_PINNED : 0;
      if (in->intrinsic == nir_intrinsic_load_deref)
         return deref_load_pinned(in) ? GCM_PINNED : 0;
      return 0;
   }
   if (push)
      return push_load_pinned(in) ? GCM_PINNED : 0;
   bool binding_bound = in->intrinsic == nir_intrinsic_load_ssbo ||
                        in->intrinsic == nir_intrinsic_load_ssbo_korva ||
                        in->intrinsic == nir_intrinsic_load_ubo ||
                        in->intrinsic == nir_intrinsic_get_ssbo_size ||
                        in->intrinsic == nir_intrinsic_get_ubo_size ||
                        nir_intrinsic_has_image_dim(in);
   if (in->intrinsic == nir_intrinsic_load_deref ||
       in->intrinsic == nir_intrinsic_deref_buffer_array_length) {
      if (deref_modes_of(in->src[0].value) & (nir_var_mem_ubo | nir_var_mem_ssbo))
         binding_bound = true;
      else if (in->intrinsic == nir_intrinsic_load_deref)
         return deref_load_pinned(in) ? GCM_PINNED : 0;
   }
   if (binding_bound)
      return binding_from_constants(in->src[0].value) ? 0 : GCM_PINNED;
   return 0;
}

__attribute__((noinline)) uint8_t classify_mov(const nir_alu_insn *mov)
{
   return mov_source_rematerialisable(mov) ? 0 : GCM_PINNED;
}

uint8_t classify(nir_insn *insn)
{
   switch (insn->kind) {
   case nir_insn_alu: {
      const nir_alu_insn *alu = nir_insn_as_alu(insn);
      return alu->op == nir_op_mov ? classify_mov(alu) : 0;
   }
   case nir_insn_deref:
   case nir_insn_load_const: return 0;
   case nir_insn_call:
   case nir_insn_cmat_call: return GCM_PINNED;
   case nir_insn_tex: return classify_tex(nir_insn_as_tex(insn));
   case nir_insn_intrinsic: return classify_intrinsic(nir_insn_as_intrinsic(insn));
   default: return GCM_PLACED; // jumps, undefined values and phis never move
   }
}

bool is_constant_like(const nir_insn *insn)
{
   return insn->kind == nir_insn_load_const ||
          (insn->kind == nir_insn_intrinsic &&
           nir_insn_as_intrinsic(insn)->intrinsic == nir_intrinsic_resource_korva);
}

// ---- Early and late blocks -----------------------------------------------------------------

// The instruction's operand of that index (in the order nir_foreach_operand gives them), or null
// past the last.
nir_operand *nth_operand(nir_insn *insn, unsigned index)
{
   nir_operand *found = nullptr;
   unsigned i = 0;
   nir_foreach_operand(insn, [&](nir_operand *src) {
      if (i++ == index)
         found = src;
   });
   return found;
}

// Marks the instruction visited and gives it its first earliest block; true when its operands
// still have to raise it.
bool early_begin(nir_code_motion_state *st, nir_insn *insn)
{
   insn->pass_flags |= GCM_EARLY_DONE;
   if (insn->pass_flags & (GCM_PINNED | GCM_PLACED)) {
      st->early[insn->instr_num] = insn->block;
      return false;
   }
   st->early[insn->instr_num] = nir_impl_entry_block(st->impl);
   return true;
}

// The earliest block of a movable instruction is the latest of its operands' earliest blocks
// (the entry block without operands); a pinned or placed one's is its own. Depth first over the
// operands, each producer worked out before its consumer takes it, in the operands' order.
void schedule_early(nir_code_motion_state *st, nir_insn *root)
{
   if (!early_begin(st, root))
      return;
   std::vector<nir_code_motion_early_frame> &stack = st->early_stack;
   stack.push_back({root, 0});
   while (!stack.empty()) {
      nir_code_motion_early_frame &f = stack.back();
      nir_operand *src = nth_operand(f.insn, f.next_operand);
      if (!src) {
         stack.pop_back();
         continue;
      }
      nir_insn *producer = nir_value_producer(src->value);
      if (!(producer->pass_flags & GCM_EARLY_DONE) && early_begin(st, producer)) {
         stack.push_back({producer, 0}); // this operand is taken once the producer is done
         continue;
      }
      nir_bblock *&mine = st->early[f.insn->instr_num];
      nir_bblock *theirs = st->early[producer->instr_num];
      if (theirs->block_num > mine->block_num)
         mine = theirs;
      f.next_operand++;
   }
}

bool late_candidate(const nir_insn *insn)
{
   return !(insn->pass_flags & (GCM_PINNED | GCM_PLACED)) && nir_instr_result(const_cast<nir_insn *>(insn));
}

const nir_code_motion_block_info &info_of(const nir_code_motion_state *st, const nir_bblock *b)
{
   return st->blocks[b->block_num];
}

// Would leaving the start block's loop for W be taken?
bool take_loop_exit(const nir_code_motion_state *st, nir_insn *insn, nir_bblock *start,
                    nir_bblock *w)
{
   const nir_code_motion_block_info &bi = info_of(st, start);
   if (!bi.loop || nir_dom_tree_contains(start, w))
      return true;
   // Hoisted work runs even when the loop leaves before reaching it: only what may be
   // speculated leaves.
   if (insn->kind == nir_insn_intrinsic && !nir_instr_speculation_safe(insn))
      return false;
   const nir_loop_facts *facts = nir_loop_facts_of(bi.loop);
   nir_bblock *last = nir_cf_node_trailing_block(&bi.loop->cf);
   if (facts && !facts->limiting_exit && !facts->is_complex) {
      const nir_insn *end = nir_block_last_insn(last);
      if (end && end->kind == nir_insn_jump && nir_insn_as_jump(end)->type == nir_jump_break)
         return false; // a body that runs once
   }
   return bi.loop_size <= GCM_MAX_HOIST_LOOP_SIZE || insn->kind == nir_insn_tex ||
          is_constant_like(insn);
}

// The earliest block, worked out when first asked: it depends on the operands alone, and only
// a walk up out of a loop or a constant's placement asks for it.
nir_bblock *early_of(nir_code_motion_state *st, nir_insn *insn)
{
   if (!(insn->pass_flags & GCM_EARLY_DONE))
      schedule_early(st, insn);
   return st->early[insn->instr_num];
}

// The nearest block dominating both (either may be null or unreachable, which counts as none):
// a block with itself needs no walk of the tree.
nir_bblock *common_dominator(nir_bblock *a, nir_bblock *b)
{
   return a == b && a && a->dom_leave_num ? a : nir_dom_nearest_common(a, b);
}

// The nearest common dominator so far of a value's uses, with the use of that operand, whose
// instruction is placed.
nir_bblock *late_take_use(nir_value *def, nir_operand *op, nir_bblock *lca)
{
   if (nir_operand_is_if_condition(op))
      return common_dominator(lca, nir_operand_use_block(op));
   nir_insn *user = nir_operand_parent_insn(op);
   if (user->kind != nir_insn_phi)
      return common_dominator(lca, user->block);
   nir_phi_insn *phi = nir_insn_as_phi(user);
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
      nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
      if (s->src.value == def)
         lca = common_dominator(lca, s->pred);
   }
   return lca;
}

// The instruction goes to the least deeply nested block between the nearest common dominator of
// its uses (null: it has none, and goes) and its earliest block.
void place_between(nir_code_motion_state *st, nir_insn *insn, nir_bblock *lca)
{
   if (!lca) {
      insn->block = nullptr;
      return;
   }
   nir_bblock *start = insn->block;
   if ((insn->pass_flags & GCM_NOT_BELOW_START) && lca != start && nir_dom_tree_contains(start, lca))
      lca = start;

   // Constants and resource handles go as high as they can without entering deeper ifs.
   nir_bblock *best = lca;
   bool constant_placed = false;
   const uint32_t start_depth = info_of(st, start).loop_nesting;
   const bool constant_like = is_constant_like(insn);
   nir_bblock *early = constant_like || info_of(st, lca).loop_nesting ? early_of(st, insn) : nullptr;
   for (nir_bblock *w = lca; w && constant_like; w = w->idom) {
      if (info_of(st, w).loop_nesting <= start_depth &&
          info_of(st, w).if_nesting >= info_of(st, best).if_nesting) {
         best = w;
         constant_placed = true;
      }
      if (w == start || w == early)
         break;
   }
   // The least deeply nested block between the two. Outside every loop nothing is less deeply
   // nested: the walk up the dominator tree (as long as the tree is deep) stops there.
   for (nir_bblock *w = lca; w && info_of(st, best).loop_nesting; w = w->idom) {
      if (info_of(st, w).loop_nesting < info_of(st, best).loop_nesting) {
         if (take_loop_exit(st, insn, start, w)) {
            best = w;
         } else if (w == start) {
            if (!constant_placed)
               best = start;
            break;
         }
      }
      if (w == early)
         break;
   }
   if (best != start)
      st->progress = true;
   insn->block = best;
}

// Places the value's instruction in its latest block: the nearest common dominator of its
// uses, the users placed first (depth first along the uses, in their order), which does not
// depend on the order of the uses, then moved up out of loops where it may be.
void nir_code_motion_place_late(nir_code_motion_state *st, nir_value *root)
{
   std::vector<nir_code_motion_late_frame> &stack = st->late_stack;
   stack.push_back({root, root->uses.next, nullptr});
   while (!stack.empty()) {
      nir_code_motion_late_frame &f = stack.back();
      if (f.next_use == &f.def->uses) {
         nir_insn *insn = nir_value_producer(f.def);
         nir_bblock *lca = f.lca;
         stack.pop_back();
         place_between(st, insn, lca);
         continue;
      }
      nir_operand *op = nir_operand_from_use(f.next_use);
      if (!nir_operand_is_if_condition(op)) {
         nir_insn *user = nir_operand_parent_insn(op);
         if (!(user->pass_flags & GCM_LATE_DONE)) {
            user->pass_flags |= GCM_LATE_DONE;
            if (late_candidate(user)) {
               nir_value *d = nir_instr_result(user);
               stack.push_back({d, d->uses.next, nullptr}); // this use is taken once it is placed
               continue;
            }
         }
      }
      f.lca = late_take_use(f.def, op, f.lca);
      f.next_use = f.next_use->next;
   }
}

// ---- Placement ---------------------------------------------------------------------------------

void place_back(nir_code_motion_state *st, nir_insn *insn)
{
   nir_bblock *block = insn->block;
   nir_code_motion_block_info &bi = st->blocks[block->block_num];
   if (bi.last_placed) {
      nir_seq_link_insert_before(&bi.last_placed->link, &insn->link);
   } else {
      nir_insn *last = nir_block_last_insn(block);
      if (last && last->kind == nir_insn_jump)
         nir_seq_link_insert_before(&last->link, &insn->link);
      else
         nir_seq_list_push_tail(&block->instrs, &insn->link);
   }
   bi.last_placed = insn;
}

// An instruction with no use left: its remaining uses (in unreachable code) read an undefined
// value, and it goes.
void delete_unused(nir_code_motion_state *st, nir_insn *insn)
{
   nir_value *def = nir_instr_result(insn);
   if (def && nir_value_has_uses(def)) {
      nir_undef_insn *undef = nir_undef_alloc(st->impl->function->shader, def->num_components,
                                              def->bit_size);
      nir_instr_place_at_cursor(nir_insert_before_block, nir_impl_entry_block(st->impl), &undef->insn);
      nir_value_move_all_uses(def, &undef->def);
   }
   nir_instr_detach(insn);
   nir_instr_free_storage(insn);
   st->progress = true;
}

// A body of one block, without value numbering: every instruction's earliest and latest block
// is that block, and nothing merges (there is no if), so the whole pass comes down to the
// movable instructions left without a use, which go, last first (a tree of them goes whole),
// and the block's order: the instructions that never move first, then the others in their
// order, then the closing jump. A block already in that order (any block code motion left)
// stays as it is; false for another, which takes the general path.
bool one_block_in_place(nir_func_body *impl, nir_bblock *block, bool *progress)
{
   bool moved_seen = false;
   for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
      insn->pass_flags = classify(insn);
      if (!(insn->pass_flags & GCM_PLACED))
         moved_seen = true;
      else if (moved_seen && (insn->kind != nir_insn_jump || nir_insn_next(insn)))
         return false;
   }
   *progress = false;
   nir_insn *prev;
   for (nir_insn *insn = nir_block_last_insn(block); insn; insn = prev) {
      prev = nir_insn_prev(insn);
      if (!late_candidate(insn) || nir_value_has_uses(nir_instr_result(insn)))
         continue;
      nir_instr_detach(insn);
      nir_instr_free_storage(insn);
      *progress = true;
   }
   // The instruction numbers are the pass's, as on the general path.
   nir_impl_settle_metadata(true, impl, *progress ? nir_md_cfg_kept : nir_md_cfg_kept | nir_md_loop_facts);
   return true;
}

bool code_motion_impl(nir_func_body *impl, bool value_number)
{
   nir_impl_ensure_metadata(impl, nir_md_cfg_kept);
   const nir_compiler_options *options = impl->function->shader->options;
   nir_impl_ensure_metadata(impl, nir_md_loop_facts, options ? options->force_indirect_unrolling : 0,
                            false);
   bool one_block_progress;
   if (!value_number && impl->block_count == 1 &&
       one_block_in_place(impl, nir_impl_entry_block(impl), &one_block_progress))
      return one_block_progress;
   nir_code_motion_state st = {};
   st.impl = impl;
   nir_seq_list_init(&st.instrs);
   st.blocks.assign(impl->block_count, {});
   nir_code_motion_fill_block_info(&st, &impl->body, 0, 0, GCM_NO_LOOP, nullptr);

   uint32_t count = 0, merge_candidates = 0;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      const bool in_if = st.blocks[block->block_num].if_nesting != 0;
      nir_insn *next;
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
         next = nir_insn_next(insn);
         insn->instr_num = count++;
         insn->pass_flags = classify(insn);
         if (!(insn->pass_flags & GCM_PLACED)) {
            // Out of the block with its operands still linked; the block field keeps the start.
            nir_seq_link_remove(&insn->link);
            nir_seq_list_push_tail(&st.instrs, &insn->link);
            merge_candidates += !(insn->pass_flags & GCM_PINNED) && (value_number || in_if);
         }
      }
   }
   st.early.assign(count, nullptr);
   // Each instruction is on either walk's stack at most once.
   st.early_stack.reserve(count);
   st.late_stack.reserve(count);

   // Without value numbering, equal instructions merge only within the branch of one if: a
   // body without ifs has nothing to merge. Nor does an instruction outside every if: the
   // instructions of an if follow each other in the walk with none of those between them, so
   // that one in the set would only be replaced by the next equal one, which it never stands
   // for; the merges are the same without them.
   if (value_number || st.has_if) {
      // At most every candidate enters: the set never grows as it fills.
      nir_cse_set *set = nir_cse_set_begin(impl->function->shader, merge_candidates);
      for (nir_seq_link *l = nir_seq_list_first(&st.instrs), *n; l; l = n) {
         n = nir_seq_link_next(l);
         nir_insn *insn = nir_insn_from_link(l);
         if ((insn->pass_flags & GCM_PINNED) || (!value_number && !info_of(&st, insn->block).if_nesting))
            continue;
         // What is not pinned may be reordered, which makes it eligible for the set.
         if (nir_cse_set_find_or_insert_eligible(
                set, insn, value_number ? nullptr : nir_code_motion_same_if_filter)) {
            nir_instr_detach(insn);
            nir_instr_free_storage(insn);
            st.progress = true;
         }
      }
   }

   for (nir_seq_link *l = nir_seq_list_first(&st.instrs); l; l = nir_seq_link_next(l)) {
      nir_insn *insn = nir_insn_from_link(l);
      if (insn->pass_flags & GCM_LATE_DONE)
         continue;
      insn->pass_flags |= GCM_LATE_DONE;
      if (late_candidate(insn))
         nir_code_motion_place_late(&st, nir_instr_result(insn));
   }
   // Last first, each in front of the one placed before it: the earlier order comes back.
   while (nir_seq_link *l = nir_seq_list_last(&st.instrs)) {
      nir_insn *insn = nir_insn_from_link(l);
      insn->pass_flags |= GCM_PLACED;
      nir_seq_link_remove(l);
      if (insn->block)
         place_back(&st, insn);
      else
         delete_unused(&st, insn);
   }
   // The instruction numbers are the pass's: settled as changed either way.
   nir_impl_settle_metadata(true, impl, st.progress ? nir_md_cfg_kept : nir_md_cfg_kept | nir_md_loop_facts);
   return st.progress;
}

} // namespace

bool nir_code_motion_same_if_filter(const nir_insn *found, const nir_insn *insn)
{
   const nir_cf_item *a = found->block->cf.parent, *b = insn->block->cf.parent;
   return a == b && a && a->kind == nir_cf_if;
}

bool nir_pass_global_code_motion(nir_shader_ir *shader, bool value_number)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (impl)
         progress |= code_motion_impl(impl, value_number);
   }
   return progress;
}
