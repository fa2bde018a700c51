// The fragment thread of the interpreter: the payload and setup data a description of pixels
// gives, the IR interpreter's view of the same pixels, and the instructions that read them:
// pixel_x and pixel_y (the x and y halves of the pixel-centre add), linterp (a x + b y + d from
// the barycentric coordinates and an attribute's setup values 0, 1 and 3) and the pixel
// interpolator of a fragment model.
#include "scalar_interp_fragment.h"

#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "scalar_interp_internal.h"

namespace {

constexpr unsigned REG = 32;
constexpr float CENTRE = 0.5f;

void put32(std::vector<uint8_t> &bytes, size_t at, uint32_t v) {
  if (bytes.size() < at + 4)
    bytes.resize(at + 4);
  memcpy(bytes.data() + at, &v, 4);
}
void put16(std::vector<uint8_t> &bytes, size_t at, uint16_t v) {
  if (bytes.size() < at + 2)
    bytes.resize(at + 2);
  memcpy(bytes.data() + at, &v, 2);
}
uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
float as_float(uint64_t u) {
  const uint32_t v = uint32_t(u);
  float f;
  memcpy(&f, &v, 4);
  return f;
}
float depth_of(unsigned ch) { return (float(ch) + 0.5f) / 64; }
float w_of(unsigned ch) { return 1.0f + float(ch); }

} // namespace

std::array<float, 2> fragment_thread::position(unsigned ch, unsigned sample) const {
  if (ch < sample_positions.size() && sample < sample_positions[ch].size())
    return sample_positions[ch][sample];
  return {CENTRE, CENTRE};
}

interp_lane_pixel fragment_thread::pixel(unsigned ch) const {
  return {uint32_t(origin_x[ch / 4] + (ch & 1)), uint32_t(origin_y[ch / 4] + ((ch >> 1) & 1))};
}

interp_config fragment_ir_config(const fragment_thread &t) {
  interp_config c;
  c.workgroup_size[0] = t.width;
  c.subgroup_size = t.width;
  for (unsigned ch = 0; ch < t.width; ch++) {
    c.lane_pixels.push_back(t.pixel(ch));
    c.lane_sample_ids.push_back(t.sample_id[ch / 4]);
  }
  c.sample_positions = t.sample_positions;
  c.interp_planes = t.planes;
  // The model is on only with planes: give it one that nothing reads.
  if (c.interp_planes.empty())
    c.interp_planes[127] = {};
  c.inputs.assign(t.width, std::vector<uint8_t>(INTERP_IO_SLOTS * INTERP_IO_SLOT_BYTES));
  for (const auto &[slot, comps] : t.planes)
    for (unsigned k = 0; k < comps.size(); k++)
      for (auto &block : c.inputs)
        put32(block, size_t(slot) * INTERP_IO_SLOT_BYTES + 4 * k, bits(comps[k][2]));
  return c;
}

void fragment_scalar_config(const fragment_thread &t, unsigned verx10,
                            const pav_fs_thread_payload &payload, const int32_t urb_setup[64],
                            scalar_interp_config *cfg, scalar_interp_fragment *interp) {
  std::vector<uint8_t> &g = cfg->grf_init;
  g.assign(SCALAR_INTERP_GRF_REGS * REG, 0);
  // r0: the render-target array index in bits 26:16, the facing word (its sign the back face)
  // below.
  put16(g, 0, t.back_facing ? 0x8001 : 0x0001);
  put16(g, 2, uint16_t(t.layer & 0x7ff));
  const unsigned halves = (t.width + 15) / 16;
  for (unsigned h = 0; h < halves; h++) {
    const size_t r = size_t(1 + h) * REG;
    for (unsigned j = 0; j < 4; j++) {
      const unsigned s = 4 * h + j;
      // Sample numbers: a nibble per subspan, two subspans a byte (generation 8).
      if (verx10 >= 80)
        g[r + j / 2] = uint8_t(g[r + j / 2] | (t.sample_id[s] & 0xf) << (4 * (j % 2)));
      put16(g, r + 2 * (4 + 2 * j), t.origin_x[s]);
      put16(g, r + 2 * (5 + 2 * j), t.origin_y[s]);
    }
    put32(g, r + 28, (t.dispatch_mask >> (16 * h)) & 0xffff);
  }
  const unsigned w = t.width < 16 ? t.width : 16;
  for (unsigned h = 0; h < halves; h++) {
    for (unsigned m = 0; m < 6; m++) {
      const unsigned base = payload.barycentric_coord_reg[m][h];
      if (!base)
        continue;
      for (unsigned ch = 0; ch < w; ch++) {
        const unsigned lane = 16 * h + ch, group = ch / 8;
        const std::array<float, 2> p =
            m % 3 == 2 ? t.position(lane, t.sample_id[lane / 4]) : std::array<float, 2>{CENTRE, CENTRE};
        const size_t x = size_t(base + 2 * group) * REG + 4 * (ch % 8);
        put32(g, x, bits(p[0]));
        put32(g, x + REG, bits(p[1]));
      }
    }
    for (unsigned ch = 0; ch < w; ch++) {
      const unsigned lane = 16 * h + ch;
      if (payload.source_depth_reg[h])
        put32(g, size_t(payload.source_depth_reg[h]) * REG + 4 * ch, bits(depth_of(lane)));
      if (payload.source_w_reg[h])
        put32(g, size_t(payload.source_w_reg[h]) * REG + 4 * ch, bits(1.0f / w_of(lane)));
    }
  }
  // Setup data: attribute n's value k (0 the x factor, 1 the y factor, 3 the constant) of
  // component c at byte (4n + c) x 16 + 4k; the layer and viewport are in the header's.
  cfg->attrs.assign(64 * 64, 0);
  for (const auto &[slot, comps] : t.planes) {
    if (slot >= 64 || urb_setup[slot] < 0)
      continue;
    const unsigned shift = slot == 22 ? 1 : slot == 23 ? 2 : 0;
    for (unsigned k = 0; k < comps.size() && k + shift < 4; k++) {
      const size_t at = size_t(urb_setup[slot]) * 64 + 16 * (k + shift);
      put32(cfg->attrs, at, bits(comps[k][0]));
      put32(cfg->attrs, at + 4, bits(comps[k][1]));
      put32(cfg->attrs, at + 12, bits(comps[k][2]));
    }
  }
  interp->sample_positions.assign(t.width, {});
  for (unsigned ch = 0; ch < t.width; ch++)
    for (unsigned s = 0; s < 16; s++)
      interp->sample_positions[ch].push_back(t.position(ch, s));
  cfg->fragment = interp;
}

namespace scalar_interp_detail {

bool machine::fragment_message() {
  switch (cur->opcode) {
  case PAV_OPCODE_PIXEL_X:
  case PAV_OPCODE_PIXEL_Y: {
    // The source holds per subspan four x values, then four y values.
    const unsigned half = cur->opcode == PAV_OPCODE_PIXEL_Y ? 4 : 0;
    pav_scalar_reg src = cur->src[0];
    src.hw.type = PAV_TYPE_UW;
    std::vector<uint64_t> values(cur->exec_size);
    for (unsigned c = 0; c < cur->exec_size; c++) {
      bool strict;
      if (enabled(c, &strict))
        values[c] = read_raw(src, 8 * (c / 4) + half + c % 4, strict);
    }
    for (unsigned c = 0; c < cur->exec_size; c++) {
      bool strict;
      if (enabled(c, &strict))
        write_raw(cur->dst, c, values[c]);
    }
    return true;
  }
  case PAV_OPCODE_LINTERP: {
    // The setup data of a component: its x factor, its y factor 4 bytes on and its constant 12
    // bytes on (the plane a pln reads), as an attribute before register allocation or, after
    // it, in the registers the attribute area was given.
    const pav_scalar_reg &setup = cur->src[1];
    const bool attr = setup.hw.file == PAV_ATTR;
    if ((!attr && setup.hw.file != PAV_GENERAL_REGISTER_FILE) || !cfg.fragment)
      fail("linterp of other than a fragment thread's attribute");
    const unsigned width = cur->exec_size;
    pav_scalar_reg bx = cur->src[0], by = cur->src[0];
    bx.hw.type = by.hw.type = PAV_TYPE_F;
    by.offset = uint16_t(by.offset + width * 4);
    auto at = [&](unsigned bytes) {
      pav_scalar_reg r = setup;
      if (attr) {
        r.offset = uint16_t(r.offset + bytes);
      } else {
        const unsigned pos = r.hw.nr * 32 + r.hw.subnr + bytes;
        r.hw.nr = pos / 32;
        r.hw.subnr = pos % 32;
      }
      return r;
    };
    const pav_scalar_reg a = setup, b = at(4), d = at(12);
    for (unsigned c = 0; c < width; c++) {
      bool strict;
      if (!enabled(c, &strict))
        continue;
      const float x = as_float(read_raw(bx, c, strict)), y = as_float(read_raw(by, c, strict));
      const float v = as_float(read_raw(a, c, strict)) * x + as_float(read_raw(b, c, strict)) * y +
                      as_float(read_raw(d, c, strict));
      write_raw(cur->dst, c, bits(v));
    }
    return true;
  }
  default: return false;
  }
}

void machine::fragment_interp(unsigned mode) {
  const unsigned width = cur->exec_size;
  // The message's own bits: a sample number in bits 7:4, or a shared offset of two signed
  // 4-bit sixteenths.
  const uint32_t data = uint32_t(read_raw(cur->src[1], 0, false));
  bool centre = false;
  if (cur->sources > 2 && cur->src[2].hw.file != PAV_BAD_FILE) {
    // The run-time mode: per sample where the flag says the framebuffer is multisampled, the
    // pixel centre elsewhere.
    const pav_scalar_reg &f = cur->src[2];
    const unsigned flag = (f.hw.nr - PAV_ARF_FLAG) * 2 + f.hw.subnr / 2;
    centre = !flag_bit(16 * flag + (width >= 8 ? cur->group : 0));
  }
  auto sext4 = [](uint32_t v) { return float(int32_t(v << 28) >> 28); };
  for (unsigned c = 0; c < width; c++) {
    bool strict;
    if (!enabled(c, &strict))
      continue;
    const unsigned ch = cur->group + c;
    std::array<float, 2> p = {CENTRE, CENTRE};
    if (centre) {
    } else if (mode == 1) {
      const unsigned s = (data >> 4) & 0xf;
      if (ch < cfg.fragment->sample_positions.size() && s < cfg.fragment->sample_positions[ch].size())
        p = cfg.fragment->sample_positions[ch][s];
    } else if (mode == 0) {
      p = {CENTRE + sext4(data & 0xf) / 16, CENTRE + sext4(data >> 4 & 0xf) / 16};
    } else {
      pav_scalar_reg ox = cur->src[0], oy = cur->src[0];
      ox.hw.type = oy.hw.type = PAV_TYPE_D;
      oy.offset = uint16_t(oy.offset + width * 4);
      p = {CENTRE + float(int32_t(read_raw(ox, c, strict))) / 16,
           CENTRE + float(int32_t(read_raw(oy, c, strict))) / 16};
    }
    pav_scalar_reg dx = cur->dst, dy = cur->dst;
    dx.hw.type = dy.hw.type = PAV_TYPE_F;
    dy.offset = uint16_t(dy.offset + width * 4);
    write_raw(dx, c, bits(p[0]));
    write_raw(dy, c, bits(p[1]));
  }
}

} // namespace scalar_interp_detail
