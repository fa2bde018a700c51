#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "subprocess.h"
#include "util/os/anon_file.h"

namespace {

std::string fd_path(int fd)
{
  char link[64], path[4096];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof(path) - 1);
  path[n > 0 ? n : 0] = '\0';
  return path;
}

int open_fd_count()
{
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (struct dirent *e = readdir(d))
    n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

TEST(AnonFileTest, MemoryFileOfTheRequestedSize)
{
  const struct {
    const char *name;
    uint64_t size;
    const char *path;
  } cases[] = {
      {nullptr, 4096, "/memfd:zorn-shared (deleted)"},
      {"state pool", 65536, "/memfd:state pool (deleted)"},
      {"empty", 0, "/memfd:empty (deleted)"},
      // Sizes beyond 32 bits work in the 32-bit build too.
      {"large", 5ull << 30, "/memfd:large (deleted)"},
  };
  for (const auto &c : cases) {
    int fd = util_anon_file_create(c.size, c.name);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(fd_path(fd), c.path);
    struct stat64 st;
    ASSERT_EQ(fstat64(fd, &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, c.size);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // Created with sealing allowed.
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0) << strerror(errno);
    close(fd);
  }
}

TEST(AnonFileTest, SharedMappingsSeeEachOther)
{
  int fd = util_anon_file_create(8192, "mapped");
  ASSERT_GE(fd, 0);
  auto *a = static_cast<char *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  auto *b = static_cast<char *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(a, MAP_FAILED);
  ASSERT_NE(b, MAP_FAILED);
  strcpy(a + 5000, "through the file");
  EXPECT_STREQ(b + 5000, "through the file");
  munmap(a, 8192);
  munmap(b, 8192);
  close(fd);
}

TEST(AnonFileTest, SizeThatCannotBeSetFailsAndClosesTheFile)
{
  const int before = open_fd_count();
  errno = 0;
  EXPECT_EQ(util_anon_file_create(UINT64_MAX, "too large"), -1);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(open_fd_count(), before);
}

std::string unique_uid()
{
  return std::to_string(51000 + getpid() % 10000);
}

std::string user_dir(const std::string &uid)
{
  return "/tmp/xdg-runtime-zorn-" + uid;
}

// Where memory files are not available (the helper filters the system call away), the file lives
// in the user's runtime directory, unlinked at once.
TEST(AnonFileTest, FallbackFileInTheRuntimeDirectory)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the helper as another user";
  char dir_template[] = "/tmp/zorn_runtime_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string runtime = dir_template;

  auto r = util_test::run_process({ZORN_UTIL_PROBE, "anon-file", "1", "-1", "nm", "12345"},
                                  util_test::process_options().set("XDG_RUNTIME_DIR", runtime));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("ok " + runtime + "/zorn-shared-nm-[A-Za-z0-9]{6} \\(deleted\\) 12345 1\n")))
      << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(rmdir(runtime.c_str()), 0) << "the file was not unlinked";

  // Without XDG_RUNTIME_DIR (or with it empty) a private directory is made for the user, and the
  // default name shows in the template.
  const std::string uid = unique_uid();
  const std::string dir = user_dir(uid);
  for (bool empty_var : {false, true}) {
    rmdir(dir.c_str());
    util_test::process_options opts;
    if (empty_var)
      opts.set("XDG_RUNTIME_DIR", "");
    r = util_test::run_process({ZORN_UTIL_PROBE, "anon-file", "1", uid, "-", "4096"}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("ok " + dir + "/zorn-shared-zorn-shared-[A-Za-z0-9]{6} \\(deleted\\) 4096 1\n")))
        << r.out;
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::to_string(st.st_uid), uid);
  }
  // The directory exists and belongs to the user: it is used as it is.
  r = util_test::run_process({ZORN_UTIL_PROBE, "anon-file", "1", uid, "again", "1"});
  EXPECT_EQ(r.out.substr(0, 3), "ok ");
  EXPECT_EQ(rmdir(dir.c_str()), 0);
}

TEST(AnonFileTest, FallbackRefusesADirectoryItCannotTrust)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the helper as another user";
  const std::string uid = unique_uid();
  const std::string dir = user_dir(uid);
  const std::string step = "ZORN: error: get_or_create_user_temp_dir: ";

  // Owned by someone else (root here).
  rmdir(dir.c_str());
  unlink(dir.c_str());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  auto r = util_test::run_process({ZORN_UTIL_PROBE, "anon-file", "1", uid, "-", "4096"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "fail No such file or directory\n");
  EXPECT_EQ(r.err, step + dir + " exists but has wrong owner\n");
  rmdir(dir.c_str());

  // Not a directory.
  int fd = open(dir.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(chown(dir.c_str(), (uid_t)std::stoi(uid), 0), 0);
  r = util_test::run_process({ZORN_UTIL_PROBE, "anon-file", "1", uid, "-", "4096"});
  EXPECT_EQ(r.out, "fail No such file or directory\n");
  EXPECT_EQ(r.err, step + dir + " exists but is not a directory\n");
  unlink(dir.c_str());

  // A path whose stat fails for another reason than a missing entry: a component that is a file.
  const std::string blocker = "/tmp/zorn_not_a_dir_" + uid;
  fd = open(blocker.c_str(), O_CREAT | O_WRONLY, 0600);
  close(fd);
  r = util_test::run_process({ZORN_UTIL_PROBE, "anon-file", "1", uid, "-", "4096"},
                             util_test::process_options().set("XDG_RUNTIME_DIR", blocker + "/sub"));
  // XDG_RUNTIME_DIR is taken unchanged: creating the file in it fails with its own error.
  EXPECT_EQ(r.out, "fail Not a directory\n");
  EXPECT_EQ(r.err, "");
  unlink(blocker.c_str());
}

} // namespace
