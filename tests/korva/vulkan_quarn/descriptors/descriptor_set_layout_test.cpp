// Descriptor-set layouts (placement, strides, dynamic offsets, support answers and set sizes) and
// pipeline layouts (numbering and the hash, checked against b3sum of the stream written here
// from the layout's own records), on devices made through the driver in the test's process.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"
#include "korva/vulkan_quarn/descriptors/ozk_sampler.h"

namespace {

// Creates set and pipeline layouts through the driver's entry points, then looks behind the
// handles at the driver's own records to check offsets, strides, indices and flags. `binding`
// builds the inputs, `make` turns them into a layout that the fixture keeps until teardown, and
// `supported` asks the support query without creating anything. The pipeline-layout test also
// rebuilds the hashed byte stream from those records and compares the stored hash with the b3sum
// tool's answer. Several tests repeat their checks on both device descriptions, tearing the device
// down between rounds.
const char kGen8[] = "[device]\ndescription = vmr_gt2\n";
const char kGen7[] = "[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n";

// `samplers` is stored as a pointer, so the array has to live until the layout call that uses the
// binding has returned.
VkDescriptorSetLayoutBinding binding(uint32_t number, VkDescriptorType type, uint32_t count,
                                     VkShaderStageFlags stages = VK_SHADER_STAGE_FRAGMENT_BIT,
                                     const VkSampler *samplers = nullptr) {
  return {number, type, count, stages, samplers};
}

class SetLayouts : public device_fixture {
 protected:
  // Handles that `TearDown` will destroy, in creation order. A test that destroys one itself must
  // also take it out of here, or it would be destroyed twice.
  std::vector<VkDescriptorSetLayout> layouts;

  // The returned record stays valid until `TearDown`. `next` is chained into the create info, for
  // binding flags or mutable type lists.
  ozk_dset_layout *make(std::vector<VkDescriptorSetLayoutBinding> bindings, const void *next = nullptr) {
    VkDescriptorSetLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, next};
    ci.bindingCount = static_cast<uint32_t>(bindings.size());
    ci.pBindings = bindings.data();
    VkDescriptorSetLayout l = VK_NULL_HANDLE;
    EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(vk_device, &ci,
                                                                                            nullptr, &l));
    layouts.push_back(l);
    return ozk_dset_layout_from_handle(l);
  }

  // Returns the driver's yes or no. `max_variable`, when given, is written whatever that answer
  // is.
  bool supported(std::vector<VkDescriptorSetLayoutBinding> bindings, const void *next = nullptr,
                 uint32_t *max_variable = nullptr) {
    VkDescriptorSetLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, next};
    ci.bindingCount = static_cast<uint32_t>(bindings.size());
    ci.pBindings = bindings.data();
    VkDescriptorSetVariableDescriptorCountLayoutSupport variable = {
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_LAYOUT_SUPPORT};
    // The variable-count struct hangs on the output's chain, so one query fills both answers.
    VkDescriptorSetLayoutSupport out = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_SUPPORT, &variable};
    dfn<PFN_vkGetDescriptorSetLayoutSupport>("vkGetDescriptorSetLayoutSupport")(vk_device, &ci, &out);
    if (max_variable)
      *max_variable = variable.maxVariableDescriptorCount;
    return out.supported;
  }

  // Layouts go before the device they were made on. Tests that loop over devices call this
  // themselves and the framework calls it again at the end; emptying the list keeps the later call
  // from destroying the same handles again.
  void TearDown() override {
    for (VkDescriptorSetLayout l : layouts)
      dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(vk_device, l, nullptr);
    layouts.clear();
    device_fixture::TearDown();
  }
};

TEST_F(SetLayouts, BindingsArePlacedInBindingOrder) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen7));
  // Binding numbers 5 and 0, given in that order: 0 is placed first, 1 to 4 are absent.
  const ozk_dset_layout *l = make({binding(5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2),
                                   binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 3, VK_SHADER_STAGE_VERTEX_BIT)});
  // The count is the highest binding number plus one, not the two bindings given, so the records
  // can be indexed by binding number. The descriptor count is the real total, 3 + 2.
  ASSERT_EQ(6u, l->binding_count);
  EXPECT_EQ(5u, l->descriptor_count);
  EXPECT_EQ(0u, l->bindings[0].descriptor_index);
  EXPECT_EQ(0u, l->bindings[0].descriptor_offset);
  EXPECT_EQ(8u, l->bindings[0].descriptor_stride); // generation 7's swizzle word
  for (uint32_t b = 1; b < 5; b++) {
    EXPECT_EQ(OZK_DSET_BINDING_ABSENT, l->bindings[b].type);
    EXPECT_EQ(-1, l->bindings[b].dynamic_offset_index);
    EXPECT_EQ(0u, l->bindings[b].array_size);
  }
  // Binding 5 follows binding 0 directly, as the absent ones take no room: its index is 3 and its
  // offset 3 * 8 = 24.
  EXPECT_EQ(3u, l->bindings[5].descriptor_index);
  EXPECT_EQ(24u, l->bindings[5].descriptor_offset);
  EXPECT_EQ(80u, l->bindings[5].descriptor_stride); // two storage images: 160 bytes
  EXPECT_EQ(24u + 160u, l->descriptor_buffer_size);
  // The layout's stages are the union of its bindings' stages.
  EXPECT_EQ(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, l->shader_stages);
  // An inline block after 24 bytes starts at 64; the layout ends after its 20 bytes.
  const ozk_dset_layout *inl = make({binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 3),
                                     binding(1, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 20)});
  EXPECT_EQ(64u, inl->bindings[1].descriptor_offset);
  EXPECT_EQ(84u, inl->descriptor_buffer_size);
  // The set's buffer size is rounded up to a multiple of 64, so 84 becomes 128, while
  // `descriptor_buffer_size` stays unrounded.
  EXPECT_EQ(128u, ozk_dset_layout_buffer_bytes(inl, 0));
}

TEST_F(SetLayouts, StridesByGenerationAndPlanes) {
  for (const char *scenario : {kGen7, kGen8}) {
    SCOPED_TRACE(scenario);
    ASSERT_EQ(VK_SUCCESS, make_device(scenario));
    // Selects the expectations that differ between the two devices in the checks below.
    const bool gen8 = device->info->ver == 8;
    const ozk_dset_layout *l = make({binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4)});
    EXPECT_EQ(8u, l->bindings[0].descriptor_stride);
    EXPECT_EQ(32u, l->descriptor_buffer_size);
    EXPECT_EQ(OZK_DESC_SURFACE_STATE | OZK_DESC_SAMPLER_STATE |
                  (gen8 ? OZK_DESC_SAMPLED_IMAGE_HANDLES : OZK_DESC_TEXTURE_SWIZZLE),
              l->bindings[0].data);
    // Buffers: a view per descriptor, and with 64-bit addresses a range in the buffer.
    const ozk_dset_layout *u = make({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2)});
    // Two uniform buffers take two views, and the binding's index names the first of them.
    EXPECT_EQ(2u, u->buffer_view_count);
    EXPECT_EQ(0, u->bindings[0].buffer_view_index);
    // Without 64-bit buffer access a uniform buffer puts nothing in the descriptor buffer, hence
    // the stride of 0.
    EXPECT_EQ(device->physical->has_64bit_buffer_access ? 16u : 0u, u->bindings[0].descriptor_stride);
    // A mutable binding takes the largest of its types.
    const VkDescriptorType types[] = {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
    const VkMutableDescriptorTypeListEXT list = {2, types};
    // The type lists run parallel to the bindings: the single list here belongs to the single
    // binding.
    const VkMutableDescriptorTypeCreateInfoEXT mut = {VK_STRUCTURE_TYPE_MUTABLE_DESCRIPTOR_TYPE_CREATE_INFO_EXT,
                                                      nullptr, 1, &list};
    const ozk_dset_layout *m = make({binding(0, VK_DESCRIPTOR_TYPE_MUTABLE_EXT, 2)}, &mut);
    // 80 is the storage image's stride, as in the placement test; the sampled image needs less.
    EXPECT_EQ(80u, m->bindings[0].descriptor_stride);
    // The flags are joined from both types: the image parameters come from the storage image, and
    // the swizzle from generation 7's sampled image. Neither type brings sampler state.
    EXPECT_EQ(OZK_DESC_SURFACE_STATE | OZK_DESC_IMAGE_PARAM | (gen8 ? 0 : OZK_DESC_TEXTURE_SWIZZLE),
              m->bindings[0].data);
    // Ends this round's device, so that the next `make_device` starts from a clean fixture.
    TearDown();
  }
}

TEST_F(SetLayouts, ImmutableSamplersSetThePlaneCount) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  // These samplers are plain local objects with only the plane count set; their addresses are cast
  // to handles, so no sampler is created through the driver.
  ozk_sampler_obj one = {}, three = {};
  one.plane_count = 1;
  three.plane_count = 3;
  const VkSampler samplers[] = {(VkSampler)(uintptr_t)&one, (VkSampler)(uintptr_t)&three};
  const ozk_dset_layout *l =
      make({binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, VK_SHADER_STAGE_FRAGMENT_BIT, samplers)});
  // The largest plane count in the array holds for the whole binding: both elements get 3 * 8 = 24
  // bytes, including the one-plane sampler.
  EXPECT_EQ(3u, l->bindings[0].max_plane_count);
  EXPECT_EQ(24u, l->bindings[0].descriptor_stride);
  ASSERT_NE(nullptr, l->bindings[0].immutable_samplers);
  // The layout keeps the sampler objects in array order, so element 1 is the second handle given.
  EXPECT_EQ(&three, l->bindings[0].immutable_samplers[1]);
  // Support counts the planes of immutable samplers (115 + 3 here) and the descriptor buffer
  // that their handles need.
  std::vector<VkSampler> many(116, (VkSampler)(uintptr_t)&one);
  // One three-plane sampler and 115 single-plane ones take 115 + 3 = 118 entries. With 114 images
  // and one entry for the descriptor buffer that makes 233, one over the limit of 232; with 113
  // images it is exactly 232.
  many[0] = (VkSampler)(uintptr_t)&three;
  EXPECT_FALSE(supported({binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 116, VK_SHADER_STAGE_FRAGMENT_BIT,
                                  many.data()),
                          binding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 114)}));
  EXPECT_TRUE(supported({binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 116, VK_SHADER_STAGE_FRAGMENT_BIT,
                                 many.data()),
                         binding(1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 113)}));
}

TEST_F(SetLayouts, DynamicOffsetsAndVariableCounts) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  const ozk_dset_layout *l = make({binding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 2),
                                   binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 3, VK_SHADER_STAGE_VERTEX_BIT)});
  // Offsets are numbered through the bindings in order: binding 0 takes 0 and 1, binding 1 takes 2
  // to 4, five in all. Each offset carries the stages of its own binding, which the loop below
  // checks for binding 1.
  EXPECT_EQ(5u, l->dynamic_offset_count);
  EXPECT_EQ(0, l->bindings[0].dynamic_offset_index);
  EXPECT_EQ(2, l->bindings[1].dynamic_offset_index);
  for (uint32_t i = 2; i < 5; i++)
    EXPECT_EQ(VK_SHADER_STAGE_VERTEX_BIT, l->dynamic_offset_stages[i]);
  EXPECT_EQ(5u, l->vk.dynamic_descriptor_count);
  // Dynamic buffers take no buffer views in the set, unlike the plain uniform buffers below.
  EXPECT_EQ(0u, l->buffer_view_count);
  // A variable-count last binding shrinks the set.
  const VkDescriptorBindingFlags flags[] = {0, VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT};
  const VkDescriptorSetLayoutBindingFlagsCreateInfo fi = {
      VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO, nullptr, 2, flags};
  const ozk_dset_layout *v = make({binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1),
                                   binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 10)}, &fi);
  // Read from the layout rather than written as a number, since a uniform buffer's stride depends
  // on the device's 64-bit buffer access.
  const uint32_t stride = v->bindings[1].descriptor_stride;
  // With 4 of the 10 buffers asked for, six strides come off the full size before it is rounded up
  // to 64.
  EXPECT_EQ((v->descriptor_buffer_size - 6 * stride + 63) / 64 * 64, ozk_dset_layout_buffer_bytes(v, 4));
  // The image and 4 buffers make 5 descriptors, but only the buffers have views, so 4 of those.
  // The full count gives 11 and 10 in the same way.
  EXPECT_EQ(OZK_DSET_HOST_HEADER + ozk_host_align(OZK_DSET_HOST_DESCRIPTOR * 5) + OZK_DSET_HOST_BUFFER_VIEW * 4,
            ozk_dset_layout_host_bytes(v, 4));
  EXPECT_EQ(OZK_DSET_HOST_HEADER + ozk_host_align(OZK_DSET_HOST_DESCRIPTOR * 11) + OZK_DSET_HOST_BUFFER_VIEW * 10,
            ozk_dset_layout_host_bytes(v, 10));
  // The largest variable count: 0 without the flag, 0xffff, or 4096 for inline blocks.
  uint32_t max = 1;
  // `max` starts at 1, so that reading 0 afterwards shows the query wrote it.
  EXPECT_TRUE(supported({binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1)}, nullptr, &max));
  EXPECT_EQ(0u, max);
  // Only the maximum matters here, so the returned answer is dropped. The binding's own count of
  // 10 does not bound the maximum.
  supported({binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1), binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 10)}, &fi,
            &max);
  EXPECT_EQ(0xffffu, max);
  // An inline block's count is in bytes, so this maximum is a size and not a number of
  // descriptors.
  supported({binding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1), binding(1, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 64)},
            &fi, &max);
  EXPECT_EQ(4096u, max);
}

TEST_F(SetLayouts, TheBindingTableLimitIsTwoHundredAndThirtyTwo) {
  for (const char *scenario : {kGen8, kGen7}) {
    SCOPED_TRACE(scenario);
    ASSERT_EQ(VK_SUCCESS, make_device(scenario));
    const bool gen7 = device->info->verx10 == 70;
    // Generation 7's sampled images and uniform texel buffers keep their swizzle in the
    // descriptor buffer, which takes a binding-table entry of its own.
    for (const VkDescriptorType type : {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER}) {
      // At 232 the extra buffer entry decides: generation 7 needs 232 + 1 = 233 and is refused,
      // generation 8 just fits. 233 is too many on both, and 231 fits even with the extra entry.
      EXPECT_EQ(!gen7, supported({binding(0, type, 232)})) << type;
      EXPECT_FALSE(supported({binding(0, type, 233)})) << type;
      EXPECT_TRUE(supported({binding(0, type, 231)})) << type;
    }
    // A storage image needs the buffer everywhere; samplers take no surface entry; other stages
    // count on their own.
    EXPECT_FALSE(supported({binding(0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 232),
                            binding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 0)}));
    // Generation 8's samplers keep handles in the descriptor buffer.
    EXPECT_EQ(gen7, supported({binding(0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 232),
                               binding(1, VK_DESCRIPTOR_TYPE_SAMPLER, 500)}));
    // The two bindings would make 400 in one stage, but they are in different stages and each is
    // held to the limit alone.
    EXPECT_TRUE(supported({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 200),
                           binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 200, VK_SHADER_STAGE_VERTEX_BIT)}));
    TearDown();
  }
}

// Adds pipeline layouts to the set-layout fixture. These are not tracked for teardown, so a test
// destroys them itself.
class PipelineLayouts : public SetLayouts {
 protected:
  // A layout's position in `sets` is its set number, which fixes both the dynamic offset numbering
  // and the hash.
  VkPipelineLayout pipeline_layout(std::vector<VkDescriptorSetLayout> sets) {
    VkPipelineLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.setLayoutCount = static_cast<uint32_t>(sets.size());
    ci.pSetLayouts = sets.data();
    VkPipelineLayout l = VK_NULL_HANDLE;
    EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(vk_device, &ci, nullptr, &l));
    return l;
  }
};

// The hash stream of a pipeline layout, written from the records as the hash defines it.
void put(std::vector<uint8_t> &s, uint64_t v, int bytes) {
  // Writes the low `bytes` bytes of the value, lowest first: 0x0102 in four bytes becomes 02 01 00
  // 00.
  for (int i = 0; i < bytes; i++)
    s.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Field order and widths are part of the hash, so this has to change together with the driver's
// own hashing. A set takes 20 bytes, 27 for each binding record and 4 for its dynamic offset
// start, and the set count adds 4 at the end. For the test's first pipeline layout, with 3 and 1
// binding records, that is 105 + 51 + 4 = 160 bytes.
std::vector<uint8_t> hash_stream(const ozk_pipe_layout *p) {
  std::vector<uint8_t> s;
  for (uint32_t i = 0; i < p->num_sets; i++) {
    const ozk_dset_layout *l = p->sets[i].layout;
    put(s, l->binding_count, 4);
    put(s, l->descriptor_count, 4);
    put(s, l->shader_stages, 2);
    put(s, l->buffer_view_count, 4);
    put(s, l->dynamic_offset_count, 2);
    put(s, l->descriptor_buffer_size, 4);
    // Absent bindings are written too, so a gap in the numbering changes the hash.
    for (uint32_t b = 0; b < l->binding_count; b++) {
      const ozk_dset_layout_binding &r = l->bindings[b];
      put(s, r.flags, 4);
      put(s, r.data, 4);
      put(s, r.max_plane_count, 1);
      put(s, r.array_size, 4);
      put(s, r.descriptor_index, 4);
      // An index of -1, meaning no dynamic offset, goes in as ff ff.
      put(s, static_cast<uint16_t>(r.dynamic_offset_index), 2);
      put(s, static_cast<uint32_t>(r.buffer_view_index), 4);
      put(s, r.descriptor_offset, 4);
    }
    put(s, p->sets[i].dynamic_offset_start, 4);
  }
  put(s, p->num_sets, 4);
  return s;
}

// Returns the digest in hex, or an empty string when the file cannot be written or the tool gives
// no output. A missing tool also ends that way: the shell still starts, but nothing arrives on the
// pipe.
std::string b3sum(const std::vector<uint8_t> &data) {
  const std::string path = std::string(getenv("TEST_TMPDIR") ? getenv("TEST_TMPDIR") : "/tmp") + "/layout_stream.bin";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return "";
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  FILE *p = popen(("b3sum --no-names '" + path + "'").c_str(), "r");
  if (!p)
    return "";
  char out[80] = {};
  // A 32-byte digest is 64 hex digits; reading just those leaves out the newline that follows.
  const size_t n = fread(out, 1, 64, p);
  pclose(p);
  return std::string(out, n);
}

// Lower-case digits, two per byte, to match the tool's output. The buffer has a third byte for the
// terminator.
std::string hex(const uint8_t *b, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(buf, sizeof(buf), "%02x", b[i]);
    s += buf;
  }
  return s;
}

TEST_F(PipelineLayouts, NumberDynamicOffsetsAndHashTheirSets) {
  ASSERT_EQ(VK_SUCCESS, make_device(kGen8));
  const std::vector<VkDescriptorSetLayoutBinding> a = {binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 3),
                                                       binding(2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1)};
  const std::vector<VkDescriptorSetLayoutBinding> b = {binding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 2)};
  // The records returned are not needed; the handles are taken from `layouts`, where the three
  // calls put them at 0, 1 and 2.
  make(a);
  make(b);
  make(a); // equal to the first, another object
  // The first two pipeline layouts have equal content from different objects, and the third has
  // the same sets in the opposite order.
  const VkPipelineLayout p1 = pipeline_layout({layouts[0], layouts[1]});
  const VkPipelineLayout p2 = pipeline_layout({layouts[2], layouts[1]});
  const VkPipelineLayout p3 = pipeline_layout({layouts[1], layouts[0]});
  const ozk_pipe_layout *l1 = ozk_pipe_layout_from_handle(p1), *l2 = ozk_pipe_layout_from_handle(p2),
                        *l3 = ozk_pipe_layout_from_handle(p3);
  EXPECT_EQ(2u, l1->num_sets);
  EXPECT_EQ(0u, l1->sets[0].dynamic_offset_start);
  // Set 1 starts after the dynamic offsets of set 0: 3 when `a` comes first, 2 when `b` does.
  EXPECT_EQ(3u, l1->sets[1].dynamic_offset_start);
  EXPECT_EQ(2u, l3->sets[1].dynamic_offset_start);
  // The hash depends on what the sets contain and on their order, not on which objects they are.
  EXPECT_EQ(0, std::memcmp(l1->hash, l2->hash, 32));
  EXPECT_NE(0, std::memcmp(l1->hash, l3->hash, 32));
  // Checks the stored hash against an independent BLAKE3, which the comparisons between layouts
  // cannot do.
  const std::string sum = b3sum(hash_stream(l1));
  if (sum.empty())
    GTEST_SKIP() << "b3sum is not installed";
  EXPECT_EQ(sum, hex(l1->hash, 32));
  // The sets outlive their destroy commands while a pipeline layout holds them.
  auto destroy_set = dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout");
  destroy_set(vk_device, layouts[0], nullptr);
  // The handle is already destroyed, so it leaves the list before `TearDown` goes through it.
  layouts.erase(layouts.begin());
  // The creator's reference went with the destroy command, leaving one for each pipeline layout
  // that uses this object. `p2` was built on the equal copy and does not count.
  EXPECT_EQ(2u, l1->sets[0].layout->vk.ref_count); // p1 and p3
  auto destroy = dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout");
  // Destroying `p1` and `p3` drops the last references to the first set layout, so the records
  // must not be read after this.
  destroy(vk_device, p1, nullptr);
  destroy(vk_device, p2, nullptr);
  destroy(vk_device, p3, nullptr);
}

} // namespace
