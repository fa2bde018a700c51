// Pack and unpack splitting: the vector pack and unpack operations the back end does not
// translate itself become per-component selections combined by the two-operand split pack
// opcodes, or the split unpack opcodes that take one half, regathered by a vec.
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"

namespace {

nir_value *part(nir_build_ctx *b, nir_value *x, unsigned c)
{
   return nir_builder_channel_of(b, x, c);
}

nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *a)
{
   return nir_builder_alu_1src(b, op, a);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *a, nir_value *c)
{
   return nir_builder_alu_2src(b, op, a, c);
}

// The two-operand split pack of components 0 and 1, and the vec2 of the two split halves.
nir_value *pack_halves(nir_build_ctx *b, uint32_t split_op, nir_value *x)
{
   return alu2(b, split_op, part(b, x, 0), part(b, x, 1));
}

nir_value *unpack_halves(nir_build_ctx *b, uint32_t lo_op, uint32_t hi_op, nir_value *x)
{
   return alu2(b, nir_op_vec2, alu1(b, lo_op, x), alu1(b, hi_op, x));
}

nir_value *to_u8(nir_build_ctx *b, nir_value *v)
{
   return v->bit_size == 8 ? v : alu1(b, nir_op_u2u8, v);
}

// The opcode's index in the split table, or -1.
int pack_index(uint32_t op)
{
   switch (op) {
   case nir_op_pack_64_2x32: return nir_pack_bit_pack_64_2x32;
   case nir_op_unpack_64_2x32: return nir_pack_bit_unpack_64_2x32;
   case nir_op_pack_64_4x16: return nir_pack_bit_pack_64_4x16;
   case nir_op_unpack_64_4x16: return nir_pack_bit_unpack_64_4x16;
   case nir_op_pack_32_2x16: return nir_pack_bit_pack_32_2x16;
   case nir_op_unpack_32_2x16: return nir_pack_bit_unpack_32_2x16;
   case nir_op_pack_32_4x8: return nir_pack_bit_pack_32_4x8;
   case nir_op_unpack_32_4x8: return nir_pack_bit_unpack_32_4x8;
   default: return -1;
   }
}

bool split_one(nir_func_body *impl, nir_insn *insn, void *)
{
   if (insn->kind != nir_insn_alu)
      return false;
   nir_alu_insn *alu = nir_insn_as_alu(insn);
   const int index = pack_index(alu->op);
   if (index < 0 || (impl->function->shader->options->native_pack_ops >> index & 1))
      return false;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
   nir_value *x = nir_builder_swizzle_to(&b, alu, 0);
   nir_value_move_all_uses(&alu->def, nir_pack_split_table[index](&b, x));
   nir_instr_detach(insn);
   return true;
}

} // namespace

nir_value *nir_split_pack_64_2x32(nir_build_ctx *b, nir_value *x)
{
   return pack_halves(b, nir_op_pack_64_2x32_split, x);
}

nir_value *nir_split_unpack_64_2x32(nir_build_ctx *b, nir_value *x)
{
   return unpack_halves(b, nir_op_unpack_64_2x32_split_x, nir_op_unpack_64_2x32_split_y, x);
}

nir_value *nir_split_pack_64_4x16(nir_build_ctx *b, nir_value *x)
{
   nir_value *lo = alu2(b, nir_op_pack_32_2x16_split, part(b, x, 0), part(b, x, 1));
   nir_value *hi = alu2(b, nir_op_pack_32_2x16_split, part(b, x, 2), part(b, x, 3));
   return alu2(b, nir_op_pack_64_2x32_split, lo, hi);
}

nir_value *nir_split_unpack_64_4x16(nir_build_ctx *b, nir_value *x)
{
   nir_value *lo = alu1(b, nir_op_unpack_64_2x32_split_x, x);
   nir_value *hi = alu1(b, nir_op_unpack_64_2x32_split_y, x);
   return nir_builder_alu_4src(b, nir_op_vec4, alu1(b, nir_op_unpack_32_2x16_split_x, lo),
                               alu1(b, nir_op_unpack_32_2x16_split_y, lo),
                               alu1(b, nir_op_unpack_32_2x16_split_x, hi),
                               alu1(b, nir_op_unpack_32_2x16_split_y, hi));
}

nir_value *nir_split_pack_32_2x16(nir_build_ctx *b, nir_value *x)
{
   return pack_halves(b, nir_op_pack_32_2x16_split, x);
}

nir_value *nir_split_unpack_32_2x16(nir_build_ctx *b, nir_value *x)
{
   return unpack_halves(b, nir_op_unpack_32_2x16_split_x, nir_op_unpack_32_2x16_split_y, x);
}

nir_value *nir_split_pack_32_4x8(nir_build_ctx *b, nir_value *x)
{
   if (b->shader->options->has_pack_32_4x8_split)
      return nir_builder_alu_4src(b, nir_op_pack_32_4x8_split, part(b, x, 0), part(b, x, 1),
                                  part(b, x, 2), part(b, x, 3));
   if (x->bit_size != 32)
      x = alu1(b, nir_op_u2u32, x);
   nir_value *r = part(b, x, 0);
   for (unsigned c = 1; c < 4; c++)
      r = alu2(b, nir_op_ior, r,
               alu2(b, nir_op_ishl, part(b, x, c), nir_builder_imm_int(b, 8 * c, 32)));
   return r;
}

nir_value *nir_split_unpack_32_4x8(nir_build_ctx *b, nir_value *x)
{
   nir_value *bytes[4];
   for (unsigned c = 0; c < 4; c++) {
      if (b->shader->options->unpack_4x8_via_shifts) {
         bytes[c] = c ? alu2(b, nir_op_ushr, x, nir_builder_imm_int(b, 8 * c, 32)) : x;
      } else {
         // A 1-bit constant holds only 0 or 1: every byte number is 1 there.
         const uint64_t byte = x->bit_size == 1 ? 1 : c;
         bytes[c] = alu2(b, nir_op_extract_u8, x, nir_builder_imm_int(b, byte, x->bit_size));
      }
      bytes[c] = to_u8(b, bytes[c]);
   }
   return nir_builder_alu_4src(b, nir_op_vec4, bytes[0], bytes[1], bytes[2], bytes[3]);
}

const nir_pack_split_fn nir_pack_split_table[8] = {
   nir_split_pack_64_2x32, nir_split_unpack_64_2x32, nir_split_pack_64_4x16,
   nir_split_unpack_64_4x16, nir_split_pack_32_2x16, nir_split_unpack_32_2x16,
   nir_split_pack_32_4x8,  nir_split_unpack_32_4x8,
};

bool nir_split_pack_ops_reads(uint32_t op)
{
   return pack_index(op) >= 0;
}

bool nir_pass_split_pack_ops(nir_shader_ir *shader)
{
   return nir_shader_lower_each_instr(shader, split_one, nullptr, nir_md_cfg_kept);
}
