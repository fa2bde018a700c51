// Untyped surface messages of the vec4 path: payload layout by generation, the uniform surface
// index and the message instruction.
#include "korva/backend/vec4/translate/pav_vec4_surface_builder.h"

#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_opcodes.h"

namespace {

pav_vec4_src bad_src() {
  pav_vec4_src s;
  pav_vec4_src_init(&s);
  return s;
}

// Serves as the destination of messages that return nothing and as the payload when there is
// nothing to send.
pav_vec4_dst null_dst() { return pav_vec4_null_dst(PAV_TYPE_UD); }

// Register i of an operand (32 bytes a register).
template <typename T> T reg_at(T r, unsigned i) {
  r.offset = uint16_t(r.offset + 32 * i);
  return r;
}

// The & 15 lets callers pass an inverted mask: ~3 becomes binary 1100, which is z and w.
pav_vec4_dst masked(pav_vec4_dst d, unsigned mask) {
  d.writemask = mask & 15;
  return d;
}

// Every channel reads x (a vector-float immediate is re-swizzled itself).
pav_vec4_src x_only(pav_vec4_src s) {
  // A packed float immediate holds four values, so its bits are rearranged; other immediates
  // return unchanged. For a register with swizzle yzwx the composition gives yyyy, the component
  // its x channel would have read.
  if (s.file == PAV_IMMEDIATE_VALUE) {
    if (s.type == PAV_TYPE_VF)
      s.ud = pav_swizzle_vf_immediate(s.type, s.ud, PAV_SWIZZLE_XXXX);
    return s;
  }
  s.swizzle = pav_vec4_swizzle_compose(PAV_SWIZZLE_XXXX, s.swizzle) & 0xff;
  return s;
}

// Decides the payload form of writes and atomics: on generation 7.5 one register carries all
// components, elsewhere each component has its own register. Reads do not ask, as they use the
// single-register form throughout.
bool simd4x2_writes(const pav_vec4_builder &b) { return b.shader->devinfo->verx10 == 75; }

} // namespace

pav_vec4_src pav_vec4_surface_insert(const pav_vec4_builder &b, const pav_vec4_src &value,
                                     unsigned n, bool simd4x2) {
  const pav_vec4_dst tmp = pav_vec4_builder_vgrf(b, value.type);
  // For n = 2 the mask is binary 0011: x and y take the value, z and w are zeroed, so that the
  // message does not carry channels nothing wrote.
  const unsigned used = (1u << n) - 1;
  pav_vec4_builder_mov(b, masked(tmp, used), value);
  if (n < 4)
    pav_vec4_builder_mov(b, masked(tmp, ~used), pav_vec4_src_from_hw_reg(pav_imm_d(0)));
  if (simd4x2)
    return pav_vec4_src_from_dst(tmp);
  const pav_vec4_dst spread = pav_vec4_builder_vgrf(b, value.type, n);
  // Component i goes to x of register i: for i = 2 the source is read as zzzz and written 64 bytes
  // into spread.
  for (unsigned i = 0; i < n; i++) {
    pav_vec4_src component = pav_vec4_src_from_dst(tmp);
    component.swizzle = pav_swizzle4(i, i, i, i);
    pav_vec4_builder_mov(b, masked(reg_at(spread, i), PAV_WRITEMASK_X), component);
  }
  // Only x of each register holds a component: the payload copies read it as xxxx rather than
  // copying channels nothing wrote.
  pav_vec4_src out = pav_vec4_src_from_dst(spread);
  out.swizzle = PAV_SWIZZLE_XXXX;
  return out;
}

// A message takes one surface index, so the value of a live channel is copied to every channel.
// The steps run with all channels enabled, or the disabled ones would keep stale contents.
pav_vec4_src pav_vec4_uniformize(const pav_vec4_builder &b, const pav_vec4_src &value) {
  const pav_vec4_builder all = pav_vec4_builder_exec_all(b);
  const pav_vec4_dst channel = masked(pav_vec4_builder_vgrf(all, PAV_TYPE_UD), PAV_WRITEMASK_X);
  pav_vec4_builder_emit(all, PAV_OPCODE_FIND_LIVE_CHANNEL, channel, bad_src(), bad_src(),
                        bad_src());
  const pav_vec4_dst result = pav_vec4_builder_vgrf(all, value.type);
  pav_vec4_src index = pav_vec4_src_from_dst(channel);
  pav_vec4_builder_emit(all, PAV_OPCODE_BROADCAST, result, value, index, bad_src());
  return pav_vec4_src_from_dst(result);
}

pav_vec4_src pav_vec4_surface_send(const pav_vec4_builder &b, unsigned opcode,
                                   const pav_vec4_src &header, const pav_vec4_src &address,
                                   unsigned address_regs, const pav_vec4_src &data,
                                   unsigned data_regs, const pav_vec4_src &surface,
                                   const pav_vec4_src &arg, unsigned result_regs,
                                   unsigned predicate) {
  const unsigned header_count = header.file != PAV_BAD_FILE ? 1 : 0;
  // A three-component write at a one-dimensional address takes 1 + 3 = 4 registers, or 1 + 1 = 2
  // in the single-register form.
  const unsigned mlen = header_count + address_regs + data_regs;
  const pav_vec4_dst payload = mlen ? pav_vec4_builder_vgrf(b, PAV_TYPE_UD, mlen) : null_dst();
  unsigned next = 0;
  auto move = [&](const pav_vec4_builder &with, pav_vec4_src from) {
    // Everything is copied as unsigned dwords, so float data keeps its bits. next advances with
    // each copy, hence the order of the calls below fixes the payload's layout: header, addresses,
    // data.
    from.type = PAV_TYPE_UD;
    pav_vec4_builder_mov(with, reg_at(payload, next++), from);
  };
  // The header is copied with all channels enabled because it must be complete even when some
  // channels are off.
  if (header_count)
    move(pav_vec4_builder_exec_all(b), header);
  for (unsigned i = 0; i < address_regs; i++)
    move(b, reg_at(address, i));
  for (unsigned i = 0; i < data_regs; i++)
    move(b, reg_at(data, i));
  const pav_vec4_src usurface = pav_vec4_uniformize(b, surface);
  const pav_vec4_dst dst =
    result_regs ? pav_vec4_builder_vgrf(b, PAV_TYPE_UD, result_regs) : null_dst();
  pav_vec4_insn *send = pav_vec4_builder_emit(b, opcode, dst, pav_vec4_src_from_dst(payload),
                                              usurface, pav_vec4_src_from_hw_reg(pav_imm_ud(arg.ud)));
  send->mlen = uint8_t(mlen);
  // Replaces the size the builder worked out from type and width, which takes no account of
  // result_regs: a write must show 0 bytes, a read 32.
  send->size_written = 32 * result_regs;
  send->header_size = uint8_t(header_count);
  send->predicate = uint8_t(predicate);
  return pav_vec4_src_from_dst(dst);
}

pav_vec4_src pav_vec4_untyped_read(const pav_vec4_builder &b, const pav_vec4_src &surface,
                                   const pav_vec4_src &address, unsigned dims, unsigned size,
                                   unsigned predicate) {
  const pav_vec4_src addr = pav_vec4_surface_insert(b, address, dims, true);
  return pav_vec4_surface_send(b, PAV_OPCODE_UNTYPED_SURFACE_READ, bad_src(), addr, 1, bad_src(), 0,
                               surface, pav_vec4_src_from_hw_reg(pav_imm_ud(size)), 1, predicate);
}

void pav_vec4_untyped_write(const pav_vec4_builder &b, const pav_vec4_src &surface,
                            const pav_vec4_src &address, const pav_vec4_src &data, unsigned dims,
                            unsigned size, unsigned predicate) {
  // Address and data must be laid out in the same form, so one flag decides both the inserts and
  // the register counts.
  const bool simd4x2 = simd4x2_writes(b);
  const pav_vec4_src values = pav_vec4_surface_insert(b, data, size, simd4x2);
  const pav_vec4_src addr = pav_vec4_surface_insert(b, address, dims, simd4x2);
  pav_vec4_surface_send(b, PAV_OPCODE_UNTYPED_SURFACE_WRITE, bad_src(), addr, simd4x2 ? 1 : dims,
                        values, simd4x2 ? 1 : size, surface,
                        pav_vec4_src_from_hw_reg(pav_imm_ud(size)), 0, predicate);
}

pav_vec4_src pav_vec4_untyped_atomic(const pav_vec4_builder &b, const pav_vec4_src &surface,
                                     const pav_vec4_src &address, const pav_vec4_src &src0,
                                     const pav_vec4_src &src1, unsigned dims, unsigned rsize,
                                     unsigned op, unsigned predicate) {
  const bool simd4x2 = simd4x2_writes(b);
  // Counts the operands present: none, src0 alone, or both. A src1 without src0 is not provided
  // for, since a count of 1 copies src0.
  const unsigned count = (src0.file != PAV_BAD_FILE) + (src1.file != PAV_BAD_FILE);
  const pav_vec4_dst srcs = pav_vec4_builder_vgrf(b, PAV_TYPE_UD);
  if (count >= 1)
    pav_vec4_builder_mov(b, masked(srcs, PAV_WRITEMASK_X), x_only(src0));
  if (count == 2)
    pav_vec4_builder_mov(b, masked(srcs, PAV_WRITEMASK_Y), x_only(src1));
  const pav_vec4_src addr = pav_vec4_surface_insert(b, address, dims, simd4x2);
  // Both operands were gathered in x and y of one register, so they can be laid out like a vector
  // of count components. With count 0 nothing was written to srcs, and no data register is sent.
  const pav_vec4_src data =
    count ? pav_vec4_surface_insert(b, pav_vec4_src_from_dst(masked(srcs, (1u << count) - 1)), count,
                                    simd4x2)
          : bad_src();
  return pav_vec4_surface_send(b, PAV_OPCODE_UNTYPED_ATOMIC, bad_src(), addr, simd4x2 ? 1 : dims,
                               data, count == 0 ? 0 : simd4x2 ? 1 : count, surface,
                               pav_vec4_src_from_hw_reg(pav_imm_ud(op)), rsize, predicate);
}
