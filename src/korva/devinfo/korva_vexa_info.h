// The older kernel driver's (`vexa`) back-end of the device description: what only the kernel
// knows (timestamp frequency, revision, fused topology, memory regions, GTT and aperture sizes,
// kernel capabilities), completing a description filled from the PCI-id table.
#pragma once

#include "korva/devinfo/korva_device_info.h"

// True when the description is complete, false when the device cannot be used.
bool korva_vexa_get_device_info(int fd, korva_device_info *devinfo);

// The memory regions; with update set only the free amounts change.
bool korva_vexa_query_memory_regions(korva_device_info *devinfo, int fd, bool update);
