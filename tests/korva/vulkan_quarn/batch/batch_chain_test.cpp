// Batch chains and secondary execution, walked the way the command streamer runs them: from the
// first block, following jumps by GPU address, carrying out quadword stores and stopping at a
// batch end.

#include <cstring>
#include <map>
#include <vector>

#include "../../vulkan/runtime/runtime_fixture.h"
#include "driver_fixture.h"
#include "korva/vulkan_quarn/batch/ozk_cmd_buffer.h"
#include "korva/vulkan_quarn/instance/ozk_physdev.h"

namespace {

const char gen8[] = "[device]\ndescription = vmr_gt2\n";
const char gen7[] = "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n";

constexpr uint32_t MARK = 0x7f000000;

class BatchChain : public device_fixture {
 protected:
   test_allocator alloc;
   vk_command_pool_obj pool = {};
   std::vector<ozk_cmdbuf *> cmds;

   ozk_cmdbuf *make(VkCommandBufferLevel level, VkCommandBufferUsageFlags usage = 0)
   {
      pool.alloc = alloc.cb;
      auto *cmd = (ozk_cmdbuf *)calloc(1, sizeof(ozk_cmdbuf));
      cmd->vk.pool = &pool;
      cmd->vk.level = level;
      cmd->device = device;
      cmd->usage_flags = usage;
      EXPECT_EQ(ozk_cmdbuf_batch_chain_init(cmd), VK_SUCCESS);
      cmds.push_back(cmd);
      return cmd;
   }
   void marks(ozk_cmdbuf *cmd, uint32_t first, uint32_t count)
   {
      for (uint32_t i = 0; i < count; i++) {
         uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, 1);
         ASSERT_NE(p, nullptr);
         *p = MARK | (first + i);
      }
   }
   void TearDown() override
   {
      for (ozk_cmdbuf *cmd : cmds) {
         ozk_cmdbuf_batch_chain_finish(cmd);
         free(cmd);
      }
      EXPECT_EQ(alloc.live, 0);
      device_fixture::TearDown();
   }

   // The marks a walk from the primary's first block meets, in order.
   std::vector<uint32_t> walk(ozk_cmdbuf *primary)
   {
      std::map<uint64_t, ozk_kernel_bo *> bos; // by GPU offset
      for (ozk_cmdbuf *cmd : cmds) {
         const auto *seen = (ozk_batch_block *const *)cmd->seen_blocks.data;
         for (uint32_t i = 0; i < util_growarray_count<ozk_batch_block *>(&cmd->seen_blocks); i++)
            bos[ozk_address_48(seen[i]->bo->offset)] = seen[i]->bo;
         vk_list_foreach(&cmd->blocks, ozk_batch_block, link, b)
            bos[ozk_address_48(b->bo->offset)] = b->bo;
      }
      auto find = [&](uint64_t address, uint64_t *within) -> ozk_kernel_bo * {
         auto it = bos.upper_bound(address);
         if (it == bos.begin())
            return nullptr;
         --it;
         if (address >= it->first + it->second->size)
            return nullptr;
         *within = address - it->first;
         return it->second;
      };
      std::vector<uint32_t> out;
      ozk_kernel_bo *bo = ozk_cmdbuf_first_block(primary)->bo;
      uint64_t pos = 0;
      for (int steps = 0; steps < 1 << 20; steps++) {
         const uint32_t *d = (const uint32_t *)((const char *)bo->map + pos);
         if (d[0] == OZK_MI_BATCH_BUFFER_END)
            return out;
         if ((d[0] & ~1u) == OZK_MI_BATCH_BUFFER_START) {
            const uint64_t target = d[1] | (uint64_t)(d[2] & 0xffff) << 32;
            bo = find(target, &pos);
            if (!bo) {
               ADD_FAILURE() << "a jump to 0x" << std::hex << target;
               return out;
            }
            continue;
         }
         if (d[0] == OZK_MI_STORE_DATA_IMM_QW) {
            uint64_t within;
            ozk_kernel_bo *dst = find(d[1] | (uint64_t)(d[2] & 0xffff) << 32, &within);
            if (!dst) {
               ADD_FAILURE() << "a store outside every batch";
               return out;
            }
            memcpy((char *)dst->map + within, d + 3, 8);
            pos += 20;
            continue;
         }
         if (d[0] != OZK_MI_NOOP)
            out.push_back(d[0] & ~MARK);
         pos += 4;
      }
      ADD_FAILURE() << "the walk does not end";
      return out;
   }
};

TEST_F(BatchChain, ChainedBlocksDoubleUpTo16MiB)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ozk_cmdbuf *cmd = make(VK_COMMAND_BUFFER_LEVEL_PRIMARY, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT);
   marks(cmd, 0, 20000); // 80 000 bytes
   ozk_cmdbuf_close_batch_chain(cmd);
   EXPECT_EQ(cmd->batch.status, VK_SUCCESS);
   std::vector<uint64_t> sizes;
   vk_list_foreach(&cmd->blocks, ozk_batch_block, link, b) sizes.push_back(b->bo->size);
   EXPECT_EQ(sizes, (std::vector<uint64_t>{8192, 8192, 16384, 32768, 65536}));
   EXPECT_EQ(util_growarray_count<ozk_batch_block *>(&cmd->seen_blocks), 5u);
   EXPECT_TRUE(ozk_cmdbuf_first_block(cmd)->chained);
   EXPECT_EQ(walk(cmd), range(0, 20000));
   // The last block ends in a batch end and an even length.
   EXPECT_EQ(ozk_cmdbuf_last_block(cmd)->length % 8, 0u);
   EXPECT_EQ(*cmd->batch_end, OZK_MI_BATCH_BUFFER_END);

   ozk_cmdbuf_batch_chain_reset(cmd);
   EXPECT_EQ(sizes.size() > 1 && cmd->blocks.next == cmd->blocks.prev, true);
   EXPECT_EQ(cmd->total_batch_size, 8192u);
   EXPECT_EQ(util_growarray_count<ozk_batch_block *>(&cmd->seen_blocks), 1u);
   marks(cmd, 7, 3);
   ozk_cmdbuf_close_batch_chain(cmd);
   EXPECT_EQ(walk(cmd), range(7, 3));
}

// A primary that is not simultaneous-use ends in a jump to its own block, which submission
// points at the next command buffer; an odd length gets a no-op.
TEST_F(BatchChain, ClosingAPrimary)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ozk_cmdbuf *chained = make(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
   marks(chained, 0, 1);
   ozk_cmdbuf_close_batch_chain(chained);
   EXPECT_EQ(chained->batch_end[0], OZK_MI_BATCH_BUFFER_START | 1);
   EXPECT_EQ(chained->batch_end[1], (uint32_t)ozk_cmdbuf_first_block(chained)->bo->offset);
   EXPECT_TRUE(ozk_cmdbuf_last_block(chained)->chained);
   EXPECT_EQ(ozk_cmdbuf_last_block(chained)->length, 16u); // 4 + 12
   ozk_cmdbuf *ended = make(VK_COMMAND_BUFFER_LEVEL_PRIMARY, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT);
   marks(ended, 0, 2);
   ozk_cmdbuf_close_batch_chain(ended);
   EXPECT_EQ(ozk_cmdbuf_last_block(ended)->length, 16u); // 8 + end + no-op
   EXPECT_EQ(ended->batch_end[1], OZK_MI_NOOP);
}

// Before generation 8 a single block grows and is copied; secondaries are copied into it.
TEST_F(BatchChain, Generation7GrowsInPlace)
{
   ASSERT_EQ(make_device(gen7), VK_SUCCESS);
   ASSERT_FALSE(device->can_chain_batches);
   ozk_cmdbuf *primary = make(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
   marks(primary, 0, 5000);
   EXPECT_TRUE(primary->blocks.next == primary->blocks.prev);
   EXPECT_EQ(ozk_cmdbuf_first_block(primary)->bo->size, 32768u);
   ozk_cmdbuf *secondary = make(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
   marks(secondary, 100000, 9000);
   ozk_cmdbuf_close_batch_chain(secondary);
   EXPECT_EQ(secondary->exec_mode, OZK_EXEC_GROW_AND_COPY);
   ozk_cmdbuf_splice_secondary(primary, secondary);
   marks(primary, 5000, 10);
   ozk_cmdbuf_close_batch_chain(primary);
   EXPECT_EQ(primary->batch.status, VK_SUCCESS);
   EXPECT_TRUE(primary->blocks.next == primary->blocks.prev);
   EXPECT_GE(ozk_cmdbuf_first_block(primary)->bo->size, 4u * (5000 + 9000 + 10));
   EXPECT_EQ(*primary->batch_end, OZK_MI_BATCH_BUFFER_END); // relocation mode never chains
   EXPECT_EQ(walk(primary), cat(cat(range(0, 5000), range(100000, 9000)), range(5000, 10)));
}

// The four ways a generation-8 secondary runs inside a primary, each walked.
TEST_F(BatchChain, SecondaryExecutionModes)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   const bool calls = device->physical->use_call_secondary;
   const struct {
      const char *name;
      bool calls;
      uint32_t dwords;
      VkCommandBufferUsageFlags usage;
      ozk_secondary_exec_mode mode;
   } rows[] = {
      {"inline copy", false, 25, 0, OZK_EXEC_INLINE_COPY},
      {"chain", false, 1250, 0, OZK_EXEC_CHAIN},
      {"chain across blocks", false, 5000, 0, OZK_EXEC_CHAIN},
      {"copy and chain", false, 1250, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT,
       OZK_EXEC_COPY_AND_CHAIN},
      {"copy and chain across blocks", false, 5000, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT,
       OZK_EXEC_COPY_AND_CHAIN},
      {"call and return", true, 1250, 0, OZK_EXEC_CALL_AND_RETURN},
      {"call and return across blocks", true, 5000, 0, OZK_EXEC_CALL_AND_RETURN},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      device->physical->use_call_secondary = r.calls;
      ozk_cmdbuf *secondary = make(VK_COMMAND_BUFFER_LEVEL_SECONDARY, r.usage);
      marks(secondary, 100000, r.dwords);
      ozk_cmdbuf_close_batch_chain(secondary);
      EXPECT_EQ(secondary->exec_mode, r.mode);
      ozk_cmdbuf *primary = make(VK_COMMAND_BUFFER_LEVEL_PRIMARY, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT);
      marks(primary, 0, 10);
      ozk_cmdbuf_splice_secondary(primary, secondary);
      marks(primary, 10, 10);
      const bool twice = r.mode != OZK_EXEC_CHAIN; // a chained secondary returns to one place
      if (twice) {
         ozk_cmdbuf_splice_secondary(primary, secondary);
         marks(primary, 20, 10);
      }
      ozk_cmdbuf_close_batch_chain(primary);
      EXPECT_EQ(primary->batch.status, VK_SUCCESS);
      std::vector<uint32_t> want = cat(cat(range(0, 10), range(100000, r.dwords)), range(10, 10));
      if (twice)
         want = cat(cat(want, range(100000, r.dwords)), range(20, 10));
      EXPECT_EQ(walk(primary), want);
      if (r.mode == OZK_EXEC_COPY_AND_CHAIN) { // the copies are the primary's own blocks
         EXPECT_GT(util_growarray_count<ozk_batch_block *>(&primary->seen_blocks),
                   util_growarray_count<ozk_batch_block *>(&secondary->seen_blocks) * 2);
      }
   }
   device->physical->use_call_secondary = calls;
}

TEST_F(BatchChain, BindingTablesAreCarvedFromBlocks)
{
   for (const char *scenario : {gen8, gen7}) {
      SCOPED_TRACE(scenario);
      ASSERT_EQ(make_device(scenario), VK_SUCCESS);
      ozk_cmdbuf *cmd = make(VK_COMMAND_BUFFER_LEVEL_PRIMARY);
      const uint32_t block = device->use_softpin ? 65536 : 4096;
      const ozk_state_slice *first = (const ozk_state_slice *)cmd->bt_blocks.data;
      const int32_t first_offset = first->offset;
      EXPECT_EQ(first->size, block);
      int32_t adjust = 0;
      ozk_state_slice bt = ozk_cmdbuf_reserve_binding_table(cmd, 5, &adjust);
      EXPECT_EQ(bt.offset, 0);
      EXPECT_EQ(bt.size, 32u);
      EXPECT_EQ(adjust, -first_offset);
      bt = ozk_cmdbuf_reserve_binding_table(cmd, 9, &adjust);
      EXPECT_EQ(bt.offset, 32);
      EXPECT_EQ(bt.size, 64u);
      const ozk_gpu_addr base = ozk_cmdbuf_surface_state_base(cmd);
      const ozk_state_heap *heap =
         device->use_softpin ? &device->binding_table_pool : &device->surface_state_pool;
      EXPECT_EQ(base.bo, heap->arena.current_bo);
      EXPECT_EQ((int64_t)base.offset, (int64_t)first_offset - heap->start_offset);
      // Full: an empty slice, then a new block.
      while (ozk_cmdbuf_reserve_binding_table(cmd, 8, &adjust).size)
         ;
      EXPECT_EQ(ozk_cmdbuf_grow_binding_tables(cmd), VK_SUCCESS);
      EXPECT_EQ(ozk_cmdbuf_reserve_binding_table(cmd, 8, &adjust).offset, 0);
      EXPECT_EQ(util_growarray_count<ozk_state_slice>(&cmd->bt_blocks), 2u);
      // A reset keeps the newest block only.
      ozk_cmdbuf_batch_chain_reset(cmd);
      EXPECT_EQ(util_growarray_count<ozk_state_slice>(&cmd->bt_blocks), 1u);
      EXPECT_EQ(cmd->next_bt.offset, 0);
      EXPECT_EQ(cmd->next_bt.size, block);
      for (ozk_cmdbuf *c : cmds) {
         ozk_cmdbuf_batch_chain_finish(c);
         free(c);
      }
      cmds.clear();
      dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
      vk_device = VK_NULL_HANDLE;
   }
}

} // namespace
