// What the MI predicate lets run, on korva-sim for every generation: conditional rendering
// (through the device's dispatch), the indirect-dispatch count predicate, indirect draw
// parameters and the draw-count predicate of count draws, the fast-clear resolve predicates;
// and the timestamps and GPU copies of the trace hooks.

#include "genx_fixture.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/resources/ozk_image.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"

namespace {

class MiPredicate : public genx_fixture {
 protected:
   VkBuffer buffer = VK_NULL_HANDLE;

   void TearDown() override
   {
      if (buffer)
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, buffer, nullptr);
      buffer = VK_NULL_HANDLE;
      genx_fixture::TearDown();
   }

   // A buffer over the data BO, for the Vulkan commands that take one.
   VkBuffer data_buffer()
   {
      if (!buffer) {
         VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
         info.size = 4096;
         info.usage = VK_BUFFER_USAGE_CONDITIONAL_RENDERING_BIT_EXT;
         EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &info, nullptr, &buffer),
                   VK_SUCCESS);
         ozk_buffer_from_handle(buffer)->address = {data, 0};
      }
      return buffer;
   }

   // The device's dispatch as its command buffers' trampolines reach it (the extension's commands
   // are not looked up by name on a device that did not enable it).
   template <typename PFN>
   PFN slot(uint32_t s)
   {
      auto f = (PFN)device->vk.dispatch.slots[s];
      EXPECT_NE(f, nullptr);
      return f;
   }

   void begin_condition(uint64_t offset, bool inverted, VkConditionalRenderingFlagsEXT extra = 0)
   {
      VkConditionalRenderingBeginInfoEXT info = {VK_STRUCTURE_TYPE_CONDITIONAL_RENDERING_BEGIN_INFO_EXT};
      info.buffer = data_buffer();
      info.offset = offset;
      info.flags = (inverted ? VK_CONDITIONAL_RENDERING_INVERTED_BIT_EXT : 0) | extra;
      slot<PFN_vkCmdBeginConditionalRenderingEXT>(VK_DEVICE_SLOT_CmdBeginConditionalRenderingEXT)(
         handle(cmd), &info);
   }

   void end_condition()
   {
      slot<PFN_vkCmdEndConditionalRenderingEXT>(VK_DEVICE_SLOT_CmdEndConditionalRenderingEXT)(handle(cmd));
   }
};

TEST_P(MiPredicate, ConditionalRenderingRunsOrSkipsDrawsAndDispatches)
{
   for (uint32_t value : {0u, 1u, 0x80000000u}) {
      for (bool inverted : {false, true}) {
         restart();
         words()[16] = value;
         begin_condition(64, inverted, 0x6); // flags other than the inverted bit count for nothing
         EXPECT_TRUE(cmd->state.conditional_render_enabled);
         ozk_cmdbuf_emit_render_condition_predicate(cmd);
         predicated_draw();
         ops.load_condition(cmd);
         predicated_dispatch();
         end_condition();
         EXPECT_FALSE(cmd->state.conditional_render_enabled);
         // After the end, nothing loads a predicate: an unpredicated draw runs.
         dwords({0x7b000005, 0x4, 3, 0, 1, 0, 0});
         const korva_sim_exec_record r = run();
         const bool runs = (value != 0) != inverted;
         EXPECT_EQ(executed(r), (std::vector<bool>{runs, runs, true}))
            << "value " << value << " inverted " << inverted;
         if (verx10 >= 75) {
            EXPECT_EQ(reg64(r, KORVA_MI_REG15) != 0, runs);
         }
      }
   }
}

TEST_P(MiPredicate, GenerationsFrom75ReadTheConditionOnce)
{
   words()[0] = 1;
   begin_condition(0, false);
   ops.store(&e, korva_mi_mem32(at(0)), korva_mi_imm(0)); // the condition changes after begin
   ops.load_condition(cmd);
   predicated_draw();
   const korva_sim_exec_record r = run();
   // Generation 7 reads the word again at every predicated command.
   EXPECT_EQ(executed(r), (std::vector<bool>{verx10 >= 75}));
}

TEST_P(MiPredicate, BeginAppliesPendingFlushes)
{
   cmd->state.pending_pipe_bits = OZK_PIPE_RENDER_TARGET_CACHE_FLUSH;
   begin_condition(0, false);
   EXPECT_EQ(cmd->state.pending_pipe_bits, (uint32_t)OZK_PIPE_NEEDS_END_OF_PIPE_SYNC);
   const korva_sim_exec_record r = run();
   ASSERT_FALSE(names(r).empty());
   EXPECT_EQ(names(r)[0], "PIPE_CONTROL");
}

TEST_P(MiPredicate, Generation7PredicateValues)
{
   if (verx10 != 70)
      GTEST_SKIP() << "generation 7 only";
   for (bool inverted : {false, true}) {
      restart();
      begin_condition(0, inverted);
      const char *before = cmd->batch.next;
      gfx7_load_render_condition_predicate(cmd);
      EXPECT_EQ(*(const uint32_t *)(cmd->batch.next - 4), inverted ? 0x06000082u : 0x060000c2u);
      EXPECT_EQ(cmd->batch.next - before, 4 * (3 + 3 + 5 + 1));
      run();
   }
}

// The indirect dispatch of generations 7 and 7.5 skips its walker when a count is 0, and, with
// conditional rendering active, when the condition fails: both guards hold together.
TEST_P(MiPredicate, DispatchCountPredicateKeepsTheZeroCountGuard)
{
   if (!ops.dispatch_predicate)
      GTEST_SKIP() << "generation 8 builds no count predicate";
   const uint32_t counts[][3] = {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {4, 5, 6}};
   for (int condition = -1; condition < 4; condition++) {
      // -1: no conditional rendering; 0 to 3: value (condition & 1), inverted (condition >> 1).
      const uint32_t value = condition & 1;
      const bool inverted = condition >= 2;
      for (const auto &c : counts) {
         restart();
         words()[0] = c[0];
         words()[1] = c[1];
         words()[2] = c[2];
         words()[4] = value;
         if (condition >= 0)
            begin_condition(16, inverted);
         ops.dispatch_predicate(cmd, at(0));
         predicated_dispatch();
         const korva_sim_exec_record r = run();
         const bool counts_ok = c[0] && c[1] && c[2];
         const bool holds = condition < 0 || ((value != 0) != inverted);
         EXPECT_EQ(executed(r), (std::vector<bool>{counts_ok && holds}))
            << "counts " << c[0] << " " << c[1] << " " << c[2] << " condition " << condition;
      }
   }
}

TEST_P(MiPredicate, IndirectDrawParameters)
{
   // A non-indexed record at 0x100 and an indexed one at 0x200.
   // Generation 7 cannot multiply: its loads keep the record's count (its draws are made once
   // per view instead), and nothing is warned.
   testing::internal::CaptureStderr();
   const uint32_t plain[4] = {36, 5, 7, 9};
   const uint32_t indexed[5] = {12, 3, 100, 0xfffffffe, 4};
   memcpy(&words()[0x100 / 4], plain, sizeof(plain));
   memcpy(&words()[0x200 / 4], indexed, sizeof(indexed));
   for (uint32_t views : {1u, 2u, 3u, 5u}) {
      restart();
      cmd->state.view_count = views;
      ops.load_indirect(cmd, at(0x100), false);
      dwords({0x7b000405, 0x4, 0, 0, 0, 0, 0});
      ops.load_indirect(cmd, at(0x200), true);
      dwords({0x7b000405, 0x104, 0, 0, 0, 0, 0});
      const korva_sim_exec_record r = run();
      ASSERT_EQ(r.draws.size(), 2u);
      // Generation 7 cannot multiply on the GPU: its instance count stays as recorded.
      const uint32_t m = verx10 >= 75 ? views : 1;
      const korva_sim_cs_draw &a = r.draws[0], &b = r.draws[1];
      EXPECT_EQ(a.vertex_count, 36u);
      EXPECT_EQ(a.instance_count, 5 * m) << views << " views";
      EXPECT_EQ(a.start_vertex, 7u);
      EXPECT_EQ(a.start_instance, 9u);
      EXPECT_EQ(a.base_vertex, 0);
      EXPECT_EQ(b.vertex_count, 12u);
      EXPECT_EQ(b.instance_count, 3 * m);
      EXPECT_EQ(b.start_vertex, 100u);
      EXPECT_EQ(b.base_vertex, -2);
      EXPECT_EQ(b.start_instance, 4u);
      // The loads in the record's order: vertex count, instance count, start vertex, then
      // base vertex and start instance (indexed) or start instance and a zero base vertex.
      std::vector<std::string> n = names(r);
      if (views == 1 || verx10 == 70) {
         const std::vector<std::string> want = {
            "MI_LOAD_REGISTER_MEM", "MI_LOAD_REGISTER_MEM", "MI_LOAD_REGISTER_MEM",
            "MI_LOAD_REGISTER_MEM", "MI_LOAD_REGISTER_IMM", "3DPRIMITIVE",
            "MI_LOAD_REGISTER_MEM", "MI_LOAD_REGISTER_MEM", "MI_LOAD_REGISTER_MEM",
            "MI_LOAD_REGISTER_MEM", "MI_LOAD_REGISTER_MEM", "3DPRIMITIVE"};
         EXPECT_EQ(n, want);
      } else {
         // One ALU operation per doubling or addition: 2 views one, 3 views two, 5 views three.
         uint32_t alu_ops = 0;
         for (const korva_sim_cs_packet &p : r.walk.packets)
            alu_ops += strcmp(p.name, "MI_MATH") == 0 ? (p.dwords - 1) / 4 : 0;
         EXPECT_EQ(alu_ops, 2 * (views == 2 ? 1u : views == 3 ? 2u : 3u));
      }
   }
   const std::string err = testing::internal::GetCapturedStderr();
   const std::string finishme = "FINISHME: Multiview + "
                                "indirect draw requires MI_MATH; MI_MATH is not supported on Mossgate";
   size_t said = 0;
   for (size_t at = err.find(finishme); at != std::string::npos; at = err.find(finishme, at + 1))
      said++;
   EXPECT_EQ(said, 0u) << err;
}

TEST_P(MiPredicate, TimestampDebugLines)
{
   set_debug_flag(KORVA_DEBUG_PC, true);
   testing::internal::CaptureStderr();
   ops.timestamp(&cmd->batch, device, data, 0, 1);
   ops.timestamp(&cmd->batch, device, data, 8, 2);
   ops.timestamp(&cmd->batch, device, data, 16, 0);
   const std::string err = testing::internal::GetCapturedStderr();
   set_debug_flag(KORVA_DEBUG_PC, false);
   const std::string gen = GetParam().name == std::string("gfx8_relocations") ? "gfx8" : GetParam().name;
   EXPECT_EQ(err, "pc: emit PC=( ) reason: " + gen + "_cmd_emit_timestamp\n" +
                     "pc: emit PC=( +cs_stall ) reason: " + gen + "_cmd_emit_timestamp\n");
   run();
}

TEST_P(MiPredicate, DrawCountPredicateRunsMinOfCountAndMax)
{
   const uint32_t max_draws = 3;
   for (int condition = -1; condition < 2; condition++) {
      if (condition >= 0 && verx10 < 75)
         continue; // generation 7 has no count predicate for conditional rendering
      for (uint32_t count : {0u, 1u, 2u, 3u, 7u}) {
         restart();
         words()[0] = count;
         words()[1] = (uint32_t)condition;
         if (condition >= 0)
            begin_condition(4, false);
         const bool conditional = cmd->state.conditional_render_enabled;
         const korva_mi_operand n = ops.prepare_draw_count_predicate(conditional, &e, at(0));
         for (uint32_t i = 0; i < max_draws; i++) {
            ops.emit_draw_count_predicate(cmd, &e, i, n);
            dwords({0x7b000505, 0x4, 0, 0, 0, 0, 0});
         }
         korva_mi_release(&e, n);
         EXPECT_EQ(e.allocated, 0u);
         const korva_sim_exec_record r = run();
         std::vector<bool> want;
         for (uint32_t i = 0; i < max_draws; i++)
            want.push_back(i < count && condition != 0);
         EXPECT_EQ(executed(r), want) << "count " << count << " condition " << condition;
         // Generation 8 writes the predicate result directly while conditional rendering is on.
         size_t predicates = 0;
         for (const korva_sim_cs_packet &p : r.walk.packets)
            predicates += strcmp(p.name, "MI_PREDICATE") == 0;
         EXPECT_EQ(predicates, conditional && verx10 >= 80 ? 0u : max_draws);
      }
   }
}

TEST_P(MiPredicate, TimestampsInEachMode)
{
   for (uint32_t mode : {0u, 1u, 2u, 7u}) {
      restart();
      memset(data->map, 0, 64);
      ops.timestamp(&cmd->batch, device, data, 8, mode);
      ops.timestamp(&cmd->batch, device, data, 24, mode);
      const korva_sim_exec_record r = run();
      EXPECT_NE(qword(8), 0u) << "mode " << mode;
      EXPECT_GT(qword(24), qword(8)) << "mode " << mode;
      EXPECT_EQ(qword(0) | qword(16) | qword(32), 0u);
      const bool end_of_pipe = mode == 1 || mode == 2;
      std::vector<std::string> want;
      for (int i = 0; i < 2; i++) {
         if (end_of_pipe)
            want.push_back("PIPE_CONTROL");
         else
            want.insert(want.end(), {"MI_STORE_REGISTER_MEM", "MI_STORE_REGISTER_MEM"});
      }
      EXPECT_EQ(names(r), want) << "mode " << mode;
      if (end_of_pipe) {
         const uint32_t *pc = first_test_dwords();
         EXPECT_EQ(pc[0], verx10 >= 80 ? 0x7a000004u : 0x7a000003u);
         EXPECT_EQ(pc[1], mode == 2 ? 0x0010c000u : 0x0000c000u);
      }
   }
   // The physical device carries the generation's pair.
   EXPECT_EQ(device->physical->cmd_emit_timestamp, ops.timestamp);
   EXPECT_EQ(device->physical->cmd_copy_gpu_data, ops.copy);
}

TEST_P(MiPredicate, TimestampWithoutBoWritesTheAddress)
{
   ozk_kernel_bo *real = ozk_bo_unwrap(data);
   if (!(real->exec_flags & KORVA_VEXA_EXEC_OBJECT_PINNED))
      GTEST_SKIP() << "only a pinned buffer object has an address at record time";
   // The batch must still list the object; the address itself records nothing.
   const uint32_t relocations = cmd->batch.relocations->count;
   ops.timestamp(&cmd->batch, device, nullptr, real->offset + 0x40, 1);
   EXPECT_EQ(cmd->batch.relocations->count, relocations);
   ASSERT_EQ(ozk_reloc_table_mark_bo(cmd->batch.relocations, cmd->batch.alloc, data), VK_SUCCESS);
   run();
   EXPECT_NE(qword(0x40), 0u);
}

TEST_P(MiPredicate, GpuCopiesMoveWholeDwords)
{
   for (uint32_t i = 0; i < 64; i++)
      words()[i] = 0x01010101u * (i + 1);
   // Copies of 4, 6, 8, 13 and 0 bytes, each to its own place at 0x400 + 64 n.
   const uint32_t sizes[] = {4, 6, 8, 13, 0};
   for (uint32_t n = 0; n < 5; n++)
      ops.copy(&cmd->batch, device, data, 0x400 + 64 * n, data, 4 * n, sizes[n]);
   const korva_sim_exec_record r = run();
   for (uint32_t n = 0; n < 5; n++) {
      const uint32_t moved = (sizes[n] + 3) / 4; // a 6-byte copy moves two dwords
      for (uint32_t d = 0; d < 16; d++)
         EXPECT_EQ(words()[(0x400 + 64 * n) / 4 + d], d < moved ? 0x01010101u * (n + d + 1) : 0u)
            << "size " << sizes[n] << " dword " << d;
   }
   // Generation 8 copies memory to memory, 7.5 through REG0, 7 through 0x2440.
   size_t copies = 0, loads = 0;
   for (const korva_sim_cs_packet &p : r.walk.packets) {
      copies += strcmp(p.name, "MI_COPY_MEM_MEM") == 0;
      loads += strcmp(p.name, "MI_LOAD_REGISTER_MEM") == 0;
   }
   EXPECT_EQ(copies, verx10 >= 80 ? 9u : 0u);
   EXPECT_EQ(loads, verx10 >= 80 ? 0u : 9u);
   if (verx10 == 75) {
      EXPECT_EQ(reg64(r, KORVA_MI_GPR_BASE), 0x01010101ull * 7);
   } else if (verx10 == 70) {
      EXPECT_EQ(reg64(r, OZK_3DPRIM_BASE_VERTEX) & 0xffffffffu, 0x01010101ull * 7);
   }
}

// A colour image whose plane has a fast-clear state at 0x800 of the data BO.
struct fast_clear_image {
   ozk_image_obj image = {};
   explicit fast_clear_image(ozk_kernel_bo *bo)
   {
      image.vk.aspects = VK_IMAGE_ASPECT_COLOR_BIT;
      image.n_planes = 1;
      image.bindings[OZK_IMAGE_BINDING_MAIN].address = {bo, 0};
      image.planes[0].fast_clear_memory_range = {OZK_IMAGE_BINDING_MAIN, 0x800, 64, 64};
   }
};

TEST_P(MiPredicate, SingleSampleResolvePredicate)
{
   fast_clear_image img(data);
   const uint32_t word = (0x800 + ozk_fast_clear_type_offset(device->qsf_dev)) / 4;
   for (uint32_t kind : {0u, 1u, 2u}) {
      restart();
      words()[word] = kind;
      ops.color_predicate(cmd, &img.image, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0);
      predicated_draw();
      const char *before = cmd->batch.next;
      ops.color_predicate(cmd, &img.image, VK_IMAGE_ASPECT_COLOR_BIT, 1, 0);
      ops.color_predicate(cmd, &img.image, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1);
      EXPECT_EQ(cmd->batch.next, before) << "only level 0, layer 0 writes commands";
      predicated_draw();
      const korva_sim_exec_record r = run();
      EXPECT_EQ(executed(r), (std::vector<bool>{kind != 0, kind != 0}));
      EXPECT_EQ(words()[word], 0u);
   }
}

TEST_P(MiPredicate, MultisampleResolvePredicate)
{
   if (!ops.msaa_predicate)
      GTEST_SKIP() << "needs MI_MATH";
   fast_clear_image img(data);
   const uint32_t word = (0x800 + ozk_fast_clear_type_offset(device->qsf_dev)) / 4;
   for (uint32_t threshold : {0u, 1u, 2u}) {
      for (uint32_t kind : {0u, 1u, 2u, 3u}) {
         restart();
         words()[word] = kind;
         ops.msaa_predicate(cmd, &img.image, VK_IMAGE_ASPECT_COLOR_BIT, threshold);
         predicated_draw();
         const korva_sim_exec_record r = run();
         EXPECT_EQ(executed(r), (std::vector<bool>{kind > threshold}))
            << "threshold " << threshold << " kind " << kind;
         EXPECT_EQ(words()[word], kind > threshold ? 0u : kind);
         if (threshold == 0) {
            size_t lri_of_threshold = 0;
            for (const korva_sim_cs_packet &p : r.walk.packets)
               lri_of_threshold += strcmp(p.name, "MI_LOAD_REGISTER_IMM") == 0 && p.dwords == 5;
            EXPECT_EQ(lri_of_threshold, 1u) << "only the zero of predicate source 1";
         }
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Generations, MiPredicate, ::testing::ValuesIn(genx_cases), genx_case_name);

} // namespace
