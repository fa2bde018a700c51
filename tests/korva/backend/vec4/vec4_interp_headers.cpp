// The URB-header arithmetic of the geometry and tessellation visitors for the vec4-IR
// interpreter.
#include "vec4_interp_headers.h"

#include "korva/backend/isa/pav_opcodes.h"

namespace {

// Names a payload register as unsigned dwords, with every other operand field zero, for the
// handlers that read g0, g1 and the registers after them.
pav_vec4_operand grf(unsigned nr) {
  pav_vec4_operand r{};
  r.file = PAV_GENERAL_REGISTER_FILE;
  r.nr = nr;
  r.type = PAV_TYPE_UD;
  return r;
}

// Null registers live in the architecture file, so that file counts as absent along with the bad
// file.
bool present(const pav_vec4_operand &r) {
  return r.file != PAV_BAD_FILE && r.file != PAV_ARCHITECTURE_REGISTER_FILE;
}

// Dword d of r, or an immediate's value.
uint32_t value_of(const vec4_interp_dword_io &io, const pav_vec4_operand &r, unsigned d) {
  return r.file == PAV_IMMEDIATE_VALUE ? r.ud : io.get(io.ctx, r, d);
}

// The write mask picks the same components in both halves: mask 0x5 sets dwords 0, 2, 4 and 6.
void set_each_channel(const vec4_interp_dword_io &io, const pav_vec4_operand &dst, uint32_t value) {
  for (unsigned h = 0; h < 2; h++)
    for (unsigned c = 0; c < 4; c++)
      if (dst.writemask >> c & 1)
        io.set(io.ctx, dst, 4 * h + c, value);
}

// A header of both halves' handles and per-slot offsets and the channel masks, every other
// dword 0.
void write_header(const vec4_interp_dword_io &io, const pav_vec4_operand &dst,
                  const uint32_t handles[2], const pav_vec4_operand &offsets, uint32_t masks) {
  // The whole header is gathered before the first write, so the offsets may come from the register
  // being overwritten. Without offsets, dwords 3 and 4 stay 0.
  uint32_t header[8] = {handles[0], handles[1], 0, 0, 0, masks, 0, 0};
  if (present(offsets)) {
    header[3] = value_of(io, offsets, 0);
    header[4] = value_of(io, offsets, 4);
  }
  for (unsigned d = 0; d < 8; d++)
    io.set(io.ctx, dst, d, header[d]);
}

} // namespace

// Each handled opcode returns true after its writes. An unknown opcode returns false with no state
// changed.
bool vec4_interp_header_op(const pav_vec4_insn *insn, const vec4_interp_dword_io &io) {
  const pav_vec4_operand &dst = insn->dst;
  auto src = [&](unsigned i, unsigned dword) { return value_of(io, insn->src[i], dword); };
  switch (insn->opcode) {
  case PAV_OPCODE_SET_WRITE_OFFSET: {
    const uint32_t stride = src(1, 0) & 0xffff;
    io.set(io.ctx, dst, 3, src(0, 0) * stride);
    io.set(io.ctx, dst, 4, src(0, 4) * stride);
    return true;
  }
  case PAV_OPCODE_SET_VERTEX_COUNT:
    io.set(io.ctx, dst, 2, (src(0, 0) & 0xffff) | (src(0, 4) & 0xffff) << 16);
    return true;
  case PAV_OPCODE_SET_DWORD_2:
    io.set(io.ctx, dst, 2, src(0, 0));
    return true;
  case PAV_OPCODE_SET_PRIMITIVE_ID:
    io.set(io.ctx, dst, 0, io.get(io.ctx, grf(0), 1));
    return true;
  case PAV_OPCODE_GS_FF_SYNC_SET_PRIMITIVES:
    // Source values 3 and 1 give 0x00030001.
    io.set(io.ctx, dst, 0, (src(0, 0) & 0xffff) << 16 | (src(1, 0) & 0xffff));
    return true;
  case PAV_OPCODE_PREPARE_CHANNEL_MASKS:
    io.set(io.ctx, dst, 4, io.get(io.ctx, dst, 4) << 4);
    return true;
  case PAV_OPCODE_SET_CHANNEL_MASKS: {
    const uint32_t masks = (src(0, 0) | src(0, 4)) & 0xff;
    io.set(io.ctx, dst, 5, (io.get(io.ctx, dst, 5) & ~0xff00u) | masks << 8);
    return true;
  }
  case PAV_OPCODE_TES_CREATE_INPUT_READ_HEADER: {
    // Both halves work on the same patch, so the one handle, cut to its low 13 bits, fills both
    // slots.
    const uint32_t patch = io.get(io.ctx, grf(1), 3) & 0x1fff;
    const uint32_t handles[2] = {patch, patch};
    write_header(io, dst, handles, pav_vec4_operand{}, 0xff00);
    return true;
  }
  case PAV_OPCODE_TES_ADD_INDIRECT_URB_OFFSET: {
    // The copy goes through a local array, and source 1 is read before any write, so the
    // destination may be the same register as either source.
    uint32_t header[8];
    for (unsigned d = 0; d < 8; d++)
      header[d] = src(0, d);
    header[3] = src(1, 0);
    header[4] = src(1, 4);
    for (unsigned d = 0; d < 8; d++)
      io.set(io.ctx, dst, d, header[d]);
    return true;
  }
  case PAV_OPCODE_TES_GET_PRIMITIVE_ID:
    set_each_channel(io, dst, io.get(io.ctx, grf(1), 7));
    return true;
  case PAV_OPCODE_TCS_GET_INSTANCE_ID:
    // Instance 1 yields 2 for the first half and 3 for the second.
    io.set(io.ctx, dst, 0, 2 * io.instance);
    io.set(io.ctx, dst, 4, 2 * io.instance + 1);
    return true;
  case PAV_OPCODE_TCS_SET_INPUT_URB_OFFSETS: {
    uint32_t handles[2];
    for (unsigned h = 0; h < 2; h++) {
      // Handles are packed eight to a register from g1 on: vertex 10 is found in g2, dword 2.
      const uint32_t vertex = src(0, 4 * h) & 0xffff;
      handles[h] = io.get(io.ctx, grf(1 + vertex / 8), vertex % 8);
    }
    write_header(io, dst, handles, insn->src[1], 0xff00);
    return true;
  }
  case PAV_OPCODE_TCS_SET_OUTPUT_URB_OFFSETS: {
    // The same four-bit mask serves both halves: 0x5 becomes 0x5500.
    const uint32_t m = src(0, 0) & 0xf;
    const uint32_t patch = io.get(io.ctx, grf(0), 0);
    const uint32_t handles[2] = {patch, patch};
    write_header(io, dst, handles, insn->src[1], m << 8 | m << 12);
    return true;
  }
  case PAV_OPCODE_TCS_GET_PRIMITIVE_ID:
    set_each_channel(io, dst, io.get(io.ctx, grf(0), 1));
    return true;
  case PAV_OPCODE_TCS_CREATE_BARRIER_HEADER:
  case PAV_OPCODE_TCS_RELEASE_INPUT:
  case PAV_OPCODE_MEMORY_FENCE:
    for (unsigned d = 0; d < 8; d++)
      io.set(io.ctx, dst, d, 0);
    return true;
  case PAV_OPCODE_TCS_SRC0_0_1_0_IS_ZERO:
    // One scalar dword decides all eight channels; the channel mask 0xff ignores which halves are
    // enabled.
    io.set_flags(io.ctx, 0xff, src(0, 0) == 0);
    return true;
  default:
    return false;
  }
}
