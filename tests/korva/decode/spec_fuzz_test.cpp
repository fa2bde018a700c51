// The description loader's fuzz target over the delivered documents and their truncated and
// damaged variants, plus hand-made hostile documents; the sanitizers check every access.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "spec_fuzz_target.h"

namespace {

std::string read(const std::string &path)
{
   // A file that cannot be opened yields an empty string, which the size assertion in the test
   // turns into a failure.
   std::ifstream f(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(f), {});
}

// The size goes along with the pointer, so a NUL byte inside the string stays part of the input
// instead of ending it.
void run(const std::string &s)
{
   spec_fuzz_document(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

TEST(SpecFuzzCorpus, DocumentsAndVariants)
{
   ::testing::internal::CaptureStderr();
   // The fixed seed makes every run produce the same damaged documents, so a failure can be
   // repeated.
   std::mt19937 rng(11);
   size_t runs = 0;
   for (const char *name : {"gen7.xml", "gen75.xml", "gen8.xml"}) {
      const std::string seed = read(std::string(KORVA_GENXML_DIR) + "/" + name);
      // Besides catching a missing file, this keeps the modulo by the document size below from
      // dividing by zero.
      ASSERT_GT(seed.size(), 1000u) << name;
      run(seed);
      // The step scales with the document, giving about 40 prefixes whatever its size: 4000 bytes
      // step by 101, so the lengths are 0, 101 and so on up to 3939. The first prefix is the empty
      // document.
      for (size_t len = 0; len < seed.size(); len += 1 + seed.size() / 40, runs++)
         run(seed.substr(0, len));
      for (int i = 0; i < 60; i++, runs++) {
         std::string m = seed;
         for (int k = 0; k < 4; k++) {
            const char choices[] = {'"', '<', '>', '/', '0', '9', ':', '-', 'x', ' ', '\0'};
            // The choices are single chars, so sizeof is their count. Two of the four writes may
            // hit the same position.
            m[rng() % m.size()] = choices[rng() % sizeof(choices)];
         }
         run(m);
      }
   }
   // Hostile shapes: huge and negative numbers, deep and empty groups, odd types.
   const std::string hostile[] = {
      "<genxml name=\"a\" gen=\"8\"><instruction name=\"I\" length=\"4294967295\" bias=\"4294967295\">"
      "<field name=\"DWord Length\" dword=\"0\" bits=\"31:0\" type=\"uint\"/></instruction></genxml>",
      "<genxml name=\"a\" gen=\"8\"><struct name=\"S\" length=\"2\"><group count=\"0\" dword=\"0\" size=\"0\">"
      "<field name=\"f\" dword=\"0\" bits=\"3:0\" type=\"uint\"/></group></struct></genxml>",
      "<genxml name=\"a\" gen=\"8\"><instruction name=\"I\" length=\"2\"><group count=\"0\" dword=\"1\" size=\"32\">"
      "<group count=\"3\" dword=\"0\" size=\"8\"><group count=\"2\" size=\"4\" dword=\"0\"><group count=\"2\" dword=\"0\" size=\"2\">"
      "<group count=\"2\" dword=\"0\" size=\"1\"><field name=\"x\" dword=\"0\" bits=\"0:0\" type=\"bool\"/>"
      "</group></group></group></group></group></instruction></genxml>",
      "<genxml name=\"a\" gen=\"8\"><struct name=\"S\" length=\"1\"><group count=\"5\" dword=\"9999\" size=\"64\"/>"
      "<field name=\"w\" dword=\"3\" bits=\"63:0\" type=\"s3.60\"/><field name=\"v\" dword=\"0\" bits=\"95:0\" type=\"u90.5\"/>"
      "</struct></genxml>",
      "<genxml name=\"a\" gen=\"8\"><field name=\"orphan\" dword=\"0\" bits=\"1:0\" type=\"uint\"/><value name=\"v\" value=\"1\"/></genxml>",
      "<genxml name=\"a\" gen=\"8\"><import name=\"gen8.xml\"><exclude name=\"PIPE_CONTROL\"/></import>"
      "<import name=\"gen7.xml\"/></genxml>",
      "<genxml name=\"a\" gen=\"8\"><enum name=\"E\"><value/><value name=\"x\"/></enum>"
      "<struct name=\"S\" length=\"1\"><field name=\"e\" dword=\"0\" bits=\"31:0\" type=\"E\"><value/></field></struct></genxml>",
   };
   for (const std::string &h : hostile)
      run(h), runs++;
   ::testing::internal::GetCapturedStderr();
   // Guards against the loops silently doing little. The damaged variants give 180 runs and the
   // hostile documents 7, so the truncations must supply at least 64 more; the three undamaged
   // runs are not counted.
   EXPECT_GT(runs, 250u);
}

} // namespace
