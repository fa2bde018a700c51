// vk_shader_module_obj: a shader module with a copy of its code and the code's BLAKE3 hash,
// which is also the module's identifier.
#pragma once

#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct nir_shader_ir;

inline constexpr uint32_t VK_SHADER_MODULE_IDENTIFIER_SIZE = 32;

struct vk_shader_module_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_SHADER_MODULE
   nir_shader_ir *nir; // ready IR; nothing in this system sets it
   uint8_t hash[VK_SHADER_MODULE_IDENTIFIER_SIZE];
   uint32_t size; // code bytes, stored right behind the record
   const uint32_t *code;
};

inline vk_shader_module_obj *vk_shader_module_from_handle(VkShaderModule module)
{
   return vk_obj_from_handle<vk_shader_module_obj>(module);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateShaderModule(VkDevice device,
                                                             const VkShaderModuleCreateInfo *pCreateInfo,
                                                             const VkAllocationCallbacks *pAllocator,
                                                             VkShaderModule *pShaderModule);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyShaderModule(VkDevice device, VkShaderModule shaderModule,
                                                          const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetShaderModuleIdentifierEXT(VkDevice device,
                                                                   VkShaderModule shaderModule,
                                                                   VkShaderModuleIdentifierEXT *pIdentifier);
VKAPI_ATTR void VKAPI_CALL vk_generic_GetShaderModuleCreateInfoIdentifierEXT(
   VkDevice device, const VkShaderModuleCreateInfo *pCreateInfo, VkShaderModuleIdentifierEXT *pIdentifier);
