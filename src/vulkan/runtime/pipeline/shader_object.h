// Shader objects and the self-checking shader-binary format. The runtime compiles, serializes
// and binds nothing itself: a driver that installs a table of device shader operations in its
// device record does that work, under the contract of the table below. A device without the
// table refuses every command of this file.
#pragma once

#include <cstdint>

#include "compiler/spirv/nir_spirv.h"
#include "util/containers/blob.h"
#include "vulkan/runtime/pipeline/heap_mapping_lower.h"
#include "vulkan/runtime/pipeline/pipeline_cache.h"
#include "vulkan/runtime/pipeline/pipeline_stage.h"
#include "vulkan/vulkan.h"

struct nir_compiler_options;
struct nir_shader_ir;
struct vk_command_buffer_obj;
struct vk_device_obj;
struct vk_dyn_gfx_state;
struct vk_feature_table;
struct vk_gfx_pipeline_state;
struct vk_physical_device_obj;
struct vk_set_layout_obj;
struct vk_shader_obj;

// The operations of one kind of compiled shader.
struct vk_shader_ops {
   void (*destroy)(vk_device_obj *device, vk_shader_obj *shader, const VkAllocationCallbacks *alloc);
   bool (*serialize)(vk_device_obj *device, const vk_shader_obj *shader, blob_buffer *blob);
   VkResult (*get_executable_properties)(vk_device_obj *device, const vk_shader_obj *shader,
                                         uint32_t *count, VkPipelineExecutablePropertiesKHR *props);
   VkResult (*get_executable_statistics)(vk_device_obj *device, const vk_shader_obj *shader,
                                         uint32_t executable, uint32_t *count,
                                         VkPipelineExecutableStatisticKHR *stats);
   VkResult (*get_internal_representations)(vk_device_obj *device, const vk_shader_obj *shader,
                                            uint32_t executable, uint32_t *count,
                                            VkPipelineExecutableInternalRepresentationKHR *reprs);
};

// A shader made by the device's compile or deserialize operation. A shader kept in a pipeline
// cache is handled through its embedded cache entry.
struct vk_shader_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_SHADER_EXT
   const vk_shader_ops *ops;
   int32_t stage; // IR stage
   uint64_t stack_size, scratch_size;
   uint32_t ray_queries;
   vk_cache_entry cache;
   uint8_t key[32];
};

inline vk_shader_obj *vk_shader_from_handle(VkShaderEXT shader)
{
   return vk_obj_from_handle<vk_shader_obj>(shader);
}
inline vk_shader_obj *vk_shader_from_cache_entry(vk_cache_entry *entry)
{
   return entry ? (vk_shader_obj *)((char *)entry - offsetof(vk_shader_obj, cache)) : nullptr;
}

// One shader handed to the device's compile operation; the IR passes to it.
struct vk_shader_compile_info {
   int32_t stage;
   uint32_t flags;          // VkShaderCreateFlagsEXT
   uint64_t rt_flags;       // ray-tracing pipeline flags (0 for other stages)
   uint32_t next_stage_mask; // VkShaderStageFlags
   nir_shader_ir *nir;
   const vk_robustness_state *robustness;
   uint32_t set_layout_count;
   vk_set_layout_obj *const *set_layouts;
   uint32_t embedded_sampler_count;
   const vk_sampler_state *embedded_samplers;
   uint32_t push_range_count;
   const VkPushConstantRange *push_ranges;
};

// The device's shader operations, in slot order. Slots 2 and 3 may be null.
struct vk_device_shader_ops {
   const nir_compiler_options *(*nir_options)(vk_physical_device_obj *pdev, int32_t stage,
                                              const vk_robustness_state *robustness);
   spirv_to_nir_options (*spirv_options)(vk_physical_device_obj *pdev, int32_t stage,
                                         const vk_robustness_state *robustness);
   void (*preprocess)(vk_physical_device_obj *pdev, nir_shader_ir *nir,
                      const vk_robustness_state *robustness);
   uint32_t (*rt_link_mask)(vk_physical_device_obj *pdev, uint32_t group_stages);
   void (*hash_state)(vk_physical_device_obj *pdev, const vk_gfx_pipeline_state *state,
                      const vk_feature_table *features, uint32_t stages, uint8_t out[32]);
   VkResult (*compile)(vk_device_obj *device, uint32_t count, vk_shader_compile_info *infos,
                       const vk_gfx_pipeline_state *state, const vk_feature_table *features,
                       const VkAllocationCallbacks *alloc, vk_shader_obj **out);
   VkResult (*deserialize)(vk_device_obj *device, blob_cursor *cursor, uint32_t binary_version,
                           const VkAllocationCallbacks *alloc, vk_shader_obj **out);
   void (*group_handle)(vk_device_obj *device, uint32_t group_type, vk_shader_obj *const *shaders,
                        uint32_t count, void *out);
   void (*capture_replay_handle)(vk_device_obj *device, vk_shader_obj *const *shaders,
                                 uint32_t count, void *out);
   void (*set_capture_replay_group)(vk_device_obj *device, uint32_t group_type, uint32_t count,
                                    vk_shader_obj *const *shaders, const void *handle);
   void (*bind_shaders)(vk_command_buffer_obj *cmd, uint32_t count, const int32_t *stages,
                        vk_shader_obj *const *shaders);
   void (*set_dynamic_graphics_state)(vk_command_buffer_obj *cmd, const vk_dyn_gfx_state *state);
   void (*bind_rt_state)(vk_command_buffer_obj *cmd, uint64_t scratch_size, uint32_t ray_queries,
                         const uint8_t *dynamic_descriptor_starts);
   void (*set_stack_size)(vk_command_buffer_obj *cmd, uint64_t stack_size);
};

// ---- The shader-binary blob --------------------------------------------------------------------

inline constexpr uint32_t VK_SHADER_BINARY_HEADER_SIZE = 80;
inline constexpr char VK_SHADER_BINARY_MAGIC[16] = "ZornVkShaderBin";
// The file shader-object reports name: the reporting source file itself.
#define VK_SHADER_REPORT_FILE __FILE__

// The 80-byte header, little-endian, in this order.
struct vk_shader_binary_header {
   char magic[16];
   uint32_t driver_id;
   uint8_t uuid[VK_UUID_SIZE];
   uint32_t version;
   uint64_t size; // of the whole blob
   uint8_t checksum[32];
};
static_assert(sizeof(vk_shader_binary_header) == VK_SHADER_BINARY_HEADER_SIZE);

// Checks a blob against the physical device: size, magic, driver, UUID, version (older ones
// pass), size field and checksum. VK_SUCCESS with the blob's version, else
// VK_ERROR_INCOMPATIBLE_SHADER_BINARY_EXT (reported on the device, line by check).
VkResult vk_shader_binary_check(vk_device_obj *device, const void *code, size_t size,
                                uint32_t *version);
// Writes one blob of the shader into the blob buffer (a counting blob only measures it).
VkResult vk_shader_serialize_binary(vk_device_obj *device, const vk_shader_obj *shader,
                                    blob_buffer *blob);

// ---- Stages ------------------------------------------------------------------------------------

// Difference of the IR stages' places in the linking order: compute, vertex, tessellation
// control and evaluation, geometry, task, mesh, fragment.
int vk_stage_order_compare(int32_t a, int32_t b);
struct vk_stage_index {
   int32_t stage;
   uint32_t index;
};
int vk_stage_index_compare(const void *a, const void *b);

// The IR of a shader create info with SPIR-V code (translated, subgroup sizes, the device's
// preprocess, the heap-mapping lowering), or null.
nir_shader_ir *vk_shader_info_to_nir(vk_device_obj *device, const VkShaderCreateInfoEXT *info,
                                     const vk_robustness_state *robustness,
                                     vk_embedded_sampler_list *samplers);

// The device's compile, then (with ZORN_VK_VALIDATE_SHADER_BINARIES) a round trip of every
// shader through its binary.
VkResult vk_shader_compile(vk_device_obj *device, uint32_t count, vk_shader_compile_info *infos,
                           const vk_gfx_pipeline_state *state, const vk_feature_table *features,
                           const VkAllocationCallbacks *alloc, vk_shader_obj **out);

// Unbinds the pipeline stages in the mask (IR-stage bits) that a pipeline bound: any graphics
// stage unbinds every graphics stage the device supports, the compute bit the compute stage.
void vk_cmd_unbind_pipeline_stages(vk_command_buffer_obj *cmd, uint32_t stage_mask);
// The graphics stages the physical device supports, in binding order: vertex, tessellation
// control and evaluation, geometry, task, mesh (each when supported), fragment; their count.
uint32_t vk_gfx_supported_stages(const vk_physical_device_obj *pdev, int32_t stages[8]);
// Binds no shader to every graphics stage the device supports and clears their bound bits.
void vk_gfx_unbind_stages(vk_command_buffer_obj *cmd);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateShadersEXT(VkDevice device, uint32_t createInfoCount,
                                                           const VkShaderCreateInfoEXT *pCreateInfos,
                                                           const VkAllocationCallbacks *pAllocator,
                                                           VkShaderEXT *pShaders);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyShaderEXT(VkDevice device, VkShaderEXT shader,
                                                       const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_GetShaderBinaryDataEXT(VkDevice device, VkShaderEXT shader,
                                                                 size_t *pDataSize, void *pData);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBindShadersEXT(VkCommandBuffer commandBuffer,
                                                        uint32_t stageCount,
                                                        const VkShaderStageFlagBits *pStages,
                                                        const VkShaderEXT *pShaders);
