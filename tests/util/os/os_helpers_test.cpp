#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "subprocess.h"
#include "util/os/env.h"
#include "util/os/os_file.h"
#include "util/os/os_memory.h"
#include "util/os/process_name.h"
#include "util/os/xorshift.h"

namespace {

std::string temp_path(const char *name)
{
  return ::testing::TempDir() + name;
}

void write_file(const std::string &path, const std::string &content)
{
  std::ofstream f(path, std::ios::binary);
  f << content;
}

TEST(OsFileTest, DupCloexecGivesANumberAboveTheStandardStreams)
{
  int fd = util_fd_dup_cloexec(0);
  ASSERT_GE(fd, 3);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  close(fd);
  EXPECT_EQ(util_fd_dup_cloexec(-1), -1);
}

TEST(OsFileTest, ReadAll)
{
  const std::string empty = temp_path("read_all_empty");
  write_file(empty, "");
  size_t size = 99;
  char *text = util_file_read_all(empty.c_str(), &size);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(text[0], '\0');
  free(text);

  // Larger than the first buffer, with NUL bytes inside: the length is exact.
  std::string big(100000, 'a');
  for (size_t i = 0; i < big.size(); i += 1000)
    big[i] = '\0';
  const std::string path = temp_path("read_all_big");
  write_file(path, big);
  text = util_file_read_all(path.c_str(), &size);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(size, big.size());
  EXPECT_EQ(std::string(text, size), big);
  EXPECT_EQ(text[size], '\0');
  free(text);
  text = util_file_read_all(path.c_str(), nullptr); // the size is optional
  ASSERT_NE(text, nullptr);
  free(text);
  unlink(path.c_str());
  unlink(empty.c_str());

  EXPECT_EQ(util_file_read_all("/nonexistent/file", &size), nullptr);
}

// Files in /proc report a size of 0 but have content, here more than the first 64 bytes.
TEST(OsFileTest, ReadAllOfAProcFileReturnsTheWholeContent)
{
  size_t size = 0;
  char *text = util_file_read_all("/proc/self/maps", &size);
  ASSERT_NE(text, nullptr);
  EXPECT_GT(size, 64u);
  EXPECT_EQ(strlen(text), size);
  EXPECT_EQ(text[size - 1], '\n');
  free(text);
}

TEST(OsMemoryTest, AgreesWithMeminfoAndTheSystem)
{
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  unsigned long long kib, total_kib = 0, available_kib = 0;
  std::string unit;
  while (meminfo >> key >> kib) {
    std::getline(meminfo, unit);
    if (key == "MemTotal:")
      total_kib = kib;
    if (key == "MemAvailable:")
      available_kib = kib;
  }
  uint64_t bytes = 0;
  ASSERT_TRUE(util_sys_total_memory(&bytes));
  EXPECT_EQ(bytes, total_kib * 1024);
  ASSERT_TRUE(util_sys_available_memory(&bytes));
  EXPECT_EQ(bytes % 1024, 0u);
  // Available memory moves; within 256 MiB of what was read just before.
  EXPECT_LT(llabs((long long)(bytes / 1024) - (long long)available_kib), 256LL * 1024);
  ASSERT_TRUE(util_sys_page_size(&bytes));
  EXPECT_EQ(bytes, (uint64_t)getpagesize());
}

TEST(OsEnvTest, GetAndSecureGet)
{
  setenv("ZORN_TEST_PLAIN", "plain", 1);
  EXPECT_STREQ(util_env_get("ZORN_TEST_PLAIN"), "plain");
  EXPECT_STREQ(util_env_get_secure("ZORN_TEST_PLAIN"), "plain"); // not a set-id process
  unsetenv("ZORN_TEST_PLAIN");
  EXPECT_EQ(util_env_get("ZORN_TEST_PLAIN"), nullptr);
}

TEST(OsEnvTest, CachedValueIsTheFirstOne)
{
  unsetenv("ZORN_TEST_CACHED_UNSET");
  EXPECT_EQ(util_env_get_cached("ZORN_TEST_CACHED_UNSET"), nullptr);
  setenv("ZORN_TEST_CACHED_UNSET", "later", 1);
  EXPECT_EQ(util_env_get_cached("ZORN_TEST_CACHED_UNSET"), nullptr);
  unsetenv("ZORN_TEST_CACHED_UNSET");

  setenv("ZORN_TEST_CACHED_SET", "first", 1);
  const char *first = util_env_get_cached("ZORN_TEST_CACHED_SET");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "first");
  EXPECT_NE(first, getenv("ZORN_TEST_CACHED_SET")); // a copy
  setenv("ZORN_TEST_CACHED_SET", "second", 1);
  EXPECT_EQ(util_env_get_cached("ZORN_TEST_CACHED_SET"), first);
  EXPECT_STREQ(first, "first");
  unsetenv("ZORN_TEST_CACHED_SET");
}

TEST(OsEnvTest, CachedLookupsFromManyThreadsAgree)
{
  char name[64];
  for (int i = 0; i < 50; i++) {
    snprintf(name, sizeof(name), "ZORN_TEST_THREADED_%d", i);
    setenv(name, std::to_string(i).c_str(), 1);
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; round++) {
        for (int i = 0; i < 50; i++) {
          char n[64];
          snprintf(n, sizeof(n), "ZORN_TEST_THREADED_%d", i);
          const char *v = util_env_get_cached(n);
          if (!v || std::to_string(i) != v)
            mismatches++;
        }
      }
    });
  }
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// After its exit handler freed the cache, cached lookups answer with getenv.
TEST(OsEnvTest, CachedLookupAfterExitFallsBackToGetenv)
{
  auto r = util_test::run_process(
      {ZORN_UTIL_PROBE, "env-after-exit"},
      util_test::process_options().set("ZORN_TEST_VAR", "original").set("ZORN_PROCESS_NAME", "pname"));
  EXPECT_EQ(r.status, 0) << r.err;
  // The process name is released at exit as well: later calls answer null.
  EXPECT_EQ(r.out, "cached: original\ncached again: original\nprocess name pname\n"
                   "after exit: changed, process name (null)\n");
}

TEST(OsProcessTest, ExePath)
{
  char expected[4096];
  ssize_t n = readlink("/proc/self/exe", expected, sizeof(expected) - 1);
  ASSERT_GT(n, 0);
  expected[n] = '\0';

  std::vector<char> buf((size_t)n + 1);
  EXPECT_EQ(util_process_exe_path(buf.data(), buf.size()), (size_t)n);
  EXPECT_STREQ(buf.data(), expected);
  // A buffer exactly as long as the path may hold a truncated path: 0.
  EXPECT_EQ(util_process_exe_path(buf.data(), (size_t)n), 0u);
  EXPECT_EQ(util_process_exe_path(buf.data(), 1), 0u);
}

TEST(OsProcessTest, ProcessNameOfThisProcess)
{
  const char *name = util_process_name();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(util_process_name(), name); // computed once
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  exe[n > 0 ? n : 0] = '\0';
  EXPECT_STREQ(name, strrchr(exe, '/') + 1);
}

// The process name from the override, or from the invocation name, as each program start gives it.
TEST(OsProcessTest, ProcessNameFromOverrideOrInvocation)
{
  char probe_real[4096];
  ASSERT_NE(realpath(ZORN_UTIL_PROBE, probe_real), nullptr);
  const std::string link = temp_path("probe-link");
  unlink(link.c_str());
  ASSERT_EQ(symlink(probe_real, link.c_str()), 0);

  const struct {
    const char *override_name; // null: not set
    std::string argv0;
    std::string path; // what is executed
    const char *name;
  } cases[] = {
      {"abc", "", ZORN_UTIL_PROBE, "abc"},
      {"", "", ZORN_UTIL_PROBE, ""},
      {nullptr, "", probe_real, "util_probe"},
      {nullptr, "plain-name", probe_real, "plain-name"},
      {nullptr, "C:\\games\\app.exe", probe_real, "app.exe"},
      // A path that begins with the resolved executable path (more text after it) gives the
      // executable's own name.
      {nullptr, std::string(probe_real) + " --flag", probe_real, "util_probe"},
      // A symbolic link: the invocation path does not begin with the resolved path.
      {nullptr, link, link, "probe-link"},
      {nullptr, "/some/dir/other-name", probe_real, "other-name"},
  };
  for (const auto &c : cases) {
    util_test::process_options opts;
    if (c.override_name)
      opts.set("ZORN_PROCESS_NAME", c.override_name);
    opts.argv0 = c.argv0;
    auto r = util_test::run_process({c.path, "process-name"}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.name) + "\n") << "argv0 " << c.argv0;
  }
  unlink(link.c_str());
}

TEST(OsRandomTest, FixedSeedGivesAFixedSequence)
{
  uint64_t state[2];
  util_xorshift_seed(state, false);
  EXPECT_EQ(state[0], 0x3bffb83978e24f88ull);
  EXPECT_EQ(state[1], 0x9238d5d56c71cd35ull);
  const uint64_t expected[] = {0x4423a98af6297121ull, 0x7ed649edf1fed266ull, 0x6e8db55ebef2d982ull,
                               0x16128e6e3addb883ull, 0xb9cafab43736d02dull};
  for (uint64_t e : expected)
    EXPECT_EQ(util_xorshift_next(state), e);
}

TEST(OsRandomTest, RandomSeedsDiffer)
{
  std::set<std::pair<uint64_t, uint64_t>> seen;
  for (int i = 0; i < 8; i++) {
    uint64_t state[2];
    util_xorshift_seed(state, true);
    seen.insert({state[0], state[1]});
  }
  EXPECT_EQ(seen.size(), 8u);
}

int task_count()
{
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  while (struct dirent *e = readdir(d))
    n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// The library is loaded, used and unloaded twice, as the Vulkan loader does. Its exit handlers
// run at unload, while its code is still mapped: the worker it left running is stopped and the
// jobs still waiting are cancelled with their cleanups.
TEST(OsExitHandlerTest, SurvivesUnloadAndReload)
{
  const int threads_before = task_count();
  for (int round = 0; round < 2; round++) {
    void *lib = dlopen(ZORN_RELOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto run = reinterpret_cast<int (*)(int *)>(dlsym(lib, "reload_probe_run"));
    ASSERT_NE(run, nullptr);
    int counter = 0;
    ASSERT_EQ(run(&counter), 5);
    EXPECT_EQ(task_count(), threads_before + 1);
    EXPECT_EQ(dlclose(lib), 0);
    EXPECT_EQ(dlopen(ZORN_RELOAD_PROBE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
    EXPECT_EQ(task_count(), threads_before);
    // Five cleanups, and none of the four waiting jobs executed.
    EXPECT_EQ(__atomic_load_n(&counter, __ATOMIC_ACQUIRE), 5) << "round " << round;
  }
}

} // namespace
