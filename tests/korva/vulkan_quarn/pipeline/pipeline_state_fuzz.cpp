// libFuzzer program: serialized shader binaries from the reader on to the pipeline state made of
// them. The input is read as a pipeline-cache entry on a device of each generation (korva-sim,
// linked in); an entry the reader accepts becomes the binary of a compute pipeline or of its
// stage of a graphics pipeline, whose hardware state is then packed as creation packs it. A
// value the reader should have refused shows as a packer's range check, a sanitizer report or
// a failed pipeline.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "korva/devinfo/korva_l3_urb.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_pipeline.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"
#include "util/mem/memctx.h"
#include "fuzz_devices.h"

namespace {

[[noreturn]] void fail(const char *what)
{
   fuzz_fail("pipeline_state_fuzz", what);
}

void pack_compute(ozk_logical_device *device, ozk_kernel_bin *bin)
{
   auto cp = std::make_unique<ozk_compute_pipeline>();
   if (ozk_pipeline_base_init(&cp->base, device, OZK_PIPELINE_COMPUTE, 0, nullptr) != VK_SUCCESS)
      return;
   cp->base.batch.start = cp->base.batch.next = (char *)cp->batch_storage;
   cp->base.batch.end = cp->base.batch.start + sizeof(cp->batch_storage);
   cp->cs = bin;
   ozk_compute_pipeline_emit(cp.get());
   if (cp->base.batch.status != VK_SUCCESS)
      fail("an accepted compute binary failed its pipeline state");
   ozk_reloc_table_release(&cp->base.batch_relocs, cp->base.batch.alloc);
   memctx_free(cp->base.mem_ctx);
   vk_obj_base_teardown(&cp->base.base);
}

// The binary as its stage of a graphics pipeline, with the fixed state of a plain pipeline.
void pack_graphics(ozk_logical_device *device, ozk_kernel_bin *bin)
{
   auto gp = std::make_unique<ozk_graphics_pipeline>();
   if (ozk_pipeline_base_init(&gp->base, device, OZK_PIPELINE_GRAPHICS, 0, nullptr) != VK_SUCCESS)
      return;
   gp->base.batch.start = gp->base.batch.next = (char *)gp->batch_storage;
   gp->base.batch.end = gp->base.batch.start + OZK_GRAPHICS_BATCH_BYTES;
   gp->shaders[bin->stage] = bin;
   gp->active_stages = 1u << bin->stage;
   gp->rasterization_samples = 1;
   gp->instance_multiplier = 1;
   gp->depth_clip_enable = 1;
   ozk_pipeline_pick_l3_partition(&gp->base, false);
   vk_gfx_pipeline_state state = {};
   vk_vi_state vi = {};
   vk_vp_state vp = {};
   vk_rs_state rs = {};
   vk_rp_state rp = {};
   vp.viewport_count = 1;
   rs.line.width = 1.0f;
   state.vi = &vi;
   state.vp = &vp;
   state.rs = &rs;
   state.rp = &rp;
   ozk_graphics_pipeline_emit(gp.get(), &state);
   // Transform feedback may ask for more declarations than a stream holds: that fails the
   // pipeline by design. Nothing else may.
   if (gp->base.batch.status != VK_SUCCESS && !bin->xfb_info)
      fail("an accepted graphics binary failed its pipeline state");
   ozk_reloc_table_release(&gp->base.batch_relocs, gp->base.batch.alloc);
   memctx_free(gp->base.mem_ctx);
   vk_obj_base_teardown(&gp->base.base);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   fuzz_devices *d = fuzz_devices_once("pipeline_state_fuzz");
   for (uint32_t i = 0; i < d->count; i++) {
      ozk_logical_device *device = d->devices[i];
      blob_cursor cursor;
      blob_cursor_init(&cursor, data, size);
      vk_cache_entry *entry =
         ozk_kernel_bin_deserialize(device->vk.default_pipeline_cache, "fuzz", 4, &cursor);
      if (!entry)
         continue;
      auto *bin = (ozk_kernel_bin *)entry;
      if (bin->stage == OZK_STAGE_CS)
         pack_compute(device, bin);
      else
         pack_graphics(device, bin);
      vk_cache_object_release(&device->vk, entry);
   }
   return 0;
}
