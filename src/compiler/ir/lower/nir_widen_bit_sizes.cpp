// Bit-size widening: instructions a callback names are performed at a larger bit size. The
// operands are converted up, the operation runs wide, and the result is converted back, with
// the corrections that keep the narrow result exact: saturation bounds, the high half of a
// product, carries, bit reversal, shift counts taken modulo the narrow size, and the identity
// of exclusive min and max scans.
#include <vector>

#include "compiler/ir/nir_clone.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/lower/nir_subgroup_sysval.h"

namespace {

nir_value *convert(nir_build_ctx *b, nir_value *v, unsigned base, unsigned to)
{
   return nir_builder_type_conversion(b, v, (nir_alu_type_code)(base | v->bit_size),
                                      (nir_alu_type_code)(base | to), 0);
}

// The base kind a value of this kind converts as: booleans of one bit as bool, else as given.
unsigned value_base(const nir_value *v, unsigned base)
{
   return v->bit_size == 1 ? nir_type_bool : base;
}

nir_value *imm(nir_build_ctx *b, uint64_t v, unsigned bits)
{
   return nir_builder_imm_int(b, v, bits);
}

uint64_t smin_of(unsigned s)
{
   return s >= 64 ? 1ull << 63 : ~0ull << (s - 1);
}

uint64_t smax_of(unsigned s)
{
   return s >= 64 ? ~0ull >> 1 : (1ull << (s - 1)) - 1;
}

uint64_t umax_of(unsigned s)
{
   return s >= 64 ? ~0ull : (1ull << s) - 1;
}

// ---- Intrinsics ------------------------------------------------------------------------------

void widen_first_source(nir_build_ctx *b, nir_intrinsic_insn *in, unsigned base, unsigned w)
{
   nir_value *v = in->src[0].value;
   nir_value *wide = convert(b, v, value_base(v, base), w);
   nir_operand_unlink_use(&in->src[0]);
   in->src[0].value = wide;
   nir_operand_link_use(&in->src[0]);
}

bool widen_intrinsic(nir_build_ctx *b, nir_intrinsic_insn *in, unsigned w)
{
   const uint32_t id = in->intrinsic;
   if (id == nir_intrinsic_vote_feq) {
      widen_first_source(b, in, nir_type_float, w);
      return true;
   }
   if (id <= nir_intrinsic_ballot_relaxed || id > nir_intrinsic_shuffle_xor) {
      widen_first_source(b, in, nir_type_uint, w);
      return true;
   }
   // Reductions, scans, quad operations, invocation reads and shuffles: a wide clone.
   const unsigned s = in->def.bit_size;
   unsigned base = nir_type_uint;
   if (s == 1)
      base = nir_type_bool;
   else if (nir_intrinsic_has_reduction_op(in))
      base = nir_alu_type_base(nir_alu_op_table[nir_intrinsic_reduction_op(in)].input_types[0]);
   nir_intrinsic_insn *wide = nir_insn_as_intrinsic(nir_clone_instr_into(b->shader, &in->insn));
   wide->src[0].value = convert(b, in->src[0].value, base, w);
   if (id == nir_intrinsic_shuffle_down_korva || id == nir_intrinsic_shuffle_up_korva)
      wide->src[1].value = convert(b, in->src[1].value, base, w);
   wide->def.bit_size = (uint8_t)w;
   nir_builder_emit_instr(b, &wide->insn);
   nir_value *r = &wide->def;
   if (id == nir_intrinsic_exclusive_scan && s > 1) {
      // The lanes that receive the identity get the narrow one.
      const uint32_t op = nir_intrinsic_reduction_op(in);
      if (op == nir_op_imax)
         r = nir_builder_alu_2src(b, nir_op_imax, r, imm(b, smin_of(s), w));
      else if (op == nir_op_imin)
         r = nir_builder_alu_2src(b, nir_op_imin, r, imm(b, smax_of(s), w));
   }
   nir_value_move_all_uses(&in->def, convert(b, r, base, s));
   nir_instr_detach(&in->insn);
   return true;
}

// ---- Phis ------------------------------------------------------------------------------------

void widen_phi(nir_build_ctx *b, nir_phi_insn *phi, unsigned w)
{
   const unsigned s = phi->def.bit_size;
   for (nir_seq_link *l = nir_seq_list_first(&phi->srcs); l; l = nir_seq_link_next(l)) {
      nir_phi_source *src = nir_link_owner<nir_phi_source>(l);
      nir_insn *last = nir_block_last_insn(src->pred);
      if (last && last->kind == nir_insn_jump)
         nir_builder_set_cursor(b, nir_insert_before_instr, last);
      else
         nir_builder_set_cursor(b, nir_insert_after_block, src->pred);
      nir_value *wide = convert(b, src->src.value, nir_type_uint, w);
      nir_operand_unlink_use(&src->src);
      src->src.value = wide;
      nir_operand_link_use(&src->src);
   }
   phi->def.bit_size = (uint8_t)w;
   nir_insn *last_phi = &phi->insn;
   while (nir_insn *n = nir_insn_next(last_phi)) {
      if (n->kind != nir_insn_phi)
         break;
      last_phi = n;
   }
   nir_builder_set_cursor(b, nir_insert_after_instr, last_phi);
   nir_value *narrow = convert(b, &phi->def, nir_type_uint, s);
   if (narrow != &phi->def)
      nir_value_move_uses_following(&phi->def, narrow, nir_value_producer(narrow));
}

// ---- ALU -------------------------------------------------------------------------------------

bool reads_wide_value_directly(uint32_t op)
{
   switch (op) {
   case nir_op_iadd: case nir_op_iadd3: case nir_op_isub: case nir_op_imul: case nir_op_imad:
   case nir_op_iand: case nir_op_ior:   case nir_op_ixor: case nir_op_inot: case nir_op_ishl:
   case nir_op_bitfield_select: case nir_op_bcsel: case nir_op_mov: return true;
   default: return false;
   }
}

bool masks_shift_count(uint32_t op)
{
   switch (op) {
   case nir_op_ishl: case nir_op_ishr: case nir_op_ushr:
   case nir_op_bitnz: case nir_op_bitnz8: case nir_op_bitnz16: case nir_op_bitnz32:
   case nir_op_bitz: case nir_op_bitz8: case nir_op_bitz16: case nir_op_bitz32: return true;
   default: return false;
   }
}

// What an operand reads, as a value: the value itself when the swizzle selects all of it in order.
nir_value *operand(nir_build_ctx *b, const nir_alu_operand *src, unsigned n)
{
   if (nir_alu_operand_is_identity_of_width(src, n))
      return src->src.value;
   return nir_builder_operand_value(b, src, n);
}

// The operand as a W-bit value of its input type.
nir_value *widen_operand(nir_build_ctx *b, nir_alu_insn *alu, unsigned i, unsigned w)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   nir_value *v = operand(b, &alu->src[i], nir_alu_src_component_count(alu, i));
   const unsigned base = nir_alu_type_base(info.input_types[i]);
   nir_insn *p = nir_value_producer(v);
   if (p->kind == nir_insn_alu) {
      nir_alu_insn *conv = nir_insn_as_alu(p);
      const nir_alu_op_info &ci = nir_alu_op_table[conv->op];
      nir_value *from = conv->src[0].src.value;
      // The narrow value is a conversion of a wide one: read the wide one.
      if (reads_wide_value_directly(alu->op) && ci.is_conversion && from->bit_size == w &&
          nir_alu_type_base(ci.output_type) == base && nir_alu_type_base(ci.input_types[0]) == base &&
          conv->def.num_components == v->num_components)
         return operand(b, &conv->src[0], v->num_components);
      if ((conv->op == nir_op_b2i8 || conv->op == nir_op_b2i16) && w == 32 &&
          (base == nir_type_int || base == nir_type_uint || base == nir_type_bool))
         return nir_builder_alu_1src(b, nir_op_b2i32,
                                     operand(b, &conv->src[0], v->num_components));
   }
   return convert(b, v, value_base(v, base), w);
}

bool widen_alu(nir_build_ctx *b, nir_alu_insn *alu, unsigned w)
{
   const nir_alu_op_info &info = nir_alu_op_table[alu->op];
   const unsigned s = alu->def.bit_size;
   b->fp_math_ctrl = nir_alu_fp_math_ctrl(alu);
   nir_value *ops[NIR_MAX_ALU_INPUTS] = {};
   for (unsigned i = 0; i < info.num_inputs; i++)
      ops[i] = nir_alu_type_bit_size(info.input_types[i])
                  ? operand(b, &alu->src[i], nir_alu_src_component_count(alu, i))
                  : widen_operand(b, alu, i, w);
   if (masks_shift_count(alu->op))
      ops[1] = nir_builder_alu_2src(b, nir_op_iand, ops[1],
                                    imm(b, alu->src[0].src.value->bit_size - 1, ops[1]->bit_size));
   nir_value *r;
   switch (alu->op) {
   case nir_op_iadd_sat:
   case nir_op_isub_sat:
      r = nir_builder_alu_2src(b, alu->op == nir_op_iadd_sat ? nir_op_iadd : nir_op_isub, ops[0], ops[1]);
      r = nir_builder_alu_2src(b, nir_op_imax, r, imm(b, smin_of(s), w));
      r = nir_builder_alu_2src(b, nir_op_imin, r, imm(b, smax_of(s), w));
      break;
   case nir_op_imul_high:
   case nir_op_umul_high:
      r = nir_builder_alu_2src(b, nir_op_imul, ops[0], ops[1]);
      r = nir_builder_alu_2src(b, nir_alu_type_base(info.output_type) == nir_type_uint ? nir_op_ushr : nir_op_ishr,
                               r, imm(b, s, 32));
      break;
   case nir_op_uadd_sat:
      r = nir_builder_alu_2src(b, nir_op_umin, nir_builder_alu_2src(b, nir_op_iadd, ops[0], ops[1]),
                               imm(b, umax_of(s), w));
      break;
   case nir_op_uadd_carry:
      r = nir_builder_alu_2src(b, nir_op_ushr, nir_builder_alu_2src(b, nir_op_iadd, ops[0], ops[1]), imm(b, s, 32));
      break;
   case nir_op_bitfield_reverse:
      r = nir_builder_alu_1src(b, nir_op_bitfield_reverse, ops[0]);
      if (w != s)
         r = nir_builder_alu_2src(b, nir_op_ushr, r, imm(b, w - s, 32));
      break;
   default: r = nir_builder_alu_src_array(b, alu->op, ops); break;
   }
   if (!nir_alu_type_bit_size(info.output_type) && s != w)
      r = convert(b, r, value_base(&alu->def, nir_alu_type_base(info.output_type)), s);
   nir_value_move_all_uses(&alu->def, r);
   nir_instr_detach(&alu->insn);
   return true;
}

} // namespace

bool nir_pass_widen_bit_sizes(nir_shader_ir *shader, nir_bit_size_choice_fn choose, void *data)
{
   bool progress = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      bool changed = false;
      const auto widen = [&](nir_insn *i) {
         const unsigned w = choose(i, data);
         if (!w)
            return;
         nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, i);
         switch (i->kind) {
         case nir_insn_intrinsic: changed |= widen_intrinsic(&b, nir_insn_as_intrinsic(i), w); break;
         case nir_insn_phi:
            widen_phi(&b, nir_insn_as_phi(i), w);
            changed = true;
            break;
         case nir_insn_alu: changed |= widen_alu(&b, nir_insn_as_alu(i), w); break;
         default: break;
         }
      };
      // The block's instructions before any is widened (one array for every block). Only a
      // phi's widening adds instructions after the one widened (after the block's phis, and at
      // the end of its predecessors, the block itself for a one-block loop): in a block
      // without phis the walk goes on from the instruction after the one widened, which is
      // the one the array held after it.
      std::vector<nir_insn *> insns;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
         nir_insn *first = nir_block_first_insn(block);
         if (first && first->kind == nir_insn_phi) {
            insns.clear();
            for (nir_insn *i = first; i; i = nir_insn_next(i))
               insns.push_back(i);
            for (nir_insn *i : insns)
               widen(i);
            continue;
         }
         for (nir_insn *i = first, *next; i; i = next) {
            next = nir_insn_next(i);
            widen(i);
         }
      }
      progress |= nir_impl_settle_metadata(changed, impl, nir_md_cfg_kept);
   }
   return progress;
}
