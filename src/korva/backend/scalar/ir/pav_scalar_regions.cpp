// Register region tests: where a region lies in its file, whether two regions may overlap (with
// the paired halves of message registers), whether a region repeats every n channels; the
// integer value of an immediate and the immediate of a value; and the saved instruction order of
// a graph.
#include "korva/backend/scalar/ir/pav_scalar_regions.h"

#include <cstdlib>

#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "util/mem/alloc_fail.h"

namespace {

// Region questions are reduced to byte ranges or repeat lengths, with the register file deciding
// how. The overlap test compares byte positions, but checks VGRF numbers first and splits paired
// message registers into halves by recursion. The immediate helpers share one layout, in which a
// 16-bit value fills both halves of a dword. Saving and restoring an instruction order both index
// the array by instruction number, so a saved array fits only a graph whose blocks still cover the
// same number ranges.
constexpr unsigned REG_SIZE = 32;

bool ranges_intersect(unsigned a, unsigned da, unsigned b, unsigned db) {
  // The ranges are half open, so neighbours do not meet: bytes 0 to 31 and 32 to 63 give 32 < 32,
  // which is false.
  return a < b + db && b < a + da;
}

} // namespace

uint32_t pav_scalar_reg_byte_position(const pav_scalar_reg &r) {
  switch (r.hw.file) {
  case PAV_VGRF:
  case PAV_ATTR:
  case PAV_IMMEDIATE_VALUE:
    // The VGRF number is not part of the result, so two positions compare only within one virtual
    // register.
    return r.offset;
  case PAV_UNIFORM:
    // Uniform numbers count 4-byte units: number 3 with offset 4 lies at byte 16.
    return r.hw.nr * 4 + r.offset;
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE:
    return r.hw.nr * REG_SIZE + r.offset + r.hw.subnr;
  default: // MRF, BAD
    return r.hw.nr * REG_SIZE + r.offset;
  }
}

bool pav_scalar_mrf_regions_overlap(const pav_scalar_reg &r, unsigned dr, const pav_scalar_reg &s,
                                    unsigned ds) {
  const bool r_paired = r.hw.nr & PAV_MRF_PAIRED_HALVES;
  const bool s_paired = s.hw.nr & PAV_MRF_PAIRED_HALVES;
  if (!r_paired && !s_paired)
    return ranges_intersect(r.hw.nr * REG_SIZE + r.offset, dr, s.hw.nr * REG_SIZE + s.offset, ds);
  // The paired region first; it is tested as its two halves, each half as long.
  const pav_scalar_reg &first = r_paired ? r : s;
  const pav_scalar_reg &other = r_paired ? s : r;
  const unsigned first_len = r_paired ? dr : ds;
  const unsigned other_len = r_paired ? ds : dr;
  pav_scalar_reg t0 = first;
  // The bit must go before the offset is added, so that the halves get plain numbers and the
  // recursion ends. Number 0x82 with 64 bytes becomes 32 bytes at register 2 and 32 at register 6;
  // a region in register 4 touches neither.
  t0.hw.nr &= ~PAV_MRF_PAIRED_HALVES;
  const pav_scalar_reg t1 = pav_scalar_reg_byte_offset(t0, 4 * REG_SIZE);
  // The other region goes first and may be paired itself; the nested call then splits it, and the
  // calls below that compare plain ranges.
  return pav_scalar_mrf_regions_overlap(other, other_len, t0, first_len / 2) ||
         pav_scalar_mrf_regions_overlap(other, other_len, t1, first_len / 2);
}

bool pav_scalar_regions_overlap(const pav_scalar_reg &r, unsigned dr, const pav_scalar_reg &s,
                                unsigned ds) {
  if (r.hw.file != s.hw.file)
    return false;
  switch (r.hw.file) {
  case PAV_VGRF:
    // Distinct virtual registers never overlap, whatever their offsets.
    return r.hw.nr == s.hw.nr && ranges_intersect(r.offset, dr, s.offset, ds);
  case PAV_MESSAGE_REGISTER_FILE:
    return pav_scalar_mrf_regions_overlap(r, dr, s, ds);
  default:
    return ranges_intersect(pav_scalar_reg_byte_position(r), dr, pav_scalar_reg_byte_position(s),
                            ds);
  }
}

bool pav_scalar_reg_is_periodic(const pav_scalar_reg &r, unsigned n) {
  if (r.hw.file == PAV_BAD_FILE || pav_reg_is_null_arf(r.hw))
    return true;
  switch (r.hw.file) {
  case PAV_IMMEDIATE_VALUE:
    switch (r.hw.type) {
    case PAV_TYPE_V:
    case PAV_TYPE_UV:
      // The pattern is 8 channels long, so n = 16 repeats and n = 4 does not.
      return n % 8 == 0;
    case PAV_TYPE_VF:
      return n % 4 == 0;
    default:
      return true;
    }
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE:
    if (r.hw.vstride == 0 && r.hw.hstride == 0)
      return true;
    // With vertical stride 0 every row reads the same elements, so the period is the row: width
    // code 2 means 4 channels, and n = 8 repeats while n = 2 does not.
    if (r.hw.vstride == 0)
      return n % (1u << r.hw.width) == 0;
    // Rows that move on never repeat: the period is taken as 0xffffffff.
    return n == 0 || n == 0xffffffffu;
  default: // MRF, VGRF, ATTR, UNIFORM
    return r.stride == 0;
  }
}

int64_t pav_scalar_imm_as_int64(const pav_scalar_reg &imm) {
  switch (imm.hw.type) {
  case PAV_TYPE_D:
    return int64_t(imm.hw.d);
  case PAV_TYPE_UD:
    // Going through the unsigned type avoids sign extension: 0xffffffff gives 4294967295 here and
    // -1 as D.
    return int64_t(uint64_t(imm.hw.ud));
  case PAV_TYPE_W:
    // Only the low half counts, as the upper one may be its copy; 0xffff gives -1 as W and 65535
    // as UW.
    return int64_t(int16_t(imm.hw.ud & 0xffff));
  case PAV_TYPE_UW:
    return int64_t(imm.hw.ud & 0xffff);
  default:
    // The raw bits are returned, so a float immediate yields its bit pattern and not its numeric
    // value.
    return int64_t(pav_hw_reg_imm64(imm.hw));
  }
}

pav_scalar_reg pav_scalar_imm_for_type(uint64_t value, unsigned type) {
  pav_scalar_reg r;
  pav_scalar_reg_init(&r, PAV_IMMEDIATE_VALUE, 0, PAV_TYPE_D);
  r.stride = 0;
  switch (type) {
  case PAV_TYPE_UQ:
    r.hw.type = PAV_TYPE_UQ;
    pav_hw_reg_set_imm64(r.hw, value);
    break;
  case PAV_TYPE_UD:
    r.hw.type = PAV_TYPE_UD;
    r.hw.ud = uint32_t(value);
    break;
  case PAV_TYPE_W:
  case PAV_TYPE_UW: {
    // A value of 5 is stored as 0x00050005; bits above the low 16 are dropped.
    const uint32_t half = uint32_t(value & 0xffff);
    r.hw.type = type & 15;
    r.hw.ud = half | half << 16;
    break;
  }
  default: // a D immediate of the low 32 bits, Q included
    // The type remains the D set at the start, so the result's type can differ from the one asked
    // for.
    r.hw.ud = uint32_t(value);
    break;
  }
  return r;
}

pav_scalar_reg pav_scalar_reg_subscript_ud(const pav_scalar_reg &r, unsigned i) {
  return pav_scalar_reg_subscript(r, PAV_TYPE_UD, i);
}

pav_ir_insn **pav_cfg_save_insn_order(const pav_cfg *cfg) {
  pav_cfg_settle_ips(cfg);
  // Numbers start at 0 and end_ip is inclusive, so a last number of 9 means 10 instructions. The
  // graph needs at least one block.
  const unsigned count = unsigned(cfg->blocks[cfg->num_blocks - 1]->end_ip + 1);
  // At least one entry is requested, so that a null result can only mean a failed allocation.
  pav_ir_insn **order = static_cast<pav_ir_insn **>(calloc(count ? count : 1, sizeof(*order)));
  if (!order)
    util_alloc_abort("saved instruction order");
  unsigned ip = 0;
  for (int b = 0; b < cfg->num_blocks; b++)
    for (nir_seq_link *n = nir_seq_list_first(&cfg->blocks[b]->instructions); n;
         n = nir_seq_link_next(n))
      order[ip++] = static_cast<pav_ir_insn *>(n);
  return order;
}

void pav_cfg_restore_insn_order(pav_cfg *cfg, pav_ir_insn *const *order) {
  // The block ranges must be settled while the lists are still filled, since the loop empties each
  // list and then relies on its range.
  pav_cfg_settle_ips(cfg);
  for (int b = 0; b < cfg->num_blocks; b++) {
    pav_bblock *block = cfg->blocks[b];
    nir_seq_list_init(&block->instructions);
    // Pushing relinks the nodes themselves, so the array must hold each instruction exactly once;
    // it stays with the caller.
    for (int ip = block->start_ip; ip <= block->end_ip; ip++)
      nir_seq_list_push_tail(&block->instructions, order[ip]);
  }
}
