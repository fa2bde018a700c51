// The operation-record reset and the preparation of the surfaces an operation uses.
#include "korva/blit/blorp_params.h"

#include <algorithm>
#include <cstring>

#include "korva/blit/blorp_context.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format.h"

namespace {

// Generations up to 6 bind at most this many layers of a render target.
constexpr uint32_t old_gen_max_layers = 512;

bool address_set(const blorp_address &a)
{
   return a.buffer != nullptr || a.offset != 0;
}

// A layer as the first array layer of a view: truncated, with negative and NaN layers at 0 and
// layers beyond the 32-bit range at its top.
uint32_t layer_index(float layer)
{
   if (!(layer > 0.0f))
      return 0;
   if (layer >= 4294967296.0f)
      return UINT32_MAX;
   return static_cast<uint32_t>(layer);
}

bool tracks_source_range(const blorp_batch *batch)
{
   const qsf_device *dev = batch->context->qsf_device;
   return (batch->flags & BLORP_BATCH_TRACK_SOURCE_RANGE) && dev->track_source_ranges == 1;
}

uint64_t round_down(uint64_t v, uint64_t align)
{
   return v / align * align;
}

// The GPU bytes a source may be read from, rounded out to the memory alignment: from its
// address to the end of its last physical row.
void track_source_range(blorp_batch *batch, blorp_surface_info *info)
{
   const blorp_context *ctx = batch->context;
   const uint64_t align = std::max(ctx->qsf_device->info->mem_alignment, 1u);
   const uint64_t start = ctx->resolve_address ? ctx->resolve_address(batch, info->addr) : 0;
   const uint64_t block_bytes = qsf_format_get_layout(info->view.format)->bpb / 8;
   const uint64_t rows = std::max(info->surf.extent_sa.h, 1u) - 1;
   info->range_start = round_down(start, align);
   info->range_end = round_down(start + block_bytes * info->surf.extent_sa.w +
                                   rows * info->surf.row_pitch_bytes + align - 1,
                                align);
}

} // namespace

void blorp_params_reset(blorp_params *params)
{
   memset(params, 0, sizeof(*params));
   params->num_samples = 1;
   params->num_draw_buffers = 1;
   params->num_layers = 1;
}

void blorp_surf_info_prepare(blorp_batch *batch, blorp_surface_info *info, const blorp_surf *surf,
                             uint32_t level, float layer, uint32_t format, bool is_dest)
{
   memset(info, 0, sizeof(*info));
   info->enabled = 1;
   if (format == BLORP_FORMAT_OF_SURFACE)
      format = surf->surf->format;

   info->surf = *surf->surf;
   info->addr = surf->addr;
   if (address_set(surf->aux_addr) && surf->aux_surf) {
      info->aux_surf = *surf->aux_surf;
      info->aux_addr = surf->aux_addr;
   }
   info->aux_usage = surf->aux_usage;
   info->clear_color = surf->clear_color;
   info->clear_color_addr = surf->clear_color_addr;

   if (!is_dest)
      info->view.usage = QSF_USAGE_TEX;
   else if (batch->flags & BLORP_BATCH_USE_COMPUTE)
      info->view.usage = QSF_USAGE_STORAGE;
   else
      info->view.usage = QSF_USAGE_RT;
   info->view.format = static_cast<qsf_format>(format);
   info->view.base_level = level;
   info->view.levels = 1;
   info->view.swizzle = QSF_SWIZZLE_IDENTITY;
   info->view.min_lod_clamp = 0.0f;
   const uint32_t depth = level < 32 ? info->surf.extent_px.d >> level : 0;
   info->view.array_len = std::max(depth, std::max(info->surf.extent_px.a, 1u));

   const bool shader_picks_slice = info->surf.dim == QSF_SURF_DIM_3D ||
                                   info->surf.msaa_layout == QSF_MSAA_LAYOUT_ARRAY;
   if (!is_dest && shader_picks_slice) {
      info->z_offset = layer;
   } else {
      // A layer past the last one leaves no layer to bind, never a wrapped-around count.
      info->view.base_array_layer = layer_index(layer);
      info->view.array_len -= std::min(info->view.base_array_layer, info->view.array_len);
      if (is_dest && batch->context->qsf_device->info->ver <= 6)
         info->view.array_len = std::min(info->view.array_len, old_gen_max_layers);
   }

   if (surf->tile_offset_x || surf->tile_offset_y) {
      info->tile_offset_x = surf->tile_offset_x;
      info->tile_offset_y = surf->tile_offset_y;
      info->surf.extent_px.w += surf->tile_offset_x;
      info->surf.extent_px.h += surf->tile_offset_y;
      info->surf.extent_sa.w += surf->tile_offset_x;
      info->surf.extent_sa.h += surf->tile_offset_y;
   }

   if (!is_dest && tracks_source_range(batch))
      track_source_range(batch, info);
}
