// The vec4 pass driver: the push-constant budget, the scratch size, the optimisation loop's
// numbering and its bound against two passes that undo each other (the compile goes on), the
// optimizer dump names (a hostile shader name stays in the dump folder) and the dumps written
// only after progress;
// the whole driver over hand-built programs: the pass numbers after the loop, the spilling
// message, the scratch size, the debug mode that spills everything and the zeroing of pushed
// registers outside the bound ranges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/vec4/gen/pav_vec4_pass_driver.h"
#include "korva/devinfo/korva_debug.h"
#include "util/mem/memctx.h"
#include "listed_pass_rounds.h"
#include "scalar/dump_dir_kit.h"
#include "scalar/gen/perf_log_kit.h"
#include "vec4_fixture.h"
#include "vec4_interp.h"
#include "korva/backend/vec4/ra/pav_vec4_payload.h"

namespace {

pav_program_info *prog_of(vec4_fixture &f) { return f.v->prog_data; }

// Sets the instruction's saturate bit, or clears it: two passes that undo each other.
pav_vec4_insn *first_insn(pav::vec4_visitor *v) {
  pav_backend_shader_ensure_cfg(v);
  return static_cast<pav_vec4_insn *>(
    static_cast<pav_ir_insn *>(nir_seq_list_first(&v->cfg->blocks[0]->instructions)));
}
bool set_saturate(pav::vec4_visitor *v) {
  pav_vec4_insn *i = first_insn(v);
  const bool changed = !i->saturate;
  i->saturate = 1;
  return changed;
}
bool clear_saturate(pav::vec4_visitor *v) {
  pav_vec4_insn *i = first_insn(v);
  const bool changed = i->saturate;
  i->saturate = 0;
  return changed;
}
int settle_rounds = 0;
bool settles_after_three(pav::vec4_visitor *) { return ++settle_rounds <= 3; }
bool never_changes(pav::vec4_visitor *) { return false; }

} // namespace

TEST(Vec4PassDriver, PushBudget) {
  const struct {
    unsigned params;
    unsigned lengths[4], cut[4];
    unsigned push_regs;
  } cases[] = {
    {320, {4, 4, 4, 4}, {0, 0, 0, 0}, 32}, // 40 registers of uniforms
    {64, {20, 20, 5, 5}, {20, 4, 0, 0}, 32},
    {10, {2, 0, 1, 0}, {2, 0, 1, 0}, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.params);
    vec4_fixture f;
    prog_of(f)->nr_params = c.params;
    for (unsigned k = 0; k < 4; k++)
      prog_of(f)->ubo_ranges[k].length = uint8_t(c.lengths[k]);
    pav_vec4_apply_push_budget(f.v);
    EXPECT_EQ(f.v->push_reg_count, c.push_regs);
    for (unsigned k = 0; k < 4; k++)
      EXPECT_EQ(prog_of(f)->ubo_ranges[k].length, c.cut[k]) << "range " << k;
  }
}

TEST(Vec4PassDriver, ScratchSize) {
  const struct {
    uint32_t regs, bytes;
  } cases[] = {{1, 1024}, {32, 1024}, {33, 2048}, {64, 2048}, {65, 4096}};
  for (const auto &c : cases)
    EXPECT_EQ(pav_vec4_scratch_size(c.regs), c.bytes) << c.regs << " registers";
}

namespace {

// Passes of a scripted list: pass k reports a change on each of its first list_changes[k] calls.
unsigned list_changes[3], list_calls[3];
template <int K> bool scripted_pass(pav::vec4_visitor *) { return ++list_calls[K] <= list_changes[K]; }

} // namespace

// A round in which nothing has changed yet stops after the pass of the round before's last
// change, as the scalar loop's rounds do.
TEST(Vec4PassDriver, RoundsStopAfterThePassOfTheLastChange) {
  vec4_fixture f;
  pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, f.vgrf(), imm_src(pav_imm_f(1.0f)));
  const pav_vec4_listed_pass passes[] = {
    {"a", scripted_pass<0>}, {"b", scripted_pass<1>}, {"c", scripted_pass<2>}};
  for (const listed_pass_rounds &c : LISTED_PASS_ROUNDS) {
    for (int k = 0; k < 3; k++) {
      list_changes[k] = c.changes[k];
      list_calls[k] = 0;
    }
    int iteration = 0;
    EXPECT_TRUE(pav_vec4_repeat_pass_list(f.v, passes, 3, &iteration));
    for (int k = 0; k < 3; k++)
      EXPECT_EQ(list_calls[k], c.calls[k])
          << "pass " << k << " of changes " << c.changes[0] << c.changes[1] << c.changes[2];
    EXPECT_EQ(iteration, int(c.calls[0])) << "every round starts with the first pass";
  }
}

TEST(Vec4PassDriver, LoopNumbersIterationsUntilNothingChanges) {
  vec4_fixture f;
  pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, f.vgrf(), imm_src(pav_imm_f(1.0f)));
  const pav_vec4_listed_pass passes[] = {{"settles", settles_after_three}, {"idle", never_changes}};
  settle_rounds = 0;
  int iteration = 0;
  EXPECT_TRUE(pav_vec4_repeat_pass_list(f.v, passes, 2, &iteration));
  EXPECT_EQ(iteration, 4); // three with progress, one without
  EXPECT_FALSE(f.v->failed);
}

// Two passes that undo each other would hang the compile: the loop stops at the round limit,
// the performance log names them, and the visitor is not failed (the program it has is correct).
TEST(Vec4PassDriver, OpposedPassesStopAtTheRoundLimitAndTheCompileGoesOn) {
  vec4_fixture f;
  f.compiler->shader_perf_log = record_perf;
  perf_lines.clear();
  pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, f.vgrf(), imm_src(pav_imm_f(1.0f)));
  const pav_vec4_listed_pass passes[] = {
    {"set_saturate", set_saturate}, {"idle", never_changes}, {"clear_saturate", clear_saturate}};
  int iteration = 0;
  EXPECT_FALSE(pav_vec4_repeat_pass_list(f.v, passes, 3, &iteration));
  EXPECT_EQ(iteration, int(PAV_NIR_MAX_ROUNDS));
  EXPECT_FALSE(f.v->failed);
  EXPECT_TRUE(logged("the vec4 optimisation loop stopped after 256 rounds"));
  EXPECT_TRUE(logged("vertex shader: the vec4 optimisation loop did not settle after 256 "
                     "iterations; still reporting progress: set_saturate, clear_saturate\n"));
  EXPECT_FALSE(logged("idle"));
  // Without a performance log the loop stops all the same.
  f.compiler->shader_perf_log = nullptr;
  iteration = 0;
  EXPECT_FALSE(pav_vec4_repeat_pass_list(f.v, passes, 3, &iteration));
  EXPECT_EQ(iteration, int(PAV_NIR_MAX_ROUNDS));
  EXPECT_FALSE(f.v->failed);
}

TEST(Vec4PassDriver, DumpFileNames) {
  void *mem = memctx_create(nullptr);
  const std::string long_name(200, 'n');
  const struct {
    const char *name, *file;
  } cases[] = {
    {"plain", "VS-plain-01-03-opt_cse"},
    {nullptr, "VS-unnamed-01-03-opt_cse"},
    {"../../etc/passwd", "VS-______etc_passwd-01-03-opt_cse"},
    {"/abs/path", "VS-_abs_path-01-03-opt_cse"},
    {".hidden", "VS-_hidden-01-03-opt_cse"},
  };
  for (const auto &c : cases) {
    char *file = pav_vec4_dump_file_name(mem, ZORN_SHADER_VERTEX, c.name, "opt_cse", 1, 3);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file, c.file);
    EXPECT_EQ(std::string(file).find('/'), std::string::npos);
  }
  char *file = pav_vec4_dump_file_name(mem, ZORN_SHADER_VERTEX, long_name.c_str(), "opt_cse", 12, 10);
  EXPECT_EQ(std::string(file), "VS-" + long_name + "-12-10-opt_cse"); // not cut at 64 bytes
  memctx_free(mem);
}

TEST(Vec4PassDriver, DumpsOnlyAfterProgress) {
  scratch_dir dir;
  {
    dump_env env("optimizer", dir.path.c_str());
    vec4_fixture f;
    f.nir->info.name = "../escape";
    f.nir->info.internal = 0; // the test builder marks its shaders as the driver's own
    pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, f.vgrf(), imm_src(pav_imm_f(1.0f)));
    const pav_vec4_listed_pass passes[] = {{"idle", never_changes}, {"settles", settles_after_three}};
    settle_rounds = 2;
    int iteration = 0;
    EXPECT_TRUE(pav_vec4_repeat_pass_list(f.v, passes, 2, &iteration));
  }
  EXPECT_EQ(dir.files(), std::set<std::string>({"VS-___escape-01-02-settles"}));
}

namespace {

// A visitor whose translation is the test's program; the payload is g0 alone.
class program_visitor : public test_vec4_visitor {
public:
  std::function<void(program_visitor *)> program;
  bool push_constants = false; // the pushed constants follow g0
  void translate_shader() override { program(this); }
  void lay_out_payload() override {
    first_free_grf = push_constants ? pav_vec4_layout_push_constants(this, 1) : 1;
  }
};

struct driver_fixture {
  korva_device_info devinfo;
  void *mem_ctx;
  pav_compiler *compiler;
  nir_shader_ir *nir;
  pav_compile_request request = {};
  alignas(8) unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE] = {};
  pav_sampler_prog_key sampler_key = {};
  program_visitor *v;

  explicit driver_fixture(const char *device) : devinfo(backend_device_named(device)) {
    mem_ctx = memctx_create(nullptr);
    compiler = pav_compiler_create(mem_ctx, &devinfo);
    compiler->shader_perf_log = record_perf;
    static const nir_compiler_options options = {};
    nir = nir_builder_simple_shader(ZORN_SHADER_VERTEX, &options, "vs").shader;
    nir->info.internal = 0;
    memctx_reparent(mem_ctx, nir);
    request.mem_ctx = mem_ctx;
    request.nir = nir;
    v = new program_visitor;
    pav_vec4_visitor_init(v, compiler, &request, &sampler_key,
                          reinterpret_cast<pav_vue_program_info *>(prog_data), nir, false, false);
  }
  ~driver_fixture() {
    delete v;
    memctx_free(mem_ctx);
  }
  driver_fixture(const driver_fixture &) = delete;
  driver_fixture &operator=(const driver_fixture &) = delete;
};

pav_vec4_dst vreg(pav::vec4_visitor *v, unsigned size = 1, unsigned type = PAV_TYPE_F) {
  return pav_vec4_dst_from_reg_type(PAV_VGRF, pav_vgrf_alloc_new(&v->alloc, size), type, 15);
}
pav_vec4_dst mrf(unsigned nr) {
  return pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, nr, PAV_TYPE_F, 15);
}

// n single-register values, all live until they are summed into a message register at the end.
void pressure(program_visitor *v, unsigned n) {
  std::vector<pav_vec4_dst> vals;
  const pav_vec4_dst sum = vreg(v);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, sum, imm_src(pav_imm_f(0.0f)));
  for (unsigned i = 0; i < n; i++) {
    vals.push_back(vreg(v));
    pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, vals.back(), vsrc(sum), imm_src(pav_imm_f(float(i + 1))));
  }
  for (const pav_vec4_dst &d : vals)
    pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, sum, vsrc(sum), vsrc(d));
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, mrf(1), vsrc(sum));
}

// A 64-bit add of two 8-wide 64-bit values: split on 7.0 only.
void double_add(program_visitor *v) {
  const pav_vec4_dst a = vreg(v, 2, PAV_TYPE_DF), b = vreg(v, 2, PAV_TYPE_DF);
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, a, vsrc(b))->size_written = 64;
  pav_vec4_visitor_emit_op2(v, PAV_OPCODE_ADD, b, vsrc(a), vsrc(a))->size_written = 64;
  pav_vec4_src low = vsrc(b);
  low.type = PAV_TYPE_F;
  pav_vec4_visitor_emit_op1(v, PAV_OPCODE_MOV, mrf(1), low);
}

} // namespace

TEST(Vec4PassDriver, PassNumbersAfterTheLoop) {
  const struct {
    const char *device;
    bool split;
  } cases[] = {{"gen70", true}, {"gen75", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.device);
    scratch_dir dir;
    {
      dump_env env("optimizer", dir.path.c_str());
      driver_fixture f(c.device);
      f.nir->info.name = "dbl";
      f.v->program = double_add;
      ASSERT_TRUE(pav_vec4_run_passes(f.v)) << f.v->fail_message;
    }
    const std::set<std::string> files = dir.files();
    EXPECT_TRUE(files.count("VS-dbl-00-00-start"));
    // The loop's last iteration (with no progress) is its number; opt_vector_float is pass 1
    // and made no progress, so lower_simd_width is 2; lower_minmax never runs on 7.
    bool split_dumped = false;
    for (const std::string &name : files) {
      EXPECT_EQ(name.find("lower_minmax"), std::string::npos) << name;
      EXPECT_EQ(name.find("opt_vector_float"), std::string::npos) << name;
      if (name.find("lower_simd_width") != std::string::npos) {
        split_dumped = true;
        EXPECT_EQ(name.substr(name.size() - std::string("-02-lower_simd_width").size()),
                  "-02-lower_simd_width");
      }
    }
    EXPECT_EQ(split_dumped, c.split);
  }
}

TEST(Vec4PassDriver, SpillingIsLoggedAndSizesTheScratch) {
  perf_lines.clear();
  driver_fixture f("gen70");
  f.v->program = [](program_visitor *v) { pressure(v, 140); };
  ASSERT_TRUE(pav_vec4_run_passes(f.v)) << f.v->fail_message;
  EXPECT_TRUE(logged("vertex shader triggered register spilling.  Try reducing the number of live "
                     "vec4 values to improve performance.\n"));
  EXPECT_GT(f.v->scratch_regs_used, 0u);
  EXPECT_EQ(f.v->prog_data->total_scratch, pav_vec4_scratch_size(f.v->scratch_regs_used));
}

TEST(Vec4PassDriver, NoSpillingNoMessageNoScratch) {
  perf_lines.clear();
  driver_fixture f("gen70");
  f.v->program = [](program_visitor *v) { pressure(v, 8); };
  ASSERT_TRUE(pav_vec4_run_passes(f.v)) << f.v->fail_message;
  EXPECT_TRUE(perf_lines.empty());
  EXPECT_EQ(f.v->prog_data->total_scratch, 0u);
}

TEST(Vec4PassDriver, DebugSpillsEveryRegister) {
  perf_lines.clear();
  dump_env env("spill_vec4", nullptr);
  driver_fixture f("gen70");
  f.v->program = [](program_visitor *v) { pressure(v, 8); };
  ASSERT_TRUE(pav_vec4_run_passes(f.v)) << f.v->fail_message;
  EXPECT_GT(f.v->scratch_regs_used, 0u);
  EXPECT_EQ(f.v->prog_data->total_scratch, 1024u);
  EXPECT_TRUE(perf_lines.empty()); // spilled by request, not by the allocator
}

TEST(Vec4PassDriver, TranslationFailureStopsBeforeOptimisation) {
  driver_fixture f("gen75");
  f.v->program = [](program_visitor *v) { pav_vec4_visitor_fail(v, "%s", "no translation"); };
  EXPECT_FALSE(pav_vec4_run_passes(f.v));
  EXPECT_NE(std::string(f.v->fail_message).find("no translation"), std::string::npos);
  EXPECT_EQ(f.v->cfg, nullptr);
}

// With the range check, the driver's program clears the checked pushed registers the mask
// parameter leaves out before anything reads them; unchecked ones, and every register without
// the check, keep their values. Three pushed registers (24 parameters) after g0, the first two
// checked, the mask in parameter 20 (the third register, which the check leaves alone); each
// register's first vec4 is copied into a message register.
TEST(Vec4PassDriver, OutOfRangePushRegistersReadZero) {
  constexpr unsigned kMaskParam = 20, kPushRegs = 3;
  const struct {
    bool checked;
    uint16_t mask;
    bool kept[kPushRegs];
  } cases[] = {
      {true, 0x3, {true, true, true}},   {true, 0x1, {true, false, true}},
      {true, 0x2, {false, true, true}},  {true, 0x0, {false, false, true}},
      {false, 0x0, {true, true, true}},
  };
  for (const char *device : {"gen70", "gen75"})
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << device << " checked " << c.checked << " mask " << c.mask);
      driver_fixture f(device);
      pav_program_info *prog = f.v->prog_data;
      prog->nr_params = 8 * kPushRegs;
      prog->range_check_push_regs = c.checked ? 0x3 : 0;
      prog->push_range_mask_param = kMaskParam;
      f.v->push_constants = true;
      f.v->program = [](program_visitor *v) {
        for (unsigned r = 0; r < kPushRegs; r++)
          pav_vec4_visitor_emit_op1(
              v, PAV_OPCODE_MOV,
              pav_vec4_dst_from_reg_type(PAV_MESSAGE_REGISTER_FILE, 1 + r, PAV_TYPE_UD, 15),
              typed_src(PAV_UNIFORM, 2 * r, PAV_TYPE_UD));
      };
      ASSERT_TRUE(pav_vec4_run_passes(f.v)) << f.v->fail_message;
      const vec4_program program = vec4_program_of(f.v, true);
      unsigned zeroings = 0;
      for (const pav_vec4_insn *i : program.insns)
        zeroings += i->opcode == PAV_OPCODE_ZERO_OOB_PUSH_REGS;
      EXPECT_EQ(zeroings, c.checked ? 1u : 0u);
      const unsigned push_start = prog->dispatch_grf_start_reg;
      ASSERT_EQ(push_start, 1u);

      vec4_interp_config vc;
      vc.verx10 = f.devinfo.verx10;
      vc.range_check_push_regs = prog->range_check_push_regs;
      vc.push_start = push_start;
      vc.grf_init.assign(size_t(push_start + kPushRegs) * 32, 0);
      auto pushed = [](unsigned r, unsigned d) { return 0x1000u * (r + 1) + d; };
      for (unsigned r = 0; r < kPushRegs; r++)
        for (unsigned d = 0; d < 8; d++) {
          const uint32_t value = 8 * r + d == kMaskParam ? uint32_t(c.mask) : pushed(r, d);
          memcpy(&vc.grf_init[(push_start + r) * 32 + 4 * d], &value, 4);
        }
      vec4_interp_result got = vec4_interp_run(program, vc);
      ASSERT_TRUE(got.ok) << got.message;
      for (unsigned r = 0; r < kPushRegs; r++)
        for (unsigned d = 0; d < 8; d++) {
          uint32_t value;
          // Message register 1 + r: general register 112 + 1 + r after allocation.
          memcpy(&value, &got.state().grf[(113 + r) * 32 + 4 * d], 4);
          EXPECT_EQ(value, c.kept[r] ? pushed(r, d % 4) : 0u) << "register " << r << " dword " << d;
        }
    }
}
