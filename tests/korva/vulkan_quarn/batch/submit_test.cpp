// Queue submission through the driver's entry points on korva-sim: runs of command buffers,
// the execbuffers they become, and the command streamer's walk of each batch. Commands are
// marked with MI_NOOPs carrying an identification number, which the walk records.

#include "cmdbuf_fixture.h"
#include "korva/vulkan_quarn/batch/ozk_queue_submit.h"

namespace {

using Submit = cmdbuf_fixture;

TEST_F(Submit, ThreeCommandBuffersAreOneExecbuffer)
{
   open(gen8);
   ozk_cmdbuf *a = recorded(1, 3), *b = recorded(10, 3), *c = recorded(20, 3);
   ASSERT_EQ(submit({a, b, c}), VK_SUCCESS);
   const auto log = korva_sim_exec_log();
   ASSERT_EQ(log.size(), 1u);
   const korva_sim_exec_record &r = log[0];
   EXPECT_FALSE(r.hung) << r.walk.error;
   EXPECT_EQ(walked_marks(r), cat(cat(range(1, 3), range(10, 3)), range(20, 3)));
   EXPECT_EQ(a->batch_end[0], OZK_MI_BATCH_BUFFER_START | 1);
   EXPECT_EQ(b->batch_end[0], OZK_MI_BATCH_BUFFER_START | 1);
   EXPECT_EQ(c->batch_end[0], OZK_MI_BATCH_BUFFER_END);
   EXPECT_NE(r.flags & KORVA_VEXA_EXEC_NO_RELOC, 0u) << "softpin needs no relocation";
   EXPECT_EQ(r.flags & 0x3f, 0u) << "the queue's engine: the first of the context's list";
   // The batch object is the last one listed; the workaround BO is listed too.
   EXPECT_EQ(r.objects.back().first, ozk_cmdbuf_first_block(a)->bo->handle);
   bool workaround = false;
   for (auto &o : r.objects)
      workaround |= o.first == device->workaround_bo->handle;
   EXPECT_TRUE(workaround);

   // Submitted again in another order, the jumps follow the new order.
   korva_sim_exec_log_clear();
   ASSERT_EQ(submit({c, a}), VK_SUCCESS);
   EXPECT_EQ(walked_marks(korva_sim_exec_log().at(0)), cat(range(20, 3), range(1, 3)));
}

TEST_F(Submit, SimultaneousUseCommandBuffersRunAlone)
{
   open(gen8);
   ozk_cmdbuf *a = recorded(1, 2), *s = recorded(10, 2, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT),
              *b = recorded(20, 2), *c = recorded(30, 2);
   ASSERT_EQ(submit({a, s, b, c}), VK_SUCCESS);
   const auto log = korva_sim_exec_log();
   ASSERT_EQ(log.size(), 3u);
   EXPECT_EQ(walked_marks(log[0]), range(1, 2));
   EXPECT_EQ(walked_marks(log[1]), range(10, 2));
   EXPECT_EQ(walked_marks(log[2]), cat(range(20, 2), range(30, 2)));
}

TEST_F(Submit, TheTrivialBatchRunsForAnEmptySubmission)
{
   open(gen8);
   ASSERT_EQ(submit({}), VK_SUCCESS);
   const auto log = korva_sim_exec_log();
   ASSERT_EQ(log.size(), 1u);
   ASSERT_EQ(log[0].walk.packets.size(), 1u);
   EXPECT_STREQ(log[0].walk.packets[0].name, "MI_BATCH_BUFFER_END");
   EXPECT_EQ(log[0].objects.back().first, device->trivial_batch_bo->handle);
   EXPECT_NE(log[0].flags & KORVA_VEXA_EXEC_FENCE_ARRAY, 0u) << "the fence's sync object";
}

TEST_F(Submit, AKernelFailureIsDeviceLoss)
{
   // Device creation's initial state is the first execbuffer; the test's is the second.
   open((std::string(gen8) + "[fault]\nrequest = EXECBUFFER\nerrno = EIO\nskip = 1\n").c_str());
   ozk_cmdbuf *a = recorded(1, 2);
   EXPECT_EQ(submit({a}, false), VK_ERROR_DEVICE_LOST);
   EXPECT_TRUE(vk_device_is_lost(&device->vk));
   EXPECT_EQ(submit({a}, false), VK_ERROR_DEVICE_LOST);
   EXPECT_TRUE(korva_sim_exec_log().empty());
}

TEST_F(Submit, AHangIsDeviceLoss)
{
   // The first execbuffer is device creation's initial state; the second is the test's.
   open((std::string(gen8) + "hang_exec = 2\n").c_str());
   ozk_cmdbuf *a = recorded(1, 2);
   EXPECT_EQ(submit({a}), VK_ERROR_DEVICE_LOST);
   EXPECT_TRUE(has_message("GPU hung on one of our command buffers"));
}

// Relocation mode: a store whose address the kernel or the driver patches, submitted twice so
// that the second time every address is known.
TEST_F(Submit, UserspaceRelocationOnAndOff)
{
   for (bool userspace : {true, false}) {
      SCOPED_TRACE(userspace ? "userspace relocation" : "kernel relocation");
      ozk_userspace_relocs_override(userspace);
      open(gen7);
      ASSERT_FALSE(device->use_softpin);
      ozk_kernel_bo *data;
      ASSERT_EQ(ozk_device_new_bo(device, "data", 4096, 0x4, 0, &data), VK_SUCCESS);
      ozk_cmdbuf *cmd = allocate();
      begin(cmd);
      marks(cmd, 1, 1);
      uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, 4);
      ASSERT_NE(p, nullptr);
      uint64_t address = 0;
      // Begin's state base address has relocations of its own before the store's.
      const uint32_t store_reloc = cmd->batch.relocations->count;
      ASSERT_EQ(ozk_reloc_table_add_address(cmd->batch.relocations, cmd->batch.alloc,
                                            (uint32_t)((char *)(p + 2) - cmd->batch.start), data,
                                            64, &address),
                VK_SUCCESS);
      p[0] = 0x10000002; // MI_STORE_DATA_IMM, one dword
      p[1] = 0;
      p[2] = (uint32_t)address;
      p[3] = 0xc0ffee;
      marks(cmd, 2, 1);
      end(cmd);
      // The first time no address is known and the kernel patches; the second time the
      // written address is wrong and its entry says so: the driver patches it when it may.
      korva_vexa_relocation_entry *entry = &cmd->batch.relocations->entries[store_reloc];
      const uint32_t relocations = cmd->batch.relocations->count;
      for (int round = 0; round < 2; round++) {
         SCOPED_TRACE(round);
         memset(data->map, 0, 4096);
         if (round == 1) {
            p[2] = 0;
            entry->presumed_offset = ~0ull;
         }
         ASSERT_EQ(submit({cmd}), VK_SUCCESS);
         const korva_sim_exec_record r = korva_sim_exec_log().back();
         EXPECT_FALSE(r.hung) << r.walk.error;
         EXPECT_EQ(walked_marks(r), range(1, 2));
         EXPECT_EQ(((uint32_t *)data->map)[16], 0xc0ffeeu);
         const bool by_driver = userspace && round == 1;
         EXPECT_EQ((r.flags & KORVA_VEXA_EXEC_NO_RELOC) != 0, by_driver);
         // The first time no address is known, the second time only the store's.
         EXPECT_EQ(r.kernel_relocations, by_driver ? 0u : round == 0 ? relocations : 1u);
      }
      // Every address of the batch is the data BO's, whoever wrote it.
      EXPECT_EQ(p[2], (uint32_t)(ozk_bo_unwrap(data)->offset + 64));
      ozk_bo_unref(device, data);
      TearDown();
   }
   ozk_userspace_relocs_override(true);
}

// The five ways a secondary runs inside a primary, each walked by the command streamer.
TEST_F(Submit, SecondaryExecutionModesAreWalked)
{
   const struct {
      const char *name;
      const char *scenario;
      bool calls;
      uint32_t dwords;
      VkCommandBufferUsageFlags usage;
      ozk_secondary_exec_mode mode;
   } rows[] = {
      {"inline copy", gen8, false, 25, 0, OZK_EXEC_INLINE_COPY},
      {"chain", gen8, false, 5000, 0, OZK_EXEC_CHAIN},
      {"copy and chain", gen8, false, 5000, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT,
       OZK_EXEC_COPY_AND_CHAIN},
      {"call and return", gen8, true, 5000, 0, OZK_EXEC_CALL_AND_RETURN},
      {"grow and copy", gen7, false, 5000, 0, OZK_EXEC_GROW_AND_COPY},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      open(r.scenario);
      device->physical->use_call_secondary = r.calls;
      ozk_cmdbuf *secondary = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
      begin(secondary, r.usage);
      marks(secondary, 100000, r.dwords);
      end(secondary);
      EXPECT_EQ(secondary->exec_mode, r.mode);
      ozk_cmdbuf *primary = allocate();
      begin(primary);
      marks(primary, 1, 10);
      VkCommandBuffer sh = handle(secondary);
      auto execute = dfn<PFN_vkCmdExecuteCommands>("vkCmdExecuteCommands");
      execute(handle(primary), 1, &sh);
      marks(primary, 20, 10);
      const bool twice = r.mode != OZK_EXEC_CHAIN; // a chained secondary returns to one place
      if (twice) {
         execute(handle(primary), 1, &sh);
         marks(primary, 40, 10);
      }
      end(primary);
      ASSERT_EQ(submit({primary}), VK_SUCCESS);
      const korva_sim_exec_record rec = korva_sim_exec_log().back();
      EXPECT_FALSE(rec.hung) << rec.walk.error;
      std::vector<uint32_t> want = cat(cat(range(1, 10), range(100000, r.dwords)), range(20, 10));
      if (twice)
         want = cat(cat(want, range(100000, r.dwords)), range(40, 10));
      EXPECT_EQ(walked_marks(rec), want);
      if (r.mode == OZK_EXEC_CALL_AND_RETURN) {
         EXPECT_EQ(count_of(rec, "MI_STORE_DATA_IMM"), 2u) << "each call stores its return";
      }
      if (r.mode == OZK_EXEC_GROW_AND_COPY) {
         EXPECT_EQ(count_of(rec, "MI_BATCH_BUFFER_START"), 0u) << "generation 7 never jumps";
      }
      TearDown();
   }
}

} // namespace
