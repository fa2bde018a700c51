// The translation entry on small shaders: the code every program starts with (subgroup
// invocations, float controls, system values), the control-flow rules, constants, the output
// registers, the uniform slots, and the vertex, tessellation-evaluation and geometry intrinsics.
#include <gtest/gtest.h>

#include "compiler/ir/glsl_types.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/translate/pav_fs_translate_nir.h"
#include "korva/backend/scalar/translate/pav_fs_urb.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "intrinsic_fixture.h"

namespace {

struct entry_fixture : intrinsic_fixture {
  explicit entry_fixture(const char *device = "gen80", unsigned width = 8,
                         zorn_shader_stage stage = ZORN_SHADER_FRAGMENT)
      : intrinsic_fixture(device, width, stage) {}

  void run_entry() { pav_fs_translate_nir(v); }

  // Every instruction of one opcode the entry emitted, its prologue's too.
  std::vector<const pav_scalar_insn *> all_with_opcode(unsigned opcode) const {
    std::vector<const pav_scalar_insn *> out;
    for (const pav_scalar_insn *i : program().insns)
      if (i->opcode == opcode)
        out.push_back(i);
    return out;
  }
  unsigned count(unsigned opcode) const { return unsigned(all_with_opcode(opcode).size()); }

  // The moves reading the attribute registers, in order.
  std::vector<const pav_scalar_insn *> attribute_reads() const {
    std::vector<const pav_scalar_insn *> out;
    for (const pav_scalar_insn *i : with_opcode(*this, PAV_OPCODE_MOV))
      if (i->src[0].hw.file == PAV_ATTR)
        out.push_back(i);
    return out;
  }

  // The destination of the last instruction emitted for the producer of value.
  pav_scalar_reg dst_of(const nir_value *value) const {
    pav_scalar_reg r = pav_bad_reg;
    for (const pav_scalar_insn *i : program().insns)
      if (i->annotation_ir == nir_value_producer(value))
        r = i->dst;
    return r;
  }

  nir_variable *output(const glsl_type *type, uint32_t location, bool compact = false) {
    nir_variable *var = nir_shader_make_variable(nir, nir_var_shader_out, type, "out");
    var->data.driver_location = location;
    var->data.location = int32_t(location);
    if (compact)
      var->data.layout_flags |= NIR_VAR_COMPACT;
    return var;
  }
};

// The tests here check the entry's whole program, the code every program starts with too.
std::vector<const pav_scalar_insn *> with_opcode(const entry_fixture &f, unsigned opcode) {
  return f.all_with_opcode(opcode);
}

const glsl_type *mat(unsigned columns) {
  return glsl_builtin_numeric_lookup(GLSL_TYPE_FLOAT, 4, columns);
}

TEST(TranslateEntry, SubgroupInvocationPerWidth) {
  // SIMD8: one mov of the channel numbers; SIMD16 adds 8 to the second eight; SIMD32 adds 16
  // to the upper sixteen. Each runs to the channel numbers.
  for (unsigned width : {8u, 16u, 32u}) {
    SCOPED_TRACE(width);
    entry_fixture f("gen80", width);
    f.run_entry();
    const auto movs = with_opcode(f, PAV_OPCODE_MOV);
    ASSERT_EQ(movs.size(), 1u);
    EXPECT_EQ(movs[0]->exec_size, 8);
    EXPECT_TRUE(movs[0]->no_mask);
    EXPECT_EQ(movs[0]->src[0].hw.type, PAV_TYPE_V);
    EXPECT_EQ(movs[0]->src[0].hw.ud, 0x76543210u);
    const auto adds = with_opcode(f, PAV_OPCODE_ADD);
    ASSERT_EQ(adds.size(), width == 8 ? 0u : width == 16 ? 1u : 2u);
    if (width >= 16) {
      EXPECT_EQ(adds[0]->exec_size, 8);
      EXPECT_EQ(adds[0]->src[1].hw.ud & 0xffff, 8u);
    }
    if (width == 32) {
      EXPECT_EQ(adds[1]->exec_size, 16);
      EXPECT_EQ(adds[1]->src[1].hw.ud & 0xffff, 16u);
    }
    EXPECT_EQ(f.count(PAV_OPCODE_HALT_TARGET), 1u);
    const scalar_interp_result r = f.run(f.config());
    ASSERT_TRUE(r.ok) << r.message;
    for (unsigned ch = 0; ch < width; ch++)
      EXPECT_EQ(scalar_interp_vgrf_element(r.state, movs[0]->dst.hw.nr, 2, ch), ch);
  }
}

TEST(TranslateEntry, IfRules) {
  // if (!c): mov.nz on c and an inverted if; an else list of one empty block gives no
  // else, an else list with an instruction gives one.
  for (bool with_else : {false, true}) {
    SCOPED_TRACE(with_else);
    entry_fixture f;
    nir_value *c = nir_builder_alu_2src(&f.nb, nir_op_ine32,
                                        &f.intrinsic(nir_intrinsic_load_subgroup_invocation, {})->def,
                                        f.imm(0));
    nir_if_node *nif = nir_builder_open_if(&f.nb, nir_builder_alu_1src(&f.nb, nir_op_inot, c));
    f.imm(5);
    if (with_else) {
      nir_builder_open_else(&f.nb, nif);
      f.imm(6);
    }
    nir_builder_close_if(&f.nb, nif);
    f.run_entry();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    // The inot's own value is translated where it stands (dead code once nothing reads it); the
    // if reads c and emits no not of its own.
    EXPECT_EQ(f.count(PAV_OPCODE_NOT), 1u);
    const auto ifs = with_opcode(f, PAV_OPCODE_IF);
    ASSERT_EQ(ifs.size(), 1u);
    EXPECT_EQ(ifs[0]->predicate, PAV_PREDICATE_NORMAL);
    EXPECT_TRUE(ifs[0]->predicate_inverse);
    const auto *before = static_cast<const pav_scalar_insn *>(nir_seq_link_prev(ifs[0]));
    EXPECT_EQ(before->opcode, PAV_OPCODE_MOV);
    EXPECT_EQ(before->cond_mod, PAV_CONDITIONAL_NZ);
    EXPECT_EQ(before->dst.hw.file, PAV_ARCHITECTURE_REGISTER_FILE);
    EXPECT_EQ(before->src[0].hw.nr, f.dst_of(c).hw.nr);
    EXPECT_NE(before->src[0].hw.nr, with_opcode(f, PAV_OPCODE_NOT)[0]->dst.hw.nr);
    EXPECT_EQ(f.count(PAV_OPCODE_ELSE), with_else ? 1u : 0u);
    EXPECT_EQ(f.count(PAV_OPCODE_ENDIF), 1u);
  }
}

TEST(TranslateEntry, ControlFlowLimitsSimd32OnGeneration6Only) {
  for (const char *device : {"gen60", "gen70", "gen75", "gen80"}) {
    SCOPED_TRACE(device);
    entry_fixture f(device, 16);
    nir_loop_node *loop = nir_builder_open_loop(&f.nb);
    nir_if_node *nif = nir_builder_open_if(
        &f.nb, nir_builder_alu_2src(&f.nb, nir_op_ine32,
                                    &f.intrinsic(nir_intrinsic_load_subgroup_invocation, {})->def,
                                    f.imm(3)));
    nir_builder_emit_instr(&f.nb, &nir_jump_alloc(f.nir, nir_jump_break)->insn);
    nir_builder_close_if(&f.nb, nif);
    nir_builder_emit_instr(&f.nb, &nir_jump_alloc(f.nir, nir_jump_continue)->insn);
    nir_builder_close_loop(&f.nb, loop);
    f.run_entry();
    EXPECT_EQ(f.count(PAV_OPCODE_DO), 1u);
    EXPECT_EQ(f.count(PAV_OPCODE_WHILE), 1u);
    EXPECT_EQ(f.count(PAV_OPCODE_BREAK), 1u);
    EXPECT_EQ(f.count(PAV_OPCODE_CONTINUE), 1u);
    EXPECT_EQ(f.v->max_dispatch_width, std::string(device) == "gen60" ? 16u : 32u);
  }
}

TEST(TranslateEntry, FloatControlsMode) {
  for (uint32_t modes : {0u, 0x1u, 0x80u, 0x888u}) {
    SCOPED_TRACE(modes);
    entry_fixture f;
    f.nir->info.float_controls_execution_mode = modes;
    f.run_entry();
    uint32_t mask = 0;
    const uint32_t bits = modes ? pav_float_controls_mode_bits(modes, &mask) : 0;
    const auto fc = with_opcode(f, PAV_OPCODE_FLOAT_CONTROL_MODE);
    ASSERT_EQ(fc.size(), mask ? 1u : 0u);
    if (!mask)
      continue;
    EXPECT_EQ(fc[0]->exec_size, 1);
    EXPECT_TRUE(fc[0]->no_mask);
    EXPECT_STREQ(fc[0]->annotation, "shader floats control execution mode");
    EXPECT_EQ(fc[0]->src[0].hw.ud, bits);
    EXPECT_EQ(fc[0]->src[1].hw.ud, mask);
  }
}

TEST(TranslateEntry, ConstantsByBitSize) {
  struct row {
    const char *device;
    unsigned bits;
    uint64_t value;
  };
  for (const row &r : {row{"gen80", 8, 0xfe}, row{"gen80", 16, 0x8001}, row{"gen80", 32, 7},
                       row{"gen80", 64, 0x123456789abcdef0ull},
                       row{"gen70", 64, 0x3ff0000000000000ull}}) {
    SCOPED_TRACE(testing::Message() << r.device << " " << r.bits);
    entry_fixture f(r.device);
    nir_value *k = f.imm(r.value, r.bits);
    f.run_entry();
    EXPECT_EQ(f.dst_of(k).hw.file, PAV_VGRF);
    const auto movs = with_opcode(f, PAV_OPCODE_MOV);
    switch (r.bits) {
    case 8:
      ASSERT_EQ(movs.size(), 3u); // the channel numbers, the word into a byte, the byte
      EXPECT_EQ(movs[1]->src[0].hw.type, PAV_TYPE_W);
      EXPECT_EQ(movs[1]->src[0].hw.ud, 0xfffefffeu);
      EXPECT_EQ(movs[1]->dst.hw.type, PAV_TYPE_B);
      EXPECT_EQ(movs[2]->src[0].hw.nr, movs[1]->dst.hw.nr);
      EXPECT_EQ(movs[2]->dst.hw.type, PAV_TYPE_B);
      break;
    case 16:
      ASSERT_EQ(movs.size(), 2u);
      EXPECT_EQ(movs[1]->src[0].hw.type, PAV_TYPE_W);
      EXPECT_EQ(movs[1]->src[0].hw.ud, 0x80018001u);
      break;
    case 32:
      ASSERT_EQ(movs.size(), 2u);
      EXPECT_EQ(movs[1]->src[0].hw.type, PAV_TYPE_D);
      EXPECT_EQ(movs[1]->src[0].hw.ud, 7u);
      break;
    default:
      if (std::string(r.device) == "gen80") {
        ASSERT_EQ(movs.size(), 2u);
        EXPECT_EQ(movs[1]->src[0].hw.type, PAV_TYPE_Q);
        EXPECT_EQ(uint64_t(movs[1]->src[0].hw.hi) << 32 | movs[1]->src[0].hw.ud, r.value);
      } else {
        // Generation 7 sets the double up in a register by two moves of its halves.
        EXPECT_EQ(movs.back()->dst.hw.type, PAV_TYPE_DF);
        EXPECT_GE(movs.size(), 4u);
      }
    }
  }
}

TEST(TranslateEntry, HelperInvocationIsZeroForLitChannelsAndMinusOneForHelpers) {
  for (const char *device : {"gen70", "gen80"}) {
    for (unsigned width : {8u, 16u, 32u}) {
      SCOPED_TRACE(testing::Message() << device << " SIMD" << width);
      entry_fixture f(device, width);
      nir_intrinsic_insn *h = f.intrinsic(nir_intrinsic_load_helper_invocation, {});
      f.run_entry();
      ASSERT_FALSE(f.v->failed) << f.v->fail_message;
      const bool gen8 = std::string(device) == "gen80";
      EXPECT_EQ(f.count(PAV_OPCODE_NOT), gen8 ? 0u : 1u);
      const auto ands = with_opcode(f, PAV_OPCODE_AND);
      ASSERT_EQ(ands.size(), 1u);
      EXPECT_EQ(bool(ands[0]->src[0].hw.negate), gen8);
      EXPECT_EQ(f.count(PAV_OPCODE_SHR), (width + 15) / 16);
      // The dispatch mask of each half in dword 7 of g1 and g2.
      const uint32_t dispatch = 0x5a3c96f1u & (width == 32 ? ~0u : (1u << width) - 1);
      scalar_interp_config cfg = f.config();
      cfg.grf_init.assign(3 * 32, 0);
      for (unsigned half = 0; half < 2; half++) {
        const uint32_t bits = (dispatch >> (16 * half)) & 0xffff;
        memcpy(cfg.grf_init.data() + (1 + half) * 32 + 28, &bits, 4);
      }
      const scalar_interp_result r = f.run(cfg);
      ASSERT_TRUE(r.ok) << r.message;
      // The system value, then its copy into the intrinsic's value.
      const pav_scalar_reg sv = f.dst_of(&h->def);
      for (unsigned ch = 0; ch < width; ch++)
        EXPECT_EQ(int32_t(scalar_interp_vgrf_element(r.state, sv.hw.nr, 4, ch)),
                  (dispatch >> ch) & 1 ? 0 : -1)
            << "channel " << ch;
    }
  }
}

TEST(TranslateEntry, SubgroupIdParameterOncePerShader) {
  entry_fixture first("gen80", 8, ZORN_SHADER_COMPUTE);
  first.nir->num_uniforms = 16;
  first.run_entry();
  auto *pd = first.data<pav_program_info>();
  ASSERT_EQ(pd->nr_params, 1u);
  EXPECT_EQ(pd->params.get()[0], PAV_PARAM_SUBGROUP_ID);
  EXPECT_EQ(first.v->uniform_count, 5u);
  EXPECT_EQ(pav_cs_subgroup_id_param(pd), 0);

  // A second width of the same shader keeps the push-slot map the first compile made.
  int map[5] = {0, 1, 2, 3, 4};
  pav_fs_visitor_delete(first.v);
  first.make(16);
  first.v->push_slot_map = map;
  first.v->uniform_count = 5;
  first.run_entry();
  EXPECT_EQ(pd->nr_params, 1u);
  EXPECT_EQ(first.v->uniform_count, 5u);
  first.v->push_slot_map = nullptr;

  // A fragment shader gets no parameter.
  entry_fixture frag;
  frag.nir->num_uniforms = 8;
  frag.run_entry();
  EXPECT_EQ(frag.data<pav_program_info>()->nr_params, 0u);
  EXPECT_EQ(frag.v->uniform_count, 2u);
}

TEST(TranslateEntry, OutputRegistersBySlots) {
  entry_fixture f("gen80", 8, ZORN_SHADER_VERTEX);
  // Eight clip distances at location 2 take two slots; a matrix at 5 and a vector at 6 share
  // one register; a lone vector at 10.
  f.output(glsl_array_of(glsl_float_type(), 8, 0), 2, true);
  f.output(mat(2), 5);
  f.output(glsl_float_vector_of_size(4), 6);
  f.output(mat(3), 6);
  f.output(glsl_float_vector_of_size(4), 10);
  uint32_t table[PAV_FS_OUTPUT_LOCATIONS];
  pav_fs_output_slot_table(f.nir, table);
  EXPECT_EQ(table[2], 2u);
  EXPECT_EQ(table[5], 2u);
  EXPECT_EQ(table[6], 3u);
  f.run_entry();
  const pav_scalar_reg *o = f.v->output_regs;
  const unsigned w = 8;
  EXPECT_EQ(o[2].hw.file, PAV_VGRF);
  EXPECT_EQ(o[3].hw.nr, o[2].hw.nr);
  EXPECT_EQ(o[3].offset, o[2].offset + 4 * w * 4);
  EXPECT_EQ(f.v->alloc.sizes[o[2].hw.nr], 2u * 4);
  // 5 to 8 in one register of four slots: the matrix of 2 at 5 runs into the matrix of 3 at 6.
  for (unsigned i = 5; i <= 8; i++) {
    EXPECT_EQ(o[i].hw.nr, o[5].hw.nr) << i;
    EXPECT_EQ(o[i].offset, (i - 5) * 4 * w * 4) << i;
  }
  EXPECT_EQ(f.v->alloc.sizes[o[5].hw.nr], 4u * 4);
  EXPECT_EQ(o[9].hw.file, PAV_BAD_FILE);
  EXPECT_EQ(o[10].hw.file, PAV_VGRF);
  EXPECT_NE(o[10].hw.nr, o[5].hw.nr);
  // A fragment shader lays out none here.
  entry_fixture frag;
  frag.output(glsl_float_vector_of_size(4), 1);
  frag.run_entry();
  EXPECT_EQ(frag.v->output_regs[1].hw.file, PAV_BAD_FILE);
}

TEST(TranslateEntry, OutputRunsStayInsideTheTableAndTheRegisters) {
  // An array ending at location 63 gets its four registers; an array running from 62 past 64
  // gets registers for 62 and 63 only; runs at the end of the table never read past it.
  entry_fixture f("gen80", 8, ZORN_SHADER_VERTEX);
  f.output(glsl_array_of(glsl_float_vector_of_size(4), 4, 0), 60);
  f.run_entry();
  for (unsigned i = 60; i < 64; i++) {
    EXPECT_EQ(f.v->output_regs[i].hw.nr, f.v->output_regs[60].hw.nr) << i;
    EXPECT_EQ(f.v->output_regs[i].hw.file, PAV_VGRF) << i;
  }

  entry_fixture g("gen80", 8, ZORN_SHADER_TESS_EVAL);
  g.output(glsl_array_of(glsl_float_vector_of_size(4), 4, 0), 62);
  g.output(glsl_array_of(glsl_float_vector_of_size(4), 8, 0), 90);
  g.output(glsl_float_vector_of_size(4), 95);
  g.output(glsl_float_vector_of_size(4), 200); // outside the table: ignored
  g.run_entry();
  EXPECT_EQ(g.v->output_regs[62].hw.file, PAV_VGRF);
  EXPECT_EQ(g.v->output_regs[63].hw.nr, g.v->output_regs[62].hw.nr);

  uint32_t table[PAV_FS_OUTPUT_LOCATIONS] = {};
  table[93] = 3;
  table[94] = 40;
  table[95] = 7;
  entry_fixture h("gen80", 8, ZORN_SHADER_VERTEX);
  pav_fs_alloc_output_regs(h.v, table);
  for (const pav_scalar_reg &r : h.v->output_regs)
    EXPECT_EQ(r.hw.file, PAV_BAD_FILE);
}

TEST(TranslateEntryDeathTest, APhiIsAnInternalError) {
  entry_fixture f;
  nir_phi_insn *phi = nir_phi_alloc(f.nir);
  nir_value_setup(&phi->insn, &phi->def, 1, 32);
  nir_builder_emit_instr(&f.nb, &phi->insn);
  EXPECT_DEATH(f.run_entry(), "internal compiler error: a phi");
}

// ---- Vertex, tessellation evaluation, geometry ---------------------------------------------

TEST(TranslateEntry, VertexInputComponentsFromTheAttributes) {
  entry_fixture f("gen80", 8, ZORN_SHADER_VERTEX);
  nir_intrinsic_insn *in = f.intrinsic(nir_intrinsic_load_input, {f.imm(0)}, 3);
  nir_intrinsic_set_base(in, 2);
  nir_intrinsic_set_component(in, 1);
  f.run_entry();
  ASSERT_FALSE(f.v->failed) << f.v->fail_message;
  const auto reads = f.attribute_reads();
  ASSERT_EQ(reads.size(), 3u);
  for (unsigned j = 0; j < 3; j++)
    EXPECT_EQ(reads[j]->src[0].offset, (4 * 2 + 1 + j) * 8 * 4) << j;
}

struct tes_fixture : entry_fixture {
  tes_fixture() : entry_fixture("gen80", 8, ZORN_SHADER_TESS_EVAL) {
    v->payload = pav_tes_thread_payload_create(v);
  }
};

// Pushed slots take four registers each behind the payload's five and the 64 of push constants a
// thread may take: 14 fit in the register file.
TEST(TranslateEntry, TessEvalInputsPushedBelowSlot14AndPulledFrom) {
  for (uint32_t base : {0u, 13u, 14u, 31u, 40u}) {
    SCOPED_TRACE(base);
    tes_fixture f;
    nir_intrinsic_insn *in = f.intrinsic(nir_intrinsic_load_input, {f.imm(0)}, 2);
    nir_intrinsic_set_base(in, int32_t(base));
    nir_intrinsic_set_component(in, 1);
    f.run_entry();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    const auto reads = with_opcode(f, PAV_OPCODE_URB_READ_LOGICAL);
    auto *pd = f.data<pav_vue_program_info>();
    if (base < 14) {
      EXPECT_TRUE(reads.empty());
      EXPECT_EQ(pd->urb_read_length, base / 2 + 1);
      continue;
    }
    EXPECT_EQ(pd->urb_read_length, 0u);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]->offset, base);
    EXPECT_EQ(reads[0]->src[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS].hw.file, PAV_BAD_FILE);
    EXPECT_EQ(reads[0]->size_written, 3u * 8 * 4); // components 0 to 2, copied from 1 and 2
  }
  // A variable offset pulls with per-slot offsets, first component 0 straight into the value.
  tes_fixture f;
  nir_value *slot = &f.intrinsic(nir_intrinsic_load_primitive_id, {})->def;
  nir_intrinsic_insn *in = f.intrinsic(nir_intrinsic_load_per_vertex_input, {f.imm(0), slot}, 4);
  nir_intrinsic_set_base(in, 3);
  f.run_entry();
  const auto reads = with_opcode(f, PAV_OPCODE_URB_READ_LOGICAL);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]->src[PAV_URB_LOGICAL_SRC_PER_SLOT_OFFSETS].hw.file, PAV_VGRF);
  EXPECT_EQ(reads[0]->dst.hw.nr, f.dst_of(&in->def).hw.nr);
  EXPECT_EQ(reads[0]->size_written, 4u * 8 * 4);
}

struct gs_fixture : entry_fixture {
  explicit gs_fixture(uint32_t invocations) : entry_fixture("gen80", 8, ZORN_SHADER_GEOMETRY) {
    v->payload = pav_gs_thread_payload_create(v);
    auto *pd = data<pav_gs_program_info>();
    pd->invocations = invocations;
    pd->base.urb_read_length = 2;
    nir->info.gs.vertices_in = 3;
    v->gs_control_bits = pav_scalar_builder_vgrf_typed(v, 8, PAV_TYPE_UD, 1);
    v->gs_vertex_count = pav_scalar_builder_vgrf_typed(v, 8, PAV_TYPE_UD, 1);
  }
  nir_intrinsic_insn *input(nir_value *vertex, nir_value *offset, uint32_t base) {
    nir_intrinsic_insn *in = intrinsic(nir_intrinsic_load_per_vertex_input, {vertex, offset}, 2);
    nir_intrinsic_set_base(in, int32_t(base));
    return in;
  }
};

TEST(TranslateEntry, GeometryInputsPushedOrPulledThroughTheirVertexHandles) {
  // One invocation: a constant vertex and slot within the read length reads the attributes;
  // slot 4, past it, pulls through the vertex's handle register; a variable vertex picks the
  // handle by an indirect move over vertices_in registers.
  {
    gs_fixture f(1);
    f.input(f.imm(2), f.imm(0), 1);
    f.input(f.imm(1), f.imm(0), 4);
    f.input(&f.intrinsic(nir_intrinsic_load_primitive_id, {})->def, f.imm(0), 0);
    f.run_entry();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    const auto attrs = f.attribute_reads();
    ASSERT_EQ(attrs.size(), 2u);
    EXPECT_EQ(attrs[0]->src[0].offset, (4 * 1 + 8 * 2 * 2) * 8 * 4);
    const auto reads = with_opcode(f, PAV_OPCODE_URB_READ_LOGICAL);
    ASSERT_EQ(reads.size(), 2u);
    const auto *payload = static_cast<const pav_gs_thread_payload *>(f.v->payload);
    EXPECT_EQ(reads[0]->src[0].hw.file, payload->icp_handle_start.hw.file);
    EXPECT_EQ(reads[0]->src[0].hw.nr, payload->icp_handle_start.hw.nr + 1);
    EXPECT_EQ(reads[0]->offset, 4u);
    const auto indirect = with_opcode(f, PAV_OPCODE_MOV_INDIRECT);
    ASSERT_EQ(indirect.size(), 1u);
    EXPECT_EQ(indirect[0]->src[2].hw.ud, 3u * 32);
    EXPECT_EQ(f.count(PAV_OPCODE_SHL), 2u);
  }
  // Two invocations never push: a constant vertex takes its handle dword, a variable one an
  // indirect move within one register.
  {
    gs_fixture f(2);
    f.input(f.imm(2), f.imm(0), 0);
    f.input(&f.intrinsic(nir_intrinsic_load_primitive_id, {})->def, f.imm(0), 0);
    f.run_entry();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    EXPECT_TRUE(f.attribute_reads().empty());
    EXPECT_EQ(with_opcode(f, PAV_OPCODE_URB_READ_LOGICAL).size(), 2u);
    const auto indirect = with_opcode(f, PAV_OPCODE_MOV_INDIRECT);
    ASSERT_EQ(indirect.size(), 1u);
    EXPECT_EQ(indirect[0]->src[2].hw.ud, 32u);
  }
}

TEST(TranslateEntry, GeometryPrimitiveEndsAndTheFinalCount) {
  // end_primitive with a count of 0 sets bit 31 of the cut bits, with a count of 5 bit 4; no
  // header or another format sets nothing; the final count reaches the vertex-count register.
  struct row {
    uint32_t count, header_bits, format, bits;
  };
  for (const row &r : {row{0, 32, 0, 0x80000000u}, row{5, 32, 0, 0x10u}, row{33, 64, 0, 1u},
                       row{5, 0, 0, 0}, row{5, 32, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << r.count << " " << r.header_bits << " " << r.format);
    gs_fixture f(1);
    f.key_as<pav_gs_compile_params>()->control_data_header_size_bits = r.header_bits;
    f.data<pav_gs_program_info>()->control_data_format = r.format;
    f.intrinsic(nir_intrinsic_end_primitive_with_counter, {f.imm(r.count), f.imm(0)});
    f.intrinsic(nir_intrinsic_set_vertex_and_primitive_count, {f.imm(r.count + 2), f.imm(0)});
    f.run_entry();
    ASSERT_FALSE(f.v->failed) << f.v->fail_message;
    EXPECT_EQ(f.count(PAV_OPCODE_OR), r.bits ? 1u : 0u);
    scalar_interp_config cfg = f.config();
    cfg.vgrf_init[f.v->gs_control_bits.hw.nr] = std::vector<uint8_t>(32, 0);
    const scalar_interp_result res = f.run(cfg);
    ASSERT_TRUE(res.ok) << res.message;
    for (unsigned ch = 0; ch < 8; ch++) {
      EXPECT_EQ(dword(res, f.v->gs_control_bits.hw.nr, ch), r.bits);
      EXPECT_EQ(dword(res, f.v->gs_vertex_count.hw.nr, ch), r.count + 2);
    }
  }
}

TEST(TranslateEntry, GeometryIdsFromThePayload) {
  gs_fixture f(2);
  nir_intrinsic_insn *id = f.intrinsic(nir_intrinsic_load_invocation_id, {});
  nir_intrinsic_insn *prim = f.intrinsic(nir_intrinsic_load_primitive_id, {});
  f.run_entry();
  ASSERT_FALSE(f.v->failed) << f.v->fail_message;
  const auto *payload = static_cast<const pav_gs_thread_payload *>(f.v->payload);
  const pav_scalar_insn *id_mov = nullptr, *prim_mov = nullptr;
  for (const pav_scalar_insn *i : with_opcode(f, PAV_OPCODE_MOV)) {
    if (i->annotation_ir == &id->insn)
      id_mov = i;
    if (i->annotation_ir == &prim->insn)
      prim_mov = i;
  }
  ASSERT_TRUE(id_mov && prim_mov);
  EXPECT_EQ(id_mov->src[0].hw.file, payload->instance_id.hw.file);
  EXPECT_EQ(id_mov->src[0].hw.nr, payload->instance_id.hw.nr);
  EXPECT_EQ(prim_mov->src[0].hw.nr, payload->primitive_id.hw.nr);
  EXPECT_EQ(prim_mov->src[0].hw.type, PAV_TYPE_UD);
}

} // namespace
