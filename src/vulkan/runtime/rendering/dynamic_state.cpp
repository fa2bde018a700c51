// Dynamic graphics state: initialisation and clear, the fill from a pipeline's state, the copy
// with change detection, and the vkCmdSet commands.
//
// Every write goes through one rule: when the identifier is not yet set, or a stored component
// differs from the new one, the new value is stored and the identifier becomes set and dirty;
// otherwise nothing changes. Floats compare as floats (NaN never equals, 0.0 equals -0.0)
// unless they are part of an array compared bytewise.
//
// Indices and counts from the application are checked against the arrays they index (16
// viewports and scissors, 8 discard rectangles, 8 colour attachments, 32 bindings, attributes
// and sample locations): a debug build asserts, and no build writes past an array; the entries
// that do not fit are dropped.

#include "vulkan/runtime/rendering/dynamic_state.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"

namespace {

// One identifier's write: collects whether any component changed, then marks.
struct vk_dyn_write {
   // The state that the destructor marks; it must outlive the writer.
   vk_dyn_gfx_state *d;
   uint32_t id;
   // True when the identifier was not set at construction. What the field holds then has no
   // meaning yet, so values are stored without being compared with it.
   bool fresh;
   // Starts equal to fresh, so the first write of an identifier marks it even when the new value
   // happens to equal the bytes already there. After that it only ever goes from false to true.
   bool changed;

   // Members are initialised in their order of declaration, so fresh has to stay declared before
   // changed, which is built from it. The set bit is read here once; later calls on the same
   // writer all see the same answer.
   vk_dyn_write(vk_dyn_gfx_state *dyn, uint32_t ident)
      : d(dyn), id(ident), fresh(!vk_dyn_test(dyn->set, ident)), changed(fresh)
   {
   }
   // A copy would carry its own changed flag and mark the identifier from its own destructor, so
   // helpers such as vk_dyn_write_face_ops take the writer by reference.
   vk_dyn_write(const vk_dyn_write &) = delete;
   vk_dyn_write &operator=(const vk_dyn_write &) = delete;

   // Stores one component under the write rule. The field is bound as a plain reference, so it
   // cannot be a bit-field. Several calls on one writer add up: one differing component is enough
   // to mark the whole identifier, while the equal ones are left alone.
   template <typename T, typename V>
   void val(T &field, V value)
   {
      // The value is narrowed to the field's type before the comparison, so that what is compared
      // is what would be stored. With an 8-bit field, 0x1FF becomes 0xFF and a second identical
      // call finds no change.
      const T v = (T)value;
      // With floats, a NaN written over a NaN counts as a change each time and makes the
      // identifier dirty again, while -0.0 written over a stored 0.0 is no change and leaves 0.0
      // in place.
      if (fresh || !(field == v)) {
         field = v;
         changed = true;
      }
   }
   // The bytewise form for arrays: if one byte differs, the whole range is copied. Unlike val, it
   // sees 0.0 and -0.0 as different and two NaNs with the same bits as equal.
   void bytes(void *field, const void *value, size_t size)
   {
      // Ends before memcmp and memcpy, so the pointers may be null when there is nothing to copy.
      // The writer's changed flag keeps the value it had.
      if (!size)
         return;
      if (fresh || memcmp(field, value, size) != 0) {
         memcpy(field, value, size);
         changed = true;
      }
   }
   // Marking waits for the end of the writer's scope, after all components are stored. Code that
   // needs set or dirty to be up to date must first let the writer go out of scope; an early
   // return or a break still passes through here.
   ~vk_dyn_write()
   {
      if (changed) {
         vk_dyn_add(d->set, id);
         vk_dyn_add(d->dirty, id);
      }
   }
};

// The number of entries of [first, first + count) that fit an array of `capacity` entries. An
// application that asks for more breaks a valid-usage rule: debug builds stop there, and the
// entries past the array are dropped.
uint32_t vk_dyn_fit(uint32_t first, uint32_t count, uint32_t capacity)
{
   // The order inside the condition matters: first is tested before it is subtracted from
   // capacity. A first equal to capacity passes as long as count is 0.
   assert(first <= capacity && count <= capacity - first &&
          "dynamic-state index past the end of its array");
   // Needed where asserts are compiled out: with first past capacity the unsigned subtraction
   // below would wrap to a huge number. With a capacity of 16, first 14 and count 4 give 2
   // entries, and first 20 gives 0.
   if (first >= capacity)
      return 0;
   return std::min(count, capacity - first);
}

// Returns the state embedded in the command buffer, so the pointer is good only as long as that
// object is.
vk_dyn_gfx_state *vk_cmd_dyn(VkCommandBuffer commandBuffer)
{
   return &vk_command_buffer_from_handle(commandBuffer)->dynamic_state;
}

// Brings the state to its starting values: everything zero, with nothing set and nothing dirty,
// and then the few fields whose default is not zero. These defaults are plain contents; since no
// identifier is set, the first write of each one still counts as a change.
void vk_dyn_defaults(vk_dyn_gfx_state *d)
{
   // The two storage pointers are held in locals across the memset, which would otherwise wipe
   // them. They are read before anything is written, so they must already hold null or a real
   // address when this is called.
   vk_vi_state *vi = d->vi;
   vk_sample_locs *locs = d->ms.sample_locations;
   memset((void *)d, 0, sizeof(*d));
   d->vi = vi;
   d->ms.sample_locations = locs;
   d->rs.line.width = 1.0f;
   d->ds.depth.bounds_test.max = 1.0f;
   d->ds.stencil.write_enable = true;
   d->ds.stencil.front.compare_mask = 0xFF;
   d->ds.stencil.front.write_mask = 0xFF;
   d->ds.stencil.back.compare_mask = 0xFF;
   d->ds.stencil.back.write_mask = 0xFF;
   // Starts at the full array size, so a copy from a state whose count was never written goes over
   // all attachments in the per-attachment cases.
   d->cb.attachment_count = VK_MAX_COLOR_ATTACHMENTS;
   // One bit per colour attachment, all eight enabled.
   d->cb.color_write_enables = 0xFF;
   d->fsr.fragment_size = {1, 1};
   // Runs after the memset, since the two attachment maps have defaults of their own that the
   // zeroing would erase.
   vk_ial_state_default(&d->ial);
   vk_cal_state_default(&d->cal);
}

// Writes the four operations of one face and leaves its masks and reference alone, as those belong
// to other identifiers. Shared by the copy and by vkCmdSetStencilOp, so both compare the same
// components.
void vk_dyn_write_face_ops(vk_dyn_write &w, vk_stencil_face &dst, const vk_stencil_face &src)
{
   w.val(dst.fail, src.fail);
   w.val(dst.pass, src.pass);
   w.val(dst.depth_fail, src.depth_fail);
   w.val(dst.compare, src.compare);
}

// Writes the factors and operations of one attachment. The blend enable, the write mask and the
// advanced-blend flags in the same struct are not touched, because each is tracked under its own
// identifier.
void vk_dyn_write_equation(vk_dyn_write &w, vk_cb_attachment &dst, const vk_cb_attachment &src)
{
   w.val(dst.src_color_factor, src.src_color_factor);
   w.val(dst.dst_color_factor, src.dst_color_factor);
   w.val(dst.src_alpha_factor, src.src_alpha_factor);
   w.val(dst.dst_alpha_factor, src.dst_alpha_factor);
   w.val(dst.color_blend_op, src.color_blend_op);
   w.val(dst.alpha_blend_op, src.alpha_blend_op);
}

// Writes what DYN_RS_DEPTH_BIAS_FACTORS covers. depth_bias.enable is left out on purpose of the
// split: it has the identifier DYN_RS_DEPTH_BIAS_ENABLE and can change alone.
void vk_dyn_write_bias(vk_dyn_write &w, vk_rs_state &dst, const vk_rs_state &src)
{
   w.val(dst.depth_bias.constant_factor, src.depth_bias.constant_factor);
   w.val(dst.depth_bias.clamp, src.depth_bias.clamp);
   w.val(dst.depth_bias.slope_factor, src.depth_bias.slope_factor);
   w.val(dst.depth_bias.representation, src.depth_bias.representation);
   w.val(dst.depth_bias.exact, src.depth_bias.exact);
}

// The number of sample locations a record holds.
uint32_t vk_sample_locs_count(const vk_sample_locs *l)
{
   // Multiplied in 64 bits and then capped, so that large grid sizes cannot lead a copy past the
   // locations array. Four samples per pixel on a 2 by 2 grid give 16 locations; sixteen samples
   // on the same grid give 64, which is cut to the array's 32.
   const uint64_t n = (uint64_t)l->per_pixel * l->grid_size.width * l->grid_size.height;
   return (uint32_t)std::min<uint64_t>(n, VK_MAX_SAMPLE_LOCATIONS);
}

// Copies one identifier's values from s into d under the write rule.
void vk_dyn_copy_id(vk_dyn_gfx_state *d, const vk_dyn_gfx_state *s, uint32_t id)
{
   // Made before the switch so that every case, including those that break early, ends in the
   // destructor. An identifier that d did not have set therefore comes out set and dirty whatever
   // its case stored; one that was set becomes dirty only on a difference.
   vk_dyn_write w(d, id);
   // Taken from the source, and capped because the stored count need not fit the array. The
   // per-attachment cases below leave the destination's attachments from this number on as they
   // were.
   const uint32_t cb_count = std::min<uint32_t>(s->cb.attachment_count, VK_MAX_COLOR_ATTACHMENTS);
   switch (id) {
   case DYN_VI_RECORD:
      // Both sides need a record to copy from and to; the pointer may be null in either state.
      if (!d->vi || !s->vi)
         break;
      // Comparing the mask as well catches a binding that was dropped, which the loop below would
      // not notice since it skips bindings the source does not have.
      w.val(d->vi->bindings_valid, s->vi->bindings_valid);
      for (uint32_t b = 0; b < VK_MAX_VERTEX_BINDINGS; b++) {
         // Entries without their bit hold nothing meaningful, so a difference there must not make
         // the record dirty. With a mask of 0b101, only bindings 0 and 2 are compared and copied.
         if (!(s->vi->bindings_valid & (1u << b)))
            continue;
         w.val(d->vi->bindings[b].stride, s->vi->bindings[b].stride);
         w.val(d->vi->bindings[b].input_rate, s->vi->bindings[b].input_rate);
         w.val(d->vi->bindings[b].divisor, s->vi->bindings[b].divisor);
      }
      w.val(d->vi->attributes_valid, s->vi->attributes_valid);
      for (uint32_t l = 0; l < VK_MAX_VERTEX_ATTRIBUTES; l++) {
         // The same filter as for the bindings, here by attribute location.
         if (!(s->vi->attributes_valid & (1u << l)))
            continue;
         w.val(d->vi->attributes[l].binding, s->vi->attributes[l].binding);
         w.val(d->vi->attributes[l].format, s->vi->attributes[l].format);
         w.val(d->vi->attributes[l].offset, s->vi->attributes[l].offset);
      }
      break;
   case DYN_VI_BINDINGS_VALID:
      // This mask lives in the state itself, apart from the one inside the record, so it can be
      // tracked when no record is installed.
      w.val(d->vi_bindings_valid, s->vi_bindings_valid);
      break;
   case DYN_VI_BINDING_STRIDES:
      // Filtered by the state's own mask and not by the record's, so strides are copied without a
      // record on either side. Strides of bindings that the source does not have keep their old
      // values in d.
      for (uint32_t b = 0; b < VK_MAX_VERTEX_BINDINGS; b++)
         if (s->vi_bindings_valid & (1u << b))
            w.val(d->vi_binding_strides[b], s->vi_binding_strides[b]);
      break;
   case DYN_IA_TOPOLOGY:
      w.val(d->ia.primitive_topology, s->ia.primitive_topology);
      break;
   case DYN_IA_RESTART_ENABLE:
      w.val(d->ia.primitive_restart_enable, s->ia.primitive_restart_enable);
      break;
   case DYN_IA_RESTART_INDEX: // not copied
      break;
   case DYN_TS_PATCH_CONTROL_POINTS:
      w.val(d->ts.patch_control_points, s->ts.patch_control_points);
      break;
   case DYN_TS_DOMAIN_ORIGIN:
      w.val(d->ts.domain_origin, s->ts.domain_origin);
      break;
   case DYN_VP_VIEWPORT_COUNT:
      w.val(d->vp.viewport_count, s->vp.viewport_count);
      break;
   case DYN_VP_VIEWPORTS:
      // Only as many viewports as the source's count covers are compared, so leftovers behind them
      // do not cause a dirty mark. The count itself is a separate identifier and is not written
      // here.
      w.bytes(d->vp.viewports, s->vp.viewports,
              sizeof(VkViewport) * std::min<uint32_t>(s->vp.viewport_count, VK_MAX_VIEWPORTS));
      break;
   case DYN_VP_SCISSOR_COUNT:
      w.val(d->vp.scissor_count, s->vp.scissor_count);
      break;
   case DYN_VP_SCISSORS:
      // Works like the viewports, with the scissor count as the limit; both arrays have the same
      // capacity.
      w.bytes(d->vp.scissors, s->vp.scissors,
              sizeof(VkRect2D) * std::min<uint32_t>(s->vp.scissor_count, VK_MAX_VIEWPORTS));
      break;
   case DYN_VP_DEPTH_CLIP_NEG_ONE_TO_ONE:
      w.val(d->vp.depth_clip_negative_one_to_one, s->vp.depth_clip_negative_one_to_one);
      break;
   case DYN_VP_DEPTH_CLAMP_RANGE:
      // Mode and range form one identifier, so the range is compared in every mode, not just when
      // a user-defined one is in force.
      w.val(d->vp.depth_clamp_mode, s->vp.depth_clamp_mode);
      w.val(d->vp.depth_clamp_range.min, s->vp.depth_clamp_range.min);
      w.val(d->vp.depth_clamp_range.max, s->vp.depth_clamp_range.max);
      break;
   case DYN_DR_RECTANGLES: {
      // The cap protects the array copy alone; the count is stored below exactly as the source has
      // it. Count and rectangles share one identifier, unlike viewports and scissors, whose counts
      // are tracked apart.
      const uint32_t n = std::min<uint32_t>(s->dr.rectangle_count, VK_MAX_DISCARD_RECTANGLES);
      w.val(d->dr.rectangle_count, s->dr.rectangle_count);
      w.bytes(d->dr.rectangles, s->dr.rectangles, sizeof(VkRect2D) * n);
      break;
   }
   case DYN_DR_MODE:
      w.val(d->dr.mode, s->dr.mode);
      break;
   case DYN_DR_ENABLE:
      w.val(d->dr.enable, s->dr.enable);
      break;
   case DYN_RS_DISCARD_ENABLE:
      w.val(d->rs.rasterizer_discard_enable, s->rs.rasterizer_discard_enable);
      break;
   case DYN_RS_DEPTH_CLAMP_ENABLE:
      w.val(d->rs.depth_clamp_enable, s->rs.depth_clamp_enable);
      break;
   case DYN_RS_DEPTH_CLIP_ENABLE:
      w.val(d->rs.depth_clip_enable, s->rs.depth_clip_enable);
      break;
   case DYN_RS_POLYGON_MODE:
      w.val(d->rs.polygon_mode, s->rs.polygon_mode);
      break;
   case DYN_RS_CULL_MODE:
      w.val(d->rs.cull_mode, s->rs.cull_mode);
      break;
   case DYN_RS_FRONT_FACE:
      w.val(d->rs.front_face, s->rs.front_face);
      break;
   case DYN_RS_CONSERVATIVE_MODE:
      w.val(d->rs.conservative_mode, s->rs.conservative_mode);
      break;
   case DYN_RS_EXTRA_OVERESTIMATION:
      w.val(d->rs.extra_primitive_overestimation_size, s->rs.extra_primitive_overestimation_size);
      break;
   case DYN_RS_RASTER_ORDER:
      w.val(d->rs.rasterization_order, s->rs.rasterization_order);
      break;
   case DYN_RS_PROVOKING_VERTEX:
      w.val(d->rs.provoking_vertex, s->rs.provoking_vertex);
      break;
   case DYN_RS_RASTER_STREAM:
      w.val(d->rs.rasterization_stream, s->rs.rasterization_stream);
      break;
   case DYN_RS_DEPTH_BIAS_ENABLE:
      w.val(d->rs.depth_bias.enable, s->rs.depth_bias.enable);
      break;
   case DYN_RS_DEPTH_BIAS_FACTORS:
      // The five factors are compared together, and a change in one makes the whole group dirty.
      vk_dyn_write_bias(w, d->rs, s->rs);
      break;
   case DYN_RS_LINE_WIDTH:
      w.val(d->rs.line.width, s->rs.line.width);
      break;
   case DYN_RS_LINE_MODE:
      w.val(d->rs.line.mode, s->rs.line.mode);
      break;
   case DYN_RS_LINE_STIPPLE_ENABLE:
      w.val(d->rs.line.stipple.enable, s->rs.line.stipple.enable);
      break;
   case DYN_RS_LINE_STIPPLE:
      // Factor and pattern are set by one command, so they share an identifier; the stipple enable
      // does not.
      w.val(d->rs.line.stipple.factor, s->rs.line.stipple.factor);
      w.val(d->rs.line.stipple.pattern, s->rs.line.stipple.pattern);
      break;
   case DYN_FSR:
      // Fragment size and both combiner operations belong together: changing one combiner alone
      // still makes the whole shading rate dirty.
      w.val(d->fsr.fragment_size.width, s->fsr.fragment_size.width);
      w.val(d->fsr.fragment_size.height, s->fsr.fragment_size.height);
      w.val(d->fsr.combiner_ops[0], s->fsr.combiner_ops[0]);
      w.val(d->fsr.combiner_ops[1], s->fsr.combiner_ops[1]);
      break;
   case DYN_MS_SAMPLES:
      w.val(d->ms.rasterization_samples, s->ms.rasterization_samples);
      break;
   case DYN_MS_SAMPLE_MASK:
      w.val(d->ms.sample_mask, s->ms.sample_mask);
      break;
   case DYN_MS_ALPHA_TO_COVERAGE:
      w.val(d->ms.alpha_to_coverage_enable, s->ms.alpha_to_coverage_enable);
      break;
   case DYN_MS_ALPHA_TO_ONE:
      w.val(d->ms.alpha_to_one_enable, s->ms.alpha_to_one_enable);
      break;
   case DYN_MS_LOCATIONS_ENABLE:
      w.val(d->ms.sample_locations_enable, s->ms.sample_locations_enable);
      break;
   case DYN_MS_LOCATIONS: {
      vk_sample_locs *dl = d->ms.sample_locations;
      const vk_sample_locs *sl = s->ms.sample_locations;
      // Either state may lack storage, and both may point to the same storage. In the last case
      // there is nothing to move, and a memcpy of a range onto itself would be undefined.
      if (!dl || !sl || dl == sl)
         break;
      w.val(dl->per_pixel, sl->per_pixel);
      w.val(dl->grid_size.width, sl->grid_size.width);
      w.val(dl->grid_size.height, sl->grid_size.height);
      // The length comes from the source's sizes, capped by vk_sample_locs_count, so locations
      // beyond its grid are neither compared nor copied.
      w.bytes(dl->locations, sl->locations, sizeof(VkSampleLocationEXT) * vk_sample_locs_count(sl));
      break;
   }
   case DYN_DS_DEPTH_TEST_ENABLE:
      w.val(d->ds.depth.test_enable, s->ds.depth.test_enable);
      break;
   case DYN_DS_DEPTH_WRITE_ENABLE:
      w.val(d->ds.depth.write_enable, s->ds.depth.write_enable);
      break;
   case DYN_DS_DEPTH_COMPARE_OP:
      w.val(d->ds.depth.compare_op, s->ds.depth.compare_op);
      break;
   case DYN_DS_DEPTH_BOUNDS_ENABLE:
      w.val(d->ds.depth.bounds_test.enable, s->ds.depth.bounds_test.enable);
      break;
   case DYN_DS_DEPTH_BOUNDS:
      w.val(d->ds.depth.bounds_test.min, s->ds.depth.bounds_test.min);
      w.val(d->ds.depth.bounds_test.max, s->ds.depth.bounds_test.max);
      break;
   case DYN_DS_STENCIL_TEST_ENABLE:
      w.val(d->ds.stencil.test_enable, s->ds.stencil.test_enable);
      break;
   case DYN_DS_STENCIL_OP:
      // Both faces go through one writer, so a change on one face marks the operations of both.
      vk_dyn_write_face_ops(w, d->ds.stencil.front, s->ds.stencil.front);
      vk_dyn_write_face_ops(w, d->ds.stencil.back, s->ds.stencil.back);
      break;
   case DYN_DS_STENCIL_COMPARE_MASK:
      w.val(d->ds.stencil.front.compare_mask, s->ds.stencil.front.compare_mask);
      w.val(d->ds.stencil.back.compare_mask, s->ds.stencil.back.compare_mask);
      break;
   case DYN_DS_STENCIL_WRITE_MASK:
      w.val(d->ds.stencil.front.write_mask, s->ds.stencil.front.write_mask);
      w.val(d->ds.stencil.back.write_mask, s->ds.stencil.back.write_mask);
      break;
   case DYN_DS_STENCIL_REFERENCE:
      w.val(d->ds.stencil.front.reference, s->ds.stencil.front.reference);
      w.val(d->ds.stencil.back.reference, s->ds.stencil.back.reference);
      break;
   case DYN_CB_LOGIC_OP_ENABLE:
      w.val(d->cb.logic_op_enable, s->cb.logic_op_enable);
      break;
   case DYN_CB_LOGIC_OP:
      w.val(d->cb.logic_op, s->cb.logic_op);
      break;
   case DYN_CB_ATTACHMENT_COUNT:
      w.val(d->cb.attachment_count, s->cb.attachment_count);
      break;
   case DYN_CB_WRITE_ENABLES:
      w.val(d->cb.color_write_enables, s->cb.color_write_enables);
      break;
   case DYN_CB_BLEND_ENABLES:
      // Each attachment is compared by itself, but there is a single dirty bit for all of them;
      // whoever reads it has to look at every attachment again.
      for (uint32_t a = 0; a < cb_count; a++)
         w.val(d->cb.attachments[a].blend_enable, s->cb.attachments[a].blend_enable);
      break;
   case DYN_CB_BLEND_EQUATIONS:
      for (uint32_t a = 0; a < cb_count; a++)
         vk_dyn_write_equation(w, d->cb.attachments[a], s->cb.attachments[a]);
      break;
   case DYN_CB_WRITE_MASKS:
      for (uint32_t a = 0; a < cb_count; a++)
         w.val(d->cb.attachments[a].write_mask, s->cb.attachments[a].write_mask);
      break;
   case DYN_CB_BLEND_CONSTANTS:
      // An array compared as bytes, so going from 0.0 to -0.0 counts as a change here, unlike in
      // the float fields written through val.
      w.bytes(d->cb.blend_constants, s->cb.blend_constants, sizeof(s->cb.blend_constants));
      break;
   case DYN_CB_BLEND_ADVANCED:
      for (uint32_t a = 0; a < cb_count; a++) {
         w.val(d->cb.attachments[a].dst_premultiplied, s->cb.attachments[a].dst_premultiplied);
         w.val(d->cb.attachments[a].src_premultiplied, s->cb.attachments[a].src_premultiplied);
         w.val(d->cb.attachments[a].blend_overlap, s->cb.attachments[a].blend_overlap);
      }
      break;
   case DYN_VIEW_MASK: // not copied
      break;
   case DYN_RP_ATTACHMENTS:
      w.val(d->rp_attachments, s->rp_attachments);
      break;
   case DYN_FEEDBACK_LOOPS:
      w.val(d->feedback_loops, s->feedback_loops);
      break;
   case DYN_COLOR_ATTACHMENT_MAP:
      // The map is compared and copied as one block of bytes, for all attachments and not only
      // those in use.
      w.bytes(&d->cal, &s->cal, sizeof(s->cal));
      break;
   case DYN_INPUT_ATTACHMENT_MAP:
      // Written member by member, with just the colour map taken as bytes; the whole map is
      // covered whatever the attachment count says.
      w.val(d->ial.color_attachment_count, s->ial.color_attachment_count);
      w.bytes(d->ial.color_map, s->ial.color_map, sizeof(s->ial.color_map));
      w.val(d->ial.depth_index, s->ial.depth_index);
      w.val(d->ial.stencil_index, s->ial.stencil_index);
      break;
   default:
      break;
   }
}

} // namespace

// For memory with unknown contents. The two pointers are set to null first because vk_dyn_defaults
// reads them and carries them over. Storage for the vertex input record and the sample locations
// must be installed after this call, since a second init would drop it.
void vk_dyn_gfx_state_init(vk_dyn_gfx_state *dyn)
{
   dyn->vi = nullptr;
   dyn->ms.sample_locations = nullptr;
   vk_dyn_defaults(dyn);
}

// For a state already initialised: keeps the installed storage, zeroes what it points to, and puts
// the rest back to the defaults with nothing set or dirty.
void vk_dyn_gfx_state_clear(vk_dyn_gfx_state *dyn)
{
   // The defaults keep the pointer but do not look behind it, so the record has to be zeroed here
   // or old bindings would survive the clear.
   if (dyn->vi)
      memset((void *)dyn->vi, 0, sizeof(*dyn->vi));
   if (dyn->ms.sample_locations)
      memset((void *)dyn->ms.sample_locations, 0, sizeof(*dyn->ms.sample_locations));
   vk_dyn_defaults(dyn);
}

// Loads the values a pipeline fixes and leaves set holding only identifiers that the pipeline does
// not declare dynamic. Groups absent from the pipeline are skipped. Nothing is compared and dirty
// is not touched; change detection comes when the result is passed to vk_dyn_gfx_state_copy. Some
// groups are copied whole, dynamic fields included, and what keeps those fields from counting is
// the mask at the end.
void vk_dyn_gfx_state_fill_from_pipeline(vk_dyn_gfx_state *d, const vk_gfx_pipeline_state *p)
{
   vk_dyn_gfx_bitset needed;
   // The complement of the dynamic set: a 1 means that the pipeline's own value is the one to use.
   for (int i = 0; i < 3; i++)
      needed.words[i] = ~p->dynamic.words[i];
   // Without storage there is nowhere to put the record. Taking the identifier out here prevents
   // the write through a null pointer below and also keeps it out of set at the end.
   if (!d->vi)
      vk_dyn_remove(needed, DYN_VI_RECORD);
   // The same for sample locations, whose storage is optional too.
   if (!d->ms.sample_locations)
      vk_dyn_remove(needed, DYN_MS_LOCATIONS);

   // Collects the groups the pipeline has; they are turned into identifiers in one step after all
   // values are in place.
   vk_gfx_groups groups = 0;
   if (p->vi) {
      groups |= GFX_GRP_VI;
      if (vk_dyn_test(needed, DYN_VI_RECORD))
         *d->vi = *p->vi;
      if (vk_dyn_test(needed, DYN_VI_BINDINGS_VALID))
         d->vi_bindings_valid = p->vi->bindings_valid;
      // Bindings the pipeline does not use get stride 0, so that no stride from an earlier fill
      // stays behind. The strides are kept outside the record, which lets them be filled while the
      // record is dynamic or has no storage.
      if (vk_dyn_test(needed, DYN_VI_BINDING_STRIDES))
         for (uint32_t b = 0; b < VK_MAX_VERTEX_BINDINGS; b++)
            d->vi_binding_strides[b] =
               (p->vi->bindings_valid & (1u << b)) ? p->vi->bindings[b].stride : 0;
   }
   if (p->ia) {
      groups |= GFX_GRP_IA;
      // A whole-struct copy, which also overwrites fields whose identifiers are dynamic; their
      // bits are removed at the end.
      d->ia = *p->ia;
   }
   if (p->ts) {
      groups |= GFX_GRP_TS;
      d->ts = *p->ts;
   }
   if (p->vp) {
      groups |= GFX_GRP_VP;
      // Copied field by field so that the two large arrays can be left out when they are dynamic.
      // The counts are stored as the pipeline has them, and only the lengths of the copies are
      // capped.
      d->vp.depth_clip_negative_one_to_one = p->vp->depth_clip_negative_one_to_one;
      d->vp.depth_clamp_mode = p->vp->depth_clamp_mode;
      d->vp.depth_clamp_range = p->vp->depth_clamp_range;
      d->vp.viewport_count = p->vp->viewport_count;
      d->vp.scissor_count = p->vp->scissor_count;
      const uint32_t nv = std::min<uint32_t>(p->vp->viewport_count, VK_MAX_VIEWPORTS);
      const uint32_t ns = std::min<uint32_t>(p->vp->scissor_count, VK_MAX_VIEWPORTS);
      // Viewports are copied only when the pipeline fixes them and has at least one. With a fixed
      // count of 2 and dynamic viewports, the count is taken and the array keeps its contents.
      if (vk_dyn_test(needed, DYN_VP_VIEWPORTS) && nv)
         memcpy(d->vp.viewports, p->vp->viewports, sizeof(VkViewport) * nv);
      if (vk_dyn_test(needed, DYN_VP_SCISSORS) && ns)
         memcpy(d->vp.scissors, p->vp->scissors, sizeof(VkRect2D) * ns);
   }
   if (p->dr) {
      groups |= GFX_GRP_DR;
      d->dr.mode = p->dr->mode;
      d->dr.rectangle_count = p->dr->rectangle_count;
      // The enable is derived from the count: a pipeline with rectangles turns the test on, one
      // with a count of 0 turns it off.
      d->dr.enable = p->dr->rectangle_count != 0;
      memcpy(d->dr.rectangles, p->dr->rectangles, sizeof(d->dr.rectangles));
   }
   if (p->rs) {
      groups |= GFX_GRP_RS;
      d->rs = *p->rs;
   }
   if (p->fsr) {
      groups |= GFX_GRP_FSR;
      d->fsr = *p->fsr;
   }
   if (p->ms) {
      groups |= GFX_GRP_MS;
      // The members are assigned one at a time because the struct also holds the pointer to the
      // sample-location storage. Assigning the whole struct would replace that pointer with the
      // pipeline's, and later writes would land in the pipeline's data.
      d->ms.rasterization_samples = p->ms->rasterization_samples;
      d->ms.sample_mask = p->ms->sample_mask;
      d->ms.alpha_to_coverage_enable = p->ms->alpha_to_coverage_enable;
      d->ms.alpha_to_one_enable = p->ms->alpha_to_one_enable;
      d->ms.sample_locations_enable = p->ms->sample_locations_enable;
      // Copies the contents into the installed storage. A null destination is already ruled out,
      // since the identifier was taken out of needed above.
      if (vk_dyn_test(needed, DYN_MS_LOCATIONS) && p->ms->sample_locations)
         *d->ms.sample_locations = *p->ms->sample_locations;
   }
   if (p->ds) {
      groups |= GFX_GRP_DS;
      d->ds = *p->ds;
   }
   if (p->cb) {
      groups |= GFX_GRP_CB;
      d->cb.logic_op_enable = p->cb->logic_op_enable;
      d->cb.logic_op = p->cb->logic_op;
      d->cb.attachment_count = p->cb->attachment_count;
      d->cb.color_write_enables = p->cb->color_write_enables;
      // Four identifiers share the attachment structs, so the array is copied whole if the
      // pipeline fixes at least one of them. The parts that are dynamic get overwritten as well
      // but are not left set by this function.
      if (vk_dyn_test(needed, DYN_CB_BLEND_ENABLES) || vk_dyn_test(needed, DYN_CB_BLEND_EQUATIONS) ||
          vk_dyn_test(needed, DYN_CB_WRITE_MASKS) || vk_dyn_test(needed, DYN_CB_BLEND_ADVANCED))
         memcpy(d->cb.attachments, p->cb->attachments, sizeof(d->cb.attachments));
      if (vk_dyn_test(needed, DYN_CB_BLEND_CONSTANTS))
         memcpy(d->cb.blend_constants, p->cb->blend_constants, sizeof(d->cb.blend_constants));
   }
   if (p->ial) {
      groups |= GFX_GRP_IAL;
      // The group is recorded even when the map is dynamic and not copied; the final mask then
      // drops the identifier.
      if (vk_dyn_test(needed, DYN_INPUT_ATTACHMENT_MAP))
         d->ial = *p->ial;
   }
   if (p->cal) {
      groups |= GFX_GRP_CAL;
      if (vk_dyn_test(needed, DYN_COLOR_ATTACHMENT_MAP))
         d->cal = *p->cal;
   }
   if (p->rp) {
      groups |= GFX_GRP_RP;
      d->rp_attachments = p->rp->attachments;
   }
   if (p->view) {
      groups |= GFX_GRP_VIEW;
      d->view_mask = p->view->view_mask;
   }
   // Set to none on every fill, whatever the pipeline contains.
   d->feedback_loops = 0;

   // From here the order counts: first identifiers are added for the groups found, then the
   // special cases, and the mask comes last so that it applies to all of them.
   vk_gfx_groups_to_dyn_bits(&d->set, groups);
   // Added even when the pipeline has no vertex input group, so a copy from this state also
   // compares the mask of valid bindings.
   vk_dyn_add(d->set, DYN_VI_BINDINGS_VALID);
   // Without colour attachments the pipeline writes none.
   if (!p->rp || !(p->rp->attachments & VK_RP_ATTACHMENTS_COLOR)) {
      // Overrides the count stored with the colour-blend group above, so it has to come after it.
      // It also covers a pipeline without that group, where the identifier would otherwise not be
      // added.
      vk_dyn_add(d->set, DYN_CB_ATTACHMENT_COUNT);
      d->cb.attachment_count = 0;
   }
   // Takes out everything the pipeline declares dynamic, as well as identifiers without storage.
   // Bits that were set before the call survive only if they pass this mask.
   vk_dyn_and(d->set, needed);
}

// Applies to d only what s has set, one identifier at a time, so values set on d through commands
// stay when s leaves them dynamic. Identifiers whose values are equal are not made dirty again,
// which is what makes binding a similar pipeline cheap.
void vk_dyn_gfx_state_copy(vk_dyn_gfx_state *d, const vk_dyn_gfx_state *s)
{
   for (uint32_t word = 0; word < 3; word++) {
      uint32_t bits = s->set.words[word];
      // The loop test also keeps zero away from __builtin_ctz, whose result is undefined for it.
      while (bits) {
         const uint32_t bit = (uint32_t)__builtin_ctz(bits);
         // Clears the lowest set bit, so the loop runs once per identifier set: 0b10100 gives bit
         // 2, becomes 0b10000, gives bit 4 and ends.
         bits &= bits - 1;
         // Identifiers are numbered straight through the three words: bit 5 of word 1 is
         // identifier 37.
         vk_dyn_copy_id(d, s, word * 32 + bit);
      }
   }
   for (int i = 0; i < 3; i++) {
      // This line has to come before the merge into set, as it looks for bits that set does not
      // have yet.
      d->dirty.words[i] |= s->set.words[i] & ~d->set.words[i];
      d->set.words[i] |= s->set.words[i];
   }
}

// Applies a filled state, such as one made by vk_dyn_gfx_state_fill_from_pipeline, to a command
// buffer. What src does not have set keeps its current value there.
void vk_cmd_set_dyn_gfx_state(vk_command_buffer_obj *cmd, const vk_dyn_gfx_state *src)
{
   vk_dyn_gfx_state_copy(&cmd->dynamic_state, src);
}

// Changes the strides alone and leaves the vertex input record and the masks of valid bindings as
// they are. The strides array is indexed from 0, so strides[0] belongs to first_binding.
void vk_cmd_set_vertex_strides(vk_command_buffer_obj *cmd, uint32_t first_binding,
                               uint32_t binding_count, const VkDeviceSize *strides)
{
   vk_dyn_gfx_state *d = &cmd->dynamic_state;
   const uint32_t n = vk_dyn_fit(first_binding, binding_count, VK_MAX_VERTEX_BINDINGS);
   vk_dyn_write w(d, DYN_VI_BINDING_STRIDES);
   for (uint32_t i = 0; i < n; i++) {
      uint16_t &field = d->vi_binding_strides[first_binding + i];
      // Compared in 64 bits instead of through val, which would narrow the new stride first. A
      // stored 4 and a new 65540 have the same low 16 bits, yet they count as different here.
      if (w.fresh || (uint64_t)field != strides[i]) {
         field = (uint16_t)strides[i];
         // Set by hand because the writer's own store functions are bypassed; without it the
         // destructor would mark nothing for an identifier that was already set.
         w.changed = true;
      }
   }
}

// Records which attachments the current render pass has, under the same rule as the application's
// commands, so repeating the same set does not make it dirty.
void vk_cmd_set_rp_attachments(vk_command_buffer_obj *cmd, uint32_t attachments)
{
   vk_dyn_write w(&cmd->dynamic_state, DYN_RP_ATTACHMENTS);
   w.val(cmd->dynamic_state.rp_attachments, attachments);
}

// ---------------------------------------------------------------------------------------------
// The vkCmdSet commands

namespace {

// A setter of one value of one identifier; field_of picks the field.
template <typename F, typename V>
void vk_dyn_set(VkCommandBuffer commandBuffer, uint32_t id, F field_of, V value)
{
   // The body behind most single-value commands. field_of returns a reference into the state, and
   // the value is converted to the field's type in val, so callers pass Vulkan enums and flags
   // directly.
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   vk_dyn_write w(d, id);
   w.val(field_of(d), value);
}

} // namespace

// Builds the field accessor from a member path, which may be nested, as in rs.line.stipple.enable.
// The explicit reference return type is required: a plain lambda would return a copy, and the
// write could not reach the state. The identifier and the field are given separately, so each use
// has to pair them correctly.
#define VK_DYN_SET(cmd, id, field, value)                                                        \
   vk_dyn_set(cmd, id, [](vk_dyn_gfx_state *d) -> auto & { return d->field; }, value)

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetVertexInputEXT(
   VkCommandBuffer commandBuffer, uint32_t vertexBindingDescriptionCount,
   const VkVertexInputBindingDescription2EXT *pVertexBindingDescriptions,
   uint32_t vertexAttributeDescriptionCount,
   const VkVertexInputAttributeDescription2EXT *pVertexAttributeDescriptions)
{
   // Replaces the whole vertex input. The record, if installed, and the separate strides are
   // written directly; the masks are gathered in locals and stored at the end, so bindings and
   // attributes missing from this call lose their valid bit even though their old contents stay in
   // the arrays.
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   uint32_t bindings_valid = 0;
   uint32_t attributes_valid = 0;
   for (uint32_t i = 0; i < vertexBindingDescriptionCount; i++) {
      const VkVertexInputBindingDescription2EXT &desc = pVertexBindingDescriptions[i];
      const uint32_t b = desc.binding;
      // Also keeps the shift below in range, since shifting a 32-bit value by 32 or more is
      // undefined.
      if (!vk_dyn_fit(b, 1, VK_MAX_VERTEX_BINDINGS))
         continue;
      bindings_valid |= 1u << b;
      // The record is optional, but the mask and the strides are kept in the state either way. If
      // a binding is described twice, the later description wins.
      if (d->vi) {
         d->vi->bindings[b].stride = (uint16_t)desc.stride;
         d->vi->bindings[b].input_rate = (uint16_t)desc.inputRate;
         d->vi->bindings[b].divisor = desc.divisor;
      }
      // The stride is stored a second time outside the record, where vk_cmd_set_vertex_strides can
      // change it alone.
      d->vi_binding_strides[b] = (uint16_t)desc.stride;
   }
   for (uint32_t i = 0; i < vertexAttributeDescriptionCount; i++) {
      const VkVertexInputAttributeDescription2EXT &desc = pVertexAttributeDescriptions[i];
      const uint32_t l = desc.location;
      // Drops locations past the array and guards the shift in the same way as for the bindings.
      if (!vk_dyn_fit(l, 1, VK_MAX_VERTEX_ATTRIBUTES))
         continue;
      attributes_valid |= 1u << l;
      if (d->vi) {
         d->vi->attributes[l].binding = desc.binding;
         d->vi->attributes[l].format = desc.format;
         d->vi->attributes[l].offset = desc.offset;
      }
   }
   if (d->vi) {
      // The masks replace the old ones outright instead of being merged into them.
      d->vi->bindings_valid = bindings_valid;
      d->vi->attributes_valid = attributes_valid;
   }
   {
      vk_dyn_write w(d, DYN_VI_BINDINGS_VALID);
      // The mask is the one part written with a comparison, so it becomes dirty only if the set of
      // bindings changed.
      w.val(d->vi_bindings_valid, bindings_valid);
   }
   // The record and the strides were rewritten without comparison.
   for (uint32_t id : {DYN_VI_RECORD, DYN_VI_BINDING_STRIDES}) {
      vk_dyn_add(d->set, id);
      vk_dyn_add(d->dirty, id);
   }
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetPrimitiveTopology(VkCommandBuffer commandBuffer,
                                                             VkPrimitiveTopology primitiveTopology)
{
   VK_DYN_SET(commandBuffer, DYN_IA_TOPOLOGY, ia.primitive_topology, primitiveTopology);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetPrimitiveRestartEnable(VkCommandBuffer commandBuffer,
                                                                  VkBool32 primitiveRestartEnable)
{
   // Reduced to true or false first, so that every nonzero VkBool32 is stored alike and two
   // different nonzero values do not look like a change. The other enable commands do the same.
   VK_DYN_SET(commandBuffer, DYN_IA_RESTART_ENABLE, ia.primitive_restart_enable,
              primitiveRestartEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetPrimitiveRestartIndexEXT(VkCommandBuffer commandBuffer,
                                                                    uint32_t primitiveRestartIndex)
{
   VK_DYN_SET(commandBuffer, DYN_IA_RESTART_INDEX, ia.primitive_restart_index,
              primitiveRestartIndex);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetPatchControlPointsEXT(VkCommandBuffer commandBuffer,
                                                                 uint32_t patchControlPoints)
{
   VK_DYN_SET(commandBuffer, DYN_TS_PATCH_CONTROL_POINTS, ts.patch_control_points,
              patchControlPoints);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetTessellationDomainOriginEXT(
   VkCommandBuffer commandBuffer, VkTessellationDomainOrigin domainOrigin)
{
   VK_DYN_SET(commandBuffer, DYN_TS_DOMAIN_ORIGIN, ts.domain_origin, domainOrigin);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetViewport(VkCommandBuffer commandBuffer,
                                                    uint32_t firstViewport, uint32_t viewportCount,
                                                    const VkViewport *pViewports)
{
   // Writes a range of viewports and leaves the viewport count alone; the count has its own
   // identifier and its own command.
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   const uint32_t n = vk_dyn_fit(firstViewport, viewportCount, VK_MAX_VIEWPORTS);
   vk_dyn_write w(d, DYN_VP_VIEWPORTS);
   // With firstViewport past the array, n is 0, and the test keeps the address of a nonexistent
   // element from being formed.
   if (n)
      w.bytes(&d->vp.viewports[firstViewport], pViewports, sizeof(VkViewport) * n);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetViewportWithCount(VkCommandBuffer commandBuffer,
                                                             uint32_t viewportCount,
                                                             const VkViewport *pViewports)
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   // The number that fits is used for the count as well as for the copy, so the count stored here
   // never exceeds the array: asked for 20 viewports, a build without asserts keeps 16.
   const uint32_t n = vk_dyn_fit(0, viewportCount, VK_MAX_VIEWPORTS);
   {
      // Count and array are separate identifiers with a writer each. New viewports with an
      // unchanged count make only the array dirty.
      vk_dyn_write w(d, DYN_VP_VIEWPORT_COUNT);
      w.val(d->vp.viewport_count, n);
   }
   vk_dyn_write w(d, DYN_VP_VIEWPORTS);
   // A count of 0 is allowed here: bytes returns before it touches pViewports.
   w.bytes(d->vp.viewports, pViewports, sizeof(VkViewport) * n);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetScissor(VkCommandBuffer commandBuffer,
                                                   uint32_t firstScissor, uint32_t scissorCount,
                                                   const VkRect2D *pScissors)
{
   // The scissor counterpart of vkCmdSetViewport; the count stays as it is.
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   const uint32_t n = vk_dyn_fit(firstScissor, scissorCount, VK_MAX_VIEWPORTS);
   vk_dyn_write w(d, DYN_VP_SCISSORS);
   // As with viewports, an out-of-range first index gives n = 0 and the array is not indexed.
   if (n)
      w.bytes(&d->vp.scissors[firstScissor], pScissors, sizeof(VkRect2D) * n);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetScissorWithCount(VkCommandBuffer commandBuffer,
                                                            uint32_t scissorCount,
                                                            const VkRect2D *pScissors)
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   // The capped number again serves as count and copy length, so the two agree.
   const uint32_t n = vk_dyn_fit(0, scissorCount, VK_MAX_VIEWPORTS);
   {
      vk_dyn_write w(d, DYN_VP_SCISSOR_COUNT);
      w.val(d->vp.scissor_count, n);
   }
   vk_dyn_write w(d, DYN_VP_SCISSORS);
   w.bytes(d->vp.scissors, pScissors, sizeof(VkRect2D) * n);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthClipNegativeOneToOneEXT(
   VkCommandBuffer commandBuffer, VkBool32 negativeOneToOne)
{
   VK_DYN_SET(commandBuffer, DYN_VP_DEPTH_CLIP_NEG_ONE_TO_ONE, vp.depth_clip_negative_one_to_one,
              negativeOneToOne != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthClampRangeEXT(
   VkCommandBuffer commandBuffer, VkDepthClampModeEXT depthClampMode,
   const VkDepthClampRangeEXT *pDepthClampRange)
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   vk_dyn_write w(d, DYN_VP_DEPTH_CLAMP_RANGE);
   // Stores 0 or 1 and not the enum value itself: 0 for the viewport range, 1 for a user-defined
   // one.
   w.val(d->vp.depth_clamp_mode, (uint32_t)(depthClampMode != 0));
   // In the other mode, or with a null pointer, the old range stays stored and is not compared, so
   // only the mode can cause a change.
   if (depthClampMode == VK_DEPTH_CLAMP_MODE_USER_DEFINED_RANGE_EXT && pDepthClampRange) {
      w.val(d->vp.depth_clamp_range.min, pDepthClampRange->minDepthClamp);
      w.val(d->vp.depth_clamp_range.max, pDepthClampRange->maxDepthClamp);
   }
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDiscardRectangleEXT(
   VkCommandBuffer commandBuffer, uint32_t firstDiscardRectangle, uint32_t discardRectangleCount,
   const VkRect2D *pDiscardRectangles)
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   // Limits how many rectangles are copied, counted from the first index; it is separate from the
   // count stored below.
   const uint32_t n =
      vk_dyn_fit(firstDiscardRectangle, discardRectangleCount, VK_MAX_DISCARD_RECTANGLES);
   vk_dyn_write w(d, DYN_DR_RECTANGLES);
   w.val(d->dr.rectangle_count, std::min(discardRectangleCount, VK_MAX_DISCARD_RECTANGLES));
   // Guards the indexing by firstDiscardRectangle when nothing fits.
   if (n)
      w.bytes(&d->dr.rectangles[firstDiscardRectangle], pDiscardRectangles, sizeof(VkRect2D) * n);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDiscardRectangleModeEXT(
   VkCommandBuffer commandBuffer, VkDiscardRectangleModeEXT discardRectangleMode)
{
   VK_DYN_SET(commandBuffer, DYN_DR_MODE, dr.mode, discardRectangleMode);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDiscardRectangleEnableEXT(
   VkCommandBuffer commandBuffer, VkBool32 discardRectangleEnable)
{
   VK_DYN_SET(commandBuffer, DYN_DR_ENABLE, dr.enable, discardRectangleEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRasterizerDiscardEnable(
   VkCommandBuffer commandBuffer, VkBool32 rasterizerDiscardEnable)
{
   VK_DYN_SET(commandBuffer, DYN_RS_DISCARD_ENABLE, rs.rasterizer_discard_enable,
              rasterizerDiscardEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthClampEnableEXT(VkCommandBuffer commandBuffer,
                                                               VkBool32 depthClampEnable)
{
   VK_DYN_SET(commandBuffer, DYN_RS_DEPTH_CLAMP_ENABLE, rs.depth_clamp_enable,
              depthClampEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthClipEnableEXT(VkCommandBuffer commandBuffer,
                                                              VkBool32 depthClipEnable)
{
   // The field holds one of the VK_DEPTH_CLIP constants and not a plain flag, so the boolean is
   // mapped instead of being stored.
   VK_DYN_SET(commandBuffer, DYN_RS_DEPTH_CLIP_ENABLE, rs.depth_clip_enable,
              depthClipEnable ? VK_DEPTH_CLIP_ENABLED : VK_DEPTH_CLIP_DISABLED);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetPolygonModeEXT(VkCommandBuffer commandBuffer,
                                                          VkPolygonMode polygonMode)
{
   VK_DYN_SET(commandBuffer, DYN_RS_POLYGON_MODE, rs.polygon_mode, polygonMode);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCullMode(VkCommandBuffer commandBuffer,
                                                    VkCullModeFlags cullMode)
{
   VK_DYN_SET(commandBuffer, DYN_RS_CULL_MODE, rs.cull_mode, cullMode);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetFrontFace(VkCommandBuffer commandBuffer,
                                                     VkFrontFace frontFace)
{
   VK_DYN_SET(commandBuffer, DYN_RS_FRONT_FACE, rs.front_face, frontFace);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetConservativeRasterizationModeEXT(
   VkCommandBuffer commandBuffer, VkConservativeRasterizationModeEXT conservativeRasterizationMode)
{
   VK_DYN_SET(commandBuffer, DYN_RS_CONSERVATIVE_MODE, rs.conservative_mode,
              conservativeRasterizationMode);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetExtraPrimitiveOverestimationSizeEXT(
   VkCommandBuffer commandBuffer, float extraPrimitiveOverestimationSize)
{
   // Compared as a float, so a repeated NaN would be taken as a change each time.
   VK_DYN_SET(commandBuffer, DYN_RS_EXTRA_OVERESTIMATION, rs.extra_primitive_overestimation_size,
              extraPrimitiveOverestimationSize);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetProvokingVertexModeEXT(
   VkCommandBuffer commandBuffer, VkProvokingVertexModeEXT provokingVertexMode)
{
   VK_DYN_SET(commandBuffer, DYN_RS_PROVOKING_VERTEX, rs.provoking_vertex, provokingVertexMode);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRasterizationStreamEXT(VkCommandBuffer commandBuffer,
                                                                  uint32_t rasterizationStream)
{
   VK_DYN_SET(commandBuffer, DYN_RS_RASTER_STREAM, rs.rasterization_stream, rasterizationStream);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthBiasEnable(VkCommandBuffer commandBuffer,
                                                           VkBool32 depthBiasEnable)
{
   VK_DYN_SET(commandBuffer, DYN_RS_DEPTH_BIAS_ENABLE, rs.depth_bias.enable, depthBiasEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthBias(VkCommandBuffer commandBuffer,
                                                     float depthBiasConstantFactor,
                                                     float depthBiasClamp,
                                                     float depthBiasSlopeFactor)
{
   // Turns the older command into vkCmdSetDepthBias2EXT and stores nothing itself, so both
   // commands end in one implementation.
   vk_device_obj *device = vk_command_buffer_from_handle(commandBuffer)->base.device;
   // Zeroed so that pNext is null; the generic version then finds no representation structure and
   // falls back to representation 0 and not exact.
   VkDepthBiasInfoEXT info = {};
   info.sType = VK_STRUCTURE_TYPE_DEPTH_BIAS_INFO_EXT;
   info.depthBiasConstantFactor = depthBiasConstantFactor;
   info.depthBiasClamp = depthBiasClamp;
   info.depthBiasSlopeFactor = depthBiasSlopeFactor;
   // Called through the device's dispatch table and not directly, so a driver that puts its own
   // vkCmdSetDepthBias2EXT there also receives calls of the older command. The slot must be
   // filled.
   auto next = (PFN_vkCmdSetDepthBias2EXT)device->dispatch.slots[VK_DEVICE_SLOT_CmdSetDepthBias2EXT];
   next(commandBuffer, &info);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthBias2EXT(VkCommandBuffer commandBuffer,
                                                         const VkDepthBiasInfoEXT *pDepthBiasInfo)
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   // The representation is optional and comes in the pNext chain; rep is null when the application
   // did not chain it.
   auto *rep = vk_chain_find<VkDepthBiasRepresentationInfoEXT>(
      pDepthBiasInfo->pNext, VK_STRUCTURE_TYPE_DEPTH_BIAS_REPRESENTATION_INFO_EXT);
   vk_dyn_write w(d, DYN_RS_DEPTH_BIAS_FACTORS);
   w.val(d->rs.depth_bias.constant_factor, pDepthBiasInfo->depthBiasConstantFactor);
   w.val(d->rs.depth_bias.clamp, pDepthBiasInfo->depthBiasClamp);
   w.val(d->rs.depth_bias.slope_factor, pDepthBiasInfo->depthBiasSlopeFactor);
   // Without the structure, the defaults are written and not skipped, so a representation from an
   // earlier call does not linger.
   w.val(d->rs.depth_bias.representation, rep ? (uint32_t)rep->depthBiasRepresentation : 0u);
   w.val(d->rs.depth_bias.exact, rep ? rep->depthBiasExact != 0 : false);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLineWidth(VkCommandBuffer commandBuffer,
                                                     float lineWidth)
{
   VK_DYN_SET(commandBuffer, DYN_RS_LINE_WIDTH, rs.line.width, lineWidth);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLineRasterizationModeEXT(
   VkCommandBuffer commandBuffer, VkLineRasterizationModeEXT lineRasterizationMode)
{
   VK_DYN_SET(commandBuffer, DYN_RS_LINE_MODE, rs.line.mode, lineRasterizationMode);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLineStippleEnableEXT(VkCommandBuffer commandBuffer,
                                                                VkBool32 stippledLineEnable)
{
   VK_DYN_SET(commandBuffer, DYN_RS_LINE_STIPPLE_ENABLE, rs.line.stipple.enable,
              stippledLineEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLineStipple(VkCommandBuffer commandBuffer,
                                                       uint32_t lineStippleFactor,
                                                       uint16_t lineStipplePattern)
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   // One writer for both values, so changing only the pattern marks the same identifier as
   // changing only the factor.
   vk_dyn_write w(d, DYN_RS_LINE_STIPPLE);
   w.val(d->rs.line.stipple.factor, lineStippleFactor);
   w.val(d->rs.line.stipple.pattern, lineStipplePattern);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetFragmentShadingRateKHR(
   VkCommandBuffer commandBuffer, const VkExtent2D *pFragmentSize,
   const VkFragmentShadingRateCombinerOpKHR combinerOps[2])
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   // The size and the two combiners are compared one by one and marked together.
   vk_dyn_write w(d, DYN_FSR);
   w.val(d->fsr.fragment_size.width, pFragmentSize->width);
   w.val(d->fsr.fragment_size.height, pFragmentSize->height);
   w.val(d->fsr.combiner_ops[0], combinerOps[0]);
   w.val(d->fsr.combiner_ops[1], combinerOps[1]);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRasterizationSamplesEXT(
   VkCommandBuffer commandBuffer, VkSampleCountFlagBits rasterizationSamples)
{
   VK_DYN_SET(commandBuffer, DYN_MS_SAMPLES, ms.rasterization_samples, rasterizationSamples);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetSampleMaskEXT(VkCommandBuffer commandBuffer,
                                                         VkSampleCountFlagBits,
                                                         const VkSampleMask *pSampleMask)
{
   // Keeps the low 16 bits of the first mask word: 0xFFFF000F is stored as 0x000F. A null pointer
   // means that all samples are enabled. The sample count parameter is not used, so bits above
   // that count are stored as given.
   VK_DYN_SET(commandBuffer, DYN_MS_SAMPLE_MASK, ms.sample_mask,
              pSampleMask ? (uint16_t)(*pSampleMask & 0xFFFF) : (uint16_t)0xFFFF);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetAlphaToCoverageEnableEXT(
   VkCommandBuffer commandBuffer, VkBool32 alphaToCoverageEnable)
{
   VK_DYN_SET(commandBuffer, DYN_MS_ALPHA_TO_COVERAGE, ms.alpha_to_coverage_enable,
              alphaToCoverageEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetAlphaToOneEnableEXT(VkCommandBuffer commandBuffer,
                                                               VkBool32 alphaToOneEnable)
{
   VK_DYN_SET(commandBuffer, DYN_MS_ALPHA_TO_ONE, ms.alpha_to_one_enable, alphaToOneEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetSampleLocationsEnableEXT(
   VkCommandBuffer commandBuffer, VkBool32 sampleLocationsEnable)
{
   VK_DYN_SET(commandBuffer, DYN_MS_LOCATIONS_ENABLE, ms.sample_locations_enable,
              sampleLocationsEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetSampleLocationsEXT(
   VkCommandBuffer commandBuffer, const VkSampleLocationsInfoEXT *pSampleLocationsInfo)
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   // The locations are kept behind a pointer, not in the state itself, so that storage must exist
   // before anything can be recorded. The return comes before the writer is made, so without
   // storage the identifier is not marked.
   vk_sample_locs *l = d->ms.sample_locations;
   if (!l)
      return; // the driver installed no storage for sample locations
   vk_dyn_write w(d, DYN_MS_LOCATIONS);
   // Caps only the copy of the locations. The samples per pixel and the grid size are stored as
   // given, and vk_sample_locs_count caps their product again when the record is copied.
   const uint32_t n =
      vk_dyn_fit(0, pSampleLocationsInfo->sampleLocationsCount, VK_MAX_SAMPLE_LOCATIONS);
   w.val(l->per_pixel, pSampleLocationsInfo->sampleLocationsPerPixel);
   w.val(l->grid_size.width, pSampleLocationsInfo->sampleLocationGridSize.width);
   w.val(l->grid_size.height, pSampleLocationsInfo->sampleLocationGridSize.height);
   w.bytes(l->locations, pSampleLocationsInfo->pSampleLocations, sizeof(VkSampleLocationEXT) * n);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetAttachmentFeedbackLoopEnableEXT(
   VkCommandBuffer commandBuffer, VkImageAspectFlags aspectMask)
{
   // The aspect mask is stored as a whole; 0 turns the feedback loops off.
   VK_DYN_SET(commandBuffer, DYN_FEEDBACK_LOOPS, feedback_loops, aspectMask);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthTestEnable(VkCommandBuffer commandBuffer,
                                                           VkBool32 depthTestEnable)
{
   VK_DYN_SET(commandBuffer, DYN_DS_DEPTH_TEST_ENABLE, ds.depth.test_enable, depthTestEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthWriteEnable(VkCommandBuffer commandBuffer,
                                                            VkBool32 depthWriteEnable)
{
   VK_DYN_SET(commandBuffer, DYN_DS_DEPTH_WRITE_ENABLE, ds.depth.write_enable,
              depthWriteEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthCompareOp(VkCommandBuffer commandBuffer,
                                                          VkCompareOp depthCompareOp)
{
   VK_DYN_SET(commandBuffer, DYN_DS_DEPTH_COMPARE_OP, ds.depth.compare_op, depthCompareOp);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthBoundsTestEnable(VkCommandBuffer commandBuffer,
                                                                 VkBool32 depthBoundsTestEnable)
{
   VK_DYN_SET(commandBuffer, DYN_DS_DEPTH_BOUNDS_ENABLE, ds.depth.bounds_test.enable,
              depthBoundsTestEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetDepthBounds(VkCommandBuffer commandBuffer,
                                                       float minDepthBounds, float maxDepthBounds)
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   // Minimum and maximum share an identifier; the enable of the bounds test is tracked apart and
   // does not change here.
   vk_dyn_write w(d, DYN_DS_DEPTH_BOUNDS);
   w.val(d->ds.depth.bounds_test.min, minDepthBounds);
   w.val(d->ds.depth.bounds_test.max, maxDepthBounds);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetStencilTestEnable(VkCommandBuffer commandBuffer,
                                                             VkBool32 stencilTestEnable)
{
   VK_DYN_SET(commandBuffer, DYN_DS_STENCIL_TEST_ENABLE, ds.stencil.test_enable,
              stencilTestEnable != 0);
}

namespace {

// Writes one byte of each face that the face mask selects.
void vk_dyn_set_faces(VkCommandBuffer commandBuffer, uint32_t id, VkStencilFaceFlags faceMask,
                      uint8_t vk_stencil_face::*field, uint32_t value)
{
   // Serves the commands that set one byte per face; the member pointer picks which one. A face
   // that the mask leaves out keeps its value, and since the two tests are independent, a mask
   // with both bits writes both faces.
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   vk_dyn_write w(d, id);
   if (faceMask & VK_STENCIL_FACE_FRONT_BIT)
      w.val(d->ds.stencil.front.*field, (uint8_t)value);
   if (faceMask & VK_STENCIL_FACE_BACK_BIT)
      w.val(d->ds.stencil.back.*field, (uint8_t)value);
}

} // namespace

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetStencilOp(VkCommandBuffer commandBuffer,
                                                     VkStencilFaceFlags faceMask,
                                                     VkStencilOp failOp, VkStencilOp passOp,
                                                     VkStencilOp depthFailOp,
                                                     VkCompareOp compareOp)
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   // A temporary that carries the operations in the form vk_dyn_write_face_ops takes. The three
   // trailing zeros are placeholders: that helper reads only the four operations, so the masks and
   // the reference of the real faces are not overwritten.
   const vk_stencil_face ops = {(uint8_t)failOp, (uint8_t)passOp, (uint8_t)depthFailOp,
                                (uint8_t)compareOp, 0, 0, 0};
   vk_dyn_write w(d, DYN_DS_STENCIL_OP);
   // Each selected face is compared separately, but both share the writer and its identifier.
   if (faceMask & VK_STENCIL_FACE_FRONT_BIT)
      vk_dyn_write_face_ops(w, d->ds.stencil.front, ops);
   if (faceMask & VK_STENCIL_FACE_BACK_BIT)
      vk_dyn_write_face_ops(w, d->ds.stencil.back, ops);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetStencilCompareMask(VkCommandBuffer commandBuffer,
                                                              VkStencilFaceFlags faceMask,
                                                              uint32_t compareMask)
{
   // The identifier and the member passed here must belong together, since vk_dyn_set_faces cannot
   // check that they match.
   vk_dyn_set_faces(commandBuffer, DYN_DS_STENCIL_COMPARE_MASK, faceMask,
                    &vk_stencil_face::compare_mask, compareMask);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetStencilWriteMask(VkCommandBuffer commandBuffer,
                                                            VkStencilFaceFlags faceMask,
                                                            uint32_t writeMask)
{
   vk_dyn_set_faces(commandBuffer, DYN_DS_STENCIL_WRITE_MASK, faceMask,
                    &vk_stencil_face::write_mask, writeMask);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetStencilReference(VkCommandBuffer commandBuffer,
                                                            VkStencilFaceFlags faceMask,
                                                            uint32_t reference)
{
   vk_dyn_set_faces(commandBuffer, DYN_DS_STENCIL_REFERENCE, faceMask, &vk_stencil_face::reference,
                    reference);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLogicOpEnableEXT(VkCommandBuffer commandBuffer,
                                                            VkBool32 logicOpEnable)
{
   VK_DYN_SET(commandBuffer, DYN_CB_LOGIC_OP_ENABLE, cb.logic_op_enable, logicOpEnable != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetLogicOpEXT(VkCommandBuffer commandBuffer,
                                                      VkLogicOp logicOp)
{
   VK_DYN_SET(commandBuffer, DYN_CB_LOGIC_OP, cb.logic_op, logicOp);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetColorWriteEnableEXT(
   VkCommandBuffer commandBuffer, uint32_t attachmentCount, const VkBool32 *pColorWriteEnables)
{
   const uint32_t n = vk_dyn_fit(0, attachmentCount, VK_MAX_COLOR_ATTACHMENTS);
   // The mask is built anew on each call, so attachments beyond n end up disabled instead of
   // keeping their old bit. Enables of {1, 0, 1} give 0b101, that is 5.
   uint8_t enables = 0;
   for (uint32_t i = 0; i < n; i++)
      if (pColorWriteEnables[i])
         enables |= (uint8_t)(1u << i);
   // The whole mask is compared as one value, so the order or number of single changes does not
   // matter.
   VK_DYN_SET(commandBuffer, DYN_CB_WRITE_ENABLES, cb.color_write_enables, enables);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetColorBlendEnableEXT(
   VkCommandBuffer commandBuffer, uint32_t firstAttachment, uint32_t attachmentCount,
   const VkBool32 *pColorBlendEnables)
{
   const uint32_t n = vk_dyn_fit(firstAttachment, attachmentCount, VK_MAX_COLOR_ATTACHMENTS);
   // Returns before a writer exists, so an empty or fully out-of-range call neither stores nor
   // marks anything.
   if (!n)
      return;
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   vk_dyn_write w(d, DYN_CB_BLEND_ENABLES);
   // The input array is indexed from 0 and the state from firstAttachment: with a first of 2,
   // pColorBlendEnables[0] goes to attachment 2. Attachments outside the range stay as they are.
   for (uint32_t i = 0; i < n; i++)
      w.val(d->cb.attachments[firstAttachment + i].blend_enable, pColorBlendEnables[i] != 0);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetColorBlendEquationEXT(
   VkCommandBuffer commandBuffer, uint32_t firstAttachment, uint32_t attachmentCount,
   const VkColorBlendEquationEXT *pColorBlendEquations)
{
   const uint32_t n = vk_dyn_fit(firstAttachment, attachmentCount, VK_MAX_COLOR_ATTACHMENTS);
   // Nothing fits, so the identifier is left unmarked.
   if (!n)
      return;
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   vk_dyn_write w(d, DYN_CB_BLEND_EQUATIONS);
   for (uint32_t i = 0; i < n; i++) {
      const VkColorBlendEquationEXT &e = pColorBlendEquations[i];
      // Only the members that vk_dyn_write_equation reads are filled; the rest stay zero and never
      // reach the state, so the attachment's enable and write mask are preserved.
      vk_cb_attachment eq = {};
      eq.src_color_factor = (uint8_t)e.srcColorBlendFactor;
      eq.dst_color_factor = (uint8_t)e.dstColorBlendFactor;
      eq.src_alpha_factor = (uint8_t)e.srcAlphaBlendFactor;
      eq.dst_alpha_factor = (uint8_t)e.dstAlphaBlendFactor;
      // The blend factors fit in a byte, but the operations are assigned without a narrowing cast:
      // the values of the advanced blend operations are far larger than 255.
      eq.color_blend_op = e.colorBlendOp;
      eq.alpha_blend_op = e.alphaBlendOp;
      vk_dyn_write_equation(w, d->cb.attachments[firstAttachment + i], eq);
   }
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetColorWriteMaskEXT(
   VkCommandBuffer commandBuffer, uint32_t firstAttachment, uint32_t attachmentCount,
   const VkColorComponentFlags *pColorWriteMasks)
{
   const uint32_t n = vk_dyn_fit(firstAttachment, attachmentCount, VK_MAX_COLOR_ATTACHMENTS);
   // As in the other per-attachment commands, an empty range leaves the state untouched.
   if (!n)
      return;
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   vk_dyn_write w(d, DYN_CB_WRITE_MASKS);
   // Narrowed to a byte, which is enough for the four component bits.
   for (uint32_t i = 0; i < n; i++)
      w.val(d->cb.attachments[firstAttachment + i].write_mask, (uint8_t)pColorWriteMasks[i]);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetBlendConstants(VkCommandBuffer commandBuffer,
                                                          const float blendConstants[4])
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   vk_dyn_write w(d, DYN_CB_BLEND_CONSTANTS);
   // All four constants are compared and replaced as one block of 16 bytes.
   w.bytes(d->cb.blend_constants, blendConstants, sizeof(d->cb.blend_constants));
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetColorBlendAdvancedEXT(
   VkCommandBuffer commandBuffer, uint32_t firstAttachment, uint32_t attachmentCount,
   const VkColorBlendAdvancedEXT *pColorBlendAdvanced)
{
   const uint32_t n = vk_dyn_fit(firstAttachment, attachmentCount, VK_MAX_COLOR_ATTACHMENTS);
   // Must come before the writer for the same reason as in vkCmdSetColorBlendEnableEXT.
   if (!n)
      return;
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   vk_dyn_write w(d, DYN_CB_BLEND_ADVANCED);
   for (uint32_t i = 0; i < n; i++) {
      const VkColorBlendAdvancedEXT &a = pColorBlendAdvanced[i];
      vk_cb_attachment &att = d->cb.attachments[firstAttachment + i];
      // An advanced operation applies to colour and alpha alike, so it is stored in both fields.
      // These are the fields that vkCmdSetColorBlendEquationEXT writes too, so the later of the
      // two commands determines what they hold.
      w.val(att.color_blend_op, a.advancedBlendOp);
      w.val(att.alpha_blend_op, a.advancedBlendOp);
      w.val(att.src_premultiplied, a.srcPremultiplied != 0);
      w.val(att.dst_premultiplied, a.dstPremultiplied != 0);
      w.val(att.blend_overlap, a.blendOverlap);
      w.val(att.clamp_results, a.clampResults != 0);
   }
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRenderingAttachmentLocations(
   VkCommandBuffer commandBuffer, const VkRenderingAttachmentLocationInfo *pLocationInfo)
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   const uint32_t n = vk_dyn_fit(0, pLocationInfo->colorAttachmentCount, VK_MAX_COLOR_ATTACHMENTS);
   vk_dyn_write w(d, DYN_COLOR_ATTACHMENT_MAP);
   for (uint32_t i = 0; i < n; i++) {
      // A null array stands for the identity map, in which attachment i goes to location i.
      const uint32_t loc =
         pLocationInfo->pColorAttachmentLocations ? pLocationInfo->pColorAttachmentLocations[i] : i;
      // Stored in one byte, so VK_ATTACHMENT_UNUSED, which has all 32 bits set, becomes 0xFF.
      w.val(d->cal.color_map[i], (uint8_t)loc);
   }
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRenderingInputAttachmentIndices(
   VkCommandBuffer commandBuffer, const VkRenderingInputAttachmentIndexInfo *info)
{
   vk_dyn_gfx_state *d = vk_cmd_dyn(commandBuffer);
   // Limits the loop to the entries of the colour map that exist.
   const uint32_t n = vk_dyn_fit(0, info->colorAttachmentCount, VK_MAX_COLOR_ATTACHMENTS);
   vk_dyn_write w(d, DYN_INPUT_ATTACHMENT_MAP);
   for (uint32_t i = 0; i < n; i++) {
      // The same identity fallback as for the locations: without an array, attachment i has input
      // index i.
      const uint32_t index =
         info->pColorAttachmentInputIndices ? info->pColorAttachmentInputIndices[i] : i;
      w.val(d->ial.color_map[i], (uint8_t)index);
   }
   // Here null does not mean identity but that the depth attachment has no input index, which is
   // kept as a marker value. The pointer is followed only when it is not null.
   w.val(d->ial.depth_index, info->pDepthInputAttachmentIndex
                                ? (uint8_t)*info->pDepthInputAttachmentIndex
                                : VK_ATTACHMENT_NO_INPUT_INDEX);
   // Stencil is handled apart from depth, so one may have an index while the other has none.
   w.val(d->ial.stencil_index, info->pStencilInputAttachmentIndex
                                  ? (uint8_t)*info->pStencilInputAttachmentIndex
                                  : VK_ATTACHMENT_NO_INPUT_INDEX);
}

// This command and the NV ones after it have empty bodies: they store no field and mark no
// identifier, so calling them leaves the dynamic state as it was.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetViewportWScalingEnableNV(VkCommandBuffer, VkBool32) {}
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageReductionModeNV(VkCommandBuffer,
                                                                   VkCoverageReductionModeNV)
{
}
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageToColorEnableNV(VkCommandBuffer, VkBool32) {}
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageToColorLocationNV(VkCommandBuffer, uint32_t) {}
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageModulationModeNV(VkCommandBuffer,
                                                                    VkCoverageModulationModeNV)
{
}
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageModulationTableEnableNV(VkCommandBuffer,
                                                                           VkBool32)
{
}
// The table is not read, so its pointer and count have no effect here.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetCoverageModulationTableNV(VkCommandBuffer, uint32_t,
                                                                     const float *)
{
}
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetRepresentativeFragmentTestEnableNV(VkCommandBuffer,
                                                                              VkBool32)
{
}
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetShadingRateImageEnableNV(VkCommandBuffer, VkBool32) {}
// The swizzles are ignored as well, and the viewports set through the other commands are not
// affected.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdSetViewportSwizzleNV(VkCommandBuffer, uint32_t, uint32_t,
                                                             const VkViewportSwizzleNV *)
{
}
