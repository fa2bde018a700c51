// Queue families of a physical device: built from the kernel's engine counts, reshaped by
// QUARN_QUEUE_OVERRIDE, and answered by vkGetPhysicalDeviceQueueFamilyProperties2.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korva/devinfo/korva_gem.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "util/log/log.h"

// The counts of QUARN_QUEUE_OVERRIDE; a count that was not given stays INT64_MIN.
struct ozk_queue_override {
   // From how the counts are used: gc is for graphics with compute, g for graphics without
   // compute, c for compute without graphics, and v for each of the two video families. The
   // INT64_MIN default keeps "gc=0", which removes the family, apart from a missing gc, which
   // keeps the kernel's count.
   int64_t gc = INT64_MIN;
   int64_t g = INT64_MIN;
   int64_t c = INT64_MIN;
   int64_t v = INT64_MIN;
};

// Cuts the text at commas and stores each number in the slot its prefix selects. A repeated key
// overwrites the earlier value, so "c=1,c=2" leaves c at 2. Base 0 lets strtoll take hex and octal
// too: "g=0x4" is 4 and "c=010" is 8. A key with no digits, such as "v=", stores 0 and counts as
// given.
static ozk_queue_override ozk_parse_queue_override(const char *text)
{
   ozk_queue_override o;
   std::string list(text);
   size_t start = 0;
   // The last token sets end to list.size() and start one past it, which ends the loop: for "g=1",
   // end is 3 and start becomes 4.
   while (start <= list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos)
         end = list.size();
      const std::string token = list.substr(start, end - start);
      start = end + 1;
      if (token.empty())
         continue;
      int64_t *slot = nullptr;
      size_t prefix = 2;
      if (token.compare(0, 3, "gc=") == 0) {
         slot = &o.gc;
         prefix = 3;
      } else if (token.compare(0, 2, "g=") == 0) {
         slot = &o.g;
      } else if (token.compare(0, 2, "c=") == 0) {
         slot = &o.c;
      } else if (token.compare(0, 2, "v=") == 0) {
         slot = &o.v;
      }
      if (!slot) {
         util_log_emit(UTIL_LOG_WARNING, OZK_LOG_TAG,
                       "Ignoring unsupported OZK_QUEUE_OVERRIDE token: %s", token.c_str());
         continue;
      }
      *slot = strtoll(token.c_str() + prefix, nullptr, 0);
   }
   return o;
}

// Families are numbered in the order of these calls, and that index is what applications see. The
// caller must make sure the table has room before calling.
static void ozk_add_family(ozk_physdev *pdev, VkQueueFlags flags, uint32_t count,
                           uint32_t engine_class)
{
   ozk_queue_family *f = &pdev->queue.families[pdev->queue.family_count++];
   f->queueFlags = flags;
   f->queueCount = count;
   f->engine_class = engine_class;
}

// Limits rather than truncates: a plain cast would turn 4294967296 into 0 queues. Callers pass
// positive counts only.
static uint32_t ozk_clamp_count(int64_t n)
{
   return n > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)n;
}

// Takes the kernel's counts, lets the override replace them, then adds a family for each count
// above zero in the fixed order gc, g, c, decode, encode. With gc_count 1, v_count 0 and the
// override "c=2", family 0 has one full render queue and family 1 has two compute and transfer
// queues.
void ozk_physdev_build_queue_families(ozk_physdev *pdev, bool have_engine_list, int gc_count,
                                      int v_count, const char *override)
{
   pdev->queue.family_count = 0;
   // Without an engine list the counts mean nothing, so one render queue is offered and the
   // override is not read.
   if (!have_engine_list) {
      ozk_add_family(pdev, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
                     1, KORVA_ENGINE_CLASS_RENDER);
      return;
   }

   int64_t gc = gc_count, g = 0, c = 0, v = v_count;
   if (override) {
      const ozk_queue_override o = ozk_parse_queue_override(override);
      // A missing or negative gc or v falls back to the kernel's count, while g and c have no such
      // count and fall back to 0.
      gc = o.gc != INT64_MIN && o.gc >= 0 ? o.gc : gc_count;
      g = o.g > 0 ? o.g : 0;
      c = o.c != INT64_MIN && o.c >= 0 ? o.c : 0;
      v = o.v != INT64_MIN && o.v >= 0 ? o.v : v_count;
      if (g > 0 && gc <= 0)
         util_log_emit(UTIL_LOG_WARNING, OZK_LOG_TAG,
                       "OZK_QUEUE_OVERRIDE: gc=0 with g > 0 violates the Vulkan specification");
   }

   if (gc > 0)
      ozk_add_family(pdev, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
                     ozk_clamp_count(gc), KORVA_ENGINE_CLASS_RENDER);
   if (g > 0)
      ozk_add_family(pdev, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT, ozk_clamp_count(g),
                     KORVA_ENGINE_CLASS_RENDER);
   if (c > 0)
      ozk_add_family(pdev, VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, ozk_clamp_count(c),
                     KORVA_ENGINE_CLASS_RENDER);
   if (v > 0) {
      // The video families come as a decode and encode pair; the table has no room for them
      // beside three render families.
      if (pdev->queue.family_count + 2 > OZK_MAX_QUEUE_FAMILIES) {
         util_log_emit(UTIL_LOG_WARNING, OZK_LOG_TAG,
                       "OZK_QUEUE_OVERRIDE: no room for the video queue families beside %u "
                       "others; v=%lld is ignored",
                       pdev->queue.family_count, (long long)v);
         return;
      }
      // Both families get the full count, so v=2 gives two decode queues and two encode queues.
      ozk_add_family(pdev, VK_QUEUE_VIDEO_DECODE_BIT_KHR, ozk_clamp_count(v),
                     KORVA_ENGINE_CLASS_VIDEO);
      ozk_add_family(pdev, VK_QUEUE_VIDEO_ENCODE_BIT_KHR, ozk_clamp_count(v),
                     KORVA_ENGINE_CLASS_VIDEO);
   }
}

// Lists, in ascending order, the levels whose threshold the context priority limit reaches. A
// limit of 0 gives LOW and MEDIUM, so the count is 2; a limit below -512 gives none.
static void ozk_fill_global_priorities(const ozk_physdev *pdev,
                                       VkQueueFamilyGlobalPriorityProperties *p)
{
   static const struct {
      int32_t min_priority;
      VkQueueGlobalPriority priority;
   } levels[] = {
      {-512, VK_QUEUE_GLOBAL_PRIORITY_LOW},
      {0, VK_QUEUE_GLOBAL_PRIORITY_MEDIUM},
      {512, VK_QUEUE_GLOBAL_PRIORITY_HIGH},
      {1023, VK_QUEUE_GLOBAL_PRIORITY_REALTIME},
   };
   uint32_t n = 0;
   for (const auto &l : levels) {
      if (pdev->max_context_priority >= l.min_priority)
         p->priorities[n++] = l.priority;
   }
   p->priorityCount = n;
}

VKAPI_ATTR void VKAPI_CALL ozk_GetPhysicalDeviceQueueFamilyProperties2(
   VkPhysicalDevice physicalDevice, uint32_t *pQueueFamilyPropertyCount,
   VkQueueFamilyProperties2 *pQueueFamilyProperties)
{
   const ozk_physdev *pdev = ozk_physdev_from_handle(physicalDevice);
   if (!pQueueFamilyProperties) {
      *pQueueFamilyPropertyCount = pdev->queue.family_count;
      return;
   }
   // A short array is filled as far as it goes, and the count written back at the end is the
   // number of entries filled.
   const uint32_t n = *pQueueFamilyPropertyCount < pdev->queue.family_count
                         ? *pQueueFamilyPropertyCount
                         : pdev->queue.family_count;
   for (uint32_t i = 0; i < n; i++) {
      const ozk_queue_family *f = &pdev->queue.families[i];
      VkQueueFamilyProperties *p = &pQueueFamilyProperties[i].queueFamilyProperties;
      p->queueFlags = f->queueFlags;
      p->queueCount = f->queueCount;
      p->timestampValidBits = OZK_TIMESTAMP_VALID_BITS;
      p->minImageTransferGranularity = {1, 1, 1};
      // The chained structures belong to the application, so types not handled here are passed
      // over unchanged.
      for (auto *s = (VkBaseOutStructure *)pQueueFamilyProperties[i].pNext; s; s = s->pNext) {
         switch (s->sType) {
         case VK_STRUCTURE_TYPE_QUEUE_FAMILY_GLOBAL_PRIORITY_PROPERTIES:
            ozk_fill_global_priorities(pdev, (VkQueueFamilyGlobalPriorityProperties *)s);
            break;
         case VK_STRUCTURE_TYPE_QUEUE_FAMILY_VIDEO_PROPERTIES_KHR: {
            auto *v = (VkQueueFamilyVideoPropertiesKHR *)s;
            if (f->queueFlags & VK_QUEUE_VIDEO_DECODE_BIT_KHR)
               v->videoCodecOperations = VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR;
            else if (f->queueFlags & VK_QUEUE_VIDEO_ENCODE_BIT_KHR)
               v->videoCodecOperations = VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR;
            break;
         }
         case VK_STRUCTURE_TYPE_QUEUE_FAMILY_QUERY_RESULT_STATUS_PROPERTIES_KHR:
            ((VkQueueFamilyQueryResultStatusPropertiesKHR *)s)->queryResultStatusSupport = VK_TRUE;
            break;
         default: break;
         }
      }
   }
   *pQueueFamilyPropertyCount = n;
}
