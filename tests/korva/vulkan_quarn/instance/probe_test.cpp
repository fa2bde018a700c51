// The physical-device probe on korva-sim: which descriptions and kernel drivers give a device,
// the support warnings, the kernel features it needs, priorities, memory and queue families.

#include <cstring>
#include <string>

#include <xf86drm.h>

#include "driver_fixture.h"

namespace {

// Runs the driver's physical-device enumeration against simulated GPUs and checks which are
// listed, with what properties, and what is said about the rest. A test composes scenario text,
// start() creates the instance and enumerates, and the outcome is read from enumerate_result,
// pdevs and messages, then through Vulkan queries. The heap-size rule and the queue-family builder
// are plain functions and are called without a scenario. The sync-object tests at the end go on to
// create a logical device, because they need working fences. Environment variables have to be set
// before start(), since the probe reads them.
struct description_row {
   const char *description;
   int verx10;
   const char *warning; // null: none
   bool relocations;
};

// The last row keeps the flags independent: "smr" is generation 8 and draws no warning, like the
// vmr parts, yet it uses relocations like generation 7. Neither property can therefore be derived
// from the other.
const description_row descriptions[] = {
   {"mgt_gt1", 70, "Mossgate Vulkan support is incomplete", true},
   {"mgt_gt2", 70, "Mossgate Vulkan support is incomplete", true},
   {"lwd", 70, "Lurnwold Vulkan support is incomplete", true},
   {"tfl_gt1", 75, "Tarnfell Vulkan support is incomplete", true},
   {"tfl_gt2", 75, "Tarnfell Vulkan support is incomplete", true},
   {"tfl_gt3", 75, "Tarnfell Vulkan support is incomplete", true},
   {"vmr_gt1", 80, nullptr, false},
   {"vmr_gt2", 80, nullptr, false},
   {"vmr_gt3", 80, nullptr, false},
   {"smr", 80, nullptr, true},
};

// The extra text directly follows the description, so a line such as "param.37 = 0" belongs to
// this device, while text starting with "[fault]" opens a section of its own. Callers end the
// extra text with a newline so that another section can be appended.
std::string scenario_for(const std::string &description, const std::string &extra = "")
{
   // Generation 7 and 7.5 kernels report their command parser's version without being told.
   return "[device]\ndescription = " + description + "\n" + extra;
}

class Probe : public driver_fixture {};

TEST_F(Probe, EveryDescriptionOnTheOlderKernelDriverGivesADevice)
{
   for (const description_row &row : descriptions) {
      SCOPED_TRACE(row.description);
      // A null value stands for an unset variable, so a setting in the tester's own environment
      // cannot silence the warnings expected below.
      scoped_env env("ZORN_VK_IGNORE_CONFORMANCE_WARNING", nullptr);
      // The warning is written during enumeration, so the capture has to surround start().
      testing::internal::CaptureStderr();
      start(scenario_for(row.description));
      const std::string err = testing::internal::GetCapturedStderr();
      ASSERT_EQ(enumerate_result, VK_SUCCESS);
      ASSERT_EQ(pdevs.size(), 1u);
      ozk_physdev *p = pdev();
      EXPECT_EQ(p->info.verx10, row.verx10);
      EXPECT_EQ(p->support_incomplete, row.warning != nullptr);
      EXPECT_EQ(p->use_relocations, row.relocations);
      EXPECT_EQ(p->use_softpin, !row.relocations);
      EXPECT_STREQ(p->path, "/dev/dri/renderD128");
      EXPECT_EQ(p->cmd_parser_version, row.verx10 < 80 ? 9 : -1);
      // Generation 8 alone is not enough: "smr" has verx10 80 but relocates, so it must report
      // false, while the vmr rows report true.
      EXPECT_EQ(p->has_64bit_buffer_access, row.verx10 >= 80 && !row.relocations);
      EXPECT_EQ(p->supports_bindless_samplers, row.verx10 >= 80);
      EXPECT_EQ(p->use_call_secondary, !row.relocations);
      // Without a cache shared between CPU and GPU, CPU writes have to be flushed explicitly, so
      // the two flags are opposites.
      EXPECT_EQ(p->memory.need_flush, !p->info.has_llc);
      EXPECT_TRUE(p->compiler->supports_shader_constants);
      // With no warning expected, only the ending common to the table's warnings is searched for,
      // so a warning under a different generation's name would be caught too.
      if (row.warning)
         EXPECT_NE(err.find(row.warning), std::string::npos) << err;
      else
         EXPECT_EQ(err.find("support is incomplete"), std::string::npos) << err;
   }
}

TEST_F(Probe, TheConformanceWarningCanBeSilenced)
{
   scoped_env env("ZORN_VK_IGNORE_CONFORMANCE_WARNING", "true");
   testing::internal::CaptureStderr();
   start(scenario_for("tfl_gt2"));
   const std::string err = testing::internal::GetCapturedStderr();
   ASSERT_EQ(pdevs.size(), 1u);
   // The variable suppresses the text only; the device is still marked as incompletely supported.
   EXPECT_TRUE(pdev()->support_incomplete);
   EXPECT_EQ(err.find("support is incomplete"), std::string::npos) << err;
}

// A device the driver cannot use is left out with a warning naming why, and the devices beside
// it are listed: the newer kernel driver (this driver submits through the older one only, whose
// parameters are then never asked), other GPUs, other vendors and a later generation.
TEST_F(Probe, RefusedDevicesAreLeftOutAndTheOthersListed)
{
   struct row {
      const char *scenario;
      const char *message; // null: left out without a message
   } rows[] = {
      {"[device]\ndescription = vmr_gt2\nkmd = zq\n", "submits through vexa only"},
      {"[device]\ndescription = mgt_gt2\nkmd = zq\n", "submits through vexa only"},
      {"[device]\ndescription = vmr_gt2\nparam.37 = 0\n", "kernel missing softpin"},
      {"[device]\ndescription = gfx9_gt2\n", nullptr},
      {"[device]\ndescription = vmr_gt2\nvendor_id = 0x1234\n", nullptr},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.scenario);
      // The refused device first, a good one after it and one before it.
      start("[device]\ndescription = tfl_gt2\n" + std::string(r.scenario) +
            "[device]\ndescription = vmr_gt3\n");
      ASSERT_EQ(enumerate_result, VK_SUCCESS) << testing::PrintToString(messages);
      ASSERT_EQ(pdevs.size(), 2u);
      // Render nodes are numbered from 128 in scenario order, so the refused device is renderD129.
      // The last device keeps 130: leaving one out does not renumber those behind it.
      EXPECT_STREQ(pdev(0)->path, "/dev/dri/renderD128");
      EXPECT_STREQ(pdev(1)->path, "/dev/dri/renderD130");
      if (r.message) {
         EXPECT_TRUE(has_message(r.message)) << testing::PrintToString(messages);
         EXPECT_TRUE(has_message("/dev/dri/renderD129 is not listed"))
            << testing::PrintToString(messages);
         // This message comes from a parameter check of the older kernel driver. Seeing it would
         // mean that a device refused for its kernel driver had been asked for those parameters
         // anyway.
         EXPECT_FALSE(has_message("kernel missing gem wait")) << testing::PrintToString(messages);
      } else {
         // A device that is simply not for this driver is passed over silently, so its node name
         // must not appear in any message.
         EXPECT_FALSE(has_message("renderD129")) << testing::PrintToString(messages);
      }
   }
}

// Each kernel feature the driver needs, taken away in turn, leaves the device out with its
// message; the enumeration itself succeeds, with no device.
TEST_F(Probe, EveryRequiredKernelFeatureIsChecked)
{
   // A feature can be absent in several ways: the parameter reads 0, reads -1, or the request
   // itself fails with an errno. Each row pairs the parameter with a description for which the
   // driver asks it; "wc mmap", for instance, is tried on "smr" and "lwd" and not on a vmr part.
   struct row {
      const char *description;
      const char *param;
      const char *message;
   } rows[] = {
      {"mgt_gt2", "param.28 = -1", "failed to get command parser version"},
      {"lwd", "cmd_parser_version = -1", "failed to get command parser version"},
      {"tfl_gt2", "param.28 = error EINVAL", "failed to get command parser version"},
      {"vmr_gt2", "param.19 = 0", "kernel missing gem wait"},
      {"vmr_gt2", "param.9 = 0", "kernel missing execbuf2"},
      {"smr", "param.30 = 0", "kernel missing wc mmap"},
      {"lwd", "param.30 = error EINVAL", "kernel missing wc mmap"},
      {"vmr_gt2", "param.37 = 0", "kernel missing softpin"},
      {"vmr_gt2", "param.49 = 0", "kernel missing syncobj support"},
      {"vmr_gt2", "param.43 = 0", "kernel missing exec async support"},
      {"tfl_gt2", "param.45 = 0", "kernel missing exec capture support"},
      {"vmr_gt2", "param.55 = error ENODEV", "kernel missing exec timeline fence support"},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(std::string(r.description) + " " + r.param);
      start(scenario_for(r.description, std::string(r.param) + "\n"));
      EXPECT_EQ(enumerate_result, VK_SUCCESS);
      EXPECT_TRUE(pdevs.empty());
      EXPECT_TRUE(has_message(r.message)) << testing::PrintToString(messages);
   }
   // The parameters that only some devices need are not asked of the others.
   start(scenario_for("vmr_gt2", "param.30 = 0\n"));
   EXPECT_EQ(pdevs.size(), 1u) << "a GPU that shares the CPU cache needs no wc mmap";
   // The same line kept "vmr_gt2" out in the table above; here it must make no difference.
   start(scenario_for("smr", "param.37 = 0\n"));
   EXPECT_EQ(pdevs.size(), 1u) << "the low-power generation 8 GPU relocates";
}

TEST_F(Probe, ContextPrioritiesUpToTheFirstRefusal)
{
   // "skip" lets that many priority requests pass before the fault starts, and a count of -1 keeps
   // it going. The accepted values climb through 0, 512 and 1023, and probing ends at the first
   // refusal. With skip = 2, 0 and 512 pass and 1023 fails, giving a maximum of 512 and three
   // priorities. If even the first is refused, the maximum stays INT32_MIN and no priority is
   // offered.
   struct row {
      const char *fault;
      int32_t max;
      uint32_t priorities;
   } rows[] = {
      {"", 1023, 4},
      {"[fault]\nrequest = CONTEXT_SETPARAM\nparam = 6\nskip = 1\ncount = -1\nerrno = EPERM\n", 0,
       2},
      {"[fault]\nrequest = CONTEXT_SETPARAM\nparam = 6\nskip = 2\ncount = -1\nerrno = EPERM\n",
       512, 3},
      {"[fault]\nrequest = CONTEXT_SETPARAM\nparam = 6\ncount = -1\nerrno = EPERM\n", INT32_MIN,
       0},
   };
   for (const row &r : rows) {
      SCOPED_TRACE(r.fault);
      start(scenario_for("vmr_gt2", r.fault));
      ASSERT_EQ(pdevs.size(), 1u);
      EXPECT_EQ(pdev()->max_context_priority, r.max);
      VkQueueFamilyGlobalPriorityProperties prio = {
         VK_STRUCTURE_TYPE_QUEUE_FAMILY_GLOBAL_PRIORITY_PROPERTIES};
      // The second member is pNext, so the priority struct is filled by the same query as the
      // family properties.
      VkQueueFamilyProperties2 props = {VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2, &prio};
      uint32_t n = 1;
      fn<PFN_vkGetPhysicalDeviceQueueFamilyProperties2>("vkGetPhysicalDeviceQueueFamilyProperties2")(
         pdevs[0], &n, &props);
      ASSERT_EQ(n, 1u);
      EXPECT_EQ(prio.priorityCount, r.priorities);
      const VkQueueGlobalPriority all[] = {VK_QUEUE_GLOBAL_PRIORITY_LOW,
                                           VK_QUEUE_GLOBAL_PRIORITY_MEDIUM,
                                           VK_QUEUE_GLOBAL_PRIORITY_HIGH,
                                           VK_QUEUE_GLOBAL_PRIORITY_REALTIME};
      // The list is a prefix of the ascending order: a count of 2 means low and medium.
      for (uint32_t i = 0; i < r.priorities; i++)
         EXPECT_EQ(prio.priorities[i], all[i]);
   }
}

TEST(HeapSize, FollowsTheSystemMemoryRule)
{
   constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
   // The rows show a share that grows with memory: a quarter up to and including 1 GiB, half up to
   // and including 4 GiB, three quarters above, each rounded down to whole MiB. So 1025 MiB gives
   // 512.5, hence 512 MiB, and 4 GiB + 4096 bytes gives 3 GiB + 3072 bytes, hence 3 GiB. A quarter
   // of slightly over 3 MiB is below 1 MiB and becomes 0.
   const struct {
      uint64_t total, heap;
   } rows[] = {
      {512 * MiB, 128 * MiB}, {GiB, 256 * MiB},         {GiB + MiB, 512 * MiB}, {GiB + 2 * MiB, 513 * MiB},
      {4 * GiB, 2 * GiB},     {4 * GiB + 4096, 3 * GiB}, {8 * GiB, 6 * GiB},
      {3 * MiB + 12345, 0},   {0, 0},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.total);
      const uint64_t heap = ozk_heap_size_for_system_memory(r.total);
      EXPECT_EQ(heap % MiB, 0u);
      EXPECT_EQ(heap, r.heap);
   }
   // Single precision: 6 GiB + 1 byte scales exactly as 6 GiB does.
   EXPECT_EQ(ozk_heap_size_for_system_memory(6 * GiB + 1), ozk_heap_size_for_system_memory(6 * GiB));
}

TEST_F(Probe, MemoryTypesFollowTheSharedCache)
{
   // One GPU that shares the CPU's cache and one that does not, so both branches below are taken.
   for (const char *d : {"vmr_gt2", "smr"}) {
      SCOPED_TRACE(d);
      start(scenario_for(d));
      ASSERT_EQ(pdevs.size(), 1u);
      VkPhysicalDeviceMemoryBudgetPropertiesEXT budget = {
         VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
      VkPhysicalDeviceMemoryProperties2 props = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2,
                                                 &budget};
      fn<PFN_vkGetPhysicalDeviceMemoryProperties2>("vkGetPhysicalDeviceMemoryProperties2")(
         pdevs[0], &props);
      const VkPhysicalDeviceMemoryProperties &m = props.memoryProperties;
      ASSERT_EQ(m.memoryTypeCount, 2u);
      ASSERT_EQ(m.memoryHeapCount, 1u);
      EXPECT_EQ(m.memoryHeaps[0].flags, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT);
      EXPECT_EQ(m.memoryHeaps[0].size % (1u << 20), 0u);
      const VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                  visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                  coherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                  cached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
      // With a shared cache, one host-visible type can be both coherent and cached. Without it the
      // two exclude each other: the cached type needs explicit flushes and invalidations from the
      // application, and the coherent type is uncached.
      if (pdev()->info.has_llc) {
         EXPECT_EQ(m.memoryTypes[0].propertyFlags, local);
         EXPECT_EQ(m.memoryTypes[1].propertyFlags, local | visible | coherent | cached);
      } else {
         EXPECT_EQ(m.memoryTypes[0].propertyFlags, local | visible | cached);
         EXPECT_EQ(m.memoryTypes[1].propertyFlags, local | visible | coherent);
      }
      // Nothing is allocated: the budget is the heap's share of the available memory, in MiB.
      EXPECT_EQ(budget.heapUsage[0], 0u);
      EXPECT_LE(budget.heapBudget[0], m.memoryHeaps[0].size);
      EXPECT_EQ(budget.heapBudget[0] % (1u << 20), 0u);
      EXPECT_GT(budget.heapBudget[0], 0u);
      // Only heap 0 exists, so the remaining entries must read zero. Or-ing the two values checks
      // both at once.
      for (uint32_t i = 1; i < VK_MAX_MEMORY_HEAPS; i++)
         EXPECT_EQ(budget.heapBudget[i] | budget.heapUsage[i], 0u);
   }
}

TEST_F(Probe, MultisampleGridFollowsTheSampleCounts)
{
   start(scenario_for("mgt_gt2"));
   ASSERT_EQ(pdevs.size(), 1u);
   auto query = fn<PFN_vkGetPhysicalDeviceMultisamplePropertiesEXT>(
      "vkGetPhysicalDeviceMultisamplePropertiesEXT");
   // A grid of 1 by 1 means that custom sample locations are available but the same for every
   // pixel; 0 by 0 means that the sample count does not support them. On this generation 7 part
   // only 4 and 8 samples do.
   const struct {
      VkSampleCountFlagBits samples;
      uint32_t grid;
   } rows[] = {{VK_SAMPLE_COUNT_1_BIT, 0}, {VK_SAMPLE_COUNT_2_BIT, 0}, {VK_SAMPLE_COUNT_4_BIT, 1},
               {VK_SAMPLE_COUNT_8_BIT, 1}, {VK_SAMPLE_COUNT_16_BIT, 0}};
   for (const auto &r : rows) {
      VkMultisamplePropertiesEXT props = {VK_STRUCTURE_TYPE_MULTISAMPLE_PROPERTIES_EXT};
      query(pdevs[0], r.samples, &props);
      EXPECT_EQ(props.maxSampleLocationGridSize.width, r.grid) << r.samples;
      EXPECT_EQ(props.maxSampleLocationGridSize.height, r.grid) << r.samples;
   }
}

// ---------------------------------------------------------------------------------------------
// Queue families

struct family {
   VkQueueFlags flags;
   uint32_t count;
   // In the expected rows this is 0 for graphics and compute families and 2 for the video pair.
   uint32_t engine_class;
   // Lets EXPECT_EQ compare whole vectors of families, which makes the order of the families part
   // of the expectation.
   bool operator==(const family &o) const
   {
      return flags == o.flags && count == o.count && engine_class == o.engine_class;
   }
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the same
// namespace as the struct. Without it a failure would print raw bytes.
void PrintTo(const family &f, std::ostream *os)
{
   *os << "{flags " << f.flags << ", count " << f.count << ", class " << f.engine_class << "}";
}

// Flags are compared exactly, so the transfer bit is spelled out although graphics and compute
// imply it. The two video masks below carry no transfer bit, and a family reporting one would
// fail.
constexpr VkQueueFlags GCT = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
constexpr VkQueueFlags GT = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT;
constexpr VkQueueFlags CT = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
constexpr VkQueueFlags DEC = VK_QUEUE_VIDEO_DECODE_BIT_KHR;
constexpr VkQueueFlags ENC = VK_QUEUE_VIDEO_ENCODE_BIT_KHR;

TEST(QueueFamilies, FromEngineCountsAndTheOverride)
{
   const struct {
      // When false, the engine counts and the override are both disregarded: the row with "gc=4"
      // still expects a single family with one queue.
      bool have_engines;
      int gc, v;
      // Comma-separated name=number pairs that replace the counts taken from the engines. Numbers
      // follow C prefixes: 0x3 is 3 and 010 is octal 8. When a name is repeated the last value
      // wins, a negative value leaves the default, and 0 drops the family. An unknown name is
      // reported and the rest of the string still applies, as "x=3,gc=0x3" shows.
      const char *override;
      // The order is fixed whatever the order of the override: graphics with compute, graphics
      // only, compute only, then decode and encode. One video engine yields both video families,
      // and when they do not fit neither is added.
      std::vector<family> want;
      const char *warning;
   } rows[] = {
      {false, 0, 0, "gc=4", {{GCT, 1, 0}}, nullptr},
      {true, 1, 0, nullptr, {{GCT, 1, 0}}, nullptr},
      {true, 1, 1, nullptr, {{GCT, 1, 0}, {DEC, 1, 2}, {ENC, 1, 2}}, nullptr},
      {true, 1, 1, "gc=2,v=0", {{GCT, 2, 0}}, nullptr},
      {true, 1, 0, "gc=0,g=1", {{GT, 1, 0}}, "gc=0 with g > 0 violates the Vulkan specification"},
      {true, 1, 0, "x=3,gc=0x3", {{GCT, 3, 0}}, "Ignoring unsupported OZK_QUEUE_OVERRIDE token: x=3"},
      {true, 1, 0, "g=2,c=010", {{GCT, 1, 0}, {GT, 2, 0}, {CT, 8, 0}}, nullptr},
      {true, 1, 0, "gc=1,gc=5", {{GCT, 5, 0}}, nullptr},
      {true, 2, 1, "gc=-1,g=-2,c=-3", {{GCT, 2, 0}, {DEC, 1, 2}, {ENC, 1, 2}}, nullptr},
      {true, 1, 1, "c=1", {{GCT, 1, 0}, {CT, 1, 0}, {DEC, 1, 2}, {ENC, 1, 2}}, nullptr},
      // Five families would be needed: the video pair does not fit and is refused.
      {true, 1, 1, "gc=1,g=1,c=1,v=2", {{GCT, 1, 0}, {GT, 1, 0}, {CT, 1, 0}},
       "no room for the video queue families"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.override ? r.override : "(unset)");
      ozk_physdev p;
      // No device is probed here, so the struct is cleared by hand; the builder gets its input
      // from the arguments.
      memset((void *)&p, 0, sizeof(p));
      testing::internal::CaptureStderr();
      ozk_physdev_build_queue_families(&p, r.have_engines, r.gc, r.v, r.override);
      const std::string err = testing::internal::GetCapturedStderr();
      std::vector<family> got;
      for (uint32_t i = 0; i < p.queue.family_count; i++)
         got.push_back({p.queue.families[i].queueFlags, p.queue.families[i].queueCount,
                        p.queue.families[i].engine_class});
      EXPECT_EQ(got, r.want);
      if (r.warning)
         EXPECT_NE(err.find(r.warning), std::string::npos) << err;
      else
         EXPECT_EQ(err.find("OZK_QUEUE_OVERRIDE"), std::string::npos) << err;
   }
}

TEST_F(Probe, QueueFamiliesThroughTheQuery)
{
   // This has to be in place before start(), because the families are built during enumeration.
   scoped_env env("QUARN_QUEUE_OVERRIDE", "gc=2,c=1");
   start(scenario_for("tfl_gt2"));
   ASSERT_EQ(pdevs.size(), 1u);
   auto query = fn<PFN_vkGetPhysicalDeviceQueueFamilyProperties2>(
      "vkGetPhysicalDeviceQueueFamilyProperties2");
   uint32_t n = 0;
   query(pdevs[0], &n, nullptr);
   // Render, compute, and the video pair of the 7.5 GPU's video engine.
   ASSERT_EQ(n, 4u);
   VkQueueFamilyVideoPropertiesKHR video[4];
   VkQueueFamilyQueryResultStatusPropertiesKHR status[4];
   VkQueueFamilyProperties2 props[4];
   for (int i = 0; i < 4; i++) {
      status[i] = {VK_STRUCTURE_TYPE_QUEUE_FAMILY_QUERY_RESULT_STATUS_PROPERTIES_KHR};
      // Each element chains properties to video to status, so one query fills all three. The
      // arrays must outlive the queries, since the chain holds pointers into them.
      video[i] = {VK_STRUCTURE_TYPE_QUEUE_FAMILY_VIDEO_PROPERTIES_KHR, &status[i]};
      video[i].videoCodecOperations = 0x80000000u; // left alone on non-video families
      props[i] = {VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2, &video[i]};
   }
   // A short array gets what fits.
   n = 3;
   // The command returns no result code, so the count is the only sign of how much was written.
   // The next call asks again with room for all four.
   query(pdevs[0], &n, props);
   EXPECT_EQ(n, 3u);
   n = 4;
   query(pdevs[0], &n, props);
   ASSERT_EQ(n, 4u);
   const VkQueueFlags flags[] = {GCT, CT, DEC, ENC};
   const uint32_t counts[] = {2, 1, 1, 1};
   // The first two entries repeat the marker value written before the query: a family without
   // video must not touch the field. The video families each report H.264 for their own direction
   // only.
   const VkVideoCodecOperationFlagsKHR ops[] = {0x80000000u, 0x80000000u,
                                                VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR,
                                                VK_VIDEO_CODEC_OPERATION_ENCODE_H264_BIT_KHR};
   for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(props[i].queueFamilyProperties.queueFlags, flags[i]);
      EXPECT_EQ(props[i].queueFamilyProperties.queueCount, counts[i]);
      EXPECT_EQ(props[i].queueFamilyProperties.timestampValidBits, 36u);
      EXPECT_EQ(props[i].queueFamilyProperties.minImageTransferGranularity.depth, 1u);
      EXPECT_EQ(video[i].videoCodecOperations, ops[i]);
      // Query result status is expected from every family, not just the video ones.
      EXPECT_EQ(status[i].queryResultStatusSupport, VK_TRUE);
   }
}

TEST_F(Probe, DeviceNumbersOfTheRenderNode)
{
   // The first section ends with a newline, so a second device can be appended directly.
   start(scenario_for("vmr_gt2") + "[device]\ndescription = vmr_gt1\n");
   ASSERT_EQ(pdevs.size(), 2u);
   for (size_t i = 0; i < 2; i++) {
      EXPECT_TRUE(pdev(i)->has_local);
      // 226 is the Linux major number for DRM devices, and render nodes take minors from 128, so
      // the second device is 129.
      EXPECT_EQ(pdev(i)->local_major, 226);
      EXPECT_EQ(pdev(i)->local_minor, int64_t(128 + i));
      // The simulator has no primary nodes.
      EXPECT_FALSE(pdev(i)->has_master);
      // With no primary node there is nothing to open, and the descriptor stays at -1.
      EXPECT_EQ(pdev(i)->master_fd, -1);
   }
}

} // namespace

namespace {

// Based on the fixture that also creates a logical device, since fences cannot be made from a
// physical device alone.
class SyncProbe : public device_fixture {};

// One failed call of the sync-object probe is tried again, so the device makes fences and waits
// on them; a probe that keeps failing fails enumeration with a result it may give, never a
// device without fences.
TEST_F(SyncProbe, AFailedProbeCallIsRetriedOrFailsTheDevice)
{
   // The count is how many matching requests fail before the simulator answers normally again. One
   // or two failures must still end in a working device; -1 never stops failing and must end the
   // enumeration with an error.
   struct row {
      const char *request;
      const char *error;
      int count;
   } rows[] = {
      {"SYNCOBJ_CREATE", "ENOMEM", 1}, {"SYNCOBJ_CREATE", "EIO", 2}, {"SYNCOBJ_WAIT", "EIO", 1},
      {"SYNCOBJ_WAIT", "ENOMEM", 2},   {"SYNCOBJ_CREATE", "ENOMEM", -1}, {"SYNCOBJ_WAIT", "EIO", -1},
   };
   for (const row &r : rows) {
      const std::string fault = std::string("[fault]\nrequest = ") + r.request + "\nerrno = " +
                                r.error + "\ncount = " + std::to_string(r.count) + "\n";
      SCOPED_TRACE(fault);
      const VkResult created = make_device(scenario_for("vmr_gt2", fault));
      // When the probe can never succeed, the error is expected from the enumeration itself, so
      // the creation result is not looked at.
      if (r.count < 0) {
         EXPECT_EQ(enumerate_result, VK_ERROR_INITIALIZATION_FAILED);
         EXPECT_TRUE(has_message("failed to probe DRM sync objects"))
            << testing::PrintToString(messages);
         // Each row builds its own device within one test, so it is torn down by hand. GoogleTest
         // calls TearDown() once more after the test body, so the fixture's version has to
         // tolerate being run twice.
         TearDown();
         continue;
      }
      ASSERT_EQ(created, VK_SUCCESS);
      VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      // A fence created signaled needs no submission, so the wait below can use a timeout of 0 and
      // still has to succeed.
      fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
      VkFence fence = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(vk_device, &fi, nullptr, &fence), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkWaitForFences>("vkWaitForFences")(vk_device, 1, &fence, VK_TRUE, 0),
                VK_SUCCESS);
      // Waiting for the idle queue and device shows that synchronisation works beyond the single
      // fence.
      VkQueue queue = VK_NULL_HANDLE;
      dfn<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(vk_device, 0, 0, &queue);
      EXPECT_EQ(dfn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
      EXPECT_EQ(dfn<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(vk_device), VK_SUCCESS);
      // The fence belongs to the device and has to go before TearDown() destroys it.
      dfn<PFN_vkDestroyFence>("vkDestroyFence")(vk_device, fence, nullptr);
      TearDown();
   }
}

// The kernel's EIO on a fence wait means the GPU is gone: device loss, as for a submission,
// from both the wait and the status query.
TEST_F(SyncProbe, AnIoErrorOfAFenceWaitIsDeviceLoss)
{
   for (bool status : {false, true}) {
      SCOPED_TRACE(status ? "vkGetFenceStatus" : "vkWaitForFences");
      ASSERT_EQ(make_device(scenario_for("vmr_gt2")), VK_SUCCESS);
      // The first device exists only to measure how many waits creation makes by itself. That
      // number becomes "skip" for the second device, so creation passes untouched: if creation
      // made 3 waits, the fourth, issued by the command under test, would be the first to fail.
      const uint64_t creation_waits = korva_sim_request_count(DRM_IOCTL_SYNCOBJ_WAIT);
      TearDown();
      ASSERT_EQ(make_device(scenario_for("vmr_gt2", "[fault]\nrequest = SYNCOBJ_WAIT\nerrno = EIO\nskip = " +
                                                      std::to_string(creation_waits) + "\n")),
                VK_SUCCESS);
      VkFenceCreateInfo fi = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      // On a signaled fence both commands would normally succeed, so the device loss can come only
      // from the injected error.
      fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
      VkFence fence = VK_NULL_HANDLE;
      ASSERT_EQ(dfn<PFN_vkCreateFence>("vkCreateFence")(vk_device, &fi, nullptr, &fence), VK_SUCCESS);
      const VkResult r =
         status ? dfn<PFN_vkGetFenceStatus>("vkGetFenceStatus")(vk_device, fence)
                : dfn<PFN_vkWaitForFences>("vkWaitForFences")(vk_device, 1, &fence, VK_TRUE, 0);
      EXPECT_EQ(r, VK_ERROR_DEVICE_LOST);
      // The request count starts over with the second device, so exactly one more than creation
      // needed means that the command waited once and did not retry after the error.
      EXPECT_EQ(korva_sim_request_count(DRM_IOCTL_SYNCOBJ_WAIT), creation_waits + 1)
         << "the failing wait was the command's";
      dfn<PFN_vkDestroyFence>("vkDestroyFence")(vk_device, fence, nullptr);
      TearDown();
   }
}

} // namespace
