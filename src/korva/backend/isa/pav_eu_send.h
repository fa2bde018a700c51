// Message sends to the shared functions (math, sampler, data ports, URB, gateway) with their
// descriptors, and the non-send helpers beside them: native math, find-live-channel, broadcast,
// the notification wait and control-register updates.
#pragma once

#include "korva/backend/isa/pav_eu_emit.h"

// Shared-function ids.
enum pav_sfid : uint8_t {
  PAV_SFID_NULL = 0,
  PAV_SFID_MATH = 1,
  PAV_SFID_SAMPLER = 2,
  PAV_SFID_MESSAGE_GATEWAY = 3,
  PAV_SFID_DATAPORT_READ = 4,      // generations 4-5; "dp_sampler" from 6
  PAV_SFID_DATAPORT_WRITE = 5,     // generations 4-5; "render" from 6
  PAV_SFID_URB = 6,
  PAV_SFID_THREAD_SPAWNER = 7,
  PAV_SFID_VME = 8,
  PAV_SFID_DATAPORT_CONST = 9,
  PAV_SFID_DATAPORT_DATA = 10,
  PAV_SFID_PIXEL_INTERPOLATOR = 11,
  PAV_SFID_DATAPORT1 = 12,
  PAV_SFID_CRE = 13,
};

// URB write flags.
enum : uint8_t {
  // pav_eu_emit_urb_write shifts this flag into place without reducing it to 0 or 1 first, so it
  // has to stay bit 0. It counts up to generation 6.
  PAV_URB_WRITE_ALLOCATE = 1 << 0,
  // Encoded inverted, as a "used" bit that is set when the flag is absent; later generations than
  // 6 ignore it.
  PAV_URB_WRITE_UNUSED = 1 << 1,
  PAV_URB_WRITE_EOT = 1 << 2,
  // Has a descriptor bit up to generation 7.
  PAV_URB_WRITE_COMPLETE = 1 << 3,
  // Takes effect from generation 7.
  PAV_URB_WRITE_PER_SLOT_OFFSET = 1 << 4,
  // Not a descriptor bit: it says that the caller has already put channel masks in the header.
  PAV_URB_WRITE_USE_CHANNEL_MASKS = 1 << 5,
  PAV_URB_WRITE_OWORD = 1 << 6,
};

// The common part of a message descriptor: message length, response length, header present.
uint32_t pav_message_desc(const korva_device_info *devinfo, unsigned msg_length, unsigned response_length,
                          bool header_present);
// Writes the shared-function id at the generation's position.
void pav_insn_set_sfid(const korva_device_info *devinfo, pav_native_insn *insn, unsigned sfid);
unsigned pav_eu_scratch_surface_index(const pav_eu_codegen *p);

// The caller loads the operand into the message register first; precision contributes its lowest
// bit.
void pav_eu_emit_math_message(pav_eu_codegen *p, pav_hw_reg dest, unsigned function, unsigned msg_reg_nr,
                              pav_hw_reg src, unsigned precision);
pav_native_insn *pav_eu_emit_math(pav_eu_codegen *p, pav_hw_reg dest, unsigned function, pav_hw_reg src0,
                                  pav_hw_reg src1);
// num_regs should be 1, 2 or 4 and offset is in bytes. The register mrf is overwritten with the
// header.
void pav_eu_emit_scratch_write(pav_eu_codegen *p, pav_hw_reg mrf, unsigned num_regs, unsigned offset);
// mrf is used up to generation 6.
void pav_eu_emit_scratch_read(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg mrf, unsigned num_regs, unsigned offset);
void pav_eu_emit_scratch_block_read(pav_eu_codegen *p, pav_hw_reg dest, unsigned num_regs, unsigned offset);
// The scratch block read and write (generation 7 and later) through a header register: a copy
// of g0 whose dword 5 is the scratch space the offset counts from (reaching 128 KiB past it); the
// write's data follows the header.
void pav_eu_emit_scratch_block_read_at(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg header, unsigned num_regs,
                                       unsigned offset);
void pav_eu_emit_scratch_block_write_at(pav_eu_codegen *p, pav_hw_reg header, unsigned num_regs, unsigned offset);
// Fetches as many dwords as the default execution size has channels and leaves the defaults as
// they were.
void pav_eu_emit_const_block_read(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg mrf, unsigned offset, unsigned bti);
// implied_header is used up to generation 5. With eot the write also ends the thread.
void pav_eu_emit_fb_write(pav_eu_codegen *p, pav_hw_reg payload, pav_hw_reg implied_header, unsigned msg_control,
                          unsigned bti, unsigned msg_length, unsigned response_length, bool eot,
                          bool last_render_target, bool header_present);
// Samplers above 15 need a header that pav_eu_adjust_sampler_state_pointer has prepared
// beforehand.
void pav_eu_emit_sampler_message(pav_eu_codegen *p, pav_hw_reg dest, int msg_reg_nr, pav_hw_reg src, unsigned bti,
                                 unsigned sampler, unsigned msg_type, unsigned response_length,
                                 unsigned msg_length, bool header_present, unsigned simd_mode,
                                 unsigned return_format);
// Must come before the sampler message that uses the header. sampler_index may be an immediate or
// a register.
void pav_eu_adjust_sampler_state_pointer(pav_eu_codegen *p, pav_hw_reg header, pav_hw_reg sampler_index);
void pav_eu_emit_urb_write(pav_eu_codegen *p, pav_hw_reg dest, unsigned msg_reg_nr, pav_hw_reg src, unsigned flags,
                           unsigned msg_length, unsigned response_length, unsigned offset, unsigned swizzle);
void pav_eu_emit_ff_sync(pav_eu_codegen *p, pav_hw_reg dest, unsigned msg_reg_nr, pav_hw_reg src, bool allocate,
                         unsigned response_length, bool eot);
void pav_eu_emit_svb_write(pav_eu_codegen *p, pav_hw_reg dest, unsigned msg_reg_nr, pav_hw_reg src, unsigned bti,
                           bool send_commit);
// A register desc goes through a0, whose old value is lost. The instruction is returned so that a
// caller can still adjust its fields.
pav_native_insn *pav_eu_emit_send_indirect(pav_eu_codegen *p, unsigned sfid, pav_hw_reg dest, pav_hw_reg payload,
                                           pav_hw_reg desc, unsigned desc_imm, bool eot);
// surface is a binding-table index. desc_imm must leave the low 8 bits clear for it, and the send
// never ends the thread.
pav_native_insn *pav_eu_emit_send_indirect_surface(pav_eu_codegen *p, unsigned sfid, pav_hw_reg dest,
                                                   pav_hw_reg payload, pav_hw_reg surface, unsigned desc_imm);
// surface may be an immediate or a register. In Align16 mode the result arrives in the X
// component.
void pav_eu_emit_untyped_atomic(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg payload, pav_hw_reg surface,
                                unsigned atomic_op, unsigned msg_length, bool response_expected, bool header_present);
// num_channels is 1 to 4, counted from X. The message is sent without a header.
void pav_eu_emit_untyped_surface_read(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg payload, pav_hw_reg surface,
                                      unsigned msg_length, unsigned num_channels);
void pav_eu_emit_untyped_surface_write(pav_eu_codegen *p, pav_hw_reg payload, pav_hw_reg surface, unsigned msg_length,
                                       unsigned num_channels, bool header_present);
// dest has to be a real register if commit is set, because the reply lands there.
pav_native_insn *pav_eu_emit_memory_fence(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg src, int send_opcode,
                                          unsigned sfid, bool commit, unsigned bti);
// Follow it with pav_eu_emit_wait_notification where the thread has to stop until the barrier
// opens.
void pav_eu_emit_gateway_barrier(pav_eu_codegen *p, pav_hw_reg src);
// In Align16 mode dst gets a vector index, 0 or 1, and last is ignored.
void pav_eu_emit_find_live_channel(pav_eu_codegen *p, pav_hw_reg dst, bool last);
// In Align1 mode a register idx overwrites a0; in Align16 mode it overwrites flag f1.0 unless src
// is uniform.
void pav_eu_emit_broadcast(pav_eu_codegen *p, pav_hw_reg dst, pav_hw_reg src, pav_hw_reg idx);
void pav_eu_emit_wait_notification(pav_eu_codegen *p);
// Bits in clear are removed before those in set are added, so set wins where they overlap.
void pav_eu_update_control_bits(pav_eu_codegen *p, uint32_t set, uint32_t clear);
