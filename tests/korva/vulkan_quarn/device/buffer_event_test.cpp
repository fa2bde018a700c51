// Buffers, buffer surface states, events and sparse binding on devices made through the driver
// in the test's process.

#include <cstring>

#include "driver_fixture.h"
#include "korva/qsf/qsf_format.h"
#include "korva/vulkan_quarn/resources/ozk_buffer.h"
#include "korva/vulkan_quarn/device/ozk_device_memory.h"
#include "korva/vulkan_quarn/resources/ozk_event.h"

namespace {

// Drives buffer, event and sparse-binding calls through the Vulkan entry points and then inspects
// the driver's objects, buffer objects and state heaps behind them. Each test makes its own device
// and destroys the buffers, events and memory it creates, since the fixture here keeps no record
// of them. Tests that go through several devices destroy each one and clear vk_device before
// making the next. Two tests declare the device lost, and do so last because the calls checked
// afterwards answer with the loss.
const char gen8[] = "[device]\ndescription = vmr_gt2\ngtt_size = 64G\n";
const char gen7[] = "[device]\ndescription = tfl_gt2\ncmd_parser_version = 9\n";

class BuffersAndEvents : public device_fixture {
 protected:
   // Returns the result unchecked, because a refused size is one of the cases tested.
   VkResult create_buffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer *buffer)
   {
      VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      info.size = size;
      info.usage = usage;
      return dfn<PFN_vkCreateBuffer>("vkCreateBuffer")(vk_device, &info, nullptr, buffer);
   }
   void destroy_buffer(VkBuffer buffer)
   {
      dfn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(vk_device, buffer, nullptr);
   }
   // Asks for the requirements twice, from a real buffer and from its create info alone, and
   // insists that the answers agree. The buffer is never bound and is gone on return. The optional
   // dedicated structure is chained to the first query only.
   VkMemoryRequirements requirements(uint64_t size, VkBufferUsageFlags usage,
                                     VkMemoryDedicatedRequirements *dedicated = nullptr)
   {
      VkBuffer buffer;
      EXPECT_EQ(create_buffer(size, usage, &buffer), VK_SUCCESS);
      VkBufferMemoryRequirementsInfo2 info = {VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2};
      info.buffer = buffer;
      // A null dedicated simply ends the chain here.
      VkMemoryRequirements2 reqs = {VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, dedicated};
      dfn<PFN_vkGetBufferMemoryRequirements2>("vkGetBufferMemoryRequirements2")(vk_device, &info,
                                                                               &reqs);
      // The create-info form agrees.
      VkBufferCreateInfo ci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      ci.size = size;
      ci.usage = usage;
      VkDeviceBufferMemoryRequirements dinfo = {
         VK_STRUCTURE_TYPE_DEVICE_BUFFER_MEMORY_REQUIREMENTS};
      dinfo.pCreateInfo = &ci;
      VkMemoryRequirements2 dreqs = {VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
      dfn<PFN_vkGetDeviceBufferMemoryRequirements>("vkGetDeviceBufferMemoryRequirements")(
         vk_device, &dinfo, &dreqs);
      EXPECT_EQ(memcmp(&dreqs.memoryRequirements, &reqs.memoryRequirements,
                       sizeof(VkMemoryRequirements)),
                0);
      destroy_buffer(buffer);
      return reqs.memoryRequirements;
   }
};

// The limit is inclusive: a buffer as large as the whole address space is accepted, and one byte
// more is refused.
TEST_F(BuffersAndEvents, BuffersUpToTheAddressSpaceSize)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   const uint64_t gtt = device->physical->gtt_size;
   // Confirms that the 64G in the scenario reached the device, since the next two sizes are built
   // on it.
   ASSERT_EQ(gtt, 64ull << 30);
   VkBuffer buffer;
   ASSERT_EQ(create_buffer(gtt, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &buffer), VK_SUCCESS);
   destroy_buffer(buffer);
   EXPECT_EQ(create_buffer(gtt + 1, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &buffer),
             VK_ERROR_OUT_OF_DEVICE_MEMORY);
   // Destroying a null buffer must do nothing, as Vulkan requires.
   destroy_buffer(VK_NULL_HANDLE);
}

TEST_F(BuffersAndEvents, MemoryRequirements)
{
   // Each row belongs to a device with or without robust buffer access. With it, a uniform or
   // storage buffer of 5 bytes reports 8, while a vertex buffer stays at 5. Uniform buffers ask
   // for an alignment of 64, the other usages listed for 16.
   const struct {
      bool robust;
      uint64_t size;
      VkBufferUsageFlags usage;
      uint64_t want_size, want_alignment;
   } rows[] = {
      {false, 5, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 5, 64},
      {true, 5, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 8, 64},
      {true, 5, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 8, 16},
      {true, 5, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 5, 16},
      {false, 4096, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 4096, 16},
   };
   // Robust access is a feature chosen at device creation, so each value needs a device of its
   // own, and rows meant for the other one are skipped.
   for (bool robust : {false, true}) {
      VkPhysicalDeviceFeatures features = {};
      features.robustBufferAccess = robust;
      ASSERT_EQ(make_device(gen8, &features), VK_SUCCESS);
      for (const auto &r : rows) {
         if (r.robust != robust)
            continue;
         SCOPED_TRACE(testing::Message() << r.size << " " << r.usage << " robust " << robust);
         VkMemoryDedicatedRequirements dedicated = {VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS};
         // Starts both flags as true, so finding them false proves that the driver filled the
         // structure in.
         dedicated.prefersDedicatedAllocation = dedicated.requiresDedicatedAllocation = VK_TRUE;
         const VkMemoryRequirements reqs = requirements(r.size, r.usage, &dedicated);
         EXPECT_EQ(reqs.size, r.want_size);
         EXPECT_EQ(reqs.alignment, r.want_alignment);
         // Every memory type is allowed, one bit for each: 3 types would give binary 111, that is
         // 7.
         EXPECT_EQ(reqs.memoryTypeBits, (1u << device->physical->memory.type_count) - 1);
         EXPECT_FALSE(dedicated.prefersDedicatedAllocation);
         EXPECT_FALSE(dedicated.requiresDedicatedAllocation);
      }
      dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
      // Clears the handle so that nothing later uses the destroyed device.
      vk_device = VK_NULL_HANDLE;
   }
}

// Binding gives the buffer its BO and offset; the device address adds the BO's address when the
// BO is pinned, sign-extended from bit 47.
TEST_F(BuffersAndEvents, BindingAndDeviceAddresses)
{
   for (const char *scenario : {gen8, gen7}) {
      SCOPED_TRACE(scenario);
      ASSERT_EQ(make_device(scenario), VK_SUCCESS);
      VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
      // Leaves ample room for the 4096-byte buffer at offset 256.
      ai.allocationSize = 65536;
      VkDeviceMemory memory;
      ASSERT_EQ(dfn<PFN_vkAllocateMemory>("vkAllocateMemory")(vk_device, &ai, nullptr, &memory),
                VK_SUCCESS);
      VkBuffer buffer;
      ASSERT_EQ(create_buffer(4096, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &buffer), VK_SUCCESS);
      ozk_buffer_obj *b = ozk_buffer_from_handle(buffer);
      EXPECT_EQ(b->address.bo, nullptr);
      // Starts as an error, so the later check passes only if the bind call really wrote its
      // per-buffer status.
      VkResult status = VK_ERROR_UNKNOWN;
      VkBindMemoryStatus bind_status = {VK_STRUCTURE_TYPE_BIND_MEMORY_STATUS};
      bind_status.pResult = &status;
      VkBindBufferMemoryInfo bind = {VK_STRUCTURE_TYPE_BIND_BUFFER_MEMORY_INFO, &bind_status};
      bind.buffer = buffer;
      bind.memory = memory;
      // A nonzero offset shows that it is carried into the address; 256 also meets the storage
      // buffer alignment of 16.
      bind.memoryOffset = 256;
      ASSERT_EQ(dfn<PFN_vkBindBufferMemory2>("vkBindBufferMemory2")(vk_device, 1, &bind),
                VK_SUCCESS);
      EXPECT_EQ(status, VK_SUCCESS);
      ozk_kernel_bo *bo = vk_obj_from_handle<ozk_device_memory_obj>(memory)->bo;
      EXPECT_EQ(b->address.bo, bo);
      EXPECT_EQ(b->address.offset, 256u);
      VkBufferDeviceAddressInfo info = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
      info.buffer = buffer;
      auto address = dfn<PFN_vkGetBufferDeviceAddress>("vkGetBufferDeviceAddress");
      // Without softpin the buffer object has no fixed address to add, so the device address is
      // only the offset, 256.
      const uint64_t want = device->use_softpin ? bo->offset + 256 : 256;
      EXPECT_EQ(address(vk_device, &info), want);
      EXPECT_EQ(b->vk.device_address, want);
      EXPECT_EQ(dfn<PFN_vkGetBufferOpaqueCaptureAddress>("vkGetBufferOpaqueCaptureAddress")(
                   vk_device, &info),
                0u);
      // A BO above 128 TiB gives a sign-extended address.
      ozk_kernel_bo high = *bo;
      // Works on a copy, so the real buffer object keeps its address. Bit 47 is the only bit set
      // here, and sign extension copies it into bits 48 to 63; adding 0x40 gives the expected
      // value.
      high.offset = 0x8000'0000'0000ull;
      high.exec_flags |= 0x10;
      EXPECT_EQ(ozk_gpu_addr_canonical({&high, 0x40}), 0xffff'8000'0000'0040ull);
      // Binding to no memory clears the address.
      bind.memory = VK_NULL_HANDLE;
      // The same bind structure is used again, still with memoryOffset 256, yet the stored offset
      // must become 0 along with the null buffer object.
      dfn<PFN_vkBindBufferMemory2>("vkBindBufferMemory2")(vk_device, 1, &bind);
      EXPECT_EQ(b->address.bo, nullptr);
      EXPECT_EQ(b->address.offset, 0u);
      // The buffer goes before its memory, and both before the device.
      destroy_buffer(buffer);
      dfn<PFN_vkFreeMemory>("vkFreeMemory")(vk_device, memory, nullptr);
      dfn<PFN_vkDestroyDevice>("vkDestroyDevice")(vk_device, nullptr);
      vk_device = VK_NULL_HANDLE;
   }
}

// Writes a buffer surface state straight into a slice of the surface heap and reads back the
// address packed in it.
TEST_F(BuffersAndEvents, BufferSurfaceStates)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ozk_kernel_bo *bo;
   ASSERT_EQ(ozk_device_new_bo(device, "test", 65536, OZK_BO_ALLOC_MAPPED, 0, &bo), VK_SUCCESS);
   ozk_state_slice state;
   // Size and alignment come from the device's surface description, so the test does not fix them
   // for one generation.
   ASSERT_EQ(ozk_state_heap_take(&device->surface_state_pool, device->qsf_dev.ss_size,
                                 device->qsf_dev.ss_align, &state),
             VK_SUCCESS);
   // Fills the slice with a known nonzero pattern first, so the address read back must have been
   // written by the call below.
   memset(state.map, 0xcc, state.size);
   ASSERT_TRUE(ozk_write_buffer_surface_state(device, state, QSF_FORMAT_RAW, QSF_SWIZZLE_IDENTITY,
                                              0, {bo, 0x100}, 4096, 1));
   uint64_t written;
   // Copies the 8 address bytes out from the position the device description gives, which avoids
   // any assumption about pointer alignment.
   memcpy(&written, (char *)state.map + device->qsf_dev.ss_addr_offset, 8);
   EXPECT_EQ(written, bo->offset + 0x100);
   ozk_state_pool_release(&device->surface_state_pool, state);
   ozk_bo_unref(device, bo);
}

// An event is a 64-bit word in the dynamic state heap. The test follows that word through set,
// reset, an outside write and the release of its slice.
TEST_F(BuffersAndEvents, EventsLiveInDynamicState)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   VkEventCreateInfo info = {VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
   VkEvent event;
   ASSERT_EQ(dfn<PFN_vkCreateEvent>("vkCreateEvent")(vk_device, &info, nullptr, &event),
             VK_SUCCESS);
   auto status = dfn<PFN_vkGetEventStatus>("vkGetEventStatus");
   EXPECT_EQ(status(vk_device, event), VK_EVENT_RESET);
   ozk_event_obj *e = ozk_event_from_handle(event);
   EXPECT_EQ(e->state.size, 64u); // the smallest piece
   EXPECT_GE(e->state.offset, 0);
   EXPECT_EQ(dfn<PFN_vkSetEvent>("vkSetEvent")(vk_device, event), VK_SUCCESS);
   EXPECT_EQ(status(vk_device, event), VK_EVENT_SET);
   // The word holds the Vulkan status value itself: VK_EVENT_SET is 3 and VK_EVENT_RESET is 4.
   EXPECT_EQ(*(uint64_t *)e->state.map, 3u);
   // What the GPU writes is what the CPU reads.
   *(uint64_t *)e->state.map = 4;
   // The word was changed behind the driver's back, so this answer shows that the status is read
   // from memory each time and not cached in the object.
   EXPECT_EQ(status(vk_device, event), VK_EVENT_RESET);
   EXPECT_EQ(dfn<PFN_vkSetEvent>("vkSetEvent")(vk_device, event), VK_SUCCESS);
   EXPECT_EQ(dfn<PFN_vkResetEvent>("vkResetEvent")(vk_device, event), VK_SUCCESS);
   EXPECT_EQ(*(uint64_t *)e->state.map, 4u);
   // Copies the slice's description before the event is destroyed, since e is not valid
   // afterwards.
   const ozk_state_slice held = e->state;
   dfn<PFN_vkDestroyEvent>("vkDestroyEvent")(vk_device, event, nullptr);
   dfn<PFN_vkDestroyEvent>("vkDestroyEvent")(vk_device, VK_NULL_HANDLE, nullptr);
   // Its state went back to the dynamic pool.
   ozk_state_slice again;
   // Asking for 8 bytes is served from the same smallest size, 64, so the slice just released
   // should come back at the same offset.
   ASSERT_EQ(ozk_state_heap_take(&device->dynamic_state_pool, 8, 8, &again), VK_SUCCESS);
   EXPECT_EQ(again.offset, held.offset);
   ozk_state_pool_release(&device->dynamic_state_pool, again);
   // A lost device answers with the loss.
   ASSERT_EQ(dfn<PFN_vkCreateEvent>("vkCreateEvent")(vk_device, &info, nullptr, &event),
             VK_SUCCESS);
   // The loss comes after the other checks, because from here on the status query reports it
   // instead of the event's state.
   vk_device_declare_lost(&device->vk, __FILE__, __LINE__, "test loss");
   EXPECT_EQ(status(vk_device, event), VK_ERROR_DEVICE_LOST);
   // Destroying objects must still work on a lost device.
   dfn<PFN_vkDestroyEvent>("vkDestroyEvent")(vk_device, event, nullptr);
}

// The event's state cannot be taken: the creation fails with the heap's error and leaves
// nothing behind.
TEST_F(BuffersAndEvents, AnEventWithoutStateIsNotMade)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   ozk_state_heap *heap = &device->dynamic_state_pool;
   // Keeps the whole heap record so that it can be put back before the device is torn down. The
   // creation under test is checked with EXPECT and not ASSERT, so the restoring line is reached
   // even when a check fails.
   const ozk_state_heap saved = *heap;
   // Drops every released piece and every partly used block, so that the heap can only turn to its
   // arena.
   for (auto &b : heap->buckets) {
      b.free_list = OZK_FREE_LIST_EMPTY;
      b.block = 0;
   }
   // Capping the arena at its present size stops it from growing.
   heap->arena.max_size = heap->arena.size;
   // Both 32-bit halves are set to the arena's size, which leaves no room before the end. For a
   // size of 0x100000 the value is 0x0010000000100000; the cast is needed so that the shift
   // happens in 64 bits.
   heap->arena.front = (uint64_t)heap->arena.size << 32 | heap->arena.size;
   VkEventCreateInfo info = {VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
   VkEvent event = VK_NULL_HANDLE;
   EXPECT_EQ(dfn<PFN_vkCreateEvent>("vkCreateEvent")(vk_device, &info, nullptr, &event),
             VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(event, VK_NULL_HANDLE);
   *heap = saved;
}

// Submitting sparse binds is refused even with an empty list, and the refusal is also logged as a
// message.
TEST_F(BuffersAndEvents, SparseBindingIsRefused)
{
   ASSERT_EQ(make_device(gen8), VK_SUCCESS);
   VkQueue queue;
   dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(vk_device, 0, 0, &queue);
   auto bind_sparse = dfn<PFN_vkQueueBindSparse>("vkQueueBindSparse");
   EXPECT_EQ(bind_sparse(queue, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_FEATURE_NOT_PRESENT);
   EXPECT_TRUE(has_message("sparse binding is not supported"));
   vk_device_declare_lost(&device->vk, __FILE__, __LINE__, "test loss");
   // The loss takes precedence: the same call now reports the lost device instead of the missing
   // feature.
   EXPECT_EQ(bind_sparse(queue, 0, nullptr, VK_NULL_HANDLE), VK_ERROR_DEVICE_LOST);
}

} // namespace
