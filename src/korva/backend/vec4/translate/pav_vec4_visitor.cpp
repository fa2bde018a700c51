// The vec4 visitor: construction and tear-down, the sticky failure, the float-controls mode
// instruction, analysis invalidation, and the instruction constructor, append and builders.
#include "korva/backend/vec4/translate/pav_vec4_visitor.h"

#include <cstdarg>
#include <initializer_list>
#include <new>

#include "korva/backend/isa/pav_opcodes.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "korva/backend/vec4/ir/pav_vec4_analyses.h"
#include "util/mem/alloc_fail.h"
#include "util/mem/memctx.h"

// ---- Construction --------------------------------------------------------------------------

void pav_vec4_visitor_init(pav::vec4_visitor *v, const pav_compiler *compiler,
                           const pav_compile_request *request,
                           const pav_sampler_prog_key *sampler_key,
                           pav_vue_program_info *prog_info, nir_shader_ir *shader,
                           bool spills_forbidden, bool debug_enabled) {
  // The base goes first because the register limit set at the end reads v->devinfo, which nothing
  // else here assigns. The cast relies on the common program info lying at the start of
  // pav_vue_program_info.
  pav_backend_shader_init(v, compiler, request, shader, reinterpret_cast<pav_program_info *>(prog_info),
                          debug_enabled);
  v->sampler_key = sampler_key;
  v->prog_info = prog_info;
  v->current_ir = nullptr;
  v->current_note = nullptr;
  v->first_free_grf = 0;
  for (uint32_t &start : v->push_range_start)
    start = 0;
  v->push_reg_count = 0;
  // A null object means "not computed yet". pav_vec4_visitor_liveness builds the analysis on the
  // first request, so an instruction stream that is still growing costs nothing here.
  v->liveness = {v, nullptr};
  v->perf_estimate = {v, nullptr};
  // Every output starts as an unset register. The URB writes test the register file to tell
  // outputs that the translation produced from those it never touched, so stale contents here
  // would be written out as vertex data.
  for (auto &varying : v->output_regs)
    for (pav_vec4_dst &reg : varying)
      pav_vec4_dst_init(&reg);
  // A count of 0 marks a component group as not written, and pav_vec4_visitor_emit_generic_output
  // returns null for it before it looks at the register.
  for (auto &varying : v->output_component_counts)
    for (uint32_t &count : varying)
      count = 0;
  for (const char *&note : v->output_notes)
    note = nullptr;
  v->uniform_vec4_count = 0;
  v->ssa_regs = nullptr;
  v->spills_forbidden = spills_forbidden;
  v->spill_count = 0;
  v->scratch_regs_used = 0;
  v->grf_count = 0;
  // From generation 7 on, registers 112 to 127 stay outside the limit; earlier generations may use
  // all 128.
  v->grf_limit = v->devinfo->ver >= 7 ? 112 : 128;
}

namespace {

// Undoes the new and init pair of pav_vec4_visitor_liveness in reverse order. Clearing the pointer
// lets the next request rebuild the analysis and keeps the destructor from freeing it a second
// time.
void drop_liveness(pav::vec4_visitor *v) {
  if (pav_vec4_liveness *l = v->liveness.object) {
    pav_vec4_liveness_destroy(l);
    delete l;
    v->liveness.object = nullptr;
  }
}

} // namespace

// Both analyses were set up with a pointer to this visitor, so they are released while the base
// shader is still intact, and the base is torn down last.
void pav_vec4_visitor_dtor(pav::vec4_visitor *v) {
  if (pav_perf_estimate *e = v->perf_estimate.object) {
    pav_perf_analysis_destroy(e);
    delete e;
    v->perf_estimate.object = nullptr;
  }
  drop_liveness(v);
  pav_backend_shader_dtor(v);
}

pav::vec4_visitor::~vec4_visitor() { pav_vec4_visitor_dtor(this); }

// The downcast holds because make allocates this visitor's instructions as pav_vec4_insn; an
// instruction of another backend must not be passed in.
void pav::vec4_visitor::dump_insn(const pav_ir_insn *insn, FILE *stream) {
  pav_vec4_dump_insn(this, static_cast<const pav_vec4_insn *>(insn), stream);
}

void pav::vec4_visitor::drop_analyses(pav_analysis_mask mask) {
  pav_vec4_visitor_drop_analyses(this, mask);
}

// To be called after the instructions change, with a mask that says what changed. A pointer
// obtained earlier from pav_vec4_visitor_liveness dangles once the mask covers liveness, so it has
// to be fetched again.
void pav_vec4_visitor_drop_analyses(pav::vec4_visitor *v, pav_analysis_mask mask) {
  pav_backend_shader_drop_analyses(v, mask);
  if (pav_analysis_drops_liveness(mask))
    drop_liveness(v);
  // The performance estimate lives until the destructor.
}

// Computes on demand and caches. The visitor keeps ownership: callers must not delete the result,
// and may hold it only until the next drop that covers liveness.
const pav_vec4_liveness *pav_vec4_visitor_liveness(pav::vec4_visitor *v) {
  if (!v->liveness.object) {
    auto *l = new pav_vec4_liveness;
    pav_vec4_liveness_init(l, v);
    v->liveness.object = l;
  }
  return v->liveness.object;
}

// Packs the variable arguments into a va_list for the base's recorder. It returns normally, so the
// caller has to stop its own work after a failure.
void pav_vec4_visitor_fail(pav::vec4_visitor *v, const char *format, ...) {
  va_list args;
  va_start(args, format);
  pav_backend_shader_vfail(v, "", format, args);
  va_end(args);
}

// ---- Instructions --------------------------------------------------------------------------

void pav_vec4_insn_init(pav_vec4_insn *insn, unsigned opcode, const pav_vec4_dst &dst,
                        const pav_vec4_src &s0, const pav_vec4_src &s1, const pav_vec4_src &s2) {
  *insn = {};
  insn->opcode = opcode;
  insn->exec_size = 8;
  insn->dst = dst;
  insn->src[0] = s0;
  insn->src[1] = s1;
  insn->src[2] = s2;
  // Eight channels of the destination type: a 4-byte type gives 32 bytes, an 8-byte type 64. The
  // writemask plays no part, so a write of w alone still counts 32. The size is taken once, so
  // dst.type must be final before the instruction is made; changing it later leaves this value
  // behind.
  insn->size_written = dst.file == PAV_BAD_FILE ? 0 : 8u * unsigned(pav_reg_type_byte_size(dst.type));
}

namespace {

pav_vec4_src bad_src() {
  pav_vec4_src s;
  pav_vec4_src_init(&s);
  return s;
}

pav_vec4_dst bad_dst() {
  pav_vec4_dst d;
  pav_vec4_dst_init(&d);
  return d;
}

// A new instruction in the visitor's memory context, not yet placed.
pav_vec4_insn *make(pav::vec4_visitor *v, unsigned opcode, const pav_vec4_dst &dst,
                    const pav_vec4_src &s0, const pav_vec4_src &s1, const pav_vec4_src &s2) {
  // The memory belongs to the visitor's context and goes away with it, so instructions are never
  // deleted one by one.
  void *mem = memctx_alloc(v->mem_ctx, sizeof(pav_vec4_insn));
  // The callers use the result without a null check, so a failed allocation has to end here.
  if (!mem)
    util_alloc_abort("vec4 instruction");
  auto *insn = new (mem) pav_vec4_insn;
  pav_vec4_insn_init(insn, opcode, dst, s0, s1, s2);
  return insn;
}

// Places insn before `before` in block, with before's IR instruction and annotation, or appends
// it when before is null.
void place(pav::vec4_visitor *v, pav_vec4_insn *insn, pav_bblock *block, pav_vec4_insn *before) {
  // Without an anchor, block is ignored and the instruction gets the visitor's current stamps from
  // pav_vec4_visitor_emit.
  if (!before) {
    pav_vec4_visitor_emit(v, insn);
    return;
  }
  // The visitor's current IR instruction and note may describe some other place in the program by
  // now, so the stamps come from the neighbour. Its block must be the one passed in.
  insn->annotation_ir = before->annotation_ir;
  insn->annotation = before->annotation;
  pav_insn_insert_before(before, block, insn);
}

} // namespace

// Stamps the instruction with the current IR instruction and note, so both must be set before the
// call. The instruction itself is the list node and can be emitted once only. It is returned so
// that callers can still set fields such as predicate, no_mask or mlen.
pav_vec4_insn *pav_vec4_visitor_emit(pav::vec4_visitor *v, pav_vec4_insn *insn) {
  insn->annotation_ir = v->current_ir;
  insn->annotation = v->current_note;
  nir_seq_list_push_tail(&v->instructions, insn);
  return insn;
}

// The shorter forms below all end here, with unset operands in the unused places. This path uses
// make and not build, so writes_accumulator keeps its zero; an opcode that writes the accumulator
// needs its pav_vec4_make_ builder.
pav_vec4_insn *pav_vec4_visitor_emit_op3(pav::vec4_visitor *v, unsigned opcode,
                                         const pav_vec4_dst &dst, const pav_vec4_src &s0,
                                         const pav_vec4_src &s1, const pav_vec4_src &s2) {
  return pav_vec4_visitor_emit(v, make(v, opcode, dst, s0, s1, s2));
}

pav_vec4_insn *pav_vec4_visitor_emit_op2(pav::vec4_visitor *v, unsigned opcode,
                                         const pav_vec4_dst &dst, const pav_vec4_src &s0,
                                         const pav_vec4_src &s1) {
  return pav_vec4_visitor_emit_op3(v, opcode, dst, s0, s1, bad_src());
}

pav_vec4_insn *pav_vec4_visitor_emit_op1(pav::vec4_visitor *v, unsigned opcode,
                                         const pav_vec4_dst &dst, const pav_vec4_src &s0) {
  return pav_vec4_visitor_emit_op3(v, opcode, dst, s0, bad_src(), bad_src());
}

pav_vec4_insn *pav_vec4_visitor_emit_op_dst(pav::vec4_visitor *v, unsigned opcode,
                                            const pav_vec4_dst &dst) {
  return pav_vec4_visitor_emit_op3(v, opcode, dst, bad_src(), bad_src(), bad_src());
}

pav_vec4_insn *pav_vec4_visitor_emit_op0(pav::vec4_visitor *v, unsigned opcode) {
  return pav_vec4_visitor_emit_op3(v, opcode, bad_dst(), bad_src(), bad_src(), bad_src());
}

namespace {

// A builder's instruction; mach, addc and subb write the accumulator.
pav_vec4_insn *build(pav::vec4_visitor *v, unsigned opcode, const pav_vec4_dst &dst,
                     const pav_vec4_src &s0, const pav_vec4_src &s1, const pav_vec4_src &s2) {
  // The accumulator is an implicit result that the dst operand doesn't show, so it has to be
  // flagged on the instruction.
  pav_vec4_insn *insn = make(v, opcode, dst, s0, s1, s2);
  insn->writes_accumulator =
    opcode == PAV_OPCODE_MACH || opcode == PAV_OPCODE_ADDC || opcode == PAV_OPCODE_SUBB;
  return insn;
}

} // namespace

// The builders only create: the caller has to pass the result to pav_vec4_visitor_emit or place
// it, or it never reaches the program.
#define PAV_VEC4_DEFINE_1SRC(name, opcode) \
  pav_vec4_insn *pav_vec4_make_##name(pav::vec4_visitor *v, const pav_vec4_dst &dst, \
                                      const pav_vec4_src &s0) { \
    return build(v, PAV_OPCODE_##opcode, dst, s0, bad_src(), bad_src()); \
  }
#define PAV_VEC4_DEFINE_2SRC(name, opcode) \
  pav_vec4_insn *pav_vec4_make_##name(pav::vec4_visitor *v, const pav_vec4_dst &dst, \
                                      const pav_vec4_src &s0, const pav_vec4_src &s1) { \
    return build(v, PAV_OPCODE_##opcode, dst, s0, s1, bad_src()); \
  }
#define PAV_VEC4_DEFINE_3SRC(name, opcode) \
  pav_vec4_insn *pav_vec4_make_##name(pav::vec4_visitor *v, const pav_vec4_dst &dst, \
                                      const pav_vec4_src &s0, const pav_vec4_src &s1, \
                                      const pav_vec4_src &s2) { \
    return build(v, PAV_OPCODE_##opcode, dst, s0, s1, s2); \
  }
// Each list entry expands to one function, so an entry pairing mov with MOV defines
// pav_vec4_make_mov. A new plain opcode needs a list entry and no code here.
PAV_VEC4_BUILDERS_1SRC(PAV_VEC4_DEFINE_1SRC)
PAV_VEC4_BUILDERS_2SRC(PAV_VEC4_DEFINE_2SRC)
PAV_VEC4_BUILDERS_3SRC(PAV_VEC4_DEFINE_3SRC)

pav_vec4_insn *pav_vec4_make_if(pav::vec4_visitor *v, unsigned predicate) {
  pav_vec4_insn *insn = make(v, PAV_OPCODE_IF, bad_dst(), bad_src(), bad_src(), bad_src());
  insn->predicate = uint8_t(predicate);
  return insn;
}

// A select with a conditional modifier compares its own sources and keeps s0 where the condition
// holds, else s1. With "less than", 3 and 5 give 3, the minimum; with "greater or equal" they give
// 5. No flag register or separate compare is needed.
pav_vec4_insn *pav_vec4_visitor_emit_minmax(pav::vec4_visitor *v, unsigned cond_mod,
                                            const pav_vec4_dst &dst, const pav_vec4_src &s0,
                                            const pav_vec4_src &s1) {
  pav_vec4_insn *insn = make(v, PAV_OPCODE_SEL, dst, s0, s1, bad_src());
  insn->cond_mod = uint8_t(cond_mod);
  return pav_vec4_visitor_emit(v, insn);
}

void pav_vec4_visitor_emit_float_mode(pav::vec4_visitor *v) {
  const uint32_t modes = v->nir->info.float_controls_execution_mode;
  if (!modes)
    return;
  uint32_t mask = 0;
  // mask receives the mode bits that the shader's settings cover, bits their new values. An empty
  // mask means there is nothing to change, so no instruction is emitted.
  const uint32_t bits = pav_float_controls_mode_bits(modes, &mask);
  if (!mask)
    return;
  pav_vec4_insn *insn =
    make(v, PAV_OPCODE_FLOAT_CONTROL_MODE,
         pav_vec4_null_dst(PAV_TYPE_UD),
         pav_vec4_src_from_hw_reg(pav_imm_d(int32_t(bits))),
         pav_vec4_src_from_hw_reg(pav_imm_d(int32_t(mask))), bad_src());
  // The mode applies to the whole thread, so it must be set even if some channels are disabled.
  insn->no_mask = 1;
  // Not stamped: the mode belongs to no IR instruction.
  nir_seq_list_push_tail(&v->instructions, insn);
}

// ---- Registers -----------------------------------------------------------------------------

namespace {

bool is_aggregate(const glsl_type *type) {
  return type->base_kind == GLSL_TYPE_STRUCT || type->base_kind == GLSL_TYPE_ARRAY;
}

pav_vec4_operand new_vgrf(pav::vec4_visitor *v, const glsl_type *type, uint32_t slots) {
  pav_vec4_src s = bad_src();
  s.file = PAV_VGRF;
  s.nr = pav_vgrf_alloc_new(&v->alloc, slots);
  s.type = pav_reg_type_for_glsl_base(type) & 15;
  return s;
}

// One bit per component: a three-component vector gives (1 << 3) - 1 = 7, which is x, y and z.
unsigned size_mask(const glsl_type *type) { return (1u << type->vector_elements) - 1; }

} // namespace

pav_vec4_src pav_vec4_src_for_type(pav::vec4_visitor *v, const glsl_type *type) {
  pav_vec4_src s{};
  // new_vgrf returns the part that sources and destinations share, so only that part is assigned.
  // The swizzle must be set afterwards, since this assignment would overwrite it.
  static_cast<pav_vec4_operand &>(s) = new_vgrf(v, type, pav_vec4_type_slots(type, true, false));
  s.swizzle = is_aggregate(type) ? unsigned(PAV_SWIZZLE_XYZW)
                                 : pav_vec4_swizzle_for_mask(size_mask(type)) & 0xff;
  return s;
}

pav_vec4_src pav_vec4_src_for_array(pav::vec4_visitor *v, const glsl_type *type, unsigned count) {
  pav_vec4_src s{};
  // The elements lie in one contiguous allocation: a type of one slot with a count of 3 takes 3
  // registers. The swizzle stays xyzw even for a scalar type.
  static_cast<pav_vec4_operand &>(s) =
    new_vgrf(v, type, pav_vec4_type_slots(type, true, false) * count);
  s.swizzle = PAV_SWIZZLE_XYZW;
  return s;
}

pav_vec4_dst pav_vec4_dst_for_type(pav::vec4_visitor *v, const glsl_type *type) {
  pav_vec4_dst d{};
  static_cast<pav_vec4_operand &>(d) = new_vgrf(v, type, pav_vec4_type_slots(type, true, false));
  d.swizzle = 0;
  // A uint gets mask 1, so writes touch x alone. Aggregates have no single vector size and get all
  // four channels.
  d.writemask = is_aggregate(type) ? 15u : size_mask(type) & 15;
  return d;
}

// A three-source instruction can't read an immediate, and can read a uniform only as one
// replicated channel. A uniform with swizzle yyyy passes through, while one with xyzw is first
// unpacked into a new register. That copy is emitted at once, so call this before emitting the
// instruction that uses the returned operand.
pav_vec4_src pav_vec4_visitor_prepare_3src_operand(pav::vec4_visitor *v, const pav_vec4_src &src) {
  const bool replicated = src.swizzle == pav_swizzle4(0, 0, 0, 0) ||
                          src.swizzle == pav_swizzle4(1, 1, 1, 1) ||
                          src.swizzle == pav_swizzle4(2, 2, 2, 2) ||
                          src.swizzle == pav_swizzle4(3, 3, 3, 3);
  if (src.file == PAV_UNIFORM && replicated)
    return src;
  if (src.file != PAV_UNIFORM && src.file != PAV_IMMEDIATE_VALUE)
    return src;
  pav_vec4_dst copy = pav_vec4_dst_for_type(v, glsl_float_vector_of_size(4));
  // Taking the source's type makes the unpack a plain copy; with float left in place, integer data
  // would be converted.
  copy.type = src.type;
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_UNPACK_UNIFORM, copy, src);
  return pav_vec4_src_from_dst(copy);
}

pav_vec4_src pav_vec4_visitor_broadcast_live_channel(pav::vec4_visitor *v,
                                                     const pav_vec4_src &src) {
  const pav_vec4_src channel = pav_vec4_src_for_type(v, glsl_uint_type());
  pav_vec4_dst result = pav_vec4_dst_for_type(v, glsl_uint_type());
  result.type = src.type;
  // Finds the index of an enabled channel, then copies that channel's value of src to all
  // channels. Both steps ignore the execution mask, so disabled channels hold the value too. The
  // result register is made for a uint, so only x is written.
  pav_vec4_visitor_emit_op_dst(v, PAV_OPCODE_FIND_LIVE_CHANNEL, pav_vec4_dst_from_src(channel))
    ->no_mask = 1;
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_BROADCAST, result, src, channel)->no_mask = 1;
  return pav_vec4_src_from_dst(result);
}

pav_vec4_insn *pav_vec4_make_cmp(pav::vec4_visitor *v, pav_vec4_dst dst, pav_vec4_src s0,
                                 pav_vec4_src s1, unsigned cond_mod) {
  // Overrides the caller's type. The oldest hardware converts the sources to the destination type
  // before it compares, so 0.25 < 0.75 with an integer destination would compare 0 with 0 and
  // fail.
  dst.type = s0.type;
  for (pav_vec4_src *s : {&s0, &s1}) {
    if (s->type != PAV_TYPE_UD || !s->negate)
      continue;
    // The move wraps the negation to 32 bits, so a negated 1 is compared as 0xffffffff. It is
    // emitted immediately, whereas the compare is only returned, so the compare must be placed
    // after it. The sources are by-value copies, and the caller's operands stay unchanged.
    const pav_vec4_src temp = pav_vec4_src_for_type(v, glsl_uint_vector_of_size(4));
    pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, pav_vec4_dst_from_src(temp), *s);
    *s = temp;
  }
  pav_vec4_insn *cmp = make(v, PAV_OPCODE_CMP, dst, s0, s1, bad_src());
  cmp->cond_mod = uint8_t(cond_mod);
  return cmp;
}

void pav_vec4_visitor_emit_pull_load(pav::vec4_visitor *v, const pav_vec4_dst &dst,
                                     const pav_vec4_src &surface, pav_vec4_src offset,
                                     pav_bblock *block, pav_vec4_insn *insn) {
  if (v->devinfo->ver >= 7) {
    // The offset goes through a register: the message's payload lives in general registers.
    pav_vec4_dst temp = pav_vec4_dst_for_type(v, glsl_uint_type());
    // The type follows the offset so that the move keeps its bits.
    temp.type = offset.type;
    // Both instructions go before the same anchor, so the order becomes move, load, insn, and the
    // load finds its offset ready.
    place(v, pav_vec4_make_mov(v, temp, offset), block, insn);
    pav_vec4_insn *load = make(v, PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7, dst, surface,
                               pav_vec4_src_from_dst(temp), bad_src());
    load->mlen = 1;
    load->base_mrf = 0;
    place(v, load, block, insn);
    return;
  }
  pav_vec4_insn *load = make(v, PAV_OPCODE_PULL_CONSTANT_LOAD, dst, surface, offset, bad_src());
  load->mlen = 1;
  // The one-register payload sits past the URB write messages, which end at register 13 before
  // generation 6 and, through the 15-register length cap, at 15 on generation 6.
  load->base_mrf = int8_t(v->devinfo->ver == 6 ? 17 : 14);
  place(v, load, block, insn);
}

pav_vec4_src pav_vec4_read_timestamp(pav::vec4_visitor *v) {
  const pav_vec4_dst dst = pav_vec4_dst_for_type(v, glsl_uint_vector_of_size(4));
  // A vertical stride of 0 makes both halves of the instruction read the same four channels.
  const pav_hw_reg timestamp =
    pav_reg(PAV_ARCHITECTURE_REGISTER_FILE, 0xc0, 0, PAV_TYPE_UD, PAV_VSTRIDE_0, PAV_WIDTH_4,
            PAV_HSTRIDE_4, PAV_SWIZZLE_XYZW, PAV_WRITEMASK_XYZW);
  // One move takes all four channels together, so the parts of the time value belong to the same
  // moment. It ignores the execution mask, so the copy is complete whichever channels are enabled.
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, dst, pav_vec4_src_from_hw_reg(timestamp))->no_mask = 1;
  return pav_vec4_src_from_dst(dst);
}
