// Triangles drawn through the real Vulkan loader on korva-sim into a 64x64 R8G8B8A8_UNORM image
// that is read back and compared texel for texel with what a host reference of Vulkan's
// rasterisation rules gives for the same vertices: sample points at pixel centres, vertices
// snapped to 1/256 pixel, the top-left rule on shared edges, facing from the winding in
// framebuffer coordinates, flat varyings from each topology's provoking vertex (the first
// vertex), perspective-correct and linear interpolation, clipping to the view volume; lines as
// the parallelograms Vulkan's non-strict lines cover, points as squares with their point
// coordinates, triangles in wireframe and point fill, and multisampled triangles covered and
// shaded at each sample (with each sample's own depth).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "korva/sim/korva_sim.h"
#include "loader_device.h"
#include "loader_kit.h"
#include "multisample_depth_frag.spv.h"
#include "multisample_frag.spv.h"
#include "primitives_frag.spv.h"
#include "primitives_vert.spv.h"
#include "triangles_clip_vert.spv.h"
#include "triangles_frag.spv.h"
#include "triangles_vert.spv.h"
#include "viewports_vert.spv.h"

namespace {

constexpr uint32_t N = 64, RECTLIST = 0x0f;

struct vertex {
   float pos[4];
   float colour[4];
};

// A vertex at pixel (px, py) of the 64x64 viewport, at depth z, with its position multiplied by w.
vertex at(double px, double py, float r = 0.25f, float g = 0, float b = 0, float z = 0.5f, float w = 1)
{
   const float x = (float)(px / 32.0 - 1.0), y = (float)(py / 32.0 - 1.0);
   return {{x * w, y * w, z * w, w}, {r, g, b, 1}};
}

// ---- the host reference of the rules ---------------------------------------------------------

struct host_tri {
   double x[3], y[3];
};

host_tri screen(const vertex &a, const vertex &b, const vertex &c)
{
   host_tri t;
   const vertex *v[3] = {&a, &b, &c};
   for (int i = 0; i < 3; i++) {
      t.x[i] = ((double)v[i]->pos[0] / v[i]->pos[3] + 1.0) * 32.0;
      t.y[i] = ((double)v[i]->pos[1] / v[i]->pos[3] + 1.0) * 32.0;
   }
   return t;
}

// Whether the centre of pixel (x, y) is inside: every edge function of the snapped vertices
// positive, or zero on a top or left edge, with the triangle turned clockwise on the screen.
bool covers_point(const host_tri &t, long long px, long long py);

bool covers(const host_tri &t, int x, int y)
{
   return covers_point(t, x * 256LL + 128, y * 256LL + 128);
}

// The same at a point of the 1/256 pixel grid.
bool covers_point(const host_tri &t, long long px, long long py)
{
   long long X[3], Y[3];
   for (int i = 0; i < 3; i++)
      X[i] = std::llround(t.x[i] * 256), Y[i] = std::llround(t.y[i] * 256);
   long long area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
   if (area == 0)
      return false;
   if (area < 0) {
      std::swap(X[1], X[2]);
      std::swap(Y[1], Y[2]);
   }
   for (int i = 0; i < 3; i++) {
      const int j = (i + 1) % 3;
      const long long dx = X[j] - X[i], dy = Y[j] - Y[i];
      const long long e = dx * (py - Y[i]) - dy * (px - X[i]);
      const bool top = dy == 0 && dx > 0, left = dy < 0;
      if (e < 0 || (e == 0 && !top && !left))
         return false;
   }
   return true;
}

// The triangle's area sign in framebuffer coordinates as Vulkan defines it: positive is
// counter-clockwise.
bool counter_clockwise(const host_tri &t)
{
   double a = 0;
   for (int i = 0; i < 3; i++) {
      const int j = (i + 1) % 3;
      a += t.x[i] * t.y[j] - t.x[j] * t.y[i];
   }
   return -0.5 * a > 0;
}

// The weights of the three vertices at the centre of pixel (x, y): linear in the screen.
void weights(const host_tri &t, int x, int y, double b[3])
{
   const double px = x + 0.5, py = y + 0.5;
   const double det = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.x[2] - t.x[0]) * (t.y[1] - t.y[0]);
   b[1] = ((px - t.x[0]) * (t.y[2] - t.y[0]) - (t.x[2] - t.x[0]) * (py - t.y[0])) / det;
   b[2] = ((t.x[1] - t.x[0]) * (py - t.y[0]) - (px - t.x[0]) * (t.y[1] - t.y[0])) / det;
   b[0] = 1 - b[1] - b[2];
}

uint8_t unorm8(double v)
{
   v = v < 0 ? 0 : v > 1 ? 1 : v;
   return (uint8_t)std::lround(v * 255.0);
}

// ---- the fixture ------------------------------------------------------------------------------

struct pipe_case {
   VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
   VkCullModeFlags cull = VK_CULL_MODE_NONE;
   VkFrontFace front = VK_FRONT_FACE_COUNTER_CLOCKWISE;
   bool add = false;          // blend ONE + ONE, so overlaps show
   uint32_t which = 0;        // the fragment shader's output: 0 smooth, 1 flat, 2 linear, 3 facing
   bool distances = false;    // the vertex shader with a clip and a cull distance
   bool primitives = false;   // the shaders with a point size (64 blue) and the point coordinate (which 4)
   VkPolygonMode polygon = VK_POLYGON_MODE_FILL;
   float line_width = 1;
   // Two viewports (the vertex shader picks one by green): the image and its right upper
   // quarter, scissored to the image and to 16x16 pixels from (40, 8).
   bool two_viewports = false;
   // The samples of the multisampled target (4 unless it was made with another count) into it,
   // resolved into the image; with per_sample the fragment shader of per-sample values
   // (multisample.frag).
   bool multisampled = false, per_sample = false;
   bool sample_depth = false; // per-sample shading of the depth's side of one half (multisample_depth.frag)
   // Bresenham lines stippled with the pattern and factor (no stipple with factor 0).
   uint16_t stipple_pattern = 0;
   uint32_t stipple_factor = 0;
   bool provoking_last = false; // the last vertex of each primitive provokes
   bool smooth = false;          // rectangular smooth (antialiased) lines
   VkSampleMask sample_mask = ~0u; // the multisampled pipeline's sample mask
};

class Triangles : public loader_device {
protected:
   VkImage image = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkRenderPass pass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkCommandPool pool = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkQueryPool queries = VK_NULL_HANDLE;
   std::vector<VkDeviceMemory> memories;
   VkBuffer vertices = VK_NULL_HANDLE, readback = VK_NULL_HANDLE;
   void *vertex_map = nullptr, *readback_map = nullptr;
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   bool statistics = false, clip_distance = false, cull_distance = false;
   bool wide_lines = false, large_points = false, non_solid = false, multi_viewport = false;
   korva_sim_cs_draw last; // the draw korva-sim ran last
   std::vector<uint32_t> layer1; // layer 1 of the image as the last draw left it
   // The multisampled target of ms_samples samples and the pass that resolves it into layer 0
   // of the image.
   VkSampleCountFlagBits ms_samples = VK_SAMPLE_COUNT_4_BIT;
   VkImage ms_image = VK_NULL_HANDLE;
   VkImageView ms_view = VK_NULL_HANDLE, layer0_view = VK_NULL_HANDLE;
   VkRenderPass ms_pass = VK_NULL_HANDLE;
   VkFramebuffer ms_framebuffer = VK_NULL_HANDLE;

   void drop_multisampled_target()
   {
      dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, ms_framebuffer, nullptr);
      dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, ms_pass, nullptr);
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, ms_view, nullptr);
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, layer0_view, nullptr);
      dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, ms_image, nullptr);
      ms_framebuffer = VK_NULL_HANDLE;
      ms_pass = VK_NULL_HANDLE;
      ms_view = layer0_view = VK_NULL_HANDLE;
      ms_image = VK_NULL_HANDLE;
   }

   void make_multisampled_target(VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_4_BIT)
   {
      drop_multisampled_target();
      ms_samples = samples;
      VkImageCreateInfo ici = loader_kit::target_64_image();
      ici.samples = samples;
      ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &ms_image), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, ms_image, &req);
      ASSERT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, ms_image, allocate(req, 0), 0), VK_SUCCESS);
      const VkImageViewCreateInfo mvi = loader_kit::colour_view(ms_image, ici.format);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &mvi, nullptr, &ms_view), VK_SUCCESS);
      const VkImageViewCreateInfo lvi = loader_kit::colour_view(image, ici.format);
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &lvi, nullptr, &layer0_view), VK_SUCCESS);
      VkAttachmentDescription att[2] = {};
      for (VkAttachmentDescription &a : att) {
         a.format = ici.format;
         a.samples = VK_SAMPLE_COUNT_1_BIT;
         a.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
         a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
         a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
         a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
         a.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      }
      att[0].samples = samples;
      att[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      const VkAttachmentReference colour = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
                                  resolve = {1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      VkSubpassDescription sub = {};
      sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
      sub.colorAttachmentCount = 1;
      sub.pColorAttachments = &colour;
      sub.pResolveAttachments = &resolve;
      VkRenderPassCreateInfo rpi = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
      rpi.attachmentCount = 2;
      rpi.pAttachments = att;
      rpi.subpassCount = 1;
      rpi.pSubpasses = &sub;
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rpi, nullptr, &ms_pass), VK_SUCCESS);
      const VkImageView views[2] = {ms_view, layer0_view};
      VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbi.renderPass = ms_pass;
      fbi.attachmentCount = 2;
      fbi.pAttachments = views;
      fbi.width = fbi.height = N;
      fbi.layers = 1;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &ms_framebuffer),
                VK_SUCCESS);
   }

   VkPhysicalDeviceLineRasterizationFeaturesKHR line_features = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_KHR};

   VkPhysicalDeviceProvokingVertexFeaturesEXT provoking_features = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};

   std::vector<const char *> device_extensions() override
   {
      return {"VK_KHR_line_rasterization", "VK_EXT_provoking_vertex"};
   }

   const void *device_features() override
   {
      features.pNext = &line_features;
      line_features.pNext = &provoking_features;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &features);
      const VkBool32 last = provoking_features.provokingVertexLast;
      provoking_features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT};
      provoking_features.provokingVertexLast = last;
      const VkBool32 bresenham = line_features.bresenhamLines, stippled = line_features.stippledBresenhamLines,
                     smooth = line_features.smoothLines;
      line_features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_KHR};
      line_features.bresenhamLines = bresenham;
      line_features.stippledBresenhamLines = stippled;
      line_features.smoothLines = smooth;
      line_features.pNext = &provoking_features;
      statistics = features.features.pipelineStatisticsQuery;
      clip_distance = features.features.shaderClipDistance;
      cull_distance = features.features.shaderCullDistance;
      multi_viewport = features.features.multiViewport;
      wide_lines = features.features.wideLines;
      large_points = features.features.largePoints;
      non_solid = features.features.fillModeNonSolid;
      features.features = {};
      features.features.multiViewport = multi_viewport;
      features.features.wideLines = wide_lines;
      features.features.largePoints = large_points;
      features.features.fillModeNonSolid = non_solid;
      features.features.pipelineStatisticsQuery = statistics;
      features.features.shaderClipDistance = clip_distance;
      features.features.shaderCullDistance = cull_distance;
      return &features;
   }

   VkDeviceMemory allocate(const VkMemoryRequirements &req, VkMemoryPropertyFlags want)
   {
      VkPhysicalDeviceMemoryProperties mp;
      ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = req.size;
      for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
         if ((req.memoryTypeBits >> i & 1) && (mp.memoryTypes[i].propertyFlags & want) == want) {
            mi.memoryTypeIndex = i;
            break;
         }
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &m), VK_SUCCESS);
      memories.push_back(m);
      return m;
   }

   VkBuffer host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, void **map)
   {
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = size;
      bi.usage = usage;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &b), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, b, &req);
      const VkDeviceMemory m =
         allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, m, 0), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, m, 0, VK_WHOLE_SIZE, 0, map), VK_SUCCESS);
      return b;
   }

   void SetUp() override
   {
      loader_device::SetUp();
      ASSERT_NE(device, nullptr);
      VkImageCreateInfo ici = loader_kit::target_64_image();
      ici.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
      ici.arrayLayers = 2; // layer 1 for layered draws
      ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &req);
      ASSERT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, allocate(req, 0), 0), VK_SUCCESS);
      VkImageViewCreateInfo vci = loader_kit::colour_view(image, ici.format);
      vci.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      vci.subresourceRange.layerCount = 2;
      ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view), VK_SUCCESS);
      const loader_kit::colour_pass_state rp(ici.format, VK_ATTACHMENT_LOAD_OP_CLEAR);
      ASSERT_EQ(dfn<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rp.info, nullptr, &pass), VK_SUCCESS);
      VkFramebufferCreateInfo fbi = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fbi.renderPass = pass;
      fbi.attachmentCount = 1;
      fbi.pAttachments = &view;
      fbi.width = fbi.height = N;
      fbi.layers = 2;
      ASSERT_EQ(dfn<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fbi, nullptr, &framebuffer),
                VK_SUCCESS);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      const VkPushConstantRange range = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &range;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr, &layout),
                VK_SUCCESS);
      vertices = host_buffer(1 << 16, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vertex_map);
      readback = host_buffer(2 * 4 * N * N, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &readback_map);
      if (statistics) {
         VkQueryPoolCreateInfo qi = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
         qi.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
         qi.queryCount = 1;
         qi.pipelineStatistics = VK_QUERY_PIPELINE_STATISTIC_INPUT_ASSEMBLY_PRIMITIVES_BIT |
                                 VK_QUERY_PIPELINE_STATISTIC_CLIPPING_INVOCATIONS_BIT |
                                 VK_QUERY_PIPELINE_STATISTIC_CLIPPING_PRIMITIVES_BIT |
                                 VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT;
         ASSERT_EQ(dfn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &qi, nullptr, &queries), VK_SUCCESS);
      }
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, queries, nullptr);
         drop_multisampled_target();
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
         dfn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
         dfn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
         dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
         dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, vertices, nullptr);
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, readback, nullptr);
         for (VkDeviceMemory m : memories)
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
      }
      loader_device::TearDown();
   }

   void make_pipeline(const pipe_case &c)
   {
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
      pipeline = VK_NULL_HANDLE;
      VkShaderModule modules[2];
      ASSERT_EQ(c.distances    ? loader_kit::shader_module(device, triangles_clip_vert, sizeof(triangles_clip_vert),
                                                           &modules[0])
                : c.primitives ? loader_kit::shader_module(device, primitives_vert, sizeof(primitives_vert), &modules[0])
                : c.two_viewports
                   ? loader_kit::shader_module(device, viewports_vert, sizeof(viewports_vert), &modules[0])
                               : loader_kit::shader_module(device, triangles_vert, sizeof(triangles_vert), &modules[0]),
                VK_SUCCESS);
      ASSERT_EQ(c.sample_depth ? loader_kit::shader_module(device, multisample_depth_frag, sizeof(multisample_depth_frag),
                                                           &modules[1])
                : c.per_sample ? loader_kit::shader_module(device, multisample_frag, sizeof(multisample_frag), &modules[1])
                : c.primitives || c.two_viewports
                   ? loader_kit::shader_module(device, primitives_frag, sizeof(primitives_frag), &modules[1])
                   : loader_kit::shader_module(device, triangles_frag, sizeof(triangles_frag), &modules[1]),
                VK_SUCCESS);
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      const VkVertexInputBindingDescription binding = {0, sizeof(vertex), VK_VERTEX_INPUT_RATE_VERTEX};
      const VkVertexInputAttributeDescription attrs[2] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                          {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16}};
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      vi.vertexBindingDescriptionCount = 1;
      vi.pVertexBindingDescriptions = &binding;
      vi.vertexAttributeDescriptionCount = 2;
      vi.pVertexAttributeDescriptions = attrs;
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = c.topology;
      loader_kit::target_64_state fixed;
      fixed.rasterization.cullMode = c.cull;
      fixed.rasterization.frontFace = c.front;
      fixed.rasterization.polygonMode = c.polygon;
      fixed.rasterization.lineWidth = c.line_width;
      if (c.multisampled)
         fixed.multisample.rasterizationSamples = ms_samples;
      if (c.multisampled && c.sample_mask != ~0u)
         fixed.multisample.pSampleMask = &c.sample_mask;
      VkPipelineRasterizationLineStateCreateInfoKHR line = {
         VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_KHR};
      if (c.stipple_factor) {
         line.lineRasterizationMode = VK_LINE_RASTERIZATION_MODE_BRESENHAM_KHR;
         line.stippledLineEnable = VK_TRUE;
         line.lineStippleFactor = c.stipple_factor;
         line.lineStipplePattern = c.stipple_pattern;
         fixed.rasterization.pNext = &line;
      }
      if (c.smooth) {
         line.lineRasterizationMode = VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_KHR;
         fixed.rasterization.pNext = &line;
      }
      VkPipelineRasterizationProvokingVertexStateCreateInfoEXT provoking = {
         VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT};
      if (c.provoking_last) {
         provoking.provokingVertexMode = VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT;
         provoking.pNext = fixed.rasterization.pNext;
         fixed.rasterization.pNext = &provoking;
      }
      if (c.add) {
         fixed.attachment.blendEnable = VK_TRUE;
         fixed.attachment.srcColorBlendFactor = fixed.attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
         fixed.attachment.srcAlphaBlendFactor = fixed.attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
      }
      VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
      info.stageCount = 2;
      info.pStages = stages;
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      fixed.apply(&info);
      const VkViewport two[2] = {fixed.viewport, {32, 0, 32, 32, 0, 1}};
      const VkRect2D cuts[2] = {fixed.scissor, {{40, 8}, {16, 16}}};
      VkPipelineViewportStateCreateInfo vs = fixed.viewports;
      if (c.two_viewports) {
         vs.viewportCount = vs.scissorCount = 2;
         vs.pViewports = two;
         vs.pScissors = cuts;
         info.pViewportState = &vs;
      }
      info.layout = layout;
      info.renderPass = c.multisampled ? ms_pass : pass;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &info,
                                                                                nullptr, &pipeline),
                VK_SUCCESS);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
   }

   // Draws the vertices with the case's pipeline into the cleared image and reads it back;
   // `stats` takes the pipeline statistics when the device has them.
   std::vector<uint32_t> draw(const pipe_case &c, const std::vector<vertex> &v, uint64_t stats[4] = nullptr)
   {
      make_pipeline(c);
      std::vector<uint32_t> out;
      if (pipeline == VK_NULL_HANDLE)
         return out;
      memcpy(vertex_map, v.data(), v.size() * sizeof(vertex));
      const VkCommandBuffer cb = begin_commands(pool);
      if (queries)
         dfn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, queries, 0, 1);
      VkClearValue clear[2] = {};
      VkRenderPassBeginInfo rbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
      rbi.renderPass = c.multisampled ? ms_pass : pass;
      rbi.framebuffer = c.multisampled ? ms_framebuffer : framebuffer;
      rbi.renderArea = {{0, 0}, {N, N}};
      rbi.clearValueCount = c.multisampled ? 2 : 1;
      rbi.pClearValues = clear;
      dfn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      const VkDeviceSize offset = 0;
      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vertices, &offset);
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4, &c.which);
      if (queries)
         dfn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, queries, 0, 0);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, (uint32_t)v.size(), 1, 0, 0);
      if (queries)
         dfn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, queries, 0);
      dfn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
      loader_kit::copy_attachment_to_buffer(cb, image, readback, N, N);
      copy_layer_1(cb);
      EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      korva_sim_exec_log_clear();
      VkQueue queue = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      EXPECT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
      bool drawn = false;
      for (const korva_sim_exec_record &r : korva_sim_exec_log()) {
         EXPECT_FALSE(r.hung) << r.walk.error;
         for (const korva_sim_cs_draw &d : r.draws)
            if (strcmp(d.name, "3DPRIMITIVE") == 0 && d.executed && d.topology != RECTLIST) {
               EXPECT_TRUE(d.rasterized);
               last = d;
               drawn = true;
            }
      }
      EXPECT_TRUE(drawn);
      if (stats && queries) {
         EXPECT_EQ(dfn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                      device, queries, 0, 1, 4 * sizeof(uint64_t), stats, sizeof(uint64_t),
                      VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                   VK_SUCCESS);
      }
      out.resize(N * N);
      memcpy(out.data(), readback_map, 4 * N * N);
      layer1.resize(N * N);
      memcpy(layer1.data(), (const uint8_t *)readback_map + 4 * N * N, 4 * N * N);
      return out;
   }

   // Layer 1 of the image into the second half of the read-back buffer.
   void copy_layer_1(VkCommandBuffer cb)
   {
      VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
      b.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = image;
      b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 1, 1};
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                                            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                                                            nullptr, 1, &b);
      VkBufferImageCopy region = {};
      region.bufferOffset = 4 * N * N;
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 1};
      region.imageExtent = {N, N, 1};
      dfn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                                readback, 1, &region);
   }
};

uint32_t red(uint32_t texel)
{
   return texel & 0xff;
}

// Every texel's red channel against the expectation, with the first few differences named.
void expect_red(const std::vector<uint32_t> &got, const std::function<int(int, int)> &want, int tolerance = 0)
{
   ASSERT_EQ(got.size(), (size_t)N * N);
   int wrong = 0;
   for (int y = 0; y < (int)N; y++)
      for (int x = 0; x < (int)N; x++) {
         const int w = want(x, y);
         if (w >= 0 && std::abs((int)red(got[y * N + x]) - w) > tolerance && ++wrong <= 8)
            ADD_FAILURE() << "texel (" << x << ", " << y << "): red " << red(got[y * N + x]) << ", expected " << w;
      }
   EXPECT_EQ(wrong, 0);
}

// The triangles of a list, strip or fan in Vulkan's order, each with its provoking vertex first.
std::vector<std::array<int, 3>> triangles_of(VkPrimitiveTopology t, int n)
{
   std::vector<std::array<int, 3>> out;
   for (int i = 0; i + 2 < n; i += t == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST ? 3 : 1) {
      if (t == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST)
         out.push_back({i, i + 1, i + 2});
      else if (t == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP)
         out.push_back(i % 2 ? std::array<int, 3>{i, i + 2, i + 1} : std::array<int, 3>{i, i + 1, i + 2});
      else
         out.push_back({i + 1, i + 2, 0});
   }
   return out;
}

// How many of the triangles cover each pixel.
std::vector<int> coverage_counts(VkPrimitiveTopology t, const std::vector<vertex> &v)
{
   std::vector<int> n(N * N, 0);
   for (const auto &tri : triangles_of(t, (int)v.size())) {
      const host_tri h = screen(v[tri[0]], v[tri[1]], v[tri[2]]);
      for (int y = 0; y < (int)N; y++)
         for (int x = 0; x < (int)N; x++)
            n[y * N + x] += covers(h, x, y);
   }
   return n;
}

// ---- coverage ---------------------------------------------------------------------------------

// Meshes whose triangles share edges, drawn with additive blending of red 64: each pixel the
// mesh covers is 64 (covered once), none 128; the host's counts say which.
TEST_F(Triangles, SharedEdgesCoverEveryPixelOnce)
{
   const struct {
      const char *name;
      VkPrimitiveTopology topology;
      std::vector<vertex> v;
   } cases[] = {
      // A square whose edges and diagonal run through pixel centres.
      {"square on centres", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
       {at(4.5, 4.5), at(30.5, 4.5), at(30.5, 30.5), at(4.5, 4.5), at(30.5, 30.5), at(4.5, 30.5)}},
      // A square off the grid, split along the other diagonal.
      {"square off the grid", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
       {at(33.3, 2.7), at(61.9, 2.7), at(33.3, 29.1), at(61.9, 2.7), at(61.9, 29.1), at(33.3, 29.1)}},
      // A strip zig-zagging along a band, its vertices on half pixels.
      {"strip", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
       {at(2.5, 40.5), at(2.5, 60.5), at(12.5, 40.5), at(15.25, 60.5), at(22.5, 40.5), at(30.5, 62)}},
      // A fan around a pixel centre.
      {"fan", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
       {at(47.5, 47.5), at(47.5, 34.5), at(60.5, 40.5), at(60.5, 60.5), at(47.5, 63), at(34.5, 55.5),
        at(34.5, 34.5), at(47.5, 34.5)}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      pipe_case p;
      p.topology = c.topology;
      p.add = true;
      const std::vector<int> n = coverage_counts(c.topology, c.v);
      int covered = 0;
      for (int k : n) {
         ASSERT_LE(k, 1) << "the host reference covers a pixel twice";
         covered += k;
      }
      ASSERT_GT(covered, 100);
      const std::vector<uint32_t> got = draw(p, c.v);
      expect_red(got, [&](int x, int y) { return 64 * n[y * N + x]; });
      EXPECT_EQ(last.ps_invocations, (uint64_t)covered);
   }
}

// Two triangles, one counter-clockwise in framebuffer coordinates and one clockwise, under
// every cull mode and front face: the shader writes red 255 where the triangle faces the front
// and 128 where it faces the back.
TEST_F(Triangles, CullingAndFacingFollowTheWinding)
{
   const std::vector<vertex> v = {at(4, 4), at(4, 28), at(28, 4),     // counter-clockwise
                                  at(36, 4), at(60, 4), at(36, 28)};  // clockwise
   ASSERT_TRUE(counter_clockwise(screen(v[0], v[1], v[2])));
   ASSERT_FALSE(counter_clockwise(screen(v[3], v[4], v[5])));
   for (const VkFrontFace front : {VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_FRONT_FACE_CLOCKWISE})
      for (const VkCullModeFlags cull : {VK_CULL_MODE_NONE, VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_BACK_BIT,
                                         VK_CULL_MODE_FRONT_AND_BACK}) {
         SCOPED_TRACE("front face " + std::to_string(front) + ", cull mode " + std::to_string(cull));
         pipe_case p;
         p.cull = cull;
         p.front = front;
         p.which = 3;
         const std::vector<uint32_t> got = draw(p, v);
         std::vector<int> want(N * N, 0);
         for (int t = 0; t < 2; t++) {
            const host_tri h = screen(v[3 * t], v[3 * t + 1], v[3 * t + 2]);
            const bool is_front = counter_clockwise(h) == (front == VK_FRONT_FACE_COUNTER_CLOCKWISE);
            if (cull & (is_front ? VK_CULL_MODE_FRONT_BIT : VK_CULL_MODE_BACK_BIT))
               continue;
            for (int y = 0; y < (int)N; y++)
               for (int x = 0; x < (int)N; x++)
                  if (covers(h, x, y))
                     want[y * N + x] = is_front ? 255 : 128;
         }
         expect_red(got, [&](int x, int y) { return want[y * N + x]; });
      }
}

// ---- attributes -------------------------------------------------------------------------------

// Every vertex a colour of its own: a flat varying takes the provoking vertex's, the first of
// each triangle in Vulkan's order (a list's first, a strip's i-th, a fan's (i + 1)-th).
TEST_F(Triangles, FlatVaryingsComeFromTheProvokingVertex)
{
   for (const VkPrimitiveTopology t : {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                                       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN}) {
      SCOPED_TRACE("topology " + std::to_string(t));
      std::vector<vertex> v;
      if (t == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN)
         v = {at(32, 32), at(4, 4), at(60, 4), at(60, 60), at(4, 60)};
      else if (t == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP)
         v = {at(4, 4), at(4, 60), at(24, 4), at(30, 60), at(60, 4), at(60, 60)};
      else
         v = {at(4, 4), at(60, 4), at(4, 60), at(60, 10), at(60, 60), at(10, 60)};
      for (size_t i = 0; i < v.size(); i++)
         v[i].colour[0] = (float)(10 * (i + 1)) / 255.0f;
      pipe_case p;
      p.topology = t;
      p.which = 1;
      const std::vector<uint32_t> got = draw(p, v);
      std::vector<int> want(N * N, 0);
      for (const auto &tri : triangles_of(t, (int)v.size())) {
         const host_tri h = screen(v[tri[0]], v[tri[1]], v[tri[2]]);
         for (int y = 0; y < (int)N; y++)
            for (int x = 0; x < (int)N; x++)
               if (covers(h, x, y))
                  want[y * N + x] = 10 * (tri[0] + 1);
      }
      expect_red(got, [&](int x, int y) { return want[y * N + x]; });
   }
}

// A triangle whose vertices have w = 1, 2 and 4: the smooth varying is perspective-correct,
// (sum b_i a_i / w_i) / (sum b_i / w_i) with the screen's weights b, the noperspective one is
// sum b_i a_i; the two differ by far more than the tolerance of one step. gl_FragCoord.w is the
// pixel's 1 / w, sum b_i / w_i.
TEST_F(Triangles, VaryingsInterpolateWithAndWithoutPerspective)
{
   const std::vector<vertex> v = {at(2, 2, 0, 0, 0, 0.5f, 1), at(62, 2, 1, 0, 0, 0.5f, 2),
                                  at(2, 62, 0, 0, 0, 0.5f, 4)};
   const host_tri h = screen(v[0], v[1], v[2]);
   const double wv[3] = {1, 2, 4}, a[3] = {0, 1, 0};
   for (const uint32_t which : {0u, 2u, 4u}) {
      SCOPED_TRACE(which == 4 ? "gl_FragCoord.w" : which ? "noperspective" : "smooth");
      pipe_case p;
      p.which = which;
      const std::vector<uint32_t> got = draw(p, v);
      expect_red(
         got,
         [&](int x, int y) {
            if (!covers(h, x, y))
               return 0;
            double b[3];
            weights(h, x, y, b);
            if (which == 2)
               return (int)unorm8(b[0] * a[0] + b[1] * a[1] + b[2] * a[2]);
            double num = 0, den = 0;
            for (int i = 0; i < 3; i++)
               num += b[i] * a[i] / wv[i], den += b[i] / wv[i];
            return (int)unorm8(which == 4 ? den : num / den);
         },
         1);
   }
}

// ---- clipping ---------------------------------------------------------------------------------

// A triangle crossing the near and far planes (its depth runs from -0.5 to 1.5 across the
// image) keeps the pixels whose depth lies in [0, 1], give or take a pixel along the two cuts;
// triangles reaching past the x and y limits, inside the guard band and far outside it, cover
// the whole viewport and nothing twice.
TEST_F(Triangles, ClippingKeepsTheViewVolume)
{
   {
      SCOPED_TRACE("near and far planes");
      const std::vector<vertex> v = {at(0, 0, 0.25f, 0, 0, -0.5f), at(64, 0, 0.25f, 0, 0, 1.5f),
                                     at(0, 64, 0.25f, 0, 0, -0.5f), at(64, 0, 0.25f, 0, 0, 1.5f),
                                     at(64, 64, 0.25f, 0, 0, 1.5f), at(0, 64, 0.25f, 0, 0, -0.5f)};
      pipe_case p;
      p.add = true;
      const std::vector<uint32_t> got = draw(p, v);
      expect_red(got, [&](int x, int) {
         const double z = -0.5 + 2.0 * (x + 0.5) / 64.0;
         if (std::fabs(z) < 0.04 || std::fabs(z - 1) < 0.04)
            return -1; // along a cut
         return z >= 0 && z <= 1 ? 64 : 0;
      });
   }
   const struct {
      const char *name;
      double far;
   } bands[] = {{"inside the guard band", 40 * 64}, {"outside the guard band", 4000 * 64}};
   for (const auto &b : bands) {
      SCOPED_TRACE(b.name);
      const std::vector<vertex> v = {at(-10, -10), at(b.far, -10), at(-10, b.far)};
      pipe_case p;
      p.add = true;
      const std::vector<uint32_t> got = draw(p, v);
      expect_red(got, [](int, int) { return 64; });
      EXPECT_EQ(last.ps_invocations, (uint64_t)N * N);
   }
}

// A clip distance of x + 0.25 keeps the pixels right of x = -0.25 (pixel 24), give or take the
// pixel the cut runs through; a cull distance negative at every vertex of the second triangle
// (their green is 1) drops it whole, while the first (one vertex negative) stays.
TEST_F(Triangles, UserClipAndCullDistances)
{
   if (!clip_distance || !cull_distance)
      GTEST_SKIP() << "the device has no clip or cull distances";
   std::vector<vertex> v = {at(0, 0), at(64, 0), at(0, 32), at(64, 0), at(64, 32), at(0, 32),
                            at(0, 34), at(64, 34), at(0, 64)};
   v[0].colour[1] = 1; // one vertex of the first triangle has a negative cull distance
   for (int i = 6; i < 9; i++)
      v[i].colour[1] = 1;
   pipe_case p;
   p.distances = true;
   p.which = 1; // flat: the red of the provoking vertex, 0.25
   const std::vector<uint32_t> got = draw(p, v);
   const std::vector<int> n = coverage_counts(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, v);
   expect_red(got, [&](int x, int y) {
      if (y >= 34)
         return 0; // culled
      if (x == 24)
         return -1; // the cut
      return x > 24 && n[y * N + x] ? 64 : 0;
   });
}

// The pipeline statistics of a draw: primitives in, primitives the clipper saw and put out (a
// triangle wholly right of the view volume is put out by none), fragment-shader invocations the
// host's coverage.
TEST_F(Triangles, StatisticsCountTheDrawnScene)
{
   if (!statistics)
      GTEST_SKIP() << "the device has no pipeline statistics queries";
   const std::vector<vertex> v = {at(4.5, 4.5), at(30.5, 4.5), at(30.5, 30.5), at(4.5, 4.5),
                                  at(30.5, 30.5), at(4.5, 30.5), at(80, 4), at(90, 4), at(80, 20)};
   const std::vector<int> n = coverage_counts(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, v);
   uint64_t covered = 0;
   for (int k : n)
      covered += (uint64_t)k;
   uint64_t stats[4] = {0, 0, 0, 0};
   pipe_case p;
   draw(p, v, stats);
   EXPECT_EQ(stats[0], 3u);
   EXPECT_EQ(stats[1], 3u);
   EXPECT_EQ(stats[2], 2u);
   EXPECT_EQ(stats[3], covered);
}

// ---- lines and points -------------------------------------------------------------------------

// A vertex of the primitives shaders: at pixel (px, py), red r, point size `size` (64 blue).
vertex prim_at(double px, double py, float r, float size = 1)
{
   vertex v = at(px, py, r);
   v.colour[2] = size / 64.0f;
   return v;
}

// The pixel centre of (x, y) inside the quadrilateral q (corners in order round it), split into
// two triangles on the diagonal from corner 0 to corner 2 as the rules for triangles cover them.
bool quad_covers(const double qx[4], const double qy[4], int x, int y)
{
   for (int half = 0; half < 2; half++) {
      host_tri t;
      const int k[3] = {0, 1 + half, 2 + half};
      for (int j = 0; j < 3; j++)
         t.x[j] = qx[k[j]], t.y[j] = qy[k[j]];
      if (covers(t, x, y))
         return true;
   }
   return false;
}

// Vulkan's non-strict line from a to b (pixels) of width w: the parallelogram whose sides along
// the minor axis are w long and centred on the ends (x the major axis when |dx| >= |dy|).
std::vector<int> line_pixels(double ax, double ay, double bx, double by, double w)
{
   const double h = w / 2;
   const bool x_major = std::fabs(bx - ax) >= std::fabs(by - ay);
   const double ox = x_major ? 0 : h, oy = x_major ? h : 0;
   const double qx[4] = {ax + ox, ax - ox, bx - ox, bx + ox}, qy[4] = {ay + oy, ay - oy, by - oy, by + oy};
   std::vector<int> out;
   for (int y = 0; y < (int)N; y++)
      for (int x = 0; x < (int)N; x++)
         if (quad_covers(qx, qy, x, y))
            out.push_back(y * (int)N + x);
   return out;
}

// A point at (cx, cy) of size `size`: the pixel centres inside the square centred on it.
std::vector<int> point_pixels(double cx, double cy, double size)
{
   const double h = size / 2;
   const double qx[4] = {cx - h, cx + h, cx + h, cx - h}, qy[4] = {cy - h, cy - h, cy + h, cy + h};
   std::vector<int> out;
   for (int y = 0; y < (int)N; y++)
      for (int x = 0; x < (int)N; x++)
         if (quad_covers(qx, qy, x, y))
            out.push_back(y * (int)N + x);
   return out;
}

double px_of(const vertex &v)
{
   return ((double)v.pos[0] / v.pos[3] + 1.0) * 32.0;
}

double py_of(const vertex &v)
{
   return ((double)v.pos[1] / v.pos[3] + 1.0) * 32.0;
}

// Lists and strips of lines one and three pixels wide, across both axes and along them, each
// vertex a red of its own: every line covers its parallelogram with its provoking (first)
// vertex's flat red, and the pixel shader runs once for each pixel of each line.
TEST_F(Triangles, LinesCoverTheirParallelograms)
{
   const struct {
      const char *name;
      VkPrimitiveTopology topology;
      float width;
      std::vector<vertex> v;
   } cases[] = {
      {"list, one pixel wide", VK_PRIMITIVE_TOPOLOGY_LINE_LIST, 1,
       {prim_at(4.5, 4.5, 0), prim_at(40.3, 12.7, 0), prim_at(50.2, 3.1, 0), prim_at(56.6, 40.9, 0),
        prim_at(10, 50, 0), prim_at(60, 50, 0), prim_at(30.5, 20, 0), prim_at(30.5, 44, 0), prim_at(44, 44, 0),
        prim_at(44, 44, 0)}},
      {"strip, three pixels wide", VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, 3,
       {prim_at(6, 30, 0), prim_at(28.6, 36.2, 0), prim_at(33.1, 60.4, 0), prim_at(60, 58, 0),
        prim_at(61.3, 20.8, 0)}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      if (c.width != 1 && !wide_lines)
         continue;
      std::vector<vertex> v = c.v;
      for (size_t i = 0; i < v.size(); i++)
         v[i].colour[0] = (float)(10 * (i + 1)) / 255.0f;
      pipe_case p;
      p.topology = c.topology;
      p.primitives = true;
      p.which = 1;
      p.line_width = c.width;
      const std::vector<uint32_t> got = draw(p, v);
      std::vector<int> want(N * N, 0);
      uint64_t pixels = 0;
      const bool strip = c.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
      for (size_t i = 0; i + 1 < v.size(); i += strip ? 1 : 2) {
         const std::vector<int> px =
            line_pixels(px_of(v[i]), py_of(v[i]), px_of(v[i + 1]), py_of(v[i + 1]), c.width);
         pixels += px.size();
         for (int k : px)
            want[k] = 10 * (int)(i + 1);
      }
      ASSERT_GT(pixels, 100u);
      expect_red(got, [&](int x, int y) { return want[y * N + x]; });
      EXPECT_EQ(last.ps_invocations, pixels);
   }
}

// Whether the centre of pixel (x, y) lies inside the triangle of clip-space positions v[0..3)
// (every w positive), decided exactly: each edge function of the homogeneous positions is
// evaluated in 113-bit arithmetic, where the products of two doubles are exact, with a bound on
// the rounding of the sums; 1 inside, 0 outside, -1 when the centre lies within the bound of an
// edge (on it, for the rules of ties to decide).
int exact_cover(const double (*v)[4], int x, int y)
{
   using q = __float128;
   const q px = (x + 0.5) / 32.0 - 1.0, py = (y + 0.5) / 32.0 - 1.0;
   auto mag = [](q a) { return a < 0 ? -a : a; };
   int sign = 0;
   for (int i = 0; i < 3; i++) {
      const double *a = v[i], *b = v[(i + 1) % 3];
      const q ywx = (q)a[1] * b[3], wy = (q)b[1] * a[3], xw = (q)a[0] * b[3], wx = (q)b[0] * a[3];
      const q xy = (q)a[0] * b[1], yx = (q)b[0] * a[1];
      const q e = px * (ywx - wy) - py * (xw - wx) + (xy - yx);
      const q bound = (mag(px) * (mag(ywx) + mag(wy)) + mag(py) * (mag(xw) + mag(wx)) + mag(xy) + mag(yx)) *
                      (q)0x1p-105;
      if (mag(e) <= bound)
         return -1;
      const int s = e > 0 ? 1 : -1;
      if (sign && s != sign)
         return 0;
      sign = s;
   }
   return 1;
}

// Triangles and lines far larger than the screen, up to the float range, are clipped to what
// the view volume holds: a triangle covers every pixel centre the exact arithmetic puts inside
// it, a line across the screen the parallelogram of its part inside; primitives with infinite
// or NaN positions are drawn without harm (their coverage is undefined).
TEST_F(Triangles, HugeAndNonFinitePrimitivesKeepWhatTheViewVolumeHolds)
{
   const double inf = INFINITY, nan = NAN;
   const struct {
      const char *name;
      double v[3][4];
      bool defined;
   } tris[] = {
      {"corners at 1e30", {{-1e30, -1e30, 0, 1}, {1e30, -1e30, 0, 1}, {0, 1e30, 0, 1}}, true},
      {"corners at 1e38", {{-1e38, -1e38, 0, 1}, {1e38, -1e38, 0, 1}, {0, 1e38, 0, 1}}, true},
      {"corners at 1e6", {{-1e6, -1e6, 0, 1}, {1e6, -1e6, 0, 1}, {0, 1e6, 0, 1}}, true},
      {"the lower half, edges nearly flat", {{-1e20, 0, 0, 1}, {1e20, 0.001, 0, 1}, {0, 1e20, 0, 1}}, true},
      {"corners and w at the float range",
       {{3.4e38, 3.4e38, 3.4e38, 3.4e38}, {-3.4e38, 0, 0, 3.4e38}, {0, -3.4e38, 0, 1}}, true},
      {"a thin sliver from far away", {{-1e30, 0.3, 0, 1}, {1e30, 0.31, 0, 1}, {1e30, 0.5, 0, 1}}, true},
      {"a huge w beside small ones", {{-1, -1, 0, 1}, {1e30, -1e30, 0, 1e30}, {-1e25, 1e25, 0, 1e20}}, true},
      {"an infinite corner", {{-1, -1, 0, 1}, {inf, -1, 0, 1}, {-1, 1, 0, 1}}, false},
      {"a NaN corner", {{-1, -1, 0, 1}, {1, nan, 0, 1}, {-1, 1, 0, 1}}, false},
      {"an infinite w", {{-1, -1, 0, 1}, {1, -1, 0, inf}, {-1, 1, 0, 1}}, false},
   };
   for (const auto &t : tris) {
      SCOPED_TRACE(t.name);
      std::vector<vertex> v(3);
      for (int i = 0; i < 3; i++)
         for (int c = 0; c < 4; c++) {
            v[i].pos[c] = (float)t.v[i][c];
            v[i].colour[c] = c == 0 ? 0.25f : c == 3 ? 1.0f : 0.0f;
         }
      double exact[3][4];
      for (int i = 0; i < 3; i++)
         for (int c = 0; c < 4; c++)
            exact[i][c] = v[i].pos[c];
      // The flat colour: a smooth one divided by w near the float range is not what this shows.
      pipe_case p;
      p.add = true;
      p.which = 1;
      const std::vector<uint32_t> got = draw(p, v);
      if (!t.defined)
         continue;
      int covered = 0;
      expect_red(got, [&](int x, int y) {
         const int k = exact_cover(exact, x, y);
         covered += k > 0;
         return k < 0 ? -1 : 64 * k;
      });
      EXPECT_GT(covered, 0);
   }
   const struct {
      const char *name;
      double a[4], b[4];
      float width;
   } lines[] = {
      {"from -1e30 to 1e30", {-1e30, 0, 0, 1}, {1e30, 0.1, 0, 1}, 1},
      {"from -1e30 to 1e30, eight pixels wide", {-1e30, 0, 0, 1}, {1e30, 0.1, 0, 1}, 8},
      {"down from 1e25", {0.3, 1e25, 0, 1}, {0.31, -1e25, 0, 1}, 1},
   };
   for (const auto &l : lines) {
      SCOPED_TRACE(l.name);
      if (l.width != 1 && !wide_lines)
         continue;
      std::vector<vertex> v = {prim_at(0, 0, 0.5f), prim_at(0, 0, 0.5f)};
      for (int c = 0; c < 4; c++)
         v[0].pos[c] = (float)l.a[c], v[1].pos[c] = (float)l.b[c];
      pipe_case p;
      p.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
      p.primitives = true;
      p.which = 1;
      p.line_width = l.width;
      const std::vector<uint32_t> got = draw(p, v);
      // The part inside: where the line crosses the viewport's edges across its major axis.
      const double ax = v[0].pos[0], ay = v[0].pos[1], bx = v[1].pos[0], by = v[1].pos[1];
      const bool x_major = std::fabs(bx - ax) >= std::fabs(by - ay);
      auto at_major = [&](double m) {
         // The minor coordinate, in pixels, where the major one is m (in the view volume).
         const double t = x_major ? (m - ax) / (bx - ax) : (m - ay) / (by - ay);
         const double minor = x_major ? ay + t * (by - ay) : ax + t * (bx - ax);
         return (minor + 1.0) * 32.0;
      };
      const double m0 = at_major(-1), m1 = at_major(1);
      const std::vector<int> px = x_major ? line_pixels(0, m0, 64, m1, l.width) : line_pixels(m0, 0, m1, 64, l.width);
      std::vector<int> want(N * N, 0);
      for (int k : px)
         want[k] = 128;
      expect_red(got, [&](int x, int y) { return want[y * N + x]; });
      EXPECT_EQ(last.ps_invocations, (uint64_t)px.size());
   }
}

// Stippled Bresenham lines one pixel wide: a pixel of a line's parallelogram is drawn when bit
// (s / factor) mod 16 of the pattern is set, s its centre's distance along the major axis from
// the line's start, counted on along a strip and afresh for each line of a list.
TEST_F(Triangles, StippledLinesKeepThePatternsPixels)
{
   if (!line_features.stippledBresenhamLines)
      GTEST_SKIP() << "the device has no stippled Bresenham lines";
   const struct {
      const char *name;
      VkPrimitiveTopology topology;
      uint16_t pattern;
      uint32_t factor;
      std::vector<vertex> v;
   } cases[] = {
      {"list", VK_PRIMITIVE_TOPOLOGY_LINE_LIST, 0x3c5a, 1,
       {prim_at(2.3, 4.2, 0), prim_at(50.3, 12.6, 0), prim_at(60.3, 60.3, 0), prim_at(54.1, 20.7, 0)}},
      {"strip", VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, 0x0f33, 2,
       {prim_at(2.3, 30.2, 0), prim_at(22.6, 34.9, 0), prim_at(25.1, 60.7, 0)}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      pipe_case p;
      p.topology = c.topology;
      p.primitives = true;
      p.which = 1;
      p.stipple_pattern = c.pattern;
      p.stipple_factor = c.factor;
      std::vector<vertex> v = c.v;
      for (vertex &e : v)
         e.colour[0] = 0.25f;
      const std::vector<uint32_t> got = draw(p, v);
      std::vector<int> want(N * N, 0);
      const bool strip = c.topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
      double start = 0;
      int drawn = 0;
      for (size_t i = 0; i + 1 < c.v.size(); i += strip ? 1 : 2) {
         const double ax = px_of(c.v[i]), ay = py_of(c.v[i]), bx = px_of(c.v[i + 1]), by = py_of(c.v[i + 1]);
         const bool x_major = std::fabs(bx - ax) >= std::fabs(by - ay);
         if (!strip)
            start = 0;
         for (int k : line_pixels(ax, ay, bx, by, 1)) {
            const double cx = k % (int)N + 0.5, cy = k / (int)N + 0.5;
            const double along = x_major ? (cx - ax) * (bx < ax ? -1 : 1) : (cy - ay) * (by < ay ? -1 : 1);
            const long long s = (long long)std::floor(start + along);
            const int bit = (int)((s < 0 ? 0 : s) / c.factor % 16);
            if (c.pattern >> bit & 1) {
               want[k] = 64;
               drawn++;
            }
         }
         start += x_major ? std::fabs(bx - ax) : std::fabs(by - ay);
      }
      ASSERT_GT(drawn, 20);
      expect_red(got, [&](int x, int y) { return want[y * N + x]; });
   }
}

// With the last vertex provoking, a flat varying takes each primitive's last vertex's: a
// triangle list's third, a strip's and a fan's newest vertex, a line's second.
TEST_F(Triangles, TheLastVertexProvokesWhenAsked)
{
   if (!provoking_features.provokingVertexLast)
      GTEST_SKIP() << "the device has no last-vertex provoking mode";
   for (const VkPrimitiveTopology t : {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                                       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
                                       VK_PRIMITIVE_TOPOLOGY_LINE_STRIP}) {
      SCOPED_TRACE("topology " + std::to_string(t));
      const bool lines = t == VK_PRIMITIVE_TOPOLOGY_LINE_LIST || t == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
      std::vector<vertex> v;
      if (t == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN)
         v = {at(32, 32), at(4, 4), at(60, 4), at(60, 60), at(4, 60)};
      else if (t == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP)
         v = {at(4, 4), at(4, 60), at(24, 4), at(30, 60), at(60, 4), at(60, 60)};
      else if (t == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST)
         v = {at(4, 4), at(60, 4), at(4, 60), at(60, 10), at(60, 60), at(10, 60)};
      else
         v = {at(4.3, 6.2), at(50.6, 14.1), at(56.2, 40.7), at(10.4, 58.3)};
      for (size_t i = 0; i < v.size(); i++)
         v[i].colour[0] = (float)(10 * (i + 1)) / 255.0f;
      pipe_case p;
      p.topology = t;
      p.which = 1;
      p.primitives = lines;
      p.provoking_last = true;
      const std::vector<uint32_t> got = draw(p, v);
      std::vector<int> want(N * N, 0);
      if (lines) {
         const bool strip = t == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
         for (size_t i = 0; i + 1 < v.size(); i += strip ? 1 : 2)
            for (int k : line_pixels(px_of(v[i]), py_of(v[i]), px_of(v[i + 1]), py_of(v[i + 1]), 1))
               want[k] = 10 * (int)(i + 2);
      } else {
         int i = 0;
         for (const auto &tri : triangles_of(t, (int)v.size())) {
            const host_tri h = screen(v[tri[0]], v[tri[1]], v[tri[2]]);
            const int last = t == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST ? 3 * i + 2 : i + 2;
            for (int y = 0; y < (int)N; y++)
               for (int x = 0; x < (int)N; x++)
                  if (covers(h, x, y))
                     want[y * N + x] = 10 * (last + 1);
            i++;
         }
      }
      expect_red(got, [&](int x, int y) { return want[y * N + x]; });
   }
}

// Points of sizes 1 to 20 from the vertex shader, one reaching past the image's right edge:
// each covers the square of its size with its flat red, and its point coordinate runs from 0 to
// 1 across the square, (0, 0) at its upper left.
TEST_F(Triangles, PointsCoverSquaresWithTheirCoordinates)
{
   const std::vector<vertex> v = {prim_at(8.5, 8.5, 10 / 255.0f, 1),   prim_at(20, 10, 20 / 255.0f, 4),
                                  prim_at(40.3, 12.6, 30 / 255.0f, 7.5), prim_at(12.2, 40.7, 40 / 255.0f, 16),
                                  prim_at(42, 44, 50 / 255.0f, 20),      prim_at(62, 28, 60 / 255.0f, 10)};
   if (!large_points)
      GTEST_SKIP() << "the device has no large points";
   for (const uint32_t which : {1u, 4u}) {
      SCOPED_TRACE(which == 1 ? "flat colour" : "point coordinate");
      pipe_case p;
      p.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
      p.primitives = true;
      p.which = which;
      const std::vector<uint32_t> got = draw(p, v);
      std::vector<int> want_r(N * N, 0), want_g(N * N, 0);
      uint64_t pixels = 0;
      for (const vertex &pt : v) {
         const double cx = px_of(pt), cy = py_of(pt), size = 64.0 * pt.colour[2];
         const std::vector<int> px = point_pixels(cx, cy, size);
         pixels += px.size();
         for (int k : px) {
            const int x = k % (int)N, y = k / (int)N;
            want_r[k] = which == 1 ? (int)std::lround(255.0 * pt.colour[0])
                                   : unorm8((x + 0.5 - cx) / size + 0.5);
            want_g[k] = which == 1 ? 0 : unorm8((y + 0.5 - cy) / size + 0.5);
         }
      }
      expect_red(got, [&](int x, int y) { return want_r[y * N + x]; }, which == 4 ? 1 : 0);
      std::vector<uint32_t> green(got.size());
      for (size_t i = 0; i < got.size(); i++)
         green[i] = got[i] >> 8 & 0xff;
      expect_red(green, [&](int x, int y) { return want_g[y * N + x]; }, which == 4 ? 1 : 0);
      EXPECT_EQ(last.ps_invocations, pixels);
   }
}

// A counter-clockwise and a clockwise triangle in wireframe (their edges lines one pixel wide)
// and in point fill (their vertices points of size 3), with and without back faces culled:
// each edge or vertex shows its triangle's facing, 255 front and 128 back.
TEST_F(Triangles, WireframeAndPointFillDrawEdgesAndVertices)
{
   if (!non_solid || !large_points)
      GTEST_SKIP() << "the device has no wireframe or point fill, or no large points";
   std::vector<vertex> v = {prim_at(4, 4, 0), prim_at(4, 28, 0), prim_at(28, 4, 0),    // counter-clockwise
                            prim_at(36.5, 6.2, 0), prim_at(60.3, 4.8, 0), prim_at(40.1, 30.7, 0)}; // clockwise
   for (vertex &x : v)
      x.colour[2] = 3 / 64.0f;
   for (const VkPolygonMode mode : {VK_POLYGON_MODE_LINE, VK_POLYGON_MODE_POINT})
      for (const VkCullModeFlags cull : {VK_CULL_MODE_NONE, VK_CULL_MODE_BACK_BIT}) {
         SCOPED_TRACE(std::string(mode == VK_POLYGON_MODE_LINE ? "wireframe" : "point fill") +
                      (cull ? ", back faces culled" : ""));
         pipe_case p;
         p.primitives = true;
         p.polygon = mode;
         p.cull = cull;
         p.which = 3;
         const std::vector<uint32_t> got = draw(p, v);
         std::vector<int> want(N * N, 0);
         for (int t = 0; t < 2; t++) {
            const bool front = counter_clockwise(screen(v[3 * t], v[3 * t + 1], v[3 * t + 2]));
            if (!front && cull)
               continue;
            for (int e = 0; e < 3; e++) {
               const vertex &a = v[3 * t + e], &b = v[3 * t + (e + 1) % 3];
               const std::vector<int> px = mode == VK_POLYGON_MODE_LINE
                                              ? line_pixels(px_of(a), py_of(a), px_of(b), py_of(b), 1)
                                              : point_pixels(px_of(a), py_of(a), 3);
               for (int k : px)
                  want[k] = front ? 255 : 128;
            }
         }
         expect_red(got, [&](int x, int y) { return want[y * N + x]; });
      }
}

// ---- viewports, scissors and discard -----------------------------------------------------------

// A triangle in viewport 0 and one in viewport 1 (the image's upper right quarter) reaching past
// the whole view volume: the first covers its pixels, the second exactly viewport 1's scissor
// rectangle, 16x16 pixels from (40, 8), inside which the first viewport's scissor would not cut.
TEST_F(Triangles, ASecondViewportAndItsScissor)
{
   if (!multi_viewport)
      GTEST_SKIP() << "the device has one viewport";
   std::vector<vertex> v = {at(4, 4), at(28, 4), at(4, 60), at(-64, -64, 0.5f), at(400, -64, 0.5f),
                            at(-64, 400, 0.5f)};
   for (int i = 3; i < 6; i++)
      v[i].colour[1] = 1;
   pipe_case p;
   p.two_viewports = true;
   p.which = 1;
   const std::vector<uint32_t> got = draw(p, v);
   const host_tri first = screen(v[0], v[1], v[2]);
   expect_red(got, [&](int x, int y) {
      if (x >= 40 && x < 56 && y >= 8 && y < 24)
         return 128;
      return covers(first, x, y) ? 64 : 0;
   });
}

// Fragments whose x + y is a multiple of 3 discarded: they keep the clear colour, the others
// take the flat red; the pixel shader still ran for every covered pixel.
TEST_F(Triangles, DiscardedFragmentsWriteNothing)
{
   const std::vector<vertex> v = {at(2, 2), at(62, 6), at(10, 60)};
   pipe_case p;
   p.primitives = true;
   p.which = 5;
   const std::vector<uint32_t> got = draw(p, v);
   const host_tri h = screen(v[0], v[1], v[2]);
   uint64_t covered = 0;
   for (int y = 0; y < (int)N; y++)
      for (int x = 0; x < (int)N; x++)
         covered += covers(h, x, y);
   expect_red(got, [&](int x, int y) { return covers(h, x, y) && (x + y) % 3 != 0 ? 64 : 0; });
   EXPECT_EQ(last.ps_invocations, covered);
}

// A layered draw: a triangle into layer 0 and one into layer 1 (the vertex shader picks the
// layer by blue), each covering its pixels in its own layer only.
TEST_F(Triangles, ALayeredDrawReachesBothLayers)
{
   if (!multi_viewport)
      GTEST_SKIP() << "the device has one viewport (the layered pipeline names two)";
   std::vector<vertex> v = {at(4, 4), at(60, 4), at(4, 40), at(60, 20, 0.5f), at(60, 62, 0.5f),
                            at(10, 62, 0.5f)};
   for (int i = 3; i < 6; i++)
      v[i].colour[2] = 1;
   pipe_case p;
   p.two_viewports = true; // the shader that writes the layer; both triangles in viewport 0
   p.which = 1;
   const std::vector<uint32_t> got = draw(p, v);
   const host_tri first = screen(v[0], v[1], v[2]), second = screen(v[3], v[4], v[5]);
   {
      SCOPED_TRACE("layer 0");
      expect_red(got, [&](int x, int y) { return covers(first, x, y) ? 64 : 0; });
   }
   {
      SCOPED_TRACE("layer 1");
      expect_red(layer1, [&](int x, int y) { return covers(second, x, y) ? 128 : 0; });
   }
}

// ---- multisampling -----------------------------------------------------------------------------

// A triangle into a 4-sample target resolved into the image, each sample covered at Vulkan's
// standard 4-sample location: with one shader invocation a pixel every covered sample takes the
// flat red 255, so a pixel resolves to 255 times its covered fraction; with per-sample shading
// each covered sample takes its own number and position, so a pixel resolves to their average
// over its four samples (0 for those not covered).
TEST_F(Triangles, FourSamplesCoverAndShadeEachSample)
{
   VkPhysicalDeviceProperties props;
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   if (!props.limits.standardSampleLocations || !(props.limits.framebufferColorSampleCounts & VK_SAMPLE_COUNT_4_BIT))
      GTEST_SKIP() << "the device has no 4-sample colour targets at the standard locations";
   make_multisampled_target();
   const double sx[4] = {0.375, 0.875, 0.125, 0.625}, sy[4] = {0.125, 0.375, 0.625, 0.875};
   std::vector<vertex> v = {at(3.3, 5.1, 1.0f), at(60.7, 20.4, 1.0f), at(15.2, 58.9, 1.0f)};
   const host_tri h = screen(v[0], v[1], v[2]);
   // The samples of each pixel the triangle covers.
   std::vector<int> mask(N * N, 0);
   int partial = 0;
   for (int y = 0; y < (int)N; y++)
      for (int x = 0; x < (int)N; x++) {
         for (int k = 0; k < 4; k++)
            mask[y * N + x] |=
               covers_point(h, std::llround((x + sx[k]) * 256), std::llround((y + sy[k]) * 256)) << k;
         partial += mask[y * N + x] != 0 && mask[y * N + x] != 15;
      }
   ASSERT_GT(partial, 20);
   for (const bool per_sample : {false, true}) {
      SCOPED_TRACE(per_sample ? "per-sample shading" : "one invocation a pixel");
      pipe_case p;
      p.multisampled = true;
      p.per_sample = per_sample;
      p.primitives = !per_sample;
      p.which = 1; // the flat red without per-sample shading
      const std::vector<uint32_t> got = draw(p, v);
      for (int c = 0; c < (per_sample ? 3 : 1); c++) {
         SCOPED_TRACE("channel " + std::to_string(c));
         std::vector<uint32_t> channel(got.size());
         for (size_t i = 0; i < got.size(); i++)
            channel[i] = got[i] >> (8 * c) & 0xff;
         expect_red(
            channel,
            [&](int x, int y) {
               double sum = 0;
               for (int k = 0; k < 4; k++) {
                  if (!(mask[y * N + x] >> k & 1))
                     continue;
                  const double value = !per_sample ? 1.0 : c == 0 ? 0.2 * (k + 1) : c == 1 ? sx[k] : sy[k];
                  sum += unorm8(value);
               }
               return (int)std::lround(sum / 4);
            },
            1);
      }
   }
}

// Per-sample shading of a steep triangle (its depth from 0 to 1 across the image) that tells
// each sample's gl_FragCoord.z from one half: each sample takes the depth at its own standard
// position, so the pixels along the line where the depth crosses one half resolve to the share
// of their covered samples below it (pixels with a sample within 1e-4 of one half are left out).
TEST_F(Triangles, PerSampleShadingTakesTheDepthAtEachSample)
{
   VkPhysicalDeviceProperties props;
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   if (!props.limits.standardSampleLocations || !(props.limits.framebufferColorSampleCounts & VK_SAMPLE_COUNT_4_BIT))
      GTEST_SKIP() << "the device has no 4-sample colour targets at the standard locations";
   make_multisampled_target();
   const double sx[4] = {0.375, 0.875, 0.125, 0.625}, sy[4] = {0.125, 0.375, 0.625, 0.875};
   const std::vector<vertex> v = {at(2.2, 3.7, 1, 0, 0, 0.0f), at(61.5, 9.3, 1, 0, 0, 1.0f),
                                  at(7.9, 60.6, 1, 0, 0, 0.3f)};
   const host_tri h = screen(v[0], v[1], v[2]);
   const double z[3] = {0.0, 1.0, 0.3};
   const double det = (h.x[1] - h.x[0]) * (h.y[2] - h.y[0]) - (h.x[2] - h.x[0]) * (h.y[1] - h.y[0]);
   auto depth_at = [&](double px, double py) {
      const double b1 = ((px - h.x[0]) * (h.y[2] - h.y[0]) - (h.x[2] - h.x[0]) * (py - h.y[0])) / det;
      const double b2 = ((h.x[1] - h.x[0]) * (py - h.y[0]) - (px - h.x[0]) * (h.y[1] - h.y[0])) / det;
      return (1 - b1 - b2) * z[0] + b1 * z[1] + b2 * z[2];
   };
   int split = 0;
   std::vector<int> want(N * N, 0);
   for (int y = 0; y < (int)N; y++)
      for (int x = 0; x < (int)N; x++) {
         int below = 0, covered = 0;
         bool near = false;
         for (int k = 0; k < 4; k++) {
            if (!covers_point(h, std::llround((x + sx[k]) * 256), std::llround((y + sy[k]) * 256)))
               continue;
            const double d = depth_at(x + sx[k], y + sy[k]);
            covered++;
            below += d < 0.5;
            near = near || std::fabs(d - 0.5) < 1e-4;
         }
         split += below != 0 && below != covered;
         want[y * N + x] = near ? -1 : (int)std::lround(unorm8(1.0) * below / 4.0);
      }
   ASSERT_GT(split, 10);
   pipe_case p;
   p.multisampled = true;
   p.sample_depth = true;
   expect_red(draw(p, v), [&](int x, int y) { return want[y * N + x]; }, 1);
}

// The pipeline's sample mask keeps samples 0 and 2 of each pixel the triangle covers at
// Vulkan's standard 4-sample locations: a pixel resolves to 255 times the fraction of its
// samples both cover and mask keep.
TEST_F(Triangles, TheSampleMaskKeepsItsSamples)
{
   VkPhysicalDeviceProperties props;
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   if (!props.limits.standardSampleLocations || !(props.limits.framebufferColorSampleCounts & VK_SAMPLE_COUNT_4_BIT))
      GTEST_SKIP() << "the device has no 4-sample colour targets at the standard locations";
   make_multisampled_target();
   const double sx[4] = {0.375, 0.875, 0.125, 0.625}, sy[4] = {0.125, 0.375, 0.625, 0.875};
   const std::vector<vertex> v = {at(5.6, 3.2, 1.0f), at(61.1, 33.7, 1.0f), at(9.9, 57.3, 1.0f)};
   const host_tri h = screen(v[0], v[1], v[2]);
   pipe_case p;
   p.multisampled = true;
   p.primitives = true;
   p.which = 1;
   p.sample_mask = 0x5;
   const std::vector<uint32_t> got = draw(p, v);
   expect_red(
      got,
      [&](int x, int y) {
         int kept = 0;
         for (int k = 0; k < 4; k++)
            kept += (p.sample_mask >> k & 1) &&
                    covers_point(h, std::llround((x + sx[k]) * 256), std::llround((y + sy[k]) * 256));
         return (int)std::lround(255.0 * kept / 4);
      },
      1);
}

// A line one pixel wide in a 4-sample pipeline is the rectangle centred on it: each sample at
// Vulkan's standard 4-sample location inside one of its two triangles takes the flat red 255,
// so a pixel resolves to 255 times its covered fraction.
TEST_F(Triangles, MultisampledLinesAreRectangles)
{
   VkPhysicalDeviceProperties props;
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   if (!props.limits.standardSampleLocations || !(props.limits.framebufferColorSampleCounts & VK_SAMPLE_COUNT_4_BIT))
      GTEST_SKIP() << "the device has no 4-sample colour targets at the standard locations";
   make_multisampled_target();
   const double sx[4] = {0.375, 0.875, 0.125, 0.625}, sy[4] = {0.125, 0.375, 0.625, 0.875};
   const std::vector<vertex> v = {prim_at(3.3, 5.1, 1.0f), prim_at(58.7, 41.6, 1.0f), prim_at(50.2, 4.4, 1.0f),
                                  prim_at(44.9, 60.3, 1.0f)};
   std::vector<int> mask(N * N, 0);
   for (size_t i = 0; i < v.size(); i += 2) {
      const double ax = px_of(v[i]), ay = py_of(v[i]), bx = px_of(v[i + 1]), by = py_of(v[i + 1]);
      const double len = std::hypot(bx - ax, by - ay), nx = -(by - ay) / len * 0.5, ny = (bx - ax) / len * 0.5;
      const double qx[4] = {ax + nx, ax - nx, bx - nx, bx + nx}, qy[4] = {ay + ny, ay - ny, by - ny, by + ny};
      for (int y = 0; y < (int)N; y++)
         for (int x = 0; x < (int)N; x++)
            for (int k = 0; k < 4; k++)
               for (int half = 0; half < 2; half++) {
                  host_tri t;
                  const int c[3] = {0, 1 + half, 2 + half};
                  for (int j = 0; j < 3; j++)
                     t.x[j] = qx[c[j]], t.y[j] = qy[c[j]];
                  if (covers_point(t, std::llround((x + sx[k]) * 256), std::llround((y + sy[k]) * 256)))
                     mask[y * N + x] |= 1 << k;
               }
   }
   pipe_case p;
   p.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
   p.multisampled = true;
   p.primitives = true;
   p.which = 1;
   const std::vector<uint32_t> got = draw(p, v);
   expect_red(
      got, [&](int x, int y) { return (int)std::lround(255.0 * __builtin_popcount(mask[y * N + x]) / 4); }, 1);
}

// ---- smooth lines ------------------------------------------------------------------------------

// A segment of a smooth line on the screen: its rectangle of width w centred on a - b.
struct smooth_segment {
   double ax, ay, bx, by, w;
   double length() const { return std::hypot(bx - ax, by - ay); }
   // The centre of pixel (x, y) along the segment from a, and across it from its middle line.
   double along(int x, int y) const { return ((x + 0.5 - ax) * (bx - ax) + (y + 0.5 - ay) * (by - ay)) / length(); }
   double across(int x, int y) const
   {
      return std::fabs((x + 0.5 - ax) * (by - ay) - (y + 0.5 - ay) * (bx - ax)) / length();
   }
   // How far the pixel's centre lies outside the rectangle (0 inside).
   double outside(int x, int y) const
   {
      const double u = along(x, y), v = across(x, y) - w / 2;
      const double du = u < 0 ? -u : u > length() ? u - length() : 0, dv = v > 0 ? v : 0;
      return std::hypot(du, dv);
   }
   // The area of pixel (x, y)'s square inside the rectangle: the square clipped by its four
   // sides in turn.
   double area(int x, int y) const
   {
      const double ux = (bx - ax) / length(), uy = (by - ay) / length();
      // Half-planes n . p <= d: before b, after a, and within w / 2 either side.
      const double n[4][3] = {{ux, uy, ux * bx + uy * by},
                              {-ux, -uy, -(ux * ax + uy * ay)},
                              {-uy, ux, -uy * ax + ux * ay + w / 2},
                              {uy, -ux, uy * ax - ux * ay + w / 2}};
      std::vector<std::array<double, 2>> poly = {{(double)x, (double)y}, {x + 1.0, (double)y}, {x + 1.0, y + 1.0},
                                                 {(double)x, y + 1.0}};
      for (const auto &h : n) {
         std::vector<std::array<double, 2>> out;
         for (size_t i = 0; i < poly.size(); i++) {
            const auto &p = poly[i], &q = poly[(i + 1) % poly.size()];
            const double fp = h[0] * p[0] + h[1] * p[1] - h[2], fq = h[0] * q[0] + h[1] * q[1] - h[2];
            if (fp <= 0)
               out.push_back(p);
            if ((fp < 0) != (fq < 0) && fp != fq) {
               const double t = fp / (fp - fq);
               out.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])});
            }
         }
         poly = out;
      }
      double a = 0;
      for (size_t i = 0; i < poly.size(); i++) {
         const auto &p = poly[i], &q = poly[(i + 1) % poly.size()];
         a += p[0] * q[1] - q[0] * p[1];
      }
      return std::fabs(a) / 2;
   }
};

// Smooth lines, lists and strips 1, 3 and 6.25 pixels wide, single-sampled and in 2-, 4- and
// 8-sample pipelines (resolved into the image), each fragment's alpha multiplied by the share of
// its pixel the line covers, no blending: a pixel whose square lies inside a line has alpha 255,
// a pixel's alpha is the area of its square inside the line within 0.3, and is partial along
// the edges, falling off (never rising) with the distance from the line's middle; a pixel whose
// centre lies a pixel or more outside every line is not drawn. The colour keeps the flat red
// 255 wherever alpha is not 0. Pixels near a strip's joints or near two of its lines, which
// both lines reach, are left out of all but the last two checks.
TEST_F(Triangles, SmoothLinesFadeOverTheirEdgesAndEnds)
{
   if (!line_features.smoothLines)
      GTEST_SKIP() << "the device has no smooth lines";
   VkPhysicalDeviceProperties props;
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   const std::vector<vertex> list = {prim_at(4.3, 6.1, 1), prim_at(58.7, 14.6, 1), prim_at(6.2, 24.5, 1),
                                     prim_at(24.9, 57.3, 1), prim_at(40.25, 24.5, 1), prim_at(40.25, 50.1, 1),
                                     prim_at(50.5, 26.5, 1), prim_at(58.5, 48.5, 1), prim_at(34.5, 60.5, 1),
                                     prim_at(61.5, 60.5, 1)};
   const std::vector<vertex> strip = {prim_at(5.5, 40.2, 1), prim_at(20.7, 8.3, 1), prim_at(36.1, 44.9, 1),
                                      prim_at(59.4, 20.6, 1)};
   for (const VkPrimitiveTopology topology : {VK_PRIMITIVE_TOPOLOGY_LINE_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP})
      for (const float width : {1.0f, 3.0f, 6.25f})
         for (const VkSampleCountFlagBits samples :
              {VK_SAMPLE_COUNT_1_BIT, VK_SAMPLE_COUNT_2_BIT, VK_SAMPLE_COUNT_4_BIT, VK_SAMPLE_COUNT_8_BIT}) {
            const bool strips = topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
            SCOPED_TRACE(std::string(strips ? "strip" : "list") + ", width " + std::to_string(width) + ", " +
                         std::to_string(samples) + " samples");
            if ((width > 1 && !wide_lines) || width > props.limits.lineWidthRange[1] ||
                !(props.limits.framebufferColorSampleCounts & samples))
               continue;
            const std::vector<vertex> &v = strips ? strip : list;
            std::vector<smooth_segment> segs;
            for (size_t i = 0; i + 1 < v.size(); i += strips ? 1 : 2)
               segs.push_back({px_of(v[i]), py_of(v[i]), px_of(v[i + 1]), py_of(v[i + 1]), width});
            pipe_case p;
            p.topology = topology;
            p.primitives = true;
            p.which = 1;
            p.line_width = width;
            p.smooth = true;
            if (samples != VK_SAMPLE_COUNT_1_BIT) {
               make_multisampled_target(samples);
               p.multisampled = true;
            }
            const std::vector<uint32_t> got = draw(p, v);
            ASSERT_EQ(got.size(), (size_t)N * N);
            auto alpha = [&](int x, int y) { return (int)(got[y * N + x] >> 24); };
            // Pixels within reach of a strip's inner vertex or of two of its lines.
            auto near_joint = [&](int x, int y) {
               for (size_t i = 1; strips && i + 1 < v.size(); i++)
                  if (std::hypot(x + 0.5 - px_of(v[i]), y + 0.5 - py_of(v[i])) < width / 2 + 1.5)
                     return true;
               int reach = 0;
               for (const smooth_segment &s : segs)
                  reach += s.outside(x, y) < 1;
               return reach > 1;
            };
            int wrong = 0, partial = 0;
            auto fail = [&](int x, int y, const std::string &what) {
               if (++wrong <= 8)
                  ADD_FAILURE() << "texel (" << x << ", " << y << "): alpha " << alpha(x, y) << ", red "
                                << red(got[y * N + x]) << ": " << what;
            };
            for (int y = 0; y < (int)N; y++)
               for (int x = 0; x < (int)N; x++) {
                  double area = 0, outside = 1e9;
                  for (const smooth_segment &s : segs) {
                     const double o = s.outside(x, y);
                     outside = std::min(outside, o);
                     if (o < 1) // else the pixel's square lies outside
                        area = std::max(area, s.area(x, y));
                  }
                  const int a = alpha(x, y);
                  partial += a > 0 && a < 255;
                  if (a && red(got[y * N + x]) != 255)
                     fail(x, y, "the colour is not the flat red");
                  if (outside >= 1 && got[y * N + x] != 0)
                     fail(x, y, "drawn a pixel or more outside every line");
                  if (near_joint(x, y))
                     continue;
                  if (area > 1 - 1e-9 && a < 254)
                     fail(x, y, "inside the line, not full");
                  if (std::fabs(a / 255.0 - area) > 0.3)
                     fail(x, y, "the line covers " + std::to_string(area) + " of it");
               }
            // Along each line's sides, away from its ends: alpha never grows with the distance
            // from the middle.
            for (const smooth_segment &s : segs) {
               std::vector<std::array<double, 2>> side; // distance across, alpha
               for (int y = 0; y < (int)N; y++)
                  for (int x = 0; x < (int)N; x++)
                     if (s.along(x, y) > 1 && s.along(x, y) < s.length() - 1 && s.across(x, y) < width / 2 + 1 &&
                         !near_joint(x, y))
                        side.push_back({s.across(x, y), (double)alpha(x, y)});
               std::sort(side.begin(), side.end());
               double least = 255;
               for (const auto &e : side) {
                  if (e[1] > least + 2 && ++wrong <= 8)
                     ADD_FAILURE() << "alpha " << e[1] << " at " << e[0] << " across the line from (" << s.ax << ", "
                                   << s.ay << "), past " << least << " nearer its middle";
                  least = std::min(least, e[1]);
               }
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(partial, 50) << "the lines' edges have no partial coverage";
         }
}

} // namespace
