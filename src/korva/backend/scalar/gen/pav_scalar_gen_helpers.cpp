// The scalar generator's opcode helpers: the virtual opcodes that become a message or a short
// native sequence (sends, render-target writes, sampler messages, interpolation, derivatives,
// indirect moves and shuffles, quad swizzles, thread end, halts, scratch and pull-constant
// messages, sample ids).
#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "util/mem/memctx.h"

namespace {

// Architecture registers the helpers name.
constexpr unsigned kArfMask = 0x40;
constexpr unsigned kArfMaskStack = 0x50;
constexpr unsigned kArfMaskStackDepth = 0x60;
constexpr unsigned kArfState = 0x70;

unsigned type_size(unsigned t) { return unsigned(pav_reg_type_byte_size(t)); }

// Gives the unsigned type used to copy bits of that width without conversion. Four bytes reach the
// default, and so would a size not listed here.
unsigned unsigned_type_of_size(unsigned bytes) {
  switch (bytes) {
  case 1: return PAV_TYPE_UB;
  case 2: return PAV_TYPE_UW;
  case 8: return PAV_TYPE_UQ;
  default: return PAV_TYPE_UD;
  }
}

// The execution-size and width fields hold the base-2 logarithm of the channel count, so 16 gives
// 4. The count must be a nonzero power of two: __builtin_ctz is undefined for 0, and for 12 it
// would give 2, the code of 4 channels.
unsigned exec_code(unsigned n) { return unsigned(__builtin_ctz(n)); }

// The register n registers further on.
pav_hw_reg reg_offset(pav_hw_reg r, unsigned n) {
  r.nr += n;
  return r;
}

// Carries past the end of a 32-byte register into the next one: byte 16 of g2 moved on by 24 makes
// 40, which is byte 8 of g3.
pav_hw_reg byte_offset(pav_hw_reg r, unsigned bytes) {
  unsigned b = r.subnr + bytes;
  r.nr += b / 32;
  r.subnr = b % 32;
  return r;
}

// True when each channel reads the same value: an immediate, or a region whose strides are both
// zero. Callers use it to take a plain move or to leave the operand where it is when they advance
// by channel group.
bool is_scalar_region(const pav_hw_reg &r) {
  return r.file == PAV_IMMEDIATE_VALUE ||
         (r.vstride == PAV_VSTRIDE_0 && r.width == PAV_WIDTH_1 && r.hstride == PAV_HSTRIDE_0);
}

// Decodes a stride field, where 0 means no step and a code c means 2^(c-1) elements: codes 1, 2
// and 3 give 1, 2 and 4. This is also why adding one to a nonzero code doubles the stride
// elsewhere in these helpers.
unsigned stride_elems(unsigned code) { return code ? 1u << (code - 1) : 0; }

pav_hw_reg arf(unsigned nr, unsigned type) {
  return pav_retype(pav_vec1_reg(PAV_ARCHITECTURE_REGISTER_FILE, nr, 0), type);
}

// The VxH indirect operand through a0 at an immediate byte offset.
pav_hw_reg vxh_indirect(unsigned type, int offset) {
  pav_hw_reg r = pav_retype(pav_vec1_grf(0, 0), type);
  r.address_mode = 1;
  r.subnr = 0;
  r.indirect_offset = offset;
  // The value 0xf selects VxH addressing instead of a stride. With a width of 1, each channel is a
  // row of its own and takes its address from its own a0 subregister, to which the immediate
  // offset is added.
  r.vstride = 0xf;
  r.width = PAV_WIDTH_1;
  r.hstride = PAV_HSTRIDE_0;
  return r;
}

// The region repeats in rows of 8, so an 8-wide instruction covers a0.0 to a0.7 and a 16-wide one
// goes on through a0.15.
pav_hw_reg address_vec8() { return pav_stride(pav_address_reg(0), PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1); }

// One dword of every 64-bit element: the register as D with twice its stride, i dwords on.
pav_hw_reg dword_half(pav_hw_reg r, unsigned i) {
  pav_hw_reg d = pav_retype(r, PAV_TYPE_D);
  // A code of zero must stay zero, since a scalar has no stride to double, and the VxH marker 0xf
  // is not a stride at all. For packed 64-bit data, <4;4,1> becomes <8;4,2>, and i = 1 starts 4
  // bytes in, on the high dwords.
  if (d.hstride)
    d.hstride++;
  if (d.vstride && d.vstride != 0xf)
    d.vstride++;
  return byte_offset(d, 4 * i);
}

} // namespace

// Builds the immediate part of the descriptor from the bits the instruction already carries plus
// the message length, response length and header flag; the register part arrives in desc.
void pav_scalar_gen_send(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                         pav_hw_reg desc, pav_hw_reg payload) {
  const korva_device_info *d = g->device;
  // The response length counts 32-byte registers. A null destination asks for no response,
  // whatever size_written says.
  const unsigned rlen = pav_is_null_reg(dst) ? 0 : insn->size_written / 32;
  const uint32_t desc_imm = insn->desc | pav_message_desc(d, insn->mlen, rlen, insn->header_size != 0);
  pav_native_insn *send = pav_eu_emit_send_indirect(g->codegen, insn->sfid, dst, payload, desc, desc_imm, insn->eot);
  // SENDC is encoded by swapping the hardware opcode of the finished send, so its other fields
  // stay as they were emitted.
  if (insn->check_deps)
    pav_insn_set(d, send, PAV_F_OPCODE, pav_opcode_desc(&g->compiler->isa, PAV_OPCODE_SENDC)->hw);
}

void pav_scalar_gen_fb_write_message(pav_scalar_generator *g, const pav_scalar_insn *insn,
                                     pav_hw_reg payload, unsigned first_payload_reg,
                                     pav_hw_reg implied_header, unsigned msg_length) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  // The caller picks the first register, because the antialiasing path sends the same payload from
  // two different starts.
  payload.nr = first_payload_reg;
  // Before generation 6 the second header register is copied into the payload by hand. The copy is
  // unmasked, unpredicated and 8 wide so that the whole register arrives whichever channels are
  // live.
  if (d->ver < 6) {
    pav_eu_push_state(p);
    pav_eu_default_exec_size(p, 3);
    pav_eu_default_mask_control(p, 1);
    pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
    pav_eu_default_flag_reg(p, 0, 0);
    pav_eu_default_compression_mode(p, PAV_COMPRESSION_NONE);
    pav_eu_emit_mov(p, reg_offset(pav_retype(payload, PAV_TYPE_UD), 1),
                    reg_offset(pav_retype(implied_header, PAV_TYPE_UD), 1));
    pav_eu_pop_state(p);
  }
  const unsigned msg_control =
    pav_fb_write_msg_control(insn, reinterpret_cast<const pav_fragment_program_info *>(g->prog_data));
  pav_eu_emit_fb_write(p, payload, pav_retype(implied_header, PAV_TYPE_UW), msg_control, insn->target, msg_length, 0,
                       insn->eot, insn->last_rt, insn->header_size != 0);
  if (d->ver >= 6) {
    // The send has to be the last instruction in the store here, so nothing may be emitted between
    // the write above and this patch. Channels 0 to 15 put 0 into bit 11 of the descriptor and
    // channels 16 to 31 put 1.
    pav_native_insn *send = &p->store[p->nr_insn - 1];
    pav_insn_set(d, send, PAV_F_SEND_DESC, pav_insn_get(d, send, PAV_F_SEND_DESC) | (insn->group / 16u) << 11);
  }
}

void pav_scalar_gen_fb_write(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg src0) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  pav_eu_push_state(p);
  pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
  pav_eu_default_flag_reg(p, 0, 0);
  // From generation 6 on there is no implied header move, so the operand is null. Earlier, src0 is
  // both the source of the header and, without message registers, the payload itself.
  const pav_hw_reg implied_header = d->ver >= 6 ? pav_null_reg() : src0;
  const bool in_mrf = insn->base_mrf >= 0;
  const pav_hw_reg payload = in_mrf ? pav_message_reg(unsigned(insn->base_mrf)) : src0;
  const unsigned nr = payload.nr;
  if (!g->aa_stencil_runtime_check) {
    pav_scalar_gen_fb_write_message(g, insn, payload, nr, implied_header, insn->mlen);
  } else {
    // Whether the thread got antialiasing data decides which message goes out.
    pav_eu_push_state(p);
    pav_eu_default_exec_size(p, 0);
    pav_eu_default_compression_mode(p, PAV_COMPRESSION_NONE);
    pav_hw_reg g1_6 = pav_suboffset(pav_retype(pav_vec1_grf(1, 0), PAV_TYPE_UD), 6);
    // The result goes to the null register and only the flag matters: NZ sets it when bit 26 of
    // g1.6 is set. The jump is predicated on that flag, so threads with antialiasing data skip the
    // short message and reach the full one.
    pav_native_insn *test = pav_eu_emit_and(p, pav_retype(pav_vec1_reg(PAV_ARCHITECTURE_REGISTER_FILE, 0, 0), PAV_TYPE_UD),
                                            g1_6, pav_imm_ud(1u << 26));
    pav_insn_set(d, test, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_NZ);
    pav_eu_emit_jmpi(p, pav_imm_ud(0), PAV_PREDICATE_NORMAL);
    // The index is taken right after the jump is emitted, as it is what the landing call patches.
    // The distance of 0 in the jump is a placeholder until then.
    const int32_t jmp = int32_t(p->nr_insn - 1);
    pav_eu_pop_state(p);
    // Without antialiasing data the payload starts one register later.
    pav_scalar_gen_fb_write_message(g, insn, payload, nr + 1, implied_header, insn->mlen - 1u);
    pav_eu_land_fwd_jump(p, jmp);
    pav_scalar_gen_fb_write_message(g, insn, payload, nr, implied_header, insn->mlen);
  }
  pav_eu_pop_state(p);
}

namespace {

// The sampler message type of a texture opcode; an opcode the generation has no message for is an
// internal error.
unsigned tex_message_type(const pav_scalar_generator *g, const pav_scalar_insn *insn, bool *simd16) {
  // Before generation 5 the message type alone does not identify the operation: type 2 serves a
  // 16-wide shadow lookup, explicit derivatives and the size query. Some of those messages exist
  // only in SIMD16 form, so simd16 may be raised here even for an 8-wide instruction. It is never
  // cleared.
  const korva_device_info *d = g->device;
  const bool shadow = insn->shadow_compare;
  if (d->ver >= 5) {
    switch (insn->opcode) {
    case PAV_OPCODE_TEX: return shadow ? 3 : 0;
    case PAV_OPCODE_TXB: return shadow ? 5 : 1;
    case PAV_OPCODE_TXL: return shadow ? 6 : 2;
    case PAV_OPCODE_TXD: return 4;
    case PAV_OPCODE_TXF:
    case PAV_OPCODE_TXF_CMS: return 7;
    case PAV_OPCODE_TG4: return 8;
    case PAV_OPCODE_LOD: return 9;
    case PAV_OPCODE_TXS: return 10;
    case PAV_OPCODE_SAMPLEINFO: return 11;
    default: break;
    }
  } else {
    switch (insn->opcode) {
    case PAV_OPCODE_TEX: return shadow && insn->exec_size == 16 ? 2 : 0;
    case PAV_OPCODE_TXB:
      *simd16 |= !shadow;
      return 0;
    case PAV_OPCODE_TXL:
      *simd16 |= !shadow;
      return 1;
    case PAV_OPCODE_TXD: return 2;
    case PAV_OPCODE_TXF:
      *simd16 = true;
      return 3;
    case PAV_OPCODE_TXS:
      *simd16 = true;
      return 2;
    default: break;
    }
  }
  pav_gen_internal_error(d, "the texture opcode \"%s\"", pav_opcode_name(&g->compiler->isa, insn->opcode));
}

} // namespace

void pav_scalar_gen_tex(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                        pav_hw_reg surface, pav_hw_reg sampler) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  if (insn->base_mrf < 0 || surface.file != PAV_IMMEDIATE_VALUE || sampler.file != PAV_IMMEDIATE_VALUE)
    pav_gen_internal_error(d, "a texture message without message registers or immediate indices");
  bool simd16 = insn->exec_size == 16;
  // Must run before the SIMD mode and the destination region are chosen, since it can turn an
  // 8-wide instruction into a SIMD16 message.
  const unsigned msg_type = tex_message_type(g, insn, &simd16);
  const unsigned simd_mode = simd16 ? 2 : 1;
  if (simd16)
    dst = pav_stride(dst, PAV_VSTRIDE_16, PAV_WIDTH_16, PAV_HSTRIDE_1);
  // The format follows the destination's own type, so it has to be read before dst is retyped to
  // UW for the message. A size query returns unsigned integers whatever type the destination
  // carries.
  unsigned return_format = dst.type == PAV_TYPE_D ? 3 : dst.type == PAV_TYPE_UD ? 2 : 0;
  if (insn->opcode == PAV_OPCODE_TXS)
    return_format = 2;

  pav_hw_reg src = pav_null_reg();
  const unsigned mrf = unsigned(insn->base_mrf);
  if (insn->header_size != 0) {
    // Without a texel offset the old parts can name g0 as the send's source and let the message
    // move it into the header. An offset has to be written into the header, so that case builds it
    // explicitly and leaves src null.
    if (d->ver < 6 && insn->offset == 0) {
      src = pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UW);
    } else {
      pav_eu_push_state(p);
      pav_eu_default_exec_size(p, 3);
      pav_eu_default_mask_control(p, 1);
      pav_eu_default_compression_mode(p, PAV_COMPRESSION_NONE);
      pav_eu_emit_mov(p, pav_message_reg(mrf), pav_vec8_grf(0, 0));
      // Dword 2 of the header carries the texel offset. It is written after the full copy of g0,
      // which would otherwise overwrite it, and with a single channel so that the neighbouring
      // dwords keep their values.
      pav_eu_default_exec_size(p, 0);
      if (insn->offset != 0)
        pav_eu_emit_mov(p, pav_suboffset(pav_scalar(pav_retype(pav_message_reg(mrf), PAV_TYPE_UD)), 2),
                        pav_imm_ud(insn->offset));
      pav_eu_pop_state(p);
    }
  }
  pav_eu_emit_sampler_message(p, pav_retype(dst, PAV_TYPE_UW), int(mrf), src, surface.ud, sampler.ud % 16, msg_type,
                              insn->size_written / 32, insn->mlen, insn->header_size != 0, simd_mode, return_format);
}

// Evaluates the plane equation either with one PLN, returning false, or with a LINE and MAC pair,
// returning true. In the pair the conditional modifier is already placed on the MAC; on the PLN
// path it is not set here.
bool pav_scalar_gen_linterp(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                            const pav_hw_reg *src) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  const pav_hw_reg delta = src[0], interp = src[1];
  if (!pav_devinfo_has_pln(d)) {
    // LINE leaves its sum in the accumulator and MAC adds the last product to it. Saturation is
    // cleared on LINE because clamping the partial sum would change the final result. The second
    // delta begins exec_size / 8 registers after the first: one on for SIMD8, two on for SIMD16.
    pav_native_insn *line = pav_eu_emit_line(p, pav_null_reg(), interp, delta);
    pav_insn_set(d, line, PAV_F_SATURATE, 0);
    pav_native_insn *mac = pav_eu_emit_mac(p, dst, pav_suboffset(interp, 1), reg_offset(delta, insn->exec_size / 8u));
    pav_insn_set(d, mac, PAV_F_COND_MODIFIER, insn->cond_mod);
    return true;
  }
  if (d->ver >= 7 || delta.nr % 2 == 0) {
    pav_eu_emit_pln(p, dst, interp, delta);
    return false;
  }
  // The plane instruction needs an even delta register before generation 7.
  const unsigned n = insn->exec_size / 8u;
  pav_eu_push_state(p);
  pav_eu_default_exec_size(p, 3);
  // The deltas are interleaved in this layout. With delta at g3 and 16 channels, g3 and g4 hold
  // the two deltas of channels 0 to 7, and g5 and g6 those of channels 8 to 15. Hence LINE reads 2
  // * i and MAC reads 2 * i + 1.
  for (unsigned i = 0; i < n; i++) {
    pav_eu_default_channel_group(p, insn->group + 8 * i);
    pav_native_insn *line = pav_eu_emit_line(p, pav_null_reg(), interp, reg_offset(delta, 2 * i));
    pav_insn_set(d, line, PAV_F_SATURATE, 0);
    // Generation 6 updates the accumulator only when the instruction asks for it; without this bit
    // the MAC would add to a stale value.
    if (d->ver == 6)
      pav_insn_set(d, line, PAV_F_ACC_WR_CONTROL, 1);
  }
  // Both LINEs come before both MACs. The channel group ties each half to its own part of the
  // accumulator, so the MAC must use the same group as the LINE it completes.
  for (unsigned i = 0; i < n; i++) {
    pav_eu_default_channel_group(p, insn->group + 8 * i);
    pav_native_insn *mac = pav_eu_emit_mac(p, reg_offset(dst, i), pav_suboffset(interp, 1), reg_offset(delta, 2 * i + 1));
    pav_insn_set(d, mac, PAV_F_COND_MODIFIER, insn->cond_mod);
  }
  pav_eu_pop_state(p);
  return true;
}

// Subtracts the left pixel from the right one in each quad. For a quad holding 10, 13 in the top
// row and 20, 27 in the bottom row, the fine form gives 3, 3, 7, 7, and the coarse form gives the
// top row's 3 to all four.
void pav_scalar_gen_ddx(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst, pav_hw_reg src) {
  pav_eu_codegen *p = g->codegen;
  const bool fine = insn->opcode == PAV_OPCODE_DDX_FINE;
  if (g->device->ver >= 8) {
    // A region with horizontal stride 0 repeats one element across its width. <2;2,0> therefore
    // reads elements 0, 0, 2, 2, and <4;4,0> reads 0, 0, 0, 0 and then 4, 4, 4, 4.
    const unsigned v = fine ? PAV_VSTRIDE_2 : PAV_VSTRIDE_4, w = fine ? PAV_WIDTH_2 : PAV_WIDTH_4;
    pav_hw_reg right = pav_stride(pav_suboffset(src, 1), v, w, PAV_HSTRIDE_0);
    pav_hw_reg left = pav_stride(src, v, w, PAV_HSTRIDE_0);
    pav_eu_emit_add(p, dst, right, pav_negate(left));
    return;
  }
  pav_hw_reg left = pav_stride(src, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1);
  pav_hw_reg right = left;
  // The older parts get the same element choice from align16 swizzles, which act on each group of
  // four channels. The access mode is pushed and popped so that later instructions stay in align1.
  left.swizzle = fine ? pav_swizzle4(0, 0, 2, 2) : PAV_SWIZZLE_XXXX;
  right.swizzle = fine ? pav_swizzle4(1, 1, 3, 3) : pav_swizzle4(1, 1, 1, 1);
  pav_eu_push_state(p);
  pav_eu_default_access_mode(p, PAV_ALIGN_16);
  pav_eu_emit_add(p, dst, pav_negate(left), right);
  pav_eu_pop_state(p);
}

// Subtracts the top row from the bottom row. For a quad of 10, 13 over 20, 27, the fine form gives
// 10, 14, 10, 14, keeping the columns apart, and the coarse form uses the left column alone and
// gives 10 to all four.
void pav_scalar_gen_ddy(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst, pav_hw_reg src) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  const unsigned tsize = type_size(src.type);
  if (insn->opcode == PAV_OPCODE_DDY_FINE) {
    if (d->platform == KORVA_PLATFORM_VMR && src.type == PAV_TYPE_HF) {
      // Half floats take the align16 swizzles badly here: one add per quad.
      pav_eu_push_state(p);
      pav_eu_default_exec_size(p, 2);
      for (unsigned i = 0; i < insn->exec_size; i += 4) {
        pav_eu_default_channel_group(p, insn->group + i);
        // <0;2,1> reads the same two elements for both rows of the quad. The byte offsets assume
        // packed elements: with half floats, the quad at i = 4 has its top row at byte 8 and its
        // bottom row at byte 12.
        pav_hw_reg top = pav_stride(byte_offset(src, i * tsize), PAV_VSTRIDE_0, PAV_WIDTH_2, PAV_HSTRIDE_1);
        pav_hw_reg bottom = pav_stride(byte_offset(src, (i + 2) * tsize), PAV_VSTRIDE_0, PAV_WIDTH_2, PAV_HSTRIDE_1);
        pav_eu_emit_add(p, byte_offset(dst, i * type_size(dst.type)), pav_negate(top), bottom);
      }
      pav_eu_pop_state(p);
      return;
    }
    pav_hw_reg top = pav_stride(src, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1);
    pav_hw_reg bottom = top;
    top.swizzle = pav_swizzle4(0, 1, 0, 1);
    bottom.swizzle = pav_swizzle4(2, 3, 2, 3);
    pav_eu_push_state(p);
    pav_eu_default_access_mode(p, PAV_ALIGN_16);
    pav_eu_emit_add(p, dst, pav_negate(top), bottom);
    pav_eu_pop_state(p);
    return;
  }
  if (d->ver >= 8) {
    pav_hw_reg top = pav_stride(src, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_0);
    // Element 2 of each quad is the pixel below element 0, so the bottom region starts two
    // elements in and repeats that element across the quad.
    pav_hw_reg bottom = pav_stride(byte_offset(src, 2 * tsize), PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_0);
    pav_eu_emit_add(p, dst, pav_negate(top), bottom);
    return;
  }
  pav_hw_reg top = pav_stride(src, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1);
  pav_hw_reg bottom = top;
  top.swizzle = PAV_SWIZZLE_XXXX;
  bottom.swizzle = pav_swizzle4(2, 2, 2, 2);
  pav_eu_push_state(p);
  pav_eu_default_access_mode(p, PAV_ALIGN_16);
  pav_eu_emit_add(p, dst, pav_negate(top), bottom);
  pav_eu_pop_state(p);
}

// Copies from a register whose byte offset is known only at run time. The offset is relative to
// reg and counts bytes, not elements.
void pav_scalar_gen_mov_indirect(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                                 pav_hw_reg reg, pav_hw_reg indirect_byte_offset) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  // A 64-bit value moves as UQ; where the generation has no UQ encoding (before 8) it moves as
  // DF, a copy without modifiers, or in dword halves below where neither serves.
  unsigned utype = unsigned_type_of_size(type_size(reg.type));
  if (utype == PAV_TYPE_UQ && pav_reg_type_hw_code(d, PAV_GENERAL_REGISTER_FILE, PAV_TYPE_UQ) < 0)
    utype = PAV_TYPE_DF;
  reg = pav_retype(reg, utype);
  dst = pav_retype(dst, utype);
  const bool wide = type_size(utype) == 8;
  // The register file is treated as a flat run of bytes. For byte 8 of g5 the base is 168; an
  // immediate offset of 40 makes 208, which is byte 16 of g6, and no address register is needed.
  uint32_t base = reg.nr * 32 + reg.subnr;
  if (indirect_byte_offset.file == PAV_IMMEDIATE_VALUE) {
    base += indirect_byte_offset.ud;
    reg.nr = base / 32;
    reg.subnr = base % 32;
    if (wide && !d->has_64bit_float) {
      pav_eu_emit_mov(p, dword_half(dst, 0), dword_half(reg, 0));
      pav_eu_emit_mov(p, dword_half(dst, 1), dword_half(reg, 1));
    } else {
      pav_eu_emit_mov(p, dst, reg);
    }
    return;
  }
  // VxH addressing through a0.0 to a0.7 (a0.15 from generation 8).
  const pav_hw_reg addr = address_vec8();
  // The dependency bits let the add follow the fill without waiting for it. The fill then leaves
  // the dependency for the add to clear, so the pair is used only when the add cannot be skipped:
  // no predicate, and the full dispatch width.
  const bool dep_ctrl = insn->predicate == 0 && insn->exec_size == g->dispatch_width;
  // Fills the address registers unmasked, so that channels the masked add below leaves alone still
  // point at the start of reg. A disabled channel must hold an in-range address too, since the
  // indirect read looks at it.
  pav_native_insn *mov = pav_eu_emit_mov(p, addr, pav_imm_uw(uint16_t(base)));
  pav_insn_set(d, mov, PAV_F_MASK_CONTROL, 1);
  pav_insn_set(d, mov, PAV_F_PRED_CONTROL, PAV_PREDICATE_NONE);
  pav_insn_set(d, mov, PAV_F_DEP_NO_CLEAR, dep_ctrl);
  // The address registers are 16 bits wide, so a dword offset is read as its low words, with the
  // strides doubled to step over the high ones. <8;8,1> of dwords becomes <16;8,2> of words.
  pav_hw_reg offset_words = pav_retype(indirect_byte_offset, PAV_TYPE_UW);
  if (offset_words.hstride)
    offset_words.hstride++;
  if (offset_words.vstride)
    offset_words.vstride++;
  pav_native_insn *add = pav_eu_emit_add(p, addr, offset_words, pav_imm_uw(uint16_t(base)));
  pav_insn_set(d, add, PAV_F_DEP_NO_CHECK, dep_ctrl);
  // These parts copy the value as two dword moves. Both use the same address registers; the second
  // reaches the high half through an immediate offset of 4.
  if (wide && (d->verx10 == 70 || d->platform == KORVA_PLATFORM_SMR || !d->has_64bit_float)) {
    pav_eu_emit_mov(p, dword_half(dst, 0), vxh_indirect(PAV_TYPE_D, 0));
    pav_eu_emit_mov(p, dword_half(dst, 1), vxh_indirect(PAV_TYPE_D, 4));
    return;
  }
  pav_native_insn *move = pav_eu_emit_mov(p, dst, vxh_indirect(utype, 0));
  // Generation 6: a message register written just before its message needs a thread switch.
  const nir_seq_link *next = nir_seq_link_next(insn);
  if (d->ver == 6 && dst.file == PAV_MESSAGE_REGISTER_FILE && next &&
      static_cast<const pav_scalar_insn *>(static_cast<const pav_ir_insn *>(next))->mlen > 0)
    pav_insn_set(d, move, PAV_F_THREAD_CONTROL, PAV_THREAD_SWITCH);
}

// Each channel reads the source element named by its index. The work is split into groups no wider
// than the address registers allow, and each group sets up a0 again.
void pav_scalar_gen_shuffle(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst, pav_hw_reg src,
                            pav_hw_reg idx) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  if (d->ver >= 8) {
    // From generation 8 the copy uses unsigned types of the same size, so the bits move without
    // float handling.
    src = pav_retype(src, unsigned_type_of_size(type_size(src.type)));
    dst = pav_retype(dst, unsigned_type_of_size(type_size(dst.type)));
  }
  const unsigned src_elem = type_size(src.type) * (src.hstride ? stride_elems(src.hstride) : 1);
  const unsigned dst_elem = type_size(dst.type) * (dst.hstride ? stride_elems(dst.hstride) : 1);
  // Eight address registers allow 8 channels at a time, and sixteen allow 16. Elements that span
  // more than 4 bytes stay at 8: a 16-wide shuffle of packed 64-bit values runs as two groups on
  // generation 8, and one of packed dwords as a single group.
  unsigned lower = 8;
  if (d->ver >= 8 && src_elem <= 4 && dst_elem <= 4)
    lower = insn->exec_size < 16 ? insn->exec_size : 16;
  if (lower > insn->exec_size)
    lower = insn->exec_size;
  const bool dep_ctrl = insn->predicate == 0 && lower == g->dispatch_width;
  pav_eu_push_state(p);
  pav_eu_default_exec_size(p, exec_code(lower));
  for (unsigned group = 0; group < insn->exec_size; group += lower) {
    pav_eu_default_channel_group(p, group);
    const pav_hw_reg group_dst = pav_suboffset(dst, group * (dst.hstride ? stride_elems(dst.hstride) : 1));
    // No address registers are needed when the source is the same for each channel or the index is
    // known now.
    if (is_scalar_region(src) || idx.file == PAV_IMMEDIATE_VALUE) {
      const unsigned i = idx.file == PAV_IMMEDIATE_VALUE ? idx.ud : 0;
      pav_hw_reg from = src.file == PAV_IMMEDIATE_VALUE ? src : pav_scalar(pav_suboffset(src, i));
      pav_eu_emit_mov(p, group_dst, from);
      continue;
    }
    const pav_hw_reg addr = address_vec8();
    pav_hw_reg group_idx = pav_suboffset(idx, group);
    // A 16-wide index region would not fit an 8-channel group. Lowering both codes by one halves
    // them, turning <16;16,1> into <8;8,1>.
    if (lower == 8 && group_idx.width == PAV_WIDTH_16) {
      group_idx.width--;
      group_idx.vstride--;
    }
    if (type_size(group_idx.type) == 4) {
      // a0 is UW: a dword index is read as every other word.
      group_idx = pav_retype(group_idx, PAV_TYPE_W);
      if (group_idx.hstride)
        group_idx.hstride++;
      if (group_idx.vstride)
        group_idx.vstride++;
    }
    const uint32_t start = src.nr * 32 + src.subnr;
    // As in the indirect move, the unmasked fill gives disabled channels a valid address before
    // the masked shift and add set the live ones.
    pav_native_insn *mov = pav_eu_emit_mov(p, addr, pav_imm_uw(uint16_t(start)));
    pav_insn_set(d, mov, PAV_F_MASK_CONTROL, 1);
    pav_insn_set(d, mov, PAV_F_PRED_CONTROL, PAV_PREDICATE_NONE);
    pav_insn_set(d, mov, PAV_F_DEP_NO_CLEAR, dep_ctrl);
    // The index is scaled by a shift, so the element step must be a power of two. For packed
    // dwords the shift is 2: index 5 into a source at g10 gives 20, and adding 320 makes 340, byte
    // 20 of g10.
    const unsigned shift = exec_code(src_elem);
    pav_native_insn *shl = pav_eu_emit_shl(p, addr, group_idx, pav_imm_uw(uint16_t(shift)));
    pav_insn_set(d, shl, PAV_F_DEP_NO_CHECK, dep_ctrl);
    pav_eu_emit_add(p, addr, addr, pav_imm_uw(uint16_t(start)));
    pav_eu_emit_mov(p, group_dst, vxh_indirect(src.type, 0));
  }
  pav_eu_pop_state(p);
}

void pav_scalar_gen_quad_swizzle(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                                 pav_hw_reg src, unsigned swizzle) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  // Swizzling a value that is the same in each channel changes nothing.
  if (is_scalar_region(src)) {
    pav_eu_emit_mov(p, dst, src);
    return;
  }
  if (type_size(src.type) == 4) {
    pav_eu_push_state(p);
    pav_eu_default_access_mode(p, PAV_ALIGN_16);
    pav_hw_reg from = pav_stride(src, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1);
    from.swizzle = swizzle & 0xff;
    pav_eu_emit_mov(p, dst, from);
    pav_eu_pop_state(p);
    return;
  }
  // Align16 swizzles serve only 4-byte types here, so other sizes express the pattern through a
  // region. The region starts at the component the first channel reads: a splat of component 2
  // starts at element 2 and steps by 4, which gives 2, 2, 2, 2, 6, 6, 6, 6.
  const pav_hw_reg first = pav_suboffset(src, swizzle & 3);
  switch (swizzle & 0xff) {
  case pav_swizzle4(0, 0, 0, 0):
  case pav_swizzle4(1, 1, 1, 1):
  case pav_swizzle4(2, 2, 2, 2):
  case pav_swizzle4(3, 3, 3, 3):
    pav_eu_emit_mov(p, dst, pav_stride(first, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_0));
    return;
  case pav_swizzle4(0, 0, 2, 2):
  case pav_swizzle4(1, 1, 3, 3):
    pav_eu_emit_mov(p, dst, pav_stride(first, PAV_VSTRIDE_2, PAV_WIDTH_2, PAV_HSTRIDE_0));
    return;
  case pav_swizzle4(0, 1, 0, 1):
  case pav_swizzle4(2, 3, 2, 3):
    pav_eu_emit_mov(p, dst, pav_stride(first, PAV_VSTRIDE_0, PAV_WIDTH_2, PAV_HSTRIDE_1));
    return;
  default: break;
  }
  // One move per component of the quads, chained by their dependency-control bits.
  const unsigned dst_step = 4 * insn->dst.stride;
  if (dst_step > 4)
    pav_gen_internal_error(d, "a quad swizzle into a destination of stride %u", unsigned(insn->dst.stride));
  const unsigned code = dst_step == 4 ? PAV_HSTRIDE_4 : dst_step == 2 ? PAV_HSTRIDE_2 : PAV_HSTRIDE_1;
  pav_eu_push_state(p);
  pav_eu_default_exec_size(p, exec_code(insn->exec_size / 4u));
  // Each move handles one channel of each quad. For 16 channels and the swizzle 3, 2, 1, 0, the
  // first move reads elements 3, 7, 11 and 15 into 0, 4, 8 and 12.
  for (unsigned c = 0; c < 4; c++) {
    pav_hw_reg to = pav_stride(pav_suboffset(dst, c), code, PAV_WIDTH_1, code);
    pav_hw_reg from = pav_stride(pav_suboffset(src, (swizzle >> (2 * c)) & 3), PAV_VSTRIDE_4, PAV_WIDTH_1, PAV_HSTRIDE_0);
    pav_native_insn *mov = pav_eu_emit_mov(p, to, from);
    // The moves write interleaved parts of the same registers. The first three keep the dependency
    // open and the last three do not wait on it, so only the last move releases the destination.
    pav_insn_set(d, mov, PAV_F_DEP_NO_CLEAR, c < 3);
    pav_insn_set(d, mov, PAV_F_DEP_NO_CHECK, c > 0);
  }
  pav_eu_pop_state(p);
}

// Sends a one-register message with no response to the thread spawner. The mask is off so that the
// message goes out whichever channels are enabled.
void pav_scalar_gen_cs_terminate(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg payload) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  pav_native_insn *send = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_eu_set_dest(p, send, pav_retype(pav_null_reg(), PAV_TYPE_UW));
  pav_eu_set_src0(p, send, pav_retype(payload, PAV_TYPE_UW));
  pav_eu_set_src1(p, send, pav_imm_ud(0));
  // Dereference resource (opcode 0), root thread (request type 0), and the URB handle left to
  // the fixed-function unit that owns it (resource select 1).
  pav_eu_set_desc_imm(p, send, pav_message_desc(d, 1, 0, false) | 1u << 4);
  pav_insn_set_sfid(d, send, PAV_SFID_THREAD_SPAWNER);
  pav_insn_set(d, send, PAV_F_EOT, insn->eot);
  pav_insn_set(d, send, PAV_F_MASK_CONTROL, 1);
}

// Gives the recorded halts their jump distance once the target is known. It returns false and
// emits nothing when no halt was recorded; otherwise it returns true and leaves the list empty.
bool pav_scalar_gen_patch_halt_jumps(pav_scalar_generator *g) {
  if (nir_seq_list_is_empty(&g->halt_list))
    return false;
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  // Jump distances are counted in bytes from generation 8, in 8-byte halves of an instruction from
  // 5 to 7, and in whole instructions before that. A halt at 10 with its target at 25 gets 240, 30
  // or 15.
  const unsigned unit = d->ver >= 8 ? 16 : d->ver >= 5 ? 2 : 1;
  if (d->ver >= 6) {
    // Every channel that halted to this target halts to it again here.
    pav_native_insn *halt = pav_eu_emit_halt(p);
    pav_insn_set(d, halt, PAV_F_UIP, unit);
    pav_insn_set(d, halt, PAV_F_JIP, unit);
  }
  // Read after the extra halt is emitted, so that the patched halts and that one name the same
  // place: the instruction right after it.
  const uint32_t ip = p->nr_insn;
  while (nir_seq_link *l = nir_seq_list_first(&g->halt_list)) {
    pav_halt_record *r = reinterpret_cast<pav_halt_record *>(l);
    pav_native_insn *patch = &p->store[r->insn_index];
    const uint32_t distance = unit * (ip - r->insn_index);
    if (d->ver >= 6)
      pav_eu_set_jump(p, patch, PAV_F_UIP, int64_t(unit) * (ip - r->insn_index));
    else
      pav_eu_set_src1(p, patch, pav_imm_d(int32_t(distance)));
    // Unlinking the record is what ends the loop, as it always takes the first entry.
    nir_seq_link_remove(l);
  }
  if (d->ver < 6) {
    // The halted channels come back through the dispatch mask.
    pav_eu_push_state(p);
    pav_eu_default_exec_size(p, 0);
    pav_eu_default_mask_control(p, 1);
    pav_eu_default_compression_mode(p, PAV_COMPRESSION_NONE);
    pav_native_insn *reset = pav_eu_emit_mov(p, arf(kArfMask, PAV_TYPE_UW),
                                             pav_suboffset(pav_retype(arf(kArfState, PAV_TYPE_UD), PAV_TYPE_UW), 2));
    pav_insn_set(d, reset, PAV_F_THREAD_CONTROL, PAV_THREAD_SWITCH);
    if (d->ver == 4 && d->platform != KORVA_PLATFORM_GFX45) {
      // The mask stack is not reset at thread dispatch on these parts.
      pav_eu_default_exec_size(p, 1);
      pav_eu_emit_mov(p, pav_stride(arf(kArfMaskStackDepth, PAV_TYPE_UW), PAV_VSTRIDE_2, PAV_WIDTH_2, PAV_HSTRIDE_1),
                      pav_imm_uw(0));
      pav_eu_default_exec_size(p, 4);
      pav_eu_emit_mov(p, pav_stride(arf(kArfMaskStack, PAV_TYPE_UW), PAV_VSTRIDE_16, PAV_WIDTH_16, PAV_HSTRIDE_1),
                      pav_imm_uw(0));
    }
    pav_eu_pop_state(p);
  }
  return true;
}

// Builds the header by clearing the register and then filling in two of its dwords. The clear has
// to come first, as it covers both of them.
void pav_scalar_gen_scratch_header(pav_scalar_generator *g, const pav_scalar_insn *, pav_hw_reg dst) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  dst = pav_retype(dst, PAV_TYPE_UD);
  pav_native_insn *mov = pav_eu_emit_mov(p, dst, pav_imm_ud(0));
  // The three writes go to one register without waiting on each other. The clear and the size
  // write hold the dependency open, and the base write, which must stay last, releases it.
  pav_insn_set(d, mov, PAV_F_DEP_NO_CLEAR, 1);
  pav_eu_push_state(p);
  pav_eu_default_exec_size(p, 0);
  const pav_hw_reg g0 = pav_retype(pav_vec1_grf(0, 0), PAV_TYPE_UD);
  // The per-thread scratch size from g0.3 bits 3:0, the scratch base from g0.5 bits 31:10.
  pav_native_insn *size = pav_eu_emit_and(p, pav_suboffset(dst, 3), pav_suboffset(g0, 3), pav_imm_ud(0xf));
  pav_insn_set(d, size, PAV_F_DEP_NO_CLEAR, 1);
  pav_insn_set(d, size, PAV_F_DEP_NO_CHECK, 1);
  pav_native_insn *base = pav_eu_emit_and(p, pav_suboffset(dst, 5), pav_suboffset(g0, 5), pav_imm_ud(0xfffffc00u));
  pav_insn_set(d, base, PAV_F_DEP_NO_CHECK, 1);
  pav_eu_pop_state(p);
}

namespace {

// The step of the header's scratch offset: a scratch block message's own offset reaches 128 KiB,
// so a block of at most 4 registers from the step's base always lies within it.
constexpr uint32_t SCRATCH_HEADER_STEP = 64 * 1024;

// The spill base message register of the width (as register allocation reserves it).
unsigned spill_base_mrf(const pav_scalar_generator *g) { return 16u - 1u - g->dispatch_width / 8u; }

// Points the shared header register at the step of `offset` when it does not already, and gives
// the message's own offset from there.
unsigned scratch_header_for(pav_scalar_generator *g, unsigned offset) {
  pav_eu_codegen *p = g->codegen;
  // Rounds down to a multiple of 65536: offset 70000 gives a base of 65536, and the message
  // carries the remaining 4464.
  const uint32_t base = offset / SCRATCH_HEADER_STEP * SCRATCH_HEADER_STEP;
  // The cached base follows the order of emission, not of execution. It holds only while the
  // register keeps what was last written to it and each path to this point has run that setup.
  if (g->scratch_header_base != int64_t(base)) {
    const pav_hw_reg header = pav_retype(pav_message_reg(spill_base_mrf(g)), PAV_TYPE_UD);
    const pav_hw_reg g0 = pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UD);
    pav_eu_push_state(p);
    pav_eu_default_exec_size(p, 3);
    pav_eu_default_mask_control(p, 1);
    pav_eu_default_compression_mode(p, PAV_COMPRESSION_NONE);
    pav_eu_default_channel_group(p, 0);
    pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
    pav_eu_emit_mov(p, header, g0);
    // The copy of g0 already carries the thread's scratch base in dword 5, so only a nonzero step
    // is added. The steps are multiples of 64 KiB and leave the low 10 bits of that dword
    // unchanged.
    if (base != 0) {
      pav_eu_default_exec_size(p, 0);
      pav_eu_emit_add(p, pav_suboffset(pav_scalar(header), 5), pav_suboffset(pav_scalar(g0), 5), pav_imm_ud(base));
    }
    pav_eu_pop_state(p);
    g->scratch_header_base = base;
  }
  return offset - base;
}

} // namespace

bool pav_scalar_gen_shares_scratch_header(const pav_scalar_generator *g) { return g->device->ver == 7; }

// On generation 7 message registers are ordinary registers at a fixed place in the file, so the
// header has a register number that other code can name. In SIMD8 it is PAV_GEN7_MRF_HACK_START +
// 14.
unsigned pav_scalar_gen_scratch_header_grf(const pav_scalar_generator *g) {
  return PAV_GEN7_MRF_HACK_START + spill_base_mrf(g);
}

void pav_scalar_gen_scratch_fill(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst) {
  pav_eu_codegen *p = g->codegen;
  const unsigned regs = insn->exec_size / 8u;
  if (!pav_scalar_gen_shares_scratch_header(g)) {
    if (insn->opcode == PAV_OPCODE_GFX4_SCRATCH_READ)
      pav_eu_emit_scratch_read(p, dst, pav_message_reg(unsigned(insn->base_mrf)), regs, insn->offset);
    else
      pav_eu_emit_scratch_block_read(p, dst, regs, insn->offset);
    return;
  }
  // Within a scratch block message's reach of the thread's own space, g0 is the header.
  if (insn->offset + regs * 32 <= 2 * SCRATCH_HEADER_STEP) {
    pav_eu_emit_scratch_block_read(p, dst, regs, insn->offset);
    return;
  }
  const unsigned at = scratch_header_for(g, insn->offset);
  pav_eu_emit_scratch_block_read_at(p, dst, pav_message_reg(spill_base_mrf(g)), regs, at);
}

void pav_scalar_gen_scratch_write(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg src) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  if (insn->base_mrf < 0)
    pav_gen_internal_error(d, "a scratch write without message registers");
  // A masked write is cut into pieces of at most 16 channels so that each piece runs under its own
  // channel enables. With the mask off, one message takes the full width.
  const unsigned lower = insn->no_mask ? insn->exec_size : (insn->exec_size < 16u ? insn->exec_size : 16u);
  const unsigned regs = lower / 8;
  const unsigned mrf = unsigned(insn->base_mrf);
  pav_eu_push_state(p);
  pav_eu_default_exec_size(p, exec_code(lower));
  pav_eu_default_compressed(p, lower > 8);
  for (unsigned i = 0; i < insn->exec_size / lower; i++) {
    // A masked 32-channel write makes two passes: channels 0 to 15 at the given offset, then
    // channels 16 to 31 from two registers further on, at 64 bytes more.
    pav_eu_default_channel_group(p, insn->group + lower * i);
    const unsigned w = lower < 16 ? lower : 16;
    // The data starts one register after the message base, which is left for the header. Setting
    // up the header afterwards therefore does not disturb the data.
    pav_hw_reg data_mrf = pav_reg(PAV_MESSAGE_REGISTER_FILE, mrf + 1, 0, PAV_TYPE_UD,
                                  lower == 1 ? 0u : exec_code(w) + 1, exec_code(w),
                                  lower == 1 ? 0u : 1u, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
    pav_hw_reg data = pav_retype(reg_offset(src, regs * i), PAV_TYPE_UD);
    if (lower == 1)
      data = pav_scalar(data);
    pav_eu_emit_mov(p, data_mrf, data);
    const unsigned offset = insn->offset + regs * 32 * i;
    // Only a message that starts at the reserved spill register may use the cached header. Other
    // bases go through the plain scratch write.
    if (pav_scalar_gen_shares_scratch_header(g) && mrf == spill_base_mrf(g))
      pav_eu_emit_scratch_block_write_at(p, pav_message_reg(mrf), regs, scratch_header_for(g, offset));
    else
      pav_eu_emit_scratch_write(p, pav_message_reg(mrf), regs, offset);
  }
  pav_eu_pop_state(p);
}

void pav_scalar_gen_varying_pull_const(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                                       pav_hw_reg surface) {
  const korva_device_info *d = g->device;
  if (insn->base_mrf < 0 || surface.file != PAV_IMMEDIATE_VALUE)
    pav_gen_internal_error(d, "a varying pull-constant load without message registers or an immediate surface");
  bool simd16 = insn->exec_size == 16;
  // Four components come back for each channel, one register per component for 8 channels and two
  // for 16.
  unsigned rlen = simd16 ? 8 : 4;
  unsigned msg_type = 7; // "ld"
  // The response is eight registers here even for an 8-wide instruction, so the destination must
  // have room for all of them.
  if (d->ver < 5) {
    // Only the SIMD16 message loads U alone.
    msg_type = 3;
    rlen = 8;
    simd16 = true;
  }
  pav_eu_push_state(g->codegen);
  pav_eu_default_compression_mode(g->codegen, PAV_COMPRESSION_NONE);
  pav_eu_emit_sampler_message(g->codegen, pav_retype(dst, PAV_TYPE_UW), insn->base_mrf, pav_vec8_grf(0, 0), surface.ud,
                              0, msg_type, rlen, insn->mlen, insn->header_size != 0, simd16 ? 2 : 1, 0);
  pav_eu_pop_state(g->codegen);
}

// Adds a per-quad value from src1 to src0, which may be a scalar or vary by channel.
void pav_scalar_gen_set_sample_id(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                                  pav_hw_reg src0, pav_hw_reg src1) {
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  // <1;4,0> repeats each element four times and then steps by one, so channels 0 to 3 read element
  // 0 and channels 4 to 7 read element 1.
  const pav_hw_reg ids = pav_stride(src1, PAV_VSTRIDE_1, PAV_WIDTH_4, PAV_HSTRIDE_0);
  const unsigned max = d->ver >= 8 ? 16 : 8;
  const unsigned lower = insn->exec_size < max ? insn->exec_size : max;
  pav_eu_push_state(p);
  pav_eu_default_exec_size(p, exec_code(lower));
  pav_eu_default_compressed(p, lower > 8);
  for (unsigned i = 0; i < insn->exec_size / lower; i++) {
    pav_eu_default_channel_group(p, insn->group + lower * i);
    pav_hw_reg base = src0;
    if (!is_scalar_region(src0)) {
      // Finds how many rows of src0's region the earlier pieces used up and turns that into
      // registers. For a dword <8;8,1> region, the second 8-wide piece is one row on: 8 elements
      // of 4 bytes, or one register. A scalar src0 stays in place.
      const unsigned rows = i * lower / (1u << src0.width);
      base = reg_offset(src0, stride_elems(src0.vstride) * rows * type_size(src0.type) / 32);
    }
    // The destination advances one register per 8 channels, which fits dword results, and the ids
    // one element per 4 channels. The second 8-wide piece writes the next register and starts at
    // id 2.
    pav_eu_emit_add(p, reg_offset(dst, i * lower / 8), base, pav_suboffset(ids, i * lower / 4));
  }
  pav_eu_pop_state(p);
}
