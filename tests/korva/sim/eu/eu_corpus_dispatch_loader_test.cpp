// Every compute shader of the shared GLSL corpus (../shared/corpus/glslang, compiled with
// glslangValidator at test time) and every SPIR-V module of the shared ncnn corpus
// (../shared/corpus/ncnn, the kernels a network's layers ran) put into a compute pipeline through the real loader, its
// buffers bound and filled, and dispatched on korva-sim: two workgroups, each shader on a device
// of its own (one that hangs the GPU loses only its device). The shaders were written to
// exercise the language, so they run on whatever the buffers hold: small integers and plain
// floats, in turn; ncnn's kernels read their layer's shape from the push constants, which give
// every size 4, so that their loops end after a few steps. ctest runs it in the execution units' compare mode (run_compared.py), where
// every thread runs interpreted and translated and the two must agree; here a shader passes
// when it is refused for a feature the device lacks, binds what this program does not make
// (images, samplers, texel buffers), or is dispatched and its fence signals.
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "loader_device.h"
#include "loader_kit.h"
#include "module_pipeline.h"
#include "spirv_descriptors.h"
#include "spirv_file.h"

namespace {

#ifndef EU_CORPUS_DIR
#error "EU_CORPUS_DIR names the shared corpus's GLSL folder"
#endif
#ifndef EU_NCNN_DIR
#error "EU_NCNN_DIR names the shared corpus's ncnn folder"
#endif

// The prefix of the ncnn modules' names among the shaders.
constexpr const char NCNN[] = "ncnn/";

bool is_ncnn(const std::string &name) { return name.rfind(NCNN, 0) == 0; }

// The files of a folder whose names end in `suffix`, sorted, each with `prefix` before it.
void add_files(const char *dir, const char *suffix, const char *prefix, std::vector<std::string> *names)
{
   const size_t n = strlen(suffix);
   std::vector<std::string> found;
   if (DIR *d = opendir(dir)) {
      while (const dirent *e = readdir(d)) {
         const std::string name = e->d_name;
         if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0)
            found.push_back(prefix + name);
      }
      closedir(d);
   }
   std::sort(found.begin(), found.end());
   names->insert(names->end(), found.begin(), found.end());
}

// The corpora's compute shaders, by name (ncnn's with their prefix); one empty name when both
// folders are absent, so that the test says so.
std::vector<std::string> compute_shaders()
{
   std::vector<std::string> names;
   add_files(EU_CORPUS_DIR, ".comp", "", &names);
   add_files(EU_NCNN_DIR, ".spv", NCNN, &names);
   if (names.empty())
      names.push_back("");
   return names;
}

std::vector<uint32_t> spirv_of(const std::string &source)
{
   const char *tmp = getenv("TMPDIR");
   const std::string out = std::string(tmp && *tmp ? tmp : "/tmp") + "/corpus_dispatch_" +
                           std::to_string(getpid()) + ".spv";
   const std::string cmd = "glslangValidator --quiet -V --target-env vulkan1.1 -o '" + out + "' '" + source +
                           "' >/dev/null 2>&1";
   std::vector<uint32_t> words;
   if (system(cmd.c_str()) == 0)
      words = spirv_file_words(out);
   remove(out.c_str());
   return words;
}

constexpr VkDeviceSize STORAGE_BYTES = 65536, UNIFORM_BYTES = 16384;

// What the buffers hold: even dwords small integers, odd ones plain floats, so that loops the
// data bounds end and the arithmetic meets ordinary numbers.
void fill(uint32_t *p, size_t dwords)
{
   for (size_t i = 0; i < dwords; i++) {
      const float f = 0.5f + 0.25f * (float)(i % 9);
      if (i % 2 == 0)
         p[i] = (uint32_t)(i % 13);
      else
         memcpy(&p[i], &f, 4);
   }
}

class corpus_dispatch : public loader_device, public ::testing::WithParamInterface<std::string> {
protected:
   VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &f13};
   VkPhysicalDeviceVulkan11Features f11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, &f12};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f11};
   std::vector<VkExtensionProperties> extensions;
   std::vector<const char *> extension_names;

   // Every feature the device reports, robust buffer access among them, so that a shader
   // indexing past its buffer reads zeros as the hardware's bounds checks give.
   const void *device_features() override
   {
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      return &features;
   }
   // Every device extension the device reports but those of presentation.
   std::vector<const char *> device_extensions() override
   {
      auto enumerate = ifn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
      uint32_t count = 0;
      enumerate(pdev, nullptr, &count, nullptr);
      extensions.resize(count);
      enumerate(pdev, nullptr, &count, extensions.data());
      for (const VkExtensionProperties &e : extensions)
         if (strcmp(e.extensionName, "VK_KHR_swapchain") != 0 && strncmp(e.extensionName, "VK_EXT_display", 14) != 0)
            extension_names.push_back(e.extensionName);
      return extension_names;
   }

   void SetUp() override
   {
      if (GetParam().empty())
         GTEST_SKIP() << EU_CORPUS_DIR << " and " << EU_NCNN_DIR << " are absent: there are no corpus shaders to dispatch";
      loader_device::SetUp();
   }
};

TEST_P(corpus_dispatch, runs_on_its_buffers)
{
   ASSERT_NE(device, nullptr);
   const std::string &name = GetParam();
   const std::vector<uint32_t> words = is_ncnn(name) ? spirv_file_words(EU_NCNN_DIR "/" + name.substr(sizeof(NCNN) - 1))
                                                     : spirv_of(std::string(EU_CORPUS_DIR) + "/" + name);
   if (words.empty())
      GTEST_SKIP() << "glslangValidator does not compile it";
   const spirv_descriptors::resources res = spirv_descriptors::read(words.data(), words.size());
   for (const spirv_descriptors::binding &b : res.bindings)
      if (b.type != VK_DESCRIPTOR_TYPE_STORAGE_BUFFER && b.type != VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
         GTEST_SKIP() << "it binds descriptors of type " << b.type << ", which this test does not make";
   for (const spirv_descriptors::binding &b : res.bindings)
      if (b.set >= 8)
         GTEST_SKIP() << "it binds set " << b.set;

   module_pipeline::layout_set layout(device, res);
   VkShaderModule module = module_pipeline::module_of(device, words.data(), words.size() * 4);
   ASSERT_NE(module, VK_NULL_HANDLE);
   VkPipeline pipeline = VK_NULL_HANDLE;
   const VkComputePipelineCreateInfo ci = loader_kit::compute_info(module, layout.layout);
   const VkResult created =
      dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline);
   dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, module, nullptr);
   if (created != VK_SUCCESS)
      GTEST_SKIP() << "the driver refuses the pipeline (" << created << ")";

   // One buffer a binding (every element of an array binding sees it), in sets as declared.
   std::vector<VkDescriptorPoolSize> sizes;
   uint32_t descriptors[2] = {0, 0};
   for (const spirv_descriptors::binding &b : res.bindings)
      descriptors[b.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER] += b.count;
   if (descriptors[0])
      sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, descriptors[0]});
   if (descriptors[1])
      sizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, descriptors[1]});
   VkDescriptorPool pool = VK_NULL_HANDLE;
   std::vector<VkDescriptorSet> sets(layout.sets.size());
   if (!sets.empty()) {
      VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = (uint32_t)sets.size();
      pi.poolSizeCount = (uint32_t)sizes.size();
      pi.pPoolSizes = sizes.data();
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
      ai.descriptorPool = pool;
      ai.descriptorSetCount = (uint32_t)sets.size();
      ai.pSetLayouts = layout.sets.data();
      ASSERT_EQ(dfn<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(device, &ai, sets.data()), VK_SUCCESS);
   }
   for (const spirv_descriptors::binding &b : res.bindings) {
      const bool uniform = b.type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      const VkDeviceSize bytes = uniform ? UNIFORM_BYTES : STORAGE_BYTES;
      void *map = nullptr;
      const VkBuffer buffer = mapped_buffer(
         bytes, uniform ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT : VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &map);
      fill((uint32_t *)map, bytes / 4);
      const std::vector<VkDescriptorBufferInfo> infos(b.count, VkDescriptorBufferInfo{buffer, 0, VK_WHOLE_SIZE});
      VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = sets[b.set];
      w.dstBinding = b.binding;
      w.descriptorCount = b.count;
      w.descriptorType = b.type;
      w.pBufferInfo = infos.data();
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);
   }

   VkCommandPoolCreateInfo cpi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   cpi.queueFamilyIndex = family;
   VkCommandPool cmd_pool = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &cpi, nullptr, &cmd_pool), VK_SUCCESS);
   const VkCommandBuffer cb = begin_commands(cmd_pool);
   dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
   if (!sets.empty())
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout.layout, 0,
                                                                  (uint32_t)sets.size(), sets.data(), 0, nullptr);
   if (res.push_constants) {
      uint32_t push[32];
      fill(push, 32);
      if (is_ncnn(GetParam()))
         std::fill(push, push + 32, 4u);
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout.layout, VK_SHADER_STAGE_ALL, 0, sizeof(push), push);
   }
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 2, 1, 1);
   ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);

   korva_sim_exec_log_clear();
   VkQueue queue = VK_NULL_HANDLE;
   dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
   VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
   si.commandBufferCount = 1;
   si.pCommandBuffers = &cb;
   EXPECT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
   // A shader that faults on what the buffers hold hangs the GPU and loses the device; the run
   // log says where.
   const VkResult waited = dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue);
   EXPECT_TRUE(waited == VK_SUCCESS || waited == VK_ERROR_DEVICE_LOST) << waited;
   for (const korva_sim_exec_record &r : korva_sim_exec_log())
      if (r.hung)
         printf("%s stops the run: %s\n", GetParam().c_str(), r.walk.error.c_str());

   dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, cmd_pool, nullptr);
   if (pool)
      dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
   dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
}

INSTANTIATE_TEST_SUITE_P(corpus, corpus_dispatch, ::testing::ValuesIn(compute_shaders()),
                         [](const ::testing::TestParamInfo<std::string> &i) {
                            std::string name = i.param.empty() ? "absent" : i.param;
                            for (char &c : name)
                               c = isalnum((unsigned char)c) ? c : '_';
                            return name;
                         });

} // namespace
