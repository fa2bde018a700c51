// A recording device behind the window-system layer's command table: every command the layer
// calls is a fake that appends one line to a log, and the few that answer queries answer from
// the fields of the recording device. Tests fill a wsi_device_state and a swapchain by hand and
// point the state's commands here.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "vulkan/wsi/wsi_common.h"

// Stands in for a Vulkan driver by static functions that share one device through the current
// pointer, since entries of a command table are plain functions with no context argument.
// install() has to run before the first command, and the device has to stay alive at the same
// address while commands are called. Recorded commands go into the log in call order, handles come
// from one counter, and answers are read from the fields at the moment of the call, so a test can
// change them between calls. Nothing is locked, so the commands and the test's own reads belong on
// one thread.
struct recording_device {
   std::vector<std::string> log;
   // One counter serves every handle type and starts above zero, so no handle equals
   // VK_NULL_HANDLE and no two are alike: the first is 0x1000, the next 0x1001.
   uint64_t next_handle = 0x1000;
   // Format modifiers the driver reports, and which of them image creation accepts.
   std::vector<uint64_t> modifiers;
   // A modifier listed both here and in modifiers is reported by the format query but turned down
   // by the image format query.
   std::vector<uint64_t> refused;
   // Calibrated timestamps: device ticks and the other domain's time.
   uint64_t gpu_now = 0, domain_now = 0;
   // Returned after the outputs are written, so a failing call still fills in the timestamps.
   VkResult calibrate_result = VK_SUCCESS;
   uint64_t query_ticks = 0;
   // Counts AllocateMemory calls, which leave no log line. FreeMemory does not lower it; frees are
   // found in the log.
   uint32_t allocations = 0;
   // At -1 the dup fails, so GetMemoryFdKHR returns an error.
   int memory_fd = -1; // what GetMemoryFdKHR hands out (a duplicate of it)

   static recording_device *current;

   // The attribute counts the implicit this as argument 1, which makes fmt number 2 and the
   // variable arguments start at 3.
   void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
   {
      // vsnprintf cuts longer text, so a line made here holds at most 255 characters.
      char buf[256];
      va_list ap;
      va_start(ap, fmt);
      vsnprintf(buf, sizeof(buf), fmt, ap);
      va_end(ap);
      log.push_back(buf);
   }

   template <typename H>
   H handle()
   {
      // Going through uintptr_t lets the same cast make both pointer handles and handles that are
      // plain 64-bit integers.
      return (H)(uintptr_t)(next_handle++);
   }

   // Writes a single handle whatever commandBufferCount says, so a caller has to ask for one
   // buffer at a time.
   static VKAPI_ATTR VkResult VKAPI_CALL AllocateCommandBuffers(
      VkDevice, const VkCommandBufferAllocateInfo *info, VkCommandBuffer *out)
   {
      *out = current->handle<VkCommandBuffer>();
      current->add("AllocateCommandBuffers pool=%llx", (unsigned long long)(uintptr_t)info->commandPool);
      return VK_SUCCESS;
   }
   static VKAPI_ATTR VkResult VKAPI_CALL BeginCommandBuffer(VkCommandBuffer,
                                                           const VkCommandBufferBeginInfo *)
   {
      current->add("Begin");
      return VK_SUCCESS;
   }
   static VKAPI_ATTR VkResult VKAPI_CALL EndCommandBuffer(VkCommandBuffer)
   {
      current->add("End");
      return VK_SUCCESS;
   }
   // Masks and layouts are logged in decimal: stages 1 to 4096 with one image going from layout 0
   // to 7 and access 0 to 4096 gives "Barrier 1->4096 image 0->7 access 0->4096". Global memory
   // barriers and the queue families of image barriers leave no trace.
   static VKAPI_ATTR void VKAPI_CALL CmdPipelineBarrier(
      VkCommandBuffer, VkPipelineStageFlags src, VkPipelineStageFlags dst, VkDependencyFlags,
      uint32_t, const VkMemoryBarrier *, uint32_t nbuf, const VkBufferMemoryBarrier *buf,
      uint32_t nimg, const VkImageMemoryBarrier *img)
   {
      std::string s = "Barrier " + std::to_string(src) + "->" + std::to_string(dst);
      // Images come before buffers in the line, and the string is pushed directly rather than
      // through add(), so many barriers are not cut short.
      for (uint32_t i = 0; i < nimg; i++)
         s += " image " + std::to_string(img[i].oldLayout) + "->" +
              std::to_string(img[i].newLayout) + " access " + std::to_string(img[i].srcAccessMask) +
              "->" + std::to_string(img[i].dstAccessMask);
      for (uint32_t i = 0; i < nbuf; i++)
         s += " buffer access " + std::to_string(buf[i].srcAccessMask) + "->" +
              std::to_string(buf[i].dstAccessMask) + " family " +
              std::to_string(buf[i].srcQueueFamilyIndex) + "->" +
              std::to_string(buf[i].dstQueueFamilyIndex);
      current->log.push_back(s);
   }
   static VKAPI_ATTR void VKAPI_CALL CmdCopyImageToBuffer(VkCommandBuffer, VkImage,
                                                          VkImageLayout layout, VkBuffer,
                                                          uint32_t, const VkBufferImageCopy *r)
   {
      // Reads the first region only, so at least one must be passed; further regions are not
      // logged.
      current->add("CopyImageToBuffer layout=%d rowLength=%u extent=%ux%u", (int)layout,
                   r->bufferRowLength, r->imageExtent.width, r->imageExtent.height);
   }
   static VKAPI_ATTR void VKAPI_CALL CmdResetQueryPool(VkCommandBuffer, VkQueryPool, uint32_t first,
                                                       uint32_t count)
   {
      current->add("ResetQueryPool %u %u", first, count);
   }
   static VKAPI_ATTR void VKAPI_CALL CmdWriteTimestamp(VkCommandBuffer,
                                                       VkPipelineStageFlagBits stage, VkQueryPool,
                                                       uint32_t query)
   {
      // The stage is hexadecimal without a prefix, unlike in Barrier lines: 4096 there reads 1000
      // here.
      current->add("WriteTimestamp stage=%x query=%u", (unsigned)stage, query);
   }
   static VKAPI_ATTR VkResult VKAPI_CALL SetDebugUtilsObjectNameEXT(
      VkDevice, const VkDebugUtilsObjectNameInfoEXT *info)
   {
      current->add("Name %d %s", (int)info->objectType, info->pObjectName);
      return VK_SUCCESS;
   }
   static VKAPI_ATTR VkResult VKAPI_CALL CreateQueryPool(VkDevice, const VkQueryPoolCreateInfo *info,
                                                         const VkAllocationCallbacks *alloc,
                                                         VkQueryPool *out)
   {
      *out = current->handle<VkQueryPool>();
      // Logs whether an allocator was passed, so a test can tell if the caller's callbacks were
      // handed on.
      current->add("CreateQueryPool type=%d count=%u alloc=%s", (int)info->queryType,
                   info->queryCount, alloc ? "given" : "null");
      return VK_SUCCESS;
   }
   static VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFormatProperties2(VkPhysicalDevice, VkFormat,
                                                                       VkFormatProperties2 *props)
   {
      // The modifier list must be the first structure in the pNext chain, as its type is not
      // checked.
      auto *list = (VkDrmFormatModifierPropertiesListEXT *)props->pNext;
      const uint32_t n = (uint32_t)current->modifiers.size();
      // A first call with a null array only learns the count; a second call gets entries up to its
      // capacity, each with one plane and no tiling features.
      if (list->pDrmFormatModifierProperties) {
         for (uint32_t i = 0; i < n && i < list->drmFormatModifierCount; i++)
            list->pDrmFormatModifierProperties[i] = {current->modifiers[i], 1, 0};
      }
      list->drmFormatModifierCount = n;
   }
   static VKAPI_ATTR VkResult VKAPI_CALL GetPhysicalDeviceImageFormatProperties2(
      VkPhysicalDevice, const VkPhysicalDeviceImageFormatInfo2 *info,
      VkImageFormatProperties2 *props)
   {
      // Here too the modifier structure must come first in the chain.
      auto *mod = (const VkPhysicalDeviceImageDrmFormatModifierInfoEXT *)info->pNext;
      for (uint64_t m : current->refused) {
         if (m == mod->drmFormatModifier)
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
      }
      // Only the extent is set; the other limits keep what the caller had in the structure.
      props->imageFormatProperties.maxExtent = {16384, 16384, 1};
      return VK_SUCCESS;
   }
   static VKAPI_ATTR VkResult VKAPI_CALL GetCalibratedTimestampsKHR(
      VkDevice, uint32_t n, const VkCalibratedTimestampInfoKHR *, uint64_t *ts, uint64_t *dev)
   {
      // Values go by position, without a look at the requested domains: the caller must ask for
      // the device domain first and the other second. With fewer than two, no timestamp is
      // written.
      if (n >= 2) {
         ts[0] = current->gpu_now;
         ts[1] = current->domain_now;
      }
      *dev = 1;
      return current->calibrate_result;
   }
   // Writes one 64-bit value regardless of the query range and flags, so data needs room for eight
   // bytes.
   static VKAPI_ATTR VkResult VKAPI_CALL GetQueryPoolResults(VkDevice, VkQueryPool, uint32_t,
                                                             uint32_t, size_t, void *data,
                                                             VkDeviceSize, VkQueryResultFlags)
   {
      *(uint64_t *)data = current->query_ticks;
      return VK_SUCCESS;
   }
   static VKAPI_ATTR VkResult VKAPI_CALL AllocateMemory(VkDevice, const VkMemoryAllocateInfo *,
                                                        const VkAllocationCallbacks *,
                                                        VkDeviceMemory *out)
   {
      current->allocations++;
      *out = current->handle<VkDeviceMemory>();
      return VK_SUCCESS;
   }
   static VKAPI_ATTR void VKAPI_CALL FreeMemory(VkDevice, VkDeviceMemory,
                                                const VkAllocationCallbacks *)
   {
      current->add("FreeMemory");
   }
   // The caller owns the duplicate and closes it; memory_fd stays with the test.
   static VKAPI_ATTR VkResult VKAPI_CALL GetMemoryFdKHR(VkDevice, const VkMemoryGetFdInfoKHR *,
                                                        int *fd)
   {
      *fd = dup(current->memory_fd);
      return *fd >= 0 ? VK_SUCCESS : VK_ERROR_TOO_MANY_OBJECTS;
   }

   // Points the state's command table at the fakes.
   void install(wsi_device_state *wsi)
   {
      // The device installed last receives the calls made through every table filled here, even
      // one filled by another device.
      current = this;
      // Table entries not assigned below keep their earlier value.
      wsi_device_cmds &c = wsi->cmds;
      c.AllocateCommandBuffers = AllocateCommandBuffers;
      c.BeginCommandBuffer = BeginCommandBuffer;
      c.EndCommandBuffer = EndCommandBuffer;
      c.CmdPipelineBarrier = CmdPipelineBarrier;
      c.CmdCopyImageToBuffer = CmdCopyImageToBuffer;
      c.CmdResetQueryPool = CmdResetQueryPool;
      c.CmdWriteTimestamp = CmdWriteTimestamp;
      c.SetDebugUtilsObjectNameEXT = SetDebugUtilsObjectNameEXT;
      c.CreateQueryPool = CreateQueryPool;
      c.GetPhysicalDeviceFormatProperties2 = GetPhysicalDeviceFormatProperties2;
      c.GetPhysicalDeviceImageFormatProperties2 = GetPhysicalDeviceImageFormatProperties2;
      c.GetCalibratedTimestampsKHR = GetCalibratedTimestampsKHR;
      c.GetQueryPoolResults = GetQueryPoolResults;
      c.AllocateMemory = AllocateMemory;
      c.FreeMemory = FreeMemory;
      c.GetMemoryFdKHR = GetMemoryFdKHR;
   }
};

// Being inline, this gives all source files that include the header the same pointer.
inline recording_device *recording_device::current = nullptr;
