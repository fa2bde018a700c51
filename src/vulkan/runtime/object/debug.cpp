// Debug-report callbacks, debug-utils messengers, object names and tags, and label stacks.

#include "vulkan/runtime/object/debug.h"

#include <cstring>

#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/queue/queue.h"

// ---------------------------------------------------------------------------------------------
// Debug-report callbacks

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateDebugReportCallbackEXT(
   VkInstance _instance, const VkDebugReportCallbackCreateInfoEXT *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkDebugReportCallbackEXT *pCallback)
{
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   // The application's allocator wins over the instance's. Destroy makes the same choice from its
   // own arguments, so the two calls must be given matching callbacks, as Vulkan requires.
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : &instance->alloc;
   auto *cb = (vk_debug_report_callback_obj *)vk_alloc(
      alloc, sizeof(vk_debug_report_callback_obj), 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!cb)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   vk_obj_base_setup_instance(instance, &cb->base, VK_OBJECT_TYPE_DEBUG_REPORT_CALLBACK_EXT);
   cb->flags = pCreateInfo->flags;
   cb->callback = pCreateInfo->pfnCallback;
   cb->user_data = pCreateInfo->pUserData;

   // Linked last, with the fields already filled: from this point a report on another thread can
   // find the callback and call it.
   mtx_lock(&instance->debug_report.mutex);
   vk_list_append(&instance->debug_report.callbacks, &cb->link);
   mtx_unlock(&instance->debug_report.mutex);

   cb->base.client_visible = 1;
   *pCallback = vk_obj_to_handle<VkDebugReportCallbackEXT>(cb);
   return VK_SUCCESS;
}

// A null handle is ignored. Otherwise the callback is unlinked and freed under the list's mutex.
// Reports hold that mutex while they run callbacks, so destruction waits for a report in progress
// and a later one no longer finds the entry.
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyDebugReportCallbackEXT(
   VkInstance _instance, VkDebugReportCallbackEXT _callback,
   const VkAllocationCallbacks *pAllocator)
{
   auto *cb = vk_obj_from_handle<vk_debug_report_callback_obj>(_callback);
   if (!cb)
      return;
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   mtx_lock(&instance->debug_report.mutex);
   vk_list_remove(&cb->link);
   vk_obj_base_teardown(&cb->base);
   vk_free(pAllocator ? pAllocator : &instance->alloc, cb);
   mtx_unlock(&instance->debug_report.mutex);
}

// Runs the callbacks whose flags share at least one bit with the message, in list order. A
// callback registered for errors and warnings (8 | 2 = 10) gets a warning (10 & 2 = 2) but not a
// performance warning (10 & 4 = 0).
static void vk_debug_report_call(vk_debug_report_list *reports, VkDebugReportFlagsEXT flags,
                                 VkDebugReportObjectTypeEXT object_type, uint64_t object,
                                 size_t location, int32_t message_code, const char *layer_prefix,
                                 const char *message)
{
   if (vk_list_is_empty(&reports->callbacks))
      return;
   mtx_lock(&reports->mutex);
   // The mutex stays held across the user callbacks, which keeps each entry linked and allocated
   // while it is being called.
   vk_list_foreach(&reports->callbacks, vk_debug_report_callback_obj, link, cb) {
      if (cb->flags & flags) {
         // The VkBool32 the callback returns is dropped, so one callback cannot keep the message
         // from the next.
         cb->callback(flags, object_type, object, location, message_code, layer_prefix, message,
                      cb->user_data);
      }
   }
   mtx_unlock(&reports->mutex);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DebugReportMessageEXT(
   VkInstance _instance, VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT objectType,
   uint64_t object, size_t location, int32_t messageCode, const char *pLayerPrefix,
   const char *pMessage)
{
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   vk_debug_report_call(&instance->debug_report, flags, objectType, object, location,
                        messageCode, pLayerPrefix, pMessage);
}

// Entry for the runtime's own reports, which know the object by its header and not by a raw
// handle. A null object is allowed and is reported as the unknown type with handle 0.
void vk_debug_report_dispatch(vk_debug_report_list *reports, VkDebugReportFlagsEXT flags,
                              const vk_obj_header *object, size_t location, int32_t message_code,
                              const char *layer_prefix, const char *message)
{
   // The object type passed is the header's VkObjectType value.
   const auto type = object ? (VkDebugReportObjectTypeEXT)object->type
                            : VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT;
   vk_debug_report_call(reports, flags, type, object ? vk_obj_to_u64(object) : 0, location,
                        message_code, layer_prefix, message);
}

// ---------------------------------------------------------------------------------------------
// Debug-utils messengers

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreateDebugUtilsMessengerEXT(
   VkInstance _instance, const VkDebugUtilsMessengerCreateInfoEXT *pCreateInfo,
   const VkAllocationCallbacks *pAllocator, VkDebugUtilsMessengerEXT *pMessenger)
{
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : &instance->alloc;
   auto *m = (vk_debug_utils_messenger_obj *)vk_alloc(
      alloc, sizeof(vk_debug_utils_messenger_obj), 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!m)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   // Copied by value, so the messenger does not depend on the caller's structure after this call.
   m->alloc = *alloc;
   // No device is passed, since a messenger belongs to the instance.
   vk_obj_base_setup(nullptr, &m->base, VK_OBJECT_TYPE_DEBUG_UTILS_MESSENGER_EXT);
   m->severity = pCreateInfo->messageSeverity;
   m->types = pCreateInfo->messageType;
   m->callback = pCreateInfo->pfnUserCallback;
   m->user_data = pCreateInfo->pUserData;

   // The messenger must be complete before it is linked, because a dispatch on another thread may
   // call it as soon as the mutex is released.
   mtx_lock(&instance->messengers.mutex);
   vk_list_append(&instance->messengers.messengers, &m->link);
   mtx_unlock(&instance->messengers.mutex);

   m->base.client_visible = 1;
   *pMessenger = vk_obj_to_handle<VkDebugUtilsMessengerEXT>(m);
   return VK_SUCCESS;
}

// Ignores a null handle. Only the unlinking needs the mutex: dispatch holds it for its whole walk,
// so once this function has had it, no walk is still using the messenger and none can reach it
// again. Teardown and free can then run outside the lock.
VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyDebugUtilsMessengerEXT(
   VkInstance _instance, VkDebugUtilsMessengerEXT _messenger,
   const VkAllocationCallbacks *pAllocator)
{
   auto *m = vk_obj_from_handle<vk_debug_utils_messenger_obj>(_messenger);
   if (!m)
      return;
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   mtx_lock(&instance->messengers.mutex);
   vk_list_remove(&m->link);
   mtx_unlock(&instance->messengers.mutex);
   vk_obj_base_teardown(&m->base);
   vk_free(pAllocator ? pAllocator : &instance->alloc, m);
}

// Calls the messengers that accept both the severity and at least one of the types. One set for
// warnings and errors (0x1100) with only the validation type (2) skips a general error: the
// severity matches (0x1100 & 0x1000), the type does not (2 & 1 = 0). It takes no lock itself; the
// caller must make sure the list cannot change during the walk.
static void vk_debug_utils_call(vk_list_link *messengers,
                                VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                VkDebugUtilsMessageTypeFlagsEXT types,
                                const VkDebugUtilsMessengerCallbackDataEXT *data)
{
   vk_list_foreach(messengers, vk_debug_utils_messenger_obj, link, m) {
      if ((m->severity & severity) && (m->types & types))
         m->callback(severity, types, data, m->user_data);
   }
}

// Sends a message to the instance's regular messengers, holding their mutex until the last
// callback has returned. The callback data is passed on as given, so it has to stay valid only for
// this call.
void vk_debug_utils_dispatch(vk_instance_obj *instance,
                             VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                             VkDebugUtilsMessageTypeFlagsEXT types,
                             const VkDebugUtilsMessengerCallbackDataEXT *data)
{
   mtx_lock(&instance->messengers.mutex);
   vk_debug_utils_call(&instance->messengers.messengers, severity, types, data);
   mtx_unlock(&instance->messengers.mutex);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_SubmitDebugUtilsMessageEXT(
   VkInstance _instance, VkDebugUtilsMessageSeverityFlagBitsEXT messageSeverity,
   VkDebugUtilsMessageTypeFlagsEXT messageTypes,
   const VkDebugUtilsMessengerCallbackDataEXT *pCallbackData)
{
   vk_debug_utils_dispatch(vk_instance_from_handle(_instance), messageSeverity, messageTypes,
                           pCallbackData);
}

// Reports to the messengers from the instance's create info, not the regular list, so it must be
// called only while no other thread can see the instance. It builds the callback data from plain
// arguments for callers that have no structure of their own.
void vk_debug_utils_dispatch_instance(vk_instance_obj *instance,
                                      VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                      VkDebugUtilsMessageTypeFlagsEXT types,
                                      const char *message_id_name, int32_t message_id_number,
                                      const char *message)
{
   if (vk_list_is_empty(&instance->creation_messengers))
      return;
   // Zeroed first, so the label and object counts are 0 and their arrays null; callbacks see a
   // message with no labels or objects attached.
   VkDebugUtilsMessengerCallbackDataEXT data = {};
   data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
   data.pMessageIdName = message_id_name;
   data.messageIdNumber = message_id_number;
   data.pMessage = message;
   vk_debug_utils_call(&instance->creation_messengers, severity, types, &data);
}

// ---------------------------------------------------------------------------------------------
// Object names and tags

// A surface's name in the device's table, keyed by the whole handle.
struct vk_surface_name {
   uint64_t handle; // the table's key
   char *name;      // through the device's callbacks
};

// Sets, replaces or, with a null name, removes the name of one surface. The mutex covers the whole
// update, including the creation of the table on first use, so two threads cannot each create one.
// Removing a name that was never set succeeds and changes nothing.
static VkResult vk_set_surface_name(vk_device_obj *device, uint64_t handle, const char *name)
{
   VkResult result = VK_SUCCESS;
   mtx_lock(&device->surface_name_mutex);
   if (!device->surface_names) {
      device->surface_names =
         util_hashmap_create(nullptr, util_u64_key_hash, util_u64_key_equal);
      if (!device->surface_names) {
         mtx_unlock(&device->surface_name_mutex);
         return VK_ERROR_OUT_OF_HOST_MEMORY;
      }
   }
   util_hashmap *table = device->surface_names;
   util_hashmap_entry *entry = util_hashmap_search(table, &handle);
   if (!name) {
      if (entry) {
         auto *rec = (vk_surface_name *)entry->data;
         vk_free(&device->alloc, rec->name);
         // The entry goes before the record is freed, because its key points into the record.
         util_hashmap_remove_entry(table, entry);
         memctx_free(rec);
      }
   } else {
      // The new name is copied before the existing entry is touched, so when memory runs out a
      // surface keeps its old name.
      char *copy = vk_strdup(&device->alloc, name, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
      if (!copy) {
         result = VK_ERROR_OUT_OF_HOST_MEMORY;
      } else if (entry) {
         auto *rec = (vk_surface_name *)entry->data;
         vk_free(&device->alloc, rec->name);
         rec->name = copy;
      } else {
         // The record is allocated with the table as its memory context, while the name comes from
         // the device's callbacks; each has to be freed its own way.
         auto *rec = (vk_surface_name *)memctx_alloc(table, sizeof(vk_surface_name));
         if (rec) {
            rec->handle = handle;
            rec->name = copy;
         }
         // The key is the address of the record's own handle field, not of the parameter, which is
         // gone when the function returns. A failed allocation and a failed insert share this
         // path, and the name copy is released in both cases since nothing else holds it.
         if (!rec || !util_hashmap_insert(table, &rec->handle, rec)) {
            memctx_free(rec);
            vk_free(&device->alloc, copy);
            result = VK_ERROR_OUT_OF_HOST_MEMORY;
         }
      }
   }
   mtx_unlock(&device->surface_name_mutex);
   return result;
}

// Frees the surface names at the end of the device's life. It takes no lock, so no other thread
// may still be naming surfaces, and it needs the device's allocation callbacks to be usable still.
void vk_object_names_finish_device(vk_device_obj *device)
{
   if (!device->surface_names)
      return;
   // The names need a pass of their own because they came from the device's callbacks and not from
   // the table's memory context.
   util_hashmap_foreach(device->surface_names, entry)
      vk_free(&device->alloc, ((vk_surface_name *)entry->data)->name);
   util_hashmap_destroy(device->surface_names, nullptr);
   // With the pointer cleared, a second call returns at once.
   device->surface_names = nullptr;
}

// Surface names go to the device's table; for any other type the handle is taken as a pointer to a
// runtime object header and the name is stored there. The header path takes no lock: Vulkan
// requires the application to synchronise access to the object being named.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_SetDebugUtilsObjectNameEXT(
   VkDevice _device, const VkDebugUtilsObjectNameInfoEXT *pNameInfo)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   if (pNameInfo->objectType == VK_OBJECT_TYPE_SURFACE_KHR)
      return vk_set_surface_name(device, pNameInfo->objectHandle, pNameInfo->pObjectName);

   vk_obj_header *obj = vk_obj_from_handle<vk_obj_header>(pNameInfo->objectHandle);
   // The callbacks the header frees its name with at teardown.
   const VkAllocationCallbacks *alloc = vk_obj_alloc_callbacks(obj);
   if (!alloc)
      alloc = vk_default_alloc_callbacks();
   // The old name is released before the new one is copied, so if the copy fails the object is
   // left with no name. This differs from surfaces, which keep the old one.
   if (obj->debug_name) {
      vk_free(alloc, obj->debug_name);
      obj->debug_name = nullptr;
   }
   if (!pNameInfo->pObjectName)
      return VK_SUCCESS;
   obj->debug_name = vk_strdup(alloc, pNameInfo->pObjectName, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   return obj->debug_name ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Tags are accepted and discarded: success is returned without reading the tag data.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_SetDebugUtilsObjectTagEXT(
   VkDevice, const VkDebugUtilsObjectTagInfoEXT *)
{
   return VK_SUCCESS;
}

// The VkObjectType of a debug-report object type: the values differ from the extension
// object types on.
static VkObjectType vk_object_type_from_report_type(VkDebugReportObjectTypeEXT type)
{
   switch (type) {
   case VK_DEBUG_REPORT_OBJECT_TYPE_SURFACE_KHR_EXT:
      return VK_OBJECT_TYPE_SURFACE_KHR;
   case VK_DEBUG_REPORT_OBJECT_TYPE_SWAPCHAIN_KHR_EXT:
      return VK_OBJECT_TYPE_SWAPCHAIN_KHR;
   case VK_DEBUG_REPORT_OBJECT_TYPE_DEBUG_REPORT_CALLBACK_EXT_EXT:
      return VK_OBJECT_TYPE_DEBUG_REPORT_CALLBACK_EXT;
   case VK_DEBUG_REPORT_OBJECT_TYPE_DISPLAY_KHR_EXT:
      return VK_OBJECT_TYPE_DISPLAY_KHR;
   case VK_DEBUG_REPORT_OBJECT_TYPE_DISPLAY_MODE_KHR_EXT:
      return VK_OBJECT_TYPE_DISPLAY_MODE_KHR;
   case VK_DEBUG_REPORT_OBJECT_TYPE_VALIDATION_CACHE_EXT_EXT:
      return VK_OBJECT_TYPE_VALIDATION_CACHE_EXT;
   // Core types have the same number in both enumerations, for example 9 for a buffer, and pass
   // through unchanged. A surface does not: it is 26 as a report type and 1000000000 as a
   // VkObjectType, hence the cases above.
   default:
      return (VkObjectType)type;
   }
}

// Translates the older debug-marker request into its debug-utils form. The strings are only
// borrowed, which is enough because the structure is used just for the call below.
VKAPI_ATTR VkResult VKAPI_CALL vk_generic_DebugMarkerSetObjectNameEXT(
   VkDevice _device, const VkDebugMarkerObjectNameInfoEXT *pNameInfo)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   VkDebugUtilsObjectNameInfoEXT info = {};
   info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
   info.objectType = vk_object_type_from_report_type(pNameInfo->objectType);
   info.objectHandle = pNameInfo->object;
   info.pObjectName = pNameInfo->pObjectName;
   // Looked up in the device's dispatch table, so a driver's own implementation is used if the
   // slot holds one. An empty slot gives VK_ERROR_UNKNOWN.
   auto fn = (PFN_vkSetDebugUtilsObjectNameEXT)
                device->dispatch.slots[VK_DEVICE_SLOT_SetDebugUtilsObjectNameEXT];
   return fn ? fn(_device, &info) : VK_ERROR_UNKNOWN;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_DebugMarkerSetObjectTagEXT(
   VkDevice _device, const VkDebugMarkerObjectTagInfoEXT *pTagInfo)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   VkDebugUtilsObjectTagInfoEXT info = {};
   info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_TAG_INFO_EXT;
   info.objectType = vk_object_type_from_report_type(pTagInfo->objectType);
   info.objectHandle = pTagInfo->object;
   info.tagName = pTagInfo->tagName;
   info.tagSize = pTagInfo->tagSize;
   info.pTag = pTagInfo->pTag;
   auto fn = (PFN_vkSetDebugUtilsObjectTagEXT)
                device->dispatch.slots[VK_DEVICE_SLOT_SetDebugUtilsObjectTagEXT];
   return fn ? fn(_device, &info) : VK_ERROR_UNKNOWN;
}

// ---------------------------------------------------------------------------------------------
// Label stacks

void vk_label_stack_init(vk_label_stack *stack)
{
   util_growarray_init(&stack->labels, nullptr);
   // region_begun tells what the top label is: 1 when it opened a region or the stack is empty, 0
   // when it was inserted as a single label. Begin, insert and end read it to decide whether the
   // top must go first.
   stack->region_begun = 1;
}

void vk_label_stack_push(vk_device_obj *device, vk_label_stack *stack,
                         const VkDebugUtilsLabelEXT *label)
{
   VkDebugUtilsLabelEXT *rec = util_growarray_grow<VkDebugUtilsLabelEXT>(&stack->labels);
   if (!rec)
      return; // the stack cannot grow: the label is dropped
   *rec = *label;
   // The caller's chain is not kept alive by the stack, so the stored record carries none.
   rec->pNext = nullptr;
   rec->pLabelName = vk_strdup(&device->alloc, label->pLabelName, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
}

// Removes the top label and frees its name. An empty stack is left alone, which the end operation
// relies on and which also tolerates an end without a begin.
void vk_label_stack_pop(vk_device_obj *device, vk_label_stack *stack)
{
   const uint32_t count = vk_label_stack_count(stack);
   if (!count)
      return;
   VkDebugUtilsLabelEXT *top = util_growarray_element<VkDebugUtilsLabelEXT>(&stack->labels,
                                                                           count - 1);
   vk_free(&device->alloc, (void *)top->pLabelName);
   // The array's size is in bytes, so one record is taken off; the storage stays for later pushes.
   stack->labels.size -= sizeof(VkDebugUtilsLabelEXT);
}

// Opens a region. An inserted label lasts only until the next label operation, so one on top is
// replaced. From [A, C] with C inserted, beginning D gives [A, D] and not [A, C, D].
void vk_label_stack_begin(vk_device_obj *device, vk_label_stack *stack,
                          const VkDebugUtilsLabelEXT *label)
{
   if (!stack->region_begun)
      vk_label_stack_pop(device, stack);
   vk_label_stack_push(device, stack, label);
   stack->region_begun = 1;
}

// Closes the innermost region, together with a label inserted in it. From [A, C] with C inserted,
// both are popped and the stack is empty. With only an inserted label X and no region, the first
// pop removes X and the second finds nothing to do.
void vk_label_stack_end(vk_device_obj *device, vk_label_stack *stack)
{
   if (vk_label_stack_count(stack)) {
      if (!stack->region_begun)
         vk_label_stack_pop(device, stack); // the inserted label
      vk_label_stack_pop(device, stack);    // the region's label
   }
   // Whatever is on top now is the label of an enclosing region, since an inserted label never
   // stays beneath another one.
   stack->region_begun = 1;
}

// Puts a single label on top without opening a region. Consecutive inserts replace each other:
// after begin A, insert B and insert C the stack is [A, C], never deeper than the open regions
// plus one.
void vk_label_stack_insert(vk_device_obj *device, vk_label_stack *stack,
                           const VkDebugUtilsLabelEXT *label)
{
   if (!stack->region_begun)
      vk_label_stack_pop(device, stack);
   vk_label_stack_push(device, stack, label);
   stack->region_begun = 0;
}

// Frees the copied names but leaves the records in place with stale pointers, so the caller must
// clear or release the array straight after.
static void vk_label_stack_free_names(vk_device_obj *device, vk_label_stack *stack)
{
   const uint32_t count = vk_label_stack_count(stack);
   for (uint32_t i = 0; i < count; i++) {
      vk_free(&device->alloc,
              (void *)util_growarray_element<VkDebugUtilsLabelEXT>(&stack->labels, i)->pLabelName);
   }
}

// Empties the stack for reuse, keeping the array's storage, and returns to the state that init
// sets up.
void vk_label_stack_reset(vk_device_obj *device, vk_label_stack *stack)
{
   vk_label_stack_free_names(device, stack);
   util_growarray_clear(&stack->labels);
   stack->region_begun = 1;
}

// Releases the names and the storage. The stack must be initialised again before any further use.
void vk_label_stack_finish(vk_device_obj *device, vk_label_stack *stack)
{
   vk_label_stack_free_names(device, stack);
   util_growarray_fini(&stack->labels);
}

// Builds a debug-utils label that borrows the marker's name and chain, so it is valid only as long
// as the marker. Pushing it copies the name and drops the chain, which makes a temporary label
// sufficient for the callers.
static VkDebugUtilsLabelEXT vk_label_from_marker(const VkDebugMarkerMarkerInfoEXT *marker)
{
   VkDebugUtilsLabelEXT label = {};
   label.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT;
   label.pNext = marker->pNext;
   label.pLabelName = marker->pMarkerName;
   memcpy(label.color, marker->color, sizeof(label.color));
   return label;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdBeginDebugUtilsLabelEXT(
   VkCommandBuffer commandBuffer, const VkDebugUtilsLabelEXT *pLabelInfo)
{
   // No lock is taken for command buffers: Vulkan makes the application synchronise recording into
   // one.
   vk_command_buffer_obj *cmd = vk_command_buffer_from_handle(commandBuffer);
   vk_label_stack_begin(cmd->base.device, &cmd->labels, pLabelInfo);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdEndDebugUtilsLabelEXT(VkCommandBuffer commandBuffer)
{
   vk_command_buffer_obj *cmd = vk_command_buffer_from_handle(commandBuffer);
   vk_label_stack_end(cmd->base.device, &cmd->labels);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdInsertDebugUtilsLabelEXT(
   VkCommandBuffer commandBuffer, const VkDebugUtilsLabelEXT *pLabelInfo)
{
   vk_command_buffer_obj *cmd = vk_command_buffer_from_handle(commandBuffer);
   vk_label_stack_insert(cmd->base.device, &cmd->labels, pLabelInfo);
}

// The marker commands convert their argument and call the generic label commands directly, not
// through the dispatch table, so markers and debug-utils labels share one stack per command buffer
// and may be mixed.
VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDebugMarkerBeginEXT(
   VkCommandBuffer commandBuffer, const VkDebugMarkerMarkerInfoEXT *pMarkerInfo)
{
   const VkDebugUtilsLabelEXT label = vk_label_from_marker(pMarkerInfo);
   vk_generic_CmdBeginDebugUtilsLabelEXT(commandBuffer, &label);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDebugMarkerEndEXT(VkCommandBuffer commandBuffer)
{
   vk_generic_CmdEndDebugUtilsLabelEXT(commandBuffer);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_CmdDebugMarkerInsertEXT(
   VkCommandBuffer commandBuffer, const VkDebugMarkerMarkerInfoEXT *pMarkerInfo)
{
   const VkDebugUtilsLabelEXT label = vk_label_from_marker(pMarkerInfo);
   vk_generic_CmdInsertDebugUtilsLabelEXT(commandBuffer, &label);
}

// Queues created internally synchronised may be labelled from several threads at once.
static void vk_queue_label_lock(vk_queue_obj *queue)
{
   // For other queues the lock is skipped, as Vulkan leaves it to the application to synchronise
   // access to a queue.
   if (queue->flags & VK_DEVICE_QUEUE_CREATE_INTERNALLY_SYNCHRONIZED_BIT_KHR)
      util_futex_mutex_lock(&queue->label_lock);
}

// Tests the same flag as the lock function, so the two stay paired only while the queue's flags do
// not change between them.
static void vk_queue_label_unlock(vk_queue_obj *queue)
{
   if (queue->flags & VK_DEVICE_QUEUE_CREATE_INTERNALLY_SYNCHRONIZED_BIT_KHR)
      util_futex_mutex_unlock(&queue->label_lock);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_QueueBeginDebugUtilsLabelEXT(
   VkQueue _queue, const VkDebugUtilsLabelEXT *pLabelInfo)
{
   vk_queue_obj *queue = vk_queue_from_handle(_queue);
   vk_queue_label_lock(queue);
   // The lock spans the whole operation, since a begin may pop, push and update region_begun, and
   // another thread must not see the steps in between.
   vk_label_stack_begin(queue->base.device, &queue->labels, pLabelInfo);
   vk_queue_label_unlock(queue);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_QueueEndDebugUtilsLabelEXT(VkQueue _queue)
{
   vk_queue_obj *queue = vk_queue_from_handle(_queue);
   vk_queue_label_lock(queue);
   vk_label_stack_end(queue->base.device, &queue->labels);
   vk_queue_label_unlock(queue);
}

VKAPI_ATTR void VKAPI_CALL vk_generic_QueueInsertDebugUtilsLabelEXT(
   VkQueue _queue, const VkDebugUtilsLabelEXT *pLabelInfo)
{
   vk_queue_obj *queue = vk_queue_from_handle(_queue);
   vk_queue_label_lock(queue);
   vk_label_stack_insert(queue->base.device, &queue->labels, pLabelInfo);
   vk_queue_label_unlock(queue);
}
