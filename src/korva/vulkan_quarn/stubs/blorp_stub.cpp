// The blit-engine stand-in: entry points that record their call and execute one plain
// operation record per layer range through the driver's callback.
#include "korva/vulkan_quarn/stubs/blorp_stub.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "korva/qsf/qsf_aux.h"
#include "korva/qsf/qsf_derived_surf.h"
#include "korva/qsf/qsf_device.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/vulkan_quarn/ozk_device.h"

namespace {

// The struct is cleared with memset, so a field that an entry point does not fill reaches the
// recorder as zero rather than as stack contents.
blorp_stub_call new_call(blorp_stub_call_kind kind)
{
   blorp_stub_call c;
   memset(&c, 0, sizeof(c));
   c.kind = kind;
   return c;
}

void put_rect(blorp_stub_call &c, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
   c.x0 = x0;
   c.y0 = y0;
   c.x1 = x1;
   c.y1 = y1;
}

void put_range(blorp_stub_call &c, uint32_t level, uint32_t layer, uint32_t count)
{
   c.level = level;
   c.layer = layer;
   c.layer_count = count;
}

// Entry points call this before their early returns, so a request with an empty extent or an
// absent surface is still recorded although nothing executes. The call lives on the entry point's
// stack, so a recorder that wants it later has to copy it during the callback.
void record(blorp_batch *batch, blorp_stub_call &call)
{
   call.batch_flags = batch->flags;
   // The layouts are copied by value because the surf pointers lead to storage the caller owns.
   // Only src and dst get this; depth and stencil keep just the caller's pointer, which a recorder
   // can follow only while that layout exists.
   if (call.src.surf)
      call.src_layout = *call.src.surf;
   if (call.dst.surf)
      call.dst_layout = *call.dst.surf;
   // The context's driver pointer must be the logical device itself, since it is cast back here
   // without a check.
   const blorp_stub_recorder &recorder =
      static_cast<const ozk_logical_device *>(batch->context->driver)->blorp_recorder;
   if (recorder.record)
      recorder.record(recorder.user, &call);
}

// A null surface becomes an all-zero one, whose null surf pointer makes record skip the layout
// copy.
blorp_surf surf_or_zero(const blorp_surf *s)
{
   blorp_surf out;
   memset(&out, 0, sizeof(out));
   if (s)
      out = *s;
   return out;
}

// A surface counts only if both the pointer and the layout behind it are set; the entry points
// test this before reading surf->surf.
bool present(const blorp_surf *s)
{
   return s && s->surf;
}

bool compute_batch(const blorp_batch *batch)
{
   return (batch->flags & BLORP_BATCH_USE_COMPUTE) != 0;
}

// Hands one operation to the driver. The stand-in has no compute kernels, and the engine drops
// an operation whose kernel it cannot get: compute batches execute nothing.
void exec(blorp_batch *batch, blorp_params *params)
{
   if (compute_batch(batch) || !batch->context->exec)
      return;
   // Set here rather than in the entry points, so that whatever operation reaches the callback
   // names the render pipeline.
   params->shader_pipeline = BLORP_SHADER_PIPELINE_RENDER;
   batch->context->exec(batch, params);
}

// Halves the extent once per level, rounding down and stopping at 1: 100 gives 12 at level 3 and 1
// at level 7, where the shift alone would give 0. The level must stay below 32 for the shift to be
// defined.
uint32_t level_extent(uint32_t v, uint32_t level)
{
   return std::max(v >> level, 1u);
}

void set_rect(blorp_params *p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
{
   p->x0 = x0;
   p->y0 = y0;
   p->x1 = x1;
   p->y1 = y1;
}

// Rounds to the nearest integer with halves away from zero, so 2.5 becomes 3. The result is
// unsigned, so a rectangle edge must not be negative.
uint32_t round_coord(float v)
{
   return (uint32_t)std::lround(v);
}

// Copies the raw bits, so integer and float colours pass through unconverted.
void put_color(blorp_params *p, qsf_color_value color)
{
   memcpy(p->inputs, &color, sizeof(color));
}

// The stencil surface of a depth/stencil operation at one layer, with its mask and reference.
void prepare_stencil(blorp_batch *batch, blorp_params *p, const blorp_surf *stencil,
                     uint32_t level, uint32_t layer, uint8_t mask, uint8_t ref)
{
   // The layer is a float because the same routine serves blits, whose source layer may be
   // fractional. A whole layer number converts exactly up to 2^24.
   blorp_surf_info_prepare(batch, &p->stencil, stencil, level, (float)layer, 0xffff, true);
   p->stencil_mask = mask;
   p->stencil_ref = ref;
   // The sample count comes from the prepared surface. When one operation has both depth and
   // stencil, the one prepared last decides it, so the two are expected to agree.
   p->num_samples = p->stencil.surf.samples;
}

// The depth surface of a depth/stencil operation at one layer, with its depth-buffer format.
void prepare_depth(blorp_batch *batch, blorp_params *p, const blorp_surf *depth, uint32_t level,
                   uint32_t layer)
{
   blorp_surf_info_prepare(batch, &p->depth, depth, level, (float)layer, 0xffff, true);
   // The format code is derived from the caller's layout, not from the prepared copy in p->depth.
   p->depth_format = qsf_surf_depth_format_code(batch->context->qsf_device, depth->surf);
   p->num_samples = p->depth.surf.samples;
}

// A draw that writes only depth or stencil covers the surface it clears, and at most the layers
// that surface's view holds.
void size_dst_as(blorp_params *p, const blorp_surface_info &ds)
{
   // Nothing is prepared for dst in these draws, so it borrows samples, extent and view from the
   // depth or stencil surface, which must already be prepared.
   p->dst.surf.samples = ds.surf.samples;
   p->dst.surf.extent_px = ds.surf.extent_px;
   p->dst.view = ds.view;
   // This can only lower num_layers, so the caller first sets it to the layers still to do. With 6
   // left, a stencil view of 4 layers gives 4, and a depth view of 2 then gives 2. Counting an
   // empty view as one layer keeps the caller's loop moving forward.
   p->num_layers = std::min(p->num_layers, std::max(ds.view.array_len, 1u));
}

} // namespace

// Copies a single layer of a single level. The rectangle handed to the driver is in destination
// coordinates, and the sample count is the destination's.
void blorp_copy_texels(blorp_batch *batch, const blorp_surf *src, uint32_t src_level,
                       uint32_t src_layer, const blorp_surf *dst, uint32_t dst_level,
                       uint32_t dst_layer, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                       uint32_t dst_y, uint32_t width, uint32_t height)
{
   blorp_stub_call c = new_call(BLORP_CALL_COPY_TEXELS);
   c.src = surf_or_zero(src);
   c.dst = surf_or_zero(dst);
   c.src_level = src_level;
   c.src_layer = (float)src_layer;
   c.dst_level = dst_level;
   c.dst_layer = dst_layer;
   c.src_x = src_x;
   c.src_y = src_y;
   c.dst_x = dst_x;
   c.dst_y = dst_y;
   c.width = width;
   c.height = height;
   record(batch, c);
   // Tested after recording: an empty copy stays visible to the recorder but never reaches the
   // driver.
   if (width == 0 || height == 0 || !present(src) || !present(dst))
      return;
   blorp_params p;
   blorp_params_reset(&p);
   p.op = BLORP_OP_COPY;
   // A copy has no caller-given view format, so 0xffff goes where the blit and the colour clears
   // pass theirs.
   blorp_surf_info_prepare(batch, &p.src, src, src_level, (float)src_layer, 0xffff, false);
   blorp_surf_info_prepare(batch, &p.dst, dst, dst_level, (float)dst_layer, 0xffff, true);
   set_rect(&p, dst_x, dst_y, dst_x + width, dst_y + height);
   p.num_samples = p.dst.surf.samples;
   exec(batch, &p);
}

// Records the float rectangles, filter and mirroring exactly as given, then executes one operation
// over the rounded destination rectangle.
void blorp_stretch_blit(blorp_batch *batch, const blorp_surf *src, uint32_t src_level,
                        float src_layer, uint32_t src_format, uint16_t src_swizzle,
                        const blorp_surf *dst, uint32_t dst_level, uint32_t dst_layer,
                        uint32_t dst_format, uint16_t dst_swizzle, float src_x0, float src_y0,
                        float src_x1, float src_y1, float dst_x0, float dst_y0, float dst_x1,
                        float dst_y1, uint32_t filter, bool mirror_x, bool mirror_y)
{
   blorp_stub_call c = new_call(BLORP_CALL_STRETCH_BLIT);
   c.src = surf_or_zero(src);
   c.dst = surf_or_zero(dst);
   c.src_level = src_level;
   c.src_layer = src_layer;
   c.src_format = src_format;
   c.src_swizzle = src_swizzle;
   c.dst_level = dst_level;
   c.dst_layer = dst_layer;
   c.dst_format = dst_format;
   c.dst_swizzle = dst_swizzle;
   const float sr[4] = {src_x0, src_y0, src_x1, src_y1};
   const float dr[4] = {dst_x0, dst_y0, dst_x1, dst_y1};
   memcpy(c.src_rect, sr, sizeof(sr));
   memcpy(c.dst_rect, dr, sizeof(dr));
   c.filter = filter;
   c.mirror_x = mirror_x;
   c.mirror_y = mirror_y;
   record(batch, c);
   if (!present(src) || !present(dst))
      return;
   blorp_params p;
   blorp_params_reset(&p);
   p.op = BLORP_OP_BLIT;
   blorp_surf_info_prepare(batch, &p.src, src, src_level, src_layer, src_format, false);
   blorp_surf_info_prepare(batch, &p.dst, dst, dst_level, (float)dst_layer, dst_format, true);
   // The swizzles go in after both surfaces are prepared, because preparing a surface is what
   // fills its view.
   p.src.view.swizzle = (qsf_swizzle)src_swizzle;
   p.dst.view.swizzle = (qsf_swizzle)dst_swizzle;
   // Each edge is rounded on its own, so two blits that share an edge at 2.5 both place it at 3
   // and leave neither a gap nor an overlap.
   set_rect(&p, round_coord(dst_x0), round_coord(dst_y0), round_coord(dst_x1), round_coord(dst_y1));
   p.num_samples = p.dst.surf.samples;
   exec(batch, &p);
}

// Splits the range into passes, each as large as the described layout allows, and advances both
// addresses by the bytes covered. A size of zero is recorded and executes nothing. The record
// holds the original addresses and size because it is made before the loop changes them.
void blorp_copy_buffer_range(blorp_batch *batch, blorp_address src, blorp_address dst,
                             uint64_t size)
{
   blorp_stub_call c = new_call(BLORP_CALL_COPY_BUFFER_RANGE);
   c.src_addr = src;
   c.dst_addr = dst;
   c.size = size;
   record(batch, c);
   // Both sides as one linear layout per pass, whose element size suits both offsets.
   while (size > 0) {
      qsf_surf layout;
      // OR-ing the offsets keeps the lowest bit set in either one, which is the alignment both
      // sides share: 16 | 4 is 20, a multiple of 4 but not of 8.
      qsf_surf_describe_memory_range(batch->context->qsf_device, &layout, src.offset | dst.offset,
                                     size, QSF_TILING_LINEAR);
      // A layout of zero bytes would loop forever, and one larger than the rest would copy past
      // the range and wrap the unsigned size. Either one ends the copy, leaving the remainder
      // uncopied.
      if (layout.size_bytes == 0 || layout.size_bytes > size)
         return;
      blorp_surf s = {}, d = {};
      // Source and destination share one layout and differ only in address, so a texel has the
      // same position on both sides.
      s.surf = d.surf = &layout;
      s.addr = src;
      d.addr = dst;
      blorp_params p;
      blorp_params_reset(&p);
      p.op = BLORP_OP_COPY;
      blorp_surf_info_prepare(batch, &p.src, &s, 0, 0.0f, 0xffff, false);
      blorp_surf_info_prepare(batch, &p.dst, &d, 0, 0.0f, 0xffff, true);
      set_rect(&p, 0, 0, layout.extent_px.w, layout.extent_px.h);
      // The layout may spread the bytes over several array layers; all of them go in this one
      // operation.
      p.num_layers = std::max(layout.extent_px.a, 1u);
      exec(batch, &p);
      src.offset += layout.size_bytes;
      dst.offset += layout.size_bytes;
      size -= layout.size_bytes;
   }
}

// Clears the layer range in as few operations as the prepared views allow. A layer_count of zero
// records the call and draws nothing.
void blorp_color_fill(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                      uint16_t swizzle, uint32_t level, uint32_t start_layer,
                      uint32_t layer_count, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                      qsf_color_value color, uint8_t color_write_disable)
{
   blorp_stub_call c = new_call(BLORP_CALL_COLOR_FILL);
   c.dst = surf_or_zero(surf);
   c.format = format;
   c.swizzle = swizzle;
   put_range(c, level, start_layer, layer_count);
   put_rect(c, x0, y0, x1, y1);
   c.color = color;
   c.write_disable = color_write_disable;
   record(batch, c);
   if (!present(surf))
      return;
   blorp_params p;
   blorp_params_reset(&p);
   // Linear surfaces get an operation code of their own; every other tiling uses the ordinary slow
   // clear.
   p.op = surf->surf->tiling == QSF_TILING_LINEAR ? BLORP_OP_LINEAR_SURFACE_CLEAR
                                                  : BLORP_OP_SLOW_COLOR_CLEAR;
   put_color(&p, color);
   p.color_write_disable = color_write_disable;
   // The step is at the end of the body because each pass decides how many layers it covers. The
   // sum must fit in 32 bits, so a "remaining layers" marker has to be resolved by the caller:
   // start 1 with count 0xffffffff wraps to 0 and clears nothing.
   for (uint32_t layer = start_layer; layer < start_layer + layer_count;) {
      blorp_surf_info_prepare(batch, &p.dst, surf, level, (float)layer, format, true);
      set_rect(&p, x0, y0, x1, y1);
      p.num_samples = p.dst.surf.samples;
      // Takes what the view holds, at least one layer and no more than are left. For 6 layers from
      // layer 2 with views of 4, the passes cover layers 2 to 5 and then 6 to 7.
      p.num_layers = std::min(std::max(p.dst.view.array_len, 1u), start_layer + layer_count - layer);
      exec(batch, &p);
      layer += p.num_layers;
   }
}

void blorp_depth_stencil_fill(blorp_batch *batch, const blorp_surf *depth,
                              const blorp_surf *stencil, uint32_t level, uint32_t start_layer,
                              uint32_t layer_count, uint32_t x0, uint32_t y0, uint32_t x1,
                              uint32_t y1, bool clear_depth, float depth_value,
                              uint8_t stencil_mask, uint8_t stencil_value)
{
   blorp_stub_call c = new_call(BLORP_CALL_DEPTH_STENCIL_FILL);
   c.depth = surf_or_zero(depth);
   c.stencil = surf_or_zero(stencil);
   put_range(c, level, start_layer, layer_count);
   put_rect(c, x0, y0, x1, y1);
   c.clear_depth = clear_depth;
   c.depth_value = depth_value;
   c.stencil_mask = stencil_mask;
   c.stencil_value = stencil_value;
   record(batch, c);
   // An aspect takes part only if it is both requested and present. A stencil mask of zero writes
   // no bits, so it counts as not requested.
   const bool do_depth = clear_depth && present(depth);
   const bool do_stencil = stencil_mask && present(stencil);
   if (!do_depth && !do_stencil)
      return;
   blorp_params p;
   blorp_params_reset(&p);
   p.op = do_depth ? (stencil_mask ? BLORP_OP_SLOW_DEPTH_STENCIL_CLEAR : BLORP_OP_SLOW_DEPTH_CLEAR)
                   : BLORP_OP_SLOW_STENCIL_CLEAR;
   // The parameters are reset once, before the loop, so each pass must prepare its surfaces again
   // for the new first layer.
   for (uint32_t layer = start_layer; layer < start_layer + layer_count;) {
      // Starts from all remaining layers on every pass, since size_dst_as only shrinks the count.
      // If the stencil view holds 10 layers and the depth view 4, a range of 10 runs as 4, 4 and
      // 2.
      p.num_layers = start_layer + layer_count - layer;
      if (do_stencil) {
         prepare_stencil(batch, &p, stencil, level, layer, stencil_mask, stencil_value);
         size_dst_as(&p, p.stencil);
      }
      // Depth follows stencil on purpose of order: with both present, dst ends up with the depth
      // surface's extent, samples and view, while the layer count is the smaller of the two.
      if (do_depth) {
         prepare_depth(batch, &p, depth, level, layer);
         p.z = depth_value;
         size_dst_as(&p, p.depth);
      }
      set_rect(&p, x0, y0, x1, y1);
      exec(batch, &p);
      layer += p.num_layers;
   }
}

void blorp_hiz_fast_depth_stencil_clear(blorp_batch *batch, const blorp_surf *depth,
                                        const blorp_surf *stencil, uint32_t level,
                                        uint32_t start_layer, uint32_t layer_count, uint32_t x0,
                                        uint32_t y0, uint32_t x1, uint32_t y1, bool clear_depth,
                                        float depth_value, bool clear_stencil,
                                        uint8_t stencil_value)
{
   blorp_stub_call c = new_call(BLORP_CALL_HIZ_FAST_DEPTH_STENCIL_CLEAR);
   c.depth = surf_or_zero(depth);
   c.stencil = surf_or_zero(stencil);
   put_range(c, level, start_layer, layer_count);
   put_rect(c, x0, y0, x1, y1);
   c.clear_depth = clear_depth;
   c.depth_value = depth_value;
   c.clear_stencil = clear_stencil;
   c.stencil_value = stencil_value;
   record(batch, c);
   // One operation per layer, each with freshly reset parameters, so nothing carries over from the
   // layer before.
   for (uint32_t i = 0; i < layer_count; i++) {
      blorp_params p;
      blorp_params_reset(&p);
      p.hiz_op = 1;
      p.op = clear_stencil ? BLORP_OP_HIZ_STENCIL_CLEAR : BLORP_OP_HIZ_CLEAR;
      set_rect(&p, x0, y0, x1, y1);
      // When stencil is cleared, its surface is the one the rectangle is measured against, even if
      // depth is cleared too.
      const blorp_surf *whole = clear_stencil ? stencil : depth;
      if (present(whole))
         p.full_surface_hiz_op = x0 == 0 && y0 == 0 &&
                                 x1 == level_extent(whole->surf->extent_px.w, level) &&
                                 y1 == level_extent(whole->surf->extent_px.h, level);
      // This entry point takes no stencil mask, so all eight bits are written.
      if (clear_stencil && present(stencil))
         prepare_stencil(batch, &p, stencil, level, start_layer + i, 0xff, stencil_value);
      if (clear_depth && present(depth)) {
         prepare_depth(batch, &p, depth, level, start_layer + i);
         // A fast clear passes its depth through the surface's clear colour, not through p.z as
         // the slow clears do. It is written after prepare_depth, which fills p.depth.
         p.depth.clear_color.f32[0] = depth_value;
      }
      exec(batch, &p);
   }
}

// Clears attachments that are already bound, so no surfaces are passed in or prepared: the binding
// table stands for the colour target, and depth and stencil are merely marked enabled. A colour
// clear excludes the other two, so a caller that wants both makes two calls.
void blorp_clear_bound_attachments(blorp_batch *batch, uint32_t binding_table,
                                   uint32_t depth_format, uint32_t num_samples,
                                   uint32_t start_layer, uint32_t layer_count, uint32_t x0,
                                   uint32_t y0, uint32_t x1, uint32_t y1, bool clear_color,
                                   qsf_color_value color, bool clear_depth, float depth_value,
                                   uint8_t stencil_mask, uint8_t stencil_value)
{
   blorp_stub_call c = new_call(BLORP_CALL_CLEAR_BOUND_ATTACHMENTS);
   c.binding_table = binding_table;
   c.depth_format = depth_format;
   c.samples = num_samples;
   c.layer = start_layer;
   c.layer_count = layer_count;
   put_rect(c, x0, y0, x1, y1);
   c.clear_color = clear_color;
   c.color = color;
   c.clear_depth = clear_depth;
   c.depth_value = depth_value;
   c.stencil_mask = stencil_mask;
   c.stencil_value = stencil_value;
   record(batch, c);
   blorp_params p;
   blorp_params_reset(&p);
   p.has_binding_table = 1;
   p.binding_table = binding_table;
   p.num_samples = num_samples;
   set_rect(&p, x0, y0, x1, y1);
   p.num_layers = layer_count;
   // The attachment's format becomes a depth-buffer format code; without a depth attachment
   // (format 0xffff) there is no depth to clear.
   const bool do_depth = !clear_color && clear_depth && depth_format != 0xffff;
   const bool do_stencil = !clear_color && stencil_mask != 0;
   if (clear_color) {
      p.op = BLORP_OP_SLOW_COLOR_CLEAR;
      p.dst.enabled = 1;
      put_color(&p, color);
   } else if (do_depth) {
      p.op = do_stencil ? BLORP_OP_SLOW_DEPTH_STENCIL_CLEAR : BLORP_OP_SLOW_DEPTH_CLEAR;
   } else if (do_stencil) {
      p.op = BLORP_OP_SLOW_STENCIL_CLEAR;
   } else {
      // Nothing was selected to clear; the request has been recorded and ends here.
      return;
   }
   if (do_depth) {
      p.depth.enabled = 1;
      p.z = depth_value;
      // With no layout at hand, the code comes from the format alone, unlike in prepare_depth.
      p.depth_format = qsf_depth_buffer_format_code(depth_format, false);
   }
   if (do_stencil) {
      p.stencil.enabled = 1;
      p.stencil_mask = stencil_mask;
      p.stencil_ref = stencil_value;
   }
   // The first layer travels as raw integer bits in the vertex inputs, as there is no prepared
   // view to carry it; num_layers counts on from there.
   memcpy(p.vs_inputs, &start_layer, 4);
   exec(batch, &p);
}

void blorp_fast_clear_color(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                            uint16_t swizzle, uint32_t level, uint32_t start_layer,
                            uint32_t layer_count, uint32_t x0, uint32_t y0, uint32_t x1,
                            uint32_t y1)
{
   blorp_stub_call c = new_call(BLORP_CALL_FAST_CLEAR_COLOR);
   c.dst = surf_or_zero(surf);
   c.format = format;
   c.swizzle = swizzle;
   put_range(c, level, start_layer, layer_count);
   put_rect(c, x0, y0, x1, y1);
   record(batch, c);
   if (!present(surf))
      return;
   // The whole level, whatever rectangle the caller gives.
   blorp_params p;
   blorp_params_reset(&p);
   set_rect(&p, 0, 0, level_extent(surf->surf->extent_px.w, level),
            level_extent(surf->surf->extent_px.h, level));
   // The whole range goes out as one operation, without the per-view split that blorp_color_fill
   // makes.
   p.num_layers = layer_count;
   // No clear colour is passed to this entry point; the inputs receive 16 bytes of ones instead of
   // a value from put_color.
   memset(p.inputs, 0xff, 16);
   p.fast_clear_op = 1;
   blorp_surf_info_prepare(batch, &p.dst, surf, level, (float)start_layer, format, true);
   p.num_samples = p.dst.surf.samples;
   // The choice needs the prepared sample count, so it comes after the destination is set up:
   // multisampled surfaces clear through MCS, single-sampled ones through CCS.
   p.op = p.num_samples > 1 ? BLORP_OP_MCS_COLOR_CLEAR : BLORP_OP_CCS_COLOR_CLEAR;
   exec(batch, &p);
}

void blorp_run_hiz_op(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                      uint32_t start_layer, uint32_t layer_count, uint32_t op)
{
   blorp_stub_call c = new_call(BLORP_CALL_RUN_HIZ_OP);
   c.depth = surf_or_zero(surf);
   put_range(c, level, start_layer, layer_count);
   c.aux_op = op;
   record(batch, c);
   if (!present(surf))
      return;
   // Indexed by the caller's op number, so the order matters: op 2 selects the resolve. Op 0 and
   // numbers past the table give operation code 0, while hiz_op still carries the number as
   // received.
   static const uint32_t ops[5] = {0, BLORP_OP_HIZ_CLEAR, BLORP_OP_HIZ_RESOLVE,
                                   BLORP_OP_HIZ_PARTIAL_RESOLVE, BLORP_OP_HIZ_AMBIGUATE};
   for (uint32_t i = 0; i < layer_count; i++) {
      blorp_params p;
      blorp_params_reset(&p);
      p.hiz_op = op;
      p.full_surface_hiz_op = 1;
      p.op = op < 5 ? ops[op] : 0;
      prepare_depth(batch, &p, surf, level, start_layer + i);
      uint32_t w = level_extent(surf->surf->extent_px.w, level);
      uint32_t h = level_extent(surf->surf->extent_px.h, level);
      // Rounds the level up to multiples of 8 by 4, so a 50x30 level is drawn as 56x32 and a 1x1
      // level as 8x4. The rectangle may therefore reach beyond the level's own extent.
      w = (w + 7) & ~7u;
      h = (h + 3) & ~3u;
      set_rect(&p, 0, 0, w, h);
      // There is no colour target, so dst takes its samples and extent from the depth surface,
      // which prepare_depth has just filled.
      p.dst.surf.samples = p.depth.surf.samples;
      p.dst.surf.extent_px = p.depth.surf.extent_px;
      exec(batch, &p);
   }
}

void blorp_run_mcs_partial_resolve(blorp_batch *batch, const blorp_surf *surf, uint32_t format,
                                   uint32_t start_layer, uint32_t layer_count)
{
   blorp_stub_call c = new_call(BLORP_CALL_MCS_PARTIAL_RESOLVE);
   c.dst = surf_or_zero(surf);
   c.format = format;
   c.layer = start_layer;
   c.layer_count = layer_count;
   record(batch, c);
   if (!present(surf))
      return;
   blorp_params p;
   blorp_params_reset(&p);
   p.op = BLORP_OP_MCS_PARTIAL_RESOLVE;
   set_rect(&p, 0, 0, surf->surf->extent_px.w, surf->surf->extent_px.h);
   // The same surface is both source and destination, because the resolve reads and rewrites it in
   // place. Level 0 suffices, as multisampled images have a single level.
   blorp_surf_info_prepare(batch, &p.src, surf, 0, (float)start_layer, format, false);
   blorp_surf_info_prepare(batch, &p.dst, surf, 0, (float)start_layer, format, true);
   p.num_samples = p.dst.surf.samples;
   p.num_layers = layer_count;
   // Tells the driver that the clear colour also has a GPU address to be read from. The colour
   // held in the surface description is stored in the inputs either way.
   p.dst_clear_color_as_input = surf->clear_color_addr.buffer != nullptr;
   put_color(&p, surf->clear_color);
   exec(batch, &p);
}

void blorp_run_ccs_aux_op(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                          uint32_t start_layer, uint32_t layer_count, uint32_t format,
                          uint32_t op)
{
   blorp_stub_call c = new_call(BLORP_CALL_CCS_AUX_OP);
   c.dst = surf_or_zero(surf);
   put_range(c, level, start_layer, layer_count);
   c.format = format;
   c.aux_op = op;
   record(batch, c);
   if (!present(surf))
      return;
   blorp_params p;
   blorp_params_reset(&p);
   // Ops 3 and 4 have their own codes; every other value is treated as a full resolve.
   p.op = op == 3 ? BLORP_OP_CCS_PARTIAL_RESOLVE
                  : op == 4 ? BLORP_OP_CCS_AMBIGUATE : BLORP_OP_CCS_RESOLVE;
   blorp_surf_info_prepare(batch, &p.dst, surf, level, (float)start_layer, format, true);
   // Reads the extent from the prepared destination, so it must come after the call above.
   set_rect(&p, 0, 0, level_extent(p.dst.surf.extent_px.w, level),
            level_extent(p.dst.surf.extent_px.h, level));
   // A 3D blit defines only fast clears and full resolves; the rest reach the callback as the
   // engine marks them.
   p.fast_clear_op = op;
   p.num_layers = layer_count;
   p.num_samples = p.dst.surf.samples;
   exec(batch, &p);
}

void blorp_ccs_ambiguate_layer(blorp_batch *batch, const blorp_surf *surf, uint32_t level,
                               uint32_t layer)
{
   // The engine draws the CCS itself as a colour target of zeros; the stand-in records the call
   // and draws nothing, since it has no layout of the auxiliary surface as a colour target.
   blorp_stub_call c = new_call(BLORP_CALL_CCS_AMBIGUATE_LAYER);
   c.dst = surf_or_zero(surf);
   c.level = level;
   c.layer = layer;
   // This entry point handles exactly one layer, so the count is fixed to keep the record in the
   // same form as the ranged calls.
   c.layer_count = 1;
   record(batch, c);
}
