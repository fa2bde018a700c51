// What ZORN_GPU_TRACES and ZORN_GPU_TRACEFILE select, through u_trace_probe: the output of
// each format (text against goldens, CSV read back by Python's csv module, JSON by jq), the
// choice of format, and where the output goes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "subprocess.h"

namespace {


bool file_exists(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string golden(const std::string &name)
{
  return util_test::file_text(std::string(U_TRACE_TEST_DIR) + "/" + name);
}

struct TraceOutput : ::testing::Test {
  std::string path;

  void SetUp() override
  {
    path = ::testing::TempDir() + "u_trace_env_test_" + std::to_string(getpid()) + ".out";
    unlink(path.c_str());
  }
  void TearDown() override { unlink(path.c_str()); }

  // Runs the scenario with the flags, writing the trace to the file; returns the trace.
  std::string run(const std::string &scenario, const std::string &flags)
  {
    auto r = util_test::run_process({U_TRACE_PROBE, scenario},
                                    util_test::process_options().set("ZORN_GPU_TRACES", flags).set("ZORN_GPU_TRACEFILE", path));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    return util_test::file_text(path);
  }
};

// A device torn down from an exit handler that runs after the trace file was closed prints
// nothing more, instead of writing through the closed file (the probe then exits cleanly).
TEST_F(TraceOutput, TeardownAfterTheFileClosedWritesNothing)
{
  for (const char *flags : {"print", "print_csv", "print_json"})
    run("teardown-after-exit", flags);
}

TEST_F(TraceOutput, TextMatchesTheGoldens)
{
  for (const char *scenario : {"frames", "first-frame"}) {
    EXPECT_EQ(run(scenario, "print"), golden(std::string("u_trace_") + scenario + ".txt")) << scenario;
  }
}

TEST_F(TraceOutput, CsvReadsBackThroughPythonsCsvModule)
{
  for (const char *scenario : {"frames", "first-frame"}) {
    const std::string csv = run(scenario, "print_csv");
    ASSERT_FALSE(csv.empty()) << scenario;
    const std::string rows = util_test::shell_output(std::string(PYTHON3_EXECUTABLE) + " '" U_TRACE_TEST_DIR
                                                     "/u_trace_csv_reader.py' '" + path + "' 2>&1");
    EXPECT_EQ(rows, golden(std::string("u_trace_") + scenario + ".csv_rows")) << scenario << "\n" << csv;
  }
}

// jq accepts the whole output, whatever frame the first chunk belongs to, and its structure is
// one object per frame holding one object per batch.
TEST_F(TraceOutput, JsonIsAcceptedByJq)
{
  const struct {
    const char *scenario;
    const char *summary;
  } cases[] = {
      {"frames", "[{\"frame\":0,\"batches\":[[\"2\",500],[\"3\",750]]},"
                 "{\"frame\":1,\"batches\":[[\"3\",6000000000]]},"
                 "{\"frame\":5,\"batches\":[[\"2\",250],[\"1\",0]]}]\n"},
      {"first-frame", "[{\"frame\":7,\"batches\":[[\"2\",100]]},{\"frame\":8,\"batches\":[[\"2\",300]]}]\n"},
  };
  for (const auto &c : cases) {
    const std::string json = run(c.scenario, "print_json");
    EXPECT_EQ(util_test::shell_output("jq . '" + path + "' >/dev/null 2>&1 && echo ok"), "ok\n") << json;
    const std::string summary = util_test::shell_output(
        "jq -c '[.[] | {frame, batches: [.batches[] | [(.events | length | tostring), .duration_ns]]}]' '" + path + "'");
    EXPECT_EQ(summary, c.summary) << c.scenario;
  }
  // Every event carries its name, time and parameters.
  run("frames", "print_json");
  EXPECT_EQ(util_test::shell_output("jq -c '.[0].batches[0].events[1]' '" + path + "'"),
            "{\"event\":\"end_work\",\"time_ns\":\"0000000000001500\",\"params\":{\"value\":\"1\",\"id\":\"100\"}}\n");
}

TEST_F(TraceOutput, FlagsChooseTheFormat)
{
  const struct {
    const char *flags;
    const char *starts_with; // null: nothing is printed
  } cases[] = {
      {"print", "+----- NS"},
      {"print_csv", "frame,batch,time_ns,event,\n"},
      {"print_json", "[\n{\n\"frame\": 0,"},
      {"print_csv,print_json", "[\n{\n\"frame\": 0,"}, // JSON wins
      {"markers", nullptr},
      {"indirects", nullptr},
  };
  for (const auto &c : cases) {
    const std::string out = run("frames", c.flags);
    if (c.starts_with)
      EXPECT_EQ(out.rfind(c.starts_with, 0), 0u) << c.flags << "\n" << out;
    else
      EXPECT_EQ(out, "") << c.flags;
  }
}

// Without a usable file the trace goes to standard output.
TEST_F(TraceOutput, StandardOutputWithoutAUsableFile)
{
  const std::string expected = golden("u_trace_frames.txt");
  auto unset = util_test::run_process({U_TRACE_PROBE, "frames"}, util_test::process_options().set("ZORN_GPU_TRACES", "print"));
  EXPECT_EQ(unset.status, 0) << unset.err;
  EXPECT_EQ(unset.out, expected);

  auto unwritable = util_test::run_process(
      {U_TRACE_PROBE, "frames"},
      util_test::process_options().set("ZORN_GPU_TRACES", "print").set("ZORN_GPU_TRACEFILE", "/nonexistent-dir/trace.txt"));
  EXPECT_EQ(unwritable.status, 0) << unwritable.err;
  EXPECT_EQ(unwritable.out, expected);
}

TEST_F(TraceOutput, SetIdProcessDoesNotOpenTheNamedFile)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the probe different real and effective ids";
  auto r = util_test::run_process(
      {U_TRACE_PROBE, "frames", "--setid"},
      util_test::process_options().set("ZORN_GPU_TRACES", "print").set("ZORN_GPU_TRACEFILE", path).set("ASAN_OPTIONS", "detect_leaks=0"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(path));
  EXPECT_EQ(r.out, golden("u_trace_frames.txt"));
}

} // namespace
