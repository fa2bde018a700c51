// Atomics on surfaces, shared and global memory, fences, per-channel scratch addresses, the
// 64-bit address increment and the multisample control fetch.
#include <bit>

#include "compiler/ir/glsl_types.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"
#include "compiler/ir/nir_intrinsic_indices.h"

namespace {

// The immediate also selects a layout: pav_fs_emit_surface_atomic compares its surface with this
// value to decide where the address and data operands sit, so no ordinary buffer may be passed as
// immediate 254.
constexpr uint32_t SHARED_SURFACE = 254; // the workgroup's shared local memory
constexpr uint32_t FLAT_SURFACE = 255;   // flat global addresses before generation 8

pav_scalar_reg ud(uint32_t value) { return pav_fs_imm_ud(value); }

// Works on a by-value copy and emits nothing: the same register bits are seen under another type,
// and the caller's operand keeps its own.
pav_scalar_reg retyped(pav_scalar_reg r, unsigned type) {
  r.hw.type = type;
  return r;
}

// An atomic operand widened to 32 bits: a 16-bit one is moved from its UW view into a new UD.
pav_scalar_reg widened(pav_fs_translation_state *s, const pav_scalar_builder *b,
                       const nir_operand *src) {
  const pav_scalar_reg r = pav_fs_nir_src_reg(s, src);
  // Only two-byte types are widened; 32- and 64-bit operands are used from their own register with
  // no move.
  if (pav_reg_type_byte_size(r.hw.type) != 2)
    return r;
  const pav_scalar_reg wide = pav_scalar_builder_vgrf_ud(s->visitor, b->dispatch_width, 1);
  // Reading through UW makes the move zero-extend the raw bits, so 0xffff becomes 0x0000ffff.
  // Under a signed or half-float type the move would sign-extend or convert the value instead.
  pav_scalar_builder_mov(b, wide, retyped(r, PAV_TYPE_UW));
  return wide;
}

// The data source of an atomic: nothing, the one operand, or both gathered into a payload.
pav_scalar_reg atomic_data(pav_fs_translation_state *s, const pav_scalar_builder *b,
                           const nir_intrinsic_insn *in, unsigned count, unsigned first) {
  // The count comes from pav_atomic_data_count, and first is the index of the intrinsic's first
  // data source, which differs between the surface, shared and global forms.
  if (count == 0)
    return pav_bad_reg;
  const pav_scalar_reg a = widened(s, b, &in->src[first]);
  if (count == 1)
    return a;
  const pav_scalar_reg parts[2] = {a, widened(s, b, &in->src[first + 1])};
  const pav_scalar_reg data =
      pav_scalar_builder_vgrf_typed(s->visitor, b->dispatch_width, a.hw.type, 2);
  pav_scalar_insn *load = pav_scalar_builder_load_payload(b, data, parts, 2, 0);
  // The size covers both operands for every channel: two UD operands at width 16 and stride 1 give
  // (4 + 4) * 1 * 16 = 128 bytes. Operands that were 16 bits wide count as 4 bytes here, since
  // widening came first.
  load->size_written = uint32_t((pav_reg_type_byte_size(parts[0].hw.type) +
                                 pav_reg_type_byte_size(parts[1].hw.type)) *
                                data.stride * b->dispatch_width);
  return data;
}

// The atomic message into the definition; a result neither 32 nor 64 bits wide goes through a
// UD register and a move into the destination's UW view.
void emit_atomic(pav_fs_translation_state *s, const pav_scalar_builder *b, unsigned opcode,
                 const nir_intrinsic_insn *in, const pav_scalar_reg *srcs, unsigned n,
                 bool through_ud) {
  const pav_scalar_reg dest = pav_fs_nir_def_reg(s, const_cast<nir_value *>(&in->def));
  if (!through_ud) {
    pav_scalar_builder_emit_n(b, opcode, dest, srcs, n);
    return;
  }
  // The temporary has a dword per channel, so a 32-bit result fits without running over the
  // narrower destination, while the message still sees the destination's type.
  const pav_scalar_reg tmp =
      retyped(pav_scalar_builder_vgrf_ud(s->visitor, b->dispatch_width, 1), dest.hw.type);
  pav_scalar_builder_emit_n(b, opcode, tmp, srcs, n);
  // The UD to UW move keeps the low 16 bits of each channel: 0x0001abcd is stored as 0xabcd.
  pav_scalar_builder_mov(b, retyped(dest, PAV_TYPE_UW), retyped(tmp, PAV_TYPE_UD));
}

} // namespace

unsigned pav_atomic_data_count(unsigned op) {
  switch (op) {
  case 8:
  case 9: return 0;
  case 18:
  case 23: return 2;
  // Every code not listed counts as one operand, so an operation that takes none or two needs its
  // own case, or atomic_data gathers the wrong sources.
  default: return 1;
  }
}

void pav_fs_emit_surface_atomic(pav_fs_translation_state *s, const pav_scalar_builder *b,
                                const nir_intrinsic_insn *in, const pav_scalar_reg &surface,
                                bool bindless) {
  const unsigned op = pav_hw_atomic_op_for_intrinsic(in);
  const unsigned count = pav_atomic_data_count(op);
  // The file is tested before the value, so an index held in a register is never treated as shared
  // memory, whatever it contains at run time.
  const bool shared = surface.hw.file == PAV_IMMEDIATE_VALUE && surface.hw.ud == SHARED_SURFACE;
  pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
  for (pav_scalar_reg &r : srcs)
    r = pav_bad_reg;
  srcs[bindless ? PAV_SURFACE_LOGICAL_SRC_SURFACE_HANDLE : PAV_SURFACE_LOGICAL_SRC_SURFACE] =
      surface;
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS] = ud(1);
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = ud(op);
  srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(1);
  if (shared) {
    const uint32_t base = uint32_t(nir_intrinsic_base(in));
    // A constant offset folds with the base into one immediate and needs no add: base 16 and
    // offset 8 give address 24. The sum wraps at 32 bits, as the emitted ADD does.
    if (const nir_load_const_insn *konst = pav_fs_const_producer(in->src[0].value)) {
      srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = ud(base + pav_fs_const_index(konst));
    } else {
      const pav_scalar_reg addr = pav_fs_vgrf_for_type(s->visitor, glsl_uint_type());
      pav_scalar_builder_emit_2src(b, PAV_OPCODE_ADD, addr,
                                   retyped(pav_fs_nir_src_reg(s, &in->src[0]), PAV_TYPE_UD),
                                   ud(base));
      srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = addr;
    }
  } else {
    srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = pav_fs_nir_src_reg(s, &in->src[1]);
  }
  // The shared form has no surface source: its address is source 0 and its data starts at 1. The
  // buffer form has the surface at 0, the address at 1 and its data from 2.
  srcs[PAV_SURFACE_LOGICAL_SRC_DATA] = atomic_data(s, b, in, count, shared ? 1 : 2);
  emit_atomic(s, b, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, in, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS,
              in->def.bit_size == 16);
}

void pav_fs_emit_global_atomic(pav_fs_translation_state *s, const pav_scalar_builder *b,
                               const nir_intrinsic_insn *in) {
  const unsigned op = pav_hw_atomic_op_for_intrinsic(in);
  const pav_scalar_reg address = pav_fs_nir_src_reg(s, &in->src[0]);
  const pav_scalar_reg data = atomic_data(s, b, in, pav_atomic_data_count(op), 1);
  if (s->devinfo->ver >= 8) {
    // There is no BAD fill here because all four slots are assigned below; a slot added to the
    // enum must be assigned here too.
    pav_scalar_reg srcs[PAV_A64_LOGICAL_NUM_SRCS];
    srcs[PAV_A64_LOGICAL_ADDRESS] = address;
    srcs[PAV_A64_LOGICAL_SRC] = data;
    srcs[PAV_A64_LOGICAL_ARG] = ud(op);
    // Helper invocations stay out, so they do not modify global memory.
    srcs[PAV_A64_LOGICAL_ENABLE_HELPERS] = ud(0);
    emit_atomic(s, b, PAV_OPCODE_A64_UNTYPED_ATOMIC_LOGICAL, in, srcs, PAV_A64_LOGICAL_NUM_SRCS,
                in->def.bit_size != 32 && in->def.bit_size != 64);
    return;
  }
  pav_scalar_reg srcs[PAV_SURFACE_LOGICAL_NUM_SRCS];
  for (pav_scalar_reg &r : srcs)
    r = pav_bad_reg;
  srcs[PAV_SURFACE_LOGICAL_SRC_SURFACE] = ud(FLAT_SURFACE);
  srcs[PAV_SURFACE_LOGICAL_SRC_ADDRESS] = address;
  srcs[PAV_SURFACE_LOGICAL_SRC_DATA] = data;
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_DIMS] = ud(1);
  srcs[PAV_SURFACE_LOGICAL_SRC_IMM_ARG] = ud(op);
  srcs[PAV_SURFACE_LOGICAL_SRC_ALLOW_SAMPLE_MASK] = ud(1);
  emit_atomic(s, b, PAV_OPCODE_UNTYPED_ATOMIC_LOGICAL, in, srcs, PAV_SURFACE_LOGICAL_NUM_SRCS,
              false);
}

pav_scalar_reg pav_fs_emit_fence(const pav_scalar_builder *b, unsigned opcode, unsigned sfid,
                                 bool commit) {
  const pav_scalar_reg dst = pav_scalar_builder_vgrf(b, PAV_TYPE_UD);
  pav_scalar_reg g0;
  pav_scalar_reg_from_hw(&g0, pav_vec8_grf(0, 0));
  const pav_scalar_reg srcs[3] = {g0, ud(commit ? 1 : 0), ud(0)};
  pav_scalar_insn *fence = pav_scalar_builder_emit_n(b, opcode, dst, srcs, 3);
  // The target function travels in the instruction's own field, not in a source, and is cut to 8
  // bits.
  fence->sfid = uint8_t(sfid);
  fence->desc = 0;
  return dst;
}

pav_scalar_reg pav_fs_swizzle_scratch_address(pav_fs_visitor *v,
                                              const pav_scalar_reg *system_value_regs,
                                              const pav_scalar_builder *b,
                                              const pav_scalar_reg &address, bool in_dwords) {
  const pav_scalar_reg chan = system_value_regs[SYSTEM_VALUE_SUBGROUP_INVOCATION];
  // The shift uses the visitor's dispatch width, not the builder's, so a narrower builder still
  // gets the layout of the whole dispatch. The width must be a power of two, and at least 4 for
  // the subtraction in the dword case.
  const unsigned shift = unsigned(std::countr_zero(v->dispatch_width));
  const pav_scalar_reg addr = pav_scalar_builder_vgrf(b, PAV_TYPE_UD);
  if (in_dwords) {
    // The incoming address is a dword-aligned byte offset and the result counts dwords. At width
    // 16, byte 12 is dword 3: 12 << 2 = 48, which is 3 * 16, and channel 5 gives 53. Alignment
    // leaves the low bits clear for the OR with the channel number.
    pav_scalar_builder_emit_2src(b, PAV_OPCODE_SHL, addr, address, ud(shift - 2));
    pav_scalar_builder_emit_2src(b, PAV_OPCODE_OR, addr, addr, chan);
    return addr;
  }
  const pav_scalar_reg high = pav_scalar_builder_vgrf(b, PAV_TYPE_UD);
  // The byte form splits off the offset within the dword and puts the channel between the two
  // parts. At width 8, byte 14 in channel 5 gives 12 << 3 = 96, plus 5 << 2 = 20, plus 2, so 118.
  // Consecutive dwords of one channel end up 32 bytes apart, so a single access must not cross a
  // dword boundary.
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_AND, high, address, ud(0xfffffffcu));
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_SHL, high, high, ud(shift));
  const pav_scalar_reg chan_bytes = pav_scalar_builder_vgrf(b, PAV_TYPE_UD);
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_SHL, chan_bytes, chan, ud(2));
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_AND, addr, address, ud(3));
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_OR, addr, addr, high);
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_OR, addr, addr, chan_bytes);
  return addr;
}

void pav_fs_increment_a64_address(const pav_scalar_builder *b, const pav_scalar_reg &address,
                                  uint32_t v) {
  if (b->shader->devinfo->has_64bit_int) {
    pav_scalar_builder_emit_2src(b, PAV_OPCODE_ADD, address, address, ud(v));
    return;
  }
  const pav_scalar_reg low = retyped(address, PAV_TYPE_UD);
  // The low dwords of all channels come first and the high dwords follow, so the high half starts
  // one full component of the builder's width further on.
  const pav_scalar_reg high = pav_scalar_reg_offset(low, b->dispatch_width, 1);
  // The overflow condition sets a flag per channel, and the predicated add that follows reads it,
  // so nothing that writes the flag may come between them. Adding 0x20 to a low half of 0xfffffff0
  // leaves 0x10 and carries 1 into the high half; channels without a carry keep theirs.
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_ADD, low, low, ud(v))->cond_mod =
      PAV_CONDITIONAL_O;
  pav_scalar_builder_emit_2src(b, PAV_OPCODE_ADD, high, high, ud(1))->predicate =
      PAV_PREDICATE_NORMAL;
}

pav_scalar_reg pav_fs_fetch_mcs(pav_fs_translation_state *s, const pav_scalar_reg &coordinate,
                                unsigned components, const pav_scalar_reg &surface,
                                const pav_scalar_reg &surface_handle) {
  // The fetch is emitted with the state's builder, so it lands at that builder's current position;
  // callers have no builder to pass.
  const pav_scalar_builder *b = &s->bld;
  const pav_scalar_reg dest = pav_scalar_builder_vgrf_ud(s->visitor, s->visitor->dispatch_width, 4);
  pav_scalar_reg srcs[PAV_TEX_LOGICAL_NUM_SRCS];
  for (pav_scalar_reg &r : srcs)
    r = pav_bad_reg;
  auto d = [](int32_t value) {
    pav_scalar_reg r;
    pav_scalar_reg_from_hw(&r, pav_imm_d(value));
    return r;
  };
  srcs[PAV_TEX_LOGICAL_SRC_COORDINATE] = coordinate;
  srcs[PAV_TEX_LOGICAL_SRC_SURFACE] = surface;
  srcs[PAV_TEX_LOGICAL_SRC_SAMPLER] = ud(0);
  srcs[PAV_TEX_LOGICAL_SRC_SURFACE_HANDLE] = surface_handle;
  srcs[PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS] = d(int32_t(components));
  srcs[PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS] = d(0);
  srcs[PAV_TEX_LOGICAL_SRC_RESIDENCY] = d(0);
  pav_scalar_insn *fetch =
      pav_scalar_builder_emit_tex_logical(b, PAV_OPCODE_TXF_MCS_LOGICAL, dest, srcs);
  // Four UD components are written per channel, 4 * 4 * 16 = 256 bytes at width 16. The width is
  // taken from the emitted instruction.
  fetch->size_written = 4 * uint32_t(pav_reg_type_byte_size(dest.hw.type)) * fetch->exec_size;
  return dest;
}
