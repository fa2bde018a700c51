// Region restrictions: each operand's own region description, and how the bytes the operands
// touch lie in the 32-byte general registers and line up between destination and sources.
#include <cstdint>

#include "korva/backend/isa/pav_validate_internal.h"

using namespace pav_validate_detail;

namespace {

// The bytes one element of size s at byte offset o covers in a 64-byte window.
uint64_t element_mask(unsigned size, unsigned offset) {
  uint64_t bits = size >= 64 ? ~uint64_t(0) : (uint64_t(1) << size) - 1;
  return bits << (offset % 64);
}

// A source's region in decoded form.
struct region {
  unsigned e, w, v, h, s, b;
};

region source_region(const view &v, int s, unsigned size) {
  return {v.exec_size(), v.src_width(s), v.src_vstride(s), v.src_hstride(s), size, v.src_subreg(s)};
}

// The element size an operand's region counts in: generation 7.0 walks the regions of 64-bit
// data in dwords (the execution size counts dword pairs).
unsigned region_element_size(const view &v, int type) {
  const unsigned size = type_size(type);
  return v.d->verx10 == 70 && size == 8 ? 4 : size;
}

// The byte offset of channel i's element (rows of r.w elements, unwrapped).
unsigned element_offset(const region &r, unsigned i) {
  return r.b + (i / r.w) * r.v * r.s + (i % r.w) * r.h * r.s;
}

// True when some row of the region has bytes in both registers of its 64-byte window.
bool row_crosses_register(const region &r) {
  if (r.e < r.w)
    return false;
  for (unsigned row = 0; row < r.e / r.w; row++) {
    unsigned start = r.b + row * r.v * r.s;
    const unsigned last = start + (r.w - 1) * r.h * r.s;
    if (last < 64) {
      // No element of the row wraps round the window: its bytes start at its first element and
      // end with its last.
      if (r.s && start < 32 && last + r.s > 32)
        return true;
      continue;
    }
    uint64_t mask = 0;
    for (unsigned x = 0; x < r.w; x++)
      mask |= element_mask(r.s, start + x * r.h * r.s);
    if ((mask & 0xffffffffu) && (mask >> 32))
      return true;
  }
  return false;
}

void check_align16_regions(const view &v, pav_error_text *t) {
  if (v.has_dst() && !v.dst_is_null() && v.get(PAV_F_DST_HSTRIDE) != 1)
    error(t, "Destination Horizontal Stride must be 1");
  for (int s = 0; s < v.n && s < 2; s++) {
    if (v.src_is_imm(s))
      continue;
    unsigned vs = v.src_vstride_field(s);
    if (v.d->verx10 < 75) {
      if (vs != PAV_VSTRIDE_0 && vs != PAV_VSTRIDE_4)
        error(t, "In Align16 mode, only VertStride of 0 or 4 is allowed");
    } else if (vs != PAV_VSTRIDE_0 && vs != PAV_VSTRIDE_2 && vs != PAV_VSTRIDE_4) {
      error(t, "In Align16 mode, only VertStride of 0, 2, or 4 is allowed");
    }
  }
}

void check_align1_source(const view &v, int s, pav_error_text *t) {
  region r = source_region(v, s, region_element_size(v, v.src_type(s)));
  if (r.e < r.w)
    error(t, "ExecSize must be greater than or equal to Width");
  if (r.e == r.w && r.h != 0 && r.v != r.w * r.h)
    error(t, "If ExecSize = Width and HorzStride \u2260 0, VertStride must be set to Width * HorzStride");
  if (r.w == 1 && r.h != 0)
    error(t, "If Width = 1, HorzStride must be 0 regardless of the values of ExecSize and VertStride");
  if (r.e == 1 && r.w == 1 && (r.v != 0 || r.h != 0))
    error(t, "If ExecSize = Width = 1, both VertStride and HorzStride must be 0");
  if (r.v == 0 && r.h == 0 && r.w != 1)
    error(t, "If VertStride = HorzStride = 0, Width must be 1 regardless of the value of ExecSize");
  if (row_crosses_register(r))
    error(t, "VertStride must be used to cross GRF register boundaries");
}

// The channels of an operand's region that the alignment rules look at (the first 32), each
// element's bytes within the operand's 64-byte window: the rules read them only once every
// element of those channels lies in the window (no element wraps round it).
struct channel_bytes {
  region r;
  unsigned channels; // 0 when the region has no element (execution size below its width)

  unsigned offset(unsigned i) const { return element_offset(r, i); }
  // Whether channel i has a byte in the window's second register.
  bool in_second(unsigned i) const { return r.s && offset(i) + r.s > 32; }
  // How many registers the elements reach into: 2 when one reaches the second register of the
  // window, 1 when one has a byte in the first only, else 0. The last channel's element ends
  // furthest: offsets grow with the row and the place in it.
  unsigned registers() const {
    if (!channels || !r.s)
      return 0;
    return in_second(channels - 1) ? 2 : 1;
  }
};

channel_bytes source_bytes(const region &r) {
  return {r, r.e < r.w ? 0 : r.e < 32 ? r.e : 32};
}

bool is_packed_word_source(const view &v, int s) {
  int type = v.src_type(s);
  if (type != PAV_TYPE_W && type != PAV_TYPE_UW)
    return false;
  unsigned w = v.src_width(s), h = v.src_hstride(s);
  return v.src_vstride(s) == w && (w == 1 ? h == 0 : h == 1);
}

// The rules of a destination that spans two registers on generations up to 7.
void check_two_register_destination(const view &v, const channel_bytes &dst, const channel_bytes src[2],
                                    const unsigned src_regs[2], pav_error_text *t) {
  unsigned e = v.exec_size();
  for (int s = 0; s < v.n && s < 2; s++) {
    if (src_regs[s] != 2)
      continue;
    // Channels past an operand's first 32 (or of a region without elements) have no bytes.
    auto second = [](const channel_bytes &c, unsigned i) { return i < c.channels && c.in_second(i); };
    for (unsigned i = 0; i < e && i < 32; i++)
      if (second(dst, i) != second(src[s], i)) {
        error(t, "Each destination register must be entirely derived from one source register");
        break;
      }
    for (unsigned i = 0; i < src[s].channels; i++) {
      if (!src[s].in_second(i))
        continue;
      int offset = int(src[s].offset(i)) - 32;
      if (offset != int(v.src_subreg(s)) && v.n == 2)
        error(t, "The offset from the two source registers must be the same");
      break;
    }
  }

  bool dst_packed_dword = e > 1 && v.dst_stride() == 1 && type_size(v.dst_type()) == 4;
  bool breaks = false;
  if (v.n >= 1 && src_regs[0] == 1 && !v.src_is_scalar(0))
    breaks |= !(dst_packed_dword && is_packed_word_source(v, 0));
  if (v.n == 2 && src_regs[1] == 1 && !v.src_is_scalar(1))
    breaks = true;
  if (breaks)
    error(t, "When the destination spans two registers, the source must span two registers\n\t       "
             "(exceptions for scalar sources, and packed-word to packed-dword expansion for src0)");
}

} // namespace

pav_error_text pav_validate_detail::region_parameters(const view &v) {
  pav_error_text t = {};
  if (v.n == 3)
    return t;
  if (v.align16()) {
    check_align16_regions(v, &t);
    return t;
  }
  for (int s = 0; s < v.n && s < 2; s++)
    if (!v.src_is_imm(s))
      check_align1_source(v, s, &t);
  if (v.has_dst() && !v.dst_is_null() && v.get(PAV_F_DST_HSTRIDE) == 0)
    error(&t, "Destination Horizontal Stride must not be 0");
  return t;
}

pav_error_text pav_validate_detail::region_alignment(const view &v) {
  pav_error_text t = {};
  if (v.n == 3 || v.align16() || v.is_send())
    return t;
  unsigned e = v.exec_size();

  channel_bytes src[2] = {};
  for (int s = 0; s < v.n && s < 2; s++) {
    if (v.src_indirect(s) || v.src_is_imm(s))
      continue;
    region r = source_region(v, s, region_element_size(v, v.src_type(s)));
    src[s] = source_bytes(r);
    // Unsigned on purpose: with the execution size below the width the first factor wraps.
    uint32_t last = ((r.e / r.w - 1) * r.v + (r.w - 1) * r.h) * r.s + r.b;
    if (last >= 64)
      error(&t, "A source cannot span more than 2 adjacent GRF registers");
  }

  if (!v.has_dst() || v.dst_is_null())
    return t;
  unsigned d = v.dst_stride(), size = region_element_size(v, v.dst_type()), b = v.dst_subreg();
  if ((e - 1) * d * size + b >= 64)
    error(&t, "A destination cannot span more than 2 adjacent GRF registers");
  if (t.length)
    return t;

  // The destination as a region of one row.
  const channel_bytes dst = {{e, e, 0, d, size, b}, e < 32 ? e : 32};
  unsigned dst_regs = dst.registers();
  unsigned src_regs[2] = {src[0].registers(), src[1].registers()};

  if (v.d->ver <= 8 && dst_regs == 1 && (src_regs[0] == 2 || src_regs[1] == 2)) {
    unsigned upper = 0, lower = 0;
    for (unsigned i = 0; i < dst.channels; i++)
      (dst.offset(i) + size > 16 ? upper : lower)++;
    if (upper && lower && upper != lower)
      error(&t, "Writes must be to only one OWord or evenly split between OWords");
    return t;
  }

  if ((v.d->ver <= 8 || v.ir() == PAV_OPCODE_MATH) && dst_regs == 2) {
    unsigned second = 0, first = 0;
    for (unsigned i = 0; i < dst.channels; i++)
      (dst.in_second(i) ? second : first)++;
    if (second != first)
      error(&t, "Writes must be evenly split between the two destination registers");
  }

  if (v.d->ver >= 8 || dst_regs != 2)
    return t;
  check_two_register_destination(v, dst, src, src_regs, &t);
  return t;
}

pav_error_text pav_check_region_parameters(const pav_isa_info *isa, const pav_native_insn *insn) {
  return region_parameters(make_view(isa, insn));
}

pav_error_text pav_check_region_alignment(const pav_isa_info *isa, const pav_native_insn *insn) {
  return region_alignment(make_view(isa, insn));
}
