// The newer kernel driver's (`zq`) back-end of the device description: memory regions,
// configuration, the main GT's timestamp frequency and IP version, the hardware-configuration
// blob and the GT topology, all read through two-step device queries.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "korva/devinfo/korva_device_info.h"

// True when the description is complete, false when the device cannot be used.
bool korva_zq_get_device_info(int fd, korva_device_info *devinfo);

// The memory regions; with update set only the free amounts change.
bool korva_zq_query_memory_regions(int fd, korva_device_info *devinfo, bool update);

// Replaces the topology: geometry-subslice mask bytes (geom_bytes of them), the EU mask every
// present subslice gets, and the kernel's L3 bank count.
void korva_zq_apply_topology(korva_device_info *devinfo, const uint8_t *geom_mask, size_t geom_bytes,
                             uint64_t eu_mask, int l3_banks);
