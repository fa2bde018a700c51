// Descriptor writes through the real Vulkan loader on one generation (the scenario ctest gives):
// writes of consecutive bindings land where Vulkan puts them, and writes that run past the set
// (invalid usage: past its last binding, at a far array element, 64 descriptors pushed into a
// set of 4, through templates and copies) are dropped there: nothing outside the set changes,
// which the set allocated after it in the same pool shows by still working, and the sanitizer
// build sees no access outside the driver's records.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "loader_device.h"
#include "loader_kit.h"

#include "stamp_four_comp.spv.h"

namespace {

// The kernel's buffers: the one at binding 0 and the three at binding 2; a layout of four
// descriptors in bindings 0 (1 element), 1 (none) and 2 (3 elements).
constexpr uint32_t kTargets = 4;
const std::array<uint32_t, kTargets> kStamps = {11, 22, 33, 44};
// Descriptors offered by an oversized write, and the element of a far one.
constexpr uint32_t kOversized = 64;
constexpr uint32_t kFarElement = 1u << 28;

class DescriptorWrites : public loader_device {
 protected:
   std::vector<const char *> device_extensions() override
   {
      return {"VK_KHR_push_descriptor", "VK_KHR_maintenance6"};
   }

   VkQueue queue = VK_NULL_HANDLE;
   VkCommandPool pool = VK_NULL_HANDLE;
   VkShaderModule module = VK_NULL_HANDLE;
   // Two groups of target buffers: one for the set under test, one for its neighbour; and a
   // spare buffer that only the descriptors past the set name.
   std::array<VkBuffer, kTargets> targets[2] = {};
   std::array<uint32_t *, kTargets> words[2] = {};
   VkBuffer spare = VK_NULL_HANDLE;
   uint32_t *spare_words = nullptr;
   std::vector<VkDescriptorSetLayout> set_layouts;
   std::vector<VkPipelineLayout> pipeline_layouts;
   std::vector<VkPipeline> pipelines;
   std::vector<VkDescriptorPool> pools;
   std::vector<VkDescriptorUpdateTemplate> templates;

   void SetUp() override
   {
      loader_device::SetUp();
      ASSERT_NE(device, nullptr);
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      pi.queueFamilyIndex = family;
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &pool), VK_SUCCESS);
      ASSERT_EQ(loader_kit::shader_module(device, stamp_four_comp, sizeof(stamp_four_comp), &module), VK_SUCCESS);
      for (auto &group : targets)
         for (VkBuffer &b : group)
            b = mapped_buffer(64, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                              (void **)&words[&group - targets][size_t(&b - group.data())]);
      spare = mapped_buffer(64, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, (void **)&spare_words);
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         for (VkPipeline p : pipelines)
            dfn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, p, nullptr);
         for (VkPipelineLayout l : pipeline_layouts)
            dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, l, nullptr);
         for (VkDescriptorUpdateTemplate t : templates)
            dfn<PFN_vkDestroyDescriptorUpdateTemplate>("vkDestroyDescriptorUpdateTemplate")(device, t, nullptr);
         for (VkDescriptorPool p : pools)
            dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, p, nullptr);
         for (VkDescriptorSetLayout l : set_layouts)
            dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, l, nullptr);
         dfn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, module, nullptr);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
      }
      loader_device::TearDown();
   }

   // The kernel's set layout, its bindings given in the order asked (the driver orders them by
   // number either way).
   VkDescriptorSetLayout set_layout(bool reversed, VkDescriptorSetLayoutCreateFlags flags = 0)
   {
      std::vector<VkDescriptorSetLayoutBinding> b = {
         {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
         {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      };
      if (reversed)
         std::reverse(b.begin(), b.end());
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.flags = flags;
      li.bindingCount = (uint32_t)b.size();
      li.pBindings = b.data();
      VkDescriptorSetLayout l = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(device, &li, nullptr, &l),
                VK_SUCCESS);
      set_layouts.push_back(l);
      return l;
   }

   VkPipelineLayout pipeline_layout(VkDescriptorSetLayout set)
   {
      VkPipelineLayoutCreateInfo li = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      li.setLayoutCount = 1;
      li.pSetLayouts = &set;
      VkPipelineLayout l = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &li, nullptr, &l), VK_SUCCESS);
      pipeline_layouts.push_back(l);
      return l;
   }

   VkPipeline pipeline(VkPipelineLayout layout)
   {
      const VkComputePipelineCreateInfo ci = loader_kit::compute_info(module, layout);
      VkPipeline p = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(device, VK_NULL_HANDLE, 1, &ci,
                                                                              nullptr, &p),
                VK_SUCCESS);
      pipelines.push_back(p);
      return p;
   }

   // Two sets of the layout from a pool of their own: the set under test and its neighbour.
   std::array<VkDescriptorSet, 2> two_sets(VkDescriptorSetLayout layout)
   {
      const VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2 * kTargets};
      VkDescriptorPoolCreateInfo pi = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pi.maxSets = 2;
      pi.poolSizeCount = 1;
      pi.pPoolSizes = &size;
      VkDescriptorPool p = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &pi, nullptr, &p), VK_SUCCESS);
      pools.push_back(p);
      const VkDescriptorSetLayout layouts[2] = {layout, layout};
      VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
      ai.descriptorPool = p;
      ai.descriptorSetCount = 2;
      ai.pSetLayouts = layouts;
      std::array<VkDescriptorSet, 2> sets = {};
      EXPECT_EQ(dfn<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(device, &ai, sets.data()), VK_SUCCESS);
      return sets;
   }

   // Buffer infos for a write of `count` descriptors: the group's four targets first, the spare
   // buffer for the rest.
   std::vector<VkDescriptorBufferInfo> infos(uint32_t group, uint32_t count)
   {
      std::vector<VkDescriptorBufferInfo> out(count, {spare, 0, VK_WHOLE_SIZE});
      for (uint32_t i = 0; i < kTargets && i < count; i++)
         out[i].buffer = targets[group][i];
      return out;
   }

   VkWriteDescriptorSet write(VkDescriptorSet set, uint32_t binding, uint32_t element,
                              const std::vector<VkDescriptorBufferInfo> &buffers)
   {
      VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = set;
      w.dstBinding = binding;
      w.dstArrayElement = element;
      w.descriptorCount = (uint32_t)buffers.size();
      w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      w.pBufferInfo = buffers.data();
      return w;
   }

   void update(const VkWriteDescriptorSet &w)
   {
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &w, 0, nullptr);
   }

   // A template of one entry: `count` storage buffers from binding 0, element 0.
   VkDescriptorUpdateTemplate update_template(VkDescriptorUpdateTemplateType type, VkDescriptorSetLayout set,
                                              VkPipelineLayout layout, uint32_t count)
   {
      const VkDescriptorUpdateTemplateEntry entry = {0, 0, count, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0,
                                                     sizeof(VkDescriptorBufferInfo)};
      VkDescriptorUpdateTemplateCreateInfo ti = {VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
      ti.descriptorUpdateEntryCount = 1;
      ti.pDescriptorUpdateEntries = &entry;
      ti.templateType = type;
      ti.descriptorSetLayout = set;
      ti.pipelineBindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
      ti.pipelineLayout = layout;
      VkDescriptorUpdateTemplate t = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateDescriptorUpdateTemplate>("vkCreateDescriptorUpdateTemplate")(device, &ti, nullptr,
                                                                                              &t),
                VK_SUCCESS);
      templates.push_back(t);
      return t;
   }

   // Runs the kernel with what `bind` records, and checks that the group's targets hold their
   // stamps and that nothing wrote the spare buffer.
   template <typename Bind>
   void expect_stamps(VkPipeline p, uint32_t group, const char *what, Bind bind)
   {
      for (auto &group_words : words)
         for (uint32_t *w : group_words)
            memset(w, 0, 64);
      memset(spare_words, 0, 64);
      VkCommandBuffer cb = begin_commands(pool);
      dfn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, p);
      bind(cb);
      dfn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
      ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS) << what;
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      ASSERT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS) << what;
      ASSERT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS) << what;
      dfn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device, pool, 1, &cb);
      for (uint32_t i = 0; i < kTargets; i++)
         EXPECT_EQ(words[group][i][0], kStamps[i]) << what << ": buffer " << i;
      EXPECT_EQ(spare_words[0], 0u) << what << ": a descriptor past the set was used";
   }

   void expect_stamps_of_set(VkPipeline p, VkPipelineLayout layout, VkDescriptorSet set, uint32_t group,
                             const char *what)
   {
      expect_stamps(p, group, what, [&](VkCommandBuffer cb) {
         dfn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0,
                                                                     1, &set, 0, nullptr);
      });
   }
};

// Writes of a set from the pool: valid rollover, and invalid writes whose part past the set is
// dropped. The neighbour set, written first with group 1's buffers, must be unchanged after.
TEST_F(DescriptorWrites, WritesPastTheSetAreDroppedAndTheRestLandsByTheBindingRule)
{
   struct set_case {
      const char *what;
      // Writes the set under test with group 0's buffers as the case does.
      std::function<void(VkDescriptorSet set, VkDescriptorSetLayout layout)> write;
   };
   const std::vector<VkDescriptorBufferInfo> spare_one = {{spare, 0, VK_WHOLE_SIZE}};
   const set_case cases[] = {
      {"four descriptors across the empty binding",
       [&](VkDescriptorSet s, VkDescriptorSetLayout) { update(write(s, 0, 0, infos(0, kTargets))); }},
      {"one binding at a time",
       [&](VkDescriptorSet s, VkDescriptorSetLayout) {
          const std::vector<VkDescriptorBufferInfo> all = infos(0, kTargets);
          update(write(s, 0, 0, {all[0]}));
          update(write(s, 2, 0, {all.begin() + 1, all.end()}));
       }},
      {"one descriptor past the last binding",
       [&](VkDescriptorSet s, VkDescriptorSetLayout) { update(write(s, 0, 0, infos(0, kTargets + 1))); }},
      {"64 descriptors into four",
       [&](VkDescriptorSet s, VkDescriptorSetLayout) { update(write(s, 0, 0, infos(0, kOversized))); }},
      {"far elements and bindings past the set, after the right writes",
       [&](VkDescriptorSet s, VkDescriptorSetLayout) {
          update(write(s, 0, 0, infos(0, kTargets)));
          update(write(s, 2, kFarElement, spare_one));
          update(write(s, 0, kFarElement, spare_one));
          update(write(s, 2, 3, spare_one));
          update(write(s, 3, 0, spare_one));
          update(write(s, 1000, 0, spare_one));
       }},
      {"a template of 64 descriptors",
       [&](VkDescriptorSet s, VkDescriptorSetLayout layout) {
          const VkDescriptorUpdateTemplate templ =
             update_template(VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET, layout, VK_NULL_HANDLE, kOversized);
          const std::vector<VkDescriptorBufferInfo> data = infos(0, kOversized);
          dfn<PFN_vkUpdateDescriptorSetWithTemplate>("vkUpdateDescriptorSetWithTemplate")(device, s, templ,
                                                                                          data.data());
       }},
   };
   for (bool reversed : {false, true}) {
      SCOPED_TRACE(reversed ? "bindings listed in reverse" : "bindings listed in order");
      const VkDescriptorSetLayout layout = set_layout(reversed);
      const VkPipelineLayout pl = pipeline_layout(layout);
      const VkPipeline p = pipeline(pl);
      for (const set_case &c : cases) {
         // The neighbour is allocated after the set under test and written first.
         const std::array<VkDescriptorSet, 2> sets = two_sets(layout);
         update(write(sets[1], 0, 0, infos(1, kTargets)));
         c.write(sets[0], layout);
         expect_stamps_of_set(p, pl, sets[0], 0, c.what);
         expect_stamps_of_set(p, pl, sets[1], 1, c.what);
      }
   }
}

// A copy of 64 descriptors out of a set of four into another: what lies past either set is
// neither read nor written.
TEST_F(DescriptorWrites, CopiesPastEitherSetAreDropped)
{
   const VkDescriptorSetLayout layout = set_layout(false);
   const VkPipelineLayout pl = pipeline_layout(layout);
   const VkPipeline p = pipeline(pl);
   const std::array<VkDescriptorSet, 2> from = two_sets(layout), to = two_sets(layout);
   update(write(from[0], 0, 0, infos(0, kTargets)));
   update(write(from[1], 0, 0, infos(1, kTargets)));
   update(write(to[1], 0, 0, infos(1, kTargets)));
   // From the first element on, and from binding 2's last element on (which copies that one).
   for (uint32_t binding : {0u, 2u}) {
      VkCopyDescriptorSet copy = {VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET};
      copy.srcSet = from[0];
      copy.srcBinding = binding;
      copy.srcArrayElement = binding;
      copy.dstSet = to[0];
      copy.dstBinding = binding;
      copy.dstArrayElement = binding;
      copy.descriptorCount = kOversized;
      dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 0, nullptr, 1, &copy);
   }
   expect_stamps_of_set(p, pl, to[0], 0, "the copy");
   expect_stamps_of_set(p, pl, from[1], 1, "the source's neighbour");
   expect_stamps_of_set(p, pl, to[1], 1, "the destination's neighbour");
}

// Push descriptors: 64 descriptors pushed into a set of four, by each push command and by a
// template, land as the binding rule says and the rest is dropped.
TEST_F(DescriptorWrites, PushesPastTheSetAreDropped)
{
   const VkDescriptorSetLayout layout = set_layout(false, VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR);
   const VkPipelineLayout pl = pipeline_layout(layout);
   const VkPipeline p = pipeline(pl);
   const std::vector<VkDescriptorBufferInfo> data = infos(0, kOversized);
   const VkWriteDescriptorSet w = write(VK_NULL_HANDLE, 0, 0, data);
   const VkDescriptorUpdateTemplate templ =
      update_template(VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_PUSH_DESCRIPTORS_KHR, layout, pl, kOversized);
   for (uint32_t count : {kTargets, kTargets + 1, kOversized}) {
      VkWriteDescriptorSet n = w;
      n.descriptorCount = count;
      expect_stamps(p, 0, "vkCmdPushDescriptorSetKHR", [&](VkCommandBuffer cb) {
         dfn<PFN_vkCmdPushDescriptorSetKHR>("vkCmdPushDescriptorSetKHR")(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pl, 0, 1,
                                                                         &n);
      });
      expect_stamps(p, 0, "vkCmdPushDescriptorSet2KHR", [&](VkCommandBuffer cb) {
         VkPushDescriptorSetInfoKHR info = {VK_STRUCTURE_TYPE_PUSH_DESCRIPTOR_SET_INFO_KHR};
         info.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
         info.layout = pl;
         info.descriptorWriteCount = 1;
         info.pDescriptorWrites = &n;
         dfn<PFN_vkCmdPushDescriptorSet2KHR>("vkCmdPushDescriptorSet2KHR")(cb, &info);
      });
   }
   // The binding rule from binding 2's last element on: only that one lands, and a far element
   // pushes nothing, so the first push's descriptors stay.
   expect_stamps(p, 0, "pushes at far elements", [&](VkCommandBuffer cb) {
      const auto push = dfn<PFN_vkCmdPushDescriptorSetKHR>("vkCmdPushDescriptorSetKHR");
      push(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pl, 0, 1, &w);
      const std::vector<VkDescriptorBufferInfo> spare_only(kOversized, {spare, 0, VK_WHOLE_SIZE});
      const VkWriteDescriptorSet far = write(VK_NULL_HANDLE, 2, kFarElement, spare_only);
      push(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pl, 0, 1, &far);
   });
   expect_stamps(p, 0, "vkCmdPushDescriptorSetWithTemplateKHR", [&](VkCommandBuffer cb) {
      dfn<PFN_vkCmdPushDescriptorSetWithTemplateKHR>("vkCmdPushDescriptorSetWithTemplateKHR")(cb, templ, pl, 0,
                                                                                              data.data());
   });
}

} // namespace
