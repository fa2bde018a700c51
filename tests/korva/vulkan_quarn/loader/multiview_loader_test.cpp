// Multiview draws through the real Vulkan loader on one generation (the scenario ctest gives):
// a render pass of views 0 and 2 of a three-layer target, drawn by instanced indexed, indirect
// and indexed indirect draws, through tessellation, and by a vertex stage that writes no
// position. Every instance covers a cell of its own in the row of its view, coloured by the
// instance and by the view each stage saw; each view's layer is read back and checked against
// the host's picture of it.
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "loader_kit.h"
#include "multiview_frag.spv.h"
#include "multiview_no_position_vert.spv.h"
#include "multiview_tesc.spv.h"
#include "multiview_tese.spv.h"
#include "multiview_vert.spv.h"
#include "transfer_device.h"

namespace {

// The mask 0x5 is binary 101. Leaving out view 1 makes the view index differ from a running count
// of views, so a view drawn into the wrong layer shows. Cells are 16 pixels wide, four to a row;
// with three instances the last column stays clear, and so does the last row, as there is no view
// 3.
constexpr uint32_t SIZE = 64, LAYERS = 3, VIEW_MASK = 0x5, INSTANCES = 3;
constexpr VkFormat FORMAT = VK_FORMAT_R8G8B8A8_UNORM;

enum class draw_kind { indexed, indirect, indexed_indirect, tessellation, no_position };

struct multiview_case {
   const char *name;
   draw_kind kind;
};

const multiview_case cases[] = {
   {"instanced indexed draw", draw_kind::indexed},
   {"instanced indirect draw", draw_kind::indirect},
   {"instanced indexed indirect draw", draw_kind::indexed_indirect},
   {"tessellation", draw_kind::tessellation},
   {"vertex stage writing no position", draw_kind::no_position},
};

// A test calls make_target() once, then make_pipeline() before it records draws, since these use
// the members the two fill in. The handles start as null, so TearDown() copes with a test that
// stopped at any point.
class Multiview : public transfer_device {
 protected:
   // Members rather than locals because device_features() returns a pointer to them, and because
   // the tests read them afterwards to see what was enabled.
   VkPhysicalDeviceVulkan11Features features11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   VkRenderPass pass = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkImage target = VK_NULL_HANDLE;

   // The same two structures first receive what the device reports and then carry the request.
   // Only features the tests use are asked for, and each only if reported, so device creation does
   // not fail for lack of one.
   const void *device_features() override
   {
      features.pNext = &features11;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      // Copied out before the structures are cleared for the request.
      const VkPhysicalDeviceFeatures reported = features.features;
      const VkPhysicalDeviceVulkan11Features have11 = features11;
      features.features = {};
      features.features.tessellationShader = reported.tessellationShader;
      // Needed for queries begun with the precise flag.
      features.features.occlusionQueryPrecise = reported.occlusionQueryPrecise;
      // Resets every other field as well as its pNext. The chain from `features` holds, because
      // its own pNext is not touched and still points at this member.
      features11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
      features11.multiview = have11.multiview;
      features11.multiviewTessellationShader = have11.multiviewTessellationShader;
      return &features;
   }

   void TearDown() override
   {
      if (device) {
         // Vulkan forbids destroying objects that submitted work still uses, and a failed test may
         // leave some running.
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
      }
      // Comes last, because the calls above still need the device.
      transfer_device::TearDown();
   }

   // The three-layer target, its view, the render pass of the views and the framebuffer.
   void make_target()
   {
      target = image(VK_IMAGE_TYPE_2D, FORMAT, {SIZE, SIZE, 1}, 1, LAYERS,
                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
      ASSERT_NE(target, VK_NULL_HANDLE);
      VkImageViewCreateInfo vci = loader_kit::colour_view(target, FORMAT);
      // View n is drawn into layer n of the attachment, so the view has to cover all three layers
      // for view 2 to have a target, even though layer 1 is not drawn.
      vci.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      vci.subresourceRange.layerCount = LAYERS;
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view), VK_SUCCESS);
      loader_kit::colour_pass_state rp(FORMAT, VK_ATTACHMENT_LOAD_OP_CLEAR);
      const uint32_t mask = VIEW_MASK;
      VkRenderPassMultiviewCreateInfo mv = {VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO};
      // One mask for each subpass, and the pass has a single one. `mask` and `mv` are only pointed
      // at, so they must live until the pass is created.
      mv.subpassCount = 1;
      mv.pViewMasks = &mask;
      rp.info.pNext = &mv;
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      ASSERT_EQ(loader_kit::target_64_framebuffer(device, pass, view, &framebuffer), VK_SUCCESS);
      // Left empty: the stages get no descriptors and no push constants, and tell instances and
      // views apart by their built-in inputs.
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout), VK_SUCCESS);
   }

   // The pipeline of the case's stages, triangle lists (or patches of three).
   VkResult make_pipeline(draw_kind kind)
   {
      struct module_of {
         VkShaderStageFlagBits stage;
         const uint32_t *words;
         size_t bytes;
      };
      // Only the stages before the fragment stage vary; the fragment module is shared, so the
      // drawn cases can be held to one expected picture.
      std::vector<module_of> wanted;
      if (kind == draw_kind::no_position)
         wanted.push_back({VK_SHADER_STAGE_VERTEX_BIT, multiview_no_position_vert, sizeof(multiview_no_position_vert)});
      else
         wanted.push_back({VK_SHADER_STAGE_VERTEX_BIT, multiview_vert, sizeof(multiview_vert)});
      if (kind == draw_kind::tessellation) {
         wanted.push_back({VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, multiview_tesc, sizeof(multiview_tesc)});
         wanted.push_back({VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, multiview_tese, sizeof(multiview_tese)});
      }
      wanted.push_back({VK_SHADER_STAGE_FRAGMENT_BIT, multiview_frag, sizeof(multiview_frag)});
      std::vector<VkShaderModule> modules;
      std::vector<VkPipelineShaderStageCreateInfo> stages;
      for (const module_of &m : wanted) {
         VkShaderModule module = VK_NULL_HANDLE;
         // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be
         // used in a function returning VkResult.
         EXPECT_EQ(loader_kit::shader_module(device, m.words, m.bytes, &module), VK_SUCCESS);
         modules.push_back(module);
         VkPipelineShaderStageCreateInfo s = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
         s.stage = m.stage;
         s.module = module;
         s.pName = "main";
         stages.push_back(s);
      }
      const bool tess = kind == draw_kind::tessellation;
      loader_kit::target_64_pipeline p(stages.data(), uint32_t(stages.size()),
                                       tess ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                                       layout, pass);
      // Declared outside any branch so that it is still alive when the pipeline is created; the
      // pointer is set only with tessellation stages.
      VkPipelineTessellationStateCreateInfo ts = {VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
      ts.patchControlPoints = 3;
      p.info.pTessellationState = tess ? &ts : nullptr;
      // Overwrites the member, so the previous pipeline has to be destroyed first, as the loop
      // over the cases does.
      const VkResult r = dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1,
                                                                                       &p.info, nullptr, &pipeline);
      // A pipeline does not need its shader modules once it has been created, so they go whether
      // or not creation succeeded.
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
      return r;
   }

   // Records the case's draw of INSTANCES instances (two patches for tessellation) and the copy
   // of every layer into `pixels`.
   void draw(draw_kind kind, VkBuffer pixels)
   {
      // Indices equal to the vertex numbers make an indexed draw fetch the same six vertices as a
      // plain one, which lets every kind share the expected picture.
      const uint32_t indices[6] = {0, 1, 2, 3, 4, 5};
      const VkBuffer index_buffer = buffer(sizeof(indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
      memcpy(host(index_buffer), indices, sizeof(indices));
      // The two commands differ in layout: the indexed one has an extra vertex offset and takes 20
      // bytes against 16. At offset 16 the longer one ends at byte 36, well inside the 64-byte
      // buffer.
      const VkDrawIndexedIndirectCommand indexed = {6, INSTANCES, 0, 0, 0};
      const VkDrawIndirectCommand plain = {6, INSTANCES, 0, 0};
      const VkBuffer args = buffer(64, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
      // At an offset, so that the draw must read from where it is told.
      if (kind == draw_kind::indexed_indirect)
         memcpy(host(args) + 16, &indexed, sizeof(indexed));
      else
         memcpy(host(args) + 16, &plain, sizeof(plain));

      const VkCommandBuffer cb = begin();
      // All zero, the value expected_pixel() gives for pixels outside the cells.
      const VkClearValue clear = {};
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {SIZE, SIZE}};
      rbi.clearValueCount = 1;
      rbi.pClearValues = &clear;
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      // Bound for every kind; the draws that are not indexed ignore it.
      dfn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb, index_buffer, 0, VK_INDEX_TYPE_UINT32);
      switch (kind) {
      case draw_kind::indexed: dfn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, 6, INSTANCES, 0, 0, 0); break;
      // One command read from offset 16. The stride of 0 is allowed because it matters only with
      // more than one command.
      case draw_kind::indirect: dfn<PFN_vkCmdDrawIndirect>("vkCmdDrawIndirect")(cb, args, 16, 1, 0); break;
      case draw_kind::indexed_indirect:
         dfn<PFN_vkCmdDrawIndexedIndirect>("vkCmdDrawIndexedIndirect")(cb, args, 16, 1, 0);
         break;
      case draw_kind::tessellation:
      // Six vertices are two triangles, or with tessellation two patches of three control points,
      // for each instance.
      case draw_kind::no_position: dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, INSTANCES, 0, 0); break;
      }
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      // The copy below reads the image as a transfer source, so the layout has to change after the
      // pass ends and before the copy is recorded.
      change_layout(cb, target, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      VkBufferImageCopy region = {};
      // Takes all three layers in one region. The row length and image height stay 0, which means
      // tightly packed, so layer v starts at byte v * 64 * 64 * 4: layer 2 at 32768.
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, LAYERS};
      region.imageExtent = {SIZE, SIZE, 1};
      download(cb, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, pixels, region);
      run(cb);
   }
};

// The colour pixel (x, y) of view `v` must have: the cell of instance i in row v holds the
// instance and the view, every other pixel the clear colour.
uint32_t expected_pixel(uint32_t x, uint32_t y, uint32_t v)
{
   // Pixel (20, 40) of view 2 is in column 1 and row 2, so it belongs to instance 1 and must be
   // drawn. The same pixel of view 0 is clear, because its row is not 0.
   const uint32_t instance = x / 16, row = y / 16;
   if (row != v || instance >= INSTANCES)
      return 0;
   // Red is the lowest byte. For instance 1 in view 2 red is 80 and green and blue are 120, which
   // gives 0xff787850. Adding one before the multiplication keeps instance 0 and view 0 apart from
   // the clear colour, and the largest value, 120, fits a byte.
   return (instance + 1) * 40 | (v + 1) * 40 << 8 | (v + 1) * 40 << 16 | 0xffu << 24;
}

TEST_F(Multiview, EveryViewOfEveryDrawKindIsDrawnIntoItsLayer)
{
   if (!features11.multiview)
      GTEST_SKIP() << "the device does not report multiview";
   make_target();
   // A failed ASSERT inside make_target() returns only from that function, so the test has to stop
   // itself here.
   ASSERT_FALSE(HasFatalFailure());
   for (const multiview_case &c : cases) {
      SCOPED_TRACE(c.name);
      // Passed over without a skip, so the remaining cases still run on a device without
      // tessellation or without its use in multiview.
      if (c.kind == draw_kind::tessellation &&
          (!features.features.tessellationShader || !features11.multiviewTessellationShader))
         continue;
      ASSERT_EQ(make_pipeline(c.kind), VK_SUCCESS);
      const VkBuffer pixels = buffer(4 * SIZE * SIZE * LAYERS);
      // A filler that is neither the clear colour nor any expected one, so pixels the copy never
      // wrote count as wrong.
      memset(host(pixels), 0xcd, 4 * SIZE * SIZE * LAYERS);
      draw(c.kind, pixels);
      ASSERT_FALSE(HasFatalFailure());
      // The next case stores its pipeline in the same member. Setting it to null keeps TearDown()
      // from destroying this one a second time. The draw must have finished on the GPU by now.
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
      pipeline = VK_NULL_HANDLE;
      // Without a position nothing defined is drawn: the draw only has to run.
      if (c.kind == draw_kind::no_position)
         continue;
      const uint8_t *got = host(pixels);
      for (uint32_t v = 0; v < LAYERS; v++) {
         // Layer 1 is outside the mask: the pass neither clears nor draws it, so its contents are
         // undefined and cannot be compared.
         if (!(VIEW_MASK >> v & 1))
            continue;
         // Stops after eight wrong pixels in a view, so that a wholly wrong layer does not flood
         // the log with 4096 failures.
         uint32_t wrong = 0;
         for (uint32_t y = 0; y < SIZE && wrong < 8; y++)
            for (uint32_t x = 0; x < SIZE && wrong < 8; x++) {
               uint32_t texel;
               // Layers follow one another, each 64 rows of 64 texels. Pixel (20, 40) of view 2 is
               // texel (2 * 64 + 40) * 64 + 20 = 10772, at byte 43088.
               memcpy(&texel, got + 4 * ((v * SIZE + y) * SIZE + x), 4);
               const uint32_t want = expected_pixel(x, y, v);
               if (texel != want) {
                  wrong++;
                  ADD_FAILURE() << "view " << v << " pixel (" << x << ", " << y << "): 0x" << std::hex << texel
                                << ", want 0x" << want;
               }
            }
      }
   }
}

// Occlusion queries around an instanced draw in the multiview pass, precise and not, read back
// with vkGetQueryPoolResults (waiting, with availability) and copied by vkCmdCopyQueryPoolResults
// with availability, several times over: each of the query's consecutive queries (one per view)
// is available, and their sum counts every sample the views drew (3 cells of 16x16 pixels in each
// of the 2 views), or is non-zero for an imprecise query.
TEST_F(Multiview, OcclusionQueriesCountEveryViewAndAreAvailable)
{
   if (!features11.multiview)
      GTEST_SKIP() << "the device does not report multiview";
   make_target();
   ASSERT_FALSE(HasFatalFailure());
   ASSERT_EQ(make_pipeline(draw_kind::indexed), VK_SUCCESS);
   // A query begun in a multiview subpass takes one consecutive query for each view in the mask.
   // The mask has two bits set, so the one begun at index 1 takes 1 and 2, and the pool needs
   // three.
   constexpr uint32_t views = 2, queries = 1 + views; // query 0 stays outside the pass
   // 2 views * 3 instances * 256 pixels = 1536 samples.
   const uint64_t samples = uint64_t(views) * INSTANCES * 16 * 16;
   VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   qi.queryType = VK_QUERY_TYPE_OCCLUSION;
   qi.queryCount = queries;
   VkQueryPool pool = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &pool), VK_SUCCESS);
   const uint32_t indices[6] = {0, 1, 2, 3, 4, 5};
   const VkBuffer index_buffer = buffer(sizeof(indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
   memcpy(host(index_buffer), indices, sizeof(indices));
   // Each query takes 16 bytes, a 64-bit count followed by a 64-bit availability, which is also
   // the stride of both ways of reading.
   const VkBuffer copied = buffer(16 * queries);
   for (const bool precise : {true, false}) {
      // Every round uses the same queries again, which shows whether the reset really clears the
      // counts and availability of the round before.
      for (uint32_t round = 0; round < 4; round++) {
         SCOPED_TRACE(std::string(precise ? "precise" : "imprecise") + ", round " + std::to_string(round));
         // Makes a result that was not copied show up, as its availability would not be 1.
         memset(host(copied), 0xee, 16 * queries);
         const VkCommandBuffer cb = begin();
         // A query must be reset before it is begun again, and the reset is not allowed inside a
         // render pass.
         dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, pool, 0, queries);
         const VkClearValue clear = {};
         VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
         rbi.renderPass = pass;
         rbi.framebuffer = framebuffer;
         rbi.renderArea = {{0, 0}, {SIZE, SIZE}};
         rbi.clearValueCount = 1;
         rbi.pClearValues = &clear;
         dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
         dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
         dfn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb, index_buffer, 0, VK_INDEX_TYPE_UINT32);
         // Must end in the same subpass it begins in. Only index 1 is named here and at the end;
         // the query of the second view follows from the mask.
         dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, 1, precise ? VK_QUERY_CONTROL_PRECISE_BIT : 0);
         dfn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, 6, INSTANCES, 0, 0, 0);
         dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, 1);
         dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
         // Query 0, begun and ended outside the pass around nothing, counts 0 and is one query.
         dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, pool, 0, 0);
         dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, pool, 0);
         // The copy has to be recorded outside the render pass. The wait flag holds it until the
         // results are available, so the values are final without a barrier of their own.
         dfn<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(
            cb, pool, 0, queries, copied, 0, 16,
            VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
         // Makes the copied results visible to the host, which reads them through the mapped
         // buffer after the run.
         VkMemoryBarrier to_host = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
         to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
         to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
         dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                               VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0, nullptr,
                                                               0, nullptr);
         run(cb);
         ASSERT_FALSE(HasFatalFailure());
         uint64_t read[2 * queries] = {};
         // With the wait flag the call returns only once the results are available, so success is
         // the one acceptable code. Pairs are laid out as in the copied buffer.
         ASSERT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                      device, pool, 0, queries, sizeof(read), read, 16,
                      VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT),
                   VK_SUCCESS);
         uint64_t got[2 * queries];
         memcpy(got, host(copied), sizeof(got));
         // Both arrays hold count and availability in turn, so query q has its count at 2 * q and
         // its availability at 2 * q + 1.
         for (const auto &[how, values] : {std::pair<const char *, const uint64_t *>{"read", read},
                                           std::pair<const char *, const uint64_t *>{"copied", got}}) {
            uint64_t sum = 0;
            // Only the sum is checked, because Vulkan leaves open how the count is spread over the
            // views' queries: a driver may put the total in the first and zero in the rest. Each
            // must still be available.
            for (uint32_t q = 1; q < queries; q++) {
               EXPECT_EQ(values[2 * q + 1], 1u) << how << ": the availability of query " << q;
               sum += values[2 * q];
            }
            EXPECT_EQ(values[0], 0u) << how << ": query 0 drew nothing";
            EXPECT_EQ(values[1], 1u) << how << ": the availability of query 0";
            // Without the precise flag Vulkan promises only that the result is non-zero when
            // samples passed, so the exact 1536 cannot be asked for.
            if (precise)
               EXPECT_EQ(sum, samples) << how << ": the samples of every view";
            else
               EXPECT_NE(sum, 0u) << how;
         }
      }
   }
   dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, pool, nullptr);
}

} // namespace
