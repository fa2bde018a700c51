// The interpreter's fragment messages and its decoder of lowered messages.
//
// Logical forms modelled here:
// - fb_write_logical: for every enabled channel one written pixel: the target, the last-target
//   bit, colour components 0 to n - 1 (n the components source; colour 1 too when present),
//   source-0 alpha, the coverage (the low 16 bits of the sample-mask source), source and
//   destination depth;
// - interp_sample, interp_shared_offset, interp_per_slot_offset: a fake pixel interpolator
//   whose every result component is a float made from the mode (1 sample, 0 shared offset, 3
//   per-slot offset), the message bits, the perspective bit, the pixel, the component and, per
//   slot, the channel's two offsets; with the dynamic-mode flag source the mode is sample where
//   the flag's bit of the group's first channel is set, shared offset elsewhere;
// - urb_read_logical: dword 4 x (offset + per-slot offset) + k of the entry of the channel's
//   handle into component k, for the components the destination covers;
// - get_buffer_size: the buffer's byte size in component 0 and 0 in the others (the sampler's
//   resinfo answer), raw dwords whatever the destination's type.
//
// Lowered forms, decoded from the shared-function id, the descriptor, the header and the
// payload alone, then run as the logical form they stand for:
// - send to the sampler (2): resinfo (message type 10, 11 on generation 4) and, from generation
//   7, ld (7); SIMD mode 1 answers eight channels, 2 sixteen;
// - send to the render cache (5), message type 12: the payload laid out by the subtype
//   (SIMD16, SIMD8, dual source of subspans 0-1 or 2-3), the header (whose dword 0 bit 11 says
//   source-0 alpha follows, whose dword 15 enables the pixels) and the render-target state;
//   bit 11 selects the upper 16 pixels;
// - send to the URB (6): SIMD8 write (7) and read (8) with the global offset, the per-slot bit
//   and on generation 8 the channel-mask bit at their generation's positions;
// - send to the constant cache (9): the aligned block read of 1 (low half), 2, 4 or 8 units of
//   16 bytes at the header's dword 2 (in units);
// - send to the pixel interpolator (11): mode in bits 12-13, perspective bit 14, SIMD16 bit
//   16, upper-half bit 11, the rest the message's own bits;
// - fb_write (generations 4 to 6): the payload in message registers from the first one, the
//   header of generations 4 and 5 taken from g0 and g1 (pixel enables in g0's low word), the
//   SIMD16 colours of those generations in two runs of four registers (slots 0-7, then 8-15);
// - varying_pull_const_gfx4: the byte offsets in the message register after the first;
// - the two-operand math of generations 4 and 5 with a message length: the operand that left
//   the instruction is in the message register after the first.
// A descriptor, length or layout outside these stops the run.
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "scalar_interp_internal.h"
#include "scalar_interp_messages.h"

namespace scalar_interp_detail {

namespace {

constexpr unsigned REG_BYTES = 32;
constexpr unsigned FB_SOURCES = 7, FB_COLOR0 = 0, FB_COLOR1 = 1, FB_SRC0_ALPHA = 2,
                   FB_SRC_DEPTH = 3, FB_DST_DEPTH = 4, FB_OMASK = 5, FB_COMPONENTS = 6;

pav_scalar_reg typed(pav_scalar_reg r, unsigned type) {
  r.hw.type = type & 15;
  return r;
}

pav_scalar_reg imm(uint32_t v) { return synthesized_imm_ud(v); }

pav_scalar_reg mrf(unsigned nr, unsigned type) {
  pav_scalar_reg r = pav_bad_reg;
  r.hw.file = PAV_MESSAGE_REGISTER_FILE;
  r.hw.nr = nr;
  r.hw.type = type & 15;
  r.hw.vstride = PAV_VSTRIDE_8;
  r.hw.width = PAV_WIDTH_8;
  r.hw.hstride = PAV_HSTRIDE_1;
  r.stride = 1;
  return r;
}

bool is_bad(const pav_scalar_reg &r) { return r.hw.file == PAV_BAD_FILE; }

// Component k of a value at a width: k x width elements further.
pav_scalar_reg component(pav_scalar_reg r, unsigned k, unsigned width) {
  if (r.hw.file == PAV_IMMEDIATE_VALUE || r.hw.file == PAV_BAD_FILE)
    return r;
  if (r.hw.file == PAV_GENERAL_REGISTER_FILE) {
    r.hw.nr += k * width * interp_rules::type_bytes(r.hw.type) / REG_BYTES;
    return r;
  }
  r.offset = uint16_t(r.offset + k * width * interp_rules::type_bytes(r.hw.type) * r.stride);
  return r;
}

float interp_value(unsigned mode, uint32_t bits, bool noperspective, unsigned pixel, unsigned k,
                   uint32_t ox, uint32_t oy) {
  uint32_t h = mode * 0x9e3779b1u ^ bits * 0x85ebca77u ^ (noperspective ? 0xc2b2ae3du : 0) ^
               pixel * 0x27d4eb2fu ^ k * 0x165667b1u ^ ox * 0xd3a2646cu ^ oy * 0xfd7046c5u;
  h ^= h >> 15;
  return float(h % 4096) / 4096.0f;
}

// The bits a pixel-interpolator descriptor takes for itself.
constexpr uint32_t PI_MODE = 0x3000, PI_NOPERSPECTIVE = 0x4000, PI_SIMD16 = 0x10000,
                   PI_UPPER = 0x800;

} // namespace

pav_scalar_reg machine::payload_reg(const pav_scalar_reg &base, unsigned k, unsigned type) const {
  pav_scalar_reg r = typed(base, type);
  r.hw.negate = 0;
  r.hw.abs = 0;
  if (r.hw.file == PAV_GENERAL_REGISTER_FILE) {
    r.hw.nr += k;
    r.hw.vstride = PAV_VSTRIDE_8;
    r.hw.width = PAV_WIDTH_8;
    r.hw.hstride = PAV_HSTRIDE_1;
  } else {
    r.offset = uint16_t(r.offset + k * REG_BYTES);
  }
  r.stride = 1;
  return r;
}

uint32_t machine::payload_dword(const pav_scalar_reg &base, unsigned k, unsigned d,
                                bool *defined) {
  const pav_scalar_reg r = payload_reg(base, k, PAV_TYPE_UD);
  if (defined) {
    *defined = true;
    if (r.hw.file == PAV_VGRF) {
      const size_t at = size_t(r.offset) + 4 * d;
      if (r.hw.nr >= st.vgrf.size() || at + 4 > st.vgrf[r.hw.nr].size())
        fail("a payload beyond vgrf%u", r.hw.nr);
      for (unsigned b = 0; b < 4; b++)
        *defined = *defined && st.vgrf_written[r.hw.nr][at + b];
      if (!*defined)
        return 0;
    }
  }
  return uint32_t(read_raw(r, d, false));
}

bool machine::run_as(const pav_scalar_insn &logical) {
  const pav_scalar_insn *saved = cur;
  cur = &logical;
  bool done = send_message() || message() || urb_message();
  if (!done) {
    alu();
    done = true;
  }
  cur = saved;
  return done;
}

// ---- Logical forms -----------------------------------------------------------------------

void machine::fb_write_logical() {
  if (cur->sources != FB_SOURCES || cur->src[FB_COMPONENTS].hw.file != PAV_IMMEDIATE_VALUE)
    fail("fb_write_logical without its seven sources");
  const unsigned n = cur->src[FB_COMPONENTS].hw.ud;
  if (n > 4)
    fail("%u colour components", n);
  const unsigned width = cur->exec_size;
  for (unsigned c = 0; c < width; c++) {
    bool strict;
    if (!enabled(c, &strict))
      continue;
    scalar_interp_fb_pixel px;
    px.target = cur->target;
    px.pixel = cur->group + c;
    px.last = cur->last_rt;
    px.dual = !is_bad(cur->src[FB_COLOR1]);
    for (unsigned set = 0; set < (px.dual ? 2u : 1u); set++)
      for (unsigned k = 0; k < n; k++) {
        const pav_scalar_reg &s = cur->src[set ? FB_COLOR1 : FB_COLOR0];
        const pav_scalar_reg r = component(typed(s, PAV_TYPE_UD), k, width);
        // A colour component nothing wrote (the payload of a program writing no colour) is
        // undefined, not an error.
        if (r.hw.file == PAV_VGRF) {
          const size_t at = size_t(r.offset) + size_t(c) * 4 * r.stride;
          if (r.hw.nr >= st.vgrf_written.size() || at + 4 > st.vgrf_written[r.hw.nr].size() ||
              !st.vgrf_written[r.hw.nr][at])
            continue;
        }
        px.color[4 * set + k] = uint32_t(read_raw(r, c, strict));
        px.color_defined |= uint8_t(1u << (4 * set + k));
      }
    auto one = [&](unsigned src, bool *has, uint32_t *v) {
      if (is_bad(cur->src[src]))
        return;
      *has = true;
      *v = uint32_t(read_raw(cur->src[src], c, strict));
    };
    if (width >= 8)
      one(FB_SRC0_ALPHA, &px.has_src0_alpha, &px.src0_alpha);
    one(FB_OMASK, &px.has_omask, &px.omask);
    px.omask &= 0xffff;
    one(FB_SRC_DEPTH, &px.has_src_depth, &px.src_depth);
    one(FB_DST_DEPTH, &px.has_dst_depth, &px.dst_depth);
    st.fb_writes.push_back(px);
  }
}

void machine::interp_logical(unsigned mode, unsigned pixel_base) {
  if (cfg.fragment) {
    fragment_interp(mode);
    return;
  }
  const unsigned width = cur->exec_size;
  const pav_scalar_reg &bits_src = cur->src[1];
  const uint32_t bits =
      uint32_t(read_raw(typed(bits_src, PAV_TYPE_UD), 0, false)) & ~(PI_MODE | PI_NOPERSPECTIVE | PI_SIMD16 | PI_UPPER);
  if (cur->sources > 2 && !is_bad(cur->src[2])) {
    const pav_scalar_reg &f = cur->src[2];
    if (f.hw.file != PAV_ARCHITECTURE_REGISTER_FILE || (f.hw.nr & ~1u) != PAV_ARF_FLAG)
      fail("the dynamic-mode source is no flag register");
    const unsigned flag = (f.hw.nr - PAV_ARF_FLAG) * 2 + f.hw.subnr / 2;
    mode = flag_bit(16 * flag + (width >= 8 ? cur->group : 0)) ? 1 : 0;
  }
  const unsigned comps = cur->size_written / (width * 4) ? cur->size_written / (width * 4) : 1;
  for (unsigned c = 0; c < width; c++) {
    bool strict;
    if (!enabled(c, &strict))
      continue;
    uint32_t ox = 0, oy = 0;
    if (mode == 3) {
      ox = uint32_t(read_raw(component(typed(cur->src[0], PAV_TYPE_UD), 0, width), c, strict));
      oy = uint32_t(read_raw(component(typed(cur->src[0], PAV_TYPE_UD), 1, width), c, strict));
    }
    for (unsigned k = 0; k < comps; k++) {
      const float f = interp_value(mode, bits, cur->interp_noperspective, pixel_base + c, k, ox, oy);
      uint32_t u;
      memcpy(&u, &f, 4);
      write_raw(component(typed(cur->dst, PAV_TYPE_UD), k, width), c, u);
    }
  }
}

void machine::urb_read() {
  const unsigned width = cur->exec_size;
  const unsigned comps = cur->size_written / (width * 4);
  for (unsigned c = 0; c < width; c++) {
    bool strict;
    if (!enabled(c, &strict))
      continue;
    const uint32_t handle = uint32_t(read_raw(typed(cur->src[0], PAV_TYPE_UD), c, strict));
    const uint64_t slot = is_bad(cur->src[1]) ? 0 : read_raw(typed(cur->src[1], PAV_TYPE_UD), c, strict);
    const auto it = st.urb.find(handle);
    if (it == st.urb.end())
      fail("channel %u reads URB entry %u, which does not exist", c, handle);
    for (unsigned k = 0; k < comps; k++) {
      const uint64_t d = (uint64_t(cur->offset) + slot) * 4 + k;
      if (d >= it->second.size() || !st.urb_written[handle][d])
        fail("channel %u reads dword %llu of URB entry %u, which nothing wrote", c,
             (unsigned long long)d, handle);
      write_raw(component(typed(cur->dst, PAV_TYPE_UD), k, width), c, it->second[d]);
    }
  }
}

void machine::buffer_size() {
  if (!cfg.memory)
    fail("a buffer-size query without memory");
  const uint32_t index = uint32_t(read_raw(typed(cur->src[0], PAV_TYPE_UD), 0, false));
  uint32_t set = 0, binding = index, element = 0;
  if (index < cfg.memory->binding_table.size()) {
    set = cfg.memory->binding_table[index].set;
    binding = cfg.memory->binding_table[index].binding;
    element = cfg.memory->binding_table[index].element;
  }
  const interp_buffer *buf = nullptr;
  for (auto *list : {&cfg.memory->ssbos, &cfg.memory->ubos})
    for (const interp_buffer &b : *list)
      if (!buf && b.set == set && b.binding == binding && b.element == element)
        buf = &b;
  if (!buf)
    fail("no buffer is bound at binding-table index %u", index);
  const unsigned width = cur->exec_size;
  const unsigned comps = cur->size_written / (width * 4);
  for (unsigned c = 0; c < width; c++) {
    bool strict;
    if (!enabled(c, &strict))
      continue;
    read_raw(typed(cur->src[2], PAV_TYPE_UD), c, strict); // the level must be defined
    for (unsigned k = 0; k < comps; k++)
      write_raw(component(typed(cur->dst, PAV_TYPE_UD), k, width), c,
                k == 0 ? uint32_t(buf->bytes.size()) : 0);
  }
}

bool machine::send_message() {
  switch (cur->opcode) {
  case PAV_OPCODE_FB_WRITE_LOGICAL:
    fb_write_logical();
    return true;
  case PAV_OPCODE_INTERP_SAMPLE:
    interp_logical(1, cur->group);
    return true;
  case PAV_OPCODE_INTERP_SHARED_OFFSET:
    interp_logical(0, cur->group);
    return true;
  case PAV_OPCODE_INTERP_PER_SLOT_OFFSET:
    interp_logical(3, cur->group);
    return true;
  case PAV_OPCODE_URB_READ_LOGICAL:
    urb_read();
    return true;
  case PAV_OPCODE_GET_BUFFER_SIZE:
    buffer_size();
    return true;
  default:
    return lowered_send();
  }
}

// ---- Lowered forms -----------------------------------------------------------------------

bool machine::lowered_send() {
  const pav_scalar_insn &in = *cur;
  const unsigned op = in.opcode;
  const unsigned width = in.exec_size;
  const unsigned gen = cfg.verx10;

  // The descriptor with the run-time bits of source 0.
  auto full_desc = [&]() -> uint32_t {
    const pav_scalar_reg &s = in.src[0];
    if (s.hw.file == PAV_IMMEDIATE_VALUE)
      return in.desc | s.hw.ud;
    return in.desc | uint32_t(read_raw(typed(s, PAV_TYPE_UD), 0, false));
  };

  if (surface_message())
    return true;

  if (op == PAV_OPCODE_FB_WRITE || (op == PAV_OPCODE_VIRTUAL_SEND && in.sfid == 5)) {
    // Render-target write.
    unsigned subtype, target, pixel_base;
    bool last;
    pav_scalar_reg base;
    bool implied_header = false;
    if (op == PAV_OPCODE_VIRTUAL_SEND) {
      if (gen < 70)
        fail("a render-cache send before generation 7");
      const uint32_t desc = full_desc();
      if (((desc >> 14) & 0xf) != 12)
        fail("render-cache message type %u is not modelled", (desc >> 14) & 0xf);
      target = desc & 0xff;
      subtype = (desc >> 8) & 7;
      last = (desc >> 12) & 1;
      pixel_base = ((desc >> 11) & 1) * 16;
      base = in.src[1];
    } else {
      if (gen >= 70 || in.base_mrf < 0)
        fail("fb_write without message registers");
      target = in.target;
      last = in.last_rt;
      subtype = width == 16 ? 0 : 4;
      pixel_base = (in.group / 16) * 16;
      base = mrf(unsigned(in.base_mrf), PAV_TYPE_UD);
      implied_header = gen < 60;
      if (implied_header && (in.sources != 1 || in.src[0].hw.file != PAV_GENERAL_REGISTER_FILE ||
                             in.src[0].hw.nr != 0))
        fail("fb_write of generations 4 and 5 without g0 for its header");
    }
    if (subtype != 0 && subtype != 2 && subtype != 3 && subtype != 4)
      fail("render-target write subtype %u is not modelled", subtype);
    const bool dual = subtype == 2 || subtype == 3;
    const unsigned regs_per = subtype == 0 ? 2 : 1;
    if ((subtype == 0) != (width == 16))
      fail("a render-target write of subtype %u at execution size %u", subtype, width);
    if (subtype == 3)
      pixel_base += 8;
    else if (subtype == 4)
      pixel_base += in.group % 16;
    unsigned k = 0;
    uint32_t header0 = 0, enables = 0xffff;
    const bool header = in.header_size != 0;
    if (header) {
      if (implied_header) {
        pav_scalar_reg g0 = pav_bad_reg;
        g0.hw.file = PAV_GENERAL_REGISTER_FILE;
        g0.hw.type = PAV_TYPE_UD;
        header0 = payload_dword(g0, 0, 0, nullptr);
        enables = header0 & 0xffff;
      } else {
        header0 = payload_dword(base, 0, 0, nullptr);
        enables = payload_dword(base, 1, 7, nullptr) & 0xffff;
      }
      k = 2;
    }
    if (cfg.rt.aa_stencil)
      k += 1;
    const bool has_alpha = header && !implied_header && (header0 & 0x800);
    const unsigned alpha_at = k;
    if (has_alpha)
      k += width / 8;
    const unsigned omask_at = k;
    if (cfg.rt.omask)
      k += 1;
    const unsigned color_at = k;
    k += (dual ? 8 : 4) * regs_per;
    const unsigned src_depth_at = k;
    if (cfg.rt.src_depth)
      k += regs_per;
    const unsigned dst_depth_at = k;
    if (cfg.rt.dst_depth)
      k += regs_per;
    if (k != in.mlen)
      fail("a render-target write of %u registers where its layout takes %u", unsigned(in.mlen), k);
    // Register and dword of channel c of an entry of regs_per registers at reg; generations 4
    // and 5 at SIMD16 put slots 8-15 of the colours four registers after slots 0-7.
    auto color_place = [&](unsigned comp, unsigned c, unsigned *reg, unsigned *dw) {
      if (implied_header && width == 16) {
        *reg = color_at + comp + (c / 8) * 4;
      } else {
        *reg = color_at + comp * regs_per + c / 8;
      }
      *dw = c % 8;
    };
    for (unsigned c = 0; c < width; c++) {
      bool strict;
      if (!enabled(c, &strict))
        continue;
      const unsigned pixel = pixel_base + c;
      if (header && !((enables >> (pixel % 16)) & 1))
        continue;
      scalar_interp_fb_pixel px;
      px.target = target;
      px.pixel = pixel;
      px.last = last;
      px.dual = dual;
      for (unsigned comp = 0; comp < (dual ? 8u : 4u); comp++) {
        unsigned reg, dw;
        color_place(comp, c, &reg, &dw);
        bool defined;
        px.color[comp] = payload_dword(base, reg, dw, &defined);
        if (defined)
          px.color_defined |= uint8_t(1u << comp);
      }
      auto entry = [&](unsigned at, unsigned per, bool *has, uint32_t *v) {
        *has = true;
        *v = payload_dword(base, at + (per > 1 ? c / 8 : 0), c % 8, nullptr);
      };
      if (has_alpha)
        entry(alpha_at, 2, &px.has_src0_alpha, &px.src0_alpha);
      if (cfg.rt.omask) {
        px.has_omask = true;
        const uint32_t pair = payload_dword(base, omask_at, (pixel % 16) / 2, nullptr);
        px.omask = (pixel % 2 ? pair >> 16 : pair) & 0xffff;
      }
      if (cfg.rt.src_depth)
        entry(src_depth_at, regs_per, &px.has_src_depth, &px.src_depth);
      if (cfg.rt.dst_depth)
        entry(dst_depth_at, regs_per, &px.has_dst_depth, &px.dst_depth);
      st.fb_writes.push_back(px);
    }
    return true;
  }

  if (op == PAV_OPCODE_VARYING_PULL_CONST_GFX4) {
    if (gen >= 70 || in.base_mrf < 0 || in.mlen != width / 8 + 1 || in.header_size != 1 ||
        in.sources != 1)
      fail("varying_pull_const_gfx4 without its message registers");
    synthesized s(in, PAV_OPCODE_VARYING_PULL_CONST_LOGICAL,
                  {in.src[0], pav_bad_reg, mrf(unsigned(in.base_mrf) + 1, PAV_TYPE_UD), pav_bad_reg});
    return run_as(s.insn);
  }

  if ((op == PAV_OPCODE_POW || op == PAV_OPCODE_INT_QUOT || op == PAV_OPCODE_INT_REM) &&
      in.mlen != 0 && in.sources == 1) {
    if (gen >= 60 || in.base_mrf < 0)
      fail("a one-operand %s outside the math messages of generations 4 and 5",
           scalar_opcode_name(op));
    // pow keeps its base, the divisions their divisor; the other operand is in the message
    // register after the first.
    const pav_scalar_reg moved = mrf(unsigned(in.base_mrf) + 1, in.src[0].hw.type);
    synthesized s(in, op, {});
    pav_scalar_insn_resize_srcs(&s.insn, 2);
    s.insn.src[0] = op == PAV_OPCODE_POW ? in.src[0] : moved;
    s.insn.src[1] = op == PAV_OPCODE_POW ? moved : in.src[0];
    s.insn.saturate = in.saturate;
    s.insn.cond_mod = in.cond_mod;
    return run_as(s.insn);
  }

  if (op != PAV_OPCODE_VIRTUAL_SEND)
    return false;

  switch (in.sfid) {
  case 2: { // sampler
    const uint32_t desc = full_desc();
    const uint32_t surface = desc & 0xff;
    // Message type and SIMD mode: bits 12-16 and 17-18 from generation 7, 12-15 and 16-17 on
    // 5 and 6; generations 4 and 4.5 have no SIMD field here.
    uint32_t type, simd;
    if (gen >= 70) {
      type = (desc >> 12) & 0x1f;
      simd = (desc >> 17) & 3;
    } else if (gen >= 50) {
      type = (desc >> 12) & 0xf;
      simd = (desc >> 16) & 3;
    } else {
      type = (desc >> 12) & 0xf;
      simd = 1;
    }
    const uint32_t resinfo = gen == 40 ? 11 : 10;
    if (type == resinfo) {
      if (simd != 1 || in.mlen != width / 8)
        fail("resinfo with SIMD mode %u and %u registers", simd, unsigned(in.mlen));
      synthesized s(in, PAV_OPCODE_GET_BUFFER_SIZE, {imm(surface), pav_bad_reg, typed(in.src[1], PAV_TYPE_UD)});
      s.insn.dst = typed(in.dst, PAV_TYPE_UD);
      s.insn.exec_size = uint8_t(width > 8 ? 8 : width);
      return run_as(s.insn);
    }
    if (type == 7 && gen >= 70) {
      if (simd != (width > 8 ? 2u : 1u) || in.mlen != width / 8)
        fail("ld with SIMD mode %u and %u registers at execution size %u", simd, unsigned(in.mlen), width);
      synthesized s(in, PAV_OPCODE_VARYING_PULL_CONST_LOGICAL,
                    {imm(surface), pav_bad_reg, payload_reg(in.src[1], 0, PAV_TYPE_UD), pav_bad_reg});
      return run_as(s.insn);
    }
    fail("sampler message type %u is not modelled", type);
  }
  case 6: { // URB
    const uint32_t desc = in.desc;
    const unsigned urb_op = desc & 0xf;
    const bool g8 = gen >= 80;
    const uint32_t offset = g8 ? (desc >> 4) & 0x7ff : (desc >> 3) & 0x7ff;
    const bool per_slot = g8 ? (desc >> 17) & 1 : (desc >> 16) & 1;
    const bool mask = g8 && ((desc >> 15) & 1);
    if (width != 8)
      fail("a SIMD8 URB message at execution size %u", width);
    const pav_scalar_reg p = in.src[1];
    if (urb_op == 8) {
      if (in.mlen != 1u + per_slot || in.header_size != in.mlen)
        fail("a URB read of %u registers", unsigned(in.mlen));
      synthesized s(in, PAV_OPCODE_URB_READ_LOGICAL,
                    {payload_reg(p, 0, PAV_TYPE_UD), per_slot ? payload_reg(p, 1, PAV_TYPE_UD) : pav_bad_reg});
      s.insn.offset = offset;
      return run_as(s.insn);
    }
    if (urb_op == 7) {
      const unsigned h = 1 + per_slot + mask;
      if (in.mlen < h || in.mlen - h > 8)
        fail("a URB write of %u registers behind %u header registers", unsigned(in.mlen), h);
      synthesized s(in, PAV_OPCODE_URB_WRITE_LOGICAL,
                    {payload_reg(p, 0, PAV_TYPE_UD), per_slot ? payload_reg(p, 1, PAV_TYPE_UD) : pav_bad_reg,
                     mask ? payload_reg(p, h - 1, PAV_TYPE_UD) : pav_bad_reg, payload_reg(p, h, PAV_TYPE_UD),
                     imm(in.mlen - h)});
      s.insn.offset = offset;
      return run_as(s.insn);
    }
    fail("URB opcode %u is not modelled", urb_op);
  }
  case 9: { // constant cache
    if (gen < 70)
      fail("a constant-cache send before generation 7");
    const uint32_t desc = full_desc();
    if (((desc >> 14) & 0x1f) != 0)
      fail("constant-cache message type %u is not modelled", (desc >> 14) & 0x1f);
    static const uint32_t sizes[8] = {16, 0, 32, 64, 128, 0, 0, 0};
    const uint32_t size = sizes[(desc >> 8) & 7];
    if (!size)
      fail("constant block code %u is not modelled", (desc >> 8) & 7);
    if (in.mlen != 1 || in.header_size == 0)
      fail("a constant block read of %u registers", unsigned(in.mlen));
    const uint32_t units = payload_dword(in.src[1], 0, 2, nullptr);
    synthesized s(in, PAV_OPCODE_UNIFORM_PULL_CONST,
                  {imm(desc & 0xff), pav_bad_reg, imm(units * 16), imm(size)});
    return run_as(s.insn);
  }
  case 11: { // pixel interpolator
    const uint32_t desc = full_desc();
    const unsigned mode = (desc >> 12) & 3;
    if (((desc >> 16) & 1) != (width == 16 ? 1u : 0u))
      fail("an interpolator message whose SIMD16 bit disagrees with execution size %u", width);
    if (mode == 2)
      fail("interpolator mode 2 is not modelled");
    if (in.mlen != (mode == 3 ? width / 4 : 1u))
      fail("an interpolator message of %u registers in mode %u", unsigned(in.mlen), mode);
    const unsigned logical = mode == 1 ? PAV_OPCODE_INTERP_SAMPLE
                             : mode == 0 ? PAV_OPCODE_INTERP_SHARED_OFFSET
                                         : PAV_OPCODE_INTERP_PER_SLOT_OFFSET;
    synthesized s(in, logical,
                  {mode == 3 ? payload_reg(in.src[1], 0, PAV_TYPE_UD) : pav_bad_reg,
                   imm(desc & ~(PI_MODE | PI_NOPERSPECTIVE | PI_SIMD16 | PI_UPPER)), pav_bad_reg});
    s.insn.interp_noperspective = (desc >> 14) & 1;
    const pav_scalar_insn *saved = cur;
    cur = &s.insn;
    interp_logical(mode, ((desc >> 11) & 1) * 16 + in.group % 16);
    cur = saved;
    return true;
  }
  default:
    fail("a send to shared function %u is not modelled", unsigned(in.sfid));
  }
}

} // namespace scalar_interp_detail
