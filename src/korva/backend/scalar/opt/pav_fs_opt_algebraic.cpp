// Algebraic simplification of the scalar IR: one instruction at a time, the first rule of its
// opcode that matches folds immediates, drops identity operands and modifiers a comparison with
// zero cannot see, turns uniform broadcasts and shuffles into moves, and splits 64-bit moves and
// selects into 32-bit halves on devices without that 64-bit support. Immediates of commuting
// two-source instructions end up second.
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

namespace {

bool is_imm(const pav_scalar_reg &r) { return r.hw.file == PAV_IMMEDIATE_VALUE; }

// Takes bare type codes, so callers can ask about a destination type or a single source's type
// alike.
bool is_float_type(unsigned t) {
  return t == PAV_TYPE_NF || t == PAV_TYPE_DF || t == PAV_TYPE_F || t == PAV_TYPE_HF;
}

bool is_64bit_int(unsigned t) { return t == PAV_TYPE_Q || t == PAV_TYPE_UQ; }

// The stride is compared on its own: with stride 0 every channel reads one component, with stride
// 1 each reads its own, so equal hardware fields do not yet mean equal values.
bool same_register(const pav_scalar_reg &a, const pav_scalar_reg &b) {
  return pav_scalar_reg_same_hw(a, b) && a.stride == b.stride;
}

// The instruction becomes a move of src.
void make_mov(pav_scalar_insn *insn, const pav_scalar_reg &src) {
  // Predicate, saturate and conditional modifier stay on the instruction. A caller for whose
  // opcode they mean something other than on a move has to clear them itself, as the select rule
  // does.
  insn->opcode = PAV_OPCODE_MOV;
  insn->src[0] = src;
  for (unsigned k = 1; k < insn->sources; k++)
    pav_scalar_reg_init_bad(&insn->src[k]);
  insn->sources = 1;
}

// Only the reading of the bits changes; nothing is converted. Working on a copy, it leaves the
// caller's operand with its own type.
pav_scalar_reg retyped(pav_scalar_reg r, unsigned type) {
  r.hw.type = type & 15;
  return r;
}

// An instruction of the halves keeps the replaced one's predicate.
void predicate_like(pav_scalar_insn *to, const pav_scalar_insn *from) {
  to->predicate = from->predicate;
  to->predicate_inverse = from->predicate_inverse;
  // The predicate reads the flag named here, so the two fields travel together.
  to->flag_subreg = from->flag_subreg;
}

// Each half writes only part of the destination, and a partial write does not end a live range.
// The UNDEF ahead of them marks the whole destination as written at this point, so it does not
// look live further up. If the replaced instruction was itself partial, the old contents still
// matter and no UNDEF may be emitted.
void emit_undef_of_dst(const pav_scalar_builder *b, const pav_scalar_insn *insn) {
  if (pav_scalar_insn_writes_partially(insn))
    return;
  pav_scalar_insn tmp;
  pav_scalar_insn_init_no_src(&tmp, PAV_OPCODE_UNDEF, insn->exec_size,
                              retyped(insn->dst, PAV_TYPE_UD));
  // The destination was retyped to 32 bits, but the UNDEF has to cover what the 64-bit instruction
  // wrote: 64 bytes rather than 32 for eight packed channels.
  tmp.size_written = insn->size_written;
  pav_scalar_builder_emit(b, &tmp);
  pav_scalar_insn_free_srcs(&tmp);
}

// A 64-bit move as two 32-bit moves of the halves (type F or UD), high half first.
void split_mov(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn, unsigned half_type) {
  const pav_scalar_builder b = pav_fs_builder_before(v, block, insn);
  emit_undef_of_dst(&b, insn);
  for (unsigned i = 2; i-- > 0;) {
    pav_scalar_insn *m = pav_scalar_builder_mov(&b, pav_scalar_reg_subscript(insn->dst, half_type, i),
                                                pav_scalar_reg_subscript(insn->src[0], half_type, i));
    predicate_like(m, insn);
  }
  // The halves took their operands and predicate from insn, so it can go only after the loop.
  pav_fs_remove_insn(block, insn);
}

// A 64-bit select as two selects of the UD halves, low half first.
void split_sel(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn) {
  const pav_scalar_builder b = pav_fs_builder_before(v, block, insn);
  emit_undef_of_dst(&b, insn);
  for (unsigned i = 0; i < 2; i++) {
    pav_scalar_insn *s = pav_scalar_builder_emit_2src(
      &b, PAV_OPCODE_SEL, pav_scalar_reg_subscript_ud(insn->dst, i),
      pav_scalar_reg_subscript_ud(insn->src[0], i), pav_scalar_reg_subscript_ud(insn->src[1], i));
    predicate_like(s, insn);
    s->cond_mod = insn->cond_mod;
  }
  pav_fs_remove_insn(block, insn);
}

// After removed, the instruction is no longer in its block and the caller must not touch it;
// changed means it was rewritten in place.
enum class outcome { none, changed, removed };

struct visit {
  outcome result = outcome::none;
  bool skip_exchange = false;
};

// At most one rule applies per visit, and its result is not matched again here. A MAD that turns
// into an ADD of two immediates, for example, stays an ADD until the pass runs again.
visit simplify(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn) {
  const korva_device_info *devinfo = v->devinfo;
  pav_scalar_reg *src = insn->src;
  const unsigned dst_type = insn->dst.hw.type;
  visit r;
  auto changed = [&]() {
    r.result = outcome::changed;
    return r;
  };
  switch (insn->opcode) {
  case PAV_OPCODE_MOV:
    if (!devinfo->has_64bit_float && dst_type == PAV_TYPE_DF) {
      split_mov(v, block, insn, PAV_TYPE_F);
      r.result = outcome::removed;
      return r;
    }
    if (!devinfo->has_64bit_int && is_64bit_int(dst_type)) {
      split_mov(v, block, insn, PAV_TYPE_UD);
      r.result = outcome::removed;
      return r;
    }
    // With a null destination only the flag remains, and x, -x and |x| are zero in exactly the
    // same cases. With a real destination the modifiers would change the stored value.
    if ((insn->cond_mod == PAV_CONDITIONAL_Z || insn->cond_mod == PAV_CONDITIONAL_NZ) &&
        pav_reg_is_null_arf(insn->dst.hw) && (src[0].hw.abs || src[0].hw.negate)) {
      src[0].hw.abs = 0;
      src[0].hw.negate = 0;
      return changed();
    }
    // Saturating the immediate is what the move's saturate does only when the move converts
    // nothing: into an integer (or another float type) saturation clamps differently.
    if (is_imm(src[0]) && insn->saturate && src[0].hw.type == dst_type &&
        pav_imm_saturate_in_place(src[0].hw.type, &src[0].hw)) {
      insn->saturate = 0;
      return changed();
    }
    return r;
  case PAV_OPCODE_SEL:
    if (!devinfo->has_64bit_float && !devinfo->has_64bit_int &&
        (dst_type == PAV_TYPE_DF || is_64bit_int(dst_type))) {
      split_sel(v, block, insn);
      r.result = outcome::removed;
      return r;
    }
    if (same_register(src[0], src[1]) && !(is_float_type(dst_type) && insn->cond_mod)) {
      make_mov(insn, src[0]);
      // On a select the predicate picks a source, but on a move it would leave channels unwritten;
      // likewise the conditional modifier would turn from a comparison of the sources into a flag
      // write.
      insn->cond_mod = 0;
      insn->predicate = 0;
      insn->predicate_inverse = 0;
      return changed();
    }
    return r;
  case PAV_OPCODE_AND:
  case PAV_OPCODE_OR:
    if (is_imm(src[0]) && is_imm(src[1])) {
      const uint64_t a = uint64_t(pav_scalar_imm_as_int64(src[0]));
      const uint64_t b = uint64_t(pav_scalar_imm_as_int64(src[1]));
      make_mov(insn, pav_scalar_imm_for_type(insn->opcode == PAV_OPCODE_AND ? a & b : a | b,
                                             dst_type));
      return changed();
    }
    if (insn->opcode == PAV_OPCODE_OR &&
        (same_register(src[0], src[1]) || pav_reg_is_imm_zero(src[1].hw))) {
      // On a logic operation negate complements the bits, while on a move it is arithmetic. So the
      // modifier is taken off and expressed by the opcode: OR(~x, 0) becomes NOT x, not MOV -x.
      const bool negated = src[0].hw.negate;
      pav_scalar_reg s = src[0];
      s.hw.negate = 0;
      make_mov(insn, s);
      if (negated)
        insn->opcode = PAV_OPCODE_NOT;
      return changed();
    }
    return r;
  case PAV_OPCODE_SHL:
    if (is_imm(src[0]) && is_imm(src[1])) {
      const uint64_t a = uint64_t(pav_scalar_imm_as_int64(src[0]));
      const uint64_t n = uint64_t(pav_scalar_imm_as_int64(src[1]));
      pav_scalar_reg imm;
      // The width of the shifted value decides how the count wraps: a dword 1 shifted by 33 gives
      // 1 << 1 = 2. Words wrap at 32 as well, so a word shifted by 20 ends up 0.
      switch (pav_reg_type_byte_size(src[0].hw.type)) {
      case 4:
        pav_scalar_reg_from_hw(&imm, pav_imm_ud(uint32_t(a << (n & 31))));
        break;
      case 8:
        pav_scalar_reg_from_hw(&imm, pav_imm_uq(a << (n & 63)));
        break;
      default: {
        const uint32_t w = uint32_t(a << (n & 31)) & 0xffff;
        pav_scalar_reg_from_hw(&imm, pav_imm_uw(uint16_t(w))); // replicated in both halves
        break;
      }
      }
      make_mov(insn, retyped(imm, dst_type));
      return changed();
    }
    return r;
  case PAV_OPCODE_CMP:
    if ((insn->cond_mod == PAV_CONDITIONAL_Z || insn->cond_mod == PAV_CONDITIONAL_NZ) &&
        pav_reg_is_imm_zero(src[1].hw) && (src[0].hw.abs || src[0].hw.negate)) {
      src[0].hw.abs = 0;
      src[0].hw.negate = 0;
      return changed();
    }
    return r;
  case PAV_OPCODE_ADD:
    if (!is_imm(src[1])) {
      r.skip_exchange = true;
      return r;
    }
    // Integers only: in floating point -0.0 + 0.0 is +0.0, so a move of the other operand could
    // differ in sign.
    if (!is_float_type(src[1].hw.type) && pav_reg_is_imm_zero(src[1].hw)) {
      make_mov(insn, src[0]);
      return changed();
    }
    if (is_imm(src[0]) && src[0].hw.type == PAV_TYPE_F && src[1].hw.type == PAV_TYPE_F) {
      pav_scalar_reg sum;
      pav_scalar_reg_from_hw(&sum, pav_imm_f(src[0].hw.f + src[1].hw.f));
      make_mov(insn, sum);
      return changed();
    }
    return r;
  case PAV_OPCODE_MUL: {
    if (!is_imm(src[1])) {
      r.skip_exchange = true;
      return r;
    }
    if (is_float_type(src[1].hw.type))
      return r;
    const bool dword = pav_reg_type_byte_size(src[0].hw.type) == 4 ||
                       pav_reg_type_byte_size(src[1].hw.type) == 4;
    // A dword product in the accumulator is wider than the 32 bits a move would supply, so such a
    // multiply stays even when the factor is 1 or -1.
    if (dword && (pav_reg_is_accumulator(insn->dst.hw) || pav_insn_writes_acc(insn, devinfo)))
      return r;
    if (pav_reg_is_imm_one(src[1].hw)) {
      make_mov(insn, src[0]);
      return changed();
    }
    if (pav_reg_is_imm_minus_one(src[1].hw)) {
      pav_scalar_reg s = src[0];
      // Toggled rather than set, because the source may already be negated: (-x) * -1 has to
      // become x.
      s.hw.negate = !s.hw.negate;
      make_mov(insn, s);
      return changed();
    }
    return r;
  }
  case PAV_OPCODE_MAD:
    if (src[0].hw.type == PAV_TYPE_F && src[1].hw.type == PAV_TYPE_F &&
        src[2].hw.type == PAV_TYPE_F) {
      // The instruction computes src[0] + src[1] * src[2]. A factor of 1 in src[1] moves the other
      // factor into its place; a 1 in src[2] already leaves the right addend there. MAD(a, 1.0, c)
      // becomes ADD(a, c).
      if (pav_reg_is_imm_one(src[1].hw))
        src[1] = src[2];
      else if (!pav_reg_is_imm_one(src[2].hw))
        return r;
      insn->opcode = PAV_OPCODE_ADD;
      pav_scalar_reg_init_bad(&src[2]);
      insn->sources = 2;
      return changed();
    }
    return r;
  case PAV_OPCODE_BROADCAST:
  case PAV_OPCODE_SHUFFLE: {
    const bool broadcast = insn->opcode == PAV_OPCODE_BROADCAST;
    // All channels of the source hold the same value, so the index does not matter and may even be
    // a non-constant.
    if (pav_scalar_reg_is_periodic(src[0], 1)) {
      make_mov(insn, src[0]);
      if (broadcast)
        insn->no_mask = 1;
      return changed();
    }
    if (is_imm(src[1])) {
      // The index wraps at the execution size, which the mask requires to be a power of two: index
      // 11 at size 8 selects component 3. For a broadcast, no_mask lets the move write disabled
      // channels too.
      const unsigned c = unsigned(pav_scalar_imm_as_int64(src[1])) & (insn->exec_size - 1u);
      make_mov(insn, pav_scalar_reg_component(src[0], c));
      if (broadcast)
        insn->no_mask = 1;
      return changed();
    }
    return r;
  }
  default:
    return r;
  }
}

} // namespace

bool pav_fs_opt_algebraic(pav_fs_visitor *v) {
  bool progress = false;
  bool inserted = false;
  pav_fs_for_each_insn_safe(v, [&](pav_bblock *block, pav_scalar_insn *insn) {
    const visit r = simplify(v, block, insn);
    // Splitting unlinks the visited instruction, hence the walk that tolerates removal and the
    // return before insn is read again.
    if (r.result == outcome::removed) {
      progress = inserted = true;
      return;
    }
    const bool changed = r.result == outcome::changed;
    // Operands are exchanged only if this visit or an earlier one made progress, so a run that
    // reports false has left every instruction as it was. Folds to a move have one source by now;
    // a MAD turned into ADD(2.0, x) becomes ADD(x, 2.0) here.
    if (!r.skip_exchange && (changed || progress) && insn->sources == 2 &&
        pav_insn_operands_commute(insn) && is_imm(insn->src[0])) {
      const pav_scalar_reg t = insn->src[0];
      insn->src[0] = insn->src[1];
      insn->src[1] = t;
    }
    progress |= changed;
  });
  // Rewriting in place keeps the set of instructions, so analyses that depend only on their
  // identity survive unless a split inserted and removed some.
  if (progress)
    v->drop_analyses(pav_analysis_mask(PAV_ANALYSIS_INSN_DETAIL | PAV_ANALYSIS_INSN_DATA_FLOW |
                                       (inserted ? unsigned(PAV_ANALYSIS_INSN_IDENTITY) : 0u)));
  return progress;
}
