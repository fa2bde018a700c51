// Compaction of native instructions into their 64-bit form, the expansion back, and the two
// searches over emitted flow control that jump patching uses.
#pragma once

#include <cstdint>

#include "korva/backend/isa/pav_disasm_info.h"
#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_opcodes.h"

// The 64-bit form: two 32-bit words.
struct pav_compacted_insn {
  uint32_t dw[2];
};
static_assert(sizeof(pav_compacted_insn) == 8);

// The expansion tables of one generation.
struct pav_compact_tables {
  const pav_isa_info *isa;
  const uint32_t *control;
  const uint32_t *data_type;
  const uint16_t *subreg;
  const uint16_t *src0;
  const uint16_t *src1;
};

// The tables of the device's generation; false (tables untouched) for generations without
// compaction tables here (4 to 6): those report unsupported to every request.
bool pav_compact_tables_init(pav_compact_tables *tables, const pav_isa_info *isa);

// Whether a compacted instruction starts at the given bytes (the compaction control bit).
inline bool pav_insn_is_compacted(const void *bytes) { return (((const uint8_t *)bytes)[3] >> 5) & 1; }

// Writes the 64-bit form of src to dst; false when src has none.
bool pav_compact_insn(const pav_compact_tables *tables, pav_compacted_insn *dst, const pav_native_insn *src);
// Writes the 128-bit form of a compacted instruction; false for an unsupported generation.
bool pav_uncompact_with_tables(const pav_compact_tables *tables, pav_native_insn *dst, const pav_compacted_insn *src);
bool pav_uncompact_insn(const pav_isa_info *isa, pav_native_insn *dst, const pav_compacted_insn *src);

// Whether source 0 or source 1 (tested in that order) is an immediate, with its register type.
bool pav_insn_imm_type(const korva_device_info *devinfo, const pav_native_insn *insn, int *type);

// Corrects JIP and UIP of the flow-control instruction at uncompacted index old_index.
// counts[k] is the number of instructions compacted before uncompacted instruction k, for
// k up to num_counts - 1; jumps whose target lies outside are left alone.
void pav_compact_fix_jumps(const pav_isa_info *isa, pav_native_insn *insn, int old_index,
                           const int *counts, int num_counts);

// Compacts the program from start_offset to its end in place, moving jump distances,
// relocation offsets and the offsets of the annotation groups (when given) with the code.
void pav_eu_compact_program(pav_eu_codegen *p, uint32_t start_offset, pav_disasm_info *disasm);

// The offset of the WHILE closing the loop that contains the instruction at offset, or 0.
uint32_t pav_find_loop_end(const pav_eu_codegen *p, uint32_t offset);
// The offset of the next ELSE, ENDIF, HALT or enclosing WHILE at the nesting depth of the
// instruction at offset, or 0.
uint32_t pav_find_next_block_end(const pav_eu_codegen *p, uint32_t offset);
