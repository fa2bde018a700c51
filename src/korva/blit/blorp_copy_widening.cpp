// Texel-copy element widening: candidates from 128 bits down to the format's own block, the
// first one that every alignment and the tile's address layout allow wins.
#include "korva/blit/blorp_copy_widening.h"

#include <algorithm>
#include <cstring>

#include "korva/blit/blorp_params.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_tiling.h"

namespace {

constexpr uint64_t rt_or_storage = QSF_USAGE_RT | QSF_USAGE_STORAGE;

struct widening {
   const qsf_device *dev;
   const blorp_surface_info *info;
   uint64_t bpb;
   uint64_t x, width;
   uint32_t level_width; // of the view's level, in pixels
   uint64_t level1_width; // aligned to the horizontal image alignment
   bool record_src_ranges;
   qsf_tile_info tile; // the surface's own tile
};

uint32_t level_extent(uint32_t v, uint32_t level)
{
   return level < 32 ? std::max(v >> level, 1u) : 1u;
}

uint64_t align_up(uint64_t v, uint64_t align)
{
   return align ? (v + align - 1) / align * align : v;
}

bool multiple(uint64_t v, uint64_t of)
{
   return v % of == 0;
}

// Whether the compressed surface may be copied in wider elements at all.
bool aux_allows(const widening &w, uint32_t height, uint32_t level_height)
{
   switch (w.info->aux_usage) {
   case QSF_AUX_USAGE_NONE:
      return true;
   case QSF_AUX_USAGE_CCS_E: {
      const int ver = w.dev->info->ver;
      if (ver < 12)
         return false;
      if (ver > 12)
         return true;
      // Generation 12 compresses by element size: a render or storage view must cover the
      // whole level. A texture view would need the driver's own word that the data allows it,
      // which the surfaces handed to the engine do not carry.
      if (w.info->view.usage & rt_or_storage)
         return w.width == w.level_width && height == level_height;
      return false;
   }
   default:
      return false;
   }
}

// The tile of an h-bit element lays bytes out as the surface's own tile does.
bool same_tile_layout(const widening &w, uint32_t h)
{
   const qsf_surf &surf = w.info->surf;
   qsf_tile_info t;
   qsf_tiling_describe(surf.tiling, surf.dim, surf.msaa_layout, h, surf.samples, &t);
   if (t.swizzle_bits > w.tile.swizzle_bits)
      return false;
   if (t.swizzle_bits && memcmp(t.swizzle, w.tile.swizzle, t.swizzle_bits) != 0)
      return false;
   if (w.info->view.base_level >= surf.miptail_first_level &&
       t.max_miptail_levels != w.tile.max_miptail_levels)
      return false;
   return true;
}

bool accepts(const widening &w, uint32_t h)
{
   const blorp_surface_info *info = w.info;
   const qsf_surf &surf = info->surf;
   if (info->view.base_level != 0 && !multiple(w.level1_width * w.bpb, h))
      return false;
   if (!multiple(w.x * w.bpb, h) || !multiple(uint64_t(info->tile_offset_x) * w.bpb, h))
      return false;
   const uint64_t row_bits = w.width * w.bpb;
   const bool full_tiled_row = surf.tiling != QSF_TILING_LINEAR && w.width == w.level_width &&
                               row_bits >= h;
   if (!multiple(row_bits, h) && !full_tiled_row)
      return false;
   const bool texture = (info->view.usage & QSF_USAGE_TEX) != 0;
   const bool check_pitch = !texture || (w.dev->track_source_ranges == 1 && w.record_src_ranges);
   if (check_pitch && !multiple(uint64_t(surf.row_pitch_bytes) * 8, h))
      return false;
   if ((info->view.usage & rt_or_storage) && !multiple(info->addr.offset * 8, h))
      return false;
   return same_tile_layout(w, h);
}

} // namespace

uint32_t blorp_copy_max_texels_per_element(const qsf_device *dev, const blorp_surface_info *info,
                                           uint32_t x, uint32_t width, uint32_t height,
                                           bool record_src_ranges)
{
   const qsf_surf &surf = info->surf;
   const uint32_t level = info->view.base_level;
   widening w;
   w.dev = dev;
   w.info = info;
   w.bpb = qsf_format_get_layout(surf.format)->bpb;
   w.x = x;
   w.width = width;
   w.level_width = level_extent(surf.extent_px.w, level);
   w.record_src_ranges = record_src_ranges;
   if (!aux_allows(w, height, level_extent(surf.extent_px.h, level)))
      return 1;
   if ((surf.usage & (QSF_USAGE_DEPTH | QSF_USAGE_STENC)) || w.bpb == 0 || w.bpb % 3 == 0)
      return 1;
   qsf_surf_tile_layout(&surf, &w.tile);
   w.level1_width = align_up(std::max(surf.extent_px.w / 2, 1u), surf.image_align.w);

   uint32_t h = 128;
   if (dev->info->ver < 7 && surf.tiling == QSF_TILING_Y0)
      h = 64;
   // Every candidate down to the format's own block; a surface that takes none of them is
   // copied a texel at a time.
   for (; h >= w.bpb; h /= 2) {
      if (accepts(w, h))
         return static_cast<uint32_t>(h / w.bpb);
   }
   return 1;
}
