// KORVA_DEBUG "bat": the device's batch decoders print every submitted batch, finding the memory
// its commands point to in the state pools and in the batch being decoded.

#include "cmdbuf_fixture.h"
#include "korva/devinfo/korva_debug.h"
#include "korva/vulkan_quarn/device/ozk_decoder.h"

namespace {

// Checks that decoders exist only when the debug flag is on, that submitted batches reach stderr,
// and that an address resolves to the BO holding it. The flag belongs to no device and must be set
// before open, because the decoders are expected as soon as open returns. TearDown clears it last,
// or a later test that expects no decoders would get them.
class Decoder : public cmdbuf_fixture {
 protected:
   void TearDown() override
   {
      cmdbuf_fixture::TearDown();
      set_debug_flag(KORVA_DEBUG_BAT, false);
   }
};

TEST_F(Decoder, OnlyKorvaDebugBatMakesDecoders)
{
   open(gen8);
   EXPECT_EQ(device->decoders, nullptr);
   EXPECT_EQ(device->queues[0].decoder, nullptr);
}

TEST_F(Decoder, SubmittedBatchesArePrinted)
{
   set_debug_flag(KORVA_DEBUG_BAT, true);
   open(gen8);
   ASSERT_NE(device->queues[0].decoder, nullptr);
   ozk_cmdbuf *cmd = recorded(40, 2);
   // Capture starts after recording, so the text holds only what the two submissions print.
   testing::internal::CaptureStderr();
   ASSERT_EQ(submit({cmd}), VK_SUCCESS);
   ASSERT_EQ(submit({}), VK_SUCCESS);
   const std::string err = testing::internal::GetCapturedStderr();
   EXPECT_NE(err.find("Batch on queue 0"), std::string::npos) << err;
   EXPECT_NE(err.find("MI_NOOP"), std::string::npos) << err;
   // The empty submission decodes the trivial batch; both batches end.
   size_t ends = 0;
   // Searching on from at + 1 steps past the match just found, so each occurrence counts once.
   for (size_t at = err.find("MI_BATCH_BUFFER_END"); at != std::string::npos;
        at = err.find("MI_BATCH_BUFFER_END", at + 1))
      ends++;
   EXPECT_GE(ends, 2u) << err;
   EXPECT_EQ(device->cmd_buffer_being_decoded, nullptr);
}

TEST_F(Decoder, AddressesResolveInThePoolsAndTheBatchBeingDecoded)
{
   // The debug flag stays off here: the lookup takes the device and needs no decoder.
   open(gen8);
   ozk_state_slice slice;
   ASSERT_EQ(ozk_state_heap_take(&device->dynamic_state_pool, 64, 64, &slice), VK_SUCCESS);
   const ozk_block_arena *arena = &device->dynamic_state_pool.arena;
   ASSERT_GT(arena->bo_count, 0u);
   const ozk_kernel_bo *pool_bo = arena->bos[0];
   // An address 16 bytes into the BO gives back the BO's own start, size and map, not the address
   // asked for.
   korva_decode_bo found = ozk_decoder_find_bo(device, true, pool_bo->offset + 16);
   EXPECT_EQ(found.map, pool_bo->map);
   EXPECT_EQ(found.addr, ozk_address_48(pool_bo->offset));
   EXPECT_EQ(found.size, (uint32_t)pool_bo->size);
   // Bits above 47 do not matter.
   found = ozk_decoder_find_bo(device, true, ozk_canonical_address(pool_bo->offset) | (1ull << 63));
   EXPECT_EQ(found.map, pool_bo->map);

   ozk_cmdbuf *cmd = recorded(1, 1);
   const ozk_kernel_bo *batch_bo = ozk_cmdbuf_first_block(cmd)->bo;
   EXPECT_EQ(ozk_decoder_find_bo(device, true, batch_bo->offset).map, nullptr)
      << "a batch is only searched while it is being decoded";
   // Set by hand because nothing is submitted here, and reset afterwards so that no later lookup
   // searches this batch.
   device->cmd_buffer_being_decoded = cmd;
   EXPECT_EQ(ozk_decoder_find_bo(device, true, batch_bo->offset + 8).map, batch_bo->map);
   device->cmd_buffer_being_decoded = nullptr;

   // 64 TiB lies in neither the pools nor a batch; a miss is an all-zero record.
   found = ozk_decoder_find_bo(device, true, 1ull << 46);
   EXPECT_EQ(found.map, nullptr);
   EXPECT_EQ(found.addr, 0u);
   EXPECT_EQ(found.size, 0u);
   ozk_state_pool_release(&device->dynamic_state_pool, slice);
}

} // namespace
