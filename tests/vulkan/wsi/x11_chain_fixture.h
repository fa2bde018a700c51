// X11 swapchains on the real driver in the test's process against a private Xvfb: a window of
// 64 x 32 pixels, its XCB surface on the application's connection, a swapchain on it, images
// cleared to one colour on the queue, and the window read back with xwd.
#pragma once

#include <chrono>
#include <thread>
#include <unistd.h>

#include "colour_barrier.h"
#include "vulkan/wsi/wsi_x11_swapchain.h"
#include "wsi_fixture.h"
#include "x11_server.h"

class x11_chain_fixture : public wsi_fixture {
 protected:
   static constexpr uint32_t W = 64, H = 32;

   x11_server server;
   xcb_connection_t *conn = nullptr; // the application's connection
   xcb_window_t window = 0;
   VkSurfaceKHR surf = VK_NULL_HANDLE;
   VkSwapchainKHR chain = VK_NULL_HANDLE;

   void make_surface()
   {
      VkXcbSurfaceCreateInfoKHR info = {VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR};
      info.connection = conn;
      info.window = window;
      ASSERT_EQ(fn<PFN_vkCreateXcbSurfaceKHR>("vkCreateXcbSurfaceKHR")(instance, &info, nullptr,
                                                                       &surf),
                VK_SUCCESS);
      surfaces.push_back(surf);
   }

   void destroy_chain()
   {
      if (chain)
         destroy_swapchain(chain);
      chain = VK_NULL_HANDLE;
   }

   VkResult make_chain(uint32_t images = 3, VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR)
   {
      VkSwapchainCreateInfoKHR info = swapchain_info(surf, images);
      info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      info.presentMode = mode;
      return create_swapchain(info, &chain);
   }

   wsi_x11_swapchain *x11() { return wsi_x11_chain(wsi_swapchain_from_handle(chain)); }
   wsi_image_obj *image(uint32_t index) { return &x11()->images[index].base; }

   // The image cleared to one colour on the queue (from UNDEFINED to the clear's layout, the
   // clear, then to the layout it is presented in), waited for.
   void fill(uint32_t index, uint32_t argb)
   {
      const VkImage img = image(index)->image;
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      VkCommandPool pool = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(vk_device, &pi, nullptr, &pool), VK_SUCCESS);
      VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ai.commandPool = pool;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = 1;
      VkCommandBuffer cmd = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(vk_device, &ai, &cmd), VK_SUCCESS);
      VkCommandBufferBeginInfo bi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      ASSERT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cmd, &bi), VK_SUCCESS);
      const auto barrier = dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier");
      colour_layout_barrier(barrier, cmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT);
      // The format is B8G8R8A8: the colour's bytes in memory are the ARGB word's, low byte first.
      const VkClearColorValue colour = {{(argb >> 16 & 0xff) / 255.0f, (argb >> 8 & 0xff) / 255.0f,
                                         (argb & 0xff) / 255.0f, (argb >> 24) / 255.0f}};
      const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(cmd, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour,
                                                            1, &range);
      colour_layout_barrier(barrier, cmd, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                            VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
      ASSERT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cmd), VK_SUCCESS);
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cmd;
      EXPECT_EQ(dfn<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
      dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(vk_device, pool, nullptr);
   }

   // Polls xwd until the window shows the colour everywhere (or five seconds pass).
   bool window_shows(uint32_t rgb)
   {
      for (int i = 0; i < 100; i++) {
         const x11_frame f = x11_read_window(server.display(), window);
         bool all = f.width == W && f.height == H;
         for (uint32_t y = 0; all && y < f.height; y++)
            for (uint32_t x = 0; all && x < f.width; x++)
               all = f.at(x, y) == rgb;
         if (all)
            return true;
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return false;
   }
};
