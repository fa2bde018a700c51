// The encode's per-macroblock decisions: the intra-refresh region and which neighbours an intra
// macroblock may predict from.
#include "korva/vulkan_quarn/video/ozk_h264_enc.h"

namespace {

enum : uint32_t {
   kNeighbourA = OZK_H264_ENC_NEIGHBOUR_A,
   kNeighbourB = OZK_H264_ENC_NEIGHBOUR_B,
   kNeighbourC = OZK_H264_ENC_NEIGHBOUR_C,
   kNeighbourD = OZK_H264_ENC_NEIGHBOUR_D,
};

// The refresh unit of macroblock (x, y) (number i) and the units of a picture; false for a mode
// without a unit (the per-picture partition).
bool refresh_unit(uint32_t mode, int64_t x, int64_t y, int64_t i, uint32_t width_mbs, uint32_t height_mbs,
                  int64_t *unit, uint64_t *total)
{
   switch (mode) {
   case VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_ROW_BASED_BIT_KHR:
      *unit = y;
      *total = height_mbs;
      return true;
   case VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_COLUMN_BASED_BIT_KHR:
      *unit = x;
      *total = width_mbs;
      return true;
   case VK_VIDEO_ENCODE_INTRA_REFRESH_MODE_BLOCK_BASED_BIT_KHR:
      *unit = i;
      *total = (uint64_t)width_mbs * height_mbs;
      return true;
   default:
      // Both outputs stay unwritten here, so a caller has to test the result before it reads them.
      return false;
   }
}

} // namespace

// Only the mode and the cycle length matter here: the 1x1 picture and macroblock 0 are
// placeholders and the two outputs are dropped. A null refresh gives false.
bool ozk_h264_enc_refresh_active(const ozk_h264_enc_intra_refresh *refresh)
{
   int64_t unit;
   uint64_t total;
   return refresh && refresh->cycle_duration && refresh_unit(refresh->mode, 0, 0, 0, 1, 1, &unit, &total);
}

bool ozk_h264_enc_in_refresh(const ozk_h264_enc_intra_refresh *refresh, int64_t x, int64_t y, int64_t i,
                             uint32_t width_mbs, uint32_t height_mbs)
{
   int64_t unit;
   uint64_t total;
   if (!refresh->cycle_duration || !refresh_unit(refresh->mode, x, y, i, width_mbs, height_mbs, &unit, &total) ||
       unit < 0)
      return false;
   // The range is half-open and one index's end is the next one's begin, so the cycle has no gap
   // or overlap even when the division is uneven. 10 rows over a cycle of 4 give rows 0-1, 2-4,
   // 5-6 and 7-9.
   const uint64_t begin = (uint64_t)refresh->index * total / refresh->cycle_duration;
   const uint64_t end = ((uint64_t)refresh->index + 1) * total / refresh->cycle_duration;
   return (uint64_t)unit >= begin && (uint64_t)unit < end;
}

uint32_t ozk_h264_enc_neighbour_flags(uint32_t i, uint32_t first, uint32_t width_mbs, uint32_t height_mbs,
                                      const ozk_h264_enc_intra_refresh *constrained)
{
   if (!constrained)
      return ozk_h264_enc_unconstrained_neighbour_flags(i, i % width_mbs, first, width_mbs);
   // Signed 64-bit copies let n - w go below zero in the top row instead of wrapping to a large
   // number.
   const int64_t x = i % width_mbs, y = i / width_mbs, n = i, w = width_mbs, f = first;
   struct neighbour {
      bool present;
      int64_t x, y, i;
      uint32_t flag;
   };
   // A neighbour counts when it lies inside the picture and its number is not below first. With a
   // width of 10, i = 23 and first = 13, A (22), B (13) and C (14) are present while D (12) is
   // not.
   const neighbour all[] = {
      {x > 0 && n - 1 >= f, x - 1, y, n - 1, kNeighbourA},
      {y > 0 && n - w >= f, x, y - 1, n - w, kNeighbourB},
      {y > 0 && x < w - 1 && n - w + 1 >= f, x + 1, y - 1, n - w + 1, kNeighbourC},
      {y > 0 && x > 0 && n - w - 1 >= f, x - 1, y - 1, n - w - 1, kNeighbourD},
   };
   uint32_t flags = 0;
   for (const neighbour &nb : all) {
      if (!nb.present)
         continue;
      // The region test needs the neighbour's own position, since its unit may be a row, a column
      // or a number.
      if (constrained && !ozk_h264_enc_in_refresh(constrained, nb.x, nb.y, nb.i, width_mbs, height_mbs))
         continue;
      flags |= nb.flag;
   }
   return flags;
}
