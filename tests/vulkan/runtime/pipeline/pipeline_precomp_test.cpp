// Precompiled shaders: the serialized form byte for byte (padding after an odd sampler count),
// bounded reading (sampler counts that would overflow, keys of other sizes), caching under the
// precompile key and the compile-required flag, ownership without a cache; shader flags from
// pipeline flags and the stage's push range.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../../compiler/spirv/spirv_test_util.h"
#include "mock_shader_ops.h"
#include "runtime_fixture.h"
#include "vulkan/runtime/pipeline/pipeline_layout.h"
#include "vulkan/runtime/pipeline/pipeline_precomp.h"

namespace {

// Appends the in-memory bytes of the value, in host byte order and without aligning first, so
// padding is the caller's job. T must be trivially copyable, and its exact type sets the width
// written, hence the casts at the call sites.
template <typename T>
void put(std::vector<uint8_t> &b, const T &v)
{
   const auto *p = reinterpret_cast<const uint8_t *>(&v);
   b.insert(b.end(), p, p + sizeof(v));
}

// A serialized precompiled shader laid out by hand from the format.
std::vector<uint8_t> precomp_bytes(uint32_t samplers, const std::vector<uint8_t> &ir)
{
   // Resulting offsets: stage at 0, robustness at 4, four tessellation bytes at 24, sampler count
   // at 28, sampler records of 148 bytes each from 32. Tests below patch the bytes at fixed
   // offsets, so a change of layout here must be carried over to them.
   std::vector<uint8_t> b;
   put(b, (uint32_t)ZORN_SHADER_FRAGMENT);
   // Mostly distinct values, so that fields swapped by the reader show up; the third one is read
   // back as vertex_inputs.
   const vk_robustness_state r = {1, 2, 3, 2, 1, 0, {0, 0}};
   put(b, r);
   b.insert(b.end(), {3, 0x15, 0, 0});
   put(b, samplers);
   // The pattern differs from record to record: the first starts with 1, the second with 148 * 7 +
   // 1 = 1037, cut to 13. A record copied to the wrong place therefore breaks the byte comparison.
   for (uint32_t i = 0; i < samplers * 148; i++)
      b.push_back((uint8_t)(i * 7 + 1));
   // Alignment counts from the start of the buffer. One sampler ends at 180 and is padded to 184;
   // two end at 328, already a multiple of 8.
   while (b.size() % 8)
      b.push_back(0);
   put(b, (uint64_t)ir.size());
   b.insert(b.end(), ir.begin(), ir.end());
   return b;
}

// Returns null when the data or key size is refused. Otherwise the caller holds a reference and
// has to drop it with vk_cache_object_release before the device goes away.
vk_precomp_shader *read(vk_device_obj *device, const std::vector<uint8_t> &bytes,
                        size_t key_size = 32)
{
   // Larger than the 32 bytes normally passed, so the 33-byte case still points at valid memory
   // and tests the size check alone.
   static const uint8_t key[64] = {9, 8, 7};
   blob_cursor c;
   blob_cursor_init(&c, bytes.data(), bytes.size());
   return vk_precomp_shader_read(device, key, key_size, &c);
}

TEST(PrecompShader, SerializedFormRoundTripsByteForByte)
{
   test_runtime rt;
   const std::vector<uint8_t> ir = {1, 2, 3, 4, 5};
   for (uint32_t n : {0u, 1u, 2u, 3u}) {
      SCOPED_TRACE(n);
      const std::vector<uint8_t> bytes = precomp_bytes(n, ir);
      // An odd count leaves 4 zero bytes before the 8-byte IR size.
      EXPECT_EQ(bytes.size(), 32 + 148 * n + (n % 2 ? 4 : 0) + 8 + ir.size());
      vk_precomp_shader *p = read(rt.device.get(), bytes);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->stage, (uint32_t)ZORN_SHADER_FRAGMENT);
      EXPECT_EQ(p->sampler_count, n);
      EXPECT_EQ(p->robustness.vertex_inputs, 3u);
      EXPECT_EQ(p->tess[1], 0x15);
      EXPECT_EQ(p->cache.key_size, 32u);
      EXPECT_EQ(((const uint8_t *)p->cache.key)[0], 9);
      blob_buffer out;
      blob_buffer_init(&out);
      // Serializing takes the embedded cache object, not the shader, and allocates the buffer that
      // is freed below.
      ASSERT_TRUE(vk_precomp_shader_serialize(&p->cache, &out));
      EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.size), bytes);
      free(out.data);
      vk_cache_object_release(rt.device.get(), &p->cache);
   }
   // Checked after the loop, so a leak at any of the sampler counts fails here.
   EXPECT_EQ(rt.alloc.live, 0);
}

TEST(PrecompShader, MalformedDataIsRefused)
{
   test_runtime rt;
   const std::vector<uint8_t> good = precomp_bytes(1, {1, 2, 3});
   struct row {
      const char *what;
      std::vector<uint8_t> bytes;
      size_t key_size;
   };
   std::vector<row> rows;
   // With one sampler and 3 bytes of IR the good data is 195 bytes long. The cuts leave nothing,
   // part of the stage, part of the sampler count, part of the sampler record, and everything but
   // the last IR byte.
   for (size_t cut : {size_t(0), size_t(3), size_t(31), size_t(100), good.size() - 1})
      rows.push_back({"short", std::vector<uint8_t>(good.begin(), good.begin() + (long)cut), 32});
   // Counts whose byte size wraps around 32 bits (0x1BACF915 x 148 = 4 GiB + 20), or is merely
   // larger than what is left.
   for (uint32_t n : {0x1BACF915u, 0xFFFFFFFFu, 2u}) {
      std::vector<uint8_t> b = good;
      memcpy(&b[28], &n, 4);
      rows.push_back({"sampler count", b, 32});
   }
   {
      std::vector<uint8_t> b = good;
      // The low 32 bits are zero, so a reader that narrowed the size would take this for an empty
      // IR and accept it. The size field sits at 184, after one record and its padding.
      const uint64_t huge = 1ull << 32;
      memcpy(&b[32 + 148 + 4], &huge, 8);
      rows.push_back({"IR size of 4 GiB", b, 32});
   }
   rows.push_back({"a 16-byte key", good, 16});
   rows.push_back({"a 33-byte key", good, 33});
   for (const row &r : rows)
      EXPECT_EQ(read(rt.device.get(), r.bytes, r.key_size), nullptr) << r.what << " " << r.bytes.size();
   // Refused reads must also give back whatever they had allocated before failing.
   EXPECT_EQ(rt.alloc.live, 0);
}

// The stage points at module, and module at code, all inside this object, so it must not be copied
// or moved while they are in use. mock_log is a global, so only one instance may be live at a
// time.
struct precomp_device {
   test_runtime rt{VK_API_VERSION_1_3};
   mock_shader_log log;
   std::vector<uint32_t> code = spv_compile_glsl(
      "#version 450\nlayout(local_size_x = 1) in;\nvoid main() {}\n", "comp", "vulkan1.1");
   VkShaderModuleCreateInfo module = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   VkPipelineShaderStageCreateInfo stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
   precomp_device()
   {
      mock_log = &log;
      rt.device->shader_ops = &mock_device_shader_ops;
      module.codeSize = code.size() * 4;
      module.pCode = code.data();
      // The SPIR-V is chained to the stage directly; no shader module handle is created.
      stage.pNext = &module;
      stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      stage.pName = "main";
   }
   ~precomp_device() { mock_log = nullptr; }
   // The same stage is hashed on each call, so separate records get equal keys. The cache lookups
   // below depend on that.
   vk_pipeline_stage_rec record()
   {
      vk_pipeline_stage_rec rec = {};
      rec.stage = ZORN_SHADER_COMPUTE;
      vk_stage_hash(0, &stage, nullptr, rec.precomp_key);
      return rec;
   }
};

TEST(PrecompShader, CachingUnderThePrecompileKey)
{
   precomp_device d;
   vk_device_obj *dev = d.rt.device.get();
   vk_cache_create_params params = {};
   params.force_object_table = true;
   params.skip_disk_cache = true;
   vk_pipeline_cache_obj *cache = vk_pipeline_cache_new(dev, &params, nullptr);
   ASSERT_NE(cache, nullptr);

   // Not cached and compiling forbidden: nothing is translated.
   vk_pipeline_stage_rec rec = d.record();
   // VK_PIPELINE_COMPILE_REQUIRED is a positive code, not an error, so a test for negative results
   // would miss it. The record stays empty and is used again for the next call.
   EXPECT_EQ(vk_pipeline_stage_precompile(dev, cache, VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT,
                                          nullptr, &d.stage, &rec),
             VK_PIPELINE_COMPILE_REQUIRED);
   EXPECT_EQ(d.log.option_calls, 0u);
   EXPECT_EQ(rec.precomp, nullptr);

   ASSERT_EQ(vk_pipeline_stage_precompile(dev, cache, 0, nullptr, &d.stage, &rec), VK_SUCCESS);
   ASSERT_NE(rec.precomp, nullptr);
   EXPECT_EQ(d.log.option_calls, 1u);
   EXPECT_EQ(rec.precomp->stage, (uint32_t)ZORN_SHADER_COMPUTE);
   EXPECT_GT(rec.precomp->nir.size, 0u);
   EXPECT_EQ(memcmp(rec.precomp->key, rec.precomp_key, 32), 0);

   // Found again under its key, with or without the flag, and never translated again.
   for (uint64_t flags : {(uint64_t)0, (uint64_t)VK_PIPELINE_CREATE_FAIL_ON_PIPELINE_COMPILE_REQUIRED_BIT}) {
      vk_pipeline_stage_rec again = d.record();
      ASSERT_EQ(vk_pipeline_stage_precompile(dev, cache, flags, nullptr, &d.stage, &again), VK_SUCCESS);
      // Pointer equality shows that the cached object itself is shared, not an equal copy.
      // Releasing this record must leave the one held by rec intact.
      EXPECT_EQ(again.precomp, rec.precomp);
      vk_pipeline_stage_rec_release(dev, &again);
   }
   EXPECT_EQ(d.log.option_calls, 1u);
   vk_pipeline_stage_rec_release(dev, &rec);
   vk_pipeline_cache_dispose(cache, nullptr);
   EXPECT_EQ(d.rt.alloc.live, 0);
}

TEST(PrecompShader, WithoutACacheTheRecordOwnsIt)
{
   precomp_device d;
   vk_device_obj *dev = d.rt.device.get();
   vk_pipeline_stage_rec rec = d.record();
   ASSERT_EQ(vk_pipeline_stage_precompile(dev, nullptr, 0, nullptr, &d.stage, &rec), VK_SUCCESS);
   ASSERT_NE(rec.precomp, nullptr);
   // With no cache to hold a second reference, the record's is the only one.
   EXPECT_EQ(rec.precomp->cache.ref_count, 1u);
   // Left uninitialized on purpose of the copy: the call fills it and adds a reference, so both
   // records need their own release, in either order.
   vk_pipeline_stage_rec copy;
   vk_pipeline_stage_rec_copy(&copy, &rec);
   EXPECT_EQ(rec.precomp->cache.ref_count, 2u);
   vk_pipeline_stage_rec_release(dev, &copy);
   EXPECT_GT(d.rt.alloc.live, 0);
   vk_pipeline_stage_rec_release(dev, &rec);
   EXPECT_EQ(d.rt.alloc.live, 0) << "destroyed with the record";
}

TEST(PipelineShaderFlags, Table)
{
   vk_pipeline_layout_obj independent = {};
   independent.flags = VK_PIPELINE_LAYOUT_CREATE_INDEPENDENT_SETS_BIT_EXT;
   // Rows come partly in pairs that keep the input and change the stage: bits 21 and 22 give 0x60
   // for fragment but 0 for vertex, and the independent-sets layout counts for vertex but not for
   // compute. Flags are 64 bits wide because some rows use bits above 31.
   struct row {
      uint64_t flags;
      int32_t stage;
      const vk_pipeline_layout_obj *layout;
      uint32_t want;
   } rows[] = {
      {0x80, ZORN_SHADER_VERTEX, nullptr, 0x1000},
      {1ull << 38, ZORN_SHADER_VERTEX, nullptr, 0x80},
      {1ull << 36, ZORN_SHADER_COMPUTE, nullptr, 0x400},
      {(1ull << 21) | (1ull << 22), ZORN_SHADER_FRAGMENT, nullptr, 0x60},
      {(1ull << 21) | (1ull << 22), ZORN_SHADER_VERTEX, nullptr, 0},
      {0x10 | (1ull << 41), ZORN_SHADER_COMPUTE, nullptr, 0x2010},
      {0x10 | (1ull << 41), ZORN_SHADER_FRAGMENT, nullptr, 0},
      {0, ZORN_SHADER_VERTEX, &independent, 0x40000},
      {0, ZORN_SHADER_COMPUTE, &independent, 0},
   };
   for (const row &r : rows)
      EXPECT_EQ(vk_shader_flags_from_pipeline(r.flags, r.stage, r.layout), r.want)
         << std::hex << r.flags << " stage " << r.stage;
}

TEST(PipelineShaderFlags, PushRangeIsTheLastThatHoldsTheStage)
{
   // Zeroed, so the unused ranges have empty stage masks and match no stage. That keeps index 2
   // the last compute match when the count is raised to 200 below.
   vk_pipeline_layout_obj layout = {};
   layout.push_range_count = 3;
   layout.push_ranges[0] = {VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
   layout.push_ranges[1] = {VK_SHADER_STAGE_FRAGMENT_BIT, 16, 16};
   layout.push_ranges[2] = {VK_SHADER_STAGE_COMPUTE_BIT, 32, 4};
   EXPECT_EQ(vk_pipeline_stage_push_range(&layout, ZORN_SHADER_VERTEX), &layout.push_ranges[0]);
   // Fragment is in ranges 0 and 1, and the later one wins. The result points into the layout, so
   // it is valid only as long as the layout is.
   EXPECT_EQ(vk_pipeline_stage_push_range(&layout, ZORN_SHADER_FRAGMENT), &layout.push_ranges[1]);
   EXPECT_EQ(vk_pipeline_stage_push_range(&layout, ZORN_SHADER_GEOMETRY), nullptr);
   EXPECT_EQ(vk_pipeline_stage_push_range(nullptr, ZORN_SHADER_VERTEX), nullptr);
   layout.push_range_count = 200; // beyond the record: only its 14 ranges are looked at
   EXPECT_EQ(vk_pipeline_stage_push_range(&layout, ZORN_SHADER_COMPUTE), &layout.push_ranges[2]);
}

} // namespace
