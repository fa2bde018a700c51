// Clip and cull distances through the real Vulkan loader on one generation (the scenario ctest
// gives): two quads side by side over the 64x64 target, drawn by pipelines whose vertex stage
// writes the distances (with no tessellation, or passed on through the control and evaluation
// stages) or whose evaluation stage writes them, one clip distance, one cull distance, or five and
// three (more than a VUE slot holds). Clip distance 0 keeps x <= 0.5 in device coordinates, cull
// distance 0 culls the left quad; every row must hold exactly the columns they leave.
#include <cstring>
#include <string>
#include <vector>

#include "loader_kit.h"
#include "transfer_device.h"

#include "clip_cull_c1_pass_tesc.spv.h"
#include "clip_cull_c1_pass_tese.spv.h"
#include "clip_cull_c1_write_tese.spv.h"
#include "clip_cull_c1_write_vert.spv.h"
#include "clip_cull_c5k3_pass_tesc.spv.h"
#include "clip_cull_c5k3_pass_tese.spv.h"
#include "clip_cull_c5k3_write_tese.spv.h"
#include "clip_cull_c5k3_write_vert.spv.h"
#include "clip_cull_frag.spv.h"
#include "clip_cull_k1_pass_tesc.spv.h"
#include "clip_cull_k1_pass_tese.spv.h"
#include "clip_cull_k1_write_tese.spv.h"
#include "clip_cull_k1_write_vert.spv.h"
#include "clip_cull_plain_tesc.spv.h"
#include "clip_cull_plain_tese.spv.h"
#include "clip_cull_plain_vert.spv.h"

namespace {

// The helpers target_64_framebuffer and target_64_pipeline take no size argument, so this value
// has to agree with them. The column bounds 32 and 48 in the test are also worked out for a width
// of 64.
constexpr uint32_t SIZE = 64;

// A borrowed view of a shader's words. The length is in bytes, as loader_kit::shader_module takes
// it, not in words.
struct spirv {
   const uint32_t *words;
   size_t bytes;
};

// The argument must be the array itself: on a pointer, sizeof would give the pointer's size and
// cut the shader short.
#define SPIRV(name) spirv{name, sizeof(name)}

// One set of distances: how many of each, and the shaders that write or pass them on.
struct distance_set {
   const char *name;
   // These flags pick both the device features a set needs and the columns the test expects, so
   // they must match what the shaders declare.
   bool clips, culls;
   spirv write_vert, pass_tesc, pass_tese, write_tese;
};

const distance_set sets[] = {
   {"one clip distance", true, false, SPIRV(clip_cull_c1_write_vert), SPIRV(clip_cull_c1_pass_tesc),
    SPIRV(clip_cull_c1_pass_tese), SPIRV(clip_cull_c1_write_tese)},
   {"one cull distance", false, true, SPIRV(clip_cull_k1_write_vert), SPIRV(clip_cull_k1_pass_tesc),
    SPIRV(clip_cull_k1_pass_tese), SPIRV(clip_cull_k1_write_tese)},
   {"five clip and three cull distances", true, true, SPIRV(clip_cull_c5k3_write_vert),
    SPIRV(clip_cull_c5k3_pass_tesc), SPIRV(clip_cull_c5k3_pass_tese), SPIRV(clip_cull_c5k3_write_tese)},
};

// Which stage writes the distances.
enum class writer { vertex, vertex_through_tessellation, evaluation };

const struct {
   const char *name;
   writer by;
} writers[] = {
   {"vertex stage", writer::vertex},
   {"vertex stage, passed on through tessellation", writer::vertex_through_tessellation},
   {"evaluation stage", writer::evaluation},
};

// Handles start null so that TearDown can pass them on even when make_target stopped halfway:
// Vulkan's destroy functions ignore null handles.
class ClipCull : public transfer_device {
 protected:
   // A member rather than a local, because device_features returns its address and the test later
   // reads from it which features were requested.
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   VkImage target = VK_NULL_HANDLE;
   VkImageView target_view = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;

   // Uses one structure twice: first to receive what the device supports, then, cleared, to
   // request just the three features these pipelines may need.
   const void *device_features() override
   {
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      // The copy must be taken before the clearing below, which wipes the query's answer.
      const VkPhysicalDeviceFeatures have = features.features;
      features.features = {};
      // Copying the reported value instead of writing VK_TRUE keeps device creation from failing
      // where a feature is absent; the test then skips the cases that need it.
      features.features.tessellationShader = have.tessellationShader;
      features.features.shaderClipDistance = have.shaderClipDistance;
      features.features.shaderCullDistance = have.shaderCullDistance;
      return &features;
   }

   // The objects made here go before the base class's teardown, and after the device is idle,
   // since none may be destroyed while submitted work still uses it.
   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
      }
      transfer_device::TearDown();
   }

   // Returns void because the ASSERT macros need it. They leave only this function, so the caller
   // has to check HasFatalFailure afterwards.
   void make_target()
   {
      target = image(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {SIZE, SIZE, 1}, 1, 1,
                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
      ASSERT_NE(target, VK_NULL_HANDLE);
      target_view = view(target, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
      // Clearing on load gives pixels that no triangle covers a known value, the 0 that the test
      // wants outside the kept columns.
      loader_kit::colour_pass_state rp(VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_CLEAR);
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      ASSERT_EQ(loader_kit::target_64_framebuffer(device, pass, target_view, &framebuffer), VK_SUCCESS);
      // Left empty: the pipelines use no descriptors and no push constants.
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout), VK_SUCCESS);
   }

   // Failures are recorded with EXPECT, as ASSERT cannot return from a function with a result; a
   // pipeline that could not be made comes back as a null handle, which the caller checks.
   VkPipeline make_pipeline(const distance_set &d, writer by)
   {
      struct stage {
         VkShaderStageFlagBits bit;
         spirv code;
      };
      std::vector<stage> wanted;
      switch (by) {
      case writer::vertex: wanted = {{VK_SHADER_STAGE_VERTEX_BIT, d.write_vert}}; break;
      case writer::vertex_through_tessellation:
         wanted = {{VK_SHADER_STAGE_VERTEX_BIT, d.write_vert},
                   {VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, d.pass_tesc},
                   {VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, d.pass_tese}};
         break;
      // Here the first two stages are the plain ones, so the distances can come only from the
      // evaluation stage.
      case writer::evaluation:
         wanted = {{VK_SHADER_STAGE_VERTEX_BIT, SPIRV(clip_cull_plain_vert)},
                   {VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, SPIRV(clip_cull_plain_tesc)},
                   {VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, d.write_tese}};
         break;
      }
      wanted.push_back({VK_SHADER_STAGE_FRAGMENT_BIT, SPIRV(clip_cull_frag)});
      std::vector<VkShaderModule> modules;
      std::vector<VkPipelineShaderStageCreateInfo> stages;
      for (const stage &s : wanted) {
         VkShaderModule m = VK_NULL_HANDLE;
         EXPECT_EQ(loader_kit::shader_module(device, s.code.words, s.code.bytes, &m), VK_SUCCESS);
         modules.push_back(m);
         VkPipelineShaderStageCreateInfo si = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
         si.stage = s.bit;
         si.module = m;
         si.pName = "main";
         stages.push_back(si);
      }
      const bool tess = by != writer::vertex;
      // Built only once `stages` is complete, because a later push_back could move the array that
      // data() points to. Vulkan requires patch lists whenever tessellation stages are present.
      loader_kit::target_64_pipeline p(stages.data(), uint32_t(stages.size()),
                                       tess ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                                       layout, pass);
      VkPipelineTessellationStateCreateInfo ts = {VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
      // Three control points make each patch one triangle of the list, so the same 12 vertices
      // give four patches or four triangles.
      ts.patchControlPoints = 3;
      p.info.pTessellationState = tess ? &ts : nullptr;
      VkPipeline pipeline = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &p.info,
                                                                              nullptr, &pipeline),
                VK_SUCCESS);
      // Modules are needed only while the pipeline is being created, so they can go whether or not
      // that succeeded.
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
      return pipeline;
   }

   // Draws the two quads with the pipeline and reads the target back into `pixels`.
   void draw(VkPipeline pipeline, VkBuffer pixels)
   {
      const VkCommandBuffer cb = begin();
      const VkClearValue clear = {};
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {SIZE, SIZE}};
      rbi.clearValueCount = 1;
      rbi.pClearValues = &clear;
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      // Two quads of two triangles each take 12 vertices. No vertex buffer is bound, so the vertex
      // shaders have to make the positions themselves.
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 12, 1, 0, 0);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      // Recorded after the render pass ends, since Vulkan forbids image copies inside one.
      loader_kit::copy_attachment_to_buffer(cb, target, pixels, SIZE, SIZE);
      run(cb);
   }
};

TEST_F(ClipCull, DistancesOfEveryWritingStageLeaveTheirColumns)
{
   make_target();
   ASSERT_FALSE(HasFatalFailure());
   for (const distance_set &d : sets) {
      // A set that uses both kinds needs both features; skipping it leaves the other sets to run.
      if ((d.clips && !features.features.shaderClipDistance) || (d.culls && !features.features.shaderCullDistance))
         continue;
      for (const auto &w : writers) {
         SCOPED_TRACE(std::string(d.name) + ", written by the " + w.name);
         if (w.by != writer::vertex && !features.features.tessellationShader)
            continue;
         const VkPipeline pipeline = make_pipeline(d, w.by);
         ASSERT_NE(pipeline, VK_NULL_HANDLE);
         const VkBuffer pixels = buffer(4 * SIZE * SIZE);
         // A texel the copy never reached stays 0xcdcdcdcd, which matches neither expected value
         // and so cannot pass as a cleared or drawn pixel.
         memset(host(pixels), 0xcd, 4 * SIZE * SIZE);
         draw(pipeline, pixels);
         // Destroyed before the assertion below, which would leave the test without reaching a
         // later call.
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
         ASSERT_FALSE(HasFatalFailure());
         // Column x's centre lies at (x + 0.5) / 32 - 1: the clip distance keeps x < 48, the
         // cull distance the right quad's x >= 32.
         const uint32_t first = d.culls ? 32 : 0, end = d.clips ? 48 : SIZE;
         // Reporting stops after eight wrong pixels per pipeline, so a wholly wrong image does not
         // flood the log with 4096 failures.
         uint32_t wrong = 0;
         for (uint32_t y = 0; y < SIZE && wrong < 8; y++)
            for (uint32_t x = 0; x < SIZE && wrong < 8; x++) {
               uint32_t texel;
               memcpy(&texel, host(pixels) + 4 * (y * SIZE + x), 4);
               // With both kinds of distance the range is 32 to 48: x = 31 wants 0, x = 32 and x =
               // 47 want white, and x = 48 wants 0 again.
               const uint32_t want = x >= first && x < end ? 0xffffffffu : 0;
               if (texel != want) {
                  wrong++;
                  ADD_FAILURE() << "pixel (" << x << ", " << y << "): 0x" << std::hex << texel << ", want 0x" << want;
               }
            }
      }
   }
}

} // namespace
