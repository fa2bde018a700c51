// Programmed sample locations through the real loader on korva-sim: a 1x1 multisampled target,
// rectangles whose right or bottom edge runs at each sixteenth of the pixel (the grid the
// locations are kept on) gather the samples they cover, so every sample's place is read back
// from coverage; a per-sample pass reads gl_SamplePosition and a coordinate interpolated at each
// sample. Every sample count the device takes locations for, with sets of locations from the
// pipeline or the dynamic state, or from the pipelines of the second subpass of a render pass
// whose beginning names the locations of each subpass and the initial ones of its
// sample-locations compatible depth attachment, against where the locations put each sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "loader_device.h"
#include "loader_kit.h"
#include "sample_coverage_frag.spv.h"
#include "sample_locations_vert.spv.h"
#include "sample_places_frag.spv.h"

namespace {

// Where a set puts sample i of n, as x and y in the pixel.
struct location_set {
   const char *name;
   float (*x)(uint32_t i, uint32_t n);
   float (*y)(uint32_t i, uint32_t n);
};

const location_set kSets[] = {
   {"scattered", [](uint32_t i, uint32_t) { return (float)((i * 7 + 3) % 16) / 16.0f; },
    [](uint32_t i, uint32_t) { return (float)((i * 11 + 5) % 16) / 16.0f; }},
   {"mirrored", [](uint32_t i, uint32_t) { return (float)(15 - (i * 7 + 3) % 16) / 16.0f; },
    [](uint32_t i, uint32_t) { return (float)(15 - (i * 11 + 5) % 16) / 16.0f; }},
   {"one_corner", [](uint32_t, uint32_t) { return 1.0f / 16.0f; }, [](uint32_t, uint32_t) { return 15.0f / 16.0f; }},
   // Between the grid's steps: each rounds to the nearest sixteenth.
   {"rounded", [](uint32_t i, uint32_t) { return ((float)((i * 5 + 1) % 15) + 0.4f) / 16.0f; },
    [](uint32_t i, uint32_t) { return ((float)((i * 3 + 2) % 15 + 1) - 0.4f) / 16.0f; }},
   // The first half of the samples on the left, the rest on the right, in reverse order.
   {"reversed", [](uint32_t i, uint32_t n) { return (float)(i < n / 2 ? 2 : 13) / 16.0f; },
    [](uint32_t i, uint32_t n) { return (float)(15 - (i * 14) / n) / 16.0f; }},
};

enum locations_from { PIPELINE, DYNAMIC, SUBPASS };

const char *const from_names[] = {"pipeline", "dynamic", "subpass"};

struct location_case {
   uint32_t samples;
   const location_set *set;
   locations_from from;
};

void PrintTo(const location_case &c, std::ostream *os)
{
   *os << c.samples << " samples, " << c.set->name << ", " << from_names[c.from];
}

// A location's place on the grid of sixteenths.
uint32_t grid(float v)
{
   const long q = std::lround(v * 16.0f);
   return q < 0 ? 0 : q > 15 ? 15 : (uint32_t)q;
}

struct rect_push {
   float lo[2], hi[2];
   uint32_t slot;
};

// What the shaders write: the samples covered by draw k (x edges in slots 0-15, y edges in
// 16-31), and each sample's position and interpolated coordinate.
struct readback {
   uint32_t masks[64];
   float places[16][4];
};

class SampleLocations : public loader_device, public ::testing::WithParamInterface<location_case> {
 protected:
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   VkImage image = VK_NULL_HANDLE, depth = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE, depth_view = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkCommandPool pool = VK_NULL_HANDLE;
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkDescriptorPool descriptors = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline coverage = VK_NULL_HANDLE, places = VK_NULL_HANDLE, first = VK_NULL_HANDLE;
   VkBuffer out = VK_NULL_HANDLE;
   void *out_map = nullptr;

   std::vector<const char *> device_extensions() override { return {"VK_EXT_sample_locations"}; }

   const void *device_features() override
   {
      features.features.sampleRateShading = VK_TRUE;
      features.features.fragmentStoresAndAtomics = VK_TRUE;
      return &features;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, coverage, nullptr);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, places, nullptr);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, first, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, descriptors, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
         dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, depth_view, nullptr);
         dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, depth, nullptr);
      }
      loader_device::TearDown();
   }

   // A D16_UNORM depth attachment of `samples` samples, sample-locations compatible, and a pass
   // of two subpasses that both draw into the colour target and it (cleared, its test off).
   void make_two_subpass_pass(VkSampleCountFlagBits samples, VkFormat colour_format)
   {
      VkImageCreateInfo ici = loader_kit::target_64_image();
      ici.flags = VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
      ici.format = VK_FORMAT_D16_UNORM;
      ici.extent = {1, 1, 1};
      ici.samples = samples;
      ici.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
      ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &depth), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, depth, &req);
      ASSERT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, depth, allocate_memory(req, 0), 0),
                VK_SUCCESS);
      VkImageViewCreateInfo vci = loader_kit::colour_view(depth, ici.format);
      vci.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &depth_view), VK_SUCCESS);
      VkAttachmentDescription atts[2] = {};
      for (VkAttachmentDescription &a : atts) {
         a.samples = samples;
         a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
         a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
         a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      }
      atts[0].format = colour_format;
      atts[0].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      atts[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      atts[1].format = ici.format;
      atts[1].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      atts[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
      const VkAttachmentReference colour_ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      const VkAttachmentReference depth_ref = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
      VkSubpassDescription subpasses[2] = {};
      for (VkSubpassDescription &sp : subpasses) {
         sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
         sp.colorAttachmentCount = 1;
         sp.pColorAttachments = &colour_ref;
         sp.pDepthStencilAttachment = &depth_ref;
      }
      VkSubpassDependency dep = {};
      dep.srcSubpass = 0;
      dep.dstSubpass = 1;
      dep.srcStageMask = dep.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
      dep.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
      dep.dstAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT;
      VkRenderPassCreateInfo rpi = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
      rpi.attachmentCount = 2;
      rpi.pAttachments = atts;
      rpi.subpassCount = 2;
      rpi.pSubpasses = subpasses;
      rpi.dependencyCount = 1;
      rpi.pDependencies = &dep;
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rpi, nullptr, &pass), VK_SUCCESS);
   }

   // The target of `samples` samples, its pass (of two subpasses and a depth attachment for
   // locations from the subpasses), the set of the read-back buffer and the layout.
   void make_target(VkSampleCountFlagBits samples, locations_from from)
   {
      VkImageCreateInfo ici = loader_kit::target_64_image();
      ici.extent = {1, 1, 1};
      ici.samples = samples;
      ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &req);
      ASSERT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, allocate_memory(req, 0), 0),
                VK_SUCCESS);
      const VkImageViewCreateInfo vci = loader_kit::colour_view(image, ici.format);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view), VK_SUCCESS);
      if (from == SUBPASS) {
         make_two_subpass_pass(samples, ici.format);
         ASSERT_FALSE(HasFatalFailure());
      } else {
         loader_kit::colour_pass_state rp(ici.format, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
         rp.attachment.samples = samples;
         ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      }
      const VkImageView views[2] = {view, depth_view};
      VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbi.renderPass = pass;
      fbi.attachmentCount = from == SUBPASS ? 2 : 1;
      fbi.pAttachments = views;
      fbi.width = fbi.height = fbi.layers = 1;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &framebuffer),
                VK_SUCCESS);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      make_layout();
   }

   // The set of the read-back buffer and the pipeline layout.
   void make_layout()
   {
      ASSERT_EQ(loader_kit::storage_buffer_set_layout(device, VK_SHADER_STAGE_FRAGMENT_BIT, &set_layout), VK_SUCCESS);
      ASSERT_EQ(loader_kit::storage_buffer_pool(device, &descriptors), VK_SUCCESS);
      ASSERT_EQ(loader_kit::allocate_set(device, descriptors, set_layout, &set), VK_SUCCESS);
      out = mapped_buffer(sizeof(readback), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &out_map);
      loader_kit::write_storage_buffer(device, set, out);
      const VkPushConstantRange range = {VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                         sizeof(rect_push)};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &range;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout),
                VK_SUCCESS);
   }

   // A pipeline of the fragment shader drawing into the target with the locations in the
   // pipeline or left to the dynamic state; for locations from the subpasses, with the locations
   // in the pipeline, for the subpass given.
   VkPipeline make_pipeline(const uint32_t *fs, size_t fs_bytes, VkSampleCountFlagBits samples,
                            const VkSampleLocationsInfoEXT &locations, locations_from from, uint32_t subpass = 1)
   {
      VkShaderModule modules[2] = {};
      EXPECT_EQ(loader_kit::shader_module(device, sample_locations_vert, sizeof(sample_locations_vert), &modules[0]),
                VK_SUCCESS);
      EXPECT_EQ(loader_kit::shader_module(device, fs, fs_bytes, &modules[1]), VK_SUCCESS);
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      loader_kit::target_64_pipeline p(stages, 2, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, layout, pass);
      p.fixed.viewport = {0, 0, 1, 1, 0, 1};
      p.fixed.scissor = {{0, 0}, {1, 1}};
      p.fixed.multisample.rasterizationSamples = samples;
      VkPipelineSampleLocationsStateCreateInfoEXT sl = {VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT};
      sl.sampleLocationsEnable = VK_TRUE;
      sl.sampleLocationsInfo = locations;
      p.fixed.multisample.pNext = &sl;
      const VkDynamicState dynamic = VK_DYNAMIC_STATE_SAMPLE_LOCATIONS_EXT;
      VkPipelineDynamicStateCreateInfo di = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
      di.dynamicStateCount = 1;
      di.pDynamicStates = &dynamic;
      if (from == DYNAMIC)
         p.info.pDynamicState = &di;
      VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
      if (from == SUBPASS) {
         p.info.subpass = subpass;
         p.info.pDepthStencilState = &ds;
      }
      VkPipeline pipeline = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &p.info,
                                                                                nullptr, &pipeline),
                VK_SUCCESS);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
      return pipeline;
   }
};

TEST_P(SampleLocations, PlaceEverySample)
{
   const location_case c = GetParam();
   VkPhysicalDeviceSampleLocationsPropertiesEXT slp = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT};
   VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &slp};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &props);
   const VkSampleCountFlagBits samples = (VkSampleCountFlagBits)c.samples;
   if (!(slp.sampleLocationSampleCounts & samples) || !(props.properties.limits.framebufferColorSampleCounts & samples))
      GTEST_SKIP() << "the device takes no sample locations for " << c.samples << " samples";
   if (c.from == SUBPASS && !(props.properties.limits.framebufferDepthSampleCounts & samples))
      GTEST_SKIP() << "no depth attachments of " << c.samples << " samples";
   make_target(samples, c.from);
   ASSERT_FALSE(HasFailure());
   std::vector<VkSampleLocationEXT> at(c.samples);
   for (uint32_t i = 0; i < c.samples; i++)
      at[i] = {c.set->x(i, c.samples), c.set->y(i, c.samples)};
   VkSampleLocationsInfoEXT info = {VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT};
   info.sampleLocationsPerPixel = samples;
   info.sampleLocationGridSize = {1, 1};
   info.sampleLocationsCount = c.samples;
   info.pSampleLocations = at.data();
   coverage = make_pipeline(sample_coverage_frag, sizeof(sample_coverage_frag), samples, info, c.from);
   places = make_pipeline(sample_places_frag, sizeof(sample_places_frag), samples, info, c.from);
   // Locations set before the case's own, which replace them: all in the centre.
   std::vector<VkSampleLocationEXT> centre(c.samples, VkSampleLocationEXT{0.5f, 0.5f});
   VkSampleLocationsInfoEXT centred = info;
   centred.pSampleLocations = centre.data();
   if (c.from == SUBPASS)
      first = make_pipeline(sample_coverage_frag, sizeof(sample_coverage_frag), samples, centred, c.from, 0);
   ASSERT_FALSE(HasFailure());
   memset(out_map, 0, sizeof(readback));

   const VkCommandBuffer cb = begin_commands(pool);
   VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
   rbi.renderPass = pass;
   rbi.framebuffer = framebuffer;
   rbi.renderArea = {{0, 0}, {1, 1}};
   // For locations from the subpasses: the depth attachment starts at the centred locations,
   // which the first subpass uses too, and the second uses the case's.
   const VkAttachmentSampleLocationsEXT initial = {1, centred};
   const VkSubpassSampleLocationsEXT per_subpass[2] = {{0, centred}, {1, info}};
   VkRenderPassSampleLocationsBeginInfoEXT sl_begin = {VK_STRUCTURE_TYPE_RENDER_PASS_SAMPLE_LOCATIONS_BEGIN_INFO_EXT};
   sl_begin.attachmentInitialSampleLocationsCount = 1;
   sl_begin.pAttachmentInitialSampleLocations = &initial;
   sl_begin.postSubpassSampleLocationsCount = 2;
   sl_begin.pPostSubpassSampleLocations = per_subpass;
   const VkClearValue clears[2] = {{}, {.depthStencil = {1.0f, 0}}};
   if (c.from == SUBPASS) {
      rbi.pNext = &sl_begin;
      rbi.clearValueCount = 2;
      rbi.pClearValues = clears;
   }
   dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
   dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set,
                                                               0, nullptr);
   const auto set_locations = dfn<PFN_vkCmdSetSampleLocationsEXT>("vkCmdSetSampleLocationsEXT");
   const auto push = [&](const rect_push &r) {
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
         cb, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(r), &r);
   };
   if (c.from == SUBPASS) {
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, first);
      push({{-1, -1}, {2, 2}, 63});
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
      dfn<PFN_vkCmdNextSubpass>("vkCmdNextSubpass")(cb, VK_SUBPASS_CONTENTS_INLINE);
   }
   dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, coverage);
   if (c.from == DYNAMIC) {
      set_locations(cb, &centred);
      push({{-1, -1}, {2, 2}, 63});
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
      set_locations(cb, &info);
   }
   // Draw k covers x (or y) below (k + 0.5) / 16: the samples on the grid at k or before.
   for (uint32_t k = 0; k < 16; k++) {
      const float edge = ((float)k + 0.5f) / 16.0f;
      push({{-1, -1}, {edge, 2}, k});
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
      push({{-1, -1}, {2, edge}, 16 + k});
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
   }
   dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, places);
   push({{0, 0}, {1, 1}, 0});
   dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
   dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
   VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
   mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
   mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
   dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                                         VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
                                                         nullptr);
   submit_for_draws(cb);
   readback got;
   memcpy(&got, out_map, sizeof(got));
   if (c.from != PIPELINE) {
      EXPECT_EQ(got.masks[63], (1u << c.samples) - 1) << "the first locations' draw covers every sample";
   }
   for (uint32_t i = 0; i < c.samples; i++) {
      const uint32_t want_x = grid(at[i].x), want_y = grid(at[i].y);
      uint32_t x = 16, y = 16;
      for (uint32_t k = 16; k-- > 0;) {
         x = got.masks[k] >> i & 1 ? k : x;
         y = got.masks[16 + k] >> i & 1 ? k : y;
      }
      EXPECT_EQ(x, want_x) << "sample " << i << "'s x on the grid of sixteenths, as covered";
      EXPECT_EQ(y, want_y) << "sample " << i << "'s y on the grid of sixteenths, as covered";
      EXPECT_EQ(got.places[i][0], (float)want_x / 16.0f) << "sample " << i << "'s gl_SamplePosition.x";
      EXPECT_EQ(got.places[i][1], (float)want_y / 16.0f) << "sample " << i << "'s gl_SamplePosition.y";
      EXPECT_NEAR(got.places[i][2], (float)want_x / 16.0f, 1e-5) << "x interpolated at sample " << i;
      EXPECT_NEAR(got.places[i][3], (float)want_y / 16.0f, 1e-5) << "y interpolated at sample " << i;
   }
}

class SamplesWithoutAttachments : public SampleLocations {};

// A multisampled pass without attachments (a framebuffer of none, a pipeline of 2, 4 or 8
// samples): a rectangle over the pixel covers each of its samples, one over its left half
// some of them and not all.
TEST_F(SamplesWithoutAttachments, CoverTheSamplesOfThePipeline)
{
   VkPhysicalDeviceProperties props = {};
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
   make_layout();
   ASSERT_FALSE(HasFailure());
   VkSubpassDescription subpass = {};
   subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
   VkRenderPassCreateInfo rpi = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
   rpi.subpassCount = 1;
   rpi.pSubpasses = &subpass;
   ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rpi, nullptr, &pass), VK_SUCCESS);
   VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
   fbi.renderPass = pass;
   fbi.width = fbi.height = fbi.layers = 1;
   ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &framebuffer), VK_SUCCESS);
   for (const VkSampleCountFlagBits samples : {VK_SAMPLE_COUNT_2_BIT, VK_SAMPLE_COUNT_4_BIT, VK_SAMPLE_COUNT_8_BIT}) {
      if (!(props.limits.framebufferNoAttachmentsSampleCounts & samples))
         continue;
      SCOPED_TRACE(samples);
      VkShaderModule modules[2] = {};
      ASSERT_EQ(loader_kit::shader_module(device, sample_locations_vert, sizeof(sample_locations_vert), &modules[0]),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, sample_coverage_frag, sizeof(sample_coverage_frag), &modules[1]),
                VK_SUCCESS);
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      loader_kit::target_64_pipeline p(stages, 2, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, layout, pass);
      p.fixed.viewport = {0, 0, 1, 1, 0, 1};
      p.fixed.scissor = {{0, 0}, {1, 1}};
      p.fixed.multisample.rasterizationSamples = samples;
      p.fixed.blend.attachmentCount = 0;
      VkPipeline pipeline = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &p.info,
                                                                                nullptr, &pipeline),
                VK_SUCCESS);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
      memset(out_map, 0, sizeof(readback));
      const VkCommandBuffer cb = begin_commands(pool);
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = pass;
      rbi.framebuffer = framebuffer;
      rbi.renderArea = {{0, 0}, {1, 1}};
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      const rect_push rects[2] = {{{-1, -1}, {2, 2}, 0}, {{-1, -1}, {0.5f, 2}, 1}};
      for (const rect_push &r : rects) {
         dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
            cb, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(r), &r);
         dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
      }
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
      mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                                            VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0, nullptr, 0,
                                                            nullptr);
      submit_for_draws(cb);
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
      readback got;
      memcpy(&got, out_map, sizeof(got));
      EXPECT_EQ(got.masks[0], (1u << samples) - 1) << "every sample of the pixel";
      EXPECT_NE(got.masks[1], 0u) << "the left half's samples";
      EXPECT_NE(got.masks[1], (1u << samples) - 1) << "the left half's samples";
   }
}

std::vector<location_case> location_cases()
{
   std::vector<location_case> out;
   for (const uint32_t samples : {2u, 4u, 8u, 16u})
      for (const location_set &s : kSets)
         for (const locations_from from : {PIPELINE, DYNAMIC, SUBPASS})
            out.push_back({samples, &s, from});
   return out;
}

std::string location_name(const ::testing::TestParamInfo<location_case> &info)
{
   return std::to_string(info.param.samples) + "_" + info.param.set->name + "_" + from_names[info.param.from];
}

INSTANTIATE_TEST_SUITE_P(Sets, SampleLocations, ::testing::ValuesIn(location_cases()), location_name);

} // namespace
