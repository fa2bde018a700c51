// The 32-byte digest by which a shader's descriptor-heap mapping info enters its stage hash.
#pragma once

#include <cstdint>

#include "vulkan/vulkan.h"

void vk_heap_mapping_digest(const VkShaderDescriptorSetAndBindingMappingInfoEXT *info, uint8_t out[32]);
