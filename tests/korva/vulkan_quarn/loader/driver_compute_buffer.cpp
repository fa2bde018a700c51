// A compute dispatch through the real Vulkan loader and what its kernel wrote: a pipeline of a
// GLSL compute shader (squares.comp) writing, for each of 64 invocations in four workgroups of
// 16, its index's square plus a push constant and its workgroup, into a storage buffer; the
// buffer is read back after the fence, printed row by row, and checked against the same values
// computed here. Prints one line per step ("<step> <VkResult>"), the buffer, "buffer: all N
// words as the shader computes them" or the first word that differs, and "done" at the end.
// Exits 1 at the first step that fails or when a word differs.

#include <cstring>
#include <vector>

#include "loader_kit.h"
#include "loader_program.h"
#include "squares_comp.spv.h"

using namespace loader_program;

namespace {

constexpr uint32_t kInvocations = 64, kGroupSize = 16, kOffset = 1000;

} // namespace

int main()
{
   VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   f13.synchronization2 = VK_TRUE;
   const gpu g = open_gpu("compute-buffer", &f13);
   const VkDevice device = g.device;

   // The buffer, in host-coherent memory, filled with a pattern the kernel must overwrite.
   const VkDeviceSize size = 2ull * kInvocations * sizeof(uint32_t);
   VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   bi.size = size;
   bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
   VkBuffer buffer = VK_NULL_HANDLE;
   step("create-buffer", dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &buffer));
   VkMemoryRequirements req;
   dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, buffer, &req);
   VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
   mi.allocationSize = req.size;
   mi.memoryTypeIndex = memory_type(g.pdev, req.memoryTypeBits,
                                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
   VkDeviceMemory memory = VK_NULL_HANDLE;
   step("allocate-memory", dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &memory));
   step("bind-buffer-memory", dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, memory, 0));
   void *map = nullptr;
   step("map-memory", dfn<PFN_vkMapMemory>("vkMapMemory")(device, memory, 0, VK_WHOLE_SIZE, 0, &map));
   uint32_t *words = static_cast<uint32_t *>(map);
   memset(words, 0xee, size);

   // One storage buffer at set 0, binding 0, and a 4-byte push constant.
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   step("create-descriptor-set-layout",
        loader_kit::storage_buffer_set_layout(device, VK_SHADER_STAGE_COMPUTE_BIT, &set_layout));
   const VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
   VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   pli.setLayoutCount = 1;
   pli.pSetLayouts = &set_layout;
   pli.pushConstantRangeCount = 1;
   pli.pPushConstantRanges = &push;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   step("create-pipeline-layout",
        dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout));
   VkDescriptorPool dpool = VK_NULL_HANDLE;
   step("create-descriptor-pool", loader_kit::storage_buffer_pool(device, &dpool));
   VkDescriptorSet set = VK_NULL_HANDLE;
   step("allocate-descriptor-set", loader_kit::allocate_set(device, dpool, set_layout, &set));
   loader_kit::write_storage_buffer(device, set, buffer);

   VkShaderModule module = VK_NULL_HANDLE;
   step("create-shader-module", loader_kit::shader_module(device, squares_comp, sizeof(squares_comp), &module));
   const VkComputePipelineCreateInfo cpi = loader_kit::compute_info(module, layout);
   VkPipeline pipeline = VK_NULL_HANDLE;
   step("create-compute-pipeline", dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(
                                      device, VK_NULL_HANDLE, 1, &cpi, nullptr, &pipeline));

   VkCommandPool pool = VK_NULL_HANDLE;
   const VkCommandBuffer cmd = begin_one_time(device, &pool);
   dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
   dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1,
                                                               &set, 0, nullptr);
   const uint32_t offset = kOffset;
   dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 4, &offset);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cmd, kInvocations / kGroupSize, 1, 1);
   VkMemoryBarrier to_host = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
   to_host.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
   to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
   dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                                         VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0, nullptr, 0,
                                                         nullptr);
   step("end-command-buffer", dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cmd));
   const VkFence fence = submit_and_wait(g, cmd);

   // The buffer: per invocation its square plus the offset and its workgroup, eight a row.
   printf("buffer (invocation: i * i + %u, workgroup):\n", kOffset);
   uint32_t bad = UINT32_MAX;
   for (uint32_t i = 0; i < kInvocations; i++) {
      if (i % 8 == 0)
         printf("  %2u:", i);
      printf(" %5u,%u", words[2 * i], words[2 * i + 1]);
      if (i % 8 == 7)
         printf("\n");
      if (bad == UINT32_MAX && (words[2 * i] != i * i + kOffset || words[2 * i + 1] != i / kGroupSize))
         bad = i;
   }
   if (bad != UINT32_MAX) {
      printf("buffer: invocation %u wrote %u,%u, not %u,%u\n", bad, words[2 * bad], words[2 * bad + 1],
             bad * bad + kOffset, bad / kGroupSize);
      return 1;
   }
   printf("buffer: all %u words as the shader computes them\n", 2 * kInvocations);

   wait_idle_and_release(g, fence, pool);
   dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
   dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, module, nullptr);
   dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, dpool, nullptr);
   dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
   dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
   dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
   dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, memory, nullptr);
   close_gpu(g);
   printf("done\n");
   return 0;
}
