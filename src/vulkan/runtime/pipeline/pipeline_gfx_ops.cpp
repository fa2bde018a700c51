// The graphics kind's pipeline operations: executables over the stored stages (vertex first,
// fragment last), binding through the device's shader operations, and a stage's shader.
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/pipeline/pipeline_exec.h"
#include "vulkan/runtime/pipeline/pipeline_gfx.h"
#include "vulkan/runtime/pipeline/shader_object.h"

namespace {

const vk_gfx_pipeline_obj *gfx(const vk_pipeline_obj *pipeline)
{
   // The cast relies on base being the first member of vk_gfx_pipeline_obj. Nothing checks the
   // bind point, so the caller must pass a graphics pipeline.
   return reinterpret_cast<const vk_gfx_pipeline_obj *>(pipeline);
}

} // namespace

VkResult vk_gfx_pipeline_get_exec_properties(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                             uint32_t *count,
                                             VkPipelineExecutablePropertiesKHR *props)
{
   const vk_gfx_pipeline_obj *p = gfx(pipeline);
   return vk_pipeline_exec_properties(device, p->stages, p->stage_count, count, props);
}

VkResult vk_gfx_pipeline_get_exec_statistics(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                             uint32_t executable, uint32_t *count,
                                             VkPipelineExecutableStatisticKHR *stats)
{
   const vk_gfx_pipeline_obj *p = gfx(pipeline);
   // The index is passed by address: the call below uses whatever value vk_pipeline_exec_find
   // leaves in it, together with the shader found.
   const vk_shader_obj *shader = vk_pipeline_exec_find(device, p->stages, p->stage_count, &executable);
   return vk_shader_exec_statistics(device, shader, executable, count, stats);
}

VkResult vk_gfx_pipeline_get_internal_reprs(vk_device_obj *device, vk_pipeline_obj *pipeline,
                                            uint32_t executable, uint32_t *count,
                                            VkPipelineExecutableInternalRepresentationKHR *reprs)
{
   const vk_gfx_pipeline_obj *p = gfx(pipeline);
   const vk_shader_obj *shader = vk_pipeline_exec_find(device, p->stages, p->stage_count, &executable);
   return vk_shader_exec_internal_reprs(device, shader, executable, count, reprs);
}

vk_shader_obj *vk_gfx_pipeline_get_shader(vk_pipeline_obj *pipeline, int32_t stage)
{
   const vk_gfx_pipeline_obj *p = gfx(pipeline);
   // Records are in linking order, not indexed by stage number, hence the search. The returned
   // pointer carries no new reference, and it is null both for an absent stage and for a record
   // without a shader.
   for (uint32_t i = 0; i < p->stage_count; i++)
      if (p->stages[i].stage == stage)
         return p->stages[i].shader;
   return nullptr;
}

void vk_gfx_pipeline_bind(vk_command_buffer_obj *cmd, vk_pipeline_obj *pipeline)
{
   // A null pipeline has no stages or dynamic state to read, so it must be handled before anything
   // below.
   if (!pipeline) {
      vk_gfx_unbind_stages(cmd);
      return;
   }
   const vk_device_shader_ops *ops = cmd->base.device->shader_ops;
   int32_t stages[8];
   vk_shader_obj *shaders[8];
   const uint32_t n = vk_gfx_supported_stages(cmd->base.device->physical, stages);
   for (uint32_t i = 0; i < n; i++) {
      // Stages the pipeline lacks are passed as null instead of being left out. Binding vertex and
      // fragment after a pipeline that also had geometry thus replaces the old geometry shader
      // with none.
      shaders[i] = vk_gfx_pipeline_get_shader(pipeline, stages[i]);
      // The bit is set for each supported stage, even one that receives a null shader.
      cmd->bound_stages |= 1u << stages[i];
   }
   ops->bind_shaders(cmd, n, stages, shaders);
   // This record is filled only for pipelines that are not libraries, so a library must not be
   // bound.
   ops->set_dynamic_graphics_state(cmd, &gfx(pipeline)->dynamic);
}

// The initializers are positional and must follow the member order of vk_pipeline_ops.
const vk_pipeline_ops vk_gfx_pipeline_ops = {
   vk_gfx_pipeline_destroy,
   vk_gfx_pipeline_get_exec_properties,
   vk_gfx_pipeline_get_exec_statistics,
   vk_gfx_pipeline_get_internal_reprs,
   vk_gfx_pipeline_bind,
   vk_gfx_pipeline_get_shader,
};
