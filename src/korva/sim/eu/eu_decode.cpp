// Decoding a native instruction into korva-sim's plain record: the fields are read at their
// hardware positions for the device's generation, compacted instructions are expanded through
// the generation's index tables first, and region, type and jump codes become plain numbers.
#include <string.h>

#include "korva/sim/eu/eu.h"
#include "korva/sim/eu/eu_internal.h"

namespace {

// The bit positions are those of the full 16-byte form, so a compacted instruction must be
// expanded before any field is read through here.
uint32_t get(const ksim_eu_device &d, const pav_native_insn &i, pav_insn_field f)
{
   return pav_insn_get(&d.info, &i, f);
}

// Code 0 is stride 0 and code n is 2 to the power n - 1: code 4 gives 8, code 6 gives 32. Code 0xf
// becomes UINT8_MAX, a marker no real stride reaches. decode_src refuses codes 7 to 14 first, so
// the result fits a byte.
unsigned vstride_of(unsigned code)
{
   return code == 0xf ? UINT8_MAX : code ? 1u << (code - 1) : 0;
}

unsigned hstride_of(unsigned code)
{
   return code ? 1u << (code - 1) : 0;
}

// The register file takes part in the lookup, so callers read it before the type. On failure *type
// is left as it was and *error names the operand.
bool type_of(const ksim_eu_device &d, unsigned file, unsigned code, uint8_t *type, const char *what,
             std::string *error)
{
   const int t = pav_hw_type_to_reg_type(&d.info, file, code);
   if (t < 0) {
      *error = std::string(what) + " has hardware type " + std::to_string(code) +
               ", which the generation does not have";
      return false;
   }
   *type = (uint8_t)t;
   return true;
}

void set_swizzle(ksim_eu_operand *o, unsigned x, unsigned y, unsigned z, unsigned w)
{
   o->swizzle[0] = (uint8_t)x;
   o->swizzle[1] = (uint8_t)y;
   o->swizzle[2] = (uint8_t)z;
   o->swizzle[3] = (uint8_t)w;
}

// Reads out->align16, which must be set before the call. Only the fields of the addressing mode in
// use are filled: an indirect destination leaves nr and subnr as the reset left them, a direct one
// leaves addr_subnr and addr_imm.
bool decode_dst(const ksim_eu_device &d, const pav_native_insn &i, ksim_eu_insn *out, std::string *error)
{
   ksim_eu_operand &o = out->dst;
   o.file = (uint8_t)get(d, i, PAV_F_DST_REG_FILE);
   // Where the file field says immediate, the type code is looked up as a general register's;
   // o.file still keeps the encoded file.
   if (!type_of(d, o.file == PAV_IMMEDIATE_VALUE ? (unsigned)PAV_GENERAL_REGISTER_FILE : (unsigned)o.file,
                get(d, i, PAV_F_DST_HW_TYPE), &o.type, "the destination", error))
      return false;
   o.indirect = get(d, i, PAV_F_DST_ADDR_MODE) != 0;
   if (o.indirect) {
      o.addr_subnr = (uint8_t)get(d, i, PAV_F_DST_IA_SUBREG);
      o.addr_imm = (int16_t)(out->align16 ? pav_insn_dst_ia16_imm(&d.info, &i)
                                          : pav_insn_dst_ia1_imm(&d.info, &i));
   } else {
      o.nr = (uint8_t)get(d, i, PAV_F_DST_REG_NR);
      // Align16 counts subregisters in 16-byte halves, so 1 means byte 16; align1 already gives a
      // byte offset.
      o.subnr = (uint8_t)(out->align16 ? get(d, i, PAV_F_DST_DA16_SUBREG) * 16
                                       : get(d, i, PAV_F_DST_DA1_SUBREG));
   }
   if (out->align16) {
      // Align16 picks components with the write mask and has no stride of its own, so the channels
      // are contiguous. In align1 the mask is not written here.
      o.writemask = (uint8_t)get(d, i, PAV_F_DST_DA16_WRITEMASK);
      o.hstride = 1;
   } else {
      o.hstride = (uint8_t)hstride_of(get(d, i, PAV_F_DST_HSTRIDE));
   }
   return true;
}

// Source n (0 or 1) of a one- or two-source instruction.
bool decode_src(const ksim_eu_device &d, const pav_native_insn &i, unsigned n, ksim_eu_insn *out,
                std::string *error)
{
   ksim_eu_operand &o = out->src[n];
   // One row per source, in the order the f[] indices below expect. There is no entry for the z
   // swizzle: align16 keeps it in the bits of the horizontal stride, so entry 8 serves as the
   // stride in align1 and as z in align16.
   static const pav_insn_field fields[2][14] = {
      {PAV_F_SRC0_REG_FILE, PAV_F_SRC0_HW_TYPE, PAV_F_SRC0_ADDR_MODE, PAV_F_SRC0_REG_NR,
       PAV_F_SRC0_DA1_SUBREG, PAV_F_SRC0_DA16_SUBREG, PAV_F_SRC0_VSTRIDE, PAV_F_SRC0_WIDTH,
       PAV_F_SRC0_HSTRIDE, PAV_F_SRC0_SWZ_X, PAV_F_SRC0_SWZ_Y, PAV_F_SRC0_SWZ_W, PAV_F_SRC0_NEGATE,
       PAV_F_SRC0_ABS},
      {PAV_F_SRC1_REG_FILE, PAV_F_SRC1_HW_TYPE, PAV_F_SRC1_ADDR_MODE, PAV_F_SRC1_REG_NR,
       PAV_F_SRC1_DA1_SUBREG, PAV_F_SRC1_DA16_SUBREG, PAV_F_SRC1_VSTRIDE, PAV_F_SRC1_WIDTH,
       PAV_F_SRC1_HSTRIDE, PAV_F_SRC1_SWZ_X, PAV_F_SRC1_SWZ_Y, PAV_F_SRC1_SWZ_W, PAV_F_SRC1_NEGATE,
       PAV_F_SRC1_ABS},
   };
   const pav_insn_field *f = fields[n];
   o.file = (uint8_t)get(d, i, f[0]);
   const char *what = n == 0 ? "source 0" : "source 1";
   if (!type_of(d, o.file, get(d, i, f[1]), &o.type, what, error))
      return false;
   // Leaves before the modifiers and the region are read, since the value can occupy those bits.
   // The type must be known by now, because its size decides whether one dword or two make up the
   // value.
   if (o.file == PAV_IMMEDIATE_VALUE) {
      const int size = pav_reg_type_byte_size(o.type);
      // A 64-bit immediate (and any immediate of dim) fills bits 127:64; source 1 is 32 bits.
      if (n == 0 && (size == 8 || out->opcode == PAV_OPCODE_DIM))
         o.imm = (uint64_t)i.dw[2] | (uint64_t)i.dw[3] << 32;
      else
         o.imm = i.dw[3];
      // Vertical stride 0, width 1 and horizontal stride 0 make every channel read the same value.
      o.vstride = 0;
      o.width = 1;
      o.hstride = 0;
      return true;
   }
   o.negate = get(d, i, f[12]) != 0;
   o.abs = get(d, i, f[13]) != 0;
   // Only source 0 can be indirect, which is why the branch below names source 0's fields directly
   // instead of going through the table.
   o.indirect = n == 0 && get(d, i, f[2]) != 0;
   if (o.indirect) {
      o.addr_subnr = (uint8_t)get(d, i, PAV_F_SRC0_IA_SUBREG);
      o.addr_imm = (int16_t)(out->align16 ? pav_insn_src0_ia16_imm(&d.info, &i)
                                          : pav_insn_src0_ia1_imm(&d.info, &i));
   } else {
      o.nr = (uint8_t)get(d, i, f[3]);
      o.subnr = (uint8_t)(out->align16 ? get(d, i, f[5]) * 16 : get(d, i, f[4]));
   }
   // Width codes 0 to 4 stand for 1 to 16 channels. Align16 fixes the width at 4 further down, so
   // its width code is not checked.
   const unsigned vcode = get(d, i, f[6]), wcode = get(d, i, f[7]);
   if ((vcode > 6 && vcode != 0xf) || (!out->align16 && wcode > 4)) {
      *error = std::string(what) + " has a reserved region code";
      return false;
   }
   o.vstride = (uint8_t)vstride_of(vcode);
   if (out->align16) {
      // Align16: groups of four channels, each component chosen by the swizzle.
      set_swizzle(&o, get(d, i, f[9]), get(d, i, f[10]), get(d, i, f[8]), get(d, i, f[11]));
      o.width = 4;
      o.hstride = 1;
   } else {
      o.width = (uint8_t)(1u << wcode);
      o.hstride = (uint8_t)hstride_of(get(d, i, f[8]));
   }
   return true;
}

// The align16 three-source form of generations 7 and 8: general registers only, one shared
// source type.
bool decode_three_src(const ksim_eu_device &d, const pav_native_insn &i, ksim_eu_insn *out,
                      std::string *error)
{
   if (!out->align16) {
      *error = std::string("three-source ") + out->name + " in align1, which the generation does not have";
      return false;
   }
   // Three-source instructions number their types differently from the others, so type_of cannot
   // be used here.
   const int dtype = pav_3src_hw_type_to_reg_type(&d.info, get(d, i, PAV_F_3SRC_DST_TYPE));
   const int stype = pav_3src_hw_type_to_reg_type(&d.info, get(d, i, PAV_F_3SRC_SRC_TYPE));
   if (dtype < 0 || stype < 0) {
      *error = std::string("three-source ") + out->name + " has a type the generation does not have";
      return false;
   }
   // ksim_eu_decode has already filled the flag register from the one- and two-source positions;
   // this form keeps it elsewhere, so those values are replaced.
   out->flag_subreg = (uint8_t)get(d, i, PAV_F_3SRC_FLAG_SUBREG);
   out->flag_reg = (uint8_t)get(d, i, PAV_F_3SRC_FLAG_REG);
   ksim_eu_operand &o = out->dst;
   o.file = PAV_GENERAL_REGISTER_FILE;
   o.type = (uint8_t)dtype;
   o.nr = (uint8_t)get(d, i, PAV_F_3SRC_DST_REG_NR);
   // The subregister is counted in dwords: 3 becomes byte 12.
   o.subnr = (uint8_t)(get(d, i, PAV_F_3SRC_DST_SUBREG) * 4);
   o.writemask = (uint8_t)get(d, i, PAV_F_3SRC_DST_WRITEMASK);
   o.hstride = 1;
   static const pav_insn_field fields[3][6] = {
      {PAV_F_3SRC_SRC0_REG_NR, PAV_F_3SRC_SRC0_SUBREG, PAV_F_3SRC_SRC0_SWIZZLE, PAV_F_3SRC_SRC0_REP,
       PAV_F_3SRC_SRC0_NEGATE, PAV_F_3SRC_SRC0_ABS},
      {PAV_F_3SRC_SRC1_REG_NR, PAV_F_3SRC_SRC1_SUBREG, PAV_F_3SRC_SRC1_SWIZZLE, PAV_F_3SRC_SRC1_REP,
       PAV_F_3SRC_SRC1_NEGATE, PAV_F_3SRC_SRC1_ABS},
      {PAV_F_3SRC_SRC2_REG_NR, PAV_F_3SRC_SRC2_SUBREG, PAV_F_3SRC_SRC2_SWIZZLE, PAV_F_3SRC_SRC2_REP,
       PAV_F_3SRC_SRC2_NEGATE, PAV_F_3SRC_SRC2_ABS},
   };
   for (unsigned n = 0; n < 3; n++) {
      ksim_eu_operand &s = out->src[n];
      const pav_insn_field *f = fields[n];
      s.file = PAV_GENERAL_REGISTER_FILE;
      s.type = (uint8_t)stype;
      // On generation 8, sources 1 and 2 can each be half float in spite of the shared type;
      // source 0 always keeps the shared one. The version is tested first so that generation 7 is
      // never asked for these fields.
      if (d.info.ver >= 8 && ((n == 1 && get(d, i, PAV_F_3SRC_SRC1_HF)) ||
                              (n == 2 && get(d, i, PAV_F_3SRC_SRC2_HF))))
         s.type = PAV_TYPE_HF;
      s.nr = (uint8_t)get(d, i, f[0]);
      s.subnr = (uint8_t)(get(d, i, f[1]) * 4);
      // Two bits per component with x lowest: 0xe4 gives 0, 1, 2, 3, the identity.
      const unsigned swz = get(d, i, f[2]);
      set_swizzle(&s, swz & 3, swz >> 2 & 3, swz >> 4 & 3, swz >> 6 & 3);
      s.replicate = get(d, i, f[3]) != 0;
      s.negate = get(d, i, f[4]) != 0;
      s.abs = get(d, i, f[5]) != 0;
      // A replicated source stays on the same group of four for all channels; otherwise each group
      // of four channels moves on by four elements.
      s.vstride = s.replicate ? 0 : 4;
      s.width = 4;
      s.hstride = 1;
      // madm's swizzle fields and its destination's write mask select the accumulators that
      // extend the IEEE macros' intermediates: every channel reads and writes its own element.
      if (out->opcode == PAV_OPCODE_MADM)
         set_swizzle(&s, 0, 1, 2, 3);
   }
   if (out->opcode == PAV_OPCODE_MADM)
      o.writemask = 0xf;
   return true;
}

// The result is a signed byte distance. get returns the 16-bit field without its sign, hence the
// cast through int16_t: 0xfffe on generation 7 is -2 units, or -16 bytes.
int32_t jump_field(const ksim_eu_device &d, const pav_native_insn &i, pav_insn_field f)
{
   const uint32_t v = get(d, i, f);
   // Generation 8 counts bytes in 32 bits, generation 7 8-byte units in 16 bits.
   return d.info.ver >= 8 ? (int32_t)v : (int32_t)(int16_t)v * 8;
}

// Tells which opcodes carry JIP and UIP; in others those bits belong to the operands. JMPI is
// absent because its distance is decoded as an ordinary source 1.
bool is_flow(int opcode)
{
   switch (opcode) {
   case PAV_OPCODE_IF: case PAV_OPCODE_ELSE: case PAV_OPCODE_ENDIF: case PAV_OPCODE_WHILE:
   case PAV_OPCODE_BREAK: case PAV_OPCODE_CONTINUE: case PAV_OPCODE_HALT: case PAV_OPCODE_BRC:
   case PAV_OPCODE_BRD: case PAV_OPCODE_GOTO: case PAV_OPCODE_CALL: case PAV_OPCODE_CALLA:
   case PAV_OPCODE_RET:
      return true;
   default:
      return false;
   }
}

} // namespace

// The order matters: the opcode tables are built from info and the compaction tables from the
// opcode tables. verx10 is ten times the generation, so 75 gives ver 7. Where the compaction
// tables cannot be built, has_compact is false and ksim_eu_decode refuses compacted instructions.
void ksim_eu_device_init(ksim_eu_device *d, int verx10, int platform)
{
   memset(&d->info, 0, sizeof(d->info));
   d->info.ver = verx10 / 10;
   d->info.verx10 = verx10;
   d->info.platform = platform;
   d->info.has_64bit_float = true;
   d->info.has_64bit_int = verx10 >= 80;
   pav_isa_info_init(&d->isa, &d->info);
   d->has_compact = pav_compact_tables_init(&d->compact, &d->isa);
}

namespace {

// Generation 7.0 executes an instruction with a double-precision operand over pairs of 32-bit
// lanes: the encoded size counts lanes, so half as many channels run.
void pair_lanes(const ksim_eu_device &d, ksim_eu_insn *out)
{
   // Needs the operand types, so it runs after the operands are decoded, and before
   // resolve_fast_alu, which then sees the final size. An encoded size of 8 becomes 4 channels. A
   // single lane cannot be halved, and an immediate does not count as a double-precision operand.
   // A second call would halve the size again.
   if (d.info.verx10 != 70 || out->exec_size < 2)
      return;
   bool wide = out->dst.type == PAV_TYPE_DF;
   for (unsigned n = 0; n < out->num_srcs && n < 3; n++)
      wide |= out->src[n].file != PAV_IMMEDIATE_VALUE && out->src[n].type == PAV_TYPE_DF;
   if (!wide)
      return;
   out->paired_lanes = true;
   out->exec_size /= 2;
}

} // namespace

// Decodes one instruction from at most `available` bytes. On success out->size (8 or 16) is the
// number of bytes it took up. On failure *error is set and *out may be partly filled, so it must
// not be used.
bool ksim_eu_decode(const ksim_eu_device &d, const void *bytes, uint32_t available, ksim_eu_insn *out,
                    std::string *error)
{
   *out = ksim_eu_insn();
   pav_native_insn i;
   // The compaction bit is in the first dword, so four bytes are enough to test it. With fewer,
   // the other branch reports the instruction as cut short.
   if (available >= 4 && pav_insn_is_compacted(bytes)) {
      pav_compacted_insn c;
      if (available < 8 || !d.has_compact) {
         *error = "a compacted instruction that cannot be expanded";
         return false;
      }
      memcpy(&c, bytes, 8);
      if (!pav_uncompact_with_tables(&d.compact, &i, &c)) {
         *error = "a compacted instruction that cannot be expanded";
         return false;
      }
      out->size = 8;
   } else {
      if (available < 16) {
         *error = "an instruction cut short by the end of memory";
         return false;
      }
      memcpy(&i, bytes, 16);
      out->size = 16;
   }
   out->hw_opcode = (uint8_t)get(d, i, PAV_F_OPCODE);
   // The hardware number is only meaningful for one generation; everything below compares
   // out->opcode, the number taken from the table row.
   const pav_opcode_row *row = pav_opcode_desc_hw(&d.isa, out->hw_opcode);
   if (!row) {
      *error = "opcode " + std::to_string(out->hw_opcode) + ", which the generation does not have";
      return false;
   }
   out->opcode = (int16_t)row->ir;
   out->name = row->name;
   out->align16 = get(d, i, PAV_F_ACCESS_MODE) != 0;
   // Code 3 means 8 channels. Codes above 5 would give 64 or more and are refused below.
   out->exec_size = (uint8_t)(1u << get(d, i, PAV_F_EXEC_SIZE));
   // The first channel the instruction covers: quarter 1 with nibble 1 starts at channel 12.
   out->group = (uint8_t)(get(d, i, PAV_F_QTR_CONTROL) * 8 + get(d, i, PAV_F_NIB_CONTROL) * 4);
   out->no_mask = get(d, i, PAV_F_MASK_CONTROL) != 0;
   out->pred_control = (uint8_t)get(d, i, PAV_F_PRED_CONTROL);
   out->pred_inverse = get(d, i, PAV_F_PRED_INV) != 0;
   out->cond_mod = (uint8_t)get(d, i, PAV_F_COND_MODIFIER);
   out->saturate = get(d, i, PAV_F_SATURATE) != 0;
   out->flag_subreg = (uint8_t)get(d, i, PAV_F_FLAG_SUBREG);
   out->flag_reg = (uint8_t)get(d, i, PAV_F_FLAG_REG);
   out->acc_write = get(d, i, PAV_F_ACC_WR_CONTROL) != 0;
   // An else of generation 8 uses the accumulator write bit as its branch control; acc_write stays
   // set as well.
   out->branch_control = d.info.ver >= 8 && out->opcode == PAV_OPCODE_ELSE && out->acc_write;
   out->thread_control = (uint8_t)get(d, i, PAV_F_THREAD_CONTROL);
   if (out->exec_size > 32) {
      *error = std::string(out->name) + " with an execution size of " + std::to_string(out->exec_size);
      return false;
   }
   out->num_srcs = (uint8_t)pav_insn_num_sources(&d.isa, &i);
   out->three_src = row->nsrc == 3;
   if (out->three_src) {
      if (!decode_three_src(d, i, out, error))
         return false;
      pair_lanes(d, out);
      ksim::eu::resolve_fast_alu(out);
      return true;
   }
   if (is_flow(out->opcode)) {
      out->jip = jump_field(d, i, PAV_F_JIP);
      out->uip = jump_field(d, i, PAV_F_UIP);
   }
   // Both sources are needed, so the count is fixed here for the operand loop at the end.
   if (out->opcode == PAV_OPCODE_JMPI)
      out->num_srcs = 2;
   // ret reads its return address from source 0.
   if (out->opcode == PAV_OPCODE_RET)
      out->num_srcs = 1;
   // A send decodes only its destination and source 0, the payload, as operands; the place of
   // source 1 holds the message descriptor.
   if (out->opcode == PAV_OPCODE_SEND || out->opcode == PAV_OPCODE_SENDC) {
      out->sfid = (uint8_t)get(d, i, PAV_F_SFID);
      out->eot = get(d, i, PAV_F_EOT) != 0;
      // In a send these bits hold the shared function's number, so what was read above is not a
      // condition modifier.
      out->cond_mod = 0;
      if (!decode_dst(d, i, out, error) || !decode_src(d, i, 0, out, error))
         return false;
      // An immediate source 1 is the descriptor itself. Otherwise it is known only when the
      // instruction runs, so desc stays 0 and desc_in_reg says so.
      const unsigned file1 = get(d, i, PAV_F_SRC1_REG_FILE);
      out->desc_in_reg = file1 != PAV_IMMEDIATE_VALUE;
      out->desc = out->desc_in_reg ? 0 : get(d, i, PAV_F_SEND_DESC);
      out->num_srcs = 1;
      ksim::eu::resolve_fast_channels(out);
      return true;
   }
   if (!decode_dst(d, i, out, error))
      return false;
   // The bound of 2 keeps n inside decode_src's field table, whatever the source count.
   for (unsigned n = 0; n < out->num_srcs && n < 2; n++) {
      if (!decode_src(d, i, n, out, error))
         return false;
   }
   pair_lanes(d, out);
   ksim::eu::resolve_fast_alu(out);
   return true;
}
