// STAND-IN for the per-generation physical-device set-up; see gfx_hooks_stub.h. No generation
// writes timestamps or copies GPU data yet, so the hooks stay empty.

#include "korva/vulkan_quarn/stubs/gfx_hooks_stub.h"

#include "korva/vulkan_quarn/ozk_physdev.h"

void gfx7_setup_physical_device_hooks(ozk_physdev *pdev)
{
   pdev->cmd_emit_timestamp = nullptr;
   pdev->cmd_copy_gpu_data = nullptr;
}

void gfx75_setup_physical_device_hooks(ozk_physdev *pdev)
{
   gfx7_setup_physical_device_hooks(pdev);
}

void gfx8_setup_physical_device_hooks(ozk_physdev *pdev)
{
   gfx7_setup_physical_device_hooks(pdev);
}
