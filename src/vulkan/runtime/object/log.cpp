// The runtime log and VkResult error reports.

#include "vulkan/runtime/object/log.h"

#include "util/log/log.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/object/debug.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/object/enum_names.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"
#include "vulkan/runtime/queue/queue.h"

vk_instance_obj *vk_obj_owning_instance(const vk_obj_header *obj)
{
   switch (obj->type) {
   case VK_OBJECT_TYPE_INSTANCE:
      return (vk_instance_obj *)obj;
   case VK_OBJECT_TYPE_PHYSICAL_DEVICE:
      return ((const vk_physical_device_obj *)obj)->instance;
   default:
      if (obj->device)
         return obj->device->physical ? obj->device->physical->instance : nullptr;
      // Objects of an instance (its debug-report callbacks, say) carry it in their header.
      return obj->instance;
   }
}

static bool vk_log_has_listeners(const vk_instance_obj *instance)
{
   return instance->common_logger || !vk_list_is_empty(&instance->debug_report.callbacks) ||
          !vk_list_is_empty(&instance->messengers.messengers) ||
          !vk_list_is_empty(&instance->creation_messengers);
}

static void vk_log_to_common_logger(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                    VkDebugUtilsMessageTypeFlagsEXT types, const char *prefix,
                                    const char *text)
{
   if (severity == VK_LOG_SEVERITY_WARNING) {
      if (types & VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)
         util_log_emit(UTIL_LOG_WARNING, "ZORN", "%s: PERF: %s", prefix, text);
      else
         util_log_emit(UTIL_LOG_WARNING, "ZORN", "%s: %s", prefix, text);
   } else if (severity > VK_LOG_SEVERITY_WARNING) {
      util_log_emit(UTIL_LOG_ERROR, "ZORN", "%s: %s", prefix, text);
   } else if (severity != VK_LOG_SEVERITY_VERBOSE) {
      util_log_emit(UTIL_LOG_INFO, "ZORN", "%s: %s", prefix, text);
   }
}

static VkDebugReportFlagsEXT vk_log_report_flags(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                 VkDebugUtilsMessageTypeFlagsEXT types)
{
   if (severity == VK_LOG_SEVERITY_WARNING) {
      return (types & VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT)
                ? VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT
                : VK_DEBUG_REPORT_WARNING_BIT_EXT;
   }
   if (severity > VK_LOG_SEVERITY_WARNING)
      return VK_DEBUG_REPORT_ERROR_BIT_EXT;
   if (severity == VK_LOG_SEVERITY_VERBOSE)
      return VK_DEBUG_REPORT_DEBUG_BIT_EXT;
   return VK_DEBUG_REPORT_INFORMATION_BIT_EXT;
}

// Hands the message to the persistent messengers, with the client-visible objects of the array
// and the label stack of the last queue and the last command buffer among them.
static void vk_log_to_messengers(vk_instance_obj *instance,
                                 VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                 VkDebugUtilsMessageTypeFlagsEXT types, int32_t count,
                                 const vk_obj_header *const *objs, const char *prefix,
                                 const char *text)
{
   VkDebugUtilsMessengerCallbackDataEXT data = {};
   data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
   data.pMessageIdName = prefix;
   data.messageIdNumber = 0;
   data.pMessage = text;

   VkDebugUtilsObjectNameInfoEXT *records = nullptr;
   if (count > 0) {
      // Without the array the message still goes out, listing no objects.
      records = (VkDebugUtilsObjectNameInfoEXT *)memctx_alloc_array(
         nullptr, sizeof(VkDebugUtilsObjectNameInfoEXT), (uint32_t)count);
   }
   uint32_t filled = 0;
   for (int32_t i = 0; records && i < count; i++) {
      const vk_obj_header *obj = objs[i];
      if (!obj || !obj->client_visible)
         continue;
      VkDebugUtilsObjectNameInfoEXT *rec = &records[filled++];
      rec->sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
      rec->pNext = nullptr;
      rec->objectType = obj->type;
      rec->objectHandle = vk_obj_to_u64(obj);
      rec->pObjectName = obj->debug_name;

      if (obj->type == VK_OBJECT_TYPE_QUEUE) {
         const vk_label_stack *labels = &((const vk_queue_obj *)obj)->labels;
         if (vk_label_stack_count(labels)) {
            data.queueLabelCount = vk_label_stack_count(labels);
            data.pQueueLabels = vk_label_stack_data(labels);
         }
      } else if (obj->type == VK_OBJECT_TYPE_COMMAND_BUFFER) {
         const vk_label_stack *labels = &((const vk_command_buffer_obj *)obj)->labels;
         if (vk_label_stack_count(labels)) {
            data.cmdBufLabelCount = vk_label_stack_count(labels);
            data.pCmdBufLabels = vk_label_stack_data(labels);
         }
      }
   }
   data.objectCount = filled;
   data.pObjects = records;
   vk_debug_utils_dispatch(instance, severity, types, &data);
   memctx_free(records);
}

static void vk_log_emitv(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                         VkDebugUtilsMessageTypeFlagsEXT types, int32_t count,
                         const void *objects_or_instance, const char *file, int line,
                         const char *format, va_list args)
{
   vk_instance_obj *instance = nullptr;
   const vk_obj_header *const *objs = nullptr;
   if (count < 0)
      return;
   if (count == 0) {
      instance = (vk_instance_obj *)objects_or_instance;
   } else {
      objs = (const vk_obj_header *const *)objects_or_instance;
      for (int32_t i = 0; i < count; i++) {
         const vk_obj_header *obj = objs[i];
         if (!obj) {
            util_log_emit(UTIL_LOG_WARNING, "ZORN", "vk_log*() called with NULL object\n");
            continue;
         }
         if (!obj->client_visible) {
            util_log_emit(UTIL_LOG_WARNING, "ZORN",
                          "vk_log*() called with client-invisible object %p of type %s",
                          (const void *)obj, vk_object_type_name(obj->type));
         }
         instance = vk_obj_owning_instance(obj);
         break;
      }
   }
   if (!instance || !vk_log_has_listeners(instance))
      return;

   char *text = memctx_vasprintf(nullptr, format, args);
   char *prefix = memctx_asprintf(nullptr, "%s:%d", file, line);
   if (!text || !prefix) {
      memctx_free(text);
      memctx_free(prefix);
      return;
   }

   if (instance->common_logger)
      vk_log_to_common_logger(severity, types, prefix, text);

   if (!instance->base.client_visible) {
      // Being created or destroyed: only the messengers of the create info listen.
      vk_debug_utils_dispatch_instance(instance, severity, types, prefix, 0, text);
   } else {
      if (!vk_list_is_empty(&instance->messengers.messengers))
         vk_log_to_messengers(instance, severity, types, count, objs, prefix, text);
      if (!vk_list_is_empty(&instance->debug_report.callbacks)) {
         vk_debug_report_dispatch(&instance->debug_report, vk_log_report_flags(severity, types),
                                  count ? objs[0] : nullptr, 0, 0, prefix, text);
      }
   }
   memctx_free(text);
   memctx_free(prefix);
}

void vk_log_emit(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                 VkDebugUtilsMessageTypeFlagsEXT types, int32_t object_count,
                 const void *objects_or_instance, const char *file, int line, const char *format,
                 ...)
{
   va_list args;
   va_start(args, format);
   vk_log_emitv(severity, types, object_count, objects_or_instance, file, line, format, args);
   va_end(args);
}

// The object a report about result is shown on (null: none, the report goes to the instance).
static const vk_obj_header *vk_report_object(const vk_obj_header *obj, vk_instance_obj *instance,
                                             VkResult result)
{
   const vk_obj_header *report;
   switch (result) {
   case VK_ERROR_OUT_OF_HOST_MEMORY:
   case VK_ERROR_LAYER_NOT_PRESENT:
   case VK_ERROR_EXTENSION_NOT_PRESENT:
   case VK_ERROR_UNKNOWN:
      report = instance ? &instance->base : nullptr;
      break;
   case VK_ERROR_OUT_OF_DEVICE_MEMORY:
   case VK_ERROR_MEMORY_MAP_FAILED:
   case VK_ERROR_TOO_MANY_OBJECTS:
      report = obj->device ? &obj->device->base : nullptr;
      break;
   case VK_ERROR_FEATURE_NOT_PRESENT:
      if (obj->type == VK_OBJECT_TYPE_PHYSICAL_DEVICE)
         report = obj;
      else
         report = obj->device && obj->device->physical ? &obj->device->physical->base : nullptr;
      break;
   default:
      report = obj;
      break;
   }
   return report && report->client_visible ? report : nullptr;
}

VkResult vk_report_result_errorv(const void *object, VkResult result, const char *file, int line,
                                 const char *format, va_list args)
{
   const vk_obj_header *obj = (const vk_obj_header *)object;
   vk_instance_obj *instance = obj ? vk_obj_owning_instance(obj) : nullptr;
   const vk_obj_header *report = obj ? vk_report_object(obj, instance, result) : nullptr;
   const char *name = vk_result_name(result);

   const void *one[1] = {report};
   const int32_t count = report ? 1 : 0;
   const void *target = report ? (const void *)one : (const void *)instance;
   if (format) {
      char *text = memctx_vasprintf(nullptr, format, args);
      if (text)
         vk_log_emit(VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, count,
                     target, file, line, "%s (%s)", text, name);
      else
         vk_log_emit(VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, count,
                     target, file, line, "%s", name);
      memctx_free(text);
   } else {
      vk_log_emit(VK_LOG_SEVERITY_WARNING, VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, count,
                  target, file, line, "%s", name);
   }
   return result;
}

VkResult vk_report_result_error(const void *object, VkResult result, const char *file, int line,
                                const char *format, ...)
{
   va_list args;
   va_start(args, format);
   vk_report_result_errorv(object, result, file, line, format, args);
   va_end(args);
   return result;
}
