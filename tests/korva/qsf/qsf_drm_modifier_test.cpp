// DRM format modifiers: the table, its encoding against the generic DRM header, and the
// ranking per generation, debug flag and override.
#include <gtest/gtest.h>

#include <cstdlib>
#include <drm_fourcc.h>

#include "korva/devinfo/korva_debug.h"
#include "korva/qsf/qsf_drm_modifier.h"
#include "qsf_test_devices.h"

// The GPU maker is vendor 1 of the modifier encoding.
#define DRM_FORMAT_MOD_VENDOR_KORVA 0x01

namespace {

// Checks the modifier encoding, the table lookup and the ranking for several devices. Ranking
// depends on process-wide state as well as on the device: the debug flag words and the
// KORVA_MODIFIER_OVERRIDE variable. The fixture therefore saves the flags and clears the variable
// before each test, then restores the flags and clears the variable afterwards, so that no test
// affects the next.
class QsfDrmModifier : public testing::Test {
protected:
  void SetUp() override {
    // Initialising comes before saving, so that the saved words are the initialised flags.
    korva_debug_init_once();
    saved_[0] = korva_debug_flags[0];
    saved_[1] = korva_debug_flags[1];
    saved_[2] = korva_debug_flags[2];
    // An override already set in the caller's environment would otherwise decide all the scores.
    unsetenv("KORVA_MODIFIER_OVERRIDE");
  }
  void TearDown() override {
    korva_debug_flags[0] = saved_[0];
    korva_debug_flags[1] = saved_[1];
    korva_debug_flags[2] = saved_[2];
    unsetenv("KORVA_MODIFIER_OVERRIDE");
  }
  static void set_flag(uint32_t bit) {
    // Flags are numbered across 32-bit words: bit 37 is bit 5 of word 1. Numbers below 96 fall in
    // the three words that the fixture restores.
    korva_debug_flags[bit / 32] |= 1u << (bit % 32);
  }
  uint32_t saved_[3];
};

TEST_F(QsfDrmModifier, EncodingMatchesTheDrmHeader) {
  EXPECT_EQ(QSF_DRM_FORMAT_MOD_LINEAR, DRM_FORMAT_MOD_LINEAR);
  EXPECT_EQ(QSF_DRM_FORMAT_MOD_INVALID, DRM_FORMAT_MOD_INVALID);
  // fourcc_mod_code pastes its first argument into the name of the vendor macro, which is why that
  // macro is defined above. Code 3 gives 0x0100000000000003, with the vendor in the top byte.
  for (uint64_t code = 0; code <= 17; code++)
    EXPECT_EQ(qsf_drm_vendor_modifier(code), fourcc_mod_code(KORVA, code));
}

TEST_F(QsfDrmModifier, Lookup) {
  const qsf_drm_modifier_info *linear = qsf_find_drm_modifier_info(0);
  ASSERT_NE(linear, nullptr);
  EXPECT_STREQ(linear->name, "DRM_FORMAT_MOD_NONE");
  // A code can be encoded and still have no table entry.
  EXPECT_EQ(qsf_find_drm_modifier_info(fourcc_mod_code(KORVA, 3)), nullptr);
  EXPECT_EQ(qsf_find_drm_modifier_info(DRM_FORMAT_MOD_INVALID), nullptr);
  const qsf_drm_modifier_info *cc = qsf_find_drm_modifier_info(fourcc_mod_code(KORVA, 15));
  ASSERT_NE(cc, nullptr);
  EXPECT_STREQ(cc->name, "VEXA_FORMAT_MOD_4_TILED_P28_RC_CCS_CC");
  EXPECT_EQ(cc->tiling, QSF_TILING_4);
  EXPECT_TRUE(cc->supports_render_compression);
  EXPECT_TRUE(cc->supports_clear_color);
  EXPECT_FALSE(cc->supports_media_compression);
  const qsf_drm_modifier_info *mc = qsf_find_drm_modifier_info(fourcc_mod_code(KORVA, 7));
  ASSERT_NE(mc, nullptr);
  EXPECT_TRUE(mc->supports_media_compression);
  EXPECT_EQ(qsf_find_drm_modifier_info(fourcc_mod_code(KORVA, 2))->tiling, QSF_TILING_Y0);
}

TEST_F(QsfDrmModifier, RankPerGeneration) {
  const korva_device_info g7 = qsf_gfx7_info(), g75 = qsf_gfx75_info(), g8 = qsf_gfx8_info(),
                          g9 = qsf_test_info(9, 90, 11), g12 = qsf_test_info(12, 120, 18),
                          p23 = qsf_test_info(12, 125, 23), p28 = qsf_test_info(12, 125, 28);
  // g20b is copied before its flag is set, so the two devices differ in local memory alone.
  korva_device_info g20a = qsf_test_info(20, 200, 32), g20b = g20a;
  g20b.has_local_mem = 1;
  struct rank_case {
    const korva_device_info *info;
    uint64_t code; // vendor code; ~0 for linear
    uint32_t score;
  };
  // Linear needs its own marker, because its modifier is plain 0, while vendor code 0 would still
  // carry the vendor byte.
  const uint64_t LIN = ~0ull;
  // A higher score is preferred and 0 means not usable. On generation 12.0, code 6 scores 4 and
  // code 8 scores 5, while code 4, worth 4 on generation 9, scores 0. Codes 16 and 17 split
  // generation 20 by local memory: 16 is scored without it and 17 with it.
  const rank_case cases[] = {
      {&g7, LIN, 1},   {&g7, 1, 2},    {&g7, 2, 3},    {&g75, 2, 3},   {&g8, LIN, 1},  {&g8, 1, 2},
      {&g8, 2, 3},     {&g8, 4, 0},    {&g8, 6, 0},    {&g8, 8, 0},    {&g8, 9, 0},    {&g8, 13, 0},
      {&g9, 4, 4},     {&g12, 6, 4},   {&g12, 8, 5},   {&g12, 4, 0},   {&g12, 7, 0},   {&p23, 2, 0},
      {&p23, 9, 3},    {&p23, 10, 4},  {&p23, 12, 5},  {&p23, 13, 0},  {&p28, 15, 5},  {&p28, 14, 0},
      {&g20a, 16, 4},  {&g20a, 17, 0}, {&g20b, 17, 4}, {&g8, 18, 0},   {&g8, 3, 0},
  };
  for (const rank_case &c : cases) {
    uint64_t mod = c.code == LIN ? 0 : fourcc_mod_code(KORVA, c.code);
    EXPECT_EQ(qsf_rank_drm_modifier(c.info, mod), c.score) << c.info->verx10 << " code " << c.code;
  }
  // Other vendors' modifiers are never used.
  EXPECT_EQ(qsf_rank_drm_modifier(&g8, (2ull << 56) | 1), 0u);
  EXPECT_EQ(qsf_rank_drm_modifier(&g8, DRM_FORMAT_MOD_INVALID), 0u);
}

TEST_F(QsfDrmModifier, DebugFlags) {
  const korva_device_info g12 = qsf_test_info(12, 120, 18);
  set_flag(KORVA_DEBUG_NOCCS_MODIFIER);
  EXPECT_EQ(qsf_rank_drm_modifier(&g12, fourcc_mod_code(KORVA, 6)), 0u);
  EXPECT_EQ(qsf_rank_drm_modifier(&g12, fourcc_mod_code(KORVA, 8)), 0u);
  // The flag removes the compressed modifiers but leaves the plain Y-tiled one at its usual score.
  EXPECT_EQ(qsf_rank_drm_modifier(&g12, fourcc_mod_code(KORVA, 2)), 3u);
  // This pair puts the flags back between cases, so each flag is tested alone. The order matters:
  // SetUp saves the current words, and calling it first would save the changed ones.
  TearDown();
  SetUp();
  set_flag(KORVA_DEBUG_NOCCS);
  EXPECT_EQ(qsf_rank_drm_modifier(&g12, fourcc_mod_code(KORVA, 6)), 0u);
  TearDown();
  SetUp();
  set_flag(KORVA_DEBUG_NOFC);
  // This flag removes code 8, which scores 5 otherwise, and leaves code 6 in place.
  EXPECT_EQ(qsf_rank_drm_modifier(&g12, fourcc_mod_code(KORVA, 8)), 0u);
  EXPECT_EQ(qsf_rank_drm_modifier(&g12, fourcc_mod_code(KORVA, 6)), 4u);
}

TEST_F(QsfDrmModifier, Override) {
  const korva_device_info g8 = qsf_gfx8_info(), g12 = qsf_test_info(12, 120, 18);
  // The value is vendor 1 in the top byte and code 1. The override replaces the ranking: the match
  // scores 1 on both devices and everything else scores 0, even linear.
  setenv("KORVA_MODIFIER_OVERRIDE", "0x100000000000001", 1);
  for (const korva_device_info *info : {&g8, &g12}) {
    EXPECT_EQ(qsf_rank_drm_modifier(info, fourcc_mod_code(KORVA, 1)), 1u);
    EXPECT_EQ(qsf_rank_drm_modifier(info, 0), 0u);
    EXPECT_EQ(qsf_rank_drm_modifier(info, fourcc_mod_code(KORVA, 2)), 0u);
  }
  setenv("KORVA_MODIFIER_OVERRIDE", "0", 1);
  EXPECT_EQ(qsf_rank_drm_modifier(&g8, 0), 1u);
  EXPECT_EQ(qsf_rank_drm_modifier(&g8, fourcc_mod_code(KORVA, 2)), 0u);
  // Text that is not a number acts like 0 and so selects linear; it does not switch the override
  // off.
  setenv("KORVA_MODIFIER_OVERRIDE", "banana", 1);
  EXPECT_EQ(qsf_rank_drm_modifier(&g8, 0), 1u);
  EXPECT_EQ(qsf_rank_drm_modifier(&g8, fourcc_mod_code(KORVA, 1)), 0u);
  // The same modifier as the hexadecimal one above, 2^56 + 1, so both notations have to be
  // accepted.
  setenv("KORVA_MODIFIER_OVERRIDE", "72057594037927937", 1); // decimal
  EXPECT_EQ(qsf_rank_drm_modifier(&g8, fourcc_mod_code(KORVA, 1)), 1u);
}

} // namespace
