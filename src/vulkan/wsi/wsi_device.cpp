// The window-system state of a physical device: the commands the layer calls, the facts about the
// device that swapchains need, the presentation options, and the back-ends' set-up and teardown.

#include <cstdio>
#include <cstring>
#include <new>

#include "util/config/debug_options.h"
#include "util/config/driconf.h"
#include "util/os/env.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/device/vk_entrypoints.h"
#include "vulkan/wsi/wsi_common.h"

std::atomic<uint64_t> wsi_debug_flags{0};

static const util_flag_name_entry wsi_debug_names[] = {
   {"buffer", WSI_DEBUG_BUFFER}, {"sw", WSI_DEBUG_SW},     {"noshm", WSI_DEBUG_NOSHM},
   {"linear", WSI_DEBUG_LINEAR}, {"dxgi", WSI_DEBUG_DXGI}, {"nowlts", WSI_DEBUG_NOWLTS},
   {nullptr, 0},
};

static VkResult wsi_headless_lifecycle_init(wsi_device_state *state,
                                            const VkAllocationCallbacks *alloc,
                                            const driconf_option_cache *, VkPhysicalDevice pdevice,
                                            int)
{
   return wsi_headless_init(state, alloc, pdevice);
}

static VkResult wsi_wl_lifecycle_init(wsi_device_state *state, const VkAllocationCallbacks *alloc,
                                      const driconf_option_cache *, VkPhysicalDevice pdevice, int)
{
   return wsi_wl_init(state, alloc, pdevice);
}

static VkResult wsi_x11_lifecycle_init(wsi_device_state *state, const VkAllocationCallbacks *alloc,
                                       const driconf_option_cache *driconf, VkPhysicalDevice, int)
{
   return wsi_x11_init(state, alloc, driconf);
}

static VkResult wsi_display_lifecycle_init(wsi_device_state *state,
                                           const VkAllocationCallbacks *alloc,
                                           const driconf_option_cache *, VkPhysicalDevice,
                                           int display_fd)
{
   return wsi_display_init(state, alloc, display_fd);
}

const wsi_backend_lifecycle wsi_default_backend_lifecycles[WSI_BACKEND_LIFECYCLE_COUNT] = {
   {wsi_x11_lifecycle_init, wsi_x11_finish},
   {wsi_wl_lifecycle_init, wsi_wl_finish},
   {wsi_display_lifecycle_init, wsi_display_finish},
   {wsi_headless_lifecycle_init, wsi_headless_finish},
};
const wsi_backend_lifecycle *wsi_backend_lifecycles = wsi_default_backend_lifecycles;

// Teardown runs in the reverse order: headless, display, Wayland, X11.
static void wsi_finish_backends(wsi_device_state *state, const VkAllocationCallbacks *alloc)
{
   for (uint32_t i = WSI_BACKEND_LIFECYCLE_COUNT; i-- > 0;)
      wsi_backend_lifecycles[i].finish(state, alloc);
}

template <typename PFN>
static PFN wsi_resolve(wsi_proc_addr_fn proc_addr, VkPhysicalDevice pdevice, const char *name)
{
   return (PFN)proc_addr(pdevice, name);
}

static void wsi_resolve_commands(wsi_device_state *state, wsi_proc_addr_fn proc_addr)
{
   wsi_device_cmds *c = &state->cmds;
   VkPhysicalDevice p = state->pdevice;
#define WSI_CMD(name) c->name = wsi_resolve<PFN_vk##name>(proc_addr, p, "vk" #name)
   WSI_CMD(AllocateMemory);
   WSI_CMD(AllocateCommandBuffers);
   WSI_CMD(BindBufferMemory);
   WSI_CMD(BindImageMemory);
   WSI_CMD(BeginCommandBuffer);
   WSI_CMD(CmdPipelineBarrier);
   WSI_CMD(CmdCopyImage);
   WSI_CMD(CmdCopyImageToBuffer);
   WSI_CMD(CmdResetQueryPool);
   WSI_CMD(CmdWriteTimestamp);
   WSI_CMD(CreateBuffer);
   WSI_CMD(CreateCommandPool);
   WSI_CMD(CreateFence);
   WSI_CMD(CreateImage);
   WSI_CMD(CreateQueryPool);
   WSI_CMD(CreateSemaphore);
   WSI_CMD(DestroyBuffer);
   WSI_CMD(DestroyCommandPool);
   WSI_CMD(DestroyFence);
   WSI_CMD(DestroyImage);
   WSI_CMD(DestroyQueryPool);
   WSI_CMD(DestroySemaphore);
   WSI_CMD(EndCommandBuffer);
   WSI_CMD(FreeMemory);
   WSI_CMD(FreeCommandBuffers);
   WSI_CMD(GetBufferMemoryRequirements);
   WSI_CMD(GetCalibratedTimestampsKHR);
   WSI_CMD(GetFenceStatus);
   WSI_CMD(GetImageDrmFormatModifierPropertiesEXT);
   WSI_CMD(GetImageMemoryRequirements);
   WSI_CMD(GetImageSubresourceLayout);
   if (!state->sw)
      WSI_CMD(GetMemoryFdKHR);
   WSI_CMD(GetPhysicalDeviceCalibrateableTimeDomainsKHR);
   WSI_CMD(GetPhysicalDeviceProperties);
   WSI_CMD(GetPhysicalDeviceFormatProperties);
   WSI_CMD(GetPhysicalDeviceFormatProperties2);
   WSI_CMD(GetPhysicalDeviceImageFormatProperties2);
   WSI_CMD(GetPhysicalDeviceQueueFamilyProperties);
   WSI_CMD(GetQueryPoolResults);
   WSI_CMD(GetSemaphoreFdKHR);
   WSI_CMD(ResetFences);
   WSI_CMD(QueueSubmit2);
   WSI_CMD(SetDebugUtilsObjectNameEXT);
   WSI_CMD(WaitForFences);
   WSI_CMD(MapMemory);
   WSI_CMD(UnmapMemory);
   if (state->has_present_wait)
      WSI_CMD(WaitSemaphores);
#undef WSI_CMD
}

// Device facts: properties, memory, queue families and exportable semaphore types.
static void wsi_query_device(wsi_device_state *state, wsi_proc_addr_fn proc_addr)
{
   VkPhysicalDevice p = state->pdevice;
   auto ext_sem = wsi_resolve<PFN_vkGetPhysicalDeviceExternalSemaphoreProperties>(
      proc_addr, p, "vkGetPhysicalDeviceExternalSemaphoreProperties");
   auto props2 = wsi_resolve<PFN_vkGetPhysicalDeviceProperties2>(proc_addr, p,
                                                                 "vkGetPhysicalDeviceProperties2");
   auto mem_props = wsi_resolve<PFN_vkGetPhysicalDeviceMemoryProperties>(
      proc_addr, p, "vkGetPhysicalDeviceMemoryProperties");
   auto qf_props = wsi_resolve<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
      proc_addr, p, "vkGetPhysicalDeviceQueueFamilyProperties");
   auto dev_props = wsi_resolve<PFN_vkGetPhysicalDeviceProperties>(
      proc_addr, p, "vkGetPhysicalDeviceProperties");

   state->drm_props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRM_PROPERTIES_EXT};
   state->pci_bus_info = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT,
                          &state->drm_props};
   VkPhysicalDeviceProperties2 pp2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2,
                                      &state->pci_bus_info};
   props2(p, &pp2);
   state->pci_bus_info.pNext = nullptr;
   state->max_image_dimension_2d = pp2.properties.limits.maxImageDimension2D;
   state->buffer_row_pitch_align =
      (uint32_t)pp2.properties.limits.optimalBufferCopyRowPitchAlignment;
   state->present_mode_override = VK_PRESENT_MODE_MAX_ENUM_KHR;

   mem_props(p, &state->memory_props);
   uint32_t count = 0;
   qf_props(p, &count, nullptr);
   if (count > 64)
      count = 64; // the family masks hold 64 bits
   VkQueueFamilyProperties families[64];
   qf_props(p, &count, families);
   state->queue_family_count = count;
   VkPhysicalDeviceProperties plain;
   dev_props(p, &plain);
   state->timestamp_period = plain.limits.timestampPeriod;

   state->timestamp_valid_bits = 64;
   const VkQueueFlags blit = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
   for (uint32_t i = 0; i < count; i++) {
      if (families[i].queueFlags & blit)
         state->blit_queue_families |= 1ull << i;
      if (families[i].timestampValidBits > 31) {
         state->timestamp_queue_families |= 1ull << i;
         if (families[i].timestampValidBits < state->timestamp_valid_bits)
            state->timestamp_valid_bits = families[i].timestampValidBits;
      }
   }

   for (uint32_t type = 0x1; type <= 0x10; type <<= 1) {
      VkPhysicalDeviceExternalSemaphoreInfo info = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO, nullptr,
         (VkExternalSemaphoreHandleTypeFlagBits)type};
      VkExternalSemaphoreProperties out = {VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES};
      ext_sem(p, &info, &out);
      if (out.externalSemaphoreFeatures & VK_EXTERNAL_SEMAPHORE_FEATURE_EXPORTABLE_BIT)
         state->binary_sem_export_types |= type;
      VkSemaphoreTypeCreateInfo timeline = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
                                            nullptr, VK_SEMAPHORE_TYPE_TIMELINE, 0};
      info.pNext = &timeline;
      out = {VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES};
      ext_sem(p, &info, &out);
      if (out.externalSemaphoreFeatures & VK_EXTERNAL_SEMAPHORE_FEATURE_EXPORTABLE_BIT)
         state->timeline_sem_export_types |= type;
   }

   const vk_physical_device_obj *rt = vk_physical_device_from_handle(p);
   const uint8_t *ext = rt->supported_extensions;
   state->has_host_memory_import = ext[VK_DEVICE_EXTENSION_ROW_EXT_external_memory_host];
   state->host_pointer_align = 1;
   if (state->has_host_memory_import) {
      VkPhysicalDeviceExternalMemoryHostPropertiesEXT host = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT};
      VkPhysicalDeviceProperties2 hp2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &host};
      props2(p, &hp2);
      if (host.minImportedHostPointerAlignment > 1)
         state->host_pointer_align = (uint32_t)host.minImportedHostPointerAlignment;
   }
   state->has_timeline_semaphore = ext[VK_DEVICE_EXTENSION_ROW_KHR_timeline_semaphore];
   state->has_present_wait = ext[VK_DEVICE_EXTENSION_ROW_KHR_present_wait] ||
                             ext[VK_DEVICE_EXTENSION_ROW_KHR_present_wait2];
}

static void wsi_read_present_mode_override(wsi_device_state *state)
{
   const char *mode = util_env_get("ZORN_VK_WSI_PRESENT_MODE");
   if (!mode)
      return;
   static const struct {
      const char *name;
      VkPresentModeKHR mode;
   } modes[] = {{"fifo", VK_PRESENT_MODE_FIFO_KHR},
                {"relaxed", VK_PRESENT_MODE_FIFO_RELAXED_KHR},
                {"mailbox", VK_PRESENT_MODE_MAILBOX_KHR},
                {"immediate", VK_PRESENT_MODE_IMMEDIATE_KHR}};
   for (const auto &m : modes) {
      if (strcmp(mode, m.name) == 0) {
         state->present_mode_override = m.mode;
         return;
      }
   }
   fprintf(stderr, "Invalid ZORN_VK_WSI_PRESENT_MODE value!\n");
}

static bool wsi_driconf_bool(const driconf_option_cache *driconf, const char *name)
{
   return driconf_has_option(driconf, name, DRICONF_BOOL) && driconf_get_bool(driconf, name);
}

VkResult wsi_device_setup(wsi_device_state *state, VkPhysicalDevice pdevice,
                          wsi_proc_addr_fn proc_addr, const VkAllocationCallbacks *alloc,
                          int display_fd, const driconf_option_cache *driconf,
                          const wsi_device_options *options)
{
   const uint64_t debug = util_parse_flag_list(util_env_get("ZORN_VK_WSI_DEBUG"), wsi_debug_names);
   wsi_debug_flags.store(debug, std::memory_order_relaxed);

   new (state) wsi_device_state{};
   state->alloc = *alloc;
   state->pdevice = pdevice;
   state->supports_scanout = true;
   state->display_syncobj_fd = -1;

   const wsi_device_options none = {};
   if (!options)
      options = &none;
   state->sw = options->sw_device || (debug & WSI_DEBUG_SW);
   state->wants_linear = debug & WSI_DEBUG_LINEAR;
   state->wl_no_timestamps = debug & WSI_DEBUG_NOWLTS;
   state->x11_extra_xwayland_images = options->x11_extra_xwayland_images;
   state->wl_pad_rgb_formats = options->wl_pad_rgb_formats;

   wsi_query_device(state, proc_addr);
   vk_list_init(&state->device_event_fences);
   wsi_resolve_commands(state, proc_addr);

   for (uint32_t i = 0; i < WSI_BACKEND_LIFECYCLE_COUNT; i++) {
      const VkResult result =
         wsi_backend_lifecycles[i].init(state, alloc, driconf, pdevice, display_fd);
      if (result != VK_SUCCESS) {
         wsi_finish_backends(state, alloc);
         return result;
      }
   }

   wsi_read_present_mode_override(state);
   state->force_headless_swapchain =
      util_debug_option_bool("ZORN_VK_WSI_HEADLESS_SWAPCHAIN", false);
   if (driconf) {
      state->enable_adaptive_sync = wsi_driconf_bool(driconf, "adaptive_sync");
      state->force_bgra8_unorm_first = wsi_driconf_bool(driconf, "vk_wsi_force_bgra8_unorm_first");
      state->force_current_extent =
         wsi_driconf_bool(driconf, "vk_wsi_force_swapchain_to_current_extent");
      state->disable_unordered_submits =
         wsi_driconf_bool(driconf, "vk_wsi_disable_unordered_submits");
   }
   state->can_present_on_device = wsi_drm_fd_same_device;
   return VK_SUCCESS;
}

VkResult wsi_device_teardown(wsi_device_state *state, const VkAllocationCallbacks *alloc)
{
   wsi_finish_backends(state, alloc);
   return VK_SUCCESS;
}

void wsi_set_display_fd(wsi_device_state *state, int fd)
{
   state->display_syncobj_fd = fd;
   wsi_display_set_syncobj_fd(state, fd);
}

wsi_device_state *wsi_state_of_physdev(VkPhysicalDevice pdevice)
{
   return vk_physical_device_from_handle(pdevice)->wsi;
}

const wsi_surface_backend *wsi_backend_of(const wsi_device_state *wsi,
                                          const wsi_surface_base *surface)
{
   return surface->platform < WSI_PLATFORM_COUNT ? wsi->backends[surface->platform] : nullptr;
}
