// The runtime instance: setup and teardown, instance extensions and physical-device
// enumeration.

#include "vulkan/runtime/device/instance.h"

#include <cstring>

#include <xf86drm.h>

#include "util/config/debug_options.h"
#include "util/os/env.h"
#include "vulkan/runtime/device/entry.h"
#include "vulkan/runtime/device/extensions.h"
#include "compiler/ir/glsl_types.h"
#include "vulkan/runtime/object/log.h"
#include "vulkan/runtime/device/physical_device.h"

// The file name that the instance's reports carry.
static const char vk_instance_report_file[] = __FILE__;

// This is a macro so that __LINE__ gives the line of the failing step. It has the value of
// vk_report_result_error, which lets a caller report and return in one statement.
#define vk_instance_report(obj, result, ...)                                                   \
   vk_report_result_error((obj), (result), vk_instance_report_file, __LINE__, __VA_ARGS__)

// The table is handed over without a length; the row with the null name marks its end.
static const util_flag_name_entry vk_trace_mode_names[] = {
   {"rmv", VK_TRACE_MODE_RMV},
   {nullptr, 0},
};

// The most DRM devices one enumeration looks at.
inline constexpr int VK_MAX_DRM_DEVICES = 256;

static void vk_free_messenger_list(vk_list_link *list)
{
   // The safe form of the walk is needed because the body unlinks and frees the current element.
   vk_list_foreach_safe(list, vk_debug_utils_messenger_obj, link, m) {
      vk_list_remove(&m->link);
      vk_obj_base_teardown(&m->base);
      // The allocator callbacks live inside the record being freed, so they are copied to the
      // stack before vk_free uses them.
      const VkAllocationCallbacks alloc = m->alloc;
      vk_free(&alloc, m);
   }
}

static VkResult vk_instance_add_creation_messenger(vk_instance_obj *instance,
                                                   const VkDebugUtilsMessengerCreateInfoEXT *info)
{
   auto *m = (vk_debug_utils_messenger_obj *)vk_alloc(
      &instance->alloc, sizeof(vk_debug_utils_messenger_obj), 8,
      VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!m)
      return vk_instance_report(instance, VK_ERROR_OUT_OF_HOST_MEMORY, nullptr);
   vk_obj_base_setup_instance(instance, &m->base, VK_OBJECT_TYPE_DEBUG_UTILS_MESSENGER_EXT);
   // The messenger carries its own copy of the allocator, and vk_free_messenger_list releases it
   // with that copy.
   m->alloc = instance->alloc;
   m->severity = info->messageSeverity;
   m->types = info->messageType;
   m->callback = info->pfnUserCallback;
   m->user_data = info->pUserData;
   vk_list_append(&instance->creation_messengers, &m->link);
   return VK_SUCCESS;
}

// The highest instance version the driver offers: 1.0 unless its table answers
// vkEnumerateInstanceVersion.
static uint32_t vk_instance_max_version(const vk_instance_dispatch_table *dispatch)
{
   uint32_t version = VK_API_VERSION_1_0;
   auto fn = dispatch ? (PFN_vkEnumerateInstanceVersion)
                           dispatch->slots[VK_INSTANCE_SLOT_EnumerateInstanceVersion]
                      : nullptr;
   // A failed call may have changed version already, so it is put back to 1.0.
   if (fn && fn(&version) != VK_SUCCESS)
      version = VK_API_VERSION_1_0;
   return version;
}

static bool vk_version_is_1_0(uint32_t version)
{
   // The mask keeps the major and minor fields and drops the variant and the patch number. 1.0.5
   // is 0x400005 and becomes 0x400000, which matches; 1.1.0 is 0x401000 and does not.
   return (version & 0x1FFFF000u) == VK_API_VERSION_1_0;
}

static void vk_instance_read_trace_settings(vk_instance_obj *instance)
{
   instance->trace_modes = util_parse_flag_list(util_env_get("ZORN_VK_TRACE"), vk_trace_mode_names);
   instance->trace_per_submit = util_debug_option_bool("ZORN_VK_TRACE_PER_SUBMIT", false);
   // -1 stands for no chosen frame. With per-submit tracing on, the frame stays -1 and the trigger
   // stays null from the cleared record, whatever the environment says about them.
   instance->trace_frame = -1;
   if (!instance->trace_per_submit) {
      instance->trace_frame = (int32_t)util_debug_option_number("ZORN_VK_TRACE_FRAME", -1);
      instance->trace_trigger = util_env_get_secure("ZORN_VK_TRACE_TRIGGER");
   }
}

// Releases what a setup made before it failed at a step that comes before the mutexes.
static VkResult vk_instance_setup_failed(vk_instance_obj *instance, VkResult result)
{
   // The messengers go first, while the instance's allocator and header are still in place.
   // Anything to be reported about the failure must therefore be reported before this call.
   vk_free_messenger_list(&instance->creation_messengers);
   vk_free(&instance->alloc, instance->app_name);
   vk_free(&instance->alloc, instance->engine_name);
   instance->app_name = nullptr;
   instance->engine_name = nullptr;
   vk_obj_base_teardown(&instance->base);
   // The result is handed back unchanged, so a failing step can clean up and return in one
   // statement.
   return result;
}

VkResult vk_instance_setup(vk_instance_obj *instance, const uint8_t *supported_extensions,
                           const vk_instance_dispatch_table *dispatch,
                           const VkInstanceCreateInfo *create_info,
                           const VkAllocationCallbacks *alloc)
{
   // This clears the whole record, including the physical-device hooks and the common_logger flag,
   // so a driver has to set those after this call and not before it.
   memset((void *)instance, 0, sizeof(*instance));
   vk_obj_base_setup_instance(instance, &instance->base, VK_OBJECT_TYPE_INSTANCE);
   // The allocator is copied before the first allocation, since the messengers and the name
   // strings below are made with it.
   instance->alloc = *alloc;
   // The lists exist before anything can be reported: the log looks at them.
   vk_list_init(&instance->creation_messengers);
   vk_list_init(&instance->debug_report.callbacks);
   vk_list_init(&instance->messengers.messengers);
   vk_list_init(&instance->physical_devices.list);

   // Each messenger structure in the chain becomes a messenger of its own. They are made ahead of
   // the version and extension checks, so that reports from those checks can reach them.
   for (const VkBaseInStructure *s = (const VkBaseInStructure *)create_info->pNext; s;
        s = s->pNext) {
      if (s->sType != VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT)
         continue;
      VkResult result = vk_instance_add_creation_messenger(
         instance, (const VkDebugUtilsMessengerCreateInfoEXT *)s);
      if (result != VK_SUCCESS)
         return vk_instance_setup_failed(instance, result);
   }

   const uint32_t max_version = vk_instance_max_version(dispatch);
   const VkApplicationInfo *app = create_info->pApplicationInfo;
   // 1.0 stays in force when there is no application info and also when its apiVersion is zero.
   instance->api_version = VK_API_VERSION_1_0;
   if (app) {
      instance->app_name =
         vk_strdup(&instance->alloc, app->pApplicationName, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
      instance->engine_name =
         vk_strdup(&instance->alloc, app->pEngineName, VK_SYSTEM_ALLOCATION_SCOPE_INSTANCE);
      instance->app_version = app->applicationVersion;
      instance->engine_version = app->engineVersion;
      if (app->apiVersion)
         instance->api_version = app->apiVersion;
   }
   // A driver that offers just 1.0 refuses a newer request: an application asking for 1.1 gets
   // VK_ERROR_INCOMPATIBLE_DRIVER, while one asking for 1.0.5 passes. A driver offering 1.1 or
   // more accepts any requested version here.
   if (vk_version_is_1_0(max_version) && !vk_version_is_1_0(instance->api_version))
      return vk_instance_setup_failed(instance, VK_ERROR_INCOMPATIBLE_DRIVER);

   instance->supported_extensions = supported_extensions;
   for (uint32_t i = 0; i < create_info->enabledExtensionCount; i++) {
      const char *name = create_info->ppEnabledExtensionNames[i];
      const int32_t row = vk_instance_extension_row(name);
      // The row is tested for -1 before it is used as an index. A name missing from the table and
      // a known name the driver does not support end the same way.
      if (row < 0 || !supported_extensions || !supported_extensions[row]) {
         vk_instance_report(instance, VK_ERROR_EXTENSION_NOT_PRESENT, "%s not supported", name);
         return vk_instance_setup_failed(instance, VK_ERROR_EXTENSION_NOT_PRESENT);
      }
      // Naming an extension twice is harmless, as the same flag is set again.
      instance->enabled_extensions[row] = 1;
   }

   if (dispatch)
      instance->dispatch = *dispatch;
   // The driver's table is copied first and the generic entries are then put into slots still
   // empty, so the driver's functions win. Without a driver table all slots start empty.
   vk_instance_dispatch_build(&instance->dispatch, &vk_generic_instance_entries, false);

   mtx_t *mutexes[] = {&instance->debug_report.mutex, &instance->messengers.mutex,
                       &instance->physical_devices.mutex};
   for (uint32_t i = 0; i < sizeof(mutexes) / sizeof(mutexes[0]); i++) {
      if (mtx_init(mutexes[i], mtx_plain) != thrd_success) {
         // Undoes just the mutexes already made: if the third fails, i is 2 and the loop destroys
         // index 1, then 0. The failed one is not touched.
         while (i--)
            mtx_destroy(mutexes[i]);
         vk_instance_report(instance, VK_ERROR_INITIALIZATION_FAILED, nullptr);
         return vk_instance_setup_failed(instance, VK_ERROR_INITIALIZATION_FAILED);
      }
   }

   vk_instance_read_trace_settings(instance);
   // The reference to the type cache is taken after the last step that can fail, so no failure
   // path has to give it back; vk_instance_teardown releases it.
   glsl_type_cache_acquire();
   return VK_SUCCESS;
}

static void vk_instance_destroy_physical_devices(vk_instance_obj *instance)
{
   vk_list_foreach_safe(&instance->physical_devices.list, vk_physical_device_obj, link, pdev) {
      // The device leaves the list before it is destroyed, because its link is part of the record
      // that the hook may free.
      vk_list_remove(&pdev->link);
      // A driver that sets no destroy hook gets just the runtime teardown.
      if (instance->physical_devices.destroy)
         instance->physical_devices.destroy(pdev);
      else
         vk_physical_device_teardown(pdev);
   }
}

void vk_instance_teardown(vk_instance_obj *instance)
{
   // The physical devices go first, while the instance they point to, its mutexes and its
   // allocator are all still intact.
   vk_instance_destroy_physical_devices(instance);
   glsl_type_cache_release();
   // Messengers that the application did not destroy are freed here, before the mutex that belongs
   // to their list is destroyed.
   vk_free_messenger_list(&instance->messengers.messengers);
   vk_free_messenger_list(&instance->creation_messengers);
   mtx_destroy(&instance->physical_devices.mutex);
   mtx_destroy(&instance->messengers.mutex);
   mtx_destroy(&instance->debug_report.mutex);
   vk_free(&instance->alloc, instance->app_name);
   vk_free(&instance->alloc, instance->engine_name);
   instance->app_name = nullptr;
   instance->engine_name = nullptr;
   vk_obj_base_teardown(&instance->base);
}

VkResult vk_instance_list_extensions(const uint8_t *supported, uint32_t *count,
                                     VkExtensionProperties *props)
{
   return vk_extension_list(vk_instance_extension_table, supported, VK_INSTANCE_EXTENSION_COUNT,
                            count, props);
}

VkResult vk_instance_enumerate_drm_devices(vk_instance_obj *instance)
{
   drmDevicePtr devices[VK_MAX_DRM_DEVICES];
   const int n = drmGetDevices2(0, devices, VK_MAX_DRM_DEVICES);
   // No DRM devices, and likewise a negative error code, count as success with an empty list. The
   // caller then marks the enumeration as done and does not look again.
   if (n <= 0)
      return VK_SUCCESS;
   VkResult result = VK_SUCCESS;
   for (int i = 0; i < n; i++) {
      vk_physical_device_obj *pdev = nullptr;
      VkResult r = instance->physical_devices.try_create_for_drm(instance, devices[i], &pdev);
      // The hook declines a device that is not for this driver, which is no error; the walk moves
      // on to the next one.
      if (r == VK_ERROR_INCOMPATIBLE_DRIVER)
         continue;
      if (r != VK_SUCCESS) {
         // Any other failure ends the walk. Devices already appended stay in the list, and
         // vk_instance_ensure_physical_devices destroys them.
         result = r;
         break;
      }
      vk_list_append(&instance->physical_devices.list, &pdev->link);
   }
   // This runs after a failure too. It frees the DRM records passed to the hook, so a physical
   // device must not keep a pointer to its record.
   drmFreeDevices(devices, n);
   return result;
}

// Makes the physical devices on the first call; a failed attempt leaves nothing behind and is
// made again by the next call.
static VkResult vk_instance_ensure_physical_devices(vk_instance_obj *instance)
{
   vk_instance_physical_devices *pd = &instance->physical_devices;
   // The mutex is held through the whole enumeration, so a second thread arriving meanwhile waits
   // and then finds enumerated set.
   mtx_lock(&pd->mutex);
   if (!pd->enumerated) {
      // Starting from this value sends an instance without an enumerate hook down the same path as
      // a hook that hands over. With neither hook the result is success and no devices.
      VkResult result = VK_ERROR_INCOMPATIBLE_DRIVER;
      if (pd->enumerate)
         result = pd->enumerate(instance);
      if (result == VK_ERROR_INCOMPATIBLE_DRIVER)
         result = pd->try_create_for_drm ? vk_instance_enumerate_drm_devices(instance) : VK_SUCCESS;
      if (result != VK_SUCCESS) {
         // Removes devices made before the failure; otherwise the next attempt would list them
         // twice. enumerated stays 0, so that attempt does happen.
         vk_instance_destroy_physical_devices(instance);
         mtx_unlock(&pd->mutex);
         return result;
      }
      pd->enumerated = 1;
   }
   mtx_unlock(&pd->mutex);
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_EnumeratePhysicalDevices(
   VkInstance _instance, uint32_t *pPhysicalDeviceCount, VkPhysicalDevice *pPhysicalDevices)
{
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   VkResult result = vk_instance_ensure_physical_devices(instance);
   if (result != VK_SUCCESS)
      return result;

   // The capacity is read before the count is overwritten. With 3 devices and room for 2, two
   // handles are written, the count becomes 2 and the result is VK_INCOMPLETE.
   const uint32_t capacity = *pPhysicalDeviceCount;
   uint32_t n = 0;
   bool incomplete = false;
   // The list is read without the mutex: once enumerated is set,
   // vk_instance_ensure_physical_devices leaves it alone.
   vk_list_foreach(&instance->physical_devices.list, vk_physical_device_obj, link, pdev) {
      if (!pPhysicalDevices)
         n++;
      else if (n < capacity)
         pPhysicalDevices[n++] = vk_physical_device_to_handle(pdev);
      else
         incomplete = true;
   }
   *pPhysicalDeviceCount = n;
   return incomplete ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_EnumeratePhysicalDeviceGroups(
   VkInstance _instance, uint32_t *pPhysicalDeviceGroupCount,
   VkPhysicalDeviceGroupProperties *pPhysicalDeviceGroupProperties)
{
   vk_instance_obj *instance = vk_instance_from_handle(_instance);
   // Groups come from the same list, so either command may be the one that triggers the first
   // enumeration.
   VkResult result = vk_instance_ensure_physical_devices(instance);
   if (result != VK_SUCCESS)
      return result;

   const uint32_t capacity = *pPhysicalDeviceGroupCount;
   uint32_t n = 0;
   bool incomplete = false;
   vk_list_foreach(&instance->physical_devices.list, vk_physical_device_obj, link, pdev) {
      if (!pPhysicalDeviceGroupProperties) {
         n++;
      } else if (n < capacity) {
         // One group per physical device; the application's sType and pNext stay.
         VkPhysicalDeviceGroupProperties *group = &pPhysicalDeviceGroupProperties[n++];
         group->physicalDeviceCount = 1;
         group->physicalDevices[0] = vk_physical_device_to_handle(pdev);
         // Clears the unused handles, so that no old contents of the application's array look like
         // further members of the group.
         for (uint32_t i = 1; i < VK_MAX_DEVICE_GROUP_SIZE; i++)
            group->physicalDevices[i] = VK_NULL_HANDLE;
         group->subsetAllocation = VK_FALSE;
      } else {
         incomplete = true;
      }
   }
   *pPhysicalDeviceGroupCount = n;
   return incomplete ? VK_INCOMPLETE : VK_SUCCESS;
}
