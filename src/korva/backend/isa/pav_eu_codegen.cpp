// The emission context: store growth, the append that stamps the default state, the default
// state stack, and the small condition-modifier and vector-float helpers.
#include "korva/backend/isa/pav_eu_codegen.h"

#include <cstring>

#include "util/mem/memctx.h"

namespace {

uint32_t next_pow2(uint32_t n) {
  uint32_t v = 1;
  while (v < n)
    v <<= 1;
  return v;
}

} // namespace

void pav_eu_codegen_init(const pav_isa_info *isa, pav_eu_codegen *p, void *mem_ctx) {
  memset(p, 0, sizeof(*p));
  p->isa = isa;
  p->devinfo = isa->devinfo;
  p->automatic_exec_sizes = true;
  p->mem_ctx = mem_ctx;
  p->store_size = 1024;
  // Not cleared (16 KiB per program): every slot is cleared when it is taken (an instruction
  // or a run of data), as the slots a growth adds already are.
  p->store = (pav_native_insn *)memctx_alloc_array(mem_ctx, sizeof(pav_native_insn), p->store_size);
  p->current = &p->stack[0];
  memset(p->current, 0, sizeof(*p->current));
  p->current->exec_size = 3;
  if (p->devinfo->ver <= 6)
    p->current->compressed = 0;
  p->if_stack_array_size = 16;
  p->if_stack = (int32_t *)memctx_zalloc_array(mem_ctx, sizeof(int32_t), 16);
  p->if_relay = (int32_t *)memctx_zalloc_array(mem_ctx, sizeof(int32_t), 16);
  p->loop_stack_array_size = 16;
  p->loop_stack = (int32_t *)memctx_zalloc_array(mem_ctx, sizeof(int32_t), 16);
  p->if_depth_in_loop = (int32_t *)memctx_zalloc_array(mem_ctx, sizeof(int32_t), 16);
}

void pav_eu_reserve(pav_eu_codegen *p, uint32_t n) {
  if (p->store_size >= n)
    return;
  p->store_size = next_pow2(n);
  p->store = (pav_native_insn *)memctx_realloc_array(p->mem_ctx, p->store, sizeof(pav_native_insn),
                                                     p->store_size);
}

void pav_insn_set_group(const korva_device_info *devinfo, pav_native_insn *insn, unsigned group) {
  if (devinfo->ver >= 7) {
    pav_insn_set(devinfo, insn, PAV_F_QTR_CONTROL, group / 8);
    pav_insn_set(devinfo, insn, PAV_F_NIB_CONTROL, (group / 4) % 2);
  } else if (devinfo->ver == 6) {
    pav_insn_set(devinfo, insn, PAV_F_QTR_CONTROL, group / 8);
  } else if (group >= 8) {
    pav_insn_set(devinfo, insn, PAV_F_QTR_CONTROL, PAV_COMPRESSION_2NDHALF);
  } else if (pav_insn_get(devinfo, insn, PAV_F_QTR_CONTROL) == PAV_COMPRESSION_2NDHALF) {
    pav_insn_set(devinfo, insn, PAV_F_QTR_CONTROL, PAV_COMPRESSION_NONE);
  }
}

void pav_insn_set_compression(const korva_device_info *devinfo, pav_native_insn *insn, bool on) {
  if (devinfo->ver >= 6)
    return;
  if (on)
    pav_insn_set(devinfo, insn, PAV_F_QTR_CONTROL, PAV_COMPRESSION_COMPRESSED);
  else if (pav_insn_get(devinfo, insn, PAV_F_QTR_CONTROL) == PAV_COMPRESSION_COMPRESSED)
    pav_insn_set(devinfo, insn, PAV_F_QTR_CONTROL, PAV_COMPRESSION_NONE);
}

namespace {

// The default state and whether the instruction takes the three-source form, as one non-zero
// key.
uint32_t stamp_key(const pav_eu_default_state *s, bool three_src) {
  return 1u | uint32_t(s->exec_size) << 1 | uint32_t(s->group) << 4 | uint32_t(s->compressed) << 9 |
         uint32_t(s->mask_control) << 10 | uint32_t(s->saturate) << 11 |
         uint32_t(s->access_mode) << 12 | uint32_t(s->predicate) << 13 |
         uint32_t(s->pred_inv) << 17 | uint32_t(s->flag_subreg) << 18 |
         uint32_t(s->acc_wr_control) << 20 | uint32_t(three_src) << 21;
}

// Sets every field of the default state in a cleared instruction.
void stamp_default_state(const korva_device_info *devinfo, const pav_eu_default_state *s,
                         bool three_src, pav_native_insn *insn) {
  pav_insn_set(devinfo, insn, PAV_F_EXEC_SIZE, s->exec_size);
  pav_insn_set_group(devinfo, insn, s->group);
  pav_insn_set_compression(devinfo, insn, s->compressed);
  pav_insn_set(devinfo, insn, PAV_F_ACCESS_MODE, s->access_mode);
  pav_insn_set(devinfo, insn, PAV_F_MASK_CONTROL, s->mask_control);
  pav_insn_set(devinfo, insn, PAV_F_SATURATE, s->saturate);
  pav_insn_set(devinfo, insn, PAV_F_PRED_CONTROL, s->predicate);
  pav_insn_set(devinfo, insn, PAV_F_PRED_INV, s->pred_inv);
  pav_insn_set(devinfo, insn, three_src ? PAV_F_3SRC_FLAG_SUBREG : PAV_F_FLAG_SUBREG, s->flag_subreg % 2);
  if (devinfo->ver >= 7)
    pav_insn_set(devinfo, insn, three_src ? PAV_F_3SRC_FLAG_REG : PAV_F_FLAG_REG, s->flag_subreg / 2);
  if (devinfo->ver >= 6)
    pav_insn_set(devinfo, insn, PAV_F_ACC_WR_CONTROL, s->acc_wr_control);
}

} // namespace

pav_native_insn *pav_eu_next_insn(pav_eu_codegen *p, int ir_opcode) {
  const korva_device_info *devinfo = p->devinfo;
  uint32_t n = p->nr_insn;
  pav_eu_reserve(p, n + 1);
  p->nr_insn = n + 1;
  p->next_insn_offset = (n + 1) * 16;
  pav_native_insn *insn = &p->store[n];

  const pav_opcode_row *row = pav_opcode_desc(p->isa, ir_opcode);
  pav_native_insn opcode = {};
  pav_insn_set(devinfo, &opcode, PAV_F_OPCODE, row ? row->hw : 0);
  const pav_opcode_row *hw_row = pav_opcode_desc_hw(p->isa, pav_insn_get(devinfo, &opcode, PAV_F_OPCODE));

  const pav_eu_default_state *s = p->current;
  const bool three_src = hw_row && hw_row->nsrc == 3 && s->access_mode == PAV_ALIGN_16;
  const uint32_t key = stamp_key(s, three_src);
  const unsigned slot = (key * 0x9e3779b1u) >> 27; // every bit of the key picks the slot
  static_assert(pav_eu_codegen::STAMP_SLOTS == 32);
  pav_native_insn *stamp = &p->stamps[slot];
  if (key != p->stamp_keys[slot]) {
    memset(stamp, 0, sizeof(*stamp));
    stamp_default_state(devinfo, s, three_src, stamp);
    p->stamp_keys[slot] = key;
  }
  // The state's fields lie apart from the opcode's bits.
  for (unsigned w = 0; w < 4; w++)
    insn->dw[w] = stamp->dw[w] | opcode.dw[w];
  return insn;
}

const pav_native_insn *pav_eu_take_program(pav_eu_codegen *p, uint32_t *size) {
  *size = p->next_insn_offset;
  return p->store;
}

const pav_shader_reloc *pav_eu_take_relocs(pav_eu_codegen *p, uint32_t *count) {
  *count = p->num_relocs;
  return p->relocs;
}

void pav_eu_add_reloc(pav_eu_codegen *p, uint32_t id, uint32_t kind, uint32_t offset, uint32_t delta) {
  if (p->num_relocs == p->reloc_array_size) {
    p->reloc_array_size = p->reloc_array_size * 2 < 16 ? 16 : p->reloc_array_size * 2;
    p->relocs = (pav_shader_reloc *)memctx_realloc_array(p->mem_ctx, p->relocs, sizeof(pav_shader_reloc),
                                                        p->reloc_array_size);
  }
  p->relocs[p->num_relocs++] = {id, kind, offset, delta};
}

void pav_eu_default_exec_size(pav_eu_codegen *p, unsigned value) { p->current->exec_size = value & 7; }
void pav_eu_default_channel_group(pav_eu_codegen *p, unsigned group) { p->current->group = group; }
void pav_eu_default_compressed(pav_eu_codegen *p, bool value) { p->current->compressed = value; }

void pav_eu_default_compression_mode(pav_eu_codegen *p, unsigned mode) {
  p->current->group = mode == PAV_COMPRESSION_2NDHALF ? 8 : 0;
  if (p->devinfo->ver <= 6)
    p->current->compressed = mode == PAV_COMPRESSION_COMPRESSED;
}

void pav_eu_default_mask_control(pav_eu_codegen *p, unsigned value) { p->current->mask_control = value & 1; }
void pav_eu_default_saturate(pav_eu_codegen *p, bool enable) { p->current->saturate = enable; }
void pav_eu_default_access_mode(pav_eu_codegen *p, unsigned access_mode) { p->current->access_mode = access_mode & 1; }
void pav_eu_default_predicate(pav_eu_codegen *p, unsigned pc) { p->current->predicate = pc & 0xf; }
void pav_eu_default_predicate_inverse(pav_eu_codegen *p, bool inverse) { p->current->pred_inv = inverse; }
void pav_eu_default_flag_reg(pav_eu_codegen *p, unsigned reg, unsigned subreg) {
  p->current->flag_subreg = (reg * 2 + subreg) % 4;
}
void pav_eu_default_acc_write(pav_eu_codegen *p, bool value) { p->current->acc_wr_control = value; }
unsigned pav_eu_get_default_exec_size(const pav_eu_codegen *p) { return p->current->exec_size; }
unsigned pav_eu_get_default_group(const pav_eu_codegen *p) { return p->current->group; }
unsigned pav_eu_get_default_access_mode(const pav_eu_codegen *p) { return p->current->access_mode; }

void pav_eu_push_state(pav_eu_codegen *p) {
  p->current[1] = p->current[0];
  p->current++;
}

void pav_eu_pop_state(pav_eu_codegen *p) { p->current--; }

unsigned pav_cmod_inverse(unsigned cmod) {
  switch (cmod) {
  case PAV_CONDITIONAL_Z: return PAV_CONDITIONAL_NZ;
  case PAV_CONDITIONAL_NZ: return PAV_CONDITIONAL_Z;
  case PAV_CONDITIONAL_G: return PAV_CONDITIONAL_LE;
  case PAV_CONDITIONAL_GE: return PAV_CONDITIONAL_L;
  case PAV_CONDITIONAL_L: return PAV_CONDITIONAL_GE;
  case PAV_CONDITIONAL_LE: return PAV_CONDITIONAL_G;
  default: return PAV_CONDITIONAL_NONE;
  }
}

unsigned pav_cmod_swapped(unsigned cmod) {
  switch (cmod) {
  case PAV_CONDITIONAL_Z:
  case PAV_CONDITIONAL_NZ: return cmod;
  case PAV_CONDITIONAL_G: return PAV_CONDITIONAL_L;
  case PAV_CONDITIONAL_GE: return PAV_CONDITIONAL_LE;
  case PAV_CONDITIONAL_L: return PAV_CONDITIONAL_G;
  case PAV_CONDITIONAL_LE: return PAV_CONDITIONAL_GE;
  default: return 0;
  }
}

uint32_t pav_swizzle_vf_immediate(unsigned type, uint32_t value, unsigned swizzle) {
  if (type != PAV_TYPE_VF)
    return value;
  uint32_t out = 0;
  for (unsigned i = 0; i < 4; i++) {
    unsigned from = (swizzle >> (2 * i)) & 3;
    out |= ((value >> (8 * from)) & 0xff) << (8 * i);
  }
  return out;
}
