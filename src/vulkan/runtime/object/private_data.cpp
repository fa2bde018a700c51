// Private-data slots and the values stored under them.

#include "vulkan/runtime/object/private_data.h"

#include "util/containers/hash_table.h"
#include "util/mem/memctx.h"
#include "vulkan/runtime/device/device.h"

// The values of one swapchain or surface, kept in the device's table under the whole handle.
struct vk_handle_private_data {
   uint64_t handle; // the table's key
   util_sparsevec values;
};

static void vk_handle_private_data_destroy(void *block)
{
   util_sparsevec_finish(&((vk_handle_private_data *)block)->values);
}

static bool vk_private_data_in_device(VkObjectType type)
{
   // Such handles may not be runtime objects (the window system or the loader made them).
   return type == VK_OBJECT_TYPE_SWAPCHAIN_KHR || type == VK_OBJECT_TYPE_SURFACE_KHR;
}

// The device table's values of a handle, created on demand; null when out of memory. Called
// with the swapchain private-data mutex held.
static util_sparsevec *vk_handle_values_locked(vk_device_obj *device, uint64_t handle)
{
   if (!device->swapchain_private) {
      device->swapchain_private =
         util_hashmap_create(nullptr, util_u64_key_hash, util_u64_key_equal);
      if (!device->swapchain_private)
         return nullptr;
   }
   util_hashmap *map = device->swapchain_private;
   util_hashmap_entry *entry = util_hashmap_search(map, &handle);
   if (entry)
      return &((vk_handle_private_data *)entry->data)->values;

   auto *rec = (vk_handle_private_data *)memctx_alloc(map, sizeof(vk_handle_private_data));
   if (!rec)
      return nullptr;
   rec->handle = handle;
   util_sparsevec_init(&rec->values, sizeof(uint64_t), VK_PRIVATE_DATA_NODE_SIZE);
   memctx_set_destructor(rec, vk_handle_private_data_destroy);
   if (!util_hashmap_insert(map, &rec->handle, rec)) {
      memctx_free(rec);
      return nullptr;
   }
   return &rec->values;
}

// The element of (object, slot); null when it cannot be created.
static uint64_t *vk_private_data_element(vk_device_obj *device, VkObjectType type,
                                         uint64_t handle, const vk_private_data_slot_obj *slot)
{
   if (vk_private_data_in_device(type)) {
      mtx_lock(&device->swapchain_private_mutex);
      util_sparsevec *values = vk_handle_values_locked(device, handle);
      uint64_t *elem = values ? (uint64_t *)util_sparsevec_get(values, slot->index) : nullptr;
      mtx_unlock(&device->swapchain_private_mutex);
      return elem;
   }
   vk_obj_header *obj = vk_obj_from_handle<vk_obj_header>(handle);
   return (uint64_t *)util_sparsevec_get(&obj->private_data, slot->index);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_CreatePrivateDataSlot(
   VkDevice _device, const VkPrivateDataSlotCreateInfo *, const VkAllocationCallbacks *pAllocator,
   VkPrivateDataSlot *pPrivateDataSlot)
{
   vk_device_obj *device = vk_device_from_handle(_device);
   const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : &device->alloc;
   auto *slot = (vk_private_data_slot_obj *)vk_alloc(alloc, sizeof(vk_private_data_slot_obj), 8,
                                                     VK_SYSTEM_ALLOCATION_SCOPE_DEVICE);
   if (!slot)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   vk_obj_base_setup(device, &slot->base, VK_OBJECT_TYPE_PRIVATE_DATA_SLOT);
   slot->base.client_visible = 1;
   slot->index = device->private_data_next_index.fetch_add(1) + 1;
   *pPrivateDataSlot = vk_obj_to_handle<VkPrivateDataSlot>(slot);
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_DestroyPrivateDataSlot(
   VkDevice _device, VkPrivateDataSlot privateDataSlot, const VkAllocationCallbacks *pAllocator)
{
   auto *slot = vk_obj_from_handle<vk_private_data_slot_obj>(privateDataSlot);
   if (!slot)
      return;
   vk_device_obj *device = vk_device_from_handle(_device);
   vk_obj_base_teardown(&slot->base);
   vk_free(pAllocator ? pAllocator : &device->alloc, slot);
}

VKAPI_ATTR VkResult VKAPI_CALL vk_generic_SetPrivateData(
   VkDevice _device, VkObjectType objectType, uint64_t objectHandle,
   VkPrivateDataSlot privateDataSlot, uint64_t data)
{
   uint64_t *elem = vk_private_data_element(
      vk_device_from_handle(_device), objectType, objectHandle,
      vk_obj_from_handle<vk_private_data_slot_obj>(privateDataSlot));
   if (!elem)
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   *elem = data;
   return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL vk_generic_GetPrivateData(
   VkDevice _device, VkObjectType objectType, uint64_t objectHandle,
   VkPrivateDataSlot privateDataSlot, uint64_t *pData)
{
   uint64_t *elem = vk_private_data_element(
      vk_device_from_handle(_device), objectType, objectHandle,
      vk_obj_from_handle<vk_private_data_slot_obj>(privateDataSlot));
   *pData = elem ? *elem : 0;
}

void vk_private_data_finish_device(vk_device_obj *device)
{
   // Destroying the table frees the per-handle records under it, whose destructors free the
   // arrays.
   util_hashmap_destroy(device->swapchain_private, nullptr);
   device->swapchain_private = nullptr;
}
