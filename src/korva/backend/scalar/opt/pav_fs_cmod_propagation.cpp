// Conditional-modifier propagation of the scalar IR. An instruction whose only job is to set the
// flag from a value computed earlier in its block (a "mov", "and" with 1, "not" or "cmp" into the
// null register) is removed when the instruction that computed the value can set the same flag
// itself: it takes the conditional modifier instead. The walk goes backwards over each block, so
// a removal never disturbs the instructions still to be examined; removals defer the renumbering
// of later blocks to one catch-up at the end.
#include "korva/backend/scalar/opt/pav_fs_cmod_propagation.h"

#include <cmath>
#include <cstring>

#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_reg_type_classes.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/scalar/ir/pav_scalar_regions.h"
#include "util/numeric/half_float.h"

namespace {

unsigned type_size(unsigned t) { return unsigned(pav_reg_type_byte_size(t)); }

bool is_z_or_nz(unsigned cond) {
  return cond == PAV_CONDITIONAL_Z || cond == PAV_CONDITIONAL_NZ;
}

bool writes_flags_other_than(uint32_t flags, uint32_t fw) {
  return flags != 0 && flags != fw;
}

// The scan state shared by the three rules: the flag bytes the candidate writes, and whether an
// instruction passed over reads them.
struct scan {
  const korva_device_info *devinfo;
  uint32_t fw;
  bool read_flag = false;

  // Passes over s; false when s writes the candidate's flags, which ends the scan.
  bool pass_over(const pav_scalar_insn *s) {
    if (pav_scalar_insn_flags_written_mask(s, devinfo) & fw)
      return false;
    if (pav_scalar_insn_flags_read_mask(s, devinfo) & fw)
      read_flag = true;
    return true;
  }
};

pav_scalar_insn *prev_insn(pav_scalar_insn *i) {
  nir_seq_link *p = nir_seq_link_prev(i);
  return p ? static_cast<pav_scalar_insn *>(p) : nullptr;
}

bool dst_overlaps_src0(const pav_scalar_insn *s, const pav_scalar_insn *c) {
  return pav_scalar_regions_overlap(s->dst, s->size_written, c->src[0],
                                    pav_scalar_insn_src_bytes_read(c, 0));
}

// The nearest instruction before c that writes what c's source 0 reads, passing over the others
// (null when one writes c's flags first, or the block starts).
pav_scalar_insn *find_writer(pav_scalar_insn *c, scan *st) {
  for (pav_scalar_insn *s = prev_insn(c); s; s = prev_insn(s)) {
    if (dst_overlaps_src0(s, c))
      return s;
    if (!st->pass_over(s))
      return nullptr;
  }
  return nullptr;
}

void give_modifier(pav_scalar_insn *s, unsigned cond, const pav_scalar_insn *c) {
  s->cond_mod = uint8_t(cond);
  s->flag_subreg = c->flag_subreg;
}

// Whether s may take cond: it accepts a modifier, and either has none and nothing between reads
// the flag, or already has this one.
bool can_take(const pav_scalar_insn *s, unsigned cond, const scan &st) {
  return pav_scalar_insn_can_do_cmod(s) &&
         ((!st.read_flag && s->cond_mod == PAV_CONDITIONAL_NONE) || s->cond_mod == cond);
}

bool main_rule(const korva_device_info *devinfo, pav_scalar_insn *c) {
  scan st{devinfo, pav_scalar_insn_flags_written_mask(c, devinfo)};
  const pav_scalar_reg &src0 = c->src[0];
  pav_scalar_insn *s = find_writer(c, &st);
  if (!s)
    return false;
  const uint32_t s_flags = pav_scalar_insn_flags_written_mask(s, devinfo);
  if (writes_flags_other_than(s_flags, st.fw) || pav_scalar_insn_writes_partially(s) ||
      s->dst.offset != src0.offset || s->exec_size != c->exec_size ||
      s->group != c->group || s->no_mask != c->no_mask)
    return false;
  const unsigned s_type = s->dst.hw.type;
  if (s->sources != 0 && !pav_cmod_producer_tests_written_value(s->opcode, s->src[0].hw.type, s_type))
    return false;
  // The modifier the producer would carry: swapped when c reads the value negated. An
  // integer's negation wraps at the most negative number, which stays negative: only Z and
  // NZ see through it.
  const unsigned cond = src0.hw.negate ? pav_cmod_swapped(c->cond_mod) : c->cond_mod;
  if (src0.hw.negate && !pav_type_is_floating(src0.hw.type) && !is_z_or_nz(cond))
    return false;
  if (s->saturate && !pav_cmod_saturated_producer_folds(cond, s_type))
    return false;
  if (c->cond_mod == PAV_CONDITIONAL_NZ && s->opcode == PAV_OPCODE_CMP &&
      pav_type_is_integer(c->dst.hw.type) &&
      (c->opcode != PAV_OPCODE_MOV || pav_type_is_integer(src0.hw.type)))
    return true; // the compare set this flag already
  if (c->opcode == PAV_OPCODE_AND)
    return false;
  if (!pav_cmod_main_rule_types_allow(c->opcode, c->cond_mod, c->dst.hw.type, src0.hw.type,
                                      s_type))
    return false;
  if (!src0.hw.negate && s_flags != 0) {
    if (s->opcode == PAV_OPCODE_CMP) {
      // A compare writes all ones or zero: nonzero, above zero as UD and below zero as D
      // exactly where its flag is set.
      return c->cond_mod == PAV_CONDITIONAL_NZ ||
             (c->cond_mod == PAV_CONDITIONAL_G && src0.hw.type == PAV_TYPE_UD) ||
             (c->cond_mod == PAV_CONDITIONAL_L && src0.hw.type == PAV_TYPE_D);
    }
    if (s->cond_mod == c->cond_mod)
      return s->opcode != PAV_OPCODE_SEL;
    if (!st.read_flag && pav_scalar_insn_can_do_cmod(s)) {
      give_modifier(s, c->cond_mod, c);
      return true;
    }
  }
  if (s->opcode == PAV_OPCODE_CMP || s->opcode == PAV_OPCODE_CMPN)
    return false;
  if (s->opcode == PAV_OPCODE_MUL && !pav_type_is_floating(s_type))
    return false;
  if (can_take(s, cond, st)) {
    give_modifier(s, cond, c);
    return true;
  }
  return false;
}

bool not_rule(const korva_device_info *devinfo, pav_scalar_insn *c) {
  const unsigned cond = pav_cmod_inverse(c->cond_mod);
  if (!is_z_or_nz(cond) || !pav_cmod_not_rule_folds())
    return false;
  scan st{devinfo, pav_scalar_insn_flags_written_mask(c, devinfo)};
  pav_scalar_insn *s = find_writer(c, &st);
  if (!s)
    return false;
  const uint32_t s_flags = pav_scalar_insn_flags_written_mask(s, devinfo);
  if ((s->opcode != PAV_OPCODE_AND && s->opcode != PAV_OPCODE_OR) ||
      pav_scalar_insn_writes_partially(s) || s->dst.offset != c->src[0].offset ||
      s->exec_size != c->exec_size || s->group != c->group ||
      writes_flags_other_than(s_flags, st.fw) ||
      !can_take(s, cond, st))
    return false;
  give_modifier(s, cond, c);
  return true;
}

bool add_rule(const korva_device_info *devinfo, pav_scalar_insn *c) {
  const bool b_finite_imm = pav_cmod_imm_is_not_infinite(c->src[1].hw);
  if (c->cond_mod != PAV_CONDITIONAL_G && c->cond_mod != PAV_CONDITIONAL_L && !b_finite_imm)
    return false;
  scan st{devinfo, pav_scalar_insn_flags_written_mask(c, devinfo)};
  const pav_scalar_reg &a = c->src[0];
  const pav_scalar_reg &b = c->src[1];
  for (pav_scalar_insn *s = prev_insn(c); s; s = prev_insn(s)) {
    bool match = false;
    bool negate = false;
    // The flag bits an instruction writes are those of its channels: the producer must run the
    // channels the compare ran.
    if (s->opcode == PAV_OPCODE_ADD && !pav_scalar_insn_writes_partially(s) &&
        s->exec_size == c->exec_size && s->group == c->group && s->no_mask == c->no_mask) {
      const pav_scalar_reg &s0 = s->src[0];
      const pav_scalar_reg &s1 = s->src[1];
      if ((pav_scalar_reg_equal(a, s0) && pav_scalar_reg_negated_equal(b, s1)) ||
          (pav_scalar_reg_equal(a, s1) && pav_scalar_reg_negated_equal(b, s0))) {
        match = true;
      } else if ((pav_scalar_reg_negated_equal(a, s0) && pav_scalar_reg_equal(b, s1)) ||
                 (pav_scalar_reg_negated_equal(a, s1) && pav_scalar_reg_equal(b, s0))) {
        match = negate = true;
      }
    }
    const uint32_t s_flags = pav_scalar_insn_flags_written_mask(s, devinfo);
    const unsigned cond = negate ? pav_cmod_swapped(c->cond_mod) : c->cond_mod;
    if (match && (writes_flags_other_than(s_flags, st.fw) ||
                  !pav_cmod_add_rule_allows(c->cond_mod, b_finite_imm, a.hw.type,
                                            s->dst.hw.type) ||
                  (s->saturate && !pav_cmod_saturated_producer_folds(cond, s->dst.hw.type))))
      match = false;
    if (match) {
      if (!can_take(s, cond, st))
        return false;
      give_modifier(s, cond, c);
      return true;
    }
    if (!st.pass_over(s))
      return false;
  }
  return false;
}

// The candidate filter and the choice of rule.
bool propagate(const korva_device_info *devinfo, pav_scalar_insn *c) {
  const unsigned op = c->opcode;
  if (op != PAV_OPCODE_MOV && op != PAV_OPCODE_NOT && op != PAV_OPCODE_AND && op != PAV_OPCODE_CMP)
    return false;
  // A saturated candidate tests its clamped result, not the value it reads.
  if (c->predicate || !pav_reg_is_null_arf(c->dst.hw) || c->saturate ||
      c->cond_mod == PAV_CONDITIONAL_NONE)
    return false;
  const pav_scalar_reg &s0 = c->src[0];
  if (s0.hw.file != PAV_VGRF && s0.hw.file != PAV_ATTR && s0.hw.file != PAV_UNIFORM)
    return false;
  const bool src1_zero = c->sources > 1 && pav_reg_is_imm_zero(c->src[1].hw);
  if (s0.hw.abs && !(op == PAV_OPCODE_CMP && !src1_zero))
    return false;
  if (op == PAV_OPCODE_AND &&
      !(pav_reg_is_imm_one(c->src[1].hw) && c->cond_mod == PAV_CONDITIONAL_NZ && !s0.hw.negate))
    return false;
  if (op == PAV_OPCODE_CMP && !src1_zero)
    return pav_type_is_floating(s0.hw.type) && add_rule(devinfo, c);
  if (op == PAV_OPCODE_NOT)
    return not_rule(devinfo, c);
  return main_rule(devinfo, c);
}

} // namespace

bool pav_cmod_imm_is_not_infinite(const pav_hw_reg &r) {
  if (r.file != PAV_IMMEDIATE_VALUE)
    return false;
  double value;
  switch (r.type) {
  case PAV_TYPE_F:
    value = double(r.f);
    break;
  case PAV_TYPE_HF:
    value = double(util_f16_to_f32(uint16_t(r.ud & 0xffff)));
    break;
  default: {
    const uint64_t bits = uint64_t(r.ud) | uint64_t(r.hi) << 32;
    std::memcpy(&value, &bits, sizeof(value));
    break;
  }
  }
  return !(std::fabs(value) > 1.7976931348623157e308);
}

bool pav_cmod_saturated_producer_folds(unsigned cond, unsigned dst_type) {
  if (pav_type_is_signed_integer(dst_type))
    return true;
  if (pav_type_is_unsigned(dst_type))
    return cond == PAV_CONDITIONAL_G || cond == PAV_CONDITIONAL_LE;
  return cond == PAV_CONDITIONAL_G;
}

bool pav_cmod_main_rule_types_allow(unsigned c_opcode, unsigned cond, unsigned c_dst_type,
                                    unsigned src0_type, unsigned s_dst_type) {
  if (c_opcode == PAV_OPCODE_CMP) {
    // c compares what it reads as src0_type; the producer tests what it wrote. The two agree
    // on the same bits read with the same meaning.
    if (!is_z_or_nz(cond) && s_dst_type != src0_type)
      return false;
    if (type_size(s_dst_type) != type_size(src0_type) ||
        pav_type_is_floating(s_dst_type) != pav_type_is_floating(src0_type))
      return false;
    if (s_dst_type != c_dst_type &&
        (type_size(s_dst_type) != type_size(c_dst_type) ||
         pav_type_is_floating(s_dst_type) != pav_type_is_floating(c_dst_type)))
      return false;
    return true;
  }
  if (c_opcode != PAV_OPCODE_MOV)
    return false;
  if (pav_type_is_floating(s_dst_type))
    return src0_type == s_dst_type && pav_type_is_floating(c_dst_type) &&
           type_size(c_dst_type) >= type_size(s_dst_type);
  if (!pav_type_is_integer(src0_type) || type_size(src0_type) != type_size(s_dst_type))
    return false;
  // Read with the other signedness, an ordered test sees another number.
  if (!is_z_or_nz(cond) &&
      pav_type_is_unsigned(src0_type) != pav_type_is_unsigned(s_dst_type))
    return false;
  if (pav_type_is_integer(c_dst_type)) {
    if (type_size(c_dst_type) < type_size(s_dst_type))
      return false;
    if (!is_z_or_nz(cond) &&
        pav_type_is_unsigned(c_dst_type) != pav_type_is_unsigned(s_dst_type))
      return false;
    return true;
  }
  return pav_type_is_floating(c_dst_type);
}

bool pav_cmod_producer_tests_written_value(unsigned opcode, unsigned computed_type, unsigned dst_type) {
  if (opcode == PAV_OPCODE_CMP || opcode == PAV_OPCODE_CMPN)
    return true;
  const bool float_computed = pav_type_is_floating(computed_type) || computed_type == PAV_TYPE_VF;
  if (!float_computed)
    return true;
  if (!pav_type_is_floating(dst_type))
    return false;
  const unsigned computed_size = computed_type == PAV_TYPE_VF ? 4u : type_size(computed_type);
  return type_size(dst_type) >= computed_size;
}

bool pav_cmod_add_rule_allows(unsigned cond, bool b_finite_imm, unsigned src_type,
                              unsigned s_dst_type) {
  // The difference must be tested in the compared type: converted to an integer it rounds
  // toward zero and loses the sign of small differences.
  if (!pav_type_is_floating(src_type) || s_dst_type != src_type)
    return false;
  return cond == PAV_CONDITIONAL_G || cond == PAV_CONDITIONAL_L || b_finite_imm;
}

bool pav_cmod_not_rule_folds() { return false; }

bool pav_fs_opt_cmod_propagation(pav_fs_visitor *v) {
  pav_cfg *cfg = v->cfg;
  bool progress = false;
  for (int32_t b = cfg->num_blocks - 1; b >= 0; b--) {
    pav_bblock *block = cfg->blocks[b];
    nir_seq_link *l = nir_seq_list_last(&block->instructions);
    while (l) {
      nir_seq_link *prev = nir_seq_link_prev(l);
      pav_scalar_insn *c = static_cast<pav_scalar_insn *>(l);
      if (propagate(v->devinfo, c)) {
        pav_insn_unlink(c, block, true);
        progress = true;
      }
      l = prev;
    }
  }
  if (progress) {
    pav_cfg_apply_ip_deltas(cfg);
    v->drop_analyses(PAV_ANALYSIS_INSNS);
  }
  return progress;
}
