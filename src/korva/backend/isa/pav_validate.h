// The ISA restriction validator: checks finished programs against the restrictions on single
// instructions and describes each violation in a line "\tERROR: <message>\n", attached to the
// annotation record under the instruction that broke the rule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korva/backend/isa/pav_disasm_info.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"

// A check group's lines: heap text owned by the receiver (free), or null.
struct pav_error_text {
  char *text;
  uint32_t length;
};

void pav_error_text_append(pav_error_text *t, const char *piece, uint32_t length);

bool pav_validate_program(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end,
                          pav_disasm_info *disasm);
// As pav_validate_program, keeping in `reason` (when given) the first broken rule as "at byte N:
// <message>" (empty when the program is valid).
bool pav_validate_program_reason(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end,
                                 pav_disasm_info *disasm, char *reason, size_t reason_size);
// The jumps of a finished program (generations 6 to 8): a JIP or UIP that lands on no instruction
// of [start, end), a BREAK's or CONTINUE's UIP on no WHILE, an IF's JIP on no ELSE, ELSE
// successor or ENDIF (from generation 7) is reported under the jumping instruction, as
// "<JIP|UIP> to byte N <what is wrong>". pav_validate_program runs it after the walk.
bool pav_validate_jumps(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end,
                        pav_disasm_info *disasm, char *reason, size_t reason_size);
bool pav_validate_instruction(const pav_isa_info *isa, const pav_native_insn *insn, uint32_t offset, uint32_t size,
                              pav_disasm_info *disasm);

// Shared predicates of the check groups.
int pav_inst_execution_type(const pav_isa_info *isa, const pav_native_insn *insn);
bool pav_inst_is_raw_move(const pav_isa_info *isa, const pav_native_insn *insn);
bool pav_inst_is_mixed_float(const pav_isa_info *isa, const pav_native_insn *insn);
bool pav_inst_reads_accumulator(const pav_isa_info *isa, const pav_native_insn *insn);

// The check groups after the framework's own four, in the order the driver runs them: operand
// types, region parameters, mixed-float mode, region alignment, vector immediates, 64-bit
// execution, instruction rules and message descriptors.
pav_error_text pav_check_operand_types(const pav_isa_info *isa, const pav_native_insn *insn);
pav_error_text pav_check_region_parameters(const pav_isa_info *isa, const pav_native_insn *insn);
pav_error_text pav_check_mixed_float_mode(const pav_isa_info *isa, const pav_native_insn *insn);
pav_error_text pav_check_region_alignment(const pav_isa_info *isa, const pav_native_insn *insn);
pav_error_text pav_check_vector_immediates(const pav_isa_info *isa, const pav_native_insn *insn);
pav_error_text pav_check_64bit_execution(const pav_isa_info *isa, const pav_native_insn *insn);
pav_error_text pav_check_instruction_rules(const pav_isa_info *isa, const pav_native_insn *insn);
pav_error_text pav_check_message_descriptors(const pav_isa_info *isa, const pav_native_insn *insn);
