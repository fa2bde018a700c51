// The debug variables: KORVA_DEBUG names and ranges, SIMD defaults and vetoes, the numeric
// variables and KORVA_VOSK, each case run through korva_debug_read_env with its environment.
#include "korva/devinfo/korva_debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

// The variables cleared around every read_with call. KORVA_VOSK is not among them; the init-once
// test sets and clears it itself.
const char *const kVariables[] = {
    "KORVA_DEBUG",
    "KORVA_SIMD_DEBUG",
    "KORVA_DEBUG_BATCH_FRAME_START",
    "KORVA_DEBUG_BATCH_FRAME_STOP",
    "KORVA_DEBUG_BKP_BEFORE_DRAW_COUNT",
    "KORVA_DEBUG_BKP_AFTER_DRAW_COUNT",
    "KORVA_SHADER_DUMP_FILTER",
    "KORVA_DEBUG_BKP_BEFORE_DISPATCH_COUNT",
    "KORVA_DEBUG_BKP_AFTER_DISPATCH_COUNT",
};

// Runs the reader with exactly the given variables set.
void read_with(std::initializer_list<std::pair<const char *, const char *>> vars) {
  // Clearing first keeps the caller's own environment out of the case, and clearing afterwards
  // keeps this case out of the next test. The parsed results live in globals, so they can still be
  // checked once the variables are gone.
  for (const char *name : kVariables)
    unsetenv(name);
  for (const auto &[name, value] : vars)
    setenv(name, value, 1);
  korva_debug_read_env();
  for (const char *name : kVariables)
    unsetenv(name);
}

// Returns the set flags in ascending order, so the expected lists must be written in ascending
// order too.
std::vector<uint32_t> set_bits() {
  std::vector<uint32_t> bits;
  for (uint32_t b = 0; b < KORVA_DEBUG_FLAG_BITS; b++) {
    if (korva_debug_flag_test(b))
      bits.push_back(b);
  }
  return bits;
}

// Both ends are included: range(57, 65) gives nine bits.
std::vector<uint32_t> range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> out;
  for (uint32_t b = first; b <= last; b++)
    out.push_back(b);
  return out;
}

// The mask has 18 bits in groups of three. The value is 0x3ffff without 0x38, so only bits 3 to 5,
// the multi-polygon widths, are off by default.
constexpr uint64_t kAllSimd = 0x3ffc7; // every width of every family, no multi-polygon width

struct debug_case {
  const char *korva_debug; // null: unset
  std::vector<uint32_t> bits;
};

TEST(KorvaDebug, NamesRangesAndClearing) {
  // Names ignore case, are split at commas or spaces and take effect from left to right; a leading
  // '-' or '~' clears instead of sets. "SHADERS -gs" sets 57 to 65 and then clears 60, and
  // "tex,-tex" ends empty while "-tex,tex" leaves bit 0. A '-' inside a name, as in
  // shaders-lineno, is part of it.
  const debug_case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"nonsense,also-not", {}},
      {"tex", {0}},
      {"TEX", {0}},
      {"fall", {2}},
      {"perf", {2}},
      {"norbc", {25}},
      {"noccs", {25}},
      {"wm", {61}},
      {"fs,wm", {61}},
      {"hs,tes", {58, 59}},
      {"shaders", range(57, 65)},
      {"SHADERS -gs", {57, 58, 59, 61, 62, 63, 64, 65}},
      {"Shaders,~gs,~cs", {57, 58, 59, 61, 62, 63, 65}},
      {"-tex", {}},
      {"tex,-tex", {}},
      {"-tex,tex", {0}},
      {"tex ,, blit", {0, 1}},
      {"do32", {69}},
      {"try32", {70}},
      {"shaders-lineno", {56}},
      {"no-oaconfig,swsb-stall,bvh_tlas_ir_as", {18, 36, 51}},
      // The width vetoes never survive.
      {"no8,no16,no32", {}},
      {"~", {}},
  };
  for (const debug_case &c : cases) {
    SCOPED_TRACE(c.korva_debug ? c.korva_debug : "(unset)");
    // Unset and empty are separate cases, and setenv cannot take a null value, so the unset case
    // passes no variable at all.
    if (c.korva_debug)
      read_with({{"KORVA_DEBUG", c.korva_debug}});
    else
      read_with({});
    EXPECT_EQ(set_bits(), c.bits);
  }
}

struct simd_case {
  const char *korva_debug;
  const char *simd_debug;
  uint64_t mask;
};

TEST(KorvaSimdDebug, DefaultsAndVetoes) {
  // Naming a width narrows only its own family: "fs16" replaces bits 0 to 2 by bit 1, giving
  // 0x3ffc2, and leaves the rest at the default. The vetoes then act across the families: no8
  // clears 0x9241, which is bits 0, 6, 9, 12 and 15. With "no8" and "fs8" together the fs group
  // ends empty, as its one remaining width is vetoed.
  const simd_case cases[] = {
      {nullptr, nullptr, kAllSimd},
      {nullptr, "fs16", 0x3ffc2},
      {nullptr, "fs8,cs32", kAllSimd & ~0x6ull & ~0xc0ull},
      {nullptr, "fs2x8", kAllSimd | 0x8},
      {nullptr, "all", 0x3ffff},
      {nullptr, "FS16", kAllSimd}, // names are case-sensitive
      {nullptr, "bogus", kAllSimd},
      {"no16", nullptr, 0x9241 | 0x24904},
      {"no8", nullptr, kAllSimd & ~0x9241ull},
      {"no8,no16,no32", nullptr, 0},
      {"no8", "fs8", kAllSimd & ~0x7ull & ~0x9241ull},
  };
  for (const simd_case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.korva_debug ? c.korva_debug : "-") << " / "
                                    << (c.simd_debug ? c.simd_debug : "-"));
    if (c.korva_debug)
      setenv("KORVA_DEBUG", c.korva_debug, 1);
    else
      unsetenv("KORVA_DEBUG");
    if (c.simd_debug)
      setenv("KORVA_SIMD_DEBUG", c.simd_debug, 1);
    else
      unsetenv("KORVA_SIMD_DEBUG");
    korva_debug_read_env();
    unsetenv("KORVA_DEBUG");
    unsetenv("KORVA_SIMD_DEBUG");
    EXPECT_EQ(korva_simd_debug_flags, c.mask);
    // The vetoes are folded into the SIMD mask and then dropped from the flags, so code that tests
    // the flags afterwards does not see them.
    EXPECT_FALSE(korva_debug_flag_test(KORVA_DEBUG_NO8));
    EXPECT_FALSE(korva_debug_flag_test(KORVA_DEBUG_NO16));
    EXPECT_FALSE(korva_debug_flag_test(KORVA_DEBUG_NO32));
  }
}

TEST(KorvaDebugNumbers, DefaultsBasesAndTruncation) {
  read_with({});
  EXPECT_EQ(korva_debug_batch_frame_start, 0u);
  // The default stop is the largest 64-bit value, so with nothing set the frame range has no upper
  // end.
  EXPECT_EQ(korva_debug_batch_frame_stop, ~uint64_t(0));
  EXPECT_EQ(korva_debug_bkp_before_draw_count, 0u);
  EXPECT_EQ(korva_debug_bkp_after_draw_count, 0u);
  EXPECT_EQ(korva_shader_dump_filter, 0u);
  EXPECT_EQ(korva_debug_bkp_before_dispatch_count, 0u);
  EXPECT_EQ(korva_debug_bkp_after_dispatch_count, 0u);

  // The base follows the prefix: 0x10 is 16 and 010 is octal 8. Parsing stops at the first
  // character that does not fit, so 12abc counts as 12.
  read_with({{"KORVA_DEBUG_BATCH_FRAME_START", "0x10"},
             {"KORVA_DEBUG_BATCH_FRAME_STOP", "010"},
             {"KORVA_DEBUG_BKP_BEFORE_DRAW_COUNT", "12abc"},
             {"KORVA_DEBUG_BKP_AFTER_DRAW_COUNT", "0x100000007"}, // truncated to 32 bits
             {"KORVA_SHADER_DUMP_FILTER", "0xfedcba9876543210"},
             {"KORVA_DEBUG_BKP_BEFORE_DISPATCH_COUNT", "abc"},    // not a number: the default
             {"KORVA_DEBUG_BKP_AFTER_DISPATCH_COUNT", "-1"}});
  EXPECT_EQ(korva_debug_batch_frame_start, 16u);
  EXPECT_EQ(korva_debug_batch_frame_stop, 8u);
  EXPECT_EQ(korva_debug_bkp_before_draw_count, 12u);
  EXPECT_EQ(korva_debug_bkp_after_draw_count, 7u);
  EXPECT_EQ(korva_shader_dump_filter, 0x7fffffffffffffffu); // strtoll saturates
  EXPECT_EQ(korva_debug_bkp_before_dispatch_count, 0u);
  // -1 is all ones in 64 bits, and the 32-bit variable keeps the lower half.
  EXPECT_EQ(korva_debug_bkp_after_dispatch_count, 0xffffffffu);
}

TEST(KorvaDebug, UnknownTokensPrintNothing) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  read_with({{"KORVA_DEBUG", "what,ever"}, {"KORVA_SIMD_DEBUG", "nope"}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(KorvaDebug, FlagForStage) {
  // Indexed by stage number. The order is not a plain offset from 57: stage 5 maps to 64, stages 6
  // and 7 to 62 and 63, stages 8 to 13 share 65, and stage 14 shares 64 with stage 5.
  const uint64_t want[15] = {57, 58, 59, 60, 61, 64, 62, 63, 65, 65, 65, 65, 65, 65, 64};
  for (int stage = 0; stage < 15; stage++)
    EXPECT_EQ(korva_debug_flag_for_stage(stage), want[stage]) << stage;
  // A stage outside the table gives the number one past the last flag, which the flag test reports
  // as not set.
  EXPECT_EQ(korva_debug_flag_for_stage(-1), uint64_t(KORVA_DEBUG_FLAG_BITS));
  EXPECT_EQ(korva_debug_flag_for_stage(15), uint64_t(KORVA_DEBUG_FLAG_BITS));
  read_with({{"KORVA_DEBUG", "shaders"}});
  // All the shader flags are on here, so a false result can only come from the out-of-range stage.
  EXPECT_FALSE(korva_debug_flag_test(korva_debug_flag_for_stage(99)));
  EXPECT_TRUE(korva_debug_flag_test(korva_debug_flag_for_stage(3)));
}

// KORVA_VOSK is read once, through the environment cache, by the first korva_debug_init_once;
// nothing else in this binary asks for it.
TEST(KorvaDebugInitOnce, ReadsOnceAndParsesVosk) {
  // Both variables must be set before the first init call, as later changes are ignored.
  setenv("KORVA_VOSK", "vs,fs", 1);
  setenv("KORVA_DEBUG", "tex", 1);
  EXPECT_EQ(korva_debug_init_once(), 0);
  // vs is bit 0 and fs is bit 4, so the mask is 1 + 16 = 0x11.
  EXPECT_EQ(korva_vosk_stage_mask, 0x11u);
  EXPECT_EQ(korva_vosk_stage_mask_low, 0x11u);
  EXPECT_TRUE(korva_vosk_parsed);
  EXPECT_TRUE(korva_debug_flag_test(KORVA_DEBUG_TEX));

  // Later calls change nothing.
  setenv("KORVA_VOSK", "all", 1);
  setenv("KORVA_DEBUG", "blit", 1);
  // The repeated call still returns 0, but the flags and the stage mask keep the values of the
  // first.
  EXPECT_EQ(korva_debug_init_once(), 0);
  EXPECT_EQ(korva_vosk_stage_mask, 0x11u);
  EXPECT_TRUE(korva_debug_flag_test(KORVA_DEBUG_TEX));
  EXPECT_FALSE(korva_debug_flag_test(KORVA_DEBUG_BLIT));
  unsetenv("KORVA_VOSK");
  unsetenv("KORVA_DEBUG");
}

} // namespace
