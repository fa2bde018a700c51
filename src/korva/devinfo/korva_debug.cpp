// Reading the debug variables of the driver.
#include "korva/devinfo/korva_debug.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "util/config/debug_options.h"
#include "util/os/env.h"
#include "util/threads/threads.h"

// Turns the debug environment variables into the process-wide globals below. korva_debug_init_once
// runs korva_debug_read_env and then parse_vosk, each under its own once flag. The first clears
// the flag words, lets parse_korva_debug edit them through set_bit, and builds the SIMD mask from
// its name list, the per-family defaults and the width vetoes. The globals are written without
// locks, so code should read them only after korva_debug_init_once has returned in its thread.
uint32_t korva_debug_flags[3];
uint64_t korva_simd_debug_flags;
uint64_t korva_debug_batch_frame_start;
// Same value as the default that korva_debug_read_env gets by casting -1, so the stop frame is
// already unlimited before the variables are read.
uint64_t korva_debug_batch_frame_stop = ~uint64_t(0);
uint32_t korva_debug_bkp_before_draw_count;
uint32_t korva_debug_bkp_after_draw_count;
uint64_t korva_shader_dump_filter;
uint32_t korva_debug_bkp_before_dispatch_count;
uint32_t korva_debug_bkp_after_dispatch_count;
uint64_t korva_vosk_stage_mask;
uint32_t korva_vosk_stage_mask_low;
bool korva_vosk_parsed;

namespace {

// A KORVA_DEBUG name sets or clears every bit from first to last.
struct debug_name {
  const char *name;
  uint32_t first;
  uint32_t last;
};

// Names may share a bit, so "fs,~wm" leaves bit 61 clear. Only "shaders" spans several bits: 57 to
// 65, which crosses from word 1 into word 2 at bit 64. The lookup takes the first matching row, so
// a repeated name would hide the later one.
constexpr debug_name kDebugNames[] = {
    {"tex", 0, 0},
    {"blit", 1, 1},
    {"fall", 2, 2},
    {"perf", 2, 2},
    {"perfmon", 3, 3},
    {"bat", 4, 4},
    {"buf", 5, 5},
    {"fs", 61, 61},
    {"gs", 60, 60},
    {"sync", 6, 6},
    {"sf", 7, 7},
    {"submit", 8, 8},
    {"wm", 61, 61},
    {"urb", 9, 9},
    {"vs", 57, 57},
    {"clip", 10, 10},
    {"no16", 67, 67},
    {"blorp", 13, 13},
    {"nodualobj", 14, 14},
    {"optimizer", 15, 15},
    {"mda", 16, 16},
    {"ann", 17, 17},
    {"no8", 66, 66},
    {"no-oaconfig", 18, 18},
    {"no-fill-opt", 19, 19},
    {"spill_fs", 20, 20},
    {"spill_vec4", 21, 21},
    {"cs", 64, 64},
    {"hex", 22, 22},
    {"nocompact", 23, 23},
    {"hs", 58, 58},
    {"tcs", 58, 58},
    {"ds", 59, 59},
    {"tes", 59, 59},
    {"l3", 24, 24},
    {"do32", 69, 69},
    {"norbc", 25, 25},
    {"noccs", 25, 25},
    {"noccs-modifier", 27, 27},
    {"nohiz", 26, 26},
    {"color", 28, 28},
    {"reemit", 29, 29},
    {"soft64", 30, 30},
    {"bt", 31, 31},
    {"pc", 32, 32},
    {"nofc", 33, 33},
    {"no32", 68, 68},
    {"shaders", 57, 65},
    {"rt", 65, 65},
    {"rt_notrace", 55, 55},
    {"bvh_blas", 46, 46},
    {"bvh_tlas", 47, 47},
    {"bvh_blas_ir_hdr", 48, 48},
    {"bvh_tlas_ir_hdr", 49, 49},
    {"bvh_blas_ir_as", 50, 50},
    {"bvh_tlas_ir_as", 51, 51},
    {"bvh_no_build", 52, 52},
    {"task", 62, 62},
    {"mesh", 63, 63},
    {"stall", 11, 11},
    {"no-resource-barrier", 12, 12},
    {"capture-all", 34, 34},
    {"perf-symbol-names", 35, 35},
    {"swsb-stall", 36, 36},
    {"heaps", 37, 37},
    {"qsf", 38, 38},
    {"sparse", 39, 39},
    {"draw_bkp", 40, 40},
    {"dispatch_bkp", 41, 41},
    {"bat-stats", 42, 42},
    {"reg-pressure", 43, 43},
    {"shader-print", 44, 44},
    {"cl-quiet", 45, 45},
    {"no-send-gather", 53, 53},
    {"no-vrt", 54, 54},
    {"shaders-lineno", 56, 56},
    {"try32", 70, 70},
};
// Adding or removing a row means changing this count as well.
static_assert(std::size(kDebugNames) == 77);

// The null name ends the table, because the parser is given no length. The 2x8, 4x8 and 2x16 forms
// belong to no family and no width mask below, so neither the defaults nor the vetoes touch them.
constexpr util_flag_name_entry kSimdNames[] = {
    {"fs8", KORVA_SIMD_FS8},     {"fs16", KORVA_SIMD_FS16},     {"fs32", KORVA_SIMD_FS32},
    {"fs2x8", KORVA_SIMD_FS2X8}, {"fs4x8", KORVA_SIMD_FS4X8},   {"fs2x16", KORVA_SIMD_FS2X16},
    {"cs8", KORVA_SIMD_CS8},     {"cs16", KORVA_SIMD_CS16},     {"cs32", KORVA_SIMD_CS32},
    {"ts8", KORVA_SIMD_TS8},     {"ts16", KORVA_SIMD_TS16},     {"ts32", KORVA_SIMD_TS32},
    {"ms8", KORVA_SIMD_MS8},     {"ms16", KORVA_SIMD_MS16},     {"ms32", KORVA_SIMD_MS32},
    {"rt8", KORVA_SIMD_RT8},     {"rt16", KORVA_SIMD_RT16},     {"rt32", KORVA_SIMD_RT32},
    {nullptr, 0},
};

// Each value is 1 << stage, so "tes" is 1 << 2 = 0x4. "all" is the union of the four rows above
// it: 0x1 + 0x4 + 0x10 + 0x20 = 0x35.
constexpr util_debug_flag_entry kVoskNames[] = {
    {"vs", 0x1, "Use vosk for vertex shaders"},
    {"tes", 0x4, "Use vosk for tessellation evaluation shaders"},
    {"fs", 0x10, "Use vosk for fragment shaders"},
    {"cs", 0x20, "Use vosk for compute shaders"},
    {"all", 0x35, "Use vosk for supported shader stages"},
    {nullptr, 0, nullptr},
};

// SIMD families: when the user named no width of a family, it gets all three.
constexpr uint64_t kSimdFamilies[] = {
    KORVA_SIMD_FS8 | KORVA_SIMD_FS16 | KORVA_SIMD_FS32, KORVA_SIMD_CS8 | KORVA_SIMD_CS16 | KORVA_SIMD_CS32,
    KORVA_SIMD_TS8 | KORVA_SIMD_TS16 | KORVA_SIMD_TS32, KORVA_SIMD_MS8 | KORVA_SIMD_MS16 | KORVA_SIMD_MS32,
    KORVA_SIMD_RT8 | KORVA_SIMD_RT16 | KORVA_SIMD_RT32,
};

// These masks cut across the families: one bit per family for a given width, which a width veto
// removes in one step.
constexpr uint64_t kSimd8 = KORVA_SIMD_FS8 | KORVA_SIMD_CS8 | KORVA_SIMD_TS8 | KORVA_SIMD_MS8 | KORVA_SIMD_RT8;
constexpr uint64_t kSimd16 = KORVA_SIMD_FS16 | KORVA_SIMD_CS16 | KORVA_SIMD_TS16 | KORVA_SIMD_MS16 | KORVA_SIMD_RT16;
constexpr uint64_t kSimd32 = KORVA_SIMD_FS32 | KORVA_SIMD_CS32 | KORVA_SIMD_TS32 | KORVA_SIMD_MS32 | KORVA_SIMD_RT32;
static_assert(kSimd8 == 0x9241 && kSimd16 == 0x12482 && kSimd32 == 0x24904);

// Bit 66, for example, is bit 2 of word 2. There is no range check, so the bit must be below 96.
void set_bit(uint32_t bit, bool value) {
  const uint32_t mask = 1u << (bit % 32);
  if (value)
    korva_debug_flags[bit / 32] |= mask;
  else
    korva_debug_flags[bit / 32] &= ~mask;
}

bool bit_set(uint32_t bit) { return korva_debug_flag_test(bit); }

// Applies the list from left to right, so later names override earlier ones: "shaders,~vs" ends
// with bits 58 to 65 set and 57 clear. Names match without regard to case, and unknown ones are
// skipped silently.
void parse_korva_debug(const char *value) {
  // strtok_r writes terminators into its input, so it must work on a copy and not on the
  // environment string.
  char *copy = strdup(value);
  if (!copy)
    return;
  char *save = nullptr;
  // Commas and spaces both separate names, and a run of them counts as one separator.
  for (char *tok = strtok_r(copy, ", ", &save); tok; tok = strtok_r(nullptr, ", ", &save)) {
    bool value_to_set = true;
    if (tok[0] == '~' || tok[0] == '-') {
      value_to_set = false;
      tok++;
    }
    for (const debug_name &row : kDebugNames) {
      if (strcasecmp(tok, row.name) != 0)
        continue;
      // The range includes its last bit; single-bit rows run this once.
      for (uint32_t b = row.first; b <= row.last; b++)
        set_bit(b, value_to_set);
      break;
    }
  }
  free(copy);
}

once_flag read_env_once = ONCE_FLAG_INIT;
once_flag vosk_once = ONCE_FLAG_INIT;

void parse_vosk() {
  const char *value = util_debug_option_string_cached("KORVA_VOSK", nullptr);
  korva_vosk_stage_mask = debug_parse_flags_option("KORVA_VOSK", value, kVoskNames, 0);
  korva_vosk_parsed = true;
  // Keeps the low 32 bits; every value in kVoskNames fits in them.
  korva_vosk_stage_mask_low = static_cast<uint32_t>(korva_vosk_stage_mask);
}

} // namespace

void korva_debug_read_env(void) {
  // Names only edit single bits, so the words must start from zero for the result to depend on the
  // environment alone.
  memset(korva_debug_flags, 0, sizeof(korva_debug_flags));
  const char *debug = util_env_get("KORVA_DEBUG");
  if (debug && *debug)
    parse_korva_debug(debug);

  // Kept in a local until the defaults and vetoes are applied, so the global receives only the
  // final mask.
  uint64_t simd = util_parse_flag_list(util_env_get("KORVA_SIMD_DEBUG"), kSimdNames);

  korva_debug_batch_frame_start = static_cast<uint64_t>(util_debug_option_number("KORVA_DEBUG_BATCH_FRAME_START", 0));
  // The default of -1 becomes all ones in the unsigned cast.
  korva_debug_batch_frame_stop = static_cast<uint64_t>(util_debug_option_number("KORVA_DEBUG_BATCH_FRAME_STOP", -1));
  korva_debug_bkp_before_draw_count =
      static_cast<uint32_t>(util_debug_option_number("KORVA_DEBUG_BKP_BEFORE_DRAW_COUNT", 0));
  korva_debug_bkp_after_draw_count =
      static_cast<uint32_t>(util_debug_option_number("KORVA_DEBUG_BKP_AFTER_DRAW_COUNT", 0));
  korva_shader_dump_filter = static_cast<uint64_t>(util_debug_option_number("KORVA_SHADER_DUMP_FILTER", 0));
  korva_debug_bkp_before_dispatch_count =
      static_cast<uint32_t>(util_debug_option_number("KORVA_DEBUG_BKP_BEFORE_DISPATCH_COUNT", 0));
  korva_debug_bkp_after_dispatch_count =
      static_cast<uint32_t>(util_debug_option_number("KORVA_DEBUG_BKP_AFTER_DISPATCH_COUNT", 0));

  // With "fs16" alone, the FS family stays at 0x2 and the other four get all their widths. This
  // must run before the vetoes: afterwards it would refill a family that a veto had emptied, so
  // "fs8" together with no8 would bring back all FS widths instead of leaving none.
  for (uint64_t family : kSimdFamilies) {
    if ((simd & family) == 0)
      simd |= family;
  }
  // With no SIMD names given, the mask is 0x3FFC7 here, and no8 reduces it to 0x36D86.
  if (bit_set(KORVA_DEBUG_NO8))
    simd &= ~kSimd8;
  if (bit_set(KORVA_DEBUG_NO16))
    simd &= ~kSimd16;
  if (bit_set(KORVA_DEBUG_NO32))
    simd &= ~kSimd32;
  // Must follow the three tests above. From here on korva_debug_flag_test reports these bits as
  // clear, and the vetoes show only in the SIMD mask.
  set_bit(KORVA_DEBUG_NO8, false);
  set_bit(KORVA_DEBUG_NO16, false);
  set_bit(KORVA_DEBUG_NO32, false);
  korva_simd_debug_flags = simd;
}

// call_once returns only when the callback has finished, whichever thread ran it, so each caller
// finds the globals complete. Later calls do not read the environment again.
int korva_debug_init_once(void) {
  call_once(&read_env_once, korva_debug_read_env);
  // Under its own once-guard, so that two first callers do not both parse it.
  call_once(&vosk_once, parse_vosk);
  return 0;
}

// Returns a bit number for korva_debug_flag_test, not a mask. Stages 8 to 13 share the RT bit, and
// stage 14 shares the CS bit, so "cs" covers kernels too.
uint64_t korva_debug_flag_for_stage(int stage) {
  static constexpr uint64_t kStageBits[] = {
      KORVA_DEBUG_VS,   KORVA_DEBUG_TCS,  KORVA_DEBUG_TES, KORVA_DEBUG_GS, KORVA_DEBUG_FS,
      KORVA_DEBUG_CS,   KORVA_DEBUG_TASK, KORVA_DEBUG_MESH, KORVA_DEBUG_RT, KORVA_DEBUG_RT,
      KORVA_DEBUG_RT,   KORVA_DEBUG_RT,   KORVA_DEBUG_RT,  KORVA_DEBUG_RT, KORVA_DEBUG_CS,
  };
  // The result 96 makes korva_debug_flag_test answer false without indexing past the three flag
  // words.
  if (stage < 0 || stage >= static_cast<int>(std::size(kStageBits)))
    return KORVA_DEBUG_FLAG_BITS;
  return kStageBits[stage];
}
