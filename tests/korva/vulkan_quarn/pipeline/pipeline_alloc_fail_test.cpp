// Pipeline creation when the compiler runs out of memory: the compiler's allocation countdown
// fails one allocation of a pipeline's compile after another, on each generation, through the
// real back end: a compute kernel with loops over a local array, branches and an inlined
// function, and a vertex and fragment pipeline. Creation must either succeed or fail with
// VK_ERROR_OUT_OF_HOST_MEMORY leaving a null handle, and the process go on; the same stages are
// created once memory is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pipeline_fixture.h"
#include "util/mem/alloc_fail.h"

#include "alloc_kernel_comp.spv.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const char *const kScenarios[] = {
   "[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n",
   "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n",
   "[device]\ndescription = vmr_gt2\n",
};

// Allocations failed per pipeline: every one of the first, then an even spread over the rest of
// the compile.
constexpr uint64_t kEveryOneUpTo = 32, kSpread = 100;

class CompilerAllocationFailures : public pipeline_fixture,
                                   public ::testing::WithParamInterface<const char *> {
 protected:
   uint32_t next_id = 700;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;

   void SetUp() override
   {
      pipeline_fixture::SetUp();
      ASSERT_EQ(VK_SUCCESS, make(GetParam()));
      ops = ozk_builtin_backend;
      const VkDescriptorSetLayoutBinding binding = {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                                    VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = 1;
      li.pBindings = &binding;
      ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
                               vk_device, &li, nullptr, &set_layout));
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(vk_device, &pli,
                                                                                   nullptr, &layout));
   }

   void TearDown() override
   {
      if (vk_device) {
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(vk_device, layout, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(vk_device, set_layout,
                                                                                nullptr);
      }
      pipeline_fixture::TearDown();
   }

   // The kernel with its generator word made unique, so that no cache holds its stage.
   VkShaderModule fresh_kernel()
   {
      std::vector<uint32_t> words(alloc_kernel_comp, alloc_kernel_comp + sizeof(alloc_kernel_comp) / 4);
      words[2] = next_id++;
      VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      ci.codeSize = words.size() * 4;
      ci.pCode = words.data();
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreateShaderModule>("vkCreateShaderModule")(vk_device, &ci, nullptr, &m));
      modules.push_back(m);
      return m;
   }

   // Creates a pipeline of fresh modules with the countdown armed at n (0: disarmed), counting
   // the allocations into *counted; the pipeline is destroyed again.
   VkResult create(bool graphics, uint64_t n, uint64_t *counted = nullptr)
   {
      VkPipeline p = (VkPipeline)1;
      VkResult r;
      if (graphics) {
         graphics_desc g(module(next_id), module(next_id + 1));
         next_id += 2;
         util_alloc_fail_nth(n);
         r = this->graphics(&g.info, 1, &p);
      } else {
         compute_desc c(fresh_kernel());
         c.info.layout = layout;
         util_alloc_fail_nth(n);
         r = compute(&c.info, 1, &p);
      }
      if (counted)
         *counted = util_alloc_counted();
      util_alloc_fail_nth(0);
      if (r == VK_SUCCESS)
         destroy(p);
      else
         EXPECT_EQ(VK_NULL_HANDLE, p) << n;
      return r;
   }
};

TEST_P(CompilerAllocationFailures, EveryFailureIsOutOfHostMemory)
{
#if defined(__SANITIZE_ADDRESS__)
   // A compile that ran out of memory may leave blocks of its passes behind.
   __lsan::ScopedDisabler leaks_of_failed_compiles;
#endif
   for (const bool graphics : {false, true}) {
      SCOPED_TRACE(graphics ? "vertex and fragment" : "compute");
      uint64_t total = 0;
      ASSERT_EQ(VK_SUCCESS, create(graphics, UINT64_MAX, &total));
      ASSERT_GT(total, kEveryOneUpTo);
      const uint64_t step = std::max<uint64_t>(1, (total - kEveryOneUpTo) / kSpread);
      uint32_t out_of_memory = 0;
      for (uint64_t n = 1; n <= total; n += n < kEveryOneUpTo ? 1 : step) {
         const VkResult r = create(graphics, n);
         ASSERT_TRUE(r == VK_SUCCESS || r == VK_ERROR_OUT_OF_HOST_MEMORY) << "allocation " << n << ": " << r;
         out_of_memory += r == VK_ERROR_OUT_OF_HOST_MEMORY;
      }
      // Most allocations of a compile cannot be done without.
      EXPECT_GT(out_of_memory, kEveryOneUpTo) << "of " << total << " allocations";
      EXPECT_EQ(VK_SUCCESS, create(graphics, 0));
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, CompilerAllocationFailures, ::testing::ValuesIn(kScenarios));

} // namespace
