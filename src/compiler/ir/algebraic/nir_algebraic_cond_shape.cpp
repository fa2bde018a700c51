// Conditions on the shape of a source's producer and on the uses of a matched instruction.
#include "compiler/ir/algebraic/nir_algebraic_analysis.h"
#include "compiler/ir/algebraic/nir_algebraic_predicates.h"
#include "compiler/ir/nir_info.h"

namespace {

// This is the direct producer. Moves are not looked through, so a constant behind a move shows up
// as an ALU instruction.
nir_insn *producer_of(const nir_alu_insn *alu, unsigned src)
{
   return nir_value_producer(alu->src[src].src.value);
}

bool is_fmul_op(uint32_t op)
{
   return op == nir_op_fmul || op == nir_op_fmul_rtz || op == nir_op_fmulz;
}

// The producer reached through fneg instructions, or null when it is not an ALU instruction.
const nir_alu_insn *through_fnegs(const nir_alu_insn *alu, unsigned src)
{
   nir_insn *p = producer_of(alu, src);
   // Any number of negations is skipped, so fneg(fneg(fmul)) ends at the fmul. The kind is tested
   // before the cast because the chain may end at an instruction that is not an ALU one.
   while (p->kind == nir_insn_alu && nir_insn_as_alu(p)->op == nir_op_fneg)
      p = nir_value_producer(nir_insn_as_alu(p)->src[0].src.value);
   return p->kind == nir_insn_alu ? nir_insn_as_alu(p) : nullptr;
}

bool component_is_zero(const nir_alu_insn *alu, unsigned src, const uint8_t *swizzle, unsigned c)
{
   // The index c is a position in the swizzle, not a component of the value: with the swizzle (2,
   // 0), position 0 looks at component 2. Copies are followed, so a vector built from separate
   // scalars can still have a component known to be zero.
   nir_scalar_ref s = nir_scalar_follow_copies(alu->src[src].src.value, swizzle[c]);
   const nir_const_slot *slots = nir_value_constant_slots(s.value);
   if (!slots)
      return false;
   const unsigned bits = s.value->bit_size;
   if (bits != 16 && bits != 32 && bits != 64)
      return false;
   // A comparison as numbers, so -0.0 counts as zero too.
   return nir_const_value_to_double(slots[s.component], bits) == 0.0;
}

template <typename F>
bool every_non_if_use(const nir_value *v, F f)
{
   // The uses form a ring whose head is the value's own field, so reaching the head again ends the
   // walk. Uses as an if condition are skipped without asking f, and a value with no other uses
   // passes.
   for (const nir_use_ring *u = v->uses.next; u != &v->uses; u = u->next) {
      const nir_operand *op = nir_operand_from_use(u);
      if (!nir_operand_is_if_condition(op) && !f(op))
         return false;
   }
   return true;
}

bool only_fadd_users(const nir_value *v)
{
   return every_non_if_use(v, [](const nir_operand *op) {
      nir_insn *user = nir_operand_parent_insn(op);
      if (user->kind != nir_insn_alu)
         return false;
      const nir_alu_insn *alu = nir_insn_as_alu(user);
      if (alu->op == nir_op_fadd)
         return true;
      // A sign operation passes the question on to its own users, so fadd(fneg(v), x) counts as an
      // fadd use of v. The recursion ends because only ALU results are followed, and a cycle of
      // SSA values has to go through a phi, which is refused above.
      return (alu->op == nir_op_fabs || alu->op == nir_op_fneg) && only_fadd_users(&alu->def);
   });
}

// Limits how many moves, vector constructors and selects in a row are followed, which bounds the
// recursion below.
constexpr unsigned kPassThroughDepth = 8;

bool float_uses(const nir_value *v, bool no_sz, unsigned depth)
{
   return every_non_if_use(v, [&](const nir_operand *op) {
      nir_insn *user = nir_operand_parent_insn(op);
      switch (user->kind) {
      case nir_insn_alu: {
         const nir_alu_insn *alu = nir_insn_as_alu(user);
         // The index is recovered from the address of the use, which relies on the operand being
         // the first member of the ALU source. The texture case below does the same with its own
         // source type.
         const unsigned index =
            (unsigned)(reinterpret_cast<const nir_alu_operand *>(op) - alu->src);
         // These instructions hand the value on unchanged, so the users of their result decide.
         // Source 0 of a bcsel is the condition and is consumed there, so it is judged by its
         // declared type instead. At the depth limit a pass-through is also judged by its own
         // input type.
         const bool pass_through = alu->op == nir_op_mov || nir_op_is_vector_ctor(alu->op) ||
                                   (alu->op == nir_op_bcsel && index != 0);
         if (pass_through && depth < kPassThroughDepth)
            return float_uses(&alu->def, no_sz, depth + 1);
         if (nir_alu_type_base(nir_alu_op_table[alu->op].input_types[index]) != nir_type_float)
            return false;
         // With no_sz, a consumer that must preserve the sign of zero counts as a failure, even
         // though it reads a float.
         return !no_sz || !(nir_alu_fp_math_ctrl(alu) & FP_MATH_PRESERVE_SZ);
      }
      case nir_insn_tex: {
         const nir_tex_insn *tex = nir_insn_as_tex(user);
         const unsigned index = (unsigned)(reinterpret_cast<const nir_tex_source *>(op) - tex->src);
         // Backend sources are refused before their type is asked for.
         if (tex->src[index].src_type == nir_tex_src_backend1 ||
             tex->src[index].src_type == nir_tex_src_backend2)
            return false;
         return nir_alu_type_base(nir_tex_src_value_type(tex, index)) == nir_type_float;
      }
      case nir_insn_intrinsic: {
         // The derivatives below are accepted as float readers, but not when the sign of zero has
         // to be irrelevant.
         if (no_sz)
            return false;
         switch (nir_insn_as_intrinsic(user)->intrinsic) {
         case nir_intrinsic_ddx:
         case nir_intrinsic_ddx_coarse:
         case nir_intrinsic_ddx_fine:
         case nir_intrinsic_ddy:
         case nir_intrinsic_ddy_coarse:
         case nir_intrinsic_ddy_fine: return true;
         default: return false;
         }
      }
      default: return false;
      }
   });
}

} // namespace

bool nir_cond_src_not_constant(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                               unsigned src, unsigned, const uint8_t *)
{
   return producer_of(alu, src)->kind != nir_insn_load_const;
}

// Only a value that is undefined as a whole matches; a vector with some undefined components has
// another producer.
bool nir_cond_src_is_undef(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                           unsigned, const uint8_t *)
{
   return producer_of(alu, src)->kind == nir_insn_undef;
}

// The exact opposite of nir_cond_src_is_fmul: a source that is not produced by an ALU instruction
// counts as not an fmul.
bool nir_cond_src_not_fmul(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                           unsigned, const uint8_t *)
{
   const nir_alu_insn *p = through_fnegs(alu, src);
   return !p || !is_fmul_op(p->op);
}

bool nir_cond_src_is_fmul(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                          unsigned, const uint8_t *)
{
   const nir_alu_insn *p = through_fnegs(alu, src);
   return p && is_fmul_op(p->op);
}

bool nir_cond_src_not_const_or_fsign(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                                     unsigned src, unsigned, const uint8_t *)
{
   nir_insn *p = producer_of(alu, src);
   if (p->kind == nir_insn_load_const)
      return false;
   if (p->kind != nir_insn_alu)
      return true;
   const nir_alu_insn *a = nir_insn_as_alu(p);
   if (a->op == nir_op_fneg) {
      // One negation is looked through here, not a whole chain as in through_fnegs, so
      // fneg(fsign(x)) is refused.
      nir_insn *inner = nir_value_producer(a->src[0].src.value);
      return inner->kind != nir_insn_alu || nir_insn_as_alu(inner)->op != nir_op_fsign;
   }
   return a->op != nir_op_fsign;
}

bool nir_cond_src_float_alu(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                            unsigned, const uint8_t *)
{
   nir_insn *p = producer_of(alu, src);
   return p->kind == nir_insn_alu &&
          nir_alu_type_base(nir_alu_op_table[nir_insn_as_alu(p)->op].output_type) ==
             nir_type_float;
}

// True as soon as one part of the description fails: the producer is not an ALU instruction, its
// result does not have exactly one use, or its output is not a float.
bool nir_cond_src_not_single_use_float_alu(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu,
                                           unsigned src, unsigned, const uint8_t *)
{
   nir_insn *p = producer_of(alu, src);
   if (p->kind != nir_insn_alu)
      return true;
   const nir_alu_insn *a = nir_insn_as_alu(p);
   return !(nir_value_use_count(&a->def) == 1 &&
            nir_alu_type_base(nir_alu_op_table[a->op].output_type) == nir_type_float);
}

// These four ignore the component count and read the swizzle at a fixed position, so the pattern
// must read enough components for that entry to be meaningful.
bool nir_cond_src_x_is_zero(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                            unsigned, const uint8_t *swizzle)
{
   return component_is_zero(alu, src, swizzle, 0);
}
bool nir_cond_src_y_is_zero(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                            unsigned, const uint8_t *swizzle)
{
   return component_is_zero(alu, src, swizzle, 1);
}
bool nir_cond_src_z_is_zero(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                            unsigned, const uint8_t *swizzle)
{
   return component_is_zero(alu, src, swizzle, 2);
}
bool nir_cond_src_w_is_zero(nir_algebraic_analysis_ctx *, const nir_alu_insn *alu, unsigned src,
                            unsigned, const uint8_t *swizzle)
{
   return component_is_zero(alu, src, swizzle, 3);
}

// ---- Expression conditions ---------------------------------------------------------------

bool nir_cond_expr_single_use(const nir_alu_insn *alu)
{
   // Two steps along the ring settle the answer without counting all uses: there must be a first
   // entry and its successor must be the head. An unused value fails, and a use as an if condition
   // counts.
   const nir_use_ring *first = alu->def.uses.next;
   return first != &alu->def.uses && first->next == &alu->def.uses;
}

// Complements the other use tests, which skip if conditions and so can hold for a value that also
// controls a branch.
bool nir_cond_expr_not_used_by_if(const nir_alu_insn *alu)
{
   for (const nir_use_ring *u = alu->def.uses.next; u != &alu->def.uses; u = u->next)
      if (nir_operand_is_if_condition(nir_operand_from_use(u)))
         return false;
   return true;
}

// False when the value has no uses or only serves as an if condition, since then no use other than
// fsat was found.
bool nir_cond_expr_has_non_fsat_use(const nir_alu_insn *alu)
{
   return !every_non_if_use(&alu->def, [](const nir_operand *op) {
      nir_insn *user = nir_operand_parent_insn(op);
      return user->kind == nir_insn_alu && nir_insn_as_alu(user)->op == nir_op_fsat;
   });
}

// The iadd must read the value directly; unlike the fadd test below, negations in between are not
// followed.
bool nir_cond_expr_only_used_by_iadd(const nir_alu_insn *alu)
{
   return every_non_if_use(&alu->def, [](const nir_operand *op) {
      nir_insn *user = nir_operand_parent_insn(op);
      return user->kind == nir_insn_alu && nir_insn_as_alu(user)->op == nir_op_iadd;
   });
}

bool nir_cond_expr_only_used_by_fadd(const nir_alu_insn *alu)
{
   return only_fadd_users(&alu->def);
}

bool nir_cond_expr_has_non_fadd_use(const nir_alu_insn *alu)
{
   return !only_fadd_users(&alu->def);
}

// Holds also for a value without uses, as nothing then reads it as anything but a float.
bool nir_cond_expr_only_float_uses(const nir_alu_insn *alu)
{
   return float_uses(&alu->def, false, 0);
}

bool nir_cond_expr_only_float_uses_no_sz(const nir_alu_insn *alu)
{
   return float_uses(&alu->def, true, 0);
}

bool nir_cond_expr_no_signed_wrap(const nir_alu_insn *alu)
{
   return alu->flags & NIR_ALU_NO_SIGNED_WRAP;
}

// The limit means that no bit from 8 upwards is read: a mask of 0x80 passes, 0x100 fails. An
// unread value has the mask 0 and passes.
bool nir_cond_expr_low8_bits_read(const nir_alu_insn *alu)
{
   return nir_algebraic_bits_read_mask(&alu->def) <= 0xff;
}

bool nir_cond_expr_low16_bits_read(const nir_alu_insn *alu)
{
   return nir_algebraic_bits_read_mask(&alu->def) <= 0xffff;
}

bool nir_cond_expr_xz_unread(const nir_alu_insn *alu)
{
   // The read mask has one bit per component, and 0x5 selects bits 0 and 2, x and z. If only y and
   // w are read the mask is 0xa, and 0xa & 0x5 = 0; if x and y are read, 0x3 & 0x5 = 1 and the
   // test fails.
   return (nir_value_read_mask(&alu->def) & 0x5) == 0;
}
