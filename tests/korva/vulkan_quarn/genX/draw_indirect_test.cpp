// The indirect and indirect-count draws of each generation on korva-sim: the records the draws
// capture from GPU memory (instance counts times the view count, or on generation 7 one draw per
// view), strides, record addresses past 4 GiB, and the draws the count predicate lets run, with
// and without conditional rendering and multiview.
#include "draw_fixture.h"
#include "korva/vulkan_quarn/genX/genX_entrypoints.h"
#include "korva/vulkan_quarn/genX/genX_pipeline.h"

namespace {

class DrawIndirect : public draw_fixture {
 public:
   // The device memory of the buffers made by mapped_buffer, mapped.
   std::vector<void *> maps;

   ozk_buffer_obj *mapped_buffer(VkDeviceSize size, void **map)
   {
      ozk_buffer_obj *b = buffer(size, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
      EXPECT_EQ(dfn<PFN_vkMapMemory>("vkMapMemory")(vk_device, memories.back(), 0, VK_WHOLE_SIZE,
                                                    0, map),
                VK_SUCCESS);
      memset(*map, 0, size);
      return b;
   }

   void draw_indirect(ozk_buffer_obj *b, VkDeviceSize offset, uint32_t count, uint32_t stride,
                      bool indexed)
   {
      auto fn = indexed ? (verx10 == 70   ? gfx7_CmdDrawIndexedIndirect
                           : verx10 == 75 ? gfx75_CmdDrawIndexedIndirect
                                          : gfx8_CmdDrawIndexedIndirect)
                        : (verx10 == 70   ? gfx7_CmdDrawIndirect
                           : verx10 == 75 ? gfx75_CmdDrawIndirect
                                          : gfx8_CmdDrawIndirect);
      fn(cb(), h(b), offset, count, stride);
   }

   void draw_indirect_count(ozk_buffer_obj *b, ozk_buffer_obj *counts, VkDeviceSize count_offset,
                            uint32_t max, uint32_t stride, bool indexed)
   {
      auto fn = indexed ? (verx10 == 70   ? gfx7_CmdDrawIndexedIndirectCount
                           : verx10 == 75 ? gfx75_CmdDrawIndexedIndirectCount
                                          : gfx8_CmdDrawIndexedIndirectCount)
                        : (verx10 == 70   ? gfx7_CmdDrawIndirectCount
                           : verx10 == 75 ? gfx75_CmdDrawIndirectCount
                                          : gfx8_CmdDrawIndirectCount);
      fn(cb(), h(b), 0, h(counts), count_offset, max, stride);
   }

   // The first n words of what vertex buffer 32 of a draw points at in dynamic state.
   std::vector<uint32_t> draw_buffer_words(const korva_sim_cs_draw &d, uint32_t n)
   {
      const std::vector<uint32_t> vb = d.gfx->vertex_buffers.at(32);
      const uint64_t address = verx10 >= 80 ? vb[1] | (uint64_t)vb[2] << 32 : vb[1];
      ozk_block_arena *arena = &device->dynamic_state_pool.arena;
      const uint64_t base = ozk_bo_unwrap(arena->current_bo)->offset;
      const auto *w = (const uint32_t *)ozk_block_arena_cpu_ptr(arena, (int32_t)(address - base));
      return std::vector<uint32_t>(w, w + n);
   }

   void begin_condition(ozk_buffer_obj *b, VkDeviceSize offset)
   {
      VkConditionalRenderingBeginInfoEXT info = {
         VK_STRUCTURE_TYPE_CONDITIONAL_RENDERING_BEGIN_INFO_EXT};
      info.buffer = h(b);
      info.offset = offset;
      auto fn = verx10 == 70   ? gfx7_CmdBeginConditionalRenderingEXT
                : verx10 == 75 ? gfx75_CmdBeginConditionalRenderingEXT
                               : gfx8_CmdBeginConditionalRenderingEXT;
      fn(cb(), &info);
   }
};

// Each draw captures its record as the GPU finds it, the instance count multiplied by the view
// count on the GPU from generation 7.5 on. Generation 7 draws each record once per view, with the
// record's own instance count and {draw index, view} in vertex buffer 32.
TEST_P(DrawIndirect, RecordsWithViewCounts)
{
   void *map = nullptr;
   ozk_buffer_obj *b = mapped_buffer(4096, &map);
   auto *words = (uint32_t *)map;
   for (uint32_t i = 0; i < 4; i++) {
      uint32_t *r = words + 8 * i; // 32-byte stride
      r[0] = 3 + i;                // vertex / index count
      r[1] = 2 + i;                // instance count
      r[2] = 10 * i;               // first vertex / first index
      r[3] = (uint32_t)(-(int32_t)i); // first instance / vertex offset
      r[4] = 100 + i;              // first instance (indexed)
   }
   for (uint32_t views : {1u, 2u, 3u, 4u, 6u, 8u}) {
      SCOPED_TRACE(views);
      restart();
      gp.view_count = views;
      bind();
      draw_indirect(b, 0, 4, 32, false);
      draw_indirect(b, 0, 4, 32, true);
      draw_indirect(b, 0, 3, 0, false);
      draw_indirect(b, 64, 0, 32, false);
      const korva_sim_exec_record r = run();
      const uint32_t per_record = verx10 == 70 ? views : 1;
      const uint32_t multiplier = verx10 >= 75 ? views : 1;
      ASSERT_EQ(r.draws.size(), 11u * per_record);
      for (uint32_t i = 0; i < 11 * per_record; i++) {
         SCOPED_TRACE(i);
         const korva_sim_cs_draw &d = r.draws[i];
         const uint32_t k = i / per_record, view = i % per_record;
         const bool indexed = k >= 4 && k < 8;
         const uint32_t rec = k < 8 ? k % 4 : 0; // the stride-0 run repeats record 0
         EXPECT_TRUE(d.indirect);
         EXPECT_TRUE(d.executed);
         EXPECT_EQ(d.indexed, indexed);
         EXPECT_EQ(d.vertex_count, 3 + rec);
         EXPECT_EQ(d.instance_count, (2 + rec) * multiplier);
         EXPECT_EQ(d.start_vertex, 10 * rec);
         EXPECT_EQ(d.base_vertex, indexed ? -(int32_t)rec : 0);
         EXPECT_EQ(d.start_instance, indexed ? 100 + rec : (uint32_t)(-(int32_t)rec));
         if (per_record > 1) {
            const std::vector<uint32_t> pair = draw_buffer_words(d, 2);
            EXPECT_EQ(pair, (std::vector<uint32_t>{k < 8 ? k % 4 : k - 8, view}))
               << "draw index and view";
         }
      }
   }
}

// Generation 7 draws a sparse view mask's views one by one in ascending order, for direct,
// multi and indirect draws alike, and its vertex elements read {draw index, view} from vertex
// buffer 32; the later generations draw once with the instances multiplied.
TEST_P(DrawIndirect, EachViewOfASparseMaskIsDrawnApartOnGeneration7)
{
   void *map = nullptr;
   ozk_buffer_obj *b = mapped_buffer(4096, &map);
   auto *words = (uint32_t *)map;
   words[0] = 6, words[1] = 4, words[2] = 0, words[3] = 0;
   gp.view_mask = 0b1010'0100;
   gp.view_count = 3;
   bind();
   draw(3, 2);
   const VkMultiDrawInfoEXT multi[2] = {{0, 3}, {3, 3}};
   draw_multi(2, multi, 5, 0, sizeof(VkMultiDrawInfoEXT));
   draw_indirect(b, 0, 1, 16, false);
   const korva_sim_exec_record r = run();
   const uint32_t per = verx10 == 70 ? 3 : 1;
   ASSERT_EQ(r.draws.size(), 4u * per);
   const uint32_t instances[4] = {2, 5, 5, 4};
   const uint32_t draw_index[4] = {0, 0, 1, 0};
   for (uint32_t i = 0; i < r.draws.size(); i++) {
      SCOPED_TRACE(i);
      const korva_sim_cs_draw &d = r.draws[i];
      EXPECT_EQ(d.instance_count, instances[i / per] * (verx10 == 70 ? 1 : 3));
      if (verx10 != 70)
         continue;
      const uint32_t views[3] = {2, 5, 7};
      EXPECT_EQ(draw_buffer_words(d, 2), (std::vector<uint32_t>{draw_index[i / per], views[i % per]}));
   }
   if (verx10 == 70) {
      // The element the vertex shader reads them through: vertex buffer 32, two 32-bit words.
      uint32_t storage[16] = {};
      ozk_batch_cursor batch = {};
      batch.start = batch.next = (char *)storage;
      batch.end = (char *)(storage + 16);
      gfx7_pack_vertex_elements(&gp, &batch, nullptr);
      EXPECT_EQ(storage[0], 0x78090001u) << "one element";
      EXPECT_EQ(storage[1], 32u << 26 | 1u << 25 | 0x87u << 16);
      EXPECT_EQ(storage[2], 0x11220000u);
   }
}

// Record addresses are 64-bit sums: a run whose records cross 4 GiB carries into the high
// address dword (generation 8's 48-bit loads).
TEST_P(DrawIndirect, RecordAddressesCarryPastFourGigabytes)
{
   if (verx10 < 80)
      GTEST_SKIP() << "32-bit addresses";
   ozk_buffer_obj far = {};
   far.vk.size = 1ull << 33;
   far.address = {nullptr, 0xffffffe0ull};
   bind();
   const char *start = cmd->batch.next;
   gfx8_CmdDrawIndirect(cb(), vk_obj_to_handle<VkBuffer>(&far), 0, 2, 32);
   std::vector<uint64_t> vertex_count_loads;
   for (auto *p = (const uint32_t *)start; p + 3 < (const uint32_t *)cmd->batch.next; p++)
      if (p[0] == 0x14800002 && p[1] == 0x2434)
         vertex_count_loads.push_back(p[2] | (uint64_t)p[3] << 32);
   EXPECT_EQ(vertex_count_loads, (std::vector<uint64_t>{0xffffffe0ull, 0x100000000ull}));
   cmd->batch.next = (char *)start; // the records are nowhere: nothing of it runs
}

// Indirect-count draws run exactly min(count, max) draws, and with conditional rendering
// (generations 7.5 and 8) none while the condition is 0; with multiview the count survives each
// draw's multiplication.
TEST_P(DrawIndirect, CountDrawsRunWhatTheCountAllows)
{
   void *map = nullptr;
   ozk_buffer_obj *b = mapped_buffer(4096, &map);
   auto *words = (uint32_t *)map;
   for (uint32_t i = 0; i < 8; i++) {
      words[4 * i] = 3;
      words[4 * i + 1] = 1;
   }
   const uint32_t max = 5;
   const uint32_t COUNT = 512, CONDITION = 520; // byte offsets of the count and the condition
   enum { OFF, ZERO, NONZERO };
   for (uint32_t views : {1u, 2u}) {
      for (int condition : {OFF, ZERO, NONZERO}) {
         if (condition != OFF && verx10 < 75)
            continue; // generation 7's count draws honour the count alone
         for (uint32_t count : {0u, 1u, 3u, max, max + 7}) {
            SCOPED_TRACE(testing::Message() << "views " << views << " condition " << condition
                                            << " count " << count);
            restart();
            words[COUNT / 4] = count;
            words[CONDITION / 4] = condition == ZERO ? 0 : 1;
            gp.view_count = views;
            bind();
            if (condition != OFF)
               begin_condition(b, CONDITION);
            draw_indirect_count(b, b, COUNT, max, 16, false);
            const korva_sim_exec_record r = run();
            const uint32_t per = verx10 == 70 ? views : 1; // generation 7: a draw per view
            ASSERT_EQ(r.draws.size(), max * per);
            const uint32_t runs = condition == ZERO ? 0 : std::min(count, max);
            for (uint32_t i = 0; i < max * per; i++) {
               EXPECT_EQ(r.draws[i].executed, i / per < runs) << i;
               EXPECT_EQ(r.draws[i].instance_count, verx10 >= 75 ? views : 1u) << i;
            }
         }
      }
   }
}

// A maximum of 0 still loads the count but draws nothing.
TEST_P(DrawIndirect, CountDrawsWithNoMaximum)
{
   void *map = nullptr;
   ozk_buffer_obj *b = mapped_buffer(4096, &map);
   bind();
   draw_indirect_count(b, b, 0, 0, 16, true);
   const korva_sim_exec_record r = run();
   EXPECT_TRUE(r.draws.empty());
   EXPECT_GE(count_in(names(r), "MI_LOAD_REGISTER_MEM"), 1u) << "the count";
}

// Byte-count draws: the vertex count of the integer oracle for every stride from 0 to 300 and
// random counters and offsets (a counter below its offset gives no vertex), within MI_MATH
// commands korva-sim accepts and three general-purpose registers.
TEST_P(DrawIndirect, ByteCountDrawsDivideOnTheGpu)
{
   void *map = nullptr;
   ozk_buffer_obj *b = mapped_buffer(8192, &map);
   auto *counters = (uint32_t *)map;
   auto byte_count = verx10 == 70   ? gfx7_CmdDrawIndirectByteCountEXT
                     : verx10 == 75 ? gfx75_CmdDrawIndirectByteCountEXT
                                    : gfx8_CmdDrawIndirectByteCountEXT;
   gp.view_count = 3;
   bind();
   uint64_t seed = 0x9e3779b97f4a7c15ull;
   auto next = [&]() {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return (uint32_t)(seed >> 33);
   };
   struct draw {
      uint32_t counter, offset, stride;
   };
   std::vector<draw> draws;
   for (uint32_t stride = 0; stride <= 300; stride++) {
      const uint32_t counter = next() % 5 == 0 ? next() : next() % 100000;
      const uint32_t offset = stride % 3 == 0 ? 0 : next() % 4 == 0 ? counter + 1 + next() % 64
                                                                      : next() % 256;
      draws.push_back({counter, offset, stride});
   }
   draws.push_back({100, 4, 12});
   draws.push_back({100, 100, 12});
   draws.push_back({0xffffffffu, 0, 7});
   for (size_t i = 0; i < draws.size(); i++) {
      counters[i] = draws[i].counter;
      byte_count(cb(), 2, 5, h(b), 4 * i, draws[i].offset, draws[i].stride);
   }
   const korva_sim_exec_record r = run();
   if (verx10 == 70) {
      EXPECT_TRUE(r.draws.empty()) << "generation 7 records nothing";
      return;
   }
   ASSERT_EQ(r.draws.size(), draws.size());
   for (size_t i = 0; i < draws.size(); i++) {
      const draw &d = draws[i];
      SCOPED_TRACE(testing::Message() << "counter " << d.counter << " offset " << d.offset
                                      << " stride " << d.stride);
      const uint32_t want =
         d.stride == 0 || d.counter < d.offset ? 0 : (d.counter - d.offset) / d.stride;
      EXPECT_EQ(r.draws[i].vertex_count, want);
      EXPECT_EQ(r.draws[i].instance_count, 6u) << "two instances of three views";
      EXPECT_EQ(r.draws[i].start_instance, 5u);
      EXPECT_EQ(r.draws[i].start_vertex, 0u);
   }
   for (uint32_t reg = 3; reg < 16; reg++)
      EXPECT_EQ(reg64(r, 0x2600 + 8 * reg), 0u) << "register " << reg;
}

INSTANTIATE_TEST_SUITE_P(Generations, DrawIndirect, ::testing::ValuesIn(genx_cases),
                         genx_case_name);

} // namespace
