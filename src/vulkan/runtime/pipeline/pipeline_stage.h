// What decides a pipeline stage's compiled result: the stage hash that drivers key their cached
// shaders on, and the stage's effective robustness behaviour.
#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

struct vk_device_obj;
struct nir_shader_ir;

// A pNext record that hands a stage a ready shader IR instead of SPIR-V (a private structure
// type: nothing in this system builds one, callers may).
inline constexpr VkStructureType VK_STRUCTURE_TYPE_STAGE_IR_CREATE_INFO = (VkStructureType)1000290001;
struct vk_stage_ir_create_info {
   VkStructureType sType;
   const void *pNext;
   nir_shader_ir *nir;
};

// Hashed byte for byte, so its bytes are a format: four behaviours, two null-descriptor bytes
// and two zero bytes.
struct vk_robustness_state {
   uint32_t storage_buffers; // VkPipelineRobustnessBufferBehavior
   uint32_t uniform_buffers;
   uint32_t vertex_inputs;
   uint32_t images; // VkPipelineRobustnessImageBehavior
   uint8_t null_uniform_buffer_descriptor;
   uint8_t null_storage_buffer_descriptor;
   uint8_t zero[2];
};
static_assert(sizeof(vk_robustness_state) == 20);

// The device's defaults, from its enabled robustness features.
void vk_device_robustness_defaults(const vk_device_obj *device, vk_robustness_state *out);
// The defaults, overridden member by member by the first VkPipelineRobustnessCreateInfo of the
// stage's chain, or when that has none, of the pipeline's; members of 0 keep the default.
void vk_stage_robustness_resolve(const vk_robustness_state *defaults, vk_robustness_state *out,
                                 const void *pipeline_chain, const void *stage_chain);

// BLAKE3 of the stage: the create flags that change code (bits 3 and 41), the stage's flags and
// bit, its code (module hash, inline SPIR-V or module identifier), the robustness record when
// given, the entry point, the specialization, the descriptor mapping and the required subgroup
// size.
void vk_stage_hash(uint64_t pipeline_flags, const VkPipelineShaderStageCreateInfo *stage,
                   const vk_robustness_state *robustness, uint8_t out[32]);
// BLAKE3 of the stage hash: the form drivers key per-stage cache entries on.
void vk_stage_hash_digest(uint64_t pipeline_flags, const VkPipelineShaderStageCreateInfo *stage,
                          const vk_robustness_state *robustness, uint8_t out[32]);
