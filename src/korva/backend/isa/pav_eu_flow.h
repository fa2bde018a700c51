// Structured flow control: IF/ELSE/ENDIF, DO/WHILE, BREAK, CONTINUE and HALT, paired through
// the emission context's if and loop stacks, and the jump patching of generations 6 to 8.
#pragma once

#include "korva/backend/isa/pav_eu_emit.h"

pav_native_insn *pav_eu_emit_if(pav_eu_codegen *p, unsigned execute_size);
pav_native_insn *pav_eu_emit_if_compare(pav_eu_codegen *p, unsigned conditional, pav_hw_reg src0, pav_hw_reg src1);
void pav_eu_emit_else(pav_eu_codegen *p);
void pav_eu_emit_endif(pav_eu_codegen *p);
// Jump distances reach 32767 units of 8 bytes on generations 6 to 7.5 and 16 on 4 and 5 (their
// fields are 16-bit signed): a jump beyond that is recorded as an encoding failure
// (pav_eu_check_encoding) instead of being written wrapped. Generation 8's reach 2 GiB.
void pav_eu_set_jump(pav_eu_codegen *p, pav_native_insn *insn, pav_insn_field f, int64_t units);
// On generations 7 and 7.5, where the channels an open IF (or ELSE) parks at its JIP would soon
// be out of its reach, appends a relay of two ELSEs that moves them on: the first parks the
// running channels past the second, the second (where the parked ones wait, the IF's or the
// previous relay's JIP naming it) sends them on to the next relay, or to the ELSE or ENDIF, and
// the running ones resume after it. Code generators call it between IR instructions; a relay
// goes only where the innermost open construct is an IF or ELSE of the current loop level.
void pav_eu_keep_jumps_in_reach(pav_eu_codegen *p);
pav_native_insn *pav_eu_emit_do(pav_eu_codegen *p, unsigned execute_size);
pav_native_insn *pav_eu_emit_while(pav_eu_codegen *p);
pav_native_insn *pav_eu_emit_break(pav_eu_codegen *p);
pav_native_insn *pav_eu_emit_continue(pav_eu_codegen *p);
pav_native_insn *pav_eu_emit_halt(pav_eu_codegen *p);
// Fills JIP and UIP of ENDIF, BREAK, CONTINUE and HALT from start_offset on (generations 6-8).
void pav_eu_patch_jump_targets(pav_eu_codegen *p, uint32_t start_offset);
