// Runtime buffers, framebuffers and the standard sample locations.

#include <gtest/gtest.h>

#include <vector>

#include "runtime_fixture.h"
#include "vulkan/runtime/resources/buffer.h"
#include "vulkan/runtime/resources/framebuffer.h"
#include "vulkan/runtime/resources/sample_locations.h"

namespace {

// Checks standard sample positions, framebuffers and buffers, mostly by running tables of inputs
// and comparing fields of the returned object. The framebuffer and buffer tests each build their
// own test_runtime and read its allocator's counters, so a block that is not freed shows up as a
// non-zero live count. buffer_rec is placed in the device's dispatch slots to capture what the
// older buffer commands pass on. Where fail_after is set to 0 it comes last in its test, because
// it is not restored and later allocations would be affected.
TEST(SampleLocations, StandardPositions)
{
   struct row {
      uint32_t samples;
      std::vector<VkSampleLocationEXT> locations;
   } rows[] = {
      {1, {{0.5f, 0.5f}}},
      {2, {{0.75f, 0.75f}, {0.25f, 0.25f}}},
      {4, {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}}},
      {8, {{0.5625f, 0.3125f}, {0.4375f, 0.6875f}, {0.8125f, 0.5625f}, {0.3125f, 0.1875f},
           {0.1875f, 0.8125f}, {0.0625f, 0.4375f}, {0.6875f, 0.9375f}, {0.9375f, 0.0625f}}},
      {16, {{0.5625f, 0.5625f}, {0.4375f, 0.3125f}, {0.3125f, 0.625f}, {0.75f, 0.4375f},
            {0.1875f, 0.375f}, {0.625f, 0.8125f}, {0.8125f, 0.6875f}, {0.6875f, 0.1875f},
            {0.375f, 0.875f}, {0.5f, 0.0625f}, {0.25f, 0.125f}, {0.125f, 0.75f},
            {0.0f, 0.5f}, {0.9375f, 0.25f}, {0.875f, 0.9375f}, {0.0625f, 0.0f}}},
   };
   for (const row &r : rows) {
      const vk_sample_locs *locs = vk_standard_sample_positions(r.samples);
      ASSERT_NE(locs, nullptr) << r.samples;
      EXPECT_EQ(locs->per_pixel, r.samples);
      EXPECT_EQ(locs->grid_size.width, 1u);
      EXPECT_EQ(locs->grid_size.height, 1u);
      // The loop covers the whole array, not just the samples in use, so unused entries must be
      // zero: for 2 samples, indexes 0 and 1 are compared with the row and index 2 onwards with
      // {0, 0}.
      for (uint32_t i = 0; i < VK_MAX_SAMPLE_LOCATIONS; i++) {
         const VkSampleLocationEXT want = i < r.locations.size() ? r.locations[i]
                                                                 : VkSampleLocationEXT{0, 0};
         EXPECT_EQ(locs->locations[i].x, want.x) << r.samples << " sample " << i;
         EXPECT_EQ(locs->locations[i].y, want.y) << r.samples << " sample " << i;
      }
   }
   // Zero, a count that is not a power of two, and a power of two above the largest row have no
   // standard pattern and must give null, not an empty table.
   for (uint32_t bad : {0u, 3u, 32u})
      EXPECT_EQ(vk_standard_sample_positions(bad), nullptr);
}

TEST(Framebuffer, AttachmentsAndImageless)
{
   test_runtime rt;
   const VkDevice device = (VkDevice)rt.device.get();
   // Made-up handle values: they are only stored and compared, so no image view has to exist
   // behind them.
   const VkImageView views[3] = {(VkImageView)(uintptr_t)0x10, (VkImageView)(uintptr_t)0x20,
                                 (VkImageView)(uintptr_t)0x30};
   struct row {
      VkFramebufferCreateFlags flags;
   } rows[] = {{0}, {VK_FRAMEBUFFER_CREATE_IMAGELESS_BIT}};
   for (const row &r : rows) {
      VkFramebufferCreateInfo info = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      info.flags = r.flags;
      info.attachmentCount = 3;
      // The imageless row keeps attachmentCount at 3 but passes a null array, so creation has to
      // decide by the flag, not by the count, before it reads pAttachments.
      info.pAttachments = r.flags ? nullptr : views;
      info.width = 640;
      info.height = 480;
      info.layers = 2;
      VkFramebuffer fb = VK_NULL_HANDLE;
      const int before = rt.alloc.allocations;
      ASSERT_EQ(vk_generic_CreateFramebuffer(device, &info, nullptr, &fb), VK_SUCCESS);
      // One allocation must hold the object and its attachment array together. The count is taken
      // as a difference because both rows share one runtime.
      EXPECT_EQ(rt.alloc.allocations - before, 1);
      const vk_framebuffer_obj *f = vk_framebuffer_from_handle(fb);
      EXPECT_EQ(f->width, 640u);
      EXPECT_EQ(f->height, 480u);
      EXPECT_EQ(f->layers, 2u);
      EXPECT_EQ(vk_framebuffer_is_imageless(f), r.flags != 0);
      if (r.flags) {
         EXPECT_EQ(f->attachments, nullptr);
      } else {
         // This has to stop the test on a mismatch, since the loop below indexes three
         // attachments.
         ASSERT_EQ(f->attachment_count, 3u);
         for (uint32_t i = 0; i < 3; i++)
            EXPECT_EQ(f->attachments[i], views[i]);
      }
      vk_generic_DestroyFramebuffer(device, fb, nullptr);
      EXPECT_EQ(rt.alloc.live, 0);
   }
   // Vulkan allows destroying a null handle, so this must do nothing.
   vk_generic_DestroyFramebuffer(device, VK_NULL_HANDLE, nullptr);
   // With fail_after at 0 the very next allocation fails, and creation must report that as an
   // out-of-memory result.
   rt.alloc.fail_after = 0;
   VkFramebufferCreateInfo info = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
   VkFramebuffer fb = VK_NULL_HANDLE;
   EXPECT_EQ(vk_generic_CreateFramebuffer(device, &info, nullptr, &fb), VK_ERROR_OUT_OF_HOST_MEMORY);
}

TEST(Buffer, UsageAndHints)
{
   test_runtime rt;
   struct row {
      VkBufferCreateFlags flags;
      VkBufferUsageFlags usage;
      uint64_t usage2; // 0: no VkBufferUsageFlags2CreateInfo
      uint64_t expect_usage;
      uint32_t usage_hints, flag_hints;
   } rows[] = {
      {0, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0, 0},
      {0, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 0, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 0x6, 0},
      {VK_BUFFER_CREATE_PROTECTED_BIT | VK_BUFFER_CREATE_SPARSE_BINDING_BIT,
       VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT, 0,
       VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT, 0x13, 0x6},
      // The 64-bit usage wins over the 32-bit field.
      {0, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, (1ull << 40) | VK_BUFFER_USAGE_2_TRANSFER_SRC_BIT,
       (1ull << 40) | VK_BUFFER_USAGE_2_TRANSFER_SRC_BIT, 0, 0},
   };
   for (const row &r : rows) {
      VkBufferUsageFlags2CreateInfo u2 = {VK_STRUCTURE_TYPE_BUFFER_USAGE_FLAGS_2_CREATE_INFO};
      u2.usage = r.usage2;
      // The 64-bit structure is chained only when the row has a non-zero usage2; otherwise pNext
      // is null and the 32-bit field must be used. In the last row the storage-buffer bit in
      // info.usage must leave no trace: the expected hints are 0, where the second row, with the
      // same 32-bit usage and no chain, expects 0x6.
      VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, r.usage2 ? &u2 : nullptr};
      info.flags = r.flags;
      info.size = 4096;
      info.usage = r.usage;
      // The requested size is 16 bytes more than the base object, as for a type that embeds it and
      // adds fields. The cast needs vk_buffer_obj to sit at the start of the block.
      auto *b = (vk_buffer_obj *)vk_buffer_new(rt.device.get(), &info, nullptr, sizeof(vk_buffer_obj) + 16);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->base.type, VK_OBJECT_TYPE_BUFFER);
      EXPECT_EQ(b->size, 4096u);
      EXPECT_EQ(b->usage, r.expect_usage);
      EXPECT_EQ(b->usage_hints, r.usage_hints) << r.usage;
      EXPECT_EQ(b->flag_hints, r.flag_hints);
      EXPECT_EQ(b->device_address, 0u);
      vk_buffer_delete(rt.device.get(), nullptr, b);
   }
   // Checked once after the loop: a buffer left behind by any row would still be counted here.
   EXPECT_EQ(rt.alloc.live, 0);
   rt.alloc.fail_after = 0;
   VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   EXPECT_EQ(vk_buffer_new(rt.device.get(), &info, nullptr, sizeof(vk_buffer_obj)), nullptr);
}

// The newer forms the older buffer commands reach.
struct buffer_rec {
   // The members are static because dispatch entries are plain function pointers with no place for
   // a context. The create info is copied separately, since the pointer inside seen may refer to a
   // structure that lives only during the call.
   static inline VkDeviceBufferMemoryRequirements seen;
   static inline VkBufferCreateInfo seen_create;
   static inline uint64_t seen_usage;
   static inline VkBindBufferMemoryInfo seen_bind;
   static void GetDeviceBufferMemoryRequirements(VkDevice, const VkDeviceBufferMemoryRequirements *i,
                                                 VkMemoryRequirements2 *r)
   {
      seen = *i;
      seen_create = *i->pCreateInfo;
      // The usage must be read during the call, while the chain is valid. The cast does not check
      // sType, so the flags structure has to come first in the pNext chain.
      seen_usage = ((const VkBufferUsageFlags2CreateInfo *)i->pCreateInfo->pNext)->usage;
      // Fixed results that the test expects to find unchanged in the older command's output.
      r->memoryRequirements = {4096, 256, 0x3};
   }
   static VkResult BindBufferMemory2(VkDevice, uint32_t n, const VkBindBufferMemoryInfo *i)
   {
      // The count is checked here because it is not recorded for the test to look at later.
      EXPECT_EQ(n, 1u);
      seen_bind = *i;
      return VK_SUCCESS;
   }
};

TEST(Buffer, OlderCommandsReachTheirNewerForms)
{
   test_runtime rt;
   auto &slots = rt.device->dispatch.slots;
   // The path has two steps: the older query goes through this slot to the real generic version 2
   // function, which in turn calls the device-level query recorded below. The slots must be filled
   // before the first command runs.
   slots[VK_DEVICE_SLOT_GetBufferMemoryRequirements2] =
      (PFN_vkVoidFunction)vk_generic_GetBufferMemoryRequirements2;
   slots[VK_DEVICE_SLOT_GetDeviceBufferMemoryRequirements] =
      (PFN_vkVoidFunction)buffer_rec::GetDeviceBufferMemoryRequirements;
   slots[VK_DEVICE_SLOT_BindBufferMemory2] = (PFN_vkVoidFunction)buffer_rec::BindBufferMemory2;
   const VkDevice device = (VkDevice)rt.device.get();
   VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   info.flags = VK_BUFFER_CREATE_SPARSE_BINDING_BIT;
   info.size = 1000;
   info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
   auto *b = (vk_buffer_obj *)vk_buffer_new(rt.device.get(), &info, nullptr, sizeof(vk_buffer_obj));
   const VkBuffer handle = vk_obj_to_handle<VkBuffer>(b);
   VkMemoryRequirements reqs = {};
   vk_generic_GetBufferMemoryRequirements(device, handle, &reqs);
   EXPECT_EQ(reqs.size, 4096u);
   EXPECT_EQ(reqs.alignment, 256u);
   EXPECT_EQ(reqs.memoryTypeBits, 0x3u);
   // The query was given only a handle, so size, flags and usage must have been rebuilt from the
   // buffer object. The usage arrives in the chained 64-bit structure even though the buffer was
   // created without one.
   EXPECT_EQ(buffer_rec::seen_create.size, 1000u);
   EXPECT_EQ(buffer_rec::seen_create.flags, (VkBufferCreateFlags)VK_BUFFER_CREATE_SPARSE_BINDING_BIT);
   EXPECT_EQ(buffer_rec::seen_create.sharingMode, VK_SHARING_MODE_EXCLUSIVE);
   EXPECT_EQ(buffer_rec::seen_usage, (uint64_t)VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
   EXPECT_EQ(vk_generic_BindBufferMemory(device, handle, (VkDeviceMemory)(uintptr_t)8, 64),
             VK_SUCCESS);
   EXPECT_EQ(buffer_rec::seen_bind.buffer, handle);
   EXPECT_EQ(buffer_rec::seen_bind.memoryOffset, 64u);
   // Set by hand because vk_buffer_new leaves the address at 0; the query then has to return this
   // stored field.
   b->device_address = 0x10000;
   VkBufferDeviceAddressInfo ai = {VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO, nullptr, handle};
   EXPECT_EQ(vk_generic_GetBufferDeviceAddress(device, &ai), 0x10000u);
   vk_buffer_delete(rt.device.get(), nullptr, b);
}

} // namespace
