// The object base, allocation of objects with their header, and the default allocator.

#include "vulkan/runtime/object/object.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vulkan/runtime/object/debug.h"
#include "vulkan/runtime/device/device.h"
#include "vulkan/runtime/device/instance.h"

// An alignment beyond what malloc gives every block comes from aligned_alloc; a resize to such
// an alignment moves the block to a new one.
static void *VKAPI_PTR vk_default_alloc(void *, size_t size, size_t align, VkSystemAllocationScope)
{
   if (align <= alignof(max_align_t))
      return malloc(size);
   // Rounding up adds as much as align - 1 bytes, so a size this close to SIZE_MAX would wrap
   // round to a tiny block; the request fails here instead.
   if (size > SIZE_MAX - (align - 1))
      return nullptr;
   // aligned_alloc takes a size that is a multiple of the alignment, and the mask is right only
   // for powers of two. With align 64, a size of 100 becomes 163 & ~63 = 128.
   return aligned_alloc(align, (size + align - 1) & ~(align - 1));
}

static void *VKAPI_PTR vk_default_realloc(void *, void *block, size_t size, size_t align,
                                          VkSystemAllocationScope scope)
{
   if (align <= alignof(max_align_t))
      return realloc(block, size);
   // Vulkan's rule for a reallocation to size 0: the old block is freed and null comes back, which
   // here does not mean failure.
   if (block && size == 0) {
      free(block);
      return nullptr;
   }
   void *moved = vk_default_alloc(nullptr, size, align, scope);
   // As with realloc, a failed move returns null and leaves the old block valid and still owned by
   // the caller.
   if (moved && block) {
      // The old size is not passed in, so the heap is asked for the block's usable size. Taking
      // the smaller of the two keeps a shrink from 256 to 64 bytes from writing past the new
      // block.
      memcpy(moved, block, std::min(size, malloc_usable_size(block)));
      free(block);
   }
   return moved;
}

static void VKAPI_PTR vk_default_free(void *, void *block)
{
   free(block);
}

// The last two entries are the internal allocation notifications, which Vulkan lets an allocator
// leave null.
static const VkAllocationCallbacks vk_default_callbacks = {
   nullptr, vk_default_alloc, vk_default_realloc, vk_default_free, nullptr, nullptr,
};

const VkAllocationCallbacks *vk_default_alloc_callbacks(void)
{
   return &vk_default_callbacks;
}

void *vk_alloc(const VkAllocationCallbacks *alloc, size_t size, size_t align,
               VkSystemAllocationScope scope)
{
   return alloc->pfnAllocation(alloc->pUserData, size, align, scope);
}

void *vk_zalloc(const VkAllocationCallbacks *alloc, size_t size, size_t align,
                VkSystemAllocationScope scope)
{
   void *block = vk_alloc(alloc, size, align, scope);
   if (block)
      memset(block, 0, size);
   return block;
}

// A null block never reaches the callback, so callers need not test for it.
void vk_free(const VkAllocationCallbacks *alloc, void *block)
{
   if (block)
      alloc->pfnFree(alloc->pUserData, block);
}

static void *vk_memctx_realloc(const memctx_allocator *base, void *block, size_t size)
{
   // The cast works because base is the first member of vk_memctx_allocator, so both share one
   // address. It must stay first; the free and aligned functions below rely on it too.
   const auto *a = (const vk_memctx_allocator *)base;
   return block ? a->alloc.pfnReallocation(a->alloc.pUserData, block, size, MEMCTX_ALIGNMENT,
                                           a->scope)
                : vk_alloc(&a->alloc, size, MEMCTX_ALIGNMENT, a->scope);
}

static void vk_memctx_free(const memctx_allocator *base, void *block)
{
   vk_free(&((const vk_memctx_allocator *)base)->alloc, block);
}

static void *vk_memctx_alloc_aligned(const memctx_allocator *base, size_t size, size_t alignment)
{
   const auto *a = (const vk_memctx_allocator *)base;
   return vk_alloc(&a->alloc, size, alignment, a->scope);
}

void vk_memctx_allocator_init(vk_memctx_allocator *a, const VkAllocationCallbacks *alloc,
                              VkSystemAllocationScope scope)
{
   // The initialisers are positional: resize, free, aligned allocation, in the order of
   // memctx_allocator's fields.
   a->base = {vk_memctx_realloc, vk_memctx_free, vk_memctx_alloc_aligned};
   a->alloc = *alloc;
   a->scope = scope;
}

char *vk_strdup(const VkAllocationCallbacks *alloc, const char *str, VkSystemAllocationScope scope)
{
   if (!str)
      return nullptr;
   // The terminator is counted, so "abc" takes 4 bytes and the memcpy brings the NUL along.
   const size_t size = strlen(str) + 1;
   char *copy = (char *)vk_alloc(alloc, size, 1, scope);
   if (copy)
      memcpy(copy, str, size);
   return copy;
}

// Writes each field of the header, so the block may hold garbage beforehand. Nothing old is
// released: a header already in use must go through teardown first, or its name and private-data
// nodes are lost.
void vk_obj_base_setup(vk_device_obj *device, vk_obj_header *obj, VkObjectType type)
{
   obj->loader_word = VK_LOADER_MAGIC;
   obj->type = type;
   obj->client_visible = 0;
   obj->device = device;
   obj->instance = nullptr;
   util_sparsevec_init(&obj->private_data, sizeof(uint64_t), VK_PRIVATE_DATA_NODE_SIZE);
   obj->debug_name = nullptr;
}

void vk_obj_base_setup_instance(vk_instance_obj *instance, vk_obj_header *obj, VkObjectType type)
{
   // The common setup clears the instance pointer, so it has to run before the assignment.
   vk_obj_base_setup(nullptr, obj, type);
   obj->instance = instance;
}

const VkAllocationCallbacks *vk_obj_alloc_callbacks(const vk_obj_header *obj)
{
   if (obj->device)
      return &obj->device->alloc;
   if (obj->instance)
      return &obj->instance->alloc;
   // A messenger created through the API carries neither; it keeps the callbacks it was
   // allocated with.
   if (obj->type == VK_OBJECT_TYPE_DEBUG_UTILS_MESSENGER_EXT)
      return &((const vk_debug_utils_messenger_obj *)obj)->alloc;
   return nullptr;
}

void vk_obj_base_teardown(vk_obj_header *obj)
{
   util_sparsevec_finish(&obj->private_data);
   if (obj->debug_name) {
      // The name is released through the callbacks found from the header, not those the object
      // itself was allocated with. Code that sets debug_name must allocate it by the same lookup,
      // with the default callbacks when the lookup gives null.
      const VkAllocationCallbacks *alloc = vk_obj_alloc_callbacks(obj);
      vk_free(alloc ? alloc : vk_default_alloc_callbacks(), obj->debug_name);
      // Cleared so that a second teardown does not free the name again.
      obj->debug_name = nullptr;
   }
}

void vk_obj_base_reset(vk_obj_header *obj)
{
   const VkObjectType type = obj->type;
   vk_device_obj *device = obj->device;
   vk_obj_base_teardown(obj);
   vk_obj_base_setup(device, obj, type);
}

// Creation and deletion both choose their callbacks here: the explicit ones, then the device's,
// then the default heap. A block is therefore freed by the allocator it came from as long as the
// caller passes the same device and alloc both times.
static const VkAllocationCallbacks *vk_obj_callbacks_for(vk_device_obj *device,
                                                         const VkAllocationCallbacks *alloc)
{
   if (alloc)
      return alloc;
   if (device)
      return &device->alloc;
   return vk_default_alloc_callbacks();
}

// Shared by the single and multi forms. The size must cover at least a vk_obj_header, since the
// header is written at the start of the block.
static void *vk_obj_new_common(vk_device_obj *device, const VkAllocationCallbacks *alloc,
                               size_t size, size_t align, VkObjectType type, bool zeroed)
{
   const VkAllocationCallbacks *cb = vk_obj_callbacks_for(device, alloc);
   void *block = zeroed ? vk_zalloc(cb, size, align, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT)
                        : vk_alloc(cb, size, align, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   if (!block)
      return nullptr;
   // Setup comes after any zeroing, which would otherwise wipe the header. Without zeroing, the
   // bytes behind the header are left undefined for the caller to fill.
   vk_obj_base_setup(device, (vk_obj_header *)block, type);
   return block;
}

void *vk_obj_new(vk_device_obj *device, const VkAllocationCallbacks *alloc, size_t size,
                 VkObjectType type)
{
   return vk_obj_new_common(device, alloc, size, 8, type, false);
}

void *vk_obj_new_zeroed(vk_device_obj *device, const VkAllocationCallbacks *alloc, size_t size,
                        VkObjectType type)
{
   return vk_obj_new_common(device, alloc, size, 8, type, true);
}

static void *vk_obj_new_multi_common(vk_device_obj *device, const vk_multialloc *ma,
                                     const VkAllocationCallbacks *alloc, VkObjectType type,
                                     bool zeroed)
{
   // Checked before allocating, so a refused descriptor leaves nothing to free and the loop below
   // stays inside ptrs.
   if (ma->ptr_count > VK_MULTIALLOC_MAX_PTRS)
      return nullptr;
   void *block = vk_obj_new_common(device, alloc, ma->size, ma->align ? ma->align : 1, type,
                                   zeroed);
   if (!block)
      return nullptr;
   // The caller's variables are pointers of any type: read and write them as bytes.
   for (uint32_t i = 0; i < ma->ptr_count; i++) {
      uintptr_t value;
      // Turns an offset into an address in place: a variable holding 0x40 with the block at 0x1000
      // ends up as 0x1040. The offsets are consumed by this, so the same descriptor needs them set
      // again before another allocation.
      memcpy(&value, ma->ptrs[i], sizeof(value));
      value += (uintptr_t)block;
      memcpy(ma->ptrs[i], &value, sizeof(value));
   }
   return block;
}

void *vk_obj_new_multi(vk_device_obj *device, const vk_multialloc *ma,
                       const VkAllocationCallbacks *alloc, VkObjectType type)
{
   return vk_obj_new_multi_common(device, ma, alloc, type, false);
}

void *vk_obj_new_multi_zeroed(vk_device_obj *device, const vk_multialloc *ma,
                              const VkAllocationCallbacks *alloc, VkObjectType type)
{
   return vk_obj_new_multi_common(device, ma, alloc, type, true);
}

void vk_obj_delete(vk_device_obj *device, const VkAllocationCallbacks *alloc, void *obj)
{
   if (!obj)
      return;
   // The header lies inside the block, so its name and private data must be released before the
   // block goes.
   vk_obj_base_teardown((vk_obj_header *)obj);
   vk_free(vk_obj_callbacks_for(device, alloc), obj);
}
