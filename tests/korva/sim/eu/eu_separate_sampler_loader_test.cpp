// A texture and a sampler bound apart (a sampled image and a sampler descriptor) through the
// real loader on korva-sim's sampler: an integer texture sampled past its edge with a sampler
// clamping to an integer border colour takes that colour, for formats of 8-, 16- and 32-bit
// channels. Generation 7.5 reads the integer border colour in a packing of the texture's
// format; a sampler bound apart from its texture does not know that format.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sample_separate_uint_comp.spv.h"
#include "sampler_probe_device.h"

namespace {

// Samples integer textures through an image and a sampler held in separate descriptors, and checks
// one texel inside and the border colour outside. The fixture adds its own layouts, pool, shader
// module and pipeline to the device of its base class. make_kernel() creates them and run_kernel()
// uses them, so make_kernel() has to run first. Probes and results share one storage buffer: the
// shader overwrites part of each record, and run_kernel() returns the whole buffer. The test
// repeats this for each pair of texture format and border colour.
class SeparateSamplerOnTheEus : public sampler_probe_device {
 protected:
   // The handles start null so that TearDown() can pass them to the destroy calls even when
   // make_kernel() never ran or stopped part way; Vulkan ignores a null handle there.
   VkDescriptorSetLayout separate_layout = VK_NULL_HANDLE;
   VkPipelineLayout separate_pipeline_layout = VK_NULL_HANDLE;
   VkDescriptorPool separate_pool = VK_NULL_HANDLE;
   VkShaderModule module = VK_NULL_HANDLE;
   VkPipeline kernel = VK_NULL_HANDLE;

   void TearDown() override
   {
      if (device) {
         // Objects still used by submitted work must not be destroyed, so the device goes idle
         // first.
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, kernel, nullptr);
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, module, nullptr);
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, separate_pool, nullptr);
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, separate_pipeline_layout, nullptr);
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, separate_layout, nullptr);
      }
      // The base class comes last because the destroy calls above still need the device.
      sampler_probe_device::TearDown();
   }

   // The kernel: the texture at binding 0, the probes at 1, the sampler at 2.
   void make_kernel()
   {
      // Each binding number equals its array index; the loop in run_kernel() relies on this when
      // it writes binding k with types[k].
      const VkDescriptorSetLayoutBinding bindings[3] = {
         {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
         {2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.bindingCount = 3;
      li.pBindings = bindings;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr,
                                                                                    &separate_layout),
                VK_SUCCESS);
      // Four bytes hold one uint32_t, the probe count that run_kernel() pushes.
      const VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &separate_layout;
      pli.pushConstantRangeCount = 1;
      pli.pPushConstantRanges = &push;
      ASSERT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &pli, nullptr,
                                                                          &separate_pipeline_layout),
                VK_SUCCESS);
      const VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 64},
                                             {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 64},
                                             {VK_DESCRIPTOR_TYPE_SAMPLER, 64}};
      VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      // run_kernel() allocates a set on each call and frees none, so this caps the calls in a test
      // at 64. The test below makes 3 formats x 2 borders = 6.
      pi.maxSets = 64;
      pi.poolSizeCount = 3;
      pi.pPoolSizes = sizes;
      ASSERT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &separate_pool),
                VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, sample_separate_uint_comp, sizeof(sample_separate_uint_comp), &module),
                VK_SUCCESS);
      const VkComputePipelineCreateInfo ci = loader_kit::compute_info(module, separate_pipeline_layout);
      ASSERT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1, &ci,
                                                                              nullptr, &kernel),
                VK_SUCCESS);
   }

   // The probes (coordinates and LOD as floats' bits, stride 2 uvec4) through the kernel.
   std::vector<uint32_t> run_kernel(VkImageView view, VkSampler s, const std::vector<uint32_t> &in)
   {
      const VkBuffer b = buffer(in.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      memcpy(host(b), in.data(), in.size() * 4);
      VkDescriptorSet set = VK_NULL_HANDLE;
      EXPECT_EQ(loader_kit::allocate_set(device, separate_pool, separate_layout, &set), VK_SUCCESS);
      const VkDescriptorBufferInfo bi = {b, 0, VK_WHOLE_SIZE};
      // A sampled-image descriptor takes only the view and layout, and a sampler descriptor only
      // the sampler, so the fields left null or undefined in these two are ignored.
      const VkDescriptorImageInfo ii = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      const VkDescriptorImageInfo si = {s, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      VkWriteDescriptorSet w[3] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                   {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
      const VkDescriptorType types[3] = {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                         VK_DESCRIPTOR_TYPE_SAMPLER};
      for (uint32_t k = 0; k < 3; k++) {
         w[k].dstSet = set;
         w[k].dstBinding = k;
         w[k].descriptorCount = 1;
         w[k].descriptorType = types[k];
      }
      w[0].pImageInfo = &ii;
      w[1].pBufferInfo = &bi;
      w[2].pImageInfo = &si;
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 3, w, 0, nullptr);
      const VkCommandBuffer cb = begin();
      // A probe record is 8 words (two uvec4), so the test's 24 words make 3 probes.
      const uint32_t count = (uint32_t)(in.size() / 8);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, kernel);
      dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                                  separate_pipeline_layout, 0, 1, &set, 0, nullptr);
      dfn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, separate_pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                                                        4, &count);
      // Rounds up to one group per eight probes, so that a partial group still runs: 3 probes give
      // (3 + 7) / 8 = 1 group.
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, (count + 7) / 8, 1, 1);
      // The shader's writes need a barrier before the host copies them out of the buffer below.
      compute_write_barrier(cb);
      run(cb);
      std::vector<uint32_t> out(in.size());
      memcpy(out.data(), host(b), in.size() * 4);
      return out;
   }
};

uint32_t bits(float f)
{
   // Copying the bytes avoids the undefined behaviour of reading a float through an integer
   // pointer; 0.375f gives 0x3ec00000.
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

TEST_F(SeparateSamplerOnTheEus, IntegerBorderColoursReachTexturesBoundApart)
{
   const char *gen = getenv("OZK_TEST_VERX10");
   // The test runs when the variable is unset or holds anything but 75. The skip comes before
   // make_kernel(), so no kernel objects exist then.
   if (gen && strcmp(gen, "75") == 0)
      GTEST_SKIP() << "generation 7.5 reads an integer border colour in its texture format's packing, which a "
                      "sampler bound apart from its texture does not name (the driver points it at the 32-bit one)";
   make_kernel();
   const struct {
      VkFormat format;
      uint32_t bytes;
   } formats[] = {{VK_FORMAT_R8G8B8A8_UINT, 4}, {VK_FORMAT_R16G16B16A16_UINT, 8}, {VK_FORMAT_R32G32B32A32_UINT, 16}};
   // Integer opaque white is the integer 1 in each channel, not the channel's largest value, so
   // the same expected words serve all three widths.
   const struct {
      VkBorderColor border;
      uint32_t want[4];
   } borders[] = {{VK_BORDER_COLOR_INT_OPAQUE_WHITE, {1, 1, 1, 1}}, {VK_BORDER_COLOR_INT_OPAQUE_BLACK, {0, 0, 0, 1}}};
   for (const auto &f : formats) {
      SCOPED_TRACE(f.format);
      const VkImageView view = texture(VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, f.format, 4, 1, 1, 1, f.bytes,
                                       [&](uint32_t, uint32_t x, uint32_t y, uint32_t, uint8_t *out) {
                                          // Clearing the texel first lets one byte set red at
                                          // every channel width, since the low byte comes first.
                                          // Red runs from 10 to 25 over 4x4 texels, which fits 8
                                          // bits and never equals a border's 0 or 1.
                                          memset(out, 0, f.bytes);
                                          out[0] = (uint8_t)(10 + x + 4 * y); // red of each texel
                                       });
      ASSERT_NE(view, VK_NULL_HANDLE);
      for (const auto &b : borders) {
         SCOPED_TRACE(b.border);
         VkSamplerCreateInfo si = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
         // Integer formats cannot be filtered linearly, so nearest is required. The fields not set
         // here stay zero, which means normalized coordinates, no comparison and an LOD clamped to
         // 0.
         si.magFilter = si.minFilter = VK_FILTER_NEAREST;
         si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
         si.borderColor = b.border;
         const VkSampler s = sampler(si);
         // Probe 0 inside at texel (1, 2), probe 1 past the right edge, probe 2 above the top.
         const float at[3][2] = {{0.375f, 0.625f}, {1.5f, 0.5f}, {0.5f, -0.75f}};
         std::vector<uint32_t> in;
         for (const auto &p : at) {
            // Words 0 to 3 are u, v, the LOD and padding; words 4 to 7 receive the result. Filling
            // those with 0xdead, which no check expects, makes a probe that the kernel never wrote
            // fail.
            const uint32_t rec[8] = {bits(p[0]), bits(p[1]), bits(0.0f), 0, 0xdead, 0xdead, 0xdead, 0xdead};
            in.insert(in.end(), rec, rec + 8);
         }
         const std::vector<uint32_t> out = run_kernel(view, s, in);
         // Probe 0 lands at 0.375 x 4 = 1.5 and 0.625 x 4 = 2.5, so texel (1, 2) with red 19. This
         // shows that the texture itself is read, not just the border.
         EXPECT_EQ(out[4], 10u + 1 + 4 * 2);
         // Probe 1 has its result in words 12 to 15 and probe 2 in words 20 to 23. At u = 1.5 and
         // v = -0.75 they fall at 6 and -3 in texel units, outside 0 to 4, so all four channels
         // must be the border's.
         for (uint32_t probe = 1; probe < 3; probe++)
            for (uint32_t c = 0; c < 4; c++)
               EXPECT_EQ(out[8 * probe + 4 + c], b.want[c]) << "probe " << probe << " channel " << c;
      }
   }
}

} // namespace
