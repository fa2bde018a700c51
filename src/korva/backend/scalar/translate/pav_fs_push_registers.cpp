// Pushed-constant registers and the compute built-ins that read them.
#include "korva/backend/scalar/translate/pav_fs_push_registers.h"

#include <algorithm>

#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

constexpr uint32_t PUSH_RANGE_SLOT0 = 0xFFFC; // uniform numbers 0xFFFC..0xFFFF name ranges 0..3

pav_scalar_reg fixed_reg(unsigned nr, unsigned subnr, unsigned type, bool scalar) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, scalar ? pav_vec1_reg(PAV_GENERAL_REGISTER_FILE, nr, subnr)
                                    : pav_vec8_reg(PAV_GENERAL_REGISTER_FILE, nr, subnr));
  r.hw.type = type;
  return r;
}

pav_scalar_reg imm(pav_hw_reg hw) {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, hw);
  return r;
}

// A builder before the first instruction of the program: 8 channels, all enabled, group 0.
pav_scalar_builder start_builder(pav_fs_visitor *v) {
  pav_bblock *block = nullptr;
  nir_seq_list *list = &v->instructions;
  if (v->cfg && v->cfg->num_blocks > 0) {
    block = v->cfg->blocks[0];
    list = &block->instructions;
  }
  nir_seq_link *first = nir_seq_list_first(list);
  pav_scalar_builder b = {v, block, first ? first : &list->tail, v->dispatch_width, 0, false,
                          nullptr, nullptr};
  const pav_scalar_builder all = pav_scalar_builder_exec_all(&b);
  return pav_scalar_builder_group(&all, 8, 0);
}

// Zeroes, at the start of the program, each pushed register of z whose bit in the 16-bit range
// mask words of the mask parameter is clear.
void emit_range_checks(pav_fs_visitor *v, uint64_t z, unsigned first_push_reg) {
  const pav_scalar_builder b8 = start_builder(v);
  const pav_scalar_builder b16 = pav_scalar_builder_group(&b8, 16, 0);
  const uint32_t param = v->prog_data->push_range_mask_param;
  pav_scalar_reg b = pav_bad_reg;
  for (unsigned i = 0; i < 64; i++) {
    if (i % 16 == 0 && (z >> i) & 0xFFFFull) {
      const pav_scalar_reg s = pav_scalar_builder_vgrf_typed(v, 16, PAV_TYPE_W, 1);
      b = pav_scalar_builder_vgrf_typed(v, 16, PAV_TYPE_D, 1);
      // The mask words may run into the next register (a mask parameter in element 7).
      const pav_scalar_reg word = pav_scalar_reg_byte_offset(
          fixed_reg(first_push_reg + param / 8, 0, PAV_TYPE_W, true), (param % 8) * 4 + (i / 16) * 2);
      const pav_scalar_reg high = pav_scalar_reg_byte_offset(s, 16);
      // Channel c: the mask word shifted left by 7 - c, then the low half by 15 - c, so that
      // bit c of the word lands in bit 15 of word c.
      pav_scalar_builder_emit_2src(&b8, PAV_OPCODE_SHL, high, word, imm(pav_imm_v(0x01234567)));
      pav_scalar_builder_emit_2src(&b8, PAV_OPCODE_SHL, s, high, imm(pav_imm_w(8)));
      pav_scalar_builder_emit_2src(&b16, PAV_OPCODE_ASR, b, s, imm(pav_imm_w(15)));
    }
    if ((z >> i) & 1) {
      const pav_scalar_reg reg = fixed_reg(first_push_reg + i, 0, PAV_TYPE_D, false);
      pav_scalar_builder_emit_2src(&b8, PAV_OPCODE_AND, reg, reg,
                                   pav_scalar_reg_component(b, i % 16));
    }
  }
  v->drop_analyses(PAV_ANALYSIS_INSNS);
}

} // namespace

unsigned pav_push_register_limit(const korva_device_info *devinfo) {
  return devinfo->ver >= 6 ? 64 : 16;
}

void pav_fs_assign_push_registers(pav_fs_visitor *v) {
  pav_program_info *prog = v->prog_data;
  const unsigned limit = pav_push_register_limit(v->devinfo);
  const uint32_t uniform_regs = (prog->nr_params + 7) / 8;
  uint32_t range_start[4];
  uint64_t length = uniform_regs;
  for (unsigned k = 0; k < 4; k++) {
    range_start[k] = uint32_t(length * 8);
    length += prog->ubo_ranges[k].length;
  }
  // The thread can hold no more than the limit; the range trimming of the first compile keeps
  // the ranges within it, and parameters beyond it are not pushed.
  prog->push_read_length = uint32_t(std::min<uint64_t>(length, limit));
  const unsigned first_push_reg = v->payload->num_regs;
  const uint32_t pushed_units = prog->push_read_length * 8;

  uint64_t used = 0;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    for (unsigned i = 0; i < insn->sources; i++) {
      pav_scalar_reg &src = insn->src[i];
      if (src.hw.file != PAV_UNIFORM)
        continue;
      const uint32_t n = src.hw.nr;
      const uint32_t bytes = src.offset;
      uint64_t place;
      if (n < PUSH_RANGE_SLOT0) {
        const uint64_t slot = uint64_t(n) + bytes / 4;
        if (slot >= v->uniform_count)
          place = 0;
        else // a slot that is not pushed (negative) lands beyond the block below
          place = v->push_slot_map ? uint64_t(uint32_t(v->push_slot_map[slot])) : slot;
      } else if (n > PUSH_RANGE_SLOT0 + 3) {
        place = 0; // no such range (the subgroup id read without its parameter)
      } else {
        place = bytes / 4 + uint64_t(range_start[n - PUSH_RANGE_SLOT0]);
      }
      // Outside the pushed registers (parameters beyond the limit) reads the first pushed
      // value, as a read outside the declared uniforms does.
      if (place >= pushed_units)
        place = 0;
      const unsigned r = unsigned(place / 8), e = unsigned(place % 8);
      if (r < 64)
        used |= 1ull << r;
      const pav_hw_reg old = src.hw;
      src = fixed_reg(first_push_reg + r, e * 4 + bytes % 4, old.type, true);
      src.hw.negate = old.negate;
      src.hw.abs = old.abs;
      src.offset = 0;
      src.stride = 1;
    }
  });

  const uint64_t z = used & prog->range_check_push_regs;
  if (z)
    emit_range_checks(v, z, first_push_reg);
  // The runners of the vertex, tessellation and geometry stages have counted their attribute
  // area in first_free_grf already; it lies behind the pushed registers.
  v->first_free_grf = first_push_reg + prog->push_read_length + v->first_free_grf;
}

uint32_t pav_cs_local_invocations(const pav_fs_visitor *v) {
  const auto *cs = reinterpret_cast<const pav_compute_program_info *>(v->prog_data);
  return cs->local_size[0] * cs->local_size[1] * cs->local_size[2];
}

void pav_fs_emit_subgroup_id(const pav_scalar_builder *b, const pav_scalar_reg &dst) {
  const pav_fs_visitor *v = static_cast<const pav_fs_visitor *>(b->shader);
  pav_scalar_reg src;
  pav_scalar_reg_init(&src, PAV_UNIFORM, uint32_t(pav_cs_subgroup_id_param(v->prog_data)),
                      PAV_TYPE_UD);
  pav_scalar_reg d = dst;
  d.hw.type = PAV_TYPE_UD;
  pav_scalar_builder_mov(b, d, src);
}
