// The capability tables as the runtime's generic queries answer them, for a generation 7, 7.5,
// 8 and low-power 8 device: the conditional extensions, features and properties as tables.

#include <cstring>
#include <set>
#include <string>

#include "driver_fixture.h"

namespace {

// The devices of the tables, in their column order.
const char *const devices[] = {"mgt_gt2", "tfl_gt2", "vmr_gt2", "smr"};
// These values index devices and the columns of each per-device table, so a new device needs an
// entry in both lists, in the same position, and a column in every row. SMR has to stay after
// GEN8, because the extension count uses d >= GEN8 to cover both.
enum { GEN7, GEN75, GEN8, SMR, DEVICE_COUNT };

std::string scenario_for(const char *description)
{
   // The text ends with a newline so that a test can append another section, as the one with a
   // [fault] section does.
   return std::string("[device]\ndescription = ") + description + "\ncmd_parser_version = 9\n";
}

// Each test calls start() with a scenario and then asks the first physical device through the
// entry points that fn looks up by name. The helpers read pdevs[0], so start() has to come before
// them.
class Caps : public driver_fixture {
 protected:
   // Returns the names as a set, so the size checked by a test counts distinct extensions and a
   // name listed twice would count once.
   std::set<std::string> extensions()
   {
      auto list = fn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
      uint32_t n = 0;
      // With a null array the call only reports how many entries there are. The second call fills
      // that many, and a list that had grown in between would return VK_INCOMPLETE and fail the
      // expectation.
      EXPECT_EQ(list(pdevs[0], nullptr, &n, nullptr), VK_SUCCESS);
      std::vector<VkExtensionProperties> props(n);
      EXPECT_EQ(list(pdevs[0], nullptr, &n, props.data()), VK_SUCCESS);
      std::set<std::string> out;
      for (const auto &p : props)
         out.insert(p.extensionName);
      return out;
   }

   // Every member starts zeroed apart from its sType, which tells the driver what each chained
   // struct is. The pNext links are set by query() and point inside the same object, so a copy of
   // a queried object would still point into the original.
   struct features {
      VkPhysicalDeviceFeatures2 f2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
      VkPhysicalDeviceVulkan11Features v11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
      VkPhysicalDeviceVulkan12Features v12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
      VkPhysicalDeviceVulkan13Features v13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
      VkPhysicalDeviceVulkan14Features v14 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_4_FEATURES};
      VkPhysicalDeviceDescriptorBufferFeaturesEXT db = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_FEATURES_EXT};
      VkPhysicalDeviceConditionalRenderingFeaturesEXT cr = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CONDITIONAL_RENDERING_FEATURES_EXT};
      VkPhysicalDeviceLineRasterizationFeatures lines = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES};
   };

   // Links all the members into one chain so that a single call fills them. A struct added to
   // features must be linked here too; otherwise it stays zero and its table rows read as false
   // whatever the driver supports.
   void query(features *f)
   {
      f->f2.pNext = &f->v11;
      f->v11.pNext = &f->v12;
      f->v12.pNext = &f->v13;
      f->v13.pNext = &f->v14;
      f->v14.pNext = &f->db;
      f->db.pNext = &f->cr;
      f->cr.pNext = &f->lines;
      fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(pdevs[0], &f->f2);
   }

   // Subgroup data is asked for twice, through the Vulkan 1.1 struct and through the older
   // standalone one, so the table can hold both answers to the same value.
   struct properties {
      VkPhysicalDeviceProperties2 p2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
      VkPhysicalDeviceVulkan11Properties v11 = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES};
      VkPhysicalDeviceVulkan12Properties v12 = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES};
      VkPhysicalDeviceVulkan13Properties v13 = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_PROPERTIES};
      VkPhysicalDeviceDrmPropertiesEXT drm = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRM_PROPERTIES_EXT};
      VkPhysicalDeviceShaderModuleIdentifierPropertiesEXT smi = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_MODULE_IDENTIFIER_PROPERTIES_EXT};
      VkPhysicalDeviceTransformFeedbackPropertiesEXT xfb = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_PROPERTIES_EXT};
      VkPhysicalDeviceSubgroupProperties subgroup = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
   };

   // The overload is picked by the argument's type. As with features, a member left out of this
   // chain would keep its zeros, and a table row expecting 0 would then pass without the driver
   // having answered.
   void query(properties *p)
   {
      p->p2.pNext = &p->v11;
      p->v11.pNext = &p->v12;
      p->v12.pNext = &p->v13;
      p->v13.pNext = &p->drm;
      p->drm.pNext = &p->smi;
      p->smi.pNext = &p->xfb;
      p->xfb.pNext = &p->subgroup;
      fn<PFN_vkGetPhysicalDeviceProperties2>("vkGetPhysicalDeviceProperties2")(pdevs[0], &p->p2);
   }
};

// Works in two layers: the rows check named extensions on each device, and the total catches an
// extension that appears or disappears without having a row. A change to the driver's list
// therefore usually needs the count updated, and a row as well if the extension depends on the
// device.
TEST_F(Caps, ConditionalExtensions)
{
   const struct {
      const char *name;
      bool on[DEVICE_COUNT];
   } rows[] = {
      {"VK_KHR_16bit_storage", {false, false, true, true}},
      {"VK_KHR_buffer_device_address", {false, false, true, false}},
      {"VK_EXT_buffer_device_address", {false, false, true, false}},
      {"VK_KHR_external_fence", {true, true, true, true}},
      {"VK_KHR_external_fence_fd", {true, true, true, true}},
      // Counters from generation 8 on; the extension kind needs softpin mode.
      {"VK_KHR_performance_query", {false, false, true, false}},
      {"VK_KORVA_performance_query", {false, false, true, true}},
      {"VK_KHR_shader_float16_int8", {true, true, true, true}},
      {"VK_KHR_shader_subgroup_extended_types", {false, false, true, true}},
      {"VK_KORVA_shader_integer_functions2", {false, false, true, true}},
      {"VK_EXT_border_color_swizzle", {true, true, true, true}},
      {"VK_EXT_custom_border_color", {true, true, true, true}},
      {"VK_EXT_calibrated_timestamps", {true, true, true, true}},
      {"VK_EXT_conditional_rendering", {true, true, true, true}},
      {"VK_EXT_descriptor_buffer", {false, false, false, false}},
      {"VK_EXT_external_memory_host", {true, true, true, true}},
      {"VK_EXT_global_priority", {true, true, true, true}},
      {"VK_EXT_global_priority_query", {true, true, true, true}},
      {"VK_EXT_memory_budget", {true, true, true, true}},
      // A few of the unconditional ones, and some the driver never offers.
      {"VK_KHR_swapchain", {true, true, true, true}},
      {"VK_KHR_timeline_semaphore", {true, true, true, true}},
      {"VK_NV_compute_shader_derivatives", {true, true, true, true}},
      {"VK_KHR_ray_query", {false, false, false, false}},
      {"VK_EXT_mesh_shader", {false, false, false, false}},
      // No render-target write of these devices carries a stencil value of the shader's own.
      {"VK_EXT_shader_stencil_export", {false, false, false, false}},
   };
   for (int d = 0; d < DEVICE_COUNT; d++) {
      SCOPED_TRACE(devices[d]);
      start(scenario_for(devices[d]));
      // Stops the test here if there is no device, since extensions() goes on to read pdevs[0].
      ASSERT_EQ(pdevs.size(), 1u);
      const std::set<std::string> got = extensions();
      // 135 unconditional ones, 11 whose conditions hold on every device here, four more
      // from generation 8 on and the two address extensions and the counter query of the
      // extension kind in softpin mode.
      EXPECT_EQ(got.size(), 135u + 11u + (d >= GEN8 ? 4u : 0u) + (d == GEN8 ? 3u : 0u));
      for (const auto &r : rows)
         EXPECT_EQ(got.count(r.name) == 1, r.on[d]) << r.name;
   }
}

// Both cases use vmr_gt2, where the ConditionalExtensions table expects all of the extensions
// checked here. Their absence below can thus be put down to the switch and not to the device.
TEST_F(Caps, ConditionalExtensionsFollowTheirSwitches)
{
   {
      // The kernel's refusal of every context priority takes the global-priority extensions.
      start(scenario_for("vmr_gt2") +
            "[fault]\nrequest = CONTEXT_SETPARAM\nparam = 6\ncount = -1\nerrno = EPERM\n");
      const auto got = extensions();
      EXPECT_EQ(got.count("VK_EXT_global_priority"), 0u);
      EXPECT_EQ(got.count("VK_EXT_global_priority_query"), 0u);
   }
   {
      // Set before start() so that the variable is already in place when the driver comes up. The
      // enclosing block limits its lifetime to this case.
      scoped_env env("no_16bit", "true");
      // Keeps whatever start() prints out of the test's output; the captured text is dropped and
      // not checked. GoogleTest allows one stderr capture at a time, so this call must be paired
      // with the one that ends it.
      testing::internal::CaptureStderr();
      start(scenario_for("vmr_gt2"));
      testing::internal::GetCapturedStderr();
      const auto got = extensions();
      EXPECT_EQ(got.count("VK_KHR_16bit_storage"), 0u);
      EXPECT_EQ(got.count("VK_KHR_shader_float16_int8"), 0u);
      features f;
      // The features have to agree with the extension list. On this device the Features table
      // expects shaderFloat16 and shaderInt8 to be on by default, so the switch removes 8-bit
      // arithmetic along with the 16-bit kind.
      query(&f);
      EXPECT_FALSE(f.v11.storageBuffer16BitAccess);
      EXPECT_FALSE(f.v12.shaderFloat16);
      EXPECT_FALSE(f.v12.shaderInt8);
   }
}

// The fake descriptor buffer locates descriptors by device address, which only exists where
// buffer objects have fixed GPU addresses: in relocation mode neither it nor the address
// features are offered.
TEST_F(Caps, FakeDescriptorBufferOnlyWithRealAddresses)
{
   // Stays set for the whole test and so applies to every start() in the loop. Without it the
   // ConditionalExtensions table expects VK_EXT_descriptor_buffer on none of the devices.
   scoped_env env("QUARN_FAKE_DESCRIPTOR_BUFFER", "true");
   const struct {
      const char *device;
      bool offered;
   } rows[] = {{"vmr_gt2", true}, {"smr", false}, {"tfl_gt2", false}};
   // For each device the extension and its feature bit must agree, for descriptor buffers and for
   // device addresses alike: an extension listed without its feature, or the reverse, fails one of
   // the paired checks.
   for (const auto &r : rows) {
      SCOPED_TRACE(r.device);
      start(scenario_for(r.device));
      const auto got = extensions();
      EXPECT_EQ(got.count("VK_EXT_descriptor_buffer") == 1, r.offered);
      EXPECT_EQ(got.count("VK_KHR_buffer_device_address") == 1, r.offered);
      features f;
      query(&f);
      EXPECT_EQ(bool(f.db.descriptorBuffer), r.offered);
      EXPECT_EQ(bool(f.v12.bufferDeviceAddress), r.offered);
      // Expected to be off even on vmr_gt2, where the descriptor buffer itself is offered,
      // although the Features table has bufferDeviceAddressCaptureReplay on there.
      EXPECT_FALSE(f.db.descriptorBufferCaptureReplay);
   }
}

TEST_F(Caps, Features)
{
   // F turns a member path into the first two values of a row: its text, printed on failure, and a
   // lambda that reads it. The lambda captures nothing, which is what lets it convert to the plain
   // function pointer in get. A listed extension need not bring all its features:
   // VK_KHR_shader_float16_int8 is present on generation 7, yet shaderFloat16 is off there and
   // only shaderInt8 is on.
   const struct {
      const char *name;
      VkBool32 (*get)(const features &);
      bool on[DEVICE_COUNT];
   } rows[] = {
#define F(member) #member, [](const features &f) { return f.member; }
      {F(f2.features.robustBufferAccess), {true, true, true, true}},
      {F(f2.features.geometryShader), {true, true, true, true}},
      {F(f2.features.depthBounds), {false, false, false, false}},
      {F(f2.features.textureCompressionETC2), {false, false, true, true}},
      {F(f2.features.textureCompressionASTC_LDR), {false, false, false, false}},
      {F(f2.features.vertexPipelineStoresAndAtomics), {false, false, true, true}},
      {F(f2.features.shaderFloat64), {true, true, true, true}},
      {F(f2.features.shaderStorageImageMultisample), {false, false, false, false}},
      {F(f2.features.sparseBinding), {false, false, false, false}},
      {F(f2.features.inheritedQueries), {true, true, true, true}},
      {F(v11.storagePushConstant16), {false, false, true, true}},
      {F(v11.protectedMemory), {false, false, false, false}},
      {F(v11.multiview), {true, true, true, true}},
      {F(v12.storagePushConstant8), {false, false, true, true}},
      {F(v12.shaderFloat16), {false, false, true, true}},
      {F(v12.shaderInt8), {true, true, true, true}},
      {F(v12.descriptorIndexing), {false, false, false, false}},
      {F(v12.bufferDeviceAddress), {false, false, true, false}},
      {F(v12.bufferDeviceAddressCaptureReplay), {false, false, true, false}},
      {F(v12.timelineSemaphore), {true, true, true, true}},
      {F(v12.samplerFilterMinmax), {false, false, false, false}},
      {F(v13.dynamicRendering), {true, true, true, true}},
      {F(v13.textureCompressionASTC_HDR), {false, false, false, false}},
      {F(v13.maintenance4), {true, true, true, true}},
      {F(v14.pushDescriptor), {false, false, false, false}},
      {F(v14.maintenance5), {true, true, true, true}},
      {F(v14.dynamicRenderingLocalRead), {false, false, false, false}},
      {F(cr.conditionalRendering), {true, true, true, true}},
      {F(cr.inheritedConditionalRendering), {false, true, true, true}},
      {F(lines.smoothLines), {true, true, true, true}},
      {F(lines.rectangularLines), {false, false, false, false}},
#undef F
   };
   for (int d = 0; d < DEVICE_COUNT; d++) {
      SCOPED_TRACE(devices[d]);
      start(scenario_for(devices[d]));
      // Declared inside the loop so that each device fills a zeroed object and no answer is
      // carried over from the one before.
      features f;
      query(&f);
      for (const auto &r : rows)
         EXPECT_EQ(bool(r.get(f)), r.on[d]) << r.name;
   }
}

// An application workaround: idTech engines get depth bounds.
TEST_F(Caps, DepthBoundsForIdTech)
{
   // "idTech 2" shows that the engine name must match as a whole, since a prefix match would turn
   // the feature on for it too. "Other" covers the default, which agrees with the false expected
   // for depthBounds in the Features table.
   for (const char *engine : {"idTech", "idTech 2", "Other"}) {
      SCOPED_TRACE(engine);
      start(scenario_for("vmr_gt2"), engine);
      features f;
      query(&f);
      EXPECT_EQ(bool(f.f2.features.depthBounds), strcmp(engine, "idTech") == 0);
   }
}

// Compares fixed numbers through a table, and then checks strings, UUIDs and the timestamp period
// one by one, as these do not fit a table of integers.
TEST_F(Caps, Properties)
{
   // P works like F but widens each member to uint64_t, so enums, flag masks, booleans and sizes
   // share one column type. Some rows depend on each other: the per-set sampler limit is six times
   // the per-stage one, 6 * 16 = 96 on generation 7 and 6 * 128 = 768 on 7.5, so a change to one
   // usually means changing both.
   const struct {
      const char *name;
      uint64_t (*get)(const properties &);
      uint64_t value[DEVICE_COUNT];
   } rows[] = {
#define P(member) #member, [](const properties &p) { return uint64_t(p.member); }
      {P(p2.properties.apiVersion), {0x403160, 0x403160, 0x403160, 0x403160}},
      {P(p2.properties.vendorID), {0x4b56, 0x4b56, 0x4b56, 0x4b56}},
      {P(p2.properties.deviceType), {1, 1, 1, 1}},
      {P(p2.properties.limits.maxImageDimension2D), {8192, 8192, 16384, 16384}},
      {P(p2.properties.limits.maxStorageBufferRange), {1u << 30, 1u << 30, 1u << 30, 1u << 30}},
      {P(p2.properties.limits.maxMemoryAllocationCount), {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX}},
      {P(p2.properties.limits.maxPerStageDescriptorSamplers), {16, 128, 65535, 65535}},
      {P(p2.properties.limits.maxPerStageDescriptorStorageBuffers), {64, 64, 65535, 64}},
      {P(p2.properties.limits.maxDescriptorSetSamplers), {96, 768, 6 * 65535, 6 * 65535}},
      {P(p2.properties.limits.maxDescriptorSetStorageBuffers), {384, 384, 6 * 65535, 384}},
      {P(p2.properties.limits.maxFragmentCombinedOutputResources), {136, 136, 65607, 136}},
      {P(p2.properties.limits.maxGeometryInputComponents), {64, 64, 128, 128}},
      {P(p2.properties.limits.framebufferColorSampleCounts), {13, 13, 15, 15}},
      {P(p2.properties.limits.sampledImageIntegerSampleCounts), {1, 1, 15, 15}},
      {P(p2.properties.limits.storageImageSampleCounts), {1, 1, 1, 1}},
      {P(p2.properties.limits.maxComputeWorkGroupCount[2]), {65535, 65535, 65535, 65535}},
      {P(p2.properties.limits.minUniformBufferOffsetAlignment), {64, 64, 64, 64}},
      {P(p2.properties.limits.bufferImageGranularity), {1, 1, 1, 1}},
      {P(p2.properties.limits.standardSampleLocations), {1, 1, 1, 1}},
      {P(v11.subgroupSize), {32, 32, 32, 32}},
      {P(v11.subgroupSupportedStages), {0x30, 0x30, 0x3f, 0x3f}},
      {P(v11.subgroupSupportedOperations), {0x6bb, 0x6bb, 0x6ff, 0x6ff}},
      {P(subgroup.supportedOperations), {0x6bb, 0x6bb, 0x6ff, 0x6ff}},
      {P(v11.subgroupQuadOperationsInAllStages), {0, 0, 1, 1}},
      {P(v11.maxMultiviewInstanceIndex), {(1u << 28) - 1, (1u << 28) - 1, (1u << 28) - 1, (1u << 28) - 1}},
      {P(v11.pointClippingBehavior), {1, 1, 1, 1}},
      {P(v11.maxMemoryAllocationSize), {1ull << 31, 1ull << 31, 1ull << 31, 1ull << 31}},
      {P(v12.driverID), {6, 6, 6, 6}},
      {P(v12.conformanceVersion.major), {0, 0, 1, 1}},
      {P(v12.conformanceVersion.minor), {0, 0, 3, 3}},
      {P(v12.shaderDenormPreserveFloat32), {0, 0, 1, 1}},
      {P(v12.supportedStencilResolveModes), {1, 1, 13, 13}},
      {P(v12.supportedDepthResolveModes), {15, 15, 15, 15}},
      {P(v12.framebufferIntegerColorSampleCounts), {1, 1, 15, 15}},
      {P(v12.maxPerStageDescriptorUpdateAfterBindStorageBuffers), {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX}},
      {P(v12.maxTimelineSemaphoreValueDifference), {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX}},
      {P(v13.minSubgroupSize), {8, 8, 8, 8}},
      {P(v13.maxBufferSize), {1u << 30, 1u << 30, 1u << 30, 1u << 30}},
      {P(v13.maxInlineUniformTotalSize), {65535, 65535, 65535, 65535}},
      {P(v13.uniformTexelBufferOffsetAlignmentBytes), {1, 1, 1, 1}},
      {P(xfb.transformFeedbackDraw), {0, 1, 1, 1}},
      {P(xfb.maxTransformFeedbackBufferSize), {1ull << 32, 1ull << 32, 1ull << 32, 1ull << 32}},
      {P(drm.hasRender), {1, 1, 1, 1}},
      {P(drm.renderMajor), {226, 226, 226, 226}},
      {P(drm.renderMinor), {128, 128, 128, 128}},
      {P(drm.hasPrimary), {0, 0, 0, 0}},
#undef P
   };
   for (int d = 0; d < DEVICE_COUNT; d++) {
      SCOPED_TRACE(devices[d]);
      start(scenario_for(devices[d]));
      properties p;
      query(&p);
      for (const auto &r : rows)
         EXPECT_EQ(r.get(p), r.value[d]) << r.name;
      EXPECT_STREQ(p.v12.driverName, "Korva open-sourcrce Zorn driver");
      // From here to the device UUID, the expected values come from the physical device's own
      // record. The checks show that the query passes them on unchanged, not that they have a
      // particular value.
      EXPECT_STREQ(p.p2.properties.deviceName, pdev()->info.name);
      EXPECT_EQ(memcmp(p.p2.properties.pipelineCacheUUID, pdev()->pipeline_cache_uuid, 16), 0);
      EXPECT_EQ(memcmp(p.v11.driverUUID, pdev()->driver_uuid, 16), 0);
      EXPECT_EQ(memcmp(p.v11.deviceUUID, pdev()->device_uuid, 16), 0);
      // The name has 11 characters and the five written zeros pad it to the 16 bytes of a UUID.
      // memcmp compares the padding as well, where a string comparison would stop at the first
      // zero.
      EXPECT_EQ(memcmp(p.smi.shaderModuleIdentifierAlgorithmUUID, "ZORN-BLAKE3\0\0\0\0\0", 16), 0);
      // The period is the number of nanoseconds per tick, so a 12.5 MHz counter would give 80. The
      // comparison is exact, which means the driver's value must round to the same float as this
      // expression.
      const float period = 1e9f / float(pdev()->info.timestamp_frequency);
      EXPECT_EQ(p.p2.properties.limits.timestampPeriod, period);
      // A LUID identifies an adapter on Windows, so this driver must report that it has none.
      EXPECT_FALSE(p.v11.deviceLUIDValid);
   }
}

} // namespace
