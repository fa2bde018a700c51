// Presents a few frames through the real Vulkan loader: a headless surface, a device with the
// swapchain extension, a swapchain, then per frame an acquire, a command buffer that moves the
// acquired image to the clear's layout, clears it to the frame's colour, copies it into a
// host-visible buffer and moves it to the presentation layout, its submission (waiting for the
// acquire, signalling the present) and a present. It prints one line per frame with the image
// presented, its clear colour and what the read-back image holds (the texels that hold the
// clear colour, the first that does not), and a summary; it fails when a frame was not
// presented or does not hold its colour. The loader comes from libvulkan.so.1 and finds the
// driver through VK_DRIVER_FILES. With --triangles each frame also draws a triangle over its
// clear (frame_triangle.h), and every texel is checked against the host's rule for which ones
// the triangle covers. With --pictures DIR each frame read back is also written to
// DIR/frame-N.png (its path printed). Usage: korva_present_frames [frames] [--triangles]
// [--pictures DIR] (default 6 frames).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../colour_barrier.h"
#include "frame_triangle.h"
#include "loader_app.h"
#include "picture_png.h"

using loader_app::dfn;
using loader_app::ifn;

namespace {

// Stops the program on error codes only, which are negative in Vulkan. Positive codes such as
// VK_INCOMPLETE and VK_SUBOPTIMAL_KHR pass, and the queries below that ask for a single entry rely
// on this. It exits at once, without destroying anything created so far.
void check(VkResult r, const char *what)
{
   if (r < 0) {
      fprintf(stderr, "%s failed: %d\n", what, (int)r);
      exit(1);
   }
}

// Moves the colour image from one layout to another.
void layout_barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                    VkAccessFlags src_access, VkAccessFlags dst_access,
                    VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage)
{
   colour_layout_barrier(dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier"), cmd, image, from, to, src_access,
                         dst_access, src_stage, dst_stage);
}

// A clear colour's channel as an 8-bit normalised value, through the sRGB curve for sRGB
// formats (colour channels only).
uint8_t unorm8(float c, bool srgb)
{
   // The clear value is linear and an sRGB image stores it encoded, so the expected byte needs the
   // same curve: 0.5 becomes about 0.7354 and then 188, where a UNORM format gives 128.
   if (srgb)
      c = c <= 0.0031308f ? c * 12.92f : 1.055f * powf(c, 1.0f / 2.4f) - 0.055f;
   // Clamping comes before the scaling, so a value outside 0 to 1 cannot wrap in the cast. With
   // the default six frames the steps are fifths, which fall on whole bytes in a UNORM format (0.2
   // * 255 = 51).
   return (uint8_t)lroundf(fminf(fmaxf(c, 0.0f), 1.0f) * 255.0f);
}

// The four bytes of a texel of the colour in the swapchain's format (RGBA or BGRA order, 8 bits
// each); false for a format this program does not read.
bool texel_of(VkFormat format, const VkClearColorValue &c, uint8_t out[4])
{
   bool srgb = false, bgra = false;
   // The sRGB cases fall through to their UNORM twin, so B8G8R8A8_SRGB sets both flags. A format
   // added here must also be 4 bytes a texel, because the read-back size and the comparison assume
   // that. The --pictures branch in main has its own test for BGRA order, to be kept in step.
   switch (format) {
   case VK_FORMAT_B8G8R8A8_SRGB: srgb = true; [[fallthrough]];
   case VK_FORMAT_B8G8R8A8_UNORM: bgra = true; break;
   case VK_FORMAT_R8G8B8A8_SRGB: srgb = true; [[fallthrough]];
   case VK_FORMAT_R8G8B8A8_UNORM: break;
   default: return false;
   }
   const uint8_t r = unorm8(c.float32[0], srgb), g = unorm8(c.float32[1], srgb), b = unorm8(c.float32[2], srgb);
   // Only red and blue trade places. Frame 0's colour (0, 0, 1, 1) is ff 00 00 ff in BGRA order
   // and 00 00 ff ff in RGBA order.
   out[0] = bgra ? b : r;
   out[1] = g;
   out[2] = bgra ? r : b;
   // Alpha is stored linearly even in sRGB formats, so it skips the curve.
   out[3] = unorm8(c.float32[3], false);
   return true;
}

} // namespace

int main(int argc, char **argv)
{
   int frames = 6;
   bool triangles = false;
   const char *pictures = nullptr;
   // An argument that is neither flag is taken as the frame count, and a later one replaces an
   // earlier one. --pictures also consumes the argument after it.
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--triangles") == 0)
         triangles = true;
      else if (strcmp(argv[i], "--pictures") == 0 && i + 1 < argc)
         pictures = argv[++i];
      else
         frames = atoi(argv[i]);
   }
   loader_app::open();
   // These are references into loader_app's state, not copies. vkCreateInstance and vkCreateDevice
   // write their handles straight into it, while ifn and dfn are given nothing but a function
   // name.
   VkInstance &instance = loader_app::loader().instance;
   VkDevice &device = loader_app::loader().device;

   VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
   app.pApplicationName = "korva_present_frames";
   // Dynamic rendering is core in Vulkan 1.3, so the triangle path can use vkCmdBeginRendering
   // under its core name with no device extension.
   app.apiVersion = VK_API_VERSION_1_3;
   const char *inst_exts[] = {"VK_KHR_surface", "VK_EXT_headless_surface"};
   VkInstanceCreateInfo iinfo = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
   iinfo.pApplicationInfo = &app;
   iinfo.enabledExtensionCount = 2;
   iinfo.ppEnabledExtensionNames = inst_exts;
   check(ifn<PFN_vkCreateInstance>("vkCreateInstance")(&iinfo, nullptr, &instance),
         "vkCreateInstance");

   // Room for one device: with several present, the first is used and the call returns
   // VK_INCOMPLETE, which check lets through. With none, n comes back as 0.
   uint32_t n = 1;
   VkPhysicalDevice pdev = VK_NULL_HANDLE;
   check(ifn<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pdev),
         "vkEnumeratePhysicalDevices");
   if (n == 0) {
      fprintf(stderr, "no physical device\n");
      return 1;
   }
   VkPhysicalDeviceProperties props;
   ifn<PFN_vkGetPhysicalDeviceProperties>("vkGetPhysicalDeviceProperties")(pdev, &props);
   printf("device %s\n", props.deviceName);

   VkHeadlessSurfaceCreateInfoEXT sinfo = {VK_STRUCTURE_TYPE_HEADLESS_SURFACE_CREATE_INFO_EXT};
   VkSurfaceKHR surface;
   check(ifn<PFN_vkCreateHeadlessSurfaceEXT>("vkCreateHeadlessSurfaceEXT")(instance, &sinfo,
                                                                           nullptr, &surface),
         "vkCreateHeadlessSurfaceEXT");
   // Asked for queue family 0, the family used throughout. The answer is printed and does not stop
   // the run.
   VkBool32 supported = VK_FALSE;
   check(ifn<PFN_vkGetPhysicalDeviceSurfaceSupportKHR>("vkGetPhysicalDeviceSurfaceSupportKHR")(
            pdev, 0, surface, &supported),
         "vkGetPhysicalDeviceSurfaceSupportKHR");
   VkSurfaceCapabilitiesKHR caps;
   check(ifn<PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(
            "vkGetPhysicalDeviceSurfaceCapabilitiesKHR")(pdev, surface, &caps),
         "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
   // Takes the first format the surface lists. The swapchain, the image views, the triangle's
   // pipeline and the expected bytes all use this one value, so they agree.
   uint32_t format_count = 1;
   VkSurfaceFormatKHR format;
   check(ifn<PFN_vkGetPhysicalDeviceSurfaceFormatsKHR>("vkGetPhysicalDeviceSurfaceFormatsKHR")(
            pdev, surface, &format_count, &format),
         "vkGetPhysicalDeviceSurfaceFormatsKHR");
   printf("surface headless support %u min-images %u format %d\n", supported,
          caps.minImageCount, (int)format.format);

   const float priority = 1.0f;
   VkDeviceQueueCreateInfo qinfo = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
   // Family 0 is also what the support query, vkGetDeviceQueue and the zero-initialised command
   // pool info name. Change them together, since a command buffer may only be submitted to a queue
   // of its pool's family.
   qinfo.queueFamilyIndex = 0;
   qinfo.queueCount = 1;
   qinfo.pQueuePriorities = &priority;
   const char *dev_exts[] = {"VK_KHR_swapchain"};
   VkDeviceCreateInfo dinfo = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
   dinfo.queueCreateInfoCount = 1;
   dinfo.pQueueCreateInfos = &qinfo;
   dinfo.enabledExtensionCount = 1;
   dinfo.ppEnabledExtensionNames = dev_exts;
   // Chained in only for --triangles, so a plain run does not ask the driver for dynamic
   // rendering. Requesting a feature the device lacks makes vkCreateDevice fail.
   VkPhysicalDeviceVulkan13Features features13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
   features13.dynamicRendering = VK_TRUE;
   if (triangles)
      dinfo.pNext = &features13;
   check(ifn<PFN_vkCreateDevice>("vkCreateDevice")(pdev, &dinfo, nullptr, &device),
         "vkCreateDevice");
   VkQueue queue;
   dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);

   VkSwapchainCreateInfoKHR scinfo = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
   scinfo.surface = surface;
   scinfo.minImageCount = caps.minImageCount;
   scinfo.imageFormat = format.format;
   scinfo.imageColorSpace = format.colorSpace;
   scinfo.imageExtent = {320, 240};
   scinfo.imageArrayLayers = 1;
   // The clear needs TRANSFER_DST, the copy to the read-back buffer needs TRANSFER_SRC, and the
   // triangle needs COLOR_ATTACHMENT. All three are requested with or without --triangles.
   scinfo.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                       VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
   scinfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
   scinfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
   scinfo.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
   // FIFO is the one present mode that Vulkan requires every surface to support, so the modes need
   // not be queried.
   scinfo.presentMode = VK_PRESENT_MODE_FIFO_KHR;
   scinfo.clipped = VK_TRUE;
   VkSwapchainKHR swapchain;
   check(dfn<PFN_vkCreateSwapchainKHR>("vkCreateSwapchainKHR")(device, &scinfo, nullptr,
                                                               &swapchain),
         "vkCreateSwapchainKHR");
   // The driver may create more images than minImageCount, so the first call asks for the count
   // and the second fills the vector. The swapchain owns the images, and they are never destroyed
   // one by one.
   uint32_t image_count = 0;
   auto get_images = dfn<PFN_vkGetSwapchainImagesKHR>("vkGetSwapchainImagesKHR");
   check(get_images(device, swapchain, &image_count, nullptr), "vkGetSwapchainImagesKHR");
   std::vector<VkImage> images(image_count);
   check(get_images(device, swapchain, &image_count, images.data()), "vkGetSwapchainImagesKHR");
   printf("swapchain %ux%u images %u\n", scinfo.imageExtent.width, scinfo.imageExtent.height,
          image_count);
   // With triangles: a view of each image to render into, and the triangle's pipeline.
   std::vector<VkImageView> views(triangles ? image_count : 0);
   // Without --triangles the vector is empty and the loop does nothing. Otherwise views[i] belongs
   // to images[i], so the index from the acquire selects both.
   for (uint32_t i = 0; i < views.size(); i++) {
      VkImageViewCreateInfo vinfo = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vinfo.image = images[i];
      vinfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vinfo.format = format.format;
      vinfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      check(dfn<PFN_vkCreateImageView>("vkCreateImageView")(device, &vinfo, nullptr, &views[i]),
            "vkCreateImageView");
   }
   // Its handles stay null unless --triangles is given. The format passed to create must equal
   // that of the views, because dynamic rendering matches the pipeline against the attachment's
   // format.
   frame_triangle::pipeline triangle_pipeline;
   if (triangles)
      check(frame_triangle::create(device, format.format, &triangle_pipeline), "the triangle's pipeline");

   auto create_semaphore = dfn<PFN_vkCreateSemaphore>("vkCreateSemaphore");
   auto destroy_semaphore = dfn<PFN_vkDestroySemaphore>("vkDestroySemaphore");
   auto acquire = dfn<PFN_vkAcquireNextImageKHR>("vkAcquireNextImageKHR");
   auto submit = dfn<PFN_vkQueueSubmit>("vkQueueSubmit");
   auto present = dfn<PFN_vkQueuePresentKHR>("vkQueuePresentKHR");
   VkSemaphoreCreateInfo seminfo = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
   // One pair serves all frames. The fence wait in each frame shows that the submission has
   // consumed the acquire's signal, so acquired is unsignalled again when the next acquire takes
   // it.
   VkSemaphore acquired, rendered;
   check(create_semaphore(device, &seminfo, nullptr, &acquired), "vkCreateSemaphore");
   check(create_semaphore(device, &seminfo, nullptr, &rendered), "vkCreateSemaphore");

   // One command buffer, re-recorded every frame once the previous frame's work is done.
   VkCommandPoolCreateInfo pinfo = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   // Lets vkBeginCommandBuffer reset the buffer implicitly. Without this flag, beginning it a
   // second time would not be allowed.
   pinfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
   VkCommandPool pool;
   check(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pinfo, nullptr, &pool),
         "vkCreateCommandPool");
   VkCommandBufferAllocateInfo ainfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
   ainfo.commandPool = pool;
   ainfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   ainfo.commandBufferCount = 1;
   VkCommandBuffer cmd;
   check(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ainfo, &cmd),
         "vkAllocateCommandBuffers");
   // Created unsignalled, as a submission requires of its fence. The reset in every frame restores
   // that state for the next one.
   VkFenceCreateInfo finfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
   VkFence done;
   check(dfn<PFN_vkCreateFence>("vkCreateFence")(device, &finfo, nullptr, &done), "vkCreateFence");
   // The buffer each frame's image is copied into before it is presented, in host-coherent
   // memory.
   const uint32_t width = scinfo.imageExtent.width, height = scinfo.imageExtent.height;
   // Four bytes a texel, with rows tightly packed: 4 * 320 * 240 = 307200 bytes. The 4ull makes
   // the product 64 bits wide.
   const VkDeviceSize readback_size = 4ull * width * height;
   VkBufferCreateInfo rbinfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   rbinfo.size = readback_size;
   rbinfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
   VkBuffer readback;
   check(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &rbinfo, nullptr, &readback), "vkCreateBuffer");
   VkMemoryRequirements req;
   dfn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, readback, &req);
   VkPhysicalDeviceMemoryProperties mem_props;
   ifn<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pdev, &mem_props);
   const VkMemoryPropertyFlags host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
   uint32_t type = UINT32_MAX;
   // Picks the first type that the buffer accepts and that has both host flags. If the mask allows
   // types 1 and 2 and only type 2 has both flags, type 0 is dropped by the mask and type 1 by its
   // flags, so 2 is chosen. UINT32_MAX means none found yet.
   for (uint32_t t = 0; t < mem_props.memoryTypeCount && type == UINT32_MAX; t++)
      if ((req.memoryTypeBits >> t & 1) && (mem_props.memoryTypes[t].propertyFlags & host) == host)
         type = t;
   if (type == UINT32_MAX) {
      fprintf(stderr, "no host-coherent memory for the read-back buffer\n");
      return 1;
   }
   VkMemoryAllocateInfo mainfo = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
   // The size the driver reports, which may be larger than the buffer's own size.
   mainfo.allocationSize = req.size;
   mainfo.memoryTypeIndex = type;
   VkDeviceMemory readback_memory;
   check(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &mainfo, nullptr, &readback_memory),
         "vkAllocateMemory");
   check(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, readback, readback_memory, 0),
         "vkBindBufferMemory");
   // Mapped once and left mapped for all frames. The memory is coherent, so no invalidate call is
   // needed before reading, but the reads must still come after the fence wait.
   void *mapped = nullptr;
   check(dfn<PFN_vkMapMemory>("vkMapMemory")(device, readback_memory, 0, VK_WHOLE_SIZE, 0, &mapped),
         "vkMapMemory");
   const uint8_t *texels = static_cast<const uint8_t *>(mapped);

   auto begin = dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer");
   auto end = dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer");
   auto clear = dfn<PFN_vkCmdClearColorImage>("vkCmdClearColorImage");
   auto wait = dfn<PFN_vkWaitForFences>("vkWaitForFences");
   auto reset = dfn<PFN_vkResetFences>("vkResetFences");

   auto copy = dfn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer");
   // presented counts the frames whose present succeeded, and held those whose judged texels all
   // matched. Both must reach the frame count for the program to return 0.
   int presented = 0, held = 0;
   for (int frame = 0; frame < frames; frame++) {
      uint32_t index = 0;
      // The index need not follow the frame number. The call may return before the image is ready
      // to be written, which is why the submission waits for acquired.
      check(acquire(device, swapchain, UINT64_MAX, acquired, VK_NULL_HANDLE, &index),
            "vkAcquireNextImageKHR");
      // The frame's colour: red steps up, blue down, green alternates.
      const float step = frames > 1 ? (float)frame / (float)(frames - 1) : 0.0f;
      // With six frames, frame 2 has step 2 / 5 = 0.4 and the colour (0.4, 0, 0.6, 1). A single
      // frame uses step 0, which avoids dividing by zero.
      const VkClearColorValue color = {{step, (float)(frame & 1), 1.0f - step, 1.0f}};
      const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VkCommandBufferBeginInfo binfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      binfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      check(begin(cmd, &binfo), "vkBeginCommandBuffer");
      // The image's old content is not kept: from UNDEFINED to the clear's layout, after the
      // acquire's semaphore wait (at the transfer stage), then to the layout it is presented in.
      layout_barrier(cmd, images[index], VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      clear(cmd, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1, &range);
      // Computed in both modes because the comparison code converts its colour either way. Green
      // is always 0 or 1 in the clear, so its complement differs by the full range and a triangle
      // texel cannot pass for a clear one.
      const frame_triangle::shape shape = frame_triangle::of_frame(frame, color.float32);
      if (triangles) {
         // The triangle over the clear, then what will be presented, copied into the read-back
         // buffer.
         layout_barrier(cmd, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
         // record begins rendering by loading the attachment to keep the clear, so the barrier
         // before it grants read as well as write access.
         frame_triangle::record(cmd, triangle_pipeline, views[index], scinfo.imageExtent.width,
                                scinfo.imageExtent.height, shape);
         layout_barrier(cmd, images[index], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                        VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT);
      } else {
         // What will be presented, copied into the read-back buffer.
         layout_barrier(cmd, images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT);
      }
      // Row length and image height stay 0, which means tightly packed. Texel (x, y) is therefore
      // at byte 4 * (y * width + x): (10, 2) is at 4 * 650 = 2600. The comparison and the pictures
      // read it that way.
      VkBufferImageCopy region = {};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageExtent = {width, height, 1};
      copy(cmd, images[index], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1, &region);
      // The image was only read since the last barrier, so there are no writes to make available.
      // The present is ordered after this change by the rendered semaphore.
      layout_barrier(cmd, images[index], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                     VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
      // Makes the copy's writes visible to host reads. The fence shows that the work has finished
      // but does not do this by itself.
      VkMemoryBarrier to_host = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      dfn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                            VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0,
                                                            nullptr, 0, nullptr);
      check(end(cmd), "vkEndCommandBuffer");
      // Must match the source stage of the frame's first barrier. That chains the change from
      // UNDEFINED after the semaphore wait; with an earlier source stage the image could change
      // layout before the acquire has released it.
      const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
      VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.waitSemaphoreCount = 1;
      si.pWaitSemaphores = &acquired;
      si.pWaitDstStageMask = &stage;
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cmd;
      si.signalSemaphoreCount = 1;
      si.pSignalSemaphores = &rendered;
      check(submit(queue, 1, &si, done), "vkQueueSubmit");
      VkResult result = VK_SUCCESS;
      VkPresentInfoKHR pi = {VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
      pi.waitSemaphoreCount = 1;
      pi.pWaitSemaphores = &rendered;
      pi.swapchainCount = 1;
      pi.pSwapchains = &swapchain;
      pi.pImageIndices = &index;
      pi.pResults = &result;
      // Checks the call as a whole, while result holds this swapchain's own outcome. A suboptimal
      // present passes here but is not counted in presented.
      check(present(queue, &pi), "vkQueuePresentKHR");
      // The wait must come before the host reads texels and before the next frame records into the
      // same command buffer.
      check(wait(device, 1, &done, VK_TRUE, UINT64_MAX), "vkWaitForFences");
      check(reset(device, 1, &done), "vkResetFences");
      printf("frame %d image %u clear %.3f %.3f %.3f %.3f result %d\n", frame, index,
             color.float32[0], color.float32[1], color.float32[2], color.float32[3], (int)result);
      presented += result == VK_SUCCESS;
      uint8_t want[4], inside[4];
      VkClearColorValue triangle_colour = {};
      memcpy(triangle_colour.float32, shape.colour, sizeof(shape.colour));
      // For a format texel_of does not know, the frame is skipped without counting in held, so the
      // program returns 1.
      if (!texel_of(format.format, color, want) || !texel_of(format.format, triangle_colour, inside)) {
         printf("frame %d read back: format %d is not read\n", frame, (int)format.format);
         continue;
      }
      // Written before the comparison, so a frame that does not match still leaves its picture.
      if (pictures) {
         const bool bgra = format.format == VK_FORMAT_B8G8R8A8_UNORM || format.format == VK_FORMAT_B8G8R8A8_SRGB;
         const std::string path = std::string(pictures) + "/frame-" + std::to_string(frame) + ".png";
         std::string error;
         if (!picture_write_png(path,
                                picture_from_texels(texels, width, height, 4ull * width,
                                                    bgra ? picture_order::bgra : picture_order::rgba),
                                &error)) {
            fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            return 1;
         }
         printf("frame %d picture: %s\n", frame, path.c_str());
      }
      // Each texel against the clear colour, or (with triangles) against the triangle's colour
      // where the host's rule says the triangle covers it; texels on an edge are not judged.
      uint32_t same = 0, judged = 0, covered = 0, first_bad = UINT32_MAX;
      for (uint32_t i = 0; i < width * height; i++) {
         // Index 650 is texel (10, 2) at width 320. In frame 0, texel (100, 100) has its centre on
         // the same side of all three edges (about -6402, -13439 and -12584), so covers gives 1.
         // Without triangles every texel counts as uncovered.
         const int in = triangles ? frame_triangle::covers(shape, i % width, i / width) : 0;
         if (in < 0)
            continue;
         judged++;
         // Negative values were skipped above, so this adds 1 for a covered texel and 0 otherwise.
         covered += in;
         // An exact match of all four bytes, with no tolerance. Only the first mismatch is
         // remembered for the report.
         if (memcmp(texels + 4 * i, in ? inside : want, 4) == 0)
            same++;
         else if (first_bad == UINT32_MAX)
            first_bad = i;
      }
      if (triangles)
         printf("frame %d read back: %u of %u texels judged hold the host's colour, the %u the triangle covers "
                "%02x %02x %02x %02x, the others %02x %02x %02x %02x",
                frame, same, judged, covered, inside[0], inside[1], inside[2], inside[3], want[0], want[1], want[2],
                want[3]);
      else
         printf("frame %d read back: %u of %u texels hold %02x %02x %02x %02x", frame, same, width * height,
                want[0], want[1], want[2], want[3]);
      if (first_bad != UINT32_MAX) {
         const uint8_t *t = texels + 4 * first_bad;
         printf("; (%u, %u) holds %02x %02x %02x %02x", first_bad % width, first_bad / width, t[0], t[1], t[2],
                t[3]);
      }
      printf("\n");
      // Without triangles judged is width * height, so one wrong texel is enough to fail the
      // frame. With them, the texels near an edge are in neither count.
      held += same == judged;
   }
   // The fences cover the submitted command buffers but not the presents, so the device is brought
   // to idle before anything is destroyed.
   check(dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device), "vkDeviceWaitIdle");
   printf("presented %d frames, %d holding %s\n", presented, held,
          triangles ? "their clear colour and triangle" : "their clear colour");

   // Objects go before what they were made from: the views before the swapchain, the swapchain
   // before the device and the surface, and the instance last.
   if (triangles)
      frame_triangle::destroy(device, &triangle_pipeline);
   for (VkImageView v : views)
      dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(device, v, nullptr);

   dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, readback, nullptr);
   // Freeing the memory also ends its mapping, so texels must not be read after this.
   dfn<PFN_vkFreeMemory>("vkFreeMemory")(device, readback_memory, nullptr);
   dfn<PFN_vkDestroyFence>("vkDestroyFence")(device, done, nullptr);
   // Destroying the pool frees the command buffer allocated from it.
   dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
   destroy_semaphore(device, acquired, nullptr);
   destroy_semaphore(device, rendered, nullptr);
   dfn<PFN_vkDestroySwapchainKHR>("vkDestroySwapchainKHR")(device, swapchain, nullptr);
   dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(device, nullptr);
   ifn<PFN_vkDestroySurfaceKHR>("vkDestroySurfaceKHR")(instance, surface, nullptr);
   ifn<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
   return presented == frames && held == frames ? 0 : 1;
}
