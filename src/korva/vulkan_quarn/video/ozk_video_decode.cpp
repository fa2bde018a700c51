// The generation-independent parts of the H.264 decode recording: the DPB-slot map, the
// addresses of a picture's luma plane and direct motion-vector regions, and the reference
// information the decode reads from the reference slots.

#include "korva/vulkan_quarn/video/ozk_video_decode.h"

#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_image_offset.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/resources/ozk_image_view.h"
#include "vulkan/runtime/object/chain.h"

// Works out which reference pictures an H.264 decode uses and where their memory lies, keeping no
// state between calls. The slot map is built in two passes, so that a slot below sixteen gets its
// own number before any higher slot takes a free one. For addresses, a picture resource is first
// turned into a view and an image layer, which then go to the two address functions. There, a null
// BO together with offset 0 means that no address exists.
void ozk_video_map_dpb_slots(uint32_t count, const VkVideoReferenceSlotInfoKHR *slots,
                             int8_t slot_hw[OZK_VIDEO_DPB_SLOTS], int8_t hw_entry[OZK_VIDEO_HW_REFS],
                             bool *dropped)
{
   bool taken[OZK_VIDEO_HW_REFS] = {};
   for (uint32_t s = 0; s < OZK_VIDEO_DPB_SLOTS; s++)
      slot_hw[s] = OZK_VIDEO_NO_REF;
   for (uint32_t h = 0; h < OZK_VIDEO_HW_REFS; h++)
      hw_entry[h] = OZK_VIDEO_NO_REF;
   *dropped = false;
   for (uint32_t i = 0; i < count; i++) {
      const int32_t s = slots[i].slotIndex;
      if (s < 0 || s >= (int32_t)OZK_VIDEO_HW_REFS)
         continue;
      slot_hw[s] = (int8_t)s;
      taken[s] = true;
      // When a slot index is listed twice, the first entry stays in hw_entry.
      if (hw_entry[s] == OZK_VIDEO_NO_REF)
         hw_entry[s] = (int8_t)i;
   }
   uint32_t cursor = 0;
   for (uint32_t i = 0; i < count; i++) {
      const int32_t s = slots[i].slotIndex;
      if (s < (int32_t)OZK_VIDEO_HW_REFS || s >= (int32_t)OZK_VIDEO_DPB_SLOTS)
         continue;
      // With slots 3, 0, 20 and 17, the first pass takes indices 0 and 3; slot 20 then gets 1 and
      // slot 17 gets 2.
      uint32_t h = cursor;
      while (h < OZK_VIDEO_HW_REFS && taken[h])
         h++;
      if (h == OZK_VIDEO_HW_REFS) {
         // With the cursor at the end, later high slots are dropped without another search, and
         // their slot_hw stays OZK_VIDEO_NO_REF.
         cursor = OZK_VIDEO_HW_REFS;
         *dropped = true;
         continue;
      }
      slot_hw[s] = (int8_t)h;
      taken[h] = true;
      hw_entry[h] = (int8_t)i;
      cursor = h + 1;
   }
}

const ozk_image_view_obj *ozk_video_resource_view(const VkVideoPictureResourceInfoKHR *res,
                                                  uint32_t *layer)
{
   *layer = 0;
   if (!res || res->imageViewBinding == VK_NULL_HANDLE)
      return nullptr;
   // The layer handed back already includes the view's base layer; the address functions below use
   // it as an image layer and add no base.
   const ozk_image_view_obj *view = ozk_image_view_from_handle(res->imageViewBinding);
   *layer = view->vk.base_array_layer + res->baseArrayLayer;
   return view;
}

namespace {

// The BO and offset of a memory range of the image; {null, 0} for an empty range or one whose
// binding has neither a BO nor an offset.
ozk_gpu_addr range_address(const ozk_image_obj *image, const ozk_image_memory_range &range)
{
   if (range.size == 0 || range.binding >= OZK_IMAGE_BINDING_COUNT)
      return {};
   const ozk_gpu_addr binding = image->bindings[range.binding].address;
   const uint64_t offset = binding.offset + range.offset;
   // A null BO with a nonzero offset still counts as an address, so both parts are tested.
   if (!binding.bo && offset == 0)
      return {};
   return {binding.bo, offset};
}

} // namespace

ozk_gpu_addr ozk_video_picture_address(const ozk_image_view_obj *view, uint32_t layer)
{
   if (!view || !view->image)
      return {};
   const ozk_image_obj *image = view->image;
   const ozk_image_surface &plane0 = image->planes[0].primary_surface;
   ozk_gpu_addr a = range_address(image, plane0.memory_range);
   if (!a.bo && a.offset == 0)
      return {};
   uint64_t tile_offset = 0;
   uint32_t x = 0, y = 0;
   qsf_surf_image_tile_offset_sa(&plane0.surf, 0, layer, 0, &tile_offset, &x, &y);
   const qsf_format_layout *fmt = qsf_format_get_layout(plane0.surf.format);
   const uint32_t bytes_per_block = fmt ? fmt->bpb / 8 : 1;
   // The layer may start inside a tile: tile offset 4096, y 2, pitch 512, x 16 and one byte per
   // block add 4096 + 1024 + 16 = 5136 bytes.
   a.offset += tile_offset + (uint64_t)y * plane0.surf.row_pitch_bytes + (uint64_t)x * bytes_per_block;
   return a;
}

ozk_gpu_addr ozk_video_direct_mv_address(const ozk_image_view_obj *view, uint32_t layer, uint32_t r)
{
   if (!view || !view->image || r > 1)
      return {};
   const ozk_image_obj *image = view->image;
   ozk_gpu_addr a = range_address(image, image->video_ranges[r]);
   if (!a.bo && a.offset == 0)
      return {};
   a.offset += (uint64_t)layer * image->video_strides[r];
   return a;
}

void ozk_video_poc_pair(const int32_t poc[2], int32_t *top, int32_t *bottom)
{
   // The pair {0x7fffffff, 8} gives 8 and 8, and {6, 0x7fffffff} gives 6 and 6. The bottom falls
   // back on the top value already resolved.
   constexpr int32_t other_field = 0x7fffffff;
   *top = poc[0] == other_field ? poc[1] : poc[0];
   *bottom = poc[1] == other_field ? *top : poc[1];
}

const StdVideoDecodeH264ReferenceInfo *ozk_video_h264_ref_info(const VkVideoReferenceSlotInfoKHR *slot)
{
   const auto *dpb = vk_chain_find<VkVideoDecodeH264DpbSlotInfoKHR>(
      slot->pNext, VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_DPB_SLOT_INFO_KHR);
   return dpb ? dpb->pStdReferenceInfo : nullptr;
}
