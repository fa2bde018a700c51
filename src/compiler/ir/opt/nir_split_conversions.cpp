// Conversion splitting: a conversion the caller picks goes through an intermediate type in two
// steps (half floats widened to 64 bits through float32; doubles narrowed to half floats
// through float32, with the double's low word folded into one sticky bit first so that the
// final rounding sees every bit that was set).
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/opt/nir_late_cleanups.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/nir_op_info.h"

namespace {

// The rounding mode the second step carries: nearest-even (1) and toward zero (4) for the
// two half-float conversions that name them, none (0) otherwise.
unsigned carried_rounding(uint32_t op)
{
   return op == nir_op_f2f16_rtne ? 1 : op == nir_op_f2f16_rtz ? 4 : 0;
}

// The rebuilt second step carries only the destination type and the rounding above: a
// conversion that saturates or rounds in another direction stays whole, since splitting it
// would lose that.
bool split_keeps_meaning(uint32_t op)
{
   switch (op) {
   case nir_op_f2e4m3fn_sat: case nir_op_f2e4m3fn_satfn: case nir_op_f2e5m2_sat:
   case nir_op_f2f16_rd: case nir_op_f2f16_ru:
   case nir_op_f2i8_sat: case nir_op_f2i16_sat: case nir_op_f2i32_sat: case nir_op_f2i32_rtne:
   case nir_op_f2u8_sat: case nir_op_f2u16_sat: case nir_op_f2u32_sat: case nir_op_f2u32_rtne:
      return false;
   default:
      return true;
   }
}

nir_value *convert_through_intrinsic(nir_build_ctx *b, nir_value *s)
{
   nir_intrinsic_insn *in = nir_intrinsic_alloc(b->shader, nir_intrinsic_convert_alu_types);
   in->num_components = s->num_components;
   in->src[0].value = s;
   nir_intrinsic_set_src_type(in, nir_type_float64);
   nir_intrinsic_set_dest_type(in, nir_type_float32);
   nir_intrinsic_set_rounding_mode(in, 4);
   nir_intrinsic_set_saturate(in, 0);
   nir_intrinsic_set_fp_math_ctrl(in, 0);
   nir_value_setup(&in->insn, &in->def, s->num_components, 32);
   nir_builder_emit_instr(b, &in->insn);
   return &in->def;
}

// The double as a float32 whose rounding to half gives what the double's would: the low word
// only says whether any of its bits was set, in the high word's lowest bit.
nir_value *sticky_float32(nir_build_ctx *b, nir_value *s)
{
   nir_value *lo = nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_x, s);
   nir_value *hi = nir_builder_alu_1src(b, nir_op_unpack_64_2x32_split_y, s);
   nir_value *sticky = nir_builder_alu_2src(b, nir_op_umin, lo, nir_builder_imm_int(b, 1, lo->bit_size));
   nir_value *w = nir_builder_alu_2src(b, nir_op_pack_64_2x32_split, nir_builder_imm_int(b, 0, 32),
                                       nir_builder_alu_2src(b, nir_op_ior, hi, sticky));
   return nir_builder_alu_1src(b, nir_op_f2f32, w);
}

bool split(nir_build_ctx *b, nir_alu_insn *alu, unsigned n, bool allow_intrinsic)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   nir_builder_set_cursor(b, nir_insert_before_instr, &alu->insn);
   nir_value *s = nir_builder_swizzle_to(b, alu, 0);
   const nir_alu_type_code in_base = (nir_alu_type_code)nir_alu_type_base(info.input_types[0]);
   const nir_alu_type_code S = (nir_alu_type_code)(in_base | s->bit_size);
   nir_alu_type_code D = info.output_type;
   if (!nir_alu_type_bit_size(D))
      D = (nir_alu_type_code)(D | alu->def.bit_size);
   const unsigned r = carried_rounding(alu->op);
   nir_value *v;
   nir_alu_type_code I;
   if (S == nir_type_float16 && alu->def.bit_size == 64) {
      I = nir_type_float32;
      v = nir_builder_type_conversion(b, s, in_base, I, 0);
   } else {
      I = s->bit_size == 64 && D == nir_type_float16 ? nir_type_float32
                                                     : (nir_alu_type_code)(n | nir_alu_type_base(D));
      if (S == nir_type_float64 && D == nir_type_float16)
         v = r == 4 && allow_intrinsic ? convert_through_intrinsic(b, s) : sticky_float32(b, s);
      else
         v = nir_builder_type_conversion(b, s, in_base, I, 0);
   }
   nir_value *result = nir_builder_type_conversion(b, v, (nir_alu_type_code)nir_alu_type_base(I), D, r);
   nir_value_move_all_uses(&alu->def, result);
   nir_instr_remove_and_free(&alu->insn);
   return true;
}

} // namespace

bool nir_pass_split_conversions(nir_shader_ir *shader, const nir_split_conversion_options *options)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_block, nir_impl_entry_block(impl));
      b.fold_constants = false;
      bool impl_progress = false;
      nir_impl_walk_insns(impl, [&](nir_bblock *, nir_insn *i) {
         if (i->kind != nir_insn_alu)
            return;
         nir_alu_insn *alu = nir_insn_as_alu(i);
         if (!nir_alu_op_table[alu->op].is_conversion || !split_keeps_meaning(alu->op))
            return;
         const unsigned n = options->callback(alu, options->data);
         if (n)
            impl_progress |= split(&b, alu, n, options->allow_convert_intrinsic);
      });
      progress |= nir_impl_settle_metadata(impl_progress, impl, nir_md_cfg_kept);
   }
   return progress;
}
