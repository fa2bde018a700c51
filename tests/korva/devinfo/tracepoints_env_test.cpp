// What is read from the environment once per process, through tracepoints_probe: the
// KORVA_GPU_TRACEPOINT enable mask, and every tracepoint as the collector prints it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "../../util/subprocess.h"

namespace {


// The masks show how the list is applied: tokens change a default with the low 32 bits set, and a
// leading minus clears. So "-draw" clears bit 18, "stall" adds bit 33 above the default, and
// "-all,blorp" empties the mask before setting bit 9.
TEST(TracepointEnv, EnableMaskFromTheVariable)
{
  const struct {
    const char *value; // null: unset
    const char *mask;
  } cases[] = {
      {nullptr, "0x00000000ffffffff\n"},
      {"-draw", "0x00000000fffbffff\n"},
      {"stall", "0x00000002ffffffff\n"},
      {"-all,blorp", "0x0000000000000200\n"},
  };
  for (const auto &c : cases) {
    util_test::process_options opts;
    // The null row removes the variable explicitly, so that a value set for the test run itself
    // cannot decide the result.
    if (c.value)
      opts.set("KORVA_GPU_TRACEPOINT", c.value);
    else
      opts.unset("KORVA_GPU_TRACEPOINT");
    auto r = util_test::run_process({TRACEPOINTS_PROBE, "mask"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.mask) << (c.value ? c.value : "(unset)");
  }
}

// The process id in the name keeps test processes running at once apart. Unlinking before each
// test as well as after it keeps an earlier run's output from being read as this one's.
struct TracepointOutput : ::testing::Test {
  std::string path;
  void SetUp() override
  {
    path = ::testing::TempDir() + "tracepoints_env_test_" + std::to_string(getpid()) + ".out";
    unlink(path.c_str());
  }
  void TearDown() override { unlink(path.c_str()); }
  std::string run(const char *flags)
  {
    auto r = util_test::run_process({TRACEPOINTS_PROBE, "trace"},
                                    util_test::process_options().set("ZORN_GPU_TRACES", flags).set("ZORN_GPU_TRACEFILE", path));
    EXPECT_EQ(r.status, 0) << r.err;
    return util_test::file_text(path);
  }
};

// Every tracepoint's text printer; the indirect-count draws print the counts read from GPU memory.
TEST_F(TracepointOutput, TextMatchesTheGolden)
{
  EXPECT_EQ(run("print,indirects"), util_test::file_text(TRACEPOINTS_TEST_DIR "/tracepoints_trace.txt"));
}

TEST_F(TracepointOutput, JsonIsAcceptedByJq)
{
  const std::string json = run("print_json,indirects");
  EXPECT_EQ(util_test::shell_output("jq . '" + path + "' >/dev/null 2>&1 && echo ok"), "ok\n") << json;
  // One event for each emit call in the probe's record_everything, so a tracepoint added there
  // changes this number.
  EXPECT_EQ(util_test::shell_output("jq '[.[0].batches[0].events[]] | length' '" + path + "'"), "31\n");
  const struct {
    const char *event;
    const char *params;
  } cases[] = {
      {"korva_end_cmd_buffer", "{\"command_buffer_handle\":\"1342218240\",\"level\":\"1\"}"},
      {"korva_end_draw_indexed", "{\"count\":\"36\",\"vs_hash\":\"0x3333\",\"fs_hash\":\"0x4444\"}"},
      {"korva_end_draw_indexed_indirect_count", "{\"draw_count\":\"34\",\"vs_hash\":\"0x7777\",\"fs_hash\":\"0x8888\"}"},
      {"korva_end_compute", "{\"group_x\":\"8\",\"group_y\":\"4\",\"group_z\":\"1\",\"cs_hash\":\"0xabcdef0123456789\"}"},
  };
  for (const auto &c : cases) {
    const std::string query = std::string("jq -c '[.[0].batches[0].events[] | select(.event == \"") + c.event +
                              "\") | .params] | first' '" + path + "'";
    EXPECT_EQ(util_test::shell_output(query), std::string(c.params) + "\n") << c.event;
  }
  // Null reasons are skipped, except that a null first reason prints as "unknown"; the rest are
  // joined with semicolons. The second stall has no flags, so nothing precedes its colon.
  EXPECT_EQ(util_test::shell_output("jq -c '[.[0].batches[0].events[] | select(.event == \"korva_end_stall\") | "
                                    ".params.unstructured]' '" + path + "'"),
            "[\"+depth_flush+cs_stall : pipeline barrier\",\" : unknown; image layout; query reset\"]\n");
}

// Without indirect capture, the indirect-count draws print a count of 0.
TEST_F(TracepointOutput, WithoutCaptureTheIndirectCountIsZero)
{
  // The probe still stores 12 in the count buffer; only the missing "indirects" flag keeps it out
  // of the text.
  const std::string text = run("print");
  EXPECT_NE(text.find("korva_end_draw_indirect_count draw_count=0, vs_hash=0x7777"), std::string::npos) << text;
  EXPECT_EQ(text.find("draw_count=12"), std::string::npos);
}

} // namespace
