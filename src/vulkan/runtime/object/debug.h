// Debug-report callbacks (VK_EXT_debug_report), debug-utils messengers, object names and tags
// (VK_EXT_debug_utils, with the older VK_EXT_debug_marker calls mapped onto them) and the label
// stacks of command buffers and queues, with the fan-out functions the runtime log reaches the
// application through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/log/growarray.h"
#include "util/threads/threads.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/runtime/object/object.h"
#include "vulkan/vulkan.h"

struct vk_command_buffer_obj;
struct vk_queue_obj;

struct vk_debug_report_callback_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_DEBUG_REPORT_CALLBACK_EXT, instance form
   vk_list_link link;  // in the instance's debug-report list
   VkDebugReportFlagsEXT flags;
   PFN_vkDebugReportCallbackEXT callback;
   void *user_data;
};

struct vk_debug_utils_messenger_obj {
   vk_obj_header base; // VK_OBJECT_TYPE_DEBUG_UTILS_MESSENGER_EXT
   // The callbacks the record was allocated with, which free it when the instance is destroyed
   // with the messenger still registered.
   VkAllocationCallbacks alloc;
   vk_list_link link;
   VkDebugUtilsMessageSeverityFlagsEXT severity;
   VkDebugUtilsMessageTypeFlagsEXT types;
   PFN_vkDebugUtilsMessengerCallbackEXT callback;
   void *user_data;
};

// The debug-report part of an instance: its callbacks, walked in creation order, and the
// (plain) mutex held while the list is changed or walked.
struct vk_debug_report_list {
   mtx_t mutex;
   vk_list_link callbacks;
};

// The instance's persistent debug-utils messengers and their (plain) mutex.
struct vk_debug_messenger_list {
   mtx_t mutex;
   vk_list_link messengers;
};

// A label stack: VkDebugUtilsLabelEXT records whose label names the stack owns, and whether
// the top is the label of a begun region (or the stack is empty) rather than an inserted label.
struct vk_label_stack {
   util_growarray labels;
   uint8_t region_begun;
};

// Callbacks are called in creation order with the list's mutex held; their results are ignored.
void vk_debug_report_dispatch(vk_debug_report_list *reports, VkDebugReportFlagsEXT flags,
                              const vk_obj_header *object, size_t location, int32_t message_code,
                              const char *layer_prefix, const char *message);
void vk_debug_utils_dispatch(vk_instance_obj *instance,
                             VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                             VkDebugUtilsMessageTypeFlagsEXT types,
                             const VkDebugUtilsMessengerCallbackDataEXT *data);
// To the messengers chained into the instance create info, while the instance is being created
// or destroyed (no lock: the instance is invisible to other threads then).
void vk_debug_utils_dispatch_instance(vk_instance_obj *instance,
                                      VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                      VkDebugUtilsMessageTypeFlagsEXT types,
                                      const char *message_id_name, int32_t message_id_number,
                                      const char *message);

// Label stacks. Names are copied and freed through the device's allocation callbacks.
void vk_label_stack_init(vk_label_stack *stack);
void vk_label_stack_push(vk_device_obj *device, vk_label_stack *stack,
                         const VkDebugUtilsLabelEXT *label);
void vk_label_stack_pop(vk_device_obj *device, vk_label_stack *stack);
void vk_label_stack_begin(vk_device_obj *device, vk_label_stack *stack,
                          const VkDebugUtilsLabelEXT *label);
void vk_label_stack_end(vk_device_obj *device, vk_label_stack *stack);
void vk_label_stack_insert(vk_device_obj *device, vk_label_stack *stack,
                           const VkDebugUtilsLabelEXT *label);
// Frees every name and empties the stack, region flag set (command-buffer reset).
void vk_label_stack_reset(vk_device_obj *device, vk_label_stack *stack);
// Frees every name and the array (command-buffer and queue teardown).
void vk_label_stack_finish(vk_device_obj *device, vk_label_stack *stack);

inline uint32_t vk_label_stack_count(const vk_label_stack *stack)
{
   return util_growarray_count<VkDebugUtilsLabelEXT>(&stack->labels);
}

inline const VkDebugUtilsLabelEXT *vk_label_stack_data(const vk_label_stack *stack)
{
   return (const VkDebugUtilsLabelEXT *)stack->labels.data;
}

// Releases the device's surface-name table and the names in it (device teardown).
void vk_object_names_finish_device(vk_device_obj *device);

// Entry points of the runtime's generic tables.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateDebugReportCallbackEXT(
   VkInstance instance, const VkDebugReportCallbackCreateInfoEXT *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkDebugReportCallbackEXT *pCallback);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyDebugReportCallbackEXT(
   VkInstance instance, VkDebugReportCallbackEXT callback,
   const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL vk_generic_DebugReportMessageEXT(
   VkInstance instance, VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT objectType,
   uint64_t object, size_t location, int32_t messageCode, const char *pLayerPrefix,
   const char *pMessage);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateDebugUtilsMessengerEXT(
   VkInstance instance, const VkDebugUtilsMessengerCreateInfoEXT *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkDebugUtilsMessengerEXT *pMessenger);
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyDebugUtilsMessengerEXT(
   VkInstance instance, VkDebugUtilsMessengerEXT messenger,
   const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL vk_generic_SubmitDebugUtilsMessageEXT(
   VkInstance instance, VkDebugUtilsMessageSeverityFlagBitsEXT messageSeverity,
   VkDebugUtilsMessageTypeFlagsEXT messageTypes,
   const VkDebugUtilsMessengerCallbackDataEXT *pCallbackData);

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_SetDebugUtilsObjectNameEXT(
   VkDevice device, const VkDebugUtilsObjectNameInfoEXT *pNameInfo);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_SetDebugUtilsObjectTagEXT(
   VkDevice device, const VkDebugUtilsObjectTagInfoEXT *pTagInfo);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_DebugMarkerSetObjectNameEXT(
   VkDevice device, const VkDebugMarkerObjectNameInfoEXT *pNameInfo);
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_DebugMarkerSetObjectTagEXT(
   VkDevice device, const VkDebugMarkerObjectTagInfoEXT *pTagInfo);

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginDebugUtilsLabelEXT(
   VkCommandBuffer commandBuffer, const VkDebugUtilsLabelEXT *pLabelInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndDebugUtilsLabelEXT(VkCommandBuffer commandBuffer);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdInsertDebugUtilsLabelEXT(
   VkCommandBuffer commandBuffer, const VkDebugUtilsLabelEXT *pLabelInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDebugMarkerBeginEXT(
   VkCommandBuffer commandBuffer, const VkDebugMarkerMarkerInfoEXT *pMarkerInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDebugMarkerEndEXT(VkCommandBuffer commandBuffer);
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDebugMarkerInsertEXT(
   VkCommandBuffer commandBuffer, const VkDebugMarkerMarkerInfoEXT *pMarkerInfo);

VKAPI_ATTR void VKAPI_CALL vk_generic_QueueBeginDebugUtilsLabelEXT(
   VkQueue queue, const VkDebugUtilsLabelEXT *pLabelInfo);
VKAPI_ATTR void VKAPI_CALL vk_generic_QueueEndDebugUtilsLabelEXT(VkQueue queue);
VKAPI_ATTR void VKAPI_CALL vk_generic_QueueInsertDebugUtilsLabelEXT(
   VkQueue queue, const VkDebugUtilsLabelEXT *pLabelInfo);
