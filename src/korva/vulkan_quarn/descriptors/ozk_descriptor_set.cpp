// Descriptor pools (host storage, descriptor-buffer ranges and surface states), sets, and the
// writes, copies and template updates of descriptors.
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set.h"

#include <cstring>

#include "korva/qsf/qsf_state.h"
#include "korva/qsf/qsf_surf.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"
#include "korva/vulkan_quarn/device/ozk_device.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"
#include "vulkan/runtime/object/chain.h"
#include "vulkan/runtime/object/log.h"

namespace {

constexpr const char kDescriptorFile[] = __FILE__;
constexpr uint64_t kRangeStart = 64; // no range starts at 0, which the heap cannot hand out
// Bytes of the pool's BO behind the last range: a shader reads a descriptor at a per-lane offset
// as one 16-byte texel of the set's buffer surface, which for the last 8-byte descriptor of a
// range ends 8 bytes past it; the bytes behind the range's end keep that read inside the BO.
constexpr uint64_t kReadSlack = 16;

// The bytes of the pool's BO that its ranges take.
uint64_t range_bytes(const ozk_dset_pool *pool) { return pool->bo ? pool->bo->size - kReadSlack : 0; }

// A macro rather than a function, so that __LINE__ is the line of the reporting call.
#define ozk_pool_report(obj, result) vk_report_result_error((obj), (result), kDescriptorFile, __LINE__, nullptr)

// Rounds up by division, so a need not be a power of two, only nonzero: 13 with 8 gives 20 / 8 * 8
// = 16. The sum v + a - 1 must fit 32 bits.
uint32_t align_u32(uint32_t v, uint32_t a) {
  return (v + a - 1) / a * a;
}

// Leans on the order of the Vulkan enum: sampler, combined image sampler, sampled image and
// storage image are 0 to 3, while the input attachment stands apart behind the buffer types.
bool is_image_kind(uint32_t type) {
  return type <= VK_DESCRIPTOR_TYPE_STORAGE_IMAGE || type == VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
}

bool is_texel_buffer(uint32_t type) {
  return type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER || type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
}

// Covers the values 6 to 9: uniform and storage buffers, then their dynamic forms. Texel buffers
// lie just below and have their own test.
bool is_buffer(uint32_t type) {
  return type >= VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER && type <= VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
}

// The bytes of one descriptor's elements in the pool's accounting: three planes for combined
// image samplers, the block's bytes for inline uniform blocks.
uint64_t pool_descriptor_bytes(const ozk_physdev *pdev, const VkDescriptorPoolSize &size,
                               const VkMutableDescriptorTypeListEXT *list) {
  if (size.type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK)
    return size.descriptorCount;
  uint64_t element = ozk_descriptor_binding_data_size(pdev, list, size.type);
  if (size.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER)
    element *= 3;
  // Ten combined image samplers with 8-byte elements count as 10 * 24 = 240 bytes, however many
  // planes their views turn out to have.
  return element * size.descriptorCount;
}

// The kinds of data a pool size entry may need. A mutable type takes the union over its list;
// without a list it takes the union over the types up to the input attachment, less the dynamic
// buffers, which Vulkan does not allow in a mutable descriptor.
uint32_t kinds_of(const ozk_physdev *pdev, VkDescriptorType type, const VkMutableDescriptorTypeListEXT *list) {
  if (type != VK_DESCRIPTOR_TYPE_MUTABLE_EXT)
    return ozk_descriptor_type_data_kinds(pdev, type);
  uint32_t kinds = 0;
  if (list && list->descriptorTypeCount) {
    for (uint32_t i = 0; i < list->descriptorTypeCount; i++)
      kinds |= ozk_descriptor_type_data_kinds(pdev, list->pDescriptorTypes[i]);
  } else {
    for (uint32_t t = 0; t <= VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT; t++)
      if (t != VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC && t != VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC)
        kinds |= ozk_descriptor_type_data_kinds(pdev, static_cast<VkDescriptorType>(t));
  }
  return kinds;
}

// A surface state of the pool: a returned one first, else a new one from its allocator.
VkResult take_state(ozk_dset_pool *pool, ozk_state_slice *out) {
  // Returned states form a stack threaded through their own memory, so the next link and the slice
  // are read out here, before the caller writes a surface state over them.
  if (ozk_dset_free_state *f = pool->free_states) {
    pool->free_states = f->next;
    *out = f->slice;
    return VK_SUCCESS;
  }
  // The pool takes its states in one size and alignment, so a returned one fits any later request.
  return ozk_state_linear_take(&pool->surface_states, 64, 64, out);
}

void give_back_state(ozk_dset_pool *pool, ozk_state_slice slice) {
  // A slice that was not taken is all zero and is passed over. This lets free_set run on a set
  // that got only some of its states.
  if (!slice.size || !slice.map)
    return;
  // The list node overwrites the surface state in place, so no work still running may use that
  // state.
  auto *f = static_cast<ozk_dset_free_state *>(slice.map);
  f->next = pool->free_states;
  f->slice = slice;
  pool->free_states = f;
}

// Host storage: a bump allocation, else the first free block large enough.
VkResult take_host_block(ozk_dset_pool *pool, uint32_t size, uint32_t *offset, uint32_t *block_size) {
  // Sizes in multiples of 8 keep the offsets at multiples of 8 too, and so the sets and free-block
  // headers placed there aligned.
  size = align_u32(size, 8);
  if (pool->host_size - pool->host_next >= size) {
    *offset = pool->host_next;
    *block_size = size;
    pool->host_next += size;
    return VK_SUCCESS;
  }
  // link points at whichever field holds the offset, the list head or the previous block's next,
  // so one store unlinks the block in both cases.
  uint32_t *link = &pool->host_free_list;
  while (*link != OZK_DSET_NO_BLOCK) {
    auto *block = reinterpret_cast<ozk_dset_free_block *>(pool->host + *link);
    // A block is handed out whole, not split, and its full size is returned: a 200-byte request
    // served by a 256-byte block reports 256, so that freeing the set gives all of it back.
    if (block->size >= size) {
      *offset = *link;
      *block_size = block->size;
      *link = block->next;
      return VK_SUCCESS;
    }
    link = &block->next;
  }
  // A block on the list means that there is free space, only no piece large enough, which is
  // reported as fragmentation. An empty list means the pool is used up.
  return pool->host_free_list != OZK_DSET_NO_BLOCK ? VK_ERROR_FRAGMENTED_POOL : VK_ERROR_OUT_OF_POOL_MEMORY;
}

// The topmost block lowers host_next, others go on the free list. With 128-byte blocks at 0, 128
// and 256, freeing the last takes host_next from 384 to 256, while freeing the first lists offset
// 0. Neighbouring free blocks are not merged.
void give_back_host_block(ozk_dset_pool *pool, uint32_t offset, uint32_t size) {
  if (offset + size == pool->host_next) {
    pool->host_next = offset;
    return;
  }
  // The header takes the block's first bytes, so the caller must be done with what was stored
  // there.
  auto *block = reinterpret_cast<ozk_dset_free_block *>(pool->host + offset);
  block->next = pool->host_free_list;
  block->size = size;
  pool->host_free_list = offset;
}

// Takes apart a set that is on its pool's list. The set lives inside the host block it gives back,
// so that step comes last: a free-block header would land on the set's own fields.
void free_set(ozk_logical_device *device, ozk_dset_pool *pool, ozk_dset *set) {
  vk_set_layout_unref(&device->vk, &set->layout->vk);
  if (set->desc_mem.size) {
    // The heap knows a range by its BO offset plus kRangeStart, so the shift that allocate_set
    // took off is put back.
    util_addr_heap_free(&pool->heap, set->desc_mem.offset + kRangeStart, set->desc_mem.size);
    give_back_state(pool, set->desc_surface_state);
  }
  if (!pool->host_only)
    for (uint32_t i = 0; i < set->buffer_view_count; i++)
      give_back_state(pool, set->buffer_views[i].uniform_state);
  vk_list_remove(&set->link);
  vk_obj_base_teardown(&set->base);
  give_back_host_block(pool, static_cast<uint32_t>(reinterpret_cast<uint8_t *>(set) - pool->host), set->host_size);
}

// Needs a mapped range and an element within the binding. With descriptor_offset 64 and a stride
// of 16, element 3 starts at byte 112 of the set's range.
uint8_t *element_bytes(ozk_dset *set, const ozk_dset_layout_binding &b, uint32_t element) {
  return static_cast<uint8_t *>(set->desc_mem.map) + b.descriptor_offset + element * b.descriptor_stride;
}

// Whether descriptors are to be encoded into the set's range: not for a host_only pool, nor for a
// set without mapped memory. A set may have no pool, hence the null test.
bool writes_gpu(const ozk_dset *set) {
  return !(set->pool && set->pool->host_only) && set->desc_mem.map;
}

// In a mutable binding the type being written decides which data an element gets; in other
// bindings the layout has settled it.
uint32_t binding_kinds_for(const ozk_logical_device *device, const ozk_dset_layout_binding &b, uint32_t type) {
  return b.type == VK_DESCRIPTOR_TYPE_MUTABLE_EXT ? ozk_descriptor_type_data_kinds(device->physical,
                                                                                    static_cast<VkDescriptorType>(type))
                                                  : b.data;
}

// The pool's states lie at multiples of 64, so the shift puts offset / 64 at bit 12: offset 0x1040
// gives 0x41000. Offsets must stay below 2^26 for the handle to fit 32 bits.
uint32_t state_handle(const ozk_state_slice &s) {
  return static_cast<uint32_t>(s.offset) << 6;
}

// The elements binding holds in this set (bytes for an inline uniform block): its array size,
// or for a variable-count last binding what the set was allocated with.
uint32_t binding_elements(const ozk_dset *set, uint32_t binding) {
  const ozk_dset_layout *l = set->layout;
  const ozk_dset_layout_binding &b = l->bindings[binding];
  if (b.type == OZK_DSET_BINDING_ABSENT)
    return 0;
  uint32_t n = b.array_size;
  // Only the last binding can vary, so its room is what the set's total leaves behind its start:
  // with descriptor_index 4 and a descriptor_count of 14, an array of 100 holds 10. Inline blocks
  // measure the same in bytes of desc_mem. The comparisons keep the subtractions from wrapping.
  if (binding + 1 == l->binding_count && (b.flags & VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT)) {
    const uint32_t room = b.type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK
                              ? (set->desc_mem.size > b.descriptor_offset ? set->desc_mem.size - b.descriptor_offset : 0)
                              : (set->descriptor_count > b.descriptor_index ? set->descriptor_count - b.descriptor_index
                                                                            : 0);
    n = n < room ? n : room;
  }
  return n;
}

// Whether a descriptor of the type may be written into the binding's elements without going
// past them: inline uniform blocks count bytes, other bindings descriptors of their stride; a
// mutable binding takes the types whose data fits its stride.
bool binding_takes(const ozk_logical_device *device, const ozk_dset_layout_binding &b, uint32_t type) {
  // Inline data and descriptors must not mix, as a cursor's element is a byte in the one and a
  // descriptor in the other.
  const bool bytes = type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK;
  if (bytes != (b.type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK))
    return false;
  if (b.type != VK_DESCRIPTOR_TYPE_MUTABLE_EXT)
    return true;
  return ozk_descriptor_binding_data_size(device->physical, nullptr, static_cast<VkDescriptorType>(type)) <=
         b.descriptor_stride;
}

// Copies size bytes of inline uniform block data to the set from byte offset of binding on, on
// into the following bindings as descriptors roll over; what lies past the set is dropped.
void write_inline_bytes(ozk_dset *set, uint32_t binding, uint32_t offset, const uint8_t *src, uint32_t size) {
  if (!writes_gpu(set))
    return;
  ozk_dset_cursor c = {binding, offset};
  while (size && ozk_dset_cursor_settle(set, &c)) {
    const ozk_dset_layout_binding &b = set->layout->bindings[c.binding];
    // A settled cursor has its element below the binding's count, so room is at least 1 and each
    // pass gets further.
    const uint32_t room = binding_elements(set, c.binding) - c.element;
    const uint32_t n = size < room ? size : room;
    if (b.type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK)
      std::memcpy(element_bytes(set, b, 0) + c.element, src, n);
    src += n;
    size -= n;
    c.element += n;
  }
}

// Inline uniform block bytes from one set to another, both sides bounded by their layouts.
void copy_inline_bytes(ozk_dset *dst, const ozk_dset *src, const VkCopyDescriptorSet &copy) {
  if (!src->desc_mem.map || !dst->desc_mem.map)
    return;
  ozk_dset_cursor from = {copy.srcBinding, copy.srcArrayElement}, to = {copy.dstBinding, copy.dstArrayElement};
  uint32_t left = copy.descriptorCount;
  while (left && ozk_dset_cursor_settle(src, &from) && ozk_dset_cursor_settle(dst, &to)) {
    const ozk_dset_layout_binding &sb = src->layout->bindings[from.binding];
    const ozk_dset_layout_binding &db = dst->layout->bindings[to.binding];
    // Each step ends at the nearest of three limits. With 100 bytes left, 64 in the source binding
    // and 40 in the destination, the first step takes 40 and the next at most the source's
    // remaining 24.
    uint32_t n = left;
    for (uint32_t room : {binding_elements(src, from.binding) - from.element, binding_elements(dst, to.binding) - to.element})
      n = n < room ? n : room;
    if (sb.type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK && db.type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK)
      std::memmove(static_cast<uint8_t *>(dst->desc_mem.map) + db.descriptor_offset + to.element,
                   static_cast<const uint8_t *>(src->desc_mem.map) + sb.descriptor_offset + from.element, n);
    left -= n;
    from.element += n;
    to.element += n;
  }
}

// Writes the immutable samplers of a new set.
void write_immutable_samplers(ozk_logical_device *device, ozk_dset *set) {
  // Runs after allocate_set has set the descriptor pointer and counts, which both the element
  // bound and the writes rely on.
  const ozk_dset_layout *l = set->layout;
  for (uint32_t b = 0; b < l->binding_count; b++) {
    const ozk_dset_layout_binding &r = l->bindings[b];
    if (r.type == OZK_DSET_BINDING_ABSENT || !r.array_size || !r.immutable_samplers)
      continue;
    // Bounded by the elements this set has, not by array_size: a variable-count set has no records
    // for the rest.
    for (uint32_t j = 0, n = binding_elements(set, b); j < n; j++) {
      // The handle is the sampler object's pointer. The view stays null; in a combined binding a
      // later image write fills it in and takes the sampler from the layout again.
      VkDescriptorImageInfo info = {(VkSampler)(uintptr_t)r.immutable_samplers[j], VK_NULL_HANDLE,
                                    VK_IMAGE_LAYOUT_UNDEFINED};
      ozk_dset_write_image(device, set, &info, VK_DESCRIPTOR_TYPE_SAMPLER, b, j);
    }
  }
}

// Builds a set in the pool's storage: host block, descriptor range with its surface state, fields,
// immutable samplers, then buffer view states. Until the set is on the pool's list, a failure
// undoes the earlier steps by hand; after that free_set does it. The output is written only on
// success.
VkResult allocate_set(ozk_logical_device *device, ozk_dset_pool *pool, ozk_dset_layout *layout, uint32_t variable,
                      ozk_dset **out) {
  uint32_t offset = 0, block = 0;
  VkResult r = take_host_block(pool, ozk_dset_layout_host_bytes(layout, variable), &offset, &block);
  if (r != VK_SUCCESS)
    return r;
  auto *set = reinterpret_cast<ozk_dset *>(pool->host + offset);
  // A reused block still holds an old set's bytes. Zeroing also marks the states not yet taken as
  // empty, which give_back_state depends on.
  std::memset(static_cast<void *>(set), 0, block);
  const uint32_t bytes = ozk_dset_layout_buffer_bytes(layout, variable);
  if (bytes) {
    // Address 0 means failure, both for a pool without a BO and for a heap with no fitting range;
    // this is why the heap starts at kRangeStart.
    const uint64_t address = pool->bo ? util_addr_heap_alloc(&pool->heap, bytes, 64) : 0;
    if (!address) {
      give_back_host_block(pool, offset, block);
      return VK_ERROR_FRAGMENTED_POOL;
    }
    // Heap address 64 is byte 0 of the BO, so address 192 becomes range 128.
    const uint32_t range = static_cast<uint32_t>(address - kRangeStart);
    set->desc_mem = {range, bytes, static_cast<uint8_t *>(pool->bo->map) + range};
    set->desc_addr = {pool->bo, range};
    if (!pool->host_only) {
      r = take_state(pool, &set->desc_surface_state);
      if (r != VK_SUCCESS) {
        util_addr_heap_free(&pool->heap, address, bytes);
        give_back_host_block(pool, offset, block);
        return r;
      }
      // One constant-buffer surface spans the set's whole range, and through it shaders read the
      // descriptors.
      ozk_write_buffer_surface_state(device, set->desc_surface_state,
                                     ozk_buffer_descriptor_surface_format(device, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER),
                                     QSF_SWIZZLE_IDENTITY, QSF_USAGE_CONST, set->desc_addr, bytes, 1);
    }
  }
  vk_obj_base_setup(&device->vk, &set->base, VK_OBJECT_TYPE_DESCRIPTOR_SET);
  set->pool = pool;
  set->layout = layout;
  // Keeps the layout alive while the set uses it, even if the application destroys its handle.
  // free_set and drop_sets release the reference.
  vk_set_layout_ref(&layout->vk);
  set->host_size = block;
  const ozk_dset_layout_binding *last = layout->binding_count ? &layout->bindings[layout->binding_count - 1] : nullptr;
  const bool varies = last && last->type != OZK_DSET_BINDING_ABSENT &&
                      (last->flags & VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT);
  // The layout's totals count the last binding at full size. Of 20 descriptors with 16 in a
  // variable last binding, a set with a count of 5 has 20 - 16 + 5 = 9. An inline block is left
  // out of this, since its array_size is in bytes.
  set->descriptor_count = layout->descriptor_count;
  set->buffer_view_count = layout->buffer_view_count;
  if (varies && last->type != VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK)
    set->descriptor_count = set->descriptor_count - last->array_size + variable;
  if (varies && (last->data & OZK_DESC_BUFFER_VIEW))
    set->buffer_view_count = set->buffer_view_count - last->array_size + variable;
  // The block holds the header, the descriptor records, then the aligned buffer views. This must
  // agree with ozk_dset_layout_host_bytes, which sized the block.
  uint8_t *after = reinterpret_cast<uint8_t *>(set) + OZK_DSET_HOST_HEADER;
  set->descriptors = reinterpret_cast<ozk_descriptor *>(after);
  set->buffer_views = reinterpret_cast<ozk_buffer_view_obj *>(
      after + ozk_host_align(OZK_DSET_HOST_DESCRIPTOR * set->descriptor_count));
  // From here on free_set can be used, as it unlinks the set from this list.
  vk_list_append(&pool->sets, &set->link);
  write_immutable_samplers(device, set);
  if (!pool->host_only) {
    // Taking the states now means that later updates of uniform and storage buffers only rewrite
    // them and need no allocation.
    for (uint32_t i = 0; i < set->buffer_view_count; i++) {
      r = take_state(pool, &set->buffer_views[i].uniform_state);
      if (r != VK_SUCCESS) {
        free_set(device, pool, set);
        return r;
      }
    }
  }
  set->base.client_visible = 1;
  *out = set;
  return VK_SUCCESS;
}

// Starts the heap anew with the bounds used at pool creation, which frees all ranges at once.
void reset_heap(ozk_dset_pool *pool) {
  util_addr_heap_finish(&pool->heap);
  util_addr_heap_init(&pool->heap, kRangeStart, range_bytes(pool), pool->mem_ctx);
}

// Releases only what reaches beyond the pool's storage: layout references and object state. Host
// blocks, ranges and surface states stay taken, so the caller must reset or destroy their
// allocators afterwards.
void drop_sets(ozk_logical_device *device, ozk_dset_pool *pool) {
  while (!vk_list_is_empty(&pool->sets)) {
    ozk_dset *set = vk_list_entry(pool->sets.next, ozk_dset, link);
    vk_set_layout_unref(&device->vk, &set->layout->vk);
    vk_list_remove(&set->link);
    vk_obj_base_teardown(&set->base);
  }
}

} // namespace

// Rolls an element past its binding's end into the bindings that follow, as Vulkan's consecutive
// updates require. With bindings of 4, 0 and 8 elements, {0, 6} becomes {2, 2}. Absent and empty
// bindings are stepped over. False means that the set has no such element, and callers stop there.
bool ozk_dset_cursor_settle(const ozk_dset *set, ozk_dset_cursor *c) {
  const uint32_t count = set->layout->binding_count;
  while (c->binding < count) {
    const uint32_t n = binding_elements(set, c->binding);
    if (c->element < n)
      return true;
    c->element -= n;
    c->binding++;
  }
  return false;
}

qsf_format ozk_buffer_descriptor_surface_format(const ozk_logical_device *, VkDescriptorType type) {
  // The dynamic uniform buffer lies between the two storage types in the enum, so the test names
  // both ends; uniform buffers get 16-byte texels instead of the raw format.
  if (type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER || type >= VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC)
    return QSF_FORMAT_RAW;
  return QSF_FORMAT_R32G32B32A32_FLOAT;
}

// Gives each field a 16-byte row, with shorter fields padded by zeros, 5 * 16 = 80 bytes in all.
// ozk_dset_write_image relies on that size when it puts the swizzle words behind the param.
void ozk_image_param_write(void *dst, const qsf_image_param *param) {
  uint32_t slots[5][4] = {};
  std::memcpy(slots[0], param->offset, sizeof(param->offset));
  std::memcpy(slots[1], param->size, sizeof(param->size));
  std::memcpy(slots[2], param->stride, sizeof(param->stride));
  std::memcpy(slots[3], param->tiling, sizeof(param->tiling));
  std::memcpy(slots[4], param->swizzling, sizeof(param->swizzling));
  std::memcpy(dst, slots, sizeof(slots));
}

// Works in two stages: the host record, then the encoded bytes. The record is kept for host_only
// sets too, because ozk_UpdateDescriptorSets copies from it. The element must lie within the
// binding.
void ozk_dset_write_image(ozk_logical_device *device, ozk_dset *set, const VkDescriptorImageInfo *info,
                          VkDescriptorType type, uint32_t binding, uint32_t element) {
  const ozk_dset_layout_binding &b = set->layout->bindings[binding];
  ozk_image_view_obj *view = nullptr;
  ozk_sampler_obj *sampler = nullptr;
  // Immutable samplers of the layout take the place of the one passed in, which Vulkan ignores for
  // such bindings.
  if (type == VK_DESCRIPTOR_TYPE_SAMPLER || type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER)
    sampler = b.immutable_samplers ? b.immutable_samplers[element] : ozk_sampler_from_handle(info->sampler);
  if (type != VK_DESCRIPTOR_TYPE_SAMPLER)
    view = ozk_image_view_from_handle(info->imageView);
  ozk_descriptor &d = set->descriptors[b.descriptor_index + element];
  d = {};
  d.type = type;
  d.image = {static_cast<uint32_t>(info->imageLayout), view, sampler};
  if (!writes_gpu(set))
    return;
  uint8_t *dst = element_bytes(set, b, element);
  // Clears the full stride, so planes not filled below read 0 and a null descriptor leaves nothing
  // of the previous one.
  std::memset(dst, 0, b.descriptor_stride);
  if (!view && !sampler)
    return;
  const uint32_t kinds = binding_kinds_for(device, b, type);
  const uint32_t planes = b.max_plane_count ? b.max_plane_count : 1;
  if (kinds & OZK_DESC_SAMPLED_IMAGE_HANDLES) {
    // One pair per plane, the image handle first and the sampler handle second.
    uint32_t handles[3][2] = {};
    for (uint32_t p = 0; view && p < view->n_planes && p < 3; p++) {
      const ozk_image_view_plane &vp = view->planes[p];
      // The state has to match the layout the image is accessed in, so the general layout has a
      // state of its own.
      handles[p][0] = state_handle(info->imageLayout == VK_IMAGE_LAYOUT_GENERAL ? vp.general_sampler_state.state
                                                                                  : vp.optimal_sampler_state.state);
    }
    // A sampler's plane states are 32 bytes apart, so plane 2 is at the first one's offset + 64.
    for (uint32_t p = 0; sampler && p < sampler->plane_count && p < 3; p++)
      handles[p][1] = static_cast<uint32_t>(sampler->bindless_state.offset) + 32 * p;
    // Copies only the planes the binding has room for, 8 bytes for one and 24 for three, so a view
    // with more planes does not run into the next element.
    std::memcpy(dst, handles, 8 * (planes < 3 ? planes : 3));
  }
  if ((kinds & OZK_DESC_STORAGE_IMAGE_HANDLES) && view) {
    // Storage images use plane 0 alone, with the handle of its plain state and that of its lowered
    // one.
    const uint32_t h[2] = {state_handle(view->planes[0].storage_state.state),
                           state_handle(view->planes[0].lowered_storage_state.state)};
    std::memcpy(dst, h, sizeof(h));
  }
  if ((kinds & OZK_DESC_IMAGE_PARAM) && view)
    ozk_image_param_write(dst, &view->planes[0].lowered_storage_image_param);
  if ((kinds & OZK_DESC_TEXTURE_SWIZZLE) && view) {
    uint32_t words[3][2] = {};
    for (uint32_t p = 0; p < view->n_planes && p < 3; p++) {
      // The format's missing channels read 0 (alpha 1) through the selects, as the channel
      // selects of the later generations make them: the sampler returns the border colour whole.
      const qsf_view &v = view->planes[p].view;
      const qsf_swizzle s = qsf_state_channel_selects(static_cast<qsf_format>(v.format), v.swizzle);
      // One byte per channel with red lowest: selects 4, 5, 6, 7 pack to 0x07060504.
      for (uint32_t c = 0; c < 4; c++)
        words[p][0] |= qsf_swizzle_select(s, c) << (8 * c);
    }
    // An image param fills the first 80 bytes, so the swizzle words follow it. For one plane this
    // takes a stride of at least 88; a shorter stride gets no swizzle.
    const uint32_t at = (kinds & OZK_DESC_IMAGE_PARAM) ? 80 : 0;
    const uint32_t n = 8 * (planes < 3 ? planes : 3);
    if (at + n <= b.descriptor_stride)
      std::memcpy(dst + at, words, n);
  }
}

// Like ozk_dset_write_image it stores the host record first and then the bytes. The surface states
// belong to the view and are only referred to, so the view must outlive the descriptor's use.
void ozk_dset_write_buffer_view(ozk_logical_device *device, ozk_dset *set, VkDescriptorType type,
                                ozk_buffer_view_obj *view, uint32_t binding, uint32_t element) {
  const ozk_dset_layout_binding &b = set->layout->bindings[binding];
  ozk_descriptor &d = set->descriptors[b.descriptor_index + element];
  d = {};
  d.type = type;
  d.texel.view = view;
  if (!writes_gpu(set))
    return;
  uint8_t *dst = element_bytes(set, b, element);
  if (!view) {
    std::memset(dst, 0, b.descriptor_stride);
    return;
  }
  const uint32_t kinds = binding_kinds_for(device, b, type);
  if (kinds & OZK_DESC_SAMPLED_IMAGE_HANDLES) {
    // The second word is the sampler's place in the image pairs; a texel buffer has none.
    const uint32_t h[2] = {state_handle(view->uniform_state), 0};
    std::memcpy(dst, h, sizeof(h));
  }
  if (kinds & OZK_DESC_STORAGE_IMAGE_HANDLES) {
    const uint32_t h[2] = {state_handle(view->storage_state), state_handle(view->lowered_storage_state)};
    std::memcpy(dst, h, sizeof(h));
  }
  if (kinds & OZK_DESC_IMAGE_PARAM)
    ozk_image_param_write(dst, &view->lowered_storage_image_param);
  if (kinds & OZK_DESC_TEXTURE_SWIZZLE) {
    // The format's selects (its missing channels 0, alpha 1), which a read past the view's end
    // takes as a read within it does; a view with no state (a format without a surface) reads 0.
    uint32_t words[2] = {};
    if (view->uniform_state.map) {
      const qsf_swizzle s = qsf_state_channel_selects(view->format, view->swizzle);
      for (uint32_t c = 0; c < 4; c++)
        words[0] |= qsf_swizzle_select(s, c) << (8 * c);
    }
    if (sizeof(words) <= b.descriptor_stride)
      std::memcpy(dst, words, sizeof(words));
  }
}

// Records buffer, offset and range as given, then derives the address words and the surface state
// from them. VK_WHOLE_SIZE stays unresolved in the record, so a copy works the size out again.
// Only taking a state from the stream can fail.
VkResult ozk_dset_write_buffer(ozk_logical_device *device, ozk_dset *set, ozk_state_linear_alloc *stream,
                               VkDescriptorType type, ozk_buffer_obj *buffer, uint32_t binding, uint32_t element,
                               uint64_t offset, uint64_t range) {
  const ozk_dset_layout_binding &b = set->layout->bindings[binding];
  ozk_descriptor &d = set->descriptors[b.descriptor_index + element];
  d = {};
  d.type = type;
  d.buffer.buffer = buffer;
  d.buffer.offset = offset;
  d.buffer.range = range;
  if (set->pool && set->pool->host_only)
    return VK_SUCCESS;
  // A set can have buffer view states but no descriptor bytes, so a null dst skips the address
  // words and not the rest.
  uint8_t *dst = set->desc_mem.map ? element_bytes(set, b, element) : nullptr;
  if (!buffer) {
    if (dst)
      std::memset(dst, 0, b.descriptor_stride);
    return VK_SUCCESS;
  }
  const ozk_gpu_addr address = {buffer->address.bo, buffer->address.offset + offset};
  uint64_t size = range == VK_WHOLE_SIZE ? buffer->vk.size - offset : range;
  if (type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC) {
    // Whole 64-byte units, but never past the buffer's end.
    const uint64_t room = buffer->vk.size > offset ? buffer->vk.size - offset : 0;
    // A range of 100 becomes 128, or 110 if only 110 bytes lie behind the offset. Storage buffers
    // keep their exact size, as shaders can ask for it.
    size = (size + 63) & ~63ull;
    size = size < room ? size : room;
  }
  const uint32_t kinds = binding_kinds_for(device, b, type);
  if ((kinds & OZK_DESC_ADDRESS_RANGE) && dst) {
    const uint64_t gpu = ozk_gpu_addr_canonical(address);
    // Sixteen bytes: the address's low and high halves, the low 32 bits of the size, and a zero.
    const uint32_t words[4] = {static_cast<uint32_t>(gpu), static_cast<uint32_t>(gpu >> 32),
                               static_cast<uint32_t>(size), 0};
    std::memcpy(dst, words, sizeof(words));
  }
  // A dynamic buffer's final offset is known only when the set is bound, so no surface state can
  // be made for it here.
  if (type != VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER && type != VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)
    return VK_SUCCESS;
  // A negative index marks a binding without buffer views; the address words are all it has.
  if (b.buffer_view_index < 0)
    return VK_SUCCESS;
  ozk_buffer_view_obj *view = &set->buffer_views[b.buffer_view_index + element];
  view->range = size;
  view->address = address;
  // With a stream each write takes a fresh state, leaving the ones written earlier untouched.
  // Without one, the state that allocate_set took is rewritten in place.
  if (stream) {
    if (ozk_state_linear_take(stream, 64, 64, &view->uniform_state) != VK_SUCCESS)
      return ozk_pool_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY);
  }
  if (view->uniform_state.map)
    ozk_write_buffer_surface_state(device, view->uniform_state, ozk_buffer_descriptor_surface_format(device, type),
                                   QSF_SWIZZLE_IDENTITY,
                                   type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER ? QSF_USAGE_CONST : QSF_USAGE_STORAGE,
                                   address, size, 1);
  d.buffer.view = view;
  return VK_SUCCESS;
}

// The source index and the cursor move together, also over an element that binding_takes refuses,
// so later entries keep their places. Entries past the last binding are dropped without an error.
VkResult ozk_dset_write_descriptors(ozk_logical_device *device, ozk_dset *set, ozk_state_linear_alloc *stream,
                                    const VkWriteDescriptorSet &write) {
  const uint32_t type = write.descriptorType;
  ozk_dset_cursor c = {write.dstBinding, write.dstArrayElement};
  for (uint32_t i = 0; i < write.descriptorCount && ozk_dset_cursor_settle(set, &c); i++, c.element++) {
    if (!binding_takes(device, set->layout->bindings[c.binding], type))
      continue;
    // Inline uniform blocks match no branch; ozk_UpdateDescriptorSets handles them before it calls
    // this.
    if (is_image_kind(type)) {
      ozk_dset_write_image(device, set, &write.pImageInfo[i], write.descriptorType, c.binding, c.element);
    } else if (is_texel_buffer(type)) {
      ozk_dset_write_buffer_view(device, set, write.descriptorType, ozk_buffer_view_from_handle(write.pTexelBufferView[i]),
                                 c.binding, c.element);
    } else if (is_buffer(type)) {
      const VkDescriptorBufferInfo &b = write.pBufferInfo[i];
      const VkResult r = ozk_dset_write_buffer(device, set, stream, write.descriptorType,
                                               ozk_buffer_from_handle(b.buffer), c.binding, c.element, b.offset,
                                               b.range);
      if (r != VK_SUCCESS)
        return r;
    }
  }
  return VK_SUCCESS;
}

// Does what ozk_dset_write_descriptors does, but finds each source in the application's memory by
// the entry's offset and stride.
VkResult ozk_dset_write_template(ozk_logical_device *device, ozk_dset *set, ozk_state_linear_alloc *stream,
                                 const vk_update_template_obj *templ, const void *data) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  for (uint32_t e = 0; e < templ->entry_count; e++) {
    const vk_update_template_entry &t = templ->entries[e];
    const auto type = static_cast<VkDescriptorType>(t.type);
    // Here array_element and count are in bytes and the data is contiguous, so the stride plays no
    // part.
    if (t.type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK) {
      write_inline_bytes(set, t.binding, t.array_element, bytes + t.offset, t.count);
      continue;
    }
    ozk_dset_cursor c = {t.binding, t.array_element};
    for (uint32_t j = 0; j < t.count && ozk_dset_cursor_settle(set, &c); j++, c.element++) {
      if (!binding_takes(device, set->layout->bindings[c.binding], t.type))
        continue;
      // The product is formed in size_t, so a large stride does not wrap at 32 bits.
      const uint8_t *src = bytes + t.offset + size_t(j) * t.stride;
      if (is_buffer(t.type)) {
        VkDescriptorBufferInfo info;
        // The application chooses offset and stride, so src need not be aligned for the struct;
        // the copy avoids a misaligned read.
        std::memcpy(&info, src, sizeof(info));
        VkResult r = ozk_dset_write_buffer(device, set, stream, type, ozk_buffer_from_handle(info.buffer), c.binding,
                                           c.element, info.offset, info.range);
        if (r != VK_SUCCESS)
          return r;
      } else if (is_texel_buffer(t.type)) {
        VkBufferView view;
        std::memcpy(&view, src, sizeof(view));
        ozk_dset_write_buffer_view(device, set, type, ozk_buffer_view_from_handle(view), c.binding, c.element);
      } else if (is_image_kind(t.type)) {
        VkDescriptorImageInfo info;
        std::memcpy(&info, src, sizeof(info));
        ozk_dset_write_image(device, set, &info, type, c.binding, c.element);
      }
    }
  }
  return VK_SUCCESS;
}

// Works out host and descriptor bytes for the whole pool up front; both are fixed from then on,
// and set allocation fails once they run out. Surface states are the exception: they come from the
// device's pool in blocks as needed.
VKAPI_ATTR VkResult VKAPI_CALL ozk_CreateDescriptorPool(VkDevice _device, const VkDescriptorPoolCreateInfo *pCreateInfo,
                                                        const VkAllocationCallbacks *pAllocator,
                                                        VkDescriptorPool *pDescriptorPool) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  const ozk_physdev *pdev = device->physical;
  const auto *inline_info = vk_chain_find<VkDescriptorPoolInlineUniformBlockCreateInfo>(
      pCreateInfo->pNext, VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_INLINE_UNIFORM_BLOCK_CREATE_INFO);
  const auto *mutable_info = vk_chain_find<VkMutableDescriptorTypeCreateInfoEXT>(
      pCreateInfo->pNext, VK_STRUCTURE_TYPE_MUTABLE_DESCRIPTOR_TYPE_CREATE_INFO_EXT);
  uint64_t descriptors = 0, views = 0, bytes = 0;
  for (uint32_t i = 0; i < pCreateInfo->poolSizeCount; i++) {
    const VkDescriptorPoolSize &s = pCreateInfo->pPoolSizes[i];
    // Mutable type lists match pool sizes by index; a size beyond the last list has none.
    const VkMutableDescriptorTypeListEXT *list =
        mutable_info && i < mutable_info->mutableDescriptorTypeListCount ? &mutable_info->pMutableDescriptorTypeLists[i]
                                                                         : nullptr;
    descriptors += s.descriptorCount;
    if (kinds_of(pdev, s.type, list) & OZK_DESC_BUFFER_VIEW)
      views += s.descriptorCount;
    bytes += pool_descriptor_bytes(pdev, s, list);
  }
  // The 8 extra bytes per set leave room for take_host_block's rounding.
  const uint64_t host = OZK_DSET_HOST_DESCRIPTOR * descriptors + OZK_DSET_HOST_BUFFER_VIEW * views +
                        (OZK_DSET_HOST_HEADER + 8) * uint64_t(pCreateInfo->maxSets);
  // Ranges are aligned to 64 bytes, so each set can lose up to 63 to padding.
  bytes += 64ull * pCreateInfo->maxSets;
  if (inline_info)
    bytes += 64ull * inline_info->maxInlineUniformBlockBindings;
  // Whole 4096-byte pages with the slack included: 100 bytes become 4096, of which the ranges may
  // use 4080.
  if (bytes)
    bytes = (bytes + kReadSlack + 4095) & ~4095ull;
  // Offsets and sizes within the pool are 32-bit, so larger totals are refused before they are
  // narrowed.
  if (host > UINT32_MAX - sizeof(ozk_dset_pool) || bytes > UINT32_MAX)
    return ozk_pool_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY);
  // The host storage sits right behind the pool struct in the same allocation, so one delete frees
  // both.
  auto *pool = static_cast<ozk_dset_pool *>(vk_obj_new_zeroed(
      &device->vk, pAllocator, sizeof(ozk_dset_pool) + host, VK_OBJECT_TYPE_DESCRIPTOR_POOL));
  if (!pool)
    return ozk_pool_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY);
  pool->host = reinterpret_cast<uint8_t *>(pool) + sizeof(ozk_dset_pool);
  pool->host_size = static_cast<uint32_t>(host);
  pool->host_free_list = OZK_DSET_NO_BLOCK;
  if (bytes) {
    // Mapped for the pool's whole life: descriptor writes go straight through this mapping.
    if (ozk_device_new_bo(device, "descriptors", bytes, OZK_BO_ALLOC_MAPPED | OZK_BO_ALLOC_SNOOPED, 0, &pool->bo) !=
        VK_SUCCESS) {
      vk_obj_delete(&device->vk, pAllocator, pool);
      return ozk_pool_report(&device->vk, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    }
  }
  vk_memctx_allocator_init(&pool->mem_alloc, pAllocator ? pAllocator : &device->vk.alloc,
                           VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
  // Holds the bookkeeping of the heap and the state allocator, so it has to exist before either is
  // set up.
  pool->mem_ctx = memctx_create_with(&pool->mem_alloc.base);
  if (!pool->mem_ctx) {
    if (pool->bo)
      ozk_bo_unref(device, pool->bo);
    vk_obj_delete(&device->vk, pAllocator, pool);
    return ozk_pool_report(&device->vk, VK_ERROR_OUT_OF_HOST_MEMORY);
  }
  util_addr_heap_init(&pool->heap, kRangeStart, range_bytes(pool), pool->mem_ctx);
  ozk_state_linear_init(&pool->surface_states, &device->surface_state_pool, 4096, pool->mem_ctx);
  vk_list_init(&pool->sets);
  pool->host_only = pCreateInfo->flags & VK_DESCRIPTOR_POOL_CREATE_HOST_ONLY_BIT_EXT;
  pool->base.client_visible = 1;
  *pDescriptorPool = (VkDescriptorPool)(uintptr_t)pool;
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_DestroyDescriptorPool(VkDevice _device, VkDescriptorPool descriptorPool,
                                                     const VkAllocationCallbacks *pAllocator) {
  ozk_dset_pool *pool = ozk_dset_pool_from_handle(descriptorPool);
  if (!pool)
    return;
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  // Sets go first, since they live in the pool's own allocation and are linked from it. The heap
  // and the state allocator are finished before the context that holds their bookkeeping.
  drop_sets(device, pool);
  util_addr_heap_finish(&pool->heap);
  if (pool->bo)
    ozk_bo_unref(device, pool->bo);
  ozk_state_linear_finish(&pool->surface_states);
  memctx_free(pool->mem_ctx);
  vk_obj_delete(&device->vk, pAllocator, pool);
}

// Returns the pool to its state after creation while keeping its BO and host storage. Handles of
// its sets are invalid afterwards.
VKAPI_ATTR VkResult VKAPI_CALL ozk_ResetDescriptorPool(VkDevice _device, VkDescriptorPool descriptorPool,
                                                       VkDescriptorPoolResetFlags) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  ozk_dset_pool *pool = ozk_dset_pool_from_handle(descriptorPool);
  drop_sets(device, pool);
  pool->host_next = 0;
  pool->host_free_list = OZK_DSET_NO_BLOCK;
  reset_heap(pool);
  ozk_state_linear_finish(&pool->surface_states);
  ozk_state_linear_init(&pool->surface_states, &device->surface_state_pool, 4096, pool->mem_ctx);
  // The nodes of this list lie inside the surface states just given back, so it must not be
  // followed any more.
  pool->free_states = nullptr;
  return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_AllocateDescriptorSets(VkDevice _device,
                                                          const VkDescriptorSetAllocateInfo *pAllocateInfo,
                                                          VkDescriptorSet *pDescriptorSets) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  ozk_dset_pool *pool = ozk_dset_pool_from_handle(pAllocateInfo->descriptorPool);
  const auto *variable = vk_chain_find<VkDescriptorSetVariableDescriptorCountAllocateInfo>(
      pAllocateInfo->pNext, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO);
  VkResult r = VK_SUCCESS;
  uint32_t i = 0;
  for (; i < pAllocateInfo->descriptorSetCount; i++) {
    ozk_dset_layout *layout = ozk_dset_layout_from_handle(pAllocateInfo->pSetLayouts[i]);
    // A missing count is 0, as Vulkan specifies, which leaves a variable-count binding empty.
    const uint32_t count = variable && i < variable->descriptorSetCount ? variable->pDescriptorCounts[i] : 0;
    ozk_dset *set = nullptr;
    r = allocate_set(device, pool, layout, count, &set);
    if (r != VK_SUCCESS)
      break;
    pDescriptorSets[i] = (VkDescriptorSet)(uintptr_t)set;
  }
  // At this point i is the index of the set that failed, which has cleaned up after itself. The
  // ones before it are freed last to first, so blocks from the bump area come off its top and
  // lower host_next again.
  if (r == VK_SUCCESS)
    return VK_SUCCESS;
  // Nothing of a failed call stays: the pool is as it was.
  for (uint32_t k = i; k-- > 0;)
    free_set(device, pool, ozk_dset_from_handle(pDescriptorSets[k]));
  // Clears the whole array, the entries after the failing one included, as Vulkan asks of a failed
  // call.
  for (uint32_t k = 0; k < pAllocateInfo->descriptorSetCount; k++)
    pDescriptorSets[k] = VK_NULL_HANDLE;
  return vk_report_result_error(&device->vk, r, kDescriptorFile, __LINE__, nullptr);
}

VKAPI_ATTR VkResult VKAPI_CALL ozk_FreeDescriptorSets(VkDevice _device, VkDescriptorPool descriptorPool,
                                                      uint32_t descriptorSetCount,
                                                      const VkDescriptorSet *pDescriptorSets) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  ozk_dset_pool *pool = ozk_dset_pool_from_handle(descriptorPool);
  // Null handles are allowed and skipped.
  for (uint32_t i = 0; i < descriptorSetCount; i++)
    if (ozk_dset *set = ozk_dset_from_handle(pDescriptorSets[i]))
      free_set(device, pool, set);
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL ozk_UpdateDescriptorSets(VkDevice _device, uint32_t descriptorWriteCount,
                                                    const VkWriteDescriptorSet *pDescriptorWrites,
                                                    uint32_t descriptorCopyCount,
                                                    const VkCopyDescriptorSet *pDescriptorCopies) {
  ozk_logical_device *device = ozk_logical_device_from_handle(_device);
  // Writes are finished before the copies start, in array order, so a copy sees what this call
  // wrote.
  for (uint32_t w = 0; w < descriptorWriteCount; w++) {
    const VkWriteDescriptorSet &write = pDescriptorWrites[w];
    ozk_dset *set = ozk_dset_from_handle(write.dstSet);
    if (write.descriptorType == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK) {
      // The bytes come in a chained struct, not in the write's own arrays; without it the write
      // does nothing.
      const auto *block = vk_chain_find<VkWriteDescriptorSetInlineUniformBlock>(
          write.pNext, VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_INLINE_UNIFORM_BLOCK);
      if (block)
        write_inline_bytes(set, write.dstBinding, write.dstArrayElement, static_cast<const uint8_t *>(block->pData),
                           block->dataSize);
      continue;
    }
    // Without a state stream no write fails.
    ozk_dset_write_descriptors(device, set, nullptr, write);
  }
  for (uint32_t c = 0; c < descriptorCopyCount; c++) {
    const VkCopyDescriptorSet &copy = pDescriptorCopies[c];
    ozk_dset *src = ozk_dset_from_handle(copy.srcSet);
    ozk_dset *dst = ozk_dset_from_handle(copy.dstSet);
    ozk_dset_cursor from = {copy.srcBinding, copy.srcArrayElement}, to = {copy.dstBinding, copy.dstArrayElement};
    // For an inline block descriptorCount is in bytes, so the copy goes by memory instead of by
    // records. The helper starts again from the copy's own binding and element.
    if (ozk_dset_cursor_settle(src, &from) &&
        src->layout->bindings[from.binding].type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK) {
      copy_inline_bytes(dst, src, copy);
      continue;
    }
    for (uint32_t i = 0; i < copy.descriptorCount && ozk_dset_cursor_settle(src, &from) &&
                         ozk_dset_cursor_settle(dst, &to);
         i++, from.element++, to.element++) {
      // Taken by value, since the source and destination may be the same element and the writers
      // clear the destination's record first. Its type is the one last written, which for a
      // mutable binding is what counts.
      const ozk_descriptor d = src->descriptors[src->layout->bindings[from.binding].descriptor_index + from.element];
      if (!binding_takes(device, dst->layout->bindings[to.binding], d.type))
        continue;
      const auto type = static_cast<VkDescriptorType>(d.type);
      if (is_buffer(d.type)) {
        // Writes the buffer anew instead of copying encoded bytes, so that the destination fills
        // its own surface state. With no stream the call has nothing to fail on.
        ozk_dset_write_buffer(device, dst, nullptr, type, d.buffer.buffer, to.binding, to.element, d.buffer.offset,
                              d.buffer.range);
      } else if (is_texel_buffer(d.type)) {
        ozk_dset_write_buffer_view(device, dst, type, d.texel.view, to.binding, to.element);
      } else if (is_image_kind(d.type)) {
        // Handles are object pointers, so the recorded objects are cast back to fit the writer.
        // Immutable samplers of the destination's layout still win.
        const VkDescriptorImageInfo info = {(VkSampler)(uintptr_t)d.image.sampler,
                                            (VkImageView)(uintptr_t)d.image.view,
                                            static_cast<VkImageLayout>(d.image.layout)};
        ozk_dset_write_image(device, dst, &info, type, to.binding, to.element);
      }
    }
  }
}

VKAPI_ATTR void VKAPI_CALL ozk_UpdateDescriptorSetWithTemplate(VkDevice _device, VkDescriptorSet descriptorSet,
                                                               VkDescriptorUpdateTemplate descriptorUpdateTemplate,
                                                               const void *pData) {
  // Without a stream the buffers use the set's own states and no write fails, so the result can be
  // dropped.
  ozk_dset_write_template(ozk_logical_device_from_handle(_device), ozk_dset_from_handle(descriptorSet), nullptr,
                          vk_update_template_from_handle(descriptorUpdateTemplate), pData);
}
