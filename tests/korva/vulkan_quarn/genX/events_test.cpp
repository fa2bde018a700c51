// Events, index-buffer binding and the performance overrides of each generation, recorded
// through the driver's entry points and run by korva-sim's command streamer: set and reset
// write the event word, a wait passes on a set event and blocks on a reset one until the host
// sets it, the bound index state per type and size, and the INSTPM writes and cache flushes of
// the overrides.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "genx_fixture.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/resources/ozk_event.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"

namespace {

struct event_ops {
   PFN_vkCmdSetEvent2 set;
   PFN_vkCmdResetEvent2 reset;
   PFN_vkCmdWaitEvents2 wait;
   PFN_vkCmdBindIndexBuffer2KHR bind_index;
   PFN_vkCmdSetPerformanceOverrideKORVA override_;
   PFN_vkCmdSetPerformanceStreamMarkerKORVA marker;
};

event_ops event_ops_for(int verx10)
{
#define EVENT_OPS(gen)                                                                             \
   return {gen##_CmdSetEvent2,          gen##_CmdResetEvent2,                                      \
           gen##_CmdWaitEvents2,        gen##_CmdBindIndexBuffer2KHR,                              \
           gen##_CmdSetPerformanceOverrideKORVA, gen##_CmdSetPerformanceStreamMarkerKORVA};
   if (verx10 == 70)
      EVENT_OPS(gfx7)
   if (verx10 == 75)
      EVENT_OPS(gfx75)
   EVENT_OPS(gfx8)
#undef EVENT_OPS
}

class Events : public genx_fixture {
 protected:
   event_ops ev = {};
   std::vector<VkEvent> events;

   void SetUp() override
   {
      genx_fixture::SetUp();
      ev = event_ops_for(verx10);
   }
   void TearDown() override
   {
      korva_sim_wait_idle();
      for (VkEvent e : events)
         dfn<PFN_vkDestroyEvent>("vkDestroyEvent")(vk_device, e, nullptr);
      genx_fixture::TearDown();
   }
   VkEvent event()
   {
      VkEventCreateInfo ci = {VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
      VkEvent e = VK_NULL_HANDLE;
      EXPECT_EQ(VK_SUCCESS, dfn<PFN_vkCreateEvent>("vkCreateEvent")(vk_device, &ci, nullptr, &e));
      events.push_back(e);
      return e;
   }
   VkResult status(VkEvent e) { return dfn<PFN_vkGetEventStatus>("vkGetEventStatus")(vk_device, e); }
   VkCommandBuffer h() { return handle(cmd); }
   // A store of value at byte 0 of the data BO, after the commands recorded so far.
   void mark(uint32_t value)
   {
      korva_mi_emitter m;
      korva_mi_emitter_init(&m, device->info, &cmd->batch);
      ops.store(&m, korva_mi_mem32(at(0)), korva_mi_imm(value));
   }
   // The second dword of the last PIPE_CONTROL recorded: the event write's.
   uint32_t last_control_flags()
   {
      const uint32_t length = verx10 >= 80 ? 6 : 5;
      return *(const uint32_t *)(cmd->batch.next - 4 * length + 4);
   }
};

VkDependencyInfo dependency(VkMemoryBarrier2 *barrier, VkPipelineStageFlags2 src)
{
   *barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
   barrier->srcStageMask = src;
   barrier->dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
   VkDependencyInfo d = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
   d.memoryBarrierCount = 1;
   d.pMemoryBarriers = barrier;
   return d;
}

TEST_P(Events, SetAndResetWriteTheEventWord)
{
   VkEvent e = event();
   ASSERT_EQ(VK_EVENT_RESET, status(e));
   // Unpipelined sources write without a stall; any other stage, in either half of the mask,
   // stalls first.
   const struct {
      VkPipelineStageFlags2 src;
      uint32_t flags;
   } cases[] = {
      {VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_2_HOST_BIT |
          VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT, 0x4000},
      {VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, 0x104002},
      {VkPipelineStageFlags2(1) << 40, 0x104002},
   };
   for (const auto &k : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << k.src);
      VkMemoryBarrier2 b;
      const VkDependencyInfo d = dependency(&b, k.src);
      ev.set(h(), e, &d);
      EXPECT_EQ(k.flags, last_control_flags());
      run();
      EXPECT_EQ(VK_EVENT_SET, status(e));
      restart();
      ev.reset(h(), e, k.src);
      EXPECT_EQ(k.flags, last_control_flags());
      run();
      EXPECT_EQ(VK_EVENT_RESET, status(e));
      restart();
   }
}

// A wait on set events passes; on a reset event it blocks (generations 7.5 and 8) until the host
// sets the event, then the commands after it run.
TEST_P(Events, WaitPassesOnSetAndBlocksOnReset)
{
   VkEvent set = event(), unset = event();
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkSetEvent>("vkSetEvent")(vk_device, set));
   VkMemoryBarrier2 b[2];
   const VkDependencyInfo deps[2] = {dependency(&b[0], VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT),
                                     dependency(&b[1], VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT)};
   const VkEvent both[2] = {set, set};
   ev.wait(h(), 2, both, deps);
   mark(1);
   const korva_sim_exec_record r = run();
   EXPECT_EQ(1u, words()[0]);
   if (verx10 >= 80) {
      EXPECT_EQ(2u, count_of(r, "MI_SEMAPHORE_WAIT"));
   }

   restart();
   ev.wait(h(), 1, &unset, deps);
   mark(2);
   end(cmd);
   ASSERT_EQ(VK_SUCCESS, submit({cmd}, false));
   if (verx10 >= 75) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(1u, words()[0]) << "the wait holds while the event is reset";
   }
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkSetEvent>("vkSetEvent")(vk_device, unset));
   korva_sim_wait_idle();
   EXPECT_EQ(2u, words()[0]);
   auto log = korva_sim_exec_log();
   ASSERT_FALSE(log.empty());
   EXPECT_FALSE(log.back().hung) << log.back().walk.error;
}

TEST_P(Events, IndexBufferBinding)
{
   VkBufferCreateInfo bi = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   bi.size = 1024;
   bi.usage = VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
   VkBuffer buffer = VK_NULL_HANDLE;
   ASSERT_EQ(VK_SUCCESS, dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &bi, nullptr, &buffer));
   const struct {
      VkBuffer buffer;
      VkDeviceSize offset, size;
      VkIndexType type;
      uint32_t index_type, restart, bound;
   } cases[] = {
      {buffer, 256, VK_WHOLE_SIZE, VK_INDEX_TYPE_UINT16, 1, 0xffff, 768},
      {buffer, 0, 100, VK_INDEX_TYPE_UINT32, 2, 0xffffffff, 100},
      {buffer, 4, VK_WHOLE_SIZE, VK_INDEX_TYPE_UINT8_KHR, 0, 0xff, 1020},
      {buffer, 0, 64, (VkIndexType)12345, 1, 0xffff, 64},
      {VK_NULL_HANDLE, 16, 64, VK_INDEX_TYPE_UINT32, 2, 0xffffffff, 0},
   };
   for (const auto &k : cases) {
      cmd->state.gfx_dirty = 0;
      ev.bind_index(h(), k.buffer, k.offset, k.size, k.type);
      EXPECT_EQ(k.index_type, cmd->state.index_type);
      EXPECT_EQ(k.restart, cmd->state.restart_index);
      EXPECT_EQ(k.bound, cmd->state.index_size);
      EXPECT_EQ((uint32_t)k.offset, cmd->state.index_offset);
      EXPECT_EQ(k.buffer ? ozk_buffer_from_handle(k.buffer) : nullptr, cmd->state.index_buffer);
      EXPECT_EQ((uint32_t)OZK_GFX_DIRTY_INDEX_BUFFER, cmd->state.gfx_dirty);
   }
   dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, buffer, nullptr);
}

// Null hardware writes INSTPM through its mask bits; the flush override flushes and
// invalidates every cache when enabled and records nothing when not; the stream marker records
// nothing.
TEST_P(Events, PerformanceOverrides)
{
   VkPerformanceOverrideInfoKORVA info = {VK_STRUCTURE_TYPE_PERFORMANCE_OVERRIDE_INFO_KORVA};
   info.type = VK_PERFORMANCE_OVERRIDE_TYPE_NULL_HARDWARE_KORVA;
   info.enable = VK_TRUE;
   EXPECT_EQ(VK_SUCCESS, ev.override_(h(), &info));
   korva_sim_exec_record r = run();
   EXPECT_EQ(0xc000cu, (uint32_t)reg64(r, 0x20c0));
   restart();
   info.enable = VK_FALSE;
   EXPECT_EQ(VK_SUCCESS, ev.override_(h(), &info));
   r = run();
   EXPECT_EQ(0xc0000u, (uint32_t)reg64(r, 0x20c0));
   EXPECT_EQ(1u, count_of(r, "MI_LOAD_REGISTER_IMM"));

   restart();
   info.type = VK_PERFORMANCE_OVERRIDE_TYPE_FLUSH_GPU_CACHES_KORVA;
   char *before = cmd->batch.next;
   EXPECT_EQ(VK_SUCCESS, ev.override_(h(), &info));
   EXPECT_EQ(before, cmd->batch.next) << "disabled: nothing";
   VkPerformanceStreamMarkerInfoKORVA marker = {VK_STRUCTURE_TYPE_PERFORMANCE_STREAM_MARKER_INFO_KORVA};
   EXPECT_EQ(VK_SUCCESS, ev.marker(h(), &marker));
   EXPECT_EQ(before, cmd->batch.next);
   info.enable = VK_TRUE;
   EXPECT_EQ(VK_SUCCESS, ev.override_(h(), &info));
   EXPECT_NE(before, cmd->batch.next);
   EXPECT_EQ(0u, cmd->state.pending_pipe_bits & OZK_PIPE_ALWAYS_FLUSH_BITS);
   r = run();
   EXPECT_GE(count_of(r, "PIPE_CONTROL"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Generations, Events, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
