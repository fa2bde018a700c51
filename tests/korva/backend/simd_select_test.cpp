// Compute SIMD-width selection as a table of the selection's edge cases: which widths a compile
// tries, the exact reason of each refused one, the pick, the masks left in the program data and
// the failure text; and the replay at dispatch for other workgroup sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "backend_devices.h"
#include "korva/backend/pav_simd_select.h"
#include "korva/devinfo/korva_debug.h"
#include "util/mem/memctx.h"

namespace {

constexpr const char *kSpill = "Would spill";
constexpr const char *kRequired = "Different than required dispatch width";
constexpr const char *kFits = "Workgroup size already fits in smaller SIMD";
constexpr const char *kThreads = "Would need more than max_threads to fit all invocations";
constexpr const char *kNo32 = "SIMD32 not required (use KORVA_DEBUG=do32 to force)";
constexpr const char *kDisabled = "Disabled by KORVA_DEBUG environment variable";

// Sets the debug flags a row asks for and restores the process's own afterwards.
class SimdSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    korva_debug_init_once();
    memcpy(saved_flags_, korva_debug_flags, sizeof(saved_flags_));
    saved_simd_ = korva_simd_debug_flags;
  }
  void TearDown() override {
    memcpy(korva_debug_flags, saved_flags_, sizeof(saved_flags_));
    korva_simd_debug_flags = saved_simd_;
  }
  static void set_debug(bool do32, uint64_t simd) {
    const uint32_t bit = 1u << (KORVA_DEBUG_DO32 % 32);
    if (do32)
      korva_debug_flags[KORVA_DEBUG_DO32 / 32] |= bit;
    else
      korva_debug_flags[KORVA_DEBUG_DO32 / 32] &= ~bit;
    korva_simd_debug_flags = simd;
  }

 private:
  uint32_t saved_flags_[3];
  uint64_t saved_simd_;
};

constexpr uint64_t kAllCs = KORVA_SIMD_CS8 | KORVA_SIMD_CS16 | KORVA_SIMD_CS32;

TEST_F(SimdSelect, CompileSelectionEdgeCases) {
  struct row {
    const char *what;
    uint32_t size[3];
    uint32_t required;
    int spill_from; // widths from this index on spill when compiled
    int fail_at;    // this width's compile fails with "failed"; -1 none
    bool do32;
    uint64_t simd;
    int threads; // max_cs_workgroup_threads
    const char *reasons[3];
    int pick;
    uint32_t mask, spilled;
    bool barrier = false; // the shader waits at workgroup barriers
  } rows[] = {
    {"8 invocations", {8, 1, 1}, 0, 3, -1, false, kAllCs, 64, {"", kFits, kNo32}, 0, 1, 0},
    {"8 invocations, do32", {8, 1, 1}, 0, 3, -1, true, kAllCs, 64, {"", kFits, ""}, 2, 5, 0},
    {"SIMD8 spilled", {64, 1, 1}, 0, 0, -1, false, kAllCs, 64, {"", kSpill, kSpill}, 0, 1, 7},
    {"SIMD16 spilled", {64, 1, 1}, 0, 1, -1, true, kAllCs, 64, {"", "", kSpill}, 0, 3, 6},
    {"variable size", {0, 0, 0}, 0, 3, -1, false, kAllCs, 64, {"", "", ""}, 2, 7, 0},
    {"variable size, required 16, SIMD8 spills", {0, 0, 0}, 16, 0, -1, false, kAllCs, 64,
     {"", "", ""}, 2, 7, 7},
    {"variable size, KORVA_SIMD_DEBUG=cs16", {0, 0, 0}, 0, 3, -1, false, KORVA_SIMD_CS16, 64,
     {kDisabled, "", kDisabled}, 1, 2, 0},
    {"required width 16", {64, 1, 1}, 16, 3, -1, false, kAllCs, 64,
     {kRequired, "", kRequired}, 1, 2, 0},
    {"1024 invocations, 64 threads", {32, 32, 1}, 0, 3, -1, false, kAllCs, 64,
     {kThreads, "", kNo32}, 1, 2, 0},
    {"1024 invocations, 16 threads", {1024, 1, 1}, 0, 3, -1, true, kAllCs, 16,
     {kThreads, kThreads, kThreads}, -1, 0, 0},
    {"no8", {64, 1, 1}, 0, 3, -1, false, KORVA_SIMD_CS16 | KORVA_SIMD_CS32, 64,
     {kDisabled, "", kNo32}, 1, 2, 0},
    {"SIMD8 fails to compile", {64, 1, 1}, 0, 3, 0, false, kAllCs, 64, {"failed", "", kNo32}, 1,
     2, 0},
    // A group that waits at barriers runs in the width whose one thread holds it, whose barriers
    // wait for no other thread, spilled or not; groups of more than 32 as before.
    {"1x32 with barriers", {1, 32, 1}, 0, 3, -1, false, kAllCs, 64, {"", "", ""}, 2, 7, 0, true},
    {"1x32 with barriers, SIMD32 spills", {1, 32, 1}, 0, 2, -1, false, kAllCs, 64, {"", "", ""}, 2,
     7, 4, true},
    {"1x32 with barriers, SIMD8 spilled", {1, 32, 1}, 0, 0, -1, false, kAllCs, 64, {"", kSpill, ""},
     2, 5, 7, true},
    {"12 with barriers, SIMD8 spilled", {12, 1, 1}, 0, 0, -1, false, kAllCs, 64, {"", "", kSpill}, 1,
     3, 7, true},
    {"1x32 with barriers, SIMD32 fails", {1, 32, 1}, 0, 3, 2, false, kAllCs, 64, {"", "", "failed"},
     1, 3, 0, true},
    {"64 with barriers", {64, 1, 1}, 0, 3, -1, false, kAllCs, 64, {"", "", kNo32}, 1, 3, 0, true},
    {"16 with barriers", {16, 1, 1}, 0, 3, -1, false, kAllCs, 64, {"", "", kFits}, 1, 3, 0, true},
    {"1x32 with barriers, no32", {1, 32, 1}, 0, 3, -1, false, KORVA_SIMD_CS8 | KORVA_SIMD_CS16, 64,
     {"", "", kDisabled}, 1, 3, 0, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    set_debug(r.do32, r.simd);
    korva_device_info d = backend_devinfo(80, KORVA_PLATFORM_VMR, true, true);
    d.max_cs_workgroup_threads = r.threads;
    pav_compute_program_info p = {};
    memcpy(p.local_size, r.size, sizeof(r.size));
    pav_simd_selection_state s = {};
    s.device = &d;
    s.prog_data = &p;
    s.required_width = r.required;
    s.group_barrier = r.barrier;
    for (unsigned i = 0; i < 3; i++) {
      if (!pav_simd_should_compile(&s, i))
        continue;
      if (int(i) == r.fail_at)
        s.error[i] = "failed"; // the compile's own error text
      else
        pav_simd_mark_compiled(&s, i, int(i) >= r.spill_from);
    }
    for (unsigned i = 0; i < 3; i++)
      EXPECT_STREQ(s.error[i] ? s.error[i] : "", r.reasons[i]) << "SIMD" << (8 << i);
    EXPECT_EQ(pav_simd_pick_width(&s), r.pick);
    EXPECT_EQ(p.prog_mask, r.mask);
    EXPECT_EQ(p.prog_spilled, r.spilled);
  }
}

TEST_F(SimdSelect, FailureMessageQuotesEveryReason) {
  set_debug(false, kAllCs);
  korva_device_info d = backend_devinfo(80, KORVA_PLATFORM_VMR, true, true);
  d.max_cs_workgroup_threads = 16;
  pav_compute_program_info p = {};
  p.local_size[0] = 1024;
  p.local_size[1] = p.local_size[2] = 1;
  pav_simd_selection_state s = {};
  s.device = &d;
  s.prog_data = &p;
  for (unsigned i = 0; i < 3; i++)
    EXPECT_FALSE(pav_simd_should_compile(&s, i));
  ASSERT_EQ(pav_simd_pick_width(&s), -1);
  void *ctx = memctx_create(nullptr);
  EXPECT_STREQ(pav_simd_failure_message(&s, ctx),
               "Can't compile shader: SIMD8 'Would need more than max_threads to fit all "
               "invocations', SIMD16 'Would need more than max_threads to fit all invocations' "
               "and SIMD32 'Would need more than max_threads to fit all invocations'.\n");
  // A width never tried has no text.
  pav_simd_selection_state untried = {};
  untried.error[0] = "out of registers";
  EXPECT_STREQ(pav_simd_failure_message(&untried, ctx),
               "Can't compile shader: SIMD8 'out of registers', SIMD16 '' and SIMD32 ''.\n");
  memctx_free(ctx);
}

// At dispatch: the program's own size takes the compile's pick; another size replays the
// selection over the widths that compiled, so a width whose threads exceed the limit is not
// selectable even though it compiled. The program data is only read.
TEST_F(SimdSelect, DispatchReplaysTheSelectionForOtherSizes) {
  set_debug(false, kAllCs);
  korva_device_info d = backend_devinfo(80, KORVA_PLATFORM_VMR, true, true);
  d.max_cs_workgroup_threads = 32;
  struct row {
    uint32_t compiled_size[3];
    uint32_t mask, spilled;
    bool own;
    uint32_t size[3];
    int width;
  } rows[] = {
    {{8, 1, 1}, 3, 0, true, {0, 0, 0}, 1},       // the widest compiled that did not spill
    {{8, 1, 1}, 3, 2, true, {0, 0, 0}, 0},       // SIMD16 spilled
    {{8, 1, 1}, 3, 0, false, {8, 1, 1}, 1},      // the same size as compiled
    {{8, 1, 1}, 3, 0, false, {512, 1, 1}, 1},    // 64 SIMD8 threads are too many
    {{8, 1, 1}, 1, 0, false, {512, 1, 1}, -1},   // only SIMD8 compiled
    {{8, 1, 1}, 7, 0, false, {1024, 1, 1}, 2},   // 32 SIMD32 threads; SIMD32 is not needed but
                                                 // the only width that fits
    {{0, 0, 0}, 7, 0, false, {16, 1, 1}, 1},     // variable size: 16 already fit SIMD16
    {{0, 0, 0}, 7, 1, false, {64, 1, 1}, 0},     // SIMD8 spilled: the wider would too
    {{0, 0, 0}, 7, 0, false, {2048, 1, 1}, -1},  // 64 SIMD32 threads
  };
  for (const row &r : rows) {
    char trace[64];
    snprintf(trace, sizeof(trace), "%u mask %u", r.size[0], r.mask);
    SCOPED_TRACE(trace);
    pav_compute_program_info p = {};
    memcpy(p.local_size, r.compiled_size, sizeof(r.compiled_size));
    p.prog_mask = r.mask;
    p.prog_spilled = r.spilled;
    const pav_compute_program_info before = p;
    EXPECT_EQ(pav_simd_width_for_group(&d, &p, r.own ? nullptr : r.size), r.width);
    EXPECT_EQ(memcmp(&p, &before, sizeof(p)), 0);
  }
}

} // namespace
