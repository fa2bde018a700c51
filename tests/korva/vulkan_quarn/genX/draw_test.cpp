// The graphics-state flush and the direct draws of each generation on korva-sim: the packets a
// draw writes for each kind of change, the draw's 3DPRIMITIVE and draw parameters as the command
// streamer recorded them, the topology, the multi-draws' loops, and a failed state allocation
// reaching vkEndCommandBuffer.
#include "draw_fixture.h"

namespace {

class Draw : public draw_fixture {};

// The flush's packets for the first draw after a bind, an unchanged second draw, a rebind of
// the same pipeline and a viewport change alone.
TEST_P(Draw, FlushWritesWhatChanged)
{
   bind();
   draw(3);
   draw(3);
   rebind();
   draw(3);
   VkViewport vp = {0, 0, 32, 32, 0, 1};
   dfn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb(), 0, 1, &vp);
   draw(3);
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), 4u);

   const std::vector<std::string> first = draw_packets(r, 0);
   std::vector<std::string> order = {"PIPELINE_SELECT", "3DSTATE_VS", "3DSTATE_PS",
                                     "3DSTATE_PUSH_CONSTANT_ALLOC_VS",
                                     "3DSTATE_PUSH_CONSTANT_ALLOC_PS", "3DSTATE_CONSTANT_VS",
                                     "3DSTATE_CONSTANT_PS", "3DSTATE_BINDING_TABLE_POINTERS_VS",
                                     "3DSTATE_BINDING_TABLE_POINTERS_PS", "3DSTATE_CLIP",
                                     "3DSTATE_STREAMOUT", "3DSTATE_VIEWPORT_STATE_POINTERS_SF_CLIP",
                                     "3DSTATE_VIEWPORT_STATE_POINTERS_CC",
                                     "3DSTATE_SCISSOR_STATE_POINTERS"};
   if (verx10 >= 80)
      order.push_back("3DSTATE_VF_TOPOLOGY");
   order.push_back("3DSTATE_BLEND_STATE_POINTERS");
   order.push_back("3DPRIMITIVE");
   EXPECT_TRUE(in_order(first, order)) << testing::PrintToString(first);
   // Generations 7 and 7.5 re-send the stream-output buffers with every pipeline.
   EXPECT_EQ(count_in(first, "3DSTATE_SO_BUFFER"), verx10 >= 80 ? 0u : 4u);
   EXPECT_EQ(count_in(first, "3DSTATE_CONSTANT_VS") + count_in(first, "3DSTATE_CONSTANT_HS") +
                count_in(first, "3DSTATE_CONSTANT_DS") + count_in(first, "3DSTATE_CONSTANT_GS") +
                count_in(first, "3DSTATE_CONSTANT_PS"),
             5u)
      << "the partition re-sends every stage's constants";

   EXPECT_EQ(draw_packets(r, 1), std::vector<std::string>{"3DPRIMITIVE"});

   const std::vector<std::string> again = draw_packets(r, 2);
   EXPECT_EQ(count_in(again, "3DSTATE_VS"), 1u) << "the pipeline's commands again";
   EXPECT_EQ(count_in(again, "3DSTATE_PUSH_CONSTANT_ALLOC_PS"), 0u) << "same stages, same partition";
   EXPECT_EQ(count_in(again, "3DSTATE_STREAMOUT"), 1u);
   EXPECT_EQ(count_in(again, "3DSTATE_SCISSOR_STATE_POINTERS"), 1u);
   EXPECT_EQ(count_in(again, "3DSTATE_VF_TOPOLOGY"), verx10 >= 80 ? 1u : 0u);

   const std::vector<std::string> viewport = draw_packets(r, 3);
   EXPECT_EQ(viewport, (std::vector<std::string>{"3DSTATE_VIEWPORT_STATE_POINTERS_SF_CLIP",
                                                 "3DSTATE_VIEWPORT_STATE_POINTERS_CC",
                                                 "3DSTATE_SCISSOR_STATE_POINTERS", "3DPRIMITIVE"}));
}

// Generations 7 and 7.5 stall the depth pipe before new vertex constants, unless the pipeline's
// commands came first in the same flush.
TEST_P(Draw, VertexConstantWorkaround)
{
   bind();
   draw(3);
   const uint8_t data[16] = {1};
   VkPushConstantsInfoKHR pc = {VK_STRUCTURE_TYPE_PUSH_CONSTANTS_INFO_KHR};
   pc.stageFlags = VK_SHADER_STAGE_VERTEX_BIT;
   pc.size = sizeof(data);
   pc.pValues = data;
   ozk_CmdPushConstants2KHR(cb(), &pc);
   draw(3);
   const korva_sim_exec_record r = run();
   const std::vector<std::string> first = draw_packets(r, 0);
   const std::vector<std::string> second = draw_packets(r, 1);
   if (verx10 >= 80) {
      EXPECT_EQ(second, (std::vector<std::string>{"3DSTATE_CONSTANT_VS",
                                                  "3DSTATE_BINDING_TABLE_POINTERS_VS", "3DPRIMITIVE"}));
   } else {
      EXPECT_EQ(second, (std::vector<std::string>{"PIPE_CONTROL", "3DSTATE_CONSTANT_VS",
                                                  "3DSTATE_BINDING_TABLE_POINTERS_VS", "3DPRIMITIVE"}));
      // The workaround's PIPE_CONTROL: a depth stall with a post-sync write.
      const uint32_t *dw = first_test_dwords();
      const uint32_t *end = (const uint32_t *)cmd->batch.next;
      bool found = false;
      for (; dw + 1 < end && !found; dw++)
         found = dw[0] == 0x7a000003 && dw[1] == 0x6000;
      EXPECT_TRUE(found);
   }
   EXPECT_FALSE(in_order(first, {"3DSTATE_VS", "PIPE_CONTROL", "3DSTATE_CONSTANT_VS"}))
      << "no workaround after the pipeline's commands";
}

// Beginning a rendering rebuilds the fragment stage's tables without any descriptor change.
TEST_P(Draw, RenderTargetsRebuildFragmentTables)
{
   bind();
   draw(3);
   cmd->state.gfx_dirty |= OZK_GFX_DIRTY_RENDER_TARGETS;
   draw(3);
   const korva_sim_exec_record r = run();
   const std::vector<std::string> second = draw_packets(r, 1);
   EXPECT_TRUE(in_order(second, {"3DSTATE_CONSTANT_PS", "3DSTATE_BINDING_TABLE_POINTERS_PS",
                                 "3DSTATE_VIEWPORT_STATE_POINTERS_SF_CLIP", "3DPRIMITIVE"}))
      << testing::PrintToString(second);
   EXPECT_EQ(count_in(second, "3DSTATE_BINDING_TABLE_POINTERS_VS"), 0u);
}

// The topology: the dynamic one through the table, a patch list of the pipeline's control
// points with tessellation, 0 for a value outside the table.
TEST_P(Draw, Topology)
{
   const struct {
      uint32_t vk;
      bool tessellation;
      uint32_t hw;
   } cases[] = {{VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false, 1},
                {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, false, 6},
                {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY, false, 12},
                {VK_PRIMITIVE_TOPOLOGY_PATCH_LIST, false, 0},
                {VK_PRIMITIVE_TOPOLOGY_LINE_LIST, true, 34}};
   bind();
   for (const auto &c : cases) {
      gp.patch_control_points = 3;
      gp.active_stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT |
                         (c.tessellation ? VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT |
                                              VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT
                                         : 0);
      dfn<PFN_vkCmdSetPrimitiveTopology>("vkCmdSetPrimitiveTopology")(cb(), (VkPrimitiveTopology)c.vk);
      rebind();
      draw(3);
   }
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), std::size(cases));
   for (size_t i = 0; i < std::size(cases); i++) {
      EXPECT_EQ(r.draws[i].topology, cases[i].hw) << i;
      if (verx10 >= 80) {
         EXPECT_EQ(packet(r.draws[i], "3DSTATE_VF_TOPOLOGY").at(1), cases[i].hw);
      }
   }
}

// vkCmdDraw's 3DPRIMITIVE and draw parameters: the counts with multiview (one draw per view on
// generation 7), the pair of vertex buffer 31 (null when both values are 0), the draw index of
// vertex buffer 32.
TEST_P(Draw, DrawParameters)
{
   vs_prog.uses_firstvertex = 1;
   vs_prog.uses_drawid = 1;
   gp.view_count = 3;
   bind();
   draw(4, 2, 7, 5);
   draw(4, 1, 0, 0);
   const korva_sim_exec_record r = run();
   write_decode_seed("draws");
   const uint32_t per = verx10 == 70 ? 3 : 1;
   ASSERT_EQ(r.draws.size(), 2u * per);
   const korva_sim_cs_draw &d = r.draws[0];
   EXPECT_EQ(d.vertex_count, 4u);
   EXPECT_EQ(d.start_vertex, 7u);
   EXPECT_EQ(d.instance_count, verx10 == 70 ? 2u : 6u) << "2 instances of 3 views";
   EXPECT_EQ(d.start_instance, 5u);
   EXPECT_EQ(d.base_vertex, 0);
   EXPECT_FALSE(d.indexed);
   const std::vector<uint32_t> vb31 = d.gfx->vertex_buffers.at(31);
   EXPECT_EQ(vb31[0] & 0xfc006000u, 0x7c004000u) << "index 31, bound, not null";
   // The pair in dynamic state, where the buffer points.
   const uint64_t address = verx10 >= 80 ? vb31[1] | (uint64_t)vb31[2] << 32 : vb31[1];
   const uint64_t base = ozk_bo_unwrap(device->dynamic_state_pool.arena.current_bo)->offset;
   const auto *pair = (const uint32_t *)ozk_block_arena_cpu_ptr(&device->dynamic_state_pool.arena,
                                                               (int32_t)(address - base));
   EXPECT_EQ(pair[0], 7u);
   EXPECT_EQ(pair[1], 5u);
   if (verx10 >= 80) {
      EXPECT_EQ(vb31[3], 8u);
   } else {
      EXPECT_EQ(vb31[2], vb31[1] + 7) << "End Address is the last byte";
   }
   EXPECT_EQ(d.gfx->vertex_buffers.at(32)[0] & 0xfc006000u, 0x80004000u);

   const korva_sim_cs_draw &z = r.draws[per];
   EXPECT_EQ(z.gfx->vertex_buffers.at(31)[0] & 0x6000u, 0x6000u) << "a null buffer";
   EXPECT_EQ(z.gfx->vertex_buffers.at(31)[1], 0u);
}

// A vertex shader reading neither value binds nothing and applies no flushes for them; one
// reading only the draw index binds vertex buffer 32 alone.
TEST_P(Draw, OnlyWhatTheVertexShaderReads)
{
   bind();
   draw(3, 1, 9, 0);
   vs_prog.uses_drawid = 1;
   rebind(); // another pipeline: what a vertex shader reads changes only with the pipeline
   draw(3, 1, 9, 0);
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), 2u);
   EXPECT_EQ(r.draws[0].gfx->vertex_buffers.count(31), 0u);
   EXPECT_EQ(r.draws[0].gfx->vertex_buffers.count(32), 0u);
   EXPECT_EQ(r.draws[0].start_vertex, 9u);
   EXPECT_EQ(r.draws[1].gfx->vertex_buffers.count(31), 0u);
   EXPECT_EQ(r.draws[1].gfx->vertex_buffers.count(32), 1u);
}

// A draw that finds nothing dirty writes its 3DPRIMITIVE alone only while that is all its frame
// has to do. Each change below follows two such draws, and the draw that next finds nothing
// dirty (after a pipeline bind, the second draw after the change) still carries out what it
// asks for: a pipeline (the fixture's, changed and rebound) whose vertex shader reads a draw
// parameter or which draws three views, conditional rendering on a condition of 0, a pending
// flush, the compute pipeline or no L3 partition left in force, a batch with less room left
// than a 3DPRIMITIVE takes.
TEST_P(Draw, NothingDirtyAfterEachChange)
{
   enum kind { FIRST_VERTEX, DRAW_INDEX, VIEWS, CONDITION, FLUSH, COMPUTE, NO_L3, NO_ROOM };
   struct change {
      kind what;
      const char *packet; // one the checked draw writes before its 3DPRIMITIVE, or null
   };
   static const change changes[] = {
      {FIRST_VERTEX, "3DSTATE_VERTEX_BUFFERS"},
      {DRAW_INDEX, "3DSTATE_VERTEX_BUFFERS"},
      {VIEWS, nullptr},
      {CONDITION, nullptr},
      {FLUSH, "PIPE_CONTROL"},
      {COMPUTE, "PIPELINE_SELECT"},
      {NO_L3, "MI_LOAD_REGISTER_IMM"},
      {NO_ROOM, nullptr},
   };
   for (const change &c : changes) {
      SCOPED_TRACE(c.what);
      restart();
      gp.view_mask = 0;
      gp.view_count = gp.instance_multiplier = 1;
      vs_prog.uses_firstvertex = vs_prog.uses_drawid = 0;
      bind();
      draw(3);
      draw(3);
      const bool binds = c.what == FIRST_VERTEX || c.what == DRAW_INDEX || c.what == VIEWS;
      const uint32_t views = c.what == VIEWS ? 3 : 1;
      switch (c.what) {
      case FIRST_VERTEX:
         vs_prog.uses_firstvertex = 1;
         break;
      case DRAW_INDEX:
         vs_prog.uses_drawid = 1;
         break;
      case VIEWS:
         gp.view_mask = 7;
         gp.view_count = 3;
         gp.instance_multiplier = verx10 == 70 ? 1 : 3;
         break;
      case CONDITION: {
         VkConditionalRenderingBeginInfoEXT info = {
            VK_STRUCTURE_TYPE_CONDITIONAL_RENDERING_BEGIN_INFO_EXT};
         info.buffer = h(buffer(4096, VK_BUFFER_USAGE_CONDITIONAL_RENDERING_BIT_EXT));
         auto f = (PFN_vkCmdBeginConditionalRenderingEXT)
            device->vk.dispatch.slots[VK_DEVICE_SLOT_CmdBeginConditionalRenderingEXT];
         f(cb(), &info);
         break;
      }
      case FLUSH: {
         VkMemoryBarrier2 m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
         m.srcStageMask = m.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
         m.srcAccessMask = VK_ACCESS_2_SHADER_WRITE_BIT;
         m.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT;
         VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
         dep.memoryBarrierCount = 1;
         dep.pMemoryBarriers = &m;
         dfn<PFN_vkCmdPipelineBarrier2>("vkCmdPipelineBarrier2")(cb(), &dep);
         break;
      }
      case COMPUTE:
         cmd->state.current_pipeline = OZK_PIPELINE_GPGPU;
         break;
      case NO_L3:
         cmd->state.current_l3_config = nullptr;
         break;
      case NO_ROOM:
         while (cmd->batch.end - cmd->batch.next >= 7 * 4)
            *ozk_batch_reserve_dwords(&cmd->batch, 1) = 0; // MI_NOOP
         break;
      }
      if (binds)
         rebind();
      draw(3, 2, 9, 4);
      if (binds)
         draw(3, 2, 11, 6);
      const korva_sim_exec_record r = run();
      // Generation 7 draws each view of a multiview draw apart.
      const uint32_t per = verx10 == 70 ? views : 1;
      const uint32_t draws = 2 + (binds ? 2 : 1) * per;
      ASSERT_EQ(r.draws.size(), draws);
      const korva_sim_cs_draw &d = r.draws.back();
      EXPECT_EQ(d.vertex_count, 3u);
      EXPECT_EQ(d.start_vertex, binds ? 11u : 9u);
      EXPECT_EQ(d.start_instance, binds ? 6u : 4u);
      EXPECT_EQ(d.instance_count, 2 * views / per);
      EXPECT_EQ(d.executed, c.what != CONDITION) << "a condition of 0";
      if (c.packet) {
         const std::vector<std::string> last = draw_packets(r, draws - per);
         EXPECT_GT(count_in(last, c.packet), 0u) << testing::PrintToString(last);
      }
   }
}

// Indexed draws: random access, the first index, a negative vertex offset in dword 6 and in the
// uploaded pair, and the predicate bit under conditional rendering.
TEST_P(Draw, IndexedDraw)
{
   vs_prog.uses_baseinstance = 1;
   ozk_buffer_obj *ib = buffer(4096, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
   bind();
   dfn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(cb(), h(ib), 64, VK_INDEX_TYPE_UINT16);
   draw_indexed(6, 2, 10, -4, 3);
   draw_indexed(6, 1, 0, 0, 0);
   const korva_sim_exec_record r = run();
   ASSERT_EQ(r.draws.size(), 2u);
   const korva_sim_cs_draw &d = r.draws[0];
   EXPECT_TRUE(d.indexed);
   EXPECT_EQ(d.vertex_count, 6u);
   EXPECT_EQ(d.start_vertex, 10u);
   EXPECT_EQ(d.instance_count, 2u);
   EXPECT_EQ(d.start_instance, 3u);
   EXPECT_EQ(d.base_vertex, -4);
   const std::vector<uint32_t> index = packet(d, "3DSTATE_INDEX_BUFFER");
   ASSERT_FALSE(index.empty());
   EXPECT_EQ(index[verx10 >= 80 ? 1 : 0] >> 8 & 3, 1u) << "16-bit indices";
   const uint64_t start = gpu_address(ib) + 64;
   if (verx10 >= 80) {
      EXPECT_EQ(index[2] | (uint64_t)index[3] << 32, start);
      EXPECT_EQ(index[4], 4096u - 64);
      EXPECT_EQ(packet(d, "3DSTATE_VF").at(1), 0xffffu) << "the cut index of 16-bit indices";
   } else {
      EXPECT_EQ(index[1], (uint32_t)start);
      EXPECT_EQ(index[2], (uint32_t)(gpu_address(ib) + 4096 - 1)) << "the buffer's last byte";
   }
   EXPECT_EQ(r.draws[1].gfx->vertex_buffers.at(31)[0] & 0x2000u, 0x2000u) << "{0, 0}: null";
}

// A failed dynamic-state allocation during a draw is kept on the command buffer: nothing is
// written through a missing pointer and vkEndCommandBuffer returns the failure.
TEST_P(Draw, FailedStateAllocationReachesEnd)
{
   vs_prog.uses_firstvertex = 1;
   vs_prog.uses_drawid = 1;
   bind();
   ozk_state_linear_alloc &stream = cmd->dynamic_state_alloc;
   const uint32_t block_size = stream.block_size;
   stream.block_size = 1u << 31;
   stream.next = stream.block.size;
   dfn<PFN_vkCmdDraw>("vkCmdDraw")(cb(), 3, 1, 1, 1);
   stream.block_size = block_size;
   EXPECT_NE(cmd->batch.status, VK_SUCCESS);
   EXPECT_NE(dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb()), VK_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Generations, Draw, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
