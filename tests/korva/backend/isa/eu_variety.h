// One instruction of every kind the emitters make, for round trips through compaction and the
// disassembler.
#pragma once

#include "eu_fixture.h"
#include "korva/backend/isa/pav_eu_flow.h"

namespace eu_variety_detail {
inline pav_hw_reg d_reg(unsigned nr) { return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_D); }
inline pav_hw_reg ud_reg(unsigned nr) { return pav_retype(pav_vec8_grf(nr, 0), PAV_TYPE_UD); }
} // namespace eu_variety_detail

// A nop, an if/else/endif and a do/break/continue/while loop; jumps are patched later.
inline void emit_flow_variety(pav_eu_codegen *p) {
  // The emission order carries the nesting: else and endif belong to the if still open, and break
  // and continue must stand between the do and its while.
  pav_eu_emit_nop(p);
  pav_eu_emit_if(p, 3);
  pav_eu_emit_else(p);
  pav_eu_emit_endif(p);
  pav_eu_emit_do(p, 3);
  pav_eu_emit_break(p);
  pav_eu_emit_continue(p);
  pav_eu_emit_while(p);
}

// Appends the whole set to the program in prog, starting from its current default state. Each
// group that changes defaults is wrapped in a push and a pop, so the groups after it start from
// the same state again.
inline void emit_variety(eu_program &prog) {
  using namespace eu_variety_detail;
  pav_eu_codegen *p = &prog.p;
  const korva_device_info &d = prog.devinfo;
  pav_eu_emit_mov(p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  // The destination is retyped to UD to match the immediate, so the mov copies the integer 7 with
  // no conversion to float.
  pav_eu_emit_mov(p, ud_reg(2), pav_imm_ud(7));
  pav_eu_emit_mov(p, pav_vec8_grf(2, 0), pav_imm_f(1.5f));
  pav_eu_emit_add(p, pav_vec8_grf(4, 0), pav_vec8_grf(5, 0), pav_vec8_grf(6, 0));
  pav_eu_emit_add(p, d_reg(4), d_reg(5), pav_imm_d(-3));
  pav_eu_emit_mul(p, pav_vec8_grf(4, 0), pav_scalar(pav_vec8_grf(5, 4)), pav_vec8_grf(6, 0));
  pav_eu_emit_sel(p, pav_vec8_grf(4, 0), pav_vec8_grf(5, 0), pav_vec8_grf(6, 0));
  pav_eu_emit_and(p, ud_reg(4), ud_reg(5), pav_imm_ud(0xff));
  pav_eu_emit_or(p, ud_reg(4), ud_reg(5), ud_reg(6));
  pav_eu_emit_shl(p, ud_reg(4), ud_reg(5), pav_imm_ud(2));
  pav_eu_emit_cmp(p, pav_null_reg(), PAV_CONDITIONAL_GE, pav_vec8_grf(5, 0), pav_imm_f(0.0f));
  pav_eu_emit_cmp(p, d_reg(7), PAV_CONDITIONAL_L, d_reg(5), d_reg(6));
  pav_eu_emit_frc(p, pav_vec8_grf(4, 0), pav_negate(pav_vec8_grf(5, 0)));
  pav_eu_emit_rndd(p, pav_vec8_grf(4, 0), pav_vec8_grf(5, 0));
  pav_eu_emit_lzd(p, ud_reg(4), ud_reg(5));
  pav_eu_emit_fbl(p, ud_reg(4), ud_reg(5));
  pav_eu_emit_cbit(p, ud_reg(4), ud_reg(5));
  pav_eu_emit_mac(p, pav_vec8_grf(4, 0), pav_vec8_grf(5, 0), pav_vec8_grf(6, 0));
  pav_eu_emit_dp4(p, pav_vec8_grf(4, 0), pav_vec8_grf(5, 0), pav_vec8_grf(6, 0));
  pav_eu_push_state(p);
  // The size is a base-2 logarithm: 4 means sixteen channels, which fits the vec16 operands.
  pav_eu_default_exec_size(p, 4);
  pav_eu_emit_mov(p, pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, 10, 0), pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, 12, 0));
  // Set between the two instructions, so only the add is encoded with the group that starts at
  // channel 16.
  pav_eu_default_channel_group(p, 16);
  pav_eu_emit_add(p, pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, 10, 0), pav_vec16_reg(PAV_GENERAL_REGISTER_FILE, 12, 0),
                  pav_imm_f(2.0f));
  pav_eu_pop_state(p);
  pav_eu_push_state(p);
  // Writemasks and swizzles exist only in align16 operands, and the mad and lrp here use that mode
  // too.
  pav_eu_default_access_mode(p, PAV_ALIGN_16);
  pav_eu_emit_mov(p, pav_writemask(pav_vec8_grf(2, 0), PAV_WRITEMASK_X), pav_set_swizzle(pav_vec8_grf(3, 0), 0));
  pav_eu_emit_mad(p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_vec8_grf(4, 0), pav_vec8_grf(5, 0));
  pav_eu_emit_lrp(p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0), pav_scalar(pav_vec8_grf(4, 0)), pav_vec8_grf(5, 0));
  pav_eu_pop_state(p);
  pav_eu_push_state(p);
  // These four defaults all land on the single mov below, giving one instruction with predicate,
  // flag, mask and saturate bits in use together.
  pav_eu_default_predicate(p, PAV_PREDICATE_NORMAL);
  pav_eu_default_flag_reg(p, 1, 0);
  pav_eu_default_mask_control(p, 1);
  pav_eu_default_saturate(p, true);
  pav_eu_emit_mov(p, pav_vec8_grf(2, 0), pav_vec8_grf(3, 0));
  pav_eu_pop_state(p);
  emit_flow_variety(p);
  pav_eu_emit_mov_reloc_imm(p, ud_reg(9), PAV_TYPE_UD, 1);
  // The send is built field by field. Its opcode goes in first, then the operands and the
  // descriptor.
  pav_native_insn *send = pav_eu_next_insn(p, PAV_OPCODE_SEND);
  pav_eu_set_dest(p, send, pav_retype(pav_vec8_grf(20, 0), PAV_TYPE_UW));
  pav_eu_set_src0(p, send, pav_vec8_grf(21, 0));
  pav_eu_set_desc_imm(p, send, 0x02200000);
  // The SFID sits at bits 123:120 on generation 4, 95:92 on generation 5 and 27:24 from generation
  // 6, so it must be written through the device's field table.
  pav_insn_set(&d, send, PAV_F_SFID, 10);
}
