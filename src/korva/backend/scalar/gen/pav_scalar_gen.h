// The scalar code generator: one per compile, emitting one program per dispatch width into one
// instruction store, then the shader's constant data and the finished program. Most IR opcodes
// become one native instruction; the virtual ones that need a message or a short sequence are
// expanded by the opcode helpers declared at the end.
#pragma once

#include <cstdint>

#include "korva/backend/isa/pav_eu_codegen.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/scalar/ir/pav_cfg.h"

struct pav_perf_estimate;

// One emitted HALT waiting for its halt target: the store index of the instruction.
struct pav_halt_record {
  nir_seq_link link;
  uint32_t insn_index;
};

// Its destructor does nothing: everything it allocates lives in the compile's memory context.
struct pav_scalar_generator {
  const pav_compiler *compiler;
  pav_compile_request *request;
  const korva_device_info *device;
  pav_eu_codegen *codegen;
  pav_program_info *prog_data;
  uint32_t dispatch_width; // set by each emission
  nir_seq_list halt_list;  // pav_halt_record
  bool aa_stencil_runtime_check; // framebuffer writes test for antialiasing data at run time
  bool debug;
  const char *shader_name;
  uint32_t stage;
  void *mem_ctx;
  // The device asks for the accumulator to be cleared before an end-of-thread send; read from
  // the device description at init.
  bool clear_accumulator_before_eot;
  // Set by the caller: a program with a jump beyond its field is no failure of the compile but
  // of its width. The emission then returns PAV_SCALAR_GEN_OUT_OF_REACH with the reason in
  // out_of_reach, and the generator is not used again.
  bool width_may_fail;
  const char *out_of_reach;
  // Generation 7's scratch messages share one header register at the spill base: the scratch
  // offset its dword 5 holds past g0's (a multiple of 64 KiB), or -1 when it holds none known
  // (at the start of every block).
  int64_t scratch_header_base;
};

// What pav_scalar_gen_emit_code returns for a width whose jumps do not reach (width_may_fail).
constexpr uint32_t PAV_SCALAR_GEN_OUT_OF_REACH = UINT32_MAX;

void pav_scalar_gen_init(pav_scalar_generator *g, const pav_compiler *compiler,
                         pav_compile_request *request, pav_program_info *prog_data,
                         bool aa_stencil_runtime_check, unsigned stage);
void pav_scalar_gen_set_debug_name(pav_scalar_generator *g, const char *name);
// The byte offset of that width's program in the store; stats_out may be null.
uint32_t pav_scalar_gen_emit_code(pav_scalar_generator *g, const pav_cfg *cfg,
                                  unsigned dispatch_width, pav_shader_stats stats,
                                  const pav_perf_estimate *perf, pav_compile_stats *stats_out);
void pav_scalar_gen_attach_const_data(pav_scalar_generator *g, const void *data, uint32_t size);
const void *pav_scalar_gen_take_assembly(pav_scalar_generator *g);
// The generator's destructor.
void pav_empty_destructor(pav_scalar_generator *g);

// The native operand of an IR register of insn, under the instruction's compression decision;
// is_dst says the register is the destination (the 64-bit stride rule of generation 7.0).
pav_hw_reg pav_scalar_gen_native_reg(const pav_scalar_generator *g, const pav_scalar_insn *insn,
                                     const pav_scalar_reg &reg, bool compressed, bool is_dst);

// What reaching a generator with an opcode or operand the earlier passes should have lowered
// means: the compile stops, with a message naming what was met and the device's generation.
[[noreturn]] void pav_gen_internal_error(const korva_device_info *devinfo, const char *format, ...)
  __attribute__((format(printf, 2, 3)));
// An opcode's printed name for such messages, native opcodes the device lacks included.
const char *pav_gen_opcode_name(const pav_isa_info *isa, unsigned op);
// The ALU opcodes both generators emit alike: the plain one- and two-source operations and the
// bit operations (retyped to UD, FBH to its source's type). False for any other opcode.
bool pav_gen_emit_common_alu(pav_eu_codegen *p, unsigned op, pav_hw_reg dst, const pav_hw_reg *src);

// ---- Opcode helpers --------------------------------------------------------------------------
// Each takes the generator, the IR instruction and its registers already converted to native
// operands, with the instruction's default state in force; those that change the state save and
// restore it.

void pav_scalar_gen_send(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                         pav_hw_reg desc, pav_hw_reg payload);
void pav_scalar_gen_fb_write(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg src0);
void pav_scalar_gen_fb_write_message(pav_scalar_generator *g, const pav_scalar_insn *insn,
                                     pav_hw_reg payload, unsigned first_payload_reg,
                                     pav_hw_reg implied_header, unsigned msg_length);
void pav_scalar_gen_tex(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                        pav_hw_reg surface, pav_hw_reg sampler);
// True when more than one instruction was emitted.
bool pav_scalar_gen_linterp(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                            const pav_hw_reg *src);
void pav_scalar_gen_ddx(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                        pav_hw_reg src);
void pav_scalar_gen_ddy(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                        pav_hw_reg src);
void pav_scalar_gen_mov_indirect(pav_scalar_generator *g, const pav_scalar_insn *insn,
                                 pav_hw_reg dst, pav_hw_reg reg, pav_hw_reg indirect_byte_offset);
void pav_scalar_gen_shuffle(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst,
                            pav_hw_reg src, pav_hw_reg idx);
void pav_scalar_gen_quad_swizzle(pav_scalar_generator *g, const pav_scalar_insn *insn,
                                 pav_hw_reg dst, pav_hw_reg src, unsigned swizzle);
void pav_scalar_gen_cs_terminate(pav_scalar_generator *g, const pav_scalar_insn *insn,
                                 pav_hw_reg payload);
// True when HALTs were recorded (and are now patched).
bool pav_scalar_gen_patch_halt_jumps(pav_scalar_generator *g);
void pav_scalar_gen_scratch_header(pav_scalar_generator *g, const pav_scalar_insn *insn,
                                   pav_hw_reg dst);
void pav_scalar_gen_scratch_write(pav_scalar_generator *g, const pav_scalar_insn *insn,
                                  pav_hw_reg src);
// A fill from scratch into dst: on generation 7 through the shared header register.
void pav_scalar_gen_scratch_fill(pav_scalar_generator *g, const pav_scalar_insn *insn, pav_hw_reg dst);
// Whether the scratch messages share a header register (generation 7), and its register.
bool pav_scalar_gen_shares_scratch_header(const pav_scalar_generator *g);
unsigned pav_scalar_gen_scratch_header_grf(const pav_scalar_generator *g);
void pav_scalar_gen_varying_pull_const(pav_scalar_generator *g, const pav_scalar_insn *insn,
                                       pav_hw_reg dst, pav_hw_reg surface);
void pav_scalar_gen_set_sample_id(pav_scalar_generator *g, const pav_scalar_insn *insn,
                                  pav_hw_reg dst, pav_hw_reg src0, pav_hw_reg src1);
