// Pipeline binaries: made from keys and data (keys of any size, sizes bounded), from shaders
// and precompiled shaders; their data query; a stage taken from a binary with and without the
// device's default cache, and binaries that cannot be read or hold another stage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "pipeline_fixture.h"
#include "util/os/blake3_digest.h"
#include "vulkan/runtime/pipeline/pipeline_binary.h"
#include "vulkan/runtime/pipeline/pipeline_compute.h"
#include "vulkan/runtime/pipeline/pipeline_rt.h"

namespace {

// Hands out blocks filled with 0xcd, as an allocator that does not zero may.
struct poisoning_allocator {
   VkAllocationCallbacks cb = {};
   // Blocks handed out and not yet returned; zero at the end means that every allocation was freed
   // through these callbacks.
   int live = 0;
   // The lambdas capture nothing, so they convert to plain function pointers and find this object
   // through pUserData. The object must therefore stay at its address while cb is in use.
   poisoning_allocator()
   {
      cb.pUserData = this;
      cb.pfnAllocation = [](void *u, size_t size, size_t, VkSystemAllocationScope) -> void * {
         void *p = malloc(size);
         // A field or padding byte that the code under test forgets to set then reads as 0xcd,
         // where zeroed memory would hide the mistake.
         memset(p, 0xcd, size);
         ((poisoning_allocator *)u)->live++;
         return p;
      };
      cb.pfnFree = [](void *u, void *p) {
         // Freeing null is allowed and must not lower the count.
         if (p)
            ((poisoning_allocator *)u)->live--;
         free(p);
      };
   }
};

// Asks twice, as an application does: a null pointer first to learn the size, then a buffer of
// exactly that size. The key is passed to both calls and is left for the caller to check.
std::vector<uint8_t> data_of(VkDevice dev, VkPipelineBinaryKHR b, VkPipelineBinaryKeyKHR *key)
{
   VkPipelineBinaryDataInfoKHR info = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_DATA_INFO_KHR, nullptr, b};
   size_t size = 0;
   EXPECT_EQ(vk_generic_GetPipelineBinaryDataKHR(dev, &info, key, &size, nullptr), VK_SUCCESS);
   std::vector<uint8_t> data(size);
   EXPECT_EQ(vk_generic_GetPipelineBinaryDataKHR(dev, &info, key, &size, data.data()), VK_SUCCESS);
   return data;
}

// The poisoned memory is what gives this test its force: the padding is zero only if the code
// writes it.
TEST(PipelineBinary, KeysOfAnySizeAreZeroPadded)
{
   pipeline_device d;
   poisoning_allocator pa;
   const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
   // Covers both ends and the sizes next to a full key. With 5, bytes 0 to 4 come back as 1 to 5
   // and bytes 5 to 31 as zero.
   for (size_t key_size : {0u, 5u, 31u, 32u}) {
      SCOPED_TRACE(key_size);
      VkPipelineBinaryKHR b = VK_NULL_HANDLE;
      ASSERT_EQ(vk_pipeline_binary_create(d.dev(), &pa.cb, key, key_size, "data", 4, &b), VK_SUCCESS);
      VkPipelineBinaryKeyKHR out = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
      EXPECT_EQ(data_of(d.handle(), b, &out), (std::vector<uint8_t>{'d', 'a', 't', 'a'}));
      // The full 32 is reported whatever size was given, so the original key length cannot be read
      // back.
      EXPECT_EQ(out.keySize, 32u);
      for (size_t i = 0; i < 32; i++)
         EXPECT_EQ(out.key[i], i < key_size ? key[i] : 0) << i;
      EXPECT_TRUE(vk_pipeline_binary_from_handle(b)->base.client_visible);
      // The block goes back through the callbacks it came from; otherwise the live count below
      // would not return to zero.
      vk_generic_DestroyPipelineBinaryKHR(d.handle(), b, &pa.cb);
   }
   EXPECT_EQ(pa.live, 0);
   // Destroying a null handle must do nothing.
   vk_generic_DestroyPipelineBinaryKHR(d.handle(), VK_NULL_HANDLE, nullptr);
}

// Both refusals give the same error, so the allocation counter is what tells the size check from a
// real allocation failure.
TEST(PipelineBinary, OversizedDataAndNoMemoryAreRefused)
{
   pipeline_device d;
   VkPipelineBinaryKHR b = VK_NULL_HANDLE;
   const uint8_t key[32] = {};
   // A size past 32 bits (or past the address space) is refused before any allocation.
   EXPECT_EQ(vk_pipeline_binary_create(d.dev(), nullptr, key, 32, key, SIZE_MAX - 8, &b),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(d.rt.alloc.allocations, 0);
   // From here the very next allocation fails.
   d.rt.alloc.fail_after = 0;
   EXPECT_EQ(vk_pipeline_binary_create(d.dev(), nullptr, key, 32, key, 8, &b),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(b, VK_NULL_HANDLE);
}

// The size argument is the room going in and the exact size coming out, whether the call succeeds
// or not.
TEST(PipelineBinary, DataQuerySizesAndRoom)
{
   pipeline_device d;
   const uint8_t key[32] = {7};
   VkPipelineBinaryKHR b = VK_NULL_HANDLE;
   ASSERT_EQ(vk_pipeline_binary_create(d.dev(), nullptr, key, 32, "0123456789", 10, &b), VK_SUCCESS);
   VkPipelineBinaryDataInfoKHR info = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_DATA_INFO_KHR, nullptr, b};
   VkPipelineBinaryKeyKHR out = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
   // One call each: the size passed in, whether a buffer goes with it, and the result expected.
   struct row {
      size_t given;
      bool with_data;
      VkResult expect;
   } rows[] = {
      {0, false, VK_SUCCESS}, {12345, false, VK_SUCCESS}, // a null pointer only reports the size
      {9, true, VK_ERROR_NOT_ENOUGH_SPACE_KHR},           // one byte short
      {10, true, VK_SUCCESS}, {11, true, VK_SUCCESS},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.given);
      // Larger than the ten bytes of data and filled with a marker, so that a write where none
      // belongs can be seen.
      std::vector<uint8_t> buf(16, 0xee);
      size_t size = r.given;
      EXPECT_EQ(vk_generic_GetPipelineBinaryDataKHR(d.handle(), &info, &out, &size,
                                                   r.with_data ? buf.data() : nullptr),
                r.expect);
      // The row with 9 fails but still learns that 10 are needed, so a caller can retry with the
      // right size.
      EXPECT_EQ(size, 10u) << "the exact size is always reported";
      EXPECT_EQ(out.key[0], 7);
      // The data starts with the character '0'. A refused call must leave the buffer untouched and
      // not copy the part that would fit.
      EXPECT_EQ(buf[0], r.with_data && r.expect == VK_SUCCESS ? '0' : 0xee);
      // The first byte past the data stays as it was even when the caller offers room for 11.
      EXPECT_EQ(buf[10], 0xee);
   }
   EXPECT_EQ(vk_generic_ReleaseCapturedPipelineDataKHR(d.handle(), nullptr, nullptr), VK_SUCCESS);
   vk_generic_DestroyPipelineBinaryKHR(d.handle(), b, nullptr);
   EXPECT_EQ(d.rt.alloc.live, 0);
}

// Both kinds of binary are checked the same way: the data must equal the object's serialized bytes
// and the key must be the object's own. The shader is kept to the end because the failure case
// uses it again.
TEST(PipelineBinary, FromShaderAndPrecompiledShader)
{
   pipeline_device d;
   vk_shader_obj *s = d.shader(ZORN_SHADER_COMPUTE, 0x42);
   VkPipelineBinaryKHR b = VK_NULL_HANDLE;
   ASSERT_EQ(vk_pipeline_binary_from_shader(d.dev(), s, nullptr, &b), VK_SUCCESS);
   VkPipelineBinaryKeyKHR key = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
   std::vector<uint8_t> data = data_of(d.handle(), b, &key);
   EXPECT_EQ(key.key[31], 0x42) << "keyed by the shader's cache key";
   // The shader is serialized a second time, apart from the binary, to have something to compare
   // with. The buffer belongs to the test, which frees it.
   blob_buffer expect;
   blob_buffer_init(&expect);
   mock_serialize(d.dev(), s, &expect);
   EXPECT_EQ(data, std::vector<uint8_t>(expect.data, expect.data + expect.size));
   free(expect.data);
   vk_generic_DestroyPipelineBinaryKHR(d.handle(), b, nullptr);

   // A precompiled shader's binary is its serialized form, keyed by the precompile key.
   std::vector<uint8_t> bytes(32 + 8 + 3, 0);
   bytes[0] = ZORN_SHADER_COMPUTE;
   bytes[32] = 3;
   bytes[40] = 'i';
   blob_cursor c;
   blob_cursor_init(&c, bytes.data(), bytes.size());
   uint8_t pkey[32];
   memset(pkey, 0x17, sizeof(pkey));
   // The key is passed beside the bytes because the serialized form does not carry it.
   vk_precomp_shader *p = vk_precomp_shader_read(d.dev(), pkey, 32, &c);
   ASSERT_NE(p, nullptr);
   ASSERT_EQ(vk_pipeline_binary_from_precomp(d.dev(), p, nullptr, &b), VK_SUCCESS);
   // Reading the bytes and writing them out again must give them back unchanged.
   EXPECT_EQ(data_of(d.handle(), b, &key), bytes);
   EXPECT_EQ(key.key[0], 0x17);
   vk_generic_DestroyPipelineBinaryKHR(d.handle(), b, nullptr);
   vk_cache_object_release(d.dev(), &p->cache);

   // A shader that cannot serialize makes no binary.
   d.rt.alloc.fail_after = 0;
   // The variable still holds the handle destroyed above, so it is cleared first; otherwise the
   // null check below could not pass.
   b = VK_NULL_HANDLE;
   EXPECT_EQ(vk_pipeline_binary_from_shader(d.dev(), s, nullptr, &b), VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(b, VK_NULL_HANDLE);
   // Switches the forced failures off again.
   d.rt.alloc.fail_after = -1;
   vk_cache_object_release(d.dev(), &s->cache);
   EXPECT_EQ(d.rt.alloc.live, 0);
}

// A stage from a shader's binary, read through the default cache or the device directly.
TEST(PipelineBinary, StageFromBinary)
{
   for (bool with_cache : {false, true}) {
      SCOPED_TRACE(with_cache);
      pipeline_device d;
      if (with_cache)
         d.use_default_cache();
      vk_shader_obj *s = d.shader(ZORN_SHADER_FRAGMENT, 0x5a);
      VkPipelineBinaryKHR h = VK_NULL_HANDLE;
      ASSERT_EQ(vk_pipeline_binary_from_shader(d.dev(), s, nullptr, &h), VK_SUCCESS);
      // The shader is let go before its binary is used, so the binary has to hold its own copy of
      // the bytes.
      vk_cache_object_release(d.dev(), &s->cache);
      const vk_pipeline_binary_obj *b = vk_pipeline_binary_from_handle(h);

      vk_pipeline_stage_rec rec = {};
      rec.stage = ZORN_SHADER_FRAGMENT;
      // The record names the stage it wants, and the binary must hold a shader of that stage.
      ASSERT_EQ(vk_pipeline_stage_from_binary(d.dev(), &rec, b), VK_SUCCESS);
      ASSERT_NE(rec.shader, nullptr);
      EXPECT_EQ(rec.shader->stage, ZORN_SHADER_FRAGMENT);
      EXPECT_EQ(rec.shader_key[0], 0x5a);
      EXPECT_EQ(rec.shader->cache.key_size, 32u);
      EXPECT_EQ(memcmp(rec.shader->key, b->key, 32), 0);
      // A shader's binary fills in the shader alone; the precompiled slot stays empty.
      EXPECT_EQ(rec.precomp, nullptr);
      EXPECT_EQ(reinterpret_cast<mock_shader *>(rec.shader)->payload_size, 3u);
      if (with_cache) {
         // The shader now lives in the default cache under the binary's key.
         vk_cache_entry *found = vk_pipeline_cache_find_entry(d.default_cache, b->key, 32,
                                                              &vk_shader_cache_ops, nullptr);
         // The addresses are compared, not the contents: the record and the cache must share one
         // object. The lookup hands out its own reference, which is released next.
         EXPECT_EQ(found, &rec.shader->cache);
         if (found)
            vk_cache_object_release(d.dev(), found);
      }
      vk_pipeline_stage_rec_release(d.dev(), &rec);

      // Another stage's shader is not taken by position.
      rec.stage = ZORN_SHADER_VERTEX;
      // The record is reused without being cleared, so the null check below also needs the earlier
      // shader to be gone from it. In the cached round a fragment shader is already stored under
      // this key, and a hit of the wrong stage must be refused too.
      EXPECT_EQ(vk_pipeline_stage_from_binary(d.dev(), &rec, b), VK_ERROR_UNKNOWN);
      EXPECT_EQ(rec.shader, nullptr);
      vk_generic_DestroyPipelineBinaryKHR(d.handle(), h, nullptr);

      // Data the device cannot read (short, or a payload beyond its bound).
      const uint8_t key[32] = {1};
      // The key differs from the good binary's, so the cached shader cannot stand in for bad data.
      // The entries are no bytes at all, four bytes, and twelve bytes with 200 at offset 8 and
      // nothing after them.
      const std::vector<std::vector<uint8_t>> bad = {
         {}, {4, 0, 0, 0}, {4, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0}};
      for (const auto &bytes : bad) {
         // Creation succeeds even for empty data, because the contents are not examined until a
         // stage is taken from the binary.
         ASSERT_EQ(vk_pipeline_binary_create(d.dev(), nullptr, key, 32, bytes.data(), bytes.size(), &h),
                   VK_SUCCESS);
         // Starts each case from an empty record, so nothing left by the one before can affect the
         // result.
         rec = {};
         rec.stage = ZORN_SHADER_FRAGMENT;
         EXPECT_EQ(vk_pipeline_stage_from_binary(d.dev(), &rec, vk_pipeline_binary_from_handle(h)),
                   VK_ERROR_UNKNOWN);
         EXPECT_EQ(rec.shader, nullptr);
         vk_generic_DestroyPipelineBinaryKHR(d.handle(), h, nullptr);
      }
   }
}

} // namespace

namespace {

// Only the pipeline is set. The create info and the keys and data stay null, so the pipeline is
// the single source.
VkPipelineBinaryCreateInfoKHR from_pipeline(VkPipeline p)
{
   VkPipelineBinaryCreateInfoKHR bci = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
   bci.pipeline = p;
   return bci;
}

void destroy_all(VkDevice dev, const std::vector<VkPipelineBinaryKHR> &bins)
{
   for (VkPipelineBinaryKHR b : bins)
      vk_generic_DestroyPipelineBinaryKHR(dev, b, nullptr);
}

// Counting against the handles array: a null array counts, a short one fills what fits.
TEST(PipelineBinaries, CountingAndIncomplete)
{
   // The ray-tracing pipeline has two stages and so two binaries, the compute pipeline one.
   // Together they cover capacities below, equal to and above the total.
   pipeline_device d;
   d.rt.pdev->supported_features.rayTracingPipeline = 1;
   rt_info ri;
   ri.groups.resize(2); // the two general groups
   ri.sync();
   ri.info.stageCount = 2;
   VkPipeline rt = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateRayTracingPipelinesKHR(d.handle(), VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &ri.info,
                                                     nullptr, &rt),
             VK_SUCCESS);
   compute_info ci;
   VkPipeline comp = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateComputePipelines(d.handle(), VK_NULL_HANDLE, 1, &ci.info, nullptr, &comp), VK_SUCCESS);

   // The capacity is what the caller puts in the count; the last field is what must be there
   // afterwards.
   struct row {
      VkPipeline pipeline;
      bool with_array;
      uint32_t capacity;
      VkResult expect;
      // The total when only counting, otherwise the number of handles written. With room for 1 of
      // 2 it is 1, and the result is incomplete.
      uint32_t count;
   } rows[] = {
      {rt, false, 0, VK_SUCCESS, 2},      {rt, false, 1, VK_SUCCESS, 2}, // capacity ignored without an array
      {rt, true, 1, VK_INCOMPLETE, 1},    {rt, true, 2, VK_SUCCESS, 2},
      {rt, true, 5, VK_SUCCESS, 2},       {comp, true, 0, VK_INCOMPLETE, 0},
      {comp, true, 1, VK_SUCCESS, 1},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(testing::Message() << (r.pipeline == rt ? "rt " : "compute ") << r.with_array << " " << r.capacity);
      // One slot more than the capacity, filled with a marker to catch a write past the end. It
      // also keeps data() non-null when the capacity is 0.
      std::vector<VkPipelineBinaryKHR> bins(r.capacity + 1, (VkPipelineBinaryKHR)(uintptr_t)0x77);
      VkPipelineBinaryHandlesInfoKHR h = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR, nullptr, r.capacity,
                                          r.with_array ? bins.data() : nullptr};
      const VkPipelineBinaryCreateInfoKHR bci = from_pipeline(r.pipeline);
      EXPECT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), r.expect);
      EXPECT_EQ(h.pipelineBinaryCount, r.count);
      if (!r.with_array)
         continue;
      EXPECT_EQ(bins[r.capacity], (VkPipelineBinaryKHR)(uintptr_t)0x77) << "nothing past the capacity";
      // Drops the slots that still hold the marker, which is no real handle and must not be
      // destroyed. With a capacity of 5, six slots shrink to the 2 that were filled.
      bins.resize(r.count);
      for (VkPipelineBinaryKHR b : bins)
         EXPECT_NE(b, VK_NULL_HANDLE);
      destroy_all(d.handle(), bins);
   }
   vk_generic_DestroyPipeline(d.handle(), rt, nullptr);
   vk_generic_DestroyPipeline(d.handle(), comp, nullptr);
   EXPECT_EQ(d.rt.alloc.live, 0);
}

// Binaries of a create info come from the device's default cache; a missing one leaves its
// slot null and the others are still made.
TEST(PipelineBinaries, FromCreateInfoThroughTheInternalCache)
{
   pipeline_device d;
   d.rt.pdev->supported_features.rayTracingPipeline = 1;
   d.rt.pdev->properties.pipelineBinaryInternalCache = VK_TRUE;
   // Pipelines below are created without a cache of their own, so their shaders are stored in the
   // device's default cache, where the create-info lookup then searches.
   d.use_default_cache();
   compute_info ci;
   VkPipelineCreateInfoKHR pci = {VK_STRUCTURE_TYPE_PIPELINE_CREATE_INFO_KHR, &ci.info};
   VkPipelineBinaryCreateInfoKHR bci = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
   bci.pPipelineCreateInfo = &pci;
   VkPipelineBinaryKHR bin = (VkPipelineBinaryKHR)(uintptr_t)0x77;
   VkPipelineBinaryHandlesInfoKHR h = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR, nullptr, 1, &bin};
   // Nothing has been compiled yet. A miss is reported instead of compiling the shader on the
   // spot.
   EXPECT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_PIPELINE_BINARY_MISSING_KHR);
   EXPECT_EQ(h.pipelineBinaryCount, 1u);
   EXPECT_EQ(bin, VK_NULL_HANDLE);

   // Once the pipeline was created, its shader is found under the same key.
   VkPipeline comp = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateComputePipelines(d.handle(), VK_NULL_HANDLE, 1, &ci.info, nullptr, &comp), VK_SUCCESS);
   h.pipelineBinaryCount = 1;
   ASSERT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_SUCCESS);
   ASSERT_NE(bin, VK_NULL_HANDLE);
   // The key worked out from the create info must equal the one the pipeline stored for its stage,
   // or the lookup could never hit.
   EXPECT_EQ(memcmp(vk_pipeline_binary_from_handle(bin)->key,
                    reinterpret_cast<vk_compute_pipeline_obj *>(vk_pipeline_from_handle(comp))->stage.shader_key, 32),
             0);
   vk_generic_DestroyPipelineBinaryKHR(d.handle(), bin, nullptr);

   // A ray-tracing create info of which one stage was never compiled.
   rt_info ri;
   ri.groups.resize(2);
   ri.sync();
   ri.info.stageCount = 2;
   VkPipeline rt = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateRayTracingPipelinesKHR(d.handle(), VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &ri.info,
                                                     nullptr, &rt),
             VK_SUCCESS);
   // The entry point name is part of a stage's key, so the first stage no longer matches anything
   // stored, while the second keeps its key.
   ri.stages[0].info.pName = "never_compiled";
   ri.sync();
   ri.info.stageCount = 2;
   // The outer info still points to this structure, so swapping the chained create info is enough
   // to ask about the other pipeline.
   pci.pNext = &ri.info;
   std::vector<VkPipelineBinaryKHR> bins(2, (VkPipelineBinaryKHR)(uintptr_t)0x77);
   h = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR, nullptr, 2, bins.data()};
   EXPECT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_PIPELINE_BINARY_MISSING_KHR);
   EXPECT_EQ(h.pipelineBinaryCount, 2u);
   // The miss comes first in order, so finding the second handle shows that the loop went on after
   // it.
   EXPECT_EQ(bins[0], VK_NULL_HANDLE);
   EXPECT_NE(bins[1], VK_NULL_HANDLE) << "the miss stage was found";
   destroy_all(d.handle(), {bins[1]});

   // Without the internal-cache property the create info is no source; nor is an empty info.
   d.rt.pdev->properties.pipelineBinaryInternalCache = VK_FALSE;
   EXPECT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_ERROR_UNKNOWN);
   vk_generic_DestroyPipeline(d.handle(), rt, nullptr);
   vk_generic_DestroyPipeline(d.handle(), comp, nullptr);
}

// Keys and data are paired by index. The two entries differ in key size and data length, so a
// mix-up between them would show.
TEST(PipelineBinaries, FromKeysAndData)
{
   pipeline_device d;
   VkPipelineBinaryKeyKHR keys[2] = {{VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR}, {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR}};
   keys[0].keySize = 32;
   keys[0].key[0] = 1;
   keys[1].keySize = 3;
   // All the bytes are filled although the size says 3, so a copy of the whole array would be
   // caught by the check of byte 3.
   memset(keys[1].key, 0xab, sizeof(keys[1].key));
   uint8_t a[4] = {1, 2, 3, 4}, b[1] = {9};
   VkPipelineBinaryDataKHR data[2] = {{4, a}, {1, b}};
   VkPipelineBinaryKeysAndDataKHR kd = {2, keys, data};
   VkPipelineBinaryCreateInfoKHR bci = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
   bci.pKeysAndDataInfo = &kd;
   std::vector<VkPipelineBinaryKHR> bins(2);
   VkPipelineBinaryHandlesInfoKHR h = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR, nullptr, 2, bins.data()};
   ASSERT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_SUCCESS);
   VkPipelineBinaryKeyKHR out = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
   // The second entry is the one checked, since always using the first would give 1, 2, 3, 4 here.
   EXPECT_EQ(data_of(d.handle(), bins[1], &out), std::vector<uint8_t>{9});
   EXPECT_EQ(out.key[2], 0xab);
   EXPECT_EQ(out.key[3], 0) << "past the given key size";
   destroy_all(d.handle(), bins);

   // An allocation failure nulls its slot, keeps going and wins as the result.
   d.rt.alloc.fail_after = 0;
   // Replaces the handles destroyed just above, so that the null checks below can hold.
   bins.assign(2, VK_NULL_HANDLE);
   h.pipelineBinaryCount = 2;
   EXPECT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_ERROR_OUT_OF_HOST_MEMORY);
   // The count still covers both slots, failed ones included, so a caller can walk the whole array
   // and skip the nulls.
   EXPECT_EQ(h.pipelineBinaryCount, 2u);
   EXPECT_EQ(bins[0], VK_NULL_HANDLE);
   EXPECT_EQ(bins[1], VK_NULL_HANDLE);
   d.rt.alloc.fail_after = -1;
   EXPECT_EQ(d.rt.alloc.live, 0);
}

TEST(PipelineKeys, GlobalAndPerPipeline)
{
   pipeline_device d;
   d.rt.pdev->supported_features.rayTracingPipeline = 1;
   // The copy takes the structure type along, so both are ready to be passed to the call.
   VkPipelineBinaryKeyKHR k1 = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR}, k2 = k1;
   // Without a create info the call gives the device-wide key. Asking twice shows that it is
   // stable.
   ASSERT_EQ(vk_generic_GetPipelineKeyKHR(d.handle(), nullptr, &k1), VK_SUCCESS);
   ASSERT_EQ(vk_generic_GetPipelineKeyKHR(d.handle(), nullptr, &k2), VK_SUCCESS);
   EXPECT_EQ(k1.keySize, 32u);
   EXPECT_EQ(memcmp(k1.key, k2.key, 32), 0);
   uint8_t expect[32];
   // The expected value hashes the cache UUID alone.
   util_blake3_digest(d.rt.pdev->properties.pipelineCacheUUID, VK_UUID_SIZE, expect);
   EXPECT_EQ(memcmp(k1.key, expect, 32), 0);
   // One flipped bit is enough to change the key.
   d.rt.pdev->properties.pipelineCacheUUID[3] ^= 1;
   ASSERT_EQ(vk_generic_GetPipelineKeyKHR(d.handle(), nullptr, &k2), VK_SUCCESS);
   EXPECT_NE(memcmp(k1.key, k2.key, 32), 0) << "changes with the cache UUID";

   // A compute pipeline's key is the hash of its shader key.
   compute_info ci;
   VkPipelineCreateInfoKHR pci = {VK_STRUCTURE_TYPE_PIPELINE_CREATE_INFO_KHR, &ci.info};
   ASSERT_EQ(vk_generic_GetPipelineKeyKHR(d.handle(), &pci, &k1), VK_SUCCESS);
   vk_pipeline_stage_rec rec;
   // Works out the stage's keys straight from the create info, so no pipeline has to be created
   // for the comparison.
   vk_compute_stage_keys(&rec, d.dev(), &ci.info);
   // The shader key is hashed once more even for a single stage, so the pipeline key is not the
   // shader key itself.
   util_blake3_digest(rec.shader_key, 32, expect);
   EXPECT_EQ(memcmp(k1.key, expect, 32), 0);

   // A ray-tracing key covers every stage and linked record; its build failure comes back.
   rt_info ri;
   pci.pNext = &ri.info;
   ASSERT_EQ(vk_generic_GetPipelineKeyKHR(d.handle(), &pci, &k1), VK_SUCCESS);
   // The mask has one bit for each stage kind. Setting it between two calls with the same create
   // info leaves linking as the only difference between the keys.
   d.log.link_mask = 1u << ZORN_SHADER_INTERSECTION;
   ASSERT_EQ(vk_generic_GetPipelineKeyKHR(d.handle(), &pci, &k2), VK_SUCCESS);
   EXPECT_NE(memcmp(k1.key, k2.key, 32), 0) << "the linked intersection record counts";
   d.rt.alloc.fail_after = 0;
   // Building a ray-tracing key needs memory, and the error must reach the caller instead of a key
   // made from part of the stages.
   EXPECT_EQ(vk_generic_GetPipelineKeyKHR(d.handle(), &pci, &k2), VK_ERROR_OUT_OF_HOST_MEMORY);
   d.rt.alloc.fail_after = -1;
}

} // namespace
