// Pipeline executables: their order, names and subgroup sizes (scalar and vec4 stages), the
// statistics with VK_INCOMPLETE, and the captured IR and assembly texts with truncation and the
// push-range header.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline_fixture.h"

namespace {

const char kGen8[] = "[device]\ndescription = vmr_gt2\n";
const char kGen7[] = "[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n";

class Executables : public pipeline_fixture {
 protected:
   std::vector<VkPipelineExecutablePropertiesKHR> properties(VkPipeline p)
   {
      // The extension is not enabled on the fixture's device: the driver's entry is called.
      auto get = ozk_GetPipelineExecutablePropertiesKHR;
      VkPipelineInfoKHR info = {VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR, nullptr, p};
      uint32_t count = 0;
      EXPECT_EQ(VK_SUCCESS, get(vk_device, &info, &count, nullptr));
      std::vector<VkPipelineExecutablePropertiesKHR> out(
         count, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR});
      EXPECT_EQ(VK_SUCCESS, get(vk_device, &info, &count, out.data()));
      return out;
   }
   VkResult statistics(VkPipeline p, uint32_t index, uint32_t *count,
                       std::vector<VkPipelineExecutableStatisticKHR> *out)
   {
      auto get = ozk_GetPipelineExecutableStatisticsKHR;
      VkPipelineExecutableInfoKHR info = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR, nullptr, p, index};
      if (!out)
         return get(vk_device, &info, count, nullptr);
      out->assign(*count, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR});
      return get(vk_device, &info, count, out->data());
   }
   VkResult representations(VkPipeline p, uint32_t index, uint32_t *count,
                            VkPipelineExecutableInternalRepresentationKHR *out)
   {
      auto get = ozk_GetPipelineExecutableInternalRepresentationsKHR;
      VkPipelineExecutableInfoKHR info = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR, nullptr, p, index};
      return get(vk_device, &info, count, out);
   }
   // The texts of one executable, read with the two-call pattern.
   std::vector<std::pair<std::string, std::string>> texts(VkPipeline p, uint32_t index)
   {
      uint32_t count = 0;
      EXPECT_EQ(VK_SUCCESS, representations(p, index, &count, nullptr));
      std::vector<VkPipelineExecutableInternalRepresentationKHR> reps(
         count, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INTERNAL_REPRESENTATION_KHR});
      EXPECT_EQ(VK_SUCCESS, representations(p, index, &count, reps.data()));
      std::vector<std::vector<char>> data(count);
      for (uint32_t i = 0; i < count; i++) {
         EXPECT_TRUE(reps[i].isText);
         data[i].resize(reps[i].dataSize);
         reps[i].pData = data[i].data();
      }
      EXPECT_EQ(VK_SUCCESS, representations(p, index, &count, reps.data()));
      std::vector<std::pair<std::string, std::string>> out;
      for (uint32_t i = 0; i < count; i++)
         out.push_back({reps[i].name, std::string(data[i].data())});
      return out;
   }
};

TEST_F(Executables, OrderNamesAndSubgroupSizes)
{
   struct row {
      const char *scenario;
      const char *vs_description;
      uint32_t vs_subgroup;
   };
   for (const row &r : {row{kGen8, "SIMD8 vertex shader", 8}, row{kGen7, "vec4 vertex shader", 1}}) {
      ASSERT_EQ(VK_SUCCESS, make(r.scenario));
      graphics_desc g(module(1), module(2));
      VkPipeline p;
      ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &p));
      const auto props = properties(p);
      ASSERT_EQ(3u, props.size()) << r.scenario;
      EXPECT_STREQ("vertex", props[0].name);
      EXPECT_STREQ(r.vs_description, props[0].description);
      EXPECT_EQ(r.vs_subgroup, props[0].subgroupSize);
      EXPECT_EQ((VkShaderStageFlags)VK_SHADER_STAGE_VERTEX_BIT, props[0].stages);
      EXPECT_STREQ("SIMD8 fragment", props[1].name);
      EXPECT_STREQ("SIMD8 fragment shader", props[1].description);
      EXPECT_EQ(8u, props[1].subgroupSize);
      EXPECT_STREQ("SIMD16 fragment", props[2].name);
      EXPECT_EQ(16u, props[2].subgroupSize);
      EXPECT_EQ((VkShaderStageFlags)VK_SHADER_STAGE_FRAGMENT_BIT, props[2].stages);

      // Fewer slots than executables: as many as fit, and VK_INCOMPLETE.
      // The extension is not enabled on the fixture's device: the driver's entry is called.
      auto get = ozk_GetPipelineExecutablePropertiesKHR;
      VkPipelineInfoKHR info = {VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR, nullptr, p};
      VkPipelineExecutablePropertiesKHR two[2] = {};
      uint32_t count = 2;
      EXPECT_EQ(VK_INCOMPLETE, get(vk_device, &info, &count, two));
      EXPECT_EQ(2u, count);

      // A pipeline made from cached binaries has the same executables.
      VkPipeline again;
      ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &again));
      EXPECT_EQ(3u, properties(again).size());
      TearDown();
   }
}

TEST_F(Executables, Statistics)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   graphics_desc g(module(1), module(2));
   compute_desc c(module(3));
   VkPipeline gp, cp;
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &gp));
   ASSERT_EQ(VK_SUCCESS, compute(&c.info, 1, &cp));
   uint32_t count = 0;
   EXPECT_EQ(VK_SUCCESS, statistics(gp, 1, &count, nullptr));
   EXPECT_EQ(7u, count);
   std::vector<VkPipelineExecutableStatisticKHR> stats;
   EXPECT_EQ(VK_SUCCESS, statistics(gp, 1, &count, &stats));
   const char *names[] = {"Instruction Count", "SEND Count", "Loop Count", "Cycle Count",
                          "Spill Count", "Fill Count", "Scratch Memory Size", "Workgroup Memory Size"};
   for (uint32_t i = 0; i < 7; i++) {
      EXPECT_STREQ(names[i], stats[i].name);
      EXPECT_EQ(VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR, stats[i].format);
   }
   EXPECT_EQ(graphics_of(gp)->shaders[OZK_STAGE_FS]->stats[0].instructions, stats[0].value.u64);
   EXPECT_STREQ("Number of GEN instructions in the final generated shader executable.",
                stats[0].description);

   EXPECT_EQ(VK_SUCCESS, statistics(cp, 0, &count, nullptr));
   EXPECT_EQ(8u, count);
   EXPECT_EQ(VK_SUCCESS, statistics(cp, 0, &count, &stats));
   EXPECT_STREQ("Workgroup Memory Size", stats[7].name);
   count = 3;
   EXPECT_EQ(VK_INCOMPLETE, statistics(cp, 0, &count, &stats));
   EXPECT_EQ(3u, count);
}

TEST_F(Executables, InternalRepresentationsOnlyWhenCaptured)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   graphics_desc g(module(1), module(2));
   VkPipeline plain;
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &plain));
   for (uint32_t e = 0; e < 3; e++) {
      uint32_t count = 5;
      EXPECT_EQ(VK_SUCCESS, representations(plain, e, &count, nullptr));
      EXPECT_EQ(0u, count);
   }

   // Captured: the cache is not consulted, the IR and the listing are kept.
   g.info.flags = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
   const size_t compiled_before = g_compiles.size();
   VkPipeline captured;
   ASSERT_EQ(VK_SUCCESS, graphics(&g.info, 1, &captured));
   EXPECT_EQ(compiled_before + 2, g_compiles.size());
   for (uint32_t e = 0; e < 3; e++) {
      const auto t = texts(captured, e);
      ASSERT_EQ(2u, t.size());
      EXPECT_EQ("Final NIR", t[0].first);
      EXPECT_NE(std::string::npos, t[0].second.find("shader")) << t[0].second;
      EXPECT_EQ("GEN Assembly", t[1].first);
      // The vertex kernel moves its outputs into the URB write's payload; the fragment
      // kernels of the empty shader end their threads with a render-target write.
      EXPECT_NE(std::string::npos, t[1].second.find(e == 0 ? "mov" : "sendc")) << t[1].second;
      EXPECT_EQ(std::string::npos, t[1].second.find("Push constant ranges:"))
         << "no push range, no header";
      // One kernel per listing, one line per instruction (a send's message description goes
      // on an indented line of its own): the SIMD8 fragment listing does not run on into the
      // SIMD16 kernel stored after it.
      uint32_t stat_count = 0;
      std::vector<VkPipelineExecutableStatisticKHR> stats;
      ASSERT_EQ(VK_SUCCESS, statistics(captured, e, &stat_count, nullptr));
      ASSERT_EQ(VK_SUCCESS, statistics(captured, e, &stat_count, &stats));
      uint64_t lines = 0;
      std::istringstream listing(t[1].second);
      for (std::string line; std::getline(listing, line);)
         lines += !line.empty() && line[0] != ' ';
      EXPECT_EQ(stats[0].value.u64, lines) << "executable " << e << ":\n" << t[1].second;
   }

   // A compute kernel's listing stops at the send that ends the thread: its last line.
   compute_desc c(module(3));
   c.info.flags = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
   VkPipeline cp;
   ASSERT_EQ(VK_SUCCESS, compute(&c.info, 1, &cp));
   const auto ct = texts(cp, 0);
   ASSERT_EQ(2u, ct.size());
   std::string kernel_listing = ct[1].second;
   while (!kernel_listing.empty() && kernel_listing.back() == '\n')
      kernel_listing.pop_back();
   const size_t eot = kernel_listing.find("EOT");
   ASSERT_NE(std::string::npos, eot) << kernel_listing;
   EXPECT_EQ(std::string::npos, kernel_listing.find('\n', eot)) << kernel_listing;

   // A buffer one byte too small: a truncated copy and VK_INCOMPLETE.
   uint32_t count = 2;
   VkPipelineExecutableInternalRepresentationKHR reps[2] = {
      {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INTERNAL_REPRESENTATION_KHR},
      {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INTERNAL_REPRESENTATION_KHR}};
   ASSERT_EQ(VK_SUCCESS, representations(captured, 0, &count, reps));
   const size_t full = reps[1].dataSize;
   std::vector<char> a(reps[0].dataSize), b(full - 1, 'x');
   reps[0].pData = a.data();
   reps[1].pData = b.data();
   reps[1].dataSize = full - 1;
   EXPECT_EQ(VK_INCOMPLETE, representations(captured, 0, &count, reps));
   EXPECT_EQ(full - 1, reps[1].dataSize);
   const std::string listing = texts(captured, 0)[1].second;
   EXPECT_EQ(listing.substr(0, full - 1), std::string(b.data(), full - 1));

   // Only one slot: the first text, and VK_INCOMPLETE for the one left out.
   count = 1;
   EXPECT_EQ(VK_INCOMPLETE, representations(captured, 0, &count, reps));
   EXPECT_EQ(1u, count);
}

TEST_F(Executables, PushRangesHeadTheListing)
{
   ASSERT_EQ(VK_SUCCESS, make(kGen8));
   struct row {
      ozk_push_range range;
      const char *line;
   };
   const row rows[] = {
      {{0, OZK_BIND_SET_PUSH_CONSTANTS, 0, 0, 2}, "    RANGE0 (64B): Vulkan push constants and API params\n"},
      {{3, OZK_BIND_SET_DESCRIPTOR_BUFFER, 0, 1, 1}, "    RANGE0 (32B): Descriptor buffer for set 3 (start=32B)\n"},
      {{0, OZK_BIND_SET_SHADER_CONSTANTS, 0, 2, 1}, "    RANGE0 (32B): Inline shader constant data (start=64B)\n"},
      {{0, OZK_BIND_SET_NULL, 0, 0, 1}, "    RANGE0 (32B): NULL\n"},
      {{5, 1, 0, 3, 4}, "    RANGE0 (128B): UBO (set=1 binding=5 start=96B)\n"},
   };
   uint32_t id = 0;
   for (const row &r : rows) {
      g_push_range = r.range;
      compute_desc c(module(id++));
      c.info.flags = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
      VkPipeline p;
      ASSERT_EQ(VK_SUCCESS, compute(&c.info, 1, &p));
      const auto t = texts(p, 0);
      ASSERT_EQ(2u, t.size());
      EXPECT_EQ(0u, t[1].second.find(std::string("Push constant ranges:\n") + r.line + "\n"))
         << t[1].second;
   }
}

} // namespace
