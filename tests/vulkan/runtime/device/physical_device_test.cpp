// The runtime physical device: setup, the legacy queries over a driver's '2' commands, layer,
// extension and tool enumeration, calibrateable time domains and descriptor sizes.

#include <gtest/gtest.h>

#include <vector>

#include "core_records.h"

namespace {

// A driver's '2' queries with recognisable answers; they record what they were asked.
struct fake_queries {
   // These fields are static because Vulkan commands are plain functions with no object to carry
   // state. They therefore outlive each test: SetUp restores families, while the last_ values keep
   // whatever the latest query left.
   static inline uint32_t families = 12;
   static inline uint32_t last_capacity = 0;
   static inline bool last_array_null = false;
   static inline VkPhysicalDeviceImageFormatInfo2 last_image_info = {};
   static inline VkPhysicalDeviceSparseImageFormatInfo2 last_sparse_info = {};
   static inline VkFormat last_format = VK_FORMAT_UNDEFINED;

   static VKAPI_ATTR void VKAPI_CALL queue_families(VkPhysicalDevice, uint32_t *count,
                                                    VkQueueFamilyProperties2 *props)
   {
      // Both records are taken before the early return and before *count is overwritten, so
      // count-only calls are captured as well and last_capacity is what the caller passed in.
      last_array_null = props == nullptr;
      last_capacity = *count;
      if (!props) {
         *count = families;
         return;
      }
      // Writes the smaller of capacity and families: a capacity of 3 gives 3, and 20 gives 12.
      const uint32_t n = *count < families ? *count : families;
      for (uint32_t i = 0; i < n; i++) {
         // The legacy caller never sees the '2' structs, so the generic command has to build this
         // array. Each element must arrive with its sType set and an empty chain.
         EXPECT_EQ(props[i].sType, VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2);
         EXPECT_EQ(props[i].pNext, nullptr);
         // The value depends on the index, so the test can tell that each element was copied to
         // its own place and not just that something was.
         props[i].queueFamilyProperties.queueCount = 100 + i;
         props[i].queueFamilyProperties.queueFlags = VK_QUEUE_GRAPHICS_BIT;
      }
      *count = n;
   }

   static VKAPI_ATTR void VKAPI_CALL sparse(VkPhysicalDevice,
                                            const VkPhysicalDeviceSparseImageFormatInfo2 *info,
                                            uint32_t *count, VkSparseImageFormatProperties2 *props)
   {
      // A shallow copy: pNext would still point into the caller's memory after the call, so tests
      // should rely on the plain fields.
      last_sparse_info = *info;
      last_array_null = props == nullptr;
      if (!props) {
         *count = 2;
         return;
      }
      const uint32_t n = *count < 2 ? *count : 2;
      for (uint32_t i = 0; i < n; i++) {
         EXPECT_EQ(props[i].sType, VK_STRUCTURE_TYPE_SPARSE_IMAGE_FORMAT_PROPERTIES_2);
         // Gives 0x10 and 0x11 for the two entries, so the second can be told from the first.
         props[i].properties.flags = 0x10 + i;
      }
      *count = n;
   }

   static VKAPI_ATTR void VKAPI_CALL memory(VkPhysicalDevice,
                                            VkPhysicalDeviceMemoryProperties2 *props)
   {
      EXPECT_EQ(props->sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2);
      props->memoryProperties.memoryHeapCount = 3;
   }

   static VKAPI_ATTR void VKAPI_CALL format(VkPhysicalDevice, VkFormat f,
                                            VkFormatProperties2 *props)
   {
      EXPECT_EQ(props->sType, VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2);
      last_format = f;
      props->formatProperties.optimalTilingFeatures = 0x77;
   }

   static VKAPI_ATTR VkResult VKAPI_CALL image_format(VkPhysicalDevice,
                                                      const VkPhysicalDeviceImageFormatInfo2 *info,
                                                      VkImageFormatProperties2 *props)
   {
      EXPECT_EQ(props->sType, VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2);
      last_image_info = *info;
      // Fills in a field and then fails, so one call can check that the result is forwarded and
      // also that the struct is copied.
      props->imageFormatProperties.maxMipLevels = 5;
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
   }

   static VKAPI_ATTR void VKAPI_CALL features(VkPhysicalDevice, VkPhysicalDeviceFeatures2 *f)
   {
      f->features.geometryShader = VK_TRUE;
   }

   // Fills just the '2' slots. The legacy slots stay empty on purpose, because the tests check
   // what setup puts there.
   static void install(vk_physdev_dispatch_table *d)
   {
      d->slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceQueueFamilyProperties2] =
         (PFN_vkVoidFunction)queue_families;
      d->slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceSparseImageFormatProperties2] =
         (PFN_vkVoidFunction)sparse;
      d->slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceMemoryProperties2] = (PFN_vkVoidFunction)memory;
      d->slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceFormatProperties2] = (PFN_vkVoidFunction)format;
      d->slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceImageFormatProperties2] =
         (PFN_vkVoidFunction)image_format;
      d->slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceFeatures2] = (PFN_vkVoidFunction)features;
   }
};

// Gives each test a fresh instance and a physical device whose '2' queries are the fakes above.
// pdev is the object returned by setup; tests also reach the record through pd.rec and its handle
// through pd.handle().
class PhysicalDevice : public ::testing::Test {
 protected:
   // Declared before pd so that it is destroyed after it: members go in reverse order, and the
   // physical device refers to this instance.
   setup_instance inst;
   setup_physical_device pd;
   vk_physical_device_obj *pdev = nullptr;

   void SetUp() override
   {
      ASSERT_EQ(inst.create(), VK_SUCCESS);
      // Has to come before pd.setup, which takes the dispatch table and completes its empty slots.
      // Fakes installed later would miss that step.
      fake_queries::install(&pd.dispatch);
      fake_queries::families = 12;
      pdev = pd.setup(inst.get());
   }
};

TEST_F(PhysicalDevice, SetupCopiesWhatIsGivenAndCompletesTheTable)
{
   EXPECT_EQ(pdev->base.type, VK_OBJECT_TYPE_PHYSICAL_DEVICE);
   EXPECT_EQ(pdev->base.instance, inst.get());
   EXPECT_EQ(pdev->instance, inst.get());
   EXPECT_EQ(pdev->disk_cache, nullptr);
   EXPECT_EQ(pdev->properties.apiVersion, VK_API_VERSION_1_3);
   // The driver's '2' command stays; the empty slots get the generic commands.
   EXPECT_EQ(pdev->dispatch.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceFeatures2],
             (PFN_vkVoidFunction)fake_queries::features);
   // The legacy command was left empty by install, so this is the generic one, which in turn calls
   // the fake '2' command checked just above.
   EXPECT_EQ(pdev->dispatch.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceFeatures],
             (PFN_vkVoidFunction)vk_generic_GetPhysicalDeviceFeatures);
   EXPECT_EQ(pdev->dispatch.slots[VK_PHYSDEV_SLOT_EnumerateDeviceExtensionProperties],
             (PFN_vkVoidFunction)vk_generic_EnumerateDeviceExtensionProperties);

   // Without tables everything stays zero.
   auto bare = test_zeroed<vk_physical_device_obj>();
   // Fills the memory with a non-zero pattern first, so the zeros expected below prove that setup
   // clears the object. A field it skipped would read as 0x5A bytes.
   memset((void *)bare.get(), 0x5A, sizeof(vk_physical_device_obj));
   vk_physdev_dispatch_table empty = {};
   ASSERT_EQ(vk_physical_device_setup(bare.get(), inst.get(), nullptr, nullptr, nullptr, &empty),
             VK_SUCCESS);
   EXPECT_EQ(bare->properties.apiVersion, 0u);
   EXPECT_EQ(bare->supported_features.robustBufferAccess, 0);
   EXPECT_EQ(bare->supported_extensions[0], 0);
   EXPECT_EQ(bare->supported_sync_kinds, nullptr);
   // This object was set up by hand and does not belong to the fixture's pd, so it is torn down
   // here, while the instance is still alive.
   vk_physical_device_teardown(bare.get());
}

TEST_F(PhysicalDevice, LegacyQueriesGoThroughTheDeviceOwnTwoCommands)
{
   VkPhysicalDeviceFeatures f = {};
   // The call goes from the generic command through the device's dispatch table to
   // fake_queries::features, and the answer is copied back out of the '2' struct. f starts zeroed,
   // so a true bit must have come that way.
   vk_generic_GetPhysicalDeviceFeatures(pd.handle(), &f);
   EXPECT_TRUE(f.geometryShader);

   VkPhysicalDeviceMemoryProperties mem = {};
   vk_generic_GetPhysicalDeviceMemoryProperties(pd.handle(), &mem);
   EXPECT_EQ(mem.memoryHeapCount, 3u);

   VkFormatProperties fmt = {};
   vk_generic_GetPhysicalDeviceFormatProperties(pd.handle(), VK_FORMAT_R8G8B8A8_UNORM, &fmt);
   EXPECT_EQ(fake_queries::last_format, VK_FORMAT_R8G8B8A8_UNORM);
   EXPECT_EQ(fmt.optimalTilingFeatures, 0x77u);

   // The result of the '2' command comes back, and the properties are copied anyway.
   VkImageFormatProperties img = {};
   EXPECT_EQ(vk_generic_GetPhysicalDeviceImageFormatProperties(
                pd.handle(), VK_FORMAT_D16_UNORM, VK_IMAGE_TYPE_3D, VK_IMAGE_TILING_LINEAR,
                VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, &img),
             VK_ERROR_FORMAT_NOT_SUPPORTED);
   EXPECT_EQ(img.maxMipLevels, 5u);
   // Refers to the copy the fake stored during the call above. The legacy command takes flat
   // arguments and must sort them into this struct; usage (0x4) and flags (0x8) differ, so
   // swapping the two would fail the checks.
   const auto &info = fake_queries::last_image_info;
   EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2);
   EXPECT_EQ(info.pNext, nullptr);
   EXPECT_EQ(info.format, VK_FORMAT_D16_UNORM);
   EXPECT_EQ(info.type, VK_IMAGE_TYPE_3D);
   EXPECT_EQ(info.tiling, VK_IMAGE_TILING_LINEAR);
   EXPECT_EQ(info.usage, (VkImageUsageFlags)VK_IMAGE_USAGE_SAMPLED_BIT);
   EXPECT_EQ(info.flags, (VkImageCreateFlags)VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);

   uint32_t n = 0;
   VkSparseImageFormatProperties sparse[4] = {};
   // Room for 4 while the fake has 2 entries, so the count must come back lowered to 2.
   n = 4;
   vk_generic_GetPhysicalDeviceSparseImageFormatProperties(
      pd.handle(), VK_FORMAT_R8_UNORM, VK_IMAGE_TYPE_2D, VK_SAMPLE_COUNT_4_BIT,
      VK_IMAGE_USAGE_STORAGE_BIT, VK_IMAGE_TILING_OPTIMAL, &n, sparse);
   ASSERT_EQ(n, 2u);
   // 0x10 + 1, the fake's value for index 1, shows that more than the first element is copied.
   EXPECT_EQ(sparse[1].flags, 0x11u);
   EXPECT_EQ(fake_queries::last_sparse_info.samples, VK_SAMPLE_COUNT_4_BIT);
   EXPECT_EQ(fake_queries::last_sparse_info.tiling, VK_IMAGE_TILING_OPTIMAL);
   EXPECT_EQ(fake_queries::last_sparse_info.usage, (VkImageUsageFlags)VK_IMAGE_USAGE_STORAGE_BIT);
}

TEST_F(PhysicalDevice, QueueFamilyArraysOnTheStackAndOnTheHeap)
{
   // One call per row: whether an array is passed, the count on entry and the count expected on
   // return. The capacities sit on both sides of 8, where the temporary array changes place, and
   // of 12, the number of families.
   struct row {
      bool array;
      uint32_t capacity;
      uint32_t expected;
   } rows[] = {
      {false, 0, 12}, // the count pointer goes straight through
      {true, 0, 0},   // a call with capacity 0
      {true, 3, 3},
      {true, 8, 8},
      {true, 12, 12}, // above 8: a heap array
      {true, 20, 12},
   };
   for (const row &r : rows) {
      // The extra element serves two ends: data() is non-null even for capacity 0, and there is
      // always a zeroed element after the last one that may be written.
      std::vector<VkQueueFamilyProperties> props(r.capacity + 1);
      uint32_t n = r.capacity;
      vk_generic_GetPhysicalDeviceQueueFamilyProperties(pd.handle(), &n,
                                                        r.array ? props.data() : nullptr);
      EXPECT_EQ(n, r.expected) << r.capacity;
      // Matters most for the row with an array and capacity 0. If the generic command passed null
      // to the driver there, the fake would take it as a count query and answer 12 instead of 0.
      EXPECT_EQ(fake_queries::last_array_null, !r.array);
      if (r.array) {
         EXPECT_EQ(fake_queries::last_capacity, r.capacity);
         for (uint32_t i = 0; i < n; i++)
            EXPECT_EQ(props[i].queueCount, 100 + i);
         // n is at most the capacity, so this index stays inside the vector. With capacity 3 it
         // reads props[3], and with capacity 20 it reads props[12].
         EXPECT_EQ(props[n].queueCount, 0u); // nothing beyond the count
      }
   }
}

TEST_F(PhysicalDevice, NoDeviceLayers)
{
   // Starts at a non-zero value, so the 0 expected below has to be written by the call.
   uint32_t n = 7;
   EXPECT_EQ(vk_generic_EnumerateDeviceLayerProperties(pd.handle(), &n, nullptr), VK_SUCCESS);
   EXPECT_EQ(n, 0u);
   // With an array the query names a layer that does not exist.
   VkLayerProperties layer;
   n = 1;
   EXPECT_EQ(vk_generic_EnumerateDeviceLayerProperties(pd.handle(), &n, &layer),
             VK_ERROR_LAYER_NOT_PRESENT);

   VkPhysicalDeviceToolProperties tool;
   n = 4;
   EXPECT_EQ(vk_generic_GetPhysicalDeviceToolProperties(pd.handle(), &n, &tool), VK_SUCCESS);
   EXPECT_EQ(n, 0u);
}

TEST_F(PhysicalDevice, DeviceExtensionsIgnoreTheLayerName)
{
   // Swapchain is switched on first, yet 16bit_storage is expected first in the results: the order
   // comes from the extension table and not from the order of these lines.
   pd.rec->supported_extensions[VK_DEVICE_EXTENSION_ROW_KHR_swapchain] = 1;
   pd.rec->supported_extensions[VK_DEVICE_EXTENSION_ROW_KHR_16bit_storage] = 1;
   // The made-up layer name must give the same count, order and result codes as null, without a
   // layer error.
   for (const char *layer : {(const char *)nullptr, "VK_LAYER_anything"}) {
      uint32_t n = 0;
      EXPECT_EQ(vk_generic_EnumerateDeviceExtensionProperties(pd.handle(), layer, &n, nullptr),
                VK_SUCCESS);
      EXPECT_EQ(n, 2u);
      VkExtensionProperties props[2];
      // Room for one of the two extensions: the first is still written, and VK_INCOMPLETE reports
      // that another was left out.
      n = 1;
      EXPECT_EQ(vk_generic_EnumerateDeviceExtensionProperties(pd.handle(), layer, &n, props),
                VK_INCOMPLETE);
      EXPECT_STREQ(props[0].extensionName, "VK_KHR_16bit_storage");
      n = 2;
      EXPECT_EQ(vk_generic_EnumerateDeviceExtensionProperties(pd.handle(), layer, &n, props),
                VK_SUCCESS);
      EXPECT_STREQ(props[1].extensionName, "VK_KHR_swapchain");
   }
}

TEST_F(PhysicalDevice, CalibrateableTimeDomains)
{
   uint32_t n = 0;
   EXPECT_EQ(vk_generic_GetPhysicalDeviceCalibrateableTimeDomainsKHR(pd.handle(), &n, nullptr),
             VK_SUCCESS);
   ASSERT_EQ(n, 3u); // both host clocks work here
   VkTimeDomainKHR domains[4] = {};
   n = 3;
   EXPECT_EQ(vk_generic_GetPhysicalDeviceCalibrateableTimeDomainsKHR(pd.handle(), &n, domains),
             VK_SUCCESS);
   EXPECT_EQ(domains[0], VK_TIME_DOMAIN_DEVICE_KHR);
   EXPECT_EQ(domains[1], VK_TIME_DOMAIN_CLOCK_MONOTONIC_KHR);
   EXPECT_EQ(domains[2], VK_TIME_DOMAIN_CLOCK_MONOTONIC_RAW_KHR);
   // One slot fewer than the three domains available. The marker 77 put in the third element must
   // survive, which shows that nothing is written past the given capacity.
   n = 2;
   domains[2] = (VkTimeDomainKHR)77;
   EXPECT_EQ(vk_generic_GetPhysicalDeviceCalibrateableTimeDomainsKHR(pd.handle(), &n, domains),
             VK_INCOMPLETE);
   EXPECT_EQ(n, 2u);
   EXPECT_EQ(domains[2], (VkTimeDomainKHR)77);

   // Changed on the record after setup and after earlier queries, so the list has to be worked out
   // on each call. The extra domain goes at the end and leaves the first three in place.
   pd.rec->supported_extensions[VK_DEVICE_EXTENSION_ROW_EXT_present_timing] = 1;
   n = 4;
   EXPECT_EQ(vk_generic_GetPhysicalDeviceCalibrateableTimeDomainsKHR(pd.handle(), &n, domains),
             VK_SUCCESS);
   ASSERT_EQ(n, 4u);
   EXPECT_EQ(domains[3], VK_TIME_DOMAIN_PRESENT_STAGE_LOCAL_EXT);
}

TEST_F(PhysicalDevice, DescriptorSizesByType)
{
   // Three different sizes, so each answer shows which property it was read from.
   pd.rec->properties.samplerDescriptorSize = 16;
   pd.rec->properties.imageDescriptorSize = 32;
   pd.rec->properties.bufferDescriptorSize = 64;
   // The type is a plain integer so that rows can hold values with no enumerator, such as 11 and
   // 1000165001. They pin down the edges: input attachment (10) gives 32 and 11 gives 64, while
   // 1000165000 gives 64 and 1000165001 gives 32.
   struct row {
      uint32_t type;
      VkDeviceSize size;
   } rows[] = {
      {VK_DESCRIPTOR_TYPE_SAMPLER, 16},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 32},
      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 32},
      {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 32},
      {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 32},
      {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 32},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 64},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 64},
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 64},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 64},
      {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 32},
      {11, 64},
      {VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 64},
      {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, 64},
      {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_NV, 64}, // 1000165000, the last buffer one
      {1000165001, 32},
      {VK_DESCRIPTOR_TYPE_MUTABLE_EXT, 32},
   };
   for (const row &r : rows) {
      // The row's type is streamed on failure, since the loop would otherwise not show which
      // descriptor type was wrong.
      EXPECT_EQ(vk_generic_GetPhysicalDeviceDescriptorSizeEXT(pd.handle(), (VkDescriptorType)r.type),
                r.size)
         << r.type;
   }
}

TEST_F(PhysicalDevice, HandingItOutMakesItVisible)
{
   // Cleared first, because a flag that was already set would let the last check pass without the
   // conversion doing anything.
   pd.rec->base.client_visible = 0;
   EXPECT_EQ(vk_physical_device_to_handle(pd.rec.get()), pd.handle());
   EXPECT_TRUE(pd.rec->base.client_visible);
}

} // namespace
