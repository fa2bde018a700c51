// Field positions, register-type codes, indirect offsets and vector floats of the native format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "backend_devices.h"
#include "korva/backend/isa/pav_native_insn.h"

namespace {

// Bit positions as the instruction format lays them out, written apart from the encoder's own
// table: per field the ranges on generations 4, 5, 6, 7 and 8 ("-" where the field is absent).
const char *const expected_positions = R"(
opcode              6:0     6:0     6:0     6:0     6:0
access_mode         8       8       8       8       8
mask_control        9       9       9       9       34
dep_no_clear        10      10      10      10      9
dep_no_check        11      11      11      11      10
nib_control         -       -       -       47      11
qtr_control         13:12   13:12   13:12   13:12   13:12
thread_control      15:14   15:14   15:14   15:14   15:14
pred_control        19:16   19:16   19:16   19:16   19:16
pred_inv            20      20      20      20      20
exec_size           23:21   23:21   23:21   23:21   23:21
cond_modifier       27:24   27:24   27:24   27:24   27:24
acc_wr_control      -       -       28      28      28
branch_control      -       -       -       -       28
cmpt_control        29      29      29      29      29
debug_control       30      30      30      30      30
saturate            31      31      31      31      31
flag_subreg         89      89      89      89      32
flag_reg            -       -       -       90      33
dst_reg_file        33:32   33:32   33:32   33:32   36:35
dst_hw_type         36:34   36:34   36:34   36:34   40:37
src0_reg_file       38:37   38:37   38:37   38:37   42:41
src0_hw_type        41:39   41:39   41:39   41:39   46:43
src1_reg_file       43:42   43:42   43:42   43:42   90:89
src1_hw_type        46:44   46:44   46:44   46:44   94:91
dst_da1_subreg      52:48   52:48   52:48   52:48   52:48
dst_da16_writemask  51:48   51:48   51:48   51:48   51:48
dst_da16_subreg     52      52      52      52      52
dst_reg_nr          60:53   60:53   60:53   60:53   60:53
dst_hstride         62:61   62:61   62:61   62:61   62:61
dst_addr_mode       63      63      63      63      63
dst_ia_subreg       60:58   60:58   60:58   60:58   60:57
src0_da1_subreg     68:64   68:64   68:64   68:64   68:64
src0_swz_x          65:64   65:64   65:64   65:64   65:64
src0_swz_y          67:66   67:66   67:66   67:66   67:66
src0_da16_subreg    68      68      68      68      68
src0_reg_nr         76:69   76:69   76:69   76:69   76:69
src0_abs            77      77      77      77      77
src0_negate         78      78      78      78      78
src0_addr_mode      79      79      79      79      79
src0_hstride        81:80   81:80   81:80   81:80   81:80
src0_width          84:82   84:82   84:82   84:82   84:82
src0_swz_w          83:82   83:82   83:82   83:82   83:82
src0_vstride        88:85   88:85   88:85   88:85   88:85
src0_ia_subreg      76:74   76:74   76:74   76:74   76:73
src1_da1_subreg     100:96  100:96  100:96  100:96  100:96
src1_swz_x          97:96   97:96   97:96   97:96   97:96
src1_swz_y          99:98   99:98   99:98   99:98   99:98
src1_da16_subreg    100     100     100     100     100
src1_reg_nr         108:101 108:101 108:101 108:101 108:101
src1_abs            109     109     109     109     109
src1_negate         110     110     110     110     110
src1_addr_mode      111     111     111     111     111
src1_hstride        113:112 113:112 113:112 113:112 113:112
src1_width          116:114 116:114 116:114 116:114 116:114
src1_swz_w          115:114 115:114 115:114 115:114 115:114
src1_vstride        120:117 120:117 120:117 120:117 120:117
imm_ud              127:96  127:96  127:96  127:96  127:96
3src_flag_subreg    -       -       33      33      32
3src_flag_reg       -       -       -       34      33
3src_dst_reg_file   -       -       32      -       -
3src_src2_hf        -       -       -       -       35
3src_src1_hf        -       -       -       -       36
3src_src0_abs       -       -       36      36      37
3src_src0_negate    -       -       37      37      38
3src_src1_abs       -       -       38      38      39
3src_src1_negate    -       -       39      39      40
3src_src2_abs       -       -       40      40      41
3src_src2_negate    -       -       41      41      42
3src_src_type       -       -       -       43:42   45:43
3src_dst_type       -       -       -       45:44   48:46
3src_dst_writemask  -       -       52:49   52:49   52:49
3src_dst_subreg     -       -       55:53   55:53   55:53
3src_dst_reg_nr     -       -       63:56   63:56   63:56
3src_src0_rep       -       -       64      64      64
3src_src0_swizzle   -       -       72:65   72:65   72:65
3src_src0_subreg    -       -       75:73   75:73   75:73
3src_src0_reg_nr    -       -       83:76   83:76   83:76
3src_src1_rep       -       -       85      85      85
3src_src1_swizzle   -       -       93:86   93:86   93:86
3src_src1_subreg    -       -       96:94   96:94   96:94
3src_src1_reg_nr    -       -       104:97  104:97  104:97
3src_src2_rep       -       -       106     106     106
3src_src2_swizzle   -       -       114:107 114:107 114:107
3src_src2_subreg    -       -       117:115 117:115 117:115
3src_src2_reg_nr    -       -       125:118 125:118 125:118
jump_count          111:96  111:96  -       -       -
pop_count           115:112 115:112 -       -       -
gen6_jump_count     -       -       63:48   -       -
jip                 -       -       111:96  111:96  127:96
uip                 -       -       127:112 127:112 95:64
sfid                123:120 95:92   27:24   27:24   27:24
base_mrf            27:24   27:24   -       -       -
send_desc           119:96  124:96  124:96  124:96  124:96
eot                 127     127     127     127     127
)";

// One parsed row of the table. Indexes 0 to 4 stand for generations 4 to 8. Where exists is false,
// hi and lo stay zero and mean nothing, so test exists before using them.
struct expected_field {
  bool exists[5];
  unsigned hi[5], lo[5];
};

// Reads whitespace-separated tokens, a name and then exactly five cells, so column alignment does
// not matter. A row with a missing cell would take the next row's name as a position: std::stoul
// throws on a name that starts with a letter, but reads 3 from one such as 3src_dst_type.
std::map<std::string, expected_field> parse_expected() {
  std::map<std::string, expected_field> out;
  std::istringstream in(expected_positions);
  std::string name;
  while (in >> name) {
    expected_field f = {};
    for (int g = 0; g < 5; g++) {
      std::string r;
      in >> r;
      if (r == "-")
        continue;
      f.exists[g] = true;
      // "13:12" gives hi 13 and lo 12. A single bit such as "8" has no colon, so find returns
      // npos, substr takes the whole string, and hi and lo are both 8.
      size_t colon = r.find(':');
      f.hi[g] = std::stoul(r.substr(0, colon));
      f.lo[g] = colon == std::string::npos ? f.hi[g] : std::stoul(r.substr(colon + 1));
    }
    // A name listed twice overwrites its earlier row, which leaves the map smaller than the number
    // of rows.
    out[name] = f;
  }
  return out;
}

// Maps a device to its table column: 4 and below give 0, 5 gives 1, 6 gives 2, 7 gives 3, and 8
// and above give 4.
int column(const korva_device_info &d) { return d.ver <= 4 ? 0 : d.ver >= 8 ? 4 : d.ver - 4; }

// Reads the words directly rather than through the accessors under test, so a mistake in those
// cannot hide itself. Bit 40, for example, is bit 8 of dw[1].
bool bit_set(const pav_native_insn &insn, unsigned bit) { return (insn.dw[bit / 32] >> (bit % 32)) & 1; }

// Writes all ones to one field of a zeroed instruction and compares all 128 bits, which catches a
// field that is shifted, too narrow or too wide. A field absent on the generation must leave the
// instruction zero and read back as 0.
TEST(InsnFormat, EveryFieldSitsAtItsBitsOnEveryGeneration) {
  auto expected = parse_expected();
  // Together with the lookup of each field's name below, equal counts mean that no table row is
  // left without a field, as long as field names are distinct.
  ASSERT_EQ(expected.size(), size_t(PAV_F_COUNT));
  for (const backend_device &dev : backend_devices()) {
    int g = column(dev.info);
    for (unsigned f = 0; f < PAV_F_COUNT; f++) {
      const char *name = pav_insn_field_name(pav_insn_field(f));
      // This must come before the operator[] below, which would insert an empty row for an unknown
      // name and make the field look absent on every generation.
      ASSERT_TRUE(expected.count(name)) << name;
      const expected_field &e = expected[name];
      pav_native_insn insn;
      memset(&insn, 0, sizeof(insn));
      // The value is wider than most fields, so this also checks that the setter cuts it to the
      // field's width.
      pav_insn_set(&dev.info, &insn, pav_insn_field(f), 0xffffffff);
      for (unsigned bit = 0; bit < 128; bit++) {
        // Both ends are inclusive. Without the exists test, an absent field with hi and lo of zero
        // would be expected to set bit 0.
        bool want = e.exists[g] && bit >= e.lo[g] && bit <= e.hi[g];
        ASSERT_EQ(bit_set(insn, bit), want) << dev.name << " " << name << " bit " << bit;
      }
      // Reading back gives every bit of the field and nothing from elsewhere.
      memset(&insn, 0xff, sizeof(insn));
      uint32_t width = e.exists[g] ? e.hi[g] - e.lo[g] + 1 : 0;
      // Shifting a 32-bit value by 32 is undefined, so full-word fields such as imm_ud at 127:96
      // need their own case. For exec_size at 23:21 the width is 3 and the result is 7.
      uint32_t all = width == 32 ? 0xffffffff : (1u << width) - 1;
      EXPECT_EQ(pav_insn_get(&dev.info, &insn, pav_insn_field(f)), e.exists[g] ? all : 0) << dev.name << " " << name;
    }
  }
}

// Fields that one encoded instruction uses together must not share a bit.
void expect_disjoint(const korva_device_info &d, const char *dev, std::initializer_list<pav_insn_field> fields) {
  // Maps each bit already claimed to the field that claimed it. Fields absent on this generation
  // own no bits and are skipped.
  std::map<unsigned, pav_insn_field> owner;
  for (pav_insn_field f : fields) {
    pav_field_pos p = pav_insn_field_pos(&d, f);
    if (!p.exists)
      continue;
    for (unsigned b = p.lo; b <= p.hi; b++) {
      auto it = owner.find(b);
      // EXPECT lets the loop go on, so one run reports each shared bit rather than only the first.
      // The bit then passes to the later field.
      EXPECT_TRUE(it == owner.end()) << dev << ": " << pav_insn_field_name(f) << " and "
                                     << (it == owner.end() ? "" : pav_insn_field_name(it->second)) << " share bit " << b;
      owner[b] = f;
    }
  }
}

// Each list holds only fields that can be live in the same encoding, because some fields overlap
// by design. src0_swz_x at 65:64 lies inside src0_da1_subreg at 68:64, so align1 and align16
// operands are checked apart. From generation 6 the sfid takes the bits of cond_modifier, which
// the send list therefore omits, and on generation 8 branch_control shares bit 28 with
// acc_wr_control. A new field belongs in the list of each form that uses it.
TEST(InsnFormat, FieldsOfOneFormDoNotOverlap) {
  for (const backend_device &dev : backend_devices()) {
    const korva_device_info &d = dev.info;
    // Align1, two register sources (the flag fields live beside source 1 below generation 8).
    expect_disjoint(d, dev.name,
                    {PAV_F_OPCODE, PAV_F_ACCESS_MODE, PAV_F_MASK_CONTROL, PAV_F_DEP_NO_CLEAR, PAV_F_DEP_NO_CHECK,
                     PAV_F_NIB_CONTROL, PAV_F_QTR_CONTROL, PAV_F_THREAD_CONTROL, PAV_F_PRED_CONTROL, PAV_F_PRED_INV,
                     PAV_F_EXEC_SIZE, PAV_F_COND_MODIFIER, PAV_F_ACC_WR_CONTROL, PAV_F_CMPT_CONTROL,
                     PAV_F_DEBUG_CONTROL, PAV_F_SATURATE, PAV_F_FLAG_SUBREG, PAV_F_FLAG_REG, PAV_F_DST_REG_FILE,
                     PAV_F_DST_HW_TYPE, PAV_F_SRC0_REG_FILE, PAV_F_SRC0_HW_TYPE, PAV_F_SRC1_REG_FILE,
                     PAV_F_SRC1_HW_TYPE, PAV_F_DST_DA1_SUBREG, PAV_F_DST_REG_NR, PAV_F_DST_HSTRIDE,
                     PAV_F_DST_ADDR_MODE, PAV_F_SRC0_DA1_SUBREG, PAV_F_SRC0_REG_NR, PAV_F_SRC0_ABS,
                     PAV_F_SRC0_NEGATE, PAV_F_SRC0_ADDR_MODE, PAV_F_SRC0_HSTRIDE, PAV_F_SRC0_WIDTH,
                     PAV_F_SRC0_VSTRIDE, PAV_F_SRC1_DA1_SUBREG, PAV_F_SRC1_REG_NR, PAV_F_SRC1_ABS,
                     PAV_F_SRC1_NEGATE, PAV_F_SRC1_ADDR_MODE, PAV_F_SRC1_HSTRIDE, PAV_F_SRC1_WIDTH,
                     PAV_F_SRC1_VSTRIDE});
    // Align16 operands.
    expect_disjoint(d, dev.name,
                    {PAV_F_DST_DA16_WRITEMASK, PAV_F_DST_DA16_SUBREG, PAV_F_DST_REG_NR, PAV_F_SRC0_SWZ_X,
                     PAV_F_SRC0_SWZ_Y, PAV_F_SRC0_DA16_SUBREG, PAV_F_SRC0_REG_NR, PAV_F_SRC0_HSTRIDE,
                     PAV_F_SRC0_SWZ_W, PAV_F_SRC0_VSTRIDE, PAV_F_SRC1_SWZ_X, PAV_F_SRC1_SWZ_Y,
                     PAV_F_SRC1_DA16_SUBREG, PAV_F_SRC1_REG_NR, PAV_F_SRC1_HSTRIDE, PAV_F_SRC1_SWZ_W,
                     PAV_F_SRC1_VSTRIDE});
    // Three-source form.
    expect_disjoint(d, dev.name,
                    {PAV_F_OPCODE, PAV_F_ACCESS_MODE, PAV_F_MASK_CONTROL, PAV_F_EXEC_SIZE, PAV_F_SATURATE,
                     PAV_F_COND_MODIFIER, PAV_F_3SRC_FLAG_SUBREG, PAV_F_3SRC_FLAG_REG, PAV_F_3SRC_DST_REG_FILE,
                     PAV_F_3SRC_SRC2_HF, PAV_F_3SRC_SRC1_HF, PAV_F_3SRC_SRC0_ABS, PAV_F_3SRC_SRC0_NEGATE,
                     PAV_F_3SRC_SRC1_ABS, PAV_F_3SRC_SRC1_NEGATE, PAV_F_3SRC_SRC2_ABS, PAV_F_3SRC_SRC2_NEGATE,
                     PAV_F_3SRC_SRC_TYPE, PAV_F_3SRC_DST_TYPE, PAV_F_3SRC_DST_WRITEMASK, PAV_F_3SRC_DST_SUBREG,
                     PAV_F_3SRC_DST_REG_NR, PAV_F_3SRC_SRC0_REP, PAV_F_3SRC_SRC0_SWIZZLE,
                     PAV_F_3SRC_SRC0_SUBREG, PAV_F_3SRC_SRC0_REG_NR, PAV_F_3SRC_SRC1_REP,
                     PAV_F_3SRC_SRC1_SWIZZLE, PAV_F_3SRC_SRC1_SUBREG, PAV_F_3SRC_SRC1_REG_NR,
                     PAV_F_3SRC_SRC2_REP, PAV_F_3SRC_SRC2_SWIZZLE, PAV_F_3SRC_SRC2_SUBREG,
                     PAV_F_3SRC_SRC2_REG_NR});
    // A send with its descriptor.
    expect_disjoint(d, dev.name,
                    {PAV_F_OPCODE, PAV_F_EXEC_SIZE, PAV_F_DST_REG_FILE, PAV_F_DST_HW_TYPE, PAV_F_SRC0_REG_FILE,
                     PAV_F_SRC0_HW_TYPE, PAV_F_SRC1_REG_FILE, PAV_F_SRC1_HW_TYPE, PAV_F_DST_REG_NR,
                     PAV_F_SRC0_REG_NR, PAV_F_SFID, PAV_F_SEND_DESC, PAV_F_EOT});
  }
}

TEST(InsnFormat, RawBitsCrossWordBoundaries) {
  pav_native_insn insn;
  memset(&insn, 0, sizeof(insn));
  // Bits 40:24 hold seventeen ones: the low eight fill bits 31:24 of dw[0], and the other nine go
  // to bits 8:0 of dw[1], giving 0x1ff.
  pav_insn_set_bits(&insn, 40, 24, 0x1ffff);
  EXPECT_EQ(insn.dw[0], 0xff000000u);
  EXPECT_EQ(insn.dw[1], 0x1ffu);
  EXPECT_EQ(pav_insn_bits(&insn, 40, 24), 0x1ffffu);
  pav_insn_set_bits(&insn, 31, 28, 0x25); // wider value: only the field's bits are written
  // 0x25 cut to four bits is 5, and the ones written before at bits 27:24 must survive, hence
  // 0x5f.
  EXPECT_EQ(insn.dw[0], 0x5f000000u);
  pav_insn_set_bits64_hi(&insn, 0x1122334455667788ull);
  // The low half of the 64-bit value goes to dw[2] and the high half to dw[3].
  EXPECT_EQ(insn.dw[2], 0x55667788u);
  EXPECT_EQ(insn.dw[3], 0x11223344u);
  EXPECT_EQ(pav_insn_bits64_hi(&insn), 0x1122334455667788ull);
}

// The offset is a signed ten-bit number. Below generation 8 its bits are contiguous. On generation
// 8 the subregister field grows down by one bit, so the offset keeps nine bits in place and its
// top bit moves away, to bit 47 for the destination and bit 95 for source 0.
TEST(InsnFormat, NegativeIndirectOffsets) {
  korva_device_info g7 = backend_devinfo(70), g8 = backend_devinfo(80);
  pav_native_insn insn;
  memset(&insn, 0, sizeof(insn));
  // The subregister is written first, so that the offset write has to leave the bits right above
  // it alone.
  pav_insn_set(&g7, &insn, PAV_F_DST_IA_SUBREG, 5);
  pav_insn_set_dst_ia1_imm(&g7, &insn, -16);
  // -16 in ten bits is 1024 - 16 = 1008, or 0x3f0.
  EXPECT_EQ(pav_insn_bits(&insn, 57, 48), 0x3f0u);
  EXPECT_EQ(pav_insn_bits(&insn, 60, 58), 5u);

  memset(&insn, 0, sizeof(insn));
  // 9 needs four bits, which this field has only from generation 8.
  pav_insn_set(&g8, &insn, PAV_F_DST_IA_SUBREG, 9);
  pav_insn_set_dst_ia1_imm(&g8, &insn, -16);
  // The low nine bits of 0x3f0 are 0x1f0; the tenth, a one, is expected at bit 47.
  EXPECT_EQ(pav_insn_bits(&insn, 56, 48), 0x1f0u);
  EXPECT_EQ(pav_insn_bits(&insn, 47, 47), 1u);
  EXPECT_EQ(pav_insn_bits(&insn, 60, 57), 9u);

  memset(&insn, 0, sizeof(insn));
  pav_insn_set_src0_ia1_imm(&g8, &insn, -512);
  // -512 is 0x200 in ten bits, so the low nine bits are zero and only the separate top bit is set.
  EXPECT_EQ(pav_insn_bits(&insn, 72, 64), 0u);
  EXPECT_EQ(pav_insn_bits(&insn, 95, 95), 1u);

  // Every offset comes back as written, and no form touches a bit outside its own.
  for (const backend_device &dev : backend_devices()) {
    // Covers the full signed ten-bit range, -512 to 511.
    for (int off = -512; off < 512; off++) {
      memset(&insn, 0, sizeof(insn));
      pav_insn_set_dst_ia1_imm(&dev.info, &insn, off);
      // ASSERT ends the test at the first offset that fails, instead of reporting up to 1024 of
      // them per device.
      ASSERT_EQ(pav_insn_dst_ia1_imm(&dev.info, &insn), off) << dev.name;
      EXPECT_EQ(pav_insn_get(&dev.info, &insn, PAV_F_DST_IA_SUBREG), 0u);
      EXPECT_EQ(pav_insn_get(&dev.info, &insn, PAV_F_DST_HSTRIDE), 0u);
      memset(&insn, 0, sizeof(insn));
      pav_insn_set_src0_ia1_imm(&dev.info, &insn, off);
      ASSERT_EQ(pav_insn_src0_ia1_imm(&dev.info, &insn), off) << dev.name;
      EXPECT_EQ(pav_insn_get(&dev.info, &insn, PAV_F_SRC0_IA_SUBREG), 0u);
      // On generation 8 source 1's type ends at bit 94, directly below the offset's top bit at 95,
      // so a write one bit too low would show here.
      EXPECT_EQ(pav_insn_get(&dev.info, &insn, PAV_F_SRC1_HW_TYPE), 0u);
      // Align16 offsets move in steps of 16, so only -512, -496 and so on up to 496 are tried.
      if (off % 16 == 0) {
        memset(&insn, 0, sizeof(insn));
        pav_insn_set_src0_ia16_imm(&dev.info, &insn, off);
        ASSERT_EQ(pav_insn_src0_ia16_imm(&dev.info, &insn), off) << dev.name;
        // The round trip holds for the destination only from generation 8. Below that, -16 and 48
        // have the same low six bits, 0x30, and cannot be told apart; the fixed case after the
        // loops covers those devices.
        if (dev.info.ver >= 8) {
          memset(&insn, 0, sizeof(insn));
          pav_insn_set_dst_ia16_imm(&dev.info, &insn, off);
          ASSERT_EQ(pav_insn_dst_ia16_imm(&dev.info, &insn), off) << dev.name;
          EXPECT_EQ(pav_insn_get(&dev.info, &insn, PAV_F_DST_IA_SUBREG), 0u);
        }
      }
    }
  }
  // Below generation 8 the align16 destination keeps the offset's low six bits only.
  memset(&insn, 0, sizeof(insn));
  pav_insn_set_dst_ia16_imm(&g7, &insn, -16);
  EXPECT_EQ(pav_insn_bits(&insn, 57, 52), 0x30u);
  EXPECT_EQ(pav_insn_bits(&insn, 60, 58), 0u);
}

// Hardware codes per generation column (4-5, 6, 7, 8): register file, then immediate file.
struct type_codes {
  // In the arrays below, -1 marks a type that has no code in that column.
  unsigned type;
  int reg[4];
  int imm[4];
  // Has no column for generations 4 and 5, so its index differs from that of reg and imm.
  int three_src[3]; // 6, 7, 8
};

// A code means nothing without its file and generation: on generation 8, code 10 is HF in a
// register but DF as an immediate, and D is 1 while F is 7, or 0 in the three-source form. No code
// occurs twice within one column, which the reverse lookups in the test depend on.
const type_codes type_table[] = {
  {PAV_TYPE_NF, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1}},
  {PAV_TYPE_DF, {-1, -1, 6, 6}, {-1, -1, -1, 10}, {-1, 3, 3}},
  {PAV_TYPE_F, {7, 7, 7, 7}, {7, 7, 7, 7}, {0, 0, 0}},
  {PAV_TYPE_HF, {-1, -1, -1, 10}, {-1, -1, -1, 11}, {-1, -1, 4}},
  {PAV_TYPE_VF, {-1, -1, -1, -1}, {5, 5, 5, 5}, {-1, -1, -1}},
  {PAV_TYPE_Q, {-1, -1, -1, 9}, {-1, -1, -1, 9}, {-1, -1, -1}},
  {PAV_TYPE_UQ, {-1, -1, -1, 8}, {-1, -1, -1, 8}, {-1, -1, -1}},
  {PAV_TYPE_D, {1, 1, 1, 1}, {1, 1, 1, 1}, {-1, 1, 1}},
  {PAV_TYPE_UD, {0, 0, 0, 0}, {0, 0, 0, 0}, {-1, 2, 2}},
  {PAV_TYPE_W, {3, 3, 3, 3}, {3, 3, 3, 3}, {-1, -1, -1}},
  {PAV_TYPE_UW, {2, 2, 2, 2}, {2, 2, 2, 2}, {-1, -1, -1}},
  {PAV_TYPE_B, {5, 5, 5, 5}, {-1, -1, -1, -1}, {-1, -1, -1}},
  {PAV_TYPE_UB, {4, 4, 4, 4}, {-1, -1, -1, -1}, {-1, -1, -1}},
  {PAV_TYPE_V, {-1, -1, -1, -1}, {6, 6, 6, 6}, {-1, -1, -1}},
  {PAV_TYPE_UV, {-1, -1, -1, -1}, {-1, 4, 4, 4}, {-1, -1, -1}},
};

// Not interchangeable with column() above: generations 4 and 5 share an index here, and that
// function's 4 for generation 8 would run past these four-entry arrays.
int type_col(const korva_device_info &d) { return d.ver >= 8 ? 3 : d.ver == 7 ? 2 : d.ver == 6 ? 1 : 0; }

// Checks each type in both files on each device: a type with a code must encode silently and
// decode back to itself, and one without must return -1 and print a message.
TEST(RegTypes, CodesAndRoundTripsPerGeneration) {
  for (const backend_device &dev : backend_devices()) {
    const korva_device_info *d = &dev.info;
    int c = type_col(dev.info);
    for (const type_codes &t : type_table) {
      for (unsigned file : {unsigned(PAV_GENERAL_REGISTER_FILE), unsigned(PAV_IMMEDIATE_VALUE)}) {
        int want = file == PAV_IMMEDIATE_VALUE ? t.imm[c] : t.reg[c];
        // Captured around this one call, so that the message, or its absence, belongs to this
        // type. GoogleTest allows one stderr capture at a time, so each must be fetched before the
        // next begins.
        testing::internal::CaptureStderr();
        uint32_t got = pav_reg_type_to_hw_type(d, file, t.type);
        std::string err = testing::internal::GetCapturedStderr();
        // The encoder returns an unsigned value, so its failure result 0xffffffff becomes -1
        // through the cast and can be compared with the table.
        EXPECT_EQ(int32_t(got), want) << dev.name << " " << pav_reg_type_letters(t.type);
        if (want < 0) {
          EXPECT_NE(err.find("INVALID"), std::string::npos);
          continue;
        }
        EXPECT_EQ(err, "");
        EXPECT_EQ(pav_hw_type_to_reg_type(d, file, got), int(t.type)) << dev.name << " " << pav_reg_type_letters(t.type);
      }
      // Three-source instructions start at generation 6. The index is 0 for 6, 1 for 7 and 2 for 8
      // and above.
      if (d->ver >= 6) {
        int want3 = t.three_src[d->ver >= 8 ? 2 : d->ver == 7 ? 1 : 0];
        EXPECT_EQ(int32_t(pav_reg_type_to_3src_hw_type(d, t.type)), want3);
        if (want3 >= 0) {
          EXPECT_EQ(pav_3src_hw_type_to_reg_type(d, want3), int(t.type));
        }
      }
    }
  }
}

// Pins the exact messages and a few codes by hand, apart from the table.
TEST(RegTypes, SpecificLookups) {
  korva_device_info g5 = backend_devinfo(50), g6 = backend_devinfo(60), g7 = backend_devinfo(70),
                    g8 = backend_devinfo(80);
  testing::internal::CaptureStderr();
  EXPECT_EQ(int32_t(pav_reg_type_to_hw_type(&g7, PAV_IMMEDIATE_VALUE, PAV_TYPE_UB)), -1);
  // The message says imm_type for the immediate file and reg_type for the register file below. The
  // numbers 12 and 3 are the enum values of UB and HF, so renumbering the types breaks these
  // strings.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pav_reg_type_to_hw_type: INVALID imm_type! type=12\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(int32_t(pav_reg_type_to_hw_type(&g7, PAV_GENERAL_REGISTER_FILE, PAV_TYPE_HF)), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pav_reg_type_to_hw_type: INVALID reg_type! type=3\n");

  EXPECT_EQ(pav_reg_type_to_hw_type(&g6, PAV_IMMEDIATE_VALUE, PAV_TYPE_UV), 4u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(int32_t(pav_reg_type_to_hw_type(&g5, PAV_IMMEDIATE_VALUE, PAV_TYPE_UV)), -1);
  // The text is dropped, but the call is still needed to end the capture.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(pav_hw_type_to_reg_type(&g8, PAV_GENERAL_REGISTER_FILE, 10), int(PAV_TYPE_HF));
  EXPECT_EQ(pav_hw_type_to_reg_type(&g8, PAV_IMMEDIATE_VALUE, 10), int(PAV_TYPE_DF));
  EXPECT_EQ(pav_hw_type_to_reg_type(&g8, PAV_IMMEDIATE_VALUE, 11), int(PAV_TYPE_HF));
  // Generation 7 has a three-bit type field, so a code of 10 cannot occur there and must decode to
  // -1 although generation 8 knows it.
  EXPECT_EQ(pav_hw_type_to_reg_type(&g7, PAV_GENERAL_REGISTER_FILE, 10), -1);
  EXPECT_EQ(pav_3src_hw_type_to_reg_type(&g7, 4), -1);
  // Codes past what the type fields can hold (the lookups index a table by the code).
  for (unsigned code : {16u, 31u, 0xffffffffu}) {
    // 0xffffffff is also what a failed encode returns, so passing that result straight back in
    // yields -1 again.
    EXPECT_EQ(pav_hw_type_to_reg_type(&g8, PAV_GENERAL_REGISTER_FILE, code), -1) << code;
    EXPECT_EQ(pav_hw_type_to_reg_type(&g8, PAV_IMMEDIATE_VALUE, code), -1) << code;
    EXPECT_EQ(pav_3src_hw_type_to_reg_type(&g8, code), -1) << code;
  }

  EXPECT_EQ(pav_reg_type_byte_size(PAV_TYPE_DF), 8);
  EXPECT_EQ(pav_reg_type_byte_size(PAV_TYPE_UB), 1);
  // UV counts as two bytes, the same as UW, although its immediate fills 32 bits.
  EXPECT_EQ(pav_reg_type_byte_size(PAV_TYPE_UV), 2);
  // 15 names no type: the size is -1 and the letters read INVALID.
  EXPECT_EQ(pav_reg_type_byte_size(15), -1);
  EXPECT_STREQ(pav_reg_type_letters(PAV_TYPE_UQ), "UQ");
  EXPECT_STREQ(pav_reg_type_letters(15), "INVALID");
}

TEST(VectorFloat, EncodeAndDecode) {
  struct { float f; int code; } cases[] = {
    {1.0f, 0x30}, {-1.0f, 0xB0}, {0.5f, 0x20}, {2.0f, 0x40}, {3.0f, 0x48}, {31.0f, 0x7F},
    {0.1328125f, 0x01}, {-0.0f, 0x80}, {0.0f, 0x00}, {0.125f, -1}, {-0.125f, -1}, {32.0f, -1},
    {0.1f, -1}, {NAN, -1}, {INFINITY, -1}, {0.0625f, -1}, {1.03125f, -1},
  };
  for (auto c : cases)
    EXPECT_EQ(pav_float_to_vf8(c.f), c.code) << c.f;
  EXPECT_EQ(pav_vf8_to_float(0x10), 0.25f);
  EXPECT_EQ(pav_vf8_to_float(0x7F), 31.0f);
  // -0.0f compares equal to 0.0f, so the sign has to be tested separately.
  EXPECT_TRUE(std::signbit(pav_vf8_to_float(0x80)) && pav_vf8_to_float(0x80) == 0.0f);
  // Every code but the zero patterns round-trips exactly.
  for (int v = 0; v < 256; v++) {
    float f = pav_vf8_to_float(uint8_t(v));
    // The loop includes 0x00 and 0x80, which decode to 0.0 and -0.0; the encoder must tell these
    // apart by their sign.
    EXPECT_EQ(pav_float_to_vf8(f), v) << v;
  }
}

} // namespace
