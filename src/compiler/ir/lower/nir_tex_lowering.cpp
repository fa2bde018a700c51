// Texture-operation lowering: the pass entry and the per-instruction driver, which tries the
// lowerings in a fixed order (sampler clamps, indices into offsets, projectors, offsets,
// rectangles, 1D, YUV, clamping, gather order, swizzles, sRGB, biased shadow LODs, packing,
// sampler LOD bias, gradients to implicit, half shadow gathers, gradients to explicit LODs,
// default and zero LODs, size queries, gather offsets, multisample fetches and LOD queries).
#include "compiler/ir/lower/nir_tex_lowering.h"

#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

// Rewrites texture instructions in place, body by body, as the options ask. The entry point
// numbers a body's instructions, then hands each block to nir_tex_lower_block, which records the
// latest instruction that can end the invocation and passes texture instructions to lower_tex.
// There the earlier steps add up their progress and fall through to the next, while from the
// explicit gradients on a step that applies returns. The clamp mask and the texture key are each
// worked out once and shared by several steps, so where they are computed matters as much as the
// order of the steps.
struct tex_step_ctx {
   nir_build_ctx *b;
   const nir_tex_lowering_options *o;
   const nir_compiler_options *so;
   uint32_t *last_stop;
};

// Shifting a 32-bit mask by 32 or more is undefined, so the range test comes first and larger
// indices answer false.
bool bit_of(uint32_t mask, uint32_t index)
{
   return index < 32 && (mask >> index & 1);
}

bool is_shadow_scalar(const nir_tex_insn *tex)
{
   return tex->shadow_compare && tex->shadow_scalar_result;
}

// The texture bit of the per-texture masks: through the variable behind the texture deref (its
// binding), else the instruction's texture index.
struct texture_key {
   // Also the subscript into the swizzles table, which is in range because that table is read only
   // after the bit below has matched a mask.
   uint32_t index;
   // Zero for an index above 31, which then matches no mask: binding 5 gives 0x20, binding 40
   // gives 0.
   uint32_t bit;
};

texture_key texture_key_of(const nir_tex_insn *tex)
{
   const int di = nir_tex_find_src(tex, nir_tex_src_texture_deref);
   if (di < 0)
      return {tex->texture_index, tex->texture_index < 32 ? 1u << tex->texture_index : 0};
   nir_insn *insn = nir_value_producer(tex->src[di].src.value);
   // Climbs from the deref towards its variable, so all elements of a texture array share the
   // binding of the array variable. A chain that ends in some other kind of instruction falls out
   // of the loop and gets an empty bit, which turns the per-texture steps off.
   while (insn->kind == nir_insn_deref) {
      nir_deref_insn *d = nir_insn_as_deref(insn);
      if (d->deref_type == nir_deref_type_var) {
         const uint32_t binding = (uint32_t)d->var->data.binding;
         return {binding, binding < 32 ? 1u << binding : 0};
      }
      insn = nir_value_producer(d->parent.value);
   }
   return {0, 0};
}

// Gathers the sampler's three mask bits into one value: bit 0 for s, bit 1 for t, bit 2 for r.
// Sampler 3 with 0x8 set in the s and r masks gives 0b101, that is 5.
unsigned clamp_mask_of(const nir_tex_insn *tex, const nir_tex_lowering_options *o)
{
   if (!nir_tex_op_wants_sampler(tex) || tex->sampler_index > 31)
      return 0;
   const uint32_t s = tex->sampler_index;
   return (o->clamp_s_mask >> s & 1) | (o->clamp_t_mask >> s & 1) << 1 |
          (o->clamp_r_mask >> s & 1) << 2;
}

// Adds the texture and sampler indices into their offset sources.
bool index_to_offset(nir_build_ctx *b, nir_tex_insn *tex)
{
   bool progress = false;
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   for (unsigned i = 0; i < tex->num_srcs; i++) {
      const uint32_t kind = tex->src[i].src_type;
      uint32_t *index = kind == nir_tex_src_texture_offset   ? &tex->texture_index
                        : kind == nir_tex_src_sampler_offset ? &tex->sampler_index
                                                             : nullptr;
      // A folded index is set to zero below, so a later source of the same kind, or a second run,
      // stops here and does not add it twice.
      if (!index || *index == 0)
         continue;
      nir_value *v = tex->src[i].src.value;
      // The index is cut to the width of the offset it is added to: 0x10003 becomes 3 for a 16-bit
      // source. A 64-bit source takes the index whole, because shifting by 64 is undefined. If the
      // cut leaves zero, no add is built, yet the index is still cleared.
      const uint64_t cut = v->bit_size >= 64 ? *index : *index & ((1ull << v->bit_size) - 1);
      if (cut)
         nir_tex_rewrite_src(tex, i, nir_builder_alu_2src(b, nir_op_iadd, v,
                                                          nir_builder_imm_int(b, cut, v->bit_size)));
      *index = 0;
      progress = true;
   }
   return progress;
}

bool wants_offset_fold(const nir_tex_insn *tex, const nir_tex_lowering_options *o,
                       unsigned clamp_mask)
{
   if (tex->op == nir_texop_txf && o->offset_for_txf)
      return true;
   // Clamping acts on the coordinate alone. An offset left in its own source would be applied
   // after the clamp and could move the sample out of the clamped range again.
   if (clamp_mask && nir_tex_find_src(tex, nir_tex_src_coord) >= 0)
      return true;
   if (tex->sampler_dim == GLSL_SAMPLER_DIM_RECT && o->offset_for_rect)
      return true;
   return o->offset_filter && o->offset_filter(tex, o->offset_filter_data);
}

// Expects a txd, which the caller has checked. One matching option is enough, and the callback is
// asked last, when none of the fixed options has decided.
bool wants_explicit_grad(const nir_tex_insn *tex, const nir_tex_lowering_options *o)
{
   if (o->grad_all)
      return true;
   if (o->grad_min_lod && nir_tex_find_src(tex, nir_tex_src_min_lod) >= 0)
      return true;
   if (o->grad_shadow && tex->shadow_compare)
      return true;
   if (o->grad_cube && tex->sampler_dim == GLSL_SAMPLER_DIM_CUBE)
      return true;
   if (o->grad_3d && tex->sampler_dim == GLSL_SAMPLER_DIM_3D)
      return true;
   if (o->grad_array && tex->is_array)
      return true;
   return o->grad_filter && o->grad_filter(tex, o->grad_filter_data);
}

// Bits for width, height and depth. The default of 0x3 leaves the layer count of a 2D array out,
// since gradients do not run across layers. Cubes take another route in lower_tex.
uint32_t grad_size_mask(const nir_tex_insn *tex)
{
   switch (tex->sampler_dim) {
   case GLSL_SAMPLER_DIM_1D: return 0x1;
   case GLSL_SAMPLER_DIM_3D: return 0x7;
   default: return 0x3;
   }
}

// The steps for one texture instruction.
bool lower_tex(tex_step_ctx &c, nir_tex_insn *tex)
{
   nir_build_ctx *b = c.b;
   const nir_tex_lowering_options *o = c.o;
   bool progress = false;
   // Taken before the indices are folded, because that step can reset sampler_index to 0: sampler
   // 3 would then be looked up with the mask bits of sampler 0.
   const unsigned clamp_mask = clamp_mask_of(tex, o);

   if (o->index_to_offset && tex->num_srcs)
      progress |= index_to_offset(b, tex);
   // The division has to come before the offset is folded in. With s = 6, q = 2 and an offset of
   // 1, dividing first gives 3 + 1 = 4, while adding first would give 7 / 2 = 3.5. Clamping needs
   // it too, as its limits apply to the divided coordinate.
   if (bit_of(o->project_dims_mask, tex->sampler_dim) || clamp_mask ||
       (o->project_arrays && tex->is_array))
      progress |= nir_tex_divide_projector(b, tex);
   if (wants_offset_fold(tex, o, clamp_mask))
      progress |= nir_tex_apply_offset(b, tex);
   // Fetches are left out because txf takes integer texel positions, which have no normalized
   // form.
   if (tex->sampler_dim == GLSL_SAMPLER_DIM_RECT && o->rect_to_normalized &&
       tex->op != nir_texop_txf) {
      nir_tex_rect_to_normalized(b, tex);
      progress = true;
   }
   if (tex->sampler_dim == GLSL_SAMPLER_DIM_1D &&
       (o->one_d_to_two_d || (tex->shadow_compare && o->one_d_shadow_to_two_d))) {
      nir_tex_1d_to_2d(b, tex);
      progress = true;
   }

   const texture_key key = texture_key_of(tex);
   // One turn for each entry of nir_tex_yuv_layouts. The loop goes on after a match, so a texture
   // should have its bit in one layout mask at most, or it is converted more than once.
   for (unsigned l = 0; l < 13; l++) {
      if (nir_tex_yuv_layout_mask(o, l) & key.bit) {
         nir_tex_yuv_convert(b, tex, l, o, key.index);
         progress = true;
      }
   }
   if (clamp_mask) {
      // The result may be a different instruction, so the steps below must work on the returned
      // pointer and not on the one passed in.
      tex = nir_tex_clamp_coords(b, tex, clamp_mask);
      progress = true;
   }
   if (tex->op == nir_texop_tg4 && o->gather_swizzle_2310) {
      nir_tex_gather_reorder(b, tex);
      progress = true;
   }
   // The swizzles are read by the index that chose the mask bit.
   if ((o->swizzle_mask & key.bit) && !nir_tex_op_is_info_query(tex) &&
       !(tex->shadow_compare && is_shadow_scalar(tex)))
      progress |= nir_tex_swizzle_result(b, tex, o->swizzles[key.index]);
   // Info queries return no colour and a depth comparison returns a comparison result, so neither
   // has sRGB channels to convert.
   if ((o->srgb_mask & key.bit) && !nir_tex_op_is_info_query(tex) && !tex->shadow_compare) {
      nir_tex_srgb_to_linear(b, tex);
      progress = true;
   }
   if (tex->op == nir_texop_txb && tex->shadow_compare && o->txb_shadow_min_lod &&
       nir_tex_find_src(tex, nir_tex_src_min_lod) >= 0) {
      nir_tex_biased_shadow_min_lod(b, tex);
      progress = true;
   }
   // Sizes, level counts and sample counts are plain integers and not texel data, so the packing
   // callback has no say over them.
   if (o->packing_query && tex->op != nir_texop_txs && tex->op != nir_texop_query_levels &&
       tex->op != nir_texop_texture_samples)
      progress |= nir_tex_unpack_result(b, tex, o);
   // A gather reads the base level, so a LOD bias means nothing to it.
   if (o->apply_sampler_lod_bias && nir_tex_op_wants_sampler(tex) && tex->op != nir_texop_tg4) {
      nir_tex_apply_sampler_lod_bias(b, tex);
      progress = true;
   }
   // Clamping changes the coordinate, whose implicit derivatives would then no longer match the
   // given gradients, so clamped samplers keep their txd. The last stop is passed along because
   // implicit derivatives depend on neighbouring invocations that may have ended there.
   if (o->grad_to_implicit && tex->op == nir_texop_txd && !clamp_mask &&
       nir_shader_supports_derivatives(b->shader))
      progress |= nir_tex_grad_to_implicit(b->shader, tex, *c.last_stop);
   if (o->shadow_gather_half && tex->op == nir_texop_tg4)
      progress |= nir_tex_shadow_gather_half(b, tex);
   // Cube gradients are given for a 3D direction and not for a position on a face, hence the
   // separate path.
   if (tex->op == nir_texop_txd && wants_explicit_grad(tex, o)) {
      if (tex->sampler_dim == GLSL_SAMPLER_DIM_CUBE)
         nir_tex_grad_cube_to_lod(b, tex);
      else
         nir_tex_grad_generic_to_lod(b, tex, grad_size_mask(tex));
      return true;
   }
   // These operations need a level, so a missing one is spelled out as level 0 ahead of the
   // instruction.
   if (nir_tex_find_src(tex, nir_tex_src_lod) < 0 &&
       (tex->op == nir_texop_txl || tex->op == nir_texop_txf || tex->op == nir_texop_txs ||
        tex->op == nir_texop_query_levels)) {
      nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
      nir_tex_push_src(tex, nir_tex_src_lod, nir_builder_imm_int(b, 0, 32));
      return true;
   }
   // Rectangle textures have a single level, so there is no LOD to settle for them.
   if (o->zero_lod_without_derivatives && nir_tex_uses_implicit_derivatives(tex) &&
       tex->sampler_dim != GLSL_SAMPLER_DIM_RECT && !nir_shader_supports_derivatives(b->shader)) {
      nir_tex_zero_lod(b, tex);
      return true;
   }
   if (tex->op == nir_texop_txs) {
      // The call stands to the left of the || so that it still runs when an earlier step has
      // already made progress.
      if (o->size_query_lod)
         return nir_tex_size_query_lod_fix(b, tex) || progress;
      if (o->size_query_cube_array && tex->sampler_dim == GLSL_SAMPLER_DIM_CUBE && tex->is_array) {
         nir_tex_size_cube_array_fix(b, tex);
         return true;
      }
   }
   if (o->gather_offsets_split && nir_tex_has_explicit_gather_offsets(tex)) {
      nir_tex_split_gather_offsets(b, tex);
      return true;
   }
   if (o->ms_fetch_via_fmask && tex->op == nir_texop_txf_ms) {
      nir_tex_ms_fetch_via_fmask(b, tex);
      return true;
   }
   if (o->ms_fetch_via_fmask && tex->op == nir_texop_samples_identical) {
      nir_tex_samples_identical_via_fmask(b, tex);
      return true;
   }
   if (o->lod_query_zero_width && tex->op == nir_texop_lod) {
      nir_tex_lod_query_zero_width(b, tex);
      return true;
   }
   return progress;
}

// A conditional terminate counts as well, since it may end the invocation. Jumps such as break and
// continue only move control and do not count.
bool stops_invocation(const nir_insn *insn)
{
   if (insn->kind == nir_insn_intrinsic) {
      const uint32_t id = nir_insn_as_intrinsic(insn)->intrinsic;
      return id == nir_intrinsic_terminate || id == nir_intrinsic_terminate_if;
   }
   if (insn->kind == nir_insn_jump) {
      const uint32_t type = nir_insn_as_jump(insn)->type;
      return type == nir_jump_return || type == nir_jump_halt;
   }
   return false;
}

} // namespace

bool nir_tex_lower_block(nir_insn *first, nir_build_ctx *b, const nir_tex_lowering_options *options,
                         const nir_compiler_options *stage_options, uint32_t *last_stop)
{
   tex_step_ctx c{b, options, stage_options, last_stop};
   bool progress = false;
   for (nir_insn *insn = first, *next; insn; insn = next) {
      // Fetched first because lowering may replace the current instruction. Instructions that a
      // lowering inserts before this one are not visited in this walk.
      next = nir_insn_next(insn);
      if (stops_invocation(insn))
         *last_stop = insn->instr_num;
      else if (insn->kind == nir_insn_tex)
         progress |= lower_tex(c, nir_insn_as_tex(insn));
   }
   return progress;
}

namespace {

bool holds_tex(nir_func_body *impl)
{
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn))
         if (insn->kind == nir_insn_tex)
            return true;
   return false;
}

} // namespace

bool nir_pass_texture_ops_lower(nir_shader_ir *shader, const nir_tex_lowering_options *options)
{
   bool progress = false;
   // In a single walk the gather reorder would reach a gather before the split does. Splitting in
   // a pass of its own lets the reorder see the separate gathers. The inner options leave the
   // reorder off, so the recursion is one level deep.
   if (options->gather_offsets_split && options->gather_swizzle_2310) {
      nir_tex_lowering_options split = {};
      split.gather_offsets_split = 1;
      progress = nir_pass_texture_ops_lower(shader, &split);
   }
   static const nir_compiler_options no_options = {};
   const nir_compiler_options *so = shader->options ? shader->options : &no_options;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      // A function that is only declared has no body to lower.
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool body_progress = false;
      // A body without texture instructions has nothing to lower: it is neither numbered nor
      // walked (the numbers go with the metadata settled below, and every pass reading them
      // numbers the instructions itself).
      if (holds_tex(impl)) {
         nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
         b.fold_constants = false;
         // Must come before the walk, which copies instr_num into last_stop.
         nir_impl_ensure_metadata(impl, nir_md_instr_numbers);
         // Starts at 0 and is not reset between blocks, so a terminate in an early block still
         // counts for texture instructions in later ones.
         uint32_t last_stop = 0;
         for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
            body_progress |= nir_tex_lower_block(nir_block_first_insn(block), &b, options, so, &last_stop);
      }
      // Settled as changed whatever the outcome, so that the instruction numbers are not kept.
      nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
      progress |= body_progress;
   }
   return progress;
}
