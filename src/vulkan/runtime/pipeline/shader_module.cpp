// Shader modules and their identifiers.
#include <cstring>

#include "util/os/blake3_digest.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/pipeline/shader_module.h"

// The record and a copy of the code share one allocation, with the code right behind the record.
// One vk_obj_delete therefore releases both, and the caller's pCode may go away once this returns.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateShaderModule(VkDevice device_handle,
                                                             const VkShaderModuleCreateInfo *pCreateInfo,
                                                             const VkAllocationCallbacks *pAllocator,
                                                             VkShaderModule *pShaderModule)
{
   vk_device_obj *device = vk_device_from_handle(device_handle);
   // Code sizes travel in a 32-bit field.
   if (pCreateInfo->codeSize > UINT32_MAX - sizeof(vk_shader_module_obj))
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   auto *module = (vk_shader_module_obj *)vk_obj_new(device, pAllocator,
                                                     sizeof(vk_shader_module_obj) + pCreateInfo->codeSize,
                                                     VK_OBJECT_TYPE_SHADER_MODULE);
   if (!module)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   module->nir = nullptr;
   module->size = (uint32_t)pCreateInfo->codeSize;
   uint32_t *code = (uint32_t *)(module + 1);
   // An empty module skips the copy, so pCode is not read when codeSize is 0.
   if (pCreateInfo->codeSize)
      memcpy(code, pCreateInfo->pCode, pCreateInfo->codeSize);
   module->code = code;
   // Only the code bytes are hashed, so modules with equal code have equal identifiers, whatever
   // device or allocator made them.
   util_blake3_digest(code, pCreateInfo->codeSize, module->hash);
   module->base.client_visible = 1;
   *pShaderModule = vk_obj_to_handle<VkShaderModule>(module);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyShaderModule(VkDevice device_handle, VkShaderModule shaderModule,
                                                          const VkAllocationCallbacks *pAllocator)
{
   vk_shader_module_obj *module = vk_shader_module_from_handle(shaderModule);
   // Destroying VK_NULL_HANDLE is allowed in Vulkan and does nothing here.
   if (module)
      vk_obj_delete(vk_device_from_handle(device_handle), pAllocator, module);
}

// Returns the hash stored at creation, so no code is read or hashed again.
VKAPI_ATTR void VKAPI_CALL vk_generic_GetShaderModuleIdentifierEXT(VkDevice, VkShaderModule shaderModule,
                                                                   VkShaderModuleIdentifierEXT *pIdentifier)
{
   const vk_shader_module_obj *module = vk_shader_module_from_handle(shaderModule);
   pIdentifier->identifierSize = VK_SHADER_MODULE_IDENTIFIER_SIZE;
   memcpy(pIdentifier->identifier, module->hash, VK_SHADER_MODULE_IDENTIFIER_SIZE);
}

// Gives the identifier a module would have without creating one. It must hash exactly the bytes
// that vk_generic_CreateShaderModule hashes, or the two identifiers of the same code would differ.
VKAPI_ATTR void VKAPI_CALL vk_generic_GetShaderModuleCreateInfoIdentifierEXT(
   VkDevice, const VkShaderModuleCreateInfo *pCreateInfo, VkShaderModuleIdentifierEXT *pIdentifier)
{
   pIdentifier->identifierSize = VK_SHADER_MODULE_IDENTIFIER_SIZE;
   util_blake3_digest(pCreateInfo->pCode, pCreateInfo->codeSize, pIdentifier->identifier);
}
