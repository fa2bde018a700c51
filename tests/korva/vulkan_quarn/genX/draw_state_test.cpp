// The state a draw finds, per generation, as korva-sim recorded it: vertex buffers, stream
// output, the multi-draws' parameters, viewports, scissors and clip, the push-constant space and
// stage constants, and binding tables whose every entry resolves to its surface state.
#include "draw_fixture.h"
#include "korva/devinfo/korva_device_info.h"
#include "korva/qsf/qsf_format.h"
#include "korva/vulkan_quarn/genX/genX_cmd_packets.h"
#include "korva/vulkan_quarn/pipeline/ozk_cmd_bind.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set.h"
#include "korva/vulkan_quarn/instance/ozk_instance.h"

namespace {

class DrawState : public draw_fixture {
 public:
   static uint64_t vb_address(int verx10, const std::vector<uint32_t> &vb)
   {
      return verx10 >= 80 ? vb[1] | (uint64_t)vb[2] << 32 : vb[1];
   }
   static float f(uint32_t bits)
   {
      float v;
      memcpy(&v, &bits, 4);
      return v;
   }
   // A buffer that names an address without memory behind it (the vertex fetcher is not run).
   static void fake_buffer(ozk_buffer_obj *b, uint64_t address, uint64_t size)
   {
      b->vk.size = size;
      b->address = {nullptr, address};
   }
   void bind_vertex_buffer(uint32_t slot, ozk_buffer_obj *b, VkDeviceSize offset,
                           VkDeviceSize size = VK_WHOLE_SIZE, VkDeviceSize stride = 16)
   {
      const VkBuffer handle = b ? h(b) : VK_NULL_HANDLE;
      ozk_CmdBindVertexBuffers2(cb(), slot, 1, &handle, &offset, &size, &stride);
   }
   // A pipeline layout of one push-descriptor set holding one uniform buffer (destroyed with
   // the test).
   bool make_push_ubo_layout()
   {
      VkDescriptorSetLayoutBinding binding = {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                              VK_SHADER_STAGE_ALL, nullptr};
      VkDescriptorSetLayoutCreateInfo li = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      li.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
      li.bindingCount = 1;
      li.pBindings = &binding;
      if (dfn<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
             vk_device, &li, nullptr, &push_set_layout) != VK_SUCCESS)
         return false;
      VkPipelineLayoutCreateInfo pli = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
      pli.setLayoutCount = 1;
      pli.pSetLayouts = &push_set_layout;
      return dfn<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(vk_device, &pli, nullptr,
                                                                         &push_layout) == VK_SUCCESS;
   }
   // Pushes the uniform buffer into that layout's set for every graphics stage.
   void push_ubo(const VkDescriptorBufferInfo &bi)
   {
      VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      w.pBufferInfo = &bi;
      VkPushDescriptorSetInfoKHR push = {VK_STRUCTURE_TYPE_PUSH_DESCRIPTOR_SET_INFO_KHR};
      push.stageFlags = VK_SHADER_STAGE_ALL_GRAPHICS;
      push.layout = push_layout;
      push.descriptorWriteCount = 1;
      push.pDescriptorWrites = &w;
      ozk_CmdPushDescriptorSet2KHR(cb(), &push);
   }
   void TearDown() override
   {
      if (push_layout)
         dfn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(vk_device, push_layout,
                                                                      nullptr);
      if (push_set_layout)
         dfn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(
            vk_device, push_set_layout, nullptr);
      draw_fixture::TearDown();
   }
   VkPipelineLayout push_layout = VK_NULL_HANDLE;
   VkDescriptorSetLayout push_set_layout = VK_NULL_HANDLE;
};

// Bound, unbound, offset at the end, an explicit size smaller than the buffer, and the
// generation 7 and 7.5 instancing with multiview.
TEST_P(DrawState, VertexBuffers)
{
   gp.vb_used = 0xf;
   gp.view_count = 2;
   gp.vb[2] = {16, 1, 3};
   gp.vb[3] = {16, 1, 0};
   ozk_buffer_obj *a = buffer(4096, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
   bind();
   bind_vertex_buffer(0, a, 256, 1024, 32);
   bind_vertex_buffer(2, a, 4096);
   bind_vertex_buffer(3, a, 0);
   draw(3);
   const korva_sim_exec_record r = run();
   const korva_sim_cs_draw &d = last_draw(r);
   const auto &vbs = d.gfx->vertex_buffers;
   ASSERT_TRUE(vbs.count(0) && vbs.count(1) && vbs.count(2) && vbs.count(3));
   const std::vector<uint32_t> &v0 = vbs.at(0), &v1 = vbs.at(1), &v2 = vbs.at(2), &v3 = vbs.at(3);
   EXPECT_EQ(v0[0] & 0xfc00ffffu, 0u << 26 | 1u << 14 | 32u) << "bound, pitch 32";
   EXPECT_EQ(vb_address(verx10, v0), gpu_address(a) + 256);
   EXPECT_EQ(v1[0] & 0xfc00ffffu, 1u << 26 | 1u << 13) << "unbound: a null buffer";
   EXPECT_EQ(vb_address(verx10, v1), 0u);
   EXPECT_EQ(v2[0] & 0x6000u, 0x6000u) << "offset at the end: null, address still given";
   EXPECT_EQ(vb_address(verx10, v2), gpu_address(a) + 4096);
   if (verx10 >= 80) {
      EXPECT_EQ(v0[3], 1024u);
      EXPECT_EQ(v1[3], 0u);
   } else {
      EXPECT_EQ(v0[2], (uint32_t)gpu_address(a) + 256 + 1023) << "the binding's last byte";
      EXPECT_EQ(v3[2], (uint32_t)gpu_address(a) + 4095) << "the whole buffer's last byte";
      EXPECT_EQ(v0[3], 1u) << "per vertex: step 1";
      EXPECT_EQ(v2[0] >> 20 & 1, 1u) << "per instance";
      EXPECT_EQ(v2[3], verx10 == 70 ? 3u : 6u)
         << "divisor 3 with two views (generation 7 draws each view apart)";
      EXPECT_EQ(v3[3], 0u) << "divisor 0 stays 0";
      EXPECT_EQ(v1[2] | v1[3], 0u);
   }
}

// Dynamic vertex input: the flush packs the vertex elements of the attributes the vertex shader
// reads after a pipeline bind and after every vkCmdSetVertexInputEXT, and leaves them alone for a
// draw that changes neither; the instancing follows the dynamic bindings.
TEST_P(DrawState, DynamicVertexInputElements)
{
   gp.dynamic_vertex_input = 1;
   // Two views run as instances from generation 7.5 on (generation 7 draws views apart, with an
   // element of its own for the view: one view there keeps the elements of this test).
   gp.view_count = gp.instance_multiplier = verx10 == 70 ? 1 : 2;
   vs_prog.inputs_read = 1ull << 15 | 1ull << 16; // locations 0 and 1; location 2 is not read
   const VkVertexInputBindingDescription2EXT bindings[3] = {
      {VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT, nullptr, 0, 16,
       VK_VERTEX_INPUT_RATE_VERTEX, 1},
      {VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT, nullptr, 1, 8,
       VK_VERTEX_INPUT_RATE_INSTANCE, 2},
      {VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT, nullptr, 2, 4,
       VK_VERTEX_INPUT_RATE_VERTEX, 1}};
   VkVertexInputAttributeDescription2EXT attrs[3] = {
      {VK_STRUCTURE_TYPE_VERTEX_INPUT_ATTRIBUTE_DESCRIPTION_2_EXT, nullptr, 0, 0,
       VK_FORMAT_R32G32B32A32_SFLOAT, 0},
      {VK_STRUCTURE_TYPE_VERTEX_INPUT_ATTRIBUTE_DESCRIPTION_2_EXT, nullptr, 1, 1,
       VK_FORMAT_R32G32_SFLOAT, 4},
      {VK_STRUCTURE_TYPE_VERTEX_INPUT_ATTRIBUTE_DESCRIPTION_2_EXT, nullptr, 2, 2,
       VK_FORMAT_R32_SFLOAT, 0}};
   const auto set_vertex_input = [&] {
      vk_generic_CmdSetVertexInputEXT(cb(), 3, bindings, 3, attrs); // its extension is not enabled
   };
   ozk_buffer_obj *a = buffer(4096, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
   bind();
   set_vertex_input();
   bind_vertex_buffer(0, a, 0, VK_WHOLE_SIZE, 16);
   bind_vertex_buffer(1, a, 0, VK_WHOLE_SIZE, 8);
   draw(3); // pipeline and vertex input new
   draw(3); // nothing changed
   attrs[1].offset = 12;
   set_vertex_input();
   draw(3); // vertex input changed
   rebind();
   draw(3); // pipeline rebound
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), 4u);

   for (uint32_t n : {0u, 2u, 3u})
      EXPECT_EQ(count_in(draw_packets(r, n), "3DSTATE_VERTEX_ELEMENTS"), 1u) << "draw " << n;
   EXPECT_EQ(count_in(draw_packets(r, 1), "3DSTATE_VERTEX_ELEMENTS"), 0u) << "unchanged draw";

   const auto element = [](uint32_t binding, uint32_t format, uint32_t offset) {
      return binding << 26 | 1u << 25 | format << 16 | offset;
   };
   for (uint32_t n = 0; n < 4; n++) {
      const korva_sim_cs_draw &d = r.draws[n];
      const std::vector<uint32_t> ve = packet(d, "3DSTATE_VERTEX_ELEMENTS");
      ASSERT_EQ(ve.size(), 5u) << "two elements in force at draw " << n;
      EXPECT_EQ(ve[1], element(0, QSF_FORMAT_R32G32B32A32_FLOAT, 0)) << n;
      EXPECT_EQ(ve[3], element(1, QSF_FORMAT_R32G32_FLOAT, n < 2 ? 4u : 12u)) << n;
      EXPECT_EQ(ve[2] >> 16, 0x1111u) << "four components from the source";
      EXPECT_EQ(ve[4] >> 16, 0x1123u) << "two components, blue 0 and alpha 1.0";
      ASSERT_TRUE(d.gfx->vertex_buffers.count(0) && d.gfx->vertex_buffers.count(1));
      EXPECT_FALSE(d.gfx->vertex_buffers.count(2)) << "binding 2 is not read";
      EXPECT_EQ(d.gfx->vertex_buffers.at(0)[0] & 0xfffu, 16u) << "dynamic stride";
      EXPECT_EQ(d.gfx->vertex_buffers.at(1)[0] & 0xfffu, 8u);
      if (verx10 >= 80) {
         ASSERT_TRUE(d.gfx->vf_instancing.count(0) && d.gfx->vf_instancing.count(1));
         EXPECT_EQ(d.gfx->vf_instancing.at(0)[1], 0u << 8 | 0u);
         EXPECT_EQ(d.gfx->vf_instancing.at(0)[2], 1u);
         EXPECT_EQ(d.gfx->vf_instancing.at(1)[1], 1u << 8 | 1u) << "element 1 per instance";
         EXPECT_EQ(d.gfx->vf_instancing.at(1)[2], 4u) << "divisor 2 over two views";
      } else {
         EXPECT_EQ(d.gfx->vertex_buffers.at(1)[0] >> 20 & 1, 1u) << "per instance";
         EXPECT_EQ(d.gfx->vertex_buffers.at(1)[3], verx10 == 70 ? 2u : 4u) << "divisor 2 over the views";
      }
   }
}

// Generation 8 keeps 48-bit addresses; a slot whose used range grows past 4 GiB invalidates the
// vertex-fetch cache behind a stall before the next draw.
TEST_P(DrawState, VertexBufferPastFourGigabytes)
{
   if (verx10 < 80)
      GTEST_SKIP() << "32-bit addresses";
   gp.vb_used = 0x1;
   ozk_buffer_obj low = {}, high = {};
   fake_buffer(&low, 0x10000, 4096);
   fake_buffer(&high, 0x200000000ull, 4096);
   bind();
   cmd->state.vertex_bindings[0] = {&low, 0, 4096};
   cmd->state.vb_dirty |= 1;
   draw(3);
   cmd->state.vertex_bindings[0] = {&high, 0, 4096};
   cmd->state.vb_dirty |= 1;
   draw(3);
   const uint32_t pending = cmd->state.pending_pipe_bits;
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), 2u);
   EXPECT_EQ(vb_address(verx10, r.draws[1].gfx->vertex_buffers.at(0)), 0x200000000ull);
   if (device->physical->use_relocations) {
      EXPECT_EQ(pending & OZK_PIPE_VF_CACHE_INVALIDATE, 0u) << "no tracking with relocations";
   } else {
      EXPECT_EQ(pending & (OZK_PIPE_VF_CACHE_INVALIDATE | OZK_PIPE_CS_STALL),
                OZK_PIPE_VF_CACHE_INVALIDATE | OZK_PIPE_CS_STALL);
   }
}

// A draw that changes nothing skips folding the bound ranges into the used ones only while they
// are folded already: a stalled invalidation outside a draw empties the used ranges, the next
// draw (nothing dirty) folds the bound range back, and a far binding after it still asks for the
// stall.
TEST_P(DrawState, DrawAfterAnInvalidationFoldsTheBoundRangeAgain)
{
   if (verx10 < 80 || device->physical->use_relocations)
      GTEST_SKIP() << "no vertex-fetch ranges kept";
   gp.vb_used = 0x1;
   ozk_buffer_obj low = {}, high = {};
   fake_buffer(&low, 0x10000, 4096);
   fake_buffer(&high, 0x200000000ull, 4096);
   bind();
   cmd->state.vertex_bindings[0] = {&low, 0, 4096};
   cmd->state.vb_dirty |= 1;
   draw(3);
   draw(3);
   const ozk_vf_cache_range &used = cmd->state.vb_dirty_ranges[0];
   EXPECT_EQ(used.start, 0x10000u);
   cmd->state.pending_pipe_bits |= OZK_PIPE_CS_STALL | OZK_PIPE_VF_CACHE_INVALIDATE;
   gfx8_cmd_buffer_flush_pending_pipe_bits(cmd);
   EXPECT_EQ(used.start, used.end) << "the stall starts the used ranges afresh";
   draw(3);
   EXPECT_EQ(used.start, 0x10000u) << "the draw reads the bound range again";
   EXPECT_EQ(used.end, 0x11000u);
   cmd->state.vertex_bindings[0] = {&high, 0, 4096};
   cmd->state.vb_dirty |= 1;
   draw(3);
   EXPECT_EQ(cmd->state.pending_pipe_bits & (OZK_PIPE_VF_CACHE_INVALIDATE | OZK_PIPE_CS_STALL),
             OZK_PIPE_VF_CACHE_INVALIDATE | OZK_PIPE_CS_STALL);
   EXPECT_EQ(run().draws.size(), 4u);
}

// Stream output: the sizes each generation writes, buffers disabled while transform feedback is
// off, and no buffer the stream-output unit could write past its binding.
TEST_P(DrawState, StreamOutputStaysInsideItsBindings)
{
   const uint64_t sizes[4] = {4, 5, 3, 4096};
   ozk_buffer_obj *b = buffer(8192, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT);
   gp.xfb_buffer_pitch[0] = 16;
   bind();
   for (uint32_t i = 0; i < 4; i++)
      cmd->state.xfb_bindings[i] = {b, 256 * i, sizes[i]};
   cmd->state.xfb_enabled = true;
   cmd->state.gfx_dirty |= OZK_GFX_DIRTY_XFB_ENABLE;
   draw(3);
   cmd->state.xfb_enabled = false;
   cmd->state.gfx_dirty |= OZK_GFX_DIRTY_XFB_ENABLE;
   draw(3);
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), 2u);
   for (uint32_t i = 0; i < 4; i++) {
      SCOPED_TRACE(i);
      const std::vector<uint32_t> &so = r.draws[0].gfx->so_buffers.at(i);
      const uint64_t base = gpu_address(b) + 256 * i;
      if (verx10 >= 80) {
         EXPECT_EQ(so[1] >> 31, 1u);
         EXPECT_EQ(so[2] | (uint64_t)so[3] << 32, base);
         EXPECT_EQ(so[4], (uint32_t)((sizes[i] + 3) / 4 - 1));
      } else {
         // Written dwords run from the base to the end dword, inclusive.
         const bool enabled = sizes[i] >= 4;
         EXPECT_EQ(so[2], enabled ? (uint32_t)base : 0u);
         if (enabled) {
            const uint64_t last_dword = so[3] & ~3u;
            EXPECT_LE(last_dword + 4, base + sizes[i]) << "a write past the binding";
            EXPECT_EQ(last_dword + 4, base + (sizes[i] & ~3ull)) << "every whole dword";
         }
         EXPECT_EQ(so[1] & 0xfff, i == 0 ? 16u : 0u);
      }
      const std::vector<uint32_t> &off = r.draws[1].gfx->so_buffers.at(i);
      EXPECT_EQ(off[2], 0u) << "disabled after transform feedback ends";
      if (verx10 >= 80) {
         EXPECT_EQ(off[1] >> 31, 0u);
      }
   }
}

// Toggling rasterizer discard re-sends 3DSTATE_STREAMOUT with only Rendering Disable changed.
TEST_P(DrawState, RasterizerDiscard)
{
   gp.prepacked_streamout[1] = 0x80000000;
   bind();
   draw(3);
   dfn<PFN_vkCmdSetRasterizerDiscardEnable>("vkCmdSetRasterizerDiscardEnable")(cb(), VK_TRUE);
   draw(3);
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), 2u);
   const auto a = packet(r.draws[0], "3DSTATE_STREAMOUT"), b = packet(r.draws[1], "3DSTATE_STREAMOUT");
   ASSERT_EQ(a.size(), verx10 >= 80 ? 5u : 3u);
   EXPECT_EQ(a[1], 0x80000000u);
   EXPECT_EQ(b[1], 0xc0000000u);
   EXPECT_EQ(draw_packets(r, 1), (std::vector<std::string>{"3DSTATE_STREAMOUT", "3DPRIMITIVE"}));
}

// Multi-draws over the three values a vertex shader may read, with draw counts and strides:
// each 3DPRIMITIVE's parameters and the draw parameters it finds in vertex buffers 31 and 32.
TEST_P(DrawState, MultiDraws)
{
   struct record {
      uint32_t first, count;
      int32_t offset;
      uint32_t pad;
   };
   const record records[4] = {{0, 3, 0, 0}, {10, 6, 5, 0}, {20, 9, -2, 0}, {30, 12, 0, 0}};
   const struct {
      bool params, draw_id, indexed, offset_pointer;
      uint32_t count, stride;
   } cases[] = {{false, false, false, false, 3, sizeof(record)},
                {true, false, false, false, 3, sizeof(record)},
                {false, true, false, false, 3, 0},
                {true, true, true, false, 4, sizeof(record)},
                {true, true, true, true, 3, sizeof(record)},
                {true, false, true, true, 2, sizeof(record)},
                {false, true, true, false, 1, 1000},
                {true, true, false, false, 0, sizeof(record)}};
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.params << c.draw_id << c.indexed << c.offset_pointer
                                      << " count " << c.count << " stride " << c.stride);
      restart();
      vs_prog.uses_firstvertex = c.params;
      vs_prog.uses_drawid = c.draw_id;
      gp.view_count = 2;
      bind();
      const int32_t shared = 7;
      if (c.indexed) {
         VkMultiDrawIndexedInfoEXT infos[4];
         for (int i = 0; i < 4; i++)
            infos[i] = {records[i].first, records[i].count, records[i].offset};
         // The records are read through the stride, 16 bytes apart as `record` lays them out.
         static_assert(sizeof(record) == 16);
         std::vector<uint8_t> bytes(4 * sizeof(record));
         for (int i = 0; i < 4; i++)
            memcpy(bytes.data() + i * sizeof(record), &infos[i], sizeof(infos[i]));
         draw_multi_indexed(
            c.count, (const VkMultiDrawIndexedInfoEXT *)bytes.data(), 2, 4, c.stride,
            c.offset_pointer ? &shared : nullptr);
      } else {
         std::vector<uint8_t> bytes(4 * sizeof(record));
         for (int i = 0; i < 4; i++) {
            const VkMultiDrawInfoEXT info = {records[i].first, records[i].count};
            memcpy(bytes.data() + i * sizeof(record), &info, sizeof(info));
         }
         draw_multi(
            c.count, (const VkMultiDrawInfoEXT *)bytes.data(), 2, 4, c.stride);
      }
      const korva_sim_exec_record r = run();
      const uint32_t per = verx10 == 70 ? 2 : 1; // generation 7: a draw per view
      ASSERT_EQ(r.draws.size(), c.count * per);
      for (uint32_t i = 0; i < c.count; i++) {
         SCOPED_TRACE(i);
         const record &rec = records[c.stride == sizeof(record) ? i : 0];
         const korva_sim_cs_draw &d = r.draws[i * per];
         EXPECT_EQ(d.indexed, c.indexed);
         EXPECT_EQ(d.start_vertex, rec.first);
         EXPECT_EQ(d.vertex_count, rec.count);
         EXPECT_EQ(d.instance_count, verx10 == 70 ? 2u : 4u) << "two instances of two views";
         EXPECT_EQ(d.start_instance, 4u);
         const int32_t base = c.indexed ? (c.offset_pointer ? shared : rec.offset) : 0;
         EXPECT_EQ(d.base_vertex, base);
         auto word = [&](uint32_t slot, uint32_t k) -> uint32_t {
            const std::vector<uint32_t> &vb = d.gfx->vertex_buffers.at(slot);
            const uint64_t a = vb_address(verx10, vb);
            if (vb[0] & 0x2000)
               return 0; // a null buffer reads 0
            const uint64_t heap = ozk_bo_unwrap(device->dynamic_state_pool.arena.current_bo)->offset;
            return ((const uint32_t *)ozk_block_arena_cpu_ptr(&device->dynamic_state_pool.arena,
                                                              (int32_t)(a - heap)))[k];
         };
         if (c.params) {
            const int32_t first = c.indexed ? base : (int32_t)rec.first;
            EXPECT_EQ((int32_t)word(31, 0), first);
            EXPECT_EQ(word(31, 1), 4u);
         }
         if (c.draw_id || per > 1) {
            EXPECT_EQ(word(32, 0), i);
         }
         if (per > 1) {
            EXPECT_EQ(word(32, 1), 0u) << "view 0";
            EXPECT_EQ(r.draws[i * per + 1].gfx->vertex_buffers.at(32)[1] != d.gfx->vertex_buffers.at(32)[1],
                      true) << "view 1 has its own {draw index, view}";
         }
      }
      // One binding of the pair per draw, or one for the list with a shared vertex offset, and
      // one of the draw index per draw (on generation 7 one per view, with the view beside it);
      // nothing for what the shader does not read.
      const size_t pairs = !c.params ? 0 : c.offset_pointer ? 1 : c.count;
      const size_t indices = per > 1 ? c.count * per : c.draw_id ? c.count : 0;
      EXPECT_EQ(count_in(names(r), "3DSTATE_VERTEX_BUFFERS"), pairs + indices);
   }
}

// Guard bands, depth ranges and scissors as the draw reads them.
TEST_P(DrawState, ViewportsAndScissors)
{
   const struct {
      VkViewport vp;
      VkRect2D scissor, area;
      float band[4];
      uint32_t rect[2];
   } cases[] = {
      // The whole 16K range: the guard band is the viewport.
      {{0, 0, 64, 64, 0, 1}, {{0, 0}, {16384, 16384}}, {}, {-1, 1, -1, 1}, {0, 63u << 16 | 63}},
      // A zero-height viewport: no guard band.
      {{0, 0, 64, 0, 0, 1}, {{0, 0}, {64, 64}}, {}, {0, 0, 0, 0}, {0, 63}},
      // An empty scissor.
      {{0, 0, 64, 64, 0, 1}, {{8, 8}, {0, 16}}, {}, {NAN, 0, 0, 0}, {0x00010001, 0}},
      // A flipped viewport: y bounds ordered.
      {{0, 64, 64, -64, 0, 1}, {{0, 0}, {64, 64}}, {}, {NAN, 0, 0, 0}, {0, 63u << 16 | 63}},
   };
   cmd->state.rendering.render_area = {{0, 0}, {16384, 16384}};
   bind();
   for (const auto &c : cases) {
      dfn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb(), 0, 1, &c.vp);
      dfn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb(), 0, 1, &c.scissor);
      draw(3);
   }
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), std::size(cases));
   for (size_t i = 0; i < std::size(cases); i++) {
      SCOPED_TRACE(i);
      const korva_sim_draw_tables &t = r.draws[i].tables;
      ASSERT_EQ(t.sf_clip_viewports.size(), 16u);
      ASSERT_EQ(t.scissors.size(), 2u);
      ASSERT_EQ(t.cc_viewports.size(), 2u);
      const VkViewport &v = cases[i].vp;
      EXPECT_EQ(f(t.sf_clip_viewports[0]), v.width / 2);
      EXPECT_EQ(f(t.sf_clip_viewports[1]), v.height / 2);
      EXPECT_EQ(f(t.sf_clip_viewports[4]), v.y + v.height / 2);
      if (!std::isnan(cases[i].band[0])) {
         for (int k = 0; k < 4; k++)
            EXPECT_EQ(f(t.sf_clip_viewports[8 + k]), cases[i].band[k]) << k;
      }
      EXPECT_LE(f(t.sf_clip_viewports[10]), f(t.sf_clip_viewports[11]));
      if (verx10 >= 80) {
         EXPECT_EQ(f(t.sf_clip_viewports[14]), std::min(v.y, v.y + v.height));
         EXPECT_EQ(f(t.sf_clip_viewports[15]), std::max(v.y, v.y + v.height) - 1.0f);
      } else {
         EXPECT_EQ(t.sf_clip_viewports[14] | t.sf_clip_viewports[15], 0u);
      }
      EXPECT_EQ(f(t.cc_viewports[0]), 0.0f) << "no depth clamp";
      EXPECT_EQ(f(t.cc_viewports[1]), 1.0f);
      EXPECT_EQ(t.scissors[0], cases[i].rect[0]);
      EXPECT_EQ(t.scissors[1], cases[i].rect[1]);
   }
}

// Depth clamping with the user range as given (minimum above maximum too), and the depth
// translate scaled by lower_depth_range_rate.
TEST_P(DrawState, DepthRanges)
{
   gp.depth_clamp_enable = 1;
   float &rate = device->physical->instance->lower_depth_range_rate;
   const float saved = rate;
   rate = 0.5f;
   bind();
   const VkViewport vp = {0, 0, 64, 64, 0.8f, 0.2f};
   dfn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb(), 0, 1, &vp);
   draw(3);
   cmd->vk.dynamic_state.vp.depth_clamp_mode = 1;
   cmd->vk.dynamic_state.vp.depth_clamp_range = {0.9f, 0.1f};
   vk_dyn_add(cmd->vk.dynamic_state.dirty, DYN_VP_VIEWPORTS);
   draw(3);
   rate = saved;
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), 2u);
   const korva_sim_draw_tables &a = r.draws[0].tables, &b = r.draws[1].tables;
   EXPECT_EQ(f(a.cc_viewports[0]), 0.2f);
   EXPECT_EQ(f(a.cc_viewports[1]), 0.8f);
   EXPECT_EQ(f(b.cc_viewports[0]), 0.9f);
   EXPECT_EQ(f(b.cc_viewports[1]), 0.1f);
   EXPECT_FLOAT_EQ(f(a.sf_clip_viewports[2]), 0.2f - 0.8f) << "m22 unscaled";
   EXPECT_FLOAT_EQ(f(a.sf_clip_viewports[5]), 0.8f * 0.5f) << "m32 halved";
}

// A primary's scissor is clamped to the render area; a secondary's is not, but every value
// stays inside its 16-bit field.
TEST_P(DrawState, ScissorClamps)
{
   cmd->state.rendering.render_area = {{16, 16}, {32, 32}};
   const VkViewport vp = {0, 0, 100000, 100000, 0, 1};
   const VkRect2D scissor = {{70000, 8}, {100, 200}};
   bind();
   dfn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb(), 0, 1, &vp);
   dfn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb(), 0, 1, &scissor);
   cmd->vk.dynamic_state.vp.scissors[1] = {{0, 0}, {20, 20}};
   cmd->vk.dynamic_state.vp.viewports[1] = vp;
   cmd->vk.dynamic_state.vp.scissor_count = cmd->vk.dynamic_state.vp.viewport_count = 2;
   auto emit = [&](VkCommandBufferLevel level) {
      cmd->vk.level = level;
      const char *at = cmd->batch.next;
      switch (verx10) {
      case 70: gfx7_emit_scissor_rects(cmd); break;
      case 75: gfx75_emit_scissor_rects(cmd); break;
      default: gfx8_emit_scissor_rects(cmd); break;
      }
      const uint32_t offset = ((const uint32_t *)at)[1];
      const auto *rects = (const uint32_t *)ozk_block_arena_cpu_ptr(
         &device->dynamic_state_pool.arena, (int32_t)offset);
      return std::vector<uint32_t>(rects, rects + 4);
   };
   const std::vector<uint32_t> primary = emit(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
   const std::vector<uint32_t> secondary = emit(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
   cmd->vk.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   // Primary: the minima at least the area's origin (x clamped to 0xffff first), the maxima
   // inside the area.
   EXPECT_EQ(primary[0], 16u << 16 | 0xffffu);
   EXPECT_EQ(primary[1], 47u << 16 | 47u);
   EXPECT_EQ(primary[2], 16u << 16 | 16u);
   EXPECT_EQ(primary[3], 19u << 16 | 19u);
   // Secondary: no render area, x minimum 70000 clamped to its field, y to the scissor.
   EXPECT_EQ(secondary[0], 8u << 16 | 0xffffu);
   EXPECT_EQ(secondary[1], 207u << 16 | 16383u);
   EXPECT_EQ(secondary[2], 0u);
   EXPECT_EQ(secondary[3], 19u << 16 | 19u);
}

// 3DSTATE_CLIP: the viewport XY test for filled primitives, the maximum viewport index when the
// last stage writes it, and on generations 7 and 7.5 the cull mode and winding (generation 8
// re-sends nothing for them).
TEST_P(DrawState, ClipState)
{
   vs_prog.base.vue_map.varying_mask = 1ull << 23;
   gp.dynamic_state.vp.viewport_count = 3;
   bind();
   dfn<PFN_vkCmdSetCullMode>("vkCmdSetCullMode")(cb(), VK_CULL_MODE_BACK_BIT);
   dfn<PFN_vkCmdSetFrontFace>("vkCmdSetFrontFace")(cb(), VK_FRONT_FACE_CLOCKWISE);
   draw(3);
   dfn<PFN_vkCmdSetCullMode>("vkCmdSetCullMode")(cb(), VK_CULL_MODE_FRONT_BIT);
   draw(3);
   dfn<PFN_vkCmdSetPrimitiveTopology>("vkCmdSetPrimitiveTopology")(cb(), VK_PRIMITIVE_TOPOLOGY_LINE_LIST);
   draw(3);
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), 3u);
   const auto first = packet(r.draws[0], "3DSTATE_CLIP");
   ASSERT_EQ(first.size(), 4u);
   EXPECT_EQ(first[2] >> 28 & 1, 1u) << "triangles";
   EXPECT_EQ(first[3] & 0xf, 2u) << "three viewports";
   const auto second = draw_packets(r, 1);
   if (verx10 >= 80) {
      EXPECT_EQ(first[1] & 0x130000u, 0u);
      EXPECT_EQ(count_in(second, "3DSTATE_CLIP"), 0u);
   } else {
      EXPECT_EQ(first[1] >> 16 & 3, 3u) << "back";
      EXPECT_EQ(first[1] >> 20 & 1, 0u) << "clockwise";
      EXPECT_EQ(packet(r.draws[1], "3DSTATE_CLIP")[1] >> 16 & 3, 2u) << "front";
   }
   EXPECT_EQ(packet(r.draws[2], "3DSTATE_CLIP")[2] >> 28 & 1, 0u) << "lines";
}

// The push-constant space: an even share of 32 KB, what is left to the fragment stage, no
// second partition for the same stages.
TEST_P(DrawState, PushConstantPartitions)
{
   korva_device_info info = *device->info;
   const korva_device_info *saved = device->info;
   device->info = &info;
   const struct {
      uint32_t total;
      uint64_t stages;
      uint32_t vs, hs, ds, gs, ps;
   } cases[] = {
      {32, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 16, 0, 0, 0, 16u << 16 | 16},
      {32, 0x1f, 6, 6u << 16 | 6, 12u << 16 | 6, 18u << 16 | 6, 24u << 16 | 8},
      {16, 0x1f, 3, 3u << 16 | 3, 6u << 16 | 3, 9u << 16 | 3, 12u << 16 | 4},
      {3, 0x1f, 0, 0, 0, 0, 3},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.total);
      restart();
      info.push_constant_urb_kb = (int32_t)c.total;
      gp.active_stages = c.stages;
      bind();
      draw(3);
      rebind();
      draw(3);
      const korva_sim_exec_record r = run();
      ASSERT_EQ(r.draws.size(), 2u);
      const char *names[5] = {"3DSTATE_PUSH_CONSTANT_ALLOC_VS", "3DSTATE_PUSH_CONSTANT_ALLOC_HS",
                              "3DSTATE_PUSH_CONSTANT_ALLOC_DS", "3DSTATE_PUSH_CONSTANT_ALLOC_GS",
                              "3DSTATE_PUSH_CONSTANT_ALLOC_PS"};
      const uint32_t want[5] = {c.vs, c.hs, c.ds, c.gs, c.ps};
      for (int s = 0; s < 5; s++)
         EXPECT_EQ(packet(r.draws[0], names[s]).at(1), want[s]) << names[s];
      EXPECT_EQ(count_in(draw_packets(r, 1), "3DSTATE_PUSH_CONSTANT_ALLOC_PS"), 0u);
   }
   device->info = saved;
}

// The stage constant commands: the client block in the slots each generation uses, with the
// block's address and the range's start.
TEST_P(DrawState, StageConstants)
{
   vs_bin.bind_map.push_ranges[0] = {0, OZK_BIND_SET_PUSH_CONSTANTS, 0, 1, 2};
   vs_bin.bind_map.push_ranges[1] = {0, OZK_BIND_SET_SHADER_CONSTANTS, 0, 0, 1};
   fs_prog.base.const_data_size = 32;
   vs_prog.base.base.const_data_size = 32;
   bind();
   const uint32_t words[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
   VkPushConstantsInfoKHR pc = {VK_STRUCTURE_TYPE_PUSH_CONSTANTS_INFO_KHR};
   pc.stageFlags = VK_SHADER_STAGE_VERTEX_BIT;
   pc.offset = 32;
   pc.size = sizeof(words);
   pc.pValues = words;
   ozk_CmdPushConstants2KHR(cb(), &pc);
   draw(3);
   const korva_sim_exec_record r = run();
   const std::vector<uint32_t> vs = packet(last_draw(r), "3DSTATE_CONSTANT_VS");
   const std::vector<uint32_t> ps = packet(last_draw(r), "3DSTATE_CONSTANT_PS");
   ASSERT_EQ(vs.size(), verx10 >= 80 ? 11u : 7u);
   EXPECT_EQ(ps[1] | ps[2], 0u) << "a stage without ranges reads nothing";
   const uint64_t heap = ozk_bo_unwrap(device->dynamic_state_pool.arena.current_bo)->offset;
   auto block_words = [&](uint64_t address) {
      return (const uint32_t *)ozk_block_arena_cpu_ptr(&device->dynamic_state_pool.arena,
                                                        (int32_t)(address - heap));
   };
   if (verx10 == 70) {
      // One range, in slot 0: an offset into dynamic state, the start register added.
      EXPECT_EQ(vs[1], 2u);
      EXPECT_EQ(vs[2], 0u);
      const uint32_t mocs = vs[3] & 0x1f;
      EXPECT_EQ(block_words(heap + (vs[3] - mocs))[0], 0x11u) << "the pushed words";
   } else {
      // Two ranges in slots 2 and 3.
      EXPECT_EQ(vs[1], 0u);
      EXPECT_EQ(vs[2], 2u | 1u << 16);
      const uint64_t slot2 = verx10 >= 80 ? vs[7] | (uint64_t)vs[8] << 32 : vs[5];
      EXPECT_EQ(block_words(slot2)[0], 0x11u) << "the client block from its start register";
   }
}

// Every binding-table entry of a draw resolves to its surface state: a uniform buffer to one
// holding the buffer's address, entries with nothing to read to the null surface state, and a
// full binding-table block to a new one behind a new STATE_BASE_ADDRESS.
TEST_P(DrawState, BindingTablesResolve)
{
   ASSERT_TRUE(make_push_ubo_layout());
   ozk_buffer_obj *ubo = buffer(4096, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
   VkDescriptorBufferInfo bi = {h(ubo), 256, 64};

   ozk_bind_map_surface_entry entries[] = {
      {0, 0, 0, 0, 0},                                  // the uniform buffer
      {5, 0, 0, 0, 0},                                  // past the set's descriptors
      {0, OZK_BIND_SET_COLOR_ATTACHMENT, 0, 0, 0},      // no rendering: the null state
      {0, OZK_BIND_SET_NULL, 0, 0, 0},
   };
   ozk_bind_map_sampler_entry samplers[] = {{0, 0, 0, {0, 0}}}; // a buffer, not a sampler
   fs_bin.bind_map.surface_count = 4;
   fs_bin.bind_map.surface_entries = entries;
   fs_bin.bind_map.sampler_count = 1;
   fs_bin.bind_map.sampler_entries = samplers;
   pack_pipeline();
   bind();
   push_ubo(bi);
   draw(3);
   // The block is full: the next tables come from a new one.
   cmd->next_bt.size = 0;
   cmd->state.descriptors_dirty |= VK_SHADER_STAGE_FRAGMENT_BIT;
   draw(3);
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), 2u);
   EXPECT_EQ(count_in(draw_packets(r, 1), "STATE_BASE_ADDRESS"), 1u);
   for (const korva_sim_cs_draw &d : r.draws) {
      const std::vector<korva_sim_surface> &bt = d.tables.binding_tables[OZK_STAGE_FS];
      ASSERT_EQ(bt.size(), 4u);
      ASSERT_FALSE(bt[0].state.empty());
      EXPECT_EQ(bt[0].address & ((1ull << 48) - 1), gpu_address(ubo) + 256);
      for (int i : {1, 2}) {
         ASSERT_FALSE(bt[i].state.empty()) << i;
         EXPECT_EQ(bt[i].state[0] >> 29, 7u) << "SURFTYPE_NULL, entry " << i;
      }
      EXPECT_EQ(bt[3].offset, 0u);
      ASSERT_EQ(d.tables.samplers[OZK_STAGE_FS].size(), 16u) << "four sampler states";
      for (int k = 0; k < 4; k++)
         EXPECT_EQ(d.tables.samplers[OZK_STAGE_FS][k], 0u) << "an unwritten slot holds zeros";
   }
}

// A uniform buffer's range is rounded up to whole 64 bytes, but never past the buffer's end: a
// 100-byte buffer bound whole gives a view of 100 bytes, not 128.
TEST_P(DrawState, UniformRangesStayInsideTheBuffer)
{
   ASSERT_TRUE(make_push_ubo_layout());
   ozk_buffer_obj *ubo = buffer(100, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
   const struct {
      VkDeviceSize offset, range, want;
   } cases[] = {{0, VK_WHOLE_SIZE, 100}, {0, 40, 64}, {64, VK_WHOLE_SIZE, 36}, {0, 64, 64}};
   for (const auto &c : cases) {
      SCOPED_TRACE(c.offset);
      push_ubo({h(ubo), c.offset, c.range});
      const auto *set = (const ozk_dset *)cmd->state.gfx.push_sets[0];
      ASSERT_NE(set, nullptr);
      ASSERT_NE(set->descriptors[0].buffer.view, nullptr);
      EXPECT_EQ(set->descriptors[0].buffer.view->range, c.want);
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, DrawState, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
