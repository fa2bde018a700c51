// Shader disk cache shared by several processes: round trips, concurrent writers, and writers
// killed in the middle of their work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "cache_test_util.h"
#include "util/cache/disk_cache.h"

using namespace cache_test;

namespace {

const char *const kDriverId = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";

struct BackEnd {
   const char *name;
   const char *var; // selects the back end in disk_cache_open
};

void PrintTo(const BackEnd &b, std::ostream *os)
{
   *os << b.name;
}

const BackEnd kBackEnds[] = {
   {"multi-file", nullptr},
   {"single-file", "ZORN_DISK_CACHE_SINGLE_FILE"},
   {"database", "ZORN_DISK_CACHE_DATABASE"},
};

class CacheProcess : public testing::TestWithParam<BackEnd> {
 protected:
   void SetUp() override
   {
      if (GetParam().var)
         home.env.set(GetParam().var, "1");
   }
   disk_cache_instance *open()
   {
      disk_cache_instance *cache = disk_cache_open("gpu", kDriverId, 0);
      if (cache && cache->path_init_failed) {
         disk_cache_close(cache);
         return nullptr;
      }
      return cache;
   }
   CacheHome home;
};

void key_for(disk_cache_instance *cache, uint32_t id, uint8_t key[32])
{
   disk_cache_make_key(cache, &id, sizeof(id), key);
}

void store(disk_cache_instance *cache, uint32_t id, size_t min_size = 16, size_t spread = 2000)
{
   uint8_t key[32];
   key_for(cache, id, key);
   const std::vector<uint8_t> v = payload_for(id, min_size, spread);
   disk_cache_store(cache, key, v.data(), v.size(), nullptr);
}

// 1 when the item is there and right, 0 when it is missing, -1 when it is wrong.
int check(disk_cache_instance *cache, uint32_t id, size_t min_size = 16, size_t spread = 2000)
{
   uint8_t key[32];
   key_for(cache, id, key);
   uint32_t size = 0;
   void *p = disk_cache_fetch(cache, key, &size);
   std::optional<std::vector<uint8_t>> got = take_bytes(p, size);
   if (!got)
      return 0;
   return *got == payload_for(id, min_size, spread) ? 1 : -1;
}

TEST_P(CacheProcess, RoundTripsAcrossProcesses)
{
   // A child writes, the parent reads; then the other way round.
   ASSERT_EQ(run_in_child([&] {
                disk_cache_instance *cache = open();
                if (!cache)
                   return 1;
                for (uint32_t i = 0; i < 50; i++)
                   store(cache, i);
                disk_cache_close(cache);
                return 0;
             }),
             0);
   disk_cache_instance *cache = open();
   ASSERT_NE(cache, nullptr);
   for (uint32_t i = 0; i < 50; i++)
      EXPECT_EQ(check(cache, i), 1) << i;
   for (uint32_t i = 50; i < 100; i++)
      store(cache, i);
   disk_cache_close(cache);
   EXPECT_EQ(run_in_child([&] {
                disk_cache_instance *c = open();
                if (!c)
                   return 1;
                int bad = 0;
                for (uint32_t i = 0; i < 100; i++)
                   bad += check(c, i) != 1;
                disk_cache_close(c);
                return bad ? 2 : 0;
             }),
             0);
}

// The items of a writer that are missing from a freshly opened cache.
std::vector<uint32_t> missing_items(disk_cache_instance *cache, const std::vector<uint32_t> &ids)
{
   std::vector<uint32_t> out;
   for (uint32_t id : ids)
      if (check(cache, id) == 0)
         out.push_back(id);
   return out;
}

// Four processes store 1000 items each at the same time, a tenth of them under keys that all
// four store: nothing is damaged, and nothing is lost. A store may be dropped when the writer
// cannot take the single-file database's lock within its bounded retries (the cache stays
// correct without it), so each writer, as an application would on its next miss, stores again
// what it cannot find, while the others are still writing; what is still missing at the end
// was lost by the back end.
TEST_P(CacheProcess, FourWritersLoseNothing)
{
   constexpr uint32_t kProcs = 4, kItems = 1000;
   std::vector<pid_t> pids;
   int go[2];
   ASSERT_EQ(pipe(go), 0);
   for (uint32_t p = 0; p < kProcs; p++) {
      const pid_t pid = fork();
      if (pid == 0) {
         close(go[1]);
         char c;
         if (read(go[0], &c, 1) != 0) // start together
            _exit(3);
         std::vector<uint32_t> ids;
         for (uint32_t i = 0; i < kItems; i++)
            ids.push_back(i % 10 == 0 ? i : (p + 1) * 100000 + i);
         for (int round = 0; round < 3 && !ids.empty(); round++) {
            disk_cache_instance *cache = open();
            if (!cache)
               _exit(1);
            for (uint32_t id : ids)
               store(cache, id);
            disk_cache_close(cache);
            disk_cache_instance *again = open();
            if (!again)
               _exit(1);
            ids = missing_items(again, ids);
            disk_cache_close(again);
         }
         _exit(0);
      }
      ASSERT_GT(pid, 0);
      pids.push_back(pid);
   }
   close(go[0]);
   close(go[1]);
   for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   }
   disk_cache_instance *cache = open();
   ASSERT_NE(cache, nullptr);
   int missing = 0, wrong = 0;
   for (uint32_t p = 0; p < kProcs; p++) {
      for (uint32_t i = 0; i < kItems; i++) {
         const int r = check(cache, i % 10 == 0 ? i : (p + 1) * 100000 + i);
         missing += r == 0;
         wrong += r < 0;
      }
   }
   EXPECT_EQ(missing, 0);
   EXPECT_EQ(wrong, 0);
   disk_cache_close(cache);
}

// A process that exits without closing its cache (an application that never destroys its
// device) still writes every item it stored before exiting, each whole, so that no pipeline is
// left with some of its items on disk and not the others.
TEST_P(CacheProcess, ExitingWithoutClosingWritesEveryStoredItem)
{
   constexpr uint32_t kItems = 300;
   fflush(stdout);
   fflush(stderr);
   const pid_t pid = fork();
   if (pid == 0) {
      disk_cache_instance *cache = open();
      if (!cache)
         _exit(1);
      for (uint32_t i = 0; i < kItems; i++)
         store(cache, 7000000 + i, 20000, 30000);
      // The exit handlers run; the cache is never closed (kept reachable, so that the leak
      // checker of the sanitizer build does not count it).
      static disk_cache_instance *never_closed;
      never_closed = cache;
      exit(never_closed ? 0 : 4);
   }
   ASSERT_GT(pid, 0);
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
   disk_cache_instance *cache = open();
   ASSERT_NE(cache, nullptr);
   int missing = 0, wrong = 0;
   for (uint32_t i = 0; i < kItems; i++) {
      const int r = check(cache, 7000000 + i, 20000, 30000);
      missing += r == 0;
      wrong += r < 0;
   }
   EXPECT_EQ(missing, 0);
   EXPECT_EQ(wrong, 0);
   disk_cache_close(cache);
}

// A writer is killed at random moments while it stores (and, for the database with a small
// limit, compacts). Afterwards every read gives the right value or nothing, and the cache
// keeps working for the next processes.
TEST_P(CacheProcess, KilledWritersLeaveAReadableCache)
{
   const bool database = GetParam().var && strcmp(GetParam().var, "ZORN_DISK_CACHE_DATABASE") == 0;
   if (database) {
      home.env.set("ZORN_DISK_CACHE_DATABASE_NUM_PARTS", "2");
      home.env.set("ZORN_SHADER_CACHE_MAX_SIZE", "2M"); // compacts every few dozen stores
   }
   const size_t min_size = 20000, spread = 30000;
   srand(1234);
   std::vector<uint32_t> reported;
   for (uint32_t round = 0; round < 12; round++) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      const pid_t pid = fork();
      if (pid == 0) {
         close(fds[0]);
         disk_cache_instance *cache = open();
         if (!cache)
            _exit(1);
         for (uint32_t i = 0;; i++) {
            const uint32_t id = round * 1000000 + i;
            store(cache, id, min_size, spread);
            if (i % 4 == 3) // keep the queue short, so that the kill finds writes under way
               util_jobqueue_finish(&cache->writer_queue);
            if (write(fds[1], &id, sizeof(id)) != (ssize_t)sizeof(id))
               _exit(2);
         }
      }
      ASSERT_GT(pid, 0);
      close(fds[1]);
      // The kill comes a random time after the writer's first finished batch, not after its start:
      // on a loaded machine a writer may not have stored anything in the first few hundred
      // milliseconds, and then no round would leave a value to find.
      for (uint32_t id = 0; id % 1000000 < 3;) {
         ASSERT_EQ(read(fds[0], &id, sizeof(id)), (ssize_t)sizeof(id)) << "the writer ended early";
         reported.push_back(id);
      }
      const struct timespec delay = {0, (long)(50 + rand() % 250) * 1000000L};
      nanosleep(&delay, nullptr);
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
      uint32_t id;
      while (read(fds[0], &id, sizeof(id)) == (ssize_t)sizeof(id))
         reported.push_back(id);
      close(fds[0]);
   }
   ASSERT_FALSE(reported.empty());

   disk_cache_instance *cache = open();
   ASSERT_NE(cache, nullptr);
   int present = 0, wrong = 0;
   for (uint32_t id : reported) {
      const int r = check(cache, id, min_size, spread);
      present += r > 0;
      wrong += r < 0;
   }
   EXPECT_EQ(wrong, 0);
   EXPECT_GT(present, 0);
   // The next processes store and find everything.
   for (uint32_t i = 0; i < 40; i++)
      store(cache, 90000000 + i);
   disk_cache_close(cache);
   EXPECT_EQ(run_in_child([&] {
                disk_cache_instance *c = open();
                if (!c)
                   return 1;
                int bad = 0;
                for (uint32_t i = 0; i < 40; i++)
                   bad += check(c, 90000000 + i) != 1;
                for (uint32_t id : reported)
                   bad += check(c, id, min_size, spread) < 0;
                disk_cache_close(c);
                return bad ? 2 : 0;
             }),
             0);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, CacheProcess, testing::ValuesIn(kBackEnds),
                         [](const testing::TestParamInfo<BackEnd> &info) {
                            std::string n = info.param.name;
                            for (char &c : n)
                               if (c == '-')
                                  c = '_';
                            return n;
                         });

} // namespace
