// The decoder's fuzz target over recorded and synthetic batches, their truncations and random
// damage, and random batches made of described headers with random lengths and payloads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "decode_fuzz_target.h"

namespace {

void run(const std::vector<uint32_t> &dw, size_t bytes)
{
   decode_fuzz_batch(reinterpret_cast<const uint8_t *>(dw.data()), bytes);
}

TEST(DecodeFuzzCorpus, BatchesAndVariants)
{
   unsetenv("KORVA_DECODE");
   unsetenv("KORVA_DECODE_FILTERS");
   std::vector<uint32_t> seed;
   std::ifstream f(std::string(KORVA_DECODE_GOLDEN_DIR) + "/gen8_recorded.batch");
   std::string word;
   // Words are hex numbers, and # starts a comment that runs to the end of its line. If the file
   // cannot be opened the loop does not run, and the ASSERT below ends the test.
   while (f >> word) {
      if (word[0] == '#')
         std::getline(f, word);
      else
         seed.push_back((uint32_t)strtoul(word.c_str(), nullptr, 16));
   }
   ASSERT_GT(seed.size(), 20u);
   std::mt19937 rng(5);
   size_t runs = 0;
   // By the target's head % 3, 0x0000ff02 picks generation 80 and the other three pick 70; bit 24
   // of the last also sets the ring flag.
   for (uint32_t flags : {0x0000ff02u, 0x00000e01u, 0x0000ff00u, 0x0100ff02u}) {
      std::vector<uint32_t> b = {flags};
      b.insert(b.end(), seed.begin(), seed.end());
      // Steps of 3 bytes also cut the batch inside a dword, not just between dwords.
      for (size_t len = 4; len <= 4 * b.size(); len += 3, runs++)
         run(b, len);
      for (int i = 0; i < 50; i++, runs++) {
         std::vector<uint32_t> m = b;
         // Indexing from 1 spares the head. The first hit stores a random word, the other two a
         // copy of some payload word with one bit flipped.
         for (int k = 0; k < 3; k++)
            m[1 + rng() % (m.size() - 1)] = k == 0 ? (uint32_t)rng() : m[1 + rng() % (m.size() - 1)] ^ (1u << (rng() % 32));
         run(m, 4 * m.size());
      }
   }
   // Random batches of described headers (3D, media and MI families) with random payloads,
   // every generation and flag set.
   const uint32_t headers[] = {0x7a000004, 0x61010008, 0x6101000e, 0x78080003, 0x11000005, 0x0d000003,
                               0x70020002, 0x70010002, 0x782a0000, 0x78240000, 0x782b0000, 0x78150009,
                               0x780a0003, 0x7b000005, 0x18c00101, 0x18800101, 0x7820000a, 0x78100007,
                               0x79190002, 0x784e0001, 0x78230000, 0x78210000, 0x780f0000, 0x05000000};
   for (int i = 0; i < 200; i++, runs++) {
      std::vector<uint32_t> b = {(uint32_t)rng()};
      const int n = 1 + rng() % 12;
      for (int k = 0; k < n; k++) {
         uint32_t h = headers[rng() % (sizeof(headers) / sizeof(headers[0]))];
         if (rng() % 4 == 0)
            h = (h & ~0xffu) | (rng() & 0xff);
         b.push_back(h);
         const int payload = rng() % 12;
         // About two payload dwords in three are multiples of 0x40 below 0x10000; the rest are any
         // 32-bit value.
         for (int j = 0; j < payload; j++)
            b.push_back(rng() % 3 ? (uint32_t)rng() % 0x400 * 0x40 : (uint32_t)rng());
      }
      run(b, 4 * b.size());
   }
   // The damaged and the random batches add up to 400 runs, so the truncations must supply more
   // than 200, which takes a recorded batch of at least 38 words.
   EXPECT_GT(runs, 600u);
}

} // namespace
