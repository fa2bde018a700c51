// Pipeline barriers and layout transitions of each generation: access masks to flush and
// invalidate bits, depth layout changes to HiZ operations, colour transitions to auxiliary-surface
// initialisation and predicated resolves with the fast-clear state they write, run by korva-sim;
// and the generation-8 vertex-fetch cache ranges.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "genx_image_fixture.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/vulkan_quarn/batch/ozk_pipe_flush.h"

namespace {

// Each access bit alone, as source and as destination, on generations 7.5 and 8.
TEST(BarrierAccess, MasksBecomeFlushAndInvalidateBits)
{
   const struct {
      uint64_t access;
      uint32_t src75, src8, dst;
   } rows[] = {
      {VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT, 0, 0, 0x100078},
      {VK_ACCESS_2_INDEX_READ_BIT, 0, 0, 0x10},
      {VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT, 0, 0, 0x10},
      {VK_ACCESS_2_UNIFORM_READ_BIT, 0, 0, 0x408},
      {VK_ACCESS_2_INPUT_ATTACHMENT_READ_BIT, 0, 0, 0x400},
      {VK_ACCESS_2_SHADER_READ_BIT, 0, 0, 0x408},
      {VK_ACCESS_2_SHADER_WRITE_BIT, 0x15000, 0x14000, 0},
      {VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT, 0, 0, 0},
      {VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, 0x1000, 0x1000, 0},
      {VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT, 0, 0, 0},
      {VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, 0x1, 0x1, 0},
      {VK_ACCESS_2_TRANSFER_READ_BIT, 0, 0, 0x400},
      {VK_ACCESS_2_TRANSFER_WRITE_BIT, 0x1001, 0x1001, 0},
      {VK_ACCESS_2_HOST_READ_BIT, 0, 0, 0x15061},
      {VK_ACCESS_2_HOST_WRITE_BIT, 0x1015c7d, 0x1015c7d, 0},
      {VK_ACCESS_2_MEMORY_READ_BIT, 0, 0, 0x1004c1c},
      {VK_ACCESS_2_MEMORY_WRITE_BIT, 0x15061, 0x15061, 0x15061},
      {VK_ACCESS_2_CONDITIONAL_RENDERING_READ_BIT_EXT, 0, 0, 0x100060},
      {VK_ACCESS_2_TRANSFORM_FEEDBACK_WRITE_BIT_EXT, 0x100000, 0x100000, 0x40},
      {VK_ACCESS_2_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT, 0, 0, 0x100060},
      {VK_ACCESS_2_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT, 0x100000, 0x100000, 0},
      {VK_ACCESS_2_SHADER_SAMPLED_READ_BIT, 0, 0, 0x400},
      {VK_ACCESS_2_SHADER_STORAGE_READ_BIT, 0, 0, 0},
      {VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, 0x15000, 0x14000, 0},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(ozk_access_flush_bits(r.access, 75), r.src75) << std::hex << r.access;
      EXPECT_EQ(ozk_access_flush_bits(r.access, 70), r.src75) << std::hex << r.access;
      EXPECT_EQ(ozk_access_flush_bits(r.access, 80), r.src8) << std::hex << r.access;
      EXPECT_EQ(ozk_access_invalidate_bits(r.access), r.dst) << std::hex << r.access;
   }
   // The invalidate mask holds the HDC flush bit, as the derived masks do.
   EXPECT_TRUE(OZK_PIPE_INVALIDATE_BITS & OZK_PIPE_HDC_PIPELINE_FLUSH);
}

class Transitions : public genx_image_fixture {};

// The once-per-process performance warnings: with "perf" set, of many recording threads that
// race for one, exactly one reports it; without "perf" none does and the flag stays clear.
TEST_P(Transitions, PerformanceWarningsAreReportedOnce)
{
   korva_debug_init_once();
   const uint32_t word = KORVA_DEBUG_PERF / 32, bit = 1u << (KORVA_DEBUG_PERF % 32);
   const uint32_t saved = korva_debug_flags[word];
   for (bool perf : {false, true}) {
      korva_debug_flags[word] = perf ? saved | bit : saved & ~bit;
      std::atomic<bool> said{false};
      std::atomic<int> reported{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; t++)
         threads.emplace_back([&] {
            for (int i = 0; i < 100; i++)
               reported += ozk_genx_perf_warn_once(&said, &device->vk.base, __LINE__, "once");
         });
      for (std::thread &t : threads)
         t.join();
      EXPECT_EQ(reported.load(), perf ? 1 : 0);
      EXPECT_EQ(said.load(), perf);
   }
   korva_debug_flags[word] = saved;
}

// A barrier only adds pending bits; one whose masks map to nothing writes and adds nothing.
TEST_P(Transitions, BarrierAddsPendingBitsOnly)
{
   VkMemoryBarrier2 m = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
   m.srcAccessMask = VK_ACCESS_2_SHADER_WRITE_BIT;
   m.dstAccessMask = VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;
   VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
   dep.memoryBarrierCount = 1;
   dep.pMemoryBarriers = &m;
   const char *before = cmd->batch.next;
   cmd->state.pending_pipe_bits = 0;
   io.barrier(handle(cmd), &dep);
   EXPECT_EQ(cmd->batch.next, before);
   EXPECT_EQ(cmd->state.pending_pipe_bits,
             (verx10 >= 80 ? 0x14000u : 0x15000u) | 0x100078u);
   cmd->state.pending_pipe_bits = 0;
   m.srcAccessMask = VK_ACCESS_2_SHADER_READ_BIT;
   m.dstAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT;
   io.barrier(handle(cmd), &dep);
   EXPECT_EQ(cmd->state.pending_pipe_bits, 0u);
   EXPECT_EQ(cmd->batch.next, before);
}

// Depth layout changes: into a state where the depth surface is valid from one where it is not,
// a full resolve; out of the state where the HiZ data is invalid, an ambiguate; else nothing.
TEST_P(Transitions, DepthLayoutChangesRunHizOperations)
{
   ozk_image_obj *img =
      image(image_info(VK_FORMAT_D16_UNORM, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                               VK_IMAGE_USAGE_SAMPLED_BIT));
   // The decisions for a depth plane that carries HiZ. Its HiZ surface has no memory, so the
   // engine's operations are only recorded here, not executed.
   img->planes[0].aux_usage = QSF_AUX_USAGE_HIZ;
   rec.execute = false;
   const VkImageLayout layouts[] = {VK_IMAGE_LAYOUT_UNDEFINED,
                                    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                    VK_IMAGE_LAYOUT_GENERAL};
   const korva_device_info *info = device->info;
   for (VkImageLayout from : layouts) {
      for (VkImageLayout to : layouts) {
         const uint32_t a = ozk_aux_state_for_layout(info, img, VK_IMAGE_ASPECT_DEPTH_BIT, from);
         const uint32_t b = ozk_aux_state_for_layout(info, img, VK_IMAGE_ASPECT_DEPTH_BIT, to);
         uint32_t want = 0;
         if (b >= 5 && a < 5)
            want = QSF_AUX_OP_FULL_RESOLVE;
         else if (a == 7 && b != 7)
            want = QSF_AUX_OP_AMBIGUATE;
         calls.clear();
         io.depth_change(cmd, img, 2, 3, from, to);
         if (want == 0) {
            EXPECT_TRUE(calls.empty()) << from << " -> " << to;
            continue;
         }
         // One operation for each layer of the range.
         const uint32_t op = want == QSF_AUX_OP_FULL_RESOLVE ? BLORP_OP_HIZ_RESOLVE
                                                             : BLORP_OP_HIZ_AMBIGUATE;
         ASSERT_EQ(kinds(), std::vector<uint32_t>(3, op)) << from << " -> " << to;
         for (uint32_t i = 0; i < 3; i++) {
            const blorp_params &p = calls[i].params;
            EXPECT_EQ(p.hiz_op, want) << from << " -> " << to;
            EXPECT_EQ(p.depth.view.base_level, 0u);
            EXPECT_EQ(p.depth.view.base_array_layer, 2u + i);
            EXPECT_EQ(p.num_layers, 1u);
         }
      }
   }
   // Through a barrier of a 3D-free image: the layer range, whole.
   calls.clear();
   barrier(image_barrier(img, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                         VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL));
   rec.execute = true;
   ASSERT_EQ(calls.size(), 1u);
   EXPECT_EQ(calls[0].params.hiz_op, (uint32_t)QSF_AUX_OP_AMBIGUATE);
   EXPECT_EQ(calls[0].params.num_layers, 1u);
   img->planes[0].aux_usage = QSF_AUX_USAGE_NONE;
}

// From undefined content a compressed colour image gets a zero clear colour and fast-clear kind
// and is ambiguated level by level; a promised fast clear leaves level 0 layer 0 out.
TEST_P(Transitions, ColourInitialisationWritesTheFastClearState)
{
   uint8_t *mem = nullptr;
   ozk_image_obj *img = image(image_info(VK_FORMAT_R8G8B8A8_UNORM,
                                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                            VK_IMAGE_USAGE_SAMPLED_BIT,
                                         1, 2, 3),
                              &mem);
   ASSERT_NE(mem, nullptr);
   if (img->planes[0].aux_usage == QSF_AUX_USAGE_NONE)
      GTEST_SKIP() << "no compression surface";
   const ozk_image_memory_range &state = img->planes[0].fast_clear_memory_range;
   ASSERT_NE(state.size, 0u);
   uint32_t *colour = (uint32_t *)(mem + state.offset);
   uint32_t *kind = (uint32_t *)(mem + state.offset + ozk_fast_clear_type_offset(device->qsf_dev));
   *colour = *kind = 0xffffffff;
   barrier(image_barrier(img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
   run();
   EXPECT_EQ(*colour, verx10 >= 75 ? 0x09770000u : 0u);
   EXPECT_EQ(*kind, 0u);
   // Ambiguation goes layer by layer: three layers of each of the two levels, each drawing
   // zeros over its own part of the CCS.
   ASSERT_EQ(kinds(), std::vector<uint32_t>(6, BLORP_OP_CCS_AMBIGUATE)) << rec.describe();
   for (uint32_t i = 0; i < 6; i++) {
      EXPECT_EQ(calls[i].params.num_layers, 1u);
      EXPECT_EQ(calls[i].color().u32[0], 0u);
   }
   const std::vector<blit_exec_op> all_layers = calls;

   restart();
   calls.clear();
   io.transition(cmd, img, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 3, VK_IMAGE_LAYOUT_UNDEFINED,
                 VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_QUEUE_FAMILY_IGNORED,
                 VK_QUEUE_FAMILY_IGNORED, true);
   // The same parts of the CCS as layers 1 and 2 of level 0 above.
   ASSERT_EQ(calls.size(), 2u) << "layer 0 is left to the promised fast clear";
   for (uint32_t i = 0; i < 2; i++) {
      EXPECT_EQ(calls[i].params.dst.addr.offset, all_layers[1 + i].params.dst.addr.offset);
      EXPECT_EQ(calls[i].params.y0, all_layers[1 + i].params.y0);
      EXPECT_EQ(calls[i].params.x0, all_layers[1 + i].params.x0);
   }
   run();

   // The same layout on both sides (and no ownership change) is nothing at all.
   restart();
   calls.clear();
   const char *before = cmd->batch.next;
   io.transition(cmd, img, VK_IMAGE_ASPECT_COLOR_BIT, 0, 2, 0, 3,
                 VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                 VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, false);
   EXPECT_EQ(cmd->batch.next, before);
   EXPECT_TRUE(calls.empty());
}

// From undefined content a multisampled image's MCS is defined by a fast clear of the layers,
// unless a fast clear is promised.
TEST_P(Transitions, McsInitialisationIsAFastClear)
{
   ozk_image_obj *img = image(image_info(VK_FORMAT_R8G8B8A8_UNORM,
                                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 4, 1, 2));
   if (img->planes[0].aux_usage != QSF_AUX_USAGE_MCS)
      GTEST_SKIP() << "no MCS";
   for (bool promise : {false, true}) {
      calls.clear();
      io.transition(cmd, img, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 2, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_QUEUE_FAMILY_IGNORED,
                    VK_QUEUE_FAMILY_IGNORED, promise);
      if (promise) {
         EXPECT_TRUE(calls.empty());
         continue;
      }
      ASSERT_EQ(kinds(), std::vector<uint32_t>{BLORP_OP_MCS_COLOR_CLEAR}) << rec.describe();
      EXPECT_EQ(calls[0].first_layer(), 0u);
      EXPECT_EQ(calls[0].layer_count(), 2u);
   }
   run();
}

// Into a layout with fewer fast clears: predicated resolves of every slice in range, bracketed
// by render-target flushes with end-of-pipe synchronisation; the predicate resets the kind word.
TEST_P(Transitions, ColourResolvesArePredicated)
{
   uint8_t *mem = nullptr;
   ozk_image_obj *img = image(image_info(VK_FORMAT_R8G8B8A8_UNORM,
                                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                            VK_IMAGE_USAGE_SAMPLED_BIT,
                                         1, 1, 2),
                              &mem);
   ASSERT_NE(mem, nullptr);
   if (img->planes[0].aux_usage == QSF_AUX_USAGE_NONE)
      GTEST_SKIP() << "no compression surface";
   const korva_device_info *info = device->info;
   if (ozk_fast_clear_kind_for_layout(info, img, VK_IMAGE_ASPECT_COLOR_BIT,
                                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) >=
       ozk_fast_clear_kind_for_layout(info, img, VK_IMAGE_ASPECT_COLOR_BIT,
                                      VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL))
      GTEST_SKIP() << "no fewer fast clears";
   uint32_t *kind = (uint32_t *)(mem + img->planes[0].fast_clear_memory_range.offset +
                                 ozk_fast_clear_type_offset(device->qsf_dev));
   *kind = 2;
   cmd->state.pending_pipe_bits = 0;
   barrier(image_barrier(img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                         VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL));
   EXPECT_EQ(cmd->state.pending_pipe_bits & 0x201000u, 0x201000u);
   // Each layer's resolve is followed by the ambiguate of that layer, as these generations
   // keep no compressed blocks after a resolve.
   const bool full = img->planes[0].aux_usage == QSF_AUX_USAGE_CCS_D;
   const uint32_t resolve = full ? BLORP_OP_CCS_RESOLVE : BLORP_OP_CCS_PARTIAL_RESOLVE;
   const auto resolves = rec.of_op(resolve);
   ASSERT_EQ(resolves.size(), 2u) << rec.describe();
   for (uint32_t layer = 0; layer < 2; layer++) {
      EXPECT_EQ(resolves[layer].params.fast_clear_op,
                full ? (uint32_t)QSF_AUX_OP_FULL_RESOLVE : (uint32_t)QSF_AUX_OP_PARTIAL_RESOLVE);
      EXPECT_EQ(resolves[layer].first_layer(), layer);
      EXPECT_EQ(resolves[layer].layer_count(), 1u);
      EXPECT_TRUE(resolves[layer].batch_flags & 0x2) << "predicated";
   }
   EXPECT_EQ(rec.of_op(BLORP_OP_CCS_AMBIGUATE).size(), 2u) << rec.describe();
   const korva_sim_exec_record r = run();
   EXPECT_EQ(count_of(r, "MI_PREDICATE"), 1u) << "only level 0 layer 0 carries the kind word";
   EXPECT_EQ(*kind, 0u);
}

// Generation 8 with fixed addresses: bound ranges are 64-byte granular, a used span above 4 GiB
// asks for a stalled vertex-fetch invalidation, and applying it starts the used ranges afresh.
TEST_P(Transitions, VertexFetchRanges)
{
   const bool tracked = verx10 >= 80 && !device->physical->use_relocations;
   cmd->state.pending_pipe_bits = 0;
   io.note_vb(cmd, 0, {nullptr, 0x7f}, 1);
   if (!tracked) {
      io.note_vb(cmd, 0, {nullptr, 0x100000000ull}, 0x40);
      EXPECT_EQ(cmd->state.pending_pipe_bits, 0u);
      EXPECT_EQ(cmd->state.vb_bound_ranges[0].end, 0u) << "nothing is kept";
      return;
   }
   EXPECT_EQ(cmd->state.vb_bound_ranges[0].start, 0x40u);
   EXPECT_EQ(cmd->state.vb_bound_ranges[0].end, 0x80u);
   io.note_vb(cmd, 0, {nullptr, 0}, 0x40);
   EXPECT_EQ(cmd->state.vb_dirty_ranges[0].start, 0u);
   // Exactly 4 GiB is still fine.
   io.note_vb(cmd, 0, {nullptr, 0x100000000ull - 0x40}, 0x40);
   EXPECT_EQ(cmd->state.pending_pipe_bits, 0u);
   io.note_vb(cmd, 0, {nullptr, 0x100000000ull}, 0x40);
   EXPECT_EQ(cmd->state.pending_pipe_bits, 0x100010u);
   EXPECT_EQ(cmd->state.vb_dirty_ranges[0].end, 0x100000040ull);
   // A size of 0 empties the bound range and asks nothing.
   cmd->state.pending_pipe_bits = 0;
   io.note_vb(cmd, -1, {nullptr, 0x1000}, 0);
   EXPECT_EQ(cmd->state.ib_bound_range.start, cmd->state.ib_bound_range.end);
   EXPECT_EQ(cmd->state.pending_pipe_bits, 0u);
   // The stalled invalidation empties the used ranges; bound ones stay.
   cmd->state.pending_pipe_bits = 0x100010;
   ops.flush_pending(cmd);
   EXPECT_EQ(cmd->state.vb_dirty_ranges[0].start, cmd->state.vb_dirty_ranges[0].end);
   EXPECT_EQ(cmd->state.vb_bound_ranges[0].start, 0x100000000ull);
   io.note_vb(cmd, 0, {nullptr, 0x100000000ull}, 0x40);
   EXPECT_EQ(cmd->state.vb_dirty_ranges[0].start, 0x100000000ull);
   EXPECT_EQ(cmd->state.pending_pipe_bits, 0u);
   run();
}

INSTANTIATE_TEST_SUITE_P(Generations, Transitions, ::testing::ValuesIn(genx_cases),
                         genx_case_name);

} // namespace
