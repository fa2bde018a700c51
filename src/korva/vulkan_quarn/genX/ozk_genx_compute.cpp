// The compute pipeline packing of the device's generation.
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/pipeline/ozk_pipeline.h"

// Chooses the packing function by the device's verx10: 75 and 80 have their own, and any other
// value takes the generation 7 one.
void ozk_compute_pipeline_emit(ozk_compute_pipeline *pipeline)
{
   switch (pipeline->base.device->info->verx10) {
   case 75: gfx75_compute_pipeline_emit(pipeline); break;
   case 80: gfx8_compute_pipeline_emit(pipeline); break;
   default: gfx7_compute_pipeline_emit(pipeline); break;
   }
}
