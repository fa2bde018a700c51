// Write-back and eviction of the CPU cache lines of a memory range that a device reads or writes
// without cache coherence. CLFLUSHOPT is used when the processor has it, CLFLUSH otherwise.
#pragma once

#include <stddef.h>

// Writes back every cache line of the range; no fence.
void util_cache_flush_range(void *addr, size_t size);
// A full fence, then as util_cache_flush_range (with another fence after on the CLFLUSHOPT path).
void util_cache_flush_range_fenced(void *addr, size_t size);
// Writes back and evicts the lines of the range, so that later reads see what the device wrote.
void util_cache_invalidate_range(void *addr, size_t size);
// CLFLUSHOPT of every line of the range.
void util_cache_flush_range_opt(void *addr, size_t size);
