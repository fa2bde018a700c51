// The vec4 generator's message sequences: sampler messages of the texture opcodes and the buffer
// size query, OWord dual-block scratch reads and writes, constant-buffer reads, untyped surface
// and atomic messages, memory fences and barriers. The payload is in message registers from the
// instruction's base_mrf on (general registers 112 and up from generation 7), prepared by the
// visitor; what the generator adds is the header, the offsets and the descriptor.
#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_eu_emit.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "korva/backend/vec4/gen/pav_vec4_gen.h"

namespace {

const char *opcode_name(const pav_eu_codegen *p, unsigned op) { return pav_gen_opcode_name(p->isa, op); }

bool is_imm(const pav_hw_reg &r) { return r.file == PAV_IMMEDIATE_VALUE; }

// The stages whose g0 dword 2 must not reach a message header as it stands.
bool clears_header_dword2(unsigned stage) {
  return stage == ZORN_SHADER_TESS_CTRL || stage == ZORN_SHADER_GEOMETRY;
}

unsigned base_mrf(const pav_eu_codegen *p, const pav_vec4_insn *insn) {
  if (insn->base_mrf < 0)
    pav_gen_internal_error(p->devinfo, "\"%s\" without a message register", opcode_name(p, insn->opcode));
  return unsigned(insn->base_mrf);
}

// Dword n of each half (0: dwords 0 to 3, 1: dwords 4 to 7) of a vec4 register source as a
// scalar: the component its swizzle reads first, so that a value selected by swizzle is read
// where it lies. An immediate stays as it is.
pav_hw_reg half_component(pav_hw_reg src, unsigned half) {
  if (is_imm(src))
    return src;
  return pav_suboffset(pav_scalar(src), 4 * half + (src.swizzle & 3));
}

pav_hw_reg g0_header() { return pav_vec8_grf(0, 0); }

uint32_t imm_of(const pav_eu_codegen *p, const pav_vec4_insn *insn, pav_hw_reg r, const char *what) {
  if (!is_imm(r))
    pav_gen_internal_error(p->devinfo, "\"%s\" with %s in a register", opcode_name(p, insn->opcode), what);
  return r.ud;
}

// ---- Sampler messages ----------------------------------------------------------------------

// The message type of a texture opcode on this generation; an opcode the generation has no
// message for, and a type its descriptor field cannot hold (four bits up to generation 6), is
// an internal error.
unsigned tex_message_type(const pav_eu_codegen *p, const pav_vec4_insn *insn) {
  const korva_device_info *d = p->devinfo;
  const bool shadow = insn->shadow_compare;
  int type = -1;
  if (d->ver == 4) {
    switch (insn->opcode) {
    case PAV_OPCODE_TEX:
    case PAV_OPCODE_TXL: type = 1; break;
    case PAV_OPCODE_TXD: type = 2; break;
    case PAV_OPCODE_TXF: type = 3; break;
    case PAV_OPCODE_TXS: type = 2; break;
    default: break;
    }
  } else {
    switch (insn->opcode) {
    case PAV_OPCODE_TEX:
    case PAV_OPCODE_TXL: type = shadow ? 6 : 2; break;
    case PAV_OPCODE_TXD: type = shadow ? 20 : 4; break;
    case PAV_OPCODE_TXF: type = 7; break;
    case PAV_OPCODE_TXS: type = 10; break;
    case PAV_OPCODE_TXF_CMS: type = d->ver >= 7 ? 30 : 7; break;
    case PAV_OPCODE_TXF_MCS: type = 29; break;
    case PAV_OPCODE_TG4: type = shadow ? 16 : 8; break;
    case PAV_OPCODE_TG4_OFFSET: type = shadow ? 18 : 17; break;
    case PAV_OPCODE_SAMPLEINFO: type = 11; break;
    default: break;
    }
  }
  if (type < 0)
    pav_gen_internal_error(d, "the texture opcode \"%s\"%s", opcode_name(p, insn->opcode),
                           d->ver == 4 ? ", which the generation's sampler lacks" : "");
  if (d->ver <= 6 && type > 15)
    pav_gen_internal_error(d, "the sampler message %d of \"%s\", which the generation's descriptor cannot hold", type,
                           opcode_name(p, insn->opcode));
  return unsigned(type);
}

unsigned tex_return_format(const pav_vec4_insn *insn, const pav_hw_reg &dst) {
  if (insn->opcode == PAV_OPCODE_TXS)
    return 2;
  return dst.type == PAV_TYPE_D ? 3 : dst.type == PAV_TYPE_UD ? 2 : 0;
}

// The descriptor of a sampler message whose binding table and sampler come from a0.0.
uint32_t indirect_sampler_desc(const korva_device_info *d, const pav_vec4_insn *insn, unsigned msg_type,
                               unsigned return_format) {
  uint32_t desc = pav_message_desc(d, insn->mlen, 1, insn->header_size != 0);
  if (d->verx10 == 40)
    return desc | (msg_type & 3) << 14 | (return_format & 3) << 12;
  return desc | (msg_type & (d->verx10 == 45 ? 0xfu : 0x1fu)) << 12;
}

} // namespace

void pav_vec4_gen_texture(pav_eu_codegen *p, unsigned stage, const pav_vec4_insn *insn, pav_hw_reg dst,
                          pav_hw_reg src0, pav_hw_reg surface, pav_hw_reg sampler) {
  const korva_device_info *d = p->devinfo;
  const unsigned msg_type = tex_message_type(p, insn);
  const unsigned return_format = tex_return_format(insn, dst);
  const unsigned mrf = base_mrf(p, insn);
  const bool header = insn->header_size != 0;

  pav_hw_reg src = src0;
  bool adjusted = false;
  if (header && (d->ver >= 6 || insn->offset != 0)) {
    // g0 as the header, the texel offsets in dword 2 (geometry and tessellation-control
    // threads clear it in any case), and the sampler-state pointer for samplers 16 and up.
    pav_hw_reg m = pav_message_reg(mrf);
    pav_eu_push_state(p);
    pav_eu_default_mask_control(p, 1);
    pav_eu_emit_mov(p, pav_retype(m, PAV_TYPE_UD), pav_retype(g0_header(), PAV_TYPE_UD));
    pav_eu_default_access_mode(p, PAV_ALIGN_1);
    if (insn->offset != 0 || clears_header_dword2(stage))
      pav_eu_emit_mov(p, pav_reg_ud_element(m, 2), pav_imm_ud(insn->offset));
    pav_eu_adjust_sampler_state_pointer(p, m, is_imm(sampler) ? sampler : half_component(sampler, 0));
    pav_eu_pop_state(p);
    adjusted = true;
  } else if (header) {
    // The SEND's implied move copies g0 into the header register.
    src = pav_retype(g0_header(), PAV_TYPE_F);
  }
  // Four bits of the descriptor name the sampler: a higher one is reached only through the
  // adjusted sampler-state pointer of a header.
  if (is_imm(sampler) && sampler.ud >= 16 && !adjusted)
    pav_gen_internal_error(d, "\"%s\" with sampler %u and no header to reach it", opcode_name(p, insn->opcode),
                           sampler.ud);

  if (is_imm(surface) && is_imm(sampler)) {
    pav_eu_emit_sampler_message(p, dst, int(mrf), src, surface.ud, sampler.ud % 16, msg_type, 1, insn->mlen, header,
                                0, return_format);
    return;
  }
  // a0.0 <- ((sampler << 8) | surface) & 0xfff.
  const pav_hw_reg a0 = pav_retype(pav_address_reg(0), PAV_TYPE_UD);
  const pav_hw_reg surface0 = is_imm(surface) ? surface : pav_retype(half_component(surface, 0), PAV_TYPE_UD);
  pav_eu_push_state(p);
  pav_eu_default_mask_control(p, 1);
  pav_eu_default_access_mode(p, PAV_ALIGN_1);
  if (!is_imm(sampler)) {
    pav_eu_emit_shl(p, a0, pav_retype(half_component(sampler, 0), PAV_TYPE_UD), pav_imm_ud(8));
    pav_eu_emit_or(p, a0, a0, surface0);
  } else {
    pav_eu_emit_or(p, a0, surface0, pav_imm_ud(sampler.ud << 8));
  }
  pav_eu_emit_and(p, a0, a0, pav_imm_ud(0xfff));
  pav_eu_pop_state(p);
  pav_eu_resolve_payload_move(p, &src, mrf);
  pav_native_insn *send = pav_eu_emit_send_indirect(p, PAV_SFID_SAMPLER, dst, src, a0,
                                                    indirect_sampler_desc(d, insn, msg_type, return_format), false);
  // Before generation 6 the SEND names the message register it reads.
  if (d->ver < 6)
    pav_insn_set(d, send, PAV_F_BASE_MRF, mrf);
}

// ---- Scratch -----------------------------------------------------------------------------------

void pav_vec4_gen_dual_block_offsets(pav_eu_codegen *p, pav_hw_reg mrf, pav_hw_reg offset) {
  // The second half's block follows the first: 16 bytes, or one OWord from generation 6.
  const unsigned delta = p->devinfo->ver >= 6 ? 1 : 16;
  const pav_hw_reg m0 = pav_retype(pav_reg_ud_element(mrf, 0), PAV_TYPE_D);
  const pav_hw_reg m4 = pav_retype(pav_reg_ud_element(mrf, 4), PAV_TYPE_D);
  pav_eu_push_state(p);
  pav_eu_default_mask_control(p, 1);
  pav_eu_default_access_mode(p, PAV_ALIGN_1);
  if (is_imm(offset)) {
    pav_eu_emit_mov(p, m0, pav_imm_ud(offset.ud));
    pav_eu_emit_mov(p, m4, pav_imm_ud(offset.ud + delta));
  } else {
    pav_eu_emit_mov(p, m0, half_component(offset, 0));
    pav_eu_emit_add(p, m4, half_component(offset, 1), pav_retype(pav_imm_ud(delta), offset.type));
  }
  pav_eu_pop_state(p);
}

void pav_vec4_gen_zero_header_dword2(pav_eu_codegen *p, pav_hw_reg header) {
  pav_eu_push_state(p);
  pav_eu_default_mask_control(p, 1);
  pav_eu_default_access_mode(p, PAV_ALIGN_1);
  pav_eu_emit_mov(p, pav_reg_ud_element(header, 2), pav_imm_ud(0));
  pav_eu_pop_state(p);
}

namespace {

// The header of the scratch and constant messages: g0, copied into the first message register
// from generation 6 (before, the SEND's implied move does it).
pav_hw_reg message_header(pav_eu_codegen *p, unsigned mrf) {
  pav_hw_reg header = pav_retype(g0_header(), PAV_TYPE_F);
  pav_eu_resolve_payload_move(p, &header, mrf);
  return header;
}

// The SEND of a hand-built data-port message: destination, header, the message register it
// reads before generation 6, shared function and descriptor.
pav_native_insn *dataport_send(pav_eu_codegen *p, pav_hw_reg dst, pav_hw_reg header, unsigned mrf, unsigned sfid,
                               uint32_t desc) {
  const korva_device_info *d = p->devinfo;
  pav_native_insn *send = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_eu_set_dest(p, send, dst);
  pav_eu_set_src0(p, send, header);
  if (d->ver < 6)
    pav_insn_set(d, send, PAV_F_BASE_MRF, mrf);
  pav_eu_set_desc_imm(p, send, desc);
  pav_insn_set_sfid(d, send, sfid);
  return send;
}

unsigned scratch_read_bits(const korva_device_info *d) {
  return d->ver <= 5 ? 0x5000 : d->ver == 6 ? 0x4000 : 0x8000;
}
unsigned scratch_write_bits(const korva_device_info *d) {
  return d->ver <= 5 ? 0x9000 : d->ver == 6 ? 0x12000 : 0x28000;
}

void emit_scratch_read(pav_eu_codegen *p, const pav_vec4_insn *insn, unsigned stage, pav_hw_reg dst,
                       pav_hw_reg offset) {
  const korva_device_info *d = p->devinfo;
  const unsigned mrf = base_mrf(p, insn);
  const pav_hw_reg header = message_header(p, mrf);
  if (clears_header_dword2(stage))
    pav_vec4_gen_zero_header_dword2(p, header);
  pav_vec4_gen_dual_block_offsets(p, pav_message_reg(mrf + 1), offset);
  const unsigned sfid = d->ver <= 5 ? PAV_SFID_DATAPORT_READ : d->ver == 6 ? PAV_SFID_DATAPORT_WRITE
                                                                             : PAV_SFID_DATAPORT_DATA;
  dataport_send(p, dst, header, mrf, sfid,
                pav_message_desc(d, 2, 1, true) | scratch_read_bits(d) | pav_eu_scratch_surface_index(p));
}

} // namespace

void pav_vec4_gen_scratch_write(pav_eu_codegen *p, const pav_vec4_insn *insn, unsigned stage, pav_hw_reg dst,
                                pav_hw_reg data, pav_hw_reg offset) {
  const korva_device_info *d = p->devinfo;
  const unsigned mrf = base_mrf(p, insn);
  // Header, offsets and data are written whatever the predicate: only the SEND is predicated.
  pav_eu_push_state(p);
  pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
  pav_eu_default_flag_reg(p, 0, 0);
  const pav_hw_reg header = message_header(p, mrf);
  if (clears_header_dword2(stage))
    pav_vec4_gen_zero_header_dword2(p, header);
  pav_vec4_gen_dual_block_offsets(p, pav_message_reg(mrf + 1), offset);
  pav_eu_emit_mov(p, pav_retype(pav_message_reg(mrf + 2), PAV_TYPE_D), pav_retype(data, PAV_TYPE_D));
  pav_eu_pop_state(p);
  pav_eu_default_predicate(p, insn->predicate);
  // Before generation 6 the write answers with one register once it is committed.
  const unsigned rlen = d->ver <= 5 ? 1 : 0;
  const unsigned sfid = d->ver <= 6 ? PAV_SFID_DATAPORT_WRITE : PAV_SFID_DATAPORT_DATA;
  dataport_send(p, dst, header, mrf, sfid,
                pav_message_desc(d, 3, rlen, true) | scratch_write_bits(d) | pav_eu_scratch_surface_index(p));
}

// ---- Constant buffers --------------------------------------------------------------------------

void pav_vec4_gen_pull_constant_load(pav_eu_codegen *p, const pav_vec4_insn *insn, pav_hw_reg dst, pav_hw_reg index,
                                     pav_hw_reg offset) {
  const korva_device_info *d = p->devinfo;
  const unsigned mrf = base_mrf(p, insn);
  const uint32_t bti = imm_of(p, insn, index, "the surface index");
  const pav_hw_reg header = message_header(p, mrf);
  // The offset in bytes before generation 6, in OWords from 6 on.
  const pav_hw_reg m1 = pav_retype(pav_message_reg(mrf + 1), PAV_TYPE_D);
  if (d->ver < 6)
    pav_eu_emit_mov(p, m1, offset);
  else if (is_imm(offset))
    pav_eu_emit_mov(p, m1, pav_imm_d(int32_t(offset.ud >> 4)));
  else
    pav_eu_emit_shr(p, m1, offset, pav_imm_d(4));
  const uint32_t bits = d->ver <= 5 ? 0x1000 : d->ver == 6 ? 0x4000 : 0x8000;
  dataport_send(p, dst, header, mrf, PAV_SFID_DATAPORT_READ, pav_message_desc(d, 2, 1, true) | bits | (bti & 0xff));
}

void pav_vec4_gen_pull_constant_load_gfx7(pav_eu_codegen *p, const pav_vec4_insn *insn, pav_hw_reg dst,
                                          pav_hw_reg surface, pav_hw_reg offsets) {
  const korva_device_info *d = p->devinfo;
  // The sampler's "ld", SIMD4x2.
  const uint32_t desc =
    pav_message_desc(d, insn->mlen, 1, insn->header_size != 0) | (d->verx10 == 40 ? 0xc000u : 0x7000u);
  if (is_imm(surface)) {
    pav_native_insn *send = pav_eu_next_insn(p, PAV_OPCODE_SEND);
    pav_eu_set_dest(p, send, dst);
    pav_eu_set_src0(p, send, offsets);
    pav_eu_set_desc_imm(p, send, desc | (surface.ud & 0xff));
    pav_insn_set_sfid(d, send, PAV_SFID_SAMPLER);
    return;
  }
  const pav_hw_reg a0 = pav_retype(pav_address_reg(0), PAV_TYPE_UD);
  pav_eu_push_state(p);
  pav_eu_default_mask_control(p, 1);
  pav_eu_default_access_mode(p, PAV_ALIGN_1);
  pav_native_insn *mask = pav_eu_emit_and(p, a0, pav_retype(half_component(surface, 0), PAV_TYPE_UD), pav_imm_ud(0xff));
  pav_insn_set(d, mask, PAV_F_EXEC_SIZE, 0);
  pav_eu_pop_state(p);
  pav_eu_emit_send_indirect(p, PAV_SFID_SAMPLER, dst, offsets, a0, desc, false);
}

// ---- The opcode switch -------------------------------------------------------------------------

bool pav_vec4_gen_emit_message(pav_eu_codegen *p, unsigned stage, const pav_vec4_insn *insn, pav_hw_reg dst,
                               const pav_hw_reg *src, pav_vec4_gen_counts *counts) {
  const unsigned op = insn->opcode;
  // The data-cache messages and the gateway's barrier exist from generation 7.
  switch (op) {
  case PAV_OPCODE_UNTYPED_ATOMIC:
  case PAV_OPCODE_UNTYPED_SURFACE_READ:
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE:
  case PAV_OPCODE_MEMORY_FENCE:
  case PAV_OPCODE_BARRIER:
    if (p->devinfo->ver < 7)
      pav_gen_internal_error(p->devinfo, "\"%s\", which needs generation 7", opcode_name(p, op));
    break;
  default: break;
  }
  switch (op) {
  case PAV_OPCODE_TEX:
  case PAV_OPCODE_TXD:
  case PAV_OPCODE_TXF:
  case PAV_OPCODE_TXL:
  case PAV_OPCODE_TXS:
  case PAV_OPCODE_TXF_CMS:
  case PAV_OPCODE_TXF_MCS:
  case PAV_OPCODE_TG4:
  case PAV_OPCODE_TG4_OFFSET:
  case PAV_OPCODE_SAMPLEINFO:
    pav_vec4_gen_texture(p, stage, insn, dst, src[0], src[1], src[2]);
    break;
  case PAV_OPCODE_GET_BUFFER_SIZE:
    // The sampler's resinfo, SIMD4x2, signed results.
    pav_eu_emit_sampler_message(p, dst, int(base_mrf(p, insn)), src[0], imm_of(p, insn, src[1], "the surface index"),
                                0, 10, 1, insn->mlen, insn->header_size != 0, 0, 3);
    break;
  case PAV_OPCODE_GFX4_SCRATCH_READ:
    emit_scratch_read(p, insn, stage, dst, src[0]);
    counts->fills++;
    return true;
  case PAV_OPCODE_GFX4_SCRATCH_WRITE:
    pav_vec4_gen_scratch_write(p, insn, stage, dst, src[0], src[1]);
    counts->spills++;
    return true;
  case PAV_OPCODE_PULL_CONSTANT_LOAD:
    pav_vec4_gen_pull_constant_load(p, insn, dst, src[0], src[1]);
    break;
  case PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7:
    pav_vec4_gen_pull_constant_load_gfx7(p, insn, dst, src[0], src[1]);
    break;
  case PAV_OPCODE_UNTYPED_ATOMIC:
    // A null destination asks for no answer.
    pav_eu_emit_untyped_atomic(p, dst, src[0], src[1], imm_of(p, insn, src[2], "the atomic operation"), insn->mlen,
                               !pav_is_null_reg(dst), insn->header_size != 0);
    break;
  case PAV_OPCODE_UNTYPED_SURFACE_READ:
    pav_eu_emit_untyped_surface_read(p, dst, src[0], src[1], insn->mlen,
                                     imm_of(p, insn, src[2], "the channel count"));
    break;
  case PAV_OPCODE_UNTYPED_SURFACE_WRITE:
    pav_eu_emit_untyped_surface_write(p, src[0], src[1], insn->mlen, imm_of(p, insn, src[2], "the channel count"),
                                      insn->header_size != 0);
    break;
  case PAV_OPCODE_MEMORY_FENCE: {
    pav_native_insn *send = pav_eu_emit_memory_fence(p, dst, src[0], PAV_OPCODE_SEND, insn->sfid, false, 0);
    pav_insn_set(p->devinfo, send, PAV_F_SEND_DESC, pav_insn_get(p->devinfo, send, PAV_F_SEND_DESC) | insn->desc);
    break;
  }
  case PAV_OPCODE_BARRIER:
    pav_eu_emit_gateway_barrier(p, src[0]);
    pav_eu_emit_wait_notification(p);
    break;
  default:
    return false;
  }
  counts->sends++;
  return true;
}
