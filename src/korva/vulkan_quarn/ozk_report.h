// Failure reports of the driver core. Every report names the driver's device source, as the
// driver's messages always have, whichever file of the core makes it.
#pragma once

#include "vulkan/runtime/log.h"

inline constexpr const char OZK_DEVICE_REPORT_FILE[] = "../src/korva/vulkan_quarn/ozk_device";

// Reports result on obj (or on no object) with an optional printf-style message and returns it.
#define ozk_report(obj, result, ...)                                                           \
   vk_report_result_error((obj), (result), OZK_DEVICE_REPORT_FILE, __LINE__, __VA_ARGS__)

// The tag of the driver's own log messages.
inline constexpr const char OZK_LOG_TAG[] = "ZORN-KORVA";

// The buffer objects, heaps and recyclers report under the allocator's name.
inline constexpr const char OZK_ALLOCATOR_REPORT_FILE[] = "../src/korva/vulkan_quarn/ozk_allocator";

#define ozk_report_allocator(obj, result, ...)                                                 \
   vk_report_result_error((obj), (result), OZK_ALLOCATOR_REPORT_FILE, __LINE__, __VA_ARGS__)

// Relocation tables, batches and submission report under the batch chain's name.
inline constexpr const char OZK_BATCH_REPORT_FILE[] = "../src/korva/vulkan_quarn/ozk_batch_chain";

#define ozk_report_batch(obj, result, ...)                                                     \
   vk_report_result_error((obj), (result), OZK_BATCH_REPORT_FILE, __LINE__, __VA_ARGS__)
