// The fragment, compute and tessellation-evaluation compile entries over the preparation corpus
// (glslang, spirv-val): the widths each entry compiles and generates, the program data it fills,
// and every generated program through the ISA validator and the disassembler.
#include <cstdarg>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_devices.h"
#include "corpus_driver_prep.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/lower/nir_addr_format.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/lower/nir_collect_info.h"
#include "compiler/ir/nir_deref_build.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/nir_print.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/spirv/nir_spirv.h"
#include "emitted_program_check.h"
#include "interp.h"
#include "korva/backend/scalar/translate/pav_fs_visitor.h"
#include "scalar_interp.h"
#include "scalar_interp_messages.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/gen/pav_compile_entries.h"
#include "korva/backend/scalar/gen/pav_fs_pipeline.h"
#include "korva/devinfo/korva_debug.h"
#include "dump_dir_kit.h"
#include "perf_log_kit.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

#include "arith_comp.spv.h"
#include "basic_frag.spv.h"
#include "chain_frag.spv.h"
#include "convert_16_64_comp.spv.h"
#include "dual_frag.spv.h"
#include "group_barrier_comp.spv.h"
#include "long_loop_comp.spv.h"
#include "long_loop_f64_comp.spv.h"
#include "long_loop_f64_frag.spv.h"
#include "long_loop_frag.spv.h"
#include "pressure_comp.spv.h"
#include "pressure_frag.spv.h"
#include "quads_tese.spv.h"
#include "subgroup_id_comp.spv.h"
#include "widthless_comp.spv.h"

namespace {

// What the driver does before a compile entry; the entry lowers the thread's width itself.
nir_shader_ir *driver_prepared(const uint32_t *words, size_t bytes, unsigned stage,
                               const pav_compiler *compiler) {
  return corpus_driver_prepared(words, bytes, stage, compiler, 0);
}

// Each generated program from its start to the next one's, without the zero fill that aligns
// the next.
testing::AssertionResult programs_are_sound(const pav_isa_info *isa, const void *program,
                                            std::vector<uint32_t> starts, uint32_t end) {
  starts.push_back(end);
  const auto *bytes = static_cast<const uint8_t *>(program);
  for (size_t k = 0; k + 1 < starts.size(); k++) {
    uint32_t stop = starts[k + 1];
    static const uint8_t zero[8] = {};
    while (stop > starts[k] + 8 && memcmp(bytes + stop - 8, zero, 8) == 0)
      stop -= 8;
    testing::AssertionResult r = emitted_program_is_sound(isa, program, starts[k], stop);
    if (!r)
      return r;
  }
  return testing::AssertionSuccess();
}

struct entry_fixture {
  korva_device_info devinfo;
  void *mem_ctx;
  pav_compiler *compiler;
  pav_compile_request request = {};
  alignas(8) unsigned char prog_data[PAV_MAX_PROGRAM_INFO_SIZE] = {};
  alignas(8) unsigned char key[PAV_MAX_PROGRAM_KEY_SIZE] = {};
  pav_compile_stats stats[3] = {};

  entry_fixture(unsigned verx10, const uint32_t *words, size_t bytes, unsigned stage)
      : devinfo(backend_devinfo(int(verx10), 0, true, verx10 >= 80)) {
    devinfo.max_cs_threads = 56;
    devinfo.max_cs_workgroup_threads = 64;
    mem_ctx = memctx_create(nullptr);
    compiler = pav_compiler_create(mem_ctx, &devinfo);
    request.mem_ctx = mem_ctx;
    request.nir = driver_prepared(words, bytes, stage, compiler);
    if (request.nir)
      memctx_reparent(mem_ctx, request.nir);
    request.key = key;
    request.prog_data = prog_data;
    request.stats = stats;
    request.allow_spilling = true;
  }
  ~entry_fixture() { memctx_free(mem_ctx); }
  template <typename T> T *data() { return reinterpret_cast<T *>(prog_data); }
  template <typename T> T *key_as() { return reinterpret_cast<T *>(key); }
};

TEST(ScalarCompileEntries, ComputeCorpusAtEveryWidth) {
  for (unsigned verx10 : {70u, 75u, 80u}) {
    SCOPED_TRACE(verx10);
    entry_fixture f(verx10, arith_comp, sizeof(arith_comp), ZORN_SHADER_COMPUTE);
    ASSERT_TRUE(f.request.nir);
    const void *program = pav_compile_compute_program(f.compiler, &f.request);
    ASSERT_TRUE(program) << (f.request.error_str ? f.request.error_str : "");
    const auto *cs = f.data<pav_compute_program_info>();
    EXPECT_EQ(cs->local_size[0], f.request.nir->info.workgroup_size[0]);
    EXPECT_NE(cs->prog_mask, 0u);
    EXPECT_EQ(cs->prog_mask & (cs->prog_mask - 1), 0u) << "one width for a fixed workgroup";
    std::vector<uint32_t> starts;
    for (unsigned i = 0; i < 3; i++)
      if (cs->prog_mask & (1u << i))
        starts.push_back(cs->prog_offset[i]);
    EXPECT_TRUE(programs_are_sound(&f.compiler->isa, program, starts,
                                   cs->base.const_data_size ? cs->base.const_data_offset
                                                            : cs->base.program_size));
    EXPECT_EQ(f.stats[0].max_dispatch_width, 8u << __builtin_ctz(cs->prog_mask));
  }
}

// Conversions between doubles and 16-bit integers give programs the validator takes on every
// generation (7.0 goes through 32 bits: its regions of 64-bit channels have no form for words).
TEST(ScalarCompileEntries, ConversionsBetweenDoublesAndWordsAreSound) {
  for (unsigned verx10 : {70u, 75u, 80u}) {
    SCOPED_TRACE(verx10);
    entry_fixture f(verx10, convert_16_64_comp, sizeof(convert_16_64_comp), ZORN_SHADER_COMPUTE);
    ASSERT_TRUE(f.request.nir);
    const void *program = pav_compile_compute_program(f.compiler, &f.request);
    ASSERT_TRUE(program) << (f.request.error_str ? f.request.error_str : "");
    const auto *cs = f.data<pav_compute_program_info>();
    EXPECT_TRUE(programs_are_sound(&f.compiler->isa, program, {cs->prog_offset[__builtin_ctz(cs->prog_mask)]},
                                   cs->base.const_data_size ? cs->base.const_data_offset
                                                            : cs->base.program_size));
  }
}

// A group of 1 x 32 that waits at a barrier runs as one SIMD32 thread, whose barrier is no
// message (a thread of a group of two that skips the barrier and ends would leave the other
// waiting for ever); without KORVA_SIMD_DEBUG's SIMD32 it runs at SIMD16 with barrier messages.
TEST(ScalarCompileEntries, GroupOfOneSimd32ThreadWaitsAtNoBarrier) {
  korva_debug_init_once();
  const uint64_t saved = korva_simd_debug_flags;
  for (const bool simd32 : {true, false}) {
    korva_simd_debug_flags = simd32 ? saved : saved & ~uint64_t(KORVA_SIMD_CS32);
    for (unsigned verx10 : {70u, 75u, 80u}) {
      SCOPED_TRACE(std::to_string(verx10) + (simd32 ? "" : ", no SIMD32"));
      entry_fixture f(verx10, group_barrier_comp, sizeof(group_barrier_comp), ZORN_SHADER_COMPUTE);
      ASSERT_TRUE(f.request.nir);
      ASSERT_TRUE(pav_compile_compute_program(f.compiler, &f.request))
          << (f.request.error_str ? f.request.error_str : "");
      const auto *cs = f.data<pav_compute_program_info>();
      EXPECT_EQ(cs->prog_mask, simd32 ? 4u : 2u);
      EXPECT_TRUE(simd32 || cs->uses_barrier);
    }
  }
  korva_simd_debug_flags = saved;
}

TEST(ScalarCompileEntries, FragmentCorpusAtEveryWidth) {
  for (unsigned verx10 : {70u, 75u, 80u}) {
    SCOPED_TRACE(verx10);
    entry_fixture f(verx10, basic_frag, sizeof(basic_frag), ZORN_SHADER_FRAGMENT);
    ASSERT_TRUE(f.request.nir);
    f.key_as<pav_fs_program_key>()->nr_color_regions = 1;
    const void *program = pav_compile_fragment_program(f.compiler, &f.request);
    ASSERT_TRUE(program) << (f.request.error_str ? f.request.error_str : "");
    const auto *fs = f.data<pav_fragment_program_info>();
    EXPECT_TRUE(fs->dispatch_8);
    EXPECT_TRUE(fs->dispatch_16);
    std::vector<uint32_t> starts = {0, fs->prog_offset_16};
    if (fs->dispatch_32)
      starts.push_back(fs->prog_offset_32);
    EXPECT_TRUE(programs_are_sound(&f.compiler->isa, program, starts,
                                   fs->base.const_data_size ? fs->base.const_data_offset
                                                            : fs->base.program_size));
  }
}

// The fragment widths under the SIMD debug mask, do32, try32 and the performance estimate: the
// SIMD8 program is compiled for its push layout even when the mask leaves it out; SIMD32 is kept
// under do32, or when the estimate gives it a better throughput than the narrower widths: the
// 32 dependent buffer reads of chain.frag wait on memory about as long at SIMD32 as at SIMD16,
// so twice the pixels take far less than twice the time, while basic.frag's throughput is no
// better at SIMD32, which is logged as inefficient. basic.frag's SIMD16 program is bound by its
// render-cache writes, so its SIMD32 program is not even compiled, unless try32 asks for it;
// pressure.frag keeps 64 registers live at SIMD8, so without SIMD16 its SIMD32 program is not
// compiled either, and try32 shows it would fail to allocate.
TEST(ScalarCompileEntries, FragmentWidths) {
  struct {
    const char *shader;
    const uint32_t *words;
    size_t bytes;
    const char *debug, *simd;
    bool d8, d16, d32;
    const char *log;
  } rows[] = {
      {"basic", basic_frag, sizeof(basic_frag), nullptr, nullptr, true, true, false,
       "SIMD32 shader inefficient (not compiled"},
      {"basic", basic_frag, sizeof(basic_frag), "try32", nullptr, true, true, false,
       "SIMD32 shader inefficient\n"},
      {"basic", basic_frag, sizeof(basic_frag), "do32", nullptr, true, true, true, nullptr},
      {"basic", basic_frag, sizeof(basic_frag), nullptr, "fs16", false, true, false, nullptr},
      {"basic", basic_frag, sizeof(basic_frag), nullptr, "fs8", true, false, false, nullptr},
      {"basic", basic_frag, sizeof(basic_frag), "do32", "fs8,fs32", true, false, true, nullptr},
      {"pressure", pressure_frag, sizeof(pressure_frag), nullptr, "fs8,fs32", true, false, false,
       "SIMD32 shader inefficient (not compiled: its registers would not fit)"},
      {"pressure", pressure_frag, sizeof(pressure_frag), "try32", "fs8,fs32", true, false, false,
       "SIMD32 shader failed to compile"},
      {"chain", chain_frag, sizeof(chain_frag), nullptr, nullptr, true, true, true, nullptr},
      {"chain", chain_frag, sizeof(chain_frag), nullptr, "fs8,fs16", true, true, false, nullptr},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.shader) + " " + (r.debug ? r.debug : "-") + " " +
                 (r.simd ? r.simd : "-"));
    simd_env env(r.debug, r.simd);
    entry_fixture f(80, r.words, r.bytes, ZORN_SHADER_FRAGMENT);
    f.key_as<pav_fs_program_key>()->nr_color_regions = 1;
    f.compiler->shader_perf_log = record_perf;
    perf_lines.clear();
    const void *program = pav_compile_fragment_program(f.compiler, &f.request);
    ASSERT_TRUE(program) << (f.request.error_str ? f.request.error_str : "");
    const auto *fs = f.data<pav_fragment_program_info>();
    EXPECT_EQ(bool(fs->dispatch_8), r.d8);
    EXPECT_EQ(bool(fs->dispatch_16), r.d16);
    EXPECT_EQ(bool(fs->dispatch_32), r.d32);
    if (r.log) {
      EXPECT_TRUE(logged(r.log));
    }
    EXPECT_EQ(logged("SIMD32 shader inefficient"), r.log && strstr(r.log, "inefficient"));
    EXPECT_EQ(logged("not compiled"), r.log && strstr(r.log, "not compiled"));
    // Every statistics record names the widest width generated.
    const unsigned programs = unsigned(r.d8) + unsigned(r.d16) + unsigned(r.d32);
    const uint32_t widest = r.d32 ? 32 : r.d16 ? 16 : 8;
    for (unsigned k = 0; k < programs; k++)
      EXPECT_EQ(f.stats[k].max_dispatch_width, widest) << k;
    EXPECT_EQ(f.stats[programs < 3 ? programs : 2].max_dispatch_width, programs < 3 ? 0u : widest);
    // The program data's start registers and register blocks of each generated width.
    EXPECT_EQ(fs->base.dispatch_grf_start_reg > 0, r.d8);
    EXPECT_EQ(fs->dispatch_grf_start_reg_16 > 0, r.d16);
    EXPECT_EQ(fs->dispatch_grf_start_reg_32 > 0, r.d32);
  }
}

// The compute corpus through the whole scalar path at every width (the entry's preparation, the
// runner's optimisation, allocation and scheduling): the allocated program, one thread per
// subgroup in lockstep, leaves the storage buffer as the IR interpreter does with the prepared
// shader.
TEST(ScalarCompileEntries, AllocatedComputeProgramsAgreeWithTheIrInterpreter) {
  // arith.comp, and pressure.comp, whose 100 live products spill at every width.
  const struct {
    const char *name;
    const uint32_t *words;
    size_t bytes;
    size_t buffer_bytes;
    bool spills;
  } shaders[] = {{"arith.comp", arith_comp, sizeof(arith_comp), 512, false},
                 {"pressure.comp", pressure_comp, sizeof(pressure_comp), 4 * (800 + 8), true}};
  for (const auto &s : shaders)
  for (unsigned verx10 : {70u, 75u, 80u}) {
    for (unsigned width : {8u, 16u, 32u}) {
      SCOPED_TRACE(std::string(s.name) + " on " + std::to_string(verx10) + " SIMD" + std::to_string(width));
      entry_fixture f(verx10, s.words, s.bytes, ZORN_SHADER_COMPUTE);
      ASSERT_TRUE(f.request.nir);
      auto *cs = f.data<pav_compute_program_info>();
      const auto *key = f.key_as<pav_cs_program_key>();
      nir_shader_ir *ir =
          pav_cs_prepare_for_width(f.compiler, key, f.request.nir, f.mem_ctx, width, false);
      for (unsigned i = 0; i < 3; i++)
        cs->local_size[i] = ir->info.workgroup_size[i];
      pav_fs_visitor *v = new pav_fs_visitor;
      pav_fs_visitor_init(v, f.compiler, &f.request, key, &cs->base, ir, width, false, false);
      const bool compiled = pav_fs_run_compute(v, true);
      ASSERT_TRUE(compiled) << v->fail_message;
      EXPECT_EQ(v->spilled, s.spills);
      scalar_allocated_program hw;
      scalar_program_allocated(v, width, &hw);

      const unsigned invocations =
          ir->info.workgroup_size[0] * ir->info.workgroup_size[1] * ir->info.workgroup_size[2];
      const unsigned threads = (invocations + width - 1) / width;
      // The subgroup id, the last parameter, is pushed behind the payload.
      const int id_slot = pav_cs_subgroup_id_param(&cs->base);
      ASSERT_GE(id_slot, 0);
      const unsigned id_byte = (v->payload->num_regs + unsigned(id_slot) / 8) * 32 + (id_slot % 8) * 4;
      for (unsigned seed = 1; seed <= 2; seed++) {
        std::mt19937 rng(seed);
        interp_buffer buf;
        buf.bytes.resize(s.buffer_bytes);
        for (size_t i = 0; i < buf.bytes.size(); i += 4) {
          const uint32_t word = rng() % 200;
          memcpy(buf.bytes.data() + i, &word, 4);
        }
        interp_config ic;
        for (unsigned i = 0; i < 3; i++)
          ic.workgroup_size[i] = ir->info.workgroup_size[i];
        ic.subgroup_size = width;
        ic.ssbos = {buf};
        ic.shared.resize(64);
        const interp_result want = interp_run(ir, ic);
        ASSERT_EQ(want.status, interp_ok) << want.message;

        scalar_interp_memory memory;
        memory.ssbos = ic.ssbos;
        memory.shared.resize(64);
        std::vector<scalar_interp_config> configs(threads);
        for (unsigned t = 0; t < threads; t++) {
          scalar_interp_config &sc = configs[t];
          sc.verx10 = verx10;
          const unsigned live = std::min(width, invocations - t * width);
          sc.exec_mask = live == 32 ? ~0u : (1u << live) - 1;
          sc.memory = &memory;
          sc.grf_init.assign(128 * 32, 0);
          memcpy(sc.grf_init.data() + id_byte, &t, 4);
          sc.max_steps = 1000000;
        }
        const std::vector<scalar_interp_result> got =
            scalar_interp_run_workgroup(hw.program, configs);
        for (const scalar_interp_result &r : got)
          ASSERT_TRUE(r.ok) << r.message << "\n" << stream_text([&](FILE *out) { v->dump_insns(out); });
        EXPECT_EQ(memory.ssbos[0].bytes, want.ssbos[0].bytes);
      }
      pav_fs_visitor_delete(v);
    }
  }
}

// A shader whose SIMD16 program cannot be allocated without spilling: with spilling refused the
// SIMD16 failure is logged and SIMD8 generated alone; when the debug mask leaves SIMD8 out, no
// width remains and the compile fails with the SIMD16 failure.
TEST(ScalarCompileEntries, FragmentWithOnlyAFailedWidthLeftFails) {
  for (const char *simd : {(const char *)nullptr, "fs16"}) {
    SCOPED_TRACE(simd ? simd : "-");
    simd_env env(nullptr, simd);
    entry_fixture f(80, pressure_frag, sizeof(pressure_frag), ZORN_SHADER_FRAGMENT);
    ASSERT_TRUE(f.request.nir);
    f.key_as<pav_fs_program_key>()->nr_color_regions = 1;
    f.request.allow_spilling = false;
    f.compiler->shader_perf_log = record_perf;
    perf_lines.clear();
    testing::internal::CaptureStderr();
    const void *program = pav_compile_fragment_program(f.compiler, &f.request);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged("SIMD16 shader failed to compile: SIMD16 FS compile failed: Failure to "
                       "register allocate."));
    EXPECT_FALSE(logged("SIMD32")) << "a failed SIMD16 leaves SIMD32 untried";
    const auto *fs = f.data<pav_fragment_program_info>();
    EXPECT_FALSE(fs->dispatch_16);
    EXPECT_FALSE(fs->dispatch_32);
    if (!simd) {
      ASSERT_TRUE(program) << f.request.error_str;
      EXPECT_TRUE(fs->dispatch_8);
    } else {
      EXPECT_EQ(program, nullptr);
      ASSERT_TRUE(f.request.error_str);
      EXPECT_NE(std::string(f.request.error_str)
                    .find("SIMD16 FS compile failed: Failure to register allocate."),
                std::string::npos)
          << f.request.error_str;
    }
  }
}

// Dual-source blending keeps generation 8 at SIMD8 and says so; generation 7.5 compiles both.
TEST(ScalarCompileEntries, DualSourceBlendingOnGeneration8IsSimd8) {
  for (unsigned verx10 : {75u, 80u}) {
    SCOPED_TRACE(verx10);
    entry_fixture f(verx10, dual_frag, sizeof(dual_frag), ZORN_SHADER_FRAGMENT);
    ASSERT_TRUE(f.request.nir);
    f.key_as<pav_fs_program_key>()->nr_color_regions = 1;
    f.compiler->shader_perf_log = record_perf;
    perf_lines.clear();
    const void *program = pav_compile_fragment_program(f.compiler, &f.request);
    ASSERT_TRUE(program) << (f.request.error_str ? f.request.error_str : "");
    const auto *fs = f.data<pav_fragment_program_info>();
    EXPECT_TRUE(fs->dual_src_blend);
    EXPECT_TRUE(fs->dispatch_8);
    EXPECT_EQ(bool(fs->dispatch_16), verx10 != 80);
    EXPECT_EQ(logged("gfx8 workaround: using SIMD8 when dual src blending."), verx10 == 80);
  }
}

// A width that spills marks itself and every wider width spilled, and those are not compiled.
TEST(ScalarCompileEntries, ComputeSpillingStopsWiderWidths) {
  simd_env env("spill_fs", nullptr);
  entry_fixture f(80, arith_comp, sizeof(arith_comp), ZORN_SHADER_COMPUTE);
  ASSERT_TRUE(pav_compile_compute_program(f.compiler, &f.request)) << f.request.error_str;
  const auto *cs = f.data<pav_compute_program_info>();
  EXPECT_EQ(cs->prog_mask, 1u);
  EXPECT_EQ(cs->prog_spilled, 7u);
  EXPECT_GE(cs->base.total_scratch, 1024u);
}

// Spilling every value of the 100-product kernel at SIMD8 needs more scratch than generation 7's
// 12 KiB a compute thread: generation 7 keeps the rest in chunks past the threads' spaces, 7.5
// threads have it in their own.
TEST(ScalarCompileEntries, ComputeScratchPastAThreadsSpaceCompiles) {
  simd_env env("spill_fs", nullptr);
  for (unsigned verx10 : {70u, 75u}) {
    SCOPED_TRACE(verx10);
    entry_fixture f(verx10, pressure_comp, sizeof(pressure_comp), ZORN_SHADER_COMPUTE);
    ASSERT_TRUE(pav_compile_compute_program(f.compiler, &f.request)) << f.request.error_str;
    EXPECT_GT(f.data<pav_compute_program_info>()->base.total_scratch, 12288u);
  }
}

// Loops whose bodies are too long for their WHILE's jump at a width on generations 7 and 7.5
// (no relay carries a loop's channels back). A single-precision body too long at SIMD32 only:
// with SIMD32 compiled and chosen (do32) that width fails alone and the SIMD16 program is taken;
// when the shader requires SIMD32 the compile fails with the jump's distance. A double-precision
// one too long at SIMD16, which the compile of a 64-invocation group tries first: SIMD8 is
// compiled then and taken. Each program taken is sound, its statistics its width's.
TEST(ScalarCompileEntries, ComputeWidthWhoseJumpsDoNotReachGivesWay) {
  struct {
    const char *shader;
    unsigned verx10;
    const char *debug;
    uint32_t required;
    uint32_t mask; // 0: the compile fails
  } rows[] = {{"f32", 75, "do32", 0, 2}, {"f32", 75, nullptr, 32, 0}, {"f64", 75, nullptr, 0, 1},
              {"f64", 70, nullptr, 0, 1}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.shader) + " " + std::to_string(r.verx10) + " " +
                 (r.debug ? r.debug : "") + " required " + std::to_string(r.required));
    simd_env env(r.debug, nullptr);
    const bool f64 = r.shader[1] == '6';
    entry_fixture f(r.verx10, f64 ? long_loop_f64_comp : long_loop_comp,
                    f64 ? sizeof(long_loop_f64_comp) : sizeof(long_loop_comp), ZORN_SHADER_COMPUTE);
    ASSERT_TRUE(f.request.nir);
    f.request.nir->info.min_subgroup_size = f.request.nir->info.max_subgroup_size = r.required;
    const void *program = pav_compile_compute_program(f.compiler, &f.request);
    const std::string error = f.request.error_str ? f.request.error_str : "";
    if (!r.mask) {
      EXPECT_EQ(program, nullptr);
      EXPECT_NE(error.find("SIMD32 CS compile failed: a jump of -"), std::string::npos) << error;
      EXPECT_NE(error.find("beyond the 262136 its field reaches"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(program) << error;
    const auto *cs = f.data<pav_compute_program_info>();
    EXPECT_EQ(cs->prog_mask, r.mask);
    const unsigned i = unsigned(__builtin_ctz(r.mask));
    EXPECT_TRUE(programs_are_sound(&f.compiler->isa, program, {cs->prog_offset[i]},
                                   cs->base.const_data_size ? cs->base.const_data_offset
                                                            : cs->base.program_size));
    EXPECT_EQ(f.stats[0].dispatch_width, 8u << i);
    EXPECT_EQ(f.stats[0].max_dispatch_width, 8u << i);
  }
}

// The fragment widths generated together give way one by one as well: a single-precision loop
// too long for its WHILE at SIMD32 (compiled with do32) leaves SIMD8 and SIMD16; a
// double-precision one too long at SIMD16 leaves SIMD8; a debug mask that allows SIMD32 alone
// leaves nothing, and the compile fails with the jump's distance (generation 8's 32-bit fields
// reach, as the long-branch loader tests show). The programs left are sound and their
// statistics records theirs.
TEST(ScalarCompileEntries, FragmentWidthWhoseJumpsDoNotReachGivesWay) {
  struct {
    const char *shader;
    unsigned verx10;
    const char *debug, *simd;
    bool d8, d16, d32; // none: the compile fails
  } rows[] = {{"f32", 75, "do32", nullptr, true, true, false},
              {"f32", 70, "do32", "fs32", false, false, false},
              {"f64", 75, nullptr, nullptr, true, false, false}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.shader) + " " + std::to_string(r.verx10) + " " +
                 (r.debug ? r.debug : "") + " " + (r.simd ? r.simd : ""));
    simd_env env(r.debug, r.simd);
    const bool f64 = r.shader[1] == '6';
    entry_fixture f(r.verx10, f64 ? long_loop_f64_frag : long_loop_frag,
                    f64 ? sizeof(long_loop_f64_frag) : sizeof(long_loop_frag), ZORN_SHADER_FRAGMENT);
    ASSERT_TRUE(f.request.nir);
    f.key_as<pav_fs_program_key>()->nr_color_regions = 1;
    f.compiler->shader_perf_log = record_perf;
    perf_lines.clear();
    const void *program = pav_compile_fragment_program(f.compiler, &f.request);
    const std::string error = f.request.error_str ? f.request.error_str : "";
    const auto *fs = f.data<pav_fragment_program_info>();
    if (!r.d8 && !r.d16 && !r.d32) {
      EXPECT_EQ(program, nullptr);
      EXPECT_NE(error.find("SIMD32 FS compile failed: a jump of -"), std::string::npos) << error;
      EXPECT_NE(error.find("beyond the 262136 its field reaches"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(program) << error;
    EXPECT_EQ(bool(fs->dispatch_8), r.d8);
    EXPECT_EQ(bool(fs->dispatch_16), r.d16);
    EXPECT_EQ(bool(fs->dispatch_32), r.d32);
    EXPECT_TRUE(logged(r.d16 ? "SIMD32 shader failed to compile: a jump of -"
                             : "SIMD16 shader failed to compile: a jump of -"));
    std::vector<uint32_t> widths, starts;
    for (uint32_t w : {8u, 16u, 32u}) {
      if ((w == 8 && r.d8) || (w == 16 && r.d16) || (w == 32 && r.d32)) {
        widths.push_back(w);
        starts.push_back(w == 8 ? 0 : w == 16 ? fs->prog_offset_16 : fs->prog_offset_32);
      }
    }
    EXPECT_TRUE(programs_are_sound(&f.compiler->isa, program, starts,
                                   fs->base.const_data_size ? fs->base.const_data_offset
                                                            : fs->base.program_size));
    for (unsigned k = 0; k < 3; k++) {
      EXPECT_EQ(f.stats[k].dispatch_width, k < widths.size() ? widths[k] : 0u) << k;
      EXPECT_EQ(f.stats[k].max_dispatch_width, k < widths.size() ? widths.back() : 0u) << k;
    }
  }
}

// Without a scalar tessellation-evaluation stage (generation 7.5) the entry compiles through
// the vec4 path, in the vec4 dispatch mode.
TEST(ScalarCompileEntries, TessEvalOnAVectorStage) {
  entry_fixture f(75, quads_tese, sizeof(quads_tese), ZORN_SHADER_TESS_EVAL);
  ASSERT_TRUE(f.request.nir);
  pav_vue_map input = {};
  pav_vue_map_build_patch(&input, f.request.nir->info.inputs_read,
                          f.request.nir->info.patch_inputs_read);
  f.request.vue_map = &input;
  EXPECT_NE(pav_compile_tess_eval_program(f.compiler, &f.request), nullptr) << f.request.error_str;
  EXPECT_EQ(f.request.error_str, nullptr);
  EXPECT_EQ(f.data<pav_tes_program_info>()->base.dispatch_mode, 2u);
}

// The shader as text, its values numbered afresh (a copy numbers them without the gaps).
std::string printed(nir_shader_ir *shader, void *mem_ctx) {
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l))
    if (nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl)
      nir_impl_reindex_values(impl);
  return nir_shader_print_to_string(shader, mem_ctx);
}

// A width's prepared shader is an earlier width's only where its own preparation could not differ
// (the same subgroup size reported, no value of the width read); the widths of one subgroup size
// share its specialisation, and the request's shader is copied only while a width still to come
// needs it as it was. Whatever the order (rising, or SIMD16 first as the entry tries it, SIMD8
// after it and SIMD16 again), each width gets the shader its own preparation makes.
TEST(ScalarCompileEntries, ComputeWidthsSharePreparationsOnlyWhereTheyCannotDiffer) {
  struct ask {
    unsigned width, later; // later: the width indices that may still be asked for after it
  };
  const ask rising[] = {{8, 6}, {16, 4}, {32, 0}};
  const ask trial[] = {{16, 5}, {8, 2}, {16, 0}};
  const struct {
    const char *name;
    const uint32_t *words;
    size_t bytes;
    uint8_t api_subgroup_size; // 0: each width reports its own
    const ask (&order)[3];
    unsigned shared, copies;
  } rows[] = {
      {"widthless.comp, subgroup size fixed", widthless_comp, sizeof(widthless_comp), 16, rising, 2, 0},
      {"widthless.comp, the width's subgroup size", widthless_comp, sizeof(widthless_comp), 0, rising, 0, 2},
      {"arith.comp, local ids from the width", arith_comp, sizeof(arith_comp), 16, rising, 0, 2},
      {"subgroup_id.comp", subgroup_id_comp, sizeof(subgroup_id_comp), 16, rising, 0, 2},
      {"widthless.comp, SIMD16 first", widthless_comp, sizeof(widthless_comp), 16, trial, 1, 0},
      {"arith.comp, SIMD16 first", arith_comp, sizeof(arith_comp), 16, trial, 0, 1},
  };
  for (const auto &r : rows)
    for (unsigned verx10 : {70u, 75u, 80u}) {
      SCOPED_TRACE(std::string(r.name) + " on " + std::to_string(verx10));
      entry_fixture f(verx10, r.words, r.bytes, ZORN_SHADER_COMPUTE);
      ASSERT_TRUE(f.request.nir);
      f.request.nir->info.api_subgroup_size = r.api_subgroup_size;
      const auto *key = f.key_as<pav_cs_program_key>();
      // Each width's own preparation, on a copy, before the preparations consume the shader.
      std::string own[3];
      for (unsigned i = 0; i < 3; i++)
        own[i] = printed(
            pav_cs_prepare_for_width(f.compiler, key, f.request.nir, f.mem_ctx, 8u << i, false),
            f.mem_ctx);
      pav_cs_preparations p = {f.compiler, key, f.request.nir, f.mem_ctx, false};
      nir_shader_ir *first[3] = {};
      for (const ask &a : r.order) {
        nir_shader_ir *got = pav_cs_prepared_for_width(&p, a.width, a.later);
        const unsigned i = a.width == 8 ? 0 : a.width == 16 ? 1 : 2;
        EXPECT_EQ(printed(got, f.mem_ctx), own[i]) << "SIMD" << a.width;
        if (first[i]) {
          EXPECT_EQ(got, first[i]) << "a width asked for again gets its preparation again";
        }
        first[i] = got;
      }
      EXPECT_EQ(p.shared, r.shared);
      EXPECT_EQ(p.copies, r.copies);
      // The last preparation takes the request's shader itself.
      EXPECT_EQ(p.state, pav_cs_preparations::PREPARED);
    }

  // Through the entry: SIMD16 compiled from SIMD8's preparation is the width picked.
  for (unsigned verx10 : {70u, 75u, 80u}) {
    SCOPED_TRACE(verx10);
    entry_fixture f(verx10, widthless_comp, sizeof(widthless_comp), ZORN_SHADER_COMPUTE);
    ASSERT_TRUE(f.request.nir);
    f.request.nir->info.api_subgroup_size = 16;
    const void *program = pav_compile_compute_program(f.compiler, &f.request);
    ASSERT_TRUE(program) << (f.request.error_str ? f.request.error_str : "");
    const auto *cs = f.data<pav_compute_program_info>();
    EXPECT_EQ(cs->prog_mask, 2u);
    EXPECT_TRUE(programs_are_sound(&f.compiler->isa, program, {cs->prog_offset[1]},
                                   cs->base.const_data_size ? cs->base.const_data_offset
                                                            : cs->base.program_size));
  }
}

// A fixed workgroup of more than eight invocations is compiled at SIMD16 first, SIMD8 only when
// that fails: either way the program and its data are those of the width compiled alone (the
// SIMD debug mask leaving the other out). widthless.comp's 64 invocations get SIMD16 without
// any SIMD8 compile; pressure.comp's 100 live products, given 64 invocations, do not fit SIMD16
// without spilling, and the failed SIMD16 trial leaves no trace in the spilled SIMD8 program.
// A specialisation whose optimisation loop settled tells the late lowering so, and the late
// lowering then leaves its own first loop out: the shader it makes is the one it makes without
// being told. The kernel's subgroup sum and its sine (under the key's trigonometric range limit)
// make the specialisation optimise at every width.
TEST(ScalarCompileEntries, LateLoweringOfASettledSpecialisationMakesTheSameShader) {
  for (unsigned verx10 : {70u, 75u, 80u})
    for (unsigned width : {8u, 16u, 32u}) {
      SCOPED_TRACE(std::to_string(verx10) + " SIMD" + std::to_string(width));
      entry_fixture f(verx10, widthless_comp, sizeof(widthless_comp), ZORN_SHADER_COMPUTE);
      ASSERT_TRUE(f.request.nir);
      auto *key = f.key_as<pav_cs_program_key>();
      key->limit_trig_input_range = true;
      nir_shader_ir *told = nir_shader_clone(f.mem_ctx, f.request.nir);
      ASSERT_TRUE(pav_nir_specialise_for_key(told, f.compiler, key, width))
          << "the specialisation optimises and its loop settles";
      nir_shader_ir *untold = nir_shader_clone(f.mem_ctx, told);
      pav_nir_late_lowering(told, f.compiler, false, key->robust_flags, true);
      pav_nir_late_lowering(untold, f.compiler, false, key->robust_flags, false);
      EXPECT_EQ(printed(told, f.mem_ctx), printed(untold, f.mem_ctx));
    }
}

// The preparation at a width leaves folding and dead-code removal out when the specialisation
// settled and the kernel reads no width values (widthless.comp), and runs them when the width's
// values went in (subgroup_id.comp): either way the shader is the one the preparation makes
// with both run and the late lowering not told that the specialisation settled.
TEST(ScalarCompileEntries, WidthPreparationMakesTheShaderOfTheFullSequence) {
  const struct {
    const char *name;
    const uint32_t *words;
    size_t bytes;
  } kernels[] = {
      {"widthless.comp", widthless_comp, sizeof(widthless_comp)},
      {"subgroup_id.comp", subgroup_id_comp, sizeof(subgroup_id_comp)},
  };
  for (const auto &k : kernels)
    for (unsigned verx10 : {70u, 75u, 80u})
      for (unsigned width : {8u, 16u, 32u}) {
        SCOPED_TRACE(std::string(k.name) + " on " + std::to_string(verx10) + " SIMD" +
                     std::to_string(width));
        entry_fixture f(verx10, k.words, k.bytes, ZORN_SHADER_COMPUTE);
        ASSERT_TRUE(f.request.nir);
        auto *key = f.key_as<pav_cs_program_key>();
        key->limit_trig_input_range = true;
        nir_shader_ir *full = nir_shader_clone(f.mem_ctx, f.request.nir);
        pav_nir_specialise_for_key(full, f.compiler, key, width);
        nir_shader_run_instr_callback(full, pav_cs_simd_intrinsic_filter,
                                      pav_cs_lower_simd_intrinsic, &width);
        nir_pass_fold_constants(full);
        nir_pass_remove_dead_code(full);
        pav_nir_late_lowering(full, f.compiler, false, key->robust_flags, false);
        nir_shader_ir *prepared =
            pav_cs_prepare_for_width(f.compiler, key, f.request.nir, f.mem_ctx, width, false);
        EXPECT_EQ(printed(prepared, f.mem_ctx), printed(full, f.mem_ctx));
      }
}

TEST(ScalarCompileEntries, ComputeSimd16TrialLeavesTheWidthCompiledAlone) {
  const struct {
    const char *name;
    const uint32_t *words;
    size_t bytes;
    const char *alone;
    uint32_t mask, spilled;
  } rows[] = {
      {"widthless.comp", widthless_comp, sizeof(widthless_comp), "cs16", 2, 0},
      {"pressure.comp", pressure_comp, sizeof(pressure_comp), "cs8", 1, 7},
  };
  struct outcome {
    pav_compute_program_info data;
    std::vector<uint32_t> params;
    std::vector<unsigned char> code;
  };
  auto compile = [](const auto &r, unsigned verx10, const char *simd, outcome *out) {
    simd_env env(nullptr, simd);
    entry_fixture f(verx10, r.words, r.bytes, ZORN_SHADER_COMPUTE);
    ASSERT_TRUE(f.request.nir);
    f.request.nir->info.workgroup_size[0] = 64;
    const void *program = pav_compile_compute_program(f.compiler, &f.request);
    ASSERT_TRUE(program) << (f.request.error_str ? f.request.error_str : "");
    out->data = *f.data<pav_compute_program_info>();
    const uint32_t *params = out->data.base.params.get();
    out->params.assign(params, params + out->data.base.nr_params);
    out->data.base.params.set(nullptr);
    out->data.base.relocs.set(nullptr);
    const auto *bytes = static_cast<const unsigned char *>(program);
    out->code.assign(bytes, bytes + out->data.base.program_size);
  };
  for (const auto &r : rows)
    for (unsigned verx10 : {75u, 80u}) {
      SCOPED_TRACE(std::string(r.name) + " on " + std::to_string(verx10));
      outcome chosen, alone;
      compile(r, verx10, nullptr, &chosen);
      compile(r, verx10, r.alone, &alone);
      EXPECT_EQ(chosen.data.prog_mask, r.mask);
      EXPECT_EQ(chosen.data.prog_spilled, r.spilled);
      EXPECT_EQ(memcmp(&chosen.data, &alone.data, sizeof chosen.data), 0);
      EXPECT_EQ(chosen.params, alone.params);
      EXPECT_EQ(chosen.code, alone.code);
    }
}

// Compute widths under the SIMD debug mask, the push-constant blocks of the subgroup id and the
// program mask.
TEST(ScalarCompileEntries, ComputeWidthsAndPushBlocks) {
  struct {
    unsigned verx10;
    const char *simd;
    uint32_t mask;
  } rows[] = {{80, "cs16", 2}, {80, "cs32", 4}, {75, "cs8", 1}, {70, "cs16", 2}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.verx10) + " " + r.simd);
    simd_env env(nullptr, r.simd);
    entry_fixture f(r.verx10, arith_comp, sizeof(arith_comp), ZORN_SHADER_COMPUTE);
    const void *program = pav_compile_compute_program(f.compiler, &f.request);
    ASSERT_TRUE(program) << (f.request.error_str ? f.request.error_str : "");
    const auto *cs = f.data<pav_compute_program_info>();
    EXPECT_EQ(cs->prog_mask, r.mask);
    EXPECT_EQ(cs->prog_spilled, 0u);
    const uint32_t n = cs->base.nr_params;
    ASSERT_GT(n, 0u) << "the subgroup id is a parameter";
    if (r.verx10 < 75) {
      EXPECT_EQ(cs->cross_thread.dwords, 0u);
      EXPECT_EQ(cs->per_thread.dwords, n);
    } else {
      EXPECT_EQ(cs->cross_thread.dwords, (n - 1) / 8 * 8);
      EXPECT_EQ(cs->per_thread.dwords, n - (n - 1) / 8 * 8);
      EXPECT_EQ(cs->per_thread.regs, 1u);
    }
    EXPECT_EQ(cs->per_thread.size, cs->per_thread.regs * 32);
    EXPECT_EQ(cs->cross_thread.size, cs->cross_thread.regs * 32);
  }
}

// The tessellation-evaluation program data, with an unset spacing taken as equal spacing rather
// than wrapping below zero.
TEST(ScalarCompileEntries, TessEvalProgramData) {
  struct {
    const char *name;
    uint32_t spacing, primitive_mode;
    bool point_mode, ccw;
    uint32_t partitioning, domain, topology;
  } rows[] = {
      {"as written: quads, equal, ccw", 1, 2, false, true, 0, 0, 2},
      {"clockwise triangles, odd", 2, 1, false, false, 1, 1, 3},
      {"isolines, even", 3, 3, false, true, 2, 2, 1},
      {"point mode", 1, 2, true, false, 0, 0, 0},
      {"spacing unset", 0, 2, false, true, 0, 0, 2},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    entry_fixture f(80, quads_tese, sizeof(quads_tese), ZORN_SHADER_TESS_EVAL);
    ASSERT_TRUE(f.request.nir);
    nir_shader_ir *ir = f.request.nir;
    ir->info.tess.spacing = r.spacing;
    ir->info.tess.primitive_mode = r.primitive_mode;
    ir->info.tess.point_mode = r.point_mode;
    ir->info.tess.ccw = r.ccw;
    auto *key = f.key_as<pav_tes_program_key>();
    key->inputs_read = ir->info.inputs_read;
    key->patch_inputs_read = ir->info.patch_inputs_read;
    pav_vue_map input = {};
    pav_vue_map_build_patch(&input, ir->info.inputs_read, ir->info.patch_inputs_read);
    f.request.vue_map = &input;
    const void *program = pav_compile_tess_eval_program(f.compiler, &f.request);
    ASSERT_TRUE(program) << (f.request.error_str ? f.request.error_str : "");
    const auto *tes = f.data<pav_tes_program_info>();
    EXPECT_EQ(tes->partitioning, r.partitioning);
    EXPECT_EQ(tes->domain, r.domain);
    EXPECT_EQ(tes->output_topology, r.topology);
    // The entry starts from no pushed input; the payload then pushes the patch slots the
    // translation reads.
    EXPECT_LE(tes->base.urb_read_length, 8u);
    EXPECT_EQ(tes->base.dispatch_mode, 3u);
    EXPECT_EQ(tes->base.urb_entry_size, uint32_t(tes->base.vue_map.slot_count * 16 + 63) / 64);
    EXPECT_EQ(tes->base.clip_distance_mask, 0u);
    EXPECT_TRUE(programs_are_sound(&f.compiler->isa, program, {0},
                                   tes->base.base.const_data_size ? tes->base.base.const_data_offset
                                                                  : tes->base.base.program_size));
  }
}

} // namespace
