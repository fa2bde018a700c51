// The hash of the common-subexpression set: per instruction kind, every field the equality
// test compares (or a part of it) mixed into the hash so far, a word at a time with a rotate,
// an exclusive or and a multiply (inline: the set hashes every instruction of every
// common-subexpression pass); operands enter by the identity of the value they read. Orders
// that do not change the result (commuting operands, texture and phi sources) are hashed as a
// product of per-item hashes. The set indexes with a hash's top bits: an ALU hash ends in a
// multiply, whose top bits depend on every field; the others get a final mix.
#include "compiler/ir/opt/nir_cse_hash.h"
#include "compiler/ir/opt/nir_cse.h"

namespace {

using namespace nir_cse_hashing;

inline uint32_t feed_u32(uint32_t h, uint32_t v)
{
   return mix(h, v);
}

uint32_t hash_deref(const nir_deref_insn *d)
{
   const uint32_t head[4] = {d->deref_type, d->modes, identity(d->type), 0};
   uint32_t h = feed(0, head, 16);
   if (d->deref_type == nir_deref_type_var)
      return feed_id(h, d->var);
   h = feed_id(h, d->parent.value);
   switch (d->deref_type) {
   case nir_deref_type_cast:
      h = feed_u32(h, d->cast.ptr_stride);
      h = feed_u32(h, d->cast.align_mul);
      return feed_u32(h, d->cast.align_offset);
   case nir_deref_type_struct: return feed_u32(h, d->strct_index);
   case nir_deref_type_array:
   case nir_deref_type_ptr_as_array:
      h = feed_id(h, d->arr.index.value);
      return feed(h, &d->arr.in_bounds, 1);
   default: return h;
   }
}

uint32_t hash_tex(const nir_tex_insn *tex)
{
   uint8_t head[24];
   const uint32_t packed = nir_tex_pack_scalars(tex);
   memcpy(head, &packed, 4);
   memcpy(head + 4, tex->tg4_offsets, 8);
   memcpy(head + 12, &tex->texture_index, 4);
   memcpy(head + 16, &tex->sampler_index, 4);
   memcpy(head + 20, &tex->backend_flags, 4);
   uint32_t h = feed(0, head, 24);
   // Odd factors: a product of them keeps every bit of each.
   for (unsigned i = 0; i < tex->num_srcs; i++)
      h *= feed_id(0, tex->src[i].src.value) | 1;
   return h;
}

uint32_t hash_intrinsic(const nir_intrinsic_insn *in)
{
   const nir_intrinsic_info *info = &nir_intrinsic_table[in->intrinsic];
   uint32_t h = feed_u32(0, in->intrinsic);
   if (info->has_dest)
      h = feed_u32(h, in->def.num_components | (uint32_t)in->def.bit_size << 8);
   // The words nir_intrinsic_cse_indices gives, each as it is fed: fp_math_ctrl's zeroed, the
   // second of io_semantics without its bit 0.
   const unsigned fp_word = info->index_map[NIR_INTRINSIC_FP_MATH_CTRL];
   const unsigned io_word = info->index_map[NIR_INTRINSIC_IO_SEMANTICS];
   for (unsigned w = 0; w < info->num_index_words; w++) {
      uint32_t v = (uint32_t)in->const_index[w];
      if (w + 1 == fp_word)
         v = 0;
      if (io_word && w == io_word)
         v &= ~1u;
      h = feed_u32(h, v);
   }
   for (unsigned i = 0; i < info->num_srcs; i++)
      h = feed_id(h, in->src[i].value);
   return h;
}

uint32_t hash_const(const nir_load_const_insn *c)
{
   uint32_t h = feed(0, &c->def.num_components, 1);
   if (c->def.bit_size == 1) {
      for (unsigned k = 0; k < c->def.num_components; k++) {
         const uint8_t b = c->value[k].u8 & 1;
         h = feed(h, &b, 1);
      }
      return h;
   }
   return feed(h, c->value, c->def.num_components * sizeof(nir_const_slot));
}

uint32_t hash_phi(const nir_phi_insn *phi)
{
   uint32_t h = feed_id(0, phi->insn.block);
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
      const nir_phi_source *s = nir_link_owner<nir_phi_source>(l);
      h *= feed_id(feed_id(0, s->src.value), s->pred);
   }
   return h;
}

} // namespace

uint32_t nir_tex_pack_scalars(const nir_tex_insn *tex)
{
   uint32_t w = tex->op;
   w |= tex->num_srcs << 6;
   w |= tex->sampler_dim << 11;
   w |= tex->coord_components << 15;
   w |= (uint32_t)tex->is_array << 18;
   w |= (uint32_t)tex->shadow_compare << 19;
   w |= (uint32_t)tex->shadow_scalar_result << 20;
   w |= (uint32_t)tex->sparse_residency << 21;
   w |= (uint32_t)(tex->tex_flags & NIR_TEX_GATHER_COMPONENT_MASK) << 22;
   w |= (uint32_t)((tex->tex_flags >> 2) & 0x7) << 24;
   w |= (uint32_t)tex->texture_non_uniform << 27;
   w |= (uint32_t)tex->sampler_non_uniform << 28;
   w |= (uint32_t)tex->offset_non_uniform << 29;
   w |= (uint32_t)tex->flag_b << 30;
   w |= (uint32_t)((tex->tex_flags & NIR_TEX_EMBEDDED_SAMPLER) != 0) << 31;
   return w;
}

uint32_t nir_cse_hash_instr(const nir_insn *insn)
{
   switch (insn->kind) {
   case nir_insn_alu: return hash_alu_instr(nir_insn_as_alu(insn));
   case nir_insn_deref: return final_mix(hash_deref(nir_insn_as_deref(insn)));
   case nir_insn_tex: return final_mix(hash_tex(nir_insn_as_tex(insn)));
   case nir_insn_intrinsic: return final_mix(hash_intrinsic(nir_insn_as_intrinsic(insn)));
   case nir_insn_load_const: return final_mix(hash_const(nir_insn_as_load_const(insn)));
   case nir_insn_phi: return final_mix(hash_phi(nir_insn_as_phi(insn)));
   default: return 0;
   }
}
