/*
 * Runs the option parsers over tables of input text and expected result, from a single bool word
 * up to flag lists, and checks the getters that read the same syntaxes from environment variables.
 * The flag tests share file-level tables that end in a row with a null name. Tests that go through
 * the environment set the variable before each check and unset it at the end. Many defaults are
 * chosen to differ from the parsed result, so a fallback cannot pass for a parse.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "util/config/debug_options.h"

namespace {

// Recognized words ignore case and must match whole: padding as in " true" or an extra letter as
// in "yess" falls back to the default. Rows for recognized words use the opposite default, and
// "on" and "off" expect the default that contradicts their meaning, which shows they are not
// recognized.
TEST(DebugOptionsTest, ParseBoolText)
{
  const struct {
    const char *text;
    bool def;
    bool result;
  } cases[] = {
      {"true", false, true},   {"TRUE", false, true},   {"Yes", false, true},  {"t", false, true},
      {"T", false, true},      {"y", false, true},      {"1", false, true},    {"false", true, false},
      {"FaLsE", true, false},  {"no", true, false},     {"N", true, false},    {"f", true, false},
      {"0", true, false},      {"00", true, true},      {"00", false, false},  {"2", true, true},
      {"2", false, false},     {"on", false, false},    {"off", true, true},   {"", true, true},
      {"", false, false},      {nullptr, true, true},   {nullptr, false, false}, {" true", false, false},
      {"true ", false, false}, {"yess", false, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(util_parse_bool_text(c.text, c.def), c.result) << (c.text ? c.text : "(null)") << " default " << c.def;
}

TEST(DebugOptionsTest, StringBoolAndNumberGetters)
{
  // A value inherited from the shell would otherwise decide the default checks below.
  unsetenv("ZORN_TEST_OPT");
  EXPECT_STREQ(util_debug_option_string("ZORN_TEST_OPT", "dflt"), "dflt");
  // A null default comes back as null, so a caller passing one has to handle it.
  EXPECT_EQ(util_debug_option_string("ZORN_TEST_OPT", nullptr), nullptr);
  EXPECT_TRUE(util_debug_option_bool("ZORN_TEST_OPT", true));
  EXPECT_EQ(util_debug_option_number("ZORN_TEST_OPT", -7), -7);

  setenv("ZORN_TEST_OPT", "yes", 1);
  EXPECT_STREQ(util_debug_option_string("ZORN_TEST_OPT", "dflt"), "yes");
  EXPECT_TRUE(util_debug_option_bool("ZORN_TEST_OPT", false));

  // The prefix picks the base, so "010" is octal 8. Parsing stops at the first character that does
  // not fit, which makes "12abc" 12. The default 99 appears when no digits were read, not when the
  // value is zero: "0" gives 0.
  const struct {
    const char *text;
    int64_t result;
  } numbers[] = {
      {"0x10", 16}, {"010", 8}, {"12abc", 12}, {"abc", 99}, {"", 99}, {"-5", -5}, {"  42", 42},
      {"9223372036854775807", INT64_MAX}, {"-0x8000000000000000", INT64_MIN}, {"0", 0}, {"x1", 99},
  };
  for (const auto &n : numbers) {
    setenv("ZORN_TEST_OPT", n.text, 1);
    EXPECT_EQ(util_debug_option_number("ZORN_TEST_OPT", 99), n.result) << '"' << n.text << '"';
  }
  unsetenv("ZORN_TEST_OPT");
}

// The first lookup of a name fixes its result for the rest of the process, so this test uses
// variable names of its own.
TEST(DebugOptionsTest, CachedStringGetterKeepsTheFirstValue)
{
  setenv("ZORN_TEST_OPT_CACHED", "one", 1);
  EXPECT_STREQ(util_debug_option_string_cached("ZORN_TEST_OPT_CACHED", "dflt"), "one");
  setenv("ZORN_TEST_OPT_CACHED", "two", 1);
  EXPECT_STREQ(util_debug_option_string_cached("ZORN_TEST_OPT_CACHED", "dflt"), "one");
  // A second name gets its own result, which shows that the cache is kept per name.
  unsetenv("ZORN_TEST_OPT_CACHED_UNSET");
  EXPECT_STREQ(util_debug_option_string_cached("ZORN_TEST_OPT_CACHED_UNSET", "dflt"), "dflt");
  unsetenv("ZORN_TEST_OPT_CACHED");
}

// The four bits add up to 0xf, the result expected for "all". One row has no description, which
// the parser and the help output must accept.
const util_debug_flag_entry flag_table[] = {
    {"tag", 0x1, "include log tag"},
    {"level", 0x2, "include log level"},
    {"no_desc", 0x4, nullptr},
    {"x2", 0x8, "digits in a name"},
    {nullptr, 0, nullptr},
};
const util_debug_flag_entry empty_flag_table[] = {{nullptr, 0, nullptr}};

// The default 0x100 is a bit no row has, so it cannot be mistaken for a parsed result. Matching is
// by whole word and case-sensitive, and underscores and digits belong to a word: "no" does not
// match "no_desc". For "tag:level;x2" the result is 0x1 | 0x2 | 0x8 = 0xb.
TEST(DebugOptionsTest, ParseFlagsOption)
{
  const struct {
    const char *text;
    uint64_t result;
  } cases[] = {
      {nullptr, 0x100},      // unset: the default
      {"", 0},               // set but empty: nothing, not the default
      {"tag", 0x1},          {"level,tag", 0x3},     {"tag-level", 0x3}, // any non-name character separates
      {"tag level", 0x3},    {"tag:level;x2", 0xb},  {"all", 0xf},
      {"all,tag", 0x1},      // only a whole "all" selects every row
      {"TAG", 0},            {"ta", 0},              {"tags", 0},        {"no_desc", 0x4},
      {"no", 0},             {"x2x", 0},             {",,,", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(debug_parse_flags_option("OPT", c.text, flag_table, 0x100), c.result) << (c.text ? c.text : "(null)");
  // With no rows, a set variable still gives 0 and an unset one still gives the default.
  EXPECT_EQ(debug_parse_flags_option("OPT", "tag", empty_flag_table, 0x100), 0u);
  EXPECT_EQ(debug_parse_flags_option("OPT", nullptr, empty_flag_table, 0x100), 0x100u);
}

// The text "help" prints the table to stderr and returns the default. Names are right-aligned to
// the longest one, so "tag" gets two extra spaces beside "level", and a row without a description
// ends at the bracket with no trailing space.
TEST(DebugOptionsTest, FlagsHelpPrintsTheTable)
{
  const util_debug_flag_entry prefix_table[] = {
      {"tag", 0x1, "include log tag"},
      {"level", 0x2, "include log level"},
      {"x", 0xfedcba9876543210ull, nullptr},
      {nullptr, 0, nullptr},
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(debug_parse_flags_option("ZORN_LOG_PREFIX", "help", prefix_table, 0x3), 0x3u);
  std::string help = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(help, "debug_parse_flags_option: help for ZORN_LOG_PREFIX:\n"
                  "|   tag [0x0000000000000001] include log tag\n"
                  "| level [0x0000000000000002] include log level\n"
                  "|     x [0xfedcba9876543210]\n");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(debug_parse_flags_option("EMPTY", "help", empty_flag_table, 0x5), 0x5u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "debug_parse_flags_option: help for EMPTY:\n");
}

// A set variable replaces the default instead of adding to it: "level" gives 0x2, not 0x3.
TEST(DebugOptionsTest, OptionFlagsReadsTheVariable)
{
  unsetenv("ZORN_TEST_FLAGS");
  EXPECT_EQ(util_debug_option_flags("ZORN_TEST_FLAGS", flag_table, 0x3), 0x3u);
  setenv("ZORN_TEST_FLAGS", "level", 1);
  EXPECT_EQ(util_debug_option_flags("ZORN_TEST_FLAGS", flag_table, 0x3), 0x2u);
  setenv("ZORN_TEST_FLAGS", "", 1);
  EXPECT_EQ(util_debug_option_flags("ZORN_TEST_FLAGS", flag_table, 0x3), 0u);
  unsetenv("ZORN_TEST_FLAGS");
}

// Bit 0x8 is left out, so that "all" as the union of the rows (0x117) differs from a plain run of
// ones.
const util_flag_name_entry name_table[] = {
    {"null", 0x1}, {"file", 0x2}, {"syslog", 0x4}, {"color", 0x10}, {"wait", 0x100}, {nullptr, 0},
};
const util_flag_name_entry empty_name_table[] = {{nullptr, 0}};

// There is no default here: null and empty text both give 0. Unlike in debug_parse_flags_option,
// "all" also works as one word of a list, and "file-syslog" is a single unknown word.
TEST(DebugOptionsTest, ParseFlagList)
{
  const struct {
    const char *text;
    uint64_t result;
  } cases[] = {
      {nullptr, 0},          {"", 0},           {"file", 0x2},          {"file,,syslog", 0x6},
      {"file syslog", 0x6},  {"file\nsyslog", 0x6}, {"File", 0},        {"all", 0x117},
      {"file,all", 0x117},   {"fil", 0},        {"file-syslog", 0},     // '-' does not separate here
      {",file,", 0x2},       {"wait", 0x100},   {"nonsense,null", 0x1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(util_parse_flag_list(c.text, name_table), c.result) << (c.text ? c.text : "(null)");
  EXPECT_EQ(util_parse_flag_list("file", empty_name_table), 0u);
}

// Words apply from left to right to the initial value, so the last one wins: from 0x3,
// "color,-color" goes to 0x13 and back to 0x3, while the reverse order ends at 0x13. A bare word
// acts like one with '+'. Here "all" means all 64 bits, including those no row names.
TEST(DebugOptionsTest, ParseEnableList)
{
  const struct {
    const char *text;
    uint64_t initial;
    uint64_t result;
  } cases[] = {
      {nullptr, 0x55, 0x55},
      {"", 0x55, 0x55},
      {"-all,+color", 0xffff, 0x10},
      {"-all +color", 0, 0x10},
      {"color,-color", 0x3, 0x3},
      {"-color,color", 0x3, 0x13},
      {"+all", 0, ~0ull},
      {"all", 0, ~0ull},
      {"all,-file", 0, ~0ull & ~0x2ull},
      {"file", 0x1, 0x3},
      {"-file", 0x3, 0x1},
      {"+unknown,-unknown", 0x7, 0x7},
      {"Color", 0, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(util_parse_enable_list(c.text, c.initial, name_table), c.result) << (c.text ? c.text : "(null)");
}

TEST(DebugOptionsTest, DebugPrintCutsAt4095Characters)
{
  ::testing::internal::CaptureStderr();
  // The full text would be 5002 characters, so the cut also drops "|7", and nothing is added to
  // mark it.
  util_debug_print("%s|%d", std::string(5000, 'y').c_str(), 7);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, std::string(4095, 'y'));

  ::testing::internal::CaptureStderr();
  util_debug_write("plain text\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "plain text\n");
}

} // namespace
