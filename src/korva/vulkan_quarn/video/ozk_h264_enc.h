// The generation-independent half of the H.264 encode: the slice-header writer, the slice QP the
// rate control chooses, how a picture is cut into slices of whole macroblock rows, the
// intra-refresh region, the neighbour availability of intra macroblocks and the inline data of
// the PAK object each macroblock gets. The per-generation encode recording builds its commands
// from these.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/video/ozk_video.h"
#include "util/os/env.h"
#include "vulkan/vulkan.h"

// QUARN_ENC_LOG: the encode logs its inputs and the scope's rate control. QUARN_ENC_SKIP_ONLY:
// every macroblock outside the intra-refresh region of an inter picture is coded as a skip.
// Each is read once per process, so recording takes no lock for them.
inline bool ozk_h264_enc_log_enabled()
{
   static const bool on = util_env_get_cached("QUARN_ENC_LOG") != nullptr;
   return on;
}
inline bool ozk_h264_enc_skip_only()
{
   static const bool on = util_env_get_cached("QUARN_ENC_SKIP_ONLY") != nullptr;
   return on;
}

// The buffer the encode writes a slice header into; a longer header is refused.
inline constexpr uint32_t OZK_H264_ENC_HEADER_BYTES = 64;

// Writes the start code, the NAL unit header and slice_header() of one slice into buf (length
// bytes, zeroed first), most significant bit first, with no trailing bits and no
// emulation-prevention bytes: the engine's slice data continues at the exact bit where the
// header ends and inserts those bytes itself. The header describes what the engine codes: a
// frame picture (field_pic_flag 0 where the sequence allows fields, bottom-field POC deltas 0),
// one active reference per list (an override when the picture set's defaults say otherwise) and
// default weights where the picture set asks for a weight table. Returns the bits written, start
// code included, or 0 when length is under 32 or the header does not fit.
uint32_t ozk_h264_write_slice_nal(uint8_t *buf, uint32_t length, const StdVideoH264SequenceParameterSet *sps,
                                  const StdVideoH264PictureParameterSet *pps,
                                  const StdVideoEncodeH264PictureInfo *picture,
                                  const StdVideoEncodeH264SliceHeader *slice);

// The application's slice header as the engine codes the slice: first macroblock first_mb, the
// QP delta that gives qp from the picture set's initial QP, deblocking disabled with zero offsets.
StdVideoEncodeH264SliceHeader ozk_h264_enc_slice_record(const StdVideoEncodeH264SliceHeader *app,
                                                        const StdVideoH264PictureParameterSet *pps,
                                                        uint32_t first_mb, uint32_t qp);

// The QP of every slice of a picture of width_mbs x height_mbs macroblocks: the slice's constant
// QP without rate control, else a QP from the bits each macroblock may spend, within the limits
// (a maximum of 0 standing for 51).
uint32_t ozk_h264_enc_slice_qp(const ozk_video_rate_control *rc, uint32_t width_mbs, uint32_t height_mbs,
                               bool has_references, uint32_t constant_qp);

// Slice index of count slices: whole macroblock rows [first, end) in raster macroblock numbers.
struct ozk_h264_enc_slice_span {
   uint32_t first;
   uint32_t end;
};
ozk_h264_enc_slice_span ozk_h264_enc_slice_rows(uint32_t index, uint32_t count, uint32_t width_mbs,
                                                uint32_t height_mbs);

// The intra-refresh descriptor of one picture.
struct ozk_h264_enc_intra_refresh {
   uint32_t mode; // the session's VkVideoEncodeIntraRefreshModeFlagBitsKHR value
   uint32_t cycle_duration;
   uint32_t index;
};

// Whether the descriptor makes any macroblock intra: a non-zero cycle and a mode with a unit.
bool ozk_h264_enc_refresh_active(const ozk_h264_enc_intra_refresh *refresh);
// Whether the refresh unit of macroblock (x, y) (number i) is in the picture's refresh region.
bool ozk_h264_enc_in_refresh(const ozk_h264_enc_intra_refresh *refresh, int64_t x, int64_t y, int64_t i,
                             uint32_t width_mbs, uint32_t height_mbs);

// The neighbour flags of intra macroblock i of the slice starting at macroblock first. With
// constrained (intra prediction constrained in an inter slice), a neighbour counts only when it is
// in the refresh region, intra-coded too.
uint32_t ozk_h264_enc_neighbour_flags(uint32_t i, uint32_t first, uint32_t width_mbs, uint32_t height_mbs,
                                      const ozk_h264_enc_intra_refresh *constrained);
// The neighbour flags: left, above, above right, above left.
inline constexpr uint32_t OZK_H264_ENC_NEIGHBOUR_A = 0xE0;
inline constexpr uint32_t OZK_H264_ENC_NEIGHBOUR_B = 0x10;
inline constexpr uint32_t OZK_H264_ENC_NEIGHBOUR_C = 0x08;
inline constexpr uint32_t OZK_H264_ENC_NEIGHBOUR_D = 0x04;
// The same without a constraint, for a caller that knows the macroblock's column x (i % width);
// inline, as every macroblock of an intra picture asks. In 32-bit arithmetic, which the 32-bit
// build pays less for. A row above exists when i >= width; then i - width (- 1 with a left
// neighbour) cannot wrap.
inline uint32_t ozk_h264_enc_unconstrained_neighbour_flags(uint32_t i, uint32_t x, uint32_t first,
                                                           uint32_t width_mbs)
{
   const bool above = i >= width_mbs;
   return (x > 0 && i - 1 >= first ? OZK_H264_ENC_NEIGHBOUR_A : 0u) |
          (above && i - width_mbs >= first ? OZK_H264_ENC_NEIGHBOUR_B : 0u) |
          (above && x + 1 < width_mbs && i - width_mbs + 1 >= first ? OZK_H264_ENC_NEIGHBOUR_C : 0u) |
          (above && x > 0 && i - width_mbs - 1 >= first ? OZK_H264_ENC_NEIGHBOUR_D : 0u);
}

enum ozk_h264_enc_mb_kind : uint8_t {
   OZK_H264_ENC_MB_INTRA,
   OZK_H264_ENC_MB_INTER,
   OZK_H264_ENC_MB_SKIP,
};

// Bytes of the zero motion-vector record inter and skipped macroblocks point at.
inline constexpr uint32_t OZK_H264_ENC_MV_RECORD_BYTES = 32;

// Dwords 1 to 10 of the PAK object of macroblock (x, y) (index 0 is dword 1): the motion-vector
// data length, its offset and the inline macroblock data. Inline, as every macroblock of a picture
// asks: the recording writes them straight into its packet.
inline void ozk_h264_enc_pak_dwords(ozk_h264_enc_mb_kind kind, uint32_t x, uint32_t y, uint32_t qp, bool last,
                                    uint32_t neighbours, uint32_t out[10])
{
   const bool intra = kind == OZK_H264_ENC_MB_INTRA, skip = kind == OZK_H264_ENC_MB_SKIP;
   const uint32_t position = x | (y << 8);
   out[0] = intra ? 0 : OZK_H264_ENC_MV_RECORD_BYTES; // motion-vector data length
   out[1] = 0;                                        // its offset in the MV object
   out[2] = intra ? 0x000E3700u : skip ? 0x00400104u : 0x004C0100u;
   out[3] = skip ? position : position | 0xFFFF0000u;
   out[4] = skip ? 0 : 0x000F000Fu;
   out[5] = qp | (last ? 1u << 26 : 0);
   out[6] = intra ? 2 : 0;
   out[7] = 0;
   out[8] = intra ? neighbours : 0;
   out[9] = 0;
}

// The references of one encoded picture: the address of the picture in each DPB slot the encode
// names, and the two lists as DPB slot indices.
inline constexpr uint32_t OZK_H264_ENC_DPB_SLOTS = 16;

struct ozk_h264_enc_refs {
   ozk_gpu_addr ref_addr[OZK_H264_ENC_DPB_SLOTS];
   uint8_t slot_used[OZK_H264_ENC_DPB_SLOTS];
   uint8_t list0[OZK_H264_ENC_DPB_SLOTS];
   uint8_t list0_count;
   uint8_t list1[OZK_H264_ENC_DPB_SLOTS];
   uint8_t list1_count;
};

// The GPU address of a picture: its view's image, the first plane's memory at level 0 of the
// resource's array layer (within the view), the tile offset and the remainder inside the tile
// added; {null, 0} when the plane has no memory range or no memory.
ozk_gpu_addr ozk_video_picture_address(const VkVideoPictureResourceInfoKHR *resource);

// Fills refs (zeroed first) from the encode's reference slots and the picture's lists: the
// used slots 0-15, then each list up to its active count and its first entry that is above 15 or
// names an unused slot; list 0 falls back to the first reference slot. Returns whether the
// picture has references (a first reference slot with a picture).
bool ozk_h264_enc_build_refs(uint32_t slot_count, const VkVideoReferenceSlotInfoKHR *slots,
                             const StdVideoEncodeH264ReferenceListsInfo *lists, ozk_h264_enc_refs *refs);
