// The common swapchain: set-up and teardown of the part every back-end's record begins with, the
// swapchain entry points that only dispatch to the back-end, and the driver's two hooks for
// images bound to a swapchain.

#include <cstdio>
#include <cstdlib>
#include <new>

#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/wsi/wsi_common.h"
#include "vulkan/wsi/wsi_entrypoints.h"

// Builds a swapchain in two stages and takes it apart again. wsi_CreateSwapchainKHR picks a
// back-end, whose create hook makes the record; wsi_swapchain_setup fills the common part, and the
// entry point then adds fences, semaphores and timing. Teardown relies on the record starting out
// zeroed, so it can run on a swapchain that was only partly set up. The remaining entry points
// turn a handle into the record and go through its function pointers, some of which are optional
// and tested first. Two hooks at the end let the driver create an image from the swapchain's
// stored description and find the memory behind an image index.
static VkResult wsi_create_cmd_pools(wsi_swapchain_obj *chain)
{
   const wsi_device_state *wsi = chain->wsi;
   const uint32_t slots = wsi_cmd_pool_slot_count(chain);
   // The array is zeroed because slots may remain unused and creation may stop half way. Teardown
   // skips null slots, and it asks wsi_cmd_pool_slot_count again for the length, so that function
   // must give the same number for the whole life of the swapchain.
   chain->cmd_pools = (VkCommandPool *)vk_zalloc(&chain->alloc, sizeof(VkCommandPool) * slots, 8,
                                                 VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!chain->cmd_pools)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   // A protected swapchain needs protected command pools, since the pool's flag decides what kind
   // of command buffers come from it.
   const bool protect = chain->create_flags & VK_SWAPCHAIN_CREATE_PROTECTED_BIT_KHR;
   VkCommandPoolCreateInfo info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   info.flags = protect ? VK_COMMAND_POOL_CREATE_PROTECTED_BIT : 0;
   // With a dedicated blit queue a single pool in slot 0 is enough. Otherwise the slot index is
   // the queue family index.
   if (chain->blit_queue) {
      // The blit queue's family is not known without a queue query; this driver never installs
      // the blit-queue hook, so family 0 stands for it.
      info.queueFamilyIndex = 0;
      return wsi->cmds.CreateCommandPool(chain->device, &info, &chain->alloc, &chain->cmd_pools[0]);
   }
   // Families that can write timestamps are preferred when timing was requested. Blit families
   // 0111 and timestamp families 0101 give 0101, so slots 0 and 2 get pools and slot 1 stays null.
   // If the two masks do not overlap, all blit families are kept and the swapchain can still
   // present.
   uint64_t candidates = wsi->blit_queue_families;
   const uint64_t timed = wsi->blit_queue_families & wsi->timestamp_queue_families;
   if ((chain->create_flags & VK_SWAPCHAIN_CREATE_PRESENT_TIMING_BIT_EXT) && timed)
      candidates = timed;
   for (uint32_t i = 0; i < slots; i++) {
      if (!(candidates >> i & 1))
         continue;
      info.queueFamilyIndex = i;
      const VkResult result =
         wsi->cmds.CreateCommandPool(chain->device, &info, &chain->alloc, &chain->cmd_pools[i]);
      // Pools made so far stay in the array; wsi_swapchain_setup sees the failure and lets
      // teardown destroy them.
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

// Records which present stages can be timed, joining the back-end's answer with the common layer's
// own test. It returns nothing: a failed capability query merely contributes no stages and does
// not fail the swapchain.
static void wsi_query_supported_stages(wsi_swapchain_obj *chain,
                                       const VkSwapchainCreateInfoKHR *info)
{
   wsi_device_state *wsi = chain->wsi;
   wsi_surface_base *surface = wsi_surface_from_handle(info->surface);
   const wsi_surface_backend *backend = wsi_backend_of(wsi, surface);
   // The stage mask starts at 0, so a back-end that does not fill this structure adds no stages.
   VkPresentTimingSurfaceCapabilitiesEXT timing = {
      VK_STRUCTURE_TYPE_PRESENT_TIMING_SURFACE_CAPABILITIES_EXT};
   VkSurfaceCapabilities2KHR caps = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR, &timing};
   if (backend && backend->get_capabilities2(surface, wsi, nullptr, &caps) == VK_SUCCESS)
      chain->timing.supported_stages = timing.presentStageQueries;
   if (wsi_timing_stage_support(wsi))
      chain->timing.supported_stages |= VK_PRESENT_STAGE_QUEUE_OPERATIONS_END_BIT_EXT;
}

// Initialises the common part of a record the back-end has allocated. On failure the common part
// has already been torn down, so the caller must not tear it down again, but the memory of chain
// itself is not freed here.
VkResult wsi_swapchain_setup(wsi_device_state *wsi, wsi_swapchain_obj *chain, VkDevice device,
                             const VkSwapchainCreateInfoKHR *info, const void *image_params,
                             const VkAllocationCallbacks *alloc)
{
   vk_device_obj *dev = vk_device_from_handle(device);
   // Constructing in place resets the common part, and teardown depends on the null pointers this
   // leaves. Anything a back-end stored in the common part before this call is lost, so such
   // fields must be set afterwards.
   new (chain) wsi_swapchain_obj{};
   vk_obj_base_setup(dev, &chain->base, VK_OBJECT_TYPE_SWAPCHAIN_KHR);
   chain->wsi = wsi;
   chain->create_flags = info->flags;
   chain->device = device;
   // The callbacks are copied by value, so the caller's structure need not outlive this call.
   chain->alloc = *alloc;

   // The type is read through the untyped pointer before the parameter kind is known. This works
   // only because the image type is the first member of the parameter structures.
   const wsi_image_type type = *(const wsi_image_type *)image_params;
   if (type == WSI_IMAGE_CPU) {
      const bool buffer = wsi_debug_flags.load(std::memory_order_relaxed) & WSI_DEBUG_BUFFER;
      // CPU images go through a buffer when the debug flag asks for it or when the device does not
      // want linear images. Otherwise they are used without a blit.
      chain->blit_type = (buffer || !wsi->wants_linear) ? WSI_BLIT_BUFFER : WSI_BLIT_NONE;
   } else {
      chain->blit_type = wsi_drm_needs_buffer_blit(
                            wsi, (const wsi_drm_image_params *)image_params)
                            ? WSI_BLIT_BUFFER
                            : WSI_BLIT_NONE;
   }
   // Waiting for presents can be enabled for the whole device or by a flag on this one swapchain.
   // Either makes wsi_swapchain_finish_create build the timeline.
   chain->present_wait_enabled = dev->enabled_features.presentWait ||
                                 (info->flags & VK_SWAPCHAIN_CREATE_PRESENT_WAIT_2_BIT_KHR);
   // The queue has to be chosen before the pools are made, because wsi_create_cmd_pools decides
   // between one pool and one per family by it.
   if (chain->blit_type != WSI_BLIT_NONE && wsi->get_blit_queue)
      chain->blit_queue = wsi->get_blit_queue(device);

   VkResult result = VK_SUCCESS;
   // Timing needs command pools even when no blit takes place, so either condition is enough.
   if (chain->blit_type != WSI_BLIT_NONE ||
       (info->flags & VK_SWAPCHAIN_CREATE_PRESENT_TIMING_BIT_EXT))
      result = wsi_create_cmd_pools(chain);
   if (result == VK_SUCCESS) {
      chain->image_info.color_space = info->imageColorSpace;
      chain->image_info.image_type = type;
      // The parameters are cast to the structure that matches the type read earlier. Colour space
      // and type are stored in image_info before either configure function receives it.
      result = type == WSI_IMAGE_DRM
                  ? wsi_configure_drm_image(chain, info,
                                            (const wsi_drm_image_params *)image_params,
                                            &chain->image_info)
                  : wsi_configure_cpu_image(chain, info,
                                            (const wsi_cpu_image_params *)image_params,
                                            &chain->image_info);
   }
   if (result == VK_SUCCESS)
      result = wsi_swapchain_sync_file_setup(chain);
   if (result != VK_SUCCESS) {
      wsi_swapchain_teardown(chain);
      return result;
   }
   // This comes last because it cannot fail, so there is nothing to undo after it.
   if (info->flags & VK_SWAPCHAIN_CREATE_PRESENT_TIMING_BIT_EXT)
      wsi_query_supported_stages(chain, info);
   return VK_SUCCESS;
}

// Releases what setup, wsi_swapchain_finish_create and the timing step created. Parts that were
// never made are null and skipped. The record's own memory is left to the caller, and the back-end
// must still have a valid wsi pointer in it.
void wsi_swapchain_teardown(wsi_swapchain_obj *chain)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   const VkAllocationCallbacks *alloc = &chain->alloc;
   wsi_image_info_free(chain, &chain->image_info);
   if (chain->fences) {
      // The array was sized by image_count, so that count must not change between creation and
      // teardown. Null entries are normal, as the array is created zeroed.
      for (uint32_t i = 0; i < chain->image_count; i++) {
         if (chain->fences[i])
            c.DestroyFence(chain->device, chain->fences[i], alloc);
      }
      vk_free(alloc, chain->fences);
      chain->fences = nullptr;
   }
   if (chain->blit_semaphores) {
      for (uint32_t i = 0; i < chain->image_count; i++) {
         if (chain->blit_semaphores[i])
            c.DestroySemaphore(chain->device, chain->blit_semaphores[i], alloc);
      }
      vk_free(alloc, chain->blit_semaphores);
      chain->blit_semaphores = nullptr;
   }
   if (chain->dma_buf_semaphore)
      c.DestroySemaphore(chain->device, chain->dma_buf_semaphore, alloc);
   if (chain->present_id_timeline)
      c.DestroySemaphore(chain->device, chain->present_id_timeline, alloc);
   if (chain->cmd_pools) {
      for (uint32_t i = 0; i < wsi_cmd_pool_slot_count(chain); i++) {
         if (chain->cmd_pools[i])
            c.DestroyCommandPool(chain->device, chain->cmd_pools[i], alloc);
      }
      vk_free(alloc, chain->cmd_pools);
      chain->cmd_pools = nullptr;
   }
   // The flag is true only while the mutex exists, which is why wsi_swapchain_timing_create clears
   // it again when mtx_init fails.
   if (chain->timing.enabled) {
      mtx_destroy(&chain->timing.mutex);
      vk_free(alloc, chain->timing.entries);
      chain->timing.entries = nullptr;
   }
   vk_obj_base_teardown(&chain->base);
}

// Returns the present mode to use: the configured override if the surface lists it, otherwise the
// mode the application asked for. An unsupported override is reported on stderr and does not fail
// the call.
VkPresentModeKHR wsi_present_mode_override(const wsi_device_state *wsi,
                                           const VkSwapchainCreateInfoKHR *info)
{
   // The MAX_ENUM value is no real mode and marks that no override is configured.
   if (wsi->present_mode_override == VK_PRESENT_MODE_MAX_ENUM_KHR)
      return info->presentMode;
   wsi_surface_base *surface = wsi_surface_from_handle(info->surface);
   const wsi_surface_backend *backend = wsi_backend_of(wsi, surface);
   // The back-end hook takes a non-const device state, so const is cast away for these calls.
   auto *state = const_cast<wsi_device_state *>(wsi);
   uint32_t count = 0;
   bool listed = false;
   if (backend && backend->get_present_modes(surface, state, &count, nullptr) == VK_SUCCESS) {
      // malloc(0) may return null, which would look like a failed allocation, so room for at least
      // one element is requested.
      auto *modes = (VkPresentModeKHR *)malloc(sizeof(VkPresentModeKHR) * (count ? count : 1));
      // Comparing with >= also accepts VK_INCOMPLETE, which is positive, whereas Vulkan errors are
      // negative. The loop then covers the number of modes reported back in count.
      if (modes && backend->get_present_modes(surface, state, &count, modes) >= VK_SUCCESS) {
         for (uint32_t i = 0; i < count; i++)
            listed |= modes[i] == wsi->present_mode_override;
      }
      free(modes);
   }
   if (listed)
      return wsi->present_mode_override;
   fprintf(stderr, "Unsupported ZORN_VK_WSI_PRESENT_MODE value!\n");
   return info->presentMode;
}

// Waits until the timeline reaches at least value. The semaphore exists only if
// present_wait_enabled was set at creation, so this must not be called otherwise. A timeout comes
// back as the semaphore wait's own result.
VkResult wsi_swapchain_wait_present_id(wsi_swapchain_obj *chain, uint64_t value, uint64_t timeout)
{
   VkSemaphoreWaitInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
   info.semaphoreCount = 1;
   info.pSemaphores = &chain->present_id_timeline;
   info.pValues = &value;
   return chain->wsi->cmds.WaitSemaphores(chain->device, &info, timeout);
}

// What wsi_CreateSwapchainKHR adds once the back-end made the swapchain: the per-image fence
// array, the present-id timeline and the blit semaphores.
static VkResult wsi_swapchain_finish_create(wsi_swapchain_obj *chain)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   // Only the array is allocated here and its entries start null; no fence is created in this
   // function.
   chain->fences = (VkFence *)vk_zalloc(&chain->alloc, sizeof(VkFence) * chain->image_count, 8,
                                        VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!chain->fences)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   if (chain->present_wait_enabled) {
      // The timeline starts at 0, so a wait for any greater present id blocks until the semaphore
      // is signalled to that value or beyond.
      VkSemaphoreTypeCreateInfo type = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, nullptr,
                                        VK_SEMAPHORE_TYPE_TIMELINE, 0};
      VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
      // Whatever the reason for the failure, it is reported as host memory exhaustion.
      if (c.CreateSemaphore(chain->device, &info, &chain->alloc, &chain->present_id_timeline) !=
          VK_SUCCESS)
         return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   if (chain->blit_queue) {
      // This array is needed only with a separate blit queue, and like the fences its entries
      // start null.
      chain->blit_semaphores = (VkSemaphore *)vk_zalloc(
         &chain->alloc, sizeof(VkSemaphore) * chain->image_count, 8,
         VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
      if (!chain->blit_semaphores)
         return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   return VK_SUCCESS;
}

// Sets up timing for a swapchain whose images already exist. On failure it undoes nothing except
// the enabled flag when the mutex could not be made; the caller destroys the swapchain.
static VkResult wsi_swapchain_timing_create(wsi_swapchain_obj *chain)
{
   chain->timing.enabled = true;
   if (mtx_init(&chain->timing.mutex, mtx_plain) != thrd_success) {
      chain->timing.enabled = false;
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   // The mutex stays alive if an image fails here, and enabled stays true, so teardown knows to
   // destroy it.
   for (uint32_t i = 0; i < chain->image_count; i++) {
      const VkResult result = wsi_image_timing_setup(chain, chain->get_wsi_image(chain, i));
      if (result != VK_SUCCESS)
         return result;
   }
   if (chain->get_timing_properties) {
      uint64_t interval = 0;
      const uint64_t duration = chain->get_timing_properties(chain, &interval);
      // A duration of 0 means that the back-end has no refresh figures yet. The stored values and
      // the counter then stay as they were; otherwise the counter goes up to mark new properties.
      if (duration) {
         chain->timing.refresh_duration = duration;
         chain->timing.refresh_interval = interval;
         chain->timing.properties_counter++;
      }
   }
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_CreateSwapchainKHR(VkDevice _device,
                                                      const VkSwapchainCreateInfoKHR *pCreateInfo,
                                                      const VkAllocationCallbacks *pAllocator,
                                                      VkSwapchainKHR *pSwapchain)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   wsi_device_state *wsi = device->physical->wsi;
   wsi_surface_base *surface = wsi_surface_from_handle(pCreateInfo->surface);
   const wsi_surface_backend *surface_backend = wsi_backend_of(wsi, surface);
   // Forcing headless replaces the back-end that creates the swapchain, while surface_backend is
   // kept for the surface's real extent. It may be null in that case, hence its separate test
   // further down.
   const wsi_surface_backend *backend =
      wsi->force_headless_swapchain ? wsi->backends[WSI_PLATFORM_HEADLESS] : surface_backend;
   if (!backend)
      return vk_error(device, VK_ERROR_SURFACE_LOST_KHR);
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : &device->alloc;

   // The application's structure is const, so a possible new extent goes into a shallow copy that
   // is passed to the back-end.
   VkSwapchainCreateInfoKHR info = *pCreateInfo;
   if (wsi->force_current_extent && surface_backend) {
      VkSurfaceCapabilities2KHR caps = {VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR};
      surface_backend->get_capabilities2(surface, wsi, nullptr, &caps);
      // A width of UINT32_MAX means the surface has no fixed size, so the extent the application
      // requested is kept.
      if (caps.surfaceCapabilities.currentExtent.width != UINT32_MAX)
         info.imageExtent = caps.surfaceCapabilities.currentExtent;
   }

   wsi_swapchain_obj *chain = nullptr;
   // If this fails there is no chain for this function to destroy. After success, later failures
   // have to go through chain->destroy, as the back-end owns the record.
   VkResult result = backend->create_swapchain(surface, _device, wsi, &info, alloc, &chain);
   if (result != VK_SUCCESS)
      return vk_error(device, result);
   result = wsi_swapchain_finish_create(chain);
   if (result != VK_SUCCESS) {
      chain->destroy(chain, alloc);
      return vk_error(device, result);
   }
   // The object is marked as visible to the application only once the common parts are complete.
   chain->base.client_visible = 1;
   if (info.flags & VK_SWAPCHAIN_CREATE_PRESENT_TIMING_BIT_EXT) {
      result = wsi_swapchain_timing_create(chain);
      if (result != VK_SUCCESS) {
         chain->destroy(chain, alloc);
         return vk_error(device, result);
      }
   }
   *pSwapchain = vk_obj_to_handle<VkSwapchainKHR>(chain);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL wsi_DestroySwapchainKHR(VkDevice _device, VkSwapchainKHR swapchain,
                                                   const VkAllocationCallbacks *pAllocator)
{
   if (!swapchain)
      return;
   vk_device_obj *device = vk_device_from_handle(_device);
   wsi_swapchain_obj *chain = wsi_swapchain_from_handle(swapchain);
   // The back-end's destroy hook gets the application's callbacks or, without them, the device's,
   // the same choice wsi_CreateSwapchainKHR makes.
   chain->destroy(chain, pAllocator ? pAllocator : &device->alloc);
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_GetSwapchainImagesKHR(VkDevice, VkSwapchainKHR swapchain,
                                                         uint32_t *pSwapchainImageCount,
                                                         VkImage *pSwapchainImages)
{
   wsi_swapchain_obj *chain = wsi_swapchain_from_handle(swapchain);
   if (!pSwapchainImages) {
      *pSwapchainImageCount = chain->image_count;
      return VK_SUCCESS;
   }
   // With 4 images and room for 3, three handles are written, the count becomes 3 and the result
   // is VK_INCOMPLETE. With room for 6, four are written and the call succeeds.
   const uint32_t n =
      *pSwapchainImageCount < chain->image_count ? *pSwapchainImageCount : chain->image_count;
   for (uint32_t i = 0; i < n; i++)
      pSwapchainImages[i] = chain->get_wsi_image(chain, i)->image;
   *pSwapchainImageCount = n;
   return n < chain->image_count ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_ReleaseSwapchainImagesKHR(
   VkDevice, const VkReleaseSwapchainImagesInfoKHR *pReleaseInfo)
{
   wsi_swapchain_obj *chain = wsi_swapchain_from_handle(pReleaseInfo->swapchain);
   for (uint32_t i = 0; i < pReleaseInfo->imageIndexCount; i++)
      chain->get_wsi_image(chain, pReleaseInfo->pImageIndices[i])->acquired = false;
   const VkResult result = chain->release_images(chain, pReleaseInfo->imageIndexCount,
                                                 pReleaseInfo->pImageIndices);
   // The optional hook is told that the application no longer owns the image memory, and only once
   // the back-end has accepted the release.
   if (result == VK_SUCCESS && chain->wsi->set_memory_ownership) {
      for (uint32_t i = 0; i < pReleaseInfo->imageIndexCount; i++) {
         const wsi_image_obj *image = chain->get_wsi_image(chain, pReleaseInfo->pImageIndices[i]);
         chain->wsi->set_memory_ownership(chain->device, image->memory, VK_FALSE);
      }
   }
   return result;
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_WaitForPresentKHR(VkDevice, VkSwapchainKHR swapchain,
                                                     uint64_t presentId, uint64_t timeout)
{
   wsi_swapchain_obj *chain = wsi_swapchain_from_handle(swapchain);
   // The hook is optional; without it the wait is refused instead of calling through a null
   // pointer.
   if (!chain->wait_for_present)
      return VK_ERROR_FEATURE_NOT_PRESENT;
   return chain->wait_for_present(chain, presentId, timeout);
}

VKAPI_ATTR VkResult VKAPI_CALL wsi_WaitForPresent2KHR(
   VkDevice, VkSwapchainKHR swapchain, const VkPresentWait2InfoKHR *pPresentWait2Info)
{
   wsi_swapchain_obj *chain = wsi_swapchain_from_handle(swapchain);
   if (!chain->wait_for_present2)
      return VK_ERROR_FEATURE_NOT_PRESENT;
   return chain->wait_for_present2(chain, pPresentWait2Info->presentId, pPresentWait2Info->timeout);
}

VKAPI_ATTR void VKAPI_CALL wsi_SetHdrMetadataEXT(VkDevice, uint32_t swapchainCount,
                                                 const VkSwapchainKHR *pSwapchains,
                                                 const VkHdrMetadataEXT *pMetadata)
{
   // Swapchains and metadata are paired by index, so pMetadata must hold swapchainCount entries. A
   // swapchain without the hook is skipped silently, since this entry point returns no result.
   for (uint32_t i = 0; i < swapchainCount; i++) {
      wsi_swapchain_obj *chain = wsi_swapchain_from_handle(pSwapchains[i]);
      if (chain->set_hdr_metadata)
         chain->set_hdr_metadata(chain, &pMetadata[i]);
   }
}

// The two hooks are weak so that tests of the driver's image code can stand in a swapchain of
// their own.
__attribute__((weak)) VkResult wsi_image_create_for_swapchain(wsi_device_state *wsi,
                                                              const VkImageCreateInfo *info,
                                                              VkImage *out)
{
   // The chain of info must contain this structure with a valid swapchain handle, because the
   // result is used without a null test.
   const auto *sc = vk_chain_find<VkImageSwapchainCreateInfoKHR>(
      info->pNext, VK_STRUCTURE_TYPE_IMAGE_SWAPCHAIN_CREATE_INFO_KHR);
   wsi_swapchain_obj *chain = wsi_swapchain_from_handle(sc->swapchain);
   // The image is created from the description stored at setup, not from the other fields of info,
   // so it matches the swapchain's own images. The swapchain's allocator is used as well, so the
   // image must be destroyed with compatible callbacks.
   return wsi->cmds.CreateImage(chain->device, &chain->image_info.create, &chain->alloc, out);
}

__attribute__((weak)) VkDeviceMemory wsi_swapchain_image_memory(VkSwapchainKHR swapchain,
                                                                uint32_t index)
{
   wsi_swapchain_obj *chain = wsi_swapchain_from_handle(swapchain);
   // The handle is lent, not given: the memory still belongs to the swapchain. The index is not
   // checked here and must be below image_count.
   return chain->get_wsi_image(chain, index)->memory;
}
