// Device probing: the complete description of the GPU behind a DRM file descriptor, the memory
// refresh, and which kernel driver owns a descriptor.
#pragma once

#include "korva/devinfo/korva_device_info.h"

// Fills the description, or refuses the device (false). A generation bound of 0 or less means
// no bound; the driver passes 7 and 8.
bool korva_device_info_from_fd(int fd, korva_device_info *devinfo, int min_ver, int max_ver);

// Brings the free-memory figures up to date; false leaves the description unchanged.
bool korva_device_info_refresh_memory(korva_device_info *devinfo, int fd);

korva_kmd_type korva_get_kmd_type(int fd);
