// Pipelines whose kernels the back end compiled, through the real Vulkan loader on one generation
// (the scenario ctest gives), and the state korva-sim's command streamer found for them:
// - a compute pipeline: its one executable's subgroup size is the walker's SIMD width, the walker
//   runs as many threads per group as that width asks, and the kernel, run on korva-sim's
//   execution units, leaves in the storage buffer what the shader computes from the pushed
//   factor;
// - graphics pipelines whose create infos point at an inaccessible page for every state their
//   shape leaves ignored (rasterizer discard, no tessellation, no depth/stencil or colour
//   attachment, dynamic viewports and scissors) are made without touching it;
// - a graphics pipeline: the fragment executables' widths are the pixel-shader dispatches that
//   3DSTATE_PS enables, each width's listing is a kernel of that width, and the pushed tint
//   turns the pixel shader's push constants on.
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "korva/sim/korva_sim.h"
#include "loader_device.h"
#include "loader_kit.h"

#include "fill_comp.spv.h"
#include "tint_frag.spv.h"
#include "triangle_vert.spv.h"

namespace {

// Fixture for the tests below. A test builds its resources with the helpers, records into a
// command buffer from pool, and hands it to run(), whose record it searches with first_draw(). The
// helpers that return values check with EXPECT, because a fatal gtest assertion works only in a
// function returning void, so a test goes on after a failed helper unless it asserts on the result
// itself.
class PipelineStateLoader : public loader_device {
 protected:
   // Vulkan requires this feature bit for the pipeline executable queries in executables() and
   // listing(). It is a member because device_features() hands out its address, which must stay
   // valid after that call returns.
   VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR exec_features = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR, nullptr,
      VK_TRUE};
   VkQueue queue = VK_NULL_HANDLE;
   VkCommandPool pool = VK_NULL_HANDLE;
   // Owned by the fixture: memory_for() and module() append here and TearDown releases the
   // handles. Buffers, images, views, layouts and pipelines belong to the test that made them.
   std::vector<VkDeviceMemory> memories;
   std::vector<VkShaderModule> modules;

   std::vector<const char *> device_extensions() override
   {
      return {"VK_KHR_pipeline_executable_properties"};
   }
   const void *device_features() override { return &exec_features; }

   // The base SetUp has to run first, since device and family are used right after it. A fatal
   // failure here makes gtest skip the test body but still call TearDown, which is why TearDown
   // tests device.
   void SetUp() override
   {
      loader_device::SetUp();
      ASSERT_NE(device, nullptr);
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      pi.queueFamilyIndex = family;
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &pool),
                VK_SUCCESS);
      korva_sim_exec_log_clear();
   }

   // Waits for the device before destroying anything, because a command pool must not go while one
   // of its command buffers is still executing. The fixture's handles are released before the base
   // TearDown, while device can still be used. A pool that was never created is a null handle,
   // which Vulkan's destroy calls ignore.
   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
         for (VkShaderModule m : modules)
            dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
         for (VkDeviceMemory m : memories)
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
      }
      loader_device::TearDown();
   }

   // Takes the SPIR-V array by reference so that N is deduced and sizeof(words) is the size of the
   // whole array in bytes, 4 * N. With a pointer parameter it would be the size of the pointer.
   // The module is kept until TearDown, so a test may use it for several pipelines and must not
   // destroy it.
   template <size_t N>
   VkShaderModule module(const uint32_t (&words)[N])
   {
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::shader_module(device, words, sizeof(words), &m), VK_SUCCESS);
      modules.push_back(m);
      return m;
   }

   // Host-coherent memory for the requirements, kept until the test ends; its mapping in *map.
   VkDeviceMemory memory_for(const VkMemoryRequirements &req, void **map)
   {
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      // Exactly the required size, one allocation per resource, so callers bind at offset 0.
      mi.allocationSize = req.size;
      mi.memoryTypeIndex = host_coherent_memory_type();
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &m), VK_SUCCESS);
      memories.push_back(m);
      // A null map asks for no mapping, as the image in the graphics test does. A mapping is never
      // unmapped explicitly: freeing the memory in TearDown ends it.
      if (map) {
         EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, m, 0, VK_WHOLE_SIZE, 0, map),
                   VK_SUCCESS);
      }
      return m;
   }

   // Makes a layout with one push-constant range starting at offset 0 and at most one descriptor
   // set. The stage given here must also be the one passed to vkCmdPushConstants. Vulkan wants the
   // size to be a nonzero multiple of 4; the callers pass 4 for one word and 16 for four floats.
   // The caller destroys the layout.
   VkPipelineLayout layout(VkShaderStageFlags stage, uint32_t push_bytes,
                           const VkDescriptorSetLayout *set = nullptr)
   {
      const VkPushConstantRange range = {stage, 0, push_bytes};
      VkPipelineLayoutCreateInfo li = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      li.setLayoutCount = set ? 1 : 0;
      li.pSetLayouts = set;
      li.pushConstantRangeCount = 1;
      li.pPushConstantRanges = &range;
      VkPipelineLayout l = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &li, nullptr, &l),
                VK_SUCCESS);
      return l;
   }

   // Usual Vulkan two-call query: the first call, with a null array, gives the count, and the
   // second fills that many entries. An entry's index in the result is the executable index that
   // listing() expects.
   std::vector<VkPipelineExecutablePropertiesKHR> executables(VkPipeline p)
   {
      const VkPipelineInfoKHR info = {VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR, nullptr, p};
      auto get = dfn<PFN_vkGetPipelineExecutablePropertiesKHR>("vkGetPipelineExecutablePropertiesKHR");
      uint32_t n = 0;
      EXPECT_EQ(get(device, &info, &n, nullptr), VK_SUCCESS);
      // Each element is copied from a prototype with sType set, since the driver is entitled to
      // find a valid sType in every structure it fills.
      std::vector<VkPipelineExecutablePropertiesKHR> out(
         n, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR});
      EXPECT_EQ(get(device, &info, &n, out.data()), VK_SUCCESS);
      return out;
   }

   // The "GEN Assembly" listing of executable e of a pipeline created with captured
   // representations.
   std::string listing(VkPipeline p, uint32_t e)
   {
      const VkPipelineExecutableInfoKHR info = {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR,
                                                nullptr, p, e};
      // Called three times: for the count, for the names and data sizes while pData is still null,
      // and for the text once pData points at buffers of those sizes.
      auto get = dfn<PFN_vkGetPipelineExecutableInternalRepresentationsKHR>(
         "vkGetPipelineExecutableInternalRepresentationsKHR");
      uint32_t n = 0;
      EXPECT_EQ(get(device, &info, &n, nullptr), VK_SUCCESS);
      std::vector<VkPipelineExecutableInternalRepresentationKHR> reps(
         n, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INTERNAL_REPRESENTATION_KHR});
      EXPECT_EQ(get(device, &info, &n, reps.data()), VK_SUCCESS);
      // Made with all n elements at once, so the buffers whose addresses go into pData are not
      // moved while the loop sizes the others.
      std::vector<std::vector<char>> texts(n);
      for (uint32_t i = 0; i < n; i++) {
         texts[i].resize(reps[i].dataSize);
         reps[i].pData = texts[i].data();
      }
      EXPECT_EQ(get(device, &info, &n, reps.data()), VK_SUCCESS);
      // The length is bounded by the buffer, so the text is read correctly with or without a
      // terminating zero, and trailing zeros do not end up in the string.
      for (uint32_t i = 0; i < n; i++)
         if (!strcmp(reps[i].name, "GEN Assembly"))
            return std::string(texts[i].data(), strnlen(texts[i].data(), texts[i].size()));
      return "";
   }

   // Ends, submits and waits for the command buffer; the command streamer's run of it.
   korva_sim_exec_record run(VkCommandBuffer cb)
   {
      EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
      // Cleared after recording and just before the submit, so that front() below belongs to this
      // submission and not to earlier work.
      korva_sim_exec_log_clear();
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      EXPECT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
      korva_sim_wait_idle();
      const std::vector<korva_sim_exec_record> log = korva_sim_exec_log();
      EXPECT_FALSE(log.empty());
      // EXPECT_FALSE does not leave the function, and front() on an empty vector is undefined, so
      // this case returns a value-initialised record.
      if (log.empty())
         return {};
      // The command buffer's execbuffer is the first since the clear (an empty one may follow).
      EXPECT_FALSE(log.front().hung) << log.front().walk.error;
      // Returned by value, because log is a local that dies here.
      return log.front();
   }

   // Finds the first command of that name in the record, or null if there is none, so callers
   // assert on the result before using it. The pointer leads into r, which must therefore outlive
   // it; both callers keep the record in a local.
   static const korva_sim_cs_draw *first_draw(const korva_sim_exec_record &r, const char *name)
   {
      for (const korva_sim_cs_draw &d : r.draws)
         if (!strcmp(d.name, name))
            return &d;
      return nullptr;
   }
};

// Fills a mapped buffer with a pattern, dispatches the kernel over it, then compares three views
// of the same run: the width the driver reports, the walker the command streamer decoded, and the
// words left in memory.
TEST_F(PipelineStateLoader, AComputeKernelRunsAtItsWidthAndWritesWhatTheShaderComputes)
{
   // 4 groups of 16 invocations give 64 words, hence a buffer of 256 bytes. The thread count
   // expected further down takes kLocal as the number of invocations in a group.
   constexpr uint32_t kGroups = 4, kLocal = 16, kWords = kGroups * kLocal, kFactor = 3;
   VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   bi.size = 4 * kWords;
   bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
   VkBuffer buffer = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &buffer), VK_SUCCESS);
   VkMemoryRequirements req;
   dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, buffer, &req);
   void *map = nullptr;
   const VkDeviceMemory mem = memory_for(req, &map);
   ASSERT_NE(map, nullptr);
   // An untouched word reads 0xeeeeeeee, while the expected values run from 1 to 190, so a word
   // the kernel skipped cannot pass the check.
   memset(map, 0xee, 4 * kWords);
   ASSERT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, buffer, mem, 0), VK_SUCCESS);

   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   ASSERT_EQ(loader_kit::storage_buffer_set_layout(device, VK_SHADER_STAGE_COMPUTE_BIT, &set_layout), VK_SUCCESS);
   VkDescriptorPool dpool = VK_NULL_HANDLE;
   ASSERT_EQ(loader_kit::storage_buffer_pool(device, &dpool), VK_SUCCESS);
   VkDescriptorSet set = VK_NULL_HANDLE;
   ASSERT_EQ(loader_kit::allocate_set(device, dpool, set_layout, &set), VK_SUCCESS);
   loader_kit::write_storage_buffer(device, set, buffer);

   const VkPipelineLayout pl = layout(VK_SHADER_STAGE_COMPUTE_BIT, 4, &set_layout);
   VkComputePipelineCreateInfo ci = loader_kit::compute_info(module(fill_comp), pl);
   // listing() depends on this flag; executables() works without it.
   ci.flags = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
   VkPipeline pipeline = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(
                device, VK_NULL_HANDLE, 1, &ci, nullptr, &pipeline),
             VK_SUCCESS);

   const auto execs = executables(pipeline);
   // Fatal, because execs[0] is read next.
   ASSERT_EQ(execs.size(), 1u);
   EXPECT_EQ(execs[0].stages, (VkShaderStageFlags)VK_SHADER_STAGE_COMPUTE_BIT);
   // The driver's own figure is the reference for the walker checks below, so the test holds for
   // whichever of the three widths the compiler chose.
   const uint32_t width = execs[0].subgroupSize;
   EXPECT_TRUE(width == 8 || width == 16 || width == 32) << width;
   // The listing is the compiled kernel, which ends its threads itself.
   const std::string text = listing(pipeline, 0);
   EXPECT_NE(text.find("EOT"), std::string::npos) << text;

   // Left open here: run() ends it, submits it and waits.
   VkCommandBuffer cb = begin_commands(pool);
   dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
   dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pl,
                                                               0, 1, &set, 0, nullptr);
   // The value is copied into the command buffer when vkCmdPushConstants is recorded, so this
   // local need not live until the submit.
   const uint32_t factor = kFactor;
   dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, pl, VK_SHADER_STAGE_COMPUTE_BIT, 0, 4,
                                                     &factor);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, kGroups, 1, 1);
   const korva_sim_exec_record r = run(cb);

   const korva_sim_cs_draw *walker = first_draw(r, "GPGPU_WALKER");
   ASSERT_NE(walker, nullptr);
   EXPECT_TRUE(walker->executed);
   EXPECT_TRUE(walker->ran);
   EXPECT_EQ(walker->simd_size, width);
   // Rounds up, so a partly filled thread still counts. For 16 invocations, width 8 gives 23 / 8 =
   // 2 threads, width 16 gives 31 / 16 = 1, and width 32 gives 47 / 32 = 1.
   EXPECT_EQ(walker->threads, (kLocal + width - 1) / width);
   EXPECT_EQ(walker->groups[0], kGroups);
   const uint32_t *words = static_cast<const uint32_t *>(map);
   // Word 0 must be 1, word 5 must be 16 and word 63 must be 190. If the pushed factor arrived as
   // 0, every word would be 1 and the check would fail from word 1 on.
   for (uint32_t i = 0; i < kWords; i++)
      EXPECT_EQ(words[i], i * kFactor + 1) << "word " << i;

   // run() has already waited for the queue, so nothing here is still in use. Destroying the
   // descriptor pool also frees the set allocated from it. The buffer's memory stays until
   // TearDown.
   dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
   dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, pl, nullptr);
   dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, dpool, nullptr);
   dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
   dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, buffer, nullptr);
}

// Collects the widths of the fragment executables as a bit mask, draws one triangle, and compares
// the mask with the enable bits in the 3DSTATE_PS packet in force at that draw. The pixels are not
// read back, so the image memory is not mapped.
TEST_F(PipelineStateLoader, ThePixelShaderDispatchesTheFragmentKernelsWidths)
{
   const VkImageCreateInfo ici = loader_kit::target_64_image();
   VkImage image = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
   VkMemoryRequirements req;
   dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &req);
   ASSERT_EQ(dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, memory_for(req, nullptr), 0),
             VK_SUCCESS);
   const VkImageViewCreateInfo vci = loader_kit::colour_view(image, ici.format);
   VkImageView view = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view), VK_SUCCESS);

   const VkPipelineLayout pl = layout(VK_SHADER_STAGE_FRAGMENT_BIT, 16);
   const VkShaderModule mods[2] = {module(triangle_vert), module(tint_frag)};
   VkPipelineShaderStageCreateInfo stages[2];
   loader_kit::vertex_fragment_stages(mods[0], mods[1], stages);
   // The pipeline is used with dynamic rendering, so the attachment format comes from this chained
   // structure instead of a render pass. It has to match the format of the view drawn to, and both
   // come from ici.format.
   VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
   rendering.colorAttachmentCount = 1;
   rendering.pColorAttachmentFormats = &ici.format;
   // No bindings or attributes, so the draw needs no vertex buffer.
   VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
   VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
   ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
   const loader_kit::target_64_state fixed;
   VkGraphicsPipelineCreateInfo gi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering};
   gi.flags = VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
   gi.stageCount = 2;
   gi.pStages = stages;
   gi.pVertexInputState = &vi;
   gi.pInputAssemblyState = &ia;
   fixed.apply(&gi);
   gi.layout = pl;
   VkPipeline pipeline = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
                device, VK_NULL_HANDLE, 1, &gi, nullptr, &pipeline),
             VK_SUCCESS);

   // The fragment executables, one per generated width, each listing a kernel of its width.
   uint32_t widths = 0;
   const auto execs = executables(pipeline);
   for (uint32_t e = 0; e < execs.size(); e++) {
      // Skips the vertex shader's executable, whose width has no place in the pixel-shader mask.
      if (execs[e].stages != VK_SHADER_STAGE_FRAGMENT_BIT)
         continue;
      const uint32_t w = execs[e].subgroupSize;
      // Other values must not reach the mask: a width of 24, for instance, would give 3 and look
      // like SIMD8 plus SIMD16.
      ASSERT_TRUE(w == 8 || w == 16 || w == 32) << w;
      // Turns a width into its enable bit: 8 gives 1, 16 gives 2 and 32 gives 4. A pipeline with
      // SIMD8 and SIMD16 kernels ends up with 3, the form in which the low three bits of the
      // packet's flags are compared.
      widths |= w / 8 == 4 ? 4u : w / 8;
      const std::string text = listing(pipeline, e);
      // For w = 16 the text sought is "sendc(16)", so the kernel must contain that instruction at
      // its full width.
      EXPECT_NE(text.find("sendc(" + std::to_string(w) + ")"), std::string::npos)
         << "SIMD" << w << ":\n" << text;
   }
   EXPECT_NE(widths & 1u, 0u) << "a SIMD8 program is always generated here";

   VkCommandBuffer cb = begin_commands(pool);
   VkRenderingAttachmentInfo color = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
   color.imageView = view;
   color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
   color.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
   color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
   VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
   ri.renderArea = {{0, 0}, {64, 64}};
   ri.layerCount = 1;
   ri.colorAttachmentCount = 1;
   ri.pColorAttachments = &color;
   dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
   dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
   const float tint[4] = {0.5f, 0.5f, 0.5f, 1.0f};
   // Stage, offset and size match the range in pl. The checks on the push-constant enable and on
   // 3DSTATE_CONSTANT_PS rest on this call.
   dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, tint);
   dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
   dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
   const korva_sim_exec_record r = run(cb);

   const korva_sim_cs_draw *draw = first_draw(r, "3DPRIMITIVE");
   ASSERT_NE(draw, nullptr);
   EXPECT_TRUE(draw->executed);
   // Looked up with find() and asserted, since the iterator is dereferenced below and a missing
   // packet should fail the test cleanly.
   const auto ps = draw->gfx->packets.find("3DSTATE_PS");
   ASSERT_NE(ps, draw->gfx->packets.end());
   // Dispatch enables and the push-constant enable: dword 4 before generation 8, dword 6 on it.
   const uint32_t flags = ps->second.at(verx10 >= 80 ? 6 : 4);
   // Equality checks both directions: a compiled width that is not enabled fails, and so does an
   // enabled width with no executable behind it.
   EXPECT_EQ(flags & 7u, widths);
   EXPECT_NE(flags & (1u << 11), 0u) << "the tint is pushed";
   // Only the packet's presence is checked, not the constants it points to.
   EXPECT_NE(draw->gfx->packets.count("3DSTATE_CONSTANT_PS"), 0u);

   dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
   dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, pl, nullptr);
   dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
   dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
}

// Vulkan ignores the state a pipeline's shape does not use, so applications may leave any value
// there: each row points those pointers at a page that cannot be read, and the pipeline is made.
TEST_F(PipelineStateLoader, StateThePipelineIgnoresIsNeverRead)
{
   // With PROT_NONE a single read faults, so a driver that follows one of these pointers ends the
   // test process with a signal instead of failing an expectation.
   void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
   ASSERT_NE(page, MAP_FAILED);
   // All the state of one pipeline. Once wired up, gi points at other members of the same object,
   // so a parts must not be copied or moved after that; the rows receive it by reference.
   struct parts {
      loader_kit::target_64_state fixed;
      VkPipelineVertexInputStateCreateInfo vi = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
      VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
      VkPipelineDynamicStateCreateInfo dyn = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
      VkDynamicState states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
      VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
      VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
      VkGraphicsPipelineCreateInfo gi = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
   };
   // One case: its name for the failure message, and the change that makes some state ignored and
   // points it at the bad page.
   struct row {
      const char *what;
      std::function<void(parts &, const void *)> ignore;
   };
   const row rows[] = {
      {"rasterizer discard: viewport, multisample, depth/stencil and blend state",
       [](parts &p, const void *bad) {
          // The flag is what permits the four bad pointers below; with discard off, the driver
          // would be entitled to read them.
          p.fixed.rasterization.rasterizerDiscardEnable = VK_TRUE;
          p.gi.pViewportState = (const VkPipelineViewportStateCreateInfo *)bad;
          p.gi.pMultisampleState = (const VkPipelineMultisampleStateCreateInfo *)bad;
          p.gi.pDepthStencilState = (const VkPipelineDepthStencilStateCreateInfo *)bad;
          p.gi.pColorBlendState = (const VkPipelineColorBlendStateCreateInfo *)bad;
       }},
      {"no depth/stencil attachment, no tessellation stages",
       [](parts &p, const void *bad) {
          // Nothing has to be switched off first: rendering leaves its depth and stencil formats
          // zero, which is VK_FORMAT_UNDEFINED, and the pipeline has only vertex and fragment
          // stages.
          p.gi.pDepthStencilState = (const VkPipelineDepthStencilStateCreateInfo *)bad;
          p.gi.pTessellationState = (const VkPipelineTessellationStateCreateInfo *)bad;
       }},
      {"no colour attachment",
       [](parts &p, const void *bad) {
          // The count alone removes the attachment. The format pointer remains set and valid, so
          // blend state is the only bad pointer in this row.
          p.rendering.colorAttachmentCount = 0;
          p.gi.pColorBlendState = (const VkPipelineColorBlendStateCreateInfo *)bad;
       }},
      {"dynamic viewports and scissors",
       [](parts &p, const void *bad) {
          // Only the two arrays become unreadable. The viewport state structure itself stays
          // valid, because dynamic viewports and scissors do not make Vulkan ignore the counts it
          // holds.
          p.gi.pDynamicState = &p.dyn;
          p.fixed.viewports.pViewports = (const VkViewport *)bad;
          p.fixed.viewports.pScissors = (const VkRect2D *)bad;
       }},
   };
   // Layout, modules and stages are shared by all rows, as no row alters them.
   const VkPipelineLayout pl = layout(VK_SHADER_STAGE_FRAGMENT_BIT, 16);
   const VkShaderModule mods[2] = {module(triangle_vert), module(tint_frag)};
   VkPipelineShaderStageCreateInfo stages[2];
   loader_kit::vertex_fragment_stages(mods[0], mods[1], stages);
   for (const row &r : rows) {
      // Built anew for each row, so one row's bad pointers do not carry over to the next.
      parts p;
      p.rendering.colorAttachmentCount = 1;
      p.rendering.pColorAttachmentFormats = &p.format;
      p.ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      // Filled in for every row, but it takes effect only in the row that sets gi.pDynamicState;
      // elsewhere viewports and scissors stay static.
      p.dyn.dynamicStateCount = 2;
      p.dyn.pDynamicStates = p.states;
      p.gi.pNext = &p.rendering;
      p.gi.stageCount = 2;
      p.gi.pStages = stages;
      p.gi.pVertexInputState = &p.vi;
      p.gi.pInputAssemblyState = &p.ia;
      p.fixed.apply(&p.gi);
      p.gi.layout = pl;
      // Comes last, after apply() and the other assignments, so that the valid state cannot
      // overwrite the row's bad pointers.
      r.ignore(p, page);
      VkPipeline pipeline = VK_NULL_HANDLE;
      // Not fatal, so the remaining rows still run, and r.what tells which one failed. The destroy
      // call below accepts the null handle left by a failed creation.
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(
                   device, VK_NULL_HANDLE, 1, &p.gi, nullptr, &pipeline),
                VK_SUCCESS)
         << r.what;
      dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
   }
   dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, pl, nullptr);
   // Only after the last pipeline is made, so the address stays reserved and unreadable throughout
   // the loop.
   munmap(page, 4096);
}

} // namespace
