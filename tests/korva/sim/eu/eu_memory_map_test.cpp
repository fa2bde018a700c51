// The host memory behind GPU memory: the buffer that holds a whole range, or none, whatever
// buffer the thread reached last and on however many host threads at once.
#include <gtest/gtest.h>

#include <stdint.h>

#include <thread>
#include <vector>

#include "korva/sim/korva_sim.h"

namespace {

// Three buffers: two that touch, a gap, and one the host cannot reach.
struct three_buffers {
   uint8_t a[0x1000], b[0x2000];
   korva_sim_cs_span spans[3] = {
      {0x10000, 0x11000, a},
      {0x11000, 0x13000, b},
      {0x20000, 0x21000, nullptr},
   };
   korva_sim_cs_memory_map map{spans, 3};
};

struct lookup_case {
   const char *what;
   uint64_t address, bytes;
   int buffer; // the buffer that holds it, -1 for none
};

const lookup_case kLookups[] = {
   {"below the first buffer", 0xfffc, 4, -1},
   {"ending where the first begins", 0xfffc, 5, -1},
   {"the first dword", 0x10000, 4, 0},
   {"the first buffer's last byte", 0x10fff, 1, 0},
   {"across the end of the first into the second", 0x10ffc, 8, -1},
   {"the whole of the second", 0x11000, 0x2000, 1},
   {"one byte past the second", 0x11000, 0x2001, -1},
   {"in the gap", 0x15000, 4, -1},
   {"a buffer without host memory", 0x20000, 4, -1},
   {"past the last buffer", 0x30000, 4, -1},
   {"the whole address space", 0x10000, UINT64_MAX, -1},
};

uint8_t *expected(three_buffers &m, const lookup_case &c)
{
   return c.buffer < 0 ? nullptr : m.spans[c.buffer].host + (c.address - m.spans[c.buffer].address);
}

TEST(KorvaSimMemoryMap, FindsTheBufferThatHoldsTheWholeRange)
{
   three_buffers m;
   for (const lookup_case &c : kLookups)
      EXPECT_EQ(korva_sim_cs_map(&m.map, c.address, c.bytes), expected(m, c)) << c.what;
   // Again in reverse order, each lookup starting from another buffer than the one before.
   for (size_t i = std::size(kLookups); i-- > 0;)
      EXPECT_EQ(korva_sim_cs_map(&m.map, kLookups[i].address, kLookups[i].bytes), expected(m, kLookups[i]))
         << kLookups[i].what << " (reversed)";
   EXPECT_EQ(korva_sim_cs_map(nullptr, 0x10000, 4), nullptr) << "no map";
}

// The buffer a thread reached last in one map is no answer in another.
TEST(KorvaSimMemoryMap, TheLastBufferOfAnotherMapIsCheckedAgain)
{
   three_buffers m;
   ASSERT_EQ(korva_sim_cs_map(&m.map, 0x11000, 4), m.b);
   uint8_t other[64];
   const korva_sim_cs_span one{0x11000, 0x11040, other};
   const korva_sim_cs_memory_map small{&one, 1};
   EXPECT_EQ(korva_sim_cs_map(&small, 0x11000, 4), other);
   EXPECT_EQ(korva_sim_cs_map(&small, 0x11040, 4), nullptr);
   const korva_sim_cs_memory_map empty{nullptr, 0};
   EXPECT_EQ(korva_sim_cs_map(&empty, 0x11000, 4), nullptr);
   EXPECT_EQ(korva_sim_cs_map(&m.map, 0x10000, 4), m.a);
}

// Host threads look up the same map at once, each from the buffers in its own order.
TEST(KorvaSimMemoryMap, HostThreadsLookUpOneMapAtOnce)
{
   three_buffers m;
   std::vector<std::thread> threads;
   std::vector<int> wrong(8, 0);
   for (int t = 0; t < 8; t++)
      threads.emplace_back([&, t] {
         for (int round = 0; round < 2000; round++) {
            const lookup_case &c = kLookups[(size_t)(round * (t + 1)) % std::size(kLookups)];
            wrong[t] += korva_sim_cs_map(&m.map, c.address, c.bytes) != expected(m, c);
         }
      });
   for (std::thread &t : threads)
      t.join();
   for (int t = 0; t < 8; t++)
      EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

} // namespace
