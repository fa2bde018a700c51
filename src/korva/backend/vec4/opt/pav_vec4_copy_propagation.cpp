// Copy and constant propagation of the vec4 IR. The copy table is one flat array with an entry
// per 32-byte virtual register, allocated once per run; it carries knowledge across blocks in
// program order and is cleared where control flow joins or loops (else, endif, do, while) and
// after a write through a relative address.
#include "korva/backend/vec4/opt/pav_vec4_copy_propagation.h"

#include <cstring>

#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/vec4/opt/pav_vec4_passes.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

namespace {

constexpr unsigned REG_BYTES = 32;

unsigned type_size(unsigned t) { return unsigned(pav_reg_type_byte_size(t)); }

// A swizzle holds two bits per channel, so 0x55 is 01 four times and reads y in all four places,
// while the identity xyzw, 0xe4, is refused.
bool is_replicated(unsigned swizzle) {
  return swizzle == 0x00 || swizzle == 0x55 || swizzle == 0xaa || swizzle == 0xff;
}

struct copy_table {
  pav_vec4_copy_entry *entries;
  uint32_t count;
  // Zeroed entries have null sources and no saturated channels, which is how "nothing known" is
  // stored. The array itself is kept for the rest of the run.
  void clear() { memset(entries, 0, sizeof(*entries) * count); }
};

// Null means the table has nothing for the operand, and both callers then leave that operand or
// register alone.
pav_vec4_copy_entry *entry_of(pav::vec4_visitor *v, copy_table &t, const pav_vec4_operand &r) {
  if (r.nr >= v->alloc.count)
    return nullptr;
  // The index counts 32-byte registers: with a base of 10, an operand at byte offset 64 uses entry
  // 10 + 64 / 32 = 12.
  const uint32_t k = v->alloc.offsets[r.nr] + r.offset / REG_BYTES;
  return k < t.count ? &t.entries[k] : nullptr;
}

// Works on a local copy of the value and writes to the instruction only once a case has accepted
// it. A false result therefore leaves the instruction as it was, and the caller can still try the
// register copy.
bool try_constant_propagate(pav_vec4_insn *insn, unsigned i, const pav_vec4_copy_entry &entry,
                            unsigned read_mask) {
  pav_vec4_src value = pav_vec4_copy_value(entry, read_mask);
  const pav_vec4_src &src = insn->src[i];
  if (value.file != PAV_IMMEDIATE_VALUE)
    return false;
  // A saturating copy holds the clamped immediate, not the immediate.
  if (entry.saturate_mask & read_mask)
    return false;
  if (type_size(value.type) == 8 || type_size(src.type) == 8)
    return false;
  // A VF immediate packs one small float per channel, so only a reader of type F sees the numbers
  // the mov produced.
  if (value.type == PAV_TYPE_VF) {
    if (src.type != PAV_TYPE_F)
      return false;
  } else {
    // Other immediates keep their bits and take the reader's type, because the register held those
    // same bits: an F 1.0 read as D becomes 0x3f800000.
    value.type = src.type;
  }
  // The reader's modifiers are folded into the number and cleared below. The absolute value comes
  // first because a source with both means -|x|: 3 or -3 ends up as -3.
  if (src.abs && !pav_imm_abs_in_place(value.type, &value))
    return false;
  if (src.negate && !pav_imm_negate_in_place(value.type, &value))
    return false;
  value.ud = pav_swizzle_vf_immediate(value.type, value.ud, src.swizzle);
  value.negate = value.abs = false;
  value.rel_addr = nullptr;

  // Source 0 may take the immediate through an exchange with source 1, when source 1 is a
  // register the exchange moves to source 0.
  const bool can_swap = i == 0 && insn->src[1].file != PAV_IMMEDIATE_VALUE;
  auto swap_in = [&]() {
    insn->src[0] = insn->src[1];
    insn->src[1] = value;
  };
  switch (insn->opcode) {
  case PAV_OPCODE_MOV:
    // A mov of a VF immediate is what common-subexpression elimination shares through a
    // register: propagating the immediate back would undo that on every round of the loop.
    if (value.type == PAV_TYPE_VF)
      return false;
    insn->src[i] = value;
    return true;
  case PAV_OPCODE_BROADCAST: case PAV_OPCODE_SET_WRITE_OFFSET:
    insn->src[i] = value;
    return true;
  case PAV_OPCODE_UNTYPED_ATOMIC:
  case PAV_OPCODE_SHR: case PAV_OPCODE_SHL: case PAV_OPCODE_ASR: case PAV_OPCODE_BFI1:
  case PAV_OPCODE_SUBB: case PAV_OPCODE_DP4: case PAV_OPCODE_DPH: case PAV_OPCODE_DP3:
  case PAV_OPCODE_DP2:
    // Source 0 gets no exchange here. For the shifts it would change the result: 1 << 3 is 8, but
    // 3 << 1 is 6.
    if (i != 1)
      return false;
    insn->src[1] = value;
    return true;
  case PAV_OPCODE_AND: case PAV_OPCODE_OR: case PAV_OPCODE_XOR: case PAV_OPCODE_ADD:
  case PAV_OPCODE_MUL: case PAV_OPCODE_MACH: case PAV_OPCODE_ADDC: case PAV_OPCODE_MULH:
    if (i == 1) {
      insn->src[1] = value;
      return true;
    }
    // An integer product takes the low 16 bits of source 1 on these generations: exchanging
    // the operands would change it.
    if (!can_swap || ((insn->opcode == PAV_OPCODE_MUL || insn->opcode == PAV_OPCODE_MACH) &&
                      (insn->src[1].type == PAV_TYPE_D || insn->src[1].type == PAV_TYPE_UD)))
      return false;
    swap_in();
    return true;
  case PAV_OPCODE_CMP:
    if (i == 1) {
      insn->src[1] = value;
      return true;
    }
    // Exchanging the operands must also mirror the comparison, so "5 greater than x" turns into "x
    // less than 5". A condition for which pav_cmod_swapped gives 0 is left alone.
    if (!can_swap || pav_cmod_swapped(insn->cond_mod) == 0)
      return false;
    swap_in();
    insn->cond_mod = uint8_t(pav_cmod_swapped(insn->cond_mod));
    return true;
  case PAV_OPCODE_SEL:
    if (i == 1) {
      insn->src[1] = value;
      return true;
    }
    if (!can_swap)
      return false;
    swap_in();
    // A sel without a condition picks by predicate, so the exchanged operands need the opposite
    // predicate to pick the same value. With a condition it picks by comparing the two operands,
    // and the predicate stays.
    if (insn->cond_mod == PAV_CONDITIONAL_NONE)
      insn->predicate_inverse = !insn->predicate_inverse;
    return true;
  default:
    return false;
  }
}

bool is_64bit_conversion(unsigned op) {
  switch (op) {
  case PAV_OPCODE_DOUBLE_TO_F32: case PAV_OPCODE_DOUBLE_TO_D32: case PAV_OPCODE_DOUBLE_TO_U32:
  case PAV_OPCODE_SINGLE_TO_DOUBLE: case PAV_OPCODE_PICK_LOW_32BIT: case PAV_OPCODE_PICK_HIGH_32BIT:
  case PAV_OPCODE_SET_LOW_32BIT: case PAV_OPCODE_SET_HIGH_32BIT:
    return true;
  default:
    return false;
  }
}

// Whether source 1 is an F immediate within [0, 1], so that a sel of a saturated value against
// it saturates the same way.
bool is_unit_interval_f_imm(const pav_vec4_src &s) {
  return s.file == PAV_IMMEDIATE_VALUE && s.type == PAV_TYPE_F && s.f >= 0.0f && s.f <= 1.0f;
}

// Makes source i read the copied register directly, combining the copy's swizzle and modifiers
// with the reader's own. Every refusal comes before the first write to the instruction, so false
// means nothing changed.
bool try_copy_propagate(pav::vec4_visitor *v, pav_vec4_insn *insn, unsigned i,
                        const pav_vec4_copy_entry &entry, unsigned read_mask) {
  const korva_device_info *devinfo = v->devinfo;
  pav_vec4_src value = pav_vec4_copy_value(entry, read_mask);
  const pav_vec4_src &src = insn->src[i];
  const bool mods = value.negate || value.abs;
  if (value.file != PAV_VGRF && value.file != PAV_UNIFORM && value.file != PAV_ATTR)
    return false;
  if (insn->size_written > REG_BYTES && pav_vec4_src_is_uniform(value))
    return false;
  if (insn->exec_size == 4 && value.file == PAV_UNIFORM && type_size(value.type) == 4)
    return false;
  // Swizzle channels are counted in units of the type, so copy and reader must agree on the size
  // for channel c to name the same bytes in both.
  if (type_size(value.type) != type_size(src.type))
    return false;
  if (src.offset % REG_BYTES || value.offset % REG_BYTES)
    return false;
  if (mods && !pav_vec4_insn_accepts_source_modifiers(insn, devinfo))
    return false;
  if ((value.file == PAV_UNIFORM || value.swizzle != PAV_SWIZZLE_XYZW) &&
      ((devinfo->ver == 6 && pav_insn_is_math(insn)) || pav_vec4_insn_is_grf_send(insn) ||
       pav_insn_reads_indexed_channel(insn)))
    return false;
  // A modifier acts on the value's type: negating the bits 0x3f800000 gives 0xbf800000 as F but
  // 0xc0800000 as D. If the types differ, the whole instruction must be able to move to the copy's
  // type, which happens further down.
  if (mods && value.type != src.type && !pav_vec4_insn_types_changeable(insn))
    return false;
  if (mods && (insn->opcode == PAV_OPCODE_GFX4_SCRATCH_WRITE ||
               insn->opcode == PAV_OPCODE_PICK_HIGH_32BIT))
    return false;
  // The reader's channels are looked up through the copy's swizzle: after a mov of b.zwxy into a,
  // a read of a.yyyy becomes b.wwww.
  const unsigned composed = pav_vec4_swizzle_compose(src.swizzle, value.swizzle) & 0xff;
  if (is_64bit_conversion(insn->opcode) && composed != PAV_SWIZZLE_XYZW)
    return false;
  // A three-source instruction reads a register of vertical stride 0 as one replicated
  // scalar: uniforms, and attributes read two slots a register (every evaluation shader, and
  // geometry shaders outside the dual-object mode), only with a replicated swizzle.
  if (pav_insn_is_three_source(insn, v->compiler) &&
      (value.file == PAV_UNIFORM || pav_vec4_src_is_interleaved_attr(v, value)) &&
      !is_replicated(composed))
    return false;
  if (pav_vec4_insn_is_grf_send(insn))
    return false;
  if (value.negate && value.type == PAV_TYPE_UD)
    return false;
  // Writing back an identical operand would count as progress without changing anything, and a
  // caller repeating the pass until nothing changes would not finish.
  if (pav_vec4_src_same(value, src))
    return false;
  // Collects the written channels that read a saturated copy. With write mask xy, a source swizzle
  // starting zw and only z saturated, sat is 1, not 3, so the propagation is refused: saturate
  // applies to the whole instruction.
  unsigned sat = 0;
  for (unsigned c = 0; c < 4; c++)
    if ((insn->dst.writemask >> c & 1) && (entry.saturate_mask >> pav_swz(src.swizzle, c) & 1))
      sat |= 1u << c;
  if (sat) {
    // Moving the clamp from the operand to the result is valid here because the other operand is
    // already within [0, 1]: the minimum of 1.7 and 0.5 is 0.5 whether 1.7 is clamped before or
    // after.
    if (!(sat == insn->dst.writemask && insn->opcode == PAV_OPCODE_SEL && i == 0 &&
          insn->src[0].type == PAV_TYPE_F && is_unit_interval_f_imm(insn->src[1])))
      return false;
    insn->saturate = true;
  }
  // The reader's modifiers apply outside the copy's. An outer absolute value cancels an inner
  // negation, and an outer negation then flips what remains: -|a| with a = -b becomes -|b|, and -a
  // becomes b.
  if (src.abs) {
    value.negate = false;
    value.abs = true;
  }
  if (src.negate)
    value.negate = !value.negate;
  value.swizzle = composed;
  // The copy's modifiers keep their meaning only under the copy's type, so the destination and all
  // sources are retyped together. Otherwise the operand simply takes the reader's type.
  if (mods && value.type != src.type) {
    insn->dst.type = value.type;
    for (pav_vec4_src &s : insn->src)
      s.type = value.type;
  } else {
    value.type = src.type;
  }
  value.rel_addr = nullptr;
  insn->src[i] = value;
  return true;
}

// A predicated mov is refused because it may leave old values in some channels. Source modifiers
// and saturation are allowed: the former stay in the recorded operand, the latter goes into
// saturate_mask.
bool is_direct_copy(const pav_vec4_insn *insn) {
  const pav_vec4_src &s = insn->src[0];
  return insn->opcode == PAV_OPCODE_MOV && insn->predicate == PAV_PREDICATE_NONE &&
         insn->dst.offset % REG_BYTES == 0 && !insn->dst.rel_addr && !s.rel_addr &&
         (insn->dst.type == s.type || (insn->dst.type == PAV_TYPE_F && s.type == PAV_TYPE_VF));
}

// Whether channel c of a copy of value is stale after insn's write.
bool channel_updated(const pav_vec4_insn *insn, const pav_vec4_src &value, unsigned c) {
  const pav_vec4_dst &d = insn->dst;
  // With equal offsets the channels line up, and only a write to the channel the copy reads
  // matters. With different offsets they do not, so an overlap counts as stale whatever the mask.
  return pav_reg_regions_intersect(value, REG_BYTES, d, insn->size_written) &&
         (d.offset != value.offset || (d.writemask >> pav_swz(value.swizzle, c) & 1));
}

// Updates the table in two steps: first what the written registers now hold, then which copies
// elsewhere lost their source.
void record_destination(pav::vec4_visitor *v, copy_table &t, const pav_vec4_insn *insn) {
  const pav_vec4_dst &d = insn->dst;
  // A relative address may reach registers other than the one named, so no entry can be kept.
  if (d.rel_addr) {
    t.clear();
    return;
  }
  // Every register the write covers: the first one holds the copy, the others only lose what
  // they held.
  const bool copy = is_direct_copy(insn);
  // Rounds up to whole registers: 32 bytes written from offset 16 give (16 + 32 + 31) / 32 = 2.
  const unsigned regs = (d.offset % REG_BYTES + insn->size_written + REG_BYTES - 1) / REG_BYTES;
  pav_vec4_dst reg = d;
  for (unsigned k = 0; k < (regs ? regs : 1); k++, reg.offset = uint16_t(reg.offset + REG_BYTES)) {
    pav_vec4_copy_entry *e = entry_of(v, t, reg);
    if (!e)
      break;
    e->saturate_mask &= ~(k == 0 ? d.writemask : 15u);
    for (unsigned c = 0; c < 4; c++) {
      if (k == 0 && !(d.writemask >> c & 1))
        continue;
      const bool holds_copy = copy && k == 0;
      // The entry points into the mov itself rather than holding a duplicate, so that instruction
      // must outlive the table.
      e->channel_src[c] = holds_copy ? &insn->src[0] : nullptr;
      if (holds_copy && insn->saturate)
        e->saturate_mask |= 1u << c;
    }
  }
  // This must follow the recording, since a mov can overwrite its own source: after a.xy = a.yx,
  // the operand a.yx names the new values, and the entry just made has to go.
  for (uint32_t n = 0; n < t.count; n++) {
    pav_vec4_copy_entry &e = t.entries[n];
    for (unsigned c = 0; c < 4; c++) {
      const pav_vec4_src *s = e.channel_src[c];
      if (s && s->file == PAV_VGRF && channel_updated(insn, *s, c)) {
        e.channel_src[c] = nullptr;
        e.saturate_mask &= ~(1u << c);
      }
    }
  }
}

} // namespace

// Merges the per-channel sources into one operand. One unknown channel, or two channels from
// different operands, makes the result the bad file, as does an empty read_mask.
pav_vec4_src pav_vec4_copy_value(const pav_vec4_copy_entry &entry, unsigned read_mask) {
  pav_vec4_src bad, value;
  pav_vec4_src_init(&bad);
  value = bad;
  unsigned swz[4] = {};
  for (unsigned i = 0; i < 4; i++) {
    if (!(read_mask >> i & 1))
      continue;
    if (!entry.channel_src[i])
      return bad;
    pav_vec4_src s = *entry.channel_src[i];
    if (s.file == PAV_IMMEDIATE_VALUE) {
      swz[i] = i;
    } else {
      swz[i] = pav_swz(s.swizzle, i);
      // The channel is remembered in swz and the swizzle neutralised, so that channels copied by
      // separate movs from the same register compare equal.
      s.swizzle = PAV_SWIZZLE_XYZW;
    }
    if (value.file == PAV_BAD_FILE)
      value = s;
    else if (!pav_vec4_src_same(value, s))
      return bad;
  }
  // Channels x and y copied from z and w give 2 | 3 << 2 = 14. Unread channels stay 0, and the
  // composition below fills them from channels that were read.
  const unsigned inner = swz[0] | swz[1] << 2 | swz[2] << 4 | swz[3] << 6;
  const unsigned final_swizzle = pav_vec4_swizzle_compose(pav_vec4_swizzle_for_mask(read_mask), inner) & 0xff;
  if (value.file == PAV_IMMEDIATE_VALUE)
    value.ud = pav_swizzle_vf_immediate(value.type, value.ud, final_swizzle);
  else
    value.swizzle = final_swizzle;
  return value;
}

bool pav_vec4_opt_copy_propagation(pav::vec4_visitor *v, bool propagate_immediates) {
  pav_backend_shader_ensure_cfg(v);
  copy_table t;
  t.count = v->alloc.total_size;
  t.entries = static_cast<pav_vec4_copy_entry *>(
    memctx_zalloc_array(nullptr, sizeof(pav_vec4_copy_entry), t.count ? t.count : 1));
  if (!t.entries)
    util_alloc_abort("vec4 copy table");
  bool progress = false;
  pav_cfg *cfg = v->cfg;
  for (int32_t b = 0; b < cfg->num_blocks; b++) {
    for (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l)) {
      auto *insn = static_cast<pav_vec4_insn *>(static_cast<pav_ir_insn *>(l));
      const unsigned op = insn->opcode;
      if (op == PAV_OPCODE_ELSE || op == PAV_OPCODE_ENDIF || op == PAV_OPCODE_DO ||
          op == PAV_OPCODE_WHILE) {
        t.clear();
        continue;
      }
      // Going from the last source down, source 1 gets its immediate first, and source 0 then
      // cannot exchange with it. An operand exchanged into source 0 has already been visited as
      // source 1.
      for (int i = 2; i >= 0; i--) {
        const pav_vec4_src &s = insn->src[i];
        // An entry describes one whole register, so only direct, aligned reads of exactly 32 bytes
        // can be looked up.
        if (s.file != PAV_VGRF || s.rel_addr || pav_vec4_insn_bytes_read(insn, unsigned(i)) != REG_BYTES ||
            s.offset % REG_BYTES)
          continue;
        const pav_vec4_copy_entry *e = entry_of(v, t, s);
        if (!e)
          continue;
        const unsigned read_mask = pav_vec4_swizzle_mask(s.swizzle);
        if ((propagate_immediates && try_constant_propagate(insn, unsigned(i), *e, read_mask)) ||
            try_copy_propagate(v, insn, unsigned(i), *e, read_mask))
          progress = true;
      }
      // Recording after the sources were rewritten shortens chains: with b copied to a and a to c,
      // the second mov already reads b, and so do later reads of c.
      if (insn->dst.file == PAV_VGRF)
        record_destination(v, t, insn);
    }
  }
  memctx_free(t.entries);
  // Only operands and modifiers changed and no instruction was added or removed, so just these two
  // analyses are dropped.
  if (progress)
    v->drop_analyses(PAV_ANALYSIS_INSN_DATA_FLOW | PAV_ANALYSIS_INSN_DETAIL);
  return progress;
}
