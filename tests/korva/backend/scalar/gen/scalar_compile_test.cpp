// The scalar pipeline of one compile: the pass order as its dump files show it, the
// register-allocation step (the scheduling tries, the fallback to the mode of least pressure with
// spilling, the failure, spilling everything, the scratch sizes), the bounded core loop, and the
// fix-ups around them (push ranges, three-source destinations, flag reads before the end of
// thread, generation-4 send dependencies, the compute SIMD intrinsics). Allocated programs run in
// the interpreter against the program before the step.
// GCC 12 at -O3 reports the inlined copies of this file's string concatenations as
// overlapping (a false -Wrestrict of the i386 build); the texts are built the plain way.
#pragma GCC diagnostic ignored "-Wrestrict"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_deref_build.h"
#include "dump_dir_kit.h"
#include "korva/backend/pav_scratch_chunks.h"
#include "listed_pass_rounds.h"
#include "perf_log_kit.h"
#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/scalar/gen/pav_fs_pipeline.h"
#include "korva/backend/scalar/ir/pav_scalar_passes.h"
#include "ra_program_kit.h"
#include "scalar_pass_fixture.h"

namespace {

// A dump file name split into its fields: "FS16-name-II-PP-pass".
struct dump_name {
  int iteration, pass;
  std::string name;
};

std::vector<dump_name> dump_names(const std::set<std::string> &files, const std::string &prefix) {
  std::vector<dump_name> out;
  for (const std::string &f : files) {
    EXPECT_EQ(f.rfind(prefix, 0), 0u) << f;
    const std::string rest = f.substr(prefix.size());
    out.push_back({std::stoi(rest.substr(0, 2)), std::stoi(rest.substr(3, 2)), rest.substr(6)});
  }
  return out;
}

bool has_dump(const std::set<std::string> &files, const std::string &name) {
  return files.count(name) != 0;
}

// ---- Pass order ------------------------------------------------------------------------------

const char *const core_names[] = {
    "remove_duplicate_mrf_writes", "opt_algebraic", "opt_cse", "opt_copy_propagation",
    "pav_opt_predicated_break", "opt_cmod_propagation", "dead_code_eliminate", "opt_peephole_sel",
    "pav_dead_control_flow_eliminate", "opt_saturate_propagation", "register_coalesce",
    "compute_to_mrf", "eliminate_find_live_channel", "compact_virtual_grfs"};

// A copy to propagate (then a dead copy for the core loop's dead-code elimination) and a value
// nothing reads (for the set-up passes' one).
const char *const small_program =
    "mov(16) vgrf0:F, g2<8;8,1>:F\n"
    "mul(16) vgrf3:F, vgrf0:F, vgrf0:F\n"
    "mov(16) vgrf1:F, vgrf0:F\n"
    "add(16) vgrf2:F, vgrf1:F, 1f\n"
    "scheduling_fence(16) null:UD, vgrf2:F\n";

TEST(ScalarCompile, PassOrderAsTheDumpFilesShowIt) {
  scratch_dir dir;
  dump_env env("optimizer", dir.path.c_str());
  ra_fixture f("gen80", 16, small_program, payload_for(16));
  f.after.nir->info.name = "po";
  pav_fs_optimize_passes(f.after.v);
  pav_fs_allocate_registers(f.after.v, true);
  ASSERT_FALSE(f.after.v->failed) << f.after.v->fail_message;
  const std::set<std::string> files = dir.files();
  std::string all;
  for (const std::string &s : files)
    all += s + "\n";
  SCOPED_TRACE(all);

  // The start, the set-up passes of iteration 0, the core loop's numbers by position (the
  // duplicate message-register pass, first, does not run at SIMD16 and still keeps number 1),
  // the allocation's dump and one scheduling try.
  for (const char *name : {"FS16-po-00-00-start", "FS16-po-00-03-dead_code_eliminate",
                           "FS16-po-01-04-opt_copy_propagation", "FS16-po-01-07-dead_code_eliminate",
                           "FS16-po-90-90-pre_register_allocate", "FS16-po-95-00-top-down"})
    EXPECT_TRUE(has_dump(files, name)) << name;
  EXPECT_FALSE(has_dump(files, "FS16-po-95-01-non-lifo"));

  int last_core = 0;
  std::vector<dump_name> tail;
  for (const dump_name &d : dump_names(files, "FS16-po-")) {
    if (d.iteration == 0 && d.pass > 0) {
      static const char *const once[] = {"", "lower_constant_loads", "split_virtual_grfs",
                                         "dead_code_eliminate", "remove_extra_rounding_modes"};
      ASSERT_LE(d.pass, 4);
      EXPECT_EQ(d.name, once[d.pass]);
    } else if (d.iteration >= 1 && d.iteration < 90) {
      last_core = std::max(last_core, d.iteration);
      tail.push_back(d);
    }
  }
  // The core loop ran until an iteration changed nothing but the registers' numbers, and the
  // passes after it carry that iteration's number.
  ASSERT_GE(last_core, 1);
  bool after_loop_seen = false;
  for (const dump_name &d : tail) {
    if (d.iteration < last_core) {
      ASSERT_GE(d.pass, 1);
      ASSERT_LE(d.pass, 14);
      EXPECT_EQ(d.name, core_names[d.pass - 1]) << d.iteration << "-" << d.pass;
    } else {
      after_loop_seen = true;
    }
  }
  EXPECT_TRUE(after_loop_seen) << "the passes after the loop dump under the last iteration";
  expect_same_results(f.before, f.after.v, 1);
}

// A loop whose passes always change something stops at the round limit.
bool always_changes(pav_fs_visitor *) { return true; }

TEST(ScalarCompile, ACoreLoopThatNeverSettlesStopsAtTheRoundLimit) {
  ra_fixture f("gen80", 8, small_program, payload_for(8));
  f.after.compiler->shader_perf_log = record_perf;
  perf_lines.clear();
  const pav_fs_listed_pass passes[] = {{"always", always_changes, nullptr}};
  int iteration = 0;
  EXPECT_FALSE(pav_fs_repeat_pass_list(f.after.v, passes, 1, &iteration));
  EXPECT_EQ(iteration, int(PAV_NIR_MAX_ROUNDS));
  EXPECT_TRUE(logged("the scalar optimisation loop stopped after 256 rounds"));
}

// Passes of a scripted list: pass k reports a change on each of its first list_changes[k] calls.
unsigned list_changes[3], list_calls[3];
template <int K> bool scripted_pass(pav_fs_visitor *) { return ++list_calls[K] <= list_changes[K]; }

// A round in which nothing has changed yet stops after the pass of the round before's last
// change; the passes before it, and every pass of a round that has changed something, still run.
TEST(ScalarCompile, PassListRoundsStopAfterThePassOfTheLastChange) {
  ra_fixture f("gen80", 8, small_program, payload_for(8));
  const pav_fs_listed_pass passes[] = {{"a", scripted_pass<0>, nullptr},
                                       {"b", scripted_pass<1>, nullptr},
                                       {"c", scripted_pass<2>, nullptr}};
  for (const listed_pass_rounds &c : LISTED_PASS_ROUNDS) {
    for (int k = 0; k < 3; k++) {
      list_changes[k] = c.changes[k];
      list_calls[k] = 0;
    }
    int iteration = 0;
    EXPECT_TRUE(pav_fs_repeat_pass_list(f.after.v, passes, 3, &iteration));
    for (int k = 0; k < 3; k++)
      EXPECT_EQ(list_calls[k], c.calls[k])
          << "pass " << k << " of changes " << c.changes[0] << c.changes[1] << c.changes[2];
    EXPECT_EQ(iteration, int(c.calls[0])) << "every round starts with the first pass";
  }
}

// A pass that only renumbers registers neither keeps the list going nor counts as the round's
// last change: a list whose other passes find nothing settles in one round, and after a round
// whose last other change was the first pass the next round stops after that pass.
TEST(ScalarCompile, ARenumberingPassDoesNotKeepAPassListGoing) {
  ra_fixture f("gen80", 8, small_program, payload_for(8));
  static unsigned renumbered;
  const pav_fs_listed_pass passes[] = {
      {"a", scripted_pass<0>, nullptr},
      {"b", scripted_pass<1>, nullptr},
      {"renumber", [](pav_fs_visitor *) { return ++renumbered != 0; }, nullptr, true}};
  struct case_row {
    unsigned changes_a, calls_a, calls_b, renumbered, iterations;
  };
  const case_row rows[] = {{0, 1, 1, 1, 1}, {1, 2, 1, 1, 2}, {2, 3, 2, 2, 3}};
  for (const case_row &c : rows) {
    list_changes[0] = c.changes_a;
    list_changes[1] = 0;
    list_calls[0] = list_calls[1] = 0;
    renumbered = 0;
    int iteration = 0;
    EXPECT_TRUE(pav_fs_repeat_pass_list(f.after.v, passes, 3, &iteration));
    EXPECT_EQ(list_calls[0], c.calls_a) << "changes " << c.changes_a;
    EXPECT_EQ(list_calls[1], c.calls_b) << "changes " << c.changes_a;
    EXPECT_EQ(renumbered, c.renumbered) << "changes " << c.changes_a;
    EXPECT_EQ(iteration, int(c.iterations)) << "changes " << c.changes_a;
  }
}

// A list that settles runs one iteration more than it changes, and skips what does not apply
// while numbering by position.
TEST(ScalarCompile, PassListsSettleAndNumberByPosition) {
  scratch_dir dir;
  dump_env env("optimizer", dir.path.c_str());
  ra_fixture f("gen80", 8, small_program, payload_for(8));
  f.after.nir->info.name = "pl";
  static int runs;
  runs = 0;
  const pav_fs_listed_pass passes[] = {
      {"never", [](pav_fs_visitor *) { return true; }, [](const pav_fs_visitor *) { return false; }},
      {"twice", [](pav_fs_visitor *) { return ++runs <= 2; }, nullptr}};
  int iteration = 4;
  EXPECT_TRUE(pav_fs_repeat_pass_list(f.after.v, passes, 2, &iteration));
  EXPECT_EQ(iteration, 7);
  EXPECT_EQ(dir.files(), (std::set<std::string>{"FS8-pl-05-02-twice", "FS8-pl-06-02-twice"}));
}

// ---- Register allocation -------------------------------------------------------------------

// A program that allocates at once: one scheduling try, in the first mode, and no pressure
// measured for a choice that is not needed.
TEST(ScalarCompile, AllocatingAtOnceTakesTheFirstMode) {
  scratch_dir dir;
  dump_env env("optimizer", dir.path.c_str());
  ra_fixture f("gen80", 8, small_program, payload_for(8));
  f.after.nir->info.name = "once";
  pav_fs_allocate_registers(f.after.v, true);
  ASSERT_FALSE(f.after.v->failed);
  EXPECT_STREQ(f.after.v->stats.schedule_mode_name, "top-down");
  EXPECT_FALSE(f.after.v->spilled);
  EXPECT_EQ(f.after.v->stats.max_register_pressure, 0u); // not tracked
  EXPECT_EQ(dir.files(), (std::set<std::string>{"FS8-once-90-90-pre_register_allocate",
                                                 "FS8-once-95-00-top-down"}));
  expect_same_results(f.before, f.after.v, 2);
}

// The pressure of one mode's order, computed apart from the step.
uint32_t pressure_of_mode(const char *device, unsigned width, const std::string &text,
                          pav_schedule_mode mode) {
  ra_fixture g(device, width, text, payload_for(width));
  pav_fs_compact_virtual_grfs(g.after.v);
  void *ctx = memctx_create(nullptr);
  pav_fs_schedule_run_mode(g.after.v, pav_fs_schedule_pre_ra(g.after.v, ctx), mode);
  memctx_free(ctx);
  return pav_fs_max_pressure(g.after.v);
}

// A chain of long-latency results each folded at once into one value: the order as written
// keeps few of them live, where the top-down list order issues them all first.
std::string with_latency_chain(const std::string &text, unsigned width, unsigned n) {
  const std::string w = "(" + std::to_string(width) + ") ";
  const std::string in = width == 8 ? "g2:F" : "g2<8;8,1>:F";
  std::string chain = "mov" + w + "vgrf500:F, " + in + "\n";
  for (unsigned k = 0; k < n; k++)
    chain += "sqrt" + w + "vgrf" + std::to_string(501 + k) + ":F, " + in + "\nadd" + w +
             "vgrf500:F, vgrf500:F, vgrf" + std::to_string(501 + k) + ":F\n";
  const size_t fence = text.rfind("scheduling_fence");
  return text.substr(0, fence) + chain + text.substr(fence, text.size() - fence - 1) +
         ", vgrf500:F\n";
}

// Programs that fail every mode: the step spills in the order of least pressure (the earliest
// mode on ties), records that mode, says so in the performance log, and the allocated program
// computes what the original did.
TEST(ScalarCompile, FailingEveryModeSpillsInTheModeOfLeastPressure) {
  const pav_schedule_mode order[] = {PAV_SCHEDULE_TOP_DOWN, PAV_SCHEDULE_NON_LIFO, PAV_SCHEDULE_NONE,
                                     PAV_SCHEDULE_LIFO};
  unsigned not_first = 0;
  for (uint64_t seed = 1; seed <= 6; seed++) {
    for (unsigned width : {8u, 16u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " SIMD" + std::to_string(width));
      ra_program p = random_ra_program(seed, width, true);
      // Half of them with a chain the top-down order holds more of.
      if (seed % 2)
        p.text = with_latency_chain(p.text, width, 40);
      uint32_t best = UINT32_MAX;
      const char *expected = nullptr;
      for (pav_schedule_mode m : order) {
        const uint32_t pressure = pressure_of_mode("gen80", width, p.text, m);
        if (pressure < best) {
          best = pressure;
          expected = pav_schedule_mode_name(m);
        }
      }
      not_first += strcmp(expected, "top-down") != 0;

      scratch_dir dir;
      dump_env env("optimizer", dir.path.c_str());
      ra_fixture f("gen80", width, p.text, payload_for(width));
      f.after.nir->info.name = "sp";
      f.after.v->track_pressure = true;
      f.after.compiler->shader_perf_log = record_perf;
      perf_lines.clear();
      pav_fs_allocate_registers(f.after.v, true);
      ASSERT_FALSE(f.after.v->failed) << f.after.v->fail_message;
      EXPECT_TRUE(f.after.v->spilled);
      EXPECT_STREQ(f.after.v->stats.schedule_mode_name, expected);
      EXPECT_GT(f.after.v->stats.max_register_pressure, f.after.v->grf_limit);
      EXPECT_TRUE(logged("fragment shader triggered register spilling.  Try reducing the number "
                         "of live scalar values to improve performance."));
      const std::string w = "FS" + std::to_string(width) + "-sp-95-";
      const std::set<std::string> files = dir.files();
      for (const char *name : {"00-top-down", "01-non-lifo", "02-none", "03-lifo"})
        EXPECT_TRUE(has_dump(files, w + name)) << name;
      // Spilled scratch: at least 1 KiB, a power of two.
      const uint32_t total = f.after.v->prog_data->total_scratch;
      EXPECT_GE(total, 1024u);
      EXPECT_EQ(total & (total - 1), 0u);
      EXPECT_GE(total, f.after.v->scratch_size);
      expect_same_results(f.before, f.after.v, seed);
    }
  }
  EXPECT_GT(not_first, 0u) << "no program chose a mode after the first";
}

TEST(ScalarCompile, WithoutSpillingAProgramThatDoesNotFitFails) {
  const ra_program p = random_ra_program(3, 8, true);
  ra_fixture f("gen80", 8, p.text, payload_for(8));
  testing::internal::CaptureStderr();
  pav_fs_allocate_registers(f.after.v, false);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(f.after.v->failed);
  EXPECT_NE(std::string(f.after.v->fail_message)
                .find("Failure to register allocate.  Reduce number of live scalar values to "
                      "avoid this."),
            std::string::npos)
      << f.after.v->fail_message;
  EXPECT_FALSE(f.after.v->spilled);
}

// spill_fs spills everything, but only where spilling is allowed.
TEST(ScalarCompile, SpillFsSpillsEverythingWhereSpillingIsAllowed) {
  dump_env env("spill_fs", nullptr);
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    ra_fixture f("gen80", 8, small_program, payload_for(8));
    pav_fs_allocate_registers(f.after.v, allow);
    ASSERT_FALSE(f.after.v->failed);
    EXPECT_EQ(f.after.v->spilled, allow);
    EXPECT_EQ(f.after.v->stats.spills > 0, allow);
    expect_same_results(f.before, f.after.v, 3);
  }
}

// The program data's scratch after one or two widths of a compile that used s bytes each; a
// width needing more than a thread can have fails and leaves the program data as it was.
struct scratch_row {
  const char *name;
  const char *device;
  zorn_shader_stage stage;
  std::vector<uint32_t> used; // per width, in compile order
  uint32_t total;
  bool last_fails = false; // the last width needs more scratch than a thread can have
};

const scratch_row scratch_rows[] = {
    {"compute 1500 on 8: the next power of two", "gen80", ZORN_SHADER_COMPUTE, {1500}, 2048},
    {"compute 1500 on 7.5: the 2048 minimum", "gen75", ZORN_SHADER_COMPUTE, {1500}, 2048},
    {"compute 100 on 7.5: the 2048 minimum", "gen75", ZORN_SHADER_COMPUTE, {100}, 2048},
    {"compute 1500 on 7.0: a multiple of 1 KiB", "gen70", ZORN_SHADER_COMPUTE, {1500}, 2048},
    {"compute 3000 on 7.0: 3 KiB rather than 4", "gen70", ZORN_SHADER_COMPUTE, {3000}, 3072},
    {"fragment 100: 1 KiB", "gen80", ZORN_SHADER_FRAGMENT, {100}, 1024},
    {"fragment 100 on 7.0: 1 KiB", "gen70", ZORN_SHADER_FRAGMENT, {100}, 1024},
    {"fragment 3000 on 7.0: a power of two", "gen70", ZORN_SHADER_FRAGMENT, {3000}, 4096},
    // A later width that needs less keeps what the earlier one needs.
    {"compute on 7.0, 3000 then 1500", "gen70", ZORN_SHADER_COMPUTE, {3000, 1500}, 3072},
    {"compute on 7.0, 1500 then 3000", "gen70", ZORN_SHADER_COMPUTE, {1500, 3000}, 3072},
    {"compute on 8, 3000 then 1500", "gen80", ZORN_SHADER_COMPUTE, {3000, 1500}, 4096},
    {"no scratch", "gen80", ZORN_SHADER_COMPUTE, {0}, 0},
    {"compute 12 KiB on 7.0: the most a thread takes", "gen70", ZORN_SHADER_COMPUTE, {12288}, 12288},
    // Past a thread's 12 KiB the rest lies in chunks past the threads' spaces.
    {"compute 12289 on 7.0: in chunks, a multiple of 1 KiB", "gen70", ZORN_SHADER_COMPUTE, {12289}, 13312},
    {"compute on 7.0, 3000 then 13000", "gen70", ZORN_SHADER_COMPUTE, {3000, 13000}, 13312},
    {"compute over 2 MiB on 7.0", "gen70", ZORN_SHADER_COMPUTE, {(2u << 20) + 1}, 0, true},
    {"compute 12289 on 7.5: a power of two", "gen75", ZORN_SHADER_COMPUTE, {12289}, 16384},
    {"fragment 2 MiB on 7.0: the most a thread takes", "gen70", ZORN_SHADER_FRAGMENT, {2u << 20}, 2u << 20},
    {"fragment over 2 MiB on 8", "gen80", ZORN_SHADER_FRAGMENT, {(2u << 20) + 1}, 0, true},
};

TEST(ScalarCompile, ScratchSizes) {
  for (const scratch_row &r : scratch_rows) {
    SCOPED_TRACE(r.name);
    uint32_t total = 0;
    for (size_t k = 0; k < r.used.size(); k++) {
      const uint32_t used = r.used[k];
      interp_fixture f(r.device, 8, r.stage);
      f.v->first_free_grf = payload_for(8);
      f.assemble("mov(8) vgrf0:UD, g2:UD\nscheduling_fence(8) null:UD, vgrf0:UD\n");
      pav_backend_shader_ensure_cfg(f.v);
      f.v->prog_data->total_scratch = total; // what the earlier widths left
      f.v->scratch_size = used;
      pav_fs_allocate_registers(f.v, true);
      const bool last = k + 1 == r.used.size();
      ASSERT_EQ(f.v->failed, last && r.last_fails);
      if (f.v->failed) {
        const std::string want = "the program needs " + std::to_string(used) +
                                 " bytes of scratch space per thread, more than the " +
                                 std::to_string(pav_fs_max_scratch_per_thread(f.v->devinfo, r.stage));
        EXPECT_NE(std::string(f.v->fail_message).find(want), std::string::npos) << f.v->fail_message;
      }
      total = f.v->prog_data->total_scratch;
    }
    EXPECT_EQ(total, r.total);
  }
}

// Generation 7's compute scratch past a thread's 12 KiB: chunk j lies j times every thread's
// 12 KiB on from the thread's own space, and a block that would straddle two chunks starts the
// next one. Other stages and generations keep one space.
TEST(ScalarCompile, ScratchChunks) {
  interp_fixture f7("gen70", 8, ZORN_SHADER_COMPUTE);
  interp_fixture f75("gen75", 8, ZORN_SHADER_COMPUTE);
  // Two subslices of 64 threads each.
  korva_device_info gen7 = *f7.v->devinfo;
  gen7.max_cs_threads = 64;
  gen7.subslice_total = 2;
  const korva_device_info *d7 = &gen7, *d75 = f75.v->devinfo;
  const uint64_t all = 128 * 12288;
  struct row {
    const char *name;
    const korva_device_info *d;
    bool compute;
    uint64_t offset, physical;
  } const rows[] = {
      {"the thread's own space", d7, true, 12287, 12287},
      {"the second chunk", d7, true, 12288, all},
      {"inside the third chunk", d7, true, 2 * 12288 + 96, 2 * all + 96},
      {"a fragment thread's space", d7, false, 40000, 40000},
      {"a 7.5 compute thread's space", d75, true, 40000, 40000},
  };
  for (const row &r : rows)
    EXPECT_EQ(pav_scratch_physical_offset(r.d, r.compute, r.offset), r.physical) << r.name;
  EXPECT_EQ(pav_scratch_place_block(d7, true, 12288 - 128, 128), 12288u - 128);
  EXPECT_EQ(pav_scratch_place_block(d7, true, 12288 - 96, 128), 12288u);
  EXPECT_EQ(pav_scratch_place_block(d7, false, 12288 - 96, 128), 12288u - 96);
  EXPECT_EQ(pav_scratch_hw_per_thread(d7, true, 40000), 12288u);
  EXPECT_EQ(pav_scratch_hw_per_thread(d7, true, 5000), 5000u);
  // Four chunks of every thread, in units of the compute scratch slots (every thread of every
  // subslice, as the description counts them when it has them).
  EXPECT_EQ(pav_scratch_buffer_per_thread(d7, true, 40000) * pav_scratch_chunk_threads(d7), 4 * all);
  korva_device_info slots = gen7;
  slots.max_scratch_ids[KORVA_SCRATCH_CS] = 192;
  EXPECT_EQ(pav_scratch_physical_offset(&slots, true, 12288 + 8), 192u * 12288 + 8);
}

// ---- Fix-ups ---------------------------------------------------------------------------------

struct push_row {
  const char *device;
  uint32_t params;
  std::vector<uint8_t> lengths, expected;
};

const push_row push_rows[] = {
    {"gen70", 64, {40, 30, 10, 0}, {40, 16, 0, 0}},
    {"gen80", 64, {40, 30, 10, 0}, {40, 16, 0, 0}},
    {"gen50", 64, {40, 30, 10, 0}, {8, 0, 0, 0}},
    {"gen80", 0, {20, 20, 20, 20}, {20, 20, 20, 4}},
    {"gen80", 57, {4, 4, 4, 4}, {4, 4, 4, 4}}, // 57 parameters take 8 registers
    // Parameters alone beyond the limit leave no room, never a wrapped length.
    {"gen50", 160, {5, 5, 0, 0}, {0, 0, 0, 0}},
    {"gen80", 600, {1, 2, 3, 4}, {0, 0, 0, 0}},
};

TEST(ScalarCompile, ConstantLocationsTrimPushRanges) {
  for (const push_row &r : push_rows) {
    SCOPED_TRACE(std::string(r.device) + " " + std::to_string(r.params));
    interp_fixture f(r.device, 8, ZORN_SHADER_COMPUTE);
    f.v->prog_data->nr_params = r.params;
    f.v->uniform_count = 5;
    for (unsigned k = 0; k < 4; k++)
      f.v->prog_data->ubo_ranges[k].length = r.lengths[k];
    pav_fs_assign_constant_locations(f.v);
    for (unsigned k = 0; k < 4; k++)
      EXPECT_EQ(f.v->prog_data->ubo_ranges[k].length, r.expected[k]) << k;
    ASSERT_NE(f.v->push_slot_map, nullptr);
    for (int k = 0; k < 5; k++)
      EXPECT_EQ(f.v->push_slot_map[k], k);
  }
}

// The optimiser lays the constants out only while no map exists (a later width imports it).
TEST(ScalarCompile, TheOptimiserLaysConstantsOutOnlyOnce) {
  interp_fixture f("gen80", 8, ZORN_SHADER_COMPUTE);
  f.assemble("mov(8) vgrf0:UD, g2:UD\nscheduling_fence(8) null:UD, vgrf0:UD\n");
  pav_backend_shader_ensure_cfg(f.v);
  int imported[2] = {1, 0};
  f.v->push_slot_map = imported;
  f.v->uniform_count = 2;
  f.v->prog_data->ubo_ranges[0].length = 200;
  pav_fs_optimize_passes(f.v);
  EXPECT_EQ(f.v->push_slot_map, imported);
  EXPECT_EQ(f.v->prog_data->ubo_ranges[0].length, 200);
}

TEST(ScalarCompile, ThreeSourceNullDestinationsGetARegister) {
  pass_fixture f("mad(16) null:F, vgrf0:F, vgrf1:F, vgrf2:F\n"
                 "cmp.l.f0.0(16) null:F, vgrf0:F, vgrf1:F\n"
                 "mad(16) vgrf3:F, vgrf0:F, vgrf1:F, vgrf2:F\n",
                 "gen80", 16);
  const uint32_t before = f.v()->alloc.count;
  (void)pav_fs_liveness(f.v());
  pav_fs_fixup_3src_null_dest(f.v());
  EXPECT_EQ(f.v()->liveness_analysis.object, nullptr) << "variables changed";
  ASSERT_EQ(f.v()->alloc.count, before + 1);
  EXPECT_EQ(f.v()->alloc.sizes[before], 2u);
  const std::vector<std::string> lines = insn_lines(f.v());
  EXPECT_EQ(lines[0], "mad(16) vgrf" + std::to_string(before) + ":F, vgrf0:F, vgrf1:F, vgrf2:F");
  EXPECT_EQ(lines[1].find("cmp.l.f0.0(16) null:F"), 0u) << lines[1];
  EXPECT_EQ(lines[2].find("mad(16) vgrf3:F"), 0u) << lines[2];
  // Nothing left to repair.
  pav_fs_fixup_3src_null_dest(f.v());
  EXPECT_EQ(f.v()->alloc.count, before + 1);
}

struct flag_row {
  const char *name;
  const char *device;
  const char *program;
  std::vector<std::string> inserted; // the moves before each end of thread
};

const flag_row flag_rows[] = {
    {"a flag read before the end of its block", "gen80lp",
     "cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\n(+f0.0) mov(8) vgrf2:F, vgrf0:F\n"
     "send(8) (mlen: 1) (EOT) null:UD, 0u, 0u, vgrf2:UD\n",
     {}},
    {"f1.0 written and never read", "gen80lp",
     "cmp.l.f1.0(8) null:F, vgrf0:F, vgrf1:F\nmov(8) vgrf2:F, vgrf0:F\n"
     "send(8) (mlen: 1) (EOT) null:UD, 0u, 0u, vgrf2:UD\n",
     {"mov(1) null:UD, arf1.0<0>:UD NoMask group0"}},
    {"both flags left written", "gen80lp",
     "cmp.l.f1.0(8) null:F, vgrf0:F, vgrf1:F\ncmp.g.f0.1(8) null:F, vgrf0:F, vgrf1:F\n"
     "mov(8) vgrf2:F, vgrf0:F\nsend(8) (mlen: 1) (EOT) null:UD, 0u, 0u, vgrf2:UD\n",
     {"mov(1) null:UD, f0.0<0>:UD NoMask group0", "mov(1) null:UD, arf1.0<0>:UD NoMask group0"}},
    {"only on the low-power platform", "gen80",
     "cmp.l.f1.0(8) null:F, vgrf0:F, vgrf1:F\nmov(8) vgrf2:F, vgrf0:F\n"
     "send(8) (mlen: 1) (EOT) null:UD, 0u, 0u, vgrf2:UD\n",
     {}},
};

TEST(ScalarCompile, FlagReadsBeforeTheEndOfThread) {
  for (const flag_row &r : flag_rows) {
    SCOPED_TRACE(r.name);
    pass_fixture f(r.program, r.device, 8);
    const std::vector<std::string> before = insn_lines(f.v());
    EXPECT_EQ(pav_fs_read_flags_before_eot(f.v()), !r.inserted.empty());
    EXPECT_EQ(cfg_check(f.v()->cfg), "");
    std::vector<std::string> expected(before.begin(), before.end() - 1);
    expected.insert(expected.end(), r.inserted.begin(), r.inserted.end());
    expected.push_back(before.back());
    EXPECT_EQ(joined(insn_lines(f.v())), joined(expected));
  }
}

// The workaround over a generation-4 program whose messages write bytes bytes each.
void resolve_send_dependencies(pass_fixture &f, uint32_t bytes) {
  pav_fs_for_each_insn(f.v(), [&](pav_scalar_insn *i) {
    if (i->mlen)
      i->size_written = bytes;
  });
  pav_fs_gfx4_send_dependency_workarounds(f.v());
  EXPECT_EQ(cfg_check(f.v()->cfg), "");
}

// Generation 4: the registers a message writes wait for an earlier write in the block and
// before a later one.
TEST(ScalarCompile, Gen4SendDependencies) {
  // After allocation: VGRF numbers are hardware registers. The message writes g10 and g11.
  pass_fixture f("mov(8) vgrf11:F, vgrf2:F\n"
                 "mov(8) vgrf3:F, vgrf4:F\n"
                 "send(8) (mlen: 1) vgrf10:UD, 0u, 0u, vgrf2:UD\n"
                 "mov(8) vgrf5:F, vgrf4:F\n"
                 "mov(8) vgrf10:F, vgrf4:F\n"
                 "mov(8) vgrf6:F, vgrf11:F\n",
                 "gen40", 8);
  resolve_send_dependencies(f, 64);
  EXPECT_EQ(joined(insn_lines(f.v())),
            joined({"mov(8) vgrf11:F, vgrf2:F", "mov(8) vgrf3:F, vgrf4:F",
                    // g11's earlier write is outstanding; g10 was never written here, and the
                    // walk reached block 0's start.
                    "mov(8) null:F, vgrf11:F", "send(8) (mlen: 1) vgrf10+0.0:UD, 0u, 0u, vgrf2:UD",
                    "mov(8) vgrf5:F, vgrf4:F",
                    // The later write of g10 waits; g11 is read after it, which clears it.
                    "mov(8) null:F, vgrf10:F", "mov(8) vgrf10:F, vgrf4:F",
                    "mov(8) vgrf6:F, vgrf11:F"}));
}

// A message in a later block resolves every register still outstanding at its block's start
// and its block's end.
TEST(ScalarCompile, Gen4SendDependenciesAtBlockEdges) {
  pass_fixture f("cmp.l.f0.0(8) null:F, vgrf0:F, vgrf1:F\n"
                 "(+f0.0) if(8)\n"
                 "mov(8) vgrf3:F, vgrf4:F\n"
                 "send(8) (mlen: 1) vgrf10:UD, 0u, 0u, vgrf2:UD\n"
                 "mov(8) vgrf5:F, vgrf4:F\n"
                 "endif(8)\n"
                 "mov(8) vgrf6:F, vgrf10:F\n",
                 "gen40", 8);
  resolve_send_dependencies(f, 32);
  const std::vector<std::string> lines = insn_lines(f.v());
  unsigned resolves = 0;
  for (const std::string &l : lines)
    resolves += l == "mov(8) null:F, vgrf10:F";
  EXPECT_EQ(resolves, 2u) << joined(lines);
}

// ---- SIMD intrinsics of compute shaders ------------------------------------------------------

unsigned count_intrinsics(nir_shader_ir *shader, uint32_t id) {
  unsigned n = 0;
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_record *fn = reinterpret_cast<nir_func_record *>(l);
    if (fn->impl)
      nir_impl_walk_insns(fn->impl, [&](nir_bblock *, nir_insn *i) {
        n += nir_insn_as_intrinsic_of(i, id) != nullptr;
      });
  }
  return n;
}

// The constants the lowering left, as values.
std::vector<uint32_t> constants(nir_shader_ir *shader) {
  std::vector<uint32_t> out;
  for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
    nir_func_record *fn = reinterpret_cast<nir_func_record *>(l);
    if (fn->impl)
      nir_impl_walk_insns(fn->impl, [&](nir_bblock *, nir_insn *i) {
        if (i->kind == nir_insn_load_const)
          out.push_back(nir_insn_as_load_const(i)->value[0].u32);
      });
  }
  return out;
}

TEST(ScalarCompile, ComputeSimdIntrinsics) {
  struct {
    uint16_t size[3];
    bool variable;
    unsigned width;
    bool subgroup_id_kept;
  } rows[] = {
      {{8, 1, 1}, false, 8, false},  {{8, 1, 1}, false, 16, false}, {{16, 2, 1}, false, 16, true},
      {{16, 2, 1}, false, 32, false}, {{4, 1, 1}, true, 32, true},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.size[0]) + "x" + std::to_string(r.size[1]) + " SIMD" +
                 std::to_string(r.width));
    static const nir_compiler_options options = {};
    nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &options, "cs");
    memcpy(b.shader->info.workgroup_size, r.size, sizeof r.size);
    b.shader->info.workgroup_size_variable = r.variable;
    nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_subgroup_id, 0, 1, 32);
    nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_simd_width_korva, 0, 1, 32);
    nir_builder_intrinsic_with_index(&b, nir_intrinsic_load_local_invocation_index, 0, 1, 32);
    unsigned width = r.width;
    EXPECT_TRUE(nir_shader_run_instr_callback(b.shader, pav_cs_simd_intrinsic_filter,
                                              pav_cs_lower_simd_intrinsic, &width));
    EXPECT_EQ(count_intrinsics(b.shader, nir_intrinsic_load_simd_width_korva), 0u);
    EXPECT_EQ(count_intrinsics(b.shader, nir_intrinsic_load_subgroup_id), r.subgroup_id_kept ? 1u : 0u);
    EXPECT_EQ(count_intrinsics(b.shader, nir_intrinsic_load_local_invocation_index), 1u);
    std::vector<uint32_t> want = {r.width};
    if (!r.subgroup_id_kept)
      want.insert(want.begin(), 0u);
    EXPECT_EQ(constants(b.shader), want);
    memctx_free(b.shader);
  }
}

} // namespace
