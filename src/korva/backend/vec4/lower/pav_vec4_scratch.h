// Per-thread scratch of the vec4 path: registers accessed through a relative address (arrays
// indexed at run time) and spilled registers live there, in whole 32-byte registers. The array
// move rewrites every access of such a register into a scratch read before, or a scratch write
// after, the instruction, which then uses a fresh temporary; spilling calls the reads and writes
// directly.
#pragma once

#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

// The first message register of a scratch write (the read starts one later).
unsigned pav_vec4_first_spill_mrf(const korva_device_info *devinfo);

// The offset operand of a scratch message for scratch register reg_offset: an immediate in the
// generation's units (16 bytes from generation 6, bytes before), or, with a relative address, a
// register computed by instructions inserted before insn.
pav_vec4_src pav_vec4_scratch_offset(pav::vec4_visitor *v, pav_bblock *block, pav_vec4_insn *insn,
                                     const pav_vec4_src *rel_addr, int reg_offset);
// Inserts before insn the reads that load src's register, at scratch location base plus its
// register offset, into temp.
void pav_vec4_emit_scratch_read(pav::vec4_visitor *v, pav_bblock *block, pav_vec4_insn *insn,
                                pav_vec4_dst temp, pav_vec4_src src, int base);
// Makes insn write a fresh temporary and inserts after it the writes that store the temporary at
// scratch location base plus the destination's register offset.
void pav_vec4_emit_scratch_write(pav::vec4_visitor *v, pav_bblock *block, pav_vec4_insn *insn,
                                 int base);
// src rewritten to read a temporary loaded from scratch when its register lives there (-1 in
// scratch_loc, or a register made after its loc_count entries: it stays in registers), its
// relative-address chain resolved first.
pav_vec4_src pav_vec4_resolve_reladdr(pav::vec4_visitor *v, const int *scratch_loc,
                                      uint32_t loc_count, pav_bblock *block, pav_vec4_insn *insn, pav_vec4_src src);
