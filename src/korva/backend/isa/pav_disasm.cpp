// The native instruction disassembler.
#include "korva/backend/isa/pav_disasm.h"

#include <cstdarg>
#include <cstring>

#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_disasm_info.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/backend/isa/pav_validate.h"
#include "korva/devinfo/korva_debug.h"
#include "util/numeric/half_float.h"
#include "util/mem/memctx.h"

namespace {

// Output with the column position of the current line.
struct out_t {
  FILE *f;
  int column;
};

void put(out_t *o, const char *s) {
  fputs(s, o->f);
  for (const char *c = s; *c; c++)
    o->column = *c == '\n' ? 0 : o->column + 1;
}

__attribute__((format(printf, 2, 3))) void fmt(out_t *o, const char *format, ...) {
  char buf[1023];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  put(o, buf);
}

// Writes without moving the column (texts the alignment does not count).
__attribute__((format(printf, 2, 3))) void raw(out_t *o, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(o->f, format, ap);
  va_end(ap);
}

void pad(out_t *o, int col) {
  do
    put(o, " ");
  while (o->column < col);
}

struct name_table {
  const char *const *names;
  unsigned count;
};
#define TABLE(a) name_table{a, sizeof(a) / sizeof((a)[0])}

// Prints the entry of value (null entries are invalid, empty ones print nothing); when space is
// given, a non-empty name is preceded by a space once the rule is armed, and arms it.
int control(out_t *o, const char *what, name_table t, unsigned value, bool *space) {
  if (value >= t.count || !t.names[value]) {
    raw(o, "*** invalid %s value %u ", what, value);
    return 1;
  }
  const char *name = t.names[value];
  if (*name) {
    if (space && *space)
      put(o, " ");
    put(o, name);
    if (space)
      *space = true;
  }
  return 0;
}

const char *const pred_inv[] = {"+", "-"};
const char *const pred_ctrl_align1[] = {nullptr, "", ".anyv", ".allv", ".any2h", ".all2h", ".any4h",
                                        ".all4h", ".any8h", ".all8h", ".any16h", ".all16h", ".any32h", ".all32h"};
const char *const pred_ctrl_align16[] = {nullptr, "", ".x", ".y", ".z", ".w", ".any4h", ".all4h"};
const char *const saturate[] = {"", ".sat"};
const char *const debug_ctrl[] = {"", ".breakpoint"};
const char *const conditional_modifier[] = {"", ".z", ".nz", ".g", ".ge", ".l", ".le", ".r", ".o", ".u"};
const char *const math_function[] = {nullptr, "inv", "log", "exp", "sqrt", "rsq", "sin", "cos", "sincos",
                                     "fdiv", "pow", "intdivmod", "intdiv", "intmod", "invm", "rsqrtm"};
const char *const exec_size[] = {"1", "2", "4", "8", "16", "32"};
const char *const vert_stride[] = {"0", "1", "2", "4", "8", "16", "32", nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, "VxH"};
const char *const width[] = {"1", "2", "4", "8", "16"};
const char *const horiz_stride[] = {"0", "1", "2", "4"};
const char *const negate[] = {"", "-"};
const char *const bitnot[] = {"", "~"};
const char *const absolute[] = {"", "(abs)"};
const char *const chan_sel[] = {"x", "y", "z", "w"};
const char *const writemask[] = {".", ".x", ".y", ".xy", ".z", ".xz", ".yz", ".xyz",
                                 ".w", ".xw", ".yw", ".xyw", ".zw", ".xzw", ".yzw", ""};
const char *const access_mode[] = {"align1", "align16"};
const char *const mask_ctrl[] = {"", "nomask"};
const char *const wectrl[] = {"", "WE_all"};
const char *const dep_ctrl[] = {"", "NoDDClr", "NoDDChk", "NoDDClr,NoDDChk"};
const char *const compr_ctrl[] = {"", "sechalf", "compr", "compr4"};
const char *const cmpt_ctrl[] = {"", "compacted"};
const char *const thread_ctrl[] = {"", "atomic", "switch", nullptr};
const char *const branch_ctrl[] = {"", "BranchCtrl"};
const char *const accwr[] = {"", "AccWrEnable"};
const char *const end_of_thread[] = {"", "EOT"};

const char *const sfid_gen4[] = {"null", "math", "sampler", "gateway", "read", "write", "urb", "thread_spawner",
                                 "vme", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const char *const sfid_gen6[] = {"null", "math", "sampler", "gateway", "dp_sampler", "render", "urb",
                                 "thread_spawner", nullptr, "const", "data", "pixel interp", "dp data 1", "cre",
                                 nullptr, nullptr};

const char *const gateway_op[] = {"open", "close", "forward msg", "get timestamp", "barrier msg", "update state",
                                  "mmio read/write", nullptr};
const char *const dp_read_gen4[] = {"OWord Block Read", "OWord Dual Block Read", "Media Block Read",
                                    "DWord Scattered Read"};
const char *const dp_read_gen45[] = {"OWord Block Read", "Render Target UNORM Read", "OWord Dual Block Read",
                                     "AVC Loop Filter Read", "Media Block Read", nullptr, "DWord Scattered Read",
                                     nullptr};
const char *const dp_write_gen4[] = {"OWord block write", "OWord dual block write", "media block write",
                                     "DWord scattered write", "RT write", "streamed VB write", "RT UNORM write",
                                     "flush render cache"};
const char *const dp_rc_gen6[] = {"OWORD block read", "RT UNORM read", "OWORD dual block read", nullptr,
                                  "media block read", "OWORD unaligned block read", "DWORD scattered read",
                                  "DWORD atomic write", "OWORD block write", "OWORD dual block write",
                                  "media block write", "DWORD scattered write", "RT write", "streamed VB write",
                                  "RT UNORM write", nullptr};
const char *const dp_rc_gen7[] = {nullptr, nullptr, nullptr, nullptr, "media block read", "typed surface read",
                                  "typed atomic op", "memory fence", nullptr, nullptr, "media block write", nullptr,
                                  "RT write", "typed surface write", nullptr, nullptr};
const char *const rt_msg_type[] = {"SIMD16", "SIMD16/RepData", "SIMD8/DualSrcLow", "SIMD8/DualSrcHigh",
                                   "SIMD8", "SIMD8/ImageWrite", nullptr, "SIMD16/RepData-111"};
const char *const sampler_msg[32] = {"sample", "sample_b", "sample_l", "sample_c", "sample_d", "sample_b_c",
                                     "sample_l_c", "ld", "gather4", "lod", "resinfo", "sampleinfo", nullptr,
                                     nullptr, nullptr, nullptr, "gather4_c", "gather4_po", "gather4_po_c",
                                     nullptr, "sample_d_c", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, "ld_mcs", "ld2dms", "ld2dss"};
const char *const sampler_simd[] = {"SIMD4x2", "SIMD8", "SIMD16", "SIMD32/64"};
const char *const sampler_target_format[] = {"F", nullptr, "UD", "D"};
const char *const urb_opcode_gen4[16] = {"urb_write", "ff_sync"};
const char *const urb_opcode_gen7[16] = {"write HWord", "write OWord", "read HWord", "read OWord", "atomic mov",
                                         "atomic inc", "atomic add", "SIMD8 write", "SIMD8 read"};
const char *const urb_swizzle[] = {"", "interleave", "transpose", nullptr};
const char *const urb_allocate[] = {"", "allocate"};
const char *const urb_used[] = {"", "used"};
const char *const urb_complete[] = {"", "complete"};
const char *const dc0_msg[32] = {"DC OWORD block read", "DC unaligned OWORD block read", "DC OWORD dual block read",
                                 "DC DWORD scattered read", "DC byte scattered read", "DC untyped surface read",
                                 "DC untyped atomic", "DC mfence", "DC OWORD block write", nullptr,
                                 "DC OWORD dual block write", "DC DWORD scatterd write", "DC byte scattered write",
                                 "DC untyped surface write"};
const char *const dc1_msg[32] = {nullptr, "untyped surface read", "DC untyped atomic op", "DC untyped 4x2 atomic op",
                                 "DC media block read", "DC typed surface read", "DC typed atomic",
                                 "DC typed 4x2 atomic op", nullptr, "DC untyped surface write", "DC media block write",
                                 "DC atomic counter op", "DC 4x2 atomic counter op", "DC typed surface write",
                                 nullptr, nullptr, nullptr, "DC A64 untyped surface read",
                                 "DC A64 untyped atomic op", nullptr, "DC A64 oword block read",
                                 "DC A64 oword block write", nullptr, nullptr, nullptr,
                                 "DC A64 untyped surface write", "DC A64 scattered write"};
const char *const atomic_op[16] = {nullptr, "and", "or", "xor", "mov", "inc", "dec", "add", "sub", "revsub",
                                   "imax", "imin", "umax", "umin", "cmpwr", "predec"};
const char *const math_saturate[] = {"", "sat"};
const char *const math_signed[] = {"", "signed"};
const char *const math_scalar[] = {"", "scalar"};
const char *const math_precision[] = {"", "partial_precision"};
const char *const owords[] = {"1-low", "1-high", "2", "4", "8", nullptr, nullptr, nullptr};

struct ctx {
  out_t o;
  const pav_isa_info *isa;
  const korva_device_info *d;
  const pav_native_insn *insn;
  int err;
  uint32_t get(pav_insn_field f) const { return pav_insn_get(d, insn, f); }
  uint32_t bits(unsigned hi, unsigned lo) const { return pav_insn_bits(insn, hi, lo); }
};

int ir_of(const ctx &c) {
  const pav_opcode_row *row = pav_opcode_desc_hw(c.isa, c.bits(6, 0));
  return row ? row->ir : -1;
}

bool has_jip(const korva_device_info *d, int ir) {
  if (d->ver < 6)
    return false;
  switch (ir) {
  case PAV_OPCODE_IF: case PAV_OPCODE_ELSE: case PAV_OPCODE_ENDIF: case PAV_OPCODE_WHILE:
  case PAV_OPCODE_BREAK: case PAV_OPCODE_CONTINUE: case PAV_OPCODE_HALT:
    return true;
  default:
    return false;
  }
}

bool has_uip(const korva_device_info *d, int ir) {
  if (d->ver < 6)
    return false;
  return ir == PAV_OPCODE_BREAK || ir == PAV_OPCODE_CONTINUE || ir == PAV_OPCODE_HALT ||
         (d->ver >= 7 && ir == PAV_OPCODE_IF) || (d->ver >= 8 && ir == PAV_OPCODE_ELSE);
}

int32_t jip_of(const korva_device_info *d, const pav_native_insn *insn, int ir) {
  if (d->ver >= 8)
    return int32_t(insn->dw[3]);
  if (d->ver == 6 && !has_uip(d, ir))
    return int16_t(pav_insn_bits(insn, 63, 48));
  return int16_t(pav_insn_bits(insn, 111, 96));
}

int32_t uip_of(const korva_device_info *d, const pav_native_insn *insn) {
  if (d->ver >= 8)
    return int32_t(insn->dw[2]);
  return int16_t(pav_insn_bits(insn, 127, 112));
}

int jump_scale(const korva_device_info *d) { return d->ver >= 8 ? 1 : 8; }

unsigned flag_reg(const ctx &c) {
  if (c.d->ver >= 8)
    return c.bits(33, 33);
  return c.d->ver == 7 ? c.bits(90, 90) : 0;
}
unsigned flag_subreg(const ctx &c) { return c.d->ver >= 8 ? c.bits(32, 32) : c.bits(89, 89); }

void reg_name(ctx &c, unsigned file, unsigned nr) {
  if (file == PAV_ARCHITECTURE_REGISTER_FILE) {
    unsigned low = nr & 0xf;
    switch (nr & 0xf0) {
    case 0x00: put(&c.o, "null"); break;
    case 0x10: fmt(&c.o, "a%u", low); break;
    case 0x20: fmt(&c.o, "acc%u", low); break;
    case 0x30: fmt(&c.o, "f%u", low); break;
    case 0x40: fmt(&c.o, "mask%u", low); break;
    case 0x50: fmt(&c.o, "ms%u", low); break;
    case 0x60: fmt(&c.o, "msd%u", low); break;
    case 0x70: fmt(&c.o, "sr%u", low); break;
    case 0x80: fmt(&c.o, "cr%u", low); break;
    case 0x90: fmt(&c.o, "n%u", low); break;
    case 0xa0: put(&c.o, "ip"); break;
    case 0xb0: put(&c.o, "tdr0"); break;
    case 0xc0: fmt(&c.o, "tm%u", low); break;
    default: fmt(&c.o, "ARF%u", nr); break;
    }
    return;
  }
  if (file == PAV_GENERAL_REGISTER_FILE)
    fmt(&c.o, "g%u", nr);
  else if (file == PAV_MESSAGE_REGISTER_FILE)
    fmt(&c.o, "m%u", nr % 128);
  else
    put(&c.o, "imm");
}

bool arf_without_region(unsigned file, unsigned nr) {
  return file == PAV_ARCHITECTURE_REGISTER_FILE && ((nr & 0xf0) == 0xa0 || (nr & 0xf0) == 0xb0);
}

int type_size(int type) { return type >= 0 ? pav_reg_type_byte_size(unsigned(type)) : 1; }

void type_letters(ctx &c, int type) { put(&c.o, type >= 0 ? pav_reg_type_letters(unsigned(type)) : "INVALID"); }

void swizzle(ctx &c, unsigned x, unsigned y, unsigned z, unsigned w) {
  if (x == 0 && y == 1 && z == 2 && w == 3)
    return;
  put(&c.o, ".");
  if (x == y && x == z && x == w) {
    c.err |= control(&c.o, "channel select", TABLE(chan_sel), x, nullptr);
    return;
  }
  c.err |= control(&c.o, "channel select", TABLE(chan_sel), x, nullptr);
  c.err |= control(&c.o, "channel select", TABLE(chan_sel), y, nullptr);
  c.err |= control(&c.o, "channel select", TABLE(chan_sel), z, nullptr);
  c.err |= control(&c.o, "channel select", TABLE(chan_sel), w, nullptr);
}

void immediate(ctx &c, int type, bool is_dim) {
  const pav_native_insn *i = c.insn;
  uint32_t ud = i->dw[3];
  uint64_t uq = pav_insn_bits64_hi(i);
  switch (type) {
  case PAV_TYPE_DF: {
    double v;
    memcpy(&v, &uq, 8);
    fmt(&c.o, "0x%016llxDF", (unsigned long long)uq);
    pad(&c.o, 48);
    fmt(&c.o, "/* %-gDF */", v);
    break;
  }
  case PAV_TYPE_F:
    if (is_dim) {
      double v;
      memcpy(&v, &uq, 8);
      fmt(&c.o, "0x%llxF", (unsigned long long)uq);
      pad(&c.o, 48);
      fmt(&c.o, "/* %-gF */", v);
    } else {
      float v;
      memcpy(&v, &ud, 4);
      fmt(&c.o, "0x%llxF", (unsigned long long)ud);
      pad(&c.o, 48);
      fmt(&c.o, " /* %-gF */", double(v));
    }
    break;
  case PAV_TYPE_HF:
    fmt(&c.o, "0x%04xHF", ud & 0xffff);
    pad(&c.o, 48);
    fmt(&c.o, "/* %-gHF */", double(util_f16_to_f32(uint16_t(ud))));
    break;
  case PAV_TYPE_VF:
    fmt(&c.o, "0x%llxVF", (unsigned long long)ud);
    pad(&c.o, 48);
    fmt(&c.o, "/* [%-gF, %-gF, %-gF, %-gF]VF */", double(pav_vf8_to_float(uint8_t(ud))),
        double(pav_vf8_to_float(uint8_t(ud >> 8))), double(pav_vf8_to_float(uint8_t(ud >> 16))),
        double(pav_vf8_to_float(uint8_t(ud >> 24))));
    break;
  case PAV_TYPE_Q: fmt(&c.o, "0x%016llxQ", (unsigned long long)uq); break;
  case PAV_TYPE_UQ: fmt(&c.o, "0x%016llxUQ", (unsigned long long)uq); break;
  case PAV_TYPE_D: fmt(&c.o, "%dD", int32_t(ud)); break;
  case PAV_TYPE_UD: fmt(&c.o, "0x%08xUD", ud); break;
  case PAV_TYPE_W: fmt(&c.o, "%dW", int(int16_t(ud))); break;
  case PAV_TYPE_UW: fmt(&c.o, "0x%04xUW", ud & 0xffff); break;
  case PAV_TYPE_V: fmt(&c.o, "0x%08xV", ud); break;
  case PAV_TYPE_UV: fmt(&c.o, "0x%08xUV", ud); break;
  default:
    raw(&c.o, "*** invalid immediate type %d ", type);
    c.err = 1;
    break;
  }
}

void dest(ctx &c) {
  const korva_device_info *d = c.d;
  unsigned file = c.get(PAV_F_DST_REG_FILE);
  unsigned nr = c.get(PAV_F_DST_REG_NR);
  int type = pav_hw_type_to_reg_type(d, PAV_GENERAL_REGISTER_FILE, c.get(PAV_F_DST_HW_TYPE));
  int size = type_size(type);
  if (c.get(PAV_F_ACCESS_MODE) == PAV_ALIGN_1) {
    if (c.get(PAV_F_DST_ADDR_MODE)) {
      put(&c.o, "g[a0");
      unsigned sub = c.get(PAV_F_DST_IA_SUBREG);
      if (sub)
        fmt(&c.o, ".%u", sub / unsigned(size));
      int off = pav_insn_dst_ia1_imm(d, c.insn);
      if (off)
        fmt(&c.o, " %d", off);
      put(&c.o, "]<");
    } else {
      reg_name(c, file, nr);
      if (arf_without_region(file, nr))
        return;
      unsigned sub = c.get(PAV_F_DST_DA1_SUBREG);
      if (sub)
        fmt(&c.o, ".%u", sub / unsigned(size));
      put(&c.o, "<");
    }
    c.err |= control(&c.o, "horiz stride", TABLE(horiz_stride), c.get(PAV_F_DST_HSTRIDE), nullptr);
    put(&c.o, ">");
    type_letters(c, type);
  } else {
    if (c.get(PAV_F_DST_ADDR_MODE)) {
      put(&c.o, "Indirect align16 address mode not supported");
      return;
    }
    reg_name(c, file, nr);
    if (arf_without_region(file, nr))
      return;
    if (c.get(PAV_F_DST_DA16_SUBREG))
      fmt(&c.o, ".%u", 16 / unsigned(size));
    put(&c.o, "<1>");
    c.err |= control(&c.o, "writemask", TABLE(writemask), c.get(PAV_F_DST_DA16_WRITEMASK), nullptr);
    type_letters(c, type);
  }
}

struct src_fields {
  pav_insn_field file, type, nr, abs, neg, addr, da1_sub, da16_sub, vstride, width, hstride, swz_x, swz_y, swz_w;
};
const src_fields src_layout[2] = {
  {PAV_F_SRC0_REG_FILE, PAV_F_SRC0_HW_TYPE, PAV_F_SRC0_REG_NR, PAV_F_SRC0_ABS, PAV_F_SRC0_NEGATE,
   PAV_F_SRC0_ADDR_MODE, PAV_F_SRC0_DA1_SUBREG, PAV_F_SRC0_DA16_SUBREG, PAV_F_SRC0_VSTRIDE, PAV_F_SRC0_WIDTH,
   PAV_F_SRC0_HSTRIDE, PAV_F_SRC0_SWZ_X, PAV_F_SRC0_SWZ_Y, PAV_F_SRC0_SWZ_W},
  {PAV_F_SRC1_REG_FILE, PAV_F_SRC1_HW_TYPE, PAV_F_SRC1_REG_NR, PAV_F_SRC1_ABS, PAV_F_SRC1_NEGATE,
   PAV_F_SRC1_ADDR_MODE, PAV_F_SRC1_DA1_SUBREG, PAV_F_SRC1_DA16_SUBREG, PAV_F_SRC1_VSTRIDE, PAV_F_SRC1_WIDTH,
   PAV_F_SRC1_HSTRIDE, PAV_F_SRC1_SWZ_X, PAV_F_SRC1_SWZ_Y, PAV_F_SRC1_SWZ_W},
};

void src_modifiers(ctx &c, unsigned neg, unsigned abs) {
  int ir = ir_of(c);
  bool logic = c.d->ver >= 8 && (ir == PAV_OPCODE_NOT || ir == PAV_OPCODE_AND || ir == PAV_OPCODE_OR ||
                                 ir == PAV_OPCODE_XOR);
  if (logic)
    c.err |= control(&c.o, "bitnot", TABLE(bitnot), neg, nullptr);
  else
    c.err |= control(&c.o, "negate", TABLE(negate), neg, nullptr);
  c.err |= control(&c.o, "abs", TABLE(absolute), abs, nullptr);
}

void region(ctx &c, const src_fields &f) {
  put(&c.o, "<");
  c.err |= control(&c.o, "vert stride", TABLE(vert_stride), c.get(f.vstride), nullptr);
  put(&c.o, ",");
  c.err |= control(&c.o, "width", TABLE(width), c.get(f.width), nullptr);
  put(&c.o, ",");
  c.err |= control(&c.o, "horiz_stride", TABLE(horiz_stride), c.get(f.hstride), nullptr);
  put(&c.o, ">");
}

void source(ctx &c, int n) {
  const src_fields &f = src_layout[n];
  const korva_device_info *d = c.d;
  unsigned file = c.get(f.file);
  int type = pav_hw_type_to_reg_type(d, file, c.get(f.type));
  if (file == PAV_IMMEDIATE_VALUE) {
    immediate(c, type, ir_of(c) == PAV_OPCODE_DIM);
    return;
  }
  int size = type_size(type);
  unsigned nr = c.get(f.nr);
  bool indirect = n == 0 && c.get(f.addr);
  if (c.get(PAV_F_ACCESS_MODE) == PAV_ALIGN_1) {
    src_modifiers(c, c.get(f.neg), c.get(f.abs));
    if (indirect) {
      put(&c.o, "g[a0");
      unsigned sub = c.get(PAV_F_SRC0_IA_SUBREG);
      if (sub)
        fmt(&c.o, ".%u", sub);
      int off = pav_insn_src0_ia1_imm(d, c.insn);
      if (off)
        fmt(&c.o, " %d", off);
      put(&c.o, "]");
    } else {
      reg_name(c, file, nr);
      if (arf_without_region(file, nr))
        return;
      unsigned sub = c.get(f.da1_sub);
      if (sub)
        fmt(&c.o, ".%u", sub / unsigned(size));
    }
    region(c, f);
    type_letters(c, type);
  } else {
    if (indirect) {
      put(&c.o, "Indirect align16 address mode not supported");
      c.err = 1;
      return;
    }
    src_modifiers(c, c.get(f.neg), c.get(f.abs));
    reg_name(c, file, nr);
    if (arf_without_region(file, nr))
      return;
    if (c.get(f.da16_sub))
      fmt(&c.o, ".%u", 16 / unsigned(size));
    put(&c.o, "<");
    c.err |= control(&c.o, "vert stride", TABLE(vert_stride), c.get(f.vstride), nullptr);
    put(&c.o, ">");
    swizzle(c, c.get(f.swz_x), c.get(f.swz_y), c.get(f.hstride), c.get(f.swz_w));
    type_letters(c, type);
  }
}

void three_src_operands(ctx &c) {
  const korva_device_info *d = c.d;
  int dtype = pav_3src_hw_type_to_reg_type(d, c.get(PAV_F_3SRC_DST_TYPE));
  int stype = pav_3src_hw_type_to_reg_type(d, c.get(PAV_F_3SRC_SRC_TYPE));
  if (d->ver == 6)
    dtype = stype = PAV_TYPE_F;
  pad(&c.o, 16);
  if (d->ver == 6 && c.get(PAV_F_3SRC_DST_REG_FILE))
    fmt(&c.o, "m%u", c.get(PAV_F_3SRC_DST_REG_NR) % 128);
  else
    fmt(&c.o, "g%u", c.get(PAV_F_3SRC_DST_REG_NR));
  unsigned sub = c.get(PAV_F_3SRC_DST_SUBREG) * 4;
  if (sub >= unsigned(type_size(dtype)))
    fmt(&c.o, ".%u", sub / unsigned(type_size(dtype)));
  put(&c.o, "<1>");
  c.err |= control(&c.o, "writemask", TABLE(writemask), c.get(PAV_F_3SRC_DST_WRITEMASK), nullptr);
  type_letters(c, dtype);
  const pav_insn_field f[3][6] = {
    {PAV_F_3SRC_SRC0_NEGATE, PAV_F_3SRC_SRC0_ABS, PAV_F_3SRC_SRC0_REG_NR, PAV_F_3SRC_SRC0_SUBREG,
     PAV_F_3SRC_SRC0_REP, PAV_F_3SRC_SRC0_SWIZZLE},
    {PAV_F_3SRC_SRC1_NEGATE, PAV_F_3SRC_SRC1_ABS, PAV_F_3SRC_SRC1_REG_NR, PAV_F_3SRC_SRC1_SUBREG,
     PAV_F_3SRC_SRC1_REP, PAV_F_3SRC_SRC1_SWIZZLE},
    {PAV_F_3SRC_SRC2_NEGATE, PAV_F_3SRC_SRC2_ABS, PAV_F_3SRC_SRC2_REG_NR, PAV_F_3SRC_SRC2_SUBREG,
     PAV_F_3SRC_SRC2_REP, PAV_F_3SRC_SRC2_SWIZZLE},
  };
  for (int s = 0; s < 3; s++) {
    pad(&c.o, 32 + 16 * s);
    c.err |= control(&c.o, "negate", TABLE(negate), c.get(f[s][0]), nullptr);
    c.err |= control(&c.o, "abs", TABLE(absolute), c.get(f[s][1]), nullptr);
    fmt(&c.o, "g%u", c.get(f[s][2]));
    unsigned ssub = c.get(f[s][3]) * 4;
    bool rep = c.get(f[s][4]);
    if (ssub >= unsigned(type_size(stype)) || rep)
      fmt(&c.o, ".%u", ssub / unsigned(type_size(stype)));
    if (rep) {
      put(&c.o, "<0,1,0>");
    } else {
      put(&c.o, "<4,4,1>");
      unsigned sw = c.get(f[s][5]);
      swizzle(c, sw & 3, (sw >> 2) & 3, (sw >> 4) & 3, (sw >> 6) & 3);
    }
    type_letters(c, stype);
  }
}

// A jump's label, or, where a label list is given and none is at the target (a jump out of the
// listed range, or to no instruction), the target's byte offset.
void label_ref(ctx &c, const pav_disasm_label *labels, int64_t target) {
  if (!labels)
    return;
  const pav_disasm_label *l = target >= 0 && target <= 0xffffffffll ? pav_disasm_find_label(labels, uint32_t(target))
                                                                     : nullptr;
  if (l)
    fmt(&c.o, " LABEL%d", l->number);
  else
    fmt(&c.o, " byte %lld (no label)", (long long)target);
}

void send_descriptor(ctx &c, bool *space) {
  const korva_device_info *d = c.d;
  unsigned sfid = d->ver >= 6 ? c.bits(27, 24) : d->ver == 5 ? c.bits(95, 92) : c.bits(123, 120);
  uint32_t desc = d->ver <= 4 ? c.bits(119, 96) : c.bits(124, 96);
  auto b = [&](unsigned hi, unsigned lo) { return (desc >> lo) & ((1u << (hi - lo + 1)) - 1); };
  pad(&c.o, 16);
  c.err |= control(&c.o, "SFID", d->ver >= 6 ? TABLE(sfid_gen6) : TABLE(sfid_gen4), sfid, space);
  put(&c.o, " MsgDesc:");
  *space = false;
  bool imm = c.get(PAV_F_SRC1_REG_FILE) == PAV_IMMEDIATE_VALUE;
  if (!imm) {
    put(&c.o, " indirect");
    return;
  }
  // Items below print through the space rule: a space before each once anything was printed.
  *space = true;
  switch (sfid) {
  case PAV_SFID_MATH:
    c.err |= control(&c.o, "math function", TABLE(math_function), b(3, 0), space);
    c.err |= control(&c.o, "math saturate", TABLE(math_saturate), b(6, 6), space);
    c.err |= control(&c.o, "math signed", TABLE(math_signed), b(4, 4), space);
    c.err |= control(&c.o, "math scalar", TABLE(math_scalar), b(7, 7), space);
    c.err |= control(&c.o, "math precision", TABLE(math_precision), b(5, 5), space);
    break;
  case PAV_SFID_SAMPLER:
    if (d->verx10 == 40) {
      fmt(&c.o, " (bti %u, sampler %u, msg_type %u, ", b(7, 0), b(11, 8), b(15, 14));
      c.err |= control(&c.o, "sampler target format", TABLE(sampler_target_format), b(13, 12), nullptr);
      put(&c.o, ")");
    } else if (d->verx10 == 45) {
      fmt(&c.o, " (bti %u, sampler %u, msg_type %u, ", b(7, 0), b(11, 8), b(15, 12));
      put(&c.o, ")");
    } else {
      unsigned msg = d->ver >= 7 ? b(16, 12) : b(15, 12);
      unsigned simd = d->ver >= 7 ? b(18, 17) : b(17, 16);
      c.err |= control(&c.o, "sampler message", TABLE(sampler_msg), msg, space);
      c.err |= control(&c.o, "sampler simd mode", TABLE(sampler_simd), simd, space);
      fmt(&c.o, " Surface = %u Sampler = %u", b(7, 0), b(11, 8));
    }
    break;
  case PAV_SFID_MESSAGE_GATEWAY:
    put(&c.o, " (");
    c.err |= control(&c.o, "gateway", TABLE(gateway_op), d->ver >= 6 ? b(2, 0) : b(1, 0), nullptr);
    put(&c.o, ")");
    break;
  case PAV_SFID_DATAPORT_READ:
  case PAV_SFID_DATAPORT_CONST:
    if (sfid == PAV_SFID_DATAPORT_CONST && d->ver < 6) {
      fmt(&c.o, "unsupported shared function ID %d", sfid);
      break;
    }
    if (d->ver >= 6) {
      unsigned type = d->ver >= 8 ? b(18, 14) : d->ver == 7 ? b(17, 14) : b(16, 13);
      unsigned ctrl = d->ver >= 7 ? b(13, 8) : b(12, 8);
      unsigned commit = d->ver == 6 ? b(17, 17) : 0;
      fmt(&c.o, " (bti %u, msg_ctrl %u, msg_type %u, write_commit %u)", b(7, 0), ctrl, type, commit);
    } else {
      if (d->verx10 == 40)
        c.err |= control(&c.o, "DP read message type", TABLE(dp_read_gen4), b(13, 12), space);
      else
        c.err |= control(&c.o, "DP read message type", TABLE(dp_read_gen45), b(13, 11), space);
      // The message control is a number: printed in hex under its hex prefix.
      fmt(&c.o, " MsgCtrl = 0x%x", d->verx10 == 40 ? b(11, 8) : b(10, 8));
      fmt(&c.o, " Surface = %u", b(7, 0));
    }
    break;
  case PAV_SFID_DATAPORT_WRITE: {
    unsigned type = d->ver >= 7 ? b(17, 14) : d->ver == 6 ? b(16, 13) : b(14, 12);
    const name_table t = d->ver >= 7 ? TABLE(dp_rc_gen7) : d->ver == 6 ? TABLE(dp_rc_gen6) : TABLE(dp_write_gen4);
    c.err |= control(&c.o, "DP rc message type", t, type, space);
    bool rt = d->ver >= 6 ? type == 12 : type == 4;
    if (rt) {
      c.err |= control(&c.o, "RT message type", TABLE(rt_msg_type), b(10, 8), space);
      if (d->ver >= 6 && b(11, 11))
        put(&c.o, " Hi");
      if ((d->ver >= 6 ? b(12, 12) : b(11, 11)))
        put(&c.o, " LastRT");
      if ((d->ver <= 5 && b(15, 15)) || (d->ver == 6 && b(17, 17)))
        put(&c.o, " WriteCommit");
    } else {
      fmt(&c.o, " MsgCtrl = 0x%x", d->ver >= 7 ? b(13, 8) : d->ver == 6 ? b(12, 8) : b(11, 8));
    }
    fmt(&c.o, " Surface = %u", b(7, 0));
    break;
  }
  case PAV_SFID_URB: {
    unsigned offset = d->ver >= 8 ? b(14, 4) : d->ver == 7 ? b(13, 3) : b(9, 4);
    fmt(&c.o, " offset %u", offset);
    unsigned op;
    if (d->ver <= 6) {
      op = b(3, 0);
      c.err |= control(&c.o, "urb opcode", TABLE(urb_opcode_gen4), op, space);
    } else {
      op = d->ver >= 8 ? b(3, 0) : b(2, 0);
      c.err |= control(&c.o, "urb opcode", TABLE(urb_opcode_gen7), op, space);
      if ((d->ver >= 8 ? b(17, 17) : b(16, 16)))
        put(&c.o, " per-slot");
    }
    bool simd8 = d->ver >= 7 && (op == 7 || op == 8);
    if (simd8) {
      if (b(15, 15))
        put(&c.o, " masked");
    } else {
      unsigned sw = d->ver <= 6 ? b(11, 10) : d->ver == 7 ? b(14, 14) : b(15, 15);
      c.err |= control(&c.o, "urb swizzle", TABLE(urb_swizzle), sw, space);
    }
    if (d->ver <= 6) {
      c.err |= control(&c.o, "urb allocate", TABLE(urb_allocate), b(13, 13), space);
      c.err |= control(&c.o, "urb used", TABLE(urb_used), b(14, 14), space);
    }
    if (d->verx10 <= 75)
      c.err |= control(&c.o, "urb complete", TABLE(urb_complete), b(15, 15), space);
    break;
  }
  case PAV_SFID_THREAD_SPAWNER:
    break;
  case PAV_SFID_DATAPORT_DATA:
  case PAV_SFID_DATAPORT1:
    if (d->ver < 7) {
      fmt(&c.o, "unsupported shared function ID %d", sfid);
      break;
    } else {
      put(&c.o, " (");
      *space = false;
      unsigned type = d->ver >= 8 ? b(18, 14) : b(17, 14);
      unsigned ctl = b(13, 8);
      if (sfid == PAV_SFID_DATAPORT_DATA) {
        c.err |= control(&c.o, "DP DC0 message type", TABLE(dc0_msg), type, space);
        fmt(&c.o, ", bti %u, ", b(7, 0));
        if (type == 6) {
          c.err |= control(&c.o, "atomic op", TABLE(atomic_op), b(11, 8), nullptr);
        } else if (type == 0 || type == 8) {
          put(&c.o, "owords = ");
          c.err |= control(&c.o, "owords", TABLE(owords), b(10, 8), nullptr);
          fmt(&c.o, ", aligned = %u", b(12, 11));
        } else {
          fmt(&c.o, "%u", ctl);
        }
      } else {
        c.err |= control(&c.o, "DP DC1 message type", TABLE(dc1_msg), type, space);
        fmt(&c.o, ", Surface = %u, ", b(7, 0));
        switch (type) {
        case 1: case 5: case 9: case 13: case 17: case 25: {
          static const char *const simd[] = {"4x2", "16", "8", nullptr};
          put(&c.o, "SIMD");
          c.err |= control(&c.o, "simd mode", TABLE(simd), (ctl >> 4) & 3, nullptr);
          fmt(&c.o, ", Mask = 0x%x", ctl & 0xf);
          break;
        }
        case 2: case 6: case 11:
          fmt(&c.o, "SIMD%d,", (ctl & 0x10) ? 8 : 16);
          c.err |= control(&c.o, "atomic op", TABLE(atomic_op), ctl & 0xf, nullptr);
          break;
        case 3: case 7: case 12: case 18:
          c.err |= control(&c.o, "atomic op", TABLE(atomic_op), ctl & 0xf, nullptr);
          break;
        case 20: case 21:
          if (d->ver >= 8) {
            put(&c.o, "owords = ");
            c.err |= control(&c.o, "owords", TABLE(owords), b(10, 8), nullptr);
            fmt(&c.o, ", aligned = %u", b(12, 11));
            break;
          }
          [[fallthrough]];
        default:
          fmt(&c.o, "0x%x", ctl);
          break;
        }
      }
      put(&c.o, ")");
    }
    break;
  case PAV_SFID_PIXEL_INTERPOLATOR:
    if (d->ver < 7) {
      fmt(&c.o, "unsupported shared function ID %d", sfid);
      break;
    } else {
      static const char *const modes[] = {"per_message_offset", "sample_position", "centroid", "per_slot_offset"};
      fmt(&c.o, " (%s, %s, 0x%02x)", b(14, 14) ? "linear" : "persp", modes[b(13, 12)], b(7, 0));
    }
    break;
  default:
    fmt(&c.o, "unsupported shared function ID %d", sfid);
    break;
  }
  if (*space)
    put(&c.o, " ");
  fmt(&c.o, " mlen %u", d->ver <= 4 ? b(23, 20) : b(28, 25));
  fmt(&c.o, " rlen %u", d->ver <= 4 ? b(19, 16) : b(24, 20));
}

bool is_branch(int ir) {
  switch (ir) {
  case PAV_OPCODE_JMPI: case PAV_OPCODE_BRD: case PAV_OPCODE_IF: case PAV_OPCODE_BRC: case PAV_OPCODE_ELSE:
  case PAV_OPCODE_ENDIF: case PAV_OPCODE_WHILE: case PAV_OPCODE_BREAK: case PAV_OPCODE_CONTINUE:
  case PAV_OPCODE_HALT: case PAV_OPCODE_CALLA: case PAV_OPCODE_CALL: case PAV_OPCODE_RET: case PAV_OPCODE_GOTO:
    return true;
  default:
    return false;
  }
}

void options(ctx &c, int ir, bool is_send, bool compacted) {
  const korva_device_info *d = c.d;
  bool sp = true;
  put(&c.o, "{");
  c.err |= control(&c.o, "access mode", TABLE(access_mode), c.get(PAV_F_ACCESS_MODE), &sp);
  if (d->ver <= 5)
    c.err |= control(&c.o, "mask control", TABLE(mask_ctrl), c.get(PAV_F_MASK_CONTROL), &sp);
  else
    c.err |= control(&c.o, "write enable control", TABLE(wectrl), c.get(PAV_F_MASK_CONTROL), &sp);
  c.err |= control(&c.o, "dependency control", TABLE(dep_ctrl),
                   c.get(PAV_F_DEP_NO_CLEAR) | c.get(PAV_F_DEP_NO_CHECK) << 1, &sp);
  unsigned qtr = c.get(PAV_F_QTR_CONTROL);
  if (d->ver <= 5) {
    if (qtr == PAV_COMPRESSION_COMPRESSED && c.get(PAV_F_DST_REG_FILE) == PAV_MESSAGE_REGISTER_FILE &&
        c.bits(60, 60))
      put(&c.o, " compr4");
    else
      c.err |= control(&c.o, "compression control", TABLE(compr_ctrl), qtr, &sp);
  } else {
    unsigned exec = c.get(PAV_F_EXEC_SIZE);
    unsigned nib = c.get(PAV_F_NIB_CONTROL);
    if (exec < 3 || nib)
      fmt(&c.o, " %uN", nib + 1 + 2 * qtr);
    else if (exec == 3)
      fmt(&c.o, " %uQ", qtr + 1);
    else if (exec == 4)
      put(&c.o, qtr <= 1 ? " 1H" : " 2H");
  }
  c.err |= control(&c.o, "compaction", TABLE(cmpt_ctrl), compacted ? 1 : 0, &sp);
  c.err |= control(&c.o, "thread control", TABLE(thread_ctrl), c.get(PAV_F_THREAD_CONTROL), &sp);
  if (d->ver >= 8 && is_branch(ir))
    c.err |= control(&c.o, "branch ctrl", TABLE(branch_ctrl), c.bits(28, 28), &sp);
  else if (d->ver >= 6)
    c.err |= control(&c.o, "acc write control", TABLE(accwr), c.bits(28, 28), &sp);
  if (is_send)
    c.err |= control(&c.o, "end of thread", TABLE(end_of_thread), c.bits(127, 127), &sp);
  put(&c.o, " }");
}

} // namespace

#define PAV_MSG_NAMES(table) {table, sizeof(table) / sizeof(table[0])}
const pav_disasm_msg_name_tables pav_disasm_msg_names = {
  PAV_MSG_NAMES(dc0_msg), PAV_MSG_NAMES(dc1_msg), PAV_MSG_NAMES(urb_opcode_gen7),
  PAV_MSG_NAMES(sampler_msg), PAV_MSG_NAMES(atomic_op), PAV_MSG_NAMES(owords),
};
#undef PAV_MSG_NAMES

bool pav_disasm_insn(FILE *file, const pav_isa_info *isa, const pav_native_insn *insn, bool compacted,
                     uint32_t offset, const pav_disasm_label *labels) {
  ctx c = {{file, 0}, isa, isa->devinfo, insn, 0};
  const korva_device_info *d = c.d;
  const pav_opcode_row *row = pav_opcode_desc_hw(isa, c.bits(6, 0));
  int ir = row ? row->ir : PAV_OPCODE_ILLEGAL;
  const pav_opcode_row *ir_row = pav_opcode_desc(isa, ir);
  bool is_send = ir == PAV_OPCODE_SEND || ir == PAV_OPCODE_SENDC;
  bool align16 = c.get(PAV_F_ACCESS_MODE) == PAV_ALIGN_16;

  if (c.get(PAV_F_PRED_CONTROL)) {
    put(&c.o, "(");
    c.err |= control(&c.o, "predicate inverse", TABLE(pred_inv), c.get(PAV_F_PRED_INV), nullptr);
    fmt(&c.o, "f%u.%u", flag_reg(c), flag_subreg(c));
    if (align16)
      c.err |= control(&c.o, "predicate control align16", TABLE(pred_ctrl_align16), c.get(PAV_F_PRED_CONTROL), nullptr);
    else
      c.err |= control(&c.o, "predicate control align1", TABLE(pred_ctrl_align1), c.get(PAV_F_PRED_CONTROL), nullptr);
    put(&c.o, ") ");
  }

  put(&c.o, row ? row->name : "illegal");
  if (!ir_row) {
    raw(&c.o, "*** invalid opcode value %d ", ir);
    c.err = 1;
  }
  if (!is_send)
    c.err |= control(&c.o, "saturate", TABLE(saturate), c.get(PAV_F_SATURATE), nullptr);
  c.err |= control(&c.o, "debug control", TABLE(debug_ctrl), c.get(PAV_F_DEBUG_CONTROL), nullptr);

  if (ir == PAV_OPCODE_MATH) {
    put(&c.o, " ");
    c.err |= control(&c.o, "function", TABLE(math_function), c.bits(27, 24), nullptr);
  } else if (!is_send) {
    unsigned cmod = c.bits(27, 24);
    c.err |= control(&c.o, "conditional modifier", TABLE(conditional_modifier), cmod, nullptr);
    bool no_flag = d->ver >= 6 && (ir == PAV_OPCODE_SEL || ir == PAV_OPCODE_CSEL || ir == PAV_OPCODE_IF ||
                                   ir == PAV_OPCODE_WHILE);
    if (cmod && !no_flag)
      fmt(&c.o, ".f%u.%u", flag_reg(c), flag_subreg(c));
  }

  bool is_nop = ir == PAV_OPCODE_NOP || ir == PAV_OPCODE_NENOP;
  if (!is_nop) {
    put(&c.o, "(");
    c.err |= control(&c.o, "execution size", TABLE(exec_size), c.get(PAV_F_EXEC_SIZE), nullptr);
    put(&c.o, ")");

    bool jump_form = false;
    if (is_send && d->ver <= 5)
      fmt(&c.o, " %u", c.bits(27, 24));
    if (d->ver <= 5) {
      if (ir == PAV_OPCODE_BREAK || ir == PAV_OPCODE_CONTINUE || ir == PAV_OPCODE_ELSE) {
        pad(&c.o, 16);
        fmt(&c.o, "Jump: %d", int(int16_t(c.bits(111, 96))));
        pad(&c.o, 32);
        fmt(&c.o, "Pop: %u", c.bits(115, 112));
        jump_form = true;
      } else if (ir == PAV_OPCODE_IF || ir == PAV_OPCODE_IFF || ir == PAV_OPCODE_WHILE || ir == PAV_OPCODE_HALT) {
        pad(&c.o, 16);
        fmt(&c.o, "Jump: %d", int(int16_t(c.bits(111, 96))));
        jump_form = true;
      } else if (ir == PAV_OPCODE_ENDIF) {
        pad(&c.o, 16);
        fmt(&c.o, "Pop: %u", c.bits(115, 112));
        jump_form = true;
      }
    } else if (has_jip(d, ir)) {
      int scale = jump_scale(d);
      pad(&c.o, 16);
      put(&c.o, "JIP: ");
      label_ref(c, labels, int64_t(offset) + int64_t(jip_of(d, insn, ir)) * scale);
      if (has_uip(d, ir)) {
        pad(&c.o, 38);
        put(&c.o, "UIP: ");
        label_ref(c, labels, int64_t(offset) + int64_t(uip_of(d, insn)) * scale);
      }
      jump_form = true;
    }
    if (ir == PAV_OPCODE_JMPI) {
      pad(&c.o, 16);
      source(c, 1);
      jump_form = true;
    }

    if (!jump_form) {
      int nsrc = ir_row ? ir_row->nsrc : 0;
      if (ir_row && ir_row->nsrc == 3) {
        if (align16)
          three_src_operands(c);
      } else {
        if (ir_row && ir_row->ndst > 0) {
          pad(&c.o, 16);
          dest(c);
        }
        if (nsrc >= 1) {
          pad(&c.o, 32);
          source(c, 0);
        }
        if (nsrc >= 2) {
          pad(&c.o, 48);
          source(c, 1);
        }
      }
    }

    if (is_send) {
      bool space = false;
      pad(&c.o, 48);
      if (c.get(PAV_F_SRC1_REG_FILE) != PAV_IMMEDIATE_VALUE) {
        source(c, 1);
        pad(&c.o, 64);
      }
      raw(&c.o, "0x%08x", insn->dw[3]);
      put(&c.o, "\n");
      send_descriptor(c, &space);
    }
  }

  pad(&c.o, 64);
  if (!is_nop)
    options(c, ir, is_send, compacted);
  put(&c.o, ";\n");
  return c.err != 0;
}

const pav_disasm_label *pav_disasm_find_label(const pav_disasm_label *first, uint32_t offset) {
  for (const pav_disasm_label *l = first; l; l = l->next)
    if (l->offset == offset)
      return l;
  return nullptr;
}

namespace {

// Reads the instruction at offset into full, expanding a compacted one; its size, or 0 when
// the instruction does not fit in the range or cannot be expanded.
unsigned read_insn(const pav_isa_info *isa, const uint8_t *bytes, uint32_t offset, uint32_t end, pav_native_insn *full) {
  if (offset + 8 > end)
    return 0;
  if (pav_insn_is_compacted(bytes + offset)) {
    pav_compacted_insn c;
    memcpy(&c, bytes + offset, 8);
    if (!pav_uncompact_insn(isa, full, &c))
      return 0;
    return 8;
  }
  if (offset + 16 > end)
    return 0;
  memcpy(full, bytes + offset, 16);
  return 16;
}

void add_label(pav_disasm_label **first, int64_t target, void *mem_ctx) {
  if (target < 0 || target > 0xffffffffll)
    return;
  if (pav_disasm_find_label(*first, uint32_t(target)))
    return;
  pav_disasm_label **tail = first;
  int number = 0;
  while (*tail) {
    number = (*tail)->number + 1;
    tail = &(*tail)->next;
  }
  pav_disasm_label *l = (pav_disasm_label *)memctx_alloc(mem_ctx, sizeof(pav_disasm_label));
  if (!l)
    return;
  *l = {uint32_t(target), number, nullptr};
  *tail = l;
}

} // namespace

bool pav_insn_jump_targets(const korva_device_info *d, int ir, const pav_native_insn *insn, uint32_t offset,
                           int64_t targets[2]) {
  targets[0] = targets[1] = -1;
  if (!has_jip(d, ir))
    return false;
  const int scale = jump_scale(d);
  targets[0] = int64_t(offset) + int64_t(jip_of(d, insn, ir)) * scale;
  if (has_uip(d, ir))
    targets[1] = int64_t(offset) + int64_t(uip_of(d, insn)) * scale;
  return true;
}

pav_disasm_label *pav_disasm_labels(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end,
                                    void *mem_ctx) {
  const korva_device_info *d = isa->devinfo;
  const uint8_t *bytes = (const uint8_t *)program;
  pav_disasm_label *first = nullptr;
  for (uint32_t off = start; off < end;) {
    pav_native_insn full;
    unsigned size = read_insn(isa, bytes, off, end, &full);
    if (!size)
      break;
    const pav_opcode_row *row = pav_opcode_desc_hw(isa, pav_insn_bits(&full, 6, 0));
    int ir = row ? row->ir : -1;
    int64_t targets[2];
    if (pav_insn_jump_targets(d, ir, &full, off, targets)) {
      // A target outside the range gets no label: the reference says where it goes instead. The
      // range's end is a target too: a BREAK of generation 6 resumes past a WHILE that ends it.
      for (int k = 1; k >= 0; k--)
        if (targets[k] >= int64_t(start) && targets[k] <= int64_t(end))
          add_label(&first, targets[k], mem_ctx);
    }
    off += size;
  }
  return first;
}

void pav_disasm_range(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end,
                      const pav_disasm_label *labels, FILE *file) {
  const uint8_t *bytes = (const uint8_t *)program;
  korva_debug_init_once();
  bool hex = korva_debug_flag_test(KORVA_DEBUG_HEX);
  for (uint32_t off = start; off < end;) {
    pav_native_insn full;
    unsigned size = read_insn(isa, bytes, off, end, &full);
    if (!size)
      break;
    const pav_disasm_label *l = pav_disasm_find_label(labels, off);
    if (l)
      fprintf(file, "\nLABEL%d:\n", l->number);
    if (hex) {
      for (unsigned i = 0; i < size; i += 4)
        fprintf(file, "%02x %02x %02x %02x ", bytes[off + i], bytes[off + i + 1], bytes[off + i + 2], bytes[off + i + 3]);
      if (size == 8)
        fprintf(file, "%*c", 24, ' ');
    }
    pav_disasm_insn(file, isa, &full, size == 8, off, labels);
    off += size;
  }
}

void pav_disassemble(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t end, FILE *file) {
  void *tmp = memctx_create(nullptr);
  pav_disasm_label *labels = pav_disasm_labels(isa, program, start, end, tmp);
  pav_disasm_range(isa, program, start, end, labels, file);
  memctx_free(tmp);
}

uint32_t pav_find_program_end(const pav_isa_info *isa, const void *program, uint32_t offset, uint32_t limit) {
  const uint8_t *bytes = (const uint8_t *)program;
  while (offset < limit) {
    pav_native_insn full;
    unsigned size = read_insn(isa, bytes, offset, limit, &full);
    if (!size)
      return limit;
    const pav_opcode_row *row = pav_opcode_desc_hw(isa, pav_insn_bits(&full, 6, 0));
    offset += size;
    if (!row || row->ir == PAV_OPCODE_ILLEGAL)
      return offset;
    if ((row->ir == PAV_OPCODE_SEND || row->ir == PAV_OPCODE_SENDC) && pav_insn_bits(&full, 127, 127))
      return offset;
  }
  return limit;
}

void pav_disassemble_program(const pav_isa_info *isa, const void *program, uint32_t start, uint32_t limit,
                             FILE *file) {
  uint32_t end = pav_find_program_end(isa, program, start, limit);
  pav_disasm_info *info = pav_disasm_info_create(isa, nullptr);
  if (!info)
    return;
  pav_disasm_info_new_group(info, start);
  pav_disasm_info_new_group(info, end);
  pav_validate_program(isa, program, start, end, info);
  pav_disasm_label *labels = pav_disasm_labels(isa, program, start, end, info);
  for (pav_disasm_group *g = info->first; g && g->next; g = g->next) {
    pav_disasm_range(isa, program, g->offset, g->next->offset, labels, file);
    if (g->error)
      fputs(g->error, file);
  }
  memctx_free(info);
}
