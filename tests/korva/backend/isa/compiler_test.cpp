// The compiler object: stages, per-stage option masks, configuration value, sizes, relocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "backend_devices.h"
#include "korva/backend/isa/pav_compiler.h"
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/backend/pav_program_info.h"
#include "korva/devinfo/korva_debug.h"
#include "util/mem/memctx.h"

namespace {

// Holds the three environment variables at known values for one scope. The tests declare it before
// the compiler, so it is destroyed after it and the flags stay in force while the compiler exists.
// The destructor clears the variables instead of restoring earlier values, then reads again so
// that the next test does not inherit these flags.
struct debug_env {
  debug_env(const char *korva_debug, const char *simd_debug, const char *precise_trig) {
    set("KORVA_DEBUG", korva_debug);
    set("KORVA_SIMD_DEBUG", simd_debug);
    set("KORVA_PRECISE_TRIG", precise_trig);
    korva_debug_init_once();
    korva_debug_read_env();
  }
  ~debug_env() {
    unsetenv("KORVA_DEBUG");
    unsetenv("KORVA_SIMD_DEBUG");
    unsetenv("KORVA_PRECISE_TRIG");
    korva_debug_read_env();
  }
  // Null removes the variable, which is not the same as setting it to an empty string. The 1 given
  // to setenv overwrites a value inherited from the shell.
  static void set(const char *name, const char *value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
};

// Owns one compiler, created without a parent context, so the destructor is what releases it. The
// compiler keeps the device pointer it is given, as the first test checks, so the
// korva_device_info must be declared before this object and outlive it.
struct compiler_ptr {
  pav_compiler *c;
  explicit compiler_ptr(const korva_device_info *d) : c(pav_compiler_create(nullptr, d)) {}
  ~compiler_ptr() { memctx_free(c); }
  pav_compiler *operator->() { return c; }
};

// Generation 7.5 mixes the two paths: stages 4 and 5 are scalar and stages 0 to 3 are not, so
// several expected values depend on the stage index.
TEST(Compiler, StagesAndLoweringMasksOnGeneration75) {
  debug_env env(nullptr, nullptr, nullptr);
  korva_device_info d = backend_devinfo(75, KORVA_PLATFORM_TFL, true, true);
  compiler_ptr c(&d);
  ASSERT_NE(c.c, nullptr);
  EXPECT_EQ(c->devinfo, &d);
  EXPECT_EQ(c->isa.devinfo, &d);
  for (unsigned s = 0; s < PAV_NUM_STAGES; s++) {
    EXPECT_EQ(c->scalar_stage[s], s == 4 || s == 5) << s;
    ASSERT_NE(c->nir_options[s], nullptr);
    // The option tables must hang off the compiler's own context, because compiler_ptr frees
    // nothing but the compiler.
    EXPECT_EQ(memctx_parent_of(c->nir_options[s]), c.c);
    // The two masks differ in a single bit: 0x50d00f ^ 0x40d00f = 0x100000, bit 20, which is set
    // from stage 4 up.
    EXPECT_EQ(c->nir_options[s]->lower_int64_options, s >= 4 ? 0x50d00fu : 0x40d00fu) << s;
    EXPECT_EQ(c->nir_options[s]->lower_doubles_options, 0x0fffu);
    EXPECT_TRUE(c->nir_options[s]->has_bfe);
    EXPECT_FALSE(c->nir_options[s]->lower_flrp32);
    EXPECT_EQ(c->nir_options[s]->vectorize_io, s <= 3);
    EXPECT_TRUE(c->nir_options[s]->tess_levels_as_vectors) << s;
  }
  EXPECT_FALSE(c->is_gen40);
  EXPECT_FALSE(c->precise_trig);
  EXPECT_FALSE(c->supports_shader_constants) << "until the driver says it has the slot";
}

// With every stage scalar, one mask holds for all of them and the vec4 register set stays null.
// The mask is the one the scalar stages have on 7.5 without bit 12: 0x50d00f - 0x1000 = 0x50c00f.
TEST(Compiler, Generation8EveryStageScalar) {
  debug_env env(nullptr, nullptr, nullptr);
  korva_device_info d = backend_devinfo(80, KORVA_PLATFORM_VMR, true, true);
  compiler_ptr c(&d);
  for (unsigned s = 0; s < PAV_NUM_STAGES; s++) {
    EXPECT_TRUE(c->scalar_stage[s]);
    EXPECT_EQ(c->nir_options[s]->lower_int64_options, 0x50c00fu) << s;
    EXPECT_EQ(c->nir_options[s]->fuse_ffma16, 1);
    EXPECT_TRUE(c->nir_options[s]->tess_levels_as_vectors) << s;
  }
  EXPECT_EQ(c->vec4_reg_set, nullptr);
}

// The double mask gains bit 14 (0x0fff + 0x4000 = 0x4fff) when the device lacks fp64 or when
// soft64 is given; having both reasons changes nothing more. The last argument of backend_devinfo
// is false in each row, and the 64-bit integer mask then has all its bits set whatever the row
// says about doubles.
TEST(Compiler, Float64Masks) {
  struct { bool fp64; const char *debug; uint32_t mask; } cases[] = {
    {false, nullptr, 0x4fff}, {false, "soft64", 0x4fff}, {true, nullptr, 0x0fff}, {true, "soft64", 0x4fff},
  };
  for (auto cs : cases) {
    // Built anew for each row, so soft64 from the second row is cleared before the third row runs.
    debug_env env(cs.debug, nullptr, nullptr);
    korva_device_info d = backend_devinfo(70, KORVA_PLATFORM_MGT, cs.fp64, false);
    compiler_ptr c(&d);
    for (unsigned s = 0; s < PAV_NUM_STAGES; s++) {
      EXPECT_EQ(c->nir_options[s]->lower_doubles_options, cs.mask);
      EXPECT_EQ(c->nir_options[s]->lower_int64_options, 0xffffffffu);
    }
  }
}

TEST(Compiler, Generation4Options) {
  debug_env env(nullptr, nullptr, "true");
  korva_device_info d = backend_devinfo(40, KORVA_PLATFORM_GFX4);
  compiler_ptr c(&d);
  EXPECT_TRUE(c->is_gen40);
  EXPECT_TRUE(c->precise_trig);
  EXPECT_TRUE(c->nir_options[0]->lower_flrp32);
  EXPECT_EQ(c->nir_options[0]->fuse_ffma32, 0);
  EXPECT_TRUE(c->nir_options[0]->lower_bitfield_extract);
  EXPECT_EQ(c->nir_options[0]->force_indirect_unrolling, 1u << 2);
  EXPECT_EQ(c->nir_options[3]->force_indirect_unrolling, 1u << 2);
  // The unrolling mask varies by stage: stages 0 and 3 have bit 2 alone, stage 4 has bits 2, 3 and
  // 23 (0x80000c), and stage 5 has the same without bit 2 (0x800008).
  EXPECT_EQ(c->nir_options[4]->force_indirect_unrolling, (1u << 2) | (1u << 3) | (1u << 23));
  EXPECT_EQ(c->nir_options[5]->force_indirect_unrolling, (1u << 3) | (1u << 23));
}

// What each path leaves to the algebraic rules: neither translates division, mod, ldexp, the
// integer sign, the quantisation to half, bit-field inserts or byte and half-word inserts; the
// scalar path has no carry or borrow, and only the split half packs; the vec4 path has no
// byte or half-word extracts.
TEST(Compiler, OperationsNeitherPathTranslatesAreExpanded) {
  debug_env env(nullptr, nullptr, nullptr);
  for (unsigned verx10 : {70u, 75u, 80u}) {
    korva_device_info d = backend_devinfo(verx10, verx10 == 80   ? KORVA_PLATFORM_VMR
                                                  : verx10 == 75 ? KORVA_PLATFORM_TFL
                                                                 : KORVA_PLATFORM_MGT,
                                          true, true);
    compiler_ptr c(&d);
    for (unsigned s = 0; s < PAV_NUM_STAGES; s++) {
      SCOPED_TRACE(testing::Message() << "stage " << s << " on " << verx10);
      const nir_algebraic_options &a = c->nir_options[s]->algebraic;
      // The expectations below follow the path the compiler chose, not the stage number.
      // Generation 7.5 exercises both sides of them, while generation 8 reaches only the scalar
      // side.
      const bool scalar = c->scalar_stage[s];
      EXPECT_TRUE(a.fdiv_as_rcp_mul && a.expand_fmod && a.expand_isign && a.expand_fquantize2f16);
      EXPECT_FALSE(a.native_ldexp);
      EXPECT_TRUE(a.expand_insert8 && a.expand_insert16);
      EXPECT_TRUE(a.expand_bitfield_insert && a.native_bfi && a.native_bfm);
      // The two flags are checked as a pair: a scalar stage needs both set, and a vec4 stage must
      // not have both.
      EXPECT_EQ(bool(a.expand_uadd_carry && a.expand_usub_borrow), scalar);
      EXPECT_EQ(bool(c->nir_options[s]->split_pack_half_2x16), scalar);
      EXPECT_EQ(bool(a.expand_pack_unorm_4x8), scalar) << "the vec4 path packs bytes itself";
      EXPECT_TRUE(a.expand_pack_snorm_2x16 && a.expand_unpack_unorm_2x16);
      EXPECT_EQ(bool(a.expand_extract8 && a.expand_extract16), !scalar);
    }
  }
}

// An internal error inside a guarded compile fails that compile with the message as its error
// text; the compile after it runs as usual.
const void *raises(const pav_compiler *, pav_compile_request *) {
  // Nothing is returned after this call, so it must not come back: inside a guarded compile
  // control goes to pav_compile_guarded, outside one the process ends. The "internal compiler
  // error: " prefix the tests expect is not part of this format and is added on the way.
  pav_internal_error("the opcode %s reached the %s translation", "isub", "test");
}
// Returns the compiler pointer as a recognisable non-null result, so the test can see that the
// guard hands the callback's own value through.
const void *succeeds(const pav_compiler *compiler, pav_compile_request *) { return compiler; }

TEST(Compiler, AnInternalErrorInACompileIsItsFailure) {
  korva_device_info d = backend_devinfo(75, KORVA_PLATFORM_TFL, true, true);
  compiler_ptr c(&d);
  void *mem = memctx_create(nullptr);
  pav_compile_request request = {};
  request.mem_ctx = mem;
  EXPECT_EQ(pav_compile_guarded(raises, c.c, &request), nullptr);
  ASSERT_NE(request.error_str, nullptr);
  EXPECT_STREQ(request.error_str,
               "internal compiler error: the opcode isub reached the test translation");
  // A fresh zeroed request on the same memory context: error_str starts null and must still be
  // null afterwards, which shows that the earlier failure does not carry over.
  pav_compile_request next = {};
  next.mem_ctx = mem;
  EXPECT_EQ(pav_compile_guarded(succeeds, c.c, &next), c.c);
  EXPECT_EQ(next.error_str, nullptr);
  memctx_free(mem);
}

// Outside a compile (a test driving a translation by hand) the error ends the process with
// the message.
TEST(CompilerDeathTest, AnInternalErrorOutsideACompileAborts) {
  // In this style googletest runs the test binary again for the child process instead of
  // continuing from a plain fork. The pattern below need only match part of what the child writes
  // to stderr.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(raises(nullptr, nullptr), "internal compiler error: the opcode isub reached");
}

// The value packs flags and dispatch widths into one integer. Each block has its own debug_env, so
// one case's variables are gone before the next case sets its own.
TEST(Compiler, ConfigValue) {
  korva_device_info d = backend_devinfo(80, KORVA_PLATFORM_VMR, true, true);
  {
    debug_env env(nullptr, nullptr, "1");
    compiler_ptr c(&d);
    // 0x2038fff is bit 25, present here with precise trig on, plus the defaults 0x38fff: bits 17
    // to 15 for the fs widths and bits 11 to 0 for the other classes.
    EXPECT_EQ(pav_compiler_config_value(c.c), 0x2038fffull);
  }
  {
    debug_env env("nocompact,spill_fs", "fs16,cs8", nullptr);
    compiler_ptr c(&d);
    // nocompact 21, spill_fs 23; fs16 16, cs8 11; the other classes keep their defaults.
    EXPECT_EQ(pav_compiler_config_value(c.c),
              (1ull << 21) | (1ull << 23) | (1ull << 16) | (1ull << 11) | 0x1ffull);
  }
  {
    debug_env env("nodualobj,spill_vec4,do32,soft64,no-send-gather", "fs2x8,fs4x8,fs2x16,rt32", nullptr);
    compiler_ptr c(&d);
    // nodualobj 24, spill_vec4 22, do32 20, soft64 19, no-send-gather 18.
    EXPECT_EQ(pav_compiler_config_value(c.c) >> 18, 0x57ull);
    // fs2x8 14, fs4x8 13, fs2x16 12 leave the fs widths at their defaults (17 to 15); rt32 0
    // replaces the rt defaults; cs, ts and ms keep theirs.
    EXPECT_EQ(pav_compiler_config_value(c.c) & 0x3ffff, 0x3f000ull | 0xe00 | 0x1c0 | 0x38 | 0x1);
  }
}

// The index is the stage number. Stage 14 has the same info size as stage 5 but no key, and a
// stage number outside the known ones gives 0 instead of failing.
TEST(Compiler, Sizes) {
  const uint32_t key[] = {168, 144, 136, 124, 144, 120};
  const uint32_t info[] = {400, 384, 388, 536, 560, 156};
  for (unsigned s = 0; s < 6; s++) {
    EXPECT_EQ(pav_program_key_size(s), key[s]);
    EXPECT_EQ(pav_program_info_size(s), info[s]);
  }
  EXPECT_EQ(pav_program_info_size(14), 156u);
  EXPECT_EQ(pav_program_key_size(14), 0u);
  EXPECT_EQ(pav_program_info_size(99), 0u);
}

TEST(Compiler, Relocations) {
  korva_device_info d = backend_devinfo(80);
  pav_isa_info isa;
  pav_isa_info_init(&isa, &d);
  // The 0xaa fill makes a stray write visible, because the whole buffer is compared at the end.
  std::vector<uint8_t> program(64, 0xaa);
  const pav_shader_reloc relocs[] = {
    {7, PAV_RELOC_U32, 4, 0},
    {9, PAV_RELOC_MOV_IMM, 16, 5},
    {3, PAV_RELOC_U32, 8, 0},        // no value: left alone
    {7, 2, 32, 0xffffffff},          // any non-zero kind is a move immediate; delta wraps
    {7, PAV_RELOC_U32, 61, 0},       // would write past the program: skipped
    {9, PAV_RELOC_MOV_IMM, 60, 0},   // instruction past the end: skipped
  };
  // Id 7 appears twice and the first entry wins, so 0xdeadbeef must not show up in the result.
  const pav_reloc_value values[] = {{7, 0x11223344}, {9, 100}, {7, 0xdeadbeef}};
  pav_program_info_common info = {64, 6, relocs};

  std::vector<uint8_t> copy = program;
  // With no values to look up, even the valid relocations leave the program as it was.
  pav_apply_relocs(&isa, copy.data(), &info, values, 0);
  EXPECT_EQ(copy, program);

  pav_apply_relocs(&isa, copy.data(), &info, values, 3);
  std::vector<uint8_t> want = program;
  auto put = [&](size_t at, uint32_t v) { memcpy(&want[at], &v, 4); };
  put(4, 0x11223344);
  // A move immediate is patched in the last four bytes of its 16-byte instruction: the one at 16
  // gets 100 + 5 = 105 at byte 28, and the one at 32 gets 0x11223344 + 0xffffffff, which wraps to
  // 0x11223343, at byte 44.
  put(16 + 12, 105);
  put(32 + 12, 0x11223343);
  EXPECT_EQ(copy, want);
}

} // namespace
