// Cache database parts and the multipart database: file layout, catching up with other users,
// compaction, damaged files, the clock, size arithmetic and the part count.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cache_test_util.h"
#include "util/cache/cache_db.h"
#include "util/cache/cache_db_multipart.h"
#include "util/cache/disk_cache_item.h"

using namespace cache_test;

namespace {

void make_key(uint8_t key[32], uint32_t i)
{
   for (int b = 0; b < 32; b++)
      key[b] = (uint8_t)(i * 13 + b * 7 + 1);
   key[0] = (uint8_t)i;
   key[1] = (uint8_t)(i >> 8);
   key[2] = 0xa5; // never a hash of 0
}

uint64_t realtime_ns()
{
   struct timespec ts;
   clock_gettime(CLOCK_REALTIME, &ts);
   return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

struct Part {
   explicit Part(const std::string &dir, uint64_t limit = 1 << 20)
   {
      ok = disk_cache_db_open(&db, dir.c_str());
      disk_cache_db_set_max_size(&db, limit);
   }
   ~Part() { disk_cache_db_close(&db); }
   bool write(uint32_t i, size_t size = 0)
   {
      uint8_t key[32];
      make_key(key, i);
      const std::vector<uint8_t> v = size ? payload_for(i, size, 0) : payload_for(i);
      return disk_cache_db_write_entry(&db, key, v.data(), (uint32_t)v.size());
   }
   bool has(uint32_t i, size_t size = 0)
   {
      uint8_t key[32];
      make_key(key, i);
      uint32_t n = 0;
      void *p = disk_cache_db_read_entry(&db, key, &n);
      return take_bytes(p, n) == (size ? payload_for(i, size, 0) : payload_for(i));
   }
   disk_cache_db db;
   bool ok = false;
};

TEST(CacheDb, FileLayout)
{
   TempDir dir;
   Part part(dir.path());
   ASSERT_TRUE(part.ok);
   const std::vector<uint8_t> value = payload_for(4);
   ASSERT_TRUE(part.write(4));
   const std::vector<uint8_t> data = read_file(dir / "zorn_cache.db");
   const std::vector<uint8_t> index = read_file(dir / "zorn_cache.idx");
   ASSERT_EQ(data.size(), 20 + 40 + value.size());
   ASSERT_EQ(index.size(), 20u + 28u);
   for (const std::vector<uint8_t> *f : {&data, &index}) {
      EXPECT_EQ(std::string((const char *)f->data()), "ZORN_DB");
      EXPECT_EQ((*f)[7], 0);
      EXPECT_EQ(u32_at(*f, 8), 1u);
      EXPECT_NE(u64_at(*f, 12), 0u);
   }
   EXPECT_EQ(u64_at(data, 12), u64_at(index, 12));
   uint8_t key[32];
   make_key(key, 4);
   EXPECT_EQ(0, memcmp(&data[20], key, 32));
   EXPECT_EQ(u32_at(data, 52), util_crc32(value.data(), value.size()));
   EXPECT_EQ(u32_at(data, 56), value.size());
   EXPECT_EQ(std::vector<uint8_t>(data.begin() + 60, data.end()), value);
   EXPECT_EQ(u64_at(index, 20), u64_at(std::vector<uint8_t>(key, key + 8), 0));
   EXPECT_EQ(u32_at(index, 28), value.size());
   EXPECT_EQ(u64_at(index, 40), 20u);
}

// Last-access times and identifiers are persisted, so they come from the wall clock: a
// monotonic time would start again from 0 after a reboot.
TEST(CacheDb, TimesAreWallClockAndSurviveReads)
{
   TempDir dir;
   Part part(dir.path());
   const uint64_t before = realtime_ns();
   ASSERT_TRUE(part.write(1));
   std::vector<uint8_t> index = read_file(dir / "zorn_cache.idx");
   const uint64_t written = u64_at(index, 32);
   EXPECT_GE(written + 1000000000ull, before);
   EXPECT_LE(written, realtime_ns() + 1000000000ull);
   const uint64_t uuid_seconds = u64_at(index, 12) >> 32;
   EXPECT_NEAR((double)uuid_seconds, (double)((before / 1000000000u) & 0xffffffffu), 5.0);

   usleep(2000);
   ASSERT_TRUE(part.has(1));
   index = read_file(dir / "zorn_cache.idx");
   EXPECT_GT(u64_at(index, 32), written);
}

TEST(CacheDb, OtherUsersAreCaughtUpWith)
{
   TempDir dir;
   Part a(dir.path()), b(dir.path());
   ASSERT_TRUE(a.ok && b.ok);
   for (uint32_t i = 0; i < 10; i++)
      ASSERT_TRUE((i % 2 ? a : b).write(i));
   for (uint32_t i = 0; i < 10; i++) {
      EXPECT_TRUE(a.has(i)) << i;
      EXPECT_TRUE(b.has(i)) << i;
   }
   // The second writer of a key sees the first one's record and refuses.
   EXPECT_FALSE(a.write(2));
   EXPECT_FALSE(b.write(3));
   EXPECT_EQ(file_size(dir / "zorn_cache.idx"), 20 + 10 * 28);
}

TEST(CacheDb, CompactionDropsTheLeastRecentlyUsed)
{
   TempDir dir;
   const size_t size = 1000;
   const uint64_t limit = 40 + 10 * disk_cache_db_record_cost(size);
   Part part(dir.path(), limit);
   for (uint32_t i = 0; i < 10; i++)
      ASSERT_TRUE(part.write(i, size));
   ASSERT_TRUE(part.has(0, size)); // 0 is now the most recently used
   const uint64_t uuid = u64_at(read_file(dir / "zorn_cache.db"), 12);
   ASSERT_TRUE(part.write(10, size)); // full: compacts first

   // At least half the limit less the headers was freed, oldest first: 1, 2, 3, 4, 5.
   int kept = 0;
   for (uint32_t i = 1; i < 10; i++)
      kept += part.has(i, size);
   EXPECT_EQ(kept, 4);
   for (uint32_t i = 1; i <= 5; i++)
      EXPECT_FALSE(part.has(i, size)) << i;
   EXPECT_TRUE(part.has(0, size));
   EXPECT_TRUE(part.has(10, size));
   const std::vector<uint8_t> data = read_file(dir / "zorn_cache.db");
   const std::vector<uint8_t> index = read_file(dir / "zorn_cache.idx");
   EXPECT_NE(u64_at(data, 12), uuid);
   EXPECT_EQ(u64_at(data, 12), u64_at(index, 12));
   EXPECT_EQ(data.size(), 20 + 6 * (40 + size));
   EXPECT_EQ(index.size(), 20u + 6 * 28u);
   EXPECT_LE(data.size() + index.size(), limit);
   // Another user of the part sees the new identifier and reloads.
   Part other(dir.path(), limit);
   EXPECT_TRUE(other.has(10, size));
   EXPECT_FALSE(other.has(3, size));
}

// An interrupted write leaves bytes in the data file that no index record describes; a later
// compaction moves the records after them instead of giving up the part.
TEST(CacheDb, CompactionCopesWithAnInterruptedWrite)
{
   TempDir dir;
   const size_t size = 500;
   const uint64_t limit = 40 + 8 * disk_cache_db_record_cost(size) + 300;
   Part part(dir.path(), limit);
   ASSERT_TRUE(part.write(0, size));
   ASSERT_TRUE(part.write(1, size));
   {
      std::vector<uint8_t> data = read_file(dir / "zorn_cache.db");
      data.insert(data.end(), 123, 0xee); // a record header and a partial payload
      ASSERT_TRUE(write_file(dir / "zorn_cache.db", data));
   }
   for (uint32_t i = 2; i < 12; i++)
      ASSERT_TRUE(part.write(i, size)) << i;
   EXPECT_TRUE(part.db.alive);
   int kept = 0;
   for (uint32_t i = 0; i < 12; i++)
      kept += part.has(i, size);
   EXPECT_GE(kept, 4);
   EXPECT_TRUE(part.has(11, size));
}

TEST(CacheDb, TornIndexRecordZapsThePart)
{
   TempDir dir;
   {
      Part part(dir.path());
      ASSERT_TRUE(part.write(1));
   }
   Part part(dir.path());
   ASSERT_TRUE(part.has(1));
   ASSERT_TRUE(part.write(2));
   // Another process died half-way through its index record.
   std::vector<uint8_t> index = read_file(dir / "zorn_cache.idx");
   index.insert(index.end(), 10, 0x11);
   ASSERT_TRUE(write_file(dir / "zorn_cache.idx", index));
   EXPECT_FALSE(part.has(1));
   EXPECT_FALSE(part.db.alive);
   EXPECT_EQ(file_size(dir / "zorn_cache.db"), 0);
   EXPECT_FALSE(part.write(3));
   // A new user starts the part afresh.
   Part fresh(dir.path());
   ASSERT_TRUE(fresh.ok);
   EXPECT_TRUE(fresh.write(3));
   EXPECT_TRUE(fresh.has(3));
}

TEST(CacheDb, IndexOffsetBelowTheHeader)
{
   TempDir dir;
   {
      Part part(dir.path());
      ASSERT_TRUE(part.write(1));
      ASSERT_TRUE(part.write(2));
   }
   std::vector<uint8_t> index = read_file(dir / "zorn_cache.idx");
   put_u64_at(index, 20 + 28 + 20, 19);
   // During a reload (a new user) the part is recreated empty.
   ASSERT_TRUE(write_file(dir / "zorn_cache.idx", index));
   {
      Part part(dir.path());
      ASSERT_TRUE(part.ok);
      EXPECT_FALSE(part.has(1));
      EXPECT_EQ(file_size(dir / "zorn_cache.idx"), 20);
      EXPECT_TRUE(part.write(5));
   }
   // During a catch-up before a read the part is zapped.
   Part part(dir.path());
   ASSERT_TRUE(part.has(5));
   std::vector<uint8_t> bad = read_file(dir / "zorn_cache.idx");
   std::vector<uint8_t> rec(bad.begin() + 20, bad.begin() + 48);
   put_u64_at(rec, 20, 19);
   rec[0] ^= 0x40; // another hash
   bad.insert(bad.end(), rec.begin(), rec.end());
   ASSERT_TRUE(write_file(dir / "zorn_cache.idx", bad));
   EXPECT_FALSE(part.has(5));
   EXPECT_FALSE(part.db.alive);
}

TEST(CacheDb, InvalidHeadersAreRecreated)
{
   struct Case {
      const char *what;
      std::function<void(std::vector<uint8_t> &)> apply;
   } cases[] = {
      {"uuid 0", [](auto &h) { put_u64_at(h, 12, 0); }},
      {"version 2", [](auto &h) { h[8] = 2; }},
      {"magic", [](auto &h) { h[0] = 'X'; }},
      {"short", [](auto &h) { h.resize(10); }},
   };
   for (const Case &c : cases) {
      TempDir dir;
      {
         Part part(dir.path());
         ASSERT_TRUE(part.write(1));
      }
      std::vector<uint8_t> data = read_file(dir / "zorn_cache.db");
      c.apply(data);
      ASSERT_TRUE(write_file(dir / "zorn_cache.db", data));
      Part part(dir.path());
      ASSERT_TRUE(part.ok) << c.what;
      EXPECT_FALSE(part.has(1)) << c.what;
      EXPECT_EQ(file_size(dir / "zorn_cache.db"), 20) << c.what;
      EXPECT_TRUE(part.write(1)) << c.what;
   }
}

TEST(CacheDb, DamagedRecordsZapOrMiss)
{
   struct Case {
      const char *what;
      size_t file; // 0 data, 1 index
      std::function<void(std::vector<uint8_t> &)> apply;
      bool zapped;
   } cases[] = {
      {"payload byte", 0, [](auto &d) { d[20 + 40 + 5] ^= 1; }, true},
      {"record size", 0, [](auto &d) { d[20 + 36 + 3] = 0x7f; }, true},
      {"record crc 0", 0, [](auto &d) { memset(&d[20 + 32], 0, 4); }, true},
      {"other key at the offset", 0, [](auto &d) { d[20 + 20] ^= 1; }, false},
      {"index size disagrees", 1, [](auto &i) { i[20 + 8] ^= 1; }, true},
   };
   for (const Case &c : cases) {
      TempDir dir;
      {
         Part part(dir.path());
         ASSERT_TRUE(part.write(1));
      }
      const std::string name = dir / (c.file ? "zorn_cache.idx" : "zorn_cache.db");
      std::vector<uint8_t> bytes = read_file(name);
      c.apply(bytes);
      ASSERT_TRUE(write_file(name, bytes));
      Part part(dir.path());
      EXPECT_FALSE(part.has(1)) << c.what;
      EXPECT_EQ(part.db.alive, !c.zapped) << c.what;
   }
}

// The room check counts what a record really takes (its 40-byte header and 28-byte index
// record), and tiny limits neither underflow nor let anything in that cannot fit.
TEST(CacheDb, SizeArithmetic)
{
   TempDir dir;
   Part part(dir.path(), 1 << 20);
   ASSERT_TRUE(part.write(1, 100));
   const uint64_t used = 2 * 20 + disk_cache_db_record_cost(100);
   ASSERT_EQ((uint64_t)(file_size(dir / "zorn_cache.db") + file_size(dir / "zorn_cache.idx")), used);
   disk_cache_db_set_max_size(&part.db, used + disk_cache_db_record_cost(200));
   EXPECT_TRUE(disk_cache_db_has_room(&part.db, 200));
   EXPECT_FALSE(disk_cache_db_has_room(&part.db, 201));
   disk_cache_db_set_max_size(&part.db, used - 1);
   EXPECT_FALSE(disk_cache_db_has_room(&part.db, 1));

   for (uint64_t limit : {0ull, 1ull, 20ull, 39ull, 40ull, 107ull}) {
      TempDir d;
      Part tiny(d.path(), limit);
      ASSERT_TRUE(tiny.ok);
      EXPECT_FALSE(tiny.write(1, 1)) << limit;
      EXPECT_TRUE(tiny.db.alive) << limit;
      EXPECT_EQ(disk_cache_db_eviction_score(&tiny.db), 0.0);
   }
   // Exactly room for one record of one byte: it fits, and the next one replaces it.
   TempDir d;
   Part one(d.path(), 40 + disk_cache_db_record_cost(1));
   EXPECT_TRUE(one.write(1, 1));
   EXPECT_TRUE(one.write(2, 1));
   EXPECT_TRUE(one.has(2, 1));
   EXPECT_FALSE(one.has(1, 1));
   EXPECT_FALSE(one.write(3, 2)); // larger than the part
}

TEST(CacheDb, EvictionScore)
{
   TempDir dir;
   const uint64_t limit = 1 << 20;
   Part part(dir.path(), limit);
   EXPECT_EQ(disk_cache_db_eviction_score(&part.db), 0.0);
   ASSERT_TRUE(part.write(1, 1000));
   const double fresh = disk_cache_db_eviction_score(&part.db);
   EXPECT_NEAR(fresh, (double)disk_cache_db_record_cost(1000), 1.0);

   // An entry as old as the doubling period counts twice; one from the future (the clock was
   // set back) counts once instead of wrapping to an enormous age.
   std::vector<uint8_t> index = read_file(dir / "zorn_cache.idx");
   put_u64_at(index, 32, realtime_ns() - 2592000ull * 1000000000ull);
   ASSERT_TRUE(write_file(dir / "zorn_cache.idx", index));
   EXPECT_NEAR(disk_cache_db_eviction_score(&part.db), 2.0 * disk_cache_db_record_cost(1000), 5.0);
   put_u64_at(index, 32, realtime_ns() + 1000000000000000000ull);
   ASSERT_TRUE(write_file(dir / "zorn_cache.idx", index));
   EXPECT_NEAR(disk_cache_db_eviction_score(&part.db), (double)disk_cache_db_record_cost(1000), 1.0);
}

// A key whose first 8 bytes are zero would write an index record that marks the end of the
// index, hiding every later record: such a key is refused and the part stays usable.
TEST(CacheDb, KeyWithAZeroHashIsRefused)
{
   TempDir dir;
   Part part(dir.path());
   uint8_t key[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
   EXPECT_FALSE(disk_cache_db_write_entry(&part.db, key, "abc", 3));
   EXPECT_TRUE(part.db.alive);
   ASSERT_TRUE(part.write(1));
   Part other(dir.path());
   EXPECT_TRUE(other.has(1));
}

// Identifiers made in the same second by different processes still differ.
TEST(CacheDb, IdentifiersDifferAcrossProcesses)
{
   TempDir dir;
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   for (int child = 0; child < 2; child++) {
      const std::string sub = dir / std::to_string(child);
      ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
      ASSERT_EQ(run_in_child([&] {
                   disk_cache_db db;
                   if (!disk_cache_db_open(&db, sub.c_str()))
                      return 1;
                   const uint64_t uuid = db.uuid;
                   disk_cache_db_close(&db);
                   return write(fds[1], &uuid, sizeof(uuid)) == (ssize_t)sizeof(uuid) ? 0 : 2;
                }),
                0);
   }
   uint64_t uuids[2] = {};
   ASSERT_EQ(read(fds[0], uuids, sizeof(uuids)), (ssize_t)sizeof(uuids));
   close(fds[0]);
   close(fds[1]);
   EXPECT_NE(uuids[0], uuids[1]);
   EXPECT_NE(uuids[0] & 0xffffffffu, uuids[1] & 0xffffffffu);
}

// The period is read once per process, so this test runs its checks again in a fresh copy of
// the test program.
TEST(CacheDb, ScorePeriodMustBePositive)
{
   if (getenv("CACHE_TEST_SCORE_PERIOD_CHILD")) {
      Part part(getenv("CACHE_TEST_SCORE_PERIOD_CHILD"));
      ASSERT_TRUE(part.write(1, 1000));
      // The default period applies: a fresh entry counts about once.
      const double score = disk_cache_db_eviction_score(&part.db);
      EXPECT_GT(score, 1000.0);
      EXPECT_LT(score, 1100.0);
      return;
   }
   TempDir dir;
   char exe[4096];
   const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
   ASSERT_GT(n, 0);
   exe[n] = '\0';
   const std::string cmd = "CACHE_TEST_SCORE_PERIOD_CHILD='" + dir.path() +
                           "' ZORN_DISK_CACHE_DATABASE_EVICTION_SCORE_2X_PERIOD=0 '" + exe +
                           "' --gtest_filter=CacheDb.ScorePeriodMustBePositive 2>&1";
   FILE *p = popen(cmd.c_str(), "r");
   ASSERT_NE(p, nullptr);
   std::string out;
   char buf[4096];
   size_t got;
   while ((got = fread(buf, 1, sizeof(buf), p)) > 0)
      out.append(buf, got);
   EXPECT_EQ(pclose(p), 0) << out;
   EXPECT_NE(out.find("ZORN_DISK_CACHE_DATABASE_EVICTION_SCORE_2X_PERIOD must be a positive"),
             std::string::npos)
      << out;
}

TEST(CacheDbParts, PartCountSetting)
{
   struct Case {
      const char *text;
      bool ok;
      uint32_t count;
   } cases[] = {
      {nullptr, true, 50}, {"3", true, 3},      {"1", true, 1},       {"1024", true, 1024},
      {"0", false, 0},     {"-1", false, 0},    {"-5000000000", false, 0},
      {"1025", false, 0},  {"4294967297", false, 0}, {"junk", true, 50},
   };
   for (const Case &c : cases) {
      EnvGuard env;
      if (c.text)
         env.set("ZORN_DISK_CACHE_DATABASE_NUM_PARTS", c.text);
      else
         env.unset("ZORN_DISK_CACHE_DATABASE_NUM_PARTS");
      disk_cache_dbparts parts{};
      testing::internal::CaptureStderr();
      const bool ok = disk_cache_dbparts_init(&parts, "/nonexistent");
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(ok, c.ok) << (c.text ? c.text : "unset");
      if (ok) {
         EXPECT_EQ(parts.count, c.count);
         EXPECT_EQ(err, "");
      } else {
         EXPECT_NE(err.find("ZORN_DISK_CACHE_DATABASE_NUM_PARTS"), std::string::npos) << err;
      }
      disk_cache_dbparts_close(&parts);
   }
}

struct Parts {
   Parts(const std::string &dir, uint32_t count, uint64_t limit)
   {
      env.set("ZORN_DISK_CACHE_DATABASE_NUM_PARTS", std::to_string(count));
      ok = disk_cache_dbparts_init(&parts, dir.c_str());
      disk_cache_dbparts_set_max_size(&parts, limit);
   }
   ~Parts() { disk_cache_dbparts_close(&parts); }
   bool write(uint32_t i, size_t size)
   {
      uint8_t key[32];
      make_key(key, i);
      const std::vector<uint8_t> v = payload_for(i, size, 0);
      return disk_cache_dbparts_write(&parts, key, v.data(), (uint32_t)v.size());
   }
   bool has(uint32_t i, size_t size)
   {
      uint8_t key[32];
      make_key(key, i);
      uint32_t n = 0;
      void *p = disk_cache_dbparts_read(&parts, key, &n);
      return take_bytes(p, n) == payload_for(i, size, 0);
   }
   EnvGuard env;
   disk_cache_dbparts parts{};
   bool ok = false;
};

TEST(CacheDbParts, LimitSplitAndLayout)
{
   TempDir dir;
   ASSERT_TRUE(write_file(dir / "zorn_cache.db", "old", 3));
   ASSERT_TRUE(write_file(dir / "zorn_cache.idx", "old", 3));
   Parts p(dir.path(), 50, 1ull << 30);
   ASSERT_TRUE(p.ok);
   ASSERT_TRUE(p.write(1, 100));
   ASSERT_NE(p.parts.parts[0], nullptr);
   EXPECT_EQ(p.parts.parts[0]->max_size, 1073741824ull / 50);
   struct stat st;
   ASSERT_EQ(stat((dir / "part0").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0755u);
   EXPECT_TRUE(file_exists(dir / "part0/zorn_cache.db"));
   EXPECT_FALSE(file_exists(dir / "zorn_cache.db")); // a database of the old layout is removed
   EXPECT_FALSE(file_exists(dir / "zorn_cache.idx"));
   disk_cache_dbparts_set_max_size(&p.parts, 1000);
   EXPECT_EQ(p.parts.parts[0]->max_size, 20u);
   EXPECT_TRUE(p.has(1, 100));
}

TEST(CacheDbParts, FullPartsAreChosenByScore)
{
   TempDir dir;
   const size_t size = 1000;
   const uint64_t part_limit = 40 + 2 * disk_cache_db_record_cost(size);
   Parts p(dir.path(), 3, 3 * part_limit);
   ASSERT_TRUE(p.ok);
   // Two records fill a part; the parts fill in turn from the last written one.
   for (uint32_t i = 0; i < 6; i++)
      ASSERT_TRUE(p.write(i, size));
   for (uint32_t part = 0; part < 3; part++)
      EXPECT_EQ(p.parts.parts[part]->entries->entries, 2u) << part;
   // Rewrites the last-access time of every entry of one part's index.
   auto stamp_part = [&](uint32_t part, uint64_t when) {
      const std::string name = "part" + std::to_string(part) + "/zorn_cache.idx";
      std::vector<uint8_t> index = read_file(dir / name);
      for (size_t off = 20; off + 28 <= index.size(); off += 28)
         put_u64_at(index, off + 12, when);
      return write_file(dir / name, index);
   };
   // Equal scores: the lowest-numbered part takes the write. Entries stamped in the future
   // have age 0, so the scores are exactly equal however long scoring each part takes
   // (with real write times, a part scored later can look older than one written earlier).
   const uint64_t day_ns = 86400ull * 1000000000ull;
   for (uint32_t part = 0; part < 3; part++)
      ASSERT_TRUE(stamp_part(part, realtime_ns() + day_ns));
   ASSERT_TRUE(p.write(100, size));
   EXPECT_EQ(p.parts.last_written, 0u);

   // Make part 2's entries old: it has the highest score now and takes the next write.
   ASSERT_TRUE(stamp_part(2, realtime_ns() - 60 * day_ns));
   ASSERT_TRUE(p.write(101, size));
   EXPECT_EQ(p.parts.last_written, 2u);
   EXPECT_TRUE(p.has(100, size));
   EXPECT_TRUE(p.has(101, size));
}

} // namespace
