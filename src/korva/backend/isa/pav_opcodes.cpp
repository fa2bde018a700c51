// The native opcode table and the per-device opcode lookup.
#include "korva/backend/isa/pav_opcodes.h"

#include <cstring>

namespace {

// Generation masks of the table.
constexpr uint32_t ALL = 0xffffffff;
// Bit n of a mask stands for the device that pav_gen_bit maps to 1 << n. 0x3ff therefore covers
// bits 0 to 9, which end at verx10 110.
constexpr uint32_t G4_11 = 0x3ff;
// Bits 10 to 31, the exact complement of G4_11: a pair of rows using the two masks gives each
// device one match.
constexpr uint32_t G12_ = 0xfffffc00;
constexpr uint32_t G45_11 = 0x3fe;
constexpr uint32_t G7_11 = 0x3f0;
constexpr uint32_t G8_11 = 0x3c0;
constexpr uint32_t G4_10 = 0x1ff;
constexpr uint32_t G45_10 = 0x1fe;
constexpr uint32_t G6_10 = 0x1f8;
constexpr uint32_t G7_ = 0xfffffff0;
constexpr uint32_t G6_ = 0xfffffff8;
constexpr uint32_t G75_ = 0xffffffe0;
constexpr uint32_t G8_ = 0xffffffc0;
constexpr uint32_t G4_5 = 0x7;
constexpr uint32_t G6 = 0x8;
constexpr uint32_t G45 = 0x2;
constexpr uint32_t G75 = 0x20;
constexpr uint32_t G7_75 = 0x30;

} // namespace

// Within one generation no two rows may share a hardware number or an IR opcode, because the
// lookup keeps one row for each. Numbers are reused only across disjoint masks: 46 is push up to
// verx10 50, fork on 60 and goto from 80 on. The illegal row must stay first, since
// pav_insn_num_sources takes its zero source count for an opcode without a row.
const pav_opcode_row pav_opcode_table[] = {
  {PAV_OPCODE_ILLEGAL, 0, "illegal", 0, 0, ALL},
  {PAV_OPCODE_MOV, 1, "mov", 1, 1, G4_11},
  {PAV_OPCODE_MOV, 97, "mov", 1, 1, G12_},
  {PAV_OPCODE_SEL, 2, "sel", 2, 1, G4_11},
  {PAV_OPCODE_SEL, 98, "sel", 2, 1, G12_},
  {PAV_OPCODE_MOVI, 3, "movi", 2, 1, G45_11},
  {PAV_OPCODE_MOVI, 99, "movi", 2, 1, G12_},
  {PAV_OPCODE_NOT, 4, "not", 1, 1, G4_11},
  {PAV_OPCODE_NOT, 100, "not", 1, 1, G12_},
  {PAV_OPCODE_AND, 5, "and", 2, 1, G4_11},
  {PAV_OPCODE_AND, 101, "and", 2, 1, G12_},
  {PAV_OPCODE_OR, 6, "or", 2, 1, G4_11},
  {PAV_OPCODE_OR, 102, "or", 2, 1, G12_},
  {PAV_OPCODE_XOR, 7, "xor", 2, 1, G4_11},
  {PAV_OPCODE_XOR, 103, "xor", 2, 1, G12_},
  {PAV_OPCODE_SHR, 8, "shr", 2, 1, G4_11},
  {PAV_OPCODE_SHR, 104, "shr", 2, 1, G12_},
  {PAV_OPCODE_SHL, 9, "shl", 2, 1, G4_11},
  {PAV_OPCODE_SHL, 105, "shl", 2, 1, G12_},
  {PAV_OPCODE_DIM, 10, "dim", 1, 1, G75},
  {PAV_OPCODE_SMOV, 10, "smov", 0, 0, G8_11},
  {PAV_OPCODE_SMOV, 106, "smov", 0, 0, G12_},
  {PAV_OPCODE_ASR, 12, "asr", 2, 1, G4_11},
  {PAV_OPCODE_ASR, 108, "asr", 2, 1, G12_},
  {PAV_OPCODE_CMP, 16, "cmp", 2, 1, G4_11},
  {PAV_OPCODE_CMP, 112, "cmp", 2, 1, G12_},
  {PAV_OPCODE_CMPN, 17, "cmpn", 2, 1, G4_11},
  {PAV_OPCODE_CMPN, 113, "cmpn", 2, 1, G12_},
  {PAV_OPCODE_CSEL, 18, "csel", 3, 1, G8_11},
  {PAV_OPCODE_CSEL, 114, "csel", 3, 1, G12_},
  {PAV_OPCODE_F32TO16, 19, "f32to16", 1, 1, G7_75},
  {PAV_OPCODE_F16TO32, 20, "f16to32", 1, 1, G7_75},
  {PAV_OPCODE_BFREV, 23, "bfrev", 1, 1, G7_11},
  {PAV_OPCODE_BFREV, 119, "bfrev", 1, 1, G12_},
  {PAV_OPCODE_BFE, 24, "bfe", 3, 1, G7_11},
  {PAV_OPCODE_BFE, 120, "bfe", 3, 1, G12_},
  {PAV_OPCODE_BFI1, 25, "bfi1", 2, 1, G7_11},
  {PAV_OPCODE_BFI1, 121, "bfi1", 2, 1, G12_},
  {PAV_OPCODE_BFI2, 26, "bfi2", 3, 1, G7_11},
  {PAV_OPCODE_BFI2, 122, "bfi2", 3, 1, G12_},
  {PAV_OPCODE_JMPI, 32, "jmpi", 0, 0, ALL},
  {PAV_OPCODE_BRD, 33, "brd", 0, 0, G7_},
  {PAV_OPCODE_IF, 34, "if", 0, 0, ALL},
  {PAV_OPCODE_IFF, 35, "iff", 0, 0, G4_5},
  {PAV_OPCODE_BRC, 35, "brc", 0, 0, G7_},
  {PAV_OPCODE_ELSE, 36, "else", 0, 0, ALL},
  {PAV_OPCODE_ENDIF, 37, "endif", 0, 0, ALL},
  {PAV_OPCODE_DO, 38, "do", 0, 0, G4_5},
  {PAV_OPCODE_CASE, 38, "case", 0, 0, G6},
  {PAV_OPCODE_WHILE, 39, "while", 0, 0, ALL},
  {PAV_OPCODE_BREAK, 40, "break", 0, 0, ALL},
  {PAV_OPCODE_CONTINUE, 41, "cont", 0, 0, ALL},
  {PAV_OPCODE_HALT, 42, "halt", 0, 0, ALL},
  {PAV_OPCODE_CALLA, 43, "calla", 0, 0, G75_},
  {PAV_OPCODE_MSAVE, 44, "msave", 0, 0, G4_5},
  {PAV_OPCODE_CALL, 44, "call", 0, 0, G6_},
  {PAV_OPCODE_MREST, 45, "mrest", 0, 0, G4_5},
  {PAV_OPCODE_RET, 45, "ret", 0, 0, G6_},
  {PAV_OPCODE_PUSH, 46, "push", 0, 0, G4_5},
  {PAV_OPCODE_FORK, 46, "fork", 0, 0, G6},
  {PAV_OPCODE_GOTO, 46, "goto", 0, 0, G8_},
  {PAV_OPCODE_POP, 47, "pop", 2, 0, G4_5},
  {PAV_OPCODE_WAIT, 48, "wait", 0, 1, G4_11},
  {PAV_OPCODE_SEND, 49, "send", 1, 1, G4_11},
  {PAV_OPCODE_SEND, 49, "send", 2, 1, G12_},
  {PAV_OPCODE_SENDC, 50, "sendc", 1, 1, G4_11},
  {PAV_OPCODE_SENDC, 50, "sendc", 2, 1, G12_},
  {PAV_OPCODE_MATH, 56, "math", 2, 1, G6_},
  {PAV_OPCODE_ADD, 64, "add", 2, 1, ALL},
  {PAV_OPCODE_MUL, 65, "mul", 2, 1, ALL},
  {PAV_OPCODE_AVG, 66, "avg", 2, 1, ALL},
  {PAV_OPCODE_FRC, 67, "frc", 1, 1, ALL},
  {PAV_OPCODE_RNDU, 68, "rndu", 1, 1, ALL},
  {PAV_OPCODE_RNDD, 69, "rndd", 1, 1, ALL},
  {PAV_OPCODE_RNDE, 70, "rnde", 1, 1, ALL},
  {PAV_OPCODE_RNDZ, 71, "rndz", 1, 1, ALL},
  {PAV_OPCODE_MAC, 72, "mac", 2, 1, ALL},
  {PAV_OPCODE_MACH, 73, "mach", 2, 1, ALL},
  {PAV_OPCODE_LZD, 74, "lzd", 1, 1, ALL},
  {PAV_OPCODE_FBH, 75, "fbh", 1, 1, G7_},
  {PAV_OPCODE_FBL, 76, "fbl", 1, 1, G7_},
  {PAV_OPCODE_CBIT, 77, "cbit", 1, 1, G7_},
  {PAV_OPCODE_ADDC, 78, "addc", 2, 1, G7_},
  {PAV_OPCODE_SUBB, 79, "subb", 2, 1, G7_},
  {PAV_OPCODE_SAD2, 80, "sad2", 2, 1, ALL},
  {PAV_OPCODE_SADA2, 81, "sada2", 2, 1, ALL},
  {PAV_OPCODE_DP4, 84, "dp4", 2, 1, G4_10},
  {PAV_OPCODE_DPH, 85, "dph", 2, 1, G4_10},
  {PAV_OPCODE_DP3, 86, "dp3", 2, 1, G4_10},
  {PAV_OPCODE_DP2, 87, "dp2", 2, 1, G4_10},
  {PAV_OPCODE_LINE, 89, "line", 2, 1, G4_10},
  {PAV_OPCODE_PLN, 90, "pln", 2, 1, G45_10},
  {PAV_OPCODE_MAD, 91, "mad", 3, 1, G6_},
  {PAV_OPCODE_LRP, 92, "lrp", 3, 1, G6_10},
  {PAV_OPCODE_MADM, 93, "madm", 3, 1, G8_},
  {PAV_OPCODE_NENOP, 125, "nenop", 0, 0, G45},
  {PAV_OPCODE_NOP, 126, "nop", 0, 0, G4_11},
  {PAV_OPCODE_NOP, 96, "nop", 0, 0, G12_},
};

// Counted here, where the array bound is known; the header declares the array without one.
const unsigned pav_opcode_table_rows = sizeof(pav_opcode_table) / sizeof(pav_opcode_table[0]);
static_assert(sizeof(pav_opcode_table) / sizeof(pav_opcode_table[0]) == 98);

uint32_t pav_gen_bit(const korva_device_info *devinfo) {
  switch (devinfo->verx10) {
  case 40: return 1u << 0;
  case 45: return 1u << 1;
  case 50: return 1u << 2;
  case 60: return 1u << 3;
  case 70: return 1u << 4;
  case 75: return 1u << 5;
  case 80: return 1u << 6;
  case 90: return 1u << 7;
  case 110: return 1u << 9;
  case 120: return 1u << 10;
  case 200: return 1u << 12;
  // Unlisted values up to 125 share bit 11 and larger ones take bit 13. Both bits lie in the
  // open-ended masks such as G12_, so a newer device still finds its rows.
  default: return devinfo->verx10 <= 125 ? 1u << 11 : 1u << 13;
  }
}

// Has to run before any lookup. It keeps the devinfo pointer itself, so the device description
// must outlive isa.
void pav_isa_info_init(pav_isa_info *isa, const korva_device_info *devinfo) {
  // Entries that no row fills must read as null, which is how the lookups report an opcode the
  // device lacks.
  memset(isa, 0, sizeof(*isa));
  isa->devinfo = devinfo;
  uint32_t bit = pav_gen_bit(devinfo);
  for (unsigned i = 0; i < pav_opcode_table_rows; i++) {
    const pav_opcode_row *row = &pav_opcode_table[i];
    // On verx10 120 the bit is 0x400: the mov row with G4_11 (0x3ff) is skipped and the one with
    // G12_ is taken, so IR opcode 1 leads to hardware opcode 97.
    if (!(row->gens & bit))
      continue;
    // Both indexes are used unchecked: a row's ir must stay below 77 and its hw below 128.
    isa->ir_to_row[row->ir] = row;
    isa->hw_to_row[row->hw] = row;
  }
}

const pav_opcode_row *pav_opcode_desc(const pav_isa_info *isa, int ir_opcode) {
  // The parameter is signed, so negative numbers need their own test. Virtual opcodes, from 77 up,
  // have no row.
  if (ir_opcode < 0 || ir_opcode >= PAV_NUM_NATIVE_OPCODES)
    return nullptr;
  return isa->ir_to_row[ir_opcode];
}

const pav_opcode_row *pav_opcode_desc_hw(const pav_isa_info *isa, unsigned hw_opcode) {
  if (hw_opcode > 127)
    return nullptr;
  return isa->hw_to_row[hw_opcode];
}

// Starts from the table's source count and overrides it for math and old sends, where other bits
// of the instruction decide.
int pav_insn_num_sources(const pav_isa_info *isa, const pav_native_insn *insn) {
  const korva_device_info *devinfo = isa->devinfo;
  const pav_opcode_row *row = pav_opcode_desc_hw(isa, pav_insn_bits(insn, 6, 0));
  if (!row)
    return pav_opcode_table[0].nsrc;
  // The table gives math two sources, but the function code in bits 27 to 24 settles it. The range
  // test relies on the two-source functions having consecutive codes.
  if (row->ir == PAV_OPCODE_MATH) {
    unsigned fn = pav_insn_bits(insn, 27, 24);
    return fn >= PAV_MATH_FDIV && fn <= PAV_MATH_INT_DIV_REMAINDER ? 2 : 1;
  }
  const pav_opcode_row *ir_row = pav_opcode_desc(isa, row->ir);
  // Up to generation 5 the table's single source for send does not hold: the count is 2 when sfid
  // is 1 and 0 otherwise. Generation 5 has the field in bits 95 to 92, earlier ones in bits 123 to
  // 120.
  if (devinfo->ver <= 5 && row->ir == PAV_OPCODE_SEND) {
    unsigned sfid = devinfo->ver == 5 ? pav_insn_bits(insn, 95, 92) : pav_insn_bits(insn, 123, 120);
    return sfid == 1 ? 2 : 0;
  }
  return ir_row->nsrc;
}

namespace {
#define PAV_VIRTUAL_OPCODE_NAME(e, name, dst_write) name,
// Both arrays expand the same list as the enum, so entry i belongs to opcode 77 + i: opcode 234 is
// entry 157.
const char *const virtual_opcode_names[] = {PAV_VIRTUAL_OPCODES(PAV_VIRTUAL_OPCODE_NAME)};
#undef PAV_VIRTUAL_OPCODE_NAME
static_assert(sizeof(virtual_opcode_names) / sizeof(virtual_opcode_names[0]) ==
              PAV_NUM_OPCODES - PAV_NUM_NATIVE_OPCODES);

#define PAV_VIRTUAL_OPCODE_DST_WRITE(e, name, dst_write) PAV_DST_##dst_write,
const pav_dst_write virtual_opcode_dst_writes[] = {PAV_VIRTUAL_OPCODES(PAV_VIRTUAL_OPCODE_DST_WRITE)};
#undef PAV_VIRTUAL_OPCODE_DST_WRITE
static_assert(sizeof(virtual_opcode_dst_writes) / sizeof(virtual_opcode_dst_writes[0]) ==
              PAV_NUM_OPCODES - PAV_NUM_NATIVE_OPCODES);
} // namespace

// A number past the enumeration gets the cautious answer, keep. A negative opcode converted to
// unsigned is huge and ends there as well.
pav_dst_write pav_opcode_dst_write(unsigned opcode) {
  if (opcode < PAV_NUM_NATIVE_OPCODES)
    return PAV_DST_OMIT_WITHOUT_MESSAGE;
  if (opcode >= PAV_NUM_OPCODES)
    return PAV_DST_KEEP;
  return virtual_opcode_dst_writes[opcode - PAV_NUM_NATIVE_OPCODES];
}

const char *pav_virtual_opcode_name(unsigned opcode) {
  if (opcode < PAV_NUM_NATIVE_OPCODES || opcode >= PAV_NUM_OPCODES)
    return nullptr;
  return virtual_opcode_names[opcode - PAV_NUM_NATIVE_OPCODES];
}
