// The compile info of a graphics create info: imported library stages, own stages with their
// precompile keys, set layouts, partitions and shader keys.
#include <blake3.h>
#include <cstdlib>
#include <cstring>

#include "compiler/ir/shader_enums.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/pipeline/pipeline_gfx.h"
#include "vulkan/runtime/pipeline/shader_object.h"
#include "vulkan/runtime/pipeline/spirv_translate.h"

namespace {

// Raises the count to n and fills the still-empty slots below it from `from`.
void take_set_layouts(vk_gfx_compile_info *info, uint32_t n, vk_set_layout_obj *const *from)
{
   // The clamp keeps the loop below inside the 32 entries of both arrays, whatever count the
   // caller passes.
   if (n > VK_PIPELINE_LAYOUT_MAX_SETS)
      n = VK_PIPELINE_LAYOUT_MAX_SETS;
   if (n > info->set_layout_count)
      info->set_layout_count = n;
   // The first source to fill a slot wins, and a null entry leaves it open for a later one.
   // Libraries giving {A, null} followed by a layout giving {B, C, D} end as {A, C, D} with a
   // count of 3. Only pointers are copied, so the sources must outlive the compile info.
   for (uint32_t s = 0; s < n; s++)
      if (!info->set_layouts[s])
         info->set_layouts[s] = from[s];
}

// Library stages go into the slot of their IR stage unless one is taken already.
void import_library(vk_gfx_compile_info *info, const vk_gfx_pipeline_obj *lib, uint32_t *present)
{
   vk_gfx_pipeline_state_merge(info->state, &lib->lib_state);
   take_set_layouts(info, lib->set_layout_count, lib->set_layouts);
   for (uint32_t i = 0; i < lib->stage_count && i < VK_GFX_STAGE_SLOTS; i++) {
      const vk_pipeline_stage_rec &src = lib->stages[i];
      // The stage number serves as array index and shift count below, so a record outside 0 to 7
      // is skipped.
      if (src.stage < 0 || src.stage >= (int32_t)VK_GFX_STAGE_SLOTS)
         continue;
      vk_pipeline_stage_rec &slot = info->stages[src.stage];
      // Until compact_and_sort runs, a record's position is its IR stage number. When two
      // libraries hold the same stage, the one listed first keeps the slot.
      if (slot.precomp || slot.shader)
         continue;
      // The copy holds its own references to the library's objects, which
      // vk_gfx_compile_info_release gives back.
      vk_pipeline_stage_rec_copy(&slot, &src);
      // This flag is what makes key_own_stages leave the slot alone.
      slot.flags |= VK_PIPELINE_STAGE_IMPORTED;
      *present |= 1u << src.stage;
   }
}

// Own stages replace nothing imported; their precompile keys come from the stage and its
// robustness unless pipeline binaries supply the keys.
void key_own_stages(vk_device_obj *device, vk_gfx_compile_info *info, uint64_t flags,
                    const VkGraphicsPipelineCreateInfo *ci, bool from_binaries, uint32_t *present)
{
   vk_robustness_state defaults;
   vk_device_robustness_defaults(device, &defaults);
   for (uint32_t i = 0; i < ci->stageCount; i++) {
      const VkPipelineShaderStageCreateInfo &stage = ci->pStages[i];
      // The mask comes from the built state, so vk_gfx_pipeline_state_build must have run before
      // this; with a state still zeroed, every own stage would be skipped.
      if (!(stage.stage & info->state->shader_stages))
         continue;
      const int32_t s = vk_pipeline_ir_stage(stage.stage);
      vk_pipeline_stage_rec &slot = info->stages[s];
      if (slot.flags & VK_PIPELINE_STAGE_IMPORTED)
         continue;
      memset(&slot, 0, sizeof(slot));
      slot.stage = s;
      *present |= 1u << s;
      if (from_binaries)
         continue;
      vk_robustness_state robustness;
      // Both pNext chains go in, the pipeline's and the stage's, with the device defaults as the
      // starting point.
      vk_stage_robustness_resolve(&defaults, &robustness, ci->pNext, stage.pNext);
      vk_stage_hash(flags, &stage, &robustness, slot.precomp_key);
   }
}

// Moves the present slots to the front in IR stage order and sorts them into linking order.
void compact_and_sort(vk_gfx_compile_info *info, uint32_t present)
{
   uint32_t n = 0;
   for (uint32_t s = 0; s < VK_GFX_STAGE_SLOTS; s++) {
      if (!(present & (1u << s)))
         continue;
      // n never exceeds s, so moving down in place cannot overwrite a record still to be read.
      // Stages 0 and 4 (present = 0x11) end in slots 0 and 1. The plain assignment moves
      // references without counting them, which leaves a stale copy in the old slot.
      if (n != s)
         info->stages[n] = info->stages[s];
      n++;
   }
   // Clearing the tail removes those stale copies. Without it the release, which walks all eight
   // slots, would drop the same references twice.
   for (uint32_t i = n; i < VK_GFX_STAGE_SLOTS; i++)
      memset(&info->stages[i], 0, sizeof(info->stages[i]));
   info->stage_count = n;
   // Slot order is not linking order: task and mesh are numbered above fragment but have to come
   // before it.
   qsort(info->stages, n, sizeof(info->stages[0]), vk_pipeline_stage_rec_compare);
   for (uint32_t s = 0; s < VK_GFX_STAGE_SLOTS; s++)
      info->stage_index[s] = VK_GFX_NO_STAGE;
   // The index can only be filled after the sort, since it stores final positions.
   for (uint32_t i = 0; i < n; i++)
      info->stage_index[info->stages[i].stage] = i;
}

// Splits the sorted records into everything before the fragment stage and the fragment stage
// alone, or keeps them as one group. Vertex, geometry and fragment give bounds 0, 2, 3 when split,
// and a single partition from 0 to 3 otherwise.
void partition(vk_gfx_compile_info *info, bool split)
{
   const uint32_t n = info->stage_count;
   // With no stages the partition count stays 0, so later loops over partitions do nothing. The
   // early return also keeps n - 1 below from wrapping around.
   if (n == 0) {
      info->link_all = !split;
      return;
   }
   info->link_all = !split;
   // Two partitions need a stage on each side of the cut. A fragment stage alone, or a set without
   // one, stays in one partition even when a split is asked for, as no partition may be empty.
   const bool two = split && info->stages[0].stage != ZORN_SHADER_FRAGMENT &&
                    info->stages[n - 1].stage == ZORN_SHADER_FRAGMENT;
   info->partition_count = two ? 2 : 1;
   info->partition_bounds[0] = 0;
   info->partition_bounds[1] = two ? n - 1 : n;
   info->partition_bounds[2] = n;
   for (uint32_t p = 0; p < info->partition_count; p++)
      for (uint32_t i = info->partition_bounds[p]; i < info->partition_bounds[p + 1]; i++)
         info->partition_stages[p] |= 1u << info->stages[i].stage;
}

// The set layouts' hashes in slot order, then the layout's push-constant ranges.
void layout_hash(const vk_gfx_compile_info *info, const vk_pipeline_layout_obj *layout,
                 uint8_t out[32])
{
   blake3_hasher h;
   blake3_hasher_init(&h);
   for (uint32_t s = 0; s < info->set_layout_count; s++)
      if (info->set_layouts[s])
         blake3_hasher_update(&h, info->set_layouts[s]->hash, 32);
   if (layout) {
      const uint32_t n = layout->push_range_count < VK_PIPELINE_LAYOUT_MAX_PUSH_RANGES
                            ? layout->push_range_count
                            : VK_PIPELINE_LAYOUT_MAX_PUSH_RANGES;
      // A range is three 32-bit fields without padding, so its raw bytes are a stable hash input.
      blake3_hasher_update(&h, layout->push_ranges, n * sizeof(VkPushConstantRange));
   }
   blake3_hasher_finalize(&h, out, 32);
}

// Every record of the partition: BLAKE3 of its stage and the hash of the partition's precompile
// keys, shader flags, the state that affects its stages and the layout.
void key_partition(vk_device_obj *device, vk_gfx_compile_info *info, uint32_t p, uint64_t flags,
                   const vk_pipeline_layout_obj *layout, const uint8_t layout_digest[32])
{
   blake3_hasher h;
   blake3_hasher_init(&h);
   const uint32_t begin = info->partition_bounds[p], end = info->partition_bounds[p + 1];
   // One digest covers all stages of the partition, because they are linked together: a change to
   // the vertex stage's key also changes the shader key of a fragment stage compiled with it.
   for (uint32_t i = begin; i < end; i++) {
      const vk_pipeline_stage_rec &rec = info->stages[i];
      const uint32_t shader_flags = vk_shader_flags_from_pipeline(flags, rec.stage, layout);
      blake3_hasher_update(&h, rec.precomp_key, 32);
      blake3_hasher_update(&h, &shader_flags, 4);
   }
   uint8_t state_hash[32] = {};
   device->shader_ops->hash_state(device->physical, info->state, &device->enabled_features,
                                  info->partition_stages[p], state_hash);
   blake3_hasher_update(&h, state_hash, 32);
   blake3_hasher_update(&h, layout_digest, 32);
   uint8_t partition_digest[32];
   blake3_hasher_finalize(&h, partition_digest, 32);
   // A second pass is needed because the digest must be complete before it enters a key. Mixing in
   // the stage number gives shaders that share the digest separate cache entries.
   for (uint32_t i = begin; i < end; i++) {
      vk_pipeline_stage_rec &rec = info->stages[i];
      blake3_hasher k;
      blake3_hasher_init(&k);
      blake3_hasher_update(&k, &rec.stage, 4);
      blake3_hasher_update(&k, partition_digest, 32);
      blake3_hasher_finalize(&k, rec.shader_key, 32);
   }
}

} // namespace

VkResult vk_gfx_compile_info_build(vk_device_obj *device, vk_gfx_compile_info *info,
                                   vk_gfx_pipeline_state *state, vk_gfx_all_state *storage,
                                   const VkGraphicsPipelineCreateInfo *ci)
{
   // Zeroing comes before the first return, so the release finds empty records however early the
   // build fails.
   memset(info, 0, sizeof(*info));
   memset(state, 0, sizeof(*state));
   info->state = state;
   // Keys need the device's state hash.
   if (!device->shader_ops)
      return vk_report_result_error(device, VK_ERROR_FEATURE_NOT_PRESENT, VK_PIPELINE_REPORT_FILE,
                                    __LINE__, "the device has no shader operations");
   const uint64_t flags = vk_pipeline_create_flags(ci->pNext, ci->flags);
   info->retain_link_time_info =
      (flags & VK_PIPELINE_CREATE_RETAIN_LINK_TIME_OPTIMIZATION_INFO_BIT_EXT) != 0;
   const VkPipelineBinaryInfoKHR *binaries = vk_pipeline_binary_info(ci->pNext);
   const auto *libraries = vk_chain_find<VkPipelineLibraryCreateInfoKHR>(
      ci->pNext, VK_STRUCTURE_TYPE_PIPELINE_LIBRARY_CREATE_INFO_KHR);

   uint32_t present = 0;
   if (libraries) {
      // Libraries come before the layout and the create info's own stages, which gives their set
      // layouts and stages precedence.
      for (uint32_t l = 0; l < libraries->libraryCount; l++)
         import_library(info, vk_gfx_pipeline_from_handle(libraries->pLibraries[l]), &present);
   }
   const vk_pipeline_layout_obj *layout = vk_pipeline_layout_of(ci->layout);
   if (layout)
      take_set_layouts(info, layout->set_count, layout->set_layouts);

   const VkResult r = vk_gfx_pipeline_state_build(device, state, ci, nullptr, nullptr, 0, storage,
                                                  &device->alloc,
                                                  VK_SYSTEM_ALLOCATION_SCOPE_OBJECT, nullptr);
   // Imported records still sit in their IR-stage slots here and stage_count is still 0.
   if (r != VK_SUCCESS)
      return r;

   // Keying has to precede compaction, since it finds slots by IR stage number.
   key_own_stages(device, info, flags, ci, binaries != nullptr, &present);
   compact_and_sort(info, present);

   // Linking libraries without the link-time optimization flag splits, so that imported shaders
   // can be reused. With neither libraries nor gfx_always_split, the result is one fully linked
   // partition.
   const bool split = device->gfx_always_split ||
                      (libraries && !(flags & VK_PIPELINE_CREATE_LINK_TIME_OPTIMIZATION_BIT_EXT));
   partition(info, split);

   uint8_t layout_digest[32];
   layout_hash(info, layout, layout_digest);
   for (uint32_t p = 0; p < info->partition_count; p++) {
      // A shader in the partition's first record stands for the whole partition, which then needs
      // no new key. Under link_all even imported shaders are compiled again, so the keys are
      // computed regardless.
      if (info->link_all || !info->stages[info->partition_bounds[p]].shader)
         key_partition(device, info, p, flags, layout, layout_digest);
   }
   return VK_SUCCESS;
}

void vk_gfx_compile_info_release(vk_device_obj *device, vk_gfx_compile_info *info)
{
   // All slots are visited instead of the first stage_count, because a build that failed before
   // compaction has records scattered over them.
   for (uint32_t i = 0; i < VK_GFX_STAGE_SLOTS; i++)
      vk_pipeline_stage_rec_release(device, &info->stages[i]);
}
