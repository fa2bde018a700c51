// Command-buffer begin, end and secondary execution, and transform feedback begin and end, of
// each generation, recorded through the driver's entry points and run by korva-sim's command
// streamer: what an empty command buffer holds, what end reports after a failed recording, the
// rendering a continuing secondary inherits, what executing secondaries forgets, the copy of the
// primary's attachment surface states, and the stream-output offsets loaded and stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "genx_fixture.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"
#include "vulkan/runtime/rendering/graphics_state.h"

namespace {

struct begin_end_ops {
   PFN_vkCmdExecuteCommands execute;
   PFN_vkCmdBeginRendering begin_rendering;
   PFN_vkCmdEndRendering end_rendering;
   PFN_vkCmdBeginTransformFeedbackEXT begin_xfb;
   PFN_vkCmdEndTransformFeedbackEXT end_xfb;
};

begin_end_ops begin_end_ops_for(int verx10)
{
#define OPS(gen)                                                                                   \
   return {gen##_CmdExecuteCommands, gen##_CmdBeginRendering, gen##_CmdEndRendering,              \
           gen##_CmdBeginTransformFeedbackEXT, gen##_CmdEndTransformFeedbackEXT};
   if (verx10 == 70)
      OPS(gfx7)
   if (verx10 == 75)
      OPS(gfx75)
   OPS(gfx8)
#undef OPS
}

class BeginEnd : public genx_fixture {
 protected:
   begin_end_ops be = {};

   void SetUp() override
   {
      genx_fixture::SetUp();
      be = begin_end_ops_for(verx10);
   }

   uint32_t control_length() const { return verx10 >= 80 ? 6 : 5; }

   // A secondary begun with the given inheritance chain and usage.
   ozk_cmdbuf *secondary(const void *inheritance_next, VkCommandBufferUsageFlags usage)
   {
      ozk_cmdbuf *s = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
      VkCommandBufferInheritanceInfo inherit = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
      inherit.pNext = inheritance_next;
      VkCommandBufferBeginInfo info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      info.flags = usage;
      info.pInheritanceInfo = &inherit;
      EXPECT_EQ(dfn<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(handle(s), &info),
                VK_SUCCESS);
      return s;
   }

   // A buffer whose memory is the data BO from byte offset on.
   VkBuffer data_buffer(uint64_t offset)
   {
      VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bi.size = 256;
      bi.usage = VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT;
      VkBuffer buffer = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &bi, nullptr, &buffer),
                VK_SUCCESS);
      ozk_buffer_from_handle(buffer)->address = {data, offset};
      buffers.push_back(buffer);
      return buffer;
   }

   void TearDown() override
   {
      korva_sim_wait_idle();
      for (VkBuffer b : buffers)
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, b, nullptr);
      genx_fixture::TearDown();
   }

   std::vector<VkBuffer> buffers;
};

// An empty command buffer: STATE_BASE_ADDRESS between its flush and invalidation, the
// vertex-fetch invalidation begin left pending, and the two PIPE_CONTROLs that disable the
// indirect state pointers.
TEST_P(BeginEnd, EmptyCommandBufferSubmits)
{
   ozk_cmdbuf *c = allocate();
   begin(c);
   EXPECT_EQ(c->state.pending_pipe_bits, (uint32_t)OZK_PIPE_VF_CACHE_INVALIDATE);
   EXPECT_EQ(c->state.push_constants_dirty, (uint32_t)VK_SHADER_STAGE_ALL_GRAPHICS);
   end(c);
   // The last two PIPE_CONTROLs before the batch's end.
   const uint32_t header = verx10 >= 80 ? 0x7a000004u : 0x7a000003u;
   const uint32_t *dw = (const uint32_t *)c->batch.next - 2 * control_length();
   while (dw > (const uint32_t *)c->batch.start && !(dw[0] == header && dw[1] == 0x00100002u))
      dw--;
   EXPECT_EQ(dw[0], header);
   EXPECT_EQ(dw[1], 0x00100002u);
   EXPECT_EQ(dw[control_length()], header);
   EXPECT_EQ(dw[control_length() + 1], 0x00100200u);
   ASSERT_EQ(submit({c}), VK_SUCCESS);
   korva_sim_wait_idle();
   const korva_sim_exec_record r = korva_sim_exec_log().back();
   EXPECT_FALSE(r.hung) << r.walk.error;
   std::vector<std::string> n;
   for (const korva_sim_cs_packet &p : r.walk.packets) {
      if (strcmp(p.name, "MI_NOOP") != 0 && strcmp(p.name, "MI_BATCH_BUFFER_END") != 0)
         n.push_back(p.name);
      if (strcmp(p.name, "STATE_BASE_ADDRESS") == 0) {
         EXPECT_EQ(p.dwords, verx10 >= 80 ? 16u : 10u);
      }
   }
   EXPECT_EQ(n, (std::vector<std::string>{"PIPE_CONTROL", "STATE_BASE_ADDRESS", "PIPE_CONTROL",
                                          "PIPE_CONTROL", "PIPE_CONTROL", "PIPE_CONTROL"}));
}

// A failed recording: end reports its first error and writes nothing more.
TEST_P(BeginEnd, EndReportsTheFirstErrorAndWritesNothing)
{
   ozk_cmdbuf *c = allocate();
   begin(c);
   ozk_batch_set_error(&c->batch, VK_ERROR_OUT_OF_DEVICE_MEMORY);
   ozk_batch_set_error(&c->batch, VK_ERROR_OUT_OF_HOST_MEMORY);
   const char *before = c->batch.next;
   EXPECT_EQ(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(handle(c)),
             VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(c->batch.next, before);
}

// A primary ignores render-pass continue; a video command buffer holds no command at all.
TEST_P(BeginEnd, PrimaryContinueAndVideoFamilies)
{
   ozk_cmdbuf *c = allocate();
   begin(c, VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT |
               VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT);
   EXPECT_EQ(c->usage_flags, (uint32_t)VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT);
   EXPECT_EQ(c->state.rendering.att_states.map, nullptr);
   end(c);

   const ozk_physdev *pdev = device->physical;
   for (uint32_t f = 0; f < pdev->queue.family_count; f++) {
      if (!(pdev->queue.families[f].queueFlags &
            (VK_QUEUE_VIDEO_DECODE_BIT_KHR | VK_QUEUE_VIDEO_ENCODE_BIT_KHR)))
         continue;
      VkCommandPoolCreateInfo pi = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      pi.queueFamilyIndex = f;
      VkCommandPool video = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(vk_device, &pi, nullptr, &video),
                VK_SUCCESS);
      VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ai.commandPool = video;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = 1;
      VkCommandBuffer cb = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(vk_device, &ai, &cb),
                VK_SUCCESS);
      ozk_cmdbuf *v = ozk_cmdbuf_from_handle(cb);
      begin(v);
      EXPECT_EQ(v->batch.next, v->batch.start) << "family " << f;
      EXPECT_EQ(v->state.pending_pipe_bits, 0u);
      end(v);
      dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(vk_device, video, nullptr);
   }
}

// A secondary continuing a render pass from an inheritance rendering info has its formats,
// samples and view mask, no views, and attachment surface states reserved for the primary's
// copy; conditional rendering is inherited from generation 7.5 on.
TEST_P(BeginEnd, SecondaryInheritsRendering)
{
   const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UINT};
   VkCommandBufferInheritanceRenderingInfo ri = {
      VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO};
   ri.colorAttachmentCount = 2;
   ri.pColorAttachmentFormats = formats;
   ri.depthAttachmentFormat = VK_FORMAT_D16_UNORM;
   ri.viewMask = 0x5;
   ri.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
   VkCommandBufferInheritanceConditionalRenderingInfoEXT cr = {
      VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_CONDITIONAL_RENDERING_INFO_EXT, &ri, VK_TRUE};
   ozk_cmdbuf *s = secondary(&cr, VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT);
   const ozk_rendering_state &r = s->state.rendering;
   EXPECT_EQ(r.color_att_count, 2u);
   EXPECT_EQ(r.color_atts[0].format, VK_FORMAT_B8G8R8A8_UNORM);
   EXPECT_EQ(r.color_atts[1].format, VK_FORMAT_R8G8B8A8_UINT);
   EXPECT_EQ(r.color_atts[1].image_view, nullptr);
   EXPECT_EQ(r.depth_att.format, VK_FORMAT_D16_UNORM);
   EXPECT_EQ(r.samples, (uint32_t)VK_SAMPLE_COUNT_4_BIT);
   EXPECT_EQ(r.view_mask, 0x5u);
   EXPECT_EQ(r.layer_count, 0u);
   EXPECT_EQ(r.render_area.extent.width, 0u);
   EXPECT_NE(r.att_states.map, nullptr);
   EXPECT_EQ(r.att_states.size, 3u * device->qsf_dev.ss_size);
   EXPECT_TRUE(s->state.has_int_color_att);
   EXPECT_TRUE(s->state.gfx_dirty & OZK_GFX_DIRTY_RENDER_TARGETS);
   EXPECT_EQ(s->state.conditional_render_enabled, verx10 >= 75);
   end(s);

   ozk_cmdbuf *plain = secondary(&ri, VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT);
   EXPECT_FALSE(plain->state.conditional_render_enabled) << "no inheritance structure";
   end(plain);
}

// Executing secondaries, none at all included: pending bits flushed, the pipeline, L3 and
// push-constant partition forgotten, every dynamic state dirty, STATE_BASE_ADDRESS again, and on
// generation 8 a stalled vertex-fetch invalidation pending.
TEST_P(BeginEnd, ExecuteCommandsForgetsState)
{
   cmd->state.current_pipeline = OZK_PIPELINE_3D;
   cmd->state.push_partition_stages = 0x1f;
   cmd->state.pending_pipe_bits = OZK_PIPE_RENDER_TARGET_CACHE_FLUSH;
   cmd->vk.dynamic_state.dirty = {};
   be.execute(handle(cmd), 0, nullptr);
   EXPECT_EQ(cmd->state.current_pipeline, UINT32_MAX);
   EXPECT_EQ(cmd->state.current_l3_config, nullptr);
   EXPECT_EQ(cmd->state.push_partition_stages, 0u);
   for (uint32_t id = 0; id < DYN_GFX_ID_COUNT; id++)
      EXPECT_TRUE(vk_dyn_test(cmd->vk.dynamic_state.dirty, id)) << id;
   const uint32_t pending = cmd->state.pending_pipe_bits;
   EXPECT_FALSE(pending & OZK_PIPE_RENDER_TARGET_CACHE_FLUSH) << "flushed before the secondaries";
   EXPECT_EQ((pending & 0x100010u) == 0x100010u, verx10 >= 80);
   const korva_sim_exec_record r = run();
   std::vector<std::string> want = {"PIPE_CONTROL", "PIPE_CONTROL", "STATE_BASE_ADDRESS",
                                    "PIPE_CONTROL"};
   if (verx10 == 75)
      want.insert(want.begin() + 1, "MI_LOAD_REGISTER_MEM"); // after the flush's PIPE_CONTROL
   EXPECT_EQ(names(r), want);
}

// A secondary that inherits conditional rendering runs in a primary without it: REG15 is all
// ones first. Inside a primary that has it active REG15 is left alone.
TEST_P(BeginEnd, SecondaryConditionalRenderingSetsReg15)
{
   if (verx10 < 75)
      GTEST_SKIP() << "generation 7 keeps no condition register";
   VkCommandBufferInheritanceConditionalRenderingInfoEXT cr = {
      VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_CONDITIONAL_RENDERING_INFO_EXT, nullptr,
      VK_TRUE};
   ozk_cmdbuf *s = secondary(&cr, 0);
   end(s);
   VkCommandBuffer sh = handle(s);
   be.execute(handle(cmd), 1, &sh);
   korva_sim_exec_record r = run();
   EXPECT_EQ(reg64(r, KORVA_MI_REG15), ~0ull);

   restart();
   cmd->state.conditional_render_enabled = true;
   ops.store(&e, korva_mi_reg64(KORVA_MI_REG15), korva_mi_imm(0x1234));
   be.execute(handle(cmd), 1, &sh);
   r = run();
   EXPECT_EQ(reg64(r, KORVA_MI_REG15), 0x1234u);
}

// The primary's attachment surface states are copied over a continuing secondary's, only as many
// bytes as the secondary's block holds, by points drawn through stream output after a stall; the
// copy's writes land and the state cache is invalidated before the secondary runs.
TEST_P(BeginEnd, SecondaryGetsThePrimaryAttachmentStates)
{
   const VkFormat formats[] = {VK_FORMAT_R8G8B8A8_UNORM};
   VkCommandBufferInheritanceRenderingInfo ri = {
      VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO};
   ri.colorAttachmentCount = 1;
   ri.pColorAttachmentFormats = formats;
   ri.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
   ozk_cmdbuf *s = secondary(&ri, VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT |
                                     VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT);
   end(s);
   const ozk_state_slice sec = s->state.rendering.att_states;
   memset(sec.map, 0xab, sec.size);

   // The primary renders into three null attachments: a larger block than the secondary's.
   VkRenderingAttachmentInfo atts[3] = {};
   for (auto &a : atts)
      a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
   VkRenderingInfo info = {VK_STRUCTURE_TYPE_RENDERING_INFO};
   info.renderArea.extent = {64, 32};
   info.layerCount = 1;
   info.colorAttachmentCount = 3;
   info.pColorAttachments = atts;
   be.begin_rendering(handle(cmd), &info);
   const ozk_state_slice pri = cmd->state.rendering.att_states;
   ASSERT_GT(pri.size, sec.size);
   std::vector<uint8_t> want((const uint8_t *)pri.map, (const uint8_t *)pri.map + sec.size);
   // What lies behind the secondary's block stays as it is.
   const uint8_t after = ((const uint8_t *)sec.map)[sec.size];
   VkCommandBuffer sh = handle(s);
   be.execute(handle(cmd), 1, &sh);
   EXPECT_FALSE(cmd->state.pending_pipe_bits & OZK_PIPE_STATE_CACHE_INVALIDATE)
      << "the invalidation is written before the secondary, not left pending";
   const korva_sim_exec_record r = run();
   EXPECT_EQ(memcmp(sec.map, want.data(), sec.size), 0);
   EXPECT_EQ(((const uint8_t *)sec.map)[sec.size], after);
   EXPECT_EQ(count_of(r, "MI_COPY_MEM_MEM"), 0u);

   // One point list drawn with stream output, then a PIPE_CONTROL, then the secondary.
   std::vector<const korva_sim_cs_draw *> copies;
   for (const korva_sim_cs_draw &d : r.draws)
      if (d.topology == 1 && d.executed)
         copies.push_back(&d);
   ASSERT_EQ(copies.size(), 1u);
   const uint32_t block = sec.size % 16 == 0 ? 16 : sec.size % 8 == 0 ? 8 : 4;
   EXPECT_EQ(copies[0]->vertex_count, sec.size / block);
   EXPECT_EQ(copies[0]->gfx->so_buffers.count(0), 1u);
   bool after_copy = false, control = false;
   for (const korva_sim_cs_packet &p : r.walk.packets) {
      if (p.address == copies[0]->address)
         after_copy = true;
      else if (after_copy && strcmp(p.name, "PIPE_CONTROL") == 0)
         control = true;
      else if (after_copy && strcmp(p.name, "MI_BATCH_BUFFER_START") == 0)
         break;
   }
   EXPECT_TRUE(control) << "a PIPE_CONTROL between the copy and the secondary";
}

// Transform feedback: begin loads SO_WRITE_OFFSETn from the counters it is given and zeroes the
// others; end stores them back into the counters it is given.
TEST_P(BeginEnd, TransformFeedbackCounters)
{
   words()[16] = 0x40; // counter 0 of the begin, at byte 64
   words()[17] = 0x80; // counter 1 of the begin, at byte 68
   const VkBuffer counter = data_buffer(64);
   const VkBuffer first[] = {counter, VK_NULL_HANDLE};
   const VkDeviceSize offsets[] = {4, 0};
   // Register 2 from byte 68; registers 0, 1 and 3 zeroed (a null handle zeroes register 3).
   be.begin_xfb(handle(cmd), 2, 2, first, offsets);
   EXPECT_TRUE(cmd->state.xfb_enabled);
   EXPECT_TRUE(cmd->state.gfx_dirty & OZK_GFX_DIRTY_XFB_ENABLE);
   // Registers 1 and 2 into bytes 128 and 132.
   const VkBuffer out = data_buffer(128);
   const VkBuffer stores[] = {out, out};
   const VkDeviceSize store_offsets[] = {0, 4};
   words()[32] = words()[33] = 0xdead;
   be.end_xfb(handle(cmd), 1, 2, stores, store_offsets);
   EXPECT_FALSE(cmd->state.xfb_enabled);
   const korva_sim_exec_record r = run();
   for (uint32_t n = 0; n < 4; n++)
      EXPECT_EQ(r.regs.count(0x5280 + 4 * n) ? r.regs.at(0x5280 + 4 * n) : 0u, n == 2 ? 0x80u : 0u)
         << n;
   EXPECT_EQ(words()[32], 0u);
   EXPECT_EQ(words()[33], 0x80u);
   EXPECT_EQ(count_of(r, "MI_LOAD_REGISTER_IMM"), 3u);
   EXPECT_EQ(count_of(r, "MI_LOAD_REGISTER_MEM"), verx10 == 75 ? 3u : 1u)
      << "generation 7.5 follows each flush with a workaround load";
   // Both commands flush with a command-streamer stall even with nothing else pending.
   uint32_t stalls = 0;
   const uint32_t *dw = first_test_dwords();
   for (uint32_t i = 0; dw + i < (const uint32_t *)cmd->batch.next; i++)
      stalls += (dw[i] >> 16) == 0x7a00 && (dw[i + 1] & OZK_PIPE_CS_STALL);
   EXPECT_GE(stalls, 2u);

   // Without counters nothing is stored.
   restart();
   be.end_xfb(handle(cmd), 0, 0, nullptr, nullptr);
   EXPECT_EQ(count_of(run(), "MI_STORE_REGISTER_MEM"), 0u);
}

// Whether the dwords from `from` to the batch's end hold `seq` in a row.
bool batch_holds(const ozk_cmdbuf *c, const char *from, std::initializer_list<uint32_t> seq)
{
   const uint32_t *end = (const uint32_t *)c->batch.next;
   for (const uint32_t *dw = (const uint32_t *)from; dw + seq.size() <= end; dw++)
      if (std::equal(seq.begin(), seq.end(), dw))
         return true;
   return false;
}

// Generation 8 turns the depth PMA fix off at end and before executing secondaries (CACHE_MODE_1
// written with the fix's bits masked in and cleared), and starts from the standard sample
// pattern when sample locations are enabled, unless it continues a render pass.
TEST_P(BeginEnd, PmaFixOffAtEndAndExecuteAndTheDefaultSamplePattern)
{
   const std::initializer_list<uint32_t> pma_off = {0x11000001, 0x7004, 0x28000000};
   const bool gen8 = verx10 >= 80;
   ozk_cmdbuf *c = allocate();
   begin(c);
   c->state.pma_fix_enabled = true;
   const char *mark = c->batch.next;
   end(c);
   EXPECT_EQ(batch_holds(c, mark, pma_off), gen8);
   EXPECT_EQ(c->state.pma_fix_enabled, !gen8);

   ozk_cmdbuf *p = allocate();
   begin(p);
   p->state.pma_fix_enabled = true;
   mark = p->batch.next;
   be.execute(handle(p), 0, nullptr);
   EXPECT_EQ(batch_holds(p, mark, pma_off), gen8);
   // Already off: nothing more is written.
   mark = p->batch.next;
   end(p);
   EXPECT_FALSE(batch_holds(p, mark, pma_off));

   uint8_t &locations = device->vk.enabled_extensions[VK_DEVICE_EXTENSION_ROW_EXT_sample_locations];
   const uint8_t was = locations;
   ozk_cmdbuf *plain = allocate();
   begin(plain);
   EXPECT_FALSE(batch_holds(plain, plain->batch.start, {0x791c0007}));
   locations = true;
   ozk_cmdbuf *q = allocate();
   begin(q);
   EXPECT_EQ(batch_holds(q, q->batch.start, {0x791c0007}), gen8);
   ozk_cmdbuf *s = secondary(nullptr, VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT);
   EXPECT_FALSE(batch_holds(s, s->batch.start, {0x791c0007}));
   locations = was;
   end(plain);
   end(q);
   end(s);
}

// The batch decoder reads what begin, rendering, transform feedback, barriers, secondaries and
// end write, with no command it does not know.
class Decoded : public BeginEnd {
 protected:
   void SetUp() override
   {
      set_debug_flag(KORVA_DEBUG_BAT, true);
      BeginEnd::SetUp();
   }
   void TearDown() override
   {
      BeginEnd::TearDown();
      set_debug_flag(KORVA_DEBUG_BAT, false);
   }
};

TEST_P(Decoded, RecordedCommandsDecode)
{
   ozk_cmdbuf *s = secondary(nullptr, 0);
   end(s);
   VkRenderingAttachmentInfo atts[2] = {};
   for (auto &a : atts)
      a.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
   VkRenderingInfo info = {VK_STRUCTURE_TYPE_RENDERING_INFO};
   info.renderArea.extent = {32, 32};
   info.layerCount = 1;
   info.colorAttachmentCount = 2;
   info.pColorAttachments = atts;
   be.begin_rendering(handle(cmd), &info);
   be.begin_xfb(handle(cmd), 0, 0, nullptr, nullptr);
   be.end_xfb(handle(cmd), 0, 0, nullptr, nullptr);
   be.end_rendering(handle(cmd));
   VkMemoryBarrier2 m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
   m.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
   m.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT;
   VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
   dep.memoryBarrierCount = 1;
   dep.pMemoryBarriers = &m;
   dfn<PFN_vkCmdPipelineBarrier2>("vkCmdPipelineBarrier2")(handle(cmd), &dep);
   VkCommandBuffer sh = handle(s);
   be.execute(handle(cmd), 1, &sh);
   testing::internal::CaptureStderr();
   const korva_sim_exec_record r = run();
   const std::string err = testing::internal::GetCapturedStderr();
   EXPECT_EQ(err.find("unknown instruction"), std::string::npos) << err;
   for (const char *name : {"STATE_BASE_ADDRESS", "PIPELINE_SELECT", "3DSTATE_DEPTH_BUFFER",
                            "MI_LOAD_REGISTER_IMM", "PIPE_CONTROL"}) {
      EXPECT_NE(err.find(name), std::string::npos) << name << "\n" << err;
      EXPECT_GT(count_of(r, name), 0u) << name;
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, BeginEnd, ::testing::ValuesIn(genx_cases), genx_case_name);
INSTANTIATE_TEST_SUITE_P(Generations, Decoded, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
