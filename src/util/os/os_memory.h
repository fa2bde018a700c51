// Memory and page-size queries.
#pragma once

#include <stdint.h>

// Physical memory in bytes; false when the system does not say.
bool util_sys_total_memory(uint64_t *bytes);
// "MemAvailable" of /proc/meminfo in bytes; false when it cannot be read.
bool util_sys_available_memory(uint64_t *bytes);
// The page size in bytes; false when the system does not say.
bool util_sys_page_size(uint64_t *bytes);
