// Driver-configuration files: declarations, environment overrides, the file search order,
// device, application and engine matching, and the warnings about malformed files.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cache_test_util.h"
#include "util/os/blake3_digest.h"
#include "util/config/driconf.h"
#include "util/config/driconf_parse.h"
#include "util/os/os_file.h"
#include "util/os/process_name.h"

using cache_test::EnvGuard;
using cache_test::TempDir;

namespace {

// Executable matching in these tests is against this name; the name is taken once per
// process, at the first load, so it is set before any test runs.
const int kExecutableNameSet = setenv("ZORN_DRICONF_EXECUTABLE_OVERRIDE", "driconf_test_exe", 1);

const std::string kFixtures = DRICONF_FIXTURES_DIR;

// Only _int is set, so the result suits int and enum options, which both keep their number in that
// member.
driconf_option_value int_value(int32_t v)
{
   driconf_option_value x{};
   x._int = v;
   return x;
}

driconf_option_value float_value(float v)
{
   driconf_option_value x{};
   x._float = v;
   return x;
}

// The descriptor keeps the name pointer as given, so the string behind it has to outlive the
// descriptor. Leaving out lo and hi makes both bounds zero, and such a range sets no limit: dev_a
// is declared that way and still takes 4 or 6 from a file in later tests.
driconf_option_desc option(const char *name, driconf_type type, driconf_option_value def,
                           driconf_option_value lo = {}, driconf_option_value hi = {})
{
   driconf_option_desc d{};
   d.desc = "a test option";
   d.name = name;
   d.type = type;
   d.range_start = lo;
   d.range_end = hi;
   d.default_value = def;
   return d;
}

// The full option set that most tests declare: one section, six options of different types and
// nine plain integers. The integers default to 0, so a nonzero value shows that some element of a
// configuration file matched and set it.
std::vector<driconf_option_desc> test_options()
{
   driconf_option_value u64{}, str{}, boolean{};
   u64._u64 = 7;
   str._string = "def";
   boolean._bool = false;
   // A section has a description but no name, so it cannot be looked up as an option.
   // DeclaredDefaults checks that even its description does not find it.
   driconf_option_desc section{};
   section.desc = "Test options";
   section.type = DRICONF_SECTION;
   std::vector<driconf_option_desc> list = {
      section,
      option("opt_bool", DRICONF_BOOL, boolean),
      option("opt_int", DRICONF_INT, int_value(5), int_value(0), int_value(10)),
      option("opt_enum", DRICONF_ENUM, int_value(1), int_value(0), int_value(3)),
      option("opt_u64", DRICONF_UINT64, u64),
      option("opt_float", DRICONF_FLOAT, float_value(1.5f), float_value(0), float_value(10)),
      option("opt_string", DRICONF_STRING, str),
   };
   for (const char *n : {"eng_a", "eng_b", "eng_c", "eng_d", "dev_a", "dev_b", "dev_c", "dev_d",
                         "dev_e"})
      list.push_back(option(n, DRICONF_INT, int_value(0)));
   return list;
}

// Gives the raw value in the cache without checking the option's type, so the caller must read the
// member that fits the declaration. An undeclared name gives nullptr. The pointer leads into
// cache.values and must not be used after the cache is destroyed.
const driconf_option_value *value_of(const driconf_option_cache &cache, const char *name)
{
   const uint32_t s = driconf_find_slot(cache.slots, cache.table_size_log2, name);
   return s == DRICONF_NO_SLOT ? nullptr : &cache.values[s];
}

// The matching tests depend on these exact values. Application version 3, for example, lies inside
// the range 1:5 but outside 4:8, so only the first of those two elements applies. Tests that need
// other conditions change single fields of the returned copy.
driconf_load_params default_params()
{
   driconf_load_params p{};
   p.screen = 0;
   p.driver_name = "quarn";
   p.kernel_driver_name = "vexa";
   p.device_name = "tfl";
   p.application_name = "MyApp";
   p.application_version = 3;
   p.engine_name = "MyEngine";
   p.engine_version = 10;
   return p;
}

// One declared option set and one loaded cache, with the files of configdir and home.
struct Loaded {
   Loaded(const std::string &configdir, const std::string &home,
          const driconf_load_params &params = default_params())
   {
      const std::vector<driconf_option_desc> list = test_options();
      // Declaring has to come before loading, because the load starts from the values in info.
      // Declaring is also the step that reads overrides from variables named after the options, so
      // a test that wants one must set it before it constructs a Loaded.
      driconf_declare_options(&info, list.data(), (uint32_t)list.size());
      EnvGuard env;
      env.set("DRIRC_CONFIGDIR", configdir);
      env.set("HOME", home);
      driconf_load_config(&cache, &info, &params);
   }
   ~Loaded()
   {
      driconf_cache_destroy(&cache);
      driconf_info_destroy(&info);
   }
   int32_t i(const char *name) { return driconf_get_int(&cache, name); }
   // There is no null check, so the name must be a declared string option. The returned
   // std::string is a copy and stays usable after the cache is gone.
   std::string s(const char *name) { return value_of(cache, name)->_string; }
   driconf_option_info info{};
   driconf_option_cache cache{};
};

TEST(Driconf, DeclaredDefaults)
{
   TempDir empty;
   // The configuration directory does not exist and the home directory is empty, so no file
   // contributes and each value read below is the declared one.
   Loaded l(empty / "none", empty.path());
   EXPECT_FALSE(driconf_get_bool(&l.cache, "opt_bool"));
   EXPECT_EQ(l.i("opt_int"), 5);
   EXPECT_EQ(l.i("opt_enum"), 1);
   EXPECT_EQ(value_of(l.cache, "opt_u64")->_u64, 7u);
   EXPECT_FLOAT_EQ(driconf_get_float(&l.cache, "opt_float"), 1.5f);
   EXPECT_EQ(l.s("opt_string"), "def");
   EXPECT_TRUE(driconf_has_option(&l.cache, "opt_int", DRICONF_INT));
   // Both the name and the type have to match. An enum keeps its number in the same member as an
   // int, yet asking for opt_int as an enum is refused.
   EXPECT_FALSE(driconf_has_option(&l.cache, "opt_int", DRICONF_ENUM));
   EXPECT_FALSE(driconf_has_option(&l.cache, "never_declared", DRICONF_INT));
   // Reading an undeclared integer gives 0 instead of failing, so only driconf_has_option can tell
   // a missing option from one whose value is 0.
   EXPECT_EQ(driconf_get_int(&l.cache, "never_declared"), 0);
   EXPECT_FALSE(driconf_has_option(&l.cache, "Test options", DRICONF_SECTION));
   // The cache holds its own copies of strings.
   EXPECT_NE(value_of(l.cache, "opt_string")->_string,
             l.info.values[driconf_find_slot(l.info.slots, 7, "opt_string")]._string);
}

// The two declarations differ in type as well as value, so the test shows that the later one
// replaces the whole option: it is found as an integer and reads 3.
TEST(Driconf, LaterDeclarationOfTheSameNameWins)
{
   driconf_option_value str{};
   str._string = "text";
   const driconf_option_desc list[] = {
      option("twice", DRICONF_STRING, str),
      option("twice", DRICONF_INT, int_value(3)),
   };
   driconf_option_info info{};
   driconf_declare_options(&info, list, 2);
   driconf_option_cache cache{};
   TempDir empty;
   EnvGuard env;
   env.set("DRIRC_CONFIGDIR", empty / "none");
   env.set("HOME", empty.path());
   const driconf_load_params params = default_params();
   driconf_load_config(&cache, &info, &params);
   EXPECT_TRUE(driconf_has_option(&cache, "twice", DRICONF_INT));
   EXPECT_EQ(driconf_get_int(&cache, "twice"), 3);
   driconf_cache_destroy(&cache);
   driconf_info_destroy(&info);
}

TEST(Driconf, EnvironmentOverridesDefaults)
{
   // The integer and float ranges are 0 to 10, so 7 and 9.5 pass while 20 and 10.5 are refused,
   // and x is refused because it is no number. A boolean takes the word true but not 1. The u64
   // case needs all 64 bits and hexadecimal input.
   struct Case {
      const char *name;
      const char *text;
      bool accepted;
   } cases[] = {
      {"opt_int", "7", true},        {"opt_int", "20", false},   {"opt_int", "x", false},
      {"opt_enum", "3", true},       {"opt_enum", "-1", false},  {"opt_float", "9.5", true},
      {"opt_float", "10.5", false},  {"opt_bool", "true", true}, {"opt_bool", "1", false},
      {"opt_u64", "0xffffffffffffffff", true}, {"opt_string", "from env", true},
   };
   for (const Case &c : cases) {
      EnvGuard env;
      env.set(c.name, c.text);
      env.unset("ZORN_DEBUG");
      // Overrides are applied while options are declared, so each case declares a fresh set after
      // setting its variable. No load is needed to see the result.
      driconf_option_info info{};
      const std::vector<driconf_option_desc> list = test_options();
      testing::internal::CaptureStderr();
      driconf_declare_options(&info, list.data(), (uint32_t)list.size());
      const std::string err = testing::internal::GetCapturedStderr();
      const std::string accepted =
         std::string("ATTENTION: default value of option ") + c.name + " overridden by environment.\n";
      const std::string refused =
         std::string("illegal environment value for ") + c.name + ": \"" + c.text + "\".  Ignoring.\n";
      // The whole of stderr is compared, so a second message fails the case too. This also means
      // that no other option name of the set may be present in the environment.
      EXPECT_EQ(err, c.accepted ? accepted : refused) << c.name << "=" << c.text;
      // 7 is the base-two logarithm of the table's 128 slots. The lookup goes straight to info
      // because nothing has been loaded into a cache here.
      const driconf_option_value &v = info.values[driconf_find_slot(info.slots, 7, c.name)];
      if (strcmp(c.name, "opt_int") == 0) {
         // A refused value leaves the declared default in place, so both 20 and x still give 5.
         EXPECT_EQ(v._int, c.accepted ? 7 : 5);
      }
      if (strcmp(c.name, "opt_string") == 0) {
         EXPECT_STREQ(v._string, "from env");
      }
      driconf_info_destroy(&info);
   }
   // ZORN_DEBUG=silent keeps the accepted override quiet, not the refusal.
   EnvGuard env;
   // The word silent stands second in a comma-separated list, so the test also covers finding it
   // behind another word.
   env.set("ZORN_DEBUG", "foo,silent");
   env.set("opt_int", "8");
   driconf_option_info info{};
   const std::vector<driconf_option_desc> list = test_options();
   testing::internal::CaptureStderr();
   driconf_declare_options(&info, list.data(), (uint32_t)list.size());
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
   driconf_info_destroy(&info);
}

// The table has 128 slots: an option beyond them is not declared, instead of sharing a slot
// (and its value) with another option.
TEST(Driconf, FullTableDeclaresNoMore)
{
   std::vector<std::string> names;
   for (int i = 0; i < 130; i++)
      names.push_back("option_number_" + std::to_string(i));
   // The name strings are all built before any c_str() is taken. Growing the vector afterwards
   // could move the strings and leave the descriptors with dangling pointers.
   std::vector<driconf_option_desc> list;
   for (int i = 0; i < 130; i++)
      list.push_back(option(names[i].c_str(), DRICONF_INT, int_value(i)));
   driconf_option_info info{};
   testing::internal::CaptureStderr();
   // Options take slots in list order, so the first 128 fill the table and numbers 128 and 129 are
   // left over. Each of the two is named in a message on stderr.
   driconf_declare_options(&info, list.data(), (uint32_t)list.size());
   const std::string err = testing::internal::GetCapturedStderr();
   EXPECT_NE(err.find("option_number_128"), std::string::npos) << err;
   EXPECT_NE(err.find("option_number_129"), std::string::npos) << err;

   TempDir dir;
   // The file sets both undeclared options to values that no declared one has. Had either been
   // given another option's slot, that option would read 1000 or 1001 below. The temporary stream
   // closes at the end of the statement, so the file is complete before the load.
   std::ofstream(dir / "a.conf") << "<driconf><device><application>"
                                    "<option name=\"option_number_128\" value=\"1000\"/>"
                                    "<option name=\"option_number_129\" value=\"1001\"/>"
                                    "</application></device></driconf>";
   driconf_option_cache cache{};
   EnvGuard env;
   env.set("DRIRC_CONFIGDIR", dir.path());
   env.set("HOME", dir / "none");
   const driconf_load_params params = default_params();
   driconf_load_config(&cache, &info, &params);
   for (int i = 0; i < 128; i++) {
      EXPECT_TRUE(driconf_has_option(&cache, names[i].c_str(), DRICONF_INT)) << i;
      // Each option's default is its own index, so two options sharing a slot would show up as a
      // wrong number.
      EXPECT_EQ(driconf_get_int(&cache, names[i].c_str()), i) << i;
   }
   EXPECT_FALSE(driconf_has_option(&cache, names[128].c_str(), DRICONF_INT));
   // The undeclared option reads 0, which is neither its default of 129 nor the 1001 from the
   // file.
   EXPECT_EQ(driconf_get_int(&cache, names[129].c_str()), 0);
   driconf_cache_destroy(&cache);
   driconf_info_destroy(&info);
}

TEST(Driconf, ApplicationEngineAndDeviceMatching)
{
   // The home directory does not exist, so all changes from the defaults come from the match
   // directory.
   Loaded l(kFixtures + "/match", kFixtures + "/nonexistent");
   // Applications.
   EXPECT_TRUE(driconf_get_bool(&l.cache, "opt_bool"));           // executable
   EXPECT_EQ(l.i("opt_int"), 5);                                 // other executables, driver
   EXPECT_EQ(value_of(l.cache, "opt_u64")->_u64, 0x100u);        // regexp; the miss after it
   EXPECT_FLOAT_EQ(driconf_get_float(&l.cache, "opt_float"), 2.5f); // application name
   EXPECT_EQ(l.i("opt_enum"), 2);                                // versions 1:5, not 4:8
   EXPECT_EQ(l.s("opt_string"), "first-only");                   // first test only
   // Engines.
   EXPECT_EQ(l.i("eng_a"), 1);
   EXPECT_EQ(l.i("eng_b"), 0);
   EXPECT_EQ(l.i("eng_c"), 0);
   EXPECT_EQ(l.i("eng_d"), 1);
   // Devices; the files named ".conf" and "notes.txt" are not read.
   EXPECT_EQ(l.i("dev_a"), 0);
   EXPECT_EQ(l.i("dev_b"), 1);
   EXPECT_EQ(l.i("dev_c"), 0);
   EXPECT_EQ(l.i("dev_d"), 1);
   EXPECT_EQ(l.i("dev_e"), 1);
}

// Loads the same files as the test before with other parameters, so each result that differs is
// due to the parameters alone. For example, dev_b goes from 1 to 0 and dev_a from 0 to 1.
TEST(Driconf, MatchingDependsOnTheParameters)
{
   driconf_load_params p = default_params();
   p.application_name = nullptr; // counts as empty
   p.application_version = 6;
   p.engine_version = 4;
   p.screen = 1;
   p.kernel_driver_name = nullptr;
   p.device_name = "mgt";
   Loaded l(kFixtures + "/match", kFixtures + "/nonexistent", p);
   // With an empty application name, the element that gave 2.5 under the name MyApp no longer
   // matches, and the default of 1.5 stays.
   EXPECT_FLOAT_EQ(driconf_get_float(&l.cache, "opt_float"), 1.5f);
   EXPECT_EQ(l.i("opt_enum"), 3); // versions 4:8
   EXPECT_EQ(l.i("eng_a"), 0);
   EXPECT_EQ(l.i("eng_d"), 0);
   EXPECT_EQ(l.i("dev_a"), 1);
   EXPECT_EQ(l.i("dev_b"), 0);
   EXPECT_EQ(l.i("dev_d"), 2);
   EXPECT_EQ(l.i("dev_e"), 0);
}

TEST(Driconf, SearchOrderAndHomeFile)
{
   {
      Loaded l(kFixtures + "/order", kFixtures + "/home");
      EXPECT_EQ(l.i("opt_int"), 4);             // 20-second.conf after 10-first.conf
      EXPECT_EQ(l.s("opt_string"), "home");     // the home file comes last
      EXPECT_FLOAT_EQ(driconf_get_float(&l.cache, "opt_float"), 4.5f);
   }
   Loaded l(kFixtures + "/order", kFixtures + "/nonexistent");
   // The same directory without a home file gives "second", which shows that the home file above
   // replaced a value already set and did not merely fill an empty one.
   EXPECT_EQ(l.s("opt_string"), "second");
}

// An override is taken at declaration and then protects the option during the load. Each attempt
// by a file to set opt_int is dropped with its own "ignored" line, which is why the expected
// output has one override line and two ignored ones.
TEST(Driconf, EnvironmentOverridesEveryFile)
{
   EnvGuard env;
   env.set("opt_int", "2");
   env.unset("ZORN_DEBUG");
   // LIBGL_DEBUG is what turns on file warnings. With it unset, stderr holds just the ATTENTION
   // lines and can be compared exactly.
   env.unset("LIBGL_DEBUG");
   testing::internal::CaptureStderr();
   {
      Loaded l(kFixtures + "/order", kFixtures + "/home");
      EXPECT_EQ(l.i("opt_int"), 2);
      // Only the overridden option is protected; the others still take their values from the
      // files.
      EXPECT_EQ(l.s("opt_string"), "home");
   }
   const std::string err = testing::internal::GetCapturedStderr();
   EXPECT_EQ(err, "ATTENTION: default value of option opt_int overridden by environment.\n"
                  "ATTENTION: option value of option opt_int ignored.\n"
                  "ATTENTION: option value of option opt_int ignored.\n");
}

TEST(Driconf, MalformedFilesWarnAndKeepEarlierValues)
{
   EnvGuard env;
   // Without this setting the load prints no warnings at all, as WarningsNeedLibglDebug checks.
   env.set("LIBGL_DEBUG", "verbose");
   testing::internal::CaptureStderr();
   const std::string dir = kFixtures + "/malformed";
   std::string err;
   {
      Loaded l(dir, kFixtures + "/nonexistent");
      err = testing::internal::GetCapturedStderr();
      // A fault in a file does not undo the settings that are valid. opt_int, opt_float and
      // opt_u64 read 7, 3.0 and 12 in place of their defaults 5, 1.5 and 7, while opt_enum is
      // still at its default.
      EXPECT_EQ(l.i("opt_int"), 7);
      EXPECT_TRUE(driconf_get_bool(&l.cache, "opt_bool"));
      EXPECT_FLOAT_EQ(driconf_get_float(&l.cache, "opt_float"), 3.0f);
      EXPECT_EQ(value_of(l.cache, "opt_u64")->_u64, 12u);
      EXPECT_EQ(l.i("opt_enum"), 1);
      EXPECT_EQ(l.i("dev_a"), 1);
      EXPECT_EQ(l.i("dev_b"), 0);
      EXPECT_EQ(l.i("dev_c"), 1);
   }
   // The syntax error is pinned to its file and line, so adding or removing lines near the top of
   // 10-syntax.conf breaks this check. The column is left open.
   const std::string syntax = "libGL: Error in " + dir + "/10-syntax.conf line 8, column ";
   EXPECT_NE(err.find(syntax), std::string::npos) << err;
   // Warnings are tied to the file but not to a line number, so the fixture can be rearranged
   // without touching this list.
   const std::string w = "libGL: Warning in " + dir + "/20-warnings.conf line ";
   // Each entry is the exact end of a warning line. An entry without a final full stop, such as
   // the blake3 one, therefore matches only if the line really ends there.
   const char *const messages[] = {
      "attributes specified on <driconf> element.",
      "nested <driconf> elements.",
      "unknown element: unknown.",
      "unknown device attribute: colour.",
      "illegal screen number: zero.",
      "nested <device> elements.",
      "<option> should be inside <application>.",
      "unknown application attribute: flavour.",
      "nested <application> or <engine> elements.",
      "illegal option value: eleven.",
      "name attribute missing in option.",
      "value attribute missing in option.",
      "unknown option attribute: extra.",
      "nested <option> elements.",
      "Invalid executable_regexp=\"(\".",
      // Patterns whose compilation would build too many nodes (stacked and nested repetitions).
      "Invalid executable_regexp=\"o++++++++++++++++++++++++++++++++++++++++\".",
      "Invalid executable_regexp=\"((d{200}){200}){200}\".",
      // Chains of empty groups deep enough to overflow the stack of the compiler's recursion,
      // and nested repetitions of some thousands of nodes.
      "Invalid executable_regexp=\"((){200}){200}){200}\".",
      "Invalid executable_regexp=\"(d{70}){70}\".",
      // Unbounded repetitions of what matches the empty string (an empty group, an empty
      // alternative, an anchor), whose compilation takes seconds to minutes at a few thousand
      // nodes.
      "Invalid executable_regexp=\"((){20,}){100}\".",
      "Invalid executable_regexp=\"((a|)*){1000}\".",
      "Invalid executable_regexp=\"(($)*){1000}\".",
      "Invalid application_name_match=\"[\".",
      "Failed to parse application_versions range=\"5:1\".",
      "Incorrect blake3 application attribute",
      "unknown application attribute: whatever.",
      "Invalid engine_name_match=\"(\".",
      "Failed to parse engine_versions range=\"x\".",
      "<application> should be inside <device>.",
      "<engine> should be inside <device>.",
   };
   for (const char *m : messages) {
      bool found = false;
      // Visits each warning about this file in turn and stops at the first that ends with m.
      // Searching on from at + 1 keeps the loop from finding the same warning again.
      for (size_t at = err.find(w); at != std::string::npos && !found; at = err.find(w, at + 1)) {
         const size_t eol = err.find('\n', at);
         // If the last line has no newline, eol is npos and substr simply stops at the end of err.
         const std::string line = err.substr(at, eol - at);
         // The length test has to come first: for a line shorter than m, the unsigned subtraction
         // after it would wrap around.
         found = line.size() > strlen(m) && line.compare(line.size() - strlen(m), strlen(m), m) == 0 &&
                 line.find(", column ") != std::string::npos;
      }
      EXPECT_TRUE(found) << m << "\n" << err;
   }
   // A small pattern with such a repetition is still compiled.
   EXPECT_EQ(err.find("Invalid executable_regexp=\"(a*)*b\""), std::string::npos) << err;
   // An option element with neither attribute gets both warnings.
   size_t both = 0;
   for (size_t at = err.find("name attribute missing"); at != std::string::npos;
        at = err.find("name attribute missing", at + 1))
      both++;
   EXPECT_EQ(both, 2u);
   // The missing home file is reported too.
   EXPECT_NE(err.find("libGL: Can't open configuration file " + kFixtures +
                      "/nonexistent/.drirc: No such file or directory.\n"),
             std::string::npos);
}

TEST(Driconf, WarningsNeedLibglDebug)
{
   // The cast gives all three list entries the same type, without which the braced list could not
   // be deduced. The last entry shows that quiet wins even when verbose is listed as well.
   for (const char *setting : {(const char *)nullptr, "quiet", "verbose,quiet"}) {
      EnvGuard env;
      if (setting)
         env.set("LIBGL_DEBUG", setting);
      else
         env.unset("LIBGL_DEBUG");
      testing::internal::CaptureStderr();
      { Loaded l(kFixtures + "/malformed", kFixtures + "/nonexistent"); }
      // The directory is the one that produces all the warnings above, so empty output means they
      // were suppressed, not that there was nothing to report. The load sits in its own block so
      // that teardown output would be captured too.
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << (setting ? setting : "unset");
   }
}

TEST(Driconf, Blake3OfTheExecutable)
{
   char exe[4096];
   // The digest is taken from the real binary of this process. The name override set at the top of
   // the file changes executable name matching only, not which file is hashed.
   ASSERT_GT(util_process_exe_path(exe, sizeof(exe)), 0u);
   size_t size = 0;
   char *content = util_file_read_all(exe, &size);
   ASSERT_NE(content, nullptr);
   uint8_t digest[32];
   util_blake3_digest(content, size, digest);
   free(content);
   // 32 bytes make 64 hexadecimal digits, and one more char holds the terminator.
   char hex[65];
   util_hash32_to_hex(hex, digest);
   // Changing one digit leaves a well-formed digest of another file, which must simply not match.
   // Dropping the first digit, as done for dev_c below, leaves 63 digits, which is malformed and
   // must cause a warning.
   std::string wrong = hex;
   wrong[10] = wrong[10] == '0' ? '1' : '0';

   TempDir dir;
   std::ofstream(dir / "b.conf")
      << "<driconf><device>"
      << "<application blake3=\"" << hex << "\"><option name=\"dev_a\" value=\"1\"/></application>"
      << "<application blake3=\"" << wrong << "\"><option name=\"dev_b\" value=\"1\"/></application>"
      << "<application blake3=\"" << std::string(hex).substr(1)
      << "\"><option name=\"dev_c\" value=\"1\"/></application>"
      << "</device></driconf>";
   EnvGuard env;
   env.set("LIBGL_DEBUG", "1");
   testing::internal::CaptureStderr();
   Loaded l(dir.path(), dir / "none");
   const std::string err = testing::internal::GetCapturedStderr();
   EXPECT_EQ(l.i("dev_a"), 1);
   EXPECT_EQ(l.i("dev_b"), 0);
   EXPECT_EQ(l.i("dev_c"), 0);
   EXPECT_NE(err.find("Incorrect blake3 application attribute"), std::string::npos);
}

TEST(Driconf, LinksAndUnreadableEntries)
{
   TempDir dir;
   std::ofstream(dir / "target.xml") << "<driconf><device><application>"
                                        "<option name=\"dev_a\" value=\"4\"/>"
                                        "</application></device></driconf>";
   // The link's name ends in .conf while its target's does not, so the test covers a file that is
   // picked by the name of the link and read through it.
   ASSERT_EQ(symlink((dir / "target.xml").c_str(), (dir / "50-link.conf").c_str()), 0);
   ASSERT_EQ(mkdir((dir / "60-dir.conf").c_str(), 0700), 0); // a directory is not parsed
   Loaded l(dir.path(), dir / "none");
   EXPECT_EQ(l.i("dev_a"), 4);
}

// FIFOs in the configuration directory, behind a .conf link there, and at the user's path are
// skipped without blocking, and the regular files around them are still read. The load runs in
// a child process so that a load that blocks fails the test instead of hanging it.
TEST(Driconf, FifosAreSkippedWithoutBlocking)
{
   TempDir dir, elsewhere, home;
   // Opening a FIFO for reading normally waits until some process opens it for writing, and no
   // process here ever does.
   ASSERT_EQ(mkfifo((dir / "10-fifo.conf").c_str(), 0600), 0);
   // This FIFO lies outside the configuration directory under a name without .conf, so the load
   // can reach it only through the link made next.
   ASSERT_EQ(mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
   ASSERT_EQ(symlink((elsewhere / "fifo").c_str(), (dir / "20-link.conf").c_str()), 0);
   ASSERT_EQ(mkfifo((home / ".drirc").c_str(), 0600), 0);
   // The prefix 30 sorts after both FIFOs, so the value 6 arrives only if the load gets past them.
   std::ofstream(dir / "30-plain.conf") << "<driconf><device><application>"
                                          "<option name=\"dev_a\" value=\"6\"/>"
                                          "</application></device></driconf>";
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      Loaded l(dir.path(), home.path());
      // _exit ends the child without running destructors or exit handlers. A normal return would
      // let the child's TempDir objects clean up directories the parent still uses, and would go
      // on running tests in a second process.
      _exit(l.i("dev_a") == 6 ? 0 : 1);
   }
   int status = 0;
   pid_t done = 0;
   // Polls up to 1000 times with 10 ms between tries, so a blocked load is given up after about
   // ten seconds. waitpid returns 0 as long as the child is running.
   for (int i = 0; i < 1000 && done == 0; i++) {
      done = waitpid(child, &status, WNOHANG);
      if (done == 0)
         usleep(10000);
   }
   if (done == 0) {
      kill(child, SIGKILL);
      // The killed child is still waited for, so that it does not remain as a zombie for the rest
      // of the test run.
      waitpid(child, &status, 0);
      FAIL() << "loading the configuration blocked on a FIFO";
   }
   // A child that was ended by a signal fails here, because its status holds no exit code to
   // check.
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0) << "the regular file after the FIFOs was not read";
}

} // namespace
