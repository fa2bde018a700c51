// Descriptor-set layouts, their support query and sizes, and pipeline layouts with their hash.
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"

#include <cstdlib>
#include <cstring>

#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"
#include "util/os/blake3_digest.h"
#include "util/containers/blob.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/object/log.h"

namespace {

// Turns Vulkan's set-layout bindings into flat records that say where each binding's descriptors,
// buffer views, dynamic offsets and buffer bytes start. Creation goes from binding type to data
// kinds, from kinds to a byte stride, and from strides to offsets through running totals, then
// hashes the finished records. The two byte-count functions later read those records to size a
// set, trimming a last binding of variable count. Pipeline layouts put their set layouts' hash
// streams together and give each set its first dynamic offset. Both layout types are reference
// counted, and their destroy callbacks free them.
constexpr const char kDescriptorFile[] = __FILE__;
constexpr uint32_t kDynamicUniform = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
constexpr uint32_t kDynamicStorage = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
constexpr uint32_t kVariableCount = VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;

// This has to be a macro so that __LINE__ names the line that reports the error; inside a function
// it would give the same line for every caller.
#define ozk_dset_report(obj, result) vk_report_result_error((obj), (result), kDescriptorFile, __LINE__, nullptr)

// Adds up the bytes one descriptor takes in the set's buffer. Sampler state, surface state, buffer
// view and inline uniform kinds add nothing, so a type with just those has a stride of 0. A kind
// that gains bytes here must also join kBufferKinds in the support query, or that query will miss
// the set's buffer.
uint32_t element_size(uint32_t kinds) {
  uint32_t size = 0;
  if (kinds & OZK_DESC_SAMPLED_IMAGE_HANDLES)
    size += 8;
  if (kinds & OZK_DESC_STORAGE_IMAGE_HANDLES)
    size += 8;
  if (kinds & OZK_DESC_IMAGE_PARAM)
    size += 80;
  if (kinds & OZK_DESC_ADDRESS_RANGE)
    size += 16;
  if (kinds & OZK_DESC_TEXTURE_SWIZZLE)
    size += 8;
  return size;
}

bool is_mutable(uint32_t type) {
  return type == VK_DESCRIPTOR_TYPE_MUTABLE_EXT;
}

bool is_inline_uniform(uint32_t type) {
  return type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK;
}

// The types a mutable binding may hold: its list, or every type up to input attachments but the
// dynamic buffers.
template <typename F>
void for_each_mutable_type(const VkMutableDescriptorTypeListEXT *list, F f) {
  // An empty list counts as no list. The fallback then visits types 0 to 10 without 8 and 9, nine
  // types in all.
  if (list && list->descriptorTypeCount) {
    for (uint32_t i = 0; i < list->descriptorTypeCount; i++)
      f(list->pDescriptorTypes[i]);
    return;
  }
  for (uint32_t t = 0; t <= VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT; t++)
    if (t != kDynamicUniform && t != kDynamicStorage)
      f(static_cast<VkDescriptorType>(t));
}

// The lists run parallel to pBindings, so position is the index in the create info, not the
// binding number. A binding beyond the lists gets null, which selects the fallback types.
const VkMutableDescriptorTypeListEXT *mutable_list(const VkMutableDescriptorTypeCreateInfoEXT *info,
                                                   uint32_t position) {
  return info && position < info->mutableDescriptorTypeListCount ? &info->pMutableDescriptorTypeLists[position]
                                                                 : nullptr;
}

uint32_t binding_kinds(const ozk_physdev *pdev, const VkDescriptorSetLayoutBinding &b,
                       const VkMutableDescriptorTypeListEXT *list) {
  if (!is_mutable(b.descriptorType))
    return ozk_descriptor_type_data_kinds(pdev, b.descriptorType);
  uint32_t kinds = 0;
  // The union is taken because any listed type may be written later: if one of them needs a buffer
  // view, the binding reserves views for all its elements.
  for_each_mutable_type(list, [&](VkDescriptorType t) { kinds |= ozk_descriptor_type_data_kinds(pdev, t); });
  return kinds;
}

// Rounds up to a multiple of 64: 0 stays 0, 1 gives 64, 64 stays 64 and 84 gives 128.
uint32_t align64(uint32_t v) {
  return (v + 63) & ~63u;
}

void destroy_set_layout(vk_device_obj *device, vk_set_layout_obj *layout) {
  // The cast back from the runtime's object holds only while that object is the first member of
  // ozk_dset_layout.
  ozk_dset_layout_free(reinterpret_cast<ozk_logical_device *>(device), reinterpret_cast<ozk_dset_layout *>(layout));
}

// Fills one binding record from its create-info entry; the running totals advance.
struct layout_totals {
  // Each total is the first free index or byte for the next binding, so the order of the
  // fill_binding calls fixes the whole layout.
  uint32_t descriptors, buffer_views, dynamic_offsets, buffer_size;
  uint32_t samplers; // immutable sampler pointers used so far
};

void fill_binding(const ozk_physdev *pdev, ozk_dset_layout *layout, ozk_sampler_obj **sampler_store,
                  const VkDescriptorSetLayoutBinding &b, uint32_t flags, const VkMutableDescriptorTypeListEXT *list,
                  layout_totals *t) {
  // The record must already hold the caller's preset values: fields that do not apply to this
  // type, such as an index of -1, are left untouched below.
  ozk_dset_layout_binding &r = layout->bindings[b.binding];
  r.type = b.descriptorType;
  r.flags = flags;
  r.data = binding_kinds(pdev, b, list);
  r.array_size = b.descriptorCount;
  r.descriptor_index = t->descriptors;
  // For an inline uniform block descriptorCount is a number of bytes, so a 20-byte block moves the
  // descriptor index on by 20.
  t->descriptors += b.descriptorCount;
  if (r.data & OZK_DESC_BUFFER_VIEW) {
    r.buffer_view_index = static_cast<int32_t>(t->buffer_views);
    t->buffer_views += b.descriptorCount;
  }
  if (r.type == kDynamicUniform || r.type == kDynamicStorage) {
    r.dynamic_offset_index = static_cast<int16_t>(t->dynamic_offsets);
    // The device's dynamic-buffer limits keep a valid layout within the array.
    for (uint32_t i = 0; i < b.descriptorCount; i++)
      if (t->dynamic_offsets + i < OZK_MAX_DYNAMIC_OFFSETS)
        layout->dynamic_offset_stages[t->dynamic_offsets + i] = b.stageFlags;
    t->dynamic_offsets += b.descriptorCount;
  }
  const bool sampler_type = r.type == VK_DESCRIPTOR_TYPE_SAMPLER || r.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  // Types not named here keep a plane count of 0 from the zeroed allocation.
  if (sampler_type || r.type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || is_mutable(r.type))
    r.max_plane_count = 1;
  if (sampler_type && b.pImmutableSamplers) {
    // The pointers go into the tail of the layout's own block, which the create function sized by
    // counting samplers under the same condition. The two conditions must stay alike, or this
    // would write past the block.
    r.immutable_samplers = sampler_store + t->samplers;
    t->samplers += b.descriptorCount;
    for (uint32_t i = 0; i < b.descriptorCount; i++) {
      ozk_sampler_obj *s = ozk_sampler_from_handle(b.pImmutableSamplers[i]);
      r.immutable_samplers[i] = s;
      // The binding takes the largest plane count among its samplers, since all its elements share
      // one stride.
      if (s && s->plane_count > r.max_plane_count)
        r.max_plane_count = static_cast<uint8_t>(s->plane_count);
    }
  }
  if (is_inline_uniform(r.type)) {
    r.descriptor_stride = b.descriptorCount;
    // An inline block starts on a 64-byte boundary and its stride field holds its whole size.
    // After three 16-byte descriptors the total is 48, so a 20-byte block starts at 64 and leaves
    // the total at 84.
    r.descriptor_offset = align64(t->buffer_size);
    t->buffer_size = r.descriptor_offset + b.descriptorCount;
  } else {
    // A mutable element is as large as its largest possible type, not as the sum of its kinds,
    // because it holds one type at a time.
    r.descriptor_stride = is_mutable(r.type) ? ozk_descriptor_binding_data_size(pdev, list, b.descriptorType)
                                             : element_size(r.data);
    // Each plane gets its own entry: on generation 8 a combined image sampler with a three-plane
    // sampler goes from 8 to 24 bytes. The test also keeps a plane count of 0 from wiping out the
    // stride of buffer types.
    if (r.max_plane_count >= 2)
      r.descriptor_stride *= r.max_plane_count;
    r.descriptor_offset = t->buffer_size;
    t->buffer_size += r.descriptor_stride * b.descriptorCount;
  }
  layout->shader_stages |= static_cast<uint16_t>(b.stageFlags);
}

void append(blob_buffer *blob, const void *value, uint32_t size) {
  blob_buffer_append_bytes(blob, value, size);
}

// The layout's part of the pipeline-layout hash stream.
void hash_set_layout(blob_buffer *blob, const ozk_dset_layout *l) {
  // Fields are appended one by one, with sizes that must match their declared widths, so that
  // neither padding nor pointer values reach the hash. A raw copy of a record would bring in the
  // sampler pointer, which differs between runs.
  append(blob, &l->binding_count, 4);
  append(blob, &l->descriptor_count, 4);
  append(blob, &l->shader_stages, 2);
  append(blob, &l->buffer_view_count, 4);
  append(blob, &l->dynamic_offset_count, 2);
  append(blob, &l->descriptor_buffer_size, 4);
  // Absent bindings are hashed too, so a gap in the binding numbers changes the digest.
  for (uint32_t i = 0; i < l->binding_count; i++) {
    const ozk_dset_layout_binding &b = l->bindings[i];
    append(blob, &b.flags, 4);
    // The data kinds stand in for the Vulkan type, which is not hashed. A storage image and a
    // storage texel buffer with equal counts, flags and positions therefore feed in the same
    // bytes.
    append(blob, &b.data, 4);
    append(blob, &b.max_plane_count, 1);
    append(blob, &b.array_size, 4);
    append(blob, &b.descriptor_index, 4);
    append(blob, &b.dynamic_offset_index, 2);
    append(blob, &b.buffer_view_index, 4);
    append(blob, &b.descriptor_offset, 4);
    for (uint32_t s = 0; b.immutable_samplers && s < b.array_size; s++) {
      const ozk_sampler_obj *sampler = b.immutable_samplers[s];
      // Of an immutable sampler just its conversion state enters the stream; a null sampler, or
      // one without a conversion, adds nothing.
      if (sampler && sampler->conversion)
        append(blob, &sampler->conversion->state, sizeof(sampler->conversion->state));
    }
  }
}

// The BLAKE3 digest of a hash stream, which is freed; false when the stream could not be written.
bool digest(blob_buffer *blob, uint8_t out[32]) {
  const bool ok = !blob->out_of_memory;
  if (ok)
    util_blake3_digest(blob->data, blob->size, out);
  // The stream is freed on both paths, so the caller must not touch the blob afterwards.
  free(blob->data);
  return ok;
}

void destroy_pipe_layout(vk_device_obj *device, vk_pipeline_layout_obj *vk_layout) {
  auto *layout = reinterpret_cast<ozk_pipe_layout *>(vk_layout);
  for (uint32_t s = 0; s < layout->vk.set_count; s++)
    if (layout->vk.set_layouts[s])
      vk_set_layout_unref(device, layout->vk.set_layouts[s]);
  // The callbacks are copied to the stack because the object being deleted is the memory that
  // holds them.
  const VkAllocationCallbacks alloc = layout->alloc;
  vk_obj_delete(device, &alloc, layout);
}

} // namespace

// The result drives both sizing and reservation: some kinds take bytes in the set's buffer, while
// OZK_DESC_BUFFER_VIEW reserves an internal view per element.
uint32_t ozk_descriptor_type_data_kinds(const ozk_physdev *pdev, VkDescriptorType type) {
  const bool gen8 = pdev->info.ver >= 8;
  const bool gen70 = pdev->info.verx10 == 70;
  const bool addresses = pdev->has_64bit_buffer_access;
  switch (type) {
  case VK_DESCRIPTOR_TYPE_SAMPLER:
    return OZK_DESC_SAMPLER_STATE | (gen8 ? OZK_DESC_SAMPLED_IMAGE_HANDLES : 0);
  case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
    return OZK_DESC_SURFACE_STATE | OZK_DESC_SAMPLER_STATE | (gen8 ? OZK_DESC_SAMPLED_IMAGE_HANDLES : 0) |
           (gen70 ? OZK_DESC_TEXTURE_SWIZZLE : 0);
  case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    return OZK_DESC_SURFACE_STATE | (gen70 ? OZK_DESC_TEXTURE_SWIZZLE : 0);
  case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
  case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER:
    return OZK_DESC_SURFACE_STATE | OZK_DESC_IMAGE_PARAM;
  case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    // Generation 7.0's buffer states have no channel selects either: past the view's end the
    // sampler returns 0 in every channel, where robust buffer access 2 wants alpha 1 for
    // formats without alpha, so the shader applies the format's selects.
    return OZK_DESC_SURFACE_STATE | (gen70 ? OZK_DESC_TEXTURE_SWIZZLE : 0);
  case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT:
    return OZK_DESC_SURFACE_STATE;
  case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
  case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    return OZK_DESC_SURFACE_STATE | OZK_DESC_BUFFER_VIEW | (addresses ? OZK_DESC_ADDRESS_RANGE : 0);
  case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
  case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC:
    // Dynamic buffers have no buffer view kind, since Vulkan supplies the last part of their
    // offset when the set is bound, after the descriptor is written.
    return OZK_DESC_SURFACE_STATE | (addresses ? OZK_DESC_ADDRESS_RANGE : 0);
  default:
    // Inline uniform blocks land here together with every type not listed above.
    return OZK_DESC_INLINE_UNIFORM;
  }
}

uint32_t ozk_descriptor_binding_data_size(const ozk_physdev *pdev, const VkMutableDescriptorTypeListEXT *mutable_types,
                                          VkDescriptorType type) {
  if (!is_mutable(type))
    return element_size(ozk_descriptor_type_data_kinds(pdev, type));
  // Takes the maximum over the possible types. On generation 8 with 64-bit addresses the fallback
  // types need 8, 80 or 16 bytes, so the result is 80, where summing the union of their kinds
  // would give 104.
  uint32_t largest = 0;
  for_each_mutable_type(mutable_types, [&](VkDescriptorType t) {
    const uint32_t size = element_size(ozk_descriptor_type_data_kinds(pdev, t));
    if (size > largest)
      largest = size;
  });
  return largest;
}

bool ozk_dset_binding_bindless_capable(const ozk_physdev *pdev, const ozk_dset_layout_binding *binding,
                                       bool is_sampler) {
  // A descriptor with an address range is reached through its address, whether or not the caller
  // asks about the sampler part.
  if (binding->data & OZK_DESC_ADDRESS_RANGE)
    return true;
  if ((binding->data & OZK_DESC_SAMPLED_IMAGE_HANDLES) && is_sampler)
    return pdev->info.ver >= 8;
  return false;
}

bool ozk_dset_binding_wants_bindless(const ozk_physdev *pdev, const ozk_dset_layout_binding *binding,
                                     bool is_sampler) {
  // Without the always-bindless setting the binding's flags alone decide, and capability is not
  // looked at here. With it, every capable binding goes bindless.
  if (!pdev->always_bindless)
    return binding->flags & (VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT |
                             VK_DESCRIPTOR_BINDING_UPDATE_UNUSED_WHILE_PENDING_BIT |
                             VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT);
  return ozk_dset_binding_bindless_capable(pdev, binding, is_sampler);
}

// Gives the bytes one set needs in its pool's buffer. variable_count matters only if the last
// binding has the variable-count flag; otherwise it is ignored.
uint32_t ozk_dset_layout_buffer_bytes(const ozk_dset_layout *layout, uint32_t variable_count) {
  uint32_t size = layout->descriptor_buffer_size;
  if (layout->binding_count) {
    const ozk_dset_layout_binding &last = layout->bindings[layout->binding_count - 1];
    if (last.type != OZK_DSET_BINDING_ABSENT && (last.flags & kVariableCount)) {
      if (is_inline_uniform(last.type))
        size = size - last.array_size + variable_count;
      else
        size -= (last.array_size - variable_count) * last.descriptor_stride;
    }
  }
  return align64(size);
}

// Sums the host block in the order it is laid out: set record, descriptor records, buffer views.
// It must agree with whatever places those arrays in the block.
uint32_t ozk_dset_layout_host_bytes(const ozk_dset_layout *layout, uint32_t variable_count) {
  uint32_t descriptors = layout->descriptor_count, views = layout->buffer_view_count;
  if (layout->binding_count) {
    const ozk_dset_layout_binding &last = layout->bindings[layout->binding_count - 1];
    if (last.type != OZK_DSET_BINDING_ABSENT && (last.flags & kVariableCount)) {
      // For an inline block the variable count is in bytes and does not shrink the record count,
      // which stays as declared.
      if (!is_inline_uniform(last.type))
        descriptors = descriptors - last.array_size + variable_count;
      if (last.data & OZK_DESC_BUFFER_VIEW)
        views = views - last.array_size + variable_count;
    }
  }
  // The descriptor part is rounded up to 8 so that the views behind it start aligned: with 28-byte
  // records, three take 84 bytes and are padded to 88.
  return OZK_DSET_HOST_HEADER + ozk_host_align(OZK_DSET_HOST_DESCRIPTOR * descriptors) + OZK_DSET_HOST_BUFFER_VIEW * views;
}

void ozk_dset_layout_free(ozk_logical_device *device, ozk_dset_layout *layout) {
  // Uses the device's allocator, which the create function also used whatever callbacks the
  // application passed. The last reference may be dropped by a holder that does not know those
  // callbacks.
  vk_obj_delete(&device->vk, &device->vk.alloc, layout);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateDescriptorSetLayout(VkDevice _device,
                                                             const VkDescriptorSetLayoutCreateInfo *pCreateInfo,
                                                             const VkAllocationCallbacks *,
                                                             VkDescriptorSetLayout *pSetLayout) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  const ozk_physdev *pdev = device->physical;
  uint64_t binding_count = 0, sampler_count = 0;
  for (uint32_t i = 0; i < pCreateInfo->bindingCount; i++) {
    const VkDescriptorSetLayoutBinding &b = pCreateInfo->pBindings[i];
    // Records are indexed by binding number, so the highest number sets the count: bindings 0 and
    // 5 make six records, four of them absent. The 64-bit sum keeps binding 0xFFFFFFFF from
    // wrapping to 0.
    if (uint64_t(b.binding) + 1 > binding_count)
      binding_count = uint64_t(b.binding) + 1;
    if ((b.descriptorType == VK_DESCRIPTOR_TYPE_SAMPLER ||
         b.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) && b.pImmutableSamplers)
      sampler_count += b.descriptorCount;
  }
  // One block: the header, the binding records, the immutable sampler pointers, and while the
  // layout is built the create-info position of every binding number.
  const uint64_t records = sizeof(ozk_dset_layout) + binding_count * sizeof(ozk_dset_layout_binding);
  const uint64_t size = records + sampler_count * sizeof(ozk_sampler_obj *);
  // A sparse but huge binding number can ask for gigabytes; that ends as an out-of-memory error
  // before anything is allocated.
  if (size > UINT32_MAX)
    return ozk_dset_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY);
  auto *layout = static_cast<ozk_dset_layout *>(
      vk_obj_new_zeroed(&device->vk, &device->vk.alloc, size, VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT));
  // The extra byte keeps the request above zero when the layout has no bindings, since a null
  // result is taken as failure.
  auto *positions = static_cast<uint32_t *>(
      vk_alloc(&device->vk.alloc, binding_count * sizeof(uint32_t) + 1, 4, VK_SYSTEM_ALLOCATION_SCOPE_COMMAND));
  // Either allocation may have failed alone, so the one that succeeded is released here.
  if (!layout || !positions) {
    if (layout)
      vk_obj_delete(&device->vk, &device->vk.alloc, layout);
    vk_free(&device->vk.alloc, positions);
    return ozk_dset_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  layout->bindings = reinterpret_cast<ozk_dset_layout_binding *>(reinterpret_cast<char *>(layout) + sizeof(*layout));
  auto **samplers = reinterpret_cast<ozk_sampler_obj **>(reinterpret_cast<char *>(layout) + records);
  layout->vk.flags = pCreateInfo->flags;
  layout->vk.destroy = destroy_set_layout;
  // This first reference belongs to the application's handle, and the destroy entry point drops
  // it.
  layout->vk.ref_count = 1;
  layout->binding_count = static_cast<uint32_t>(binding_count);
  for (uint32_t b = 0; b < binding_count; b++) {
    ozk_dset_layout_binding &r = layout->bindings[b];
    // Every record starts out absent, and a binding number the application skipped stays that way.
    r.type = r.descriptor_index = r.descriptor_offset = r.descriptor_stride = OZK_DSET_BINDING_ABSENT;
    r.dynamic_offset_index = -1;
    r.buffer_view_index = -1;
    positions[b] = OZK_DSET_BINDING_ABSENT;
  }
  for (uint32_t i = 0; i < pCreateInfo->bindingCount; i++)
    positions[pCreateInfo->pBindings[i].binding] = i;
  const auto *flags_info = vk_chain_find<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
      pCreateInfo->pNext, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
  const auto *mutable_info = vk_chain_find<VkMutableDescriptorTypeCreateInfoEXT>(
      pCreateInfo->pNext, VK_STRUCTURE_TYPE_MUTABLE_DESCRIPTOR_TYPE_CREATE_INFO_EXT);
  layout_totals totals = {};
  // Goes by binding number, not create-info order, so that indices and offsets rise with the
  // number. Vulkan requires a variable-count binding to have the highest number, so its storage
  // comes last and can be cut short without moving any other binding.
  for (uint32_t b = 0; b < binding_count; b++) {
    const uint32_t pos = positions[b];
    // A binding with zero descriptors is treated like a skipped number: its record stays absent
    // and its stages do not reach shader_stages.
    if (pos == OZK_DSET_BINDING_ABSENT || pCreateInfo->pBindings[pos].descriptorCount == 0)
      continue;
    // The flags structure may be chained with a count of 0, in which case every binding has no
    // flags.
    const uint32_t flags = flags_info && pos < flags_info->bindingCount ? flags_info->pBindingFlags[pos] : 0;
    fill_binding(pdev, layout, samplers, pCreateInfo->pBindings[pos], flags, mutable_list(mutable_info, pos), &totals);
  }
  vk_free(&device->vk.alloc, positions);
  // The totals must be stored before hashing, because hash_set_layout reads them from the layout.
  layout->descriptor_count = totals.descriptors;
  layout->buffer_view_count = totals.buffer_views;
  layout->dynamic_offset_count = static_cast<uint16_t>(totals.dynamic_offsets);
  layout->vk.dynamic_descriptor_count = totals.dynamic_offsets;
  layout->descriptor_buffer_size = totals.buffer_size;
  // The runtime's hash of the layout: its own part of the pipeline-layout stream.
  blob_buffer blob;
  blob_buffer_init(&blob);
  hash_set_layout(&blob, layout);
  if (!digest(&blob, layout->vk.hash)) {
    ozk_dset_layout_free(device, layout);
    return ozk_dset_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  layout->vk.base.client_visible = 1;
  *pSetLayout = (VkDescriptorSetLayout)(uintptr_t)layout;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyDescriptorSetLayout(VkDevice _device, VkDescriptorSetLayout descriptorSetLayout,
                                                          const VkAllocationCallbacks *) {
  ozk_dset_layout *layout = ozk_dset_layout_from_handle(descriptorSetLayout);
  // A null handle is ignored. Dropping this reference frees the layout only if no descriptor set
  // or other holder still has one.
  if (layout)
    vk_set_layout_unref(&ozk_logical_device_from_handle(_device)->vk, &layout->vk);
}

VKAPI_ATTR void VKAPI_CALL ozk_GetDescriptorSetLayoutSupport(VkDevice _device,
                                                             const VkDescriptorSetLayoutCreateInfo *pCreateInfo,
                                                             VkDescriptorSetLayoutSupport *pSupport) {
  const ozk_physdev *pdev = ozk_logical_device_from_handle(_device)->physical;
  const auto *mutable_info = vk_chain_find<VkMutableDescriptorTypeCreateInfoEXT>(
      pCreateInfo->pNext, VK_STRUCTURE_TYPE_MUTABLE_DESCRIPTOR_TYPE_CREATE_INFO_EXT);
  const auto *flags_info = vk_chain_find<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
      pCreateInfo->pNext, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
  // These are the kinds that element_size gives bytes to. One of them, or an inline block, means
  // the set needs its own buffer and so a surface for it.
  constexpr uint32_t kBufferKinds = OZK_DESC_IMAGE_PARAM | OZK_DESC_ADDRESS_RANGE | OZK_DESC_SAMPLED_IMAGE_HANDLES |
                                    OZK_DESC_STORAGE_IMAGE_HANDLES | OZK_DESC_TEXTURE_SWIZZLE;
  // Slots match shader stage bits 0 to 13, and 64-bit sums keep large descriptor counts from
  // wrapping.
  uint64_t per_stage[14] = {};
  bool needs_buffer = false;
  int32_t variable = -1; // the create-info position of the variable-count binding
  for (uint32_t i = 0; i < pCreateInfo->bindingCount; i++) {
    const VkDescriptorSetLayoutBinding &b = pCreateInfo->pBindings[i];
    const uint32_t kinds = binding_kinds(pdev, b, mutable_list(mutable_info, i));
    if ((kinds & kBufferKinds) || is_inline_uniform(b.descriptorType))
      needs_buffer = true;
    if (flags_info && i < flags_info->bindingCount && (flags_info->pBindingFlags[i] & kVariableCount))
      variable = static_cast<int32_t>(i);
    uint64_t count = b.descriptorCount;
    // Only descriptors that need a binding table entry are counted: samplers have no surface,
    // inline data sits in the set's buffer, and address-range descriptors are reached by address.
    if (b.descriptorType == VK_DESCRIPTOR_TYPE_SAMPLER || is_inline_uniform(b.descriptorType) ||
        (kinds & OZK_DESC_ADDRESS_RANGE)) {
      count = 0;
    } else if (b.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER && b.pImmutableSamplers) {
      count = 0;
      for (uint32_t s = 0; s < b.descriptorCount; s++) {
        const ozk_sampler_obj *sampler = ozk_sampler_from_handle(b.pImmutableSamplers[s]);
        // A multi-planar sampler uses one surface per plane, so two elements with three-plane
        // samplers count as 6; a null sampler counts as 1.
        count += sampler ? sampler->plane_count : 1;
      }
    }
    for (uint32_t stage = 0; stage < 14; stage++)
      if (b.stageFlags & (1u << stage))
        per_stage[stage] += count;
  }
  bool supported = true;
  for (uint64_t count : per_stage)
    if (count + (needs_buffer ? 1 : 0) > OZK_MAX_BINDING_TABLE_DESCRIPTORS)
      supported = false;
  pSupport->supported = supported ? VK_TRUE : VK_FALSE;
  // The chain lookup returns a const pointer, but this structure is an output, so the const is
  // cast away to fill it in.
  auto *variable_support = const_cast<VkDescriptorSetVariableDescriptorCountLayoutSupport *>(
      vk_chain_find<VkDescriptorSetVariableDescriptorCountLayoutSupport>(
          pSupport->pNext, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_LAYOUT_SUPPORT));
  if (variable_support) {
    // Vulkan expects 0 when no binding has a variable count. For an inline block the limit below
    // is in bytes, otherwise in descriptors.
    if (variable < 0)
      variable_support->maxVariableDescriptorCount = 0;
    else if (is_inline_uniform(pCreateInfo->pBindings[variable].descriptorType))
      variable_support->maxVariableDescriptorCount = 4096;
    else
      variable_support->maxVariableDescriptorCount = 0xFFFF;
  }
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_CreatePipelineLayout(VkDevice _device, const VkPipelineLayoutCreateInfo *pCreateInfo,
                                                        const VkAllocationCallbacks *pAllocator,
                                                        VkPipelineLayout *pPipelineLayout) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  const VkAllocationCallbacks *alloc = pAllocator ? pAllocator : &device->vk.alloc;
  auto *layout = static_cast<ozk_pipe_layout *>(
      vk_zalloc(alloc, sizeof(ozk_pipe_layout), 8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
  if (!layout)
    return ozk_dset_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY);
  vk_pipeline_layout_init(&device->vk, &layout->vk, pCreateInfo);
  layout->vk.destroy = destroy_pipe_layout;
  // The callbacks are kept by value because the destroy callback gets no allocator and must free
  // with the ones used here.
  layout->alloc = *alloc;
  layout->num_sets = layout->vk.set_count;
  blob_buffer blob;
  blob_buffer_init(&blob);
  uint32_t dynamic = 0;
  for (uint32_t s = 0; s < layout->num_sets; s++) {
    auto *set = reinterpret_cast<ozk_dset_layout *>(layout->vk.set_layouts[s]);
    // Each set's dynamic offsets follow those of the sets before it: sets with 2, 0 and 3 dynamic
    // buffers start at 0, 2 and 2. A null set takes no offsets but still records its start.
    layout->sets[s] = {set, dynamic};
    if (set) {
      hash_set_layout(&blob, set);
      dynamic += set->dynamic_offset_count;
    }
    // The start is hashed even for a null set, so an empty slot also leaves its mark in the
    // stream.
    append(&blob, &layout->sets[s].dynamic_offset_start, 4);
  }
  append(&blob, &layout->num_sets, 4);
  if (!digest(&blob, layout->hash)) {
    // Nobody else holds the new layout yet, so it is destroyed directly, which also releases its
    // set layouts.
    destroy_pipe_layout(&device->vk, &layout->vk);
    return ozk_dset_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  layout->vk.base.client_visible = 1;
  *pPipelineLayout = (VkPipelineLayout)(uintptr_t)layout;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyPipelineLayout(VkDevice _device, VkPipelineLayout pipelineLayout,
                                                     const VkAllocationCallbacks *) {
  ozk_pipe_layout *layout = ozk_pipe_layout_from_handle(pipelineLayout);
  // A null handle does nothing; otherwise the application's reference is dropped, and the object
  // lives on while others hold it.
  if (layout)
    vk_pipeline_layout_unref(&ozk_logical_device_from_handle(_device)->vk, &layout->vk);
}
