// The scalar code generator: the walk over an allocated program's blocks, the default state
// each IR instruction sets, the native operands of IR registers, the opcode table, and what
// follows the walk (jump targets, validation, compaction, digest, dump and override, listings
// and statistics).
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/scalar/gen/pav_scalar_gen.h"
#include "korva/backend/pav_compile_phases.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "compiler/ir/shader_enums.h"
#include "korva/backend/isa/pav_compact.h"
#include "korva/backend/isa/pav_device_caps.h"
#include "korva/backend/isa/pav_disasm_info.h"
#include "korva/backend/isa/pav_eu_flow.h"
#include "korva/backend/isa/pav_eu_send.h"
#include "korva/backend/isa/pav_validate.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "util/mem/alloc_fail.h"
#include "util/os/blake3_digest.h"
#include "util/mem/memctx.h"

// Encodes an allocated program into native instructions, appended to one store that the generator
// owns. pav_scalar_gen_init has to run first; each pav_scalar_gen_emit_code call then adds one
// program at a 64-byte boundary and returns its offset, and constant data goes in before
// pav_scalar_gen_take_assembly hands the store over. Within a program, each instruction has its
// operands converted and its default state set before an opcode switch emits it, and some flags
// are patched in afterwards. Jumps are resolved once the blocks are out, and validation comes
// before compaction. Input that breaks an assumption ends in this function, which reports it with
// the generation.
void pav_gen_internal_error(const korva_device_info *devinfo, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char what[400];
  vsnprintf(what, sizeof(what), format, args);
  va_end(args);
  pav_internal_error("the code generator met %s on generation %d.%d", what, devinfo->verx10 / 10,
                     devinfo->verx10 % 10);
}

// Returns false without emitting anything for an opcode it does not cover, which lets emit_insn
// try this first and then go on to its own switch.
bool pav_gen_emit_common_alu(pav_eu_codegen *p, unsigned op, pav_hw_reg dst, const pav_hw_reg *src) {
  switch (op) {
#define ALU1(OP, FN) \
  case PAV_OPCODE_##OP: FN(p, dst, src[0]); return true;
#define ALU2(OP, FN) \
  case PAV_OPCODE_##OP: FN(p, dst, src[0], src[1]); return true;
    ALU1(MOV, pav_eu_emit_mov)
    ALU2(SEL, pav_eu_emit_sel)
    ALU1(NOT, pav_eu_emit_not)
    ALU2(AND, pav_eu_emit_and)
    ALU2(OR, pav_eu_emit_or)
    ALU2(XOR, pav_eu_emit_xor)
    ALU2(SHR, pav_eu_emit_shr)
    ALU2(SHL, pav_eu_emit_shl)
    ALU2(ASR, pav_eu_emit_asr)
    ALU1(F32TO16, pav_eu_emit_f32to16)
    ALU1(F16TO32, pav_eu_emit_f16to32)
    ALU2(BFI1, pav_eu_emit_bfi1)
    ALU2(ADD, pav_eu_emit_add)
    ALU2(MUL, pav_eu_emit_mul)
    ALU1(FRC, pav_eu_emit_frc)
    ALU1(RNDD, pav_eu_emit_rndd)
    ALU1(RNDE, pav_eu_emit_rnde)
    ALU1(RNDZ, pav_eu_emit_rndz)
    ALU2(MAC, pav_eu_emit_mac)
    ALU2(MACH, pav_eu_emit_mach)
    ALU1(LZD, pav_eu_emit_lzd)
    ALU2(ADDC, pav_eu_emit_addc)
    ALU2(SUBB, pav_eu_emit_subb)
#undef ALU1
#undef ALU2
  case PAV_OPCODE_BFREV:
    // These bit operations work on the raw 32 bits, so both operands are read as unsigned dwords
    // whatever type the IR gave them.
    pav_eu_emit_bfrev(p, pav_retype(dst, PAV_TYPE_UD), pav_retype(src[0], PAV_TYPE_UD));
    return true;
  case PAV_OPCODE_FBL:
    pav_eu_emit_fbl(p, pav_retype(dst, PAV_TYPE_UD), pav_retype(src[0], PAV_TYPE_UD));
    return true;
  case PAV_OPCODE_CBIT:
    pav_eu_emit_cbit(p, pav_retype(dst, PAV_TYPE_UD), pav_retype(src[0], PAV_TYPE_UD));
    return true;
  case PAV_OPCODE_FBH:
    // The source keeps its type because the search for the highest bit differs between signed and
    // unsigned values; the destination follows it.
    pav_eu_emit_fbh(p, pav_retype(dst, src[0].type), src[0]);
    return true;
  default:
    return false;
  }
}

// Tries the device's native opcodes first and then searches the IR table row by row. The result is
// not null even for an unknown number, so callers can print it directly.
const char *pav_gen_opcode_name(const pav_isa_info *isa, unsigned op) {
  if (const char *name = pav_opcode_name(isa, op))
    return name;
  for (unsigned i = 0; i < pav_opcode_table_rows; i++)
    if (pav_opcode_table[i].ir == int32_t(op))
      return pav_opcode_table[i].name;
  return "an unnumbered opcode";
}

namespace {

unsigned type_size(unsigned t) { return unsigned(pav_reg_type_byte_size(t)); }

const char *opcode_name(const pav_scalar_generator *g, unsigned op) { return pav_gen_opcode_name(&g->compiler->isa, op); }

// Region codes of element counts; a count outside the codes is an internal error.
unsigned stride_code(const korva_device_info *d, unsigned n, const char *what) {
  // Zero stays zero and a power of two becomes its logarithm plus one, so 8 gives code 4. A count
  // such as 3 has no code. The default case returns no value, which relies on
  // pav_gen_internal_error not coming back.
  switch (n) {
  case 0: return 0;
  case 1: return 1;
  case 2: return 2;
  case 4: return 3;
  case 8: return 4;
  case 16: return 5;
  case 32: return 6;
  default: pav_gen_internal_error(d, "a region %s of %u", what, n);
  }
}

unsigned width_code(const korva_device_info *d, unsigned n) {
  // Unlike strides, widths stop at 16 and have no code for zero, so the caller must clamp before
  // asking.
  switch (n) {
  case 1: return PAV_WIDTH_1;
  case 2: return PAV_WIDTH_2;
  case 4: return PAV_WIDTH_4;
  case 8: return PAV_WIDTH_8;
  case 16: return PAV_WIDTH_16;
  default: pav_gen_internal_error(d, "a region width of %u", n);
  }
}

unsigned execution_type(const pav_scalar_insn *insn) { return pav_scalar_insn_exec_type(insn); }

// Counting trailing zeros gives the logarithm only for powers of two, as 16 gives 4. Zero is
// handled apart because the builtin is undefined for it.
unsigned log2u(unsigned n) { return n ? unsigned(__builtin_ctz(n)) : 0; }

} // namespace

// Turns an IR operand into a hardware region. Register numbers must already be hardware ones,
// because a virtual register's number is used as it stands. With compressed set, the region
// describes one half of the instruction.
pav_hw_reg pav_scalar_gen_native_reg(const pav_scalar_generator *g, const pav_scalar_insn *insn,
                                     const pav_scalar_reg &reg, bool compressed, bool is_dst) {
  const korva_device_info *d = g->device;
  pav_hw_reg out;
  switch (reg.hw.file) {
  case PAV_ARCHITECTURE_REGISTER_FILE:
  case PAV_GENERAL_REGISTER_FILE:
  case PAV_IMMEDIATE_VALUE:
    out = reg.hw;
    break;
  case PAV_MESSAGE_REGISTER_FILE:
  case PAV_VGRF: {
    const unsigned tsize = type_size(reg.hw.type);
    unsigned v, w, h;
    // A zero stride repeats a single element for all channels, the scalar region <0;1,0>.
    if (reg.stride == 0) {
      v = 0, w = 1, h = 0;
    } else if (reg.stride > 4) {
      // The horizontal stride field ends at 4, so a wider step is made by rows of one element:
      // stride 8 becomes <8;1,0>.
      v = reg.stride, w = 1, h = 0;
    } else {
      // The row is as wide as the channels allow, but may not cross a 32-byte register. A
      // compressed SIMD16 float with stride 1 has 8 channels per half and 32 / 4 = 8 elements per
      // register, giving <8;8,1>. A 64-bit type with stride 2 fits only 32 / 16 = 2 and gives
      // <4;2,2>.
      unsigned phys = compressed ? insn->exec_size / 2u : insn->exec_size;
      w = phys;
      if (32 / (reg.stride * tsize) < w)
        w = 32 / (reg.stride * tsize);
      // Bytes with stride 1 would allow 32 elements in a row, more than the width field can hold.
      if (w > 16)
        w = 16;
      v = w * reg.stride;
      h = reg.stride;
    }
    // Generation 7.0 counts 64-bit elements as pairs of dwords in its regions.
    if (d->verx10 == 70 && tsize == 8 && reg.stride != 0) {
      // A <4;4,1> region of 64-bit elements becomes <8;8,1>. The execution size is doubled to
      // match in set_default_state, so the two must change together.
      w *= 2;
      v *= 2;
    }
    const unsigned wcode = width_code(d, w);
    unsigned hcode = stride_code(d, h, "horizontal stride");
    // A narrower destination of a 64-bit operation on generation 7.0 has its stride code lowered
    // by one step, so a stride of 2 is encoded as 1.
    if (d->verx10 == 70 && is_dst && type_size(execution_type(insn)) == 8 && tsize < 8 && hcode > 0)
      hcode--;
    if (hcode > PAV_HSTRIDE_4)
      pav_gen_internal_error(d, "a region horizontal stride of %u", h);
    const unsigned file = reg.hw.file == PAV_VGRF ? PAV_GENERAL_REGISTER_FILE : PAV_MESSAGE_REGISTER_FILE;
    // The byte offset may run past the register it starts in: subregister 4 plus offset 40 is byte
    // 44, which is byte 12 of the next register.
    const unsigned byte = reg.hw.subnr + reg.offset;
    out = pav_reg(file, reg.hw.nr + byte / 32, byte % 32, reg.hw.type, stride_code(d, v, "vertical stride"),
                  wcode, hcode, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
    // The region is built without source modifiers, so they have to be carried over or a negated
    // operand would lose its sign change.
    out.negate = reg.hw.negate;
    out.abs = reg.hw.abs;
    break;
  }
  case PAV_BAD_FILE:
    out = pav_null_reg();
    break;
  case PAV_ATTR:
    pav_gen_internal_error(d, "an ATTR operand of \"%s\"", opcode_name(g, insn->opcode));
  case PAV_UNIFORM:
    pav_gen_internal_error(d, "a UNIFORM operand of \"%s\"", opcode_name(g, insn->opcode));
  default:
    pav_gen_internal_error(d, "an operand of register file %u", unsigned(reg.hw.file));
  }
  // A 64-bit scalar on generation 7.0 is a pair of dwords, so <0;1,0> has to become <0;2,1> or
  // only half of the value would be repeated. This stands after the switch so that fixed registers
  // get it too.
  if (d->verx10 == 70 && out.file != PAV_IMMEDIATE_VALUE && type_size(out.type) == 8 &&
      out.vstride == PAV_VSTRIDE_0 && out.width == PAV_WIDTH_1 && out.hstride == PAV_HSTRIDE_0)
    out = pav_stride(out, PAV_VSTRIDE_0, PAV_WIDTH_2, PAV_HSTRIDE_1);
  return out;
}

// Prepares a generator for one request. The codegen is allocated from the request's memory context
// and lives as long as that context does.
void pav_scalar_gen_init(pav_scalar_generator *g, const pav_compiler *compiler,
                         pav_compile_request *request, pav_program_info *prog_data,
                         bool aa_stencil_runtime_check, unsigned stage) {
  g->compiler = compiler;
  g->request = request;
  g->device = compiler->devinfo;
  g->mem_ctx = request->mem_ctx;
  g->prog_data = prog_data;
  g->dispatch_width = 0;
  nir_seq_list_init(&g->halt_list);
  g->aa_stencil_runtime_check = aa_stencil_runtime_check;
  g->debug = false;
  g->shader_name = nullptr;
  g->stage = stage;
  g->clear_accumulator_before_eot = pav_devinfo_writes_acc_before_eot(compiler->devinfo);
  // With this left false, a jump that cannot reach its target is not reported back as a result. A
  // caller that can do without this width sets it before emitting.
  g->width_may_fail = false;
  g->out_of_reach = nullptr;
  // A negative base means that the contents of the shared scratch header are unknown.
  g->scratch_header_base = -1;
  g->codegen = (pav_eu_codegen *)memctx_zalloc(request->mem_ctx, sizeof(pav_eu_codegen));
  if (!g->codegen)
    util_alloc_abort("the scalar generator");
  pav_eu_codegen_init(&compiler->isa, g->codegen, request->mem_ctx);
  // Every instruction takes exactly the execution size the generator sets.
  g->codegen->automatic_exec_sizes = false;
}

// Switches on the listing. Only the pointer is kept, so the name has to stay valid until the code
// has been emitted.
void pav_scalar_gen_set_debug_name(pav_scalar_generator *g, const char *name) {
  g->debug = true;
  g->shader_name = name;
}

// There is nothing to release here, as the codegen belongs to the request's memory context.
void pav_empty_destructor(pav_scalar_generator *) {}

namespace {

// The number of sources converted before emission. A scheduling fence may have more, and its case
// converts the rest itself.
constexpr unsigned kMaxEagerSources = 4;

// The state of one walk over a program. The counters feed the statistics, and is_accum_used stays
// set once an instruction has written the accumulator, until the program ends.
struct emission {
  pav_scalar_generator *g;
  pav_eu_codegen *p;
  const korva_device_info *d;
  pav_disasm_info *disasm;
  unsigned loop_count = 0, send_count = 0, nop_count = 0;
  bool is_accum_used = false;
};

// A destination spanning more than one 32-byte register makes the instruction compressed: SIMD16
// floats cover 64 bytes and count as wide, SIMD8 floats fill exactly 32 and do not.
bool dst_is_wide(const pav_scalar_insn *insn) {
  if (insn->dst.hw.file == PAV_BAD_FILE)
    return false;
  return pav_reg_region_span_bytes(insn->dst, insn->exec_size) > 32;
}

// The power-function workaround: the last instruction emitted is a native math of function pow.
bool last_is_pow(const emission &e) {
  const pav_eu_codegen *p = e.p;
  if (p->nr_insn < 2)
    return false;
  // A native math instruction keeps its function in the condition modifier field, so that field is
  // compared only after the opcode is known to be math.
  const pav_native_insn *last = &p->store[p->nr_insn - 1];
  const pav_opcode_row *row = pav_opcode_desc_hw(p->isa, pav_insn_get(e.d, last, PAV_F_OPCODE));
  return row && row->ir == PAV_OPCODE_MATH && pav_insn_get(e.d, last, PAV_F_COND_MODIFIER) == PAV_MATH_POW;
}

// Sets the state that the emitters copy into the instructions they create. It runs for each IR
// instruction, so what an opcode case changes, such as the access mode, does not carry over to the
// next.
void set_default_state(emission &e, const pav_scalar_insn *insn, bool compressed) {
  pav_eu_codegen *p = e.p;
  const korva_device_info *d = e.d;
  pav_eu_default_compressed(p, compressed);
  unsigned group = insn->group;
  // Up to generation 6 a group that is not a multiple of 8 is replaced by 0.
  if (d->ver <= 6 && group % 8 != 0)
    group = 0;
  pav_eu_default_channel_group(p, group);
  pav_eu_default_access_mode(p, PAV_ALIGN_1);
  pav_eu_default_predicate(p, insn->predicate);
  pav_eu_default_predicate_inverse(p, insn->predicate_inverse);
  // Up to generation 6 the upper 16 channels use the next flag subregister, so group 16 adds one.
  // The sum is then split into register and subregister: 3 means subregister 1 of flag register 1.
  unsigned flag = insn->flag_subreg + (d->ver <= 6 ? insn->group / 16u : 0u);
  pav_eu_default_flag_reg(p, flag / 2, flag % 2);
  pav_eu_default_saturate(p, insn->saturate);
  pav_eu_default_mask_control(p, insn->no_mask);
  pav_eu_default_acc_write(p, insn->writes_accumulator);
  unsigned exec = insn->exec_size;
  // Generation 7.0 counts a 64-bit channel as two dwords, so four such channels need an execution
  // size of 8. The range test comes after the doubling and therefore also catches 32 channels
  // turned into 64.
  if (d->verx10 == 70 && (type_size(execution_type(insn)) == 8 || type_size(insn->dst.hw.type) == 8))
    exec *= 2;
  if (exec < 1 || exec > 32 || (exec & (exec - 1)))
    pav_gen_internal_error(d, "an execution size of %u", exec);
  // The field holds the logarithm: 16 channels are stored as 4.
  pav_eu_default_exec_size(p, log2u(exec));
}

pav_hw_reg null_f() { return pav_null_reg(); }

unsigned math_function(const pav_scalar_insn *insn) { return pav_math_function_for_opcode(insn->opcode); }

// Emits one IR instruction; returns false when the post step must be skipped.
bool emit_insn(emission &e, const pav_scalar_insn *insn, pav_hw_reg dst, pav_hw_reg *src, bool compressed,
               bool *emitted_nothing) {
  pav_scalar_generator *g = e.g;
  pav_eu_codegen *p = e.p;
  const korva_device_info *d = e.d;
  const unsigned op = insn->opcode;
  // A native opcode the device's opcode table has no row for would be emitted as "illegal".
  // (DO has none from generation 6 on, where it emits nothing.)
  if (op < PAV_NUM_NATIVE_OPCODES && op != PAV_OPCODE_DO && !pav_opcode_desc(p->isa, int(op)))
    pav_gen_internal_error(d, "the opcode \"%s\" (%u), which the generation lacks", opcode_name(g, op), op);
  // Before generation 8 the hardware has no half-float type; a plain copy of a half (a 16-bit
  // value loaded or moved as such) is a copy of its bits, so it is emitted as unsigned words.
  if (d->ver < 8 && op == PAV_OPCODE_MOV && !insn->saturate && !insn->cond_mod &&
      dst.type == PAV_TYPE_HF && src[0].type == PAV_TYPE_HF && !src[0].abs && !src[0].negate) {
    // The condition leaves out saturation, condition and source modifiers, since those act on the
    // value as a float and would give other results on plain words.
    dst = pav_retype(dst, PAV_TYPE_UW);
    src[0] = pav_retype(src[0], PAV_TYPE_UW);
  }
  if (pav_gen_emit_common_alu(p, op, dst, src))
    return true;
  switch (op) {
#define ALU1(OP, FN) \
  case PAV_OPCODE_##OP: FN(p, dst, src[0]); break;
#define ALU2(OP, FN) \
  case PAV_OPCODE_##OP: FN(p, dst, src[0], src[1]); break;
    ALU2(AVG, pav_eu_emit_avg)
    ALU2(LINE, pav_eu_emit_line)
#undef ALU1
#undef ALU2
  case PAV_OPCODE_DIM:
    pav_eu_emit_dim(p, dst, pav_retype(src[0], PAV_TYPE_F));
    break;
  case PAV_OPCODE_CMP:
  case PAV_OPCODE_CMPN:
    if (d->verx10 == 70 && insn->exec_size >= 16 && dst.file == PAV_ARCHITECTURE_REGISTER_FILE)
      dst = pav_retype(dst, PAV_TYPE_D);
    if (op == PAV_OPCODE_CMP)
      pav_eu_emit_cmp(p, dst, insn->cond_mod, src[0], src[1]);
    else
      pav_eu_emit_cmpn(p, dst, insn->cond_mod, src[0], src[1]);
    break;
  case PAV_OPCODE_CSEL:
  case PAV_OPCODE_BFE:
  case PAV_OPCODE_BFI2:
  case PAV_OPCODE_MAD:
  case PAV_OPCODE_LRP:
    // The three-source instructions are encoded in the 16-byte aligned access mode, unlike the
    // rest of the program.
    pav_eu_default_access_mode(p, PAV_ALIGN_16);
    pav_eu_alu3(p, int(op), dst, src[0], src[1], src[2]);
    break;
  case PAV_OPCODE_IF:
    // The test reads the IR operand, because a missing source has already become the null register
    // in src. With a source present, the comparison is part of the IF itself.
    if (insn->src[0].hw.file == PAV_BAD_FILE)
      pav_eu_emit_if(p, pav_eu_get_default_exec_size(p));
    else
      pav_eu_emit_if_compare(p, insn->cond_mod, src[0], src[1]);
    break;
  case PAV_OPCODE_ELSE: pav_eu_emit_else(p); break;
  case PAV_OPCODE_ENDIF: pav_eu_emit_endif(p); break;
  case PAV_OPCODE_BREAK: pav_eu_emit_break(p); break;
  case PAV_OPCODE_CONTINUE: pav_eu_emit_continue(p); break;
  case PAV_OPCODE_DO: pav_eu_emit_do(p, pav_eu_get_default_exec_size(p)); break;
  case PAV_OPCODE_WHILE:
    pav_eu_emit_while(p);
    // Loops are counted at their closing instruction, so one with several breaks or continues
    // still counts once.
    e.loop_count++;
    break;
  case PAV_OPCODE_HALT: {
    pav_halt_record *r = (pav_halt_record *)memctx_zalloc(g->mem_ctx, sizeof(pav_halt_record));
    if (!r)
      util_alloc_abort("a halt record");
    // The index is taken before the HALT is emitted and so names the HALT itself. The HALT_TARGET
    // case later fills in the jumps from this list.
    r->insn_index = p->nr_insn;
    nir_seq_list_push_tail(&g->halt_list, &r->link);
    pav_eu_emit_halt(p);
    break;
  }
  case PAV_OPCODE_RCP:
  case PAV_OPCODE_RSQ:
  case PAV_OPCODE_SQRT:
  case PAV_OPCODE_EXP2:
  case PAV_OPCODE_LOG2:
  case PAV_OPCODE_SIN:
  case PAV_OPCODE_COS:
  case PAV_OPCODE_POW:
  case PAV_OPCODE_INT_QUOT:
  case PAV_OPCODE_INT_REM: {
    const bool two = op == PAV_OPCODE_POW || op == PAV_OPCODE_INT_QUOT || op == PAV_OPCODE_INT_REM;
    // From generation 6 on math is an ordinary instruction. Before that it is a message, so it
    // needs a message register and counts as a send.
    if (d->ver >= 6) {
      pav_eu_emit_math(p, dst, math_function(insn), src[0], two ? src[1] : null_f());
    } else {
      if (insn->base_mrf < 0)
        pav_gen_internal_error(d, "\"%s\" without a message register", opcode_name(g, op));
      pav_eu_emit_math_message(p, dst, math_function(insn), unsigned(insn->base_mrf), src[0], 0);
      e.send_count++;
    }
    break;
  }
  case PAV_OPCODE_VIRTUAL_SEND:
    pav_scalar_gen_send(g, insn, dst, src[0], src[1]);
    e.send_count++;
    break;
  case PAV_OPCODE_FB_WRITE:
  case PAV_OPCODE_REP_FB_WRITE:
    pav_scalar_gen_fb_write(g, insn, src[0]);
    e.send_count++;
    break;
  case PAV_OPCODE_TEX:
  case PAV_OPCODE_TXD:
  case PAV_OPCODE_TXF:
  case PAV_OPCODE_TXL:
  case PAV_OPCODE_TXS:
  case PAV_OPCODE_TXB:
  case PAV_OPCODE_TXF_CMS:
  case PAV_OPCODE_LOD:
  case PAV_OPCODE_TG4:
  case PAV_OPCODE_SAMPLEINFO:
    pav_scalar_gen_tex(g, insn, dst, src[1], src[2]);
    e.send_count++;
    break;
  case PAV_OPCODE_LINTERP:
    // The result is inverted: when the helper returns true, the caller must not patch flags into
    // the first instruction.
    return !pav_scalar_gen_linterp(g, insn, dst, src);
  case PAV_OPCODE_DDX_COARSE:
  case PAV_OPCODE_DDX_FINE:
    pav_scalar_gen_ddx(g, insn, dst, src[0]);
    break;
  case PAV_OPCODE_DDY_COARSE:
  case PAV_OPCODE_DDY_FINE:
    pav_scalar_gen_ddy(g, insn, dst, src[0]);
    break;
  case PAV_OPCODE_MEMORY_FENCE:
  case PAV_OPCODE_INTERLOCK: {
    if (src[1].file != PAV_IMMEDIATE_VALUE || src[2].file != PAV_IMMEDIATE_VALUE)
      pav_gen_internal_error(d, "\"%s\" without immediate commit and surface operands", opcode_name(g, op));
    pav_native_insn *send = pav_eu_emit_memory_fence(p, dst, src[0],
                                                     op == PAV_OPCODE_INTERLOCK ? PAV_OPCODE_SENDC : PAV_OPCODE_SEND,
                                                     insn->sfid, src[1].ud != 0, src[2].ud);
    // The descriptor bits of the IR instruction are added to those the fence emitter has already
    // set, which a plain store would wipe out.
    pav_insn_set(d, send, PAV_F_SEND_DESC, pav_insn_get(d, send, PAV_F_SEND_DESC) | insn->desc);
    e.send_count++;
    break;
  }
  case PAV_OPCODE_SCHEDULING_FENCE: {
    if (insn->sources == 0) {
      *emitted_nothing = true;
      break;
    }
    // Reading a register makes the thread wait until a pending write to it has landed, so a move
    // of each source to the null register is enough to hold execution here.
    for (unsigned i = 0; i < insn->sources; i++) {
      pav_hw_reg s = i < kMaxEagerSources ? src[i] : pav_scalar_gen_native_reg(g, insn, insn->src[i], compressed, false);
      pav_eu_emit_mov(p, pav_retype(pav_null_reg(), PAV_TYPE_UW), pav_retype(s, PAV_TYPE_UW));
    }
    // The caller patches only the first instruction emitted, which is right for a single move but
    // not for several.
    return insn->sources < 2;
  }
  case PAV_OPCODE_HALT_TARGET:
    if (!pav_scalar_gen_patch_halt_jumps(g))
      *emitted_nothing = true;
    break;
  case PAV_OPCODE_RND_MODE:
    // The rounding mode occupies bits 4 and 5 of the control register: mode 2 is written as 0x20
    // under the mask 0x30, leaving the other bits alone.
    pav_eu_update_control_bits(p, src[0].ud << 4, 0x30);
    break;
  case PAV_OPCODE_FLOAT_CONTROL_MODE:
    // Here the operands already hold the positioned bits and the mask of the bits to change, so no
    // shift is applied.
    pav_eu_update_control_bits(p, src[0].ud, src[1].ud);
    break;
  case PAV_OPCODE_GFX4_SCRATCH_READ:
    pav_scalar_gen_scratch_fill(g, insn, dst);
    e.send_count++;
    break;
  case PAV_OPCODE_GFX4_SCRATCH_WRITE:
    pav_scalar_gen_scratch_write(g, insn, src[0]);
    e.send_count++;
    break;
  case PAV_OPCODE_GFX7_SCRATCH_READ:
    pav_scalar_gen_scratch_fill(g, insn, dst);
    e.send_count++;
    break;
  case PAV_OPCODE_SCRATCH_HEADER:
    pav_scalar_gen_scratch_header(g, insn, dst);
    break;
  case PAV_OPCODE_FIND_LIVE_CHANNEL:
  case PAV_OPCODE_FIND_LAST_LIVE_CHANNEL:
    pav_eu_emit_find_live_channel(p, dst, op == PAV_OPCODE_FIND_LAST_LIVE_CHANNEL);
    break;
  case PAV_OPCODE_LOAD_LIVE_CHANNELS: {
    // Size code 0 is one channel. The whole mask moves as a single dword, and flag_subreg 3
    // selects subregister 1 of flag register 1.
    pav_eu_default_exec_size(p, 0);
    pav_hw_reg flag = pav_retype(pav_flag_reg(insn->flag_subreg / 2u, insn->flag_subreg % 2u), PAV_TYPE_UD);
    pav_hw_reg mask = pav_retype(pav_vec1_reg(PAV_ARCHITECTURE_REGISTER_FILE, 0x40, 0), PAV_TYPE_UD);
    pav_eu_emit_mov(p, flag, mask);
    break;
  }
  case PAV_OPCODE_BROADCAST:
    pav_eu_emit_broadcast(p, dst, src[0], src[1]);
    break;
  case PAV_OPCODE_SHUFFLE:
    pav_scalar_gen_shuffle(g, insn, dst, src[0], src[1]);
    break;
  case PAV_OPCODE_SEL_EXEC:
    pav_eu_push_state(p);
    // The first move ignores the execution mask and puts src[1] in all channels; the second obeys
    // it and replaces the live ones with src[0]. In the other order src[1] would overwrite the
    // result.
    pav_eu_default_mask_control(p, 1);
    pav_eu_emit_mov(p, dst, src[1]);
    pav_eu_default_mask_control(p, 0);
    pav_eu_emit_mov(p, dst, src[0]);
    pav_eu_pop_state(p);
    break;
  case PAV_OPCODE_QUAD_SWIZZLE:
    if (src[1].file != PAV_IMMEDIATE_VALUE)
      pav_gen_internal_error(d, "\"quad_swizzle\" without an immediate swizzle");
    pav_scalar_gen_quad_swizzle(g, insn, dst, src[0], src[1].ud);
    break;
  case PAV_OPCODE_CLUSTER_BROADCAST: {
    if (src[1].file != PAV_IMMEDIATE_VALUE || src[2].file != PAV_IMMEDIATE_VALUE)
      pav_gen_internal_error(d, "\"cluster_broadcast\" without immediate component and cluster size");
    const unsigned s = insn->src[0].stride;
    const unsigned component = src[1].ud, cluster = src[2].ud;
    // Each row of the region repeats one element. With clusters of 4, component 2 and stride 1,
    // the region starts at element 2 as <4;4,0>: channels 0 to 3 read element 2 and channels 4 to
    // 7 read element 6. A cluster as wide as the instruction needs only the scalar region.
    unsigned vstride = cluster * s, width = cluster;
    if (cluster == insn->exec_size)
      vstride = 0, width = 1;
    pav_hw_reg from = pav_stride(pav_suboffset(src[0], component * s), stride_code(d, vstride, "vertical stride"),
                                 width_code(d, width), PAV_HSTRIDE_0);
    pav_eu_emit_mov(p, dst, from);
    break;
  }
  case PAV_OPCODE_PIXEL_X:
  case PAV_OPCODE_PIXEL_Y: {
    pav_hw_reg from = pav_retype(src[0], PAV_TYPE_UW);
    // The X values start at byte 0 and the Y values four words later, at byte 8. The region
    // <8;4,1> reads four words and skips four, so it picks up only one of the two coordinates.
    from.subnr = op == PAV_OPCODE_PIXEL_X ? 0 : 4 * 2;
    from = pav_stride(from, PAV_VSTRIDE_8, PAV_WIDTH_4, PAV_HSTRIDE_1);
    // An immediate src[1] is ignored and the coordinate is just copied; any other operand is added
    // to it.
    if (src[1].file == PAV_IMMEDIATE_VALUE)
      pav_eu_emit_mov(p, dst, from);
    else
      pav_eu_emit_add(p, dst, from, src[1]);
    break;
  }
  case PAV_OPCODE_UNIFORM_PULL_CONST:
    if (src[0].file != PAV_IMMEDIATE_VALUE || src[2].file != PAV_IMMEDIATE_VALUE)
      pav_gen_internal_error(d, "\"uniform_pull_const\" without immediate surface and offset");
    pav_eu_emit_const_block_read(p, dst, pav_message_reg(unsigned(insn->base_mrf)), src[2].ud, src[0].ud);
    e.send_count++;
    break;
  case PAV_OPCODE_VARYING_PULL_CONST_GFX4:
    pav_scalar_gen_varying_pull_const(g, insn, dst, src[0]);
    e.send_count++;
    break;
  case PAV_OPCODE_SET_SAMPLE_ID:
    pav_scalar_gen_set_sample_id(g, insn, dst, src[0], src[1]);
    break;
  case PAV_OPCODE_CS_TERMINATE:
    pav_scalar_gen_cs_terminate(g, insn, src[0]);
    e.send_count++;
    break;
  case PAV_OPCODE_BARRIER:
    pav_eu_emit_gateway_barrier(p, src[0]);
    // The message only announces the thread at the barrier; the wait that follows is what holds it
    // until the notification arrives. Only the message counts as a send.
    pav_eu_emit_wait_notification(p);
    e.send_count++;
    break;
  case PAV_OPCODE_MOV_INDIRECT:
    pav_scalar_gen_mov_indirect(g, insn, dst, src[0], src[1]);
    break;
  case PAV_OPCODE_MOV_RELOC_IMM:
    if (src[0].file != PAV_IMMEDIATE_VALUE)
      pav_gen_internal_error(d, "\"mov_reloc_imm\" without an immediate identifier");
    pav_eu_emit_mov_reloc_imm(p, dst, dst.type, src[0].ud);
    break;
  case PAV_OPCODE_READ_SR_REG: {
    if (src[0].file != PAV_IMMEDIATE_VALUE)
      pav_gen_internal_error(d, "\"read_sr_reg\" without an immediate dword");
    pav_hw_reg sr0 = pav_retype(pav_vec1_reg(PAV_ARCHITECTURE_REGISTER_FILE, 0x70, 0), PAV_TYPE_UD);
    // The operand is a dword index into the state register, so 1 reads the dword at byte 4.
    pav_eu_emit_mov(p, dst, pav_suboffset(sr0, src[0].ud));
    break;
  }
  default:
    pav_gen_internal_error(d, "the opcode \"%s\" (%u)", opcode_name(g, op), op);
  }
  return true;
}

void log_stats(pav_scalar_generator *g, unsigned insns, unsigned loops, unsigned cycles, const pav_shader_stats &s,
               unsigned sends, unsigned before, unsigned after) {
  // One message identifier for this call site, as the log callback expects.
  static unsigned msg_id = 0;
  // The callback is optional, and without it the statistics go unlogged.
  if (!g->compiler->shader_debug_log)
    return;
  g->compiler->shader_debug_log(
    g->request->log_data, &msg_id,
    "%s SIMD%d shader: %d inst, %d loops, %u cycles, %d:%d spills:fills, %u sends, scheduled with mode %s, "
    "Promoted %u constants, compacted %d to %d bytes.\n",
    glsl_stage_short_name(g->stage), int(g->dispatch_width), int(insns), int(loops), cycles, int(s.spills),
    int(s.fills), sends, s.schedule_mode_name ? s.schedule_mode_name : "", s.promoted_constants, int(before),
    int(after));
}

// Any instruction but the scratch messages that writes the shared scratch header register (its
// destination, or message registers it builds a payload in) leaves it unknown. Jumps land at block
// starts, where it is forgotten anyway.
void forget_clobbered_scratch_header(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst) {
  // There is nothing to forget when the header is not shared or its contents are already unknown.
  if (!pav_scalar_gen_shares_scratch_header(g) || g->scratch_header_base < 0)
    return;
  switch (insn->opcode) {
  case PAV_OPCODE_GFX4_SCRATCH_READ:
  case PAV_OPCODE_GFX7_SCRATCH_READ:
  case PAV_OPCODE_GFX4_SCRATCH_WRITE:
    return;
  default:
    break;
  }
  const unsigned header = pav_scalar_gen_scratch_header_grf(g);
  // Message registers are mapped onto general registers from PAV_GEN7_MRF_HACK_START up. A payload
  // with base 2 and length 3 covers offsets 2 to 4 from there, and the upper bound is exclusive.
  if (insn->mlen && insn->base_mrf >= 0 &&
      PAV_GEN7_MRF_HACK_START + unsigned(insn->base_mrf) <= header &&
      header < PAV_GEN7_MRF_HACK_START + unsigned(insn->base_mrf) + insn->mlen) {
    g->scratch_header_base = -1;
    return;
  }
  unsigned first;
  if (dst.file == PAV_MESSAGE_REGISTER_FILE)
    first = PAV_GEN7_MRF_HACK_START + (dst.nr & 0x7f);
  else if (dst.file == PAV_GENERAL_REGISTER_FILE)
    first = dst.nr;
  else
    return;
  // The count is rounded up from the starting byte: 32 bytes written from byte 4 touch (32 + 4 +
  // 31) / 32 = 2 registers. The test below adds four for general registers as well. Forgetting the
  // header too often only costs building it again, while missing a write would leave a wrong
  // scratch base in use.
  const unsigned regs = std::max(1u, (unsigned(insn->size_written) + dst.subnr + 31) / 32);
  // A compressed message-register write may reach the register four on.
  if (first <= header && header < first + regs + 4)
    g->scratch_header_base = -1;
}

} // namespace

// Emits one program and returns its byte offset in the store, or PAV_SCALAR_GEN_OUT_OF_REACH when
// width_may_fail is set and a jump is too long. In that case the reason is left in out_of_reach
// and stats_out is not filled in.
uint32_t pav_scalar_gen_emit_code(pav_scalar_generator *g, const pav_cfg *cfg, unsigned dispatch_width,
                                  pav_shader_stats stats, const pav_perf_estimate *perf,
                                  pav_compile_stats *stats_out) {
  const pav_compile_phase_scope phase(PAV_PHASE_CODEGEN);
  pav_eu_codegen *p = g->codegen;
  const korva_device_info *d = g->device;
  pav_eu_realign(p, 64);
  g->dispatch_width = dispatch_width;
  // Read after the alignment, so the padding counts neither towards the program's size nor its
  // digest.
  const uint32_t start_offset = p->next_insn_offset;

  emission e;
  e.g = g;
  e.p = p;
  e.d = d;
  // The annotated-disassembly record serves the listing only: without debug output the emission
  // allocates nothing for it.
  e.disasm = g->debug ? pav_disasm_info_create(&g->compiler->isa, cfg) : nullptr;

  for (int32_t b = 0; b < cfg->num_blocks; b++) {
    // A block may be reached from elsewhere: what the shared scratch header holds is not known.
    g->scratch_header_base = -1;
    for (nir_seq_link *l = nir_seq_list_first(&cfg->blocks[b]->instructions); l; l = nir_seq_link_next(l)) {
      const pav_scalar_insn *insn = static_cast<const pav_scalar_insn *>(static_cast<pav_ir_insn *>(l));
      if (insn->opcode == PAV_OPCODE_UNDEF)
        continue;
      // A long IF or ELSE block gets relays for the channels it parks (generations 7 and 7.5).
      pav_eu_keep_jumps_in_reach(p);
      // Taken after any relays have been added, so that the offset points at the code of this
      // instruction; the annotation and the flag patching below both depend on it.
      uint32_t last_insn_offset = p->next_insn_offset;

      // From generation 8 on, a power function directly followed by an instruction with a wide
      // destination needs a NOP between them. The offset is read again so that flags are not
      // patched into the NOP.
      if (d->ver >= 8 && last_is_pow(e) && dst_is_wide(insn)) {
        pav_eu_emit_nop(p);
        e.nop_count++;
        last_insn_offset = p->next_insn_offset;
      }

      if (insn->eot) {
        // Where the device asks for it, an accumulator that was written is zeroed just before the
        // thread ends. The move covers 16 channels (code 4) without mask or predicate, so no part
        // keeps its old value, and the saved state is restored afterwards.
        if (e.is_accum_used && g->clear_accumulator_before_eot) {
          pav_eu_push_state(p);
          pav_eu_default_exec_size(p, 4);
          pav_eu_default_channel_group(p, 0);
          pav_eu_default_mask_control(p, 1);
          pav_eu_default_predicate(p, PAV_PREDICATE_NONE);
          pav_eu_default_flag_reg(p, 0, 0);
          pav_hw_reg acc = pav_retype(pav_vec8_reg(PAV_ARCHITECTURE_REGISTER_FILE, PAV_ARF_ACCUMULATOR, 0), PAV_TYPE_F);
          pav_eu_emit_mov(p, acc, pav_imm_f(0.0f));
          pav_eu_pop_state(p);
          last_insn_offset = p->next_insn_offset;
        }
      } else if (!e.is_accum_used) {
        // Both the accumulator writes an instruction makes implicitly and an accumulator named as
        // destination count. Once set, the flag is not tested again.
        e.is_accum_used = pav_insn_writes_acc(insn, d) || pav_reg_is_accumulator(insn->dst.hw);
      }

      if (g->debug && e.disasm)
        pav_disasm_info_annotate(e.disasm, insn, last_insn_offset);

      const bool compressed = dst_is_wide(insn);
      pav_hw_reg src[kMaxEagerSources];
      for (unsigned i = 0; i < kMaxEagerSources; i++)
        src[i] = pav_null_reg();
      for (unsigned i = 0; i < insn->sources; i++) {
        // Sources past the fourth are converted too, although the result is dropped, so an invalid
        // operand is still reported.
        pav_hw_reg r = pav_scalar_gen_native_reg(g, insn, insn->src[i], compressed, false);
        if (i < kMaxEagerSources)
          src[i] = r;
      }
      pav_hw_reg dst = pav_scalar_gen_native_reg(g, insn, insn->dst, compressed, true);
      set_default_state(e, insn, compressed);

      forget_clobbered_scratch_header(g, insn, dst);
      bool emitted_nothing = false;
      const bool post = emit_insn(e, insn, dst, src, compressed, &emitted_nothing);

      // The flags go into the first native instruction, found by its 16-byte size: offset 64 is
      // index 4. The test for new code matters because an opcode may emit nothing, and the index
      // would then lie past the last instruction.
      if (post && p->next_insn_offset > last_insn_offset &&
          (insn->cond_mod || insn->no_dep_clear || insn->no_dep_check)) {
        pav_native_insn *first = &p->store[last_insn_offset / 16];
        // A zero modifier must not be stored, because for native math this field holds the
        // function.
        if (insn->cond_mod)
          pav_insn_set(d, first, PAV_F_COND_MODIFIER, insn->cond_mod);
        pav_insn_set(d, first, PAV_F_DEP_NO_CLEAR, insn->no_dep_clear);
        pav_insn_set(d, first, PAV_F_DEP_NO_CHECK, insn->no_dep_check);
      }
      if (emitted_nothing && g->debug && e.disasm)
        e.disasm->use_tail = true;
    }
  }

  // Forward jumps can be resolved only now that the later blocks have their offsets.
  pav_eu_patch_jump_targets(p, start_offset);
  // This has to come before pav_eu_check_encoding, which would fail the whole compile instead of
  // this width alone. The message is copied into the generator's context for the caller to read.
  if (g->width_may_fail && p->jump_out_of_reach) {
    g->out_of_reach = memctx_strdup(g->mem_ctx, p->encode_error);
    memctx_free(e.disasm);
    return PAV_SCALAR_GEN_OUT_OF_REACH;
  }
  // An operand whose type has no encoding left a wrong type field behind: the hardware would
  // read another program, so the compile fails here whatever the validator is told.
  pav_eu_check_encoding(p);
  if (e.disasm)
    pav_disasm_info_new_group(e.disasm, p->next_insn_offset);

  // Scratch messages were counted as sends while emitting and are reported separately: 12 messages
  // with 2 spills and 3 fills leave 7.
  const unsigned sends = e.send_count - stats.spills - stats.fills;
  // Every build checks the program: one that breaks a rule of the ISA never reaches the GPU.
  char invalid[256];
  // The result is only kept for now, so that an invalid program can still be dumped and listed
  // before the error further down.
  const bool valid = pav_validate_program_reason(p->isa, p->store, start_offset, p->next_insn_offset, e.disasm,
                                                 invalid, sizeof(invalid));

  // Measured before compaction, while each instruction still takes 16 bytes; the instruction
  // counts below divide this size, not the compacted one.
  const uint32_t before_size = p->next_insn_offset - start_offset;
  pav_eu_compact_program(p, start_offset, e.disasm);
  const uint32_t after_size = p->next_insn_offset - start_offset;
  const unsigned cycles = perf ? perf->latency : 0;

  const bool dump = pav_eu_shader_dump_dir();
  if (g->debug || dump) {
    uint8_t digest[UTIL_HASH32_SIZE];
    char hex[UTIL_HASH32_HEX_SIZE];
    // The digest covers the compacted bytes of this program alone. The same text names the dump,
    // appears in the listing and selects an override.
    util_blake3_digest((const uint8_t *)p->store + start_offset, after_size, digest);
    util_hash32_to_hex(hex, digest);
    if (dump)
      pav_eu_dump_shader_binary(p->store, start_offset, start_offset + after_size, hex);
    if (g->debug) {
      // Going from 1600 to 1200 bytes gives 25 percent; an empty program is kept from dividing by
      // zero.
      const float ratio = before_size ? float(before_size - after_size) * 100.0f / float(before_size) : 0.0f;
      fprintf(stderr,
              "Native code for %s (src_hash 0x%08x) (blake3 %s)\n"
              "SIMD%d shader: %d instructions. %d loops. %u cycles. %d:%d spills:fills, %u sends, "
              "scheduled with mode %s. Promoted %u constants. Compacted %d to %d bytes (%.0f%%)\n",
              g->shader_name ? g->shader_name : "", g->request->source_hash, hex, int(dispatch_width),
              int(before_size / 16), int(e.loop_count), cycles, int(stats.spills), int(stats.fills), sends,
              stats.schedule_mode_name ? stats.schedule_mode_name : "", stats.promoted_constants, int(before_size),
              int(after_size), double(ratio));
      // Overrides are looked up only with debug output on. After a replacement the listing is
      // skipped, since its annotations describe the generated code.
      if (pav_eu_try_binary_override(p, start_offset, hex))
        fprintf(stderr, "Successfully overrode shader with blake3 %s\n\n", hex);
      else if (e.disasm)
        pav_disasm_dump_annotated(p->store, start_offset, p->next_insn_offset, e.disasm,
                                  perf ? perf->block_latency : nullptr, stderr);
    }
  }
  memctx_free(e.disasm);
  if (!valid && !g->compiler->keep_invalid_programs)
    pav_gen_internal_error(d, "a SIMD%u program the ISA validator rejects (%s)", dispatch_width, invalid);

  // The NOPs added after power functions are left out: 1600 bytes with 2 of them make 98
  // instructions. The listing above prints the count with them included.
  const unsigned insns = before_size / 16 - e.nop_count;
  log_stats(g, insns, e.loop_count, cycles, stats, sends, before_size, after_size);

  if (stats_out) {
    stats_out->dispatch_width = dispatch_width;
    // Only this width is known here, so it is stored as the maximum too.
    stats_out->max_dispatch_width = dispatch_width;
    stats_out->instructions = insns;
    stats_out->sends = sends;
    stats_out->loops = e.loop_count;
    stats_out->cycles = cycles;
    stats_out->spills = stats.spills;
    stats_out->fills = stats.fills;
    stats_out->max_live_registers = stats.max_register_pressure;
  }
  return start_offset;
}

void pav_scalar_gen_attach_const_data(pav_scalar_generator *g, const void *data, uint32_t size) {
  // With no data, the size and offset in the program data keep the values they had.
  if (size == 0)
    return;
  g->prog_data->const_data_size = size;
  // The data joins the same store as the code, aligned to 32 bytes, so it has to be attached
  // before pav_scalar_gen_take_assembly takes that store away.
  g->prog_data->const_data_offset = pav_eu_append_const_data(g->codegen, data, size, 32);
}

// Hands the finished store to the caller and records the relocations and total size in the program
// data. This is the last step, after all widths and constant data are in place, because the size
// covers everything in the store.
const void *pav_scalar_gen_take_assembly(pav_scalar_generator *g) {
  uint32_t count;
  const pav_shader_reloc *relocs = pav_eu_take_relocs(g->codegen, &count);
  g->prog_data->num_relocs = count;
  g->prog_data->relocs.set(relocs);
  uint32_t size;
  const pav_native_insn *store = pav_eu_take_program(g->codegen, &size);
  g->prog_data->program_size = size;
  return store;
}
