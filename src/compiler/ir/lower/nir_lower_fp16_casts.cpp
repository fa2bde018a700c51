// Float-to-half conversion lowering: conversions to IEEE half floats in a rounding mode the
// hardware lacks become integer code on the float's bits, with one branch each for NaN and
// infinity, overflow, normal halves, denormal halves and underflow; and 64-bit <-> 16-bit
// conversions go through 32 bits without rounding twice.
#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/analysis/nir_metadata.h"

namespace {

// Float-controls execution-mode bits that give f2f16 its rounding.
inline constexpr uint32_t kFloatControlsRtz16 = 0x200;
inline constexpr uint32_t kFloatControlsRtne16 = 0x40;

nir_value *imm(nir_build_ctx *b, uint64_t v, unsigned bits = 32)
{
   return nir_builder_imm_int(b, v, bits);
}
nir_value *alu1(nir_build_ctx *b, uint32_t op, nir_value *x)
{
   return nir_builder_alu_1src(b, op, x);
}
nir_value *alu2(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(b, op, x, y);
}
nir_value *alu3(nir_build_ctx *b, uint32_t op, nir_value *x, nir_value *y, nir_value *z)
{
   return nir_builder_alu_3src(b, op, x, y, z);
}
// 1 when v is non-zero, else 0.
nir_value *is_nonzero(nir_build_ctx *b, nir_value *v)
{
   return alu3(b, nir_op_bcsel, alu2(b, nir_op_ine, v, imm(b, 0, v->bit_size)), imm(b, 1),
               imm(b, 0));
}
nir_value *select(nir_build_ctx *b, nir_value *cond, uint64_t yes, uint64_t no)
{
   return alu3(b, nir_op_bcsel, cond, imm(b, yes), imm(b, no));
}

// One branch of the conversion ladder: then_fn when cond holds, else else_fn, joined by a phi.
template <typename Then, typename Else>
nir_value *branch(nir_build_ctx *b, nir_value *cond, Then then_fn, Else else_fn)
{
   nir_if_node *nif = nir_builder_open_if(b, cond);
   nir_value *t = then_fn();
   nir_builder_open_else(b, nif);
   nir_value *e = else_fn();
   nir_builder_close_if(b, nif);
   return nir_builder_if_merge_phi(b, t, e);
}

nir_value *at_least(nir_build_ctx *b, nir_value *abs, uint32_t bound)
{
   return alu2(b, nir_op_ige, abs, imm(b, bound));
}

// The half bits (low 16 bits of a 32-bit value) of the 32-bit float bits x in mode m.
nir_value *float_bits_to_half(nir_build_ctx *b, nir_value *x, unsigned m)
{
   const bool rtne = m == nir_rounding_rtne;
   nir_value *sign = alu2(b, nir_op_iand, x, imm(b, 0x80000000u));
   nir_value *abs = alu2(b, nir_op_iand, x, imm(b, 0x7fffffff));

   auto underflow = [&]() -> nir_value * {
      if (m == nir_rounding_ru || m == nir_rounding_rd) {
         // The smallest half away from zero on the side the mode rounds to, else zero.
         nir_value *negative = alu2(b, nir_op_ine, sign, imm(b, 0));
         nir_value *away = m == nir_rounding_ru ? select(b, negative, 0, 1) : select(b, negative, 1, 0);
         return alu3(b, nir_op_bcsel, alu2(b, nir_op_ine, abs, imm(b, 0)), away, imm(b, 0));
      }
      return imm(b, 0);
   };
   auto denormal = [&]() -> nir_value * {
      nir_value *i = alu2(b, nir_op_isub, imm(b, 125), alu2(b, nir_op_ushr, abs, imm(b, 23)));
      nir_value *mant = alu2(b, nir_op_ior, alu2(b, nir_op_iand, abs, imm(b, 0x7fffff)),
                             imm(b, 0x800000));
      nir_value *value = alu2(b, nir_op_ushr, mant, alu2(b, nir_op_iadd, i, imm(b, 1)));
      nir_value *guard = alu2(b, nir_op_iand, alu2(b, nir_op_ushr, mant, i), imm(b, 1));
      nir_value *low = alu2(b, nir_op_isub, alu2(b, nir_op_ishl, imm(b, 1), i), imm(b, 1));
      nir_value *sticky = is_nonzero(b, alu2(b, nir_op_iand, mant, low));
      return nir_fp16_round_adjust(b, value, guard, sticky, sign, m);
   };
   auto normal = [&]() -> nir_value * {
      // The mask keeps four exponent bits too; they equal the low bits of the new exponent
      // (112 is a multiple of 16), so the or changes nothing.
      nir_value *exp = alu2(b, nir_op_ishl,
                            alu2(b, nir_op_iadd, alu2(b, nir_op_ushr, abs, imm(b, 23)),
                                 imm(b, (uint32_t)-112)),
                            imm(b, 10));
      nir_value *value = alu2(b, nir_op_ior, exp,
                              alu2(b, nir_op_iand, alu2(b, nir_op_ushr, abs, imm(b, 13)),
                                   imm(b, 0x3fff)));
      nir_value *guard = alu2(b, nir_op_iand, alu2(b, nir_op_ushr, abs, imm(b, 12)), imm(b, 1));
      nir_value *sticky = is_nonzero(b, alu2(b, nir_op_iand, abs, imm(b, 0xfff)));
      return nir_fp16_round_adjust(b, value, guard, sticky, sign, m);
   };
   auto finite = [&]() -> nir_value * {
      return branch(b, at_least(b, abs, 0x38800000), normal, [&] {
         return branch(b, at_least(b, abs, 0x33000000), denormal, underflow);
      });
   };
   auto overflow = [&]() -> nir_value * {
      nir_value *negative = alu2(b, nir_op_ine, sign, imm(b, 0));
      if (m == nir_rounding_ru)
         return select(b, negative, 0x7bff, 0x7c00);
      if (m == nir_rounding_rd)
         return select(b, negative, 0x7c00, 0x7bff);
      return imm(b, 0x7bff);
   };
   auto below_inf = [&]() -> nir_value * {
      if (rtne)
         return finite();
      return branch(b, at_least(b, abs, 0x47800000), overflow, finite);
   };
   nir_value *joined = branch(
      b, at_least(b, abs, rtne ? 0x47800000 : 0x7f800000),
      [&] { return select(b, alu2(b, nir_op_ilt, imm(b, 0x7f800000), abs), 0x7e00, 0x7c00); },
      below_inf);
   return alu1(b, nir_op_u2u16,
               alu2(b, nir_op_ior, joined, alu2(b, nir_op_ushr, sign, imm(b, 16))));
}

struct half_conversion {
   bool is_conversion;
   unsigned mode;
};

half_conversion half_conversion_of(const nir_shader_ir *shader, nir_insn *insn)
{
   if (insn->kind == nir_insn_alu) {
      const nir_alu_insn *alu = nir_insn_as_alu(insn);
      switch (alu->op) {
      case nir_op_f2f16: {
         const uint32_t fc = shader->info.float_controls_execution_mode;
         return {true, fc & kFloatControlsRtz16    ? nir_rounding_rtz
                       : fc & kFloatControlsRtne16 ? nir_rounding_rtne
                                                   : nir_rounding_undef};
      }
      case nir_op_f2f16_rtne: return {true, nir_rounding_rtne};
      case nir_op_f2f16_rtz: return {true, nir_rounding_rtz};
      default: return {false, 0};
      }
   }
   if (insn->kind == nir_insn_intrinsic) {
      nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
      if (in->intrinsic == nir_intrinsic_convert_alu_types &&
          nir_intrinsic_dest_type(in) == nir_type_float16)
         return {true, nir_intrinsic_rounding_mode(in)};
   }
   return {false, 0};
}

// The operand that is converted.
nir_operand *conversion_operand(nir_insn *insn)
{
   return insn->kind == nir_insn_alu ? &nir_insn_as_alu(insn)->src[0].src
                                     : &nir_insn_as_intrinsic(insn)->src[0];
}

void rewrite_operand(nir_operand *op, nir_value *v)
{
   nir_operand_unlink_use(op);
   op->value = v;
   nir_operand_link_use(op);
}

// f2f64 of a 16-bit value, or convert_alu_types from float16 to float64.
bool is_half_to_double(nir_insn *insn)
{
   if (insn->kind == nir_insn_alu) {
      const nir_alu_insn *alu = nir_insn_as_alu(insn);
      return alu->op == nir_op_f2f64 && alu->src[0].src.value->bit_size == 16;
   }
   if (insn->kind != nir_insn_intrinsic)
      return false;
   nir_intrinsic_insn *in = nir_insn_as_intrinsic(insn);
   return in->intrinsic == nir_intrinsic_convert_alu_types &&
          nir_alu_type_base(nir_intrinsic_src_type(in)) == nir_type_float &&
          in->src[0].value->bit_size == 16 && nir_intrinsic_dest_type(in) == nir_type_float64;
}

uint32_t option_bit_of(unsigned mode)
{
   switch (mode) {
   case nir_rounding_rtz: return nir_fp16_lower_rtz;
   case nir_rounding_rtne: return nir_fp16_lower_rtne;
   case nir_rounding_ru: return nir_fp16_lower_ru;
   case nir_rounding_rd: return nir_fp16_lower_rd;
   default: return 0;
   }
}

// Component c of the converted operand, as a one-component value.
nir_value *source_component(nir_build_ctx *b, nir_insn *insn, unsigned c)
{
   if (insn->kind == nir_insn_alu) {
      nir_alu_insn *alu = nir_insn_as_alu(insn);
      return nir_builder_channel_of(b, alu->src[0].src.value, alu->src[0].swizzle[c]);
   }
   return nir_builder_channel_of(b, nir_insn_as_intrinsic(insn)->src[0].value, c);
}

bool lower_fp16_instr(nir_func_body *impl, nir_insn *insn, void *data)
{
   const uint32_t options = *(const uint32_t *)data;
   if (is_half_to_double(insn)) {
      if (!(options & nir_fp16_split_fp64))
         return false;
      nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
      nir_operand *op = conversion_operand(insn);
      rewrite_operand(op, alu1(&b, nir_op_f2f32, op->value));
      if (insn->kind == nir_insn_intrinsic)
         nir_intrinsic_set_src_type(nir_insn_as_intrinsic(insn), nir_type_float32);
      return true;
   }
   const half_conversion conv = half_conversion_of(impl->function->shader, insn);
   if (!conv.is_conversion)
      return false;
   nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
   bool progress = false;
   nir_operand *op = conversion_operand(insn);
   if (op->value->bit_size == 64 && (options & nir_fp16_split_fp64)) {
      rewrite_operand(op, nir_fp16_split_f64_to_f32(&b, op->value, conv.mode));
      if (insn->kind == nir_insn_intrinsic)
         nir_intrinsic_set_src_type(nir_insn_as_intrinsic(insn), nir_type_float32);
      progress = true;
   }
   const uint32_t all_modes = nir_fp16_lower_rtz | nir_fp16_lower_rtne | nir_fp16_lower_ru |
                              nir_fp16_lower_rd;
   unsigned mode = conv.mode;
   if (mode == nir_rounding_undef) {
      if ((options & all_modes) != all_modes)
         return progress;
      mode = nir_rounding_rtne;
   } else if (!(options & option_bit_of(mode))) {
      return progress;
   }
   nir_value *result = nir_instr_result(insn);
   nir_scalar_pick halves[16];
   for (unsigned c = 0; c < result->num_components; c++) {
      nir_value *x = source_component(&b, insn, c);
      if (x->bit_size == 64)
         x = nir_fp16_split_f64_to_f32(&b, x, mode);
      halves[c] = {float_bits_to_half(&b, x, mode), 0};
   }
   nir_value_move_all_uses(result, result->num_components == 1
                                      ? halves[0].value
                                      : nir_builder_vec_from_scalars(&b, halves, result->num_components));
   // Nothing reads the conversion any more; it goes at once rather than waiting for dead-code
   // removal.
   nir_instr_detach(insn);
   return true;
}

} // namespace

nir_value *nir_fp16_round_adjust(nir_build_ctx *b, nir_value *value, nir_value *guard,
                                 nir_value *sticky, nir_value *sign, unsigned mode)
{
   switch (mode) {
   case nir_rounding_rtne:
      return alu2(b, nir_op_iadd, value,
                  alu2(b, nir_op_iand, guard, alu2(b, nir_op_ior, sticky, value)));
   case nir_rounding_ru:
   case nir_rounding_rd: {
      nir_value *negative = alu2(b, nir_op_ushr, sign, imm(b, 31));
      nir_value *side = mode == nir_rounding_ru ? alu1(b, nir_op_inot, negative) : negative;
      return alu2(b, nir_op_iadd, value,
                  alu2(b, nir_op_iand, side, alu2(b, nir_op_ior, guard, sticky)));
   }
   default: return value;
   }
}

nir_value *nir_fp16_split_f64_to_f32(nir_build_ctx *b, nir_value *x, unsigned mode)
{
   nir_value *f = alu1(b, nir_op_f2f32, x);
   if (mode != nir_rounding_rtne) {
      // Rounding to nearest first could cross the boundary the directed mode rounds to (or
      // overflow a finite double, or lose a tiny one entirely): truncate toward zero instead,
      // one step back where the nearest float lies farther from zero, and keep a sticky bit in
      // bit 0 for whatever the float could not hold.
      nir_value *back = alu1(b, nir_op_f2f64, f);
      nir_value *farther = alu2(b, nir_op_flt, alu1(b, nir_op_fabs, x), alu1(b, nir_op_fabs, back));
      nir_value *truncated = alu3(b, nir_op_bcsel, farther, alu2(b, nir_op_isub, f, imm(b, 1)), f);
      nir_value *inexact = alu1(b, nir_op_b2i32, alu2(b, nir_op_fneu, x, back));
      return alu2(b, nir_op_ior, truncated, inexact);
   }
   // Bit 41 of the double is the half's guard bit (bit 12 of the float); everything below it
   // becomes a sticky bit in bit 0, so rounding twice gives what rounding once would. A float
   // that overflowed to infinity stays one (a sticky bit would make it a NaN).
   nir_value *lost = alu1(b, nir_op_b2i32,
                          alu2(b, nir_op_ine, alu2(b, nir_op_iand, x, imm(b, 0x1ffffffffffull, 64)),
                               imm(b, 0, 64)));
   nir_value *guard = alu2(b, nir_op_ine, alu2(b, nir_op_iand, x, imm(b, 0x20000000000ull, 64)),
                           imm(b, 0, 64));
   nir_value *keep = alu3(b, nir_op_bcsel, guard, imm(b, 0xffffffff), imm(b, 0xffffefff));
   nir_value *sticky = alu2(b, nir_op_iand, alu2(b, nir_op_ior, f, lost), keep);
   nir_value *exp_field = alu2(b, nir_op_iand, f, imm(b, 0x7f800000));
   return alu3(b, nir_op_bcsel, alu2(b, nir_op_ieq, exp_field, imm(b, 0x7f800000)), f, sticky);
}

bool nir_pass_lower_fp16_casts(nir_shader_ir *shader, uint32_t options)
{
   return nir_shader_lower_each_instr(shader, lower_fp16_instr, &options, nir_md_none);
}
