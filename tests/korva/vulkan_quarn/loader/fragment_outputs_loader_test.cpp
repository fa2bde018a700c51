// Fragment outputs through the real Vulkan loader on one generation (the scenario ctest gives):
// a full-screen triangle into several colour attachments of a dynamic rendering cleared by its
// load operations, each attachment read back and compared with what the host packs: outputs by
// location (an array, vectors of two and three components, a float, a mediump vector) into
// formats of every layout, and the colour write enables of the largest attachment count set
// after the pipeline is bound, with more attachments than the shader writes; private arrays
// indexed by the pixel's position, in scratch memory and in registers, local structs assigned
// under conditions in the vertex and fragment stages, and quotients by zero, read back as
// outputs. An IF over 2,000 to 40,000 statements at the fragment width ctest picks (the 40,000
// under label long) reaches its end, and a loop too long for its jump at SIMD16 on generations
// 7 and 7.5 gives a pipeline of the widths whose jumps reach.
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "barrier_shared_condition_spvasm.spv.h"
#include "barrier_uniform_if_spvasm.spv.h"
#include "divide_by_zero_frag.spv.h"
#include "divide_by_zero_preserved_spvasm.spv.h"
#include "reflect_infinities_frag.spv.h"
#include "divide_by_zero_uniform_frag.spv.h"
#include "divide_by_zero_shapes_frag.spv.h"
#include "first_four_frag.spv.h"
#include "fullscreen_vert.spv.h"
#include "loader_kit.h"
#include "components_frag.spv.h"
#include "local_structs_frag.spv.h"
#include "local_structs_place_frag.spv.h"
#include "local_structs_place_vert.spv.h"
#include "local_structs_vert.spv.h"
#include "local_structs_vertex_forms_frag.spv.h"
#include "locations_frag.spv.h"
#include "long_branch_10000_frag.spv.h"
#include "long_branch_2000_frag.spv.h"
#include "long_branch_40000_frag.spv.h"
#include "long_loop_f64_frag.spv.h"
#include "private_arrays_frag.spv.h"
#include "transfer_device.h"

namespace {

constexpr uint32_t N = 8;

uint32_t float_bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// The texel bytes of an attachment.
struct attachment_case {
   VkFormat format;
   uint32_t bytes;
   std::vector<uint8_t> want; // what the draw leaves in every texel
};

std::vector<uint8_t> bytes_of(const void *p, size_t n)
{
   return std::vector<uint8_t>((const uint8_t *)p, (const uint8_t *)p + n);
}

class FragmentOutputs : public transfer_device {
 protected:
   VkPhysicalDeviceColorWriteEnableFeaturesEXT write_enable = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COLOR_WRITE_ENABLE_FEATURES_EXT};
   VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &write_enable};
   VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   VkPhysicalDeviceDynamicRenderingUnusedAttachmentsFeaturesEXT unused_attachments = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_UNUSED_ATTACHMENTS_FEATURES_EXT};
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   VkDescriptorSet set = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   std::vector<VkPipeline> pipelines;
   std::vector<VkImageView> views;

   std::vector<const char *> device_extensions() override
   {
      return {"VK_EXT_color_write_enable", "VK_EXT_dynamic_rendering_unused_attachments"};
   }
   const void *device_features() override
   {
      write_enable.pNext = &f13;
      write_enable.colorWriteEnable = VK_TRUE;
      f13.dynamicRendering = VK_TRUE;
      f13.pNext = &unused_attachments;
      unused_attachments.dynamicRenderingUnusedAttachments = VK_TRUE;
      return &features;
   }

   void SetUp() override
   {
      transfer_device::SetUp();
      if (HasFatalFailure())
         return;
      // A float of push constants, which local_structs.glsl reads as a uniform condition, and a
      // uniform buffer of the integers 0 and 1 it picks between (set 0, binding 0).
      const VkDescriptorSetLayoutBinding binding = {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                                    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
      VkDescriptorSetLayoutCreateInfo sli = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      sli.bindingCount = 1;
      sli.pBindings = &binding;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &sli, nullptr, &set_layout),
                VK_SUCCESS);
      const VkPushConstantRange range = {VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4};
      VkPipelineLayoutCreateInfo li = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      li.setLayoutCount = 1;
      li.pSetLayouts = &set_layout;
      li.pushConstantRangeCount = 1;
      li.pPushConstantRanges = &range;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &li, nullptr, &layout), VK_SUCCESS);
      const VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
      VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = 1;
      pi.poolSizeCount = 1;
      pi.pPoolSizes = &size;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      ASSERT_EQ(loader_kit::allocate_set(device, pool, set_layout, &set), VK_SUCCESS);
      const int32_t integers[2] = {0, 1};
      const VkBuffer ubo = buffer(sizeof(integers), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
      memcpy(host(ubo), integers, sizeof(integers));
      const VkDescriptorBufferInfo bi = {ubo, 0, VK_WHOLE_SIZE};
      VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = set;
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      w.pBufferInfo = &bi;
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkPipeline p : pipelines)
            dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
         for (VkImageView v : views)
            dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, pool, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, set_layout, nullptr);
      }
      transfer_device::TearDown();
   }

   // A pipeline of the full-screen triangle and the fragment shader into attachments of the
   // formats, every component written, with the colour write enables dynamic or not; with a
   // depth/stencil format, a depth test less-or-equal that writes depth, stencil left alone.
   VkPipeline pipeline(const uint32_t *fs, size_t fs_bytes, const std::vector<VkFormat> &formats, bool dynamic_enables,
                       VkFormat depth_stencil = VK_FORMAT_UNDEFINED, const uint32_t *vs = fullscreen_vert,
                       size_t vs_bytes = sizeof(fullscreen_vert))
   {
      VkShaderModule modules[2] = {};
      EXPECT_EQ(loader_kit::shader_module(device, vs, vs_bytes, &modules[0]), VK_SUCCESS);
      EXPECT_EQ(loader_kit::shader_module(device, fs, fs_bytes, &modules[1]), VK_SUCCESS);
      VkPipelineShaderStageCreateInfo stages[2];
      loader_kit::vertex_fragment_stages(modules[0], modules[1], stages);
      loader_kit::target_64_pipeline p(stages, 2, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, layout, VK_NULL_HANDLE);
      p.fixed.viewport = {0, 0, (float)N, (float)N, 0, 1};
      p.fixed.scissor = {{0, 0}, {N, N}};
      const std::vector<VkPipelineColorBlendAttachmentState> blends(formats.size(), p.fixed.attachment);
      p.fixed.blend.attachmentCount = (uint32_t)formats.size();
      p.fixed.blend.pAttachments = blends.data();
      const VkDynamicState dyn = VK_DYNAMIC_STATE_COLOR_WRITE_ENABLE_EXT;
      VkPipelineDynamicStateCreateInfo di = {VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
      di.dynamicStateCount = 1;
      di.pDynamicStates = &dyn;
      if (dynamic_enables)
         p.info.pDynamicState = &di;
      VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
      rendering.colorAttachmentCount = (uint32_t)formats.size();
      rendering.pColorAttachmentFormats = formats.data();
      rendering.depthAttachmentFormat = rendering.stencilAttachmentFormat = depth_stencil;
      p.info.pNext = &rendering;
      VkPipelineDepthStencilStateCreateInfo ds = {VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
      ds.depthTestEnable = ds.depthWriteEnable = VK_TRUE;
      ds.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
      if (depth_stencil != VK_FORMAT_UNDEFINED)
         p.info.pDepthStencilState = &ds;
      VkPipeline out = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device, VK_NULL_HANDLE, 1, &p.info,
                                                                                nullptr, &out),
                VK_SUCCESS);
      for (VkShaderModule m : modules)
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
      pipelines.push_back(out);
      return out;
   }

   // New N x N colour attachments of the formats, moved to the colour-attachment layout in cb,
   // cleared by their load operations to `clear` (their images appended to *images);
   // VK_FORMAT_UNDEFINED gives an attachment without a view (and a null image).
   void cleared_attachments(VkCommandBuffer cb, const std::vector<VkFormat> &formats, const VkClearColorValue &clear,
                            std::vector<VkRenderingAttachmentInfo> *atts, std::vector<VkImage> *images)
   {
      for (VkFormat f : formats) {
         VkRenderingAttachmentInfo a = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
         a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
         a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
         a.clearValue.color = clear;
         VkImage img = VK_NULL_HANDLE;
         if (f != VK_FORMAT_UNDEFINED) {
            img = image(VK_IMAGE_TYPE_2D, f, {N, N, 1}, 1, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
            VkImageViewCreateInfo vi = loader_kit::colour_view(img, f);
            VkImageView v = VK_NULL_HANDLE;
            EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &v), VK_SUCCESS);
            views.push_back(v);
            change_layout(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                          VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
            a.imageView = v;
            a.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
         }
         atts->push_back(a);
         images->push_back(img);
      }
   }

   // Draws the triangle with the pipeline into new N x N attachments of the formats, each
   // cleared by its load operation to `clear` (`after_bind` runs once the pipeline is bound);
   // every attachment's texels read back.
   std::vector<std::vector<uint8_t>> draw(VkPipeline p, const std::vector<VkFormat> &formats,
                                          const std::vector<uint32_t> &bytes, const VkClearColorValue &clear,
                                          const std::function<void(VkCommandBuffer)> &after_bind = nullptr)
   {
      std::vector<VkImage> targets;
      std::vector<VkRenderingAttachmentInfo> atts;
      const VkCommandBuffer cb = begin();
      cleared_attachments(cb, formats, clear, &atts, &targets);
      VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
      ri.renderArea.extent = {N, N};
      ri.layerCount = 1;
      ri.colorAttachmentCount = (uint32_t)atts.size();
      ri.pColorAttachments = atts.data();
      dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
      if (after_bind)
         after_bind(cb);
      dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
      std::vector<VkBuffer> outs;
      for (size_t i = 0; i < targets.size(); i++) {
         VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
         b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
         b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
         b.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
         b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
         b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
         b.image = targets[i];
         b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
         dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                                               VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                                                               nullptr, 1, &b);
         outs.push_back(buffer(N * N * bytes[i]));
         VkBufferImageCopy r = {};
         r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
         r.imageExtent = {N, N, 1};
         download(cb, targets[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, outs.back(), r);
      }
      run(cb);
      std::vector<std::vector<uint8_t>> texels;
      for (size_t i = 0; i < outs.size(); i++)
         texels.push_back(bytes_of(host(outs[i]), N * N * bytes[i]));
      return texels;
   }

   // How many of the attachment's texels differ from `want`.
   static uint32_t differing(const std::vector<uint8_t> &texels, const std::vector<uint8_t> &want)
   {
      uint32_t bad = 0;
      for (size_t at = 0; at + want.size() <= texels.size(); at += want.size())
         bad += memcmp(&texels[at], want.data(), want.size()) != 0;
      return bad;
   }
};

std::string hex(const std::vector<uint8_t> &b, size_t n)
{
   std::string s;
   char digits[3];
   for (size_t i = 0; i < n && i < b.size(); i++) {
      snprintf(digits, sizeof(digits), "%02x", b[i]);
      s += digits;
   }
   return s;
}

// Outputs by location: an array's elements at consecutive locations, vectors narrower than
// their formats and a float, into R8G8B8A8, B8G8R8A8 (stored blue first), R16G16_SFLOAT twice
// (highp and mediump), R32_SFLOAT and B10G11R11_UFLOAT (red in the low 11 bits).
TEST_F(FragmentOutputs, OutputsByLocationLandInEveryFormat)
{
   const uint16_t half_15 = 0x3e00, half_m225 = 0xc080, half_m05 = 0xb800, half_8 = 0x4800;
   const uint16_t highp[2] = {half_15, half_m225}, mediump[2] = {half_m05, half_8};
   const uint32_t f32 = float_bits(300000.0f);
   // 0.5, 2.0 and 0.125 as 11-, 11- and 10-bit floats (exponent bias 15).
   const uint32_t packed = 14u << 6 | (16u << 6) << 11 | (12u << 5) << 22;
   const std::vector<attachment_case> cases = {
      {VK_FORMAT_R8G8B8A8_UNORM, 4, {0x40, 0x80, 0xbf, 0xff}},
      {VK_FORMAT_B8G8R8A8_UNORM, 4, {0x40, 0x80, 0xff, 0x00}},
      {VK_FORMAT_R16G16_SFLOAT, 4, bytes_of(highp, 4)},
      {VK_FORMAT_R32_SFLOAT, 4, bytes_of(&f32, 4)},
      {VK_FORMAT_B10G11R11_UFLOAT_PACK32, 4, bytes_of(&packed, 4)},
      {VK_FORMAT_R16G16_SFLOAT, 4, bytes_of(mediump, 4)},
   };
   std::vector<VkFormat> formats;
   std::vector<uint32_t> bytes;
   for (const attachment_case &c : cases) {
      if (!optimal_features(c.format, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
         GTEST_SKIP() << "format " << c.format << " is no colour attachment here";
      formats.push_back(c.format);
      bytes.push_back(c.bytes);
   }
   const VkPipeline p = pipeline(locations_frag, sizeof(locations_frag), formats, false);
   const auto texels = draw(p, formats, bytes, VkClearColorValue{});
   ASSERT_EQ(texels.size(), cases.size());
   for (size_t i = 0; i < cases.size(); i++)
      EXPECT_EQ(differing(texels[i], cases[i].want), 0u)
         << "location " << i << " (format " << cases[i].format << "): " << hex(texels[i], 4) << " for "
         << hex(cases[i].want, 4);
}

// Private arrays read and written at indices that vary per pixel: one of 300 elements, which
// goes to scratch memory on every generation (generation 7's pixel shaders used to turn it into
// branches over every element, taking seconds and hundreds of spills), and one of 40, which
// generation 7 keeps in registers.
TEST_F(FragmentOutputs, PrivateArraysIndexedPerPixel)
{
   const std::vector<VkFormat> formats = {VK_FORMAT_R32G32B32A32_UINT};
   const VkPipeline p = pipeline(private_arrays_frag, sizeof(private_arrays_frag), formats, false);
   const auto texels = draw(p, formats, {16}, VkClearColorValue{});
   ASSERT_EQ(texels.size(), 1u);
   uint32_t bad = 0;
   for (uint32_t y = 0; y < N; y++)
      for (uint32_t x = 0; x < N; x++) {
         const uint32_t j = (x * 37 + y * 11) % 300, k = (x + y * 8) % 40;
         const uint32_t want[4] = {j * 7 + x + 1000, (j + 1) % 300 * 7 + x, (k * 3 + y) ^ 0x80000000u,
                                   (k + 5) % 40 * 3 + y};
         uint32_t got[4];
         memcpy(got, &texels[0][(y * N + x) * 16], 16);
         if (memcmp(got, want, 16) != 0 && bad++ < 4)
            ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << got[0] << " " << got[1] << " " << got[2]
                          << " " << got[3] << " for " << want[0] << " " << want[1] << " " << want[2] << " "
                          << want[3];
      }
   EXPECT_EQ(bad, 0u);
}

// What form f of local_structs.glsl gives for the selector, worked out as the shader does.
std::vector<float> local_struct_form(int f, int sel)
{
   const bool cond = (sel & 1) != 0;
   const int k = sel % 3;
   const float t = (float)sel * 0.5f + 1.0f;
   struct plain {
      float a, b[3];
      int c;
   };
   const auto out = [](const plain &s) { return std::vector<float>{s.a, s.b[0], s.b[1] + s.b[2], (float)s.c}; };
   if (f == 0)
      return out(cond ? plain{t * 2, {-1, -2, -3}, 7} : plain{t, {t + 1, t + 2, t + 3}, 4});
   if (f == 1) {
      plain s = cond ? plain{-t, {5, 6, 7}, 9} : plain{t, {t, t, t}, 2};
      s.b[1] += 1;
      return out(s);
   }
   if (f == 2)
      return out(cond ? plain{t, {0.5f, 0.5f, 0.5f}, 3} : plain{-0.25f, {t, 2, 3}, 5});
   if (f == 4) // the push constant is 1, the uniform buffer's integers 0 and 1
      return out(plain{t + 3, {t + 2, t + 1, t}, 1});
   plain s = cond ? plain{t + 4, {0, 0, 0}, 6} : plain{t, {1, 2, 3}, 1};
   const float v[2] = {cond ? t : 3.0f, cond ? -t : 4.0f};
   const int n[2] = {cond ? 8 : k, cond ? 9 : 1};
   s.c = 10 + k;
   return {s.a + v[0], v[1], (float)s.c, (float)(n[0] + n[1])};
}

// Local structs assigned under conditions that vary between the invocations of a thread (whole
// structs from constructors and from another local, members after either branch, members of
// relaxed precision, a struct of structs and an array, a member in a loop) and under a uniform
// one (a push constant; the integer member one of two read from a uniform buffer, whose copies in
// the branches become one select of registers the compiler gives a float type): in the fragment
// stage by pixel (its place from gl_FragCoord or from a varying), five forms into five
// attachments, and in the vertex stage, the provoking vertex's forms handed on as flat values
// into eight (the five of its index, the first three of the index plus one).
TEST_F(FragmentOutputs, LocalStructsAssignedUnderConditions)
{
   struct stage {
      const char *name;
      const uint32_t *vs, *fs;
      size_t vs_bytes, fs_bytes;
      uint32_t outputs;
   };
   const stage stages[] = {
      {"fragment", fullscreen_vert, local_structs_frag, sizeof(fullscreen_vert), sizeof(local_structs_frag), 5},
      {"fragment, the place interpolated", local_structs_place_vert, local_structs_place_frag,
       sizeof(local_structs_place_vert), sizeof(local_structs_place_frag), 5},
      {"vertex", local_structs_vert, local_structs_vertex_forms_frag, sizeof(local_structs_vert),
       sizeof(local_structs_vertex_forms_frag), 8},
   };
   for (const stage &st : stages) {
      SCOPED_TRACE(st.name);
      const std::vector<VkFormat> formats(st.outputs, VK_FORMAT_R32G32B32A32_SFLOAT);
      const VkPipeline p = pipeline(st.fs, st.fs_bytes, formats, false, VK_FORMAT_UNDEFINED, st.vs, st.vs_bytes);
      const float one = 1.0f;
      const auto texels = draw(p, formats, std::vector<uint32_t>(st.outputs, 16), VkClearColorValue{},
                               [&](VkCommandBuffer cb) {
                                  dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
                                     cb, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4, &one);
                                  dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
                                     cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
                               });
      ASSERT_EQ(texels.size(), st.outputs);
      for (uint32_t o = 0; o < st.outputs; o++) {
         uint32_t bad = 0;
         for (uint32_t y = 0; y < N; y++)
            for (uint32_t x = 0; x < N; x++) {
               const bool by_pixel = st.outputs == 5;
               const int form = by_pixel || o < 5 ? (int)o : (int)o - 5;
               const int sel = by_pixel ? (int)(x + 3 * y) : o < 5 ? 0 : 1;
               const std::vector<float> want = local_struct_form(form, sel);
               float got[4];
               memcpy(got, &texels[o][(y * N + x) * 16], 16);
               if (memcmp(got, want.data(), 16) != 0 && bad++ < 2)
                  ADD_FAILURE() << "form " << form << " of selector " << sel << " at (" << x << ", " << y
                                << "): " << got[0] << " " << got[1] << " " << got[2] << " " << got[3] << " for "
                                << want[0] << " " << want[1] << " " << want[2] << " " << want[3];
            }
         EXPECT_EQ(bad, 0u) << "output " << o;
      }
   }
}

// Quotients by zeros of either sign in the fragment stage, the divisors constants or worked out
// from a push constant, under the default float controls and with signed zeros, infinities and
// NaN preserved: the infinities and NaN of IEEE arithmetic, their signs only where preserved
// (the default lets the sign of a zero worked out as -(1 - 1) go).
TEST_F(FragmentOutputs, QuotientsByZeroInTheFragmentStage)
{
   struct shader {
      const char *mode;
      const uint32_t *spirv;
      size_t bytes;
      bool preserved;
   };
   const shader shaders[] = {
      {"default", divide_by_zero_frag, sizeof(divide_by_zero_frag), false},
      {"signed zeros, infinities and NaN preserved", divide_by_zero_preserved_spvasm,
       sizeof(divide_by_zero_preserved_spvasm), true},
   };
   const float inf = INFINITY, nan = NAN;
   // x / 0, -x / 0, x / -0, 0 / x; x / z, x / -z, z / z, (x - x) / 0; 1 / z, -1 / z, one / z, z / one,
   // where x > 0 is the pixel's centre, one the push constant and z = one - 1.
   const float want[3][4] = {{inf, -inf, -inf, 0.0f}, {inf, -inf, nan, nan}, {inf, -inf, inf, 0.0f}};
   for (const shader &sh : shaders) {
      SCOPED_TRACE(sh.mode);
      if (sh.preserved) {
         VkPhysicalDeviceFloatControlsProperties controls = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES};
         VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &controls};
         ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &props);
         if (!controls.shaderSignedZeroInfNanPreserveFloat32)
            continue;
      }
      const std::vector<VkFormat> formats(3, VK_FORMAT_R32G32B32A32_SFLOAT);
      const VkPipeline p = pipeline(sh.spirv, sh.bytes, formats, false);
      const float one = 1.0f;
      const auto texels = draw(p, formats, {16, 16, 16}, VkClearColorValue{}, [&](VkCommandBuffer cb) {
         dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
            cb, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4, &one);
      });
      ASSERT_EQ(texels.size(), 3u);
      for (uint32_t o = 0; o < 3; o++)
         for (uint32_t t = 0; t < N * N; t++) {
            float got[4];
            memcpy(got, &texels[o][16 * t], 16);
            for (uint32_t k = 0; k < 4; k++) {
               const float w = want[o][k], g = got[k];
               const bool same = std::isnan(w) ? std::isnan(g)
                                 : sh.preserved ? float_bits(g) == float_bits(w)
                                                : std::fabs(g) == std::fabs(w);
               ASSERT_TRUE(same) << "output " << o << ", component " << k << " at texel " << t << ": " << g
                                 << " for " << w;
            }
         }
   }
}

// Reflections of infinities in the fragment stage with signed zeros, infinities and NaN kept:
// NaN wherever the formula meets inf - inf or 0 * inf, also where the incident vector and the
// normal are one value of opposite signs (whose reflection folding may factor).
TEST_F(FragmentOutputs, ReflectionsOfInfinitiesInTheFragmentStage)
{
   VkPhysicalDeviceFloatControlsProperties controls = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES};
   VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &controls};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &props);
   if (!controls.shaderSignedZeroInfNanPreserveFloat32)
      GTEST_SKIP() << "the device does not report shaderSignedZeroInfNanPreserveFloat32";
   const std::vector<VkFormat> formats(3, VK_FORMAT_R32G32B32A32_SFLOAT);
   const VkPipeline p = pipeline(reflect_infinities_frag, sizeof(reflect_infinities_frag), formats, false);
   const float one = 1.0f;
   const auto texels = draw(p, formats, {16, 16, 16}, VkClearColorValue{}, [&](VkCommandBuffer cb) {
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(
         cb, layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4, &one);
   });
   ASSERT_EQ(texels.size(), 3u);
   // reflect(inf, 1), reflect(1, inf), reflect(-inf, -inf), reflect(inf, 0); reflect((inf, 1),
   // (1, 0)), reflect((1, inf, 0), (0, 1, 0)).xy; reflect((inf, 0, 1, 0), (1, 0, 0, 0)).xy,
   // reflect(0, inf), reflect(inf, -inf).
   const float inf = INFINITY, nan = NAN;
   const float want[3][4] = {{nan, -inf, nan, nan}, {nan, nan, nan, nan}, {nan, nan, nan, nan}};
   for (uint32_t o = 0; o < 3; o++)
      for (uint32_t t = 0; t < N * N; t++) {
         float got[4];
         memcpy(got, &texels[o][16 * t], 16);
         for (uint32_t k = 0; k < 4; k++) {
            const float w = want[o][k], g = got[k];
            ASSERT_TRUE(std::isnan(w) ? std::isnan(g) : float_bits(g) == float_bits(w))
               << "output " << o << ", component " << k << " at texel " << t << ": " << g << " for " << w;
         }
      }
}

// Quotients and remainders by zero of integers and floats, each result or a test of it picking
// one of the uniform buffer's integers (0 and 1) under a condition every pixel shares, as
// generated test programs do: the infinity and the zero are seen, the integer quotients (of no
// defined value) let the program go on, and every picked integer arrives whole.
TEST_F(FragmentOutputs, QuotientsByZeroPickUniformBufferIntegers)
{
   const std::vector<VkFormat> formats = {VK_FORMAT_R32G32B32A32_SFLOAT};
   const VkPipeline p = pipeline(divide_by_zero_uniform_frag, sizeof(divide_by_zero_uniform_frag), formats, false);
   const float one = 1.0f;
   const auto texels = draw(p, formats, {16}, VkClearColorValue{}, [&](VkCommandBuffer cb) {
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout,
                                                         VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                                         4, &one);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
   });
   ASSERT_EQ(texels.size(), 1u);
   const float want[4] = {1.0f, 1.0f, 1.0f, INFINITY};
   for (uint32_t t = 0; t < N * N; t++) {
      float got[4];
      memcpy(got, &texels[0][16 * t], 16);
      for (uint32_t k = 0; k < 4; k++)
         ASSERT_EQ(std::fabs(got[k]), want[k]) << "component " << k << " at texel " << t;
   }
}

// Integer quotients and remainders by zero of every shape divide_by_zero_shapes.frag lists (from
// a uniform buffer, a push constant, a specialization constant, a folded difference, vectors,
// INT_MIN by -1): each is some value, which an index, a loop bound and a branch take, and every
// output after them arrives.
TEST_F(FragmentOutputs, QuotientsByZeroOfEveryShapeLetTheShaderGoOn)
{
   const std::vector<VkFormat> formats(3, VK_FORMAT_R32G32B32A32_SFLOAT);
   const VkPipeline p = pipeline(divide_by_zero_shapes_frag, sizeof(divide_by_zero_shapes_frag), formats, false);
   const float one = 1.0f;
   const auto texels = draw(p, formats, {16, 16, 16}, VkClearColorValue{}, [&](VkCommandBuffer cb) {
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout,
                                                         VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                                         4, &one);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
   });
   ASSERT_EQ(texels.size(), 3u);
   for (uint32_t t = 0; t < N * N; t++) {
      const float want[3][4] = {{1, 1, 1, 1}, {1, 1, 4, 2}, {1, 2, 3, float(t % N + 1)}};
      for (uint32_t a = 0; a < 3; a++) {
         float got[4];
         memcpy(got, &texels[a][16 * t], 16);
         for (uint32_t k = 0; k < 4; k++)
            ASSERT_EQ(got[k], want[a][k]) << "attachment " << a << ", component " << k << " at texel " << t;
      }
   }
}

// Subgroup barriers of workgroup, uniform and image memory inside ifs whose conditions every
// pixel shares (a constant, a uniform buffer's integer, a push constant's value not taken): the
// branches taken run and the shader goes on past them, each pixel writing its position, 0.5
// from the two branches taken and 1 from the else.
TEST_F(FragmentOutputs, BarriersInsideUniformIfsLetTheShaderGoOn)
{
   const std::vector<VkFormat> formats = {VK_FORMAT_R32G32B32A32_SFLOAT};
   const VkPipeline p = pipeline(barrier_uniform_if_spvasm, sizeof(barrier_uniform_if_spvasm), formats, false);
   const float one = 1.0f;
   const auto texels = draw(p, formats, {16}, VkClearColorValue{}, [&](VkCommandBuffer cb) {
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout,
                                                         VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                                         4, &one);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1,
                                                                  &set, 0, nullptr);
   });
   ASSERT_EQ(texels.size(), 1u);
   for (uint32_t t = 0; t < N * N; t++) {
      const float want[4] = {(float(t % N) + 0.5f) / 64.0f, (float(t / N) + 0.5f) / 64.0f, 0.5f, 1.0f};
      float got[4];
      memcpy(got, &texels[0][16 * t], 16);
      for (uint32_t k = 0; k < 4; k++)
         ASSERT_EQ(got[k], want[k]) << "component " << k << " at texel " << t;
   }
}

// Subgroup barriers inside both branches of an if and the cases of a switch whose condition
// every pixel's values meet alike, in a called function: the branch and case taken hand the
// pixel's value back unchanged.
TEST_F(FragmentOutputs, BarriersInsideBranchesOfASharedConditionLetTheShaderGoOn)
{
   const std::vector<VkFormat> formats = {VK_FORMAT_R32G32B32A32_SFLOAT};
   const VkPipeline p =
      pipeline(barrier_shared_condition_spvasm, sizeof(barrier_shared_condition_spvasm), formats, false);
   const auto texels = draw(p, formats, {16}, VkClearColorValue{});
   ASSERT_EQ(texels.size(), 1u);
   for (uint32_t t = 0; t < N * N; t++) {
      const float want[4] = {(float(t % N) + 0.5f) / 128.0f, (float(t / N) + 0.5f) / 128.0f, 0.25f, 0.25f};
      float got[4];
      memcpy(got, &texels[0][16 * t], 16);
      for (uint32_t k = 0; k < 4; k++)
         ASSERT_EQ(got[k], want[k]) << "component " << k << " at texel " << t;
   }
}

// Outputs split into components (arrays of a float, a vec2 and a float over two locations, a
// vec3 and a float at a third; integers at two more) fill their locations' channels.
TEST_F(FragmentOutputs, OutputsByComponentFillTheirLocations)
{
   const float want[3][4] = {{0.25f, 0.5f, 0.75f, 1.0f}, {-2.0f, 3.0f, -4.5f, 8.0f}, {16.0f, -0.125f, 6.5f, 100.0f}};
   const int32_t ints[4] = {-7, 65536, 12, -100000};
   const uint32_t uints[4] = {3, 0x80000000u, 5, 0xffffffffu};
   std::vector<std::vector<uint8_t>> wanted;
   for (const auto &w : want)
      wanted.push_back(bytes_of(w, 16));
   wanted.push_back(bytes_of(ints, 16));
   wanted.push_back(bytes_of(uints, 16));
   const std::vector<VkFormat> formats = {VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT,
                                          VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SINT,
                                          VK_FORMAT_R32G32B32A32_UINT};
   const VkPipeline p = pipeline(components_frag, sizeof(components_frag), formats, false);
   const auto texels = draw(p, formats, {16, 16, 16, 16, 16}, VkClearColorValue{});
   ASSERT_EQ(texels.size(), wanted.size());
   for (size_t i = 0; i < wanted.size(); i++)
      EXPECT_EQ(differing(texels[i], wanted[i]), 0u)
         << "location " << i << ": " << hex(texels[i], wanted[i].size()) << " for " << hex(wanted[i], wanted[i].size());
}

// Colour write enables of eight attachments set after the pipeline is bound, the shader writing
// the first four: an enabled attachment the shader writes takes its colour, every other keeps the
// load operation's clear.
TEST_F(FragmentOutputs, ColourWriteEnablesSetAfterBindingOfEightAttachments)
{
   VkPhysicalDeviceProperties props;
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   if (props.limits.maxColorAttachments < 8)
      GTEST_SKIP() << "fewer than eight colour attachments";
   const std::vector<VkFormat> formats(8, VK_FORMAT_R8G8B8A8_UNORM);
   const std::vector<uint32_t> bytes(8, 4);
   const VkPipeline p = pipeline(first_four_frag, sizeof(first_four_frag), formats, true);
   const VkBool32 enables[8] = {VK_TRUE, VK_FALSE, VK_TRUE, VK_TRUE, VK_FALSE, VK_TRUE, VK_FALSE, VK_TRUE};
   const VkClearColorValue clear = {{0, 0, 1, 1}};
   const auto texels = draw(p, formats, bytes, clear, [&](VkCommandBuffer cb) {
      dfn<PFN_vkCmdSetColorWriteEnableEXT>("vkCmdSetColorWriteEnableEXT")(cb, 8, enables);
   });
   ASSERT_EQ(texels.size(), 8u);
   for (uint32_t i = 0; i < 8; i++) {
      std::vector<uint8_t> want = {0x00, 0x00, 0xff, 0xff};
      if (i < 4 && enables[i])
         want = {(uint8_t)std::lround(255.0 * i / 4), (uint8_t)std::lround(255.0 * (1 - i / 4.0)), 0x80, 0xff};
      EXPECT_EQ(differing(texels[i], want), 0u) << "attachment " << i << ": " << hex(texels[i], 4) << " for "
                                                 << hex(want, 4);
   }
}

// A rendering of six colour attachments (the third without a view, its format undefined) and a
// depth/stencil attachment of each format with both aspects, every image bound at its own offset
// of one allocation, cleared by the load operations and continued inline or in a secondary
// command buffer that knows only the formats: a draw whose shader writes the first four
// attachments (depth 0.5, tested less-or-equal), vkCmdClearAttachments of rectangles of
// attachment 0, of the viewless one, of the two the pipeline leaves alone and of depth and
// stencil, then the draw again, which the cleared depth holds back inside its rectangle. Each
// attachment keeps the load operation's clear where nothing else reached it. A pipeline made
// with undefined formats for attachments 1 and 3 and for depth and stencil (which the
// unused-attachments feature allows) writes neither those attachments nor depth, so its second
// draw is not held back. Over a render area of part of the attachments (after a rendering that
// cleared them whole to other values, and without the draws, which would reach past it) the
// load operations and the clears change nothing outside the area.
TEST_F(FragmentOutputs, ClearsOfAttachmentsThePipelineLeavesAloneBesideDepthAndStencil)
{
   const std::vector<VkFormat> formats = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                                          VK_FORMAT_UNDEFINED,       VK_FORMAT_R8G8B8A8_UNORM,
                                          VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R32_SFLOAT};
   constexpr uint32_t kViewless = 2;
   const VkClearColorValue load_colour = {{0, 0, 1, 1}};
   const float load_depth = 1.0f, cleared_depth = 0.25f;
   const uint32_t load_stencil = 0x40, cleared_stencil = 0x7f;
   // The rectangles cleared: attachment 0, attachments 4 and 5, depth and stencil.
   const VkRect2D rect_0 = {{1, 1}, {4, 3}}, rect_4 = {{1, 4}, {4, 2}}, rect_5 = {{3, 0}, {2, 8}},
                  rect_ds = {{2, 2}, {4, 4}}, whole = {{0, 0}, {N, N}}, part = {{1, 0}, {6, 8}};
   // What the rendering before a partial one leaves.
   const VkClearColorValue before_colour = {{0.5f, 0.5f, 0, 1}};
   const VkClearDepthStencilValue before_ds = {0.75f, 0x11};
   const VkClearColorValue colour_0 = {{1, 0, 0, 1}}, colour_4 = {{0, 1, 0, 0}}, colour_5 = {{-6.5f, 0, 0, 0}};
   auto inside = [](const VkRect2D &r, uint32_t x, uint32_t y) {
      return x >= (uint32_t)r.offset.x && x < r.offset.x + r.extent.width && y >= (uint32_t)r.offset.y &&
             y < r.offset.y + r.extent.height;
   };
   auto unorm = [](float f) { return (uint8_t)std::lround(255.0f * f); };
   auto rgba8 = [&](const VkClearColorValue &c) {
      return std::vector<uint8_t>{unorm(c.float32[0]), unorm(c.float32[1]), unorm(c.float32[2]), unorm(c.float32[3])};
   };
   buffer(4096); // the images start past the allocation's first bytes
   uint32_t ran = 0;
   for (const VkFormat ds_format : {VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT})
   for (const bool secondary : {false, true})
   for (const bool partial : {false, true})
   for (const bool unused : {false, true}) {
      if (!optimal_features(ds_format, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
         continue;
      ran++;
      SCOPED_TRACE(std::string(secondary ? "in a secondary command buffer" : "inline") + ", depth/stencil format " +
                   std::to_string(ds_format) + (partial ? ", part of the attachments" : "") +
                   (unused ? ", attachments 1 and 3 and depth/stencil undefined in the pipeline" : ""));
      const VkRect2D area = partial ? part : whole;
      std::vector<VkFormat> pipeline_formats = formats;
      if (unused)
         pipeline_formats[1] = pipeline_formats[3] = VK_FORMAT_UNDEFINED;
      const VkPipeline p = pipeline(first_four_frag, sizeof(first_four_frag), pipeline_formats, false,
                                    unused ? VK_FORMAT_UNDEFINED : ds_format);
      std::vector<VkImage> colours;
      std::vector<VkRenderingAttachmentInfo> atts;
      const VkCommandBuffer cb = begin();
      cleared_attachments(cb, formats, load_colour, &atts, &colours);
      const VkImageAspectFlags ds_aspects = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
      const VkImage ds = image(VK_IMAGE_TYPE_2D, ds_format, {N, N, 1}, 1, 1, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
      VkImageViewCreateInfo dvi = loader_kit::colour_view(ds, ds_format);
      dvi.subresourceRange.aspectMask = ds_aspects;
      VkImageView dv = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &dvi, nullptr, &dv), VK_SUCCESS);
      views.push_back(dv);
      change_layout(cb, ds, ds_aspects, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
      VkRenderingAttachmentInfo depth = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      depth.imageView = dv;
      depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
      depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      depth.clearValue.depthStencil = {load_depth, load_stencil};
      VkRenderingAttachmentInfo stencil = depth;

      // The draw, the clears, the draw again.
      auto draw_all = [&](VkCommandBuffer c) {
         if (!partial)
            dfn<PFN_vkCmdDraw>("vkCmdDraw")(c, 3, 1, 0, 0);
      };
      auto body = [&](VkCommandBuffer c) {
         dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(c, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
         draw_all(c);
         VkClearAttachment ca[5] = {{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}}, {VK_IMAGE_ASPECT_COLOR_BIT, 4, {}},
                                    {VK_IMAGE_ASPECT_COLOR_BIT, 5, {}}, {ds_aspects, 0, {}},
                                    {VK_IMAGE_ASPECT_COLOR_BIT, kViewless, {}}};
         ca[0].clearValue.color = colour_0;
         ca[1].clearValue.color = colour_4;
         ca[2].clearValue.color = colour_5;
         ca[3].clearValue.depthStencil = {cleared_depth, cleared_stencil};
         ca[4].clearValue.color = colour_4;
         const VkRect2D rects[5] = {rect_0, rect_4, rect_5, rect_ds, area};
         for (int i = 0; i < 5; i++) {
            const VkClearRect r = {rects[i], 0, 1};
            dfn<PFN_vkCmdClearAttachments>("vkCmdClearAttachments")(c, 1, &ca[i], 1, &r);
         }
         draw_all(c);
      };
      VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO};
      if (partial) {
         // The rendering before: load operations over the whole attachments.
         std::vector<VkRenderingAttachmentInfo> before = atts;
         for (VkRenderingAttachmentInfo &a : before)
            a.clearValue.color = before_colour;
         VkRenderingAttachmentInfo before_depth = depth;
         before_depth.clearValue.depthStencil = before_ds;
         ri.renderArea = whole;
         ri.layerCount = 1;
         ri.colorAttachmentCount = (uint32_t)before.size();
         ri.pColorAttachments = before.data();
         ri.pDepthAttachment = ri.pStencilAttachment = &before_depth;
         dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
         dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);
         VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
         mb.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
         mb.dstAccessMask = mb.srcAccessMask;
         const VkPipelineStageFlags stages =
            VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
         dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, stages, stages, 0, 1, &mb, 0, nullptr, 0, nullptr);
      }
      ri.flags = secondary ? VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT : 0;
      ri.renderArea = area;
      ri.layerCount = 1;
      ri.colorAttachmentCount = (uint32_t)atts.size();
      ri.pColorAttachments = atts.data();
      ri.pDepthAttachment = &depth;
      ri.pStencilAttachment = &stencil;
      VkCommandBuffer inner = VK_NULL_HANDLE;
      if (secondary) {
         VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
         ai.commandPool = cmd_pool;
         ai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
         ai.commandBufferCount = 1;
         ASSERT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ai, &inner), VK_SUCCESS);
         VkCommandBufferInheritanceRenderingInfo inherited = {
            VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO};
         inherited.colorAttachmentCount = (uint32_t)formats.size();
         inherited.pColorAttachmentFormats = formats.data();
         inherited.depthAttachmentFormat = inherited.stencilAttachmentFormat = ds_format;
         inherited.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
         VkCommandBufferInheritanceInfo ii = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO, &inherited};
         VkCommandBufferBeginInfo sbi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
         sbi.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
         sbi.pInheritanceInfo = &ii;
         ASSERT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(inner, &sbi), VK_SUCCESS);
         body(inner);
         ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(inner), VK_SUCCESS);
      }
      dfn<PFN_vkCmdBeginRendering>("vkCmdBeginRendering")(cb, &ri);
      if (secondary)
         dfn<PFN_vkCmdExecuteCommands>("vkCmdExecuteCommands")(cb, 1, &inner);
      else
         body(cb);
      dfn<PFN_vkCmdEndRendering>("vkCmdEndRendering")(cb);

      // Every attachment and aspect to a buffer.
      std::vector<VkImageMemoryBarrier> to_transfer;
      auto from_attachment = [&](VkImage img, VkAccessFlags access, VkImageLayout layout, VkImageAspectFlags aspects) {
         VkImageMemoryBarrier b = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
         b.srcAccessMask = access;
         b.oldLayout = layout;
         b.image = img;
         b.subresourceRange = {aspects, 0, 1, 0, 1};
         to_transfer.push_back(b);
      };
      for (VkImage img : colours)
         if (img)
            from_attachment(img, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                            VK_IMAGE_ASPECT_COLOR_BIT);
      from_attachment(ds, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                      ds_aspects);
      for (VkImageMemoryBarrier &b : to_transfer) {
         b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
         b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
         b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      }
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
         cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, (uint32_t)to_transfer.size(), to_transfer.data());
      struct readback {
         VkImage image;
         VkImageAspectFlagBits aspect;
         uint32_t bytes;
         VkBuffer out;
      };
      std::vector<readback> reads;
      for (VkImage img : colours)
         reads.push_back({img, VK_IMAGE_ASPECT_COLOR_BIT, 4, VK_NULL_HANDLE});
      reads.push_back({ds, VK_IMAGE_ASPECT_DEPTH_BIT, 4, VK_NULL_HANDLE});
      reads.push_back({ds, VK_IMAGE_ASPECT_STENCIL_BIT, 1, VK_NULL_HANDLE});
      for (readback &r : reads) {
         if (!r.image)
            continue;
         r.out = buffer(N * N * r.bytes);
         VkBufferImageCopy region = {};
         region.imageSubresource = {(VkImageAspectFlags)r.aspect, 0, 0, 1};
         region.imageExtent = {N, N, 1};
         download(cb, r.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, r.out, region);
      }
      run(cb);

      // What each texel holds: the draws cover everything at depth 0.5; the second is held
      // back where depth was cleared to 0.25.
      for (uint32_t y = 0; y < N; y++)
         for (uint32_t x = 0; x < N; x++) {
            SCOPED_TRACE("texel (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            const bool in_ds = inside(rect_ds, x, y), in_area = inside(area, x, y);
            for (uint32_t a = 0; a < 6; a++) {
               if (a == kViewless)
                  continue;
               std::vector<uint8_t> want;
               const bool drawn = !partial && !(unused && (a == 1 || a == 3));
               if (a < 4)
                  want = drawn ? std::vector<uint8_t>{unorm(a / 4.0f), unorm(1 - a / 4.0f), 0x80, 0xff} : rgba8(load_colour);
               // The second draw covers the first clear but where depth holds it back.
               if (a == 0 && (partial || (in_ds && !unused)) && inside(rect_0, x, y))
                  want = rgba8(colour_0);
               if (a == 4)
                  want = rgba8(inside(rect_4, x, y) ? colour_4 : load_colour);
               if (a == 5) {
                  const float f = inside(rect_5, x, y) ? colour_5.float32[0] : load_colour.float32[0];
                  want = bytes_of(&f, 4);
               }
               if (!in_area) {
                  want = rgba8(before_colour);
                  if (a == 5)
                     want = bytes_of(&before_colour.float32[0], 4);
               }
               const uint8_t *got = host(reads[a].out) + 4 * (y * N + x);
               ASSERT_EQ(hex(bytes_of(got, 4), 4), hex(want, 4)) << "attachment " << a;
            }
            uint32_t depth_word;
            memcpy(&depth_word, host(reads[6].out) + 4 * (y * N + x), 4);
            const float d = !in_area ? before_ds.depth : in_ds ? cleared_depth : partial || unused ? load_depth : 0.5f;
            if (ds_format == VK_FORMAT_D32_SFLOAT_S8_UINT)
               ASSERT_EQ(depth_word, float_bits(d)) << "depth";
            else
               ASSERT_EQ(depth_word & 0xffffff, (uint32_t)std::lround(d * 0xffffff)) << "depth";
            const uint32_t st = !in_area ? before_ds.stencil : in_ds ? cleared_stencil : load_stencil;
            ASSERT_EQ((uint32_t)host(reads[7].out)[y * N + x], st) << "stencil";
         }
   }
   if (!ran)
      GTEST_SKIP() << "no depth/stencil format with both aspects";
}

// ---- Long branches at each fragment width ----------------------------------------------------

// The fragment outputs' device with the pipeline executables' properties, which tell the widths
// a pipeline's fragment programs have, and double precision.
class FragmentWidths : public FragmentOutputs {
 protected:
   VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR exec = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR};

   std::vector<const char *> device_extensions() override
   {
      std::vector<const char *> e = FragmentOutputs::device_extensions();
      e.push_back("VK_KHR_pipeline_executable_properties");
      return e;
   }
   const void *device_features() override
   {
      const void *chain = FragmentOutputs::device_features();
      features.features.shaderFloat64 = VK_TRUE;
      exec.pipelineExecutableInfo = VK_TRUE;
      exec.pNext = unused_attachments.pNext;
      unused_attachments.pNext = &exec;
      return chain;
   }

   // The subgroup sizes of the pipeline's executables.
   std::vector<uint32_t> widths(VkPipeline p)
   {
      auto props = dfn<PFN_vkGetPipelineExecutablePropertiesKHR>("vkGetPipelineExecutablePropertiesKHR");
      const VkPipelineInfoKHR pi = {VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR, nullptr, p};
      uint32_t n = 0;
      EXPECT_EQ(props(device, &pi, &n, nullptr), VK_SUCCESS);
      std::vector<VkPipelineExecutablePropertiesKHR> pr(n, {VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR});
      EXPECT_EQ(props(device, &pi, &n, pr.data()), VK_SUCCESS);
      std::vector<uint32_t> out;
      for (const VkPipelineExecutablePropertiesKHR &e : pr)
         if (e.stages == VK_SHADER_STAGE_FRAGMENT_BIT)
            out.push_back(e.subgroupSize);
      return out;
   }
};

// A fragment shader whose one IF skips thousands of statements, its jumps beyond generation 7's
// 16-bit fields from 10,000 statements on (which used to be written wrapped: a hang, or wrong
// values), drawn at the one width ctest asks for (OZK_TEST_FS_WIDTH, with KORVA_SIMD_DEBUG
// allowing that width alone; the pipeline's only executable shows it): every pixel gets the
// host's value (the sines within 1e-3 of the host's). The rows over 40,000 statements run only
// with OZK_TEST_LONG_BRANCH set (label long).
struct long_branch_case {
   uint32_t statements;
   const uint32_t *words;
   size_t bytes;
};
void PrintTo(const long_branch_case &c, std::ostream *os) { *os << c.statements << " statements"; }

class FragmentLongBranch : public FragmentWidths, public testing::WithParamInterface<long_branch_case> {};

TEST_P(FragmentLongBranch, AnIfOverThousandsOfStatementsReachesItsEnd)
{
   const long_branch_case &c = GetParam();
   const char *width_env = getenv("OZK_TEST_FS_WIDTH");
   if (!width_env)
      GTEST_SKIP() << "OZK_TEST_FS_WIDTH names no fragment width (ctest gives one per test)";
   if (c.statements > 10000 && !getenv("OZK_TEST_LONG_BRANCH"))
      GTEST_SKIP() << "a row of label long (OZK_TEST_LONG_BRANCH)";
   const uint32_t width = (uint32_t)atoi(width_env);
   const std::vector<VkFormat> formats = {VK_FORMAT_R32_SFLOAT};
   const VkPipeline p = pipeline(c.words, c.bytes, formats, false);
   ASSERT_NE(p, VK_NULL_HANDLE);
   EXPECT_EQ(widths(p), std::vector<uint32_t>{width});
   const auto texels = draw(p, formats, {4}, VkClearColorValue{});
   ASSERT_EQ(texels.size(), 1u);
   uint32_t bad = 0;
   for (uint32_t i = 0; i < N * N; i++) {
      float x = i % 3 == 0 ? 0.75f : 0.25f;
      if (x > 0.5f)
         for (uint32_t k = 1; k <= c.statements; k++)
            x = std::sin(x + float(k) * 0.001f);
      float got;
      memcpy(&got, &texels[0][4 * i], 4);
      const bool right = i % 3 == 0 ? std::fabs(got - (x + 1.0f)) <= 1e-3f : got == 1.25f;
      if (!right && bad++ < 4)
         ADD_FAILURE() << "pixel (" << i % N << ", " << i / N << "): " << got << " for " << x + 1.0f;
   }
   EXPECT_EQ(bad, 0u);
}

// A loop whose WHILE cannot reach back at SIMD16 on generations 7 and 7.5 (the SIMD16 program
// used to fail the whole pipeline): the pipeline has the SIMD8 program alone there, and every
// pixel gets the host's values. (Generation 8's fields reach; the compile entries' tests show
// its widths.)
TEST_F(FragmentWidths, ALoopTooLongAtAWidthLeavesTheOthers)
{
   const char *gen = getenv("OZK_TEST_VERX10");
   if (getenv("OZK_TEST_FS_WIDTH") || !gen || atoi(gen) >= 80)
      GTEST_SKIP() << "generations 7 and 7.5 at the widths the compile picks (OZK_TEST_FS_WIDTH unset)";
   const std::vector<VkFormat> formats = {VK_FORMAT_R32G32_SFLOAT};
   const VkPipeline p = pipeline(long_loop_f64_frag, sizeof(long_loop_f64_frag), formats, false);
   ASSERT_NE(p, VK_NULL_HANDLE);
   EXPECT_EQ(widths(p), std::vector<uint32_t>{8u});
   const auto texels = draw(p, formats, {8}, VkClearColorValue{});
   ASSERT_EQ(texels.size(), 1u);
   uint32_t bad = 0;
   for (uint32_t py = 0; py < N; py++)
      for (uint32_t px = 0; px < N; px++) {
         double x = px, y = py;
         for (uint32_t j = 0; j < (px + py) % 4; j++)
            for (int k = 0; k < 3000; k++) {
               x = x * 0.5 + y;
               y = y * 0.5 + 1.0;
            }
         float got[2];
         memcpy(got, &texels[0][8 * (py * N + px)], 8);
         if ((got[0] != (float)x || got[1] != (float)y) && bad++ < 4)
            ADD_FAILURE() << "pixel (" << px << ", " << py << "): " << got[0] << ", " << got[1] << " for "
                          << (float)x << ", " << (float)y;
      }
   EXPECT_EQ(bad, 0u);
}

INSTANTIATE_TEST_SUITE_P(
   Statements, FragmentLongBranch,
   testing::Values(long_branch_case{2000, long_branch_2000_frag, sizeof(long_branch_2000_frag)},
                   long_branch_case{10000, long_branch_10000_frag, sizeof(long_branch_10000_frag)},
                   long_branch_case{40000, long_branch_40000_frag, sizeof(long_branch_40000_frag)}),
   [](const testing::TestParamInfo<long_branch_case> &info) { return std::to_string(info.param.statements); });

} // namespace
