// The vec4-IR interpreter's model of the URB-header arithmetic of the geometry and
// tessellation visitors, kept apart from the interpreter's core, which calls it for every opcode
// it does not execute itself. Header registers are read and written as dwords, whatever the
// channel enables (the hardware runs these sequences with all channels forced); an immediate
// source gives its value for every dword, a null source is absent.
// - set_write_offset: dwords 3 and 4 (each half's per-slot offset) = source 0's dwords 0 and 4
//   times source 1;
// - set_vertex_count: dword 2 = the low 16 bits of source 0's dword 0 (the first half's count)
//   and, in its high 16 bits, those of dword 4 (the second half's);
// - set_dword_2: dword 2 = source 0's dword 0;
// - set_primitive_id: dword 0 = g0's dword 1 (the primitive id of generation 6);
// - gs_ff_sync_set_primitives: dword 0 = (source 0's dword 0 & 0xffff) << 16 | (source 1's
//   dword 0 & 0xffff) (vertices and primitives for ff_sync; source 2 is the generator's scratch);
// - prepare_channel_masks: dword 4 shifted left by 4 (the second half's mask to bits 4-7);
// - set_channel_masks: bits 8-15 of dword 5 = the low bytes of source 0's dwords 0 and 4 or'ed;
// - tes_create_input_read_header: the register cleared, dword 5 = 0xff00 (every channel),
//   dwords 0 and 1 = the patch's URB handle, g1's dword 3 & 0x1fff;
// - tes_add_indirect_urb_offset: source 0 copied, then dwords 3 and 4 = source 1's dwords 0
//   and 4;
// - tes_get_primitive_id: every channel of the destination's write mask = g1's dword 7;
// - tcs_get_instance_id: dword 0 = 2 x the instance, dword 4 = 2 x the instance + 1 (the output
//   vertex of each half);
// - tcs_set_input_urb_offsets: the register cleared, dword 5 = 0xff00, dwords 0 and 1 = the URB
//   handle of each half's input vertex (source 0's dword 4h), the handle of vertex v being
//   dword v mod 8 of g(1 + v / 8); with source 1, dwords 3 and 4 = its dwords 0 and 4;
// - tcs_set_output_urb_offsets: the register cleared, dword 5 = (m << 8) | (m << 12) for the
//   write mask m of source 0, dwords 0 and 1 = g0's dword 0 (the patch's handle); the offsets
//   as above;
// - tcs_get_primitive_id: every channel of the write mask = g0's dword 1;
// - tcs_create_barrier_header, tcs_release_input and memory_fence: the destination cleared (the
//   barrier itself is the core's; releasing an input vertex changes nothing the model keeps, and
//   the model's memory is always coherent);
// - tcs_src0<0,1,0>_is_zero: the flag of every channel = (source 0's dword 0 is zero).
#pragma once

#include <cstdint>

#include "korva/backend/vec4/ir/pav_vec4_ir.h"

struct vec4_interp_dword_io {
  void *ctx;
  uint32_t (*get)(void *ctx, const pav_vec4_operand &r, unsigned dword);
  void (*set)(void *ctx, const pav_vec4_operand &r, unsigned dword, uint32_t value);
  // The instruction's flag register: bit ch of each channel in channels.
  void (*set_flags)(void *ctx, uint8_t channels, bool value);
  unsigned instance; // the tessellation-control instance that runs
};

// Executes insn when it is one of the header operations above; false otherwise.
bool vec4_interp_header_op(const pav_vec4_insn *insn, const vec4_interp_dword_io &io);
