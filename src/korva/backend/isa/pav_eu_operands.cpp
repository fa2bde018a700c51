// Destination and source encoding, the send descriptor immediate, and store alignment.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "korva/backend/isa/pav_eu_emit.h"
#include "korva/backend/isa/pav_internal_error.h"

namespace {

// From generation 7 on, message registers are mapped onto general registers from a fixed start:
// message register 2 becomes general register PAV_GEN7_MRF_HACK_START + 2. The callers pass their
// own by-value copy, so the caller's register is unchanged.
void fix_mrf(const korva_device_info *devinfo, pav_hw_reg *reg) {
  if (devinfo->ver >= 7 && reg->file == PAV_MESSAGE_REGISTER_FILE) {
    reg->file = PAV_GENERAL_REGISTER_FILE;
    reg->nr += PAV_GEN7_MRF_HACK_START;
  }
}

// The encoders write many fields of one instruction and look the generation's field row up once:
// through the general accessors every field would read the device's generation again, which the
// compiler cannot tell a write to the instruction leaves alone.
void put(const pav_field_pos *fields, pav_native_insn *insn, pav_insn_field field, uint32_t value) {
  // A field the generation doesn't have is silently skipped, which lets the encoders write it
  // without testing the generation.
  const pav_field_pos p = fields[field];
  if (p.exists)
    pav_insn_set_bits(insn, p.hi, p.lo, value);
}

uint32_t take(const pav_field_pos *fields, const pav_native_insn *insn, pav_insn_field field) {
  const pav_field_pos p = fields[field];
  // A missing field reads as 0, the same as a field that holds 0.
  return p.exists ? pav_insn_bits(insn, p.hi, p.lo) : 0;
}

bool is_64bit_imm_type(unsigned type) {
  return type == PAV_TYPE_DF || type == PAV_TYPE_Q || type == PAV_TYPE_UQ;
}

} // namespace

void pav_eu_note_encode_error(pav_eu_codegen *p, const char *format, ...) {
  // The first error is kept, since later ones may merely follow from it. vsnprintf cuts a long
  // text to the buffer.
  if (p->encode_error[0])
    return;
  va_list args;
  va_start(args, format);
  vsnprintf(p->encode_error, sizeof(p->encode_error), format, args);
  va_end(args);
}

// An unsupported type doesn't stop the encoding: the negative code is returned as unsigned, and
// the noted text makes pav_eu_check_encoding fail later.
uint32_t pav_eu_encode_type(pav_eu_codegen *p, unsigned file, unsigned type) {
  const int code = pav_reg_type_hw_code(p->devinfo, file, type);
  if (code < 0 && !p->encode_error[0])
    pav_reg_type_invalid_text(p->encode_error, sizeof(p->encode_error), file, type);
  return uint32_t(code);
}

uint32_t pav_eu_encode_3src_type(pav_eu_codegen *p, unsigned type) {
  const uint32_t code = pav_reg_type_to_3src_hw_type(p->devinfo, type);
  // The code comes back unsigned; an invalid one shows as negative once cast to signed.
  if (int32_t(code) < 0)
    pav_eu_note_encode_error(p, "pav_reg_type_to_3src_hw_type: INVALID reg_type! type=%d", int(type));
  return code;
}

// Encoding errors surface here, so this must run before the code is used. The text is passed
// through "%s" so that a percent sign in it isn't read as a format.
void pav_eu_check_encoding(const pav_eu_codegen *p) {
  if (p->encode_error[0])
    pav_internal_error("%s", p->encode_error);
}

// Reads the access mode from the instruction, so that must be set first. It may also lower the
// execution size, so a caller that needs a certain size sets it afterwards.
void pav_eu_set_dest(pav_eu_codegen *p, pav_native_insn *insn, pav_hw_reg dest) {
  const korva_device_info *devinfo = p->devinfo;
  const pav_field_pos *fields = pav_insn_field_row(devinfo);
  fix_mrf(devinfo, &dest);
  // Nothing is stored through a null register, so the wider stride for byte types changes no data.
  if (pav_is_null_reg(dest) && pav_reg_type_byte_size(dest.type) == 1 && dest.hstride == PAV_HSTRIDE_1)
    dest.hstride = PAV_HSTRIDE_2;

  put(fields, insn, PAV_F_DST_REG_FILE, dest.file);
  put(fields, insn, PAV_F_DST_HW_TYPE, pav_eu_encode_type(p, dest.file, dest.type));
  put(fields, insn, PAV_F_DST_ADDR_MODE, dest.address_mode);
  bool align16 = take(fields, insn, PAV_F_ACCESS_MODE) == PAV_ALIGN_16;

  if (!dest.address_mode) {
    put(fields, insn, PAV_F_DST_REG_NR, dest.nr);
    if (!align16) {
      put(fields, insn, PAV_F_DST_DA1_SUBREG, dest.subnr);
      // A destination stride code of 0 is written as 1, because a scalar region's zero stride is
      // meaningful for sources only.
      put(fields, insn, PAV_F_DST_HSTRIDE, dest.hstride ? dest.hstride : 1);
    } else {
      put(fields, insn, PAV_F_DST_DA16_WRITEMASK, dest.writemask);
      // Align16 addresses 16-byte halves of a register: byte 16 becomes 1.
      put(fields, insn, PAV_F_DST_DA16_SUBREG, dest.subnr / 16);
      put(fields, insn, PAV_F_DST_HSTRIDE, 1);
    }
  } else {
    put(fields, insn, PAV_F_DST_IA_SUBREG, dest.subnr);
    if (!align16) {
      pav_insn_set_dst_ia1_imm(devinfo, insn, dest.indirect_offset);
      put(fields, insn, PAV_F_DST_HSTRIDE, dest.hstride ? dest.hstride : 1);
    } else {
      pav_insn_set_dst_ia16_imm(devinfo, insn, dest.indirect_offset);
      put(fields, insn, PAV_F_DST_HSTRIDE, 1);
    }
  }

  // Destinations narrower than the instruction shrink it.
  if (p->automatic_exec_sizes) {
    // Width codes are powers of two: 0 is one channel, 2 is four, 3 is eight. A four-wide
    // destination thus shrinks the instruction on generation 5 but not on 6.
    unsigned limit = devinfo->ver <= 5 ? 3 : 2;
    if (dest.width < limit)
      put(fields, insn, PAV_F_EXEC_SIZE, dest.width);
  }
}

namespace {

void set_align16_region(const korva_device_info *devinfo, const pav_field_pos *fields, pav_native_insn *insn,
                        const pav_hw_reg &reg,
                        pav_insn_field swz_x, pav_insn_field swz_y, pav_insn_field swz_z,
                        pav_insn_field swz_w, pav_insn_field vstride_field) {
  // Two bits per component, x lowest: 0xE4 gives 0, 1, 2, 3, which leaves the order unchanged.
  put(fields, insn, swz_x, reg.swizzle & 3);
  put(fields, insn, swz_y, (reg.swizzle >> 2) & 3);
  put(fields, insn, swz_z, (reg.swizzle >> 4) & 3);
  put(fields, insn, swz_w, (reg.swizzle >> 6) & 3);
  // The second case below holds for 7.0 but not for 7.5: there a double's stride of 2 is also
  // written as 4.
  unsigned vstride = reg.vstride;
  // Align16 reads four-element rows: a stride of 8 is written as 4.
  if (vstride == PAV_VSTRIDE_8)
    vstride = PAV_VSTRIDE_4;
  else if (devinfo->verx10 == 70 && reg.type == PAV_TYPE_DF && vstride == PAV_VSTRIDE_2)
    vstride = PAV_VSTRIDE_4;
  put(fields, insn, vstride_field, vstride);
}

void set_align1_region(const pav_field_pos *fields, pav_native_insn *insn, const pav_hw_reg &reg,
                       pav_insn_field vstride, pav_insn_field width, pav_insn_field hstride) {
  // One channel reading one element gets an all-zero region, whatever strides the register
  // carries. This depends on the execution size, which therefore has to be in the instruction
  // before its sources.
  if (reg.width == PAV_WIDTH_1 && take(fields, insn, PAV_F_EXEC_SIZE) == 0) {
    put(fields, insn, vstride, 0);
    put(fields, insn, width, 0);
    put(fields, insn, hstride, 0);
  } else {
    put(fields, insn, vstride, reg.vstride);
    put(fields, insn, width, reg.width);
    put(fields, insn, hstride, reg.hstride);
  }
}

} // namespace

void pav_eu_set_src0(pav_eu_codegen *p, pav_native_insn *insn, pav_hw_reg reg) {
  const korva_device_info *devinfo = p->devinfo;
  const pav_field_pos *fields = pav_insn_field_row(devinfo);
  fix_mrf(devinfo, &reg);
  uint32_t hw_type = pav_eu_encode_type(p, reg.file, reg.type);
  put(fields, insn, PAV_F_SRC0_REG_FILE, reg.file);
  put(fields, insn, PAV_F_SRC0_HW_TYPE, hw_type);
  put(fields, insn, PAV_F_SRC0_ABS, reg.abs);
  put(fields, insn, PAV_F_SRC0_NEGATE, reg.negate);
  put(fields, insn, PAV_F_SRC0_ADDR_MODE, reg.address_mode);

  if (reg.file == PAV_IMMEDIATE_VALUE) {
    // The opcode must already be set: a DIM takes a 64-bit immediate even if the register's type
    // is narrower.
    const pav_opcode_row *row = pav_opcode_desc_hw(p->isa, take(fields, insn, PAV_F_OPCODE));
    bool is_dim = row && row->ir == PAV_OPCODE_DIM;
    if (is_64bit_imm_type(reg.type) || is_dim)
      pav_insn_set_bits64_hi(insn, pav_hw_reg_imm64(reg));
    else
      put(fields, insn, PAV_F_IMM_UD, reg.ud);
    // With a narrower immediate the src1 file and type are filled in as well, the type matching
    // src0. For 8-byte types they are left alone, as the value fills the upper half of the
    // instruction.
    if (pav_reg_type_byte_size(reg.type) < 8) {
      put(fields, insn, PAV_F_SRC1_REG_FILE, PAV_ARCHITECTURE_REGISTER_FILE);
      put(fields, insn, PAV_F_SRC1_HW_TYPE, hw_type);
    }
    return;
  }

  bool align16 = take(fields, insn, PAV_F_ACCESS_MODE) == PAV_ALIGN_16;
  if (!reg.address_mode) {
    put(fields, insn, PAV_F_SRC0_REG_NR, reg.nr);
    if (!align16)
      put(fields, insn, PAV_F_SRC0_DA1_SUBREG, reg.subnr);
    else
      put(fields, insn, PAV_F_SRC0_DA16_SUBREG, reg.subnr / 16);
  } else {
    put(fields, insn, PAV_F_SRC0_IA_SUBREG, reg.subnr);
    if (!align16)
      pav_insn_set_src0_ia1_imm(devinfo, insn, reg.indirect_offset);
    else
      pav_insn_set_src0_ia16_imm(devinfo, insn, reg.indirect_offset);
  }

  // In align16 mode the z swizzle sits where align1 has the horizontal stride, so the HSTRIDE
  // field is passed in its place.
  if (!align16)
    set_align1_region(fields, insn, reg, PAV_F_SRC0_VSTRIDE, PAV_F_SRC0_WIDTH, PAV_F_SRC0_HSTRIDE);
  else
    set_align16_region(devinfo, fields, insn, reg, PAV_F_SRC0_SWZ_X, PAV_F_SRC0_SWZ_Y, PAV_F_SRC0_HSTRIDE,
                       PAV_F_SRC0_SWZ_W, PAV_F_SRC0_VSTRIDE);
}

// Takes a direct register or a 32-bit immediate: address_mode isn't looked at, and of an immediate
// just the ud bits are stored.
void pav_eu_set_src1(pav_eu_codegen *p, pav_native_insn *insn, pav_hw_reg reg) {
  const korva_device_info *devinfo = p->devinfo;
  const pav_field_pos *fields = pav_insn_field_row(devinfo);
  fix_mrf(devinfo, &reg);
  put(fields, insn, PAV_F_SRC1_REG_FILE, reg.file);
  put(fields, insn, PAV_F_SRC1_HW_TYPE, pav_eu_encode_type(p, reg.file, reg.type));
  put(fields, insn, PAV_F_SRC1_ABS, reg.abs);
  put(fields, insn, PAV_F_SRC1_NEGATE, reg.negate);

  if (reg.file == PAV_IMMEDIATE_VALUE) {
    // This is the same field that a src0 immediate uses, so an instruction can carry one of the
    // two.
    put(fields, insn, PAV_F_IMM_UD, reg.ud);
    return;
  }

  bool align16 = take(fields, insn, PAV_F_ACCESS_MODE) == PAV_ALIGN_16;
  put(fields, insn, PAV_F_SRC1_REG_NR, reg.nr);
  if (!align16) {
    put(fields, insn, PAV_F_SRC1_DA1_SUBREG, reg.subnr);
    set_align1_region(fields, insn, reg, PAV_F_SRC1_VSTRIDE, PAV_F_SRC1_WIDTH, PAV_F_SRC1_HSTRIDE);
  } else {
    put(fields, insn, PAV_F_SRC1_DA16_SUBREG, reg.subnr / 16);
    set_align16_region(devinfo, fields, insn, reg, PAV_F_SRC1_SWZ_X, PAV_F_SRC1_SWZ_Y, PAV_F_SRC1_HSTRIDE,
                       PAV_F_SRC1_SWZ_W, PAV_F_SRC1_VSTRIDE);
  }
}

void pav_insn_set_desc_imm(const korva_device_info *devinfo, pav_native_insn *insn, uint32_t desc) {
  // Marks src1 as an unsigned immediate, the form in which a send carries a constant descriptor.
  pav_insn_set(devinfo, insn, PAV_F_SRC1_REG_FILE, PAV_IMMEDIATE_VALUE);
  pav_insn_set(devinfo, insn, PAV_F_SRC1_HW_TYPE, pav_reg_type_to_hw_type(devinfo, PAV_IMMEDIATE_VALUE, PAV_TYPE_UD));
  pav_insn_set(devinfo, insn, PAV_F_SEND_DESC, desc);
}

void pav_eu_set_desc_imm(pav_eu_codegen *p, pav_native_insn *insn, uint32_t desc) {
  pav_insn_set_desc_imm(p->devinfo, insn, desc);
}

namespace {

// The slot where data of the given alignment starts, with the store grown and the gap zeroed.
uint32_t aligned_start(pav_eu_codegen *p, unsigned alignment, uint32_t slots) {
  // Alignment in 16-byte slots: below 32 it is 1, for 64 it is 4.
  uint32_t unit = alignment < 32 ? 1 : alignment / 16;
  // Rounds up to a multiple of unit: with 5 instructions and unit 4, the data starts at slot 8.
  uint32_t start = (p->nr_insn + unit - 1) / unit * unit;
  // Must precede the memset, which writes up to start + slots.
  pav_eu_reserve(p, start + slots);
  memset(&p->store[p->nr_insn], 0, (start + slots - p->nr_insn) * sizeof(pav_native_insn));
  p->nr_insn = start + slots;
  // The byte offset has to follow nr_insn, since other code measures the end of the program by it.
  p->next_insn_offset = p->nr_insn * 16;
  return start;
}

} // namespace

void pav_eu_realign(pav_eu_codegen *p, unsigned alignment) { aligned_start(p, alignment, 0); }

uint32_t pav_eu_append_const_data(pav_eu_codegen *p, const void *data, uint32_t size, unsigned alignment) {
  // Rounds up to whole slots: 20 bytes take 2, and the last 12 bytes stay zero from aligned_start.
  uint32_t slots = (size + 15) / 16;
  uint32_t start = aligned_start(p, alignment, slots);
  // With size 0 the data pointer isn't touched; the call then just aligns the store and returns
  // its end in bytes.
  if (size)
    memcpy(&p->store[start], data, size);
  return start * 16;
}
