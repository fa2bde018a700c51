// The small builders the texture lowerings share: constants, channel picks and swizzles,
// padding, dot products by width, and source access of texture instructions.
#include "compiler/ir/lower/nir_subgroup_sysval.h"
#include "compiler/ir/lower/nir_tex_lowering.h"

// Supplies the constants, channel picks, dot products and source edits that the texture lowerings
// are built from. The value builders insert at the builder's current point, so the caller sets the
// cursor first, and a pick that would change nothing hands back its input without a new
// instruction. The source helpers look sources up by kind and keep the use lists in step when a
// source is replaced.
nir_value *nir_build_imm_values(nir_build_ctx *b, unsigned n, unsigned bit_size,
                                const nir_const_slot *slots)
{
   return nir_builder_const(b, n, bit_size, slots);
}

nir_value *nir_build_imm_one_f32(nir_build_ctx *b)
{
   return nir_builder_imm_float(b, 1.0, 32);
}

nir_value *nir_build_zero_or_one(nir_build_ctx *b, nir_alu_type_code dest_type, unsigned swizzle)
{
   nir_const_slot s = {};
   if (swizzle != 4) {
      if (dest_type == nir_type_float32)
         s.f32 = 1.0f;
      else
         s.u32 = 1;
   }
   const nir_const_slot slots[4] = {s, s, s, s};
   return nir_builder_const(b, 4, 32, slots);
}

namespace {

// A mov of n components reading the value through the picks (with folding, a constant).
nir_value *picked(nir_build_ctx *b, nir_value *v, const uint8_t *picks, unsigned n)
{
   nir_alu_operand src = {};
   src.src.value = v;
   // All 16 entries are filled, and those past the last pick repeat it: picks {2, 0} give 2, 0, 0,
   // 0 and so on. This needs n to be at least 1.
   for (unsigned k = 0; k < 16; k++)
      src.swizzle[k] = picks[k < n ? k : n - 1];
   return nir_builder_operand_value(b, &src, n);
}

} // namespace

nir_value *nir_build_swizzle4(nir_build_ctx *b, nir_value *v, const uint8_t swz[4])
{
   // Only a four-component value can be returned as it is, because callers count on four channels.
   if (v->num_components == 4 && swz[0] == 0 && swz[1] == 1 && swz[2] == 2 && swz[3] == 3)
      return v;
   return picked(b, v, swz, 4);
}

// At least one of the low 16 mask bits must be set, and higher bits are ignored.
nir_value *nir_build_channels(nir_build_ctx *b, nir_value *v, uint32_t mask)
{
   uint8_t picks[16];
   unsigned n = 0;
   for (unsigned c = 0; c < 16; c++)
      if (mask >> c & 1)
         picks[n++] = (uint8_t)c;
   // The count alone does not prove identity. Mask 0x5 on a two-component value also has n = 2,
   // but 0x5 & 0x3 is 1 and not 3, so it does not pass as the whole value.
   if (n == v->num_components && (mask & ((1u << n) - 1)) == ((1u << n) - 1))
      return v;
   if (n == 1)
      return nir_build_channel(b, v, picks[0]);
   return picked(b, v, picks, n);
}

// A scalar gains a zero of its own bit size as y, and anything wider than two components is cut to
// x and y.
nir_value *nir_build_pad_vec2(nir_build_ctx *b, nir_value *v)
{
   if (v->num_components == 1)
      return nir_builder_alu_2src(b, nir_op_vec2, v, nir_builder_imm_int(b, 0, v->bit_size));
   return nir_build_channels(b, v, 0x3);
}

// The width comes from x alone, so y must have as many components. For one component the dot
// product is a plain multiply, and the default case serves the 16-wide vectors.
nir_value *nir_build_dot(nir_build_ctx *b, nir_value *x, nir_value *y)
{
   uint32_t op;
   switch (x->num_components) {
   case 1: op = nir_op_fmul; break;
   case 2: op = nir_op_fdot2; break;
   case 3: op = nir_op_fdot3; break;
   case 4: op = nir_op_fdot4; break;
   case 5: op = nir_op_fdot5; break;
   case 8: op = nir_op_fdot8; break;
   default: op = nir_op_fdot16; break;
   }
   return nir_builder_alu_2src(b, op, x, y);
}

int nir_tex_find_src(const nir_tex_insn *tex, uint32_t kind)
{
   for (unsigned i = 0; i < tex->num_srcs; i++)
      if (tex->src[i].src_type == kind)
         return (int)i;
   return -1;
}

nir_value *nir_tex_take_src(nir_tex_insn *tex, uint32_t kind)
{
   const int i = nir_tex_find_src(tex, kind);
   if (i < 0)
      return nullptr;
   // Read before the slot is erased. Source indices found earlier may not hold afterwards.
   nir_value *v = tex->src[i].src.value;
   nir_tex_erase_src(tex, (unsigned)i);
   return v;
}

void nir_tex_rewrite_src(nir_tex_insn *tex, unsigned i, nir_value *value)
{
   nir_operand *op = &tex->src[i].src;
   // The old use is unlinked while the operand still holds the old value. An empty slot has no use
   // to unlink.
   if (op->value)
      nir_operand_unlink_use(op);
   op->parent = (uintptr_t)&tex->insn;
   op->value = value;
   nir_operand_link_use(op);
}

// The operation and the sources are not copied: the caller sets them, and the result, before
// inserting the instruction.
nir_tex_insn *nir_tex_alloc_like(nir_shader_ir *shader, const nir_tex_insn *tex, unsigned num_srcs)
{
   nir_tex_insn *t = nir_tex_alloc(shader, num_srcs);
   t->sampler_dim = tex->sampler_dim;
   t->dest_type = tex->dest_type;
   t->coord_components = tex->coord_components;
   t->is_array = tex->is_array;
   t->shadow_compare = tex->shadow_compare;
   t->shadow_scalar_result = tex->shadow_scalar_result;
   t->sparse_residency = tex->sparse_residency;
   t->texture_index = tex->texture_index;
   t->sampler_index = tex->sampler_index;
   t->offset_non_uniform = tex->offset_non_uniform;
   t->can_speculate = tex->can_speculate;
   return t;
}
