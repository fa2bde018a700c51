// Descriptor-set binding and push descriptors on the driver command buffer: the sets and dynamic
// offsets each bind point records, the stages marked dirty, and the push sets the command buffer
// owns, with their descriptor memory in the dynamic state.

#include <cstring>
#include <vector>

#include "cmdbuf_fixture.h"
#include "korva/vulkan_quarn/genX/genX_compute.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/pipeline/ozk_shader_bin.h"
#include "korva/vulkan_quarn/pipeline/ozk_cmd_bind.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set_layout.h"
#include "vulkan/runtime/pipeline/descriptor_update_template.h"

namespace {

constexpr VkShaderStageFlags kCompute = VK_SHADER_STAGE_COMPUTE_BIT;

class BindSets : public cmdbuf_fixture {
 protected:
   std::vector<VkDescriptorSetLayout> set_layouts;
   std::vector<VkPipelineLayout> pipe_layouts;
   VkDescriptorPool dpool = VK_NULL_HANDLE;
   VkBuffer buf = VK_NULL_HANDLE;
   VkDeviceMemory mem = VK_NULL_HANDLE;
   ozk_cmdbuf *cmd = nullptr;

   void SetUp() override
   {
      open(gen8);
      cmd = allocate();
      begin(cmd);
      // Begin's state base address leaves every stage's descriptors dirty; the tests count from
      // none.
      cmd->state.descriptors_dirty = 0;
   }

   void TearDown() override
   {
      if (vk_device) {
         dfn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(vk_device, dpool, nullptr);
         for (VkPipelineLayout l : pipe_layouts)
            dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(vk_device, l, nullptr);
         for (VkDescriptorSetLayout l : set_layouts)
            dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(vk_device, l,
                                                                                   nullptr);
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, buf, nullptr);
         dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, mem, nullptr);
      }
      cmdbuf_fixture::TearDown();
   }

   VkDescriptorSetLayout set_layout(std::vector<VkDescriptorSetLayoutBinding> bindings,
                                    VkDescriptorSetLayoutCreateFlags flags = 0)
   {
      VkDescriptorSetLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      ci.flags = flags;
      ci.bindingCount = (uint32_t)bindings.size();
      ci.pBindings = bindings.data();
      VkDescriptorSetLayout l = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(vk_device, &ci,
                                                                                     nullptr, &l),
                VK_SUCCESS);
      set_layouts.push_back(l);
      return l;
   }

   VkPipelineLayout pipe_layout(std::vector<VkDescriptorSetLayout> sets)
   {
      VkPipelineLayoutCreateInfo ci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      ci.setLayoutCount = (uint32_t)sets.size();
      ci.pSetLayouts = sets.data();
      VkPipelineLayout l = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(vk_device, &ci, nullptr,
                                                                           &l),
                VK_SUCCESS);
      pipe_layouts.push_back(l);
      return l;
   }

   VkDescriptorSet allocate_set(VkDescriptorSetLayout l)
   {
      if (!dpool) {
         const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8},
                                               {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 8}};
         VkDescriptorPoolCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
         ci.maxSets = 8;
         ci.poolSizeCount = 2;
         ci.pPoolSizes = sizes;
         EXPECT_EQ(dfn<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(vk_device, &ci, nullptr,
                                                                              &dpool),
                   VK_SUCCESS);
      }
      VkDescriptorSetAllocateInfo ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
      ai.descriptorPool = dpool;
      ai.descriptorSetCount = 1;
      ai.pSetLayouts = &l;
      VkDescriptorSet s = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(vk_device, &ai, &s),
                VK_SUCCESS);
      return s;
   }

   ozk_buffer_obj *buffer()
   {
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = 4096;
      bi.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &bi, nullptr, &buf), VK_SUCCESS);
      VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 4096, 0};
      EXPECT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &mem),
                VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(vk_device, buf, mem, 0),
                VK_SUCCESS);
      return ozk_buffer_from_handle(buf);
   }

   void bind(VkShaderStageFlags stages, VkPipelineLayout layout, uint32_t first,
             std::vector<VkDescriptorSet> sets, std::vector<uint32_t> offsets = {})
   {
      VkBindDescriptorSetsInfoKHR info = {VK_STRUCTURE_TYPE_BIND_DESCRIPTOR_SETS_INFO_KHR};
      info.stageFlags = stages;
      info.layout = layout;
      info.firstSet = first;
      info.descriptorSetCount = (uint32_t)sets.size();
      info.pDescriptorSets = sets.data();
      info.dynamicOffsetCount = (uint32_t)offsets.size();
      info.pDynamicOffsets = offsets.data();
      ozk_CmdBindDescriptorSets2KHR(handle(cmd), &info);
   }

   void clear_dirty() { cmd->state.descriptors_dirty = cmd->state.push_constants_dirty = 0; }

   static uint32_t stored_offset(const ozk_bind_point_state &bp, uint32_t i)
   {
      uint32_t v;
      memcpy(&v, bp.push_constants + OZK_PUSH_DYNAMIC_OFFSETS + 4 * i, 4);
      return v;
   }

   void push_buffer(VkShaderStageFlags stages, VkPipelineLayout layout, uint32_t set,
                    ozk_buffer_obj *b, VkDeviceSize offset)
   {
      VkDescriptorBufferInfo bi = {vk_obj_to_handle<VkBuffer>(b), offset, 64};
      VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstBinding = 0;
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      w.pBufferInfo = &bi;
      VkPushDescriptorSetInfoKHR info = {VK_STRUCTURE_TYPE_PUSH_DESCRIPTOR_SET_INFO_KHR};
      info.stageFlags = stages;
      info.layout = layout;
      info.set = set;
      info.descriptorWriteCount = 1;
      info.pDescriptorWrites = &w;
      ozk_CmdPushDescriptorSet2KHR(handle(cmd), &info);
   }
};

VkDescriptorSetLayoutBinding binding(uint32_t n, VkDescriptorType type, VkShaderStageFlags stages)
{
   return {n, type, 1, stages, nullptr};
}

// Each bind point records the sets its stages read; the stages of a set that changed, and of
// a dynamic buffer whose offset changed, become dirty; the dynamic offsets are stored after the
// push constants, each bind point taking them from the start.
TEST_F(BindSets, SetsAndDynamicOffsetsPerBindPoint)
{
   const VkDescriptorSetLayout plain =
      set_layout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_ALL)});
   const VkDescriptorSetLayout dynamic = set_layout(
      {binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_SHADER_STAGE_FRAGMENT_BIT | kCompute),
       binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VK_SHADER_STAGE_VERTEX_BIT)});
   const VkPipelineLayout layout = pipe_layout({plain, dynamic});
   const VkDescriptorSet a = allocate_set(plain), b = allocate_set(dynamic);

   bind(VK_SHADER_STAGE_ALL, layout, 0, {a, b}, {256, 512});
   EXPECT_EQ(cmd->state.compute.sets[0], ozk_dset_from_handle(a));
   EXPECT_EQ(cmd->state.gfx.sets[1], ozk_dset_from_handle(b));
   EXPECT_EQ(cmd->state.descriptors_dirty, 0x3fu);
   EXPECT_EQ(cmd->state.push_constants_dirty, 0x3fu);
   for (const ozk_bind_point_state *bp : {&cmd->state.compute, &cmd->state.gfx}) {
      EXPECT_EQ(stored_offset(*bp, 0), 256u);
      EXPECT_EQ(stored_offset(*bp, 1), 512u);
   }

   // The same sets and offsets again: nothing is dirty.
   clear_dirty();
   bind(VK_SHADER_STAGE_ALL, layout, 0, {a, b}, {256, 512});
   EXPECT_EQ(cmd->state.descriptors_dirty, 0u);
   // Only the vertex buffer's offset moves: only the vertex stage is dirty.
   bind(VK_SHADER_STAGE_ALL, layout, 1, {b}, {256, 64});
   EXPECT_EQ(cmd->state.descriptors_dirty, (uint32_t)VK_SHADER_STAGE_VERTEX_BIT);
   EXPECT_EQ(stored_offset(cmd->state.compute, 1), 64u);
   // A graphics-only bind leaves compute alone; a null set is skipped.
   clear_dirty();
   bind(VK_SHADER_STAGE_FRAGMENT_BIT, layout, 0, {VK_NULL_HANDLE, b}, {1024, 64});
   EXPECT_EQ(stored_offset(cmd->state.gfx, 0), 1024u);
   EXPECT_EQ(stored_offset(cmd->state.compute, 0), 256u);
   EXPECT_EQ(cmd->state.descriptors_dirty, (uint32_t)VK_SHADER_STAGE_FRAGMENT_BIT);
   end(cmd);
}

// A push set is the command buffer's: made at the first push with a layout reference, its
// descriptor memory in the dynamic state with a uniform surface state over it, bound and dirty
// at every push; memory the GPU has read is replaced by a copy, never written again; a reset
// frees the sets and drops their references.
TEST_F(BindSets, PushDescriptorsOwnTheirMemory)
{
   const VkDescriptorSetLayout push_layout =
      set_layout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_ALL)},
                 VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR);
   const VkPipelineLayout layout = pipe_layout({push_layout, push_layout});
   ozk_dset_layout *dl = ozk_dset_layout_from_handle(push_layout);
   const uint32_t refs = dl->vk.ref_count;
   ozk_buffer_obj *b = buffer();

   push_buffer(kCompute, layout, 1, b, 128);
   auto *push = (ozk_push_dset *)cmd->state.compute.push_sets[1];
   ASSERT_NE(push, nullptr);
   EXPECT_EQ(cmd->state.gfx.push_sets[1], nullptr);
   EXPECT_EQ(cmd->state.compute.sets[1], &push->set);
   EXPECT_EQ(push->set.pool, nullptr);
   EXPECT_EQ(push->set.layout, dl);
   EXPECT_EQ(dl->vk.ref_count, refs + 1);
   EXPECT_EQ(push->set.descriptors[0].buffer.buffer, b);
   EXPECT_EQ(push->set.descriptors[0].buffer.offset, 128u);
   EXPECT_EQ(cmd->state.descriptors_dirty, (uint32_t)kCompute);
   ASSERT_GT(dl->descriptor_buffer_size, 0u);
   EXPECT_GE(push->memory.size, dl->descriptor_buffer_size);
   EXPECT_NE(push->set.desc_surface_state.map, nullptr);
   EXPECT_EQ(push->set.desc_addr.bo, device->dynamic_state_pool.arena.current_bo);
   EXPECT_EQ(push->set.desc_addr.offset % 64, 0u);
   std::vector<uint8_t> first((uint8_t *)push->memory.map,
                              (uint8_t *)push->memory.map + dl->descriptor_buffer_size);

   // Pushed again before the GPU read it: the same memory, dirty again.
   clear_dirty();
   const void *memory = push->memory.map;
   push_buffer(kCompute, layout, 1, b, 128);
   EXPECT_EQ(push->memory.map, memory);
   EXPECT_EQ(cmd->state.descriptors_dirty, (uint32_t)kCompute);
   // Once read, the next push takes new memory that starts as a copy of the old.
   push->gpu_used = true;
   push_buffer(kCompute, layout, 1, b, 128);
   EXPECT_NE(push->memory.map, memory);
   EXPECT_FALSE(push->gpu_used);
   EXPECT_EQ(memcmp(push->memory.map, first.data(), first.size()), 0);
   EXPECT_EQ(memcmp(memory, first.data(), first.size()), 0) << "the read memory is kept";

   // Both bind points: one set each.
   push_buffer(kCompute | VK_SHADER_STAGE_VERTEX_BIT, layout, 0, b, 0);
   EXPECT_NE(cmd->state.gfx.push_sets[0], nullptr);
   EXPECT_NE(cmd->state.compute.push_sets[0], cmd->state.gfx.push_sets[0]);
   EXPECT_EQ(dl->vk.ref_count, refs + 3);
   end(cmd);
   ASSERT_EQ(dfn<PFN_vkResetCommandBuffer>("vkResetCommandBuffer")(handle(cmd), 0), VK_SUCCESS);
   EXPECT_EQ(cmd->state.compute.push_sets[1], nullptr);
   EXPECT_EQ(dl->vk.ref_count, refs);
}

// A template push writes what the equivalent descriptor writes write, on the template's bind
// point.
TEST_F(BindSets, TemplatePushesWriteLikeDescriptorWrites)
{
   const VkDescriptorSetLayout push_layout =
      set_layout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_ALL)},
                 VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR);
   const VkPipelineLayout layout = pipe_layout({push_layout});
   ozk_buffer_obj *b = buffer();
   VkDescriptorUpdateTemplateEntry entry = {0, 0, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0,
                                            sizeof(VkDescriptorBufferInfo)};
   VkDescriptorUpdateTemplateCreateInfo ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO};
   ci.descriptorUpdateEntryCount = 1;
   ci.pDescriptorUpdateEntries = &entry;
   ci.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_PUSH_DESCRIPTORS_KHR;
   ci.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
   ci.pipelineLayout = layout;
   ci.set = 0;
   VkDescriptorUpdateTemplate templ = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateDescriptorUpdateTemplate>("vkCreateDescriptorUpdateTemplate")(
                vk_device, &ci, nullptr, &templ),
             VK_SUCCESS);
   const VkDescriptorBufferInfo data = {buf, 64, 64};
   VkPushDescriptorSetWithTemplateInfoKHR info = {
      VK_STRUCTURE_TYPE_PUSH_DESCRIPTOR_SET_WITH_TEMPLATE_INFO_KHR};
   info.descriptorUpdateTemplate = templ;
   info.layout = layout;
   info.set = 0;
   info.pData = &data;
   ozk_CmdPushDescriptorSetWithTemplate2KHR(handle(cmd), &info);
   auto *by_template = (ozk_push_dset *)cmd->state.gfx.push_sets[0];
   ASSERT_NE(by_template, nullptr);
   EXPECT_EQ(cmd->state.compute.push_sets[0], nullptr);
   EXPECT_EQ(cmd->state.descriptors_dirty, 0x1fu);
   std::vector<uint8_t> bytes((uint8_t *)by_template->memory.map,
                              (uint8_t *)by_template->memory.map + by_template->set.desc_mem.size);
   push_buffer(kCompute, layout, 0, b, 64);
   auto *by_write = (ozk_push_dset *)cmd->state.compute.push_sets[0];
   ASSERT_NE(by_write, nullptr);
   EXPECT_EQ(memcmp(by_write->memory.map, bytes.data(), bytes.size()), 0);
   EXPECT_EQ(by_write->set.descriptors[0].buffer.offset, by_template->set.descriptors[0].buffer.offset);
   end(cmd);
   dfn<PFN_vkDestroyDescriptorUpdateTemplate>("vkDestroyDescriptorUpdateTemplate")(vk_device, templ,
                                                                                     nullptr);
}

// A stage's binding table resolves a bound set's buffer descriptor to its view's surface state
// and a set's descriptor buffer to the set's own surface state; a push set read that way is
// marked used by the GPU, so that the next push leaves its memory alone.
TEST_F(BindSets, BindingTablesReadTheBoundSets)
{
   const VkDescriptorSetLayout push_layout =
      set_layout({binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_SHADER_STAGE_ALL)},
                 VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR);
   const VkPipelineLayout layout = pipe_layout({push_layout});
   ozk_buffer_obj *b = buffer();
   push_buffer(kCompute, layout, 0, b, 0);
   auto *push = (ozk_push_dset *)cmd->state.compute.push_sets[0];
   ASSERT_NE(push, nullptr);
   ASSERT_NE(push->set.descriptors[0].buffer.view, nullptr);

   ozk_bind_map_surface_entry entries[] = {
      {0, 0, 0, 0, 0},                                // the uniform buffer
      {0, OZK_BIND_SET_DESCRIPTOR_BUFFER, 0, 0, 0},   // set 0's descriptor buffer
      {7, 0, 0, 0, 0},                                // past the set's descriptors
      {0, OZK_BIND_SET_NULL, 0, 0, 0},
   };
   ozk_kernel_bin bin = {};
   bin.bind_map.surface_count = 4;
   bin.bind_map.surface_entries = entries;
   ozk_state_slice table = {};
   ASSERT_EQ(gfx8_fill_stage_binding_table(cmd, &cmd->state.compute, &bin, &table), VK_SUCCESS);
   ASSERT_NE(table.map, nullptr);
   const uint32_t *t = (const uint32_t *)table.map;
   const int32_t view_state = push->set.descriptors[0].buffer.view->uniform_state.offset;
   const int32_t set_state = push->set.desc_surface_state.offset;
   EXPECT_EQ((int64_t)t[1] - (int64_t)t[0], (int64_t)set_state - view_state);
   EXPECT_NE(t[0], 0u);
   EXPECT_EQ(t[3], 0u);
   EXPECT_TRUE(push->gpu_used);
   const void *read = push->memory.map;
   push_buffer(kCompute, layout, 0, b, 64);
   EXPECT_NE(push->memory.map, read);
   end(cmd);
}

} // namespace
