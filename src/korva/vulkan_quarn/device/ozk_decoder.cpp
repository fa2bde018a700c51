// KORVA_DEBUG's batch decoders.

#include "korva/vulkan_quarn/device/ozk_decoder.h"

#include <cstdio>
#include <new>

#include "korva/backend/isa/pav_disasm.h"
#include "korva/backend/isa/pav_opcodes.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "vulkan/runtime/object/object.h"

// The device's decoders and the back end's instruction tables their disassembly reads.
struct ozk_decoders {
   // Each context in ctx is initialised with a pointer to this table, so the two share one
   // allocation and are freed together.
   pav_isa_info isa;
   // Number of leading entries of ctx that are initialised; ozk_device_decoders_finish finishes
   // just those.
   uint32_t count;
   korva_decode_ctx ctx[OZK_MAX_QUEUE_FAMILIES];
};

namespace {

// The decoder interface carries the instruction tables as an untyped pointer. The cast here and in
// disassemble is right only because ozk_device_decoders_init hands each context the address of a
// pav_isa_info.
uint32_t find_program_end(const void *isa, const void *map, uint32_t start, uint32_t size)
{
   return pav_find_program_end((const pav_isa_info *)isa, map, start, size);
}

void disassemble(const void *isa, FILE *fp, const void *map, uint32_t start, uint32_t end)
{
   pav_disassemble((const pav_isa_info *)isa, map, start, end, fp);
}

const korva_decode_isa_ops kIsaOps = {find_program_end, disassemble};

// True when the BO has a CPU mapping and the address lies in its half-open range: a mapped BO at
// 0x10000 of 0x1000 bytes holds 0x10fff but not 0x11000. The caller must have reduced the address
// to 48 bits, as the start is here.
bool holds(const ozk_kernel_bo *bo, uint64_t address)
{
   const uint64_t start = ozk_address_48(ozk_bo_offset(bo));
   return bo->map && start <= address && address < start + bo->size;
}

korva_decode_bo view_of(const ozk_kernel_bo *bo)
{
   return {ozk_address_48(ozk_bo_offset(bo)), (uint32_t)bo->size, bo->map};
}

} // namespace

korva_decode_bo ozk_decoder_find_bo(void *user, bool, uint64_t address)
{
   auto *device = (ozk_logical_device *)user;
   address = ozk_address_48(address);
   const ozk_state_heap *pools[] = {&device->dynamic_state_pool, &device->instruction_state_pool,
                                    &device->binding_table_pool, &device->surface_state_pool};
   for (const ozk_state_heap *pool : pools) {
      const ozk_block_arena *arena = &pool->arena;
      // The acquire load keeps the reads of bos[i] below from moving ahead of the read of the
      // count, so the loop stays within the entries that count covers.
      const uint32_t n = __atomic_load_n(&arena->bo_count, __ATOMIC_ACQUIRE);
      for (uint32_t i = 0; i < n; i++)
         if (holds(arena->bos[i], address))
            return view_of(arena->bos[i]);
   }
   // Set by ozk_queue_decode_run only while it prints a command buffer; for the trivial batch and
   // the pass preamble the search ends with the pools.
   if (const ozk_cmdbuf *cmd = device->cmd_buffer_being_decoded) {
      const uint32_t n = util_growarray_count<ozk_batch_block *>(&cmd->seen_blocks);
      for (uint32_t i = 0; i < n; i++) {
         const ozk_batch_block *block = *util_growarray_element<ozk_batch_block *>(&cmd->seen_blocks, i);
         if (holds(block->bo, address))
            return view_of(block->bo);
      }
   }
   return {0, 0, nullptr};
}

VkResult ozk_device_decoders_init(ozk_logical_device *device)
{
   if (!korva_debug_flag_test(KORVA_DEBUG_BAT) && !korva_debug_flag_test(KORVA_DEBUG_BAT_STATS))
      return VK_SUCCESS;
   auto *d = (ozk_decoders *)vk_zalloc(&device->vk.alloc, sizeof(ozk_decoders), 8,
                                       VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!d)
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   // The tables are filled before the loop, which gives their address to each context.
   pav_isa_info_init(&d->isa, device->info);
   const uint32_t flags = KORVA_DECODE_FULL | KORVA_DECODE_OFFSETS | KORVA_DECODE_FLOATS |
                          (korva_debug_flag_test(KORVA_DEBUG_COLOR) ? (uint32_t)KORVA_DECODE_COLOR : 0u);
   const ozk_physdev *pdev = device->physical;
   for (uint32_t f = 0; f < pdev->queue.family_count; f++) {
      korva_decode_ctx *ctx = &d->ctx[f];
      korva_decode_ctx_init_with_isa(ctx, &d->isa, device->info, stderr, flags, nullptr,
                                     ozk_decoder_find_bo, nullptr, device);
      ctx->isa_ops = &kIsaOps;
      ctx->dynamic_base = OZK_DYNAMIC_STATE_BASE;
      ctx->instruction_base = OZK_INSTRUCTION_BASE;
      ctx->engine = pdev->queue.families[f].engine_class;
      // Counts the context only once it is set up, on top of the zero that vk_zalloc left.
      d->count = f + 1;
   }
   device->decoders = d;
   for (uint32_t i = 0; i < device->queue_count; i++) {
      ozk_hw_queue *queue = &device->queues[i];
      // The family pointer points into the physical device's families array, so the subtraction
      // gives the family's index, which is also the index of its context.
      queue->decoder = &d->ctx[queue->family - pdev->queue.families];
   }
   return VK_SUCCESS;
}

void ozk_device_decoders_finish(ozk_logical_device *device)
{
   ozk_decoders *d = device->decoders;
   if (!d)
      return;
   // The queues lose their pointers before the contexts go, and ozk_queue_decode_run returns at
   // once for a queue without a decoder.
   for (uint32_t i = 0; i < device->queue_count; i++)
      device->queues[i].decoder = nullptr;
   for (uint32_t f = 0; f < d->count; f++)
      korva_decode_ctx_finish(&d->ctx[f]);
   vk_free(&device->vk.alloc, d);
   device->decoders = nullptr;
}

void ozk_queue_decode_run(ozk_hw_queue *queue, uint32_t count, ozk_cmdbuf *const *cmds,
                          const ozk_kernel_bo *pass_bo, uint64_t pass_offset)
{
   korva_decode_ctx *ctx = queue->decoder;
   if (!ctx)
      return;
   ozk_logical_device *device = queue->device;
   if (count == 0) {
      const ozk_kernel_bo *bo = device->trivial_batch_bo;
      korva_decode_print_batch(ctx, (const uint32_t *)bo->map, (uint32_t)bo->size,
                               ozk_address_48(ozk_bo_offset(bo)), false);
      return;
   }
   // The pass preamble lies in the pool's header words; 64 bytes hold it and its batch end.
   if (pass_bo && pass_offset < pass_bo->size) {
      // Clamps the length to what is left of the BO: with 4096 bytes and an offset of 4064 it is
      // 32, not 64. The test above keeps the unsigned subtraction from wrapping.
      const uint64_t bytes = pass_bo->size - pass_offset < 64 ? pass_bo->size - pass_offset : 64;
      korva_decode_print_batch(ctx, (const uint32_t *)((const char *)pass_bo->map + pass_offset),
                               (uint32_t)bytes, ozk_address_48(ozk_bo_offset(pass_bo) + pass_offset),
                               false);
   }
   for (uint32_t i = 0; i < count; i++) {
      const ozk_kernel_bo *bo = ozk_cmdbuf_first_block(cmds[i])->bo;
      // Lets ozk_decoder_find_bo resolve addresses in this command buffer's seen blocks; cleared
      // after the print so that later lookups don't search them.
      device->cmd_buffer_being_decoded = cmds[i];
      korva_decode_print_batch(ctx, (const uint32_t *)bo->map, (uint32_t)bo->size,
                               ozk_address_48(ozk_bo_offset(bo)), false);
      device->cmd_buffer_being_decoded = nullptr;
   }
}
