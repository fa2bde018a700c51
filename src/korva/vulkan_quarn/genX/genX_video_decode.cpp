// The picture level of one generation's H.264 decode recording: the slot map, the pipe, surface
// and buffer-address commands, the picture state and the quantiser matrices of one
// vkCmdDecodeVideoKHR, before the slice commands. Everything is decided on the CPU while the
// command is recorded; oversized frames, too many references and out-of-range parameters are
// clamped or dropped with one warning per process each.

#include <algorithm>
#include <cinttypes>

#include "korva/qsf/qsf_device.h"
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/genX/genX_video_emit.h"
#include "korva/vulkan_quarn/genX/genX_prefix.h"
#include "korva/vulkan_quarn/genX/genX_video.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/device/ozk_device_memory.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/resources/ozk_image_view.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "korva/vulkan_quarn/video/ozk_video.h"
#include "korva/vulkan_quarn/video/ozk_video_decode.h"
#include "util/log/log.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/video/video_h264_select.h"

namespace {

// Once per process for this generation's copy: the clamping and dropping happen every time.
bool dpb_overflow_warned, frame_size_warned, parameter_range_warned;

// Frame zig-zag scans: raster position of scan position i.
constexpr uint8_t zigzag_4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// The table is indexed by scan position, so lists stored in zig-zag order can be copied straight
// to raster order: entry 2 is 8, which sends the third coefficient to row 1, column 0 of the 8x8
// block.
constexpr uint8_t zigzag_8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const char *const tag = OZK_LOG_TAG;


// Gives the address of one of the session's scratch buffers. The index is not checked; the callers
// here use 0 and 1 in emit_pipe_buffers, and 2 and 3 in emit_bsp_buffers. An index without bound
// memory yields a null address instead of a dereference of the missing memory object.
ozk_gpu_addr session_binding(const ozk_video_session_obj *session, uint32_t index)
{
   const ozk_video_mem_binding &b = session->bindings[index];
   return b.memory ? ozk_gpu_addr{b.memory->bo, b.offset} : ozk_gpu_addr{};
}

korva_pack_addr addr(ozk_gpu_addr a)
{
   return ozk_genx_pack_addr(a);
}

// Starts the picture's commands: the flush invalidates the video pipeline cache before the mode
// select and everything that follows it. The codec and decode modes are set again for each
// picture, so a decode does not depend on what an earlier command left selected.
void emit_flush_and_pipe_mode(ozk_batch_cursor *batch)
{
   KORVA_GENX(MI_FLUSH_DW) flush;
   flush.video_pipeline_cache_invalidate = true;
   ozk_video_emit(batch, flush, KORVA_GENX(MI_FLUSH_DW_pack), KORVA_GENX(MI_FLUSH_DW_length));
   KORVA_GENX(MFX_PIPE_MODE_SELECT) pms;
   pms.standard_select = 2; // AVC
   pms.codec_select = 0;    // decode
   // This has to agree with emit_pipe_buffers, which gives the destination image as the
   // post-deblocking target and leaves the pre-deblocking address unset.
   pms.post_deblocking_output_enable = true;
   pms.decoder_mode_select = 0;       // VLD
   // In long format the driver supplies the slice parameters itself, which is why the slice level
   // parses every slice header on the CPU and fills in slice states, reference lists and weights.
   pms.decoder_short_format_mode = 1; // long format
   ozk_video_emit(batch, pms, KORVA_GENX(MFX_PIPE_MODE_SELECT_pack), KORVA_GENX(MFX_PIPE_MODE_SELECT_length));
}

// Lets callers pass a view that may be missing; a null view becomes a null image, which the
// logging, chroma and surface helpers test for.
const ozk_image_obj *image_of(const ozk_image_view_obj *view)
{
   return view ? view->image : nullptr;
}

// Called just when the video debug flag is set. It reads the application's structures directly, so
// the values are those before any clamping or dropping.
void log_picture(const ozk_video_decode_picture &p)
{
   const ozk_image_obj *dst = image_of(p.dst_view);
   util_log_emit(UTIL_LOG_INFO, tag,
                 "f_num=%d poc=%d/%d field=%u bot=%u idr=%u ref=%u slices=%u refs=%u dst_layer=%u "
                 "img=%p layers=%u",
                 (int)p.std->frame_num, p.std->PicOrderCnt[0], p.std->PicOrderCnt[1],
                 p.std->flags.field_pic_flag, p.std->flags.bottom_field_flag, p.std->flags.IdrPicFlag,
                 p.std->flags.is_reference, p.h264->sliceCount, p.info->referenceSlotCount,
                 p.info->dstPictureResource.baseArrayLayer, (const void *)dst,
                 dst ? dst->vk.array_layers : 0u);
   for (uint32_t i = 0; i < p.info->referenceSlotCount; i++) {
      const VkVideoReferenceSlotInfoKHR &s = p.info->pReferenceSlots[i];
      uint32_t layer = 0;
      const ozk_image_obj *img = image_of(ozk_video_resource_view(s.pPictureResource, &layer));
      // same_as_dst compares images, not layers: a reference held in another array layer of the
      // destination image is also reported as 1, and the layer numbers tell the two apart.
      util_log_emit(UTIL_LOG_INFO, tag, "ref[%u] slot=%d layer=%u img=%p same_as_dst=%d", i,
                    s.slotIndex, s.pPictureResource ? s.pPictureResource->baseArrayLayer : 0u,
                    (const void *)img, img && img == dst ? 1 : 0);
   }
}

// Hands the destination image and each reference's image to the prefill helper while the command
// is being recorded. References without a view or image are skipped. An image that holds both the
// destination and references as layers is passed once for each mention, so the helper has to cope
// with repeated calls.
void prefill_images(const ozk_video_decode_picture &p)
{
   if (ozk_image_obj *dst = p.dst_view ? p.dst_view->image : nullptr)
      OZK_GENX(video_prefill_image)(p.device, dst);
   for (uint32_t i = 0; i < p.info->referenceSlotCount; i++) {
      uint32_t layer;
      const ozk_image_view_obj *view = ozk_video_resource_view(p.info->pReferenceSlots[i].pPictureResource, &layer);
      if (view && view->image)
         OZK_GENX(video_prefill_image)(p.device, view->image);
   }
}

// Derives the picture size in macroblocks and keeps it in two forms. The clamped pair goes into
// the surface and image states; the unclamped pair is what the slice level uses to turn macroblock
// numbers into rows and columns, since those numbers count along the stream's real width.
void frame_size(ozk_video_decode_picture *p)
{
   const StdVideoH264SequenceParameterSet *sps = p->sps;
   p->width_mbs = sps->pic_width_in_mbs_minus1 + 1;
   // The height is coded in map units, which cover two macroblock rows when the stream may contain
   // fields. A 1088-row frame is coded as 67 with frame_mbs_only_flag set, (67 + 1) * 1 = 68, or
   // as 33 without it, (33 + 1) * 2 = 68.
   p->height_mbs = (sps->pic_height_in_map_units_minus1 + 1) * (sps->flags.frame_mbs_only_flag ? 1 : 2);
   // The once-only flag is part of the condition for the message alone; the clamping below runs
   // for every picture.
   if ((p->width_mbs > OZK_VIDEO_MAX_WIDTH_MBS || p->height_mbs > OZK_VIDEO_MAX_HEIGHT_MBS) &&
       !frame_size_warned) {
      frame_size_warned = true;
      util_log_emit(UTIL_LOG_WARNING, tag, "Frame %ux%u MBs exceeds hardware limits - clamping.",
                    p->width_mbs, p->height_mbs);
   }
   p->clamped_width_mbs = std::min(p->width_mbs, OZK_VIDEO_MAX_WIDTH_MBS);
   p->clamped_height_mbs = std::min(p->height_mbs, OZK_VIDEO_MAX_HEIGHT_MBS);
}

// Rows between the luma and the chroma plane of the destination.
uint64_t chroma_row_offset(const ozk_image_obj *image)
{
   // A missing image, a single-plane image or a zero pitch gives 0 rows; the pitch test also
   // guards the division below.
   if (!image || image->n_planes < 2)
      return 0;
   const uint64_t pitch = image->planes[0].primary_surface.surf.row_pitch_bytes;
   if (pitch == 0)
      return 0;
   // Plane offsets are in bytes while the surface state wants rows, hence the division by the luma
   // pitch. With a pitch of 2048 and chroma 2228224 bytes after luma the result is 1088. Any
   // remainder is discarded, so the chroma plane is expected to start on a whole row.
   return (image->planes[1].primary_surface.memory_range.offset -
           image->planes[0].primary_surface.memory_range.offset) / pitch;
}

void log_destination(const ozk_image_obj *image, uint64_t rows)
{
   if (!image)
      return;
   const qsf_surf &s = image->planes[0].primary_surface.surf;
   util_log_emit(UTIL_LOG_INFO, tag,
                 "dst extent=%ux%u tiling=%u pitch=%u plane0_off=%llu plane1_off=%llu phys_h=%u "
                 "y_cb_offset=%u\n",
                 image->vk.extent.width, image->vk.extent.height, (unsigned)s.tiling,
                 s.row_pitch_bytes, (unsigned long long)image->planes[0].primary_surface.memory_range.offset,
                 (unsigned long long)image->planes[1].primary_surface.memory_range.offset,
                 s.extent_sa.h, (unsigned)rows);
}

// Describes the destination to the video engine. Width, pitch and tiling come from the image, but
// the height comes from the stream's macroblock count, so frame_size must have run first. Without
// an image those three fields keep their defaults and the command is still written.
void emit_surface_state(const ozk_video_decode_picture &p, uint64_t chroma_rows)
{
   const ozk_image_obj *image = image_of(p.dst_view);
   KORVA_GENX(MFX_SURFACE_STATE) ss;
   if (image) {
      const qsf_surf &surf = image->planes[0].primary_surface.surf;
      // The field holds the width minus one, so 1920 is written as 1919. The lower bound of 1
      // stops a zero width from wrapping to a huge number, and the upper bound of 16384 keeps the
      // result within 14 bits.
      ss.width = std::min(std::max(image->vk.extent.width, 1u), 1u << 14) - 1;
      ss.tiled_surface = surf.tiling != QSF_TILING_LINEAR;
      // Same minus-one form as the width: a pitch of 2048 bytes is written as 2047, and the cap of
      // 131072 keeps it within 17 bits.
      ss.surface_pitch = std::min(std::max(surf.row_pitch_bytes, 1u), 1u << 17) - 1;
   }
   // Sixteen luma rows for each macroblock row, minus one: 68 macroblock rows give 1087. A field
   // picture also uses the full frame height here.
   ss.height = 16 * p.clamped_height_mbs - 1;
   ss.tile_walk = 1; // Y-major
   ss.interleave_chroma = true;
   ss.surface_format = 4; // PLANAR_420_8
   // The comparison is made in 64 bits before narrowing, so a very large row count becomes 0x7fff
   // instead of losing its high bits.
   ss.y_offset_for_u_cb = (uint32_t)std::min<uint64_t>(chroma_rows, 0x7fff);
   ozk_video_emit(&p.cmd->batch, ss, KORVA_GENX(MFX_SURFACE_STATE_pack), KORVA_GENX(MFX_SURFACE_STATE_length));
}

#if KORVA_VERX10 >= 80
// The main-binding BO of the image of a reference slot's resource.
const ozk_kernel_bo *reference_bo(const VkVideoReferenceSlotInfoKHR &slot)
{
   uint32_t layer;
   const ozk_image_view_obj *view = ozk_video_resource_view(slot.pPictureResource, &layer);
   return view && view->image ? view->image->bindings[OZK_IMAGE_BINDING_MAIN].address.bo : nullptr;
}
#endif

// Gives the engine the output picture, two scratch buffers and the reference pictures. References
// are placed by hardware index, the same numbering that the direct-mode state and the reference
// index lists of the slice level use, so all three must be built from the same hw_entry and
// slot_hw maps.
void emit_pipe_buffers(const ozk_video_decode_picture &p)
{
   const ozk_video_session_obj *session = p.cmd->state.video_session;
   const ozk_gpu_addr dst = ozk_video_picture_address(p.dst_view, p.dst_layer);
   const ozk_gpu_addr intra = session_binding(session, 0);
   const ozk_gpu_addr deblock = session_binding(session, 1);
   // Zero-initialised so that a hardware index without a reference ends up as a null address.
   ozk_gpu_addr refs[OZK_VIDEO_HW_REFS] = {};
   for (uint32_t n = 0; n < OZK_VIDEO_HW_REFS; n++) {
      // hw_entry[n] is a position in the application's pReferenceSlots array, not a DPB slot
      // number. If hw_entry[0] is 2, hardware reference 0 is the picture of pReferenceSlots[2].
      if (p.hw_entry[n] == OZK_VIDEO_NO_REF)
         continue;
      uint32_t layer;
      const ozk_image_view_obj *view =
         ozk_video_resource_view(p.info->pReferenceSlots[p.hw_entry[n]].pPictureResource, &layer);
      refs[n] = ozk_video_picture_address(view, layer);
   }
   KORVA_GENX(MFX_PIPE_BUF_ADDR_STATE) v;
   v.post_deblocking_destination_address = addr(dst);
#if KORVA_VERX10 == 70
   v.intra_row_store_scratch_buffer_address = addr(intra);
   v.deblocking_filter_row_store_scratch_buffer_address = addr(deblock);
   v.post_deblocking_destination_cacheability_control = 2;
   v.intra_row_store_scratch_buffer_cacheability_control = 2;
   v.deblocking_filter_row_store_scratch_buffer_cacheability_control = 2;
   for (uint32_t n = 0; n < OZK_VIDEO_HW_REFS; n++) {
      v.reference_picture_address[n] = addr(refs[n]);
      // Cacheability is set just for entries that carry an address; the others keep the default.
      // The offset is tested as well as the BO, so an address without a BO but with an offset
      // still counts.
      if (refs[n].bo || refs[n].offset)
         v.reference_picture_cacheability_control[n] = 2;
   }
#else
   const ozk_logical_device *device = p.device;
   // The value obtained without a BO serves for the buffers this driver leaves unset, so their
   // cache fields are still filled in.
   const uint32_t internal = ozk_video_mocs(device, nullptr);
   v.pre_deblocking_destination_mocs = internal;
   v.post_deblocking_destination_mocs = ozk_video_mocs(device, dst.bo);
   v.original_uncompressed_picture_source_mocs = internal;
   v.stream_out_data_destination_mocs = internal;
   v.intra_row_store_scratch_buffer_mocs = ozk_video_mocs(device, intra.bo);
   v.deblocking_filter_row_store_scratch_mocs = ozk_video_mocs(device, deblock.bo);
   v.mb_status_buffer_mocs = internal;
   v.mb_ildb_stream_out_buffer_mocs = internal;
#if KORVA_VERX10 == 75
   v.intra_row_store_scratch_buffer_address = addr(intra);
   v.deblocking_filter_row_store_scratch_address = addr(deblock);
   for (uint32_t n = 0; n < OZK_VIDEO_HW_REFS; n++) {
      v.reference_picture_address[n] = addr(refs[n]);
      // The test is on the mapping and not on the address, so a mapped reference gets a cache
      // setting even if its address came out null.
      if (p.hw_entry[n] != OZK_VIDEO_NO_REF)
         v.reference_picture_mocs[n] = ozk_video_mocs(device, refs[n].bo);
   }
#else
   // Here the fields with the _high suffix receive the complete packed address, just as their
   // counterparts do in the other generations' branches.
   v.intra_row_store_scratch_buffer_address_high = addr(intra);
   v.deblocking_filter_row_store_scratch_address_high = addr(deblock);
   for (uint32_t n = 0; n < OZK_VIDEO_HW_REFS; n++)
      v.reference_picture_address[n] = addr(refs[n]);
   // One value for all sixteen: the first listed reference's, when it has an index.
   v.reference_picture_mocs = internal;
   if (p.info->referenceSlotCount > 0) {
      const int32_t s = p.info->pReferenceSlots[0].slotIndex;
      // Vulkan permits a negative slot index, so both bounds are tested before slot_hw is indexed.
      // A reference that was dropped by the slot map has no hardware index, and then the internal
      // value set above stays in force.
      if (s >= 0 && s < (int32_t)OZK_VIDEO_DPB_SLOTS && p.slot_hw[s] != OZK_VIDEO_NO_REF)
         v.reference_picture_mocs = ozk_video_mocs(device, reference_bo(p.info->pReferenceSlots[0]));
   }
#endif
#endif
   ozk_video_emit(&p.cmd->batch, v, KORVA_GENX(MFX_PIPE_BUF_ADDR_STATE_pack),
        KORVA_GENX(MFX_PIPE_BUF_ADDR_STATE_length));
}

// Sets the base that every slice's bitstream object is relative to. It is the page-aligned
// window_base and not the first byte of the bitstream, so the slice level has to add page_offset
// to each slice offset it writes.
void emit_indirect_objects(const ozk_video_decode_picture &p)
{
   const ozk_gpu_addr bitstream{p.bitstream_bo, p.window_base};
   KORVA_GENX(MFX_IND_OBJ_BASE_ADDR_STATE) v;
   v.mfx_indirect_bitstream_object_address = addr(bitstream);
#if KORVA_VERX10 < 80
   // The bitstream object's upper bound: 2 GiB, a plain value.
   v.mfx_indirect_bitstream_object_access_upper_bound = korva_pack_addr{nullptr, 0x80000000u};
#endif
#if KORVA_VERX10 == 70
   v.mfx_indirect_bitstream_object_cacheability_control = 2;
#elif KORVA_VERX10 == 75
   const uint32_t internal = ozk_video_mocs(p.device, nullptr);
   v.mfx_indirect_bitstream_object_mocs = ozk_video_mocs(p.device, p.bitstream_bo);
   v.mfx_indirect_mv_object_mocs = internal;
   v.mfd_indirect_it_coeff_object_mocs = internal;
   v.mfd_indirect_it_dblk_object_mocs = internal;
   v.mfc_indirect_pak_bse_object_mocs = internal;
#endif
   ozk_video_emit(&p.cmd->batch, v, KORVA_GENX(MFX_IND_OBJ_BASE_ADDR_STATE_pack),
        KORVA_GENX(MFX_IND_OBJ_BASE_ADDR_STATE_length));
}

// Supplies the remaining two scratch buffers, session bindings 2 and 3. The cache settings are
// written for generations 7 and 7.5; on generation 8 this function sets the addresses alone.
void emit_bsp_buffers(const ozk_video_decode_picture &p)
{
   const ozk_video_session_obj *session = p.cmd->state.video_session;
   const ozk_gpu_addr bsd = session_binding(session, 2);
   const ozk_gpu_addr mpr = session_binding(session, 3);
   KORVA_GENX(MFX_BSP_BUF_BASE_ADDR_STATE) v;
   v.bsd_mpc_row_store_scratch_buffer_address = addr(bsd);
   v.mpr_row_store_scratch_buffer_address = addr(mpr);
#if KORVA_VERX10 == 70
   v.bsd_mpc_row_store_scratch_buffer_cacheability_control = 2;
   v.mpr_row_store_scratch_buffer_cacheability_control = 2;
#elif KORVA_VERX10 == 75
   v.bsd_mpc_row_store_scratch_buffer_mocs = ozk_video_mocs(p.device, bsd.bo);
   v.mpr_row_store_scratch_buffer_mocs = ozk_video_mocs(p.device, mpr.bo);
   v.bitplane_read_buffer_mocs = ozk_video_mocs(p.device, nullptr);
#endif
   ozk_video_emit(&p.cmd->batch, v, KORVA_GENX(MFX_BSP_BUF_BASE_ADDR_STATE_pack),
        KORVA_GENX(MFX_BSP_BUF_BASE_ADDR_STATE_length));
}

// Reports parameters outside their range but changes nothing. The correction happens in
// emit_image_state, whose clamps use the same bounds, so a limit changed in one place has to be
// changed in the other.
void check_parameter_ranges(const ozk_video_decode_picture &p)
{
   const StdVideoH264PictureParameterSet *pps = p.pps;
   const StdVideoH264SequenceParameterSet *sps = p.sps;
   // The bound of 25 on pic_init_qp_minus26 corresponds to QP 51, the top of the 8-bit H.264
   // range. The two log2 fields are unsigned, so they need an upper test alone.
   const bool out = pps->chroma_qp_index_offset < -12 || pps->chroma_qp_index_offset > 12 ||
                    pps->second_chroma_qp_index_offset < -12 ||
                    pps->second_chroma_qp_index_offset > 12 || pps->pic_init_qp_minus26 < -26 ||
                    pps->pic_init_qp_minus26 > 25 || sps->log2_max_frame_num_minus4 > 12 ||
                    sps->log2_max_pic_order_cnt_lsb_minus4 > 12;
   if (!out || parameter_range_warned)
      return;
   parameter_range_warned = true;
   util_log_emit(UTIL_LOG_WARNING, tag,
                 "Out of range H.264 SPS/PPS parameter (sps_id=%u pps_id=%u chroma_qp=%d/%d "
                 "init_qp_m26=%d log2_frame=%u log2_poc=%u) - clamping.",
                 pps->seq_parameter_set_id, pps->pic_parameter_set_id, pps->chroma_qp_index_offset,
                 pps->second_chroma_qp_index_offset, pps->pic_init_qp_minus26,
                 sps->log2_max_frame_num_minus4, sps->log2_max_pic_order_cnt_lsb_minus4);
}

// Translates the active SPS, PPS and picture information into the picture-wide decode state. Each
// numeric field is limited to the range its target can express, because the parameter sets come
// from the application. Values that can differ between slices, such as reference counts and the QP
// delta, are sent again with each slice state.
void emit_image_state(const ozk_video_decode_picture &p)
{
   const StdVideoH264SequenceParameterSet *sps = p.sps;
   const StdVideoH264PictureParameterSet *pps = p.pps;
   const StdVideoDecodeH264PictureInfo *pic = p.std;
   const uint32_t w = p.clamped_width_mbs, h = p.clamped_height_mbs;
   KORVA_GENX(MFX_AVC_IMG_STATE) v;
   // The total is a plain count while the two dimensions below are stored minus one: 120x68
   // macroblocks give 8160, 119 and 67.
   v.frame_size = w * h;
   v.frame_width = w - 1;
   v.frame_height = h - 1;
   // 0 stands for a frame, 1 for a top field and 3 for a bottom field; the bottom flag is looked
   // at just when the picture is a field.
   v.image_structure = pic->flags.field_pic_flag ? (pic->flags.bottom_field_flag ? 3 : 1) : 0;
   v.weighted_biprediction_idc = std::min<uint32_t>((uint32_t)pps->weighted_bipred_idc, 2);
   v.weighted_prediction_enable = pps->flags.weighted_pred_flag;
   v.first_chroma_qp_offset = ozk_video_clamp(pps->chroma_qp_index_offset, -12, 12);
   v.second_chroma_qp_offset = ozk_video_clamp(pps->second_chroma_qp_index_offset, -12, 12);
   v.field_picture = pic->flags.field_pic_flag;
   // The SPS flag merely permits macroblock-adaptive coding; it applies to frames and not to field
   // pictures. geometry_of at the slice level computes the same condition to find slice rows, so
   // the two have to stay in step.
   v.mbaff_mode = sps->flags.mb_adaptive_frame_field_flag && !pic->flags.field_pic_flag;
   v.frame_mb_only = sps->flags.frame_mbs_only_flag;
   v._8x8_idct_transform_mode = pps->flags.transform_8x8_mode_flag;
   v.direct_8x8_inference = sps->flags.direct_8x8_inference_flag;
   v.constrained_intra_prediction = pps->flags.constrained_intra_pred_flag;
   v.non_reference_picture = !pic->flags.is_reference;
   // This field receives the PPS's entropy coding mode: 1 selects CABAC and 0 CAVLC.
   v.entropy_coding_sync_enable = pps->flags.entropy_coding_mode_flag;
   v.chroma_format_idc = std::min<uint32_t>((uint32_t)sps->chroma_format_idc, 3);
   v.trellis_quantization_chroma_disable = true;
   v.initial_qp_value = ozk_video_clamp(pps->pic_init_qp_minus26, -26, 25);
   // The PPS stores the default count minus one, so 0 becomes one active picture. The addition is
   // done in unsigned int, and the cap of 63 keeps the result within six bits.
   v.number_of_active_reference_pictures_from_l0 =
      std::min<uint32_t>(pps->num_ref_idx_l0_default_active_minus1 + 1u, 63);
   v.number_of_active_reference_pictures_from_l1 =
      std::min<uint32_t>(pps->num_ref_idx_l1_default_active_minus1 + 1u, 63);
   v.number_of_reference_frames = std::min<uint32_t>(p.info->referenceSlotCount, 16);
   v.pic_order_present = pps->flags.bottom_field_pic_order_in_frame_present_flag;
   v.delta_pic_order_always_zero = sps->flags.delta_pic_order_always_zero_flag;
   v.pic_order_count_type = std::min<uint32_t>((uint32_t)sps->pic_order_cnt_type, 3);
   v.redundant_pic_count_present = pps->flags.redundant_pic_cnt_present_flag;
   v.deblocking_filter_control_present = pps->flags.deblocking_filter_control_present_flag;
   // Both log2 values are passed on in their coded minus-4 form: 0 means a 4-bit counter and the
   // maximum of 12 a 16-bit one.
   v.log2_max_frame_number = std::min<uint32_t>(sps->log2_max_frame_num_minus4, 12);
   v.log2_max_pic_order_count_lsb = std::min<uint32_t>(sps->log2_max_pic_order_cnt_lsb_minus4, 12);
   v.current_picture_frame_number = pic->frame_num;
   ozk_video_emit(&p.cmd->batch, v, KORVA_GENX(MFX_AVC_IMG_STATE_pack), KORVA_GENX(MFX_AVC_IMG_STATE_length));

   // Reached for field pictures alone, which is why mbaff_frame_flag can be printed as a constant
   // 0.
   if (p.debug && pic->flags.field_pic_flag)
      util_log_emit(UTIL_LOG_INFO, tag,
                    "field_pic=%u bottom=%u mb_adaptive=%u frame_mbs_only=%u mbaff_frame_flag=%u "
                    "width_mbs=%u height_mbs=%u chroma_idc=%u entropy=%u 8x8=%u chroma_qp=%d/%d "
                    "init_qp_m26=%d wp=%u wbi=%u frame_num=%u poc=%d/%d constr_intra=%u num_ref=%u "
                    "nact_l0=%u nact_l1=%u",
                    pic->flags.field_pic_flag, pic->flags.bottom_field_flag,
                    sps->flags.mb_adaptive_frame_field_flag, sps->flags.frame_mbs_only_flag, 0u, w, h,
                    (unsigned)sps->chroma_format_idc, pps->flags.entropy_coding_mode_flag,
                    pps->flags.transform_8x8_mode_flag, pps->chroma_qp_index_offset,
                    pps->second_chroma_qp_index_offset, pps->pic_init_qp_minus26,
                    pps->flags.weighted_pred_flag, (unsigned)pps->weighted_bipred_idc,
                    (unsigned)pic->frame_num, pic->PicOrderCnt[0], pic->PicOrderCnt[1],
                    pps->flags.constrained_intra_pred_flag, p.info->referenceSlotCount,
                    pps->num_ref_idx_l0_default_active_minus1 + 1u,
                    pps->num_ref_idx_l1_default_active_minus1 + 1u);
}

// Works out the scaling lists that apply to this SPS and PPS pair and sends them reordered from
// zig-zag to raster order. Types 0 and 1 are the intra and inter 4x4 matrices, types 2 and 3 the
// intra and inter 8x8 ones.
void emit_quantiser_matrices(const ozk_video_decode_picture &p)
{
   StdVideoH264ScalingLists lists = {};
   vk_video_h264_derive_scaling_lists(p.sps, p.pps, &lists);
   // The 8x8 matrices are sent just when the PPS enables the 8x8 transform; otherwise two commands
   // are enough.
   const uint32_t count = p.pps->flags.transform_8x8_mode_flag ? 4 : 2;
   for (uint32_t type = 0; type < count; type++) {
      KORVA_GENX(MFX_QM_STATE) qm;
      qm.avc = type;
      if (type < 2) {
         // One command carries the three 4x4 lists of its type, for Y, Cb and Cr, 16 entries
         // apart. For type 1, list 2, scan position 2, the source is ScalingList4x4[5][2] and the
         // target is 32 + 4 = 36.
         for (uint32_t list = 0; list < 3; list++)
            for (uint32_t i = 0; i < 16; i++)
               qm.forward_quantizer_matrix[16 * list + zigzag_4x4[i]] =
                  lists.ScalingList4x4[3 * type + list][i];
      } else {
         // The type minus 2 picks list 0 or 1, the intra and inter luma lists. One 8x8 matrix
         // fills all 64 entries of the command.
         for (uint32_t i = 0; i < 64; i++)
            qm.forward_quantizer_matrix[zigzag_8x8[i]] = lists.ScalingList8x8[type - 2][i];
      }
      ozk_video_emit(&p.cmd->batch, qm, KORVA_GENX(MFX_QM_STATE_pack), KORVA_GENX(MFX_QM_STATE_length));
   }
}

} // namespace

// Records one picture. The checks come first and return before anything is written to the batch,
// so a rejected decode leaves no partial state behind. After that the picture-level commands go
// out in a fixed sequence, ending with the slices that depend on them. The caller must have made
// sure that a video session is bound, since it is dereferenced without a test.
void OZK_GENX(video_decode_picture)(ozk_cmdbuf *cmd, const VkVideoDecodeInfoKHR *info)
{
   ozk_video_decode_picture p = {};
   p.cmd = cmd;
   p.device = cmd->device;
   p.info = info;
   p.debug = (ozk_debug_flags & OZK_DEBUG_VIDEO_DEBUG) != 0;
   p.h264 = vk_chain_find<VkVideoDecodeH264PictureInfoKHR>(
      info->pNext, VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PICTURE_INFO_KHR);
   // Both the chained structure and the picture information it points to are needed by nearly
   // every later step, so the decode is given up if either is absent.
   if (!p.h264 || !p.h264->pStdPictureInfo) {
      util_log_emit(UTIL_LOG_WARNING, tag, "H.264 decode without picture information: not recorded");
      return;
   }
   p.std = p.h264->pStdPictureInfo;
   vk_video_h264_pick_param_sets(&cmd->state.video_session->vk, cmd->state.video_params, info,
                                 p.h264, &p.sps, &p.pps);
   // The lookup can fail when the picture names ids that are not held. Every emitter below
   // dereferences both sets, so nothing can be recorded without them.
   if (!p.sps || !p.pps) {
      util_log_emit(UTIL_LOG_WARNING, tag,
                    "H.264 decode names parameter sets the session does not hold (sps %u, pps %u): "
                    "not recorded",
                    p.std->seq_parameter_set_id, p.std->pic_parameter_set_id);
      return;
   }
   // Fills the two directions of the reference map: slot_hw goes from DPB slot to hardware index,
   // hw_entry from hardware index to position in pReferenceSlots. References that did not fit
   // simply have no hardware index, and later lookups treat them as absent.
   bool dropped = false;
   ozk_video_map_dpb_slots(info->referenceSlotCount, info->pReferenceSlots, p.slot_hw, p.hw_entry,
                           &dropped);
   if (dropped && !dpb_overflow_warned) {
      dpb_overflow_warned = true;
      util_log_emit(UTIL_LOG_WARNING, tag, "Too many simultaneous H.264 DPB references - dropping.");
   }
   p.dst_view = ozk_video_resource_view(&info->dstPictureResource, &p.dst_layer);
   const ozk_buffer_obj *src = ozk_buffer_from_handle(info->srcBuffer);
   // The buffer itself may start part way into its BO, so its own offset is added to the one given
   // in the decode command.
   const uint64_t first_byte = src->address.offset + info->srcBufferOffset;
   p.bitstream_bo = src->address.bo;
   // Splits the position into a 4 KiB-aligned base and a remainder. A first byte of 0x12345 gives
   // window_base 0x12000 and page_offset 0x345; a slice at offset 0x100 then starts at 0x445 in
   // the window.
   p.window_base = first_byte & ~(uint64_t)4095;
   p.page_offset = (uint32_t)(first_byte & 4095);

   emit_flush_and_pipe_mode(&cmd->batch);
   if (p.debug)
      log_picture(p);
   prefill_images(p);
   // Must come before the surface and image states, which read the clamped size, and before the
   // slices, which read the unclamped one.
   frame_size(&p);
   const uint64_t chroma_rows = chroma_row_offset(image_of(p.dst_view));
   if (p.debug)
      log_destination(image_of(p.dst_view), chroma_rows);
   emit_surface_state(p, chroma_rows);
   emit_pipe_buffers(p);
   emit_indirect_objects(p);
   emit_bsp_buffers(p);
#if KORVA_VERX10 >= 75
   KORVA_GENX(MFD_AVC_PICID_STATE) picid;
   picid.pictureid_remapping_disable = 1; // the lists carry 4-bit frame-store indices
   ozk_video_emit(&cmd->batch, picid, KORVA_GENX(MFD_AVC_PICID_STATE_pack), KORVA_GENX(MFD_AVC_PICID_STATE_length));
#endif
   check_parameter_ranges(p);
   emit_image_state(p);
   emit_quantiser_matrices(p);
   // Comes last because each slice's bitstream object makes use of the picture state, buffers and
   // matrices recorded above.
   OZK_GENX(video_decode_slices)(&p);
}

VKAPI_ATTR void VKAPI_CALL OZK_GENX(CmdDecodeVideoKHR)(VkCommandBuffer commandBuffer,
                                                      const VkVideoDecodeInfoKHR *pDecodeInfo)
{
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(commandBuffer);
   // The session is set while a coding scope is open. Recording without one would dereference a
   // null session when the parameter sets and scratch buffers are looked up.
   if (!cmd->state.video_session) {
      util_log_emit(UTIL_LOG_WARNING, tag, "vkCmdDecodeVideoKHR outside a video coding scope: not recorded");
      return;
   }
   OZK_GENX(video_decode_picture)(cmd, pDecodeInfo);
}
