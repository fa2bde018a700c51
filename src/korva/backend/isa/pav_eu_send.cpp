// Message sends and the helpers beside them.
#include "korva/backend/isa/pav_eu_send.h"

namespace {

void set(pav_eu_codegen *p, pav_native_insn *insn, pav_insn_field f, uint32_t v) { pav_insn_set(p->devinfo, insn, f, v); }

// OWord block sizes of block reads and writes (4, 8, 16 or 32 dwords).
uint32_t oword_block_size(unsigned dwords) {
  // Two registers hold 16 dwords and give code 3. A count that isn't listed falls to the 32-dword
  // code, so a caller has to pass one of the four sizes.
  switch (dwords) {
  case 4: return 0;
  case 8: return 2;
  case 16: return 3;
  default: return 4;
  }
}

// Reads one dword and replicates it, whatever type and region the register came with.
pav_hw_reg ud_scalar(pav_hw_reg r) { return pav_scalar(pav_retype(r, PAV_TYPE_UD)); }
pav_hw_reg uw_null() { return pav_retype(pav_null_reg(), PAV_TYPE_UW); }

// Finishes a send: descriptor, shared function and end of thread.
void finish_send(pav_eu_codegen *p, pav_native_insn *insn, uint32_t desc, unsigned sfid, bool eot) {
  // The descriptor goes in first; the function id and the EOT bit are separate fields written
  // after it, so that setting the descriptor can't disturb them.
  pav_eu_set_desc_imm(p, insn, desc);
  pav_insn_set_sfid(p->devinfo, insn, sfid);
  set(p, insn, PAV_F_EOT, eot);
}

// The message header of the block reads and writes: g0, then the offset in element 2.
void emit_block_header(pav_eu_codegen *p, pav_hw_reg header, uint32_t offset) {
  // The header is built under its own pushed defaults, so the send that the caller emits next
  // still gets the caller's execution size, masking and compression.
  pav_eu_push_state(p);
  pav_eu_default_exec_size(p, 3);
  // Mask control 1 writes all channels, enabled or not. Under the normal mask a disabled channel
  // would leave a stale dword in the header.
  pav_eu_default_mask_control(p, 1);
  pav_eu_default_compression_mode(p, PAV_COMPRESSION_NONE);
  // Execution sizes are log2 codes: 3 copies all eight dwords of g0, then 0 writes the one dword
  // of the offset. In the other order the copy would overwrite the offset.
  pav_eu_emit_mov(p, pav_retype(header, PAV_TYPE_UD), pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UD));
  pav_eu_default_exec_size(p, 0);
  pav_eu_emit_mov(p, pav_suboffset(ud_scalar(header), 2), pav_imm_ud(offset));
  pav_eu_pop_state(p);
}

// From generation 6 the offset counts 16-byte owords, before that bytes: 64 becomes 4 on
// generation 6 and stays 64 on generation 5. The division drops any remainder, so offsets should
// be multiples of 16.
uint32_t scaled_offset(const korva_device_info *d, unsigned offset) { return d->ver >= 6 ? offset / 16 : offset; }

} // namespace

// Lengths count registers and are masked to their fields, so a message length of 16 would turn
// into 0. With message length 2, response length 1 and a header, generation 4 gives 0x210000,
// where the header flag is ignored, and later ones give 0x4180000.
uint32_t pav_message_desc(const korva_device_info *d, unsigned mlen, unsigned rlen, bool header) {
  if (d->ver <= 4)
    return (mlen & 0xf) << 20 | (rlen & 0xf) << 16;
  return (mlen & 0xf) << 25 | (rlen & 0x1f) << 20 | uint32_t(header) << 19;
}

void pav_insn_set_sfid(const korva_device_info *d, pav_native_insn *insn, unsigned sfid) {
  pav_insn_set(d, insn, PAV_F_SFID, sfid);
}

// This index is ORed into the low 8 bits of the descriptor by the OWord scratch read and write.
// The scratch block messages don't use it; they find scratch through their header.
unsigned pav_eu_scratch_surface_index(const pav_eu_codegen *p) { return p->devinfo->ver >= 8 ? 253 : 255; }

// Calls a math function through a message. The saturate setting of the instruction is moved into
// the descriptor, and the rest of the control bits are derived from the source operand and the
// function code.
void pav_eu_emit_math_message(pav_eu_codegen *p, pav_hw_reg dest, unsigned function, unsigned msg_reg_nr,
                              pav_hw_reg src, unsigned precision) {
  const korva_device_info *d = p->devinfo;
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  set(p, insn, PAV_F_PRED_CONTROL, 0);
  set(p, insn, PAV_F_BASE_MRF, msg_reg_nr);
  pav_eu_set_dest(p, insn, dest);
  pav_eu_set_src0(p, insn, src);
  // Functions from POW to INT_DIV_REMAINDER send two operand registers. This is a range test on
  // the codes, so it depends on their numeric order.
  unsigned mlen = function >= PAV_MATH_POW && function <= PAV_MATH_INT_DIV_REMAINDER ? 2 : 1;
  // The two functions that return a pair of results need a second response register.
  unsigned rlen = function == PAV_MATH_SINCOS || function == PAV_MATH_INT_DIV_QUOTIENT_AND_REMAINDER ? 2 : 1;
  bool scalar = src.vstride == 0 && src.width == 0 && src.hstride == 0;
  // Bits 0-3 hold the function, 4 a signed integer source, 5 the precision, 6 saturate and 7 a
  // scalar source. Code 5 on a scalar float with saturate gives 0x05 | 0x40 | 0x80 = 0xc5.
  // Saturate has to be read here, because the next statement clears it on the instruction.
  uint32_t bits = (function & 0xf) | (src.type == PAV_TYPE_D ? 0x10 : 0) | (precision & 1) << 5 |
                  pav_insn_get(d, insn, PAV_F_SATURATE) << 6 | uint32_t(scalar) << 7;
  set(p, insn, PAV_F_SATURATE, 0);
  finish_send(p, insn, pav_message_desc(d, mlen, rlen, false) | bits, PAV_SFID_MATH, false);
}

// The function code sits in the condition-modifier field, so a native math instruction can't carry
// a conditional modifier as well. No message or descriptor is involved.
pav_native_insn *pav_eu_emit_math(pav_eu_codegen *p, pav_hw_reg dest, unsigned function, pav_hw_reg src0,
                                  pav_hw_reg src1) {
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_MATH);
  set(p, insn, PAV_F_COND_MODIFIER, function);
  pav_eu_set_dest(p, insn, dest);
  pav_eu_set_src0(p, insn, src0);
  pav_eu_set_src1(p, insn, src1);
  return insn;
}

// The header is built in mrf and the data is expected in the registers right after it, which is
// why the message length is one more than num_regs.
void pav_eu_emit_scratch_write(pav_eu_codegen *p, pav_hw_reg mrf, unsigned num_regs, unsigned offset) {
  const korva_device_info *d = p->devinfo;
  mrf = pav_retype(mrf, PAV_TYPE_UD);
  // These moves have to be emitted before the send is opened, because the send reads the header
  // they fill.
  emit_block_header(p, mrf, scaled_offset(d, offset));
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_insn_set_compression(d, insn, false);
  unsigned sfid, commit;
  // Up to generation 5 the base MRF field names the message registers, not a source operand. The
  // write also asks for a commit reply, so the response length is 1 and the destination is a real
  // register, g0.
  if (d->ver <= 5) {
    sfid = PAV_SFID_DATAPORT_WRITE;
    set(p, insn, PAV_F_BASE_MRF, mrf.nr);
    pav_eu_set_dest(p, insn, pav_retype(pav_vec8_grf(0, 0), PAV_TYPE_UW));
    pav_eu_set_src0(p, insn, pav_null_reg());
    commit = 1;
  } else {
    // Later generations take the header register as source 0 and ask for no reply: commit is 0 and
    // the destination is null.
    sfid = d->ver == 6 ? PAV_SFID_DATAPORT_WRITE : PAV_SFID_DATAPORT_DATA;
    pav_eu_set_dest(p, insn, pav_stride(uw_null(), PAV_VSTRIDE_16, PAV_WIDTH_16, PAV_HSTRIDE_1));
    pav_eu_set_src0(p, insn, mrf);
    commit = 0;
  }
  // For two registers on generation 8 this is length 3, the header bit, index 0xfd and block code
  // 3; with the message type added below, the descriptor is 0x60a03fd.
  uint32_t desc = pav_message_desc(d, 1 + num_regs, commit, d->ver >= 5) | pav_eu_scratch_surface_index(p) |
                  oword_block_size(num_regs * 8) << 8;
  // The message type starts at bit 12, 13 or 14 depending on the generation. The commit flag is at
  // bit 15 or 17, and from generation 7 it isn't encoded.
  if (d->ver <= 5)
    desc |= 0u << 12 | commit << 15;
  else if (d->ver == 6)
    desc |= 8u << 13 | commit << 17;
  else
    desc |= 8u << 14;
  finish_send(p, insn, desc, sfid, false);
}

void pav_eu_emit_scratch_read(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg mrf, unsigned num_regs, unsigned offset) {
  const korva_device_info *d = p->devinfo;
  // From generation 7 the header is built in the first destination register, which the reply then
  // overwrites, so mrf isn't touched. Earlier generations build it in the message register mrf.
  pav_hw_reg header = d->ver >= 7 ? pav_retype(dest, PAV_TYPE_UD) : pav_retype(mrf, PAV_TYPE_UD);
  // The header must be complete before the send, and it alone makes up the message, hence the
  // message length of 1 below.
  emit_block_header(p, header, scaled_offset(d, offset));
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_insn_set_compression(d, insn, false);
  pav_eu_set_dest(p, insn, pav_retype(dest, PAV_TYPE_UW));
  unsigned sfid;
  if (d->ver <= 5) {
    sfid = PAV_SFID_DATAPORT_READ;
    pav_eu_set_src0(p, insn, pav_null_reg());
    set(p, insn, PAV_F_BASE_MRF, mrf.nr);
  } else {
    // From generation 6 these are the same function ids that the scratch write picks, so reads and
    // writes go to the same unit. The message type of the read is 0 there, so no type bits are
    // added.
    sfid = d->ver == 6 ? PAV_SFID_DATAPORT_WRITE : PAV_SFID_DATAPORT_DATA;
    pav_eu_set_src0(p, insn, header);
  }
  uint32_t desc = pav_message_desc(d, 1, num_regs, d->ver >= 5) | pav_eu_scratch_surface_index(p) |
                  oword_block_size(num_regs * 8) << 8;
  if (d->ver <= 5)
    desc |= 1u << 14; // target cache: the render cache
  finish_send(p, insn, desc, sfid, false);
}

void pav_eu_emit_scratch_block_read(pav_eu_codegen *p, pav_hw_reg dest, unsigned num_regs, unsigned offset) {
  // Plain g0 serves as the header, so the offset counts from the scratch space given in its dword
  // 5 and no header moves are needed.
  pav_eu_emit_scratch_block_read_at(p, dest, pav_vec8_grf(0, 0), num_regs, offset);
}

void pav_eu_emit_scratch_block_read_at(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg header, unsigned num_regs,
                                       unsigned offset) {
  const korva_device_info *d = p->devinfo;
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_eu_set_dest(p, insn, pav_retype(dest, PAV_TYPE_UW));
  pav_eu_set_src0(p, insn, pav_retype(header, PAV_TYPE_UD));
  // Generation 8 encodes the block as a log2, so 1, 2, 4 and 8 registers give 0 to 3; generation 7
  // encodes the count less one, so 4 registers give 3. num_regs must not be 0, since the count of
  // trailing zeros is undefined for it, and on generation 8 it must be a power of two.
  unsigned block = d->ver >= 8 ? unsigned(__builtin_ctz(num_regs)) : num_regs - 1;
  // The offset counts whole 32-byte registers in 12 bits, so a byte offset of 128 KiB wraps to 0.
  // On generation 8, four registers at offset 96 give 3 | 2 << 12 | 1 << 18 = 0x42003 below the
  // length fields.
  uint32_t desc = pav_message_desc(d, 1, num_regs, true) | ((offset / 32) & 0xfff) | (block & 3) << 12 | 1u << 18;
  finish_send(p, insn, desc, PAV_SFID_DATAPORT_DATA, false);
}

void pav_eu_emit_scratch_block_write_at(pav_eu_codegen *p, pav_hw_reg header, unsigned num_regs, unsigned offset) {
  const korva_device_info *d = p->devinfo;
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_insn_set_compression(d, insn, false);
  // The write has no reply, so the destination is null and the response length is 0.
  pav_eu_set_dest(p, insn, pav_stride(uw_null(), PAV_VSTRIDE_16, PAV_WIDTH_16, PAV_HSTRIDE_1));
  pav_eu_set_src0(p, insn, pav_retype(header, PAV_TYPE_UD));
  unsigned block = d->ver >= 8 ? unsigned(__builtin_ctz(num_regs)) : num_regs - 1;
  // Bit 17 is what tells the write from the block read, which sets bit 18 alone. The message
  // length counts the header and the data registers behind it.
  uint32_t desc = pav_message_desc(d, 1 + num_regs, 0, true) | ((offset / 32) & 0xfff) | (block & 3) << 12 |
                  1u << 17 | 1u << 18;
  finish_send(p, insn, desc, PAV_SFID_DATAPORT_DATA, false);
}

void pav_eu_emit_const_block_read(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg mrf, unsigned offset, unsigned bti) {
  const korva_device_info *d = p->devinfo;
  // The default execution size also says how many dwords to read. It should be 4, 8, 16 or 32,
  // because smaller sizes would get the 32-dword block code with a one-register response.
  unsigned exec = 1u << pav_eu_get_default_exec_size(p);
  pav_eu_push_state(p);
  // Predication is switched off for the header moves and the send alike: the block is fetched as a
  // unit, whichever channels the caller's flag selects.
  pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
  pav_eu_default_flag_reg(p, 0, 0);
  pav_eu_default_compression_mode(p, PAV_COMPRESSION_NONE);
  pav_eu_default_mask_control(p, 1);
  emit_block_header(p, mrf, scaled_offset(d, offset));
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_eu_set_dest(p, insn, pav_stride(pav_retype(dest, PAV_TYPE_UW), PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1));
  unsigned sfid;
  if (d->ver <= 5) {
    sfid = PAV_SFID_DATAPORT_READ;
    pav_eu_set_src0(p, insn, pav_null_reg());
    set(p, insn, PAV_F_BASE_MRF, mrf.nr);
  } else {
    // Constants go through their own shared function from generation 6, unlike scratch reads, and
    // the header register becomes source 0.
    sfid = PAV_SFID_DATAPORT_CONST;
    pav_eu_set_src0(p, insn, mrf);
  }
  // The response is the dword count rounded up to registers: 4 or 8 dwords take one, 16 take two
  // and 32 take four. bti is ORed in unmasked and has to stay below 256.
  uint32_t desc = pav_message_desc(d, 1, (exec + 7) / 8, true) | bti | oword_block_size(exec) << 8;
  finish_send(p, insn, desc, sfid, false);
  pav_eu_pop_state(p);
}

void pav_eu_emit_fb_write(pav_eu_codegen *p, pav_hw_reg payload, pav_hw_reg implied_header, unsigned msg_control,
                          unsigned bti, unsigned msg_length, unsigned response_length, bool eot,
                          bool last_render_target, bool header_present) {
  const korva_device_info *d = p->devinfo;
  // Size codes below 4 mean at most 8 channels; the 16-channel form needs the wider null region.
  pav_hw_reg dest = pav_eu_get_default_exec_size(p) < 4 ? uw_null()
                                                        : pav_stride(uw_null(), PAV_VSTRIDE_16, PAV_WIDTH_16, PAV_HSTRIDE_1);
  // SENDC makes the write wait for earlier threads that it depends on, which keeps overlapping
  // pixels in order.
  pav_native_insn *insn = pav_eu_next_insn(p, d->ver >= 6 ? PAV_OPCODE_SENDC : PAV_OPCODE_SEND);
  pav_insn_set_compression(d, insn, false);
  pav_eu_set_dest(p, insn, dest);
  // From generation 6 the payload register itself is source 0. Before that its number goes into
  // the base MRF field, and source 0 is free for the implied header.
  if (d->ver >= 6) {
    pav_eu_set_src0(p, insn, payload);
  } else {
    set(p, insn, PAV_F_BASE_MRF, payload.nr);
    pav_eu_set_src0(p, insn, implied_header);
  }
  // The lengths come from the caller, as the payload layout varies. What follows adds the message
  // type and the last-target flag at the positions of the generation.
  uint32_t desc = pav_message_desc(d, msg_length, response_length, header_present) | bti;
  if (d->ver <= 5)
    desc |= (msg_control & 0xf) << 8 | uint32_t(last_render_target) << 11 | 4u << 12;
  else if (d->ver == 6)
    desc |= (msg_control & 0x1f) << 8 | 12u << 13 | uint32_t(last_render_target) << 12;
  else
    desc |= (msg_control & 0x3f) << 8 | 12u << 14 | uint32_t(last_render_target) << 12;
  finish_send(p, insn, desc, PAV_SFID_DATAPORT_WRITE, eot);
}

void pav_eu_emit_sampler_message(pav_eu_codegen *p, pav_hw_reg dest, int msg_reg_nr, pav_hw_reg src, unsigned bti,
                                 unsigned sampler, unsigned msg_type, unsigned response_length,
                                 unsigned msg_length, bool header_present, unsigned simd_mode,
                                 unsigned return_format) {
  const korva_device_info *d = p->devinfo;
  // A msg_reg_nr of -1 means that src already is the payload. Otherwise the helper may replace src
  // through the pointer, and it is called before the send is opened so that anything it emits
  // lands ahead of it.
  if (msg_reg_nr != -1)
    pav_eu_resolve_payload_move(p, &src, unsigned(msg_reg_nr));
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  set(p, insn, PAV_F_PRED_CONTROL, 0);
  pav_insn_set_compression(d, insn, false);
  // These generations need a real message register number, so -1 is meant for generation 6 and
  // later.
  if (d->ver <= 5)
    set(p, insn, PAV_F_BASE_MRF, unsigned(msg_reg_nr));
  pav_eu_set_dest(p, insn, dest);
  pav_eu_set_src0(p, insn, src);
  // The sampler field has 4 bits: sampler 20 is encoded as 4, and the rest of the index has to
  // come from the sampler state pointer in the header.
  uint32_t desc = pav_message_desc(d, msg_length, response_length, header_present) | bti | (sampler & 0xf) << 8;
  // Generation 4.0 has two bits each for the message type and return format. Generation 4.5 widens
  // the type to four bits, 5 and 6 add the SIMD mode at bit 16, and from 7 the type takes five
  // bits, moving the mode to bit 17.
  if (d->verx10 == 40)
    desc |= (return_format & 3) << 12 | (msg_type & 3) << 14;
  else if (d->verx10 == 45)
    desc |= (msg_type & 0xf) << 12;
  else if (d->ver <= 6)
    desc |= (msg_type & 0xf) << 12 | (simd_mode & 3) << 16;
  else if (d->ver == 7)
    desc |= (msg_type & 0x1f) << 12 | (simd_mode & 3) << 17;
  else
    desc |= (msg_type & 0x1f) << 12 | (simd_mode & 3) << 17;
  finish_send(p, insn, desc, PAV_SFID_SAMPLER, false);
  // The SIMD mode is split here: mode 5 puts 1 at descriptor bit 17 and its third bit at
  // instruction bit 125. This must follow finish_send, which writes the descriptor that these bits
  // belong to.
  if (d->ver >= 8) {
    // Descriptor bits 29 and 30 lie above the 29-bit field, at instruction bits 125 and 126.
    pav_insn_set_bits(insn, 125, 125, (simd_mode >> 2) & 1);
    pav_insn_set_bits(insn, 126, 126, return_format & 1);
  }
}

// Makes samplers 16 and up reachable by moving the state pointer in header dword 3 forward by
// whole groups of 16. The descriptor then selects one of the 16 by the low four bits of the index.
void pav_eu_adjust_sampler_state_pointer(pav_eu_codegen *p, pav_hw_reg header, pav_hw_reg sampler_index) {
  pav_hw_reg header3 = pav_suboffset(ud_scalar(header), 3);
  pav_hw_reg g0_3 = pav_suboffset(ud_scalar(pav_vec8_grf(0, 0)), 3);
  if (sampler_index.file == PAV_IMMEDIATE_VALUE) {
    uint32_t s = sampler_index.ud;
    // Each state takes 16 bytes, so a group takes 256: sampler 35 adds 512 and the descriptor
    // selects entry 3. Below 16 nothing is emitted and the header stays as it was.
    if (s >= 16)
      pav_eu_emit_add(p, header3, g0_3, pav_imm_ud(16 * (s / 16) * 16));
    return;
  }
  // Before generation 7.5 an index held in a register gets no pointer adjustment.
  if (p->devinfo->verx10 < 75)
    return;
  // Does the same sum at run time: 35 & 0xf0 is 32, and shifting by 4 gives 512. Header dword 3
  // holds the intermediate values, so the header must not be g0 itself, whose dword 3 is read
  // last.
  pav_eu_emit_and(p, header3, ud_scalar(sampler_index), pav_imm_ud(0xf0));
  pav_eu_emit_shl(p, header3, header3, pav_imm_ud(4));
  pav_eu_emit_add(p, header3, g0_3, header3);
}

void pav_eu_emit_urb_write(pav_eu_codegen *p, pav_hw_reg dest, unsigned msg_reg_nr, pav_hw_reg src, unsigned flags,
                           unsigned msg_length, unsigned response_length, unsigned offset, unsigned swizzle) {
  const korva_device_info *d = p->devinfo;
  // The payload has to be in place first, because the OR below then patches dword 5 of that
  // message header.
  pav_eu_resolve_payload_move(p, &src, msg_reg_nr);
  // Bits 8-15 of header dword 5 are the channel masks, and setting them all enables the full
  // write. With PAV_URB_WRITE_USE_CHANNEL_MASKS the caller has filled them in, so they are left
  // alone.
  if (d->ver >= 7 && !(flags & PAV_URB_WRITE_USE_CHANNEL_MASKS)) {
    pav_eu_push_state(p);
    pav_eu_default_access_mode(p, PAV_ALIGN_1);
    // The patch is one dword and has to happen even if channel 0 is disabled.
    pav_eu_default_mask_control(p, 1);
    pav_eu_default_exec_size(p, 0);
    pav_hw_reg m5 = pav_suboffset(ud_scalar(pav_message_reg(msg_reg_nr)), 5);
    pav_eu_emit_or(p, m5, pav_suboffset(ud_scalar(pav_vec8_grf(0, 0)), 5), pav_imm_ud(0xff00));
    pav_eu_pop_state(p);
  }
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_eu_set_dest(p, insn, dest);
  pav_eu_set_src0(p, insn, src);
  pav_eu_set_src1(p, insn, pav_imm_d(0));
  if (d->ver <= 5)
    set(p, insn, PAV_F_BASE_MRF, msg_reg_nr);
  uint32_t bits = (flags & PAV_URB_WRITE_OWORD) ? 1 : 0;
  // The flags are spread out again for each layout. Allocate with complete at offset 2 gives
  // 0xe020 on generation 6, where bit 14 is set because PAV_URB_WRITE_UNUSED is absent.
  if (d->ver <= 6) {
    bits |= (offset & 0x3f) << 4 | (swizzle & 3) << 10 | uint32_t(flags & PAV_URB_WRITE_ALLOCATE) << 13 |
            uint32_t(!(flags & PAV_URB_WRITE_UNUSED)) << 14 | uint32_t((flags & PAV_URB_WRITE_COMPLETE) != 0) << 15;
  } else if (d->ver == 7) {
    // Generation 7 widens the offset to 11 bits at bit 3, so a complete write at offset 2 gives
    // 0x8010. On generation 8 the offset starts at bit 4 and the complete flag isn't encoded.
    bits |= (offset & 0x7ff) << 3 | (swizzle & 1) << 14 | uint32_t((flags & PAV_URB_WRITE_COMPLETE) != 0) << 15 |
            uint32_t((flags & PAV_URB_WRITE_PER_SLOT_OFFSET) != 0) << 16;
  } else {
    bits |= (offset & 0x7ff) << 4 | (swizzle & 1) << 15 | uint32_t((flags & PAV_URB_WRITE_PER_SLOT_OFFSET) != 0) << 17;
  }
  finish_send(p, insn, pav_message_desc(d, msg_length, response_length, true) | bits, PAV_SFID_URB,
              (flags & PAV_URB_WRITE_EOT) != 0);
}

void pav_eu_emit_ff_sync(pav_eu_codegen *p, pav_hw_reg dest, unsigned msg_reg_nr, pav_hw_reg src, bool allocate,
                         unsigned response_length, bool eot) {
  const korva_device_info *d = p->devinfo;
  // Runs before the send is opened, since it may replace src and the send has to read the final
  // one.
  pav_eu_resolve_payload_move(p, &src, msg_reg_nr);
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_eu_set_dest(p, insn, dest);
  pav_eu_set_src0(p, insn, src);
  pav_eu_set_src1(p, insn, pav_imm_d(0));
  if (d->ver <= 5)
    set(p, insn, PAV_F_BASE_MRF, msg_reg_nr);
  uint32_t bits = 1; // URB opcode FF_SYNC
  // The allocate request is encoded up to generation 6 and is otherwise ignored. The message
  // length is fixed at one register, the header.
  if (d->ver <= 6)
    bits |= uint32_t(allocate) << 13;
  finish_send(p, insn, pav_message_desc(d, 1, response_length, true) | bits, PAV_SFID_URB, eot);
}

void pav_eu_emit_svb_write(pav_eu_codegen *p, pav_hw_reg dest, unsigned msg_reg_nr, pav_hw_reg src, unsigned bti,
                           bool send_commit) {
  const korva_device_info *d = p->devinfo;
  pav_eu_resolve_payload_move(p, &src, msg_reg_nr);
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_eu_set_dest(p, insn, dest);
  pav_eu_set_src0(p, insn, src);
  // send_commit doubles as the response length: asking for a commit means one reply register, so
  // dest must then be a real register.
  uint32_t desc = pav_message_desc(d, 1, send_commit, true) | bti;
  if (d->ver <= 5)
    desc |= 5u << 12 | uint32_t(send_commit) << 15;
  else if (d->ver == 6)
    desc |= 13u << 13 | uint32_t(send_commit) << 17;
  else
    desc |= 13u << 14;
  finish_send(p, insn, desc, PAV_SFID_DATAPORT_WRITE, false);
}

// Emits a send whose descriptor is desc ORed with desc_imm, where desc may be known at compile
// time or held in a register. The two parts are merged by OR, so they must not claim the same
// bits.
pav_native_insn *pav_eu_emit_send_indirect(pav_eu_codegen *p, unsigned sfid, pav_hw_reg dest, pav_hw_reg payload,
                                           pav_hw_reg desc, unsigned desc_imm, bool eot) {
  dest = pav_retype(dest, PAV_TYPE_UW);
  payload = pav_retype(payload, PAV_TYPE_UD);
  pav_native_insn *insn;
  if (desc.file == PAV_IMMEDIATE_VALUE) {
    insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
    pav_eu_set_src0(p, insn, payload);
    pav_eu_set_desc_imm(p, insn, desc.ud | desc_imm);
  } else {
    pav_hw_reg addr = pav_retype(pav_address_reg(0), PAV_TYPE_UD);
    // One descriptor serves all channels, so the OR runs once, without masking or predication.
    // Popping the state before the send gives the send back the caller's defaults.
    pav_eu_push_state(p);
    pav_eu_default_access_mode(p, PAV_ALIGN_1);
    pav_eu_default_mask_control(p, 1);
    pav_eu_default_exec_size(p, 0);
    pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
    pav_eu_default_flag_reg(p, 0, 0);
    pav_eu_emit_or(p, addr, ud_scalar(desc), pav_imm_ud(desc_imm));
    pav_eu_pop_state(p);
    insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
    pav_eu_set_src0(p, insn, payload);
    // With a register descriptor, source 1 is the address register rather than an immediate; it
    // must keep its value until this send.
    pav_eu_set_src1(p, insn, addr);
  }
  pav_eu_set_dest(p, insn, dest);
  pav_insn_set_sfid(p->devinfo, insn, sfid);
  set(p, insn, PAV_F_EOT, eot);
  return insn;
}

pav_native_insn *pav_eu_emit_send_indirect_surface(pav_eu_codegen *p, unsigned sfid, pav_hw_reg dest,
                                                   pav_hw_reg payload, pav_hw_reg surface, unsigned desc_imm) {
  // An immediate surface index is passed on as it is and merged at compile time. A register index
  // first goes through a0, which send_indirect then ORs with desc_imm in place.
  if (surface.file != PAV_IMMEDIATE_VALUE) {
    pav_hw_reg addr = pav_retype(pav_address_reg(0), PAV_TYPE_UD);
    pav_eu_push_state(p);
    pav_eu_default_access_mode(p, PAV_ALIGN_1);
    pav_eu_default_mask_control(p, 1);
    pav_eu_default_exec_size(p, 0);
    pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
    pav_eu_default_flag_reg(p, 0, 0);
    // The low two bits of the swizzle pick the component holding the index. Masking to 8 bits
    // keeps a stray high bit out of the other descriptor fields: 0x105 becomes 5.
    pav_eu_emit_and(p, addr, pav_suboffset(ud_scalar(surface), surface.swizzle & 3), pav_imm_ud(0xff));
    pav_eu_pop_state(p);
    surface = addr;
  }
  return pav_eu_emit_send_indirect(p, sfid, dest, payload, surface, desc_imm, false);
}

namespace {

unsigned untyped_sfid(const korva_device_info *d) {
  return d->verx10 >= 75 ? PAV_SFID_DATAPORT1 : PAV_SFID_DATAPORT_DATA;
}

// SIMD mode of untyped surface messages: 2 for up to 8 channels, 1 for 16, 0 for SIMD4x2.
unsigned surface_simd_mode(unsigned exec_code, bool simd4x2) {
  if (simd4x2)
    return 0;
  return exec_code <= 3 ? 2 : 1;
}

// Generation 7 has one more control bit than its predecessors, which pushes the message type up
// from bit 13 to bit 14.
uint32_t untyped_desc_bits(const korva_device_info *d, unsigned msg_control, unsigned type) {
  if (d->ver >= 7)
    return (msg_control & 0x3f) << 8 | type << 14;
  return (msg_control & 0x1f) << 8 | type << 13;
}

} // namespace

void pav_eu_emit_untyped_atomic(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg payload, pav_hw_reg surface,
                                unsigned atomic_op, unsigned msg_length, bool response_expected, bool header_present) {
  const korva_device_info *d = p->devinfo;
  bool align16 = pav_eu_get_default_access_mode(p) == PAV_ALIGN_16;
  // Generation 7.0 has no SIMD4x2 form of this message, so Align16 code sends an 8-channel one
  // there. From 7.5 the SIMD4x2 form is used.
  unsigned exec = align16 ? (d->verx10 == 70 ? 3 : 0) : pav_eu_get_default_exec_size(p);
  bool simd4x2 = align16 && d->verx10 >= 75;
  // A SIMD4x2 atomic takes one response register even if no result is wanted. Otherwise an
  // expected result takes one register, or two for 16 channels.
  unsigned rlen = simd4x2 ? 1 : (response_expected ? (exec == 4 ? 2 : 1) : 0);
  // Operation 7 on 8 channels with a result gives 7 | 0x20 | 0x10 = 0x37; for 16 channels bit 4
  // stays clear and it is 0x27.
  unsigned control = (atomic_op & 0xf) | uint32_t(response_expected) << 5;
  if (!simd4x2 && exec <= 3)
    control |= 1u << 4;
  // In Align16 just the X lanes hold an address. The write mask keeps the Y, Z and W lanes from
  // performing atomics of their own, which matters most where an 8-channel message stands in for
  // SIMD4x2.
  unsigned type = d->verx10 == 70 ? 6 : (simd4x2 ? 3 : 2);
  if (align16)
    dest = pav_writemask(dest, PAV_WRITEMASK_X);
  uint32_t desc = pav_message_desc(d, msg_length, rlen, header_present) | untyped_desc_bits(d, control, type);
  // The helper builds the send from the defaults, so the execution size chosen above has to be set
  // on the instruction it returns.
  pav_native_insn *insn = pav_eu_emit_send_indirect_surface(p, untyped_sfid(d), dest, payload, surface, desc);
  set(p, insn, PAV_F_EXEC_SIZE, exec);
}

void pav_eu_emit_untyped_surface_read(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg payload, pav_hw_reg surface,
                                      unsigned msg_length, unsigned num_channels) {
  const korva_device_info *d = p->devinfo;
  bool align16 = pav_eu_get_default_access_mode(p) == PAV_ALIGN_16;
  unsigned exec = align16 ? 0 : pav_eu_get_default_exec_size(p);
  // Each channel returns one register for 8 lanes and two for 16, so 3 channels at 16 lanes take
  // 6. SIMD4x2 packs its vectors into one.
  unsigned rlen = align16 ? 1 : num_channels * (exec == 4 ? 2 : 1);
  // Set mask bits switch channels off: two channels give 0xc, which drops Z and W. With 8 lanes
  // the mode adds 2 << 4, making 0x2c.
  unsigned control = ((0xfu << num_channels) & 0xf) | surface_simd_mode(exec, align16) << 4;
  unsigned type = d->verx10 == 70 ? 5 : 1;
  uint32_t desc = pav_message_desc(d, msg_length, rlen, false) | untyped_desc_bits(d, control, type);
  pav_native_insn *insn = pav_eu_emit_send_indirect_surface(p, untyped_sfid(d), dest, payload, surface, desc);
  set(p, insn, PAV_F_EXEC_SIZE, exec);
}

void pav_eu_emit_untyped_surface_write(pav_eu_codegen *p, pav_hw_reg payload, pav_hw_reg surface, unsigned msg_length,
                                       unsigned num_channels, bool header_present) {
  const korva_device_info *d = p->devinfo;
  bool align16 = pav_eu_get_default_access_mode(p) == PAV_ALIGN_16;
  unsigned exec = align16 ? (d->verx10 == 70 ? 3 : 0) : pav_eu_get_default_exec_size(p);
  bool simd4x2 = align16 && d->verx10 >= 75;
  unsigned simd = d->verx10 == 70 ? 2 : surface_simd_mode(exec, simd4x2);
  // Same inverted channel mask as in the read: one channel gives 0xe, all four give 0.
  unsigned control = ((0xfu << num_channels) & 0xf) | simd << 4;
  unsigned type = d->verx10 == 70 ? 13 : 9;
  // Nothing comes back, yet on generation 7.0 the write mask on the null destination still
  // matters: it limits an Align16 write to the X lanes.
  pav_hw_reg dest = pav_null_reg();
  if (align16 && d->verx10 == 70)
    dest = pav_writemask(dest, PAV_WRITEMASK_X);
  uint32_t desc = pav_message_desc(d, msg_length, 0, header_present) | untyped_desc_bits(d, control, type);
  pav_native_insn *insn = pav_eu_emit_send_indirect_surface(p, untyped_sfid(d), dest, payload, surface, desc);
  set(p, insn, PAV_F_EXEC_SIZE, exec);
}

pav_native_insn *pav_eu_emit_memory_fence(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg src, int send_opcode,
                                          unsigned sfid, bool commit, unsigned bti) {
  const korva_device_info *d = p->devinfo;
  // A fence concerns the whole thread, so it is sent once with one channel and without masking,
  // even if channel 0 is disabled.
  pav_native_insn *insn = pav_eu_next_insn(p, send_opcode);
  set(p, insn, PAV_F_MASK_CONTROL, 1);
  set(p, insn, PAV_F_EXEC_SIZE, 0);
  pav_eu_set_dest(p, insn, pav_scalar(pav_retype(dest, PAV_TYPE_UW)));
  pav_eu_set_src0(p, insn, ud_scalar(src));
  // With commit the fence returns one register, which gives later code something to wait on; from
  // generation 7 the request is also encoded in descriptor bit 13.
  uint32_t desc = pav_message_desc(d, 1, commit ? 1 : 0, true) | (bti & 0xff);
  if (d->ver >= 7)
    desc |= 7u << 14 | (commit ? 0x20u << 8 : 0);
  else
    desc |= 7u << 13;
  finish_send(p, insn, desc, sfid, false);
  return insn;
}

// The message asks for no reply in a register, so this alone doesn't stop the thread; the wait on
// the notification register is a separate instruction.
void pav_eu_emit_gateway_barrier(pav_eu_codegen *p, pav_hw_reg src) {
  pav_eu_push_state(p);
  pav_eu_default_access_mode(p, PAV_ALIGN_1);
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_eu_set_dest(p, insn, uw_null());
  pav_eu_set_src0(p, insn, src);
  pav_eu_set_src1(p, insn, pav_null_reg());
  finish_send(p, insn, pav_message_desc(p->devinfo, 1, 0, false) | 4, PAV_SFID_MESSAGE_GATEWAY, false);
  set(p, insn, PAV_F_MASK_CONTROL, 1);
  pav_eu_pop_state(p);
}

void pav_eu_emit_wait_notification(pav_eu_codegen *p) {
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_WAIT);
  // The notification register is both destination and source, and the wait runs unmasked on one
  // channel because it holds up the thread as a whole.
  pav_eu_set_dest(p, insn, pav_notification_reg());
  pav_eu_set_src0(p, insn, pav_notification_reg());
  pav_eu_set_src1(p, insn, pav_null_reg());
  set(p, insn, PAV_F_EXEC_SIZE, 0);
  set(p, insn, PAV_F_MASK_CONTROL, 1);
}

void pav_eu_update_control_bits(pav_eu_codegen *p, uint32_t set_bits, uint32_t clear) {
  pav_hw_reg cr0 = pav_cr0_reg();
  // Bits are cleared before others are set, so a bit in both masks ends up set. With cr0 at 0x11,
  // clearing 0xf and setting 0x2 gives 0x10, then 0x12.
  pav_native_insn *insn = pav_eu_emit_and(p, cr0, cr0, pav_imm_ud(~clear));
  set(p, insn, PAV_F_EXEC_SIZE, 0);
  set(p, insn, PAV_F_THREAD_CONTROL, PAV_THREAD_SWITCH);
  // The thread switch on each write lets the new control state take effect before the next
  // instruction. With nothing to set, the AND is enough.
  if (set_bits) {
    insn = pav_eu_emit_or(p, cr0, cr0, pav_imm_ud(set_bits));
    set(p, insn, PAV_F_EXEC_SIZE, 0);
    set(p, insn, PAV_F_THREAD_CONTROL, PAV_THREAD_SWITCH);
  }
}

// Finds the index of the first or last enabled channel. The Align1 path uses the current flag
// register as scratch, so its old value is lost.
void pav_eu_emit_find_live_channel(pav_eu_codegen *p, pav_hw_reg dst, bool last) {
  unsigned exec_code = pav_eu_get_default_exec_size(p);
  unsigned group = pav_eu_get_default_group(p);
  // Flag subregisters are numbered through, two per register: 3 is register 1, subregister 1. It
  // is read before the pushed state resets the default to 0.
  unsigned flag = p->current->flag_subreg;
  unsigned flag_reg = flag / 2, flag_sub = flag % 2;
  pav_eu_push_state(p);
  pav_eu_default_flag_reg(p, 0, 0);
  if (pav_eu_get_default_access_mode(p) == PAV_ALIGN_16) {
    pav_eu_default_mask_control(p, 1);
    pav_eu_push_state(p);
    pav_eu_default_exec_size(p, 2);
    pav_hw_reg d4 = pav_writemask(pav_stride(pav_retype(dst, PAV_TYPE_UD), PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1),
                                  PAV_WRITEMASK_X);
    // The first move writes 1 regardless of the mask, and the second, with masking turned back on,
    // replaces it with 0 if the first vector is live. The result is thus 0 or 1, and last has no
    // influence.
    pav_eu_emit_mov(p, d4, pav_imm_ud(1));
    pav_native_insn *second = pav_eu_emit_mov(p, d4, pav_imm_ud(0));
    pav_eu_pop_state(p);
    pav_insn_set(p->devinfo, second, PAV_F_MASK_CONTROL, 0);
  } else {
    pav_eu_default_mask_control(p, 1);
    pav_eu_default_exec_size(p, 0);
    pav_hw_reg flag_ud = pav_retype(pav_flag_reg(flag_reg, flag_sub), PAV_TYPE_UD);
    // The compare writes flag bits for live channels alone, so bits left over from before would
    // look like live channels.
    pav_eu_emit_mov(p, flag_ud, pav_imm_ud(0));
    // One instruction covers at most 16 channels here, so 32 channels take two, with the second
    // moved up by 16.
    unsigned n = 1u << exec_code, l = n < 16 ? n : 16;
    for (unsigned i = 0; i < n / l; i++) {
      // Moving 0 with a zero condition is true for each channel that runs. As masking is on for
      // this move, the flag becomes the mask of live channels.
      pav_native_insn *insn = pav_eu_emit_mov(p, pav_retype(pav_null_reg(), PAV_TYPE_UW), pav_imm_uw(0));
      const korva_device_info *d = p->devinfo;
      pav_insn_set(d, insn, PAV_F_MASK_CONTROL, 0);
      pav_insn_set_group(d, insn, group / 8 * 8 + l * i);
      pav_insn_set(d, insn, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_Z);
      pav_insn_set(d, insn, PAV_F_EXEC_SIZE, unsigned(__builtin_ctz(l)));
      pav_insn_set(d, insn, PAV_F_FLAG_SUBREG, flag_sub);
      pav_insn_set(d, insn, PAV_F_FLAG_REG, flag_reg);
    }
    // The flag is read at the width of the channel count, from the byte where the group starts: 8
    // channels at group 8 read byte 1. The index found therefore counts from the start of the
    // group.
    unsigned type = n == 8 ? PAV_TYPE_UB : n == 32 ? PAV_TYPE_UD : PAV_TYPE_UW;
    pav_hw_reg src = pav_retype(pav_flag_reg(flag_reg, flag_sub), type);
    src.subnr += group / 8;
    pav_hw_reg d1 = pav_scalar(pav_retype(dst, PAV_TYPE_UD));
    if (!last) {
      pav_eu_emit_fbl(p, d1, src);
    } else {
      // Leading zeros count down from bit 31, so the last channel is 31 minus the count: for live
      // channels 0 and 2 it is 31 - 29 = 2.
      pav_eu_emit_lzd(p, d1, src);
      pav_eu_emit_add(p, d1, pav_negate(d1), pav_imm_uw(31));
    }
  }
  pav_eu_pop_state(p);
}

namespace {

unsigned unsigned_type_of_size(int bytes) {
  switch (bytes) {
  case 1: return PAV_TYPE_UB;
  case 2: return PAV_TYPE_UW;
  case 8: return PAV_TYPE_UQ;
  default: return PAV_TYPE_UD;
  }
}

// A move of an 8-byte value, split in two dword moves where the device has no 64-bit integers.
void move_qword(pav_eu_codegen *p, pav_hw_reg dst, pav_hw_reg src, bool split) {
  if (!split) {
    pav_eu_emit_mov(p, dst, src);
    return;
  }
  pav_hw_reg d = pav_retype(dst, PAV_TYPE_D);
  // The stride code is one more than its log2, so adding 1 doubles the stride. Counted in dwords,
  // it then still steps 8 bytes per element, with room for the other half.
  d.hstride = d.hstride ? d.hstride + 1 : PAV_HSTRIDE_2;
  pav_hw_reg s = pav_retype(src, PAV_TYPE_D);
  pav_eu_emit_mov(p, d, s);
  // The low half is done; both sides move on by 4 bytes. An indirect source does so through its
  // immediate offset, because its register number isn't what is addressed.
  d.subnr += 4;
  if (s.address_mode)
    s.indirect_offset += 4;
  else
    s = pav_suboffset(s, 1);
  pav_eu_emit_mov(p, d, s);
}

} // namespace

// Copies the element of src chosen by idx to dst. Three ways lead there: a direct move, an
// indirect read through a0, or in Align16 a select between two vectors.
void pav_eu_emit_broadcast(pav_eu_codegen *p, pav_hw_reg dst, pav_hw_reg src, pav_hw_reg idx) {
  const korva_device_info *d = p->devinfo;
  bool align1 = pav_eu_get_default_access_mode(p) == PAV_ALIGN_1;
  int size = pav_reg_type_byte_size(src.type);
  // Unsigned types of the same size copy the raw bits, so a float value isn't changed on the way.
  unsigned utype = unsigned_type_of_size(size);
  src = pav_retype(src, utype);
  dst = pav_retype(dst, utype);
  bool split = size == 8 && !d->has_64bit_int;
  pav_eu_push_state(p);
  // The result is written even if the channel doing the move is disabled.
  pav_eu_default_mask_control(p, 1);
  pav_eu_default_exec_size(p, align1 ? 0 : 2);

  // With a constant index the position is known now, and in a uniform source all positions hold
  // the same value, so no run-time addressing is needed.
  bool trivial = idx.file == PAV_IMMEDIATE_VALUE || (src.vstride == 0 && (src.hstride == 0 || !align1));
  if (trivial) {
    unsigned i = idx.file == PAV_IMMEDIATE_VALUE ? idx.ud : 0;
    pav_hw_reg s = align1 ? pav_scalar(pav_suboffset(src, i))
                          : pav_stride(pav_suboffset(src, 4 * i), PAV_VSTRIDE_0, PAV_WIDTH_4, PAV_HSTRIDE_1);
    move_qword(p, dst, s, split);
  } else if (align1) {
    pav_hw_reg addr = pav_retype(pav_address_reg(0), PAV_TYPE_UD);
    unsigned offset = src.nr * 32 + src.subnr;
    pav_eu_push_state(p);
    pav_eu_default_mask_control(p, 1);
    pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
    pav_eu_default_flag_reg(p, 0, 0);
    // Turns the index into bytes: a dword at stride 1 shifts by 2, so index 5 is 20 bytes, and at
    // stride 2 by 3. Just the horizontal stride counts, so the rows of the region must follow on
    // without gaps.
    unsigned shift = unsigned(__builtin_ctz(unsigned(size))) + src.hstride - 1;
    pav_eu_emit_shl(p, addr, ud_scalar(idx), pav_imm_ud(shift));
    // The immediate offset of an indirect operand reaches 511 bytes. For g40, byte 1280, 1024 goes
    // into the address register and 256 stays in the operand.
    if (offset >= 512) {
      pav_eu_emit_add(p, addr, addr, pav_imm_ud(offset & ~511u));
      offset %= 512;
    }
    pav_eu_pop_state(p);
    pav_hw_reg ind = pav_scalar(pav_retype(pav_vec8_grf(0, 0), utype));
    ind.address_mode = 1;
    ind.subnr = 0;
    ind.indirect_offset = int32_t(offset);
    // On this platform indirect 8-byte reads are split even if 64-bit integers are available,
    // unlike the direct move above.
    move_qword(p, dst, ind, size == 8 && (d->platform == KORVA_PLATFORM_SMR || !d->has_64bit_int));
  } else {
    // Align16 chooses between just two vectors, so the index is 0 or 1. This move sets flag f1.0
    // where it isn't zero, overwriting what the flag held.
    pav_native_insn *insn = pav_eu_emit_mov(p, pav_retype(pav_null_reg(), PAV_TYPE_F),
                                            pav_stride(pav_set_swizzle(idx, PAV_SWIZZLE_XXXX), PAV_VSTRIDE_4,
                                                       PAV_WIDTH_4, PAV_HSTRIDE_1));
    pav_insn_set(d, insn, PAV_F_COND_MODIFIER, PAV_CONDITIONAL_NZ);
    pav_insn_set(d, insn, PAV_F_PRED_CONTROL, PAV_PREDICATE_NONE);
    pav_insn_set(d, insn, PAV_F_FLAG_SUBREG, 0);
    pav_insn_set(d, insn, PAV_F_FLAG_REG, 1);
    pav_hw_reg s4 = pav_stride(src, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1);
    // The predicate must be set by hand to the flag just written: a set flag takes the second
    // vector, four elements on, and a clear one takes the first.
    insn = pav_eu_emit_sel(p, dst, pav_suboffset(s4, 4), s4);
    pav_insn_set(d, insn, PAV_F_PRED_CONTROL, PAV_PREDICATE_NORMAL);
    pav_insn_set(d, insn, PAV_F_FLAG_SUBREG, 0);
    pav_insn_set(d, insn, PAV_F_FLAG_REG, 1);
  }
  pav_eu_pop_state(p);
}
