// Host memory imported as device memory (VK_EXT_external_memory_host) through the real Vulkan
// loader on one generation (the scenario ctest gives):
// - the memory types offered for a host pointer are all ones the host can map, and memory
//   imported with each maps at the application's own pointer (clients map imported memory and
//   rely on its mapping);
// - an upload from imported host memory in the order a video filter chain makes it (a copy of
//   the imported buffer into an image that signals a semaphore, a second submission waiting on
//   it that copies the image out and signals a fence) has read the host memory by the time the
//   fence signals: the application overwrites and frees the memory once the fence has signalled,
//   and the image still holds what the memory held.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transfer_device.h"

namespace {

constexpr size_t kPage = 4096;

class HostMemory : public transfer_device {
 protected:
   std::vector<const char *> device_extensions() override { return {"VK_EXT_external_memory_host"}; }

   uint32_t host_pointer_types(void *p)
   {
      VkMemoryHostPointerPropertiesEXT props = {VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
      EXPECT_EQ(dfn<PFN_vkGetMemoryHostPointerPropertiesEXT>("vkGetMemoryHostPointerPropertiesEXT")(
                   device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, p, &props),
                VK_SUCCESS);
      return props.memoryTypeBits;
   }

   // `bytes` of host memory at `p` imported as memory of `type`.
   VkDeviceMemory import(void *p, size_t bytes, uint32_t type)
   {
      VkImportMemoryHostPointerInfoEXT host = {VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
      host.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
      host.pHostPointer = p;
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &host};
      mi.allocationSize = bytes;
      mi.memoryTypeIndex = type;
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &m), VK_SUCCESS);
      return m;
   }

   // A transfer-source buffer over `bytes` of imported memory.
   VkBuffer imported_buffer(VkDeviceMemory m, size_t bytes)
   {
      VkExternalMemoryBufferCreateInfo ext = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO};
      ext.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, &ext};
      bi.size = bytes;
      bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &b), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, m, 0), VK_SUCCESS);
      return b;
   }
};

TEST_F(HostMemory, HostPointersAreOfferedOnlyTypesTheHostCanMap)
{
   void *p = mmap(nullptr, 4 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
   ASSERT_NE(p, MAP_FAILED);
   VkPhysicalDeviceMemoryProperties mp;
   ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
   const uint32_t bits = host_pointer_types(p);
   EXPECT_NE(bits, 0u);
   for (uint32_t t = 0; t < mp.memoryTypeCount; t++) {
      if (!(bits >> t & 1))
         continue;
      SCOPED_TRACE("memory type " + std::to_string(t));
      EXPECT_TRUE(mp.memoryTypes[t].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
      const VkDeviceMemory m = import(p, 4 * kPage, t);
      void *map = nullptr;
      EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(device, m, kPage, kPage, 0, &map), VK_SUCCESS);
      EXPECT_EQ(map, static_cast<char *>(p) + kPage);
      dfn<PFN_vkUnmapMemory>("vkUnmapMemory")(device, m);
      dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
   }
   EXPECT_EQ(bits >> mp.memoryTypeCount, 0u) << "no type the device lacks";
   munmap(p, 4 * kPage);
}

TEST_F(HostMemory, AnUploadHasReadTheHostMemoryWhenItsFenceSignals)
{
   constexpr uint32_t w = 64, h = 48;
   constexpr size_t bytes = size_t(w) * h * 4;
   constexpr size_t room = (bytes + kPage - 1) / kPage * kPage;
   // Heap memory, as a frame's planes are: freed texels take the allocator's fill when
   // MALLOC_PERTURB_ is set.
   auto *frame = static_cast<uint8_t *>(aligned_alloc(kPage, room));
   ASSERT_NE(frame, nullptr);
   std::vector<uint8_t> want(bytes);
   for (size_t i = 0; i < bytes; i++)
      want[i] = frame[i] = (uint8_t)(i * 7 + i / 256 + 1);
   const uint32_t bits = host_pointer_types(frame);
   ASSERT_NE(bits, 0u);
   const VkDeviceMemory m = import(frame, room, (uint32_t)__builtin_ctz(bits));
   const VkBuffer source = imported_buffer(m, room);
   const VkImage image = this->image(VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM, {w, h, 1});
   const VkBuffer readback = buffer(bytes);
   memset(host(readback), 0, bytes);
   const VkBufferImageCopy region = {0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {w, h, 1}};

   const VkCommandBuffer up = begin();
   to_layout(up, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
   upload(up, source, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, region);
   ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(up), VK_SUCCESS);
   const VkCommandBuffer down = begin();
   change_layout(down, image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
   download(down, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, region);
   ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(down), VK_SUCCESS);

   VkSemaphoreCreateInfo sci = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
   VkSemaphore uploaded = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateSemaphore>("vkCreateSemaphore")(device, &sci, nullptr, &uploaded), VK_SUCCESS);
   VkFenceCreateInfo fci = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence fences[2] = {};
   for (VkFence &f : fences)
      ASSERT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(device, &fci, nullptr, &f), VK_SUCCESS);
   VkSubmitInfo first = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
   first.commandBufferCount = 1;
   first.pCommandBuffers = &up;
   first.signalSemaphoreCount = 1;
   first.pSignalSemaphores = &uploaded;
   const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
   VkSubmitInfo second = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
   second.waitSemaphoreCount = 1;
   second.pWaitSemaphores = &uploaded;
   second.pWaitDstStageMask = &stage;
   second.commandBufferCount = 1;
   second.pCommandBuffers = &down;
   const VkQueue q = queue();
   ASSERT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(q, 1, &first, fences[0]), VK_SUCCESS);
   ASSERT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(q, 1, &second, fences[1]), VK_SUCCESS);
   // Once the upload's fence has signalled the memory is the application's again: it is written
   // over and freed before the copy out is waited for.
   ASSERT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fences[0], VK_TRUE, UINT64_MAX), VK_SUCCESS);
   memset(frame, 0xa5, room);
   dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, source, nullptr);
   dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
   free(frame);
   ASSERT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fences[1], VK_TRUE, UINT64_MAX), VK_SUCCESS);
   EXPECT_TRUE(texels_equal(host(readback), want.data(), w, h, 1, 4));

   for (VkFence f : fences)
      dfn<PFN_vkDestroyFence>("vkDestroyFence")(device, f, nullptr);
   dfn<PFN_vkDestroySemaphore>("vkDestroySemaphore")(device, uploaded, nullptr);
}

} // namespace
