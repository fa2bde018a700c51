// YCbCr sampling: a texture instruction on a binding whose immutable sampler carries a YCbCr
// conversion becomes one sample per plane of the conversion's format (chroma planes at
// coordinates moved by half a chroma texel when their samples are cosited at even positions and
// the conversion reconstructs chroma), the planes' channels gathered into Cr, Y, Cb, A, the
// conversion's component mapping applied and, unless the model is the RGB identity, the colour
// conversion built by the runtime.
#include <cstring>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_op_info.h"
#include "korva/qsf/qsf_format.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_passes.h"
#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"
#include "vulkan/runtime/pipeline/ycbcr_to_rgb.h"

namespace {

// Swaps a multi-planar texture read for straight-line code placed just before it, then detaches
// the original. The entry point lists the texture instructions of a function body and hands each
// to lower_tex, which asks conversion_of for a conversion and gives up, before emitting anything,
// if there is none. Otherwise plane_sample clones the read once per plane, and the results gather
// in a channel array with a parallel array of bit depths. The clones keep the original texture
// deref, so a second run would match them again; the pass must run once per shader.
int tex_source(const nir_tex_insn *tex, uint32_t kind)
{
   for (unsigned i = 0; i < tex->num_srcs; i++)
      if (tex->src[i].src_type == kind)
         return (int)i;
   return -1;
}

// Gives null when the value comes from anything but a deref, so conversion_of can follow the chain
// without testing the producer's kind itself.
nir_deref_insn *deref_of(nir_value *v)
{
   nir_insn *p = nir_value_producer(v);
   return p && p->kind == nir_insn_deref ? nir_insn_as_deref(p) : nullptr;
}

// The conversion of the immutable sampler a texture instruction uses, or null.
const vk_ycbcr_conversion_obj *conversion_of(const ozk_pipe_layout *layout, nir_tex_insn *tex)
{
   const int t = tex_source(tex, nir_tex_src_texture_deref);
   if (t < 0)
      return nullptr;
   nir_deref_insn *d = deref_of(tex->src[t].src.value);
   nir_value *index = nullptr;
   // Only one array level is peeled off. What lies beneath must be the variable itself, so an
   // array of arrays ends in null at the next check.
   if (d && d->deref_type == nir_deref_type_array) {
      index = d->arr.index.value;
      d = deref_of(d->parent.value);
   }
   if (!d || d->deref_type != nir_deref_type_var)
      return nullptr;
   const uint32_t set = (uint32_t)d->var->data.descriptor_set, binding = d->var->data.binding;
   // Set and binding come from the shader and index the layout's arrays directly, so both are
   // checked first; a set slot may also hold no layout.
   if (set >= layout->num_sets || !layout->sets[set].layout ||
       binding >= layout->sets[set].layout->binding_count)
      return nullptr;
   const ozk_dset_layout_binding &l = layout->sets[set].layout->bindings[binding];
   // A zero array_size has to be turned away here, because the clamp below computes array_size -
   // 1.
   if (l.type == OZK_DSET_BINDING_ABSENT || !l.immutable_samplers || !l.array_size)
      return nullptr;
   uint32_t element = 0;
   // The conversion decides which code is emitted, so the element must be known now. Without an
   // index it is element 0.
   if (index) {
      const nir_const_slot *k = nir_value_constant_slots(index);
      if (!k)
         return nullptr;
      const uint64_t i = nir_const_slot_zext(*k, index->bit_size);
      // An index past the end picks the last sampler: with array_size 3, index 7 becomes 2, so the
      // read below stays inside the array.
      element = i < l.array_size ? (uint32_t)i : l.array_size - 1;
   }
   const ozk_sampler_obj *s = l.immutable_samplers[element];
   return s ? s->conversion : nullptr;
}

// Bit depth of one channel of a plane's format, taken as 8 when the format is unknown.
uint32_t channel_bits(uint16_t format, unsigned channel)
{
   if (!qsf_format_is_known(format))
      return 8;
   return qsf_format_get_layout(format)->channels[channel].bits;
}

// The texture's size as floats, from one txs of the same texture at level 0.
nir_value *texture_size(nir_build_ctx *b, nir_tex_insn *tex)
{
   const int t = tex_source(tex, nir_tex_src_texture_deref);
   nir_value *lod = nir_builder_imm_int(b, 0, 32);
   nir_tex_insn *txs = nir_tex_alloc(b->shader, 2);
   txs->op = nir_texop_txs;
   txs->sampler_dim = tex->sampler_dim;
   txs->is_array = tex->is_array;
   txs->dest_type = nir_type_int32;
   txs->texture_index = tex->texture_index;
   txs->src[0].src_type = nir_tex_src_texture_deref;
   txs->src[0].src.value = tex->src[t].src.value;
   txs->src[1].src_type = nir_tex_src_lod;
   txs->src[1].src.value = lod;
   // The size gets as many components as the coordinate, so that chroma_coord can use one index
   // for both; 2 is the fallback when no coordinate count is recorded.
   const unsigned n = tex->coord_components ? tex->coord_components : 2;
   nir_value_setup(&txs->insn, &txs->def, n, 32);
   nir_builder_emit_instr(b, &txs->insn);
   return nir_builder_alu_1src(b, nir_op_i2f32, &txs->def);
}

// A chroma plane's coordinate moved by 1 / (scale * size) in the axes whose chroma samples sit
// at even positions.
nir_value *chroma_coord(nir_build_ctx *b, nir_value *coord, nir_value *size,
                        const ozk_format_plane &plane, const vk_ycbcr_conversion_state &c)
{
   std::vector<nir_scalar_pick> comps;
   const uint32_t scales[2] = {plane.scale_w, plane.scale_h};
   for (unsigned i = 0; i < coord->num_components; i++) {
      nir_value *x = nir_builder_channel_of(b, coord, i);
      // Only the first two components can move; an array layer or third coordinate passes through.
      // With scale 2 and size 1920, x gains 1 / 3840.
      if (i < 2 && scales[i] >= 2 && c.chroma_offset[i] == VK_CHROMA_LOCATION_COSITED_EVEN) {
         nir_value *d = nir_builder_imm_float(b, scales[i], 32);
         nir_value *texel =
            nir_builder_alu_2src(b, nir_op_fmul, d, nir_builder_channel_of(b, size, i));
         x = nir_builder_alu_2src(b, nir_op_fadd, x, nir_builder_alu_1src(b, nir_op_frcp, texel));
      }
      comps.push_back({x, 0});
   }
   return comps.size() == 1 ? comps[0].value
                            : nir_builder_vec_from_scalars(b, comps.data(), (unsigned)comps.size());
}

// Clones the instruction for plane p, keeping its sources in order and adding the plane number in
// one extra last slot. A null coord keeps the original coordinate.
nir_tex_insn *plane_sample(nir_build_ctx *b, nir_tex_insn *tex, uint32_t p, nir_value *coord)
{
   nir_tex_insn *s = nir_tex_alloc(b->shader, tex->num_srcs + 1);
   for (unsigned i = 0; i < tex->num_srcs; i++) {
      s->src[i].src_type = tex->src[i].src_type;
      s->src[i].src.value =
         tex->src[i].src_type == nir_tex_src_coord && coord ? coord : tex->src[i].src.value;
   }
   s->src[tex->num_srcs].src_type = nir_tex_src_plane;
   s->src[tex->num_srcs].src.value = nir_builder_imm_int(b, p, 32);
   // Everything outside the sources is copied field by field; a field left out would keep what the
   // allocation gave it, and the plane would be sampled differently from the original.
   s->op = tex->op;
   s->sampler_dim = tex->sampler_dim;
   s->dest_type = tex->dest_type;
   s->coord_components = tex->coord_components;
   s->is_array = tex->is_array;
   s->shadow_compare = tex->shadow_compare;
   s->shadow_scalar_result = tex->shadow_scalar_result;
   s->sparse_residency = tex->sparse_residency;
   s->tex_flags = tex->tex_flags;
   memcpy(s->tg4_offsets, tex->tg4_offsets, sizeof(s->tg4_offsets));
   s->texture_non_uniform = tex->texture_non_uniform;
   s->sampler_non_uniform = tex->sampler_non_uniform;
   s->offset_non_uniform = tex->offset_non_uniform;
   s->can_speculate = tex->can_speculate;
   s->texture_index = tex->texture_index;
   s->sampler_index = tex->sampler_index;
   s->backend_flags = tex->backend_flags;
   nir_value_setup(&s->insn, &s->def, tex->def.num_components, tex->def.bit_size);
   nir_builder_emit_instr(b, &s->insn);
   return s;
}

// Returns whether the instruction was replaced. Each refusal comes before the builder is created,
// so false means the shader is untouched.
bool lower_tex(nir_func_body *impl, const ozk_pipe_layout *layout, nir_tex_insn *tex)
{
   if (tex->op == nir_texop_txs || tex->op == nir_texop_lod || tex->op == nir_texop_query_levels)
      return false;
   const vk_ycbcr_conversion_obj *conv = conversion_of(layout, tex);
   if (!conv)
      return false;
   const vk_ycbcr_conversion_state &c = conv->state;
   const ozk_format_desc *desc = ozk_format_lookup((VkFormat)c.format);
   if (!desc || !desc->n_planes)
      return false;
   // The depth for channels that no plane supplies, from channel 0 of the non-chroma plane; if
   // there are several, the last one wins.
   uint32_t luma_bits = 0;
   for (uint32_t p = 0; p < desc->n_planes; p++)
      if (!desc->planes[p].chroma)
         luma_bits = channel_bits(desc->planes[p].format, 0);

   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &tex->insn);
   const unsigned bits = tex->def.bit_size;
   // Slots 0 to 3 hold Cr, Y, Cb and A. Slot 4 stays a constant 0, since the plane loop writes no
   // higher than slot 3. A format without alpha keeps the 1.0 in slot 3.
   nir_value *channels[5];
   uint32_t bpc[5];
   for (unsigned i = 0; i < 5; i++) {
      channels[i] = nir_builder_imm_float(&b, i == 3 ? 1.0 : 0.0, bits);
      bpc[i] = luma_bits;
   }
   const int coord_src = tex_source(tex, nir_tex_src_coord);
   // Created by the first plane that needs it and shared with later ones, so a read whose
   // coordinates stay put costs no size query.
   nir_value *size = nullptr;
   for (uint32_t p = 0; p < desc->n_planes; p++) {
      const ozk_format_plane &plane = desc->planes[p];
      nir_value *coord = nullptr;
      const bool moves = (plane.scale_w >= 2 && c.chroma_offset[0] == VK_CHROMA_LOCATION_COSITED_EVEN) ||
                         (plane.scale_h >= 2 && c.chroma_offset[1] == VK_CHROMA_LOCATION_COSITED_EVEN);
      if (plane.chroma && c.chroma_reconstruction && moves && coord_src >= 0) {
         if (!size)
            size = texture_size(&b, tex);
         coord = chroma_coord(&b, tex->src[coord_src].src.value, size, plane, c);
      }
      nir_tex_insn *s = plane_sample(&b, tex, p, coord);
      for (unsigned k = 0; k < 4 && k < s->def.num_components; k++) {
         // Each nibble of the map names the destination of one plane channel: 4 to 7 mean slots 0
         // to 3, and other values are skipped. A map of 0x64 sends the first channel to slot 0 and
         // the second to slot 2.
         const uint32_t select = (plane.ycbcr_map >> (4 * k)) & 0xf;
         if (select < 4 || select > 7)
            continue;
         channels[select - 4] = nir_builder_channel_of(&b, &s->def, k);
         bpc[select - 4] = channel_bits(plane.format, k);
      }
   }
   nir_scalar_pick picks[4];
   uint32_t out_bpc[4];
   for (unsigned i = 0; i < 4; i++) {
      static const int8_t index_of[] = {-1, 4, 3, 0, 1, 2, 3}; // by VkComponentSwizzle
      // Identity, and any value beyond A, keeps the channel's own position and never reaches the
      // table, so the -1 is not used as an index. ZERO reads the constant in slot 4.
      const uint32_t m = c.mapping[i];
      const unsigned from = m == VK_COMPONENT_SWIZZLE_IDENTITY || m > VK_COMPONENT_SWIZZLE_A
                               ? i
                               : (unsigned)index_of[m];
      picks[i] = {channels[from], 0};
      // The depth travels with its channel: if the mapping swaps slots 0 and 2, their depths swap
      // too, and the colour conversion gets the right depth for each input.
      out_bpc[i] = bpc[from];
   }
   nir_value *result = nir_builder_vec_from_scalars(&b, picks, 4);
   if (c.model != VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY)
      result = vk_ycbcr_to_rgb_build(&b, c.model, c.range, result, out_bpc);
   // The mapping and colour conversion work on four channels, so the cut to the width that the old
   // uses expect comes last.
   if (tex->def.num_components < 4)
      result = nir_builder_resize_vector(&b, result, tex->def.num_components);
   nir_value_move_all_uses(&tex->def, result);
   nir_instr_detach(&tex->insn);
   return true;
}

} // namespace

bool ozk_ir_lower_ycbcr_textures(nir_shader_ir *shader, const ozk_pipe_layout *layout)
{
   if (!layout)
      return false;
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      // The list is finished before any rewriting, because lower_tex inserts new texture
      // instructions and detaches the current one, which would disturb a walk in progress.
      std::vector<nir_tex_insn *> texs;
      for (nir_bblock *blk = nir_impl_entry_block(impl); blk; blk = nir_block_walk_next(blk))
         for (nir_insn *i = nir_block_first_insn(blk); i; i = nir_insn_next(i))
            if (i->kind == nir_insn_tex)
               texs.push_back(nir_insn_as_tex(i));
      bool changed = false;
      for (nir_tex_insn *t : texs)
         changed |= lower_tex(impl, layout, t);
      // The samples are inserted within the existing block, so control-flow metadata can be kept.
      nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
      progress |= changed;
   }
   return progress;
}
