// The compute pipeline's hardware state, packed once at creation: the L3 partition,
// MEDIA_VFE_STATE in the pipeline's own batch (appended when the pipeline is flushed), and the
// interface descriptor without its sampler-table and binding-table pointers, which the compute
// state flush ORs in at dispatch time.
#include <algorithm>
#include <bit>

#include "korva/backend/pav_cs_dispatch.h"
#include "korva/backend/pav_scratch_chunks.h"
#include "korva/devinfo/korva_l3_urb.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/genX/genX_pack_ctx.h"
#include "korva/vulkan_quarn/genX/genX_pipeline_util.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"

namespace {

// The per-thread scratch size the hardware can give for a request: at least 1 KiB (2 KiB on
// generation 7.5), in whole KiB on generation 7 and in powers of two on 7.5 and 8.
uint32_t scratch_size_for(uint32_t size)
{
   if (size == 0)
      return 0;
#if KORVA_VERX10 == 70
   return (size + 1023) & ~1023u;
#elif KORVA_VERX10 == 75
   return std::bit_ceil(size < 2048 ? 2048u : size);
#else
   return std::bit_ceil(size < 1024 ? 1024u : size);
#endif
}

// Per Thread Scratch Space of a size scratch_size_for gave: 1 KiB units minus one on generation
// 7, log2 of the size minus 11 on 7.5 and minus 10 on 8.
uint32_t scratch_space_code(uint32_t size)
{
   if (size == 0)
      return 0;
#if KORVA_VERX10 == 70
   return size / 1024 - 1;
#elif KORVA_VERX10 == 75
   return (uint32_t)std::countr_zero(size) - 11;
#else
   return (uint32_t)std::countr_zero(size) - 10;
#endif
}

} // namespace

void OZK_GENX(compute_pipeline_emit)(ozk_compute_pipeline *pipeline)
{
   ozk_logical_device *device = pipeline->base.device;
   const korva_device_info *info = device->info;
   const ozk_kernel_bin *cs = pipeline->cs;
   const auto *prog = (const pav_compute_program_info *)cs->prog_data;

   ozk_pipeline_pick_l3_partition(&pipeline->base, prog->base.total_shared != 0);

   const pav_cs_dispatch_shape shape = pav_cs_dispatch_layout(info, prog, nullptr);
   const uint32_t curbe = (prog->per_thread.regs * shape.threads + prog->cross_thread.regs + 1) & ~1u;
   const uint32_t threads_per_subslice = (uint32_t)(info->max_eus_per_subslice * info->num_thread_per_eu);
   const uint32_t max_threads = threads_per_subslice * (uint32_t)info->subslice_total - 1;

   // A generation-7 program needing more than a thread's 12 KiB gets 12 KiB per thread from the
   // hardware and a buffer holding every chunk of every thread that can run.
   const uint32_t total = prog->base.total_scratch;
   const uint32_t scratch_size = scratch_size_for(pav_scratch_hw_per_thread(info, true, total));
   const uint64_t buffer_size = std::max<uint64_t>(scratch_size, pav_scratch_buffer_per_thread(info, true, total));
   ozk_kernel_bo *scratch = scratch_size && buffer_size <= UINT32_MAX
                               ? ozk_scratch_pool_get_bo(device, &device->scratch_pool, 5, uint32_t(buffer_size))
                               : nullptr;

   ozk_batch_cursor *batch = &pipeline->base.batch;
   if (uint32_t *dw = ozk_batch_reserve_dwords(batch, KORVA_GENX(MEDIA_VFE_STATE_length))) {
      KORVA_GENX(MEDIA_VFE_STATE) v;
      v.per_thread_scratch_space = scratch_space_code(scratch_size);
      v.scratch_space_base_pointer = korva_pack_addr{scratch, 0};
      v.maximum_number_of_threads = max_threads;
      v.bypass_gateway_control = true;
      v.reset_gateway_timer = true;
#if KORVA_VERX10 >= 80
      v.number_of_urb_entries = 2;
      v.urb_entry_allocation_size = 2;
#else
      v.gpgpu_mode = true;
#endif
      v.curbe_allocation_size = curbe;
      const korva_pack_ctx ctx = ozk_genx_pack_ctx(batch);
      if (ozk_genx_pack_fits(batch, &device->vk, "MEDIA_VFE_STATE", KORVA_GENX(MEDIA_VFE_STATE_check)(&v)))
         KORVA_GENX(MEDIA_VFE_STATE_pack)(&ctx, dw, &v);
   }

   const uint32_t binding_table_entries = cs->bind_map.surface_count + 1;
   KORVA_GENX(INTERFACE_DESCRIPTOR_DATA) d;
   d.kernel_start_pointer = cs->kernel.offset + prog->prog_offset[shape.simd_size / 16];
   d.sampler_count = ozk_sampler_count_code(cs->bind_map.sampler_count);
   d.binding_table_entry_count = binding_table_entries < 31 ? binding_table_entries : 31;
   d.number_of_threads_in_gpgpu_thread_group = shape.threads;
   d.shared_local_memory_size = korva_slm_size_encode(KORVA_VERX10 >= 80 ? 8 : 7,
                                                      prog->base.total_shared);
   d.barrier_enable = prog->uses_barrier != 0;
#if KORVA_VERX10 >= 80
   d.constant_indirect_urb_entry_read_length = prog->per_thread.regs;
#else
   d.constant_urb_entry_read_length = prog->per_thread.regs;
#endif
#if KORVA_VERX10 >= 75
   d.cross_thread_constant_data_read_length = prog->cross_thread.regs;
#endif
   if (ozk_genx_pack_fits(batch, &device->vk, "INTERFACE_DESCRIPTOR_DATA",
                          KORVA_GENX(INTERFACE_DESCRIPTOR_DATA_check)(&d)))
      KORVA_GENX(INTERFACE_DESCRIPTOR_DATA_pack)(nullptr, pipeline->interface_descriptor, &d);
}
