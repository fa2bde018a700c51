// Deferred operations that complete at once, and the per-command-buffer object list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_records.h"
#include "vulkan/runtime/object/cmd_object_list.h"
#include "vulkan/runtime/object/deferred_operation.h"

namespace {

// Checks two small object services: deferred operations that report success without any work being
// handed to them, and a list that destroys the objects collected in it. The operation tests follow
// handles, results and allocation counts. The list tests put recording functions into the device's
// destroy slots, fill a list with bare object headers, and compare the recorded calls after a
// reset or teardown. The recorder's state is static and outlives a test, so the fixture clears it
// before each one.
TEST(DeferredOperations, CompleteAtOnce)
{
   test_runtime rt;
   VkDevice device = (VkDevice)rt.device.get();
   VkDeferredOperationKHR op = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateDeferredOperationKHR(device, nullptr, &op), VK_SUCCESS);
   auto *obj = vk_obj_from_handle<vk_deferred_operation_obj>(op);
   EXPECT_EQ(obj->base.type, VK_OBJECT_TYPE_DEFERRED_OPERATION_KHR);
   EXPECT_EQ(obj->base.device, rt.device.get());
   EXPECT_TRUE(obj->base.client_visible);
   EXPECT_EQ(rt.alloc.last_align, 8u);
   // Null callbacks fall back to the device's allocator, which is why the fixture's own allocator
   // saw the request.
   EXPECT_EQ(rt.alloc.last_scope, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   // Repeated because joining must not use the operation up: the second and third rounds have to
   // give the same answers.
   for (int i = 0; i < 3; i++) {
      EXPECT_EQ(vk_generic_DeferredOperationJoinKHR(device, op), VK_SUCCESS);
      EXPECT_EQ(vk_generic_GetDeferredOperationResultKHR(device, op), VK_SUCCESS);
      EXPECT_EQ(vk_generic_GetDeferredOperationMaxConcurrencyKHR(device, op), 1u);
   }
   vk_generic_DestroyDeferredOperationKHR(device, op, nullptr);
   // A null handle is accepted and changes nothing.
   vk_generic_DestroyDeferredOperationKHR(device, VK_NULL_HANDLE, nullptr);
   EXPECT_EQ(rt.alloc.live, 0);
}

TEST(DeferredOperations, GivenCallbacksAndOutOfMemory)
{
   test_runtime rt;
   VkDevice device = (VkDevice)rt.device.get();
   test_allocator mine;
   VkDeferredOperationKHR op = VK_NULL_HANDLE;
   ASSERT_EQ(vk_generic_CreateDeferredOperationKHR(device, &mine.cb, &op), VK_SUCCESS);
   EXPECT_EQ(mine.live, 1);
   // The given callbacks replace the device's and are not used alongside them, so the operation
   // has to be destroyed with the same ones.
   EXPECT_EQ(rt.alloc.live, 0);
   vk_generic_DestroyDeferredOperationKHR(device, op, &mine.cb);
   EXPECT_EQ(mine.live, 0);

   mine.fail_after = 0;
   // The handle still holds its old, destroyed value from above, so it must not be used after this
   // call.
   EXPECT_EQ(vk_generic_CreateDeferredOperationKHR(device, &mine.cb, &op),
             VK_ERROR_OUT_OF_HOST_MEMORY);
}

// Destroy commands of a device that record the objects they are given.
struct destroy_log {
   // Static because the destroy commands are bare function pointers without user data.
   static inline std::vector<std::pair<std::string, uint64_t>> calls;
   // When both this and the next field are set, the next destroy call adds that object to this
   // list, imitating a destroy that produces more work.
   static inline vk_meta_object_list *grow_during = nullptr;
   static inline vk_obj_header *added = nullptr;
   static inline bool device_visible = false;

   // A template because each Vulkan handle type is distinct on 64-bit platforms; all of them are
   // reduced to the same 64-bit value for comparison.
   template <typename H>
   static void note(const char *what, VkDevice dev, H handle)
   {
      // Read during the call, and overwritten by each later one.
      device_visible = vk_device_from_handle(dev)->base.client_visible;
      calls.push_back({what, (uint64_t)(uintptr_t)handle});
      if (grow_during && added) {
         vk_meta_list_add(grow_during, added);
         // Cleared so that the object is added once. Otherwise every destroy would add another
         // entry and a teardown that follows the growing list would not end.
         added = nullptr;
      }
   }
   static VKAPI_ATTR void VKAPI_CALL buffer(VkDevice d, VkBuffer h, const VkAllocationCallbacks *)
   {
      note("buffer", d, h);
   }
   static VKAPI_ATTR void VKAPI_CALL sampler(VkDevice d, VkSampler h,
                                             const VkAllocationCallbacks *)
   {
      note("sampler", d, h);
   }
   static VKAPI_ATTR void VKAPI_CALL pipeline(VkDevice d, VkPipeline h,
                                              const VkAllocationCallbacks *)
   {
      note("pipeline", d, h);
   }
   static VKAPI_ATTR void VKAPI_CALL shader(VkDevice d, VkShaderEXT h,
                                            const VkAllocationCallbacks *)
   {
      note("shader", d, h);
   }
   static VKAPI_ATTR void VKAPI_CALL image_view(VkDevice d, VkImageView h,
                                                const VkAllocationCallbacks *)
   {
      note("image view", d, h);
   }
};

class MetaList : public ::testing::Test {
 protected:
   test_runtime rt;
   vk_meta_object_list list;
   // Owned by the fixture: the recording destroy commands free nothing, so the headers are still
   // valid when TearDown runs.
   vk_obj_header objs[5] = {};

   void SetUp() override
   {
      vk_device_obj *d = rt.device.get();
      d->dispatch.slots[VK_DEVICE_SLOT_DestroyBuffer] = (PFN_vkVoidFunction)destroy_log::buffer;
      d->dispatch.slots[VK_DEVICE_SLOT_DestroySampler] = (PFN_vkVoidFunction)destroy_log::sampler;
      d->dispatch.slots[VK_DEVICE_SLOT_DestroyPipeline] =
         (PFN_vkVoidFunction)destroy_log::pipeline;
      d->dispatch.slots[VK_DEVICE_SLOT_DestroyShaderEXT] = (PFN_vkVoidFunction)destroy_log::shader;
      d->dispatch.slots[VK_DEVICE_SLOT_DestroyImageView] =
         (PFN_vkVoidFunction)destroy_log::image_view;
      // The tests rely on these positions: 0 buffer, 1 sampler, 2 pipeline, 3 shader, 4 image
      // view.
      const VkObjectType types[5] = {VK_OBJECT_TYPE_BUFFER, VK_OBJECT_TYPE_SAMPLER,
                                     VK_OBJECT_TYPE_PIPELINE, VK_OBJECT_TYPE_SHADER_EXT,
                                     VK_OBJECT_TYPE_IMAGE_VIEW};
      for (int i = 0; i < 5; i++)
         vk_obj_base_setup(d, &objs[i], types[i]);
      // Filled with junk first, so that a field which setup forgets to write does not happen to be
      // zero.
      memset(&list, 0x5A, sizeof(list));
      vk_meta_list_setup(&list);
      destroy_log::calls.clear();
      // With this null the pending object is ignored, so a leftover one does no harm.
      destroy_log::grow_during = nullptr;
   }

   void TearDown() override
   {
      for (auto &o : objs)
         vk_obj_base_teardown(&o);
   }

   // The handle value under which object i appears in the recorded calls.
   uint64_t h(int i) { return vk_obj_to_u64(&objs[i]); }
};

TEST_F(MetaList, SetupAndEmptyLists)
{
   EXPECT_EQ(list.objects.mem_ctx, nullptr);
   EXPECT_EQ(list.objects.data, nullptr);
   EXPECT_EQ(list.objects.size, 0u);
   EXPECT_EQ(list.objects.capacity, 0u);
   // Resetting a list without storage must neither allocate nor call a destroy command.
   vk_meta_list_reset(rt.device.get(), &list);
   EXPECT_EQ(list.objects.size, 0u);
   vk_meta_list_teardown(rt.device.get(), &list); // never got storage: nothing to free
   EXPECT_EQ(list.objects.data, nullptr);
   EXPECT_TRUE(destroy_log::calls.empty());
}

TEST_F(MetaList, ResetDestroysInOrderAndKeepsTheStorage)
{
   // Cleared by hand, so the flag seen inside the destroy calls must have been set on the way
   // there.
   rt.device->base.client_visible = 0;
   for (int i : {0, 1, 2})
      ASSERT_TRUE(vk_meta_list_add(&list, &objs[i]));
   vk_meta_list_reset(rt.device.get(), &list);
   const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"buffer", h(0)}, {"sampler", h(1)}, {"pipeline", h(2)}};
   EXPECT_EQ(destroy_log::calls, expected);
   EXPECT_TRUE(destroy_log::device_visible); // the device was handed out as a handle
   EXPECT_EQ(list.objects.size, 0u);
   // Reset empties the list but keeps its array, so that it can be filled again without
   // allocating.
   EXPECT_NE(list.objects.data, nullptr);
   EXPECT_GT(list.objects.capacity, 0u);
   vk_meta_list_teardown(rt.device.get(), &list);
   // Still 3: the reset emptied the list, so the teardown frees the array and destroys nothing
   // twice.
   EXPECT_EQ(destroy_log::calls.size(), 3u);
}

TEST_F(MetaList, TeardownSeesObjectsAddedWhileDestroying)
{
   ASSERT_TRUE(vk_meta_list_add(&list, &objs[3]));
   destroy_log::grow_during = &list;
   destroy_log::added = &objs[4];
   // Destroying the shader appends the image view. A loop that had fixed its count at 1 beforehand
   // would miss it, so the size must be read again after each destroy.
   vk_meta_list_teardown(rt.device.get(), &list);
   const std::vector<std::pair<std::string, uint64_t>> expected = {{"shader", h(3)},
                                                                   {"image view", h(4)}};
   EXPECT_EQ(destroy_log::calls, expected);
   EXPECT_EQ(list.objects.data, nullptr);
   EXPECT_EQ(list.objects.size, 0u);
   EXPECT_EQ(list.objects.capacity, 0u);
}

TEST_F(MetaList, CallerStorageIsNeverFreed)
{
   vk_obj_header *storage[4];
   // The size is given in bytes and leaves room for four pointers. With one object added, the list
   // stays in this array.
   util_growarray_init_storage(&list.objects, storage, sizeof(storage));
   ASSERT_TRUE(vk_meta_list_add(&list, &objs[0]));
   // The array is on the stack, so freeing it would corrupt the heap. Teardown still destroys the
   // object and drops the pointer.
   vk_meta_list_teardown(rt.device.get(), &list);
   EXPECT_EQ(destroy_log::calls.size(), 1u);
   EXPECT_EQ(list.objects.data, nullptr);
}

} // namespace
