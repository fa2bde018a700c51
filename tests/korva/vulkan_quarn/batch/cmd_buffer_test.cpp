// The driver command buffer: creation that unwinds, where a recording's storage lives, reset,
// the state allocators, and the binding commands that do not need pipelines.

#include "../../vulkan/runtime/runtime_fixture.h"
#include "cmdbuf_fixture.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/descriptors/ozk_descriptor_set.h"
#include "korva/vulkan_quarn/instance/ozk_measure.h"

namespace {

// Drives driver command buffers through allocation, recording, reset and destruction, and checks
// the results in the driver's own structures as well as in the returned codes. Tests open a device
// from scenario text, record by mixing entry points looked up through dfn with direct calls of
// ozk_ functions, and then read cmd->state, cmd->batch or cmd->measure. Where storage is at stake,
// a counting allocator goes in at pool creation, since allocating a command buffer takes no
// callbacks of its own. Buffers made by make_buffer belong to the fixture and die before the
// device does.
class CmdBuffer : public cmdbuf_fixture {
 protected:
   // Makes a vertex buffer with no memory bound, which is enough for tests that look only at
   // binding state. A failed creation is noted without ending the test, and the null handle pushed
   // then does no harm, as vkDestroyBuffer ignores VK_NULL_HANDLE.
   VkBuffer make_buffer(uint64_t size)
   {
      VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      info.size = size;
      info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &info, nullptr, &b), VK_SUCCESS);
      buffers.push_back(b);
      return b;
   }
   std::vector<VkBuffer> buffers;
   void TearDown() override
   {
      // The buffers go before the base class's teardown because destroying them needs a live
      // vk_device.
      for (VkBuffer b : buffers)
         dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, b, nullptr);
      // Emptying the list matters because a test may call TearDown itself, and the framework then
      // runs it once more: no handle may be destroyed twice.
      buffers.clear();
      cmdbuf_fixture::TearDown();
   }
};

// A batch buffer the kernel will not map is a lack of memory, the only failures command-buffer
// allocation may give.
TEST_F(CmdBuffer, AMappingFailureOfTheBatchIsOutOfMemory)
{
   open(gen8);
   // The device has one of two ways to map a BO, and the fault must name the request this device
   // really makes, or it would never strike.
   const bool offsets = device->info->mmap_offset;
   // Counted right after creation, this is the number of mappings a device needs to come up. Used
   // as the skip below, it lets the second device open in full: if creation maps 3 times, the
   // fourth mapping is the first to fail. This relies on both creations making the same number of
   // requests.
   const uint64_t creation_maps =
      korva_sim_request_count(offsets ? KORVA_VEXA_IOCTL_MMAP_OFFSET : KORVA_VEXA_IOCTL_GEM_MMAP);
   // The first device served only for counting and has to go before another is opened in the same
   // fixture.
   TearDown();
   // Every mapping after those of device creation fails.
   const std::string scenario = std::string(gen8) + "[fault]\nrequest = " +
                                (offsets ? "MMAP_OFFSET" : "GEM_MMAP") +
                                "\nerrno = ENOMEM\ncount = -1\nskip = " +
                                std::to_string(creation_maps) + "\n";
   open(scenario.c_str());
   VkCommandPoolCreateInfo info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   VkCommandPool p = VK_NULL_HANDLE;
   // The pool must still come up under the fault, so that the failure falls on the command
   // buffer's own batch.
   ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(vk_device, &info, nullptr, &p),
             VK_SUCCESS);
   VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
   ai.commandPool = p;
   ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   ai.commandBufferCount = 1;
   VkCommandBuffer cb = VK_NULL_HANDLE;
   EXPECT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(vk_device, &ai, &cb),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   // There is no command buffer to free: the failed allocation left none in the pool.
   dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(vk_device, p, nullptr);
}

// Lets one more allocation through on each pass until creation succeeds, so that every allocation
// on the way has been the failing one once.
TEST_F(CmdBuffer, CreationUnwindsEveryFailure)
{
   open(gen8);
   test_allocator alloc;
   VkCommandPoolCreateInfo info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   VkCommandPool p = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(vk_device, &info, &alloc.cb, &p),
             VK_SUCCESS);
   // The pool's own blocks are already live, so a leak shows as a difference from this count and
   // not from zero.
   const int pool_blocks = alloc.live;
   VkResult r = VK_ERROR_OUT_OF_HOST_MEMORY;
   // The bound ends the loop if creation never succeeds; the check of r after the loop then
   // reports it.
   for (int n = 0; n < 64 && r != VK_SUCCESS; n++) {
      // With n = 0 the first allocation is refused, with n = 1 the second, and so on.
      alloc.fail_after = n;
      VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ai.commandPool = p;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = 1;
      VkCommandBuffer cb = VK_NULL_HANDLE;
      r = dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(vk_device, &ai, &cb);
      if (r != VK_SUCCESS) {
         EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY) << n;
         EXPECT_EQ(alloc.live, pool_blocks) << "a failure after " << n << " allocations leaks";
      }
   }
   EXPECT_EQ(r, VK_SUCCESS);
   // A limit of -1 refuses nothing.
   alloc.fail_after = -1;
   // The command buffer of the last pass is still in the pool, so this also checks that destroying
   // the pool frees it: the live count must drop to zero, not just to pool_blocks.
   dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(vk_device, p, &alloc.cb);
   EXPECT_EQ(alloc.live, 0);
}

// What a recording grows (the lists of its batch blocks and binding tables, the block lists of
// its state streams) lives in the pool's callbacks, as the command buffer does: once those
// callbacks refuse, the recording ends with VK_ERROR_OUT_OF_HOST_MEMORY.
TEST_F(CmdBuffer, ARecordingGrowsInItsPoolsCallbacksOnly)
{
   open(gen8);
   test_allocator alloc;
   VkCommandPoolCreateInfo info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
   // Vulkan allows vkResetCommandBuffer only on buffers whose pool was created with this flag.
   info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
   VkCommandPool p = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkCreateCommandPool>("vkCreateCommandPool")(vk_device, &info, &alloc.cb, &p),
             VK_SUCCESS);
   VkCommandBufferAllocateInfo ai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
   ai.commandPool = p;
   ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   ai.commandBufferCount = 1;
   VkCommandBuffer cb = VK_NULL_HANDLE;
   ASSERT_EQ(dfn<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(vk_device, &ai, &cb),
             VK_SUCCESS);
   ozk_cmdbuf *cmd = ozk_cmdbuf_from_handle(cb);
   auto reset = dfn<PFN_vkResetCommandBuffer>("vkResetCommandBuffer");
   // Forty state blocks of their own and many chained batch blocks; the first time fills the
   // device's state pools and BO cache, which the second takes back from.
   const auto record = [&] {
      begin(cmd);
      for (int i = 0; i < 40; i++)
         ozk_cmdbuf_take_dynamic_state(cmd, 16384, 64);
      // 200000 dwords are 800000 bytes. They are reserved one at a time so that the batch meets
      // the end of its blocks again and again. The reservation can give null once the batch has
      // failed; the loop then writes nothing, and the error comes out of vkEndCommandBuffer.
      for (uint32_t i = 0; i < 200000; i++)
         if (uint32_t *p = ozk_batch_reserve_dwords(&cmd->batch, 1))
            *p = i;
      return dfn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
   };
   ASSERT_EQ(record(), VK_SUCCESS);
   ASSERT_EQ(reset(cb, 0), VK_SUCCESS);
   // Both counts are taken after the reset, so their change is due to the second recording alone.
   // At least three more allocations are asked for: with 30 taken so far, 33 pass and 32 do not.
   const int live = alloc.live, taken = alloc.allocations;
   ASSERT_EQ(record(), VK_SUCCESS);
   EXPECT_GT(alloc.allocations, taken + 2) << "the recording's lists came from the callbacks";
   EXPECT_GE(alloc.live, live);

   ASSERT_EQ(reset(cb, 0), VK_SUCCESS);
   // Refusing starts only after the reset and with the device's caches filled, so the failure has
   // to come from the recording's own lists.
   alloc.fail_after = 0;
   EXPECT_EQ(record(), VK_ERROR_OUT_OF_HOST_MEMORY);
   alloc.fail_after = -1;
   // A reset must also bring back a command buffer whose recording failed; the full recording that
   // follows shows that the error does not stick.
   ASSERT_EQ(reset(cb, 0), VK_SUCCESS);
   EXPECT_EQ(record(), VK_SUCCESS);
   dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(vk_device, p, &alloc.cb);
   EXPECT_EQ(alloc.live, 0);
}

TEST_F(CmdBuffer, StateAllocators)
{
   open(gen8);
   ozk_cmdbuf *cmd = allocate();
   begin(cmd);
   const ozk_state_slice ss = ozk_cmdbuf_take_surface_state(cmd);
   // Size and alignment of a surface state depend on the device, so they are compared with its
   // description and not with constants.
   EXPECT_EQ(ss.size, device->qsf_dev.ss_size);
   EXPECT_EQ(ss.offset % device->qsf_dev.ss_align, 0);
   const uint32_t data[4] = {1, 2, 3, 4};
   const ozk_state_slice copy = ozk_cmdbuf_copy_dynamic_state(cmd, data, sizeof(data), 64);
   EXPECT_EQ(copy.offset % 64, 0);
   EXPECT_EQ(memcmp(copy.map, data, sizeof(data)), 0);
   // The dwords are chosen to tell a bitwise or from other merges: 0x1 with 0x2 gives 0x3, 0xf0
   // with 0x0f gives 0xff, and 0x100 with itself stays 0x100 where an addition would give 0x200.
   const uint32_t a[3] = {0x1, 0xf0, 0x100}, b[3] = {0x2, 0x0f, 0x100};
   const ozk_state_slice merged = ozk_cmdbuf_or_state_dwords(cmd, a, b, 3, 4);
   EXPECT_EQ(((uint32_t *)merged.map)[0], 0x3u);
   EXPECT_EQ(((uint32_t *)merged.map)[1], 0xffu);
   EXPECT_EQ(((uint32_t *)merged.map)[2], 0x100u);
   // The byte is put straight into the state, so this checks the upload alone and not the push
   // constant command.
   cmd->state.gfx.push_constants[5] = 0x5a;
   const ozk_state_slice push = ozk_cmdbuf_upload_graphics_push(cmd);
   // The whole 256-byte store is uploaded, though only byte 5 was set.
   EXPECT_EQ(push.size, 256u);
   EXPECT_EQ(push.offset % 32, 0);
   EXPECT_EQ(((uint8_t *)push.map)[5], 0x5a);
   // A piece larger than a block gets a block of its own.
   const ozk_state_slice big = ozk_cmdbuf_take_dynamic_state(cmd, 40000, 64);
   EXPECT_EQ(big.size, 40000u);
   // The allocators return slices and no result, so the batch's status is what tells whether one
   // of them failed.
   EXPECT_EQ(cmd->batch.status, VK_SUCCESS);
   end(cmd);

   // The dynamic kinds must give the same format as their plain ones: 0 for uniform buffers and
   // 511 for storage buffers.
   const struct {
      VkDescriptorType type;
      uint32_t format;
   } formats[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 0},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 0},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 511},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 511},
   };
   for (const auto &f : formats)
      EXPECT_EQ((uint32_t)ozk_buffer_descriptor_surface_format(device, f.type), f.format) << f.type;
}

TEST_F(CmdBuffer, VertexAndTransformFeedbackBindings)
{
   open(gen8);
   ozk_cmdbuf *cmd = allocate();
   begin(cmd);
   VkBuffer buf = make_buffer(1024);
   static const VkDeviceSize whole_size[] = {VK_WHOLE_SIZE}, sixty_four[] = {64};
   // The buffer has 1024 bytes. VK_WHOLE_SIZE at offset 256 resolves to 1024 - 256 = 768, a
   // missing size array means the same, so offset 100 gives 924, and an explicit 64 is kept as it
   // is.
   const struct {
      const char *name;
      VkDeviceSize offset;
      const VkDeviceSize *sizes;
      uint64_t want;
   } rows[] = {
      {"whole size", 256, whole_size, 768},
      {"no sizes", 100, nullptr, 924},
      {"a given size", 256, sixty_four, 64},
   };
   auto bind_vb = dfn<PFN_vkCmdBindVertexBuffers2>("vkCmdBindVertexBuffers2");
   for (const auto &r : rows) {
      // Cleared for each row, so that the bit seen below was set by this row's call and not by an
      // earlier one.
      cmd->state.vb_dirty = 0;
      bind_vb(handle(cmd), 3, 1, &buf, &r.offset, r.sizes, nullptr);
      const ozk_buffer_binding &b = cmd->state.vertex_bindings[3];
      EXPECT_EQ(b.buffer, ozk_buffer_from_handle(buf)) << r.name;
      EXPECT_EQ(b.offset, r.offset) << r.name;
      EXPECT_EQ(b.size, r.want) << r.name;
      // One binding starting at 3 marks bit 3 alone, so the mask is 8.
      EXPECT_EQ(cmd->state.vb_dirty, 1ull << 3) << r.name;
   }
   const VkBuffer none = VK_NULL_HANDLE;
   const VkDeviceSize zero = 0;
   // A null buffer must overwrite what the rows left in slot 3 and not be skipped.
   bind_vb(handle(cmd), 3, 1, &none, &zero, nullptr, nullptr);
   EXPECT_EQ(cmd->state.vertex_bindings[3].buffer, nullptr);

   auto bind_xfb = (PFN_vkCmdBindTransformFeedbackBuffersEXT)ozk_CmdBindTransformFeedbackBuffersEXT;
   const VkDeviceSize off = 256, whole = VK_WHOLE_SIZE;
   bind_xfb(handle(cmd), 1, 1, &buf, &off, &whole);
   EXPECT_EQ(cmd->state.xfb_bindings[1].size, 768u);
   // With no buffer there is nothing to resolve VK_WHOLE_SIZE against, so the null case has to be
   // taken before the size is worked out.
   bind_xfb(handle(cmd), 1, 1, &none, &off, &whole);
   EXPECT_EQ(cmd->state.xfb_bindings[1].buffer, nullptr);
   end(cmd);
}

TEST_F(CmdBuffer, PushConstantsGoToTheirBindPoints)
{
   open(gen8);
   ozk_cmdbuf *cmd = allocate();
   begin(cmd);
   EXPECT_EQ(cmd->state.push_constants_dirty, 0x1fu) << "begin dirties every graphics stage";
   // Without this, the bits set by begin would hide which stages the pushes below mark.
   cmd->state.push_constants_dirty = 0;
   uint8_t bytes[16];
   // The bytes run from 1 to 16, none of them zero, so a written range cannot be mistaken for an
   // untouched one.
   for (int i = 0; i < 16; i++)
      bytes[i] = (uint8_t)(i + 1);
   VkPushConstantsInfoKHR info = {VK_STRUCTURE_TYPE_PUSH_CONSTANTS_INFO_KHR};
   info.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
   info.offset = 32;
   info.size = 16;
   info.pValues = bytes;
   // Compute has its own store: the bytes land at offset 32 there, the graphics store stays zero,
   // and only the compute bit 0x20 turns dirty.
   ozk_CmdPushConstants2KHR(handle(cmd), &info);
   EXPECT_EQ(memcmp(cmd->state.compute.push_constants + 32, bytes, 16), 0);
   const uint8_t zeros[256] = {};
   EXPECT_EQ(memcmp(cmd->state.gfx.push_constants, zeros, 256), 0);
   EXPECT_EQ(cmd->state.push_constants_dirty, 0x20u);
   info.stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
   info.offset = 0;
   ozk_CmdPushConstants2KHR(handle(cmd), &info);
   EXPECT_EQ(memcmp(cmd->state.gfx.push_constants, bytes, 16), 0);
   // Dirty bits add up until they are consumed: 0x20 from the compute push, 0x1 for vertex and
   // 0x10 for fragment make 0x31.
   EXPECT_EQ(cmd->state.push_constants_dirty, 0x31u);
   // A range past the application's 128 bytes would reach the dynamic offsets: ignored.
   info.offset = 120;
   // 120 + 16 = 136 passes 128, and the push is dropped whole: even bytes 120 to 127, which would
   // have fitted, stay zero.
   ozk_CmdPushConstants2KHR(handle(cmd), &info);
   EXPECT_EQ(memcmp(cmd->state.gfx.push_constants + 120, zeros, 8), 0);
   end(cmd);
}

TEST_F(CmdBuffer, ResetClearsTheStateAndKeepsTheTables)
{
   open(gen8);
   ozk_cmdbuf *cmd = allocate();
   begin(cmd);
   ozk_kernel_bo *target = ozk_cmdbuf_last_block(cmd)->bo;
   for (uint32_t i = 0; i < 100; i++) {
      ASSERT_EQ(ozk_reloc_table_add_address(cmd->batch.relocations, cmd->batch.alloc, 8 * i, target,
                                            0, nullptr),
                VK_SUCCESS);
   }
   // Nonzero values, so that the zeros found after the reset can only come from the reset.
   cmd->state.gfx_dirty = 7;
   cmd->state.descriptors_dirty = 3;
   cmd->usage_flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
   ozk_cmdbuf_take_surface_state(cmd);
   end(cmd);
   // A shallow copy: it holds the same deps pointer as the live table, which is what makes the
   // comparison below show that the storage itself was kept. It owns nothing and must not be
   // released.
   const ozk_reloc_table before = ozk_cmdbuf_first_block(cmd)->relocations;
   ASSERT_EQ(dfn<PFN_vkResetCommandBuffer>("vkResetCommandBuffer")(handle(cmd), 0), VK_SUCCESS);
   EXPECT_EQ(cmd->usage_flags, 0u);
   EXPECT_EQ(cmd->state.gfx_dirty, 0u);
   EXPECT_EQ(cmd->state.descriptors_dirty, 0u);
   // Reset means initial values and not all zeros: these two fields go to UINT32_MAX.
   EXPECT_EQ(cmd->state.current_pipeline, UINT32_MAX);
   EXPECT_EQ(cmd->state.restart_index, UINT32_MAX);
   const ozk_reloc_table &after = ozk_cmdbuf_first_block(cmd)->relocations;
   EXPECT_EQ(after.count, 0u);
   EXPECT_EQ(after.deps, before.deps) << "the dependency set is kept for the next recording";
   EXPECT_EQ(after.dep_word_count, before.dep_word_count);
}

// KORVA_MEASURE's intervals with a configuration made by the test: every event interval of 2,
// room for 4 snapshots, warnings into a temporary file.
TEST_F(CmdBuffer, MeasurementIntervals)
{
   open(gen8);
   FILE *out = tmpfile();
   ASSERT_NE(out, nullptr);
   korva_measure_config config = {};
   config.output = out;
   config.flags = KORVA_MEASURE_DRAW;
   config.event_interval = 2;
   config.batch_size = 4;
   config.buffer_size = 16;
   config.control_fifo = -1;
   config.enabled = true;
   korva_measure_state *state = &device->physical->measure;
   // The configuration lives on this test's stack, so the saved pointer has to be put back before
   // the test returns.
   korva_measure_config *saved = state->config;
   // Swapped in before the command buffer is allocated, because the log is already expected to
   // exist right after allocation.
   state->config = &config;

   ozk_cmdbuf *cmd = allocate();
   ASSERT_NE(cmd->measure, nullptr);
   begin(cmd);
   const ozk_measure_log *log = cmd->measure;
   // Seven events against an interval of 2 and 4 slots: event 1 takes slot 0, event 2 takes none,
   // event 3 takes slot 1 for the end and slot 2 for a new start, event 4 takes none, and event 5
   // closes into slot 3. The log is then full, and events 6 and 7 leave it as it is.
   ozk_measure_record_event(cmd, KORVA_SNAPSHOT_DRAW, nullptr, 3);
   EXPECT_EQ(log->index, 1u) << "the first event opens an interval";
   // With no name given, the snapshot takes the name of its type.
   EXPECT_STREQ(log->snapshots[0].event_name, korva_measure_snapshot_name(KORVA_SNAPSHOT_DRAW));
   ozk_measure_record_event(cmd, KORVA_SNAPSHOT_DRAW, "draw", 3);
   EXPECT_EQ(log->index, 1u) << "the second falls inside it";
   ozk_measure_record_event(cmd, KORVA_SNAPSHOT_COMPUTE, "dispatch", 1);
   ASSERT_EQ(log->index, 3u) << "the third closes it and opens the next";
   EXPECT_EQ(log->snapshots[1].type, (uint32_t)KORVA_SNAPSHOT_END);
   EXPECT_EQ(log->snapshots[1].event_count, 2u);
   EXPECT_STREQ(log->snapshots[2].event_name, "dispatch");
   ozk_measure_record_event(cmd, KORVA_SNAPSHOT_DRAW, nullptr, 1);
   ozk_measure_record_event(cmd, KORVA_SNAPSHOT_DRAW, nullptr, 1);
   EXPECT_EQ(log->index, 4u) << "no room for a third interval: closed, nothing opened";
   ozk_measure_record_event(cmd, KORVA_SNAPSHOT_DRAW, nullptr, 1);
   ozk_measure_record_event(cmd, KORVA_SNAPSHOT_DRAW, nullptr, 1);
   end(cmd);
   // Ending the recording adds no closing snapshot, since no interval is open.
   EXPECT_EQ(log->index, 4u);

   // A simultaneous-use secondary cannot be measured; at submission the log is queued.
   ozk_cmdbuf *secondary = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY);
   begin(secondary, VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT);
   ozk_measure_record_event(secondary, KORVA_SNAPSHOT_DRAW, nullptr, 1);
   EXPECT_EQ(secondary->measure->index, 0u);
   end(secondary);
   ozk_measure_warn_secondary(cmd, secondary);
   ozk_measure_on_submit(cmd);
   // The log is linked through a member of its own, so the list's head points at that link.
   EXPECT_EQ(state->queued.next, &cmd->measure->link);
   EXPECT_GT(cmd->measure->batch_count, 0u);

   // The same stream was written and is now read; C requires a flush or a reposition between the
   // two.
   fflush(out);
   rewind(out);
   std::string text;
   char buf[512];
   while (fgets(buf, sizeof(buf), out))
      text += buf;
   // Comparing the whole text also proves that each warning came once, though several events found
   // the log full.
   EXPECT_EQ(text, "WARNING: batch size exceeds KORVA_MEASURE limit: 4. Data has been dropped. "
                   "Increase setting with KORVA_MEASURE=batch_size={count}\n"
                   "WARNING: KORVA_MEASURE cannot capture timings of commands in secondary "
                   "command buffers with VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT set.\n");
   // A reset takes the log off the pending list.
   ASSERT_EQ(dfn<PFN_vkResetCommandBuffer>("vkResetCommandBuffer")(handle(cmd), 0), VK_SUCCESS);
   // The list is circular, so a head that points at itself is an empty list.
   EXPECT_EQ(state->queued.next, &state->queued);
   EXPECT_EQ(cmd->measure->index, 0u);
   // The pool goes while the test's configuration is still installed, so the logs are torn down
   // under the one they were made with. The handle is then cleared so that the fixture does not
   // destroy it again.
   dfn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(vk_device, pool, nullptr);
   pool = VK_NULL_HANDLE;
   state->config = saved;
   fclose(out);
}

} // namespace
