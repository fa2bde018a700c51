#include <glob.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "subprocess.h"
#include "util/log/log.h"

namespace {

std::string format_line(size_t size, unsigned flags, util_log_level level, const char *tag, const char *format, ...)
{
  std::vector<char> buf(size);
  va_list args;
  va_start(args, format);
  char *line = util_log_format_line(buf.data(), size, flags, level, tag, format, args);
  va_end(args);
  std::string s = line;
  if (line != buf.data())
    free(line);
  return s;
}

bool formats_on_heap(size_t size, const char *message)
{
  std::vector<char> buf(size);
  va_list args;
  auto run = [&](const char *fmt, ...) {
    va_start(args, fmt);
    char *line = util_log_format_line(buf.data(), size, UTIL_LOG_LINE_NEWLINE, UTIL_LOG_INFO, "T", fmt, args);
    va_end(args);
    bool heap = line != buf.data();
    if (heap)
      free(line);
    return heap;
  };
  return run("%s", message);
}

constexpr unsigned TAG = UTIL_LOG_LINE_TAG, LEVEL = UTIL_LOG_LINE_LEVEL, NL = UTIL_LOG_LINE_NEWLINE;

TEST(LogFormatTest, LineLayouts)
{
  const struct {
    unsigned flags;
    util_log_level level;
    const char *message;
    const char *line;
  } cases[] = {
      {0, UTIL_LOG_INFO, "msg", "msg"},
      {TAG, UTIL_LOG_INFO, "msg", "TAG: msg"},
      {LEVEL, UTIL_LOG_ERROR, "msg", "error: msg"},
      {LEVEL, UTIL_LOG_WARNING, "msg", "warning: msg"},
      {LEVEL, UTIL_LOG_INFO, "msg", "info: msg"},
      {LEVEL, UTIL_LOG_DEBUG, "msg", "debug: msg"},
      {LEVEL, (util_log_level)7, "msg", "debug: msg"},
      {TAG | LEVEL, UTIL_LOG_WARNING, "msg", "TAG: warning: msg"},
      {TAG | LEVEL | NL, UTIL_LOG_WARNING, "msg", "TAG: warning: msg\n"},
      {NL, UTIL_LOG_INFO, "msg\n", "msg\n"},
      {NL, UTIL_LOG_INFO, "msg\n\n", "msg\n\n"},
      {NL, UTIL_LOG_INFO, "", "\n"},
      {TAG | NL, UTIL_LOG_INFO, "", "TAG: \n"},
      {TAG | NL, UTIL_LOG_INFO, "two\nlines", "TAG: two\nlines\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(format_line(1024, c.flags, c.level, "TAG", "%s", c.message), c.line) << c.flags << " " << c.message;
  EXPECT_EQ(format_line(1024, TAG | LEVEL | NL, UTIL_LOG_ERROR, "ZORN-KORVA", "%d/%s", 3, "x"),
            "ZORN-KORVA: error: 3/x\n");
}

TEST(LogFormatTest, LongLinesMoveToTheHeapWhole)
{
  const std::string message(5000, 'm');
  EXPECT_EQ(format_line(16, TAG | LEVEL | NL, UTIL_LOG_INFO, "TAG", "%s", message.c_str()),
            "TAG: info: " + message + "\n");
  // A line that fits with its NUL stays in the caller's buffer; one byte more does not.
  EXPECT_FALSE(formats_on_heap(6, "abcd")); // "abcd\n" and NUL
  EXPECT_TRUE(formats_on_heap(6, "abcde"));
  EXPECT_TRUE(formats_on_heap(6, "abcd\n\n"));
  EXPECT_FALSE(formats_on_heap(6, "abcd\n"));
}

TEST(LogFormatTest, BadFormatGivesTheInvalidFormatText)
{
  // A wide character that the C locale cannot convert makes the formatting fail.
  const wchar_t bad[] = {0x20ac, 0};
  // The text replaces the whole line, prefixes included, and still ends the line in the file sink.
  EXPECT_EQ(format_line(1024, TAG | LEVEL | NL, UTIL_LOG_INFO, "TAG", "%ls", bad), "invalid message format\n");
  EXPECT_EQ(format_line(1024, TAG, UTIL_LOG_INFO, "TAG", "%ls", bad), "invalid message format");
  EXPECT_EQ(format_line(8, TAG | LEVEL | NL, UTIL_LOG_INFO, "TAG", "%ls", bad), "invalid message format\n");
  EXPECT_EQ(format_line(8, 0, UTIL_LOG_INFO, "TAG", "%ls", bad), "invalid message format");
}

// The messages the helper logs (tag "TAG"), with their levels.
struct message {
  util_log_level level;
  std::string text;
};

std::vector<message> log_sequence()
{
  return {{UTIL_LOG_ERROR, "error 1"},           {UTIL_LOG_WARNING, "warning w"}, {UTIL_LOG_INFO, "info"},
          {UTIL_LOG_DEBUG, "debug"},             {UTIL_LOG_INFO, "ends with newline\n"},
          {UTIL_LOG_INFO, std::string(5000, 'x')}, {UTIL_LOG_INFO, "two\nlines"}};
}

const char *const level_words[] = {"error", "warning", "info", "debug"};

// What the file sink writes for the sequence.
std::string file_lines(unsigned max_level, bool tag, bool level)
{
  std::string out;
  for (const auto &m : log_sequence()) {
    if ((unsigned)m.level > max_level)
      continue;
    if (tag)
      out += "TAG: ";
    if (level)
      out += std::string(level_words[m.level]) + ": ";
    out += m.text;
    if (out.back() != '\n')
      out += "\n";
  }
  return out;
}


bool file_exists(const std::string &path)
{
  return access(path.c_str(), F_OK) == 0;
}

const std::string prefix_help = "debug_parse_flags_option: help for ZORN_LOG_PREFIX:\n"
                                "|   tag [0x0000000000000001] include log tag\n"
                                "| level [0x0000000000000002] include log level\n";

TEST(LogSinkTest, StandardErrorByEnvironment)
{
  const std::string both = file_lines(2, true, true);
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    std::string err;
  } cases[] = {
      {{}, both},
      {{{"ZORN_LOG", ""}}, both},
      {{{"ZORN_LOG", "null"}}, ""},
      {{{"ZORN_LOG", "wait"}}, both},
      {{{"ZORN_LOG", "syslog"}}, ""},
      {{{"ZORN_LOG", "android,windbg"}}, ""},
      {{{"ZORN_LOG", "unknown"}}, both},
      {{{"ZORN_LOG", "File"}}, both}, // not a keyword: no sink chosen, the default applies
      {{{"ZORN_LOG", "file,syslog"}}, both},
      {{{"ZORN_LOG_LEVEL", "debug"}}, file_lines(3, true, true)},
      {{{"ZORN_LOG_LEVEL", "error"}}, file_lines(0, true, true)},
      {{{"ZORN_LOG_LEVEL", "warning"}}, file_lines(1, true, true)},
      {{{"ZORN_LOG_LEVEL", "info"}}, both},
      {{{"ZORN_LOG_LEVEL", "Debug"}}, "ZORN: warning: Invalid log level: \"Debug\"\n" + both},
      {{{"ZORN_LOG_LEVEL", ""}}, "ZORN: warning: Invalid log level: \"\"\n" + both},
      {{{"ZORN_LOG_PREFIX", "level"}}, file_lines(2, false, true)},
      {{{"ZORN_LOG_PREFIX", "tag"}}, file_lines(2, true, false)},
      {{{"ZORN_LOG_PREFIX", ""}}, file_lines(2, false, false)},
      {{{"ZORN_LOG_PREFIX", "help"}}, prefix_help + both},
      {{{"ZORN_LOG_PREFIX", "level"}, {"ZORN_LOG_LEVEL", "Debug"}},
       "warning: Invalid log level: \"Debug\"\n" + file_lines(2, false, true)},
      {{{"ZORN_LOG_FILE", "/nonexistent-dir/log.txt"}}, both},
  };
  for (const auto &c : cases) {
    util_test::process_options opts;
    std::string what;
    for (const auto &[k, v] : c.env) {
      opts.set(k, v);
      what += k + "=" + v + " ";
    }
    auto r = util_test::run_process({ZORN_UTIL_PROBE, "log"}, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

TEST(LogSinkTest, LogFile)
{
  const std::string path = ::testing::TempDir() + "zorn_log_file_test." + std::to_string(getpid()) + ".log";
  const std::string both = file_lines(2, true, true);
  const struct {
    const char *zorn_log; // null: unset
    bool to_file;
  } cases[] = {
      {nullptr, true},
      {"syslog", true}, // a log file adds the file sink
      {"null", true},
  };
  for (const auto &c : cases) {
    {
      std::ofstream old(path); // opened with "w": the old content goes
      old << "old content that is truncated\n";
    }
    util_test::process_options opts;
    opts.set("ZORN_LOG_FILE", path);
    if (c.zorn_log)
      opts.set("ZORN_LOG", c.zorn_log);
    auto r = util_test::run_process({ZORN_UTIL_PROBE, "log"}, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << (c.zorn_log ? c.zorn_log : "(unset)");
    EXPECT_EQ(util_test::file_text(path), both) << (c.zorn_log ? c.zorn_log : "(unset)");
  }
  unlink(path.c_str());
}

std::vector<std::string> glob_paths(const std::string &pattern)
{
  std::vector<std::string> paths;
  glob_t g;
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; i++)
      paths.push_back(g.gl_pathv[i]);
  }
  globfree(&g);
  return paths;
}

// ZORN_LOG_FILE_AUTO creates /tmp/zorn_<process name>_<pid>_XXXXXX.log and wins over ZORN_LOG_FILE.
TEST(LogSinkTest, AutomaticLogFile)
{
  const std::string name = "zornautolog" + std::to_string(getpid());
  const std::string named = ::testing::TempDir() + "zorn_named_log_test." + std::to_string(getpid()) + ".log";
  unlink(named.c_str());
  auto r = util_test::run_process({ZORN_UTIL_PROBE, "log"}, util_test::process_options()
                                                                .set("ZORN_PROCESS_NAME", name)
                                                                .set("ZORN_LOG_FILE_AUTO", "")
                                                                .set("ZORN_LOG_FILE", named));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(file_exists(named));
  auto paths = glob_paths("/tmp/zorn_" + name + "_*_??????.log");
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(util_test::file_text(paths[0]), file_lines(2, true, true));
  for (const auto &p : paths)
    unlink(p.c_str());
}

// The system log gets the tag and the message only, at the priority of the level, under the
// process name; a private /dev/log in a mount namespace of the helper receives it.
TEST(LogSinkTest, SystemLog)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs a mount namespace";
  const struct {
    std::string level;
    std::string prefix;
    unsigned max_level;
  } cases[] = {{"", "", 2}, {"debug", "level", 3}, {"error", "tag", 0}};
  const int priorities[] = {8 | 3, 8 | 4, 8 | 6, 8 | 7}; // LOG_USER with LOG_ERR ... LOG_DEBUG
  for (const auto &c : cases) {
    util_test::process_options opts;
    opts.set("ZORN_LOG", "syslog").set("ZORN_PROCESS_NAME", "sysname");
    if (!c.level.empty())
      opts.set("ZORN_LOG_LEVEL", c.level);
    if (!c.prefix.empty())
      opts.set("ZORN_LOG_PREFIX", c.prefix);
    auto r = util_test::run_process({ZORN_UTIL_PROBE, "log-syslog"}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (const auto &m : log_sequence()) {
      if ((unsigned)m.level <= c.max_level)
        expected += std::to_string(priorities[m.level]) + "|sysname|TAG: " + m.text + "\n";
    }
    EXPECT_EQ(r.out, expected) << c.level << " " << c.prefix;
  }
}

// A set-user-id process ignores the variables that name log files: a copy of the helper owned by
// root with the set-user-id bit, run by an unprivileged user.
TEST(LogSinkTest, SetIdProcessIgnoresLogFileVariables)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a set-user-id program";
  char dir_template[] = "/tmp/zorn_setid_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  chmod(dir.c_str(), 0777);
  const std::string helper = dir + "/util_probe";
  ASSERT_EQ(system(("cp '" ZORN_UTIL_PROBE "' '" + helper + "'").c_str()), 0);
  ASSERT_EQ(chown(helper.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(helper.c_str(), 04755), 0);
  const std::string log_path = dir + "/named.log";
  const std::string auto_name = "zornsetid" + std::to_string(getpid());

  const struct {
    bool setid;
    bool auto_file;
  } cases[] = {{true, false}, {true, true}, {false, false}};
  for (const auto &c : cases) {
    unlink(log_path.c_str());
    util_test::process_options opts;
    opts.set("ZORN_LOG_FILE", log_path).set("ZORN_PROCESS_NAME", auto_name).set("ASAN_OPTIONS", "detect_leaks=0");
    if (c.auto_file)
      opts.set("ZORN_LOG_FILE_AUTO", "1");
    std::vector<std::string> argv = {helper, "setid"};
    if (c.setid)
      argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", helper, "setid"};
    auto r = util_test::run_process(argv, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    auto auto_files = glob_paths("/tmp/zorn_" + auto_name + "_*.log");
    if (c.setid) {
      EXPECT_EQ(r.out, "secure=(null) euid=0 uid=65534\n");
      EXPECT_EQ(r.err, "TAG: warning: set-id line\n");
      EXPECT_FALSE(file_exists(log_path));
      EXPECT_TRUE(auto_files.empty());
    } else {
      EXPECT_EQ(r.out, "secure=" + log_path + " euid=0 uid=0\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(util_test::file_text(log_path), "TAG: warning: set-id line\n");
    }
    for (const auto &p : auto_files)
      unlink(p.c_str());
  }
  unlink(log_path.c_str());
  unlink(helper.c_str());
  rmdir(dir.c_str());
}

// Lines of different threads do not interleave within a line, in the file sink.
TEST(LogSinkTest, ConcurrentLinesStayWhole)
{
  const std::string path = ::testing::TempDir() + "zorn_log_threads_test." + std::to_string(getpid()) + ".log";
  unlink(path.c_str());
  auto r = util_test::run_process({ZORN_UTIL_PROBE, "log-threads"}, util_test::process_options().set("ZORN_LOG_FILE", path));
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(util_test::file_text(path));
  std::string line;
  int count[8] = {};
  while (std::getline(lines, line)) {
    ASSERT_GE(line.size(), 12u);
    int t = line[11] - '0';
    ASSERT_TRUE(t >= 0 && t < 8) << line.substr(0, 40);
    EXPECT_EQ(line, "TAG: info: " + std::to_string(t) + " " + std::string(3000, (char)('a' + t)));
    count[t]++;
  }
  for (int t = 0; t < 8; t++)
    EXPECT_EQ(count[t], 100) << "thread " << t;
  unlink(path.c_str());
}

} // namespace
