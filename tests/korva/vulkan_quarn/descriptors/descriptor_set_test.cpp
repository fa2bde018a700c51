// Descriptor pools, sets and updates: pool sizing, host storage and its fragmentation, host-only
// pools, buffer writes, inline-block copies, variable counts and template updates, checked on
// the host records and as the bytes of the pool's descriptor buffer object.
#include <cstring>
#include <vector>

#include "driver_fixture.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"

namespace {

// Creates descriptor set layouts, pools and sets through the driver's Vulkan entry points, then
// looks behind the handles at the driver's own records and at the bytes mapped by each set's
// desc_mem. Every test makes its device first, since all helpers call through vk_device, and then
// goes from layouts to a pool, to sets, to updates. Expected sizes and offsets are worked out from
// the counts a test passes in, so changing a layout or pool size means redoing its arithmetic.
// Objects made by the fixture's helpers are destroyed in TearDown; whatever a test creates
// directly it destroys itself.
const char kGen8[] = "[device]\ndescription = vmr_gt2\n";
const char kGen7[] = "[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n";

// The four vectors own what the helpers create. Sets are not recorded, because destroying a Vulkan
// pool frees the sets allocated from it.
class Descriptors : public device_fixture {
 protected:
  std::vector<VkDescriptorSetLayout> layouts;
  std::vector<VkDescriptorPool> pools;
  std::vector<VkBuffer> buffers;
  std::vector<VkDeviceMemory> memories;

  // Takes the bindings by value, so the array that pBindings points at lives through the call. A
  // failure is reported without stopping the test; the null handle is then still recorded, which
  // is harmless because Vulkan's destroy calls ignore null.
  VkDescriptorSetLayout layout(std::vector<VkDescriptorSetLayoutBinding> bindings, const void *next = nullptr) {
    VkDescriptorSetLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, next};
    ci.bindingCount = static_cast<uint32_t>(bindings.size());
    ci.pBindings = bindings.data();
    VkDescriptorSetLayout l = VK_NULL_HANDLE;
    EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(vk_device, &ci,
                                                                                            nullptr, &l));
    layouts.push_back(l);
    return l;
  }

  // Returns the driver's object rather than the handle, so that tests can read bo, host_size,
  // host_next and sets directly; allocate() casts it back to a handle. An empty size list is
  // allowed and gives poolSizeCount 0.
  ozk_dset_pool *pool(uint32_t max_sets, std::vector<VkDescriptorPoolSize> sizes, VkDescriptorPoolCreateFlags flags = 0,
                      const void *next = nullptr) {
    VkDescriptorPoolCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, next, flags};
    ci.maxSets = max_sets;
    ci.poolSizeCount = static_cast<uint32_t>(sizes.size());
    ci.pPoolSizes = sizes.data();
    VkDescriptorPool p = VK_NULL_HANDLE;
    EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(vk_device, &ci, nullptr, &p));
    pools.push_back(p);
    return ozk_dset_pool_from_handle(p);
  }

  // Hands the result back unchecked, because several tests expect the allocation to fail. One set
  // is requested for each entry of ls, so repeating a layout asks for several sets of it.
  VkResult allocate(ozk_dset_pool *p, std::vector<VkDescriptorSetLayout> ls, std::vector<VkDescriptorSet> *out,
                    const void *next = nullptr) {
    VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, next,
                                      (VkDescriptorPool)(uintptr_t)p, static_cast<uint32_t>(ls.size()), ls.data()};
    // Seeds each handle with a non-null value. A null found after a failed call was therefore
    // written by the driver and is not left over from the vector's initialisation.
    out->assign(ls.size(), (VkDescriptorSet)(uintptr_t)0x1);
    return dfn<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(vk_device, &ai, out->data());
  }

  // Binds at offset 0 of a fresh 65536-byte allocation from memory type 0, so the size asked for
  // must fit in that. Both usages are set so that one buffer can serve uniform and storage
  // descriptors in the same test.
  ozk_buffer_obj *buffer(VkDeviceSize size) {
    VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer b;
    EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &bi, nullptr, &b));
    buffers.push_back(b);
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 1 << 16, 0};
    VkDeviceMemory m;
    EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &m));
    memories.push_back(m);
    EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(vk_device, b, m, 0));
    return ozk_buffer_from_handle(b);
  }

  // Writes one descriptor at array element 0 of the binding. A null b turns into VK_NULL_HANDLE,
  // which is how a test clears an element.
  void write_buffer(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, ozk_buffer_obj *b, VkDeviceSize offset,
                    VkDeviceSize range) {
    VkDescriptorBufferInfo info = {(VkBuffer)(uintptr_t)b, offset, range};
    VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, binding, 0, 1, type};
    w.pBufferInfo = &info;
    dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(vk_device, 1, &w, 0, nullptr);
  }

  // Does nothing to the vectors' objects if the test never got a device. Pools go first and take
  // their sets with them, then the layouts, buffers and memory those sets were built on. The base
  // class comes last because the calls above need a live vk_device.
  void TearDown() override {
    if (vk_device) {
      for (VkDescriptorPool p : pools)
        dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(vk_device, p, nullptr);
      for (VkDescriptorSetLayout l : layouts)
        dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(vk_device, l, nullptr);
      for (VkBuffer b : buffers)
        dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, b, nullptr);
      for (VkDeviceMemory m : memories)
        dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, m, nullptr);
    }
    pools.clear();
    layouts.clear();
    buffers.clear();
    memories.clear();
    device_fixture::TearDown();
  }
};

// Makes a binding visible to all stages without immutable samplers. For an inline uniform block
// Vulkan reads count as a number of bytes, not of descriptors.
VkDescriptorSetLayoutBinding binding(uint32_t number, VkDescriptorType type, uint32_t count) {
  return {number, type, count, VK_SHADER_STAGE_ALL, nullptr};
}

TEST_F(Descriptors, PoolsAreSizedForTheirSets) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen7));
  // Two sets of one storage image: 2 x 80 + 2 x 64 bytes of descriptor buffer, one page.
  const ozk_dset_pool *p = pool(2, {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2}});
  ASSERT_NE(nullptr, p->bo);
  // 160 + 128 = 288 bytes are needed, which round up to a single 4096-byte page.
  EXPECT_EQ(4096u, p->bo->size);
  EXPECT_NE(nullptr, p->bo->map);
  // Host storage is counted apart from the buffer: one part for each descriptor in the pool sizes
  // and one for each of maxSets. Both factors happen to be 2 here.
  EXPECT_EQ(2 * OZK_DSET_HOST_DESCRIPTOR + 2 * (OZK_DSET_HOST_HEADER + 8), p->host_size);
  // Nothing in the buffer: no buffer object at all.
  const ozk_dset_pool *none = pool(0, {});
  // With no sets and no descriptors both sizes are zero, so code that uses a pool has to cope with
  // a null bo.
  EXPECT_EQ(nullptr, none->bo);
  EXPECT_EQ(0u, none->host_size);
}

// The pool has host room for exactly 2 sets and 5 descriptors. Two small sets use 2 descriptors
// and leave room for 3 at the end. Freeing the first gives back one more descriptor and a header,
// so the total would hold the 4-descriptor set, but it lies in two separate pieces.
TEST_F(Descriptors, FreedBlocksFragmentThePoolUntilItIsReset) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  const VkDescriptorSetLayout small = layout({binding(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1)});
  const VkDescriptorSetLayout large = layout({binding(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 4)});
  ozk_dset_pool *p = pool(2, {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 5}}, VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT);
  std::vector<VkDescriptorSet> sets;
  ASSERT_EQ(VK_SUCCESS, allocate(p, {small, small}, &sets));
  const ozk_dset *first = ozk_dset_from_handle(sets[0]);
  // An ordinary pool gives the set a surface state for its descriptor memory; the host-only case
  // in BufferWritesFillViewsAndAddressRanges expects none.
  EXPECT_NE(0u, first->desc_surface_state.size);
  // One storage image takes 80 bytes, rounded up to the next multiple of 64.
  EXPECT_EQ(128u, first->desc_mem.size);
  // The set's offset in the pool's memory and the offset in its GPU address must agree, or the CPU
  // would fill other bytes than the shader reads.
  EXPECT_EQ(first->desc_mem.offset, static_cast<uint32_t>(first->desc_addr.offset));
  // Freeing single sets is permitted only because the pool was created with the free bit. The
  // record behind first is gone after this call and must not be read again.
  dfn<PFN_vkFreeDescriptorSets>("vkFreeDescriptorSets")(vk_device, (VkDescriptorPool)(uintptr_t)p, 1, &sets[0]);
  std::vector<VkDescriptorSet> more;
  // The error has to be the fragmentation one, not plain exhaustion, since enough storage is free
  // in total.
  EXPECT_EQ(VK_ERROR_FRAGMENTED_POOL, allocate(p, {large}, &more));
  EXPECT_EQ(VK_NULL_HANDLE, more[0]);
  // The freed block still serves a set of its size.
  EXPECT_EQ(VK_SUCCESS, allocate(p, {small}, &more));
  // The reset frees all sets at once, so the handles still held in sets and more are dead from
  // here on.
  dfn<PFN_vkResetDescriptorPool>("vkResetDescriptorPool")(vk_device, (VkDescriptorPool)(uintptr_t)p, 0);
  // 1 + 4 descriptors in 2 sets is the pool's full capacity, so this succeeds only if the reset
  // joined the pieces again.
  EXPECT_EQ(VK_SUCCESS, allocate(p, {small, large}, &more));
}

// Three sets of 2 descriptors ask for 6 where the pool has 4, and for 3 sets where it allows 2.
// Two of them would fit, so the test makes sure that a partly satisfiable request keeps nothing.
TEST_F(Descriptors, AFailedAllocationLeavesThePoolAsItWas) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  const VkDescriptorSetLayout l = layout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2)});
  ozk_dset_pool *p = pool(2, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}});
  std::vector<VkDescriptorSet> sets;
  EXPECT_EQ(VK_ERROR_OUT_OF_POOL_MEMORY, allocate(p, {l, l, l}, &sets));
  for (VkDescriptorSet s : sets)
    EXPECT_EQ(VK_NULL_HANDLE, s);
  // The host storage cursor stands at the start and no set is linked into the pool, as before the
  // call.
  EXPECT_EQ(0u, p->host_next);
  EXPECT_TRUE(vk_list_is_empty(&p->sets));
  // Takes all 4 descriptors and both sets, which would fail if the refused call had kept any
  // storage.
  ASSERT_EQ(VK_SUCCESS, allocate(p, {l, l}, &sets));
  // Each set has its two internal buffer views with their surface states.
  const ozk_dset *s = ozk_dset_from_handle(sets[1]);
  // One view for each uniform buffer descriptor in the layout. The last view of the last set is
  // checked next, as the one most likely to be missed by a wrong count.
  EXPECT_EQ(2u, s->buffer_view_count);
  EXPECT_NE(0u, s->buffer_views[1].uniform_state.size);
}

// Runs the same two writes against an ordinary and a host-only pool. Both keep the host records,
// but only the ordinary one gets surface states, buffer views and descriptor bytes.
TEST_F(Descriptors, BufferWritesFillViewsAndAddressRanges) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  const VkDescriptorSetLayout l = layout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1),
                                          binding(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1)});
  for (VkDescriptorPoolCreateFlags flags : {0u, uint32_t(VK_DESCRIPTOR_POOL_CREATE_HOST_ONLY_BIT_EXT)}) {
    SCOPED_TRACE(flags);
    ozk_dset_pool *p = pool(1, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}}, flags);
    std::vector<VkDescriptorSet> sets;
    ASSERT_EQ(VK_SUCCESS, allocate(p, {l}, &sets));
    ozk_buffer_obj *b = buffer(1000);
    write_buffer(sets[0], 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, b, 0, 100);
    // The range is left open on purpose: the buffer has 1000 bytes, so from offset 256 there are
    // 744 left.
    write_buffer(sets[0], 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, b, 256, VK_WHOLE_SIZE);
    const ozk_dset *s = ozk_dset_from_handle(sets[0]);
    // The host records are complete in both kinds of pool.
    EXPECT_EQ(b, s->descriptors[1].buffer.buffer);
    // descriptors is one flat array over all bindings. Binding 0 has a single element, so index 1
    // is element 0 of binding 1.
    EXPECT_EQ(256u, s->descriptors[1].buffer.offset);
    // The host record keeps VK_WHOLE_SIZE as it was given; the resolved length is found in the
    // buffer view instead.
    EXPECT_EQ(VK_WHOLE_SIZE, s->descriptors[1].buffer.range);
    const auto *bytes = static_cast<const uint32_t *>(s->desc_mem.map);
    const ozk_dset_layout *dl = ozk_dset_layout_from_handle(l);
    // Nonzero flags mean the host-only pool: no surface states, no view attached to the record,
    // and descriptor memory still all zero after both writes.
    if (flags) {
      EXPECT_EQ(0u, s->desc_surface_state.size);
      EXPECT_EQ(0u, s->buffer_views[0].uniform_state.size);
      EXPECT_EQ(nullptr, s->descriptors[0].buffer.view);
      for (uint32_t i = 0; i < s->desc_mem.size / 4; i++)
        EXPECT_EQ(0u, bytes[i]);
      continue;
    }
    // A uniform range is rounded up to 64 bytes; a whole storage range runs to the end.
    EXPECT_EQ(&s->buffer_views[0], s->descriptors[0].buffer.view);
    // 100 becomes 128, the next multiple of 64.
    EXPECT_EQ(128u, s->buffer_views[0].range);
    // 1000 - 256 = 744, which is not a multiple of 64, so storage ranges are kept exact.
    EXPECT_EQ(744u, s->buffer_views[1].range);
    EXPECT_EQ(256u, s->buffer_views[1].address.offset);
    // The address-and-size form of a descriptor is expected only where shaders have 64-bit buffer
    // access, so its words are checked only there.
    if (device->physical->has_64bit_buffer_access) {
      const uint64_t base = ozk_gpu_addr_canonical(b->address);
      // descriptor_offset counts bytes while bytes points at 32-bit words, hence the division by
      // 4. The four words are the low and high half of the address, the range and zero.
      const uint32_t *u = bytes + dl->bindings[0].descriptor_offset / 4;
      EXPECT_EQ(uint32_t(base), u[0]);
      EXPECT_EQ(uint32_t(base >> 32), u[1]);
      EXPECT_EQ(128u, u[2]);
      EXPECT_EQ(0u, u[3]);
      const uint32_t *st = bytes + dl->bindings[1].descriptor_offset / 4;
      EXPECT_EQ(uint32_t(base + 256), st[0]);
      EXPECT_EQ(744u, st[2]);
    }
    // A null buffer clears the element.
    write_buffer(sets[0], 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, 0, 0);
    EXPECT_EQ(0u, bytes[dl->bindings[0].descriptor_offset / 4]);
  }
}

// For inline blocks, array elements and counts are byte offsets and byte lengths, so this test
// works at byte granularity throughout.
TEST_F(Descriptors, InlineBlocksCopyExactlyTheirBytes) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  const VkDescriptorSetLayout l = layout({binding(0, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 32)});
  VkDescriptorPoolInlineUniformBlockCreateInfo inl = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_INLINE_UNIFORM_BLOCK_CREATE_INFO,
                                                      nullptr, 2};
  // The pool size is given in bytes too: two sets of 32 make 64. The chained structure separately
  // allows 2 inline block bindings, one for each set.
  ozk_dset_pool *p = pool(2, {{VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 64}}, 0, &inl);
  std::vector<VkDescriptorSet> sets;
  ASSERT_EQ(VK_SUCCESS, allocate(p, {l, l}, &sets));
  // The values run from 1 to 32, so no copied byte can be mistaken for memory that was left at
  // zero.
  uint8_t pattern[32];
  for (int i = 0; i < 32; i++)
    pattern[i] = static_cast<uint8_t>(i + 1);
  VkWriteDescriptorSetInlineUniformBlock block = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_INLINE_UNIFORM_BLOCK, nullptr,
                                                  32, pattern};
  // The data arrive through the chained block, and descriptorCount must equal its dataSize, 32.
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, &block, sets[0], 0, 0, 32,
                            VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK};
  // Copies 12 bytes from byte 4 of the first set to byte 8 of the second.
  VkCopyDescriptorSet c = {VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET, nullptr, sets[0], 0, 4, sets[1], 0, 8, 12};
  // Vulkan carries out the writes of one call before its copies, so the copy already sees the
  // pattern.
  dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(vk_device, 1, &w, 1, &c);
  const auto *src = static_cast<const uint8_t *>(ozk_dset_from_handle(sets[0])->desc_mem.map);
  const auto *dst = static_cast<const uint8_t *>(ozk_dset_from_handle(sets[1])->desc_mem.map);
  EXPECT_EQ(0, std::memcmp(src, pattern, 32));
  // Bytes 8 to 19 hold the copy: dst[8] is pattern[4], which is 5, and dst[19] is pattern[15],
  // which is 16. The others must still be zero, so the set's memory has to start out cleared.
  for (int i = 0; i < 32; i++)
    EXPECT_EQ(i >= 8 && i < 20 ? pattern[i - 4] : 0, dst[i]) << i;
}

TEST_F(Descriptors, VariableCountsShrinkTheSet) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  // The flags run parallel to the bindings. Vulkan allows a variable count only on the binding
  // with the highest number, here binding 1.
  const VkDescriptorBindingFlags flags[] = {0, VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT};
  const VkDescriptorSetLayoutBindingFlagsCreateInfo fi = {
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO, nullptr, 2, flags};
  const VkDescriptorSetLayout l = layout({binding(0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1),
                                          binding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 10)}, &fi);
  ozk_dset_pool *p = pool(1, {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 11}});
  // One count for each allocated set; 3 replaces the layout's 10 for this set.
  const uint32_t counts[] = {3};
  VkDescriptorSetVariableDescriptorCountAllocateInfo vi = {
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO, nullptr, 1, counts};
  std::vector<VkDescriptorSet> sets;
  ASSERT_EQ(VK_SUCCESS, allocate(p, {l}, &sets, &vi));
  const ozk_dset *s = ozk_dset_from_handle(sets[0]);
  // One fixed descriptor plus 3 of the variable binding.
  EXPECT_EQ(4u, s->descriptor_count);
  // The 7 unused descriptors are taken off before rounding: 880 - 560 = 320, already a multiple of
  // 64.
  EXPECT_EQ((11u * 80 - 7 * 80 + 63) / 64 * 64, s->desc_mem.size);
}

// Feeds the same two buffer infos to one set by an ordinary update and to the other by a template,
// then compares the results, so the two code paths cannot drift apart unnoticed.
TEST_F(Descriptors, TemplatesWriteWhatUpdatesWrite) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  const VkDescriptorSetLayout l = layout({binding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2)});
  ozk_dset_pool *p = pool(2, {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4}});
  std::vector<VkDescriptorSet> sets;
  ASSERT_EQ(VK_SUCCESS, allocate(p, {l, l}, &sets));
  ozk_buffer_obj *b = buffer(4096);
  VkDescriptorBufferInfo infos[2] = {{(VkBuffer)(uintptr_t)b, 64, 512}, {(VkBuffer)(uintptr_t)b, 1024, VK_WHOLE_SIZE}};
  VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[0], 0, 0, 2,
                            VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
  w.pBufferInfo = infos;
  dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(vk_device, 1, &w, 0, nullptr);
  // Two elements from binding 0, element 0, read from byte 0 of the caller's data with a stride of
  // one buffer info. This matches the infos array, which can then be passed as it is.
  VkDescriptorUpdateTemplateEntry entry = {0, 0, 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 0, sizeof(VkDescriptorBufferInfo)};
  VkDescriptorUpdateTemplateCreateInfo ti = {VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
  ti.descriptorUpdateEntryCount = 1;
  ti.pDescriptorUpdateEntries = &entry;
  ti.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_DESCRIPTOR_SET;
  ti.descriptorSetLayout = l;
  VkDescriptorUpdateTemplate t;
  ASSERT_EQ(VK_SUCCESS,
            dfn<PFN_vkCreateDescriptorUpdateTemplate>("vkCreateDescriptorUpdateTemplate")(vk_device, &ti, nullptr, &t));
  dfn<PFN_vkUpdateDescriptorSetWithTemplate>("vkUpdateDescriptorSetWithTemplate")(vk_device, sets[1], t, infos);
  const ozk_dset *a = ozk_dset_from_handle(sets[0]), *c = ozk_dset_from_handle(sets[1]);
  // The sets share a layout and describe the same buffer ranges, so their memory must match byte
  // for byte.
  EXPECT_EQ(0, std::memcmp(a->desc_mem.map, c->desc_mem.map, a->desc_mem.size));
  for (uint32_t i = 0; i < 2; i++) {
    EXPECT_EQ(a->buffer_views[i].range, c->buffer_views[i].range);
    // The views own separate state slices, so it is the contents that are compared, not the
    // locations.
    EXPECT_EQ(0, std::memcmp(a->buffer_views[i].uniform_state.map, c->buffer_views[i].uniform_state.map, 64));
  }
  EXPECT_EQ(4096u - 1024, c->buffer_views[1].range);
  // A copy writes the same again.
  VkCopyDescriptorSet copy = {VK_STRUCTURE_TYPE_COPY_DESCRIPTOR_SET, nullptr, sets[0], 0, 1, sets[1], 0, 0, 1};
  // Copies element 1 of the first set over element 0 of the second, whose range thereby goes from
  // 512 to 3072.
  dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(vk_device, 0, nullptr, 1, &copy);
  EXPECT_EQ(c->buffer_views[1].range, c->buffer_views[0].range);
  // The fixture does not track templates, so the test destroys this one itself.
  dfn<PFN_vkDestroyDescriptorUpdateTemplate>("vkDestroyDescriptorUpdateTemplate")(vk_device, t, nullptr);
}

} // namespace

namespace {

// Writes one view as a combined image sampler in two image layouts and as a storage image, then
// checks which of the view's prepared states each element refers to.
TEST_F(Descriptors, ImageWritesPutTheirStatesInTheBuffer) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = VK_FORMAT_R8G8B8A8_UNORM;
  ci.extent = {64, 64, 1};
  ci.mipLevels = ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  // Both usages are needed because the same view goes into a sampled and a storage binding.
  ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  VkImage image;
  ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateImage>("vkCreateImage")(vk_device, &ci, nullptr, &image));
  VkImageViewCreateInfo vi = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = ci.format;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VkImageView view;
  ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateImageView>("vkCreateImageView")(vk_device, &vi, nullptr, &view));
  const VkDescriptorSetLayout l = layout({binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2),
                                          binding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1)});
  ozk_dset_pool *p = pool(1, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2}, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}});
  std::vector<VkDescriptorSet> sets;
  ASSERT_EQ(VK_SUCCESS, allocate(p, {l}, &sets));
  // The elements differ only in their image layout, so any difference between their handles comes
  // from that.
  VkDescriptorImageInfo infos[2] = {{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL},
                                    {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  VkWriteDescriptorSet w[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[0], 0, 0, 2,
                                VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, infos},
                               {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, sets[0], 1, 0, 1,
                                VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, infos}};
  dfn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(vk_device, 2, w, 0, nullptr);
  const ozk_dset *s = ozk_dset_from_handle(sets[0]);
  const ozk_image_view_obj *v = ozk_image_view_from_handle(view);
  const ozk_dset_layout *dl = ozk_dset_layout_from_handle(l);
  const auto *bytes = static_cast<const uint8_t *>(s->desc_mem.map);
  // The image handles: the general state in GENERAL, the optimal one otherwise.
  uint32_t h[4];
  // Reads both elements of binding 0 at once. Each takes two words with the image handle first, so
  // the handles are h[0] and h[2].
  std::memcpy(h, bytes + dl->bindings[0].descriptor_offset, sizeof(h));
  // The handle is the state's offset shifted left by 6: an offset of 64, for example, gives 4096.
  // The cast comes first so that the shift works on an unsigned value.
  EXPECT_EQ(uint32_t(v->planes[0].general_sampler_state.state.offset) << 6, h[0]);
  EXPECT_EQ(uint32_t(v->planes[0].optimal_sampler_state.state.offset) << 6, h[2]);
  EXPECT_EQ(VK_IMAGE_LAYOUT_GENERAL, s->descriptors[0].image.layout);
  EXPECT_EQ(v, s->descriptors[1].image.view);
  // The storage image's parameters in five 16-byte slots.
  uint8_t param[80];
  // Builds the expected 80 bytes with the driver's own writer and compares them with what the
  // update stored.
  ozk_image_param_write(param, &v->planes[0].lowered_storage_image_param);
  EXPECT_EQ(0, std::memcmp(param, bytes + dl->bindings[1].descriptor_offset, 80));
  uint32_t stride0;
  // Byte 32 is the start of the third 16-byte slot. Checking one field at a fixed place pins the
  // slot order itself, which a comparison of two equally built blocks would not.
  std::memcpy(&stride0, param + 32, 4);
  EXPECT_EQ(v->planes[0].lowered_storage_image_param.stride[0], stride0);
  // The view goes before the image it was made from; neither is tracked by the fixture.
  dfn<PFN_vkDestroyImageView>("vkDestroyImageView")(vk_device, view, nullptr);
  dfn<PFN_vkDestroyImage>("vkDestroyImage")(vk_device, image, nullptr);
}

} // namespace
