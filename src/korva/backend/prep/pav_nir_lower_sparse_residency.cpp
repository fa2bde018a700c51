// Sparse residency as the hardware has it: a residency code is a mask with one bit per
// invocation of the subgroup. The residency intrinsics become bit arithmetic, sparse image
// loads an image load plus a sparse texel fetch at the same place, and sparse texture
// operations with a comparison the operation without residency plus a residency-only clone
// without the comparison; afterwards only texture instructions without a comparison are sparse.
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_builder_tex.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

// Returns the index of the first source of that kind, or -1 when there is none. Callers test the
// sign, since index 0 is a valid hit.
int find_src(const nir_tex_insn *tex, uint32_t kind)
{
   for (unsigned i = 0; i < tex->num_srcs; i++)
      if (tex->src[i].src_type == kind)
         return (int)i;
   return -1;
}

// The original keeps the comparison and loses its residency component, while a clone placed after
// it supplies the residency code. A vector of both restores the old layout, so users of the result
// see no change. Returns false, with nothing altered, unless the instruction is sparse and has a
// comparator.
bool split_comparison(nir_build_ctx *b, nir_tex_insn *t)
{
   const int comparator = find_src(t, nir_tex_src_comparator);
   if (!t->sparse_residency || comparator < 0)
      return false;
   nir_tex_insn *u = nir_insn_as_tex(nir_clone_instr_into(b->shader, &t->insn));
   nir_value_setup(&u->insn, &u->def, t->def.num_components, t->def.bit_size);
   nir_builder_set_cursor(b, nir_insert_after_instr, &t->insn);
   nir_value *lod_zero = nullptr;
   // A gather becomes an ordinary sample: txb when there is a bias, otherwise tex with the
   // implicit-LOD flag and txl without it. The gather bits are then cleared, as the op is no
   // longer tg4.
   if (u->op == nir_texop_tg4) {
      const bool has_bias = find_src(u, nir_tex_src_bias) >= 0;
      if (u->tex_flags & NIR_TEX_GATHER_IMPLICIT_LOD) {
         u->op = has_bias ? nir_texop_txb : nir_texop_tex;
      } else {
         // txl needs an explicit LOD, so a constant 0 is made when the gather brought neither LOD
         // nor bias. It is emitted here, ahead of the clone that will read it.
         if (find_src(u, nir_tex_src_lod) < 0 && !has_bias)
            lod_zero = nir_builder_imm_int(b, 0, 32);
         u->op = has_bias ? nir_texop_txb : nir_texop_txl;
      }
      u->tex_flags &= (uint8_t)~(NIR_TEX_GATHER_COMPONENT_MASK | NIR_TEX_GATHER_IMPLICIT_LOD);
   }
   // Sources change once the clone is placed, so that their uses stay linked.
   nir_builder_emit_instr(b, &u->insn);
   if (lod_zero)
      nir_tex_push_src(u, nir_tex_src_lod, lod_zero);
   nir_tex_erase_src(u, (unsigned)comparator);
   u->shadow_compare = 0;

   t->sparse_residency = 0;
   // Dropping the last component removes residency from the original. A sparse gather goes from 5
   // to 4, so n is 4, comps[0] to comps[3] come from it and comps[4] is the clone's last
   // component.
   const unsigned n = --t->def.num_components;
   nir_scalar_pick comps[5];
   for (unsigned i = 0; i < n; i++)
      comps[i] = {&t->def, i};
   comps[n] = {&u->def, (uint32_t)u->def.num_components - 1};
   nir_value *result = nir_builder_vec_from_scalars(b, comps, n + 1);
   // Only uses after the vector are redirected. The vector itself reads the original's components,
   // and moving those uses too would make it read its own result.
   nir_value_move_uses_following(&t->def, result, nir_value_producer(result));
   return true;
}

// The code is shared by the subgroup, so each invocation picks out its own bit: invocation 5
// builds 1 << 5 = 0x20 and counts as resident when code & 0x20 is not zero.
nir_value *is_resident(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   nir_value *lane = nir_builder_intrinsic_with_index(b, nir_intrinsic_load_subgroup_invocation,
                                                      0, 1, 32);
   nir_value *bit = nir_builder_alu_2src(b, nir_op_ishl, nir_builder_imm_int(b, 1, 32), lane);
   nir_value *hit = nir_builder_alu_2src(b, nir_op_iand, in->src[0].value, bit);
   return nir_builder_alu_2src(b, nir_op_ine, hit, nir_builder_imm_int(b, 0, hit->bit_size));
}

// The replacement must already be built, as the intrinsic is detached here. The constant true lets
// callers fold the call into their changed flag.
bool replace_intrinsic(nir_intrinsic_insn *in, nir_value *v)
{
   nir_value_move_all_uses(&in->def, v);
   nir_instr_detach(&in->insn);
   return true;
}

} // namespace

// The result has n components with the residency code last, so the plain load gets n - 1 and the
// fetch contributes only its final component. The intrinsic is detached at the end, so a caller
// walking the block must have taken the next instruction first.
void pav_lower_sparse_image_load(nir_build_ctx *b, nir_intrinsic_insn *in)
{
   const bool bindless = in->intrinsic == nir_intrinsic_bindless_image_sparse_load;
   const unsigned n = in->def.num_components;
   nir_builder_set_cursor(b, nir_insert_before_instr, &in->insn);
   nir_intrinsic_insn *load = nir_intrinsic_alloc(
      b->shader, bindless ? nir_intrinsic_bindless_image_load : nir_intrinsic_image_load);
   for (unsigned i = 0; i < 4; i++)
      load->src[i].value = in->src[i].value;
   load->num_components = (uint8_t)(n - 1);
   nir_intrinsic_set_image_dim(load, nir_intrinsic_image_dim(in));
   nir_intrinsic_set_image_array(load, nir_intrinsic_image_array(in));
   nir_intrinsic_set_format(load, nir_intrinsic_format(in));
   nir_intrinsic_set_access(load, nir_intrinsic_access(in));
   nir_intrinsic_set_dest_type(load, nir_intrinsic_dest_type(in));
   nir_value_setup(&load->insn, &load->def, n - 1, in->def.bit_size);
   nir_builder_emit_instr(b, &load->insn);

   nir_value *coord = in->src[1].value;
   const bool cube_array =
      nir_intrinsic_image_dim(in) == GLSL_SAMPLER_DIM_CUBE && nir_intrinsic_image_array(in);
   if (cube_array) {
      // The layer coordinate counts faces: slice z / 6, face z - slice * 6.
      nir_value *z = nir_builder_channel_of(b, coord, 2);
      // For z = 14 the slice is 14 / 6 = 2 and the face 14 - 12 = 2, so the fetch gets the
      // coordinate (x, y, 2, 2).
      nir_value *slice = nir_builder_alu_2src(b, nir_op_idiv, z, nir_builder_imm_int(b, 6, 32));
      nir_value *face = nir_builder_alu_2src(
         b, nir_op_iadd, z,
         nir_builder_alu_1src(b, nir_op_ineg,
                              nir_builder_alu_2src(b, nir_op_imul, slice, nir_builder_imm_int(b, 6, 32))));
      const nir_scalar_pick picks[4] = {{coord, 0}, {coord, 1}, {face, 0}, {slice, 0}};
      coord = nir_builder_vec_from_scalars(b, picks, 4);
   } else {
      const unsigned k = nir_image_coord_component_count(in);
      if (k < coord->num_components)
         coord = nir_builder_resize_vector(b, coord, k);
   }
   nir_tex_build_record rec = {};
   rec.op = nir_texop_txf;
   rec.coord = coord;
   rec.dim = nir_intrinsic_image_dim(in);
   rec.is_array = nir_intrinsic_image_array(in) != 0;
   rec.is_sparse = 1;
   // Only the residency component of the fetch is used, so this type has no effect on the colour
   // returned.
   rec.dest_type = nir_type_float32;
   if (bindless)
      rec.texture_handle = in->src[0].value;
   else
      rec.texture_offset = in->src[0].value;
   nir_value *fetch = nir_builder_tex_from_record(b, rec);

   nir_scalar_pick comps[5];
   for (unsigned i = 0; i + 1 < n; i++)
      comps[i] = {&load->def, i};
   comps[n - 1] = {fetch, (uint32_t)fetch->num_components - 1};
   replace_intrinsic(in, nir_builder_vec_from_scalars(b, comps, n));
}

// The rewrites emit and detach instructions inside a block and add no control flow, which is why
// the control-flow metadata can be declared kept.
bool pav_nir_lower_sparse_residency(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool changed = false;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
         nir_insn *next;
         for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
            // Taken before any rewrite: the current instruction may be detached, and a clone put
            // after it is passed over.
            next = nir_insn_next(insn);
            if (insn->kind == nir_insn_tex) {
               changed |= split_comparison(&b, nir_insn_as_tex(insn));
               continue;
            }
            if (insn->kind != nir_insn_intrinsic)
               continue;
            nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
            nir_builder_set_cursor(&b, nir_insert_before_instr, insn);
            switch (in->intrinsic) {
            case nir_intrinsic_is_sparse_texels_resident:
               changed |= replace_intrinsic(in, is_resident(&b, in));
               break;
            case nir_intrinsic_sparse_residency_code_and:
               changed |= replace_intrinsic(
                  in, nir_builder_alu_2src(&b, nir_op_iand, in->src[0].value, in->src[1].value));
               break;
            case nir_intrinsic_image_sparse_load:
            case nir_intrinsic_bindless_image_sparse_load:
               pav_lower_sparse_image_load(&b, in);
               changed = true;
               break;
            default: break;
            }
         }
      }
      progress |= nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
   }
   return progress;
}
