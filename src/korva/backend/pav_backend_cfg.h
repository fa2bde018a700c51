// Stand-ins for the records of the back end's control-flow graph and IR instruction header that
// annotated disassembly reads (block numbers, instruction lists, predecessor and successor
// links; the IR instruction and annotation of an instruction). The scalar IR's own headers
// replace these when they land.
#pragma once

#include <cstdio>

struct nir_instr;

#ifndef ZORN_PAV_CFG_DEFINED
#define ZORN_PAV_CFG_DEFINED

struct pav_bblock;

struct pav_ir_insn {
  int opcode;
  const nir_instr *ir;
  const char *annotation;
};

struct pav_bblock_link {
  const pav_bblock *block;
  const pav_bblock_link *next;
};

struct pav_bblock {
  int num;
  const pav_ir_insn *start; // first instruction, or null for an empty block
  const pav_ir_insn *end;   // last instruction
  const pav_bblock_link *parents;
  const pav_bblock_link *children;
};

struct pav_cfg {
  const pav_bblock *const *blocks;
  int num_blocks;
};

#endif

// The shader IR's one-instruction printer, set by the IR core once it exists; while it is
// null, IR instructions are not printed.
extern void (*pav_print_ir_instr)(const nir_instr *instr, FILE *file);
