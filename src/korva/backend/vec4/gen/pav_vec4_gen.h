// The vec4 code generator: an allocated vec4 program (every operand a hardware register or an
// immediate) becomes native align16 code, SIMD4x2: one eight-channel instruction serves two
// vertices of four channels each. The entry that makes the whole program is pav_vec4_gen_run
// (pav_vec4_visitor.h); the emission of one program into an existing context is below.
#pragma once

#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/scalar/ir/pav_cfg.h"
#include "korva/backend/vec4/ir/pav_vec4_ir.h"

struct pav_perf_estimate;

// The type an instruction executes in: the widest of its sources (a float winning a tie, vector
// immediates counted as their element type), the destination's type without sources.
unsigned pav_vec4_exec_type(const pav_vec4_insn *insn);

// Emits the whole program from byte offset 0 of the context's store; stats_out may be null.
void pav_vec4_gen_emit_code(pav_eu_codegen *p, const pav_compiler *compiler, pav_compile_request *request,
                            const nir_shader_ir *shader, pav_program_info *prog_data, const pav_cfg *cfg,
                            const pav_perf_estimate *perf, pav_compile_stats *stats_out, bool debug);

// ---- Message and thread-control sequences ---------------------------------------------------
// Each runs under the default state the emission loop set from the instruction (align16, its
// execution size, predicate, flag, saturate and NoMask); those that change the state restore it.
// Operands are the instruction's in hardware form (a missing one is the null register).

// What one emission counts: messages, loops, and the scratch writes and reads (which count as
// spills and fills, not as messages).
struct pav_vec4_gen_counts {
  unsigned sends, loops, spills, fills;
};

// Dword n of a register as a scalar UD operand (into the next register when 4n bytes pass the
// end of this one), and dword 0.
inline pav_hw_reg pav_reg_ud_element(pav_hw_reg reg, unsigned n) {
  return pav_suboffset(pav_scalar(pav_retype(reg, PAV_TYPE_UD)), n);
}
inline pav_hw_reg pav_reg_ud_scalar(pav_hw_reg reg) { return pav_reg_ud_element(reg, 0); }

// The sampler, scratch, pull-constant, surface, atomic, fence and barrier opcodes; false when
// the opcode is none of them. stage is the shader's (the header rule of geometry and
// tessellation-control threads).
bool pav_vec4_gen_emit_message(pav_eu_codegen *p, unsigned stage, const pav_vec4_insn *insn, pav_hw_reg dst,
                               const pav_hw_reg *src, pav_vec4_gen_counts *counts);
// The URB, thread-end, geometry and tessellation header and payload opcodes; false when the
// opcode is none of them.
bool pav_vec4_gen_emit_urb(pav_eu_codegen *p, const pav_program_info *prog_data, const pav_vec4_insn *insn,
                           pav_hw_reg dst, const pav_hw_reg *src, pav_vec4_gen_counts *counts);

// Sampler messages of the texture opcodes: message type and return format by opcode and
// generation, the header from g0 (texel offsets, the zeroed dword 2 of geometry and
// tessellation-control threads, the sampler-state pointer of samplers 16 and up), and immediate
// or register binding-table and sampler indices.
void pav_vec4_gen_texture(pav_eu_codegen *p, unsigned stage, const pav_vec4_insn *insn, pav_hw_reg dst,
                          pav_hw_reg src0, pav_hw_reg surface, pav_hw_reg sampler);
// The scratch write of an OWord dual-block message: header, the two offsets, the data, and the
// SEND predicated as the instruction is.
void pav_vec4_gen_scratch_write(pav_eu_codegen *p, const pav_vec4_insn *insn, unsigned stage, pav_hw_reg dst,
                                pav_hw_reg data, pav_hw_reg offset);
// The two offsets of an OWord dual-block message, one per half, into dwords 0 and 4 of mrf:
// bytes before generation 6, OWords from 6 on.
void pav_vec4_gen_dual_block_offsets(pav_eu_codegen *p, pav_hw_reg mrf, pav_hw_reg offset);
// Dword 2 of a message header <- 0.
void pav_vec4_gen_zero_header_dword2(pav_eu_codegen *p, pav_hw_reg header);
// The constant-buffer read of generations 4 to 7 (an OWord dual-block read at a byte offset).
void pav_vec4_gen_pull_constant_load(pav_eu_codegen *p, const pav_vec4_insn *insn, pav_hw_reg dst,
                                     pav_hw_reg index, pav_hw_reg offset);
// The constant-buffer read through the sampler's "ld", its offsets already in a payload register.
void pav_vec4_gen_pull_constant_load_gfx7(pav_eu_codegen *p, const pav_vec4_insn *insn, pav_hw_reg dst,
                                          pav_hw_reg surface, pav_hw_reg offsets);

// The tessellation-control thread's end: a header with no channels written, then the URB write
// that ends the thread.
void pav_vec4_gen_tcs_thread_end(pav_eu_codegen *p, const pav_vec4_insn *insn);
// The instance numbers of the two halves (2i and 2i + 1) into dwords 0 and 4 of dst.
void pav_vec4_gen_tcs_instance_id(pav_eu_codegen *p, pav_hw_reg dst);
// The URB read header of an input vertex (an immediate index, or one per half through a0) and
// its per-slot offsets.
void pav_vec4_gen_tcs_input_urb_offsets(pav_eu_codegen *p, pav_hw_reg dst, pav_hw_reg vertex, pav_hw_reg offset);
// The barrier message header: the barrier id from g0.2 and the thread count.
void pav_vec4_gen_tcs_barrier_header(pav_eu_codegen *p, const pav_program_info *prog_data, pav_hw_reg dst);
// The primitive count of a generation-6 geometry FF_SYNC header: (src0 & 0xffff) << 16 |
// (src1 & 0xffff), src2 a scratch register.
void pav_vec4_gen_ff_sync_set_primitives(pav_eu_codegen *p, pav_hw_reg dst, pav_hw_reg src0, pav_hw_reg src1,
                                         pav_hw_reg src2);
// The flag bits of each half (f0.0 bits 0-3 and 4-7) into elements 0 and 4 of dst.
void pav_vec4_gen_unpack_flags_simd4x2(pav_eu_codegen *p, pav_hw_reg dst);
// Zeroes the pushed registers outside their push range: each register whose bit is set in the
// program's range-check mask is AND-ed with all ones when its bit of the run-time in-bounds
// masks (one 16-bit word per 16 registers in src0) is set, else with 0. dst is a three-register
// temporary.
void pav_vec4_gen_zero_oob_push_regs(pav_eu_codegen *p, const pav_program_info *prog_data, pav_hw_reg dst,
                                     pav_hw_reg src0);
