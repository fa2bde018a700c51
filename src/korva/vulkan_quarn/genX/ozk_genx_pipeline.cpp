// The graphics pipeline packing of the device's generation.
#include "korva/vulkan_quarn/genX/genX_pipeline.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"

// Chooses the packing function by the device's verx10 and hands it the pipeline and state
// unchanged; values other than 75 and 80 take the generation 7 one.
void ozk_graphics_pipeline_emit(ozk_graphics_pipeline *pipeline, const vk_gfx_pipeline_state *state)
{
   switch (pipeline->base.device->info->verx10) {
   case 75: gfx75_graphics_pipeline_emit(pipeline, state); break;
   case 80: gfx8_graphics_pipeline_emit(pipeline, state); break;
   default: gfx7_graphics_pipeline_emit(pipeline, state); break;
   }
}
