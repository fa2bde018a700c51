// Field positions of the native instruction and the register-type code tables.
#include "korva/backend/isa/pav_native_insn.h"

#include <cstdio>
#include <cstring>

namespace {

// Holds the instruction layout as data and turns operands and types into the codes an instruction
// carries. The field table is written one row per field for reading, then transposed at compile
// time into one row per generation, which the header's inline accessors index. Split indirect
// offsets and the upper 64 bits do not fit one table range, so separate functions place their bits
// by hand. Operand builders all end in pav_reg, which starts from a zeroed record. Type codes are
// looked up forwards in type_table and backwards in a table derived from it, so an edit to
// type_table reaches both directions.
constexpr pav_field_pos P(unsigned hi, unsigned lo) { return {uint8_t(hi), uint8_t(lo), true}; }
// The exists flag is what marks absence, not the zero positions: bits 0:0 are a real range, the
// low bit of the opcode. Through that flag pav_insn_get returns 0 and pav_insn_set leaves the
// instruction alone.
constexpr pav_field_pos NONE = {0, 0, false};

// Rows are found by position, so one inserted in field_table needs its enumerator at the same
// place in pav_insn_field. A surplus row fails to compile, but a swapped pair does not, and a
// missing one leaves the last entry with a null name and no positions.
struct field_row {
  const char *name;
  // The index is the generation minus 4, clamped to 0 and 4 by pav_insn_field_row.
  pav_field_pos pos[5]; // major generation 4, 5, 6, 7, 8
};

// One row per field, in the order of pav_insn_field.
constexpr field_row field_table[PAV_F_COUNT] = {
  {"opcode", {P(6, 0), P(6, 0), P(6, 0), P(6, 0), P(6, 0)}},
  {"access_mode", {P(8, 8), P(8, 8), P(8, 8), P(8, 8), P(8, 8)}},
  {"mask_control", {P(9, 9), P(9, 9), P(9, 9), P(9, 9), P(34, 34)}},
  {"dep_no_clear", {P(10, 10), P(10, 10), P(10, 10), P(10, 10), P(9, 9)}},
  {"dep_no_check", {P(11, 11), P(11, 11), P(11, 11), P(11, 11), P(10, 10)}},
  {"nib_control", {NONE, NONE, NONE, P(47, 47), P(11, 11)}},
  {"qtr_control", {P(13, 12), P(13, 12), P(13, 12), P(13, 12), P(13, 12)}},
  {"thread_control", {P(15, 14), P(15, 14), P(15, 14), P(15, 14), P(15, 14)}},
  {"pred_control", {P(19, 16), P(19, 16), P(19, 16), P(19, 16), P(19, 16)}},
  {"pred_inv", {P(20, 20), P(20, 20), P(20, 20), P(20, 20), P(20, 20)}},
  {"exec_size", {P(23, 21), P(23, 21), P(23, 21), P(23, 21), P(23, 21)}},
  {"cond_modifier", {P(27, 24), P(27, 24), P(27, 24), P(27, 24), P(27, 24)}},
  {"acc_wr_control", {NONE, NONE, P(28, 28), P(28, 28), P(28, 28)}},
  {"branch_control", {NONE, NONE, NONE, NONE, P(28, 28)}},
  {"cmpt_control", {P(29, 29), P(29, 29), P(29, 29), P(29, 29), P(29, 29)}},
  {"debug_control", {P(30, 30), P(30, 30), P(30, 30), P(30, 30), P(30, 30)}},
  {"saturate", {P(31, 31), P(31, 31), P(31, 31), P(31, 31), P(31, 31)}},
  {"flag_subreg", {P(89, 89), P(89, 89), P(89, 89), P(89, 89), P(32, 32)}},
  {"flag_reg", {NONE, NONE, NONE, P(90, 90), P(33, 33)}},
  {"dst_reg_file", {P(33, 32), P(33, 32), P(33, 32), P(33, 32), P(36, 35)}},
  {"dst_hw_type", {P(36, 34), P(36, 34), P(36, 34), P(36, 34), P(40, 37)}},
  {"src0_reg_file", {P(38, 37), P(38, 37), P(38, 37), P(38, 37), P(42, 41)}},
  {"src0_hw_type", {P(41, 39), P(41, 39), P(41, 39), P(41, 39), P(46, 43)}},
  {"src1_reg_file", {P(43, 42), P(43, 42), P(43, 42), P(43, 42), P(90, 89)}},
  {"src1_hw_type", {P(46, 44), P(46, 44), P(46, 44), P(46, 44), P(94, 91)}},
  {"dst_da1_subreg", {P(52, 48), P(52, 48), P(52, 48), P(52, 48), P(52, 48)}},
  {"dst_da16_writemask", {P(51, 48), P(51, 48), P(51, 48), P(51, 48), P(51, 48)}},
  {"dst_da16_subreg", {P(52, 52), P(52, 52), P(52, 52), P(52, 52), P(52, 52)}},
  {"dst_reg_nr", {P(60, 53), P(60, 53), P(60, 53), P(60, 53), P(60, 53)}},
  {"dst_hstride", {P(62, 61), P(62, 61), P(62, 61), P(62, 61), P(62, 61)}},
  {"dst_addr_mode", {P(63, 63), P(63, 63), P(63, 63), P(63, 63), P(63, 63)}},
  {"dst_ia_subreg", {P(60, 58), P(60, 58), P(60, 58), P(60, 58), P(60, 57)}},
  {"src0_da1_subreg", {P(68, 64), P(68, 64), P(68, 64), P(68, 64), P(68, 64)}},
  {"src0_swz_x", {P(65, 64), P(65, 64), P(65, 64), P(65, 64), P(65, 64)}},
  {"src0_swz_y", {P(67, 66), P(67, 66), P(67, 66), P(67, 66), P(67, 66)}},
  {"src0_da16_subreg", {P(68, 68), P(68, 68), P(68, 68), P(68, 68), P(68, 68)}},
  {"src0_reg_nr", {P(76, 69), P(76, 69), P(76, 69), P(76, 69), P(76, 69)}},
  {"src0_abs", {P(77, 77), P(77, 77), P(77, 77), P(77, 77), P(77, 77)}},
  {"src0_negate", {P(78, 78), P(78, 78), P(78, 78), P(78, 78), P(78, 78)}},
  {"src0_addr_mode", {P(79, 79), P(79, 79), P(79, 79), P(79, 79), P(79, 79)}},
  {"src0_hstride", {P(81, 80), P(81, 80), P(81, 80), P(81, 80), P(81, 80)}},
  {"src0_width", {P(84, 82), P(84, 82), P(84, 82), P(84, 82), P(84, 82)}},
  {"src0_swz_w", {P(83, 82), P(83, 82), P(83, 82), P(83, 82), P(83, 82)}},
  {"src0_vstride", {P(88, 85), P(88, 85), P(88, 85), P(88, 85), P(88, 85)}},
  {"src0_ia_subreg", {P(76, 74), P(76, 74), P(76, 74), P(76, 74), P(76, 73)}},
  {"src1_da1_subreg", {P(100, 96), P(100, 96), P(100, 96), P(100, 96), P(100, 96)}},
  {"src1_swz_x", {P(97, 96), P(97, 96), P(97, 96), P(97, 96), P(97, 96)}},
  {"src1_swz_y", {P(99, 98), P(99, 98), P(99, 98), P(99, 98), P(99, 98)}},
  {"src1_da16_subreg", {P(100, 100), P(100, 100), P(100, 100), P(100, 100), P(100, 100)}},
  {"src1_reg_nr", {P(108, 101), P(108, 101), P(108, 101), P(108, 101), P(108, 101)}},
  {"src1_abs", {P(109, 109), P(109, 109), P(109, 109), P(109, 109), P(109, 109)}},
  {"src1_negate", {P(110, 110), P(110, 110), P(110, 110), P(110, 110), P(110, 110)}},
  {"src1_addr_mode", {P(111, 111), P(111, 111), P(111, 111), P(111, 111), P(111, 111)}},
  {"src1_hstride", {P(113, 112), P(113, 112), P(113, 112), P(113, 112), P(113, 112)}},
  {"src1_width", {P(116, 114), P(116, 114), P(116, 114), P(116, 114), P(116, 114)}},
  {"src1_swz_w", {P(115, 114), P(115, 114), P(115, 114), P(115, 114), P(115, 114)}},
  {"src1_vstride", {P(120, 117), P(120, 117), P(120, 117), P(120, 117), P(120, 117)}},
  {"imm_ud", {P(127, 96), P(127, 96), P(127, 96), P(127, 96), P(127, 96)}},
  {"3src_flag_subreg", {NONE, NONE, P(33, 33), P(33, 33), P(32, 32)}},
  {"3src_flag_reg", {NONE, NONE, NONE, P(34, 34), P(33, 33)}},
  {"3src_dst_reg_file", {NONE, NONE, P(32, 32), NONE, NONE}},
  {"3src_src2_hf", {NONE, NONE, NONE, NONE, P(35, 35)}},
  {"3src_src1_hf", {NONE, NONE, NONE, NONE, P(36, 36)}},
  {"3src_src0_abs", {NONE, NONE, P(36, 36), P(36, 36), P(37, 37)}},
  {"3src_src0_negate", {NONE, NONE, P(37, 37), P(37, 37), P(38, 38)}},
  {"3src_src1_abs", {NONE, NONE, P(38, 38), P(38, 38), P(39, 39)}},
  {"3src_src1_negate", {NONE, NONE, P(39, 39), P(39, 39), P(40, 40)}},
  {"3src_src2_abs", {NONE, NONE, P(40, 40), P(40, 40), P(41, 41)}},
  {"3src_src2_negate", {NONE, NONE, P(41, 41), P(41, 41), P(42, 42)}},
  {"3src_src_type", {NONE, NONE, NONE, P(43, 42), P(45, 43)}},
  {"3src_dst_type", {NONE, NONE, NONE, P(45, 44), P(48, 46)}},
  {"3src_dst_writemask", {NONE, NONE, P(52, 49), P(52, 49), P(52, 49)}},
  {"3src_dst_subreg", {NONE, NONE, P(55, 53), P(55, 53), P(55, 53)}},
  {"3src_dst_reg_nr", {NONE, NONE, P(63, 56), P(63, 56), P(63, 56)}},
  {"3src_src0_rep", {NONE, NONE, P(64, 64), P(64, 64), P(64, 64)}},
  {"3src_src0_swizzle", {NONE, NONE, P(72, 65), P(72, 65), P(72, 65)}},
  {"3src_src0_subreg", {NONE, NONE, P(75, 73), P(75, 73), P(75, 73)}},
  {"3src_src0_reg_nr", {NONE, NONE, P(83, 76), P(83, 76), P(83, 76)}},
  {"3src_src1_rep", {NONE, NONE, P(85, 85), P(85, 85), P(85, 85)}},
  {"3src_src1_swizzle", {NONE, NONE, P(93, 86), P(93, 86), P(93, 86)}},
  {"3src_src1_subreg", {NONE, NONE, P(96, 94), P(96, 94), P(96, 94)}},
  {"3src_src1_reg_nr", {NONE, NONE, P(104, 97), P(104, 97), P(104, 97)}},
  {"3src_src2_rep", {NONE, NONE, P(106, 106), P(106, 106), P(106, 106)}},
  {"3src_src2_swizzle", {NONE, NONE, P(114, 107), P(114, 107), P(114, 107)}},
  {"3src_src2_subreg", {NONE, NONE, P(117, 115), P(117, 115), P(117, 115)}},
  {"3src_src2_reg_nr", {NONE, NONE, P(125, 118), P(125, 118), P(125, 118)}},
  {"jump_count", {P(111, 96), P(111, 96), NONE, NONE, NONE}},
  {"pop_count", {P(115, 112), P(115, 112), NONE, NONE, NONE}},
  {"gen6_jump_count", {NONE, NONE, P(63, 48), NONE, NONE}},
  {"jip", {NONE, NONE, P(111, 96), P(111, 96), P(127, 96)}},
  {"uip", {NONE, NONE, P(127, 112), P(127, 112), P(95, 64)}},
  {"sfid", {P(123, 120), P(95, 92), P(27, 24), P(27, 24), P(27, 24)}},
  {"base_mrf", {P(27, 24), P(27, 24), NONE, NONE, NONE}},
  {"send_desc", {P(119, 96), P(124, 96), P(124, 96), P(124, 96), P(124, 96)}},
  {"eot", {P(127, 127), P(127, 127), P(127, 127), P(127, 127), P(127, 127)}},
};

// The table transposed into one row per generation, which the inline accessors index.
constexpr pav_field_rows transpose_fields() {
  // The value initialization gives every element a defined value before the loops, which constant
  // evaluation relies on.
  pav_field_rows rows{};
  for (unsigned g = 0; g < 5; g++)
    for (unsigned f = 0; f < PAV_F_COUNT; f++)
      rows.pos[g][f] = field_table[f].pos[g];
  return rows;
}

// Reads a raw range for the split offsets below, whose pieces have no entry in field_table.
inline uint32_t bits(const pav_native_insn *insn, unsigned hi, unsigned lo) { return pav_insn_bits(insn, hi, lo); }

// The value may carry extra high bits; only the low hi - lo + 1 of them are stored.
inline void set_bits(pav_native_insn *insn, unsigned hi, unsigned lo, uint32_t value) {
  pav_insn_set_bits(insn, hi, lo, value);
}

} // namespace

// The initializer is a constant expression, so the table is complete before any dynamic
// initialization runs and a static constructor elsewhere can already use the accessors.
extern const pav_field_rows pav_insn_field_rows = transpose_fields();

// Word 2 is the low half and word 3 the high half, the same order pav_hw_reg_imm64 uses for
// operands.
uint64_t pav_insn_bits64_hi(const pav_native_insn *insn) {
  // The cast binds before the shift; shifting the 32-bit word itself by 32 would be undefined.
  return uint64_t(insn->dw[2]) | uint64_t(insn->dw[3]) << 32;
}

// Replaces both upper words whole. Source 0's register and region fields lie there, and on
// generation 8 source 1's file and type (bits 94:89) as well, so anything stored in them earlier
// is lost.
void pav_insn_set_bits64_hi(pav_native_insn *insn, uint64_t value) {
  insn->dw[2] = uint32_t(value);
  insn->dw[3] = uint32_t(value >> 32);
}

// The string is a literal from the table and needs no freeing. The bounds test covers PAV_F_COUNT
// itself and any larger value cast to the enum.
const char *pav_insn_field_name(pav_insn_field field) {
  return field < PAV_F_COUNT ? field_table[field].name : "invalid";
}

// Indirect offsets: generation 8 keeps bit 9 of the offset apart (bit 47 for the destination,
// bit 95 for source 0); align16 forms hold the offset in 16-byte units on generation 8.
void pav_insn_set_dst_ia1_imm(const korva_device_info *devinfo, pav_native_insn *insn, int offset) {
  // Going through unsigned gives the two's complement pattern, so the masks below also work for
  // negative offsets. On generation 8, -4 becomes 0x1fc in bits 56:48 and 1 in bit 47. An offset
  // outside -512 to 511 is cut to its low ten bits without notice.
  uint32_t v = uint32_t(offset);
  if (devinfo->ver >= 8) {
    set_bits(insn, 56, 48, v & 0x1ff);
    // Bit 47 is free for this on generation 8 because nib control, which sits there on generation
    // 7, has moved to bit 11.
    set_bits(insn, 47, 47, (v >> 9) & 1);
  } else {
    set_bits(insn, 57, 48, v & 0x3ff);
  }
}

void pav_insn_set_dst_ia16_imm(const korva_device_info *devinfo, pav_native_insn *insn, int offset) {
  uint32_t v = uint32_t(offset);
  if (devinfo->ver >= 8) {
    // Bits 8:4 of the offset go in here and bit 9 below; bits 3:0 are dropped. An offset of 40 is
    // stored as 2 and reads back as 32, so callers need multiples of 16.
    set_bits(insn, 56, 52, (v >> 4) & 0x1f);
    set_bits(insn, 47, 47, (v >> 9) & 1);
  } else {
    set_bits(insn, 57, 52, v & 0x3f);
  }
}

void pav_insn_set_src0_ia1_imm(const korva_device_info *devinfo, pav_native_insn *insn, int offset) {
  uint32_t v = uint32_t(offset);
  if (devinfo->ver >= 8) {
    set_bits(insn, 72, 64, v & 0x1ff);
    // Bit 95 lies just above source 1's type field (94:91), so the two can be set in either order.
    set_bits(insn, 95, 95, (v >> 9) & 1);
  } else {
    set_bits(insn, 73, 64, v & 0x3ff);
  }
}

void pav_insn_set_src0_ia16_imm(const korva_device_info *devinfo, pav_native_insn *insn, int offset) {
  uint32_t v = uint32_t(offset);
  if (devinfo->ver >= 8) {
    // Same 16-byte units as the destination: -16 gives 0x1f here and 1 in bit 95, and the reader
    // joins them to 0x3f0, which is -16 again.
    set_bits(insn, 72, 68, (v >> 4) & 0x1f);
    set_bits(insn, 95, 95, (v >> 9) & 1);
  } else {
    set_bits(insn, 73, 64, v & 0x3ff);
  }
}

namespace {
// Moves bit 9 into the sign position and shifts back arithmetically, which also discards anything
// above bit 9. So 0x1ff gives 511, 0x200 gives -512 and 0x3fc gives -4.
int sign_extend10(uint32_t v) { return int32_t(v << 22) >> 22; }
} // namespace

// Inverse of the setter: bit 47 returns to bit 9 before the sign is extended, since that bit is
// the sign. Without it every negative offset would read as positive on generation 8.
int pav_insn_dst_ia1_imm(const korva_device_info *devinfo, const pav_native_insn *insn) {
  if (devinfo->ver >= 8)
    return sign_extend10(bits(insn, 56, 48) | bits(insn, 47, 47) << 9);
  return sign_extend10(bits(insn, 57, 48));
}

// On generation 8 the five stored bits are shifted back up by 4, so the result is in bytes and a
// multiple of 16, from -512 to 496.
int pav_insn_dst_ia16_imm(const korva_device_info *devinfo, const pav_native_insn *insn) {
  if (devinfo->ver >= 8)
    return sign_extend10(bits(insn, 56, 52) << 4 | bits(insn, 47, 47) << 9);
  return int32_t(bits(insn, 57, 52) << 26) >> 26;
}

int pav_insn_src0_ia1_imm(const korva_device_info *devinfo, const pav_native_insn *insn) {
  if (devinfo->ver >= 8)
    return sign_extend10(bits(insn, 72, 64) | bits(insn, 95, 95) << 9);
  return sign_extend10(bits(insn, 73, 64));
}

// On generation 8 it mirrors the destination reader with bit 95 as the sign.
int pav_insn_src0_ia16_imm(const korva_device_info *devinfo, const pav_native_insn *insn) {
  if (devinfo->ver >= 8)
    return sign_extend10(bits(insn, 72, 68) << 4 | bits(insn, 95, 95) << 9);
  return sign_extend10(bits(insn, 73, 64));
}

// The immediate fills word 3 on every generation, so the device is not consulted. The whole word
// is replaced, including source 1's register and region fields and the end-of-thread bit 127.
void pav_insn_set_imm_ud(const korva_device_info *, pav_native_insn *insn, uint32_t value) {
  insn->dw[3] = value;
}

// Operand helpers.

pav_hw_reg pav_reg(unsigned file, unsigned nr, unsigned subnr, unsigned type, unsigned vstride,
                   unsigned width, unsigned hstride, unsigned swizzle, unsigned writemask) {
  pav_hw_reg r;
  // Clears what the parameters do not cover: negate, abs, address mode, indirect offset and
  // padding. Every operand therefore starts direct and without source modifiers.
  memset(&r, 0, sizeof(r));
  r.type = type;
  r.file = file;
  // A byte offset in a five-bit member, so only 0 to 31 survives; pav_suboffset is the way to move
  // past the end of a register.
  r.subnr = subnr;
  r.nr = nr;
  r.swizzle = swizzle;
  r.writemask = writemask;
  r.vstride = vstride;
  r.width = width;
  r.hstride = hstride;
  return r;
}

// The region arguments are codes, not counts: width 16 is code 4 and vertical stride 16 is code 5.
pav_hw_reg pav_vec16_reg(unsigned file, unsigned nr, unsigned subnr) {
  return pav_reg(file, nr, subnr, PAV_TYPE_F, PAV_VSTRIDE_16, PAV_WIDTH_16, PAV_HSTRIDE_1,
                 PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
}
pav_hw_reg pav_vec8_reg(unsigned file, unsigned nr, unsigned subnr) {
  return pav_reg(file, nr, subnr, PAV_TYPE_F, PAV_VSTRIDE_8, PAV_WIDTH_8, PAV_HSTRIDE_1,
                 PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
}
pav_hw_reg pav_vec4_reg(unsigned file, unsigned nr, unsigned subnr) {
  return pav_reg(file, nr, subnr, PAV_TYPE_F, PAV_VSTRIDE_4, PAV_WIDTH_4, PAV_HSTRIDE_1,
                 PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
}
// A vertical stride of 0 makes every channel read the same element. Swizzle and write mask are
// narrowed to x too, so the operand is also a single component in align16 form.
pav_hw_reg pav_vec1_reg(unsigned file, unsigned nr, unsigned subnr) {
  return pav_reg(file, nr, subnr, PAV_TYPE_F, PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0,
                 PAV_SWIZZLE_XXXX, PAV_WRITEMASK_X);
}
pav_hw_reg pav_vec8_grf(unsigned nr, unsigned subnr) { return pav_vec8_reg(PAV_GENERAL_REGISTER_FILE, nr, subnr); }
pav_hw_reg pav_vec1_grf(unsigned nr, unsigned subnr) { return pav_vec1_reg(PAV_GENERAL_REGISTER_FILE, nr, subnr); }
// The operand stays in the message file with the number as given; PAV_GEN7_MRF_HACK_START is not
// added here.
pav_hw_reg pav_message_reg(unsigned nr) { return pav_vec8_reg(PAV_MESSAGE_REGISTER_FILE, nr, 0); }
pav_hw_reg pav_null_reg(void) { return pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_NULL, 0); }
pav_hw_reg pav_ip_reg(void) {
  return pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_IP, 0, PAV_TYPE_UD, PAV_VSTRIDE_4,
                 PAV_WIDTH_1, PAV_HSTRIDE_0, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
}
pav_hw_reg pav_address_reg(unsigned subnr) {
  return pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ADDRESS, subnr, PAV_TYPE_UW,
                 PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0, PAV_SWIZZLE_XXXX, PAV_WRITEMASK_X);
}
// nr picks the flag register by adding to the base number (f1 is 49). subnr counts 16-bit halves
// and is doubled into bytes, so f1.1 becomes register 49, byte 2.
pav_hw_reg pav_flag_reg(unsigned nr, unsigned subnr) {
  return pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_FLAG + nr, subnr * 2, PAV_TYPE_UW,
                 PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0, PAV_SWIZZLE_XXXX, PAV_WRITEMASK_X);
}
// pav_vec1_reg yields type F, so the type is replaced afterwards while the scalar region is kept.
pav_hw_reg pav_notification_reg(void) {
  return pav_retype(pav_vec1_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_NOTIFICATION_COUNT, 0), PAV_TYPE_UD);
}
pav_hw_reg pav_cr0_reg(void) {
  return pav_retype(pav_vec1_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_CONTROL, 0), PAV_TYPE_UD);
}

namespace {
// Common start of the immediate builders. The value goes into the union that also holds the
// register number, so it must be written after this call.
pav_hw_reg imm(unsigned type) {
  pav_hw_reg r = pav_reg(PAV_IMMEDIATE_VALUE, 0, 0, type, PAV_VSTRIDE_0, PAV_WIDTH_1,
                         PAV_HSTRIDE_0, 0, 0);
  // hi overlays the region word, so a 32-bit immediate leaves the upper half of the 64-bit view at
  // zero.
  r.hi = 0;
  return r;
}
} // namespace

pav_hw_reg pav_imm_ud(uint32_t value) { pav_hw_reg r = imm(PAV_TYPE_UD); r.ud = value; return r; }
pav_hw_reg pav_imm_d(int32_t value) { pav_hw_reg r = imm(PAV_TYPE_D); r.d = value; return r; }
// Both halves carry the value: 0x1234 becomes 0x12341234.
pav_hw_reg pav_imm_uw(uint16_t value) { pav_hw_reg r = imm(PAV_TYPE_UW); r.ud = value | uint32_t(value) << 16; return r; }
pav_hw_reg pav_imm_w(int16_t value) {
  pav_hw_reg r = imm(PAV_TYPE_W);
  // The inner casts to uint16_t stop sign extension from spilling into the upper half: -2 becomes
  // 0xfffefffe, where a plain widening would give 0xfffffffe.
  r.ud = uint16_t(value) | uint32_t(uint16_t(value)) << 16;
  return r;
}
pav_hw_reg pav_imm_f(float value) { pav_hw_reg r = imm(PAV_TYPE_F); r.f = value; return r; }
// The value is already packed, one byte per component as pav_float_to_vf8 returns them; 0x30303030
// is 1.0 four times.
pav_hw_reg pav_imm_vf(uint32_t value) { pav_hw_reg r = imm(PAV_TYPE_VF); r.ud = value; return r; }
pav_hw_reg pav_imm_v(uint32_t value) { pav_hw_reg r = imm(PAV_TYPE_V); r.ud = value; return r; }
pav_hw_reg pav_imm_uv(uint32_t value) { pav_hw_reg r = imm(PAV_TYPE_UV); r.ud = value; return r; }
// The high half takes the place of the region word, so such an operand has no stride, width,
// swizzle or write mask to read, and the region helpers below would corrupt its value.
pav_hw_reg pav_imm_uq(uint64_t value) {
  pav_hw_reg r = imm(PAV_TYPE_UQ);
  r.ud = uint32_t(value);
  r.hi = uint32_t(value >> 32);
  return r;
}
// Reuses the unsigned builder since only the type differs; the bit pattern is unchanged.
pav_hw_reg pav_imm_q(int64_t value) { pav_hw_reg r = pav_imm_uq(uint64_t(value)); r.type = PAV_TYPE_Q; return r; }
pav_hw_reg pav_imm_df(double value) {
  uint64_t bits;
  // Copies the bit pattern; a cast would convert the number instead.
  memcpy(&bits, &value, 8);
  pav_hw_reg r = pav_imm_uq(bits);
  r.type = PAV_TYPE_DF;
  return r;
}

uint64_t pav_hw_reg_imm64(const pav_hw_reg &reg) { return uint64_t(reg.ud) | uint64_t(reg.hi) << 32; }
// Sets the value only. The type and file stay as they were, and the region fields are overwritten
// by the high half.
void pav_hw_reg_set_imm64(pav_hw_reg &reg, uint64_t value) {
  reg.ud = uint32_t(value);
  reg.hi = uint32_t(value >> 32);
}

// Reinterprets the operand: the region, byte offset and immediate bits are untouched, so retyping
// an immediate does not convert its value.
pav_hw_reg pav_retype(pav_hw_reg reg, unsigned type) { reg.type = type; return reg; }
// Toggles the modifier, so negating twice restores the operand. An immediate's value bits do not
// change.
pav_hw_reg pav_negate(pav_hw_reg reg) { reg.negate ^= 1; return reg; }
pav_hw_reg pav_stride(pav_hw_reg reg, unsigned vstride, unsigned width, unsigned hstride) {
  reg.vstride = vstride;
  reg.width = width;
  reg.hstride = hstride;
  return reg;
}
// Changes the region alone; unlike pav_vec1_reg it keeps the swizzle and write mask.
pav_hw_reg pav_scalar(pav_hw_reg reg) { return pav_stride(reg, PAV_VSTRIDE_0, PAV_WIDTH_1, PAV_HSTRIDE_0); }
// Intersects with the current mask, so channels can be removed but not added back.
pav_hw_reg pav_writemask(pav_hw_reg reg, unsigned mask) { reg.writemask &= mask; return reg; }
pav_hw_reg pav_set_swizzle(pav_hw_reg reg, unsigned swizzle) { reg.swizzle = swizzle; return reg; }

pav_hw_reg pav_suboffset(pav_hw_reg reg, unsigned elements) {
  // Works in bytes and carries into the register number at 32. From byte 28, three F elements give
  // 28 + 12 = 40: the next register, byte 8. The operand must be a direct register, because nr
  // shares storage with an immediate's value and subnr names an address subregister when indirect.
  unsigned byte = reg.subnr + elements * unsigned(pav_reg_type_byte_size(reg.type));
  reg.nr += byte / 32;
  reg.subnr = byte % 32;
  return reg;
}

// Type, region and byte offset do not matter. The file has to be tested as well, since number 0 is
// also the first general register.
bool pav_is_null_reg(const pav_hw_reg &reg) {
  return reg.file == PAV_ARCHITECTURE_REGISTER_FILE && reg.nr == PAV_ARF_NULL;
}

// Register types.

namespace {

// One row per pav_reg_type value, in enum order. In the code arrays -1 means the type cannot be
// encoded there.
struct type_row {
  const char *letters;
  // Must equal the type's entry in pav_reg_type_bytes; the static_assert below stops the build
  // otherwise.
  int8_t bytes;
  int8_t reg[4]; // gen 4-5, 6, 7, 8
  // Kept apart from the register codes because the same number can mean different types: on
  // generation 7, code 6 is DF in a register and V as an immediate.
  int8_t imm[4];
  int8_t three_src[3]; // gen 6, 7, 8
};

constexpr type_row type_table[PAV_TYPE_COUNT] = {
  {"NF", 8, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1}},
  {"DF", 8, {-1, -1, 6, 6}, {-1, -1, -1, 10}, {-1, 3, 3}},
  {"F", 4, {7, 7, 7, 7}, {7, 7, 7, 7}, {0, 0, 0}},
  {"HF", 2, {-1, -1, -1, 10}, {-1, -1, -1, 11}, {-1, -1, 4}},
  {"VF", 4, {-1, -1, -1, -1}, {5, 5, 5, 5}, {-1, -1, -1}},
  {"Q", 8, {-1, -1, -1, 9}, {-1, -1, -1, 9}, {-1, -1, -1}},
  {"UQ", 8, {-1, -1, -1, 8}, {-1, -1, -1, 8}, {-1, -1, -1}},
  {"D", 4, {1, 1, 1, 1}, {1, 1, 1, 1}, {-1, 1, 1}},
  {"UD", 4, {0, 0, 0, 0}, {0, 0, 0, 0}, {-1, 2, 2}},
  {"W", 2, {3, 3, 3, 3}, {3, 3, 3, 3}, {-1, -1, -1}},
  {"UW", 2, {2, 2, 2, 2}, {2, 2, 2, 2}, {-1, -1, -1}},
  {"B", 1, {5, 5, 5, 5}, {-1, -1, -1, -1}, {-1, -1, -1}},
  {"UB", 1, {4, 4, 4, 4}, {-1, -1, -1, -1}, {-1, -1, -1}},
  {"V", 2, {-1, -1, -1, -1}, {6, 6, 6, 6}, {-1, -1, -1}},
  {"UV", 2, {-1, -1, -1, -1}, {-1, 4, 4, 4}, {-1, -1, -1}},
};

// Generations 4 and 5 share column 0, as do all devices above 7 in column 3.
unsigned type_column(const korva_device_info *devinfo) {
  if (devinfo->ver > 7)
    return 3;
  if (devinfo->ver == 7)
    return 2;
  if (devinfo->ver == 6)
    return 1;
  return 0;
}

// Anything below 7 gets the generation 6 column, including generations 4 and 5, which have no
// three-source fields in field_table.
unsigned three_src_column(const korva_device_info *devinfo) {
  if (devinfo->ver > 7)
    return 2;
  if (devinfo->ver == 7)
    return 1;
  return 0;
}

// The type tables read backwards: per column, the first type whose code a hardware value is, or
// -1. The codes fit in four bits; the lookups run on every decoded operand.
constexpr unsigned HW_CODES = 16;
// The middle index of reg is 0 for registers and 1 for immediates, matching the comparison with
// PAV_IMMEDIATE_VALUE used in the lookup.
struct reverse_type_codes {
  int8_t reg[4][2][HW_CODES]; // column, immediate or not, code
  int8_t three_src[3][HW_CODES];
};

constexpr reverse_type_codes reverse_type_table() {
  reverse_type_codes r{};
  // Zero initialization is not enough: 0 is PAV_TYPE_NF, so unused codes have to be set to -1
  // explicitly.
  for (auto &column : r.reg)
    for (auto &file : column)
      for (int8_t &t : file)
        t = -1;
  for (auto &column : r.three_src)
    for (int8_t &t : column)
      t = -1;
  // Runs downwards so that, should two types share a code in a column, the lower-numbered one is
  // written last and wins.
  for (int t = PAV_TYPE_COUNT - 1; t >= 0; t--) {
    for (unsigned c = 0; c < 4; c++) {
      if (type_table[t].reg[c] >= 0)
        r.reg[c][0][type_table[t].reg[c]] = int8_t(t);
      if (type_table[t].imm[c] >= 0)
        r.reg[c][1][type_table[t].imm[c]] = int8_t(t);
    }
    for (unsigned c = 0; c < 3; c++)
      if (type_table[t].three_src[c] >= 0)
        r.three_src[c][type_table[t].three_src[c]] = int8_t(t);
  }
  return r;
}

constexpr reverse_type_codes reverse_codes = reverse_type_table();

} // namespace

// Silent form of the lookup. Every file other than the immediate one uses the register codes, so
// the back-end-only files are answered like general registers.
int pav_reg_type_hw_code(const korva_device_info *devinfo, unsigned file, unsigned type) {
  if (type >= PAV_TYPE_COUNT)
    return -1;
  const type_row &row = type_table[type];
  return file == PAV_IMMEDIATE_VALUE ? row.imm[type_column(devinfo)] : row.reg[type_column(devinfo)];
}

// Only formats the text, so a caller can send it somewhere other than standard error.
void pav_reg_type_invalid_text(char *buf, size_t size, unsigned file, unsigned type) {
  snprintf(buf, size,
           file == PAV_IMMEDIATE_VALUE ? "pav_reg_type_to_hw_type: INVALID imm_type! type=%d"
                                       : "pav_reg_type_to_hw_type: INVALID reg_type! type=%d",
           int(type));
}

uint32_t pav_reg_type_to_hw_type(const korva_device_info *devinfo, unsigned file, unsigned type) {
  const int code = pav_reg_type_hw_code(devinfo, file, type);
  // Reports and carries on; the caller gets 0xffffffff. That has to be caught before it reaches a
  // field, because the setters keep just the low bits: a three-bit type field would receive 7, the
  // code of F.
  if (code == -1) {
    char text[80];
    pav_reg_type_invalid_text(text, sizeof(text), file, type);
    fprintf(stderr, "%s\n", text);
  }
  return uint32_t(code);
}

int pav_hw_type_to_reg_type(const korva_device_info *devinfo, unsigned file, unsigned hw_type) {
  // Guards the array index; codes within range but unassigned come back as -1 from the table
  // itself.
  if (hw_type >= HW_CODES)
    return -1;
  return reverse_codes.reg[type_column(devinfo)][file == PAV_IMMEDIATE_VALUE][hw_type];
}

// Unlike pav_reg_type_to_hw_type, prints nothing on failure. The -1 entry is sign-extended before
// the conversion, so both failure paths return all ones.
uint32_t pav_reg_type_to_3src_hw_type(const korva_device_info *devinfo, unsigned type) {
  if (type >= PAV_TYPE_COUNT)
    return uint32_t(-1);
  return uint32_t(int32_t(type_table[type].three_src[three_src_column(devinfo)]));
}

// Example: code 3 gives DF on generation 7, while code 4 gives HF on generation 8 and -1 on
// generation 7.
int pav_3src_hw_type_to_reg_type(const korva_device_info *devinfo, unsigned hw_type) {
  if (hw_type >= HW_CODES)
    return -1;
  return reverse_codes.three_src[three_src_column(devinfo)][hw_type];
}

namespace {

// The inline byte sizes agree with the table.
constexpr bool byte_sizes_agree() {
  // Compares the two hand-written size lists at compile time, so a type added to one cannot
  // silently differ in the other.
  for (unsigned t = 0; t < PAV_TYPE_COUNT; t++)
    if (pav_reg_type_byte_size(t) != type_table[t].bytes)
      return false;
  return true;
}
static_assert(byte_sizes_agree());

} // namespace

// Returns a literal, also for values that are no type, so it can go straight into a message.
const char *pav_reg_type_letters(unsigned type) {
  return type < PAV_TYPE_COUNT ? type_table[type].letters : "INVALID";
}

// Vector float.

int pav_float_to_vf8(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  uint32_t s = bits >> 31;
  // Zero has to be handled first, as its exponent field of 0 would fail the range test below.
  // Positive zero gives 0 and negative zero 0x80.
  if ((bits & 0x7fffffffu) == 0)
    return int(s << 7);
  uint32_t x = (bits >> 23) & 0xff;
  uint32_t m23 = bits & 0x7fffff;
  // Unsigned on purpose of the test below: exponents under 124 wrap to huge values, so e > 7
  // rejects both ends, along with denormals, infinities and NaN.
  uint32_t e = x - 124;
  uint32_t r = ((m23 >> 19) | s << 7 | e << 4) & 0xff;
  // 0.125 packs to all zero bits below the sign, which already stands for zero, so it is refused.
  if ((r & 0x7f) == 0)
    return -1;
  // Only the top four mantissa bits are kept; any set bit under them would be lost.
  if (m23 & 0x7ffff)
    return -1;
  if (e > 7)
    return -1;
  return int(r);
}

// Exact inverse for every byte. The exponent is rebased by 124, so 0x30 gives 1.0 and the largest
// value, 0x7f, gives 31.0.
float pav_vf8_to_float(uint8_t vf) {
  uint32_t bits;
  // Without this case 0x00 and 0x80 would decode to plus and minus 0.125; the shift keeps just the
  // sign.
  if ((vf & 0x7f) == 0)
    bits = uint32_t(vf) << 24;
  else
    bits = uint32_t(vf >> 7) << 31 | (((vf >> 4) & 7) + 124u) << 23 | uint32_t(vf & 0xf) << 19;
  float f;
  memcpy(&f, &bits, 4);
  return f;
}
