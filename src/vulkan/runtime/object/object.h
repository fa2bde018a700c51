// vk_obj_header: the base every Vulkan object of the system begins with, and the allocation of
// objects together with their header.
//
// Handles are the addresses of these records. A non-dispatchable handle is a 64-bit value that
// holds the address in its low half (the high half is 0); vk_obj_to_handle and
// vk_obj_from_handle convert in both builds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/containers/sparse_array.h"
#include "util/mem/memctx.h"
#include "vulkan/vulkan.h"

struct vk_device_obj;
struct vk_instance_obj;

// The loader interface's magic value for dispatchable objects. The loader overwrites it with its
// own dispatch pointer on the objects it sees, so nothing here reads it back.
inline constexpr uintptr_t VK_LOADER_MAGIC = 0x01CDC0DE;

// Private data: 8-byte elements, 8 per node of the sparse array.
inline constexpr uint32_t VK_PRIVATE_DATA_NODE_SIZE = 8;

struct vk_obj_header {
   uintptr_t loader_word;
   VkObjectType type;
   // Set once the object has been handed to the application as a handle; only such objects
   // are shown to the application's debug callbacks.
   uint8_t client_visible;
   vk_device_obj *device;     // owning device, null for objects of an instance
   vk_instance_obj *instance; // set only for objects set up through the instance form
   util_sparsevec private_data; // indexed by private-data slot index
   char *debug_name;            // owned by the header, or null
};

void vk_obj_base_setup(vk_device_obj *device, vk_obj_header *obj, VkObjectType type);
void vk_obj_base_setup_instance(vk_instance_obj *instance, vk_obj_header *obj, VkObjectType type);
// Frees the private-data nodes and the debug name (through the callbacks of the header's
// device, else of its instance).
void vk_obj_base_teardown(vk_obj_header *obj);
// Teardown followed by setup with the same type and device.
void vk_obj_base_reset(vk_obj_header *obj);

// The allocation callbacks an object's resources come from: its device's, else its instance's;
// null for an object with neither.
const VkAllocationCallbacks *vk_obj_alloc_callbacks(const vk_obj_header *obj);

// Allocates size bytes (alignment 8, object scope) through alloc, or the device's callbacks
// when alloc is null, and sets up the header at the start. Null when the allocation fails.
void *vk_obj_new(vk_device_obj *device, const VkAllocationCallbacks *alloc, size_t size,
                 VkObjectType type);
void *vk_obj_new_zeroed(vk_device_obj *device, const VkAllocationCallbacks *alloc, size_t size,
                        VkObjectType type);

inline constexpr uint32_t VK_MULTIALLOC_MAX_PTRS = 16;

// One allocation holding several sub-allocations. Before the call each pointer variable named
// in ptrs holds its sub-allocation's offset within the block; on success each receives the
// block's address plus that offset. The header sits at offset 0.
struct vk_multialloc {
   uint32_t size;
   uint32_t align;
   uint32_t ptr_count; // at most VK_MULTIALLOC_MAX_PTRS
   void *ptrs[VK_MULTIALLOC_MAX_PTRS]; // addresses of the caller's pointer variables
};

// Adds a pointer variable whose sub-allocation starts at offset. False when the descriptor is
// full.
template <typename T>
inline bool vk_multialloc_add(vk_multialloc *ma, T **var, uint32_t offset)
{
   if (ma->ptr_count >= VK_MULTIALLOC_MAX_PTRS)
      return false;
   *var = reinterpret_cast<T *>(static_cast<uintptr_t>(offset));
   ma->ptrs[ma->ptr_count++] = static_cast<void *>(var);
   return true;
}

// Null when the allocation fails, or when the descriptor names more than 16 pointer variables;
// the pointer variables are then left unchanged.
void *vk_obj_new_multi(vk_device_obj *device, const vk_multialloc *ma,
                       const VkAllocationCallbacks *alloc, VkObjectType type);
void *vk_obj_new_multi_zeroed(vk_device_obj *device, const vk_multialloc *ma,
                              const VkAllocationCallbacks *alloc, VkObjectType type);

// Header teardown, then the block is freed through alloc or the device's callbacks.
void vk_obj_delete(vk_device_obj *device, const VkAllocationCallbacks *alloc, void *obj);

// malloc, realloc and free of the process heap; alignment and scope are ignored.
const VkAllocationCallbacks *vk_default_alloc_callbacks(void);

// Allocation through a set of callbacks.
void *vk_alloc(const VkAllocationCallbacks *alloc, size_t size, size_t align,
               VkSystemAllocationScope scope);
void *vk_zalloc(const VkAllocationCallbacks *alloc, size_t size, size_t align,
                VkSystemAllocationScope scope);
void vk_free(const VkAllocationCallbacks *alloc, void *block);
// A NUL-terminated copy (length + 1 bytes, alignment 1) through the callbacks; null for a null
// string or when the copy cannot be allocated.
char *vk_strdup(const VkAllocationCallbacks *alloc, const char *str, VkSystemAllocationScope scope);

// A memory-context allocator over a set of callbacks, for the trees of an object whose storage
// lives as long as it does: every block of a tree made with memctx_create_with(&a->base) goes
// through the callbacks, with the scope given. It lives in the object, beside the tree, and
// keeps a copy of the callbacks (the application's record need not outlive the create call).
struct vk_memctx_allocator {
   memctx_allocator base;
   VkAllocationCallbacks alloc;
   VkSystemAllocationScope scope;
};
void vk_memctx_allocator_init(vk_memctx_allocator *a, const VkAllocationCallbacks *alloc,
                              VkSystemAllocationScope scope);

// Handle conversions. Dispatchable handles are pointers in both builds; non-dispatchable ones
// are pointers in 64-bit builds and 64-bit integers in 32-bit builds.
inline uint64_t vk_obj_to_u64(const void *obj)
{
   return (uint64_t)(uintptr_t)obj;
}

template <typename H>
inline H vk_obj_to_handle(const void *obj)
{
   return (H)(uintptr_t)obj;
}

template <typename T, typename H>
inline T *vk_obj_from_handle(H handle)
{
   return (T *)(uintptr_t)handle;
}
