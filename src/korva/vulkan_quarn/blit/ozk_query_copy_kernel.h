// The compute kernel that copies query results where the command streamer cannot compute them
// (generation 7 has no MI_MATH): one invocation per query reads the query's slot (its 64-bit
// availability word, then per value a begin and an end snapshot, value v's at byte 8 + 16 * v
// and 16 + 16 * v) through binding-table entry 0 and writes end - begin per value, and the
// availability word after them, through entry 1.
#pragma once

#include <cstdint>

struct blorp_batch;
struct blorp_params;

// The kernel's inputs, at the start of the operation's inputs record.
struct ozk_query_copy_inputs {
   uint32_t query_count;
   uint32_t slot_stride; // bytes from one query's slot to the next, in entry 0
   uint32_t dst_stride;  // bytes from one query's results to the next, in entry 1
   uint32_t value_count; // values per query, without the availability word
   uint32_t flags;       // OZK_QUERY_COPY_*
};

// 64-bit values (else the low 32 bits of each).
inline constexpr uint32_t OZK_QUERY_COPY_64_BIT = 0x1;
// The availability word follows the values.
inline constexpr uint32_t OZK_QUERY_COPY_WITH_AVAILABILITY = 0x2;
// The values of a query that is not available are written too (else left as they are).
inline constexpr uint32_t OZK_QUERY_COPY_PARTIAL = 0x4;
// ... as 0 rather than as the snapshots' difference.
inline constexpr uint32_t OZK_QUERY_COPY_ZERO_WHEN_UNAVAILABLE = 0x8;

// The most values a query of the kernel's types has (every pipeline statistic).
inline constexpr uint32_t OZK_QUERY_COPY_MAX_VALUES = 11;

// Finds the kernel in the device's internal cache, or builds, compiles and stores it, and sets
// the operation's compute kernel; false when it cannot be compiled or stored.
bool ozk_query_copy_kernel(blorp_batch *batch, blorp_params *params);
