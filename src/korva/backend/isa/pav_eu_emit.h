// Operand encoding and the ALU emitters: each appends one instruction through the emission
// context and returns it so that callers can adjust single fields afterwards.
#pragma once

#include <cstdint>

#include "korva/backend/isa/pav_eu_codegen.h"

void pav_eu_set_dest(pav_eu_codegen *p, pav_native_insn *insn, pav_hw_reg dest);
void pav_eu_set_src0(pav_eu_codegen *p, pav_native_insn *insn, pav_hw_reg reg);
void pav_eu_set_src1(pav_eu_codegen *p, pav_native_insn *insn, pav_hw_reg reg);
void pav_eu_set_desc_imm(pav_eu_codegen *p, pav_native_insn *insn, uint32_t desc);
void pav_insn_set_desc_imm(const korva_device_info *devinfo, pav_native_insn *insn, uint32_t desc);

void pav_eu_realign(pav_eu_codegen *p, unsigned alignment);
uint32_t pav_eu_append_const_data(pav_eu_codegen *p, const void *data, uint32_t size, unsigned alignment);

// Generic forms the emitters share.
pav_native_insn *pav_eu_alu1(pav_eu_codegen *p, int opcode, pav_hw_reg dest, pav_hw_reg src);
pav_native_insn *pav_eu_alu2(pav_eu_codegen *p, int opcode, pav_hw_reg dest, pav_hw_reg src0, pav_hw_reg src1);
pav_native_insn *pav_eu_alu3(pav_eu_codegen *p, int opcode, pav_hw_reg dest, pav_hw_reg src0,
                             pav_hw_reg src1, pav_hw_reg src2);

#define PAV_EU_ALU1(NAME) pav_native_insn *NAME(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg src0);
#define PAV_EU_ALU2(NAME) \
  pav_native_insn *NAME(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg src0, pav_hw_reg src1);
#define PAV_EU_ALU3(NAME) \
  pav_native_insn *NAME(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg src0, pav_hw_reg src1, pav_hw_reg src2);

PAV_EU_ALU1(pav_eu_emit_mov)
PAV_EU_ALU2(pav_eu_emit_sel)
PAV_EU_ALU1(pav_eu_emit_not)
PAV_EU_ALU2(pav_eu_emit_and)
PAV_EU_ALU2(pav_eu_emit_or)
PAV_EU_ALU2(pav_eu_emit_xor)
PAV_EU_ALU2(pav_eu_emit_shr)
PAV_EU_ALU2(pav_eu_emit_shl)
PAV_EU_ALU1(pav_eu_emit_dim)
PAV_EU_ALU2(pav_eu_emit_asr)
PAV_EU_ALU3(pav_eu_emit_csel)
PAV_EU_ALU1(pav_eu_emit_f32to16)
PAV_EU_ALU1(pav_eu_emit_f16to32)
PAV_EU_ALU1(pav_eu_emit_bfrev)
PAV_EU_ALU3(pav_eu_emit_bfe)
PAV_EU_ALU2(pav_eu_emit_bfi1)
PAV_EU_ALU3(pav_eu_emit_bfi2)
PAV_EU_ALU2(pav_eu_emit_add)
PAV_EU_ALU2(pav_eu_emit_mul)
PAV_EU_ALU2(pav_eu_emit_avg)
PAV_EU_ALU1(pav_eu_emit_frc)
PAV_EU_ALU1(pav_eu_emit_rndd)
PAV_EU_ALU1(pav_eu_emit_rnde)
PAV_EU_ALU1(pav_eu_emit_rndz)
PAV_EU_ALU2(pav_eu_emit_mac)
PAV_EU_ALU2(pav_eu_emit_mach)
PAV_EU_ALU1(pav_eu_emit_lzd)
PAV_EU_ALU1(pav_eu_emit_fbh)
PAV_EU_ALU1(pav_eu_emit_fbl)
PAV_EU_ALU1(pav_eu_emit_cbit)
PAV_EU_ALU2(pav_eu_emit_addc)
PAV_EU_ALU2(pav_eu_emit_subb)
PAV_EU_ALU2(pav_eu_emit_dp4)
PAV_EU_ALU2(pav_eu_emit_dph)
PAV_EU_ALU2(pav_eu_emit_dp3)
PAV_EU_ALU2(pav_eu_emit_dp2)
PAV_EU_ALU2(pav_eu_emit_line)
PAV_EU_ALU2(pav_eu_emit_pln)
PAV_EU_ALU3(pav_eu_emit_mad)
PAV_EU_ALU3(pav_eu_emit_lrp)

#undef PAV_EU_ALU1
#undef PAV_EU_ALU2
#undef PAV_EU_ALU3

pav_native_insn *pav_eu_emit_cmp(pav_eu_codegen *p, pav_hw_reg dest, unsigned cond, pav_hw_reg src0, pav_hw_reg src1);
pav_native_insn *pav_eu_emit_cmpn(pav_eu_codegen *p, pav_hw_reg dest, unsigned cond, pav_hw_reg src0, pav_hw_reg src1);
pav_native_insn *pav_eu_emit_jmpi(pav_eu_codegen *p, pav_hw_reg index, unsigned predicate_control);
pav_native_insn *pav_eu_emit_nop(pav_eu_codegen *p);
pav_native_insn *pav_eu_emit_mov_reloc_imm(pav_eu_codegen *p, pav_hw_reg dst, unsigned src_type, uint32_t id);

// The jmpi at index jumps to the next instruction to be appended (generations 4-5).
void pav_eu_land_fwd_jump(pav_eu_codegen *p, int32_t jmp_insn_idx);

// Generation 6+: the payload operand is moved to message register msg_reg_nr and replaced by it.
void pav_eu_resolve_payload_move(pav_eu_codegen *p, pav_hw_reg *src, unsigned msg_reg_nr);
// The same without the generation test (callers test it).
void pav_eu_resolve_payload_move_always(pav_eu_codegen *p, pav_hw_reg *src, unsigned msg_reg_nr);

// The placeholder immediate of a relocated move.
inline constexpr uint32_t PAV_RELOC_PLACEHOLDER = 0x4a7cc037;
