// Instruction sinking: instructions of the classes an option word enables move down to the
// nearest common dominator of their uses, never into a loop they are not already in, and,
// for those that may not leave their loop (texture, image and most memory loads), never out of
// the loop they are in.
#include "compiler/ir/analysis/nir_dominance.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/opt/nir_late_loop.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/opt/nir_cse.h"

namespace {

// The intrinsic classes of the option word; leaves says whether a movable one may leave loops.
struct intrinsic_class {
   uint32_t intrinsic;
   uint32_t bit;
   bool leaves;
};

constexpr intrinsic_class kIntrinsicClasses[] = {
   {nir_intrinsic_inverse_ballot, NIR_SINK_COPIES, false},
   {nir_intrinsic_load_urb_input_handle_korva, NIR_SINK_COPIES, false},
   {nir_intrinsic_load_urb_input_handle_indexed_korva, NIR_SINK_COPIES, false},
   {nir_intrinsic_load_urb_output_handle_korva, NIR_SINK_COPIES, false},
   {nir_intrinsic_image_load, NIR_SINK_IMAGE_LOADS, false},
   {nir_intrinsic_image_deref_load, NIR_SINK_IMAGE_LOADS, false},
   {nir_intrinsic_bindless_image_load, NIR_SINK_IMAGE_LOADS, false},
   {nir_intrinsic_image_heap_load, NIR_SINK_IMAGE_LOADS, false},
   {nir_intrinsic_image_sparse_load, NIR_SINK_IMAGE_LOADS, false},
   {nir_intrinsic_image_deref_sparse_load, NIR_SINK_IMAGE_LOADS, false},
   {nir_intrinsic_bindless_image_sparse_load, NIR_SINK_IMAGE_LOADS, false},
   {nir_intrinsic_image_heap_sparse_load, NIR_SINK_IMAGE_LOADS, false},
   {nir_intrinsic_image_fragment_mask_load_amd, NIR_SINK_IMAGE_MASKS, false},
   {nir_intrinsic_image_deref_fragment_mask_load_amd, NIR_SINK_IMAGE_MASKS, false},
   {nir_intrinsic_bindless_image_fragment_mask_load_amd, NIR_SINK_IMAGE_MASKS, false},
   {nir_intrinsic_image_heap_fragment_mask_load_amd, NIR_SINK_IMAGE_MASKS, false},
   {nir_intrinsic_image_samples_identical, NIR_SINK_IMAGE_MASKS, false},
   {nir_intrinsic_image_deref_samples_identical, NIR_SINK_IMAGE_MASKS, false},
   {nir_intrinsic_bindless_image_samples_identical, NIR_SINK_IMAGE_MASKS, false},
   {nir_intrinsic_image_heap_samples_identical, NIR_SINK_IMAGE_MASKS, false},
   {nir_intrinsic_image_size, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_image_levels, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_image_samples, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_image_deref_size, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_image_deref_levels, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_image_deref_samples, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_bindless_image_size, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_bindless_image_levels, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_bindless_image_samples, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_image_heap_size, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_image_heap_levels, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_image_heap_samples, NIR_SINK_IMAGE_QUERIES, false},
   {nir_intrinsic_load_input, NIR_SINK_INPUT_LOADS, true},
   {nir_intrinsic_load_input_vertex, NIR_SINK_INPUT_LOADS, true},
   {nir_intrinsic_load_interpolated_input, NIR_SINK_INPUT_LOADS, true},
   {nir_intrinsic_load_per_primitive_input, NIR_SINK_INPUT_LOADS, true},
   {nir_intrinsic_load_per_vertex_input, NIR_SINK_INPUT_LOADS, true},
   {nir_intrinsic_load_urb_lsc_korva, NIR_SINK_INPUT_LOADS, true},
   {nir_intrinsic_load_urb_vec4_korva, NIR_SINK_INPUT_LOADS, true},
   {nir_intrinsic_load_global, NIR_SINK_GLOBAL_LOADS, false},
   {nir_intrinsic_load_ubo, NIR_SINK_UBO_LOADS, false},
   {nir_intrinsic_load_ubo_uniform_block_korva, NIR_SINK_UBO_LOADS, false},
   {nir_intrinsic_load_ubo_vec4, NIR_SINK_UBO_LOADS, false},
   {nir_intrinsic_load_global_constant_bounded, NIR_SINK_UBO_LOADS, true},
   {nir_intrinsic_load_global_constant_offset, NIR_SINK_UBO_LOADS, true},
   {nir_intrinsic_load_ssbo, NIR_SINK_SSBO_LOADS, false},
   {nir_intrinsic_load_ssbo_korva, NIR_SINK_SSBO_LOADS, false},
   {nir_intrinsic_load_global_bounded, NIR_SINK_SSBO_LOADS, true},
   {nir_intrinsic_load_uniform, NIR_SINK_UNIFORM_LOADS, true},
   {nir_intrinsic_load_kernel_input, NIR_SINK_UNIFORM_LOADS, true},
   {nir_intrinsic_load_frag_coord, NIR_SINK_FRAG_COORD, true},
   {nir_intrinsic_load_frag_coord_w, NIR_SINK_FRAG_COORD, true},
   {nir_intrinsic_load_frag_coord_w_rcp, NIR_SINK_FRAG_COORD, true},
   {nir_intrinsic_load_frag_coord_xy, NIR_SINK_FRAG_COORD, true},
   {nir_intrinsic_load_frag_coord_z, NIR_SINK_FRAG_COORD, true},
   {nir_intrinsic_load_pixel_coord, NIR_SINK_FRAG_COORD, true},
};

// The loads the two divergence filters look at.
bool is_filtered_load(uint32_t intrinsic)
{
   return intrinsic == nir_intrinsic_load_global || intrinsic == nir_intrinsic_load_ssbo ||
          intrinsic == nir_intrinsic_load_ubo ||
          intrinsic == nir_intrinsic_load_ubo_uniform_block_korva;
}

bool intrinsic_can_move(const nir_intrinsic_insn *in, uint32_t options, bool *can_leave_loop)
{
   if (!nir_intrinsic_may_reorder(in))
      return false;
   for (const intrinsic_class &c : kIntrinsicClasses) {
      if (c.intrinsic != in->intrinsic)
         continue;
      *can_leave_loop = c.leaves;
      if (!(options & c.bit))
         return false;
      if (is_filtered_load(in->intrinsic)) {
         if ((options & NIR_SINK_NOT_DIVERGENT_LOADS) && in->def.divergent)
            return false;
         if ((options & NIR_SINK_NOT_UNIFORM_LOADS) && !in->def.divergent)
            return false;
      }
      return true;
   }
   return false;
}

bool tex_can_move(const nir_tex_insn *tex, uint32_t options)
{
   switch (tex->op) {
   case nir_texop_tex:
   case nir_texop_txb:
   case nir_texop_txl:
   case nir_texop_txd:
   case nir_texop_tg4: return options & NIR_SINK_TEX;
   case nir_texop_txf:
   case nir_texop_txf_ms:
   case nir_texop_txf_ms_fb:
   case nir_texop_txf_ms_mcs_korva: return options & NIR_SINK_TEXEL_FETCHES;
   case nir_texop_samples_identical: return options & NIR_SINK_TEX_MASKS;
   case nir_texop_lod: return options & NIR_SINK_TEX_LOD;
   case nir_texop_txs:
   case nir_texop_query_levels:
   case nir_texop_texture_samples: return options & NIR_SINK_TEX_QUERIES;
   default: return false;
   }
}

bool is_constant_operand(const nir_value *v)
{
   const nir_insn *p = nir_value_producer(v);
   return p->kind == nir_insn_load_const ||
          (p->kind == nir_insn_intrinsic &&
           nir_insn_as_intrinsic(p)->intrinsic == nir_intrinsic_load_preamble);
}

// An ALU instruction with at most one distinct non-constant operand that it does not widen.
bool alu_rule_allows(const nir_alu_insn *alu)
{
   const unsigned n = nir_alu_op_table[alu->op].num_inputs;
   if (alu->op == nir_op_pack_64_2x32_split || n == 0)
      return true;
   int operand = -1;
   for (unsigned i = 0; i < n; i++) {
      if (is_constant_operand(alu->src[i].src.value))
         continue;
      if (operand >= 0 && !nir_alu_compare_srcs(alu, alu, (unsigned)operand, i))
         return false;
      if (operand < 0)
         operand = (int)i;
   }
   if (operand < 0)
      return true;
   const nir_value *v = alu->src[operand].src.value;
   const nir_insn *p = nir_value_producer(v);
   if (p->kind == nir_insn_intrinsic) {
      const nir_intrinsic_insn *in = nir_insn_as_intrinsic(p);
      if (in->intrinsic == nir_intrinsic_ballot &&
          nir_value_producer(in->src[0].value)->kind == nir_insn_load_const)
         return false;
   }
   return alu->def.num_components * alu->def.bit_size >=
          nir_alu_src_component_count(alu, (unsigned)operand) * v->bit_size;
}

bool alu_can_move(const nir_alu_insn *alu, uint32_t options)
{
   if (alu->op == nir_op_mov || alu->op == nir_op_b2i32)
      return options & NIR_SINK_COPIES;
   if (nir_op_is_vector_ctor(alu->op)) {
      if (alu->def.bit_size < 32 && (options & NIR_SINK_NO_NARROW_VECS))
         return false;
      return options & NIR_SINK_COPIES;
   }
   if (nir_alu_is_compare_op(alu))
      return options & NIR_SINK_COMPARISONS;
   return (options & NIR_SINK_ALU) && alu_rule_allows(alu);
}

nir_bblock *block_before(nir_cf_item *node)
{
   return nir_cf_as_block(nir_cf_from_link(node->link.prev));
}
nir_bblock *block_after(nir_cf_item *node)
{
   return nir_cf_as_block(nir_cf_from_link(node->link.next));
}

// The block lies strictly between the blocks around the loop.
bool block_inside_loop(const nir_bblock *block, nir_loop_node *loop)
{
   return block_before(&loop->cf)->block_num < block->block_num &&
          block->block_num < block_after(&loop->cf)->block_num;
}

// The loop right after the block when it is a real loop (one with a back edge).
nir_loop_node *real_loop_after(nir_bblock *block)
{
   nir_loop_node *loop = nir_block_next_loop(block);
   return loop && nir_loop_header_has_back_edge(loop) ? loop : nullptr;
}

// The innermost loop around the block that has a back edge, or none.
nir_loop_node *innermost_real_loop(nir_bblock *block)
{
   for (nir_cf_item *n = block->cf.parent; n; n = n->parent)
      if (n->kind == nir_cf_loop && nir_loop_header_has_back_edge(nir_cf_as_loop(n)))
         return nir_cf_as_loop(n);
   return nullptr;
}

// The block to sink into: the nearest common dominator of the uses, raised out of every loop
// the instruction is not in (and, for one that must stay, back into its own loop).
nir_bblock *sink_target(nir_insn *insn, nir_value *def, bool can_leave_loop)
{
   nir_bblock *lca = nullptr;
   for (nir_use_ring *u = def->uses.next; u != &def->uses; u = u->next)
      lca = nir_dom_nearest_common(lca, nir_operand_use_block(nir_operand_from_use(u)));
   if (!lca)
      return nullptr;
   nir_bblock *def_block = insn->block;
   if (lca == def_block->idom)
      return lca;
   nir_loop_node *own_loop = can_leave_loop ? nullptr : innermost_real_loop(def_block);
   nir_bblock *best = lca;
   for (nir_bblock *cur = lca; cur && cur != def_block->idom; cur = cur->idom) {
      nir_loop_node *after = real_loop_after(cur);
      if (own_loop && !block_inside_loop(best, own_loop))
         best = cur;
      else if (after && block_inside_loop(best, after))
         best = cur;
   }
   return best;
}

bool sink_block(nir_bblock *block, uint32_t options)
{
   bool progress = false;
   nir_insn *prev;
   for (nir_insn *insn = nir_block_last_insn(block); insn; insn = prev) {
      prev = nir_insn_prev(insn);
      bool can_leave_loop = true;
      if (!nir_instr_can_move(insn, options, &can_leave_loop))
         continue;
      nir_value *def = nir_instr_result(insn);
      if (!def || !nir_value_has_uses(def))
         continue;
      nir_bblock *best = sink_target(insn, def, can_leave_loop);
      // Sinking only goes down: a target the definition does not dominate (uses through phis
      // of paths that never ran it) leaves it in place.
      if (!best || best == insn->block || !nir_dom_tree_contains(insn->block, best))
         continue;
      nir_instr_detach(insn);
      nir_insn *first = nir_block_first_insn(best);
      while (first && first->kind == nir_insn_phi)
         first = nir_insn_next(first);
      if (first)
         nir_instr_place_at_cursor(nir_insert_before_instr, first, insn);
      else
         nir_instr_place_at_cursor(nir_insert_after_block, best, insn);
      progress = true;
   }
   return progress;
}

} // namespace

bool nir_instr_can_move(const nir_insn *insn, uint32_t options, bool *can_leave_loop)
{
   *can_leave_loop = true;
   switch (insn->kind) {
   case nir_insn_load_const:
   case nir_insn_undef: return options & NIR_SINK_CONSTANTS;
   case nir_insn_alu: return alu_can_move(nir_insn_as_alu(insn), options);
   case nir_insn_tex: *can_leave_loop = false; return tex_can_move(nir_insn_as_tex(insn), options);
   case nir_insn_intrinsic:
      return intrinsic_can_move(nir_insn_as_intrinsic(insn), options, can_leave_loop);
   default: return false;
   }
}

bool nir_instr_movable(const nir_insn *insn, uint32_t options)
{
   bool can_leave_loop;
   return nir_instr_can_move(insn, options, &can_leave_loop);
}

bool nir_pass_sink_instructions(nir_shader_ir *shader, uint32_t options)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_impl_ensure_metadata(impl, options >= NIR_SINK_NOT_DIVERGENT_LOADS
                                        ? nir_md_cfg_kept | nir_md_divergence
                                        : nir_md_cfg_kept);
      bool impl_progress = false;
      // The last block first, so that an instruction sinks past the ones that used it.
      nir_bblock *last = nir_cf_node_trailing_block(&impl->cf);
      for (nir_bblock *block = last; block; block = nir_block_walk_prev(block))
         impl_progress |= sink_block(block, options);
      nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
      progress |= impl_progress;
   }
   return progress;
}
