// The lowering of logical message instructions into the hardware's forms: a "send" with its
// payload built in fresh virtual registers from generation 7 on, or the message opcodes that
// take their payload from message registers on the older generations. The pass driver
// (pav_fs_lower_logical_sends, declared with the other passes) calls one lowering per message
// kind with a builder placed at the instruction; the framebuffer write, the surface, 64-bit
// address and sampler messages each have a routine of their own, the URB, interpolator,
// buffer-size and varying pull-constant messages are lowered by the driver itself.
#pragma once

#include <cstdint>

#include "korva/backend/isa/pav_eu_send.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/scalar/ir/pav_scalar_ir.h"

class pav_fs_thread_payload;

// Sources of fb_write_logical; an absent operand is the BAD register.
enum pav_fb_write_logical_src : unsigned {
  PAV_FB_WRITE_LOGICAL_SRC_COLOR0 = 0,     // up to four components
  PAV_FB_WRITE_LOGICAL_SRC_COLOR1 = 1,     // second colour of dual-source blending
  PAV_FB_WRITE_LOGICAL_SRC_SRC0_ALPHA = 2, // separate alpha of colour 0
  PAV_FB_WRITE_LOGICAL_SRC_SRC_DEPTH = 3,
  PAV_FB_WRITE_LOGICAL_SRC_DST_DEPTH = 4,
  PAV_FB_WRITE_LOGICAL_SRC_OMASK = 5,      // coverage written by the shader
  PAV_FB_WRITE_LOGICAL_SRC_COMPONENTS = 6, // immediate: colour components present (0 to 4)
  PAV_FB_WRITE_LOGICAL_NUM_SRCS = 7,
};

// Sources of the pixel-interpolator messages.
enum pav_interp_logical_src : unsigned {
  PAV_INTERP_SRC_OFFSETS = 0,      // interp_per_slot_offset: the per-slot offsets payload
  PAV_INTERP_SRC_MSG_DESC = 1,     // the message's own descriptor bits, immediate or register
  PAV_INTERP_SRC_DYNAMIC_MODE = 2, // flag register 0 when the per-sample mode is known only at
                                   // run time, else BAD
};

// Sources of get_buffer_size and varying_pull_const_logical that the lowering reads.
inline constexpr unsigned PAV_GET_BUFFER_SIZE_SRC_SURFACE = 0, PAV_GET_BUFFER_SIZE_SRC_LOD = 2;
inline constexpr unsigned PAV_VARYING_PULL_SRC_SURFACE = 0, PAV_VARYING_PULL_SRC_OFFSET = 2;
// Sources of uniform_pull_const.
inline constexpr unsigned PAV_PULL_UNIFORM_SRC_SURFACE = 0, PAV_PULL_UNIFORM_SRC_OFFSET = 2,
                          PAV_PULL_UNIFORM_SRC_SIZE = 3;


// A builder placed before insn: its block, width, group, all-channels bit, annotation and IR
// instruction.
pav_scalar_builder pav_fs_builder_at(pav_backend_shader *shader, pav_bblock *block,
                                     pav_scalar_insn *insn);

// Completes a send's descriptor from a surface operand: an immediate puts its low 8 bits into
// desc and leaves source 0 the immediate UD 0; a register is masked to 8 bits at run time into a
// fresh scalar register that becomes source 0. desc receives desc_bits either way; the caller
// sets the source count and source 1.
void pav_scalar_setup_surface_descriptor(const pav_scalar_builder *b, pav_scalar_insn *insn,
                                         uint32_t desc_bits, const pav_scalar_reg &surface);

// fb_write_logical into a render-target write. False, with the compile failed and the
// instruction left as it was, for a program that writes its own stencil value: no payload of
// these generations carries it.
bool pav_fs_lower_fb_write_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn,
                                        const pav_fragment_program_info *prog_data,
                                        const pav_fs_program_key *key,
                                        const pav_fs_thread_payload *payload);

// The URB, buffer-size, varying pull-constant and interpolator lowerings of the driver.
void pav_fs_lower_urb_read_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn);
void pav_fs_lower_urb_write_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn);
void pav_fs_lower_get_buffer_size(const pav_scalar_builder *b, pav_scalar_insn *insn);
void pav_fs_lower_varying_pull_constant_logical_send(const pav_scalar_builder *b,
                                                     pav_scalar_insn *insn);
void pav_fs_lower_interpolator_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn);
// Generations 4 and 5: math operands into message registers; false when nothing changed.
bool pav_fs_lower_math_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn);

// The surface messages (untyped, typed, byte and dword scattered) and the 64-bit-address
// messages: one send to a data-port shared function each.
void pav_fs_lower_surface_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn);
void pav_fs_lower_a64_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn);
// The data-port operation of an atomic operation code; the float codes (19, 21, 22, 23) and
// codes without an operation are an internal error.
uint32_t pav_hw_aop_for_atomic_code(const korva_device_info *devinfo, unsigned code);

// A sampler message given with the plain opcode of its logical one (image_size_logical as it
// is): from generation 7 a send to the sampler, before it the texture opcode with its
// parameters in message registers.
void pav_fs_lower_sampler_logical_send(const pav_scalar_builder *b, pav_scalar_insn *insn,
                                       unsigned opcode);
// The send of generations 7 and 8, from the message's sources, the bits of every payload
// parameter and the immediate counts.
void pav_fs_lower_sampler_logical_send_gfx7(
    const pav_scalar_builder *b, pav_scalar_insn *insn, unsigned opcode,
    const pav_scalar_reg &coordinate, const pav_scalar_reg &shadow_c, const pav_scalar_reg &lod,
    const pav_scalar_reg &lod2, const pav_scalar_reg &min_lod, const pav_scalar_reg &sample_index,
    const pav_scalar_reg &mcs, const pav_scalar_reg &surface, const pav_scalar_reg &sampler,
    const pav_scalar_reg &sampler_handle, const pav_scalar_reg &tg4_offset,
    unsigned payload_bits, unsigned coord_components, unsigned grad_components, bool residency);

// A fresh virtual register of n whole registers of a type: the payloads, headers and
// descriptor registers the lowerings build.
pav_scalar_reg pav_fs_send_vgrf(pav_backend_shader *shader, unsigned regs, unsigned type);
// The register viewed as another type.
inline pav_scalar_reg pav_fs_send_retype(pav_scalar_reg r, unsigned type) {
  r.hw.type = type & 15;
  return r;
}
// The printed name of a message opcode, for internal errors.
const char *pav_fs_send_opcode_name(unsigned opcode);

// The scalar view every channel reads of a register's first component (fixed registers
// <0;1,0>); immediates, uniforms and the BAD register stay as they are.
pav_scalar_reg pav_fs_scalar_view(const pav_scalar_reg &r);
