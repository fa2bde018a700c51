// Physical-device properties: the generated table, filling a VkPhysicalDeviceProperties2 chain
// with its counted arrays, and the SPIR-V capability set derived from a physical device.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "core_records.h"
#include "vulkan/runtime/device/properties.h"

namespace {

// Checks the generated property table and the two things derived from the device record: filled
// property structures and the SPIR-V capability set. The fixture tests set up a physical device,
// then either query a VkPhysicalDeviceProperties2 chain and compare what the structures received,
// or compute capabilities and look at single booleans. The record behind pd.rec is the shared
// state, and some tests edit it directly after setup to switch one source on or off. Capability
// tests also change the instance's API version, since the result depends on it as well as on the
// record.
TEST(PropertyTable, ShapeAndCorePart)
{
   // The count is pinned, so a regenerated table that covers one structure more or fewer fails
   // here until the number is updated.
   EXPECT_EQ(VK_PROPERTY_STRUCT_COUNT, 120u);
   // With apiVersion at offset 0, the core properties open the table.
   EXPECT_EQ(offsetof(vk_property_table, apiVersion), 0u);
   // A type both structures agree on is one entry; where they disagree each keeps its type.
   EXPECT_EQ(sizeof(vk_property_table::samplerDescriptorSize), sizeof(VkDeviceSize));
   // size_t and VkDeviceSize differ in width where pointers have 32 bits, so one entry could not
   // serve both structures; the clashing member gets its own entry, suffixed with its structure's
   // name.
   EXPECT_EQ(sizeof(vk_property_table::samplerDescriptorSize_DescriptorBufferEXT),
             sizeof(size_t));
   EXPECT_EQ(sizeof(vk_property_table::tensorDescriptorSize_DescriptorBufferTensorARM),
             sizeof(size_t));
}

// The physical device is left without setup here, so that a test can first fill pd.props,
// pd.features or pd.exts and then call pd.setup itself.
class Properties : public ::testing::Test {
 protected:
   // Members are destroyed in reverse order of declaration, so pd goes before the instance it was
   // set up with. Keep inst first.
   setup_instance inst;
   setup_physical_device pd;

   // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
   // instance that was not created.
   void SetUp() override { ASSERT_EQ(inst.create(), VK_SUCCESS); }

   vk_property_table &table() { return pd.rec->properties; }
};

// One table entry can feed several structures: subgroupSize is set once and read back from two of
// them, and so is deviceUUID.
TEST_F(Properties, CorePropertiesAndSharedMembers)
{
   pd.props.apiVersion = VK_API_VERSION_1_3;
   pd.props.deviceID = 0x7111;
   strcpy(pd.props.deviceName, "Test GPU");
   pd.props.limits.timestampPeriod = 80.0f;
   pd.props.subgroupSize = 16;
   // The last of the 16 UUID bytes is the one set, so a copy that stops short of the whole array
   // is noticed.
   pd.props.deviceUUID[15] = 0xEE;
   pd.setup(inst.get());

   // The chain is built from its tail, because each initializer takes the address of the next
   // structure. The query walks props2, id, v11, sub.
   VkPhysicalDeviceSubgroupProperties sub = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
   VkPhysicalDeviceVulkan11Properties v11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES,
                                             &sub};
   VkPhysicalDeviceIDProperties id = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES, &v11};
   VkPhysicalDeviceProperties2 props2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id};
   vk_generic_GetPhysicalDeviceProperties2(pd.handle(), &props2);
   EXPECT_EQ(props2.properties.apiVersion, VK_API_VERSION_1_3);
   EXPECT_EQ(props2.properties.deviceID, 0x7111u);
   EXPECT_STREQ(props2.properties.deviceName, "Test GPU");
   EXPECT_EQ(props2.properties.limits.timestampPeriod, 80.0f);
   EXPECT_EQ(sub.subgroupSize, 16u);
   EXPECT_EQ(v11.subgroupSize, 16u);
   EXPECT_EQ(id.deviceUUID[15], 0xEE);
   EXPECT_EQ(v11.deviceUUID[15], 0xEE);
   // Filling a structure must leave its pNext alone; otherwise the rest of the chain would be cut
   // off or redirected.
   EXPECT_EQ(v11.pNext, &sub);

   VkPhysicalDeviceProperties legacy = {};
   vk_generic_GetPhysicalDeviceProperties(pd.handle(), &legacy);
   EXPECT_STREQ(legacy.deviceName, "Test GPU");
}

// Only the structure passed to the call gets the core properties. A second one of the same type
// further down the chain keeps its bytes, as does a structure that is not a property structure.
TEST_F(Properties, ARepeatedProperties2AndUnknownTypesAreLeftAlone)
{
   pd.props.apiVersion = VK_API_VERSION_1_3;
   pd.setup(inst.get());
   VkPhysicalDeviceProperties2 again = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
   // Each byte becomes 0x11, so an untouched 32-bit apiVersion reads 0x11111111 below.
   memset(&again.properties, 0x11, sizeof(again.properties));
   VkPhysicalDeviceFeatures2 unknown = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &again};
   // 0x22 is neither VK_TRUE nor VK_FALSE, so writing a proper boolean here would show up.
   unknown.features.robustBufferAccess = 0x22;
   VkPhysicalDeviceProperties2 props2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &unknown};
   vk_generic_GetPhysicalDeviceProperties2(pd.handle(), &props2);
   EXPECT_EQ(again.properties.apiVersion, 0x11111111u);
   EXPECT_EQ(unknown.features.robustBufferAccess, 0x22u);
}

// Covers Vulkan's two-call idiom for arrays inside a property structure: a null array asks for the
// count, otherwise the incoming count is the capacity and the outgoing one is the number written.
TEST_F(Properties, CountedArraysCopyWhatFits)
{
   const VkImageLayout layouts[5] = {
      VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
   pd.props.copySrcLayoutCount = 5;
   pd.props.pCopySrcLayouts = layouts;
   pd.props.copyDstLayoutCount = 0;
   pd.props.pCopyDstLayouts = nullptr;
   pd.setup(inst.get());

   // capacity is the count passed in and count the one expected back. With five layouts, a null
   // array gives 5 even when 77 was passed in, capacity 2 gives 2, capacity 8 gives 5, and a
   // non-null array of capacity 0 gives 0, not 5.
   struct row {
      VkStructureType type;
      bool array;
      uint32_t capacity;
      uint32_t count;
   } rows[] = {
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_4_PROPERTIES, false, 0, 5},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_IMAGE_COPY_PROPERTIES, false, 77, 5},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_4_PROPERTIES, true, 2, 2},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_IMAGE_COPY_PROPERTIES, true, 2, 2},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_IMAGE_COPY_PROPERTIES, true, 8, 5},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_4_PROPERTIES, true, 0, 0},
   };
   for (const row &r : rows) {
      // The buffers are refilled with a sentinel for each row, so entries written for an earlier
      // row cannot satisfy a later one.
      VkImageLayout out[8];
      for (auto &l : out)
         l = VK_IMAGE_LAYOUT_MAX_ENUM;
      VkImageLayout dst_out[1] = {VK_IMAGE_LAYOUT_MAX_ENUM};
      union {
         VkPhysicalDeviceVulkan14Properties v14;
         VkPhysicalDeviceHostImageCopyProperties hic;
      } u = {};
      // Vulkan's chained structures all start with sType and pNext, so the type can be set through
      // the base structure whichever union member is in use.
      VkBaseOutStructure *base = (VkBaseOutStructure *)&u;
      base->sType = r.type;
      uint32_t *src_count, *dst_count;
      VkImageLayout **src, **dst;
      if (r.type == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_4_PROPERTIES) {
         src_count = &u.v14.copySrcLayoutCount, src = &u.v14.pCopySrcLayouts;
         dst_count = &u.v14.copyDstLayoutCount, dst = &u.v14.pCopyDstLayouts;
      } else {
         src_count = &u.hic.copySrcLayoutCount, src = &u.hic.pCopySrcLayouts;
         dst_count = &u.hic.copyDstLayoutCount, dst = &u.hic.pCopyDstLayouts;
      }
      *src_count = r.capacity;
      *src = r.array ? out : nullptr;
      *dst_count = 1;
      *dst = dst_out;
      VkPhysicalDeviceProperties2 props2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, base};
      vk_generic_GetPhysicalDeviceProperties2(pd.handle(), &props2);
      EXPECT_EQ(*src_count, r.count) << r.type << " capacity " << r.capacity;
      // Checks all eight slots, not just the returned ones: for capacity 2, slots 0 and 1 hold
      // layouts and slots 2 to 7 must still hold the sentinel.
      for (uint32_t i = 0; i < 8; i++)
         EXPECT_EQ(out[i], r.array && i < r.count ? layouts[i] : VK_IMAGE_LAYOUT_MAX_ENUM);
      // The device has no destination layouts, so the capacity of 1 comes back as 0 and the one
      // slot stays untouched.
      EXPECT_EQ(*dst_count, 0u);
      EXPECT_EQ(dst_out[0], VK_IMAGE_LAYOUT_MAX_ENUM);
   }
}

// The driver's records have a null pNext while the application's point to structures of its own.
// Copying a record whole would replace those pointers, so the copy has to spare sType and pNext.
TEST_F(Properties, LayeredApiRecordsKeepTheApplicationChain)
{
   VkPhysicalDeviceLayeredApiPropertiesKHR driver[2] = {};
   for (uint32_t i = 0; i < 2; i++) {
      driver[i].sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_PROPERTIES_KHR;
      driver[i].pNext = nullptr;
      driver[i].vendorID = 0x4b56;
      driver[i].deviceID = 10 + i;
      driver[i].layeredAPI = VK_PHYSICAL_DEVICE_LAYERED_API_VULKAN_KHR;
      snprintf(driver[i].deviceName, sizeof(driver[i].deviceName), "layer %u", i);
   }
   pd.props.layeredApiCount = 2;
   pd.props.pLayeredApis = driver;
   pd.setup(inst.get());

   VkPhysicalDeviceLayeredApiVulkanPropertiesKHR vulkan_props[2] = {};
   VkPhysicalDeviceLayeredApiPropertiesKHR out[2] = {};
   for (uint32_t i = 0; i < 2; i++) {
      vulkan_props[i].sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_VULKAN_PROPERTIES_KHR;
      out[i].sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_PROPERTIES_KHR;
      out[i].pNext = &vulkan_props[i];
   }
   VkPhysicalDeviceLayeredApiPropertiesListKHR list = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_PROPERTIES_LIST_KHR};
   // The first query leaves pLayeredApis null and gets only the count; the same chain is then used
   // again with the array attached.
   VkPhysicalDeviceProperties2 props2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &list};
   vk_generic_GetPhysicalDeviceProperties2(pd.handle(), &props2);
   EXPECT_EQ(list.layeredApiCount, 2u);

   list.layeredApiCount = 2;
   list.pLayeredApis = out;
   vk_generic_GetPhysicalDeviceProperties2(pd.handle(), &props2);
   ASSERT_EQ(list.layeredApiCount, 2u);
   for (uint32_t i = 0; i < 2; i++) {
      EXPECT_EQ(out[i].deviceID, 10 + i);
      EXPECT_STREQ(out[i].deviceName, driver[i].deviceName);
      // The application's own structure type and chain stay.
      EXPECT_EQ(out[i].sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LAYERED_API_PROPERTIES_KHR);
      EXPECT_EQ(out[i].pNext, &vulkan_props[i]);
   }
}

// ---------------------------------------------------------------------------------------------
// SPIR-V capabilities

class SpirvCaps : public Properties {
 protected:
   // Writes the version into the shared instance, where it stays until the next call. Needs
   // pd.setup to have run, since it reads pd.rec.
   spirv_capability_set caps(uint32_t app_api)
   {
      inst.get()->api_version = app_api;
      return vk_spirv_caps_from_features(pd.rec.get());
   }
};

TEST(SpirvCapabilitySet, OneBooleanPerGrammarCapabilityInNumberOrder)
{
   EXPECT_EQ(SPIRV_CAPABILITY_COUNT, 292u);
   // Strictly rising numbers rule out duplicates as well as disorder.
   for (uint32_t i = 1; i < SPIRV_CAPABILITY_COUNT; i++)
      ASSERT_LT(spirv_capability_numbers[i - 1], spirv_capability_numbers[i]);
   spirv_capability_set set = {};
   set.Shader = true;
   set.GroupNonUniformQuad = true;
   EXPECT_TRUE(spirv_capability_set_has(&set, 1));    // Shader
   EXPECT_TRUE(spirv_capability_set_has(&set, 68));   // GroupNonUniformQuad
   EXPECT_FALSE(spirv_capability_set_has(&set, 0));   // Matrix
   EXPECT_FALSE(spirv_capability_set_has(&set, 77777)); // no such capability
   EXPECT_STREQ(spirv_capability_names[0], "Matrix");
   EXPECT_STREQ(spirv_capability_names[1], "Shader");
}

TEST_F(SpirvCaps, AOneZeroApplicationGetsOnlyTheBaseCapabilities)
{
   pd.props.apiVersion = VK_API_VERSION_1_3;
   pd.setup(inst.get());
   const spirv_capability_set set = caps(VK_API_VERSION_1_0);
   // Reads the set as an array of SPIRV_CAPABILITY_COUNT booleans in the same order as
   // spirv_capability_names, so index i means the same capability in both.
   const bool *b = (const bool *)&set;
   std::vector<std::string> on;
   for (uint32_t i = 0; i < SPIRV_CAPABILITY_COUNT; i++) {
      if (b[i])
         on.push_back(spirv_capability_names[i]);
   }
   const std::vector<std::string> expected = {
      "Matrix", "Shader", "Sampled1D", "Image1D", "SampledBuffer", "ImageBuffer", "ImageQuery",
      "DerivativeControl", "InputAttachment", "StorageImageExtendedFormats"};
   // Equal sizes plus every expected name being found means that nothing else is switched on; on
   // failure the loop names what is absent.
   EXPECT_EQ(on.size(), expected.size());
   for (const auto &name : expected)
      EXPECT_NE(std::find(on.begin(), on.end(), name), on.end()) << name;
   EXPECT_FALSE(set.DeviceGroup);
}

TEST_F(SpirvCaps, VersionOrExtensionSources)
{
   pd.props.apiVersion = VK_API_VERSION_1_3;
   pd.setup(inst.get());
   // The application's version counts, not the physical device's.
   EXPECT_FALSE(caps(VK_API_VERSION_1_0).DeviceGroup);
   EXPECT_TRUE(caps(VK_API_VERSION_1_1).DeviceGroup);
   EXPECT_FALSE(caps(VK_API_VERSION_1_1).ShaderNonUniform);
   EXPECT_TRUE(caps(VK_API_VERSION_1_2).ShaderNonUniform);
   EXPECT_FALSE(caps(VK_API_VERSION_1_2).StorageImageReadWithoutFormat);
   EXPECT_TRUE(caps(VK_API_VERSION_1_3).StorageImageWriteWithoutFormat);

   // At version 1.0 an extension can stand in for the version: the device-group row alone turns
   // DeviceGroup on. The viewport row is the source of two capabilities at once.
   pd.rec->supported_extensions[VK_DEVICE_EXTENSION_ROW_KHR_device_group] = 1;
   pd.rec->supported_extensions[VK_DEVICE_EXTENSION_ROW_NV_viewport_array2] = 1;
   const spirv_capability_set set = caps(VK_API_VERSION_1_0);
   EXPECT_TRUE(set.DeviceGroup);
   EXPECT_TRUE(set.ShaderViewportIndexLayerEXT);
   EXPECT_TRUE(set.ShaderViewportMaskNV);
   EXPECT_FALSE(set.ShaderNonUniform);
}

TEST_F(SpirvCaps, SubgroupOperationsAndFloatControls)
{
   pd.props.subgroupSupportedOperations = VK_SUBGROUP_FEATURE_BASIC_BIT |
                                          VK_SUBGROUP_FEATURE_BALLOT_BIT |
                                          VK_SUBGROUP_FEATURE_PARTITIONED_BIT_NV;
   // One float width is enough to turn on a float-control capability: here only the 64-bit denorm
   // property and the 16-bit rounding property are set.
   pd.props.shaderDenormPreserveFloat64 = VK_TRUE;
   pd.props.shaderRoundingModeRTZFloat16 = VK_TRUE;
   pd.features.shaderInt16 = 1;
   pd.setup(inst.get());
   spirv_capability_set set = caps(VK_API_VERSION_1_3);
   EXPECT_TRUE(set.GroupNonUniform);
   EXPECT_TRUE(set.GroupNonUniformBallot);
   EXPECT_FALSE(set.GroupNonUniformVote);
   EXPECT_FALSE(set.GroupNonUniformQuad); // no quad bit, whatever the features
   EXPECT_TRUE(set.GroupNonUniformPartitionedEXT);
   EXPECT_TRUE(set.DenormPreserve);
   EXPECT_FALSE(set.DenormFlushToZero);
   EXPECT_TRUE(set.RoundingModeRTZ);
   EXPECT_FALSE(set.RoundingModeRTE);
   EXPECT_TRUE(set.Int16);

   // The partitioned capability has two independent sources. With all operation bits cleared the
   // feature alone still provides it, while GroupNonUniform goes away.
   pd.rec->properties.subgroupSupportedOperations = 0;
   pd.rec->supported_features.shaderSubgroupPartitioned = 1;
   set = caps(VK_API_VERSION_1_3);
   EXPECT_FALSE(set.GroupNonUniform);
   EXPECT_TRUE(set.GroupNonUniformPartitionedEXT);
}

TEST_F(SpirvCaps, FeatureSourcesFollowTheirStructures)
{
   pd.setup(inst.get());
   // Pairs a feature-table entry with the capability it must turn on, as member pointers, so one
   // loop can check them all.
   struct row {
      uint8_t vk_feature_table::*entry;
      bool spirv_capability_set::*cap;
   } rows[] = {
      {&vk_feature_table::geometryShader, &spirv_capability_set::Geometry},
      {&vk_feature_table::imageCubeArray, &spirv_capability_set::SampledCubeArray},
      {&vk_feature_table::sampleRateShading, &spirv_capability_set::InterpolationFunction},
      {&vk_feature_table::bufferDeviceAddress,
       &spirv_capability_set::PhysicalStorageBufferAddresses},
      {&vk_feature_table::cooperativeMatrixKHR, &spirv_capability_set::CooperativeMatrixKHR},
      {&vk_feature_table::cooperativeMatrixNV, &spirv_capability_set::CooperativeMatrixNV},
      {&vk_feature_table::micromapKHR,
       &spirv_capability_set::RayTracingOpacityMicromapExecutionModeKHR},
      {&vk_feature_table::shadingRateImage,
       &spirv_capability_set::FragmentShaderShadingRateInterlockEXT},
      {&vk_feature_table::shaderIntegerFunctions2, &spirv_capability_set::IntegerFunctions2KORVA},
      {&vk_feature_table::shaderFmaFloat64, &spirv_capability_set::FMAKHR},
      {&vk_feature_table::shaderImageInt64Atomics, &spirv_capability_set::Int64ImageEXT},
   };
   // Clearing the features before each row shows that the capability is off without its entry and
   // that this entry alone is sufficient.
   for (const row &r : rows) {
      pd.rec->supported_features = {};
      EXPECT_FALSE(caps(VK_API_VERSION_1_3).*r.cap);
      pd.rec->supported_features.*r.entry = 1;
      EXPECT_TRUE(caps(VK_API_VERSION_1_3).*r.cap);
   }
   // The micromap feature of the EXT structure is not the KHR one.
   pd.rec->supported_features = {};
   pd.rec->supported_features.micromapEXT = 1;
   EXPECT_FALSE(caps(VK_API_VERSION_1_3).RayTracingOpacityMicromapKHR);
}

TEST_F(SpirvCaps, EverythingSupportedSetsTheCapabilitiesThatHaveASource)
{
   // Feature entries are single bytes, so filling with 1 sets each to exactly 1.
   memset(&pd.features, 1, sizeof(pd.features));
   memset(pd.exts.data(), 1, pd.exts.size());
   pd.props.subgroupSupportedOperations = ~0u;
   pd.props.shaderDenormPreserveFloat32 = VK_TRUE;
   pd.props.shaderDenormFlushToZeroFloat32 = VK_TRUE;
   pd.props.shaderSignedZeroInfNanPreserveFloat32 = VK_TRUE;
   pd.props.shaderRoundingModeRTEFloat32 = VK_TRUE;
   pd.props.shaderRoundingModeRTZFloat32 = VK_TRUE;
   pd.setup(inst.get());
   const spirv_capability_set set = caps(VK_API_VERSION_1_4);
   const bool *b = (const bool *)&set;
   uint32_t on = 0;
   for (uint32_t i = 0; i < SPIRV_CAPABILITY_COUNT; i++)
      on += b[i];
   // 190 of the 292 capabilities have a source, so 102 stay off even here. Adding or dropping a
   // source changes this number.
   EXPECT_EQ(on, 190u);
   EXPECT_FALSE(set.Kernel);     // an OpenCL capability
   EXPECT_FALSE(set.Addresses);
}

} // namespace
