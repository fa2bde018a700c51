// A test-only installable client driver over the runtime's loader interface: the runtime's
// negotiation and physical-device proc-address entry points, an instance proc-address entry
// point over vk_instance_lookup_proc, and a hand-built instance with one physical device whose
// calls arrive through the runtime's trampolines and dispatch tables.

#include <cstdlib>
#include <cstring>

#include "vulkan/runtime/device/entry.h"
#include "vulkan/runtime/device/instance.h"
#include "vulkan/runtime/device/physical_device.h"

extern "C" {

// What the loader did, for the test that loads this library.
struct test_icd_state {
   // Counts icd_GetPhysicalDeviceFeatures2 calls. The test declares its own copy of this struct,
   // so field order and types must stay the same in both places.
   int features2_calls;
   int properties_calls;
};
// C linkage keeps the symbol name unmangled and default visibility exports it, so the test can
// find it with dlsym. Static storage starts zeroed, so both counters read 0 when the library is
// loaded.
__attribute__((visibility("default"))) test_icd_state test_icd_state_record;
}

namespace {

// Set by icd_CreateInstance, handed out by icd_EnumeratePhysicalDevices and freed by
// icd_DestroyInstance. There is one slot, so the driver works on the basis of one live instance at
// a time.
vk_physical_device_obj *g_pdev;

VKAPI_ATTR void VKAPI_CALL icd_GetPhysicalDeviceProperties(VkPhysicalDevice,
                                                           VkPhysicalDeviceProperties *props)
{
   test_icd_state_record.properties_calls++;
   // Clearing must come before the assignments below. It gives the limits, sparse properties and
   // cache UUID, which this driver does not fill in, a defined value of zero.
   memset(props, 0, sizeof(*props));
   props->apiVersion = VK_API_VERSION_1_1;
   props->vendorID = 0xF00D;
   props->deviceType = VK_PHYSICAL_DEVICE_TYPE_CPU;
   // The name is 23 characters plus the terminator, well inside the 256-byte deviceName array. The
   // test compares the whole string, so change both together.
   strcpy(props->deviceName, "zorn loader test device");
}

VKAPI_ATTR void VKAPI_CALL icd_GetPhysicalDeviceFeatures2(VkPhysicalDevice,
                                                          VkPhysicalDeviceFeatures2 *features)
{
   test_icd_state_record.features2_calls++;
   // Writes this one bit and leaves sType, pNext and the other features as the caller had them.
   // The test passes a zeroed feature set, so a VK_TRUE there shows that the call got this far.
   features->features.geometryShader = VK_TRUE;
}

VKAPI_ATTR VkResult VKAPI_CALL icd_EnumerateDeviceExtensionProperties(
   VkPhysicalDevice, const char *, uint32_t *count, VkExtensionProperties *)
{
   *count = 0;
   // The count is 0 for the sizing call and for the filling call alike, so the array is never
   // touched and success is the right result for both.
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL icd_GetPhysicalDeviceQueueFamilyProperties(
   VkPhysicalDevice, uint32_t *count, VkQueueFamilyProperties *)
{
   *count = 0;
}

VKAPI_ATTR VkResult VKAPI_CALL icd_EnumeratePhysicalDevices(VkInstance, uint32_t *count,
                                                            VkPhysicalDevice *devices)
{
   // First half of the usual two-call pattern: with no array, the caller just learns how many
   // devices there are.
   if (!devices) {
      *count = 1;
      return VK_SUCCESS;
   }
   // A capacity of 0 with an array leaves the count at 0, writes nothing and reports that a device
   // was left out. A larger capacity, say 4, comes back as 1.
   if (*count < 1)
      return VK_INCOMPLETE;
   *count = 1;
   // A plain cast does not mark the object as handed out, so icd_CreateInstance sets
   // client_visible on it beforehand.
   devices[0] = (VkPhysicalDevice)g_pdev;
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL icd_DestroyInstance(VkInstance instance, const VkAllocationCallbacks *)
{
   vk_instance_obj *inst = vk_instance_from_handle(instance);
   // Returning here makes destroying a null instance a no-op, and it has to happen before g_pdev
   // is dereferenced.
   if (!inst)
      return;
   // The physical device holds a pointer to the instance, so it is torn down and freed first,
   // while that pointer is still good.
   vk_obj_base_teardown(&g_pdev->base);
   free(g_pdev);
   g_pdev = nullptr;
   vk_obj_base_teardown(&inst->base);
   mtx_destroy(&inst->debug_report.mutex);
   mtx_destroy(&inst->messengers.mutex);
   // Pairs with the calloc in icd_CreateInstance. The caller's allocation callbacks are ignored on
   // both sides, so memory never crosses from one allocator to the other.
   free(inst);
}

VKAPI_ATTR VkResult VKAPI_CALL icd_EnumerateInstanceExtensionProperties(
   const char *layer, uint32_t *count, VkExtensionProperties *)
{
   // A null layer name asks about the driver itself, which has no instance extensions. The driver
   // provides no layers, so every non-null name is refused.
   if (layer)
      return VK_ERROR_LAYER_NOT_PRESENT;
   *count = 0;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL icd_EnumerateInstanceVersion(uint32_t *version)
{
   *version = VK_API_VERSION_1_1;
   return VK_SUCCESS;
}

// Declared ahead because of a cycle: the entry table needs the addresses of this function and
// icd_GetInstanceProcAddr, while the bodies of both use the finished table.
VKAPI_ATTR VkResult VKAPI_CALL icd_CreateInstance(const VkInstanceCreateInfo *info,
                                                  const VkAllocationCallbacks *,
                                                  VkInstance *out);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL icd_GetInstanceProcAddr(VkInstance instance,
                                                                 const char *name);

vk_instance_entry_table icd_instance_entries()
{
   // Entries that are not assigned below stay null, so a new instance command has to be added here
   // before it can be found through the table.
   vk_instance_entry_table t = {};
   t.entries[VK_INSTANCE_ENTRY_CreateInstance] = (PFN_vkVoidFunction)icd_CreateInstance;
   t.entries[VK_INSTANCE_ENTRY_DestroyInstance] = (PFN_vkVoidFunction)icd_DestroyInstance;
   t.entries[VK_INSTANCE_ENTRY_EnumeratePhysicalDevices] =
      (PFN_vkVoidFunction)icd_EnumeratePhysicalDevices;
   t.entries[VK_INSTANCE_ENTRY_GetInstanceProcAddr] = (PFN_vkVoidFunction)icd_GetInstanceProcAddr;
   t.entries[VK_INSTANCE_ENTRY_EnumerateInstanceVersion] =
      (PFN_vkVoidFunction)icd_EnumerateInstanceVersion;
   t.entries[VK_INSTANCE_ENTRY_EnumerateInstanceExtensionProperties] =
      (PFN_vkVoidFunction)icd_EnumerateInstanceExtensionProperties;
   return t;
}

// Filled by a static initializer, which runs while the library is being loaded and so before
// dlopen returns and anyone can call an entry point. Instance dispatch and name lookup both work
// from this one table.
const vk_instance_entry_table g_instance_entries = icd_instance_entries();

vk_physdev_entry_table icd_physdev_entries()
{
   // The '2' form is supplied for features and the legacy form for properties, so the test
   // exercises one command of each kind.
   vk_physdev_entry_table t = {};
   t.entries[VK_PHYSDEV_ENTRY_GetPhysicalDeviceProperties] =
      (PFN_vkVoidFunction)icd_GetPhysicalDeviceProperties;
   t.entries[VK_PHYSDEV_ENTRY_GetPhysicalDeviceFeatures2] =
      (PFN_vkVoidFunction)icd_GetPhysicalDeviceFeatures2;
   t.entries[VK_PHYSDEV_ENTRY_EnumerateDeviceExtensionProperties] =
      (PFN_vkVoidFunction)icd_EnumerateDeviceExtensionProperties;
   t.entries[VK_PHYSDEV_ENTRY_GetPhysicalDeviceQueueFamilyProperties] =
      (PFN_vkVoidFunction)icd_GetPhysicalDeviceQueueFamilyProperties;
   return t;
}

VKAPI_ATTR VkResult VKAPI_CALL icd_CreateInstance(const VkInstanceCreateInfo *info,
                                                  const VkAllocationCallbacks *, VkInstance *out)
{
   auto *inst = (vk_instance_obj *)calloc(1, sizeof(vk_instance_obj));
   auto *pdev = (vk_physical_device_obj *)calloc(1, sizeof(vk_physical_device_obj));
   // free accepts null, so one branch covers either allocation failing. Nothing else has been set
   // up yet, so there is nothing more to undo.
   if (!inst || !pdev) {
      free(inst);
      free(pdev);
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   }
   vk_obj_base_setup_instance(inst, &inst->base, VK_OBJECT_TYPE_INSTANCE);
   inst->alloc = *vk_default_alloc_callbacks();
   // Vulkan treats a missing application info, or an apiVersion of 0, as a request for 1.0. The
   // test passes 1.1, which is kept as given.
   inst->api_version = info->pApplicationInfo && info->pApplicationInfo->apiVersion
                          ? info->pApplicationInfo->apiVersion
                          : VK_API_VERSION_1_0;
   mtx_init(&inst->debug_report.mutex, mtx_plain);
   vk_list_init(&inst->debug_report.callbacks);
   vk_list_init(&inst->creation_messengers);
   mtx_init(&inst->messengers.mutex, mtx_plain);
   vk_list_init(&inst->messengers.messengers);
   vk_instance_dispatch_build(&inst->dispatch, &g_instance_entries, true);
   inst->base.client_visible = 1;

   // The device's base is tied to the instance, so the instance's own base is set up before this.
   vk_obj_base_setup_instance(inst, &pdev->base, VK_OBJECT_TYPE_PHYSICAL_DEVICE);
   pdev->instance = inst;
   const vk_physdev_entry_table pd_entries = icd_physdev_entries();
   vk_physdev_dispatch_build(&pdev->dispatch, &pd_entries, true);
   pdev->base.client_visible = 1;
   // Stored last, once the dispatch table and visibility flag are in place, so enumeration hands
   // out a finished object.
   g_pdev = pdev;

   *out = (VkInstance)inst;
   return VK_SUCCESS;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL icd_GetInstanceProcAddr(VkInstance instance,
                                                                 const char *name)
{
   // A null instance is normal input: global commands such as vkCreateInstance are looked up
   // before any instance exists, and the static table does not depend on one.
   return vk_instance_lookup_proc(vk_instance_from_handle(instance), &g_instance_entries, name);
}

} // namespace

extern "C" {

// The driver's own entry point, over the runtime's lookup; negotiation and physical-device
// lookup are the runtime's exported functions.
__attribute__((visibility("default"))) VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vk_icdGetInstanceProcAddr(VkInstance instance, const char *name)
{
   // Forwards to the function that the entry table also lists, so a lookup through this export and
   // one through vkGetInstanceProcAddr give the same answers.
   return icd_GetInstanceProcAddr(instance, name);
}

} // extern "C"
