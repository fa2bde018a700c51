// Descriptor pools, sets and updates. A set is, on the host, an array of ozk_descriptor records
// (what was written) from which command buffers build binding and sampler tables; on the GPU, a
// range of its pool's "descriptors" buffer object that shaders read directly, with one uniform
// buffer surface state over it, and an internal buffer view per descriptor that needs one.
#pragma once

#include <cstdint>

#include "korva/vulkan_quarn/device/ozk_bo.h"
#include "korva/vulkan_quarn/resources/ozk_image_view.h"
#include "korva/vulkan_quarn/device/ozk_state_heap.h"
#include "util/containers/addr_heap.h"
#include "vulkan/runtime/pipeline/descriptor_update_template.h"
#include "vulkan/runtime/object/list.h"
#include "vulkan/vulkan.h"

struct ozk_buffer_obj;
struct ozk_dset_layout;
struct ozk_dset_pool;
struct ozk_logical_device;
struct ozk_sampler_obj;

// What was written into one descriptor (seven words in the 32-bit build).
struct ozk_descriptor {
  uint32_t type;
  union {
    struct {
      uint32_t layout; // VkImageLayout
      ozk_image_view_obj *view;
      ozk_sampler_obj *sampler;
    } image;
    struct {
      ozk_buffer_view_obj *view;
    } texel;
    struct {
      ozk_buffer_view_obj *view; // the set's internal view (uniform and storage buffers)
      ozk_buffer_obj *buffer;
      uint64_t offset;
      uint64_t range; // as given; VK_WHOLE_SIZE kept
    } buffer;
  };
};

struct ozk_dset_memory {
  uint32_t offset; // into the pool's buffer object
  uint32_t size;
  void *map;
};

struct ozk_dset {
  vk_obj_header base; // VK_OBJECT_TYPE_DESCRIPTOR_SET
  ozk_dset_pool *pool; // null for push-descriptor sets
  ozk_dset_layout *layout; // one reference held
  uint32_t host_size;      // the host block the set occupies
  ozk_dset_memory desc_mem;
  ozk_state_slice desc_surface_state;
  ozk_gpu_addr desc_addr;
  uint32_t buffer_view_count;
  ozk_buffer_view_obj *buffer_views;
  vk_list_link link; // in the pool's set list
  uint32_t descriptor_count;
  ozk_descriptor *descriptors; // right after the record
};

// Host storage of one set: the record, its descriptors and its buffer views.
inline constexpr uint32_t ozk_host_align(uint32_t v) {
  return (v + 7) & ~7u;
}
inline constexpr uint32_t OZK_DSET_HOST_HEADER = ozk_host_align(sizeof(ozk_dset));
inline constexpr uint32_t OZK_DSET_HOST_DESCRIPTOR = sizeof(ozk_descriptor);
inline constexpr uint32_t OZK_DSET_HOST_BUFFER_VIEW = ozk_host_align(sizeof(ozk_buffer_view_obj));

// A returned host block: the link and the size live in its first bytes.
struct ozk_dset_free_block {
  uint32_t next; // offset of the next free block, OZK_DSET_NO_BLOCK for none
  uint32_t size;
};
inline constexpr uint32_t OZK_DSET_NO_BLOCK = 0xFFFFFFFFu;

// A returned surface state: the link and its slice in its own CPU memory.
struct ozk_dset_free_state {
  ozk_dset_free_state *next;
  ozk_state_slice slice;
};

struct ozk_dset_pool {
  vk_obj_header base; // VK_OBJECT_TYPE_DESCRIPTOR_POOL
  uint32_t host_size;
  uint32_t host_next;
  uint32_t host_free_list; // first free block, OZK_DSET_NO_BLOCK when none
  ozk_kernel_bo *bo;       // "descriptors", or null
  util_addr_heap heap;     // descriptor ranges, from 64
  vk_memctx_allocator mem_alloc; // the pool's callbacks, which mem_ctx's tree lives in
  void *mem_ctx;                 // the list of surface-state blocks, the heap's holes
  ozk_state_linear_alloc surface_states;
  ozk_dset_free_state *free_states;
  vk_list_link sets;
  bool host_only;
  uint8_t *host; // host_size bytes after the record
};

inline ozk_dset_pool *ozk_dset_pool_from_handle(VkDescriptorPool pool) {
  return (ozk_dset_pool *)(uintptr_t)pool;
}

inline ozk_dset *ozk_dset_from_handle(VkDescriptorSet set) {
  return (ozk_dset *)(uintptr_t)set;
}

// The surface format of a buffer descriptor: raw for storage buffers, four 32-bit floats else.
qsf_format ozk_buffer_descriptor_surface_format(const ozk_logical_device *device, VkDescriptorType type);

// Compact storage-image parameters into the 80-byte block shaders read: five 16-byte slots.
void ozk_image_param_write(void *dst, const qsf_image_param *param);

// A place in a set: a binding and an element of it (a byte of an inline uniform block).
struct ozk_dset_cursor {
  uint32_t binding;
  uint32_t element;
};

// Puts the cursor on an element the set holds: an element past its binding's count goes on in
// the following bindings, as Vulkan's consecutive-binding updates do (bindings without elements
// are passed over). False when that runs past the set's last binding: a write of what lies
// there is dropped, so that no write reaches memory outside the set.
bool ozk_dset_cursor_settle(const ozk_dset *set, ozk_dset_cursor *c);

// The descriptors of a write that is not an inline uniform block, each at the place the layout
// gives it; elements past the set, and elements in a binding that cannot hold the written type,
// are dropped. The result of the first buffer write that fails (only with a state stream).
VkResult ozk_dset_write_descriptors(ozk_logical_device *device, ozk_dset *set, ozk_state_linear_alloc *stream,
                                    const VkWriteDescriptorSet &write);

// One element's write; the caller places (binding, element) within the set.
void ozk_dset_write_image(ozk_logical_device *device, ozk_dset *set, const VkDescriptorImageInfo *info,
                          VkDescriptorType type, uint32_t binding, uint32_t element);
void ozk_dset_write_buffer_view(ozk_logical_device *device, ozk_dset *set, VkDescriptorType type,
                                ozk_buffer_view_obj *view, uint32_t binding, uint32_t element);
VkResult ozk_dset_write_buffer(ozk_logical_device *device, ozk_dset *set, ozk_state_linear_alloc *stream,
                               VkDescriptorType type, ozk_buffer_obj *buffer, uint32_t binding, uint32_t element,
                               uint64_t offset, uint64_t range);
VkResult ozk_dset_write_template(ozk_logical_device *device, ozk_dset *set, ozk_state_linear_alloc *stream,
                                 const vk_update_template_obj *templ, const void *data);

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateDescriptorPool(VkDevice device, const VkDescriptorPoolCreateInfo *pCreateInfo,
                                                        const VkAllocationCallbacks *pAllocator,
                                                        VkDescriptorPool *pDescriptorPool);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyDescriptorPool(VkDevice device, VkDescriptorPool descriptorPool,
                                                     const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR VkResult VKAPI_CALL ozk_ResetDescriptorPool(VkDevice device, VkDescriptorPool descriptorPool,
                                                       VkDescriptorPoolResetFlags flags);
VKAPI_ATTR VkResult VKAPI_CALL ozk_AllocateDescriptorSets(VkDevice device,
                                                          const VkDescriptorSetAllocateInfo *pAllocateInfo,
                                                          VkDescriptorSet *pDescriptorSets);
VKAPI_ATTR VkResult VKAPI_CALL ozk_FreeDescriptorSets(VkDevice device, VkDescriptorPool descriptorPool,
                                                      uint32_t descriptorSetCount,
                                                      const VkDescriptorSet *pDescriptorSets);
VKAPI_ATTR void VKAPI_CALL ozk_UpdateDescriptorSets(VkDevice device, uint32_t descriptorWriteCount,
                                                    const VkWriteDescriptorSet *pDescriptorWrites,
                                                    uint32_t descriptorCopyCount,
                                                    const VkCopyDescriptorSet *pDescriptorCopies);
VKAPI_ATTR void VKAPI_CALL ozk_UpdateDescriptorSetWithTemplate(VkDevice device, VkDescriptorSet descriptorSet,
                                                               VkDescriptorUpdateTemplate descriptorUpdateTemplate,
                                                               const void *pData);
