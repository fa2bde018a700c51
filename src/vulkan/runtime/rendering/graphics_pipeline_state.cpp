// The graphics pipeline state of a create info: which groups it contributes (a whole pipeline
// or the subsets of a pipeline library), which identifiers are dynamic, one record per group
// that is not fully dynamic; and the merge of a library's state into a linked pipeline's.

#include <algorithm>
#include <cstring>

#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/rendering/graphics_state.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/rendering/render_pass.h"

namespace {

// Handed to vk_report_result_error together with __LINE__, so that a failed allocation is reported
// with its place in the source.
constexpr const char *VK_GRAPHICS_STATE_FILE = __FILE__;

// Library subsets.
constexpr uint32_t LIB_VERTEX_INPUT = 0x1;
// The four values equal the bits of VkGraphicsPipelineLibraryFlagBitsEXT, and they have to: the
// build assigns the flags of the library create info straight to lib.
constexpr uint32_t LIB_PRE_RASTER = 0x2;
constexpr uint32_t LIB_FRAGMENT_SHADER = 0x4;
constexpr uint32_t LIB_FRAGMENT_OUTPUT = 0x8;

constexpr uint64_t VK_PIPELINE_FLAG_LIBRARY = 0x800;
// Bit 40 lies beyond the 32-bit flags of the create info, so among create flags it can come only
// from the chained 64-bit flags struct. The ull suffix is needed because shifting a 32-bit value
// by 40 is undefined.
constexpr uint64_t VK_PIPELINE_FLAG_PER_LAYER_FDM = 1ull << 40;
constexpr uint64_t VK_PIPELINE_FLAGS_FEEDBACK_LOOPS =
   VK_RP_FLAG_COLOR_FEEDBACK_LOOP | VK_RP_FLAG_DEPTH_STENCIL_FEEDBACK_LOOP;

// Inputs shared by the fill functions for one build call. drv_rp and drv_view come from the caller
// and either may be null; the formats are then looked up in the create info. It lives on the stack
// of vk_gfx_pipeline_state_build and owns nothing.
struct vk_build_ctx {
   const VkGraphicsPipelineCreateInfo *info;
   vk_dyn_gfx_bitset dyn; // the identifiers the create info makes dynamic
   const vk_rp_state *drv_rp;
   const vk_view_state *drv_view;
   // Filled by vk_local_rp, which has to run before vk_fill_ds reads the attachment flags and
   // before the build copies this into the new record.
   vk_rp_state rp; // the local render-pass formats record

   bool is_dyn(uint32_t id) const { return vk_dyn_test(dyn, id); }
};

// Zeroes the record first, so bindings and attributes that are not described stay clear in the
// valid masks. With no vertex-input info both masks are 0.
void vk_fill_vi(const vk_build_ctx &c, vk_vi_state *vi)
{
   *vi = {};
   const VkPipelineVertexInputStateCreateInfo *in = c.info->pVertexInputState;
   if (!in)
      return;
   for (uint32_t i = 0; i < in->vertexBindingDescriptionCount; i++) {
      const VkVertexInputBindingDescription &b = in->pVertexBindingDescriptions[i];
      // The number is both an array index and a shift count, so one out of range is skipped and
      // not stored. Binding 2 sets 1u << 2 = 0x4.
      if (b.binding >= VK_MAX_VERTEX_BINDINGS)
         continue;
      vi->bindings_valid |= 1u << b.binding;
      vi->bindings[b.binding].stride = (uint16_t)b.stride;
      vi->bindings[b.binding].input_rate = (uint16_t)b.inputRate;
      // Vulkan's default is to advance once per instance. The chained divisors are applied after
      // this loop; if they came first, this line would overwrite them.
      vi->bindings[b.binding].divisor = 1;
   }
   for (uint32_t i = 0; i < in->vertexAttributeDescriptionCount; i++) {
      const VkVertexInputAttributeDescription &a = in->pVertexAttributeDescriptions[i];
      if (a.location >= VK_MAX_VERTEX_ATTRIBUTES)
         continue;
      vi->attributes_valid |= 1u << a.location;
      vi->attributes[a.location].binding = a.binding;
      vi->attributes[a.location].format = a.format;
      vi->attributes[a.location].offset = a.offset;
   }
   auto *div = vk_chain_find<VkPipelineVertexInputDivisorStateCreateInfo>(
      in->pNext, VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO);
   // Testing div inside the condition makes a missing struct run the loop zero times. A divisor of
   // 0 is stored as given; in Vulkan it means all instances read the same element.
   for (uint32_t i = 0; div && i < div->vertexBindingDivisorCount; i++) {
      const VkVertexInputBindingDivisorDescription &d = div->pVertexBindingDivisors[i];
      if (d.binding < VK_MAX_VERTEX_BINDINGS)
         vi->bindings[d.binding].divisor = d.divisor;
   }
}

// Copies values even when they are dynamic. The pipeline's dynamic bitset, not the record, tells
// which of them count.
void vk_fill_ia(const vk_build_ctx &c, vk_ia_state *ia)
{
   *ia = {};
   if (const VkPipelineInputAssemblyStateCreateInfo *in = c.info->pInputAssemblyState) {
      ia->primitive_topology = (uint8_t)in->topology;
      ia->primitive_restart_enable = in->primitiveRestartEnable;
   }
}

void vk_fill_ts(const vk_build_ctx &c, vk_ts_state *ts)
{
   *ts = {};
   const VkPipelineTessellationStateCreateInfo *in = c.info->pTessellationState;
   if (!in)
      return;
   // A field whose identifier is dynamic stays 0, since the create info's value for it is to be
   // ignored.
   if (!c.is_dyn(DYN_TS_PATCH_CONTROL_POINTS))
      ts->patch_control_points = (uint8_t)in->patchControlPoints;
   auto *origin = vk_chain_find<VkPipelineTessellationDomainOriginStateCreateInfo>(
      in->pNext, VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_DOMAIN_ORIGIN_STATE_CREATE_INFO);
   if (origin && !c.is_dyn(DYN_TS_DOMAIN_ORIGIN))
      ts->domain_origin = (uint8_t)origin->domainOrigin;
}

void vk_fill_vp(const vk_build_ctx &c, vk_vp_state *vp)
{
   *vp = {};
   const VkPipelineViewportStateCreateInfo *in = c.info->pViewportState;
   if (!in)
      return;
   // Clamped before use because both numbers size a memcpy into fixed arrays.
   const uint32_t nv = std::min(in->viewportCount, VK_MAX_VIEWPORTS);
   const uint32_t ns = std::min(in->scissorCount, VK_MAX_VIEWPORTS);
   if (!c.is_dyn(DYN_VP_VIEWPORT_COUNT))
      vp->viewport_count = (uint8_t)nv;
   // Count and contents are separate identifiers, so each is tested alone. With dynamic viewports
   // and a static count of 2, viewport_count becomes 2 while pViewports, which may then point
   // anywhere, is not read.
   if (!c.is_dyn(DYN_VP_VIEWPORTS) && nv && in->pViewports)
      memcpy(vp->viewports, in->pViewports, sizeof(VkViewport) * nv);
   if (!c.is_dyn(DYN_VP_SCISSOR_COUNT))
      vp->scissor_count = (uint8_t)ns;
   if (!c.is_dyn(DYN_VP_SCISSORS) && ns && in->pScissors)
      memcpy(vp->scissors, in->pScissors, sizeof(VkRect2D) * ns);
   auto *clip = vk_chain_find<VkPipelineViewportDepthClipControlCreateInfoEXT>(
      in->pNext, VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLIP_CONTROL_CREATE_INFO_EXT);
   if (clip && !c.is_dyn(DYN_VP_DEPTH_CLIP_NEG_ONE_TO_ONE))
      vp->depth_clip_negative_one_to_one = clip->negativeOneToOne;
   auto *clamp = vk_chain_find<VkPipelineViewportDepthClampControlCreateInfoEXT>(
      in->pNext, VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLAMP_CONTROL_CREATE_INFO_EXT);
   if (clamp && !c.is_dyn(DYN_VP_DEPTH_CLAMP_RANGE)) {
      // Vulkan has two modes, viewport range (0) and user-defined range (1), so one flag can hold
      // the choice. The range itself is copied only for the second.
      vp->depth_clamp_mode = clamp->depthClampMode != 0;
      if (clamp->depthClampMode == VK_DEPTH_CLAMP_MODE_USER_DEFINED_RANGE_EXT &&
          clamp->pDepthClampRange) {
         vp->depth_clamp_range.min = clamp->pDepthClampRange->minDepthClamp;
         vp->depth_clamp_range.max = clamp->pDepthClampRange->maxDepthClamp;
      }
   }
}

void vk_fill_dr(const vk_build_ctx &c, vk_dr_state *dr)
{
   *dr = {};
   auto *in = vk_chain_find<VkPipelineDiscardRectangleStateCreateInfoEXT>(
      c.info->pNext, VK_STRUCTURE_TYPE_PIPELINE_DISCARD_RECTANGLE_STATE_CREATE_INFO_EXT);
   if (!in)
      return;
   dr->mode = in->discardRectangleMode;
   // Mode and count are stored even if the rectangles are dynamic, so a pipeline with dynamic
   // rectangles still tells how many it uses. Without the chained struct the count is 0.
   dr->rectangle_count = std::min(in->discardRectangleCount, VK_MAX_DISCARD_RECTANGLES);
   if (!c.is_dyn(DYN_DR_RECTANGLES) && dr->rectangle_count && in->pDiscardRectangles)
      memcpy(dr->rectangles, in->pDiscardRectangles, sizeof(VkRect2D) * dr->rectangle_count);
}

// Works in layers: defaults, then the create info, then the chained structs. Later layers
// overwrite earlier ones, so the order of the three parts matters.
void vk_fill_rs(const vk_build_ctx &c, vk_rs_state *rs)
{
   *rs = {};
   // Set before the null check, so that a pipeline with a dynamic clamp enable and no
   // rasterization info still has its clipping follow the clamp.
   rs->depth_clip_enable =
      c.is_dyn(DYN_RS_DEPTH_CLAMP_ENABLE) ? VK_DEPTH_CLIP_FOLLOWS_CLAMP : VK_DEPTH_CLIP_DISABLED;
   const VkPipelineRasterizationStateCreateInfo *in = c.info->pRasterizationState;
   if (!in)
      return;
   if (!c.is_dyn(DYN_RS_DISCARD_ENABLE))
      rs->rasterizer_discard_enable = in->rasterizerDiscardEnable;
   if (!c.is_dyn(DYN_RS_DEPTH_CLAMP_ENABLE)) {
      rs->depth_clamp_enable = in->depthClampEnable;
      // When no depth-clip struct is given, Vulkan defines clipping as the opposite of clamping:
      // clamp on gives clip off. A depth-clip struct in the chain replaces this below.
      rs->depth_clip_enable = in->depthClampEnable ? VK_DEPTH_CLIP_DISABLED : VK_DEPTH_CLIP_ENABLED;
   }
   rs->polygon_mode = in->polygonMode;
   rs->cull_mode = in->cullMode;
   rs->front_face = in->frontFace;
   rs->depth_bias.enable = in->depthBiasEnable;
   // The factors matter only if bias can be on, either fixed by the create info or switched on
   // later by command. With a static enable of false they stay 0, so unused numbers do not get
   // into the record.
   if ((in->depthBiasEnable || c.is_dyn(DYN_RS_DEPTH_BIAS_ENABLE)) &&
       !c.is_dyn(DYN_RS_DEPTH_BIAS_FACTORS)) {
      rs->depth_bias.constant_factor = in->depthBiasConstantFactor;
      rs->depth_bias.clamp = in->depthBiasClamp;
      rs->depth_bias.slope_factor = in->depthBiasSlopeFactor;
   }
   rs->line.width = in->lineWidth;
   // One pass over the chain instead of one search per struct; struct types that are not listed
   // are passed over.
   for (auto *s = (const VkBaseInStructure *)in->pNext; s; s = s->pNext) {
      switch (s->sType) {
      case VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_RASTERIZATION_ORDER_AMD:
         rs->rasterization_order =
            ((const VkPipelineRasterizationStateRasterizationOrderAMD *)s)->rasterizationOrder;
         break;
      case VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_STREAM_CREATE_INFO_EXT:
         rs->rasterization_stream =
            ((const VkPipelineRasterizationStateStreamCreateInfoEXT *)s)->rasterizationStream;
         break;
      case VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_CONSERVATIVE_STATE_CREATE_INFO_EXT: {
         auto *cons = (const VkPipelineRasterizationConservativeStateCreateInfoEXT *)s;
         rs->conservative_mode = cons->conservativeRasterizationMode;
         rs->extra_primitive_overestimation_size = cons->extraPrimitiveOverestimationSize;
         break;
      }
      case VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_DEPTH_CLIP_STATE_CREATE_INFO_EXT:
         // An explicit struct settles the question, even when the clamp enable is dynamic: the
         // follows-clamp default from the top is replaced by enabled or disabled.
         rs->depth_clip_enable =
            ((const VkPipelineRasterizationDepthClipStateCreateInfoEXT *)s)->depthClipEnable
               ? VK_DEPTH_CLIP_ENABLED
               : VK_DEPTH_CLIP_DISABLED;
         break;
      case VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT:
         rs->provoking_vertex =
            ((const VkPipelineRasterizationProvokingVertexStateCreateInfoEXT *)s)->provokingVertexMode;
         break;
      case VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO: {
         auto *line = (const VkPipelineRasterizationLineStateCreateInfo *)s;
         rs->line.mode = line->lineRasterizationMode;
         if (!c.is_dyn(DYN_RS_LINE_STIPPLE_ENABLE))
            rs->line.stipple.enable = line->stippledLineEnable;
         // Same rule as for the depth bias: the pattern is read only if stippling is on or may be
         // switched on by command. Otherwise factor and pattern stay 0.
         if (!c.is_dyn(DYN_RS_LINE_STIPPLE) &&
             (line->stippledLineEnable || c.is_dyn(DYN_RS_LINE_STIPPLE_ENABLE))) {
            rs->line.stipple.factor = line->lineStippleFactor;
            rs->line.stipple.pattern = line->lineStipplePattern;
         }
         break;
      }
      case VK_STRUCTURE_TYPE_DEPTH_BIAS_REPRESENTATION_INFO_EXT:
         // vkCmdSetDepthBias2EXT sets the representation along with the factors, so both follow
         // the one identifier.
         if (!c.is_dyn(DYN_RS_DEPTH_BIAS_FACTORS)) {
            auto *rep = (const VkDepthBiasRepresentationInfoEXT *)s;
            rs->depth_bias.representation = rep->depthBiasRepresentation;
            rs->depth_bias.exact = rep->depthBiasExact;
         }
         break;
      default:
         break;
      }
   }
}

// Unlike its neighbors it does not zero the record first, since both branches write the size and
// both ops. Without the chained struct the rate is 1x1, and the keep ops let that rate pass
// unchanged.
void vk_fill_fsr(const vk_build_ctx &c, vk_fsr_state *fsr)
{
   auto *in = vk_chain_find<VkPipelineFragmentShadingRateStateCreateInfoKHR>(
      c.info->pNext, VK_STRUCTURE_TYPE_PIPELINE_FRAGMENT_SHADING_RATE_STATE_CREATE_INFO_KHR);
   if (in) {
      fsr->fragment_size = in->fragmentSize;
      fsr->combiner_ops[0] = in->combinerOps[0];
      fsr->combiner_ops[1] = in->combinerOps[1];
   } else {
      fsr->fragment_size = {1, 1};
      fsr->combiner_ops[0] = fsr->combiner_ops[1] = VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR;
   }
}

// Reads pMultisampleState, so callers have to be sure that the pipeline does not ignore that
// pointer. The result is null both when there is no multisample info and when its chain lacks the
// struct.
const VkPipelineSampleLocationsStateCreateInfoEXT *vk_sample_locations_info(const vk_build_ctx &c)
{
   if (!c.info->pMultisampleState)
      return nullptr;
   return vk_chain_find<VkPipelineSampleLocationsStateCreateInfoEXT>(
      c.info->pMultisampleState->pNext,
      VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT);
}

// Leaves the sample locations to vk_fill_ms_locations, which needs the sample count stored here.
void vk_fill_ms(const vk_build_ctx &c, vk_ms_state *ms)
{
   *ms = {};
   const VkPipelineMultisampleStateCreateInfo *in = c.info->pMultisampleState;
   if (!in)
      return;
   if (!c.is_dyn(DYN_MS_SAMPLES))
      ms->rasterization_samples = in->rasterizationSamples;
   ms->sample_shading_enable = in->sampleShadingEnable;
   ms->min_sample_shading = in->minSampleShading;
   // A dynamic sample mask leaves pSampleMask ignored: it may point anywhere.
   ms->sample_mask = in->pSampleMask && !c.is_dyn(DYN_MS_SAMPLE_MASK)
                        ? (uint16_t)(in->pSampleMask[0] & 0xFFFF)
                        : 0xFFFF;
   ms->alpha_to_coverage_enable = in->alphaToCoverageEnable;
   ms->alpha_to_one_enable = in->alphaToOneEnable;
}

// The sample locations of the multisample record: the pipeline's own, the standard ones of its
// sample count, or none.
void vk_fill_ms_locations(const vk_build_ctx &c, vk_ms_state *ms, vk_sample_locs *own)
{
   auto *sl = vk_sample_locations_info(c);
   // A dynamic enable counts as on, because a later command may turn it on and the locations must
   // then be there.
   ms->sample_locations_enable = c.is_dyn(DYN_MS_LOCATIONS_ENABLE) || (sl && sl->sampleLocationsEnable);
   ms->sample_locations = nullptr;
   if (c.is_dyn(DYN_MS_LOCATIONS))
      return;
   // Own locations need all three: a possible enable, a struct to read and storage to write. A
   // dynamic enable without the struct falls through to the standard positions.
   if (ms->sample_locations_enable && sl && own) {
      const VkSampleLocationsInfoEXT &li = sl->sampleLocationsInfo;
      *own = {};
      own->per_pixel = li.sampleLocationsPerPixel;
      own->grid_size = li.sampleLocationGridSize;
      // The record has room for a fixed number of locations, so the count is cut before it sizes
      // the copy.
      const uint32_t n = std::min(li.sampleLocationsCount, VK_MAX_SAMPLE_LOCATIONS);
      if (n && li.pSampleLocations)
         memcpy(own->locations, li.pSampleLocations, sizeof(VkSampleLocationEXT) * n);
      ms->sample_locations = own;
   } else if (!c.is_dyn(DYN_MS_SAMPLES)) {
      // Standard positions depend on the sample count, so they are chosen only when the count is
      // static. With a dynamic count the pointer stays null.
      ms->sample_locations = vk_standard_sample_positions(ms->rasterization_samples);
   }
}

// Masks and reference are cut to the eight bits a stencil value has: a compare mask of 0xFFFFFFFF
// is stored as 0xFF.
void vk_stencil_face_fill(vk_stencil_face *f, const VkStencilOpState &s)
{
   f->fail = (uint8_t)s.failOp;
   f->pass = (uint8_t)s.passOp;
   f->depth_fail = (uint8_t)s.depthFailOp;
   f->compare = (uint8_t)s.compareOp;
   f->compare_mask = (uint8_t)s.compareMask;
   f->write_mask = (uint8_t)s.writeMask;
   f->reference = (uint8_t)s.reference;
}

void vk_fill_ds(const vk_build_ctx &c, vk_ds_state *ds)
{
   *ds = {};
   // The create info has no field for this, so it starts on; it is set before the null check so
   // that it also holds without depth/stencil info.
   ds->stencil.write_enable = true;
   // A pipeline that knows its attachments and has neither depth nor stencil ignores its
   // depth/stencil create info.
   const bool no_ds = c.rp.attachments != VK_RP_ATTACHMENTS_UNKNOWN &&
                      !(c.rp.attachments & (VK_RP_ATTACHMENT_DEPTH | VK_RP_ATTACHMENT_STENCIL));
   // Standing in for the ignored create info, this all-zero one sends the no-attachment case
   // through the same assignments, with each test off and the pointer from the application left
   // unread.
   static const VkPipelineDepthStencilStateCreateInfo zero = {};
   const VkPipelineDepthStencilStateCreateInfo *in =
      no_ds ? &zero : c.info->pDepthStencilState;
   if (!in)
      return;
   ds->depth.test_enable = in->depthTestEnable;
   ds->depth.write_enable = in->depthWriteEnable;
   ds->depth.compare_op = in->depthCompareOp;
   ds->depth.bounds_test.enable = in->depthBoundsTestEnable;
   ds->depth.bounds_test.min = in->minDepthBounds;
   ds->depth.bounds_test.max = in->maxDepthBounds;
   ds->stencil.test_enable = in->stencilTestEnable;
   vk_stencil_face_fill(&ds->stencil.front, in->front);
   vk_stencil_face_fill(&ds->stencil.back, in->back);
}

// Values that are dynamic get the widest setting instead of zero, so code that looks at the record
// alone does not conclude that an attachment never blends or is never written.
void vk_fill_cb(const vk_build_ctx &c, vk_cb_state *cb)
{
   *cb = {};
   // One bit per color attachment, all on, which is Vulkan's rule when no color-write struct is
   // chained.
   cb->color_write_enables = 0xFF;
   const VkPipelineColorBlendStateCreateInfo *in = c.info->pColorBlendState;
   if (!in)
      return;
   cb->logic_op_enable = in->logicOpEnable;
   cb->logic_op = (uint8_t)in->logicOp;
   cb->attachment_count = (uint8_t)std::min(in->attachmentCount, VK_MAX_COLOR_ATTACHMENTS);
   const bool enables = c.is_dyn(DYN_CB_BLEND_ENABLES);
   const bool equations = c.is_dyn(DYN_CB_BLEND_EQUATIONS);
   const bool masks = c.is_dyn(DYN_CB_WRITE_MASKS);
   const bool advanced = c.is_dyn(DYN_CB_BLEND_ADVANCED);
   // Once all four per-attachment identifiers are dynamic, pAttachments is ignored and may be
   // invalid, so it must not be read. If even one is static, the array is still needed.
   const bool read_attachments = !(enables && equations && masks && advanced);
   auto *adv = vk_chain_find<VkPipelineColorBlendAdvancedStateCreateInfoEXT>(
      in->pNext, VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_ADVANCED_STATE_CREATE_INFO_EXT);
   for (uint32_t a = 0; a < cb->attachment_count; a++) {
      vk_cb_attachment &out = cb->attachments[a];
      const VkPipelineColorBlendAttachmentState *att =
         read_attachments && in->pAttachments ? &in->pAttachments[a] : nullptr;
      out.blend_enable = enables ? true : att && att->blendEnable;
      if (!equations && att) {
         out.src_color_factor = (uint8_t)att->srcColorBlendFactor;
         out.dst_color_factor = (uint8_t)att->dstColorBlendFactor;
         out.src_alpha_factor = (uint8_t)att->srcAlphaBlendFactor;
         out.dst_alpha_factor = (uint8_t)att->dstAlphaBlendFactor;
         // The ops are not narrowed to a byte as the factors are: the advanced blend ops are
         // extension values that start at 1000148000.
         out.color_blend_op = att->colorBlendOp;
         out.alpha_blend_op = att->alphaBlendOp;
      }
      // Dynamic masks count as all four channels (0xF). With static masks and no attachment array
      // the mask is 0, so nothing is written.
      out.write_mask = masks ? 0xF : att ? (uint8_t)att->colorWriteMask : 0;
      // One chained struct serves every attachment. Without it, or with dynamic values,
      // premultiplied and uncorrelated are used, which are Vulkan's defaults.
      if (!advanced && adv) {
         out.src_premultiplied = adv->srcPremultiplied;
         out.dst_premultiplied = adv->dstPremultiplied;
         out.blend_overlap = adv->blendOverlap;
      } else {
         out.src_premultiplied = true;
         out.dst_premultiplied = true;
         out.blend_overlap = VK_BLEND_OVERLAP_UNCORRELATED_EXT;
      }
   }
   memcpy(cb->blend_constants, in->blendConstants, sizeof(cb->blend_constants));
   auto *cw = vk_chain_find<VkPipelineColorWriteCreateInfoEXT>(
      in->pNext, VK_STRUCTURE_TYPE_PIPELINE_COLOR_WRITE_CREATE_INFO_EXT);
   if (cw && !c.is_dyn(DYN_CB_WRITE_ENABLES)) {
      // Starts again from 0, because the struct lists the enables in full. Enables of {1, 0, 1}
      // give 0x1 | 0x4 = 0x5, and attachments past the end of the list count as off.
      cb->color_write_enables = 0;
      for (uint32_t i = 0; i < std::min(cw->attachmentCount, VK_MAX_COLOR_ATTACHMENTS); i++)
         if (cw->pColorWriteEnables[i])
            cb->color_write_enables |= (uint8_t)(1u << i);
   }
}

void vk_fill_ial(const vk_build_ctx &c, vk_ial_state *ial)
{
   // The defaults have to be written first, since the code below returns early without a struct
   // and otherwise overwrites only the entries that are listed.
   vk_ial_state_default(ial);
   const VkRenderingInputAttachmentIndexInfo *in =
      c.drv_rp ? vk_chain_find<VkRenderingInputAttachmentIndexInfo>(
                    c.info->pNext, VK_STRUCTURE_TYPE_RENDERING_INPUT_ATTACHMENT_INDEX_INFO)
               : vk_pipeline_input_att_index_info_get(c.info);
   if (!in)
      return;
   ial->color_attachment_count = (uint8_t)in->colorAttachmentCount;
   if (in->colorAttachmentCount && in->pColorAttachmentInputIndices)
      for (uint32_t i = 0; i < std::min(in->colorAttachmentCount, VK_MAX_COLOR_ATTACHMENTS); i++)
         ial->color_map[i] = (uint8_t)in->pColorAttachmentInputIndices[i];
   // A null pointer inside the struct differs from a missing struct: the null stands for no input
   // index, while a missing struct leaves the default in place.
   ial->depth_index = in->pDepthInputAttachmentIndex ? (uint8_t)*in->pDepthInputAttachmentIndex
                                                     : VK_ATTACHMENT_NO_INPUT_INDEX;
   ial->stencil_index = in->pStencilInputAttachmentIndex
                           ? (uint8_t)*in->pStencilInputAttachmentIndex
                           : VK_ATTACHMENT_NO_INPUT_INDEX;
}

void vk_fill_cal(const vk_build_ctx &c, vk_cal_state *cal)
{
   // Entries that the create info does not list keep the default mapping. A null location array
   // has the same effect as a missing struct.
   vk_cal_state_default(cal);
   auto *in = vk_chain_find<VkRenderingAttachmentLocationInfo>(
      c.info->pNext, VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_LOCATION_INFO);
   if (in && in->colorAttachmentCount && in->pColorAttachmentLocations)
      for (uint32_t i = 0; i < std::min(in->colorAttachmentCount, VK_MAX_COLOR_ATTACHMENTS); i++)
         cal->color_map[i] = (uint8_t)in->pColorAttachmentLocations[i];
}

void vk_fill_view(const vk_build_ctx &c, vk_view_state *view)
{
   // Multiview is off unless one of the two sources says otherwise. The driver's record is used
   // only together with a render pass object; in the other cases the rendering info is asked.
   view->view_mask = 0;
   if (c.info->renderPass && c.drv_view) {
      view->view_mask = c.drv_view->view_mask;
   } else if (const VkPipelineRenderingCreateInfo *r = vk_pipeline_rendering_info_get(c.info)) {
      view->view_mask = r->viewMask;
   }
}

// The local render-pass formats record (step 7 of the build).
void vk_local_rp(vk_build_ctx &c, const vk_gfx_pipeline_state *state, uint32_t lib)
{
   // A record taken over from a library that knows its attachments is reused, so this create info
   // cannot contradict it. One with unknown attachments does not stop the search.
   if (state->rp && state->rp->attachments != VK_RP_ATTACHMENTS_UNKNOWN) {
      c.rp = *state->rp;
      return;
   }
   c.rp = {};
   // With a render pass object the driver has already worked out the formats, so its record is
   // copied whole.
   if (c.info->renderPass && c.drv_rp) {
      c.rp = *c.drv_rp;
      return;
   }
   const VkPipelineRenderingCreateInfo *r = vk_pipeline_rendering_info_get(c.info);
   auto *cr = vk_chain_find<VkCustomResolveCreateInfoEXT>(
      c.info->pNext, VK_STRUCTURE_TYPE_CUSTOM_RESOLVE_CREATE_INFO_EXT);
   const bool custom = cr && cr->customResolve;
   if (!r) {
      c.rp.attachments = VK_RP_ATTACHMENTS_UNKNOWN;
      return;
   }
   // Without a render pass object, the attachment formats belong to the fragment-output subset. A
   // library without that subset records them as unknown, which vk_fill_ds must tell apart from
   // having no attachments.
   if (!c.info->renderPass && !(lib & LIB_FRAGMENT_OUTPUT)) {
      c.rp.attachments = VK_RP_ATTACHMENTS_UNKNOWN;
      c.rp.custom_resolve = custom;
      return;
   }
   const uint32_t count = std::min(r->colorAttachmentCount, VK_MAX_COLOR_ATTACHMENTS);
   c.rp.color_attachment_count = (uint8_t)r->colorAttachmentCount;
   // A custom resolve brings its own formats, which take the place of those in the rendering info
   // for color, depth and stencil alike.
   const VkFormat *formats = custom ? cr->pColorAttachmentFormats : r->pColorAttachmentFormats;
   const uint32_t format_count = custom ? std::min(cr->colorAttachmentCount, VK_MAX_COLOR_ATTACHMENTS)
                                        : count;
   for (uint32_t i = 0; i < format_count && formats; i++)
      c.rp.color_attachment_formats[i] = formats[i];
   c.rp.depth_attachment_format = custom ? cr->depthAttachmentFormat : r->depthAttachmentFormat;
   c.rp.stencil_attachment_format = custom ? cr->stencilAttachmentFormat : r->stencilAttachmentFormat;
   c.rp.custom_resolve = custom;
   if (const VkAttachmentSampleCountInfoAMD *sc = vk_pipeline_sample_count_info_get(c.info)) {
      const uint32_t n = std::min(sc->colorAttachmentCount, VK_MAX_COLOR_ATTACHMENTS);
      // Sample counts are at most 64, so a byte holds them. Entries without a given count stay 0.
      for (uint32_t i = 0; i < n && sc->pColorAttachmentSamples; i++)
         c.rp.color_attachment_samples[i] = (uint8_t)sc->pColorAttachmentSamples[i];
      c.rp.depth_stencil_attachment_samples = (uint8_t)sc->depthStencilAttachmentSamples;
   }
   // An undefined format is a gap in the numbering, not the end of it: for three attachments of
   // which the middle one is undefined, the bits are 0x1 | 0x4 = 0x5.
   for (uint32_t i = 0; i < count; i++)
      if (c.rp.color_attachment_formats[i] != VK_FORMAT_UNDEFINED)
         c.rp.attachments |= 1u << i;
   if (c.rp.depth_attachment_format != VK_FORMAT_UNDEFINED)
      c.rp.attachments |= VK_RP_ATTACHMENT_DEPTH;
   if (c.rp.stencil_attachment_format != VK_FORMAT_UNDEFINED)
      c.rp.attachments |= VK_RP_ATTACHMENT_STENCIL;
}

// The pipeline flags the state takes from the render pass and the create info (step 8).
void vk_merge_pipeline_flags(const vk_build_ctx &c, vk_gfx_pipeline_state *state, uint32_t lib,
                             uint64_t create_flags, uint64_t drv_rp_flags)
{
   // One mask per source: rp_mask filters the flags of the render pass, ci_mask those of the
   // create info. The first subset that matches sets both, and the two adjustments below then
   // depend on fragment output.
   uint64_t rp_mask, ci_mask;
   if (lib & LIB_FRAGMENT_SHADER) {
      rp_mask = 0x6600000 | VK_PIPELINE_FLAG_PER_LAYER_FDM;
      ci_mask = 0x600000 | VK_PIPELINE_FLAG_PER_LAYER_FDM;
   } else if (lib & LIB_PRE_RASTER) {
      rp_mask = 0x6000000 | VK_PIPELINE_FLAG_PER_LAYER_FDM;
      ci_mask = VK_PIPELINE_FLAG_PER_LAYER_FDM;
   } else {
      rp_mask = 0x6000000;
      ci_mask = 0;
   }
   // With static feedback loops the create info may contribute as much as the render pass. For
   // fragment output alone ci_mask grows from 0 to 0x6000000; if the loops are dynamic it stays 0.
   if ((lib & LIB_FRAGMENT_OUTPUT) && !c.is_dyn(DYN_FEEDBACK_LOOPS))
      ci_mask = rp_mask;
   // Without fragment output the render pass may contribute no more than the create info. For
   // pre-raster alone rp_mask shrinks from 0x6000000 plus the per-layer bit to the per-layer bit.
   if (!(lib & LIB_FRAGMENT_OUTPUT))
      rp_mask = ci_mask;
   const uint64_t rp_flags = c.drv_rp ? drv_rp_flags : vk_pipeline_rendering_flags_get(c.info);
   const uint64_t a = rp_flags & rp_mask;
   const uint64_t b = create_flags & ci_mask;
   state->pipeline_flags |= a | b;
   // Feedback-loop flags from the create info count, and so do those of the rendering info. Flags
   // that came from a driver's render pass do not set this.
   if ((b & VK_PIPELINE_FLAGS_FEEDBACK_LOOPS) || ((a & VK_PIPELINE_FLAGS_FEEDBACK_LOOPS) && !c.drv_rp))
      state->feedback_loop_not_input_only = true;
}

// Reserves room for one T in a block that is still being measured: rounds size up to T's
// alignment, notes the offset, then adds T's size. With size 13 and alignment 4, (13 + 3) & ~3
// gives offset 16. The mask works because alignments are powers of two.
template <typename T>
void vk_block_add(uint32_t *size, uint32_t *offset)
{
   *size = (*size + alignof(T) - 1) & ~(uint32_t)(alignof(T) - 1);
   *offset = *size;
   *size += sizeof(T);
}

} // namespace

// Adds to state what this create info contributes and keeps what is already there, so libraries
// merged earlier take precedence. It finds the subsets, turns them into needed groups, drops
// groups that are present or fully dynamic, then finds storage and fills the rest. New records
// live in all, if given, or in one allocated block returned through out_block; state only points
// at them, so that storage must outlive it.
VkResult vk_gfx_pipeline_state_build(vk_device_obj *device, vk_gfx_pipeline_state *state,
                                     const VkGraphicsPipelineCreateInfo *info,
                                     const vk_view_state *drv_view, const vk_rp_state *drv_rp,
                                     uint64_t drv_rp_flags, vk_gfx_all_state *all,
                                     const VkAllocationCallbacks *alloc,
                                     VkSystemAllocationScope scope, void **out_block)
{
   vk_build_ctx c = {};
   c.info = info;
   c.drv_rp = drv_rp;
   c.drv_view = drv_view;
   if (info->pDynamicState)
      vk_dyn_gfx_bits_from_info(&c.dyn, info->pDynamicState, device);

   auto *lib_info = vk_chain_find<VkGraphicsPipelineLibraryCreateInfoEXT>(
      info->pNext, VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_LIBRARY_CREATE_INFO_EXT);
   auto *libs = vk_chain_find<VkPipelineLibraryCreateInfoKHR>(
      info->pNext, VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR);
   auto *flags2 = vk_chain_find<VkPipelineCreateFlags2CreateInfo>(
      info->pNext, VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO);
   // The chained 64-bit flags replace the flags field; the two are not combined.
   const uint64_t create_flags = flags2 ? flags2->flags : (uint64_t)info->flags;
   const bool is_library = create_flags & VK_PIPELINE_FLAG_LIBRARY;

   // Keeps only stages that belong to the subsets being built. 0xDF is 0xCF | 0x10, so a full
   // pipeline accepts both sets, while a pre-raster library drops the fragment stage (0x10). A
   // library without the subset struct keeps none.
   uint32_t allowed = 0;
   if (!is_library)
      allowed = 0xDF;
   else if (lib_info)
      allowed = ((lib_info->flags & LIB_PRE_RASTER) ? 0xCF : 0) |
                ((lib_info->flags & LIB_FRAGMENT_SHADER) ? 0x10 : 0);
   for (uint32_t i = 0; i < info->stageCount; i++)
      state->shader_stages |= info->pStages[i].stage & allowed;

   if (out_block)
      *out_block = nullptr;

   // Rasterization counts as possible unless discard is known to be on. A record from a library
   // decides first; vk_fill_rs leaves its flag false when discard is dynamic, so that case counts
   // as possible too.
   const bool may_rasterize =
      state->rs ? !state->rs->rasterizer_discard_enable
                : (c.is_dyn(DYN_RS_DISCARD_ENABLE) || !info->pRasterizationState ||
                   !info->pRasterizationState->rasterizerDiscardEnable);
   // A pipeline that only links libraries adds no subset of its own, and neither does a library
   // that names none. A complete pipeline with a vertex shader and no discard gets 0x1 | 0x2 | 0x4
   // | 0x8 = 0xF; with static discard it gets 0x3.
   uint32_t lib;
   if (lib_info)
      lib = lib_info->flags;
   else if ((libs && libs->libraryCount > 0) || is_library)
      lib = 0;
   else
      lib = LIB_PRE_RASTER | ((state->shader_stages & VK_SHADER_STAGE_VERTEX_BIT) ? LIB_VERTEX_INPUT : 0) |
            (may_rasterize ? LIB_FRAGMENT_SHADER | LIB_FRAGMENT_OUTPUT : 0);

   vk_gfx_groups needed = 0;
   if (lib & LIB_VERTEX_INPUT)
      needed |= GFX_GRP_VI | GFX_GRP_IA;
   if (lib & (LIB_PRE_RASTER | LIB_FRAGMENT_SHADER))
      needed |= GFX_GRP_VIEW;
   if (lib & (LIB_PRE_RASTER | LIB_FRAGMENT_SHADER | LIB_FRAGMENT_OUTPUT)) {
      needed |= GFX_GRP_RP;
      vk_local_rp(c, state, lib);
      if (state->rp && state->rp->attachments == VK_RP_ATTACHMENTS_UNKNOWN &&
          c.rp.attachments == VK_RP_ATTACHMENTS_UNKNOWN)
         state->rp = nullptr; // the new record replaces it
      vk_merge_pipeline_flags(c, state, lib, create_flags, drv_rp_flags);
   }
   if (lib & LIB_PRE_RASTER) {
      // Tests the accumulated stages, so tessellation shaders that came in with a library count as
      // well.
      if (state->shader_stages &
          (VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT | VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT))
         needed |= GFX_GRP_TS;
      // The viewport info is ignored when primitives are discarded, so it must not be read then.
      if (may_rasterize)
         needed |= GFX_GRP_VP;
      needed |= GFX_GRP_DR | GFX_GRP_RS | GFX_GRP_FSR;
   }
   if (lib & LIB_FRAGMENT_SHADER) {
      needed |= GFX_GRP_FSR | GFX_GRP_DS | GFX_GRP_IAL;
      if (info->pMultisampleState)
         needed |= GFX_GRP_MS;
   }
   if (lib & LIB_FRAGMENT_OUTPUT) {
      // Blending needs a color attachment, which is why vk_local_rp has to run before this point.
      if (c.rp.attachments & VK_RP_ATTACHMENTS_COLOR)
         needed |= GFX_GRP_CB;
      needed |= GFX_GRP_MS | GFX_GRP_CAL;
   }

   const vk_gfx_groups present =
      (state->vi ? GFX_GRP_VI : 0) | (state->ia ? GFX_GRP_IA : 0) | (state->ts ? GFX_GRP_TS : 0) |
      (state->vp ? GFX_GRP_VP : 0) | (state->dr ? GFX_GRP_DR : 0) | (state->rs ? GFX_GRP_RS : 0) |
      (state->fsr ? GFX_GRP_FSR : 0) | (state->ms ? GFX_GRP_MS : 0) | (state->ds ? GFX_GRP_DS : 0) |
      (state->cb ? GFX_GRP_CB : 0) | (state->ial ? GFX_GRP_IAL : 0) |
      (state->cal ? GFX_GRP_CAL : 0) | (state->rp ? GFX_GRP_RP : 0) |
      (state->view ? GFX_GRP_VIEW : 0);
   // A group that already has a record keeps it, so an earlier library wins over this create info.
   needed &= ~present;

   vk_dyn_gfx_bitset filter;
   vk_gfx_groups_to_dyn_bits(&filter, needed);
   // This identifier belongs to the fragment-output subset, so another library that lists it as
   // dynamic does not make it so for the linked pipeline.
   if (!(lib & LIB_FRAGMENT_OUTPUT))
      vk_dyn_remove(filter, DYN_FEEDBACK_LOOPS);
   // Only identifiers of groups this call contributes are added. A dynamic state listed for a
   // group that a library supplied is dropped, or it would hide the library's static value.
   vk_dyn_gfx_bitset add = c.dyn;
   vk_dyn_and(add, filter);
   vk_dyn_or(state->dynamic, add);

   // A group whose identifiers are all dynamic gets no record and its pointer stays null, so
   // readers of state must check. If nothing remains, the call succeeds with a null block.
   needed &= ~vk_gfx_groups_fully_dynamic(needed, state->dynamic);
   if (!needed)
      return VK_SUCCESS;

   // The multisample create info (and its chain) is read only when the pipeline takes a
   // multisample record: a pipeline that discards its primitives ignores it, whatever it points to.
   auto *sl = (needed & GFX_GRP_MS) ? vk_sample_locations_info(c) : nullptr;
   // Room is reserved for a possible enable too. vk_fill_ms_locations may still choose the
   // standard positions and leave that room unused.
   const bool need_locs = (needed & GFX_GRP_MS) && !c.is_dyn(DYN_MS_LOCATIONS) &&
                          (c.is_dyn(DYN_MS_LOCATIONS_ENABLE) || (sl && sl->sampleLocationsEnable));

   vk_vi_state *vi = nullptr;
   vk_ia_state *ia = nullptr;
   vk_ts_state *ts = nullptr;
   vk_vp_state *vp = nullptr;
   vk_dr_state *dr = nullptr;
   vk_rs_state *rs = nullptr;
   vk_fsr_state *fsr = nullptr;
   vk_ms_state *ms = nullptr;
   vk_sample_locs *locs = nullptr;
   vk_ds_state *ds = nullptr;
   vk_cb_state *cb = nullptr;
   vk_ial_state *ial = nullptr;
   vk_cal_state *cal = nullptr;
   vk_rp_state *rp = nullptr;
   vk_view_state *view = nullptr;
   // The caller's storage has a place for each record, so nothing is allocated and out_block stays
   // null.
   if (all) {
      vi = &all->vi, ia = &all->ia, ts = &all->ts, vp = &all->vp, dr = &all->dr, rs = &all->rs;
      fsr = &all->fsr, ms = &all->ms, locs = &all->ms_sample_locations, ds = &all->ds;
      cb = &all->cb, ial = &all->ial, cal = &all->cal, rp = &all->rp, view = &all->view;
   } else {
      // One block holds every new record, each at its type's alignment.
      uint32_t size = 0;
      // One slot per record, in the order of the pointers above. The measuring here and the casts
      // after the allocation must use the same index for the same type.
      uint32_t off[15] = {};
      if (needed & GFX_GRP_VI)
         vk_block_add<vk_vi_state>(&size, &off[0]);
      if (needed & GFX_GRP_IA)
         vk_block_add<vk_ia_state>(&size, &off[1]);
      if (needed & GFX_GRP_TS)
         vk_block_add<vk_ts_state>(&size, &off[2]);
      if (needed & GFX_GRP_VP)
         vk_block_add<vk_vp_state>(&size, &off[3]);
      if (needed & GFX_GRP_DR)
         vk_block_add<vk_dr_state>(&size, &off[4]);
      if (needed & GFX_GRP_RS)
         vk_block_add<vk_rs_state>(&size, &off[5]);
      if (needed & GFX_GRP_FSR)
         vk_block_add<vk_fsr_state>(&size, &off[6]);
      if (needed & GFX_GRP_MS)
         vk_block_add<vk_ms_state>(&size, &off[7]);
      if (need_locs)
         vk_block_add<vk_sample_locs>(&size, &off[8]);
      if (needed & GFX_GRP_DS)
         vk_block_add<vk_ds_state>(&size, &off[9]);
      if (needed & GFX_GRP_CB)
         vk_block_add<vk_cb_state>(&size, &off[10]);
      if (needed & GFX_GRP_IAL)
         vk_block_add<vk_ial_state>(&size, &off[11]);
      if (needed & GFX_GRP_CAL)
         vk_block_add<vk_cal_state>(&size, &off[12]);
      if (needed & GFX_GRP_RP)
         vk_block_add<vk_rp_state>(&size, &off[13]);
      if (needed & GFX_GRP_VIEW)
         vk_block_add<vk_view_state>(&size, &off[14]);
      // The block itself must meet the strictest alignment among the records. vk_ms_state holds a
      // pointer, so on a 64-bit target this gives 8.
      constexpr size_t align = alignof(vk_ms_state) > 4 ? alignof(vk_ms_state) : 4;
      char *block = (char *)vk_alloc(alloc ? alloc : &device->alloc, size, align, scope);
      // No record pointer has been stored in state yet, though its stages, flags and dynamic bits
      // are already updated.
      if (!block) {
         if (out_block)
            *out_block = nullptr;
         return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY,
                                       VK_GRAPHICS_STATE_FILE, __LINE__, nullptr);
      }
      if (out_block)
         *out_block = block;
      // A group that is not needed has offset 0, so its pointer aliases the start of the block.
      // That does no harm only because each use below is guarded by the same needed bit.
      vi = (vk_vi_state *)(block + off[0]), ia = (vk_ia_state *)(block + off[1]);
      ts = (vk_ts_state *)(block + off[2]), vp = (vk_vp_state *)(block + off[3]);
      dr = (vk_dr_state *)(block + off[4]), rs = (vk_rs_state *)(block + off[5]);
      fsr = (vk_fsr_state *)(block + off[6]), ms = (vk_ms_state *)(block + off[7]);
      // Null instead of an alias, because vk_fill_ms_locations takes a non-null pointer as storage
      // it may write.
      locs = need_locs ? (vk_sample_locs *)(block + off[8]) : nullptr;
      ds = (vk_ds_state *)(block + off[9]), cb = (vk_cb_state *)(block + off[10]);
      ial = (vk_ial_state *)(block + off[11]), cal = (vk_cal_state *)(block + off[12]);
      rp = (vk_rp_state *)(block + off[13]), view = (vk_view_state *)(block + off[14]);
   }

   // Each pointer is stored in state only after its record is filled. The fills read the create
   // info and the context, not each other's records, so their order is free.
   if (needed & GFX_GRP_VI)
      vk_fill_vi(c, vi), state->vi = vi;
   if (needed & GFX_GRP_IA)
      vk_fill_ia(c, ia), state->ia = ia;
   if (needed & GFX_GRP_TS)
      vk_fill_ts(c, ts), state->ts = ts;
   if (needed & GFX_GRP_VP)
      vk_fill_vp(c, vp), state->vp = vp;
   if (needed & GFX_GRP_DR)
      vk_fill_dr(c, dr), state->dr = dr;
   if (needed & GFX_GRP_RS)
      vk_fill_rs(c, rs), state->rs = rs;
   if (needed & GFX_GRP_FSR)
      vk_fill_fsr(c, fsr), state->fsr = fsr;
   if (needed & GFX_GRP_MS)
      vk_fill_ms(c, ms), state->ms = ms;
   if (needed & GFX_GRP_DS)
      vk_fill_ds(c, ds), state->ds = ds;
   if (needed & GFX_GRP_CB)
      vk_fill_cb(c, cb), state->cb = cb;
   if (needed & GFX_GRP_IAL)
      vk_fill_ial(c, ial), state->ial = ial;
   if (needed & GFX_GRP_CAL)
      vk_fill_cal(c, cal), state->cal = cal;
   if (needed & GFX_GRP_RP)
      *rp = c.rp, state->rp = rp;
   if (needed & GFX_GRP_VIEW)
      vk_fill_view(c, view), state->view = view;
   // Runs after vk_fill_ms, which zeroes the record and stores the sample count that the standard
   // positions are chosen by.
   if (needed & GFX_GRP_MS)
      vk_fill_ms_locations(c, ms, locs);
   return VK_SUCCESS;
}

// Bits and flags are united, while for records the destination's own come first, so the order in
// which libraries are merged decides. Pointers are shared, not copied: the source's records must
// live as long as the destination uses them.
void vk_gfx_pipeline_state_merge(vk_gfx_pipeline_state *d, const vk_gfx_pipeline_state *s)
{
   vk_dyn_or(d->dynamic, s->dynamic);
   d->shader_stages |= s->shader_stages;
   d->pipeline_flags |= s->pipeline_flags;
   d->feedback_loop_not_input_only |= s->feedback_loop_not_input_only;
   // The one case where a record already present gives way: attachments that are known replace
   // unknown ones. It must be handled apart, since the take below skips any pointer that is set.
   if (d->rp && s->rp && d->rp->attachments == VK_RP_ATTACHMENTS_UNKNOWN &&
       s->rp->attachments != VK_RP_ATTACHMENTS_UNKNOWN)
      d->rp = s->rp;
   // A generic lambda, because each group has its own pointer type. If both sides are null the
   // destination stays null.
   auto take = [](auto &dst, auto src) {
      if (!dst)
         dst = src;
   };
   take(d->vi, s->vi);
   take(d->ia, s->ia);
   take(d->ts, s->ts);
   take(d->vp, s->vp);
   take(d->dr, s->dr);
   take(d->rs, s->rs);
   take(d->fsr, s->fsr);
   take(d->ms, s->ms);
   take(d->ds, s->ds);
   take(d->cb, s->cb);
   take(d->ial, s->ial);
   take(d->cal, s->cal);
   take(d->rp, s->rp);
   take(d->view, s->view);
}
