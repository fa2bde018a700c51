// The sampler messages: from generation 7 a send to the sampler whose payload (an optional
// header, then one parameter per register in the order of the message type) is gathered by one
// load_payload, with the binding-table and sampler indices in the descriptor or computed at run
// time; on generations 4 to 6 the parameters go into message registers and the instruction
// keeps its texture opcode.
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/lower/pav_fs_lower_sends.h"
#include "korva/backend/scalar/translate/pav_fs_memory.h"
#include "korva/backend/scalar/ir/pav_scalar_emitters.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "korva/backend/scalar/ir/pav_scalar_reg_views.h"

namespace {

// Payload lengths, the padding of narrow components and the count of returned registers are worked
// out in this unit.
constexpr uint32_t REG_BYTES = 32;
constexpr unsigned VERTEX_STAGE = 0, FRAGMENT_STAGE = 4;

pav_scalar_reg ud_imm(uint32_t v) { return pav_fs_imm_ud(v); }
pav_scalar_reg retype(pav_scalar_reg r, unsigned type) { return pav_fs_send_retype(r, type); }

bool present(const pav_scalar_reg &r) { return r.hw.file != PAV_BAD_FILE; }

pav_scalar_reg new_vgrf(pav_backend_shader *shader, unsigned regs, unsigned type) {
  return pav_fs_send_vgrf(shader, regs, type);
}

unsigned type_bytes(unsigned type) { return unsigned(pav_reg_type_byte_size(type)); }

pav_scalar_reg g0_ud() {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UD));
  return r;
}

const char *name_of(unsigned opcode) { return pav_fs_send_opcode_name(opcode); }

// The message types of generations 7 and 8 by opcode, without and with shadow comparison.
bool message_type(unsigned opcode, bool shadow, uint32_t *type) {
  // Both numbers are equal for an operation with a single message type, so the shadow flag changes
  // nothing there; TXL gives 2 without and 6 with comparison. For an opcode not listed, *type
  // stays unwritten and the caller has to stop on the false result.
  uint32_t plain, compare;
  switch (opcode) {
  case PAV_OPCODE_TEX: plain = 0, compare = 3; break;
  case PAV_OPCODE_TXB: plain = 1, compare = 5; break;
  case PAV_OPCODE_TXL: plain = 2, compare = 6; break;
  case PAV_OPCODE_TXD: plain = 4, compare = 20; break;
  case PAV_OPCODE_TXF: plain = compare = 7; break;
  case PAV_OPCODE_TXS:
  case PAV_OPCODE_IMAGE_SIZE_LOGICAL: plain = compare = 10; break;
  case PAV_OPCODE_LOD: plain = compare = 9; break;
  case PAV_OPCODE_SAMPLEINFO: plain = compare = 11; break;
  case PAV_OPCODE_TG4: plain = 8, compare = 16; break;
  case PAV_OPCODE_TG4_OFFSET: plain = 17, compare = 18; break;
  case PAV_OPCODE_TXF_CMS: plain = compare = 30; break;
  case PAV_OPCODE_TXF_UMS: plain = compare = 31; break;
  case PAV_OPCODE_TXF_MCS: plain = compare = 29; break;
  default: return false;
  }
  *type = shadow ? compare : plain;
  return true;
}

// The parameters of a message in order, each one whole register per eight channels.
struct sampler_payload {
  static constexpr unsigned MAX_SLOTS = 12; // one header and eleven parameters
  const pav_scalar_builder *b;
  // Three types of one size, set together from the payload width, so that the parameters of a
  // message are equally wide.
  unsigned float_type, unsigned_type, signed_type;
  pav_scalar_reg slots[MAX_SLOTS];
  unsigned length = 0;
  // Slots taken by the header, 0 or 1. The packing loop, load_payload and the send's header size
  // use this same count.
  unsigned header = 0;

  // The next slot, of the float payload type; a message longer than the sampler takes is an
  // internal error, never a write past the slots.
  pav_scalar_reg next() {
    if (length == MAX_SLOTS)
      pav_gen_internal_error(b->shader->devinfo,
                             "a sampler message of more than %u payload registers", MAX_SLOTS);
    // Rounded up to whole registers: eight HF channels are 16 bytes and still take one register,
    // sixteen F channels take two, sixteen DF channels four.
    const unsigned regs = (type_bytes(float_type) * b->dispatch_width + REG_BYTES - 1) / REG_BYTES;
    slots[length] = new_vgrf(b->shader, regs, float_type);
    return slots[length++];
  }
  // Takes slots without writing them. Their contents are undefined, but they hold the place so
  // that the next parameter lands at its fixed position.
  void skip(unsigned n) {
    for (unsigned i = 0; i < n; i++)
      next();
  }
  // An absent parameter (a size query without a level) is zero: the slot is still sent.
  static pav_scalar_reg or_zero(const pav_scalar_reg &src, unsigned type) {
    if (present(src))
      return src;
    pav_scalar_reg z;
    pav_scalar_reg_from_hw(&z, type == PAV_TYPE_F ? pav_imm_f(0.0f) : pav_imm_ud(0));
    return z;
  }
  // The source keeps its own type, so the MOV converts when that differs from the slot's type.
  void put(const pav_scalar_reg &src) { pav_scalar_builder_mov(b, next(), or_zero(src, PAV_TYPE_F)); }
  void put_as(const pav_scalar_reg &src, unsigned type) {
    // Unlike in put, source and slot are viewed as the same type, so bits are copied without
    // conversion. The slot table gets the retyped register because the packing loop takes size and
    // type from it.
    const pav_scalar_reg slot = retype(next(), type);
    slots[length - 1] = slot;
    pav_scalar_builder_mov(b, slot, retype(or_zero(src, type), type));
  }
};

} // namespace

// Works in four steps: a header if something needs one, the parameters in message order, one
// load_payload that packs them, and the rewrite of insn into a send. The surface and sampler
// references are still read after insn's sources are resized, so the caller must pass copies, not
// elements of insn->src.
void pav_fs_lower_sampler_logical_send_gfx7(
    const pav_scalar_builder *b, pav_scalar_insn *insn, unsigned opcode,
    const pav_scalar_reg &coordinate, const pav_scalar_reg &shadow_c, const pav_scalar_reg &lod,
    const pav_scalar_reg &lod2, const pav_scalar_reg &min_lod, const pav_scalar_reg &sample_index,
    const pav_scalar_reg &mcs, const pav_scalar_reg &surface, const pav_scalar_reg &sampler,
    const pav_scalar_reg &sampler_handle, const pav_scalar_reg &tg4_offset,
    unsigned payload_bits, unsigned coord_components, unsigned grad_components, bool residency) {
  const korva_device_info *d = b->shader->devinfo;
  const unsigned width = b->dispatch_width;
  // Registers that one 32-bit component fills: 1 at SIMD8, 2 at SIMD16, and 1 for widths below 8,
  // where the division gives 0.
  const unsigned w = width / 8 ? width / 8 : 1;
  uint32_t type;
  if (!message_type(opcode, insn->shadow_compare, &type))
    pav_gen_internal_error(d, "the sampler opcode \"%s\"", name_of(opcode));
  // These bounds also keep the unsigned subtractions 4 - coord_components and 3 - grad_components
  // further down from wrapping.
  if (coord_components > 4 || grad_components > 3)
    pav_gen_internal_error(d, "a sampler message of %u coordinates and %u gradients",
                           coord_components, grad_components);

  sampler_payload p;
  p.b = b;
  switch (payload_bits) {
  case 32: p.float_type = PAV_TYPE_F, p.unsigned_type = PAV_TYPE_UD, p.signed_type = PAV_TYPE_D; break;
  case 64: p.float_type = PAV_TYPE_DF, p.unsigned_type = PAV_TYPE_UQ, p.signed_type = PAV_TYPE_Q; break;
  default: p.float_type = PAV_TYPE_HF, p.unsigned_type = PAV_TYPE_UW, p.signed_type = PAV_TYPE_W; break;
  }

  // A high immediate sampler needs the moved sampler-state pointer on every generation here:
  // the descriptor keeps only its index modulo 16. A register sampler needs it from 7.5 (7.0
  // offers at most 16 samplers per stage).
  const bool imm_sampler = sampler.hw.file == PAV_IMMEDIATE_VALUE;
  const bool high_imm = imm_sampler && sampler.hw.ud >= 16;
  const bool reg_sampler_header = !imm_sampler && d->verx10 > 70;
  // Decided before the write mask is added to insn->offset below: unreturned channels are masked
  // when a header exists anyway, but do not bring one about.
  const bool header = opcode == PAV_OPCODE_TG4 || opcode == PAV_OPCODE_TG4_OFFSET ||
                      insn->offset != 0 || insn->eot || opcode == PAV_OPCODE_SAMPLEINFO ||
                      present(sampler_handle) || high_imm || reg_sampler_header || residency;

  if (header) {
    const pav_scalar_reg h = retype(p.next(), PAV_TYPE_UD);
    p.slots[0] = h;
    p.header = 1;
    // The channels that are not returned are masked off (bit 12 + c: channel c not written).
    const pav_scalar_reg &dst = insn->dst;
    // Virtual registers keep stride and byte offset in plain fields; fixed ones encode the stride
    // as its logarithm plus one, so hstride 3 means 1 << 2 = 4.
    unsigned stride = dst.stride;
    unsigned in_reg = dst.offset % REG_BYTES;
    if (dst.hw.file == PAV_GENERAL_REGISTER_FILE || dst.hw.file == PAV_ARCHITECTURE_REGISTER_FILE) {
      stride = dst.hw.hstride ? 1u << (dst.hw.hstride - 1) : 0;
      in_reg = dst.hw.subnr % REG_BYTES;
    }
    // The gap behind the last channel of a strided result. It is taken off the written size so
    // that it cannot make the result appear to reach into one more register.
    const uint32_t padding = ((stride > 1 ? stride : 1) - 1) * type_bytes(dst.hw.type);
    const uint32_t written = insn->size_written;
    const uint32_t regs = (in_reg + written - (written < padding ? written : padding) + REG_BYTES - 1) /
                              REG_BYTES - (residency ? 1 : 0);
    // With w = 1 and two registers returned, 0xffffffff << 2 keeps 0xc, and shifted by 12 that is
    // 0xc000: components 2 and 3 are masked off. The test keeps the shift at 3 or less. At SIMD16
    // four registers are also two components, hence the division by w.
    if (!insn->eot && regs < 4 * w)
      insn->offset |= ((0xffffffffu << (regs / w)) & 0xf) << 12;
    if (residency)
      insn->offset |= 1u << 23;

    // The header is written with all channels enabled, because its dwords belong to the message
    // and not to channels. A builder narrower than 8 may start at a group such as 4, which eight
    // channels cannot, so the group goes back to 0.
    pav_scalar_builder h8 = pav_scalar_builder_exec_all(b);
    if (b->dispatch_width < 8)
      h8.group = 0;
    h8.dispatch_width = 8;
    // The whole of g0 comes first and single dwords are overwritten afterwards; in the other order
    // this copy would wipe them out. Dwords not touched below keep the thread's values.
    pav_scalar_builder_mov(&h8, h, g0_ud());
    pav_scalar_builder one = h8;
    one.dispatch_width = 1;
    // Dword 2 carries the offsets, the write mask and the residency bit. When there are none, the
    // vertex and fragment stages keep the dword copied from g0, and the other stages clear it.
    if (insn->offset != 0)
      pav_scalar_builder_mov(&one, pav_scalar_reg_component(h, 2), ud_imm(insn->offset));
    else if (b->shader->stage != VERTEX_STAGE && b->shader->stage != FRAGMENT_STAGE)
      pav_scalar_builder_mov(&one, pav_scalar_reg_component(h, 2), ud_imm(0));
    // The sampler-state pointer: sampler states are 16 bytes each, groups of 16 samplers are
    // reached by moving the pointer.
    const pav_scalar_reg h3 = pav_scalar_reg_component(h, 3);
    const pav_scalar_reg g0_3 = pav_scalar_reg_component(g0_ud(), 3);
    // A handle replaces the pointer outright and takes precedence over the sampler index. When
    // none of the three cases holds, dword 3 keeps the pointer copied from g0.
    if (present(sampler_handle)) {
      pav_scalar_builder_mov(&one, h3, sampler_handle);
    } else if (high_imm) {
      // Sampler 35 lies in the group starting at 32, so the pointer moves by 32 * 16 = 512 bytes,
      // and the descriptor later selects entry 35 & 15 = 3.
      pav_scalar_builder_emit_2src(&one, PAV_OPCODE_ADD, h3, g0_3,
                                   ud_imm((sampler.hw.ud & ~15u) * 16));
    } else if (reg_sampler_header) {
      // The same sum at run time: for index 35, (35 & 0xf0) << 4 is 512. One channel is read, so
      // the index must be the same for the whole message.
      const pav_scalar_reg t = new_vgrf(b->shader, 1, PAV_TYPE_UD);
      pav_scalar_builder_emit_2src(&one, PAV_OPCODE_AND, t, retype(sampler, PAV_TYPE_UD), ud_imm(0xf0));
      pav_scalar_builder_emit_2src(&one, PAV_OPCODE_SHL, t, t, ud_imm(4));
      pav_scalar_builder_emit_2src(&one, PAV_OPCODE_ADD, h3, g0_3, t);
    }
  }

  if (present(shadow_c))
    p.put(shadow_c);

  auto coord = [&](unsigned i) { return pav_scalar_reg_offset(coordinate, width, i); };
  // Kind 0 stands for the payload's float type with conversion; another kind is an integer type
  // whose bits are copied as they are.
  auto coords_from = [&](unsigned first, unsigned kind) {
    for (unsigned i = first; i < coord_components; i++) {
      if (kind == 0)
        p.put(coord(i));
      else
        p.put_as(coord(i), kind);
    }
  };
  switch (opcode) {
  case PAV_OPCODE_TEX:
  case PAV_OPCODE_LOD:
  case PAV_OPCODE_SAMPLEINFO:
  case PAV_OPCODE_TG4:
    coords_from(0, 0);
    break;
  case PAV_OPCODE_TXB:
  case PAV_OPCODE_TXL:
    // The bias or explicit level precedes the coordinates; only the shadow reference comes
    // earlier.
    p.put(lod);
    coords_from(0, 0);
    break;
  case PAV_OPCODE_TXD:
    // Derivatives are interleaved with their coordinate: coordinate 0, lod 0, lod2 0, coordinate
    // 1, lod 1, lod2 1. A coordinate beyond grad_components, as with three coordinates and two
    // gradients, follows without derivatives.
    for (unsigned i = 0; i < coord_components; i++) {
      p.put(coord(i));
      if (i < grad_components) {
        p.put(pav_scalar_reg_offset(lod, width, i));
        p.put(pav_scalar_reg_offset(lod2, width, i));
      }
    }
    break;
  case PAV_OPCODE_TXF:
    // The level sits between the first coordinate and the rest, so the coordinates cannot go
    // through one loop.
    p.put_as(coord(0), p.signed_type);
    p.put_as(lod, p.signed_type);
    coords_from(1, p.signed_type);
    break;
  case PAV_OPCODE_TXS:
    p.put_as(lod, p.unsigned_type);
    coords_from(0, 0);
    break;
  case PAV_OPCODE_IMAGE_SIZE_LOGICAL:
    p.put_as(ud_imm(0), p.unsigned_type);
    coords_from(0, 0);
    break;
  case PAV_OPCODE_TG4_OFFSET:
    // The two offsets split the coordinates: they come after the second and before a third.
    p.put(coord(0));
    p.put(coord(1));
    p.put_as(pav_scalar_reg_offset(tg4_offset, width, 0), p.signed_type);
    p.put_as(pav_scalar_reg_offset(tg4_offset, width, 1), p.signed_type);
    if (coord_components == 3)
      p.put(coord(2));
    break;
  case PAV_OPCODE_TXF_CMS:
    p.put_as(sample_index, p.unsigned_type);
    p.put_as(mcs, p.unsigned_type);
    coords_from(0, p.signed_type);
    break;
  case PAV_OPCODE_TXF_UMS:
    p.put_as(sample_index, p.unsigned_type);
    coords_from(0, p.signed_type);
    break;
  case PAV_OPCODE_TXF_MCS:
    coords_from(0, p.signed_type);
    break;
  default:
    pav_gen_internal_error(d, "the sampler opcode \"%s\"", name_of(opcode));
  }

  if (present(min_lod)) {
    // The minimum level sits after the fourth coordinate (and for gradients after the third
    // pair of derivatives).
    p.skip(4 - coord_components);
    if (opcode == PAV_OPCODE_TXD)
      p.skip((3 - grad_components) * 2);
    p.put(min_lod);
  }

  // Every parameter starts a register: a component narrower than a register is followed by
  // empty sources of its width up to the next one.
  pav_scalar_reg srcs[sampler_payload::MAX_SLOTS * 4];
  unsigned n = 0;
  uint32_t bytes = REG_BYTES * p.header;
  for (unsigned i = 0; i < p.length; i++) {
    srcs[n++] = p.slots[i];
    if (i < p.header)
      continue;
    // Eight HF channels are 16 bytes, so one filler follows and the count still grows by 32. The
    // filler has the same element size as the parameter, so that load_payload advances by the same
    // amount for it.
    const unsigned size = width * type_bytes(p.slots[i].hw.type);
    bytes += size;
    if (size < REG_BYTES) {
      const unsigned pad_type = pav_reg_type_for_bit_size(type_bytes(p.slots[i].hw.type) * 8, PAV_TYPE_UD);
      pav_scalar_reg pad = pav_bad_reg;
      pad.hw.type = pad_type & 15;
      for (unsigned k = 1; k < REG_BYTES / size; k++) {
        srcs[n++] = pad;
        bytes += size;
      }
    }
  }
  // Sized by what the load_payload writes, 64-bit parameters included.
  const pav_scalar_reg payload = new_vgrf(b->shader, (bytes + REG_BYTES - 1) / REG_BYTES, PAV_TYPE_F);
  pav_scalar_insn *load = pav_scalar_builder_load_payload(b, payload, srcs, n, p.header);
  // Set from the byte count kept above, so that it agrees with the allocation and with mlen: a
  // header and two float coordinates at SIMD16 are 32 + 64 + 64 = 160 bytes, 5 registers.
  load->size_written = bytes;

  const uint32_t simd_mode = insn->exec_size > 8 ? 2 : 1;
  insn->opcode = PAV_OPCODE_VIRTUAL_SEND;
  insn->mlen = uint8_t(bytes / REG_BYTES);
  insn->header_size = uint8_t(p.header);
  insn->sfid = PAV_SFID_SAMPLER;
  // The message type occupies the bits from 12 and the SIMD mode those from 17: TXL at SIMD16 is 2
  // << 12 | 2 << 17 = 0x42000.
  const uint32_t base = type << 12 | simd_mode << 17;
  pav_scalar_insn_resize_srcs(insn, 2);
  // With both indices known the descriptor is complete here: surface 5 and sampler 35 give 0x305
  // in the low bits. With a handle the sampler field stays 0, because the handle already leads to
  // the state.
  if (surface.hw.file == PAV_IMMEDIATE_VALUE && (imm_sampler || present(sampler_handle))) {
    insn->desc = (surface.hw.ud & 0xff) |
                 (present(sampler_handle) ? 0 : (sampler.hw.ud & 0xf) << 8) | base;
    insn->src[0] = ud_imm(0);
  } else {
    insn->desc = base;
    pav_scalar_builder one = pav_scalar_builder_exec_all(b);
    one.dispatch_width = 1;
    const pav_scalar_reg t = new_vgrf(b->shader, 1, PAV_TYPE_UD);
    const pav_scalar_reg s = retype(surface, PAV_TYPE_UD);
    if (pav_scalar_reg_equal(surface, sampler)) {
      // One multiplication puts the same index into both fields: 5 * 0x101 = 0x505.
      pav_scalar_builder_emit_2src(&one, PAV_OPCODE_MUL, t, s, ud_imm(0x101));
    } else if (present(sampler_handle)) {
      pav_scalar_builder_mov(&one, t, s);
    } else if (imm_sampler) {
      pav_scalar_builder_emit_2src(&one, PAV_OPCODE_OR, t, s, ud_imm(sampler.hw.ud << 8));
    } else {
      pav_scalar_builder_emit_2src(&one, PAV_OPCODE_SHL, t, retype(sampler, PAV_TYPE_UD), ud_imm(8));
      pav_scalar_builder_emit_2src(&one, PAV_OPCODE_OR, t, t, s);
    }
    // Cuts the sampler index to its four descriptor bits. Index 35 shifted by 8 is 0x2300, whose
    // upper part would run into the message type at bit 12; the group it stands for is already in
    // the header's pointer.
    pav_scalar_builder_emit_2src(&one, PAV_OPCODE_AND, t, t, ud_imm(0xfff));
    insn->src[0] = pav_fs_scalar_view(t);
  }
  insn->src[1] = payload;
  if (insn->eot) {
    insn->check_deps = 1;
    insn->has_side_effects = 1;
  }
}

// ---- Generations 4 to 6 --------------------------------------------------------------------

namespace {

// Places parameters by index in message registers: parameter i starts at first + i * width / 8, so
// with first = 2 parameter 3 is at register 5 at SIMD8 and at register 8 at SIMD16.
struct mrf_params {
  const pav_scalar_builder *b;
  unsigned first; // the register of parameter 0
  pav_scalar_reg at(unsigned i, unsigned type) const {
    pav_scalar_reg r;
    pav_scalar_reg_init(&r, PAV_MESSAGE_REGISTER_FILE, first, PAV_TYPE_F);
    // The offset is taken while the register is still typed F, so the spacing is four bytes per
    // channel whatever type the parameter is then viewed as.
    return retype(pav_scalar_reg_offset(r, b->dispatch_width, i), type);
  }
  void put(unsigned i, const pav_scalar_reg &src, unsigned type) const {
    pav_scalar_builder_mov(b, at(i, type), retype(sampler_payload::or_zero(src, type), type));
  }
  // Copies in the source's own type; an absent source has no usable type and goes through put as a
  // float zero.
  void put_own(unsigned i, const pav_scalar_reg &src) const {
    if (!present(src))
      return put(i, src, PAV_TYPE_F);
    pav_scalar_builder_mov(b, at(i, src.hw.type), src);
  }
  // The register after parameter i - 1.
  unsigned end_reg(unsigned end) const {
    return first + end * (b->dispatch_width / 8 ? b->dispatch_width / 8 : 1);
  }
};

// The message length runs from base_mrf to the end of the last parameter and so includes the
// header when base_mrf is 1. Source 0 is left BAD, since base_mrf names the payload.
void finish_mrf_message(pav_scalar_insn *insn, unsigned opcode, unsigned base_mrf, unsigned end_reg,
                        unsigned header, const pav_scalar_reg &surface, const pav_scalar_reg &sampler) {
  insn->opcode = opcode;
  pav_scalar_insn_resize_srcs(insn, 3);
  insn->src[0] = pav_bad_reg;
  insn->src[1] = surface;
  insn->src[2] = sampler;
  insn->base_mrf = int8_t(base_mrf);
  insn->mlen = uint8_t(end_reg - base_mrf);
  insn->header_size = uint8_t(header);
}

pav_scalar_reg float_zero() {
  pav_scalar_reg r;
  pav_scalar_reg_from_hw(&r, pav_imm_f(0.0f));
  return r;
}

void lower_sampler_gfx5(const pav_scalar_builder *b, pav_scalar_insn *insn, unsigned opcode,
                        const pav_scalar_reg *src, unsigned coord_components,
                        unsigned grad_components) {
  const unsigned width = b->dispatch_width;
  // Parameters start at register 2 with or without a header; register 1 is left for the header,
  // and the base register moves between 1 and 2 accordingly.
  const mrf_params m{b, 2};
  const unsigned header = insn->offset != 0 ? 1 : 0;
  for (unsigned i = 0; i < coord_components; i++)
    m.put_own(i, pav_scalar_reg_offset(src[PAV_TEX_LOGICAL_SRC_COORDINATE], width, i));
  // Parameters 0 to 3 are kept for coordinates, so a level goes to 4, or to 5 behind a shadow
  // reference. Places skipped in between are not written but count in the length: a SIMD8 TXL with
  // two coordinates and no header is 5 registers long.
  unsigned end = coord_components, lod_at = 4;
  if (present(src[PAV_TEX_LOGICAL_SRC_SHADOW_C])) {
    m.put_own(4, src[PAV_TEX_LOGICAL_SRC_SHADOW_C]);
    lod_at = end = 5;
  }
  const pav_scalar_reg &lod = src[PAV_TEX_LOGICAL_SRC_LOD];
  switch (opcode) {
  case PAV_OPCODE_TXL:
  case PAV_OPCODE_TXB:
    m.put_own(lod_at, lod);
    end = lod_at + 1;
    break;
  case PAV_OPCODE_TXD:
    for (unsigned i = 0; i < grad_components; i++) {
      // Derivatives go in pairs, lod then lod2 per gradient, whereas generation 4 below takes the
      // lod group first and then the lod2 group.
      m.put_own(lod_at + 2 * i, pav_scalar_reg_offset(lod, width, i));
      m.put_own(lod_at + 2 * i + 1, pav_scalar_reg_offset(src[PAV_TEX_LOGICAL_SRC_LOD2], width, i));
    }
    end = lod_at + 2 * grad_components;
    break;
  case PAV_OPCODE_TXS:
    m.put(end, lod, PAV_TYPE_UD);
    end++;
    break;
  case PAV_OPCODE_TXF:
    m.put(3, lod, PAV_TYPE_UD);
    end = 4;
    break;
  case PAV_OPCODE_TXF_CMS:
    m.put(3, ud_imm(0), PAV_TYPE_UD);
    m.put(4, src[PAV_TEX_LOGICAL_SRC_SAMPLE_INDEX], PAV_TYPE_UD);
    end = 5;
    break;
  default:
    break;
  }
  finish_mrf_message(insn, opcode, header ? 1 : 2, m.end_reg(end), header,
                     src[PAV_TEX_LOGICAL_SRC_SURFACE], src[PAV_TEX_LOGICAL_SRC_SAMPLER]);
}

void lower_sampler_gfx4(const pav_scalar_builder *b, pav_scalar_insn *insn, unsigned opcode,
                        const pav_scalar_reg *src, unsigned coord_components,
                        unsigned grad_components) {
  const unsigned width = b->dispatch_width;
  const mrf_params m{b, 2};
  const bool has_lod = opcode == PAV_OPCODE_TXL || opcode == PAV_OPCODE_TXB ||
                       opcode == PAV_OPCODE_TXF || opcode == PAV_OPCODE_TXS;
  const bool shadow = present(src[PAV_TEX_LOGICAL_SRC_SHADOW_C]);
  if (coord_components > 3)
    pav_gen_internal_error(b->shader->devinfo, "a sampler message of %u coordinates", coord_components);
  for (unsigned i = 0; i < coord_components; i++)
    m.put_own(i, pav_scalar_reg_offset(src[PAV_TEX_LOGICAL_SRC_COORDINATE], width, i));
  unsigned end = coord_components;
  // Fills the coordinates up to three with zeros, so that what follows starts at parameter 3. A
  // size query without coordinates is left out and has its level at parameter 0.
  if ((coord_components > 0 && has_lod) || shadow || (opcode == PAV_OPCODE_TEX && width == 8)) {
    for (; end < 3; end++)
      m.put(end, float_zero(), PAV_TYPE_F);
  }
  if (opcode == PAV_OPCODE_TXD) {
    if (end < 2)
      end = 2;
    // A one-dimensional gradient still takes two places per group: the coordinate is at 0, lod at
    // 2 and lod2 at 4, and the message ends at 6.
    const unsigned step = grad_components > 2 ? grad_components : 2;
    for (unsigned i = 0; i < grad_components; i++)
      m.put_own(end + i, pav_scalar_reg_offset(src[PAV_TEX_LOGICAL_SRC_LOD], width, i));
    end += step;
    for (unsigned i = 0; i < grad_components; i++)
      m.put_own(end + i, pav_scalar_reg_offset(src[PAV_TEX_LOGICAL_SRC_LOD2], width, i));
    end += step;
  }
  if (has_lod) {
    const bool integer = opcode == PAV_OPCODE_TXF || opcode == PAV_OPCODE_TXS;
    m.put(end++, src[PAV_TEX_LOGICAL_SRC_LOD], integer ? PAV_TYPE_UD : PAV_TYPE_F);
  }
  if (shadow) {
    // The plain shadow comparison at SIMD8 is the compare-with-bias message.
    if (opcode == PAV_OPCODE_TEX && width == 8)
      m.put(end++, float_zero(), PAV_TYPE_F);
    m.put_own(end++, src[PAV_TEX_LOGICAL_SRC_SHADOW_C]);
  }
  finish_mrf_message(insn, opcode, 1, m.end_reg(end), 1, src[PAV_TEX_LOGICAL_SRC_SURFACE],
                     src[PAV_TEX_LOGICAL_SRC_SAMPLER]);
}

} // namespace

void pav_fs_lower_sampler_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn,
                                       unsigned opcode) {
  const korva_device_info *d = b->shader->devinfo;
  if (insn->sources != PAV_TEX_LOGICAL_NUM_SRCS)
    pav_gen_internal_error(d, "a sampler message of %u sources", unsigned(insn->sources));
  pav_scalar_reg src[PAV_TEX_LOGICAL_NUM_SRCS];
  // Copied because the lowerings shrink insn's source list to two or three entries and still read
  // operands afterwards.
  for (unsigned i = 0; i < PAV_TEX_LOGICAL_NUM_SRCS; i++)
    src[i] = insn->src[i];
  auto count = [&](unsigned n) -> unsigned {
    if (src[n].hw.file != PAV_IMMEDIATE_VALUE)
      pav_gen_internal_error(d, "a sampler message whose source %u is no immediate", n);
    return src[n].hw.ud;
  };
  const unsigned coords = count(PAV_TEX_LOGICAL_SRC_COORD_COMPONENTS);
  const unsigned grads = count(PAV_TEX_LOGICAL_SRC_GRAD_COMPONENTS);
  const bool residency = count(PAV_TEX_LOGICAL_SRC_RESIDENCY) != 0;
  if (d->ver >= 7) {
    // Every parameter has the size of the first source present.
    unsigned bits = 0;
    for (unsigned i = 0; i < PAV_TEX_LOGICAL_NUM_SRCS && !bits; i++)
      if (present(src[i]))
        bits = 8 * type_bytes(src[i].hw.type);
    pav_fs_lower_sampler_logical_send_gfx7(
        b, insn, opcode, src[PAV_TEX_LOGICAL_SRC_COORDINATE], src[PAV_TEX_LOGICAL_SRC_SHADOW_C],
        src[PAV_TEX_LOGICAL_SRC_LOD], src[PAV_TEX_LOGICAL_SRC_LOD2], src[PAV_TEX_LOGICAL_SRC_MIN_LOD],
        src[PAV_TEX_LOGICAL_SRC_SAMPLE_INDEX], src[PAV_TEX_LOGICAL_SRC_MCS],
        src[PAV_TEX_LOGICAL_SRC_SURFACE], src[PAV_TEX_LOGICAL_SRC_SAMPLER],
        src[PAV_TEX_LOGICAL_SRC_SAMPLER_HANDLE], src[PAV_TEX_LOGICAL_SRC_TG4_OFFSET], bits, coords,
        grads, residency);
    return;
  }
  // Generation 6 shares the layout of generation 5. The residency request is not passed on to
  // either of these routines.
  if (d->ver >= 5)
    lower_sampler_gfx5(b, insn, opcode, src, coords, grads);
  else
    lower_sampler_gfx4(b, insn, opcode, src, coords, grads);
}
