// The generic pipeline base: create flags, feedback, the layout part of shader keys, and the
// commands that dispatch through a pipeline's operations.
#include "vulkan/runtime/pipeline/pipeline.h"

#include "compiler/ir/nir_serialize.h"
#include "util/mem/memctx.h"
#include "util/os/os_time.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/pipeline/pipeline_layout.h"
#include "vulkan/runtime/pipeline/pipeline_precomp.h"
#include "vulkan/runtime/pipeline/shader_object.h"

// The chained struct replaces the plain flags and is not merged with them: with flags 0x1 and a
// chained value of 0x2 the result is 0x2. A chained value of 0 counts too, since the test is on
// the struct's presence. Plain flags are widened with zero upper bits.
uint64_t vk_pipeline_create_flags(const void *chain, VkPipelineCreateFlags flags)
{
   const auto *flags2 = vk_chain_find<VkPipelineCreateFlags2CreateInfo>(
      chain, VK_STRUCTURE_TYPE_PIPELINE_CREATE_FLAGS_2_CREATE_INFO);
   return flags2 ? (uint64_t)flags2->flags : (uint64_t)flags;
}

// A chained info with a binaryCount of 0 is treated like an absent one, so callers need a single
// null test before they index the binaries.
const VkPipelineBinaryInfoKHR *vk_pipeline_binary_info(const void *chain)
{
   const auto *b = vk_chain_find<VkPipelineBinaryInfoKHR>(chain, VK_STRUCTURE_TYPE_PIPELINE_BINARY_INFO_KHR);
   return b && b->binaryCount ? b : nullptr;
}

// start_ns must come from the same util_time_now_ns clock. The subtraction is unsigned, so a start
// later than now would wrap to a huge duration instead of going negative.
uint64_t vk_pipeline_elapsed_ns(uint64_t start_ns)
{
   return (uint64_t)util_time_now_ns() - start_ns;
}

void vk_pipeline_feedback_write(const void *chain, vk_pipeline_feedback pipeline,
                                vk_pipeline_feedback (*stage)(const void *user, uint32_t index),
                                const void *user, uint32_t stage_count)
{
   const auto *fb = vk_chain_find<VkPipelineCreationFeedbackCreateInfo>(
      chain, VK_STRUCTURE_TYPE_PIPELINE_CREATION_FEEDBACK_CREATE_INFO);
   if (!fb)
      return;
   // The pipeline-wide and the per-stage outputs are tested separately, so either can be filled
   // without the other.
   if (fb->pPipelineCreationFeedback) {
      fb->pPipelineCreationFeedback->flags = pipeline.flags;
      fb->pPipelineCreationFeedback->duration = pipeline.duration;
   }
   if (!stage || !fb->pPipelineStageCreationFeedbacks)
      return;
   // The smaller count bounds the loop, so neither the application's array nor the callback's
   // index range is overrun: with 5 entries and 3 stages, entries 0 to 2 are written and 3 and 4
   // stay as they were.
   const uint32_t n = fb->pipelineStageCreationFeedbackCount < stage_count
                         ? fb->pipelineStageCreationFeedbackCount
                         : stage_count;
   for (uint32_t k = 0; k < n; k++) {
      const vk_pipeline_feedback s = stage(user, k);
      fb->pPipelineStageCreationFeedbacks[k].flags = s.flags;
      fb->pPipelineStageCreationFeedbacks[k].duration = s.duration;
   }
}

void vk_pipeline_hash_layout(blake3_hasher *hasher, const vk_pipeline_layout_obj *layout,
                             int32_t stage)
{
   // Without a layout the hasher stays as it was, and the key rests on what the caller adds
   // itself.
   if (!layout)
      return;
   const uint32_t sets =
      layout->set_count < VK_PIPELINE_LAYOUT_MAX_SETS ? layout->set_count : VK_PIPELINE_LAYOUT_MAX_SETS;
   // Order matters: the same layouts at other set positions give another key. Null sets add
   // nothing, so the sets A, null, B feed 64 bytes.
   for (uint32_t s = 0; s < sets; s++)
      if (layout->set_layouts[s])
         blake3_hasher_update(hasher, layout->set_layouts[s]->hash, 32);
   // The raw struct can be hashed because its three 32-bit fields leave no padding bytes of
   // undetermined content.
   if (const VkPushConstantRange *range = vk_pipeline_stage_push_range(layout, stage))
      blake3_hasher_update(hasher, range, sizeof(*range));
}

nir_shader_ir *vk_precomp_shader_to_nir(vk_device_obj *device, const vk_precomp_shader *precomp)
{
   const nir_compiler_options *options = device->shader_ops->nir_options(
      device->physical, (int32_t)precomp->stage, &precomp->robustness);
   blob_cursor cursor;
   blob_cursor_init(&cursor, precomp->nir.data, precomp->nir.size);
   nir_shader_ir *nir = nir_deserialize_shader(nullptr, options, &cursor);
   // IR can come back even though a read ran past the end of the stored bytes. It would rest on
   // incomplete data, so it is freed and reported as unreadable.
   if (nir && cursor.overrun) {
      memctx_free(nir);
      return nullptr;
   }
   return nir;
}

// Only the IR is newly made here. Robustness, samplers, set layouts and the push range are stored
// as pointers to data owned elsewhere, so that data must stay alive for as long as the info is
// used.
bool vk_pipeline_compile_info_init(vk_device_obj *device, vk_shader_compile_info *info,
                                   const vk_precomp_shader *precomp, uint32_t shader_flags,
                                   uint32_t set_layout_count, vk_set_layout_obj *const *set_layouts,
                                   const VkPushConstantRange *push_range)
{
   *info = {};
   // Read before any other field is filled: on failure the info stays zeroed and holds nothing to
   // free.
   info->nir = vk_precomp_shader_to_nir(device, precomp);
   if (!info->nir)
      return false;
   info->stage = (int32_t)precomp->stage;
   info->flags = shader_flags;
   info->robustness = &precomp->robustness;
   info->set_layout_count = set_layout_count;
   info->set_layouts = set_layouts;
   info->embedded_sampler_count = precomp->sampler_count;
   info->embedded_samplers = precomp->samplers;
   // The info takes an array of ranges, so the optional range becomes an array of one, or a null
   // pointer with a count of 0.
   info->push_range_count = push_range ? 1 : 0;
   info->push_ranges = push_range;
   return true;
}

// ---- Commands dispatched through the pipeline's operations ---------------------------------------

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyPipeline(VkDevice _device, VkPipeline _pipeline,
                                                      const VkAllocationCallbacks *pAllocator)
{
   vk_pipeline_obj *pipeline = vk_pipeline_from_handle(_pipeline);
   // Vulkan allows VK_NULL_HANDLE to be destroyed, and it has no operations table to go through.
   if (!pipeline)
      return;
   // The kind's own operation does the freeing, since the full type behind the shared first member
   // differs per kind.
   pipeline->ops->destroy(vk_device_from_handle(_device), pipeline, pAllocator);
}

// The operation's result goes back unchanged, and the usual Vulkan protocol of asking for the
// count first and the data second is left to it, as in the two queries below.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineExecutablePropertiesKHR(
   VkDevice _device, const VkPipelineInfoKHR *pPipelineInfo, uint32_t *pExecutableCount,
   VkPipelineExecutablePropertiesKHR *pProperties)
{
   vk_pipeline_obj *pipeline = vk_pipeline_from_handle(pPipelineInfo->pipeline);
   return pipeline->ops->get_executable_properties(vk_device_from_handle(_device), pipeline,
                                                   pExecutableCount, pProperties);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineExecutableStatisticsKHR(
   VkDevice _device, const VkPipelineExecutableInfoKHR *pExecutableInfo, uint32_t *pStatisticCount,
   VkPipelineExecutableStatisticKHR *pStatistics)
{
   vk_pipeline_obj *pipeline = vk_pipeline_from_handle(pExecutableInfo->pipeline);
   return pipeline->ops->get_executable_statistics(vk_device_from_handle(_device), pipeline,
                                                   pExecutableInfo->executableIndex,
                                                   pStatisticCount, pStatistics);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetPipelineExecutableInternalRepresentationsKHR(
   VkDevice _device, const VkPipelineExecutableInfoKHR *pExecutableInfo,
   uint32_t *pInternalRepresentationCount,
   VkPipelineExecutableInternalRepresentationKHR *pInternalRepresentations)
{
   vk_pipeline_obj *pipeline = vk_pipeline_from_handle(pExecutableInfo->pipeline);
   return pipeline->ops->get_internal_representations(
      vk_device_from_handle(_device), pipeline, pExecutableInfo->executableIndex,
      pInternalRepresentationCount, pInternalRepresentations);
}

// The bind point argument is not used: the pipeline's own table already selects the kind that gets
// bound.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindPipeline(VkCommandBuffer commandBuffer,
                                                      VkPipelineBindPoint, VkPipeline _pipeline)
{
   vk_pipeline_obj *pipeline = vk_pipeline_from_handle(_pipeline);
   pipeline->ops->bind(vk_command_buffer_from_handle(commandBuffer), pipeline);
}
