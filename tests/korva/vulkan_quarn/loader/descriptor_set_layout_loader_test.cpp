// Descriptor-set layouts through the real Vulkan loader on one generation (the scenario ctest
// gives): whose allocation callbacks hold them. A set layout is shared by reference with pipeline
// layouts, descriptor sets and push descriptors and is freed by whichever drops the last
// reference, possibly long after vkDestroyDescriptorSetLayout returned, so it lives in the
// device's callbacks; the callbacks given to the create and destroy calls are never called. A
// pipeline layout lives in the callbacks of its own calls.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "loader_device.h"

namespace {

// Allocation callbacks that count the blocks they hold.
struct counting_allocator {
   std::mutex lock;
   std::map<void *, size_t> live;
   size_t calls = 0;
   VkAllocationCallbacks callbacks = {this, allocate, reallocate, release, nullptr, nullptr};

   static void *VKAPI_PTR allocate(void *self, size_t size, size_t align, VkSystemAllocationScope)
   {
      const size_t a = std::max(align, sizeof(void *));
      void *p = aligned_alloc(a, (size + a - 1) / a * a);
      auto *c = static_cast<counting_allocator *>(self);
      std::lock_guard<std::mutex> hold(c->lock);
      c->calls++;
      if (p)
         c->live[p] = size;
      return p;
   }
   static void *VKAPI_PTR reallocate(void *self, void *old, size_t size, size_t align,
                                     VkSystemAllocationScope scope)
   {
      void *p = allocate(self, size, align, scope);
      if (p && old) {
         auto *c = static_cast<counting_allocator *>(self);
         std::lock_guard<std::mutex> hold(c->lock);
         memcpy(p, old, std::min(size, c->live[old]));
      }
      release(self, old);
      return p;
   }
   static void VKAPI_PTR release(void *self, void *p)
   {
      if (!p)
         return;
      auto *c = static_cast<counting_allocator *>(self);
      {
         std::lock_guard<std::mutex> hold(c->lock);
         c->calls++;
         c->live.erase(p);
      }
      free(p);
   }
   size_t held()
   {
      std::lock_guard<std::mutex> hold(lock);
      return live.size();
   }
};

class SetLayoutAllocation : public loader_device {
 protected:
   const VkAllocationCallbacks *device_allocator() override { return &device_callbacks.callbacks; }

   counting_allocator device_callbacks;
   counting_allocator call_callbacks;
};

TEST_F(SetLayoutAllocation, SetLayoutsLiveInTheDeviceCallbacks)
{
   const VkDescriptorSetLayoutBinding bindings[] = {
      {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
      {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
   };
   VkDescriptorSetLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
   ci.bindingCount = 2;
   ci.pBindings = bindings;
   const size_t device_before = device_callbacks.held();
   VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
                            device, &ci, &call_callbacks.callbacks, &set_layout));
   EXPECT_EQ(call_callbacks.calls, 0u);
   EXPECT_EQ(device_callbacks.held(), device_before + 1);

   // A pipeline layout takes a reference on the set layout and lives in its call's callbacks.
   VkPipelineLayoutCreateInfo pi = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   pi.setLayoutCount = 1;
   pi.pSetLayouts = &set_layout;
   VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(
                            device, &pi, &call_callbacks.callbacks, &pipeline_layout));
   EXPECT_EQ(call_callbacks.held(), 1u);

   // Destroying the set layout while the pipeline layout holds it frees nothing yet; dropping
   // the pipeline layout frees it from the device's callbacks.
   dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(
      device, set_layout, &call_callbacks.callbacks);
   EXPECT_EQ(device_callbacks.held(), device_before + 1);
   dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, pipeline_layout,
                                                                &call_callbacks.callbacks);
   EXPECT_EQ(call_callbacks.held(), 0u);
   EXPECT_EQ(device_callbacks.held(), device_before);
}

} // namespace
