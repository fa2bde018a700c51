// The vec4-IR interpreter's model of zero_oob_push_regs: the robust-push sequence that clears
// the pushed registers outside the bound ranges, read from its mask words after allocation.
#include "vec4_interp_push.h"

#include <cstring>

#include "vec4_interp.h"

namespace {
constexpr unsigned REG = 32;
// A program that still reads the scratch registers after the sequence finds this filler instead of
// their former contents.
constexpr uint8_t SCRATCH_PATTERN = 0x5a;
} // namespace

// The checks are made as the work goes on, so a false return can leave some registers already
// cleared; the contents of grf are then not a result.
bool vec4_interp_zero_oob_push_regs(const pav_vec4_insn &insn, const vec4_interp_config &cfg,
                                    bool allocated, std::vector<uint8_t> &grf, std::string *why) {
  const pav_vec4_src &mask = insn.src[0];
  if (!allocated || mask.file != PAV_GENERAL_REGISTER_FILE) {
    *why = "zero_oob_push_regs is modelled after allocation only, its mask in a general register";
    return false;
  }
  // Byte address of the mask: register 2, subnr 0 and a first swizzle component of z give 64 + 8 =
  // 72.
  const size_t words_at = size_t(mask.nr) * REG + mask.subnr + 4 * (mask.swizzle & 3);
  if (words_at + 8 > grf.size()) {
    *why = "zero_oob_push_regs reads its mask words outside the registers";
    return false;
  }
  // The mask is copied out before anything is cleared, so clearing a register cannot change the
  // bits still to be tested.
  uint16_t words[4];
  memcpy(words, grf.data() + words_at, sizeof(words));
  const uint64_t checked = cfg.range_check_push_regs;
  for (unsigned i = 0; i < 64; i++) {
    // Register 20 is decided by bit 4 of words[1].
    if (!((checked >> i) & 1) || ((words[i / 16] >> (i % 16)) & 1))
      continue;
    const size_t at = size_t(cfg.push_start + i) * REG;
    if (at + REG > grf.size()) {
      *why = "zero_oob_push_regs clears a register outside the file";
      return false;
    }
    memset(grf.data() + at, 0, REG);
  }
  const pav_vec4_dst &dst = insn.dst;
  if (dst.file != PAV_VGRF && dst.file != PAV_GENERAL_REGISTER_FILE) {
    *why = "zero_oob_push_regs without its three scratch registers";
    return false;
  }
  const size_t scratch = size_t(dst.nr) * REG;
  if (scratch + 3 * REG > grf.size()) {
    *why = "zero_oob_push_regs's scratch registers lie outside the file";
    return false;
  }
  memset(grf.data() + scratch, SCRATCH_PATTERN, 3 * REG);
  return true;
}
