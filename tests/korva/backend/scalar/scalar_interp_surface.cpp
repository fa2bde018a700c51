// The interpreter's decoder of lowered data-port and sampler sends of generations 7 and 8,
// written from the message tables of the hardware (not from the lowering): each send is
// decoded from its shared function, descriptor, header and payload into the logical message
// it stands for, which then runs on the message models (scalar_interp_messages.cpp).
//
// - data cache (10) and, from 7.5, the second data cache (12): untyped surface reads and
//   writes (the channels the channel mask keeps), untyped atomics (the operation back to its
//   code), byte scattered reads and writes (8, 16 or 32 bits), dword scattered reads and
//   writes; a header, when present, is passed over;
// - typed surface reads, writes and atomics (scalar_interp_typed.cpp): the second data cache
//   from 7.5, the render cache on 7.0;
// - the second data cache at binding-table index 0xfd on generation 8: the 64-bit-address
//   untyped reads and writes, byte scattered reads and writes, aligned and unaligned oword block
//   reads, block writes and atomics (64-bit data with the Q bit);
// - the sampler (2): sample, sample_l, ld, resinfo (when a texture is bound at the index),
//   sampleinfo, gather4, gather4_po, ld2dms and ld_mcs with 32-bit parameters, read in each
//   message type's parameter order; the header's dword 2 gives the texel offsets, the gather
//   component, the channels not returned (bits 12-15: the response holds the others, packed)
//   and the residency bit (23: the residency follows the returned channels); the response
//   ends after the registers of the destination's written size.
// ld with one parameter register and no header (the varying pull) and resinfo of a buffer are
// left to the decoder of scalar_interp_sends.cpp; scratch_header writes g0 into its register.
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "scalar_interp_internal.h"
#include "scalar_interp_messages.h"

namespace scalar_interp_detail {

namespace {

constexpr unsigned REG_BYTES = 32;
constexpr uint32_t A64_BTI = 0xfd;

pav_scalar_reg imm_ud(uint32_t v) { return synthesized_imm_ud(v); }

// The operation code of a data-port atomic operation.
bool atomic_code(unsigned aop, unsigned *code) {
  static const int codes[16] = {-1, 24, 25, 26, 11, 8, 9, 12, 13, -1, 15, 14, 17, 16, 18, -1};
  if (aop >= 16 || codes[aop] < 0)
    return false;
  *code = unsigned(codes[aop]);
  return true;
}

} // namespace

bool machine::surface_message() {
  if (cur->opcode == PAV_OPCODE_SCRATCH_HEADER) {
    pav_scalar_reg g0 = pav_bad_reg, to = cur->dst;
    g0.hw.file = PAV_GENERAL_REGISTER_FILE;
    g0.hw.type = to.hw.type = PAV_TYPE_UD;
    g0.hw.vstride = PAV_VSTRIDE_8;
    g0.hw.width = PAV_WIDTH_8;
    g0.hw.hstride = PAV_HSTRIDE_1;
    g0.stride = to.stride = 1;
    for (unsigned k = 0; k < 8; k++)
      write_raw(to, k, read_raw(g0, k, false));
    return true;
  }
  if (cur->opcode != PAV_OPCODE_VIRTUAL_SEND || cfg.verx10 < 70 || !cfg.memory)
    return false;
  const pav_scalar_insn &in = *cur;
  const unsigned width = in.exec_size;
  const unsigned w = width > 8 ? width / 8 : 1;
  const unsigned gen = cfg.verx10;
  const uint32_t desc = in.desc | (in.src[0].hw.file == PAV_IMMEDIATE_VALUE
                                       ? in.src[0].hw.ud
                                       : uint32_t(read_raw(payload_reg(in.src[0], 0, PAV_TYPE_UD), 0, false)));
  const pav_scalar_reg base = in.src[1];
  // Typed messages: the second data cache from 7.5, the render cache on 7.0 (beside its
  // render-target writes).
  if ((in.sfid == 12 && gen >= 75 && (desc & 0xff) != A64_BTI) || (in.sfid == 5 && gen == 70))
    if (typed_send(desc))
      return true;
  if (in.sfid == 5)
    return false;
  auto reg = [&](unsigned k, unsigned type) { return payload_reg(base, k, type); };
  auto run = [&](unsigned opcode, const pav_scalar_reg *srcs, unsigned n) {
    synthesized s(in, opcode, srcs, n);
    return run_as(s.insn);
  };

  if (in.sfid == 10 || (in.sfid == 12 && (desc & 0xff) != A64_BTI)) {
    const bool dc1 = in.sfid == 12;
    if (dc1 && gen < 75)
      fail("a second-data-cache send on generation 7.0");
    const unsigned type = (desc >> 14) & 0x1f, control = (desc >> 8) & 0x3f;
    const unsigned h = in.header_size ? 1 : 0;
    pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
    for (auto &s : srcs)
      s = pav_bad_reg;
    srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE] = imm_ud(desc & 0xff);
    srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = reg(h, PAV_TYPE_UD);
    srcs[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS] = imm_ud(1);
    srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = imm_ud(0);
    const pav_scalar_reg data = reg(h + w, PAV_TYPE_UD);
    unsigned opcode = 0, data_regs = 0;
    // Which message: untyped (by generation's table), scattered.
    const bool untyped_read = dc1 ? type == 1 : type == 5;
    const bool untyped_write = dc1 ? type == 9 : type == 13;
    const bool untyped_atomic = dc1 ? type == 2 : type == 6;
    if (untyped_read || untyped_write) {
      const unsigned mode = control & 0x30;
      if (mode != (width > 8 ? 0x10u : 0x20u))
        fail("an untyped surface message of SIMD mode 0x%x at execution size %u", mode, width);
      const unsigned mask = control & 0xf;
      const unsigned channels = unsigned(__builtin_popcount(~mask & 0xf));
      if (mask != ((0xfu << channels) & 0xf))
        fail("an untyped surface channel mask 0x%x that keeps no leading channels", mask);
      srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = imm_ud(channels);
      opcode = untyped_read ? PAV_OPCODE_UNTYPED_SURFACE_READ_LOGICAL : PAV_OPCODE_UNTYPED_SURFACE_WRITE_LOGICAL;
      data_regs = untyped_write ? channels * w : 0;
    } else if (untyped_atomic) {
      unsigned code;
      if (!atomic_code(control & 0xf, &code))
        fail("atomic operation %u is not modelled", control & 0xf);
      if (((control >> 4) & 1) != (width <= 8 ? 1u : 0u))
        fail("an untyped atomic whose SIMD8 bit disagrees with execution size %u", width);
      if (((control >> 5) & 1) == 0 && !(in.dst.hw.file == PAV_ARCHITECTURE_REGISTER_FILE))
        fail("an atomic returning nothing into a register");
      srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = imm_ud(code);
      opcode = PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL;
      data_regs = pav_atomic_data_count(code) * w;
    } else if (!dc1 && (type == 4 || type == 12)) {
      if ((control & 1) != (width == 16 ? 1u : 0u))
        fail("a byte scattered message whose SIMD16 bit disagrees with execution size %u", width);
      static const unsigned bits[4] = {8, 16, 32, 0};
      const unsigned size = bits[(control >> 2) & 3];
      if (!size || (control & 0x32))
        fail("byte scattered control 0x%x is not modelled", control);
      srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = imm_ud(size);
      opcode = type == 4 ? PAV_OPCODE_BYTE_SCATTERED_READ_LOGICAL : PAV_OPCODE_BYTE_SCATTERED_WRITE_LOGICAL;
      data_regs = type == 12 ? w : 0;
    } else if (!dc1 && (type == 3 || type == 11)) {
      if ((control & 0x3e) != 2 || (control & 1) != (width == 16 ? 1u : 0u))
        fail("dword scattered control 0x%x at execution size %u", control, width);
      srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = imm_ud(32);
      opcode = type == 3 ? PAV_OPCODE_DWORD_SCATTERED_READ_LOGICAL : PAV_OPCODE_DWORD_SCATTERED_WRITE_LOGICAL;
      data_regs = type == 11 ? w : 0;
    } else {
      fail("data-cache message type %u (shared function %u) is not modelled", type, unsigned(in.sfid));
    }
    if (in.mlen != h + w + data_regs)
      fail("a surface message of %u registers where its layout takes %u", unsigned(in.mlen), h + w + data_regs);
    if (data_regs)
      srcs[PAV_SURFACE_LOGICAL_SRC_DATA] = data;
    return run(opcode, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
  }

  if (in.sfid == 12) {
    // 64-bit addresses.
    if (gen < 80)
      fail("64-bit-address messages before generation 8 are not modelled");
    if (in.header_size)
      fail("a 64-bit-address message with a header");
    const unsigned type = (desc >> 14) & 0x1f, control = (desc >> 8) & 0x3f;
    pav_scalar_reg srcs[PAV_A64_LOGICAL_NUM_SRCS] = {reg(0, PAV_TYPE_UQ), pav_bad_reg, pav_bad_reg,
                                                     imm_ud(0)};
    unsigned opcode = 0, data_regs = 0, data_type = PAV_TYPE_UD;
    switch (type) {
    case 17:
    case 25: {
      const unsigned mask = control & 0xf;
      const unsigned channels = unsigned(__builtin_popcount(~mask & 0xf));
      if ((control & 0x30) != (width > 8 ? 0x10u : 0x20u))
        fail("a 64-bit-address untyped message of SIMD mode 0x%x", control & 0x30);
      srcs[PAV_A64_LOGICAL_ARG] = imm_ud(channels);
      opcode = type == 17 ? PAV_OPCODE_A64_UNTYPED_READ_LOGICAL : PAV_OPCODE_A64_UNTYPED_WRITE_LOGICAL;
      data_regs = type == 25 ? channels * w : 0;
      break;
    }
    case 16:
    case 26: {
      if (((control >> 4) & 1) != (width == 16 ? 1u : 0u))
        fail("a 64-bit-address byte scattered message whose SIMD16 bit disagrees");
      static const unsigned bits[4] = {8, 16, 32, 64};
      const unsigned size = bits[(control >> 2) & 3];
      if (control & 3)
        fail("64-bit-address byte scattered control 0x%x", control);
      if (size == 64)
        fail("64-bit byte scattered data is not modelled");
      srcs[PAV_A64_LOGICAL_ARG] = imm_ud(size);
      opcode = type == 16 ? PAV_OPCODE_A64_BYTE_SCATTERED_READ_LOGICAL : PAV_OPCODE_A64_BYTE_SCATTERED_WRITE_LOGICAL;
      data_regs = type == 26 ? w : 0;
      break;
    }
    case 20:
    case 21: {
      static const int dwords[8] = {4, -1, 8, 16, 32, -1, -1, -1};
      const int n = dwords[control & 7];
      if (n < 0)
        fail("oword block code %u", control & 7);
      if (type == 20 && !(control & 8))
        fail("aligned 64-bit-address block reads are not modelled");
      srcs[PAV_A64_LOGICAL_ARG] = imm_ud(unsigned(n));
      opcode = type == 20 ? PAV_OPCODE_A64_UNALIGNED_OWORD_BLOCK_READ_LOGICAL : PAV_OPCODE_A64_OWORD_BLOCK_WRITE_LOGICAL;
      data_regs = type == 21 ? unsigned(n) * 4 / REG_BYTES : 0;
      break;
    }
    case 18: {
      unsigned code;
      if (!atomic_code(control & 0xf, &code))
        fail("atomic operation %u is not modelled", control & 0xf);
      const bool q = (control >> 4) & 1;
      data_type = q ? PAV_TYPE_UQ : PAV_TYPE_UD;
      srcs[PAV_A64_LOGICAL_ARG] = imm_ud(code);
      opcode = PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL;
      data_regs = pav_atomic_data_count(code) * w * (q ? 2 : 1);
      break;
    }
    default:
      fail("64-bit-address message type %u is not modelled", type);
    }
    if (in.mlen != 2 * w + data_regs)
      fail("a 64-bit-address message of %u registers where its layout takes %u", unsigned(in.mlen),
           2 * w + data_regs);
    if (data_regs)
      srcs[PAV_A64_LOGICAL_SRC] = reg(2 * w, data_type);
    return run(opcode, srcs, PAV_A64_LOGICAL_NUM_SRCS);
  }

  if (in.sfid == 2)
    return sampler_send(desc);
  return false;
}

bool machine::sampler_send(uint32_t desc) {
  const pav_scalar_insn &in = *cur;
  const unsigned width = in.exec_size;
  const unsigned w = width > 8 ? width / 8 : 1;
  scalar_interp_memory &mem = *cfg.memory;
  const unsigned type = (desc >> 12) & 0x1f, simd = (desc >> 17) & 3;
  const uint32_t surface = desc & 0xff;
  const unsigned h = in.header_size ? 1 : 0;
  if (in.mlen < h || (in.mlen - h) % w)
    fail("a sampler message of %u registers at execution size %u", unsigned(in.mlen), width);
  const unsigned n = (in.mlen - h) / w;
  // Whether a texture is bound at the index (resinfo and ld serve buffers too).
  uint32_t set = 0, binding = surface, element = 0;
  if (surface < mem.binding_table.size()) {
    set = mem.binding_table[surface].set;
    binding = mem.binding_table[surface].binding;
    element = mem.binding_table[surface].element;
  }
  bool texture = false;
  for (const interp_texture &t : mem.textures)
    texture = texture || (t.set == set && t.binding == binding && t.element == element);
  if ((type == 10 || type == 7) && !texture)
    return false;
  if (simd != (width > 8 ? 2u : 1u))
    fail("sampler SIMD mode %u at execution size %u", simd, width);

  // The header's dword 2.
  uint32_t d2 = 0;
  if (h)
    d2 = payload_dword(in.src[1], 0, 2, nullptr);
  const bool sparse = (d2 >> 23) & 1;
  const unsigned masked = (d2 >> 12) & 0xf;

  // A fresh register of the state holding parameters as the components of one value.
  std::vector<uint32_t> temps;
  auto gather = [&](std::initializer_list<unsigned> params) {
    const uint32_t nr = uint32_t(st.vgrf.size());
    std::vector<uint8_t> bytes(params.size() * w * REG_BYTES + REG_BYTES), written(bytes.size(), 0);
    unsigned k = 0;
    for (unsigned p : params) {
      if (p >= n)
        fail("sampler message type %u reads parameter %u of %u", type, p, n);
      for (unsigned r = 0; r < w; r++)
        for (unsigned dw = 0; dw < 8; dw++) {
          bool defined = true;
          const uint32_t v = payload_dword(in.src[1], h + p * w + r, dw, &defined);
          memcpy(&bytes[(k * w + r) * REG_BYTES + 4 * dw], &v, 4);
          memset(&written[(k * w + r) * REG_BYTES + 4 * dw], defined ? 1 : 0, 4);
        }
      k++;
    }
    st.vgrf.push_back(bytes);
    st.vgrf_written.push_back(written);
    temps.push_back(nr);
    pav_scalar_reg r;
    pav_scalar_reg_init(&r, PAV_VGRF, nr, PAV_TYPE_UD);
    return r;
  };
  auto coords_from = [&](unsigned first) {
    std::vector<unsigned> v;
    for (unsigned p = first; p < n; p++)
      v.push_back(p);
    return v;
  };
  auto gather_v = [&](const std::vector<unsigned> &v) {
    switch (v.size()) {
    case 0: return pav_bad_reg;
    case 1: return gather({v[0]});
    case 2: return gather({v[0], v[1]});
    case 3: return gather({v[0], v[1], v[2]});
    default: return gather({v[0], v[1], v[2], v[3]});
    }
  };

  pav_scalar_reg srcs[PAV_TEX_LOGICAL_NUM_SRCS];
  for (auto &s : srcs)
    s = pav_bad_reg;
  srcs[PAV_TEX_LOGICAL_SRC_SURFACE] = imm_ud(surface);
  srcs[PAV_TEX_LOGICAL_SRC_SAMPLER] = imm_ud((desc >> 8) & 0xf);
  srcs[PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS] = imm_ud(0);
  srcs[PAV_TEX_LOGICAL_SRC_RESIDENCY] = imm_ud(sparse);
  unsigned opcode = 0, coords = 0;
  auto set_coords = [&](const std::vector<unsigned> &v, unsigned kind) {
    coords = unsigned(v.size());
    pav_scalar_reg c = gather_v(v);
    c.hw.type = kind & 15;
    srcs[PAV_TEX_LOGICAL_SRC_COORDINATE] = c;
  };
  switch (type) {
  case 0: // sample
    opcode = PAV_OPCODE_TEX_LOGICAL;
    set_coords(coords_from(0), PAV_TYPE_F);
    break;
  case 2: { // sample_l: lod, coordinates
    opcode = PAV_OPCODE_TXL_LOGICAL;
    pav_scalar_reg l = gather({0});
    l.hw.type = PAV_TYPE_F;
    srcs[PAV_TEX_LOGICAL_SRC_LOD] = l;
    set_coords(coords_from(1), PAV_TYPE_F);
    break;
  }
  case 7: { // ld: u, lod, v, r
    opcode = PAV_OPCODE_TXF_LOGICAL;
    std::vector<unsigned> v = {0};
    for (unsigned p = 2; p < n; p++)
      v.push_back(p);
    pav_scalar_reg l = gather({1});
    l.hw.type = PAV_TYPE_D;
    srcs[PAV_TEX_LOGICAL_SRC_LOD] = l;
    set_coords(v, PAV_TYPE_D);
    break;
  }
  case 10: { // resinfo: lod
    opcode = PAV_OPCODE_TXS_LOGICAL;
    pav_scalar_reg l = gather({0});
    srcs[PAV_TEX_LOGICAL_SRC_LOD] = l;
    set_coords({}, PAV_TYPE_UD);
    break;
  }
  case 11: // sampleinfo
    opcode = PAV_OPCODE_SAMPLEINFO_LOGICAL;
    set_coords({}, PAV_TYPE_UD);
    break;
  case 8: // gather4
    opcode = PAV_OPCODE_TG4_LOGICAL;
    set_coords(coords_from(0), PAV_TYPE_F);
    break;
  case 17: { // gather4_po: u, v, offset u, offset v, r
    opcode = PAV_OPCODE_TG4_OFFSET_LOGICAL;
    std::vector<unsigned> v = {0, 1};
    if (n > 4)
      v.push_back(4);
    pav_scalar_reg o = gather({2, 3});
    o.hw.type = PAV_TYPE_D;
    srcs[PAV_TEX_LOGICAL_SRC_TG4_OFFSET] = o;
    set_coords(v, PAV_TYPE_F);
    break;
  }
  case 30: { // ld2dms: sample index, control data, coordinates
    opcode = PAV_OPCODE_TXF_CMS_LOGICAL;
    srcs[PAV_TEX_LOGICAL_SRC_SAMPLE_INDEX] = gather({0});
    srcs[PAV_TEX_LOGICAL_SRC_MCS] = gather({1});
    pav_scalar_reg l = imm_ud(0);
    srcs[PAV_TEX_LOGICAL_SRC_LOD] = l;
    set_coords(coords_from(2), PAV_TYPE_D);
    break;
  }
  case 29: // ld_mcs
    opcode = PAV_OPCODE_TXF_MCS_LOGICAL;
    srcs[PAV_TEX_LOGICAL_SRC_LOD] = imm_ud(0);
    set_coords(coords_from(0), PAV_TYPE_D);
    break;
  default:
    fail("sampler message type %u is not modelled", type);
  }
  srcs[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS] = imm_ud(coords);

  // The answer of four channels (and the residency) into a register of its own, then the
  // channels the header keeps packed into the destination.
  const uint32_t out_nr = uint32_t(st.vgrf.size());
  st.vgrf.emplace_back(5 * w * REG_BYTES, 0);
  st.vgrf_written.emplace_back(5 * w * REG_BYTES, 0);
  temps.push_back(out_nr);
  pav_scalar_reg out;
  pav_scalar_reg_init(&out, PAV_VGRF, out_nr, PAV_TYPE_UD);
  {
    synthesized s(in, opcode, srcs, PAV_TEX_LOGICAL_NUM_SRCS);
    s.insn.dst = out;
    s.insn.offset = d2 & 0x30fff;
    s.insn.size_written = 5 * w * REG_BYTES;
    run_as(s.insn);
  }
  unsigned k = 0;
  const bool null_dst = in.dst.hw.file == PAV_ARCHITECTURE_REGISTER_FILE;
  // The response ends after the registers the destination's written size gives.
  const unsigned rlen = (in.size_written + REG_BYTES - 1) / REG_BYTES;
  auto copy = [&](unsigned from) {
    for (unsigned r = 0; r < w && k * w + r < rlen; r++)
      for (unsigned dw = 0; dw < 8; dw++) {
        const size_t at = (from * w + r) * REG_BYTES + 4 * dw;
        if (!st.vgrf_written[out_nr][at])
          continue;
        uint32_t v;
        memcpy(&v, &st.vgrf[out_nr][at], 4);
        pav_scalar_reg to = payload_reg(in.dst, k * w + r, PAV_TYPE_UD);
        write_raw(to, dw, v);
      }
    k++;
  };
  if (!null_dst) {
    for (unsigned c = 0; c < 4; c++)
      if (!((masked >> c) & 1))
        copy(c);
    if (sparse)
      copy(4);
  }
  // The stand-in registers leave the state again, last first.
  for (size_t i = temps.size(); i-- > 0;) {
    st.vgrf.pop_back();
    st.vgrf_written.pop_back();
  }
  return true;
}

} // namespace scalar_interp_detail
