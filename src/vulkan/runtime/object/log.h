// The runtime log: every diagnostic and every failure of the runtime and the driver reaches the
// application's debug messengers and debug-report callbacks (and, when the instance asks for
// it, the common logger) through vk_log_emit; vk_report_result_error wraps a failing VkResult
// into such a message and hands the result back, so that a failing path returns the report.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

// Severity and type combinations used by the callers.
inline constexpr VkDebugUtilsMessageSeverityFlagBitsEXT VK_LOG_SEVERITY_VERBOSE =
   VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT;
inline constexpr VkDebugUtilsMessageSeverityFlagBitsEXT VK_LOG_SEVERITY_INFO =
   VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT;
inline constexpr VkDebugUtilsMessageSeverityFlagBitsEXT VK_LOG_SEVERITY_WARNING =
   VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
inline constexpr VkDebugUtilsMessageSeverityFlagBitsEXT VK_LOG_SEVERITY_ERROR =
   VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;

// With object_count 0, objects_or_instance is the instance (or null); otherwise it is an array
// of object_count pointers to objects (vk_obj_header *), whose first non-null element decides
// the instance.
void vk_log_emit(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                 VkDebugUtilsMessageTypeFlagsEXT types, int32_t object_count,
                 const void *objects_or_instance, const char *file, int line, const char *format,
                 ...) __attribute__((format(printf, 7, 8)));

// Reports result on behalf of object (may be null) and returns it unchanged. format may be null.
VkResult vk_report_result_error(const void *object, VkResult result, const char *file, int line,
                                const char *format, ...) __attribute__((format(printf, 5, 6)));
VkResult vk_report_result_errorv(const void *object, VkResult result, const char *file, int line,
                                 const char *format, va_list args)
   __attribute__((format(printf, 5, 0)));

// The instance an object belongs to: an instance is its own, a physical device's is its
// instance, any other object's is the instance of its device's physical device.
vk_instance_obj *vk_obj_owning_instance(const vk_obj_header *obj);

// Call-site forms: file and line of the caller.
#define vk_error(obj, result) vk_report_result_error((obj), (result), __FILE__, __LINE__, nullptr)
#define vk_errorf(obj, result, ...)                                                            \
   vk_report_result_error((obj), (result), __FILE__, __LINE__, __VA_ARGS__)
