// The ALU emitters, the three-source form, jmpi, nop, relocated moves and the payload move of
// generation 6 on.
#include <cstring>

#include "korva/backend/isa/pav_eu_emit.h"

pav_native_insn *pav_eu_alu1(pav_eu_codegen *p, int opcode, pav_hw_reg dest, pav_hw_reg src) {
  pav_native_insn *insn = pav_eu_next_insn(p, opcode);
  pav_eu_set_dest(p, insn, dest);
  pav_eu_set_src0(p, insn, src);
  return insn;
}

pav_native_insn *pav_eu_alu2(pav_eu_codegen *p, int opcode, pav_hw_reg dest, pav_hw_reg src0, pav_hw_reg src1) {
  pav_native_insn *insn = pav_eu_next_insn(p, opcode);
  pav_eu_set_dest(p, insn, dest);
  pav_eu_set_src0(p, insn, src0);
  pav_eu_set_src1(p, insn, src1);
  return insn;
}

namespace {

struct three_src_fields {
  pav_insn_field swizzle, subreg, reg_nr, abs, negate, rep;
};

constexpr three_src_fields src_fields[3] = {
  {PAV_F_3SRC_SRC0_SWIZZLE, PAV_F_3SRC_SRC0_SUBREG, PAV_F_3SRC_SRC0_REG_NR, PAV_F_3SRC_SRC0_ABS,
   PAV_F_3SRC_SRC0_NEGATE, PAV_F_3SRC_SRC0_REP},
  {PAV_F_3SRC_SRC1_SWIZZLE, PAV_F_3SRC_SRC1_SUBREG, PAV_F_3SRC_SRC1_REG_NR, PAV_F_3SRC_SRC1_ABS,
   PAV_F_3SRC_SRC1_NEGATE, PAV_F_3SRC_SRC1_REP},
  {PAV_F_3SRC_SRC2_SWIZZLE, PAV_F_3SRC_SRC2_SUBREG, PAV_F_3SRC_SRC2_REG_NR, PAV_F_3SRC_SRC2_ABS,
   PAV_F_3SRC_SRC2_NEGATE, PAV_F_3SRC_SRC2_REP},
};

} // namespace

pav_native_insn *pav_eu_alu3(pav_eu_codegen *p, int opcode, pav_hw_reg dest, pav_hw_reg src0,
                             pav_hw_reg src1, pav_hw_reg src2) {
  const korva_device_info *devinfo = p->devinfo;
  pav_hw_reg src[3] = {src0, src1, src2};
  unsigned swizzle[3];
  for (unsigned i = 0; i < 3; i++)
    swizzle[i] = pav_eu_get_default_access_mode(p) == PAV_ALIGN_16 && src[i].vstride == PAV_VSTRIDE_0
                   ? PAV_SWIZZLE_XXXX
                   : src[i].swizzle;

  pav_native_insn *insn = pav_eu_next_insn(p, opcode);
  if (devinfo->ver >= 7 && dest.file == PAV_MESSAGE_REGISTER_FILE) {
    dest.file = PAV_GENERAL_REGISTER_FILE;
    dest.nr += PAV_GEN7_MRF_HACK_START;
  }
  if (devinfo->ver == 6)
    pav_insn_set(devinfo, insn, PAV_F_3SRC_DST_REG_FILE, dest.file == PAV_MESSAGE_REGISTER_FILE);
  pav_insn_set(devinfo, insn, PAV_F_3SRC_DST_REG_NR, dest.nr);
  pav_insn_set(devinfo, insn, PAV_F_3SRC_DST_SUBREG, dest.subnr / 4);
  pav_insn_set(devinfo, insn, PAV_F_3SRC_DST_WRITEMASK, dest.writemask);

  for (unsigned i = 0; i < 3; i++) {
    const three_src_fields &f = src_fields[i];
    pav_insn_set(devinfo, insn, f.swizzle, swizzle[i]);
    pav_insn_set(devinfo, insn, f.subreg, src[i].subnr / 4);
    pav_insn_set(devinfo, insn, f.reg_nr, src[i].nr);
    pav_insn_set(devinfo, insn, f.abs, src[i].abs);
    pav_insn_set(devinfo, insn, f.negate, src[i].negate);
    pav_insn_set(devinfo, insn, f.rep, src[i].vstride == PAV_VSTRIDE_0);
  }

  if (devinfo->ver >= 7) {
    uint32_t type = pav_eu_encode_3src_type(p, dest.type);
    pav_insn_set(devinfo, insn, PAV_F_3SRC_SRC_TYPE, type);
    pav_insn_set(devinfo, insn, PAV_F_3SRC_DST_TYPE, type);
    if (devinfo->ver >= 8) {
      pav_insn_set(devinfo, insn, PAV_F_3SRC_SRC1_HF, src1.type == PAV_TYPE_HF);
      pav_insn_set(devinfo, insn, PAV_F_3SRC_SRC2_HF, src2.type == PAV_TYPE_HF);
    }
  }
  return insn;
}

#define ALU1(NAME, CODE) \
  pav_native_insn *NAME(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg src0) { \
    return pav_eu_alu1(p, CODE, dest, src0); \
  }
#define ALU2(NAME, CODE) \
  pav_native_insn *NAME(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg src0, pav_hw_reg src1) { \
    return pav_eu_alu2(p, CODE, dest, src0, src1); \
  }
#define ALU3(NAME, CODE) \
  pav_native_insn *NAME(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg src0, pav_hw_reg src1, \
                        pav_hw_reg src2) { \
    return pav_eu_alu3(p, CODE, dest, src0, src1, src2); \
  }

ALU2(pav_eu_emit_sel, PAV_OPCODE_SEL)
ALU1(pav_eu_emit_not, PAV_OPCODE_NOT)
ALU2(pav_eu_emit_and, PAV_OPCODE_AND)
ALU2(pav_eu_emit_or, PAV_OPCODE_OR)
ALU2(pav_eu_emit_xor, PAV_OPCODE_XOR)
ALU2(pav_eu_emit_shr, PAV_OPCODE_SHR)
ALU2(pav_eu_emit_shl, PAV_OPCODE_SHL)
ALU1(pav_eu_emit_dim, PAV_OPCODE_DIM)
ALU2(pav_eu_emit_asr, PAV_OPCODE_ASR)
ALU3(pav_eu_emit_csel, PAV_OPCODE_CSEL)
ALU1(pav_eu_emit_f32to16, PAV_OPCODE_F32TO16)
ALU1(pav_eu_emit_f16to32, PAV_OPCODE_F16TO32)
ALU1(pav_eu_emit_bfrev, PAV_OPCODE_BFREV)
ALU3(pav_eu_emit_bfe, PAV_OPCODE_BFE)
ALU2(pav_eu_emit_bfi1, PAV_OPCODE_BFI1)
ALU3(pav_eu_emit_bfi2, PAV_OPCODE_BFI2)
ALU2(pav_eu_emit_add, PAV_OPCODE_ADD)
ALU2(pav_eu_emit_mul, PAV_OPCODE_MUL)
ALU2(pav_eu_emit_avg, PAV_OPCODE_AVG)
ALU1(pav_eu_emit_frc, PAV_OPCODE_FRC)
ALU1(pav_eu_emit_rndd, PAV_OPCODE_RNDD)
ALU1(pav_eu_emit_rnde, PAV_OPCODE_RNDE)
ALU1(pav_eu_emit_rndz, PAV_OPCODE_RNDZ)
ALU2(pav_eu_emit_mac, PAV_OPCODE_MAC)
ALU2(pav_eu_emit_mach, PAV_OPCODE_MACH)
ALU1(pav_eu_emit_lzd, PAV_OPCODE_LZD)
ALU1(pav_eu_emit_fbh, PAV_OPCODE_FBH)
ALU1(pav_eu_emit_fbl, PAV_OPCODE_FBL)
ALU1(pav_eu_emit_cbit, PAV_OPCODE_CBIT)
ALU2(pav_eu_emit_addc, PAV_OPCODE_ADDC)
ALU2(pav_eu_emit_subb, PAV_OPCODE_SUBB)
ALU2(pav_eu_emit_dp4, PAV_OPCODE_DP4)
ALU2(pav_eu_emit_dph, PAV_OPCODE_DPH)
ALU2(pav_eu_emit_dp3, PAV_OPCODE_DP3)
ALU2(pav_eu_emit_dp2, PAV_OPCODE_DP2)
ALU3(pav_eu_emit_mad, PAV_OPCODE_MAD)
ALU3(pav_eu_emit_lrp, PAV_OPCODE_LRP)

#undef ALU1
#undef ALU2
#undef ALU3

pav_native_insn *pav_eu_emit_line(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg src0, pav_hw_reg src1) {
  return pav_eu_alu2(p, PAV_OPCODE_LINE, dest, pav_scalar(src0), src1);
}

pav_native_insn *pav_eu_emit_pln(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg src0, pav_hw_reg src1) {
  return pav_eu_alu2(p, PAV_OPCODE_PLN, dest, pav_scalar(src0),
                     pav_stride(src1, PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1));
}

pav_native_insn *pav_eu_emit_mov(pav_eu_codegen *p, pav_hw_reg dest, pav_hw_reg src0) {
  // Generation 7.0 converts to DF from a region that reads every source element twice.
  if (p->devinfo->verx10 == 70 && pav_eu_get_default_access_mode(p) == PAV_ALIGN_1 &&
      dest.type == PAV_TYPE_DF &&
      (src0.type == PAV_TYPE_F || src0.type == PAV_TYPE_D || src0.type == PAV_TYPE_UD) &&
      (src0.vstride || src0.width || src0.hstride)) {
    unsigned hstride = src0.hstride;
    src0 = pav_stride(src0, hstride, PAV_WIDTH_2, PAV_HSTRIDE_0);
  }
  return pav_eu_alu1(p, PAV_OPCODE_MOV, dest, src0);
}

namespace {

pav_native_insn *emit_compare(pav_eu_codegen *p, int opcode, pav_hw_reg dest, unsigned cond,
                              pav_hw_reg src0, pav_hw_reg src1) {
  const korva_device_info *devinfo = p->devinfo;
  pav_native_insn *insn = pav_eu_next_insn(p, opcode);
  pav_insn_set(devinfo, insn, PAV_F_COND_MODIFIER, cond);
  pav_eu_set_dest(p, insn, dest);
  pav_eu_set_src0(p, insn, src0);
  pav_eu_set_src1(p, insn, src1);
  if (devinfo->ver == 7 && pav_is_null_reg(dest))
    pav_insn_set(devinfo, insn, PAV_F_THREAD_CONTROL, PAV_THREAD_SWITCH);
  return insn;
}

} // namespace

pav_native_insn *pav_eu_emit_cmp(pav_eu_codegen *p, pav_hw_reg dest, unsigned cond, pav_hw_reg src0, pav_hw_reg src1) {
  return emit_compare(p, PAV_OPCODE_CMP, dest, cond, src0, src1);
}

pav_native_insn *pav_eu_emit_cmpn(pav_eu_codegen *p, pav_hw_reg dest, unsigned cond, pav_hw_reg src0, pav_hw_reg src1) {
  return emit_compare(p, PAV_OPCODE_CMPN, dest, cond, src0, src1);
}

pav_native_insn *pav_eu_emit_jmpi(pav_eu_codegen *p, pav_hw_reg index, unsigned predicate_control) {
  const korva_device_info *devinfo = p->devinfo;
  pav_hw_reg ip = pav_ip_reg();
  pav_native_insn *insn = pav_eu_alu2(p, PAV_OPCODE_JMPI, ip, ip, index);
  pav_insn_set(devinfo, insn, PAV_F_EXEC_SIZE, 0);
  pav_insn_set(devinfo, insn, PAV_F_QTR_CONTROL, 0);
  pav_insn_set(devinfo, insn, PAV_F_MASK_CONTROL, 1);
  pav_insn_set(devinfo, insn, PAV_F_PRED_CONTROL, predicate_control);
  return insn;
}

pav_native_insn *pav_eu_emit_nop(pav_eu_codegen *p) {
  pav_native_insn *insn = pav_eu_next_insn(p, PAV_OPCODE_NOP);
  memset(insn, 0, sizeof(*insn));
  const pav_opcode_row *row = pav_opcode_desc(p->isa, PAV_OPCODE_NOP);
  pav_insn_set(p->devinfo, insn, PAV_F_OPCODE, row ? row->hw : 0);
  return insn;
}

pav_native_insn *pav_eu_emit_mov_reloc_imm(pav_eu_codegen *p, pav_hw_reg dst, unsigned src_type, uint32_t id) {
  pav_eu_add_reloc(p, id, PAV_RELOC_MOV_IMM, p->next_insn_offset, 0);
  return pav_eu_emit_mov(p, dst, pav_retype(pav_imm_ud(PAV_RELOC_PLACEHOLDER), src_type));
}

void pav_eu_land_fwd_jump(pav_eu_codegen *p, int32_t jmp_insn_idx) {
  unsigned scale = p->devinfo->ver >= 5 ? 2 : 1;
  uint32_t distance = (p->nr_insn - uint32_t(jmp_insn_idx) - 1) * scale;
  pav_insn_set_bits(&p->store[jmp_insn_idx], 111, 96, distance);
}

void pav_eu_resolve_payload_move_always(pav_eu_codegen *p, pav_hw_reg *src, unsigned msg_reg_nr) {
  if (src->file == PAV_MESSAGE_REGISTER_FILE)
    return;
  if (!pav_is_null_reg(*src)) {
    pav_eu_push_state(p);
    pav_eu_default_exec_size(p, 3);
    pav_eu_default_mask_control(p, 1);
    pav_eu_default_compression_mode(p, PAV_COMPRESSION_NONE);
    pav_eu_emit_mov(p, pav_retype(pav_message_reg(msg_reg_nr), PAV_TYPE_UD), pav_retype(*src, PAV_TYPE_UD));
    pav_eu_pop_state(p);
  }
  *src = pav_message_reg(msg_reg_nr);
}

void pav_eu_resolve_payload_move(pav_eu_codegen *p, pav_hw_reg *src, unsigned msg_reg_nr) {
  if (p->devinfo->ver < 6)
    return;
  pav_eu_resolve_payload_move_always(p, src, msg_reg_nr);
}
