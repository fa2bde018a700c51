// Allocated programs in the scalar-IR interpreter: their VGRF operands (hardware register
// numbers) moved into one virtual register of the whole register file, and the fill and spill
// messages of the register allocator on a per-thread scratch memory. gfx4_scratch_read and
// gfx7_scratch_read copy width / 8 registers from the scratch bytes at the instruction's offset
// into the destination, gfx4_scratch_write copies its source there; channel c moves the dword
// at 4c of the block, and without NoMask only enabled channels move. Bytes keep their written
// marks on the way, so that a read of a value nothing wrote still stops the run.
#include <algorithm>
#include <cstring>

#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "scalar_interp_internal.h"

namespace {

constexpr unsigned REG = 32;
constexpr unsigned HW_REGS = 128;

void to_file(pav_scalar_reg &r) {
  if (r.hw.file != PAV_VGRF)
    return;
  r.offset = uint16_t(r.hw.nr * REG + r.offset);
  r.hw.nr = 0;
}

} // namespace

void scalar_program_allocated(const pav_backend_shader *shader, unsigned dispatch_width,
                              scalar_allocated_program *out) {
  const scalar_program flat = scalar_program_of(shader, dispatch_width);
  out->insns.clear();
  out->srcs.clear();
  out->insns.reserve(flat.insns.size());
  out->srcs.reserve(flat.insns.size());
  for (const pav_scalar_insn *insn : flat.insns) {
    out->insns.push_back(*insn);
    pav_scalar_insn &copy = out->insns.back();
    out->srcs.emplace_back(insn->src, insn->src + std::max<unsigned>(insn->sources, 3));
    copy.src = out->srcs.back().data();
    to_file(copy.dst);
    for (unsigned i = 0; i < insn->sources; i++)
      to_file(copy.src[i]);
  }
  out->program.dispatch_width = dispatch_width;
  out->program.vgrf_sizes = {HW_REGS};
  out->program.insns.clear();
  for (const pav_scalar_insn &insn : out->insns)
    out->program.insns.push_back(&insn);
}

std::vector<uint8_t> scalar_interp_hw_bytes(const scalar_interp_state &s, unsigned reg,
                                            unsigned bytes, std::vector<uint8_t> *written) {
  std::vector<uint8_t> out(bytes, 0);
  written->assign(bytes, 0);
  if (s.vgrf.empty())
    return out;
  const size_t from = size_t(reg) * REG;
  for (unsigned k = 0; k < bytes && from + k < s.vgrf[0].size(); k++) {
    out[k] = s.vgrf[0][from + k];
    (*written)[k] = s.vgrf_written[0][from + k];
  }
  return out;
}

namespace scalar_interp_detail {

bool machine::scratch_message() {
  const unsigned op = cur->opcode;
  const bool read = op == PAV_OPCODE_GFX4_SCRATCH_READ || op == PAV_OPCODE_GFX7_SCRATCH_READ;
  if (!read && op != PAV_OPCODE_GFX4_SCRATCH_WRITE)
    return false;
  const pav_scalar_reg &reg = read ? cur->dst : cur->src[0];
  if (reg.hw.file != PAV_VGRF)
    fail("a scratch message whose register is not in the register file");
  if (cur->exec_size % 8 != 0)
    fail("a scratch message of %u channels", unsigned(cur->exec_size));
  if (op == PAV_OPCODE_GFX4_SCRATCH_WRITE && cur->mlen != 1 + cur->exec_size / 8)
    fail("a scratch write of %u registers in a message of %u", unsigned(cur->exec_size / 8),
         unsigned(cur->mlen));
  const size_t end = size_t(cur->offset) + size_t(cur->exec_size) * 4;
  if (end > size_t(64) << 20)
    fail("scratch offset 0x%x beyond the modelled scratch", cur->offset);
  if (st.scratch.size() < end) {
    st.scratch.resize(end, 0);
    st.scratch_written.resize(end, 0);
  }
  std::vector<uint8_t> &file = st.vgrf[reg.hw.nr];
  std::vector<uint8_t> &marks = st.vgrf_written[reg.hw.nr];
  for (unsigned c = 0; c < cur->exec_size; c++) {
    bool strict;
    if (!cur->no_mask && !enabled(c, &strict))
      continue;
    const size_t at = size_t(reg.offset) + 4 * c;
    const size_t mem = size_t(cur->offset) + 4 * c;
    if (at + 4 > file.size())
      fail("a scratch message beyond the register file");
    if (read) {
      memcpy(&file[at], &st.scratch[mem], 4);
      memcpy(&marks[at], &st.scratch_written[mem], 4);
    } else {
      memcpy(&st.scratch[mem], &file[at], 4);
      memcpy(&st.scratch_written[mem], &marks[at], 4);
    }
  }
  return true;
}

} // namespace scalar_interp_detail
