// The scalar-IR interpreter's typed surfaces: typed_surface_read_logical,
// typed_surface_write_logical and typed_atomic_logical on the images of the message memory, the
// same images (texels of four 32-bit words, eight physical samples per pixel, x fastest, then y,
// then the layer) as the IR interpreter's binding form, so that image results compare across
// the two interpreters.
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "scalar_interp_internal.h"
#include "scalar_interp_messages.h"

namespace scalar_interp_detail {

namespace {

// Executes typed image reads, writes and atomics one channel at a time on an array of 32-bit texel
// words. The work is in typed_message, which finds the bound image, turns each enabled channel's
// coordinates into a word index, and touches that word. typed_send performs no access itself: it
// decodes a message descriptor into the logical operand layout that typed_message reads, then
// passes the synthesized instruction to run_as. Both return false for an operation that is not
// theirs, while a form they recognise but do not model goes to fail.
constexpr unsigned PHYSICAL_SAMPLES = 8;

// Changes only the type, so the bits are reinterpreted and not converted.
pav_scalar_reg as_ud(pav_scalar_reg r) {
  r.hw.type = PAV_TYPE_UD;
  return r;
}

// Component k of a value at a width.
pav_scalar_reg component_of(pav_scalar_reg r, unsigned k, unsigned width) {
  if (r.hw.file == PAV_IMMEDIATE_VALUE || r.hw.file == PAV_BAD_FILE)
    return r;
  // Components lie one after another, each a full set of channels: at width 8 and stride 1,
  // component 2 starts 2 * 8 * 4 = 64 bytes on. A stride of 0 adds nothing, so every component
  // reads the same scalar.
  r.offset = uint16_t(r.offset + k * width * 4 * r.stride);
  return r;
}

} // namespace

bool machine::typed_message() {
  const unsigned op = cur->opcode;
  if (op != PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL && op != PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL &&
      op != PAV_OPCODE_TYPED_ATOMIC_LOGICAL)
    return false;
  scalar_interp_memory &mem = *cfg.memory;
  const unsigned width = cur->exec_size;
  auto imm = [&](unsigned n) -> uint32_t {
    if (n >= cur->sources || cur->src[n].hw.file != PAV_IMMEDIATE_VALUE)
      fail("source %u is no immediate", n);
    return cur->src[n].hw.ud;
  };
  if (cur->src[PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE].hw.file != PAV_BAD_FILE)
    fail("bindless surface handles are not modelled");
  // The index is taken from channel 0 alone and serves all channels.
  const uint32_t index =
      uint32_t(read_raw(as_ud(cur->src[PAV_SURFACE_LOGICAL_SRC_SURFACE]), 0, false));
  // An index past the end of the binding table is used directly as the binding number, in set 0,
  // element 0.
  uint32_t set = 0, binding = index, element = 0;
  if (index < mem.binding_table.size()) {
    set = mem.binding_table[index].set;
    binding = mem.binding_table[index].binding;
    element = mem.binding_table[index].element;
  }
  interp_image *img = nullptr;
  for (interp_image &i : mem.images)
    if (i.set == set && i.binding == binding && i.element == element)
      img = &i;
  if (!img)
    fail("no image is bound at binding-table index %u", index);
  if (img->memory.enabled)
    fail("images in memory are not modelled");
  const unsigned dims = imm(PAV_SURFACE_LOGICAL_SRC_IMM_DIMS);
  const unsigned arg = imm(PAV_SURFACE_LOGICAL_SRC_IMM_ARG);
  if (dims < 1 || dims > 3)
    fail("a typed message of %u address components", dims);
  const pav_scalar_reg &address = cur->src[PAV_SURFACE_LOGICAL_SRC_ADDRESS];
  const pav_scalar_reg &data = cur->src[PAV_SURFACE_LOGICAL_SRC_DATA];
  // Without a real destination the results are dropped, but an atomic still updates its texel.
  const bool null_dst = cur->dst.hw.file == PAV_ARCHITECTURE_REGISTER_FILE ||
                        cur->dst.hw.file == PAV_BAD_FILE;
  // Atomics are exempt because their arg is an operation code, not a channel count.
  if (op != PAV_OPCODE_TYPED_ATOMIC_LOGICAL && (arg < 1 || arg > 4))
    fail("a typed message of %u channels", arg);
  // Channels run in ascending order, so when several hit one texel, each atomic sees the results
  // of the earlier ones and the last write stays.
  for (unsigned c = 0; c < width; c++) {
    bool strict;
    if (!enabled(c, &strict))
      continue;
    // Address components the message lacks stay 0, so a one-component access lands in row 0 of
    // layer 0.
    uint64_t xyz[3] = {0, 0, 0};
    for (unsigned k = 0; k < dims; k++)
      xyz[k] = read_raw(as_ud(component_of(address, k, width)), c, strict);
    // Out-of-range coordinates are no failure: reads and atomics return 0, and writes are dropped.
    const bool inside = xyz[0] < img->width && xyz[1] < img->height && xyz[2] < img->layers;
    // Each pixel takes 8 * 4 = 32 words and the index selects its first sample. In an image 4
    // wide, pixel (1, 1, 0) starts at (1 * 4 + 1) * 32 = 160.
    const uint64_t word = ((xyz[2] * img->height + xyz[1]) * img->width + xyz[0]) * PHYSICAL_SAMPLES * 4;
    if (inside && word + 4 > img->texels.size())
      fail("texel word %llu beyond the image's texels", (unsigned long long)word);
    auto put = [&](unsigned k, uint32_t v) {
      if (!null_dst)
        write_raw(as_ud(component_of(cur->dst, k, width)), c, v);
    };
    switch (op) {
    case PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL:
      for (unsigned k = 0; k < arg; k++)
        put(k, inside ? img->texels[word + k] : 0);
      break;
    case PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL:
      if (data.hw.file == PAV_BAD_FILE)
        fail("a typed write without data");
      for (unsigned k = 0; k < arg; k++) {
        // The data is read before the bounds decide, so a channel outside the image still goes
        // through read_raw.
        const uint32_t v = uint32_t(read_raw(as_ud(component_of(data, k, width)), c, strict));
        if (inside)
          img->texels[word + k] = v;
      }
      break;
    // Only the atomic opcode gets here, since the test at the top turned away all others.
    default: {
      const unsigned operands = pav_atomic_data_count(arg);
      if (operands && data.hw.file == PAV_BAD_FILE)
        fail("atomic operation %u without data", arg);
      uint64_t d[2] = {0, 0};
      for (unsigned k = 0; k < operands; k++)
        d[k] = uint32_t(read_raw(as_ud(component_of(data, k, width)), c, strict));
      // Outside the image the operation still runs on 0, so an unmodelled code fails wherever the
      // coordinates point.
      const uint64_t old = inside ? img->texels[word] : 0;
      uint64_t v;
      if (!scalar_interp_atomic(arg, 32, old, d, &v))
        fail("atomic operation code %u is not modelled", arg);
      if (inside)
        img->texels[word] = uint32_t(v);
      put(0, uint32_t(old));
      break;
    }
    }
  }
  return true;
}

// The lowered typed sends: the second data cache from 7.5, the render cache on 7.0, message
// types 5 (read), 13 (write) and 6 (atomic) behind their header, at eight channels; the
// address components are what the payload holds besides the header and the data.
bool machine::typed_send(uint32_t desc) {
  const pav_scalar_insn &in = *cur;
  // The message type is in bits 14 to 18 of the descriptor, the control field in bits 8 to 13, and
  // the binding-table index in the low byte.
  const unsigned type = (desc >> 14) & 0x1f, control = (desc >> 8) & 0x3f;
  if (type != 5 && type != 13 && type != 6)
    return false;
  if (in.exec_size != 8)
    fail("a typed message at execution size %u", unsigned(in.exec_size));
  if (!in.header_size)
    fail("a typed message without its header");
  const unsigned slot = control & 0x30;
  // An instruction covers eight channels, so an odd group / 8 means the upper half of a
  // sixteen-channel pair: group 8 is high, group 0 is low.
  const bool high = (in.group / 8) & 1;
  const unsigned want_slot = cfg.verx10 >= 75 ? (high ? 0x20u : 0x10u) : (high ? 0x20u : 0u);
  unsigned data = 0, arg = 0, opcode;
  if (type == 6) {
    static const int codes[16] = {-1, 24, 25, 26, 11, 8, 9, 12, 13, -1, 15, 14, 17, 16, 18, -1};
    // A negative entry marks an operation with no logical counterpart here.
    if (codes[control & 0xf] < 0)
      fail("atomic operation %u is not modelled", control & 0xf);
    if (((control >> 4) & 1) != (high ? 1u : 0u))
      fail("a typed atomic whose half bit disagrees with group %u", unsigned(in.group));
    arg = unsigned(codes[control & 0xf]);
    data = pav_atomic_data_count(arg);
    opcode = PAV_OPCODE_TYPED_ATOMIC_LOGICAL;
  } else {
    if (slot != want_slot)
      fail("typed slot bits 0x%x in group %u", slot, unsigned(in.group));
    // A set bit disables its channel. Mask 0xc leaves two channels and equals (0xf << 2) & 0xf, so
    // it passes; 0x9 also leaves two, but not the leading ones, and fails.
    const unsigned mask = control & 0xf;
    arg = unsigned(__builtin_popcount(~mask & 0xf));
    if (mask != ((0xfu << arg) & 0xf))
      fail("a typed channel mask 0x%x that keeps no leading channels", mask);
    data = type == 13 ? arg : 0;
    opcode = type == 5 ? PAV_OPCODE_TYPED_SURFACE_READ_LOGICAL : PAV_OPCODE_TYPED_SURFACE_WRITE_LOGICAL;
  }
  // The lower bound is tested first because the unsigned subtraction would wrap on a message too
  // short for its data.
  if (in.mlen < 1 + data + 1 || in.mlen - 1 - data > 3)
    fail("a typed message of %u registers", unsigned(in.mlen));
  // A four-channel write of 7 registers has 7 - 1 - 4 = 2 address components.
  const unsigned dims = in.mlen - 1 - data;
  // Sources not set below stay bad_reg, which typed_message takes as no bindless handle and no
  // data.
  pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
  for (auto &s : srcs)
    s = pav_bad_reg;
  srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE] = synthesized_imm_ud(desc & 0xff);
  srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = payload_reg(in.src[1], 1, PAV_TYPE_UD);
  // The data follows the header and the address registers, hence register 1 + dims.
  if (data)
    srcs[PAV_SURFACE_LOGICAL_SRC_DATA] = payload_reg(in.src[1], 1 + dims, PAV_TYPE_UD);
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS] = synthesized_imm_ud(dims);
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = synthesized_imm_ud(arg);
  srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = synthesized_imm_ud(0);
  synthesized s(in, opcode, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS);
  return run_as(s.insn);
}

} // namespace scalar_interp_detail
