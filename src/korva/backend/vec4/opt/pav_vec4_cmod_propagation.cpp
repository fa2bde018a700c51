// Conditional-modifier propagation of the vec4 IR. The walk goes backwards over each block, so a
// removal never disturbs the instructions still to be examined; each candidate looks back at
// most to the start of its block, and removals defer the renumbering of later blocks to one
// catch-up at the end. The decisions that depend on types and modifiers alone are the
// scalar pass's rules (pav_fs_cmod_propagation.h), which are proved for both IRs.
#include "korva/backend/vec4/opt/pav_vec4_cmod_propagation.h"

#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/opt/pav_fs_cmod_propagation.h"
#include "korva/backend/scalar/ir/pav_reg_type_classes.h"
#include "korva/backend/vec4/ir/pav_vec4_analyses.h"

namespace {

pav_vec4_insn *prev_insn(pav_vec4_insn *i) {
  nir_seq_link *p = nir_seq_link_prev(i);
  return p ? static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(p)) : nullptr;
}

bool is_d_or_ud(unsigned t) { return t == PAV_TYPE_D || t == PAV_TYPE_UD; }

// The modifiers whose meaning on a value the rules know.
bool is_ordered_or_equality(unsigned cond) {
  return cond >= PAV_CONDITIONAL_Z && cond <= PAV_CONDITIONAL_LE;
}

struct scan {
  const korva_device_info *devinfo;
  bool read_flag = false;

  // Passes over s; false when s writes the flag, which ends the search.
  bool pass_over(const pav_vec4_insn *s) {
    if (pav_vec4_insn_writes_flag(s, devinfo))
      return false;
    if (pav_vec4_insn_flag_reads(s))
      read_flag = true;
    return true;
  }
};

// Whether s may take cond for c: it accepts a modifier, and either has none and nothing between
// reads the flag, or already has this one. The modifier lands in s's own flag register, which
// must be the one c writes.
bool can_take(const pav_vec4_insn *s, unsigned cond, const pav_vec4_insn *c, const scan &st) {
  return s->flag_subreg == c->flag_subreg && pav_vec4_insn_accepts_cond_mod(s) &&
         ((!st.read_flag && s->cond_mod == PAV_CONDITIONAL_NONE) || s->cond_mod == cond);
}

// Whether s's flag, as it stands, is the flag c writes; s must write the flag register c writes.
bool same_flag_register(const pav_vec4_insn *s, const pav_vec4_insn *c, const scan &st) {
  return pav_vec4_insn_writes_flag(s, st.devinfo) && s->flag_subreg == c->flag_subreg;
}

// "cmp.cond null, a, b" served by an earlier "add" of a and -b (or -a and b, with the modifier
// swapped). Neither a nor b may change between the two, the add's own write included.
bool add_rule(pav::vec4_visitor *v, pav_bblock *block, pav_vec4_insn *c) {
  scan st{v->devinfo};
  const pav_vec4_src &a = c->src[0], &b = c->src[1];
  const unsigned a_bytes = pav_vec4_insn_bytes_read(c, 0), b_bytes = pav_vec4_insn_bytes_read(c, 1);
  const bool b_finite_imm = pav_cmod_imm_is_not_infinite(b);
  bool operands_written = false;
  for (pav_vec4_insn *s = prev_insn(c); s; s = prev_insn(s)) {
    const bool writes_operand = pav_reg_regions_intersect(s->dst, s->size_written, a, a_bytes) ||
                                pav_reg_regions_intersect(s->dst, s->size_written, b, b_bytes);
    bool match = false, negate = false;
    if (s->opcode == PAV_OPCODE_ADD && !pav_vec4_writemasks_incompatible(s, c) &&
        s->exec_size == c->exec_size && s->group == c->group) {
      const pav_vec4_src &s0 = s->src[0], &s1 = s->src[1];
      if ((pav_vec4_src_same(a, s0) && pav_vec4_src_same_negated(b, s1)) ||
          (pav_vec4_src_same(a, s1) && pav_vec4_src_same_negated(b, s0))) {
        match = true;
      } else if ((pav_vec4_src_same_negated(a, s0) && pav_vec4_src_same(b, s1)) ||
                 (pav_vec4_src_same_negated(a, s1) && pav_vec4_src_same(b, s0))) {
        match = negate = true;
      }
    }
    const unsigned cond = negate ? pav_cmod_swapped(c->cond_mod) : c->cond_mod;
    // The difference must be tested in the compared float type, and a finite immediate b is
    // needed for the modifiers an infinity minus itself would break.
    if (match && (!pav_cmod_add_rule_allows(c->cond_mod, b_finite_imm, a.type, s->dst.type) ||
                  (s->saturate && !pav_cmod_saturated_producer_folds(cond, s->dst.type))))
      match = false;
    if (match) {
      if (operands_written || writes_operand || !can_take(s, cond, c, st))
        return false;
      s->cond_mod = uint8_t(cond);
      pav_insn_unlink(c, block, true);
      return true;
    }
    if (!st.pass_over(s))
      return false;
    operands_written |= writes_operand;
  }
  return false;
}

// Step 5.3's rewrite: the single-channel compare p (channel ch) now writes every channel c
// tests, from its sources' channel ch, into a new register, and a "mov" after it gives p's old
// destination its value back.
void widen_single_channel_compare(pav::vec4_visitor *v, pav_bblock *block, pav_vec4_insn *p,
                                  const pav_vec4_insn *c, unsigned ch) {
  pav_vec4_src temp = pav_vec4_src_for_array(v, glsl_float_vector_of_size(4), 1);
  temp.swizzle = pav_vec4_swizzle_for_mask(c->dst.writemask) & 0xff;
  // The compare writes all ones or zero as its destination type; the copy back must not convert.
  temp.type = p->dst.type;
  pav_vec4_insn *mov = pav_vec4_make_mov(v, p->dst, temp);
  const unsigned replicated = ch * 0x55u;
  p->src[0].swizzle = pav_vec4_swizzle_compose(replicated, p->src[0].swizzle) & 0xff;
  if (p->src[1].file != PAV_IMMEDIATE_VALUE)
    p->src[1].swizzle = pav_vec4_swizzle_compose(replicated, p->src[1].swizzle) & 0xff;
  p->dst = pav_vec4_dst_from_src(temp);
  p->dst.writemask = c->dst.writemask & 15u;
  mov->exec_size = p->exec_size;
  mov->group = p->group;
  pav_insn_insert_after(p, block, mov);
}

// The search for the instruction that wrote what c's first source reads.
bool producer_rule(pav::vec4_visitor *v, pav_bblock *block, pav_vec4_insn *c) {
  scan st{v->devinfo};
  const pav_vec4_src &src0 = c->src[0];
  const unsigned read_bytes = pav_vec4_insn_bytes_read(c, 0);
  for (pav_vec4_insn *s = prev_insn(c); s; s = prev_insn(s)) {
    if (!pav_reg_regions_intersect(src0, read_bytes, s->dst, s->size_written)) {
      if (!st.pass_over(s))
        return false;
      continue;
    }
    if (s->predicate && s->opcode != PAV_OPCODE_SEL)
      return false;
    if (s->dst.offset != src0.offset || s->exec_size != c->exec_size || s->group != c->group)
      return false;
    // The producer's flag tests the value before its conversion to the destination type.
    if (s->src[0].file != PAV_BAD_FILE &&
        !pav_cmod_producer_tests_written_value(s->opcode, s->src[0].type, s->dst.type))
      return false;
    const unsigned cmask = c->dst.writemask, smask = s->dst.writemask;
    if (c->cond_mod == PAV_CONDITIONAL_NZ && is_d_or_ud(src0.type) &&
        (c->opcode == PAV_OPCODE_CMP || c->opcode == PAV_OPCODE_MOV) &&
        s->opcode == PAV_OPCODE_CMP && same_flag_register(s, c, st)) {
      for (unsigned ch = 0; ch < 4; ch++) {
        // The compare wrote channel ch alone, which c reads in every channel it tests; c must
        // test that channel too, or the flag channel the compare set would be lost.
        if (src0.swizzle != ch * 0x55u || smask != (1u << ch) || !(cmask & smask))
          continue;
        if (cmask != smask)
          widen_single_channel_compare(v, block, s, c, ch);
        pav_insn_unlink(c, block, true);
        return true;
      }
    }
    if (pav_vec4_writemasks_incompatible(s, c))
      return false;
    if (c->cond_mod == PAV_CONDITIONAL_NZ && s->opcode == PAV_OPCODE_CMP &&
        is_d_or_ud(c->dst.type) && same_flag_register(s, c, st)) {
      pav_insn_unlink(c, block, true);
      return true;
    }
    if (c->opcode == PAV_OPCODE_AND)
      return false;
    if (s->dst.type != c->dst.type && (s->dst.type == PAV_TYPE_F || c->dst.type == PAV_TYPE_F))
      return false;
    // The type rules the scalar pass proves: the flag c computes from the bits it reads must be
    // the producer's flag of the value it wrote.
    if (!pav_cmod_main_rule_types_allow(c->opcode, c->cond_mod, c->dst.type, src0.type,
                                        s->dst.type))
      return false;
    const unsigned cond = src0.negate ? pav_cmod_swapped(c->cond_mod) : c->cond_mod;
    // An integer's negation wraps at the most negative number, which stays negative: only .z
    // and .nz see through it.
    if (src0.negate && !pav_type_is_floating(src0.type) && cond != PAV_CONDITIONAL_Z &&
        cond != PAV_CONDITIONAL_NZ)
      return false;
    // The flag already holds c's result only when the producer tested for nonzero itself.
    if (c->cond_mod == PAV_CONDITIONAL_NZ && !src0.negate && s->cond_mod == PAV_CONDITIONAL_NZ &&
        same_flag_register(s, c, st) &&
        (!s->saturate || pav_cmod_saturated_producer_folds(PAV_CONDITIONAL_NZ, s->dst.type))) {
      pav_insn_unlink(c, block, true);
      return true;
    }
    if (s->opcode == PAV_OPCODE_CMP || s->opcode == PAV_OPCODE_CMPN || s->saturate)
      return false;
    if (s->opcode == PAV_OPCODE_MUL && !pav_type_is_floating(s->dst.type))
      return false;
    if (!can_take(s, cond, c, st))
      return false;
    s->cond_mod = uint8_t(cond);
    pav_insn_unlink(c, block, true);
    return true;
  }
  return false;
}

// The candidate filter and the choice of rule.
bool propagate(pav::vec4_visitor *v, pav_bblock *block, pav_vec4_insn *c) {
  const unsigned op = c->opcode;
  if (op != PAV_OPCODE_MOV && op != PAV_OPCODE_AND && op != PAV_OPCODE_CMP)
    return false;
  // A saturated test reads its clamped value, not the one it was given.
  if (c->predicate || !pav_reg_is_null_arf(c->dst) || c->saturate ||
      !is_ordered_or_equality(c->cond_mod))
    return false;
  const pav_vec4_src &s0 = c->src[0];
  if (s0.file != PAV_VGRF && s0.file != PAV_ATTR && s0.file != PAV_UNIFORM)
    return false;
  const bool src1_zero = pav_reg_is_imm_zero(c->src[1]);
  if (s0.abs && !(op == PAV_OPCODE_CMP && !src1_zero))
    return false;
  if (op == PAV_OPCODE_AND &&
      !(pav_reg_is_imm_one(c->src[1]) && c->cond_mod == PAV_CONDITIONAL_NZ && !s0.negate))
    return false;
  if (op == PAV_OPCODE_MOV && c->cond_mod != PAV_CONDITIONAL_NZ)
    return false;
  if (op == PAV_OPCODE_CMP && !src1_zero)
    return add_rule(v, block, c);
  return producer_rule(v, block, c);
}

} // namespace

bool pav_vec4_writemasks_incompatible(const pav_vec4_insn *earlier, const pav_vec4_insn *later) {
  const unsigned e = earlier->dst.writemask, l = later->dst.writemask;
  if (e != PAV_WRITEMASK_X && e != PAV_WRITEMASK_XYZW)
    return true;
  if (e == PAV_WRITEMASK_XYZW && later->src[0].swizzle != PAV_SWIZZLE_XYZW)
    return true;
  // Flag channel x of the later test reads the channel its swizzle selects for x.
  if (e == PAV_WRITEMASK_X && pav_swz(later->src[0].swizzle, 0) != 0)
    return true;
  return (l & ~e) != 0;
}

bool pav_vec4_opt_cmod_propagation(pav::vec4_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  pav_cfg *cfg = v->cfg;
  bool progress = false;
  for (int32_t b = cfg->num_blocks - 1; b >= 0; b--) {
    pav_bblock *block = cfg->blocks[b];
    nir_seq_link *l = nir_seq_list_last(&block->instructions);
    while (l) {
      nir_seq_link *prev = nir_seq_link_prev(l);
      if (propagate(v, block, static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(l))))
        progress = true;
      l = prev;
    }
  }
  // Removals shifted the later blocks' instruction numbers only as pending counts: one walk
  // applies them, instead of one walk over the later blocks per removal.
  pav_cfg_apply_ip_deltas(cfg);
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  return progress;
}
