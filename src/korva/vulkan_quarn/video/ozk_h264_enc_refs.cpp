// Where the encode's pictures are and which DPB slots its reference lists name.
#include <cstring>

#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_image_offset.h"
#include "korva/vulkan_quarn/video/ozk_h264_enc.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/resources/ozk_image_view.h"

namespace {

// One list: up to count entries of the application's list, stopping at the first entry that
// is no slot or names a slot without a reference picture.
uint8_t build_list(const uint8_t *app, uint32_t count, const ozk_h264_enc_refs *refs, uint8_t *out)
{
   // The caller passes a syntax value plus one, which can exceed the slot count, so the loop is
   // bounded here.
   if (count > OZK_H264_ENC_DPB_SLOTS)
      count = OZK_H264_ENC_DPB_SLOTS;
   uint8_t n = 0;
   for (; n < count; n++) {
      // The range test has to come first because the entry indexes slot_used. Stopping instead of
      // skipping keeps the kept entries at the application's indices: {2, 0, 0xff, 1} with slots
      // 0, 1 and 2 in use gives two entries.
      if (app[n] >= OZK_H264_ENC_DPB_SLOTS || !refs->slot_used[app[n]])
         break;
      out[n] = app[n];
   }
   return n;
}

} // namespace

// Gives an empty address when the plane has no memory range or its binding has no address yet.
ozk_gpu_addr ozk_video_picture_address(const VkVideoPictureResourceInfoKHR *resource)
{
   const ozk_image_view_obj *view = ozk_image_view_from_handle(resource->imageViewBinding);
   const ozk_image_obj *image = view->image;
   const ozk_image_surface &surface = image->planes[0].primary_surface;
   const ozk_image_memory_range &range = surface.memory_range;
   if (range.size == 0 || range.binding >= OZK_IMAGE_BINDING_COUNT)
      return {};
   const ozk_gpu_addr binding = image->bindings[range.binding].address;
   if (!binding.bo && !binding.offset)
      return {};
   uint64_t tile_offset = 0;
   uint32_t x = 0, y = 0;
   // The resource's layer is relative to the view, so the view's first layer is added. The
   // remaining x and y inside the tile are turned into bytes below.
   qsf_surf_image_tile_offset_sa(&surface.surf, 0, resource->baseArrayLayer + view->vk.base_array_layer, 0,
                                 &tile_offset, &x, &y);
   const uint32_t bytes_per_block = qsf_format_get_layout(surface.surf.format)->bpb / 8;
   return {binding.bo, binding.offset + range.offset + tile_offset + (uint64_t)y * surface.surf.row_pitch_bytes +
                          (uint64_t)x * bytes_per_block};
}

bool ozk_h264_enc_build_refs(uint32_t slot_count, const VkVideoReferenceSlotInfoKHR *slots,
                             const StdVideoEncodeH264ReferenceListsInfo *lists, ozk_h264_enc_refs *refs)
{
   // Clearing marks each slot unused, which build_list relies on.
   memset(refs, 0, sizeof(*refs));
   const bool has_references = slot_count > 0 && slots[0].pPictureResource;
   for (uint32_t i = 0; i < slot_count; i++) {
      const int32_t slot = slots[i].slotIndex;
      if (!slots[i].pPictureResource || slot < 0 || slot >= (int32_t)OZK_H264_ENC_DPB_SLOTS)
         continue;
      // This loop must finish before the lists are built, since they accept only slots marked
      // here.
      refs->ref_addr[slot] = ozk_video_picture_address(slots[i].pPictureResource);
      refs->slot_used[slot] = 1;
   }
   if (has_references && lists) {
      refs->list0_count = build_list(lists->RefPicList0, lists->num_ref_idx_l0_active_minus1 + 1u, refs, refs->list0);
      refs->list1_count = build_list(lists->RefPicList1, lists->num_ref_idx_l1_active_minus1 + 1u, refs, refs->list1);
   }
   // Without a usable list 0 entry, the first reference slot becomes the single one, provided its
   // index is in range. List 1 has no such fallback.
   if (has_references && refs->list0_count == 0 && slots[0].slotIndex >= 0 &&
       slots[0].slotIndex < (int32_t)OZK_H264_ENC_DPB_SLOTS) {
      refs->list0[0] = (uint8_t)slots[0].slotIndex;
      refs->list0_count = 1;
   }
   return has_references;
}
