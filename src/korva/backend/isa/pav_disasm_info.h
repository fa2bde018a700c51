// The annotated-disassembly record: groups of native instructions with what produced them,
// filled by the code generators, kept in step by compaction, annotated by the validator and
// printed by the disassembler.
#pragma once

#include <cstdint>
#include <cstdio>

#include "korva/backend/isa/pav_opcodes.h"

struct nir_insn;
struct pav_bblock;
struct pav_cfg;
struct pav_ir_insn;

struct pav_disasm_group {
  pav_disasm_group *next;
  pav_disasm_group *prev;
  uint32_t offset;
  char *error;
  uint32_t error_length;
  const pav_bblock *block_start;
  const pav_bblock *block_end;
  const nir_insn *ir;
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

// Called before a code generator emits the native code of each back-end instruction.
void pav_disasm_info_annotate(pav_disasm_info *info, const pav_ir_insn *insn, uint32_t offset);
// Attaches an error text to the instruction at offset, splitting its group after it.
void pav_disasm_insert_error(pav_disasm_info *info, uint32_t offset, uint32_t size, const char *text);
// Prints the program range with blocks, annotations and errors; block_cycles may be null.
void pav_disasm_dump_annotated(const void *program, uint32_t start, uint32_t end, pav_disasm_info *info,
                               const unsigned *block_cycles, FILE *file);
