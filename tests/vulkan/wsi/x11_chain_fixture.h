// X11 swapchains on the real driver in the test's process against a private Xvfb: a window of
// 64 x 32 pixels, its XCB surface on the application's connection, a swapchain on it, images
// filled with one colour, and the window read back with xwd.
#pragma once

#include <chrono>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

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

   // The image's memory filled with one colour (the simulated GPU writes no pixels): the CPU
   // mapping, or the whole dma-buf, whatever its tiling.
   void fill(uint32_t index, uint32_t argb)
   {
      wsi_image_obj *img = image(index);
      if (img->cpu_map) {
         for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++)
               ((uint32_t *)((uint8_t *)img->cpu_map + (size_t)y * img->row_pitches[0]))[x] =
                  argb;
         return;
      }
      ASSERT_GE(img->dma_buf_fd, 0);
      const off_t size = lseek(img->dma_buf_fd, 0, SEEK_END);
      ASSERT_GT(size, 0);
      void *map = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, img->dma_buf_fd,
                       0);
      ASSERT_NE(map, MAP_FAILED);
      for (size_t i = 0; i < (size_t)size / 4; i++)
         ((uint32_t *)map)[i] = argb;
      munmap(map, (size_t)size);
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
