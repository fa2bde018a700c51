// Input attachments: reads of subpass inputs become texel fetches at the fragment's own pixel
// and layer.
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/ir/nir_builder_tex.h"

namespace {

// The fragment-fetch operations of another back end, which read a multisampled subpass input.
constexpr uint32_t texop_fragment_fetch = 16;
constexpr uint32_t texop_fragment_mask_fetch = 17;

bool is_subpass_dim(unsigned dim)
{
   return dim == GLSL_SAMPLER_DIM_SUBPASS || dim == GLSL_SAMPLER_DIM_SUBPASS_MS;
}

// The variable at the root of a deref chain, looking through casts.
nir_variable *root_variable(nir_deref_insn *d)
{
   // A chain that ends without reaching a variable gives null, which nir_input_attachment_coord
   // handles like a variable whose index is -1.
   while (d && d->deref_type != nir_deref_type_var)
      d = nir_value_deref(d->parent.value);
   return d ? d->var : nullptr;
}

nir_value *imm32(nir_build_ctx *b, uint32_t v)
{
   return nir_builder_imm_int(b, v, 32);
}

// The pixel position from the alternative source: the unscaled fragment position.
nir_value *alternative_xy(nir_build_ctx *b)
{
   nir_value *pos = nir_builder_intrinsic_with_index(b, nir_intrinsic_load_frag_coord, 0, 4, 32);
   nir_scalar_pick xy[2] = {{pos, 0}, {pos, 1}};
   return nir_builder_vec_from_scalars(b, xy, 2);
}

// Treats coord as an offset from the fragment's own pixel: for a fragment at (10, 20) on layer 3
// and an offset of (1, -1) the result is (11, 19, 3). The third addend is the constant 0, so the
// layer is not shifted. A one-component coord supplies both x and y, because it has no component 1
// to pick.
nir_value *add_xy_offset(nir_build_ctx *b, nir_deref_insn *deref, nir_value *coord,
                         const nir_input_attachment_options *options)
{
   nir_scalar_pick picks[3] = {{coord, 0}, {coord, coord->num_components > 1 ? 1u : 0u},
                               {imm32(b, 0), 0}};
   nir_value *offset = nir_builder_vec_from_scalars(b, picks, 3);
   return nir_builder_alu_2src(b, nir_op_iadd, nir_input_attachment_coord(b, deref, options),
                               offset);
}

// Builds a texel fetch in front of the load, hands the load's uses to it and frees the load, so a
// caller must not touch load once this returns true. A load whose source is not a deref, or whose
// image is not a subpass input, is left alone and reports no progress.
bool lower_image_load(nir_build_ctx *b, nir_intrinsic_insn *load,
                      const nir_input_attachment_options *options)
{
   nir_deref_insn *deref = nir_value_deref(load->src[0].value);
   if (!deref)
      return false;
   const unsigned dim = glsl_type_sampler_dim(deref->type);
   if (!is_subpass_dim(dim))
      return false;
   const bool sparse = load->intrinsic == nir_intrinsic_image_deref_sparse_load;

   nir_builder_set_cursor(b, nir_insert_before_instr, &load->insn);
   nir_value *pos = add_xy_offset(b, deref, load->src[1].value, options);
   nir_value *lod = imm32(b, 0);

   // The multisampled fetch needs a fourth source for the sample index, which is filled further
   // down from the load's src[2].
   nir_tex_insn *tex = nir_tex_alloc(b->shader, dim == GLSL_SAMPLER_DIM_SUBPASS_MS ? 4 : 3);
   tex->op = dim == GLSL_SAMPLER_DIM_SUBPASS_MS ? nir_texop_txf_ms : nir_texop_txf;
   tex->sampler_dim = dim;
   tex->dest_type = nir_base_kind_type_code(deref->type->sampled_kind);
   // The position is x, y and layer, so the fetch is an array fetch with three coordinate
   // components even when the subpass input itself is not an array.
   tex->is_array = 1;
   tex->shadow_compare = 0;
   tex->sparse_residency = sparse;
   tex->texture_index = 0;
   tex->sampler_index = 0;
   tex->coord_components = 3;
   // Carried over from the load; without it the fetch would lose the fact that the attachment may
   // differ between invocations.
   tex->texture_non_uniform = (nir_intrinsic_access(load) & ACCESS_NON_UNIFORM) != 0;
   tex->can_speculate = 1;
   tex->src[0] = {{0, {}, &deref->def}, nir_tex_src_texture_deref};
   tex->src[1] = {{0, {}, pos}, nir_tex_src_coord};
   tex->src[2] = {{0, {}, lod}, nir_tex_src_lod};
   if (dim == GLSL_SAMPLER_DIM_SUBPASS_MS)
      tex->src[3] = {{0, {}, load->src[2].value}, nir_tex_src_ms_index};
   // A sparse fetch returns one component more than the texel, with the residency last; sparse
   // adds 1 to the size for it.
   nir_value_setup(&tex->insn, &tex->def, nir_tex_instr_result_size(tex) + sparse, 32);
   nir_builder_emit_instr(b, &tex->insn);

   nir_value *result = &tex->def;
   if (sparse) {
      // The load's components: the texel's first n - 1, then the residency component.
      const unsigned n = load->def.num_components;
      nir_scalar_pick picks[16];
      // With a five-component fetch and n = 3 the picks are components 0, 1 and 4: the residency
      // is read from the end of the fetch, not from position n - 1.
      for (unsigned c = 0; c + 1 < n; c++)
         picks[c] = {&tex->def, c};
      picks[n - 1] = {&tex->def, tex->def.num_components - 1u};
      result = nir_builder_vec_from_scalars(b, picks, n);
   }
   // The uses have to move before the load is freed, or they would refer to a value that is gone.
   nir_value_move_all_uses(&load->def, result);
   nir_instr_remove_and_free(&load->insn);
   return true;
}

// Changes the fetch in place: the operation and the texture stay, and the coordinate becomes pixel
// position plus offset. Since nothing marks the fetch as done, a second run would match it again
// and add the pixel position twice.
bool lower_fragment_fetch(nir_build_ctx *b, nir_tex_insn *tex,
                          const nir_input_attachment_options *options)
{
   if (tex->op != texop_fragment_fetch && tex->op != texop_fragment_mask_fetch)
      return false;
   int deref_src = -1, coord_src = -1;
   // Sources are found by type, not by position; a fetch lacking either the texture deref or the
   // coordinate is left unchanged.
   for (unsigned i = 0; i < tex->num_srcs; i++) {
      if (tex->src[i].src_type == nir_tex_src_texture_deref)
         deref_src = (int)i;
      else if (tex->src[i].src_type == nir_tex_src_coord)
         coord_src = (int)i;
   }
   if (deref_src < 0 || coord_src < 0)
      return false;
   nir_deref_insn *deref = nir_value_deref(tex->src[deref_src].src.value);
   if (!deref || glsl_type_sampler_dim(deref->type) != GLSL_SAMPLER_DIM_SUBPASS_MS)
      return false;
   nir_builder_set_cursor(b, nir_insert_before_instr, &tex->insn);
   nir_value *pos = add_xy_offset(b, deref, tex->src[coord_src].src.value, options);
   nir_operand *op = &tex->src[coord_src].src;
   // The operand sits in the use list of its old value, so it is unlinked before the value changes
   // and linked again afterwards; writing the value alone would leave both lists wrong.
   nir_operand_unlink_use(op);
   op->value = pos;
   nir_operand_link_use(op);
   tex->coord_components = 3;
   return true;
}

} // namespace

// Gives the integer position x, y, layer of the current fragment, emitted at the builder's cursor.
// It comes either from one intrinsic that takes the attachment's array index, or from the fragment
// position and a layer or view index. The caller sets the cursor to a point that deref dominates.
nir_value *nir_input_attachment_coord(nir_build_ctx *b, nir_deref_insn *deref,
                                      const nir_input_attachment_options *options)
{
   const bool is_array = deref->deref_type == nir_deref_type_array;
   if (options->coord_from_intrinsic) {
      // The index field is read just for array derefs; a plain variable counts as element 0.
      nir_value *index = is_array ? deref->arr.index.value : imm32(b, 0);
      nir_intrinsic_insn *in =
         nir_intrinsic_alloc(b->shader, nir_intrinsic_load_input_attachment_coord);
      in->src[0].value = index;
      nir_value_setup(&in->insn, &in->def, 3, 32);
      nir_builder_emit_instr(b, &in->insn);
      return &in->def;
   }

   nir_value *xy = nir_builder_load_frag_coord(b, 2);
   const uint32_t mask = options->alt_position_mask;
   // Bit k of the mask selects the alternative position for the attachment with index k; a
   // variable without an index (-1) follows alt_position_unindexed instead.
   if (mask || options->alt_position_unindexed) {
      const nir_variable *var = root_variable(deref);
      const int k = var ? var->data.index : -1;
      nir_value *alt = alternative_xy(b);
      // The array index may be known only at run time, so the choice is made in the shader. With
      // mask 0b0110, k = 1 and element 1, the shifted mask is 0b11, shifting by 1 leaves 1, and
      // the alternative position is taken.
      if (is_array && mask) {
         // The bits of the attachments from k on, one per array element. A shift by 32 or
         // more (or by a negative index) leaves no bit.
         const uint32_t shifted = k >= 0 && k < 32 ? mask >> k : 0;
         nir_value *bits = nir_builder_alu_2src(b, nir_op_ishr, imm32(b, shifted),
                                                deref->arr.index.value);
         nir_value *bit = nir_builder_alu_2src(b, nir_op_iand, bits, imm32(b, 1));
         nir_value *cond = nir_builder_alu_2src(b, nir_op_ine, bit, imm32(b, 0));
         xy = nir_builder_alu_3src(b, nir_op_bcsel, cond, alt, xy);
      } else if (k == -1 ? options->alt_position_unindexed
                         : (mask >> ((unsigned)k % 32)) & 1) {
         xy = alt;
      }
   }
   // The conversion truncates, so a pixel centre such as 10.5 becomes pixel 10.
   nir_value *p = nir_builder_alu_1src(b, nir_op_f2i32, xy);
   nir_value *layer = nir_builder_intrinsic_with_index(
      b, options->layer_from_view_index ? nir_intrinsic_load_view_index : nir_intrinsic_load_layer_id,
      0, 1, 32);
   nir_scalar_pick picks[3] = {{p, 0}, {p, 1}, {layer, 0}};
   return nir_builder_vec_from_scalars(b, picks, 3);
}

bool nir_pass_lower_input_attachments(nir_shader_ir *shader,
                                      const nir_input_attachment_options *options)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      bool body_progress = false;
      // Each lowering sets its own cursor, so the builder's starting position does not matter
      // here. An image load may already be freed when its helper returns, so i must not be used
      // after that.
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (i->kind == nir_insn_intrinsic) {
            nir_intrinsic_insn *in = nir_insn_as_intrinsic(i);
            if (in->intrinsic == nir_intrinsic_image_deref_load ||
                in->intrinsic == nir_intrinsic_image_deref_sparse_load)
               body_progress |= lower_image_load(&b, in, options);
         } else if (i->kind == nir_insn_tex) {
            body_progress |= lower_fragment_fetch(&b, nir_insn_as_tex(i), options);
         }
      });
      // Instructions are replaced within their blocks and no branch is added, so the control-flow
      // metadata stays valid.
      progress |= nir_impl_settle_metadata(body_progress, impl, nir_md_cfg_kept);
   }
   return progress;
}
