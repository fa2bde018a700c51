// The driver's side of the blit engine: the device's engine context with its callbacks, blit
// surfaces of image aspects, the binding tables blits use, the batch-flag rules, and the
// transfer, clear, resolve and auxiliary-surface operations built on them.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/device/ozk_state_heap.h"
#include "korva/blit/blorp.h"
#include "korva/blit/blorp_aux_ops.h"
#include "korva/blit/blorp_copy.h"
#include "korva/blit/blorp_fast_clear.h"
#include "korva/blit/blorp_fill.h"
#include "korva/blit/blorp_stretch_blit.h"
#include "vulkan/vulkan.h"

struct ozk_cmdbuf;
struct ozk_image_obj;
struct ozk_logical_device;

// The layout value by which callers of the blit-surface builders give the aux usage explicitly.
inline constexpr VkImageLayout OZK_SPECIAL_LAYOUT_EXPLICIT_AUX = (VkImageLayout)10000000;

// How a blit uses an image aspect.
enum ozk_blit_usage : uint32_t {
   OZK_BLIT_USAGE_SOURCE = 1,
   OZK_BLIT_USAGE_DEST = 2,
};

// Driver batch flags (the engine passes them through to the execute callback).
inline constexpr uint32_t OZK_BLIT_BATCH_NO_DEPTH_STENCIL = 0x1;
inline constexpr uint32_t OZK_BLIT_BATCH_PREDICATED = 0x2;

VkResult ozk_device_blit_init(ozk_logical_device *device);
void ozk_device_blit_finish(ozk_logical_device *device);

// The engine's kernel hooks over the device's internal shader cache, and the hook it calls only
// for source-range tracking, which this driver never asks for.
bool ozk_blit_shader_find_cb(blorp_batch *batch, const void *key, uint32_t key_size,
                             uint32_t *kernel_out, void *prog_data_out);
bool ozk_blit_shader_store_cb(blorp_batch *batch, uint32_t stage, const void *key,
                              uint32_t key_size, const void *kernel, uint32_t kernel_size,
                              const void *prog_data, uint32_t prog_data_size, uint32_t *kernel_out,
                              void *prog_data_out);
uint64_t ozk_blit_null_cb(blorp_batch *batch, blorp_address address);

// The blit surface of an image aspect: the plane's main surface, with its aux surface and
// clear-colour address as the layout (or, with OZK_SPECIAL_LAYOUT_EXPLICIT_AUX, aux_usage)
// allows.
void ozk_blit_surface_for_image(const ozk_logical_device *device, const ozk_image_obj *image,
                                VkImageAspectFlags aspect, uint32_t blit_usage,
                                VkImageLayout layout, uint32_t aux_usage, blorp_surf *out);
void ozk_blit_dest_surface_for_image(const ozk_logical_device *device, const ozk_image_obj *image,
                                     VkImageAspectFlags aspect, VkImageLayout layout,
                                     uint32_t aux_usage, blorp_surf *out);
// The blit surface of the plane's stencil shadow (render-target policy, no aux); false when the
// plane has none.
bool ozk_blit_shadow_surface_for_image(const ozk_logical_device *device,
                                       const ozk_image_obj *image, VkImageAspectFlags aspect,
                                       blorp_surf *out);
// A binding table of count entries for a blit; a full block is replaced (with the state base
// address written again) and the reservation retried.
VkResult ozk_cmdbuf_reserve_blit_binding_table(ozk_cmdbuf *cmd, uint32_t count,
                                               uint32_t *surface_state_offset,
                                               ozk_state_slice *table);

// The compute flag for command buffers whose queue family has no graphics.
uint32_t ozk_blit_batch_flags(const ozk_cmdbuf *cmd);
void ozk_blit_batch_begin(ozk_cmdbuf *cmd, blorp_batch *batch, uint32_t flags);
inline void ozk_blit_batch_end(blorp_batch *batch)
{
   blorp_batch_close(batch);
}

// The generation's image-write hook (nothing on generations 7 to 8) and the state base address
// emitter of the device's generation.
void ozk_cmdbuf_note_image_write(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                 VkImageAspectFlags aspect, uint32_t aux_usage, uint32_t level,
                                 uint32_t base_layer, uint32_t layer_count);
void ozk_cmdbuf_reemit_state_base(ozk_cmdbuf *cmd);
// Adds pending pipe-flush bits with the "pc" debug line of the device's generation.
void ozk_cmdbuf_add_pipe_bits(ozk_cmdbuf *cmd, uint32_t bits, const char *reason);

// Transfer commands and their regions.
struct ozk_buffer_obj;
void ozk_copy_image_region(ozk_cmdbuf *cmd, blorp_batch *batch, const ozk_image_obj *src,
                           VkImageLayout src_layout, const ozk_image_obj *dst,
                           VkImageLayout dst_layout, const VkImageCopy2 &region);
void ozk_copy_buffer_image_region(ozk_cmdbuf *cmd, blorp_batch *batch,
                                  const ozk_buffer_obj *buffer, const ozk_image_obj *image,
                                  VkImageLayout layout, const VkBufferImageCopy2 &region,
                                  bool buffer_to_image);
void ozk_blit_image_region(ozk_cmdbuf *cmd, blorp_batch *batch, const ozk_image_obj *src,
                           VkImageLayout src_layout, const ozk_image_obj *dst,
                           VkImageLayout dst_layout, const VkImageBlit2 &region, VkFilter filter);
VKAPI_ATTR void VKAPI_CALL ozk_CmdCopyImage2(VkCommandBuffer commandBuffer,
                                             const VkCopyImageInfo2 *pCopyImageInfo);
VKAPI_ATTR void VKAPI_CALL ozk_CmdCopyBufferToImage2(
   VkCommandBuffer commandBuffer, const VkCopyBufferToImageInfo2 *pCopyBufferToImageInfo);
VKAPI_ATTR void VKAPI_CALL ozk_CmdCopyImageToBuffer2(
   VkCommandBuffer commandBuffer, const VkCopyImageToBufferInfo2 *pCopyImageToBufferInfo);
VKAPI_ATTR void VKAPI_CALL ozk_CmdBlitImage2(VkCommandBuffer commandBuffer,
                                             const VkBlitImageInfo2 *pBlitImageInfo);
VKAPI_ATTR void VKAPI_CALL ozk_CmdCopyBuffer2(VkCommandBuffer commandBuffer,
                                              const VkCopyBufferInfo2 *pCopyBufferInfo);
VKAPI_ATTR void VKAPI_CALL ozk_CmdUpdateBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer,
                                               VkDeviceSize dstOffset, VkDeviceSize dataSize,
                                               const void *pData);
VKAPI_ATTR void VKAPI_CALL ozk_CmdFillBuffer(VkCommandBuffer commandBuffer, VkBuffer dstBuffer,
                                             VkDeviceSize dstOffset, VkDeviceSize size,
                                             uint32_t data);

// Clears and resolves.
VKAPI_ATTR void VKAPI_CALL ozk_CmdClearColorImage(VkCommandBuffer commandBuffer, VkImage image,
                                                  VkImageLayout imageLayout,
                                                  const VkClearColorValue *pColor,
                                                  uint32_t rangeCount,
                                                  const VkImageSubresourceRange *pRanges);
VKAPI_ATTR void VKAPI_CALL ozk_CmdClearDepthStencilImage(
   VkCommandBuffer commandBuffer, VkImage image, VkImageLayout imageLayout,
   const VkClearDepthStencilValue *pDepthStencil, uint32_t rangeCount,
   const VkImageSubresourceRange *pRanges);
// Clears inside the current rendering: the rects of each attachment's layers (of each view
// with multiview).
VKAPI_ATTR void VKAPI_CALL ozk_CmdClearAttachments(VkCommandBuffer commandBuffer,
                                                   uint32_t attachmentCount,
                                                   const VkClearAttachment *pAttachments,
                                                   uint32_t rectCount,
                                                   const VkClearRect *pRects);
VKAPI_ATTR void VKAPI_CALL ozk_CmdResolveImage2(VkCommandBuffer commandBuffer,
                                                const VkResolveImageInfo2 *pResolveImageInfo);
// A format of 0xffff means the surface's own; filter 0 lets the formats choose.
void ozk_image_resolve_layers(ozk_cmdbuf *cmd, const ozk_image_obj *src, uint32_t src_format,
                              uint32_t src_aux, uint32_t src_level, uint32_t src_layer,
                              const ozk_image_obj *dst, uint32_t dst_format, uint32_t dst_aux,
                              uint32_t dst_level, uint32_t dst_layer, VkImageAspectFlags aspect,
                              uint32_t src_x, uint32_t src_y, uint32_t dst_x, uint32_t dst_y,
                              uint32_t width, uint32_t height, uint32_t layer_count,
                              uint32_t filter);
void ozk_image_resolve_one_layer(ozk_cmdbuf *cmd, const ozk_image_obj *src, uint32_t src_format,
                                 uint32_t src_aux, uint32_t src_level, uint32_t src_layer,
                                 const ozk_image_obj *dst, uint32_t dst_format, uint32_t dst_aux,
                                 uint32_t dst_level, uint32_t dst_layer,
                                 VkImageAspectFlags aspect, uint32_t src_x, uint32_t src_y,
                                 uint32_t dst_x, uint32_t dst_y, uint32_t width, uint32_t height,
                                 uint32_t filter);

// Operations on image memory for layout transitions and rendering.
void ozk_image_refresh_stencil_shadow(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                      VkImageAspectFlags aspect, uint32_t base_level,
                                      uint32_t level_count, uint32_t base_layer,
                                      uint32_t layer_count);
void ozk_image_blit_clear_color(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                VkImageAspectFlags aspect, uint32_t aux_usage, uint32_t format,
                                uint16_t swizzle, uint32_t level, uint32_t base_layer,
                                uint32_t layer_count, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height, qsf_color_value color);
void ozk_image_blit_clear_depth_stencil(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                        VkImageAspectFlags aspects, uint32_t depth_aux_usage,
                                        uint32_t level, uint32_t base_layer, uint32_t layer_count,
                                        uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                        float depth_value, uint8_t stencil_value);
void ozk_image_depth_aux_pass(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                              VkImageAspectFlags aspect, uint32_t level, uint32_t base_layer,
                              uint32_t layer_count, uint32_t op);
void ozk_image_depth_aux_fast_clear(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                    VkImageAspectFlags aspects, uint32_t level,
                                    uint32_t base_layer, uint32_t layer_count, uint32_t x,
                                    uint32_t y, uint32_t width, uint32_t height,
                                    uint8_t stencil_value);
void ozk_image_msaa_compression_pass(ozk_cmdbuf *cmd, const ozk_image_obj *image, uint32_t format,
                                     uint16_t swizzle, VkImageAspectFlags aspect,
                                     uint32_t base_layer, uint32_t layer_count, uint32_t op,
                                     const qsf_color_value *clear_color, bool predicate);
void ozk_image_color_compression_pass(ozk_cmdbuf *cmd, const ozk_image_obj *image,
                                      uint32_t format, uint16_t swizzle,
                                      VkImageAspectFlags aspect, uint32_t level,
                                      uint32_t base_layer, uint32_t layer_count, uint32_t op,
                                      const qsf_color_value *clear_color, bool predicate);
