// The configuration reader's fuzz target over the fixture files and their damaged, truncated
// and random variants; the sanitizers of the build check every access.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cache_test_util.h"
#include "driconf_fuzz_target.h"

using namespace cache_test;

namespace {

// The target's result carries no information, so the assertions only make sure that the fixtures
// were read and that enough inputs ran.
TEST(DriconfFuzzCorpus, FixturesAndVariants)
{
   const std::string fixtures = DRICONF_FIXTURES_DIR;
   TempDir dir;
   EnvGuard env;
   env.unset("LIBGL_DEBUG");
   // The target overwrites these two variables itself. Setting them through the guard first
   // records the old values, so they are restored when the test ends.
   env.set("DRIRC_CONFIGDIR", dir.path());
   env.set("HOME", dir.path());
   // A fixed seed makes the damaged variants the same on every run.
   std::mt19937 rng(7);
   size_t runs = 0;
   for (const char *name : {"match/10-application.conf", "match/20-engine.conf",
                            "match/30-device.conf", "malformed/20-warnings.conf"}) {
      const std::vector<uint8_t> seed = read_file(fixtures + "/" + name);
      // An unreadable fixture must stop here, since the modulo by m.size() below would divide by
      // zero.
      ASSERT_FALSE(seed.empty()) << name;
      driconf_fuzz_xml(dir.path(), seed.data(), seed.size());
      // The step limits the number of prefixes: a 600-byte file advances by 11 and gives 55 of
      // them.
      for (size_t len = 0; len < seed.size(); len += 1 + seed.size() / 60) {
         driconf_fuzz_xml(dir.path(), seed.data(), len);
         runs++;
      }
      for (int i = 0; i < 150; i++) {
         std::vector<uint8_t> m = seed;
         const size_t pos = rng() % m.size();
         // Mostly characters with a meaning in markup, ranges or patterns, plus a zero byte, 0xff
         // and a random byte.
         const uint8_t choices[] = {'"', '<', '>', '/', '=', ':', '(', '[', '\\', 0, 0xff,
                                    (uint8_t)rng()};
         m[pos] = choices[rng() % sizeof(choices)];
         driconf_fuzz_xml(dir.path(), m.data(), m.size());
         runs++;
      }
   }
   // Values at the edges of every type, and long texts.
   const std::string values[] = {"0x", "-", "1e99999999", "-0x8000000000000000", "18446744073709551616",
                                 ".", std::string(5000, '9'), std::string(3000, ' ') + "1",
                                 "1:2:3", std::string(2000, 'x')};
   // Each text lands in four attributes at once, so version ranges and the regular expression meet
   // it as well as the option value.
   for (const std::string &v : values) {
      for (const char *opt : {"b", "e", "i", "u", "f", "s"}) {
         const std::string xml = std::string("<driconf><device screen=\"") + v +
                                 "\"><application application_versions=\"" + v +
                                 "\" executable_regexp=\"" + v + "\"><option name=\"" + opt +
                                 "\" value=\"" + v + "\"/></application></device></driconf>";
         driconf_fuzz_xml(dir.path(), (const uint8_t *)xml.data(), xml.size());
         runs++;
      }
   }
   // The mutations alone make 4 * 150 = 600 runs and the edge values 10 * 6 = 60 more, so the
   // bound fails if either loop is cut short.
   EXPECT_GT(runs, 600u);
}

} // namespace
