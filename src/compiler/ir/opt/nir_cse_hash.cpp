// The hash of the common-subexpression set: per instruction kind, every field mixed into the
// hash so far (a multiply-rotate step per word, inline: the set hashes every instruction of
// every common-subexpression pass, so a library call per field cost more than the lookups);
// operands enter by the identity of the value they read. Orders that do not change the result
// (commuting operands, texture and phi sources) are hashed as a product of per-item hashes. The
// whole hash gets a final mix, so that its low bits depend on every field.
#include <cstring>

#include "compiler/ir/opt/nir_cse.h"

namespace {

uint32_t identity(const void *p)
{
   return (uint32_t)(uintptr_t)p;
}

inline uint32_t rotl(uint32_t x, unsigned r)
{
   return (x << r) | (x >> (32 - r));
}

inline uint32_t mix(uint32_t h, uint32_t w)
{
   w *= 0xcc9e2d51u;
   w = rotl(w, 15) * 0x1b873593u;
   return rotl(h ^ w, 13) * 5u + 0xe6546b64u;
}

// n bytes into h: whole words first, then the bytes left one by one.
inline uint32_t feed(uint32_t h, const void *data, size_t n)
{
   const uint8_t *p = (const uint8_t *)data;
   for (; n >= 4; n -= 4, p += 4) {
      uint32_t w;
      memcpy(&w, p, 4);
      h = mix(h, w);
   }
   for (; n; n--, p++)
      h = mix(h, *p);
   return h;
}

inline uint32_t final_mix(uint32_t h)
{
   h ^= h >> 16;
   h *= 0x85ebca6bu;
   h ^= h >> 13;
   h *= 0xc2b2ae35u;
   return h ^ (h >> 16);
}

uint32_t feed_id(uint32_t h, const void *p)
{
   const uint32_t id = identity(p);
   return feed(h, &id, 4);
}

uint32_t feed_u32(uint32_t h, uint32_t v)
{
   return feed(h, &v, 4);
}

// The n swizzle bytes an operand reads, four to a word (the last word padded with zeros), and
// the value it reads. Inline: it runs for every operand of every ALU instruction hashed.
[[gnu::always_inline]] inline uint32_t hash_alu_src(uint32_t h, const nir_alu_insn *alu, const nir_alu_op_info *info,
                      unsigned i)
{
   const unsigned n = info->input_sizes[i] ? info->input_sizes[i] : alu->def.num_components;
   const uint8_t *swizzle = alu->src[i].swizzle;
   for (unsigned k = 0; k < n; k += 4) {
      uint32_t w = 0;
      memcpy(&w, swizzle + k, 4);
      if (n - k < 4)
         w &= (1u << 8 * (n - k)) - 1;
      h = mix(h, w);
   }
   return feed_id(h, alu->src[i].src.value);
}

uint32_t hash_alu(const nir_alu_insn *alu)
{
   const uint32_t shape = (uint32_t)(alu->flags & 3) | (uint32_t)alu->def.num_components << 8 |
                          (uint32_t)alu->def.bit_size << 16;
   uint32_t h = mix(mix(0, shape), alu->op);
   const nir_alu_op_info *info = &nir_alu_op_table[alu->op];
   unsigned first = 0;
   if (info->algebraic_properties & NIR_OP_IS_2SRC_COMMUTATIVE) {
      h = hash_alu_src(h, alu, info, 0) * hash_alu_src(h, alu, info, 1);
      first = 2;
   }
   for (unsigned i = first; i < info->num_inputs; i++)
      h = hash_alu_src(h, alu, info, i);
   return h;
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
   for (unsigned i = 0; i < tex->num_srcs; i++)
      h *= feed_id(0, tex->src[i].src.value);
   return h;
}

uint32_t hash_intrinsic(const nir_intrinsic_insn *in)
{
   const nir_intrinsic_info *info = &nir_intrinsic_table[in->intrinsic];
   uint32_t h = feed_u32(0, in->intrinsic);
   if (info->has_dest) {
      const uint8_t shape[4] = {in->def.num_components, in->def.bit_size, 0, 0};
      h = feed(h, shape, 4);
   }
   int32_t indices[NIR_INTRINSIC_INDEX_WORDS];
   nir_intrinsic_cse_indices(in, indices);
   h = feed(h, indices, info->num_index_words * 4u);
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
   case nir_insn_alu: return final_mix(hash_alu(nir_insn_as_alu(insn)));
   case nir_insn_deref: return final_mix(hash_deref(nir_insn_as_deref(insn)));
   case nir_insn_tex: return final_mix(hash_tex(nir_insn_as_tex(insn)));
   case nir_insn_intrinsic: return final_mix(hash_intrinsic(nir_insn_as_intrinsic(insn)));
   case nir_insn_load_const: return final_mix(hash_const(nir_insn_as_load_const(insn)));
   case nir_insn_phi: return final_mix(hash_phi(nir_insn_as_phi(insn)));
   default: return 0;
   }
}
