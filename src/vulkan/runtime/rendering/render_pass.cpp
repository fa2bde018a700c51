// Render pass objects: creation (and the older create info converted to the newer), the
// first and last uses of every attachment per view, feedback loops, and the dynamic-rendering
// structures of each subpass.

#include "vulkan/runtime/rendering/render_pass.h"

#include <algorithm>
#include <cstring>

#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/resources/format.h"
#include "vulkan/runtime/resources/image.h"

namespace {

// The pointer may be null, as an absent optional reference is. Only the VK_ATTACHMENT_UNUSED value
// is tested here, so an index past the attachment array still counts as used and still takes a
// reference slot; vk_rp_ref_fill turns it into an unused record later.
bool vk_ref_used(const VkAttachmentReference2 *ref)
{
   return ref && ref->attachment != VK_ATTACHMENT_UNUSED;
}

// Rounds up to the next multiple of 8 and leaves multiples alone: 13 becomes 20 and is masked to
// 16, while 16 becomes 23 and is masked back to 16.
uint32_t vk_align8(uint32_t v)
{
   return (v + 7) & ~7u;
}

// Fills one reference; references past the attachments become unused.
void vk_rp_ref_fill(vk_rp_att_ref *out, const VkAttachmentReference2 *in,
                    const VkRenderPassCreateInfo2 *info, uint32_t usage)
{
   *out = {};
   // VK_ATTACHMENT_UNUSED is the largest 32-bit value, so this one comparison catches both
   // deliberately unused references and indices out of range. Such a record keeps zero aspects,
   // usage and layouts, and readers must test its attachment before indexing with it.
   if (in->attachment >= info->attachmentCount) {
      out->attachment = VK_ATTACHMENT_UNUSED;
      return;
   }
   const VkAttachmentDescription2 *att = &info->pAttachments[in->attachment];
   out->attachment = in->attachment;
   // Aspects come from the attachment's format, not from the reference's aspectMask, which Vulkan
   // defines only for input references. vk_rp_subpass_fill replaces them for inputs afterwards.
   out->aspects = vk_format_aspect_mask(att->format);
   out->usage = usage;
   out->layout = in->layout;
   // The stencil layout is derived from the untouched reference before the depth part of
   // out->layout is narrowed, so the two values do not influence each other.
   out->stencil_layout = vk_att_ref_stencil_layout(in, info->pAttachments);
   // After this step layout describes depth or colour and stencil_layout describes stencil. A
   // combined format gets both halves, a depth-only format narrows layout alone, and a
   // stencil-only format has layout set to 0 (VK_IMAGE_LAYOUT_UNDEFINED) so that stencil_layout
   // alone carries its state. Colour formats pass through unchanged.
   if (out->aspects & VK_IMAGE_ASPECT_DEPTH_BIT)
      out->layout = vk_image_layout_depth_only((VkImageLayout)out->layout);
   else if (out->aspects == VK_IMAGE_ASPECT_STENCIL_BIT)
      out->layout = 0;
   if (out->aspects & VK_IMAGE_ASPECT_STENCIL_BIT)
      out->stencil_layout = vk_image_layout_stencil_only((VkImageLayout)out->stencil_layout);
}

// Copies a description by value, so the record does not depend on the create info after creation.
// Layouts are split into a depth or colour part and a stencil part in the same way as in
// vk_rp_ref_fill, which keeps the initial and final layouts comparable with the layouts of the
// references.
void vk_rp_attachment_fill(vk_rp_attachment *out, const VkAttachmentDescription2 *in)
{
   out->format = in->format;
   out->flags = in->flags;
   out->aspects = vk_format_aspect_mask(in->format);
   out->samples = in->samples;
   // Scratch mask for vk_rp_first_last_uses, whose forward walk relies on it starting at zero.
   out->used_views = 0;
   out->load_op = in->loadOp;
   out->store_op = in->storeOp;
   out->stencil_load_op = in->stencilLoadOp;
   out->stencil_store_op = in->stencilStoreOp;
   out->initial_layout = in->initialLayout;
   out->final_layout = in->finalLayout;
   // The second argument selects which layout is derived: false for the initial one, true for the
   // final one.
   out->initial_stencil_layout = vk_att_desc_stencil_layout(in, false);
   out->final_stencil_layout = vk_att_desc_stencil_layout(in, true);
   if (out->aspects & VK_IMAGE_ASPECT_DEPTH_BIT) {
      out->initial_layout = vk_image_layout_depth_only((VkImageLayout)out->initial_layout);
      out->final_layout = vk_image_layout_depth_only((VkImageLayout)out->final_layout);
   } else if (out->aspects == VK_IMAGE_ASPECT_STENCIL_BIT) {
      // With no depth aspect there is nothing for the main layouts to describe; 0 is
      // VK_IMAGE_LAYOUT_UNDEFINED.
      out->initial_layout = 0;
      out->final_layout = 0;
   }
   if (out->aspects & VK_IMAGE_ASPECT_STENCIL_BIT) {
      out->initial_stencil_layout =
         vk_image_layout_stencil_only((VkImageLayout)out->initial_stencil_layout);
      out->final_stencil_layout =
         vk_image_layout_stencil_only((VkImageLayout)out->final_stencil_layout);
   }
}

// An input reference naming a colour or the depth/stencil attachment of its own subpass: both
// references move to the feedback-loop layout.
void vk_rp_mark_feedback_loops(vk_subpass_rec *sp)
{
   constexpr uint32_t loop = VK_IMAGE_LAYOUT_ATTACHMENT_FEEDBACK_LOOP_OPTIMAL_EXT;
   for (uint32_t i = 0; i < sp->input_count; i++) {
      vk_rp_att_ref *in = &sp->inputs[i];
      // Skipping unused inputs also prevents a false match below, since an unused colour or
      // depth/stencil reference holds the same VK_ATTACHMENT_UNUSED value.
      if (in->attachment == VK_ATTACHMENT_UNUSED)
         continue;
      // The search does not stop at the first match, so every colour reference that names the
      // attachment changes layout together with the input.
      for (uint32_t c = 0; c < sp->color_count; c++) {
         if (sp->colors[c].attachment != in->attachment)
            continue;
         in->layout = loop;
         sp->colors[c].layout = loop;
         sp->pipeline_flags |= VK_RP_FLAG_COLOR_FEEDBACK_LOOP;
      }
      vk_rp_att_ref *ds = sp->depth_stencil;
      if (ds && ds->attachment == in->attachment) {
         // For inputs these are the aspects the shader may read, taken from aspectMask. An input
         // that reads only depth of a combined attachment therefore moves the depth layouts to the
         // loop layout and leaves both stencil layouts as they were.
         if (in->aspects & VK_IMAGE_ASPECT_DEPTH_BIT) {
            in->layout = loop;
            ds->layout = loop;
         }
         if (in->aspects & VK_IMAGE_ASPECT_STENCIL_BIT) {
            in->stencil_layout = loop;
            ds->stencil_layout = loop;
         }
         if (in->aspects & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
            sp->pipeline_flags |= VK_RP_FLAG_DEPTH_STENCIL_FEEDBACK_LOOP;
      }
   }
}

// The dynamic-rendering structures of a subpass.
void vk_rp_subpass_structures(vk_render_pass_obj *rp, vk_subpass_rec *sp,
                              const VkSubpassDescription2 *desc, VkFormat *formats,
                              VkSampleCountFlagBits *samples)
{
   // Collects the sample counts of the used colour and depth/stencil attachments as a bit mask.
   // When they agree, the OR is that count: 4 | 4 stays 4. It remains 0 for a subpass without such
   // attachments.
   VkSampleCountFlags raster_samples = 0;
   for (uint32_t c = 0; c < sp->color_count; c++) {
      const uint32_t a = sp->colors[c].attachment;
      // Unused colour slots keep their position with an undefined format and one sample, because
      // the arrays are indexed by colour attachment number. That placeholder sample count is not
      // added to raster_samples.
      formats[c] = a == VK_ATTACHMENT_UNUSED ? VK_FORMAT_UNDEFINED : (VkFormat)rp->attachments[a].format;
      samples[c] = a == VK_ATTACHMENT_UNUSED ? VK_SAMPLE_COUNT_1_BIT
                                             : (VkSampleCountFlagBits)rp->attachments[a].samples;
      if (a != VK_ATTACHMENT_UNUSED)
         raster_samples |= rp->attachments[a].samples;
   }
   VkFormat depth_format = VK_FORMAT_UNDEFINED, stencil_format = VK_FORMAT_UNDEFINED;
   VkSampleCountFlagBits ds_samples = VK_SAMPLE_COUNT_1_BIT;
   // A non-null depth_stencil must name a real attachment here, since its index is used without a
   // test. vk_rp_subpass_fill hides an unused record before calling.
   const vk_rp_attachment *ds = sp->depth_stencil ? &rp->attachments[sp->depth_stencil->attachment]
                                                  : nullptr;
   if (ds) {
      // Only the aspects the format has receive it: a combined format is reported as both the
      // depth and the stencil format, while a depth-only one leaves stencil undefined.
      if (ds->aspects & VK_IMAGE_ASPECT_DEPTH_BIT)
         depth_format = (VkFormat)ds->format;
      if (ds->aspects & VK_IMAGE_ASPECT_STENCIL_BIT)
         stencil_format = (VkFormat)ds->format;
      ds_samples = (VkSampleCountFlagBits)ds->samples;
      raster_samples |= ds->samples;
   }

   // Input-attachment indices: the last input reference naming each attachment.
   for (uint32_t c = 0; c < VK_RP_MAX_COLOR_INPUT_INDICES; c++)
      sp->color_input_indices[c] = VK_ATTACHMENT_UNUSED;
   sp->depth_input_index = VK_ATTACHMENT_UNUSED;
   sp->stencil_input_index = VK_ATTACHMENT_UNUSED;
   // The index array in the subpass record has a fixed size, so colour attachments beyond
   // VK_RP_MAX_COLOR_INPUT_INDICES get no input index, although their formats and samples are
   // still reported.
   const uint32_t color_indices = std::min(sp->color_count, VK_RP_MAX_COLOR_INPUT_INDICES);
   // Later inputs overwrite earlier ones. If inputs 0 and 2 both name the attachment of colour 1,
   // color_input_indices[1] ends as 2. Colours that no input names keep VK_ATTACHMENT_UNUSED.
   for (uint32_t i = 0; i < sp->input_count; i++) {
      const uint32_t a = sp->inputs[i].attachment;
      if (a == VK_ATTACHMENT_UNUSED)
         continue;
      for (uint32_t c = 0; c < color_indices; c++)
         if (sp->colors[c].attachment == a)
            sp->color_input_indices[c] = i;
      if (ds && sp->depth_stencil->attachment == a) {
         // This tests the aspects of the attachment's format, not the aspectMask of the input, so
         // an input that reads only depth of a combined attachment sets both indices.
         if (ds->aspects & VK_IMAGE_ASPECT_DEPTH_BIT)
            sp->depth_input_index = i;
         if (ds->aspects & VK_IMAGE_ASPECT_STENCIL_BIT)
            sp->stencil_input_index = i;
      }
   }

   sp->sample_count_info = {};
   sp->sample_count_info.sType = VK_STRUCTURE_TYPE_ATTACHMENT_SAMPLE_COUNT_INFO_AMD;
   sp->sample_count_info.colorAttachmentCount = sp->color_count;
   // Points into the render pass's own block, at this subpass's slice of the samples array, so it
   // stays valid as long as the render pass does.
   sp->sample_count_info.pColorAttachmentSamples = samples;
   sp->sample_count_info.depthStencilAttachmentSamples = ds_samples;

   sp->input_index_info = {};
   sp->input_index_info.sType = VK_STRUCTURE_TYPE_RENDERING_INPUT_ATTACHMENT_INDEX_INFO;
   // Builds the chain from its tail: pipeline_info and inheritance_info both lead to
   // input_index_info, which leads to sample_count_info. These pointers refer to members of the
   // same subpass record, so the record must stay at its address; a copy would still point into
   // the original.
   sp->input_index_info.pNext = &sp->sample_count_info;
   // The index array holds the colour attachments a device can have.
   sp->input_index_info.colorAttachmentCount = color_indices;
   sp->input_index_info.pColorAttachmentInputIndices = sp->color_input_indices;
   sp->input_index_info.pDepthInputAttachmentIndex = &sp->depth_input_index;
   sp->input_index_info.pStencilInputAttachmentIndex = &sp->stencil_input_index;

   sp->pipeline_info = {};
   sp->pipeline_info.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
   sp->pipeline_info.pNext = &sp->input_index_info;
   // The mask as the application gave it, so 0 still means that multiview is off. sp->view_mask
   // differs in that case, because it holds 1.
   sp->pipeline_info.viewMask = desc->viewMask;
   sp->pipeline_info.colorAttachmentCount = sp->color_count;
   sp->pipeline_info.pColorAttachmentFormats = formats;
   sp->pipeline_info.depthAttachmentFormat = depth_format;
   sp->pipeline_info.stencilAttachmentFormat = stencil_format;

   sp->inheritance_info = {};
   sp->inheritance_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO;
   sp->inheritance_info.pNext = &sp->input_index_info;
   sp->inheritance_info.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT;
   sp->inheritance_info.viewMask = desc->viewMask;
   sp->inheritance_info.colorAttachmentCount = sp->color_count;
   sp->inheritance_info.pColorAttachmentFormats = formats;
   sp->inheritance_info.depthAttachmentFormat = depth_format;
   sp->inheritance_info.stencilAttachmentFormat = stencil_format;
   // The OR of the attachment sample counts gathered above; attachments used only as inputs or
   // resolve targets do not contribute.
   sp->inheritance_info.rasterizationSamples = (VkSampleCountFlagBits)raster_samples;
}

// The first and the last uses of every attachment, per view.
void vk_rp_first_last_uses(vk_render_pass_obj *rp)
{
   // Forward walk: a view is a first use when no earlier reference has touched it. With view mask
   // 0b11 in subpass 0 and 0b01 in subpass 1, first_views is 0b11 and then 0. If one subpass
   // refers to an attachment twice, only the earlier reference in the array receives the views.
   for (uint32_t s = 0; s < rp->subpass_count; s++) {
      vk_subpass_rec *sp = &rp->subpasses[s];
      for (uint32_t r = 0; r < sp->attachment_count; r++) {
         vk_rp_att_ref *ref = &sp->attachments[r];
         if (ref->attachment == VK_ATTACHMENT_UNUSED)
            continue;
         vk_rp_attachment *att = &rp->attachments[ref->attachment];
         ref->first_views = sp->view_mask & ~att->used_views;
         att->used_views |= sp->view_mask;
      }
   }
   // The backward walk reuses the same mask, so it must be cleared; otherwise every view would
   // look already used and every last_views would be 0.
   for (uint32_t a = 0; a < rp->attachment_count; a++)
      rp->attachments[a].used_views = 0;
   // Same rule from the last subpass down. For masks 0b11 then 0b01, subpass 1 is the last use of
   // view 0 and subpass 0 keeps 0b11 & ~0b01 = 0b10 as its last use of view 1. The decrement
   // inside the condition lets the unsigned counter reach 0 without wrapping. References within a
   // subpass are still visited in array order.
   for (uint32_t s = rp->subpass_count; s-- > 0;) {
      vk_subpass_rec *sp = &rp->subpasses[s];
      for (uint32_t r = 0; r < sp->attachment_count; r++) {
         vk_rp_att_ref *ref = &sp->attachments[r];
         if (ref->attachment == VK_ATTACHMENT_UNUSED)
            continue;
         vk_rp_attachment *att = &rp->attachments[ref->attachment];
         ref->last_views = sp->view_mask & ~att->used_views;
         att->used_views |= sp->view_mask;
      }
   }
}

// Fills the references and structures of one subpass from its description; `refs` receives
// vk_subpass_ref_count(desc) references.
void vk_rp_subpass_fill(vk_device_obj *device, vk_render_pass_obj *rp, vk_subpass_rec *sp,
                        const VkRenderPassCreateInfo2 *info, const VkSubpassDescription2 *desc,
                        vk_rp_att_ref *refs, VkFormat *formats, VkSampleCountFlagBits *samples)
{
   auto *msrtss = vk_chain_find<VkMultisampledRenderToSingleSampledInfoEXT>(
      desc->pNext, VK_STRUCTURE_TYPE_MULTISAMPLED_RENDER_TO_SINGLE_SAMPLED_INFO_EXT);
   // A structure that is chained but not enabled is treated as absent, and msrtss_info then stays
   // zero, including its sType.
   const bool msrtss_on = msrtss && msrtss->multisampledRenderToSingleSampledEnable;
   sp->msrtss_info = {};
   if (msrtss_on) {
      sp->msrtss_info.sType = VK_STRUCTURE_TYPE_MULTISAMPLED_RENDER_TO_SINGLE_SAMPLED_INFO_EXT;
      sp->msrtss_info.multisampledRenderToSingleSampledEnable = VK_TRUE;
      sp->msrtss_info.rasterizationSamples = msrtss->rasterizationSamples;
   }
   // The subpass flag alone is not enough; the device feature must have been enabled as well.
   sp->legacy_dithering = (desc->flags & VK_SUBPASS_DESCRIPTION_ENABLE_LEGACY_DITHERING_BIT_EXT) &&
                          device->enabled_features.legacyDithering;
   // Without multiview the subpass renders to view 0, so the internal mask becomes 1. This keeps
   // the per-view use tracking working, since a mask of 0 would mark no first or last use at all.
   sp->view_mask = desc->viewMask ? desc->viewMask : 1;
   if (desc->viewMask)
      rp->is_multiview = true;
   // Accumulates the application's masks, not the substituted 1, so the pass-wide mask stays 0
   // when no subpass uses multiview.
   rp->view_mask |= desc->viewMask;

   // One cursor hands out consecutive references: inputs, colours, colour resolves, depth/stencil,
   // depth/stencil resolve, then shading rate. The conditions must match those in
   // vk_subpass_ref_count exactly, because that count sized the array and also places the next
   // subpass's references.
   sp->attachments = refs;
   vk_rp_att_ref *next = refs;
   sp->input_count = desc->inputAttachmentCount;
   sp->inputs = next;
   for (uint32_t i = 0; i < desc->inputAttachmentCount; i++, next++) {
      vk_rp_ref_fill(next, &desc->pInputAttachments[i], info, VK_RP_REF_INPUT);
      // An input may read fewer aspects than its format has. The layouts were already split by the
      // format's aspects, so narrowing the mask here does not change them.
      if (next->attachment != VK_ATTACHMENT_UNUSED)
         next->aspects = desc->pInputAttachments[i].aspectMask;
   }
   sp->color_count = desc->colorAttachmentCount;
   sp->colors = next;
   for (uint32_t i = 0; i < desc->colorAttachmentCount; i++, next++)
      vk_rp_ref_fill(next, &desc->pColorAttachments[i], info, VK_RP_REF_COLOR);
   // Resolve references run parallel to the colours, slot i for colour i, with unused ones kept in
   // place. Only a used one is linked from its colour reference, so a null resolve pointer means
   // there is nothing to resolve.
   if (desc->pResolveAttachments) {
      sp->color_resolve_count = desc->colorAttachmentCount;
      sp->color_resolves = next;
      for (uint32_t i = 0; i < desc->colorAttachmentCount; i++, next++) {
         vk_rp_ref_fill(next, &desc->pResolveAttachments[i], info, VK_RP_REF_RESOLVE);
         if (next->attachment != VK_ATTACHMENT_UNUSED)
            sp->colors[i].resolve = next;
      }
   }
   // An absent or unused reference takes no slot and leaves depth_stencil null. Fields set under
   // such conditions depend on the block having been allocated zeroed.
   if (vk_ref_used(desc->pDepthStencilAttachment)) {
      sp->depth_stencil = next++;
      vk_rp_ref_fill(sp->depth_stencil, desc->pDepthStencilAttachment, info,
                     VK_RP_REF_DEPTH_STENCIL);
   }
   auto *dsr = vk_chain_find<VkSubpassDescriptionDepthStencilResolve>(
      desc->pNext, VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE);
   if (dsr && vk_ref_used(dsr->pDepthStencilResolveAttachment)) {
      sp->depth_stencil_resolve = next++;
      vk_rp_ref_fill(sp->depth_stencil_resolve, dsr->pDepthStencilResolveAttachment, info,
                     VK_RP_REF_RESOLVE);
      // The link needs both ends: a resolve target that is out of range keeps its record but is
      // not attached to the depth/stencil reference.
      if (sp->depth_stencil && sp->depth_stencil_resolve->attachment != VK_ATTACHMENT_UNUSED)
         sp->depth_stencil->resolve = sp->depth_stencil_resolve;
   }
   // Multisampled-render-to-single-sampled passes resolve without a separate resolve attachment,
   // so their modes are kept even when no resolve reference exists. In other cases without one,
   // the modes stay zero.
   if (dsr && (sp->depth_stencil_resolve || msrtss_on)) {
      sp->depth_resolve_mode = dsr->depthResolveMode;
      sp->stencil_resolve_mode = dsr->stencilResolveMode;
   }
   auto *fsr = vk_chain_find<VkFragmentShadingRateAttachmentInfoKHR>(
      desc->pNext, VK_STRUCTURE_TYPE_FRAGMENT_SHADING_RATE_ATTACHMENT_INFO_KHR);
   if (fsr && vk_ref_used(fsr->pFragmentShadingRateAttachment)) {
      sp->fragment_shading_rate = next++;
      vk_rp_ref_fill(sp->fragment_shading_rate, fsr->pFragmentShadingRateAttachment, info,
                     VK_RP_REF_FSR);
      sp->fsr_texel_size.width = fsr->shadingRateAttachmentTexelSize.width;
      sp->fsr_texel_size.height = fsr->shadingRateAttachmentTexelSize.height;
      sp->pipeline_flags |= VK_RP_FLAG_FSR_ATTACHMENT;
   }
   // Equals vk_subpass_ref_count(desc). Unused inputs, colours and resolves are included, so a
   // walk over the array must skip them.
   sp->attachment_count = (uint32_t)(next - refs);

   // Must follow the filling of the inputs, whose narrowed aspects decide which layouts change,
   // and of the colours and depth/stencil reference.
   vk_rp_mark_feedback_loops(sp);
   // An unused depth/stencil reference leaves no record; a used one that names no attachment
   // (an index past the attachments) has none to describe.
   if (sp->depth_stencil && sp->depth_stencil->attachment == VK_ATTACHMENT_UNUSED) {
      // The pointer is cleared only for the call, which would otherwise index rp->attachments with
      // VK_ATTACHMENT_UNUSED. The record is then put back, so later users of depth_stencil must
      // test its attachment as well as the pointer.
      vk_rp_att_ref *unused = sp->depth_stencil;
      sp->depth_stencil = nullptr;
      vk_rp_subpass_structures(rp, sp, desc, formats, samples);
      sp->depth_stencil = unused;
   } else {
      vk_rp_subpass_structures(rp, sp, desc, formats, samples);
   }
}

} // namespace

// Counts the slots that vk_rp_subpass_fill will consume. One input, two colours with resolves and
// a used depth/stencil reference give 1 + 2 + 2 + 1 = 6. Unused inputs, colours and resolves count
// because their positions matter, whereas an unused single reference does not.
uint32_t vk_subpass_ref_count(const VkSubpassDescription2 *desc)
{
   uint32_t n = desc->inputAttachmentCount + desc->colorAttachmentCount;
   if (desc->pResolveAttachments)
      n += desc->colorAttachmentCount;
   if (vk_ref_used(desc->pDepthStencilAttachment))
      n++;
   auto *dsr = vk_chain_find<VkSubpassDescriptionDepthStencilResolve>(
      desc->pNext, VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE);
   if (dsr && vk_ref_used(dsr->pDepthStencilResolveAttachment))
      n++;
   auto *fsr = vk_chain_find<VkFragmentShadingRateAttachmentInfoKHR>(
      desc->pNext, VK_STRUCTURE_TYPE_FRAGMENT_SHADING_RATE_ATTACHMENT_INFO_KHR);
   if (fsr && vk_ref_used(fsr->pFragmentShadingRateAttachment))
      n++;
   return n;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateRenderPass2(
   VkDevice _device, const VkRenderPassCreateInfo2 *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkRenderPass *pRenderPass)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   const VkRenderPassCreateInfo2 *info = pCreateInfo;
   // The totals must be known before allocating, since references, formats and samples of all
   // subpasses share arrays in a single block.
   uint32_t ref_count = 0, color_count = 0;
   for (uint32_t s = 0; s < info->subpassCount; s++) {
      ref_count += vk_subpass_ref_count(&info->pSubpasses[s]);
      color_count += info->pSubpasses[s].colorAttachmentCount;
   }

   // One block: the record, attachments, subpasses, dependencies, references, then per colour
   // attachment of every subpass a format and a sample count.
   vk_render_pass_obj *rp;
   vk_rp_attachment *attachments;
   vk_subpass_rec *subpasses;
   vk_subpass_dep *deps;
   vk_rp_att_ref *refs;
   VkFormat *formats;
   VkSampleCountFlagBits *samples;
   vk_multialloc ma = {};
   // Running byte offset of the next array. Each start is rounded up to 8, the alignment requested
   // for the block, so the order of the arrays can change without misaligning one, as long as each
   // offset is computed from the size of the array before it.
   uint32_t at = vk_align8(sizeof(vk_render_pass_obj));
   // Registers the address of the local pointer together with its offset. The pointers hold
   // nothing usable until the allocation below has succeeded.
   vk_multialloc_add(&ma, &attachments, at);
   at = vk_align8(at + sizeof(vk_rp_attachment) * info->attachmentCount);
   vk_multialloc_add(&ma, &subpasses, at);
   at = vk_align8(at + sizeof(vk_subpass_rec) * info->subpassCount);
   vk_multialloc_add(&ma, &deps, at);
   at = vk_align8(at + sizeof(vk_subpass_dep) * info->dependencyCount);
   vk_multialloc_add(&ma, &refs, at);
   at = vk_align8(at + sizeof(vk_rp_att_ref) * ref_count);
   vk_multialloc_add(&ma, &formats, at);
   at = vk_align8(at + sizeof(VkFormat) * color_count);
   vk_multialloc_add(&ma, &samples, at);
   // The last array needs no padding after it, so the total is not rounded.
   at += sizeof(VkSampleCountFlagBits) * color_count;
   ma.size = at;
   ma.align = 8;
   rp = (vk_render_pass_obj *)vk_obj_new_multi_zeroed(device, &ma, pAllocator,
                                                      VK_OBJECT_TYPE_RENDER_PASS);
   if (!rp)
      return VK_ERROR_OUT_OF_HOST_MEMORY;

   rp->attachment_count = info->attachmentCount;
   rp->attachments = attachments;
   // Attachments come first because the subpasses read their formats and sample counts from these
   // records.
   for (uint32_t a = 0; a < info->attachmentCount; a++)
      vk_rp_attachment_fill(&attachments[a], &info->pAttachments[a]);

   rp->subpass_count = info->subpassCount;
   rp->subpasses = subpasses;
   for (uint32_t s = 0; s < info->subpassCount; s++) {
      const VkSubpassDescription2 *desc = &info->pSubpasses[s];
      vk_rp_subpass_fill(device, rp, &subpasses[s], info, desc, refs, formats, samples);
      // Moves each cursor past the slice this subpass used. With colour counts 2 and 3, the
      // formats of the second subpass start at element 2 and fill elements 2 to 4.
      refs += vk_subpass_ref_count(desc);
      formats += desc->colorAttachmentCount;
      samples += desc->colorAttachmentCount;
   }
   // Needs every subpass filled, because first and last uses depend on the whole sequence.
   vk_rp_first_last_uses(rp);

   rp->dependency_count = info->dependencyCount;
   rp->dependencies = deps;
   for (uint32_t d = 0; d < info->dependencyCount; d++) {
      const VkSubpassDependency2 &in = info->pDependencies[d];
      vk_subpass_dep &out = deps[d];
      out.flags = in.dependencyFlags;
      out.src_subpass = in.srcSubpass;
      out.dst_subpass = in.dstSubpass;
      out.src_stage_mask = in.srcStageMask;
      out.dst_stage_mask = in.dstStageMask;
      out.src_access_mask = in.srcAccessMask;
      out.dst_access_mask = in.dstAccessMask;
      out.view_offset = in.viewOffset;
      // A chained VkMemoryBarrier2 replaces all four masks of the dependency and is not merged
      // with them. Flags, subpass indices and the view offset still come from the dependency
      // itself.
      auto *barrier = vk_chain_find<VkMemoryBarrier2>(in.pNext, VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
      if (barrier) {
         out.src_stage_mask = barrier->srcStageMask;
         out.dst_stage_mask = barrier->dstStageMask;
         out.src_access_mask = barrier->srcAccessMask;
         out.dst_access_mask = barrier->dstAccessMask;
      }
   }

   auto *fdm = vk_chain_find<VkRenderPassFragmentDensityMapCreateInfoEXT>(
      info->pNext, VK_STRUCTURE_TYPE_RENDER_PASS_FRAGMENT_DENSITY_MAP_CREATE_INFO_EXT);
   // VK_ATTACHMENT_UNUSED is the marker for no density map, which vk_pipeline_rendering_flags_get
   // tests. It has to be written explicitly, because the zero of a cleared record would name
   // attachment 0.
   rp->fdm_attachment = fdm ? fdm->fragmentDensityMapAttachment.attachment : VK_ATTACHMENT_UNUSED;
   rp->fdm_layout = fdm ? fdm->fragmentDensityMapAttachment.layout : 0;

   *pRenderPass = vk_obj_to_handle<VkRenderPass>(rp);
   return VK_SUCCESS;
}

namespace {

// Widens an older reference, which has no aspect mask of its own. Callers pass 0 for anything but
// an input reference, because the aspect mask has no meaning there.
VkAttachmentReference2 vk_ref2(const VkAttachmentReference &ref, VkImageAspectFlags aspects)
{
   return {VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2, nullptr, ref.attachment, ref.layout, aspects};
}

} // namespace

// Translates the create info into the newer structures in one temporary block and passes it to the
// device's CreateRenderPass2. The multiview and input-aspect data that the older interface chains
// separately become plain fields of the new structures.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateRenderPass(
   VkDevice _device, const VkRenderPassCreateInfo *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkRenderPass *pRenderPass)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   const VkRenderPassCreateInfo *info = pCreateInfo;
   auto *mv = vk_chain_find<VkRenderPassMultiviewCreateInfo>(
      info->pNext, VK_STRUCTURE_TYPE_RENDER_PASS_MULTIVIEW_CREATE_INFO);
   auto *aspect_info = vk_chain_find<VkRenderPassInputAttachmentAspectCreateInfo>(
      info->pNext, VK_STRUCTURE_TYPE_RENDER_PASS_INPUT_ATTACHMENT_ASPECT_CREATE_INFO);

   // Upper layout of the reference array: colours count twice when resolves are given. A
   // depth/stencil pointer counts even if it names VK_ATTACHMENT_UNUSED, matching the loop below,
   // which converts the reference whenever the pointer is set.
   uint32_t ref_count = 0;
   for (uint32_t s = 0; s < info->subpassCount; s++) {
      const VkSubpassDescription &d = info->pSubpasses[s];
      ref_count += d.inputAttachmentCount + d.colorAttachmentCount * (d.pResolveAttachments ? 2 : 1) +
                   (d.pDepthStencilAttachment ? 1 : 0);
   }
   const size_t size = sizeof(VkAttachmentDescription2) * info->attachmentCount +
                       sizeof(VkSubpassDescription2) * info->subpassCount +
                       sizeof(VkSubpassDependency2) * info->dependencyCount +
                       sizeof(VkAttachmentReference2) * ref_count;
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : &device->alloc;
   // Asking for at least one byte avoids a zero-sized request, so a null result can be read as
   // failure.
   void *block = vk_alloc(alloc, size ? size : 1, 4, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
   if (!block)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   // The four arrays follow one another in the order in which their sizes were added; refs then
   // serves as the write cursor for all subpasses.
   auto *atts = (VkAttachmentDescription2 *)block;
   auto *subpasses = (VkSubpassDescription2 *)(atts + info->attachmentCount);
   auto *deps = (VkSubpassDependency2 *)(subpasses + info->subpassCount);
   auto *refs = (VkAttachmentReference2 *)(deps + info->dependencyCount);

   for (uint32_t a = 0; a < info->attachmentCount; a++) {
      const VkAttachmentDescription &in = info->pAttachments[a];
      atts[a] = {VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2, nullptr, in.flags, in.format,
                 in.samples, in.loadOp, in.storeOp, in.stencilLoadOp, in.stencilStoreOp,
                 in.initialLayout, in.finalLayout};
   }
   for (uint32_t s = 0; s < info->subpassCount; s++) {
      const VkSubpassDescription &in = info->pSubpasses[s];
      VkSubpassDescription2 &out = subpasses[s];
      out = {};
      out.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2;
      out.flags = in.flags;
      out.pipelineBindPoint = in.pipelineBindPoint;
      // A multiview structure with a subpassCount of 0 means every mask is 0, and pViewMasks must
      // not be read then.
      out.viewMask = mv && mv->subpassCount ? mv->pViewMasks[s] : 0;
      out.inputAttachmentCount = in.inputAttachmentCount;
      out.pInputAttachments = refs;
      for (uint32_t i = 0; i < in.inputAttachmentCount; i++) {
         const VkAttachmentReference &r = in.pInputAttachments[i];
         // By default an input reads every aspect of its format. The range test guards the lookup,
         // as an unused reference would otherwise index far past the attachments.
         VkImageAspectFlags aspects = r.attachment < info->attachmentCount
                                         ? vk_format_aspect_mask(info->pAttachments[r.attachment].format)
                                         : 0;
         // An entry applies when both the subpass and the input index match. The loop runs to the
         // end, so the last of several matching entries wins.
         for (uint32_t e = 0; aspect_info && e < aspect_info->aspectReferenceCount; e++) {
            const VkInputAttachmentAspectReference &ar = aspect_info->pAspectReferences[e];
            if (ar.subpass == s && ar.inputAttachmentIndex == i)
               aspects = ar.aspectMask;
         }
         *refs++ = vk_ref2(r, aspects);
      }
      out.colorAttachmentCount = in.colorAttachmentCount;
      out.pColorAttachments = refs;
      for (uint32_t i = 0; i < in.colorAttachmentCount; i++)
         *refs++ = vk_ref2(in.pColorAttachments[i], 0);
      if (in.pResolveAttachments) {
         out.pResolveAttachments = refs;
         for (uint32_t i = 0; i < in.colorAttachmentCount; i++)
            *refs++ = vk_ref2(in.pResolveAttachments[i], 0);
      }
      if (in.pDepthStencilAttachment) {
         out.pDepthStencilAttachment = refs;
         *refs++ = vk_ref2(*in.pDepthStencilAttachment, 0);
      }
      out.preserveAttachmentCount = in.preserveAttachmentCount;
      out.pPreserveAttachments = in.pPreserveAttachments;
   }
   for (uint32_t d = 0; d < info->dependencyCount; d++) {
      const VkSubpassDependency &in = info->pDependencies[d];
      // As with the view masks, a dependencyCount of 0 means that all view offsets are 0 and the
      // array is not read.
      deps[d] = {VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2, nullptr, in.srcSubpass, in.dstSubpass,
                 in.srcStageMask, in.dstStageMask, in.srcAccessMask, in.dstAccessMask,
                 in.dependencyFlags, mv && mv->dependencyCount ? mv->pViewOffsets[d] : 0};
   }

   VkRenderPassCreateInfo2 info2 = {};
   info2.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2;
   // The original chain is passed on, so extension structures such as the fragment density map are
   // still found by the newer entry point.
   info2.pNext = info->pNext;
   info2.flags = info->flags;
   info2.attachmentCount = info->attachmentCount;
   info2.pAttachments = atts;
   info2.subpassCount = info->subpassCount;
   info2.pSubpasses = subpasses;
   info2.dependencyCount = info->dependencyCount;
   info2.pDependencies = deps;
   if (mv) {
      info2.correlatedViewMaskCount = mv->correlationMaskCount;
      info2.pCorrelatedViewMasks = mv->pCorrelationMasks;
   }
   // Called through the device's dispatch table rather than directly, so the implementation
   // installed in that slot also serves this older entry point.
   auto create2 = (PFN_vkCreateRenderPass2)device->dispatch.slots[VK_DEVICE_SLOT_CreateRenderPass2];
   const VkResult result = create2(_device, &info2, pAllocator, pRenderPass);
   // Freed on success and failure alike, with the allocator that provided it. The implementation
   // called must therefore not keep pointers into info2; the generic one copies what it stores.
   vk_free(alloc, block);
   return result;
}

// A null handle is ignored, as Vulkan requires. The attachments, subpasses and other arrays share
// the object's block and are not freed separately.
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyRenderPass(VkDevice device, VkRenderPass renderPass,
                                                       const VkAllocationCallbacks *pAllocator)
{
   if (renderPass)
      vk_obj_delete(vk_device_from_handle(device), pAllocator,
                    vk_render_pass_from_handle(renderPass));
}

// A granularity of one pixel tells the application that no render area needs special alignment,
// whatever the render pass.
VKAPI_ATTR void VKAPI_CALL vk_generic_GetRenderAreaGranularity(VkDevice, VkRenderPass,
                                                              VkExtent2D *pGranularity)
{
   *pGranularity = {1, 1};
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetRenderingAreaGranularity(VkDevice,
                                                                 const VkRenderingAreaInfo *,
                                                                 VkExtent2D *pGranularity)
{
   *pGranularity = {1, 1};
}

// ---------------------------------------------------------------------------------------------
// Getters for pipeline creation

namespace {

// Returns null for dynamic rendering, where the create info names no render pass. Otherwise
// info->subpass must be below the pass's subpass_count. The result points into the render pass and
// lives no longer than it.
const vk_subpass_rec *vk_pipeline_subpass(const VkGraphicsPipelineCreateInfo *info)
{
   if (!info->renderPass)
      return nullptr;
   return &vk_render_pass_from_handle(info->renderPass)->subpasses[info->subpass];
}

} // namespace

namespace {

// The structure stored for the create info's subpass, or the one chained to the create info.
template <typename T, T vk_subpass_rec::*member>
const T *vk_pipeline_subpass_struct(const VkGraphicsPipelineCreateInfo *info, VkStructureType type)
{
   // A render pass takes precedence: when one is named, the pNext chain is not searched. Without
   // one, the result is null if the application did not chain the structure, so callers must
   // handle null.
   if (const vk_subpass_rec *sp = vk_pipeline_subpass(info))
      return &(sp->*member);
   return vk_chain_find<T>(info->pNext, type);
}

} // namespace

const VkPipelineRenderingCreateInfo *vk_pipeline_rendering_info_get(
   const VkGraphicsPipelineCreateInfo *info)
{
   return vk_pipeline_subpass_struct<VkPipelineRenderingCreateInfo, &vk_subpass_rec::pipeline_info>(
      info, VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
}

const VkAttachmentSampleCountInfoAMD *vk_pipeline_sample_count_info_get(
   const VkGraphicsPipelineCreateInfo *info)
{
   return vk_pipeline_subpass_struct<VkAttachmentSampleCountInfoAMD,
                                     &vk_subpass_rec::sample_count_info>(
      info, VK_STRUCTURE_TYPE_ATTACHMENT_SAMPLE_COUNT_INFO_AMD);
}

const VkRenderingInputAttachmentIndexInfo *vk_pipeline_input_att_index_info_get(
   const VkGraphicsPipelineCreateInfo *info)
{
   return vk_pipeline_subpass_struct<VkRenderingInputAttachmentIndexInfo,
                                     &vk_subpass_rec::input_index_info>(
      info, VK_STRUCTURE_TYPE_RENDERING_INPUT_ATTACHMENT_INDEX_INFO);
}

// Returns the flags recorded while the subpass was filled, namely feedback loops and the
// shading-rate attachment. Without a render pass the result is 0, and the pNext chain is not
// consulted.
uint64_t vk_pipeline_rendering_flags_get(const VkGraphicsPipelineCreateInfo *info)
{
   const vk_subpass_rec *sp = vk_pipeline_subpass(info);
   if (!sp)
      return 0;
   uint64_t flags = sp->pipeline_flags;
   // The density map belongs to the whole render pass, not to a subpass, so its flag is added here
   // on a local copy and the stored subpass flags stay unchanged.
   if (vk_render_pass_from_handle(info->renderPass)->fdm_attachment != VK_ATTACHMENT_UNUSED)
      flags |= VK_RP_FLAG_FDM_ATTACHMENT;
   return flags;
}
