// The blit-engine glue: the device's engine context and its four callbacks, blit surfaces of
// image aspects and their shadows, binding tables for blits, and the batch-flag rules.
#include "korva/vulkan_quarn/blit/ozk_blit.h"

#include <cstring>

#include "korva/backend/prep/pav_nir_prep.h"
#include "korva/vulkan_quarn/genX/genX_blit.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"
#include "korva/vulkan_quarn/ozk_report.h"
#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"
#include "util/mem/memctx.h"

namespace {

// The pointer is the device that ozk_device_blit_init hands to blorp_context_setup_pav, so the
// cast holds only for batches opened on such a context, as ozk_blit_batch_begin does.
ozk_logical_device *device_of(const blorp_batch *batch)
{
   return static_cast<ozk_logical_device *>(batch->context->driver);
}

// A null BO counts as not external, so callers can pass the bo of an address without testing it
// first.
bool bo_external(const ozk_kernel_bo *bo)
{
   return bo && (bo->bits & OZK_BO_EXTERNAL);
}

blorp_address blit_address(ozk_gpu_addr a, uint32_t mocs)
{
   blorp_address out = {};
   out.buffer = a.bo;
   out.offset = a.offset;
   out.mocs = mocs;
   return out;
}

// 0x71 is 0x1 (colour) plus 0x10, 0x20 and 0x40 (planes 0 to 2); depth (0x2) and stencil (0x4)
// fall outside the mask.
constexpr VkImageAspectFlags color_aspects = 0x71; // colour and the three planes

// The scalar back end's compute built-ins; the engine's table also hands over the device and the
// program data, which this lowering does not read.
bool blit_lower_compute_builtins(nir_shader_ir *shader, const korva_device_info *,
                                 pav_compute_program_info *)
{
   return pav_nir_lower_compute_builtins(shader);
}

// The engine compiles its kernels through the device's back-end entries (the built-in table or
// one a test installed).
blorp_pav_backend blit_backend_of(const ozk_logical_device *device)
{
   // Only the VUE map builder and the three compile entries come from this table; the two NIR
   // lowerings set below are fixed, so an installed table does not replace them.
   const ozk_backend_ops *be = ozk_device_backend(device);
   blorp_pav_backend t = {};
   t.pav_nir_early_lowering = pav_nir_early_lowering;
   t.pav_nir_lower_compute_builtins = blit_lower_compute_builtins;
   t.pav_vue_map_build = be->vue_map_build;
   t.pav_compile_vertex_program = be->compile[OZK_STAGE_VS];
   t.pav_compile_fragment_program = be->compile[OZK_STAGE_FS];
   t.pav_compile_compute_program = be->compile[OZK_STAGE_CS];
   return t;
}

} // namespace

VkResult ozk_device_blit_init(ozk_logical_device *device)
{
   blorp_context *ctx = &device->blorp;
   const blorp_config config = {}; // depth clears stay within 0 to 1
   // The table is kept in the device rather than on the stack because the setup call below
   // receives its address, which must stay valid while the context uses it.
   device->blorp_backend = blit_backend_of(device);
   // The engine's hooks block lives in a tree on the device's callbacks.
   device->blorp_mem_ctx = memctx_create_with(&device->mem_alloc.base);
   // The memory tree is tested first, so setup never runs with a null one; either failure is
   // reported as out of host memory.
   if (!device->blorp_mem_ctx ||
       !blorp_context_setup_pav(ctx, device, &device->qsf_dev, device->physical->compiler,
                                &device->blorp_backend, &config, device->blorp_mem_ctx))
      return ozk_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   ctx->lookup_kernel = ozk_blit_shader_find_cb;
   ctx->upload_kernel = ozk_blit_shader_store_cb;
   ctx->resolve_address = ozk_blit_null_cb;
   // verx10 is the generation times ten, so 75 is generation 7.5. ozk_cmdbuf_reemit_state_base and
   // ozk_cmdbuf_add_pipe_bits switch on the same values, and a new generation needs a case in all
   // three, or it falls back to the generation 7 packets.
   switch (device->info->verx10) {
   case 75:
      ctx->exec = gfx75_blit_engine_execute;
      break;
   case 80:
      ctx->exec = gfx8_blit_engine_execute;
      break;
   default:
      ctx->exec = gfx7_blit_engine_execute;
      break;
   }
   return VK_SUCCESS;
}

void ozk_device_blit_finish(ozk_logical_device *device)
{
   // The context goes first because its hooks block lives in the tree freed on the next line.
   blorp_context_teardown(&device->blorp);
   memctx_free(device->blorp_mem_ctx);
   device->blorp_mem_ctx = nullptr;
}

uint64_t ozk_blit_null_cb(blorp_batch *, blorp_address)
{
   return 0;
}

// On a miss it returns false, and the engine then compiles the kernel and passes it to
// ozk_blit_shader_store_cb. prog_data_out really points to a pointer: the engine receives the
// address of the binary's own program data, not a copy.
bool ozk_blit_shader_find_cb(blorp_batch *batch, const void *key, uint32_t key_size,
                             uint32_t *kernel_out, void *prog_data_out)
{
   ozk_logical_device *device = device_of(batch);
   ozk_kernel_bin *bin = ozk_device_find_kernel(device, device->internal_cache, key, key_size,
                                                nullptr);
   if (!bin)
      return false;
   // The cache keeps the binary for the device's lifetime; the engine holds no reference.
   *kernel_out = (uint32_t)bin->kernel.offset;
   *static_cast<const void **>(prog_data_out) = bin->prog_data;
   // The lookup's reference is dropped only after both outputs have been read from bin; what was
   // handed out then relies on the cache's own reference.
   vk_cache_object_release(&device->vk, &bin->base);
   return true;
}

bool ozk_blit_shader_store_cb(blorp_batch *batch, uint32_t stage, const void *key,
                              uint32_t key_size, const void *kernel, uint32_t kernel_size,
                              const void *prog_data, uint32_t prog_data_size, uint32_t *kernel_out,
                              void *prog_data_out)
{
   ozk_logical_device *device = device_of(batch);
   // Blits reserve their binding tables themselves, through ozk_cmdbuf_reserve_blit_binding_table,
   // so the binary is stored with an all-zero map.
   ozk_bind_map bind_map;
   memset(&bind_map, 0, sizeof(bind_map));
   // Fields not assigned below stay zero. In particular, relocs stays null when the program data
   // is too small to hold a pav_program_info, whose relocs member could not be read then.
   ozk_kernel_bin_source source = {};
   source.stage = stage;
   source.kernel = kernel;
   source.kernel_size = kernel_size;
   source.prog_data = prog_data;
   source.prog_data_size = prog_data_size;
   // The relocations travel with the program data: the driver keeps its own copy of both.
   if (prog_data_size >= sizeof(pav_program_info))
      source.relocs = static_cast<const pav_program_info *>(prog_data)->relocs.get();
   source.bind_map = &bind_map;
   ozk_kernel_bin *bin = ozk_device_store_kernel(device, device->internal_cache, key, key_size,
                                                 &source);
   if (!bin) {
      // The engine drops the operation; the command buffer must not end as if it had run.
      auto *cmd = static_cast<ozk_cmdbuf *>(batch->driver_batch);
      const VkResult r = ozk_report(device, VK_ERROR_OUT_OF_HOST_MEMORY,
                                    "a blit kernel could not be stored");
      // A batch opened without a command buffer has nowhere to record the error, so it gets only
      // the report above.
      if (cmd)
         ozk_batch_set_error(&cmd->batch, r);
      return false;
   }
   *kernel_out = (uint32_t)bin->kernel.offset;
   *static_cast<const void **>(prog_data_out) = bin->prog_data;
   vk_cache_object_release(&device->vk, &bin->base);
   return true;
}

// Describes the plane's main surface first, then adds aux data only if an aux usage remains. The
// aux_usage argument counts only with OZK_SPECIAL_LAYOUT_EXPLICIT_AUX; for any other layout it is
// overwritten by the usage derived from the layout and the blit's direction.
void ozk_blit_surface_for_image(const ozk_logical_device *device, const ozk_image_obj *image,
                                VkImageAspectFlags aspect, uint32_t blit_usage,
                                VkImageLayout layout, uint32_t aux_usage, blorp_surf *out)
{
   // The early return and the skipped branches below depend on this: fields they leave alone must
   // read as zero, meaning no aux surface, aux address or clear colour.
   memset(out, 0, sizeof(*out));
   const uint32_t plane = ozk_image_aspect_to_plane(image, aspect);
   const ozk_image_plane &p = image->planes[plane];
   if (layout != OZK_SPECIAL_LAYOUT_EXPLICIT_AUX) {
      const VkImageUsageFlagBits usage = (blit_usage & OZK_BLIT_USAGE_DEST)
                                            ? VK_IMAGE_USAGE_TRANSFER_DST_BIT
                                            : VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
      aux_usage = ozk_aux_usage_for_layout(device->info, image, (VkImageAspectFlagBits)aspect,
                                           usage, layout);
   }
   const ozk_image_surface &main = p.primary_surface;
   const ozk_gpu_addr addr = ozk_image_range_address(image, main.memory_range);
   // The direction also picks the cache policy: a destination is treated as a render target, a
   // source as a texture.
   const uint64_t rt_or_tex = (blit_usage & OZK_BLIT_USAGE_DEST) ? QSF_USAGE_RT : QSF_USAGE_TEX;
   out->surf = &main.surf;
   out->addr = blit_address(addr, qsf_cache_control_for_usage(&device->qsf_dev, rt_or_tex,
                                                              bo_external(addr.bo)));
   if (aux_usage == QSF_AUX_USAGE_NONE)
      return;

   out->aux_usage = aux_usage;
   out->aux_surf = &p.aux_surface.surf;
   // Without a memory range, or with an address that has neither BO nor offset, aux_addr stays
   // zero although aux_usage and aux_surf are already set.
   if (p.aux_surface.memory_range.size != 0) {
      const ozk_gpu_addr aux = ozk_image_range_address(image, p.aux_surface.memory_range);
      if (aux.bo || aux.offset)
         out->aux_addr = blit_address(aux, qsf_cache_control_for_usage(&device->qsf_dev, 0,
                                                                       bo_external(aux.bo)));
   }
   const ozk_gpu_addr clear = ozk_image_range_address(image, p.fast_clear_memory_range);
   // Colour takes its clear value from memory, so only the address is given. A stencil aspect
   // matches neither branch and gets no clear address.
   if (aspect & color_aspects) {
      out->clear_color_addr = blit_address(clear, 0);
   } else if (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) {
      out->clear_color_addr = blit_address(clear, 0);
      // The depth clear value is the constant 1.0 here, not a per-image value;
      // ozk_image_depth_aux_fast_clear likewise takes no depth argument. The two must agree, or
      // blocks marked as cleared would be read with the wrong depth.
      out->clear_color.f32[0] = 1.0f;
   }
}

void ozk_blit_dest_surface_for_image(const ozk_logical_device *device, const ozk_image_obj *image,
                                     VkImageAspectFlags aspect, VkImageLayout layout,
                                     uint32_t aux_usage, blorp_surf *out)
{
   ozk_blit_surface_for_image(device, image, aspect, OZK_BLIT_USAGE_DEST, layout, aux_usage, out);
}

bool ozk_blit_shadow_surface_for_image(const ozk_logical_device *device,
                                       const ozk_image_obj *image, VkImageAspectFlags aspect,
                                       blorp_surf *out)
{
   // Cleared before the check, so a caller that gets false holds an empty surface, not stale data.
   memset(out, 0, sizeof(*out));
   const ozk_image_surface &shadow =
      image->planes[ozk_image_aspect_to_plane(image, aspect)].shadow_surface;
   // The plane needs both a shadow layout and memory for it; a zero size in either means there is
   // no shadow.
   if (shadow.surf.size_bytes == 0 || shadow.memory_range.size == 0)
      return false;
   const ozk_gpu_addr addr = ozk_image_range_address(image, shadow.memory_range);
   out->surf = &shadow.surf;
   out->addr = blit_address(addr, qsf_cache_control_for_usage(&device->qsf_dev, QSF_USAGE_RT,
                                                              bo_external(addr.bo)));
   return true;
}

VkResult ozk_cmdbuf_reserve_blit_binding_table(ozk_cmdbuf *cmd, uint32_t count,
                                               uint32_t *surface_state_offset,
                                               ozk_state_slice *table)
{
   // The adjustment is signed but returned as uint32_t. A negative value wraps, and 32-bit
   // addition still gives the right sum: -64 becomes 0xffffffc0, and 0x1000 plus that is 0xfc0.
   int32_t adjust = 0;
   *table = ozk_cmdbuf_reserve_binding_table(cmd, count, &adjust);
   if (!table->map) {
      const VkResult result = ozk_cmdbuf_grow_binding_tables(cmd);
      if (result != VK_SUCCESS)
         return result;
      // Growing replaces the binding-table block, so the base address must be written again before
      // any table from the new block is used; hence this comes between growing and the second
      // reservation.
      ozk_cmdbuf_reemit_state_base(cmd);
      *table = ozk_cmdbuf_reserve_binding_table(cmd, count, &adjust);
      // There is no third try: if the reservation fails right after growing, the error is recorded
      // in the batch and returned.
      if (!table->map)
         return ozk_batch_set_error(&cmd->batch, VK_ERROR_OUT_OF_DEVICE_MEMORY);
   }
   *surface_state_offset = (uint32_t)adjust;
   return VK_SUCCESS;
}

uint32_t ozk_blit_batch_flags(const ozk_cmdbuf *cmd)
{
   // A command buffer with no queue family counts as having no graphics and so gets the compute
   // flag.
   const bool graphics = cmd->queue_family && (cmd->queue_family->queueFlags & VK_QUEUE_GRAPHICS_BIT);
   return graphics ? 0 : BLORP_BATCH_USE_COMPUTE;
}

void ozk_blit_batch_begin(ozk_cmdbuf *cmd, blorp_batch *batch, uint32_t flags)
{
   // cmd becomes the batch's driver_batch, which ozk_blit_shader_store_cb casts back to ozk_cmdbuf
   // to record a failed store, so no other type may be passed here.
   blorp_batch_open(&cmd->device->blorp, batch, cmd, flags);
}

void ozk_cmdbuf_note_image_write(ozk_cmdbuf *, const ozk_image_obj *, VkImageAspectFlags,
                                 uint32_t, uint32_t, uint32_t, uint32_t)
{
   // Generations 7 to 8 keep no per-write state.
}

void ozk_cmdbuf_reemit_state_base(ozk_cmdbuf *cmd)
{
   // The packets differ between generations, so each has its own emitter; every value other than
   // 75 and 80 takes the generation 7 one.
   switch (cmd->device->info->verx10) {
   case 75:
      gfx75_cmd_buffer_emit_state_base_address(cmd);
      break;
   case 80:
      gfx8_cmd_buffer_emit_state_base_address(cmd);
      break;
   default:
      gfx7_cmd_buffer_emit_state_base_address(cmd);
      break;
   }
}

// The bits are only added to the pending set here; reason is passed on for the debug line.
void ozk_cmdbuf_add_pipe_bits(ozk_cmdbuf *cmd, uint32_t bits, const char *reason)
{
   switch (cmd->device->info->verx10) {
   case 75:
      gfx75_add_pending_pipe_bits(cmd, bits, reason);
      break;
   case 80:
      gfx8_add_pending_pipe_bits(cmd, bits, reason);
      break;
   default:
      gfx7_add_pending_pipe_bits(cmd, bits, reason);
      break;
   }
}
