// The executable queries of pipelines that hold several shaders: a pipeline's executables are
// those of its shaders concatenated in the order of its list (any record with a `shader`
// member: stage records, ray-tracing stage entries). Each shader reports its own executables.
#pragma once

#include <cstdint>

#include "vulkan/runtime/pipeline/shader_object.h"
#include "vulkan/vulkan.h"

// The number of executables of one shader (a count query).
uint32_t vk_shader_executable_count(vk_device_obj *device, const vk_shader_obj *shader);

// Properties of every shader of the list. Without an array the count is the total; with one
// each shader is offered the room left after the entries written so far, and a shader's
// failure (VK_INCOMPLETE when it ran out of room) ends the walk with *count the entries
// written before it.
template <typename Rec>
VkResult vk_pipeline_exec_properties(vk_device_obj *device, const Rec *list, uint32_t n,
                                     uint32_t *count, VkPipelineExecutablePropertiesKHR *out)
{
   const uint32_t capacity = *count;
   *count = 0;
   for (uint32_t i = 0; i < n; i++) {
      const vk_shader_obj *shader = list[i].shader;
      if (!shader)
         continue;
      if (!out) {
         *count += vk_shader_executable_count(device, shader);
         continue;
      }
      uint32_t local = capacity - *count;
      const VkResult r = shader->ops->get_executable_properties(device, shader, &local, out + *count);
      if (r != VK_SUCCESS)
         return r;
      *count += local;
   }
   return VK_SUCCESS;
}

// The shader of the list that holds the pipeline's executable *index, with *index turned into
// that shader's own index; null (past the last shader) when none does.
template <typename Rec>
const vk_shader_obj *vk_pipeline_exec_find(vk_device_obj *device, const Rec *list, uint32_t n,
                                           uint32_t *index)
{
   for (uint32_t i = 0; i < n; i++) {
      const vk_shader_obj *shader = list[i].shader;
      if (!shader)
         continue;
      const uint32_t here = vk_shader_executable_count(device, shader);
      if (*index < here)
         return shader;
      *index -= here;
   }
   return nullptr;
}

// The statistics or internal representations of one shader's executable; a null shader (an
// index past the pipeline's executables) gives none: *count 0 and VK_SUCCESS.
VkResult vk_shader_exec_statistics(vk_device_obj *device, const vk_shader_obj *shader,
                                   uint32_t executable, uint32_t *count,
                                   VkPipelineExecutableStatisticKHR *stats);
VkResult vk_shader_exec_internal_reprs(vk_device_obj *device, const vk_shader_obj *shader,
                                       uint32_t executable, uint32_t *count,
                                       VkPipelineExecutableInternalRepresentationKHR *reprs);
