// The vec4 generator: golden listings per opcode family on generations 4 to 8, and the emission
// rules beyond them (the execution size of 64-bit data on 7.0, the post step's modifier and
// dependency bits, the channel group under NoMask, the two forms of IF), the listing header,
// statistics, debug-log line, binary dump, constant data, and the internal errors.
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "gen_output_kit.h"
#include "golden_text.h"
#include "korva/backend/isa/pav_eu_binary_files.h"
#include "korva/backend/isa/pav_internal_error.h"
#include "vec4_gen_corpus.h"

#ifndef VEC4_GEN_GOLDEN_DIR
#error "VEC4_GEN_GOLDEN_DIR names the folder of the goldens"
#endif

namespace {

using namespace vec4_gen_corpus;

// ---- Golden listings ---------------------------------------------------------------------------

struct family {
  const char *name;
  void (*build)(vec4_gen_fixture &);
  // The validator message the low-power generation 8 gives 64-bit moves whose strides are not
  // qwords (the vec4 path never runs there; the listing shows the encoding all the same).
  const char *known_lp_error;
};

const family families[] = {{"alu", alu_family, nullptr},
                           {"flow", flow_family, nullptr},
                           {"math", math_family, nullptr},
                           {"moves", moves_family, "multiple of a qword when the execution type is 64-bit"}};

std::string table_of(const family &fam) {
  std::ostringstream out;
  for (const backend_device &dev : backend_devices()) {
    vec4_gen_fixture f(dev.name);
    fam.build(f);
    f.emit();
    EXPECT_TRUE(f.sound(dev.info.platform == KORVA_PLATFORM_SMR ? fam.known_lp_error : nullptr)) << fam.name << " on " << dev.name;
    out << "# " << dev.name << "\n" << f.listing() << "\n";
  }
  return out.str();
}

class Vec4GenGolden : public testing::TestWithParam<family> {};

TEST_P(Vec4GenGolden, Listing) {
  const family &fam = GetParam();
  expect_golden_text(std::string(VEC4_GEN_GOLDEN_DIR) + "/vec4_gen_" + fam.name + ".txt", table_of(fam));
}

INSTANTIATE_TEST_SUITE_P(Vec4Gen, Vec4GenGolden, testing::ValuesIn(families),
                         [](const testing::TestParamInfo<family> &i) { return std::string(i.param.name); });

// ---- Emission rules ------------------------------------------------------------------------------

// The execution type: the widest source, a float winning a tie, vector immediates and bytes
// counted as their element type; the destination's type without sources.
TEST(Vec4Gen, ExecutionTypeOfSources) {
  const struct {
    unsigned dst;
    std::vector<unsigned> srcs;
    unsigned want;
  } cases[] = {
    {PAV_TYPE_F, {}, PAV_TYPE_F},
    {PAV_TYPE_DF, {}, PAV_TYPE_DF},
    {PAV_TYPE_F, {PAV_TYPE_VF}, PAV_TYPE_F},
    {PAV_TYPE_D, {PAV_TYPE_B}, PAV_TYPE_W},
    {PAV_TYPE_D, {PAV_TYPE_V}, PAV_TYPE_W},
    {PAV_TYPE_UD, {PAV_TYPE_UB}, PAV_TYPE_UW},
    {PAV_TYPE_UD, {PAV_TYPE_UV}, PAV_TYPE_UW},
    {PAV_TYPE_F, {PAV_TYPE_D, PAV_TYPE_F}, PAV_TYPE_F},
    {PAV_TYPE_F, {PAV_TYPE_F, PAV_TYPE_D}, PAV_TYPE_F},
    {PAV_TYPE_D, {PAV_TYPE_D, PAV_TYPE_UD}, PAV_TYPE_D},
    {PAV_TYPE_F, {PAV_TYPE_W, PAV_TYPE_HF}, PAV_TYPE_HF},
    {PAV_TYPE_F, {PAV_TYPE_F, PAV_TYPE_UW, PAV_TYPE_DF}, PAV_TYPE_DF},
    {PAV_TYPE_UD, {PAV_TYPE_UD, PAV_TYPE_Q}, PAV_TYPE_Q},
  };
  for (const auto &c : cases) {
    pav_vec4_insn insn{};
    pav_vec4_dst d = pav_vec4_dst_from_hw_reg(g(10, c.dst));
    pav_vec4_src s[3];
    for (unsigned k = 0; k < 3; k++) {
      pav_vec4_src_init(&s[k]);
      if (k < c.srcs.size())
        s[k] = pav_vec4_src_from_hw_reg(g(2 + k, c.srcs[k]));
    }
    pav_vec4_insn_init(&insn, PAV_OPCODE_MOV, d, s[0], s[1], s[2]);
    EXPECT_EQ(pav_vec4_exec_type(&insn), c.want) << pav_reg_type_letters(c.dst) << " with " << c.srcs.size();
  }
}

// Generation 7.0 runs 64-bit data with twice the channels, but not the four opcodes that pick or
// set one half of each element; 7.5 and 8 never double.
TEST(Vec4Gen, SixtyFourBitExecutionSizeByGeneration) {
  no_compaction nc;
  const struct {
    const char *device;
    unsigned op, dst, src, exec, want;
  } cases[] = {
    {"gen70", PAV_OPCODE_ADD, PAV_TYPE_DF, PAV_TYPE_DF, 8, 16},
    {"gen70", PAV_OPCODE_ADD, PAV_TYPE_DF, PAV_TYPE_DF, 4, 8},
    {"gen70", PAV_OPCODE_MOV, PAV_TYPE_DF, PAV_TYPE_F, 4, 8},       // a 64-bit destination alone
    {"gen70", PAV_OPCODE_MOV, PAV_TYPE_F, PAV_TYPE_DF, 4, 8},       // a 64-bit source alone
    {"gen70", PAV_OPCODE_ADD, PAV_TYPE_F, PAV_TYPE_F, 8, 8},
    {"gen70", PAV_OPCODE_PICK_LOW_32BIT, PAV_TYPE_UD, PAV_TYPE_DF, 8, 8},
    {"gen70", PAV_OPCODE_PICK_HIGH_32BIT, PAV_TYPE_UD, PAV_TYPE_DF, 8, 8},
    {"gen70", PAV_OPCODE_SET_LOW_32BIT, PAV_TYPE_DF, PAV_TYPE_UD, 4, 4},
    {"gen70", PAV_OPCODE_SET_HIGH_32BIT, PAV_TYPE_DF, PAV_TYPE_UD, 4, 4},
    {"gen70", PAV_OPCODE_DOUBLE_TO_F32, PAV_TYPE_F, PAV_TYPE_DF, 4, 8},
    {"gen75", PAV_OPCODE_ADD, PAV_TYPE_DF, PAV_TYPE_DF, 8, 8},
    {"gen75", PAV_OPCODE_PICK_LOW_32BIT, PAV_TYPE_UD, PAV_TYPE_DF, 8, 8},
    {"gen75", PAV_OPCODE_DOUBLE_TO_F32, PAV_TYPE_F, PAV_TYPE_DF, 4, 4},
    {"gen80", PAV_OPCODE_ADD, PAV_TYPE_DF, PAV_TYPE_DF, 4, 4},
  };
  for (const auto &c : cases) {
    vec4_gen_fixture f(c.device);
    f.add(c.op, g(10, c.dst), c.op == PAV_OPCODE_ADD ? std::initializer_list<pav_hw_reg>{g(2, c.src), g(4, c.src)}
                                                     : std::initializer_list<pav_hw_reg>{g(2, c.src)})
      ->exec_size = uint8_t(c.exec);
    f.emit();
    EXPECT_EQ(f.field(0, PAV_F_EXEC_SIZE), unsigned(__builtin_ctz(c.want)))
      << c.device << " " << pav_opcode_name(&f.compiler->isa, c.op) << " of " << c.exec;
  }
}

// Generation 7.5's dim writes a double from a 64-bit immediate that the instruction types F (the
// type table has no immediate double there): the vec4 translation gives it a DF immediate, which
// the generator emits as F with all 64 bits, and the listing shows the double.
TEST(Vec4Gen, DimOfADoubleImmediateIsTypedF) {
  no_compaction nc;
  vec4_gen_fixture f("gen75");
  f.add(PAV_OPCODE_DIM, g(10, PAV_TYPE_DF), {pav_imm_df(1.5)});
  testing::internal::CaptureStderr();
  f.emit();
  const std::string complaints = testing::internal::GetCapturedStderr();
  EXPECT_EQ(complaints, "");
  EXPECT_EQ(f.field(0, PAV_F_SRC0_REG_FILE), unsigned(PAV_IMMEDIATE_VALUE));
  EXPECT_EQ(f.field(0, PAV_F_SRC0_HW_TYPE),
            pav_reg_type_to_hw_type(f.compiler->devinfo, PAV_IMMEDIATE_VALUE, PAV_TYPE_F));
  uint64_t bits;
  const double v = 1.5;
  memcpy(&bits, &v, 8);
  EXPECT_EQ(pav_insn_bits64_hi(reinterpret_cast<const pav_native_insn *>(f.program)), bits);
  const std::string text = f.listing();
  EXPECT_EQ(text.find("nvalid"), std::string::npos) << text;
  EXPECT_EQ(text.find("INVALID"), std::string::npos) << text;
  EXPECT_NE(text.find("1.5F"), std::string::npos) << text;
  EXPECT_TRUE(f.sound()) << text;
}

// The conditional modifier and both dependency bits go on the first native instruction of an
// expansion; both bits are written whenever one is set, a 0 clearing the bit.
TEST(Vec4Gen, PostStepMarksTheFirstNativeInstruction) {
  no_compaction nc;
  const struct {
    bool no_clear, no_check;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const auto &c : cases) {
    vec4_gen_fixture f("gen70");
    pav_vec4_insn *mi = f.add(PAV_OPCODE_MOV_INDIRECT, g(23), {g(6), g(7, PAV_TYPE_UD)});
    mi->cond_mod = PAV_CONDITIONAL_NZ;
    mi->no_dep_clear = c.no_clear;
    mi->no_dep_check = c.no_check;
    f.emit();
    ASSERT_TRUE(f.sound());
    ASSERT_EQ(f.insn_count(), 3u);
    EXPECT_EQ(f.field(0, PAV_F_COND_MODIFIER), unsigned(PAV_CONDITIONAL_NZ));
    EXPECT_EQ(f.field(0, PAV_F_DEP_NO_CLEAR), unsigned(c.no_clear));
    EXPECT_EQ(f.field(0, PAV_F_DEP_NO_CHECK), unsigned(c.no_check));
    for (unsigned k = 1; k < 3; k++) {
      EXPECT_EQ(f.field(k, PAV_F_COND_MODIFIER), 0u) << k;
      EXPECT_EQ(f.field(k, PAV_F_DEP_NO_CLEAR), 0u) << k;
      EXPECT_EQ(f.field(k, PAV_F_DEP_NO_CHECK), 0u) << k;
    }
  }
  // A four-channel indirect move: the address covers both halves, the move only its channels.
  {
    vec4_gen_fixture f("gen75");
    f.add(PAV_OPCODE_MOV_INDIRECT, g(23), {g(6), g(7, PAV_TYPE_UD)})->exec_size = 4;
    f.emit();
    ASSERT_TRUE(f.sound());
    EXPECT_EQ(f.field(0, PAV_F_EXEC_SIZE), 3u);
    EXPECT_EQ(f.field(1, PAV_F_EXEC_SIZE), 3u);
    EXPECT_EQ(f.field(2, PAV_F_EXEC_SIZE), 2u);
    EXPECT_EQ(f.field(2, PAV_F_MASK_CONTROL), 1u);
  }
  // Both bits are written when only one is set: an add after a pack, with no_dep_clear 0.
  vec4_gen_fixture f("gen75");
  pav_vec4_insn *a = f.add(PAV_OPCODE_PACK_BYTES, g_mask(21, PAV_WRITEMASK_X, PAV_TYPE_UD), {g(3, PAV_TYPE_UD)});
  a->no_dep_check = 1;
  pav_vec4_insn *b = f.add(PAV_OPCODE_ADD, g(22), {g(2), g(4)});
  b->no_dep_clear = 0;
  b->no_dep_check = 1;
  f.emit();
  EXPECT_EQ(f.field(2, PAV_F_DEP_NO_CLEAR), 0u);
  EXPECT_EQ(f.field(2, PAV_F_DEP_NO_CHECK), 1u);
}

// "pack_bytes" sets its own bits: the first move keeps the destination unfinished, the second
// says it is not the start, each of four channels, and the instruction's condition is not written.
TEST(Vec4Gen, PackBytesSetsItsOwnDependencyBits) {
  no_compaction nc;
  const struct {
    bool no_clear, no_check;
    unsigned mask, first_byte;
  } cases[] = {
    {false, false, PAV_WRITEMASK_X, 0},  {true, false, PAV_WRITEMASK_Y, 4},
    {false, true, PAV_WRITEMASK_Z | PAV_WRITEMASK_W, 8}, {true, true, PAV_WRITEMASK_W, 12},
    {false, false, 0, 0},
  };
  for (const auto &c : cases) {
    vec4_gen_fixture f("gen75");
    pav_hw_reg dst = g(21, PAV_TYPE_UD);
    dst.writemask = c.mask;
    pav_vec4_insn *pk = f.add(PAV_OPCODE_PACK_BYTES, dst, {g(3, PAV_TYPE_UD)});
    pk->no_dep_clear = c.no_clear;
    pk->no_dep_check = c.no_check;
    pk->cond_mod = PAV_CONDITIONAL_NZ;
    f.emit();
    ASSERT_TRUE(f.sound());
    ASSERT_EQ(f.insn_count(), 2u);
    for (unsigned k = 0; k < 2; k++) {
      EXPECT_EQ(f.field(k, PAV_F_EXEC_SIZE), 2u) << k;
      EXPECT_EQ(f.field(k, PAV_F_COND_MODIFIER), 0u) << k;
      EXPECT_EQ(f.field(k, PAV_F_ACCESS_MODE), unsigned(PAV_ALIGN_1)) << k;
      EXPECT_EQ(f.field(k, PAV_F_DST_DA1_SUBREG), c.first_byte + 16 * k) << k;
    }
    EXPECT_EQ(f.field(0, PAV_F_DEP_NO_CLEAR), 1u);
    EXPECT_EQ(f.field(0, PAV_F_DEP_NO_CHECK), unsigned(c.no_check));
    EXPECT_EQ(f.field(1, PAV_F_DEP_NO_CLEAR), unsigned(c.no_clear));
    EXPECT_EQ(f.field(1, PAV_F_DEP_NO_CHECK), 1u);
  }
}

// An instruction that runs on all channels keeps the channel group the previous one set; the
// access mode stays align16 after each sequence that switched to align1.
TEST(Vec4Gen, NoMaskKeepsTheChannelGroupAndAlign16Returns) {
  no_compaction nc;
  vec4_gen_fixture f("gen70");
  pav_vec4_insn *a = f.add(PAV_OPCODE_MOV, g(10), {g(2)});
  a->exec_size = 4;
  a->group = 4;
  pav_vec4_insn *b = f.add(PAV_OPCODE_MOV, g(11), {g(3)});
  b->exec_size = 4;
  b->group = 0;
  b->no_mask = 1;
  f.add(PAV_OPCODE_MOV_BYTES, pav_stride(g(20, PAV_TYPE_UB), PAV_VSTRIDE_8, PAV_WIDTH_4, PAV_HSTRIDE_2),
        {g(3, PAV_TYPE_UB)});
  pav_vec4_insn *c = f.add(PAV_OPCODE_MOV, g(12), {g(4)});
  c->exec_size = 4;
  f.emit();
  ASSERT_TRUE(f.sound());
  EXPECT_EQ(f.field(0, PAV_F_NIB_CONTROL), 1u);
  EXPECT_EQ(f.field(1, PAV_F_NIB_CONTROL), 1u);
  EXPECT_EQ(f.field(1, PAV_F_MASK_CONTROL), 1u);
  EXPECT_EQ(f.field(2, PAV_F_ACCESS_MODE), unsigned(PAV_ALIGN_1));
  EXPECT_EQ(f.field(3, PAV_F_ACCESS_MODE), unsigned(PAV_ALIGN_16));
  EXPECT_EQ(f.field(3, PAV_F_NIB_CONTROL), 0u);
}

// An IF without sources takes the instruction's predicate mode; one with sources compares.
TEST(Vec4Gen, PredicatedAndComparingIf) {
  no_compaction nc;
  for (const char *dev : {"gen40", "gen60", "gen70", "gen75", "gen80"}) {
    for (unsigned pred : {1u, kPredAny4h, kPredAll4h}) {
      vec4_gen_fixture f(dev);
      f.add(PAV_OPCODE_IF, bad_hw())->predicate = uint8_t(pred);
      f.add(PAV_OPCODE_ENDIF, bad_hw());
      f.emit();
      ASSERT_TRUE(f.sound()) << dev;
      EXPECT_EQ(f.field(0, PAV_F_PRED_CONTROL), pred) << dev;
      EXPECT_EQ(f.field(0, PAV_F_EXEC_SIZE), 3u) << dev;
    }
    if (backend_device_named(dev).ver < 6)
      continue;
    vec4_gen_fixture f(dev);
    f.add(PAV_OPCODE_IF, bad_hw(), {g(2), g(4)})->cond_mod = PAV_CONDITIONAL_GE;
    f.add(PAV_OPCODE_ENDIF, bad_hw());
    f.emit();
    ASSERT_TRUE(f.sound()) << dev;
    EXPECT_EQ(f.field(0, PAV_F_COND_MODIFIER), unsigned(PAV_CONDITIONAL_GE)) << dev;
    EXPECT_EQ(f.field(0, PAV_F_PRED_CONTROL), 0u) << dev;
    EXPECT_EQ(f.field(0, PAV_F_SRC0_REG_FILE), unsigned(PAV_GENERAL_REGISTER_FILE)) << dev;
  }
}

// ---- Listing header, statistics, debug log, dump and constant data ---------------------------

// A loop around one math message (a send on generation 5): three instructions from the walk.
void loop_program(vec4_gen_fixture &f) {
  f.add(PAV_OPCODE_DO, bad_hw());
  f.add(PAV_OPCODE_RCP, g(10), {g(10)})->base_mrf = 1;
  f.add(PAV_OPCODE_CMP, null_hw(), {g(10), pav_imm_f(0.5f)})->cond_mod = PAV_CONDITIONAL_L;
  f.add(PAV_OPCODE_WHILE, bad_hw())->predicate = 1;
}

TEST(Vec4Gen, HeaderStatisticsAndDebugLogLine) {
  for (const char *label : {(const char *)nullptr, "my shader"}) {
    vec4_gen_fixture f("gen50", ZORN_SHADER_GEOMETRY);
    f.nir->info.label = label;
    f.compiler->shader_debug_log = capture_log;
    f.request.log_data = &captured_log;
    pav_compile_stats st;
    memset(&st, 0xa5, sizeof(st));
    f.request.stats = &st;
    loop_program(f);
    captured_log.clear();
    testing::internal::CaptureStderr();
    f.emit(true);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(f.sound());
    const uint32_t after = f.code_end;
    const std::string hex = digest_hex(f.program, after);
    // do, send, cmp, while: generation 5 has a native DO.
    const uint32_t before = 4 * 16;
    char header[1024];
    snprintf(header, sizeof(header),
             "Native code for %s geometry shader %s (src_hash 0x1234abcd) (blake3 %s):\n"
             "GS vec4 shader: 4 instructions. 1 loops. 1234 cycles. 0:0 spills:fills, 1 sends. "
             "Compacted 64 to %u bytes (%.0f%%)\n",
             label ? label : "unnamed", f.nir->info.name, hex.c_str(), after,
             double(float(before - after) * 100.0f / float(before)));
    EXPECT_EQ(err.substr(0, strlen(header)), header);
    EXPECT_NE(err.find("\n   START B1 <-B0 (17 cycles)\n"), std::string::npos) << err;
    char line[512];
    snprintf(line, sizeof(line),
             "GS vec4 shader: 4 inst, 1 loops, 1234 cycles, 0:0 spills:fills, 1 sends, compacted 64 to %u bytes.\n",
             after);
    EXPECT_EQ(captured_log, line);
    // Dispatch widths 0; the second word and the live-register word untouched.
    EXPECT_EQ(st.dispatch_width, 0u);
    EXPECT_EQ(st.unused, 0xa5a5a5a5u);
    EXPECT_EQ(st.max_dispatch_width, 0u);
    EXPECT_EQ(st.instructions, 4u);
    EXPECT_EQ(st.sends, 1u);
    EXPECT_EQ(st.loops, 1u);
    EXPECT_EQ(st.cycles, 1234u);
    EXPECT_EQ(st.spills, 0u);
    EXPECT_EQ(st.fills, 0u);
    EXPECT_EQ(st.max_live_registers, 0xa5a5a5a5u);
  }
  // Without debug output the log line still comes, and nothing goes to standard error.
  vec4_gen_fixture quiet("gen70");
  quiet.compiler->shader_debug_log = capture_log;
  quiet.request.log_data = &captured_log;
  loop_program(quiet);
  captured_log.clear();
  testing::internal::CaptureStderr();
  quiet.emit(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(captured_log.rfind("VS vec4 shader: 3 inst, 1 loops, 1234 cycles, 0:0 spills:fills, 0 sends,", 0), 0u)
    << captured_log;
}

TEST(Vec4Gen, BinaryDumpNamedByDigestAndNothingPrinted) {
  scratch_dir dir;
  setenv("KORVA_SHADER_BIN_DUMP_PATH", dir.path.c_str(), 1);
  if (!pav_eu_shader_dump_dir()) {
    unsetenv("KORVA_SHADER_BIN_DUMP_PATH");
    GTEST_SKIP() << "an earlier test of this process read the dump directory unset; ctest runs this one alone";
  }
  vec4_gen_fixture f("gen70");
  loop_program(f);
  testing::internal::CaptureStderr();
  f.emit(false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("KORVA_SHADER_BIN_DUMP_PATH");
  const std::string hex = digest_hex(f.program, f.code_end);
  const std::string file = dir.path + "/" + hex + ".bin";
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(std::filesystem::file_size(file), f.code_end);
  const std::string b3 = run("b3sum --no-names '" + file + "'");
  EXPECT_EQ(b3.substr(0, 64), hex);
}

TEST(Vec4Gen, ConstantDataAtThirtyTwoBytesAndNoRelocations) {
  uint8_t data[40];
  for (unsigned k = 0; k < sizeof(data); k++)
    data[k] = uint8_t(k * 7 + 1);
  for (unsigned n : {1u, 2u, 3u}) {
    vec4_gen_fixture f("gen75");
    f.nir->constant_data = data;
    f.nir->constant_data_size = sizeof(data);
    f.info().num_relocs = 0;
    for (unsigned k = 0; k < n; k++)
      f.add(PAV_OPCODE_ADD, g(10 + k), {g(2), g(4)});
    f.emit();
    EXPECT_EQ(f.info().const_data_size, sizeof(data));
    EXPECT_EQ(f.info().const_data_offset % 32, 0u);
    EXPECT_GE(f.info().const_data_offset, 16u);
    EXPECT_GE(f.info().program_size, f.info().const_data_offset + sizeof(data));
    EXPECT_EQ(memcmp(f.program + f.info().const_data_offset, data, sizeof(data)), 0);
    EXPECT_EQ(f.info().num_relocs, 0u);
  }
  // Without constant data both fields stay as they were.
  vec4_gen_fixture f("gen75");
  f.info().const_data_size = 0;
  f.info().const_data_offset = 77;
  f.add(PAV_OPCODE_ADD, g(10), {g(2), g(4)});
  f.emit();
  EXPECT_EQ(f.info().const_data_offset, 77u);
  EXPECT_EQ(f.info().program_size % 16, 0u);
  EXPECT_TRUE(f.sound());
}

// An operand of a type the generation cannot encode fails the compile with the encoder's message
// as its reason and hands out no program, even with invalid programs kept (as the fixture does).
vec4_gen_fixture *guarded_fixture = nullptr;

const void *emit_guarded(const pav_compiler *, pav_compile_request *) {
  guarded_fixture->emit();
  return guarded_fixture->program;
}

TEST(Vec4Gen, OperandTypesWithoutAnEncodingFailTheCompile) {
  struct {
    const char *what;
    void (*build)(vec4_gen_fixture &f);
    const char *reason;
  } const cases[] = {
    {"half-float addition", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_ADD, g(10, PAV_TYPE_HF), {g(2, PAV_TYPE_HF), g(4, PAV_TYPE_HF)}); },
     "internal compiler error: pav_reg_type_to_hw_type: INVALID reg_type! type=3"},
    {"double immediate", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_MOV, g(10, PAV_TYPE_DF), {pav_imm_df(2.0)}); },
     "internal compiler error: pav_reg_type_to_hw_type: INVALID imm_type! type=1"},
  };
  for (const auto &c : cases) {
    vec4_gen_fixture f("gen75");
    c.build(f);
    guarded_fixture = &f;
    testing::internal::CaptureStderr();
    const void *program = pav_compile_guarded(emit_guarded, f.compiler, &f.request);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    EXPECT_EQ(program, nullptr) << c.what;
    ASSERT_NE(f.request.error_str, nullptr) << c.what;
    EXPECT_STREQ(f.request.error_str, c.reason) << c.what;
  }
  guarded_fixture = nullptr;
}

// ---- Internal errors -----------------------------------------------------------------------------

using Vec4GenDeathTest = testing::Test;

TEST(Vec4GenDeathTest, WhatTheEarlierPassesShouldHaveLowered) {
  expect_internal_errors({
    {"gen70", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_HALT, bad_hw()); },
     "met the opcode \"halt\" \\([0-9]+\\) on generation 7.0"},
    {"gen80", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_CSEL, g(10), {g(2), g(4), g(6)}); },
     "met the opcode \"csel\" \\([0-9]+\\) on generation 8.0"},
    {"gen75", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_FIND_LAST_LIVE_CHANNEL, g(10, PAV_TYPE_UD)); },
     "\"find_last_live_channel\" \\([0-9]+\\) on generation 7.5"},
    {"gen60", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_BFREV, g(10, PAV_TYPE_UD), {g(2, PAV_TYPE_UD)}); },
     "\"bfrev\" \\([0-9]+\\), which the generation lacks on generation 6.0"},
    {"gen70", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_ADD, pav_retype(pav_vec8_reg(PAV_VGRF, 3, 0), PAV_TYPE_F), {g(2), g(4)}); },
     "a VGRF operand of \"add\" on generation 7.0"},
    {"gen75", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_MUL, g(10), {g(2), pav_retype(pav_vec8_reg(PAV_UNIFORM, 0, 0), PAV_TYPE_F)}); },
     "a UNIFORM operand of \"mul\" on generation 7.5"},
    {"gen70", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_MOV, g(10), {pav_retype(pav_vec8_reg(PAV_ATTR, 0, 0), PAV_TYPE_F)}); },
     "an ATTR operand of \"mov\" on generation 7.0"},
    {"gen70", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_MOV, g(10), {g(2)})->exec_size = 3; },
     "an execution size of 3 in \"mov\" on generation 7.0"},
    {"gen50", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_MOV_INDIRECT, g(10), {g(2), g(3, PAV_TYPE_UD)}); },
     "\"mov_indirect\" with a register offset on generation 5.0"},
    {"gen50", [](vec4_gen_fixture &f) { f.add(PAV_OPCODE_RCP, g(10), {g(2)})->base_mrf = -1; },
     "\"rcp\" without a message register on generation 5.0"},
  });
}

} // namespace
