// The performance-query glue on korva-sim's performance interface: which devices keep a counter
// configuration, the counter enumeration and pass count, the vendor API's configurations and the
// stream they open or switch, the profiling lock, and the conversion of accumulated counters.

#include <cstring>
#include <set>
#include <string>

#include "cmdbuf_fixture.h"
#include "korva/metrics/korva_perf_uapi.h"
#include "korva/vulkan_quarn/instance/ozk_perf.h"
#include "util/os/blake3_digest.h"

namespace {

const char raw_guid[] = "2f01b241-7014-42a7-9eb6-a925cad3daba";

std::string with_raw_set(uint64_t id)
{
   return std::string(gen8) + "perf_metrics = " + raw_guid + ":" + std::to_string(id) + "\n";
}

// The value of a stream property, or ~0 when the stream was opened without it.
uint64_t property(const korva_sim_perf_stream_info &s, uint64_t key)
{
   for (const auto &p : s.properties)
      if (p.first == key)
         return p.second;
   return ~0ull;
}

class Perf : public cmdbuf_fixture {
 protected:
   void TearDown() override
   {
      set_debug_flag(KORVA_DEBUG_NO_OACONFIG, false);
      cmdbuf_fixture::TearDown();
   }

   ozk_physdev *physdev() { return ozk_physdev_from_handle(pdevs[0]); }

   std::vector<VkPerformanceCounterKHR> counters(uint32_t family)
   {
      auto list = ozk_EnumeratePhysicalDeviceQueueFamilyPerformanceQueryCountersKHR;
      uint32_t n = 0;
      EXPECT_EQ(list(pdevs[0], family, &n, nullptr, nullptr), VK_SUCCESS);
      std::vector<VkPerformanceCounterKHR> out(n, {VK_STRUCTURE_TYPE_PERFORMANCE_COUNTER_KHR});
      EXPECT_EQ(list(pdevs[0], family, &n, out.data(), nullptr), VK_SUCCESS);
      return out;
   }

   uint32_t passes(const std::vector<uint32_t> &indices)
   {
      VkQueryPoolPerformanceCreateInfoKHR info = {
         VK_STRUCTURE_TYPE_QUERY_POOL_PERFORMANCE_CREATE_INFO_KHR};
      info.counterIndexCount = (uint32_t)indices.size();
      info.pCounterIndices = indices.data();
      uint32_t n = ~0u;
      ozk_GetPhysicalDeviceQueueFamilyPerformanceQueryPassesKHR(pdevs[0], &info, &n);
      return n;
   }

   VkResult acquire(VkPerformanceConfigurationKORVA *out)
   {
      VkPerformanceConfigurationAcquireInfoKORVA info = {
         VK_STRUCTURE_TYPE_PERFORMANCE_CONFIGURATION_ACQUIRE_INFO_KORVA};
      return ozk_AcquirePerformanceConfigurationKORVA(vk_device, &info, out);
   }

   VkResult set_config(VkPerformanceConfigurationKORVA config)
   {
      return ozk_QueueSetPerformanceConfigurationKORVA(queue, config);
   }

   VkResult release(VkPerformanceConfigurationKORVA config)
   {
      return ozk_ReleasePerformanceConfigurationKORVA(vk_device, config);
   }

   VkResult lock()
   {
      VkAcquireProfilingLockInfoKHR info = {VK_STRUCTURE_TYPE_ACQUIRE_PROFILING_LOCK_INFO_KHR};
      info.timeout = UINT64_MAX;
      return ozk_AcquireProfilingLockKHR(vk_device, &info);
   }

   void unlock() { ozk_ReleaseProfilingLockKHR(vk_device); }
};

// Only generation 8 keeps a configuration, and only where the kernel lets the process open
// streams or KORVA_DEBUG says to go without kernel configurations. The query's command count
// follows the snapshot layout: the OA report, two 64-bit counter registers and, except on the
// low-power part, the frequency register.
TEST_F(Perf, WhichDevicesKeepAConfiguration)
{
   const struct {
      std::string scenario;
      bool no_oaconfig;
      bool kept;
      uint32_t commands;
   } rows[] = {
      {gen7, false, false, 1},
      {"[device]\ndescription = mgt_gt2\ncmd_parser_version = 9\n", false, false, 1},
      {gen8, false, true, 2 * (1 + 2 + 2 + 1) + 1},
      {"[device]\ndescription = smr\n", false, true, 2 * (1 + 2 + 2) + 1},
      {std::string(gen8) + "perf_paranoid = missing\n", false, false, 1},
      {std::string(gen8) + "perf_sysfs = off\n", false, false, 1},
      // Without kernel configurations the sets load without their sysfs ids.
      {std::string(gen8) + "perf_sysfs = off\n", true, true, 2 * (1 + 2 + 2 + 1) + 1},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.scenario + (r.no_oaconfig ? " no-oaconfig" : ""));
      set_debug_flag(KORVA_DEBUG_NO_OACONFIG, r.no_oaconfig);
      start(r.scenario);
      ASSERT_EQ(pdevs.size(), 1u);
      EXPECT_EQ(physdev()->perf != nullptr, r.kept);
      EXPECT_EQ(physdev()->n_perf_query_commands, r.commands);
      if (physdev()->perf) {
         EXPECT_GT(physdev()->perf->query_count, 0);
      }
   }
}

// Every counter of the configuration on the render family, none elsewhere; the UUID is the
// start of the BLAKE3 digest of the counter's symbol; a short array is filled and INCOMPLETE.
TEST_F(Perf, CountersOfTheRenderFamily)
{
   start(gen8);
   const ozk_physdev *p = physdev();
   ASSERT_NE(p->perf, nullptr);
   const std::vector<VkPerformanceCounterKHR> all = counters(0);
   ASSERT_EQ(all.size(), (size_t)p->perf->counter_index_count);
   ASSERT_GT(all.size(), 2u);
   std::set<std::string> uuids;
   for (size_t i = 0; i < all.size(); i++) {
      const korva_perf_query_counter *c = p->perf->counter_index[i].counter;
      uint8_t digest[UTIL_HASH32_SIZE];
      util_blake3_digest(c->symbol, strlen(c->symbol), digest);
      EXPECT_EQ(memcmp(all[i].uuid, digest, VK_UUID_SIZE), 0) << c->symbol;
      uuids.insert(std::string((const char *)all[i].uuid, VK_UUID_SIZE));
      EXPECT_EQ(all[i].scope, VK_PERFORMANCE_COUNTER_SCOPE_COMMAND_KHR);
      const VkPerformanceCounterUnitKHR unit =
         c->units == KORVA_PERF_COUNTER_UNITS_BYTES     ? VK_PERFORMANCE_COUNTER_UNIT_BYTES_KHR
         : c->units == KORVA_PERF_COUNTER_UNITS_HZ      ? VK_PERFORMANCE_COUNTER_UNIT_HERTZ_KHR
         : c->units == KORVA_PERF_COUNTER_UNITS_NS ||
               c->units == KORVA_PERF_COUNTER_UNITS_US  ? VK_PERFORMANCE_COUNTER_UNIT_NANOSECONDS_KHR
         : c->units == KORVA_PERF_COUNTER_UNITS_PERCENT ? VK_PERFORMANCE_COUNTER_UNIT_PERCENTAGE_KHR
                                                        : VK_PERFORMANCE_COUNTER_UNIT_GENERIC_KHR;
      EXPECT_EQ(all[i].unit, unit) << c->symbol;
      EXPECT_EQ(all[i].storage, c->data_type == KORVA_PERF_COUNTER_DATA_TYPE_UINT64
                                   ? VK_PERFORMANCE_COUNTER_STORAGE_UINT64_KHR
                                   : VK_PERFORMANCE_COUNTER_STORAGE_FLOAT32_KHR)
         << c->symbol;
   }
   EXPECT_EQ(uuids.size(), all.size()) << "symbols are unique, so are their digests";

   auto list = ozk_EnumeratePhysicalDeviceQueueFamilyPerformanceQueryCountersKHR;
   uint32_t n = 2;
   VkPerformanceCounterDescriptionKHR d[3] = {};
   d[2].name[0] = 'x';
   EXPECT_EQ(list(pdevs[0], 0, &n, nullptr, d), VK_INCOMPLETE);
   EXPECT_EQ(n, 2u);
   EXPECT_STREQ(d[0].name, p->perf->counter_index[0].counter->name);
   EXPECT_STREQ(d[1].category, p->perf->counter_index[1].counter->category);
   EXPECT_EQ(d[1].flags, 0u);
   EXPECT_EQ(d[2].name[0], 'x') << "nothing written past the count";

   for (uint32_t f = 1; f < p->queue.family_count + 1; f++) {
      if (f < p->queue.family_count && p->queue.families[f].engine_class == 0)
         continue;
      EXPECT_TRUE(counters(f).empty()) << "family " << f;
   }
}

TEST_F(Perf, PassCount)
{
   start(gen8);
   const korva_perf_config *perf = physdev()->perf;
   ASSERT_NE(perf, nullptr);
   EXPECT_EQ(passes({0}), 1u);
   EXPECT_EQ(passes({0, 0}), 1u);
   const int every = korva_perf_count_passes(perf, nullptr, 0, nullptr);
   EXPECT_EQ(every, 0);
   std::vector<uint32_t> all;
   for (int i = 0; i < perf->counter_index_count; i++)
      all.push_back((uint32_t)i);
   EXPECT_GE(passes(all), 2u) << "no one set measures every counter";
   EXPECT_EQ(passes({(uint32_t)perf->counter_index_count}), 0u) << "an index past the list";
   start(gen7);
   EXPECT_EQ(passes({0}), 0u);
}

TEST_F(Perf, VendorParametersAndMarker)
{
   open(gen8);
   VkInitializePerformanceApiInfoKORVA init = {
      VK_STRUCTURE_TYPE_INITIALIZE_PERFORMANCE_API_INFO_KORVA};
   EXPECT_EQ(ozk_InitializePerformanceApiKORVA(vk_device, &init), VK_SUCCESS);
   auto get = ozk_GetPerformanceParameterKORVA;
   VkPerformanceValueKORVA v = {};
   ASSERT_EQ(get(vk_device, VK_PERFORMANCE_PARAMETER_TYPE_HW_COUNTERS_SUPPORTED_KORVA, &v),
             VK_SUCCESS);
   EXPECT_EQ(v.type, VK_PERFORMANCE_VALUE_TYPE_BOOL_KORVA);
   EXPECT_EQ(v.data.valueBool, VK_TRUE);
   ASSERT_EQ(get(vk_device, VK_PERFORMANCE_PARAMETER_TYPE_STREAM_MARKER_VALID_BITS_KORVA, &v),
             VK_SUCCESS);
   EXPECT_EQ(v.type, VK_PERFORMANCE_VALUE_TYPE_UINT32_KORVA);
   EXPECT_EQ(v.data.value32, 25u);
   EXPECT_EQ(get(vk_device, (VkPerformanceParameterTypeKORVA)2, &v), VK_ERROR_FEATURE_NOT_PRESENT);

   ozk_cmdbuf *cmd = allocate();
   begin(cmd);
   VkPerformanceMarkerInfoKORVA marker = {VK_STRUCTURE_TYPE_PERFORMANCE_MARKER_INFO_KORVA};
   marker.marker = 0x123456789abull;
   EXPECT_EQ(ozk_CmdSetPerformanceMarkerKORVA(handle(cmd), &marker), VK_SUCCESS);
   EXPECT_EQ(cmd->perf_marker, 0x123456789abull);
   end(cmd);
}

TEST_F(Perf, VendorApiWithoutConfiguration)
{
   ASSERT_EQ(make_device(gen7), VK_SUCCESS);
   VkInitializePerformanceApiInfoKORVA init = {
      VK_STRUCTURE_TYPE_INITIALIZE_PERFORMANCE_API_INFO_KORVA};
   EXPECT_EQ(ozk_InitializePerformanceApiKORVA(vk_device, &init), VK_ERROR_EXTENSION_NOT_PRESENT);
   VkPerformanceValueKORVA v = {};
   EXPECT_EQ(ozk_GetPerformanceParameterKORVA(
                vk_device, VK_PERFORMANCE_PARAMETER_TYPE_HW_COUNTERS_SUPPORTED_KORVA, &v),
             VK_ERROR_EXTENSION_NOT_PRESENT);
   EXPECT_EQ(device->perf_fd, -1);
}

// A configuration carries the kernel's id of the raw-counters set; none when the kernel does not
// hold that set. Setting one opens the stream on the device's context, setting another switches
// it, releasing removes the kernel's configuration, and uninitialising closes the stream.
TEST_F(Perf, ConfigurationsOpenAndSwitchTheStream)
{
   open(gen8);
   VkPerformanceConfigurationKORVA config = VK_NULL_HANDLE;
   EXPECT_EQ(acquire(&config), VK_INCOMPLETE);
   TearDown();

   open(with_raw_set(41).c_str());
   EXPECT_EQ(device->perf_fd, -1);
   ASSERT_EQ(acquire(&config), VK_SUCCESS);
   EXPECT_EQ(vk_obj_from_handle<ozk_perf_configuration_obj>(config)->config_id, 41u);
   ASSERT_EQ(set_config(config), VK_SUCCESS);
   ASSERT_GE(device->perf_fd, 0);
   korva_sim_perf_stream_info s;
   ASSERT_TRUE(korva_sim_perf_stream(device->perf_fd, &s));
   EXPECT_EQ(s.config_id, 41u);
   EXPECT_EQ(property(s, KORVA_VEXA_PERF_PROP_CTX_HANDLE), device->context_id);
   EXPECT_EQ(property(s, KORVA_VEXA_PERF_PROP_OA_EXPONENT), 31u);
   EXPECT_EQ(property(s, KORVA_VEXA_PERF_PROP_OA_METRICS_SET), 41u);
   EXPECT_EQ(property(s, KORVA_VEXA_PERF_PROP_HOLD_PREEMPTION), ~0ull);

   // A second configuration of another set switches the open stream.
   const int stream = device->perf_fd;
   ozk_perf_configuration_obj other = {};
   other.config_id = physdev()->perf->queries[0].kernel_config_id;
   ASSERT_NE(other.config_id, 0u);
   ASSERT_EQ(set_config(vk_obj_to_handle<VkPerformanceConfigurationKORVA>(&other)), VK_SUCCESS);
   EXPECT_EQ(device->perf_fd, stream);
   ASSERT_TRUE(korva_sim_perf_stream(device->perf_fd, &s));
   EXPECT_EQ(s.config_id, other.config_id);

   korva_sim_perf_config held;
   ASSERT_TRUE(korva_sim_perf_config_get(0, raw_guid, &held));
   EXPECT_EQ(release(config), VK_SUCCESS);
   EXPECT_FALSE(korva_sim_perf_config_get(0, raw_guid, &held)) << "the kernel's set was removed";
   ozk_UninitializePerformanceApiKORVA(vk_device);
   EXPECT_EQ(device->perf_fd, -1);
   EXPECT_FALSE(korva_sim_perf_stream(stream, &s)) << "the stream was closed";
}

TEST_F(Perf, StreamFailures)
{
   // The open fails: the configuration cannot be set.
   open((with_raw_set(5) + "[fault]\nrequest = PERF_OPEN\nerrno = EBUSY\n").c_str());
   VkPerformanceConfigurationKORVA config = VK_NULL_HANDLE;
   ASSERT_EQ(acquire(&config), VK_SUCCESS);
   EXPECT_EQ(set_config(config), VK_ERROR_INITIALIZATION_FAILED);
   EXPECT_EQ(device->perf_fd, -1);
   EXPECT_FALSE(vk_device_is_lost(&device->vk));
   EXPECT_EQ(release(config), VK_SUCCESS);
   TearDown();

   // The switch fails: the device is lost, with the kernel's reason.
   open((with_raw_set(5) + "[fault]\nrequest = PERF_STREAM_CONFIG\nerrno = EIO\n").c_str());
   ASSERT_EQ(acquire(&config), VK_SUCCESS);
   ASSERT_EQ(set_config(config), VK_SUCCESS);
   EXPECT_EQ(set_config(config), VK_ERROR_DEVICE_LOST);
   EXPECT_TRUE(vk_device_is_lost(&device->vk));
   bool reported = false;
   for (const std::string &m : messages)
      reported |= m.find("vexa-perf config failed: Input/output error") != std::string::npos;
   EXPECT_TRUE(reported);
   EXPECT_EQ(release(config), VK_SUCCESS);
}

// The profiling lock is an open stream of the first metric set; a second lock while one is held
// times out (and leaks nothing); a stream the kernel refuses is a timeout too.
TEST_F(Perf, ProfilingLock)
{
   open(gen8);
   ASSERT_EQ(lock(), VK_SUCCESS);
   ASSERT_GE(device->perf_fd, 0);
   korva_sim_perf_stream_info s;
   ASSERT_TRUE(korva_sim_perf_stream(device->perf_fd, &s));
   EXPECT_EQ(s.config_id, physdev()->perf->queries[0].kernel_config_id);
   EXPECT_EQ(property(s, KORVA_VEXA_PERF_PROP_OA_EXPONENT), 31u);
   const int stream = device->perf_fd;
   EXPECT_EQ(lock(), VK_TIMEOUT);
   EXPECT_EQ(device->perf_fd, stream);
   unlock();
   EXPECT_EQ(device->perf_fd, -1);
   EXPECT_EQ(lock(), VK_SUCCESS);
   unlock();
   TearDown();

   open((std::string(gen8) + "[fault]\nrequest = PERF_OPEN\nerrno = EACCES\n").c_str());
   EXPECT_EQ(lock(), VK_TIMEOUT);
   EXPECT_EQ(device->perf_fd, -1);
}

// Without kernel configurations the vendor and extension calls succeed and touch no stream.
TEST_F(Perf, NoOaConfig)
{
   set_debug_flag(KORVA_DEBUG_NO_OACONFIG, true);
   open(gen8);
   VkPerformanceConfigurationKORVA config = VK_NULL_HANDLE;
   ASSERT_EQ(acquire(&config), VK_SUCCESS);
   EXPECT_EQ(vk_obj_from_handle<ozk_perf_configuration_obj>(config)->config_id, 0u);
   EXPECT_EQ(set_config(config), VK_SUCCESS);
   EXPECT_EQ(lock(), VK_SUCCESS);
   EXPECT_EQ(device->perf_fd, -1);
   unlock();
   EXPECT_EQ(release(config), VK_SUCCESS);
}

// A stream still open when the device goes is closed with it.
TEST_F(Perf, DestroyClosesTheStream)
{
   open(gen8);
   ASSERT_EQ(lock(), VK_SUCCESS);
   const int stream = device->perf_fd;
   TearDown();
   korva_sim_perf_stream_info s;
   EXPECT_FALSE(korva_sim_perf_stream(stream, &s));
}

// ---- results from accumulated counters --------------------------------------------------------

uint64_t read_slot0(const korva_perf_config *, const korva_perf_query_info *, const uint64_t *s)
{
   return s[0];
}

float read_half_slot1(const korva_perf_config *, const korva_perf_query_info *, const uint64_t *s)
{
   return float(s[1]) / 2.0f;
}

// Two passes: an OA set with an integer counter, a float counter and a microsecond counter of
// each type, and a register-snapshot set whose counters are accumulator words. Each pass writes
// its own counters' elements only.
TEST(PerfResults, EachPassWritesItsOwnCounters)
{
   korva_perf_query_counter oa_counters[4] = {};
   oa_counters[0].data_type = KORVA_PERF_COUNTER_DATA_TYPE_UINT64;
   oa_counters[0].read_fn.u64 = read_slot0;
   oa_counters[1].data_type = KORVA_PERF_COUNTER_DATA_TYPE_FLOAT;
   oa_counters[1].read_fn.f32 = read_half_slot1;
   oa_counters[2] = oa_counters[0];
   oa_counters[2].units = KORVA_PERF_COUNTER_UNITS_US;
   oa_counters[3] = oa_counters[1];
   oa_counters[3].units = KORVA_PERF_COUNTER_UNITS_US;
   korva_perf_query_counter stats_counters[2] = {};
   stats_counters[0].data_type = KORVA_PERF_COUNTER_DATA_TYPE_UINT64;
   stats_counters[0].result_offset = 16;
   stats_counters[1].data_type = KORVA_PERF_COUNTER_DATA_TYPE_UINT64;
   stats_counters[1].result_offset = 12; // rounded down to the word at 8

   korva_perf_query_info oa = {}, stats = {};
   oa.kind = KORVA_PERF_QUERY_KIND_OA;
   stats.kind = KORVA_PERF_QUERY_KIND_PIPELINE_STATS;
   korva_perf_query_info *pass_queries[] = {&oa, &stats};
   const korva_perf_counter_pass requested[] = {
      {&stats, &stats_counters[0]}, {&oa, &oa_counters[0]}, {&oa, &oa_counters[1]},
      {&oa, &oa_counters[2]},       {&oa, &oa_counters[3]}, {&stats, &stats_counters[1]},
   };
   const ozk_perf_pass_plan plan = {6, requested, 2, pass_queries};

   korva_perf_query_result result = {};
   result.slots[0] = 7;
   result.slots[1] = 5;
   result.slots[2] = 99;
   VkPerformanceCounterResultKHR out[6];
   memset(out, 0xab, sizeof(out));
   ozk_perf_write_counter_results(nullptr, &plan, 0, &result, out);
   uint64_t untouched;
   memset(&untouched, 0xab, sizeof(untouched));
   EXPECT_EQ(out[0].uint64, untouched);
   EXPECT_EQ(out[1].uint64, 7u);
   EXPECT_EQ(out[2].float32, 2.5f);
   EXPECT_EQ(out[2].uint64 >> 32, 0u) << "a float result clears the high half";
   EXPECT_EQ(out[3].uint64, 7000u);
   EXPECT_EQ(out[4].float32, 2500.0f);
   EXPECT_EQ(out[5].uint64, untouched);

   ozk_perf_write_counter_results(nullptr, &plan, 1, &result, out);
   EXPECT_EQ(out[0].uint64, 99u);
   EXPECT_EQ(out[5].uint64, 5u);
   EXPECT_EQ(out[1].uint64, 7u) << "the other pass's results stay";

   memset(out, 0xab, sizeof(out));
   ozk_perf_write_counter_results(nullptr, &plan, 2, &result, out);
   for (const auto &r : out)
      EXPECT_EQ(r.uint64, untouched) << "a pass past the plan writes nothing";
}

} // namespace
