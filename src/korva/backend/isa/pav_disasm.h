// The native instruction disassembler of generations 4 to 8: one instruction per line in fixed
// columns, send descriptors decoded per shared function, jump targets as numbered labels.
#pragma once

#include <cstdint>
#include <cstdio>

#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"

struct pav_disasm_label {
  uint32_t offset;
  int number;
  pav_disasm_label *next;
};

// The message names the disassembler prints, per table: the data cache and the second data cache
// (surface messages) by message type, URB messages from generation 7 on by opcode, sampler
// messages by type, the atomic operations, and the block sizes of oword block messages by
// their message-control code; null where a number has no name. The send lowering names
// descriptor fields after them.
struct pav_disasm_msg_name_table {
  const char *const *names;
  unsigned count;
};
struct pav_disasm_msg_name_tables {
  pav_disasm_msg_name_table dc0;
  pav_disasm_msg_name_table dc1;
  pav_disasm_msg_name_table urb;
  pav_disasm_msg_name_table sampler;
  pav_disasm_msg_name_table atomic_op;
  pav_disasm_msg_name_table owords;
};
extern const pav_disasm_msg_name_tables pav_disasm_msg_names;

// Prints one instruction (a compacted one already expanded, with compacted true); true when a
// field had no valid name.
bool pav_disasm_insn(FILE *file, const pav_isa_info *isa, const pav_native_insn *insn, bool compacted,
                     uint32_t offset, const pav_disasm_label *labels);
// The byte offsets a flow-control instruction of generation 6 or later at `offset` jumps to:
// its JIP in targets[0] and its UIP in targets[1] (-1 where it has none); false when it has no
// jump field. The fields are read as the hardware reads them (signed, in the generation's unit).
bool pav_insn_jump_targets(const korva_device_info *d, int ir_opcode, const pav_native_insn *insn,
                           uint32_t offset, int64_t targets[2]);
// The labels of a byte range, allocated in mem_ctx; null when the range has no jumps.
pav_disasm_label *pav_disasm_labels(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end,
                                    void *mem_ctx);
const pav_disasm_label *pav_disasm_find_label(const pav_disasm_label *first, uint32_t offset);
void pav_disasm_range(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end,
                      const pav_disasm_label *labels, FILE *file);
void pav_disassemble(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end, FILE *file);
// The offset just past the first instruction from offset on that ends a kernel (no row,
// "illegal", or a send with end of thread), bounded by limit.
uint32_t pav_find_program_end(const pav_isa_info *isa, const void *program, uint32_t offset, uint32_t limit);
// Disassembles a whole kernel with the validator's errors after the instructions they concern.
void pav_disassemble_program(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t limit,
                             FILE *file);
