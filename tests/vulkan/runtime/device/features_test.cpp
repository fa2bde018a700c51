// Device features: the generated table, filling a VkPhysicalDeviceFeatures2 chain, the gates,
// the check at device creation with its refusals and warnings, and setting the enabled table.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core_records.h"
#include "vulkan/runtime/device/features.h"

namespace {

// Pins the shape that other code may count on when it treats the table as plain bytes: one byte
// per entry, core members first. A change in the generated lists shows up here as a changed count
// before it shows up anywhere else.
TEST(FeatureTable, ShapeAndCorePart)
{
   EXPECT_EQ(VK_FEATURE_TABLE_ENTRIES, 539u);
   // 262 structures of the lists plus VkPhysicalDeviceFeatures2 itself; the Android and QNX
   // structures have entries but no code in this build.
   EXPECT_EQ(VK_FEATURE_STRUCT_COUNT, 263u);
   // The 55 members of VkPhysicalDeviceFeatures take offsets 0 to 54 in their declared order, so
   // an entry that comes from another structure has to start at 55 or later.
   EXPECT_EQ(offsetof(vk_feature_table, robustBufferAccess), 0u);
   EXPECT_EQ(offsetof(vk_feature_table, inheritedQueries), 54u);
   EXPECT_GE(offsetof(vk_feature_table, externalFormatResolve), 55u);
   EXPECT_GE(offsetof(vk_feature_table, screenBufferImport), 55u);

   // The core part round-trips member by member.
   VkPhysicalDeviceFeatures in = {};
   // VkPhysicalDeviceFeatures holds nothing but VkBool32 members, so it can be walked as an array
   // whose index matches the byte offset in the table.
   VkBool32 *words = (VkBool32 *)&in;
   // Setting members 0, 3, 6 and so on up to 54 gives neighbours different values, so a copy that
   // is off by one place fails. Both the first and the last core member are among those set.
   for (uint32_t i = 0; i < VK_FEATURE_CORE_ENTRIES; i += 3)
      words[i] = VK_TRUE;
   vk_feature_table table = {};
   vk_feature_table_set_core(&table, &in);
   const uint8_t *bytes = (const uint8_t *)&table;
   for (uint32_t i = 0; i < VK_FEATURE_CORE_ENTRIES; i++)
      EXPECT_EQ(bytes[i], i % 3 == 0 ? 1 : 0) << i;
   VkPhysicalDeviceFeatures out = {};
   vk_feature_table_get_core(&table, &out);
   // The 32-bit members leave no padding, so a plain memory compare is exact. It also requires the
   // getter to widen a byte of 1 back to VK_TRUE and not to some other nonzero value.
   EXPECT_EQ(memcmp(&in, &out, sizeof(in)), 0);
}

// The instance exists from SetUp on, but the physical device does not: a test calls make() itself,
// so it can change the driver's dispatch first. Supported features are set through pd.rec after
// make(), and the check reads them at the time it runs.
class Features : public ::testing::Test {
 protected:
   setup_instance inst;
   setup_physical_device pd;
   // Null until make() has run. check() passes it on as it is, so a test has to call make() first.
   vk_physical_device_obj *pdev = nullptr;
   messenger_recorder rec;
   // Declared last so that it is destroyed first, while the recorder and the instance it was made
   // from still exist.
   std::unique_ptr<scoped_messenger> messenger;

   void SetUp() override { ASSERT_EQ(inst.create(), VK_SUCCESS); }

   // The version and extensions have to be written into pd before its setup runs. The messenger
   // comes after that, so the recorder holds only what is reported once the device is set up.
   vk_physical_device_obj *make(uint32_t api = VK_API_VERSION_1_3,
                                const std::vector<const char *> &exts = {})
   {
      pd.props.apiVersion = api;
      pd.exts = device_ext_flags(exts);
      pdev = pd.setup(inst.get());
      messenger = std::make_unique<scoped_messenger>(inst.get(), &rec);
      return pdev;
   }

   // Passes a request by the two routes an application has, the pNext chain and pEnabledFeatures,
   // straight to the check. No device is created, so the result and the recorded messages come
   // from the check alone.
   VkResult check(const void *next, const VkPhysicalDeviceFeatures *core = nullptr)
   {
      VkDeviceCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
      info.pNext = next;
      info.pEnabledFeatures = core;
      return vk_physical_device_check_device_features(pdev, &info);
   }
};

// Members of different structures can stand for one table entry, and members of the same name can
// stand for two. Only four entries are set, and the query has to spread each one to exactly the
// structures that share it.
TEST_F(Features, FillingMovesSharedEntriesTogetherAndKeepsSeparateOnesApart)
{
   make();
   pd.rec->supported_features.bufferDeviceAddress = 1;
   pd.rec->supported_features.bufferDeviceAddressCaptureReplay = 1;
   pd.rec->supported_features.cooperativeMatrixKHR = 1;
   pd.rec->supported_features.geometryShader = 1;

   VkPhysicalDeviceVulkan12Features v12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   VkPhysicalDeviceBufferDeviceAddressFeatures bda = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES};
   VkPhysicalDeviceBufferDeviceAddressFeaturesEXT bda_ext = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES_EXT};
   VkPhysicalDeviceCooperativeMatrixFeaturesKHR cm_khr = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COOPERATIVE_MATRIX_FEATURES_KHR};
   VkPhysicalDeviceCooperativeMatrixFeaturesNV cm_nv = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COOPERATIVE_MATRIX_FEATURES_NV};
   // A structure the table does not handle is left alone.
   VkPhysicalDeviceProperties2 unknown = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
   // A marker value that the query must leave alone; it is compared again after the call.
   unknown.properties.apiVersion = 0x1234;
   // The chain runs f2, v12, bda, bda_ext, unknown, cm_khr, cm_nv. The unhandled structure sits in
   // the middle on purpose: cm_khr is filled only if the walk steps over it and goes on.
   VkPhysicalDeviceFeatures2 f2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &v12};
   v12.pNext = &bda;
   bda.pNext = &bda_ext;
   bda_ext.pNext = &unknown;
   unknown.pNext = &cm_khr;
   cm_khr.pNext = &cm_nv;
   vk_generic_GetPhysicalDeviceFeatures2(pd.handle(), &f2);

   EXPECT_TRUE(f2.features.geometryShader);
   EXPECT_TRUE(v12.bufferDeviceAddress);
   EXPECT_TRUE(bda.bufferDeviceAddress);
   EXPECT_TRUE(bda_ext.bufferDeviceAddress);
   EXPECT_TRUE(v12.bufferDeviceAddressCaptureReplay);
   EXPECT_TRUE(bda.bufferDeviceAddressCaptureReplay);
   EXPECT_FALSE(bda_ext.bufferDeviceAddressCaptureReplay); // an entry of its own
   // Both structures call the member cooperativeMatrix, but the table keeps a KHR entry and a
   // separate NV entry. Only the KHR one was set.
   EXPECT_TRUE(cm_khr.cooperativeMatrix);
   EXPECT_FALSE(cm_nv.cooperativeMatrix);
   EXPECT_EQ(unknown.properties.apiVersion, 0x1234u);
   EXPECT_EQ(v12.pNext, &bda); // chains are not rewired
}

// Each structure and the ways it opens: (API version, extensions, open?).
struct gate_case {
   VkStructureType type;
   uint32_t api;
   std::vector<const char *> exts;
   bool open;
};

// The gate depends only on the structure type, the API version and the extension flags, so no
// instance or device is needed. The cases are collected in one list and run by one loop.
TEST(FeatureGates, VersionsAndDefiningExtensions)
{
   const uint32_t v10 = VK_API_VERSION_1_0, v11 = VK_API_VERSION_1_1, v12 = VK_API_VERSION_1_2,
                  v13 = VK_API_VERSION_1_3, v14 = VK_API_VERSION_1_4;
   // Some rows go against intuition. The Vulkan 1.1 structure opens at 1.2, not 1.1, and
   // VK_KHR_shader_draw_parameters on 1.0 does not open the structure for its feature.
   // VkPhysicalDeviceFeatures2 answers closed even at 1.4, although the check does refuse
   // unsupported members in it.
   const std::vector<gate_case> cases = {
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, v11, {}, false},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, v12, {}, true},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DRAW_PARAMETERS_FEATURES, v10,
       {"VK_KHR_shader_draw_parameters"}, false},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DRAW_PARAMETERS_FEATURES, v11, {}, true},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES, v10, {}, false},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES, v11, {}, true},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES, v10, {"VK_KHR_multiview"}, true},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES, v10, {}, false},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, v12, {}, false},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES, v13, {}, true},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_4_FEATURES, v13, {}, false},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_4_FEATURES, v14, {}, true},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT, v14, {}, false},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT, v10,
       {"VK_EXT_transform_feedback"}, true},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, v14, {}, false},
      {VK_STRUCTURE_TYPE_APPLICATION_INFO, v14, {}, false},
   };
   // Structures that two extensions define: either one opens them, and so does the version
   // for those that became core.
   struct two {
      VkStructureType type;
      const char *a, *b;
      // The version from which the structure is open without an extension, or 0 if no version up
      // to 1.4 opens it.
      uint32_t core;
   } twos[] = {
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES,
       "VK_KHR_vertex_attribute_divisor", "VK_EXT_vertex_attribute_divisor", v14},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES, "VK_KHR_line_rasterization",
       "VK_EXT_line_rasterization", v14},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES, "VK_KHR_index_type_uint8",
       "VK_EXT_index_type_uint8", v14},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GLOBAL_PRIORITY_QUERY_FEATURES, "VK_KHR_global_priority",
       "VK_EXT_global_priority_query", v14},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_KHR,
       "VK_KHR_compute_shader_derivatives", "VK_NV_compute_shader_derivatives", 0},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_BARYCENTRIC_FEATURES_KHR,
       "VK_KHR_fragment_shader_barycentric", "VK_NV_fragment_shader_barycentric", 0},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_KHR,
       "VK_KHR_swapchain_maintenance1", "VK_EXT_swapchain_maintenance1", 0},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_KHR, "VK_KHR_robustness2",
       "VK_EXT_robustness2", 0},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT,
       "VK_EXT_rasterization_order_attachment_access",
       "VK_ARM_rasterization_order_attachment_access", 0},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT,
       "VK_EXT_mutable_descriptor_type", "VK_VALVE_mutable_descriptor_type", 0},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_MODE_FIFO_LATEST_READY_FEATURES_KHR,
       "VK_KHR_present_mode_fifo_latest_ready", "VK_EXT_present_mode_fifo_latest_ready", 0},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLAMP_ZERO_ONE_FEATURES_KHR,
       "VK_KHR_depth_clamp_zero_one", "VK_EXT_depth_clamp_zero_one", 0},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_DENSITY_MAP_OFFSET_FEATURES_EXT,
       "VK_EXT_fragment_density_map_offset", "VK_QCOM_fragment_density_map_offset", 0},
      {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_DECOMPRESSION_FEATURES_EXT,
       "VK_EXT_memory_decompression", "VK_NV_memory_decompression", 0},
   };
   std::vector<gate_case> all = cases;
   // Each row becomes four cases. For line rasterization: open at 1.3 with the KHR name, open at
   // 1.3 with the EXT name, closed at 1.3 with neither, and open at 1.4 with neither. Version 1.3
   // is used because it lies below each core version in the list. A row with core 0 must stay
   // closed at 1.4.
   for (const two &t : twos) {
      all.push_back({t.type, v13, {t.a}, true});
      all.push_back({t.type, v13, {t.b}, true});
      all.push_back({t.type, v13, {}, false});
      if (t.core)
         all.push_back({t.type, t.core, {}, true});
      else
         all.push_back({t.type, v14, {}, false});
   }
   for (const gate_case &c : all) {
      const auto exts = device_ext_flags(c.exts);
      // All cases share this one line, so the streamed text is what tells a failing case apart.
      // The empty test comes first because exts[0] does not exist for a case without extensions.
      EXPECT_EQ(vk_feature_struct_gate_open(c.type, c.api, exts.data()), c.open)
         << c.type << " api " << VK_API_VERSION_MINOR(c.api)
         << (c.exts.empty() ? "" : " with ") << (c.exts.empty() ? "" : c.exts[0]);
   }
}

TEST_F(Features, ASharedEntryAnswersEveryStructureThatHasIt)
{
   make();
   pd.rec->supported_features.bufferDeviceAddress = 1;
   VkPhysicalDeviceVulkan12Features v12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   v12.bufferDeviceAddress = VK_TRUE;
   EXPECT_EQ(check(&v12), VK_SUCCESS);
   EXPECT_TRUE(rec.messages.empty());
   EXPECT_TRUE(pdev->base.client_visible);

   vk_feature_table enabled = {};
   // The chain may start at any feature structure; it does not need a VkPhysicalDeviceFeatures2 at
   // its head.
   vk_feature_table_set_from_chain(&enabled, &v12);
   EXPECT_EQ(enabled.bufferDeviceAddress, 1);
}

// Each of the four calls stops at its first unsupported member, so four calls leave exactly four
// messages. The prefix in the text tells which route the request came by.
TEST_F(Features, RefusalsNameTheStructureAndTheMember)
{
   make();
   pd.rec->supported_features.geometryShader = 1;
   // Through pEnabledFeatures.
   VkPhysicalDeviceFeatures core = {};
   core.robustBufferAccess = VK_TRUE;
   EXPECT_EQ(check(nullptr, &core), VK_ERROR_FEATURE_NOT_PRESENT);
   // Through a chained VkPhysicalDeviceFeatures2.
   VkPhysicalDeviceFeatures2 f2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   // This one is supported and must not be named; the refusal has to pass over it to
   // robustBufferAccess.
   f2.features.geometryShader = VK_TRUE;
   f2.features.robustBufferAccess = VK_TRUE;
   EXPECT_EQ(check(&f2), VK_ERROR_FEATURE_NOT_PRESENT);
   // Through an extension structure: the first unsupported member in declaration order.
   VkPhysicalDeviceVulkan12Features v12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
   // Neither member is supported. timelineSemaphore is assigned first here, but
   // samplerMirrorClampToEdge is declared first in the structure and is the one reported.
   v12.timelineSemaphore = VK_TRUE;
   v12.samplerMirrorClampToEdge = VK_TRUE;
   EXPECT_EQ(check(&v12), VK_ERROR_FEATURE_NOT_PRESENT);
   // The core request is checked before the chain.
   core.robustBufferAccess = VK_FALSE;
   core.sampleRateShading = VK_TRUE;
   // v12 still holds its unsupported requests, so the single message about sampleRateShading shows
   // that the chain is not looked at once the core request has failed.
   EXPECT_EQ(check(&v12, &core), VK_ERROR_FEATURE_NOT_PRESENT);

   const std::vector<std::string> expected = {
      "VkPhysicalDeviceFeatures.robustBufferAccess not supported (VK_ERROR_FEATURE_NOT_PRESENT)",
      "VkPhysicalDeviceFeatures2.features.robustBufferAccess not supported "
      "(VK_ERROR_FEATURE_NOT_PRESENT)",
      "VkPhysicalDeviceVulkan12Features.samplerMirrorClampToEdge not supported "
      "(VK_ERROR_FEATURE_NOT_PRESENT)",
      "VkPhysicalDeviceFeatures.sampleRateShading not supported (VK_ERROR_FEATURE_NOT_PRESENT)",
   };
   EXPECT_EQ(texts(rec), expected);
   for (const auto &m : rec.messages) {
      // rfind with position 0 is a starts-with test. What follows the colon is left out of the
      // comparison, so edits that move the reporting code do not break this.
      EXPECT_EQ(m.id_name.rfind("src/vulkan/runtime/vk_physical_device_features:", 0), 0u)
         << m.id_name;
      ASSERT_EQ(m.objects.size(), 1u);
      EXPECT_EQ(m.objects[0].type, VK_OBJECT_TYPE_PHYSICAL_DEVICE);
      // The refusal itself is carried by the returned error; the message that explains it has only
      // warning severity.
      EXPECT_EQ(m.severity, VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT);
   }
}

// On 1.1 without extensions both structures are closed: one needs 1.2, the other its extension.
// Neither feature is supported, so an open gate would have caused a refusal. Setting the table
// takes no version or extensions and therefore copies both requests.
TEST_F(Features, ClosedGatesAreIgnoredByTheCheckButStillSet)
{
   make(VK_API_VERSION_1_1, {});
   VkPhysicalDeviceTransformFeedbackFeaturesEXT xfb = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT};
   xfb.transformFeedback = VK_TRUE;
   VkPhysicalDeviceVulkan11Features v11 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES,
                                           &xfb};
   v11.multiview = VK_TRUE;
   EXPECT_EQ(check(&v11), VK_SUCCESS);
   EXPECT_TRUE(rec.messages.empty());

   vk_feature_table enabled = {};
   vk_feature_table_set_from_chain(&enabled, &v11);
   EXPECT_EQ(enabled.transformFeedback, 1);
   EXPECT_EQ(enabled.multiview, 1);
}

TEST_F(Features, DuplicatesWarnOncePerExtraOccurrenceAndAreAllChecked)
{
   make();
   pd.rec->supported_features.timelineSemaphore = 1;
   VkPhysicalDeviceTimelineSemaphoreFeatures a = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES};
   // The copies are taken while a.pNext is still null, so c ends the chain once a and b are
   // linked.
   VkPhysicalDeviceTimelineSemaphoreFeatures b = a, c = a;
   a.pNext = &b;
   b.pNext = &c;
   a.timelineSemaphore = b.timelineSemaphore = c.timelineSemaphore = VK_TRUE;
   EXPECT_EQ(check(&a), VK_SUCCESS);
   const std::string warning = "WARNING: Duplicate sType "
                               "VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES in "
                               "the device creation chain.\n";
   EXPECT_EQ(texts(rec), (std::vector<std::string>{warning, warning}));

   // The last occurrence asks for more than the device has.
   rec.messages.clear();
   pd.rec->supported_features.timelineSemaphore = 0;
   // Only c still asks for the feature. A check that looked at just the first structure of a type
   // would succeed here. The two duplicate warnings come again, and the refusal is the third
   // message.
   a.timelineSemaphore = b.timelineSemaphore = VK_FALSE;
   EXPECT_EQ(check(&a), VK_ERROR_FEATURE_NOT_PRESENT);
   ASSERT_EQ(rec.messages.size(), 3u);
   EXPECT_EQ(rec.messages[2].text,
             "VkPhysicalDeviceTimelineSemaphoreFeatures.timelineSemaphore not supported "
             "(VK_ERROR_FEATURE_NOT_PRESENT)");
}

// A driver whose own query reports geometry shaders whatever the table says.
VKAPI_ATTR void VKAPI_CALL driver_features2(VkPhysicalDevice pdev, VkPhysicalDeviceFeatures2 *f)
{
   // The generic fill writes the whole structure from the table, so it has to run before the
   // override or it would undo it.
   vk_generic_GetPhysicalDeviceFeatures2(pdev, f);
   f->features.geometryShader = VK_TRUE;
}

TEST_F(Features, TheCheckAsksThePhysicalDeviceOwnQuery)
{
   // Put in place before make(), which runs the setup of pd. The test sets no supported entry, so
   // the success below can only come from this function's answer.
   pd.dispatch.slots[VK_PHYSDEV_SLOT_GetPhysicalDeviceFeatures2] =
      (PFN_vkVoidFunction)driver_features2;
   make();
   VkPhysicalDeviceFeatures core = {};
   core.geometryShader = VK_TRUE;
   EXPECT_EQ(check(nullptr, &core), VK_SUCCESS);
}

// Setting adds requests to what the table already holds, which lets several structures contribute
// to one entry in any order. The caller therefore has to start from a zeroed table.
TEST(FeatureSetting, EntriesAreOnlyEverSet)
{
   vk_feature_table table = {};
   VkPhysicalDeviceFeatures2 f2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
   f2.features.shaderInt64 = VK_TRUE;
   VkPhysicalDeviceMeshShaderFeaturesEXT mesh = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT};
   mesh.meshShader = VK_TRUE;
   f2.pNext = &mesh;
   vk_feature_table_set_from_chain(&table, &f2);
   EXPECT_EQ(table.shaderInt64, 1);
   // The EXT and NV mesh shader structures have separate entries, so a request through one must
   // not turn on the other.
   EXPECT_EQ(table.meshShaderEXT, 1);
   EXPECT_EQ(table.meshShaderNV, 0);

   // A later structure with the member clear does not clear it.
   VkPhysicalDeviceMeshShaderFeaturesEXT off = {
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT};
   vk_feature_table_set_from_chain(&table, &off);
   VkPhysicalDeviceFeatures none = {};
   vk_feature_table_set_core(&table, &none);
   EXPECT_EQ(table.meshShaderEXT, 1);
   EXPECT_EQ(table.shaderInt64, 1);
}

} // namespace
