// The initial hardware state of the device's generation.
#include "korva/vulkan_quarn/genX/genX_state.h"
#include "korva/vulkan_quarn/device/ozk_device.h"

VkResult ozk_device_submit_initial_state(ozk_logical_device *device)
{
   switch (device->info->verx10) {
   case 75: return gfx75_submit_initial_device_state(device);
   case 80: return gfx8_submit_initial_device_state(device);
   default: return gfx7_submit_initial_device_state(device);
   }
}
