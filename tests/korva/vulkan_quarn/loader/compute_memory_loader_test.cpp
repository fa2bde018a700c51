// Memory of compute kernels through the real Vulkan loader on one generation (the scenario
// ctest gives), every result checked against the host: reads of buffers bound to nothing,
// workgroup memory laid out explicitly with aliased blocks, several indirect dispatches from
// offsets of one buffer in one command buffer, many workgroups reducing through workgroup
// memory and atomics on a buffer, a barrier inside a bounds check that the last group's second
// half skips, halves of a uniform buffer read by every invocation, and uniform texel buffers
// (bound through a set, pushed, or pushed by a template, of float and integer formats of one,
// three and four channels) read within and past their views, at indices far from them too, under
// robust buffer access.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "compute_kernel.h"
#include "bounded_barrier_comp.spv.h"
#include "group_reduce_comp.spv.h"
#include "indirect_slots_comp.spv.h"
#include "null_buffers_comp.spv.h"
#include "robust_far_index_comp.spv.h"
#include "robust_texel_indices_0_comp.spv.h"
#include "robust_texel_indices_1_comp.spv.h"
#include "robust_texel_indices_2_comp.spv.h"
#include "robust_texel_tail_comp.spv.h"
#include "uniform_halves_comp.spv.h"
#include "uniform_tail_comp.spv.h"
#include "transfer_device.h"
#include "workgroup_blocks_comp.spv.h"

namespace {

class ComputeMemory : public transfer_device {
 protected:
   VkPhysicalDeviceRobustness2FeaturesEXT robustness2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
   VkPhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR explicit_layout = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_WORKGROUP_MEMORY_EXPLICIT_LAYOUT_FEATURES_KHR};
   VkPhysicalDevice16BitStorageFeatures storage16 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES};
   compute_kernel kernel;

   std::vector<const char *> device_extensions() override
   {
      return {"VK_EXT_robustness2", "VK_KHR_workgroup_memory_explicit_layout"};
   }

   const void *device_features() override
   {
      robustness2.nullDescriptor = VK_TRUE;
      robustness2.pNext = &explicit_layout;
      explicit_layout.workgroupMemoryExplicitLayout = VK_TRUE;
      // 16-bit uniform and storage buffer members, where the device reports them.
      VkPhysicalDeviceFeatures2 all = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      all.pNext = &storage16;
      ifn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdev, &all);
      storage16.pNext = nullptr;
      storage16.storageInputOutput16 = VK_FALSE;
      storage16.storagePushConstant16 = VK_FALSE;
      explicit_layout.pNext = &storage16;
      return &robustness2;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         kernel.destroy();
      }
      transfer_device::TearDown();
   }

   uint32_t *words(VkBuffer b) { return reinterpret_cast<uint32_t *>(host(b)); }
};

constexpr VkDescriptorType storage = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, uniform = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;

// The half of a whole number below 2048: 2^k <= v < 2^(k + 1) takes exponent 15 + k and the bits
// below its top one as the mantissa.
uint16_t half_of_whole(uint32_t v)
{
   if (v == 0)
      return 0;
   const uint32_t k = 31 - (uint32_t)__builtin_clz(v);
   return (uint16_t)((15 + k) << 10 | ((v - (1u << k)) << (10 - k)));
}

// A storage and a uniform buffer bound to nothing read zeros, and the storage buffer's length is
// 0; bound to buffers, the same kernel reads their words.
TEST_F(ComputeMemory, BuffersBoundToNothingReadZeros)
{
   const VkBuffer out = buffer(4 * 80, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer in = buffer(16 * 8, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer uni = buffer(16 * 8, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
   kernel.create(device, null_buffers_comp, sizeof(null_buffers_comp), {storage, storage, uniform}, 4);
   if (HasFatalFailure())
      return;
   kernel.write_buffer(0, storage, out);
   for (uint32_t i = 0; i < 32; i++) {
      words(in)[i] = 0x100 + i;
      words(uni)[i] = 0x200 + i;
   }
   for (const bool bound : {false, true}) {
      SCOPED_TRACE(bound ? "bound to buffers" : "bound to nothing");
      kernel.write_buffer(1, storage, bound ? in : VK_NULL_HANDLE);
      kernel.write_buffer(2, uniform, bound ? uni : VK_NULL_HANDLE);
      std::fill(words(out), words(out) + 80, 0xeeeeeeeeu);
      const VkCommandBuffer cb = begin();
      kernel.bind(cb);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      run(cb);
      for (uint32_t i = 0; i < 8; i++)
         for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(words(out)[8 * i + c], bound ? 0x100 + 4 * i + c : 0u) << "storage element " << i << "." << c;
            EXPECT_EQ(words(out)[8 * i + 4 + c], bound ? 0x200 + 4 * i + c : 0u) << "uniform element " << i << "." << c;
         }
      EXPECT_EQ(words(out)[64], bound ? 8u : 0u) << "the storage buffer's length";
   }
}

// The same device with robust buffer access (robustBufferAccess2 beside robustBufferAccess) and
// robustImageAccess2, as a device for robustness 2 enables them.
class RobustBuffers : public ComputeMemory {
 protected:
   VkPhysicalDeviceFeatures2 core = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};

   const void *device_features() override
   {
      core.pNext = const_cast<void *>(ComputeMemory::device_features());
      core.features.robustBufferAccess = VK_TRUE;
      robustness2.robustBufferAccess2 = VK_TRUE;
      robustness2.robustImageAccess2 = VK_TRUE;
      return &core;
   }
};

// Indices 2^30 words (and 2^28 vectors) past the start of 16 KiB storage and uniform buffers,
// whose byte offsets wrap at 32 bits to the buffers' first elements: they read 0 and the write
// is discarded, as for the index just past the end.
TEST_F(RobustBuffers, IndicesWhoseOffsetsPassFourGigabytesStayOutOfBounds)
{
   constexpr uint32_t WORDS = 4096;
   const VkBuffer out = buffer(4 * WORDS, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer in = buffer(4 * WORDS, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer uni = buffer(4 * WORDS, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
   kernel.create(device, robust_far_index_comp, sizeof(robust_far_index_comp), {storage, storage, uniform}, 8);
   if (HasFatalFailure())
      return;
   kernel.write_buffer(0, storage, out);
   kernel.write_buffer(1, storage, in);
   kernel.write_buffer(2, uniform, uni);
   for (uint32_t i = 0; i < WORDS; i++) {
      words(in)[i] = 0x100 + i;
      words(uni)[i] = 0x200 + i;
   }
   std::fill(words(out), words(out) + WORDS, 0xdeadbeefu);
   const uint32_t far[2] = {1u << 30, 1u << 28};
   const VkCommandBuffer cb = begin();
   kernel.bind_with(cb, far);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
   run(cb);
   for (uint32_t i = 0; i < 64; i++) {
      EXPECT_EQ(words(out)[i], 0u) << "storage read " << i;
      EXPECT_EQ(words(out)[64 + i], 0u) << "uniform read " << i;
      EXPECT_EQ(words(out)[128 + i], 0u) << "storage read just past the end " << i;
      EXPECT_EQ(words(out)[192 + i], 0xdeadbeefu) << "word " << 192 + i << " after the write far past the end";
   }
}

// Robust buffer access with push descriptors beside, and a kernel that reads a uniform texel
// buffer's first 64 elements at each invocation's index and again at constant indices.
class RobustTexelBuffers : public RobustBuffers {
 protected:
   static constexpr uint32_t READS = 128;
   std::vector<VkBufferView> texel_views;
   VkBuffer out = VK_NULL_HANDLE;

   std::vector<const char *> device_extensions() override
   {
      std::vector<const char *> names = RobustBuffers::device_extensions();
      names.push_back("VK_KHR_push_descriptor");
      return names;
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkBufferView v : texel_views)
            dfn<PFN_vkDestroyBufferView>("vkDestroyBufferView")(device, v, nullptr);
      }
      RobustBuffers::TearDown();
   }

   // A view of `range` bytes at `offset` into the buffer; VK_NULL_HANDLE when refused.
   VkBufferView texel_view(VkBuffer b, VkFormat format, VkDeviceSize offset, VkDeviceSize range)
   {
      VkBufferViewCreateInfo bvi = {VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
      bvi.buffer = b;
      bvi.format = format;
      bvi.offset = offset;
      bvi.range = range;
      VkBufferView view = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBufferView>("vkCreateBufferView")(device, &bvi, nullptr, &view), VK_SUCCESS);
      if (view)
         texel_views.push_back(view);
      return view;
   }

   // Runs the kernel with the view bound through a set or pushed: the READS elements it read,
   // four floats each (null when the kernel could not be made).
   const float *fetch(VkBufferView view, bool pushed)
   {
      if (!out)
         out = buffer(16 * READS, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      kernel.destroy();
      kernel.layout_flags = pushed ? VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR : 0;
      kernel.create(device, robust_texel_tail_comp, sizeof(robust_texel_tail_comp),
                    {storage, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER}, 4);
      if (HasFatalFailure())
         return nullptr;
      const VkDescriptorBufferInfo bi = {out, 0, VK_WHOLE_SIZE};
      VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
      for (uint32_t b = 0; b < 2; b++) {
         w[b].dstSet = kernel.set;
         w[b].dstBinding = b;
         w[b].descriptorCount = 1;
      }
      w[0].descriptorType = storage;
      w[0].pBufferInfo = &bi;
      w[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
      w[1].pTexelBufferView = &view;
      if (!pushed)
         dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 2, w, 0, nullptr);
      std::fill(words(out), words(out) + 4 * READS, 0xeeeeeeeeu);
      const VkCommandBuffer cb = begin();
      kernel.bind(cb);
      if (pushed) {
         const auto push_set = dfn<PFN_vkCmdPushDescriptorSetKHR>("vkCmdPushDescriptorSetKHR");
         EXPECT_NE(push_set, nullptr);
         if (!push_set)
            return nullptr;
         push_set(cb, VK_PIPELINE_BIND_POINT_COMPUTE, kernel.layout, 0, 2, w);
      }
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      run(cb);
      return reinterpret_cast<const float *>(host(out));
   }

   enum class route { set, pushed, template_pushed };

   // Runs a kernel of the robust_texel_indices kind with the results buffer at binding 0, the
   // view at 1 and the index list at 2, bound or pushed as `r` says; false when it could not.
   bool run_listed(const uint32_t *spirv, size_t bytes, VkBufferView view, route r, VkBuffer results, VkBuffer list)
   {
      kernel.destroy();
      kernel.layout_flags = r == route::set ? 0 : VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
      kernel.create(device, spirv, bytes, {storage, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, storage}, 4);
      if (HasFatalFailure())
         return false;
      struct {
         VkDescriptorBufferInfo results, list;
         VkBufferView view;
      } data = {{results, 0, VK_WHOLE_SIZE}, {list, 0, VK_WHOLE_SIZE}, view};
      VkWriteDescriptorSet w[3] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                   {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
      for (uint32_t b = 0; b < 3; b++) {
         w[b].dstSet = kernel.set;
         w[b].dstBinding = b;
         w[b].descriptorCount = 1;
         w[b].descriptorType = b == 1 ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER : storage;
      }
      w[0].pBufferInfo = &data.results;
      w[1].pTexelBufferView = &data.view;
      w[2].pBufferInfo = &data.list;
      VkDescriptorUpdateTemplate update = VK_NULL_HANDLE;
      if (r == route::set) {
         dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 3, w, 0, nullptr);
      } else if (r == route::template_pushed) {
         const VkDescriptorUpdateTemplateEntry entries[3] = {
            {0, 0, 1, storage, offsetof(decltype(data), results), 0},
            {1, 0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, offsetof(decltype(data), view), 0},
            {2, 0, 1, storage, offsetof(decltype(data), list), 0}};
         VkDescriptorUpdateTemplateCreateInfo ti = {VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
         ti.descriptorUpdateEntryCount = 3;
         ti.pDescriptorUpdateEntries = entries;
         ti.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_PUSH_DESCRIPTORS_KHR;
         ti.descriptorSetLayout = kernel.set_layout;
         ti.pipelineBindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
         ti.pipelineLayout = kernel.layout;
         EXPECT_EQ(dfn<PFN_vkCreateDescriptorUpdateTemplate>("vkCreateDescriptorUpdateTemplate")(device, &ti, nullptr,
                                                                                                 &update),
                   VK_SUCCESS);
         if (!update)
            return false;
      }
      const VkCommandBuffer cb = begin();
      kernel.bind(cb);
      if (r == route::pushed)
         dfn<PFN_vkCmdPushDescriptorSetKHR>("vkCmdPushDescriptorSetKHR")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                                         kernel.layout, 0, 3, w);
      else if (r == route::template_pushed)
         dfn<PFN_vkCmdPushDescriptorSetWithTemplateKHR>("vkCmdPushDescriptorSetWithTemplateKHR")(cb, update,
                                                                                                 kernel.layout, 0, &data);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      run(cb);
      if (update)
         dfn<PFN_vkDestroyDescriptorUpdateTemplate>("vkDestroyDescriptorUpdateTemplate")(device, update, nullptr);
      return true;
   }

   // Checks the READS elements read from a view of `elements` elements of a format of `channels`
   // channels: element i within it (at index i % 64) holds want(i, c) in the format's channels,
   // 0 in the other colour channels and 1 in alpha where the format has none; past it every
   // channel is 0 but alpha, which robust buffer access 2 makes 1 where the format has none (a
   // null descriptor, a view of no format, may read it 0 or 1).
   enum class past_alpha { of_the_format, zero_or_one };

   template <typename Want>
   void expect_elements(const float *got, uint32_t elements, uint32_t channels, Want want,
                        past_alpha alpha = past_alpha::of_the_format)
   {
      for (uint32_t i = 0; i < READS; i++) {
         const uint32_t e = i % 64;
         SCOPED_TRACE(std::string(i < 64 ? "at the invocation's index, element " : "at a constant index, element ") +
                      std::to_string(e));
         for (uint32_t c = 0; c < 3; c++)
            EXPECT_NEAR(got[4 * i + c], e < elements && c < channels ? want(e, c) : 0.0f, 1e-3f) << "channel " << c;
         const float a = got[4 * i + 3];
         if (e < elements)
            EXPECT_NEAR(a, channels == 4 ? want(e, 3) : 1.0f, 1e-3f) << "alpha";
         else if (alpha == past_alpha::zero_or_one)
            EXPECT_TRUE(a == 0.0f || a == 1.0f) << "alpha " << a;
         else
            EXPECT_EQ(a, channels == 4 ? 0.0f : 1.0f) << "alpha past the view";
      }
   }
};

// Uniform texel buffer views of 12 R32_SFLOAT and of 12 R32G32B32A32_SFLOAT elements 64 bytes
// into a buffer whose every word is a number: their elements read as the format holds them, and
// the 52 past the end 0 but in alpha, which is 1 where the format has none (generation 7.0, whose
// surfaces have no channel selects, read it 0), whether the view reaches the kernel through a
// set or pushed; no view (a null descriptor) reads 0 throughout.
TEST_F(RobustTexelBuffers, ReadsPastTheViewsEndGiveZeros)
{
   constexpr uint32_t WORDS = 16 + 4 * 64, ELEMENTS = 12, AT = 16;
   const VkBuffer in = buffer(4 * WORDS, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
   float *values = reinterpret_cast<float *>(host(in));
   for (uint32_t i = 0; i < WORDS; i++)
      values[i] = 1.0f + (float)i;
   for (const uint32_t channels : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(channels) + " channels");
      const VkBufferView view = texel_view(in, channels == 1 ? VK_FORMAT_R32_SFLOAT : VK_FORMAT_R32G32B32A32_SFLOAT,
                                           4 * AT, 4 * channels * ELEMENTS);
      ASSERT_NE(view, VK_NULL_HANDLE);
      for (const bool pushed : {false, true}) {
         SCOPED_TRACE(pushed ? "pushed" : "through a set");
         const float *got = fetch(view, pushed);
         ASSERT_NE(got, nullptr);
         expect_elements(got, ELEMENTS, channels,
                         [&](uint32_t e, uint32_t c) { return values[AT + channels * e + c]; });
      }
   }
   for (const bool pushed : {false, true}) {
      SCOPED_TRACE(pushed ? "no view, pushed" : "no view, through a set");
      const float *got = fetch(VK_NULL_HANDLE, pushed);
      ASSERT_NE(got, nullptr);
      expect_elements(got, 0, 1, [](uint32_t, uint32_t) { return 0.0f; }, past_alpha::zero_or_one);
   }
}

// A view of the whole rest of a buffer that holds less than one element (3 bytes of an
// R32_SFLOAT one) has no element: every read is past its end and reads none of the memory
// behind it (its element count of 0 once wrapped around to the largest buffer a surface state
// describes).
TEST_F(RobustTexelBuffers, AViewOfLessThanOneElementReadsNothing)
{
   const VkBuffer in = buffer(64 + 3, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
   std::memset(host(in), 0x3f, 64 + 3);
   const VkBufferView view = texel_view(in, VK_FORMAT_R32_SFLOAT, 64, VK_WHOLE_SIZE);
   ASSERT_NE(view, VK_NULL_HANDLE);
   for (const bool pushed : {false, true}) {
      SCOPED_TRACE(pushed ? "pushed" : "through a set");
      const float *got = fetch(view, pushed);
      ASSERT_NE(got, nullptr);
      expect_elements(got, 0, 1, [](uint32_t, uint32_t) { return 0.0f; }, past_alpha::zero_or_one);
   }
}

// Views of 12 one-channel elements (R32_SFLOAT, R32_SINT, R32_UINT), 64 bytes into a buffer or
// reaching its end exactly (VK_WHOLE_SIZE from the same offset), read at listed indices in a
// loop the compiler keeps: within the view, the element; around its end, below it (-1,
// INT_MIN) and far past it (2^27 - 1 and 2^27, the most elements a buffer state describes, and
// INT_MAX), 0 with 1 in alpha; through a set, pushed, and pushed with a descriptor update
// template.
TEST_F(RobustTexelBuffers, ReadsAtIndicesAroundAndFarFromTheViewGiveZeros)
{
   constexpr uint32_t ELEMENTS = 12, AT = 16;
   const int32_t indices[] = {0, 5, 11, 12, 13, 63, -1, -12, INT32_MIN, (1 << 27) - 1, 1 << 27, INT32_MAX};
   constexpr uint32_t N = sizeof(indices) / sizeof(indices[0]);
   const VkBuffer list = buffer(4 * (1 + N), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   words(list)[0] = N;
   std::memcpy(host(list) + 4, indices, sizeof(indices));
   const VkBuffer results = buffer(16 * N, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer longer = buffer(4 * (AT + 64), VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
   const VkBuffer exact = buffer(4 * (AT + ELEMENTS), VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
   for (const VkBuffer b : {longer, exact})
      for (uint32_t i = 0; i < AT + ELEMENTS; i++)
         words(b)[i] = 0x40000000u + 0x1000u * i;
   const struct {
      VkFormat format;
      const uint32_t *spirv;
      size_t bytes;
      uint32_t one;
   } kinds[] = {{VK_FORMAT_R32_SFLOAT, robust_texel_indices_0_comp, sizeof(robust_texel_indices_0_comp), 0x3f800000u},
                {VK_FORMAT_R32_SINT, robust_texel_indices_1_comp, sizeof(robust_texel_indices_1_comp), 1},
                {VK_FORMAT_R32_UINT, robust_texel_indices_2_comp, sizeof(robust_texel_indices_2_comp), 1}};
   for (const auto &k : kinds) {
      SCOPED_TRACE("format " + std::to_string(k.format));
      const VkBufferView views[] = {texel_view(longer, k.format, 4 * AT, 4 * ELEMENTS),
                                    texel_view(exact, k.format, 4 * AT, VK_WHOLE_SIZE)};
      for (const VkBufferView view : views) {
         ASSERT_NE(view, VK_NULL_HANDLE);
         for (const route r : {route::set, route::pushed, route::template_pushed}) {
            SCOPED_TRACE(std::string(view == views[0] ? "within its buffer, " : "to its buffer's end, ") +
                         (r == route::set ? "through a set" : r == route::pushed ? "pushed" : "pushed by a template"));
            std::fill(words(results), words(results) + 4 * N, 0xeeeeeeeeu);
            ASSERT_TRUE(run_listed(k.spirv, k.bytes, view, r, results, list));
            for (uint32_t i = 0; i < N; i++) {
               const int32_t at = indices[i];
               const bool within = at >= 0 && at < (int32_t)ELEMENTS;
               const uint32_t want[4] = {within ? 0x40000000u + 0x1000u * (AT + (uint32_t)at) : 0u, 0, 0, k.one};
               for (uint32_t c = 0; c < 4; c++)
                  EXPECT_EQ(words(results)[4 * i + c], want[c]) << "index " << at << ", channel " << c;
            }
         }
      }
   }
}

// Views of three-channel formats that the device offers for uniform texel buffers read their
// elements: 12 elements, their channels (3e + c) % 16 as the format encodes them (halves and
// floats of that value, normalized 0 to 15 fifteenths), and zeros past the view. On generation
// 7.0, whose images have no 24- and 48-bit formats, a buffer's R16G16B16_SFLOAT once reached the
// sampler as a surface of no format.
TEST_F(RobustTexelBuffers, ThreeChannelViewsReadTheirElements)
{
   constexpr uint32_t ELEMENTS = 12;
   const struct {
      VkFormat format;
      uint32_t channel_bytes;
      bool is_float;
   } formats[] = {{VK_FORMAT_R16G16B16_SFLOAT, 2, true}, {VK_FORMAT_R32G32B32_SFLOAT, 4, true},
                  {VK_FORMAT_R16G16B16_UNORM, 2, false}, {VK_FORMAT_R8G8B8_UNORM, 1, false}};
   const VkBuffer in = buffer(64 * 12, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
   auto level = [](uint32_t e, uint32_t c) { return (3 * e + c) % 16; };
   uint32_t tried = 0;
   for (const auto &f : formats) {
      SCOPED_TRACE("format " + std::to_string(f.format));
      VkFormatProperties fp = {};
      ifn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(pdev, f.format, &fp);
      if (!(fp.bufferFeatures & VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT))
         continue;
      tried++;
      for (uint32_t e = 0; e < 64; e++)
         for (uint32_t c = 0; c < 3; c++) {
            const uint32_t l = level(e, c);
            uint8_t *at = host(in) + (3 * e + c) * f.channel_bytes;
            if (f.is_float && f.channel_bytes == 4) {
               const float v = (float)l;
               std::memcpy(at, &v, 4);
            } else if (f.is_float) {
               const uint16_t h = half_of_whole(l);
               std::memcpy(at, &h, 2);
            } else {
               const uint32_t v = l * (f.channel_bytes == 2 ? 0x1111u : 0x11u);
               std::memcpy(at, &v, f.channel_bytes);
            }
         }
      const VkBufferView view = texel_view(in, f.format, 0, 3 * f.channel_bytes * ELEMENTS);
      ASSERT_NE(view, VK_NULL_HANDLE);
      const float *got = fetch(view, false);
      ASSERT_NE(got, nullptr);
      expect_elements(got, ELEMENTS, 3, [&](uint32_t e, uint32_t c) {
         return f.is_float ? (float)level(e, c) : (float)level(e, c) / 15.0f;
      });
   }
   EXPECT_GT(tried, 0u) << "the device offers none of the formats for uniform texel buffers";
}

// Lone halves read from a uniform buffer at constant offsets (copied as halves into each
// invocation's register before they are widened) reach every invocation with their own bits, not
// only the first one (the others once read the half beside them): each of the 8 rows holds a and
// c.y as floats.
TEST_F(ComputeMemory, UniformHalvesReachEveryInvocation)
{
   if (!storage16.uniformAndStorageBuffer16BitAccess)
      GTEST_SKIP() << "the device does not report 16-bit uniform buffer members";
   const VkBuffer out = buffer(4 * 2 * 8, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   const VkBuffer uni = buffer(16 * 11, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
   kernel.create(device, uniform_halves_comp, sizeof(uniform_halves_comp), {storage, uniform}, 4);
   if (HasFatalFailure())
      return;
   kernel.write_buffer(0, storage, out);
   kernel.write_buffer(1, uniform, uni);
   // Everything NaN halves but a = 1.5 and its neighbour b = -2 at byte 144, and c = (0.25,
   // 65504, 3, -7) at byte 160.
   std::fill(words(uni), words(uni) + 44, 0x7e007e00u);
   const uint16_t ab[] = {0x3e00, 0xc000}, c[] = {0x3400, 0x7bff, 0x4200, 0xc700};
   std::memcpy(host(uni) + 144, ab, sizeof(ab));
   std::memcpy(host(uni) + 160, c, sizeof(c));
   std::fill(words(out), words(out) + 16, 0xeeeeeeeeu);
   const VkCommandBuffer cb = begin();
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
   run(cb);
   const float *got = reinterpret_cast<const float *>(host(out));
   for (uint32_t i = 0; i < 8; i++) {
      EXPECT_EQ(got[2 * i], 1.5f) << "a in invocation " << i;
      EXPECT_EQ(got[2 * i + 1], 65504.0f) << "c.y in invocation " << i;
   }
}

// A uniform buffer that ends its memory read at a different index in each invocation, the last
// vector's last component among them: each reads its value, and the device is kept.
TEST_F(ComputeMemory, UniformReadsAtTheEndOfTheirMemory)
{
   const VkBuffer out = buffer(4 * 32, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   used = memory_size - 4096;
   const VkBuffer uni = buffer(4096, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
   ASSERT_EQ(buffer_offsets.back() + 4096, memory_size);
   kernel.create(device, uniform_tail_comp, sizeof(uniform_tail_comp), {storage, uniform}, 4);
   if (HasFatalFailure())
      return;
   kernel.write_buffer(0, storage, out);
   kernel.write_buffer(1, uniform, uni);
   float *u = reinterpret_cast<float *>(host(uni));
   for (uint32_t k = 0; k < 1024; k++)
      u[k] = 0.5f * (float)k;
   for (uint32_t i = 0; i < 16; i++)
      words(out)[i] = 255 - 3 * i;
   const VkCommandBuffer cb = begin();
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
   run(cb);
   const float *got = reinterpret_cast<const float *>(host(out)) + 16;
   for (uint32_t i = 0; i < 16; i++)
      EXPECT_EQ(got[i], 0.5f * (float)(4 * (255 - 3 * i) + 3)) << "invocation " << i;
}

// The padded block's members land at their explicit offsets in the words the flat block sees,
// its padding keeps what the flat block wrote, and a block placed across two members reads them.
TEST_F(ComputeMemory, ExplicitlyLaidOutWorkgroupBlocksAliasTheSameBytes)
{
   const VkBuffer out = buffer(4 * 32, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   kernel.create(device, workgroup_blocks_comp, sizeof(workgroup_blocks_comp), storage);
   if (HasFatalFailure())
      return;
   kernel.write(out);
   std::fill(words(out), words(out) + 32, 0xeeeeeeeeu);
   const VkCommandBuffer cb = begin();
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 2, 1, 1);
   run(cb);
   std::vector<uint32_t> want(18);
   for (uint32_t i = 0; i < 16; i++)
      want[i] = 0xa0000000u + i;
   want[0] = 11, want[3] = 22, want[8] = 33, want[9] = 34, want[10] = 35, want[12] = 44, want[13] = 45;
   want[16] = 35, want[17] = 0xa000000bu;
   EXPECT_EQ(std::vector<uint32_t>(words(out), words(out) + 18), want);
}

// Four indirect dispatches from four offsets of one buffer, one of them of no workgroups, each
// run with the counts found at its offset.
TEST_F(ComputeMemory, SeveralIndirectDispatchesRunTheCountsAtTheirOffsets)
{
   struct slot {
      uint32_t offset, x, y, z;
   };
   const slot slots[] = {{4, 2, 1, 1}, {20, 3, 2, 1}, {36, 1, 1, 3}, {52, 0, 4, 1}};
   const uint32_t total_words = 64 + 256 * 4;
   const VkBuffer data = buffer(4 * total_words, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
   kernel.create(device, indirect_slots_comp, sizeof(indirect_slots_comp), storage);
   if (HasFatalFailure())
      return;
   kernel.write(data);
   uint32_t *w = words(data);
   std::fill(w, w + total_words, 0xeeeeeeeeu);
   for (const slot &s : slots) {
      w[s.offset / 4] = s.x;
      w[s.offset / 4 + 1] = s.y;
      w[s.offset / 4 + 2] = s.z;
   }
   const VkCommandBuffer cb = begin();
   for (uint32_t i = 0; i < 4; i++) {
      kernel.bind(cb, i);
      dfn<PFN_vkCmdDispatchIndirect>("vkCmdDispatchIndirect")(cb, data, slots[i].offset);
   }
   run(cb);
   for (uint32_t i = 0; i < 4; i++) {
      const slot &s = slots[i];
      const uint32_t invocations = 4 * s.x * s.y * s.z;
      for (uint32_t id = 0; id < 256; id++) {
         const uint32_t want = id < invocations ? (s.x | s.y << 8 | s.z << 16) + (id << 24) : 0xeeeeeeeeu;
         ASSERT_EQ(w[64 + 256 * i + id], want) << "dispatch " << i << " invocation " << id;
      }
   }
}

// 256 workgroups of 64 invocations: every group's sum, the total, the bins and the atomic
// minimum, maximum, or and xor over all inputs.
TEST_F(ComputeMemory, ManyWorkgroupsReduceThroughWorkgroupMemoryAndAtomics)
{
   constexpr uint32_t groups = 256, n = 64 * groups, head = 5 + 16 + groups;
   const VkBuffer data = buffer(4ull * (head + n), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   kernel.create(device, group_reduce_comp, sizeof(group_reduce_comp), storage);
   if (HasFatalFailure())
      return;
   kernel.write(data);
   uint32_t *w = words(data);
   std::fill(w, w + head, 0u);
   w[1] = UINT32_MAX;
   uint32_t total = 0, lowest = UINT32_MAX, highest = 0, ored = 0, xored = 0, bins[16] = {};
   std::vector<uint32_t> sums(groups);
   for (uint32_t i = 0; i < n; i++) {
      const uint32_t v = (i * 2654435761u) >> 7;
      w[head + i] = v;
      total += v, sums[i / 64] += v, bins[v & 15]++;
      lowest = std::min(lowest, v), highest = std::max(highest, v), ored |= v, xored ^= v;
   }
   const VkCommandBuffer cb = begin();
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, groups, 1, 1);
   run(cb);
   EXPECT_EQ(w[0], total);
   EXPECT_EQ(w[1], lowest);
   EXPECT_EQ(w[2], highest);
   EXPECT_EQ(w[3], ored);
   EXPECT_EQ(w[4], xored);
   EXPECT_EQ(std::vector<uint32_t>(w + 5, w + 21), std::vector<uint32_t>(bins, bins + 16));
   EXPECT_EQ(std::vector<uint32_t>(w + 21, w + 21 + groups), sums);
}

// Groups of 32 whose barrier lies inside a bounds check, over 48 rows: the second group's rows
// 16 to 31 skip it and end. A group of 32 runs as one thread, whose barrier waits for no other:
// two threads of 16 would leave the first waiting for ever for the second, which has ended.
TEST_F(ComputeMemory, BarrierThatPartOfAGroupSkipsCompletes)
{
   constexpr uint32_t rows = 48;
   const VkBuffer data = buffer(4 * (1 + 64 + 64), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
   kernel.create(device, bounded_barrier_comp, sizeof(bounded_barrier_comp), storage);
   if (HasFatalFailure())
      return;
   kernel.write(data);
   uint32_t *w = words(data);
   w[0] = rows;
   for (uint32_t i = 0; i < 64; i++)
      w[1 + i] = 0x1000 + i * 7, w[65 + i] = 0xeeeeeeeeu;
   const VkCommandBuffer cb = begin();
   kernel.bind(cb);
   dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 2, 1);
   run(cb);
   for (uint32_t row = 0; row < 64; row++) {
      const uint32_t first = row / 32 * 32, live = std::min(32u, rows - first);
      const uint32_t want = row < rows ? 0x1000 + (first + (row - first + 1) % live) * 7 : 0xeeeeeeeeu;
      EXPECT_EQ(w[65 + row], want) << "row " << row;
   }
}

} // namespace
