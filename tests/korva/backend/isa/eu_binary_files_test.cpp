// Dumping programs to files and replacing them from files, in a scratch directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "eu_fixture.h"
#include "korva/backend/isa/pav_eu_binary_files.h"

namespace {

// The dump directory is read once per process: every test of this file uses the same one.
const std::string &dump_dir() {
  static std::string dir = [] {
    // The path outlives the string, so that the directory goes with the process.
    static char tmpl[] = "/tmp/pav_dump_XXXXXX";
    std::string d = mkdtemp(tmpl);
    setenv("KORVA_SHADER_BIN_DUMP_PATH", d.c_str(), 1);
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(tmpl, ignored);
    });
    return d;
  }();
  return dir;
}

std::string read_file(const std::string &path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return "<missing>";
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    out.append(buf, size_t(n));
  close(fd);
  return out;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
}

TEST(EuBinaryFiles, DumpWritesTheRange) {
  const std::string &dir = dump_dir();
  EXPECT_TRUE(pav_eu_shader_dump_dir());
  std::string bytes = "0123456789abcdefGHIJKLMNOPQRSTUV";
  pav_eu_dump_shader_binary(bytes.data(), 16, 32, "range");
  EXPECT_EQ(read_file(dir + "/range.bin"), "GHIJKLMNOPQRSTUV");
  // A second dump replaces the file's contents.
  pav_eu_dump_shader_binary(bytes.data(), 0, 4, "range");
  EXPECT_EQ(read_file(dir + "/range.bin"), "0123");
  pav_eu_dump_shader_binary(bytes.data(), 4, 4, "empty");
  EXPECT_EQ(read_file(dir + "/empty.bin"), "");
}

TEST(EuBinaryFiles, DumpNeitherBlocksOnAFifoNorFollowsLinks) {
  const std::string &dir = dump_dir();
  std::string fifo = dir + "/fifo.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto t0 = std::chrono::steady_clock::now();
  pav_eu_dump_shader_binary("abcd", 0, 4, "fifo");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // With a reader waiting on the FIFO the dump opens it but writes nothing.
  int rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rfd, 0);
  pav_eu_dump_shader_binary("abcd", 0, 4, "fifo");
  char c;
  EXPECT_LE(read(rfd, &c, 1), 0);
  close(rfd);

  std::string target = dir + "/target";
  write_file(target, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(symlink(target.c_str(), (dir + "/link.bin").c_str()), 0);
  pav_eu_dump_shader_binary("abcd", 0, 4, "link");
  EXPECT_EQ(read_file(target), "keep");
  ASSERT_EQ(lstat((dir + "/link.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A dangling link is not followed to create its target either.
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (dir + "/dangling.bin").c_str()), 0);
  pav_eu_dump_shader_binary("abcd", 0, 4, "dangling");
  EXPECT_EQ(access((dir + "/nowhere").c_str(), F_OK), -1);
}

struct override_env {
  std::string dir;
  override_env() {
    char tmpl[] = "/tmp/pav_asm_XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("KORVA_SHADER_ASM_READ_PATH", dir.c_str(), 1);
  }
  ~override_env() {
    unsetenv("KORVA_SHADER_ASM_READ_PATH");
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
      ADD_FAILURE() << cmd;
  }
};

void emit_program(eu_program &prog, unsigned count) {
  for (unsigned i = 0; i < count; i++)
    pav_eu_emit_nop(&prog.p)->dw[3] = i;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = uint8_t(0xa0 + i);
  return v;
}

TEST(EuBinaryFiles, OverrideReplacesTheTail) {
  override_env env;
  eu_program prog(80);
  emit_program(prog, 10);
  write_file(env.dir + "/abc.bin", pattern(48));
  ASSERT_TRUE(pav_eu_try_binary_override(&prog.p, 32, "abc"));
  EXPECT_EQ(prog.p.nr_insn, 5u);
  EXPECT_EQ(prog.p.next_insn_offset, 80u);
  EXPECT_EQ(prog.p.store_size, 5u);
  EXPECT_EQ(prog.at(0).dw[3], 0u);
  EXPECT_EQ(prog.at(1).dw[3], 1u);
  std::vector<uint8_t> want = pattern(48);
  EXPECT_EQ(memcmp((uint8_t *)prog.p.store + 32, want.data(), 48), 0);
  // Appending after an override grows the store again.
  pav_eu_emit_nop(&prog.p);
  EXPECT_EQ(prog.p.nr_insn, 6u);
  EXPECT_GE(prog.p.store_size, 6u);
}

TEST(EuBinaryFiles, OverrideRefusals) {
  eu_program prog(70);
  emit_program(prog, 4);
  unsetenv("KORVA_SHADER_ASM_READ_PATH");
  EXPECT_FALSE(pav_eu_try_binary_override(&prog.p, 0, "x"));

  override_env env;
  EXPECT_FALSE(pav_eu_try_binary_override(&prog.p, 0, "missing"));
  write_file(env.dir + "/odd.bin", pattern(40)); // not whole instructions
  EXPECT_FALSE(pav_eu_try_binary_override(&prog.p, 0, "odd"));
  ASSERT_EQ(mkfifo((env.dir + "/fifo.bin").c_str(), 0644), 0);
  EXPECT_FALSE(pav_eu_try_binary_override(&prog.p, 0, "fifo"));
  ASSERT_EQ(mkdir((env.dir + "/dir.bin").c_str(), 0755), 0);
  EXPECT_FALSE(pav_eu_try_binary_override(&prog.p, 0, "dir"));
  write_file(env.dir + "/real", pattern(16));
  ASSERT_EQ(symlink((env.dir + "/real").c_str(), (env.dir + "/link.bin").c_str()), 0);
  EXPECT_FALSE(pav_eu_try_binary_override(&prog.p, 0, "link"));
  write_file(env.dir + "/ok.bin", pattern(16));
  EXPECT_FALSE(pav_eu_try_binary_override(&prog.p, 8, "ok"));  // not an instruction boundary
  EXPECT_FALSE(pav_eu_try_binary_override(&prog.p, 80, "ok")); // past the program

  // Nothing above changed the program.
  EXPECT_EQ(prog.p.nr_insn, 4u);
  EXPECT_EQ(prog.p.next_insn_offset, 64u);
  EXPECT_EQ(prog.p.store_size, 1024u);
  for (unsigned i = 0; i < 4; i++)
    EXPECT_EQ(prog.at(i).dw[3], i);
  EXPECT_TRUE(pav_eu_try_binary_override(&prog.p, 64, "ok")); // appending at the end is fine
  EXPECT_EQ(prog.p.nr_insn, 5u);
}

TEST(EuBinaryFiles, ShortReadLeavesTheProgramAlone) {
  eu_program prog(80);
  emit_program(prog, 6);
  char tmpl[] = "/tmp/pav_short_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  unlink(tmpl);
  std::vector<uint8_t> bytes = pattern(32);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), 32);
  lseek(fd, 0, SEEK_SET);
  // The size taken before the read promised more than the file holds.
  EXPECT_FALSE(pav_eu_override_from_fd(&prog.p, 16, fd, 64));
  close(fd);
  EXPECT_EQ(prog.p.nr_insn, 6u);
  EXPECT_EQ(prog.p.next_insn_offset, 96u);
  EXPECT_EQ(prog.p.store_size, 1024u);
  for (unsigned i = 0; i < 6; i++)
    EXPECT_EQ(prog.at(i).dw[3], i);
}

} // namespace
