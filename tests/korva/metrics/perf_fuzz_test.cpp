// The fuzz targets over a corpus of well-formed OA-unit replies and number texts, their
// truncations and random mutations; the sanitizers of the build check every access.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "perf_fuzz_targets.h"

namespace {

// The reply is a 16-byte header with the unit count at byte 8, then one record of 72 + 8 *
// engines_each bytes per unit: 3 units of 2 engines give 16 + 3 * 88 = 280 bytes.
std::vector<uint8_t> unit_reply(uint32_t units, uint64_t engines_each)
{
   std::vector<uint8_t> r(16);
   memcpy(r.data() + 8, &units, 4);
   for (uint32_t u = 0; u < units; u++) {
      std::vector<uint8_t> unit(72 + 8 * engines_each);
      const uint64_t caps = u % 2 ? 2 : 0;
      memcpy(unit.data() + 16, &caps, 8);
      memcpy(unit.data() + 64, &engines_each, 8);
      for (uint64_t e = 0; e < engines_each; e++)
         unit[72 + 8 * e] = uint8_t((u + e) % 3);
      r.insert(r.end(), unit.begin(), unit.end());
   }
   return r;
}

TEST(PerfFuzzCorpus, OaUnitRepliesAndNumberTexts)
{
   std::mt19937 rng(11);
   std::vector<std::vector<uint8_t>> seeds = {unit_reply(1, 1), unit_reply(3, 2), unit_reply(2, 0), {}};
   // Counts that claim far more than the reply holds.
   std::vector<uint8_t> liar = unit_reply(1, 1);
   // On a little-endian machine both counts become 255, while the reply still ends after its
   // single 80-byte record.
   liar[8] = 0xff;
   liar[16 + 64] = 0xff;
   seeds.push_back(liar);
   size_t runs = 0;
   for (const auto &seed : seeds) {
      for (size_t len = 0; len <= seed.size(); len++, runs++)
         perf_fuzz_oa_units(seed.data(), len);
      // The empty seed gets no mutations, since m.size() would be 0 and rng() % 0 is undefined.
      for (int i = 0; i < 300 && !seed.empty(); i++, runs++) {
         std::vector<uint8_t> m = seed;
         m[rng() % m.size()] = uint8_t(rng());
         perf_fuzz_oa_units(m.data(), m.size());
      }
   }
   const char *texts[] = {"0x10", "017", "junk", "", "0x", "18446744073709551616", "  12\n",
                          "0xffffffffffffffffff", "99999999999999999999999999999999999"};
   for (const char *t : texts) {
      for (size_t len = 0; len <= strlen(t); len++, runs++)
         perf_fuzz_number_text(reinterpret_cast<const uint8_t *>(t), len);
   }
   for (int i = 0; i < 2000; i++, runs++) {
      // Lengths run from 0 to 39, so some texts are longer than the 31 bytes the target copies and
      // reach its clipping. The modulus 21 keeps the literal's own terminator out of the alphabet.
      uint8_t b[40];
      for (uint8_t &x : b)
         x = uint8_t("0123456789abcdefxX \n-"[rng() % 21]);
      perf_fuzz_number_text(b, rng() % sizeof(b));
   }
   EXPECT_GT(runs, 3000u);
}

} // namespace
