// A draw's pixels by screen tiles through the real Vulkan loader on korva-sim, on generations 7,
// 7.5 and 8: sixty overlapping triangles of their own depths and translucent colours over a
// 100x70 target (seven tiles across, five down), blended over what is there, depth-tested with
// depth writes, and counting in the stencil (incremented where they pass, zeroed where the depth
// test fails), so that every pixel's result depends on the order its triangles come in. Drawn
// as one draw at 1, 2 and 8 host threads (korva_sim_set_host_threads), the colour, depth and
// stencil and the occlusion query's count are bit for bit those of the same triangles drawn a
// draw each on one host thread: with one sample, four samples (colour resolved), with the
// tests before the shader, with the back faces' stencil counting down (each triangle's facing
// reaches its pixels' tests), and with small triangles in two groups at the sides, so that the
// columns of tiles between them hold none.
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "loader_kit.h"
#include "tiles_early_frag.spv.h"
#include "tiles_frag.spv.h"
#include "tiles_vert.spv.h"
#include "transfer_device.h"

namespace {

constexpr uint32_t W = 100, H = 70, TRIANGLES = 60;
constexpr VkFormat COLOUR = VK_FORMAT_R8G8B8A8_UNORM;

struct vertex {
   float x, y, z, w, r, g, b, a;
};

// The triangles: corners anywhere a little past the target, depths in [0, 1), colours with alpha
// from 0.25 to 0.75; some wound each way (none is culled). Apart, each is a few pixels across,
// centred in the left or the right quarter of the target, clear of the tiles from x = 32 to 64.
std::vector<vertex> triangles(bool apart)
{
   uint32_t seed = 12345;
   auto next = [&] {
      seed = seed * 1664525u + 1013904223u;
      return (float)(seed >> 8) / 16777216.0f;
   };
   std::vector<vertex> out;
   for (uint32_t t = 0; t < TRIANGLES; t++) {
      const float z = next(), r = next(), g = next(), b = next(), a = 0.25f + 0.5f * next();
      if (!apart) {
         for (int k = 0; k < 3; k++)
            out.push_back({2.4f * next() - 1.2f, 2.4f * next() - 1.2f, z, 1, r, g, b, a});
         continue;
      }
      const float x = (t % 2 ? 1.0f : -1.0f) * (0.55f + 0.4f * next()), y = 1.8f * next() - 0.9f;
      for (int k = 0; k < 3; k++)
         out.push_back({x + 0.1f * next() - 0.05f, y + 0.1f * next() - 0.05f, z, 1, r, g, b, a});
   }
   return out;
}

struct case_row {
   const char *what;
   VkSampleCountFlagBits samples;
   bool early;
   bool apart = false; // small triangles at the sides
   // The back faces' stencil decremented where the tests pass, so that each pixel's stencil
   // follows the facing of every triangle it takes.
   bool two_sided = false;
};
const case_row kCases[] = {
   {"one sample", VK_SAMPLE_COUNT_1_BIT, false},
   {"four samples", VK_SAMPLE_COUNT_4_BIT, false},
   {"early tests", VK_SAMPLE_COUNT_1_BIT, true},
   {"triangles apart", VK_SAMPLE_COUNT_1_BIT, false, true},
   {"two-sided stencil", VK_SAMPLE_COUNT_1_BIT, false, false, true},
   {"two-sided stencil, early tests", VK_SAMPLE_COUNT_1_BIT, true, false, true},
};

// What a rendering leaves: the colour (resolved), the depth and stencil (one sample only) and
// the samples that passed.
struct result {
   std::vector<uint8_t> colour, depth, stencil;
   uint64_t passed = 0;
};

class PixelTiles : public transfer_device {
 protected:
   VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE, fs_early = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   std::vector<VkPipeline> pipelines;
   VkQueryPool queries = VK_NULL_HANDLE;
   VkFormat depth_format = VK_FORMAT_UNDEFINED;
   uint32_t depth_bytes = 4;
   void (*set_host_threads)(uint32_t) = nullptr;

   void SetUp() override
   {
      transfer_device::SetUp();
      if (HasFatalFailure())
         return;
      set_host_threads = (void (*)(uint32_t))dlsym(RTLD_DEFAULT, "korva_sim_set_host_threads");
      ASSERT_NE(set_host_threads, nullptr) << "korva-sim is preloaded";
      ASSERT_EQ(loader_kit::shader_module(device, tiles_vert, sizeof(tiles_vert), &vs), VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, tiles_frag, sizeof(tiles_frag), &fs), VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, tiles_early_frag, sizeof(tiles_early_frag), &fs_early), VK_SUCCESS);
      VkPipelineLayoutCreateInfo li = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &li, nullptr, &layout), VK_SUCCESS);
      VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
      qi.queryType = VK_QUERY_TYPE_OCCLUSION;
      qi.queryCount = 1;
      ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &queries), VK_SUCCESS);
      for (VkFormat f : {VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT})
         if (optimal_features(f, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
            depth_format = f;
            break;
         }
      ASSERT_NE(depth_format, VK_FORMAT_UNDEFINED) << "a depth and stencil format";
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkPipeline p : pipelines)
            dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
         dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, queries, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         for (VkShaderModule m : {vs, fs, fs_early})
            dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
      }
      if (set_host_threads)
         set_host_threads(0);
      transfer_device::TearDown();
   }

   // Blending source over destination, depth LESS with writes, the stencil incremented where
   // both tests pass and zeroed where the depth test fails.
   VkPipeline pipeline(const case_row &c)
   {
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(vs, c.early ? fs_early : fs, stages);
      const VkVertexInputBindingDescription binding = {0, sizeof(vertex), VK_VERTEX_INPUT_RATE_VERTEX};
      const VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                               {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16}};
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      vi.vertexBindingDescriptionCount = 1;
      vi.pVertexBindingDescriptions = &binding;
      vi.vertexAttributeDescriptionCount = 2;
      vi.pVertexAttributeDescriptions = attributes;
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      loader_kit::target_64_state t;
      t.viewport = {0, 0, (float)W, (float)H, 0, 1};
      t.scissor = {{0, 0}, {W, H}};
      t.multisample.rasterizationSamples = c.samples;
      t.attachment = {VK_TRUE,
                      VK_BLEND_FACTOR_SRC_ALPHA,
                      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                      VK_BLEND_OP_ADD,
                      VK_BLEND_FACTOR_ONE,
                      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                      VK_BLEND_OP_ADD,
                      0xf};
      VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
      ds.depthTestEnable = ds.depthWriteEnable = VK_TRUE;
      ds.depthCompareOp = VK_COMPARE_OP_LESS;
      ds.stencilTestEnable = VK_TRUE;
      ds.front = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_INCREMENT_AND_WRAP, VK_STENCIL_OP_ZERO, VK_COMPARE_OP_ALWAYS,
                  0xff, 0xff, 0};
      ds.back = ds.front;
      if (c.two_sided)
         ds.back.passOp = VK_STENCIL_OP_DECREMENT_AND_WRAP;
      VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
      rendering.colorAttachmentCount = 1;
      rendering.pColorAttachmentFormats = &COLOUR;
      rendering.depthAttachmentFormat = rendering.stencilAttachmentFormat = depth_format;
      VkGraphicsPipelineCreateInfo gi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering};
      gi.stageCount = 2;
      gi.pStages = stages;
      gi.pVertexInputState = &vi;
      gi.pInputAssemblyState = &ia;
      t.apply(&gi);
      gi.pDepthStencilState = &ds;
      gi.layout = layout;
      VkPipeline p = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &gi, nullptr, &p),
                VK_SUCCESS);
      pipelines.push_back(p);
      return p;
   }

   void to_transfer_src(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspects, VkImageLayout from)
   {
      change_layout(cb, image, aspects, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_ACCESS_TRANSFER_READ_BIT);
   }

   VkBuffer read_back(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, uint32_t bytes)
   {
      const VkBuffer b = buffer(W * H * bytes);
      VkBufferImageCopy r = {};
      r.imageSubresource = {aspect, 0, 0, 1};
      r.imageExtent = {W, H, 1};
      download(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b, r);
      return b;
   }

   // Draws the triangles over a cleared target, in one draw or a draw each, at `host_threads`
   // host threads.
   result render(const case_row &c, VkPipeline p, bool one_draw, uint32_t host_threads)
   {
      set_host_threads(host_threads);
      const std::vector<vertex> tri = triangles(c.apart);
      const VkBuffer vertices = buffer(tri.size() * sizeof(vertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
      memcpy(host(vertices), tri.data(), tri.size() * sizeof(vertex));
      const VkCommandBuffer cb = begin();
      const VkImage colour = image(VK_IMAGE_TYPE_2D, COLOUR, {W, H, 1}, 1, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, c.samples);
      const VkImage depth =
         image(VK_IMAGE_TYPE_2D, depth_format, {W, H, 1}, 1, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, c.samples);
      const VkImageAspectFlags ds_aspects = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
      to_layout(cb, colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      to_layout(cb, depth, ds_aspects, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      const VkClearColorValue grey = {{0.1f, 0.2f, 0.3f, 0.4f}};
      const VkClearDepthStencilValue far = {0.9f, 3};
      const VkImageSubresourceRange colour_range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      const VkImageSubresourceRange ds_range = {ds_aspects, 0, 1, 0, 1};
      dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cb, colour, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &grey, 1,
                                                            &colour_range);
      dfn<PFN_vkCmdClearDepthStencilImage>("vkCmdClearDepthStencilImage")(cb, depth, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                                          &far, 1, &ds_range);
      change_layout(cb, colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
      change_layout(cb, depth, ds_aspects, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
                    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
      dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, queries, 0, 1);
      VkRenderingAttachmentInfo ca = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      ca.imageView = view(colour, COLOUR, VK_IMAGE_ASPECT_COLOR_BIT);
      ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      ca.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      VkRenderingAttachmentInfo da = ca;
      da.imageView = view(depth, depth_format, ds_aspects);
      da.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
      VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
      ri.renderArea = {{0, 0}, {W, H}};
      ri.layerCount = 1;
      ri.colorAttachmentCount = 1;
      ri.pColorAttachments = &ca;
      ri.pDepthAttachment = ri.pStencilAttachment = &da;
      dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, queries, 0, VK_QUERY_CONTROL_PRECISE_BIT);
      dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
      const VkDeviceSize offset = 0;
      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vertices, &offset);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
      if (one_draw) {
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3 * TRIANGLES, 1, 0, 0);
      } else {
         for (uint32_t t = 0; t < TRIANGLES; t++)
            dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 3 * t, 0);
      }
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
      dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, queries, 0);
      to_transfer_src(cb, colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      VkImage single = colour;
      if (c.samples != VK_SAMPLE_COUNT_1_BIT) {
         single = image(VK_IMAGE_TYPE_2D, COLOUR, {W, H, 1});
         to_layout(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
         VkImageResolve r = {};
         r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
         r.extent = {W, H, 1};
         dfn<PFN_vkCmdResolveImage>("vkCmdResolveImage")(cb, colour, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, single,
                                                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
         to_transfer_src(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      }
      const VkBuffer colour_out = read_back(cb, single, VK_IMAGE_ASPECT_COLOR_BIT, 4);
      VkBuffer depth_out = VK_NULL_HANDLE, stencil_out = VK_NULL_HANDLE;
      if (c.samples == VK_SAMPLE_COUNT_1_BIT) {
         to_transfer_src(cb, depth, ds_aspects, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
         depth_out = read_back(cb, depth, VK_IMAGE_ASPECT_DEPTH_BIT, 4);
         stencil_out = read_back(cb, depth, VK_IMAGE_ASPECT_STENCIL_BIT, 1);
      }
      run(cb);
      result out;
      out.colour.assign(host(colour_out), host(colour_out) + W * H * 4);
      if (depth_out) {
         out.depth.assign(host(depth_out), host(depth_out) + W * H * 4);
         out.stencil.assign(host(stencil_out), host(stencil_out) + W * H);
      }
      EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(device, queries, 0, 1, sizeof(out.passed),
                                                                       &out.passed, 8,
                                                                       VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                VK_SUCCESS);
      set_host_threads(0);
      return out;
   }
};

TEST_F(PixelTiles, OneDrawAtEveryHostThreadCountLeavesWhatADrawEachDoes)
{
   for (const case_row &c : kCases) {
      const VkPipeline p = pipeline(c);
      const result want = render(c, p, false, 1);
      // The triangles meet: some pixels pass and some fail the depth test.
      EXPECT_GT(want.passed, 0u) << c.what;
      for (uint32_t threads : {1u, 2u, 8u}) {
         const result got = render(c, p, true, threads);
         EXPECT_TRUE(texels_equal(got.colour.data(), want.colour.data(), W, H, 1, 4)) << c.what << ", " << threads;
         EXPECT_TRUE(got.depth == want.depth) << c.what << ", " << threads << " host threads";
         EXPECT_TRUE(got.stencil == want.stencil) << c.what << ", " << threads << " host threads";
         EXPECT_EQ(got.passed, want.passed) << c.what << ", " << threads << " host threads";
      }
   }
}

} // namespace
