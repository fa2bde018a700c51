/*
 * Runs the cache flush loops with a recorder in place of the real instructions and compares the
 * logged text. The loops are templates over the type that supplies the instructions, the
 * CLFLUSHOPT check and the line size, so a test can choose both settings on any machine.
 * Addresses, order and fences are all part of the comparison. The last test calls the real
 * functions on a buffer and checks that its content is unchanged.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "util/os/cache_flush.h"
#include "util/os/cache_flush_loops.h"
#include "util/os/cpu_detect.h"

namespace {

// Records the instructions the loops would issue.
struct recorder {
  // The loops get the recorder as a type and not as an object, so its log and settings are static;
  // record() sets them anew before each run.
  static inline std::vector<std::string> log;
  static inline bool opt = false;
  static inline uintptr_t line = 64;

  static void clflush(const void *p) { log.push_back("clflush " + hex(p)); }
  static void clflushopt(const void *p) { log.push_back("clflushopt " + hex(p)); }
  static void mfence() { log.push_back("mfence"); }
  static bool has_clflushopt() { return opt; }
  static uintptr_t cacheline() { return line; }

  static std::string hex(const void *p)
  {
    char buf[32];
    snprintf(buf, sizeof(buf), "%#lx", (unsigned long)(uintptr_t)p);
    return buf;
  }
};

using recorded = std::vector<std::string>;

void *at(uintptr_t a)
{
  // The addresses are made up, which works because the recorder prints them and does not read from
  // them.
  return (void *)a;
}

template <typename F> recorded record(bool opt, uintptr_t line, F f)
{
  recorder::log.clear();
  recorder::opt = opt;
  recorder::line = line;
  f();
  return recorder::log;
}

namespace loops = util_cache_flush_loops;

TEST(CacheFlushTest, FlushRangeLines)
{
  // CLFLUSH works on 64-byte lines from the address rounded down, no fence.
  EXPECT_EQ(record(false, 64, [] { loops::flush_range<recorder>(at(0x1010), 0x80); }),
            (recorded{"clflush 0x1000", "clflush 0x1040", "clflush 0x1080"}));
  // The end is exclusive: 0x1000 + 0x40 = 0x1040 is the start of the next line, which must not be
  // flushed.
  EXPECT_EQ(record(false, 64, [] { loops::flush_range<recorder>(at(0x1000), 0x40); }), (recorded{"clflush 0x1000"}));
  EXPECT_EQ(record(false, 64, [] { loops::flush_range<recorder>(at(0x1000), 0); }), (recorded{}));
  // CLFLUSHOPT steps by the detected line size.
  EXPECT_EQ(record(true, 32, [] { loops::flush_range<recorder>(at(0x1010), 0x40); }),
            (recorded{"clflushopt 0x1000", "clflushopt 0x1020", "clflushopt 0x1040"}));
  // Two bytes from 0x107f are 0x107f and 0x1080, one on each side of a line boundary, so both
  // lines are flushed.
  EXPECT_EQ(record(true, 64, [] { loops::flush_range_opt<recorder>(at(0x107f), 2); }),
            (recorded{"clflushopt 0x1040", "clflushopt 0x1080"}));
}

TEST(CacheFlushTest, FencedFlush)
{
  EXPECT_EQ(record(false, 64, [] { loops::flush_range_fenced<recorder>(at(0x1000), 0x41); }),
            (recorded{"mfence", "clflush 0x1000", "clflush 0x1040"}));
  // CLFLUSHOPT is weakly ordered, so this path needs a closing fence that the CLFLUSH path above
  // does without.
  EXPECT_EQ(record(true, 64, [] { loops::flush_range_fenced<recorder>(at(0x1000), 0x41); }),
            (recorded{"mfence", "clflushopt 0x1000", "clflushopt 0x1040", "mfence"}));
}

TEST(CacheFlushTest, InvalidateRange)
{
  // Size 0 only fences.
  EXPECT_EQ(record(false, 64, [] { loops::invalidate_range<recorder>(at(0x1010), 0); }), (recorded{"mfence"}));
  EXPECT_EQ(record(true, 64, [] { loops::invalidate_range<recorder>(at(0x1010), 0); }), (recorded{"mfence"}));
  // A range across a line boundary flushes both lines, then the line of the last byte again.
  EXPECT_EQ(record(false, 64, [] { loops::invalidate_range<recorder>(at(0x103c), 8); }),
            (recorded{"clflush 0x1000", "clflush 0x1040", "clflush 0x1043", "mfence"}));
  // The last byte is 0x103c + 8 - 1 = 0x1043. With CLFLUSHOPT a fence must also stand between the
  // two flushes of that line.
  EXPECT_EQ(record(true, 64, [] { loops::invalidate_range<recorder>(at(0x103c), 8); }),
            (recorded{"clflushopt 0x1000", "clflushopt 0x1040", "mfence", "clflushopt 0x1043", "mfence"}));
}

// The instructions themselves on memory of this process: the data stays as written.
TEST(CacheFlushTest, RealFlushesKeepTheData)
{
  // The odd size and the offsets 1 and 3 below make ranges that do not begin or end on a line
  // boundary.
  std::vector<uint8_t> buf(4096 + 3);
  for (size_t i = 0; i < buf.size(); i++)
    buf[i] = (uint8_t)(i * 7);
  std::vector<uint8_t> copy = buf;
  util_cache_flush_range(buf.data() + 1, buf.size() - 1);
  util_cache_flush_range_fenced(buf.data(), 100);
  util_cache_invalidate_range(buf.data() + 3, 4096);
  util_cache_invalidate_range(buf.data(), 0);
  // The processor raises an invalid-opcode fault on CLFLUSHOPT if it lacks the instruction, so the
  // call depends on the detected flag.
  if (util_cpu_caps_get()->has_clflushopt)
    util_cache_flush_range_opt(buf.data(), 64);
  EXPECT_EQ(buf, copy);
}

} // namespace
