// The vec4 visitor: construction, the sticky failure, the float-controls mode instruction,
// invalidation of the live variables, the instruction constructor, append and builders, the
// slot sizes of types with the register makers, and the operand fix-ups (three-source operands,
// comparisons, live-channel broadcast, pull-constant loads, the timestamp).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/vec4/ir/pav_vec4_analyses.h"
#include "vec4_fixture.h"

namespace {

// Reads the visitor straight after the fixture builds it, before anything is emitted, so these are
// the starting values that later passes rely on. The register limit follows the device and not the
// stage: 128 on gen60, 112 on gen70 and gen75 for three different stages.
TEST(Vec4Visitor, Construction) {
  const struct {
    const char *device;
    zorn_shader_stage stage;
    unsigned grf_limit;
  } cases[] = {
    {"gen60", ZORN_SHADER_GEOMETRY, 128},
    {"gen70", ZORN_SHADER_VERTEX, 112},
    {"gen75", ZORN_SHADER_TESS_CTRL, 112},
    {"gen75", ZORN_SHADER_TESS_EVAL, 112},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " stage " << int(c.stage));
    vec4_fixture f(c.device, c.stage);
    test_vec4_visitor *v = f.v;
    EXPECT_EQ(v->grf_limit, c.grf_limit);
    EXPECT_EQ(v->stage, unsigned(c.stage));
    EXPECT_EQ(v->sampler_key, &f.sampler_key);
    // The casts drop the static types so that the addresses alone are compared.
    EXPECT_EQ((void *)v->prog_info, (void *)f.prog_data);
    EXPECT_FALSE(v->failed);
    EXPECT_EQ(v->fail_message, nullptr);
    EXPECT_EQ(v->current_ir, nullptr);
    EXPECT_EQ(v->current_note, nullptr);
    EXPECT_EQ(v->liveness.owner, v);
    EXPECT_EQ(v->liveness.object, nullptr);
    EXPECT_EQ(v->perf_estimate.owner, v);
    EXPECT_EQ(v->perf_estimate.object, nullptr);
    // One unsigned sum checks five counters at once: it is 0 when each of them is 0. A failure
    // tells that some counter started non-zero, not which one.
    EXPECT_EQ(v->first_free_grf + v->push_reg_count + v->uniform_vec4_count + v->spill_count +
                v->scratch_regs_used,
              0u);
    for (uint32_t start : v->push_range_start)
      EXPECT_EQ(start, 0u);
    EXPECT_EQ(v->ssa_regs, nullptr);
    EXPECT_FALSE(v->spills_forbidden);
    // The 96 * 4 = 384 output slots are folded into one flag, so a wrong default gives one failure
    // instead of hundreds. The notes are checked one by one because there is a single note per
    // varying.
    bool outputs_bad = true;
    for (unsigned varying = 0; varying < 96; varying++) {
      EXPECT_EQ(v->output_notes[varying], nullptr);
      for (unsigned c4 = 0; c4 < 4; c4++) {
        const pav_vec4_dst &d = v->output_regs[varying][c4];
        // An output that no shader code has claimed has no register file, type UD, the full write
        // mask and a component count of 0. The comparison is evaluated as a whole before &= merges
        // it, so one bad slot keeps the flag false.
        outputs_bad &= d.file == PAV_BAD_FILE && d.type == PAV_TYPE_UD && d.writemask == 15 &&
                       v->output_component_counts[varying][c4] == 0;
      }
    }
    EXPECT_TRUE(outputs_bad);
    EXPECT_TRUE(nir_seq_list_is_empty(&v->instructions));
  }
}

// Fails the same visitor twice, with and without the debug flag. The message is kept either way;
// the flag decides only whether it is also printed to stderr.
TEST(Vec4Visitor, OnlyTheFirstFailureIsKeptAndPrintedOnce) {
  for (bool debug : {false, true}) {
    vec4_fixture f("gen70", ZORN_SHADER_GEOMETRY, debug);
    // Capture has to start before the first failure and end after the second, since the exact
    // comparison below also proves that the second call prints nothing.
    testing::internal::CaptureStderr();
    pav_vec4_visitor_fail(f.v, "first %d", 1);
    const char *first = f.v->fail_message;
    pav_vec4_visitor_fail(f.v, "second %d", 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(f.v->failed);
    EXPECT_STREQ(f.v->fail_message, "GS compile failed: first 1\n");
    // Comparing the pointer as well as the text shows that the second call neither replaced nor
    // reallocated the message, so a caller may hold on to it.
    EXPECT_EQ(f.v->fail_message, first);
    EXPECT_EQ(err, debug ? "GS compile failed: first 1\n" : "");
  }
}

// The mode instruction is emitted only when the float controls yield a non-zero mask; otherwise
// the call leaves the program as it was.
TEST(Vec4Visitor, FloatModeInstruction) {
  const struct {
    uint32_t controls;
    bool emitted;
  } cases[] = {
    {0, false},
    {0x1000, false}, // a flag that selects no mode: mask 0
    {PAV_FLOAT_CONTROLS_ROUND_RTZ_ANY, true},
    {PAV_FLOAT_CONTROLS_DENORM_PRESERVE_FP32, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "controls " << c.controls);
    vec4_fixture f("gen70", ZORN_SHADER_VERTEX, false, c.controls);
    // The prologue's instructions come first.
    const pav_vec4_dst d = f.vgrf();
    // An instruction is placed first so that the order shows: the list grows from one to two and
    // the mode instruction has to be at index 1, behind what was already there.
    pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, d, imm_src(pav_imm_f(1)));
    // Without a current note the null annotation checked at the end would prove nothing, as an
    // ordinary append would leave it null too.
    f.v->current_note = "note";
    pav_vec4_visitor_emit_float_mode(f.v);
    std::vector<pav_vec4_insn *> insns = f.insns();
    ASSERT_EQ(insns.size(), c.emitted ? 2u : 1u);
    if (!c.emitted)
      continue;
    uint32_t mask = 0;
    // The expected words come from the same helper, so this test checks that they reach the right
    // operands, bits in source 0 and mask in source 1, and not which bits a control selects.
    const uint32_t bits = pav_float_controls_mode_bits(c.controls, &mask);
    const pav_vec4_insn *m = insns[1];
    EXPECT_EQ(m->opcode, unsigned(PAV_OPCODE_FLOAT_CONTROL_MODE));
    EXPECT_EQ(m->dst.file, PAV_ARCHITECTURE_REGISTER_FILE);
    EXPECT_EQ(m->dst.nr, unsigned(PAV_ARF_NULL));
    EXPECT_EQ(m->dst.type, PAV_TYPE_UD);
    EXPECT_EQ(m->src[0].file, PAV_IMMEDIATE_VALUE);
    EXPECT_EQ(m->src[0].type, PAV_TYPE_D);
    EXPECT_EQ(m->src[0].ud, bits);
    EXPECT_EQ(m->src[1].type, PAV_TYPE_D);
    EXPECT_EQ(m->src[1].ud, mask);
    EXPECT_EQ(m->src[2].file, PAV_BAD_FILE);
    // The mode has to be set whichever channels are enabled, so the instruction ignores the
    // execution mask.
    EXPECT_TRUE(m->no_mask);
    EXPECT_FALSE(m->predicate_inverse || m->saturate || m->writes_accumulator);
    EXPECT_EQ(m->exec_size, 8u);
    // Writing to the null register still counts as a full register: 8 channels of 4-byte UD give
    // 32 bytes.
    EXPECT_EQ(m->size_written, 32u);
    EXPECT_EQ(m->annotation, nullptr); // never stamped
    EXPECT_EQ(m->annotation_ir, nullptr);
  }
}

// Slot 4 keeps the live variables unless instructions' identity, their data flow or the
// variables changed (0x1, 0x4, 0x8); the performance estimate outlives every invalidation.
TEST(Vec4Visitor, InvalidationDropsTheLiveVariablesByMask) {
  // The 32 masks are the combinations of the five lowest bits. Only 0, 0x2, 0x10 and 0x12 avoid
  // the three dropping bits and keep the object; mask 0x3, for example, drops it because of bit
  // 0x1.
  for (uint32_t mask = 0; mask < 32; mask++) {
    // A fresh visitor per mask is needed because the liveness object is cached, and a drop in one
    // round would otherwise carry over into the next.
    vec4_fixture f;
    const pav_vec4_dst d = f.vgrf(2);
    pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, d, imm_src(pav_imm_f(1)));
    const pav_vec4_liveness *l = pav_vec4_visitor_liveness(f.v);
    ASSERT_NE(l, nullptr);
    // Liveness tracks 8 variables per register, so the two-register allocation gives 16.
    EXPECT_EQ(l->num_vars, 16);
    EXPECT_EQ(pav_vec4_visitor_liveness(f.v), l); // cached
    f.v->drop_analyses(pav_analysis_mask(mask));
    const bool dropped = (mask & (PAV_ANALYSIS_INSN_IDENTITY | PAV_ANALYSIS_INSN_DATA_FLOW |
                                  PAV_ANALYSIS_VARIABLES)) != 0;
    // Dropping shows as a null object pointer; the pointer l must not be used after that.
    EXPECT_EQ(f.v->liveness.object == nullptr, dropped) << "mask " << mask;
  }
  // The numbers behind the names: detail alone (2) keeps it, every instruction bit (7) drops it.
  static_assert(PAV_ANALYSIS_INSN_DETAIL == 0x2 && PAV_ANALYSIS_INSN_DATA_FLOW == 0x4 &&
                PAV_ANALYSIS_INSNS == 0x7);
}

// Variables are numbered by register, 8 to each: a is vgrf0 with variables 0 to 7, and b is vgrf1
// with variables 8 to 15.
TEST(Vec4Visitor, LiveRangesOfAStraightProgram) {
  vec4_fixture f;
  const pav_vec4_dst a = f.vgrf(1), b = f.vgrf(1);
  pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, a, imm_src(pav_imm_f(1)));          // ip 0
  pav_vec4_visitor_emit_op2(f.v, PAV_OPCODE_ADD, b, vsrc(a), vsrc(a));               // ip 1
  pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, a, vsrc(b));                        // ip 2
  const pav_vec4_liveness *l = pav_vec4_visitor_liveness(f.v);
  EXPECT_EQ(l->start[0], 0);
  // The last read of a is at ip 1, but it is written again at ip 2, and a write extends the range
  // as a read does.
  EXPECT_EQ(l->end[0], 2);
  EXPECT_EQ(l->start[8], 1);
  // The third argument is a count, not an end: variables 8 to 15 cover the whole of b, whose last
  // use is the read at ip 2.
  EXPECT_EQ(pav_vec4_liveness_range_end(l, 8, 8), 2);
  // A count of 0 looks at no variable, so the maximum stays at its starting value INT_MIN. Callers
  // that may pass an empty range have to expect it.
  EXPECT_EQ(pav_vec4_liveness_range_end(l, 0, 0), INT_MIN);
}

// ---- Instructions --------------------------------------------------------------------------

TEST(Vec4Visitor, InstructionInitialisation) {
  vec4_fixture f;
  // The bytes written are 8 channels times the type size, whatever the write mask: DF gives 64, UW
  // 16, UB 8, and F gives 32 even with only x enabled. A destination without a register file
  // writes 0, while the null register counts as 32.
  const struct {
    pav_vec4_dst dst;
    unsigned bytes;
  } cases[] = {
    {bad_vdst(), 0},
    {pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_DF, 15), 64},
    {pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_F, 1), 32},
    {pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_UW, 15), 16},
    {pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 0, PAV_TYPE_UB, 15), 8},
    {pav_vec4_dst_from_hw_reg(pav_null_reg()), 32},
  };
  pav_vec4_src rel = typed_src(PAV_VGRF, 3, PAV_TYPE_D);
  pav_vec4_src s1 = typed_src(PAV_UNIFORM, 2, PAV_TYPE_F, 0x55);
  // The source holds a pointer to its address operand, and the check on src[1].rel_addr expects
  // that same pointer back. The operand therefore has to outlive the instruction.
  s1.rel_addr = &rel;
  for (const auto &c : cases) {
    pav_vec4_insn insn;
    // Filling the storage with a non-zero pattern exposes any checked field that the initialiser
    // leaves untouched; on zeroed memory the checks for 0 and null would pass by themselves.
    memset(&insn, 0xa5, sizeof(insn));
    pav_vec4_insn_init(&insn, PAV_OPCODE_ADD, c.dst, typed_src(PAV_ATTR, 1, PAV_TYPE_F), s1, bad_vsrc());
    EXPECT_EQ(insn.size_written, c.bytes) << "type " << c.dst.type << " file " << c.dst.file;
    EXPECT_EQ(insn.exec_size, 8u);
    EXPECT_EQ(insn.group + insn.offset + insn.mlen + insn.base_mrf + insn.target + insn.sfid +
                insn.desc + insn.cond_mod + insn.predicate + insn.header_size,
              0u);
    EXPECT_FALSE(insn.predicate_inverse || insn.writes_accumulator || insn.no_mask ||
                 insn.saturate || insn.flag_subreg || insn.shadow_compare);
    EXPECT_EQ(insn.urb_write_flags, 0u);
    EXPECT_EQ(insn.next, nullptr);
    EXPECT_EQ(insn.annotation, nullptr);
    EXPECT_EQ(insn.annotation_ir, nullptr);
    EXPECT_EQ(insn.src[1].rel_addr, &rel);
    EXPECT_EQ(insn.src[0].file, PAV_ATTR);
    EXPECT_EQ(insn.src[2].file, PAV_BAD_FILE);
  }
}

TEST(Vec4Visitor, AppendStampsThePositionBuildersDoNot) {
  vec4_fixture f;
  const pav_vec4_dst d = f.vgrf();
  nir_insn *ir = reinterpret_cast<nir_insn *>(f.nir); // any non-null node stands for the IR
  f.v->current_ir = ir;
  f.v->current_note = "NDC";
  // Built while both a note and an IR node are current, yet it carries neither: the stamp is
  // applied by the append, so an instruction takes the position at which it is placed, not the one
  // at which it was made.
  pav_vec4_insn *made = pav_vec4_make_mov(f.v, d, imm_src(pav_imm_f(2)));
  EXPECT_EQ(made->annotation, nullptr);
  EXPECT_EQ(made->annotation_ir, nullptr);
  EXPECT_TRUE(nir_seq_list_is_empty(&f.v->instructions));
  // The append hands back the same pointer, which lets callers go on to set fields on the
  // instruction they have just placed.
  EXPECT_EQ(pav_vec4_visitor_emit(f.v, made), made);
  EXPECT_STREQ(made->annotation, "NDC");
  EXPECT_EQ(made->annotation_ir, ir);
  pav_vec4_insn *op0 = pav_vec4_visitor_emit_op0(f.v, PAV_OPCODE_NOP);
  pav_vec4_insn *dst_only = pav_vec4_visitor_emit_op_dst(f.v, PAV_OPCODE_FIND_LIVE_CHANNEL, d);
  pav_vec4_insn *op3 = pav_vec4_visitor_emit_op3(f.v, PAV_OPCODE_MAD, d, vsrc(d), vsrc(d), vsrc(d));
  // Clearing the note alone shows that the two stamps are independent: op2 gets a null annotation
  // but still the current IR node.
  f.v->current_note = nullptr;
  pav_vec4_insn *op2 = pav_vec4_visitor_emit_op2(f.v, PAV_OPCODE_ADD, d, vsrc(d), vsrc(d));
  EXPECT_EQ(f.insns(), (std::vector<pav_vec4_insn *>{made, op0, dst_only, op3, op2}));
  EXPECT_EQ(op0->dst.file, PAV_BAD_FILE);
  EXPECT_EQ(op0->size_written, 0u);
  EXPECT_EQ(dst_only->src[0].file, PAV_BAD_FILE);
  EXPECT_EQ(op3->src[2].file, PAV_VGRF);
  EXPECT_EQ(op2->src[2].file, PAV_BAD_FILE);
  EXPECT_STREQ(op3->annotation, "NDC");
  EXPECT_EQ(op2->annotation, nullptr);
  EXPECT_EQ(op2->annotation_ir, ir);
}

TEST(Vec4Visitor, BuildersByOpcode) {
  vec4_fixture f;
  const pav_vec4_dst d = f.vgrf();
  // The three sources name one register with different swizzles, xxxx, yyyy and zzzz, so a builder
  // that swaps its operands fails the comparison.
  const pav_vec4_src a = vsrc(d, 0x00), b = vsrc(d, 0x55), c = vsrc(d, 0xaa);
  const struct {
    pav_vec4_insn *insn;
    unsigned opcode, sources;
    // True for MACH, ADDC and SUBB, whose builders mark the implicit accumulator write. Later code
    // can't see that write from the destination, so losing the flag would hide a dependency.
    bool acc;
  } cases[] = {
    {pav_vec4_make_mov(f.v, d, a), PAV_OPCODE_MOV, 1, false},
    {pav_vec4_make_not(f.v, d, a), PAV_OPCODE_NOT, 1, false},
    {pav_vec4_make_frc(f.v, d, a), PAV_OPCODE_FRC, 1, false},
    {pav_vec4_make_rndd(f.v, d, a), PAV_OPCODE_RNDD, 1, false},
    {pav_vec4_make_rnde(f.v, d, a), PAV_OPCODE_RNDE, 1, false},
    {pav_vec4_make_rndz(f.v, d, a), PAV_OPCODE_RNDZ, 1, false},
    {pav_vec4_make_bfrev(f.v, d, a), PAV_OPCODE_BFREV, 1, false},
    {pav_vec4_make_lzd(f.v, d, a), PAV_OPCODE_LZD, 1, false},
    {pav_vec4_make_fbh(f.v, d, a), PAV_OPCODE_FBH, 1, false},
    {pav_vec4_make_fbl(f.v, d, a), PAV_OPCODE_FBL, 1, false},
    {pav_vec4_make_cbit(f.v, d, a), PAV_OPCODE_CBIT, 1, false},
    {pav_vec4_make_add(f.v, d, a, b), PAV_OPCODE_ADD, 2, false},
    {pav_vec4_make_mul(f.v, d, a, b), PAV_OPCODE_MUL, 2, false},
    {pav_vec4_make_mach(f.v, d, a, b), PAV_OPCODE_MACH, 2, true},
    {pav_vec4_make_and(f.v, d, a, b), PAV_OPCODE_AND, 2, false},
    {pav_vec4_make_or(f.v, d, a, b), PAV_OPCODE_OR, 2, false},
    {pav_vec4_make_xor(f.v, d, a, b), PAV_OPCODE_XOR, 2, false},
    {pav_vec4_make_shr(f.v, d, a, b), PAV_OPCODE_SHR, 2, false},
    {pav_vec4_make_shl(f.v, d, a, b), PAV_OPCODE_SHL, 2, false},
    {pav_vec4_make_asr(f.v, d, a, b), PAV_OPCODE_ASR, 2, false},
    {pav_vec4_make_bfi1(f.v, d, a, b), PAV_OPCODE_BFI1, 2, false},
    {pav_vec4_make_addc(f.v, d, a, b), PAV_OPCODE_ADDC, 2, true},
    {pav_vec4_make_subb(f.v, d, a, b), PAV_OPCODE_SUBB, 2, true},
    {pav_vec4_make_bfe(f.v, d, a, b, c), PAV_OPCODE_BFE, 3, false},
    {pav_vec4_make_bfi2(f.v, d, a, b, c), PAV_OPCODE_BFI2, 3, false},
    {pav_vec4_make_mad(f.v, d, a, b, c), PAV_OPCODE_MAD, 3, false},
    {pav_vec4_make_lrp(f.v, d, a, b, c), PAV_OPCODE_LRP, 3, false},
  };
  const pav_vec4_src expected[3] = {a, b, c};
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << k.opcode);
    EXPECT_EQ(k.insn->opcode, k.opcode);
    EXPECT_EQ(bool(k.insn->writes_accumulator), k.acc);
    // Sources beyond the opcode's own count must read as BAD_FILE: for a two-source row i = 2
    // takes the else branch, for a MOV i = 1 and 2 do.
    for (unsigned i = 0; i < 3; i++) {
      if (i < k.sources) {
        EXPECT_TRUE(pav_vec4_src_same(k.insn->src[i], expected[i])) << "source " << i;
      } else {
        EXPECT_EQ(k.insn->src[i].file, PAV_BAD_FILE) << "source " << i;
      }
    }
    EXPECT_EQ(k.insn->annotation, nullptr);
  }
  EXPECT_TRUE(nir_seq_list_is_empty(&f.v->instructions)); // builders place nothing

  // The predicate, here 6, is stored as given; an IF built this way has neither destination nor
  // sources and depends on the flag alone.
  pav_vec4_insn *iff = pav_vec4_make_if(f.v, 6);
  EXPECT_EQ(iff->opcode, unsigned(PAV_OPCODE_IF));
  EXPECT_EQ(iff->predicate, 6u);
  EXPECT_EQ(iff->dst.file, PAV_BAD_FILE);
  EXPECT_EQ(iff->src[0].file, PAV_BAD_FILE);

  for (const korva_device_info &dev : {backend_device_named("gen60"), backend_device_named("gen75")}) {
    vec4_fixture g(dev.ver == 6 ? "gen60" : "gen75");
    const pav_vec4_dst e = g.vgrf();
    // Maximum and minimum are both a SEL that differs only in its condition: GE keeps the first
    // source when it is the larger, L when it is the smaller. With the constants here -0.5 would
    // give 0 for the maximum, and 1.5 would give 1 for the minimum.
    pav_vec4_insn *max = pav_vec4_visitor_emit_minmax(g.v, PAV_CONDITIONAL_GE, e, vsrc(e), imm_src(pav_imm_f(0)));
    pav_vec4_insn *min = pav_vec4_visitor_emit_minmax(g.v, PAV_CONDITIONAL_L, e, vsrc(e), imm_src(pav_imm_f(1)));
    EXPECT_EQ(g.insns(), (std::vector<pav_vec4_insn *>{max, min}));
    EXPECT_EQ(max->opcode, unsigned(PAV_OPCODE_SEL));
    EXPECT_EQ(max->cond_mod, PAV_CONDITIONAL_GE);
    EXPECT_EQ(min->cond_mod, PAV_CONDITIONAL_L);
    // The condition modifier makes the choice inside the SEL itself, so no predicate may be set.
    EXPECT_EQ(min->predicate, 0u);
  }
}

// ---- Type sizes and register makers --------------------------------------------------------

TEST(Vec4Visitor, TypeSlotsAndRegisterMakers) {
  // One member of each kind that counts differently. In dual slots the float takes 1, the four
  // doubles 2 and the sampler 0, together 3; in single slots 1 + 1 + 0 = 2; with bindless on, the
  // sampler takes 1 as well, which gives 4.
  glsl_member_desc members[3] = {};
  members[0].type = glsl_float_type();
  members[0].name = "f";
  members[1].type = glsl_double_vector_of_size(4);
  members[1].name = "d";
  members[2].type = glsl_plain_sampler_type();
  members[2].name = "s";
  const glsl_type *st = glsl_struct_of(members, 3, "mixed", false, 0);
  const glsl_type *image = glsl_builtin_image_lookup(1, false, GLSL_TYPE_FLOAT);
  const unsigned X = 1, XY = 3, XYZ = 7, XYZW = 15;
  const struct {
    const char *name;
    const glsl_type *type;
    // Dual and single differ only for doubles with more than two components, which need two slots
    // per column in the dual layout: dmat4 is 4 * 2 = 8 against 4. Bindless turns a sampler's 0
    // and an image's 5 into 1.
    unsigned dual, single, dual_bindless;
    unsigned swizzle, mask; // of the register makers
  } cases[] = {
    {"float", glsl_float_type(), 1, 1, 1, pav_swizzle4(0, 0, 0, 0), X},
    {"vec2", glsl_float_vector_of_size(2), 1, 1, 1, pav_swizzle4(0, 1, 1, 1), XY},
    {"vec3", glsl_float_vector_of_size(3), 1, 1, 1, pav_swizzle4(0, 1, 2, 2), XYZ},
    {"ivec4", glsl_int_vector_of_size(4), 1, 1, 1, PAV_SWIZZLE_XYZW, XYZW},
    {"dvec2", glsl_double_vector_of_size(2), 1, 1, 1, pav_swizzle4(0, 1, 1, 1), XY},
    {"dvec3", glsl_double_vector_of_size(3), 2, 1, 2, pav_swizzle4(0, 1, 2, 2), XYZ},
    {"mat4", glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 4, 4), 4, 4, 4, PAV_SWIZZLE_XYZW, XYZW},
    {"dmat4", glsl_builtin_numeric_lookup(GLSL_TYPE_DOUBLE, 4, 4), 8, 4, 8, PAV_SWIZZLE_XYZW, XYZW},
    {"vec2[3]", glsl_array_of(glsl_float_vector_of_size(2), 3, 0), 3, 3, 3, PAV_SWIZZLE_XYZW, XYZW},
    {"struct", st, 3, 2, 4, PAV_SWIZZLE_XYZW, XYZW},
    {"sampler", glsl_plain_sampler_type(), 0, 0, 1, pav_swizzle4(0, 0, 0, 0), 0},
    {"image", image, 5, 5, 1, pav_swizzle4(0, 0, 0, 0), 0},
    {"atomic counter", glsl_atomic_uint_type(), 0, 0, 0, pav_swizzle4(0, 0, 0, 0), 0},
    {"subroutine", glsl_subroutine_of("sub"), 1, 1, 1, pav_swizzle4(0, 0, 0, 0), 0},
  };
  vec4_fixture f;
  // Both totals run across the whole table because the rows share one visitor; reordering rows is
  // fine, but an extra allocation inside the loop would shift each later number.
  uint32_t expected_nr = 0, expected_slots = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pav_vec4_type_slots_dual(c.type, false), int(c.dual));
    EXPECT_EQ(pav_vec4_type_slots_single(c.type, false), int(c.single));
    EXPECT_EQ(pav_vec4_type_slots_dual(c.type, true), int(c.dual_bindless));
    // Each maker allocates a register of the dual-slot size, bindless off, in call order.
    const pav_vec4_src s = pav_vec4_src_for_type(f.v, c.type);
    const pav_vec4_dst d = pav_vec4_dst_for_type(f.v, c.type);
    const pav_vec4_src a = pav_vec4_src_for_array(f.v, c.type, 4);
    EXPECT_EQ(s.file, PAV_VGRF);
    EXPECT_EQ(d.file, PAV_VGRF);
    EXPECT_EQ(s.nr, expected_nr);
    EXPECT_EQ(d.nr, expected_nr + 1);
    EXPECT_EQ(a.nr, expected_nr + 2);
    // Types of size 0, such as the sampler, still use up a register number but add nothing to the
    // slot offsets.
    EXPECT_EQ(f.v->alloc.sizes[s.nr], c.dual);
    EXPECT_EQ(f.v->alloc.sizes[d.nr], c.dual);
    EXPECT_EQ(f.v->alloc.sizes[a.nr], 4 * c.dual);
    EXPECT_EQ(f.v->alloc.offsets[s.nr], expected_slots);
    expected_nr += 3;
    // One source, one destination and an array of four make 1 + 1 + 4 = 6 times the type's size.
    // After the float row the next register is number 3 at slot 6; a dvec3 row adds 12.
    expected_slots += 6 * c.dual;
    // A short vector repeats its last component in the unused channels, so a vec2 reads as xyyy
    // and never touches channels that were not written.
    EXPECT_EQ(s.swizzle, c.swizzle);
    // Mask and register type are compared only for base kinds up to GLSL_TYPE_BOOL, so this test
    // relies on the order of that enum. The mask of 0 in the sampler, image, atomic counter and
    // subroutine rows is not checked.
    if (c.type->base_kind <= GLSL_TYPE_BOOL) {
      EXPECT_EQ(d.writemask, c.mask);
      EXPECT_EQ(s.type, pav_reg_type_for_glsl_base(c.type));
      EXPECT_EQ(d.type, s.type);
    }
    if (c.type->base_kind == GLSL_TYPE_STRUCT || c.type->base_kind == GLSL_TYPE_ARRAY) {
      EXPECT_EQ(d.writemask, 15u);
    }
    // An array register is read whole, whatever its element type: even an array of float gets xyzw
    // instead of xxxx.
    EXPECT_EQ(a.swizzle, PAV_SWIZZLE_XYZW);
    EXPECT_EQ(s.offset + d.offset + a.offset, 0u);
    EXPECT_EQ(s.rel_addr, nullptr);
  }
  // With 14 rows this comes to 42 registers, and the dual sizes add up to 31, so 186 slots.
  EXPECT_EQ(f.v->alloc.count, expected_nr);
  EXPECT_EQ(f.v->alloc.total_size, expected_slots);
}

// ---- Operand fix-ups -----------------------------------------------------------------------

TEST(Vec4Visitor, ThreeSourceOperands) {
  // A uniform can stay in place only if its swizzle repeats one channel, as 0x55 (yyyy) does;
  // other uniform swizzles and immediates go through a register first. Virtual registers and
  // attributes pass with any swizzle.
  const struct {
    const char *what;
    pav_vec4_src src;
    bool copied;
  } cases[] = {
    {"uniform yyyy", typed_src(PAV_UNIFORM, 2, PAV_TYPE_F, 0x55), false},
    {"uniform xxxx", typed_src(PAV_UNIFORM, 2, PAV_TYPE_F, 0x00), false},
    {"uniform wwww", typed_src(PAV_UNIFORM, 2, PAV_TYPE_F, 0xff), false},
    {"uniform xyzw", typed_src(PAV_UNIFORM, 2, PAV_TYPE_F, PAV_SWIZZLE_XYZW), true},
    {"uniform xxyy", typed_src(PAV_UNIFORM, 2, PAV_TYPE_D, pav_swizzle4(0, 0, 1, 1)), true},
    {"float immediate", imm_src(pav_imm_f(0.5f)), true},
    {"vf immediate", imm_src(pav_imm_vf(0x30201000)), true},
    {"virtual register", typed_src(PAV_VGRF, 0, PAV_TYPE_F, pav_swizzle4(0, 0, 1, 1)), false},
    {"attribute", typed_src(PAV_ATTR, 1, PAV_TYPE_F), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    vec4_fixture f;
    f.v->current_note = "three";
    const pav_vec4_src out = pav_vec4_visitor_prepare_3src_operand(f.v, c.src);
    std::vector<pav_vec4_insn *> insns = f.insns();
    if (!c.copied) {
      EXPECT_TRUE(insns.empty());
      EXPECT_TRUE(pav_vec4_src_same(out, c.src));
      continue;
    }
    ASSERT_EQ(insns.size(), 1u);
    EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_UNPACK_UNIFORM));
    EXPECT_TRUE(pav_vec4_src_same(insns[0]->src[0], c.src));
    EXPECT_EQ(insns[0]->dst.type, c.src.type);
    EXPECT_EQ(insns[0]->dst.writemask, 15u);
    EXPECT_STREQ(insns[0]->annotation, "three");
    EXPECT_EQ(out.file, PAV_VGRF);
    EXPECT_EQ(out.nr, insns[0]->dst.nr);
    // The copy has already applied the source's swizzle, so the result is read straight. For the
    // xxyy uniform the register holds x, x, y, y; repeating the swizzle here would yield x, x, x,
    // x.
    EXPECT_EQ(out.swizzle, PAV_SWIZZLE_XYZW);
    EXPECT_EQ(out.type, c.src.type);
  }
}

TEST(Vec4Visitor, ComparisonCopiesNegatedUnsignedSources) {
  // Only the combination of negate and type UD forces a copy; the negated D row below shows that
  // negation alone does not.
  pav_vec4_src neg_ud0 = typed_src(PAV_UNIFORM, 1, PAV_TYPE_UD, 0x55);
  neg_ud0.negate = 1;
  pav_vec4_src neg_ud1 = typed_src(PAV_ATTR, 2, PAV_TYPE_UD);
  neg_ud1.negate = 1;
  pav_vec4_src neg_d = typed_src(PAV_VGRF, 0, PAV_TYPE_D);
  neg_d.negate = 1;
  const pav_vec4_src ud = typed_src(PAV_VGRF, 0, PAV_TYPE_UD);
  const struct {
    const char *what;
    pav_vec4_src s0, s1;
    unsigned copies; // bit i: source i copied
  } cases[] = {
    {"plain UD", ud, ud, 0},
    {"negated D", neg_d, neg_d, 0},
    {"negated UD first", neg_ud0, ud, 1},
    {"negated UD second", ud, neg_ud1, 2},
    {"both negated UD", neg_ud0, neg_ud1, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    vec4_fixture f;
    // Reserves number 0, so that the copies get other registers. Without it the first copy would
    // land in the register that the sources and the destination already name.
    f.vgrf(); // vgrf0, which the sources name
    const pav_vec4_dst dst = pav_vec4_dst_from_reg_type(PAV_VGRF, 0, PAV_TYPE_F, PAV_WRITEMASK_Y);
    pav_vec4_insn *cmp = pav_vec4_make_cmp(f.v, dst, c.s0, c.s1, PAV_CONDITIONAL_L);
    std::vector<pav_vec4_insn *> movs = f.insns();
    ASSERT_EQ(movs.size(), unsigned(__builtin_popcount(c.copies)));
    EXPECT_EQ(cmp->opcode, unsigned(PAV_OPCODE_CMP));
    EXPECT_EQ(cmp->cond_mod, PAV_CONDITIONAL_L);
    // The destination comes in as F and is retyped, while its register number and write mask stay
    // as the caller gave them.
    EXPECT_EQ(cmp->dst.type, c.s0.type); // source 0's type, not the caller's
    EXPECT_EQ(cmp->dst.writemask, PAV_WRITEMASK_Y);
    EXPECT_EQ(cmp->dst.nr, 0u);
    EXPECT_EQ(cmp->src[2].file, PAV_BAD_FILE);
    // Walks the copies in order: source 0's copy comes before source 1's, and with copies = 2 the
    // only MOV belongs to source 1.
    size_t next = 0;
    for (unsigned i = 0; i < 2; i++) {
      const pav_vec4_src &given = i ? c.s1 : c.s0;
      if (!(c.copies >> i & 1)) {
        EXPECT_TRUE(pav_vec4_src_same(cmp->src[i], given));
        continue;
      }
      const pav_vec4_insn *mov = movs[next++];
      EXPECT_EQ(mov->opcode, unsigned(PAV_OPCODE_MOV));
      EXPECT_TRUE(pav_vec4_src_same(mov->src[0], given));
      EXPECT_EQ(mov->dst.writemask, 15u);
      EXPECT_EQ(mov->dst.type, PAV_TYPE_UD);
      EXPECT_EQ(cmp->src[i].file, PAV_VGRF);
      EXPECT_EQ(cmp->src[i].nr, mov->dst.nr);
      // The MOV's source keeps the negation and its result is stored as UD, so the comparison has
      // to read the copy plainly; negating again would undo it.
      EXPECT_FALSE(cmp->src[i].negate);
    }
    // The MOVs are already in the program when the CMP is returned. The caller still has to append
    // the CMP, behind them.
    EXPECT_TRUE(std::find(movs.begin(), movs.end(), cmp) == movs.end()); // not appended
  }
}

TEST(Vec4Visitor, BroadcastOfTheFirstLiveChannel) {
  vec4_fixture f;
  // The zzzz swizzle is consumed by the broadcast, whose result is then read as xxxx.
  const pav_vec4_src value = typed_src(PAV_ATTR, 3, PAV_TYPE_D, pav_swizzle4(2, 2, 2, 2));
  f.v->current_note = "bcast";
  const pav_vec4_src out = pav_vec4_visitor_broadcast_live_channel(f.v, value);
  std::vector<pav_vec4_insn *> insns = f.insns();
  ASSERT_EQ(insns.size(), 2u);
  EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_FIND_LIVE_CHANNEL));
  EXPECT_EQ(insns[0]->dst.nr, 0u); // the channel register first
  EXPECT_EQ(insns[0]->dst.writemask, PAV_WRITEMASK_X);
  EXPECT_EQ(insns[0]->src[0].file, PAV_BAD_FILE);
  EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_BROADCAST));
  EXPECT_TRUE(pav_vec4_src_same(insns[1]->src[0], value));
  EXPECT_EQ(insns[1]->src[1].nr, 0u);
  EXPECT_EQ(insns[1]->dst.nr, 1u);
  EXPECT_EQ(insns[1]->dst.type, PAV_TYPE_D);
  // Both instructions ignore the execution mask, so the value also reaches channels that are
  // disabled at this point.
  for (const pav_vec4_insn *i : insns) {
    EXPECT_TRUE(i->no_mask);
    EXPECT_EQ(i->exec_size, 8u);
    EXPECT_STREQ(i->annotation, "bcast");
  }
  EXPECT_EQ(out.nr, 1u);
  EXPECT_EQ(out.swizzle, pav_swizzle4(0, 0, 0, 0));
  EXPECT_EQ(out.type, PAV_TYPE_D);
}

TEST(Vec4Visitor, PullConstantLoadsPerGeneration) {
  const pav_vec4_src surface = imm_src(pav_imm_ud(3));
  const pav_vec4_src offset = imm_src(pav_imm_d(48));
  for (const char *device : {"gen50", "gen60", "gen70", "gen75"}) {
    SCOPED_TRACE(device);
    vec4_fixture f(device);
    const pav_vec4_dst dst = f.vgrf(1, PAV_TYPE_F);
    f.v->current_note = "at the end";
    pav_vec4_visitor_emit_pull_load(f.v, dst, surface, offset);
    std::vector<pav_vec4_insn *> insns = f.insns();
    // Before generation 7 the load takes the offset directly and names a message register, 17 on
    // generation 6 and 14 on generation 5. From generation 7 the offset is first copied to a
    // virtual register, and base_mrf stays 0.
    if (f.devinfo.ver < 7) {
      ASSERT_EQ(insns.size(), 1u);
      EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_PULL_CONSTANT_LOAD));
      EXPECT_EQ(insns[0]->base_mrf, f.devinfo.ver == 6 ? 17 : 14);
      EXPECT_TRUE(pav_vec4_src_same(insns[0]->src[1], offset));
    } else {
      ASSERT_EQ(insns.size(), 2u);
      EXPECT_EQ(insns[0]->opcode, unsigned(PAV_OPCODE_MOV));
      EXPECT_TRUE(pav_vec4_src_same(insns[0]->src[0], offset));
      EXPECT_EQ(insns[0]->dst.type, PAV_TYPE_D);
      EXPECT_EQ(insns[0]->dst.writemask, PAV_WRITEMASK_X);
      EXPECT_EQ(insns[1]->opcode, unsigned(PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7));
      EXPECT_EQ(insns[1]->base_mrf, 0);
      EXPECT_EQ(insns[1]->src[1].nr, insns[0]->dst.nr);
      EXPECT_EQ(insns[1]->src[1].swizzle, pav_swizzle4(0, 0, 0, 0));
    }
    // The load is the last instruction in either form, so the checks common to both can use
    // back().
    const pav_vec4_insn *load = insns.back();
    EXPECT_EQ(load->mlen, 1u);
    EXPECT_TRUE(pav_vec4_src_same(load->src[0], surface));
    EXPECT_EQ(load->dst.nr, dst.nr);
    for (const pav_vec4_insn *i : insns)
      EXPECT_STREQ(i->annotation, "at the end");
  }

  // Before an instruction of a block: the new instructions take its annotation and the block's
  // numbering follows.
  vec4_fixture f("gen70");
  const pav_vec4_dst dst = f.vgrf(1, PAV_TYPE_F);
  pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, dst, imm_src(pav_imm_f(0)));
  f.v->current_note = "use";
  pav_vec4_insn *use = pav_vec4_visitor_emit_op2(f.v, PAV_OPCODE_ADD, dst, vsrc(dst), vsrc(dst));
  // Building the CFG hands the instructions to its blocks, so from here on the order is read from
  // the block's own list. This straight program has a single block.
  pav_backend_shader_ensure_cfg(f.v);
  pav_bblock *block = f.v->cfg->blocks[0];
  ASSERT_EQ(block->end_ip, 1);
  // A different current note tells the two sources of annotation apart: inserted instructions must
  // copy "use" from the instruction they precede, not the visitor's position.
  f.v->current_note = "elsewhere";
  pav_vec4_visitor_emit_pull_load(f.v, dst, surface, offset, block, use);
  std::vector<pav_vec4_insn *> order;
  for (nir_seq_link *n = nir_seq_list_first(&block->instructions); n; n = nir_seq_link_next(n))
    order.push_back(static_cast<pav_vec4_insn *>(n));
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[1]->opcode, unsigned(PAV_OPCODE_MOV));
  EXPECT_EQ(order[2]->opcode, unsigned(PAV_OPCODE_PULL_CONSTANT_LOAD_GFX7));
  EXPECT_EQ(order[3], use);
  EXPECT_STREQ(order[1]->annotation, "use");
  EXPECT_STREQ(order[2]->annotation, "use");
  // The block covered ip 0 and 1; the offset's MOV and the load add two, so it now ends at 3.
  EXPECT_EQ(block->end_ip, 3);
}

TEST(Vec4Visitor, TimestampRead) {
  vec4_fixture f;
  const pav_vec4_src ts = pav_vec4_read_timestamp(f.v);
  std::vector<pav_vec4_insn *> insns = f.insns();
  ASSERT_EQ(insns.size(), 1u);
  const pav_vec4_insn *mov = insns[0];
  EXPECT_EQ(mov->opcode, unsigned(PAV_OPCODE_MOV));
  EXPECT_TRUE(mov->no_mask);
  EXPECT_EQ(mov->src[0].file, PAV_ARCHITECTURE_REGISTER_FILE);
  EXPECT_EQ(mov->src[0].nr, 0xc0u);
  EXPECT_EQ(mov->src[0].type, PAV_TYPE_UD);
  // A vertical stride of 0 with a width of 4 reads the same four dwords for both halves of the
  // register, so both vertices see one timestamp.
  EXPECT_EQ(mov->src[0].vstride, unsigned(PAV_VSTRIDE_0));
  EXPECT_EQ(mov->src[0].width, unsigned(PAV_WIDTH_4));
  EXPECT_EQ(mov->src[0].swizzle, PAV_SWIZZLE_XYZW);
  EXPECT_EQ(mov->dst.type, PAV_TYPE_UD);
  EXPECT_EQ(mov->dst.writemask, 15u);
  EXPECT_EQ(ts.nr, mov->dst.nr);
  EXPECT_EQ(ts.swizzle, PAV_SWIZZLE_XYZW);
  // The full text is compared, so a change to how the dump prints registers, types or NoMask also
  // has to be made here.
  EXPECT_EQ(f.dump(mov), "mov(8) vgrf0:UD, arf0.0.xyzw:UD NoMask\n");
}

} // namespace
