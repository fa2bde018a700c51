// The scalar visitor: what each constructor sets, analysis invalidation, the cached analyses and
// the register-pressure record, tear-down, and the small services (virtual registers for IR
// types, compile failure, dispatch-width limits, barycentric modes, the subgroup-id parameter).
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "compiler/ir/glsl_types.h"
#include "compiler/ir/shader_enums.h"
#include "korva/backend/scalar/ir/pav_scalar_analyses.h"
#include "korva/backend/scalar/translate/pav_thread_payload.h"
#include "visitor_fixture.h"

namespace {

// Compares every register completely with the bad register, not just its file, so leftover type or
// region bits are noticed as well.
bool all_bad(const pav_scalar_reg *regs, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!pav_scalar_reg_equal(regs[i], pav_bad_reg))
      return false;
  return true;
}

struct construction_case {
  // The width is what the test requests; expected_width is what the visitor settles on. A
  // subgroup_size of 0 means that no fixed size can be reported.
  const char *device;
  zorn_shader_stage stage;
  unsigned width;
  unsigned expected_width, grf_limit, subgroup_size;
};

TEST(ScalarVisitor, ConstructionPerStage) {
  // The register limit follows the device and not the stage: in these rows it is 128 on
  // generations 5 and 6 and 112 from generation 7 on.
  const construction_case cases[] = {
    {"gen70", ZORN_SHADER_VERTEX, 8, 8, 112, 8},
    {"gen75", ZORN_SHADER_TESS_CTRL, 8, 8, 112, 8},
    {"gen80", ZORN_SHADER_TESS_EVAL, 8, 8, 112, 8},
    {"gen80", ZORN_SHADER_GEOMETRY, 16, 8, 112, 8}, // geometry is always SIMD8
    {"gen70", ZORN_SHADER_FRAGMENT, 16, 16, 112, 0}, // a fragment width may vary by draw
    {"gen60", ZORN_SHADER_FRAGMENT, 32, 32, 128, 0},
    {"gen50", ZORN_SHADER_FRAGMENT, 8, 8, 128, 0},
    {"gen80", ZORN_SHADER_COMPUTE, 32, 32, 112, 32},
  };
  for (const construction_case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " stage " << int(c.stage) << " SIMD" << c.width);
    visitor_fixture f(c.device, c.stage);
    // The second argument switches on pressure tracking, which is checked below.
    pav_fs_visitor *v = f.make(c.width, true);
    EXPECT_EQ(v->dispatch_width, c.expected_width);
    EXPECT_EQ(v->max_dispatch_width, 32u);
    EXPECT_EQ(v->grf_limit, c.grf_limit);
    EXPECT_EQ(v->reported_subgroup_size, c.subgroup_size);
    EXPECT_TRUE(v->track_pressure);
    EXPECT_EQ(v->stage, unsigned(c.stage));
    EXPECT_EQ(v->devinfo, &f.devinfo);
    EXPECT_EQ((void *)v->prog_data, (void *)f.prog_data);
    EXPECT_EQ((void *)v->key, (void *)f.key);
    // The sampler key points into the program key and is not a separate copy, so it is valid only
    // as long as the key is.
    EXPECT_EQ((const void *)v->sampler_key, (const void *)&v->key->sampler);
    if (c.stage == ZORN_SHADER_GEOMETRY)
      EXPECT_EQ((const void *)v->gs_params, (const void *)f.key);
    else
      EXPECT_EQ(v->gs_params, nullptr);
    // Each cached analysis carries a pointer back to its visitor. The owner is set at
    // construction, while the object stays null until the first query builds it.
    for (const auto *holder : {&v->liveness_analysis.owner, &v->pressure_analysis.owner,
                               &v->performance_analysis.owner})
      EXPECT_EQ(*holder, v);
    EXPECT_EQ(v->liveness_analysis.object, nullptr);
    EXPECT_EQ(v->pressure_analysis.object, nullptr);
    EXPECT_EQ(v->performance_analysis.object, nullptr);
    EXPECT_TRUE(all_bad(&v->depth_output, 1) && all_bad(&v->stencil_output, 1) &&
                all_bad(&v->sample_mask_output, 1) && all_bad(&v->dual_source_output, 1));
    EXPECT_TRUE(all_bad(v->output_regs, 64));
    EXPECT_TRUE(all_bad(&v->pixel_x, 1) && all_bad(&v->pixel_y, 1) && all_bad(&v->pixel_z, 1));
    EXPECT_TRUE(all_bad(v->barycentric_regs, 6));
    EXPECT_TRUE(all_bad(&v->gs_vertex_count, 1) && all_bad(&v->gs_control_bits, 1) &&
                all_bad(&v->tcs_invocation_id, 1));
    // The constructor does not build a payload; a caller has to create and attach one before
    // anything that depends on register positions.
    EXPECT_EQ(v->payload, nullptr);
    EXPECT_FALSE(v->failed);
    EXPECT_EQ(v->fail_message, nullptr);
    // The counters are added up so that one check covers them all; any single one left non-zero
    // shows in the sum.
    EXPECT_EQ(v->first_free_grf + v->uniform_count + v->scratch_size + v->grf_count, 0u);
    EXPECT_EQ(v->push_slot_map, nullptr);
    EXPECT_FALSE(v->spilled || v->fb_write_source_depth || v->aa_stencil_runtime_check);
    EXPECT_EQ(v->stats.schedule_mode_name, nullptr);
    EXPECT_EQ(v->stats.promoted_constants + v->stats.spills + v->stats.fills +
                  v->stats.max_register_pressure,
              0u);
  }
}

// A subgroup size the API fixed wins; a draw-uniform one follows the hardware even for fragment.
TEST(ScalarVisitor, ReportedSubgroupSize) {
  // An api_size of 0 means the API fixed nothing. A fragment shader then reports 0, unless the
  // size is uniform over the draw, in which case it reports its own width of 16. A fixed size
  // replaces the width in either direction: 32 for a SIMD8 fragment shader, 8 for a SIMD32 compute
  // shader.
  struct {
    zorn_shader_stage stage;
    uint8_t api_size, draw_uniform;
    unsigned width, expected;
  } cases[] = {
    {ZORN_SHADER_FRAGMENT, 0, 0, 16, 0},  {ZORN_SHADER_FRAGMENT, 0, 1, 16, 16},
    {ZORN_SHADER_FRAGMENT, 32, 0, 8, 32}, {ZORN_SHADER_COMPUTE, 0, 0, 16, 16},
    {ZORN_SHADER_COMPUTE, 8, 0, 32, 8},   {ZORN_SHADER_VERTEX, 0, 0, 8, 8},
  };
  for (const auto &c : cases) {
    visitor_fixture f("gen80", c.stage);
    // Both fields must be set before the visitor is made, since the constructor works out the
    // reported size from them.
    f.nir->info.api_subgroup_size = c.api_size;
    f.nir->info.api_subgroup_size_draw_uniform = c.draw_uniform;
    EXPECT_EQ(f.make(c.width)->reported_subgroup_size, c.expected)
        << int(c.stage) << " " << int(c.api_size) << " " << int(c.draw_uniform);
  }
}

// mov vgrf0 <- g1; mov vgrf1 <- g2; add vgrf2 <- vgrf0, vgrf1; mov vgrf3 (two registers) <- vgrf2.
void straight_line(visitor_fixture &f) {
  // The last register is two units large so that the pressure at the final instruction differs
  // from a plain count of live values.
  const pav_scalar_reg r0 = f.vgrf(1), r1 = f.vgrf(1), r2 = f.vgrf(1), r3 = f.vgrf(2);
  f.emit(PAV_OPCODE_MOV, r0, {grf(1)});
  f.emit(PAV_OPCODE_MOV, r1, {grf(2)});
  f.emit(PAV_OPCODE_ADD, r2, {r0, r1});
  f.emit(PAV_OPCODE_MOV, r3, {r2});
  // The graph is built last so that its blocks cover all the instructions emitted before it.
  pav_backend_shader_ensure_cfg(f.v);
}

TEST(ScalarVisitor, DropAnalysesByMask) {
  // Bits 0x1, 0x4 and 0x8 each invalidate the live variables and the pressure record; 0x2 and 0x10
  // do not. Bit 0x10 drops the dominator tree instead, so 0x12 keeps the first two and drops only
  // the tree, while 0x7 does the reverse.
  struct {
    uint32_t mask;
    bool drops;
  } cases[] = {{0x1, true},  {0x2, false}, {0x4, true}, {0x8, true},
               {0x10, false}, {0x7, true}, {0x12, false}, {0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT);
    pav_fs_visitor *v = f.make(8);
    straight_line(f);
    pav_fs_max_pressure(v); // builds the live variables and the pressure record
    pav_perf_estimate *estimate = pav_fs_performance(v);
    // Built only so that the check on the dominator tree below has something to lose.
    pav_backend_shader_idom(v);
    ASSERT_NE(v->liveness_analysis.object, nullptr);
    ASSERT_NE(v->pressure_analysis.object, nullptr);
    // Through the virtual slot, as the passes call it.
    static_cast<pav_backend_shader *>(v)->drop_analyses(pav_analysis_mask(c.mask));
    // The pressure record is computed from the live ranges, so the two must always go together.
    EXPECT_EQ(v->liveness_analysis.object == nullptr, c.drops);
    EXPECT_EQ(v->pressure_analysis.object == nullptr, c.drops);
    EXPECT_EQ(v->performance_analysis.object, estimate); // kept until the destructor
    EXPECT_EQ(v->idom_analysis.object == nullptr, (c.mask & 0x10) != 0);
  }
}

TEST(ScalarVisitor, PerformanceEstimateBuiltOnce) {
  visitor_fixture f("gen80", ZORN_SHADER_COMPUTE);
  pav_fs_visitor *v = f.make(16);
  straight_line(f);
  pav_perf_estimate *first = pav_fs_performance(v);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pav_fs_performance(v), first);
  // Invalidating the instructions does not touch the estimate, so a later query still returns the
  // object made by the first one.
  v->drop_analyses(PAV_ANALYSIS_INSNS);
  EXPECT_EQ(pav_fs_performance(v), first);
}

// Virtual registers over their live ranges, payload registers up to their last read.
TEST(ScalarVisitor, PressureRecord) {
  // Entry i of live is the number of registers live at instruction i. At 2 the sources vgrf0 and
  // vgrf1 and the result vgrf2 make 3; at 3 it is vgrf2 plus the two registers of vgrf3. With 3
  // payload registers g2 adds one at instruction 0, turning 1 into 2, but nothing at 1, where it
  // is last read.
  struct {
    unsigned payload_regs;
    std::vector<uint32_t> live;
  } cases[] = {
    {0, {1, 2, 3, 3}},
    {2, {1, 2, 3, 3}}, // g1's last read is instruction 0: it adds nothing
    {3, {2, 2, 3, 3}}, // g2 is read at 1: live at 0
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.payload_regs);
    visitor_fixture f("gen70", ZORN_SHADER_FRAGMENT);
    pav_fs_visitor *v = f.make(8);
    straight_line(f);
    // Tells the analysis that g0 up to this number belong to the payload. It has to be set before
    // the first query, because the record is cached.
    v->first_free_grf = c.payload_regs;
    const pav_fs_pressure *p = pav_fs_pressure_record(v);
    EXPECT_EQ(std::vector<uint32_t>(p->regs_live_at_ip, p->regs_live_at_ip + 4), c.live);
    EXPECT_EQ(pav_fs_max_pressure(v), 3u);
  }
}

TEST(ScalarVisitor, EmptyProgramHasNoPressure) {
  visitor_fixture f("gen80", ZORN_SHADER_COMPUTE);
  pav_fs_visitor *v = f.make(8);
  EXPECT_EQ(pav_fs_max_pressure(v), 0u); // no graph
  pav_backend_shader_ensure_cfg(v);
  // Discards what the first query may have cached, so the second one has to work on the empty
  // graph.
  v->drop_analyses(PAV_ANALYSIS_INSNS);
  EXPECT_EQ(pav_fs_max_pressure(v), 0u);
}

// Everything the visitor owns is freed by its destructor (the leak check of the sanitizer build
// sees the rest); an explicit tear-down before the destructor frees nothing twice.
TEST(ScalarVisitor, TearDownFreesWhatItOwns) {
  // The first round leaves the tear-down to the fixture alone; the second runs it by hand and then
  // lets the fixture do it again.
  for (bool explicit_dtor : {false, true}) {
    visitor_fixture f("gen80", ZORN_SHADER_GEOMETRY);
    f.nir->info.gs.vertices_in = 3;
    pav_fs_visitor *v = f.make();
    // Creating a geometry payload also emits two instructions, so it has to come before the graph
    // is built in straight_line.
    v->payload = pav_gs_thread_payload_create(v);
    straight_line(f);
    pav_fs_max_pressure(v);
    pav_fs_performance(v);
    pav_backend_shader_idom(v);
    if (explicit_dtor) {
      pav_fs_visitor_dtor(v);
      // Every owning pointer has to be null after the tear-down, which is what makes the second
      // run harmless.
      EXPECT_EQ(v->payload, nullptr);
      EXPECT_EQ(v->liveness_analysis.object, nullptr);
      EXPECT_EQ(v->pressure_analysis.object, nullptr);
      EXPECT_EQ(v->performance_analysis.object, nullptr);
    }
  }
}

// ---- Small services ------------------------------------------------------------------------

TEST(ScalarVisitor, VirtualRegisterForType) {
  // The size is components x width x 4 bytes in registers of 32 bytes: four floats at SIMD16 need
  // 256 bytes, or 8 registers, and three ints at SIMD8 need 96 bytes, or 3.
  struct {
    const glsl_type *type;
    unsigned width, regs, reg_type;
  } cases[] = {
    {glsl_float_type(), 8, 1, PAV_TYPE_F},
    {glsl_float_type(), 16, 2, PAV_TYPE_F},
    {glsl_uint_type(), 32, 4, PAV_TYPE_UD},
    {glsl_float_vector_of_size(4), 16, 8, PAV_TYPE_F},
    {glsl_int_vector_of_size(3), 8, 3, PAV_TYPE_D},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << glsl_type_component_slot_count(c.type) << " SIMD" << c.width);
    visitor_fixture f("gen80", ZORN_SHADER_COMPUTE);
    pav_fs_visitor *v = f.make(c.width);
    f.vgrf(1); // registers number on from what exists
    const pav_scalar_reg r = pav_fs_vgrf_for_type(v, c.type);
    EXPECT_EQ(r.hw.file, PAV_VGRF);
    EXPECT_EQ(r.hw.nr, 1u);
    EXPECT_EQ(r.hw.type, c.reg_type);
    EXPECT_EQ(r.offset, 0);
    EXPECT_EQ(r.stride, 1);
    EXPECT_EQ(v->alloc.sizes[1], c.regs);
  }
}

TEST(ScalarVisitor, FirstFailureIsKept) {
  visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT);
  pav_fs_visitor *v = f.make(16);
  testing::internal::CaptureStderr();
  pav_fs_fail(v, "first %d", 1);
  // Must be ignored, since later failures are often just consequences of the first.
  pav_fs_fail(v, "second %s", "failure");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // no debug output asked for
  EXPECT_TRUE(v->failed);
  // The message carries the width and the stage in front of the caller's text and a newline after
  // it.
  EXPECT_STREQ(v->fail_message, "SIMD16 FS compile failed: first 1\n");
}

TEST(ScalarVisitor, FailureWithDebugOutputGoesToStandardError) {
  visitor_fixture f("gen80", ZORN_SHADER_COMPUTE);
  // The third argument asks for debug output, which makes the failure message go to standard error
  // as well.
  pav_fs_visitor *v = f.make(32, false, true);
  testing::internal::CaptureStderr();
  pav_fs_fail(v, "%s", "out of registers");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SIMD32 CS compile failed: out of registers\n");
}

// Global because the callback below is a plain function and ignores its context pointer; whoever
// uses it must clear it first.
std::vector<std::string> perf_log;
void capture_perf_log(void *, unsigned *id, const char *format, ...) {
  EXPECT_NE(id, nullptr);
  va_list args;
  va_start(args, format);
  // vsnprintf cuts off longer messages and still terminates the string.
  char buf[256];
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  perf_log.push_back(buf);
}

TEST(ScalarVisitor, DispatchWidthLimits) {
  // A limit below the current width fails the compile and leaves the maximum at 32. Any other
  // limit only lowers the maximum, so a limit equal to the width, as with 8 and 8, does not fail.
  struct {
    unsigned width, limit;
    bool fails;
    unsigned max_after;
  } cases[] = {
    {8, 16, false, 16}, // only lowers the widest width allowed
    {8, 8, false, 8},
    {16, 32, false, 32},
    {16, 8, true, 32}, // a narrower limit fails this width
    {32, 16, true, 32},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "SIMD" << c.width << " limited to " << c.limit);
    visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT);
    f.compiler->shader_perf_log = capture_perf_log;
    pav_fs_visitor *v = f.make(c.width);
    // The log outlives a single case, so entries from the previous one have to go before the call.
    perf_log.clear();
    pav_fs_limit_dispatch_width(v, c.limit, "too many registers");
    EXPECT_EQ(v->failed, c.fails);
    EXPECT_EQ(v->max_dispatch_width, c.max_after);
    // The two outcomes exclude each other: a failing limit is reported through the fail message
    // only, a harmless one through the performance log only.
    if (c.fails) {
      EXPECT_TRUE(perf_log.empty());
      EXPECT_EQ(std::string(v->fail_message),
                "SIMD" + std::to_string(c.width) + " FS compile failed: too many registers\n");
    } else {
      EXPECT_EQ(perf_log, std::vector<std::string>{"Shader dispatch width limited to SIMD" +
                                                   std::to_string(c.limit) +
                                                   ": too many registers\n"});
    }
  }
  // Without a performance-log callback the limit still applies.
  visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT);
  f.compiler->shader_perf_log = nullptr;
  pav_fs_visitor *v = f.make(8);
  pav_fs_limit_dispatch_width(v, 16, "no log");
  EXPECT_EQ(v->max_dispatch_width, 16u);
}

TEST(ScalarVisitor, BarycentricModes) {
  // The mode without perspective is always the smooth one plus 3. An offset is interpolated from
  // the pixel mode, and a chosen sample uses the same mode as the current one.
  struct {
    nir_intrinsic_op op;
    unsigned smooth, noperspective;
  } cases[] = {
    {nir_intrinsic_load_barycentric_pixel, 0, 3},
    {nir_intrinsic_load_barycentric_at_offset, 0, 3},
    {nir_intrinsic_load_barycentric_centroid, 1, 4},
    {nir_intrinsic_load_barycentric_sample, 2, 5},
    {nir_intrinsic_load_barycentric_at_sample, 2, 5},
  };
  visitor_fixture f("gen80", ZORN_SHADER_FRAGMENT);
  for (const auto &c : cases) {
    nir_intrinsic_insn *insn = nir_intrinsic_alloc(f.nir, c.op);
    nir_intrinsic_set_interp_mode(insn, INTERP_MODE_SMOOTH);
    EXPECT_EQ(pav_fs_barycentric_mode(insn), c.smooth) << c.op;
    // An unspecified interpolation mode has to count as smooth.
    nir_intrinsic_set_interp_mode(insn, INTERP_MODE_NONE);
    EXPECT_EQ(pav_fs_barycentric_mode(insn), c.smooth) << c.op;
    nir_intrinsic_set_interp_mode(insn, INTERP_MODE_NOPERSPECTIVE);
    EXPECT_EQ(pav_fs_barycentric_mode(insn), c.noperspective) << c.op;
  }
}

TEST(ScalarVisitor, SubgroupIdParameter) {
  // The value 43 marks the subgroup id, and it is recognised only as the last parameter: {1, 2,
  // 43} gives index 2, while {43, 1} gives -1. An empty list also gives -1.
  struct {
    std::vector<uint32_t> params;
    int expected;
  } cases[] = {
    {{43}, 0}, {{1, 2, 43}, 2}, {{43, 1}, -1}, {{}, -1}, {{42}, -1},
  };
  for (auto &c : cases) {
    pav_program_info pd = {};
    pd.nr_params = uint32_t(c.params.size());
    // The program data only points at the parameters here; the vector in the case table keeps them
    // alive during the call.
    pd.params.set(c.params.empty() ? nullptr : c.params.data());
    EXPECT_EQ(pav_cs_subgroup_id_param(&pd), c.expected) << c.params.size();
  }
}

} // namespace
