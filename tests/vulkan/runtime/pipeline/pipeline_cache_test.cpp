// Pipeline caches: the object layer with a kind that counts its live objects, weak caches, the
// disk cache behind a cache, the cache data with its header, records and short buffers,
// merging, and shader IR kept in caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "../../../util/cache_test_util.h"
#include "pipeline_cache_test_kind.h"
#include "runtime_fixture.h"
#include "compiler/ir/nir_builder.h"
#include "compiler/ir/nir_serialize.h"
#include "util/cache/disk_cache.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"
#include "vulkan/runtime/pipeline/pipeline_cache_nir.h"

using namespace pc_test;

namespace {

// Exercises caches through their public calls and judges them by what can be counted: references,
// live counted objects, allocations and the records in the written data. The fixture holds one
// device and its identity; a test makes caches with make or from_data, hands back its references
// and disposes the caches before TearDown looks for objects still alive. Tests of the written data
// send it through data_of, take it apart with find_records or record_set, and often load it again
// with from_data. The derived disk fixture puts a disk cache behind the same device.
class PipelineCache : public ::testing::Test {
 public: // the change table of a test reaches the fixture through a pointer
   test_runtime rt;
   device_identity ident;

   // counted_live is shared by all tests of the program, so it starts again from zero here and an
   // object left over by one test is not counted against the next. The identity is kept in ident
   // so that tests can build or compare headers for this very device.
   void SetUp() override
   {
      counted_live = 0;
      install_identity(rt.pdev.get(), &ident);
   }
   // Runs after the test body, so a test must have released its references and disposed its caches
   // by its end; a counted object kept alive by a surplus reference fails here.
   void TearDown() override { EXPECT_EQ(counted_live.load(), 0); }

   vk_device_obj *dev() { return rt.device.get(); }

   // The disk cache is always skipped, so what a lookup finds can only come from memory. With
   // force set to false the environment decides whether the cache gets an object table, which the
   // test of switched-off caches uses.
   vk_pipeline_cache_obj *make(bool weak = false, const VkPipelineCacheCreateInfo *info = nullptr,
                               bool force = true)
   {
      vk_cache_create_params p = {};
      p.create_info = info;
      p.force_object_table = force;
      p.weak = weak;
      p.skip_disk_cache = true;
      return vk_pipeline_cache_new(dev(), &p, nullptr);
   }

   // Asks for the size, then for the bytes, and expects the second call to fill the buffer
   // exactly. That holds only while no other thread changes the set between the calls; the
   // threaded test makes the two calls itself for that reason.
   std::vector<uint8_t> data_of(vk_pipeline_cache_obj *cache)
   {
      size_t size = 0;
      EXPECT_EQ(vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(cache), &size,
                                                nullptr),
                VK_SUCCESS);
      std::vector<uint8_t> out(size);
      EXPECT_EQ(vk_generic_GetPipelineCacheData(nullptr, vk_pipeline_cache_to_handle(cache), &size,
                                                out.data()),
                VK_SUCCESS);
      EXPECT_EQ(size, out.size());
      return out;
   }

   // The create info lives only as long as this call, and callers pass temporaries such as
   // data_of(copy), so the cache must not need the bytes once it is made.
   vk_pipeline_cache_obj *from_data(const std::vector<uint8_t> &data, bool force = true)
   {
      VkPipelineCacheCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
      info.initialDataSize = data.size();
      info.pInitialData = data.data();
      return make(false, &info, force);
   }

   void expect_as_fresh(vk_pipeline_cache_obj *cache);
};

// A cache without an object table counts as 0, the same as an empty one; tests that care about the
// difference check objects itself. The count is read without a lock, so threads that change the
// set must be joined first.
uint32_t entries(vk_pipeline_cache_obj *cache)
{
   return cache->objects ? cache->objects->entries : 0;
}

TEST_F(PipelineCache, FindAddAndTheReferencesTheyHand)
{
   vk_pipeline_cache_obj *cache = make();
   counted_obj *a = counted_new("key-a", 7);
   vk_cache_entry *stored = vk_pipeline_cache_add_entry(cache, &a->base);
   EXPECT_EQ(stored, &a->base);
   EXPECT_EQ(a->base.ref_count, 2u); // the caller's and the cache's

   // An equal kind under the same key: the present object wins, the new one is destroyed.
   counted_obj *b = counted_new("key-a", 8);
   EXPECT_EQ(vk_pipeline_cache_add_entry(cache, &b->base), &a->base);
   EXPECT_EQ(counted_live.load(), 1);

   bool hit = false;
   EXPECT_EQ(vk_pipeline_cache_find_entry(cache, "key-a", 5, &counted_ops, &hit), &a->base);
   EXPECT_TRUE(hit);
   EXPECT_EQ(vk_pipeline_cache_find_entry(cache, "key-b", 5, &counted_ops, &hit), nullptr);
   // The previous lookup left hit at true, so this also shows that a miss writes the flag and does
   // not leave it as it was.
   EXPECT_FALSE(hit);
   // A lookup with another kind returns what is stored, whatever its kind.
   EXPECT_EQ(vk_pipeline_cache_find_entry(cache, "key-a", 5, &opaque_ops, nullptr), &a->base);
   // The count had reached 2 after the first add. The add of b gave back a with one more
   // reference, and the two successful lookups took one each, which makes 5; the miss took none.
   EXPECT_EQ(a->base.ref_count, 5u);
   // Four releases return what the two adds and the two lookups handed out. The fifth reference is
   // the cache's, so the object lives until the disposal.
   for (int i = 0; i < 4; i++)
      vk_cache_object_release(dev(), &a->base);
   EXPECT_EQ(counted_live.load(), 1);
   vk_pipeline_cache_dispose(cache, nullptr);
}

TEST_F(PipelineCache, EmptyKeysAreKeysToo)
{
   vk_pipeline_cache_obj *cache = make();
   // A null key of size 0 is accepted and stays null in the entry, so code that hashes or compares
   // keys must cope with a null pointer when the size is 0.
   vk_cache_entry *e = vk_pipeline_cache_import_entry(cache, nullptr, 0, "abc", 3, nullptr);
   ASSERT_NE(e, nullptr);
   EXPECT_EQ(e->key, nullptr);
   EXPECT_EQ(vk_cache_entry_key_hash(e), util_xxh32_bytes(nullptr, 0));
   vk_cache_object_release(dev(), e);
   // The pointer e is still valid after the release above because the cache holds its own
   // reference, which is why the lookup can be compared with it.
   EXPECT_EQ(vk_pipeline_cache_find_entry(cache, nullptr, 0, &vk_raw_entry_ops, nullptr), e);
   vk_cache_object_release(dev(), e);
   vk_pipeline_cache_dispose(cache, nullptr);
}

TEST_F(PipelineCache, RawDataTurnsIntoItsKindAtTheFirstLookup)
{
   vk_pipeline_cache_obj *cache = make();
   const std::vector<uint8_t> payload = counted_payload(42);
   // Without ops the bytes are stored as a raw entry: nothing has said yet which kind they belong
   // to.
   vk_cache_entry *raw = vk_pipeline_cache_import_entry(cache, "k", 1, payload.data(), payload.size(), nullptr);
   ASSERT_NE(raw, nullptr);
   EXPECT_EQ(raw->ops, &vk_raw_entry_ops);
   vk_cache_object_release(dev(), raw);

   bool hit = false;
   // The lookup names the kind, so the bytes are read as a counted object, which takes the raw
   // entry's place under the key. The set still has one entry, and hit is true because the key was
   // in memory.
   vk_cache_entry *first = vk_pipeline_cache_find_entry(cache, "k", 1, &counted_ops, &hit);
   ASSERT_NE(first, nullptr);
   EXPECT_TRUE(hit);
   EXPECT_EQ(first->ops, &counted_ops);
   EXPECT_EQ(((counted_obj *)first)->value, 42u);
   EXPECT_EQ(entries(cache), 1u);
   EXPECT_EQ(vk_pipeline_cache_find_entry(cache, "k", 1, &counted_ops, nullptr), first);
   vk_cache_object_release(dev(), first);
   vk_cache_object_release(dev(), first);
   // The two lookups brought the count to 3 and the two releases back to 1. Reading it here is
   // valid only because that last reference is the cache's.
   EXPECT_EQ(first->ref_count, 1u);
   vk_pipeline_cache_dispose(cache, nullptr);
}

TEST_F(PipelineCache, RawDataItsKindCannotReadIsEvicted)
{
   // Each case reaches the eviction another way: the kind reads the bytes and refuses the value,
   // gets two bytes where its payload needs four, or has no function to read bytes at all.
   struct Case {
      const char *what;
      std::vector<uint8_t> payload;
      const vk_cache_entry_ops *ops;
   } cases[] = {
      {"refused by the kind", counted_payload(COUNTED_REFUSED), &counted_ops},
      {"too short for the kind", {1, 2}, &counted_ops},
      {"kind without deserialize", counted_payload(1), &opaque_ops},
   };
   for (const Case &c : cases) {
      vk_pipeline_cache_obj *cache = make();
      vk_cache_object_release(dev(), vk_pipeline_cache_import_entry(cache, "k", 1, c.payload.data(),
                                                                    c.payload.size(), nullptr));
      bool hit = false;
      EXPECT_EQ(vk_pipeline_cache_find_entry(cache, "k", 1, c.ops, &hit), nullptr) << c.what;
      // hit says that the key was present in memory, not that an object came back, so it is true
      // beside a null result.
      EXPECT_TRUE(hit) << c.what;
      // The unreadable entry must leave the set. Otherwise each later lookup would try the same
      // bytes again, and the cache would go on writing them out.
      EXPECT_EQ(entries(cache), 0u) << c.what;
      vk_pipeline_cache_dispose(cache, nullptr);
   }
   EXPECT_EQ(rt.alloc.live, 0);
}

TEST_F(PipelineCache, AnotherKindReplacesARawEntryAndTheRawOneIsFreed)
{
   vk_pipeline_cache_obj *cache = make();
   // Taken after the cache is made, so the cache's own allocations are part of the base and the
   // raw entry shows up as exactly one more.
   const int before = rt.alloc.live;
   vk_cache_object_release(dev(), vk_pipeline_cache_import_entry(cache, "k", 1, "xy", 2, nullptr));
   EXPECT_EQ(rt.alloc.live, before + 1);
   counted_obj *c = counted_new("k", 3);
   EXPECT_EQ(vk_pipeline_cache_insert(cache, &c->base), &c->base);
   // The raw entry is freed at the replacement, since its only reference was the cache's. The
   // count returns to its base while c is alive, so counted objects are not allocated from this
   // allocator.
   EXPECT_EQ(rt.alloc.live, before);
   EXPECT_EQ(entries(cache), 1u);
   vk_cache_object_release(dev(), &c->base);
   vk_pipeline_cache_dispose(cache, nullptr);
}

// A weak cache holds no references: its objects leave the set with their last reference, and
// objects alive at its disposal no longer point at it.
TEST_F(PipelineCache, WeakCachesCountNoReferences)
{
   vk_pipeline_cache_obj *cache = make(true);
   counted_obj *a = counted_new("a", 1);
   EXPECT_EQ(vk_pipeline_cache_add_entry(cache, &a->base), &a->base);
   // Just the caller's reference: the add takes none for the cache. In its place weak_owner points
   // back at the cache, which lets the object leave the set when its last reference goes.
   EXPECT_EQ(a->base.ref_count, 1u);
   EXPECT_EQ(a->base.weak_owner, cache);
   vk_cache_entry *found = vk_pipeline_cache_find_entry(cache, "a", 1, &counted_ops, nullptr);
   EXPECT_EQ(found, &a->base);
   // The lookup did take a reference, for a count of 2. This release and the next bring it to 0,
   // and the object must then be gone from both the live count and the set.
   vk_cache_object_release(dev(), found);
   vk_cache_object_release(dev(), &a->base);
   EXPECT_EQ(counted_live.load(), 0);
   EXPECT_EQ(entries(cache), 0u);

   // Replacing a raw entry neither takes a reference on the new object nor drops one the
   // cache never held on the old.
   vk_cache_entry *raw = vk_pipeline_cache_import_entry(cache, "b", 1, "zz", 2, nullptr);
   EXPECT_EQ(raw->ref_count, 1u);
   counted_obj *b = counted_new("b", 2);
   EXPECT_EQ(vk_pipeline_cache_insert(cache, &b->base), &b->base);
   EXPECT_EQ(b->base.ref_count, 1u);
   // The replaced entry is no longer in the set, so its way back is cut while the caller still
   // holds it. With the pointer left in place, its last release would act on a set in which the
   // key now belongs to b.
   EXPECT_EQ(raw->weak_owner, nullptr);
   EXPECT_EQ(raw->ref_count, 1u);
   vk_cache_object_release(dev(), raw);

   // Disposal leaves b alive and ownerless; its release afterwards touches nothing freed.
   vk_pipeline_cache_dispose(cache, nullptr);
   EXPECT_EQ(b->base.weak_owner, nullptr);
   vk_cache_object_release(dev(), &b->base);
   EXPECT_EQ(counted_live.load(), 0);
   EXPECT_EQ(rt.alloc.live, 0);
}

TEST_F(PipelineCache, MergingIntoAWeakCacheTakesNoReferences)
{
   vk_pipeline_cache_obj *src = make();
   vk_pipeline_cache_obj *dst = make(true);
   counted_obj *a = counted_new("a", 1);
   vk_cache_object_release(dev(), vk_pipeline_cache_add_entry(src, &a->base));
   VkPipelineCache s = vk_pipeline_cache_to_handle(src);
   // A merge shares the objects themselves and makes no copies, so the same object is now in both
   // sets.
   EXPECT_EQ(vk_generic_MergePipelineCaches(nullptr, vk_pipeline_cache_to_handle(dst), 1, &s), VK_SUCCESS);
   EXPECT_EQ(entries(dst), 1u);
   EXPECT_EQ(a->base.ref_count, 1u); // the source's only
   // The source goes first on purpose: its disposal drops the only reference, and the object has
   // to disappear from the destination's set while that cache is still in use.
   vk_pipeline_cache_dispose(src, nullptr);
   EXPECT_EQ(counted_live.load(), 0);
   EXPECT_EQ(entries(dst), 0u);
   vk_pipeline_cache_dispose(dst, nullptr);
}

TEST_F(PipelineCache, MergeKeepsTheDestinationsObjectsAndReplacesItsRawOnes)
{
   vk_pipeline_cache_obj *src = make();
   vk_pipeline_cache_obj *dst = make();
   for (const char *k : {"a", "b", "c"})
      vk_cache_object_release(dev(), vk_pipeline_cache_add_entry(src, &counted_new(k, 1)->base));
   counted_obj *mine = counted_new("a", 2);
   vk_cache_object_release(dev(), vk_pipeline_cache_add_entry(dst, &mine->base));
   vk_cache_object_release(dev(), vk_pipeline_cache_import_entry(dst, "b", 1, "r", 1, nullptr));
   // The destination is also listed as a source. Merging it into itself must neither lose nor
   // double an entry.
   VkPipelineCache handles[] = {vk_pipeline_cache_to_handle(src), vk_pipeline_cache_to_handle(dst)};
   EXPECT_EQ(vk_generic_MergePipelineCaches(nullptr, handles[1], 2, handles), VK_SUCCESS);
   // Key a is in both caches, b replaces a raw entry and only c is new, so the destination ends
   // with 3 entries.
   EXPECT_EQ(entries(dst), 3u);
   vk_cache_entry *a = vk_pipeline_cache_find_entry(dst, "a", 1, &counted_ops, nullptr);
   vk_cache_entry *b = vk_pipeline_cache_find_entry(dst, "b", 1, &counted_ops, nullptr);
   // The value 2 object of the destination stays for a, because it is no raw entry. For b the
   // source's object with value 1 wins over the raw byte.
   EXPECT_EQ(a, &mine->base);
   EXPECT_EQ(b->ops, &counted_ops);
   EXPECT_EQ(((counted_obj *)b)->value, 1u);
   vk_cache_object_release(dev(), a);
   vk_cache_object_release(dev(), b);
   vk_pipeline_cache_dispose(src, nullptr);
   vk_pipeline_cache_dispose(dst, nullptr);
   EXPECT_EQ(rt.alloc.live, 0);
}

TEST_F(PipelineCache, ThreadsConvertFindAndAddTheSameKeys)
{
   vk_pipeline_cache_obj *cache = make();
   const std::vector<uint8_t> payload = counted_payload(5);
   constexpr int keys = 64;
   for (int k = 0; k < keys; k++) {
      const std::string key = "key" + std::to_string(k);
      // Every key starts out raw, so the threads race to be the first to turn it into its kind as
      // well as to look it up.
      vk_cache_object_release(dev(), vk_pipeline_cache_import_entry(cache, key.data(), key.size(),
                                                                    payload.data(), payload.size(), nullptr));
   }
   std::vector<std::thread> threads;
   std::atomic<int> wrong{0};
   for (int t = 0; t < 8; t++) {
      threads.emplace_back([&, t] {
         for (int round = 0; round < 50; round++) {
            for (int k = 0; k < keys; k++) {
               // Each thread starts one key further than the one before it, so neighbours follow
               // each other closely over the same keys: in a round thread 0 begins at key0 and
               // thread 7 at key7.
               const std::string key = "key" + std::to_string((k + t) % keys);
               vk_cache_entry *e = vk_pipeline_cache_find_entry(cache, key.data(), key.size(), &counted_ops, nullptr);
               // A thread that loses the race to convert an entry must still get the converted
               // object, never the raw one or nothing. The count is atomic because all eight
               // threads add to it.
               if (!e || e->ops != &counted_ops)
                  wrong++;
               if (e)
                  vk_cache_object_release(dev(), e);
               // Every thread adds in five of its 50 rounds, for example thread 3 in rounds 3, 13,
               // 23, 33 and 43. The key is present by then, so these objects are surplus and have
               // to be destroyed.
               if (round % 10 == t) {
                  counted_obj *o = counted_new(key, 5);
                  vk_cache_object_release(dev(), vk_pipeline_cache_add_entry(cache, &o->base));
               }
            }
         }
      });
   }
   for (std::thread &t : threads)
      t.join();
   EXPECT_EQ(wrong.load(), 0);
   EXPECT_EQ(entries(cache), (uint32_t)keys);
   // One object per key is left. More would mean that a losing conversion or a surplus add was not
   // destroyed.
   EXPECT_EQ(counted_live.load(), keys);
   vk_pipeline_cache_dispose(cache, nullptr);
}

// The disk cache behind a cache: adds are offered to it, lookups that miss fall through to it,
// and the application's data never reaches it.
class PipelineCacheDisk : public PipelineCache {
 protected:
   cache_test::CacheHome home;
   disk_cache_instance *disk = nullptr;

   // The disk cache has to hang on the physical device before a test creates a cache, since
   // with_disk passes no disk cache of its own.
   void SetUp() override
   {
      PipelineCache::SetUp();
      disk = disk_cache_open("pc-test-gpu", "pc-test-driver", 0);
      ASSERT_NE(disk, nullptr);
      rt.pdev->disk_cache = disk;
   }
   void TearDown() override
   {
      disk_cache_close(disk);
      PipelineCache::TearDown();
   }
   // Leaves skip_disk_cache at false, unlike make, so these caches use the disk. With table set to
   // false the environment decides about the object table.
   vk_pipeline_cache_obj *with_disk(const VkPipelineCacheCreateInfo *info = nullptr, bool table = true)
   {
      vk_cache_create_params p = {};
      p.create_info = info;
      p.force_object_table = table;
      return vk_pipeline_cache_new(dev(), &p, nullptr);
   }
   // Disk writes are done by a queue in the background. Without waiting for it, a check that a key
   // is absent could pass merely because the write had not happened yet.
   void settle() { util_jobqueue_finish(&disk->writer_queue); }
   // Derives the disk key from the plain key bytes, which works only as long as the cache derives
   // it the same way. The positive checks for bare-add and bare-ir keep the negative ones
   // meaningful: with another derivation they would fail.
   bool on_disk(const std::string &key)
   {
      uint8_t k[DISK_CACHE_KEY_SIZE];
      disk_cache_make_key(disk, key.data(), key.size(), k);
      uint32_t size = 0;
      void *v = disk_cache_fetch(disk, k, &size);
      free(v);
      return v != nullptr;
   }
};

TEST_F(PipelineCacheDisk, AddsGoToDiskAndMissesComeBackFromIt)
{
   vk_pipeline_cache_obj *first = with_disk();
   vk_cache_object_release(dev(), vk_pipeline_cache_add_entry(first, &counted_new("shared", 9)->base));
   vk_cache_object_release(dev(), vk_pipeline_cache_add_entry(first, &opaque_new("never")->base));
   // The second cache is to find the entry on disk, so the first one's write must have finished.
   settle();
   vk_pipeline_cache_dispose(first, nullptr);
   EXPECT_FALSE(on_disk("never")); // a kind without serialize

   vk_pipeline_cache_obj *second = with_disk();
   bool hit = true;
   vk_cache_entry *e = vk_pipeline_cache_find_entry(second, "shared", 6, &counted_ops, &hit);
   ASSERT_NE(e, nullptr);
   // The object was found, but on disk: hit reports only what was in memory. It starts as true so
   // that the call has to clear it.
   EXPECT_FALSE(hit);
   EXPECT_EQ(((counted_obj *)e)->value, 9u);
   vk_cache_object_release(dev(), e);
   // What comes from disk is also put into the set, so the next lookup of the key need not go to
   // the disk.
   EXPECT_EQ(entries(second), 1u);
   vk_pipeline_cache_dispose(second, nullptr);

   // Without an object table a cache still writes but never reads.
   cache_test::EnvGuard off;
   off.set("VK_ENABLE_PIPELINE_CACHE", "no");
   vk_pipeline_cache_obj *bare = with_disk(nullptr, false);
   ASSERT_EQ(bare->objects, nullptr);
   // The key shared is on disk by now, as the second cache showed, so a null result means that the
   // disk was not asked.
   EXPECT_EQ(vk_pipeline_cache_find_entry(bare, "shared", 6, &counted_ops, nullptr), nullptr);
   counted_obj *o = counted_new("bare-add", 1);
   EXPECT_EQ(vk_pipeline_cache_add_entry(bare, &o->base), &o->base);
   // With no table to hold the object the cache keeps no reference, so this one release destroys
   // it; TearDown would notice if it did not.
   vk_cache_object_release(dev(), &o->base);
   // Shader IR too, although nothing in memory keeps it.
   nir_compiler_options options = {};
   nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &options, "bare-ir");
   vk_pipeline_cache_add_nir(bare, "bare-ir", 7, b.shader);
   memctx_free(b.shader);
   settle();
   EXPECT_TRUE(on_disk("bare-add"));
   EXPECT_TRUE(on_disk("bare-ir"));
   vk_pipeline_cache_dispose(bare, nullptr);
}

// Whatever the application gives never reaches the disk cache, which every later process
// trusts: records of the initial data, read by their kind or kept raw, what a merge brings in,
// and data imported by key; the cache itself still holds what its kinds accept.
TEST_F(PipelineCacheDisk, ApplicationDataNeverReachesTheDisk)
{
   // Index 0 is the counted kind and -1 marks raw data. Index 7 names no kind this device knows,
   // so that record is kept raw instead of being dropped.
   std::vector<uint8_t> blob = cache_data(ident, {
                                                    {0, "good", counted_payload(1)},
                                                    {0, "refused", counted_payload(COUNTED_REFUSED)},
                                                    {-1, "raw", {1, 2, 3}},
                                                    {7, "unknown-kind", {4}},
                                                 });
   VkPipelineCacheCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
   info.initialDataSize = blob.size();
   info.pInitialData = blob.data();
   vk_pipeline_cache_obj *cache = with_disk(&info);
   EXPECT_EQ(entries(cache), 3u); // the refused record is skipped; raw data stays in memory
   const std::vector<uint8_t> payload = counted_payload(2);
   vk_cache_object_release(dev(), vk_pipeline_cache_import_entry(cache, "imported", 8, payload.data(),
                                                                 payload.size(), &counted_ops));
   vk_pipeline_cache_obj *merged = with_disk();
   const VkPipelineCache src = vk_pipeline_cache_to_handle(cache);
   EXPECT_EQ(vk_generic_MergePipelineCaches(nullptr, vk_pipeline_cache_to_handle(merged), 1, &src), VK_SUCCESS);
   // The three entries loaded from the data and the one imported by key, all now held by the
   // merged cache too.
   EXPECT_EQ(entries(merged), 4u);
   // The good record is still found, as its kind, in the caches that hold it.
   for (vk_pipeline_cache_obj *c : {cache, merged}) {
      vk_cache_entry *e = vk_pipeline_cache_find_entry(c, "good", 4, &counted_ops, nullptr);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(((counted_obj *)e)->value, 1u);
      vk_cache_object_release(dev(), e);
   }
   vk_pipeline_cache_dispose(merged, nullptr);
   vk_pipeline_cache_dispose(cache, nullptr);
   // Waits after the disposals, so that a write started by any step above, disposal included,
   // would be on disk by the time the keys are checked.
   settle();
   for (const char *k : {"good", "refused", "raw", "unknown-kind", "imported"})
      EXPECT_FALSE(on_disk(k)) << k;
}

TEST_F(PipelineCache, DataRoundTripsThroughCreation)
{
   vk_pipeline_cache_obj *cache = make();
   // An empty cache still writes its header: 32 bytes that identify the device, then a 4-byte
   // record count.
   EXPECT_EQ(data_of(cache).size(), 36u);
   // The keys are 3 to 22 bytes long, which gives the records different amounts of padding.
   for (int i = 0; i < 20; i++)
      vk_cache_object_release(dev(), vk_pipeline_cache_add_entry(cache, &counted_new("key" + std::string(i, 'x'), i)->base));
   vk_cache_object_release(dev(), vk_pipeline_cache_import_entry(cache, "rawkey", 6, "bytes", 5, nullptr));
   vk_cache_object_release(dev(), vk_pipeline_cache_add_entry(cache, &opaque_new("unwritten")->base));
   const std::vector<uint8_t> data = data_of(cache);
   EXPECT_EQ(memcmp(data.data(), ident.header().data(), 32), 0);
   // The set holds 22 entries: 20 counted objects, one raw entry and one opaque object. The last
   // cannot be serialized and must be missing from the count as well as from the records.
   EXPECT_EQ(read_le32(data, 32), 21u);

   // Records come out in the set's order, so padding and size may differ; the contents do not.
   vk_pipeline_cache_obj *copy = from_data(data);
   EXPECT_EQ(entries(copy), 21u);
   vk_pipeline_cache_obj *third = from_data(data_of(copy));
   EXPECT_EQ(entries(third), 21u);
   vk_pipeline_cache_dispose(third, nullptr);
   vk_cache_entry *e = vk_pipeline_cache_find_entry(copy, "keyxxx", 6, &counted_ops, nullptr);
   ASSERT_NE(e, nullptr);
   EXPECT_EQ(((counted_obj *)e)->value, 3u);
   vk_cache_object_release(dev(), e);
   // Looked up with the raw ops, the entry stays raw and its bytes can be compared directly.
   vk_cache_entry *r = vk_pipeline_cache_find_entry(copy, "rawkey", 6, &vk_raw_entry_ops, nullptr);
   ASSERT_NE(r, nullptr);
   EXPECT_EQ(memcmp(((vk_raw_entry *)r)->data, "bytes", 5), 0);
   vk_cache_object_release(dev(), r);
   vk_pipeline_cache_dispose(copy, nullptr);
   vk_pipeline_cache_dispose(cache, nullptr);
}

TEST_F(PipelineCache, ShortBuffersGiveIncompleteWithWholeRecordsCounted)
{
   vk_pipeline_cache_obj *cache = make();
   for (int i = 0; i < 3; i++)
      vk_cache_object_release(dev(), vk_pipeline_cache_add_entry(cache, &counted_new("k" + std::to_string(i), i)->base));
   const std::vector<uint8_t> full = data_of(cache);
   VkPipelineCache h = vk_pipeline_cache_to_handle(cache);
   for (size_t size = 0; size < full.size(); size++) {
      // The extra byte is a guard against writing too far. It also keeps the pointer from being
      // null at size 0, where a null pointer would turn the call into a question for the size.
      std::vector<uint8_t> out(size + 1, 0xee);
      size_t got = size;
      EXPECT_EQ(vk_generic_GetPipelineCacheData(nullptr, h, &got, out.data()), VK_INCOMPLETE) << size;
      EXPECT_LE(got, size);
      EXPECT_EQ(out[size], 0xee) << "wrote past the buffer at " << size;
      // Below 36 bytes the header with its count does not fit, so nothing is reported as written.
      // From 36 on there is at least a header with a count of 0.
      if (size < 36) {
         EXPECT_EQ(got, 0u);
         continue;
      }
      // The records counted are complete, and their bytes are those of the full data.
      const uint32_t count = read_le32(out, 32);
      // Every size tried is at least one byte short, so the last record can never be complete.
      EXPECT_LT(count, 3u);
      out.resize(got);
      // A cut-off write must itself be usable cache data: it is loaded like any other and gives
      // exactly as many entries as its count says.
      vk_pipeline_cache_obj *partial = from_data(out);
      EXPECT_EQ(entries(partial), count) << size;
      vk_pipeline_cache_dispose(partial, nullptr);
   }
   vk_pipeline_cache_dispose(cache, nullptr);
}

// Data written again while the set is unchanged comes from the copy kept of the last write;
// every kind of change to the set makes the next write see it.
TEST_F(PipelineCache, DataWrittenAgainFollowsEveryChangeToTheSet)
{
   struct change {
      const char *what;
      bool weak;
      void (*apply)(PipelineCache *t, vk_pipeline_cache_obj *cache);
      uint32_t records; // records written after the change (two are there before it)
   };
   static const change changes[] = {
      {"an added object", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c) {
          vk_cache_object_release(t->dev(), vk_pipeline_cache_add_entry(c, &counted_new("new", 9)->base));
       },
       3},
      {"imported raw data", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c) {
          vk_cache_object_release(t->dev(), vk_pipeline_cache_import_entry(c, "raw", 3, "r", 1, nullptr));
       },
       3},
      {"a removed key", false,
       [](PipelineCache *, vk_pipeline_cache_obj *c) { vk_pipeline_cache_remove_entry(c, "k0", 2); }, 1},
      {"a merged cache", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c) {
          // The source is disposed right after the merge, so the record written later depends on
          // the reference the destination took.
          vk_pipeline_cache_obj *src = t->make();
          vk_cache_object_release(t->dev(), vk_pipeline_cache_add_entry(src, &counted_new("m", 1)->base));
          VkPipelineCache s = vk_pipeline_cache_to_handle(src);
          EXPECT_EQ(vk_generic_MergePipelineCaches(nullptr, vk_pipeline_cache_to_handle(c), 1, &s), VK_SUCCESS);
          vk_pipeline_cache_dispose(src, nullptr);
       },
       3},
      {"a weak cache's object released for the last time", true,
       [](PipelineCache *t, vk_pipeline_cache_obj *c) {
          // The object has one reference from the add. The lookup makes it two, and the two
          // releases take the object out of the set without any call on the cache itself.
          vk_cache_entry *e = vk_pipeline_cache_find_entry(c, "k1", 2, &counted_ops, nullptr);
          ASSERT_NE(e, nullptr);
          vk_cache_object_release(t->dev(), e); // the find's reference
          vk_cache_object_release(t->dev(), e); // the last one, held since the add
       },
       1},
   };
   for (const change &ch : changes) {
      SCOPED_TRACE(ch.what);
      vk_pipeline_cache_obj *cache = make(ch.weak);
      vk_cache_entry *held[2];
      for (int i = 0; i < 2; i++) {
         // In a weak cache the caller's reference is the only thing that keeps an object in the
         // set, so it is held over the first write. In the other caches it is given back at once.
         held[i] = vk_pipeline_cache_add_entry(cache, &counted_new("k" + std::to_string(i), i)->base);
         if (!ch.weak)
            vk_cache_object_release(dev(), held[i]);
      }
      const std::vector<uint8_t> first = data_of(cache);
      EXPECT_EQ(data_of(cache), first); // written again from the kept copy
      ch.apply(this, cache);
      const std::vector<uint8_t> after = data_of(cache);
      EXPECT_EQ(read_le32(after, 32), ch.records);
      // The changed data must in turn be kept: a second write without a change gives the same
      // bytes.
      EXPECT_EQ(data_of(cache), after);
      vk_pipeline_cache_obj *loaded = from_data(after);
      EXPECT_EQ(entries(loaded), ch.records);
      vk_pipeline_cache_dispose(loaded, nullptr);
      // Only k0 is still held here, because the change itself used up the reference on k1.
      if (ch.weak)
         vk_cache_object_release(dev(), held[0]);
      vk_pipeline_cache_dispose(cache, nullptr);
   }
   EXPECT_EQ(rt.alloc.live, 0);
}

// A key of many possible lengths: a prefix, a number and `pad` copies of a character.
std::string numbered_key(const char *prefix, uint32_t number, size_t pad, char c)
{
   // For example prefix k, number 12 and one dot give "k12.". The padding character must not be a
   // digit, or two different numbers could give the same key.
   std::string key(prefix);
   key += std::to_string(number);
   key.append(pad, c);
   return key;
}

// The records of cache data as "index key data" strings, sorted, after checking that the data
// is laid out as the format lays it out: every record complete with its checksum right, zeros
// in all padding, nothing after the last record.
std::vector<std::string> record_set(const std::vector<uint8_t> &d)
{
   std::vector<std::string> out;
   const std::vector<found_record> found = find_records(d);
   // find_records stops where a record is not complete, so fewer records than the header counts
   // means that the data was cut or the count is wrong.
   EXPECT_EQ(found.size(), d.size() >= 36 ? read_le32(d, 32) : 0u) << "records cut short";
   size_t end = 36;
   for (const found_record &f : found) {
      EXPECT_EQ(f.checksum, format_checksum(f.r)) << f.r.key;
      // The gap runs from the end of the previous record's data, or from byte 36 for the first
      // record, to this record's start. Stale bytes here would make equal sets give different
      // data.
      for (size_t at = end; at < f.head; at++)
         EXPECT_EQ(d[at], 0) << "padding before the record of " << f.r.key;
      // The key begins after 16 bytes of fixed fields, and the data begins at data_at; what lies
      // between the key's end and that point is padding.
      for (size_t at = f.head + 16 + f.r.key.size(); at < f.data_at; at++)
         EXPECT_EQ(d[at], 0) << "padding after the key of " << f.r.key;
      end = f.data_at + f.r.data.size();
      out.push_back(std::to_string(f.r.index) + " " + f.r.key + " " +
                    std::string(f.r.data.begin(), f.r.data.end()));
   }
   EXPECT_EQ(end, d.size()) << "bytes after the last record";
   // A patched write and a whole one put the records in different orders, so only sorted lists can
   // be compared.
   std::sort(out.begin(), out.end());
   return out;
}

// The written data of a cache against a fresh write of the same objects (merged into a new
// cache), record for record, and its short form: a buffer of half its size gets the records
// that fit, byte for byte.
void PipelineCache::expect_as_fresh(vk_pipeline_cache_obj *cache)
{
   const std::vector<uint8_t> data = data_of(cache);
   vk_pipeline_cache_obj *fresh = make();
   VkPipelineCache src = vk_pipeline_cache_to_handle(cache);
   // The merge hands the same objects to a cache that has never written, so its data is written
   // whole and no earlier bytes can show in it.
   EXPECT_EQ(vk_generic_MergePipelineCaches(nullptr, vk_pipeline_cache_to_handle(fresh), 1, &src), VK_SUCCESS);
   EXPECT_EQ(record_set(data), record_set(data_of(fresh)));
   vk_pipeline_cache_dispose(fresh, nullptr);
   // Being the source of a merge must not change the cache, so its data has to come out the same
   // to the last byte, order included.
   EXPECT_EQ(data_of(cache), data);

   const size_t room = data.size() / 2;
   std::vector<uint8_t> part(room);
   size_t got = room;
   EXPECT_EQ(vk_generic_GetPipelineCacheData(nullptr, src, &got, part.data()), VK_INCOMPLETE);
   // An empty cache ends here: its data is 36 bytes, half of that is 18, and not even the header
   // fits.
   if (room < 36) {
      EXPECT_EQ(got, 0u);
      return;
   }
   uint32_t fit = 0;
   size_t end = 36;
   for (const found_record &f : find_records(data)) {
      // The short form is a prefix. The first record that does not fit ends it, even if a smaller
      // one further on would have fitted.
      if (f.data_at + f.r.data.size() > room)
         break;
      fit++;
      end = f.data_at + f.r.data.size();
   }
   EXPECT_EQ(got, end);
   EXPECT_EQ(read_le32(part, 32), fit);
   // Bytes 32 to 35 hold the record count, which differs between the short and the full data, so
   // the comparison leaves them out and goes on at 36.
   EXPECT_TRUE(std::equal(part.begin(), part.begin() + 32, data.begin()));
   EXPECT_TRUE(std::equal(part.begin() + 36, part.begin() + (ptrdiff_t)got, data.begin() + 36));
}

// After a first write, the data is patched for the changes since (records taken out, new ones
// at the end) rather than written whole; whatever the changes, it holds the records a fresh
// write of the same set gives. Key and data sizes vary so that records move by 4 and by 8.
TEST_F(PipelineCache, DataPatchedAfterChangesHoldsTheRecordsOfAFreshWrite)
{
   struct change {
      const char *what;
      bool weak;
      // order: the keys in the order of the first write's records.
      void (*apply)(PipelineCache *t, vk_pipeline_cache_obj *cache, const std::vector<std::string> &order,
                    std::vector<vk_cache_entry *> &held);
   };
   using keys = const std::vector<std::string> &;
   using held_refs = std::vector<vk_cache_entry *> &;
   static const auto remove = [](vk_pipeline_cache_obj *c, const std::string &k) {
      vk_pipeline_cache_remove_entry(c, k.data(), k.size());
   };
   static const auto add = [](PipelineCache *t, vk_pipeline_cache_obj *c, const std::string &k, uint32_t v) {
      vk_cache_object_release(t->dev(), vk_pipeline_cache_add_entry(c, &counted_new(k, v)->base));
   };
   // A null result is expected for raw entries the counted kind cannot read. The lookup is made
   // for its effect on the set, not for the object.
   static const auto look_up = [](PipelineCache *t, vk_pipeline_cache_obj *c, const std::string &k) {
      if (vk_cache_entry *e = vk_pipeline_cache_find_entry(c, k.data(), k.size(), &counted_ops, nullptr))
         vk_cache_object_release(t->dev(), e);
   };
   static const change changes[] = {
      {"the first record's object removed", false,
       [](PipelineCache *, vk_pipeline_cache_obj *c, keys o, held_refs) { remove(c, o.front()); }},
      {"the last record's object removed", false,
       [](PipelineCache *, vk_pipeline_cache_obj *c, keys o, held_refs) { remove(c, o.back()); }},
      {"the last record removed after one whose data ends off a multiple of 4", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c, keys, held_refs) {
          // Five bytes of data end off the boundary at which the next record starts, so the record
          // added after this one needs padding in front of it.
          vk_cache_object_release(t->dev(), vk_pipeline_cache_import_entry(c, "odd", 3, "12345", 5, nullptr));
          t->data_of(c); // each write adds its new record at the end
          add(t, c, "after", 1);
          t->data_of(c);
          // Removing the last record must take that padding with it. Otherwise the data would end
          // in stray zeros, which record_set reports as bytes after the last record.
          remove(c, "after");
       }},
      {"two records side by side, and one further on", false,
       [](PipelineCache *, vk_pipeline_cache_obj *c, keys o, held_refs) {
          // Records 3 and 4 leave one joined gap and record 9 a separate one, so the records
          // between them and those behind move by different distances.
          remove(c, o[3]);
          remove(c, o[4]);
          remove(c, o[9]);
       }},
      {"every other record", false,
       [](PipelineCache *, vk_pipeline_cache_obj *c, keys o, held_refs) {
          for (size_t i = 0; i < o.size(); i += 2)
             remove(c, o[i]);
       }},
      {"every record, then one added", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c, keys o, held_refs) {
          // Nothing of the first write remains but its header, and the new record has to start
          // directly after it.
          for (const std::string &k : o)
             remove(c, k);
          add(t, c, "alone", 1);
       }},
      {"keys taken out and added back with other objects", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c, keys o, held_refs) {
          for (size_t i = 1; i < o.size(); i += 3) {
             remove(c, o[i]);
             // Each value is 100 plus the position, where the first objects had values below 14,
             // so an old record left in the data would show.
             add(t, c, o[i], 100 + (uint32_t)i);
          }
       }},
      {"an object added and removed again before the write", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c, keys, held_refs) {
          // This object comes and goes between two writes and never had a record; the next write
          // must neither look for one to take out nor write one.
          add(t, c, "passing", 1);
          remove(c, "passing");
          add(t, c, "staying", 2);
       }},
      {"an object taken out and merged back in", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c, keys o, held_refs) {
          vk_pipeline_cache_obj *other = t->make();
          VkPipelineCache src = vk_pipeline_cache_to_handle(c), dst = vk_pipeline_cache_to_handle(other);
          EXPECT_EQ(vk_generic_MergePipelineCaches(nullptr, dst, 1, &src), VK_SUCCESS);
          // The other cache keeps the object alive, so the merge below puts back the very same
          // object and not an equal one. It was both removed and added since the last write, yet
          // must have exactly one record.
          remove(c, o[6]);
          EXPECT_EQ(vk_generic_MergePipelineCaches(nullptr, src, 1, &dst), VK_SUCCESS);
          vk_pipeline_cache_dispose(other, nullptr);
       }},
      {"raw entries read as their kind (replaced) or evicted", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c, keys o, held_refs) {
          for (const std::string &k : o)
             if (k[0] == 'r')
                look_up(t, c, k);
       }},
      {"a merge replacing raw entries and adding objects", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c, keys o, held_refs) {
          vk_pipeline_cache_obj *src = t->make();
          for (const std::string &k : o)
             if (k[0] == 'r')
                add(t, src, k, 7);
          // The raw entries are replaced under their own keys, so this is the only key that makes
          // the set larger.
          add(t, src, "merged", 8);
          VkPipelineCache s = vk_pipeline_cache_to_handle(src);
          EXPECT_EQ(vk_generic_MergePipelineCaches(nullptr, vk_pipeline_cache_to_handle(c), 1, &s), VK_SUCCESS);
          vk_pipeline_cache_dispose(src, nullptr);
       }},
      {"objects that write nothing added and removed", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c, keys o, held_refs) {
          vk_cache_object_release(t->dev(), vk_pipeline_cache_add_entry(c, &opaque_new("sealed")->base));
          vk_cache_object_release(t->dev(), vk_pipeline_cache_add_entry(c, &opaque_new("sealed2")->base));
          // An object without a record leaves, while its sibling stays in the set and must not be
          // counted by the write. Removing a normal record as well makes sure that there is
          // something to patch.
          remove(c, "sealed");
          remove(c, o[2]);
       }},
      {"the raw entry without data removed", false,
       [](PipelineCache *, vk_pipeline_cache_obj *c, keys, held_refs) { remove(c, "r-empty"); }},
      {"more changes than are kept", false,
       [](PipelineCache *t, vk_pipeline_cache_obj *c, keys o, held_refs) {
          // With 15 keys this makes 8 times 15 removals and as many adds, 240 changes before a
          // single write. Only the objects of the last round, with value 7, may appear in it.
          for (uint32_t round = 0; round < 8; round++)
             for (const std::string &k : o) {
                remove(c, k);
                add(t, c, k, round);
             }
       }},
      {"a weak cache's objects released for the last time", true,
       [](PipelineCache *t, vk_pipeline_cache_obj *, keys, held_refs held) {
          for (size_t i = 0; i < held.size(); i += 3) {
             vk_cache_object_release(t->dev(), held[i]);
             // Cleared so that the release loop after the check skips it; the reference is already
             // gone.
             held[i] = nullptr;
          }
       }},
   };
   for (const change &ch : changes) {
      SCOPED_TRACE(ch.what);
      vk_pipeline_cache_obj *cache = make(ch.weak);
      std::vector<vk_cache_entry *> held;
      for (int i = 0; i < 14; i++) {
         std::string key(i % 2 ? "c" : "r");
         key.append((size_t)i, 'x');
         // Odd numbers give counted objects and even ones raw entries. For 0, 4, 8 and 12 the raw
         // sizes are 1, 3, 5 and 7 bytes, and for 2, 6 and 10 they are 4.
         if (i % 2)
            held.push_back(vk_pipeline_cache_add_entry(cache, &counted_new(key, (uint32_t)i)->base));
         else if (!ch.weak) // raw data: 4 bytes read as the counted kind; other sizes are evicted
            held.push_back(vk_pipeline_cache_import_entry(cache, key.data(), key.size(), "0123456789",
                                                          i % 4 ? 4 : 1 + (size_t)i / 2, nullptr));
      }
      if (!ch.weak)
         held.push_back(vk_pipeline_cache_import_entry(cache, "r-empty", 7, nullptr, 0, nullptr));
      // Reading the order also does the first write, without which there would be nothing to patch
      // afterwards.
      std::vector<std::string> order;
      for (const found_record &f : find_records(data_of(cache)))
         order.push_back(f.r.key);
      // A weak cache holds the 7 counted objects; the others hold 7 raw entries and r-empty as
      // well, 15 in all. The changes that use fixed positions up to 9 rely on that.
      ASSERT_GE(order.size(), 7u);
      ch.apply(this, cache, order, held);
      expect_as_fresh(cache);
      for (vk_cache_entry *e : held)
         if (e)
            vk_cache_object_release(dev(), e);
      vk_pipeline_cache_dispose(cache, nullptr);
   }
   EXPECT_EQ(rt.alloc.live, 0);
}

// Many writes, each after a few changes of every sort, on keys and data of many sizes.
TEST_F(PipelineCache, DataPatchedOverAndOverStaysAsAFreshWrite)
{
   vk_pipeline_cache_obj *cache = make();
   uint32_t state = 12345;
   // A fixed seed makes every run take the same steps, so a failing round can be repeated. The
   // unsigned arithmetic wraps by design, and the low eight bits are dropped because they repeat
   // after short periods in such a generator.
   const auto next = [&state](uint32_t n) {
      state = state * 1103515245u + 12345u;
      return (state >> 8) % n;
   };
   // The padding depends only on the number, so the same number always gives the same key, and the
   // 48 possible keys meet again and again.
   const auto key_of = [](uint32_t k) { return numbered_key("k", k, k % 11, '.'); };
   for (uint32_t round = 0; round < 200; round++) {
      // Between 0 and 5 steps; a round without any checks that a write after no change is still
      // right.
      for (uint32_t step = next(6); step > 0; step--) {
         const std::string key = key_of(next(48));
         switch (next(4)) {
         case 0:
            vk_pipeline_cache_remove_entry(cache, key.data(), key.size());
            break;
         case 1:
            vk_cache_object_release(dev(), vk_pipeline_cache_add_entry(cache, &counted_new(key, round)->base));
            break;
         case 2: {
            static const char bytes[16] = "raw-entry-bytes";
            // Half of the entries get 4 bytes, which the counted kind can read at a later lookup.
            // The rest get 1 to 15, so the terminating zero of the array is never stored.
            const size_t size = next(2) ? 4 : 1 + next(15);
            if (vk_cache_entry *e = vk_pipeline_cache_import_entry(cache, key.data(), key.size(), bytes, size, nullptr))
               vk_cache_object_release(dev(), e);
            break;
         }
         default:
            // Depending on what the key holds, this finds an object, turns a raw entry into one,
            // evicts it, or misses; the first and the last must leave the data as it was.
            if (vk_cache_entry *e = vk_pipeline_cache_find_entry(cache, key.data(), key.size(), &counted_ops, nullptr))
               vk_cache_object_release(dev(), e);
         }
      }
      SCOPED_TRACE("round " + std::to_string(round));
      expect_as_fresh(cache);
   }
   vk_pipeline_cache_dispose(cache, nullptr);
}

// Threads add, replace and remove objects in a cache, and merge it into a second one, while
// two more write the data of each over and over (objects in both are written by both at once):
// each write is sound, and the last ones are fresh writes of what is left.
TEST_F(PipelineCache, DataWrittenWhileThreadsChangeTheSetIsSound)
{
   vk_pipeline_cache_obj *caches[2] = {make(), make()};
   const VkPipelineCache handles[2] = {vk_pipeline_cache_to_handle(caches[0]), vk_pipeline_cache_to_handle(caches[1])};
   std::atomic<bool> done{false};
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++)
      threads.emplace_back([&, t] {
         vk_pipeline_cache_obj *cache = caches[0];
         for (uint32_t i = 0; i < 400; i++) {
            // All four threads work on the same 64 numbers with 0 to 4 dashes, so they often add
            // and remove the same keys.
            const std::string key = numbered_key("t", (i * 7 + (uint32_t)t) % 64, i % 5, '-');
            if (i % 3 == 2)
               vk_pipeline_cache_remove_entry(cache, key.data(), key.size());
            else
               vk_cache_object_release(dev(), vk_pipeline_cache_add_entry(cache, &counted_new(key, i)->base));
            // One thread merges eight times, at steps 0, 50 and so on up to 350. Objects thus come
            // to be in both caches while the others go on changing the first.
            if (t == 0 && i % 50 == 0) {
               EXPECT_EQ(vk_generic_MergePipelineCaches(nullptr, handles[1], 1, &handles[0]), VK_SUCCESS);
            }
         }
      });
   std::vector<std::thread> writers;
   for (VkPipelineCache h : handles)
      writers.emplace_back([&done, h] {
         while (!done.load()) {
            // The set may grow between the two calls: the second then gives the records that fit.
            size_t size = 0;
            vk_generic_GetPipelineCacheData(nullptr, h, &size, nullptr);
            std::vector<uint8_t> d(size);
            const VkResult r = vk_generic_GetPipelineCacheData(nullptr, h, &size, d.data());
            EXPECT_TRUE(r == VK_SUCCESS || r == VK_INCOMPLETE);
            // The call has set size to the bytes it really wrote; the unused rest of the buffer
            // would otherwise count as bytes after the last record.
            d.resize(size);
            record_set(d);
         }
      });
   // The changing threads are joined before done is set, so the writers keep writing for as long
   // as the set can change.
   for (std::thread &t : threads)
      t.join();
   done = true;
   for (std::thread &w : writers)
      w.join();
   // Nothing runs beside this any more, so the exact comparison, which needs a set at rest, is
   // possible.
   for (vk_pipeline_cache_obj *cache : caches) {
      expect_as_fresh(cache);
      vk_pipeline_cache_dispose(cache, nullptr);
   }
}

TEST_F(PipelineCache, ForeignOrDamagedDataIsIgnored)
{
   const std::vector<uint8_t> good = cache_data(ident, {{0, "a", counted_payload(1)}, {0, "b", counted_payload(2)}});
   // One missing byte costs only the last record, and 35 bytes stop short of the count's end. A
   // count of 200 ends with the data, after 2 records. Bytes 40 to 43 are the first record's key
   // size; made huge, they leave no way to find the second record, so nothing is loaded.
   struct Case {
      const char *what;
      std::vector<uint8_t> data;
      uint32_t expect;
   } cases[] = {
      {"as written", good, 2},
      {"one byte short", {good.begin(), good.end() - 1}, 1},
      {"header only", {good.begin(), good.begin() + 35}, 0},
      {"zero count", [&] { auto d = good; d[32] = 0; return d; }(), 0},
      {"count beyond the records", [&] { auto d = good; d[32] = 200; return d; }(), 2},
      {"huge key size", [&] { auto d = good; d[40] = d[41] = d[42] = d[43] = 0xff; return d; }(), 0},
   };
   for (Case &c : cases) {
      vk_pipeline_cache_obj *cache = from_data(c.data);
      EXPECT_EQ(entries(cache), c.expect) << c.what;
      vk_pipeline_cache_dispose(cache, nullptr);
   }
   // Each of the 32 identifying bytes gets one bit changed in turn, and any of them must be enough
   // to have all records ignored.
   for (size_t byte = 0; byte < 32; byte++) {
      std::vector<uint8_t> d = good;
      d[byte] ^= 0x10;
      vk_pipeline_cache_obj *cache = from_data(d);
      EXPECT_EQ(entries(cache), 0u) << "header byte " << byte;
      vk_pipeline_cache_dispose(cache, nullptr);
   }
}

TEST_F(PipelineCache, RecordsThatDoNotGiveTheirChecksumAreLeftOut)
{
   const std::vector<uint8_t> good = cache_data(ident, {{0, "alpha", counted_payload(1)},
                                                        {0, "bravo", counted_payload(2)},
                                                        {-1, "raw", {9, 8, 7}}});
   const std::vector<found_record> at = find_records(good);
   ASSERT_EQ(at.size(), 3u);
   // Changes one bit in a copy. None of the offsets used below lies in a size field, so the
   // records that follow are still found and only the touched one is lost.
   const auto flip = [&](size_t byte) {
      std::vector<uint8_t> d = good;
      d[byte] ^= 0x04;
      return d;
   };
   const auto swap_data = [&](bool fix) {
      std::vector<uint8_t> d = good;
      // Both payloads are 4 bytes long, so the swap moves no other byte, and each record looks
      // well formed apart from its checksum.
      std::swap_ranges(d.begin() + (ptrdiff_t)at[0].data_at, d.begin() + (ptrdiff_t)at[0].data_at + 4,
                       d.begin() + (ptrdiff_t)at[1].data_at);
      if (fix)
         fix_checksums(d);
      return d;
   };
   // The checksum covers index, key and data alike. Flipping the bit turns alpha into elpha and
   // bravo's index 0 into 4; both would otherwise load under a wrong name or kind. The swapped
   // data shows that a checksum belongs to its own record.
   struct Case {
      const char *what;
      std::vector<uint8_t> data;
      std::vector<std::string> loaded;
   } cases[] = {
      {"as written", good, {"alpha", "bravo", "raw"}},
      {"a bit of bravo's data", flip(at[1].data_at + 1), {"alpha", "raw"}},
      {"a bit of the raw data", flip(at[2].data_at + 2), {"alpha", "bravo"}},
      {"a bit of alpha's key", flip(at[0].head + 16), {"bravo", "raw"}},
      {"bravo's ops index", flip(at[1].head), {"alpha", "raw"}},
      {"bravo's checksum", flip(at[1].head + 13), {"alpha", "raw"}},
      {"alpha's and bravo's data swapped", swap_data(false), {"raw"}},
      // Data an application wrote itself with right checksums is its own business.
      {"swapped, checksums made right", swap_data(true), {"alpha", "bravo", "raw"}},
   };
   for (Case &c : cases) {
      vk_pipeline_cache_obj *cache = from_data(c.data);
      std::vector<std::string> loaded;
      for (const found_record &f : find_records(data_of(cache))) {
         loaded.push_back(f.r.key);
         // What is written out again is a record of the input, unaltered.
         bool in_input = false;
         // Comparing with the damaged input and not with good also covers the swapped case, where
         // the altered records are the right ones.
         for (const found_record &g : find_records(c.data))
            in_input = in_input || (g.r.key == f.r.key && g.r.data == f.r.data && g.r.index == f.r.index);
         EXPECT_TRUE(in_input) << c.what << ": " << f.r.key;
         EXPECT_EQ(f.checksum, format_checksum(f.r)) << c.what;
      }
      std::sort(loaded.begin(), loaded.end());
      EXPECT_EQ(loaded, c.loaded) << c.what;
      vk_pipeline_cache_dispose(cache, nullptr);
   }
}

TEST_F(PipelineCache, SwitchedOffCachesIgnoreDataAndWriteAnEmptyOne)
{
   cache_test::EnvGuard env;
   env.set("VK_ENABLE_PIPELINE_CACHE", "false");
   const std::vector<uint8_t> good = cache_data(ident, {{0, "a", counted_payload(1)}});
   // Passing false leaves the choice to the environment variable set above; a forced table would
   // be created in spite of it.
   vk_pipeline_cache_obj *cache = from_data(good, false);
   EXPECT_EQ(cache->objects, nullptr);
   const std::vector<uint8_t> out = data_of(cache);
   // The application still gets valid data that it can store and hand in again: the header with a
   // count of 0.
   EXPECT_EQ(out.size(), 36u);
   EXPECT_EQ(read_le32(out, 32), 0u);
   vk_pipeline_cache_dispose(cache, nullptr);
   EXPECT_EQ(counted_live.load(), 0);
}

TEST_F(PipelineCache, CreationThroughTheCommandsUsesTheApplicationsAllocator)
{
   test_allocator app;
   VkPipelineCacheCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
   VkPipelineCache h = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreatePipelineCache(vk_device_to_handle(dev()), &info, &app.cb, &h), VK_SUCCESS);
   // The cache and its object table.
   EXPECT_GE(app.live, 2);
   EXPECT_TRUE(vk_pipeline_cache_from_handle(h)->base.client_visible);
   vk_generic_DestroyPipelineCache(vk_device_to_handle(dev()), h, &app.cb);
   // Destroying the null handle must do nothing; the count of live allocations below covers this
   // call too.
   vk_generic_DestroyPipelineCache(vk_device_to_handle(dev()), VK_NULL_HANDLE, &app.cb);
   EXPECT_EQ(app.live, 0);
   // From here on the application's allocator refuses every request, so creation has to report the
   // failure.
   app.fail_after = 0;
   EXPECT_EQ(vk_generic_CreatePipelineCache(vk_device_to_handle(dev()), &info, &app.cb, &h),
             VK_ERROR_OUT_OF_HOST_MEMORY);
}


TEST_F(PipelineCache, ShaderIrIsStoredFoundAndCarriedInTheData)
{
   nir_compiler_options options = {};
   nir_build_ctx b = nir_builder_simple_shader(ZORN_SHADER_COMPUTE, &options, "cached");
   nir_value *x = nir_builder_imm_int(&b, 5, 32);
   nir_builder_alu_2src(&b, nir_op_iadd, x, x);
   blob_buffer bytes;
   blob_buffer_init(&bytes);
   nir_serialize_shader(&bytes, b.shader, false);
   // The bytes are copied before the buffer is freed, as they serve twice later: to compare with
   // the shader found and to build a damaged entry.
   const std::vector<uint8_t> want(bytes.data, bytes.data + bytes.size);
   free(bytes.data);

   vk_pipeline_cache_obj *cache = make();
   vk_pipeline_cache_add_nir(cache, "ir-key", 6, b.shader);
   void *ctx = memctx_create(nullptr);
   bool hit = false;
   EXPECT_EQ(vk_pipeline_cache_find_nir(cache, "no-such", 7, &options, &hit, ctx), nullptr);
   EXPECT_FALSE(hit);
   nir_shader_ir *found = vk_pipeline_cache_find_nir(cache, "ir-key", 6, &options, &hit, ctx);
   ASSERT_NE(found, nullptr);
   EXPECT_TRUE(hit);
   // A lookup builds a new shader owned by the given context, so freeing ctx at the end frees
   // every shader found here.
   EXPECT_EQ(memctx_parent_of(found), ctx);
   blob_buffer again;
   blob_buffer_init(&again);
   nir_serialize_shader(&again, found, false);
   // The found shader is another object than the stored one, so the two are compared by their
   // serialized bytes.
   EXPECT_EQ(std::vector<uint8_t>(again.data, again.data + again.size), want);
   free(again.data);

   // Through the cache data into a new cache: the same shader comes back.
   vk_pipeline_cache_obj *copy = from_data(data_of(cache));
   nir_shader_ir *from_copy = vk_pipeline_cache_find_nir(copy, "ir-key", 6, &options, nullptr, ctx);
   ASSERT_NE(from_copy, nullptr);
   EXPECT_STREQ(from_copy->info.name, "cached");

   // Damaged stored bytes read as a miss, never as a shader.
   vk_cache_object_release(dev(), vk_pipeline_cache_import_entry(copy, "bad-ir", 6, want.data(),
                                                                   want.size() / 2, nullptr));
   EXPECT_EQ(vk_pipeline_cache_find_nir(copy, "bad-ir", 6, &options, nullptr, ctx), nullptr);
   vk_pipeline_cache_dispose(copy, nullptr);
   vk_pipeline_cache_dispose(cache, nullptr);
   // The shaders belong to ctx and not to a cache, which is why they may outlive both caches. The
   // original is still the test's own after being added and is freed separately.
   memctx_free(ctx);
   memctx_free(b.shader);
}

} // namespace
