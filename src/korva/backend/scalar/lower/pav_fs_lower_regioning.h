// The pieces of region lowering that other lowerings share: the rules that decide whether an
// instruction's destination, regions, source modifiers and execution type are encodable on a
// device, the per-instruction worker, and the way lowerings add instructions next to the one
// they serve.
#pragma once

#include <cstdint>

#include "korva/backend/scalar/lower/pav_fs_pass_walk.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"

// The distance in bytes between consecutive channels of a register: 0 for the null register and
// 0xffffffff for a fixed region that is not one-dimensional.
uint32_t pav_scalar_reg_byte_stride(const pav_scalar_reg &r);
// The type the instruction must execute in on the device (its execution type when that is fine).
unsigned pav_fs_required_exec_type(const korva_device_info *devinfo, const pav_scalar_insn *insn);
// The sources to split when the execution type must change: 0 when it need not, 3 (sources 0
// and 1) for sel_exec and 1 for every other opcode.
unsigned pav_fs_invalid_exec_type_srcs(const korva_device_info *devinfo,
                                       const pav_scalar_insn *insn);
// Whether the device requires the instruction's destination to line up with its sources, were
// the destination of type dst_type (the generation-8 low-power platform with 64-bit data or a
// 32-bit integer product).
bool pav_fs_dst_aligned_region_restriction(const korva_device_info *devinfo,
                                           const pav_scalar_insn *insn, unsigned dst_type);
// The byte stride the destination must have.
uint32_t pav_fs_required_dst_byte_stride(const pav_scalar_insn *insn);
// Makes one instruction encodable; true when it changed anything. The instruction may be gone
// afterwards (an execution-type split). block is null while the shader has no graph.
bool pav_fs_lower_regioning_insn(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn);
// Replaces the instruction by copies in the required execution type, each followed by a move of
// its part of the result, and removes it.
void pav_fs_lower_exec_type(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *insn);

// A copy of tmp in a new instruction of the shader's memory context, given the execution size,
// channel group, write-mask-all flag, annotation and IR instruction of the instruction it serves
// (at), and linked right before at, or right after it when after is set; tmp's source array is
// released. block is null while the shader has no graph: the list is spliced directly.
pav_scalar_insn *pav_fs_lowering_add(pav_fs_visitor *v, pav_bblock *block, pav_scalar_insn *at,
                                     bool after, pav_scalar_insn *tmp);
// An added "mov" dst <- src.
pav_scalar_insn *pav_fs_lowering_add_mov(pav_fs_visitor *v, pav_bblock *block,
                                         pav_scalar_insn *at, bool after,
                                         const pav_scalar_reg &dst, const pav_scalar_reg &src);
