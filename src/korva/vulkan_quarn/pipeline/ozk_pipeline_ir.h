// A pipeline stage's shader IR: made from its SPIR-V (or found in the pipeline cache under the
// stage hash) and lowered by the driver's passes before the back end compiles it.
#pragma once

#include <cstdint>

#include "compiler/spirv/nir_spirv.h"
#include "korva/vulkan_quarn/pipeline/ozk_stage_prep.h"
#include "vulkan/vulkan.h"

struct nir_shader_ir;
struct ozk_physdev;
struct ozk_pipe_layout;
struct ozk_pipe_stage_state;
struct ozk_pipeline_obj;
struct vk_pipeline_cache_obj;

// The buffer formats and front-end options (ozk_stage_prep.h) of the device's stages.
ozk_stage_buffer_formats ozk_stage_buffer_formats_for(const ozk_physdev *pdev, uint32_t robust);
spirv_to_nir_options ozk_stage_spirv_options(const ozk_physdev *pdev, uint32_t robust);

// The stage's IR: from the cache under the stage hash as it was stored, else translated from
// its SPIR-V (module, entry point and specialization constants of the stage's create info)
// with the stage's front-end options and prepared by ozk_stage_ir_after_front_end, then stored
// under the stage hash. Null when the front end refused
// the module; the reason has gone to the device's messengers then.
nir_shader_ir *ozk_pipeline_stage_to_ir(ozk_pipeline_obj *pipeline, vk_pipeline_cache_obj *cache,
                                        void *mem_ctx, ozk_pipe_stage_state *stage);

// The driver's lowering of a stage's IR (sample positions in fragment coordinates, input
// attachments, multiview, the shader info, the storage-image format check, explicit memory
// access, the pipeline layout, uniform-buffer loads, non-uniform access, the push-constant
// layout and shared memory, zero-filled when the shader asks), in that order. On success the record's
// IR is the lowered one and its bind map and program data carry the layout's results.
VkResult ozk_pipeline_lower_ir(ozk_pipeline_obj *pipeline, void *mem_ctx, ozk_pipe_stage_state *stage,
                               const ozk_pipe_layout *layout);
