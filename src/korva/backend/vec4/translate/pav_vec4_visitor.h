// The abstract vec4 visitor behind every vertex, tessellation and geometry compile through the
// vec4 path (generations 7 and 7.5), its virtual operations in slot order, and the operations of
// the vec4 path that the stage visitors, the pass driver and the compile entries share: builders,
// register makers, the pass driver, the analyses, register allocation and the generator.
#pragma once

#include <cstdint>
#include <cstdio>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir.h"
#include "korva/backend/pav_program_info.h"
#include "korva/backend/scalar/ir/pav_backend_shader.h"
#include "korva/backend/vec4/ir/pav_vec4_ir.h"
#include "korva/backend/pav_vue_map.h"

struct pav_perf_estimate;
struct pav_vec4_liveness;

namespace pav {

// Slots 0 to 4 are the base's (the destructors, pav_vec4_dump_insn, the base's dump_insns,
// pav_vec4_visitor_drop_analyses); the visitor's own operations follow from slot 5. Slots 6 to 20
// are called through the table from within the translation too, so that a stage's override
// takes effect everywhere.
class vec4_visitor : public pav_backend_shader {
public:
  vec4_visitor() = default;
  ~vec4_visitor() override;
  void dump_insn(const pav_ir_insn *insn, FILE *stream) override;
  void drop_analyses(pav_analysis_mask mask) override;

  // 5: writes one VUE slot of the outputs into a URB message.
  virtual void emit_output_slot(pav_vec4_dst reg, int varying);
  // 6 to 20: translation of the shader IR.
  virtual void translate_shader();
  virtual void count_uniforms();
  virtual void translate_function(nir_func_body *body);
  virtual void translate_cf_list(nir_seq_list *list);
  virtual void translate_if(nir_if_node *node);
  virtual void translate_loop(nir_loop_node *node);
  virtual void translate_block(nir_bblock *block);
  virtual void translate_insn(nir_insn *insn);
  virtual void translate_load_const(nir_load_const_insn *insn);
  virtual void translate_intrinsic(nir_intrinsic_insn *insn);
  virtual void translate_alu(nir_alu_insn *insn);
  virtual void translate_jump(nir_jump_insn *insn);
  virtual void translate_texture(nir_tex_insn *insn);
  virtual void translate_undef(nir_undef_insn *insn);
  virtual void translate_ssbo_atomic(int op, nir_intrinsic_insn *insn);
  // 21 to 25: each stage's own.
  virtual void lay_out_payload() = 0; // sets first_free_grf
  virtual void emit_prologue() = 0;
  virtual void emit_thread_finish() = 0;
  virtual void build_urb_header(pav_vec4_dst mrf) = 0;
  virtual pav_vec4_insn *make_urb_write(bool complete) = 0;
  // 26 and 27: geometry visitors only.
  virtual void gs_output_vertex(unsigned stream_id);
  virtual void gs_finish_primitive(unsigned stream_id);

  const pav_sampler_prog_key *sampler_key;
  pav_vue_program_info *prog_info;
  const nir_insn *current_ir;  // stamped into every appended instruction
  const char *current_note;    // annotation stamped into every appended instruction
  int32_t first_free_grf;      // after the thread payload
  uint32_t push_range_start[4]; // first register of each pushed range
  uint32_t push_reg_count;
  uint32_t grf_limit; // 112 from generation 7, else 128
  pav_analysis_holder<pav_vec4_liveness> liveness;
  pav_analysis_holder<pav_perf_estimate> perf_estimate; // kept by invalidation
  pav_vec4_dst output_regs[96][4];       // by varying and component; bad until written
  uint32_t output_component_counts[96][4];
  const char *output_notes[96];
  int32_t uniform_vec4_count;
  pav_vec4_dst *ssa_regs; // one per SSA value of the function being translated
  bool spills_forbidden;
  int32_t spill_count;
  uint32_t scratch_regs_used; // 32-byte registers of scratch handed out
  uint32_t grf_count;         // general registers the allocated program uses, payload included
};

class vec4_vs_visitor;
class vec4_tcs_visitor;
class vec4_tes_visitor;
class vec4_gs_visitor;

} // namespace pav

// ---- The visitor ---------------------------------------------------------------------------

void pav_vec4_visitor_init(pav::vec4_visitor *v, const pav_compiler *compiler,
                           const pav_compile_request *request,
                           const pav_sampler_prog_key *sampler_key,
                           pav_vue_program_info *prog_info, nir_shader_ir *shader,
                           bool spills_forbidden, bool debug_enabled);
// Records the first failure as "%s compile failed: %s\n" with the stage's short name.
void pav_vec4_visitor_fail(pav::vec4_visitor *v, const char *format, ...)
  __attribute__((format(printf, 2, 3)));
// The float-controls mode instruction at the end of the list when the shader's execution modes
// change the rounding or denormal mode; nothing otherwise.
void pav_vec4_visitor_emit_float_mode(pav::vec4_visitor *v);
// Deletes the performance estimate and the live variables, then the base part; every pointer is
// cleared as it is freed, so that the C++ destructor after an explicit call frees nothing twice.
void pav_vec4_visitor_dtor(pav::vec4_visitor *v);
// The live variables, built on first use from the current program.
const pav_vec4_liveness *pav_vec4_visitor_liveness(pav::vec4_visitor *v);
void pav_vec4_dump_insn(pav::vec4_visitor *v, const pav_vec4_insn *insn, FILE *stream);
// The base's invalidation, then the live variables on 0x1, 0x4 or 0x8.
void pav_vec4_visitor_drop_analyses(pav::vec4_visitor *v, pav_analysis_mask mask);

// ---- Instructions and registers ------------------------------------------------------------

// Execution size 8; size_written from the destination.
void pav_vec4_insn_init(pav_vec4_insn *insn, unsigned opcode, const pav_vec4_dst &dst,
                        const pav_vec4_src &s0, const pav_vec4_src &s1, const pav_vec4_src &s2);
// Appends insn at the end of the instruction list, stamped with current_ir and current_note.
pav_vec4_insn *pav_vec4_visitor_emit(pav::vec4_visitor *v, pav_vec4_insn *insn);
pav_vec4_insn *pav_vec4_visitor_emit_op0(pav::vec4_visitor *v, unsigned opcode);
pav_vec4_insn *pav_vec4_visitor_emit_op_dst(pav::vec4_visitor *v, unsigned opcode,
                                            const pav_vec4_dst &dst);
pav_vec4_insn *pav_vec4_visitor_emit_op1(pav::vec4_visitor *v, unsigned opcode,
                                         const pav_vec4_dst &dst, const pav_vec4_src &s0);
pav_vec4_insn *pav_vec4_visitor_emit_op2(pav::vec4_visitor *v, unsigned opcode,
                                         const pav_vec4_dst &dst, const pav_vec4_src &s0,
                                         const pav_vec4_src &s1);
pav_vec4_insn *pav_vec4_visitor_emit_op3(pav::vec4_visitor *v, unsigned opcode,
                                         const pav_vec4_dst &dst, const pav_vec4_src &s0,
                                         const pav_vec4_src &s1, const pav_vec4_src &s2);
// Builders of one opcode each: a new instruction in the memory context, not yet placed, with no
// IR instruction or annotation; mach, addc and subb write the accumulator.
#define PAV_VEC4_BUILDERS_1SRC(X) X(mov, MOV) X(not, NOT) X(frc, FRC) X(rndd, RNDD) \
  X(rnde, RNDE) X(rndz, RNDZ) X(bfrev, BFREV) X(lzd, LZD) X(fbh, FBH) X(fbl, FBL) X(cbit, CBIT)
#define PAV_VEC4_BUILDERS_2SRC(X) X(add, ADD) X(mul, MUL) X(mach, MACH) X(and, AND) X(or, OR) \
  X(xor, XOR) X(shr, SHR) X(shl, SHL) X(asr, ASR) X(bfi1, BFI1) X(addc, ADDC) X(subb, SUBB)
#define PAV_VEC4_BUILDERS_3SRC(X) X(bfe, BFE) X(bfi2, BFI2) X(mad, MAD) X(lrp, LRP)
#define PAV_VEC4_DECLARE_1SRC(name, opcode) \
  pav_vec4_insn *pav_vec4_make_##name(pav::vec4_visitor *v, const pav_vec4_dst &dst, \
                                      const pav_vec4_src &s0);
#define PAV_VEC4_DECLARE_2SRC(name, opcode) \
  pav_vec4_insn *pav_vec4_make_##name(pav::vec4_visitor *v, const pav_vec4_dst &dst, \
                                      const pav_vec4_src &s0, const pav_vec4_src &s1);
#define PAV_VEC4_DECLARE_3SRC(name, opcode) \
  pav_vec4_insn *pav_vec4_make_##name(pav::vec4_visitor *v, const pav_vec4_dst &dst, \
                                      const pav_vec4_src &s0, const pav_vec4_src &s1, \
                                      const pav_vec4_src &s2);
PAV_VEC4_BUILDERS_1SRC(PAV_VEC4_DECLARE_1SRC)
PAV_VEC4_BUILDERS_2SRC(PAV_VEC4_DECLARE_2SRC)
PAV_VEC4_BUILDERS_3SRC(PAV_VEC4_DECLARE_3SRC)
#undef PAV_VEC4_DECLARE_1SRC
#undef PAV_VEC4_DECLARE_2SRC
#undef PAV_VEC4_DECLARE_3SRC
// An if on the given predicate mode, with bad operands.
pav_vec4_insn *pav_vec4_make_if(pav::vec4_visitor *v, unsigned predicate);
// Appends sel with the condition (.ge for a maximum, .l for a minimum).
pav_vec4_insn *pav_vec4_visitor_emit_minmax(pav::vec4_visitor *v, unsigned cond_mod,
                                            const pav_vec4_dst &dst, const pav_vec4_src &s0,
                                            const pav_vec4_src &s1);

// A new virtual register sized for the type (dual-slot types counting two), numbered in call
// order; the source reads the type's vector size (XYZW for structs and arrays), the destination
// writes it.
pav_vec4_dst pav_vec4_dst_for_type(pav::vec4_visitor *v, const glsl_type *type);
pav_vec4_src pav_vec4_src_for_type(pav::vec4_visitor *v, const glsl_type *type);
// A new register for count elements of the type, read as XYZW.
pav_vec4_src pav_vec4_src_for_array(pav::vec4_visitor *v, const glsl_type *type, unsigned count);
// A source a three-source instruction can read: uniforms other than a single-channel
// replication, and immediates, are first copied into a register by unpack_uniform.
pav_vec4_src pav_vec4_visitor_prepare_3src_operand(pav::vec4_visitor *v, const pav_vec4_src &src);
// A register holding in every channel what src holds in the first live channel.
pav_vec4_src pav_vec4_visitor_broadcast_live_channel(pav::vec4_visitor *v,
                                                     const pav_vec4_src &src);
// A new cmp, not yet placed, whose destination takes source 0's type; a negated UD source is
// first copied, since the hardware negates it as unsigned.
pav_vec4_insn *pav_vec4_make_cmp(pav::vec4_visitor *v, pav_vec4_dst dst, pav_vec4_src s0,
                                 pav_vec4_src s1, unsigned cond_mod);
// A pull-constant load into dst from the surface at the offset: before insn in block when insn
// is given, else at the end of the list.
void pav_vec4_visitor_emit_pull_load(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                     const pav_vec4_src &surface, pav_vec4_src offset,
                                     pav_bblock *block = nullptr, pav_vec4_insn *insn = nullptr);
// A mov of the timestamp register into a new uvec4 register, returned as a source.
pav_vec4_src pav_vec4_read_timestamp(pav::vec4_visitor *v);

// Slot sizes of a type for the input and output lowering (called with a bindless flag): 64-bit
// vectors of more than two components take two slots (dual), or every vector one (single).
// The slots with dual-slot types counting two or one.
unsigned pav_vec4_type_slots(const glsl_type *type, bool dual_slots, bool bindless);
int pav_vec4_type_slots_dual(const glsl_type *type, bool bindless);
int pav_vec4_type_slots_single(const glsl_type *type, bool bindless);

// ---- Payload, passes, allocation and generation --------------------------------------------

// The payload layout and the hardware registers are in pav_vec4_payload.h.
// The vec4 pass driver: false on failure, with the text in the visitor.
bool pav_vec4_run_passes(pav::vec4_visitor *v);
void pav_vec4_move_arrays_to_scratch(pav::vec4_visitor *v);
bool pav_vec4_opt_copy_propagation(pav::vec4_visitor *v, bool propagate_immediates);
bool pav_vec4_opt_cmod_propagation(pav::vec4_visitor *v);

// The live variables' operations are in pav_vec4_analyses.h; register allocation and spilling
// in pav_vec4_reg_allocate.h.

// The assembly of an allocated vec4 program with the shader's constant data attached.
const void *pav_vec4_gen_run(const pav_compiler *compiler, pav_compile_request *request,
                             const nir_shader_ir *shader, pav_program_info *prog_data,
                             const pav_cfg *cfg, const pav_perf_estimate *perf, bool debug_enabled);

// ---- Stage visitors ------------------------------------------------------------------------

void pav_vec4_vs_visitor_init(pav::vec4_vs_visitor *v, const pav_compiler *compiler,
                              const pav_compile_request *request, const pav_vs_program_key *key,
                              pav_vs_program_info *prog_data, nir_shader_ir *shader,
                              bool debug_enabled);
void pav_vec4_tes_visitor_init(pav::vec4_tes_visitor *v, const pav_compiler *compiler,
                               const pav_compile_request *request, const pav_tes_program_key *key,
                               pav_tes_program_info *prog_data, nir_shader_ir *shader,
                               bool debug_enabled);
