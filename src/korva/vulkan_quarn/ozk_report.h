// Failure reports of the driver core. Every report names the source file and line of the code
// that makes it, as a path from the top of the tree.
#pragma once

#include "vulkan/runtime/object/log.h"

// Reports result on obj (or on no object) with an optional printf-style message and returns it.
#define ozk_report(obj, result, ...)                                                           \
   vk_report_result_error((obj), (result), __FILE__, __LINE__, __VA_ARGS__)

// The tag of the driver's own log messages.
inline constexpr const char OZK_LOG_TAG[] = "ZORN-KORVA";

// The buffer objects, heaps and recyclers, and relocation tables, batches and submission, report
// the same way.
#define ozk_report_allocator(obj, result, ...) ozk_report((obj), (result), __VA_ARGS__)
#define ozk_report_batch(obj, result, ...) ozk_report((obj), (result), __VA_ARGS__)
