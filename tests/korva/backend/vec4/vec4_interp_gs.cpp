// The geometry visitor's URB-header arithmetic for the vec4-IR interpreter.
#include "vec4_interp_gs.h"

#include "korva/backend/isa/pav_opcodes.h"

// Returns false without calling io for an opcode it does not handle, so the caller can try
// elsewhere.
bool vec4_interp_gs_header_op(const pav_vec4_insn *insn, const vec4_interp_dword_io &io) {
  const pav_vec4_operand &dst = insn->dst;
  auto src = [&](unsigned i, unsigned dword) { return io.get(io.ctx, insn->src[i], dword); };
  switch (insn->opcode) {
  case PAV_OPCODE_SET_WRITE_OFFSET: {
    // Only the low 16 bits of the stride count.
    const uint32_t stride = src(1, 0) & 0xffff;
    io.set(io.ctx, dst, 3, src(0, 0) * stride);
    io.set(io.ctx, dst, 4, src(0, 4) * stride);
    return true;
  }
  case PAV_OPCODE_SET_VERTEX_COUNT:
    // Counts of 3 and 5 pack to 0x00050003.
    io.set(io.ctx, dst, 2, (src(0, 0) & 0xffff) | (src(0, 4) & 0xffff) << 16);
    return true;
  case PAV_OPCODE_SET_DWORD_2:
    io.set(io.ctx, dst, 2, src(0, 0));
    return true;
  case PAV_OPCODE_PREPARE_CHANNEL_MASKS:
    // The destination is an input too: its old dword 4 must already hold the mask.
    io.set(io.ctx, dst, 4, io.get(io.ctx, dst, 4) << 4);
    return true;
  case PAV_OPCODE_SET_CHANNEL_MASKS: {
    const uint32_t masks = (src(0, 0) | src(0, 4)) & 0xff;
    // Only bits 8 to 15 are replaced; the rest of dword 5 survives.
    io.set(io.ctx, dst, 5, (io.get(io.ctx, dst, 5) & ~0xff00u) | masks << 8);
    return true;
  }
  default:
    return false;
  }
}
