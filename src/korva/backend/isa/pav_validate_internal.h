// What the validator's check groups share: the decoded view of one instruction, the line framing
// with its once-per-group rule, and the operand helpers every group reads its fields through.
#pragma once

#include <cstdint>

#include "korva/backend/isa/pav_validate.h"

namespace pav_validate_detail {

// Appends "\tERROR: <message>\n" unless the group's text already holds that line.
void error(pav_error_text *t, const char *message);

// One instruction as the groups see it. Sources are numbered 0 and 1; their fields come from the
// ordinary (one- and two-source) layout.
struct view {
  const pav_isa_info *isa;
  const korva_device_info *d;
  const pav_native_insn *insn;
  const pav_opcode_row *row;
  int n;
  const pav_field_pos *fields; // the generation's field positions
  int types[3];                // the decoded destination and source 0 and 1 types (-1: none)

  uint32_t get(pav_insn_field f) const {
    const pav_field_pos p = fields[f];
    return p.exists ? pav_insn_bits(insn, p.hi, p.lo) : 0;
  }
  uint32_t bits(unsigned hi, unsigned lo) const { return pav_insn_bits(insn, hi, lo); }
  bool is_send() const;
  int ir() const { return row ? row->ir : -1; }
  bool has_dst() const { return row && row->ndst != 0; }
  bool align16() const { return get(PAV_F_ACCESS_MODE) == PAV_ALIGN_16; }
  unsigned exec_size() const { return 1u << get(PAV_F_EXEC_SIZE); }

  int dst_type() const { return types[0]; }
  int src_type(int s) const { return types[s ? 2 : 1]; }
  bool dst_is_null() const;
  unsigned dst_stride() const; // decoded from the horizontal-stride field
  unsigned dst_subreg() const { return get(PAV_F_DST_DA1_SUBREG); }
  bool dst_indirect() const { return get(PAV_F_DST_ADDR_MODE) != 0; }

  unsigned src_file(int s) const { return get(s ? PAV_F_SRC1_REG_FILE : PAV_F_SRC0_REG_FILE); }
  unsigned src_nr(int s) const { return get(s ? PAV_F_SRC1_REG_NR : PAV_F_SRC0_REG_NR); }
  unsigned src_subreg(int s) const { return get(s ? PAV_F_SRC1_DA1_SUBREG : PAV_F_SRC0_DA1_SUBREG); }
  bool src_indirect(int s) const { return get(s ? PAV_F_SRC1_ADDR_MODE : PAV_F_SRC0_ADDR_MODE) != 0; }
  bool src_abs(int s) const { return get(s ? PAV_F_SRC1_ABS : PAV_F_SRC0_ABS) != 0; }
  bool src_negate(int s) const { return get(s ? PAV_F_SRC1_NEGATE : PAV_F_SRC0_NEGATE) != 0; }
  bool src_is_imm(int s) const { return src_file(s) == PAV_IMMEDIATE_VALUE; }
  bool src_is_accumulator(int s) const;
  unsigned src_vstride_field(int s) const { return get(s ? PAV_F_SRC1_VSTRIDE : PAV_F_SRC0_VSTRIDE); }
  unsigned src_width_field(int s) const { return get(s ? PAV_F_SRC1_WIDTH : PAV_F_SRC0_WIDTH); }
  unsigned src_hstride_field(int s) const { return get(s ? PAV_F_SRC1_HSTRIDE : PAV_F_SRC0_HSTRIDE); }
  unsigned src_vstride(int s) const;
  unsigned src_width(int s) const { return 1u << src_width_field(s); }
  unsigned src_hstride(int s) const;
  bool src_is_scalar(int s) const;
};

view make_view(const pav_isa_info *isa, const pav_native_insn *insn);

// The shared predicates and the check groups on a view: the driver decodes an instruction's view
// once and hands it to every group (the exported forms each make their own).
int execution_type(const view &v);
bool is_raw_move(const view &v);
bool is_mixed_float(const view &v);
bool reads_accumulator(const view &v);
pav_error_text operand_types(const view &v);
pav_error_text region_parameters(const view &v);
pav_error_text mixed_float_mode(const view &v);
pav_error_text region_alignment(const view &v);
pav_error_text vector_immediates(const view &v);
pav_error_text execution_64bit(const view &v);
pav_error_text instruction_rules(const view &v);
pav_error_text message_descriptors(const view &v);

// 0 or 2^(f-1), the decoding of vertical and horizontal stride fields.
inline unsigned decode_stride(unsigned field) { return field ? 1u << (field - 1) : 0; }
// Byte size of a decoded type; 0 for a field that does not decode.
inline unsigned type_size(int type) { return type < 0 ? 0 : unsigned(pav_reg_type_byte_size(unsigned(type))); }
bool is_integer_type(int type);
inline bool is_byte_type(int type) { return type == PAV_TYPE_B || type == PAV_TYPE_UB; }
inline bool is_dword_int(int type) { return type == PAV_TYPE_D || type == PAV_TYPE_UD; }

// Whether a register is an architecture register other than null.
inline bool is_arf_not_null(unsigned file, unsigned nr) { return file == PAV_ARCHITECTURE_REGISTER_FILE && nr != 0; }

} // namespace pav_validate_detail

