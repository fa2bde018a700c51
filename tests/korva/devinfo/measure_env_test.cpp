// What KORVA_MEASURE sets up, through measure_probe: the CSV of each granularity against goldens,
// the header and where lines go, the frame range, the control FIFO driven from outside, options
// that are rejected without stopping the application, and set-id processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../util/subprocess.h"

namespace {


bool file_exists(const std::string &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

const char *const draw_header =
    "draw_start,draw_end,frame,batch,batch_size,renderpass,event_index,event_count,type,count,vs,tcs,tes,gs,fs,cs,"
    "ms,ts,idle_us,time_us\n";

// The frame column of every line (after the header, when there is one).
std::set<int> frames_of(const std::string &csv)
{
  std::set<int> frames;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("draw_start", 0) == 0)
      continue;
    std::vector<std::string> cols;
    std::stringstream fields(line);
    std::string col;
    while (std::getline(fields, col, ','))
      cols.push_back(col);
    if (cols.size() == 20)
      frames.insert(std::stoi(cols[2]));
  }
  return frames;
}

std::set<int> range(int first, int last)
{
  std::set<int> out;
  for (int i = first; i <= last; i++)
    out.insert(i);
  return out;
}

struct MeasureEnv : ::testing::Test {
  std::string dir;

  void SetUp() override
  {
    char tmpl[] = "/tmp/measure_env_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    chmod(dir.c_str(), 0777);
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0); }

  util_test::process_result probe(const std::vector<std::string> &args, const std::string &measure)
  {
    std::vector<std::string> argv = {MEASURE_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    util_test::process_options opts;
    opts.set("KORVA_MEASURE", measure);
    // The leak checker cannot run in a set-id process.
    if (args.back() == "--setid")
      opts.set("ASAN_OPTIONS", "detect_leaks=0");
    return util_test::run_process(argv, opts);
  }
};

TEST_F(MeasureEnv, CsvGoldensPerGranularity)
{
  const struct {
    const char *option, *golden;
  } cases[] = {
      {"draw", "measure_draw.csv"},
      {"rt", "measure_rt.csv"},
      {"shader", "measure_shader.csv"},
      // Three command buffers a line, fewer where the frame changes.
      {"batch,interval=3", "measure_batch.csv"},
      // Two frames a line; the last frame waits for one after it.
      {"frame,interval=2", "measure_frame.csv"},
  };
  for (const auto &c : cases) {
    const std::string out = dir + "/out.csv";
    auto r = probe({"workload"}, std::string(c.option) + ",file=" + out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(util_test::file_text(out), util_test::file_text(std::string(MEASURE_TEST_DIR) + "/" + c.golden)) << c.option;
  }
}

TEST_F(MeasureEnv, HeaderOnlyInFiles)
{
  const std::string out = dir + "/out.csv";
  auto cpu = probe({"workload"}, "cpu,file=" + out);
  EXPECT_EQ(util_test::file_text(out).rfind("draw_start,frame,batch,batch_size,event_index,event_count,type,count\n", 0), 0u);

  // Standard error gets the same lines without a header.
  auto err = probe({"workload"}, "draw");
  EXPECT_EQ(err.status, 0);
  const std::string golden = util_test::file_text(std::string(MEASURE_TEST_DIR) + "/measure_draw.csv");
  EXPECT_EQ(draw_header + err.err, golden);
}

TEST_F(MeasureEnv, FrameRange)
{
  const struct {
    const char *option;
    std::set<int> frames;
  } cases[] = {
      {"count=5", range(0, 4)},
      {"start=3,count=2", range(3, 4)},
      {"start=7", range(7, 11)},
  };
  for (const auto &c : cases) {
    const std::string out = dir + "/out.csv";
    auto r = probe({"frames", "12"}, std::string(c.option) + ",file=" + out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(frames_of(util_test::file_text(out)), c.frames) << c.option;
  }
}

// Runs "measure_probe frames 40" with the FIFO option; when the probe reaches frame 20 the shell
// command is run, then the probe goes on.
struct fifo_run {
  int status;
  std::string err;
};

fifo_run run_with_fifo(const std::string &measure, const std::string &command_at_frame_20)
{
  int to_child[2], from_child[2], err_pipe[2];
  if (pipe2(to_child, O_CLOEXEC) || pipe2(from_child, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    dup2(err_pipe[1], 2);
    setenv("KORVA_MEASURE", measure.c_str(), 1);
    execl(MEASURE_PROBE, MEASURE_PROBE, "frames", "40", (char *)nullptr);
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  close(err_pipe[1]);
  FILE *out = fdopen(from_child[0], "r");
  char line[64] = {};
  const bool reached = fgets(line, sizeof(line), out) && std::string(line) == "frame 20\n";
  if (reached && system(command_at_frame_20.c_str()) != 0)
    kill(pid, SIGKILL);
  if (write(to_child[1], "go\n", 3) != 3)
    kill(pid, SIGKILL);
  close(to_child[1]);
  std::string err;
  char buf[4096];
  ssize_t n;
  while ((n = read(err_pipe[0], buf, sizeof(buf))) > 0)
    err.append(buf, (size_t)n);
  close(err_pipe[0]);
  fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  return {reached && WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST_F(MeasureEnv, ControlFifo)
{
  const std::string fifo = dir + "/control", out = dir + "/out.csv";
  // Nothing is measured until the FIFO says so: 10 before the frame-20 transition measures
  // frames 20 to 29.
  auto ten = run_with_fifo("control=" + fifo + ",file=" + out, "echo 10 > '" + fifo + "'");
  EXPECT_EQ(ten.status, 0) << ten.err;
  EXPECT_EQ(ten.err, "");
  EXPECT_EQ(frames_of(util_test::file_text(out)), range(20, 29));
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The FIFO exists now and is taken as it is; a letter disables measuring and is reported.
  auto letter = run_with_fifo("start=10,control=" + fifo + ",file=" + out, "echo x > '" + fifo + "'");
  EXPECT_EQ(letter.status, 0) << letter.err;
  EXPECT_EQ(letter.err, "ZORN: error: KORVA_MEASURE invalid frame count on control fifo.\n");
  EXPECT_EQ(frames_of(util_test::file_text(out)), range(10, 19));

  // 0 stops measuring; the last of several numbers counts.
  auto zero = run_with_fifo("start=15,control=" + fifo + ",file=" + out, "printf '0\\n3\\n' > '" + fifo + "'");
  EXPECT_EQ(zero.status, 0) << zero.err;
  EXPECT_EQ(frames_of(util_test::file_text(out)), range(15, 22));
  auto stop = run_with_fifo("start=15,control=" + fifo + ",file=" + out, "echo 0 > '" + fifo + "'");
  EXPECT_EQ(frames_of(util_test::file_text(out)), range(15, 19));

  // A writer that keeps the FIFO open after writing is no error.
  auto idle = run_with_fifo("start=18,control=" + fifo + ",file=" + out,
                            "exec 3>'" + fifo + "'; echo 2 >&3; sleep 1 >/dev/null 2>&1 &");
  EXPECT_EQ(idle.status, 0) << idle.err;
  EXPECT_EQ(idle.err, "");
  EXPECT_EQ(frames_of(util_test::file_text(out)), range(18, 21));
}

// Bad options are reported and leave measuring off; the application goes on.
TEST_F(MeasureEnv, RejectedOptionsLeaveMeasuringOff)
{
  const struct {
    std::string option;
    std::string message;
  } cases[] = {
      {"start=-1", "KORVA_MEASURE start frame may not be negative: -1"},
      {"count=0", "KORVA_MEASURE count frame must be positive: 0"},
      {"interval=-2", "KORVA_MEASURE event_interval must be positive: -2"},
      {"batch_size=100", "KORVA_MEASURE minimum batch_size is 1k: 100"},
      {"batch_size=5000000", "KORVA_MEASURE batch_size limited to 4M: 5000000"},
      {"start=abc", "KORVA_MEASURE invalid value start=abc"},
      {"count=99999999999", "KORVA_MEASURE invalid value count=99999999999"},
      {"control=/nonexistent-dir/fifo", "KORVA_MEASURE failed to create control fifo /nonexistent-dir/fifo: No such file or directory"},
      {"file=/nonexistent-dir/out.csv", "KORVA_MEASURE failed to open output file /nonexistent-dir/out.csv: No such file or directory"},
  };
  for (const auto &c : cases) {
    auto r = probe({"setup"}, "draw," + c.option);
    EXPECT_EQ(r.status, 0) << c.option;
    EXPECT_EQ(r.out, "off\n") << c.option;
    EXPECT_EQ(r.err, "ZORN: error: " + c.message + "\n") << c.option;
  }
  // An option rejected before the FIFO's turn leaves none created.
  const std::string fifo = dir + "/control";
  auto r = probe({"setup"}, "count=0,control=" + fifo);
  EXPECT_EQ(r.out, "off\n");
  EXPECT_FALSE(file_exists(fifo));
}

TEST_F(MeasureEnv, BufferSizeAdjustmentsKeepMeasuring)
{
  const struct {
    const char *option;
    const char *message;
  } cases[] = {
      {"buffer_size=10", "ZORN: warning: KORVA_MEASURE minimum buffer_size is 1k: 65536\n"},
      {"buffer_size=2000000", "ZORN: warning: KORVA_MEASURE buffer_size limited to 1M: 2000000\n"},
      {"buffer_size=4096", ""},
  };
  for (const auto &c : cases) {
    auto r = probe({"setup"}, c.option);
    EXPECT_EQ(r.out, "on\n") << c.option;
    EXPECT_EQ(r.err, c.message) << c.option;
  }
}

// A set-id process creates and opens nothing that the variable names.
TEST_F(MeasureEnv, SetIdProcessCreatesNoFiles)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the probe different real and effective ids";
  const std::string fifo = dir + "/control", out = dir + "/out.csv";
  auto r = probe({"frames", "3", "--setid"}, "control=" + fifo + ",file=" + out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(file_exists(fifo));
  EXPECT_FALSE(file_exists(out));
  // Measuring goes on, to standard error.
  EXPECT_EQ(frames_of(r.err), range(0, 2));
}

} // namespace
