// Sample counts of 2D images through the real Vulkan loader on one generation (the scenario
// ctest gives): what vkGetPhysicalDeviceImageFormatProperties offers for the 32-bit integer
// formats, with and without storage usage, agrees with the device's limits and features, and
// vkCreateImage makes an image of every count it offers.
#include <cstdint>
#include <string>

#include "loader_device.h"

namespace {

class ImageSamples : public loader_device {};

// The formats of one to four 32-bit integer channels, signed and unsigned, under the usages an
// application asks for multisampled images: storage alone, storage with sampling and transfers,
// sampling with a transfer in, and colour attachments read by sampling.
TEST_F(ImageSamples, OfferedCountsFollowTheLimitsAndCreate)
{
   static const VkFormat kFormats[] = {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32A32_SINT,
                                       VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32A32_UINT};
   static const VkImageUsageFlags kUsages[] = {
      VK_IMAGE_USAGE_STORAGE_BIT,
      VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
         VK_IMAGE_USAGE_TRANSFER_DST_BIT,
      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
   };
   VkPhysicalDeviceVulkan12Properties p12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
   VkPhysicalDeviceProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &p12};
   ifn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdev, &props);
   const VkPhysicalDeviceLimits &limits = props.properties.limits;
   VkPhysicalDeviceFeatures features;
   ifn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(pdev, &features);
   auto query = ifn<PFN_vkGetPhysicalDeviceImageFormatProperties>("vkGetPhysicalDeviceImageFormatProperties");
   for (VkFormat format : kFormats)
      for (VkImageUsageFlags usage : kUsages) {
         SCOPED_TRACE("format " + std::to_string(format) + ", usage " + std::to_string(usage));
         VkImageFormatProperties p = {};
         const VkResult r = query(pdev, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0, &p);
         if (r == VK_ERROR_FORMAT_NOT_SUPPORTED)
            continue;
         ASSERT_EQ(r, VK_SUCCESS);
         EXPECT_TRUE(p.sampleCounts & VK_SAMPLE_COUNT_1_BIT);
         // The limits are what every integer format offers at least for the usage (storage
         // usage holds a storage image to its own limit).
         if ((usage & VK_IMAGE_USAGE_SAMPLED_BIT) && !(usage & VK_IMAGE_USAGE_STORAGE_BIT)) {
            EXPECT_EQ(p.sampleCounts & limits.sampledImageIntegerSampleCounts, limits.sampledImageIntegerSampleCounts);
         }
         if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) {
            EXPECT_EQ(p.sampleCounts & p12.framebufferIntegerColorSampleCounts, p12.framebufferIntegerColorSampleCounts);
         }
         if (usage & VK_IMAGE_USAGE_STORAGE_BIT) {
            EXPECT_EQ(p.sampleCounts & limits.storageImageSampleCounts, limits.storageImageSampleCounts);
            // Without multisampled storage images a storage image has one sample.
            if (!features.shaderStorageImageMultisample) {
               EXPECT_EQ(p.sampleCounts, (VkSampleCountFlags)VK_SAMPLE_COUNT_1_BIT);
            }
         }
         for (VkSampleCountFlags samples = VK_SAMPLE_COUNT_1_BIT; samples <= VK_SAMPLE_COUNT_64_BIT; samples <<= 1) {
            if (!(p.sampleCounts & samples))
               continue;
            SCOPED_TRACE(std::to_string(samples) + " samples");
            VkImageCreateInfo ci = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
            ci.imageType = VK_IMAGE_TYPE_2D;
            ci.format = format;
            ci.extent = {64, 64, 1};
            ci.mipLevels = 1;
            ci.arrayLayers = 1;
            ci.samples = (VkSampleCountFlagBits)samples;
            ci.tiling = VK_IMAGE_TILING_OPTIMAL;
            ci.usage = usage;
            VkImage image = VK_NULL_HANDLE;
            EXPECT_EQ(dfn<PFN_vkCreateImage>("vkCreateImage")(device, &ci, nullptr, &image), VK_SUCCESS);
            dfn<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
         }
      }
}

} // namespace
