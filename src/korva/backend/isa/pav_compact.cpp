// Instruction compaction: the expansion tables of generations 7, 7.5 and 8, compacting and
// expanding one instruction, and compacting a whole program with its jumps, relocations and
// annotation offsets.
#include "korva/backend/isa/pav_compact.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "korva/backend/isa/pav_disasm.h"
#include "korva/devinfo/korva_debug.h"
#include "util/mem/memctx.h"

namespace {

// An entry's position is its encoding: a compact instruction stores only the 5-bit index, so
// reordering entries changes what compacted code expands to. Each entry is a 19-bit key, spread by
// control_gen7 on generation 7 and by control_gen8 on generation 8. Bit 17 of 0x28000, for
// example, goes to instruction bit 89 on the former and bit 32 on the latter.
const uint32_t gen7_control[32] = {
  0x00002, 0x04000, 0x04001, 0x04002, 0x04003, 0x04004, 0x04005, 0x04007, 0x04008, 0x04009, 0x0400d,
  0x06000, 0x06001, 0x06002, 0x06003, 0x06004, 0x06005, 0x06007, 0x06009, 0x0600d, 0x06010, 0x06100,
  0x08000, 0x08002, 0x08004, 0x08100, 0x16000, 0x16010, 0x18000, 0x18100, 0x28000, 0x28100,
};
// Keys are 18 bits, laid out by data_type_gen7: in entry 0, 0x08001, bit 0 stands for instruction
// bit 32 and bit 15 for bit 61.
const uint32_t gen7_data_type[32] = {
  0x08001, 0x08020, 0x08021, 0x08061, 0x080bd, 0x082fd, 0x083a1, 0x083a5, 0x083bd, 0x08421, 0x08c20,
  0x08c21, 0x094a5, 0x09ca4, 0x09ca5, 0x0f3bd, 0x0f79d, 0x0f7bc, 0x0f7bd, 0x0ffbc, 0x0020c, 0x0803d,
  0x080a5, 0x08420, 0x094a4, 0x09c84, 0x0a509, 0x0dfbd, 0x0ffbd, 0x0bdac, 0x0a528, 0x0ad28,
};
// Each 15-bit key packs three 5-bit fields, lowest first, for instruction bits 52:48, 68:64 and
// 100:96. Entry 0x1001 thus holds 1, 0 and 4.
const uint16_t gen7_subreg[32] = {
  0x0000, 0x0001, 0x0008, 0x000f, 0x0010, 0x0080, 0x0100, 0x0180, 0x0200, 0x0210, 0x0500,
  0x1000, 0x1001, 0x1081, 0x1082, 0x1083, 0x1084, 0x1087, 0x1088, 0x108e, 0x108f, 0x1180,
  0x11e8, 0x2000, 0x2180, 0x3000, 0x3c87, 0x4000, 0x5000, 0x6000, 0x7000, 0x701c,
};
// One table serves both sources: the same 12-bit key is matched against bits 88:77 for source 0
// and bits 120:109 for source 1.
const uint16_t gen7_src_index[32] = {
  0x000, 0x002, 0x010, 0x012, 0x018, 0x020, 0x028, 0x048, 0x050, 0x070, 0x078,
  0x300, 0x302, 0x308, 0x310, 0x312, 0x320, 0x328, 0x338, 0x340, 0x342, 0x348,
  0x350, 0x360, 0x368, 0x370, 0x371, 0x378, 0x468, 0x469, 0x46a, 0x588,
};
// Keys are 21 bits here, taken from instruction bits 46:35, 94:89 and 63:61 in that order.
// 0x040001 therefore stands for bits 35 and 61.
const uint32_t gen8_data_type[32] = {
  0x040001, 0x040040, 0x040041, 0x0400c1, 0x04015d, 0x0405dd, 0x040741, 0x040745, 0x04075d,
  0x041041, 0x043040, 0x043041, 0x045145, 0x047144, 0x047145, 0x05c75d, 0x05d71d, 0x05d75c,
  0x05d75d, 0x05f75c, 0x00040c, 0x04005d, 0x040145, 0x041040, 0x045144, 0x047104, 0x049209,
  0x05775d, 0x05f75d, 0x04f34c, 0x049248, 0x04b248,
};
// Differs from gen7_subreg only at index 10, 0x0280 here against 0x0500 there, so the two tables
// are not interchangeable.
const uint16_t gen8_subreg[32] = {
  0x0000, 0x0001, 0x0008, 0x000f, 0x0010, 0x0080, 0x0100, 0x0180, 0x0200, 0x0210, 0x0280,
  0x1000, 0x1001, 0x1081, 0x1082, 0x1083, 0x1084, 0x1087, 0x1088, 0x108e, 0x108f, 0x1180,
  0x11e8, 0x2000, 0x2180, 0x3000, 0x3c87, 0x4000, 0x5000, 0x6000, 0x7000, 0x701c,
};
// The index has 2 bits, hence four entries. None has bit 24 or 25 set, so where control_3src_lp
// adds instruction bits 36:35 to the key, only an instruction with both clear can match.
const uint32_t gen8_3src_control[4] = {0x806001, 0x6001, 0x8001, 0x8021};
const uint64_t gen8_3src_source[4] = {
  0x000007272720f000ull, 0x000007272720f002ull, 0x000007272720f008ull, 0x000007272720f020ull,
};

// A run of bits of a value and where it lives in the full instruction.
struct segment {
  // Lowest bit of the run within the packed key or, for copied_3src, within the compact
  // instruction.
  uint8_t value_lo;
  uint8_t insn_lo;
  // Must stay below 32, because scatter builds its mask with a 32-bit shift.
  uint8_t width;
};

// Packs scattered instruction bits into one key that can be looked up in a table. The widening to
// 64 bits comes before the shift because three-source keys have runs starting as high as bit 47.
uint64_t gather(const pav_native_insn *insn, const segment *segs, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; i++)
    v |= uint64_t(pav_insn_bits(insn, segs[i].insn_lo + segs[i].width - 1, segs[i].insn_lo)) << segs[i].value_lo;
  return v;
}

// Inverse of gather for the same segment list. Bits outside the listed runs keep their value, so
// several keys can be laid into one instruction in turn.
void scatter(pav_native_insn *insn, const segment *segs, unsigned n, uint64_t v) {
  for (unsigned i = 0; i < n; i++) {
    uint32_t part = uint32_t(v >> segs[i].value_lo) & ((1u << segs[i].width) - 1);
    pav_insn_set_bits(insn, segs[i].insn_lo + segs[i].width - 1, segs[i].insn_lo, part);
  }
}

#define N(a) (sizeof(a) / sizeof((a)[0]))

// The third run applies to generation 7 only; callers pass a count of 2 for anything older,
// leaving bits 90:89 out of the key.
const segment control_gen7[] = {{0, 8, 16}, {16, 31, 1}, {17, 89, 2}};
// Rearranged so that the generation 7 control keys still apply: key bit 1 moves to instruction bit
// 34 and key bits 3:2 to bits 10:9. Instruction bit 11 has no place in the key, which is why
// pav_compact_insn tests it separately.
const segment control_gen8[] = {{0, 8, 1}, {1, 34, 1}, {2, 9, 2}, {4, 12, 12}, {16, 31, 1}, {17, 32, 2}};
const segment data_type_gen7[] = {{0, 32, 15}, {15, 61, 3}};
const segment data_type_gen8[] = {{0, 35, 12}, {12, 89, 6}, {18, 61, 3}};
const segment subreg_all[] = {{0, 48, 5}, {5, 64, 5}, {10, 96, 5}};
// With an immediate, bits 100:96 are part of the immediate value, so the third field is left out
// of the key.
const segment subreg_no_src1[] = {{0, 48, 5}, {5, 64, 5}};
const segment src0_all[] = {{0, 77, 12}};
const segment src1_all[] = {{0, 109, 12}};

const segment control_3src[] = {{0, 8, 21}, {21, 32, 3}};
// The lp lists cover a few more instruction bits than the plain ones: 36:35 here, and 84, 105 and
// 126 in the source key.
const segment control_3src_lp[] = {{0, 8, 21}, {21, 32, 3}, {24, 35, 2}};
const segment source_3src[] = {{0, 37, 19}, {19, 65, 8}, {27, 86, 5}, {32, 91, 3}, {35, 107, 8},
                               {43, 83, 1}, {44, 104, 1}, {45, 125, 1}};
const segment source_3src_lp[] = {{0, 37, 19}, {19, 65, 8}, {27, 86, 5}, {32, 91, 3}, {35, 107, 8},
                                  {43, 83, 1}, {44, 84, 1}, {45, 104, 2}, {47, 125, 2}};

// Bits of the three-source compact form that are copied straight from the full instruction:
// compact low bit, full low bit, width.
const segment copied_3src[] = {{12, 56, 7}, {28, 64, 1}, {30, 30, 2}, {32, 85, 1}, {33, 106, 1},
                               {34, 73, 3}, {37, 94, 2}, {39, 96, 1}, {40, 115, 3}, {43, 76, 7},
                               {50, 97, 7}, {57, 118, 7}};

// Reads bits hi down to lo of the 64-bit compact form, at most 32 of them. Full width is a
// separate case because shifting a 32-bit one by 32 is undefined.
uint32_t cbits(const pav_compacted_insn *c, unsigned hi, unsigned lo) {
  uint64_t v = uint64_t(c->dw[0]) | uint64_t(c->dw[1]) << 32;
  unsigned width = hi - lo + 1;
  return uint32_t(v >> lo) & (width >= 32 ? 0xffffffffu : (1u << width) - 1);
}

// Bits of value beyond the field width are masked off rather than spilling into neighbouring
// fields.
void set_cbits(pav_compacted_insn *c, unsigned hi, unsigned lo, uint32_t value) {
  uint64_t v = uint64_t(c->dw[0]) | uint64_t(c->dw[1]) << 32;
  unsigned width = hi - lo + 1;
  uint64_t mask = (width >= 64 ? ~0ull : ((1ull << width) - 1)) << lo;
  v = (v & ~mask) | ((uint64_t(value) << lo) & mask);
  c->dw[0] = uint32_t(v);
  c->dw[1] = uint32_t(v >> 32);
}

// Returns the first matching position, which becomes the stored index, or -1 when the key has no
// entry and the instruction has to stay full-size.
template <typename T> int find_index(const T *table, unsigned n, uint64_t value) {
  for (unsigned i = 0; i < n; i++)
    if (table[i] == value)
      return int(i);
  return -1;
}

bool is_lp_gen8(const korva_device_info *d) { return d->ver >= 8 && d->platform == KORVA_PLATFORM_SMR; }

// An opcode with no description row counts as not three-source and goes through the ordinary
// layout.
bool is_three_src(const pav_isa_info *isa, unsigned hw_opcode) {
  const pav_opcode_row *row = pav_opcode_desc_hw(isa, hw_opcode);
  return row && row->nsrc == 3;
}

// Succeeds only if both keys are among the four table entries; the remaining operand bits are
// copied verbatim. dst is written only on success.
bool compact_3src(const pav_compact_tables *t, pav_compacted_insn *dst, const pav_native_insn *src) {
  const korva_device_info *d = t->isa->devinfo;
  if (d->ver < 8)
    return false;
  bool lp = is_lp_gen8(d);
  // Outside the lp layout these two bits are in neither key nor the copied runs, so a set bit
  // would be lost.
  if (!lp && pav_insn_bits(src, 36, 35) != 0)
    return false;
  uint64_t control = lp ? gather(src, control_3src_lp, N(control_3src_lp)) : gather(src, control_3src, N(control_3src));
  uint64_t source = lp ? gather(src, source_3src_lp, N(source_3src_lp)) : gather(src, source_3src, N(source_3src));
  int ci = find_index(gen8_3src_control, 4, control);
  int si = find_index(gen8_3src_source, 4, source);
  if (ci < 0 || si < 0)
    return false;
  pav_compacted_insn c = {};
  set_cbits(&c, 6, 0, pav_insn_bits(src, 6, 0));
  set_cbits(&c, 9, 8, unsigned(ci));
  set_cbits(&c, 11, 10, unsigned(si));
  for (const segment &s : copied_3src)
    set_cbits(&c, s.value_lo + s.width - 1, s.value_lo, pav_insn_bits(src, s.insn_lo + s.width - 1, s.insn_lo));
  // Marks the compact form. The copied runs leave bit 29 free, going from bit 28 straight to bits
  // 31:30.
  set_cbits(&c, 29, 29, 1);
  *dst = c;
  return true;
}

// Starts from zero, so an instruction bit covered by no key and no copied run comes out clear. The
// segment lists must be chosen by the same lp test as in compact_3src, or the keys land in the
// wrong bits.
void uncompact_3src(const pav_compact_tables *t, pav_native_insn *dst, const pav_compacted_insn *src) {
  bool lp = is_lp_gen8(t->isa->devinfo);
  pav_native_insn f = {};
  pav_insn_set_bits(&f, 6, 0, cbits(src, 6, 0));
  uint64_t control = gen8_3src_control[cbits(src, 9, 8)];
  uint64_t source = gen8_3src_source[cbits(src, 11, 10)];
  if (lp) {
    scatter(&f, control_3src_lp, N(control_3src_lp), control);
    scatter(&f, source_3src_lp, N(source_3src_lp), source);
  } else {
    scatter(&f, control_3src, N(control_3src), control);
    scatter(&f, source_3src, N(source_3src), source);
  }
  for (const segment &s : copied_3src)
    pav_insn_set_bits(&f, s.insn_lo + s.width - 1, s.insn_lo, cbits(src, s.value_lo + s.width - 1, s.value_lo));
  *dst = f;
}

bool has_immediate(const korva_device_info *d, const pav_native_insn *insn) {
  int type;
  return pav_insn_imm_type(d, insn, &type);
}

} // namespace

// Chooses by main version, so 7.5 shares the tables of 7. For any other generation it returns
// false and leaves tables as it was, and callers then keep or refuse the code as it stands.
bool pav_compact_tables_init(pav_compact_tables *tables, const pav_isa_info *isa) {
  const korva_device_info *d = isa->devinfo;
  if (d->ver == 7) {
    *tables = {isa, gen7_control, gen7_data_type, gen7_subreg, gen7_src_index, gen7_src_index};
    return true;
  }
  if (d->ver == 8) {
    *tables = {isa, gen7_control, gen8_data_type, gen8_subreg, gen7_src_index, gen7_src_index};
    return true;
  }
  return false;
}

// Source 0 is tested first, so its type is the one reported if both register files read as
// immediate. When neither does, type is left unset and must not be read.
bool pav_insn_imm_type(const korva_device_info *d, const pav_native_insn *insn, int *type) {
  if (pav_insn_get(d, insn, PAV_F_SRC0_REG_FILE) == PAV_IMMEDIATE_VALUE) {
    *type = pav_hw_type_to_reg_type(d, PAV_IMMEDIATE_VALUE, pav_insn_get(d, insn, PAV_F_SRC0_HW_TYPE));
    return true;
  }
  if (pav_insn_get(d, insn, PAV_F_SRC1_REG_FILE) == PAV_IMMEDIATE_VALUE) {
    *type = pav_hw_type_to_reg_type(d, PAV_IMMEDIATE_VALUE, pav_insn_get(d, insn, PAV_F_SRC1_HW_TYPE));
    return true;
  }
  return false;
}

// Replaces groups of instruction bits by table indices and gives up at the first group without an
// entry. Success does not prove that nothing was lost: instruction bits 7 and 29, for instance,
// have no place in the compact form and are dropped. Expanding the result and comparing, as
// compact_checked does, is what proves it. dst is untouched on failure.
bool pav_compact_insn(const pav_compact_tables *t, pav_compacted_insn *dst, const pav_native_insn *src) {
  const korva_device_info *d = t->isa->devinfo;
  unsigned opcode = pav_insn_bits(src, 6, 0);
  if (is_three_src(t->isa, opcode))
    return compact_3src(t, dst, src);

  bool imm = has_immediate(d, src);
  uint32_t imm_value = src->dw[3];
  if (imm) {
    if (d->ver <= 5)
      return false;
    int32_t v = int32_t(imm_value);
    // The compact form has 13 bits for the immediate and expansion sign-extends them, so 4095 and
    // -4096 are the limits; 4096 would come back as -4096.
    if (v < -4096 || v > 4095)
      return false;
  }
  const pav_opcode_row *row = pav_opcode_desc_hw(t->isa, opcode);
  // Bit 127 is also the sign bit of an immediate, so a small negative value would pass the range
  // test above; sends with it set are turned away here.
  if (row && (row->ir == PAV_OPCODE_SEND || row->ir == PAV_OPCODE_SENDC) && pav_insn_bits(src, 127, 127))
    return false;
  // Bits 95:91 belong to no key before generation 8.
  if (d->verx10 <= 75 && pav_insn_bits(src, 95, 91) != 0)
    return false;
  // On generation 8 the data type key takes bits 94:89, leaving only bit 95 of that group
  // uncovered, along with bit 11.
  if (d->ver >= 8 && (pav_insn_bits(src, 95, 95) || pav_insn_bits(src, 11, 11)))
    return false;
  if (pav_insn_bits(src, 47, 47))
    return false;

  bool gen8 = d->ver >= 8;
  uint64_t control = gen8 ? gather(src, control_gen8, N(control_gen8)) : gather(src, control_gen7, d->ver == 7 ? 3 : 2);
  int ci = find_index(t->control, 32, control);
  if (ci < 0)
    return false;
  uint64_t data_type = gen8 ? gather(src, data_type_gen8, N(data_type_gen8)) : gather(src, data_type_gen7, N(data_type_gen7));
  int di = find_index(t->data_type, 32, data_type);
  if (di < 0)
    return false;
  // For an immediate the top five key bits are zero, so only table entries below 0x400 can match.
  uint64_t subreg = imm ? gather(src, subreg_no_src1, 2) : gather(src, subreg_all, 3);
  int ri = find_index(t->subreg, 32, subreg);
  if (ri < 0)
    return false;
  int s0 = find_index(t->src0, 32, gather(src, src0_all, 1));
  if (s0 < 0)
    return false;
  // An immediate needs no source 1 index; its high bits use that field instead.
  int s1 = 0;
  if (!imm) {
    s1 = find_index(t->src1, 32, gather(src, src1_all, 1));
    if (s1 < 0)
      return false;
  }

  pav_compacted_insn c = {};
  set_cbits(&c, 6, 0, opcode);
  set_cbits(&c, 7, 7, pav_insn_bits(src, 30, 30));
  set_cbits(&c, 12, 8, unsigned(ci));
  set_cbits(&c, 17, 13, unsigned(di));
  set_cbits(&c, 22, 18, unsigned(ri));
  set_cbits(&c, 23, 23, pav_insn_bits(src, 28, 28));
  set_cbits(&c, 27, 24, pav_insn_bits(src, 27, 24));
  if (d->ver <= 6)
    set_cbits(&c, 28, 28, pav_insn_bits(src, 89, 89));
  // Expansion never sets bit 29 of the full form, which keeps the two forms distinguishable.
  set_cbits(&c, 29, 29, 1);
  set_cbits(&c, 34, 30, unsigned(s0));
  set_cbits(&c, 47, 40, pav_insn_bits(src, 60, 53));
  set_cbits(&c, 55, 48, pav_insn_bits(src, 76, 69));
  if (imm) {
    // The value is split into five high bits and eight low bits: 300 is 0x12c, stored as 1 here
    // and 0x2c in bits 63:56. For -1 the parts are 0x1f and 0xff.
    set_cbits(&c, 39, 35, (imm_value >> 8) & 0x1f);
    set_cbits(&c, 63, 56, imm_value & 0xff);
  } else {
    set_cbits(&c, 39, 35, unsigned(s1));
    set_cbits(&c, 63, 56, pav_insn_bits(src, 108, 101));
  }
  *dst = c;
  return true;
}

// Rebuilds the full instruction from zero in a local and stores it at the end. The only failure is
// a three-source opcode before generation 8, and dst is then left unwritten.
bool pav_uncompact_with_tables(const pav_compact_tables *t, pav_native_insn *dst, const pav_compacted_insn *src) {
  const korva_device_info *d = t->isa->devinfo;
  unsigned opcode = cbits(src, 6, 0);
  if (is_three_src(t->isa, opcode)) {
    if (d->ver < 8)
      return false;
    uncompact_3src(t, dst, src);
    return true;
  }
  pav_native_insn f = {};
  bool gen8 = d->ver >= 8;
  pav_insn_set_bits(&f, 6, 0, opcode);
  pav_insn_set_bits(&f, 30, 30, cbits(src, 7, 7));
  uint64_t control = t->control[cbits(src, 12, 8)];
  if (gen8)
    scatter(&f, control_gen8, N(control_gen8), control);
  else
    scatter(&f, control_gen7, d->ver == 7 ? 3 : 2, control);
  uint64_t data_type = t->data_type[cbits(src, 17, 13)];
  if (gen8)
    scatter(&f, data_type_gen8, N(data_type_gen8), data_type);
  else
    scatter(&f, data_type_gen7, N(data_type_gen7), data_type);
  pav_insn_set_bits(&f, 28, 28, cbits(src, 23, 23));
  pav_insn_set_bits(&f, 27, 24, cbits(src, 27, 24));
  if (d->ver <= 6)
    pav_insn_set_bits(&f, 89, 89, cbits(src, 28, 28));
  scatter(&f, src0_all, 1, t->src0[cbits(src, 34, 30)]);
  pav_insn_set_bits(&f, 60, 53, cbits(src, 47, 40));
  pav_insn_set_bits(&f, 76, 69, cbits(src, 55, 48));

  uint64_t subreg = t->subreg[cbits(src, 22, 18)];
  // The test reads the partly built instruction, so the keys holding register files and types must
  // be scattered before this point. The answer decides whether the remaining fields are source 1
  // or an immediate.
  if (has_immediate(d, &f)) {
    scatter(&f, subreg_no_src1, 2, subreg);
    uint32_t imm13 = cbits(src, 39, 35) << 8 | cbits(src, 63, 56);
    // Moves bit 12 up to the sign position and shifts back arithmetically: 0x1fff becomes
    // 0xfff80000 and then -1.
    f.dw[3] = uint32_t(int32_t(imm13 << 19) >> 19);
  } else {
    scatter(&f, subreg_all, 3, subreg);
    scatter(&f, src1_all, 1, t->src1[cbits(src, 39, 35)]);
    pav_insn_set_bits(&f, 108, 101, cbits(src, 63, 56));
  }
  *dst = f;
  return true;
}

// Sets up the tables on each call; a loop over many instructions does better to initialise them
// once and call pav_uncompact_with_tables.
bool pav_uncompact_insn(const pav_isa_info *isa, pav_native_insn *dst, const pav_compacted_insn *src) {
  pav_compact_tables t;
  if (!pav_compact_tables_init(&t, isa))
    return false;
  return pav_uncompact_with_tables(&t, dst, src);
}

// Works on a full-size instruction. counts[i] is the number of compacted instructions before
// original instruction i, and old_index is this one's original number. The opcode is not checked
// for being a jump, so the caller must pass only jumps, or ordinary operand bits would be
// rewritten.
void pav_compact_fix_jumps(const pav_isa_info *isa, pav_native_insn *insn, int old_index,
                           const int *counts, int num_counts) {
  const korva_device_info *d = isa->devinfo;
  const pav_opcode_row *row = pav_opcode_desc_hw(isa, pav_insn_bits(insn, 6, 0));
  if (!row || d->ver < 6)
    return;
  bool gen8 = d->ver >= 8;
  auto fix = [&](int32_t jump) -> int32_t {
    // Distances are in units of 8 bytes, two per full-size instruction. Instruction i moves from
    // unit 2i to 2i - counts[i], which gives the formula below. With counts[2] = 1 and counts[10]
    // = 5, a jump of 16 from 2 to 10 becomes 16 + 1 - 5 = 12, and the backward jump of -16 becomes
    // -16 + 5 - 1 = -12.
    int target = old_index + jump / 2;
    // A target outside the compacted range has no count, so its distance is kept.
    if (old_index < 0 || old_index >= num_counts || target < 0 || target >= num_counts)
      return jump;
    return jump + counts[old_index] - counts[target];
  };
  // Generation 8 stores a 32-bit distance in bytes, older ones a 16-bit distance already in 8-byte
  // units. The int16_t conversion keeps backward jumps negative.
  int32_t jip = gen8 ? int32_t(insn->dw[3]) / 8 : int16_t(pav_insn_bits(insn, 111, 96));
  jip = fix(jip);
  if (gen8)
    insn->dw[3] = uint32_t(jip * 8);
  else
    pav_insn_set_bits(insn, 111, 96, uint32_t(jip));
  // For these opcodes the second field is not treated as a distance and must be left alone; ELSE
  // gains one on generation 8.
  bool fix_uip = row->ir != PAV_OPCODE_ENDIF && row->ir != PAV_OPCODE_WHILE &&
                 !(row->ir == PAV_OPCODE_ELSE && !gen8);
  if (!fix_uip)
    return;
  int32_t uip = gen8 ? int32_t(insn->dw[2]) / 8 : int16_t(pav_insn_bits(insn, 127, 112));
  uip = fix(uip);
  if (gen8)
    insn->dw[2] = uint32_t(uip * 8);
  else
    pav_insn_set_bits(insn, 127, 112, uint32_t(uip));
}

namespace {

// Mismatch reports are printed only when at least one shader stage is being dumped.
bool debug_dumps_any_stage(void) {
  korva_debug_init_once();
  for (uint32_t bit : {KORVA_DEBUG_VS, KORVA_DEBUG_TCS, KORVA_DEBUG_TES, KORVA_DEBUG_GS, KORVA_DEBUG_FS, KORVA_DEBUG_CS})
    if (korva_debug_flag_test(bit))
      return true;
  return false;
}

// Readies an instruction for compaction without changing what it does: the unused source-1 type
// of a source-0 immediate is cleared, and a D move-like of a small immediate becomes UD.
void prepare(const pav_isa_info *isa, pav_native_insn *insn) {
  const korva_device_info *d = isa->devinfo;
  if (pav_insn_get(d, insn, PAV_F_SRC0_REG_FILE) != PAV_IMMEDIATE_VALUE)
    return;
  int type = pav_hw_type_to_reg_type(d, PAV_IMMEDIATE_VALUE, pav_insn_get(d, insn, PAV_F_SRC0_HW_TYPE));
  const pav_opcode_row *row = pav_opcode_desc_hw(isa, pav_insn_bits(insn, 6, 0));
  if (d->ver >= 6 && d->ver <= 7) {
    // Bits 46:44 are part of the generation 7 data type key, so a leftover value there could keep
    // the key from matching any entry.
    if (!(row && row->ir == PAV_OPCODE_DIM && d->verx10 == 75))
      pav_insn_set_bits(insn, 46, 44, 0);
  } else if (d->ver >= 8) {
    // A 64-bit immediate extends into dword 2, where bits 94:91 are part of its value, so those
    // types are skipped.
    if (type != PAV_TYPE_DF && type != PAV_TYPE_Q && type != PAV_TYPE_UQ)
      pav_insn_set_bits(insn, 94, 91, 0);
  }
  int32_t imm = int32_t(insn->dw[3]);
  int dst_type = pav_hw_type_to_reg_type(d, pav_insn_get(d, insn, PAV_F_DST_REG_FILE), pav_insn_get(d, insn, PAV_F_DST_HW_TYPE));
  // A small D immediate has the same 32 bits when read as UD. A conditional modifier would judge
  // the result by its sign, so its presence blocks the change.
  if (imm >= -4096 && imm <= 4095 && pav_insn_get(d, insn, PAV_F_COND_MODIFIER) == 0 &&
      type == PAV_TYPE_D && dst_type == PAV_TYPE_D) {
    pav_insn_set(d, insn, PAV_F_DST_HW_TYPE, pav_reg_type_to_hw_type(d, PAV_GENERAL_REGISTER_FILE, PAV_TYPE_UD));
    pav_insn_set(d, insn, PAV_F_SRC0_HW_TYPE, pav_reg_type_to_hw_type(d, PAV_IMMEDIATE_VALUE, PAV_TYPE_UD));
  }
}

void report_mismatch(const pav_isa_info *isa, const pav_native_insn *before, const pav_native_insn *after) {
  fprintf(stderr, "Instruction compact/uncompact changed (gen%d):\n", isa->devinfo->ver);
  fprintf(stderr, "  before: ");
  pav_disasm_insn(stderr, isa, before, true, 0, nullptr);
  fprintf(stderr, "  after:  ");
  pav_disasm_insn(stderr, isa, after, false, 0, nullptr);
  fprintf(stderr, "  changed bits:\n");
  for (unsigned b = 0; b < 128; b++) {
    unsigned x = pav_insn_bits(before, b, b), y = pav_insn_bits(after, b, b);
    if (x != y)
      fprintf(stderr, "  bit %d, %s to %s\n", b, x ? "set" : "unset", y ? "set" : "unset");
  }
}

// Compacts insn into c, keeping it only when expanding it gives the instruction back.
bool compact_checked(const pav_compact_tables *t, pav_compacted_insn *c, const pav_native_insn *insn, bool report) {
  // c may already be filled in when a later step fails, so callers may use it only when this
  // function returns true.
  if (!pav_compact_insn(t, c, insn))
    return false;
  pav_native_insn back;
  if (!pav_uncompact_with_tables(t, &back, c))
    return false;
  // Compares all 128 bits, which catches instruction bits that compaction dropped without
  // refusing.
  if (memcmp(&back, insn, sizeof(back)) == 0)
    return true;
  if (report)
    report_mismatch(t->isa, insn, &back);
  return false;
}

// Gives the signed distance in bytes from the WHILE to its target, whatever unit the generation
// stores. In the default case a field of 0xfff0 is -16, or -128 bytes: eight full-size
// instructions back.
int32_t while_distance(const korva_device_info *d, const pav_native_insn *insn) {
  switch (d->ver) {
  case 8: return int32_t(insn->dw[3]);
  case 4: return int16_t(pav_insn_bits(insn, 111, 96)) * 16;
  case 6: return int16_t(pav_insn_bits(insn, 63, 48)) * 8;
  default: return int16_t(pav_insn_bits(insn, 111, 96)) * 8;
  }
}

// The 16-byte form of the instruction at `at`, compacted or not.
void read_insn(const pav_compact_tables *t, const uint8_t *at, bool is_compact, pav_native_insn *full) {
  if (!is_compact) {
    memcpy(full, at, 16);
    return;
  }
  pav_compacted_insn ci;
  memcpy(&ci, at, 8);
  // The result needs no test here: a compact form written by the compaction loop has already been
  // expanded once by compact_checked.
  pav_uncompact_with_tables(t, full, &ci);
}

// Offsets are in bytes from the start of the store and must point at a full-size instruction. An
// unknown opcode gives -1.
int ir_opcode_at(const pav_eu_codegen *p, uint32_t offset) {
  const pav_native_insn *insn = (const pav_native_insn *)((const uint8_t *)p->store + offset);
  const pav_opcode_row *row = pav_opcode_desc_hw(p->isa, pav_insn_bits(insn, 6, 0));
  return row ? row->ir : -1;
}

} // namespace

// Packs the code in place, then repairs what depends on positions: jumps, relocations and
// annotation offsets. It expects full-size instructions from start_offset to the end. Each early
// return leaves the program as it was, still valid but uncompacted.
void pav_eu_compact_program(pav_eu_codegen *p, uint32_t start_offset, pav_disasm_info *disasm) {
  const korva_device_info *d = p->devinfo;
  korva_debug_init_once();
  if (korva_debug_flag_test(KORVA_DEBUG_NOCOMPACT))
    return;
  pav_compact_tables t;
  if (!pav_compact_tables_init(&t, p->isa))
    return;
  uint32_t end = p->next_insn_offset;
  // The arithmetic below divides by 16, so the start must lie on a full instruction boundary; an
  // empty range has nothing to do.
  if (start_offset >= end || start_offset % 16 != 0)
    return;
  uint32_t size = end - start_offset;
  int n = int(size / 16);
  // counts has one extra entry for the end of the program; slot one per 8 bytes plus the end.
  int *counts = (int *)memctx_zalloc_array(p->mem_ctx, sizeof(int), uint32_t(n) + 1);
  // Maps a new position back to the original instruction number; only entries where an instruction
  // starts are filled in.
  int *slot = (int *)memctx_zalloc_array(p->mem_ctx, sizeof(int), size / 8 + 1);
  if (!counts || !slot) {
    memctx_free(counts);
    memctx_free(slot);
    return;
  }
  uint8_t *base = (uint8_t *)p->store + start_offset;
  bool report = debug_dumps_any_stage();

  // r reads, w writes and c counts compacted instructions. For full, compact, compact, full, the
  // new offsets are 0, 16, 24 and 32 with the end at 48; counts becomes 0, 0, 1, 2, 2, and
  // slot[0], slot[2], slot[3], slot[4] and slot[6] hold 0 to 4.
  uint32_t r = 0, w = 0;
  int c = 0;
  while (r < size) {
    slot[w / 8] = int(r / 16);
    // Recorded before the instruction is handled, so the count covers only those ahead of it.
    counts[r / 16] = c;
    pav_native_insn orig;
    // Copied out first because the write below may overlap the bytes being read; w never passes r,
    // so unread instructions are not overwritten.
    memcpy(&orig, base + r, 16);
    pav_native_insn work = orig;
    prepare(p->isa, &work);
    pav_compacted_insn compacted;
    if (compact_checked(&t, &compacted, &work, report)) {
      memcpy(base + w, &compacted, 8);
      c++;
      w += 8;
    } else {
      // Writes the original rather than the prepared copy, so an instruction that stays full-size
      // keeps its exact encoding.
      memmove(base + w, &orig, 16);
      w += 16;
    }
    r += 16;
  }
  // The extra entries for the end let a jump to just past the last instruction be adjusted like
  // any other.
  counts[n] = c;
  slot[w / 8] = n;
  uint32_t new_size = w;

  // Jump distances shrink with the code between the jump and its target.
  for (uint32_t off = 0; off < new_size;) {
    uint8_t *at = base + off;
    bool is_compact = pav_insn_is_compacted(at);
    int old_index = slot[off / 8];
    // Both forms keep the opcode in bits 6:0: only a jump is expanded.
    const pav_opcode_row *row = pav_opcode_desc_hw(p->isa, at[0] & 0x7f);
    int ir = row ? row->ir : -1;
    pav_native_insn full;
    switch (ir) {
    case PAV_OPCODE_IF:
    case PAV_OPCODE_IFF:
    case PAV_OPCODE_ELSE:
    case PAV_OPCODE_ENDIF:
    case PAV_OPCODE_WHILE:
    case PAV_OPCODE_BREAK:
    case PAV_OPCODE_CONTINUE:
    case PAV_OPCODE_HALT:
      read_insn(&t, at, is_compact, &full);
      // Passing n + 1 makes the end of the program a valid target.
      pav_compact_fix_jumps(p->isa, &full, old_index, counts, n + 1);
      if (is_compact) {
        pav_compacted_insn ci;
        if (compact_checked(&t, &ci, &full, report))
          memcpy(at, &ci, 8);
      } else {
        memcpy(at, &full, 16);
      }
      break;
    case PAV_OPCODE_ADD:
      if (is_compact)
        break;
      memcpy(&full, at, 16);
      if (pav_insn_get(d, &full, PAV_F_DST_REG_FILE) == PAV_ARCHITECTURE_REGISTER_FILE &&
          pav_insn_get(d, &full, PAV_F_DST_REG_NR) == PAV_ARF_IP) {
        // An ADD to the instruction pointer is a jump whose immediate is in bytes. From
        // instruction 3, 80 bytes is 10 units, so the target is 8; with counts of 1 and 4 the new
        // distance is 10 + 1 - 4 = 7 units, or 56 bytes.
        int32_t jump = int32_t(full.dw[3]) / 8;
        int target = old_index + jump / 2;
        if (target >= 0 && target <= n)
          full.dw[3] = uint32_t((jump + counts[old_index] - counts[target]) * 8);
        memcpy(at, &full, 16);
      }
      break;
    default:
      break;
    }
    // Repairing a jump does not change its size, so counts and slot stay valid throughout this
    // pass.
    off += is_compact ? 8 : 16;
  }

  // An odd number of compacted instructions leaves the end on an 8-byte boundary, and a compact
  // NOP fills the gap. It fits in the existing space, since at least one instruction gave up 8
  // bytes.
  if (new_size % 16 != 0) {
    pav_native_insn nop = {};
    pav_insn_set_bits(&nop, 6, 0, pav_opcode_desc(p->isa, PAV_OPCODE_NOP)->hw);
    pav_compacted_insn cnop = {};
    set_cbits(&cnop, 6, 0, nop.dw[0] & 0x7f);
    set_cbits(&cnop, 29, 29, 1);
    memcpy(base + new_size, &cnop, 8);
    new_size += 8;
  }
  p->next_insn_offset = start_offset + new_size;
  // Counts 16-byte units from the start of the store, so two compact instructions count as one.
  p->nr_insn = p->next_insn_offset / 16;

  for (uint32_t i = 0; i < p->num_relocs; i++) {
    pav_shader_reloc &rel = p->relocs[i];
    if (rel.offset < start_offset || rel.offset >= end)
      continue;
    // Each compacted instruction ahead of the relocation moves it 8 bytes down. In the
    // four-instruction example above, offset 48 falls in instruction 3 with a count of 2 and
    // becomes 32. An offset inside an instruction keeps its distance from that instruction's
    // start.
    rel.offset -= 8 * uint32_t(counts[(rel.offset - start_offset) / 16]);
  }

  if (disasm) {
    // The cursor is shared by the whole walk and only moves forward, so groups have to be listed
    // in ascending offset order.
    uint32_t cursor = 0;
    for (pav_disasm_group *g = disasm->first; g; g = g->next) {
      if (g->offset < start_offset)
        continue;
      uint32_t want = (g->offset - start_offset) / 16;
      // Steps over the new code until it reaches the instruction whose original number the group
      // named.
      while (cursor < w && uint32_t(slot[cursor / 8]) < want)
        cursor += pav_insn_is_compacted(base + cursor) ? 8 : 16;
      g->offset = start_offset + cursor;
    }
  }
  memctx_free(counts);
  memctx_free(slot);
}

// Finds the WHILE closing the loop around offset. It steps 16 bytes at a time, so it must run
// before compaction. A result of 0 means none was found, which cannot be confused with a match
// because the search starts at offset + 16.
uint32_t pav_find_loop_end(const pav_eu_codegen *p, uint32_t offset) {
  for (uint32_t off = offset + 16; off < p->next_insn_offset; off += 16) {
    if (ir_opcode_at(p, off) != PAV_OPCODE_WHILE)
      continue;
    const pav_native_insn *insn = (const pav_native_insn *)((const uint8_t *)p->store + off);
    // A WHILE jumping to a point after offset closes a loop that began later and is skipped. For
    // offset 64, a WHILE at 160 with distance -64 targets 96 and is passed over, while one at 224
    // with distance -192 targets 32 and is returned. Signed 64-bit arithmetic keeps the negative
    // distance from wrapping.
    if (int64_t(off) + while_distance(p->devinfo, insn) <= int64_t(offset))
      return off;
  }
  return 0;
}

// Like pav_find_loop_end, this needs uncompacted code and returns 0 when nothing is found. depth
// counts the IFs opened after offset, so an ELSE, ENDIF or HALT inside one of them does not end
// the block.
uint32_t pav_find_next_block_end(const pav_eu_codegen *p, uint32_t offset) {
  int depth = 0;
  for (uint32_t off = offset + 16; off < p->next_insn_offset; off += 16) {
    switch (ir_opcode_at(p, off)) {
    case PAV_OPCODE_IF:
      depth++;
      break;
    case PAV_OPCODE_ENDIF:
      if (depth == 0)
        return off;
      depth--;
      break;
    case PAV_OPCODE_WHILE: {
      const pav_native_insn *insn = (const pav_native_insn *)((const uint8_t *)p->store + off);
      // A loop lying wholly after offset is passed over; this break leaves only the switch and the
      // scan goes on. A WHILE reaching back to offset or earlier ends the block at any depth.
      if (int64_t(off) + while_distance(p->devinfo, insn) > int64_t(offset))
        break;
      return off;
    }
    case PAV_OPCODE_ELSE:
    case PAV_OPCODE_HALT:
      if (depth == 0)
        return off;
      break;
    default:
      break;
    }
  }
  return 0;
}
