// Command pools and command buffers over a fake driver: allocation with recycling, the failure
// paths, reset, trim and destruction, and the command-buffer states.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/queue/command_buffer.h"
#include "vulkan/runtime/queue/command_pool.h"
#include "vulkan/runtime/queue/recorded_cmds_copy.h"
#include "vulkan/runtime/queue/vk_recorded_cmds.h"

namespace {

// Runs the runtime's pool and command-buffer code against callbacks that log their names into
// calls, so a test can check which callbacks ran and in what order. The Pool fixture installs
// these callbacks on a test device, and each Pool test then works through the vk_generic entry
// points. The members are static because the ops tables hold plain function pointers, so the state
// outlives a test and Pool::SetUp has to put it back. The RecordedCopy tests at the end need
// neither pool nor device and work on bare memory or a bare list.
struct fake_driver {
   static inline std::vector<std::string> calls;
   // Zero-based, since it is compared with creates before the increment: 2 lets two calls through
   // and fails the third. The default -1 never matches, because creates counts up from 0.
   static inline int create_fails_at = -1; // the create call number that fails
   static inline int creates = 0;
   static inline VkResult reset_result = VK_SUCCESS;

   static VkResult create(vk_command_pool_obj *pool, VkCommandBufferLevel level,
                          vk_command_buffer_obj **out)
   {
      // The counter moves on a failing call too, so creates counts attempts and not buffers. The
      // failure returns before anything is allocated or logged, which is why a failed attempt
      // leaves no line in calls.
      if (creates++ == create_fails_at)
         return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      // The memory comes from the pool's allocator, and destroy has to give it back to the same
      // one.
      auto *cmd = (vk_command_buffer_obj *)vk_alloc(&pool->alloc, sizeof(vk_command_buffer_obj),
                                                    8, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
      vk_command_buffer_setup(pool, cmd, pool->ops, level);
      // The level is logged as its number: 0 for a primary, 1 for a secondary.
      calls.push_back("create " + std::to_string(level));
      *out = cmd;
      return VK_SUCCESS;
   }
   static void reset(vk_command_buffer_obj *cmd, VkCommandBufferResetFlags flags)
   {
      // The release-resources flag has the value 1, so "reset 1" is a reset that gives resources
      // back and "reset 0" one that keeps them.
      calls.push_back("reset " + std::to_string(flags));
      vk_command_buffer_reset_state(cmd);
   }
   static void destroy(vk_command_buffer_obj *cmd)
   {
      calls.push_back("destroy");
      // Copied out first, because the pool is reached through the command buffer, and the teardown
      // runs before the free that needs the allocator.
      const VkAllocationCallbacks alloc = cmd->pool->alloc;
      vk_command_buffer_teardown(cmd);
      vk_free(&alloc, cmd);
   }
   // Sits in the device's dispatch slot and logs under a different name from the reset callback. A
   // "vkResetCommandBuffer" line with no "reset" line after it therefore shows that the runtime
   // left out the driver's callback.
   static VkResult reset_entry(VkCommandBuffer commandBuffer, VkCommandBufferResetFlags flags)
   {
      calls.push_back("vkResetCommandBuffer " + std::to_string(flags));
      // The injected failure comes after the log line, so the failing call is still counted.
      if (reset_result != VK_SUCCESS)
         return reset_result;
      return vk_generic_ResetCommandBuffer(commandBuffer, flags);
   }
};

const vk_command_buffer_ops fake_ops = {fake_driver::create, fake_driver::reset,
                                        fake_driver::destroy};
// Differs from fake_ops only in the null reset, without which a pool cannot recycle.
const vk_command_buffer_ops no_reset_ops = {fake_driver::create, nullptr, fake_driver::destroy};

class Pool : public ::testing::Test {
 protected:
   test_runtime rt;
   // A test that destroys the pool itself must set this back to null, because TearDown destroys
   // whatever handle is left here. Destroying a null pool is allowed and does nothing.
   VkCommandPool pool = VK_NULL_HANDLE;
   VkDevice device() { return (VkDevice)rt.device.get(); }

   void SetUp() override
   {
      fake_driver::calls.clear();
      fake_driver::create_fails_at = -1;
      fake_driver::creates = 0;
      fake_driver::reset_result = VK_SUCCESS;
      // The ops and the slots are in place before a test calls make_pool, as the pool's recycle
      // flag depends on both.
      rt.device->command_buffer_ops = &fake_ops;
      rt.device->dispatch.slots[VK_DEVICE_SLOT_AllocateCommandBuffers] =
         (PFN_vkVoidFunction)vk_generic_AllocateCommandBuffers;
      rt.device->dispatch.slots[VK_DEVICE_SLOT_ResetCommandBuffer] =
         (PFN_vkVoidFunction)fake_driver::reset_entry;
   }
   void TearDown() override
   {
      vk_generic_DestroyCommandPool(device(), pool, nullptr);
      // Checked after the pool is gone, so a command buffer that the destruction missed shows up
      // as a live allocation.
      EXPECT_EQ(rt.alloc.live, 0);
   }
   void make_pool(VkCommandPoolCreateFlags flags = 0)
   {
      VkCommandPoolCreateInfo info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
      info.flags = flags;
      // A value other than zero, so that RecyclingFollowsTheDriver can tell a copied family index
      // from a field left zeroed.
      info.queueFamilyIndex = 2;
      ASSERT_EQ(vk_generic_CreateCommandPool(device(), &info, nullptr, &pool), VK_SUCCESS);
   }
   // Hands the result back instead of asserting, because the failure test needs to see the error.
   // It calls the generic function directly, so it works even when the dispatch slot is null.
   VkResult allocate(VkCommandBufferLevel level, uint32_t count, VkCommandBuffer *out)
   {
      VkCommandBufferAllocateInfo info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      info.commandPool = pool;
      info.level = level;
      info.commandBufferCount = count;
      return vk_generic_AllocateCommandBuffers(device(), &info, out);
   }
   vk_command_pool_obj *p() { return vk_command_pool_from_handle(pool); }
};

// Recycling needs two things at once: the runtime's own allocate function in the dispatch slot,
// and a driver reset callback. The second and third rows each take one of them away.
TEST_F(Pool, RecyclingFollowsTheDriver)
{
   struct row {
      const char *name;
      const vk_command_buffer_ops *ops;
      bool runtime_allocates;
      bool recycle;
   } rows[] = {
      {"runtime allocation and a reset", &fake_ops, true, true},
      {"no reset", &no_reset_ops, true, false},
      {"the driver allocates itself", &fake_ops, false, false},
   };
   for (const row &r : rows) {
      rt.device->command_buffer_ops = r.ops;
      rt.device->dispatch.slots[VK_DEVICE_SLOT_AllocateCommandBuffers] =
         r.runtime_allocates ? (PFN_vkVoidFunction)vk_generic_AllocateCommandBuffers : nullptr;
      make_pool();
      EXPECT_EQ(p()->recycle, r.recycle) << r.name;
      EXPECT_EQ(p()->queue_family_index, 2u);
      EXPECT_TRUE(p()->base.client_visible);
      vk_generic_DestroyCommandPool(device(), pool, nullptr);
      // Cleared so that TearDown does not destroy the last row's pool a second time.
      pool = VK_NULL_HANDLE;
   }
}

// Follows four created buffers through the free lists: two primaries, then the secondaries s and
// s2. The buffer called again is a[0] reused, so it adds no create call.
TEST_F(Pool, FreedCommandBuffersComeBackPerLevel)
{
   make_pool();
   VkCommandBuffer a[2], s;
   ASSERT_EQ(allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY, 2, a), VK_SUCCESS);
   ASSERT_EQ(allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY, 1, &s), VK_SUCCESS);
   auto *first = vk_command_buffer_from_handle(a[0]);
   EXPECT_EQ(first->state, VK_COMMAND_BUFFER_STATE_INITIAL);
   EXPECT_EQ(first->pool, p());
   EXPECT_TRUE(first->base.client_visible);
   // The null entry must be skipped, as Vulkan allows null handles in this array.
   const VkCommandBuffer with_null[2] = {a[0], VK_NULL_HANDLE};
   vk_generic_FreeCommandBuffers(device(), pool, 2, with_null);
   EXPECT_EQ(fake_driver::calls.back(), "reset 1") << "recycled with its resources released";
   // A secondary does not take the recycled primary; a primary does.
   VkCommandBuffer s2, again;
   // At this point the only recycled buffer is the primary a[0], so the secondary has to be
   // created anew.
   ASSERT_EQ(allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY, 1, &s2), VK_SUCCESS);
   EXPECT_NE(s2, a[0]);
   ASSERT_EQ(allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1, &again), VK_SUCCESS);
   EXPECT_EQ(again, a[0]);
   // Two for a, one for s and one for s2; the fifth buffer handed out came from the free list.
   EXPECT_EQ(fake_driver::creates, 4);

   // Trim destroys only the recycled ones.
   vk_generic_FreeCommandBuffers(device(), pool, 1, &s2);
   fake_driver::calls.clear();
   vk_generic_TrimCommandPool(device(), pool, 0);
   // Only s2 is on a free list here. a[0] is in use again, a[1] was never freed and s is still
   // allocated, so one destroy is right.
   EXPECT_EQ(fake_driver::calls, (std::vector<std::string>{"destroy"}));
   EXPECT_EQ(vk_command_buffer_from_handle(a[1])->state, VK_COMMAND_BUFFER_STATE_INITIAL);
   // Destruction takes the live ones and the free lists.
   vk_generic_FreeCommandBuffers(device(), pool, 1, &s);
   fake_driver::calls.clear();
   vk_generic_DestroyCommandPool(device(), pool, nullptr);
   pool = VK_NULL_HANDLE;
   // The three are a[1] and the reused a[0], both still allocated, and s, which was freed just
   // before.
   EXPECT_EQ(fake_driver::calls, (std::vector<std::string>(3, "destroy")));
}

// The third of three creates fails, once with recycling and once without. The two buffers already
// made take the ordinary free path of the pool: reset onto the free list in the first pass,
// destroyed in the second.
TEST_F(Pool, AFailedAllocationGivesEverythingBack)
{
   for (bool recycle : {true, false}) {
      rt.device->dispatch.slots[VK_DEVICE_SLOT_AllocateCommandBuffers] =
         recycle ? (PFN_vkVoidFunction)vk_generic_AllocateCommandBuffers : nullptr;
      make_pool();
      // Started again for each pass, so that index 2 means the third create of this pool.
      fake_driver::creates = 0;
      fake_driver::create_fails_at = 2;
      // Filled with a non-null value, so the nulls checked below must have been written by the
      // failing call.
      VkCommandBuffer out[3] = {(VkCommandBuffer)1, (VkCommandBuffer)1, (VkCommandBuffer)1};
      fake_driver::calls.clear();
      EXPECT_EQ(allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY, 3, out), VK_ERROR_OUT_OF_DEVICE_MEMORY);
      for (VkCommandBuffer c : out)
         EXPECT_EQ(c, nullptr);
      EXPECT_TRUE(vk_list_is_empty(&p()->command_buffers));
      // Two lines and not three, because the failing create logs nothing.
      const std::vector<std::string> made = {"create 0", "create 0"};
      std::vector<std::string> expect = made;
      expect.insert(expect.end(), 2, recycle ? "reset 1" : "destroy");
      EXPECT_EQ(fake_driver::calls, expect) << recycle;
      // In the recycling pass the two buffers still sit on the free list and are released only
      // here.
      vk_generic_DestroyCommandPool(device(), pool, nullptr);
      pool = VK_NULL_HANDLE;
      fake_driver::create_fails_at = -1;
   }
}

TEST_F(Pool, ResetGoesThroughTheDispatchTableAndStopsAtTheFirstFailure)
{
   make_pool(0);
   VkCommandBuffer a[3];
   ASSERT_EQ(allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY, 3, a), VK_SUCCESS);
   fake_driver::calls.clear();
   // Never recorded: the driver's reset is skipped.
   EXPECT_EQ(vk_generic_ResetCommandPool(device(), pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT),
             VK_SUCCESS);
   // The pool's release flag has to arrive as the command buffer's release flag; both have the
   // value 1. All three buffers are in the initial state, so no "reset" line follows.
   EXPECT_EQ(fake_driver::calls, (std::vector<std::string>(3, "vkResetCommandBuffer 1")));
   // Takes a[0] out of the initial state, so the next pool reset calls the driver for that buffer
   // alone. Its "reset 0" comes right after the first entry, which also shows that the buffers are
   // visited in allocation order.
   vk_command_buffer_begin(vk_command_buffer_from_handle(a[0]));
   fake_driver::calls.clear();
   EXPECT_EQ(vk_generic_ResetCommandPool(device(), pool, 0), VK_SUCCESS);
   EXPECT_EQ(fake_driver::calls,
             (std::vector<std::string>{"vkResetCommandBuffer 0", "reset 0", "vkResetCommandBuffer 0",
                                       "vkResetCommandBuffer 0"}));
   fake_driver::reset_result = VK_ERROR_OUT_OF_HOST_MEMORY;
   fake_driver::calls.clear();
   EXPECT_EQ(vk_generic_ResetCommandPool(device(), pool, 0), VK_ERROR_OUT_OF_HOST_MEMORY);
   // The first buffer's reset fails, and the other two are not tried.
   EXPECT_EQ(fake_driver::calls.size(), 1u);
}

TEST_F(Pool, CommandBufferStates)
{
   make_pool();
   VkCommandBuffer c;
   ASSERT_EQ(allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1, &c), VK_SUCCESS);
   vk_command_buffer_obj *cmd = vk_command_buffer_from_handle(c);
   struct row {
      const char *name;
      VkResult error; // recorded while recording, or success
      vk_command_buffer_state after_end;
   } rows[] = {
      {"a clean record", VK_SUCCESS, VK_COMMAND_BUFFER_STATE_EXECUTABLE},
      {"a failed record", VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_COMMAND_BUFFER_STATE_INVALID},
   };
   // Both rows use the same command buffer, so each round depends on the reset at the end of the
   // one before.
   for (const row &r : rows) {
      vk_command_buffer_begin(cmd);
      EXPECT_EQ(cmd->state, VK_COMMAND_BUFFER_STATE_RECORDING);
      if (r.error != VK_SUCCESS) {
         vk_command_buffer_set_error(cmd, r.error);
         vk_command_buffer_set_error(cmd, VK_ERROR_UNKNOWN); // the first one is kept
      }
      // The end returns the recorded error. In the second row that is the device-memory error set
      // first, not the later VK_ERROR_UNKNOWN.
      EXPECT_EQ(vk_command_buffer_end(cmd), r.error) << r.name;
      EXPECT_EQ(cmd->state, r.after_end) << r.name;
      EXPECT_EQ(vk_generic_ResetCommandBuffer(c, 0), VK_SUCCESS);
      EXPECT_EQ(cmd->state, VK_COMMAND_BUFFER_STATE_INITIAL);
      // The stored error must go with the reset, or the next recording would end as invalid
      // without a failure of its own.
      EXPECT_EQ(cmd->record_result, VK_SUCCESS);
   }
   // Labels and the recorded list are emptied by a reset.
   VkDebugUtilsLabelEXT label = {VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT, nullptr, "pass"};
   vk_label_stack_push(rt.device.get(), &cmd->labels, &label);
   ASSERT_NE(vk_recorded_cmd_append(&cmd->cmd_list, 3, sizeof(vk_recorded_cmd)), nullptr);
   // Needed for the reset below to do its work: on a buffer still in the initial state the
   // driver's reset is skipped, and the clearing that it does with it.
   vk_command_buffer_begin(cmd);
   vk_generic_ResetCommandBuffer(c, 0);
   EXPECT_EQ(vk_label_stack_count(&cmd->labels), 0u);
   EXPECT_TRUE(vk_list_is_empty(&cmd->cmd_list.cmds));
}

// The recorded list keeps its allocator across resets: after one, the next recording's nodes
// start where the first recording's did, however far that recording had grown.
TEST_F(Pool, ResetKeepsTheRecordedListsAllocator)
{
   make_pool();
   VkCommandBuffer c;
   ASSERT_EQ(allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1, &c), VK_SUCCESS);
   vk_command_buffer_obj *cmd = vk_command_buffer_from_handle(c);
   const uint32_t node = 1024;
   // The address is kept as the mark that each later round has to come back to.
   vk_recorded_cmd *first = vk_recorded_cmd_append(&cmd->cmd_list, 3, node);
   ASSERT_NE(first, nullptr);
   linalloc_context *const alloc = cmd->cmd_list.alloc;
   for (uint32_t round = 0; round < 3; round++) {
      // Past the first 64 KiB buffer in the last round.
      const uint32_t more = round == 2 ? 2 * VK_RECORDED_CMD_BLOCK / node : 8;
      // The last round appends two blocks' worth of nodes to force growth, while the first two
      // append 8 and stay small.
      for (uint32_t i = 0; i < more; i++)
         ASSERT_NE(vk_recorded_cmd_append(&cmd->cmd_list, 3, node), nullptr);
      vk_command_buffer_begin(cmd);
      EXPECT_EQ(vk_generic_ResetCommandBuffer(c, 0), VK_SUCCESS);
      EXPECT_TRUE(vk_list_is_empty(&cmd->cmd_list.cmds));
      EXPECT_EQ(cmd->cmd_list.alloc, alloc) << round;
      // This append also serves as the first node of the next round, so every round starts from a
      // list with one node in it.
      EXPECT_EQ(vk_recorded_cmd_append(&cmd->cmd_list, 3, node), first) << round;
   }
}

// Replay of recorded nodes onto another command buffer, and the release of their references.
struct replay_log {
   static inline std::vector<uint32_t> types;
   // Keeps only the type, which is enough to tell the nodes apart, and records nothing on the
   // target command buffer.
   static void replay(const vk_recorded_cmd *cmd, VkCommandBuffer, const vk_device_dispatch_table *)
   {
      types.push_back(cmd->type);
   }
};

TEST_F(Pool, ExecuteCommandsReplaysEachSecondaryInOrder)
{
   make_pool();
   VkCommandBuffer prim, sec[2];
   ASSERT_EQ(allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1, &prim), VK_SUCCESS);
   ASSERT_EQ(allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY, 2, sec), VK_SUCCESS);
   for (uint32_t s = 0; s < 2; s++) {
      for (uint32_t t = 0; t < 2; t++) {
         // The types come out as 0 and 1 for the first secondary, 10 and 11 for the second, so a
         // mix-up between lists or inside one would show.
         vk_recorded_cmd *n = vk_recorded_cmd_append(
            &vk_command_buffer_from_handle(sec[s])->cmd_list, 10 * s + t, sizeof(vk_recorded_cmd));
         // Set by hand here, because these nodes are appended directly and not through a
         // vk_recorded_Cmd function.
         n->replay = replay_log::replay;
      }
   }
   replay_log::types.clear();
   vk_generic_CmdExecuteCommands(prim, 2, sec);
   // The second run must give the same sequence: replaying leaves the nodes in their lists.
   vk_generic_CmdExecuteCommands(prim, 2, sec);
   EXPECT_EQ(replay_log::types, (std::vector<uint32_t>{0, 1, 10, 11, 0, 1, 10, 11}));
   // An empty list replays nothing.
   replay_log::types.clear();
   // The primary stands in as the empty list; the replays above only logged types and appended
   // nothing to it.
   vk_generic_CmdExecuteCommands(prim, 1, &prim);
   EXPECT_TRUE(replay_log::types.empty());
}

// Counts the destructions and really deletes the object, so the fixture's check for live
// allocations still balances.
struct layout_destroyer {
   static inline int destroyed = 0;
   static void destroy(vk_device_obj *device, vk_refcounted_obj *obj)
   {
      destroyed++;
      vk_obj_delete(device, nullptr, obj);
   }
};

TEST_F(Pool, ReleasingAListDropsItsReferences)
{
   const vk_recorded_release_ops ops = {layout_destroyer::destroy, layout_destroyer::destroy};
   vk_recorded_cmd_set_release_ops(&ops);
   layout_destroyer::destroyed = 0;
   auto *layout = (vk_refcounted_obj *)vk_obj_new_zeroed(
      rt.device.get(), nullptr, sizeof(vk_refcounted_obj), VK_OBJECT_TYPE_PIPELINE_LAYOUT);
   auto *tmpl = (vk_refcounted_obj *)vk_obj_new_zeroed(
      rt.device.get(), nullptr, sizeof(vk_refcounted_obj),
      VK_OBJECT_TYPE_DESCRIPTOR_UPDATE_TEMPLATE);
   layout->refcount = 1; // the application's
   tmpl->refcount = 0;
   vk_recorded_cmd_list a, b;
   vk_recorded_cmd_list_setup(&a);
   vk_recorded_cmd_list_setup(&b);
   ASSERT_TRUE(vk_recorded_cmd_ref(&a, VK_RECORDED_REF_PIPELINE_LAYOUT, layout));
   ASSERT_TRUE(vk_recorded_cmd_ref(&b, VK_RECORDED_REF_PIPELINE_LAYOUT, layout));
   ASSERT_TRUE(vk_recorded_cmd_ref(&a, VK_RECORDED_REF_UPDATE_TEMPLATE, tmpl));
   // One reference from the application and one from each list.
   EXPECT_EQ(layout->refcount.load(), 3u);
   vk_recorded_cmd_list_free(rt.device.get(), &a);
   EXPECT_EQ(layout->refcount.load(), 2u);
   EXPECT_EQ(layout_destroyer::destroyed, 0);
   layout->refcount--; // the application destroys its handle
   // With the application's reference gone the count is 1, held by b, so freeing b brings it to
   // zero.
   vk_recorded_cmd_list_free(rt.device.get(), &b);
   EXPECT_EQ(layout_destroyer::destroyed, 1) << "the last holder's release destroys it";
}

// The copy of a command's arrays: small sizes go in overlapping 16-byte pieces, the rest through
// the C library; every size writes exactly its bytes, from any alignment.
TEST(RecordedCopy, EverySizeIsCopiedExactly)
{
   // The largest copy reads up to source byte 83 and ends at destination byte 91, so both arrays
   // suffice and guard bytes remain on either side of the copy.
   unsigned char src[100], dst[120];
   for (unsigned i = 0; i < sizeof(src); i++)
      src[i] = (unsigned char)(i * 7 + 1);
   // Size 0 is included and must leave the whole destination untouched.
   for (size_t size = 0; size <= 80; size++) {
      for (size_t misalign = 0; misalign < 4; misalign++) {
         memset(dst, 0xee, sizeof(dst));
         vk_rc_copy_bytes(dst + 8 + misalign, src + misalign, size);
         for (size_t i = 0; i < sizeof(dst); i++) {
            // For size 5 and misalign 2 the copied bytes are 10 to 14. Source and destination
            // shift together, so byte i comes from src[i - 8] whatever the misalignment.
            const bool inside = i >= 8 + misalign && i < 8 + misalign + size;
            ASSERT_EQ(dst[i], inside ? src[i - 8] : 0xee) << "size " << size << " byte " << i;
         }
      }
   }
}

// A count whose array passes 32 bits of bytes fails the command with
// VK_ERROR_OUT_OF_HOST_MEMORY and leaves no node, whether the array is a parameter's or lies
// inside a structure. On i386 such a size wrapped to a few bytes, copied for the whole count
// (the count times 24 bytes of the first row is 2^32 + 8), and the command was recorded.
TEST(RecordedCopy, CountsWhoseBytesPass32BitsFail)
{
   // The arrays are far shorter than the counts claim, so the size check has to fail before any
   // element is read. They are static so that the lambdas can use them without a capture and still
   // convert to function pointers.
   static const VkViewport viewports[2] = {};
   static const VkRect2D rects[2] = {};
   static const VkBuffer buffers[2] = {};
   static const VkDeviceSize offsets[2] = {};
   static const VkClearValue clears[2] = {};
   static const uint8_t bytes[16] = {};
   struct Case {
      const char *name;
      VkResult (*record)(vk_recorded_cmd_list *list);
   } cases[] = {
      {"viewports", [](vk_recorded_cmd_list *l) {
          return vk_recorded_CmdSetViewport(l, 0, 0x0AAAAAABu, viewports);
       }},
      {"scissors", [](vk_recorded_cmd_list *l) {
          // 0x10000001 rectangles of 16 bytes make 2^32 + 16 bytes.
          return vk_recorded_CmdSetScissor(l, 0, 0x10000001u, rects);
       }},
      {"vertex buffers and their offsets", [](vk_recorded_cmd_list *l) {
          // Both arrays have 8-byte elements, so each comes to 2^32 + 8 bytes.
          return vk_recorded_CmdBindVertexBuffers(l, 0, 0x20000001u, buffers, offsets);
       }},
      {"clear values of the render-pass begin info", [](vk_recorded_cmd_list *l) {
          VkRenderPassBeginInfo info = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
          // A clear value takes 16 bytes, so this array too comes to 2^32 + 16 bytes, this time
          // reached through a pointer in the structure.
          info.clearValueCount = 0x10000001u;
          info.pClearValues = clears;
          return vk_recorded_CmdBeginRenderPass(l, &info, VK_SUBPASS_CONTENTS_INLINE);
       }},
      {"push-constant bytes that pass 32 bits with the node", [](vk_recorded_cmd_list *l) {
          // The byte count alone still fits, 7 below 2^32; only adding the node's own size passes
          // the limit. The sum has to be checked, not just the array.
          return vk_recorded_CmdPushConstants(l, VK_NULL_HANDLE, VK_SHADER_STAGE_VERTEX_BIT, 0,
                                              0xFFFFFFF9u, bytes);
       }},
   };
   vk_recorded_cmd_list list;
   vk_recorded_cmd_list_setup(&list);
   // One list serves all the cases, so a node left behind by a failure is caught at once.
   for (const Case &c : cases) {
      EXPECT_EQ(c.record(&list), VK_ERROR_OUT_OF_HOST_MEMORY) << c.name;
      EXPECT_TRUE(vk_list_is_empty(&list.cmds)) << c.name;
   }
   // The list records on.
   EXPECT_EQ(vk_recorded_CmdSetViewport(&list, 0, 2, viewports), VK_SUCCESS);
   ASSERT_FALSE(vk_list_is_empty(&list.cmds));
   // The list is circular, so in a list that is not empty, equal next and prev pointers mean a
   // single node.
   EXPECT_EQ(list.cmds.next, list.cmds.prev) << "one node";
   vk_recorded_cmd_list_free(nullptr, &list);
}

} // namespace
