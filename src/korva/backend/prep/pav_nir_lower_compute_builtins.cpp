// The local position of a compute invocation, and the number of subgroups, from what a compute
// thread knows: its subgroup (hardware thread) of the workgroup, the SIMD width and its channel.
// How invocations are numbered decides which of them share a thread: quads of 2x2 for the quad
// derivative grouping, X-major for linear grouping or when no image or texture is used, and
// otherwise columns (1x4 blocks, or whole columns when the height is not a multiple of 4), so
// that neighbouring texels are accessed by one thread.
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_builder.h"
#include "korva/backend/prep/pav_nir_prep.h"

namespace {

enum derivative_grouping : unsigned {
   GROUP_NONE = 0,
   GROUP_QUADS = 1,
   GROUP_LINEAR = 2,
};

nir_value *imm32(nir_build_ctx *b, uint32_t v)
{
   return nir_builder_imm_int(b, v, 32);
}

nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}

nir_value *sysval(nir_build_ctx *b, uint32_t intrinsic, unsigned components = 1)
{
   return nir_builder_intrinsic_with_index(b, intrinsic, 0, components, 32);
}

// Component c of the workgroup size: read at dispatch when it is variable, else a constant.
nir_value *size_component(nir_build_ctx *b, nir_value *variable_size, unsigned c)
{
   if (variable_size)
      return nir_builder_channel_of(b, variable_size, c);
   return imm32(b, b->shader->info.workgroup_size[c]);
}

bool variable_size(const nir_shader_ir *shader)
{
   return shader->info.workgroup_size_variable != 0;
}

uint32_t fixed_invocations(const nir_shader_ir *shader)
{
   const uint16_t *s = shader->info.workgroup_size;
   return (uint32_t)s[0] * s[1] * s[2];
}

nir_value *num_subgroups(nir_build_ctx *b)
{
   nir_value *size;
   if (variable_size(b->shader)) {
      nir_value *s = sysval(b, nir_intrinsic_load_workgroup_size, 3);
      size = alu2(b, nir_op_imul,
                  alu2(b, nir_op_imul, nir_builder_channel_of(b, s, 0), nir_builder_channel_of(b, s, 1)),
                  nir_builder_channel_of(b, s, 2));
   } else {
      size = imm32(b, fixed_invocations(b->shader));
   }
   nir_value *simd = sysval(b, nir_intrinsic_load_simd_width_korva);
   nir_value *sum = alu2(b, nir_op_iadd, size, simd);
   nir_value *minus_one = nir_builder_imm_int(b, ~0ull, sum->bit_size);
   return alu2(b, nir_op_udiv, alu2(b, nir_op_iadd, sum, minus_one), simd);
}

struct local_position {
   nir_value *index = nullptr;
   nir_value *id = nullptr;
};

// x + y * size_x + z * size_xy, the index of the layouts that do not number X-major.
nir_value *index_of_id(nir_build_ctx *b, nir_value *x, nir_value *y, nir_value *z,
                       nir_value *size_x, nir_value *size_xy)
{
   return alu2(b, nir_op_iadd, alu2(b, nir_op_iadd, x, alu2(b, nir_op_imul, y, size_x)),
               alu2(b, nir_op_imul, z, size_xy));
}

local_position compute_local_position(nir_build_ctx *b)
{
   nir_shader_ir *shader = b->shader;
   local_position out;
   if (!variable_size(shader) && fixed_invocations(shader) == 1) {
      out.index = imm32(b, 0);
      out.id = nir_builder_const(b, 3, 32, nullptr);
      return out;
   }
   nir_value *linear =
      alu2(b, nir_op_iadd, sysval(b, nir_intrinsic_load_subgroup_invocation),
           alu2(b, nir_op_imul, sysval(b, nir_intrinsic_load_subgroup_id),
                sysval(b, nir_intrinsic_load_simd_width_korva)));
   nir_value *dispatch_size =
      variable_size(shader) ? sysval(b, nir_intrinsic_load_workgroup_size, 3) : nullptr;
   nir_value *size_x = size_component(b, dispatch_size, 0);
   nir_value *size_y = size_component(b, dispatch_size, 1);
   nir_value *size_xy = alu2(b, nir_op_imul, size_x, size_y);

   nir_value *x, *y, *z;
   const unsigned grouping = nir_shader_info_derivative_group(&shader->info);
   const bool uses_images = shader->info.num_images || shader->info.num_textures;
   if (grouping == GROUP_QUADS) {
      nir_value *double_x = alu2(b, nir_op_ishl, size_x, imm32(b, 1));
      nir_value *r = alu2(b, nir_op_umod, linear, double_x);
      nir_value *p = alu2(b, nir_op_udiv, linear, double_x);
      nir_value *r_half = alu2(b, nir_op_ishr, r, imm32(b, 1));
      nir_value *q = alu2(b, nir_op_ior, alu2(b, nir_op_ishl, p, imm32(b, 1)),
                          alu2(b, nir_op_iand, r_half, imm32(b, 1)));
      x = alu2(b, nir_op_ior, alu2(b, nir_op_iand, r, imm32(b, 1)),
               alu2(b, nir_op_iand, r_half, imm32(b, ~1u)));
      y = alu2(b, nir_op_umod, q, size_y);
      z = alu2(b, nir_op_udiv, q, size_y);
      out.index = alu2(b, nir_op_iadd, x, alu2(b, nir_op_imul, q, size_x));
   } else if (grouping == GROUP_LINEAR || !uses_images) {
      x = alu2(b, nir_op_umod, linear, size_x);
      y = alu2(b, nir_op_umod, alu2(b, nir_op_udiv, linear, size_x), size_y);
      z = alu2(b, nir_op_udiv, linear, size_xy);
      out.index = linear;
   } else if (!variable_size(shader) && shader->info.workgroup_size[1] % 4 == 0) {
      // 1x4 blocks: four rows of a column, then the next column.
      nir_value *column = alu2(b, nir_op_ushr, linear, imm32(b, 2));
      nir_value *block_row = alu2(b, nir_op_udiv, column, size_x);
      nir_value *row_base = shader->options && shader->options->no_shift_multiply
                               ? alu2(b, nir_op_imul, block_row, imm32(b, 4))
                               : alu2(b, nir_op_ishl, block_row, imm32(b, 2));
      x = alu2(b, nir_op_umod, column, size_x);
      y = alu2(b, nir_op_umod,
               alu2(b, nir_op_iadd, alu2(b, nir_op_iand, linear, imm32(b, 3)), row_base), size_y);
      z = alu2(b, nir_op_udiv, linear, size_xy);
      out.index = index_of_id(b, x, y, z, size_x, size_xy);
   } else {
      // Y-major: whole columns.
      x = alu2(b, nir_op_umod, alu2(b, nir_op_udiv, linear, size_y), size_x);
      y = alu2(b, nir_op_umod, linear, size_y);
      z = alu2(b, nir_op_udiv, linear, size_xy);
      out.index = index_of_id(b, x, y, z, size_x, size_xy);
   }
   out.id = nir_builder_alu_3src(b, nir_op_vec3, x, y, z);
   return out;
}

// The intrinsic's result as the computed value, widened when the result is 64-bit.
void replace(nir_build_ctx *b, nir_intrinsic_insn *in, nir_value *value)
{
   if (in->def.bit_size == 64 && value->bit_size != 64)
      value = nir_builder_alu_1src(b, nir_op_u2u64, value);
   nir_value_move_all_uses(&in->def, value);
   nir_instr_detach(&in->insn);
}

bool lower_body(nir_func_body *impl)
{
   bool changed = false;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
   for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
      local_position cached; // one computation per block
      nir_insn *next;
      for (nir_insn *insn = nir_block_first_insn(block); insn; insn = next) {
         next = nir_insn_next(insn);
         if (insn->kind != nir_insn_intrinsic)
            continue;
         nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
         const uint32_t id = in->intrinsic;
         if (id != nir_intrinsic_load_num_subgroups && id != nir_intrinsic_load_local_invocation_id &&
             id != nir_intrinsic_load_local_invocation_index)
            continue;
         nir_builder_set_cursor(&b, nir_insert_after_instr, insn);
         if (id == nir_intrinsic_load_num_subgroups) {
            replace(&b, in, num_subgroups(&b));
         } else {
            if (!cached.id)
               cached = compute_local_position(&b);
            replace(&b, in, id == nir_intrinsic_load_local_invocation_id ? cached.id : cached.index);
         }
         changed = true;
      }
   }
   return nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
}

} // namespace

bool pav_nir_lower_compute_builtins(nir_shader_ir *shader)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (impl)
         progress |= lower_body(impl);
   }
   return progress;
}
