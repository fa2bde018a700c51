// The scalar generator's emission rules beyond the goldens: the generation 7.0 operand rules,
// channel groups and flags, emission order (the power-function NOP, the conditional modifier on
// an expansion's first instruction, the accumulator clear), several widths in one store,
// constant data and relocations, the listing header, statistics and debug-log line, binary dumps
// and overrides (honoured only when the process ids agree), and the internal errors.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "korva/backend/isa/pav_eu_binary_files.h"
#include "korva/backend/isa/pav_internal_error.h"
#include "korva/devinfo/korva_debug.h"
#include "gen_output_kit.h"
#include "scalar_gen_fixture.h"
#include "util/os/blake3_digest.h"

namespace {

unsigned hw_of(gen_fixture &f, unsigned op) { return pav_opcode_desc(&f.compiler->isa, int(op))->hw; }

// The byte offsets of every instruction of the program from start (programs here are uncompacted
// unless compaction is wanted).
std::vector<uint32_t> offsets_of_opcode(gen_fixture &f, uint32_t start, unsigned op) {
  std::vector<uint32_t> out;
  for (uint32_t off = start; off < f.end(); off += 16)
    if (f.field(off, PAV_F_OPCODE) == hw_of(f, op))
      out.push_back(off);
  return out;
}


TEST(ScalarGen, Gen70DoublesSixtyFourBitRegions) {
  no_compaction nc;
  for (const char *dev : {"gen70", "gen75"}) {
    gen_fixture f(dev);
    f.add(PAV_OPCODE_ADD, 8, grf_reg(10, PAV_TYPE_DF), {grf_reg(2, PAV_TYPE_DF), grf_reg(6, PAV_TYPE_DF, 0)});
    f.add(PAV_OPCODE_MOV, 8, grf_reg(14, PAV_TYPE_F, 2), {grf_reg(2, PAV_TYPE_DF)});
    f.add(PAV_OPCODE_MOV, 8, grf_reg(16, PAV_TYPE_F), {grf_reg(2, PAV_TYPE_F)});
    const uint32_t s = f.emit();
    const bool gen70 = f.devinfo.verx10 == 70;
    // Execution size: 16 channels of dword pairs on 7.0, else 8.
    EXPECT_EQ(f.field(s, PAV_F_EXEC_SIZE), gen70 ? 4u : 3u) << dev;
    // Source 0: width and vertical stride doubled, horizontal stride unchanged.
    EXPECT_EQ(f.field(s, PAV_F_SRC0_WIDTH), gen70 ? PAV_WIDTH_8 : PAV_WIDTH_4) << dev;
    EXPECT_EQ(f.field(s, PAV_F_SRC0_VSTRIDE), gen70 ? PAV_VSTRIDE_8 : PAV_VSTRIDE_4) << dev;
    EXPECT_EQ(f.field(s, PAV_F_SRC0_HSTRIDE), PAV_HSTRIDE_1) << dev;
    // The scalar 64-bit source: <0;2,1> on 7.0, <0;1,0> elsewhere.
    EXPECT_EQ(f.field(s, PAV_F_SRC1_VSTRIDE), PAV_VSTRIDE_0) << dev;
    EXPECT_EQ(f.field(s, PAV_F_SRC1_WIDTH), gen70 ? PAV_WIDTH_2 : PAV_WIDTH_1) << dev;
    EXPECT_EQ(f.field(s, PAV_F_SRC1_HSTRIDE), gen70 ? PAV_HSTRIDE_1 : PAV_HSTRIDE_0) << dev;
    // A narrower destination under a 64-bit execution type: its stride halved on 7.0.
    EXPECT_EQ(f.field(s + 16, PAV_F_DST_HSTRIDE), gen70 ? PAV_HSTRIDE_1 : PAV_HSTRIDE_2) << dev;
    EXPECT_EQ(f.field(s + 16, PAV_F_EXEC_SIZE), gen70 ? 4u : 3u) << dev;
    // 32-bit instructions keep their size.
    EXPECT_EQ(f.field(s + 32, PAV_F_EXEC_SIZE), 3u) << dev;
  }
}

// A copy of halves (a 16-bit value loaded and moved as a half): generations 7 and 7.5 have no
// half-float encoding, so it goes out as unsigned words (16-bit elements, the same bits) instead
// of an invalid type that decodes as 32-bit floats; generation 8 keeps HF. A half with a source
// modifier is not a plain copy and is left alone.
TEST(ScalarGen, HalfCopiesAreWordCopiesBeforeGeneration8) {
  no_compaction nc;
  for (const char *dev : {"gen70", "gen75", "gen80"}) {
    gen_fixture f(dev);
    f.add(PAV_OPCODE_MOV, 8, grf_reg(10, PAV_TYPE_HF), {grf_reg(2, PAV_TYPE_HF, 0)});
    f.add(PAV_OPCODE_MOV, 8, grf_reg(12, PAV_TYPE_HF), {grf_reg(4, PAV_TYPE_HF)});
    testing::internal::CaptureStderr();
    const uint32_t s = f.emit();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << dev;
    const unsigned want = f.devinfo.ver >= 8 ? PAV_TYPE_HF : PAV_TYPE_UW;
    const uint32_t hw = pav_reg_type_to_hw_type(&f.devinfo, PAV_GENERAL_REGISTER_FILE, want);
    for (uint32_t at : {s, s + 16}) {
      EXPECT_EQ(f.field(at, PAV_F_DST_HW_TYPE), hw) << dev;
      EXPECT_EQ(f.field(at, PAV_F_SRC0_HW_TYPE), hw) << dev;
      EXPECT_EQ(f.field(at, PAV_F_DST_HSTRIDE), PAV_HSTRIDE_1) << dev;
    }
    EXPECT_EQ(f.field(s, PAV_F_SRC0_VSTRIDE), PAV_VSTRIDE_0) << dev;
  }
}

// An operand of a type the generation has no encoding for fails the compile, whose reason is
// the encoder's message; no program comes out and nothing goes to standard error. (Emitted, the
// instruction's type field would decode as another type.) The validator is told to keep invalid
// programs, as the fixture does, so the refusal does not rest on it.
struct unencodable_case {
  const char *what;
  void (*build)(gen_fixture &f);
  const char *reason;
};

const unencodable_case unencodable_cases[] = {
  {"half-float copy with a negated source",
   [](gen_fixture &f) {
     pav_scalar_reg src = grf_reg(2, PAV_TYPE_HF);
     src.hw.negate = 1;
     f.add(PAV_OPCODE_MOV, 8, grf_reg(10, PAV_TYPE_HF), {src});
   },
   "internal compiler error: pav_reg_type_to_hw_type: INVALID reg_type! type=3"},
  {"double immediate",
   [](gen_fixture &f) { f.add(PAV_OPCODE_MOV, 8, grf_reg(10, PAV_TYPE_DF), {reg_of(pav_imm_df(1.5))}); },
   "internal compiler error: pav_reg_type_to_hw_type: INVALID imm_type! type=1"},
  {"half-float destination after an encodable instruction",
   [](gen_fixture &f) {
     f.add(PAV_OPCODE_MOV, 8, grf_reg(12, PAV_TYPE_F), {grf_reg(4, PAV_TYPE_F)});
     f.add(PAV_OPCODE_ADD, 8, grf_reg(10, PAV_TYPE_HF), {grf_reg(2, PAV_TYPE_HF), grf_reg(4, PAV_TYPE_HF)});
   },
   "internal compiler error: pav_reg_type_to_hw_type: INVALID reg_type! type=3"},
  {"three-source half-float multiply-add",
   [](gen_fixture &f) {
     f.add(PAV_OPCODE_MAD, 8, grf_reg(10, PAV_TYPE_HF),
           {grf_reg(2, PAV_TYPE_HF), grf_reg(4, PAV_TYPE_HF), grf_reg(6, PAV_TYPE_HF)});
   },
   "internal compiler error: pav_reg_type_to_3src_hw_type: INVALID reg_type! type=3"},
};

gen_fixture *guarded_fixture = nullptr;

const void *emit_guarded(const pav_compiler *, pav_compile_request *) {
  guarded_fixture->emit();
  return guarded_fixture->store();
}

TEST(ScalarGen, OperandTypesWithoutAnEncodingFailTheCompile) {
  no_compaction nc;
  for (const unencodable_case &c : unencodable_cases) {
    gen_fixture f("gen75");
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
  // The same operands are encodable on generation 8: the compile goes through.
  for (const unencodable_case &c : unencodable_cases) {
    gen_fixture f("gen80");
    c.build(f);
    guarded_fixture = &f;
    EXPECT_NE(pav_compile_guarded(emit_guarded, f.compiler, &f.request), nullptr) << c.what;
    EXPECT_EQ(f.request.error_str, nullptr) << c.what;
  }
  guarded_fixture = nullptr;
}

// Channel groups and flag subregisters: the group goes into the quarter and nibble controls
// (generations up to 6 emit groups that are not multiples of 8 as group 0 and add group / 16 to
// the flag themselves).
struct group_case {
  const char *device;
  unsigned exec, group, flag_subreg;
  unsigned qtr, nib, flag_reg, flag_sub;
};

const group_case group_cases[] = {
  {"gen60", 8, 16, 0, 2, 0, 0, 1}, {"gen60", 8, 24, 1, 3, 0, 0, 0}, {"gen60", 4, 4, 0, 0, 0, 0, 0},
  {"gen70", 8, 16, 0, 2, 0, 0, 0}, {"gen70", 8, 8, 3, 1, 0, 1, 1},  {"gen70", 4, 4, 2, 0, 1, 1, 0},
  {"gen75", 8, 24, 1, 3, 0, 0, 1}, {"gen80", 4, 12, 3, 1, 1, 1, 1}, {"gen80", 16, 16, 2, 2, 0, 1, 0},
};

TEST(ScalarGen, ChannelGroupsAndFlagSubregisters) {
  for (const group_case &c : group_cases) {
    gen_fixture f(c.device);
    f.width = 32;
    pav_scalar_insn *mov = f.add(PAV_OPCODE_MOV, c.exec, grf_reg(10), {grf_reg(2)});
    mov->group = uint8_t(c.group);
    mov->flag_subreg = uint16_t(c.flag_subreg);
    mov->predicate = 1;
    const uint32_t s = f.emit(32);
    SCOPED_TRACE(std::string(c.device) + " group " + std::to_string(c.group));
    EXPECT_EQ(f.field(s, PAV_F_QTR_CONTROL), c.qtr);
    EXPECT_EQ(f.field(s, PAV_F_NIB_CONTROL), c.nib);
    EXPECT_EQ(f.field(s, PAV_F_FLAG_REG), c.flag_reg);
    EXPECT_EQ(f.field(s, PAV_F_FLAG_SUBREG), c.flag_sub);
  }
}

// Generation 8: one NOP between a power-function math and a 64-byte destination; the header's
// count includes it, the statistics and the log line do not.
TEST(ScalarGen, PowerMathThenWideDestinationGetsOneNop) {
  no_compaction nc;
  struct pow_case {
    const char *device;
    unsigned next_exec;
    bool nop;
  } cases[] = {{"gen80", 16, true}, {"gen80lp", 16, true}, {"gen80", 8, false}, {"gen75", 16, false}};
  for (const pow_case &c : cases) {
    gen_fixture f(c.device);
    f.add(PAV_OPCODE_MOV, 8, grf_reg(20), {grf_reg(2)});
    f.add(PAV_OPCODE_POW, 8, grf_reg(10), {grf_reg(2), grf_reg(4)});
    f.add(PAV_OPCODE_ADD, c.next_exec, grf_reg(12), {grf_reg(2), grf_reg(4)});
    pav_compile_stats st = {};
    const uint32_t s = f.emit(16, &st);
    SCOPED_TRACE(std::string(c.device) + " exec " + std::to_string(c.next_exec));
    EXPECT_EQ(offsets_of_opcode(f, s, PAV_OPCODE_NOP).size(), c.nop ? 1u : 0u);
    if (c.nop) {
      EXPECT_EQ(offsets_of_opcode(f, s, PAV_OPCODE_NOP)[0], s + 32);
    }
    EXPECT_EQ(f.count_from(s), c.nop ? 4u : 3u);
    EXPECT_EQ(st.instructions, 3u);
    EXPECT_TRUE(f.sound(s));
  }
}

// The conditional modifier and the dependency bits go on the first native instruction of an
// expansion; linterp sets the modifier itself and multi-source fences take none.
TEST(ScalarGen, ConditionalModifierOnFirstInstructionOfExpansion) {
  no_compaction nc;
  {
    gen_fixture f("gen80");
    pav_scalar_insn *sel = f.add(PAV_OPCODE_SEL_EXEC, 8, grf_reg(10, PAV_TYPE_UD), {grf_reg(2, PAV_TYPE_UD), imm_ud(1)});
    sel->cond_mod = PAV_CONDITIONAL_NZ;
    sel->no_dep_clear = 1;
    const uint32_t s = f.emit();
    EXPECT_EQ(f.field(s, PAV_F_COND_MODIFIER), PAV_CONDITIONAL_NZ);
    EXPECT_EQ(f.field(s, PAV_F_DEP_NO_CLEAR), 1u);
    EXPECT_EQ(f.field(s + 16, PAV_F_COND_MODIFIER), 0u);
    EXPECT_EQ(f.field(s + 16, PAV_F_DEP_NO_CLEAR), 0u);
  }
  {
    // Without the plane instruction: the modifier on the mac, none on the line.
    gen_fixture f("gen40");
    pav_scalar_insn *li = f.add(PAV_OPCODE_LINTERP, 8, grf_reg(10), {grf_reg(4), fixed_reg(pav_vec1_grf(3, 0))});
    li->cond_mod = PAV_CONDITIONAL_G;
    const uint32_t s = f.emit();
    EXPECT_EQ(f.field(s, PAV_F_OPCODE), hw_of(f, PAV_OPCODE_LINE));
    EXPECT_EQ(f.field(s, PAV_F_COND_MODIFIER), 0u);
    EXPECT_EQ(f.field(s + 16, PAV_F_OPCODE), hw_of(f, PAV_OPCODE_MAC));
    EXPECT_EQ(f.field(s + 16, PAV_F_COND_MODIFIER), PAV_CONDITIONAL_G);
  }
  {
    gen_fixture f("gen80");
    pav_scalar_insn *fence = f.add(PAV_OPCODE_SCHEDULING_FENCE, 8, pav_bad_reg, {grf_reg(2, PAV_TYPE_UD), grf_reg(3, PAV_TYPE_UD)});
    fence->cond_mod = PAV_CONDITIONAL_Z;
    const uint32_t s = f.emit();
    ASSERT_EQ(f.count_from(s), 2u);
    EXPECT_EQ(f.field(s, PAV_F_COND_MODIFIER), 0u);
    EXPECT_EQ(f.field(s + 16, PAV_F_COND_MODIFIER), 0u);
  }
}

// The accumulator is cleared before the end-of-thread send only when the device asks for it and
// an earlier instruction wrote the accumulator.
TEST(ScalarGen, AccumulatorClearedBeforeEndOfThreadOnlyWhenNeeded) {
  no_compaction nc;
  struct acc_case {
    bool device_wants;
    bool acc_written;
    bool cleared;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const acc_case &c : cases) {
    gen_fixture f("gen80");
    f.gen.clear_accumulator_before_eot = c.device_wants;
    pav_scalar_insn *mov = f.add(PAV_OPCODE_MOV, 8, grf_reg(10), {grf_reg(2)});
    mov->writes_accumulator = c.acc_written;
    pav_scalar_insn *end = f.add(PAV_OPCODE_CS_TERMINATE, 8, null_reg(PAV_TYPE_UD), {grf_reg(127, PAV_TYPE_UD)});
    end->eot = 1;
    end->no_mask = 1;
    const uint32_t s = f.emit();
    ASSERT_EQ(f.count_from(s), c.cleared ? 3u : 2u);
    if (c.cleared) {
      const uint32_t clear = s + 16;
      EXPECT_EQ(f.field(clear, PAV_F_OPCODE), hw_of(f, PAV_OPCODE_MOV));
      EXPECT_EQ(f.field(clear, PAV_F_DST_REG_FILE), unsigned(PAV_ARCHITECTURE_REGISTER_FILE));
      EXPECT_EQ(f.field(clear, PAV_F_DST_REG_NR), PAV_ARF_ACCUMULATOR);
      EXPECT_EQ(f.field(clear, PAV_F_EXEC_SIZE), 4u);
      EXPECT_EQ(f.field(clear, PAV_F_MASK_CONTROL), 1u);
      EXPECT_EQ(f.field(clear, PAV_F_PRED_CONTROL), 0u);
      EXPECT_EQ(f.field(clear, PAV_F_IMM_UD), 0u);
    }
    EXPECT_EQ(f.field(f.end() - 16, PAV_F_EOT), 1u);
  }
}

// SIMD8 then SIMD16 in one store: the second program starts on a 64-byte boundary; constant data
// follows at 32 bytes; relocated moves land in the program data.
TEST(ScalarGen, TwoWidthsConstantDataAndRelocationsInOneStore) {
  gen_fixture f("gen80");
  f.add(PAV_OPCODE_MOV, 8, grf_reg(10), {grf_reg(2)});
  f.add(PAV_OPCODE_MOV_RELOC_IMM, 1, grf_reg(11, PAV_TYPE_UD), {imm_ud(42)})->no_mask = 1;
  f.add(PAV_OPCODE_ADD, 8, grf_reg(12), {grf_reg(2), grf_reg(3)});
  const uint32_t simd8 = f.emit(8);
  EXPECT_EQ(simd8, 0u);
  const uint32_t simd8_end = f.end();
  const uint32_t simd16 = pav_scalar_gen_emit_code(&f.gen, f.shader.cfg, 16, f.stats, &f.perf, nullptr);
  EXPECT_EQ(simd16 % 64, 0u);
  EXPECT_GE(simd16, simd8_end);
  EXPECT_LT(simd16, simd8_end + 64);
  EXPECT_TRUE(f.sound(simd16));

  const uint8_t data[40] = {1, 2, 3, 4, 5};
  const uint32_t before = f.end();
  pav_scalar_gen_attach_const_data(&f.gen, data, 0);
  EXPECT_EQ(f.end(), before);
  EXPECT_EQ(f.prog_data.base.const_data_size, 0u);
  pav_scalar_gen_attach_const_data(&f.gen, data, sizeof(data));
  EXPECT_EQ(f.prog_data.base.const_data_size, sizeof(data));
  EXPECT_EQ(f.prog_data.base.const_data_offset % 32, 0u);
  EXPECT_GE(f.prog_data.base.const_data_offset, before);
  const uint8_t *program = (const uint8_t *)pav_scalar_gen_take_assembly(&f.gen);
  EXPECT_EQ(memcmp(program + f.prog_data.base.const_data_offset, data, sizeof(data)), 0);
  EXPECT_EQ(f.prog_data.base.program_size, f.prog_data.base.const_data_offset + 48);

  // One relocation per emitted width, at its move, whose immediate is the placeholder.
  ASSERT_EQ(f.prog_data.base.num_relocs, 2u);
  const pav_shader_reloc *relocs = f.prog_data.base.relocs.get();
  for (unsigned i = 0; i < 2; i++) {
    EXPECT_EQ(relocs[i].id, 42u);
    EXPECT_EQ(relocs[i].kind, unsigned(PAV_RELOC_MOV_IMM));
    EXPECT_EQ(relocs[i].delta, 0u);
    uint32_t imm;
    memcpy(&imm, program + relocs[i].offset + (pav_insn_is_compacted(program + relocs[i].offset) ? 4 : 12), 4);
    EXPECT_EQ(imm, PAV_RELOC_PLACEHOLDER);
  }
  EXPECT_LT(relocs[0].offset, simd16);
  EXPECT_GE(relocs[1].offset, simd16);
}

// ---- Listings, statistics and the debug log ---------------------------------------------------


// A program of two sends (one of them a spill's) in a loop, on generation 8.
void loop_program(gen_fixture &f) {
  f.add(PAV_OPCODE_DO, 8, pav_bad_reg);
  f.add(PAV_OPCODE_ADD, 8, grf_reg(10, PAV_TYPE_D), {grf_reg(10, PAV_TYPE_D), imm_d(1)});
  pav_scalar_insn *s = f.add(PAV_OPCODE_VIRTUAL_SEND, 8, null_reg(PAV_TYPE_UD), {imm_ud(0), grf_reg(2, PAV_TYPE_UD)});
  s->sfid = PAV_SFID_DATAPORT_DATA;
  s->mlen = 1;
  pav_scalar_insn *cmp = f.add(PAV_OPCODE_CMP, 8, null_reg(PAV_TYPE_D), {grf_reg(10, PAV_TYPE_D), imm_d(4)});
  cmp->cond_mod = PAV_CONDITIONAL_L;
  f.add(PAV_OPCODE_WHILE, 8, pav_bad_reg)->predicate = 1;
  pav_scalar_insn *t = f.add(PAV_OPCODE_VIRTUAL_SEND, 8, grf_reg(12, PAV_TYPE_UD), {imm_ud(0), grf_reg(2, PAV_TYPE_UD)});
  t->sfid = PAV_SFID_DATAPORT_DATA;
  t->mlen = 1;
  t->size_written = 32;
}

TEST(ScalarGen, HeaderStatisticsAndDebugLogLine) {
  gen_fixture f("gen80");
  f.compiler->shader_debug_log = capture_log;
  f.request.log_data = &captured_log;
  f.stats = {"non-lifo", 3, 1, 0, 17};
  loop_program(f);
  pav_scalar_gen_set_debug_name(&f.gen, "fragment shader 5");
  captured_log.clear();
  testing::internal::CaptureStderr();
  pav_compile_stats st = {};
  const uint32_t s = f.emit(8, &st);
  const std::string err = testing::internal::GetCapturedStderr();
  const uint32_t after = f.end() - s;
  const std::string hex = digest_hex(f.store() + s, after);
  // Five instructions: do emits none, the while one.
  const uint32_t before = 5 * 16;
  char header[1024];
  snprintf(header, sizeof(header),
           "Native code for fragment shader 5 (src_hash 0x1234abcd) (blake3 %s)\n"
           "SIMD8 shader: 5 instructions. 1 loops. 1234 cycles. 1:0 spills:fills, 1 sends, scheduled with mode "
           "non-lifo. Promoted 3 constants. Compacted 80 to %u bytes (%.0f%%)\n",
           hex.c_str(), after, double(float(before - after) * 100.0f / float(before)));
  EXPECT_EQ(err.substr(0, strlen(header)), header);
  // The annotated listing follows with each block's cycles (the loop's first instruction joins
  // the group of the do, which emits nothing, so the listing starts at block 1).
  EXPECT_NE(err.find("\n   START B1 <-B0 (17 cycles)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\n   START B2 <-B0 (27 cycles)\n"), std::string::npos) << err;
  char line[512];
  snprintf(line, sizeof(line),
           "FS SIMD8 shader: 5 inst, 1 loops, 1234 cycles, 1:0 spills:fills, 1 sends, scheduled with mode non-lifo, "
           "Promoted 3 constants, compacted 80 to %u bytes.\n",
           after);
  EXPECT_EQ(captured_log, line);
  const pav_compile_stats want = {8, 0, 8, 5, 1, 1, 1234, 1, 0, 17};
  EXPECT_EQ(memcmp(&st, &want, sizeof(st)), 0);

  // Without debug output the log line still comes, and nothing goes to standard error.
  gen_fixture quiet("gen80");
  quiet.compiler->shader_debug_log = capture_log;
  quiet.request.log_data = &captured_log;
  loop_program(quiet);
  captured_log.clear();
  testing::internal::CaptureStderr();
  quiet.emit();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(captured_log.find("FS SIMD8 shader: 5 inst, 1 loops"), std::string::npos) << captured_log;
}


bool ids_differ() { return false; }

// The dump directory is read once per process: this test and the next run each in a process of
// their own under ctest.
TEST(ScalarGen, BinaryDumpNamedByDigestOnlyWhenIdsAgree) {
  scratch_dir dir;
  setenv("KORVA_SHADER_BIN_DUMP_PATH", dir.path.c_str(), 1);
  if (!pav_eu_shader_dump_dir()) {
    unsetenv("KORVA_SHADER_BIN_DUMP_PATH");
    GTEST_SKIP() << "an earlier test of this process read the dump directory unset; ctest runs this one alone";
  }
  gen_fixture f("gen80");
  loop_program(f);
  const uint32_t s = f.emit();
  const std::string hex = digest_hex(f.store() + s, f.end() - s);
  const std::string file = dir.path + "/" + hex + ".bin";
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(std::filesystem::file_size(file), f.end() - s);
  // The name is the BLAKE3 digest of the file's bytes, as b3sum computes it.
  const std::string b3 = run("b3sum --no-names '" + file + "'");
  EXPECT_EQ(b3.substr(0, 64), hex);

  // A process whose real and effective ids differ writes no dump.
  std::filesystem::remove(file);
  pav_set_ids_agree_hook(ids_differ);
  EXPECT_FALSE(pav_eu_shader_dump_dir());
  gen_fixture g("gen80");
  loop_program(g);
  const uint32_t t = g.emit();
  pav_set_ids_agree_hook(nullptr);
  EXPECT_EQ(digest_hex(g.store() + t, g.end() - t), hex);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(pav_eu_shader_dump_dir());
  unsetenv("KORVA_SHADER_BIN_DUMP_PATH");
}

TEST(ScalarGen, OverrideFromReadPathOnlyWhenIdsAgree) {
  scratch_dir dir;
  gen_fixture probe("gen80");
  loop_program(probe);
  const uint32_t ps = probe.emit();
  const std::string hex = digest_hex(probe.store() + ps, probe.end() - ps);
  // The replacement: the program's own bytes with its first instruction turned into a nop.
  std::vector<uint8_t> bytes(probe.store() + ps, probe.store() + probe.end());
  gen_fixture nop_maker("gen80");
  pav_eu_emit_nop(nop_maker.gen.codegen);
  memcpy(bytes.data(), nop_maker.store(), 16);
  std::ofstream(dir.path + "/" + hex + ".bin", std::ios::binary).write((const char *)bytes.data(), std::streamsize(bytes.size()));
  setenv("KORVA_SHADER_ASM_READ_PATH", dir.path.c_str(), 1);

  gen_fixture f("gen80");
  loop_program(f);
  pav_scalar_gen_set_debug_name(&f.gen, "overridden");
  testing::internal::CaptureStderr();
  const uint32_t s = f.emit();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Successfully overrode shader with blake3 " + hex + "\n\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("START B"), std::string::npos) << err;
  ASSERT_EQ(f.end() - s, bytes.size());
  EXPECT_EQ(memcmp(f.store() + s, bytes.data(), bytes.size()), 0);

  // Differing ids: the file is not read, and the listing is printed instead.
  pav_set_ids_agree_hook(ids_differ);
  gen_fixture g("gen80");
  loop_program(g);
  pav_scalar_gen_set_debug_name(&g.gen, "kept");
  testing::internal::CaptureStderr();
  const uint32_t t = g.emit();
  err = testing::internal::GetCapturedStderr();
  pav_set_ids_agree_hook(nullptr);
  EXPECT_EQ(err.find("Successfully overrode"), std::string::npos) << err;
  EXPECT_NE(err.find("START B"), std::string::npos) << err;
  EXPECT_EQ(digest_hex(g.store() + t, g.end() - t), hex);
  unsetenv("KORVA_SHADER_ASM_READ_PATH");
}

// ---- Internal errors ----------------------------------------------------------------------------

using ScalarGenDeathTest = testing::Test;

void emit_one(const char *device, const std::function<void(gen_fixture &)> &build) {
  gen_fixture f(device);
  build(f);
  f.emit();
}

// A program the ISA validator rejects never leaves the generator: its compile fails, naming the
// broken rule, unless the client keeps such programs on purpose.
TEST(ScalarGenDeathTest, ProgramsTheValidatorRejects) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(emit_one("gen80",
                        [](gen_fixture &f) {
                          f.compiler->keep_invalid_programs = false;
                          f.width = 16;
                          f.add(PAV_OPCODE_MOV, 16, grf_reg(10, PAV_TYPE_DF), {grf_reg(2, PAV_TYPE_DF)});
                        }),
               "program the ISA validator rejects \\(at byte 0: A source cannot span more than 2 adjacent "
               "GRF registers\\) on generation 8\\.0");
}

TEST(ScalarGenDeathTest, OpcodesAndOperandsTheEarlierPassesLower) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(emit_one("gen80",
                        [](gen_fixture &f) {
                          f.add(PAV_OPCODE_FB_WRITE_LOGICAL, 8, null_reg(), {grf_reg(2)});
                        }),
               "the opcode \"fb_write_logical\" \\([0-9]+\\) on generation 8\\.0");
  EXPECT_DEATH(emit_one("gen75", [](gen_fixture &f) { f.add(PAV_OPCODE_NOP, 8, pav_bad_reg); }),
               "the opcode \"nop\" .* on generation 7\\.5");
  EXPECT_DEATH(emit_one("gen60", [](gen_fixture &f) { f.add(PAV_OPCODE_BFREV, 8, grf_reg(4, PAV_TYPE_UD), {grf_reg(2, PAV_TYPE_UD)}); }),
               "\"bfrev\" .*which the generation lacks on generation 6\\.0");
  EXPECT_DEATH(emit_one("gen70",
                        [](gen_fixture &f) {
                          pav_scalar_reg attr;
                          pav_scalar_reg_init(&attr, PAV_ATTR, 0, PAV_TYPE_F);
                          f.add(PAV_OPCODE_MOV, 8, grf_reg(4), {attr});
                        }),
               "an ATTR operand of \"mov\" on generation 7\\.0");
  EXPECT_DEATH(emit_one("gen40",
                        [](gen_fixture &f) {
                          pav_scalar_reg uniform;
                          pav_scalar_reg_init(&uniform, PAV_UNIFORM, 3, PAV_TYPE_F);
                          f.add(PAV_OPCODE_ADD, 8, grf_reg(4), {grf_reg(2), uniform});
                        }),
               "a UNIFORM operand of \"add\" on generation 4\\.0");
  // A stride of 3 words: 32 / 6 bytes gives a row width of 5.
  EXPECT_DEATH(emit_one("gen80", [](gen_fixture &f) { f.add(PAV_OPCODE_MOV, 8, grf_reg(4, PAV_TYPE_UW), {grf_reg(2, PAV_TYPE_UW, 3)}); }),
               "a region width of 5 on generation 8\\.0");
}

} // namespace
