// A device made through the real Vulkan loader with one queue of a video codec operation, for
// the video tests: the session, parameters, bitstream buffer, pictures and query pool a test
// makes are destroyed with the device; memory is allocated by type and freed at the end; a
// command buffer records on the video queue and its submission returns the packets korva-sim
// read.
#pragma once

#include <vector>

#include "korva/sim/korva_sim.h"
#include "loader_device.h"

class video_loader_device : public loader_device {
 protected:
   std::vector<VkDeviceMemory> memories;
   VkVideoSessionKHR session = VK_NULL_HANDLE;
   VkVideoSessionParametersKHR params = VK_NULL_HANDLE;
   VkBuffer bitstream = VK_NULL_HANDLE;
   std::vector<VkImage> images;
   std::vector<VkImageView> views;
   VkQueryPool queries = VK_NULL_HANDLE;
   VkCommandPool pool = VK_NULL_HANDLE;

   VkVideoProfileInfoKHR profile = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR};
   VkVideoProfileListInfoKHR profile_list = {VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR};

   // The queue the test needs: a family with `queue_bit` whose video properties list `codec`.
   virtual VkQueueFlags video_queue_bit() const = 0;
   virtual VkVideoCodecOperationFlagBitsKHR video_codec() const = 0;

   void pick_queue_family() override
   {
      uint32_t count = 0;
      auto qf = ifn<PFN_vkGetPhysicalDeviceQueueFamilyProperties2>("vkGetPhysicalDeviceQueueFamilyProperties2");
      qf(pdev, &count, nullptr);
      std::vector<VkQueueFamilyVideoPropertiesKHR> video(count, {VK_STRUCTURE_TYPE_QUEUE_FAMILY_VIDEO_PROPERTIES_KHR});
      std::vector<VkQueueFamilyProperties2> props(count, {VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2});
      for (uint32_t i = 0; i < count; i++)
         props[i].pNext = &video[i];
      qf(pdev, &count, props.data());
      family = UINT32_MAX;
      for (uint32_t i = 0; i < count && family == UINT32_MAX; i++)
         if ((props[i].queueFamilyProperties.queueFlags & video_queue_bit()) &&
             (video[i].videoCodecOperations & video_codec()))
            family = i;
      ASSERT_NE(family, UINT32_MAX) << "no queue family for the codec operation";
   }

   void SetUp() override
   {
      loader_device::SetUp();
      if (HasFatalFailure())
         return;
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      pi.queueFamilyIndex = family;
      ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pi, nullptr, &pool));
   }

   void TearDown() override
   {
      if (device) {
         dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
         dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
         dfn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, queries, nullptr);
         for (VkImageView v : views)
            dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);
         for (VkImage i : images)
            dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, i, nullptr);
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, bitstream, nullptr);
         if (params)
            dfn<PFN_vkDestroyVideoSessionParametersKHR>("vkDestroyVideoSessionParametersKHR")(device, params, nullptr);
         if (session)
            dfn<PFN_vkDestroyVideoSessionKHR>("vkDestroyVideoSessionKHR")(device, session, nullptr);
         for (VkDeviceMemory m : memories)
            dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr);
      }
      loader_device::TearDown();
   }

   // The profile list names the one profile; `codec_profile` is the codec's profile record.
   void use_profile(const void *codec_profile)
   {
      profile.pNext = codec_profile;
      profile.videoCodecOperation = video_codec();
      profile.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
      profile.lumaBitDepth = profile.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
      profile_list.profileCount = 1;
      profile_list.pProfiles = &profile;
   }

   uint32_t memory_type(uint32_t bits, VkMemoryPropertyFlags want)
   {
      VkPhysicalDeviceMemoryProperties mp;
      ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mp);
      for (uint32_t t = 0; t < mp.memoryTypeCount; t++)
         if ((bits >> t & 1) && (mp.memoryTypes[t].propertyFlags & want) == want)
            return t;
      return UINT32_MAX;
   }

   VkDeviceMemory allocate(VkDeviceSize size, uint32_t bits, VkMemoryPropertyFlags want)
   {
      VkMemoryAllocateInfo mi = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      mi.allocationSize = size;
      mi.memoryTypeIndex = memory_type(bits, want);
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mi, nullptr, &m));
      memories.push_back(m);
      return m;
   }

   // Creates `session` on the video queue's family with the fixture's profile and binds memory
   // to each of its bind points.
   void create_session(VkVideoSessionCreateInfoKHR si)
   {
      si.queueFamilyIndex = family;
      si.pVideoProfile = &profile;
      ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateVideoSessionKHR>("vkCreateVideoSessionKHR")(device, &si, nullptr, &session));
      uint32_t n = 0;
      auto reqs_fn = dfn<PFN_vkGetVideoSessionMemoryRequirementsKHR>("vkGetVideoSessionMemoryRequirementsKHR");
      reqs_fn(device, session, &n, nullptr);
      std::vector<VkVideoSessionMemoryRequirementsKHR> reqs(n, {VK_STRUCTURE_TYPE_VIDEO_SESSION_MEMORY_REQUIREMENTS_KHR});
      reqs_fn(device, session, &n, reqs.data());
      std::vector<VkBindVideoSessionMemoryInfoKHR> binds;
      for (const auto &r : reqs) {
         VkBindVideoSessionMemoryInfoKHR b = {VK_STRUCTURE_TYPE_BIND_VIDEO_SESSION_MEMORY_INFO_KHR};
         b.memoryBindIndex = r.memoryBindIndex;
         b.memory = allocate(r.memoryRequirements.size, r.memoryRequirements.memoryTypeBits, 0);
         b.memorySize = r.memoryRequirements.size;
         binds.push_back(b);
      }
      ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkBindVideoSessionMemoryKHR>("vkBindVideoSessionMemoryKHR")(
                               device, session, (uint32_t)binds.size(), binds.data()));
   }

   // A host-visible, coherent `bitstream` buffer of the profile; returns its memory.
   VkDeviceMemory create_bitstream(VkDeviceSize size, VkBufferUsageFlags usage)
   {
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, &profile_list};
      bi.size = size;
      bi.usage = usage;
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bi, nullptr, &bitstream));
      VkMemoryRequirements br;
      dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, bitstream, &br);
      const VkDeviceMemory m = allocate(br.size, br.memoryTypeBits,
                                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, bitstream, m, 0));
      return m;
   }

   // A 4:2:0 picture of the profile with its memory bound, and a view of it.
   VkImageView create_picture(VkExtent2D extent, VkImageUsageFlags usage)
   {
      VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, &profile_list};
      ci.imageType = VK_IMAGE_TYPE_2D;
      ci.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      ci.extent = {extent.width, extent.height, 1};
      ci.mipLevels = ci.arrayLayers = 1;
      ci.samples = VK_SAMPLE_COUNT_1_BIT;
      ci.tiling = VK_IMAGE_TILING_OPTIMAL;
      ci.usage = usage;
      VkImage image = VK_NULL_HANDLE;
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ci, nullptr, &image));
      images.push_back(image);
      VkMemoryRequirements ir;
      dfn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &ir);
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkBindImageMemory>("vkBindImageMemory")(
                               device, image, allocate(ir.size, ir.memoryTypeBits, 0), 0));
      VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vi.image = image;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = ci.format;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VkImageView view = VK_NULL_HANDLE;
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vi, nullptr, &view));
      views.push_back(view);
      return view;
   }

   // A primary command buffer of the video queue's pool, begun.
   VkCommandBuffer begin_commands() { return loader_device::begin_commands(pool); }

   // Ends `cmd`, submits it on the video queue, waits and frees it; returns the packets of the
   // submission's batches (the queue may run one of its own first), in order, each checked to
   // have run on the video engine without hanging.
   std::vector<korva_sim_cs_packet> submit_on_video_queue(VkCommandBuffer cmd)
   {
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cmd));
      VkQueue queue = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, family, 0, &queue);
      korva_sim_exec_log_clear();
      VkSubmitInfo sub = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      sub.commandBufferCount = 1;
      sub.pCommandBuffers = &cmd;
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &sub, VK_NULL_HANDLE));
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue));
      dfn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(device, pool, 1, &cmd);
      std::vector<korva_sim_cs_packet> packets;
      for (const korva_sim_exec_record &r : korva_sim_exec_log()) {
         EXPECT_FALSE(r.hung) << r.walk.error;
         EXPECT_EQ(r.engine_class, 2u); // the video engine
         packets.insert(packets.end(), r.walk.packets.begin(), r.walk.packets.end());
      }
      return packets;
   }
};
