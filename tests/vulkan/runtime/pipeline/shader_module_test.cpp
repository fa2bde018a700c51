// Shader modules and their identifiers, checked against b3sum; descriptor update templates;
// pipeline layouts with their set-layout references.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "b3sum_test_util.h"
#include "runtime_fixture.h"
#include "vulkan/runtime/pipeline/descriptor_update_template.h"
#include "vulkan/runtime/pipeline/pipeline_layout.h"
#include "vulkan/runtime/pipeline/shader_module.h"

namespace {

// Takes whole words and passes their size in bytes. The leading colons are needed: inside this
// namespace the plain name finds this overload and hides the helper's pointer-and-size version.
std::vector<uint8_t> b3sum_raw(const std::vector<uint32_t> &code)
{
   return ::b3sum_raw(code.data(), code.size() * 4);
}

// An identifier can be asked of a module or of the create info alone. Both ways must give the hash
// the reference helper computes for the same bytes, so that an application can look up a shader
// without creating the module.
TEST(ShaderModule, IdentifiersAreTheBlake3OfTheCode)
{
   test_runtime rt;
   VkDevice dev = vk_device_to_handle(rt.device.get());
   // Zero words covers the hash of empty input. A thousand words are 4000 bytes, more than
   // BLAKE3's 1024-byte chunk, so the hashing of several chunks is covered too.
   for (size_t words : {0, 1, 5, 1000}) {
      std::vector<uint32_t> code(words);
      // The product is cut to 32 bits, which gives words that vary with their position; word 0 is
      // the bare constant.
      for (size_t i = 0; i < words; i++)
         code[i] = 0x07230203u + (uint32_t)(i * 2654435761u);
      VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      info.codeSize = words * 4;
      info.pCode = code.data();
      VkShaderModule module;
      ASSERT_EQ(vk_generic_CreateShaderModule(dev, &info, nullptr, &module), VK_SUCCESS);
      vk_shader_module_obj *m = vk_shader_module_from_handle(module);
      EXPECT_EQ(m->size, words * 4);
      EXPECT_NE(m->code, code.data()); // a copy
      // An empty vector may have a null data pointer, which memcmp must not be given even for a
      // length of zero.
      if (words) {
         EXPECT_EQ(memcmp(m->code, code.data(), words * 4), 0);
      }

      VkShaderModuleIdentifierEXT a = {VK_STRUCTURE_TYPE_SHADER_MODULE_IDENTIFIER_EXT};
      VkShaderModuleIdentifierEXT b = {VK_STRUCTURE_TYPE_SHADER_MODULE_IDENTIFIER_EXT};
      vk_generic_GetShaderModuleIdentifierEXT(dev, module, &a);
      vk_generic_GetShaderModuleCreateInfoIdentifierEXT(dev, &info, &b);
      EXPECT_EQ(a.identifierSize, 32u);
      EXPECT_EQ(b.identifierSize, 32u);
      const std::vector<uint8_t> want = b3sum_raw(code);
      ASSERT_EQ(want.size(), 32u);
      EXPECT_EQ(memcmp(a.identifier, want.data(), 32), 0) << words;
      EXPECT_EQ(memcmp(b.identifier, want.data(), 32), 0) << words;
      vk_generic_DestroyShaderModule(dev, module, nullptr);
   }
   // Destroying a null handle must be accepted and leave the allocation count alone.
   vk_generic_DestroyShaderModule(dev, VK_NULL_HANDLE, nullptr);
   EXPECT_EQ(rt.alloc.live, 0);
   // From here on the first allocation fails. The create info has no code, so this also shows that
   // an empty module needs memory for its object. It comes last because the allocator stays in
   // this state.
   rt.alloc.fail_after = 0;
   VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
   VkShaderModule module;
   EXPECT_EQ(vk_generic_CreateShaderModule(dev, &info, nullptr, &module), VK_ERROR_OUT_OF_HOST_MEMORY);
}

// Entries with a descriptor count of zero are removed and the rest close up in their original
// order, so code that walks a template never meets an empty entry.
TEST(UpdateTemplate, EntriesWithoutDescriptorsAreDropped)
{
   test_runtime rt;
   VkDevice dev = vk_device_to_handle(rt.device.get());
   const VkDescriptorUpdateTemplateEntry in[] = {
      {0, 0, 3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 16, 24},
      {1, 2, 0, VK_DESCRIPTOR_TYPE_SAMPLER, 64, 8},
      {4, 1, 2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 128, 32},
   };
   // The stored entry starts with the type, while the API's entry has it fourth: {4, 1, 2,
   // STORAGE_IMAGE, 128, 32} becomes {STORAGE_IMAGE, 4, 1, 2, 128, 32}. The second case selects
   // just the empty entry, and creation must still succeed with no entries.
   struct Case {
      uint32_t first, count;
      std::vector<vk_update_template_entry> want;
   } cases[] = {
      {0, 3, {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0, 0, 3, 16, 24}, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 4, 1, 2, 128, 32}}},
      {1, 1, {}},
   };
   for (const Case &c : cases) {
      VkDescriptorUpdateTemplateCreateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
      info.descriptorUpdateEntryCount = c.count;
      info.pDescriptorUpdateEntries = in + c.first;
      info.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_PUSH_DESCRIPTORS;
      info.pipelineBindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
      VkDescriptorUpdateTemplate h;
      ASSERT_EQ(vk_generic_CreateDescriptorUpdateTemplate(dev, &info, nullptr, &h), VK_SUCCESS);
      vk_update_template_obj *t = vk_update_template_from_handle(h);
      EXPECT_EQ(t->type, (uint32_t)VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_PUSH_DESCRIPTORS);
      EXPECT_EQ(t->bind_point, (uint32_t)VK_PIPELINE_BIND_POINT_COMPUTE);
      ASSERT_EQ(t->entry_count, c.want.size());
      for (size_t i = 0; i < c.want.size(); i++)
         EXPECT_EQ(memcmp(&t->entries[i], &c.want[i], sizeof(vk_update_template_entry)), 0) << i;
      // A user's reference keeps it beyond its destroy command.
      vk_update_template_ref(t);
      vk_generic_DestroyDescriptorUpdateTemplate(dev, h, nullptr);
      // One live allocation means that the template and its entries share a single block, and that
      // destroy only dropped the application's reference.
      EXPECT_EQ(rt.alloc.live, 1);
      vk_update_template_unref(rt.device.get(), t);
      EXPECT_EQ(rt.alloc.live, 0);
   }
}

// The layout has to stay the first member, because destroy_fake casts a pointer to it back to the
// whole structure.
struct fake_set_layout {
   vk_set_layout_obj layout;
   int *destroyed;
};

// Counts the call and frees nothing, since the fake layouts are local variables of the test.
void destroy_fake(vk_device_obj *, vk_set_layout_obj *layout)
{
   (*((fake_set_layout *)layout)->destroyed)++;
}

// A set's dynamic start is the sum of the dynamic descriptors in the sets before it, and each
// layout in use is kept alive by a reference. Both are checked with null sets and with a layout
// that appears twice.
TEST(PipelineLayout, DynamicOffsetsPushDescriptorSetAndReferences)
{
   test_runtime rt;
   VkDevice dev = vk_device_to_handle(rt.device.get());
   int destroyed = 0;
   fake_set_layout a = {}, b = {}, c = {};
   for (auto [l, dyn, flags] : {std::tuple{&a, 2u, 0u}, {&b, 3u, (uint32_t)VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT},
                                {&c, 1u, (uint32_t)VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT}}) {
      l->layout.dynamic_descriptor_count = dyn;
      l->layout.flags = flags;
      // This one reference stands for the application's own, which is given up at the end of the
      // test.
      l->layout.ref_count = 1;
      l->layout.destroy = destroy_fake;
      l->destroyed = &destroyed;
   }
   // With 2, 3 and 1 dynamic descriptors in a, b and c, the order b, a, c, a starts at 0, 3, 5 and
   // 6. A null set adds nothing, so the set after it starts at the same number. Both b and c are
   // push-descriptor sets, and the later one, set 2, is recorded; -1 means there is none.
   struct Case {
      std::vector<fake_set_layout *> sets;
      std::vector<uint32_t> starts;
      int32_t push_set;
   } cases[] = {
      {{&a, nullptr, &b}, {0, 2, 2}, 2},
      {{&b, &a, &c, &a}, {0, 3, 5, 6}, 2},
      {{nullptr}, {0}, -1},
   };
   for (const Case &cs : cases) {
      std::vector<VkDescriptorSetLayout> handles;
      for (fake_set_layout *l : cs.sets)
         handles.push_back(l ? vk_obj_to_handle<VkDescriptorSetLayout>(&l->layout) : VK_NULL_HANDLE);
      const VkPushConstantRange range = {VK_SHADER_STAGE_VERTEX_BIT, 0, 64};
      VkPipelineLayoutCreateInfo info = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      info.setLayoutCount = (uint32_t)handles.size();
      info.pSetLayouts = handles.data();
      info.pushConstantRangeCount = 1;
      info.pPushConstantRanges = &range;
      VkPipelineLayout h;
      ASSERT_EQ(vk_generic_CreatePipelineLayout(dev, &info, nullptr, &h), VK_SUCCESS);
      auto *pl = vk_obj_from_handle<vk_pipeline_layout_obj>(h);
      EXPECT_EQ(pl->set_count, cs.sets.size());
      for (size_t s = 0; s < cs.sets.size(); s++)
         EXPECT_EQ(pl->dynamic_descriptor_start[s], cs.starts[s]) << s;
      EXPECT_EQ(pl->push_descriptor_set, cs.push_set);
      EXPECT_EQ(pl->push_range_count, 1u);
      EXPECT_EQ(pl->push_ranges[0].size, 64u);
      // In the second case a fills two slots, so the references taken for it there must both be
      // returned here.
      vk_generic_DestroyPipelineLayout(dev, h, nullptr);
   }
   // Every reference the layouts took is back: the application's destroy now frees each.
   EXPECT_EQ(a.layout.ref_count, 1u);
   EXPECT_EQ(b.layout.ref_count, 1u);
   for (fake_set_layout *l : {&a, &b, &c})
      vk_generic_DestroyDescriptorSetLayout(dev, vk_obj_to_handle<VkDescriptorSetLayout>(&l->layout), nullptr);
   vk_generic_DestroyDescriptorSetLayout(dev, VK_NULL_HANDLE, nullptr);
   // One destruction for each fake shows that none was left with an extra reference.
   EXPECT_EQ(destroyed, 3);
   EXPECT_EQ(rt.alloc.live, 0);
}

} // namespace
