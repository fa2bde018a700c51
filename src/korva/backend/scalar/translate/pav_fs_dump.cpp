// The text form of the scalar IR: one instruction per line, the listing of a whole program with
// the registers live at each instruction, and the per-pass dump files of the optimizer debug flag.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "korva/devinfo/korva_debug.h"
#include "util/config/debug_options.h"
#include "util/numeric/half_float.h"
#include "util/mem/memctx.h"

namespace {

// Indexed directly by the instruction's numeric conditional modifier, so the order of the entries
// matters. There are ten of them, and pav_fs_dump_insn tests its index against a literal 10; the
// two must change together.
const char *const cond_mod_suffix[] = {"",   ".z", ".nz", ".g", ".ge",
                                       ".l", ".le", ".r", ".o", ".u"};

void print_arf(FILE *f, const pav_hw_reg &hw) {
  switch (hw.nr) {
  case PAV_ARF_NULL:
    fprintf(f, "null");
    break;
  case PAV_ARF_ADDRESS:
    fprintf(f, "a0.%d", int(hw.subnr));
    break;
  case PAV_ARF_ACCUMULATOR:
    fprintf(f, "acc%d", int(hw.subnr));
    break;
  case PAV_ARF_FLAG:
    fprintf(f, "f%d.%d", 0, int(hw.subnr));
    break;
  default:
    fprintf(f, "arf%d.%d", int(hw.nr % 16), int(hw.subnr));
    break;
  }
}

// "+reg.byte" for a non-zero offset: 4-byte units in the uniform file, registers elsewhere.
void print_offset(FILE *f, const pav_scalar_reg &r) {
  // The offset is in bytes. 22 in the uniform file prints "+5.2" (five 4-byte units and two
  // bytes), while 40 in a virtual register prints "+1.8" (one 32-byte register and eight bytes).
  if (r.hw.file == PAV_UNIFORM)
    fprintf(f, "+%d.%d", r.offset / 4, r.offset % 4);
  else
    fprintf(f, "+%d.%d", r.offset / 32, r.offset % 32);
}

// A virtual register the instruction reaches only part of is marked "+0.0".
void print_offset_or_part(FILE *f, const pav_fs_visitor *v, const pav_scalar_reg &r,
                          unsigned bytes) {
  // Allocation sizes count 32-byte registers, so a two-register vgrf of which an instruction
  // touches 32 bytes gets the mark and one touched for all 64 bytes does not. The test against
  // alloc.count comes first because it keeps the sizes array from being indexed past its end.
  if (r.offset != 0)
    print_offset(f, r);
  else if (r.hw.file == PAV_VGRF && r.hw.nr < v->alloc.count &&
           v->alloc.sizes[r.hw.nr] * 32 != bytes)
    fprintf(f, "+%d.%d", 0, 0);
}

// The suffix is the only sign of an immediate's type, since print_src leaves the ":type" part off
// for immediates. D and W therefore look alike in a listing, as do UD and UW.
void print_imm(FILE *f, const pav_hw_reg &hw) {
  switch (hw.type) {
  case PAV_TYPE_DF: {
    const uint64_t bits = pav_hw_reg_imm64(hw);
    double d;
    // The 64 bits are copied rather than converted: a cast from uint64_t would turn the bit
    // pattern into a numeric value.
    memcpy(&d, &bits, sizeof(d));
    fprintf(f, "%fdf", d);
    break;
  }
  case PAV_TYPE_F:
    fprintf(f, "%-gf", double(hw.f));
    break;
  case PAV_TYPE_HF:
    fprintf(f, "%-ghf", double(util_f16_to_f32(uint16_t(hw.ud & 0xffff))));
    break;
  case PAV_TYPE_VF:
    // Four 8-bit floats packed into one dword, printed from the lowest byte to the highest.
    fprintf(f, "[%-gF, %-gF, %-gF, %-gF]", double(pav_vf8_to_float(uint8_t(hw.ud))),
            double(pav_vf8_to_float(uint8_t(hw.ud >> 8))),
            double(pav_vf8_to_float(uint8_t(hw.ud >> 16))),
            double(pav_vf8_to_float(uint8_t(hw.ud >> 24))));
    break;
  case PAV_TYPE_Q:
    fprintf(f, "%lldq", (long long)int64_t(pav_hw_reg_imm64(hw)));
    break;
  case PAV_TYPE_UQ:
    fprintf(f, "%lluuq", (unsigned long long)pav_hw_reg_imm64(hw));
    break;
  case PAV_TYPE_D:
  case PAV_TYPE_W:
    fprintf(f, "%dd", hw.d);
    break;
  case PAV_TYPE_UD:
  case PAV_TYPE_UW:
    fprintf(f, "%uu", hw.ud);
    break;
  case PAV_TYPE_V:
    fprintf(f, "%08x", hw.ud);
    fprintf(f, "V");
    break;
  case PAV_TYPE_UV:
    fprintf(f, "%08x", hw.ud);
    fprintf(f, "UV");
    break;
  default:
    fprintf(f, "???");
    break;
  }
}

// Files that do not belong in a destination, attributes and uniforms, are wrapped in asterisks so
// that a broken instruction stands out in the listing. The closing ", " is printed even when no
// source follows.
void print_dst(FILE *f, const pav_fs_visitor *v, const pav_scalar_insn *insn) {
  const pav_scalar_reg &d = insn->dst;
  switch (d.hw.file) {
  case PAV_ARCHITECTURE_REGISTER_FILE:
    print_arf(f, d.hw);
    break;
  case PAV_GENERAL_REGISTER_FILE:
    fprintf(f, "g%d", int(d.hw.nr));
    break;
  case PAV_MESSAGE_REGISTER_FILE:
    fprintf(f, "m%d", int(d.hw.nr));
    break;
  case PAV_VGRF:
    fprintf(f, "vgrf%d", int(d.hw.nr));
    break;
  case PAV_ATTR:
    fprintf(f, "***attr%d***", int(d.hw.nr));
    break;
  case PAV_UNIFORM:
    fprintf(f, "***u%d***", int(d.hw.nr));
    break;
  case PAV_BAD_FILE:
    fprintf(f, "(null)");
    break;
  default: // an immediate destination prints nothing
    break;
  }
  print_offset_or_part(f, v, d, insn->size_written);
  // A stride of 1, one element after the other, is the normal case and stays unprinted.
  if (d.stride != 1)
    fprintf(f, "<%u>", unsigned(d.stride));
  fprintf(f, ":%s, ", pav_reg_type_letters(d.hw.type));
}

void print_src(FILE *f, const pav_fs_visitor *v, const pav_scalar_insn *insn, unsigned i) {
  const pav_scalar_reg &s = insn->src[i];
  // Negation is printed outside the absolute-value bars, so a source with both modifiers reads
  // "-|vgrf3|".
  if (s.hw.negate)
    fprintf(f, "-");
  if (s.hw.abs)
    fprintf(f, "|");
  switch (s.hw.file) {
  case PAV_ARCHITECTURE_REGISTER_FILE:
    print_arf(f, s.hw);
    break;
  case PAV_GENERAL_REGISTER_FILE:
    fprintf(f, "g%d", int(s.hw.nr));
    break;
  case PAV_MESSAGE_REGISTER_FILE:
    fprintf(f, "***m%d***", int(s.hw.nr));
    break;
  case PAV_VGRF:
    fprintf(f, "vgrf%d", int(s.hw.nr));
    break;
  case PAV_ATTR:
    fprintf(f, "attr%d", int(s.hw.nr));
    break;
  case PAV_UNIFORM:
    fprintf(f, "u%d", int(s.hw.nr));
    break;
  case PAV_BAD_FILE:
    fprintf(f, "(null)");
    break;
  case PAV_IMMEDIATE_VALUE:
    print_imm(f, s.hw);
    break;
  }
  print_offset_or_part(f, v, s, pav_scalar_insn_src_bytes_read(insn, i));
  if (s.hw.abs)
    fprintf(f, "|");
  if (s.hw.file != PAV_IMMEDIATE_VALUE) {
    unsigned stride = s.stride;
    // Fixed registers keep their stride in the encoded region instead of the stride field.
    // Encodings 0, 1, 2 and 3 stand for strides of 0, 1, 2 and 4 elements, hence the shift by one
    // less and the separate case for 0.
    if (s.hw.file == PAV_ARCHITECTURE_REGISTER_FILE || s.hw.file == PAV_GENERAL_REGISTER_FILE)
      stride = s.hw.hstride == 0 ? 0 : 1u << (s.hw.hstride - 1);
    if (stride != 1)
      fprintf(f, "<%u>", stride);
    fprintf(f, ":%s", pav_reg_type_letters(s.hw.type));
  }
  // The separator belongs to the next source and is left out when that source is absent, so a
  // "(null)" follows the previous operand directly.
  if (i + 1 < insn->sources && insn->src[i + 1].hw.file != PAV_BAD_FILE)
    fprintf(f, ", ");
}

// Stage name, width and the shader's name as one file-name component: a missing name is
// "unnamed", and a name cannot reach outside the dump folder (separators and "..", which the
// application chooses freely, become '_').
char *dump_file_name(void *mem_ctx, const char *dir, const pav_fs_visitor *v,
                     const nir_shader_ir *shader, const char *pass_name, int iteration,
                     int pass_num) {
  // pav_dump_name_make_safe rewrites the string in place, so it gets a private copy and the shader
  // keeps its own name.
  char *name = memctx_strdup(mem_ctx, shader->info.name ? shader->info.name : "unnamed");
  if (!name)
    return nullptr;
  pav_dump_name_make_safe(name);
  // Width 16, name "blur", iteration 2, pass 5 and pass name "dce" give the stage's short name
  // followed by "16-blur-02-05-dce". The zero padding makes a plain sort of the folder follow the
  // pass order up to 99. The caller owns the result and must handle null.
  char *path = memctx_asprintf(mem_ctx, "%s/%s%d-%s-%02d-%02d-%s", dir,
                               glsl_stage_short_name(v->stage), int(v->dispatch_width), name,
                               iteration, pass_num, pass_name);
  memctx_free(name);
  return path;
}

} // namespace

// The cast is unchecked, so ir must really be a scalar instruction.
void pav_fs_dump_insn(pav_fs_visitor *v, const pav_ir_insn *ir, FILE *f) {
  const auto *insn = static_cast<const pav_scalar_insn *>(ir);
  // flag_subreg counts subregisters through all flag registers, two to each: 3 prints as f1.1.
  if (insn->predicate)
    fprintf(f, "(%cf%d.%d) ", insn->predicate_inverse ? '-' : '+', insn->flag_subreg / 2,
            insn->flag_subreg % 2);
  const char *name = pav_opcode_name(&v->compiler->isa, insn->opcode);
  fprintf(f, "%s", name ? name : "???");
  if (insn->saturate)
    fprintf(f, ".sat");
  if (insn->cond_mod) {
    fprintf(f, "%s", insn->cond_mod < 10 ? cond_mod_suffix[insn->cond_mod] : "");
    // sel, csel, if and while take their condition from the predicate rather than writing the
    // flag on generation 5 and later.
    const bool reads_condition = insn->opcode == PAV_OPCODE_SEL ||
                                 insn->opcode == PAV_OPCODE_CSEL ||
                                 insn->opcode == PAV_OPCODE_IF || insn->opcode == PAV_OPCODE_WHILE;
    // A predicated instruction has already named this flag in its prefix, so it is not repeated
    // here.
    if (!insn->predicate && (v->devinfo->ver < 5 || !reads_condition))
      fprintf(f, ".f%d.%d", insn->flag_subreg / 2, insn->flag_subreg % 2);
  }
  fprintf(f, "(%d) ", int(insn->exec_size));
  if (insn->mlen)
    fprintf(f, "(mlen: %d) ", int(insn->mlen));
  if (insn->eot)
    fprintf(f, "(EOT) ");
  print_dst(f, v, insn);
  for (unsigned i = 0; i < insn->sources; i++)
    print_src(f, v, insn, i);
  fprintf(f, " ");
  if (insn->no_mask)
    fprintf(f, "NoMask ");
  // An instruction narrower than the program needs its first channel shown: the two halves of a
  // split SIMD16 operation appear as group0 and group8.
  if (insn->exec_size != v->dispatch_width)
    fprintf(f, "group%d ", int(insn->group));
  fprintf(f, "\n");
}

// With no control-flow graph the listing is only numbered instructions; with one, it adds the live
// register count and indentation by nesting.
void pav_fs_dump_insns(pav_fs_visitor *v, FILE *f) {
  if (!v->cfg) {
    int ip = 0;
    pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
      fprintf(f, "%4d: ", ip++);
      v->dump_insn(insn, f);
    });
    return;
  }
  const pav_fs_pressure *pressure = pav_fs_pressure_record(v);
  int ip = 0;
  int depth = 0;
  uint32_t max_pressure = 0;
  pav_fs_for_each_insn(v, [&](pav_scalar_insn *insn) {
    // The record is indexed by instruction position, so ip has to advance exactly once per
    // instruction, in program order.
    const uint32_t live = pressure->regs_live_at_ip[ip];
    if (live > max_pressure)
      max_pressure = live;
    fprintf(f, "{%3d} %4d: ", int(live), ip);
    // Closing happens before the line is printed and opening after it, so the end of a block lines
    // up with its start and only the body is indented. The test on depth keeps unbalanced control
    // flow from driving the indentation negative.
    if (pav_insn_ends_nesting(insn) && depth > 0)
      depth--;
    for (int i = 0; i < depth; i++)
      fprintf(f, "  ");
    v->dump_insn(insn, f);
    if (pav_insn_begins_nesting(insn))
      depth++;
    ip++;
  });
  fprintf(f, "Maximum %3d registers live at once.\n", int(max_pressure));
}

void pav_fs_pass_dump(pav_fs_visitor *v, const nir_shader_ir *shader, const char *pass_name,
                      int iteration, int pass_num) {
  // The debug flags have to be initialised before they are tested.
  korva_debug_init_once();
  if (!korva_debug_flag_test(KORVA_DEBUG_OPTIMIZER) || shader->info.internal)
    return;
  const char *dir = util_debug_option_string("KORVA_SHADER_OPTIMIZER_PATH", "./");
  // The path lives only for this call. If it cannot be allocated the dump is skipped and
  // compilation goes on.
  char *path = dump_file_name(v->mem_ctx, dir, v, shader, pass_name, iteration, pass_num);
  if (!path)
    return;
  pav_backend_shader_dump_to_path(v, path);
  memctx_free(path);
}

// The same gate as in pav_fs_pass_dump, for a bit the caller picks: internal shaders never print.
// It initialises the flags itself, so callers need no set-up first.
bool pav_shader_debug_print_wanted(const nir_shader_ir *shader, uint64_t debug_bit) {
  korva_debug_init_once();
  return korva_debug_flag_test(debug_bit) && !shader->info.internal;
}
