// Swapchain images: the image configuration shared by a swapchain's images, CPU images, the linear
// blit buffer and the command buffers that copy into it, the memory-type selectors and the
// per-image timestamp resources of present timing.

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "util/format/format_desc.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/wsi/wsi_common.h"

// Builds the images a swapchain hands out and takes them apart again. A configure function fills a
// wsi_image_info with the Vulkan create info and with callbacks for memory and finishing;
// wsi_image_new then runs these per image: create, create_mem, bind, finish_create, explicit sync.
// Images that the reader cannot use directly are copied into a linear buffer by command buffers
// recorded once and resubmitted at each present. State gathers in wsi_image_obj, zeroed first, so
// that wsi_image_release can also undo a half-built image. The info record holds pointers into
// itself and must stay at its address while its create info is in use.
static uint32_t wsi_align(uint32_t v, uint32_t a)
{
   return a ? (v + a - 1) / a * a : v;
}

// Rounds up to a multiple of a, which need not be a power of two; an alignment of 0 leaves v as it
// is. For example 5000 with 4096 gives 9095 / 4096 = 2, so 8192.
static uint64_t wsi_align64(uint64_t v, uint64_t a)
{
   return a ? (v + a - 1) / a * a : v;
}

// The size of shared memory that the device imports as a host allocation: the bytes the image
// or buffer needs, in whole multiples of the import alignment (pages), which an import must be.
static uint64_t wsi_host_import_size(const wsi_device_state *wsi, uint64_t bytes)
{
   return wsi_align64(bytes, wsi->host_pointer_align);
}

// The result is at least 1, even for a format without a description or with blocks under 8 bits,
// so callers may divide by it. A 32-bit block gives 4. The optional described flag tells a real
// size of 1 from the fallback.
uint32_t wsi_format_bytes_per_pixel(VkFormat format, bool *described)
{
   const util_pixel_format_desc *desc = util_format_lookup_desc(vk_format_to_internal_format(format));
   if (described)
      *described = desc != nullptr;
   if (!desc || desc->block.bits < 8)
      return 1;
   return desc->block.bits / 8;
}

// Frees the arrays the record owns, with the same swapchain allocator that wsi_image_info_setup
// used for them. The casts are needed because the Vulkan structures declare these pointers const.
// Each pointer is cleared so that the record does not keep a dangling address.
void wsi_image_info_free(const wsi_swapchain_obj *chain, wsi_image_info *info)
{
   const VkAllocationCallbacks *alloc = &chain->alloc;
   vk_free(alloc, (void *)info->create.pQueueFamilyIndices);
   info->create.pQueueFamilyIndices = nullptr;
   vk_free(alloc, (void *)info->format_list.pViewFormats);
   info->format_list.pViewFormats = nullptr;
   vk_free(alloc, (void *)info->drm_mod_list.pDrmFormatModifiers);
   info->drm_mod_list.pDrmFormatModifiers = nullptr;
   vk_free(alloc, info->modifier_props);
   info->modifier_props = nullptr;
}

// Puts a record at the head of the create info's pNext chain, relying on the sType and pNext pair
// that starts every chainable Vulkan structure. The record's old pNext is overwritten, and its
// address is stored, so it must live as long as the create info.
template <typename T>
static void wsi_chain_push(VkImageCreateInfo *create, T *record)
{
   auto *rec = (VkBaseOutStructure *)record;
   rec->pNext = (VkBaseOutStructure *)create->pNext;
   create->pNext = record;
}

// Resets the whole record and fills in what all image kinds share, so it has to run before the
// code that adds usage bits, strides or callbacks. After success the record owns its arrays and
// wsi_image_info_free must release them. On failure it holds none.
VkResult wsi_image_info_setup(const wsi_swapchain_obj *chain,
                              const VkSwapchainCreateInfoKHR *info,
                              VkExternalMemoryHandleTypeFlags handle_types, wsi_image_info *out)
{
   const VkAllocationCallbacks *alloc = &chain->alloc;
   // out may be the swapchain's own record, whose image type the set-up stored already.
   const wsi_image_type type = chain->image_info.image_type;
   *out = wsi_image_info{};
   out->image_type = type;

   const bool concurrent = info->imageSharingMode == VK_SHARING_MODE_CONCURRENT;
   // An exclusive image gets a one-entry list whose zeroed element names family 0. A concurrent
   // one copies the caller's list; with a count of 0 one element is still allocated, so that a
   // null pointer can only mean that memory ran out.
   const uint32_t family_count = concurrent ? info->queueFamilyIndexCount : 1;
   auto *families = (uint32_t *)vk_zalloc(alloc, sizeof(uint32_t) * (family_count ? family_count : 1),
                                          4, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!families)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   if (concurrent && family_count)
      memcpy(families, info->pQueueFamilyIndices, sizeof(uint32_t) * family_count);

   const bool protect = info->flags & VK_SWAPCHAIN_CREATE_PROTECTED_BIT_KHR;
   VkImageCreateInfo &c = out->create;
   c = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
   c.flags = VK_IMAGE_CREATE_ALIAS_BIT | (protect ? VK_IMAGE_CREATE_PROTECTED_BIT : 0);
   c.imageType = VK_IMAGE_TYPE_2D;
   c.format = info->imageFormat;
   c.extent = {info->imageExtent.width, info->imageExtent.height, 1};
   c.mipLevels = 1;
   c.arrayLayers = 1;
   c.samples = VK_SAMPLE_COUNT_1_BIT;
   c.tiling = VK_IMAGE_TILING_OPTIMAL;
   c.usage = info->imageUsage;
   c.sharingMode = info->imageSharingMode;
   c.queueFamilyIndexCount = family_count;
   c.pQueueFamilyIndices = families;
   c.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
   out->color_space = info->imageColorSpace;

   // A mask of 0 means that the image's memory is not external, and the record is then left out of
   // the chain.
   if (handle_types) {
      out->ext_mem = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO, nullptr, handle_types};
      wsi_chain_push(&c, &out->ext_mem);
   }
   const auto *compression = vk_chain_find<VkImageCompressionControlEXT>(
      info->pNext, VK_STRUCTURE_TYPE_IMAGE_COMPRESSION_CONTROL_EXT);
   if (compression) {
      // The structure is copied because the application's chain need not outlive the swapchain
      // creation, while this record is used again for each image. Its pNext, which pointed into
      // the application's chain, is cut before the copy joins this one.
      out->compression = *compression;
      out->compression.pNext = nullptr;
      wsi_chain_push(&c, &out->compression);
   }
   // Both flags start false. The chain holds the address of out->wsi, so a configure function that
   // sets blit_src later still changes what CreateImage sees.
   out->wsi = {WSI_STYPE_IMAGE_CREATE, nullptr, false, false};
   wsi_chain_push(&c, &out->wsi);

   if (info->flags & VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR) {
      // The flags are assigned anew rather than added to, so the alias and protected bits have to
      // be repeated here. Extended usage permits usage bits that the image format lacks but a view
      // format supports.
      c.flags = VK_IMAGE_CREATE_ALIAS_BIT | VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT |
                VK_IMAGE_CREATE_EXTENDED_USAGE_BIT | (protect ? VK_IMAGE_CREATE_PROTECTED_BIT : 0);
      const auto *list = vk_chain_find<VkImageFormatListCreateInfo>(
         info->pNext, VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO);
      // Without a format list the image is still mutable; it just carries no list in its chain.
      if (list) {
         const uint32_t n = list->viewFormatCount;
         auto *formats = (VkFormat *)vk_alloc(alloc, sizeof(VkFormat) * (n ? n : 1), 4,
                                              VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
         if (!formats) {
            // The family array is already owned by out at this point, so it is released before the
            // error goes back.
            wsi_image_info_free(chain, out);
            return VK_ERROR_OUT_OF_HOST_MEMORY;
         }
         if (n)
            memcpy(formats, list->pViewFormats, sizeof(VkFormat) * n);
         out->format_list = {VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO, nullptr, n, formats};
         // Last in the chain.
         VkBaseOutStructure *tail = (VkBaseOutStructure *)&c;
         // The walk starts at the create info itself, which begins with sType and pNext like the
         // records. With all the optional parts present the chain reads wsi, compression, ext_mem,
         // format_list.
         while (tail->pNext)
            tail = tail->pNext;
         tail->pNext = (VkBaseOutStructure *)&out->format_list;
      }
   }
   return VK_SUCCESS;
}

// Chooses between two layouts for images the CPU reads. Without a blit the image itself is linear
// and mapped; with WSI_BLIT_BUFFER the image keeps optimal tiling and a mapped linear buffer
// receives a copy. The callbacks set here decide what wsi_image_new does later.
VkResult wsi_configure_cpu_image(const wsi_swapchain_obj *chain,
                                 const VkSwapchainCreateInfoKHR *info,
                                 const wsi_cpu_image_params *params, wsi_image_info *out)
{
   const bool blit = chain->blit_type == WSI_BLIT_BUFFER;
   const VkExternalMemoryHandleTypeFlags handles =
      (params->alloc_shm && blit) ? VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT : 0;
   const VkResult result = wsi_image_info_setup(chain, info, handles, out);
   if (result != VK_SUCCESS)
      return result;
   out->alloc_shm = params->alloc_shm;
   // No finish_create is set on this path, since there is no copy to record; the reset in
   // wsi_image_info_setup left it null and wsi_image_new skips it.
   if (!blit) {
      out->create.tiling = VK_IMAGE_TILING_LINEAR;
      out->create_mem = wsi_cpu_image_create_mem;
      return VK_SUCCESS;
   }
   // The image becomes the source of vkCmdCopyImageToBuffer, which demands this usage bit even if
   // the application did not ask for it.
   out->create.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
   out->wsi.blit_src = true;
   const uint32_t bpp = wsi_format_bytes_per_pixel(info->imageFormat, nullptr);
   // A 1366 pixel wide image at 4 bytes needs 5464 bytes per row; with a pitch alignment of 256
   // the stride becomes 5632. At 768 rows the buffer then takes 4325376 bytes. The product is
   // widened to 64 bits before the multiplication.
   out->linear_stride = wsi_align(info->imageExtent.width * bpp, chain->wsi->buffer_row_pitch_align);
   out->linear_size = (uint64_t)out->linear_stride * info->imageExtent.height;
   // The GPU renders into device-local memory, while the copy goes where the CPU can read it
   // through a mapping.
   out->select_image_memory_type = wsi_select_device_local_type;
   out->select_blit_dst_memory_type = wsi_select_host_coherent_type;
   out->create_mem = wsi_buffer_blit_create_mem;
   out->finish_create = wsi_record_blit_cmd_buffers;
   return VK_SUCCESS;
}

// Adds a linear blit target to a record that wsi_image_info_setup has already filled. It leaves
// create_mem and the two memory-type selectors alone, so the caller has to set them before
// wsi_image_new uses the record.
void wsi_configure_linear_buffer(const wsi_swapchain_obj *chain,
                                 const VkSwapchainCreateInfoKHR *info, uint32_t stride_align,
                                 uint32_t size_align, wsi_image_info *out)
{
   out->create.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
   out->wsi.blit_src = true;
   const uint32_t bpp = wsi_format_bytes_per_pixel(info->imageFormat, nullptr);
   // The row is rounded twice: 5464 bytes become 5504 for a stride_align of 64, then 5632 for a
   // pitch alignment of 256. When both alignments are powers of two, the second rounding keeps the
   // first one intact.
   out->linear_stride = wsi_align(wsi_align(info->imageExtent.width * bpp, stride_align),
                                  chain->wsi->buffer_row_pitch_align);
   out->linear_size =
      wsi_align64((uint64_t)out->linear_stride * info->imageExtent.height, size_align);
   out->finish_create = wsi_record_blit_cmd_buffers;
}

// Memory-type selection.

static bool wsi_type_has(const wsi_device_state *wsi, uint32_t i, VkMemoryPropertyFlags flags)
{
   // Comparing with flags, rather than testing for non-zero, demands all the bits at once; an
   // empty mask matches every type.
   return (wsi->memory_props.memoryTypes[i].propertyFlags & flags) == flags;
}

// Bit i of type_bits allows memory type i, as in VkMemoryRequirements. The lowest index that has
// all the required flags and none of the denied ones wins. Index 0 is a valid answer, which is why
// success is reported through found.
static uint32_t wsi_first_type(const wsi_device_state *wsi, uint32_t type_bits,
                               VkMemoryPropertyFlags required, VkMemoryPropertyFlags denied,
                               bool *found)
{
   for (uint32_t i = 0; i < wsi->memory_props.memoryTypeCount; i++) {
      const VkMemoryPropertyFlags f = wsi->memory_props.memoryTypes[i].propertyFlags;
      if ((type_bits >> i & 1) && (f & required) == required && !(f & denied)) {
         *found = true;
         return i;
      }
   }
   *found = false;
   return 0;
}

// Looks for an exact match, then relaxes one demand at a time and starts over. Each recursion
// clears a bit that was set, so it ends after two at the most. The result can lack required flags,
// because the last resort looks at type_bits alone.
uint32_t wsi_select_memory_type(const wsi_device_state *wsi, VkMemoryPropertyFlags required,
                                VkMemoryPropertyFlags denied, uint32_t type_bits)
{
   bool found;
   const uint32_t i = wsi_first_type(wsi, type_bits, required, denied, &found);
   if (found)
      return i;
   // Finds out whether the denial of device-local memory can be met at all. If the mask allows
   // just type 1 and that type is device-local, the first search fails, all_local stays true, and
   // the next round without the denial returns 1.
   bool all_local = true;
   for (uint32_t t = 0; t < wsi->memory_props.memoryTypeCount; t++) {
      if ((type_bits >> t & 1) && !wsi_type_has(wsi, t, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
         all_local = false;
   }
   if (all_local && (denied & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
      return wsi_select_memory_type(wsi, required, denied & ~VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                    type_bits);
   // Host-cached is a preference and may be dropped; other required bits are kept through the
   // recursion.
   if (required & VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
      return wsi_select_memory_type(wsi, required & ~VK_MEMORY_PROPERTY_HOST_CACHED_BIT, denied,
                                    type_bits);
   // Nothing qualifies even after relaxing: the lowest allowed type.
   return type_bits ? (uint32_t)__builtin_ctz(type_bits) : 0;
}

// Falls back to the lowest allowed type when no allowed type is device-local.
uint32_t wsi_select_device_local_type(const wsi_device_state *wsi, uint32_t type_bits)
{
   return wsi_select_memory_type(wsi, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, type_bits);
}

// Coherent memory spares the mapping explicit flushes and invalidations. With wsi->sw set, a type
// that is also cached is tried first, since CPU reads from uncached memory are slow. If there is
// none, the second search asks for coherence alone.
uint32_t wsi_select_host_coherent_type(const wsi_device_state *wsi, uint32_t type_bits)
{
   const VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
   const VkMemoryPropertyFlags cached = wsi->sw ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : 0;
   bool found;
   const uint32_t i = wsi_first_type(wsi, type_bits, coherent | cached, 0, &found);
   if (found)
      return i;
   return wsi_select_memory_type(wsi, coherent, 0, type_bits);
}

// With nothing required, the first allowed type outside device-local memory wins. If all allowed
// types are device-local, as on many integrated GPUs, wsi_select_memory_type drops the denial and
// takes the first of them.
uint32_t wsi_select_non_local_type(const wsi_device_state *wsi, uint32_t type_bits)
{
   return wsi_select_memory_type(wsi, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, type_bits);
}

// Image memory.

VkResult wsi_cpu_image_create_mem(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                  wsi_image_obj *image)
{
   // Serves the path without a blit: the image's own memory is mapped for the CPU. It allocates
   // but does not bind, which wsi_image_new does next. On an error it leaves what it made in
   // image, to be released there.
   const wsi_device_state *wsi = chain->wsi;
   const wsi_device_cmds &c = wsi->cmds;
   VkMemoryRequirements reqs;
   c.GetImageMemoryRequirements(chain->device, image->image, &reqs);
   VkImageSubresource sub = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
   VkSubresourceLayout layout;
   // The driver picks the row pitch of a linear image, so it has to be asked for and may exceed
   // width times pixel size. The query is valid because the configure step chose linear tiling for
   // this path.
   c.GetImageSubresourceLayout(chain->device, image->image, &sub, &layout);

   VkMemoryDedicatedAllocateInfo dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO,
                                              nullptr, image->image, VK_NULL_HANDLE};
   VkImportMemoryHostPointerInfoEXT host = {VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
   VkMemoryAllocateInfo alloc_info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &dedicated};
   alloc_info.allocationSize = reqs.size;
   if (info->alloc_shm) {
      // The shared block must cover both the memory requirement and the subresource layout, hence
      // the larger of the two, rounded up to the import alignment. With 4096, a need of 5000 bytes
      // asks for 8192.
      const uint64_t size = wsi_host_import_size(wsi, std::max(reqs.size, layout.size));
      void *ptr = info->alloc_shm(image, (uint32_t)size);
      // If the callback returns null, the allocation goes on as ordinary device memory of
      // reqs.size. Otherwise the import record is hung behind the dedicated one and the size has
      // to be the rounded one.
      if (ptr) {
         host.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
         host.pHostPointer = ptr;
         dedicated.pNext = &host;
         alloc_info.allocationSize = size;
      }
   }
   alloc_info.memoryTypeIndex = wsi_select_host_coherent_type(wsi, reqs.memoryTypeBits);
   VkResult result = c.AllocateMemory(chain->device, &alloc_info, &chain->alloc, &image->memory);
   if (result != VK_SUCCESS)
      return result;
   result = c.MapMemory(chain->device, image->memory, 0, VK_WHOLE_SIZE, 0, &image->cpu_map);
   if (result != VK_SUCCESS)
      return result;
   image->num_planes = 1;
   image->sizes[0] = (uint32_t)reqs.size;
   image->offsets[0] = 0;
   image->row_pitches[0] = (uint32_t)layout.rowPitch;
   return VK_SUCCESS;
}

// Makes the linear buffer with its memory, binds them, and then allocates the memory of the image
// proper, which wsi_image_new binds. Each object is stored in image as soon as it exists, so an
// early return leaves it where wsi_image_release finds it.
VkResult wsi_create_blit_buffer_memory(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                       wsi_image_obj *image,
                                       VkExternalMemoryHandleTypeFlags handle_types)
{
   const wsi_device_state *wsi = chain->wsi;
   const wsi_device_cmds &c = wsi->cmds;
   // A protected swapchain has protected images, and Vulkan allows copying those into protected
   // buffers only, so the buffer takes the same property.
   const bool protect = chain->create_flags & VK_SWAPCHAIN_CREATE_PROTECTED_BIT_KHR;
   VkExternalMemoryBufferCreateInfo ext = {VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO,
                                           nullptr, handle_types};
   VkBufferCreateInfo binfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, &ext};
   binfo.flags = protect ? VK_BUFFER_CREATE_PROTECTED_BIT : 0;
   binfo.size = info->linear_size;
   binfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
   binfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
   VkResult result = c.CreateBuffer(chain->device, &binfo, &chain->alloc, &image->blit_buffer);
   if (result != VK_SUCCESS)
      return result;

   VkMemoryRequirements reqs;
   c.GetBufferMemoryRequirements(chain->device, image->blit_buffer, &reqs);
   VkMemoryDedicatedAllocateInfo dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO,
                                              nullptr, VK_NULL_HANDLE, image->blit_buffer};
   const bool drm = info->image_type == WSI_IMAGE_DRM;
   // The two flags exclude each other: the first needs dma_buf_semaphore to be null, the second
   // needs it to be set. The first also requires a DRM image without explicit sync.
   wsi_memory_allocate_record wsi_rec = {
      WSI_STYPE_MEMORY_ALLOCATE, nullptr,
      drm && !info->explicit_sync && !chain->dma_buf_semaphore, chain->dma_buf_semaphore != 0};
   dedicated.pNext = &wsi_rec;
   VkImportMemoryHostPointerInfoEXT host = {VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT};
   VkExportMemoryAllocateInfo exp = {VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO, nullptr,
                                     handle_types};
   VkMemoryAllocateInfo ainfo = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &dedicated, reqs.size,
                                 info->select_blit_dst_memory_type(wsi, reqs.memoryTypeBits)};
   // The larger of the driver's requirement and the linear size is used, so the block covers all
   // rows that are read from it as well as what the allocation demands.
   const uint64_t shm_size = wsi_host_import_size(wsi, std::max(reqs.size, info->linear_size));
   void *shm = info->alloc_shm ? info->alloc_shm(image, (uint32_t)shm_size) : nullptr;
   // Imported memory takes precedence over exported memory; the chain ends in one of the two
   // records or in neither. The exported flag is read later by wsi_record_blit to choose its
   // buffer barrier, so it must be set before finish_create runs.
   if (shm) {
      host.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
      host.pHostPointer = shm;
      wsi_rec.pNext = &host;
      image->exported = true;
      ainfo.allocationSize = shm_size;
   } else if (handle_types) {
      wsi_rec.pNext = &exp;
      image->exported = true;
   }
   result = c.AllocateMemory(chain->device, &ainfo, &chain->alloc, &image->blit_memory);
   if (result != VK_SUCCESS)
      return result;
   result = c.BindBufferMemory(chain->device, image->blit_buffer, image->blit_memory, 0);
   if (result != VK_SUCCESS)
      return result;

   // reqs is reused for the image from here on; the buffer's values are no longer needed.
   c.GetImageMemoryRequirements(chain->device, image->image, &reqs);
   VkMemoryDedicatedAllocateInfo img_dedicated = {
      VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO, nullptr, image->image, VK_NULL_HANDLE};
   VkMemoryAllocateInfo iinfo = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &img_dedicated, reqs.size,
                                 info->select_image_memory_type(wsi, reqs.memoryTypeBits)};
   result = c.AllocateMemory(chain->device, &iinfo, &chain->alloc, &image->memory);
   if (result != VK_SUCCESS)
      return result;
   image->num_planes = 1;
   // The plane describes the linear buffer, not the image, because the buffer is what the reader
   // gets.
   image->sizes[0] = (uint32_t)info->linear_size;
   image->offsets[0] = 0;
   image->row_pitches[0] = info->linear_stride;
   return VK_SUCCESS;
}

// Passes no handle types, so the memory is either an import from alloc_shm or plain device memory.
// The buffer's memory is mapped, not the image's, and wsi_image_release makes the same choice when
// it unmaps.
VkResult wsi_buffer_blit_create_mem(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                    wsi_image_obj *image)
{
   const VkResult result = wsi_create_blit_buffer_memory(chain, info, image, 0);
   if (result != VK_SUCCESS)
      return result;
   return chain->wsi->cmds.MapMemory(chain->device, image->blit_memory, 0, VK_WHOLE_SIZE, 0,
                                     &image->cpu_map);
}

// The array has one entry per command pool slot. It is zeroed so that a slot without a command
// buffer reads as null, which wsi_free_cmd_array depends on. An array that exists already is kept.
static VkResult wsi_alloc_cmd_array(const wsi_swapchain_obj *chain, VkCommandBuffer **out)
{
   if (*out)
      return VK_SUCCESS;
   *out = (VkCommandBuffer *)vk_zalloc(&chain->alloc,
                                       sizeof(VkCommandBuffer) * wsi_cmd_pool_slot_count(chain), 8,
                                       VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   return *out ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}

// No usage flags are given: the buffer can be submitted again and again, but must not be pending
// twice at once. The wait in wsi_throttle before each present of the image ensures this.
static VkResult wsi_begin_cmd(const wsi_swapchain_obj *chain, uint32_t slot, VkCommandBuffer *cmd)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   VkCommandBufferAllocateInfo ainfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                        chain->cmd_pools[slot], VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
   VkResult result = c.AllocateCommandBuffers(chain->device, &ainfo, cmd);
   if (result != VK_SUCCESS)
      return result;
   VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
   return c.BeginCommandBuffer(*cmd, &begin);
}

// The queue family a pool slot was made for: the slot itself, or the blit queue's (family 0).
static uint32_t wsi_slot_family(const wsi_swapchain_obj *chain, uint32_t slot)
{
   return chain->blit_queue ? 0 : slot;
}

// Records three steps: move the image from the present layout to transfer source, copy it into the
// buffer, and move it back while handing over the buffer. The image ends in the layout it came in,
// so the same commands fit the next present.
static void wsi_record_blit(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                            const wsi_image_obj *image, VkCommandBuffer cmd, uint32_t family)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   VkImageMemoryBarrier to_src = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
   to_src.srcAccessMask = 0;
   to_src.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
   to_src.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
   to_src.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
   to_src.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   to_src.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   to_src.image = image->image;
   to_src.subresourceRange = range;
   c.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                        0, nullptr, 0, nullptr, 1, &to_src);

   bool described;
   const uint32_t bpp = wsi_format_bytes_per_pixel(info->create.format, &described);
   VkBufferImageCopy region = {};
   // Vulkan counts bufferRowLength in texels, not bytes: a stride of 5632 at 4 bytes per pixel
   // gives 1408. If the value did not match linear_stride, rows would land at offsets the reader
   // does not expect.
   region.bufferRowLength = described ? info->linear_stride / bpp : info->linear_stride;
   region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
   region.imageExtent = info->create.extent;
   c.CmdCopyImageToBuffer(cmd, image->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                          image->blit_buffer, 1, &region);

   // Starts from the first barrier to keep its image and range, then swaps the layouts and access
   // masks.
   VkImageMemoryBarrier back = to_src;
   back.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
   back.dstAccessMask = 0;
   back.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
   back.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
   VkBufferMemoryBarrier buf = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
   buf.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
   buf.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
   // Exported memory is released from the queue family that runs this command buffer to the
   // foreign family, as users outside this Vulkan device read it. The source family must therefore
   // match the pool: without a blit queue, slot 2 gives family 2. Other buffers keep their owner.
   buf.srcQueueFamilyIndex = image->exported ? family : VK_QUEUE_FAMILY_IGNORED;
   buf.dstQueueFamilyIndex = image->exported ? VK_QUEUE_FAMILY_FOREIGN_EXT : VK_QUEUE_FAMILY_IGNORED;
   buf.buffer = image->blit_buffer;
   buf.offset = 0;
   buf.size = VK_WHOLE_SIZE;
   c.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                        image->exported ? VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT
                                        : VK_PIPELINE_STAGE_HOST_BIT,
                        0, 0, nullptr, 1, &buf, 1, &back);
}

// One primary command buffer per pool slot of the swapchain, allocated into *cmds (made on first
// use), begun, filled by record and ended.
template <typename Record>
static VkResult wsi_record_per_slot(const wsi_swapchain_obj *chain, VkCommandBuffer **cmds,
                                    Record record)
{
   VkResult result = wsi_alloc_cmd_array(chain, cmds);
   if (result != VK_SUCCESS)
      return result;
   for (uint32_t slot = 0; slot < wsi_cmd_pool_slot_count(chain); slot++) {
      // A null pool marks a slot that is not in use; its array entry stays null.
      if (!chain->cmd_pools[slot])
         continue;
      // The handle is written straight into the array, so wsi_free_cmd_array also finds a command
      // buffer whose recording failed half-way.
      result = wsi_begin_cmd(chain, slot, &(*cmds)[slot]);
      if (result != VK_SUCCESS)
         return result;
      record((*cmds)[slot], slot);
      result = chain->wsi->cmds.EndCommandBuffer((*cmds)[slot]);
      if (result != VK_SUCCESS)
         return result;
   }
   return VK_SUCCESS;
}

// Runs as finish_create, after the memory exists, because the recorded commands refer to the blit
// buffer and to the exported flag.
VkResult wsi_record_blit_cmd_buffers(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                                     wsi_image_obj *image)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   return wsi_record_per_slot(chain, &image->blit_cmd_buffers, [&](VkCommandBuffer cmd,
                                                                   uint32_t slot) {
      if (c.SetDebugUtilsObjectNameEXT) {
         VkDebugUtilsObjectNameInfoEXT name = {VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT,
                                               nullptr, VK_OBJECT_TYPE_COMMAND_BUFFER,
                                               (uint64_t)(uintptr_t)cmd, "wsi blit"};
         c.SetDebugUtilsObjectNameEXT(chain->device, &name);
      }
      wsi_record_blit(chain, info, image, cmd, wsi_slot_family(chain, slot));
   });
}

// Gives the image a single timestamp query and command buffers that fill it. At present they go
// after the blit's command buffer in the same submission, so the time includes the copy.
VkResult wsi_image_timing_setup(const wsi_swapchain_obj *chain, wsi_image_obj *image)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   VkQueryPoolCreateInfo qinfo = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
   qinfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
   qinfo.queryCount = 1;
   // The pool is created without the swapchain's allocator, and wsi_image_release destroys it the
   // same way; Vulkan requires the two to agree.
   const VkResult result =
      c.CreateQueryPool(chain->device, &qinfo, nullptr, &image->timing_query_pool);
   if (result != VK_SUCCESS)
      return result;
   return wsi_record_per_slot(chain, &image->timing_cmd_buffers, [&](VkCommandBuffer cmd,
                                                                     uint32_t) {
      // A query has to be reset before it is written again, and this command buffer runs once per
      // timed present. Writing at the all-commands stage takes the time after the earlier commands
      // on the queue have finished.
      c.CmdResetQueryPool(cmd, image->timing_query_pool, 0, 1);
      c.CmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, image->timing_query_pool, 0);
   });
}

// Runs the steps in the order they depend on each other, each one only if those before it
// succeeded. On any failure the partly built image is released here, so the caller gets either a
// complete image or an error with nothing left to free.
VkResult wsi_image_new(const wsi_swapchain_obj *chain, const wsi_image_info *info,
                       wsi_image_obj *image)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   *image = wsi_image_obj{};
   // Zero is a valid file descriptor, so after the zeroing the descriptors are set to -1 before
   // any step can fail. Otherwise the release of a half-built image would close descriptor 0.
   image->dma_buf_fd = -1;
   image->explicit_sync[WSI_ES_ACQUIRE].fd = -1;
   image->explicit_sync[WSI_ES_RELEASE].fd = -1;
   VkResult result = c.CreateImage(chain->device, &info->create, &chain->alloc, &image->image);
   if (result == VK_SUCCESS)
      result = info->create_mem(chain, info, image);
   if (result == VK_SUCCESS)
      result = c.BindImageMemory(chain->device, image->image, image->memory, 0);
   if (result == VK_SUCCESS && info->finish_create)
      result = info->finish_create(chain, info, image);
   if (result == VK_SUCCESS && info->explicit_sync)
      result = wsi_image_explicit_sync_setup(chain, image);
   if (result != VK_SUCCESS)
      wsi_image_release(chain, image);
   return result;
}

// Each command buffer goes back to the pool of its own slot, so the pools must still exist when
// images are released. Null entries come from unused slots or from a recording that stopped early.
static void wsi_free_cmd_array(const wsi_swapchain_obj *chain, VkCommandBuffer **cmds)
{
   if (!*cmds)
      return;
   const wsi_device_cmds &c = chain->wsi->cmds;
   for (uint32_t slot = 0; slot < wsi_cmd_pool_slot_count(chain); slot++) {
      if (chain->cmd_pools[slot] && (*cmds)[slot])
         c.FreeCommandBuffers(chain->device, chain->cmd_pools[slot], 1, &(*cmds)[slot]);
   }
   vk_free(&chain->alloc, *cmds);
   *cmds = nullptr;
}

// Tests each member before releasing it, which lets it serve both finished images and those that
// failed in wsi_image_new. The GPU must be done with the image, as Vulkan forbids destroying
// objects that pending work uses.
void wsi_image_release(const wsi_swapchain_obj *chain, wsi_image_obj *image)
{
   const wsi_device_cmds &c = chain->wsi->cmds;
   VkDevice device = chain->device;
   const VkAllocationCallbacks *alloc = &chain->alloc;
   if (image->dma_buf_fd >= 0)
      close(image->dma_buf_fd);
   image->dma_buf_fd = -1;
   if (image->explicit_sync[WSI_ES_ACQUIRE].semaphore)
      wsi_image_explicit_sync_release(chain, image);
   if (image->cpu_map) {
      // The mapping belongs to the blit buffer's memory if there is a buffer, and to the image's
      // memory otherwise, matching the two create_mem callbacks.
      c.UnmapMemory(device, image->blit_buffer ? image->blit_memory : image->memory);
      image->cpu_map = nullptr;
   }
   wsi_free_cmd_array(chain, &image->blit_cmd_buffers);
   if (image->timing_query_pool)
      c.DestroyQueryPool(device, image->timing_query_pool, nullptr);
   image->timing_query_pool = VK_NULL_HANDLE;
   wsi_free_cmd_array(chain, &image->timing_cmd_buffers);
   // Vulkan lets memory be freed while an image or buffer is still bound to it, provided that the
   // object is then only destroyed.
   if (image->memory)
      c.FreeMemory(device, image->memory, alloc);
   if (image->image)
      c.DestroyImage(device, image->image, alloc);
   if (image->blit_image)
      c.DestroyImage(device, image->blit_image, alloc);
   if (image->blit_memory)
      c.FreeMemory(device, image->blit_memory, alloc);
   if (image->blit_buffer)
      c.DestroyBuffer(device, image->blit_buffer, alloc);
   image->memory = VK_NULL_HANDLE;
   image->image = VK_NULL_HANDLE;
   image->blit_image = VK_NULL_HANDLE;
   image->blit_memory = VK_NULL_HANDLE;
   image->blit_buffer = VK_NULL_HANDLE;
}
