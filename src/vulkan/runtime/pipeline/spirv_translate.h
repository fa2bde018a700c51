// The runtime's road from a shader stage to the shader IR: the SPIR-V front end run with the
// device's capabilities and descriptor sizes, then a fixed clean-up so that every shader leaving
// here has one function, no returns or calls, stores for initialisers, split interface blocks,
// no unused interface variables and packed clip and cull distances.
#pragma once

#include <cstdint>

#include "compiler/spirv/nir_spirv.h"
#include "vulkan/runtime/pipeline/pipeline_stage.h"
#include "vulkan/vulkan.h"

struct nir_shader_ir;
struct nir_compiler_options;
struct nir_variable;
struct vk_device_obj;

// The file stage reports name: the reporting source file itself.
#define VK_PIPELINE_REPORT_FILE __FILE__

// The clean-up every translated stage gets: initialisers, returns and calls lowered, copies
// propagated, aggregate copies and IO blocks split, unused interface variables removed.
void vk_spirv_run_cleanup_passes(nir_shader_ir *shader);

// Translates size bytes of SPIR-V (stage: an IR stage) and runs the clean-up passes. The
// caller's options are copied; the copy takes the device's capabilities, descriptor sizes and
// debug log. A non-null mem_ctx becomes the shader's parent. Null when the front end refused the
// module: its reason (the capability or construct refused) is written to why when it is given,
// for the caller's report, and is otherwise logged on the device.
nir_shader_ir *vk_spirv_translate(vk_device_obj *device, const uint32_t *code, size_t size,
                                  int32_t stage, const char *entry_point,
                                  const VkSpecializationInfo *spec,
                                  const spirv_to_nir_options *options,
                                  const nir_compiler_options *nir_options, bool internal,
                                  void *mem_ctx, char *why = nullptr, size_t why_size = 0);

// The stage's IR under mem_ctx: from its module (SPIR-V or ready IR), an inline module create
// info, or a ready-IR record, with the subgroup-size rule and the view-index flag applied to
// translated SPIR-V.
VkResult vk_stage_to_nir(vk_device_obj *device, uint64_t pipeline_flags,
                         const VkPipelineShaderStageCreateInfo *stage,
                         const spirv_to_nir_options *options,
                         const nir_compiler_options *nir_options, void *mem_ctx,
                         nir_shader_ir **out);

// The SPIR-V version word (the module's second word), 0 for fewer than two words.
uint32_t vk_spirv_version_word(const uint32_t *code, size_t size);

// The physical-device subgroup sizes the subgroup-size rule reads.
struct vk_subgroup_limits {
   uint32_t default_size; // subgroupSize
   uint32_t min_size;     // minSubgroupSize
   uint32_t max_size;     // maxSubgroupSize
};
// Sets the shader's API, minimum and maximum subgroup sizes: a required size (0: none) fixes
// all three; else a module below SPIR-V 1.6 without the allow-varying flag takes the default
// size (as its minimum too with the require-full flag); then both bounds are clamped to the
// device's range.
void vk_subgroup_size_apply(nir_shader_ir *shader, const vk_subgroup_limits *limits,
                            uint32_t spirv_version, uint32_t required_size, bool allow_varying,
                            bool require_full);
vk_subgroup_limits vk_device_subgroup_limits(const vk_device_obj *device);

// The front end's debug callback (data: the device): warnings and errors go to the device's
// messengers, other levels are dropped.
void vk_spirv_debug_log(void *data, uint32_t level, uint32_t spirv_offset, const char *message);

// Whether the unused-variable removal may drop an unused interface variable: everything but
// transform-feedback outputs with explicit offsets.
bool vk_var_is_removable(nir_variable *var, void *data);
