// Frame time of a textured, depth-tested cube drawn at 256x256 through the real Vulkan loader on
// korva-sim (its default generation-8 GPU): the frame clears colour and depth, draws the cube's
// 36 vertices sampling a 64x64 texture, copies the image into a buffer, and is submitted and
// waited for once per iteration, with korva-sim's hardware threads on 1, 2, 4 and 8 host threads
// (korva_sim_set_host_threads, found in the preloaded library). Each run reports wall time (Time)
// and the whole process's processor time (CPU) per frame, and `speedup`: the 1-thread run's wall
// time per frame over this run's, taken in the same program. The pixels run draws a million
// points of a pixel each, one at every pixel of a 1024x1024 target, and a triangle that covers
// the same pixels, through the same shaders, on 1 and 8 host threads; `vs_triangle` is the
// triangle's wall time over the points' (1 when a point costs what its pixel in a large triangle
// costs). The textured quad covers the same target with two triangles sampling a 256x256
// R8G8B8A8 texture with the linear filter, on 1 and 8 host threads, against memset of the
// target's bytes. Run without korva-sim preloaded, the
// program starts itself again with korva-sim preloaded and the project's ICD manifest, as
// scripts/sim.sh does.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include <string>
#include <vector>

#include "cube_frag.spv.h"
#include "cube_vert.spv.h"
#include "points_frag.spv.h"
#include "points_vert.spv.h"
#include "quad_vert.spv.h"
#include "loader_kit.h"
#include "loader_program.h"
#include "../sim_bench.h"

using namespace loader_program;

namespace {

constexpr uint32_t SIZE = 256, TEX = 64;
constexpr uint32_t KSIM_BENCH_MAX_THREADS = 8; // the most host threads a run here asks for
constexpr VkFormat COLOUR = VK_FORMAT_R8G8B8A8_UNORM, DEPTH = VK_FORMAT_D32_SFLOAT;

struct vertex {
   float x, y, z, u, v;
};

// The six faces, two triangles each, with the texture over every face.
void cube_vertices(vertex out[36])
{
   static const int faces[6][4][3] = {
      {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},     {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},
      {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}, {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}},
      {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},     {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
   };
   static const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
   static const int corners[6] = {0, 1, 2, 0, 2, 3};
   for (int f = 0; f < 6; f++)
      for (int k = 0; k < 6; k++) {
         const int c = corners[k];
         out[6 * f + k] = {(float)faces[f][c][0], (float)faces[f][c][1], (float)faces[f][c][2], uv[c][0], uv[c][1]};
      }
}

// The one device every frame draws on (a process opens the loader's instance once).
gpu shared_gpu()
{
   static const gpu g = [] {
      VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
      f13.dynamicRendering = VK_TRUE;
      return open_gpu("korva-sim-cube-bench", &f13);
   }();
   return g;
}

// The device and what the frames make on it: memory, host-visible buffers, images and barriers.
struct device_kit {
   gpu g;
   VkFence fence = VK_NULL_HANDLE;

   // Submits one command buffer and waits for it, leaving the fence reset for the next.
   VkResult submit(VkCommandBuffer cmd)
   {
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cmd;
      VkResult r = dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &si, fence);
      if (r == VK_SUCCESS)
         r = dfn<PFN_vkWaitForFences>("vkWaitForFences")(g.device, 1, &fence, VK_TRUE, UINT64_MAX);
      if (r == VK_SUCCESS)
         r = dfn<PFN_vkResetFences>("vkResetFences")(g.device, 1, &fence);
      return r;
   }


   VkDeviceMemory memory(const VkMemoryRequirements &req, VkMemoryPropertyFlags want)
   {
      VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      ai.allocationSize = req.size;
      ai.memoryTypeIndex = memory_type(g.pdev, req.memoryTypeBits, want);
      VkDeviceMemory m = VK_NULL_HANDLE;
      step("allocate-memory", dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(g.device, &ai, nullptr, &m));
      return m;
   }

   VkBuffer host_buffer(VkDeviceSize bytes, VkBufferUsageFlags usage, void **map)
   {
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = bytes;
      bi.usage = usage;
      VkBuffer b = VK_NULL_HANDLE;
      step("create-buffer", dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(g.device, &bi, nullptr, &b));
      VkMemoryRequirements req;
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(g.device, b, &req);
      const VkDeviceMemory m =
         memory(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
      step("bind-buffer", dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(g.device, b, m, 0));
      step("map-memory", dfn<PFN_vkMapMemory>("vkMapMemory")(g.device, m, 0, VK_WHOLE_SIZE, 0, map));
      return b;
   }

   VkImageView image(VkFormat format, uint32_t size, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                     VkImage *out)
   {
      VkImageCreateInfo ii = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ii.imageType = VK_IMAGE_TYPE_2D;
      ii.format = format;
      ii.extent = {size, size, 1};
      ii.mipLevels = 1;
      ii.arrayLayers = 1;
      ii.samples = VK_SAMPLE_COUNT_1_BIT;
      ii.tiling = VK_IMAGE_TILING_OPTIMAL;
      ii.usage = usage;
      step("create-image", dfn<PFN_vkCreateImage>("vkCreateImage")(g.device, &ii, nullptr, out));
      VkMemoryRequirements req;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(g.device, *out, &req);
      step("bind-image", dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(g.device, *out, memory(req, 0), 0));
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = *out;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = format;
      vi.subresourceRange = {aspect, 0, 1, 0, 1};
      VkImageView view = VK_NULL_HANDLE;
      step("create-image-view", dfn<PFN_vkCreateImageView>("vkCreateImageView")(g.device, &vi, nullptr, &view));
      return view;
   }

   // A side x side R8G8B8A8 texture of a checkerboard of `square`-texel squares, uploaded once,
   // with a linear sampler, in a set of its own (binding 0, fragment stage); returns the pipeline
   // layout of that one set.
   VkPipelineLayout sampled_texture(uint32_t side, uint32_t square, VkDescriptorSet *set)
   {
      void *map = nullptr;
      const VkBuffer staging = host_buffer(side * side * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &map);
      for (uint32_t y = 0; y < side; y++)
         for (uint32_t x = 0; x < side; x++)
            ((uint32_t *)map)[y * side + x] = ((x / square + y / square) & 1) ? 0xff2080e0u : 0xffe0c040u;
      VkImage texture;
      const VkImageView texture_view =
         image(COLOUR, side, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
               &texture);
      VkCommandPool upload_pool;
      const VkCommandBuffer upload = begin_one_time(g.device, &upload_pool);
      barrier(upload, texture, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      const VkBufferImageCopy region = {0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {side, side, 1}};
      dfn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(upload, staging, texture,
                                                                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
      barrier(upload, texture, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      step("end-command-buffer", dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(upload));
      wait_idle_and_release(g, submit_and_wait(g, upload), upload_pool);

      VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      si.magFilter = si.minFilter = VK_FILTER_LINEAR;
      VkSampler sampler;
      step("create-sampler", dfn<PFN_vkCreateSampler>("vkCreateSampler")(g.device, &si, nullptr, &sampler));
      const VkDescriptorSetLayoutBinding lb = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                               VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = 1;
      li.pBindings = &lb;
      VkDescriptorSetLayout set_layout;
      step("create-set-layout",
           dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(g.device, &li, nullptr, &set_layout));
      const VkDescriptorPoolSize ps = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
      VkDescriptorPoolCreateInfo dpi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      dpi.maxSets = 1;
      dpi.poolSizeCount = 1;
      dpi.pPoolSizes = &ps;
      VkDescriptorPool dpool;
      step("create-descriptor-pool",
           dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(g.device, &dpi, nullptr, &dpool));
      step("allocate-set", loader_kit::allocate_set(g.device, dpool, set_layout, set));
      const VkDescriptorImageInfo ii = {sampler, texture_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = *set;
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      w.pImageInfo = &ii;
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(g.device, 1, &w, 0, nullptr);
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &set_layout;
      VkPipelineLayout layout;
      step("create-pipeline-layout",
           dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(g.device, &pli, nullptr, &layout));
      return layout;
   }

   static void barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from,
                       VkImageLayout to)
   {
      VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
      b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
      b.oldLayout = from;
      b.newLayout = to;
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = image;
      b.subresourceRange = {aspect, 0, 1, 0, 1};
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                                                            nullptr, 1, &b);
   }

};

struct frame : device_kit {
   VkCommandPool pool = VK_NULL_HANDLE;
   VkCommandBuffer cmd = VK_NULL_HANDLE;
   uint32_t *readback = nullptr;

   VkPipeline pipeline(VkPipelineLayout layout)
   {
      VkShaderModule modules[2];
      step("create-shader-module", loader_kit::shader_module(g.device, cube_vert, sizeof(cube_vert), &modules[0]));
      step("create-shader-module", loader_kit::shader_module(g.device, cube_frag, sizeof(cube_frag), &modules[1]));
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      const VkVertexInputBindingDescription binding = {0, sizeof(vertex), VK_VERTEX_INPUT_RATE_VERTEX};
      const VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                                                               {1, 0, VK_FORMAT_R32G32_SFLOAT, 12}};
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      vi.vertexBindingDescriptionCount = 1;
      vi.pVertexBindingDescriptions = &binding;
      vi.vertexAttributeDescriptionCount = 2;
      vi.pVertexAttributeDescriptions = attributes;
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      const VkViewport viewport = {0, 0, SIZE, SIZE, 0, 1};
      const VkRect2D scissor = {{0, 0}, {SIZE, SIZE}};
      VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
      vp.viewportCount = 1;
      vp.pViewports = &viewport;
      vp.scissorCount = 1;
      vp.pScissors = &scissor;
      VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
      rs.cullMode = VK_CULL_MODE_NONE;
      rs.lineWidth = 1;
      VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
      ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
      VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
      ds.depthTestEnable = VK_TRUE;
      ds.depthWriteEnable = VK_TRUE;
      ds.depthCompareOp = VK_COMPARE_OP_LESS;
      VkPipelineColorBlendAttachmentState blend = {};
      blend.colorWriteMask = 0xf;
      VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
      cb.attachmentCount = 1;
      cb.pAttachments = &blend;
      VkPipelineRenderingCreateInfo ri = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
      ri.colorAttachmentCount = 1;
      ri.pColorAttachmentFormats = &COLOUR;
      ri.depthAttachmentFormat = DEPTH;
      VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
      info.pNext = &ri;
      info.stageCount = 2;
      info.pStages = stages;
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      info.pViewportState = &vp;
      info.pRasterizationState = &rs;
      info.pMultisampleState = &ms;
      info.pDepthStencilState = &ds;
      info.pColorBlendState = &cb;
      info.layout = layout;
      VkPipeline p = VK_NULL_HANDLE;
      step("create-graphics-pipeline", dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
                                          g.device, VK_NULL_HANDLE, 1, &info, nullptr, &p));
      return p;
   }

   frame()
   {
      g = shared_gpu();
      VkDescriptorSet set;
      const VkPipelineLayout layout = sampled_texture(TEX, 8, &set);
      VkImage colour, depth;
      const VkImageView colour_view =
         image(COLOUR, SIZE, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
               VK_IMAGE_ASPECT_COLOR_BIT, &colour);
      const VkImageView depth_view =
         image(DEPTH, SIZE, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT, &depth);
      const VkPipeline p = pipeline(layout);

      void *vmap = nullptr;
      const VkBuffer vertices = host_buffer(36 * sizeof(vertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vmap);
      cube_vertices((vertex *)vmap);
      void *rmap = nullptr;
      const VkBuffer out = host_buffer(SIZE * SIZE * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &rmap);
      readback = (uint32_t *)rmap;

      // The frame, recorded once and submitted every iteration.
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      step("create-command-pool", dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(g.device, &pi, nullptr, &pool));
      VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ai.commandPool = pool;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = 1;
      step("allocate-command-buffer", dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(g.device, &ai, &cmd));
      VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      step("begin-command-buffer", dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cmd, &bi));
      barrier(cmd, colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      barrier(cmd, depth, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
      VkRenderingAttachmentInfo ca = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      ca.imageView = colour_view;
      ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      ca.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      ca.clearValue.color = {{0.1f, 0.1f, 0.1f, 1.0f}};
      VkRenderingAttachmentInfo da = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      da.imageView = depth_view;
      da.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
      da.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      da.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      da.clearValue.depthStencil = {1.0f, 0};
      VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
      ri.renderArea.extent = {SIZE, SIZE};
      ri.layerCount = 1;
      ri.colorAttachmentCount = 1;
      ri.pColorAttachments = &ca;
      ri.pDepthAttachment = &da;
      dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cmd, &ri);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
      const VkDeviceSize offset = 0;
      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cmd, 0, 1, &vertices, &offset);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cmd, 36, 1, 0, 0);
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cmd);
      loader_kit::copy_attachment_to_buffer(cmd, colour, out, SIZE, SIZE);
      step("end-command-buffer", dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cmd));
      VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      step("create-fence", dfn<PFN_vkCreateFence>("vkCreateFence")(g.device, &fi, nullptr, &fence));
   }

   VkResult draw() { return submit(cmd); }
};

void BM_textured_cube_frame(benchmark::State &state)
{
   auto set_threads = korva_sim_bench_function<void (*)(uint32_t)>(state, "korva_sim_set_host_threads");
   if (!set_threads)
      return;
   set_threads((uint32_t)state.range(0));
   static frame f; // the device lives for the program
   if (f.draw() != VK_SUCCESS) {
      state.SkipWithError("the frame failed");
      return;
   }
   // The cube covers the image's centre, and a corner keeps the clear colour.
   if (f.readback[SIZE / 2 * SIZE + SIZE / 2] == f.readback[0]) {
      state.SkipWithError("the cube was not drawn");
      return;
   }
   const auto start = std::chrono::steady_clock::now();
   for (auto _ : state)
      if (f.draw() != VK_SUCCESS) {
         state.SkipWithError("the frame failed");
         return;
      }
   const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                       (double)state.iterations();
   // The runs go from 1 thread up, so the 1-thread figure is there when the others need it.
   static double one_thread_wall = 0;
   if (state.range(0) == 1)
      one_thread_wall = wall;
   if (one_thread_wall > 0)
      state.counters["speedup"] = one_thread_wall / wall;
   state.counters["frames"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
   set_threads(0);
}
BENCHMARK(BM_textured_cube_frame)
   ->Arg(1)
   ->Arg(2)
   ->Arg(4)
   ->Arg(8)
   ->Unit(benchmark::kMillisecond)
   ->UseRealTime()
   ->MeasureProcessCPUTime();

// A million points of one pixel each, one at every pixel of a 1024x1024 target, against a
// triangle that covers the same pixels, through the same shaders. Run as a test (ctest sets
// KORVA_SIM_CUBE_BENCH_SIDE, 128) the target is smaller, so that the sanitizer build's run of
// every benchmark once stays short; the benchmark's figures are of the full target.
uint32_t points_side()
{
   const char *env = getenv("KORVA_SIM_CUBE_BENCH_SIDE");
   const unsigned long side = env ? strtoul(env, nullptr, 10) : 0;
   return side >= 16 && side <= 1024 ? (uint32_t)side : 1024;
}
const uint32_t SIDE = points_side(), POINTS = SIDE * SIDE;
constexpr uint32_t QUAD_TEXTURE = 256;

// What the frames of a SIDE x SIDE target draw: the points, the triangle over the same pixels,
// and the textured quad.
enum fill_kind { FILL_TRIANGLE, FILL_POINTS, FILL_QUAD, FILL_KINDS };

struct points_frame : device_kit {
   VkCommandPool pool = VK_NULL_HANDLE;
   VkCommandBuffer draw[FILL_KINDS] = {}, check[FILL_KINDS] = {};
   uint32_t *readback = nullptr;

   VkPipeline pipeline(VkPipelineLayout layout, VkPrimitiveTopology topology, const uint32_t *vs, size_t vs_bytes,
                       const uint32_t *fs, size_t fs_bytes)
   {
      VkShaderModule modules[2];
      step("create-shader-module", loader_kit::shader_module(g.device, vs, vs_bytes, &modules[0]));
      step("create-shader-module", loader_kit::shader_module(g.device, fs, fs_bytes, &modules[1]));
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      const VkVertexInputBindingDescription binding = {0, 8, VK_VERTEX_INPUT_RATE_VERTEX};
      const VkVertexInputAttributeDescription attribute = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      vi.vertexBindingDescriptionCount = 1;
      vi.pVertexBindingDescriptions = &binding;
      vi.vertexAttributeDescriptionCount = 1;
      vi.pVertexAttributeDescriptions = &attribute;
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      ia.topology = topology;
      const VkViewport viewport = {0, 0, (float)SIDE, (float)SIDE, 0, 1};
      const VkRect2D scissor = {{0, 0}, {SIDE, SIDE}};
      VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
      vp.viewportCount = 1;
      vp.pViewports = &viewport;
      vp.scissorCount = 1;
      vp.pScissors = &scissor;
      VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
      rs.cullMode = VK_CULL_MODE_NONE;
      rs.lineWidth = 1;
      VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
      ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
      VkPipelineColorBlendAttachmentState blend = {};
      blend.colorWriteMask = 0xf;
      VkPipelineColorBlendStateCreateInfo cb = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
      cb.attachmentCount = 1;
      cb.pAttachments = &blend;
      VkPipelineRenderingCreateInfo ri = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
      ri.colorAttachmentCount = 1;
      ri.pColorAttachmentFormats = &COLOUR;
      VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
      info.pNext = &ri;
      info.stageCount = 2;
      info.pStages = stages;
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      info.pViewportState = &vp;
      info.pRasterizationState = &rs;
      info.pMultisampleState = &ms;
      info.pColorBlendState = &cb;
      info.layout = layout;
      VkPipeline p = VK_NULL_HANDLE;
      step("create-graphics-pipeline", dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
                                          g.device, VK_NULL_HANDLE, 1, &info, nullptr, &p));
      return p;
   }

   // Clears the target and draws `count` vertices from `first` with the pipeline and, when given,
   // the set (then copies the target into the readback buffer, when given).
   void record(VkCommandBuffer cmd, VkPipeline p, VkPipelineLayout layout, VkDescriptorSet set, VkBuffer vertices,
               uint32_t first, uint32_t count, VkImage colour, VkImageView view, VkBuffer out)
   {
      VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      step("begin-command-buffer", dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cmd, &bi));
      barrier(cmd, colour, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
      VkRenderingAttachmentInfo ca = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      ca.imageView = view;
      ca.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      ca.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      ca.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      ca.clearValue.color = {{0.1f, 0.1f, 0.1f, 1.0f}};
      VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
      ri.renderArea.extent = {SIDE, SIDE};
      ri.layerCount = 1;
      ri.colorAttachmentCount = 1;
      ri.pColorAttachments = &ca;
      dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cmd, &ri);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
      if (set)
         dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0,
                                                                     1, &set, 0, nullptr);
      const VkDeviceSize offset = 0;
      dfn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cmd, 0, 1, &vertices, &offset);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cmd, count, 1, first, 0);
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cmd);
      if (out)
         loader_kit::copy_attachment_to_buffer(cmd, colour, out, SIDE, SIDE);
      step("end-command-buffer", dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cmd));
   }

   points_frame()
   {
      g = shared_gpu();
      VkImage colour;
      const VkImageView view = image(COLOUR, SIDE, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                     VK_IMAGE_ASPECT_COLOR_BIT, &colour);
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      VkPipelineLayout layout;
      step("create-pipeline-layout",
           dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(g.device, &pli, nullptr, &layout));
      const VkPipeline points = pipeline(layout, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, points_vert, sizeof(points_vert),
                                         points_frag, sizeof(points_frag));
      const VkPipeline triangle = pipeline(layout, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, points_vert,
                                           sizeof(points_vert), points_frag, sizeof(points_frag));
      // The quad samples a 256x256 texture of 8x8 squares with the linear filter.
      VkDescriptorSet quad_set;
      const VkPipelineLayout quad_layout = sampled_texture(QUAD_TEXTURE, 8, &quad_set);
      const VkPipeline quad = pipeline(quad_layout, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, quad_vert, sizeof(quad_vert),
                                       cube_frag, sizeof(cube_frag));
      // Every pixel's centre, then the triangle's corners (its legs twice the target's side),
      // then the quad's two triangles over the target.
      void *vmap = nullptr;
      const VkBuffer vertices = host_buffer(8ull * (POINTS + 3 + 6), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vmap);
      float *v = (float *)vmap;
      for (uint32_t y = 0; y < SIDE; y++)
         for (uint32_t x = 0; x < SIDE; x++) {
            v[2 * (y * SIDE + x)] = ((float)x + 0.5f) / SIDE * 2 - 1;
            v[2 * (y * SIDE + x) + 1] = ((float)y + 0.5f) / SIDE * 2 - 1;
         }
      const float corners[6 + 12] = {-1, -1, 3, -1, -1, 3, -1, -1, 1, -1, -1, 1, -1, 1, 1, -1, 1, 1};
      memcpy(v + 2 * POINTS, corners, sizeof corners);
      void *rmap = nullptr;
      const VkBuffer out = host_buffer(SIDE * SIDE * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &rmap);
      readback = (uint32_t *)rmap;
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      step("create-command-pool", dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(g.device, &pi, nullptr, &pool));
      VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ai.commandPool = pool;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = FILL_KINDS;
      step("allocate-command-buffer", dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(g.device, &ai, draw));
      step("allocate-command-buffer", dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(g.device, &ai, check));
      struct kind {
         VkPipeline pipeline;
         VkPipelineLayout layout;
         VkDescriptorSet set;
         uint32_t first, count;
      };
      const kind kinds[FILL_KINDS] = {{triangle, layout, VK_NULL_HANDLE, POINTS, 3},
                                      {points, layout, VK_NULL_HANDLE, 0, POINTS},
                                      {quad, quad_layout, quad_set, POINTS + 3, 6}};
      for (int k = 0; k < FILL_KINDS; k++) {
         const kind &d = kinds[k];
         record(draw[k], d.pipeline, d.layout, d.set, vertices, d.first, d.count, colour, view, VK_NULL_HANDLE);
         record(check[k], d.pipeline, d.layout, d.set, vertices, d.first, d.count, colour, view, out);
      }
      VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      step("create-fence", dfn<PFN_vkCreateFence>("vkCreateFence")(g.device, &fi, nullptr, &fence));
   }

};

// The one frame of the points, the triangle and the quad (its device lives for the program).
points_frame &shared_points_frame()
{
   static points_frame f;
   return f;
}

// Draws the points (range(1) 1) or the triangle (0) at range(0) host threads; the points' run
// reports `vs_triangle`, the triangle's wall time per frame at the same thread count over its own.
void BM_pixels_drawn(benchmark::State &state)
{
   auto set_threads = korva_sim_bench_function<void (*)(uint32_t)>(state, "korva_sim_set_host_threads");
   if (!set_threads)
      return;
   const uint32_t threads = (uint32_t)state.range(0);
   const bool points = state.range(1) != 0;
   set_threads(threads);
   points_frame &f = shared_points_frame();
   // Every pixel takes the shader's colour: a corner and the centre differ from the clear colour
   // and from each other.
   if (f.submit(f.check[points ? FILL_POINTS : FILL_TRIANGLE]) != VK_SUCCESS ||
       f.readback[0] == f.readback[SIDE / 2 * SIDE + SIDE / 2] ||
       f.readback[SIDE * SIDE - 1] == 0) {
      state.SkipWithError("the pixels were not drawn");
      set_threads(0);
      return;
   }
   const auto start = std::chrono::steady_clock::now();
   for (auto _ : state)
      if (f.submit(f.draw[points ? FILL_POINTS : FILL_TRIANGLE]) != VK_SUCCESS) {
         state.SkipWithError("the frame failed");
         break;
      }
   const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                       (double)state.iterations();
   static double triangle_wall[KSIM_BENCH_MAX_THREADS + 1] = {};
   if (!points && threads <= KSIM_BENCH_MAX_THREADS)
      triangle_wall[threads] = wall;
   if (points && threads <= KSIM_BENCH_MAX_THREADS && triangle_wall[threads] > 0)
      state.counters["vs_triangle"] = triangle_wall[threads] / wall;
   state.counters["pixels"] =
      benchmark::Counter((double)state.iterations() * POINTS, benchmark::Counter::kIsRate);
   set_threads(0);
}
BENCHMARK(BM_pixels_drawn)
   ->ArgNames({"threads", "points"})
   ->Args({1, 0})
   ->Args({1, 1})
   ->Args({8, 0})
   ->Args({8, 1})
   ->Unit(benchmark::kMillisecond)
   ->UseRealTime()
   ->MeasureProcessCPUTime();

// A quad over the whole SIDE x SIDE R8G8B8A8 target sampling a 256x256 R8G8B8A8 texture with the
// linear filter (magnified four times), at range(0) host threads, against memset of the
// target's bytes (BM_memset_target).
void BM_textured_quad(benchmark::State &state)
{
   auto set_threads = korva_sim_bench_function<void (*)(uint32_t)>(state, "korva_sim_set_host_threads");
   if (!set_threads)
      return;
   set_threads((uint32_t)state.range(0));
   points_frame &f = shared_points_frame();
   // Every pixel takes a texel blend of the two squares' colours, none the clear colour.
   const uint32_t clear = 0xff1a1a1au;
   bool covered = f.submit(f.check[FILL_QUAD]) == VK_SUCCESS;
   for (uint32_t i = 0; covered && i < POINTS; i++)
      covered = f.readback[i] != clear;
   if (!covered) {
      state.SkipWithError("the quad does not cover the target");
      set_threads(0);
      return;
   }
   for (auto _ : state)
      if (f.submit(f.draw[FILL_QUAD]) != VK_SUCCESS) {
         state.SkipWithError("the frame failed");
         break;
      }
   state.counters["pixels"] =
      benchmark::Counter((double)state.iterations() * POINTS, benchmark::Counter::kIsRate);
   set_threads(0);
}
BENCHMARK(BM_textured_quad)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The baseline of the quad: memset of the target's bytes.
void BM_memset_target(benchmark::State &state)
{
   std::vector<uint8_t> target(4ull * POINTS);
   uint8_t value = 0;
   for (auto _ : state) {
      memset(target.data(), value++, target.size());
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
   }
}
BENCHMARK(BM_memset_target)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
   return korva_sim_bench_main(argc, argv, "KORVA_SIM_CUBE_BENCH_PRELOADED");
}
