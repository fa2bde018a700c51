// The vec4-IR interpreter's model of the URB-header arithmetic of the geometry and
// tessellation visitors, kept apart from the interpreter's core, which calls it for every opcode
// it does not execute itself. Header registers are read and written as dwords, whatever the
// channel enables (the hardware runs these sequences with all channels forced):
// - set_write_offset: dwords 3 and 4 (each half's per-slot offset) = source 0's dwords 0 and 4
//   times source 1;
// - set_vertex_count: dword 2 = the low 16 bits of source 0's dword 0 (the first half's count)
//   and, in its high 16 bits, those of dword 4 (the second half's);
// - set_dword_2: dword 2 = source 0's dword 0;
// - prepare_channel_masks: dword 4 shifted left by 4 (the second half's mask to bits 4-7);
// - set_channel_masks: bits 8-15 of dword 5 = the low bytes of source 0's dwords 0 and 4 or'ed.
#pragma once

#include <cstdint>

#include "korva/backend/vec4/pav_vec4_ir.h"

struct vec4_interp_dword_io {
  void *ctx;
  uint32_t (*get)(void *ctx, const pav_vec4_operand &r, unsigned dword);
  void (*set)(void *ctx, const pav_vec4_operand &r, unsigned dword, uint32_t value);
};

// Executes insn when it is one of the header operations above; false otherwise.
bool vec4_interp_header_op(const pav_vec4_insn *insn, const vec4_interp_dword_io &io);
