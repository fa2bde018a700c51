// For the per-generation video sources: one command reserved whole and packed in place (left
// out when the batch cannot grow, the batch keeping the error), the memory-object control of a
// buffer, and the clamp the recording applies to values it programs.
#pragma once

#include <algorithm>
#include <cstdint>

#include "korva/qsf/qsf_device.h"
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

template <typename T, typename F>
static inline void ozk_video_emit(ozk_batch_cursor *batch, const T &v, F pack, uint32_t length)
{
   uint32_t *dw = ozk_batch_reserve_dwords(batch, length);
   if (!dw)
      return;
   const korva_pack_ctx ctx = ozk_genx_pack_ctx(batch);
   pack(&ctx, dw, &v);
}

static inline int32_t ozk_video_clamp(int32_t v, int32_t lo, int32_t hi)
{
   return std::min(std::max(v, lo), hi);
}

// The device's external value for imported or exported objects, else its internal value.
static inline uint32_t ozk_video_mocs(const ozk_logical_device *device, const ozk_kernel_bo *bo)
{
   return qsf_cache_control_for_usage(&device->qsf_dev, 0, bo && (bo->bits & OZK_BO_EXTERNAL));
}
