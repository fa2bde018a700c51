// SPIR-V to shader IR for pipeline stages and shader objects (see the header).
#include "vulkan/runtime/pipeline/spirv_translate.h"

#include <cstdio>
#include <cstring>

#include "compiler/ir/analysis/nir_metadata.h"
#include "compiler/ir/glsl_types.h"
#include "compiler/ir/nir.h"
#include "compiler/ir/nir_clone.h"
#include "compiler/ir/nir_deref.h"
#include "compiler/ir/opt/nir_fold.h"
#include "compiler/ir/nir_info.h"
#include "compiler/ir/lower/nir_io_memory.h"
#include "compiler/ir/opt/nir_opt.h"
#include "compiler/ir/vars/nir_var_passes.h"
#include "compiler/spirv/spirv_capabilities.h"
#include "compiler/spirv/spirv_spec_list.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/pipeline/shader_module.h"
#include "vulkan/runtime/resources/spec_info.h"
#include "vulkan/runtime/pipeline/spirv_translate_caps.h"

namespace {

// Matches the callback signature of vk_spirv_caps_for_each; data is the front end's capability
// record being filled, one entry per call.
void set_front_end_cap(void *data, uint32_t capability, bool enabled)
{
   spirv_capabilities_set(static_cast<spirv_capabilities *>(data), capability, enabled);
}

// The device's descriptor sizes and alignments, as the front end sizes opaque handle types.
void take_descriptor_sizes(spirv_to_nir_options *o, const vk_property_table *p)
{
   o->sampler_descriptor_size = (uint32_t)p->samplerDescriptorSize;
   o->sampler_descriptor_alignment = (uint32_t)p->samplerDescriptorAlignment;
   o->image_descriptor_size = (uint32_t)p->imageDescriptorSize;
   o->image_descriptor_alignment = (uint32_t)p->imageDescriptorAlignment;
   o->buffer_descriptor_size = (uint32_t)p->bufferDescriptorSize;
   o->buffer_descriptor_alignment = (uint32_t)p->bufferDescriptorAlignment;
}

// The IR stage of a Vulkan stage bit: the index of its lowest set bit, -1 for none.
int32_t ir_stage_of(uint32_t stage_bits)
{
   // __builtin_ctz is undefined for zero, hence the separate case. The fragment bit, 0x10, gives
   // index 4.
   return stage_bits ? __builtin_ctz(stage_bits) : -1;
}

// Inlines the calls of a shader the front end made. The front end refuses calls that form a
// cycle, so a shader with one body has no call to a body (one to itself would be a cycle) and
// the inliner would find nothing in it: the body is settled as the inliner leaves it.
void inline_functions(nir_shader_ir *shader)
{
   // Holds the first body met. It is settled only once the whole list has been walked without a
   // second one turning up.
   nir_func_body *only = nullptr;
   for (nir_seq_link *l = nir_seq_list_first(&shader->functions); l; l = nir_seq_link_next(l)) {
      nir_func_body *impl = nir_link_owner<nir_func_record>(l)->impl;
      // A function record without a body has no code to inline into, so it does not count towards
      // the two.
      if (!impl)
         continue;
      // With two bodies one may call the other, so the general inliner takes the whole shader and
      // the shortcut is given up.
      if (only) {
         nir_pass_inline_functions(shader);
         return;
      }
      only = impl;
   }
   if (only)
      nir_impl_settle_metadata(false, only, nir_md_none);
}

} // namespace

// The fixed clean-up, in its order; progress results do not matter here.
void vk_spirv_run_cleanup_passes(nir_shader_ir *shader)
{
   // Local initialisers become stores while each function still stands alone. Lowered after
   // inlining, they would run once at the top of the caller instead of each time the inlined code
   // is entered, for instance in a loop.
   nir_pass_lower_var_initializers(shader, nir_var_function_temp);
   // Must come before inlining: a return left in an inlined body would leave the caller instead of
   // the callee.
   nir_pass_lower_returns(shader);
   inline_functions(shader);
   // Inlining leaves parameters and results as copies and pointer chains; these three passes
   // resolve them to direct variable accesses before the later passes look at the variables.
   nir_pass_propagate_copies(shader);
   nir_pass_fold_constants(shader);
   nir_shader_optimise_derefs(shader);
   // Only after inlining are the other functions unreferenced, so they cannot be dropped any
   // earlier.
   nir_shader_remove_non_entry_functions(shader);
   // Takes the variable modes not handled by the first call. It waits until the entry point is the
   // only function left, and precedes the unused-variable removal so that the stores it makes
   // count as uses.
   nir_pass_lower_var_initializers(shader, ~0u);
   nir_pass_split_aggregate_copies(shader);
   nir_pass_split_io_blocks(shader);
   // The filter makes the removal ask vk_var_is_removable about a variable before dropping it.
   // That function ignores its data argument, hence the null.
   const nir_remove_vars_options keep_xfb = {vk_var_is_removable, nullptr};
   nir_pass_remove_unused_variables(shader,
                                    nir_var_system_value | nir_var_shader_in |
                                       nir_var_shader_out | nir_var_shader_call_data |
                                       nir_var_ray_hit_attrib,
                                    &keep_xfb);
   // The sizes are read from the separate clip and cull arrays, so this has to run before the next
   // pass merges the two.
   nir_shader_gather_clip_cull_sizes(shader);
   nir_pass_combine_clip_cull(shader);
   const unsigned stage = shader->info.stage;
   // Transform feedback captures the outputs of the vertex, tessellation evaluation or geometry
   // stage, so other stages have nothing to gather.
   if (stage == ZORN_SHADER_VERTEX || stage == ZORN_SHADER_TESS_EVAL ||
       stage == ZORN_SHADER_GEOMETRY)
      nir_gather_xfb_info(shader);
   nir_pass_propagate_invariance(shader, false);
}

// The size is in bytes, so 8 covers the two words needed. SPIR-V 1.6 reads as 0x00010600; the 0
// for a short or null module compares as older than 1.6 in vk_subgroup_size_apply.
uint32_t vk_spirv_version_word(const uint32_t *code, size_t size)
{
   return code && size >= 8 ? code[1] : 0;
}

namespace {

// The front end's log while a module is translated: the device it logs on and, when the caller
// reports the refusal itself, the first error, which the caller's report then carries (so that
// the refusal reaches the messengers once).
struct translate_log {
   const vk_device_obj *device;
   // Set only when the caller passed a reason buffer of non-zero size; otherwise each error goes
   // straight to the device's log.
   bool hold_first_error;
   // An empty string means that no error is held yet. Longer messages are cut to fit.
   char first_error[256];
};

// Front-end callback for the length of one translation. It keeps back at most one error for
// vk_spirv_translate to return as the reason and passes everything else to vk_spirv_debug_log.
void log_translation(void *data, uint32_t level, uint32_t spirv_offset, const char *message)
{
   auto *log = static_cast<translate_log *>(data);
   if (level == NIR_SPIRV_DEBUG_LEVEL_ERROR && log->hold_first_error && !log->first_error[0]) {
      // The offset prefix leaves the buffer non-empty even for a null message, so a second error
      // is never taken for the first and goes to the log.
      snprintf(log->first_error, sizeof(log->first_error), "SPIR-V offset %lu: %s",
               (unsigned long)spirv_offset, message ? message : "");
      return;
   }
   // The const is cast away only to fit the void pointer parameter; vk_spirv_debug_log turns it
   // back into a const device.
   vk_spirv_debug_log(const_cast<vk_device_obj *>(log->device), level, spirv_offset, message);
}

} // namespace

void vk_spirv_debug_log(void *data, uint32_t level, uint32_t spirv_offset, const char *message)
{
   const auto *device = static_cast<const vk_device_obj *>(data);
   // The device is the one object each report is attached to.
   const void *objects[1] = {device};
   if (level == NIR_SPIRV_DEBUG_LEVEL_WARNING)
      vk_log_emit(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT,
                  VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 1, objects,
                  __FILE__, __LINE__, "SPIR-V offset %lu: %s",
                  (unsigned long)spirv_offset, message);
   else if (level == NIR_SPIRV_DEBUG_LEVEL_ERROR)
      vk_log_emit(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                  VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, 1, objects,
                  __FILE__, __LINE__, "SPIR-V offset %lu: %s",
                  (unsigned long)spirv_offset, message);
}

// Decides in steps from the cheapest test on: the variable's mode, its transform-feedback buffer,
// then the offsets, which sit on the variable itself or, for an array of blocks, on the block's
// members.
bool vk_var_is_removable(nir_variable *var, void *)
{
   if (nir_var_mode(&var->data) != nir_var_shader_out)
      return true;
   if (!(var->data.io_flags & NIR_VAR_IO_HAS_XFB_BUFFER))
      return true;
   const glsl_type *block = var->interface_type;
   // Anything that is not an array of its own interface block carries its offset on the variable,
   // so the variable's flag settles the matter.
   if (!block || !glsl_type_is_array(var->type) || glsl_type_strip_arrays(var->type) != block)
      return !(var->data.io_flags & NIR_VAR_IO_HAS_XFB_OFFSET);
   const uint32_t members = glsl_type_length(block);
   // An array without elements or a block without members has nothing to capture.
   if (glsl_type_flat_array_length(var->type) == 0 || members == 0)
      return true;
   // A negative member offset means none was given. One captured member keeps the whole variable:
   // with offsets -1 and 16 the second member returns false.
   for (uint32_t m = 0; m < members; m++) {
      if (glsl_type_member_desc(block, m)->offset >= 0)
         return false;
   }
   return true;
}

nir_shader_ir *vk_spirv_translate(vk_device_obj *device, const uint32_t *code, size_t size,
                                  int32_t stage, const char *entry_point,
                                  const VkSpecializationInfo *spec,
                                  const spirv_to_nir_options *options,
                                  const nir_compiler_options *nir_options, bool internal,
                                  void *mem_ctx, char *why, size_t why_size)
{
   // Both capability tables list the grammar's capabilities in ascending order: the device's
   // set is the front end's record byte for byte, unless the two tables differ in length.
   spirv_capabilities caps = {};
   // The whole-record copy is tried first. When it declines, the record is filled by capability
   // number, which does not depend on the tables having equal length.
   if (!vk_spirv_caps_bytes(device->physical, caps.has, SPIRV_CAPABILITY_COUNT))
      vk_spirv_caps_for_each(device->physical, set_front_end_cap, &caps);

   // The copy is given pointers to caps and log, both locals of this call, so the caller's options
   // never hold pointers that outlive it.
   spirv_to_nir_options copy = *options;
   copy.capabilities = &caps;
   copy.refuse_unsupported_capabilities = true;
   take_descriptor_sizes(&copy, &device->physical->properties);
   // Errors are held back only if the caller can receive them; otherwise they would be neither
   // logged nor returned.
   translate_log log = {device, why && why_size, {}};
   copy.debug_callback = log_translation;
   copy.debug_callback_data = &log;
   copy.debug_callback_drops_info = true; // the device's log has no information level

   spirv_spec_list *spec_list = vk_spec_info_to_spirv(spec);
   // The front end counts words, not bytes: 84 bytes make 21 words, and a remainder below four
   // bytes is dropped.
   nir_shader_ir *shader = spirv_to_nir(code, (uint32_t)(size / 4), spec_list, (unsigned)stage,
                                        entry_point, &copy, nir_options);
   // The list is needed only during translation, so it is released here, ahead of the null test,
   // for success and refusal alike.
   spirv_spec_list_destroy(spec_list);
   if (!shader) {
      // The fixed text covers a refusal for which no error message was held, so the caller's
      // buffer is written in either case.
      if (why && why_size)
         snprintf(why, why_size, "%s", log.first_error[0] ? log.first_error : "the module was refused");
      return nullptr;
   }
   // Done before the clean-up passes. With a null mem_ctx this step is skipped and the caller
   // holds the shader directly.
   if (mem_ctx)
      memctx_reparent(mem_ctx, shader);
   shader->info.internal = internal;
   vk_spirv_run_cleanup_passes(shader);
   return shader;
}

vk_subgroup_limits vk_device_subgroup_limits(const vk_device_obj *device)
{
   const vk_property_table &p = device->physical->properties;
   // Positional: default, minimum and maximum must stay in the field order of vk_subgroup_limits.
   return {p.subgroupSize, p.minSubgroupSize, p.maxSubgroupSize};
}

void vk_subgroup_size_apply(nir_shader_ir *shader, const vk_subgroup_limits *limits,
                            uint32_t spirv_version, uint32_t required_size, bool allow_varying,
                            bool require_full)
{
   nir_shader_info &info = shader->info;
   // A required size wins over version and flags. The fields are 8 bits wide, so sizes must stay
   // below 256.
   if (required_size) {
      info.api_subgroup_size = info.max_subgroup_size = info.min_subgroup_size =
         (uint8_t)required_size;
   } else if (spirv_version < 0x10600 && !allow_varying && limits->default_size) {
      info.api_subgroup_size = info.max_subgroup_size = (uint8_t)limits->default_size;
      if (require_full)
         info.min_subgroup_size = (uint8_t)limits->default_size;
   }
   // A zero maximum means that no range is known; clamping to it would set the shader's maximum to
   // 0. The bounds only move inwards: with a device range of 8 to 32, a shader left at 1 to 128
   // becomes 8 to 32, while a fixed 16 stays. The API size is not clamped.
   if (limits->max_size) {
      if (info.max_subgroup_size > limits->max_size)
         info.max_subgroup_size = (uint8_t)limits->max_size;
      if (info.min_subgroup_size < limits->min_size)
         info.min_subgroup_size = (uint8_t)limits->min_size;
   }
}

namespace {

// Shared by the two ways a stage can lack code: no extension chain at all, or a chain with neither
// ready IR nor an inline module.
VkResult no_module(vk_device_obj *device)
{
   return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_PIPELINE_REPORT_FILE, __LINE__,
                                 "No shader module provided");
}

// A ready IR is cloned as it stands: no subgroup rule, no view-index rewrite.
VkResult take_ready_ir(vk_device_obj *device, const nir_shader_ir *ready,
                       const nir_compiler_options *nir_options, void *mem_ctx,
                       nir_shader_ir **out)
{
   // The source IR stays untouched with its owner, so it can serve further pipelines; only the
   // clone belongs to mem_ctx.
   nir_shader_ir *clone = nir_shader_clone(mem_ctx, ready);
   if (!clone)
      return vk_report_result_error(device, VK_ERROR_OUT_OF_HOST_MEMORY, VK_PIPELINE_REPORT_FILE,
                                    __LINE__, nullptr);
   // The clone takes the compiler options of this compile in place of those the ready IR was built
   // with.
   clone->options = nir_options;
   *out = clone;
   return VK_SUCCESS;
}

} // namespace

// Looks for the stage's code in a fixed order: the module handle, a ready-IR record in the chain,
// then an inline module. Ready IR returns at once; SPIR-V goes on through translation, the
// subgroup-size rule and the view-index rewrite. *out is written only on success.
VkResult vk_stage_to_nir(vk_device_obj *device, uint64_t pipeline_flags,
                         const VkPipelineShaderStageCreateInfo *stage,
                         const spirv_to_nir_options *options,
                         const nir_compiler_options *nir_options, void *mem_ctx,
                         nir_shader_ir **out)
{
   const uint32_t *code = nullptr;
   size_t size = 0;
   // A copy, because the module's digest belongs to this stage alone and must not stick in the
   // caller's options.
   spirv_to_nir_options with_digest = *options;
   if (const vk_shader_module_obj *module = vk_shader_module_from_handle(stage->module)) {
      if (module->nir)
         return take_ready_ir(device, module->nir, nir_options, mem_ctx, out);
      code = module->code;
      size = module->size;
      // The module's hash is the digest of its words whole: the front end need not hash them
      // again on every compile.
      if (size % 4 == 0)
         with_digest.source_blake3 = module->hash;
   } else {
      if (!stage->pNext)
         return no_module(device);
      const auto *ready =
         vk_chain_find<vk_stage_ir_create_info>(stage->pNext, VK_STRUCTURE_TYPE_STAGE_IR_CREATE_INFO);
      // A record whose IR is null does not end the search; the inline module is tried next.
      if (ready && ready->nir)
         return take_ready_ir(device, ready->nir, nir_options, mem_ctx, out);
      const auto *inline_module = vk_chain_find<VkShaderModuleCreateInfo>(
         stage->pNext, VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
      if (!inline_module)
         return no_module(device);
      code = inline_module->pCode;
      size = inline_module->codeSize;
   }

   // Needs no initial value: it is read only after a null return, and with a non-zero size the
   // translation then has always written it.
   char why[256];
   nir_shader_ir *shader =
      vk_spirv_translate(device, code, size, ir_stage_of(stage->stage), stage->pName,
                         stage->pSpecializationInfo, &with_digest, nir_options, false, mem_ctx, why,
                         sizeof(why));
   if (!shader)
      return vk_report_result_error(device, VK_ERROR_UNKNOWN, VK_PIPELINE_REPORT_FILE, __LINE__,
                                    "spirv_to_nir failed: %s", why);

   const auto *required = vk_chain_find<VkPipelineShaderStageRequiredSubgroupSizeCreateInfo>(
      stage->pNext, VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO);
   const vk_subgroup_limits limits = vk_device_subgroup_limits(device);
   // The version comes from the same words that were translated. A missing required-size record
   // passes 0, which means no fixed size.
   vk_subgroup_size_apply(
      shader, &limits, vk_spirv_version_word(code, size),
      required ? required->requiredSubgroupSize : 0,
      stage->flags & VK_PIPELINE_SHADER_STAGE_CREATE_ALLOW_VARYING_SUBGROUP_SIZE_BIT,
      stage->flags & VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT);
   if (pipeline_flags & VK_PIPELINE_CREATE_VIEW_INDEX_FROM_DEVICE_INDEX_BIT)
      nir_pass_view_index_from_device_index(shader);
   *out = shader;
   return VK_SUCCESS;
}
