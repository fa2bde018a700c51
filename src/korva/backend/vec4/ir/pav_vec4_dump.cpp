// The printed form of one vec4 instruction: predicate, opcode and width, saturation, conditional
// modifier and flag, destination with its offset, write mask and type, the sources with their
// modifiers, offsets and swizzles, NoMask and the channel group.
#include <cstring>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

namespace {

// Indexed by the predicate value, of which the dump uses the low three bits. Value 0 means no
// predicate and never gets here, while value 1 prints the flag without a suffix, so the first two
// entries are both empty.
const char *const predicate_suffix[8] = {"", "", ".x", ".y", ".z", ".w", ".any4h", ".all4h"};
// Indexed by the conditional modifier. The dump compares against the literal 10 before indexing,
// so adding an entry here means raising that bound too.
const char *const cond_mod_suffix[10] = {"", ".z", ".nz", ".g", ".ge", ".l", ".le", ".r", ".o", ".u"};
const char channel_letter[4] = {'x', 'y', 'z', 'w'};

// The whole register number has to match a named case. Any other number falls to the default,
// which prints its low four bits.
void print_arf(FILE *f, const pav_hw_reg &r) {
  switch (r.nr) {
  case PAV_ARF_NULL: fputs("null", f); break;
  case PAV_ARF_ADDRESS: fprintf(f, "a0.%u", unsigned(r.subnr)); break;
  case PAV_ARF_ACCUMULATOR: fprintf(f, "acc%u", unsigned(r.subnr)); break;
  case PAV_ARF_FLAG: fprintf(f, "f0.%u", unsigned(r.subnr)); break;
  default: fprintf(f, "arf%u.%u", r.nr & 15u, unsigned(r.subnr)); break;
  }
}

// "+reg.byte" for a non-zero offset, and "+0.0" for a whole virtual register that the access
// does not cover exactly.
void print_offset(FILE *f, const pav::vec4_visitor *v, const pav_vec4_operand &r, unsigned bytes) {
  // Uniform numbers count 16-byte slots and other registers 32-byte ones, so offset 40 prints as
  // +2.8 on a uniform and as +1.8 on a virtual register.
  const unsigned unit = r.file == PAV_UNIFORM ? 16 : 32;
  if (r.offset) {
    fprintf(f, "+%u.%u", r.offset / unit, r.offset % unit);
    return;
  }
  // The count check keeps a register number outside the allocation from indexing sizes. A 32-byte
  // access to a register of size 2 (64 bytes) prints +0.0, which tells it apart from an access to
  // the whole register.
  if (r.file == PAV_VGRF && r.nr < v->alloc.count && v->alloc.sizes[r.nr] * 32 != bytes)
    fputs("+0.0", f);
}

void print_imm(FILE *f, const pav_vec4_src &s) {
  switch (s.type) {
  case PAV_TYPE_F: fprintf(f, "%fF", double(s.f)); break;
  // The 64 bits are copied into a double with memcpy because reading them through a cast pointer
  // would break the aliasing rules.
  case PAV_TYPE_DF: fprintf(f, "%fDF", [&] {
      const uint64_t bits = pav_hw_reg_imm64(s);
      double d;
      memcpy(&d, &bits, sizeof(d));
      return d;
    }()); break;
  case PAV_TYPE_D: fprintf(f, "%dD", s.d); break;
  case PAV_TYPE_UD: fprintf(f, "%uU", s.ud); break;
  case PAV_TYPE_VF:
    // The immediate packs four 8-bit floats, channel x in the lowest byte and w in the highest.
    fprintf(f, "[%-gF, %-gF, %-gF, %-gF]", double(pav_vf8_to_float(uint8_t(s.ud))),
            double(pav_vf8_to_float(uint8_t(s.ud >> 8))),
            double(pav_vf8_to_float(uint8_t(s.ud >> 16))),
            double(pav_vf8_to_float(uint8_t(s.ud >> 24))));
    break;
  default: fputs("???", f); break;
  }
}

} // namespace

void pav_vec4_dump_insn(pav::vec4_visitor *v, const pav_vec4_insn *insn, FILE *f) {
  const unsigned op = insn->opcode;
  if (insn->predicate) {
    // Two subregisters make one flag register, so flag_subreg 3 prints as f1.1.
    fprintf(f, "(%cf%u.%u%s) ", insn->predicate_inverse ? '-' : '+', insn->flag_subreg >> 1u,
            insn->flag_subreg & 1u, predicate_suffix[insn->predicate & 7]);
  }
  const char *name = pav_opcode_name(&v->compiler->isa, op);
  fprintf(f, "%s(%u)", name ? name : "???", unsigned(insn->exec_size));
  if (insn->saturate)
    fputs(".sat", f);
  if (insn->cond_mod) {
    fputs(insn->cond_mod < 10 ? cond_mod_suffix[insn->cond_mod] : ".???", f);
    const bool flag_reader = op == PAV_OPCODE_SEL || op == PAV_OPCODE_CSEL ||
                             op == PAV_OPCODE_IF || op == PAV_OPCODE_WHILE;
    // A predicated instruction has already printed its flag in front, so the flag is not repeated
    // here. From version 5 on, the four opcodes above leave it out as well.
    if (!insn->predicate && (v->devinfo->ver < 5 || !flag_reader))
      fprintf(f, ".f%u.%u", insn->flag_subreg >> 1u, insn->flag_subreg & 1u);
  }

  fputc(' ', f);
  const pav_vec4_dst &d = insn->dst;
  switch (d.file) {
  case PAV_VGRF: fprintf(f, "vgrf%u", d.nr); break;
  case PAV_GENERAL_REGISTER_FILE: fprintf(f, "g%u", d.nr); break;
  case PAV_MESSAGE_REGISTER_FILE: fprintf(f, "m%u", d.nr); break;
  case PAV_BAD_FILE: fputs("(null)", f); break;
  case PAV_ARCHITECTURE_REGISTER_FILE: print_arf(f, d); break;
  default: break;
  }
  print_offset(f, v, d, insn->size_written);
  // A full mask is left out, and a partial one lists its channels in order: mask 5 prints .xz.
  if (d.writemask != PAV_WRITEMASK_XYZW) {
    fputc('.', f);
    for (unsigned c = 0; c < 4; c++)
      if (d.writemask & (1u << c))
        fputc(channel_letter[c], f);
  }
  fprintf(f, ":%s", pav_reg_type_letters(d.type));

  if (insn->src[0].file != PAV_BAD_FILE)
    fputs(", ", f);
  // Printing stops at the first absent source, so sources have to be filled from index 0 without
  // gaps to show up.
  for (unsigned i = 0; i < 3 && insn->src[i].file != PAV_BAD_FILE; i++) {
    const pav_vec4_src &s = insn->src[i];
    if (i)
      fputs(", ", f);
    if (s.negate)
      fputc('-', f);
    if (s.abs)
      fputc('|', f);
    switch (s.file) {
    case PAV_VGRF: fprintf(f, "vgrf%u", s.nr); break;
    case PAV_ATTR: fprintf(f, "attr%u", s.nr); break;
    case PAV_UNIFORM: fprintf(f, "u%u", s.nr); break;
    case PAV_GENERAL_REGISTER_FILE: fprintf(f, "g%u.%u", s.nr, unsigned(s.subnr)); break;
    case PAV_ARCHITECTURE_REGISTER_FILE: print_arf(f, s); break;
    case PAV_IMMEDIATE_VALUE: print_imm(f, s); break;
    default: break; // a message register prints no name
    }
    print_offset(f, v, s, pav_vec4_insn_bytes_read(insn, i));
    // An immediate has no channels to select, and its type already shows in the suffix of its
    // value, such as 3D or 7U.
    if (s.file != PAV_IMMEDIATE_VALUE) {
      fputc('.', f);
      for (unsigned c = 0; c < 4; c++)
        fputc(channel_letter[pav_swz(s.swizzle, c)], f);
    }
    if (s.abs)
      fputc('|', f);
    if (s.file != PAV_IMMEDIATE_VALUE)
      fprintf(f, ":%s", pav_reg_type_letters(s.type));
  }
  if (insn->no_mask)
    fputs(" NoMask", f);
  // At the full width of 8 the group is left out. A narrower instruction needs it to show which
  // channels it runs on.
  if (insn->exec_size != 8)
    fprintf(f, " group%u", unsigned(insn->group));
  fputc('\n', f);
}
