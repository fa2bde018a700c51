// Uniform-buffer reads through 64-bit addresses, lowered to what the back end executes.
//
// A read at a constant offset k loads the two aligned 64-byte blocks from k rounded down to 64
// (always both, so that a value crossing the first block's end is whole) and extracts the value
// from them; in the bounded form a block past the bound reads as zeros. Any other read is a plain
// global constant load at base + offset, behind a bounds test in the bounded form.
//
// The bounds test is computed without wrapping: a read of size bytes at offset is in bounds when
// size - 1 < bound and offset < bound - (size - 1), so that offsets within size - 1 of 2^32 are
// out of bounds instead of wrapping around to small ones.

#include <vector>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/analysis/nir_divergence.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "korva/vulkan_quarn/pipeline/ozk_ir_passes.h"

namespace {

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *a)
{
   return nir_builder_alu_1src(b, op, a);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *a, nir_value *c)
{
   return nir_builder_alu_2src(b, op, a, c);
}

nir_value *imm32(nir_build_ctx *b, uint64_t v)
{
   return nir_builder_imm_int(b, v, 32);
}

// A one-source memory load of n components of s bits with the matched load's access and
// alignment.
nir_value *emit_load(nir_build_ctx *b, uint32_t intrinsic, nir_value *address, unsigned n,
                     unsigned s, uint32_t access, uint32_t align_mul, uint32_t align_offset)
{
   nir_intrinsic_insn *load = nir_intrinsic_alloc(b->shader, intrinsic);
   load->num_components = (uint8_t)n;
   load->src[0].value = address;
   nir_intrinsic_set_access(load, access);
   nir_intrinsic_set_align_mul(load, align_mul);
   nir_intrinsic_set_align_offset(load, align_offset);
   nir_value_setup(&load->insn, &load->def, n, s);
   nir_builder_emit_instr(b, &load->insn);
   return &load->def;
}

// One piece of w bits of component c of v, which is at least w bits wide, starting at bit
// `bit` of the component.
nir_value *take_piece(nir_build_ctx *b, nir_value *v, unsigned c, unsigned bit, unsigned w)
{
   nir_value *comp = nir_builder_channel_of(b, v, c);
   unsigned width = v->bit_size;
   if (width == 64 && w < 64) {
      comp = nir_builder_channel_of(b, alu1(b, nir_op_unpack_64_2x32, comp), bit / 32);
      bit %= 32;
      width = 32;
   }
   if (width == w)
      return comp;
   if (width == 32 && w == 16)
      return nir_builder_channel_of(b, alu1(b, nir_op_unpack_32_2x16, comp), bit / 16);
   if (width == 32 && w == 8)
      return nir_builder_channel_of(b, alu1(b, nir_op_unpack_32_4x8, comp), bit / 8);
   nir_value *shifted = bit ? alu2(b, nir_op_ushr, comp, imm32(b, bit)) : comp;
   switch (w) {
   case 8: return alu1(b, nir_op_u2u8, shifted);
   case 16: return alu1(b, nir_op_u2u16, shifted);
   default: return alu1(b, nir_op_u2u32, shifted);
   }
}

// The s-bit value made of s / w pieces of w bits, lowest first.
nir_value *pack_pieces(nir_build_ctx *b, const std::vector<nir_value *> &pieces, unsigned w,
                       unsigned s)
{
   if (pieces.size() == 1)
      return pieces[0];
   std::vector<nir_scalar_pick> picks;
   for (nir_value *p : pieces)
      picks.push_back({p, 0});
   if (s == 32 && w == 16)
      return alu1(b, nir_op_pack_32_2x16, nir_builder_vec_from_scalars(b, picks.data(), 2));
   if (s == 32 && w == 8)
      return alu1(b, nir_op_pack_32_4x8, nir_builder_vec_from_scalars(b, picks.data(), 4));
   if (s == 64 && w == 32)
      return alu1(b, nir_op_pack_64_2x32, nir_builder_vec_from_scalars(b, picks.data(), 2));
   if (s == 64 && w == 16)
      return alu1(b, nir_op_pack_64_4x16, nir_builder_vec_from_scalars(b, picks.data(), 4));
   // Any other combination: OR the widened, shifted pieces into 0.
   const uint32_t widen = s == 64 ? nir_op_u2u64 : s == 16 ? nir_op_u2u16 : nir_op_u2u32;
   nir_value *result = nir_builder_imm_int(b, 0, s);
   for (unsigned i = 0; i < pieces.size(); i++) {
      nir_value *p = alu1(b, widen, pieces[i]);
      if (i)
         p = alu2(b, nir_op_ishl, p, imm32(b, i * w));
      result = alu2(b, nir_op_ior, result, p);
   }
   return result;
}

// n components of s bits from the values laid end to end, starting at bit o.
nir_value *extract_bits(nir_build_ctx *b, nir_value *const *values, unsigned num_values,
                        unsigned o, unsigned n, unsigned s)
{
   unsigned w = s;
   for (unsigned i = 0; i < num_values && i < 2; i++)
      w = w < values[i]->bit_size ? w : values[i]->bit_size;
   if (o) {
      const unsigned o_align = o & -o;
      w = w < o_align ? w : o_align;
   }
   std::vector<nir_scalar_pick> result;
   std::vector<nir_value *> pieces;
   for (unsigned piece = 0; piece < n * s / w; piece++, o += w) {
      unsigned at = o, v = 0;
      while (v < num_values && at >= values[v]->num_components * values[v]->bit_size) {
         at -= values[v]->num_components * values[v]->bit_size;
         v++;
      }
      const unsigned width = values[v]->bit_size;
      pieces.push_back(take_piece(b, values[v], at / width, at % width, w));
      if (pieces.size() == s / w) {
         result.push_back({pack_pieces(b, pieces, w, s), 0});
         pieces.clear();
      }
   }
   if (n == 1)
      return result[0].value;
   return nir_builder_vec_from_scalars(b, result.data(), n);
}

// offset + size - 1 < bound as a 32-bit unsigned test that cannot wrap.
nir_value *in_bounds(nir_build_ctx *b, nir_value *offset, uint32_t size, nir_value *bound)
{
   if (size <= 1)
      return alu2(b, nir_op_ult, offset, bound);
   nir_value *last = imm32(b, size - 1);
   nir_value *room = alu2(b, nir_op_isub, bound, last);
   return alu2(b, nir_op_iand, alu2(b, nir_op_ult, last, bound),
               alu2(b, nir_op_ult, offset, room));
}

nir_value *lower_variable_offset(nir_build_ctx *b, nir_intrinsic_insn *in, bool bounded)
{
   const unsigned n = in->def.num_components, s = in->def.bit_size;
   nir_value *offset = in->src[1].value;
   nir_value *offset64 = offset->bit_size == 64 ? offset : alu1(b, nir_op_u2u64, offset);
   nir_value *address = alu2(b, nir_op_iadd, in->src[0].value, offset64);
   const uint32_t access = nir_intrinsic_access(in), mul = nir_intrinsic_align_mul(in),
                  off = nir_intrinsic_align_offset(in);
   if (!bounded)
      return emit_load(b, nir_intrinsic_load_global_constant, address, n, s, access, mul, off);
   nir_value *zero = nir_builder_const(b, n, s, nullptr);
   nir_value *test = in_bounds(b, offset, n * s / 8, in->src[2].value);
   nir_if_node *nif = nir_builder_open_if(b, test);
   nir_value *loaded =
      emit_load(b, nir_intrinsic_load_global_constant, address, n, s, access, mul, off);
   nir_builder_close_if(b, nif);
   return nir_builder_if_merge_phi(b, loaded, zero);
}

nir_value *lower_constant_offset(nir_build_ctx *b, nir_intrinsic_insn *in, bool bounded,
                                 uint64_t k)
{
   const unsigned n = in->def.num_components, s = in->def.bit_size;
   const uint64_t a = k & ~63ull, e = k | 63;
   nir_value *blocks[2];
   for (unsigned j = 0; j < 2; j++) {
      const uint64_t delta = a + 64 * j;
      nir_value *address = in->src[0].value;
      if (delta)
         address = alu2(b, nir_op_iadd, address, nir_builder_imm_int(b, delta, 64));
      nir_value *data = emit_load(b, nir_intrinsic_load_global_constant_uniform_block_korva,
                                  address, 16, 32, nir_intrinsic_access(in), 64, 0);
      if (bounded) {
         // The block's last byte, compared in 64 bits: one past 2^32 is never in bounds.
         const uint64_t last = e + 64 * j;
         nir_value *test = last > 0xffffffffull
                              ? nir_builder_imm_int(b, 0, 1)
                              : alu2(b, nir_op_ult, imm32(b, last), in->src[2].value);
         data = nir_builder_alu_3src(b, nir_op_bcsel, test, data,
                                     nir_builder_const(b, 16, 32, nullptr));
      }
      blocks[j] = data;
   }
   return extract_bits(b, blocks, 2, (unsigned)(k & 63) * 8, n, s);
}

bool matches(const nir_insn *insn)
{
   if (insn->kind != nir_insn_intrinsic)
      return false;
   const uint32_t id = nir_insn_as_intrinsic(insn)->intrinsic;
   return id == nir_intrinsic_load_global_constant_offset ||
          id == nir_intrinsic_load_global_constant_bounded;
}

bool lower_impl(nir_func_body *impl)
{
   std::vector<nir_intrinsic_insn *> loads;
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block))
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn))
         if (matches(insn))
            loads.push_back(nir_insn_as_intrinsic(insn));
   for (nir_intrinsic_insn *in : loads) {
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, &in->insn);
      const bool bounded = in->intrinsic == nir_intrinsic_load_global_constant_bounded;
      nir_value *offset = in->src[1].value;
      const nir_const_slot *k = nir_value_constant_slots(offset);
      nir_value *result;
      if (k && !nir_def_divergent_at_block(offset, in->insn.block))
         result = lower_constant_offset(&b, in, bounded, nir_const_slot_zext(*k, offset->bit_size));
      else
         result = lower_variable_offset(&b, in, bounded);
      nir_value_move_all_uses(&in->def, result);
      nir_instr_detach(&in->insn);
   }
   nir_impl_settle_metadata(!loads.empty(), impl, nir_md_none);
   return !loads.empty();
}

} // namespace

bool ozk_ir_lower_ubo_loads(nir_shader_ir *shader)
{
   nir_shader_compute_divergence(shader);
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (impl)
         progress |= lower_impl(impl);
   }
   return progress;
}
