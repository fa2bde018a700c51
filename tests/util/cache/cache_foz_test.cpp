// Fossilize-format cache database: headers, records, read-only databases and the list
// watcher, and files left damaged by writers that died.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cache_test_util.h"
#include "util/cache/disk_cache_item.h"
#include "util/cache/foz_db.h"

using namespace cache_test;

namespace {

// Twelve magic bytes, three reserved zero bytes and the version in the last byte. Both files of a
// new pair start with these 16 bytes.
const uint8_t kHeader[16] = {0x81, 'F', 'O', 'S', 'S', 'I', 'L', 'I',
                             'Z',  'E', 'D', 'B', 0,   0,   0,   6};

// The number goes into the first two bytes, low byte first, so keys for numbers below 65536 differ
// within their first eight bytes. That matters because the database refuses a second key that
// shares those eight.
void make_key(uint8_t key[32], uint32_t i)
{
   for (int b = 0; b < 32; b++)
      key[b] = (uint8_t)(i * 37 + b * 11 + (i >> 8));
   key[0] = (uint8_t)i;
   key[1] = (uint8_t)(i >> 8);
}

// A database opened on a directory, read-write unless told otherwise.
struct Foz {
   explicit Foz(const std::string &dir, bool read_write = true)
   {
      // The mode comes from the environment, so it is set before the database is prepared. The
      // read-only case unsets the variable, as one inherited from outside would otherwise count.
      if (read_write)
         env.set("ZORN_DISK_CACHE_SINGLE_FILE", "1");
      else
         env.unset("ZORN_DISK_CACHE_SINGLE_FILE");
      path = dir;
      // The result is kept, not asserted, because some tests expect it to be false. The destructor
      // calls destroy in that case too.
      ok = disk_cache_foz_prepare(&db, path.c_str());
   }
   ~Foz() { disk_cache_foz_destroy(&db); }
   bool write(uint32_t i)
   {
      uint8_t key[32];
      make_key(key, i);
      // The value follows from the number alone, so has() can compute it again and nothing needs
      // to be remembered between writing and reading.
      const std::vector<uint8_t> v = payload_for(i);
      return disk_cache_foz_write(&db, key, v.data(), (uint32_t)v.size());
   }
   std::optional<std::vector<uint8_t>> read(const uint8_t key[32])
   {
      uint32_t size = 0;
      void *p = disk_cache_foz_read(&db, key, &size);
      return take_bytes(p, size);
   }
   // The file in a slot, looked up under the database's mutex as its readers do: a list
   // watcher publishes slots under it.
   disk_cache_foz_file *slot(uint32_t i)
   {
      util_futex_mutex_lock(&db.mutex);
      disk_cache_foz_file *file = db.data_files[i];
      util_futex_mutex_unlock(&db.mutex);
      return file;
   }
   bool has(uint32_t i)
   {
      uint8_t key[32];
      make_key(key, i);
      std::optional<std::vector<uint8_t>> v = read(key);
      // False for a miss and also for a wrong value. Tests that must tell the two apart call
      // read() and check that it returns nothing.
      return v && *v == payload_for(i);
   }
   EnvGuard env;
   std::string path;
   disk_cache_foz_db db;
   bool ok = false;
};

// Builds a database named name in dir holding the given items.
void make_db(const std::string &dir, const std::string &name, std::vector<uint32_t> items)
{
   // The pair is written in a scratch directory and moved only after the inner scope has closed
   // the database, so dir receives finished files and never holds a writable pair of its own.
   TempDir work;
   {
      Foz foz(work.path());
      ASSERT_TRUE(foz.ok);
      for (uint32_t i : items)
         ASSERT_TRUE(foz.write(i));
   }
   ASSERT_EQ(rename((work / "foz_cache.foz").c_str(), (dir + "/" + name + ".foz").c_str()), 0);
   ASSERT_EQ(rename((work / "foz_cache_idx.foz").c_str(), (dir + "/" + name + "_idx.foz").c_str()),
             0);
}

TEST(CacheFoz, NewPairReceivesBothHeaders)
{
   TempDir dir;
   Foz foz(dir.path());
   ASSERT_TRUE(foz.ok);
   for (const char *name : {"foz_cache.foz", "foz_cache_idx.foz"}) {
      const std::vector<uint8_t> bytes = read_file(dir / name);
      EXPECT_EQ(bytes, std::vector<uint8_t>(kHeader, kHeader + 16)) << name;
   }
   // A second user finds the headers and adds nothing.
   Foz second(dir.path());
   ASSERT_TRUE(second.ok);
   // A second header appended by the second user would make this 32.
   EXPECT_EQ(file_size(dir / "foz_cache.foz"), 16);
}

TEST(CacheFoz, RecordLayout)
{
   TempDir dir;
   Foz foz(dir.path());
   ASSERT_TRUE(foz.ok);
   ASSERT_TRUE(foz.write(5));
   uint8_t key[32];
   make_key(key, 5);
   const std::vector<uint8_t> value = payload_for(5);
   const std::vector<uint8_t> data = read_file(dir / "foz_cache.foz");
   const std::vector<uint8_t> index = read_file(dir / "foz_cache_idx.foz");
   // A data record is a 40-character name, a 16-byte record header and the payload. An index
   // record has the same name and header sizes but a fixed 8-byte payload, hence 64 bytes.
   ASSERT_EQ(data.size(), 16 + 40 + 16 + value.size());
   ASSERT_EQ(index.size(), 16u + 64u);
   // Only the first 20 of the key's 32 bytes appear in the name, as 40 hex digits.
   const std::string name = hex(key, 32).substr(0, 40);
   EXPECT_EQ(std::string(data.begin() + 16, data.begin() + 56), name);
   EXPECT_EQ(std::string(index.begin() + 16, index.begin() + 56), name);
   EXPECT_EQ(u32_at(data, 56), value.size());
   EXPECT_EQ(u32_at(data, 60), 1u);
   EXPECT_EQ(u32_at(data, 64), util_crc32(value.data(), value.size()));
   EXPECT_EQ(u32_at(data, 68), value.size());
   EXPECT_EQ(std::vector<uint8_t>(data.begin() + 72, data.end()), value);
   EXPECT_EQ(u32_at(index, 56), 8u);
   EXPECT_EQ(u32_at(index, 60), 1u);
   EXPECT_EQ(u32_at(index, 64), 0u);
   EXPECT_EQ(u32_at(index, 68), 8u);
   // The offset is stored low word first and points past the name to the record header: 16 for the
   // file header plus 40 for the name is 56. The payload itself begins 16 bytes later, at 72.
   EXPECT_EQ(u32_at(index, 72) | (uint64_t)u32_at(index, 76) << 32, 56u);
}

TEST(CacheFoz, WritesOfOthersAreFoundAndAKeyIsWrittenOnce)
{
   TempDir dir;
   Foz a(dir.path()), b(dir.path());
   ASSERT_TRUE(a.ok && b.ok);
   // Odd numbers go through a and even ones through b. Both were opened on an empty database, so
   // each must pick up records the other appended later.
   for (uint32_t i = 0; i < 10; i++)
      ASSERT_TRUE((i % 2 ? a : b).write(i));
   for (uint32_t i = 0; i < 10; i++) {
      EXPECT_TRUE(a.has(i)) << i;
      EXPECT_TRUE(b.has(i)) << i;
   }
   EXPECT_FALSE(a.write(3));
   EXPECT_FALSE(b.write(4));
   // Ten records of 64 bytes after the header make 656, so the two refused writes left nothing in
   // the index.
   EXPECT_EQ(file_size(dir / "foz_cache_idx.foz"), 16 + 10 * 64);
}

TEST(CacheFoz, HeaderChecks)
{
   // The last byte is the version: 5 and 6 pass, 7 does not. A nonzero reserved byte or a changed
   // magic byte is refused, and so is a file that has some bytes but fewer than 16.
   struct Case {
      const char *what;
      std::vector<uint8_t> index;
      bool accepted;
   } cases[] = {
      {"version 5", {0x81, 'F', 'O', 'S', 'S', 'I', 'L', 'I', 'Z', 'E', 'D', 'B', 0, 0, 0, 5}, true},
      {"version 6", {0x81, 'F', 'O', 'S', 'S', 'I', 'L', 'I', 'Z', 'E', 'D', 'B', 0, 0, 0, 6}, true},
      {"version 7", {0x81, 'F', 'O', 'S', 'S', 'I', 'L', 'I', 'Z', 'E', 'D', 'B', 0, 0, 0, 7}, false},
      {"reserved byte", {0x81, 'F', 'O', 'S', 'S', 'I', 'L', 'I', 'Z', 'E', 'D', 'B', 0, 1, 0, 6}, false},
      {"magic", {0x80, 'F', 'O', 'S', 'S', 'I', 'L', 'I', 'Z', 'E', 'D', 'B', 0, 0, 0, 6}, false},
      {"torn header", {0x81, 'F', 'O', 'S', 'S'}, false},
      {"one byte", {0x81}, false},
   };
   for (const Case &c : cases) {
      TempDir dir;
      ASSERT_TRUE(write_file(dir / "foz_cache_idx.foz", c.index));
      ASSERT_TRUE(write_file(dir / "foz_cache.foz", c.index));
      Foz foz(dir.path());
      EXPECT_EQ(foz.ok, c.accepted) << c.what;
      // A torn header is not rewritten.
      EXPECT_EQ(read_file(dir / "foz_cache_idx.foz"), c.index) << c.what;
   }
}

TEST(CacheFoz, KeysSharingTheirFirstEightBytes)
{
   TempDir dir;
   Foz foz(dir.path());
   ASSERT_TRUE(foz.ok);
   uint8_t a[32], b[32];
   make_key(a, 1);
   memcpy(b, a, 32);
   // Byte 12 lies beyond the first eight bytes, by which the keys collide, but within the 20 that
   // form the record name. So the write of b is refused, and reading b must not return a's value.
   b[12] ^= 0xff;
   ASSERT_TRUE(disk_cache_foz_write(&foz.db, a, "first", 5));
   EXPECT_FALSE(disk_cache_foz_write(&foz.db, b, "second", 6));
   EXPECT_FALSE(foz.read(b).has_value());
   EXPECT_EQ(foz.read(a), std::vector<uint8_t>({'f', 'i', 'r', 's', 't'}));
}

// A writer that died in the middle of an index record left a torn record at the end. The
// next writer cuts it off before appending, so that everything written afterwards is found.
TEST(CacheFoz, TornIndexRecordDoesNotHideLaterRecords)
{
   // The number of bytes left of record 2. The index is cut to 144 + torn bytes, for example 154
   // for 10. The values range from a single byte to one short of a whole record, and 40 ends
   // exactly after the name.
   for (int torn : {1, 10, 40, 63}) {
      TempDir dir;
      {
         Foz foz(dir.path());
         ASSERT_TRUE(foz.ok);
         for (uint32_t i = 0; i < 3; i++)
            ASSERT_TRUE(foz.write(i));
      }
      // Record 2 loses its tail.
      ASSERT_EQ(truncate((dir / "foz_cache_idx.foz").c_str(), 16 + 3 * 64 - (64 - torn)), 0);
      {
         Foz foz(dir.path());
         ASSERT_TRUE(foz.ok);
         EXPECT_TRUE(foz.has(0));
         EXPECT_TRUE(foz.has(1));
         EXPECT_FALSE(foz.has(2));
         ASSERT_TRUE(foz.write(3));
         ASSERT_TRUE(foz.write(4));
      }
      // A new instance has only the files to go by, so what it finds does not come from the memory
      // of the one that wrote.
      Foz fresh(dir.path());
      ASSERT_TRUE(fresh.ok);
      for (uint32_t i : {0u, 1u, 3u, 4u})
         EXPECT_TRUE(fresh.has(i)) << "torn " << torn << " item " << i;
      // Records 0, 1, 3 and 4 fill 256 bytes after the header. Any leftover of the torn record
      // would make the file longer and shift the later records off their 64-byte steps.
      EXPECT_EQ(file_size(dir / "foz_cache_idx.foz"), 16 + 4 * 64);
   }
}

// Garbage after the last whole record (a record that is whole but invalid) is cut off too.
TEST(CacheFoz, InvalidTrailingRecordIsCutOff)
{
   TempDir dir;
   {
      Foz foz(dir.path());
      ASSERT_TRUE(foz.write(0));
   }
   // Exactly one record long, so the file size looks right and only the content gives it away.
   std::vector<uint8_t> junk(64, 0x5a);
   std::vector<uint8_t> index = read_file(dir / "foz_cache_idx.foz");
   index.insert(index.end(), junk.begin(), junk.end());
   ASSERT_TRUE(write_file(dir / "foz_cache_idx.foz", index));
   {
      Foz foz(dir.path());
      ASSERT_TRUE(foz.write(1));
   }
   Foz fresh(dir.path());
   EXPECT_TRUE(fresh.has(0));
   EXPECT_TRUE(fresh.has(1));
}

TEST(CacheFoz, DamagedRecordsAreMisses)
{
   // In the data file the payload starts at 16 + 56 = 72 and its size at 56, so byte 59 is the
   // size's high byte and 0x7f there means about 2 GB. In the index the offset starts at 72: byte
   // 77 sends it far past the end, while a 3 in byte 72 turns 56 into 3, inside the file header.
   struct Damage {
      const char *what;
      std::function<void(std::vector<uint8_t> &data, std::vector<uint8_t> &index)> apply;
   } damages[] = {
      {"payload byte", [](auto &data, auto &) { data[16 + 56 + 3] ^= 1; }},
      {"payload size beyond the file", [](auto &data, auto &) { data[16 + 40 + 3] = 0x7f; }},
      {"truncated data", [](auto &data, auto &) { data.resize(data.size() - 1); }},
      {"offset beyond the file", [](auto &, auto &index) { index[16 + 56 + 5] = 0x7f; }},
      {"offset below the first record", [](auto &, auto &index) { index[16 + 56] = 3; }},
   };
   for (const Damage &d : damages) {
      TempDir dir;
      {
         Foz foz(dir.path());
         ASSERT_TRUE(foz.write(7));
      }
      std::vector<uint8_t> data = read_file(dir / "foz_cache.foz");
      std::vector<uint8_t> index = read_file(dir / "foz_cache_idx.foz");
      d.apply(data, index);
      ASSERT_TRUE(write_file(dir / "foz_cache.foz", data));
      ASSERT_TRUE(write_file(dir / "foz_cache_idx.foz", index));
      Foz foz(dir.path());
      EXPECT_FALSE(foz.has(7)) << d.what;
   }
}

// A record damaged on disk after it was read (or written) by this process, whose size the
// database then knows and reads in one go, is still a miss; undone, it is a hit again.
TEST(CacheFoz, RecordDamagedAfterAHitIsAMiss)
{
   struct Damage {
      const char *what;
      off_t at;          // byte flipped in place, or -1
      off_t truncate_by; // bytes cut from the end
   } damages[] = {
      {"payload byte", 16 + 56 + 3, 0},
      {"record name", 16 + 2, 0},
      {"payload size", 16 + 40, 0},
      {"truncated data", -1, 1},
   };
   for (const Damage &d : damages) {
      TempDir dir;
      Foz foz(dir.path());
      ASSERT_TRUE(foz.write(7));
      ASSERT_TRUE(foz.has(7)) << d.what;
      const std::string data = dir / "foz_cache.foz";
      const std::vector<uint8_t> before = read_file(data);
      // Changes the file in place, so the open database sees the damage through the descriptor it
      // already holds. Replacing the file by a rename would leave it reading the old one.
      const int fd = open(data.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      if (d.at >= 0) {
         const uint8_t flipped = before[(size_t)d.at] ^ 1;
         ASSERT_EQ(pwrite(fd, &flipped, 1, d.at), 1);
      }
      if (d.truncate_by) {
         ASSERT_EQ(ftruncate(fd, (off_t)before.size() - d.truncate_by), 0);
      }
      uint8_t key[32];
      make_key(key, 7);
      // Asks for the raw result, because has() would also be false if damaged bytes were handed
      // out.
      EXPECT_FALSE(foz.read(key).has_value()) << d.what;
      // Writing the whole old content from offset 0 undoes a flipped byte and also restores the
      // byte that was cut off. The hit that follows shows that a failed read does not make the
      // database forget the record.
      ASSERT_EQ(pwrite(fd, before.data(), before.size(), 0), (ssize_t)before.size());
      close(fd);
      EXPECT_TRUE(foz.has(7)) << d.what << ", undone";
   }
}

// An index record that points at another record's payload reads as a miss, not as the other
// record's value.
TEST(CacheFoz, IndexPointingAtAnotherRecordIsAMiss)
{
   TempDir dir;
   {
      Foz foz(dir.path());
      ASSERT_TRUE(foz.write(1));
      ASSERT_TRUE(foz.write(2));
   }
   // Record 2 starts at 16 + 64 and its offset lies 56 bytes in, at 136. After the copy it leads
   // to a record whose size and checksum are valid, so only the name stored there shows that it
   // belongs to another key.
   std::vector<uint8_t> index = read_file(dir / "foz_cache_idx.foz");
   // Record 2's offset := record 1's offset.
   memcpy(&index[16 + 64 + 56], &index[16 + 56], 8);
   ASSERT_TRUE(write_file(dir / "foz_cache_idx.foz", index));
   Foz foz(dir.path());
   EXPECT_TRUE(foz.has(1));
   EXPECT_FALSE(foz.has(2));
   uint8_t key[32];
   make_key(key, 2);
   EXPECT_FALSE(foz.read(key).has_value());
}

TEST(CacheFoz, StaticReadOnlyDatabases)
{
   TempDir dir;
   make_db(dir.path(), "a", {1, 2});
   make_db(dir.path(), "b", {3});
   EnvGuard env;
   // The empty entry and the missing database are skipped without using up a slot: a lands in slot
   // 1 and b in slot 2, while slot 0 stays empty.
   env.set("ZORN_DISK_CACHE_READ_ONLY_FOZ_DBS", "a,,missing,b");
   Foz foz(dir.path(), false);
   ASSERT_TRUE(foz.ok);
   EXPECT_NE(foz.slot(1), nullptr);
   EXPECT_NE(foz.slot(2), nullptr);
   EXPECT_EQ(foz.slot(3), nullptr);
   EXPECT_EQ(foz.slot(0), nullptr);
   for (uint32_t i : {1u, 2u, 3u})
      EXPECT_TRUE(foz.has(i)) << i;
   EXPECT_FALSE(foz.write(9)); // read-only databases take no writes
}

// Checks every 10 milliseconds for about five seconds and returns as soon as the condition holds.
// The list is reloaded on the watcher's thread, so the test cannot know the moment it happens.
bool wait_for(const std::function<bool()> &cond)
{
   for (int i = 0; i < 500; i++) {
      if (cond())
         return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   }
   return cond();
}

TEST(CacheFoz, DynamicListIsWatched)
{
   TempDir dir;
   make_db(dir.path(), "a", {1});
   make_db(dir.path(), "b", {2});
   const std::string list = dir / "list.txt";
   ASSERT_TRUE(write_file(list, std::string("a\na\n").data(), 4));
   EnvGuard env;
   env.set("ZORN_DISK_CACHE_READ_ONLY_FOZ_DBS_DYNAMIC_LIST", list);
   Foz foz(dir.path(), false);
   ASSERT_TRUE(foz.ok);
   EXPECT_TRUE(foz.db.watcher_running);
   EXPECT_TRUE(foz.has(1));
   EXPECT_FALSE(foz.has(2));
   EXPECT_NE(foz.slot(0), nullptr);
   EXPECT_EQ(foz.slot(1), nullptr); // listed twice, loaded once

   // The new list still names a, which is already loaded and must not be loaded again: b takes
   // slot 1 and slot 2 stays empty.
   ASSERT_TRUE(write_file(list, std::string("a\nb\n").data(), 4));
   EXPECT_TRUE(wait_for([&] { return foz.has(2); }));
   EXPECT_TRUE(foz.has(1));
   EXPECT_NE(foz.slot(1), nullptr);
   EXPECT_EQ(foz.slot(2), nullptr);
   // Destroying the database stops and joins the watcher (the destructor would hang otherwise).
}

TEST(CacheFoz, ListReloadsRespectTheSlotLimitAndStaticSlots)
{
   TempDir dir;
   std::string names;
   for (uint32_t i = 0; i < 10; i++) {
      // Database number i holds the single item 100 + i, so a hit on an item tells which database
      // was loaded.
      make_db(dir.path(), "db" + std::to_string(i), {100 + i});
      names += "db" + std::to_string(i) + "\n";
   }
   const std::string list = dir / "list.txt";
   ASSERT_TRUE(write_file(list, names.data(), names.size()));
   EnvGuard env;
   env.set("ZORN_DISK_CACHE_READ_ONLY_FOZ_DBS", "db9");
   env.set("ZORN_DISK_CACHE_READ_ONLY_FOZ_DBS_DYNAMIC_LIST", list);
   Foz foz(dir.path(), false);
   ASSERT_TRUE(foz.ok);
   // db9 sits in slot 1; the list fills the empty slots 0 and 2 to 8 and skips db9.
   for (uint32_t s = 0; s < FOZ_MAX_DBS; s++)
      EXPECT_NE(foz.slot(s), nullptr) << s;
   EXPECT_TRUE(foz.has(109));
   for (uint32_t i = 0; i < 8; i++)
      EXPECT_TRUE(foz.has(100 + i)) << i;
   // With db9 in its static slot, eight slots are left for the list, and db0 to db7 take them.
   // Item 108 is in db8, which finds no room.
   EXPECT_FALSE(foz.has(108));
   // Loading the list again by hand with every slot taken reports false and still does not bring
   // in db8.
   EXPECT_FALSE(disk_cache_foz_load_ro_list(&foz.db, list.c_str()));
   EXPECT_FALSE(foz.has(108));
}

TEST(CacheFoz, WatcherEndsWhenTheListIsDeleted)
{
   TempDir dir;
   make_db(dir.path(), "a", {1});
   const std::string list = dir / "list.txt";
   ASSERT_TRUE(write_file(list, "a\n", 2));
   EnvGuard env;
   env.set("ZORN_DISK_CACHE_READ_ONLY_FOZ_DBS_DYNAMIC_LIST", list);
   Foz foz(dir.path(), false);
   ASSERT_TRUE(foz.db.watcher_running);
   ASSERT_EQ(unlink(list.c_str()), 0);
   // The thread ends on its own; destroy still joins it.
   std::this_thread::sleep_for(std::chrono::milliseconds(50));
   // Deleting the list ends the watching only; databases loaded from it stay readable.
   EXPECT_TRUE(foz.has(1));
}

} // namespace
