// Descriptor-heap mapping lowering: a shader written with descriptor sets and bindings is
// rewritten so that every texture, image and buffer access it names by set and binding reads
// its descriptor or data from the place the stage's VkShaderDescriptorSetAndBindingMappingInfoEXT
// maps it to; samplers that a mapping embeds are gathered into a list of sampler states.
#pragma once

#include <cstdint>

#include "vulkan/runtime/pipeline/sampler.h"
#include "vulkan/vulkan.h"

struct nir_shader_ir;
struct nir_variable;

// The distinct embedded sampler states in order of first use; the array (malloc'd, or null for
// none) belongs to the caller, who frees it with free().
struct vk_embedded_sampler_list {
   vk_sampler_state *samplers;
   uint32_t count;
};

// Bit of the options byte: accesses through a shader-record index without an array index are
// non-uniform.
inline constexpr uint8_t VK_HEAP_LOWER_RECORD_INDEX_NON_UNIFORM = 0x1;

// Rewrites the shader in place. With null mapping info only accesses into heap variables are
// rewritten. options may be null. True when anything changed.
bool vk_lower_descriptor_heap_mappings(nir_shader_ir *shader,
                                       const VkShaderDescriptorSetAndBindingMappingInfoEXT *info,
                                       const uint8_t *options, vk_embedded_sampler_list *out);

// The first mapping of the set whose binding range holds the binding and whose resource mask
// shares a bit with the type; null for none. A mapping of no bindings holds none.
const VkDescriptorSetAndBindingMappingEXT *
vk_heap_find_mapping(const VkShaderDescriptorSetAndBindingMappingInfoEXT *info, uint32_t set,
                     uint32_t binding, uint32_t resource_type);

// The resource-type bit (VkSpirvResourceTypeFlagBitsEXT) of a uniform or image variable of an
// opaque type, from its type and access; 0 for other variables.
uint32_t vk_heap_var_resource_type(const nir_variable *var);

uint32_t vk_sampler_state_hash(const void *state);
bool vk_sampler_state_equal(const void *a, const void *b);
