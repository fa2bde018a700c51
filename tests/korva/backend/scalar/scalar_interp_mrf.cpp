// The interpreter's message-register file: 16 registers of 32 bytes (24 on generation 6),
// addressed by number and byte offset, and written in paired halves when the number carries the
// paired bit (0x80): channels 0 to 7 go to the register named, channels 8 to 15 to the register
// four on (128 bytes further), each half laid out as the register's own channels 0 to 7.
#include "scalar_interp_internal.h"

namespace scalar_interp_detail {

uint8_t *machine::locate_mrf(const pav_scalar_reg &r, unsigned c, unsigned bytes) {
  constexpr unsigned REG = 32;
  constexpr unsigned PAIRED = 0x80;
  const unsigned regs = cfg.verx10 == 60 ? 24 : 16;
  const unsigned t = scalar_type_bytes(r.hw.type);
  size_t pos;
  if (r.hw.nr & PAIRED) {
    if (c >= 16)
      fail("channel %u of a message register written in paired halves (at most 16)", c);
    pos = size_t(r.hw.nr & ~PAIRED) * REG + r.offset + size_t(c % 8) * r.stride * t +
          (c / 8) * 4 * REG;
  } else {
    pos = size_t(r.hw.nr) * REG + r.offset + size_t(c) * r.stride * t;
  }
  if (pos + bytes > size_t(regs) * REG || pos + bytes > st.mrf.size())
    fail("m%u reaches beyond the %u message registers", r.hw.nr & ~PAIRED, regs);
  return st.mrf.data() + pos;
}

} // namespace scalar_interp_detail
