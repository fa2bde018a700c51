// Linear-interpolation lowering: flrp(a, b, c) = a(1 - c) + bc expanded into adds, multiplies
// and fused multiply-adds, choosing the expansion by exactness, the hardware's fused
// multiply-add, constant operands, and the neighbouring flrps that share operands (so that
// common subexpressions appear).
#include <cmath>
#include <cstdlib>

#include "compiler/ir/lower/nir_alu_lowering.h"
#include "compiler/ir/analysis/nir_metadata.h"
#include "util/containers/ring_vector.h"

namespace {

struct flrp_operands {
   nir_value *a, *b, *c;
   unsigned bit_size;
};

nir_value *fadd(nir_build_ctx *bd, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(bd, nir_op_fadd, x, y);
}
nir_value *fmul(nir_build_ctx *bd, nir_value *x, nir_value *y)
{
   return nir_builder_alu_2src(bd, nir_op_fmul, x, y);
}
nir_value *ffma(nir_build_ctx *bd, nir_value *x, nir_value *y, nir_value *z)
{
   return nir_builder_alu_3src(bd, nir_op_ffma_weak, x, y, z);
}
nir_value *fneg(nir_build_ctx *bd, nir_value *x)
{
   return nir_builder_alu_1src(bd, nir_op_fneg, x);
}
nir_value *one_minus(nir_build_ctx *bd, const flrp_operands &o)
{
   return fadd(bd, nir_builder_imm_float(bd, 1.0, o.bit_size), fneg(bd, o.c));
}

// a + c(b - a)
nir_value *nir_flrp_build_sub_form(nir_build_ctx *bd, const flrp_operands &o)
{
   return fadd(bd, o.a, fmul(bd, o.c, fadd(bd, o.b, fneg(bd, o.a))));
}
// a(1 - c) + bc
nir_value *nir_flrp_build_mix_form(nir_build_ctx *bd, const flrp_operands &o)
{
   return fadd(bd, fmul(bd, o.a, one_minus(bd, o)), fmul(bd, o.b, o.c));
}
// fma(b, c, fma(-a, c, a))
nir_value *nir_flrp_build_fma_form(nir_build_ctx *bd, const flrp_operands &o)
{
   return ffma(bd, o.b, o.c, ffma(bd, fneg(bd, o.a), o.c, o.a));
}
// a = +-1: (a -+ c) + bc
nir_value *nir_flrp_build_unit_a_form(nir_build_ctx *bd, const flrp_operands &o, double a)
{
   nir_value *c = a > 0 ? fneg(bd, o.c) : o.c;
   return fadd(bd, fadd(bd, o.a, c), fmul(bd, o.b, o.c));
}

// The value of component k of a constant operand as a double (32-bit as float, 64-bit as
// double); false when the operand is not a constant or not 32 or 64 bits wide.
bool const_component(const nir_alu_insn *alu, unsigned src, unsigned k, double *out)
{
   const nir_value *v = alu->src[src].src.value;
   const nir_insn *p = nir_value_producer(v);
   if (p->kind != nir_insn_load_const || (v->bit_size != 32 && v->bit_size != 64))
      return false;
   const nir_const_slot s = nir_insn_as_load_const(p)->value[alu->src[src].swizzle[k]];
   *out = v->bit_size == 32 ? (double)s.f32 : s.f64;
   return true;
}

// The one value all used components of a constant operand hold.
bool nir_flrp_src_uniform_const(const nir_alu_insn *alu, unsigned src, double *out)
{
   double first;
   if (!const_component(alu, src, 0, &first))
      return false;
   for (unsigned k = 1; k < alu->def.num_components; k++) {
      double v;
      const_component(alu, src, k, &v);
      if (!(v == first))
         return false;
   }
   *out = first;
   return true;
}

// Constant a and b close enough in magnitude that a + c(b - a) loses nothing that matters.
bool constants_are_close(const nir_alu_insn *alu)
{
   const int limit = alu->def.bit_size == 32 ? 11 : 26;
   for (unsigned k = 0; k < alu->def.num_components; k++) {
      double a, b;
      if (!const_component(alu, 0, k, &a) || !const_component(alu, 1, k, &b))
         return false;
      int ea, eb;
      std::frexp(a, &ea);
      std::frexp(b, &eb);
      if (std::abs(ea - eb) > limit)
         return false;
   }
   return true;
}

bool operands_equal(const nir_alu_insn *x, unsigned xs, const nir_alu_insn *y, unsigned ys)
{
   if (x->src[xs].src.value != y->src[ys].src.value)
      return false;
   const unsigned n = x->def.num_components;
   if (y->def.num_components != n)
      return false;
   for (unsigned k = 0; k < n; k++)
      if (x->src[xs].swizzle[k] != y->src[ys].swizzle[k])
         return false;
   return true;
}

struct flrp_sharing {
   unsigned same_a, same_b, c_only;
};

// Among the other flrps reading this one's interpolant, those with the same interpolant and
// the same a, else the same b, else neither.
flrp_sharing nir_flrp_count_shared_interp(const nir_alu_insn *alu)
{
   flrp_sharing s = {};
   const nir_value *c = alu->src[2].src.value;
   for (const nir_use_ring *u = c->uses.next; u != &c->uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (nir_operand_is_if_condition(op))
         continue;
      const nir_insn *user = nir_operand_parent_insn(op);
      if (user == &alu->insn || user->kind != nir_insn_alu)
         continue;
      const nir_alu_insn *other = nir_insn_as_alu(user);
      if (other->op != nir_op_flrp || &other->src[2].src != op || !operands_equal(alu, 2, other, 2))
         continue;
      if (operands_equal(alu, 0, other, 0))
         s.same_a++;
      else if (operands_equal(alu, 1, other, 1))
         s.same_b++;
      else
         s.c_only++;
   }
   return s;
}

nir_value *expand(nir_build_ctx *bd, nir_alu_insn *alu, bool always_precise)
{
   const flrp_operands o = {nir_builder_swizzle_to(bd, alu, 0), nir_builder_swizzle_to(bd, alu, 1),
                            nir_builder_swizzle_to(bd, alu, 2), alu->def.bit_size};
   const bool fused = nir_shader_has_usable_fma(bd->shader, o.bit_size);
   const bool exact = nir_alu_fp_math_ctrl(alu) & FP_MATH_EXACT;
   if (exact)
      return fused ? nir_flrp_build_fma_form(bd, o) : nir_flrp_build_mix_form(bd, o);
   if (constants_are_close(alu))
      return nir_flrp_build_sub_form(bd, o);
   double k;
   if (nir_flrp_src_uniform_const(alu, 0, &k) && (k == 1.0 || k == -1.0))
      return nir_flrp_build_unit_a_form(bd, o, k);
   if (nir_flrp_src_uniform_const(alu, 1, &k) && (k == 1.0 || k == -1.0))
      return nir_flrp_build_mix_form(bd, o);
   const flrp_sharing s = always_precise ? flrp_sharing{} : nir_flrp_count_shared_interp(alu);
   if (fused) {
      if (always_precise || s.same_a)
         return nir_flrp_build_fma_form(bd, o);
      if (s.same_b)
         return ffma(bd, o.a, one_minus(bd, o), fmul(bd, o.b, o.c));
   } else if (always_precise || s.same_a || s.same_b) {
      return nir_flrp_build_mix_form(bd, o);
   }
   if (nir_value_producer(alu->src[2].src.value)->kind == nir_insn_load_const)
      return nir_flrp_build_mix_form(bd, o);
   return nir_flrp_build_sub_form(bd, o);
}

} // namespace

bool nir_pass_lower_flrp(nir_shader_ir *shader, uint32_t bit_size_mask, bool always_precise)
{
   if (!bit_size_mask || shader->info.flrp_lowered)
      return false;
   util_ringvec removed;
   if (!util_ringvec_init(&removed, 8, sizeof(nir_insn *)))
      return false;
   bool queue_failed = false;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      if (!impl)
         continue;
      for (nir_bblock *block = nir_impl_entry_block(impl); block; block = nir_block_walk_next(block)) {
         for (nir_insn *insn = nir_block_first_insn(block); insn; insn = nir_insn_next(insn)) {
            if (insn->kind != nir_insn_alu)
               continue;
            nir_alu_insn *alu = nir_insn_as_alu(insn);
            if (alu->op != nir_op_flrp || !(alu->def.bit_size & bit_size_mask))
               continue;
            void *slot = util_ringvec_push(&removed);
            if (!slot) {
               // The flrp stays as it is: it is still a correct instruction.
               queue_failed = true;
               continue;
            }
            *(nir_insn **)slot = insn;
            nir_build_ctx b = nir_builder_at(impl, nir_insert_before_instr, insn);
            b.fp_math_ctrl = nir_alu_fp_math_ctrl(alu);
            nir_value_move_all_uses(&alu->def, expand(&b, alu, always_precise));
         }
      }
      nir_impl_settle_metadata(true, impl, nir_md_cfg_kept);
   }
   bool progress = false;
   while (void *slot = util_ringvec_pop(&removed)) {
      nir_instr_detach(*(nir_insn **)slot);
      progress = true;
   }
   free(removed.data);
   if (!queue_failed)
      shader->info.flrp_lowered = 1;
   return progress;
}
