// The annotated-disassembly record: groups of native instructions with what produced them,
// filled by the code generators, kept in step by compaction, annotated by the validator and
// printed by the disassembler.
#pragma once

#include <cstdint>

#include "korva/backend/pav_opcodes.h"

struct pav_bblock;
struct pav_cfg;
struct pav_ir_insn;
struct nir_instr;

struct pav_disasm_group {
  pav_disasm_group *next;
  pav_disasm_group *prev;
  uint32_t offset;
  char *error;
  uint32_t error_length;
  const pav_bblock *block_start;
  const pav_bblock *block_end;
  const nir_instr *ir;
  const char *annotation;
};

struct pav_disasm_info {
  pav_disasm_group *first;
  pav_disasm_group *last;
  const pav_isa_info *isa;
  const pav_cfg *cfg;
  int cur_block;
  bool use_tail;
};

// A new empty record, a memory context of its own; cfg may be null.
pav_disasm_info *pav_disasm_info_create(const pav_isa_info *isa, const pav_cfg *cfg);
// Appends a group starting at offset; null when memory runs out.
pav_disasm_group *pav_disasm_info_new_group(pav_disasm_info *info, uint32_t offset);
