// Executable queries shared by the pipeline kinds (see the header).
#include "vulkan/runtime/pipeline/pipeline_exec.h"

// With a null array the shader just fills in n. A failed query counts as 0 executables, so
// vk_pipeline_exec_find passes over such a shader without taking anything off the index.
uint32_t vk_shader_executable_count(vk_device_obj *device, const vk_shader_obj *shader)
{
   uint32_t n = 0;
   if (shader->ops->get_executable_properties(device, shader, &n, nullptr) != VK_SUCCESS)
      return 0;
   return n;
}

VkResult vk_shader_exec_statistics(vk_device_obj *device, const vk_shader_obj *shader,
                                   uint32_t executable, uint32_t *count,
                                   VkPipelineExecutableStatisticKHR *stats)
{
   // *count can hold the caller's array capacity on entry, so it must be overwritten even though
   // there is no shader to ask.
   if (!shader) {
      *count = 0;
      return VK_SUCCESS;
   }
   return shader->ops->get_executable_statistics(device, shader, executable, count, stats);
}

VkResult vk_shader_exec_internal_reprs(vk_device_obj *device, const vk_shader_obj *shader,
                                       uint32_t executable, uint32_t *count,
                                       VkPipelineExecutableInternalRepresentationKHR *reprs)
{
   if (!shader) {
      *count = 0;
      return VK_SUCCESS;
   }
   return shader->ops->get_internal_representations(device, shader, executable, count, reprs);
}
