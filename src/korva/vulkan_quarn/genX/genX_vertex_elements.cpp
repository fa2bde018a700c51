// 3DSTATE_VERTEX_ELEMENTS from the vertex input state and the attributes the vertex program
// reads, with the system-value and draw-id elements the program asks for; on generation 8 each
// element's 3DSTATE_VF_INSTANCING and the 3DSTATE_VF_SGVS that places vertex and instance ids.
// Packed into the pipeline batch when the vertex input is static, into the command buffer's
// batch at draw time when it is dynamic.
#include "korva/qsf/qsf_format.h"
#include "korva/qsf/qsf_format_caps.h"
#include "korva/vulkan_quarn/genX/genX_pipeline_util.h"
#include "korva/vulkan_quarn/resources/ozk_format.h"
#include "vulkan/runtime/rendering/graphics_state.h"

namespace {

// Component controls of VERTEX_ELEMENT_STATE.
enum : uint32_t {
   VFCOMP_NOSTORE = 0,
   VFCOMP_STORE_SRC = 1,
   VFCOMP_STORE_0 = 2,
   VFCOMP_STORE_1_FP = 3,
   VFCOMP_STORE_1_INT = 4,
   VFCOMP_STORE_VID = 5,
   VFCOMP_STORE_IID = 6,
};

constexpr uint32_t controls(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
   return c0 << 28 | c1 << 24 | c2 << 20 | c3 << 16;
}

// Component c (2 blue, 3 alpha) of a format whose channel c has no bits.
uint32_t missing_component(uint32_t c, const qsf_format_layout *l)
{
   const uint32_t red_type = l->channels[QSF_CHANNEL_R].type;
   if (c >= 2 && l->channels[QSF_CHANNEL_B].bits == 0 && red_type == QSF_CHAN_RAW)
      return VFCOMP_NOSTORE; // 64-bit raw data: the second half is the next element
   if (c < 3 || red_type == QSF_CHAN_RAW)
      return VFCOMP_STORE_0;
   return red_type == QSF_CHAN_UINT || red_type == QSF_CHAN_SINT ? VFCOMP_STORE_1_INT
                                                                  : VFCOMP_STORE_1_FP;
}

uint32_t component_control(uint32_t c, const qsf_format_layout *l)
{
   return l->channels[c].bits ? VFCOMP_STORE_SRC : missing_component(c, l);
}

constexpr uint32_t VF_VALID = 1u << 25;

// The surface format an attribute is fetched through: its format's linear plane, or where the
// generation has no surface of that format (24- and 48-bit formats on 7.0) the format's own,
// which the vertex fetcher takes all the same (the device offers the format for vertex buffers
// from it).
uint32_t attribute_format(const korva_device_info *info, VkFormat format)
{
   const uint32_t plane = ozk_plane_format_for_aspect(info, format, VK_IMAGE_ASPECT_COLOR_BIT,
                                                      VK_IMAGE_TILING_LINEAR).format;
   if (qsf_format_is_known(plane))
      return plane;
   const ozk_format_desc *d = ozk_format_lookup(format);
   return d && qsf_format_can_vertex_fetch(info, d->planes[0].format) ? d->planes[0].format : plane;
}

// Where a read attribute's elements go: its first element, the format it is read through
// (UINT32_MAX for a location the vertex input leaves out) and whether an element of its own
// fills its input's second slot.
struct element_plan {
   uint32_t first;
   uint32_t format;
   bool filler;
};
constexpr uint32_t SYSVAL_BUFFER = 31; // first vertex and base instance of the draw
constexpr uint32_t DRAWID_BUFFER = 32; // the draw index

// A 3DSTATE_VF_INSTANCING after element e (generation 8).
[[maybe_unused]] void emit_instancing(ozk_batch_cursor *batch, uint32_t e, bool per_instance,
                                      uint32_t step_rate)
{
   if (uint32_t *dw = ozk_batch_reserve_dwords(batch, 3)) {
      dw[0] = 0x78490001;
      dw[1] = ozk_field_mask(e, 6) | (per_instance ? 1u : 0u) << 8;
      dw[2] = step_rate;
   }
}

} // namespace

void OZK_GENX(pack_vertex_elements)(const ozk_graphics_pipeline *p, ozk_batch_cursor *batch,
                                    const vk_vi_state *vi)
{
   const auto *vs = (const pav_vs_program_info *)ozk_pipeline_stage_prog(p, OZK_STAGE_VS);
   const uint64_t read = vs ? vs->inputs_read : 0;
   const uint32_t A = (uint32_t)(read >> 15);
   const uint32_t D = (uint32_t)((read & (vs ? vs->double_inputs_read : 0)) >> 15);
   const korva_device_info *info = p->base.device->info;
   const uint32_t valid = vi ? vi->attributes_valid : 0;
   // The elements fill the input VUE slot by slot, one slot each but for those of more than
   // four dwords, which take two. Each attribute the program reads takes as many slots as its
   // input has (two for a three- or four-component 64-bit input): an attribute of a wider
   // format than the input is read through the format of its first two 64-bit channels, one of
   // a narrower format gets an element for its second slot that stores blue 0 and alpha 1.0.
   element_plan plan[32];
   uint32_t n = 0;
   for (uint32_t l = 0; l < 32 && l < VK_MAX_VERTEX_ATTRIBUTES; l++) {
      if (!(A >> l & 1))
         continue;
      const bool dual = (D >> l & 1) && l + 1 < 32 && (D >> (l + 1) & 1);
      element_plan &e = plan[l];
      e.first = n;
      e.format = UINT32_MAX;
      e.filler = false;
      if (valid >> l & 1) {
         const vk_vi_attribute &attr = vi->attributes[l];
         e.format = attribute_format(info, (VkFormat)attr.format);
         const uint32_t bits = qsf_format_is_known(e.format) ? qsf_format_get_layout(e.format)->bpb : 0;
         if (!dual && bits > 128)
            e.format = QSF_FORMAT_R64G64_PASSTHRU;
         e.filler = dual && bits <= 128;
      }
      // A second slot the first element does not fill takes an element of its own.
      n += dual && (e.filler || e.format == UINT32_MAX) ? 2 : 1;
      if (dual)
         l++; // the input's second slot
   }
   const bool sysvals = vs && (vs->uses_vertexid || vs->uses_instanceid || vs->uses_firstvertex ||
                               vs->uses_baseinstance);
   // Generation 7 draws multiview one view at a time, and the vertex shader reads the view index
   // beside the draw index.
   const bool view_draws = KORVA_VERX10 == 70 && p->view_count > 1;
   const bool drawid = vs && (vs->uses_drawid || view_draws);
   const uint32_t total = n + (sysvals ? 1 : 0) + (drawid ? 1 : 0);
   const uint32_t elements = total ? total : 1;

   uint32_t *dw = ozk_batch_reserve_dwords(batch, 1 + 2 * elements);
   if (dw) {
      dw[0] = 0x78090000 | (2 * elements - 1); // 3DSTATE_VERTEX_ELEMENTS
      for (uint32_t e = 0; e < elements; e++) {
         dw[1 + 2 * e] = VF_VALID;
         dw[2 + 2 * e] = controls(VFCOMP_STORE_0, VFCOMP_STORE_0, VFCOMP_STORE_0, VFCOMP_STORE_0);
      }
   }
   for (uint32_t l = 0; l < 32 && l < VK_MAX_VERTEX_ATTRIBUTES; l++) {
      if (!(valid >> l & 1) || !(A >> l & 1))
         continue;
      const vk_vi_attribute &attr = vi->attributes[l];
      const uint32_t e = plan[l].first;
      const uint32_t format = plan[l].format;
      const qsf_format_layout *layout = qsf_format_is_known(format) ? qsf_format_get_layout(format)
                                                                    : nullptr;
      if (dw && e < elements) {
         dw[1 + 2 * e] = ozk_field_mask(attr.binding, 6) << 26 | VF_VALID |
                         ozk_field_mask(format, 9) << 16 | ozk_field_mask(attr.offset, 12);
         dw[2 + 2 * e] = layout ? controls(component_control(0, layout), component_control(1, layout),
                                           component_control(2, layout), component_control(3, layout))
                                : controls(VFCOMP_STORE_0, VFCOMP_STORE_0, VFCOMP_STORE_0,
                                           VFCOMP_STORE_0);
      }
      if (dw && plan[l].filler && e + 1 < elements) {
         // The input's blue and alpha beyond the format: 0 and 1.0, as 64-bit channels.
         dw[3 + 2 * e] = ozk_field_mask(attr.binding, 6) << 26 | VF_VALID | QSF_FORMAT_R64G64_PASSTHRU << 16 |
                         ozk_field_mask(attr.offset, 12);
         dw[4 + 2 * e] = controls(VFCOMP_STORE_0, VFCOMP_STORE_1_FP, VFCOMP_NOSTORE, VFCOMP_NOSTORE);
      }
#if KORVA_VERX10 >= 80
      const uint32_t b = attr.binding < VK_MAX_VERTEX_BINDINGS ? attr.binding : 0;
      const bool per_instance = vi->bindings[b].input_rate == VK_VERTEX_INPUT_RATE_INSTANCE;
      emit_instancing(batch, e, per_instance,
                      per_instance ? vi->bindings[b].divisor * p->instance_multiplier : 1);
      if (plan[l].filler)
         emit_instancing(batch, e + 1, per_instance,
                         per_instance ? vi->bindings[b].divisor * p->instance_multiplier : 1);
#endif
   }
   if (sysvals) {
      const bool from_buffer = vs->uses_firstvertex || vs->uses_baseinstance;
      const uint32_t c01 = from_buffer ? VFCOMP_STORE_SRC : VFCOMP_STORE_0;
#if KORVA_VERX10 >= 80
      const uint32_t c23[2] = {VFCOMP_STORE_0, VFCOMP_STORE_0};
#else
      const uint32_t c23[2] = {VFCOMP_STORE_VID, VFCOMP_STORE_IID};
#endif
      if (dw) {
         dw[1 + 2 * n] = SYSVAL_BUFFER << 26 | VF_VALID | QSF_FORMAT_R32G32_UINT << 16;
         dw[2 + 2 * n] = controls(c01, c01, c23[0], c23[1]);
      }
#if KORVA_VERX10 >= 80
      emit_instancing(batch, n, false, 0);
#endif
   }
#if KORVA_VERX10 >= 80
   if (uint32_t *sgvs = ozk_batch_reserve_dwords(batch, 2)) {
      sgvs[0] = 0x784a0000; // 3DSTATE_VF_SGVS
      sgvs[1] = ozk_field_mask(n, 6) | 2u << 13 | (vs && vs->uses_vertexid ? 1u : 0u) << 15 |
                ozk_field_mask(n, 6) << 16 | 3u << 29 | (vs && vs->uses_instanceid ? 1u : 0u) << 31;
   }
#endif
   if (drawid) {
      const uint32_t e = n + (sysvals ? 1 : 0);
      if (dw) {
         const uint32_t format = view_draws ? QSF_FORMAT_R32G32_UINT : QSF_FORMAT_R32_UINT;
         dw[1 + 2 * e] = ozk_field_mask(DRAWID_BUFFER, 6) << 26 | VF_VALID | format << 16;
         dw[2 + 2 * e] = controls(VFCOMP_STORE_SRC, view_draws ? VFCOMP_STORE_SRC : VFCOMP_STORE_0,
                                  VFCOMP_STORE_0, VFCOMP_STORE_0);
      }
#if KORVA_VERX10 >= 80
      emit_instancing(batch, e, false, 0);
#endif
   }
}
