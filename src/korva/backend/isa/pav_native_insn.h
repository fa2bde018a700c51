// The 128-bit native instruction of generations 4 to 8: field positions per generation, the
// operand record the encoder consumes, register files, register data types with their hardware
// codes, condition modifiers, math functions and the packed vector-float immediate.
//
// Field positions depend on the device's major generation only (4.5 shares 4, 7.5 shares 7).
// Nothing here allocates or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korva/devinfo/korva_device_info.h"

// Four little-endian 32-bit words; bit n is bit n % 32 of word n / 32.
struct pav_native_insn {
  uint32_t dw[4];
};
static_assert(sizeof(pav_native_insn) == 16);

// Bits hi:lo of the instruction (a range of at most 32 bits; it may cross a word boundary).
// Inline, with the field accessors below: the encoder, the compactor and the validator read and
// write every field of every instruction through them.
inline uint32_t pav_insn_bits(const pav_native_insn *insn, unsigned hi, unsigned lo) {
  const unsigned word = lo / 32, width = hi - lo + 1;
  uint64_t pair = insn->dw[word];
  if (word < 3)
    pair |= uint64_t(insn->dw[word + 1]) << 32;
  return uint32_t(pair >> (lo % 32)) & (width >= 32 ? 0xffffffffu : (1u << width) - 1);
}
// Writes the low hi - lo + 1 bits of value into bits hi:lo; other bits are kept.
inline void pav_insn_set_bits(pav_native_insn *insn, unsigned hi, unsigned lo, uint32_t value) {
  const unsigned word = lo / 32, width = hi - lo + 1;
  uint64_t pair = insn->dw[word];
  if (word < 3)
    pair |= uint64_t(insn->dw[word + 1]) << 32;
  const uint64_t mask = uint64_t(width >= 32 ? 0xffffffffu : (1u << width) - 1) << (lo % 32);
  pair = (pair & ~mask) | ((uint64_t(value) << (lo % 32)) & mask);
  insn->dw[word] = uint32_t(pair);
  if (word < 3)
    insn->dw[word + 1] = uint32_t(pair >> 32);
}
// Bits 127:64 as one 64-bit value, and their writer.
uint64_t pav_insn_bits64_hi(const pav_native_insn *insn);
void pav_insn_set_bits64_hi(pav_native_insn *insn, uint64_t value);

// Every single-range field of the full instruction. Each one has a position per major
// generation (4, 5, 6, 7, 8) or does not exist there.
enum pav_insn_field : uint8_t {
  // Word 0 and the relocated generation-8 control bits.
  PAV_F_OPCODE,
  PAV_F_ACCESS_MODE,
  PAV_F_MASK_CONTROL,
  PAV_F_DEP_NO_CLEAR,
  PAV_F_DEP_NO_CHECK,
  PAV_F_NIB_CONTROL,
  PAV_F_QTR_CONTROL,
  PAV_F_THREAD_CONTROL,
  PAV_F_PRED_CONTROL,
  PAV_F_PRED_INV,
  PAV_F_EXEC_SIZE,
  PAV_F_COND_MODIFIER, // also the math function, the shared-function id from generation 6
  PAV_F_ACC_WR_CONTROL,
  PAV_F_BRANCH_CONTROL, // generation 8, the bit of accumulator write control
  PAV_F_CMPT_CONTROL,
  PAV_F_DEBUG_CONTROL,
  PAV_F_SATURATE,
  PAV_F_FLAG_SUBREG,
  PAV_F_FLAG_REG,
  // Operand files and types of one- and two-source instructions.
  PAV_F_DST_REG_FILE,
  PAV_F_DST_HW_TYPE,
  PAV_F_SRC0_REG_FILE,
  PAV_F_SRC0_HW_TYPE,
  PAV_F_SRC1_REG_FILE,
  PAV_F_SRC1_HW_TYPE,
  // Destination.
  PAV_F_DST_DA1_SUBREG,
  PAV_F_DST_DA16_WRITEMASK,
  PAV_F_DST_DA16_SUBREG,
  PAV_F_DST_REG_NR,
  PAV_F_DST_HSTRIDE,
  PAV_F_DST_ADDR_MODE,
  PAV_F_DST_IA_SUBREG,
  // Source 0.
  PAV_F_SRC0_DA1_SUBREG,
  PAV_F_SRC0_SWZ_X,
  PAV_F_SRC0_SWZ_Y,
  PAV_F_SRC0_DA16_SUBREG,
  PAV_F_SRC0_REG_NR,
  PAV_F_SRC0_ABS,
  PAV_F_SRC0_NEGATE,
  PAV_F_SRC0_ADDR_MODE,
  PAV_F_SRC0_HSTRIDE, // swizzle z in align16
  PAV_F_SRC0_WIDTH,
  PAV_F_SRC0_SWZ_W,
  PAV_F_SRC0_VSTRIDE,
  PAV_F_SRC0_IA_SUBREG,
  // Source 1.
  PAV_F_SRC1_DA1_SUBREG,
  PAV_F_SRC1_SWZ_X,
  PAV_F_SRC1_SWZ_Y,
  PAV_F_SRC1_DA16_SUBREG,
  PAV_F_SRC1_REG_NR,
  PAV_F_SRC1_ABS,
  PAV_F_SRC1_NEGATE,
  PAV_F_SRC1_ADDR_MODE,
  PAV_F_SRC1_HSTRIDE,
  PAV_F_SRC1_WIDTH,
  PAV_F_SRC1_SWZ_W,
  PAV_F_SRC1_VSTRIDE,
  // 32-bit immediate.
  PAV_F_IMM_UD,
  // Three-source form (generations 6 to 8).
  PAV_F_3SRC_FLAG_SUBREG,
  PAV_F_3SRC_FLAG_REG,
  PAV_F_3SRC_DST_REG_FILE,
  PAV_F_3SRC_SRC2_HF,
  PAV_F_3SRC_SRC1_HF,
  PAV_F_3SRC_SRC0_ABS,
  PAV_F_3SRC_SRC0_NEGATE,
  PAV_F_3SRC_SRC1_ABS,
  PAV_F_3SRC_SRC1_NEGATE,
  PAV_F_3SRC_SRC2_ABS,
  PAV_F_3SRC_SRC2_NEGATE,
  PAV_F_3SRC_SRC_TYPE,
  PAV_F_3SRC_DST_TYPE,
  PAV_F_3SRC_DST_WRITEMASK,
  PAV_F_3SRC_DST_SUBREG,
  PAV_F_3SRC_DST_REG_NR,
  PAV_F_3SRC_SRC0_REP,
  PAV_F_3SRC_SRC0_SWIZZLE,
  PAV_F_3SRC_SRC0_SUBREG,
  PAV_F_3SRC_SRC0_REG_NR,
  PAV_F_3SRC_SRC1_REP,
  PAV_F_3SRC_SRC1_SWIZZLE,
  PAV_F_3SRC_SRC1_SUBREG,
  PAV_F_3SRC_SRC1_REG_NR,
  PAV_F_3SRC_SRC2_REP,
  PAV_F_3SRC_SRC2_SWIZZLE,
  PAV_F_3SRC_SRC2_SUBREG,
  PAV_F_3SRC_SRC2_REG_NR,
  // Flow control.
  PAV_F_JUMP_COUNT,      // generations 4-5: IF, IFF, ELSE, ENDIF, WHILE, BREAK, CONT, JMPI
  PAV_F_POP_COUNT,       // generations 4-5
  PAV_F_GEN6_JUMP_COUNT, // generation 6: IF, ELSE, ENDIF, WHILE
  PAV_F_JIP,
  PAV_F_UIP,
  // Sends.
  PAV_F_SFID,
  PAV_F_BASE_MRF,
  PAV_F_SEND_DESC,
  PAV_F_EOT,
  PAV_F_COUNT,
};

// Position of a field: bits hi:lo, or exists false.
struct pav_field_pos {
  uint8_t hi;
  uint8_t lo;
  bool exists;
};

// The positions of every field, per major generation (4, 5, 6, 7, 8): the table behind the
// accessors below.
struct pav_field_rows {
  pav_field_pos pos[5][PAV_F_COUNT];
};
extern const pav_field_rows pav_insn_field_rows;
// The generation's row of that table (4.5 shares 4, 7.5 shares 7).
inline const pav_field_pos *pav_insn_field_row(const korva_device_info *devinfo) {
  const int ver = devinfo->ver;
  return pav_insn_field_rows.pos[ver <= 4 ? 0 : ver >= 8 ? 4 : ver - 4];
}

// The position of a field on the device's generation.
inline pav_field_pos pav_insn_field_pos(const korva_device_info *devinfo, pav_insn_field field) {
  return field < PAV_F_COUNT ? pav_insn_field_row(devinfo)[field] : pav_field_pos{0, 0, false};
}
// The field's name, for tests and messages ("opcode", "dst_reg_file", ...).
const char *pav_insn_field_name(pav_insn_field field);
// Reads a field (0 where it does not exist).
inline uint32_t pav_insn_get(const korva_device_info *devinfo, const pav_native_insn *insn, pav_insn_field field) {
  const pav_field_pos p = pav_insn_field_pos(devinfo, field);
  return p.exists ? pav_insn_bits(insn, p.hi, p.lo) : 0;
}
// Writes a field; nothing where it does not exist.
inline void pav_insn_set(const korva_device_info *devinfo, pav_native_insn *insn, pav_insn_field field,
                         uint32_t value) {
  const pav_field_pos p = pav_insn_field_pos(devinfo, field);
  if (p.exists)
    pav_insn_set_bits(insn, p.hi, p.lo, value);
}

// The signed 10-bit byte offsets of indirect operands, in their per-generation split forms.
void pav_insn_set_dst_ia1_imm(const korva_device_info *devinfo, pav_native_insn *insn, int offset);
void pav_insn_set_dst_ia16_imm(const korva_device_info *devinfo, pav_native_insn *insn, int offset);
void pav_insn_set_src0_ia1_imm(const korva_device_info *devinfo, pav_native_insn *insn, int offset);
void pav_insn_set_src0_ia16_imm(const korva_device_info *devinfo, pav_native_insn *insn, int offset);
int pav_insn_dst_ia1_imm(const korva_device_info *devinfo, const pav_native_insn *insn);
int pav_insn_dst_ia16_imm(const korva_device_info *devinfo, const pav_native_insn *insn);
int pav_insn_src0_ia1_imm(const korva_device_info *devinfo, const pav_native_insn *insn);
int pav_insn_src0_ia16_imm(const korva_device_info *devinfo, const pav_native_insn *insn);

// The 32-bit immediate (bits 127:96); relocation patching writes it.
void pav_insn_set_imm_ud(const korva_device_info *devinfo, pav_native_insn *insn, uint32_t value);

// Register files (3 bits). The hardware field takes 0 to 3 directly; the others exist only in
// the back-end IRs.
enum pav_reg_file : uint8_t {
  PAV_ARCHITECTURE_REGISTER_FILE = 0,
  PAV_GENERAL_REGISTER_FILE = 1,
  PAV_MESSAGE_REGISTER_FILE = 2,
  PAV_IMMEDIATE_VALUE = 3,
  PAV_VGRF = 4,
  PAV_ATTR = 5,
  PAV_UNIFORM = 6,
  PAV_BAD_FILE = 7,
};

// Architecture register numbers.
enum : uint32_t {
  PAV_ARF_NULL = 0,
  PAV_ARF_ADDRESS = 16,
  PAV_ARF_ACCUMULATOR = 32,
  PAV_ARF_FLAG = 48, // f0; f1 is 49
  PAV_ARF_CONTROL = 128,
  PAV_ARF_NOTIFICATION_COUNT = 144,
  PAV_ARF_IP = 160,
};

// From generation 7 on a message register m<n> is general register n + 112.
inline constexpr uint32_t PAV_GEN7_MRF_HACK_START = 112;

// The fifteen register data types.
enum pav_reg_type : uint8_t {
  PAV_TYPE_NF = 0,
  PAV_TYPE_DF = 1,
  PAV_TYPE_F = 2,
  PAV_TYPE_HF = 3,
  PAV_TYPE_VF = 4,
  PAV_TYPE_Q = 5,
  PAV_TYPE_UQ = 6,
  PAV_TYPE_D = 7,
  PAV_TYPE_UD = 8,
  PAV_TYPE_W = 9,
  PAV_TYPE_UW = 10,
  PAV_TYPE_B = 11,
  PAV_TYPE_UB = 12,
  PAV_TYPE_V = 13,
  PAV_TYPE_UV = 14,
  PAV_TYPE_COUNT = 15,
};

// Region codes.
enum : uint8_t {
  PAV_VSTRIDE_0 = 0, PAV_VSTRIDE_1 = 1, PAV_VSTRIDE_2 = 2, PAV_VSTRIDE_4 = 3,
  PAV_VSTRIDE_8 = 4, PAV_VSTRIDE_16 = 5, PAV_VSTRIDE_32 = 6,
  PAV_WIDTH_1 = 0, PAV_WIDTH_2 = 1, PAV_WIDTH_4 = 2, PAV_WIDTH_8 = 3, PAV_WIDTH_16 = 4,
  PAV_HSTRIDE_0 = 0, PAV_HSTRIDE_1 = 1, PAV_HSTRIDE_2 = 2, PAV_HSTRIDE_4 = 3,
};

// Swizzles and write masks.
inline constexpr uint8_t pav_swizzle4(unsigned x, unsigned y, unsigned z, unsigned w) {
  return uint8_t(x | y << 2 | z << 4 | w << 6);
}
inline constexpr uint8_t PAV_SWIZZLE_XYZW = 0xE4;
inline constexpr uint8_t PAV_SWIZZLE_XXXX = 0x00;
enum : uint8_t {
  PAV_WRITEMASK_X = 1, PAV_WRITEMASK_Y = 2, PAV_WRITEMASK_Z = 4, PAV_WRITEMASK_W = 8,
  PAV_WRITEMASK_XYZW = 0xF,
};

// The operand handed to the encoder: three 32-bit words.
struct pav_hw_reg {
  // Word 1.
  uint32_t type : 4;        // pav_reg_type
  uint32_t file : 3;        // pav_reg_file
  uint32_t negate : 1;
  uint32_t abs : 1;
  uint32_t address_mode : 1; // 1 = indirect
  uint32_t pad0 : 17;
  uint32_t subnr : 5; // byte offset in the register; the address subregister when indirect
  // Word 2: the register number, or the 32-bit immediate (the low half of a 64-bit one).
  union {
    uint32_t nr;
    uint32_t ud;
    int32_t d;
    float f;
  };
  // Word 3: the region, or the high half of a 64-bit immediate.
  union {
    struct {
      uint32_t swizzle : 8;
      uint32_t writemask : 4;
      int32_t indirect_offset : 10;
      uint32_t vstride : 4;
      uint32_t width : 3;
      uint32_t hstride : 2;
      uint32_t pad1 : 1;
    };
    uint32_t hi;
  };
};
static_assert(sizeof(pav_hw_reg) == 12);

// Building operands.
pav_hw_reg pav_reg(unsigned file, unsigned nr, unsigned subnr, unsigned type, unsigned vstride,
                   unsigned width, unsigned hstride, unsigned swizzle, unsigned writemask);
// General register of 8;8,1 (vec8), 16;16,1 (vec16), 4;4,1 (vec4), 0;1,0 (vec1), type F.
pav_hw_reg pav_vec16_reg(unsigned file, unsigned nr, unsigned subnr);
pav_hw_reg pav_vec8_reg(unsigned file, unsigned nr, unsigned subnr);
pav_hw_reg pav_vec4_reg(unsigned file, unsigned nr, unsigned subnr);
pav_hw_reg pav_vec1_reg(unsigned file, unsigned nr, unsigned subnr);
pav_hw_reg pav_vec8_grf(unsigned nr, unsigned subnr);
pav_hw_reg pav_vec1_grf(unsigned nr, unsigned subnr);
pav_hw_reg pav_message_reg(unsigned nr); // m<nr>, 8;8,1, type F
pav_hw_reg pav_null_reg(void);           // 8;8,1, type F
pav_hw_reg pav_null_vec(unsigned width); // null of the given width code, 0;1,0 region base
pav_hw_reg pav_ip_reg(void);             // ip, UD, 4;1,0
pav_hw_reg pav_address_reg(unsigned subnr);
pav_hw_reg pav_flag_reg(unsigned nr, unsigned subnr); // UW, scalar
pav_hw_reg pav_notification_reg(void);
pav_hw_reg pav_cr0_reg(void);
pav_hw_reg pav_imm_ud(uint32_t value);
pav_hw_reg pav_imm_d(int32_t value);
pav_hw_reg pav_imm_uw(uint16_t value); // the value in both 16-bit halves
pav_hw_reg pav_imm_w(int16_t value);
pav_hw_reg pav_imm_f(float value);
pav_hw_reg pav_imm_vf(uint32_t value);
pav_hw_reg pav_imm_v(uint32_t value);
pav_hw_reg pav_imm_uv(uint32_t value);
pav_hw_reg pav_imm_df(double value);
pav_hw_reg pav_imm_uq(uint64_t value);
pav_hw_reg pav_imm_q(int64_t value);
pav_hw_reg pav_retype(pav_hw_reg reg, unsigned type);
pav_hw_reg pav_negate(pav_hw_reg reg);
// The operand's 64-bit immediate (words 2 and 3), and its writer: a 64-bit member would change
// the record's 4-byte alignment.
uint64_t pav_hw_reg_imm64(const pav_hw_reg &reg);
void pav_hw_reg_set_imm64(pav_hw_reg &reg, uint64_t value);
// reg with its region set to 0;1,0.
pav_hw_reg pav_stride(pav_hw_reg reg, unsigned vstride, unsigned width, unsigned hstride);
pav_hw_reg pav_scalar(pav_hw_reg reg);
pav_hw_reg pav_writemask(pav_hw_reg reg, unsigned mask);
pav_hw_reg pav_set_swizzle(pav_hw_reg reg, unsigned swizzle);
// Moves the operand on by the given number of elements of its type (across registers).
pav_hw_reg pav_suboffset(pav_hw_reg reg, unsigned elements);
bool pav_is_null_reg(const pav_hw_reg &reg);

// Condition modifiers.
enum pav_cond_mod : uint8_t {
  PAV_CONDITIONAL_NONE = 0,
  PAV_CONDITIONAL_Z = 1,
  PAV_CONDITIONAL_NZ = 2,
  PAV_CONDITIONAL_G = 3,
  PAV_CONDITIONAL_GE = 4,
  PAV_CONDITIONAL_L = 5,
  PAV_CONDITIONAL_LE = 6,
  PAV_CONDITIONAL_R = 7,
  PAV_CONDITIONAL_O = 8,
  PAV_CONDITIONAL_U = 9,
};

// Math functions of the native math instruction and of the math message.
enum pav_math_function : uint8_t {
  PAV_MATH_INV = 1,
  PAV_MATH_LOG = 2,
  PAV_MATH_EXP = 3,
  PAV_MATH_SQRT = 4,
  PAV_MATH_RSQ = 5,
  PAV_MATH_SIN = 6,
  PAV_MATH_COS = 7,
  PAV_MATH_SINCOS = 8,
  PAV_MATH_FDIV = 9,
  PAV_MATH_POW = 10,
  PAV_MATH_INT_DIV_QUOTIENT_AND_REMAINDER = 11,
  PAV_MATH_INT_DIV_QUOTIENT = 12,
  PAV_MATH_INT_DIV_REMAINDER = 13,
  PAV_MATH_INVM = 14,
  PAV_MATH_RSQRTM = 15,
};

// Access modes, predicate, thread and quarter control values.
enum : uint8_t {
  PAV_ALIGN_1 = 0,
  PAV_ALIGN_16 = 1,
  PAV_PREDICATE_NONE = 0,
  PAV_PREDICATE_NORMAL = 1,
  PAV_THREAD_NORMAL = 0,
  PAV_THREAD_ATOMIC = 1,
  PAV_THREAD_SWITCH = 2,
  PAV_COMPRESSION_NONE = 0,
  PAV_COMPRESSION_2NDHALF = 1,
  PAV_COMPRESSION_COMPRESSED = 2,
};

// Register types and their hardware codes.
// The lookup: -1 when the generation has no code for the type in that file.
int pav_reg_type_hw_code(const korva_device_info *devinfo, unsigned file, unsigned type);
// Writes the text of a failed lookup, "pav_reg_type_to_hw_type: INVALID reg_type! type=N" (or
// imm_type for an immediate), truncated to the buffer.
void pav_reg_type_invalid_text(char *buf, size_t size, unsigned file, unsigned type);
// The lookup that reports a failure on standard error and returns all ones.
uint32_t pav_reg_type_to_hw_type(const korva_device_info *devinfo, unsigned file, unsigned type);
int pav_hw_type_to_reg_type(const korva_device_info *devinfo, unsigned file, unsigned hw_type);
uint32_t pav_reg_type_to_3src_hw_type(const korva_device_info *devinfo, unsigned type);
int pav_3src_hw_type_to_reg_type(const korva_device_info *devinfo, unsigned hw_type);
// The byte size of a type (-1 for a value that is no type). Inline: the back end's IR asks it of
// every operand it looks at.
// At namespace scope so that a call reads the table instead of building it on the stack.
inline constexpr int8_t pav_reg_type_bytes[PAV_TYPE_COUNT] = {8, 8, 4, 2, 4, 8, 8, 4, 4, 2, 2, 1, 1, 2, 2};
constexpr int pav_reg_type_byte_size(unsigned type) {
  return type < PAV_TYPE_COUNT ? pav_reg_type_bytes[type] : -1;
}
const char *pav_reg_type_letters(unsigned type);

// The packed restricted 8-bit float of vector-float immediates.
int pav_float_to_vf8(float f);
float pav_vf8_to_float(uint8_t vf);
