// The URB-header arithmetic of the geometry and tessellation visitors for the vec4-IR
// interpreter.
#include "vec4_interp_headers.h"

#include "korva/backend/isa/pav_opcodes.h"

namespace {

pav_vec4_operand g1() {
  pav_vec4_operand r{};
  r.file = PAV_GENERAL_REGISTER_FILE;
  r.nr = 1;
  r.type = PAV_TYPE_UD;
  return r;
}

} // namespace

bool vec4_interp_header_op(const pav_vec4_insn *insn, const vec4_interp_dword_io &io) {
  const pav_vec4_operand &dst = insn->dst;
  auto src = [&](unsigned i, unsigned dword) { return io.get(io.ctx, insn->src[i], dword); };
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
  case PAV_OPCODE_PREPARE_CHANNEL_MASKS:
    io.set(io.ctx, dst, 4, io.get(io.ctx, dst, 4) << 4);
    return true;
  case PAV_OPCODE_SET_CHANNEL_MASKS: {
    const uint32_t masks = (src(0, 0) | src(0, 4)) & 0xff;
    io.set(io.ctx, dst, 5, (io.get(io.ctx, dst, 5) & ~0xff00u) | masks << 8);
    return true;
  }
  case PAV_OPCODE_TES_CREATE_INPUT_READ_HEADER: {
    const uint32_t patch = io.get(io.ctx, g1(), 3) & 0x1fff;
    for (unsigned d = 0; d < 8; d++)
      io.set(io.ctx, dst, d, d < 2 ? patch : d == 5 ? 0xff00 : 0);
    return true;
  }
  case PAV_OPCODE_TES_ADD_INDIRECT_URB_OFFSET: {
    uint32_t header[8];
    for (unsigned d = 0; d < 8; d++)
      header[d] = src(0, d);
    header[3] = src(1, 0);
    header[4] = src(1, 4);
    for (unsigned d = 0; d < 8; d++)
      io.set(io.ctx, dst, d, header[d]);
    return true;
  }
  case PAV_OPCODE_TES_GET_PRIMITIVE_ID: {
    const uint32_t id = io.get(io.ctx, g1(), 7);
    for (unsigned h = 0; h < 2; h++)
      for (unsigned c = 0; c < 4; c++)
        if (dst.writemask >> c & 1)
          io.set(io.ctx, dst, 4 * h + c, id);
    return true;
  }
  default:
    return false;
  }
}
