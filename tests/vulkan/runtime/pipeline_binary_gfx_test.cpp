// Pipeline binaries and keys of generic graphics pipelines: a precompiled shader per stage
// only when link-time information is retained, the internal cache's lookups by the create
// info's keys, and the pipeline key over the stages' shader keys.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler/ir/nir.h"
#include "pipeline_fixture.h"
#include "util/blake3_digest.h"
#include "util/memctx.h"
#include "vulkan/runtime/pipeline_binary.h"
#include "vulkan/runtime/pipeline_gfx.h"

namespace {

// A vertex and a fragment stage as ready IR, with the state a complete pipeline needs.
struct vs_fs_info {
   // Both IR objects are created with a null parent, so no other memory context releases them. The
   // destructor frees the two entries itself.
   nir_shader_ir *ir[2] = {};
   vk_stage_ir_create_info ready[2] = {};
   VkPipelineShaderStageCreateInfo stages[2] = {};
   VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
   VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
   VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
   VkPipelineColorBlendAttachmentState att = {};
   VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
   VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
   VkPipelineDynamicStateCreateInfo dyn = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
   VkFormat color = VK_FORMAT_R8G8B8A8_UNORM;
   VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
   VkPipelineCreateFlags2CreateInfo flags2 = {VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO};
   VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};

   // The flags go into flags2 and info.flags stays 0, so the retain bit reaches creation through
   // the chain only. That chain is info, then flags2, then rendering. A caller can put another
   // structure in front by setting its pNext to the current info.pNext and then replacing that
   // pointer, as the first test does with the binaries.
   explicit vs_fs_info(uint64_t flags)
   {
      const VkShaderStageFlagBits bits[2] = {VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT};
      const int32_t ir_stages[2] = {ZORN_SHADER_VERTEX, ZORN_SHADER_FRAGMENT};
      for (int i = 0; i < 2; i++) {
         ir[i] = nir_shader_ir_create(nullptr, (unsigned)ir_stages[i], nullptr);
         ready[i] = {VK_STRUCTURE_TYPE_STAGE_IR_CREATE_INFO, nullptr, ir[i]};
         // No module handle is set: the stage stays at VK_NULL_HANDLE there and its code comes
         // from ready[i] through pNext.
         stages[i] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, &ready[i]};
         stages[i].stage = bits[i];
         stages[i].pName = "main";
      }
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      vp.viewportCount = vp.scissorCount = 1;
      rs.lineWidth = 1.0f;
      ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
      att.colorWriteMask = 0xf;
      cb.attachmentCount = 1;
      cb.pAttachments = &att;
      dyn.dynamicStateCount = 2;
      dyn.pDynamicStates = dynamic_states;
      rendering.colorAttachmentCount = 1;
      rendering.pColorAttachmentFormats = &color;
      flags2.flags = flags;
      flags2.pNext = &rendering;
      info.pNext = &flags2;
      info.stageCount = 2;
      info.pStages = stages;
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      info.pViewportState = &vp;
      info.pRasterizationState = &rs;
      info.pMultisampleState = &ms;
      info.pColorBlendState = &cb;
      info.pDynamicState = &dyn;
   }
   // info, stages and the chain hold pointers to members of this same object, so a member-wise
   // copy would point into the source and free the IR a second time.
   vs_fs_info(const vs_fs_info &) = delete;
   ~vs_fs_info()
   {
      for (nir_shader_ir *n : ir)
         memctx_free(n);
   }
};

// Does the counting half of the two-call pattern: pPipelineBinaries stays null, so the call
// reports how many binaries exist and creates none. The result check does not stop the test, so
// the returned count can be 0 after a failure.
uint32_t binary_count(VkDevice dev, const VkPipelineBinaryCreateInfoKHR *bci, VkResult expect = VK_SUCCESS)
{
   VkPipelineBinaryHandlesInfoKHR h = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR};
   EXPECT_EQ(vk_generic_CreatePipelineBinariesKHR(dev, bci, nullptr, &h), expect);
   return h.pipelineBinaryCount;
}

TEST(PipelineBinariesGraphics, PrecompiledShadersOnlyWhenRetained)
{
   for (bool retain : {false, true}) {
      SCOPED_TRACE(retain);
      pipeline_device d;
      vs_fs_info gi(retain ? VK_PIPELINE_CREATE_RETAIN_LINK_TIME_OPTIMIZATION_INFO_BIT_EXT : 0);
      VkPipeline p = VK_NULL_HANDLE;
      ASSERT_EQ(vk_generic_CreateGraphicsPipelines(d.handle(), VK_NULL_HANDLE, 1, &gi.info, nullptr, &p),
                VK_SUCCESS);
      VkPipelineBinaryCreateInfoKHR bci = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
      bci.pipeline = p;
      // Two stages with one shader each give 2 binaries. With the retain flag each stage adds its
      // precompiled shader, which gives 2 * 2 = 4.
      EXPECT_EQ(binary_count(d.handle(), &bci), retain ? 4u : 2u);

      // Recreated from its own binaries, in the order they came.
      std::vector<VkPipelineBinaryKHR> bins(retain ? 4 : 2);
      VkPipelineBinaryHandlesInfoKHR h = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR, nullptr,
                                          (uint32_t)bins.size(), bins.data()};
      ASSERT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_SUCCESS);
      // The binary list goes in front of the old chain and keeps it as its pNext. The create flags
      // and the rendering formats therefore still apply, and the second pipeline is described
      // exactly like the first.
      VkPipelineBinaryInfoKHR bi = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_INFO_KHR, gi.info.pNext,
                                    (uint32_t)bins.size(), bins.data()};
      gi.info.pNext = &bi;
      // The count is taken just before the second creation. If it grows, a stage was compiled
      // again instead of being taken from its binary.
      const size_t compiles = d.log.compiled.size();
      VkPipeline q = VK_NULL_HANDLE;
      ASSERT_EQ(vk_generic_CreateGraphicsPipelines(d.handle(), VK_NULL_HANDLE, 1, &gi.info, nullptr, &q),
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
      // With the binaries and both pipelines destroyed, the live count must be back at 0 inside
      // each pass, so a leak is reported for the retain setting that caused it.
      EXPECT_EQ(d.rt.alloc.live, 0);
   }
}

TEST(PipelineBinariesGraphics, CreateInfoKeysAndThePipelineKey)
{
   pipeline_device d;
   // The property and the default cache are in place before the first lookup, because this test
   // asks for binaries by create info, with no pipeline handle, and the cache is where they have
   // to be found.
   d.rt.pdev->properties.pipelineBinaryInternalCache = VK_TRUE;
   d.use_default_cache();
   vs_fs_info gi(VK_PIPELINE_CREATE_RETAIN_LINK_TIME_OPTIMIZATION_INFO_BIT_EXT);
   VkPipelineCreateInfoKHR pci = {VK_STRUCTURE_TYPE_PIPELINE_CREATE_INFO_KHR, &gi.info};
   VkPipelineBinaryCreateInfoKHR bci = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_CREATE_INFO_KHR};
   bci.pPipelineCreateInfo = &pci;
   // The handles start as a non-null pattern, so the null checks below prove that the failed call
   // wrote all four entries.
   std::vector<VkPipelineBinaryKHR> bins(4, (VkPipelineBinaryKHR)(uintptr_t)0x77);
   VkPipelineBinaryHandlesInfoKHR h = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_HANDLES_INFO_KHR, nullptr, 4, bins.data()};
   // Nothing has been compiled yet, so the lookup misses. It still reports 4 binaries, two for
   // each stage, although it delivers none.
   EXPECT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_PIPELINE_BINARY_MISSING_KHR);
   EXPECT_EQ(h.pipelineBinaryCount, 4u);
   for (VkPipelineBinaryKHR b : bins)
      EXPECT_EQ(b, VK_NULL_HANDLE);

   VkPipeline p = VK_NULL_HANDLE;
   // No cache is passed here, so the shaders of this pipeline land in the device's default cache.
   // The same bci that missed above must now succeed.
   ASSERT_EQ(vk_generic_CreateGraphicsPipelines(d.handle(), VK_NULL_HANDLE, 1, &gi.info, nullptr, &p), VK_SUCCESS);
   // The count is both input and output, so it is set to the array's capacity again before the
   // call is repeated.
   h.pipelineBinaryCount = 4;
   ASSERT_EQ(vk_generic_CreatePipelineBinariesKHR(d.handle(), &bci, nullptr, &h), VK_SUCCESS);
   const vk_gfx_pipeline_obj *gp = vk_gfx_pipeline_from_handle(p);
   // Per stage: the precompiled shader (its precompile key), then the shader (its shader key).
   for (uint32_t i = 0; i < 2; i++) {
      // With two binaries per stage, stage 0 owns bins[0] and bins[1], and stage 1 owns bins[2]
      // and bins[3].
      EXPECT_EQ(memcmp(vk_pipeline_binary_from_handle(bins[2 * i])->key, gp->stages[i].precomp_key, 32), 0);
      EXPECT_EQ(memcmp(vk_pipeline_binary_from_handle(bins[2 * i + 1])->key, gp->stages[i].shader_key, 32), 0);
   }
   for (VkPipelineBinaryKHR b : bins)
      vk_generic_DestroyPipelineBinaryKHR(d.handle(), b, nullptr);

   // The pipeline key: BLAKE3 over the stages' shader keys in stage order.
   VkPipelineBinaryKeyKHR key = {VK_STRUCTURE_TYPE_PIPELINE_BINARY_KEY_KHR};
   ASSERT_EQ(vk_generic_GetPipelineKeyKHR(d.handle(), &pci, &key), VK_SUCCESS);
   uint8_t both[64], expect[32];
   memcpy(both, gp->stages[0].shader_key, 32);
   memcpy(both + 32, gp->stages[1].shader_key, 32);
   util_blake3_digest(both, 64, expect);
   EXPECT_EQ(memcmp(key.key, expect, 32), 0);
   // gp points into the pipeline, so it is destroyed after the last use of the stage keys.
   vk_generic_DestroyPipeline(d.handle(), p, nullptr);
}

} // namespace
