// Structured flow control: IF/ELSE/ENDIF, DO/WHILE, BREAK, CONTINUE and HALT, paired through
// the emission context's if and loop stacks, and the jump patching of generations 6 to 8.
#pragma once

#include "korva/backend/isa/pav_eu_emit.h"

pav_native_insn *pav_eu_emit_if(pav_eu_codegen *p, unsigned execute_size);
pav_native_insn *pav_eu_emit_if_compare(pav_eu_codegen *p, unsigned conditional, pav_hw_reg src0, pav_hw_reg src1);
void pav_eu_emit_else(pav_eu_codegen *p);
void pav_eu_emit_endif(pav_eu_codegen *p);
pav_native_insn *pav_eu_emit_do(pav_eu_codegen *p, unsigned execute_size);
pav_native_insn *pav_eu_emit_while(pav_eu_codegen *p);
pav_native_insn *pav_eu_emit_break(pav_eu_codegen *p);
pav_native_insn *pav_eu_emit_continue(pav_eu_codegen *p);
pav_native_insn *pav_eu_emit_halt(pav_eu_codegen *p);
// Fills JIP and UIP of ENDIF, BREAK, CONTINUE and HALT from start_offset on (generations 6-8).
void pav_eu_patch_jump_targets(pav_eu_codegen *p, uint32_t start_offset);
