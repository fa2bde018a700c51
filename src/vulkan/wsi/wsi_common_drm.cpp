// DRM images: native images with a format modifier chosen from the consumer's lists (or the
// driver's scanout layout), prime images copied into an exported linear buffer, and the
// synchronisation that goes with dma-bufs: implicit sync through the dma-buf's sync-file ioctls,
// explicit sync through a pair of timeline semaphores per image whose kernel sync objects the
// window system waits on and signals.

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>
#include <xf86drm.h>

#include "util/log/log.h"
#include "util/os/os_time.h"
#include "util/threads/syncobj_provider.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/sync/sync.h"
#include "vulkan/wsi/wsi_common.h"

// A swapchain first decides between native and copied images, then wsi_configure_drm_image fills a
// wsi_image_info whose create_mem callback later allocates each image's memory and exports it as a
// dma-buf fd. Which callback is stored follows chain->blit_type, so the blit decision has to be
// made before configuring. wsi_swapchain_sync_file_setup must run before image memory is created,
// because the allocation flags depend on chain->dma_buf_semaphore. With explicit sync, each image
// holds an acquire and a release record, and a release timeline of 0 means the image was never
// presented. wsi_drm_wait_image_release uses those records to pick an image, and
// wsi_image_merged_acquire_sync turns them into one sync object to wait on.
static constexpr const char WSI_DRM_FILE[] = __FILE__;
// Makes a timeline wait return once a fence is attached to the point, which can be well before
// that fence signals.
static constexpr uint32_t WSI_SYNCOBJ_WAIT_AVAILABLE = 4;

// The tests run in order of priority: the debug flag or a consumer on another GPU forces the copy
// even if modifiers were offered. Otherwise modifier lists mean a native image, and without lists
// a native image is possible only where the driver supports the scanout layout.
bool wsi_drm_needs_buffer_blit(const wsi_device_state *wsi, const wsi_drm_image_params *params)
{
   if ((wsi_debug_flags.load(std::memory_order_relaxed) & WSI_DEBUG_BUFFER) || !params->same_gpu)
      return true;
   if (params->num_modifier_lists > 0)
      return false;
   return !wsi->supports_scanout;
}

// The modifiers of the format that an image of this swapchain can use: kept in info's property
// array, in the driver's order.
static VkResult wsi_keep_usable_modifiers(const wsi_swapchain_obj *chain,
                                          const VkSwapchainCreateInfoKHR *info,
                                          wsi_image_info *out)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   VkPhysicalDevice pdev = chain->wsi->pdevice;
   VkDrmFormatModifierPropertiesListEXT list = {
      VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT};
   VkFormatProperties2 fp = {VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2, &list};
   // With no array attached, this first call only reports how many modifiers there are; the second
   // call below fills the array.
   c.GetPhysicalDeviceFormatProperties2(pdev, info->imageFormat, &fp);
   const uint32_t reported = list.drmFormatModifierCount;
   // A count of zero still allocates one element, so a null result can only mean that memory ran
   // out.
   auto *props = (VkDrmFormatModifierPropertiesEXT *)vk_zalloc(
      &chain->alloc, sizeof(VkDrmFormatModifierPropertiesEXT) * (reported ? reported : 1), 8,
      VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!props)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   list.pDrmFormatModifierProperties = props;
   c.GetPhysicalDeviceFormatProperties2(pdev, info->imageFormat, &fp);
   // Stored before filtering, so out refers to the array on each later path, even when no entry
   // survives.
   out->modifier_props = props;

   uint32_t kept = 0;
   // Bounded by both counts because the second query writes drmFormatModifierCount again, while
   // the array has room only for the number first reported.
   for (uint32_t i = 0; i < list.drmFormatModifierCount && i < reported; i++) {
      wsi_image_create_record wsi_rec = {WSI_STYPE_IMAGE_CREATE, nullptr, false, false};
      // Works on a copy because its pNext has to be cleared for this query's chain, and the list
      // in out must keep its own link.
      VkImageFormatListCreateInfo formats = out->format_list;
      if (out->format_list.pViewFormats) {
         formats.pNext = nullptr;
         wsi_rec.pNext = &formats;
      }
      VkPhysicalDeviceImageDrmFormatModifierInfoEXT mod = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT, &wsi_rec,
         props[i].drmFormatModifier, info->imageSharingMode, info->queueFamilyIndexCount,
         info->pQueueFamilyIndices};
      VkPhysicalDeviceImageFormatInfo2 fi = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2,
                                             &mod};
      fi.format = info->imageFormat;
      fi.type = VK_IMAGE_TYPE_2D;
      fi.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
      fi.usage = info->imageUsage;
      fi.flags = out->create.flags;
      VkImageFormatProperties2 ifp = {VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2};
      // An error here means that the driver cannot combine this modifier with the swapchain's
      // usage, flags, sharing mode and view formats, so only this modifier is dropped and the loop
      // goes on.
      if (c.GetPhysicalDeviceImageFormatProperties2(pdev, &fi, &ifp) != VK_SUCCESS)
         continue;
      const VkExtent3D &max = ifp.imageFormatProperties.maxExtent;
      if (max.width < info->imageExtent.width || max.height < info->imageExtent.height)
         continue;
      // Compacts in place: kept never exceeds i, so only entries already examined are overwritten.
      // If the second of three is rejected, the third moves to slot 1 and the count becomes 2;
      // what lies past the count is stale.
      props[kept++] = props[i];
   }
   out->modifier_prop_count = kept;
   return VK_SUCCESS;
}

static bool wsi_modifier_kept(const wsi_image_info *info, uint64_t modifier)
{
   for (uint32_t i = 0; i < info->modifier_prop_count; i++) {
      if (info->modifier_props[i].drmFormatModifier == modifier)
         return true;
   }
   return false;
}

// The first of the consumer's lists with a usable modifier decides.
static VkResult wsi_choose_modifiers(const wsi_swapchain_obj *chain,
                                     const wsi_drm_image_params *params, wsi_image_info *out)
{
   uint32_t longest = 0;
   // One array sized for the longest list serves every list, since n restarts at 0 for each. Lists
   // of 2 and 5 modifiers need room for 5.
   for (uint32_t l = 0; l < params->num_modifier_lists; l++)
      longest = params->num_modifiers[l] > longest ? params->num_modifiers[l] : longest;
   auto *chosen = (uint64_t *)vk_alloc(&chain->alloc, sizeof(uint64_t) * (longest ? longest : 1),
                                       8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!chosen)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   for (uint32_t l = 0; l < params->num_modifier_lists; l++) {
      uint32_t n = 0;
      for (uint32_t m = 0; m < params->num_modifiers[l]; m++) {
         // Keeps the consumer's order within the list, not the driver's order in modifier_props.
         if (wsi_modifier_kept(out, params->modifiers[l][m]))
            chosen[n++] = params->modifiers[l][m];
      }
      if (n == 0)
         continue;
      out->create.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
      // Put at the head of the create chain, with the earlier chain behind it. create.pNext now
      // points into out itself, so out must stay at the same address until the images are created.
      // The chosen array is referenced from here and is not freed on this path.
      out->drm_mod_list = {VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_LIST_CREATE_INFO_EXT,
                           out->create.pNext, n, chosen};
      out->create.pNext = &out->drm_mod_list;
      out->create_mem = wsi_native_image_create_mem;
      return VK_SUCCESS;
   }
   vk_free(&chain->alloc, chosen);
   // No image of the swapchain could be made with any modifier the consumer takes.
   return VK_ERROR_INITIALIZATION_FAILED;
}

// Fills out for one of three cases: a copy through a linear buffer, a native image in the driver's
// scanout layout, or a native image with a modifier. If choosing modifiers fails, out is freed
// here, so the caller must not use it after an error.
VkResult wsi_configure_drm_image(const wsi_swapchain_obj *chain,
                                 const VkSwapchainCreateInfoKHR *info,
                                 const wsi_drm_image_params *params, wsi_image_info *out)
{
   if (chain->blit_type == WSI_BLIT_BUFFER) {
      // No external handle type is passed, because the image itself is never exported in this
      // case; only the linear buffer it is copied to is.
      VkResult result = wsi_image_info_setup(chain, info, 0, out);
      if (result != VK_SUCCESS)
         return result;
      out->explicit_sync = params->explicit_sync;
      wsi_configure_linear_buffer(chain, info, 256, 4096, out);
      out->select_image_memory_type = wsi_select_device_local_type;
      // The image stays in device-local memory either way; only the copy's target moves to a
      // non-local type when a different GPU will read it.
      out->select_blit_dst_memory_type =
         params->same_gpu ? wsi_select_device_local_type : wsi_select_non_local_type;
      out->create_mem = wsi_prime_image_create_mem;
      // A consumer that gave modifier lists is told explicitly that the buffer is linear; one that
      // gave none gets the invalid modifier, meaning that no modifier is stated.
      out->prime_use_linear_modifier = params->num_modifier_lists > 0;
      return VK_SUCCESS;
   }
   VkResult result =
      wsi_image_info_setup(chain, info, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, out);
   if (result != VK_SUCCESS)
      return result;
   out->explicit_sync = params->explicit_sync;
   if (params->num_modifier_lists == 0) {
      out->wsi.scanout = true;
      out->create_mem = wsi_native_image_create_mem;
      return VK_SUCCESS;
   }
   result = wsi_keep_usable_modifiers(chain, info, out);
   if (result == VK_SUCCESS)
      result = wsi_choose_modifiers(chain, params, out);
   if (result != VK_SUCCESS)
      wsi_image_info_free(chain, out);
   return result;
}

static uint32_t wsi_first_device_local(const wsi_device_state *wsi, uint32_t type_bits)
{
   return wsi_select_device_local_type(wsi, type_bits);
}

// Allocates and exports the image's memory, then records the plane layout the consumer needs to
// import it. Errors return at once and release nothing, so memory or a descriptor already stored
// in image is left for the caller to clean up.
VkResult wsi_native_image_create_mem(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                     wsi_image_obj *image)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   VkMemoryRequirements reqs;
   c.GetImageMemoryRequirements(chain->device, image->image, &reqs);
   // The first flag is set only when neither a dma-buf semaphore nor explicit sync takes care of
   // ordering; the second is set when the semaphore exists. With explicit sync and no semaphore
   // both are false.
   wsi_memory_allocate_record wsi_rec = {WSI_STYPE_MEMORY_ALLOCATE, nullptr,
                                         !chain->dma_buf_semaphore && !info->explicit_sync,
                                         chain->dma_buf_semaphore != 0};
   VkExportMemoryAllocateInfo exp = {VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO, &wsi_rec,
                                     VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT};
   // The chain runs from the dedicated record through the export record to the driver's own
   // record. Dedicating the allocation ties the exported memory to this one image.
   VkMemoryDedicatedAllocateInfo dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO,
                                              &exp, image->image, VK_NULL_HANDLE};
   VkMemoryAllocateInfo ainfo = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &dedicated, reqs.size,
                                 wsi_first_device_local(chain->wsi, reqs.memoryTypeBits)};
   VkResult result = c.AllocateMemory(chain->device, &ainfo, &chain->alloc, &image->memory);
   if (result != VK_SUCCESS)
      return result;
   if (!c.GetMemoryFdKHR)
      return VK_ERROR_FEATURE_NOT_PRESENT;
   VkMemoryGetFdInfoKHR fd_info = {VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR, nullptr,
                                   image->memory, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT};
   result = c.GetMemoryFdKHR(chain->device, &fd_info, &image->dma_buf_fd);
   if (result != VK_SUCCESS)
      return result;

   // The count is nonzero only if wsi_choose_modifiers picked a list, so this also tells modifier
   // tiling from the scanout layout.
   if (info->drm_mod_list.drmFormatModifierCount > 0) {
      VkImageDrmFormatModifierPropertiesEXT mod = {
         VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_PROPERTIES_EXT};
      // The driver picks one modifier from the list at image creation, so the actual choice has to
      // be asked for before the layout can be described.
      result = c.GetImageDrmFormatModifierPropertiesEXT(chain->device, image->image, &mod);
      if (result != VK_SUCCESS)
         return result;
      image->drm_modifier = mod.drmFormatModifier;
      uint32_t planes = 0;
      bool known = false;
      for (uint32_t i = 0; i < info->modifier_prop_count; i++) {
         if (info->modifier_props[i].drmFormatModifier == mod.drmFormatModifier) {
            planes = info->modifier_props[i].drmFormatModifierPlaneCount;
            known = true;
         }
      }
      // A modifier the driver never offered, or more planes than a dma-buf carries, is a
      // driver fault: refuse the image rather than describe it wrongly.
      if (!known || planes > 4)
         return VK_ERROR_INITIALIZATION_FAILED;
      image->num_planes = planes;
      for (uint32_t p = 0; p < planes; p++) {
         // Plane aspects are consecutive bits, so shifting the plane 0 bit selects the others: p =
         // 2 gives VK_IMAGE_ASPECT_MEMORY_PLANE_2_BIT_EXT. With modifier tiling, layouts are
         // queried by memory plane and not by the colour aspect used below.
         VkImageSubresource sub = {
            (VkImageAspectFlags)(VK_IMAGE_ASPECT_MEMORY_PLANE_0_BIT_EXT << p), 0, 0};
         VkSubresourceLayout layout;
         c.GetImageSubresourceLayout(chain->device, image->image, &sub, &layout);
         image->sizes[p] = (uint32_t)layout.size;
         image->offsets[p] = (uint32_t)layout.offset;
         image->row_pitches[p] = (uint32_t)layout.rowPitch;
      }
      return VK_SUCCESS;
   }
   VkImageSubresource sub = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
   VkSubresourceLayout layout;
   c.GetImageSubresourceLayout(chain->device, image->image, &sub, &layout);
   // Without a modifier list, the layout is private to the driver, so the consumer is told that no
   // modifier is stated and gets a single plane.
   image->drm_modifier = WSI_DRM_FORMAT_MOD_INVALID;
   image->num_planes = 1;
   image->sizes[0] = (uint32_t)layout.size;
   image->offsets[0] = 0;
   image->row_pitches[0] = (uint32_t)layout.rowPitch;
   return VK_SUCCESS;
}

// Exports the memory of the linear copy, blit_memory, and not that of the image the application
// renders to. wsi_create_blit_buffer_memory must come first, as it provides the memory the export
// names.
VkResult wsi_prime_image_create_mem(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                    wsi_image_obj *image)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   VkResult result = wsi_create_blit_buffer_memory(chain, info, image,
                                                   VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT);
   if (result != VK_SUCCESS)
      return result;
   if (!c.GetMemoryFdKHR)
      return VK_ERROR_FEATURE_NOT_PRESENT;
   VkMemoryGetFdInfoKHR fd_info = {VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR, nullptr,
                                   image->blit_memory,
                                   VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT};
   result = c.GetMemoryFdKHR(chain->device, &fd_info, &image->dma_buf_fd);
   if (result != VK_SUCCESS)
      return result;
   image->drm_modifier =
      info->prime_use_linear_modifier ? WSI_DRM_FORMAT_MOD_LINEAR : WSI_DRM_FORMAT_MOD_INVALID;
   return VK_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Implicit sync

static bool wsi_errno_means_unsupported(int err)
{
   // Errors taken to mean that the kernel or descriptor lacks sync-file support. Callers turn them
   // into a quiet fallback, while other errors are logged.
   return err == EBADF || err == ENOTTY || err == ENOSYS;
}

// Returns 0 or a positive errno value. The descriptor is written only on success and then belongs
// to the caller, who must close it. Asking for both read and write makes the fence cover readers
// as well as writers of the buffer.
static int wsi_dma_buf_export_sync_file(int dma_buf_fd, int *sync_file)
{
   wsi_dma_buf_sync_file arg = {WSI_DMA_BUF_SYNC_RW, -1};
   if (ioctl(dma_buf_fd, WSI_DMA_BUF_IOCTL_EXPORT_SYNC_FILE, &arg) != 0)
      return errno;
   *sync_file = arg.fd;
   return 0;
}

static int wsi_dma_buf_import_sync_file(int dma_buf_fd, int sync_file)
{
   wsi_dma_buf_sync_file arg = {WSI_DMA_BUF_SYNC_RW, sync_file};
   return ioctl(dma_buf_fd, WSI_DMA_BUF_IOCTL_IMPORT_SYNC_FILE, &arg) != 0 ? errno : 0;
}

// Tries a real round trip on a small throwaway allocation: export a sync file from its dma-buf,
// then import the same file back. Both directions must work, because presenting needs the import
// and acquiring needs the export.
static bool wsi_run_sync_file_probe(const wsi_device_state *wsi, VkDevice device)
{
   const wsi_device_cmds &c = wsi->cmds;
   if (!c.GetMemoryFdKHR ||
       !(wsi->binary_sem_export_types & VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT))
      return false;
   VkExportMemoryAllocateInfo exp = {VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO, nullptr,
                                     VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT};
   VkMemoryAllocateInfo ainfo = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &exp, 4096, 0};
   VkDeviceMemory memory = VK_NULL_HANDLE;
   if (c.AllocateMemory(device, &ainfo, nullptr, &memory) != VK_SUCCESS)
      return false;
   bool usable = false;
   int dma_buf = -1, sync_file = -1;
   VkMemoryGetFdInfoKHR fd_info = {VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR, nullptr, memory,
                                   VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT};
   if (c.GetMemoryFdKHR(device, &fd_info, &dma_buf) == VK_SUCCESS) {
      int err = wsi_dma_buf_export_sync_file(dma_buf, &sync_file);
      if (err) {
         if (!wsi_errno_means_unsupported(err))
            util_log_emit(UTIL_LOG_ERROR, "ZORN", "ZORN: failed to export sync file '%s'",
                          strerror(err));
      } else if ((err = wsi_dma_buf_import_sync_file(dma_buf, sync_file)) != 0) {
         if (!wsi_errno_means_unsupported(err))
            util_log_emit(UTIL_LOG_ERROR, "ZORN", "ZORN: failed to import sync file '%s'",
                          strerror(err));
      } else {
         usable = true;
      }
   }
   // Reached on success and failure alike; -1 marks a descriptor that was never opened.
   if (sync_file >= 0)
      close(sync_file);
   if (dma_buf >= 0)
      close(dma_buf);
   c.FreeMemory(device, memory, nullptr);
   return usable;
}

bool wsi_sync_file_usable(wsi_device_state *wsi, VkDevice device)
{
   int32_t probe = wsi->sync_file_probe.load(std::memory_order_acquire);
   if (probe == 0) {
      // Zero is reserved for "not probed yet", and VK_SUCCESS is itself zero, so results are
      // stored minus one: success becomes -1 and VK_ERROR_FEATURE_NOT_PRESENT (-8) becomes -9.
      probe = wsi_run_sync_file_probe(wsi, device) ? VK_SUCCESS - 1
                                                   : VK_ERROR_FEATURE_NOT_PRESENT - 1;
      // Two threads probing at once compute the same outcome; the first store stays.
      int32_t expected = 0;
      wsi->sync_file_probe.compare_exchange_strong(expected, probe, std::memory_order_acq_rel);
      // Reads the value back so that a thread that lost the exchange returns the stored outcome
      // and not its own.
      probe = wsi->sync_file_probe.load(std::memory_order_acquire);
   }
   return probe == VK_SUCCESS - 1;
}

// Success does not imply that a semaphore exists: with explicit sync or without sync-file support,
// dma_buf_semaphore is left untouched. Other code must test the handle and not this result.
VkResult wsi_swapchain_sync_file_setup(wsi_swapchain_obj *chain)
{
   if (chain->image_info.explicit_sync || !wsi_sync_file_usable(chain->wsi, chain->device))
      return VK_SUCCESS;
   VkExportSemaphoreCreateInfo exp = {VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO, nullptr,
                                      VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT};
   VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &exp};
   return chain->wsi->cmds.CreateSemaphore(chain->device, &info, &chain->alloc,
                                           &chain->dma_buf_semaphore);
}

// Moves the fence of the finished or pending rendering from the chain's semaphore into the image's
// dma-buf, where a consumer using implicit sync will wait for it. A signal of dma_buf_semaphore
// must already have been submitted, as a sync-file export requires. The export also resets the
// semaphore, which lets one semaphore serve every image in turn.
VkResult wsi_image_import_render_sync(const wsi_swapchain_obj *chain, wsi_image_obj *image)
{
   VkSemaphoreGetFdInfoKHR info = {VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR, nullptr,
                                   chain->dma_buf_semaphore,
                                   VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT};
   int sync_file = -1;
   VkResult result = chain->wsi->cmds.GetSemaphoreFdKHR(chain->device, &info, &sync_file);
   if (result != VK_SUCCESS)
      return result;
   const int err = wsi_dma_buf_import_sync_file(image->dma_buf_fd, sync_file);
   if (err) {
      if (wsi_errno_means_unsupported(err)) {
         result = VK_ERROR_FEATURE_NOT_PRESENT;
      } else {
         util_log_emit(UTIL_LOG_ERROR, "ZORN", "ZORN: failed to import sync file '%s'",
                       strerror(err));
         result = VK_ERROR_OUT_OF_HOST_MEMORY;
      }
   }
   // The dma-buf keeps its own reference to the fence, so the descriptor is closed whether or not
   // the import worked.
   if (sync_file >= 0)
      close(sync_file);
   return result;
}

// The first sync kind of the physical device with the features and a sync-file import.
static const vk_sync_kind *wsi_sync_file_kind(VkDevice device, uint32_t features)
{
   const vk_device_obj *dev = vk_device_from_handle(device);
   const vk_sync_kind *const *kinds = dev->physical->supported_sync_kinds;
   for (uint32_t i = 0; kinds && kinds[i]; i++) {
      if ((kinds[i]->features & features) == features && kinds[i]->import_sync_file)
         return kinds[i];
   }
   return nullptr;
}

// Does not take over sync_file; both callers close it afterwards. On failure the new sync object
// is deleted and out is not written.
static VkResult wsi_sync_from_file(VkDevice device, const vk_sync_kind *kind, int sync_file,
                                   vk_sync_obj **out)
{
   vk_device_obj *dev = vk_device_from_handle(device);
   vk_sync_obj *sync = nullptr;
   VkResult result = vk_sync_new(dev, kind, sync_flag_shareable, 0, &sync);
   if (result != VK_SUCCESS)
      return result;
   result = vk_sync_import_sync_file(dev, sync, sync_file);
   if (result != VK_SUCCESS) {
      vk_sync_delete(dev, sync);
      return result;
   }
   *out = sync;
   return VK_SUCCESS;
}

// Wraps the fences now attached to the image's dma-buf in a sync object, so that an acquire can
// wait for the consumer's use to end. VK_ERROR_FEATURE_NOT_PRESENT reports that this route is
// unavailable, as distinct from the out-of-memory code used for unexpected ioctl errors.
VkResult wsi_image_export_implicit_sync(const wsi_swapchain_obj *chain, const wsi_image_obj *image,
                                        uint32_t required_features, vk_sync_obj **out)
{
   if (image->dma_buf_fd < 0 || !wsi_sync_file_usable(chain->wsi, chain->device))
      return VK_ERROR_FEATURE_NOT_PRESENT;
   const vk_sync_kind *kind = wsi_sync_file_kind(chain->device, required_features);
   if (!kind)
      return VK_ERROR_FEATURE_NOT_PRESENT;
   int sync_file = -1;
   const int err = wsi_dma_buf_export_sync_file(image->dma_buf_fd, &sync_file);
   if (err) {
      if (wsi_errno_means_unsupported(err))
         return VK_ERROR_FEATURE_NOT_PRESENT;
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "ZORN: failed to export sync file '%s'",
                    strerror(err));
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   const VkResult result = wsi_sync_from_file(chain->device, kind, sync_file, out);
   close(sync_file);
   return result;
}

// ---------------------------------------------------------------------------------------------
// Explicit sync

bool wsi_explicit_sync_available(const wsi_device_state *wsi)
{
   return !wsi->sw && wsi->has_timeline_semaphore &&
          (wsi->timeline_sem_export_types & VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT);
}

static util_syncobj_provider *wsi_provider(const wsi_swapchain_obj *chain)
{
   return vk_device_from_handle(chain->device)->syncobj_provider;
}

// Creates, for acquire and for release, a timeline semaphore starting at 0 and a kernel handle to
// the same sync object. An error can leave the records half filled;
// wsi_image_explicit_sync_release checks each field separately and can clean up that state.
VkResult wsi_image_explicit_sync_setup(const wsi_swapchain_obj *chain, wsi_image_obj *image)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   for (wsi_explicit_sync_rec &rec : image->explicit_sync) {
      VkExportSemaphoreCreateInfo exp = {VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO, nullptr,
                                         VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT};
      VkSemaphoreTypeCreateInfo type = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, &exp,
                                        VK_SEMAPHORE_TYPE_TIMELINE, 0};
      VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
      VkResult result = c.CreateSemaphore(chain->device, &info, &chain->alloc, &rec.semaphore);
      if (result != VK_SUCCESS)
         return result;
      VkSemaphoreGetFdInfoKHR fd_info = {VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR, nullptr,
                                         rec.semaphore,
                                         VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT};
      result = c.GetSemaphoreFdKHR(chain->device, &fd_info, &rec.fd);
      if (result != VK_SUCCESS)
         return result;
   }
   util_syncobj_provider *p = wsi_provider(chain);
   for (wsi_explicit_sync_rec &rec : image->explicit_sync) {
      if (!p || p->fd_to_handle(p, rec.fd, &rec.handle) != 0)
         return VK_ERROR_FEATURE_NOT_PRESENT;
      // Matches the semaphore's initial value; the acquire and wait code reads a release timeline
      // of 0 as "never presented".
      rec.timeline = 0;
   }
   return VK_SUCCESS;
}

// Each field is reset after its release, so a second call does nothing. An unused fd must be -1
// beforehand, because 0 counts as an open descriptor and would be closed.
void wsi_image_explicit_sync_release(const wsi_swapchain_obj *chain, wsi_image_obj *image)
{
   util_syncobj_provider *p = wsi_provider(chain);
   for (wsi_explicit_sync_rec &rec : image->explicit_sync) {
      if (rec.handle && p)
         p->destroy(p, rec.handle);
      rec.handle = 0;
      if (rec.fd >= 0)
         close(rec.fd);
      rec.fd = -1;
      if (rec.semaphore)
         chain->wsi->cmds.DestroySemaphore(chain->device, rec.semaphore, &chain->alloc);
      rec.semaphore = VK_NULL_HANDLE;
   }
}

// The error number comes in as an argument so that it is read right after the failing call, before
// other calls can change errno. The recorded line is this helper's own, so the text in what is
// what tells the failures apart.
static VkResult wsi_merge_error(const wsi_swapchain_obj *chain, const char *what, int err)
{
   return vk_report_result_error(vk_device_from_handle(chain->device),
                                 VK_ERROR_OUT_OF_DEVICE_MEMORY, WSI_DRM_FILE, __LINE__,
                                 "%s. Errno: %d - %s", what, err, strerror(err));
}

// Builds one sync object that signals when both the acquire and the release point of the image's
// last present have been reached. The unnamed feature argument is ignored: the kind is always
// chosen for CPU waiting. Both points need a fence attached already, or the transfer fails.
VkResult wsi_image_merged_acquire_sync(const wsi_swapchain_obj *chain, const wsi_image_obj *image,
                                       uint32_t, vk_sync_obj **out)
{
   vk_device_obj *dev = vk_device_from_handle(chain->device);
   const vk_sync_kind *kind = wsi_sync_file_kind(chain->device, sync_feat_cpu_wait);
   if (!kind)
      return VK_ERROR_FEATURE_NOT_PRESENT;
   if (image->explicit_sync[WSI_ES_RELEASE].timeline == 0) {
      // Never presented: the image is free already.
      vk_sync_obj *sync = nullptr;
      // The caller still expects an object to wait on, so it gets a fresh one that is signalled at
      // once.
      VkResult result = vk_sync_new(dev, kind, sync_flag_shareable, 0, &sync);
      if (result == VK_SUCCESS)
         result = vk_sync_signal_value(dev, sync, 0);
      if (result != VK_SUCCESS) {
         if (sync)
            vk_sync_delete(dev, sync);
         return result;
      }
      *out = sync;
      return VK_SUCCESS;
   }

   util_syncobj_provider *p = wsi_provider(chain);
   uint32_t temp[2] = {0, 0};
   int files[2] = {-1, -1};
   int merged = -1;
   VkResult result = VK_SUCCESS;
   for (uint32_t i = 0; i < 2 && result == VK_SUCCESS; i++) {
      const wsi_explicit_sync_rec &rec = image->explicit_sync[i];
      if (p->create(p, 0, &temp[i]) != 0)
         result = wsi_merge_error(chain, "Failed to create temp syncobj", errno);
      else if (p->transfer(p, temp[i], 0, rec.handle, rec.timeline, 0) != 0)
         result = wsi_merge_error(
            chain, "Failed to transfer syncobj. Was the timeline point materialized?", errno);
      else if (p->export_sync_file(p, temp[i], &files[i]) != 0)
         result = wsi_merge_error(chain, "Failed to export sync file", errno);
   }
   if (result == VK_SUCCESS) {
      wsi_sync_merge_data merge = {};
      strcpy(merge.name, "acquire merged sync");
      merge.fd2 = files[1];
      merge.fence = -1;
      int ret;
      // The merge is repeated if a signal interrupts it or the kernel asks for another try; only
      // other errors count as failure.
      do {
         ret = ioctl(files[0], WSI_SYNC_IOC_MERGE, &merge);
      } while (ret == -1 && (errno == EINTR || errno == EAGAIN));
      if (ret != 0)
         result = wsi_merge_error(chain, "Failed to merge acquire + release sync timelines", errno);
      else
         merged = merge.fence;
   }
   if (result == VK_SUCCESS)
      result = wsi_sync_from_file(chain->device, kind, merged, out);
   // Runs on all paths after the loop above starts. A handle of 0 or a descriptor of -1 marks
   // something never created, so stopping after the first record cleans up correctly.
   for (uint32_t i = 0; i < 2; i++) {
      if (temp[i])
         p->destroy(p, temp[i]);
      if (files[i] >= 0)
         close(files[i]);
   }
   if (merged >= 0)
      close(merged);
   return result;
}

// Status bits of a candidate image: 4 rendering done, 2 released, 1 release submitted.
static uint32_t wsi_release_status(util_syncobj_provider *p, const wsi_image_obj *image)
{
   const wsi_explicit_sync_rec &acq = image->explicit_sync[WSI_ES_ACQUIRE];
   const wsi_explicit_sync_rec &rel = image->explicit_sync[WSI_ES_RELEASE];
   if (rel.timeline == 0)
      return 7;
   uint32_t handles[2] = {acq.handle, rel.handle};
   uint64_t points[2] = {0, 0};
   // A failed query yields status 0, which matches no mask, so the image is not picked at once but
   // still takes part in the blocking wait.
   if (p->query(p, handles, points, 2, 0) != 0)
      return 0;
   uint32_t status = points[0] >= acq.timeline ? 4 : 0;
   // A release point that has been reached was necessarily submitted, so both bits are set: 2 + 1
   // = 3.
   if (points[1] >= rel.timeline) {
      status |= 3;
   } else if (p->timeline_wait) {
      uint32_t h = rel.handle;
      uint64_t pt = rel.timeline;
      // A deadline of 0 lies in the past, so this only polls whether a fence is attached to the
      // release point.
      if (p->timeline_wait(p, &h, &pt, 1, 0, WSI_SYNCOBJ_WAIT_AVAILABLE, nullptr) == 0)
         status |= 1;
   }
   return status;
}

// Picks an image that is not acquired, first by polling and then by blocking until some release
// point gets a fence. Success may therefore mean that the release is only submitted and not yet
// reached, so the caller must still wait on the image's sync before reusing it. chosen is written
// only on success.
VkResult wsi_drm_wait_image_release(wsi_swapchain_obj *chain, uint32_t count,
                                    wsi_image_obj *const *images, uint64_t timeout,
                                    uint32_t *chosen)
{
   util_syncobj_provider *p = wsi_provider(chain);
   uint32_t fixed_index[8], fixed_status[8], fixed_handle[8];
   uint64_t fixed_point[8];
   uint32_t *index = fixed_index, *status = fixed_status, *handle = fixed_handle;
   uint64_t *point = fixed_point;
   void *heap = nullptr;
   if (count > 8) {
      // One block holds all four arrays, with the 64-bit points first so that they stay aligned.
      // For 10 images it is 200 bytes: points at 0, index at 80, status at 120 and handle at 160.
      heap = vk_alloc(&chain->alloc, count * (3 * sizeof(uint32_t) + sizeof(uint64_t)), 8,
                      VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
      if (!heap)
         return VK_ERROR_OUT_OF_HOST_MEMORY;
      point = (uint64_t *)heap;
      index = (uint32_t *)(point + count);
      status = index + count;
      handle = status + count;
   }
   uint32_t n = 0;
   for (uint32_t i = 0; i < count; i++) {
      // index maps the compact candidate number k back to the caller's image number; the arrays
      // below use k. With images 0 and 2 acquired out of four, index holds 1 and 3.
      if (!images[i]->acquired)
         index[n++] = i;
   }
   // Stands when no candidate exists, for example when every image is acquired; the function then
   // returns without waiting.
   VkResult result = timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
   bool decided = false;
   if (n > 0) {
      for (uint32_t k = 0; k < n; k++)
         status[k] = wsi_release_status(p, images[index[k]]);
      // Tried from best to worst: everything done, then rendering done with the release submitted,
      // then released, then merely submitted. With statuses 3 and 5, mask 7 matches neither and
      // mask 5 picks the second. Status 4 alone matches none, because its release has no fence
      // yet.
      static const uint32_t masks[] = {7, 5, 3, 1};
      for (uint32_t mask : masks) {
         int32_t best = -1;
         for (uint32_t k = 0; k < n; k++) {
            if ((status[k] & mask) == mask &&
                (best < 0 ||
                 images[index[k]]->present_serial < images[index[best]]->present_serial))
               best = (int32_t)k;
         }
         if (best >= 0) {
            *chosen = index[best];
            result = VK_SUCCESS;
            decided = true;
            break;
         }
      }
   }
   if (n > 0 && !decided && p->timeline_wait) {
      for (uint32_t k = 0; k < n; k++) {
         handle[k] = images[index[k]]->explicit_sync[WSI_ES_RELEASE].handle;
         point[k] = images[index[k]]->explicit_sync[WSI_ES_RELEASE].timeline;
      }
      const int64_t now = util_time_now_ns();
      // The wait takes an absolute time, so the relative timeout is added to now. The comparison
      // avoids signed overflow: an infinite timeout of UINT64_MAX becomes INT64_MAX, while now =
      // 1000 and timeout = 500 gives 1500.
      const int64_t deadline =
         timeout > (uint64_t)(INT64_MAX - now) ? INT64_MAX : now + (int64_t)timeout;
      uint32_t first = 0;
      // Returns as soon as any one of the n release points has a fence, and first receives that
      // candidate's number, which still has to go through index.
      const int ret = p->timeline_wait(p, handle, point, n, deadline, WSI_SYNCOBJ_WAIT_AVAILABLE,
                                       &first);
      if (ret == 0) {
         *chosen = index[first < n ? first : 0];
         result = VK_SUCCESS;
      } else if (ret == -ETIME || errno == ETIME) {
         // Running out of time is an ordinary result, reported as VK_NOT_READY to a caller that
         // asked only for a poll. Any other wait error makes the swapchain out of date.
         result = timeout == 0 ? VK_NOT_READY : VK_TIMEOUT;
      } else {
         result = VK_ERROR_OUT_OF_DATE_KHR;
      }
   }
   vk_free(&chain->alloc, heap);
   return result;
}

// Compares the PCI address behind the descriptor with the physical device's own. Devices on other
// buses give false, as does a descriptor that libdrm cannot identify.
bool wsi_drm_fd_same_device(VkPhysicalDevice pdevice, int drm_fd)
{
   const wsi_device_state *wsi = vk_physical_device_from_handle(pdevice)->wsi;
   drmDevicePtr dev = nullptr;
   if (!wsi || drmGetDevice2(drm_fd, 0, &dev) != 0)
      return false;
   bool same = false;
   // businfo is a union, so its pci member may be read only after the bus type is checked.
   if (dev->bustype == DRM_BUS_PCI) {
      const drmPciBusInfo *bus = dev->businfo.pci;
      // All four parts must match; 0000:03:00.0 and 0000:03:00.1 differ only in the function and
      // count as different devices.
      same = bus->domain == wsi->pci_bus_info.pciDomain && bus->bus == wsi->pci_bus_info.pciBus &&
             bus->dev == wsi->pci_bus_info.pciDevice && bus->func == wsi->pci_bus_info.pciFunction;
   }
   drmFreeDevice(&dev);
   return same;
}
