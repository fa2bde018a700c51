// The interpreter's thread messages: URB writes into entries addressed by handle, and the
// compute thread end. A form it does not model and a write outside an entry stop the run.
// A URB write carries whatever its data registers hold: a component whose register bytes
// nothing wrote (the unused components of a partly written slot, sent whole) leaves its dword
// undefined, with a pattern of its own, instead of stopping the run.
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "scalar_interp_internal.h"

namespace scalar_interp_detail {

namespace {

constexpr unsigned URB_SRC_HANDLE = 0, URB_SRC_PER_SLOT_OFFSETS = 1, URB_SRC_CHANNEL_MASK = 2,
                   URB_SRC_DATA = 3, URB_SRC_COMPONENTS = 4, URB_SOURCES = 5;

pav_scalar_reg as_ud(pav_scalar_reg r) {
  r.hw.type = PAV_TYPE_UD;
  return r;
}

// Component k of a run of 32-bit components at an execution size: k registers' worth of
// channels further on (immediates and scalars stay).
pav_scalar_reg component(pav_scalar_reg r, unsigned exec_size, unsigned k) {
  r = as_ud(r);
  if (r.hw.file == PAV_VGRF || r.hw.file == PAV_MESSAGE_REGISTER_FILE || r.hw.file == PAV_ATTR)
    r.offset = uint16_t(r.offset + k * exec_size * 4u * (r.stride ? r.stride : 1u));
  else if (r.hw.file == PAV_GENERAL_REGISTER_FILE && r.hw.vstride != PAV_VSTRIDE_0)
    r.hw.nr += k * exec_size * 4u / 32u;
  return r;
}

constexpr uint32_t UNDEFINED_DWORD = 0xa5a5a5a5u;

} // namespace

bool machine::urb_message() {
  switch (cur->opcode) {
  case PAV_OPCODE_URB_WRITE_LOGICAL:
    urb_write();
    return true;
  case PAV_OPCODE_CS_TERMINATE: {
    // The thread end sends the thread's header (a copy of g0): it must have been written.
    if (!cur->eot)
      fail("cs_terminate without the end-of-thread bit");
    for (unsigned c = 0; c < 8; c++)
      read_raw(as_ud(cur->src[0]), c, true);
    return true;
  }
  default:
    return false;
  }
}

void machine::urb_write() {
  if (cur->sources != URB_SOURCES)
    fail("urb_write_logical with %u sources", cur->sources);
  const pav_scalar_reg &count_src = cur->src[URB_SRC_COMPONENTS];
  if (count_src.hw.file != PAV_IMMEDIATE_VALUE)
    fail("the component count is not an immediate");
  const unsigned count = count_src.hw.ud;
  if (count > 8)
    fail("%u components: a URB write carries at most 8", count);
  const pav_scalar_reg &data = cur->src[URB_SRC_DATA];
  if (count > 0 && data.hw.file == PAV_BAD_FILE)
    fail("%u components without data", count);
  const pav_scalar_reg &offsets = cur->src[URB_SRC_PER_SLOT_OFFSETS];
  const pav_scalar_reg &mask = cur->src[URB_SRC_CHANNEL_MASK];
  if (cur->src[URB_SRC_HANDLE].hw.file == PAV_BAD_FILE)
    fail("no URB handle");
  // Whether the dword a virtual-register data operand gives channel c was written.
  auto defined = [&](const pav_scalar_reg &r, unsigned c) {
    if (r.hw.file != PAV_VGRF || r.hw.nr >= st.vgrf_written.size())
      return true;
    const std::vector<uint8_t> &w = st.vgrf_written[r.hw.nr];
    const size_t pos = r.offset + size_t(c) * (r.stride ? r.stride : 1u) * 4;
    if (pos + 4 > w.size())
      return true; // out of the register: the read reports it
    return w[pos] && w[pos + 1] && w[pos + 2] && w[pos + 3];
  };
  for (unsigned c = 0; c < cur->exec_size; c++) {
    bool strict;
    if (!enabled(c, &strict))
      continue;
    const uint32_t handle = uint32_t(read_raw(as_ud(cur->src[URB_SRC_HANDLE]), c, strict));
    const uint64_t slot_offset =
        offsets.hw.file == PAV_BAD_FILE ? 0 : read_raw(as_ud(offsets), c, strict);
    const uint32_t enables =
        mask.hw.file == PAV_BAD_FILE ? 0xffu : uint32_t(read_raw(as_ud(mask), c, strict) >> 16);
    std::vector<uint32_t> &entry = st.urb[handle];
    std::vector<uint8_t> &written = st.urb_written[handle];
    entry.resize(cfg.urb_entry_dwords, 0);
    written.resize(cfg.urb_entry_dwords, 0);
    for (unsigned k = 0; k < count; k++) {
      if (!((enables >> k) & 1))
        continue;
      const uint64_t d = (uint64_t(cur->offset) + slot_offset) * 4 + k;
      if (d >= cfg.urb_entry_dwords)
        fail("channel %u writes dword %llu of URB entry %u, beyond its %u dwords", c,
             (unsigned long long)d, handle, cfg.urb_entry_dwords);
      const pav_scalar_reg from = component(data, cur->exec_size, k);
      if (!defined(from, c)) {
        entry[d] = UNDEFINED_DWORD;
        written[d] = 0;
        continue;
      }
      entry[d] = uint32_t(read_raw(from, c, strict));
      written[d] = 1;
    }
  }
}

} // namespace scalar_interp_detail

uint32_t scalar_interp_urb_dword(const scalar_interp_state &s, uint32_t handle, unsigned d) {
  const auto it = s.urb.find(handle);
  return it == s.urb.end() || d >= it->second.size() ? 0 : it->second[d];
}

bool scalar_interp_urb_written(const scalar_interp_state &s, uint32_t handle, unsigned d) {
  const auto it = s.urb_written.find(handle);
  return it != s.urb_written.end() && d < it->second.size() && it->second[d];
}
