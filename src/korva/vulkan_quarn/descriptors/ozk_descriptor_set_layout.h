// Descriptor-set layouts and pipeline layouts: what one descriptor of each binding needs on this
// device (surface states, sampler states, internal buffer views, bytes in the set's descriptor
// buffer), where it lives in a set's host records and descriptor buffer, its dynamic offsets,
// and the pipeline layout's numbering and hash.
//
// Both embed the runtime's records first, so that the runtime's references (recorded commands,
// pipelines) keep them alive; a set layout's reference count is the runtime record's.
#pragma once

#include <cstdint>

#include "vulkan/runtime/pipeline/pipeline_layout.h"
#include "vulkan/vulkan.h"

struct ozk_logical_device;
struct ozk_physdev;
struct ozk_sampler_obj;

// What one descriptor needs.
using ozk_descriptor_data_kind = uint32_t;
inline constexpr ozk_descriptor_data_kind OZK_DESC_SURFACE_STATE = 0x1;
inline constexpr ozk_descriptor_data_kind OZK_DESC_SAMPLER_STATE = 0x2;
inline constexpr ozk_descriptor_data_kind OZK_DESC_BUFFER_VIEW = 0x4;
inline constexpr ozk_descriptor_data_kind OZK_DESC_IMAGE_PARAM = 0x8;           // 80 bytes: the storage-image parameter block
inline constexpr ozk_descriptor_data_kind OZK_DESC_INLINE_UNIFORM = 0x10;       // the block's bytes
inline constexpr ozk_descriptor_data_kind OZK_DESC_ADDRESS_RANGE = 0x20;        // 16 bytes: address, range, a zero word
inline constexpr ozk_descriptor_data_kind OZK_DESC_SAMPLED_IMAGE_HANDLES = 0x40; // 8 bytes: image and sampler handles
inline constexpr ozk_descriptor_data_kind OZK_DESC_STORAGE_IMAGE_HANDLES = 0x80; // 8 bytes
inline constexpr ozk_descriptor_data_kind OZK_DESC_TEXTURE_SWIZZLE = 0x100;      // 8 bytes: the view's swizzle, a zero word

inline constexpr uint32_t OZK_DSET_BINDING_ABSENT = 0xFFFFFFFFu;
inline constexpr uint32_t OZK_MAX_DYNAMIC_OFFSETS = 16;
// A stage's binding table has this many entries for descriptors.
inline constexpr uint32_t OZK_MAX_BINDING_TABLE_DESCRIPTORS = 232;

struct ozk_dset_layout_binding {
  uint32_t type; // OZK_DSET_BINDING_ABSENT for an absent or empty binding
  uint32_t flags; // VkDescriptorBindingFlags
  uint32_t data;  // ozk_descriptor_data_kind bits
  uint8_t max_plane_count;
  uint32_t array_size;
  uint32_t descriptor_index; // first host record
  int16_t dynamic_offset_index; // -1 when none
  int32_t buffer_view_index;    // -1 when none
  uint32_t descriptor_offset;   // in the set's descriptor buffer
  uint32_t descriptor_stride;
  ozk_sampler_obj **immutable_samplers; // array_size entries, or null
};

struct ozk_dset_layout {
  vk_set_layout_obj vk; // first: handles point here; vk.ref_count is the reference count
  uint32_t binding_count;
  uint32_t descriptor_count;
  uint16_t shader_stages;
  uint32_t buffer_view_count;
  uint16_t dynamic_offset_count;
  uint32_t dynamic_offset_stages[OZK_MAX_DYNAMIC_OFFSETS];
  uint32_t descriptor_buffer_size;
  ozk_dset_layout_binding *bindings; // binding_count records, in the same allocation
};

struct ozk_pipe_layout_set {
  ozk_dset_layout *layout;
  uint32_t dynamic_offset_start;
};

struct ozk_pipe_layout {
  vk_pipeline_layout_obj vk; // first: handles point here
  ozk_pipe_layout_set sets[VK_PIPELINE_LAYOUT_MAX_SETS];
  uint32_t num_sets;
  uint8_t hash[32];
  VkAllocationCallbacks alloc; // the creation's, which free the record
};

inline ozk_dset_layout *ozk_dset_layout_from_handle(VkDescriptorSetLayout layout) {
  return (ozk_dset_layout *)(uintptr_t)layout;
}

inline ozk_pipe_layout *ozk_pipe_layout_from_handle(VkPipelineLayout layout) {
  return (ozk_pipe_layout *)(uintptr_t)layout;
}

uint32_t ozk_descriptor_type_data_kinds(const ozk_physdev *pdev, VkDescriptorType type);
// The largest element size a binding's descriptors can have (its mutable types' when given).
uint32_t ozk_descriptor_binding_data_size(const ozk_physdev *pdev, const VkMutableDescriptorTypeListEXT *mutable_types,
                                          VkDescriptorType type);
bool ozk_dset_binding_bindless_capable(const ozk_physdev *pdev, const ozk_dset_layout_binding *binding,
                                       bool is_sampler);
bool ozk_dset_binding_wants_bindless(const ozk_physdev *pdev, const ozk_dset_layout_binding *binding,
                                     bool is_sampler);
// The sizes of one set with a variable descriptor count for its last binding.
uint32_t ozk_dset_layout_buffer_bytes(const ozk_dset_layout *layout, uint32_t variable_count);
uint32_t ozk_dset_layout_host_bytes(const ozk_dset_layout *layout, uint32_t variable_count);
void ozk_dset_layout_free(ozk_logical_device *device, ozk_dset_layout *layout);

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateDescriptorSetLayout(VkDevice device,
                                                             const VkDescriptorSetLayoutCreateInfo *pCreateInfo,
                                                             const VkAllocationCallbacks *pAllocator,
                                                             VkDescriptorSetLayout *pSetLayout);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyDescriptorSetLayout(VkDevice device, VkDescriptorSetLayout descriptorSetLayout,
                                                          const VkAllocationCallbacks *pAllocator);
VKAPI_ATTR void VKAPI_CALL ozk_GetDescriptorSetLayoutSupport(VkDevice device,
                                                             const VkDescriptorSetLayoutCreateInfo *pCreateInfo,
                                                             VkDescriptorSetLayoutSupport *pSupport);
VKAPI_ATTR VkResult VKAPI_CALL ozk_CreatePipelineLayout(VkDevice device, const VkPipelineLayoutCreateInfo *pCreateInfo,
                                                        const VkAllocationCallbacks *pAllocator,
                                                        VkPipelineLayout *pPipelineLayout);
VKAPI_ATTR void VKAPI_CALL ozk_DestroyPipelineLayout(VkDevice device, VkPipelineLayout pipelineLayout,
                                                     const VkAllocationCallbacks *pAllocator);
