// Pipeline binaries and keys of generic graphics pipelines: a precompiled shader per stage
// only when link-time information is retained, the internal cache's lookups by the create
// info's keys, and the pipeline key over the stages' shader keys.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gfx_pipeline_fixture.h"
#include "util/os/blake3_digest.h"
#include "vulkan/runtime/pipeline/pipeline_binary.h"

namespace {

// A vertex and a fragment stage with the state a complete pipeline needs.
void vs_fs(gfx_desc &d, uint64_t flags)
{
   d.flags = flags;
   d.stage(VS);
   d.stage(FS);
}

// The handles array stays null, so the call only counts and leaves nothing to destroy. The result
// is checked here so that callers can compare the count alone.
uint32_t binary_count(VkDevice dev, const VkPipelineBinaryCreateInfoKHR *bci, VkResult expect = VK_SUCCESS)
{
   VkPipelineBinaryHandlesInfoKHR h = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR};
   EXPECT_EQ(vk_generic_CreatePipelineBinariesKHR(dev, bci, nullptr, &h), expect);
   return h.pipelineBinaryCount;
}

// Each round has its own device, so the compile log and the allocation count start afresh and
// belong to that round alone.
TEST(PipelineBinariesGraphics, PrecompiledShadersOnlyWhenRetained)
{
   for (bool retain : {false, true}) {
      SCOPED_TRACE(retain);
      pipeline_device d;
      gfx_desc gi;
      vs_fs(gi, retain ? VK_PIPELINE_CREATE_RETAIN_LINK_TIME_OPTIMIZATION_INFO_BIT_EXT : 0);
      VkPipeline p = VK_NULL_HANDLE;
      ASSERT_EQ(vk_generic_CreateGraphicsPipelines(d.handle(), VK_NULL_HANDLE, 1, gi.get(), nullptr, &p),
                VK_SUCCESS);
      VkPipelineBinaryCreateInfoKHR bci = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
      bci.pipeline = p;
      // Two stages give two shaders, and retaining adds one precompiled shader to each: 2 * 2 = 4.
      EXPECT_EQ(binary_count(d.handle(), &bci), retain ? 4u : 2u);

      // Recreated from its own binaries, in the order they came.
      std::vector<VkPipelineBinaryKHR> bins(retain ? 4 : 2);
      VkPipelineBinaryHandlesInfoKHR h = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR, nullptr,
                                          (uint32_t)bins.size(), bins.data()};
      ASSERT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_SUCCESS);
      // The same create info now carries the binaries as well, so the second pipeline differs from
      // the first only in where its shaders come from.
      gi.binaries = bins;
      // The count is taken after the first creation. If it is unchanged after the second, every
      // shader came out of a binary and none was compiled.
      const size_t compiles = d.log.compiled.size();
      VkPipeline q = VK_NULL_HANDLE;
      ASSERT_EQ(vk_generic_CreateGraphicsPipelines(d.handle(), VK_NULL_HANDLE, 1, gi.get(), nullptr, &q),
                VK_SUCCESS);
      EXPECT_EQ(d.log.compiled.size(), compiles);
      const vk_gfx_pipeline_obj *a = vk_gfx_pipeline_from_handle(p), *b = vk_gfx_pipeline_from_handle(q);
      ASSERT_EQ(b->stage_count, 2u);
      for (uint32_t i = 0; i < 2; i++)
         EXPECT_EQ(memcmp(a->stages[i].shader_key, b->stages[i].shader_key, 32), 0) << i;
      for (VkPipelineBinaryKHR x : bins)
         vk_generic_DestroyPipelineBinaryKHR(d.handle(), x, nullptr);
      vk_generic_DestroyPipeline(d.handle(), p, nullptr);
      vk_generic_DestroyPipeline(d.handle(), q, nullptr);
      // Holds only once both pipelines and all the binaries are gone, so a reference kept by
      // either creation path shows up here.
      EXPECT_EQ(d.rt.alloc.live, 0);
   }
}

TEST(PipelineBinariesGraphics, CreateInfoKeysAndThePipelineKey)
{
   pipeline_device d;
   // Lookup by create info needs both this property and a default cache on the device.
   d.rt.pdev->properties.pipelineBinaryInternalCache = VK_TRUE;
   d.use_default_cache();
   gfx_desc gi;
   vs_fs(gi, VK_PIPELINE_CREATE_RETAIN_LINK_TIME_OPTIMIZATION_INFO_BIT_EXT);
   VkPipelineCreateInfoKHR pci = {VK_STRUCTURE_TYPE_PIPELINE_CREATE_INFO_KHR, (void *)gi.get()};
   VkPipelineBinaryCreateInfoKHR bci = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
   bci.pPipelineCreateInfo = &pci;
   // A non-null filler, so that a null found later proves the call wrote the slot.
   std::vector<VkPipelineBinaryKHR> bins(4, (VkPipelineBinaryKHR)(uintptr_t)0x77);
   VkPipelineBinaryHandlesInfoKHR h = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR, nullptr, 4, bins.data()};
   // No pipeline has been created yet, so all four lookups miss. The count still covers every
   // slot, including the null ones.
   EXPECT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_PIPELINE_BINARY_MISSING_KHR);
   EXPECT_EQ(h.pipelineBinaryCount, 4u);
   for (VkPipelineBinaryKHR b : bins)
      EXPECT_EQ(b, VK_NULL_HANDLE);

   VkPipeline p = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateGraphicsPipelines(d.handle(), VK_NULL_HANDLE, 1, gi.get(), nullptr, &p), VK_SUCCESS);
   // The count is both the capacity going in and the number coming out, so it is set again before
   // the call.
   h.pipelineBinaryCount = 4;
   ASSERT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_SUCCESS);
   const vk_gfx_pipeline_obj *gp = vk_gfx_pipeline_from_handle(p);
   // Per stage: the precompiled shader (its precompile key), then the shader (its shader key).
   for (uint32_t i = 0; i < 2; i++) {
      // Stage i owns slots 2 * i and 2 * i + 1, so the second stage is found in slots 2 and 3.
      EXPECT_EQ(memcmp(vk_pipeline_binary_from_handle(bins[2 * i])->key, gp->stages[i].precomp_key, 32), 0);
      EXPECT_EQ(memcmp(vk_pipeline_binary_from_handle(bins[2 * i + 1])->key, gp->stages[i].shader_key, 32), 0);
   }
   for (VkPipelineBinaryKHR b : bins)
      vk_generic_DestroyPipelineBinaryKHR(d.handle(), b, nullptr);

   // The pipeline key: BLAKE3 over the stages' shader keys in stage order.
   VkPipelineBinaryKeyKHR key = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
   // The key is worked out from the create info, while the expected value below is built from the
   // created pipeline, so the two paths must agree on the shader keys. The precompile keys take no
   // part, although link-time information is retained.
   ASSERT_EQ(vk_generic_GetPipelineKeyKHR(d.handle(), &pci, &key), VK_SUCCESS);
   uint8_t both[64], expect[32];
   memcpy(both, gp->stages[0].shader_key, 32);
   memcpy(both + 32, gp->stages[1].shader_key, 32);
   util_blake3_digest(both, 64, expect);
   EXPECT_EQ(memcmp(key.key, expect, 32), 0);
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
}

} // namespace
