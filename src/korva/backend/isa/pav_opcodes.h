// The back end's one opcode numbering (0 to 76 the native instructions, 77 to 234 the virtual
// ones of pav_virtual_opcodes.h), the native opcode table of generations 4 to 12 and beyond, and
// the per-device lookup built from it: back-end IR opcode to row (emission) and hardware opcode
// to row (decoding, compaction, disassembly, validation).
#pragma once

#include <cstdint>

#include "korva/backend/isa/pav_native_insn.h"
#include "korva/backend/isa/pav_virtual_opcodes.h"
#include "korva/devinfo/korva_device_info.h"

// The opcodes of both back-end IRs: the native instructions, then the virtual ones.
enum pav_opcode : int32_t {
  PAV_OPCODE_ILLEGAL = 0,
  PAV_OPCODE_MOV = 1,
  PAV_OPCODE_SEL = 2,
  PAV_OPCODE_MOVI = 3,
  PAV_OPCODE_NOT = 4,
  PAV_OPCODE_AND = 5,
  PAV_OPCODE_OR = 6,
  PAV_OPCODE_XOR = 7,
  PAV_OPCODE_SHR = 8,
  PAV_OPCODE_SHL = 9,
  PAV_OPCODE_DIM = 10,
  PAV_OPCODE_SMOV = 11,
  PAV_OPCODE_ASR = 12,
  PAV_OPCODE_CMP = 13,
  PAV_OPCODE_CMPN = 14,
  PAV_OPCODE_CSEL = 15,
  PAV_OPCODE_F32TO16 = 16,
  PAV_OPCODE_F16TO32 = 17,
  PAV_OPCODE_BFREV = 18,
  PAV_OPCODE_BFE = 19,
  PAV_OPCODE_BFI1 = 20,
  PAV_OPCODE_BFI2 = 21,
  PAV_OPCODE_JMPI = 22,
  PAV_OPCODE_BRD = 23,
  PAV_OPCODE_IF = 24,
  PAV_OPCODE_IFF = 25,
  PAV_OPCODE_BRC = 26,
  PAV_OPCODE_ELSE = 27,
  PAV_OPCODE_ENDIF = 28,
  PAV_OPCODE_DO = 29,
  PAV_OPCODE_CASE = 30,
  PAV_OPCODE_WHILE = 31,
  PAV_OPCODE_BREAK = 32,
  PAV_OPCODE_CONTINUE = 33,
  PAV_OPCODE_HALT = 34,
  PAV_OPCODE_CALLA = 35,
  PAV_OPCODE_MSAVE = 36,
  PAV_OPCODE_CALL = 37,
  PAV_OPCODE_MREST = 38,
  PAV_OPCODE_RET = 39,
  PAV_OPCODE_PUSH = 40,
  PAV_OPCODE_FORK = 41,
  PAV_OPCODE_GOTO = 42,
  PAV_OPCODE_POP = 43,
  PAV_OPCODE_WAIT = 44,
  PAV_OPCODE_SEND = 45,
  PAV_OPCODE_SENDC = 46,
  PAV_OPCODE_MATH = 47,
  PAV_OPCODE_ADD = 48,
  PAV_OPCODE_MUL = 49,
  PAV_OPCODE_AVG = 50,
  PAV_OPCODE_FRC = 51,
  PAV_OPCODE_RNDU = 52,
  PAV_OPCODE_RNDD = 53,
  PAV_OPCODE_RNDE = 54,
  PAV_OPCODE_RNDZ = 55,
  PAV_OPCODE_MAC = 56,
  PAV_OPCODE_MACH = 57,
  PAV_OPCODE_LZD = 58,
  PAV_OPCODE_FBH = 59,
  PAV_OPCODE_FBL = 60,
  PAV_OPCODE_CBIT = 61,
  PAV_OPCODE_ADDC = 62,
  PAV_OPCODE_SUBB = 63,
  PAV_OPCODE_SAD2 = 64,
  PAV_OPCODE_SADA2 = 65,
  PAV_OPCODE_DP4 = 66,
  PAV_OPCODE_DPH = 67,
  PAV_OPCODE_DP3 = 68,
  PAV_OPCODE_DP2 = 69,
  PAV_OPCODE_LINE = 70,
  PAV_OPCODE_PLN = 71,
  PAV_OPCODE_MAD = 72,
  PAV_OPCODE_LRP = 73,
  PAV_OPCODE_MADM = 74,
  PAV_OPCODE_NENOP = 75,
  PAV_OPCODE_NOP = 76,
#define PAV_OPCODE_ENUMERATOR(e, name, dst_write) PAV_OPCODE_##e,
  PAV_VIRTUAL_OPCODES(PAV_OPCODE_ENUMERATOR)
#undef PAV_OPCODE_ENUMERATOR
  PAV_NUM_OPCODES,
  PAV_NUM_NATIVE_OPCODES = 77, // also the first virtual opcode
};
static_assert(PAV_OPCODE_FB_WRITE == 77 && PAV_OPCODE_READ_SR_REG == 234 && PAV_NUM_OPCODES == 235);

// The printed name of a virtual opcode (77 to 234); null for any other number.
const char *pav_virtual_opcode_name(unsigned opcode);

// Whether the destination write of an instruction may be dropped while the instruction stays
// (the third column of the virtual opcode list; every native instruction is
// PAV_DST_OMIT_WITHOUT_MESSAGE).
enum pav_dst_write : uint8_t {
  PAV_DST_KEEP,                 // the destination stays
  PAV_DST_OMIT_WITHOUT_MESSAGE, // it may go when the instruction has no message length
  PAV_DST_OMIT,                 // it may always go
};
pav_dst_write pav_opcode_dst_write(unsigned opcode);

// One row of the constant table.
struct pav_opcode_row {
  int32_t ir;
  uint32_t hw;
  const char *name;
  int32_t nsrc;
  int32_t ndst;
  uint32_t gens;
};

// The constant table (98 rows) and its row count.
extern const pav_opcode_row pav_opcode_table[];
extern const unsigned pav_opcode_table_rows;

// The generation bit of a device (40 bit 0 ... 120 bit 10, others as the table needs).
uint32_t pav_gen_bit(const korva_device_info *devinfo);

// The per-device lookup, embedded in the compiler.
struct pav_isa_info {
  const korva_device_info *devinfo;
  const pav_opcode_row *ir_to_row[PAV_NUM_NATIVE_OPCODES];
  const pav_opcode_row *hw_to_row[128];
};

void pav_isa_info_init(pav_isa_info *isa, const korva_device_info *devinfo);
// The row of an IR opcode, null above 76 or without a row on the device.
const pav_opcode_row *pav_opcode_desc(const pav_isa_info *isa, int ir_opcode);
// The row of a hardware opcode, null above 127 or without a row on the device.
const pav_opcode_row *pav_opcode_desc_hw(const pav_isa_info *isa, unsigned hw_opcode);
// The number of source operands of an encoded 16-byte instruction.
int pav_insn_num_sources(const pav_isa_info *isa, const pav_native_insn *insn);
