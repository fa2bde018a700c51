// STAND-IN for the per-generation physical-device set-up of the command-buffer code, which is
// not in the tree yet: one copy per generation, as that code gives them. Remove when it lands.
#pragma once

struct ozk_physdev;

void gfx7_setup_physical_device_hooks(ozk_physdev *pdev);
void gfx75_setup_physical_device_hooks(ozk_physdev *pdev);
void gfx8_setup_physical_device_hooks(ozk_physdev *pdev);
