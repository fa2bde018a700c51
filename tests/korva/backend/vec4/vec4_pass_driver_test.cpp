// The vec4 pass driver: the push-constant budget, the scratch size, the optimisation loop's
// numbering and its bound against two passes that undo each other, the optimizer dump names
// (a hostile shader name stays in the dump folder) and the dumps written only after progress.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/backend/vec4/pav_vec4_pass_driver.h"
#include "korva/devinfo/korva_debug.h"
#include "util/memctx.h"
#include "scalar/dump_dir_kit.h"
#include "vec4_fixture.h"

namespace {

pav_program_info *prog_of(vec4_fixture &f) { return f.v->prog_data; }

// Sets the instruction's saturate bit, or clears it: two passes that undo each other.
pav_vec4_insn *first_insn(pav::vec4_visitor *v) {
  // The block list is read from the CFG, so the CFG has to exist first. Callers emit a MOV
  // beforehand, which gives block 0 an instruction to return.
  pav_backend_shader_ensure_cfg(v);
  return static_cast<pav_vec4_insn *>(
    static_cast<pav_ir_insn *>(nir_seq_list_first(&v->cfg->blocks[0]->instructions)));
}
bool set_saturate(pav::vec4_visitor *v) {
  pav_vec4_insn *i = first_insn(v);
  // The old bit is read before it is overwritten, so the pass reports progress only when it really
  // flips the bit. Paired with clear_saturate, each finds the other's result to undo, and both
  // report progress in every round.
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
// A pass receives nothing but the visitor, so the count lives at namespace scope and outlasts a
// test. Each test that uses settles_after_three sets it first: from 0 the pass reports progress
// three times, from 2 just once.
int settle_rounds = 0;
bool settles_after_three(pav::vec4_visitor *) { return ++settle_rounds <= 3; }
bool never_changes(pav::vec4_visitor *) { return false; }

// Holds the whole setup in one call, so that it can serve as the statement of a death test.
void run_opposed_passes() {
  vec4_fixture f;
  pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, f.vgrf(), imm_src(pav_imm_f(1.0f)));
  const pav_vec4_listed_pass passes[] = {{"set_saturate", set_saturate},
                                         {"clear_saturate", clear_saturate}};
  int iteration = 0;
  pav_vec4_repeat_pass_list(f.v, passes, 2, &iteration);
}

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
  // A register takes 32 bytes, and the total is rounded up to a power of two, with 1024 as the
  // least. For example, 33 registers need 1056 bytes and get 2048.
  for (const auto &c : cases)
    EXPECT_EQ(pav_vec4_scratch_size(c.regs), c.bytes) << c.regs << " registers";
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

#ifdef NDEBUG
// Two passes that undo each other would hang the compile: the loop stops at the round limit and
// the compile fails naming them.
TEST(Vec4PassDriver, OpposedPassesStopWithAnInternalError) {
  vec4_fixture f;
  pav_vec4_visitor_emit_op1(f.v, PAV_OPCODE_MOV, f.vgrf(), imm_src(pav_imm_f(1.0f)));
  // The idle pass sits between the opposed ones to show that the message lists only passes still
  // making progress.
  const pav_vec4_listed_pass passes[] = {
    {"set_saturate", set_saturate}, {"idle", never_changes}, {"clear_saturate", clear_saturate}};
  int iteration = 0;
  EXPECT_FALSE(pav_vec4_repeat_pass_list(f.v, passes, 3, &iteration));
  EXPECT_EQ(iteration, int(PAV_NIR_MAX_ROUNDS));
  // Stops the test here if the compile did not fail, before the message is read.
  ASSERT_TRUE(f.v->failed);
  const std::string msg = f.v->fail_message;
  EXPECT_NE(msg.find("internal compiler error"), std::string::npos) << msg;
  EXPECT_NE(msg.find("set_saturate, clear_saturate"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("idle"), std::string::npos) << msg;
}
#else
TEST(Vec4PassDriverDeathTest, OpposedPassesAreAnAssertionInDebugBuilds) {
  // This style runs the test binary again for the child process instead of continuing from a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(run_opposed_passes(), "did not settle");
}
#endif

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
    // Has to be fatal, since building a std::string from a null pointer below is undefined.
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
    // Leaves one round of progress: the first call counts to 3 and returns true, the second counts
    // to 4 and returns false.
    settle_rounds = 2;
    int iteration = 0;
    EXPECT_TRUE(pav_vec4_repeat_pass_list(f.v, passes, 2, &iteration));
  }
  // Comparing the whole set also proves that nothing else was written: no file for idle, and none
  // for the second round. The 02 is the place of settles in the list, counted from 1.
  EXPECT_EQ(dir.files(), std::set<std::string>({"VS-___escape-01-02-settles"}));
}
