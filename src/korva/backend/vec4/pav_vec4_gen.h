// The vec4 code generator: an allocated vec4 program (every operand a hardware register or an
// immediate) becomes native align16 code, SIMD4x2: one eight-channel instruction serves two
// vertices of four channels each. The entry that makes the whole program is pav_vec4_gen_run
// (pav_vec4_visitor.h); the emission of one program into an existing context is below.
#pragma once

#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/scalar/pav_cfg.h"
#include "korva/backend/vec4/pav_vec4_ir.h"

struct pav_perf_estimate;

// The type an instruction executes in: the widest of its sources (a float winning a tie, vector
// immediates counted as their element type), the destination's type without sources.
unsigned pav_vec4_exec_type(const pav_vec4_insn *insn);

// Emits the whole program from byte offset 0 of the context's store; stats_out may be null.
void pav_vec4_gen_emit_code(pav_eu_codegen *p, const pav_compiler *compiler, pav_compile_request *request,
                            const nir_shader_ir *shader, pav_program_info *prog_data, const pav_cfg *cfg,
                            const pav_perf_estimate *perf, pav_compile_stats *stats_out, bool debug);
